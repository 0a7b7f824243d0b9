// The GPU timeline: a ring of events the GPU, DMA and renderer note as they happen. Readers copy
// events by sequence number and get them only while they have not been overwritten.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { GPU_TIMELINE_SIZE = 32768 };

typedef struct GpuTimelineEvent {
    uint64_t cycle;
    uint32_t frame;
    uint32_t a;
    uint32_t b;
    uint8_t kind;
} GpuTimelineEvent;

// Kinds: 1 vblank, 2 disp_start, 3 draw_area, 4 ll_start, 5 ll_end, 6 present, 7 present_skip,
// 8 disp_capture, 9 fill.
void gpu_timeline_note(uint8_t kind, uint32_t a, uint32_t b);
void gpu_timeline_set_frozen(int frozen);
uint64_t gpu_timeline_total(void);
int gpu_timeline_get(uint64_t seq, GpuTimelineEvent* out);
const char* gpu_timeline_kind_name(int kind);
// Marks the calling thread as the render thread (1) or not (0): its events carry the guest's cycle
// and frame of the guest's latest event instead of reading the moving counters.
void gpu_timeline_set_render_thread(int on);

#ifdef __cplusplus
}
#endif
