// Debug commands: the interrupt controller and COP0 status, the next device events, the root
// counters, the CD-ROM controller with its sector, command and event histories, and the DMA
// controller with its ordering-table statistics, transfer trace and CD-ROM transfer history.
#include <algorithm>
#include <cstring>

#include "debug_server_internal.h"
#include "psx/cdrom.h"
#include "psx/cpu_state.h"
#include "psx/debug_server.h"
#include "psx/dma.h"
#include "psx/dma_debug.h"
#include "psx/interrupts.h"
#include "psx/memory.h"
#include "psx/sio.h"
#include "psx/timers.h"

namespace {

// The history commands pass the ring's capacity as the upper bound and 1 as the lower one, so
// their count is never zero and never larger than what the ring can hold.
int clamp_range(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Frame filters: -1 (or any negative) lets every frame through.
struct FrameFilter {
    // Both limits stay signed so that a negative value can still be told apart from a frame
    // number.
    int lo, hi;
    explicit FrameFilter(const char* line)
        : lo(debug_req_int(line, "frame_lo", -1)), hi(debug_req_int(line, "frame_hi", -1))
    {
    }
    bool keeps(uint32_t frame) const
    {
        // Both ends are inclusive: limits 100 and 120 keep frames 100 to 120, and a low limit
        // above the high one keeps nothing. The sign is tested before the cast because -1 as
        // unsigned is 4294967295, which as a low limit would drop nearly every frame.
        return (lo < 0 || frame >= uint32_t(lo)) && (hi < 0 || frame <= uint32_t(hi));
    }
};

// A history dump's working text: count x per_entry + 256 bytes, entries stop once the text
// reaches count x per_entry - reserve.
struct HistoryDump {
    // This holds the memory that text points into, so text is usable only as long as this buffer
    // is kept and only after open has succeeded.
    DebugHeap<char> buf;
    DebugText text{nullptr, 0, 0};
    size_t stop = 0;
    // Counts the entries written so far. The separator depends on it, so a caller has to raise it
    // after each complete entry and not before.
    unsigned emitted = 0;

    // Has to succeed before any other method is used. On false the error reply has already gone
    // out and the caller only has to return.
    bool open(int id, unsigned count, size_t per_entry, size_t reserve, uint64_t total, uint64_t oldest)
    {
        // With count 256, per_entry 512 and reserve 256, the buffer is 131328 bytes and stop is
        // 130816. An entry begun just below stop then still has 512 bytes, that is reserve + 256,
        // for itself and the closing text.
        const size_t size = size_t(count) * per_entry + 256;
        buf = debug_heap<char>(size);
        if (!buf) {
            debug_send_error(id, "oom");
            return false;
        }
        text = DebugText{buf.get(), size, 0};
        // The smallest count is 1, so reserve has to be below per_entry or this unsigned
        // subtraction wraps. The callers all keep the difference at 256, well above the header's
        // length of under 100 characters, so even a request for one record gets past full().
        stop = size_t(count) * per_entry - reserve;
        text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, (unsigned long long)total,
                 (unsigned long long)oldest);
        return true;
    }
    // Checked before an entry is begun, never inside one, so the list ends between two entries and
    // the JSON stays well formed.
    bool full() const { return text.len >= stop; }
    const char* sep() const { return emitted ? "," : ""; }
    void send()
    {
        // The tally goes at the end because filters, stale slots and full() decide it only after
        // the header has been written.
        text.add("],\"emitted\":%u}", emitted);
        debug_server_send_line(text.buf);
    }
};

const char* dma_kind_name(uint32_t kind)
{
    switch (kind) {
    case DMA_TRACE_COMPLETE:
        return "complete";
    case DMA_TRACE_START:
        return "start";
    case DMA_TRACE_DICR_WRITE:
        return "write";
    default:
        return "unknown";
    }
}

const char* cdrom_trace_kind(char code)
{
    // Upper and lower case are different events: 'S' is a sector and 's' a skipped one, 'F' a
    // fired interrupt and 'f' a masked one. A comparison that ignores case would merge them.
    switch (code) {
    case 'A': return "xa_audio";
    case 'C': return "cmd";
    case 'D': return "dma";
    case 'F': return "fire_irq";
    case 'I': return "set_irq";
    case 'N': return "init";
    case 'O': return "overwrite";
    case 'P': return "int1_lost";
    case 'R': return "read";
    case 'S': return "sector";
    case 'W': return "write";
    case 'X': return "xa_unsupported";
    case 'a': return "xa_skip";
    case 'd': return "cdda_sector";
    case 'f': return "irq_masked";
    case 's': return "sector_skip";
    default: return "unknown";
    }
}

// Two lower-case hex digits per byte, stopping (well-formed) when fewer than four bytes remain.
void add_hex(DebugText& t, const uint8_t* bytes, size_t n)
{
    static const char kDigits[] = "0123456789abcdef";
    // The digits go straight into the buffer, so this loop has to do its own bounds check and
    // length update. Both digits of a byte are written or neither, so the text never ends on half
    // a byte.
    for (size_t i = 0; i < n && t.len + 4 <= t.cap; ++i) {
        t.buf[t.len++] = kDigits[bytes[i] >> 4];
        t.buf[t.len++] = kDigits[bytes[i] & 15];
    }
    // After a pass of the loop this position is within the buffer. When no pass was made, the
    // caller's length has to be below cap already.
    t.buf[t.len] = '\0';
}

// A JSON array of "0xNN" strings.
void add_byte_list(DebugText& t, const uint8_t* bytes, unsigned n)
{
    t.add("[");
    // Zero bytes give "[]". The caller limits n to the size of the array it passes.
    for (unsigned i = 0; i < n; ++i)
        t.add("%s\"0x%02X\"", i ? "," : "", bytes[i]);
    t.add("]");
}

}  // namespace

void handle_irq_state(int id, const char*)
{
    // Until a CPU state is registered the status register reads as 0, and so do the three bits
    // taken from it.
    const uint32_t sr = debug_cpu_ptr ? debug_cpu_ptr->cop0[PSX_COP0_SR] : 0;
    // "pending" combines only the two controller registers and says nothing about whether the CPU
    // would take the interrupt; that also depends on IEc and IM2, printed beside it. For example,
    // a status register of 0x00400401 shows IEc, IM2 and BEV all as 1.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pending\":\"0x%08X\","
                          "\"cop0_sr\":\"0x%08X\",\"IEc\":%u,\"IM2\":%u,\"BEV\":%u,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\"}",
                          id, i_stat, i_mask, i_stat & i_mask, sr, sr & 1u, (sr >> 10) & 1u, (sr >> 22) & 1u,
                          dma_get_dpcr(), dma_get_dicr());
}

// The status-poll VBlank fallback and the per-frame drawing-offset tally are not kept in this
// system; their fields read 0.
void handle_vblank_rate(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"cycle_paced_raise\":%llu,\"delivered\":%llu,\"pollhack_raise\":0,"
                          "\"doff_min\":0,\"doff_max\":0,\"doff_cnt\":0,\"video_standard\":\"%s\",\"vblank_cycles\":%u,"
                          "\"hblank_cycles\":%u,\"lines_per_frame\":%u,\"video_standard_changes\":%u}",
                          id, (unsigned long long)g_vblank_raise_count, (unsigned long long)g_vblank_deliver_count,
                          psx_video_timing_is_pal() ? "PAL" : "NTSC", g_psx_vblank_cycles, g_psx_hblank_cycles,
                          g_psx_lines_per_frame, psx_video_timing_generation());
}

void handle_cycles_to_next_event(int id, const char*)
{
    // One copy of the mask is printed and handed to every device query, so the four device figures
    // answer for the same set of enabled interrupts.
    const uint32_t mask = i_mask;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"cycles_to_next_event\":%u,"
                          "\"timers\":%u,\"cdrom\":%u,\"dma\":%u,\"sio\":%u}",
                          id, i_stat, mask, cycles_to_next_event(), timers_cycles_to_irq(mask), cdrom_cycles_to_irq(mask),
                          dma_cycles_to_irq(mask), sio_cycles_to_irq(mask));
}

void handle_timers_state(int id, const char*)
{
    uint16_t count[3], target[3];
    uint32_t mode[3], toggle[3], frac[3];
    timers_get_snapshot(count, mode, target, toggle, frac);
    // Three timers at their longest values take about 340 characters with the header, so this
    // fixed buffer suffices without a length check in the loop. Further fields have to be weighed
    // against 512.
    char text[512];
    DebugText t{text, sizeof text, 0};
    t.add("{\"id\":%d,\"ok\":true,\"timers\":[", id);
    for (int ch = 0; ch < 3; ++ch)
        t.add("%s{\"ch\":%d,\"counter\":%u,\"mode\":\"0x%04X\",\"target\":%u,\"irq_line\":%u,\"frac\":%u}", ch ? "," : "",
              ch, count[ch], mode[ch], target[ch], toggle[ch], frac[ch]);
    t.add("]}");
    debug_server_send_line(text);
}

void handle_dma_state(int id, const char*)
{
    DmaDebugState st{};
    dma_debug_get_state(&st);
    DmaGpuOtStats ot{};
    dma_debug_get_gpu_ot_stats(&ot);
    // A list entry is started only while the text is at most 3903 long, which leaves 193 bytes.
    // The longest channel entry is about 143 characters and the longest cancel entry about 117.
    constexpr size_t kSize = 4096, kStop = 3903;
    char text[kSize];
    DebugText t{text, kSize, 0};
    t.add("{\"id\":%d,\"ok\":true,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\",\"channels\":[", id, st.dpcr, st.dicr);
    for (int ch = 0; ch < 7 && t.len <= kStop; ++ch) {
        const DmaChannelDebug& c = st.channels[ch];
        t.add("%s{\"ch\":%d,\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"active\":%u,"
              "\"remaining_words\":%u,\"cycles_accum\":%u}",
              ch ? "," : "", ch, c.madr, c.bcr, c.chcr, c.busy, c.remaining, c.cycles);
    }
    // The "words" keys print the step counters last_steps and max_steps.
    t.add("],\"gpu_ot\":{\"starts\":%llu,\"starts_dropped\":%llu,\"completes\":%llu,\"cancels\":%llu,"
          "\"nodes_last\":%u,\"nodes_max\":%u,\"words_last\":%u,\"words_max\":%u,\"cycles_last\":%llu,"
          "\"cycles_max\":%llu,\"active\":%u},",
          (unsigned long long)ot.walks_started, (unsigned long long)ot.starts_refused,
          (unsigned long long)ot.walks_completed, (unsigned long long)ot.walks_cancelled, ot.last_nodes, ot.max_nodes,
          ot.last_steps, ot.max_steps, (unsigned long long)ot.last_cycles, (unsigned long long)ot.max_cycles,
          ot.walk_active);
    t.add("\"gpu_ot_chcr\":{\"reads_total\":%llu,\"reads_in_walk\":%llu,\"cancel_ring_count\":%u,"
          "\"initiator_pc\":\"0x%08X\"},\"gpu_ot_cancels\":[",
          (unsigned long long)ot.chcr2_reads, (unsigned long long)ot.chcr2_reads_in_walk, ot.cancel_index,
          ot.initiator_pc);
    // cancel_index is used as a running count over a ring of 8, where & 7 equals a remainder by 8.
    // At 11, n is 8 and the slots run 3 to 7 and then 0 to 2, oldest first. At 3, only slots 0 to
    // 2 are read. "cancel_ring_count" prints the running count, so it can exceed the number
    // listed.
    const uint32_t n = std::min<uint32_t>(ot.cancel_index, 8);
    for (uint32_t k = 0; k < n && t.len <= kStop; ++k) {
        const DmaWalkCancel& c = ot.cancels[(ot.cancel_index - n + k) & 7];
        t.add("%s{\"pc\":\"0x%08X\",\"chcr\":\"0x%08X\",\"nodes\":%u,\"words\":%u,\"cycles\":%u,\"polls\":%u}",
              k ? "," : "", c.store_pc, c.chcr, c.nodes, c.steps, c.cycles, c.polls);
    }
    t.add("]}");
    debug_server_send_line(text);
}

void handle_dma_trace_dump(int id, const char* line)
{
    const unsigned count = unsigned(clamp_range(debug_req_int(line, "count", 256), 1, int(PSX_DMA_TRACE_SIZE)));
    const DmaTraceEntry* ring = nullptr;
    const uint64_t total = dma_debug_get_trace(&ring);
    // The sequence number of the oldest record the ring can still hold: 0 until the ring has been
    // filled once, then total minus the capacity.
    const uint64_t oldest = total > PSX_DMA_TRACE_SIZE ? total - PSX_DMA_TRACE_SIZE : 0;
    HistoryDump d;
    if (!d.open(id, count, 512, 256, total, oldest))
        return;
    // The window covers the last count records. Total 1000 with count 256 starts at 744, while
    // total 100 starts at 0; the comparison comes first because the unsigned difference would
    // wrap.
    const uint64_t from = std::max<uint64_t>(oldest, total > count ? total - count : 0);
    for (uint64_t seq = from; ring && seq < total && !d.full(); ++seq) {
        const DmaTraceEntry& e = ring[seq % PSX_DMA_TRACE_SIZE];
        // A slot counts only if it carries the number being looked for. This drops slots that hold
        // a record from another lap of the ring.
        if (e.seq != seq)
            continue;
        d.text.add("%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"ch\":%d,\"words\":%u,\"madr\":\"0x%08X\","
                   "\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_before\":\"0x%08X\","
                   "\"dicr_after\":\"0x%08X\",\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\","
                   "\"func\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                   d.sep(), (unsigned long long)e.seq, e.frame, dma_kind_name(e.kind), e.channel, e.words, e.madr,
                   e.bcr, e.chcr, e.dpcr, e.dicr_before, e.dicr_after, e.istat_before, e.istat_after, e.func,
                   e.store_pc);
        ++d.emitted;
    }
    d.send();
}

void handle_dma_trace_clear(int id, const char*)
{
    dma_debug_clear_trace();
    send_ok(id);
}

void handle_dma_cdrom_history(int id, const char* line)
{
    const unsigned count = unsigned(clamp_range(debug_req_int(line, "count", 256), 1, int(PSX_CD_DMA_HISTORY_SIZE)));
    const FrameFilter filter(line);
    const bool newest = debug_req_int(line, "newest", 0) != 0;
    const CdDmaHistoryEntry* ring = nullptr;
    const uint64_t total = dma_debug_get_cdrom_history(&ring);
    const uint64_t oldest = total > PSX_CD_DMA_HISTORY_SIZE ? total - PSX_CD_DMA_HISTORY_SIZE : 0;
    HistoryDump d;
    if (!d.open(id, count, 1152, 896, total, oldest))
        return;
    uint64_t from = oldest;
    // Without newest the scan starts at the oldest record and returns the first count matches.
    // With it, total 1000 and count 10 start at 990, unless that lies before oldest. The frame
    // filter is applied after this choice, so with newest it can only shorten the list.
    if (newest && total > count && total - count > oldest)
        from = total - count;
    // The limit on emitted is needed because a scan from the oldest record can cover far more than
    // count records.
    for (uint64_t seq = from; ring && seq < total && d.emitted < count && !d.full(); ++seq) {
        const CdDmaHistoryEntry& e = ring[seq % PSX_CD_DMA_HISTORY_SIZE];
        // The frame filter looks at the starting frame alone. A transfer that begins in frame 99
        // and ends in 101 is left out when frame_lo is 100.
        if (e.seq != seq || !filter.keeps(e.start_frame))
            continue;
        d.text.add("%s{\"seq\":%llu,\"frame_start\":%u,\"frame_end\":%u,\"start_addr\":\"0x%08X\","
                   "\"final_addr\":\"0x%08X\",\"requested_words\":%u,\"moved_words\":%u,\"bcr\":\"0x%08X\","
                   "\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_start\":\"0x%08X\",\"dicr_end\":\"0x%08X\","
                   "\"i_stat_start\":\"0x%08X\",\"i_stat_end\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
                   "\"lba\":%u,\"sector_size\":%u,\"sector_read_pos_start\":%u,\"sector_read_pos_end\":%u,"
                   "\"mode\":\"0x%02X\",\"sector_available_start\":%u,\"sector_available_end\":%u,\"completed\":%u,"
                   "\"first_words\":",
                   d.sep(), (unsigned long long)e.seq, e.start_frame, e.end_frame, e.start_addr, e.end_addr,
                   e.words_requested, e.words_moved, e.bcr, e.chcr, e.dpcr, e.dicr_start, e.dicr_end, e.istat_start,
                   e.istat_end, e.func, e.store_pc, e.sector_lba, e.fifo_size, e.fifo_pos_start, e.fifo_pos_end,
                   e.sector_mode, e.fifo_data_start, e.fifo_data_end, e.end_reason);
        // append_word_array works on a plain position and not on the text object. The length is
        // therefore copied out and stored back afterwards; without storing it, the next add would
        // write over the words.
        size_t pos = d.text.len;
        append_word_array(d.text.buf, d.text.cap, &pos, e.first_words, std::min<unsigned>(e.first_count, 16));
        d.text.len = pos;
        d.text.add(",\"last_words\":");
        pos = d.text.len;
        // The position is fetched again because the key was added since the first array. The
        // stored count is capped at 16 here as it is for the first words.
        append_word_array(d.text.buf, d.text.cap, &pos, e.last_words, std::min<unsigned>(e.last_count, 16));
        d.text.len = pos;
        d.text.add("}");
        ++d.emitted;
    }
    d.send();
}

void handle_cdrom_state(int id, const char*)
{
    CdromDebugRecord r{};
    // All parts of the reply come from this single snapshot, so they describe the same moment even
    // though the text is built in three steps.
    cdrom_debug_snapshot(&r);
    char text[2048];
    DebugText t{text, sizeof text, 0};
    t.add("{\"id\":%d,\"ok\":true,\"seq\":%llu,\"has_disc\":%d,\"index\":%u,\"stat\":\"0x%02X\",\"request\":\"0x%02X\","
          "\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\",\"param_count\":%d,\"response_read\":%d,"
          "\"response_count\":%d,\"sector_available\":%d,\"sector_read_pos\":%d,\"sector_size\":%d,\"reading\":%d,",
          id, (unsigned long long)r.trace_seq, r.has_disc, r.index, r.stat, r.request, r.irq_enable, r.irq_flag, r.mode,
          r.param_count, r.response_read, r.response_count, r.sector_available, r.data_pos, r.data_size, r.reading);
    // The two read_hold values come from reserved[0] and reserved[1] of the record. Those elements
    // are in use despite the name, and giving them another meaning changes this reply.
    t.add("\"read_msf\":[%d,%d,%d],\"read_cmd\":\"0x%02X\",\"read_delay\":%d,\"read_hold_cycles\":%llu,"
          "\"read_hold_events\":%llu,\"int1_pended\":%llu,\"int1_lost\":%llu,\"int1_pending_now\":%u,"
          "\"accel_consumer_waits\":%llu,\"accel_consumer_wait_cycles\":%llu,\"ring_starved\":%llu,\"ring_dropped\":%llu,",
          r.read_min, r.read_sec, r.read_sect, r.read_cmd, r.read_delay, (unsigned long long)r.reserved[0],
          (unsigned long long)r.reserved[1], (unsigned long long)r.int1_pended, (unsigned long long)r.int1_lost,
          r.pending_dataready, (unsigned long long)r.accel_consumer_waits,
          (unsigned long long)r.accel_consumer_wait_cycles, (unsigned long long)r.ring_starved,
          (unsigned long long)r.ring_dropped);
    t.add("\"filter_file\":%u,\"filter_channel\":%u,\"muted\":%u,\"seek_msf\":[%u,%u,%u],\"pending\":{\"cmd\":\"0x%02X\","
          "\"active\":%d,\"delay\":%d,\"phase\":%d},\"last_sector\":{\"lba\":%d,\"size\":%d,\"frame\":%d,\"mode\":\"0x%02X\","
          "\"have_raw\":%u},\"i_stat\":\"0x%08X\"}",
          r.filter_file, r.filter_channel, r.muted, r.seek_min, r.seek_sec, r.seek_sect, r.pending_cmd, r.pending_active,
          r.pending_cycles, r.pending_phase, r.last_sector_lba, r.last_sector_size, r.last_sector_frame,
          r.last_sector_mode, r.last_sector_have_raw, r.i_stat);
    debug_server_send_line(text);
}

void handle_cdrom_sector_dump(int id, const char* line)
{
    // A negative offset becomes 0. There is no upper limit here; the copy function receives the
    // offset as it is, and the number of bytes it returns decides how much is printed.
    const uint32_t offset = uint32_t(std::max(debug_req_int(line, "offset", 0), 0));
    const uint32_t len = uint32_t(clamp_range(debug_req_int(line, "len", 128), 1, 2340));
    DebugHeap<uint8_t> bytes = debug_heap<uint8_t>(len);
    if (!bytes) {
        debug_send_error(id, "oom");
        return;
    }
    CdromLastSectorInfo info{};
    // The result is capped at len so that the printing below cannot read past the buffer, whatever
    // number comes back.
    const uint32_t copied = std::min(cdrom_debug_copy_last_sector(offset, len, bytes.get(), &info), len);
    // Each byte takes two digits, and 512 bytes cover the header and the closing text: 128 copied
    // bytes need 768. The size depends on copied, so this buffer can only be allocated after the
    // copy.
    const size_t size = size_t(copied) * 2 + 512;
    DebugHeap<char> buf = debug_heap<char>(size);
    if (!buf) {
        debug_send_error(id, "oom");
        return;
    }
    DebugText t{buf.get(), size, 0};
    // "len" reports the bytes actually copied and not the length asked for, so it always matches
    // the number of hex pairs that follow.
    t.add("{\"id\":%d,\"ok\":true,\"current\":{\"available\":%d,\"read_pos\":%d,\"size\":%d},\"last\":{\"lba\":%d,"
          "\"size\":%d,\"frame\":%d,\"mode\":\"0x%02X\",\"have_raw\":%u},\"offset\":%u,\"len\":%u,\"hex\":\"",
          id, info.sector_available ? 1 : 0, info.data_pos, info.data_size, info.lba, info.size, info.frame, info.mode,
          info.have_raw, offset, copied);
    add_hex(t, bytes.get(), copied);
    t.add("\"}");
    debug_server_send_line(t.buf);
}

void handle_cdrom_sector_history(int id, const char* line)
{
    const unsigned count = unsigned(clamp_range(debug_req_int(line, "count", 64), 1, CDROM_HISTORY_CAPACITY));
    uint32_t lba_raw = 0;
    // The filter is on only if a value was read and is not negative as a signed number. A value
    // with the top bit set, such as ffffffff, therefore lists all sectors.
    const bool filter = debug_req_hex(line, "lba", &lba_raw) && int32_t(lba_raw) >= 0;
    const CdromSectorRecord* ring = nullptr;
    const uint64_t total = cdrom_debug_get_sector_history(&ring);
    const uint64_t oldest = total > CDROM_HISTORY_CAPACITY ? total - CDROM_HISTORY_CAPACITY : 0;
    HistoryDump d;
    if (!d.open(id, count, 760, 504, total, oldest))
        return;
    // The walk goes from newest to oldest, so the reply is in falling order. seq stays one above
    // the record being read, which lets the loop end at oldest even when that is 0 without the
    // unsigned counter passing below zero: total 10 visits records 9 to 0.
    for (uint64_t seq = total; ring && seq > oldest && d.emitted < count && !d.full(); --seq) {
        const CdromSectorRecord& r = ring[(seq - 1) % CDROM_HISTORY_CAPACITY];
        // A skipped record does not use up count, so the search for one lba continues back through
        // the whole held history.
        if (r.seq != seq - 1 || (filter && r.lba != int32_t(lba_raw)))
            continue;
        d.text.add("%s{\"seq\":%llu,\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u,"
                   "\"raw_mode\":\"0x%02X\",\"xa_file\":%u,\"xa_channel\":%u,\"xa_submode\":\"0x%02X\",\"xa_coding\":\"0x%02X\","
                   "\"data_delivered\":%u,\"xa_audio_delivered\":%u,\"skip_reason\":%u,\"bytes_len\":%u,\"hex\":\"",
                   d.sep(), (unsigned long long)r.seq, r.lba, r.size, r.frame, r.mode, r.have_raw, r.raw_mode, r.xa_file,
                   r.xa_channel, r.xa_submode, r.xa_coding, r.delivered, r.xa_played, r.skip_reason,
                   std::min<unsigned>(r.byte_count, sizeof r.bytes));
        // The same cap is applied to "bytes_len" above, so the printed length and the hex text
        // agree and the read stays inside the record's array.
        add_hex(d.text, r.bytes, std::min<size_t>(r.byte_count, sizeof r.bytes));
        d.text.add("\"}");
        ++d.emitted;
    }
    d.send();
}

void handle_cdrom_sector_history_clear(int id, const char*)
{
    cdrom_debug_clear_sector_history();
    send_ok(id);
}

void handle_cdrom_command_history(int id, const char* line)
{
    const unsigned count = unsigned(clamp_range(debug_req_int(line, "count", 128), 1, CDROM_HISTORY_CAPACITY));
    const FrameFilter filter(line);
    const CdromCommandRecord* ring = nullptr;
    const uint64_t total = cdrom_debug_get_command_history(&ring);
    const uint64_t oldest = total > CDROM_HISTORY_CAPACITY ? total - CDROM_HISTORY_CAPACITY : 0;
    HistoryDump d;
    if (!d.open(id, count, 800, 544, total, oldest))
        return;
    // Newest first, as in the sector history. Records outside the frame range are passed over
    // without counting, so up to count matches are found anywhere in the held history.
    for (uint64_t seq = total; ring && seq > oldest && d.emitted < count && !d.full(); --seq) {
        const CdromCommandRecord& r = ring[(seq - 1) % CDROM_HISTORY_CAPACITY];
        if (r.seq != seq - 1 || !filter.keeps(r.frame))
            continue;
        d.text.add("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"kind\":\"%s\",\"cmd\":\"0x%02X\",\"param_count\":%u,"
                   "\"params\":",
                   d.sep(), (unsigned long long)r.seq, (unsigned long long)r.cycle, r.frame,
                   r.kind == 'C' ? "exec" : r.kind == 'Q' ? "queued" : "unknown", r.cmd, r.param_count);
        // "param_count" above prints the stored number as it is, while the list is limited to 16
        // entries.
        add_byte_list(d.text, r.params, std::min<unsigned>(r.param_count, 16));
        d.text.add(",\"stat\":\"0x%02X\",\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\","
                   "\"mode\":\"0x%02X\",\"seek_msf\":[%u,%u,%u],\"read_msf\":[%u,%u,%u],\"read_cmd\":\"0x%02X\",\"reading\":%u,"
                   "\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"queued_cmd\":\"0x%02X\",\"queued\":%u,\"func\":\"0x%08X\","
                   "\"pc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"response\":",
                   r.stat, r.request, r.irq_enable, r.irq_flag, r.mode, r.seek_min, r.seek_sec, r.seek_sect, r.read_min,
                   r.read_sec, r.read_sect, r.read_cmd, r.reading, r.pending_cmd, r.pending_active, r.queued_cmd,
                   r.queued, r.func, r.pc, r.i_stat);
        // The response has no count field of its own in the reply; its length is that of this
        // list, at most 16.
        add_byte_list(d.text, r.response, std::min<unsigned>(r.response_count, 16));
        d.text.add("}");
        ++d.emitted;
    }
    d.send();
}

void handle_cdrom_command_history_clear(int id, const char*)
{
    cdrom_debug_clear_command_history();
    send_ok(id);
}

void handle_cdrom_trace_dump(int id, const char* line)
{
    const unsigned count = unsigned(clamp_range(debug_req_int(line, "count", 256), 1, CDROM_TRACE_CAPACITY));
    const FrameFilter filter(line);
    const CdromTraceRecord* ring = nullptr;
    const uint64_t total = cdrom_debug_get_trace(&ring);
    const uint64_t oldest = total > CDROM_TRACE_CAPACITY ? total - CDROM_TRACE_CAPACITY : 0;
    HistoryDump d;
    if (!d.open(id, count, 640, 384, total, oldest))
        return;
    // Here the window is fixed before the frame filter runs: the last count records are taken and
    // those outside the range dropped. Looking at an older frame therefore needs a larger count,
    // unlike in the command history.
    const uint64_t from = std::max<uint64_t>(oldest, total > count ? total - count : 0);
    // The range holds at most count records, so no test on emitted is needed. The order is oldest
    // first, the reverse of the sector and command histories.
    for (uint64_t seq = from; ring && seq < total && !d.full(); ++seq) {
        const CdromTraceRecord& r = ring[seq % CDROM_TRACE_CAPACITY];
        if (r.seq != seq || !filter.keeps(r.frame))
            continue;
        d.text.add("%s{\"seq\":%llu,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"w\":%u,\"func\":\"0x%08X\","
                   "\"pc\":\"0x%08X\",\"frame\":%u,\"i_stat\":\"0x%08X\",\"index\":%u,\"stat\":\"0x%02X\",\"request\":\"0x%02X\","
                   "\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\",\"param\":%u,\"resp_read\":%u,"
                   "\"resp_count\":%u,\"sector_avail\":%u,\"sector_pos\":%d,\"sector_size\":%d,\"pending_cmd\":\"0x%02X\","
                   "\"pending\":%u,\"pending_delay\":%d,\"reading\":%u,\"read_cmd\":\"0x%02X\",\"read_delay\":%d}",
                   d.sep(), (unsigned long long)r.seq, cdrom_trace_kind(r.kind), uint32_t(r.addr), uint32_t(r.val), r.w,
                   r.func, r.pc, r.frame, r.i_stat, r.index, r.stat, r.request, r.irq_enable, r.irq_flag, r.mode,
                   r.param_count, r.response_read, r.response_count, r.sector_available, r.data_pos, r.data_size,
                   r.pending_cmd, r.pending_active, r.pending_cycles, r.reading, r.read_cmd, r.read_delay);
        ++d.emitted;
    }
    d.send();
}

void handle_cdrom_trace_clear(int id, const char*)
{
    cdrom_debug_clear_trace();
    send_ok(id);
}
