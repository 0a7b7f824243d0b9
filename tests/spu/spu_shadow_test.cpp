// Shadow mixer: the switch, the float re-mix of a real voice against the canonical mix, and the
// verifier's calibration and revert path driven through the tap.
#include "spu_fixture.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace velmora::test {
namespace {

struct ShadowInfo {
    uint32_t ran, active;
    uint64_t degrade_events;
    float last_corr, last_ratio, gain;
    char reason[160];
};
static_assert(sizeof(ShadowInfo) == 192);

ShadowInfo info()
{
    ShadowInfo i;
    spu_shadow_get_info(&i);
    return i;
}

class SpuShadowTest : public SpuTest {
protected:
    void SetUp() override
    {
        unsetenv("PSX_AUDIO_SHADOW");
        spu_shadow_set_enabled(1);
        SpuTest::SetUp();
        s_chunk = 0;
    }
    void TearDown() override
    {
        unsetenv("PSX_AUDIO_SHADOW");
        spu_shadow_set_enabled(0);
        spu_init();
    }

    // Feeds whole verifier windows (65536 frames): a canonical level and a tap whose one voice holds
    // a sample at the shadow level, both following the same slow swell so that they correlate.
    static void feed_windows(int windows, int16_t canon, int16_t shadow)
    {
        using spu::s_shadow_tap;
        std::vector<int16_t> frames(2 * spu::kChunkFrames);
        for (int k = 0; k < windows * 32; ++k) {
            const double swell = 1.0 + 0.5 * std::sin(0.7 * (s_chunk++));
            const int16_t c = int16_t(canon * swell), sh = int16_t(shadow * swell);
            for (uint32_t f = 0; f < spu::kChunkFrames; ++f) {
                spu::ShadowFrame& t = s_shadow_tap[f];
                std::memset(&t, 0, sizeof t);
                t.voices[0] = {{sh, sh, sh, sh}, 0.0f, 0x7FFF, 16384, 16384, 1};
                t.main_l = t.main_r = 16384;
                t.spu_enabled = 1;
            }
            std::fill(frames.begin(), frames.end(), c);
            spu::s_shadow_tap_on = true;
            spu::s_shadow_tap_frame = spu::kChunkFrames;
            spu_shadow_process(frames.data(), int(spu::kChunkFrames));
        }
    }
    static inline int s_chunk = 0;
};

TEST_F(SpuShadowTest, EnvironmentOverridesTheConfiguredSwitch)
{
    const struct {
        const char* env;
        int configured, want;
    } cases[] = {{"0", 1, 0}, {"yes", 0, 1}, {"True", 0, 1}, {"on", 0, 1}, {"1", 0, 1},
                 {"no", 1, 0}, {"", 1, 0},    {nullptr, 1, 1}, {nullptr, 0, 0}};
    for (const auto& c : cases) {
        if (c.env)
            setenv("PSX_AUDIO_SHADOW", c.env, 1);
        else
            unsetenv("PSX_AUDIO_SHADOW");
        spu_shadow_set_enabled(c.configured);
        EXPECT_EQ(spu_shadow_enabled(), c.want) << (c.env ? c.env : "(unset)") << " " << c.configured;
    }
    // The decision is cached until the configured value is set again.
    unsetenv("PSX_AUDIO_SHADOW");
    spu_shadow_set_enabled(0);
    EXPECT_EQ(spu_shadow_enabled(), 0);
    setenv("PSX_AUDIO_SHADOW", "1", 1);
    EXPECT_EQ(spu_shadow_enabled(), 0);
    spu_shadow_set_enabled(0);
    EXPECT_EQ(spu_shadow_enabled(), 1);
}

TEST_F(SpuShadowTest, OneRealVoiceAgreesAndTheShadowTakesOverAfterOneWindow)
{
    EXPECT_EQ(info().ran, 1u);
    w(0x1AA, kSpucntOn);
    w(0x180, 0x3FFF);
    w(0x182, 0x3FFF);
    // A slow ramp in ADPCM (filter 1 integrates the nibbles) looping over 8 blocks.
    for (uint32_t b = 0; b < 8; ++b)
        put_block(0x2000 + 16 * b, 0x14, b == 0 ? 0x04 : (b == 7 ? 0x03 : 0x00), b < 4 ? 0x11 : 0xFF);
    setup_voice(0, 0x1000, 0x2000, 0x2000);
    key_on(1);
    frames(2000);
    EXPECT_EQ(spu_shadow_tap_count(), 2000u % spu::kChunkFrames);
    const auto* tap = static_cast<const spu::ShadowFrame*>(spu_shadow_tap_buffer());
    EXPECT_EQ(tap[0].voices[0].valid, 1);
    EXPECT_EQ(tap[0].voices[1].valid, 0);
    EXPECT_EQ(tap[0].spu_enabled, 1u);
    EXPECT_EQ(info().active, 0u);
    frames(70000 - 2000);
    pop_all();
    const ShadowInfo i = info();
    EXPECT_EQ(i.active, 1u);
    EXPECT_GT(i.last_corr, 0.99f);
    EXPECT_NEAR(i.last_ratio, 1.0f, 0.05f);
    EXPECT_FLOAT_EQ(i.gain, 1.0f);
}

TEST_F(SpuShadowTest, HalfLevelShadowIsCalibratedToGainTwo)
{
    feed_windows(1, 10000, 5000);
    EXPECT_EQ(info().active, 0u);
    EXPECT_NEAR(info().last_ratio, 0.5f, 0.01f);
    feed_windows(2, 10000, 5000);
    EXPECT_NEAR(info().gain, 2.0f, 0.01f);
    feed_windows(1, 10000, 5000);  // now level with the canon: a good window activates
    EXPECT_EQ(info().active, 1u);
    EXPECT_NEAR(info().last_ratio, 1.0f, 0.01f);
}

TEST_F(SpuShadowTest, SilentCanonIsNotJudged)
{
    feed_windows(2, 10, 5000);
    EXPECT_EQ(info().active, 0u);
    EXPECT_EQ(info().last_ratio, 0.0f);
}

TEST_F(SpuShadowTest, ThreeBadWindowsRevertOnceAndReactivationNeedsTwoGoodOnes)
{
    feed_windows(1, 10000, 10000);
    ASSERT_EQ(info().active, 1u);
    std::vector<int16_t> frames(2 * spu::kChunkFrames, 10000);
    const int16_t played = spu::s_shadow_tap[0].voices[0].s[0];
    spu::s_shadow_tap_frame = spu::kChunkFrames;
    spu::s_shadow_tap_on = true;
    spu_shadow_process(frames.data(), int(spu::kChunkFrames));
    EXPECT_NEAR(frames[0], played, 2);  // the shadow's own values now play
    EXPECT_NE(played, 10000);

    testing::internal::CaptureStderr();
    feed_windows(2, 3000, 20000);  // ratio 6.67: bad (and beyond calibration), two strikes
    EXPECT_EQ(info().active, 1u);
    feed_windows(1, 3000, 20000);
    const std::string err = testing::internal::GetCapturedStderr();
    ShadowInfo i = info();
    EXPECT_EQ(i.active, 0u);
    EXPECT_EQ(i.degrade_events, 1u);
    EXPECT_EQ(err,
              "[spu_shadow] DEGRADED: reverting to canon SPU mix \xE2\x80\x94 shadow/canon correlation 1.00, level "
              "ratio 6.67 (driver variant or unsupported feature)\n");
    EXPECT_STREQ(i.reason, "shadow/canon correlation 1.00, level ratio 6.67 (driver variant or unsupported feature)");

    // The canonical frames play again.
    std::fill(frames.begin(), frames.end(), int16_t(1234));
    spu::s_shadow_tap_on = true;
    spu_shadow_process(frames.data(), int(spu::kChunkFrames));
    EXPECT_EQ(frames[0], 1234);

    feed_windows(1, 10000, 10000);  // still holds the loud envelopes: taken as a calibration measurement
    feed_windows(1, 10000, 10000);
    EXPECT_EQ(info().active, 0u);  // twice as many good windows are needed now
    feed_windows(1, 10000, 10000);
    EXPECT_EQ(info().active, 1u);
}

}  // namespace
}  // namespace velmora::test
