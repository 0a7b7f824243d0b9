// The guest memory bus.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_SCRATCHPAD_BASE 0x1F800000u
#define PSX_SCRATCHPAD_SIZE 1024u

// Main RAM (8 MiB backing; the first g_psx_ram_size bytes are addressed) and its mask
// (0x1FFFFF or 0x7FFFFF): offsets below 8 MiB are masked with it, so 2 MiB mirror four times.
extern uint8_t* g_psx_ram;
extern uint32_t g_psx_ram_size;
extern uint32_t g_psx_ram_mask;
// Interrupt status and mask (bits 0-10) and the cache-control register at 0xFFFE0130.
extern uint32_t i_stat;
extern uint32_t i_mask;
extern uint32_t cache_ctrl;

uint8_t* memory_get_ram_ptr(void);
uint32_t memory_get_ram_bytes(void);
uint8_t* memory_get_scratchpad_ptr(void);

// The guest accessors stored into CPUState; guest virtual addresses.
uint32_t psx_read_word(uint32_t addr);
uint32_t psx_read_half(uint32_t addr);
uint32_t psx_read_byte(uint32_t addr);
void psx_write_word(uint32_t addr, uint32_t value);
void psx_write_half(uint32_t addr, uint32_t value);
void psx_write_byte(uint32_t addr, uint32_t value);
// Stores made by host code.
void psx_host_write_word(uint32_t addr, uint32_t value);
void psx_host_write_half(uint32_t addr, uint32_t value);
void psx_host_write_byte(uint32_t addr, uint32_t value);

#ifdef __cplusplus
}
#endif
