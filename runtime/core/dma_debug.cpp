// DMA diagnostics: static rings and counters filled by the DMA controller, read by the debug server.
#include "psx/dma_debug.h"

#include "psx/cpu_state.h"
#include "psx/cycles.h"
#include "psx/frame_count.h"
#include "psx/memory.h"

#include <algorithm>
#include <cstring>

namespace {

// Keeps DMA diagnostics in static storage: rings of recent events plus running counters. Recording
// calls overwrite the oldest slot once a ring is full, while getters hand out either pointers to
// the live rings or copies of the counters. Sequence numbers keep growing past the ring size and
// are masked down to a slot. A CD-ROM transfer is built up in a separate active entry through
// open, word and close calls, and reaches its ring only at close.
DmaTraceEntry dma_trace[PSX_DMA_TRACE_SIZE];
uint64_t dma_trace_seq = 0;

DmaHoldEntry s_hold_ring[PSX_DMA_HOLD_RING_SIZE];
DmaHoldStats s_hold_stats;

DmaGpuOtStats gpu_ot_stats;
uint64_t gpu_ot_start_cycle = 0;
// Polls counted since the last walk start; copied into the cancel record if that walk is
// cancelled.
uint32_t gpu_ot_polls_this_walk = 0;

CdDmaHistoryEntry cdrom_dma_history[PSX_CD_DMA_HISTORY_SIZE];
uint64_t cdrom_dma_history_seq = 0;
CdDmaHistoryEntry cdrom_dma_active_entry;
// Set by open, cleared by close or by clearing the history; while it is 0, word and close calls
// are ignored.
uint8_t cdrom_dma_history_active = 0;

CdDmaLogEntry cd_dma_log[PSX_CD_DMA_LOG_SIZE];
uint16_t cd_dma_log_head = 0;
uint32_t cd_dma_log_total = 0;

uint32_t frame_now() { return uint32_t(s_frame_count); }

// Saturates instead of wrapping, so 0x100000000 becomes 0xFFFFFFFF rather than a misleading 0.
uint32_t clamp32(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(v); }

}  // namespace

// Returns the number the next entry will get, so the newest entry, if there is one, sits at
// (result - 1) masked by the ring size. The pointer is to the live ring, not a copy.
extern "C" uint64_t dma_debug_get_trace(const DmaTraceEntry** ring)
{
    if (ring)
        *ring = dma_trace;
    return dma_trace_seq;
}

extern "C" void dma_debug_clear_trace(void)
{
    std::memset(dma_trace, 0, sizeof dma_trace);
    dma_trace_seq = 0;
}

extern "C" uint64_t dma_debug_get_cdrom_history(const CdDmaHistoryEntry** ring)
{
    if (ring)
        *ring = cdrom_dma_history;
    return cdrom_dma_history_seq;
}

extern "C" void dma_debug_clear_cdrom_history(void)
{
    std::memset(cdrom_dma_history, 0, sizeof cdrom_dma_history);
    cdrom_dma_active_entry = {};
    cdrom_dma_history_seq = 0;
    // Drops a transfer in progress as well: its remaining words and its close are ignored until
    // the next open.
    cdrom_dma_history_active = 0;
}

extern "C" void dma_debug_get_gpu_hold(DmaHoldStats* stats, const DmaHoldEntry** ring)
{
    if (stats)
        *stats = s_hold_stats;
    if (ring)
        *ring = s_hold_ring;
}

extern "C" void dma_debug_copy_gpu_ot_stats(DmaGpuOtStats* out)
{
    if (out)
        *out = gpu_ot_stats;
}

extern "C" uint32_t cd_dma_log_get_total(void) { return cd_dma_log_total; }

extern "C" void cd_dma_log_get_entry(uint32_t seq, int32_t* lba, uint32_t* addr, uint32_t* bytes)
{
    // With a ring of N entries and N + 3 logged, entries 0 to 2 are overwritten and 3 is the
    // oldest still readable.
    const uint32_t oldest = cd_dma_log_total > PSX_CD_DMA_LOG_SIZE ? cd_dma_log_total - PSX_CD_DMA_LOG_SIZE : 0;
    if (seq < oldest || seq >= cd_dma_log_total) {
        // Only lba signals a miss; addr and bytes keep whatever the caller had in them.
        if (lba)
            *lba = -1;
        return;
    }
    const CdDmaLogEntry& e = cd_dma_log[seq & (PSX_CD_DMA_LOG_SIZE - 1)];
    if (lba)
        *lba = e.lba;
    if (addr)
        *addr = e.addr;
    if (bytes)
        *bytes = e.bytes;
}

extern "C" void dma_debug_record_trace(const DmaTraceEntry* entry)
{
    // Masking stands in for a modulo, so the ring size must be a power of two.
    DmaTraceEntry& e = dma_trace[dma_trace_seq & (PSX_DMA_TRACE_SIZE - 1)];
    e = *entry;
    // These four fields are stamped here, replacing whatever the caller put in them.
    e.seq = dma_trace_seq++;
    e.frame = frame_now();
    e.func = g_debug_current_func_addr;
    e.store_pc = g_debug_last_store_pc;
}

extern "C" void dma_debug_note_chcr2_read(int walk_running)
{
    ++gpu_ot_stats.chcr2_reads;
    if (walk_running) {
        ++gpu_ot_stats.chcr2_reads_in_walk;
        ++gpu_ot_polls_this_walk;
    }
}

extern "C" void dma_debug_walk_started(void)
{
    ++gpu_ot_stats.walks_started;
    gpu_ot_start_cycle = psx_get_cycle_count();
    gpu_ot_polls_this_walk = 0;
}

extern "C" void dma_debug_walk_refused(void) { ++gpu_ot_stats.starts_refused; }

extern "C" void dma_debug_walk_ended(uint32_t nodes, uint32_t steps, int cancelled, uint32_t chcr)
{
    DmaGpuOtStats& s = gpu_ot_stats;
    // Measured from the latest walk start, so a start must come before each end for the figure to
    // mean anything.
    const uint64_t cycles = psx_get_cycle_count() - gpu_ot_start_cycle;
    s.last_nodes = nodes;
    s.max_nodes = std::max(s.max_nodes, nodes);
    s.last_steps = steps;
    s.max_steps = std::max(s.max_steps, steps);
    s.last_cycles = cycles;
    s.max_cycles = std::max(s.max_cycles, cycles);
    // Cancelled walks have already counted towards the last and maximum figures above; only the
    // completed count leaves them out.
    if (!cancelled) {
        ++s.walks_completed;
        return;
    }
    // Keeps the latest eight cancellations: the ninth overwrites slot 0.
    s.cancels[s.cancel_index & 7] = {g_debug_last_store_pc, chcr, nodes, steps, clamp32(cycles), gpu_ot_polls_this_walk};
    ++s.cancel_index;
    ++s.walks_cancelled;
}

extern "C" void dma_debug_record_hold(uint64_t start_cycle, uint32_t cycles, uint32_t steps, uint32_t iterations,
                                      uint64_t host_ns, uint32_t madr, int in_exception, int still_active)
{
    DmaHoldStats& s = s_hold_stats;
    // Rounds down to whole microseconds, so a hold of 1,999 ns adds 1 to the totals and one under
    // 1,000 ns adds nothing.
    const uint32_t host_us = clamp32(host_ns / 1000);
    // The hold count before its increment serves as both slot index and entry number, so it must
    // be raised only afterwards.
    s_hold_ring[s.holds & (PSX_DMA_HOLD_RING_SIZE - 1)] = {s.holds,
                                                             start_cycle,
                                                             cycles,
                                                             steps,
                                                             iterations,
                                                             host_us,
                                                             frame_now(),
                                                             g_debug_last_store_pc,
                                                             madr,
                                                             uint8_t(in_exception ? 1 : 0),
                                                             uint8_t(still_active ? 1 : 0)};
    ++s.holds;
    s.cycles += cycles;
    s.host_us += host_us;
    s.steps += steps;
    s.iterations += iterations;
    if (in_exception) {
        ++s.exception_holds;
        s.exception_cycles += cycles;
        s.exception_host_us += host_us;
    }
}

extern "C" void dma_debug_cd_history_open(uint32_t start_addr, uint32_t words, uint32_t bcr, uint32_t chcr,
                                          uint32_t dpcr, uint32_t dicr)
{
    CdromDebugRecord drive{};
    cdrom_debug_snapshot(&drive);
    CdDmaHistoryEntry& e = cdrom_dma_active_entry;
    e = {};
    // The number is taken at open, so the history's returned count includes a transfer still
    // running, whose slot is not yet written. Opening again before a close discards the unfinished
    // entry and leaves its number unused.
    e.seq = cdrom_dma_history_seq++;
    e.start_frame = frame_now();
    e.start_addr = e.end_addr = start_addr;
    e.words_requested = words;
    e.bcr = bcr;
    e.chcr = chcr;
    e.dpcr = dpcr;
    e.dicr_start = dicr;
    e.istat_start = i_stat;
    e.func = g_debug_current_func_addr;
    e.store_pc = g_debug_last_store_pc;
    e.sector_lba = uint32_t(drive.last_sector_lba);
    // Falls back to the last sector's size when the drive reports no current data size.
    e.fifo_size = uint32_t(drive.data_size ? drive.data_size : drive.last_sector_size);
    e.fifo_pos_start = uint32_t(drive.data_pos);
    e.sector_mode = drive.last_sector_mode ? drive.last_sector_mode : drive.mode;
    e.fifo_data_start = drive.sector_available ? 1 : 0;
    cdrom_dma_history_active = 1;
}

extern "C" void dma_debug_cd_history_word(uint32_t word)
{
    if (!cdrom_dma_history_active)
        return;
    CdDmaHistoryEntry& e = cdrom_dma_active_entry;
    // Keeps the first 16 and the last 16 words. After 20 words, numbered from 0, first_words holds
    // 0 to 15 and last_words holds 4 to 19; shorter transfers appear in full in both.
    if (e.first_count < 16)
        e.first_words[e.first_count++] = word;
    if (e.last_count < 16) {
        e.last_words[e.last_count++] = word;
    } else {
        // Source and destination overlap, which memmove allows and memcpy does not.
        std::memmove(e.last_words, e.last_words + 1, 15 * sizeof(uint32_t));
        e.last_words[15] = word;
    }
    ++e.words_moved;
}

extern "C" void dma_debug_cd_history_close(uint32_t end_addr, uint32_t dicr, int completed)
{
    if (!cdrom_dma_history_active)
        return;
    CdromDebugRecord drive{};
    cdrom_debug_snapshot(&drive);
    CdDmaHistoryEntry& e = cdrom_dma_active_entry;
    e.end_frame = frame_now();
    e.end_addr = end_addr;
    e.dicr_end = dicr;
    e.istat_end = i_stat;
    e.fifo_pos_end = uint32_t(drive.data_pos);
    e.fifo_data_end = drive.sector_available ? 1 : 0;
    e.end_reason = completed ? 1 : 0;
    // Publishes the finished entry in the slot its open number selects.
    cdrom_dma_history[e.seq & (PSX_CD_DMA_HISTORY_SIZE - 1)] = e;
    cdrom_dma_history_active = 0;
}

extern "C" void dma_debug_cd_log(int32_t lba, uint32_t addr, uint32_t bytes)
{
    cd_dma_log[cd_dma_log_head++] = {lba, addr, bytes};
    ++cd_dma_log_total;
}

// Clears just the trace and the CD-ROM history; hold statistics, GPU walk statistics and the CD
// log carry on across sessions.
extern "C" void dma_debug_reset_session(void)
{
    dma_debug_clear_trace();
    dma_debug_clear_cdrom_history();
}
