// Mod-runtime services used by the machine core, the GTE and the GPU.
#pragma once

#include <stdint.h>

struct CPUState;
struct RenderPassStoreTarget;

#ifdef __cplusplus
extern "C" {
#endif

// The mod runtime's function-entry hook context, saved around nested guest exceptions.
typedef struct ModFunctionEntryContext {
    uint8_t bytes[32];
} ModFunctionEntryContext;

// Non-zero while mods hook guest instructions, patch immediates live, or hook function entries.
extern int32_t g_psx_mod_instruction_hooks;
extern int32_t g_psx_mod_immediate_live;
extern int32_t g_psx_mod_function_entry_hooks;
// Non-zero while mods replace guest functions.
extern int32_t g_psx_mod_guest_functions;
// A render pass runs (also set while guest time is frozen).
extern int32_t g_psx_render_pass_active;
// Installed while a projection capture or replay is active; acts on RTPS/RTPT only.
extern int (*g_psx_projection_command)(struct CPUState* ctx, uint32_t command);

// Runs a mod's replacement of the guest function at pc; 1 when it did.
int psx_mod_dispatch_guest_function(struct CPUState* ctx, uint32_t pc);
void mod_runtime_on_dispatch(uint32_t pc);
void mod_runtime_function_entry_context_save(ModFunctionEntryContext* record);
void mod_runtime_function_entry_context_restore(const ModFunctionEntryContext* record);
int psx_mod_function_entry_active(void);
// Performs a store made during a render pass: -1 when performed or dropped, else a refusal code.
int32_t render_pass_store_to(struct RenderPassStoreTarget* target, uint32_t addr, uint32_t value, uint32_t width);
int32_t render_pass_mmio_read_allowed(uint32_t addr, uint32_t width);
int32_t psx_mod_host_output_scope(void);
void psx_mod_instruction(struct CPUState* ctx, uint32_t pc, uint32_t word);
uint32_t psx_mod_immediate_patch(uint32_t pc, uint32_t word);
uint32_t psx_mod_memory_address(struct CPUState* ctx, uint32_t pc, uint32_t word, uint32_t address);
int psx_mod_function_entry(struct CPUState* ctx, uint32_t pc);
void mod_runtime_on_vblank(void);
int mod_texture_packet_bank(uint32_t packet_addr, const uint32_t* words, uint32_t count);
int mod_texture_packet_precision(uint32_t packet_addr, float w[3], float xy[6]);
// Pixels of texture bank (bank & 0xFFFF) as VRAM words with their size; null when it has none.
const uint16_t* mod_texture_bank_pixels(uint32_t bank, int* width, int* height);
// 1 when bank draws may be batched under these mask-check and semi-transparency settings.
int mod_texture_bank_batchable(int bank_selected, int mask_check, int semi_mode);

#ifdef __cplusplus
}
#endif
