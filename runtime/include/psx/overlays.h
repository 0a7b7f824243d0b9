// Native-overlay and execution-cache services used by the machine core.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "psx/core_upcalls.h"
#include "psx/data_shards.h"
#include "psx/generated_image.h"

struct CPUState;

#ifdef __cplusplus
extern "C" {
#endif

// A generated function was entered with a resume PC it does not contain.
void psx_native_bad_entry(struct CPUState* ctx, uint32_t entry, uint32_t pc);
extern uint32_t g_native_bad_entry_flag;
extern uint32_t g_native_bad_entry_fn;
extern uint32_t g_native_bad_entry_pc;
extern uint64_t g_native_bad_entry_count;

// 1 when guest RAM over the ranges (at most 4096, RAM only) still holds code with that content
// hash: the CRC-32 of the ranges' bytes in order.
int psx_overlay_static_code_matches(const PsxOvRange* ranges, uint32_t range_count, uint32_t hash);

void overlay_loader_shadow_escape_fixup(uint64_t exception_epoch);
void overlay_loader_shadow_scheduler_escape_fixup(void);
// While a native-overlay shadow run is active, refuses a guest thread switch (returns 1).
int overlay_loader_shadow_native_thread_switch_bail(void);
uint32_t overlay_loader_get_inprogress(void);
// Loader status for reports (each output may be null; texts are cut to size - 1).
int overlay_loader_load_frozen(void);
int overlay_loader_registered_count(void);
void overlay_loader_get_status(int* active, int* valid_count, int* regions_checked, char* cache_dir, int cache_dir_size,
                               char* game_id, int game_id_size, uint32_t* checked, int checked_max, int* checked_count,
                               uint32_t* last_crc, int* last_file_found);
void overlay_loader_get_counters(int* loads, int* invalidations, int* no_manifest, uint64_t* disp_native,
                                 uint64_t* disp_interp, uint64_t* stale_blocked, int* last_write_pc,
                                 int* last_write_addr, int* last_write_size, uint32_t* loads_again, int* revalidations);
// Why the background compiler degraded, or null while it is healthy.
const char* autocompile_degraded_reason(void);
// 1 while a background overlay compile runs.
int autocompile_busy(void);
void overlay_loader_note_code_write(void);
int32_t overlay_loader_active_write_check(uint32_t address, uint32_t width);
void overlay_loader_resync_validation_after_restore(void);
// After a machine reset cleared RAM and the write watches: the registered functions' code is watched
// again and proven again before it next runs natively.
void overlay_loader_rearm_after_reset(void);
// Holds back the loading of new native modules while set (the self-check's windows); returns the flag.
int overlay_loader_set_load_freeze(int on);
int overlay_loader_load_frozen(void);
// Forgets remembered misses after a state load.
void overlay_loader_clear_lazy_miss(void);
int overlay_loader_registered_count(void);
uint32_t overlay_loader_native_inprogress(void);
void overlay_capture_before_dma(uint32_t address, uint32_t bytes);
void overlay_capture_on_dma(uint32_t address, uint32_t bytes, const uint8_t* data);
bool overlay_loader_call_native(struct CPUState* ctx, uint32_t target);
bool overlay_loader_dispatch(struct CPUState* ctx, uint32_t pc);
bool overlay_loader_is_candidate(uint32_t address);
bool overlay_fp_enabled(void);

typedef struct OverlayRegsSnapshot {
    uint32_t gpr[32];
    uint32_t hi;
    uint32_t lo;
} OverlayRegsSnapshot;
void overlay_regs_snap(OverlayRegsSnapshot* snap, const struct CPUState* ctx);
// Logs a fingerprint record; the CRC-32 of the output registers 1..31, HI and LO.
uint32_t overlay_fp_log(uint32_t address, const OverlayRegsSnapshot* before, const struct CPUState* ctx, int native);

uint32_t psx_overlay_resident_crc_at(uint32_t address, uint8_t* valid);
int psx_overlay_shadow_diff_active(void);

// The host frame's per-frame step of overlay image autocapture.
void overlay_autocapture_tick(void);

// The compiler that autocapture hands written snapshots to.
typedef struct CodeProvider {
    const char* name;
    int (*configured)(void);
    int (*request)(void);  // 1 when a compile run started
    int (*busy)(void);
    void (*poll_main)(void);  // once per host frame, main thread
} CodeProvider;
const CodeProvider* code_provider_active(void);

// Capture store: the JSON snapshot of executed overlay code the compiler reads. A path of 768
// bytes or more is refused (0); null or empty names "overlay_captures.json".
int overlay_capture_set_path(const char* path);
int overlay_capture_set_out_dir(const char* dir);
int overlay_capture_init(const char* dir);
void overlay_capture_set_enabled(int enabled);
void overlay_capture_configure_history(int enabled, const char* persist_dir, const char* game_id);
// Synchronous snapshots of live RAM and marks; the content hash, or 0 when nothing was committed.
uint64_t overlay_capture_write_current(const char* reason, uint32_t start, uint32_t end, int widen);
uint64_t overlay_capture_write_json(void);
uint32_t overlay_capture_get_region_crc(uint32_t offset, uint32_t size);
// Shutdown: hands a pending autocapture job to the preserve writer and stops it once drained.
void overlay_capture_wait_pending(void);
void overlay_autocapture_set_enabled(int enabled);
void overlay_autocapture_shutdown(void);
void overlay_autocapture_get_gates(int* active, int* write_state, int* job_present, uint32_t* job_retries,
                                   int* request_pending, uint32_t* request_attempts);
void overlay_autocapture_get_futility(uint32_t* backoff, uint32_t* futile);
const char* overlay_autocapture_gate_name(void);
uint64_t overlay_autocapture_ms_since_sample(void);
uint64_t overlay_autocapture_last_insns_delta(void);
// Forgets images, activation, autocapture state and history settings (stops the writers first).
void overlay_capture_reset_for_tests(void);

// Loader and capture figures for the host's reports: interrupt checks skipped inside native
// overlay code (unit, suppressed, none, status register, deliveries, entries); native call-unit
// nesting; the hottest native overlay since the last take (reset by the take); shadow runs,
// divergences and the first divergent address; autocapture triggers and the last dispatch delta;
// overlays captured; native load time in microseconds (total, maximum, last).
void overlay_loader_get_ci_skip_diag(uint64_t* unit, uint64_t* suppressed, uint64_t* none, uint64_t* sr,
                                     uint64_t* deliveries, uint64_t* entries);
int overlay_loader_call_unit_depth(void);
void overlay_loader_take_hot_native(uint32_t* owner, uint64_t* activations);
void overlay_loader_get_shadow_summary(uint64_t* runs, uint64_t* divergences, uint32_t* first_divergent);
void overlay_autocapture_get_status(uint32_t* triggers, uint64_t* last_dispatch_delta, int* active);
int overlay_capture_count(void);
void overlay_loader_get_load_timing(uint64_t* total_us, uint64_t* max_us, uint64_t* last_us);

// Loader diagnostics a debug client steers: shadow-diff mode, the shadow report and its detail as
// JSON values (written into buf, cut to size), the fingerprint ring written to a file (entries
// written, -1 when the file cannot be written), and the dispatch probe of one guest address.
int overlay_loader_set_diff_mode(int on);
void overlay_loader_dump_shadow(char* buf, size_t size);
void overlay_loader_dump_shadow_detail(char* buf, size_t size);
int overlay_loader_write_fp_file(const char* path);
typedef struct OverlayCpsProbe {
    uint32_t probe_pc;
    uint64_t count;
    uint32_t chosen_addr;
    int32_t ci, chosen_nranges, cands_in_range, crc_matched, outcome;
} OverlayCpsProbe;
void overlay_loader_cps_probe_set(uint32_t address);
void overlay_loader_cps_probe_get(OverlayCpsProbe* out);
// Loader diagnostics for the debug server: the reload record (valid regions, self-modifications,
// candidates, modules, last CRC, rehashes, rehash misses, last CRC), the candidate index and lazy
// manifest counts, the static-code match cache, and JSON dumps of the candidates (all, those at one
// address, the lazy manifest of an address's region) and of the recent native calls. Each dump
// writes at most size bytes, NUL-terminated, and returns the length written.
void overlay_loader_get_reload_debug(int* valid, uint32_t* self_mods, uint32_t* candidates, uint32_t* modules,
                                     uint32_t* last_crc, uint32_t* rehashes, uint32_t* rehash_misses,
                                     uint32_t* last_rehash_crc);
uint64_t overlay_loader_gen_fastpath(void);
uint64_t overlay_loader_candidate_overflow(void);
uint64_t overlay_loader_pair_aliases(void);
uint64_t overlay_loader_segment_alias_interp(void);
uint64_t overlay_loader_segment_native(void);
int overlay_loader_range_link_count(void);
int overlay_loader_range_index_overflow(void);
int overlay_loader_lazy_manifest_count(void);
int overlay_loader_lazy_manifest_overflow(void);
void overlay_loader_static_match_stats(uint64_t* rehashes, uint64_t* crc_misses, uint64_t* gen_fastpath);
int overlay_loader_dump_candidates(char* buf, int size);
int overlay_loader_dump_candidates_at(uint32_t address, char* buf, int size);
int overlay_loader_dump_lazy_at(uint32_t address, char* buf, int size);
int overlay_loader_dump_native_ring(char* buf, int size);
// The last bad entry a native function reported: its entry, resume address, and the count.
void overlay_loader_bad_entry_stats(uint32_t* entry, uint32_t* pc, uint64_t* count);

#ifdef __cplusplus
}
#endif
