// The timed side of the drive: data sectors stream from the image into an eight-slot ring and the
// data FIFO at the console's rate, each with its data-ready interrupt (deferred while the guest is
// still busy with the previous one), and DMA channel 3 reads the data FIFO.
#include "cdrom_state.h"

#include "psx/cdrom.h"
#include "psx/dma.h"
#include "psx/event_ring.h"
#include "psx/frame_count.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace cdrom {
namespace {

constexpr int kRawBytes = kRawSectorBytes;
constexpr int kUserBytes = 2048;
constexpr int kRawUserOffset = 24;
constexpr int kRawHeaderOffset = 12;  // whole-sector delivery starts after the sync pattern
constexpr int kCookedWholeBytes = 2060;

// XA subheader submode bits.
constexpr uint8_t kSubAudio = 0x04;
constexpr uint8_t kSubRealTime = 0x40;
constexpr uint8_t kSubEndOfFile = 0x80;

void advance_read_position()
{
    if (++cd.read_sect > 74) {
        cd.read_sect = 0;
        if (++cd.read_sec > 59) {
            cd.read_sec = 0;
            ++cd.read_min;
        }
    }
}

bool guest_has_not_taken_sector()
{
    return cd.pending_dataready || (cd.irq_flag && !dma_cdrom_transfer_active());
}

void clear_deferred_dataready()
{
    cd.pending_dataready = 0;
    cd.pending_present_due = 0;
}

void deliver_data_ready(uint8_t stat)
{
    respond({stat});
    set_irq(1);
    ++cd.dataready_fires;
}

// One due stream sector, delivered according to what the guest is doing.
void stream_sector_due()
{
    timing_record_open();
    const bool dma = cd.irq_flag && dma_cdrom_transfer_active();
    if (cd.irq_flag) {
        const bool delivered = read_sector_at(uint32_t(cd.read_min), uint32_t(cd.read_sec), uint32_t(cd.read_sect));
        advance_read_position();
        if (!delivered)
            return;
        if (dma) {
            // The running transfer takes this sector next; the guest is not interrupted.
            cd.ring_read = cd.ring_write;
            load_data_fifo(0);
            timing_mark(CDROM_TIMING_DELIVERED | CDROM_TIMING_DURING_DMA);
            return;
        }
        if (cd.pending_dataready) {
            ++cd.int1_lost;
            trace_cdrom('P', 0, cd.last_sector_lba, 0);
        }
        timing_deferred();
        cd.pending_dataready = 1;
        cd.pending_dataready_stat = cd.stat_reg;
        cd.pending_dataready_slot = cd.ring_write;
        ++cd.int1_pended;
        return;
    }
    if (data_fifo_has_unread())
        trace_cdrom('O', 0, cd.data_pos, 0);
    const bool delivered = read_sector_at(uint32_t(cd.read_min), uint32_t(cd.read_sec), uint32_t(cd.read_sect));
    advance_read_position();
    if (cd.xa_data_end_pending) {
        cd.xa_data_end_pending = 0;
        respond({cd.stat_reg});
        set_irq(4);
        timing_irq_set_now(delivered);
    } else if (delivered) {
        cd.ring_read = cd.ring_write;
        load_data_fifo(0);
        deliver_data_ready(cd.stat_reg);
        timing_irq_set_now(true);
    }
}

// Past the end of its sector the data FIFO gives one byte of it again and again: the eighth from
// the end of a 2048-byte sector, the fourth from the end of a longer one. A transfer that outlasts
// its sector takes that padding once no further sector can reach the FIFO.
void pad_data_fifo()
{
    const int32_t at = cd.data_size == kUserBytes ? kUserBytes - 8 : cd.data_size - 4;
    const uint8_t pad = at >= 0 && at < kSectorBytes ? cd.data_fifo[at] : 0;
    std::memset(cd.data_fifo, pad, kSectorBytes);
    cd.data_size = kSectorBytes;
    cd.data_pos = 0;
    trace_cdrom('p', 0, pad, 0);
}

// A transfer waiting at the end of its sector takes the sector that has just come due; when that
// one did not reach the FIFO (played, filtered or held back for a data end), the rest is padding.
void finish_starved_transfer()
{
    if (!(cd.request_reg & kRequestData) || data_fifo_has_unread() || !dma_cdrom_transfer_active())
        return;
    load_data_fifo(0);
    if (!data_fifo_has_unread())
        pad_data_fifo();
}

void reschedule_stream()
{
    cd.accel_block_accum = 0;
    const uint32_t delay = stream_delay(sector_period());
    const int64_t sum = int64_t(cd.read_delay) + delay;
    // An overshoot is carried into the next period.
    cd.read_delay = (sum == 0 || sum > INT32_MAX) ? int32_t(delay) : int32_t(sum);
    cd.timing_next_due = now() + uint64_t(std::max(cd.read_delay, 0));
}

void advance_stream(uint32_t n)
{
    if (warm_route_held()) {
        // The route's pace waits for the guest.
        ++warm.consumer_waits;
        warm.consumer_wait_cycles += n;
        return;
    }
    const bool accelerated = g_disc_speed_divisor != 1 && !cd.xa_stream_active &&
                             !(cd.mode_reg & (kModeXaFilter | kModeWholeSector | kModeXaAdpcm));
    if (accelerated && guest_has_not_taken_sector() && uint32_t(cd.accel_block_accum) < sector_period()) {
        // A faster drive still waits up to one console sector for the guest to take the last one. The
        // wait takes only what it still needs from this step, so where the steps fall changes nothing.
        const uint32_t take = std::min(n, sector_period() - uint32_t(cd.accel_block_accum));
        cd.accel_block_accum += int32_t(take);
        ++cd.accel_consumer_waits;
        cd.accel_consumer_wait_cycles += take;
        n -= take;
        if (n == 0)
            return;
    }
    const int64_t left = int64_t(cd.read_delay) - n;
    cd.read_delay = int32_t(std::max<int64_t>(left, INT32_MIN));
    if (cd.read_delay > 0)
        return;
    stream_sector_due();
    finish_starved_transfer();
    if (cd.reading)
        reschedule_stream();
}

void deliver_data_end_if_free(int32_t& flag)
{
    if (!flag || cd.irq_flag)
        return;
    flag = 0;
    respond({cd.stat_reg});
    set_irq(4);
}

}  // namespace

// A route waits for the guest to take its sector, but never for a transfer that has drained the data
// FIFO and so waits for the drive: such a transfer takes the next sector, route or not.
bool warm_route_held()
{
    const bool transfer_starved =
        (cd.request_reg & kRequestData) && !data_fifo_has_unread() && dma_cdrom_transfer_active();
    return warm_route_active() && guest_has_not_taken_sector() && !transfer_starved;
}

bool data_fifo_has_unread() { return cd.data_size > 0 && cd.data_pos < cd.data_size; }

void count_starvation()
{
    if (cd.ring_read != cd.ring_write)
        ++cd.ring_starved;
}

void reset_xa_decoder()
{
    cd.xa_hist_l[0] = cd.xa_hist_l[1] = 0;
    cd.xa_hist_r[0] = cd.xa_hist_r[1] = 0;
    cd.xa_stream_file = cd.xa_stream_channel = cd.xa_stream_coding = 255;
    cd.xa_stream_active = 0;
}

void stop_reading()
{
    cd.reading = 0;
    cd.read_cmd = 0;
    cd.read_delay = 0;
    clear_deferred_dataready();
}

void stop_cdda()
{
    cd.cdda_playing = 0;
    cd.cdda_track = 0;
    cd.cdda_delay = 0;
    cd.cdda_data_end_pending = 0;
    cd.stat_reg &= uint8_t(~kStatPlaying);
}

void clear_ring_and_fifo()
{
    cd.data_size = cd.data_pos = 0;
    for (SectorSlot& s : cd.ring)
        s.size = s.consumed = 0;
    cd.ring_read = cd.ring_write = 0;
}

void start_read_stream(uint32_t command)
{
    stop_cdda();
    clear_ring_and_fifo();
    cd.request_reg &= uint8_t(~kRequestData);
    clear_deferred_dataready();
    if (cd.mode_reg & kModeXaAdpcm) {
        reset_xa_decoder();
        spu_cd_audio_reset();
    }
    if (cd.setloc_pending) {
        cd.read_min = cd.seek_min;
        cd.read_sec = cd.seek_sec;
        cd.read_sect = cd.seek_sect;
        cd.setloc_pending = 0;
    }
    cd.read_cmd = uint8_t(command);
    const uint32_t first = stream_delay(2 * sector_period());
    cd.read_delay = int32_t(first);
    cd.timing_next_due = now() + first;
    cd.reading = 1;
    cd.stat_reg |= kStatReading;
    stream_started(first);
    event_ring_record_aux(kEventDriveWork, kSourceStreamStart, first);
}

bool read_sector_at(uint32_t minute, uint32_t second, uint32_t sector)
{
    const int32_t lba = msf_to_lba(int32_t(minute), int32_t(second), int32_t(sector));
    uint8_t raw[kRawBytes];
    uint8_t user[kUserBytes];
    bool have_raw = false;
    uint8_t mode_byte = 0;
    uint8_t sub[4] = {};
    if (iso_handle && iso_read_raw_sector(iso_handle, lba, reinterpret_cast<char*>(raw), kRawBytes)) {
        have_raw = true;
        std::memcpy(user, raw + kRawUserOffset, kUserBytes);
        mode_byte = raw[15];
        if (mode_byte == 2)
            std::memcpy(sub, raw + 16, 4);
    } else if (!iso_handle || !iso_read_sector(iso_handle, lba, reinterpret_cast<char*>(user), kUserBytes)) {
        std::memset(user, 0, kUserBytes);  // unreadable: zeros, nothing reported to the guest
    }

    const bool xa_audio = mode_byte == 2 && (sub[2] & kSubRealTime) && (sub[2] & kSubAudio);
    bool played = false;
    if (xa_audio && (cd.mode_reg & kModeXaAdpcm) && !cd.cd_muted)
        played = play_xa_sector(raw, sub, lba);  // the sound groups run past the 2048 user bytes
    const bool delivered = !played && !(xa_audio && (cd.mode_reg & kModeXaFilter));

    const bool filter_match = sub[0] == cd.filter_file && sub[1] == cd.filter_channel;
    if ((sub[2] & kSubEndOfFile) && (sub[2] & kSubAudio) && (!(cd.mode_reg & kModeXaFilter) || filter_match)) {
        cd.xa_data_end_pending = 1;
        if (cd.mode_reg & kModeAutoPause)
            stop_reading();
    }

    if (delivered) {
        const int32_t slot_index = (cd.ring_write + 1) % kRingSlots;
        SectorSlot& slot = cd.ring[slot_index];
        if (slot.size > 0 && slot.consumed < slot.size)
            ++cd.ring_dropped;
        std::memset(slot.data, 0, sizeof slot.data);
        if (!(cd.mode_reg & kModeWholeSector)) {
            std::memcpy(slot.data, user, kUserBytes);
            slot.size = kUserBytes;
        } else if (have_raw) {
            std::memcpy(slot.data, raw + kRawHeaderOffset, kSectorBytes);
            slot.size = kSectorBytes;
        } else {
            // A cooked image has no header: make one, with Mode 2 and an empty subheader.
            slot.data[0] = to_bcd(minute);
            slot.data[1] = to_bcd(second);
            slot.data[2] = to_bcd(sector);
            slot.data[3] = 2;
            std::memcpy(slot.data + 12, user, kUserBytes);
            slot.size = kCookedWholeBytes;
        }
        slot.consumed = 0;
        cd.ring_write = slot_index;
        std::memcpy(cd.last_sector_buffer, slot.data, kSectorBytes);
        cd.last_sector_size = slot.size;
        record_read_burst();
    } else {
        std::memset(cd.last_sector_buffer, 0, sizeof cd.last_sector_buffer);
        std::memcpy(cd.last_sector_buffer, user, kUserBytes);
        cd.last_sector_size = kUserBytes;
    }

    cd.last_sector_lba = lba;
    cd.last_sector_frame = int32_t(s_frame_count);
    cd.last_sector_mode = cd.mode_reg;
    cd.last_sector_have_raw = have_raw ? 1 : 0;
    cd.last_sector_raw_mode = mode_byte;
    cd.last_sector_xa_file = sub[0];
    cd.last_sector_xa_channel = sub[1];
    cd.last_sector_xa_submode = sub[2];
    cd.last_sector_xa_coding = sub[3];
    record_sector_history(lba, delivered, played, delivered ? 0 : 1);
    trace_cdrom('S', 0, lba, 0);
    if (!delivered)
        trace_cdrom('s', 0, sub[0] << 24 | sub[1] << 16 | sub[2] << 8 | sub[3], 0);
    return delivered;
}

void load_data_fifo(int force)
{
    if (!(cd.request_reg & kRequestData) || data_fifo_has_unread())
        return;
    SectorSlot& slot = cd.ring[cd.ring_read];
    if (slot.size <= 0 || (!force && slot.consumed >= slot.size))
        return;
    std::memcpy(cd.data_fifo, slot.data, kSectorBytes);
    cd.data_size = slot.size;
    cd.data_pos = 0;
    slot.consumed = slot.size;
}

void deliver_cdda_data_end() { deliver_data_end_if_free(cd.cdda_data_end_pending); }

}  // namespace cdrom

using namespace cdrom;

extern "C" void cdrom_advance(uint32_t cycles)
{
    // Most calls fall between events: each step below is guarded here so that they cost a test.
    if (cd.lid_open || cd.lid_irq_pending)
        lid_step();
    if (cd.irq_flag && !cd.intc_latched)
        present_cdrom_irq();
    if (cd.pending_active)
        process_pending();
    if (cd.queued)
        run_queued_command();

    if (cd.pending_present_due && now() >= cd.pending_present_due) {
        cd.pending_present_due = 0;
        if (cd.pending_dataready && !cd.irq_flag) {
            cd.pending_dataready = 0;
            cd.ring_read = cd.pending_dataready_slot;
            load_data_fifo(0);
            deliver_data_ready(cd.pending_dataready_stat);
            timing_deferred_fired();
            present_cdrom_irq();
        }
    }

    if (cd.reading)
        advance_stream(cycles);
    if (cd.cdda_playing)
        advance_cdda(cycles);

    if (cd.cdda_data_end_pending)
        deliver_cdda_data_end();
    if (cd.xa_data_end_pending)
        deliver_data_end_if_free(cd.xa_data_end_pending);
    if (cd.lid_open || cd.lid_irq_pending)
        lid_step();
    if (cd.irq_flag && !cd.intc_latched)
        present_cdrom_irq();
}

extern "C" void cdrom_tick(void) { cdrom_advance(33'868); }

extern "C" int cdrom_dma_ready(void)
{
    if (!(cd.request_reg & kRequestData))
        return 0;
    if (cd.data_size - cd.data_pos >= 4)
        return 1;
    if (!data_fifo_has_unread() && dma_cdrom_transfer_active()) {
        load_data_fifo(0);
        // A stopped drive brings no further sector: the transfer ends on padding.
        if (!data_fifo_has_unread() && !cd.reading)
            pad_data_fifo();
        if (cd.data_size - cd.data_pos >= 4)
            return 1;
    }
    count_starvation();
    return 0;
}

extern "C" uint32_t cdrom_dma_read(void)
{
    if (!(cd.request_reg & kRequestData) || cd.data_size - cd.data_pos < 4)
        return 0;
    const uint8_t* p = cd.data_fifo + cd.data_pos;
    cd.data_pos += 4;
    const uint32_t word = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    trace_dma_word(word);
    return word;
}

extern "C" uint32_t cdrom_dma_sector_word_count(void)
{
    if (cd.data_size > 0)
        return uint32_t(cd.data_size + 3) / 4;
    return (cd.mode_reg & kModeWholeSector) ? kSectorBytes / 4 : kUserBytes / 4;
}
