// Voices: ADPCM decoding, the Gaussian table, envelopes and sweeps, block flags, key-on and key-off.
#include "spu_fixture.h"

namespace velmora::test {
namespace {

using velmora::spu::SpuVoice;

TEST(SpuAdpcm, BlockDecodeTable)
{
    struct Case {
        const char* what;
        uint8_t header, fill;
        int16_t s1, s2;
        int16_t expect[3];
    };
    // A sample is the signed nibble times 4096, shifted right by the shift, plus the prediction.
    // Filter 1 shows the rounding: (1000 * 60 + 32) >> 6 = 938, where plain truncation would give
    // 937. The next is (938 * 60 + 32) >> 6 = 879. Filter 2 starts with (1000 * 115 - 500 * 52 +
    // 32) >> 6 = 1391.
    const Case cases[] = {
        {"nibble 1, shift 0", 0x00, 0x11, 0, 0, {4096, 4096, 4096}},
        {"nibble 7, shift 0", 0x00, 0x77, 0, 0, {28672, 28672, 28672}},
        {"nibble 8 is -8", 0x00, 0x88, 0, 0, {-32768, -32768, -32768}},
        {"shift 12", 0x0C, 0x77, 0, 0, {7, 7, 7}},
        {"shift 13 acts as 12", 0x0D, 0x77, 0, 0, {7, 7, 7}},
        {"shift 15 acts as 12", 0x0F, 0x88, 0, 0, {-8, -8, -8}},
        {"low nibble first", 0x0C, 0x71, 0, 0, {1, 7, 1}},
        {"nibble F rounds down", 0x0C, 0xFF, 0, 0, {-1, -1, -1}},
        {"filter 1 with history", 0x10, 0x00, 1000, 0, {938, 879, 824}},
        {"filter 2 with history", 0x20, 0x00, 1000, 500, {1391, 1687, 1901}},
        {"filter 5 acts as 0", 0x50, 0x00, 1000, 500, {0, 0, 0}},
        {"filter 15 acts as 0", 0xF0, 0x11, 1000, 500, {4096, 4096, 4096}},
        {"prediction clamps", 0x40, 0x77, 32767, 0, {32767, 32767, 32767}},
        {"negative clamp", 0x30, 0x88, -32768, 0, {-32768, -32768, -32768}},
    };
    for (const Case& c : cases) {
        SpuVoice vc{};
        vc.s1 = c.s1;
        vc.s2 = c.s2;
        uint8_t blk[16] = {c.header, 0};
        std::memset(blk + 2, c.fill, 14);
        velmora::spu::decode_block(vc, blk);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(vc.decoded[i], c.expect[i]) << c.what << " sample " << i;
        // The decoder leaves its last two outputs as history for the following block, the newest
        // in s1.
        EXPECT_EQ(vc.s1, vc.decoded[27]) << c.what;
        EXPECT_EQ(vc.s2, vc.decoded[26]) << c.what;
    }
}

TEST(SpuAdpcm, NextBlockKeepsTheLastThreeSamplesForInterpolation)
{
    SpuVoice vc{};
    uint8_t blk[16] = {0x0C, 0};
    // With filter 0 and shift 12 each sample equals its nibble, low nibble first. Bytes 12 and 13
    // hold 4, 5 and 5, 6, so the last three samples are 5, 5 and 6.
    for (int i = 0; i < 14; ++i)
        blk[2 + i] = uint8_t((i & 7) | ((i & 7) + 1) << 4);  // samples 0,1,1,2,2,3,...
    velmora::spu::decode_block(vc, blk);
    const int16_t tail[3] = {vc.decoded[25], vc.decoded[26], vc.decoded[27]};
    // The second call has to save the tail before it overwrites decoded, oldest sample first.
    // prev_tail then holds 5, 5, 6, which the zeroed voice did not have.
    velmora::spu::decode_block(vc, blk);
    EXPECT_EQ(vc.prev_tail[0], tail[0]);
    EXPECT_EQ(vc.prev_tail[1], tail[1]);
    EXPECT_EQ(vc.prev_tail[2], tail[2]);
}

TEST(SpuGauss, TableAnchorsAndUnitGain)
{
    const int16_t* g = velmora::spu::spu_gauss_table;
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(g[i], -1) << i;
    EXPECT_EQ(g[16], 0);
    EXPECT_EQ(g[255], 4807);
    EXPECT_EQ(g[256], 4871);
    EXPECT_EQ(g[511], 22963);
    for (int i = 0; i < 511; ++i)
        ASSERT_LE(g[i], g[i + 1]) << i;
    // Every fraction weights a constant input by almost exactly one: 16384 comes out as 16319..16320.
    SpuVoice vc{};
    for (int k = 0; k < 28; ++k)
        vc.decoded[k] = 16384;
    // Interpolation reads the sample at the position and the three before it. At 5 all four come
    // from the current block, so the tail plays no part yet.
    vc.position = 5;
    for (uint32_t i = 0; i < 256; ++i) {
        // The table index is taken from bits 4 to 11 of the counter, so i << 4 visits all 256
        // fractions.
        vc.pitch_counter = i << 4;
        const int32_t s = velmora::spu::interpolate(vc);
        ASSERT_GE(s, 16319) << i;
        ASSERT_LE(s, 16320) << i;
    }
    vc.pitch_counter = 0;
    // At fraction 0 the weights from oldest to newest are 4807, 22963, 4871 and -1, together
    // 32640, and 16384 * 32640 >> 15 = 16320. Shifting the four products separately would lose 2
    // to rounding, so the sum is shifted once.
    EXPECT_EQ(velmora::spu::interpolate(vc), 16320);
    // At the block start the older samples come from the previous block's tail.
    vc.position = 0;
    vc.prev_tail[0] = vc.prev_tail[1] = vc.prev_tail[2] = 0;
    // Only the newest sample is nonzero here and its weight is -1. The arithmetic shift rounds
    // -0.5 down to -1.
    EXPECT_EQ(velmora::spu::interpolate(vc), (-16384) >> 15);
    vc.position = 1;
    // One sample further, decoded[0] takes weight 4871 and decoded[1] takes -1, while the two
    // older ones still come from the zeroed tail.
    EXPECT_EQ(velmora::spu::interpolate(vc), ((4871 - 1) * 16384) >> 15);
}

struct EnvCase {
    const char* what;
    uint8_t phase;
    uint16_t level;
    uint16_t adsr1, adsr2;
    int steps;
    uint16_t expect_level;
    uint8_t expect_phase;
};

TEST(SpuEnvelope, PhasesStepAsHandComputed)
{
    using namespace velmora::spu;
    // Attack rate 0 adds 14336 a step: 14336, 28672, then clamped to 0x7FFF. Exponential falls
    // scale with the level: 16384 * 0x1000 >> 15 = 0x800. A sustain field of 0 means level 0x0800,
    // and decay ends only below it, so landing on 0x0800 stays in decay. The phase check also runs
    // on frames without a step, as the case starting at 0x0100 shows.
    const EnvCase cases[] = {
        {"attack linear rate 0", kPhaseAttack, 0, 0x0000, 0, 1, 14336, kPhaseAttack},
        {"attack linear reaches full in 3", kPhaseAttack, 0, 0x0000, 0, 3, 0x7FFF, kPhaseAttack},
        {"attack overflow stops at full", kPhaseAttack, 30000, 0x0000, 0, 1, 0x7FFF, kPhaseAttack},
        {"full attack turns to decay and steps", kPhaseAttack, 0x7FFF, 0x000F, 0, 1, 16383, kPhaseSustain},
        {"exponential attack above 0x6000 quarters", kPhaseAttack, 0x6000, 0x8000, 0, 1, 0x6000 + 3584, kPhaseAttack},
        {"exponential attack rate 40 halves the rate", kPhaseAttack, 0x6000, 0xA800, 0, 1, 0x6000, kPhaseAttack},
        {"exponential attack rate 40, second step", kPhaseAttack, 0x6000, 0xA800, 0, 2, 0x6000 + 7, kPhaseAttack},
        {"decay rate 60 waits 16 frames", kPhaseDecay, 0x7FFF, 0x00F0, 0, 15, 0x7FFF, kPhaseDecay},
        {"decay rate 60, 16th frame", kPhaseDecay, 0x7FFF, 0x00F0, 0, 16, 0x7FF7, kPhaseDecay},
        {"decay crosses the sustain level", kPhaseDecay, 0x1000, 0x0001, 0, 1, 0x0800, kPhaseSustain},
        {"decay stays at the sustain level", kPhaseDecay, 0x1000, 0x0000, 0, 1, 0x0800, kPhaseDecay},
        {"decay below the level without a step", kPhaseDecay, 0x0100, 0x00F0, 0, 1, 0x0100, kPhaseSustain},
        {"sustain increasing stops at full", kPhaseSustain, 30000, 0, 0x0000, 1, 0x7FFF, kPhaseSustain},
        {"sustain decreasing stops at 0", kPhaseSustain, 10000, 0, 0x4000, 1, 0, kPhaseSustain},
        {"sustain exponential decrease", kPhaseSustain, 0x7FFF, 0, 0xC000, 1, 16383, kPhaseSustain},
        {"sustain rate 127 holds", kPhaseSustain, 0x1234, 0, 0x1FC0, 100000, 0x1234, kPhaseSustain},
        {"release linear rate 0", kPhaseRelease, 20000, 0, 0x0000, 1, 20000 - 16384, kPhaseRelease},
        {"release exponential halves", kPhaseRelease, 0x7FFF, 0, 0x0020, 1, 16383, kPhaseRelease},
        {"release exponential reaches 0", kPhaseRelease, 0x7FFF, 0, 0x0020, 15, 0, kPhaseRelease},
        {"release exponential not yet 0", kPhaseRelease, 0x7FFF, 0, 0x0020, 14, 1, kPhaseRelease},
        {"release rate 124 never steps", kPhaseRelease, 0x7FFF, 0, 0x001F, 100000, 0x7FFF, kPhaseRelease},
    };
    for (const EnvCase& c : cases) {
        // A fresh voice per case starts the envelope counter at 0. The slow rates depend on that:
        // decay rate 60 first moves on the 16th call, from 0x7FFF by 8 to 0x7FF7.
        SpuVoice vc{};
        vc.env_phase = c.phase;
        vc.env_level = c.level;
        uint16_t regs[8] = {};
        regs[kVAdsr1] = c.adsr1;
        regs[kVAdsr2] = c.adsr2;
        for (int i = 0; i < c.steps; ++i)
            envelope_step(vc, regs);
        EXPECT_EQ(vc.env_level, c.expect_level) << c.what;
        EXPECT_EQ(vc.env_phase, c.expect_phase) << c.what;
    }
}

TEST(SpuSweep, VolumeSweepsStepOnTheMagnitude)
{
    struct Case {
        const char* what;
        uint16_t reg;
        int16_t level;
        int steps;
        int16_t expect;
    };
    // With bit 12 set the magnitude is stepped and the sign kept: -100 becomes -(100 + 14336) =
    // -14436, and a decrease takes -20000 to -(20000 - 16384) = -3616. Linear steps are 14336 up
    // and 16384 down at rate 0.
    const Case cases[] = {
        {"fixed volume does not step", 0x3FFF, 1234, 5, 1234},
        {"linear increase rate 0", 0x8000, 0, 1, 14336},
        {"increase stops at full", 0x8000, 30000, 1, 0x7FFF},
        {"linear decrease stops at 0", 0xA000, 10000, 1, 0},
        {"exponential decrease", 0xE000, 0x7FFF, 1, 16383},
        {"negative phase keeps the sign", 0x9000, -100, 1, -14436},
        {"negative phase decreasing toward 0", 0xB000, -20000, 1, -3616},
        {"rate 127 holds", 0x807F, 500, 1000, 500},
        {"rate 48 steps every second frame", 0x8030, 0, 1, 0},
        {"rate 48, second frame", 0x8030, 0, 2, 7},
    };
    for (const Case& c : cases) {
        // The second member is the sweep counter. Starting at 0, rate 48 needs two calls for its
        // first step of 7.
        SpuSweep s{c.level, 0};
        for (int i = 0; i < c.steps; ++i)
            sweep_env_step(&s, c.reg);
        EXPECT_EQ(s.level, c.expect) << c.what;
    }
    sweep_env_step(nullptr, 0x8000);  // a null state is ignored
}

TEST_F(SpuTest, EndWithoutRepeatReleasesAndSilencesTheVoice)
{
    put_block(0x1000, 0x00, 0x01, 0x11);  // end, no repeat
    put_block(0x2000, 0x00, 0x00, 0x11);
    // The loop address 0x2000 differs from the start address, so the address reported at the end
    // shows which of the two the voice went to.
    setup_voice(2, 0x1000, 0x1000, 0x2000);
    w(0x1AA, kSpucntOn);
    key_on(1u << 2);
    EXPECT_EQ(r(0x19C), 0);
    frames(1);
    EXPECT_EQ(r(0x19C), 1u << 2);  // set when the block is decoded
    // At pitch 0x1000 a voice moves one sample per frame. After 28 frames the block is used up,
    // but the next one is not fetched until the following frame, so position 28 is a legal resting
    // state.
    frames(27);
    SpuVoiceState vs;
    spu_get_voice_state(2, &vs);
    EXPECT_EQ(vs.active, 1);
    EXPECT_EQ(vs.position, 28);
    frames(1);  // the next fetch jumps to the loop address and ends the voice in the same frame
    spu_get_voice_state(2, &vs);
    EXPECT_EQ(vs.active, 0);
    // The block at 0x2000 was still fetched, so the address already points 16 bytes past it. The
    // event below reports the jump target itself.
    EXPECT_EQ(vs.block_addr, 0x2010u);
    SpuEvent ev[4];
    ASSERT_EQ(spu_event_get(ev, 4), 2u);
    EXPECT_EQ(ev[0].kind, SPU_EVENT_KEY_ON);
    EXPECT_EQ(ev[0].addr, 0x1000u);
    EXPECT_EQ(ev[0].pitch, 0x1000);
    EXPECT_EQ(ev[1].kind, SPU_EVENT_END);
    EXPECT_EQ(ev[1].voice, 2);
    EXPECT_EQ(ev[1].addr, 0x2000u);
    // A new key-on clears the voice's end flag.
    key_on(1u << 2);
    EXPECT_EQ(r(0x19C), 0);
}

TEST_F(SpuTest, RepeatLoopsAndLoopStartRewritesTheRepeatRegister)
{
    put_block(0x1000, 0x00, 0x00, 0x11);
    put_block(0x1010, 0x00, 0x04, 0x11);  // loop start
    put_block(0x1020, 0x00, 0x03, 0x11);  // end + repeat
    setup_voice(0, 0x1000, 0x1000, 0x5000);
    w(0x1AA, kSpucntOn);
    // Frames 1 to 28 play the first block and frame 29 fetches the second. Its loop-start flag
    // replaces the 0x5000 from setup_voice in the register, in units of 8 bytes.
    key_on(1);
    frames(29);  // second block decoded
    EXPECT_EQ(r(voice_reg(0, 7)), 0x1010 / 8);
    // Frame 85 is 3 * 28 + 1, the first fetch after the end block, so the voice is back at 0x1010
    // and its next address is 0x1020.
    frames(56);  // through the third block and back to the loop start
    SpuVoiceState vs;
    spu_get_voice_state(0, &vs);
    EXPECT_EQ(vs.active, 1);
    EXPECT_EQ(vs.block_addr, 0x1020u);
    EXPECT_EQ(vs.loop_addr, 0x1010u);
    EXPECT_EQ(r(0x19C), 1);
    SpuEvent ev[4];
    ASSERT_EQ(spu_event_get(ev, 4), 2u);
    EXPECT_EQ(ev[1].kind, SPU_EVENT_LOOP);
    EXPECT_EQ(ev[1].addr, 0x1010u);

    // A repeat address written while playing is where the next end jumps; a later loop start wins.
    w(voice_reg(0, 7), 0x1000 / 8);
    // Frame 113 fetches the end block at 0x1020 and frame 141 jumps to the address just written.
    frames(28 * 2);
    spu_get_voice_state(0, &vs);
    EXPECT_EQ(vs.block_addr, 0x1010u);  // jumped to 0x1000 and is playing it
    // Frame 169 decodes 0x1010 again, whose loop-start flag takes the loop address back from the
    // written one.
    frames(28);
    spu_get_voice_state(0, &vs);
    EXPECT_EQ(vs.loop_addr, 0x1010u);
}

TEST_F(SpuTest, KeyOffReleasesActiveVoicesOnly)
{
    // Flags 0x07 combine loop start, end and repeat, so this single block loops onto itself and
    // the voice stays active until something else stops it.
    put_block(0x1000, 0x00, 0x07, 0x11);
    setup_voice(0, 0x1000, 0x1000, 0x1000);
    setup_voice(1, 0x1000, 0x1000, 0x1000);
    w(voice_reg(0, 5), 0x1FC0 | 0x0020);  // exponential release rate 0
    w(0x1AA, kSpucntOn);
    key_on(1);
    // Ten frames are enough for the attack to reach 0x7FFF, and sustain rate 127 then holds it.
    // The release count below relies on that full level.
    frames(10);
    w(0x18C, 0x0003);
    EXPECT_EQ(spu_event_total(), 2u);  // key-on and one key-off: voice 1 was not playing
    SpuVoiceState vs;
    spu_get_voice_state(0, &vs);
    EXPECT_EQ(vs.env_phase, velmora::spu::kPhaseRelease);
    // Exponential release at rate 0 halves the level each frame: 14 steps take 0x7FFF down to 1
    // and the 15th to 0, which ends the voice.
    frames(14);
    spu_get_voice_state(0, &vs);
    EXPECT_EQ(vs.active, 1);
    frames(1);
    spu_get_voice_state(0, &vs);
    EXPECT_EQ(vs.active, 0);
    SpuGlobalState g;
    spu_get_global_state(&g);
    // The latch keeps the mask as written, including voice 1, although that voice was not playing
    // and logged no event.
    EXPECT_EQ(g.koff_latch, 3u);
    EXPECT_EQ(g.kon_latch, 1u);
}

TEST_F(SpuTest, PitchAboveFourteenBitsUsesItsLowBits)
{
    put_block(0x1000, 0x00, 0x07, 0x11);
    setup_voice(0, 0x4000 | 0x1000, 0x1000, 0x1000);
    setup_voice(1, 0xC000 | 0x0800, 0x1000, 0x1000);
    w(0x1AA, kSpucntOn);
    key_on(3);
    frames(5);
    SpuVoiceState a, b;
    spu_get_voice_state(0, &a);
    spu_get_voice_state(1, &b);
    // 0x5000 is cut to 0x1000, one sample per frame, rather than limited to a maximum. For voice
    // 1, 0xC800 becomes 0x0800, and five frames add up to 0x2800: position 2 and a fraction of
    // 0x800.
    EXPECT_EQ(a.position, 5);
    EXPECT_EQ(a.pitch_counter, 0);
    EXPECT_EQ(b.position, 2);
    EXPECT_EQ(b.pitch_counter, 0x800);
}

TEST_F(SpuTest, NoiseModeVoicePlaysTheGenerator)
{
    put_block(0x1000, 0x00, 0x07, 0x11);
    setup_voice(4, 0x1000, 0x1000, 0x1000);
    w(0x194, 1u << 4);
    w(0x180, 0x3FFF);
    w(0x182, 0x3FFF);
    // With shift 15 and step 3 the generator moves on every frame. Starting from 0 it gives 1, 3,
    // 7, 15 and 31 at output frames 1 to 5.
    w(0x1AA, kSpucntOn | (15 << 10) | (3 << 8));
    key_on(1u << 4);
    frames(6);
    const std::vector<int16_t> out = pop_all();
    // Frame 1 plays the generator's 1 at level 14336: 1 * 14336 >> 15 = 0; frame 3 plays 7 at full.
    EXPECT_EQ(out[2 * 3], ((((7 * 0x7FFF) >> 15) * 0x7FFE >> 15) * 0x7FFE) >> 15);
    // Envelope, voice volume and main volume are applied in turn, each with its own shift that
    // rounds down: 31 becomes 30, 29 and 28, and the 7 above becomes 6, 5 and 4. 0x7FFE is the
    // fixed volume 0x3FFF doubled. Merging the shifts would change these results.
    EXPECT_EQ(out[2 * 5], ((((31 * 0x7FFF) >> 15) * 0x7FFE >> 15) * 0x7FFE) >> 15);
}

}  // namespace
}  // namespace velmora::test
