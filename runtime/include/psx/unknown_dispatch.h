// Dispatches to guest addresses without code: a ring of the latest and a count per distinct
// physical target, recorded by the machine and read by crash reports and the debug server.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct UnknownDispatchRecord {
    uint64_t seq;
    uint32_t addr;
    uint32_t phys;
    uint32_t ra;
    uint32_t a0;
    uint32_t a1;
    uint32_t frame;
} UnknownDispatchRecord;

#define PSX_UNKNOWN_RING_SIZE 65536u
#define PSX_UNKNOWN_UNIQUE_SLOTS 1024u

// Books a dispatch to an address without code.
void psx_unknown_dispatch_record(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1);
// Copies ring slot (index mod 65536).
void crash_trace_unknown_get(UnknownDispatchRecord* out, uint32_t index);
uint64_t crash_trace_unknown_seq_get(void);
// The dispatches to addresses without code a run survived (with PSX_FAIL_FAST_UNKNOWN_DISPATCH=0),
// described in buf ("" when there were none); returns their number.
uint64_t psx_unknown_dispatch_describe(char* buf, size_t size);
// Hit count of a distinct physical target, 0 when never seen.
uint64_t crash_trace_unknown_hits(uint32_t phys);
// Number of distinct physical targets booked.
uint32_t crash_trace_unknown_unique_count(void);
// Slot i of the distinct-target table: its hit count (0: empty) and target.
uint64_t crash_trace_unknown_slot(uint32_t slot, uint32_t* phys);
void crash_trace_unknown_slot_zero(uint32_t slot);
// Empties the distinct-target table and counts it again from the records the ring still holds.
void crash_trace_unknown_rebuild(void);
// This system keeps no ring of ordinary dispatches: both are always 0.
uint64_t crash_trace_dispatch_seq_get(void);
uint32_t crash_trace_dispatch_ring_get(uint16_t index);

#ifdef __cplusplus
}
#endif
