// The drive's diagnostics: the trace of register accesses and drive events, the command and sector
// histories, timing records of stream sectors with their statistics, read bursts, the debug record,
// and the netplay investigation lines. Every ring is a fixed array indexed by a 64-bit sequence;
// recording is a store, never an allocation.
#include "cdrom_state.h"

#include "psx/cdrom.h"
#include "psx/core_upcalls.h"
#include "psx/cpu_state.h"
#include "psx/env_switch.h"
#include "psx/frame_count.h"
#include "psx/interrupts.h"
#include "psx/memory.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>

static_assert(sizeof(CdromTraceRecord) == 64);
static_assert(sizeof(CdromSectorRecord) == 160);

namespace cdrom {
namespace {

constexpr uint32_t kTraceSlots = CDROM_TRACE_CAPACITY;
constexpr uint32_t kHistorySlots = CDROM_HISTORY_CAPACITY;
constexpr uint32_t kTimingSlots = CDROM_TIMING_CAPACITY;
constexpr uint32_t kBurstSlots = CDROM_BURST_CAPACITY;
constexpr uint32_t kBurstGapFrames = 30;  // a read within this many frames of the last one continues its burst
constexpr uint16_t kSectorPeekBytes = 128;
constexpr int kProbes = 5;

CdromTraceRecord cdrom_trace[kTraceSlots];
uint64_t cdrom_trace_seq = 0;
CdromCommandRecord command_history[kHistorySlots];
uint64_t command_history_seq = 0;
CdromSectorRecord sector_history[kHistorySlots];
uint64_t sector_history_seq = 0;

CdromTimingRecord s_cd_timing[kTimingSlots];
uint64_t s_cd_timing_total = 0;
int64_t s_cd_timing_irq_seq = -1;
int64_t s_cd_timing_pending_seq = -1;
uint64_t s_cd_timing_reset_seq = 0;
uint64_t s_cd_timing_reset_cycle = 0;
uint64_t s_cd_timing_stream_starts = 0;
uint64_t s_probe_count[kProbes];
uint64_t s_probe_cycles[kProbes];

CdromBurst s_bursts[kBurstSlots];
uint32_t s_burst_count = 0;

PsxEnvSwitch s_dma_trace{"PSX_CD_DMA_TRACE", psx_env_rule_on_when_set};
PsxEnvSwitch s_stream_bisect{"PSX_RB_CD_BISECT", psx_env_rule_on_when_set};

uint64_t host_ms()
{
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

int32_t cycles_until(uint64_t due)
{
    const uint64_t t = now();
    return due > t ? int32_t(std::min<uint64_t>(due - t, 0x7FFFFFFF)) : 0;
}

uint8_t low(int32_t v) { return uint8_t(v); }

// The record seq while the ring still holds it.
CdromTimingRecord* timing_slot(int64_t seq)
{
    if (seq < 0 || uint64_t(seq) >= s_cd_timing_total)
        return nullptr;
    CdromTimingRecord& r = s_cd_timing[uint64_t(seq) % kTimingSlots];
    return r.seq == uint64_t(seq) ? &r : nullptr;
}

int64_t timing_current() { return int64_t(s_cd_timing_total) - 1; }

// "%02x" bytes joined by ',', "-" for none; no byte is added once the text reaches 49 characters.
void hex_list(char (&out)[64], const uint8_t* bytes, uint32_t count)
{
    if (!bytes || count == 0) {
        std::strcpy(out, "-");
        return;
    }
    size_t len = 0;
    out[0] = 0;
    for (uint32_t i = 0; i < count && len < 49; ++i)
        len += size_t(std::snprintf(out + len, sizeof out - len, i ? ",%02x" : "%02x", bytes[i]));
}

template <class Record, size_t N> void clear_ring(Record (&ring)[N], uint64_t& seq)
{
    std::memset(static_cast<void*>(ring), 0, sizeof ring);
    seq = 0;
}

}  // namespace

void trace_cdrom(int kind, int addr, int val, int w)
{
    const uint64_t seq = cdrom_trace_seq++;
    CdromTraceRecord& r = cdrom_trace[seq % kTraceSlots];
    r.seq = seq;
    r.addr = addr;
    r.val = val;
    r.func = g_debug_current_func_addr;
    r.pc = g_debug_last_store_pc;
    r.frame = uint32_t(s_frame_count);
    r.i_stat = i_stat;
    r.kind = char(kind);
    r.w = uint8_t(w);
    r.index = cd.index_reg;
    r.stat = cd.stat_reg;
    r.irq_enable = cd.irq_enable;
    r.irq_flag = cd.irq_flag;
    r.param_count = low(cd.param_count);
    r.response_read = low(cd.response_read);
    r.response_count = low(cd.response_count);
    r.sector_available = data_fifo_has_unread() ? 1 : 0;
    r.request = cd.request_reg;
    r.mode = cd.mode_reg;
    r.pending_cmd = cd.pending_cmd;
    r.pending_active = uint8_t(cd.pending_active);
    r.reading = uint8_t(cd.reading);
    r.read_cmd = cd.read_cmd;
    r.data_pos = cd.data_pos;
    r.data_size = cd.data_size;
    r.pending_cycles = cd.pending_active ? cycles_until(cd.pending_due) : 0;
    r.read_delay = cd.read_delay;
}

void record_command_history(int kind, int cmd, const void* params, uint32_t count)
{
    const uint64_t seq = command_history_seq++;
    CdromCommandRecord& r = command_history[seq % kHistorySlots];
    r = CdromCommandRecord{};
    r.seq = seq;
    r.cycle = now();
    r.frame = uint32_t(s_frame_count);
    r.func = g_debug_current_func_addr;
    r.pc = g_debug_last_store_pc;
    r.i_stat = i_stat;
    r.kind = uint8_t(kind);
    r.cmd = uint8_t(cmd);
    r.param_count = uint8_t(std::min<uint32_t>(count, kFifoBytes));
    if (params)
        std::memcpy(r.params, params, r.param_count);
    r.stat = cd.stat_reg;
    r.request = cd.request_reg;
    r.irq_enable = cd.irq_enable;
    r.irq_flag = cd.irq_flag;
    r.mode = cd.mode_reg;
    r.seek_min = cd.seek_min;
    r.seek_sec = cd.seek_sec;
    r.seek_sect = cd.seek_sect;
    r.read_min = low(cd.read_min);
    r.read_sec = low(cd.read_sec);
    r.read_sect = low(cd.read_sect);
    r.read_cmd = cd.read_cmd;
    r.reading = cd.reading ? 1 : 0;
    r.pending_cmd = cd.pending_cmd;
    r.pending_active = cd.pending_active ? 1 : 0;
    r.queued_cmd = cd.queued_cmd;
    r.queued = cd.queued ? 1 : 0;
    r.response_count = uint8_t(std::clamp(cd.response_count, 0, kFifoBytes));
    std::memcpy(r.response, cd.response_fifo, sizeof r.response);
}

void record_sector_history(int32_t lba, bool delivered, bool xa_played, uint8_t skip_reason)
{
    const uint64_t seq = sector_history_seq++;
    CdromSectorRecord& r = sector_history[seq % kHistorySlots];
    r.seq = seq;
    r.lba = lba;
    r.size = cd.last_sector_size;
    r.frame = uint32_t(s_frame_count);
    r.mode = cd.mode_reg;
    r.have_raw = cd.last_sector_have_raw;
    r.raw_mode = cd.last_sector_raw_mode;
    r.xa_file = cd.last_sector_xa_file;
    r.xa_channel = cd.last_sector_xa_channel;
    r.xa_submode = cd.last_sector_xa_submode;
    r.xa_coding = cd.last_sector_xa_coding;
    r.delivered = delivered ? 1 : 0;
    r.xa_played = xa_played ? 1 : 0;
    r.skip_reason = delivered ? 0 : std::max<uint8_t>(skip_reason, 1);
    r.byte_count = kSectorPeekBytes;
    std::memcpy(r.bytes, cd.last_sector_buffer, kSectorPeekBytes);
}

void record_read_burst()
{
    const uint32_t frame = uint32_t(s_frame_count);
    const uint64_t ms = host_ms();
    CdromBurst* b = s_burst_count ? &s_bursts[(s_burst_count - 1) % kBurstSlots] : nullptr;
    if (b && uint64_t(b->end_frame) + kBurstGapFrames >= frame) {
        ++b->sectors;
    } else {
        b = &s_bursts[s_burst_count++ % kBurstSlots];
        *b = CdromBurst{};
        b->start_frame = frame;
        b->start_ms = ms;
        b->sectors = 1;
    }
    b->end_frame = frame;
    b->end_ms = ms;
    const bool routed = warm_route_active();
    b->rate = uint32_t(routed ? warm_route_rate() : g_instant_max_per_frame);
    b->divisor = routed ? 0 : uint32_t(g_disc_speed_divisor);
    if (routed)
        ++warm.sectors;
}

bool read_burst_recent()
{
    if (!s_burst_count)
        return false;
    return uint64_t(s_bursts[(s_burst_count - 1) % kBurstSlots].end_frame) + kBurstGapFrames >= uint32_t(s_frame_count);
}

void timing_record_open()
{
    const uint64_t seq = s_cd_timing_total++;
    CdromTimingRecord& r = s_cd_timing[seq % kTimingSlots];
    const uint64_t t = now();
    r = CdromTimingRecord{};
    r.seq = seq;
    r.due = cd.timing_next_due ? cd.timing_next_due : t;
    r.buffer = t;
    r.frame = uint32_t(s_frame_count);
    r.lba = msf_to_lba(cd.read_min, cd.read_sec, cd.read_sect);
}

void timing_mark(uint8_t flags)
{
    if (CdromTimingRecord* r = timing_slot(timing_current()))
        r->flags |= flags;
}

void timing_irq_set_now(bool delivered)
{
    const int64_t seq = timing_current();
    if (CdromTimingRecord* r = timing_slot(seq)) {
        r->flags |= uint8_t(CDROM_TIMING_IRQ_SET | (delivered ? CDROM_TIMING_DELIVERED : 0));
        r->irq_arm = now();
        s_cd_timing_irq_seq = seq;
    }
}

void timing_deferred()
{
    if (CdromTimingRecord* old = timing_slot(s_cd_timing_pending_seq))
        old->flags |= CDROM_TIMING_LOST;
    timing_mark(CDROM_TIMING_DELIVERED | CDROM_TIMING_DEFERRED);
    s_cd_timing_pending_seq = timing_current();
}

void timing_deferred_fired()
{
    if (CdromTimingRecord* r = timing_slot(s_cd_timing_pending_seq)) {
        r->flags |= CDROM_TIMING_IRQ_SET;
        r->irq_arm = now();
        s_cd_timing_irq_seq = s_cd_timing_pending_seq;
    }
    s_cd_timing_pending_seq = -1;
}

void timing_cpu_interrupted()
{
    CdromTimingRecord* r = timing_slot(s_cd_timing_irq_seq);
    if (r && !(r->flags & CDROM_TIMING_CPU_INTERRUPTED)) {
        r->flags |= CDROM_TIMING_CPU_INTERRUPTED;
        r->intc = now();
    }
}

void timing_probe(TimingProbe probe, uint32_t delay)
{
    ++s_probe_count[probe];
    s_probe_cycles[probe] += delay;
}

void stream_started(uint32_t first_delay)
{
    ++s_cd_timing_stream_starts;
    timing_probe(kProbeReadStart, first_delay);
    if (!psx_env_get(&s_stream_bisect))
        return;
    std::fprintf(stderr,
                 "velmora: rb cd-bisect ReadN-arm cyc=%llu csv=%u rd0=%d mode=%02x div=%d cmd=%02x lba=%d "
                 "seek=%02d:%02d:%02d irq_f=%02x present_d=%d\n",
                 static_cast<unsigned long long>(now()), interrupts_get_cycles_since_vblank(), int(first_delay),
                 cd.mode_reg, g_disc_speed_divisor, cd.read_cmd, msf_to_lba(cd.read_min, cd.read_sec, cd.read_sect),
                 cd.read_min, cd.read_sec, cd.read_sect, cd.irq_flag, cd.irq_present_due ? cycles_until(cd.irq_present_due) : 0);
    std::fflush(stderr);
}

void trace_dma_word(uint32_t word)
{
    if (psx_env_get(&s_dma_trace))
        trace_cdrom('D', 0, int(word), 4);
}

void cd_bisect_cmd_log(const char* tag, uint32_t cmd, const uint8_t* params, uint32_t count)
{
    if (!g_psx_netplay_upcalls.cd_bisect_active())
        return;
    const uint32_t n = std::min<uint32_t>(count, kFifoBytes);
    char param_text[64], resp_text[64];
    hex_list(param_text, params, n);
    // A command taken behind an unacknowledged interrupt shows the answer it holds.
    const bool held = std::strcmp(tag, "HOLD") == 0;
    const int rn = held ? std::clamp(cd.held_count, 0, kHeldResponseBytes) : std::clamp(cd.response_count, 0, kFifoBytes);
    hex_list(resp_text, held ? cd.held_response : cd.response_fifo, uint32_t(rn));
    const uint8_t c = uint8_t(cmd);
    const int tracks = c == 0x13 && iso_handle ? iso_cdda_track_count(iso_handle) : 0;
    const int td_lba = c == 0x14 && n > 0 ? int(td_answer_lba(params[0])) : -1;
    std::fprintf(stderr,
                 "velmora: rb cd-cmd %s sim=%u cyc=%llu csv=%u cmd=%02x n=%d params=%s stat=%02x rn=%d resp=%s "
                 "irq_f=%02x mode=%02x reading=%d pend=%d/%d pend_cmd=%02x seek=%02d:%02d:%02d lba=%d "
                 "rMSF=%02d:%02d:%02d tracks=%d td_lba=%d resim=%d\n",
                 tag, g_psx_netplay_upcalls.sim_tick(), static_cast<unsigned long long>(now()), interrupts_get_cycles_since_vblank(),
                 c, int(n), param_text, cd.stat_reg, rn, resp_text, cd.irq_flag, cd.mode_reg, cd.reading ? 1 : 0,
                 cd.pending_active ? 1 : 0, cd.pending_active ? cycles_until(cd.pending_due) : 0,
                 cd.pending_active ? cd.pending_cmd : 0, cd.seek_min, cd.seek_sec, cd.seek_sect,
                 msf_to_lba(cd.seek_min, cd.seek_sec, cd.seek_sect), cd.read_min, cd.read_sec, cd.read_sect, tracks, td_lba,
                 g_psx_netplay_upcalls.is_resimulating() ? 1 : 0);
    std::fflush(stderr);
}

void diagnostics_reset()
{
    clear_ring(cdrom_trace, cdrom_trace_seq);
    clear_ring(command_history, command_history_seq);
    clear_ring(sector_history, sector_history_seq);
    s_cd_timing_irq_seq = -1;
    s_cd_timing_pending_seq = -1;
}

}  // namespace cdrom

using namespace cdrom;

extern "C" uint64_t cdrom_debug_get_trace(const CdromTraceRecord** out)
{
    if (out)
        *out = cdrom_trace;
    return cdrom_trace_seq;
}

extern "C" uint64_t cdrom_debug_get_command_history(const CdromCommandRecord** out)
{
    if (out)
        *out = command_history;
    return command_history_seq;
}

extern "C" uint64_t cdrom_debug_get_sector_history(const CdromSectorRecord** out)
{
    if (out)
        *out = sector_history;
    return sector_history_seq;
}

extern "C" void cdrom_debug_clear_trace(void) { clear_ring(cdrom_trace, cdrom_trace_seq); }

extern "C" void cdrom_debug_clear_command_history(void) { clear_ring(command_history, command_history_seq); }

extern "C" void cdrom_debug_clear_sector_history(void) { clear_ring(sector_history, sector_history_seq); }

extern "C" void cdrom_debug_snapshot(CdromDebugRecord* out)
{
    if (!out)
        return;
    std::memset(out, 0, sizeof *out);
    CdromDebugRecord& r = *out;
    r.trace_seq = cdrom_trace_seq;
    r.index = cd.index_reg;
    r.stat = cd.stat_reg;
    r.request = cd.request_reg;
    r.irq_enable = cd.irq_enable;
    r.irq_flag = cd.irq_flag;
    r.mode = cd.mode_reg;
    r.seek_min = cd.seek_min;
    r.seek_sec = cd.seek_sec;
    r.seek_sect = cd.seek_sect;
    r.pending_cmd = cd.pending_cmd;
    r.queued_cmd = cd.queued_cmd;
    r.queued = uint8_t(cd.queued);
    r.queued_count = uint8_t(cd.queued_count);
    r.has_disc = has_disc() ? 1 : 0;
    r.param_count = cd.param_count;
    r.response_read = cd.response_read;
    r.response_count = cd.response_count;
    r.data_pos = cd.data_pos;
    r.sector_available = data_fifo_has_unread() ? 1 : 0;
    r.data_size = cd.data_size;
    r.reading = cd.reading;
    r.read_min = cd.read_min;
    r.read_sec = cd.read_sec;
    r.read_sect = cd.read_sect;
    r.read_cmd = cd.read_cmd;
    r.filter_file = cd.filter_file;
    r.filter_channel = cd.filter_channel;
    r.muted = cd.cd_muted;
    r.read_delay = cd.read_delay;
    r.irq_present_cycles = cycles_until(cd.irq_present_due);
    r.pending_active = cd.pending_active;
    r.pending_cycles = cd.pending_active ? cycles_until(cd.pending_due) : 0;
    r.pending_phase = cd.pending_second;
    r.speed_divisor = g_disc_speed_divisor;
    r.i_stat = i_stat;
    r.last_sector_lba = cd.last_sector_lba;
    r.last_sector_size = cd.last_sector_size;
    r.last_sector_frame = cd.last_sector_frame;
    r.last_sector_mode = cd.last_sector_mode;
    r.last_sector_have_raw = cd.last_sector_have_raw;
    r.int1_pended = cd.int1_pended;
    r.int1_lost = cd.int1_lost;
    r.ring_starved = cd.ring_starved;
    r.ring_dropped = cd.ring_dropped;
    r.accel_consumer_waits = cd.accel_consumer_waits;
    r.accel_consumer_wait_cycles = cd.accel_consumer_wait_cycles;
    r.pending_dataready = cd.pending_dataready;
}

extern "C" uint32_t cdrom_debug_copy_last_sector(uint32_t offset, uint32_t length, uint8_t* out, CdromLastSectorInfo* info)
{
    if (info) {
        *info = CdromLastSectorInfo{};
        info->sector_available = data_fifo_has_unread() ? 1 : 0;
        info->data_pos = cd.data_pos;
        info->data_size = cd.data_size;
        info->lba = cd.last_sector_lba;
        info->size = cd.last_sector_size;
        info->frame = cd.last_sector_frame;
        info->mode = cd.last_sector_mode;
        info->have_raw = cd.last_sector_have_raw;
    }
    const int32_t size = std::min(cd.last_sector_size, int32_t(kSectorBytes));
    if (!out || size <= 0 || offset >= uint32_t(size))
        return 0;
    const uint32_t n = std::min(length, uint32_t(size) - offset);
    std::memcpy(out, cd.last_sector_buffer + offset, n);
    return n;
}

extern "C" uint64_t cdrom_get_dataready_fires(void) { return cd.dataready_fires; }

extern "C" uint32_t cdrom_get_bursts(CdromBurst* out, int count)
{
    if (!out || count <= 0)
        return 0;
    const uint32_t n = std::min({uint32_t(count), kBurstSlots, s_burst_count});
    for (uint32_t i = 0; i < n; ++i)
        out[i] = s_bursts[(s_burst_count - 1 - i) % kBurstSlots];
    return n;
}

extern "C" uint32_t cdrom_get_burst_total(void) { return s_burst_count; }

extern "C" void cdrom_timing_reset(void)
{
    s_cd_timing_reset_seq = s_cd_timing_total;
    s_cd_timing_stream_starts = 0;
    s_cd_timing_reset_cycle = now();
    std::fill(std::begin(s_probe_count), std::end(s_probe_count), 0);
    std::fill(std::begin(s_probe_cycles), std::end(s_probe_cycles), 0);
}

extern "C" uint64_t cdrom_timing_total(void) { return s_cd_timing_total; }

extern "C" int cdrom_timing_record(uint64_t seq, CdromTimingRecord* out)
{
    if (seq >= s_cd_timing_total || s_cd_timing_total - seq > kTimingSlots)
        return 0;
    const CdromTimingRecord* r = timing_slot(int64_t(seq));
    if (!r)
        return 0;
    if (out)
        *out = *r;
    return 1;
}

namespace {

struct TimingSummary {
    uint64_t data_sectors = 0, exact = 0, early = 0, late = 0, late_sum = 0, late_max = 0;
    uint64_t bins[5] = {};
    uint64_t armed = 0, arm_sum = 0, arm_max = 0;
    uint64_t exposed = 0, exposure_sum = 0, exposure_max = 0, exposure_over_1x = 0;
    uint64_t pended = 0, lost = 0, dma_refills = 0;
    uint64_t min_due = UINT64_MAX, max_buffer = 0;
};

void add_lateness(TimingSummary& s, const CdromTimingRecord& r)
{
    const uint64_t lateness = r.buffer - r.due;  // unsigned: an early record wraps and is never binned as late
    if (r.due > r.buffer) {
        ++s.early;
        return;
    }
    if (lateness == 0) {
        ++s.exact;
        ++s.bins[0];
        return;
    }
    ++s.late;
    s.late_sum += lateness;
    s.late_max = std::max(s.late_max, lateness);
    ++s.bins[lateness <= 64 ? 1 : lateness <= 1024 ? 2 : lateness <= 5000 ? 3 : 4];
}

uint64_t avg(uint64_t sum, uint64_t n) { return n ? sum / n : 0; }

}  // namespace

extern "C" void cdrom_timing_stats_json(char* buf, int size)
{
    if (!buf || size < 1)
        return;
    const uint64_t total = s_cd_timing_total;
    const uint64_t from = std::max(s_cd_timing_reset_seq, total > kTimingSlots ? total - kTimingSlots : 0);
    TimingSummary s;
    for (uint64_t seq = from; seq < total; ++seq) {
        const CdromTimingRecord* r = timing_slot(int64_t(seq));
        if (!r || !(r->flags & CDROM_TIMING_DELIVERED))
            continue;
        ++s.data_sectors;
        add_lateness(s, *r);
        if (r->flags & CDROM_TIMING_IRQ_SET) {
            const uint64_t d = r->irq_arm - r->buffer;
            ++s.armed;
            s.arm_sum += d;
            s.arm_max = std::max(s.arm_max, d);
        }
        if (r->flags & CDROM_TIMING_CPU_INTERRUPTED) {
            const uint64_t d = r->intc - r->buffer;
            ++s.exposed;
            s.exposure_sum += d;
            s.exposure_max = std::max(s.exposure_max, d);
            if (d > kSector1x)
                ++s.exposure_over_1x;
        }
        s.pended += (r->flags & CDROM_TIMING_DEFERRED) ? 1 : 0;
        s.lost += (r->flags & CDROM_TIMING_LOST) ? 1 : 0;
        s.dma_refills += (r->flags & CDROM_TIMING_DURING_DMA) ? 1 : 0;
        s.min_due = std::min(s.min_due, r->due);
        s.max_buffer = std::max(s.max_buffer, r->buffer);
    }
    const uint64_t span = s.data_sectors && s.max_buffer > s.min_due ? s.max_buffer - s.min_due : 0;
    const uint64_t records = total - s_cd_timing_reset_seq;
    const uint64_t dropped = records >= kTimingSlots ? records - kTimingSlots : 0;
    uint64_t latency_upper = 0;
    for (uint64_t c : s_probe_cycles)
        latency_upper += c;
    using ull = unsigned long long;
    std::snprintf(
        buf, size_t(size),
        "\"stream_starts\":%llu,\"records\":%llu,\"dropped\":%llu,\"data_sectors\":%llu,\"schedule_exact\":%llu,"
        "\"schedule_early\":%llu,\"schedule_late\":%llu,\"late_cycles_avg\":%llu,\"late_cycles_max\":%llu,"
        "\"late_bins\":[%llu,%llu,%llu,%llu,%llu],\"irq_armed\":%llu,\"arm_delay_avg\":%llu,\"arm_delay_max\":%llu,"
        "\"intc_exposed\":%llu,\"exposure_delay_avg\":%llu,\"exposure_delay_max\":%llu,\"exposure_over_1x_sector\":%llu,"
        "\"pended\":%llu,\"lost\":%llu,\"dma_refills\":%llu,\"data_span_cycles\":%llu,\"window_cycles\":%llu,"
        "\"read_start_count\":%llu,\"read_start_cycles\":%llu,\"pause_count\":%llu,\"pause_cycles\":%llu,"
        "\"seek_count\":%llu,\"seek_cycles\":%llu,\"motor_count\":%llu,\"motor_cycles\":%llu,\"stop_count\":%llu,"
        "\"stop_cycles\":%llu,\"latency_upper_cycles\":%llu",
        ull(s_cd_timing_stream_starts), ull(records), ull(dropped), ull(s.data_sectors), ull(s.exact), ull(s.early),
        ull(s.late), ull(avg(s.late_sum, s.late)), ull(s.late_max), ull(s.bins[0]), ull(s.bins[1]), ull(s.bins[2]),
        ull(s.bins[3]), ull(s.bins[4]), ull(s.armed), ull(avg(s.arm_sum, s.armed)), ull(s.arm_max), ull(s.exposed),
        ull(avg(s.exposure_sum, s.exposed)), ull(s.exposure_max), ull(s.exposure_over_1x), ull(s.pended), ull(s.lost),
        ull(s.dma_refills), ull(span), ull(now() - s_cd_timing_reset_cycle), ull(s_probe_count[kProbeReadStart]),
        ull(s_probe_cycles[kProbeReadStart]), ull(s_probe_count[kProbePause]), ull(s_probe_cycles[kProbePause]),
        ull(s_probe_count[kProbeSeek]), ull(s_probe_cycles[kProbeSeek]), ull(s_probe_count[kProbeMotor]),
        ull(s_probe_cycles[kProbeMotor]), ull(s_probe_count[kProbeStop]), ull(s_probe_cycles[kProbeStop]),
        ull(latency_upper));
}

extern "C" void cdrom_warm_route_stats_json(char* buf, uint32_t size)
{
    if (!buf || size == 0 || size > 0x7FFFFFFFu)
        return;
    const int shown = warm.active && warm.active_index >= 0 && warm.active_index < warm.count ? warm.active_index : 0;
    const bool any = warm.count > 0;
    const WarmRoute* r = any ? &warm.routes[shown] : nullptr;
    using ull = unsigned long long;
    std::snprintf(buf, size,
                  "\"configured\":%d,\"enabled\":%d,\"armed\":%d,\"active\":%d,\"routes\":%d,\"active_route\":%d,"
                  "\"arm_lba\":%d,\"route_entries\":%d,\"next_entry\":%d,\"rate\":%d,\"matches\":%llu,\"mismatches\":%llu,"
                  "\"sectors\":%llu,\"consumer_waits\":%llu,\"consumer_wait_cycles\":%llu",
                  warm.configured, warm.enabled, warm.armed, warm.active, warm.count, warm.active ? warm.active_index : -1,
                  r ? r->trigger : -1, r ? r->count : 0, warm.next, r ? r->rate : 0, ull(warm.matches),
                  ull(warm.mismatches), ull(warm.sectors), ull(warm.consumer_waits), ull(warm.consumer_wait_cycles));
}
