#include "psx/gpu_timeline.h"

#include <atomic>
#include <mutex>

#include "psx/cycles.h"
#include "psx/frame_count.h"

namespace {

GpuTimelineEvent s_timeline[GPU_TIMELINE_SIZE];
std::atomic<uint64_t> s_timeline_total{0};
std::atomic<bool> s_timeline_frozen{false};
// The guest thread and, with threaded rendering, the render thread both note events.
std::mutex s_timeline_write;
// The guest's cycle and frame at its latest event (under s_timeline_write): the render thread's
// events carry them, since the guest's counters may be moving while the render thread runs.
uint64_t s_timeline_guest_cycle = 0;
uint32_t s_timeline_guest_frame = 0;
thread_local bool t_render_thread = false;

}  // namespace

extern "C" {

void gpu_timeline_set_render_thread(int on) { t_render_thread = on != 0; }

void gpu_timeline_note(uint8_t kind, uint32_t a, uint32_t b)
{
    if (s_timeline_frozen.load(std::memory_order_relaxed))
        return;
    const bool guest = !t_render_thread;
    std::lock_guard<std::mutex> lock(s_timeline_write);
    if (guest) {
        s_timeline_guest_cycle = psx_cycle_count;
        s_timeline_guest_frame = uint32_t(s_frame_count);
    }
    const uint64_t total = s_timeline_total.load(std::memory_order_relaxed);
    GpuTimelineEvent& e = s_timeline[total & (GPU_TIMELINE_SIZE - 1)];
    e.cycle = s_timeline_guest_cycle;
    e.frame = s_timeline_guest_frame;
    e.a = a;
    e.b = b;
    e.kind = kind;
    s_timeline_total.store(total + 1, std::memory_order_release);
}

void gpu_timeline_set_frozen(int frozen) { s_timeline_frozen.store(frozen != 0, std::memory_order_relaxed); }

uint64_t gpu_timeline_total(void) { return s_timeline_total.load(std::memory_order_acquire); }

int gpu_timeline_get(uint64_t seq, GpuTimelineEvent* out)
{
    const uint64_t total = gpu_timeline_total();
    if (!out || seq >= total || total - seq > GPU_TIMELINE_SIZE)
        return 0;
    *out = s_timeline[seq & (GPU_TIMELINE_SIZE - 1)];
    return 1;
}

const char* gpu_timeline_kind_name(int kind)
{
    static const char* const kNames[] = {"?",      "vblank",  "disp_start",   "draw_area",    "ll_start",
                                         "ll_end", "present", "present_skip", "disp_capture", "fill"};
    return kind >= 1 && kind <= 9 ? kNames[kind] : "?";
}

}  // extern "C"
