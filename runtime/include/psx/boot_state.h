// Whole-machine savestates: one self-describing byte stream (a 36-byte header, then section
// records) that user slots, rollback snapshots and the self-check all use. Main thread only, at a
// point where the guest can resume from the context's pc.
#pragma once

#include <stdint.h>

#include "psx/savestate.h"

struct CPUState;

#ifdef __cplusplus
extern "C" {
#endif

#define BOOT_STATE_MAGIC 0x50535842u        // "BXSP"
#define BOOT_STATE_VERSION 10u
#define BOOT_STATE_MIN_VERSION 7u
#define BOOT_STATE_CODEGEN_HASH 0x54F08BE2u  // identity of the generated game code in this build
#define BOOT_STATE_ABI_TAG 34               // runtime interface revision of the generated code
#define BOOT_STATE_CODEGEN_VERSION 18u
#define BOOT_STATE_COOKIE_SALT 0xA4579985u
#define BOOT_STATE_COOKIE_8MB 0x384D4252u
#define BOOT_STATE_HEADER_BYTES 36u
#define BOOT_STATE_SECTION_HEADER_BYTES 16u
#define BOOT_STATE_MAX_BYTES 0x4000000ull   // 64 MiB: whole buffers, records and inflated totals

typedef struct BootStateHeader {
    uint32_t magic;
    uint32_t version;
    uint32_t bios_checksum;
    uint32_t entry_pc;
    uint32_t codegen_hash;
    uint32_t abi_tag;
    uint32_t codegen_version;
    uint32_t section_count;
    uint32_t layout_cookie;
} BootStateHeader;

typedef struct BootStateSection {
    uint32_t id;
    uint32_t flags;  // 0 stored as is, 1 zlib with a leading u32 uncompressed length
    uint64_t length; // payload bytes as stored
} BootStateSection;

// Serializes into a file, published atomically: a failed save leaves the previous file. 1 or 0.
int boot_state_save(const struct CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc, const char* path);
// Into a malloc'd buffer the caller frees: compressed sections, VRAM read back.
int boot_state_save_buffer(const struct CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** out_data,
                           uint64_t* out_len);
// The same uncompressed, VRAM from the incrementally kept mirror (rollback snapshots).
int boot_state_save_buffer_raw(const struct CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc,
                               uint8_t** out_data, uint64_t* out_len);
// The same bytes into a snapshot buffer the caller releases with rbe_snap_buffer_give (never free):
// a buffer that held an earlier one gets only the RAM and SPU RAM pages and the VRAM rows changed
// since, and a load from it restores only what changed since either save.
int boot_state_save_buffer_snap(const struct CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc,
                                uint8_t** out_data, uint64_t* out_len);
// A copy of the snapshot buffer src (size bytes) to keep, in `keep` (a buffer an earlier call
// returned, holding keep_size bytes; or null) when it is as large, else in a kept snapshot buffer
// (and keep is released): when src and that buffer carry snapshot tags of one layout, only the RAM
// and SPU RAM pages and the VRAM rows that can differ between them are copied. The copy carries
// src's tag, is released with rbe_snap_buffer_give and holds the same bytes as src. Null when no
// buffer could be had (keep is then untouched).
uint8_t* boot_state_copy_snap_buffer(const uint8_t* src, uint64_t size, uint8_t* keep, uint64_t keep_size);
// 1 when the header fits this build and machine; otherwise 0 and the comma-separated reasons.
int boot_state_check_buffer(const uint8_t* data, uint64_t len, uint32_t expected_bios, uint32_t expected_entry,
                            char* reasons, uint64_t reasons_size);
// The header check, then every section as a load would check it, changing nothing: 1 when a load
// would accept the buffer, else 0 and the reasons.
int boot_state_validate_buffer(const uint8_t* data, uint64_t len, uint32_t expected_bios, uint32_t expected_entry,
                               const struct CPUState* ctx, char* reasons, uint64_t reasons_size);
// Validates every section, then restores them; a refused buffer changes nothing. The caller then
// resyncs (psx_cycles_resync_after_restore, interrupts_resync_after_restore) and resumes.
int boot_state_load_buffer(const uint8_t* data, uint64_t len, uint32_t expected_bios, uint32_t expected_entry,
                           struct CPUState* ctx);
int boot_state_load(const char* path, uint32_t expected_bios, uint32_t expected_entry, struct CPUState* ctx);

// One-shot capture written when the game is first marked as started.
void boot_state_set_capture(const char* path, uint32_t bios_checksum, uint32_t entry_pc);
void boot_state_trigger_capture(struct CPUState* ctx);

void boot_state_vram_mirror_reset(void);
// Rows the GPU reported dirty at the last save (512 = all) and whether that save copied only them.
uint32_t boot_state_last_vram_dirty_rows(void);
int boot_state_last_vram_incremental(void);
// Once after a load that uploaded only some VRAM rows: 1 with those rows (row r is bit r % 64 of
// word r / 64). 0 after a load that uploaded all of VRAM or none, or when already taken.
int boot_state_take_load_vram_rows(uint64_t rows[8]);
// The mirror as the last raw save or load left it (null until one did); tests compare it.
const uint8_t* boot_state_vram_mirror(void);
double boot_state_mono_ms(void);

#ifdef __cplusplus
}
#endif
