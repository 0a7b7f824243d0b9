// The SPU event ring, the audio trace and the register and voice views.
#include "spu_fixture.h"

#include <filesystem>

namespace velmora::test {
namespace {

// No frame is rendered here, so key-on and key-off events must be recorded by the register write
// itself. A key-on event copies the voice's registers at that moment, which is why they are
// written first.
TEST_F(SpuTest, EventRingReturnsTheNewestOldestFirstAndWraps)
{
    SpuEvent ev[4];
    EXPECT_EQ(spu_event_get(ev, 4), 0u);
    EXPECT_EQ(spu_event_get(nullptr, 4), 0u);
    w(voice_reg(1, 2), 0x0800);
    w(voice_reg(1, 4), 0xAAAA);
    w(voice_reg(1, 5), 0x5555);
    w(voice_reg(1, 0), 0x1111);
    w(voice_reg(1, 1), 0x2222);
    key_on(1u << 1);
    w(0x18C, 1u << 1);
    ASSERT_EQ(spu_event_get(ev, 4), 2u);
    EXPECT_EQ(ev[0].seq, 0u);
    EXPECT_EQ(ev[0].kind, SPU_EVENT_KEY_ON);
    EXPECT_EQ(ev[0].voice, 1);
    EXPECT_EQ(ev[0].pitch, 0x0800);
    EXPECT_EQ(ev[0].adsr1, 0xAAAA);
    EXPECT_EQ(ev[0].adsr2, 0x5555);
    EXPECT_EQ(ev[0].vol_l, 0x1111);
    EXPECT_EQ(ev[0].vol_r, 0x2222);
    EXPECT_EQ(ev[1].kind, SPU_EVENT_KEY_OFF);
    ASSERT_EQ(spu_event_get(ev, 1), 1u);
    EXPECT_EQ(ev[0].kind, SPU_EVENT_KEY_OFF);  // max 1: the newest

    // Past the ring's size the oldest are overwritten.
    for (uint32_t i = 0; i < SPU_EVENT_RING_SIZE + 5; ++i)
        w(0x188, 1);
    // Key-on and key-off took seq 0 and 1, so the loop's SIZE + 5 writes end at seq SIZE + 6. The
    // ring holds the last SIZE events, which makes seq 7 the oldest left.
    EXPECT_EQ(spu_event_total(), SPU_EVENT_RING_SIZE + 7);
    std::vector<SpuEvent> all(SPU_EVENT_RING_SIZE + 10);
    ASSERT_EQ(spu_event_get(all.data(), uint32_t(all.size())), SPU_EVENT_RING_SIZE);
    EXPECT_EQ(all.front().seq, 7u);
    EXPECT_EQ(all[SPU_EVENT_RING_SIZE - 1].seq, SPU_EVENT_RING_SIZE + 6);
    spu_event_reset();
    EXPECT_EQ(spu_event_total(), 0u);
}

// Totals add up over calls until the next init: 3 silent frames and 4 mixed ones give 7, and the
// three rejected calls add nothing to tap 0 or 1.
TEST(SpuAudioTrace, TapsCountFramesNonzeroLoudAndPeak)
{
    audio_trace_init();
    const int16_t silent[6] = {};
    audio_trace_pcm(AUDIO_TAP_CD_IN, silent, 3);
    EXPECT_EQ(audio_trace_tap_total(AUDIO_TAP_CD_IN), 3u);
    const int16_t mixed[8] = {0, 0, 10, -256, 0, -257, -32768, 5};
    audio_trace_pcm(AUDIO_TAP_CD_IN, mixed, 4);
    audio_trace_pcm(4, mixed, 4);       // no such tap
    audio_trace_pcm(0, nullptr, 4);     // ignored
    audio_trace_pcm(0, mixed, -1);      // ignored
    AudioTraceStats s;
    audio_trace_get_stats(&s);
    EXPECT_EQ(s.frames[1], 7u);
    // A frame counts once if either channel qualifies. Of the pairs (0,0), (10,-256), (0,-257),
    // (-32768,5), three are nonzero and two are loud, because loud means strictly above 256.
    EXPECT_EQ(s.nonzero[1], 3u);
    EXPECT_EQ(s.loud[1], 2u);
    // The peak is a magnitude wider than int16_t: -32768 gives 32768.
    EXPECT_EQ(s.peak[1], 32768u);
    EXPECT_EQ(s.frames[0], 0u);
    EXPECT_EQ(audio_trace_tap_total(9), 0u);
    EXPECT_EQ(audio_trace_tap_rate(9), 44100);
    audio_trace_set_tap_rate(2, 48000);
    // A rate of 0 is refused and leaves the 48000 set before it.
    audio_trace_set_tap_rate(2, 0);
    EXPECT_EQ(audio_trace_tap_rate(2), 48000);
}

// Long buffers are summed in blocks: every frame counts whether it falls in a block or in the rest,
// wherever the peak sits.
TEST(SpuAudioTrace, LongBuffersCountEveryFrameInBlocksAndTheRest)
{
    struct Case {
        int frames, peak_at;
        int16_t peak;
    };
    // Each peak exceeds 999, the largest background level, so it stays the maximum wherever it
    // lands; in the 17-frame case it sits in the very last frame.
    const Case cases[] = {{16, 3, 20000}, {17, 16, -20001}, {37, 20, -32768}, {64, 63, 32767}, {100, 40, 1000}};
    for (const Case& c : cases) {
        // Silence, the loud threshold and one past it, and louder, on either channel.
        const int16_t levels[5] = {0, 256, -257, 300, -999};
        std::vector<int16_t> pcm(size_t(2 * c.frames));
        // The channel alternates every frame and the level repeats every five, so ten frames put
        // each level on both channels.
        for (int i = 0; i < c.frames; ++i)
            pcm[size_t(2 * i) + size_t(i & 1)] = levels[i % 5];
        // A peak index divisible by 3 goes to the right channel: 3 and 63 right, 16, 20 and 40
        // left.
        pcm[size_t(2 * c.peak_at) + size_t(c.peak_at % 3 == 0)] = c.peak;
        uint64_t nonzero = 0, loud = 0;
        for (int i = 0; i < c.frames; ++i) {
            // Widening to int before abs keeps -32768 from overflowing. This plain per-frame count
            // is the reference for the block sums.
            const int m = std::max(std::abs(int(pcm[size_t(2 * i)])), std::abs(int(pcm[size_t(2 * i) + 1])));
            nonzero += m != 0;
            loud += m > 256;
        }
        audio_trace_init();
        audio_trace_pcm(AUDIO_TAP_SPU_OUT, pcm.data(), c.frames);
        AudioTraceStats s;
        audio_trace_get_stats(&s);
        EXPECT_EQ(s.frames[AUDIO_TAP_SPU_OUT], uint64_t(c.frames)) << c.frames;
        EXPECT_EQ(s.nonzero[AUDIO_TAP_SPU_OUT], nonzero) << c.frames;
        EXPECT_EQ(s.loud[AUDIO_TAP_SPU_OUT], loud) << c.frames;
        EXPECT_EQ(s.peak[AUDIO_TAP_SPU_OUT], uint32_t(std::abs(int(c.peak)))) << c.frames;
    }
}

TEST(SpuAudioTrace, EventsCountIntoTheirCounters)
{
    audio_trace_init();
    // The frame number is stamped on the events that follow.
    audio_trace_note_frame(77);
    audio_trace_event(AUDIO_EV_PUMP, 735, 40);
    audio_trace_event(AUDIO_EV_PUMP, 735, 25);
    audio_trace_event(AUDIO_EV_PUMP, 735, 60);
    audio_trace_event(AUDIO_EV_PUMP_SKIP, 100, 0);
    audio_trace_event(AUDIO_EV_UNDERRUN, 2, 1);
    audio_trace_event(AUDIO_EV_MUTE, 0, 0);
    audio_trace_event(AUDIO_EV_UNMUTE, 1764, 0);
    AudioTraceStats s;
    audio_trace_get_stats(&s);
    EXPECT_EQ(s.pump_calls, 3u);
    // The water marks follow the third argument of pump events alone: 40, 25, 60 give 60 and 25,
    // and the zeros passed with the skip and mute events do not pull the low mark down.
    EXPECT_EQ(s.high_water, 60u);
    EXPECT_EQ(s.low_water, 25u);
    EXPECT_EQ(s.pump_skips, 1u);
    EXPECT_EQ(s.underruns, 1u);
    EXPECT_EQ(s.mute_events, 1u);
    EXPECT_EQ(s.unmute_events, 1u);
    EXPECT_EQ(s.event_total, 7u);
    AudioTraceEvent ev[2];
    ASSERT_EQ(audio_trace_events_get(ev, 2), 2u);
    EXPECT_EQ(ev[0].seq, 5u);
    EXPECT_EQ(ev[0].type, AUDIO_EV_MUTE);
    EXPECT_EQ(ev[1].frame, 77u);
    EXPECT_EQ(ev[1].value, 1764);
    audio_trace_init();
    audio_trace_get_stats(&s);
    EXPECT_EQ(s.low_water, 0u);  // unset again
    EXPECT_EQ(audio_trace_events_total(), 0u);
}

TEST_F(SpuTest, SoundPathFeedsTheTraceTapsAndEvents)
{
    // Resetting after SetUp drops whatever the fixture's own SPU calls traced, so the counts below
    // start from zero.
    audio_trace_init();
    const int16_t cd[4] = {300, -300, 0, 0};
    spu_cd_audio_push(cd, 2);
    w(0x1AA, kSpucntOn);
    frames(10);
    EXPECT_EQ(audio_trace_tap_total(AUDIO_TAP_CD_IN), 2u);
    EXPECT_EQ(audio_trace_tap_total(AUDIO_TAP_SPU_OUT), 10u);
    EXPECT_EQ(audio_trace_tap_total(AUDIO_TAP_DRY), 10u);
    AudioTraceEvent ev[4];
    ASSERT_EQ(audio_trace_events_get(ev, 4), 2u);
    EXPECT_EQ(ev[0].type, AUDIO_EV_CD_PUSH);
    // The push happened before the ten frames ran, so its cycle is the current count less those
    // frames.
    EXPECT_EQ(ev[0].value, int32_t(psx_cycle_count - 10 * SPU_CYCLES_PER_FRAME));
    EXPECT_EQ(ev[0].extra, 2u);
    EXPECT_EQ(ev[1].type, AUDIO_EV_SPU_WRITE);
    EXPECT_EQ(ev[1].value, int32_t(0x1F801DAA));
    EXPECT_EQ(ev[1].extra, kSpucntOn);
}

TEST(SpuAudioTrace, WavDumpWritesNothing)
{
    const std::filesystem::path p = std::filesystem::temp_directory_path() / "spu_trace_dump_test.wav";
    // A file left by an earlier run would make the existence check fail.
    std::filesystem::remove(p);
    EXPECT_EQ(audio_trace_dump_wav(0, p.c_str(), 100), -1);
    EXPECT_FALSE(std::filesystem::exists(p));
}

TEST_F(SpuTest, ViewsReflectRegistersAndVoices)
{
    // One block that is loop start, end and repeat at once, so the voice loops on it for ever.
    put_block(0x1000, 0x00, 0x07, 0x11);
    setup_voice(6, 0x1000, 0x1000, 0x1000);
    w(voice_reg(6, 1), 0x8000 | 0x7F);  // right side sweeps (and holds the level it had)
    w(0x180, 0x2000);
    w(0x182, 0x8000 | 0x7F);
    w(0x1B0, 0x1234);
    w(0x1B2, 0xF000);
    w(0x194, 0x0040);
    w(0x196, 0x0001);
    w(0x1A4, 0x0123);
    w(0x1A2, 0x4000);
    w(0x1AA, kSpucntOn | 0x0080);
    key_on(1u << 6);
    frames(3);

    SpuDebugInfo d;
    spu_debug_info(&d);
    EXPECT_EQ(d.spucnt, kSpucntOn | 0x0080);
    EXPECT_EQ(d.active_mask, 1u << 6);
    EXPECT_EQ(d.main_vol_l, 0x2000);
    EXPECT_EQ(d.main_vol_r, 0);
    EXPECT_EQ(d.cd_vol_l, 0x1234);
    EXPECT_EQ(d.cd_vol_r, int16_t(0xF000));
    EXPECT_EQ(d.key_on_count, 1u);
    EXPECT_EQ(d.frames_rendered, 3u);

    SpuGlobalState g;
    spu_get_global_state(&g);
    EXPECT_EQ(g.noise_mode, 0x10040u);
    EXPECT_EQ(g.kon_latch, 1u << 6);
    // ENDX is already set after 3 of the block's 28 samples, so it does not wait for the block to
    // finish playing.
    EXPECT_EQ(g.endx, 1u << 6);
    EXPECT_EQ(g.active_mask, 1u << 6);
    EXPECT_EQ(g.reverb_on, 1);
    EXPECT_EQ(g.irq_addr, 0x123u * 8);
    EXPECT_EQ(g.reverb_start, 0x20000u);
    EXPECT_EQ(g.reverb_cur, 0x20002u);  // one reverb step in three frames
    // Capture advances one 16-bit sample, 2 bytes, per frame: 3 frames give 6.
    EXPECT_EQ(g.capture_pos, 6u);
    EXPECT_EQ(g.sweep_l_mask, 0u);
    EXPECT_EQ(g.sweep_r_mask, 1u << 6);
    EXPECT_EQ(g.main_sweep_bits, 2u);

    SpuVoiceState v;
    spu_get_voice_state(6, &v);
    EXPECT_EQ(v.active, 1);
    EXPECT_EQ(v.pitch, 0x1000);
    EXPECT_EQ(v.start, 0x1000 / 8);
    EXPECT_EQ(v.repeat, 0x1000 / 8);
    // The 16-byte block at 0x1000 is already fetched, so this byte address points past it, while
    // start and repeat above are in 8-byte units.
    EXPECT_EQ(v.block_addr, 0x1010u);
    EXPECT_EQ(v.loop_addr, 0x1000u);
    EXPECT_EQ(v.block_flags, 0x07);
    EXPECT_EQ(v.position, 3);
    // Attack adds 14336 a frame; three steps would reach 43008, so the level clamps to 0x7FFF with
    // the phase still at attack.
    EXPECT_EQ(v.env_level, 0x7FFF);
    EXPECT_EQ(v.env_phase, 0);
    EXPECT_EQ(v.cur_vol_l, 0x7FFE);
    // The earlier fixed volume 0x3FFF doubled to 0x7FFE, and switching to sweep mode kept that
    // level.
    EXPECT_EQ(v.cur_vol_r, 0x7FFE);
    EXPECT_EQ(v.vol_r, 0x807F);
    // The struct still holds voice 6, so the zeros show that an out-of-range voice clears it.
    spu_get_voice_state(24, &v);
    EXPECT_EQ(v.active, 0);
    EXPECT_EQ(v.block_addr, 0u);
    spu_get_voice_state(6, nullptr);

    uint8_t buf[32];
    EXPECT_EQ(spu_ram_peek(0x1000, buf, 16), 16u);
    EXPECT_EQ(buf[1], 0x07);
    // Only 8 bytes remain before the end of SPU RAM at 0x80000, so the read is cut short instead
    // of wrapping.
    EXPECT_EQ(spu_ram_peek(0x7FFF8, buf, 32), 8u);
    EXPECT_EQ(spu_ram_peek(0x80000, buf, 4), 0u);
    EXPECT_EQ(spu_ram_peek(0, nullptr, 4), 0u);
}

}  // namespace
}  // namespace velmora::test
