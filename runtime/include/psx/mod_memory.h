// Mod memory arenas: a 1 MiB general arena at physical 0x1F000000 and an 8 MiB GPU-DMA arena at
// physical 0x00800000, bump-allocated, mapped only over their used bytes.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_MOD_ARENA_BASE 0x1F000000u
#define PSX_MOD_ARENA_SIZE 0x100000u
#define PSX_MOD_GPU_DMA_BASE 0x00800000u
#define PSX_MOD_GPU_DMA_SIZE 0x800000u

extern uint64_t g_render_pass_mod_pages;

// Zeroed bytes; the guest address (cached segment), or 0 when refused.
uint32_t psx_mod_memory_alloc(uint32_t len, uint32_t align);
uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t len, uint32_t align);
int psx_mod_gpu_dma_memory_contains(uint32_t addr, uint32_t len);
uint32_t psx_gpu_packet_key(uint32_t addr);
uint32_t psx_mod_gpu_dma_resolve_address(uint32_t addr);

uint32_t psx_mod_memory_snapshot_bytes(void);
uint32_t psx_mod_memory_layout_cookie(void);
void psx_mod_memory_snapshot_write(uint8_t* buf);
int psx_mod_memory_snapshot_validate(const uint8_t* buf, uint32_t size);
int psx_mod_memory_snapshot_read(const uint8_t* buf, uint32_t size);

void render_pass_mod_arenas_rollback(void);
uint64_t render_pass_mod_arenas_hash(void);

// Bus access to the used part of an arena at a physical address: 1 when the whole access lies
// inside it. Stores during a render pass journal the touched pages first (0 when that fails).
int mod_arena_read(uint32_t phys, uint32_t width, uint32_t* value);
int mod_arena_contains(uint32_t phys, uint32_t width);
int mod_arena_write(uint32_t phys, uint32_t width, uint32_t value, int journal);
// Empties both arenas and the journal (tests and session teardown).
void mod_memory_reset(void);

#ifdef __cplusplus
}
#endif
