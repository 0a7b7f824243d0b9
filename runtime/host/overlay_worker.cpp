/*
 * Builds the overlay compiler's command line, resolves capture paths and runs a start-up body on a
 * second thread. The worker keeps an exception from the body in error_; join_and_check later
 * prints it and returns false, while join just waits. Both threads use error_ without a lock:
 * start clears it before the thread exists, and the joining side reads it after the join.
 */
#include "host/overlay_worker.h"

#include "host/launch_timing.h"
#include "psx/generated_image.h"

#include <cstdio>
#include <utility>
#include <stdexcept>

namespace fs = std::filesystem;

std::string build_overlay_compile_command(const OverlayCompilePaths& paths, const std::string& tier)
{
    const auto quote = [](const std::string& text) { return "\"" + text + "\""; };
    const fs::path root = paths.project_root;
    std::string cmd = quote(paths.python) + " " + quote((root / "compile_overlays.py").string());
    cmd += " --captures " + quote(paths.captures);
    cmd += " --game-toml " + quote(paths.game_config_path ? paths.game_config_path : "game.toml");
    cmd += " --recompiler " + quote((root / paths.recompiler_name).string());
    cmd += " --runtime-include " + quote((root / "include").string());
    cmd += " --project-root " + quote(paths.project_root);
    cmd += " --out-dir " + quote((fs::path(paths.cache_base) / "cache").string());
    if (g_psx_cps_mode)
        cmd += " --cps";
    cmd += " --compiler " + tier;
    if (tier == "gcc" && !paths.gcc.empty())
        cmd += " --gcc " + quote(paths.gcc);
    if (tier == "tcc")
        cmd += " --tcc " + quote((root / "tcc" / paths.tcc_name).string());
    return cmd;
}

fs::path resolve_overlay_capture_path(const fs::path& base, const std::string& path)
{
    fs::path p = path;
    return p.is_absolute() ? p : base / p;  // the host rule on POSIX: a leading separator
}

void OverlayWorker::start(const OverlayWorkerInputs& inputs, Body body)
{
    error_ = nullptr;
    // inputs is captured by reference and must outlive the thread, while body is moved into it.
    thread_ = std::thread([this, &inputs, body = std::move(body)] {
        try {
            body(inputs);
        } catch (...) {
            // An exception that left the thread function would end the process through
            // std::terminate.
            error_ = std::current_exception();
        }
    });
}

void OverlayWorker::join()
{
    if (thread_.joinable())
        thread_.join();
}

bool OverlayWorker::join_and_check()
{
    // Nothing to wait for: start was not called, or the thread was already joined.
    if (!thread_.joinable())
        return true;
    VelmoraV4::HostLaunchTimingScope stage(VelmoraV4::kLaunchOverlayJoin, "overlay_join", nullptr);
    thread_.join();
    if (!error_) {
        stage.set_completed(true);
        return true;
    }
    try {
        // The exchange empties error_, so one failure is reported once.
        std::rethrow_exception(std::exchange(error_, nullptr));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmora: overlay cache init failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "velmora: overlay cache init failed: %s\n", "unknown error");
    }
    return false;
}
