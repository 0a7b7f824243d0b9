// The host frame's pure rules: the pacer on an injected clock, the cadence decisions, smoothing,
// blending, the 24-bit cut-over, shortcut claims, the adaptive aspect, the letterbox and the mods'
// presentation setters.
#include "psx/host_shell.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/frame_pacing.h"
#include "host/host_frame.h"
#include "host/host_message.h"
#include "host/host_state.h"
#include "host/mod_present.h"
#include "host/netplay_present.h"
#include "host/session.h"
#include "psx/cdrom.h"
#include "psx/fntrace.h"
#include "psx/pad_ext.h"
#include "psx/present_shot.h"

namespace {

// A counter at 1 MHz that only moves when slept on or read (each read costs one tick).
struct FakeClock {
    // In microseconds, as the clock runs at 1 MHz: a 10 ms period is 10000 ticks.
    uint64_t t = 0;
    // Each requested sleep in milliseconds; an empty list proves that the pacer never slept.
    std::vector<uint32_t> sleeps;
    int reads = 0;
};
// Advances before returning, so a loop that spins on the counter makes progress and ends.
uint64_t fake_now(void* c)
{
    auto* f = static_cast<FakeClock*>(c);
    ++f->reads;
    return ++f->t;
}
// Sleeps for exactly the time asked, with no overshoot, so the tests can predict where the clock
// stands.
void fake_sleep(void* c, uint32_t ms)
{
    auto* f = static_cast<FakeClock*>(c);
    f->sleeps.push_back(ms);
    f->t += uint64_t(ms) * 1000;
}
// The returned clock keeps a pointer to f, so f must outlive every wait that uses it.
PacerClock clock_of(FakeClock& f) { return PacerClock{fake_now, fake_sleep, 1000000, &f}; }

TEST(FramePacer, SleepsInChunksThenLandsOnTheDeadline)
{
    FakeClock f;
    FramePacer p;
    const PacerClock c = clock_of(f);
    // The first call has no earlier deadline to wait for; it only sets one, a period ahead, and
    // returns without sleeping.
    frame_pacer_wait(&p, 10.0, c);  // first call anchors
    const uint64_t deadline = p.deadline;
    EXPECT_TRUE(f.sleeps.empty());
    frame_pacer_wait(&p, 10.0, c);
    EXPECT_GE(f.t, deadline);
    EXPECT_LE(f.t, deadline + 2);  // the spin ends on the counter
    ASSERT_FALSE(f.sleeps.empty());
    // The read leaves 9.999 ms, which rounds down to 9, and one is held back: 8. The 2 ms or so
    // then left round down to 1, less one is 0, so the rest is spun.
    EXPECT_EQ(f.sleeps.front(), 8u);  // 10 ms left less the read, minus the last millisecond
    // The next deadline is the old one plus a period, not the finishing time plus a period, so
    // small overshoots do not add up to drift.
    EXPECT_EQ(p.deadline, deadline + 10000);
}

// A late caller keeps the old grid and can catch up, but from exactly 12 periods on the grid is
// dropped and restarted at the current time. Without that limit a long stall would be followed by
// a burst of unpaced frames.
TEST(FramePacer, LateCallsKeepTheGridUntilTwelvePeriods)
{
    struct Case {
        uint64_t late_ticks;  // how far past the deadline the call starts (the clock's read lands there)
        bool reanchors;
    };
    constexpr uint64_t kPeriod = 10000;
    for (const Case k : {Case{0, false}, Case{2 * kPeriod, false}, Case{12 * kPeriod - 1, false},
                         Case{12 * kPeriod, true}, Case{13 * kPeriod, true}}) {
        FakeClock f;
        FramePacer p;
        const PacerClock c = clock_of(f);
        frame_pacer_wait(&p, 10.0, c);
        const uint64_t deadline = p.deadline;
        // One tick short, since the pacer's own read adds it. For 12 periods the read gives
        // deadline + 120000, and the new deadline is one period after that, deadline + 130000.
        f.t = deadline + k.late_ticks - 1;  // each read moves the fake clock one tick on first
        frame_pacer_wait(&p, 10.0, c);
        EXPECT_TRUE(f.sleeps.empty()) << k.late_ticks;
        if (k.reanchors)
            EXPECT_EQ(p.deadline, deadline + k.late_ticks + kPeriod) << k.late_ticks;
        else
            EXPECT_EQ(p.deadline, deadline + kPeriod) << k.late_ticks;
    }
}

TEST(FramePacer, TwoPeriodsLateCatchesUpWithoutWaiting)
{
    FakeClock f;
    FramePacer p;
    const PacerClock c = clock_of(f);
    frame_pacer_wait(&p, 10.0, c);
    // The next call moves the deadline up by 10000 but is still about 10000 ticks behind it, so
    // the call after that returns at once as well.
    f.t = p.deadline + 20000;
    frame_pacer_wait(&p, 10.0, c);
    frame_pacer_wait(&p, 10.0, c);
    EXPECT_TRUE(f.sleeps.empty());  // still behind the grid: returns at once
}

TEST(FramePacer, NoFrequencyNeverWaits)
{
    FakeClock f;
    FramePacer p;
    PacerClock c = clock_of(f);
    // A frequency of 0 means that there is no usable counter: ticks cannot be turned into
    // milliseconds, so the pacer must return and not divide or spin.
    c.freq = 0;
    for (int i = 0; i < 3; ++i)
        frame_pacer_wait(&p, 16.7, c);
    EXPECT_TRUE(f.sleeps.empty());
}

// The sleep is the time left, cut to the cap, rounded down to whole milliseconds, less one that is
// left for spinning, and never below 0. A deadline already reached gives 0.
TEST(FramePacer, SleepChunkTable)
{
    struct Case {
        uint64_t now, deadline, freq, cap;
        uint32_t ms;
    };
    // At 1000 ticks a second 100 ticks give 99 ms. The cap is in ticks too and applies before the
    // subtraction, so 16 gives 15. At 1 MHz 1999 ticks round down to 1 ms and leave 0.
    for (const Case k : {Case{0, 100, 1000, 1000, 99}, Case{0, 1, 1000, 1000, 0}, Case{0, 2, 1000, 1000, 1},
                         Case{100, 100, 1000, 1000, 0}, Case{200, 100, 1000, 1000, 0}, Case{0, 100, 0, 1000, 0},
                         Case{0, 100000, 1000, 16, 15}, Case{0, 1999, 1000000, 1000000, 0}})
        EXPECT_EQ(frame_pacing_sleep_ms(k.now, k.deadline, k.freq, k.cap), k.ms)
            << k.now << " " << k.deadline << " " << k.freq << " " << k.cap;
}

// The OpenGL present paths ask the host whether vsync paces the picture: the same rule as the cadence.
TEST(PresentCadence, VsyncOwnershipFollowsTheHostState)
{
    // The rule reads these globals, so their values are kept here and put back at the end for the
    // other tests.
    const int vsync = g_video_vsync, interpolation = g_frame_interpolation;
    const double refresh = g_host_refresh_hz, guest = g_guest_frame_period_ms, period = g_frame_period_ms;
    struct Case {
        int vsync;
        double refresh_hz, guest_period_ms;
        // Vsync owns the cadence when it is set to 1, the refresh rate is known and close to the
        // guest's, and interpolation is off. 59 Hz is close enough to 59.94, 50 Hz is not, and a
        // vsync setting of 2 never owns it.
        int interpolation, owns;
    } cases[] = {
        {1, 60.0, 1000.0 / 60, 0, 1},     {1, 59.0, 1000.0 / 59.94, 0, 1}, {1, 50.0, 1000.0 / 59.94, 0, 0},
        {0, 60.0, 1000.0 / 60, 0, 0},     {2, 60.0, 1000.0 / 60, 0, 0},    {1, 60.0, 1000.0 / 60, 1, 0},
        {1, 0.0, 1000.0 / 60, 0, 0},
    };
    // Until the pacing attaches to a window nothing owns the cadence; attaching puts the rule in force.
    g_video_vsync = 1;
    g_host_refresh_hz = 60.0;
    g_guest_frame_period_ms = g_frame_period_ms = 1000.0 / 60;
    g_frame_interpolation = 0;
    // With no rule installed the answer is 0, even though the values just set satisfy every
    // condition.
    psx_present_set_cadence_rule(nullptr);
    EXPECT_EQ(psx_present_vsync_owns_cadence(), 0);
    // Attaching installs the rule even with null arguments, so the cases need no real window.
    frame_pacing_attach(nullptr, nullptr);
    for (const Case& c : cases) {
        g_video_vsync = c.vsync;
        g_host_refresh_hz = c.refresh_hz;
        g_guest_frame_period_ms = c.guest_period_ms;
        g_frame_period_ms = c.guest_period_ms;
        g_frame_interpolation = c.interpolation;
        EXPECT_EQ(psx_present_vsync_owns_cadence(), c.owns) << c.vsync << " " << c.refresh_hz << " " << c.interpolation;
    }
    g_video_vsync = vsync;
    g_frame_interpolation = interpolation;
    g_host_refresh_hz = refresh;
    g_guest_frame_period_ms = guest;
    g_frame_period_ms = period;
}

TEST(PresentCadence, PanelsAgainstTheGuestRate)
{
    // The guest's frame times: 16.6834 ms at 59.94 Hz and 20 ms at 50 Hz.
    const double ntsc = 1000.0 / 59.94, pal = 20.0;
    // Inputs, then the expected pacing period, swap mode and log line. The swap mode is the value
    // for the driver: 0 is unsynchronized, and a setting of -1 is passed on as it is.
    struct Case {
        double refresh, guest;
        int vsync;
        double period;
        int mode;
        const char* line;
    };
    // A 60 Hz panel is near enough to 59.94 for pacing to take the panel's own 16.6667 ms. On 144
    // Hz the guest's period stays and swaps are still synchronized, but a 50 Hz panel gets mode 0,
    // as waiting for it would hold a 59.94 Hz guest to 50 frames a second.
    const Case cases[] = {
        {60, ntsc, 1, 1000.0 / 60, 1,
         "velmora: present cadence: driver vsync (60.0 Hz panel; wall-clock cap 16.6667 ms/frame)\n"},
        {144, ntsc, 1, ntsc, 1,
         "velmora: present cadence: wall-clock pacer (16.6834 ms/frame); synchronized swaps on 144 Hz panel\n"},
        {60, pal, 1, pal, 1,
         "velmora: present cadence: wall-clock pacer (20.0000 ms/frame); synchronized swaps on 60 Hz panel\n"},
        {50, ntsc, 1, ntsc, 0,
         "velmora: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off on 50 Hz panel\n"},
        {0, ntsc, 1, ntsc, 0,
         "velmora: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off (host refresh unknown)\n"},
        {60, ntsc, 0, 1000.0 / 60, 0, "velmora: present cadence: wall-clock pacer (16.6667 ms/frame)\n"},
        {60, ntsc, -1, 1000.0 / 60, -1,
         "velmora: present cadence: driver vsync (60.0 Hz panel; wall-clock cap 16.6667 ms/frame)\n"},
    };
    for (const Case& k : cases) {
        CadenceInputs c;
        c.vsync = k.vsync;
        c.refresh_hz = k.refresh;
        c.guest_period_ms = k.guest;
        // Derived first, because the log line depends on this period as well as on the refresh
        // rate and the vsync setting.
        c.pacing_period_ms = cadence_pacing_period(k.refresh, k.guest);
        EXPECT_NEAR(c.pacing_period_ms, k.period, 1e-9) << k.refresh;
        EXPECT_EQ(present_swap_mode(c), k.mode) << k.refresh;
        EXPECT_EQ(present_cadence_line(c), k.line) << k.refresh;
    }
    CadenceInputs c;
    c.refresh_hz = 60;
    c.guest_period_ms = ntsc;
    // A pacing period of 0 means no pacer at all, and the log line then says uncapped.
    c.pacing_period_ms = 0;
    EXPECT_EQ(present_cadence_line(c), "velmora: present cadence: uncapped (no pacer, no vsync)\n");
    c.pacing_period_ms = 1000.0 / 60;
    // This flag overrides the rest: swaps are unsynchronized and vsync does not own the cadence,
    // although a 60 Hz panel would suit the guest.
    c.vsync_disabled = true;
    EXPECT_EQ(present_swap_mode(c), 0);
    EXPECT_EQ(vsync_owns_cadence(c), 0);
}

// A frame of one solid colour, so checking a single pixel tells whether the frame was mixed; the
// default size matches the 64 by 48 passed below.
std::vector<uint32_t> frame(uint32_t v, size_t n = 64 * 48) { return std::vector<uint32_t>(n, v); }

TEST(Smooth60, FirstNewFrameAfterARepeatIsMixed)
{
    // A global switch, off again at the end of the test so that other tests see unmixed frames.
    g_smooth_60fps = 1;
    const uint32_t A = 0xFF204060u, B = 0xFF6080A0u, C = 0xFF102030u;
    Smooth60State st;
    auto a1 = frame(A), a2 = frame(A), b = frame(B);
    smooth_60_present(st, a1.data(), 64, 48, true);
    smooth_60_present(st, a2.data(), 64, 48, true);
    smooth_60_present(st, b.data(), 64, 48, true);
    EXPECT_EQ(a1[0], A);
    EXPECT_EQ(a2[0], A);
    // The channel averages of A and B: 20 and 60 give 40, 40 and 80 give 60, 60 and A0 give 80,
    // all in hex. Alpha stays FF.
    EXPECT_EQ(b[0], 0xFF406080u);
    EXPECT_EQ(b.back(), 0xFF406080u);

    // Each case has its own state, since the history of earlier frames decides whether a frame is
    // mixed.
    Smooth60State st2;  // no repeats: unchanged
    auto x = frame(A), y = frame(B), z = frame(C);
    smooth_60_present(st2, x.data(), 64, 48, true);
    smooth_60_present(st2, y.data(), 64, 48, true);
    smooth_60_present(st2, z.data(), 64, 48, true);
    EXPECT_EQ(y[0], B);
    EXPECT_EQ(z[0], C);

    // Black to white is too large a change to be motion, and an averaged grey frame would show as
    // a flash between the scenes.
    Smooth60State st3;  // a scene cut after a repeat stays unmixed
    auto k1 = frame(0xFF000000u), k2 = frame(0xFF000000u), w = frame(0xFFFFFFFFu);
    smooth_60_present(st3, k1.data(), 64, 48, true);
    smooth_60_present(st3, k2.data(), 64, 48, true);
    smooth_60_present(st3, w.data(), 64, 48, true);
    EXPECT_EQ(w[0], 0xFFFFFFFFu);
    g_smooth_60fps = 0;
}

TEST(FrameBlend, AveragesFramesOfTheSameSizeOnly)
{
    FrameBlendState st;
    auto f1 = frame(0xFF000000u, 16), f2 = frame(0xFFFEFEFEu, 16), f3 = frame(0xFFFEFEFEu, 8);
    // With no earlier frame there is nothing to average, so the first one passes unchanged.
    frame_blend_apply(st, f1.data(), 16);
    EXPECT_EQ(f1[0], 0xFF000000u);
    frame_blend_apply(st, f2.data(), 16);
    // (00 + FE) / 2 = 7F in each colour channel.
    EXPECT_EQ(f2[0], 0xFF7F7F7Fu);
    // Storing the blended result instead would let old frames trail on through all later ones.
    EXPECT_EQ(st.prev[0], 0xFFFEFEFEu);  // the unblended frame is kept
    frame_blend_apply(st, f3.data(), 8);
    // Eight pixels against the stored sixteen: the sizes differ, so the frame is shown as it is
    // and becomes the new reference.
    EXPECT_EQ(f3[0], 0xFFFEFEFEu);
    // One pixel over 0x50000 (327680, or 640 by 512). A frame that large is not stored, so the
    // previous size of 8 remains.
    std::vector<uint32_t> big(0x50001, 1);
    frame_blend_apply(st, big.data(), big.size());
    EXPECT_EQ(st.prev_px, 8u);
}

TEST(Depth24Cutover, MovieAfterAGapBlanksTwoFrames)
{
    Depth24Cutover st;
    depth24_cutover_tick(st, true, true, true);  // starts decoding after a gap
    EXPECT_EQ(st.blank, 2);
    // Cleared by hand, as if both blank frames had been shown, so that a new blanking can be told
    // from the old one.
    st.blank = 0;
    depth24_cutover_tick(st, true, true, true);  // continuing movie
    EXPECT_EQ(st.blank, 0);
    // The last flag tells the two pauses apart: while it is true the movie may resume unblanked,
    // and once it has been false the next decoded frame starts the blanking again.
    depth24_cutover_tick(st, true, false, true);  // short pause (< 30 frames)
    depth24_cutover_tick(st, true, true, true);
    EXPECT_EQ(st.blank, 0);
    depth24_cutover_tick(st, true, false, false);  // a real gap
    depth24_cutover_tick(st, true, true, true);
    EXPECT_EQ(st.blank, 2);
    // Leaving 24-bit mode cancels blank frames still to come, here the two set just before.
    depth24_cutover_tick(st, false, false, false);
    EXPECT_EQ(st.blank, 0);
}

TEST(DirectShortcuts, SingleButtonHotkeysClaimTheirButton)
{
    // Values from 1000 up hold a button mask. Bits 0 and 3 are single buttons and can be claimed;
    // 0x30 is a two-button combination and 7 is not a pad shortcut, so neither claims anything.
    const int hk[4] = {1000 + 1, 1000 + (1 << 3), 1000 + 0x30, 7};
    EXPECT_EQ(shortcut_claim_bits(0xF, hk, true), 0x1u | 0x8u);
    // The first argument enables the hotkeys by index, and the last one, when false, keeps entry 0
    // from claiming its button. With 0x2 only entry 1 is enabled, which claims bit 3.
    EXPECT_EQ(shortcut_claim_bits(0xF, hk, false), 0x8u);
    EXPECT_EQ(shortcut_claim_bits(0x2, hk, true), 0x8u);
    EXPECT_EQ(shortcut_claim_bits(0x0, hk, true), 0u);
    // A held button stays claimed after its hotkey changed, until released.
    ShortcutClaim c = shortcut_claims(0x8, 0x8, 0);
    EXPECT_EQ(c.claimed, 0x8u);
    // The button is still held but no hotkey wants it now. The latch keeps it claimed, or the game
    // would see a press that began as a shortcut.
    c = shortcut_claims(0x8, 0, c.latched);
    EXPECT_EQ(c.claimed, 0x8u);
    // Only the release clears the latch; the next press is then judged by the current hotkeys.
    c = shortcut_claims(0, 0, c.latched);
    EXPECT_EQ(c.claimed, 0u);
    EXPECT_EQ(c.latched, 0u);
}

// The window's shape is reduced to lowest terms, never narrower than 4:3 and never wider than the
// limit in the last two inputs, where 0:0 sets none.
TEST(AdaptiveAspect, FollowsTheWindowWithinItsLimit)
{
    struct Case {
        int w, h, mn, md, num, den;
    };
    // A square window is raised to 4:3 and 2560x1080 is held at 16:9, while 1000x700 lies between
    // them and gives 10:7. One odd pixel is ignored, so 641 wide is still 4:3, but 642x480 reduces
    // to 107:80.
    for (const Case k : {Case{1920, 1080, 0, 0, 16, 9}, Case{640, 480, 0, 0, 4, 3}, Case{800, 800, 0, 0, 4, 3},
                         Case{2560, 1080, 16, 9, 16, 9}, Case{1000, 700, 16, 9, 10, 7}, Case{641, 480, 0, 0, 4, 3},
                         Case{642, 480, 0, 0, 107, 80}}) {
        const Aspect a = adaptive_display_aspect(k.w, k.h, k.mn, k.md);
        EXPECT_EQ(a.num, k.num) << k.w << "x" << k.h;
        EXPECT_EQ(a.den, k.den) << k.w << "x" << k.h;
    }
}

TEST(SoftwarePresent, ShortFramesAreLetterboxedInsideTheFourThreeArea)
{
    const PresentRect full = sw_present_dest(640, 1, true, 240);
    EXPECT_EQ(full.y, 0);
    EXPECT_EQ(full.h, 480);
    const PresentRect short_frame = sw_present_dest(640, 1, true, 239);
    // Each line is drawn two pixels high: 239 lines make 478, and the 2 pixels left of 480 are
    // split evenly, which puts the picture at y = 1.
    EXPECT_EQ(short_frame.h, 478);
    EXPECT_EQ(short_frame.y, 1);
    const PresentRect wide = sw_present_dest(853, 1, true, 240);
    // (853 - 640) / 2 is 106 in whole numbers, so the 4:3 picture sits centred in the wide output.
    EXPECT_EQ(wide.x, 106);
    EXPECT_EQ(wide.w, 640);
    // Without letterboxing the picture fills the area whatever its line count: even 120 lines
    // cover the full 480 x 2 = 960 rows.
    const PresentRect stretched = sw_present_dest(853, 2, false, 120);
    EXPECT_EQ(stretched.w, 853);
    EXPECT_EQ(stretched.h, 960);
}

// Each setter returns 1 when it takes the values and 0 when it refuses them. Mods see only that
// result, so the reason goes to standard error.
TEST(ModPresentation, SettersAcceptOrRejectWithTheirLines)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_fixed_display_aspect(4, 3), 1);
    EXPECT_EQ(psx_mod_set_fixed_display_aspect(3, 4), 0);
    EXPECT_EQ(psx_mod_set_fixed_display_aspect(100, 50), 0);
    // The two refused calls after 4:3 must not have touched the stored aspect.
    EXPECT_EQ(g_video_aspect_num, 4);
    EXPECT_EQ(psx_mod_set_adaptive_display_aspect(0, 0), 1);
    EXPECT_EQ(psx_mod_set_adaptive_display_aspect(0, 9), 0);
    // Zero for both divisor and instant budget asks for nothing and is refused, while a zero
    // divisor with a budget of 256 is accepted.
    EXPECT_EQ(psx_mod_set_disc_speed(0, 0), 0);
    EXPECT_EQ(psx_mod_set_disc_speed(2000, 0), 0);
    EXPECT_EQ(psx_mod_set_disc_speed(0, 256), 1);
    EXPECT_EQ(g_mod_disc_instant_rate, 256);
    EXPECT_EQ(psx_mod_set_load_acceleration(1025, 0), 0);
    EXPECT_EQ(psx_mod_set_controller_mode_override(2, 1), 0);
    EXPECT_EQ(psx_mod_set_frame_interpolation_blend(3), 0);
    EXPECT_EQ(psx_mod_set_auto_skip_fmv(2), 0);
    EXPECT_EQ(psx_mod_set_bezel_artwork(""), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("velmora: mod rejected invalid display aspect 3:4\n"), std::string::npos);
    EXPECT_NE(err.find("velmora: mod rejected invalid adaptive display aspect 0:9\n"), std::string::npos);
    EXPECT_NE(err.find("velmora: mod rejected disc speed (divisor 2000, instant budget 0)\n"), std::string::npos);
    EXPECT_NE(err.find("velmora: mod rejected empty bezel artwork path\n"), std::string::npos);

    // Starts at 1 to show which rates change it: 60 leaves vsync on, 120 turns it off and sets a
    // period of 8.333 ms, and 0 is accepted as a period of 0, which means no pacing.
    g_video_vsync = 1;
    EXPECT_EQ(psx_mod_set_native_vblank_rate(59), 0);
    EXPECT_EQ(psx_mod_set_native_vblank_rate(60), 1);
    EXPECT_EQ(g_video_vsync, 1);
    EXPECT_EQ(psx_mod_set_native_vblank_rate(120), 1);
    EXPECT_EQ(g_video_vsync, 0);
    EXPECT_NEAR(g_frame_period_ms, 1000.0 / 120, 1e-9);
    EXPECT_EQ(psx_mod_set_native_vblank_rate(0), 1);
    EXPECT_EQ(g_frame_period_ms, 0.0);
}

TEST(ModPresentation, ProjectionModes)
{
    // Mode 0 leaves the projection alone, 1 has the coprocessor project wide and 2 leaves the
    // widening to the GPU. 4:3 needs no widening, so it gives mode 0 even when native wide is on.
    struct Case {
        int num, den;
        bool native, local_only, split;
        ProjectionChoice want;
    };
    // In split screen the width is doubled before reducing: 16:9 becomes 32:9, and 21:9 becomes
    // 42:9, which is 14:3.
    const Case cases[] = {
        {16, 9, false, false, false, {1, 16, 9}},  // projected wide
        {16, 9, true, false, false, {2, 16, 9}},   // native wide: the GPU widens, the coprocessor stays 4:3
        {4, 3, true, false, false, {0, 4, 3}},
        {4, 3, false, false, false, {0, 4, 3}},
        {16, 9, false, true, false, {0, 16, 9}},  // a local-view-only frame is not projected
        {16, 9, false, false, true, {1, 32, 9}},  // each split half is twice as wide
        {21, 9, false, false, true, {1, 14, 3}},  // 42:9 reduced
    };
    for (const Case& c : cases) {
        const ProjectionChoice got = widescreen_projection_choice(c.num, c.den, c.native, c.local_only, c.split);
        EXPECT_EQ(got.mode, c.want.mode) << c.num << ":" << c.den;
        EXPECT_EQ(got.num, c.want.num) << c.num << ":" << c.den;
        EXPECT_EQ(got.den, c.want.den) << c.num << ":" << c.den;
    }
}

// Only the address matters to the test below, which checks that the same pointer was stored.
uint32_t analog_policy(const VIDOdeControllerPolicyQuery*) { return 1; }

TEST(ModPresentation, RumbleAndControllerPolicyRequests)
{
    // Player indices are 0 and 1, so 2 is refused. For player 1 the strength of 300 is cut to 255,
    // and only that player's request becomes pending.
    EXPECT_EQ(psx_mod_set_host_rumble(2, 1, 10), 0);
    EXPECT_EQ(psx_mod_set_host_rumble(1, 5, 300), 1);
    EXPECT_EQ(g_mod_rumble[1].on, 1);
    EXPECT_EQ(g_mod_rumble[1].strength, 255);
    EXPECT_EQ(g_mod_rumble[1].pending, 1);
    EXPECT_EQ(g_mod_rumble[0].pending, 0);

    testing::internal::CaptureStderr();
    // A policy needs a function and a known initial mode; the null pointer and mode 3 are each
    // refused.
    EXPECT_EQ(psx_mod_set_controller_presentation_policy(0, nullptr, 1, 0), 0);
    EXPECT_EQ(psx_mod_set_controller_presentation_policy(0, analog_policy, 3, 0), 0);
    EXPECT_EQ(psx_mod_set_controller_presentation_policy(1, analog_policy, 2, 5), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("velmora: mod rejected controller-presentation policy (player 0, initial mode 3)\n"),
              std::string::npos);
    EXPECT_EQ(g_mod_controller_policy[1].policy, analog_policy);
    EXPECT_EQ(g_mod_controller_policy[1].initial_mode, 2);
    // Any non-zero flag is stored as 1, here from 5.
    EXPECT_EQ(g_mod_controller_policy[1].config_capable, 1);
    // The table is global, so the entry is reset to keep this policy away from later tests.
    g_mod_controller_policy[1] = ModControllerPolicy{nullptr, 1, 1};

    EXPECT_EQ(psx_mod_set_widescreen_hud_size(2), 0);
    EXPECT_EQ(psx_mod_set_widescreen_hud_size(1), 1);
}

TEST(ModPresentation, BeforeTheGameStartsTheProjectionHoldsAtFourThree)
{
    // The hold applies only before the game starts, so a started flag left on by another test
    // would make the checks below meaningless.
    ASSERT_FALSE(fntrace_is_game_started());
    // Both values start opposite to what is expected, so the refresh must really write them:
    // engaged goes from 0 to 1 and the mode from 1 to -1.
    g_ws_engaged = 0;
    g_ws_projection_mode = 1;
    g_video_aspect_num = 16;
    g_video_aspect_den = 9;
    refresh_widescreen_projection();
    EXPECT_EQ(g_ws_engaged, 1);
    EXPECT_EQ(g_ws_projection_mode, -1);
    // The host frame keeps holding until the game has started.
    refresh_widescreen_projection_frame();
    EXPECT_EQ(g_ws_engaged, 1);
    EXPECT_EQ(g_ws_projection_mode, -1);
    g_ws_engaged = 0;
    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
}

TEST(Screenshot, RequestsAreServedOnceEachAndTheLastPathWins)
{
    char path[512];
    // Takes away any request left from an earlier test, since the checks below expect an empty
    // slot.
    while (present_shot_take(path, int(sizeof path))) {
    }
    EXPECT_EQ(present_shot_request(nullptr), 0);
    EXPECT_EQ(present_shot_request(""), 0);
    // 512 characters and the terminator need 513 bytes. The path is refused whole, as a shortened
    // one could name a different file.
    EXPECT_EQ(present_shot_request(std::string(512, 'a').c_str()), 0) << "never cut to another file's name";
    EXPECT_EQ(present_shot_take(path, int(sizeof path)), 0);

    // The counter runs for the whole process, so the checks compare against its value here and not
    // against 0.
    const uint32_t seq = present_shot_seq();
    EXPECT_EQ(present_shot_request("/tmp/first.png"), 1);
    // The telemetry call uses the same single slot, so its path replaces the first one and one
    // take empties it.
    EXPECT_EQ(psx_video_telemetry_capture("/tmp/second.png"), 1);
    ASSERT_EQ(present_shot_take(path, int(sizeof path)), 1);
    EXPECT_STREQ(path, "/tmp/second.png");
    EXPECT_EQ(present_shot_take(path, int(sizeof path)), 0) << "taken once";
    // Reporting a finished shot moves the counter on even when it failed, so a waiting caller can
    // tell "done and failed" from "not done yet".
    present_shot_done(0);
    EXPECT_EQ(present_shot_seq(), seq + 1);
    EXPECT_EQ(present_shot_ok(), 0);

    // A buffer too small for the path gets an empty one, which the taker reports as failed.
    EXPECT_EQ(present_shot_request("/tmp/third.png"), 1);
    // Room for three characters only. The take still returns 1 and uses up the request, and the
    // old "xyz" must be gone so that it is not mistaken for a path.
    char tiny[4] = "xyz";
    ASSERT_EQ(present_shot_take(tiny, int(sizeof tiny)), 1);
    EXPECT_STREQ(tiny, "");
    // Any non-zero result counts as success and reads back as 1.
    present_shot_done(7);
    EXPECT_EQ(present_shot_seq(), seq + 2);
    EXPECT_EQ(present_shot_ok(), 1);

    // A headless host presents nothing that could be captured, so a request is refused at once and
    // does not wait forever.
    present_shot_set_headless(1);
    EXPECT_EQ(present_shot_request("/tmp/fourth.png"), 0);
    present_shot_set_headless(0);
}

TEST(NetplayPresent, SplitScreenCropKeepsTheLocalHalf)
{
    // Five columns: port 0 keeps columns 0..1, port 1 the last two (5 - 5/2 = 3 onwards).
    const std::vector<uint32_t> frame = {0, 1, 2, 3, 4, 10, 11, 12, 13, 14};
    for (int port = 0; port < 2; ++port) {
        // The crop works in place, so each port starts from its own copy.
        std::vector<uint32_t> px = frame;
        int w = 5;
        crop_rows_to_half(px.data(), &w, 2, port);
        EXPECT_EQ(w, 2);
        // Both rows are packed together at the new width of 2, so the four pixels kept are the
        // first four in the buffer. Column 2 of the odd width belongs to neither half.
        const std::vector<uint32_t> want =
            port == 0 ? std::vector<uint32_t>{0, 1, 10, 11} : std::vector<uint32_t>{3, 4, 13, 14};
        EXPECT_EQ(std::vector<uint32_t>(px.begin(), px.begin() + 4), want) << port;
    }
    // Without a netplay split screen nothing is cropped.
    std::vector<uint32_t> px = frame;
    int w = 5;
    // The null buffer checked below is refused the same way, and the width stays as it was, so a
    // caller can go on with the full frame.
    EXPECT_FALSE(crop_present_to_netplay_local_viewport(px.data(), &w, 2));
    EXPECT_EQ(w, 5);
    EXPECT_FALSE(crop_present_to_netplay_local_viewport(nullptr, &w, 2));
}

TEST(NetplayPresent, MovieDividerShowsOneFrameInD)
{
    struct Case {
        const char* text;
        int div;
    };
    // The accepted range is 1 to 8; values outside it, text that is not a number and an unset
    // variable all give 2.
    for (const Case& c : {Case{"3", 3}, Case{"1", 1}, Case{"8", 8}, Case{"9", 2}, Case{"x", 2}, Case{"0", 2},
                          Case{nullptr, 2}})
        EXPECT_EQ(netplay_fmv_present_div_parse(c.text), c.div) << (c.text ? c.text : "(unset)");

    // The caller keeps the counter between frames. A true result means skip: with a divider of 3
    // the first frame shows and the next two do not, so of nine frames 1, 4 and 7 appear.
    int skip = 0;
    std::string shown;
    for (int frame = 1; frame <= 9; ++frame)
        if (!netplay_depth24_divider_step(true, 3, &skip))
            shown += std::to_string(frame);
    EXPECT_EQ(shown, "147");
    // The movie ends: the counter is cleared and every frame presents.
    EXPECT_FALSE(netplay_depth24_divider_step(false, 3, &skip));
    EXPECT_EQ(skip, 0);
    // A divider of 1 shows every frame, so two in a row both pass.
    EXPECT_FALSE(netplay_depth24_divider_step(true, 1, &skip));
    EXPECT_FALSE(netplay_depth24_divider_step(true, 1, &skip));
}

// Link-time spies on the offline branch's collaborators: each forwards to the real function,
// except that the self-check's replay question can be forced to yes.
int s_force_replay = 0;
// The argument of each call in order; its length also shows a call that was missed or made twice.
std::vector<int> s_finish_holds;
int s_mod_frame_starts = 0;
int s_multitap_sets = 0;

}  // namespace

extern "C" {
// With the linker's --wrap option the __real_ names reach the original functions and calls to the
// plain names land in the __wrap_ ones. C linkage keeps the names unmangled, which that matching
// needs.
int __real_psx_selfcheck_replay_input(void);
void __real_psx_selfcheck_finish_frame(int hold);
void __real_mod_controller_source_begin_frame(void);
void __real_sio_set_multitap(int on);
// Forcing the answer lets a test take the replay branch without a recorded session.
int __wrap_psx_selfcheck_replay_input(void) { return s_force_replay ? 1 : __real_psx_selfcheck_replay_input(); }
void __wrap_psx_selfcheck_finish_frame(int hold)
{
    // Recorded first and then forwarded, so the frame body still runs with its real effects.
    s_finish_holds.push_back(hold);
    __real_psx_selfcheck_finish_frame(hold);
}
void __wrap_mod_controller_source_begin_frame(void)
{
    ++s_mod_frame_starts;
    __real_mod_controller_source_begin_frame();
}
void __wrap_sio_set_multitap(int on)
{
    ++s_multitap_sets;
    __real_sio_set_multitap(on);
}
}

namespace {

TEST(HostFrame, OfflinePadsEngageTheMultitapAndHoldTheSelfCheckEvenDuringReplays)
{
    struct Case {
        int pads;
        int replaying;
        int hold;  // the self-check is told to start no window
    };
    // Without a display the body runs its per-frame work and stops before presenting, so no window
    // is needed.
    g_headless = 1;
    const int saved_pads = g_offline_pad_count;
    // Marks the game as running for all the cases; it goes back to 0 at the end because another
    // test requires that it has not started.
    fntrace_restore_game_started(1);
    // Three pads or more set the hold whether or not a replay runs, while one or two never do: the
    // case with 2 pads and a replay still expects 0.
    for (const Case k : {Case{1, 0, 0}, Case{2, 1, 0}, Case{3, 0, 1}, Case{3, 1, 1}, Case{4, 1, 1}}) {
        g_offline_pad_count = k.pads;
        s_force_replay = k.replaying;
        // The spies add up over calls, so each case clears them to count its own single frame.
        s_finish_holds.clear();
        s_mod_frame_starts = 0;
        s_multitap_sets = 0;
        HostFrameResult r{};
        sdl_vblank_present_body(&r);
        // Stops here on a wrong count, because the next line reads element 0.
        ASSERT_EQ(s_finish_holds.size(), 1u) << k.pads << " pads, replay " << k.replaying;
        EXPECT_EQ(s_finish_holds[0], k.hold) << k.pads << " pads, replay " << k.replaying;
        EXPECT_EQ(s_mod_frame_starts, 1) << k.pads << " pads, replay " << k.replaying;
        // This console has no multitap, so it stays off and is asked for again every frame.
        EXPECT_EQ(s_multitap_sets, k.pads >= 3 ? 1 : 0) << k.pads << " pads, replay " << k.replaying;
    }
    s_force_replay = 0;
    fntrace_restore_game_started(0);
    g_offline_pad_count = saved_pads;
    g_headless = 0;
}

int s_hook_calls = 0;
void count_hook(void) { ++s_hook_calls; }

TEST(HostFrame, HeadlessBodyRunsHooksInOrderAndNeverPresents)
{
    g_headless = 1;
    // Hooks are kept in a plain list without a check for duplicates, so a mod that registers twice
    // runs twice per frame.
    mod_register_frame_hook(count_hook);
    mod_register_frame_hook(count_hook);  // registered twice: called twice
    mod_register_frame_hook(nullptr);     // ignored
    const uint64_t frames = host_frame_count();
    // Filled with 7 so that the checks below prove that the body writes all three fields and does
    // not just leave zeros.
    HostFrameResult r{7, 7, 7};
    sdl_vblank_present_body(&r);
    EXPECT_EQ(s_hook_calls, 2);
    EXPECT_EQ(host_frame_count(), frames + 1);
    EXPECT_EQ(r.netplay, 0);
    EXPECT_EQ(r.stop, 1) << "a headless frame ends without presenting or pacing";
    EXPECT_EQ(r.admit, -1);
    sdl_vblank_present_body(&r);
    // Two more calls from the second frame: hooks stay registered and are not used up by the
    // first.
    EXPECT_EQ(s_hook_calls, 4);
    g_headless = 0;
}

TEST(HostFrame, EachFrameCountsDownTheDrivesPostLoadBoost)
{
    g_headless = 1;
    // Set only around the call that arms the boost, then removed so that later tests do not
    // inherit it.
    setenv("PSX_POST_LOAD_PROBE", "0", 1);
    cdrom_accelerate_after_savestate();
    unsetenv("PSX_POST_LOAD_PROBE");
    const int armed = cdrom_savestate_boost_vblanks_remaining();
    // The two frames below must not bring the count to 0, or the exact difference of 2 could not
    // be checked.
    ASSERT_GT(armed, 2);
    HostFrameResult r{};
    sdl_vblank_present_body(&r);
    sdl_vblank_present_body(&r);
    // One count per frame, even though a headless frame ends early.
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), armed - 2);
    // Runs the rest of the boost down directly, since the drive state is global and would
    // otherwise still be boosted in later tests.
    while (cdrom_savestate_boost_vblanks_remaining() > 0)
        cdrom_savestate_boost_vblank();
    g_headless = 0;
}

}  // namespace
