// Catch-up arithmetic, the output of one voice frame by frame, a disabled SPU, noise and SPUSTAT.
#include "spu_fixture.h"

namespace velmora::test {
namespace {

uint64_t rendered()
{
    SpuDebugInfo d;
    spu_debug_info(&d);
    return d.frames_rendered;
}

TEST_F(SpuTest, CatchUpRendersWholeFramesAndCarriesTheRemainder)
{
    psx_cycle_count += 767;
    spu_catch_up();
    EXPECT_EQ(rendered(), 0u);
    psx_cycle_count += 768;  // 1535 since the clock was set
    spu_catch_up();
    EXPECT_EQ(rendered(), 1u);
    psx_cycle_count += 1;  // the 767 left over make a frame with this one
    spu_catch_up();
    EXPECT_EQ(rendered(), 2u);
    EXPECT_EQ(spu_output_available(), 2u);

    // More than one chunk in a single call.
    psx_cycle_count += 5000 * SPU_CYCLES_PER_FRAME;
    spu_catch_up();
    EXPECT_EQ(rendered(), 5002u);
    EXPECT_EQ(spu_output_available(), 5002u);
}

TEST_F(SpuTest, GuestTimeGoingBackResetsTheClockWithoutRendering)
{
    frames(3);
    psx_cycle_count -= 2 * SPU_CYCLES_PER_FRAME;
    spu_catch_up();
    EXPECT_EQ(rendered(), 3u);
    psx_cycle_count += SPU_CYCLES_PER_FRAME - 1;
    spu_catch_up();
    EXPECT_EQ(rendered(), 3u);
    psx_cycle_count += 1;
    spu_catch_up();
    EXPECT_EQ(rendered(), 4u);
}

int g_gate_calls = 0;
uint64_t g_frames_seen_in_gate = 0;
int g_gate_answer = 0;
int reentrant_gate()
{
    ++g_gate_calls;
    spu_catch_up();  // re-entry returns at once
    g_frames_seen_in_gate = rendered();
    return g_gate_answer;
}

TEST_F(SpuTest, GateIsAskedOncePerCatchUpAndDiscardsWithoutStoppingTheSpu)
{
    g_gate_calls = 0;
    g_gate_answer = 1;
    spu_set_output_gate(reentrant_gate);
    w(0x1AA, kSpucntOn);
    const int16_t cd[4] = {100, 200, 300, 400};
    spu_cd_audio_push(cd, 2);
    frames(3000);
    EXPECT_EQ(g_gate_calls, 1);
    EXPECT_EQ(g_frames_seen_in_gate, 0u);  // asked before rendering, and the nested call did nothing
    EXPECT_EQ(rendered(), 3000u);
    EXPECT_EQ(spu_output_available(), 0u);
    SpuDebugInfo d;
    spu_debug_info(&d);
    EXPECT_EQ(d.cd_queued, 0u);  // the CD ring still drained

    g_gate_answer = 0;
    frames(5);
    EXPECT_EQ(g_gate_calls, 2);
    EXPECT_EQ(spu_output_available(), 5u);
    spu_set_output_gate(nullptr);
}

// Reference for a voice playing a constant decoded value c at pitch 0x1000 (fraction always 0):
// Gaussian weights for fraction 0 are g[255] = 4807, g[511] = 22963, g[256] = 4871, g[0] = -1 on
// samples -3, -2, -1, 0, and the samples before key-on are 0.
int32_t constant_voice_sample(int frame, int32_t c)
{
    const int32_t sm3 = frame >= 3 ? c : 0, sm2 = frame >= 2 ? c : 0, sm1 = frame >= 1 ? c : 0;
    return (4807 * sm3 + 22963 * sm2 + 4871 * sm1 - c) >> 15;
}

TEST_F(SpuTest, OneVoiceAtNativePitchGivesExactOutputFrames)
{
    // One block of nibble 1 at shift 0 (every sample 4096) that loops onto itself.
    put_block(0x1000, 0x00, 0x07, 0x11);
    setup_voice(5, 0x1000, 0x1000, 0x1000);
    w(voice_reg(5, 1), 0x1FFF);  // right at half volume
    w(0x180, 0x3FFF);
    w(0x182, 0x3FFF);
    w(0x1AA, kSpucntOn);
    frames(2);  // silence before the key-on
    key_on(1u << 5);
    frames(200);
    const std::vector<int16_t> out = pop_all();
    ASSERT_EQ(out.size(), 2u * 202);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[3], 0);
    // Attack rate 0 linear: 0, 14336, 28672, then full; the sample uses the level before the step.
    const int32_t levels[4] = {0, 14336, 28672, 0x7FFF};
    for (int f = 0; f < 200; ++f) {
        const int32_t level = levels[f < 3 ? f : 3];
        const int32_t e = (constant_voice_sample(f, 4096) * level) >> 15;
        const int32_t dry_l = (0x7FFE * e) >> 15, dry_r = (0x3FFE * e) >> 15;
        ASSERT_EQ(out[2 * (f + 2)], (dry_l * 0x7FFE) >> 15) << "frame " << f;
        ASSERT_EQ(out[2 * (f + 2) + 1], (dry_r * 0x7FFE) >> 15) << "frame " << f;
    }
    EXPECT_EQ(out[2 * 201], 4077);
    SpuDebugInfo d;
    spu_debug_info(&d);
    EXPECT_EQ(d.frames_nonzero, 199u);  // frame 0 after the key-on is still silent
    EXPECT_EQ(d.active_mask, 1u << 5);
    EXPECT_EQ(d.peak, 4077);
}

TEST_F(SpuTest, PitchModulationRegisterChangesNothing)
{
    std::vector<int16_t> runs[2];
    for (int run = 0; run < 2; ++run) {
        spu_init();
        spu_catch_up();
        for (uint32_t i = 0; i < 8; ++i)
            put_block(0x2000 + 16 * i, uint8_t(0x11 * (i % 4)), i == 7 ? 0x03 : 0, uint8_t(0x3A + 9 * i));
        setup_voice(0, 0x0C00, 0x2000, 0x2000);
        setup_voice(1, 0x1400, 0x2000, 0x2000);
        w(0x180, 0x3FFF);
        w(0x182, 0x3FFF);
        w(0x1AA, kSpucntOn);
        if (run == 1) {
            w(0x190, 0xFFFF);
            w(0x192, 0x00FF);
        }
        key_on(3);
        frames(600);
        runs[run] = pop_all();
    }
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_EQ(r(0x190), 0xFFFF);  // stored all the same
}

TEST_F(SpuTest, DisabledSpuIsSilentAndAdvancesNothing)
{
    const int16_t cd[8] = {1000, 1000, 2000, 2000, 3000, 3000, 4000, 4000};
    spu_cd_audio_push(cd, 4);
    w(0x1B0, 0x7FFF);
    w(0x1B2, 0x7FFF);
    w(0x180, 0x3FFF);
    w(0x182, 0x3FFF);
    w(0x1AA, 0x0001);  // CD audio on, SPU off
    frames(2);
    SpuGlobalState g;
    spu_get_global_state(&g);
    EXPECT_EQ(g.capture_pos, 0u);
    EXPECT_EQ(g.noise, 0u);
    SpuDebugInfo d;
    spu_debug_info(&d);
    EXPECT_EQ(d.cd_queued, 4u);
    EXPECT_EQ(d.frames_rendered, 2u);
    EXPECT_EQ(d.frames_nonzero, 0u);

    w(0x1AA, kSpucntOn | 0x0001);
    frames(2);
    spu_get_global_state(&g);
    EXPECT_EQ(g.capture_pos, 4u);
    EXPECT_NE(g.noise, 0u);
    spu_debug_info(&d);
    EXPECT_EQ(d.cd_queued, 2u);
    const std::vector<int16_t> out = pop_all();
    ASSERT_EQ(out.size(), 8u);
    EXPECT_EQ(out[0], 0);
    // CD frame: 1000 * 0x7FFF >> 15 = 999, through main volume 0x7FFE: 998.
    EXPECT_EQ(out[4], 998);
    EXPECT_EQ(out[6], (((2000 * 0x7FFF) >> 15) * 0x7FFE) >> 15);
    // The capture buffers hold the CD input at the capture positions.
    int16_t cap[2];
    spu_ram_peek(0, cap, 4);
    EXPECT_EQ(cap[0], 1000);
    EXPECT_EQ(cap[1], 2000);
    spu_ram_peek(0x400, cap, 4);
    EXPECT_EQ(cap[1], 2000);
}

TEST_F(SpuTest, NoiseGeneratorFollowsItsTimer)
{
    // Shift 0, step 0: the timer drops by 4 a frame and reloads with 0x20000.
    w(0x1AA, kSpucntOn);
    SpuGlobalState g;
    frames(1);
    spu_get_global_state(&g);
    EXPECT_EQ(g.noise, 1u);
    frames(32767);
    spu_get_global_state(&g);
    EXPECT_EQ(g.noise, 1u);
    frames(1);
    spu_get_global_state(&g);
    EXPECT_EQ(g.noise, 3u);

    // Shift 15, step 3: the reload of 4 is added twice when once is not enough; one shift per frame.
    spu_init();
    spu_catch_up();
    w(0x1AA, kSpucntOn | (15 << 10) | (3 << 8));
    const uint16_t expect[] = {0x0001, 0x0003, 0x0007, 0x000F, 0x001F};
    for (uint16_t e : expect) {
        frames(1);
        spu_get_global_state(&g);
        EXPECT_EQ(g.noise, e);
    }
    // The feedback taps 15, 12, 11, 10 (inverted): 0x3FF shifts in a 1, 0x7FF shifts in a 0.
    frames(6);
    spu_get_global_state(&g);
    EXPECT_EQ(g.noise, 0x07FFu);
    frames(1);
    spu_get_global_state(&g);
    EXPECT_EQ(g.noise, 0x0FFEu);
}

TEST_F(SpuTest, StatusAndComputedRegistersRead)
{
    struct Case {
        uint16_t spucnt;
        uint16_t stat;
    };
    const Case cases[] = {{0x0000, 0x0000}, {0x003F, 0x00BF}, {0x001F, 0x001F}, {0xFFC0, 0x0040}};  // bit 6 with the IRQ address at the transfer address: flagged
    for (const Case& c : cases) {
        w(0x1AA, c.spucnt);
        EXPECT_EQ(r(0x1AE), c.stat) << std::hex << c.spucnt;
    }
    // Bit 11: the capture position is in the second half of the buffers.
    w(0x1AA, kSpucntOn);
    frames(255);
    EXPECT_EQ(r(0x1AE) & 0x800, 0);
    frames(1);
    EXPECT_EQ(r(0x1AE) & 0x800, 0x800);

    // Current main volume: the register doubled, or the sweep level in sweep mode.
    w(0x180, 0x2000);
    EXPECT_EQ(r(0x1B8), 0x4000);
    EXPECT_EQ(r(0x180), 0x2000);
    w(0x182, 0x8000 | 0x7F);  // sweep, rate 127: holds its level
    EXPECT_EQ(r(0x182), 0);
    EXPECT_EQ(r(0x1BA), 0);
    // Voice volumes and the current-volume view.
    w(voice_reg(3, 0), 0x1234);
    EXPECT_EQ(spu_read(0x1F801E00 + 4 * 3), 0x2468u);
    EXPECT_EQ(spu_read(0x1F801E00 + 4 * 3 + 1), 0x2468u);  // any address in the voice's slot
    spu_write(0x1F801E00 + 4 * 3, 0x5555);                 // writes are ignored there
    EXPECT_EQ(spu_read(0x1F801E00 + 4 * 3), 0x2468u);
    EXPECT_EQ(spu_read(0x1F801E60), 0u);
    spu_write(0x1F801F00, 0x1234);
    EXPECT_EQ(spu_read(0x1F801F00), 0u);
    // Reverb configuration and other plain registers store what is written.
    w(0x1C0, 0xBEEF);
    EXPECT_EQ(r(0x1C0), 0xBEEF);
    w(voice_reg(2, 6), 0x4444);  // the envelope level reads live
    EXPECT_EQ(r(voice_reg(2, 6)), 0);
}

}  // namespace
}  // namespace velmora::test

namespace velmora::test {
namespace {

struct RunResult {
    std::vector<int16_t> out;
    std::vector<SpuEvent> events;
    std::vector<SpuVoiceState> voices;
    uint16_t noise;
};

enum class Scene {
    dry,             // no reverb writes
    reverb,          // a working reverb clear of every voice's samples
    voice_in_reverb,  // one voice reads blocks from where the reverb writes
    voice_in_capture  // one voice reads blocks from voice 1's capture buffer
};

// 24 voices over a varied sample: assorted pitches, noise voices, sweeps, a one-shot that ends and
// key-offs in the middle, rendered in long catch-ups.
RunResult busy_run(bool irq_armed, Scene scene)
{
    RunResult res;
    spu_init();
    spu_catch_up();
    uint8_t* ram = spu_get_ram_ptr();
    for (uint32_t b = 0; b < 12; ++b) {
        uint8_t* blk = ram + 0x2000 + 16 * b;
        blk[0] = uint8_t(((b % 5) << 4) | (b % 13));
        blk[1] = b == 11 ? 0x03 : (b == 2 ? 0x04 : 0x00);
        for (uint32_t i = 2; i < 16; ++i)
            blk[i] = uint8_t(b * 53 + i * 29);
    }
    ram[0x3000 + 1] = 0x01;  // a one-shot block
    for (int v = 0; v < 24; ++v) {
        const uint32_t base = 16u * uint32_t(v);
        spu_write(kSpuBase + base + 0, v % 3 == 0 ? uint16_t(0x8000 | (v << 1)) : uint16_t(0x1000 + 0x100 * v));
        spu_write(kSpuBase + base + 2, v % 4 == 1 ? uint16_t(0xE000 | v) : uint16_t(0x3000 - 0x80 * v));
        spu_write(kSpuBase + base + 4, uint16_t(0x0300 + 0x01A7 * uint32_t(v)));
        spu_write(kSpuBase + base + 6, uint16_t((v == 5 ? 0x3000 : 0x2000) / 8));
        spu_write(kSpuBase + base + 8, uint16_t(0x0A00 + 0x1F * v));
        spu_write(kSpuBase + base + 10, uint16_t(0x0600 + v));
        spu_write(kSpuBase + base + 14, 0x2000 / 8);
    }
    spu_write(kSpuBase + 0x180, 0x3FFF);
    spu_write(kSpuBase + 0x182, 0x2FFF);
    spu_write(kSpuBase + 0x194, 0x0421);
    spu_write(kSpuBase + 0x198, 0x5555);
    spu_write(kSpuBase + 0x1A2, 0xE000);
    spu_write(kSpuBase + 0x1A4, 0x7FF0);  // an address nothing here touches
    if (scene != Scene::dry)
        reverb_room(0xE000);
    if (scene == Scene::voice_in_reverb) {
        // Voice 23 starts on the same-side reflection line and moves slower than the reverb's
        // write head, so it plays blocks the reverb wrote earlier in the same chunk.
        const uint16_t at = uint16_t((0x70000 + 0x0904 * 8) / 8);
        spu_write(kSpuBase + 16 * 23 + 4, 0x0800);
        spu_write(kSpuBase + 16 * 23 + 6, at);
        spu_write(kSpuBase + 16 * 23 + 14, at);
    }
    if (scene == Scene::voice_in_capture) {
        // Voice 23 plays voice 1's capture buffer, written frame by frame in the same chunk.
        spu_write(kSpuBase + 16 * 23 + 4, 0x0800);
        spu_write(kSpuBase + 16 * 23 + 6, 0x0800 / 8);
        spu_write(kSpuBase + 16 * 23 + 14, 0x0800 / 8);
    }
    const uint16_t rev_writes = (scene == Scene::dry || scene == Scene::voice_in_capture) ? 0 : 0x80;
    spu_write(kSpuBase + 0x1AA, uint16_t(0x8000 | (6 << 10) | (1 << 8) | rev_writes | (irq_armed ? 0x40 : 0)));
    spu_write(kSpuBase + 0x188, 0xFFFF);
    spu_write(kSpuBase + 0x18A, 0x00FF);
    psx_cycle_count += 3000 * SPU_CYCLES_PER_FRAME;
    spu_catch_up();
    spu_write(kSpuBase + 0x18C, 0x0F0F);
    psx_cycle_count += 5000 * SPU_CYCLES_PER_FRAME;
    spu_catch_up();
    res.out.resize(2 * spu_output_available());
    spu_output_pop(res.out.data(), uint32_t(res.out.size() / 2));
    res.events.resize(spu_event_total());
    spu_event_get(res.events.data(), uint32_t(res.events.size()));
    for (uint32_t v = 0; v < 24; ++v) {
        SpuVoiceState s;
        spu_get_voice_state(v, &s);
        res.voices.push_back(s);
    }
    SpuGlobalState g;
    spu_get_global_state(&g);
    res.noise = g.noise;
    return res;
}

// With the interrupt armed the mixer renders frame by frame; without, voice by voice where it can.
void compare_render_paths(Scene scene)
{
    g_spu_irqs.clear();
    const RunResult a = busy_run(false, scene), b = busy_run(true, scene);
    ASSERT_EQ(a.out.size(), 2u * 8000);
    ASSERT_EQ(a.out, b.out);
    ASSERT_EQ(a.events.size(), b.events.size());
    EXPECT_GT(a.events.size(), 40u);
    for (size_t i = 0; i < a.events.size(); ++i) {
        EXPECT_EQ(a.events[i].kind, b.events[i].kind) << i;
        EXPECT_EQ(a.events[i].voice, b.events[i].voice) << i;
        EXPECT_EQ(a.events[i].addr, b.events[i].addr) << i;
    }
    EXPECT_EQ(std::memcmp(a.voices.data(), b.voices.data(), a.voices.size() * sizeof(SpuVoiceState)), 0);
    EXPECT_EQ(a.noise, b.noise);
    EXPECT_TRUE(g_spu_irqs.empty());
}

TEST_F(SpuTest, VoiceByVoiceRenderMatchesFrameByFrameRender)
{
    for (const Scene scene : {Scene::dry, Scene::reverb, Scene::voice_in_reverb, Scene::voice_in_capture}) {
        SCOPED_TRACE(int(scene));
        compare_render_paths(scene);
    }
}

// An idle voice's sweep runs only while another voice sounds, and where the catch-ups split guest time
// must not change how far it ran: a one-shot that ends early, rendered in one catch-up or in several.
TEST_F(SpuTest, IdleSweepDoesNotDependOnCatchUpBoundaries)
{
    for (const bool irq_armed : {false, true}) {  // voice-by-voice and frame-by-frame render
        SCOPED_TRACE(irq_armed);
        for (const uint32_t split : {400u, 100u, 7u}) {
            SCOPED_TRACE(split);
            SetUp();
            put_block(0x3000, 0x00, 0x01, 0x33);  // one block with the end flag and no repeat
            setup_voice(0, 0x1000, 0x3000, 0x3000);
            w(voice_reg(1, 0), 0x8000 | 0x30);  // voice 1 idle, both sides sweeping up
            w(voice_reg(1, 1), 0x8000 | 0x30);
            w(0x1A4, 0x7FF0);
            w(0x1AA, uint16_t(kSpucntOn | (irq_armed ? kSpucntIrq : 0)));
            key_on(1);
            for (uint32_t done = 0; done < 400; done += split)
                frames(split);
            EXPECT_FALSE(velmora::spu::g_spu.voices[0].active);
            const uint16_t level = uint16_t(spu_read(0x1F801E04));
            EXPECT_GT(level, 0u);
            EXPECT_LT(level, 0x7FFFu);
            EXPECT_EQ(uint16_t(spu_read(0x1F801E06)), level);
            static uint16_t first_level;
            if (!irq_armed && split == 400)
                first_level = level;
            EXPECT_EQ(level, first_level);
        }
    }
}

}  // namespace
}  // namespace velmora::test
