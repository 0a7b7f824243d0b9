// Pose maths between a headset's tracking space (metres, y up, z backward) and the game's camera
// (game units, y down, z forward): quaternions to rotation matrices, an eye pose and field of view to
// the fixed-point render view of the mod API, and a tracked pose to game coordinates. Pure
// functions: on any refusal they return 0 and write nothing.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The mod API's render-view record (76 bytes), laid out as the GTE's render pose.
typedef struct RenderPoseRecord {
    uint32_t struct_size;  // 76
    int32_t R[3][3];       // rotation, row-major, 4.12 fixed point (4096 = 1.0)
    int32_t T[3];          // translation, game units
    uint32_t projection;   // 1: the projection below applies
    uint32_t proj_divisor;  // at most 65535; written 0
    int32_t focal_x, focal_y, offset_x, offset_y;  // pixels, 16.16 fixed point
} RenderPoseRecord;

// Quaternions are (x, y, z, w), positions (x, y, z) in metres, fields of view the angles
// (left, right, up, down) in radians.

// Row-major rotation of q after normalising it; 0 when a component is not finite or the squared
// length lies outside 0.5..1.5.
int matrix(const double q[4], double out[3][3]);
// The render view of an eye (width x height pixels, at most 1024 x 512) looking at the game from
// the tracking origin, with units_per_m game units to the metre (1..65536).
int vr_pose_to_view(const double eye_q[4], const double eye_p[3], const double origin_q[4], const double origin_p[3],
                    const double fov[4], double units_per_m, int32_t width, int32_t height, RenderPoseRecord* out);
// A tracked pose (a hand, say) relative to the origin, as a rotation and a translation in game units.
int vr_pose_to_transform(const double pose_q[4], const double pose_p[3], const double origin_q[4],
                         const double origin_p[3], double units_per_m, double rotation[3][3], double translation[3]);

#ifdef __cplusplus
}

static_assert(sizeof(RenderPoseRecord) == 76 && offsetof(RenderPoseRecord, T) == 40 &&
              offsetof(RenderPoseRecord, projection) == 52 && offsetof(RenderPoseRecord, focal_x) == 60);
#endif
