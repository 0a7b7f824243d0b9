// The start-up worker that prepares the native overlay caches while the launcher is on screen.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// What start-up hands the worker; main keeps it alive and unchanged until the join.
struct OverlayWorkerInputs {
    std::string program_path;
    std::filesystem::path project_root;
    std::string game_id;
    bool capture_history = false;
    std::string capture_persist_dir;
    uint32_t codegen_hash = 0;
    std::vector<uint32_t> native_block;
    std::string backend;
    const char* game_config_path = nullptr;  // null without a game configuration
    std::string compile_cmd;
    bool has_compile_cmd = false;
    std::string compile_cmd_tcc;
    bool has_compile_cmd_tcc = false;
};

// The paths the worker body builds a compile command from.
struct OverlayCompilePaths {
    std::string python;
    std::string project_root;
    std::string captures;
    const char* game_config_path = nullptr;  // null gives "game.toml"
    std::string recompiler_name;
    std::string cache_base;
    std::string gcc;
    std::string tcc_name;
};

// The overlay compile command line for one compiler tier ("tcc" or "gcc"). Texts are put between
// double quotes as they stand.
std::string build_overlay_compile_command(const OverlayCompilePaths& paths, const std::string& tier);
// path when it is absolute, else base joined with it.
std::filesystem::path resolve_overlay_capture_path(const std::filesystem::path& base, const std::string& path);

// The native-overlay side of the worker (capture store, loader, compiler set-up).
void overlay_worker_body(const OverlayWorkerInputs& inputs);

class OverlayWorker {
public:
    using Body = std::function<void(const OverlayWorkerInputs&)>;
    OverlayWorker() = default;
    // A worker still running when start-up leaves is waited for, never abandoned.
    ~OverlayWorker() { join(); }
    OverlayWorker(const OverlayWorker&) = delete;
    OverlayWorker& operator=(const OverlayWorker&) = delete;
    // Starts one thread running body; an exception leaving it is kept for join_and_check.
    void start(const OverlayWorkerInputs& inputs, Body body = overlay_worker_body);
    bool running() const { return thread_.joinable(); }
    // Joins (timed as a launch stage) and re-raises the worker's error here: prints
    // "velmora: overlay cache init failed: ..." and returns false for it.
    bool join_and_check();
    // Joins without looking at the error (early ends).
    void join();

private:
    std::thread thread_;
    std::exception_ptr error_;
};
