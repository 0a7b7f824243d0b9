// A rollback load from the snapshot ring restages only what it changed: after random drawing,
// transfers and copies through the OpenGL backend in dual raster (the CPU copy the truth), saves,
// more of the same and a load back, GL VRAM must be exactly what a whole restage leaves. The
// triangles matter: GL's edges differ from the software ones, so a tile GL drew before the save
// holds other than the CPU copy until a restage takes it.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core_session.h"
#include "gl_window.h"
#include "psx/boot_state.h"
#include "psx/gl_renderer.h"
#include "psx/gpu.h"
#include "psx/gpu_vram_dirty.h"
#include "psx/gr_backend.h"
#include "psx/memory.h"
#include "psx/rbe_snap_ring.h"

namespace {

using Vram = std::vector<uint16_t>;
constexpr uint32_t kEntry = 0x80010000u;

uint32_t xy(uint32_t x, uint32_t y) { return (y & 0xFFFF) << 16 | (x & 0xFFFF); }

// One random VRAM write: a fill, a flat or shaded triangle, a CPU-to-VRAM transfer or a copy.
void random_write(std::mt19937& rng)
{
    const auto at = [&] { return xy(rng() % 1024, rng() % 512); };
    switch (rng() % 5) {
    case 0:
        gpu_write_gp0(0x02000000u | (rng() & 0xFFFFFF));
        gpu_write_gp0(xy((rng() % 64) * 16, rng() % 500));
        gpu_write_gp0(xy(16 * (1 + rng() % 6), 1 + rng() % 40));
        break;
    case 1:
        gpu_write_gp0(0x20000000u | (rng() & 0xFFFFFF));
        for (int i = 0; i < 3; ++i)
            gpu_write_gp0(at());
        break;
    case 2:
        for (int i = 0; i < 3; ++i) {
            gpu_write_gp0((i ? 0 : 0x30000000u) | (rng() & 0xFFFFFF));
            gpu_write_gp0(at());
        }
        break;
    case 3: {
        const uint32_t w = 2 * (1 + rng() % 40), h = 1 + rng() % 30;
        gpu_write_gp0(0xA0000000u);
        gpu_write_gp0(at());
        gpu_write_gp0(xy(w, h));
        for (uint32_t i = 0; i < w * h / 2; ++i)
            gpu_write_gp0(rng());
        break;
    }
    default:
        gpu_write_gp0(0x80000000u);
        gpu_write_gp0(at());
        gpu_write_gp0(at());
        gpu_write_gp0(xy(1 + rng() % 64, 1 + rng() % 64));
        break;
    }
}

Vram gl_vram()
{
    Vram v(1024 * 512);
    EXPECT_EQ(gl_renderer_fbo_peek(0, 0, 1024, 512, v.data()), 1);
    return v;
}

Vram cpu_vram()
{
    const auto* p = reinterpret_cast<const uint16_t*>(gpu_get_vram());
    return {p, p + 1024 * 512};
}

TEST(GlRbRestage, LoadFromTheRingLeavesGlAsAWholeRestageDoes)
{
    ASSERT_NE(gl_test_window(), nullptr) << "no display or GL visual for the GL tests";
    for (int scale : {1, 2}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        testing::internal::CaptureStdout();
        glb_set_scale(scale);
        ASSERT_EQ(gl_renderer_init_context(gl_test_window()), 1);
        testing::internal::GetCapturedStdout();
        gr_set_backend(GR_KIND_OPENGL);
        static CPUState ctx;
        velmora::tools::core_session_reset(&ctx, {});
        gl_renderer_set_cpu_auth_dual(1);
        gpu_write_gp0(0xE1000000u | 0x200u);  // drawing to the display area allowed
        gpu_write_gp0(0xE3000000u);
        gpu_write_gp0(0xE4000000u | (511u << 10) | 1023u);
        gpu_write_gp0(0xE5000000u);
        gpu_vram_dirty_set_tracking(1);
        RbeSnapRing* ring = rbe_snap_ring_create(4);
        const uint32_t bios = memory_get_bios_checksum();
        std::mt19937 rng(7 + uint32_t(scale));
        for (int i = 0; i < 60; ++i)
            random_write(rng);
        gl_renderer_restage_vram_after_savestate();
        uint64_t rows[8];
        int partial = 0;
        for (uint32_t tick = 1; tick <= 8; ++tick) {
            SCOPED_TRACE("tick " + std::to_string(tick));
            for (int i = 0; i < 12; ++i)
                random_write(rng);
            ASSERT_EQ(netplay_snap_ring_save(ring, tick, &ctx, bios, kEntry), 1);
            for (int i = 0; i < 12; ++i)
                random_write(rng);
            if (tick % 2)
                continue;
            const uint32_t back = tick - rng() % 2;
            ASSERT_EQ(netplay_snap_ring_load(ring, back, &ctx, bios, kEntry), 1);
            const int known = boot_state_take_load_vram_rows(rows);
            partial += known;
            gl_renderer_restage_vram_after_load(known ? rows : nullptr);
            const Vram after_load = gl_vram();
            gl_renderer_restage_vram_after_savestate();
            const Vram whole = gl_vram();
            ASSERT_EQ(whole, cpu_vram());
            size_t differ = 0, first = 0;
            for (size_t k = 0; k < whole.size(); ++k)
                if (after_load[k] != whole[k] && !differ++)
                    first = k;
            ASSERT_EQ(differ, 0u) << "GL pixels left other than a whole restage leaves them, the first at ("
                                  << first % 1024 << ", " << first / 1024 << ")";
        }
        EXPECT_GT(partial, 0) << "no load named the rows it changed";
        rbe_snap_ring_destroy(ring);
        gpu_vram_dirty_set_tracking(0);
        gl_renderer_set_cpu_auth_dual(0);
        gr_set_backend(GR_KIND_SOFTWARE);
        gl_renderer_shutdown();
        glb_set_scale(1);
    }
}

}  // namespace
