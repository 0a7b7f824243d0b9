// The composition of the last present, published without a lock: a generation counter that is odd
// while the values change lets a reader throw a torn copy away.
#include <atomic>
#include <cstring>

#include "psx/present_telemetry.h"

namespace {

constexpr int kValues = 8;
constexpr int kReadAttempts = 3;

// Zero means nothing has been composed yet. Each composition adds two, so a nonzero even value
// marks a complete set.
std::atomic<uint32_t> s_generation{0};
std::atomic<int32_t> s_values[kValues];
std::atomic<uint64_t> s_presents{0};
std::atomic<uint64_t> s_errors{0};
std::atomic<uint32_t> s_status_available{0};

static_assert(sizeof(PsxVideoTelemetrySnapshot) == 56, "the debug server reads 56 bytes");

}  // namespace

// One composition must end before the next begins: two overlapping ones would bring the generation
// back to even while values still change.
extern "C" void psx_video_telemetry_compose(int mode, int out_scale, int src_w, int src_h, int win_w, int win_h,
                                            int dst_w, int dst_h)
{
    const int32_t v[kValues] = {mode, out_scale, src_w, src_h, win_w, win_h, dst_w, dst_h};
    s_generation.fetch_add(1, std::memory_order_acq_rel);
    // The release half of each exchange publishes the odd generation with the value. A reader that
    // picks up a new value therefore sees a changed generation in its second check and drops the
    // copy.
    for (int i = 0; i < kValues; ++i)
        s_values[i].exchange(v[i], std::memory_order_acq_rel);
    s_generation.fetch_add(1, std::memory_order_acq_rel);
}

// Positive counts a present, zero counts an error, and both return 1. A negative result counts as
// neither, marks the status unavailable and returns 0.
extern "C" int psx_video_telemetry_present(int swap_result)
{
    const uint32_t available = swap_result >= 0 ? 1u : 0u;
    s_status_available.store(available, std::memory_order_release);
    if (swap_result > 0)
        s_presents.fetch_add(1, std::memory_order_relaxed);
    else if (swap_result == 0)
        s_errors.fetch_add(1, std::memory_order_relaxed);
    return int(available);
}

extern "C" void psx_video_telemetry_snapshot(PsxVideoTelemetrySnapshot* out)
{
    if (!out)
        return;
    std::memset(out, 0, sizeof *out);
    out->presents = s_presents.load(std::memory_order_relaxed);
    out->errors = s_errors.load(std::memory_order_relaxed);
    out->status_available = s_status_available.load(std::memory_order_acquire);
    // An unfinished or torn copy uses up an attempt. After three, valid stays 0 from the memset,
    // though the counters above are already filled in.
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        const uint32_t g0 = s_generation.load(std::memory_order_acquire);
        if (g0 == 0 || (g0 & 1u))
            continue;
        int32_t v[kValues];
        for (int i = 0; i < kValues; ++i)
            v[i] = s_values[i].load(std::memory_order_acquire);
        if (s_generation.load(std::memory_order_acquire) != g0)
            continue;
        out->valid = 1;
        out->mode = v[0];
        out->out_scale = v[1];
        for (int i = 0; i < 6; ++i)
            out->sizes[i] = v[2 + i];
        return;
    }
}
