// The render thread and its command ring: the emulator thread records renderer calls as records in
// a byte ring and one render thread replays them in order on the GL context. The module knows
// nothing of what a record means; its user supplies exec, ctx and tick callbacks.
//
// One producer (the emulator thread) calls everything except render_main, rt_tick_at and the
// callbacks, which run on the render thread.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Every record starts on a 16-byte boundary with this header; the payload follows it.
typedef struct RtRecordHeader {
    uint32_t size;     // whole record: payload + 16 rounded up to 16
    uint16_t op;       // 0 is the ring's own (padding, frame end); 1..65535 the user's
    uint16_t arg;      // a small argument of the op
    uint32_t payload;  // payload bytes as requested
    uint32_t seq;      // record and marker counter since start; 0 in padding
} RtRecordHeader;

// Arg of op 0 that marks a frame end (arg 0 is padding up to the ring's end).
#define RT_ARG_FRAME_END 0x8000u

typedef struct RtConfig {
    uint64_t ring_size;  // a power of two, at least 1 MiB
    int32_t max_frames;  // frames recorded but not consumed; below 2 means 1
    void (*exec)(void* user, const RtRecordHeader* header, const void* payload);
    void (*ctx)(void* user, int bind);  // bind 1: make the context current here; 0: release it
    void* user;
    uint64_t (*tick)(void* user, uint64_t now_ns);  // optional; returns the next due time, 0 none
} RtConfig;

typedef struct RtStats {
    uint64_t records, bytes, frames_produced, frames_consumed, acquires, releases, oversize,
        backpressure_waits, ring_full_waits, backpressure_ns, ring_full_ns, acquire_ns, render_busy_ns,
        render_idle_ns, ring_high_water;
    int32_t max_frames, running, held;
} RtStats;

typedef struct RtAcquireEvent {
    uint64_t frame;    // frames produced at the acquire
    uint64_t wait_ns;  // drain, park and bind
    const char* reason;
} RtAcquireEvent;

// 1 when the render thread was started; 0 for a bad config, when running, or without memory or a
// thread (the caller then keeps the context).
int rt_start(const RtConfig* config);
// Drains unless held, stops and joins the thread, frees the ring; the caller owns the context.
void rt_stop(void);
int rt_running(void);
int rt_on_render_thread(void);
int rt_held(void);
// Reserves one record and writes its header; null for op 0, when stopped, while a record is open or
// above half the ring. The caller fills the payload and commits before any other ring call.
void* rt_cmd_begin(uint16_t op, uint16_t arg, uint32_t payload_bytes);
void rt_cmd_commit(void);
// Appends a frame-end marker and waits while more than the limit of frames are in flight.
void rt_frame_end(void);
int64_t rt_frames_ahead(void);
void rt_drain(void);
// Drains, parks the render thread and makes the GL context current on the caller.
void rt_acquire(const char* reason);
void rt_release(void);
// Render thread only: brings the next tick forward to due_ns.
void rt_tick_at(uint64_t due_ns);
void rt_get_stats(RtStats* out);
// Newest first, at most max and 64; returns the count.
int rt_acquire_events(RtAcquireEvent* out, int max);
uint64_t rt_render_idle_ns(void);
// Producer stalls of either kind (ring full, frames ahead).
uint64_t rt_backpressure_events(void);
uint64_t rt_now_ns(void);
// The same clock on SDL's performance counter.
uint64_t host_now_ns_rthf(void);

// Test seam: the next thread creations fail (n of them).
void rt_test_fail_thread_create(int n);

#ifdef __cplusplus
}
#endif
