// Services of upper layers that the guest machine core calls: a table per layer whose entries give
// the neutral answer (what the machine does without that layer) until the layer fills them at
// start-up, and the flags those layers keep for the core's hot paths, owned here. The guest-code
// events (entries, armed addresses, watched stores, native code for functions) are guest_events.h's.
#pragma once

#include <stdint.h>

struct CPUState;
struct RenderPassStoreTarget;
struct PsxOvRange;

#ifdef __cplusplus
extern "C" {
#endif

// Netplay: whether a match runs, the session's pump in long device waits, the snapshot poll at
// the safe point; for the devices, renderer and savestates: whether this peer hosts, the
// simulation tick, whether frames are being replayed, the CD-ROM investigation log's switch at
// this tick, and this peer's seat (-1 without a match).
typedef struct PsxNetplayUpcalls {
    int (*active)(void);
    void (*pump)(void);
    void (*poll_snap)(struct CPUState* ctx, uint32_t pc_hint);
    int (*is_host)(void);
    uint32_t (*sim_tick)(void);
    int (*is_resimulating)(void);
    int (*cd_bisect_active)(void);
    int (*local_slot)(void);
} PsxNetplayUpcalls;
extern PsxNetplayUpcalls g_psx_netplay_upcalls;
void psx_core_set_netplay_upcalls(const PsxNetplayUpcalls* upcalls);
// Set while a match runs (what hot paths read instead of asking `active`).
extern int32_t g_psx_netplay_live;
// Set while the GPU holds a match's host frame for the next full interrupt check: only then does a
// match need that check where nothing is pending.
extern int32_t g_psx_present_deferred;

// Native overlay code, beyond running it: the function running natively now, the shadow run's
// escapes, RAM resets and restores, DMA into RAM seen by the overlay capture, the resident code's
// CRC for reports and the check of the static table's overlay variants.
typedef struct PsxNativeCodeUpcalls {
    uint32_t (*inprogress)(void);
    void (*shadow_escape_fixup)(uint64_t exception_epoch);
    void (*shadow_scheduler_escape_fixup)(void);
    int (*shadow_thread_switch_bail)(void);
    void (*rearm_after_reset)(void);
    void (*resync_after_restore)(void);
    void (*capture_before_dma)(uint32_t address, uint32_t bytes);
    void (*capture_on_dma)(uint32_t address, uint32_t bytes, const uint8_t* data);
    uint32_t (*resident_crc_at)(uint32_t address, uint8_t* valid);
    int (*static_code_matches)(const struct PsxOvRange* ranges, uint32_t range_count, uint32_t hash);
} PsxNativeCodeUpcalls;
extern PsxNativeCodeUpcalls g_psx_native_code_upcalls;
void psx_core_set_native_code_upcalls(const PsxNativeCodeUpcalls* upcalls);
// Nesting of interpreter-side calls into native code, and the cycle flush of the native module
// whose code runs now (null: none).
extern int32_t g_call_unit_depth;
extern void (*g_overlay_flush_pending_cycles)(void);

// The mod runtime's hook context, saved around nested guest exceptions (opaque to the core).
typedef struct ModFunctionEntryContext {
    uint8_t bytes[32];
} ModFunctionEntryContext;

// Mods: the hook context kept across nested guest exceptions, host-output callbacks, and the
// stores and device reads of a render pass.
typedef struct PsxModUpcalls {
    // Saves the context and answers its finished flag; restore puts a saved one back.
    int (*context_save)(ModFunctionEntryContext* record);
    void (*context_restore)(const ModFunctionEntryContext* record);
    // 1 while a function-entry callback runs; 1 inside a host-output callback.
    int (*function_entry_active)(void);
    int32_t (*host_output_scope)(void);
    // A store made during a render pass: -1 performed, else the class it was dropped as.
    int32_t (*render_pass_store_to)(struct RenderPassStoreTarget* target, uint32_t addr, uint32_t value,
                                    uint32_t width);
    // A device read during a render pass: 1 allowed, 0 refused.
    int32_t (*render_pass_mmio_read_allowed)(uint32_t addr, uint32_t width);
} PsxModUpcalls;
extern PsxModUpcalls g_psx_mod_upcalls;
void psx_core_set_mod_upcalls(const PsxModUpcalls* upcalls);
// A render pass runs (also set while guest time is frozen).
extern int32_t g_psx_render_pass_active;
// Set by a boot-state load that restored the CPU's timing, so the next CPU binding keeps it (and
// clears the flag).
extern int32_t g_boot_state_cpu_timing_restored;

#ifdef __cplusplus
}
#endif
