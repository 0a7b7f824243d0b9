// The native overlay loader: modules built from guest overlay code, the host table every module
// receives, the candidate table of their functions, and the dispatch that runs them in place of
// the interpreter once the guest code in RAM is proven to be the code they were built from.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "psx/overlay_cache.h"

struct CPUState;

#ifdef __cplusplus
extern "C" {
#endif

#define OVERLAY_HOST_CALLBACK_SLOTS 54
#define OVERLAY_MAX_LOADED_DLLS 4096  // MAX_LOADED_DLLS in messages
#define OVERLAY_OWNER_SLOTS 4096
#define OVERLAY_CAND_CAP 0x8000  // CAND_CAP in messages
#define OVERLAY_LOADED_PAIR_CAP 4096
#define OVERLAY_NATIVE_BLOCK_CAP 64

// Slots a module calls through; the others are listed where the table is filled.
enum {
    OVERLAY_CB_DISPATCH_CALL = 0,
    OVERLAY_CB_CI = 1,
    OVERLAY_CB_CI_AT = 2,
    OVERLAY_CB_CPU_CHARGE = 3,
    OVERLAY_CB_NATIVE_BAD_ENTRY = 16,
    OVERLAY_CB_LAST_STORE_PC = 46,
};

// The host entry points of modules, in fixed order: function addresses, except the data slots
// 9, 10, 11, 43 and 46; slot 7 is null.
typedef struct OverlayHostCallbacks {
    const void* slot[OVERLAY_HOST_CALLBACK_SLOTS];
} OverlayHostCallbacks;

typedef void (*OverlayNativeFn)(struct CPUState* ctx);

// One registered native function.
typedef struct OverlayCandidate {
    uint32_t entry;    // physical entry address
    uint32_t segment;  // 0x00000000, 0x80000000 or 0xA0000000
    OverlayNativeFn fn;
    uint32_t range_start[OVERLAY_MAN_MAX_RANGES];  // physical
    uint32_t range_len[OVERLAY_MAN_MAX_RANGES];
    int32_t nranges;
    uint32_t crc;
    int32_t val_gen;  // page-generation sum of the ranges when the CRC was last computed
    int32_t state;    // 0 valid, 1 stale, 2 blocked (final)
    int32_t owner;    // owner index of its module
    uint8_t tier;     // 2 "gcc", 1 "tcc", 0 other
    int32_t next;     // next candidate with the same entry, -1 ends
    uint32_t diff_passes;
    int32_t device_touch;
} OverlayCandidate;

// A published module crossing from the compiler's thread to the main thread.
typedef struct OverlayPreparedModule {
    void* handle;
    char path[OVERLAY_PATH_MAX];
} OverlayPreparedModule;

// ---- modules ----------------------------------------------------------------------------------

int overlay_loader_init(const char* cache_root, const char* game_id, uint32_t config_hash);
const OverlayHostCallbacks* overlay_loader_callbacks(void);
void overlay_loader_rescan(void);
OverlayPreparedModule* overlay_loader_prepare_published(const char* path);
int overlay_loader_commit_published(OverlayPreparedModule* prepared);
void overlay_loader_discard_prepared(OverlayPreparedModule* prepared);
void overlay_loader_check_cache(uint32_t region, uint32_t length, const uint8_t* image);
// n > 0 candidates registered, -1 a duplicate of a loaded pair, 0 refused (reason in the message
// buffer). A handle passed in is the module already loaded from path; it is released on refusal.
int load_one_dll(const char* path, void* handle);
void load_bios_resident_shards(void);
int overlay_loader_active(void);
// Non-zero once overlay_loader_init has completed.
extern int32_t g_overlay_loader_active;
// The cache root and game identifier for reports (texts cut to size - 1; outputs may be null).
void overlay_loader_copy_identity(char* cache_dir, int cache_dir_size, char* game_id, int game_id_size);
int overlay_path_canonicalize(const char* path, char* out, size_t out_size);
int overlay_path_canonicalize_handle(int fd, char* out, size_t out_size);
int published_path_valid(const char* path, char* canonical, size_t canonical_size);
int overlay_loader_path_loaded(const char* path);
int overlay_loader_loaded_path_count(void);
int overlay_backend_resolve(const char* want, int gcc_toolchain);
const char* overlay_backend_name(int backend);
int overlay_backend_active(void);
const char* overlay_backend_last_msg(void);
int overlay_loader_set_load_freeze(int on);
int overlay_loader_load_frozen(void);
// Image warm-up slots: 0 idle, 1 queued, 2 loaded, 3 cancelled, -1 failed.
int overlay_warm_state(int cache_index);
// Before a demand load: a queued warm-up is cancelled. After it: a warmed handle is released.
void overlay_warm_cancel(int cache_index);
void overlay_warm_release(int cache_index);
extern int32_t g_overlay_image_warm_pending;
extern int32_t g_overlay_image_warm_loaded;
// The cycle-flush function of a module's owner slot, null when none.
void (*overlay_loader_owner_flush(int owner))(void);
// Forgets every module, candidate and cache as in a fresh process (tests and tools); module
// images stay mapped.
void overlay_loader_forget_all(void);

// The exports of a shared object file from its ELF64 dynamic symbol table, in table order: the
// names of defined functions. -1 when the file is no ELF64 shared object.
int overlay_elf_function_exports(const char* path, void (*each)(const char* name, void* user), void* user);

// ---- candidates and dispatch ------------------------------------------------------------------

int cand_register(uint32_t entry, OverlayNativeFn fn, const OverlayManifestFunc* func, int owner, int tier);
int overlay_cand_count(void);
const OverlayCandidate* overlay_cand_get(int index);
int overlay_cand_free_slots(void);
int overlay_find_by_range(uint32_t segment, uint32_t phys);
int ranges_delay_slots_hashed(const uint32_t* starts, const uint32_t* lens, int count);
int lazy_man_matches(OverlayLazyManifest* record);
int try_load_region(uint32_t segment, uint32_t phys);
int overlay_loader_has_cached_crc(uint32_t region, uint32_t image_word);
// Empties the candidate page index and the range lookup cache (init).
void overlay_dispatch_reset_indexes(void);
// Reads the dispatch switches (init) into the message buffer.
void overlay_dispatch_read_switches(void);
// The loader generation moved (module load, rescan, clear); wrap-around clears the miss cache.
void overlay_loader_bump_generation(void);
void overlay_dispatch_clear_checked(void);
void overlay_dispatch_forget_all(void);
// Whether the machine asks the loader for native code at dispatches, calls and transfer targets
// (the loader's own active flag follows init and forget).
void overlay_dispatch_set_serving(int on);

void overlay_dispatch_call_probed(struct CPUState* ctx, uint32_t target, uint32_t ret);
void overlay_ci_wrapper(struct CPUState* ctx);
void overlay_ci_at_wrapper(struct CPUState* ctx, uint32_t pc);
void overlay_cpu_charge(uint32_t cycles);

int overlay_loader_native_block_add(uint32_t address);
void overlay_loader_native_block_clear(void);
int overlay_loader_native_block_list(uint32_t* out, int n);
uint64_t overlay_loader_native_block_hits(void);
int overlay_native_blocked(uint32_t address);
int overlay_loader_set_native_exec(int on);
int overlay_loader_get_native_exec(void);
int overlay_loader_set_irq_suppress(int on, uint32_t rate);
void overlay_loader_get_irq_suppress(int* on, uint32_t* rate, uint64_t* suppressed);
void overlay_loader_native_nesting(int* depth, uint32_t* inprogress);
void overlay_loader_set_native_nesting(int depth, uint32_t inprogress);
int overlay_unit_defer_enabled(void);

// Dispatch figures for reports and tests.
typedef struct OverlayDispatchCounts {
    uint64_t native;         // native dispatches
    uint64_t interpreted;    // not-handled answers
    uint64_t stale_blocked;  // validations that found other code
    uint64_t miss_hits;      // answers from the miss cache
    uint64_t would_native;   // refused by the switch or the block list
    uint64_t selfmod_blocks;
    uint64_t rehash;
    uint64_t gen_fast;
    uint64_t revalidations;
    uint64_t invalidations;
    uint64_t segment_native;
    uint64_t segment_alias_interp;
    uint64_t interp_segment;  // dispatches of a segment that is never native
    uint64_t cand_overflow;
    uint64_t pair_alias;
    uint64_t no_manifest;
    uint64_t loads;
    uint64_t load_failures;
    uint64_t irq_suppressed;
    uint64_t static_fast, static_rehash, static_miss;
} OverlayDispatchCounts;
const OverlayDispatchCounts* overlay_dispatch_counts(void);
OverlayDispatchCounts* overlay_dispatch_counts_mut(void);

// Candidate state the shadow comparison changes: passes and device_touch, and the final block.
OverlayCandidate* overlay_cand_mut(int index);
void overlay_cand_block(int index);
// Interrupt-check suppression around a comparison: the flag alone, and the call and
// suppressed-check counters.
void overlay_dispatch_set_irq_suppress_flag(int on);
void overlay_dispatch_irq_counts(uint64_t* callcount, uint64_t* suppressed);
void overlay_dispatch_set_irq_counts(uint64_t callcount, uint64_t suppressed);

// Records a range-path dispatch of phys for the armed dispatch probe: the candidate found (-1 none)
// and the outcome (-1 found, 0 none, 1 validation failed, 2 native, 3 device_touch, 4 refused by
// the block list or the switch, 5 shadow gate).
void overlay_dispatch_probe(uint32_t phys, int rc, int outcome);

// ---- shadow comparison and diagnostics ----------------------------------------------------------

// Reads PSX_OVERLAY_DIFF and PSX_OVERLAY_DIFF_ADDR (init) into the message buffer.
void overlay_shadow_read_switches(void);
// 0 clears the restriction.
void overlay_loader_set_diff_addr(uint32_t address);
// 1 when shadow-diff mode asks for candidate ci to be compared at physical address phys.
int overlay_shadow_wanted(int ci, uint32_t phys);
int overlay_shadow_running(void);
// The candidate whose native code runs on the copy, -1 outside the native run.
int overlay_shadow_native_candidate(void);
void overlay_shadow_note_gated(void);
// Runs candidate ci's function at addr in the interpreter and natively on a copy, compares them and
// keeps the interpreter's result; 0 only when the interpreter refused its first instruction
// (nothing ran).
int overlay_shadow_compare(struct CPUState* ctx, int ci, uint32_t addr);
// A native call starting (ring position returned) and coming back.
uint32_t overlay_native_ring_begin(uint32_t address, uint32_t expected_crc);
void overlay_native_ring_end(uint32_t position);
// Counts a native call of entry in the hot-function table when it is enabled.
void overlay_hot_note(uint32_t entry);
uint32_t overlay_regs_crc(const struct CPUState* ctx);
typedef struct OverlayShadowFigures {
    uint64_t calls, divergences, skipped, interior_gated, escapes, escapes_native, native_calls_total;
    int records;
} OverlayShadowFigures;
void overlay_shadow_get_figures(OverlayShadowFigures* out);
void overlay_shadow_forget_all(void);
// JSON dump helpers: append with snprintf rules (len counts what would have been written), and
// append the closing text in place of what does not fit; the second returns the length in buf.
void overlay_json_put(char* buf, size_t size, size_t* len, const char* format, ...) __attribute__((format(printf, 4, 5)));
int overlay_json_close(char* buf, size_t size, size_t len, const char* close);
// Appends one whole record when at least room bytes remain and it fits with the closing brackets;
// 0 when it was left out.
int overlay_json_put_record(char* buf, size_t size, size_t* len, size_t room, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

#ifdef __cplusplus
}
#endif
