// Precision shadow memory: what the memory bus tells it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A store not made by the CPU (DMA, host) replaced the word at this RAM offset or scratchpad address.
void pgxp_invalidate_word(uint32_t addr);

struct CPUState;
// Non-zero while the CPU hooks below track anything; while it is 0 they do nothing and the
// interpreter's fast path skips them.
extern int32_t g_psx_pgxp_cpu_hooks;
// Precision tracking through CPU instructions (the interpreter's hooks).
void psx_pgxp_alu(struct CPUState* ctx, uint32_t word, uint32_t result, uint32_t a, uint32_t b);
void psx_pgxp_load(struct CPUState* ctx, uint32_t word, uint32_t addr, uint32_t value);
void psx_pgxp_store(struct CPUState* ctx, uint32_t word, uint32_t addr, uint32_t value);
void psx_pgxp_muldiv(struct CPUState* ctx, uint32_t word, uint32_t hi, uint32_t lo, uint32_t rs, uint32_t rt);
void psx_pgxp_cop2(struct CPUState* ctx, uint32_t word, uint32_t value, uint32_t addr);

// Switches: PGXP as a whole, and the projection records it keeps.
void pgxp_set_enabled(int on);
int pgxp_projection_tracking(void);
// Precise 16.16 position and depth of the vertex word stored at addr (-1: none); 1 when replaced.
int pgxp_get_precise_vertex(uint32_t addr, uint32_t word, int32_t x, int32_t y, int32_t* px, int32_t* py,
                            float* z);
// 2 when the vertex word at addr (integer x, y) has a precise position.
int pgxp_probe_precise_vertex(uint32_t addr, int32_t x, int32_t y);
// A rectangular textured quad kept as triangles (1) or drawn as a sprite with some precise vertices (0).
void pgxp_note_rect_bypass(int all_precise);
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
// The projection record {x, y, z, w} of the vertex word stored at addr; 1 when delivered.
int pgxp_load_projection(uint32_t addr, uint32_t word, float out[4]);

// Where the PGXP trace reads the last-store program counter and the frame counter to stamp records.
void pgxp_set_trace_sources(const uint32_t* last_store_pc, const uint64_t* frame_counter);

#ifdef __cplusplus
}
#endif
