// The host frame's reports over scripted clocks and counters: the frame report, the runtime
// performance set-up, bench window and cadence line, and the FPS telemetry texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "host/frame_report.h"

namespace {

// Text written to a temporary stream.
struct Capture {
    // The temporary file is opened for both writing and reading, so code under test can print to
    // it and text() can read the result back. It is closed and removed with the object.
    FILE* f = std::tmpfile();
    ~Capture()
    {
        if (f)
            std::fclose(f);
    }
    std::string text()
    {
        // An update stream needs a flush or a reposition between writing and reading. Rewinding
        // also makes text() return everything written so far, not just the part since the last
        // call.
        std::fflush(f);
        std::string s;
        std::rewind(f);
        // The character is kept as an int so that a 0xFF byte stays distinct from EOF.
        for (int c; (c = std::fgetc(f)) != EOF;)
            s.push_back(char(c));
        return s;
    }
};

TEST(FrameReport, BadOrZeroIntervalsPrintNothing)
{
    // The cast gives the null entry the same type as the strings. A bare nullptr would stop the
    // compiler from deducing one element type for the list.
    for (const char* v : {"0", "-5", "abc", "", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(v ? v : "(unset)");
        EXPECT_EQ(frame_report_parse_interval(v), 0);
        Capture out;
        FrameReportState st;
        // The scripted clock runs from 100 to 9900 ms, so an interval wrongly accepted as a short
        // positive number would get a chance to print.
        for (uint64_t f = 1; f < 100; ++f) {
            FrameReportSample s{};
            s.frame = f;
            s.ticks_ms = f * 100;
            s.counter = f * 100000;
            s.freq = 1000000;
            frame_report_step(st, v, s, out.f);
        }
        EXPECT_EQ(out.text(), "");
    }
    EXPECT_EQ(frame_report_parse_interval("250"), 250);
}

// The first step supplies the interval text and the starting counters and prints the header. Later
// steps pass nullptr, so the interval has to be remembered in the state.
TEST(FrameReport, LineFromScriptedClocks)
{
    Capture out;
    FrameReportState st;
    FrameReportSample s{};
    s.freq = 1000000;
    s.frame = 10;
    s.ticks_ms = 5000;
    s.counter = 5000000;
    frame_report_step(st, "1000", s, out.f);
    // 500 ms later: not yet.
    s.frame = 40;
    s.ticks_ms = 5500;
    s.counter = 5500000;
    frame_report_step(st, nullptr, s, out.f);
    // One second after the first: 60 frames, 0.25 s pacing wait, 0.25 s render-thread waits, the render
    // thread busy 0.5 s, 30 generated and 60 real frames.
    s.frame = 70;
    s.ticks_ms = 6000;
    s.counter = 6000000;
    // The pacing wait is in counter ticks, 250000 at 1 MHz being 0.25 s, while the render-thread
    // times are in nanoseconds.
    s.wait_ticks = 250000;
    s.rt_wait_ns = 250000000;
    s.rt_busy_ns = 500000000;
    s.rt_running = true;
    s.gen_frames = 30;
    s.real_frames = 60;
    s.dynres_level = 3;
    s.governor_load = 0.5;
    frame_report_step(st, nullptr, s, out.f);
    // Here fps covers the frames since the baseline, (70 - 10) / 1 s, but avg_fps uses the whole
    // frame number, 70 / 1 s. The emulation thread is busy for what remains after both waits: 1 -
    // 0.25 - 0.25 = 0.5 s, or 50%.
    EXPECT_EQ(out.text(),
              "velmora: frame report every 1000 ms\n"
              "velmora: frames=70 elapsed_ms=1000 fps=60.0 avg_fps=70.0 emu_busy=50.0% render_busy=50.0% "
              "dynres=3 load=0.50 gen_fps=30.0 real_fps=60.0\n");
}

// A diag value that is unset or "0" leaves the default interval and ignores the other two settings
// silently. Otherwise the interval is held within 250 to 600000 ms, and a malformed interval or
// window is reported on the error stream without disabling the diagnostics.
TEST(RuntimePerf, SettingsAreCheckedAndClamped)
{
    const struct {
        const char* diag;
        const char* ms;
        const char* bench;
        uint32_t interval;
        bool armed;
        const char* out;
        const char* err;
    } cases[] = {
        {nullptr, "100", "1:2", 5000, false, "", ""},
        {"0", "100", "1:2", 5000, false, "", ""},
        {"1", nullptr, nullptr, 5000, false, "velmora: runtime perf diagnostics enabled: interval=5000 ms\n", ""},
        {"1", "100", nullptr, 250, false, "velmora: runtime perf diagnostics enabled: interval=250 ms\n", ""},
        {"1", "700000", nullptr, 600000, false, "velmora: runtime perf diagnostics enabled: interval=600000 ms\n", ""},
        {"1", "5s", nullptr, 5000, false, "velmora: runtime perf diagnostics enabled: interval=5000 ms\n",
         "velmora: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='5s'\n"},
        {"yes", "1000", "100:200", 1000, true,
         "velmora: runtime perf diagnostics enabled: interval=1000 ms, bench=100:200\n", ""},
        {"1", nullptr, "0:10", 5000, false, "velmora: runtime perf diagnostics enabled: interval=5000 ms\n",
         "velmora: ignoring invalid PSX_BENCH_WINDOW='0:10' (expected start:end, start >= 1, end > start)\n"},
        {"1", nullptr, "5:5", 5000, false, "velmora: runtime perf diagnostics enabled: interval=5000 ms\n",
         "velmora: ignoring invalid PSX_BENCH_WINDOW='5:5' (expected start:end, start >= 1, end > start)\n"},
        {"1", nullptr, "100", 5000, false, "velmora: runtime perf diagnostics enabled: interval=5000 ms\n",
         "velmora: ignoring invalid PSX_BENCH_WINDOW='100' (expected start:end, start >= 1, end > start)\n"},
        {"1", nullptr, "1:2x", 5000, false, "velmora: runtime perf diagnostics enabled: interval=5000 ms\n",
         "velmora: ignoring invalid PSX_BENCH_WINDOW='1:2x' (expected start:end, start >= 1, end > start)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.diag ? c.diag : "-") + " " + (c.ms ? c.ms : "-") + " " + (c.bench ? c.bench : "-"));
        RuntimePerf p;
        Capture out, err;
        runtime_perf_setup(p, c.diag, c.ms, c.bench, 1000, out.f, err.f);
        // Set-up counts as done even when the diagnostics stay off.
        EXPECT_EQ(p.initialised, 1);
        EXPECT_EQ(p.report_interval_ms, c.interval);
        EXPECT_EQ(p.bench_armed != 0, c.armed);
        EXPECT_EQ(out.text(), c.out);
        EXPECT_EQ(err.text(), c.err);
    }
}

// Counters that grow with the frame: 1000 dirty instructions, 2 native overlay runs and 100 SPU
// frames per frame, one overlay load every 50 frames.
uint64_t s_reader_frame = 0;
// The callback receives only the snapshot to fill, so the tests pass the frame through
// s_reader_frame and must set it before each runtime_perf_frame call.
void scripted_reader(RuntimePerfSnapshot* s)
{
    *s = {};
    s->dirty_insns = s_reader_frame * 1000;
    s->ov_native = s_reader_frame * 2;
    // Integer division makes this a step: 2 at frame 100 and 4 at frame 200, hence the +2 in the
    // bench line.
    s->ov_loads = uint32_t(s_reader_frame / 50);
    s->spu_frames = s_reader_frame * 100;
    s->audio_fill_ms = 40;
    s->audio_corr = -0.00125;
    // This value is printed as it stands, without a plus sign, unlike the counters, which are
    // printed as differences.
    s->capture_last_delta = 77;
    s->hot_owner = 0x80123400;
}

TEST(RuntimePerf, BenchWindowReportsOnceAtItsEnd)
{
    RuntimePerf p;
    Capture out, err;
    // The 600000 ms interval keeps cadence lines out of the capture, as the 400 frames span only
    // 6.68 s.
    runtime_perf_setup(p, "1", "600000", "100:200", 1000000, out.f, err.f);
    Capture lines;
    uint64_t now = 1000000;
    // Running on to frame 400 shows that the window is not reported a second time after its end.
    for (uint64_t f = 1; f <= 400; ++f) {
        s_reader_frame = f;
        runtime_perf_frame(p, now, f, scripted_reader, lines.f);
        // Each body takes 10 ms; the guest then runs 6.7 ms until the next.
        now += 10000;
        // The caller records when the frame body ended. The gap from here to the next call is what
        // counts as guest work: 100 gaps of 6.7 ms give 670 ms, against 100 full frames of 16.7
        // ms, or 1670 ms of wall time.
        p.last_frame_end = now;
        now += 6700;
    }
    EXPECT_EQ(lines.text(),
              "[BENCH] window=100:200 frames=100 wall_ms=1670.000 guest_work_ms=670.000 pacer_ms=0.000 "
              "autocapture_main_ms=0.000 provider_poll_ms=0.000 dirty_insns=+100000 dirty_dispatches=+0 "
              "overlay_native=+200 overlay_interp=+0 overlay_loads=+2 overlay_invalidations=+0 "
              "overlay_unregistered=+0 overlay_stale=+0 overlay_revalidations=+0 capture_triggers=+0 "
              "capture_overlays=+0 capture_last_dispatch_delta=77\n");
}

// The first call sets the baseline, so 51 calls are needed for 50 intervals of 20 ms. Frame 51
// lands exactly 1000 ms after frame 1, giving 50 Hz and 50 * 100 = 5000 SPU frames per second.
TEST(RuntimePerf, CadenceLineEveryInterval)
{
    RuntimePerf p;
    Capture out, err;
    runtime_perf_setup(p, "1", "1000", nullptr, 1000, out.f, err.f);
    Capture lines;
    // A 1 kHz clock, one frame every 20 ms: 50 Hz.
    for (uint64_t f = 1; f <= 51; ++f) {
        s_reader_frame = f;
        runtime_perf_frame(p, 1000 + (f - 1) * 20, f, scripted_reader, lines.f);
    }
    const std::string text = lines.text();
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(text.rfind("velmora: runtime cadence: guest=50.00 Hz, spu=5000.0 Hz, audio_fill=40.0 ms, "
                         "underruns=+0, overflows=+0, corr=-0.00125; GL upload=0.0 calls/s",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("dirty=50000 insn/s 0 dispatch/s; overlay native=+100 interp=+0 "
                        "hot_native_owner=0x80123400/activations>=+0"),
              std::string::npos)
        << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

TEST(FpsTelemetry, RatesAgainstTheVideoStandard)
{
    const struct {
        bool pal;
        uint64_t frames;
        const char* status;
    } cases[] = {{true, 50, "Game 50 FPS  1.00x"}, {false, 60, "Game 60 FPS  1.00x"}, {true, 100, "Game 100 FPS  2.00x"}};
    for (const auto& c : cases) {
        FpsTelemetryState st;
        double fps = 0, speed = 0;
        // The first call only stores the starting time and frame count. The second comes after 999
        // ms, one short of the one-second period, and so gives no result either.
        EXPECT_FALSE(fps_telemetry_measure(st, 5000, 1000, 10, c.pal, &fps, &speed));
        EXPECT_FALSE(fps_telemetry_measure(st, 5999, 1000, 10 + c.frames - 1, c.pal, &fps, &speed));
        // An assertion that ends the test is used because the status text below relies on the
        // measured values.
        ASSERT_TRUE(fps_telemetry_measure(st, 6000, 1000, 10 + c.frames, c.pal, &fps, &speed));
        char status[96];
        // A display rate of zero leaves the display part out of the text.
        fps_telemetry_status(status, sizeof status, fps, speed, 0);
        EXPECT_STREQ(status, c.status);
    }
    // No frequency: no measurement.
    FpsTelemetryState st;
    double fps = 0, speed = 0;
    EXPECT_FALSE(fps_telemetry_measure(st, 5000, 0, 1, true, &fps, &speed));
    // The state must stay untouched, so the rejected call does not become a baseline.
    EXPECT_EQ(st.last_time, 0u);
}

TEST(FpsTelemetry, TitleStatusAndConsoleTexts)
{
    char buf[256];
    // The title rounds the rate to a whole number and the speed to two decimals, so 59.9 becomes
    // 60 and 0.999 becomes 1.00.
    fps_telemetry_title(buf, sizeof buf, "Velmora", 59.9, 0.999, 144);
    EXPECT_STREQ(buf, "Velmora  [Game 60 fps 1.00x | Display 144 fps]");
    fps_telemetry_title(buf, sizeof buf, "Velmora", 50, 1, 0);
    EXPECT_STREQ(buf, "Velmora  [Game 50 fps 1.00x]");
    fps_telemetry_status(buf, sizeof buf, 30, 0.5, 60);
    EXPECT_STREQ(buf, "Game 30 FPS  0.50x | Display 60 FPS");

    Capture err;
    // A null timing report leaves just the rate, speed and frame count on the line.
    fps_telemetry_line(err.f, 59.94, 1.0, 1234, nullptr, 0, 1000);
    // Netplay timing: 20 gaps 1..20 ms (shuffled), 10 timed frames of 15 ms guest and 1 ms admission,
    // 5 replayed ticks.
    NetplayTimingReport np{};
    np.frames = 10;
    np.guest_ticks = 150;
    np.admit_ticks = 10;
    // Since 7 and 20 share no factor, each gap from 1 to 20 appears exactly once, out of order.
    for (uint32_t i = 0; i < 20; ++i)
        np.gaps[i] = (i * 7) % 20 + 1;
    np.gaps_n = 20;
    fps_telemetry_line(err.f, 60, 1.0, 1300, &np, 5, 1000);
    // At 1000 ticks per second, 150 guest ticks over 10 frames give 15 ms per frame, and 5
    // replayed ticks over 10 frames give 50%. The n value is the number of timed frames, not of
    // gaps.
    EXPECT_EQ(err.text(),
              "[FPS] game: 59.9 fps (1.00x) | frames: 1234\n"
              "[FPS] game: 60.0 fps (1.00x) | frames: 1300 | guest=15.00 ms/f admit=1.00 ms/f replay=50% "
              "present_gap_p95=19 ms max=20 ms (n=10)\n");
}

TEST(FpsTelemetry, GapPercentile)
{
    // Starting from nonzero values proves that the empty case writes zeros to both results.
    uint32_t p95 = 9, max = 9;
    fps_present_gap_stats(nullptr, 0, &p95, &max);
    EXPECT_EQ(p95, 0u);
    EXPECT_EQ(max, 0u);
    uint32_t one[1] = {33};
    fps_present_gap_stats(one, 1, &p95, &max);
    EXPECT_EQ(p95, 33u);
    EXPECT_EQ(max, 33u);
    uint32_t twenty[20];
    // The values are stored in descending order, so the expected percentile comes out only if the
    // gaps are put in order first.
    for (uint32_t i = 0; i < 20; ++i)
        twenty[i] = 100 - i;  // 81..100
    fps_present_gap_stats(twenty, 20, &p95, &max);
    EXPECT_EQ(p95, 99u);  // index 18 of the sorted gaps
    EXPECT_EQ(max, 100u);
}

}  // namespace
