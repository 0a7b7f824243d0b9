// The OpenXR back end and the renderer's hand-off to it. This build has no OpenXR runtime: enabling
// fails, no session or frame ever opens, and the begin, view, quad and end operations answer 0. The
// records below still cross the mod API and are validated, stored and read back as they would be
// with a runtime present. Every record carries its size in its first field and is refused when that
// size is wrong. All entry points run on the thread that holds the GL context; none takes a lock.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Controller input snapshot (96 bytes).
typedef struct PsxOpenXrInput {
    uint32_t struct_size;  // 96
    uint32_t focused;
    uint32_t active[2];  // left, right controller
    uint32_t synthetic;
    float stick[2][2];  // x, y of each controller
    uint32_t reserved0;
    uint64_t sequence;
    float trigger[2];
    float squeeze[2];
    uint32_t trigger_active[2];
    uint32_t squeeze_active[2];
    uint32_t buttons[2];
    uint32_t buttons_active[2];
} PsxOpenXrInput;

typedef struct PsxOpenXrHandPose {
    uint32_t active;
    uint32_t flags;
    float position[3];     // metres
    float orientation[4];  // quaternion x, y, z, w
} PsxOpenXrHandPose;

// Hand tracking snapshot (240 bytes); sequence is the tracking generation.
typedef struct PsxOpenXrHands {
    uint32_t struct_size;  // 240
    uint32_t focused;
    uint32_t synthetic;
    uint32_t origin_valid;
    uint64_t sequence;
    uint64_t predicted_time;
    uint32_t age_ms;  // all ones = unknown
    uint32_t reserved0;
    double origin_position[3];     // metres
    double origin_orientation[4];  // x, y, z, w
    PsxOpenXrHandPose pose[2][2];  // two hands, two poses each
} PsxOpenXrHands;

// A picture a mod places in the headset view (64 bytes).
typedef struct PsxOpenXrSurface {
    uint32_t struct_size;  // 64
    uint32_t index;        // 0 or 1
    uint32_t width;        // pixels, 1..1024
    uint32_t height;       // pixels, 1..1024
    uint32_t flags;        // bit 0: turn to face the viewer
    float position[3];     // metres, each finite and within 100
    float orientation[4];  // quaternion x, y, z, w; squared length within 0.01 of 1
    float size_m[2];       // width and height in metres, 0.001..2
    const void* pixels;    // RGBA, width * height * 4 bytes
} PsxOpenXrSurface;

typedef struct PsxOpenXrEyePose {
    float position[3];     // metres
    float orientation[4];  // x, y, z, w
} PsxOpenXrEyePose;

typedef struct PsxOpenXrEyeView {
    int32_t rotation[9];  // 4.12 fixed point, row-major
    int32_t translation[3];
    int32_t reserved[2];
    int32_t projection[4];  // 16.16 fixed point
} PsxOpenXrEyeView;

// Back-end statistics (640 bytes). This build keeps every field 0 apart from stage, the enabled
// flag and the surface counters.
typedef struct PsxOpenXrStats {
    uint32_t compiled, enabled, initialized, running, state, tracking, frame_open;
    int32_t result;
    int32_t last_failure_result;
    uint32_t reserved0;
    const char* last_failure;
    uint64_t view_flags;
    const char* stage;
    uint64_t waits, submitted, empty, failures, predicted_time;
    float ipd_m;
    uint32_t reserved1;
    double units_per_meter;
    uint64_t gl_version, min_gl_version, max_gl_version;
    int64_t swapchain_format;  // GL internal format of the swapchain images
    char runtime[128];
    PsxOpenXrEyePose eye_pose[2];
    float eye_fov[2][4];  // left, right, up, down (radians)
    uint32_t reserved2;
    PsxOpenXrEyeView eye_view[2];
    uint64_t submitted_pair_id, submitted_guest_cycle, submitted_predicted_time;
    uint32_t submitted_layer;
    uint64_t quad_submitted;
    double quad_distance_m, quad_width_m, quad_height_m;
    uint32_t submitted_source;
    uint64_t native_submitted, submitted_native_frame, losses;
    uint32_t submitted_surfaces;
    uint64_t surface_uploads, surface_failures;
} PsxOpenXrStats;

// Fills one swapchain image of texture, width x height. view: the eye (0 left, 1 right) for a
// stereo frame, 0 for the native picture. 1 on success.
typedef int (*PsxOpenXrCopy)(uint32_t view, uint32_t texture, int32_t width, int32_t height);

// --- back end ------------------------------------------------------------------------------------
// Resets every record; 1 when on is 0, 0 otherwise (there is no runtime to enable).
int psx_openxr_enable(int on);
void psx_openxr_shutdown(void);
// Clears the hands record and starts a new tracking generation; returns it.
uint64_t psx_openxr_recenter(void);
int psx_openxr_input(PsxOpenXrInput* io);
void psx_openxr_input_snapshot(PsxOpenXrInput* out);
int psx_openxr_hands(PsxOpenXrHands* io);
int psx_openxr_surface_valid(const PsxOpenXrSurface* s);
// Stores a copy of the surface and its pixels while tracking inside an open frame.
int psx_openxr_surface(const PsxOpenXrSurface* s);
int psx_openxr_surface_get(uint32_t index, PsxOpenXrSurface* out);
void psx_openxr_stats(PsxOpenXrStats* out);
int psx_openxr_session_active(void);
int psx_openxr_interp_gate(int a, int b, int c, int d);
uint64_t psx_openxr_view(void);
uint64_t psx_openxr_begin(uint32_t width, uint32_t height, double units_per_m);
uint64_t psx_openxr_quad(double distance_m, double width_m, double height_m);
uint64_t psx_openxr_end(int submit, PsxOpenXrCopy copy);
void psx_openxr_pair_metadata(uint64_t pair_serial, uint64_t guest_cycle);
void psx_openxr_native_metadata(uint64_t native_frame);

// --- the mod API's side: the renderer's guards, then the back end ----------------------------------
int psx_mod_openxr_enable(int on);
uint64_t psx_mod_openxr_recenter(void);
int psx_mod_openxr_quad(double distance_m, double width_m, double height_m);
int psx_mod_openxr_surface(const PsxOpenXrSurface* s);
// Shows the plain picture as a quad distance_m in front of the viewer; a distance of 0 turns it off.
int psx_mod_openxr_native_surface(double distance_m, double width_m, double units_per_m);
int psx_mod_openxr_begin(uint32_t width, uint32_t height, double units_per_m);
uint64_t psx_mod_openxr_view(void);
int psx_mod_openxr_input(PsxOpenXrInput* io);
int psx_mod_openxr_hands(PsxOpenXrHands* io);
uint64_t psx_mod_openxr_end(int submit);

// --- copy callbacks (run inside a back-end frame on the GL thread) ---------------------------------
int openxr_copy_eye(uint32_t eye, uint32_t texture, int32_t width, int32_t height);
int openxr_copy_native(uint32_t view, uint32_t texture, int32_t width, int32_t height);
// Draws texture into the bound draw framebuffer at 0, 0, width x height; flip turns it upside
// down, gamma != 1 applies pow(rgb, 1/gamma), to_linear converts sRGB to linear. Restores the
// state it changes.
int openxr_color_draw(uint32_t texture, int32_t width, int32_t height, int flip, float gamma, int to_linear);

// Test seam: replaces the statistics record (to reach the paths a runtime would open).
void psx_openxr_test_set_stats(const PsxOpenXrStats* stats);

#ifdef __cplusplus
}

static_assert(sizeof(PsxOpenXrInput) == 96 && offsetof(PsxOpenXrInput, sequence) == 40 &&
              offsetof(PsxOpenXrInput, buttons_active) == 88);
static_assert(sizeof(PsxOpenXrHands) == 240 && offsetof(PsxOpenXrHands, age_ms) == 32 &&
              offsetof(PsxOpenXrHands, origin_position) == 40 && offsetof(PsxOpenXrHands, pose) == 96);
static_assert(sizeof(PsxOpenXrSurface) == 64 && offsetof(PsxOpenXrSurface, position) == 20 &&
              offsetof(PsxOpenXrSurface, size_m) == 48 && offsetof(PsxOpenXrSurface, pixels) == 56);
static_assert(sizeof(PsxOpenXrStats) == 640 && offsetof(PsxOpenXrStats, frame_open) == 24 &&
              offsetof(PsxOpenXrStats, stage) == 56 && offsetof(PsxOpenXrStats, swapchain_format) == 144 &&
              offsetof(PsxOpenXrStats, eye_pose) == 280 && offsetof(PsxOpenXrStats, eye_view) == 372 &&
              offsetof(PsxOpenXrStats, submitted_pair_id) == 520 &&
              offsetof(PsxOpenXrStats, surface_uploads) == 624);
#endif
