/*
 * Times nested stages of work with scope objects and keeps the finished ones in a ring. A scope
 * takes an id from its ring and becomes its thread's current scope; its destructor restores the
 * previous one and stores the record, so nested scopes appear before the one around them. A
 * snapshot copies out the newest records, oldest first, under the mutex that also guards ids and
 * slots.
 */
#include "host/launch_timing.h"

#include <algorithm>

#include <chrono>
#include <cstring>

namespace VelmoraV4 {

namespace {

struct CurrentScope {
    HostLaunchTimingRing* ring = nullptr;
    uint64_t id = 0;
};
// Kept per thread, so the first scope on a new thread has no parent even if another thread started
// the work.
thread_local CurrentScope t_current;

int64_t now_us()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Copies at most 63 characters; true when the text was longer.
bool copy_text(char (&dst)[64], const char* src)
{
    // Null leaves dst as it was and does not count as cut.
    if (!src)
        return false;
    const size_t len = std::strlen(src);
    const size_t n = len < sizeof dst - 1 ? len : sizeof dst - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
    // A text of 63 characters fits whole; one of 64 loses its last and returns true.
    return len > n;
}

}  // namespace

HostLaunchTimingRing& host_launch_timing_ring()
{
    static HostLaunchTimingRing ring;
    return ring;
}

HostLaunchTimingScope::HostLaunchTimingScope(int stage, const char* name, const char* detail, HostLaunchTimingRing& ring)
    : ring_(ring), saved_ring_(t_current.ring), saved_id_(t_current.id)
{
    {
        std::lock_guard<std::mutex> lock(ring_.mutex);
        record_.id = ++ring_.next_id;
    }
    // Ids are unique only within one ring, so an enclosing scope from another ring is recorded as
    // parent 0.
    record_.parent_id = saved_ring_ == &ring_ ? saved_id_ : 0;
    record_.stage = stage;
    const bool cut_name = copy_text(record_.name, name);
    const bool cut_detail = copy_text(record_.detail, detail);
    record_.truncated = (cut_name || cut_detail) ? 1 : 0;
    // Read after the lock and the copies, so waiting for the mutex does not count as stage time.
    record_.start_us = now_us();
    t_current = {&ring_, record_.id};
}

HostLaunchTimingScope::~HostLaunchTimingScope()
{
    // Taken before the lock for the same reason as the start time.
    record_.duration_us = now_us() - record_.start_us;
    // This relies on scopes ending on their own thread in reverse order of creation; otherwise the
    // current scope would be restored wrongly.
    t_current = {saved_ring_, saved_id_};
    std::lock_guard<std::mutex> lock(ring_.mutex);
    const uint64_t old = ring_.count++;
    HostLaunchTimingRing::Slot& slot = ring_.slots[old % HostLaunchTimingRing::kSlots];
    // The count after the increment, so sequences start at 1.
    slot.sequence = ring_.count;
    slot.record = record_;
}

uint32_t host_launch_timing_snapshot(HostLaunchTimingEntry* out, uint32_t capacity, uint64_t* total,
                                     uint64_t* overwritten, HostLaunchTimingRing& ring)
{
    std::lock_guard<std::mutex> lock(ring.mutex);
    const uint64_t count = ring.count, slots = HostLaunchTimingRing::kSlots;
    if (total)
        *total = count;
    if (overwritten)
        *overwritten = count >= slots ? count - slots : 0;
    if (!out)
        return 0;
    // The smallest limit wins. With a count of 10 and room for 3, the loop reads positions 7, 8
    // and 9, whose sequences are 8, 9 and 10.
    const uint32_t n = uint32_t(std::min<uint64_t>({capacity, slots, count}));
    for (uint32_t k = 0; k < n; ++k) {
        const HostLaunchTimingRing::Slot& slot = ring.slots[(count - n + k) % slots];
        const HostLaunchTimingRecord& r = slot.record;
        HostLaunchTimingEntry& e = out[k];
        e.seq = slot.sequence;
        e.scope_id = r.id;
        e.parent_id = r.parent_id;
        e.start_us = uint64_t(r.start_us);
        e.duration_us = uint64_t(r.duration_us);
        e.stage = r.stage;
        e.ok = r.completed ? 1 : 0;
        e.labels_truncated = r.truncated ? 1 : 0;
        std::memcpy(e.package, r.name, sizeof e.package);
        std::memcpy(e.feature, r.detail, sizeof e.feature);
        e.package[sizeof e.package - 1] = e.feature[sizeof e.feature - 1] = '\0';
    }
    return n;
}

const char* host_launch_timing_stage_name(uint32_t stage)
{
    static const char* const names[] = {"provider_commit",   "runtime_commit", "commit",
                                        "disc_hash",         "prepare_resources", "media_provider",
                                        "resolve",           "overlay_verify", "derived_disc",
                                        "save_state",        "build_disc_index", "overlay_worker",
                                        "overlay_join",      "plugin_activation", "plugin_callback",
                                        "provider_netplay_commit"};
    return stage < sizeof names / sizeof names[0] ? names[stage] : "unknown";
}

}  // namespace VelmoraV4
