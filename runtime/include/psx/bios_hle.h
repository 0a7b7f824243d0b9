// Native handling of BIOS calls: the kernel-call tier (six B0 event functions answered natively),
// the boot skip past the BIOS shell, and a deduplicating record of every A0/B0/C0 call.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct CPUState;

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_HLE_RING_SIZE 16384u

// What the session asks for and what the BIOS image offers.
typedef struct PsxBiosHleRequest {
    int32_t call_hle;        // kernel-call tier requested
    int32_t keep_intro;      // the BIOS intro is wanted
    int32_t fast_boot;       // fast boot requested
    int32_t has_event_anchor;
    int32_t has_shell_anchor;
    int32_t entry_known;     // the game's entry address is known
} PsxBiosHleRequest;

typedef struct PsxBiosHlePlan {
    int32_t call_hle;
    int32_t boot_skip;
    int32_t call_hle_unavailable;
    int32_t boot_skip_unavailable;
} PsxBiosHlePlan;

// One recorded kernel call (72 bytes); repeats of the same call count in `count`.
typedef struct HleCallRecord {
    uint64_t seq;
    uint64_t first_cycle;
    uint64_t last_cycle;
    uint32_t vector;    // 0xA0, 0xB0, 0xC0 or the shell entry
    uint32_t function;
    uint32_t a0, a1, a2, a3;
    uint32_t ra;
    uint32_t v0;
    uint32_t count;
    uint32_t thread;    // the kernel's current-thread word
    uint8_t mode;       // 0 passed to the BIOS, 1 answered natively, 2 shell skipped
    uint8_t in_exception;
    uint8_t pad[2];
} HleCallRecord;

void psx_bios_hle_plan(PsxBiosHlePlan* plan, const PsxBiosHleRequest* request);
// Switches the kernel-call tier and the boot skip on or off for the active BIOS image.
void psx_bios_hle_configure(int call_hle, int boot_skip);
// The dispatcher hook: 1 when the call was handled (the dispatcher continues at ra).
int bios_hle_dispatch(struct CPUState* ctx, uint32_t phys);
// Passes a console output call (putchar A0 3Ch / B0 3Dh, puts A0 3Eh / B0 3Fh; function in t1) to
// the guest console, once when the BIOS carries it on through its own vectors; 1 when the call was
// one of them (the BIOS still runs it). Every kernel call made at 0xA0, 0xB0 and 0xC0 comes here.
int bios_hle_console_output(struct CPUState* ctx, uint32_t phys);
// Told of every kernel call at 0xA0, 0xB0 and 0xC0 (vector, function number in t1, the called
// physical address, the four argument registers and ra) while set; the debug server fills it.
extern void (*g_psx_bios_call_observer)(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1,
                                        uint32_t a2, uint32_t a3, uint32_t ra);
int psx_bios_hle_enabled(void);
int psx_bios_hle_boot_skip_enabled(void);
int psx_bios_hle_boot_turbo_active(void);
const char* psx_bios_hle_backend_name(void);

uint64_t psx_hle_ring_seq(void);
const HleCallRecord* psx_hle_ring_entry(uint64_t seq);

// Vsync-query shortcut: a native form of the game's display-wait routine.
void psx_vsync_query_hle_configure(uint32_t func, uint32_t counter, uint32_t gpustat_ptr, uint32_t timer1_ptr,
                                   uint32_t timer1_cache);
int psx_vsync_query_hle_try(struct CPUState* ctx, uint32_t pc);
int psx_vsync_query_hle_enter(struct CPUState* ctx, uint32_t pc, uint32_t counter, uint32_t gpustat_ptr,
                              uint32_t timer1_ptr, uint32_t timer1_cache);
void psx_vsync_query_hle_set_enabled(int on);
void psx_vsync_query_hle_set_horizon_enabled(int on);
void psx_vsync_query_hle_set_extra_horizon_enabled(int on);
void psx_vsync_query_hle_set_horizon_any(int on);
void psx_vsync_query_hle_add_event_horizon_site(uint32_t addr);
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t addr);
// Writes the counters as JSON members without braces; returns snprintf's result.
int psx_vsync_query_hle_stats_json(char* buf, size_t size);
void psx_vsync_query_hle_horizon_totals(uint64_t* hits, uint64_t* cycles);

#ifdef __cplusplus
}
#endif
