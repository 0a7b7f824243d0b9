// The present thread: a queue of 2 to 4 slots between a producer (the thread that draws pictures)
// and a thread that shows them. The queue knows nothing of OpenGL; the renderer supplies a context
// callback, a present callback that shows a slot and returns a result for the producer (a fence),
// and an optional dispose callback for results nobody collects.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PtConfig {
    int32_t slots;                             // 2 to 4
    int (*ctx)(void* user, int bind);          // on the present thread; bind must return non-zero
    uint64_t (*present)(void* user, int slot, uint64_t payload);
    void (*dispose)(void* user, uint64_t result);  // optional
    void* user;
} PtConfig;

typedef struct PtStats {
    uint64_t submits, presents, waits, wait_ns, present_ns, present_ns_max;
    int32_t slots, queued_high;
} PtStats;

// 1 when the thread runs with its context bound; 0 for a bad config, a failed thread or bind.
int pt_start(const PtConfig* config);
// Lets the thread present what is queued, then stops and joins it.
void pt_stop(void);
int pt_running(void);
// The slot the producer draws into; -1 when not running.
int pt_current(void);
// Queues the current slot with the payload and makes another slot current (waiting for one to
// be free); the result stored for that slot goes to out_result, or to dispose when out_result is
// null. Returns the new current slot, -1 when not running.
int pt_submit(uint64_t payload, uint64_t* out_result, uint64_t* out_wait_ns);
// Waits until nothing is queued or presenting.
void pt_drain(void);
void pt_get_stats(PtStats* out);

// Renderer side: the wish (slots clamped 2..4, used at the next render-thread start), the state
// and the JSON object.
void gl_renderer_set_present_thread(int wanted, int slots);
int gl_renderer_present_thread_active(void);
int gl_renderer_present_thread_json(char* buf, uint64_t size);

#ifdef __cplusplus
}
#endif
