// The host frame's periodic reports, each switched on by the environment and silent by default: the
// frame report (PSX_FRAME_REPORT_MS), the runtime performance diagnostics with their cadence line and
// one-shot bench window (PSX_RUNTIME_PERF_DIAG, PSX_RUNTIME_PERF_DIAG_MS, PSX_BENCH_WINDOW) and the
// FPS telemetry (PSX_FPS_TELEMETRY). The steps take their clocks and counters as arguments, so the
// host frame feeds them the machine's and tests feed them their own.
#pragma once

#include <cstdint>
#include <cstdio>

// ---- Frame report -------------------------------------------------------------------------------

struct FrameReportSample {
    uint64_t frame;             // host frame counter
    uint64_t ticks_ms;          // SDL milliseconds
    uint64_t counter, freq;     // performance counter and its frequency
    uint64_t wait_ticks;        // g_frame_report_wait_ticks
    uint64_t rt_wait_ns;        // render thread: back-pressure + ring-full + acquire waits
    uint64_t rt_busy_ns;
    bool rt_running;
    uint64_t gen_frames, real_frames;
    int dynres_level;
    double governor_load;
};

struct FrameReportState {
    int interval_ms = -1;  // -1 until read; 0 off
    uint64_t first_ms = 0, last_ms = 0, last_frame = 0, last_counter = 0;
    uint64_t last_wait = 0, last_rt_wait = 0, last_rt_busy = 0, last_gen = 0, last_real = 0;
};

// PSX_FRAME_REPORT_MS as the report reads it (atoi; zero, negative or absent is off: 0).
int frame_report_parse_interval(const char* text);
// One frame: the first call reads env_value and announces the report on out; later calls print a
// line once interval_ms has passed.
void frame_report_step(FrameReportState& st, const char* env_value, const FrameReportSample& s, FILE* out);

// Offline wall-pacing ticks of the host frame (the frame report's wait share).
extern uint64_t g_frame_report_wait_ticks;

// ---- Runtime performance diagnostics -------------------------------------------------------------

struct RuntimePerfSnapshot {
    uint64_t counter, frame;
    uint64_t guest_ticks, pacer_ticks, autocapture_ticks, provider_ticks;
    uint64_t dirty_insns, dirty_dispatches;
    uint64_t ov_native, ov_interp, ov_stale;
    uint32_t ov_loads, ov_invalidations, ov_unregistered, ov_revalidations;
    uint32_t hot_owner;
    uint64_t hot_activations;
    uint64_t shadow_runs, shadow_div;
    uint32_t first_div;
    uint32_t capture_triggers;
    uint64_t capture_last_delta;
    int capture_overlays;
    // Cadence-only figures.
    uint64_t spu_frames;
    double audio_fill_ms, audio_corr;
    uint64_t audio_underruns, audio_overflows;
    uint64_t gl_calls, gl_rects, gl_pixels, gl_cpu_ticks, gl_tex_ticks, gl_draw_ticks;
    uint64_t load_total_us, load_max_us, load_last_us;
};

// Fills everything but counter, frame and the four tick totals.
using RuntimePerfReader = void (*)(RuntimePerfSnapshot* out);

struct RuntimePerf {
    uint8_t initialised = 0;
    uint8_t diag_enabled = 0;
    uint32_t report_interval_ms = 5000;
    uint64_t freq = 1;
    uint64_t last_frame_end = 0;
    uint64_t guest_ticks = 0, pacer_ticks = 0, autocapture_ticks = 0, provider_ticks = 0;
    uint8_t bench_armed = 0, bench_started = 0, bench_done = 0;
    uint64_t bench_start = 0, bench_end = 0;
    RuntimePerfSnapshot bench_snap{};
    bool cadence_valid = false;
    RuntimePerfSnapshot cadence_prev{};
};
extern RuntimePerf g_runtime_perf;

// Set-up from the three variables' values (null: unset); messages on out and err.
void runtime_perf_setup(RuntimePerf& p, const char* diag, const char* interval_ms, const char* bench_window,
                        uint64_t freq, FILE* out, FILE* err);
// Accounting of one frame at counter now: guest work, the bench window and the cadence line.
void runtime_perf_frame(RuntimePerf& p, uint64_t now, uint64_t frame, RuntimePerfReader read, FILE* out);
// The machine's figures.
void runtime_perf_read_machine(RuntimePerfSnapshot* out);
// Durations added by the host frame while the diagnostics are on, and the end-of-body stamp.
void runtime_perf_add_pacer(uint64_t ticks);
void runtime_perf_add_autocapture(uint64_t ticks);
void runtime_perf_add_provider(uint64_t ticks);
void runtime_perf_frame_end(void);

// ---- FPS telemetry -------------------------------------------------------------------------------

struct FpsTelemetryState {
    uint64_t last_time = 0;  // 0: not started
    uint64_t last_frame = 0;
};

// One frame of the measurement: true once a second has passed, with the rate and the speed against
// the video standard; the first call (or one after a restart) only starts it.
bool fps_telemetry_measure(FpsTelemetryState& st, uint64_t counter, uint64_t freq, uint64_t frame, bool pal,
                           double* fps, double* speed);
// Window title and status line texts (display_hz above 0 adds the display rate), cut to the
// buffer; the results are snprintf's.
int fps_telemetry_title(char* buf, size_t size, const char* base, double fps, double speed, double display_hz);
int fps_telemetry_status(char* buf, size_t size, double fps, double speed, double display_hz);
// Sorts the netplay present gaps; p95 is gaps[(95n - 95) / 100], both 0 without gaps.
void fps_present_gap_stats(uint32_t* gaps, uint32_t n, uint32_t* p95, uint32_t* max);

struct NetplayTimingReport {
    uint64_t guest_ticks, admit_ticks, frames;
    uint32_t gaps[128];
    uint32_t gaps_n;
};
// The console line; np (null without netplay timing or timed frames) adds the netplay figures.
void fps_telemetry_line(FILE* err, double fps, double speed, uint64_t frame, NetplayTimingReport* np,
                        uint64_t replay_ticks, uint64_t freq);

// ---- The host frame's step ------------------------------------------------------------------------

// Step 4 of the host frame body: the four reports in order.
void host_reports_frame(void);

extern "C" {
// The FPS readout restarts its measurement (after a state load); forgetting the title empties the
// captured base title, first putting it back on the window when restore is set.
void host_fps_telemetry_restart(void);
void host_fps_telemetry_forget_title(int restore);
}
