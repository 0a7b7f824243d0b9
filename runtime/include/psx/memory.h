// The guest memory bus.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_SCRATCHPAD_BASE 0x1F800000u
#define PSX_SCRATCHPAD_SIZE 1024u

// Mask of the active RAM size (2 MiB: 0x1FFFFF).
extern uint32_t g_psx_ram_mask;

uint8_t* memory_get_ram_ptr(void);
uint32_t memory_get_ram_size(void);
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
