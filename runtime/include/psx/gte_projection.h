// Projection enhancements around the console-exact RTPS/RTPT: widescreen squeeze, sky-dome
// expansion, field-of-view scale of H, and the render pose through which mod render passes
// re-project the scene. Module state lives for the whole run; every setter takes effect at the
// next projected vertex.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Pose of a render pass. Matrix elements are 4.12 fixed point (4096 = 1.0).
typedef struct GteRenderPose {
    int32_t enabled;
    int32_t m00, m01, m02;
    int32_t m10, m11, m12;
    int32_t m20, m21, m22;
    int32_t view_x, view_y, view_z;  // world units, added to the camera translation
    int32_t proj_override;           // non-zero: the pose's own projection replaces the division
    int32_t proj_divisor;            // 0 = no H rescale of the override
    int32_t focal_x, focal_y;
    int32_t offset_x, offset_y;
} GteRenderPose;

// Window aspect w:h; projected X is scaled by 4h:3w. Non-positive arguments reset to 1:1.
void gte_set_display_aspect(int32_t w, int32_t h);
// H is scaled by num/den before the division; either <= 0 resets to 1/1.
void gte_set_fov_scale(int32_t num, int32_t den);
// Reads [video] fov_scale from game.toml; 1.0 when absent or invalid (reported on stderr).
double psx_projection_scale_load_config(const char* path);

void gte_ws_set_suppress(int32_t flag);
void gte_ws_set_far_threshold(int32_t sz3);
int32_t gte_ws_get_far_threshold(void);
// Reports the depth statistics since the last call and resets them; outputs may be null.
void gte_ws_get_sz_stats(int32_t* out_min, int32_t* out_max, int32_t* out_count, int32_t* out_far);
// Far geometry is widened by 3a:4b when a, b > 0 and 4b < 3a, else by 1:1.
void gte_ws_set_dome_expand(int32_t on, int32_t a, int32_t b);
void gte_ws_configure_dome_sites(const uint32_t* sites, int32_t n);
void gte_dome_probe(int32_t on, int32_t threshold);
int32_t gte_dome_probe_dump(uint32_t* sites, uint32_t* counts, uint32_t* max_sz3, int32_t capacity);

void gte_render_pose_set(const GteRenderPose* pose);
void gte_render_pose_get(GteRenderPose* pose);
void gte_render_view_set(const int32_t* xyz);
void gte_render_view_get(int32_t* xyz);

#ifdef __cplusplus
}

static_assert(sizeof(GteRenderPose) == 19 * 4);
#endif
