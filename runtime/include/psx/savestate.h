// Savestate and rollback services used by the machine core.
#pragma once

#include <stdint.h>

struct CPUState;

#ifdef __cplusplus
extern "C" {
#endif

// Carries out a pending savestate request at this safe point (a load does not return).
void savestate_poll(struct CPUState* ctx, uint32_t pc_hint);
// Advances the determinism self-check; 0 at once while it is inactive.
int psx_selfcheck_poll(struct CPUState* ctx, uint32_t pc_hint);
// Non-zero while the determinism self-check is in one of its phases.
int32_t psx_selfcheck_enabled(void);
// A title may block savestates; 1 when accepted.
int savestate_set_title_blocked(int blocked);
// During a top-level resume: picks a dispatchable resume address into *pc and returns 1;
// otherwise clears the top-level resume flag and returns 0.
int psx_netplay_rb_recover_null_pc(struct CPUState* ctx, uint32_t* pc);
// Writes the armed boot-state capture once.
void boot_state_trigger_capture(struct CPUState* ctx);
// Set by a state load that restored the CPU timing fields itself.
extern int32_t g_boot_state_cpu_timing_restored;
// Guest address of the last good basic block the rollback engine recorded, 0 when none.
uint32_t psx_netplay_rb_sticky_bb_pc(void);
// The disc part of savestate file names: n > 0 gives each disc of a set its own states, n <= 0 none.
void savestate_set_disc_scope(int n);
int savestate_disc_scope(void);

// Where states live and the identity they must match.
void savestate_configure(const char* dir, uint32_t bios_checksum, uint32_t entry_pc, const char* bios_token,
                         uint32_t own_bios_crc);
// Asks for slot (0..11) to be loaded at the next safe point; 1 when accepted.
int savestate_request_load(int slot);

// The self-check of a session: its CPU, the BIOS checksum and the game's entry.
void psx_selfcheck_init(struct CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc);

#ifdef __cplusplus
}
#endif
