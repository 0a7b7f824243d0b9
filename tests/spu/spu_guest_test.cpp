// A guest program uploads a sample by DMA channel 4, keys a voice on and waits for the SPU's
// address-match interrupt; the interrupt's cycle and the frames in the output ring are checked
// against hand arithmetic.
#include <gtest/gtest.h>

#include "config/ps1_exe.h"
#include "core_session.h"
#include "psx/cycles.h"
#include "psx/interrupts.h"
#include "psx/memory.h"
#include "psx/spu.h"

#include <string>
#include <vector>

namespace {

struct Raise {
    uint32_t detail;
    uint64_t cycle;
};
std::vector<Raise> g_spu_raises;
uint64_t g_key_on_cycle = 0;

}  // namespace

extern "C" void __real_spu_write(uint32_t addr, uint32_t value);
extern "C" void __wrap_spu_write(uint32_t addr, uint32_t value)
{
    if (addr == 0x1F801D88 && (value & 1))
        g_key_on_cycle = psx_get_cycle_count();
    __real_spu_write(addr, value);
}

extern "C" void __real_psx_irq_raise(uint32_t line, uint32_t detail);
extern "C" void __wrap_psx_irq_raise(uint32_t line, uint32_t detail)
{
    if (line == PSX_IRQ_SPU)
        g_spu_raises.push_back({detail, psx_get_cycle_count()});
    __real_psx_irq_raise(line, detail);
}

namespace {

// Decoded sample n of the looping four-block sample: block b holds (b + 1) << 12 in every sample.
int32_t decoded(int64_t n) { return n < 0 ? 0 : int32_t(((n / 28) % 4 + 1) << 12); }

// Left output of frame f after the key-on: Gaussian weights of fraction 0 on samples f-3..f, the
// envelope's linear attack (level before the step), voice and main volume 0x3FFF doubled.
int16_t expected_frame(int64_t f)
{
    const int32_t s = (4807 * decoded(f - 3) + 22963 * decoded(f - 2) + 4871 * decoded(f - 1) - decoded(f)) >> 15;
    const int32_t level = f == 0 ? 0 : f == 1 ? 14336 : f == 2 ? 28672 : 0x7FFF;
    const int32_t e = (s * level) >> 15;
    return int16_t((((e * 0x7FFE) >> 15) * 0x7FFE) >> 15);
}

TEST(SpuGuestTest, DmaUploadedVoiceRaisesTheInterruptAtItsFrameAndPlaysExactSamples)
{
    std::string error;
    const auto exe = Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/spu_irq.exe", error);
    ASSERT_TRUE(exe) << error;
    static CPUState ctx;
    velmora::tools::core_session_reset(&ctx, {});
    ASSERT_TRUE(velmora::tools::core_session_load_exe(&ctx, *exe, error)) << error;
    // No host audio pump is registered: the SPU still catches up and raises its interrupt.
    psx_set_midframe_audio_pump(nullptr);
    g_spu_raises.clear();
    velmora::tools::core_session_set_cycle_budget(4'000'000);
    velmora::tools::core_session_run(&ctx);
    velmora::tools::core_session_set_cycle_budget(0);

    uint32_t out[5];
    for (uint32_t i = 0; i < 5; ++i)
        ASSERT_EQ(psx_peek_word(0x1F800000 + 4 * i, &out[i]), 1);
    ASSERT_EQ(out[0], 0x5350550Du) << "the guest did not finish";
    EXPECT_TRUE(out[1] & 0x200);
    EXPECT_EQ(out[2] & 0x40, 0x40u);  // SPUSTAT: interrupt flagged
    EXPECT_EQ(out[4] & 0x40, 0u);     // and acknowledged

    // The sample arrived in SPU RAM by DMA.
    uint8_t blk[64];
    ASSERT_EQ(spu_ram_peek(0x1000, blk, 64), 64u);
    for (uint32_t b = 0; b < 4; ++b) {
        EXPECT_EQ(blk[16 * b + 1], b == 3 ? 0x03 : 0x00);
        EXPECT_EQ(blk[16 * b + 9], uint8_t((b + 1) * 0x11));
    }

    // The SPU's frames start when it is set up (guest cycle 0 here), so frame boundaries fall on
    // multiples of 768 cycles. The key-on lands in the frame starting at
    // s0; voice frame f is rendered by the sample event at s0 + 768 (f + 1); the third block is
    // fetched in frame 56.
    const uint64_t v = g_psx_vblank_cycles;
    ASSERT_EQ(v % SPU_CYCLES_PER_FRAME, 0u);
    ASSERT_GT(g_key_on_cycle, v);
    const uint64_t s0 = g_key_on_cycle / SPU_CYCLES_PER_FRAME * SPU_CYCLES_PER_FRAME;
    ASSERT_EQ(g_spu_raises.size(), 1u);
    EXPECT_EQ(g_spu_raises[0].detail, 0x1020u);
    EXPECT_EQ(g_spu_raises[0].cycle, s0 + 57 * SPU_CYCLES_PER_FRAME);

    // Output: silence from the start up to the key-on frame, then the voice.
    const uint32_t n = spu_output_available();
    std::vector<int16_t> frames(2 * size_t(n));
    ASSERT_EQ(spu_output_pop(frames.data(), n), n);
    const uint64_t before = s0 / SPU_CYCLES_PER_FRAME;
    ASSERT_GE(n, before + 57);
    for (uint64_t i = 0; i < before; ++i)
        ASSERT_EQ(frames[2 * i], 0) << "frame " << i;
    for (uint64_t f = 0; before + f < n; ++f) {
        ASSERT_EQ(frames[2 * (before + f)], expected_frame(int64_t(f))) << "voice frame " << f;
        ASSERT_EQ(frames[2 * (before + f) + 1], expected_frame(int64_t(f))) << "voice frame " << f;
    }
    EXPECT_EQ(expected_frame(60), 12237);  // third block in full: 12288 through the chain
}

}  // namespace
