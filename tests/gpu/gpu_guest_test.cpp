// A guest program drives the GPU through the memory bus: GP1 set-up, environment commands, a fill,
// an upload with the mask bit forced, a copy and a read-back, checked in VRAM and GPUSTAT.
#include <gtest/gtest.h>

#include <string>

#include "config/ps1_exe.h"
#include "core_session.h"
#include "psx/gpu.h"
#include "psx/memory.h"

namespace {

uint16_t vram_at(int x, int y) { return gpu_get_vram_ptr()[y * 1024 + x]; }

TEST(GpuGuestTest, PortWritesFromGuestCodeLeaveTheExpectedVramAndStatus)
{
    std::string error;
    const auto exe = Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/gpu_ports.exe", error);
    ASSERT_TRUE(exe) << error;
    static CPUState ctx;
    velmora::tools::core_session_reset(&ctx, {});
    // Left over from an earlier run: the session's reset must clear it.
    gpu_get_vram_ptr()[0] = 0x1234;
    velmora::tools::core_session_reset(&ctx, {});
    EXPECT_EQ(vram_at(0, 0), 0);
    ASSERT_TRUE(velmora::tools::core_session_load_exe(&ctx, *exe, error)) << error;
    velmora::tools::core_session_set_cycle_budget(50'000'000);
    velmora::tools::core_session_run(&ctx);
    velmora::tools::core_session_set_cycle_budget(0);

    // Texture page 5, dither, mask forced, display on at 320 wide, ready bits; the field flag
    // depends on how many vblanks passed.
    EXPECT_EQ(ctx.gpr[2] & 0x7FFFFFFF, 0x14020A05u);
    for (int y = 32; y < 48; ++y)
        for (int x = 64; x < 96; ++x)
            ASSERT_EQ(vram_at(x, y), 0x001F) << x << "," << y;
    EXPECT_EQ(vram_at(96, 32), 0);
    EXPECT_EQ(vram_at(64, 48), 0);
    for (int j = 0; j < 16; ++j)
        for (int i = 0; i < 16; ++i) {
            const uint16_t p = uint16_t(0x8000 | (j * 16 + i));
            ASSERT_EQ(vram_at(128 + i, 64 + j), p) << i << "," << j;
            ASSERT_EQ(vram_at(200 + i, 100 + j), p) << i << "," << j;
        }
    uint32_t readback = 0;
    ASSERT_EQ(psx_peek_word(0x1F800000, &readback), 1);
    EXPECT_EQ(readback, 0x80018000u);
}

}  // namespace
