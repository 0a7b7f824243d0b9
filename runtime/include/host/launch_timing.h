// Launch timing: how long each launch stage took, kept in a ring of the last 256 records that the
// debug server and the mod runtime read.
#pragma once

#include <cstdint>
#include <mutex>

namespace VelmoraV4 {

enum HostLaunchStage : int {
    kLaunchProviderCommit = 0,
    kLaunchRuntimeCommit = 1,
    kLaunchCommit = 2,
    kLaunchDiscHash = 3,
    kLaunchPrepareResources = 4,
    kLaunchMediaProvider = 5,
    kLaunchResolve = 6,
    kLaunchOverlayVerify = 7,
    kLaunchDerivedDisc = 8,
    kLaunchSaveState = 9,
    kLaunchBuildDiscIndex = 10,
    kLaunchOverlayWorker = 11,
    kLaunchOverlayJoin = 12,
    kLaunchPluginActivation = 13,
    kLaunchPluginCallback = 14,
    kLaunchProviderNetplayCommit = 15,
};

struct HostLaunchTimingRecord {
    uint64_t id = 0;         // from 1
    uint64_t parent_id = 0;  // the enclosing scope of the same thread, 0 for none
    int64_t start_us = 0;    // steady clock
    int64_t duration_us = 0;
    int stage = 0;
    int completed = 0;
    int truncated = 0;  // a text was cut to 63 characters
    char name[64] = {};
    char detail[64] = {};
};

struct HostLaunchTimingRing {
    static constexpr int kSlots = 256;
    struct Slot {
        uint64_t sequence = 0;  // records ever added, counting this one
        HostLaunchTimingRecord record;
    };
    std::mutex mutex;
    Slot slots[kSlots];
    uint64_t next_id = 0;
    uint64_t count = 0;
};

HostLaunchTimingRing& host_launch_timing_ring();

// One record as the snapshot copies it out: seq counts from 1 over all records ever stored;
// package and feature are the record's two labels.
struct HostLaunchTimingEntry {
    uint64_t seq, scope_id, parent_id, start_us, duration_us;
    int32_t stage;
    uint32_t ok, labels_truncated;
    char package[64], feature[64];
};

// The n = min(capacity, 256, total) newest records, oldest first (0 without an array); total the
// records ever stored, overwritten those the ring no longer holds. Either output may be null.
uint32_t host_launch_timing_snapshot(HostLaunchTimingEntry* out, uint32_t capacity, uint64_t* total,
                                     uint64_t* overwritten, HostLaunchTimingRing& ring = host_launch_timing_ring());
// The stage's name; "unknown" beyond the last stage.
const char* host_launch_timing_stage_name(uint32_t stage);

// A timed stage: opened by the constructor, stored into the ring by the destructor. Scopes nest
// per thread.
class HostLaunchTimingScope {
public:
    HostLaunchTimingScope(int stage, const char* name, const char* detail,
                          HostLaunchTimingRing& ring = host_launch_timing_ring());
    ~HostLaunchTimingScope();
    HostLaunchTimingScope(const HostLaunchTimingScope&) = delete;
    HostLaunchTimingScope& operator=(const HostLaunchTimingScope&) = delete;

    void set_completed(bool done) { record_.completed = done ? 1 : 0; }
    uint64_t id() const { return record_.id; }

private:
    HostLaunchTimingRing& ring_;
    HostLaunchTimingRecord record_;
    HostLaunchTimingRing* saved_ring_;
    uint64_t saved_id_;
};

}  // namespace VelmoraV4
