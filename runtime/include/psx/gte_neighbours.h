// The GTE's precision side: PGXP hooks, precise vertices, precise NCLIP and the precision
// timeline. Until those modules land, runtime/gte/precision.cpp answers neutrally (all off).
#pragma once

#include <stdint.h>

#include "psx/cpu_state.h"
#include "psx/cycles.h"
#include "psx/gpu_widescreen.h"
#include "psx/mod_runtime.h"
#include "psx/netplay.h"

#ifdef __cplusplus
extern "C" {
#endif

// PGXP hooks of the GTE.
typedef struct PgxpMvmvaInput {
    uint32_t matrix, vector, translation, shift;
    int16_t m[9];  // M11..M33, row by row
    int16_t v[3];
    int64_t t[3];  // translation terms, already times 4096
    int32_t mac[3];
    int32_t ir[3];
    uint32_t flag;
} PgxpMvmvaInput;
void pgxp_gte_op_end(uint32_t op);
void pgxp_gte_mvmva(const PgxpMvmvaInput* in);
void pgxp_gte_reg_written(uint32_t reg, uint32_t value);

// Everything the precision side (precise screen XY, projection record, geometry-correction
// cache) needs of one projected vertex.
typedef struct GteProjectedVertex {
    int64_t mac_sum[3];   // the sums the projection used, unwrapped
    int64_t x, y;         // 16.16 screen position after the offsets (or the pose override)
    int64_t factor_num;   // horizontal factor applied to X (squeeze, dome or 1:1)
    int64_t factor_den;
    uint32_t cmd;
    uint32_t sxy2;        // the packed integer result
    int32_t mac1, mac2;
    int32_t ir1, ir2;
    uint32_t hs;
    int32_t ofx, ofy;
    uint16_t sz3;
    uint16_t pose_override;  // 1: X and Y come from the render pose's projection
} GteProjectedVertex;
void gte_precision_note_projection(const GteProjectedVertex* v);

// Precise NCLIP: may replace the integer MAC0 with the sign of the precise cross product.
int32_t gte_nclip_precise_mac0(int32_t mac0, const uint32_t sxy[3], const uint16_t sz[3],
                               uint32_t hs);

// Precision timeline.
int gte_replay_sandbox_active(void);
int gte_fg_source_enabled(void);
void gte_precision_timeline_invalidate(void);
void gte_precision_store_word(uint32_t addr, uint32_t reg);
// Geometry correction (precise vertices for the renderer) is on.
int gte_geometry_correction_enabled(void);
// The precise record of a vertex word stored at addr: 16.16 x, a record whose upper halfword is
// the integer y the GTE produced, and the depth (0 = no record). 1 when one exists.
typedef struct GtePreciseWord {
    int32_t x;
    uint32_t record;
    uint16_t depth;
} GtePreciseWord;
int gte_precision_load_word(uint32_t addr, GtePreciseWord* out);
// Frame-generation source map: switch, and up to two six-word candidates for a screen position.
void gte_fg_source_set(int on);
int gte_fg_source_lookup(uint32_t sxy, uint32_t out[2][6]);

#ifdef __cplusplus
}

namespace Velmora::GTE {
struct GTEState;
// Frame-generation source map: one projected vertex with its source tag.
void fgsrc_note(const GTEState& g, uint32_t sxy, uint32_t tag, const int16_t v[3]);
}  // namespace Velmora::GTE
#endif
