// Precision geometry: shadows of precise screen positions beside the integer words, carried
// through CPU instructions, and what the GPU asks of them.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The shadow of one 32-bit word or register: precise 16.16 halves (a screen X and Y for a packed
// SXY word), depth, flags, the word it describes and the generation under which it is current.
typedef struct PGXPValue {
    int32_t x, y;
    int16_t z;
    uint16_t flags;
    uint32_t value;
    uint32_t gen;
    float proj[4];  // homogeneous screen record of a projected vertex
} PGXPValue;

#define PGXP_X_VALID 0x01u
#define PGXP_Y_VALID 0x02u
#define PGXP_Z_VALID 0x04u
#define PGXP_PROJ_VALID 0x08u
#define PGXP_X_DERIVED 0x10u  // came from fractional arithmetic
#define PGXP_Y_DERIVED 0x20u

// Real-valued shadow of a register, usable while current and its integer is the register's value.
typedef struct PgxpScalar {
    double value;
    int32_t integer;
    uint32_t gen;
} PgxpScalar;

// A memory word's shadow detached for relocation.
typedef struct PGXPWordShadow {
    uint32_t address, value, gen, has_shadow;
    int32_t x, y;
    int16_t z;
    uint16_t flags;
    float proj[4];
} PGXPWordShadow;

// Non-zero while PGXP is enabled and not suppressed; the CPU hooks do nothing while it is 0 and
// the interpreter's fast path then leaves them out.
extern int32_t g_pgxp_active;

// A store not made by the CPU (DMA, host) replaced the word at this RAM offset or scratchpad address.
void pgxp_invalidate_word(uint32_t addr);
// Every shadow stale at once (deferred to the end of a suppression).
void pgxp_invalidate_all(void);

struct CPUState;
// Precision tracking through CPU instructions (the interpreter's hooks). Shifts pass the source
// (rt) value and the shift amount; MFHI/MFLO (result, result, 0); MTHI/MTLO (rs, rs, 0).
void psx_pgxp_alu(struct CPUState* ctx, uint32_t word, uint32_t result, uint32_t a, uint32_t b);
void psx_pgxp_load(struct CPUState* ctx, uint32_t word, uint32_t addr, uint32_t value);
void psx_pgxp_store(struct CPUState* ctx, uint32_t word, uint32_t addr, uint32_t value);
void psx_pgxp_muldiv(struct CPUState* ctx, uint32_t word, uint32_t hi, uint32_t lo, uint32_t rs, uint32_t rt);
void psx_pgxp_cop2(struct CPUState* ctx, uint32_t word, uint32_t value, uint32_t addr);

// For translated code: how psx_pgxp_alu follows pure word `word` outside CPU mode, and the register
// shadow it writes (*shadow: 0-31 a general register, 32 HI, 33 LO). NONE: nothing; INTEGER: the
// shadow becomes the result's integer one; UPPER: that with the exact high half of a LUI; MOVE: a
// copy of the shadow of register *source (the result's integer one when that is not current, and
// brought in line with the result); BITWISE: AND, OR, XOR, NOR and their immediate forms but the
// moves, made by pgxp_alu_bitwise; OTHER: anything else (the hook itself).
enum { PGXP_ALU_NONE, PGXP_ALU_INTEGER, PGXP_ALU_UPPER, PGXP_ALU_MOVE, PGXP_ALU_BITWISE, PGXP_ALU_OTHER };
int pgxp_alu_form(uint32_t word, uint32_t* shadow, uint32_t* source);
// The shadow of a bitwise word's result as the hook makes it outside CPU mode, with its sources'
// values a (rs) and b (rt; unused for the immediate forms); returns the result.
uint32_t pgxp_alu_bitwise(uint32_t word, uint32_t result, uint32_t a, uint32_t b);
// What in-line code reads and writes for those forms: the 34 register shadows, the generation
// under which a shadow is current, and the CPU-mode switch (non-zero: the hook decides every form).
PGXPValue* pgxp_gpr_shadows(void);
const uint32_t* pgxp_generation_word(void);
const int* pgxp_cpu_mode_word(void);
// And for in-line loads: the register scalars, where the RAM shadow table's address is kept (null
// while there is none; entry k shadows the word at RAM offset 4k), and the checkpoint depth (while
// it is not 0 the hook logs the entries it writes).
PgxpScalar* pgxp_gpr_scalars(void);
PGXPValue* const* pgxp_ram_shadows_word(void);
const int32_t* pgxp_checkpoint_depth_word(void);

// Switches and settings.
void pgxp_set_enabled(int on);
int pgxp_enabled(void);
int pgxp_active(void);
void pgxp_set_cpu_mode(int on);
int pgxp_cpu_mode(void);
void pgxp_set_projection_tracking(int on);
int pgxp_projection_tracking(void);
void pgxp_set_tolerance(float pixels);
float pgxp_tolerance(void);
void pgxp_set_position_fallback(int on);
int pgxp_position_fallback(void);
void pgxp_set_preserve_projection(int on);
int pgxp_preserve_projection(void);
void pgxp_set_culling(int on);
int pgxp_culling(void);

// A mod plugin's request for PGXP: on, on with CPU mode, on with culling.
void pgxp_mod_request(int on, int cpu, int cull);
int pgxp_mod_requested(int* cpu, int* cull);
int pgxp_mod_request_take(int* cpu, int* cull);

// Nested suspension of all tracking (replays, speculative spans).
void pgxp_suppress_begin(void);
void pgxp_suppress_end(void);

// Nested checkpoint of every shadow; only the outermost one logs and restores.
void pgxp_checkpoint_begin(void);
void pgxp_checkpoint_rollback(void);

// Detaching and re-attaching one memory word's shadow: 1 when done exactly, else 0 and nothing changes.
int pgxp_capture_word_shadow(uint32_t addr, uint32_t value, PGXPWordShadow* out);
int pgxp_restore_word_shadow(uint32_t addr, uint32_t value, const PGXPWordShadow* rec);
int pgxp_restore_relocated_word_shadow(uint32_t addr, uint32_t value, const PGXPWordShadow* rec);

// Per-session settings from the configuration, the environment and a mod request.
typedef struct PgxpSessionConfig {
    int32_t geometry_correction, perspective_texturing, cpu_mode;
    float tolerance;
    int32_t position_fallback, tolerance_set, position_fallback_set, preserve_projection, mod_only, netplay;
} PgxpSessionConfig;
typedef struct PgxpSessionChoice {
    int32_t geometry_correction, texture_correction, cpu_mode, culling;
} PgxpSessionChoice;
typedef struct PgxpSessionReport {
    int32_t cfg_geometry, cfg_texture, cfg_cpu_mode;
    int32_t env_geometry, env_texture, env_cpu_mode, env_culling;  // -1 unset, 0, 1
    int32_t mod_on, mod_cpu, mod_cull, mod_only, netplay;
} PgxpSessionReport;
void psx_pgxp_session_reset(void);
void psx_pgxp_session_arm(PgxpSessionChoice* choice, const PgxpSessionConfig* cfg, PgxpSessionReport* report);

// Store ring: one 40-byte record per SH, SW and SWC2 the hooks followed.
typedef struct PgxpStoreRecord {
    uint64_t seq;
    uint32_t frame, pc, addr, value;
    uint8_t opcode, reg, reg_current, zero;
    uint16_t reg_flags, word_flags;
    int32_t x, y;
} PgxpStoreRecord;
uint64_t pgxp_store_ring(const PgxpStoreRecord** ring, uint32_t* capacity);
void pgxp_set_trace_sources(const uint32_t* pc, const uint32_t* frame);
// The ring as in-line stores note into it: record seq goes at ring[seq & mask] (no ring while ring
// is null); pc and frame are the trace sources (0 where null).
typedef struct PgxpStoreRingState {
    PgxpStoreRecord* ring;
    uint64_t seq;
    uint32_t mask;
    const uint32_t* pc;
    const uint32_t* frame;
} PgxpStoreRingState;
PgxpStoreRingState* pgxp_store_ring_state(void);

// Read access to a shadow: space 0 memory (index = guest address), 1 general registers (below 34),
// 2 GTE data registers (below 32). 1 when the entry exists.
int pgxp_debug_shadow(int space, uint32_t index, int* current, uint32_t* value, uint32_t* flags, int32_t* x,
                      int32_t* y, int32_t* z);
uint32_t pgxp_test_generation(void);
void pgxp_test_set_generation(uint32_t gen);
int pgxp_test_suppress_depth(void);
int pgxp_test_active(void);

// --- precise vertices from the GTE --------------------------------------------------------------
// One projected vertex enters the screen-XY FIFO shadow: 16.16 position, depth and packed SXY2.
void pgxp_gte_push_sxy(int32_t x, int32_t y, uint16_t sz3, uint32_t sxy2);
// The homogeneous screen record {x, y, z, w} of the vertex just pushed.
void pgxp_gte_set_projection(const float rec[4]);
// Floating projection of one vertex from the unrounded sums; 1 when it applies (no saturation,
// depth in range), with the 16.16 screen position in *x, *y.
int pgxp_project_precise(int64_t sum1, int64_t sum2, int64_t sum3, int shift, int32_t ir1, int32_t ir2,
                         uint16_t sz3, uint32_t hs, int32_t ofx, int32_t ofy, int64_t num, int64_t den, int32_t* x,
                         int32_t* y);
// 1 when the floating position agrees with the integer SXY2 closely enough to replace it.
int pgxp_ppp_accept(int32_t x, int32_t y, uint32_t sxy2);
// SWC2 of GTE data register reg (12..15) to addr: the register's shadow goes with the word.
void pgxp_store_gte_reg(uint32_t addr, uint32_t reg);
// A stored word that differs from the register's only above the low 11 bits of each half.
int pgxp_store_flagged_gte_sxy(uint32_t addr, uint32_t reg, uint32_t reg_word, uint32_t stored_word);
// FIFO entry i (0..3): SXY0, SXY1, SXY2, SXYP. The checked form also wants the integer word.
int pgxp_get_gte_sxy(uint32_t i, int32_t* x, int32_t* y);
int pgxp_get_gte_sxy_checked(uint32_t i, uint32_t word, int check, int32_t* x, int32_t* y);
int pgxp_get_gte_projection(uint32_t i, uint32_t word, float out[4]);
// The projection record {x, y, z, w} of the vertex word stored at addr; 1 when delivered.
int pgxp_load_projection(uint32_t addr, uint32_t word, float out[4]);
// 64-bit cross product of the precise FIFO entries behind three packed SXY words; 1 when all are known.
int pgxp_gte_nclip_precise(uint32_t w0, uint32_t w1, uint32_t w2, int64_t* cross);

// --- precise vertices for the GPU ----------------------------------------------------------------
// 0 accept, 1 the integer part disagrees, 2 beyond the tolerance.
int pgxp_accept(int32_t x, int32_t y, int32_t sx, int32_t sy, uint32_t word, uint32_t flags);
// The 16.16 position and depth to draw the vertex word stored at addr (-1: none) that the GPU read
// as (x, y): 2 from the word's own shadow, 1 from the geometry-correction cache, 0 the integer
// position (*z may still hold the depth).
int pgxp_get_precise_vertex(uint32_t addr, uint32_t word, int32_t x, int32_t y, int32_t* px, int32_t* py,
                            float* z);
// The same answer without statistics.
int pgxp_probe_precise_vertex(uint32_t addr, uint32_t word, int32_t x, int32_t y);
// The precise 16.16 halves and depth of a memory word; 1 when it has a non-zero depth.
int pgxp_load_precise_word(uint32_t addr, uint32_t word, int32_t* x, int32_t* y, int32_t* z);
// A rectangular textured quad kept as triangles (1) or drawn as a sprite with some precise vertices (0).
void pgxp_note_rect_bypass(int all_precise);
void pgxp_note_nclip(int disagree, int corrected);
// One prepared triangle: how many vertices were precise, and its record.
typedef struct PgxpTriangleDetail {
    uint32_t flags[3];
    int32_t x[3], y[3];      // integer positions
    int32_t px[3], py[3];    // 16.16 precise positions
    float z[3];
    uint32_t words[3];
    uint32_t frame, source, opcode;
} PgxpTriangleDetail;
void pgxp_note_triangle(int precise_vertices);
void pgxp_note_triangle_detail(const PgxpTriangleDetail* detail);

// --- statistics and rings -------------------------------------------------------------------------
typedef struct PgxpStats {
    uint64_t lookups, dataflow_hit, fallback_hit, native, value_mismatch, trunc_reject, tolerance_reject,
        depth_only, w_valid, produced, swc2_stores, ppp_produced, ppp_window_fallback, tri_precise, tri_mixed,
        tri_native, rect_bypass, rect_partial, nclip_precise, nclip_disagree, nclip_corrected;
    uint64_t word_lookups, word_hit, word_untracked, word_mismatch, word_partial, word_no_z;
} PgxpStats;
void pgxp_get_stats(PgxpStats* out);

// Triangle ring record (80 bytes).
typedef struct PgxpTriangleRecord {
    uint64_t seq;
    uint32_t frame, source;
    uint8_t opcode, checkpoint, precise_mask, zero;
    int32_t px[3], py[3];
    float z[3];
    uint32_t words[3];
    int16_t x[3], y[3];
} PgxpTriangleRecord;
// Word-miss ring record (24 bytes); reason 1 untracked, 2 mismatch, 3 partial, 4 no_z.
typedef struct PgxpWordMiss {
    uint64_t seq;
    uint32_t addr, wanted, shadow_word;
    uint8_t flags, current, reason, zero;
} PgxpWordMiss;
uint64_t pgxp_tri_ring(const PgxpTriangleRecord** ring, uint32_t* capacity);
uint64_t pgxp_word_miss_ring(const PgxpWordMiss** ring, uint32_t* capacity);

// Test access to the FIFO shadow.
void pgxp_test_seed_gte_sxy(uint32_t i, uint32_t word, int32_t x, int32_t y, int32_t z, int current);
void pgxp_test_get_gte_sxy(uint32_t i, uint32_t* word, int32_t* x, int32_t* y, int32_t* z, int* valid);

// Ordering-table hints.
void psx_tq_note_wood_batch_ot(uint32_t addr);
void psx_tq_note_wood_batch_ot_tagged(uint32_t addr, uint32_t tag);
uint32_t psx_tq_wood_batch_ot(void);
void psx_tq_note_sibling_ot_hint(uint32_t addr);
uint32_t psx_tq_sibling_ot_hint(void);

#ifdef __cplusplus
}
#endif
