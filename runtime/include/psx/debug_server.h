// Debug-server, trace and diagnostic-global services used by the machine core.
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

// Runs a pending debug-server request on the emulator thread.
void debug_server_poll(void);
// Where guest execution would wait while a debug client pauses it.
void debug_server_wait_if_paused(void);
// Write trace of serial-port registers (the register address).
void debug_server_log_sio_write(uint32_t address);
void debug_server_trace_mmio_read(uint32_t address, uint32_t value, uint8_t width);
void debug_server_trace_mmio_write(uint32_t address, uint32_t value, uint8_t width);
void debug_server_trace_ram_read_watch(uint32_t ram_offset, uint32_t value);
extern int32_t g_ram_read_watch_active;

// Records an interrupt raise in the device trace.
void device_trace_note(uint32_t line, uint32_t detail);

typedef uint32_t (*ParityWordReader)(void* ctx, uint32_t address);
int parity_trace_is_armed(void);
void parity_trace_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t value,
                         ParityWordReader reader, void* ctx);
void parity_trace_note_write(uint32_t ram_offset, uint32_t width, uint32_t pc);

#ifdef __cplusplus
}
#endif
