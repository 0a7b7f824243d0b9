// The device and interrupt event ring: a static power-of-two ring, appended without allocation.
#include "psx/event_ring.h"

#include "psx/core_upcalls.h"
#include "psx/cpu_state.h"
#include "psx/cycles.h"
#include "psx/host_fs.h"
#include "psx/interp.h"
#include "psx/memory.h"

#include <cstdio>
#include <string>

namespace {

// A record's slot is the low bits of its sequence number, so a full ring overwrites its oldest
// record. The mask works only while PSX_EVENT_RING_SIZE is a power of two.
EventRingRecord s_ring[PSX_EVENT_RING_SIZE];
// Both the next sequence number and the count of records since the last clear; it runs on past the
// ring's size.
uint64_t s_seq = 0;

const char* kind_name(uint16_t kind)
{
    // Indexed by the kind's value, so the order must match the kind constants: 5 gives DMA_KICK,
    // 10 gives DEQ, and 11 or more falls back to NONE.
    static const char* const kNames[] = {"NONE",      "IRQ_DELIVER", "IRQ_GATE", "ISTAT_RAISE", "ISTAT_CHANGE", "DMA_KICK",
                                         "DMA_DONE",  "MODE",        "DMA_SCHED", "ENQ",        "DEQ"};
    return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "NONE";
}

const char* mode_name(uint8_t mode)
{
    switch (mode) {
    case 1:
        return "STATIC";
    case 2:
        return "NATIVE_OVERLAY";
    case 3:
        return "INTERP";
    default:
        return "UNKNOWN";
    }
}

// One record in its JSON form; the length written (snprintf's answer, not clamped).
int format_record(char* out, size_t size, const EventRingRecord& r)
{
    return std::snprintf(out, size,
                         "{\"seq\":%llu,\"cycle\":%llu,\"kind\":\"%s\",\"mode\":\"%s\",\"pc\":\"0x%08X\",\"func\":\"0x%08X\","
                         "\"ovl\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"detail\":%u,\"aux\":\"0x%08X\"}",
                         static_cast<unsigned long long>(r.seq), static_cast<unsigned long long>(r.cycle), kind_name(r.kind),
                         mode_name(r.mode), r.store_pc, r.func, r.overlay, r.istat, r.imask, unsigned(r.detail), r.aux);
}

}  // namespace

extern "C" void event_ring_record_aux(uint16_t kind, uint8_t detail, uint32_t value)
{
    const uint64_t seq = s_seq++;
    EventRingRecord& r = s_ring[seq & (PSX_EVENT_RING_SIZE - 1)];
    const uint32_t overlay = g_psx_native_code_upcalls.inprogress();
    r.seq = seq;
    r.cycle = psx_get_cycle_count();
    r.store_pc = g_debug_last_store_pc;
    r.func = g_debug_current_func_addr;
    r.overlay = overlay;
    r.istat = i_stat;
    r.imask = i_mask;
    r.aux = value;
    r.kind = kind;
    // A non-zero overlay wins over an active interpreter. The numbers must agree with the cases in
    // mode_name.
    r.mode = overlay ? 2 : dirty_ram_interp_is_active() ? 3 : 1;
    r.detail = detail;
}

extern "C" void event_ring_record(uint16_t kind, uint8_t detail) { event_ring_record_aux(kind, detail, 0); }
// Old records stay in memory, but event_ring_get refuses them because their numbers are no longer
// below s_seq.
extern "C" void event_ring_clear(void) { s_seq = 0; }
extern "C" uint64_t event_ring_total(void) { return s_seq; }

extern "C" const EventRingRecord* event_ring_get(uint64_t seq)
{
    // Refuses numbers not yet written and those already overwritten. After 10 records in a larger
    // ring, 9 is the newest and 10 gives null. The pointer returned leads into the ring, so its
    // contents change when the slot is reused.
    if (seq >= s_seq || s_seq - seq > PSX_EVENT_RING_SIZE)
        return nullptr;
    return &s_ring[seq & (PSX_EVENT_RING_SIZE - 1)];
}

extern "C" int64_t event_ring_dump_file(const char* path)
{
    const uint64_t count = s_seq < PSX_EVENT_RING_SIZE ? s_seq : PSX_EVENT_RING_SIZE;
    std::string text = "[";
    char line[512];
    for (uint64_t i = 0; i < count; ++i) {
        const int n = format_record(line, sizeof line, s_ring[(s_seq - count + i) & (PSX_EVENT_RING_SIZE - 1)]);
        if (i)
            text += ",\n";
        // snprintf reports the full length even when it cut the text, so the length is limited to
        // what the buffer holds.
        text.append(line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
    }
    text += "]\n";
    char err[256];
    if (!host_fs_publish(path ? path : "event_ring.json", text.data(), text.size(), err, sizeof err))
        return -1;
    return int64_t(count);
}

extern "C" int event_ring_dump_json(char* buffer, int size, int n)
{
    if (!buffer || size <= 0)
        return 0;
    const size_t cap = size_t(size);
    size_t len = 0;
    auto put = [&](const char* text, size_t n_chars) {
        // One byte is kept back for the terminator, so len stays below cap and text that does not
        // fit is cut.
        const size_t room = cap - 1 - len;
        const size_t take = n_chars < room ? n_chars : room;
        for (size_t i = 0; i < take; ++i)
            buffer[len + i] = text[i];
        len += take;
        buffer[len] = '\0';
    };
    char head[64];
    const int hn = std::snprintf(head, sizeof head, "{\"total\":%llu,\"events\":[", static_cast<unsigned long long>(s_seq));
    put(head, size_t(hn));
    const uint64_t want = n <= 0 ? 256 : uint64_t(n);
    uint64_t count = want < s_seq ? want : s_seq;
    if (count > PSX_EVENT_RING_SIZE)
        count = PSX_EVENT_RING_SIZE;
    char line[512];
    // The 600 bytes cover a comma, a record of at most 511 characters, the closing brackets and
    // the terminator. Records go oldest first, so a full buffer leaves out the later ones.
    for (uint64_t i = 0; i < count && len + 600 < cap; ++i) {
        const int ln = format_record(line, sizeof line, s_ring[(s_seq - count + i) & (PSX_EVENT_RING_SIZE - 1)]);
        if (i)
            put(",", 1);
        put(line, size_t(ln) < sizeof line ? size_t(ln) : sizeof line - 1);
    }
    put("]}", 2);
    return int(len);
}
