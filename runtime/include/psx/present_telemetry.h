// Fixed-size records of what the host presented and how long it took: the present ring, load
// transitions, the stack profile, input-to-swap latency and small pictures of presented frames (the
// GPU timeline is in gpu_timeline.h). Writers never allocate (the picture store aside, once); readers
// copy records by sequence number and get them only while they have not been overwritten.
#pragma once

#include <stdint.h>

#include "psx/gpu_timeline.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { PRESENT_RING_SIZE = 4096, LOAD_TRANSITION_RING_SIZE = 512, STACK_PROFILE_SIZE = 512, STACK_PROFILE_STRIDE = 128 };
enum { LATENCY_RING_SIZE = 4096 };
enum { PRESENT_IMAGE_SLOTS = 600, PRESENT_IMAGE_ROWS = 120, PRESENT_IMAGE_MAX_W = 720 };

// kind: 0 blank, 1 native 4:3, 2 wide, 3 canonical. flags bit 0: the wide picture fell back to
// canonical.
typedef struct PresentRingRecord {
    uint32_t frame;
    uint16_t width;
    uint16_t rows;
    uint16_t present_w;
    uint16_t ws_extra;
    uint8_t kind;
    uint8_t flags;
    uint8_t ws_game_mode;
    uint8_t native43;
    int32_t frames_since_tag;
    uint16_t gte_prev_verts;
    uint16_t ovh_prev;
    uint8_t border_match;
} PresentRingRecord;

typedef struct LoadTransitionRecord {
    uint32_t frame;
    uint32_t host_ms;
    uint16_t load_run;
    uint8_t read;
    uint8_t load;
    uint8_t turbo;
} LoadTransitionRecord;

typedef struct StackProfileSample {
    uint32_t frame;
    uint32_t kb;
} StackProfileSample;

// Present ring. The returned record may be amended (kind, flags, present_w) in the same frame.
PresentRingRecord* present_ring_commit(uint8_t kind, uint16_t width, uint16_t rows, uint16_t present_w);
uint64_t present_ring_total(void);
int present_ring_get(uint64_t seq, PresentRingRecord* out);

// Load transitions: a record whenever read, load or turbo changes.
void load_transition_note(int read, int load, int turbo, int load_run);
uint64_t load_transition_total(void);
int load_transition_get(uint64_t seq, LoadTransitionRecord* out);

// Stack depth of the calling frame (every STACK_PROFILE_STRIDE-th frame is kept).
extern uint32_t g_stack_frame_now, g_stack_used_now_kb, g_stack_used_max_kb, g_stack_prof_seq;
void host_stack_sample(uint64_t frame);
// The stored depth of the given stack address for the given frame (the sample's arithmetic).
void host_stack_sample_at(uint64_t frame, uintptr_t stack_base, uintptr_t addr);
int stack_profile_json(char* buf, int size);

// Latency ring: stamps input, paced (1), swap begin (2) and swap end (3) of each frame.
uint64_t latency_ring_frame_begin(void);
uint64_t latency_ring_mark(int which);
void latency_ring_restamp_input(void);
void latency_ring_set_backend(const char* name);
void latency_ring_set_present_mode(int mode);
int latency_ring_summary_json(char* buf, int size, int frames);
int latency_ring_dump_json(char* buf, int size, int frames);

// Present image ring: 120-row RGB565 pictures of presented frames.
void present_image_ring_push(int frame_id, const uint8_t* rgba, unsigned width, int stride_bytes, int bottom_up);
void present_image_ring_push_argb(int frame_id, const uint32_t* argb, unsigned width, unsigned height,
                                  int stride_pixels);
int present_image_ring_thumb_w(unsigned width, unsigned height);
int present_image_ring_accepting(void);
void present_image_ring_set_frozen(int frozen);
int present_image_ring_frozen(void);
uint32_t present_image_ring_span(uint32_t* min_frame, uint32_t* max_frame, uint32_t* count);
uint32_t present_image_ring_sequence_span(int32_t* min_seq, uint32_t* max_seq);
// The picture as 8-bit RGB in a buffer the caller frees (free); 1 when found.
int present_image_ring_get_rgb(int frame_id, uint8_t** out, int32_t* width, int32_t* height);
int present_image_ring_get_sequence_rgb(int seq, uint8_t** out, int32_t* width, int32_t* height, int32_t* frame_id);

// Video telemetry, written by whichever thread presents and read by any: the composition of the
// last present (path 1 software or 2 OpenGL, output scale, six sizes), and the outcome of its
// swap (1 success, 0 failure; negative: no status).
void psx_video_telemetry_compose(int mode, int out_scale, int src_w, int src_h, int win_w, int win_h, int dst_w,
                                 int dst_h);
int psx_video_telemetry_present(int swap_result);
typedef struct PsxVideoTelemetrySnapshot {
    uint64_t presents;
    uint64_t errors;
    uint32_t valid;  // the values below are one consistent composition
    int32_t mode;
    int32_t out_scale;
    uint32_t status_available;
    int32_t sizes[6];
} PsxVideoTelemetrySnapshot;
void psx_video_telemetry_snapshot(PsxVideoTelemetrySnapshot* out);

#ifdef __cplusplus
}
#endif
