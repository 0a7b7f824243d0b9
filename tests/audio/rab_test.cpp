// Resampling ring: set-up checks, start-up and underrun behaviour, overflow, the servo over a long
// simulated run, and the resampler's signal quality.
#include "psx/rab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

struct Ring {
    RabRing r{};
    explicit Ring(const RabConfig& cfg) { EXPECT_EQ(rab_init(&r, &cfg), 0); }
    ~Ring() { rab_free(&r); }
};

RabConfig cfg_44_to_48(double target_ms = 180.0)
{
    RabConfig c;
    rab_config_defaults(&c);
    c.in_rate = 44100.0;
    c.out_rate = 48000.0;
    c.target_ms = target_ms;
    return c;
}

void push_const(RabRing* r, int16_t v, int frames)
{
    std::vector<int16_t> buf(size_t(2 * frames), v);
    rab_push(r, buf.data(), frames);
}

std::vector<int16_t> pull(RabRing* r, int frames)
{
    std::vector<int16_t> out(size_t(2 * frames), 12345);
    EXPECT_EQ(rab_pull(r, out.data(), frames), frames);
    return out;
}

TEST(RabInit, RejectsBadConfigurationsWithTheirCodes)
{
    struct Case {
        const char* what;
        void (*edit)(RabConfig&);
        int code;
    };
    const Case cases[] = {
        {"defaults", [](RabConfig&) {}, 0},
        {"mono", [](RabConfig& c) { c.channels = 1; }, 0},
        {"three channels", [](RabConfig& c) { c.channels = 3; }, RAB_ERR_CHANNELS},
        {"no channels", [](RabConfig& c) { c.channels = 0; }, RAB_ERR_CHANNELS},
        {"three taps", [](RabConfig& c) { c.taps = 3; }, RAB_ERR_TAPS},
        {"odd taps", [](RabConfig& c) { c.taps = 7; }, RAB_ERR_TAPS},
        {"four taps", [](RabConfig& c) { c.taps = 4; }, 0},
        {"fifteen phases", [](RabConfig& c) { c.phases = 15; }, RAB_ERR_PHASES},
        {"zero input rate", [](RabConfig& c) { c.in_rate = 0; }, RAB_ERR_RATE},
        {"negative output rate", [](RabConfig& c) { c.out_rate = -48000; }, RAB_ERR_RATE},
        {"NaN rate", [](RabConfig& c) { c.out_rate = std::nan(""); }, RAB_ERR_RATE},
    };
    for (const Case& k : cases) {
        RabConfig c = cfg_44_to_48();
        k.edit(c);
        RabRing r{};
        EXPECT_EQ(rab_init(&r, &c), k.code) << k.what;
        rab_free(&r);
    }
    RabConfig c = cfg_44_to_48();
    RabRing r{};
    EXPECT_EQ(rab_init(nullptr, &c), RAB_ERR_NULL);
    EXPECT_EQ(rab_init(&r, nullptr), RAB_ERR_NULL);
}

TEST(RabInit, CapacityCoversTargetOrMaximumFillPlusTheFilter)
{
    struct Case {
        double target, max, in;
        int64_t capacity;
    };
    // floor(max(target + 40, max fill) x in / 1000) + taps + 2
    const Case cases[] = {{180, 280, 44100, 12348 + 34}, {300, 280, 44100, 14994 + 34}, {30, 280, 48000, 13440 + 34}};
    for (const Case& k : cases) {
        RabConfig c = cfg_44_to_48(k.target);
        c.max_ms = k.max;
        c.in_rate = k.in;
        Ring ring(c);
        EXPECT_EQ(ring.r.capacity, k.capacity) << k.target;
        EXPECT_DOUBLE_EQ(ring.r.read_pos, 15.0);
        EXPECT_DOUBLE_EQ(ring.r.step, k.in / 48000.0);
    }
}

TEST(RabInit, EveryPhaseOfTheTableHasUnitGain)
{
    for (double out : {48000.0, 32000.0}) {  // up- and downsampling cutoffs
        RabConfig c = cfg_44_to_48();
        c.out_rate = out;
        Ring ring(c);
        for (int p = 0; p < c.phases; ++p) {
            double sum = 0;
            for (int k = 0; k < c.taps; ++k)
                sum += ring.r.table[p * c.taps + k];
            EXPECT_NEAR(sum, 1.0, 1e-5) << "phase " << p << " out " << out;
        }
        // Phase 0 is centred on tap half - 1: the sinc peak.
        EXPECT_GT(ring.r.table[c.taps / 2 - 1], 0.6);
    }
}

TEST(RabPull, SilentUntilTheFillFirstReachesTheTarget)
{
    Ring ring(cfg_44_to_48(180.0));
    RabRing* r = &ring.r;
    // 180 ms at 44.1 kHz is 7938 frames; the read position starts 15 frames in.
    push_const(r, 10000, 7938 + 15 - 1);
    for (int16_t s : pull(r, 256))
        ASSERT_EQ(s, 0);
    EXPECT_EQ(r->started, 0);
    EXPECT_EQ(r->stats.underrun_frames, 0u);
    push_const(r, 10000, 1);
    const std::vector<int16_t> out = pull(r, 512);
    EXPECT_EQ(r->started, 1);
    // The gain rises over 3 ms (144 frames at 48 kHz), then the DC level passes through.
    EXPECT_GT(out[2], 0);
    EXPECT_LT(out[2 * 10], 10000 * 11 / 144 + 2);
    EXPECT_NEAR(out[2 * 200], 10000, 2);
    EXPECT_NEAR(out[2 * 200 + 1], 10000, 2);
    EXPECT_EQ(r->stats.frames_pulled, 768u);
    EXPECT_EQ(r->stats.frames_pushed, 7953u);
}

TEST(RabPull, UnderrunHoldsTheLastFrameFadingOutThenFadesBackIn)
{
    RabConfig c = cfg_44_to_48(30.0);
    Ring ring(c);
    RabRing* r = &ring.r;
    push_const(r, 8000, 2000);
    // 2000 frames hold ~2160 output frames; pull well past that.
    std::vector<int16_t> out = pull(r, 2600);
    const uint64_t under = r->stats.underrun_frames;
    EXPECT_GT(under, 300u);
    EXPECT_LT(under, 600u);
    // Find the first held frame: after it, the level falls monotonically to 0 within 144 frames.
    size_t first_held = 0;
    for (size_t i = 200; i < 2600; ++i)
        if (out[2 * i] < 7990) {
            first_held = i;
            break;
        }
    ASSERT_GT(first_held, 2000u);
    for (size_t i = first_held; i < first_held + 150 && i + 1 < 2600; ++i)
        EXPECT_LE(out[2 * (i + 1)], out[2 * i]);
    EXPECT_EQ(out[2 * (first_held + 150)], 0);
    EXPECT_EQ(out[2 * 2599], 0);

    // Input returns: no second start-up wait, the gain ramps back to full.
    push_const(r, -4000, 3000);
    out = pull(r, 400);
    EXPECT_EQ(r->stats.underrun_frames, under);
    EXPECT_LT(out[2 * 40], 0);
    EXPECT_GT(out[2 * 40], -4000 * 41 / 144 - 50);
    EXPECT_NEAR(out[2 * 300], -4000, 2);
}

TEST(RabPush, FullRingDropsTheOldestFramePerFramePushed)
{
    RabConfig c = cfg_44_to_48();
    Ring ring(c);
    RabRing* r = &ring.r;
    const int64_t cap = r->capacity;
    // The ring holds cap - 1 frames past the read position, which starts 15 in.
    push_const(r, 1, int(cap + 14));
    EXPECT_EQ(r->stats.overflow_frames, 0u);
    EXPECT_DOUBLE_EQ(r->read_pos, 15.0);
    push_const(r, 2, 100);
    EXPECT_EQ(r->stats.overflow_frames, 100u);
    EXPECT_DOUBLE_EQ(r->read_pos, 115.0);
    EXPECT_DOUBLE_EQ(double(r->write_pos) - r->read_pos, double(cap - 1));
    EXPECT_NEAR(rab_fill_ms(r), double(cap - 1) * 1000.0 / 44100.0, 1e-9);
}

// Wherever a push starts and ends in the ring, each frame lands scaled to -1..1 in its slot, and in
// the mirror past the end when it is one of the first `taps`; a push that reaches the limit on the
// way drops one oldest frame per frame from there on, not before.
TEST(RabPush, FramesLandInTheirSlotsAndTheMirrorAndDropFromTheFrameThatFillsTheRing)
{
    struct Case {
        int64_t at;    // slot of the first frame
        int64_t room;  // frames the ring takes before it drops
        int count;
    };
    for (int channels : {2, 1}) {
        RabConfig c = cfg_44_to_48();
        c.channels = channels;
        Ring ring(c);
        RabRing* r = &ring.r;
        const int64_t cap = r->capacity, taps = c.taps;
        const Case cases[] = {
            {cap - 10, 500, 40},  // over the end, on into the mirrored slots
            {2, 500, 7},          // inside the mirrored slots, a short rest
            {taps - 3, 500, 9},   // out of the mirrored slots
            {100, 9, 10},         // the last frame is the first dropped
            {cap - 6, 5, 12},     // fills on the way, over the end
            {50, 0, 3},           // full already
            {7, 1000, 1},
        };
        // A whole fill, and a quarter frame past one: the fraction the pulls leave survives the drops.
        for (const double frac : {0.0, 0.25}) {
            for (const Case& k : cases) {
                SCOPED_TRACE(testing::Message() << "channels " << channels << " at " << k.at << " count " << k.count
                                                << " fraction " << frac);
                const uint64_t write_pos = uint64_t(5 * cap + k.at);
                r->write_pos = write_pos;
                r->read_pos = double(write_pos) - double(cap - 1 - k.room) - frac;
                const double read_before = r->read_pos;
                const uint64_t overflow_before = r->stats.overflow_frames, pushed_before = r->stats.frames_pushed;
                std::fill(r->ring, r->ring + size_t(cap + taps) * size_t(channels), -7.0f);
                std::vector<int16_t> in(size_t(k.count) * size_t(channels));
                for (size_t i = 0; i < in.size(); ++i)
                    in[i] = int16_t(i % 3 == 0 ? -32768 + int(i) : i % 3 == 1 ? 32767 - int(i) : int(i) * 97 - 1000);
                EXPECT_EQ(rab_push(r, in.data(), k.count), k.count);
                const int64_t drops = std::max<int64_t>(0, k.count - k.room);
                EXPECT_EQ(r->stats.overflow_frames - overflow_before, uint64_t(drops));
                EXPECT_DOUBLE_EQ(r->read_pos, read_before + double(drops));
                EXPECT_EQ(r->write_pos, write_pos + uint64_t(k.count));
                EXPECT_EQ(r->stats.frames_pushed - pushed_before, uint64_t(k.count));
                std::vector<float> want(size_t(cap + taps) * size_t(channels), -7.0f);
                for (int i = 0; i < k.count; ++i) {
                    const int64_t slot = (k.at + i) % cap;
                    for (int ch = 0; ch < channels; ++ch) {
                        const float v = float(in[size_t(i) * size_t(channels) + size_t(ch)]) / 32768.0f;
                        want[size_t(slot) * size_t(channels) + size_t(ch)] = v;
                        if (slot < taps)
                            want[size_t(cap + slot) * size_t(channels) + size_t(ch)] = v;
                    }
                }
                for (size_t j = 0; j < want.size(); ++j)
                    ASSERT_EQ(r->ring[j], want[j]) << "value " << j;
            }
        }
    }
}

// Near a power of two a whole frame added to the read position can round: each drop then moves it
// as one step after another would, and a frame whose fill the rounding left short drops nothing.
TEST(RabPush, DropsAcrossAPowerOfTwoMoveTheReadPositionStepByStep)
{
    RabConfig c = cfg_44_to_48();
    c.channels = 1;
    Ring ring(c);
    RabRing* r = &ring.r;
    const double full = double(r->capacity - 1);
    // Read positions whose last bits the binades above cannot hold: small ones that cross several
    // (where whole frames added one by one and all at once round apart), and ones just under 2^21
    // and 2^51.
    const double reads[] = {0x1.baaad6426776ap+1, 0x1.8018584bf592ep+1, 0x1.07e30f1414b2ap-2,
                            0x1p21 - 3.0 + 0x1p-32, 0x1p21 - 40.0 + 0x3p-32, 0x1p51 - 7.5};
    for (const double read : reads) {
        for (const int count : {1, 5, 64, 700, 1400}) {
            SCOPED_TRACE(testing::Message() << "read " << read << " count " << count);
            const uint64_t write_pos = uint64_t(read + full) - 2;
            r->write_pos = write_pos;
            r->read_pos = read;
            const uint64_t overflow_before = r->stats.overflow_frames;
            // One frame after another, as the ring's rule reads.
            double want = read;
            uint64_t drops = 0;
            for (int i = 0; i < count; ++i) {
                if (double(write_pos + uint64_t(i)) - want >= full) {
                    want += 1.0;
                    ++drops;
                }
            }
            const std::vector<int16_t> in(size_t(count), 1);
            EXPECT_EQ(rab_push(r, in.data(), count), count);
            EXPECT_EQ(r->read_pos, want);
            EXPECT_EQ(r->stats.overflow_frames - overflow_before, drops);
        }
    }
}

// A producer 300 ppm fast against a 48 kHz consumer pulling 1024 frames, pushing once per 60 Hz
// vblank, for ten simulated minutes. The servo must hold the average fill at the target without
// exceeding its adjustment and slew limits, and never starve or overflow once started.
TEST(RabServo, TenMinuteSoakHoldsTheFillAtTheTarget)
{
    RabConfig c = cfg_44_to_48(180.0);
    // The servo sees only fill levels: a short mono filter keeps the run cheap.
    c.channels = 1;
    c.taps = 8;
    Ring ring(c);
    RabRing* r = &ring.r;
    const double producer_rate = 44100.0 * (1.0 + 300e-6);
    const int kPull = 1024;
    const double pull_period = kPull / 48000.0, vblank = 1.0 / 60.0;
    std::vector<int16_t> chunk(2048, 0), out(kPull);
    uint64_t produced = 0;
    int64_t vblanks = 0, pulls = 0;
    double prev_adjust = 0.0, max_abs_adjust = 0.0, max_step = 0.0;
    double second_sum = 0.0;
    int second_n = 0, second = 0;
    std::vector<double> second_means;
    const double kMinutes = 10.0;
    while (true) {
        const double t_push = double(vblanks) * vblank, t_pull = double(pulls) * pull_period;
        if (std::min(t_push, t_pull) >= kMinutes * 60.0)
            break;
        if (t_push <= t_pull) {
            ++vblanks;
            const uint64_t due = uint64_t(double(vblanks) * vblank * producer_rate);
            const int n = int(due - produced);
            for (int i = 0; i < n; ++i)
                chunk[size_t(i)] = int16_t((produced + uint64_t(i)) % 200 * 50);
            rab_push(r, chunk.data(), n);
            produced = due;
            continue;
        }
        rab_pull(r, out.data(), kPull);
        ++pulls;
        max_abs_adjust = std::max(max_abs_adjust, std::fabs(r->adjust));
        max_step = std::max(max_step, std::fabs(r->adjust - prev_adjust));
        prev_adjust = r->adjust;
        if (int(t_pull) != second) {
            if (second_n)
                second_means.push_back(second_sum / second_n);
            second = int(t_pull);
            second_sum = 0.0;
            second_n = 0;
        }
        second_sum += r->stats.fill_ms;
        ++second_n;
    }
    EXPECT_LE(max_abs_adjust, 0.005 + 1e-12);
    EXPECT_LE(max_step, 0.0075 * pull_period + 1e-12);
    // Started after ~180 ms, and never starved or overflowed after that.
    EXPECT_EQ(r->stats.underrun_frames, 0u);
    EXPECT_EQ(r->stats.overflow_frames, 0u);
    // Settled after two minutes: every one-second mean of the fill within 3 ms of the target.
    ASSERT_GT(second_means.size(), 590u);
    double lo = 1e9, hi = -1e9;
    for (size_t s = 120; s < second_means.size(); ++s) {
        lo = std::min(lo, second_means[s]);
        hi = std::max(hi, second_means[s]);
    }
    EXPECT_GE(lo, 177.0);
    EXPECT_LE(hi, 183.0);
    // The consumer runs fast by the producer's excess.
    EXPECT_NEAR(r->adjust, 300e-6, 100e-6);
}

// Rate-matched push and pull (441 in per 480 out) with a wide deadband, so the ratio stays exact.
std::vector<int16_t> resample(const std::vector<int16_t>& in_mono, int out_frames)
{
    RabConfig c = cfg_44_to_48(40.0);
    c.deadband_ms = 15.0;
    Ring ring(c);
    RabRing* r = &ring.r;
    std::vector<int16_t> st(2 * 441), chunk(2 * 480), out;
    size_t at = 0;
    auto push_block = [&] {
        for (int i = 0; i < 441; ++i, ++at)
            st[size_t(2 * i)] = st[size_t(2 * i + 1)] = in_mono[at % in_mono.size()];
        rab_push(r, st.data(), 441);
    };
    for (int i = 0; i < 4; ++i)  // with the next block, 50 ms: past the target, inside the deadband
        push_block();
    while (int(out.size()) < out_frames) {
        push_block();
        rab_pull(r, chunk.data(), 480);
        for (int i = 0; i < 480; ++i)
            out.push_back(chunk[size_t(2 * i)]);
    }
    EXPECT_EQ(r->stats.underrun_frames, 0u);
    EXPECT_EQ(r->adjust, 0.0);
    return out;
}

TEST(RabQuality, SineKeepsItsFrequencyAndLevelWithLowDistortion)
{
    std::vector<int16_t> sine(44100);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = int16_t(std::lrint(16384.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * double(i) / 44100.0)));
    const std::vector<int16_t> out = resample(sine, 48000 * 2);
    // Analyse the second second.
    const size_t from = 48000, n = 48000;
    // Frequency from zero crossings (rising), interpolated.
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = from; i + 1 < from + n; ++i)
        if (out[i] < 0 && out[i + 1] >= 0) {
            const double t = double(i) + double(-out[i]) / double(out[i + 1] - out[i]);
            if (first < 0)
                first = t;
            last = t;
            ++crossings;
        }
    const double freq = double(crossings - 1) * 48000.0 / (last - first);
    EXPECT_NEAR(freq, 1000.0, 1.0);
    // Least-squares fit of a 1 kHz sine; what remains is distortion, aliasing and noise.
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (size_t i = from; i < from + n; ++i) {
        const double w = 2.0 * std::numbers::pi * freq * double(i) / 48000.0;
        const double s = std::sin(w), co = std::cos(w), y = out[i];
        ss += s * s, sc += s * co, cc += co * co, ys += y * s, yc += y * co;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    EXPECT_NEAR(std::hypot(a, b), 16384.0, 16384.0 * 2e-3);
    double resid = 0;
    for (size_t i = from; i < from + n; ++i) {
        const double w = 2.0 * std::numbers::pi * freq * double(i) / 48000.0;
        const double e = out[i] - (a * std::sin(w) + b * std::cos(w));
        resid += e * e;
    }
    const double resid_dbfs = 20.0 * std::log10(std::sqrt(resid / double(n)) / 32768.0);
    EXPECT_LT(resid_dbfs, -60.0) << resid_dbfs;
}

TEST(RabQuality, DcPassesWithUnitGain)
{
    const std::vector<int16_t> out = resample(std::vector<int16_t>(1000, 20000), 9600);
    for (size_t i = 4800; i < out.size(); ++i)
        ASSERT_NEAR(out[i], 20000, 20000 * 1e-3) << i;
}

}  // namespace
