// Debug commands that look into the guest's execution paths: the interpreter for code in modified
// RAM, the function-entry trace, dispatches to unknown addresses, BIOS calls and their ring, the
// guest's console output, the BIOS image and the BIOS call emulation ring.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "debug_server_internal.h"
#include "psx/bios_hle.h"
#include "psx/bios_registry.h"
#include "psx/cpu_state.h"
#include "psx/crash_report.h"
#include "psx/debug_server.h"
#include "psx/dirty_dispatch.h"
#include "psx/dirty_ram.h"
#include "psx/fntrace.h"
#include "psx/frame_count.h"
#include "psx/host_fs.h"
#include "psx/interp.h"
#include "psx/interrupts.h"
#include "psx/memory.h"

namespace {

using ull = unsigned long long;

// ---- the BIOS-call ring ----

struct BiosCallRecord {
    // The number of the call, counted from 0; its place in the ring is seq modulo the ring size.
    uint64_t seq;
    uint32_t table, index, func, a0, a1, a2, a3, ra, current_func, frame;
    // 1 when the call was recorded while the guest was in an exception, otherwise 0.
    uint8_t in_exc;
};
// A slot of the table that counts calls by (table, index). A used slot has a count of at least 1,
// which is why 0 can mark an empty one.
struct BiosCallSlot {
    uint32_t table, index;
    uint64_t count;  // 0: empty
};
// The ring keeps the last 65536 calls; the table has room for 2048 different (table, index) pairs.
constexpr uint32_t kBiosCallRing = 65536, kBiosCallSlots = 2048;
// The number of calls recorded so far and also the number the next one gets. It keeps growing when
// the ring wraps, so the valid records are the last min(seq, 65536).
uint64_t s_bioscall_seq = 0;
BiosCallRecord s_bioscall_ring[kBiosCallRing];
// An open-addressing hash table. Slots are filled but not emptied again, and the lookup in
// psx_bioscall_record relies on that: the first empty slot proves that a pair is absent.
BiosCallSlot s_bioscall_unique[kBiosCallSlots];
uint32_t s_bioscall_unique_count = 0;

const char* sep(bool first) { return first ? "" : ","; }

// The error line of the commands whose replies end with an empty line.
void send_error_nl(int id, const char* text) { debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}\n", id, text); }

// Starts from the default and counts on debug_req_hex leaving the value alone when the key is
// absent.
uint32_t hex_or(const char* line, const char* key, uint32_t def)
{
    uint32_t v = def;
    debug_req_hex(line, key, &v);
    return v;
}

// A base-prefix integer read through json_get_str (quoted or bare); false when absent or empty.
bool str_u64(const char* line, const char* key, uint64_t* out)
{
    // The number is converted with base 0, so 0x1F gives 31 and 010 gives 8. Text without digits
    // converts to 0 and still counts as present.
    char text[32];
    if (!json_get_str(line, key, text, sizeof text) || !text[0])
        return false;
    *out = std::strtoull(text, nullptr, 0);
    return true;
}

// ---- dirty-RAM interpreter ----

void add_bitmap_words(DebugText& t, const char* key, uint32_t words, uint32_t (*get)(uint32_t))
{
    // Adds one list to a reply already under way, hence the comma before the key. The getter is
    // passed in so that the three bitmaps share the loop.
    t.add(",\"%s\":[", key);
    for (uint32_t i = 0; i < words; ++i) {
        // Word 0 is tried regardless of length, and the others stop at 65472. Once that limit is
        // reached, a further bitmap adds one word and its key, which leaves the slack of the
        // buffer for the closing keys.
        if (i > 0 && t.len >= 65472)
            break;
        t.add("%s\"0x%08X\"", sep(i == 0), get(i));
    }
    t.add("]");
}

// A record of the one-record logs passes when lo <= target < hi.
bool in_range(uint32_t v, uint32_t lo, uint32_t hi) { return lo <= v && v < hi; }

// A path key of at most 511 characters; a longer one names no file.
bool read_path(const char* line, const char* def, char (&out)[512])
{
    // Larger than the result on purpose: a path of 512 characters or more can be recognised as too
    // long and refused, where a cut one would name a different file.
    char req[1024];
    if (!json_get_str(line, "path", req, sizeof req) || !req[0]) {
        std::snprintf(out, sizeof out, "%s", def);
        return true;
    }
    const size_t len = std::strlen(req);
    if (len >= sizeof out)
        return false;
    // The length plus one takes the terminator along; len is at most 511 here, so it fits.
    std::memcpy(out, req, len + 1);
    return true;
}

// Writes "[record]\n" (or "[]\n") to the file; false when it cannot be written.
bool write_log_file(const char* path, const char* record)
{
    // Must stay larger than the callers' record buffers (1536 and 1024 bytes) plus the brackets
    // and newline.
    char text[2048];
    const int n = std::snprintf(text, sizeof text, "[%s]\n", record);
    // A text that did not fit is not written at all, since a cut record would leave invalid JSON
    // in the file. An answer other than 1 from the publish call counts as failure.
    return n > 0 && size_t(n) < sizeof text && host_fs_publish(path, text, size_t(n), nullptr, 0) == 1;
}

void send_file_reply(int id, const char* path, int entries)
{
    char shown[512 * 6];
    debug_json_escape(path, shown, sizeof shown);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id, shown, entries);
}

// ---- unknown-dispatch summary ----

void unknown_summary(int id, DebugText& t)
{
    // The total and the number of unique addresses are read before the loop, because the loop
    // zeroes slots as it goes.
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u,\"summary\":[", id, (ull)crash_trace_unknown_seq_get(),
          crash_trace_unknown_unique_count());
    // A selection sort done in place: each round scans the slots for the highest count, prints it
    // and zeroes that slot so the next round finds the runner-up. Counts 5, 9, 9 in slots 0, 1, 2
    // come out as slots 1, 2, 0. At most 200 addresses are listed.
    for (int n = 0; n < 200; ++n) {
        int best = -1;
        uint64_t best_count = 0;
        for (uint32_t s = 0; s < PSX_UNKNOWN_UNIQUE_SLOTS; ++s) {
            uint32_t phys = 0;
            const uint64_t c = crash_trace_unknown_slot(s, &phys);
            // Strictly greater, starting from 0: empty slots are never chosen, and of two equal
            // counts the lower slot wins.
            if (c > best_count) {
                best = int(s);
                best_count = c;
            }
        }
        // Ends when no slot has a count left, or when fewer than 128 characters of the 2 MiB text
        // remain.
        if (best < 0 || t.len > 2097024)
            break;
        // Read again for the chosen slot, since the scan's own phys ended up with the value of the
        // last slot it looked at.
        uint32_t phys = 0;
        crash_trace_unknown_slot(uint32_t(best), &phys);
        t.add("%s{\"phys\":\"0x%08X\",\"count\":%llu}", sep(n == 0), phys, (ull)best_count);
        crash_trace_unknown_slot_zero(uint32_t(best));
    }
    t.add("]}\n");
    // The rounds above have destroyed the counts they reported, so this has to follow the loop
    // however it ended, before the table is used again.
    crash_trace_unknown_rebuild();
}

}  // namespace

// Records one BIOS call twice: as a full record in the ring, where it lasts until 65536 newer
// calls have come, and as a count for its (table, index) pair, which lasts for the whole run.
// handle_bioscall_dump reads both.
extern "C" void psx_bioscall_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1,
                                    uint32_t a2, uint32_t a3, uint32_t ra)
{
    // The old value numbers this call, so the first is 0. Call 65536 lands in slot 0 again and
    // replaces the oldest record.
    const uint64_t k = s_bioscall_seq++;
    s_bioscall_ring[k % kBiosCallRing] = {k,  table, index, func, a0, a1, a2, a3, ra, g_debug_current_func_addr,
                                          uint32_t(s_frame_count), uint8_t(psx_get_in_exception() ? 1 : 0)};
    // Picks the slot where the search starts. Table 0xA0 with index 0x3F: 40 ^ (63 * 433) = 40 ^
    // 27279 = 27303, and modulo 2048 that is slot 679.
    uint32_t h = ((table >> 2) ^ (index * 433u)) % kBiosCallSlots;
    // Linear probing that wraps from the last slot to the first and visits each slot at most once.
    // If the table is full and the pair is not in it, the call is missing from the counts but
    // still in the ring and the total.
    for (uint32_t probe = 0; probe < kBiosCallSlots; ++probe, h = (h + 1) % kBiosCallSlots) {
        BiosCallSlot& s = s_bioscall_unique[h];
        if (s.count == 0) {
            // An empty slot ends the search, so this is the pair's first call; it starts with a
            // count of 1.
            s = {table, index, 1};
            ++s_bioscall_unique_count;
            return;
        }
        if (s.table == table && s.index == index) {
            ++s.count;
            return;
        }
    }
}

void handle_dirty_ram_stats(int id, const char* line)
{
    // The range is half open, lo included and hi not. Limits given by the request are reduced to
    // physical addresses, as the table's pcs are below, so 0x80010000 and 0x00010000 select the
    // same code. The default hi stays above any reduced address.
    uint32_t lo = 0, hi = 0xFFFFFFFFu;
    if (debug_req_hex(line, "lo", &lo))
        lo &= 0x1FFFFFFFu;
    if (debug_req_hex(line, "hi", &hi))
        hi &= 0x1FFFFFFFu;
    const int skip = debug_req_int(line, "skip", 0);
    // The limits below bound the variable lists; the slack holds the fixed keys after them.
    constexpr size_t kSize = 65536 + 4096;
    auto buf = debug_heap<char>(kSize);
    if (!buf) {
        send_error_nl(id, "oom");
        return;
    }
    DebugText t{buf.get(), kSize, 0};
    t.add("{\"id\":%d,\"ok\":true,\"blocks_run\":%llu,\"insns_run\":%llu,\"aborts\":%llu,\"guard_yields\":%llu,"
          "\"native_handoffs\":%llu,\"dirty_bitmap\":\"0x%08X\",\"per_pc\":[",
          id, (ull)g_dirty_ram_blocks_run, (ull)g_dirty_ram_insns_run, (ull)g_dirty_ram_aborts,
          (ull)g_dirty_ram_guard_yields, (ull)g_dirty_ram_native_handoffs, dirty_ram_get_bitmap()[0]);
    // matching counts the table entries that pass the filter, whether printed or not; emitted
    // counts those in the reply. A client pages by raising skip by emitted: with 900 matching and
    // 400 emitted, the next request uses skip 400.
    uint64_t matching = 0, emitted = 0;
    for (uint32_t i = 0; i < PSX_DIRTY_PC_TABLE_SIZE; ++i) {
        const DirtyPcEntry& e = g_dirty_ram_pc_table[i];
        // A pc of 0 marks an unused table entry; entries without a dispatch are left out as well.
        if (e.pc == 0 || e.dispatches == 0 || !in_range(e.pc & 0x1FFFFFFFu, lo, hi))
            continue;
        // The entry's rank among the matching ones, taken before the skip test so that ranks mean
        // the same for any skip, as long as the table does not change between requests.
        const uint64_t number = matching++;
        if (skip > 0 && number < uint64_t(skip))
            continue;
        // Goes on instead of leaving the loop: nothing more is printed, but matching must still
        // reach its full value.
        if (t.len > 63487)
            continue;
        // Counted only when add reports success, so emitted agrees with the list and the first
        // item gets no comma.
        if (t.add("%s{\"pc\":\"0x%08X\",\"hits\":%llu,\"insns\":%llu,\"entries\":%llu,\"occ_crc\":\"0x%08X\","
                  "\"occ_ok\":%u,\"ext_ra\":\"0x%08X\"}",
                  sep(emitted == 0), e.pc, (ull)e.dispatches, (ull)e.insns, (ull)e.fresh, e.crc, unsigned(e.crc_valid),
                  e.caller_ra))
            ++emitted;
    }
    // The number really skipped, not the one asked for: skip 500 with 300 matching reports 300,
    // and a negative skip reports 0.
    const uint64_t skipped = skip > 0 ? (uint64_t(skip) < matching ? uint64_t(skip) : matching) : 0;
    t.add("],\"per_pc_matching\":%llu,\"per_pc_skipped\":%llu,\"per_pc_emitted\":%llu", (ull)matching, (ull)skipped,
          (ull)emitted);
    // One word count serves the three bitmaps, so their lists line up word by word unless the
    // length limit cuts them.
    const uint32_t words = dirty_ram_get_bitmap_word_count();
    add_bitmap_words(t, "dirty_bitmap_words", words, dirty_ram_get_bitmap_word);
    uint64_t mismatches = 0;
    TextExactMismatch last{};
    dirty_ram_text_exact_mismatch_stats(&mismatches, &last);
    t.add(",\"text_native_blocked\":%llu,\"text_diverged_pages\":%d,\"text_exact_mismatches\":%llu,"
          "\"text_exact_last_range\":\"0x%08X\",\"text_exact_last_len\":%u,\"text_exact_last_mismatch\":\"0x%08X\","
          "\"text_exact_last_live\":%u,\"text_exact_last_ref\":%u",
          (ull)dirty_ram_text_native_blocked(), int(dirty_ram_text_diverged_pages()), (ull)mismatches, last.range_start,
          last.range_len, last.offset, last.ram_byte, last.image_byte);
    add_bitmap_words(t, "text_modified_bitmap_words", words, dirty_ram_text_modified_bitmap_word);
    add_bitmap_words(t, "text_diverged_bitmap_words", words, dirty_ram_text_diverged_bitmap_word);
    t.add("}\n");
    debug_server_send_line(buf.get());
}

void handle_dirty_ram_unsupported(int id, const char*)
{
    char reason[256];
    // The reason is free text and could contain quotes or backslashes, so it is escaped before it
    // goes between quotes.
    debug_json_escape(g_dirty_ram_last_unsupported_reason, reason, sizeof reason);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"aborts\":%llu,\"midblock\":%llu,\"entry\":\"0x%08X\","
                          "\"entry_ra\":\"0x%08X\",\"entry_sp\":\"0x%08X\",\"entry_insns\":%u,\"last_pc\":\"0x%08X\","
                          "\"last_insn\":\"0x%08X\",\"reason\":\"%s\"}\n",
                          id, (ull)g_dirty_ram_aborts, (ull)g_dirty_ram_unsupported_midblock,
                          g_dirty_ram_last_unsupported_entry, g_dirty_ram_last_unsupported_entry_ra,
                          g_dirty_ram_last_unsupported_entry_sp, g_dirty_ram_last_unsupported_insns,
                          g_dirty_ram_last_unsupported_pc, g_dirty_ram_last_unsupported_insn, reason);
}

void handle_dirty_block_log(int id, const char* line)
{
    // Unlike the limits of handle_dirty_ram_stats, these are compared as given, without reduction
    // to physical addresses. A target of 0x80012340 is not found with limits written as 0x00010000
    // and 0x00020000.
    const uint32_t lo = hex_or(line, "target_lo", 0), hi = hex_or(line, "target_hi", 0xFFFFFFFFu);
    auto buf = debug_heap<char>(4u << 20);
    if (!buf) {
        send_error_nl(id, "oom");
        return;
    }
    // The sequence number counts the blocks logged, but one record is kept. So available is 0 or 1
    // however large total is.
    const uint64_t total = g_dirty_ram_block_log_seq;
    const DirtyRamBlockLog& r = g_dirty_ram_block_log;
    DebugText t{buf.get(), 4u << 20, 0};
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\","
          "\"entries\":[",
          id, (ull)total, total > 0 ? 1 : 0, lo, hi);
    int emitted = 0;
    // The test on total comes first because a record that was never written would have target 0
    // and pass the default range. An existing record outside the range gives available 1 and
    // emitted 0.
    if (total > 0 && in_range(r.target, lo, hi)) {
        t.add("{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
              "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\","
              "\"t2\":\"0x%08X\",\"frame\":%u}",
              (ull)r.seq, r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.sp, r.t0, r.t1, r.t2, r.frame);
        emitted = 1;
    }
    t.add("],\"emitted\":%d}\n", emitted);
    debug_server_send_line(buf.get());
}

void handle_dirty_flow_log(int id, const char* line)
{
    // The range applies to where the flow went, the target; the pc it came from is printed but
    // cannot be filtered on.
    const uint32_t lo = hex_or(line, "target_lo", 0), hi = hex_or(line, "target_hi", 0xFFFFFFFFu);
    auto buf = debug_heap<char>(2u << 20);
    if (!buf) {
        send_error_nl(id, "oom");
        return;
    }
    const uint64_t total = g_dirty_ram_flow_log_seq;
    const DirtyRamFlowLog& r = g_dirty_ram_flow_log;
    DebugText t{buf.get(), 2u << 20, 0};
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\","
          "\"entries\":[",
          id, (ull)total, total > 0 ? 1 : 0, lo, hi);
    int emitted = 0;
    if (total > 0 && in_range(r.target, lo, hi)) {
        t.add("{\"seq\":%llu,\"pc\":\"0x%08X\",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
              "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
              (ull)r.seq, r.pc, r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.sp, r.frame);
        emitted = 1;
    }
    t.add("],\"emitted\":%d}\n", emitted);
    debug_server_send_line(buf.get());
}

void handle_dirty_insn_log(int id, const char* line)
{
    const uint32_t lo = hex_or(line, "pc_lo", 0), hi = hex_or(line, "pc_hi", 0xFFFFFFFFu);
    // Any non-zero number switches the filter on, and the reply reports it as 1.
    const int changed_only = debug_req_int(line, "changed_only", 0) != 0 ? 1 : 0;
    auto buf = debug_heap<char>(16u << 20);
    if (!buf) {
        send_error_nl(id, "oom");
        return;
    }
    const uint64_t total = g_dirty_ram_insn_log_seq;
    const DirtyInsnLogRecord& r = g_dirty_ram_insn_log;
    DebugText t{buf.get(), 16u << 20, 0};
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\","
          "\"changed_only\":%d,\"entries\":[",
          id, (ull)total, total > 0 ? 1 : 0, lo, hi, changed_only);
    int emitted = 0;
    // changed_only looks at register s0 alone: an instruction that changed other registers but
    // left s0 as it was is filtered out.
    if (total > 0 && in_range(r.pc, lo, hi) && (!changed_only || r.before_s0 != r.after_s0)) {
        t.add("{\"seq\":%llu,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"next_pc\":\"0x%08X\",\"target\":\"0x%08X\","
              "\"before_s0\":\"0x%08X\",\"after_s0\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"v0\":\"0x%08X\","
              "\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
              "\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"at\":\"0x%08X\",\"k0\":\"0x%08X\","
              "\"k1\":\"0x%08X\",\"current_tcb\":\"0x%08X\",\"task_ptr\":\"0x%08X\",\"task_mode\":\"0x%08X\","
              "\"task_submode\":\"0x%08X\",\"frame\":%u,\"transferred\":%u}",
              (ull)r.seq, r.pc, r.insn, r.next_pc, r.target, r.before_s0, r.after_s0, r.sp, r.ra, r.v0, r.v1, r.a0,
              r.a1, r.a2, r.a3, r.t0, r.t1, r.t2, r.at, r.k0, r.k1, r.current_tcb, r.task_ptr, r.task_mode,
              r.task_submode, r.frame, unsigned(r.transferred));
        emitted = 1;
    }
    t.add("],\"emitted\":%d}\n", emitted);
    debug_server_send_line(buf.get());
}

// Writes the record to a file and replies with its name and entry count. No filter applies, and
// the record has fewer keys than the one handle_dirty_insn_log sends: at, k0, k1 and the task
// fields are not in it.
void handle_dirty_insn_dump_file(int id, const char* line)
{
    char path[512];
    if (!read_path(line, "dirty_insn_log.json", path)) {
        send_error_nl(id, "open failed");
        return;
    }
    // Stays empty when no instruction has been logged; the file is then written all the same and
    // holds an empty list, with entries 0 in the reply.
    char rec[1536] = "";
    const int entries = g_dirty_ram_insn_log_seq > 0 ? 1 : 0;
    if (entries) {
        const DirtyInsnLogRecord& r = g_dirty_ram_insn_log;
        std::snprintf(rec, sizeof rec,
                      "{\"seq\":%llu,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"next_pc\":\"0x%08X\",\"target\":\"0x%08X\","
                      "\"before_s0\":\"0x%08X\",\"after_s0\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\","
                      "\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
                      "\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"frame\":%u,"
                      "\"transferred\":%u}",
                      (ull)r.seq, r.pc, r.insn, r.next_pc, r.target, r.before_s0, r.after_s0, r.sp, r.ra, r.v0, r.v1,
                      r.a0, r.a1, r.a2, r.a3, r.t0, r.t1, r.t2, r.frame, unsigned(r.transferred));
    }
    // The same message covers a path that is too long, a record that did not fit and a file that
    // could not be written.
    if (!write_log_file(path, rec)) {
        send_error_nl(id, "open failed");
        return;
    }
    send_file_reply(id, path, entries);
}

void handle_dirty_block_dump_file(int id, const char* line)
{
    // Follows the steps of handle_dirty_insn_dump_file: path, then record, then file, and a reply
    // only after the file is written.
    char path[512];
    if (!read_path(line, "dirty_block_log.json", path)) {
        send_error_nl(id, "open failed");
        return;
    }
    char rec[1024] = "";
    const int entries = g_dirty_ram_block_log_seq > 0 ? 1 : 0;
    if (entries) {
        const DirtyRamBlockLog& r = g_dirty_ram_block_log;
        std::snprintf(rec, sizeof rec,
                      "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                      "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\","
                      "\"sp\":\"0x%08X\",\"frame\":%u}",
                      (ull)r.seq, r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1, r.t2, r.sp, r.frame);
    }
    if (!write_log_file(path, rec)) {
        send_error_nl(id, "open failed");
        return;
    }
    send_file_reply(id, path, entries);
}

// ---- function-entry trace ----

void handle_fntrace_arm(int id, const char* line)
{
    // An absent target is an error, while a target of 0 is a request to disarm everything; hence
    // the presence test before the test for 0.
    uint32_t target = 0;
    if (!debug_req_hex(line, "target", &target)) {
        debug_send_error(id, "missing target");
        return;
    }
    if (target == 0) {
        fntrace_arm_clear();
        send_ok(id);
        return;
    }
    // Arms the target first, so the count in the reply is the one after this request.
    fntrace_arm(target);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"target\":\"0x%08X\",\"armed\":%u}", id, target, fntrace_arm_count());
}

void handle_fntrace_arm_clear(int id, const char*)
{
    fntrace_arm_clear();
    send_ok(id);
}

void handle_fntrace_armed(int id, const char*)
{
    auto buf = debug_heap<char>(2048);
    if (!buf) {
        debug_send_error(id, "oom");
        return;
    }
    // The count is read once, so the number reported and the number of targets the loop tries to
    // add agree.
    const uint32_t n = fntrace_arm_count();
    DebugText t{buf.get(), 2048, 0};
    t.add("{\"id\":%d,\"ok\":true,\"count\":%u,\"targets\":[", id, n);
    for (uint32_t i = 0; i < n; ++i)
        t.add("%s\"0x%08X\"", sep(i == 0), fntrace_arm_get(i));
    t.add("]}");
    debug_server_send_line(buf.get());
}

void handle_fntrace_clear(int id, const char*)
{
    fntrace_clear();
    send_ok(id);
}

void handle_fntrace_dump(int id, const char* line)
{
    // A filter on the traced function's address, applied on top of the selection by sequence
    // number.
    const uint32_t lo = hex_or(line, "target_lo", 0), hi = hex_or(line, "target_hi", 0xFFFFFFFFu);
    int count = debug_req_int(line, "count", 256);
    // At least one and at most a whole ring of entries.
    count = count < 1 ? 1 : count > int(PSX_FNTRACE_SIZE) ? int(PSX_FNTRACE_SIZE) : count;
    // Either key switches to range mode, which lists records oldest first. Without them the newest
    // records come first.
    uint64_t seq_lo = 0, seq_hi = 0;
    const bool has_lo = str_u64(line, "seq_lo", &seq_lo), has_hi = str_u64(line, "seq_hi", &seq_hi);
    const bool range = has_lo || has_hi;
    const uint64_t total = g_fntrace_seq;
    // Older records have been overwritten, so no more than a ring's worth can be read back.
    const uint64_t available = total < PSX_FNTRACE_SIZE ? total : PSX_FNTRACE_SIZE;
    if (range) {
        // An absent or zero seq_hi means up to the newest record; one beyond the end is brought
        // back to it.
        if (seq_hi == 0 || seq_hi > total)
            seq_hi = total;
        // Raises the start to the oldest record still held. If total is 10000 and 4096 are held, a
        // seq_lo of 100 becomes 5904. available never exceeds total, so the subtraction cannot
        // wrap.
        if (seq_lo < total - available)
            seq_lo = total - available;
        // Makes the range empty when it ends before the oldest record: in that example, seq_hi
        // 5000 brings seq_lo down from 5904 to 5000.
        if (seq_lo > seq_hi)
            seq_lo = seq_hi;
    }
    constexpr size_t kSize = 4u << 20;
    auto buf = debug_heap<char>(kSize);
    if (!buf) {
        send_error_nl(id, "oom");
        return;
    }
    DebugText t{buf.get(), kSize, 0};
    // The limits are reported after the corrections above, so a client can see which records the
    // search covered; both are 0 outside range mode.
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,"
          "\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\",\"armed\":%u,\"entries\":[",
          id, (ull)total, (ull)available, (ull)(range ? seq_lo : 0), (ull)(range ? seq_hi : 0), lo, hi,
          fntrace_arm_count());
    int emitted = 0;
    // Handles one sequence number for both loops and returns whether to go on. Records outside the
    // target range return true before the limits are tested, so they do not use up count.
    auto visit = [&](uint64_t s) {
        const FnTraceRecord& r = g_fntrace_ring[s % PSX_FNTRACE_SIZE];
        if (!in_range(r.pc, lo, hi))
            return true;
        // Stops at the first matching record beyond count, or when fewer than 256 characters are
        // free. In range mode a client can continue with seq_lo set to the last seq plus 1.
        if (emitted >= count || t.len > 4194048)
            return false;
        t.add("%s{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
              "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"s3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
              sep(emitted == 0), (ull)s, r.pc, r.ra, r.a0, r.a1, r.a2, r.a3, r.s3, r.sp, r.frame);
        ++emitted;
        return true;
    };
    // Both loops do their work in the condition; seq_hi itself is not included.
    if (range) {
        for (uint64_t s = seq_lo; s < seq_hi && visit(s); ++s) {
        }
    } else {
        // Walks back from the newest record, total - 1. With nothing recorded, available is 0 and
        // visit is not called, so total - 1 is never formed from 0.
        for (uint64_t k = 0; k < available && visit(total - 1 - k); ++k) {
        }
    }
    t.add("],\"emitted\":%d}\n", emitted);
    debug_server_send_line(buf.get());
}

// ---- unknown dispatches, BIOS calls, console, BIOS image, call emulation ----

void handle_unknown_dispatch_log(int id, const char* line)
{
    constexpr size_t kSize = 2u << 20;
    auto buf = debug_heap<char>(kSize);
    if (!buf) {
        send_error_nl(id, "oom");
        return;
    }
    DebugText t{buf.get(), kSize, 0};
    const int tail = debug_req_int(line, "tail", 0);
    // Without a positive tail the reply is the summary by address, which zeroes the slots it
    // lists; the tail form below only reads.
    if (tail <= 0) {
        unknown_summary(id, t);
        debug_server_send_line(buf.get());
        return;
    }
    const uint64_t total = crash_trace_unknown_seq_get();
    uint64_t n = uint64_t(tail);
    // Limits the tail to what was recorded and then to what the ring still holds, so total - n
    // below cannot wrap.
    if (n > total)
        n = total;
    if (n > PSX_UNKNOWN_RING_SIZE)
        n = PSX_UNKNOWN_RING_SIZE;
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u,\"tail\":%llu,\"entries\":[", id, (ull)total,
          crash_trace_unknown_unique_count(), (ull)n);
    for (uint64_t i = 0; i < n; ++i) {
        if (t.len > 2096896)
            break;
        UnknownDispatchRecord r{};
        // Oldest of the tail first: total 1000 and n 3 read records 997, 998 and 999. The modulus
        // is taken in 64 bits before the value is narrowed.
        crash_trace_unknown_get(&r, uint32_t((total - n + i) % PSX_UNKNOWN_RING_SIZE));
        t.add("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
              "\"a1\":\"0x%08X\",\"frame\":%u}",
              sep(i == 0), (ull)r.seq, r.addr, r.phys, r.ra, r.a0, r.a1, r.frame);
    }
    t.add("]}\n");
    debug_server_send_line(buf.get());
}

void handle_bioscall_dump(int id, const char* line)
{
    const int tail = debug_req_int(line, "tail", 0);
    // -1, or any negative number, means no filter on the index.
    const int index = debug_req_int(line, "index", -1);
    uint64_t table = 0;
    // Here 0 is a value to match, so whether the key is present decides if the table is filtered,
    // not its value.
    const bool any_table = !str_u64(line, "table", &table);
    // The same test serves the ring and the counts, so a filter selects the same calls in both
    // forms of the reply.
    auto pass = [&](uint32_t t_table, uint32_t t_index) {
        return (index < 0 || uint32_t(index) == t_index) && (any_table || table == t_table);
    };
    constexpr size_t kSize = 2u << 20;
    auto buf = debug_heap<char>(kSize);
    if (!buf) {
        send_error_nl(id, "oom");
        return;
    }
    DebugText t{buf.get(), kSize, 0};
    const uint64_t total = s_bioscall_seq;
    // tail is a number of ring records looked at before filtering: with tail 100 and a filter the
    // list may be much shorter, while the reply's tail still says 100.
    if (tail > 0) {
        uint64_t n = uint64_t(tail);
        if (n > total)
            n = total;
        if (n > kBiosCallRing)
            n = kBiosCallRing;
        t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%llu,\"entries\":[", id, (ull)total, (ull)n);
        bool first = true;
        for (uint64_t i = 0; i < n && t.len <= 2096640; ++i) {
            const BiosCallRecord& r = s_bioscall_ring[(total - n + i) % kBiosCallRing];
            if (!pass(r.table, r.index))
                continue;
            t.add("%s{\"seq\":%llu,\"table\":\"0x%08X\",\"index\":%u,\"func\":\"0x%08X\",\"a0\":\"0x%08X\","
                  "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\",\"current_func\":\"0x%08X\","
                  "\"in_exc\":%u,\"frame\":%u}",
                  sep(first), (ull)r.seq, r.table, r.index, r.func, r.a0, r.a1, r.a2, r.a3, r.ra, r.current_func,
                  unsigned(r.in_exc), r.frame);
            // Cleared once a record is printed; i == 0 would not do, because the first record may
            // have been filtered out.
            first = false;
        }
    } else {
        t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u,\"counts\":[", id, (ull)total,
              s_bioscall_unique_count);
        bool first = true;
        // Lists the pairs in slot order, which follows the hash and not the counts. The unique
        // number in the header covers the whole table, whatever the filter.
        for (uint32_t s = 0; s < kBiosCallSlots && t.len <= 2096896; ++s) {
            const BiosCallSlot& u = s_bioscall_unique[s];
            if (u.count == 0 || !pass(u.table, u.index))
                continue;
            t.add("%s{\"table\":\"0x%08X\",\"index\":%u,\"count\":%llu}", sep(first), u.table, u.index, (ull)u.count);
            first = false;
        }
    }
    t.add("]}\n");
    debug_server_send_line(buf.get());
}

void handle_guest_tty_dump(int id, const char* line)
{
    int tail = debug_req_int(line, "tail", 4096);
    // 0 is allowed and asks for the total alone; the upper limit is the size of the byte buffer
    // below.
    tail = tail < 0 ? 0 : tail > 65536 ? 65536 : tail;
    auto bytes = debug_heap<char>(65536);
    // Two hex digits for each byte, plus 256 for the keys, the closing and the terminator. The
    // writes below are unchecked and depend on this size.
    auto text = debug_heap<char>(65536 * 2 + 256);
    if (!bytes || !text) {
        send_error_nl(id, "oom");
        return;
    }
    uint64_t total = 0;
    // With tail 0 the snapshot is taken without a buffer, just to fill total, and n becomes 0.
    // Either way total is set before the header is printed.
    const uint32_t n = tail > 0 ? psx_guest_tty_snapshot(bytes.get(), uint32_t(tail), &total)
                                : (psx_guest_tty_snapshot(nullptr, 0, &total), 0u);
    char* p = text.get();
    p += std::sprintf(p, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%u,\"hex\":\"", id, (ull)total, n);
    static const char kDigits[] = "0123456789abcdef";
    for (uint32_t i = 0; i < n; ++i) {
        // The cast matters for bytes from 0x80 up: as a signed char, 0xE3 would be negative and
        // the shift would give a negative index into the digits. As unsigned it gives 14 and 3,
        // printed as e3.
        const unsigned char b = static_cast<unsigned char>(bytes.get()[i]);
        *p++ = kDigits[b >> 4];
        *p++ = kDigits[b & 15];
    }
    std::strcpy(p, "\"}\n");
    debug_server_send_line(text.get());
}

// Sets the known description of the BIOS image beside the checksum of the one in memory. match is
// 1 when the two word sums are equal; the crc32 and sha256 shown come from the description and are
// not computed here.
void handle_bios_info(int id, const char*)
{
    const PsxBiosImage& b = psx_bios_image;
    char image_id[256], sha[256];
    debug_json_escape(b.image_id, image_id, sizeof image_id);
    debug_json_escape(b.sha256, sha, sizeof sha);
    const uint32_t loaded = memory_get_bios_checksum();
    char buf[1024];
    std::snprintf(buf, sizeof buf,
                  "{\"id\":%d,\"ok\":true,\"image_id\":\"%s\",\"sha256\":\"%s\",\"crc32\":\"%08X\",\"size\":%u,"
                  "\"bundled\":%u,\"kbless_ram_lo\":\"0x%X\",\"kbless_ram_hi\":\"0x%X\",\"kbless_rom_off\":\"0x%X\","
                  "\"shell_entry_phys\":\"0x%X\",\"deliver_event_ret\":\"0x%X\",\"image_wordsum\":\"%08X\","
                  "\"loaded_wordsum\":\"%08X\",\"match\":%d}\n",
                  id, image_id, sha, b.crc32, b.size, b.bundled, b.kbless_ram_lo, b.kbless_ram_hi, b.kbless_rom_off,
                  b.shell_entry_phys, b.deliver_event_ret, b.image_wordsum, loaded, b.image_wordsum == loaded ? 1 : 0);
    debug_server_send_line(buf);
}

void handle_hle_dump(int id, const char* line)
{
    const int tail = debug_req_int(line, "tail", 0);
    const uint64_t total = psx_hle_ring_seq();
    // Without a positive tail the reply is the backend's state and the total. since, fn and route
    // have no effect then, so a request with since needs a positive tail too.
    if (tail <= 0) {
        char backend[128];
        debug_json_escape(psx_bios_hle_backend_name(), backend, sizeof backend);
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"backend\":\"%s\",\"boot_skip\":%d,\"boot_turbo_active\":%d,"
                              "\"total\":%llu}\n",
                              id, backend, psx_bios_hle_boot_skip_enabled(), psx_bios_hle_boot_turbo_active(),
                              (ull)total);
        return;
    }
    const int fn = debug_req_int(line, "fn", -1), route = debug_req_int(line, "route", -1);
    const int64_t since = debug_req_int64(line, "since", -1);
    // The furthest the dump looks back from the newest call, in either way of choosing the start.
    constexpr uint64_t kHleRing = 16384;
    uint64_t start = 0;
    // With since the size of tail no longer matters: the dump runs from that number to the newest
    // call. A since at or beyond total gives an empty list.
    if (since >= 0) {
        start = uint64_t(since);
        // Moves an old start up to the limit: total 20000 and since 100 start at 3616. The first
        // test keeps the subtraction from wrapping while total is small.
        if (total > kHleRing && start < total - kHleRing)
            start = total - kHleRing;
    } else {
        uint64_t n = uint64_t(tail);
        if (n > total)
            n = total;
        if (n > kHleRing)
            n = kHleRing;
        start = total - n;
    }
    constexpr size_t kSize = 8u << 20;
    auto buf = debug_heap<char>(kSize);
    if (!buf) {
        send_error_nl(id, "oom");
        return;
    }
    DebugText t{buf.get(), kSize, 0};
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"start\":%llu,\"entries\":[", id, (ull)total, (ull)start);
    int truncated = 0;
    bool first = true;
    for (uint64_t s = start; s < total; ++s) {
        const HleCallRecord* r = psx_hle_ring_entry(s);
        // Numbers without an entry are passed over, as are calls that fail a filter; a negative fn
        // or route lets any value through.
        if (!r || (fn >= 0 && uint32_t(fn) != r->function) || (route >= 0 && route != int(r->mode)))
            continue;
        // Tested after the filters, so truncated is 1 only when a call that should have been
        // listed was left out. A client can then ask again with since set to the last seq plus 1.
        if (t.len > 8388096) {
            truncated = 1;
            break;
        }
        t.add("%s{\"seq\":%llu,\"cycle\":%llu,\"cycle_last\":%llu,\"vec\":\"0x%X\",\"fn\":\"0x%02X\",\"a0\":\"0x%08X\","
              "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\",\"v0\":\"0x%08X\",\"repeat\":%u,"
              "\"tcb\":\"0x%08X\",\"exc\":%u,\"route\":%u}",
              sep(first), (ull)r->seq, (ull)r->first_cycle, (ull)r->last_cycle, r->vector, r->function, r->a0, r->a1,
              r->a2, r->a3, r->ra, r->v0, r->count, r->thread, unsigned(r->in_exception), unsigned(r->mode));
        first = false;
    }
    t.add("],\"truncated\":%d}\n", truncated);
    debug_server_send_line(buf.get());
}
