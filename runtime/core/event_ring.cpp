// Neutral event ring until the dispatch diagnostics land: nothing is recorded.
#include "psx/event_ring.h"

extern "C" void event_ring_record(uint16_t, uint8_t) {}
extern "C" void event_ring_record_aux(uint16_t, uint8_t, uint32_t) {}
