// Two CPU picture filters a console host can run over each finished 32-bit frame before presenting
// it: a blend of every frame with the one before it, and a guard that limits how fast the picture's
// average colour may change (and limits for longer after it flashed back and forth). Bytes 0..2 of a
// pixel are the colour channels, byte 3 alpha; RGBA and BGRA behave the same.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RecompFrameBlend {
    uint32_t* prev;   // stored previous frame, rows packed
    size_t capacity;  // pixels prev can hold; only grows
    int32_t width, height;
    int32_t has_prev;
} RecompFrameBlend;

typedef struct RecompFlashGuard {
    uint32_t* prev;  // stored previous output frame, rows packed
    size_t capacity;
    int32_t width, height;
    int32_t has_prev;
    int32_t limit;  // 0..255, largest change of a channel mean per frame; 0 is off
    int32_t out_mean[3];
    int32_t in_mean[3];
    int32_t limited_run;
    int32_t last_direction;  // sign of the last large input change
    int32_t hold;            // frames left of a flash hold
    uint64_t frames, limited_frames, flashes;
    int32_t max_change;
} RecompFlashGuard;

typedef struct RecompFlashGuardStats {
    uint64_t frames;
    uint64_t limited_frames;
    uint64_t flashes;
    int32_t max_change;
    int32_t holding;
} RecompFlashGuardStats;

RecompFrameBlend* recomp_frame_blend_create(void);
void recomp_frame_blend_destroy(RecompFrameBlend* state);
void recomp_frame_blend_reset(RecompFrameBlend* state);
// 1 when the frame was blended; 0 when it only became the stored frame or was rejected.
int recomp_frame_blend_apply(RecompFrameBlend* state, uint32_t* pixels, int32_t width, int32_t height, size_t stride);
// Blends against the stored frame without replacing it.
int recomp_frame_blend_apply_holding(RecompFrameBlend* state, uint32_t* pixels, int32_t width, int32_t height,
                                     size_t stride);

RecompFlashGuard* recomp_flash_guard_create(void);
void recomp_flash_guard_destroy(RecompFlashGuard* state);
void recomp_flash_guard_reset(RecompFlashGuard* state);
void recomp_flash_guard_set_limit(RecompFlashGuard* state, int32_t limit);
int32_t recomp_flash_guard_get_limit(const RecompFlashGuard* state);
// Filters the frame in place; 1 when it changed the frame.
int recomp_flash_guard_apply(RecompFlashGuard* state, uint32_t* pixels, int32_t width, int32_t height, size_t stride);
void recomp_flash_guard_get_stats(const RecompFlashGuard* state, RecompFlashGuardStats* out);

#ifdef __cplusplus
}
#endif
