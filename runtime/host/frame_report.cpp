/*
 * Measures the running host and reports it in three ways: a periodic frame report, runtime
 * performance diagnostics with an optional bench window, and fps telemetry for the window title,
 * the on-screen status and stderr. host_reports_frame runs them in that order. Each keeps a
 * baseline of running counters and reports the difference once enough time or frames have passed.
 * Host code feeds the diagnostics through the runtime_perf_add functions and marks the end of its
 * own work with runtime_perf_frame_end, so that the time up to the next report call counts as
 * guest work.
 */
#include "host/frame_report.h"

#include <SDL.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/frame_pacing.h"
#include "host/host_frame.h"
#include "host/host_message.h"
#include "host/host_state.h"
#include "host/netplay_present.h"
#include "host/pause_loops.h"
#include "host/session.h"
#include "psx/audio_pump.h"
#include "psx/audio_trace.h"
#include "psx/dirty_dispatch.h"
#include "psx/gl_dynres.h"
#include "psx/gl_renderer.h"
#include "psx/host_osd.h"
#include "psx/host_shell.h"
#include "psx/interp.h"
#include "psx/interrupts.h"
#include "psx/netplay.h"
#include "psx/overlays.h"
#include "psx/render_thread.h"

// A running total in performance-counter ticks. frame_report_step uses only its growth between two
// reports, so it must not be reset in between.
uint64_t g_frame_report_wait_ticks = 0;
RuntimePerf g_runtime_perf;

namespace {

// A zero frequency is treated as 1 to avoid dividing by zero.
double ticks_ms(uint64_t ticks, uint64_t freq) { return double(ticks) * 1000.0 / double(freq ? freq : 1); }

// A whole decimal text (strtoll), as the diagnostics' settings are read.
bool parse_whole(const char* text, long long* out)
{
    if (!text || !*text)
        return false;
    char* end = nullptr;
    // strtoll leaves errno alone on success, so an old error would otherwise reject a good number.
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    // Rejects overflow, text without digits and anything after the number: "250ms" fails, while "
    // 250" passes because strtoll skips leading spaces.
    if (errno || end == text || *end)
        return false;
    *out = v;
    return true;
}

// Only the first character counts: unset, empty, "0" and "01" are off, and any other text, even
// "false", is on.
bool switch_on(const char* v) { return v && *v && *v != '0'; }

}  // namespace

// ---- Frame report -------------------------------------------------------------------------------

int frame_report_parse_interval(const char* text)
{
    if (!text || !*text)
        return 0;
    // More lenient than parse_whole: atoi stops at the first non-digit, so "500ms" gives 500.
    // Zero, negative and non-numeric text all turn the report off.
    const int v = std::atoi(text);
    return v > 0 ? v : 0;
}

// interval_ms in the state also serves as the mode: negative means the setting has not been read,
// 0 means off, and a positive value is the reporting interval. env_value is used only in the first
// of these.
void frame_report_step(FrameReportState& st, const char* env_value, const FrameReportSample& s, FILE* out)
{
    // Moves all baselines together, so that every difference in the next report covers the same
    // stretch of time.
    auto remember = [&] {
        st.last_ms = s.ticks_ms;
        st.last_frame = s.frame;
        st.last_counter = s.counter;
        st.last_wait = s.wait_ticks;
        st.last_rt_wait = s.rt_wait_ns;
        st.last_rt_busy = s.rt_busy_ns;
        st.last_gen = s.gen_frames;
        st.last_real = s.real_frames;
    };
    // The first call only reads the setting and takes the baseline; there is nothing to compare
    // with yet.
    if (st.interval_ms < 0) {
        st.interval_ms = frame_report_parse_interval(env_value);
        st.first_ms = s.ticks_ms;
        remember();
        if (st.interval_ms > 0) {
            std::fprintf(out, "velmora: frame report every %d ms\n", st.interval_ms);
            std::fflush(out);
        }
        return;
    }
    // The test for a clock that went backwards comes before the unsigned subtraction, which would
    // otherwise wrap to a huge interval and print at once.
    if (st.interval_ms == 0 || s.ticks_ms < st.last_ms || s.ticks_ms - st.last_ms < uint64_t(st.interval_ms))
        return;
    const double freq = double(s.freq ? s.freq : 1);
    const double wall = double(s.counter - st.last_counter) / freq;
    const double wait = double(s.wait_ticks - st.last_wait) / freq;
    const double queue = double(s.rt_wait_ns - st.last_rt_wait) / 1e9;
    double emu_busy = 0, render_busy = 0, gen_fps = 0, real_fps = 0;
    // With no elapsed counter time the shares and rates stay at 0 instead of dividing by zero.
    if (wall > 0) {
        // The share of wall time spent neither waiting nor held up by the render thread. Over 1.0
        // s with 0.30 s of wait and 0.10 s of queueing this gives 60%.
        emu_busy = 100.0 * (1.0 - (wait + queue) / wall);
        if (s.rt_running)
            render_busy = double(s.rt_busy_ns - st.last_rt_busy) / 1e9 * 100.0 / wall;
        gen_fps = double(s.gen_frames - st.last_gen) / wall;
        real_fps = double(s.real_frames - st.last_real) / wall;
    }
    const double since_last = double(s.ticks_ms - st.last_ms) / 1000.0;
    const double since_first = double(s.ticks_ms - st.first_ms) / 1000.0;
    // The frame rates use the millisecond clock, unlike the busy shares, which use the finer
    // counter.
    const double fps = since_last > 0 ? double(s.frame - st.last_frame) / since_last : 0.0;
    const double avg_fps = since_first > 0 ? double(s.frame) / since_first : 0.0;
    std::fprintf(out,
                 "velmora: frames=%llu elapsed_ms=%llu fps=%.1f avg_fps=%.1f emu_busy=%.1f%% render_busy=%.1f%% "
                 "dynres=%d load=%.2f gen_fps=%.1f real_fps=%.1f\n",
                 (unsigned long long)s.frame, (unsigned long long)(s.ticks_ms - st.first_ms), fps, avg_fps, emu_busy,
                 render_busy, s.dynres_level, s.governor_load, gen_fps, real_fps);
    std::fflush(out);
    remember();
}

// ---- Runtime performance diagnostics -------------------------------------------------------------

void runtime_perf_setup(RuntimePerf& p, const char* diag, const char* interval_ms, const char* bench_window,
                        uint64_t freq, FILE* out, FILE* err)
{
    // Set even when the diagnostics stay off, so host_reports_frame does not read the environment
    // again on later frames.
    p.initialised = 1;
    if (!switch_on(diag))
        return;
    p.diag_enabled = 1;
    p.freq = freq ? freq : 1;
    if (interval_ms) {
        long long v = 0;
        // The accepted range is 250 ms to 10 minutes, so "100" becomes 250. Invalid text is
        // reported and leaves the interval as it was.
        if (parse_whole(interval_ms, &v))
            p.report_interval_ms = uint32_t(std::clamp<long long>(v, 250, 600000));
        else
            std::fprintf(err, "velmora: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='%s'\n", interval_ms);
    }
    if (bench_window) {
        const char* colon = std::strchr(bench_window, ':');
        long long start = 0, end = 0;
        bool ok = colon != nullptr;
        if (ok) {
            // parse_whole needs a terminated string, so the part before the colon is copied out;
            // the part after it already ends the text.
            const std::string head(bench_window, size_t(colon - bench_window));
            ok = parse_whole(head.c_str(), &start) && parse_whole(colon + 1, &end) && start >= 1 && end > start;
        }
        // For example "600:1800" arms a window of 1200 frames. A bad window is reported and
        // ignored, while the rest of the diagnostics stays on.
        if (ok) {
            p.bench_armed = 1;
            p.bench_start = uint64_t(start);
            p.bench_end = uint64_t(end);
        } else {
            std::fprintf(err,
                         "velmora: ignoring invalid PSX_BENCH_WINDOW='%s' (expected start:end, start >= 1, end > start)\n",
                         bench_window);
        }
    }
    std::fprintf(out, "velmora: runtime perf diagnostics enabled: interval=%u ms", p.report_interval_ms);
    if (p.bench_armed)
        std::fprintf(out, ", bench=%llu:%llu", (unsigned long long)p.bench_start, (unsigned long long)p.bench_end);
    std::fputc('\n', out);
    std::fflush(out);
}

namespace {

// Combines the machine counters from read with the timers accumulated in p. Without a reader the
// machine fields stay zero.
RuntimePerfSnapshot take_snapshot(const RuntimePerf& p, uint64_t now, uint64_t frame, RuntimePerfReader read)
{
    RuntimePerfSnapshot s{};
    if (read)
        read(&s);
    // These fields are filled after the read, because runtime_perf_read_machine clears the whole
    // snapshot first.
    s.counter = now;
    s.frame = frame;
    s.guest_ticks = p.guest_ticks;
    s.pacer_ticks = p.pacer_ticks;
    s.autocapture_ticks = p.autocapture_ticks;
    s.provider_ticks = p.provider_ticks;
    return s;
}

// Prints what changed from a, taken at the start frame, to b, taken at the end frame.
// capture_last_delta is the exception and is printed as it stands in b.
void print_bench(const RuntimePerf& p, const RuntimePerfSnapshot& a, const RuntimePerfSnapshot& b, FILE* out)
{
    const uint64_t f = p.freq;
    std::fprintf(out,
                 "[BENCH] window=%llu:%llu frames=%llu wall_ms=%.3f guest_work_ms=%.3f pacer_ms=%.3f "
                 "autocapture_main_ms=%.3f provider_poll_ms=%.3f dirty_insns=+%llu dirty_dispatches=+%llu "
                 "overlay_native=+%llu overlay_interp=+%llu overlay_loads=+%u overlay_invalidations=+%u "
                 "overlay_unregistered=+%u overlay_stale=+%llu overlay_revalidations=+%u capture_triggers=+%u "
                 "capture_overlays=+%d capture_last_dispatch_delta=%llu\n",
                 (unsigned long long)p.bench_start, (unsigned long long)p.bench_end,
                 (unsigned long long)(p.bench_end - p.bench_start), ticks_ms(b.counter - a.counter, f),
                 ticks_ms(b.guest_ticks - a.guest_ticks, f), ticks_ms(b.pacer_ticks - a.pacer_ticks, f),
                 ticks_ms(b.autocapture_ticks - a.autocapture_ticks, f),
                 ticks_ms(b.provider_ticks - a.provider_ticks, f), (unsigned long long)(b.dirty_insns - a.dirty_insns),
                 (unsigned long long)(b.dirty_dispatches - a.dirty_dispatches),
                 (unsigned long long)(b.ov_native - a.ov_native), (unsigned long long)(b.ov_interp - a.ov_interp),
                 b.ov_loads - a.ov_loads, b.ov_invalidations - a.ov_invalidations,
                 b.ov_unregistered - a.ov_unregistered, (unsigned long long)(b.ov_stale - a.ov_stale),
                 b.ov_revalidations - a.ov_revalidations, b.capture_triggers - a.capture_triggers,
                 b.capture_overlays - a.capture_overlays, (unsigned long long)b.capture_last_delta);
    std::fflush(out);
}

// Fields marked with + are plain differences between the snapshots, and rates are divided by the
// time really elapsed, which can exceed the configured interval. Audio fill and correction, the
// hot owner, the first divergence and the maximum and last load times are current values taken
// from b alone.
void print_cadence(const RuntimePerf& p, const RuntimePerfSnapshot& a, const RuntimePerfSnapshot& b, FILE* out)
{
    const double secs = double(b.counter - a.counter) / double(p.freq);
    auto rate = [&](uint64_t d) { return secs > 0 ? double(d) / secs : 0.0; };
    // Milliseconds of work per second of wall time, so 1000 is a full second's worth. At 1,000,000
    // ticks per second, 600,000 ticks over 2 s are 600 ms, or 300 ms/s.
    auto ms_per_s = [&](uint64_t ticks) { return secs > 0 ? ticks_ms(ticks, p.freq) / secs : 0.0; };
    std::fprintf(
        out,
        "velmora: runtime cadence: guest=%.2f Hz, spu=%.1f Hz, audio_fill=%.1f ms, underruns=+%llu, overflows=+%llu, "
        "corr=%+.5f; GL upload=%.1f calls/s %.1f rect/s %.2f Mpix/s, cpu=%.1f tex=%.1f draw=%.1f ms/s; work "
        "guest=%.1f pacer=%.1f autocapture=%.1f provider_poll=%.1f ms/s, dirty=%.0f insn/s %.0f dispatch/s; overlay "
        "native=+%llu interp=+%llu hot_native_owner=0x%08X/activations>=+%llu shadow=+%llu div=+%llu "
        "first_div=0x%08X loads=+%u revalidations=+%u load_wall=%.1f ms max=%.1f last=%.1f ms; capture "
        "triggers=+%u overlays=+%d last_dispatch_delta=%llu\n",
        rate(b.frame - a.frame), rate(b.spu_frames - a.spu_frames), b.audio_fill_ms,
        (unsigned long long)(b.audio_underruns - a.audio_underruns),
        (unsigned long long)(b.audio_overflows - a.audio_overflows), b.audio_corr, rate(b.gl_calls - a.gl_calls),
        rate(b.gl_rects - a.gl_rects), rate(b.gl_pixels - a.gl_pixels) / 1e6, ms_per_s(b.gl_cpu_ticks - a.gl_cpu_ticks),
        ms_per_s(b.gl_tex_ticks - a.gl_tex_ticks), ms_per_s(b.gl_draw_ticks - a.gl_draw_ticks),
        ms_per_s(b.guest_ticks - a.guest_ticks), ms_per_s(b.pacer_ticks - a.pacer_ticks),
        ms_per_s(b.autocapture_ticks - a.autocapture_ticks), ms_per_s(b.provider_ticks - a.provider_ticks),
        rate(b.dirty_insns - a.dirty_insns), rate(b.dirty_dispatches - a.dirty_dispatches),
        (unsigned long long)(b.ov_native - a.ov_native), (unsigned long long)(b.ov_interp - a.ov_interp), b.hot_owner,
        (unsigned long long)b.hot_activations, (unsigned long long)(b.shadow_runs - a.shadow_runs),
        (unsigned long long)(b.shadow_div - a.shadow_div), b.first_div, b.ov_loads - a.ov_loads,
        b.ov_revalidations - a.ov_revalidations, double(b.load_total_us - a.load_total_us) / 1000.0,
        double(b.load_max_us) / 1000.0, double(b.load_last_us) / 1000.0, b.capture_triggers - a.capture_triggers,
        b.capture_overlays - a.capture_overlays, (unsigned long long)b.capture_last_delta);
    std::fflush(out);
}

}  // namespace

void runtime_perf_frame(RuntimePerf& p, uint64_t now, uint64_t frame, RuntimePerfReader read, FILE* out)
{
    if (!p.diag_enabled)
        return;
    // The time since runtime_perf_frame_end last ran is credited to the guest. This comes before
    // the snapshots below so that they include the frame just finished. Zero means no end has been
    // marked yet.
    if (p.last_frame_end && p.last_frame_end <= now)
        p.guest_ticks += now - p.last_frame_end;
    if (p.bench_armed && !p.bench_done) {
        // Both window edges are tested for equality, so the frame counter has to land exactly on
        // them. If the start frame was never seen, nothing is printed at the end frame.
        if (frame == p.bench_start) {
            p.bench_snap = take_snapshot(p, now, frame, read);
            p.bench_started = 1;
        } else if (frame == p.bench_end && p.bench_started) {
            print_bench(p, p.bench_snap, take_snapshot(p, now, frame, read), out);
            // The window is measured once; bench_done keeps it from starting again.
            p.bench_done = 1;
        }
    }
    // The first enabled frame only supplies the baseline for the cadence report.
    if (!p.cadence_valid) {
        p.cadence_prev = take_snapshot(p, now, frame, read);
        p.cadence_valid = true;
        return;
    }
    // Converts the interval to counter ticks: 250 ms at 10,000,000 ticks per second is 2,500,000.
    const uint64_t interval = uint64_t(p.report_interval_ms) * p.freq / 1000;
    if (now < p.cadence_prev.counter || now - p.cadence_prev.counter < interval)
        return;
    const RuntimePerfSnapshot cur = take_snapshot(p, now, frame, read);
    print_cadence(p, p.cadence_prev, cur, out);
    // The snapshot just printed becomes the next baseline, so consecutive reports leave no gap
    // between them.
    p.cadence_prev = cur;
}

// Collects counters from the dirty-RAM interpreter, overlay loader, capture, audio and GL renderer
// into one snapshot. The values are mostly running totals, and the print functions do the
// subtracting.
void runtime_perf_read_machine(RuntimePerfSnapshot* s)
{
    *s = {};
    s->dirty_insns = g_dirty_ram_insns_run;
    s->dirty_dispatches = g_dirty_window_dispatches;
    int loads = 0, invalidations = 0, unregistered = 0, revalidations = 0;
    overlay_loader_get_counters(&loads, &invalidations, &unregistered, &s->ov_native, &s->ov_interp, &s->ov_stale,
                                nullptr, nullptr, nullptr, nullptr, &revalidations);
    // The loader reports these as int; they are stored unsigned so that the differences printed
    // later use unsigned arithmetic.
    s->ov_loads = uint32_t(loads);
    s->ov_invalidations = uint32_t(invalidations);
    s->ov_unregistered = uint32_t(unregistered);
    s->ov_revalidations = uint32_t(revalidations);
    overlay_loader_take_hot_native(&s->hot_owner, &s->hot_activations);
    overlay_loader_get_shadow_summary(&s->shadow_runs, &s->shadow_div, &s->first_div);
    overlay_autocapture_get_status(&s->capture_triggers, &s->capture_last_delta, nullptr);
    s->capture_overlays = overlay_capture_count();
    AudioTraceStats at{};
    audio_trace_get_stats(&at);
    s->spu_frames = at.frames[AUDIO_TAP_SPU_OUT];
    int legacy = 0;
    if (psx_audio_out_stats(&s->audio_fill_ms, nullptr, &s->audio_underruns, &s->audio_overflows, &s->audio_corr,
                            &legacy, nullptr)) {
        // In legacy mode the overflow count and the correction are reported as zero, while fill
        // and underruns are kept.
        if (legacy) {
            s->audio_overflows = 0;
            s->audio_corr = 0;
        }
    } else {
        // Without audio output statistics these fields are zeroed, whatever the failed call may
        // have written.
        s->audio_fill_ms = s->audio_corr = 0;
        s->audio_underruns = s->audio_overflows = 0;
    }
    GlRuntimeDiag gl{};
    gl_renderer_runtime_diag(&gl);
    // The report's names differ from the renderer's: its calls are flushes, its cpu time is
    // conversion, its tex time is upload, and its draw time runs from draw to flush.
    s->gl_calls = gl.flushes;
    s->gl_rects = gl.rects;
    s->gl_pixels = gl.pixels;
    s->gl_cpu_ticks = gl.convert_ticks;
    s->gl_tex_ticks = gl.upload_ticks;
    s->gl_draw_ticks = gl.draw_to_flush_ticks;
    overlay_loader_get_load_timing(&s->load_total_us, &s->load_max_us, &s->load_last_us);
}

// Ticks must be in performance-counter units, since the report converts them with p.freq. Time
// added before runtime_perf_setup has enabled the diagnostics is dropped.
void runtime_perf_add_pacer(uint64_t ticks)
{
    if (g_runtime_perf.diag_enabled)
        g_runtime_perf.pacer_ticks += ticks;
}

void runtime_perf_add_autocapture(uint64_t ticks)
{
    if (g_runtime_perf.diag_enabled)
        g_runtime_perf.autocapture_ticks += ticks;
}

void runtime_perf_add_provider(uint64_t ticks)
{
    if (g_runtime_perf.diag_enabled)
        g_runtime_perf.provider_ticks += ticks;
}

// Belongs after the host's own work for a frame. Anything the host does after this mark is counted
// as guest time by the next runtime_perf_frame.
void runtime_perf_frame_end(void)
{
    if (g_runtime_perf.diag_enabled)
        g_runtime_perf.last_frame_end = SDL_GetPerformanceCounter();
}

// ---- FPS telemetry -------------------------------------------------------------------------------

bool fps_telemetry_measure(FpsTelemetryState& st, uint64_t counter, uint64_t freq, uint64_t frame, bool pal,
                           double* fps, double* speed)
{
    if (!freq || !counter)
        return false;
    // The first call, or a counter that went backwards, only sets the baseline. The outputs are
    // untouched whenever this function returns false.
    if (st.last_time == 0 || counter < st.last_time) {
        st.last_time = counter;
        st.last_frame = frame;
        return false;
    }
    // Measures over at least one full second, which also bounds how often the title and the log
    // line change.
    if (counter - st.last_time < freq)
        return false;
    // Divides by the real span, not by one second. With freq 1000, a span of 1500 ticks and 75
    // frames, this gives 50 fps, which is speed 1.00 for PAL and 0.83 otherwise.
    const double secs = double(counter - st.last_time) / double(freq);
    *fps = double(frame - st.last_frame) / secs;
    *speed = *fps / (pal ? 50.0 : 59.94);
    st.last_time = counter;
    st.last_frame = frame;
    return true;
}

// Long titles are cut to the buffer on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-truncation"
int fps_telemetry_title(char* buf, size_t size, const char* base, double fps, double speed, double display_hz)
{
    // A display rate of zero or less means there is none to show, and that part is left out. The
    // result is snprintf's full length, which can exceed the buffer size when the title was cut.
    if (display_hz > 0)
        return std::snprintf(buf, size, "%s  [Game %.0f fps %.2fx | Display %.0f fps]", base, fps, speed, display_hz);
    return std::snprintf(buf, size, "%s  [Game %.0f fps %.2fx]", base, fps, speed);
}

int fps_telemetry_status(char* buf, size_t size, double fps, double speed, double display_hz)
{
    if (display_hz > 0)
        return std::snprintf(buf, size, "Game %.0f FPS  %.2fx | Display %.0f FPS", fps, speed, display_hz);
    return std::snprintf(buf, size, "Game %.0f FPS  %.2fx", fps, speed);
}
#pragma GCC diagnostic pop

void fps_present_gap_stats(uint32_t* gaps, uint32_t n, uint32_t* p95, uint32_t* max)
{
    *p95 = *max = 0;
    // With no gaps both results are 0, and gaps[n - 1] below is never reached with n at zero.
    if (!n)
        return;
    // Sorts the caller's array in place, so the original order of the gaps is lost. The percentile
    // index rounds down: for n = 20 it is 1805 / 100 = 18, the second largest gap, and for n = 1
    // it is 0. The 64-bit constant keeps the product from overflowing.
    std::sort(gaps, gaps + n);
    *p95 = gaps[(95ull * n - 95) / 100];
    *max = gaps[n - 1];
}

void fps_telemetry_line(FILE* err, double fps, double speed, uint64_t frame, NetplayTimingReport* np,
                        uint64_t replay_ticks, uint64_t freq)
{
    // The netplay form averages per frame, so a report with zero frames takes the plain form
    // instead of dividing by zero.
    if (np && np->frames) {
        uint32_t p95 = 0, max = 0;
        fps_present_gap_stats(np->gaps, np->gaps_n, &p95, &max);
        const double n = double(np->frames);
        std::fprintf(err,
                     "[FPS] game: %.1f fps (%.2fx) | frames: %llu | guest=%.2f ms/f admit=%.2f ms/f replay=%.0f%% "
                     "present_gap_p95=%u ms max=%u ms (n=%llu)\n",
                     fps, speed, (unsigned long long)frame, ticks_ms(np->guest_ticks, freq) / n,
                     ticks_ms(np->admit_ticks, freq) / n, double(replay_ticks) * 100.0 / n, p95, max,
                     (unsigned long long)np->frames);
    } else {
        std::fprintf(err, "[FPS] game: %.1f fps (%.2fx) | frames: %llu\n", fps, speed, (unsigned long long)frame);
    }
    std::fflush(err);
}

// ---- The host frame's step ------------------------------------------------------------------------

namespace {

FrameReportState s_frame_report;
FpsTelemetryState s_fps;
// The window title as it was before telemetry added its numbers. An empty string means it has not
// been captured.
char s_fps_base_title[256] = "";

void frame_report_tick(void)
{
    FrameReportSample s{};
    s.frame = s_frame_count;
    s.ticks_ms = SDL_GetTicks64();
    s.counter = SDL_GetPerformanceCounter();
    s.freq = SDL_GetPerformanceFrequency();
    s.wait_ticks = g_frame_report_wait_ticks;
    // Skips the renderer queries once the report is known to be off. They still run while the
    // interval is undecided, so that the first baseline holds real totals instead of zeros.
    if (s_frame_report.interval_ms != 0) {
        RtStats rt{};
        rt_get_stats(&rt);
        // Three kinds of render-thread waiting are added into one figure, which frame_report_step
        // subtracts from the emulation's busy share.
        s.rt_wait_ns = rt.backpressure_ns + rt.ring_full_ns + rt.acquire_ns;
        s.rt_busy_ns = rt.render_busy_ns;
        s.rt_running = rt.running != 0;
        gl_renderer_frame_gen_counts(&s.gen_frames, &s.real_frames);
        DynresStats dyn{};
        gl_renderer_dynres_stats(&dyn);
        s.dynres_level = dyn.level;
        // The render-thread governor's load arrives with the per-frame dynamic-resolution sampling.
        s.governor_load = 0.0;
    }
    // The environment is consulted only until frame_report_step has settled the interval.
    const char* env = s_frame_report.interval_ms < 0 ? std::getenv("PSX_FRAME_REPORT_MS") : nullptr;
    frame_report_step(s_frame_report, env, s, stdout);
}

void fps_telemetry_tick(void)
{
    if (!fps_telemetry_enabled())
        return;
    const uint64_t counter = SDL_GetPerformanceCounter();
    const uint64_t freq = SDL_GetPerformanceFrequency();
    // Captured before telemetry writes its first title. The empty check matters after
    // host_fps_telemetry_restart, which zeroes the measurement but leaves this text: without it, a
    // title already carrying fps numbers would become the base.
    if (s_fps.last_time == 0 && g_sw.window && !s_fps_base_title[0])
        std::snprintf(s_fps_base_title, sizeof s_fps_base_title, "%s", SDL_GetWindowTitle(g_sw.window));
    double fps = 0, speed = 0;
    // Everything below runs only when a new measurement is ready, so at most about once per
    // second.
    if (!fps_telemetry_measure(s_fps, counter, freq, s_frame_count, psx_video_timing_is_pal() != 0, &fps, &speed))
        return;
    double display = 0;
    // A separate display rate is shown only when frame interpolation runs on the GL renderer. It
    // is the configured target, or the host refresh rate if no target is set.
    if (g_frame_interpolation && g_gl_active)
        display = g_frame_interpolation_fps > 0 ? double(g_frame_interpolation_fps) : g_host_refresh_hz;
    if (g_sw.window && !g_headless) {
        char title[256];
        fps_telemetry_title(title, sizeof title, s_fps_base_title, fps, speed, display);
        SDL_SetWindowTitle(g_sw.window, title);
    }
    if (!g_headless) {
        char status[96];
        fps_telemetry_status(status, sizeof status, fps, speed, display);
        host_osd_set_status(status);
    }
    NetplayTimingReport np{};
    // The replay ticks are taken only together with a netplay timing report; otherwise the plain
    // line is printed.
    if (netplay_timing_take(&np))
        fps_telemetry_line(stderr, fps, speed, s_frame_count, &np, psx_netplay_rb_take_replay_ticks(), freq);
    else
        fps_telemetry_line(stderr, fps, speed, s_frame_count, nullptr, 0, freq);
}

}  // namespace

void host_reports_frame(void)
{
    frame_report_tick();
    // The settings are read on the first call, just before runtime_perf_frame needs them, so later
    // changes to these variables have no effect.
    if (!g_runtime_perf.initialised)
        runtime_perf_setup(g_runtime_perf, std::getenv("PSX_RUNTIME_PERF_DIAG"), std::getenv("PSX_RUNTIME_PERF_DIAG_MS"),
                           std::getenv("PSX_BENCH_WINDOW"), SDL_GetPerformanceFrequency(), stdout, stderr);
    runtime_perf_frame(g_runtime_perf, SDL_GetPerformanceCounter(), s_frame_count, runtime_perf_read_machine, stdout);
    // The fps tick is skipped during a netplay load barrier, but its baseline is kept. Unless
    // host_fps_telemetry_restart is called, the time spent there counts in the next measurement.
    if (!psx_netplay_in_load_barrier())
        fps_telemetry_tick();
}

// Drops the baseline, so the next tick starts afresh instead of averaging across a pause. The
// saved base title is kept.
extern "C" void host_fps_telemetry_restart(void) { s_fps = FpsTelemetryState{}; }

extern "C" void host_fps_telemetry_forget_title(int restore)
{
    // Restoring needs a captured title; with none, the window is left alone.
    if (restore && g_sw.window && s_fps_base_title[0])
        SDL_SetWindowTitle(g_sw.window, s_fps_base_title);
    // Lets a later title become the new base. fps_telemetry_tick captures one only while its
    // measurement is also reset, so a new base depends on host_fps_telemetry_restart as well.
    s_fps_base_title[0] = '\0';
}
