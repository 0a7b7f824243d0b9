// Parity and device trace rings the machine records into: guest dispatches and thread switches with
// the state of watched words, and interrupt raises. The debug server arms and reads them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Records an interrupt raise in the device trace.
void device_trace_note(uint32_t line, uint32_t detail);

typedef uint32_t (*ParityWordReader)(void* ctx, uint32_t address);
int parity_trace_is_armed(void);
void parity_trace_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t value,
                         ParityWordReader reader, void* ctx);
void parity_trace_note_write(uint32_t ram_offset, uint32_t width, uint32_t pc);

// Parity trace: guest dispatches and thread switches with the state of one watched guest thread
// and up to six watched words. Emulator thread only.
enum { PARITY_WATCH_MAX = 6, PARITY_RING = 131072, DEVICE_TRACE_RING = 1048576 };
enum { PARITY_KIND_DISPATCH = 0, PARITY_KIND_YIELD = 3, PARITY_KIND_TRIGGER = 6 };

typedef struct ParityRecord {
    uint64_t seq;
    uint32_t frame;
    uint32_t kind;
    uint64_t cycle;
    uint32_t cur_tcb;
    uint32_t pc, ra, sp;
    uint32_t epc;
    uint32_t state;
    uint32_t target;
    uint32_t w[PARITY_WATCH_MAX];
    uint32_t wwpc[PARITY_WATCH_MAX];
    uint64_t wwcy[PARITY_WATCH_MAX];
    uint32_t wwf[PARITY_WATCH_MAX];
    uint32_t wwt[PARITY_WATCH_MAX];
} ParityRecord;

void parity_trace_config(uint32_t watched_tcb, uint32_t trigger, int epc_off, int state_off, const uint32_t* watch,
                         int count);
void parity_trace_arm(int on);
void parity_trace_reset(void);
int parity_trace_is_frozen(void);
uint64_t parity_trace_total(void);
const char* parity_kind_str(unsigned kind);
void parity_trace_note_read(uint32_t address, uint32_t value, uint32_t pc);
// The newest min(total, ring, max) records, oldest first.
unsigned parity_trace_get(ParityRecord* out, unsigned max);
uint64_t parity_trace_reads_total(void);
unsigned parity_trace_reads_get(ParityRecord* out, unsigned max);

// Device trace: one record per interrupt raise (source = line), with guest cycle and frame.
typedef struct DeviceTraceRecord {
    uint64_t seq;
    uint64_t cycle;
    uint32_t frame;
    uint32_t source;
    uint32_t detail;
} DeviceTraceRecord;

void device_trace_arm(int on);
void device_trace_reset(void);
int device_trace_is_armed(void);
uint64_t device_trace_total(void);
const char* device_source_str(unsigned source);
unsigned device_trace_get(DeviceTraceRecord* out, unsigned max);

// Physical address range [lo, hi), low 29 bits.
typedef struct PsxTraceRange {
    uint32_t lo;
    uint32_t hi;
} PsxTraceRange;

// Parses "lo,hi;lo,hi..." into out. Returns the count, -1 when malformed, -2 when more than max;
// ranges parsed before an error stay in out.
int psx_debug_parse_trace_ranges(const char* text, PsxTraceRange* out, int max);

// Arms the parity and device traces from PSX_PARITY_TRACE, PSX_PARITY_TCB, PSX_PARITY_TRIGGER,
// PSX_PARITY_WATCH and PSX_DEVTRACE (once per process start, by whoever runs the game).
void diag_arm_traces_from_env(void);

#ifdef __cplusplus
}
#endif
