#include "host/launch_timing.h"

#include <chrono>
#include <cstring>

namespace VelmoraV4 {

namespace {

struct CurrentScope {
    HostLaunchTimingRing* ring = nullptr;
    uint64_t id = 0;
};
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
    if (!src)
        return false;
    const size_t len = std::strlen(src);
    const size_t n = len < sizeof dst - 1 ? len : sizeof dst - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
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
    record_.parent_id = saved_ring_ == &ring_ ? saved_id_ : 0;
    record_.stage = stage;
    const bool cut_name = copy_text(record_.name, name);
    const bool cut_detail = copy_text(record_.detail, detail);
    record_.truncated = (cut_name || cut_detail) ? 1 : 0;
    record_.start_us = now_us();
    t_current = {&ring_, record_.id};
}

HostLaunchTimingScope::~HostLaunchTimingScope()
{
    record_.duration_us = now_us() - record_.start_us;
    t_current = {saved_ring_, saved_id_};
    std::lock_guard<std::mutex> lock(ring_.mutex);
    const uint64_t old = ring_.count++;
    HostLaunchTimingRing::Slot& slot = ring_.slots[old % HostLaunchTimingRing::kSlots];
    slot.sequence = ring_.count;
    slot.record = record_;
}

}  // namespace VelmoraV4
