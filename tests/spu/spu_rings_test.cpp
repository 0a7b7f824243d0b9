// The CD-audio input ring and the output ring.
#include "spu_fixture.h"

namespace velmora::test {
namespace {

SpuDebugInfo info()
{
    SpuDebugInfo d;
    spu_debug_info(&d);
    return d;
}

std::vector<int16_t> ramp(uint32_t frames, int16_t first)
{
    std::vector<int16_t> v(2 * size_t(frames));
    for (uint32_t i = 0; i < frames; ++i) {
        v[2 * i] = int16_t(first + int16_t(i));
        v[2 * i + 1] = int16_t(-(first + int16_t(i)));
    }
    return v;
}

TEST_F(SpuTest, CdRingKeepsTheNewestFramesOnOverflow)
{
    // One frame more than the ring holds: the first is counted as overflow and skipped.
    std::vector<int16_t> big = ramp(SPU_CD_RING_FRAMES + 1, 0);
    spu_cd_audio_push(big.data(), int(SPU_CD_RING_FRAMES + 1));
    SpuDebugInfo d = info();
    EXPECT_EQ(d.cd_queued, SPU_CD_RING_FRAMES);
    EXPECT_EQ(d.cd_overflow, 1u);
    EXPECT_EQ(d.cd_pushed, SPU_CD_RING_FRAMES);

    // Into a full ring: exactly as many old frames go as new ones come.
    std::vector<int16_t> more = ramp(100, 7);
    spu_cd_audio_push(more.data(), 100);
    d = info();
    EXPECT_EQ(d.cd_queued, SPU_CD_RING_FRAMES);
    EXPECT_EQ(d.cd_overflow, 101u);

    // The mixer pops the oldest kept frame: pushed frame 1 + 100 = 101, captured as CD left.
    w(0x1AA, kSpucntOn);
    frames(1);
    int16_t cap;
    spu_ram_peek(0, &cap, 2);
    EXPECT_EQ(cap, 101);

    // Nothing for a null pointer or a count of 0 or less.
    spu_cd_audio_push(nullptr, 5);
    spu_cd_audio_push(more.data(), 0);
    spu_cd_audio_push(more.data(), -3);
    EXPECT_EQ(info().cd_pushed, SPU_CD_RING_FRAMES + 100);

    spu_cd_audio_reset();
    d = info();
    EXPECT_EQ(d.cd_queued, 0u);
    EXPECT_EQ(d.cd_pushed, 0u);
    EXPECT_EQ(d.cd_overflow, 0u);
}

TEST_F(SpuTest, CdPushMixesFramesAlreadyDueFromTheRingAsItWas)
{
    w(0x1AA, kSpucntOn | 0x0001);
    psx_cycle_count += 3 * SPU_CYCLES_PER_FRAME;  // three frames due, not yet rendered
    const std::vector<int16_t> f = ramp(10, 500);
    spu_cd_audio_push(f.data(), 10);
    EXPECT_EQ(info().cd_queued, 10u);
    EXPECT_EQ(info().cd_underflow, 0u);  // nothing pushed before those frames
    frames(2);
    EXPECT_EQ(info().cd_queued, 8u);
}

TEST_F(SpuTest, CdUnderflowCountsOnlyWhileEnabledAfterAPush)
{
    w(0x1AA, kSpucntOn | 0x0001);
    frames(5);
    EXPECT_EQ(info().cd_underflow, 0u);
    const std::vector<int16_t> f = ramp(2, 1);
    spu_cd_audio_push(f.data(), 2);
    frames(5);
    EXPECT_EQ(info().cd_underflow, 3u);
    w(0x1AA, kSpucntOn);
    frames(5);
    EXPECT_EQ(info().cd_underflow, 3u);
}

TEST_F(SpuTest, CdRingWrapsAroundItsEnd)
{
    w(0x1AA, kSpucntOn);
    const std::vector<int16_t> first = ramp(SPU_CD_RING_FRAMES - 4, 0);
    spu_cd_audio_push(first.data(), int(first.size() / 2));
    frames(SPU_CD_RING_FRAMES - 6);  // leaves two frames, the write position four from the end
    const std::vector<int16_t> second = ramp(8, 1000);
    spu_cd_audio_push(second.data(), 8);
    frames(10);
    // The capture buffer's CD left half holds the last ten popped frames in order.
    int16_t cap[10];
    const uint32_t pos = velmora::spu::g_spu.capture_pos;
    for (int i = 0; i < 10; ++i)
        spu_ram_peek((pos + 0x400 - 2 * uint32_t(10 - i)) & 0x3FF, &cap[i], 2);
    const int16_t expect[10] = {int16_t(SPU_CD_RING_FRAMES - 6), int16_t(SPU_CD_RING_FRAMES - 5), 1000, 1001,
                                1002, 1003, 1004, 1005, 1006, 1007};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(cap[i], expect[i]) << i;
}

TEST_F(SpuTest, OutputRingDropsTheOldestWhenFull)
{
    w(0x1AA, kSpucntOn);
    const std::vector<int16_t> f = ramp(SPU_OUT_RING_FRAMES + 1, 1000);
    spu_cd_audio_push(f.data(), int(SPU_OUT_RING_FRAMES + 1));
    w(0x1B0, 0x7FFF);
    w(0x1B2, 0x7FFF);
    w(0x180, 0x3FFF);
    w(0x182, 0x3FFF);
    w(0x1AA, kSpucntOn | 0x0001);
    frames(SPU_OUT_RING_FRAMES);
    EXPECT_EQ(spu_output_available(), SPU_OUT_RING_FRAMES);
    EXPECT_EQ(spu_output_overflow_drops(), 0u);
    frames(1);
    EXPECT_EQ(spu_output_available(), SPU_OUT_RING_FRAMES);
    EXPECT_EQ(spu_output_overflow_drops(), 1u);
    // The oldest left is the second frame rendered, from CD frame 1.
    int16_t fr[4];
    ASSERT_EQ(spu_output_pop(fr, 2), 2u);
    const auto through = [](int32_t s) { return int16_t((((s * 0x7FFF) >> 15) * 0x7FFE) >> 15); };
    EXPECT_EQ(fr[0], through(1001));
    EXPECT_EQ(fr[2], through(1002));
    EXPECT_EQ(fr[3], through(-1002));
    EXPECT_EQ(spu_output_available(), SPU_OUT_RING_FRAMES - 2);

    spu_output_drop(10);
    EXPECT_EQ(spu_output_available(), SPU_OUT_RING_FRAMES - 12);
    ASSERT_EQ(spu_output_pop(fr, 1), 1u);
    EXPECT_EQ(fr[0], through(1013));
    spu_output_drop(100000);
    EXPECT_EQ(spu_output_available(), 0u);
    EXPECT_EQ(spu_output_pop(fr, 2), 0u);
    EXPECT_EQ(spu_output_pop(nullptr, 2), 0u);
    frames(3);
    spu_output_flush();
    EXPECT_EQ(spu_output_available(), 0u);
}

}  // namespace
}  // namespace velmora::test
