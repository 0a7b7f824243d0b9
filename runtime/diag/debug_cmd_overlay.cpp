// Debug commands: switches and dumps of the native overlay loader, the guest event ring, the
// instruction-log freeze and its watch values, the interpreter's call/return window, the CD-ROM
// load rates and statistics, the host's turbo-load switches and load transitions, and the
// background compiler.
#include <cstring>

#include "debug_server_internal.h"
#include "psx/cdrom.h"
#include "psx/cycles.h"
#include "psx/debug_server.h"
#include "psx/dirty_dispatch.h"
#include "psx/event_ring.h"
#include "psx/fntrace.h"
#include "psx/interp.h"
#include "psx/overlay_compiler.h"
#include "psx/overlay_loader.h"
#include "psx/overlays.h"
#include "psx/present_telemetry.h"

// The turbo switches live in the host shell, which the plain runner does not link: they are
// reached when present and read as 0 otherwise.
extern "C" {
// Weak linkage makes the address of a symbol null when no linked object defines it. Test &name
// before reading or writing one of these; a plain read in the plain runner would go through a null
// address.
extern int g_turbo_loads_enabled __attribute__((weak));
extern int g_turbo_audio_sink_enabled __attribute__((weak));
extern uint64_t g_turbo_loads_frames __attribute__((weak));
extern int g_turbo_audio_sink_active __attribute__((weak));
extern uint64_t g_turbo_audio_sink_frames __attribute__((weak));
}

// Watch values a client arms; what would fill their snapshots is not hooked in this core, so the
// snapshots report zeros.
uint32_t g_insn_gate_lo = 0, g_insn_gate_hi = 0;
// Set by handle_insn_freeze_target and echoed as "target" by handle_insn_freeze_snapshot, so both
// handlers speak of the same value.
uint32_t g_insn_freeze_on_target = 0;
// The valid flag qualifies the other snapshot fields: arming a new target clears just the flag and
// leaves pc, insn, tcb and the registers as they were.
uint32_t g_freeze_snap_valid = 0, g_freeze_snap_pc = 0, g_freeze_snap_insn = 0, g_freeze_snap_tcb = 0;
uint32_t g_freeze_snap_gpr[32];
// Counts as armed while lo is below hi; with both at 0 the window is empty.
uint32_t g_s3_smear_lo = 0, g_s3_smear_hi = 0, g_s3_smear_excl = 0;
uint32_t g_s3_smear_valid = 0, g_s3_smear_pc = 0, g_s3_smear_insn = 0, g_s3_smear_old = 0, g_s3_smear_new = 0,
         g_s3_smear_tgt = 0, g_s3_smear_frame = 0;
// Value set by handle_ra_load_watch, which clears the valid flag of the snapshot below at the same
// time.
uint32_t g_ra_load_watch = 0;
uint32_t g_ra_load_snap_valid = 0, g_ra_load_snap_pc = 0, g_ra_load_snap_insn = 0, g_ra_load_snap_before_ra = 0,
         g_ra_load_snap_srcaddr = 0;
uint32_t g_ra_load_snap_gpr[32];
uint32_t g_cd_overwrite_count = 0;
uint8_t g_cd_overwrite_first_prev = 0, g_cd_overwrite_first_new = 0;
uint32_t g_cd_overwrite_first_frame = 0;
uint8_t g_cd_overwrite_last_prev = 0, g_cd_overwrite_last_new = 0;
uint32_t g_cd_overwrite_last_frame = 0;

namespace {

using ull = unsigned long long;

// Brings a requested count into 1..hi. Zero and negative requests become 1, so buffer sizes
// computed from the result stay positive: with hi = 4000, -5 gives 1, 64 stays 64 and 9000 gives
// 4000.
int clamp_count(int v, int hi) { return v < 2 ? 1 : v > hi ? hi : v; }

// Reads a weak symbol through its address. The pointer is null when the host shell is not linked,
// and the value-initialised T then stands in as 0.
template <typename T>
T weak_or_zero(const T* p)
{
    return p ? *p : T{};
}

const char* const kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// Appends one "regs" member from an array of 32 values, indexed by register number. It writes no
// comma on either side: the caller's text must end in a comma before the call, and the caller
// closes the outer object afterwards.
void add_regs(DebugText& t, const uint32_t* gpr)
{
    t.add("\"regs\":{");
    for (int i = 0; i < 32; ++i)
        t.add("%s\"%s\":\"0x%08X\"", i ? "," : "", kRegNames[i], gpr[i]);
    t.add("}");
}

// An address key: json_get_str text read as hexadecimal after an optional 0x.
bool req_addr(const char* line, const char* key, uint32_t* out) { return debug_req_hex(line, key, out) != 0; }

// A path key of at most max characters, or the default. A longer path is refused (false) rather
// than cut, which would name another file.
template <size_t N>
bool req_path(const char* line, char (&out)[N], const char* def)
{
    // N is unsigned, so a buffer of one byte would make N - 2 wrap to a huge limit and let a cut
    // path through.
    static_assert(N > 2);
    // One character less than the buffer can hold. A 257-byte buffer has room for 256 characters
    // and the terminator, but a text of 256 may be the start of a longer one, so 255 is the
    // longest path accepted.
    constexpr size_t max = N - 2;
    // An empty path is treated like a missing key and takes the default too.
    if (!json_get_str(line, "path", out, unsigned(N)) || !out[0])
        std::snprintf(out, N, "%s", def);
    return std::strlen(out) <= max;
}

// Shared reply of the commands that write a file. The path is escaped first because it comes from
// the client and may hold quotes or backslashes that would break the JSON string.
void send_file_reply(int id, const char* path, long long entries)
{
    char esc[1024];
    debug_json_escape(path, esc, sizeof esc);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%lld}\n", id, esc, entries);
}

// Empties the window and restarts the sequence. With the sequence at 0, handle_callret_watch lists
// no entries afterwards, even though the ring itself is not erased.
void callret_disarm()
{
    g_callret_lo = g_callret_hi = 0;
    g_callret_seq = 0;
}

}  // namespace

// Passes a rate of 0, which handle_overlay_irq_ratelimit never does: its rate is at least 1.
void handle_overlay_irq_suppress_on(int id, const char*)
{
    overlay_loader_set_irq_suppress(1, 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1}\n", id);
}

void handle_overlay_irq_suppress_off(int id, const char*)
{
    int on = 0;
    uint32_t rate = 0;
    uint64_t suppressed = 0;
    // Read before the switch is turned off, so the reply gives the count as it stood while
    // suppression was still set.
    overlay_loader_get_irq_suppress(&on, &rate, &suppressed);
    overlay_loader_set_irq_suppress(0, 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":%llu}\n", id, (ull)suppressed);
}

void handle_overlay_irq_ratelimit(int id, const char* line)
{
    // The upper bound is the largest int, so just the lower one matters: it keeps n from becoming
    // 0, the value that stands for suppression without a rate.
    const int n = clamp_count(debug_req_int(line, "n", 1), 0x7FFFFFFF);
    overlay_loader_set_irq_suppress(1, uint32_t(n));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":%d}\n", id, n);
}

void handle_overlay_native_event_granularity(int id, const char* line)
{
    char mode[64];
    if (!json_get_str(line, "mode", mode, sizeof mode)) {
        debug_send_error(id, "missing mode (conservative|normal)");
        return;
    }
    // Only the exact word "conservative" selects that mode; any other text selects normal. The
    // reply is built from the stored flag, not from the request, so a misspelt mode shows up as
    // "normal".
    g_event_step_conservative = std::strcmp(mode, "conservative") == 0 ? 1 : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"event_granularity\":\"%s\"}\n", id,
                          g_event_step_conservative ? "conservative" : "normal");
}

void handle_event_ring_dump(int id, const char* line)
{
    char path[257];
    // A path over 255 characters and a failed dump both end as a negative count and share one
    // error reply. A refused path never reaches event_ring_dump_file.
    const int64_t n = req_path(line, path, "event_ring.json") ? event_ring_dump_file(path) : -1;
    if (n < 0) {
        debug_send_error(id, "event_ring file open failed");
        return;
    }
    send_file_reply(id, path, (long long)n);
}

void handle_event_ring_tail(int id, const char* line)
{
    const int n = clamp_count(debug_req_int(line, "n", 64), 4000);
    // Budget of 256 bytes per event and 512 for the text around them. The cap of 4000 events keeps
    // this at 1,024,512 bytes or less.
    const size_t size = size_t(n) * 256 + 512;
    auto buf = debug_heap<char>(size);
    if (!buf) {
        debug_send_error(id, "alloc failed");
        return;
    }
    int len = std::snprintf(buf.get(), size, "{\"id\":%d,\"ok\":true,\"ring\":", id);
    // The dump is told of two bytes less than are left, which reserves room for the closing brace
    // and the terminator. The returned length must be the number of characters written, since the
    // brace goes right after them.
    len += event_ring_dump_json(buf.get() + len, int(size) - len - 2, n);
    // Copies two bytes, the brace and the terminating zero of the literal.
    std::memcpy(buf.get() + len, "}", 2);
    debug_server_send_line(buf.get());
}

void handle_event_ring_clear(int id, const char*)
{
    event_ring_clear();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"cleared\":true}\n", id);
}

void handle_overlay_diff_on(int id, const char*)
{
    overlay_loader_set_diff_mode(1);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"diff_mode\":1}\n", id);
}

void handle_overlay_diff_off(int id, const char*)
{
    overlay_loader_set_diff_mode(0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"diff_mode\":0}\n", id);
}

void handle_overlay_shadow_dump(int id, const char*)
{
    // Static because 256 KiB is a lot to put on a stack. Calls therefore share one buffer, and the
    // handler must not run on two threads at once.
    static char sbuf[262144];
    // Emptied on each call, so that a dump which writes nothing is reported as null instead of
    // repeating the text of an earlier request.
    sbuf[0] = '\0';
    overlay_loader_dump_shadow(sbuf, sizeof sbuf);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"shadow\":%s}\n", id, sbuf[0] ? sbuf : "null");
}

void handle_overlay_shadow_detail(int id, const char*)
{
    // Shared between calls and emptied first, in the same way as the buffer of
    // handle_overlay_shadow_dump.
    static char dbuf[8192];
    dbuf[0] = '\0';
    overlay_loader_dump_shadow_detail(dbuf, sizeof dbuf);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"detail\":%s}\n", id, dbuf[0] ? dbuf : "null");
}

void handle_overlay_fp_dump(int id, const char* line)
{
    char path[513];
    // The order in which the arguments are evaluated does not matter: path is passed as a pointer,
    // and req_path has filled the buffer before send_file_reply starts to read it. A path over 511
    // characters skips the write and gives -1 entries.
    send_file_reply(id, path, req_path(line, path, "overlay_fp.json") ? overlay_loader_write_fp_file(path) : -1);
}

void handle_dirty_insn_gate(int id, const char* line)
{
    // Both bounds are parsed straight into the globals and take effect one after the other. The
    // reply shows the values now held, whichever keys the request had.
    req_addr(line, "lo", &g_insn_gate_lo);
    req_addr(line, "hi", &g_insn_gate_hi);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"gate_lo\":\"0x%08X\",\"gate_hi\":\"0x%08X\"}\n", id, g_insn_gate_lo,
                          g_insn_gate_hi);
}

// Rearms the freeze on each request. Without an address the earlier one stays, but the occurrence
// number, the count and the frozen state still start over.
void handle_insn_freeze(int id, const char* line)
{
    uint32_t addr = 0;
    // The mask drops the top three address bits, so the cached and uncached mirrors of a location
    // compare equal: 0x80051234 and 0xA0051234 both become 0x00051234. The reply shows the masked
    // form.
    if (req_addr(line, "addr", &addr))
        g_insn_freeze_addr = addr & 0x1FFFFFFFu;
    g_insn_freeze_nth = uint32_t(debug_req_int(line, "nth", 1));
    // The count must restart with the new condition, otherwise hits from an earlier arming would
    // count towards nth.
    g_insn_freeze_count = 0;
    // Thaws the log, so that recording can go on until the new condition is met.
    g_insn_log_frozen = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u}\n", id, g_insn_freeze_addr,
                          g_insn_freeze_nth);
}

// Changes nothing, so a client can poll it while it waits for the frozen flag to become 1.
void handle_insn_freeze_status(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u,\"count\":%u,\"frozen\":%d,"
                          "\"insn_log_seq\":%llu}\n",
                          id, g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count, int(g_insn_log_frozen),
                          (ull)g_dirty_ram_insn_log_seq);
}

void handle_insn_freeze_target(int id, const char* line)
{
    // Kept exactly as parsed, with no mask, unlike the address in handle_insn_freeze.
    req_addr(line, "target", &g_insn_freeze_on_target);
    // A new target also thaws the instruction log, which is shared with the address freeze, and
    // marks the old snapshot as stale.
    g_insn_log_frozen = 0;
    g_freeze_snap_valid = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_on_target\":\"0x%08X\"}\n", id, g_insn_freeze_on_target);
}

void handle_s3_smear_watch(int id, const char* line)
{
    uint32_t lo = 0;
    // The key lo decides between arming and asking. Without it nothing changes and the reply just
    // shows the present state; hi or excl alone have no effect.
    if (req_addr(line, "lo", &lo)) {
        // A missing hi or excl counts as 0 rather than keeping its earlier value. A request with
        // lo = 0x80010000 and no hi stores hi = 0 and is reported with armed false.
        uint32_t hi = 0, excl = 0;
        req_addr(line, "hi", &hi);
        req_addr(line, "excl", &excl);
        g_s3_smear_lo = lo;
        g_s3_smear_hi = hi;
        g_s3_smear_excl = excl;
        g_s3_smear_valid = 0;
    }
    // The pc, insn and s3 fields belong to a capture only while valid is 1; rearming does not
    // clear them.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"excl\":\"0x%08X\","
                          "\"valid\":%d,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"s3_old\":\"0x%08X\","
                          "\"s3_new\":\"0x%08X\",\"call_target\":\"0x%08X\",\"frame\":%u}\n",
                          id, g_s3_smear_lo < g_s3_smear_hi ? "true" : "false", g_s3_smear_lo, g_s3_smear_hi,
                          g_s3_smear_excl, int(g_s3_smear_valid), g_s3_smear_pc, g_s3_smear_insn, g_s3_smear_old,
                          g_s3_smear_new, g_s3_smear_tgt, g_s3_smear_frame);
}

// Handles four kinds of request: disarm=true stops, lo with hi sets a window, lo alone is refused
// or (when 0) disarms, and a request without lo lists the ring. A request with hi alone is
// therefore a listing.
void handle_callret_watch(int id, const char* line)
{
    // Tested first, so disarm wins even when the same request carries a window.
    if (debug_req_int(line, "disarm", 0) != 0) {
        callret_disarm();
        debug_server_send_fmt(
            "{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"}\n", id);
        return;
    }
    uint32_t lo = 0, hi = 0;
    if (req_addr(line, "lo", &lo)) {
        if (req_addr(line, "hi", &hi)) {
            g_callret_lo = lo;
            g_callret_hi = hi;
            // The sequence restarts with the window, so later listings hold just the calls
            // recorded under the new bounds.
            g_callret_seq = 0;
            // An empty window is still stored and answered with ok true; the armed flag and the
            // note tell the client that nothing will be recorded.
            const bool armed = callret_armed();
            debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"armed\":%s%s}\n", id,
                                  lo, hi, armed ? "true" : "false",
                                  armed ? "" : ",\"note\":\"empty window (hi <= lo) - NOT recording\"");
            return;
        }
        // A nonzero lo without hi is taken for a mistake. Nothing is stored, and the reply shows
        // the window that is still in force.
        if (lo != 0) {
            debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"lo without hi\",\"armed\":%s,\"lo\":\"0x%08X\","
                                  "\"hi\":\"0x%08X\",\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true "
                                  "to stop; window left unchanged\"}\n",
                                  id, callret_armed() ? "true" : "false", g_callret_lo, g_callret_hi);
            return;
        }
        callret_disarm();
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\","
                              "\"note\":\"disarmed (legacy lo=0 spelling; prefer disarm=true)\"}\n",
                              id);
        return;
    }
    // The sequence is copied once, so the count in the header, the start of the window and the
    // loop bound all agree.
    const uint64_t total = g_callret_seq;
    // Entries older than the ring size have been overwritten. With 10 more records than slots, k
    // runs from 10 to total - 1, reading slots 10 to the last one and then 0 to 9, which is oldest
    // first.
    const uint64_t w = total < PSX_CALLRET_RING_SIZE ? total : PSX_CALLRET_RING_SIZE;
    const size_t size = size_t(w) * 512 + 512;
    auto buf = debug_heap<char>(size);
    if (!buf) {
        debug_send_error(id, "oom");
        return;
    }
    DebugText t{buf.get(), size, 0};
    t.add("{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"total\":%llu,\"entries\":[", id,
          callret_armed() ? "true" : "false", g_callret_lo, g_callret_hi, (ull)total);
    // The buffer holds 512 bytes per entry and 512 more, so stopping here means that a row is
    // started only while more than 600 bytes remain for it and the closing text. The test on w
    // keeps the unsigned subtraction from wrapping when the ring is empty.
    const size_t mark = w ? size_t(w) * 512 - 88 : 0;
    for (uint64_t k = total - w; k < total && t.len < mark; ++k) {
        const CallRetEntry& e = g_callret_ring[k % PSX_CALLRET_RING_SIZE];
        t.add("%s{\"cyc\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"tgt\":\"0x%08X\",\"path\":%u,\"sp_b\":\"0x%08X\","
              "\"ra_b\":\"0x%08X\",\"s0_b\":\"0x%08X\",\"s3_b\":\"0x%08X\",\"pc_a\":\"0x%08X\",\"ra_a\":\"0x%08X\","
              "\"sp_a\":\"0x%08X\",\"s0_a\":\"0x%08X\",\"s3_a\":\"0x%08X\",\"v0_a\":\"0x%08X\",\"bail\":%u,\"rfe\":%u,"
              "\"esc\":%u,\"in_exc\":%u,\"dstatic\":%u,\"dblocks\":%u,\"dexc\":%u,\"last_func\":\"0x%08X\"}",
              k == total - w ? "" : ",", (ull)e.cycle, e.frame, e.caller, e.target, e.outcome, e.sp, e.ra, e.s0, e.s3,
              e.pc_after, e.ra_after, e.sp_after, e.s0_after, e.s3_after, e.v0_after, e.call_bail, e.rfe_pending,
              e.escape_reason, e.in_exception, e.static_hits, e.interp_blocks, e.freeze_diag_delta, e.func_after);
    }
    t.add("]}");
    debug_server_send_line(buf.get());
}

void handle_insn_freeze_snapshot(int id, const char*)
{
    // The registers take at most 20 characters each, 640 in all, so the header and the closing
    // brace fit easily.
    char buf[2048];
    DebugText t{buf, sizeof buf, 0};
    t.add("{\"id\":%d,\"ok\":true,\"valid\":%d,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"tcb\":\"0x%08X\","
          "\"target\":\"0x%08X\",",
          id, int(g_freeze_snap_valid), g_freeze_snap_pc, g_freeze_snap_insn, g_freeze_snap_tcb,
          g_insn_freeze_on_target);
    add_regs(t, g_freeze_snap_gpr);
    t.add("}\n");
    debug_server_send_line(buf);
}

void handle_ra_load_watch(int id, const char* line)
{
    uint32_t v = 0;
    // A new value makes the old snapshot stale. Without the key the handler just reports the watch
    // and its snapshot.
    if (req_addr(line, "value", &v)) {
        g_ra_load_watch = v;
        g_ra_load_snap_valid = 0;
    }
    char buf[2048];
    DebugText t{buf, sizeof buf, 0};
    t.add("{\"id\":%d,\"ok\":true,\"watch\":\"0x%08X\",\"valid\":%d,\"load_pc\":\"0x%08X\",\"insn\":\"0x%08X\","
          "\"before_ra\":\"0x%08X\",\"src_addr\":\"0x%08X\",",
          id, g_ra_load_watch, int(g_ra_load_snap_valid), g_ra_load_snap_pc, g_ra_load_snap_insn,
          g_ra_load_snap_before_ra, g_ra_load_snap_srcaddr);
    add_regs(t, g_ra_load_snap_gpr);
    t.add("}\n");
    debug_server_send_line(buf);
}

void handle_overlay_native_on(int id, const char*)
{
    overlay_loader_set_native_exec(1);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":1}\n", id);
}

void handle_overlay_native_off(int id, const char*)
{
    overlay_loader_set_native_exec(0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":0}\n", id);
}

void handle_overlay_native_block(int id, const char* line)
{
    // Clearing comes before adding, so one request with both keys replaces the whole list by a
    // single address.
    if (debug_req_int(line, "clear", 0) != 0)
        overlay_loader_native_block_clear();
    uint32_t addr = 0;
    if (req_addr(line, "addr", &addr))
        (void)overlay_loader_native_block_add(addr);
    uint32_t list[64];
    // Fetched after the changes above, so the reply shows the list as it now is.
    const int count = overlay_loader_native_block_list(list, 64);
    // Each address takes 13 characters with its quotes and comma, so 64 of them need 832 bytes and
    // the rest is left for the header.
    char buf[1200];
    DebugText t{buf, sizeof buf, 0};
    t.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"hits\":%llu,\"blocked\":[", id, count,
          (ull)overlay_loader_native_block_hits());
    // The returned count is reported as it is, but the loop also stops at 64, the size of the
    // local array.
    for (int i = 0; i < count && i < 64; ++i)
        t.add("%s\"0x%08X\"", i ? "," : "", list[i]);
    t.add("]}\n");
    debug_server_send_line(buf);
}

void handle_overlay_cps_probe(int id, const char* line)
{
    uint32_t addr = 0;
    // Sets the probe and then reads it in the same request; without an address the present probe
    // is only read.
    if (req_addr(line, "addr", &addr))
        overlay_loader_cps_probe_set(addr);
    OverlayCpsProbe p{};
    overlay_loader_cps_probe_get(&p);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"probe_pc\":\"0x%08X\",\"count\":%llu,\"chosen_addr\":\"0x%08X\","
                          "\"ci\":%d,\"chosen_nranges\":%d,\"cands_in_range\":%d,\"crc_matched\":%d,\"outcome\":%d}\n",
                          id, p.probe_pc, (ull)p.count, p.chosen_addr, p.ci, p.chosen_nranges, p.cands_in_range,
                          p.crc_matched, p.outcome);
}

void handle_overlay_capture_dump(int id, const char*)
{
    // The file is written before the count is fetched for the reply, and no result of the write is
    // reported.
    overlay_capture_write_json();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capture_entries\":%d}\n", id, overlay_capture_count());
}

void handle_cdrom_instant_rate(int id, const char* line)
{
    const int n = debug_req_int(line, "n", 0);
    // Zero, negative and missing values only ask. The reply reads the rate back, so it shows what
    // is in force and not what was requested.
    if (n > 0)
        cdrom_set_instant_rate(n);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"instant_max_per_frame\":%d}\n", id, cdrom_get_instant_rate());
}

void handle_cd_overwrite(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"overwrites\":%u,\"first\":{\"prev_int\":%u,\"new_int\":%u,"
                          "\"frame\":%u},\"last\":{\"prev_int\":%u,\"new_int\":%u,\"frame\":%u}}\n",
                          id, g_cd_overwrite_count, g_cd_overwrite_first_prev, g_cd_overwrite_first_new,
                          g_cd_overwrite_first_frame, g_cd_overwrite_last_prev, g_cd_overwrite_last_new,
                          g_cd_overwrite_last_frame);
}

void handle_cdrom_bursts(int id, const char* line)
{
    // The limit of 128 must match the size of the array below, since count is handed on as its
    // capacity.
    const int count = clamp_count(debug_req_int(line, "count", 32), 128);
    CdromBurst bursts[128];
    const uint32_t n = cdrom_get_bursts(bursts, count);
    // The reply goes out in pieces: this header, one piece per burst and the closing text. The
    // newline comes only with the last piece, so the handler must not return in between.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"instant_max_per_frame\":%d,\"bursts\":[", id,
                          cdrom_get_burst_total(), cdrom_get_instant_rate());
    for (uint32_t i = 0; i < n && i < uint32_t(count); ++i) {
        const CdromBurst& b = bursts[i];
        // Both end frames belong to the burst, hence the + 1: frames 100 to 104 make 5. The
        // milliseconds are a plain difference.
        debug_server_send_fmt("%s{\"start_frame\":%u,\"end_frame\":%u,\"frames\":%u,\"ms\":%llu,\"sectors\":%u,"
                              "\"rate\":%u,\"divisor\":%u}",
                              i ? "," : "", b.start_frame, b.end_frame, b.end_frame - b.start_frame + 1,
                              (ull)(b.end_ms - b.start_ms), b.sectors, b.rate, b.divisor);
    }
    debug_server_send_line("]}\n");
}

void handle_cdrom_timing(int id, const char* line)
{
    // The reset comes before the statistics are read, so the reply shows the state after it. Only
    // the value 1 resets.
    if (debug_req_int(line, "reset", 0) == 1)
        cdrom_timing_reset();
    char members[2048];
    members[0] = '\0';
    cdrom_timing_stats_json(members, sizeof members);
    // The statistics arrive as bare members without braces; the comma is added only when there are
    // some, or the object would end in a stray comma.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}\n", id, members[0] ? "," : "", members);
}

void handle_turbo_loads(int id, const char* line)
{
    const int n = debug_req_int(line, "n", -1);
    // The default of -1 makes a request without n a query. The address test keeps the store from
    // going through a null pointer when the host shell is not linked.
    if ((n == 0 || n == 1) && &g_turbo_loads_enabled)
        g_turbo_loads_enabled = n;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"load_active\":%d,\"game_started\":%d,"
                          "\"turbo_frames\":%llu}\n",
                          id, weak_or_zero(&g_turbo_loads_enabled), cdrom_load_in_progress(),
                          fntrace_is_game_started(), (ull)weak_or_zero(&g_turbo_loads_frames));
}

void handle_turbo_audio_sink(int id, const char* line)
{
    const int n = debug_req_int(line, "n", -1);
    // Same rule as in handle_turbo_loads: 0 or 1 sets, anything else asks, and nothing is stored
    // without the host shell. The reply keeps the setting apart from whether the sink is active at
    // the moment.
    if ((n == 0 || n == 1) && &g_turbo_audio_sink_enabled)
        g_turbo_audio_sink_enabled = n;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"active\":%d,\"discarded_spu_frames\":%llu}\n", id,
                          weak_or_zero(&g_turbo_audio_sink_enabled), weak_or_zero(&g_turbo_audio_sink_active),
                          (ull)weak_or_zero(&g_turbo_audio_sink_frames));
}

void handle_load_transitions(int id, const char* line)
{
    const int count = clamp_count(debug_req_int(line, "count", 128), 512);
    const uint64_t total = load_transition_total();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"edges\":[", id, (ull)total);
    // Subtracts the smaller of the two numbers, so a short history cannot wrap below 0: a total of
    // 1000 with count 128 starts at 872, a total of 50 starts at 0.
    const uint64_t from = total - (total < uint64_t(count) ? total : uint64_t(count));
    bool first = true;
    for (uint64_t s = from; s < total; ++s) {
        LoadTransitionRecord r;
        // A record that cannot be fetched is skipped, which leaves a gap in the seq numbers. The
        // comma therefore depends on the first flag and not on s being equal to from.
        if (!load_transition_get(s, &r))
            continue;
        debug_server_send_fmt("%s{\"seq\":%llu,\"frame\":%u,\"host_ms\":%u,\"read\":%u,\"load\":%u,\"turbo\":%u,"
                              "\"load_run\":%u}",
                              first ? "" : ",", (ull)s, r.frame, r.host_ms, unsigned(r.read), unsigned(r.load),
                              unsigned(r.turbo), unsigned(r.load_run));
        first = false;
    }
    debug_server_send_line("]}\n");
}

void handle_autocompile_status(int id, const char*)
{
    uint32_t triggers = 0, backoff = 0, futile = 0, job_retries = 0, request_attempts = 0;
    uint64_t pressure = 0;
    int enabled = 0, active = 0, write_state = 0, job = 0, request_pending = 0;
    overlay_autocapture_get_status(&triggers, &pressure, &enabled);
    overlay_autocapture_get_futility(&backoff, &futile);
    overlay_autocapture_get_gates(&active, &write_state, &job, &job_retries, &request_pending, &request_attempts);
    const uint64_t since = overlay_autocapture_ms_since_sample();
    // Wedged means that capture is enabled but the last sample is more than 30 seconds old;
    // exactly 30000 ms does not count yet. With capture disabled an old sample is normal.
    const int wedged = enabled && since > 30000 ? 1 : 0;
    char gate[128];
    debug_json_escape(overlay_autocapture_gate_name(), gate, sizeof gate);
    char compile[4096];
    compile[0] = '\0';
    autocompile_status_json(compile, sizeof compile);
    // The compiler's status is inserted as a complete JSON object, so an empty text is replaced by
    // {} to keep the reply valid.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"autocapture_enabled\":%d,\"triggers\":%u,\"futile_skips\":%u,"
                          "\"backoff_mult\":%u,\"last_pressure\":%llu,\"last_insns_pressure\":%llu,\"autocapture\":{"
                          "\"wedged\":%d,\"gate\":\"%s\",\"ms_since_sample\":%llu,\"capture_active\":%d,"
                          "\"write_state\":%d,\"write_job_pending\":%d,\"write_job_attempts\":%u,"
                          "\"provider_pending\":%d,\"provider_attempts\":%u},\"compile\":%s}\n",
                          id, enabled, triggers, futile, backoff, (ull)pressure,
                          (ull)overlay_autocapture_last_insns_delta(), wedged, gate, (ull)since, active, write_state,
                          job, job_retries, request_pending, request_attempts, compile[0] ? compile : "{}");
}

void handle_autocompile_run(int id, const char*)
{
    const CodeProvider* p = code_provider_active();
    // Without an active provider, or with one that has no request function, nothing starts and the
    // reply says started 0, still with ok true.
    const int started = p && p->request ? p->request() : 0;
    char name[128];
    debug_json_escape(p && p->name ? p->name : "", name, sizeof name);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"started\":%d,\"backend\":\"%s\"}\n", id, started, name);
}

void handle_overlay_rescan(int id, const char*)
{
    overlay_loader_rescan();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}
