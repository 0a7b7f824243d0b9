// What the machine and the layers above it tell diagnostics: the guest CPU published for them, the
// flags the debug server sets for hot paths (owned here), and a table of notifications whose
// entries do nothing until the debug server fills them at start-up.
#pragma once

#include <stdint.h>

struct CPUState;

#ifdef __cplusplus
extern "C" {
#endif

// The guest CPU context published for diagnostics (null = no CPU).
extern struct CPUState* debug_cpu_ptr;
void debug_server_set_cpu(struct CPUState* ctx);
// r31 / r29 of the published context, 0 when none.
uint32_t debug_guest_ra(void);
uint32_t debug_guest_sp(void);

// Set while a RAM read watch is armed: aligned word reads of RAM then report through
// trace_ram_read_watch.
extern int32_t g_ram_read_watch_active;
// Watched reads the recording took (recorded or counted as overflow): a loop that makes one is
// not idle.
extern uint64_t g_ram_read_watch_taken;

// poll runs a pending debug request at a safe point (and the halt and watchdog duties of one);
// wait_if_paused is where guest execution would wait while a client pauses it; then the watched
// RAM reads, I/O reads and writes, serial-port register writes, BIOS-module dispatches and probes,
// and a savestate load.
typedef struct PsxDiagUpcalls {
    void (*poll)(void);
    void (*wait_if_paused)(void);
    void (*trace_ram_read_watch)(uint32_t ram_offset, uint32_t value);
    void (*trace_mmio_read)(uint32_t address, uint32_t value, uint8_t width);
    void (*trace_mmio_write)(uint32_t address, uint32_t value, uint8_t width);
    void (*log_sio_write)(uint32_t address);
    void (*trace_dispatch)(uint32_t target);
    void (*log_probe)(uint32_t id, uint32_t value);
    void (*note_savestate_loaded)(void);
} PsxDiagUpcalls;
extern PsxDiagUpcalls g_psx_diag_upcalls;
// Null entries of upcalls keep their neutral default.
void psx_core_set_diag_upcalls(const PsxDiagUpcalls* upcalls);

// The dispatch and probe notifications as plain functions, for the BIOS module's host table.
void psx_diag_trace_dispatch(uint32_t target);
void psx_diag_log_probe(uint32_t id, uint32_t value);

#ifdef __cplusplus
}
#endif
