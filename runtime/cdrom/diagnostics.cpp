// The drive's diagnostics: read bursts and the debug record. Its trace, command and sector
// histories and timing records are call sites that record nothing yet.
#include "cdrom_state.h"

#include "psx/cdrom.h"
#include "psx/host_shell.h"
#include "psx/memory.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace cdrom {
namespace {

constexpr uint32_t kBurstSlots = 128;
constexpr uint32_t kBurstGapFrames = 30;  // a read within this many frames of the last one continues its burst

CdromBurst s_bursts[kBurstSlots];
uint32_t s_burst_count = 0;

uint64_t host_ms()
{
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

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

void trace_cdrom(int, int, int, int) {}
void record_command_history(int, int, const void*, uint32_t) {}
void cd_bisect_cmd_log(const char*, uint32_t, const uint8_t*, uint32_t) {}
void record_sector_history(int32_t, bool, bool, uint8_t) {}
void timing_record_open() {}
void diagnostics_reset() {}

}  // namespace cdrom

using namespace cdrom;

namespace {

int32_t cycles_until(uint64_t due)
{
    const uint64_t t = now();
    return due > t ? int32_t(std::min<uint64_t>(due - t, 0x7FFFFFFF)) : 0;
}

}  // namespace

extern "C" void cdrom_debug_snapshot(CdromDebugRecord* out)
{
    if (!out)
        return;
    std::memset(out, 0, sizeof *out);
    CdromDebugRecord& r = *out;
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
