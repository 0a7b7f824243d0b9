// Savestate and rollback services used by the machine core, the host and the menus: the player's
// twelve savestate slots with their requests, and the determinism self-check. Main thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "psx/core_upcalls.h"

struct CPUState;

#ifdef __cplusplus
extern "C" {
#endif

#define SAVESTATE_SLOTS 12
#define SAVESTATE_PATH_MAX 600  // slot paths are at most 599 characters
#define SAVESTATE_THUMB_MAGIC 0x48545350u  // "PSTH"
#define SAVESTATE_THUMB_W 128
#define SAVESTATE_THUMB_H 96
#define SAVESTATE_DEFER_MS 2000u

// ---- configuration and scope ---------------------------------------------------------------------

// Where states live (root/bios_token) and the identity they must match; moves old slot files of
// the root into BIOS folders once (marker ".pst_bios_isolated").
void savestate_configure(const char* root, uint32_t bios_checksum, uint32_t entry_pc, const char* bios_token,
                         uint32_t openbios_wordsum);
// The disc part of file names: n > 0 gives "_disc<n>", n <= 0 none.
void savestate_set_disc_scope(int n);
int savestate_disc_scope(void);
// The active mod content: null or empty = none, 64 lowercase hex digits = "_mods_<hash>", else
// invalid (slots unusable). A change cancels pending requests. Returns the validity.
int savestate_set_content_scope(const char* content_hash);
// A title may block savestates; setting it cancels pending requests. Returns 1.
int savestate_set_title_blocked(int blocked);
int savestate_title_blocked(void);
// 1 once savestate_configure has run: slots have a place and an identity.
int savestate_is_configured(void);
const char* savestate_dir(void);
const char* savestate_root_dir(void);
const char* savestate_bios_token(void);
uint32_t savestate_openbios_wordsum(void);
void savestate_get_integrity(uint32_t* bios_checksum, uint32_t* entry_pc);

// ---- slot files (slot 0..11; configured and a valid scope, else 0) -------------------------------

int savestate_slot_path(int slot, char* buf, size_t size);
int savestate_slot_exists(int slot);
int savestate_slot_mtime(int slot, int64_t* out_time);
// The whole file in a malloc'd buffer the caller frees (1 byte to 16 MiB).
int savestate_read_slot(int slot, uint8_t** out_data, size_t* out_len);
// Publishes a state received from elsewhere as the slot's file; the old file stays on failure.
int savestate_write_slot(int slot, const uint8_t* data, size_t len);
// 1 when the slot's state fits this machine; otherwise 0 and reasons ("not_configured", "missing"
// or the header's reasons).
int savestate_slot_compatible(int slot, char* reasons, size_t size);
int savestate_capture_thumb(int slot);
// Reads the slot's 128x96 thumbnail (0xAARRGGBB); any other size is refused.
int savestate_read_thumb(int slot, uint32_t* pixels, int width, int height);
int savestate_read_hd_residency(int slot);

// ---- requests and status -------------------------------------------------------------------------

int savestate_request_save(int slot);
int savestate_request_load(int slot);
int savestate_request_save_protocol(int slot);
int savestate_request_load_protocol(int slot);
int savestate_request_load_blob_protocol(const uint8_t* data, uint64_t size);
int savestate_pending(void);
int savestate_take_load_completed(void);
int savestate_take_load_failed(void);
int savestate_take_save_failed(void);
uint32_t savestate_last_save_pc(void);
// generation, pending, last_ok, last_op and last_slot as JSON members without braces.
int savestate_status_json(char* buf, size_t size);
// Carries out a pending savestate request at this safe point (a load does not return).
void savestate_poll(struct CPUState* ctx, uint32_t pc_hint);
void savestate_load_trace(const char* stage, uint32_t load_no, int slot, const char* source,
                          const struct CPUState* ctx);

// ---- determinism self-check ------------------------------------------------------------------------

// The self-check of a session: its CPU, the BIOS checksum and the game's entry (PSX_RB_SELFCHECK).
void psx_selfcheck_init(struct CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc);
// End of a host frame, after the pads were sampled and noted; hold keeps a new window from starting.
void psx_selfcheck_finish_frame(int hold);
// Advances the self-check at the interrupt check's safe point; 0 while it has nothing to do.
int psx_selfcheck_poll(struct CPUState* ctx, uint32_t pc_hint);
// The host frame's present point: performs a load that waits for it (does not return then).
void psx_selfcheck_flush_load(void);
// Phase predicates.
int32_t psx_selfcheck_enabled(void);
int psx_selfcheck_defer_present(void);
int psx_selfcheck_replay_input(void);
// Counters of the run: windows passed and failed.
void psx_selfcheck_totals(uint32_t* pass, uint32_t* fail);
// The pads of a frame: 1 with the forced pad word of the mash input; each port's pad as applied.
int psx_selfcheck_mash_override(uint16_t* word);
void psx_selfcheck_note_pad(int port, uint16_t buttons, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry, int mode);
// While a window records or replays: the local pads are locked; frames are being replayed.
int psx_selfcheck_input_locked(void);
int psx_selfcheck_resim_active(void);

// ---- rollback engine services used by the core ---------------------------------------------------

// During a top-level resume: picks a dispatchable resume address into *pc and returns 1;
// otherwise clears the top-level resume flag and returns 0.
int psx_netplay_rb_recover_null_pc(struct CPUState* ctx, uint32_t* pc);
// Writes the armed boot-state capture once.
void boot_state_trigger_capture(struct CPUState* ctx);
// Guest address of the last good basic block the rollback engine recorded, 0 when none.
uint32_t psx_netplay_rb_sticky_bb_pc(void);

#ifdef __cplusplus
}
#endif
