// Debug commands: ending the program from a client, the dispatch and segment-miss ledgers, the
// server's function-trace filter and rings, dumps of dirty guest RAM, the CD-ROM DMA read log, the
// runtime menu and disc tray, and the native overlay loader's status, candidates and rings.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "debug_server_internal.h"
#include "psx/cdrom.h"
#include "psx/crash_report.h"
#include "psx/debug_server.h"
#include "psx/dirty_ram.h"
#include "psx/disc_tray_log.h"
#include "psx/dispatch.h"
#include "psx/dma_debug.h"
#include "psx/fntrace.h"
#include "psx/hash.h"
#include "psx/host_fs.h"
#include "psx/host_upcalls.h"
#include "psx/interrupts.h"
#include "psx/memory.h"
#include "psx/overlay_cache.h"
#include "psx/overlay_loader.h"
#include "psx/overlays.h"

namespace {

using ull = unsigned long long;

// Reported by handle_fn_stats as the capacity of both the entry and the exit ring; the buffers of
// the dump commands are sized from the request's count instead.
constexpr uint64_t kFnRingCapacity = 262144;
// Milliseconds handed to the reply delivery in handle_quit, so a client that does not read its
// answer should not hold up the exit for long.
constexpr int kQuitSendWaitMs = 2000;

// Separator written before a list element rather than after it, so a list that stops early never
// ends in a stray comma.
const char* sep(bool first) { return first ? "" : ","; }
const char* boolean(bool v) { return v ? "true" : "false"; }

// The text goes into the JSON string unescaped, so pass only literals without quotes, backslashes
// or control characters. Unlike debug_send_error, the reply format is spelled out here and ends in
// a newline.
void send_error_nl(int id, const char* text) { debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}\n", id, text); }

// An address key: hexadecimal after an optional 0x; false when absent.
bool address_key(const char* line, const char* key, uint32_t* out) { return debug_req_hex(line, key, out) != 0; }

// A key read as text and parsed with a base prefix; false when absent or empty.
bool base0_key(const char* line, const char* key, uint64_t* out)
{
    // Base 0 lets the prefix pick the radix: "0x98000" is hexadecimal, "98000" decimal and "010"
    // is octal 8. Text that is no number still counts as present and yields 0, and a value too
    // large for 64 bits becomes the largest one. On a false return *out is untouched, so callers
    // preload their default.
    char text[32];
    if (!json_get_str(line, key, text, sizeof text) || !text[0])
        return false;
    *out = std::strtoull(text, nullptr, 0);
    return true;
}

// The request keys of the function-ring dumps.
struct FnDumpRequest {
    // These initial values are the defaults of the request: fn_dump_parse overwrites a field only
    // when its key is present, which leaves the address range fully open otherwise.
    uint64_t seq_lo = 0, seq_hi = 0;
    uint32_t addr_lo = 0, addr_hi = 0xFFFFFFFFu;
    int count = 256;
};
FnDumpRequest fn_dump_parse(const char* line)
{
    FnDumpRequest r;
    base0_key(line, "seq_lo", &r.seq_lo);
    base0_key(line, "seq_hi", &r.seq_hi);
    address_key(line, "addr_lo", &r.addr_lo);
    address_key(line, "addr_hi", &r.addr_hi);
    // The count ends up between 1 and 2048, since it is multiplied into an allocation size: 0 and
    // -5 both become 1, 300 stays, and 5000 becomes 2048.
    const int c = debug_req_int(line, "count", 256);
    r.count = c < 2 ? 1 : c > 2048 ? 2048 : c;
    return r;
}

// Shared body of the entry and exit dumps, which differ in the ready flag and in the bytes
// reserved for each record. The reply echoes seq_lo from the request and otherwise holds constants
// with an empty entries list.
void fn_ring_dump(int id, const char* line, bool ready, size_t per_record)
{
    if (!ready) {
        debug_send_error(id, "not initialized");
        return;
    }
    const FnDumpRequest r = fn_dump_parse(line);
    // The 256 extra bytes hold the text around the records. The largest entry dump asks for 2048 *
    // 640 + 256 = 1310976 bytes, which is why the buffer is on the heap and its allocation is
    // checked.
    const size_t size = size_t(r.count) * per_record + 256;
    auto buf = debug_heap<char>(size);
    if (!buf) {
        debug_send_error(id, "oom");
        return;
    }
    std::snprintf(buf.get(), size,
                  "{\"id\":%d,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":%llu,\"seq_hi\":0,\"entries\":[],"
                  "\"emitted\":0}\n",
                  id, (ull)r.seq_lo);
    debug_server_send_line(buf.get());
}

// Writes one run of dirty pages to dir; a file that cannot be written is left out silently.
void dump_region(const char* dir, const uint8_t* bytes, uint32_t size, uint32_t crc, bool dir_ok)
{
    // A null bytes pointer means there is no view of guest RAM to copy from; the caller still
    // lists the region in its reply.
    if (!dir_ok || !bytes)
        return;
    char path[1024];
    // The checksum alone names the file, so two runs with equal content share one name, and a CRC
    // of 0x0012ABCD gives 0012ABCD.bin. A return value at or above the buffer size means the path
    // was cut, and writing to a shortened path would hit the wrong file.
    const int n = std::snprintf(path, sizeof path, "%s/%08X.bin", dir, crc);
    if (n <= 0 || size_t(n) >= sizeof path)
        return;
    host_fs_publish(path, bytes, size, nullptr, 0);
}

void add_disc_paths(DebugText& t, int count)
{
    // Entries stop before the text reaches the end of its budget; the closing part always fits.
    constexpr size_t kListEnd = 32704;
    char esc[2048];
    // Discs are numbered from 1, so the loop includes count itself; handle_disc_select relies on
    // the same numbering when it treats 0 as no disc chosen.
    for (int d = 1; d <= count; ++d) {
        debug_json_escape(cdrom_disc_roster_path(d), esc, sizeof esc);
        // The 4 covers the two quotes, the comma and the terminator around the escaped path.
        // Checking before the write keeps the list cut between paths and never inside one.
        if (t.len + std::strlen(esc) + 4 >= kListEnd)
            break;
        t.add("%s\"%s\"", sep(d == 1), esc);
    }
}

// Returns the running number of tray events and hands out the ring they are stored in. The total
// keeps growing past the ring size, so callers reduce it modulo kDiscTrayLogSize to find a slot.
// The ring pointer can be null, and callers test it before indexing.
uint64_t tray_log(const PsxDiscTrayLogEntry** ring)
{
    void* p = nullptr;
    const uint64_t total = g_psx_disc_tray_upcalls.log(&p);
    *ring = static_cast<const PsxDiscTrayLogEntry*>(p);
    return total;
}

}  // namespace

void handle_quit(int id, const char*)
{
    send_ok(id);
    // The reply goes out first: shutting the server down from inside the command would leave the
    // client with the busy answer instead.
    debug_server_deliver_reply(kQuitSendWaitMs);
    // The origin has to be recorded before std::exit, which runs exit handlers and static
    // destructors and does not return; nothing placed after it would execute.
    psx_crash_trace_set_exit_origin("tcp_quit");
    debug_server_shutdown();
    std::exit(0);
}

void handle_dispatch_stats(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"static_hits\":%llu,\"miss_total\":%llu,\"miss_unique\":%d,"
                          "\"segment_miss_total\":%llu,\"segment_miss_unique\":%u}",
                          id, (ull)g_dispatch_static_hits, (ull)crash_trace_unknown_seq_get(),
                          int(crash_trace_unknown_unique_count()), (ull)psx_segment_miss_total(),
                          psx_segment_miss_unique());
}

void handle_segment_misses(int id, const char* line)
{
    constexpr size_t kSize = 524288;
    // The total is read once and used for both the reply and the window below, so the indices stay
    // consistent with the reported number even if more misses are counted meanwhile.
    const uint64_t total = psx_segment_miss_total();
    auto buf = debug_heap<char>(kSize);
    if (!buf) {
        send_error_nl(id, "oom");
        return;
    }
    // The text budget stops 8 bytes short of the allocation, so the closing bracket, brace,
    // newline and terminator can be copied in at the end however full the list is.
    DebugText t{buf.get(), kSize - 8, 0};
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u", id, (ull)total, psx_segment_miss_unique());
    const int tail = debug_req_int(line, "tail", 0);
    // Without a positive tail the reply is a summary with one row per recorded miss location and
    // its count; a positive tail asks for the individual misses from the ring instead.
    if (tail <= 0) {
        constexpr uint32_t kMax = 200;
        // Four parallel arrays: index i in each describes the same row, and kMax tells the callee
        // how many rows they hold.
        uint32_t pcs[kMax], homes[kMax], kinds[kMax];
        uint64_t counts[kMax];
        const uint32_t n = psx_segment_miss_summary(pcs, homes, counts, kinds, kMax);
        t.add(",\"summary\":[");
        for (uint32_t i = 0; i < n; ++i) {
            // Both arms stop at the same length, 524176, which leaves 104 bytes of the 524280-byte
            // budget for the row about to be written. The list therefore ends on a whole row.
            if (i == 0 ? t.len > 524175 : t.len >= 524176)
                break;
            t.add("%s{\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"count\":%llu,\"kind\":\"%s\"}", sep(i == 0), pcs[i],
                  homes[i], (ull)counts[i], psx_segment_miss_kind_name(kinds[i]));
        }
    } else {
        uint64_t w = uint64_t(tail);
        // The window cannot exceed what was recorded, nor what the ring still holds, because older
        // entries have been overwritten. The reply's tail field carries this reduced number, not
        // the requested one.
        if (w > total)
            w = total;
        if (w > PSX_SEGMISS_RING_SIZE)
            w = PSX_SEGMISS_RING_SIZE;
        t.add(",\"tail\":%d,\"entries\":[", int(w));
        for (uint64_t i = 0; i < w; ++i) {
            if (i == 0 ? t.len > 524127 : t.len >= 524128)
                break;
            SegmentMissEntry e{};
            // Entries are addressed by running number, oldest of the window first. With a total of
            // 1000 and a window of 3 the loop reads 997, 998 and 999.
            psx_segment_miss_get(&e, uint32_t(total - w + i));
            t.add("%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                  "\"frame\":%u,\"kind\":\"%s\"}",
                  sep(i == 0), (ull)e.seq, e.addr, e.home, e.ra, e.sp, e.frame, psx_segment_miss_kind_name(e.kind));
        }
    }
    // Copies four bytes, the fourth being the terminator, into the space kept back from the text
    // budget.
    std::memcpy(buf.get() + t.len, "]}\n", 4);
    debug_server_send_line(buf.get());
}

void handle_dispatch_check(int id, const char* line)
{
    uint64_t addr = 0;
    // addr is preset to 0, so a request without the key is answered for address 0. Only the low 32
    // bits of a longer value are used.
    base0_key(line, "addr", &addr);
    // No dispatch table is kept to look the address up in.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"found\":%s,\"total\":0}\n", id, uint32_t(addr),
                          boolean(uint32_t(addr) == 0));
}

void handle_dispatch_tail(int id, const char*)
{
    // The reply leaves in two pieces that form valid JSON only together, so nothing else may be
    // sent between them.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"count\":0,\"addrs\":[", id);
    debug_server_send_line("]}\n");
}

void handle_card_mgr_trace(int id, const char*)
{
    auto buf = debug_heap<char>(256);
    if (!buf) {
        debug_send_error(id, "oom");
        return;
    }
    std::snprintf(buf.get(), 256, "{\"id\":%d,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[]}", id);
    debug_server_send_line(buf.get());
}

// Only acknowledges: handle_card_mgr_trace answers with a fixed empty list, so there is no state
// here to reset.
void handle_card_mgr_clear(int id, const char*) { send_ok(id); }

void handle_fn_filter(int id, const char* line)
{
    uint32_t lo = 0, hi = 0;
    // Loading the current bounds first lets a request change one end only: with a filter of
    // 0x80010000 to 0x80020000, sending just hi keeps lo. Setting the filter also switches tracing
    // on, even when neither key is given.
    debug_fn_trace_filter(&lo, &hi);
    address_key(line, "lo", &lo);
    address_key(line, "hi", &hi);
    debug_fn_trace_set(1, lo, hi);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"active\":1}\n", id, lo, hi);
}

void handle_fn_disable(int id, const char*)
{
    uint32_t lo = 0, hi = 0;
    // The bounds are read and written back unchanged while the active flag drops to 0, so a later
    // fn_filter without keys resumes the same range.
    debug_fn_trace_filter(&lo, &hi);
    debug_fn_trace_set(0, lo, hi);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":0}\n", id);
}

void handle_fn_clear(int id, const char*)
{
    debug_fn_rings_clear();
    send_ok(id);
}

void handle_fn_stats(int id, const char*)
{
    uint32_t lo = 0, hi = 0;
    debug_fn_trace_filter(&lo, &hi);
    // Only the two filter bounds and the active flag are read live here; the capacities come from
    // kFnRingCapacity and the counters are constants.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"entry_total\":0,\"exit_total\":0,\"stack_top\":0,"
                          "\"unmatched_returns\":0,\"stack_overflows\":0,\"tail_calls\":0,\"entry_capacity\":%llu,"
                          "\"exit_capacity\":%llu,\"filter_lo\":\"0x%08X\",\"filter_hi\":\"0x%08X\",\"active\":%d,"
                          "\"direct_seen\":0,\"direct_no_cpu\":0,\"direct_filtered\":0}\n",
                          id, (ull)kFnRingCapacity, (ull)kFnRingCapacity, lo, hi, debug_fn_trace_active());
}

void handle_fn_entry_dump(int id, const char* line) { fn_ring_dump(id, line, debug_fn_entry_ring_ready(), 640); }

void handle_fn_entry_tail(int id, const char* line)
{
    if (!debug_fn_entry_ring_ready()) {
        debug_send_error(id, "not initialized");
        return;
    }
    int count = debug_req_int(line, "count", 256);
    // The tail allows at most 256 records, fewer than the 2048 of the dumps, which bounds the
    // buffer at 256 * 512 + 256 = 131328 bytes.
    count = count < 1 ? 1 : count > 256 ? 256 : count;
    const size_t size = size_t(count) * 512 + 256;
    auto buf = debug_heap<char>(size);
    if (!buf) {
        debug_send_error(id, "oom");
        return;
    }
    std::snprintf(buf.get(), size, "{\"id\":%d,\"ok\":true,\"total\":0,\"entries\":[],\"emitted\":0}", id);
    debug_server_send_line(buf.get());
}

void handle_fn_exit_dump(int id, const char* line) { fn_ring_dump(id, line, debug_fn_exit_ring_ready(), 512); }

void handle_overlay_dump(int id, const char* line)
{
    // First page to scan when the request gives no lo: 0x98000 divided by the 4096-byte page size
    // is page 0x98.
    uint32_t start_page = 0x98000u >> 12;
    uint64_t lo = 0;
    // The clamp happens before narrowing to 32 bits. Otherwise a lo of 0x100000098000 would shift
    // to 0x100000098 and be cut to page 0x98; clamped, it becomes 0xFFFFF. A start at or beyond
    // the page count gives an empty region list.
    if (base0_key(line, "lo", &lo))
        start_page = lo >> 12 > 0xFFFFFu ? 0xFFFFFu : uint32_t(lo >> 12);
    char dir[1024];
    if (!json_get_str(line, "dir", dir, sizeof dir) || !dir[0])
        std::snprintf(dir, sizeof dir, "overlays");
    // A folder that cannot be made (or a name too long to use) leaves the regions without files.
    bool dir_ok = std::strlen(dir) <= 511;
    if (dir_ok) {
        std::error_code ec;
        // The error_code overload keeps a failure from throwing out of the command. The code is
        // not examined, because a missing folder shows up later as files that cannot be written.
        std::filesystem::create_directories(dir, ec);
    }
    // Each bitmap word describes 32 pages, one bit per page.
    const uint32_t pages = 32u * dirty_ram_get_bitmap_word_count();
    const uint8_t* ram = memory_ram_view();
    constexpr size_t kSize = 65536;
    char* out = static_cast<char*>(std::malloc(kSize));
    if (!out) {
        send_error_nl(id, "oom");
        return;
    }
    // Hands the malloc block to an owner, so the paths below need no explicit free; out remains
    // usable as a plain pointer while hold lives.
    DebugHeap<char> hold(out);
    DebugText t{out, kSize - 8, 0};
    t.add("{\"id\":%d,\"ok\":true,\"regions\":[", id);
    // Page 0x98 is 152, which lies in word 152 / 32 = 4 at bit 152 % 32 = 24.
    auto dirty = [](uint32_t page) { return (dirty_ram_get_bitmap_word(page / 32) >> (page % 32)) & 1u; };
    bool first = true;
    for (uint32_t page = start_page; page < pages;) {
        if (!dirty(page)) {
            ++page;
            continue;
        }
        // Joins neighbouring dirty pages into one region. If pages 0x98 to 0x9A are dirty and 0x9B
        // is not, end stops at 0x9B and the region is address 0x98000 with size 0x3000. Since the
        // page at the start is dirty, end always moves at least one step, so the outer loop
        // advances.
        uint32_t end = page;
        while (end < pages && dirty(end))
            ++end;
        const uint32_t addr = page * 4096u, size = (end - page) * 4096u;
        const uint32_t crc = ram ? crc32_compute(ram + addr, size) : 0;
        // A list that outgrows its text ends at the last region that fits; later runs get no file.
        if (!t.add("%s{\"addr\":\"0x%08X\",\"size\":%u,\"crc32\":\"0x%08X\",\"file\":\"%08X.bin\"}", sep(first), addr,
                   size, crc, crc))
            break;
        dump_region(dir, ram ? ram + addr : nullptr, size, crc, dir_ok);
        first = false;
        page = end;
    }
    std::memcpy(out + t.len, "]}\n", 4);
    debug_server_send_line(out);
}

void handle_cd_read_log(int id, const char* line)
{
    const uint32_t total = cd_dma_log_get_total();
    // A negative tail turns into a huge unsigned number and so means as much as possible, which
    // the limits below reduce to the total or to 65536 entries.
    const uint32_t tail = uint32_t(debug_req_int(line, "tail", 256));
    const int lba_lo = debug_req_int(line, "lba_lo", -1);
    // The default of -1 becomes 0xFFFFFFFF as unsigned, which leaves the range open upwards, just
    // as lba_lo = -1 leaves it open downwards.
    const uint32_t lba_hi = uint32_t(debug_req_int(line, "lba_hi", -1));
    const int max_entries = debug_req_int(line, "max_entries", 65536);
    uint32_t w = total < tail ? total : tail;
    if (w > 65536)
        w = 65536;
    // count is the size of the window examined, fixed before any filtering; the entries array can
    // be shorter.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%d,\"entries\":[", id, total, int(w));
    int written = 0;
    for (uint32_t i = 0; i < w; ++i) {
        // Preset to -1 so that an entry the log does not fill in is skipped by the test below,
        // like one recorded with a negative sector.
        int32_t lba = -1;
        uint32_t dest = 0, size = 0;
        cd_dma_log_get_entry(total - w + i, &lba, &dest, &size);
        if (lba < 0)
            continue;
        // Tested ahead of the range filter and counted only for entries sent. Because the window
        // runs from oldest to newest, a small max_entries keeps the oldest matches, not the
        // latest; zero or less sends none.
        if (written >= max_entries)
            break;
        // Both bounds are inclusive. The cast is harmless for the value, as negative sectors were
        // skipped above.
        if (lba < lba_lo || uint32_t(lba) > lba_hi)
            continue;
        debug_server_send_fmt("%s{\"lba\":%d,\"dest\":\"0x%08X\",\"size\":%u}", sep(written == 0), int(lba), dest,
                              size);
        ++written;
    }
    debug_server_send_line("]}\n");
}

void handle_runtime_menu(int id, const char* line)
{
    const PsxDiscTrayUpcalls& tray = g_psx_disc_tray_upcalls;
    char op[32] = "";
    json_get_str(line, "op", op, sizeof op);
    // Stays true for operations that report no result, and for status or a missing op, which
    // change nothing and only query. An unrecognised op clears it but still gets the full state in
    // the reply.
    bool ok = true;
    if (!std::strcmp(op, "open"))
        ok = tray.menu_open() != 0;
    else if (!std::strcmp(op, "close"))
        tray.menu_close();
    else if (!std::strcmp(op, "select"))
        ok = tray.menu_select_disc(debug_req_int(line, "n", 0)) != 0;
    else if (!std::strcmp(op, "insert"))
        ok = tray.menu_insert() != 0;
    else if (!std::strcmp(op, "input"))
        tray.menu_input(unsigned(debug_req_int(line, "button", -1)), 0);
    else if (op[0] && std::strcmp(op, "status") != 0)
        ok = false;
    const PsxDiscTrayLogEntry* ring = nullptr;
    // Read after the operation, so the event count and last result include whatever the operation
    // just logged.
    const uint64_t events = tray_log(&ring);
    // The newest event has running number events - 1. Testing events first avoids the wrap-around
    // of 0 - 1, and no events or no ring reports 0.
    const int last = events && ring ? ring[(events - 1) % kDiscTrayLogSize].result : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"open\":%s,\"selected\":%d,\"mounted\":%d,\"tray_events\":%llu,"
                          "\"last_result\":%d}",
                          id, boolean(ok), boolean(tray.menu_is_open() != 0), tray.menu_selected_disc(),
                          tray.mounted_disc(), (ull)events, last);
}

void handle_disc_tray_log(int id, const char*)
{
    const PsxDiscTrayUpcalls& tray = g_psx_disc_tray_upcalls;
    const PsxDiscTrayLogEntry* ring = nullptr;
    const uint64_t total = tray_log(&ring);
    char buf[12288];
    DebugText t{buf, sizeof buf - 4, 0};
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, (ull)total);
    // Number of events still in the ring: all of them until it has filled, then exactly its size;
    // none without a ring.
    const uint64_t n = ring ? (total < uint64_t(kDiscTrayLogSize) ? total : uint64_t(kDiscTrayLogSize)) : 0;
    for (uint64_t i = 0; i < n; ++i) {
        // Walks from oldest to newest. With a ring of 4 slots and a total of 6, events 2 to 5 are
        // read from slots 2, 3, 0 and 1.
        const PsxDiscTrayLogEntry& e = ring[(total - n + i) % kDiscTrayLogSize];
        t.add("%s{\"seq\":%llu,\"cycle\":%llu,\"origin\":\"%s\",\"requested\":%d,\"from\":%d,\"to\":%d,\"result\":\"%s\","
              "\"rewind_dropped\":%d}",
              sep(i == 0), (ull)e.seq, (ull)e.cycles, tray.origin_name(unsigned(e.origin)), e.disc, e.before, e.after,
              tray.result_name(unsigned(e.result)), e.discarded_rewind);
    }
    // The third byte is the terminator; the text budget was set 4 bytes short of the buffer to
    // leave room for it.
    std::memcpy(buf + t.len, "]}", 3);
    debug_server_send_line(buf);
}

void handle_disc_select(int id, const char* line)
{
    const int count = cdrom_disc_roster_count();
    if (count <= 0) {
        debug_send_error(id, "no multi-disc roster registered");
        return;
    }
    const int n = debug_req_int(line, "n", 0);
    // n = 0, also the default, only lists the roster and counts as success. Any other n requests a
    // disc cycle, where a return of 0 means success. The cycle runs before the reply is built, so
    // selected, has_disc and the counts describe the state after it.
    const bool ok = n == 0 || g_psx_disc_tray_upcalls.cycle(n, PSX_DISC_ORIGIN_DEBUG_SELECT) == 0;
    char buf[33280];
    DebugText t{buf, sizeof buf, 0};
    t.add("{\"id\":%d,\"ok\":%s,\"count\":%d,\"selected\":%d,\"discs\":[", id, boolean(ok), count,
          cdrom_disc_selected());
    add_disc_paths(t, count);
    t.add("],\"has_disc\":%s,\"sectors\":%u,\"tracks\":%d}", boolean(cdrom_has_disc() != 0),
          cdrom_mounted_sector_count(), cdrom_mounted_track_count());
    debug_server_send_line(buf);
}

void handle_cd_reinsert(int id, const char*)
{
    // Passes disc number 0, a value handle_disc_select never forwards, and reads has_disc only
    // afterwards so that it reflects the outcome.
    const bool ok = g_psx_disc_tray_upcalls.cycle(0, PSX_DISC_ORIGIN_DEBUG_REINSERT) == 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"has_disc\":%s}", id, boolean(ok), boolean(cdrom_has_disc() != 0));
}

void handle_overlay_loader_status(int id, const char*)
{
    // Everything filled through pointers in this handler is preset to zero or empty, so a value
    // the loader leaves alone prints as 0 or as an empty string.
    int active = 0, valid = 0, checked_n = 0, checked_count = 0, file_found = 0;
    char cache_dir[512] = "", game_id[64] = "";
    uint32_t checked[8] = {}, last_crc = 0;
    overlay_loader_get_status(&active, &valid, &checked_n, cache_dir, sizeof cache_dir, game_id, sizeof game_id,
                              checked, 8, &checked_count, &last_crc, &file_found);
    char dir_esc[1024], id_esc[400], msg_esc[1024];
    debug_json_escape(cache_dir, dir_esc, sizeof dir_esc);
    debug_json_escape(game_id, id_esc, sizeof id_esc);
    debug_json_escape(overlay_loader_last_msg(), msg_esc, 511);
    char buf[4096];
    DebugText t{buf, sizeof buf, 0};
    t.add("{\"id\":%d,\"ok\":true,\"active\":%d,\"registered\":%d,\"regions_checked\":%d,\"last_crc\":\"0x%08X\","
          "\"file_found\":%d,\"cache_dir\":\"%s\",\"game_id\":\"%s\",\"last_msg\":\"%s\"",
          id, active, valid, checked_n, last_crc, file_found, dir_esc, id_esc, msg_esc);
    if (checked_count > 0) {
        t.add(",\"checked\":[");
        // Bounded by the array size as well as the reported count, because checked has just 8
        // elements.
        for (int i = 0; i < checked_count && i < 8; ++i)
            t.add("%s\"0x%08X\"", sep(i == 0), checked[i]);
        t.add("]");
    }
    int loads = 0, invalidations = 0, no_manifest = 0, lw_pc = 0, lw_addr = 0, lw_size = 0, revalidations = 0;
    uint64_t native = 0, interp = 0, stale = 0;
    uint32_t loads_again = 0;
    overlay_loader_get_counters(&loads, &invalidations, &no_manifest, &native, &interp, &stale, &lw_pc, &lw_addr,
                                &lw_size, &loads_again, &revalidations);
    t.add(",\"regions\":%d,\"loads\":%u,\"invalidations\":%u,\"revalidations\":%u,\"unregistered_funcs\":%u,"
          "\"dispatch_native\":%llu,\"dispatch_interp_fallback\":%llu,\"stale_blocked\":%llu,"
          "\"last_write_pc\":\"0x%08X\",\"last_write_addr\":\"0x%08X\",\"last_write_size\":%u",
          loads, unsigned(loads), unsigned(invalidations), unsigned(revalidations), unsigned(no_manifest), (ull)native,
          (ull)interp, (ull)stale, uint32_t(lw_pc), uint32_t(lw_addr), unsigned(lw_size));
    int r0_valid = 0;
    uint32_t r0_writes = 0, r0_lo = 0, r0_hi = 0, r0_crc = 0, reval = 0, reval_miss = 0, reval_crc = 0;
    overlay_loader_get_reload_debug(&r0_valid, &r0_writes, &r0_lo, &r0_hi, &r0_crc, &reval, &reval_miss, &reval_crc);
    t.add(",\"r0_valid\":%d,\"r0_writes_since_invalid\":%u,\"r0_fn_lo\":\"0x%08X\",\"r0_fn_hi\":\"0x%08X\","
          "\"r0_crc_live\":\"0x%08X\",\"reval_attempts\":%u,\"reval_crc_miss\":%u,\"last_reval_crc\":\"0x%08X\"",
          r0_valid, r0_writes, r0_lo, r0_hi, r0_crc, reval, reval_miss, reval_crc);
    t.add(",\"gen_fastpath\":%llu,\"range_links\":%d,\"range_index_overflow\":%d,\"lazy_manifests\":%d,"
          "\"lazy_manifest_overflow\":%d,\"candidate_overflow\":%llu,\"pair_aliases\":%llu,"
          "\"segment_alias_interp\":%llu,\"segment_native\":%llu",
          (ull)overlay_loader_gen_fastpath(), overlay_loader_range_link_count(), overlay_loader_range_index_overflow(),
          overlay_loader_lazy_manifest_count(), overlay_loader_lazy_manifest_overflow(),
          (ull)overlay_loader_candidate_overflow(), (ull)overlay_loader_pair_aliases(),
          (ull)overlay_loader_segment_alias_interp(), (ull)overlay_loader_segment_native());
    // The six out-parameters are filled by position and printed in the same order under the irq_
    // keys; changing the order on one side alone would mislabel the counters. The ci_ block below
    // follows the same pattern.
    uint64_t d[6] = {};
    psx_interrupt_delivery_diag(&d[0], &d[1], &d[2], &d[3], &d[4], &d[5]);
    t.add(",\"irq_need_defer\":%llu,\"irq_need_delivery\":%llu,\"irq_skip_none\":%llu,\"irq_skip_sr\":%llu,"
          "\"irq_skip_cooldown\":%llu,\"irq_skip_nested\":%llu",
          (ull)d[0], (ull)d[1], (ull)d[2], (ull)d[3], (ull)d[4], (ull)d[5]);
    uint64_t c[6] = {};
    overlay_loader_get_ci_skip_diag(&c[0], &c[1], &c[2], &c[3], &c[4], &c[5]);
    t.add(",\"ci_skip_unit\":%llu,\"ci_skip_supp\":%llu,\"ci_skip_none\":%llu,\"ci_skip_sr\":%llu,"
          "\"ci_skip_deliv\":%llu,\"ci_enter\":%llu,\"call_unit_depth\":%d,\"image_warm_loaded\":%ld,"
          "\"image_warm_pending\":%ld",
          (ull)c[0], (ull)c[1], (ull)c[2], (ull)c[3], (ull)c[4], (ull)c[5], overlay_loader_call_unit_depth(),
          long(g_overlay_image_warm_loaded), long(g_overlay_image_warm_pending));
    // The static_ keys draw on two sources: the first four come from the overlay table's
    // statistics in s, the last three from the loader's matching statistics in m.
    uint64_t s[4] = {}, m[3] = {};
    psx_overlay_static_get_stats(&s[0], &s[1], &s[2], &s[3]);
    overlay_loader_static_match_stats(&m[0], &m[1], &m[2]);
    t.add(",\"static_checks\":%llu,\"static_hits\":%llu,\"static_variant_misses\":%llu,\"static_address_misses\":%llu,"
          "\"static_rehashes\":%llu,\"static_crc_misses\":%llu,\"static_gen_fastpath\":%llu}\n",
          (ull)s[0], (ull)s[1], (ull)s[2], (ull)s[3], (ull)m[0], (ull)m[1], (ull)m[2]);
    debug_server_send_line(buf);
}

void handle_overlay_candidates(int id, const char* line)
{
    // Static to keep 64 KB off the stack. The buffer is shared between calls, so this handler must
    // not run on two threads at once.
    static char cbuf[65536];
    uint32_t pc = 0;
    // Without pc all candidates are listed; with pc only those at that address, and a non-zero
    // lazy switches to the lazy listing. lazy has no effect without pc.
    if (!address_key(line, "pc", &pc))
        overlay_loader_dump_candidates(cbuf, sizeof cbuf);
    else if (debug_req_int(line, "lazy", 0) != 0)
        overlay_loader_dump_lazy_at(pc, cbuf, sizeof cbuf);
    else
        overlay_loader_dump_candidates_at(pc, cbuf, sizeof cbuf);
    cbuf[sizeof cbuf - 1] = '\0';
    // The dump is inserted as raw JSON, without quotes, so an empty one has to be replaced by null
    // to keep the reply parseable.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"candidates\":%s}\n", id, cbuf[0] ? cbuf : "null");
}

void handle_overlay_static_entries(int id, const char* line)
{
    // The default upper bound is one past the largest masked address and is deliberately not
    // masked, since 0x20000000 & 0x1FFFFFFF would be 0 and select nothing. Given bounds lose their
    // segment bits, so 0x80098000 and 0xA0098000 both mean 0x00098000.
    uint32_t lo = 0, hi = 0x20000000u;
    if (address_key(line, "addr_lo", &lo))
        lo &= 0x1FFFFFFFu;
    if (address_key(line, "addr_hi", &hi))
        hi &= 0x1FFFFFFFu;
    int limit = debug_req_int(line, "limit", 64);
    limit = limit < 0 ? 0 : limit > 1024 ? 1024 : limit;
    struct Top {
        uint32_t addr, variants;
        uint64_t hits;
    };
    auto top = debug_heap<Top>(size_t(limit));
    // A row takes at most 72 characters even with its numbers at full width, so 96 per row is
    // ample, and 512 covers the totals in front.
    const size_t size = size_t(limit) * 96 + 512;
    auto buf = debug_heap<char>(size);
    if (!top || !buf) {
        debug_send_error(id, "oom");
        return;
    }
    const uint32_t entries = psx_overlay_static_entry_count();
    uint64_t total_hits = 0, range_hits = 0;
    uint32_t range_entries = 0, range_variants = 0, range_hit_entries = 0;
    int kept = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        uint32_t addr = 0, variants = 0;
        uint64_t hits = 0;
        if (!psx_overlay_static_entry_stats(i, &addr, &variants, &hits))
            break;
        // Counted before the range test, so total_hits spans the whole table while the range_
        // figures cover only addresses from lo up to but not including hi.
        total_hits += hits;
        const uint32_t phys = addr & 0x1FFFFFFFu;
        if (phys < lo || phys >= hi)
            continue;
        ++range_entries;
        range_variants += variants;
        range_hits += hits;
        // Entries without hits count towards the range figures but never enter the top list.
        if (hits == 0)
            continue;
        ++range_hit_entries;
        // After every kept entry with at least as many hits: earlier table entries win ties.
        int at = kept;
        while (at > 0 && top.get()[at - 1].hits < hits)
            --at;
        if (at >= limit)
            continue;
        // Shifts the weaker entries down by one; a full list loses its last. With limit 3 and kept
        // hits 9, 5, 5, a new 7 lands at index 1 and leaves 9, 7, 5, while a new 5 gets index 3
        // and is dropped above.
        const int last = kept < limit ? kept : limit - 1;
        for (int k = last; k > at; --k)
            top.get()[k] = top.get()[k - 1];
        top.get()[at] = {addr, variants, hits};
        if (kept < limit)
            ++kept;
    }
    DebugText t{buf.get(), size, 0};
    t.add("{\"id\":%d,\"ok\":true,\"entries\":%u,\"total_hits\":%llu,\"range_lo\":\"0x%08X\",\"range_hi\":\"0x%08X\","
          "\"range_entries\":%u,\"range_variants\":%u,\"range_hits\":%llu,\"range_hit_entries\":%u,\"top\":[",
          id, entries, (ull)total_hits, lo, hi, range_entries, range_variants, (ull)range_hits, range_hit_entries);
    for (int k = 0; k < kept; ++k) {
        const Top& e = top.get()[k];
        t.add("%s{\"addr\":\"0x%08X\",\"variants\":%u,\"hits\":%llu}", sep(k == 0), e.addr, e.variants, (ull)e.hits);
    }
    t.add("]}");
    debug_server_send_line(buf.get());
}

void handle_overlay_native_ring(int id, const char*)
{
    // Two megabytes would be too much for the stack; being static, the buffer is also shared by
    // successive calls.
    static char rbuf[2u << 20];
    const int len = overlay_loader_dump_native_ring(rbuf, sizeof rbuf);
    rbuf[sizeof rbuf - 1] = '\0';
    // The reply is sized from the length of the dump, with 128 bytes for the wrapper. A length of
    // zero or less is sent as null.
    const size_t size = (len > 0 ? size_t(len) : 0) + 128;
    auto buf = debug_heap<char>(size);
    if (!buf) {
        send_error_nl(id, "oom");
        return;
    }
    std::snprintf(buf.get(), size, "{\"id\":%d,\"ok\":true,\"ring\":%s}", id, len > 0 ? rbuf : "null");
    debug_server_send_line(buf.get());
}
