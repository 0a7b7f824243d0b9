// Parity and device trace rings. Everything runs on the emulator thread; the rings are static so
// that recording never allocates, and a disarmed hook costs one flag test.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "psx/trace_rings.h"
#include "psx/env_switch.h"
#include "psx/fntrace.h"
#include "psx/memory.h"
#include "psx/zeroed_table.h"

namespace {

constexpr uint32_t kPhysMask = 0x1FFFFFFF;
constexpr uint32_t kCurrentThreadPtr = 0x108;

// The latest write seen to each watched word, indexed like s_watch. Every parity record takes a
// copy, which shows who last changed the word before that moment.
struct WriteNote {
    uint32_t pc[PARITY_WATCH_MAX];
    uint64_t cycle[PARITY_WATCH_MAX];
    uint32_t frame[PARITY_WATCH_MAX];
    uint32_t tcb[PARITY_WATCH_MAX];
};

uint32_t s_watched_tcb = 0;
uint32_t s_trigger = 0;
int s_epc_off = 0x88;
int s_state_off = 0;
uint32_t s_watch[PARITY_WATCH_MAX] = {};
int s_watch_count = 0;
WriteNote s_wn = {};
// The thread seen by the latest parity_trace_record call. Write and read hooks get no word reader,
// so a write is credited to this thread and not to one looked up at the time of the store.
uint32_t s_last_current_tcb = 0;
int s_armed = 0;
// Set by the trigger and cleared only by parity_trace_reset; arming again does not lift it.
uint8_t s_frozen = 0;

// A reference to an array, not a pointer, so sizeof s_ring in parity_trace_reset covers the whole
// ring.
ParityRecord (&s_ring)[PARITY_RING] = psx_zeroed_table<ParityRecord, PARITY_RING>("s_ring");
// Counts records ever written, not the next slot: the slot is this value modulo the ring size, and
// the total shows how many records were overwritten.
uint64_t s_seq = 0;
ParityRecord (&s_rring)[PARITY_RING] = psx_zeroed_table<ParityRecord, PARITY_RING>("s_rring");
uint64_t s_rseq = 0;

int s_dev_armed = 0;
DeviceTraceRecord (&s_dev_ring)[DEVICE_TRACE_RING] = psx_zeroed_table<DeviceTraceRecord, DEVICE_TRACE_RING>("s_dev_ring");
uint64_t s_dev_seq = 0;

void copy_write_notes(ParityRecord& r)
{
    std::memcpy(r.wwpc, s_wn.pc, sizeof r.wwpc);
    std::memcpy(r.wwcy, s_wn.cycle, sizeof r.wwcy);
    std::memcpy(r.wwf, s_wn.frame, sizeof r.wwf);
    std::memcpy(r.wwt, s_wn.tcb, sizeof r.wwt);
}

// Copies the newest records, oldest of them first. With a ring of 4, a total of 10 and max 3, it
// copies records 7, 8 and 9 from slots 3, 0 and 1. A null buffer, a max of 0 or an empty ring
// gives 0.
template <typename R>
unsigned copy_newest(const R* ring, uint64_t ring_size, uint64_t total, R* out, unsigned max)
{
    if (!out || max == 0 || total == 0)
        return 0;
    uint64_t n = total < ring_size ? total : ring_size;
    if (n > max)
        n = max;
    const uint64_t first = total - n;
    for (uint64_t i = 0; i < n; ++i)
        out[i] = ring[(first + i) % ring_size];
    return unsigned(n);
}

// Reads one base-prefixed 32-bit number at p; false when there are no digits or it is too large.
bool parse_number(const char*& p, uint32_t& out)
{
    // The digit test comes first because strtoull would accept leading blanks and a sign, and
    // would turn a negative number into a huge one.
    if (!std::isdigit(static_cast<unsigned char>(*p)))
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(p, &end, 0);
    if (end == p || errno == ERANGE || v > 0xFFFFFFFFull)
        return false;
    p = end;
    out = uint32_t(v);
    return true;
}

void skip_blank(const char*& p)
{
    while (*p && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
}

// A number from the environment in base-0 syntax; text that is not a number reads as 0.
uint32_t env_number(const char* name, uint32_t fallback)
{
    const char* v = std::getenv(name);
    if (!v || !*v)
        return fallback;
    return uint32_t(std::strtoul(v, nullptr, 0));
}

}  // namespace

// Clears the write notes and the read ring's sequence because both are indexed by watch position,
// and the positions may now mean other addresses. The main ring, the armed state and a freeze are
// left as they are.
extern "C" void parity_trace_config(uint32_t watched_tcb, uint32_t trigger, int epc_off, int state_off,
                                    const uint32_t* watch, int count)
{
    s_watched_tcb = watched_tcb;
    s_trigger = trigger;
    s_epc_off = epc_off;
    s_state_off = state_off;
    s_watch_count = count < 0 ? 0 : count > PARITY_WATCH_MAX ? PARITY_WATCH_MAX : count;
    s_wn = {};
    // Clears the positions past the count as well. An address of 0 marks an unused position that
    // the hooks skip.
    for (int i = 0; i < PARITY_WATCH_MAX; ++i)
        s_watch[i] = watch && i < s_watch_count ? watch[i] : 0;
    s_rseq = 0;
}

extern "C" void parity_trace_arm(int on)
{
    s_armed = on != 0;
    // Replaces only the parity bit, so other users of the RAM store watcher mask keep theirs.
    g_psx_ram_store_watchers = (g_psx_ram_store_watchers & ~PSX_RAM_WATCH_PARITY) | (s_armed ? PSX_RAM_WATCH_PARITY : 0);
}

// Empties both rings and lifts a freeze; the configuration and the armed state survive.
extern "C" void parity_trace_reset(void)
{
    s_seq = 0;
    s_frozen = 0;
    std::memset(s_ring, 0, sizeof s_ring);
    s_rseq = 0;
    std::memset(s_rring, 0, sizeof s_rring);
    s_wn = {};
    s_last_current_tcb = 0;
}

extern "C" int parity_trace_is_armed(void) { return s_armed; }
extern "C" int parity_trace_is_frozen(void) { return s_frozen; }
extern "C" uint64_t parity_trace_total(void) { return s_seq; }

extern "C" const char* parity_kind_str(unsigned kind)
{
    static const char* const kNames[] = {"dispatch", "changethread", "rfe", "yield", "save", "restore", "trigger"};
    return kind < 7 ? kNames[kind] : "?";
}

// Adds one snapshot of the current thread, the registers and the watched words. The words come
// through the caller's reader, and a null reader records nothing.
extern "C" void parity_trace_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target,
                                    ParityWordReader reader, void* ctx)
{
    if (!reader || !s_armed || s_frozen)
        return;
    const uint32_t cur_ptr = reader(ctx, kCurrentThreadPtr);
    // The word at 0x108 points to a cell that holds the thread's address, hence two reads; a null
    // pointer counts as thread 0.
    const uint32_t cur_tcb = cur_ptr ? reader(ctx, cur_ptr) : 0;
    // Stored before the filter below, so write notes name the right thread even while an unwatched
    // one runs.
    s_last_current_tcb = cur_tcb;
    if (s_watched_tcb && cur_tcb != s_watched_tcb)
        return;
    ParityRecord& r = s_ring[s_seq % PARITY_RING];
    r = {};
    r.seq = s_seq;
    r.frame = parity_host_frame();
    r.kind = kind;
    r.cycle = parity_host_cycle();
    r.cur_tcb = cur_tcb;
    r.pc = pc;
    r.ra = ra;
    r.sp = sp;
    r.target = target;
    if (s_watched_tcb) {
        // The offsets are signed but added as uint32_t, so a negative offset works by wrapping.
        r.epc = reader(ctx, s_watched_tcb + uint32_t(s_epc_off));
        r.state = reader(ctx, s_watched_tcb + uint32_t(s_state_off));
    }
    for (int i = 0; i < s_watch_count; ++i)
        if (s_watch[i])
            r.w[i] = reader(ctx, s_watch[i]);
    copy_write_notes(r);
    ++s_seq;
    // The trigger record itself is kept, with its kind replaced, and is the last one before the
    // freeze. A trigger of 0 disables this.
    if (s_trigger && target == s_trigger) {
        r.kind = PARITY_KIND_TRIGGER;
        s_frozen = 1;
    }
}

// Updates the note of each watched word the store overlaps, so one store can mark several. It adds
// no record; parity_trace_record and parity_trace_note_read copy the notes later.
extern "C" void parity_trace_note_write(uint32_t address, uint32_t size, uint32_t pc)
{
    if (!s_armed || s_frozen)
        return;
    // Comparing physical addresses lets a store through one segment match a watch given in
    // another, such as 0xA0001000 and 0x80001000.
    const uint32_t lo = address & kPhysMask;
    const uint32_t hi = lo + (size ? size : 1);
    for (int i = 0; i < s_watch_count; ++i) {
        const uint32_t w = s_watch[i] & kPhysMask;
        // Overlap of half-open ranges: a 2-byte store at 0x1002 touches the word at 0x1000, a
        // store at 0x1004 does not.
        if (!s_watch[i] || !(lo < w + 4 && hi > w))
            continue;
        s_wn.pc[i] = pc;
        s_wn.cycle[i] = parity_host_cycle();
        s_wn.frame[i] = parity_host_frame();
        s_wn.tcb[i] = s_last_current_tcb;
    }
}

// Logs a load of a watched word together with the last write noted for it. The access counts as 4
// bytes wide, and only the first matching watch is recorded, so one load makes at most one record.
extern "C" void parity_trace_note_read(uint32_t address, uint32_t value, uint32_t pc)
{
    if (!s_armed || s_frozen || s_watch_count == 0)
        return;
    const uint32_t lo = address & kPhysMask;
    for (int i = 0; i < s_watch_count; ++i) {
        const uint32_t w = s_watch[i] & kPhysMask;
        if (!s_watch[i] || !(lo < w + 4 && lo + 4 > w))
            continue;
        ParityRecord& r = s_rring[s_rseq % PARITY_RING];
        r = {};
        r.seq = s_rseq;
        r.frame = parity_host_frame();
        r.cycle = parity_host_cycle();
        // Read records reuse the parity layout: ra holds the reading pc, epc the unmasked address
        // and target the loaded value.
        r.ra = pc;
        r.epc = address;
        r.target = value;
        r.w[i] = value;
        r.wwpc[i] = s_wn.pc[i];
        r.wwcy[i] = s_wn.cycle[i];
        r.wwf[i] = s_wn.frame[i];
        r.wwt[i] = s_wn.tcb[i];
        ++s_rseq;
        return;
    }
}

extern "C" unsigned parity_trace_get(ParityRecord* out, unsigned max)
{
    return copy_newest(s_ring, PARITY_RING, s_seq, out, max);
}
extern "C" uint64_t parity_trace_reads_total(void) { return s_rseq; }
extern "C" unsigned parity_trace_reads_get(ParityRecord* out, unsigned max)
{
    return copy_newest(s_rring, PARITY_RING, s_rseq, out, max);
}

extern "C" void device_trace_arm(int on) { s_dev_armed = on != 0; }
extern "C" void device_trace_reset(void)
{
    s_dev_seq = 0;
    std::memset(s_dev_ring, 0, sizeof s_dev_ring);
}
extern "C" int device_trace_is_armed(void) { return s_dev_armed; }
extern "C" uint64_t device_trace_total(void) { return s_dev_seq; }

extern "C" const char* device_source_str(unsigned source)
{
    // The order is that of the PlayStation's interrupt bits, vblank being 0 and pio 10.
    static const char* const kNames[] = {"vblank", "gpu",    "cdrom", "dma",  "timer0", "timer1",
                                         "timer2", "sio0",   "sio1",  "spu",  "pio"};
    return source < 11 ? kNames[source] : "?";
}

// Independent of the parity trace: a parity freeze does not stop it.
extern "C" void device_trace_note(uint32_t source, uint32_t detail)
{
    if (!s_dev_armed)
        return;
    s_dev_ring[s_dev_seq % DEVICE_TRACE_RING] =
        DeviceTraceRecord{s_dev_seq, parity_host_cycle(), parity_host_frame(), source, detail};
    ++s_dev_seq;
}

extern "C" unsigned device_trace_get(DeviceTraceRecord* out, unsigned max)
{
    return copy_newest(s_dev_ring, DEVICE_TRACE_RING, s_dev_seq, out, max);
}

// Parses "lo,hi;lo,hi" and returns the number of ranges, 0 for blank text, -1 for malformed text
// or -2 for more than max ranges. Ranges before the bad one have already been written to out when
// an error is returned.
extern "C" int psx_debug_parse_trace_ranges(const char* text, PsxTraceRange* out, int max)
{
    if (!text || !out || max < 0)
        return -1;
    const char* p = text;
    skip_blank(p);
    if (!*p)
        return 0;
    int count = 0;
    for (;;) {
        skip_blank(p);
        uint32_t lo = 0;
        uint32_t hi = 0;
        if (!*p || *p == '-' || !parse_number(p, lo))
            return -1;
        skip_blank(p);
        if (*p != ',')
            return -1;
        ++p;
        skip_blank(p);
        if (!*p || *p == '-' || !parse_number(p, hi))
            return -1;
        // Masked before the comparison, so 0x80010000,0xA0010100 becomes 0x10000 to 0x10100 and
        // passes, while an end of 0x20000000 becomes 0 and is rejected.
        lo &= kPhysMask;
        hi &= kPhysMask;
        if (hi <= lo)
            return -1;
        if (count >= max)
            return -2;
        out[count++] = PsxTraceRange{lo, hi};
        skip_blank(p);
        if (!*p)
            return count;
        if (*p != ';')
            return -1;
        // After a semicolon the loop demands another range, so a trailing semicolon gives -1.
        ++p;
    }
}

extern "C" void diag_arm_traces_from_env(void)
{
    static PsxEnvSwitch s_parity{"PSX_PARITY_TRACE", psx_env_rule_on_when_set};
    static PsxEnvSwitch s_devtrace{"PSX_DEVTRACE", psx_env_rule_on_when_set};
    const bool parity = psx_env_get(&s_parity) != 0;
    if (parity) {
        const uint32_t tcb = env_number("PSX_PARITY_TCB", 0xA000E35C);
        const uint32_t trigger = env_number("PSX_PARITY_TRIGGER", 0x800CD3F8);
        uint32_t watch[PARITY_WATCH_MAX] = {0x801FEB78, 0x8006D9AC, 0x800CD3F8, 0x800CD3FC, 0x800CD404, 0x800200F4};
        int count = PARITY_WATCH_MAX;
        const char* list = std::getenv("PSX_PARITY_WATCH");
        if (list && *list) {
            count = 0;
            const char* p = list;
            // Empty pieces are skipped, so "0x100,,0x200" gives two watches. Entries beyond
            // PARITY_WATCH_MAX are ignored.
            while (*p && count < PARITY_WATCH_MAX) {
                const char* comma = std::strchr(p, ',');
                const size_t len = comma ? size_t(comma - p) : std::strlen(p);
                if (len > 0) {
                    char piece[64] = {};
                    // Copies at most 63 characters into a zeroed buffer, so the piece stays
                    // terminated even when it is cut.
                    std::memcpy(piece, p, len < sizeof piece - 1 ? len : sizeof piece - 1);
                    watch[count++] = uint32_t(std::strtoul(piece, nullptr, 0));
                }
                if (!comma)
                    break;
                p = comma + 1;
            }
        }
        // Configured before arming, so the hooks never run with the old watch list.
        parity_trace_config(tcb, trigger, 0x88, 0, watch, count);
        parity_trace_arm(1);
        std::printf("velmora: parity trace ARMED tcb=0x%08X trigger=0x%08X (%d watch)\n", tcb, trigger, count);
    }
    // The parity switch arms the device trace too.
    if (parity || psx_env_get(&s_devtrace) != 0) {
        device_trace_arm(1);
        std::printf("velmora: device-event trace ARMED\n");
    }
    std::fflush(stdout);
}
