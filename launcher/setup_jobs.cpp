// Setup jobs of the launcher model: one at a time, each on a worker thread of its own, through the
// setup host's functions. The worker reports into one job record under a lock; the UI thread polls
// it once per frame and applies the result to the model.
#include "launcher/launcher_model.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

namespace {

enum JobKind { kJobPrepareDisc = 0, kJobRebuild = 1, kJobToolchain = 2, kJobPgo = 3, kJobFmvTiming = 4,
               kJobBiosPrepare = 5 };

// The worker reads only this record: the host function and its arguments are copied here when the
// job starts, so a model that goes away cannot be read by a worker that still runs.
struct JobRecord {
    const LauncherModel* model;  // the starter, compared by the poll and never dereferenced here
    char input_path[512];
    char output_path[512];
    char error_text[256];
    char progress_text[256];
    char toolchain_zip[512];
    float fraction;
    int32_t kind;
    int32_t mode;
    int32_t ok;
    std::atomic<int32_t> done;
    int32_t progress_fresh;
    RecompLauncherCSetupJobFn job_fn;
    RecompLauncherCBiosPrepareFn bios_fn;
    RecompLauncherCEnsureToolchainFn toolchain_fn;
};

JobRecord g_prep_job;
std::mutex g_prep_lock;

// The job's thread, joined once its result is taken or when the launcher closes, and at exit.
struct JobThread {
    std::thread thread;
    ~JobThread() { join(); }
    void join()
    {
        if (thread.joinable())
            thread.join();
    }
};
JobThread g_prep_thread;

void reset_record(int kind, const LauncherModel* m)
{
    g_prep_job.model = m;
    g_prep_job.input_path[0] = g_prep_job.output_path[0] = g_prep_job.error_text[0] = '\0';
    g_prep_job.progress_text[0] = g_prep_job.toolchain_zip[0] = '\0';
    g_prep_job.fraction = -1.0f;
    g_prep_job.kind = kind;
    g_prep_job.mode = 0;
    g_prep_job.ok = 0;
    g_prep_job.done.store(0, std::memory_order_relaxed);
    g_prep_job.progress_fresh = 0;
    g_prep_job.job_fn = nullptr;
    g_prep_job.bios_fn = nullptr;
    g_prep_job.toolchain_fn = nullptr;
}

const char* missing_text(int kind)
{
    switch (kind) {
    case kJobRebuild:
        return "No rebuild callback.";
    case kJobToolchain:
        return "No toolchain ensure callback.";
    case kJobPgo:
        return "No PGO optimize callback.";
    case kJobFmvTiming:
        return "No FMV timing optimize callback.";
    case kJobBiosPrepare:
        return "No BIOS prepare callback.";
    default:
        return "No prepare callback.";
    }
}

extern "C" void prep_progress_cb(void* job, float fraction, const char* text)
{
    if (!job)
        return;
    JobRecord* r = static_cast<JobRecord*>(job);
    std::lock_guard<std::mutex> lock(g_prep_lock);
    r->fraction = fraction;
    if (text && text[0])
        lm_copy_text(r->progress_text, sizeof r->progress_text, text);
    r->progress_fresh = 1;
}

void prep_thread_main(JobRecord* r)
{
    r->output_path[0] = '\0';
    r->error_text[0] = '\0';
    r->ok = 0;
    int result = 0;
    bool ran = true;
    switch (r->kind) {
    case kJobToolchain:
        if (r->toolchain_fn)
            result = r->toolchain_fn(r->mode, r->toolchain_zip[0] ? r->toolchain_zip : nullptr, r->error_text,
                                     sizeof r->error_text, prep_progress_cb, r);
        else
            ran = false;
        break;
    case kJobBiosPrepare:
        if (r->bios_fn)
            result = r->bios_fn(r->input_path, r->error_text, sizeof r->error_text, prep_progress_cb, r);
        else
            ran = false;
        break;
    default:
        if (r->job_fn)
            result = r->job_fn(r->input_path, r->output_path, sizeof r->output_path, r->error_text,
                               sizeof r->error_text, prep_progress_cb, r);
        else
            ran = false;
        break;
    }
    // The host may leave its texts unterminated.
    r->output_path[sizeof r->output_path - 1] = '\0';
    r->error_text[sizeof r->error_text - 1] = '\0';
    if (!ran)
        lm_copy_text(r->error_text, sizeof r->error_text, missing_text(r->kind));
    r->ok = ran && result != 0;
    r->done.store(1, std::memory_order_release);
}

// Common start of every job; the record's host function is already set.
void start_job(LauncherModel* m, const char* title, const char* text)
{
    m->setup_job_busy = 1;
    m->job_phase = 0.0f;
    m->job_progress = -1.0f;
    m->job_error[0] = '\0';
    lm_copy_text(m->job_title, sizeof m->job_title, title);
    lm_copy_text(m->job_text, sizeof m->job_text, text);
    g_prep_thread.join();
    try {
        g_prep_thread.thread = std::thread(prep_thread_main, &g_prep_job);
    } catch (const std::exception&) {  // no thread, or no memory for its state
        g_prep_job.model = nullptr;
        m->setup_job_busy = 0;
        lm_copy_text(m->job_error, sizeof m->job_error, "Failed to start prepare thread.");
        m->job_text[0] = '\0';
    }
}

void begin_path_job(LauncherModel* m, int kind, RecompLauncherCSetupJobFn fn, const char* path, const char* title,
                    const char* text)
{
    reset_record(kind, m);
    g_prep_job.job_fn = fn;
    lm_copy_text(g_prep_job.input_path, sizeof g_prep_job.input_path, path);
    start_job(m, title, text);
}

const char* or_default(const char* text, const char* fallback) { return text && text[0] ? text : fallback; }

void commit_bios(LauncherModel* m)
{
    if (!m->bios_uncommitted)
        return;
    m->bios_uncommitted = 0;
    m->bios_previous_path[0] = '\0';
    m->bios_switch_label[0] = '\0';
    lm_persist_setup_sidecars(m);
}

void wizard_rule(LauncherModel* m)
{
    if (m->bios_regen_from_wizard || m->sources_missing) {
        m->setup_wizard_open = 1;
        m->setup_step = 1;
    }
    m->bios_regen_from_wizard = 0;
}

void fail(LauncherModel* m, const char* err, const char* fallback)
{
    lm_bios_revert_uncommitted(m);
    m->job_text[0] = '\0';
    lm_copy_text(m->job_error, sizeof m->job_error, or_default(err, fallback));
}

void apply_result(LauncherModel* m, int kind, bool ok, const char* out, const char* err)
{
    switch (kind) {
    case kJobToolchain:
        m->job_title[0] = '\0';
        if (ok) {
            m->toolchain_ready = 1;
            m->toolchain_update_found = 0;
            m->toolchain_update_skipped = 0;
            m->setup_step = 1;
            m->job_error[0] = '\0';
            lm_copy_text(m->job_text, sizeof m->job_text, "Build tools ready \u2014 continue with BIOS and disc.");
        } else {
            m->job_text[0] = '\0';
            lm_copy_text(m->job_error, sizeof m->job_error, or_default(err, "Toolchain install failed."));
        }
        return;
    case kJobBiosPrepare:
        m->job_title[0] = '\0';
        if (ok) {
            commit_bios(m);
            launcher_model_refresh_bios_status(m);
            m->job_error[0] = '\0';
            lm_copy_text(m->job_text, sizeof m->job_text, or_default(m->bios_prepare_done_text, "BIOS ready."));
        } else {
            fail(m, err, "BIOS prepare failed.");
        }
        wizard_rule(m);
        return;
    case kJobRebuild:
    case kJobPgo:
    case kJobFmvTiming: {
        const bool pgo = kind == kJobPgo;
        const bool fmv = kind == kJobFmvTiming;
        if (ok && out[0]) {
            lm_copy_text(m->built_exe_path, sizeof m->built_exe_path, out);
            commit_bios(m);
            m->bios_regen_from_wizard = 0;
            lm_persist_setup_sidecars(m);
            m->setup_built = 1;
            m->job_error[0] = '\0';
            if (m->relaunch_after_build) {
                lm_copy_text(m->job_text, sizeof m->job_text,
                             pgo   ? "FMV optimize complete \u2014 restarting\u2026"
                             : fmv ? "FMV timing applied \u2014 restarting\u2026"
                                   : "Build complete \u2014 restarting\u2026");
                m->action = 3;
            } else {
                lm_copy_text(m->job_text, sizeof m->job_text,
                             pgo   ? or_default(m->pgo_done_text, "FMV optimize complete.")
                             : fmv ? or_default(m->fmv_timing_done_text, "FMV timing applied.")
                                   : or_default(m->rebuild_done_text, "Build complete."));
            }
            return;
        }
        fail(m, err, pgo ? "FMV optimize failed." : fmv ? "FMV timing apply failed." : "Rebuild failed.");
        wizard_rule(m);
        return;
    }
    default:
        if (ok && out[0]) {
            launcher_model_set_rom(m, out);
            m->job_error[0] = '\0';
            if (m->rebuild_offered && m->rebuild_game) {
                lm_copy_text(m->job_text, sizeof m->job_text,
                             or_default(m->generate_done_text, "Sources ready \u2014 starting build\u2026"));
                launcher_model_begin_rebuild_locked(m);
            } else {
                commit_bios(m);
                m->bios_regen_from_wizard = 0;
                m->setup_built = 1;
                lm_copy_text(m->job_text, sizeof m->job_text, or_default(m->generate_done_text, "Disc ready."));
            }
            return;
        }
        fail(m, err, "Disc prepare failed.");
        wizard_rule(m);
        return;
    }
}

bool toolchain_settled(const LauncherModel* m)
{
    return m->toolchain_ready && (!m->toolchain_update_found || m->toolchain_update_skipped);
}

void use_installed_toolchain(LauncherModel* m)
{
    m->toolchain_ready = 1;
    m->setup_step = 1;
    m->job_error[0] = '\0';
    lm_copy_text(m->job_text, sizeof m->job_text, "Using existing portable toolchain.");
}

}  // namespace

extern "C" {

void launcher_model_start_prepare_disc(LauncherModel* m, const char* path)
{
    if (!m || m->setup_job_busy || !path || !path[0] || !(m->prepare_generate || m->prepare_disc))
        return;
    char input[512];
    lm_copy_text(input, sizeof input, path);
    if (!m->rom_path[0] || std::strcmp(m->rom_path, input) != 0)
        launcher_model_set_rom(m, input);
    lm_persist_setup_sidecars(m);
    begin_path_job(m, kJobPrepareDisc, m->prepare_generate ? m->prepare_generate : m->prepare_disc, input, "",
                   or_default(m->generate_progress_text, "Preparing disc image\u2026"));
}

void launcher_model_begin_bios_prepare(LauncherModel* m)
{
    if (!m || m->setup_job_busy || !m->bios_prepare || !m->settings.bios_path[0])
        return;
    reset_record(kJobBiosPrepare, m);
    g_prep_job.bios_fn = m->bios_prepare;
    lm_copy_text(g_prep_job.input_path, sizeof g_prep_job.input_path, m->settings.bios_path);
    start_job(m, or_default(m->bios_prepare_title, "Prepare this BIOS"),
              or_default(m->bios_prepare_progress_text, "Compiling your BIOS for this build\u2026"));
}

void launcher_model_start_rebuild(LauncherModel* m)
{
    if (!m || m->setup_job_busy || !m->rebuild_game)
        return;
    if (!m->rom_path[0]) {
        lm_copy_text(m->job_error, sizeof m->job_error, "Select a ROM before rebuilding.");
        return;
    }
    m->job_title[0] = '\0';
    launcher_model_begin_rebuild_locked(m);
}

void launcher_model_begin_rebuild_locked(LauncherModel* m)
{
    if (!m || m->setup_job_busy)
        return;
    begin_path_job(m, kJobRebuild, m->rebuild_game, m->rom_path, m->job_title,
                   or_default(m->rebuild_progress_text, "Building game\u2026"));
}

void launcher_model_request_pgo_optimize(LauncherModel* m)
{
    if (m && m->pgo_optimize)
        m->pgo_confirm_open = 1;
}

void launcher_model_pgo_confirm_cancel(LauncherModel* m)
{
    if (m)
        m->pgo_confirm_open = 0;
}

void launcher_model_pgo_confirm_accept(LauncherModel* m)
{
    if (!m || m->setup_job_busy || !m->pgo_optimize)
        return;
    m->pgo_confirm_open = 0;
    if (!m->rom_path[0]) {
        lm_copy_text(m->job_error, sizeof m->job_error, "Select a disc image before optimizing FMV.");
        return;
    }
    begin_path_job(m, kJobPgo, m->pgo_optimize, m->rom_path, "Optimize FMV Playback",
                   or_default(m->pgo_progress_text, "Optimizing FMV (instrument \u2192 train \u2192 rebuild)\u2026"));
}

void launcher_model_request_fmv_timing_optimize(LauncherModel* m)
{
    if (m && m->fmv_timing_optimize)
        m->fmv_timing_confirm_open = 1;
}

void launcher_model_fmv_timing_confirm_cancel(LauncherModel* m)
{
    if (m)
        m->fmv_timing_confirm_open = 0;
}

void launcher_model_fmv_timing_confirm_accept(LauncherModel* m)
{
    if (!m || m->setup_job_busy || !m->fmv_timing_optimize)
        return;
    m->fmv_timing_confirm_open = 0;
    if (!m->rom_path[0]) {
        lm_copy_text(m->job_error, sizeof m->job_error, "Select a disc image before applying FMV timing.");
        return;
    }
    begin_path_job(m, kJobFmvTiming, m->fmv_timing_optimize, m->rom_path, "Apply FMV Timing Opt",
                   or_default(m->fmv_timing_progress_text, "Regenerating sources and rebuilding\u2026"));
}

int launcher_model_can_advance_toolchain(const LauncherModel* m)
{
    if (!m)
        return 0;
    if (!m->toolchain_offered)
        return 1;
    if (m->setup_job_busy)
        return 0;
    return toolchain_settled(m) || m->toolchain_auto_download || m->toolchain_zip_path[0];
}

void launcher_model_skip_toolchain_update(LauncherModel* m)
{
    if (!m || !m->toolchain_offered || !m->toolchain_ready || !m->toolchain_update_found)
        return;
    m->toolchain_update_skipped = 1;
    m->setup_step = 1;
    m->job_error[0] = '\0';
    lm_copy_text(m->job_text, sizeof m->job_text, "Keeping current toolchain \u2014 continue with BIOS and disc.");
}

void launcher_model_start_ensure_toolchain(LauncherModel* m)
{
    if (!m || m->setup_job_busy)
        return;
    if (!m->toolchain_offered) {
        m->toolchain_ready = 1;
        m->setup_step = 1;
        return;
    }
    bool update = false;
    bool ask_installed = true;
    if (m->toolchain_update_found && m->toolchain_ready) {
        if (m->toolchain_update_skipped) {
            use_installed_toolchain(m);
            return;
        }
        update = true;
        ask_installed = false;
    } else if (m->toolchain_update_found) {
        update = !m->toolchain_update_skipped;
    } else if (m->toolchain_ready) {
        use_installed_toolchain(m);
        return;
    }
    if (ask_installed && m->toolchain_is_ready && m->toolchain_is_ready() && !update) {
        use_installed_toolchain(m);
        return;
    }
    if (!m->ensure_toolchain) {
        lm_copy_text(m->job_error, sizeof m->job_error, "Toolchain install is not available in this build.");
        return;
    }
    if (!(toolchain_settled(m) || m->toolchain_auto_download || m->toolchain_zip_path[0])) {
        lm_copy_text(m->job_error, sizeof m->job_error,
                     "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
        return;
    }
    reset_record(kJobToolchain, m);
    g_prep_job.toolchain_fn = m->ensure_toolchain;
    const bool download = m->toolchain_auto_download != 0;
    g_prep_job.mode = download ? (update ? 2 : 1) : 0;
    if (!download && m->toolchain_zip_path[0])
        lm_copy_text(g_prep_job.toolchain_zip, sizeof g_prep_job.toolchain_zip, m->toolchain_zip_path);
    start_job(m, update ? "Updating build tools\u2026" : "Installing build tools\u2026",
              download ? (update ? "Downloading toolchain update\u2026" : "Downloading portable cmake/clang\u2026")
                       : "Installing toolchain from zip\u2026");
}

void launcher_model_poll_prepare_disc(LauncherModel* m)
{
    if (!m || !m->setup_job_busy)
        return;
    m->job_phase += 0.02f;
    if (m->job_phase > 1.0f)
        m->job_phase = 0.0f;
    int kind = 0;
    bool ok = false;
    char out[512];
    char err[256];
    {
        std::lock_guard<std::mutex> lock(g_prep_lock);
        if (g_prep_job.model != m)
            return;
        if (g_prep_job.progress_fresh) {
            const float f = g_prep_job.fraction;
            // NaN and negative fractions leave the bar indeterminate.
            if (f >= 0.0f)
                m->job_progress = f > 1.0f ? 1.0f : f;
            if (g_prep_job.progress_text[0])
                lm_copy_text(m->job_text, sizeof m->job_text, g_prep_job.progress_text);
            g_prep_job.progress_fresh = 0;
        }
        if (!g_prep_job.done.load(std::memory_order_acquire))
            return;
        kind = g_prep_job.kind;
        ok = g_prep_job.ok != 0;
        lm_copy_text(out, sizeof out, g_prep_job.output_path);
        lm_copy_text(err, sizeof err, g_prep_job.error_text);
        g_prep_job.model = nullptr;
    }
    g_prep_thread.join();
    m->setup_job_busy = 0;
    m->job_progress = -1.0f;
    apply_result(m, kind, ok, out, err);
}

void launcher_model_join_setup_job(void) { g_prep_thread.join(); }

}  // extern "C"
