// Debug commands: the serial port's registers, counters, pacing and bursts, memory-card
// transactions, the first card reads, card data written into guest RAM, SIO interrupts, card-byte
// hand-offs, immediate exchanges by device, the interrupt-mask write history and the guest-thread
// context ring.
#include <algorithm>
#include <cstring>

#include "debug_server_internal.h"
#include "psx/debug_server.h"
#include "psx/memory.h"
#include "psx/scheduler.h"
#include "psx/sio.h"
#include "psx/sio_diag.h"

namespace {

// The lower bound is tested first, so lo must not exceed hi. The commands below clamp a request's
// count with it before casting to unsigned: with bounds 1 and 64, a count of -5 becomes 1 and 500
// becomes 64, so a negative count cannot turn into a huge one.
int clamp_range(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

const char* txn_end_reason(unsigned code)
{
    // The position in this table is the reason code, so new names go at the end. The test below
    // uses 6 as the last valid index and has to grow along with the table, or new codes print as
    // "unknown".
    static const char* const kNames[] = {"open",      "success",       "abort_reselect", "abort_reset",
                                         "abort_slot", "abort_bad_cmd", "abort_other"};
    return code <= 6 ? kNames[code] : "unknown";
}

// The src filter of the interrupt commands compares the raw code and not this name, so a request
// with src 1 keeps the entries printed as "card" and src 2 those printed as "pad".
const char* irq_source(unsigned code) { return code == 1 ? "card" : code == 2 ? "pad" : "unknown"; }

const char* handoff_kind(unsigned code)
{
    // Code 0 prints the same "?" as a code beyond the table, so the reply does not tell the two
    // apart.
    static const char* const kNames[] = {"?", "probe_abort", "b7_set", "b7_clear", "tx", "card_ack"};
    return code <= 5 ? kNames[code] : "?";
}

// A list of byte strings, one piece per byte and per separating comma.
void send_txn_bytes(const uint8_t* bytes, unsigned n)
{
    // With n at 0 nothing is sent, and the brackets supplied by the caller form a valid empty
    // array.
    for (unsigned i = 0; i < n; ++i) {
        if (i)
            debug_server_send_line(",");
        debug_server_send_fmt("\"0x%02X\"", bytes[i]);
    }
}

// One transaction object, always in pieces.
void emit_card_txn_json(const SioCardTxn& t, bool live)
{
    // The caller sends any comma before the object. The sector is cut to its low 16 bits so that
    // it always prints as four digits; a field with all bits set shows as 0xFFFF.
    debug_server_send_fmt("{\"txn_seq\":%u,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":\"0x%04X\",\"bytes\":%u,\"acks\":%u,"
                          "\"start_byte_seq\":%u,\"end_byte_seq\":%u,\"start_func\":\"0x%08X\",\"end_func\":\"0x%08X\","
                          "\"end_reason\":\"%s\",\"terminal_state\":%u,\"live\":%s,\"tx\":[",
                          t.number, t.slot, t.command, uint16_t(t.sector), t.length, t.acked_address_bytes, t.seq_open,
                          t.seq_last, t.func_open, t.func_close, txn_end_reason(t.reason), t.state_close,
                          live ? "true" : "false");
    // The "bytes" field above reports the full length, while the two arrays stop at
    // SIO_CARD_TXN_BYTES. A longer transaction therefore shows fewer array items than its "bytes"
    // value, and the cap keeps the reads inside sent and answered.
    const unsigned n = std::min<unsigned>(t.length, SIO_CARD_TXN_BYTES);
    send_txn_bytes(t.sent, n);
    debug_server_send_line("],\"rx\":[");
    send_txn_bytes(t.answered, n);
    debug_server_send_line("]}");
}

void send_irq_entry(const SioIrqEntry& e)
{
    // Both interrupt commands print through this one format, so a field added here appears in the
    // full dump and in the window alike. The separating comma is left to the caller, which knows
    // whether an entry came before.
    debug_server_send_fmt("{\"seq\":%u,\"src\":\"%s\",\"slot\":%u,\"delay\":%u,\"byte_seq\":%u,\"mc_state\":%u,"
                          "\"active_device\":%u,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"counter_7514\":%u,"
                          "\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\"}",
                          e.seq, irq_source(e.source), e.port, e.ack_delay, e.byte_seq, e.card_state, e.device,
                          e.ctrl, e.func, e.ram_7514, e.istat_before, e.istat_after);
}

}  // namespace

void handle_sio_state(int id, const char*)
{
    // Arguments of a printf-style call are not converted to match the format, so every 64-bit
    // counter is cast to the type %llu expects. Arguments must also stay in the order of the keys,
    // since only position ties a value to its name.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"sio_rx\":\"0x%02X\","
        "\"pad_buttons\":\"0x%04X\",\"mc_probes\":%llu,\"mc_acks\":%llu,\"mc_cmds\":%llu,\"mc_reads\":%llu,"
        "\"mc_read_done\":%llu,\"mc_last_caller\":\"0x%08X\",\"mc_aborts\":%llu,\"mc_abort_state\":%d,"
        "\"mc_abort_ctrl\":\"0x%04X\",\"mc_max_state\":%d,\"tx_writes\":%llu,\"tx_gated\":%llu,"
        "\"last_ctrl_on_tx\":\"0x%04X\"}",
        id, sio_peek_stat(), sio_peek_ctrl(), sio_peek_rx_data(), sio_get_pad_buttons(),
        (unsigned long long)sio_get_mc_probe_count(), (unsigned long long)sio_get_mc_ack_count(),
        (unsigned long long)sio_get_mc_cmd_count(), (unsigned long long)sio_get_mc_read_count(),
        (unsigned long long)sio_get_mc_read_done(), sio_get_mc_last_caller(), (unsigned long long)sio_get_mc_abort_count(),
        sio_get_mc_abort_state(), sio_get_mc_abort_ctrl(), sio_get_mc_max_state(), (unsigned long long)sio_get_tx_writes(),
        (unsigned long long)sio_get_tx_gated(), sio_get_last_ctrl_on_tx());
}

void handle_sio_arm_audit(int id, const char*)
{
    SioArmAudit audit[3] = {};
    sio_get_card_arm_audit(audit);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"countdown_after_last_card\":%u,\"by_device\":{", id,
                          sio_get_card_arm_countdown_after());
    // These names label the audit rows by index: row 0 is printed as card, row 1 as pad and row 2
    // as none. The order has to match the one sio_get_card_arm_audit uses when it fills the array.
    static const char* const kDevices[3] = {"card", "pad", "none"};
    for (int d = 0; d < 3; ++d) {
        if (d)
            debug_server_send_line(",");
        const SioArmAudit& a = audit[d];
        debug_server_send_fmt("\"%s\":{\"tx_total\":%llu,\"armed\":%llu,\"no_ack\":%llu,\"no_ackirqen\":%llu,"
                              "\"ctrl_last\":\"0x%04X\",\"stat_pre_last\":\"0x%04X\",\"stat_post_last\":\"0x%04X\"}",
                              kDevices[d], (unsigned long long)a.exchanges, (unsigned long long)a.ack_scheduled,
                              (unsigned long long)a.no_device_ack, (unsigned long long)a.ack_irq_disabled, a.last_ctrl,
                              a.last_stat_before, a.last_stat_after);
    }
    debug_server_send_line("}}\n");
}

void handle_card_txn_dump(int id, const char* line)
{
    // Clamping to the ring size here means the window computed below can never cover a slot twice.
    const uint32_t count = uint32_t(clamp_range(debug_req_int(line, "count", 16), 1, int(SIO_CARD_TXN_ENTRIES)));
    const int slot = debug_req_int(line, "slot", -1);
    const SioCardTxn* ring = nullptr;
    uint32_t index = 0;
    int open = 0;
    const uint32_t total = sio_get_card_txns(&ring, &index, &open);
    // Without a ring, n is 0 and the loop never touches the null pointer. The "count" field in the
    // header is this window size, taken before the slot filter; "emitted" at the end gives the
    // number of objects really sent.
    const uint32_t n = ring ? std::min(total, count) : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total_closed\":%u,\"open\":%s,\"slot_filter\":%d,\"count\":%u,"
                          "\"entries\":[",
                          id, total, open ? "true" : "false", slot, n);
    unsigned emitted = 0;
    // The window ends just before index, the slot after the newest entry. The ring size is added
    // first so that the unsigned subtraction cannot go below zero. For instance, in a ring of 16
    // with index 2 and n 5, start is 13 and the loop visits 13, 14, 15, 0 and 1, oldest first.
    const uint32_t start = (index + SIO_CARD_TXN_ENTRIES - n) % SIO_CARD_TXN_ENTRIES;
    for (uint32_t k = 0; k < n; ++k) {
        const SioCardTxn& t = ring[(start + k) % SIO_CARD_TXN_ENTRIES];
        // The filter works inside the chosen window and does not reach further back for
        // replacements, so finding older transactions of one slot takes a larger count.
        if (slot >= 0 && t.slot != uint32_t(slot))
            continue;
        // The comma depends on emitted and not on k, because filtered entries at the start of the
        // window would otherwise leave a comma before the first object.
        if (emitted)
            debug_server_send_line(",");
        emit_card_txn_json(t, false);
        ++emitted;
    }
    // The transaction still in progress follows the closed ones and is not part of count, so
    // emitted can be one higher than count. It passes the same slot filter.
    const SioCardTxn* live = sio_get_card_txn_live();
    if (live && (slot < 0 || live->slot == uint32_t(slot))) {
        if (emitted)
            debug_server_send_line(",");
        emit_card_txn_json(*live, true);
        ++emitted;
    }
    debug_server_send_fmt("],\"emitted\":%u}\n", emitted);
}

void handle_card_read_summary(int id, const char*)
{
    // An entry is started only while the text is at most kStop long, which leaves 16384 - 15871 =
    // 513 bytes for that entry and the closing brackets. An entry that grows past this room needs
    // a lower kStop.
    constexpr size_t kSize = 16384, kStop = 15871;
    DebugHeap<char> buf = debug_heap<char>(kSize);
    if (!buf) {
        debug_send_error(id, "oom");
        return;
    }
    const CardReadSummary* ring = nullptr;
    // The returned number is capped so that the loop stays inside the ring. Entries are read from
    // index 0 upwards; there is no head position to unwrap here.
    const uint32_t used = std::min<uint32_t>(card_read_summary_get(&ring), CARD_READ_SUMMARY_ENTRIES);
    DebugText t{buf.get(), kSize, 0};
    t.add("{\"id\":%d,\"ok\":true,\"count\":%u,\"cap\":%u,\"entries\":[", id, used, CARD_READ_SUMMARY_ENTRIES);
    for (uint32_t i = 0; ring && i < used && t.len <= kStop; ++i) {
        const CardReadSummary& r = ring[i];
        // Sixteen bytes take 32 digits plus a terminator. Each snprintf writes two digits and a
        // terminator that the next one overwrites; the last writes at 30, 31 and 32.
        char peek[33];
        for (int k = 0; k < 16; ++k)
            std::snprintf(peek + 2 * k, 3, "%02X", r.data[k]);
        t.add("%s{\"seq\":%llu,\"cyc\":%llu,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":%u,\"checksum\":\"0x%02X\","
              "\"data_idx\":%u,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"dest_ram\":\"0x%08X\","
              "\"data_peek\":\"%s\"}",
              i ? "," : "", (unsigned long long)r.seq, (unsigned long long)r.cycle, r.slot, r.command, r.sector,
              r.checksum, r.data_idx, r.func, r.store_pc, uint32_t(r.dest), peek);
    }
    t.add("]}");
    debug_server_send_line(t.buf);
}

void handle_card_read_summary_reset(int id, const char*)
{
    card_read_summary_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

void handle_card_data_writes(int id, const char* line)
{
    // The gap between the two values, 513 bytes, is the room for the last entry and the closing
    // brackets.
    constexpr size_t kSize = 65536, kStop = 65023;
    const uint32_t count = uint32_t(clamp_range(debug_req_int(line, "count", 256), 1, int(CARD_DATA_WRITE_ENTRIES)));
    DebugHeap<char> buf = debug_heap<char>(kSize);
    if (!buf) {
        debug_send_error(id, "oom");
        return;
    }
    const CardDataWrite* ring = nullptr;
    uint64_t total = 0;
    uint32_t head = 0;
    const uint32_t avail = std::min<uint32_t>(card_data_writes_get(&ring, &total, &head), CARD_DATA_WRITE_ENTRIES);
    // Both limits are at most CARD_DATA_WRITE_ENTRIES, which keeps the subtraction for start below
    // from wrapping. "total_seq" in the header is the running total, while "avail" is what the
    // ring can still supply.
    const uint32_t n = ring ? std::min(count, avail) : 0;
    DebugText t{buf.get(), kSize, 0};
    t.add("{\"id\":%d,\"ok\":true,\"total_seq\":%llu,\"avail\":%u,\"count\":%u,\"entries\":[", id,
          (unsigned long long)total, avail, n);
    const uint32_t start = (head + CARD_DATA_WRITE_ENTRIES - n) % CARD_DATA_WRITE_ENTRIES;
    // No entry is skipped in this loop, so k alone decides the comma. Reaching kStop ends the list
    // early; "count" in the header was written before that and is the number asked of the ring,
    // not a tally of the array.
    for (uint32_t k = 0; k < n && t.len <= kStop; ++k) {
        const CardDataWrite& w = ring[(start + k) % CARD_DATA_WRITE_ENTRIES];
        t.add("%s{\"seq\":%llu,\"cyc\":%llu,\"addr\":\"0x%08X\",\"value\":\"0x%08X\",\"width\":%u,\"mc_state\":%u,"
              "\"mc_idx\":%u,\"slot\":%u,\"store_pc\":\"0x%08X\",\"func\":\"0x%08X\"}",
              k ? "," : "", (unsigned long long)w.seq, (unsigned long long)w.cycle, w.addr, w.value, w.width,
              w.armed_state, w.armed_idx, w.slot, w.store_pc, w.func);
    }
    t.add("]}");
    debug_server_send_line(t.buf);
}

void handle_card_data_writes_reset(int id, const char*)
{
    card_data_writes_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

void handle_sio_irq_dump(int id, const char* line)
{
    const uint32_t count = uint32_t(clamp_range(debug_req_int(line, "count", 64), 1, int(SIO_IRQ_RING_ENTRIES)));
    const int src = debug_req_int(line, "src", -1);
    const SioIrqEntry* ring = nullptr;
    uint32_t head = 0;
    const uint32_t total = sio_get_irq_ring(&ring, &head);
    // The window is the smallest of the request, the entries recorded so far and the ring size.
    // The source filter is applied afterwards, so "shown" is the window size and "emitted" the
    // number that passed.
    const uint32_t n = ring ? std::min({count, total, SIO_IRQ_RING_ENTRIES}) : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"shown\":%u,\"src_filter\":%d,\"entries\":[", id, total,
                          n, src);
    unsigned emitted = 0;
    // With the ring full, n % SIO_IRQ_RING_ENTRIES is 0 and the walk starts at head, the oldest
    // entry. For instance, in a ring of 8 with head 5 and n 3, start is 10 % 8 = 2 and the slots
    // are 2, 3 and 4.
    const uint32_t start = (head + SIO_IRQ_RING_ENTRIES - n % SIO_IRQ_RING_ENTRIES) % SIO_IRQ_RING_ENTRIES;
    for (uint32_t k = 0; k < n; ++k) {
        const SioIrqEntry& e = ring[(start + k) % SIO_IRQ_RING_ENTRIES];
        if (src >= 0 && e.source != uint32_t(src))
            continue;
        if (emitted)
            debug_server_send_line(",");
        send_irq_entry(e);
        ++emitted;
    }
    debug_server_send_fmt("],\"emitted\":%u}\n", emitted);
}

void handle_sio_irq_window(int id, const char* line)
{
    // The default of -1 doubles as the mark for a missing value, so an explicit negative byte_seq
    // gets the same error.
    const int byte_seq = debug_req_int(line, "byte_seq", -1);
    if (byte_seq < 0) {
        debug_send_error(id, "missing byte_seq");
        return;
    }
    // Negative margins become 0 before the cast. With both margins at 0 only entries carrying
    // exactly byte_seq pass.
    const uint32_t before = uint32_t(std::max(debug_req_int(line, "before", 8), 0));
    const uint32_t after = uint32_t(std::max(debug_req_int(line, "after", 16), 0));
    const int src = debug_req_int(line, "src", -1);
    const SioIrqEntry* ring = nullptr;
    uint32_t head = 0;
    const uint32_t total = sio_get_irq_ring(&ring, &head);
    const uint32_t n = ring ? std::min(total, SIO_IRQ_RING_ENTRIES) : 0;
    // The lower end stops at 0 instead of wrapping. With the default margins, byte_seq 100 gives
    // the range 92 to 116, and byte_seq 3 gives 0 to 19. Both ends are inclusive.
    const uint64_t lo = before >= uint32_t(byte_seq) ? 0 : uint64_t(byte_seq) - before;
    const uint64_t hi = uint64_t(byte_seq) + after;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"available\":%u,\"byte_seq\":%d,\"src_filter\":%d,"
                          "\"entries\":[",
                          id, total, n, byte_seq, src);
    unsigned emitted = 0;
    const uint32_t start = (head + SIO_IRQ_RING_ENTRIES - n % SIO_IRQ_RING_ENTRIES) % SIO_IRQ_RING_ENTRIES;
    // The range is expressed in byte numbers and not in ring positions, so the whole filled part
    // of the ring is scanned and no count limit applies.
    for (uint32_t k = 0; k < n; ++k) {
        const SioIrqEntry& e = ring[(start + k) % SIO_IRQ_RING_ENTRIES];
        if (e.byte_seq < lo || e.byte_seq > hi || (src >= 0 && e.source != uint32_t(src)))
            continue;
        if (emitted)
            debug_server_send_line(",");
        send_irq_entry(e);
        ++emitted;
    }
    debug_server_send_fmt("],\"emitted\":%u}\n", emitted);
}

void handle_imask_trace(int id, const char* line)
{
    const int count = clamp_range(debug_req_int(line, "count", 64), 1, PSX_IMASK_TRACE_SIZE);
    const bool only_b7c = debug_req_int(line, "only_b7c", 0) != 0;
    int32_t head = 0, total = 0;
    const ImaskTraceEntry* ring = memory_get_imask_trace(&head, &total);
    // The total is signed here; a negative one counts as zero, so n cannot become negative.
    const int n = ring ? std::min(count, std::max(total, 0)) : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"bit7_sets\":%u,\"bit7_clears\":%u,\"total\":%d,\"count\":%d,"
                          "\"entries\":[",
                          id, memory_get_imask_bit7_set_count(), memory_get_imask_bit7_clear_count(), total, n);
    // This tally only places the commas and is not part of this reply. "count" in the header is
    // the window size before only_b7c is applied, and the two bit7 numbers come from their own
    // counters, not from the listed entries.
    unsigned emitted = 0;
    // The remainder of a negative number is negative in C++, hence the second addition and
    // remainder. For instance, in a ring of 8 with head 2 and n 5, -3 % 8 is -3, adding 8 gives 5,
    // and the walk starts at slot 5.
    const int start = ((head - n) % PSX_IMASK_TRACE_SIZE + PSX_IMASK_TRACE_SIZE) % PSX_IMASK_TRACE_SIZE;
    for (int k = 0; k < n; ++k) {
        const ImaskTraceEntry& e = ring[(start + k) % PSX_IMASK_TRACE_SIZE];
        if (only_b7c && !e.bit7_cleared)
            continue;
        if (emitted)
            debug_server_send_line(",");
        debug_server_send_fmt("{\"old\":\"0x%03X\",\"new\":\"0x%03X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"w\":%u,"
                              "\"b7s\":%u,\"b7c\":%u,\"exc\":%u}",
                              e.old_mask, e.new_mask, e.func, e.store_pc, e.width, e.bit7_set, e.bit7_cleared,
                              e.in_exception);
        ++emitted;
    }
    debug_server_send_line("]}\n");
}

void handle_card_handoff(int id, const char* line)
{
    const int count = debug_req_int(line, "count", 64);
    uint32_t head = 0, total = 0;
    const SioHandoffEntry* ring = sio_get_card_handoff(&head, &total);
    const uint32_t cap = sio_card_handoff_cap();
    // The count is not clamped beforehand: zero or a negative value yields an empty list. Testing
    // cap as well avoids a remainder by zero in the loop.
    const uint32_t n = count > 0 && ring && cap ? std::min({uint32_t(count), total, cap}) : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%u,\"count\":%u,\"entries\":[", id,
                          sio_card_handoff_armed(), total, n);
    for (uint32_t k = 0; k < n; ++k) {
        // Adding cap before subtracting n keeps the unsigned sum from wrapping, since n is at most
        // cap. The last pass reads the slot just before head. For instance, with cap 8, head 1 and
        // n 3 the slots are 6, 7 and 0.
        const SioHandoffEntry& e = ring[(cap + head - n + k) % cap];
        if (k)
            debug_server_send_line(",");
        debug_server_send_fmt("{\"kind\":\"%s\",\"byte\":\"0x%02X\",\"imask\":\"0x%03X\",\"pc\":\"0x%08X\","
                              "\"func\":\"0x%08X\",\"ctrl\":\"0x%04X\",\"stat\":\"0x%04X\",\"card_state\":%u,\"cyc\":%llu}",
                              handoff_kind(e.kind), e.byte, e.imask, e.store_pc, e.func, e.ctrl, e.stat, e.card_state,
                              (unsigned long long)e.cycle);
    }
    debug_server_send_line("]}\n");
}

void handle_sio_burst_stats(int id, const char*)
{
    // The block is read as eight 64-bit counters in bytes 0 to 63 and a 32-bit reason at byte 64.
    // memcpy is used because a byte array promises neither the alignment nor the type that a
    // direct 64-bit read needs. This layout has to agree with sio_get_burst_stats.
    uint8_t raw[80] = {};
    sio_get_burst_stats(raw);
    uint64_t v[8];
    std::memcpy(v, raw, sizeof v);
    uint32_t reason = 0;
    std::memcpy(&reason, raw + sizeof v, sizeof reason);
    const char* reason_name = reason == 1 ? "idle" : reason == 2 ? "mode_clear" : reason == 3 ? "capped" : "n/a";
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"calls\":%llu,\"iters_total\":%llu,\"iter_max\":%llu,"
                          "\"break_idle\":%llu,\"break_mode_clear\":%llu,\"break_capped\":%llu,\"fires_in_burst\":%llu,"
                          "\"last_iters\":%llu,\"last_break_reason\":\"%s\"}\n",
                          id, (unsigned long long)v[0], (unsigned long long)v[1], (unsigned long long)v[2],
                          (unsigned long long)v[3], (unsigned long long)v[4], (unsigned long long)v[5],
                          (unsigned long long)v[6], (unsigned long long)v[7], reason_name);
}

void handle_pace_state(int id, const char*)
{
    // The sixteen values are known by position only, so any change to the order in
    // sio_get_pace_state has to be repeated in the argument list below.
    uint64_t p[16] = {};
    sio_get_pace_state(p);
    static const char* const kOwners[3] = {"none", "card", "pad"};
    // The timing switch: a shift or an ACK is pending.
    const int timing_active = p[2] || p[5] ? 1 : 0;
    // The two remaining counts, p[3] and p[6], are printed as signed numbers, so a count that has
    // gone below zero shows as a small negative value and not as a huge one. The owner index is
    // checked against 3 before it is used on the name table.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sio_model\":\"%s\",\"sio_quantum_cycles\":%llu,\"timing_active\":%d,"
        "\"shift_active\":%llu,\"shift_remaining\":%lld,\"tx_buffered\":%llu,\"ack_active\":%llu,\"ack_remaining\":%lld,"
        "\"bus_owner\":\"%s\",\"bus_byte_index\":%llu,\"tx_writes_buffered\":%llu,\"tx_writes_dropped_busy\":%llu,"
        "\"tx_writes_dropped_cross_device\":%llu,\"tx_buffer_promoted\":%llu,\"tx_buffer_promoted_during_card\":%llu,"
        "\"pad_byte_processed_in_card_data\":%llu,\"cross_device_pad_during_card\":%llu}\n",
        id, p[0] ? "cycle_paced" : "access_legacy", (unsigned long long)p[1], timing_active, (unsigned long long)p[2],
        (long long)p[3], (unsigned long long)p[4], (unsigned long long)p[5], (long long)p[6],
        p[7] < 3 ? kOwners[p[7]] : "unknown", (unsigned long long)p[8], (unsigned long long)p[9],
        (unsigned long long)p[10], (unsigned long long)p[11], (unsigned long long)p[12], (unsigned long long)p[13],
        (unsigned long long)p[14], (unsigned long long)p[15]);
}

void handle_thread_ctx_ring(int id, const char* line)
{
    const uint64_t count = uint64_t(clamp_range(debug_req_int(line, "count", 64), 0, int(PSX_SCHED_RING_SIZE)));
    // The sequence number is read once, so the header and the loop bounds below describe the same
    // moment.
    const uint64_t total = g_thread_ctx_ring_seq;
    const uint64_t available = std::min<uint64_t>(total, PSX_SCHED_RING_SIZE);
    const uint64_t n = std::min(count, available);
    // Each entry gets 240 bytes and the header with the closing brackets 256; 64 entries make
    // 15616. The loop has no length check and relies on this: the longest entry takes about 170
    // characters, and added fields must stay within 240.
    const size_t size = size_t(n) * 240 + 256;
    DebugHeap<char> buf = debug_heap<char>(size);
    if (!buf) {
        debug_send_error(id, "oom");
        return;
    }
    DebugText t{buf.get(), size, 0};
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, (unsigned long long)total,
          (unsigned long long)available);
    // A sequence number maps to its slot by remainder. With total 100 and n 64 the loop runs from
    // 36 to 99, oldest first. The test k + n == total holds for the first entry alone and
    // suppresses its comma.
    for (uint64_t k = total - n; k < total; ++k) {
        const ThreadCtxRingEntry& e = g_thread_ctx_ring[k % PSX_SCHED_RING_SIZE];
        t.add("%s{\"seq\":%u,\"frame\":%u,\"op\":\"%s\",\"tcb\":\"0x%08X\",\"resume_pc\":\"0x%08X\",\"sp\":\"0x%08X\","
              "\"ra\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\"}",
              k + n == total ? "" : ",", e.seq, e.frame, e.op ? "restore" : "save", e.tcb, e.resume_pc, e.sp, e.ra,
              e.sr, e.epc);
    }
    t.add("]}\n");
    debug_server_send_line(t.buf);
}
