// The mod commit that Play starts: one commit of the provider's selection for one disc image, run
// on a worker thread of its own, and the bookkeeping of what was last prepared (and whether it
// failed) that decides between committing at once, background preparation and queueing the job.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "psx/launcher_mod_provider.h"

struct LauncherModel;

// One commit on one thread. While `active` is set and `done` clear the worker owns `ok` and
// `message`; it publishes them by storing `done` last (release), and the UI thread reads `done`
// with acquire ordering and joins before touching them.
struct LauncherModCommitJob {
    std::thread thread;
    std::atomic<bool> done{false};
    bool active = false;
    bool start_pending = false;  // queued: the run loop starts it after the current frame
    bool ok = false;
    int (*commit)(void* context, const char* disc_path) = nullptr;
    const char* (*error)(void* context) = nullptr;
    void* context = nullptr;
    std::string disc_path;
    char message[1024] = {};

    LauncherModCommitJob() = default;
    LauncherModCommitJob(const LauncherModCommitJob&) = delete;
    LauncherModCommitJob& operator=(const LauncherModCommitJob&) = delete;
    ~LauncherModCommitJob() { join(); }

    // Starts the queued job; a thread that cannot start ends the job at once as a failed commit.
    void start();
    void join();
    // The job has finished and its fields may be read (after join).
    bool finished() const { return done.load(std::memory_order_acquire); }
};

// Result codes of the operations below.
enum : int { kModPrepNothing = 0, kModPrepReady = 1, kModPrepQueued = 2, kModPrepFailed = 3 };

struct LauncherModPreparation : LauncherModCommitJob {
    const RecompLauncherCModProvider* provider = nullptr;  // last prepared for, not owned
    std::string prepared_path;
    uint64_t revision = 0;
    bool prepared = false;     // provider, path and revision above are valid
    bool for_launch = false;   // the queued job was started by Play: its success starts the game
    bool failed = false;       // not retried for the same provider and image
    char prep_message[1024] = {};
    bool close_pending = false;  // the launcher closes when the running job ends

    // Background preparation, called by the run loop: 0, 1, 2 or 3.
    int prepare_if_changed(const RecompLauncherCModProvider* p, bool in_game, const char* path);
    // Play: 1 (start the game), 2 (a commit runs; the run loop completes the start) or 3 (failed).
    int launch(const RecompLauncherCModProvider* p, bool in_game, const char* path);
    // Asks the provider whether the image is prepared and queues the job when not: 1, 2 or 3.
    int request(const RecompLauncherCModProvider* p, const char* path, bool launch);
    // Queues the commit job: 2 or 3.
    int queue(const RecompLauncherCModProvider* p, const char* path, bool launch);
    // The failure text of the last operation: the preparation's when set, else the job's.
    const char* failure_text() const { return prep_message[0] ? prep_message : message; }
};

// The run's preparation object while the launcher's screen loop runs, else null.
extern LauncherModPreparation* s_launch_commit;

// Commits the mod plan for a launch without the preparation object; on failure the reason is in
// the model's `mod_status`.
bool mod_commit_launch(LauncherModel* model);
