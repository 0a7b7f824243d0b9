// The device and interrupt event ring: 65536 records appended by devices, the root counters, DMA
// and exception delivery; read by the debug server and dumped as JSON.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    EVENT_IRQ_DELIVER = 1,
    EVENT_IRQ_GATE = 2,
    EVENT_ISTAT_RAISE = 3,
    EVENT_ISTAT_CHANGE = 4,
    EVENT_DMA_KICK = 5,
    EVENT_DMA_DONE = 6,
    EVENT_MODE = 7,
    EVENT_DMA_SCHED = 8,
    EVENT_ENQ = 9,
    EVENT_DEQ = 10,
};

typedef struct EventRingRecord {
    uint64_t seq;
    uint64_t cycle;
    uint32_t store_pc;
    uint32_t func;
    uint32_t overlay;
    uint32_t istat;
    uint32_t imask;
    uint32_t aux;
    uint16_t kind;
    uint8_t mode;
    uint8_t detail;
} EventRingRecord;

#define PSX_EVENT_RING_SIZE 65536u

void event_ring_record(uint16_t kind, uint8_t detail);
void event_ring_record_aux(uint16_t kind, uint8_t detail, uint32_t value);
void event_ring_clear(void);
uint64_t event_ring_total(void);
// The record with this sequence number (valid while within the ring of the newest).
const EventRingRecord* event_ring_get(uint64_t seq);
// Writes the newest records oldest first as a JSON array to path ("event_ring.json" when null);
// the count written, or -1 when the file cannot be written.
int64_t event_ring_dump_file(const char* path);
// {"total":..,"events":[..]} with the newest n records (256 when n <= 0) into buffer; the length.
int event_ring_dump_json(char* buffer, int size, int n);

#ifdef __cplusplus
}
#endif
