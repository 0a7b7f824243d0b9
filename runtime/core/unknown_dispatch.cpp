// The ring of guest dispatches to addresses without code and the index of their distinct targets.
#include "psx/unknown_dispatch.h"

#include <cstdio>
#include <cstring>

#include "psx/frame_count.h"

namespace {

UnknownDispatchRecord s_unknown_ring[PSX_UNKNOWN_RING_SIZE];
uint64_t s_unknown_seq = 0;
struct UniqueSlot {
    uint32_t phys;
    uint64_t count;  // 0 = empty slot
};
UniqueSlot s_unknown_unique[PSX_UNKNOWN_UNIQUE_SLOTS];
uint32_t s_unknown_unique_count = 0;

// Open addressing from (phys >> 2); a count of 0 marks an empty slot, so address 0 is counted like
// any other. A full index stops counting new addresses.
void count_unknown_target(uint32_t phys)
{
    // Instructions are 4 bytes apart, so dropping the low two bits lets neighbouring targets start
    // in neighbouring slots.
    uint32_t slot = (phys >> 2) % PSX_UNKNOWN_UNIQUE_SLOTS;
    // The probe limit ends the search after one lap when the index is full.
    for (uint32_t probe = 0; probe < PSX_UNKNOWN_UNIQUE_SLOTS; ++probe, slot = (slot + 1) % PSX_UNKNOWN_UNIQUE_SLOTS) {
        UniqueSlot& u = s_unknown_unique[slot];
        if (u.count == 0) {
            u = {phys, 1};
            ++s_unknown_unique_count;
            return;
        }
        if (u.phys == phys) {
            ++u.count;
            return;
        }
    }
}

}  // namespace

// Adds the call to the ring, overwriting the oldest record once it is full, and counts its target.
// The stored sequence number starts at 0 and is one less than the new total.
extern "C" void psx_unknown_dispatch_record(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1)
{
    const uint64_t n = s_unknown_seq;
    s_unknown_seq = n + 1;
    s_unknown_ring[n % PSX_UNKNOWN_RING_SIZE] = {n, addr, phys, ra, a0, a1, uint32_t(s_frame_count)};
    count_unknown_target(phys);
}

// Lets a caller walk the index slot by slot; slot numbers wrap at the table size. The address
// means something only when the returned count is not 0.
extern "C" uint64_t crash_trace_unknown_slot(uint32_t slot, uint32_t* phys)
{
    const UniqueSlot& u = s_unknown_unique[slot % PSX_UNKNOWN_UNIQUE_SLOTS];
    if (phys)
        *phys = u.phys;
    return u.count;
}

extern "C" void crash_trace_unknown_slot_zero(uint32_t slot) { s_unknown_unique[slot % PSX_UNKNOWN_UNIQUE_SLOTS].count = 0; }

// Recounts from the records still in the ring, oldest first. Once the ring has wrapped, the new
// counts cover just its last PSX_UNKNOWN_RING_SIZE dispatches.
extern "C" void crash_trace_unknown_rebuild(void)
{
    std::memset(s_unknown_unique, 0, sizeof s_unknown_unique);
    s_unknown_unique_count = 0;
    const uint64_t total = s_unknown_seq;
    const uint64_t n = total < PSX_UNKNOWN_RING_SIZE ? total : PSX_UNKNOWN_RING_SIZE;
    for (uint64_t i = 0; i < n; ++i)
        count_unknown_target(s_unknown_ring[(total - n + i) % PSX_UNKNOWN_RING_SIZE].phys);
}

extern "C" void crash_trace_unknown_get(UnknownDispatchRecord* out, uint32_t index)
{
    *out = s_unknown_ring[index & 0xFFFF];
}

extern "C" uint64_t crash_trace_unknown_seq_get(void) { return s_unknown_seq; }

// Returns the total in every case, so a null buffer can be used to ask for the number alone. With
// no dispatches the text is empty, and a short buffer cuts it.
extern "C" uint64_t psx_unknown_dispatch_describe(char* buf, size_t size)
{
    const uint64_t total = s_unknown_seq;
    if (!buf || !size)
        return total;
    buf[0] = '\0';
    if (total) {
        const UnknownDispatchRecord& last = s_unknown_ring[(total - 1) % PSX_UNKNOWN_RING_SIZE];
        std::snprintf(buf, size, "%llu dispatch%s to an address without code, the last to 0x%08X (ra=0x%08X)",
                      static_cast<unsigned long long>(total), total == 1 ? "" : "es", last.addr, last.ra);
    }
    return total;
}

// Follows the same probe path as count_unknown_target. An insertion takes the first empty slot on
// that path, so meeting one ends the search. An address left out because the index was full also
// gives 0.
extern "C" uint64_t crash_trace_unknown_hits(uint32_t phys)
{
    uint32_t slot = (phys >> 2) % PSX_UNKNOWN_UNIQUE_SLOTS;
    for (uint32_t probe = 0; probe < PSX_UNKNOWN_UNIQUE_SLOTS; ++probe, slot = (slot + 1) % PSX_UNKNOWN_UNIQUE_SLOTS) {
        const UniqueSlot& u = s_unknown_unique[slot];
        if (u.count == 0)
            return 0;
        if (u.phys == phys)
            return u.count;
    }
    return 0;
}

// No dispatch history is kept here; the total of 0 makes misaligned_report print its tail heading
// without entries.
extern "C" uint64_t crash_trace_dispatch_seq_get(void) { return 0; }
extern "C" uint32_t crash_trace_dispatch_ring_get(uint16_t) { return 0; }

extern "C" uint32_t crash_trace_unknown_unique_count(void) { return s_unknown_unique_count; }
