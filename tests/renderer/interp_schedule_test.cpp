// The interpolation schedule, the frame-flip tracker and the render-pass generation helpers.
#include "psx/interp_schedule.h"
#include "psx/mod_runtime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// One 60 Hz source interval is 10,000,000 / 60 = 166,666.67 of these ticks and one 240 Hz present
// step is 41,666.67. Neither is whole, so the schedule's own fields are compared as doubles while
// the ticks it hands out are compared after rounding.
constexpr uint64_t kTicks = 10'000'000;

struct Present {
    uint64_t tick;
    float alpha;
};

// Asks for presents with an unchanged now until the schedule answers 0, so it also collects
// presents whose ticks lie after now. The loop ends only because next stops answering once the
// interval's last present has been given out.
std::vector<Present> drain(FrameInterpolationSchedule& s, uint64_t now)
{
    std::vector<Present> out;
    uint64_t tick = 0;
    float alpha = -1.0f;
    while (frame_interpolation_schedule_next(&s, now, &tick, &alpha))
        out.push_back({tick, alpha});
    return out;
}

TEST(InterpSchedule, SixtyToTwoFortyYieldsFourPresentsAndContinuesWhenLate)
{
    FrameInterpolationSchedule s{};
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, 1'000'000, kTicks, 60.0, 240.0), 1);
    EXPECT_DOUBLE_EQ(s.start, 1'000'000.0);
    EXPECT_NEAR(s.end, 1'166'666.67, 0.01);
    EXPECT_NEAR(s.next_due, 1'041'666.67, 0.01);
    // The end is rounded to the nearest tick, not cut: 1,166,666.67 becomes 1,166,667.
    EXPECT_EQ(frame_interpolation_schedule_end(&s), 1'166'667u);

    const auto first = drain(s, 1'000'000);
    // Each due time is rounded on its own, so the error does not add up: 1,041,666.67 goes up to
    // 1,041,667 and 1,083,333.33 goes down to 1,083,333. The factor is the due time's share of the
    // interval, for example 41,666.67 / 166,666.67 = 0.25.
    const std::vector<uint64_t> ticks = {1'041'667, 1'083'333, 1'125'000, 1'166'667};
    const std::vector<float> alphas = {0.25f, 0.5f, 0.75f, 1.0f};
    // Fatal on purpose: the loop below indexes four entries.
    ASSERT_EQ(first.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(first[i].tick, ticks[i]) << i;
        EXPECT_NEAR(first[i].alpha, alphas[i], 1e-6) << i;
    }

    // The host begins the next interval a little late: it continues from the old end, and the
    // present that was due next stays due, so none is lost or repeated.
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, 1'170'000, kTicks, 60.0, 240.0), 1);
    EXPECT_NEAR(s.start, 1'166'666.67, 0.01);
    EXPECT_NEAR(s.end, 1'333'333.33, 0.01);
    // 1,166,666.67 + 41,666.67 is still later than the begin tick 1,170,000, so there is nothing
    // to catch up and the second drain gives four presents again.
    EXPECT_NEAR(s.next_due, 1'208'333.33, 0.01);
    const auto second = drain(s, 1'170'000);
    ASSERT_EQ(second.size(), 4u);
    EXPECT_EQ(second[0].tick, 1'208'333u);
    EXPECT_NEAR(second[0].alpha, 0.25f, 1e-6);
    EXPECT_EQ(second[3].tick, 1'333'333u);
}

TEST(InterpSchedule, PhasesMapAlphaAndAPresentNeverPrecedesNowNorPassesTheEnd)
{
    FrameInterpolationSchedule s{};
    // Factors now run from 0.5 at tick 1,000,000 to 1.0 at 1,166,666.67 instead of from 0 to 1.
    ASSERT_EQ(frame_interpolation_schedule_begin_phase(&s, 1'000'000, kTicks, 60.0, 240.0, 0.5, 1.0), 1);
    const auto late = drain(s, 1'100'000);
    ASSERT_EQ(late.size(), 4u);
    // The first two presents are past due: shown now, at the factor of now.
    EXPECT_EQ(late[0].tick, 1'100'000u);
    // 1,100,000 is 100,000 of 166,666.67 ticks into the interval, a share of 0.6, which the phases
    // map to 0.5 + 0.5 * 0.6 = 0.8. Using the factor of the missed due time would give 0.625 for
    // this first present.
    EXPECT_NEAR(late[0].alpha, 0.5 + 0.5 * 0.6, 1e-6);
    EXPECT_EQ(late[3].tick, 1'166'667u);
    EXPECT_NEAR(late[3].alpha, 1.0f, 1e-6);

    // Phases are clamped, NaN counts as 0 and the high factor is never below the low one.
    ASSERT_EQ(frame_interpolation_schedule_begin_phase(&s, 9'000'000, kTicks, 60.0, 240.0, 0.8, 0.2), 1);
    // The low phase is kept and the high one raised to it, so every factor in this interval would
    // be 0.8.
    EXPECT_DOUBLE_EQ(s.phase_lo, 0.8);
    EXPECT_DOUBLE_EQ(s.phase_hi, 0.8);
    ASSERT_EQ(frame_interpolation_schedule_begin_phase(&s, 19'000'000, kTicks, 60.0, 240.0, std::nan(""), 7.0), 1);
    EXPECT_DOUBLE_EQ(s.phase_lo, 0.0);
    EXPECT_DOUBLE_EQ(s.phase_hi, 1.0);
}

TEST(InterpSchedule, RestartsOutsideTheContinuationWindowAndCatchesUp)
{
    // P is one source interval and S one present step, both in ticks.
    const double P = double(kTicks) / 60.0, S = double(kTicks) / 240.0;
    struct Case {
        const char* what;
        // The cases sit just inside and just outside both edges of the window, which reaches from
        // one interval before the old end to four intervals after it.
        double second_begin; // relative to the first interval's end
        bool continues;
    };
    const Case cases[] = {
        {"just late", 3'000.0, true},
        {"four intervals late", 4.0 * P - 1.0, true},
        {"more than four intervals late", 4.0 * P + 10.0, false},
        {"one interval early", -P + 1.0, true},
        {"more than one interval early", -P - 10.0, false},
    };
    for (const Case& c : cases) {
        FrameInterpolationSchedule s{};
        ASSERT_EQ(frame_interpolation_schedule_begin(&s, 1'000'000, kTicks, 60.0, 240.0), 1);
        const double end = s.end;
        // The cast drops less than one tick. The margins of 1 and 10 ticks in the table are wide
        // enough that this never moves a case across its edge.
        const uint64_t t = uint64_t(end + c.second_begin);
        ASSERT_EQ(frame_interpolation_schedule_begin(&s, t, kTicks, 60.0, 240.0), 1) << c.what;
        if (c.continues) {
            EXPECT_DOUBLE_EQ(s.start, end) << c.what;
            // The new interval is one P long however late it begins. At almost four intervals late
            // it therefore lies entirely in the past, and later begins have to work the delay off.
            EXPECT_DOUBLE_EQ(s.end, end + P) << c.what;
            // Catch-up leaves at most one late present due.
            EXPECT_LE(s.next_due, double(t)+ S) << c.what;
            // With the check above, next_due is within one step of t on either side. The first
            // interval was never drained, so in the early case its pending present at 1,041,666.67
            // has to stay due; a jump to the old end plus S would break the upper bound.
            EXPECT_GT(s.next_due + S, double(t)) << c.what;
        } else {
            EXPECT_DOUBLE_EQ(s.start, double(t)) << c.what;
            // A restart forgets the old grid: the first present comes one full step after the
            // begin tick, not at it.
            EXPECT_DOUBLE_EQ(s.next_due, double(t) + S) << c.what;
        }
    }
}

TEST(InterpSchedule, BadRatesZeroTheSchedule)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        uint64_t freq;
        double source, target;
    };
    // Refused are a target below the source rate, rates of 0, 0.5 and 1001, NaN, infinity, and a
    // zero tick frequency. The last case has valid rates, but at 100 ticks per second a 240 Hz
    // step would be only 0.42 ticks.
    const Case cases[] = {{kTicks, 120.0, 60.0}, {kTicks, 60.0, 0.0}, {kTicks, 0.5, 60.0}, {kTicks, 1001.0, 2000.0},
                          {kTicks, 60.0, 1001.0}, {0, 60.0, 240.0},  {kTicks, nan, 240.0}, {kTicks, 60.0, inf},
                          {100, 60.0, 240.0}};
    for (const Case& c : cases) {
        FrameInterpolationSchedule s{};
        // A good begin comes first so that the schedule holds non-zero values, which the refused
        // begin then has to clear.
        ASSERT_EQ(frame_interpolation_schedule_begin(&s, 1'000'000, kTicks, 60.0, 240.0), 1);
        EXPECT_EQ(frame_interpolation_schedule_begin(&s, 1'000'000, c.freq, c.source, c.target), 0)
            << c.freq << " " << c.source << " " << c.target;
        const FrameInterpolationSchedule zero{};
        // Comparing the bytes covers every field, including any this test does not name.
        EXPECT_EQ(std::memcmp(&s, &zero, sizeof s), 0);
        uint64_t tick = 0;
        EXPECT_EQ(frame_interpolation_schedule_next(&s, 2'000'000, &tick, nullptr), 0);
        EXPECT_EQ(frame_interpolation_schedule_due(&s, 2'000'000, 3e6, &tick), 0);
        EXPECT_EQ(frame_interpolation_schedule_end(&s), 0u);
    }
    EXPECT_EQ(frame_interpolation_schedule_begin(nullptr, 1, kTicks, 60.0, 240.0), 0);
    EXPECT_EQ(frame_interpolation_schedule_end(nullptr), 0u);
}

// Unlike next, due takes a limit, jumps over missed presents and only reports: the schedule moves
// past a present when consume is called.
TEST(InterpSchedule, DueRespectsTheLimitAndSkipsMissedPresents)
{
    FrameInterpolationSchedule s{};
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, 1'000'000, kTicks, 60.0, 240.0), 1);
    const double S = s.step, first = s.next_due;
    uint64_t tick = 0;
    // Not yet due, and a limit before the due time leaves it alone.
    EXPECT_EQ(frame_interpolation_schedule_due(&s, 1'000'000, 2e6, &tick), 0);
    // now is well past the due time here, so it is the limit, one tick short, that holds the
    // present back.
    EXPECT_EQ(frame_interpolation_schedule_due(&s, 2'000'000, first - 1.0, &tick), 0);
    EXPECT_DOUBLE_EQ(s.next_due, first);
    // Three steps late: the last missed one is due.
    const uint64_t now = uint64_t(first + 3.5 * S);
    // now is about 1,187,500, with due times at 1,041,666.67, 1,083,333.33, 1,125,000 and
    // 1,166,666.67 behind it. Only the last is reported, as tick 1,166,667.
    ASSERT_EQ(frame_interpolation_schedule_due(&s, now, 1e9, &tick), 1);
    EXPECT_EQ(tick, uint64_t(first + 3.0 * S + 0.5));
    frame_interpolation_schedule_consume(&s);
    // due had already moved next_due to first + 3 steps, so consume adds just one.
    EXPECT_DOUBLE_EQ(s.next_due, first + 4.0 * S);
    EXPECT_EQ(frame_interpolation_schedule_due(&s, now, 1e9, &tick), 0);
}

// The part of a frame's blend that one vblank covers, from lo to hi.
struct Phases {
    double lo, hi;
};

TEST(FrameFlipTracker, LearnsTheCadenceAndSpreadsEachFrameOverItsVblanks)
{
    FrameFlipTracker t{};
    frame_flip_tracker_reset(&t);
    double lo = -1, hi = -1;
    // With a flip on every vblank each one is position 0 of its frame and covers the whole range.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(frame_flip_tracker_vblank(&t, 1, &lo, &hi), 0u);
        EXPECT_EQ(lo, 0.0);
        EXPECT_EQ(hi, 1.0);
    }
    EXPECT_EQ(t.cadence, 1u);

    // A new frame every third vblank: after the first flip learns the cadence, the three vblanks
    // of a frame blend over thirds.
    frame_flip_tracker_reset(&t);
    for (int frame = 0; frame < 3; ++frame) {
        const Phases want[3] = {{0.0, 1.0 / 3}, {1.0 / 3, 2.0 / 3}, {2.0 / 3, 1.0}};
        for (uint32_t v = 0; v < 3; ++v) {
            const uint32_t n = frame_flip_tracker_vblank(&t, v == 0, &lo, &hi);
            // During the first frame no second flip has been seen, so the cadence is not known yet
            // and its ranges are not checked.
            if (frame == 0)
                continue;
            // The answer counts vblanks since the flip, with the flip's own vblank as 0.
            EXPECT_EQ(n, v);
            EXPECT_NEAR(lo, want[v].lo, 1e-12) << frame << " " << v;
            EXPECT_NEAR(hi, want[v].hi, 1e-12) << frame << " " << v;
        }
    }
    EXPECT_EQ(t.cadence, 3u);
    EXPECT_EQ(t.flips, 3u);

    // Six vblanks per frame: cadence 4, and positions 4 and later hold at (1, 1).
    frame_flip_tracker_reset(&t);
    for (int frame = 0; frame < 2; ++frame)
        for (uint32_t v = 0; v < 6; ++v) {
            const uint32_t n = frame_flip_tracker_vblank(&t, v == 0, &lo, &hi);
            // Six vblanks are measured but the cadence stops at 4, so positions 0 to 3 use up the
            // blend and 4 and 5 have nothing left to cover.
            if (frame == 1 && v >= 4) {
                EXPECT_EQ(n, v);
                EXPECT_EQ(lo, 1.0);
                EXPECT_EQ(hi, 1.0);
            }
        }
    EXPECT_EQ(t.cadence, 4u);

    // Without a tracker the outputs are still written, with the full range, so a caller can blend
    // without a special case.
    EXPECT_EQ(frame_flip_tracker_vblank(nullptr, 1, &lo, &hi), 0u);
    EXPECT_EQ(lo, 0.0);
    EXPECT_EQ(hi, 1.0);
}

TEST(FrameFlipTracker, NewFrameSignal)
{
    // Any one of the first three flags is enough for a new frame. Otherwise the first coordinate
    // pair is compared with the second, and a change in either coordinate counts.
    EXPECT_EQ(frame_flip_is_new_frame(0, 0, 0, 10, 20, 10, 20), 0);
    EXPECT_EQ(frame_flip_is_new_frame(1, 0, 0, 10, 20, 10, 20), 1);
    EXPECT_EQ(frame_flip_is_new_frame(0, 1, 0, 10, 20, 10, 20), 1);
    EXPECT_EQ(frame_flip_is_new_frame(0, 0, 1, 10, 20, 10, 20), 1);
    EXPECT_EQ(frame_flip_is_new_frame(0, 0, 0, 11, 20, 10, 20), 1);
    EXPECT_EQ(frame_flip_is_new_frame(0, 0, 0, 10, 256, 10, 20), 1);
}

TEST(RenderPassHelpers, SelectModePicksImagesAroundThePosition)
{
    // Phases are fractions of 0x10000: 0x8000 is exactly 0.5, so position 0.25 lies halfway
    // between images 0 and 1. 0xFFFF is just under 1.
    const uint32_t phases[] = {0, 0x8000, 0xFFFF};
    struct Case {
        double x;
        int hold;
        int ok;
        uint32_t i0, i1;
        float f;
    };
    // A position close to an image, such as 0.999 or 0.5 + 1e-4, takes that image alone with
    // factor 0. Hold takes the earlier image without blending, -1 and 1.5 are pulled to the ends,
    // and 4.5 and NaN are refused.
    const Case cases[] = {
        {0.25, 0, 1, 0, 1, 0.5f},  {0.25, 1, 1, 0, 0, 0.0f},  {0.999, 0, 1, 2, 2, 0.0f}, {0.0, 0, 1, 0, 0, 0.0f},
        {-1.0, 0, 1, 0, 0, 0.0f},  {1.5, 0, 1, 2, 2, 0.0f},   {0.5, 0, 1, 1, 1, 0.0f},   {0.5 + 1e-4, 0, 1, 1, 1, 0.0f},
        {4.5, 0, 0, 0, 0, 0.0f},   {std::nan(""), 0, 0, 0, 0, 0.0f},
    };
    for (const Case& c : cases) {
        uint32_t i0 = 99, i1 = 99;
        float f = -1.0f;
        ASSERT_EQ(render_pass_gen_select_mode(phases, 3, c.x, c.hold, &i0, &i1, &f), c.ok) << c.x;
        if (!c.ok)
            continue;
        EXPECT_EQ(i0, c.i0) << c.x;
        EXPECT_EQ(i1, c.i1) << c.x;
        EXPECT_NEAR(f, c.f, 1e-6) << c.x;
    }
    uint32_t i0, i1;
    float f;
    EXPECT_EQ(render_pass_gen_select_mode(nullptr, 3, 0.5, 0, &i0, &i1, &f), 0);
    EXPECT_EQ(render_pass_gen_select_mode(phases, 0, 0.5, 0, &i0, &i1, &f), 0);
}

TEST(RenderPassHelpers, OldestMatchFlipAndEma)
{
    // Entries 1 and 2 tie at 3, and the lower index wins. The mask picks the candidates, so entry
    // 3, the smallest, only counts once both its bit and the count include it.
    const uint64_t orders[] = {7, 3, 3, 1};
    EXPECT_EQ(render_pass_generation_oldest(0b0111, orders, 3), 1);
    EXPECT_EQ(render_pass_generation_oldest(0b1111, orders, 3), 1); // count caps the bits looked at
    EXPECT_EQ(render_pass_generation_oldest(0b1111, orders, 4), 3);
    EXPECT_EQ(render_pass_generation_oldest(0b0001, orders, 3), 0);
    EXPECT_EQ(render_pass_generation_oldest(0, orders, 3), -1);

    // Same frame (flip 0) wants equal origins, next frame (flip 1) different ones; path and size
    // must match either way.
    EXPECT_EQ(render_pass_gen_flip_matches(0, 0, 0, 0, 320, 240, 0, 0, 0, 320, 240), 1);
    EXPECT_EQ(render_pass_gen_flip_matches(0, 0, 0, 0, 320, 240, 0, 256, 0, 320, 240), 0);
    EXPECT_EQ(render_pass_gen_flip_matches(1, 0, 0, 0, 320, 240, 0, 256, 0, 320, 240), 1);
    EXPECT_EQ(render_pass_gen_flip_matches(1, 0, 0, 0, 320, 240, 0, 0, 0, 320, 240), 0);
    EXPECT_EQ(render_pass_gen_flip_matches(0, 0, 0, 1, 320, 240, 0, 0, 0, 320, 240), 0);
    EXPECT_EQ(render_pass_gen_flip_matches(0, 0, 0, 0, 320, 240, 0, 0, 0, 640, 240), 0);

    // An average of 0 means no sample yet and takes the first one whole. After that a sample has a
    // weight of one quarter: 8 + (4 - 8) / 4 = 7. Negative and non-finite samples leave the
    // average as it was.
    EXPECT_DOUBLE_EQ(render_pass_ema(0.0, 8.0), 8.0);
    EXPECT_DOUBLE_EQ(render_pass_ema(8.0, 4.0), 7.0);
    EXPECT_DOUBLE_EQ(render_pass_ema(8.0, -1.0), 8.0);
    EXPECT_DOUBLE_EQ(render_pass_ema(8.0, std::nan("")), 8.0);
    EXPECT_DOUBLE_EQ(render_pass_ema(8.0, std::numeric_limits<double>::infinity()), 8.0);
}

} // namespace
