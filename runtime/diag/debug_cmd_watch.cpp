// Debug commands: byte watchpoints, the write-trace address ranges, the write-trace, boot, all-writes,
// transition and call-focus rings, and the CD-ROM controller's timing records.
//
// Nothing in this core appends to the write-trace and call-focus rings, so their dumps are empty
// and their statistics zero; the replies still keep their full shape so that clients need no
// special case.
#include <cstring>

#include "debug_server_internal.h"
#include "psx/cdrom.h"
#include "psx/debug_server.h"
#include "psx/memory.h"

namespace {

using ull = unsigned long long;

// The error text in handle_watch names this number too, so the two have to change together.
constexpr int kWatchSlots = 8;
// One slot of the watch table. A slot is free when active is 0, whatever its other fields hold;
// last keeps the byte that was at the address when the slot was taken.
struct Watchpoint {
    uint32_t addr;
    uint8_t last;
    uint32_t active;
};
Watchpoint s_watchpoints[kWatchSlots];

// Drops the segment bits of a MIPS address, so the mirrors of one place compare equal: 0x80012345
// and 0xA0012345 both become 0x00012345.
constexpr uint32_t kPhys = 0x1FFFFFFFu;

// The lower limit is 1, so zero and negative counts still ask for one record.
int clamp_count(int v, int hi) { return v < 2 ? 1 : v > hi ? hi : v; }

// An empty ring dump: the ring must exist; the reply is a fixed text, so it is built on the stack
// whatever the count asked for.
bool ring_missing(int id, DebugRing ring, const char* error)
{
    // Returns true once the error has been sent. The caller must then return at once, or the
    // request would get two replies.
    if (debug_ring_exists(ring))
        return false;
    debug_send_error(id, error);
    return true;
}

// Resets first and replies afterwards, so a client that has seen the reply can rely on the reset
// having been called.
void reset_ring(int id, DebugRing ring)
{
    debug_ring_reset(ring);
    send_ok(id);
}

}  // namespace

// All-zero bytes mark each slot as free, because active is then 0.
void debug_watchpoints_clear(void) { std::memset(s_watchpoints, 0, sizeof s_watchpoints); }

void handle_watch(int id, const char* line)
{
    uint32_t addr = 0;
    if (!debug_req_hex(line, "addr", &addr)) {
        debug_send_error(id, "missing addr");
        return;
    }
    // Takes the first free slot without looking for the same address in the others. Watching an
    // address twice uses two slots, and each needs its own unwatch.
    for (int i = 0; i < kWatchSlots; ++i) {
        if (s_watchpoints[i].active)
            continue;
        // The address is stored as given, segment bits included, and handle_unwatch compares it in
        // that form. A watch on 0x80001000 is not found under 0xA0001000.
        s_watchpoints[i] = {addr, uint8_t(psx_read_byte(addr)), 1};
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, i, addr);
        return;
    }
    debug_send_error(id, "all watchpoint slots full (max 8)");
}

void handle_unwatch(int id, const char* line)
{
    uint32_t addr = 0;
    if (!debug_req_hex(line, "addr", &addr)) {
        debug_send_error(id, "missing addr");
        return;
    }
    for (Watchpoint& w : s_watchpoints) {
        // The active test is needed because a released slot keeps its old address and would
        // otherwise match again.
        if (w.active && w.addr == addr) {
            w.active = 0;
            send_ok(id);
            return;
        }
    }
    debug_send_error(id, "watchpoint not found");
}

// Setting the count to 0 is enough to disarm: the ranges stay in the table but are no longer
// listed, and the next add starts again at slot 0.
void handle_wtrace_disarm_all(int id, const char*)
{
    *debug_trace_tables().wtrace_count = 0;
    send_ok(id);
}

void handle_wtrace_ranges(int id, const char*)
{
    // The struct is a copy, but its count and table members point to the shared ones, so they show
    // the current ranges.
    const DebugTraceTables t = debug_trace_tables();
    // Room for every range the table can hold (about 60 bytes each), so the list is never cut.
    char buf[64 * 64 + 128];
    DebugText out{buf, sizeof buf, 0};
    out.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, *t.wtrace_count);
    for (int i = 0; i < *t.wtrace_count; ++i)
        out.add("%s{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i ? "," : "", i, t.wtrace[i].lo, t.wtrace[i].hi);
    out.add("]}");
    debug_server_send_line(buf);
}

void handle_wtrace_dump(int id, const char* line)
{
    if (ring_missing(id, DebugRing::Wtrace, "trace not initialized"))
        return;
    // Starts as the whole address range. Both keys are optional, so the results of reading them
    // are not checked; the bounds are just echoed in the reply.
    uint32_t pc_lo = 0, pc_hi = 0xFFFFFFFFu;
    debug_req_hex(line, "pc_lo", &pc_lo);
    debug_req_hex(line, "pc_hi", &pc_hi);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\","
                          "\"entries\":[],\"emitted\":0}",
                          id, pc_lo, pc_hi);
}

void handle_cdrom_timing_dump(int id, const char* line)
{
    const int tail = clamp_count(debug_req_int(line, "tail", 1024), 4096);
    const int lba_lo = debug_req_int(line, "lba_lo", -1), lba_hi = debug_req_int(line, "lba_hi", -1);
    const uint64_t total = cdrom_timing_total();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (ull)total);
    // Goes back by tail records but not past the first: total 5000 with tail 1024 starts at 3976,
    // total 100 starts at 0. The tail is counted before the filter below, so a narrow sector range
    // can return far fewer records.
    const uint64_t from = total - (total < uint64_t(tail) ? total : uint64_t(tail));
    bool first = true;
    for (uint64_t s = from; s < total; ++s) {
        CdromTimingRecord r;
        // A record that cannot be fetched is skipped, so gaps in "seq" are possible.
        if (!cdrom_timing_record(s, &r))
            continue;
        // Each bound is inclusive and applies on its own; a negative one, such as the default -1,
        // switches it off.
        if ((lba_lo >= 0 && r.lba < lba_lo) || (lba_hi >= 0 && r.lba > lba_hi))
            continue;
        const unsigned f = r.flags;
        // The flags are split into six fields from bit 0 up. A value of 0x13 sets data, dma and
        // irq_armed and leaves pended, lost and intc_seen at 0.
        debug_server_send_fmt("%s{\"seq\":%llu,\"lba\":%d,\"frame\":%u,\"due\":%llu,\"buffer\":%llu,\"irq_arm\":%llu,"
                              "\"intc\":%llu,\"data\":%u,\"dma\":%u,\"pended\":%u,\"lost\":%u,\"irq_armed\":%u,"
                              "\"intc_seen\":%u}",
                              first ? "" : ",", (ull)r.seq, r.lba, r.frame, (ull)r.due, (ull)r.buffer, (ull)r.irq_arm,
                              (ull)r.intc, f & 1, (f >> 1) & 1, (f >> 2) & 1, (f >> 3) & 1, (f >> 4) & 1, (f >> 5) & 1);
        // Cleared after a record was really sent, so skipped records cannot leave a stray comma at
        // the start of the list.
        first = false;
    }
    debug_server_send_fmt("]}\n");
}

void handle_wtrace_stats(int id, const char*)
{
    // The number of ranges is the one live value here; the rest is fixed text.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"capacity\":262144,\"oldest_seq\":0,\"newest_seq\":0,"
                          "\"ranges\":%d}",
                          id, *debug_trace_tables().wtrace_count);
}

void handle_wtrace_boot_dump(int id, const char*)
{
    if (ring_missing(id, DebugRing::WtraceBoot, "boot trace not initialized"))
        return;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"stored\":0,\"entries\":[],\"emitted\":0}", id);
}

void handle_wtrace_boot_summary(int id, const char*)
{
    if (ring_missing(id, DebugRing::WtraceBoot, "boot trace not initialized"))
        return;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":0,\"stored\":0,\"distinct\":0,\"overflow\":false,\"entries\":[]}", id);
}

void handle_wtrace_boot_stats(int id, const char*)
{
    const DebugTraceTables t = debug_trace_tables();
    char err[256];
    // The error is free text, so it is escaped before it goes into the JSON string.
    debug_json_escape(t.env_error, err, sizeof err);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"stored\":0,\"capacity\":262144,\"newest_seq\":0,"
                          "\"ranges\":%d,\"full\":false,\"env_ranges\":%d,\"env_error\":\"%s\"}",
                          id, t.boot_count, t.env_count, err);
}

void handle_wtrace_boot_reset(int id, const char*) { reset_ring(id, DebugRing::WtraceBoot); }

void handle_wtrace_all_dump(int id, const char*)
{
    if (ring_missing(id, DebugRing::WtraceAll, "wtrace_all not initialized"))
        return;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}", id);
}

void handle_wtrace_all_stats(int id, const char*)
{
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":0,\"capacity\":4194304,\"oldest_seq\":0,\"newest_seq\":0}", id);
}

// Like the other ring resets, this does not ask whether the ring exists, while the matching dump
// does.
void handle_wtrace_all_reset(int id, const char*) { reset_ring(id, DebugRing::WtraceAll); }

void handle_wtrace_trans_dump(int id, const char*)
{
    if (ring_missing(id, DebugRing::WtraceTrans, "wtrace_trans not initialized"))
        return;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}", id);
}

void handle_wtrace_trans_stats(int id, const char*)
{
    const DebugTraceTables t = debug_trace_tables();
    char err[256];
    debug_json_escape(t.env_error, err, sizeof err);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"capacity\":1048576,\"oldest_seq\":0,\"newest_seq\":0,"
                          "\"ranges\":%d,\"env_ranges\":%d,\"env_error\":\"%s\"}",
                          id, t.trans_count, t.env_count, err);
}

void handle_wtrace_trans_reset(int id, const char*) { reset_ring(id, DebugRing::WtraceTrans); }

void handle_call_focus_dump(int id, const char*)
{
    if (ring_missing(id, DebugRing::CallFocus, "call_focus not initialized"))
        return;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,"
                          "\"entries\":[],\"emitted\":0}",
                          id);
}

void handle_call_focus_stats(int id, const char*)
{
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":0,\"capacity\":1048576,\"oldest_seq\":0,\"newest_seq\":0}", id);
}

void handle_call_focus_reset(int id, const char*) { reset_ring(id, DebugRing::CallFocus); }

void handle_wtrace_range(int id, const char* line)
{
    uint32_t lo = 0, hi = 0;
    if (!debug_req_hex(line, "lo", &lo)) {
        debug_send_error(id, "missing lo");
        return;
    }
    if (!debug_req_hex(line, "hi", &hi)) {
        debug_send_error(id, "missing hi");
        return;
    }
    const DebugTraceTables t = debug_trace_tables();
    // Replaces the whole list: slot 0 is overwritten and the count becomes 1 or 0, which drops all
    // other ranges. Equal bounds mean disarm, and they are compared after masking, so 0x80001000
    // with 0xA0001000 disarms too.
    t.wtrace[0] = {lo & kPhys, hi & kPhys};
    *t.wtrace_count = t.wtrace[0].lo == t.wtrace[0].hi ? 0 : 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, t.wtrace[0].lo,
                          t.wtrace[0].hi);
}

void handle_wtrace_add(int id, const char* line)
{
    const DebugTraceTables t = debug_trace_tables();
    // Tested before the bounds are read, so a full table gives this error even when lo or hi is
    // missing.
    if (*t.wtrace_count >= t.wtrace_room) {
        // The text names 8 although the table holds 64: clients match on it as it stands.
        debug_send_error(id, "max ranges reached (8)");
        return;
    }
    uint32_t lo = 0, hi = 0;
    if (!debug_req_hex(line, "lo", &lo)) {
        debug_send_error(id, "missing lo");
        return;
    }
    if (!debug_req_hex(line, "hi", &hi)) {
        debug_send_error(id, "missing hi");
        return;
    }
    // The slot is taken after both bounds have been read, so a failed request leaves the count as
    // it was. Equal bounds are stored here as a range of their own and do not disarm anything.
    const int slot = (*t.wtrace_count)++;
    t.wtrace[slot] = {lo & kPhys, hi & kPhys};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot,
                          t.wtrace[slot].lo, t.wtrace[slot].hi);
}

void handle_wtrace_del(int id, const char* line)
{
    const DebugTraceTables t = debug_trace_tables();
    const int slot = debug_req_int(line, "slot", -1);
    if (slot < 0 || slot >= *t.wtrace_count) {
        debug_send_error(id, "invalid slot");
        return;
    }
    // Closes the gap so that the ranges stay packed: with 5 ranges, deleting slot 1 moves slots 2
    // to 4 down to 1 to 3. Later slot numbers shift by one, so a client that deletes several
    // should begin with the highest. Deleting the last one moves 0 bytes.
    std::memmove(&t.wtrace[slot], &t.wtrace[slot + 1], size_t(*t.wtrace_count - slot - 1) * sizeof t.wtrace[0]);
    --*t.wtrace_count;
    send_ok(id);
}

// Asks for a reset of the ring; the list of ranges is emptied by handle_wtrace_disarm_all.
void handle_wtrace_clear(int id, const char*) { reset_ring(id, DebugRing::Wtrace); }
