// Trace rings that the debug server allocates when it starts, the default trace ranges, and the
// environment texts that shape them (function filter, boot write-trace ranges). The rings are
// zero-filled with calloc: pages nobody writes cost nothing. The command families that fill and
// read them own their record layouts; here they are reserved at their sizes.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug_server_internal.h"
#include "psx/cpu_state.h"
#include "psx/debug_server.h"
#include "psx/fntrace.h"
#include "psx/frame_count.h"
#include "psx/pgxp.h"

namespace {

// The record size sets the ring size: two 8-byte, five 4-byte and two 1-byte fields take 38 bytes,
// padded to 40 by the 8-byte alignment, so the 4194304 records of s_wtrace_all reserve 160 MiB.
struct WriteTraceRecord {
    uint64_t seq, cycle;
    uint32_t addr, value, pc, ra, frame;
    uint8_t width, kind;
};
struct FnTraceRecord {
    uint64_t seq, cycle;
    uint32_t target, ra, sp, a0, a1, frame;
};
struct CallFocusRecord {
    uint64_t cycle;
    uint32_t target, ra, sp, frame;
};
struct EventBlockRecord {
    uint64_t seq;
    uint32_t addr, cls, spec, mode, flag, fn, frame, pc;
};
struct MmioTraceRecord {
    uint64_t seq, cycle;
    uint32_t addr, value, pc, frame;
    uint8_t width;
};

// Counts of records, not bytes. The reset and clear functions must use the same constant as the
// allocation; a larger one in a memset would write past the ring.
constexpr size_t kWtrace = 262144, kWtraceBoot = 262144, kWtraceAll = 4194304, kWtraceTrans = 1048576;
constexpr size_t kFnEntry = 262144, kFnExit = 262144, kCallFocus = 1048576, kEvcb = 4096;
constexpr size_t kMmio = 262144, kGp1 = 524288, kMmioRead = 262144;

// Null until debug_server_alloc_rings runs, and still null when calloc fails, so the exists and
// ready functions need to test nothing but the pointer.
WriteTraceRecord *s_wtrace, *s_wtrace_boot, *s_wtrace_all, *s_wtrace_trans;
FnTraceRecord *s_fn_entry, *s_fn_exit;
CallFocusRecord* s_call_focus;
EventBlockRecord* s_evcb_ring;
MmioTraceRecord *s_mmio_trace, *s_gp1_trace, *s_mmio_rtrace;

template <typename T>
void alloc_once(T*& ring, size_t records)
{
    // A second start keeps the ring it finds, together with what was recorded in it.
    if (!ring)
        ring = static_cast<T*>(std::calloc(records, sizeof(T)));
}

// The 22 default ranges take the front of s_wtrace_ranges, which leaves 42 places for callers that
// get the table through debug_trace_tables.
constexpr int kRangeRoom = 64;
constexpr PsxTraceRange kDefaultWtraceRanges[] = {
    {0x79EB0, 0x79EC0},   {0x79DF0, 0x79E04},   {0xE044, 0xE054},   {0x66940, 0x66954}, {0x1B6810, 0x1B6830},
    {0x7514, 0x7518},     {0x7528, 0x7530},     {0x755A, 0x755C},   {0x7520, 0x7524},   {0x74A4, 0x74A8},
    {0x75C0, 0x75C8},     {0x74B8, 0x74C0},     {0x72F0, 0x72F4},   {0xB9D0, 0xB9F0},   {0x66BC0, 0x66BD0},
    {0x97420, 0x97430},   {0xB4E2C, 0xB4E40},   {0xB4E50, 0xB4E68}, {0xB4ECC, 0xB4ED4}, {0xE3880, 0xE3888},
    {0x13AF50, 0x13AF60}, {0x7260, 0x7270},
};
constexpr PsxTraceRange kDefaultReadRanges[] = {{0x1F801800, 0x1F801804}, {0x1F801070, 0x1F801078}};

PsxTraceRange s_wtrace_ranges[kRangeRoom];
int s_wtrace_range_count = 0;
// At start the boot and trans counts include one range of their own, while the env count holds
// just those from the environment: two accepted ranges give 3, 3 and 2.
int s_wtrace_boot_range_count = 0;
int s_wtrace_trans_range_count = 0;
int s_wtrace_env_range_count = 0;
char s_wtrace_boot_range_err[96];
PsxTraceRange s_mmio_rtrace_ranges[8];
int s_mmio_rtrace_range_count = 0;

int s_fn_filter_active = 0;
uint32_t s_fn_filter_lo = 0, s_fn_filter_hi = 0xFFFFFFFFu;

const char* skip_blanks(const char* p)
{
    while (*p == ' ' || *p == '\t')
        ++p;
    return p;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// One hex number, 0x optional; false when none.
bool read_hex(const char*& p, uint32_t* out)
{
    // The prefix is skipped only when a hex digit follows. In "0xg" the 0 is read as the number
    // and p stops at the x, which the range parser then refuses.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && is_hex(p[2]))
        p += 2;
    // strtoul alone would accept a sign and turn "-5" into a huge value; asking for a hex digit
    // first keeps that out.
    if (!is_hex(*p))
        return false;
    char* end = nullptr;
    *out = uint32_t(std::strtoul(p, &end, 16));
    p = end;
    return true;
}

}  // namespace

DebugTraceTables debug_trace_tables(void)
{
    // The two range tables go out with the addresses of their counts, so a caller that edits a
    // table can keep its count in step. The boot, trans and env counts are passed as values.
    return {s_wtrace_ranges,           &s_wtrace_range_count,      kRangeRoom,
            s_mmio_rtrace_ranges,      &s_mmio_rtrace_range_count, 8,
            s_wtrace_boot_range_count, s_wtrace_trans_range_count, s_wtrace_env_range_count,
            s_wtrace_boot_range_err};
}

namespace {

// Frees and allocates the ring again: zero pages without touching memory nobody wrote.
template <typename T>
void renew(T*& ring, size_t records)
{
    // A reset does not create a ring that start-up did not allocate.
    if (!ring)
        return;
    // Freeing first avoids holding two copies of a large ring. The ring may move, so pointers
    // taken earlier are stale, and if calloc fails it is null and debug_ring_exists returns 0.
    std::free(ring);
    ring = static_cast<T*>(std::calloc(records, sizeof(T)));
}

}  // namespace

int debug_ring_exists(DebugRing which)
{
    switch (which) {
    case DebugRing::Wtrace: return s_wtrace != nullptr;
    case DebugRing::WtraceBoot: return s_wtrace_boot != nullptr;
    case DebugRing::WtraceAll: return s_wtrace_all != nullptr;
    case DebugRing::WtraceTrans: return s_wtrace_trans != nullptr;
    case DebugRing::CallFocus: return s_call_focus != nullptr;
    case DebugRing::Mmio: return s_mmio_trace != nullptr;
    case DebugRing::MmioRead: return s_mmio_rtrace != nullptr;
    case DebugRing::Gp1: return s_gp1_trace != nullptr;
    }
    return 0;
}

void debug_ring_reset(DebugRing which)
{
    switch (which) {
    case DebugRing::Wtrace: renew(s_wtrace, kWtrace); break;
    case DebugRing::WtraceBoot: renew(s_wtrace_boot, kWtraceBoot); break;
    case DebugRing::WtraceAll: renew(s_wtrace_all, kWtraceAll); break;
    case DebugRing::WtraceTrans: renew(s_wtrace_trans, kWtraceTrans); break;
    case DebugRing::CallFocus: renew(s_call_focus, kCallFocus); break;
    case DebugRing::Mmio: renew(s_mmio_trace, kMmio); break;
    case DebugRing::MmioRead: renew(s_mmio_rtrace, kMmioRead); break;
    case DebugRing::Gp1: renew(s_gp1_trace, kGp1); break;
    }
}
int debug_rings_evcb_allocated(void) { return s_evcb_ring != nullptr; }

// Returns how many ranges the text holds, 1 to 8, or -1 with the reason in err. Empty or null text
// is refused too, as range 1.
extern "C" int debug_wtrace_boot_ranges_parse(const char* text, char* err, size_t err_size)
{
    constexpr int kMax = 8;
    int n = 0;
    const char* p = text ? text : "";
    if (err && err_size)
        err[0] = '\0';
    for (;;) {
        p = skip_blanks(p);
        // Taken before n is raised, so a bad separator is reported against the range just read:
        // "1000-2000;" names range 1.
        const int which = n + 1;
        // Reached with n at 8 only after another comma, so eight ranges pass, but eight ranges
        // with a trailing comma are refused.
        if (n == kMax) {
            if (err)
                std::snprintf(err, err_size, "more than %d ranges", kMax);
            return -1;
        }
        uint32_t lo = 0, hi = 0;
        bool ok = read_hex(p, &lo);
        if (ok) {
            p = skip_blanks(p);
            ok = *p == '-';
            if (ok) {
                p = skip_blanks(p + 1);
                ok = read_hex(p, &hi);
            }
        }
        if (!ok) {
            if (err)
                std::snprintf(err, err_size, "range %d: expected hex lo-hi", which);
            return -1;
        }
        // The mask drops the top three address bits, so mirrors of one physical address compare
        // equal: 80010000-A0010010 becomes 0x10000-0x10010 and passes, while 80010000-A0010000 is
        // refused.
        if ((hi & 0x1FFFFFFFu) <= (lo & 0x1FFFFFFFu)) {
            if (err)
                std::snprintf(err, err_size, "range %d: hi must exceed lo (physical)", which);
            return -1;
        }
        ++n;
        p = skip_blanks(p);
        if (*p == '\0')
            return n;
        if (*p != ',') {
            if (err)
                std::snprintf(err, err_size, "range %d: expected hex lo-hi", which);
            return -1;
        }
        ++p;
    }
}

// Writes lo and hi only on success, which debug_server_alloc_rings relies on to keep its defaults
// when the text is bad.
extern "C" int debug_fn_filter_parse(const char* text, uint32_t* lo, uint32_t* hi)
{
    if (!text || !*text)
        return 0;
    char* end = nullptr;
    // Base 0 means that hex needs its 0x here, unlike in the boot ranges: "1000-2000" is decimal,
    // and a leading 0 reads as octal.
    const uint32_t l = uint32_t(std::strtoul(text, &end, 0));
    if (end == text)
        return 0;
    const char* p = skip_blanks(end);
    if (*p != ',' && *p != '-' && *p != ':' && *p != ';')
        return 0;
    p = skip_blanks(p + 1);
    const uint32_t h = uint32_t(std::strtoul(p, &end, 0));
    // The bounds are compared as written, without the physical mask, and text after the second
    // number is ignored.
    if (end == p || h <= l)
        return 0;
    *lo = l;
    *hi = h;
    return 1;
}

int debug_fn_trace_active(void) { return s_fn_filter_active; }
void debug_fn_trace_filter(uint32_t* lo, uint32_t* hi)
{
    *lo = s_fn_filter_lo;
    *hi = s_fn_filter_hi;
}
void debug_fn_trace_set(int active, uint32_t lo, uint32_t hi)
{
    s_fn_filter_active = active;
    s_fn_filter_lo = lo;
    s_fn_filter_hi = hi;
}
bool debug_fn_entry_ring_ready(void) { return s_fn_entry != nullptr; }
bool debug_fn_exit_ring_ready(void) { return s_fn_exit != nullptr; }
// Unlike debug_ring_reset this keeps both rings at their addresses, at the price of writing all
// their pages, 10 MiB for each ring.
void debug_fn_rings_clear(void)
{
    if (s_fn_entry)
        std::memset(s_fn_entry, 0, kFnEntry * sizeof *s_fn_entry);
    if (s_fn_exit)
        std::memset(s_fn_exit, 0, kFnExit * sizeof *s_fn_exit);
}

// debug_server_init calls this on each successful start. After a shutdown and a new start the
// rings survive, but the filter and the default range tables are set again.
extern "C" void debug_server_alloc_rings(void)
{
    debug_hooks_alloc_frame_history();
    alloc_once(s_wtrace, kWtrace);
    alloc_once(s_wtrace_boot, kWtraceBoot);
    s_wtrace_boot_range_count = 0;
    alloc_once(s_wtrace_all, kWtraceAll);
    alloc_once(s_wtrace_trans, kWtraceTrans);
    s_wtrace_trans_range_count = 0;
    fntrace_arm_from_env("PSX_FNTRACE_ARM");
    alloc_once(s_fn_entry, kFnEntry);
    alloc_once(s_fn_exit, kFnExit);
    // The full range is restored before parsing, so an unset or malformed PSX_FN_FILTER leaves the
    // filter inactive with bounds 0 to 0xFFFFFFFF.
    s_fn_filter_active = 0;
    s_fn_filter_lo = 0;
    s_fn_filter_hi = 0xFFFFFFFFu;
    const char* filter = std::getenv("PSX_FN_FILTER");
    if (debug_fn_filter_parse(filter, &s_fn_filter_lo, &s_fn_filter_hi))
        s_fn_filter_active = 1;
    alloc_once(s_call_focus, kCallFocus);
    // The trace stamps the frame counter's low half (little-endian: its first word).
    pgxp_set_trace_sources(&g_debug_last_store_pc, reinterpret_cast<const uint32_t*>(&s_frame_count));
    alloc_once(s_evcb_ring, kEvcb);
    s_wtrace_range_count = int(sizeof kDefaultWtraceRanges / sizeof kDefaultWtraceRanges[0]);
    std::memcpy(s_wtrace_ranges, kDefaultWtraceRanges, sizeof kDefaultWtraceRanges);
    s_wtrace_boot_range_count = 1;
    s_wtrace_trans_range_count = 1;
    // Empty text is skipped here because the parser would report it as an error.
    if (const char* boot = std::getenv("PSX_WTRACE_BOOT_RANGES"); boot && *boot) {
        const int n = debug_wtrace_boot_ranges_parse(boot, s_wtrace_boot_range_err, sizeof s_wtrace_boot_range_err);
        if (n < 0) {
            std::printf("velmora: PSX_WTRACE_BOOT_RANGES refused (%s); no extra write-ring ranges armed\n",
                        s_wtrace_boot_range_err);
            std::fflush(stdout);
        } else {
            s_wtrace_boot_range_count += n;
            s_wtrace_trans_range_count += n;
            s_wtrace_env_range_count = n;
        }
    }
    alloc_once(s_mmio_trace, kMmio);
    alloc_once(s_gp1_trace, kGp1);
    alloc_once(s_mmio_rtrace, kMmioRead);
    std::memcpy(s_mmio_rtrace_ranges, kDefaultReadRanges, sizeof kDefaultReadRanges);
    // Must equal the number of entries in kDefaultReadRanges; the other six places of the table
    // stay free.
    s_mmio_rtrace_range_count = 2;
}
