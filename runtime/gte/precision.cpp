// Neutral precision side of the GTE until the precise vertices and the precision timeline land:
// all off, so the integer results stand.
#include "psx/gte_neighbours.h"
#include "psx/pgxp.h"

// PGXP GTE hooks: PGXP disabled.
extern "C" void pgxp_gte_op_end(uint32_t) {}
// PGXP GTE hooks: PGXP disabled.
extern "C" void pgxp_gte_mvmva(const PgxpMvmvaInput*) {}
// PGXP GTE hooks: PGXP disabled.
extern "C" void pgxp_gte_reg_written(uint32_t, uint32_t) {}

// PGXP precise vertices and geometry-correction cache: both off.
extern "C" void gte_precision_note_projection(const GteProjectedVertex*) {}

// Precise NCLIP culling: off, the integer MAC0 stands.
extern "C" int32_t gte_nclip_precise_mac0(int32_t mac0, const uint32_t*, const uint16_t*, uint32_t)
{
    return mac0;
}

// Precision timeline: no replay sandbox.
extern "C" int gte_replay_sandbox_active(void) { return 0; }
// Precision timeline: no frame-generation source map.
extern "C" int gte_fg_source_enabled(void) { return 0; }
// Precision timeline: nothing to invalidate.
extern "C" void gte_precision_timeline_invalidate(void) {}
// Precision timeline: SWC2 carries no precise vertex.
extern "C" void gte_precision_store_word(uint32_t, uint32_t) {}

// Precision timeline: frame-generation source map.
void Velmora::GTE::fgsrc_note(const GTEState&, uint32_t, uint32_t, const int16_t*) {}

// PGXP precise vertices: none.
extern "C" int pgxp_get_precise_vertex(uint32_t, uint32_t, int32_t, int32_t, int32_t*, int32_t*, float*) { return 0; }
extern "C" int pgxp_probe_precise_vertex(uint32_t, int32_t, int32_t) { return 0; }
extern "C" void pgxp_note_rect_bypass(int) {}
extern "C" void pgxp_note_triangle(int) {}
extern "C" void pgxp_note_triangle_detail(const PgxpTriangleDetail*) {}
extern "C" int pgxp_load_projection(uint32_t, uint32_t, float*) { return 0; }
// Geometry-correction cache: off, no precise records; the session's choice is not kept yet.
extern "C" int gte_geometry_correction_enabled(void) { return 0; }
extern "C" void gte_geometry_correction_set(int) {}
extern "C" int gte_precision_load_word(uint32_t, GtePreciseWord*) { return 0; }
// Precision timeline: the frame-generation source map stays off and holds nothing.
extern "C" void gte_fg_source_set(int) {}
extern "C" int gte_fg_source_lookup(uint32_t, uint32_t (*)[6]) { return 0; }
