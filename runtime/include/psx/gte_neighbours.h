// The GTE's precision side: PGXP hooks, precise vertices, precise NCLIP and the precision
// timeline (geometry-correction cache, frame-generation source map, speculative spans, the replay
// sandbox and checkpoints).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "psx/cpu_state.h"
#include "psx/cycles.h"
#include "psx/gpu_widescreen.h"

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

// Precise NCLIP: may replace the integer MAC0 with the sign of the precise cross product (never
// during a shadow run of native overlay code, which the overlay runtime reports through the
// pointer it installs; without it there is none).
extern int (*g_gte_overlay_shadow_run_active)(void);
int32_t gte_nclip_precise_mac0(int32_t mac0, const uint32_t sxy[3], const uint16_t sz[3],
                               uint32_t hs);

// Precision timeline: every precision datum invalid at once (deferred inside a speculative span).
void gte_precision_timeline_invalidate(void);
// Speculative spans: no cache reads or writes, no precise loads, invalidations owed to the end.
void gte_precision_speculative_begin(void);
void gte_precision_speculative_end(void);
// Replay sandbox: precision and statistics side effects off. Begin answers 1 when it entered.
int gte_replay_side_effects_begin(void);
void gte_replay_side_effects_end(void);
int gte_replay_sandbox_active(void);
// Nested checkpoint of the shadows and the cache, rolled back by render passes.
void gte_precision_checkpoint_begin(void);
void gte_precision_checkpoint_rollback(void);
void gte_precision_tracking_set(int on);
// SWC2 of GTE data register reg to addr.
void gte_precision_store_word(uint32_t addr, uint32_t reg);
void gte_precision_invalidate_word(void);

// Geometry-correction cache: integer screen position -> the precise one projected there.
void gte_geometry_correction_set(int on);
int gte_geometry_correction_enabled(void);
uint32_t gte_geometry_correction_hits(void);
void gte_geometry_correction_stats(uint32_t* lookups, uint32_t* hits, uint32_t* unrecorded, uint32_t* ambiguous);
int gte_geometry_correction_lookup(uint32_t sxy, int32_t* x, int32_t* y);
int gte_geometry_correction_lookup_probe(uint32_t sxy, int32_t* x, int32_t* y);

// The precise record of the vertex word stored at addr: 16.16 x, a record whose upper halfword is
// the integer y the GTE produced (the 16.16 y), and the depth (0 = no record). 1 when one exists.
typedef struct GtePreciseWord {
    int32_t x;
    uint32_t record;
    uint16_t depth;
} GtePreciseWord;
int gte_precision_load_word(uint32_t addr, uint32_t word, GtePreciseWord* out);

// Frame-generation source map: switch, and up to two six-word candidates (hash, tag, camera X,
// Y, Z, Hs) for a screen position.
void gte_fg_source_set(int on);
int gte_fg_source_enabled(void);
int gte_fg_source_lookup(uint32_t sxy, uint32_t out[2][6]);

// Trace counters and dumps this build does not keep.
uint64_t gte_rtp_ring_total(void);
uint64_t gte_latch_total(void);
uint64_t gte_intpl_ring_total(void);
uint64_t gte_get_exec_count(void);
int gte_rtp_ring_dump_json(char* buf, size_t size, uint32_t count);
int gte_latch_dump_json(char* buf, size_t size, uint32_t count);
int gte_intpl_ring_dump_json(char* buf, size_t size, uint32_t count);
int gte_fstat_dump_json(char* buf, size_t size);

#ifdef __cplusplus
}

namespace Velmora::GTE {
struct GTEState;
// Frame-generation source map: one projected vertex with its source tag.
void fgsrc_note(const GTEState& g, uint32_t sxy, uint32_t tag, const int16_t v[3]);
// Precise NCLIP latches: cleared whenever the precision timeline is invalidated.
void nclip_clear_precise_latches();
}  // namespace Velmora::GTE
#endif
