// GPU diagnostics: the upload and read-back histories with their bounds, the command counters, the
// shaded-quad capture and the texture-bank query.
#include <gtest/gtest.h>

#include <cstring>

#include "gpu_state.h"
#include "psx/cpu_state.h"
#include "psx/debug_server.h"
#include "psx/gpu.h"
#include "psx/gpu_diag.h"
#include "psx/gr_backend.h"
#include "psx/host_shell.h"
#include "psx/memory.h"

namespace {

// The histories record the whole run and no reset clears them: the history tests start from empty
// ones, which holds in their own process (and, run in one process, in file order).
class GpuDiagTest : public ::testing::Test {
protected:
    // The backend is chosen before gpu_init, so initialisation already runs with the software
    // renderer selected.
    void SetUp() override
    {
        gr_set_backend(GR_KIND_SOFTWARE);
        gpu_init();
    }
    // A test may publish a pointer to a CPUState on its own stack, and a failed ASSERT returns
    // before the test can clear it. Clearing it here keeps later uploads from reading registers
    // through a dangling pointer.
    void TearDown() override
    {
        debug_cpu_ptr = nullptr;
        g_debug_current_func_addr = 0;
        gpu_init();
    }
};

// Sends one complete GP0 0xA0 transfer: command, destination, size, data. The destination word
// holds y in its upper half, so a small x means row 0. A data word carries two 16-bit pixels, of
// which a 1 x 1 rectangle uses the low one.
void upload_1x1(int x, uint32_t word)
{
    gpu_write_gp0(0xA0000000);
    gpu_write_gp0(uint32_t(x));
    gpu_write_gp0(0x00010001);
    gpu_write_gp0(word);
}

TEST_F(GpuDiagTest, UploadHistoryKeepsTheFirst128WithTheirRegistersAndStack)
{
    // Entries are addressed by absolute index below, so one earlier upload in the same process
    // would shift every expectation.
    ASSERT_EQ(gpu_get_a0_count(), 0);
    CPUState cpu{};
    // By the MIPS calling convention, registers 4 and 5 are a0 and a1, 17 and 18 are s1 and s2, 29
    // is sp and 31 is ra. Each gets a distinct value so that a mixed-up field shows.
    cpu.gpr[4] = 0x44;
    cpu.gpr[5] = 0x55;
    cpu.gpr[17] = 0x1717;
    cpu.gpr[18] = 0x1818;
    cpu.gpr[31] = 0x80012345;
    // The stack ends 8 bytes before the end of RAM: two words inside, eight outside.
    cpu.gpr[29] = 0x80000000u + g_psx_ram_size - 8;
    const uint32_t inside[2] = {0xCAFE0001, 0xCAFE0002};
    std::memcpy(g_psx_ram + g_psx_ram_size - 8, inside, sizeof inside);
    debug_cpu_ptr = &cpu;
    g_debug_current_func_addr = 0x80010000;
    // The value does not fit in 32 bits: the history keeps the low half, so the frame read back
    // below is 7.
    s_frame_count = 0x100000007ull;

    // A 4 x 2 upload: four words arrive, all captured.
    gpu_write_gp0(0xA0000000);
    // Position and size words carry the vertical part in the upper half: y = 5, x = 3, then height
    // 2, width 4. Eight 16-bit pixels make the four data words.
    gpu_write_gp0(0x00050003);
    gpu_write_gp0(0x00020004);
    for (uint32_t w = 1; w <= 4; ++w)
        gpu_write_gp0(0x11110000u * w);
    // The remaining uploads run with no CPU published, which lets entry 127 show what is stored in
    // that case.
    debug_cpu_ptr = nullptr;
    // With the 4 x 2 upload as entry 0, upload i lands in entry i. Numbers 128 and 129 come after
    // the table is full and must neither overwrite an entry nor raise the count.
    for (int i = 1; i < 130; ++i)
        upload_1x1(i, 0xA000u + uint32_t(i));
    s_frame_count = 0;

    EXPECT_EQ(gpu_get_a0_count(), 128);
    int x = -1, y = -1, w = -1, h = -1;
    uint32_t w0 = 0, w1 = 0, n = 0;
    ASSERT_EQ(gpu_get_a0_history(0, &x, &y, &w, &h, &w0, &w1, &n), 1);
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 5);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(w0, 0x11110000u);
    EXPECT_EQ(w1, 0x22220000u);
    EXPECT_EQ(n, 4u);
    uint32_t func = 0, sp = 0, ra = 0, s1 = 0, stack[10];
    // The 0xFF fill proves that the zeros expected for words beyond RAM are written by the getter
    // and not left over.
    std::memset(stack, 0xFF, sizeof stack);
    ASSERT_EQ(gpu_get_a0_extra(0, &func, &sp, &ra, &s1, stack), 1);
    EXPECT_EQ(func, 0x80010000u);
    EXPECT_EQ(sp, cpu.gpr[29]);
    EXPECT_EQ(ra, 0x80012345u);
    EXPECT_EQ(s1, 0x1717u);
    EXPECT_EQ(stack[0], 0xCAFE0001u);
    EXPECT_EQ(stack[1], 0xCAFE0002u);
    for (int i = 2; i < 10; ++i)
        EXPECT_EQ(stack[i], 0u) << i;
    uint32_t s2 = 0, a0 = 0, a1 = 0, frame = 0;
    ASSERT_EQ(gpu_get_a0_src(0, &s2, &a0, &a1, &frame), 1);
    EXPECT_EQ(s2, 0x1818u);
    EXPECT_EQ(a0, 0x44u);
    EXPECT_EQ(a1, 0x55u);
    EXPECT_EQ(frame, 7u);

    // Entry 127 is the 128th upload; later ones are recorded nowhere.
    ASSERT_EQ(gpu_get_a0_history(127, &x, nullptr, nullptr, nullptr, &w0, nullptr, &n), 1);
    EXPECT_EQ(x, 127);
    EXPECT_EQ(w0, 0xA000u + 127);
    EXPECT_EQ(n, 1u);
    // Outputs passed as null are skipped while the others are still filled.
    ASSERT_EQ(gpu_get_a0_extra(127, nullptr, &sp, nullptr, nullptr, stack), 1);
    EXPECT_EQ(sp, 0u);  // no CPU published
    EXPECT_EQ(stack[0], 0u);

    // Out-of-range indices write nothing.
    for (int i : {-1, 128, 1000}) {
        // The marker -7 would change if a rejected index still touched its outputs.
        x = -7;
        EXPECT_EQ(gpu_get_a0_history(i, &x, &y, &w, &h, &w0, &w1, &n), 0) << i;
        EXPECT_EQ(gpu_get_a0_extra(i, &func, &sp, &ra, &s1, stack), 0) << i;
        EXPECT_EQ(gpu_get_a0_src(i, &s2, &a0, &a1, &frame), 0) << i;
        EXPECT_EQ(x, -7) << i;
    }
}

// Unlike the upload history, which stops when full, this one drops its oldest entry. Index 0 is
// the oldest one kept, and the total goes on counting past the capacity.
TEST_F(GpuDiagTest, ReadBackHistoryIsARingOfTheNewest256)
{
    ASSERT_EQ(gpu_get_c0_total(), 0u);
    EXPECT_EQ(gpu_get_c0_history(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr),
              0);
    // Transfer n reads a 1 x 1 rectangle at x = n; one GPUREAD ends it.
    for (int i = 0; i < 300; ++i) {
        // Frame number and x both follow i, so an entry identifies its transfer in two independent
        // ways.
        s_frame_count = uint64_t(1000 + i);
        gpu_write_gp0(0xC0000000);
        gpu_write_gp0(uint32_t(i));
        gpu_write_gp0(0x00010001);
        gpu_read_gpuread();
    }
    s_frame_count = 0;
    EXPECT_EQ(gpu_get_c0_total(), 300u);
    EXPECT_EQ(gpu_get_c0_count(), 256);
    int x = -1, w = -1;
    uint32_t n = 9;
    ASSERT_EQ(gpu_get_c0_history(0, &x, nullptr, &w, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &n), 1);
    // 300 transfers less 256 kept leaves number 44 as the oldest, recorded at frame 1044. Index
    // 255 is therefore 44 + 255 = 299.
    EXPECT_EQ(x, 44);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(gpu_get_c0_frame(0), 1044u);
    ASSERT_EQ(gpu_get_c0_history(255, &x, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr),
              1);
    EXPECT_EQ(x, 299);
    EXPECT_EQ(gpu_get_c0_frame(255), 1299u);
    EXPECT_EQ(gpu_get_c0_history(256, &x, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr),
              0);
    // An invalid index yields 0, which a caller cannot tell from a real frame 0 without checking
    // the count.
    EXPECT_EQ(gpu_get_c0_frame(-1), 0u);
    EXPECT_EQ(gpu_get_c0_frame(256), 0u);

    // A 4 x 3 read: six GPUREAD words, the first four kept; reads after its end are not counted.
    for (int i = 0; i < 12; ++i)
        gpu_write_gp0(0xA0000000), gpu_write_gp0(uint32_t(i)), gpu_write_gp0(0x00010001),
            gpu_write_gp0(uint32_t(0x100 + i));
    gpu_write_gp0(0xC0000000);
    gpu_write_gp0(0);
    // Twelve pixels at two per word give six words, so the last two of the eight reads below fall
    // after the end. The uploads filled row 0 only, and x = 0 to 3 of it supply the two words
    // checked.
    gpu_write_gp0(0x00030004);
    for (int i = 0; i < 8; ++i)
        gpu_read_gpuread();
    uint32_t r0 = 0, r1 = 0;
    // This transfer pushed out the oldest entry, so the newest is again at index 255.
    ASSERT_EQ(gpu_get_c0_history(255, &x, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &r0, &r1, &n), 1);
    // The first pixel sits in the low half: 0x0100 at x = 0 and 0x0101 at x = 1 make 0x01010100.
    EXPECT_EQ(r0, 0x01010100u);
    EXPECT_EQ(r1, 0x01030102u);
    EXPECT_EQ(n, 6u);
}

TEST_F(GpuDiagTest, CountersAndOpcodeCountsReachTheGetters)
{
    // The counters are globals that keep running, so they are zeroed to make exact numbers
    // possible.
    gp0_write_count = gp0_nop_count = gp0_fill_count = gp0_draw_count = gp0_env_count = gp0_copy_count = 0;
    std::memset(gp0_opcode_count, 0, sizeof gp0_opcode_count);
    gpu_write_gp0(0x00000000);
    gpu_write_gp0(0xE1000000);
    // Command 0x2C is a textured quad of nine words. The eight zeros that follow are its
    // parameters, so they add to the word count (3 + 8 = 11) but not a second draw.
    gpu_write_gp0(0x2C000000);
    for (int i = 0; i < 8; ++i)
        gpu_write_gp0(0);
    EXPECT_EQ(gpu_get_gp0_count(), 11u);
    uint64_t nop = 9, fill = 9, draw = 9, env = 9, copy = 9;
    gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
    EXPECT_EQ(nop, gp0_nop_count);
    EXPECT_EQ(draw, 1u);
    EXPECT_EQ(env, 1u);
    EXPECT_EQ(fill, 0u);
    EXPECT_EQ(copy, 0u);
    gpu_get_gp0_stats(nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(gpu_get_opcode_count(0x2C), 1u);
    // The index is reduced to its low eight bits: 0x12C reads the same slot as 0x2C.
    EXPECT_EQ(gpu_get_opcode_count(0x12C), 1u);
    EXPECT_EQ(gpu_get_opcode_count(0xE1), 1u);
}

// Command 0x38 takes four colour and vertex pairs, the first colour sharing its word with the
// opcode. The corners go top left, top right, bottom left, bottom right, so index 3 in the capture
// is (x + 4, 4) before the drawing offset.
void shaded_quad(int32_t x, uint32_t colour)
{
    gpu_write_gp0(0x38000000 | colour);
    gpu_write_gp0(uint32_t(x) & 0xFFFF);
    gpu_write_gp0(colour);
    gpu_write_gp0((uint32_t(x + 4) & 0xFFFF));
    gpu_write_gp0(colour);
    gpu_write_gp0((4u << 16) | (uint32_t(x) & 0xFFFF));
    gpu_write_gp0(colour);
    gpu_write_gp0((4u << 16) | (uint32_t(x + 4) & 0xFFFF));
}

TEST_F(GpuDiagTest, ShadedQuadCaptureKeepsTheFirst32AfterArming)
{
    // The draw area is opened to all of VRAM, (0, 0) to (1023, 511), and the drawing offset set to
    // (20, 10). The captured coordinates include that offset.
    gpu_write_gp0(0xE3000000);
    gpu_write_gp0(0xE4000000 | (511 << 10) | 1023);
    gpu_write_gp0(0xE5000000 | (10u << 11) | 20u);
    shaded_quad(0, 0x123456);  // before arming
    gpu_arm_shaded_quad_capture();
    // The last quad starts at 39 * 8 + 20 = 332, well inside the draw area, so it is the capacity
    // of 32 that drops the final eight and not clipping.
    for (int i = 0; i < 40; ++i)
        shaded_quad(i * 8, uint32_t(0x010203 * (i + 1)));
    const GpuShadedQuad* quads = nullptr;
    ASSERT_EQ(gpu_get_shaded_quad_capture(&quads), 32);
    ASSERT_NE(quads, nullptr);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(quads[i].x[0], i * 8 + 20) << i;
        EXPECT_EQ(quads[i].x[3], i * 8 + 24) << i;
        EXPECT_EQ(quads[i].y[0], 10) << i;
        EXPECT_EQ(quads[i].y[3], 14) << i;
        EXPECT_EQ(quads[i].c[0], uint32_t(0x010203 * (i + 1)) & 0xFFFFFF) << i;
    }
    // Reading ended the capture.
    shaded_quad(0, 0x00FF00);
    // The stored quads survive the read, so the same 32 come back and slot 0 still holds the first
    // colour.
    EXPECT_EQ(gpu_get_shaded_quad_capture(&quads), 32);
    EXPECT_EQ(quads[0].c[0], 0x010203u);
    // Re-arming starts from nothing; a quad outside the draw area is not recorded.
    gpu_arm_shaded_quad_capture();
    // With the offset, x = 2000 lies outside 0 to 1023, and it still does if taken as an 11-bit
    // signed number (-48). The next quad must therefore land in slot 0.
    shaded_quad(2000, 0x00FF00);
    shaded_quad(8, 0x0000FF);
    ASSERT_EQ(gpu_get_shaded_quad_capture(&quads), 1);
    EXPECT_EQ(quads[0].c[0], 0x0000FFu);
}

TEST_F(GpuDiagTest, SoftwareBackendOffersNoTextureBanksAndTheWordRingIsEmpty)
{
    EXPECT_EQ(psx_mod_texture_banks_supported(), 0);
    gpu_gp0_ring_set_frozen(1);
    EXPECT_EQ(gpu_gp0_ring_total(), 0u);
    EXPECT_EQ(gpu_gp0_ring_capacity(), 0u);
    // The packet limit is reported even though the ring has no capacity.
    EXPECT_EQ(gpu_gp0_ring_max_words(), 12u);
    char buf[8] = "x";
    EXPECT_EQ(gpu_gp0_ring_dump_frame(0, buf, sizeof buf), 0);
    // Starting from 5 shows that an empty ring writes zeros to both ends of the span.
    uint32_t first = 5, last = 5;
    gpu_gp0_ring_frame_span(&first, &last);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(last, 0u);
    gpu_gp0_ring_frame_span(nullptr, nullptr);
}

}  // namespace
