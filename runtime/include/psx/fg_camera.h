// Camera-motion fit and placement for frame generation: sets of captured triangles, the rigid
// camera motion between two frames per view, the class of every vertex, the position of every
// vertex at a time between the frames, the pairing of source-less HUD pieces and the per-view
// affine maps. Pure functions: scratch memory lives only for the duration of a call.
//
// A fit runs from frame A (the first set) to frame B (the second set, whose vertices are classified
// and placed): t = 0 gives frame A's positions, t = 1 frame B's as recorded.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One captured triangle of a stored frame.
typedef struct FgPrim {
    uint32_t cmd;       // index of the triangle's command in its history slot
    uint32_t hash;      // drawing attributes and draw area, not the vertex positions
    uint32_t view_key;  // hash of the draw area: triangles under one draw area form one view
    float area[4];      // draw area left, top, right, bottom relative to the displayed rectangle
    uint32_t src[3];    // per vertex: the guest vertex that was projected here; 0 = none
    float sx[3], sy[3]; // screen position relative to the displayed rectangle
    float pos[9];       // view-space x, y, z of each vertex (z along the viewing axis)
    float scale[3];     // projection scale H: screen offset = H * x / z
    float depth[3];     // recorded vertex depths, 0 = none
} FgPrim;

typedef struct FgPrimSet {
    FgPrim* items;
    uint32_t count;
    uint32_t capacity;
} FgPrimSet;

typedef struct FgCamParams {
    int32_t iterations;       // sampling iterations per view
    float tolerance;          // inlier tolerance in screen pixels
    float min_inlier_ratio;
    uint32_t min_pairs;       // also the size from which a failing view fails the whole fit
    float max_rotation;       // radians
    float max_move_ratio;     // of the view's median depth
    float object_ratio;       // own movement of an object vertex, of its depth (plus 1)
    int32_t partial;          // a fit with some failed views succeeds with the others
    int32_t reproject;        // placement leaves small views unmoved
} FgCamParams;

typedef struct FgCamView {
    uint32_t key;
    uint32_t sources;   // frame B source points gathered
    uint32_t pairs;     // matched pairs
    uint32_t inliers;   // inliers of the final model
    int32_t ok;
    float area[4];
    double rotation[4];     // unit quaternion w, x, y, z: frame A point P is at R P + T in frame B
    double translation[3];
    const char* reason;
} FgCamView;

enum { FG_MAX_VIEWS = 4 };

typedef struct FgCamFit {
    int32_t ok;
    int32_t reproject;
    const char* reason;  // first failure text, null when none
    uint32_t views;
    uint32_t prims;
    uint32_t place_camera, place_object, place_neighbour, place_unchanged;
    uint32_t clamped;  // placement: depths raised to the near limit
    uint32_t guessed;  // placement: neighbour guesses from primitives whose vertices disagree
    FgCamView view[FG_MAX_VIEWS];
} FgCamFit;

enum { FG_CLS_UNCHANGED = 0, FG_CLS_CAMERA = 1, FG_CLS_OBJECT = 2, FG_CLS_NEIGHBOUR = 3 };

// One per vertex of frame B, three per primitive in primitive order.
typedef struct FgVertexClass {
    uint8_t cls;
    int8_t view;      // index into the fit's views, -1 none
    uint8_t matched;  // one of its view's matched pairs
    float other[3];   // objects: the matched vertex's view-space position in frame A
} FgVertexClass;

void fg_prims_reset(FgPrimSet* set);
void fg_prims_free(FgPrimSet* set);
// 0 (set unchanged) when the storage cannot grow.
int fg_prims_add(FgPrimSet* set, const FgPrim* prim);
// FNV-1a over n 32-bit words, each fed lowest byte first; 0x811C9DC5 starts a fresh hash.
uint32_t fg_hash(uint32_t h, const uint32_t* words, size_t n);

void fg_cam_defaults(FgCamParams* params);
// classes: 3 x b->count entries. 1 when the fit may be used.
int fg_cam_fit(const FgPrimSet* a, const FgPrimSet* b, const FgCamParams* params, FgCamFit* fit,
               FgVertexClass* classes);
// px, py: 3 x b->count floats; margins: null or 4 views x {left, top, right, bottom}.
void fg_cam_place(const FgPrimSet* b, FgCamFit* fit, const FgVertexClass* classes, double t, float* px, float* py,
                  float* margins);
void fg_hud_lerp(const FgPrimSet* b, const FgPrimSet* other, double t, float* px, float* py, float tolerance);
// flags: one byte per primitive of set.
void fg_hud_match(const FgPrimSet* set, const FgPrimSet* other, float tolerance, uint8_t* flags);
// A 3x3 row-major matrix and a translation carrying a view-space point of frame B (affine) or of
// frame A (affine_older) of view k to time t; 0 for a null fit or k outside the views.
int fg_view_affine(const FgCamFit* fit, int k, double t, float* matrix, float* vector);
int fg_view_affine_older(const FgCamFit* fit, int k, double t, float* matrix, float* vector);

// Test seam: of the coming allocations of frame generation, the first `after` succeed and the next
// `count` fail.
void fg_test_fail_alloc(int after, int count);

#ifdef __cplusplus
}
#endif
