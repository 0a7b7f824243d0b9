// The drive's snapshot: one flat little-endian image for savestates, rollback and state digests.
// Deadlines are stored as cycles remaining, so the image never holds an absolute cycle number.
#include "cdrom_state.h"

#include "psx/cdrom.h"

#include <algorithm>
#include <bit>
#include <cstring>

// One field walk serves both writing and reading, so the two directions cannot differ in field
// order or width. Fields are copied raw, which is why host and image byte order must agree. The
// format has grown by appending tails, and the size of an image alone tells which of five layouts
// it has. Reading first validates the raw bytes, then decodes into a staged copy of the drive,
// turns remaining cycles back into deadlines, and at the end commits to the live drive, the speed
// globals and the warm route state.
static_assert(std::endian::native == std::endian::little, "the snapshot image is little-endian");

namespace cdrom {
namespace {

// Each size is the one before plus a tail: 23,739 + 4 marker bytes + 1 flag = 23,744, then 26
// bytes of speed state make 23,770, and 11 bytes of lid state make 23,781. These must match what
// the walk emits for layouts 0 to 4.
constexpr uint32_t kBaseBytes = 4'935;
constexpr uint32_t kSecondBytes = 23'739;
constexpr uint32_t kThirdBytes = 23'744;
constexpr uint32_t kFourthBytes = 23'770;
constexpr uint32_t kCurrentBytes = 23'781;
constexpr uint32_t kSlotBytes = kSectorBytes + 8;
constexpr uint32_t kRingMarkerAt = kBaseBytes;
constexpr uint32_t kDeferredAt = 4'951;
constexpr uint32_t kSlotsAt = 4'955;
constexpr uint32_t kTailMarkerAt = kSecondBytes;
constexpr uint32_t kSpeedTailAt = kThirdBytes;
constexpr uint32_t kLidTailAt = kFourthBytes;
// The deferred word is the distance plus one, so its upper bound is one more than the delay.
constexpr uint32_t kMaxDeferredWord = kDeferredInt1Delay + 1;
constexpr uint64_t kLidReopenCycles = 67'737'600;

// Fields a hostile image could use to index or divide; a written image always has them in range.
constexpr uint32_t kIndexRegAt = 0;
// These offsets follow from the order and widths in the walk, without padding. The response read
// position, for example, comes after the 4-byte parameter count and the 16-byte response FIFO: 37
// + 4 + 16 = 57. Changing a field ahead of them shifts them all.
constexpr uint32_t kParamCountAt = 37;
constexpr uint32_t kResponseReadAt = 57;
constexpr uint32_t kResponseCountAt = 61;
constexpr uint32_t kLastSectorSizeAt = 4'761;
constexpr uint32_t kDivisorAt = 4'883;
constexpr uint32_t kGameDivisorAt = 4'887;
constexpr uint32_t kInstantAt = 4'891;
constexpr uint32_t kQueuedCountAt = 4'925;
constexpr uint32_t kHeldAt = 4'765;  // in words the first layout left zero
constexpr int32_t kInstantMax = 4'096;

// Values written in place of deadlines and other derived fields, and read back from them.
struct Derived {
    // The defaults matter when reading: a field that an older layout lacks keeps its value here,
    // so zero has to mean no deadline and no flag. The markers are written from here, and on
    // reading are merely stepped over, as validation has already compared them.
    uint32_t present_remaining = 0;
    // Read back just to keep the position right; the restored FIFO relies on its size and position
    // instead.
    uint32_t fifo_unread = 0;
    uint8_t held_irq = 0;
    uint8_t held_count = 0;
    uint8_t held_response[kHeldResponseBytes] = {};
    int32_t last_frame = 0;
    uint32_t pending_remaining = 0;
    char ring_marker[4] = {'C', 'D', 'F', '2'};
    uint32_t deferred_word = 0;
    char tail_marker[4] = {'C', 'D', 'F', '3'};
    uint8_t setloc_pending = 0;
    char speed_marker[4] = {'C', 'D', 'F', '4'};
    char lid_marker[4] = {'C', 'D', 'F', '5'};
    uint32_t lid_close_remaining = 0;
};

// The acceleration hold and where the guest stands in the warm routes (the routes are configuration).
struct SpeedTail {
    int32_t accel_block_accum = 0;
    uint8_t armed = 0;
    int32_t armed_lba = -1;
    uint8_t active = 0;
    int32_t active_index = -1;
    int32_t next = 0;
    int32_t last_lba = -1;
};

// These settings live in globals outside the drive. Passing them through this struct lets a read
// decode the whole image before any global changes.
struct Speed {
    int32_t divisor, game_divisor, instant;
};

uint32_t remaining(uint64_t due, uint64_t at)
{
    // A deadline already reached, or 0 for none, gives 0. Due at 1,500 and now 1,000 gives 500;
    // the cap keeps the result within a positive 32-bit signed value.
    return due > at ? uint32_t(std::min<uint64_t>(due - at, 0x7FFF'FFFF)) : 0;
}

// Reads the blob's fields in the same order as the writer emits them.
struct Reader {
    // Has no end check: the caller must have validated the size against the layout being walked.
    // Copying by memcpy also matters, since packed fields sit at odd offsets such as 37.
    const uint8_t* pos;
    template <class T> void field(T& v)
    {
        std::memcpy(&v, pos, sizeof v);
        pos += sizeof v;
    }
    void bytes(void* p, size_t n)
    {
        std::memcpy(p, pos, n);
        pos += n;
    }
};

struct Writer {
    SnapCursor* c;
    template <class T> void field(const T& v) { bytes(&v, sizeof v); }
    void bytes(const void* p, size_t n)
    {
        // Once one field fails to fit, later ones are dropped too, even smaller ones that would
        // fit, so the output is an unbroken prefix of the image made of whole fields.
        if (c->stopped)
            return;
        // With a null position nothing is copied and the bytes are just counted, which measures an
        // image without a buffer.
        if (c->pos) {
            if (size_t(c->end - c->pos) < n) {
                c->stopped = true;
                return;
            }
            std::memcpy(c->pos, p, n);
            c->pos += n;
        }
        c->count += uint32_t(n);
    }
};

// The one field list, in image order; Io reads into or writes from the references.
template <class Io, class D, class S, class X, class T> void walk(Io& io, D& d, S& s, X& x, T& t, int layout)
{
    // Existing fields must keep their place and width, or stored images decode wrongly; additions
    // belong in a new tail behind a higher layout number.
    io.field(d.index_reg);
    io.field(d.stat_reg);
    io.field(d.request_reg);
    io.field(d.irq_enable);
    io.field(d.irq_flag);
    io.field(d.intc_latched);
    io.field(d.irq_generation);
    io.field(d.intc_latched_generation);
    io.field(x.present_remaining);
    io.bytes(d.param_fifo, kFifoBytes);
    io.field(d.param_count);
    io.bytes(d.response_fifo, kFifoBytes);
    io.field(d.response_read);
    io.field(d.response_count);
    io.bytes(d.data_fifo, kSectorBytes);
    io.field(d.data_pos);
    io.field(x.fifo_unread);
    io.field(d.data_size);
    io.bytes(d.last_sector_buffer, kSectorBytes);
    io.field(d.last_sector_lba);
    io.field(d.last_sector_size);
    io.field(x.held_irq);
    io.field(x.held_count);
    io.bytes(x.held_response, kHeldResponseBytes);
    io.field(x.last_frame);
    io.field(d.last_sector_mode);
    io.field(d.last_sector_have_raw);
    io.field(d.last_sector_raw_mode);
    io.field(d.last_sector_xa_file);
    io.field(d.last_sector_xa_channel);
    io.field(d.last_sector_xa_submode);
    io.field(d.last_sector_xa_coding);
    io.field(d.seek_min);
    io.field(d.seek_sec);
    io.field(d.seek_sect);
    io.field(d.setloc_lba);
    io.field(d.setloc_seek_far);
    io.field(d.reading);
    io.field(d.read_min);
    io.field(d.read_sec);
    io.field(d.read_sect);
    io.field(d.mode_reg);
    io.field(d.read_cmd);
    io.field(d.read_delay);
    io.field(d.filter_file);
    io.field(d.filter_channel);
    io.field(d.cd_muted);
    io.field(d.cdda_playing);
    io.field(d.cdda_track);
    io.field(d.cdda_lba);
    io.field(d.cdda_delay);
    io.field(d.cdda_data_end_pending);
    io.field(d.xa_data_end_pending);
    io.field(d.cdda_sectors_played);
    io.field(d.xa_hist_l[0]);
    io.field(d.xa_hist_l[1]);
    io.field(d.xa_hist_r[0]);
    io.field(d.xa_hist_r[1]);
    io.field(d.xa_stream_file);
    io.field(d.xa_stream_channel);
    io.field(d.xa_stream_coding);
    io.field(d.xa_stream_active);
    io.field(s.divisor);
    io.field(s.game_divisor);
    io.field(s.instant);
    io.field(d.pending_cmd);
    io.field(d.pending_active);
    io.field(x.pending_remaining);
    io.field(d.pending_second);
    io.field(d.queued_cmd);
    io.bytes(d.queued_params, kFifoBytes);
    io.field(d.queued_count);
    io.field(d.queued);
    io.field(d.pending_dataready);
    io.field(d.pending_dataready_stat);
    // Layout 0 ends here, at 4,935 bytes. Each further layout includes all the earlier parts.
    if (layout < 1)
        return;
    io.bytes(x.ring_marker, 4);
    io.field(d.ring_read);
    io.field(d.ring_write);
    io.field(d.pending_dataready_slot);
    io.field(x.deferred_word);
    // Each slot takes 2,340 data bytes plus two 4-byte counts, 2,348 in all. Starting at 4,955,
    // eight slots end at 23,739, the size of layout 1.
    for (auto& slot : d.ring) {
        io.bytes(slot.data, kSectorBytes);
        io.field(slot.consumed);
        io.field(slot.size);
    }
    if (layout < 2)
        return;
    io.bytes(x.tail_marker, 4);
    io.field(x.setloc_pending);
    if (layout < 3)
        return;
    io.bytes(x.speed_marker, 4);
    io.field(t.accel_block_accum);
    io.field(t.armed);
    io.field(t.armed_lba);
    io.field(t.active);
    io.field(t.active_index);
    io.field(t.next);
    io.field(t.last_lba);
    if (layout < 4)
        return;
    io.bytes(x.lid_marker, 4);
    io.field(d.lid_open);
    io.field(d.lid_shell_latch);
    io.field(d.lid_irq_pending);
    io.field(x.lid_close_remaining);
}

int32_t i32_at(const uint8_t* blob, uint32_t at)
{
    int32_t v;
    std::memcpy(&v, blob + at, sizeof v);
    return v;
}

bool in_range(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

// Staged here, not on the stack: device service may run on a small fiber stack.
Drive staged;

}  // namespace

void cdrom_snap_emit(SnapCursor& cursor, int layout)
{
    // The clock is read once, so all the deadlines are measured from the same cycle.
    const uint64_t at = now();
    Derived x;
    x.present_remaining = remaining(cd.irq_present_due, at);
    x.fifo_unread = data_fifo_has_unread() ? 1 : 0;
    // The stored deadline counts just while a command is pending; otherwise a stale one would make
    // equal states give different bytes.
    x.pending_remaining = cd.pending_active ? remaining(cd.pending_due, at) : 0;
    // Zero means no deadline, so the distance is stored plus one: a deadline due now or overdue
    // gives 1, one 100 cycles away gives 101.
    if (cd.pending_present_due) {
        const uint64_t dist = cd.pending_present_due > at ? cd.pending_present_due - at : 0;
        x.deferred_word = dist >= 0x7FFF'FFFF ? 0x8000'0000u : uint32_t(dist + 1);
    }
    x.setloc_pending = cd.setloc_pending ? 1 : 0;
    x.held_irq = cd.held_irq;
    x.held_count = uint8_t(cd.held_count);
    std::memcpy(x.held_response, cd.held_response, kHeldResponseBytes);
    x.lid_close_remaining = cd.lid_open ? remaining(cd.lid_close_due, at) : 0;
    Speed s{g_disc_speed_divisor, g_game_divisor, g_instant_max_per_frame};
    SpeedTail t{cd.accel_block_accum, uint8_t(warm.armed ? 1 : 0), warm.armed_lba, uint8_t(warm.active ? 1 : 0),
                warm.active_index, warm.next, warm.last_lba};
    Writer w{&cursor};
    walk(w, cd, s, x, t, layout);
}

}  // namespace cdrom

using namespace cdrom;

extern "C" uint32_t cdrom_snapshot_bytes(void) { return kCurrentBytes; }

// The buffer must hold cdrom_snapshot_bytes() bytes; a null pointer writes nothing.
extern "C" void cdrom_snapshot_write(uint8_t* out)
{
    if (!out)
        return;
    SnapCursor c{out, out + kCurrentBytes, 0, false};
    cdrom_snap_emit(c, 4);
}

// Works on the raw bytes and changes no drive state, so it can be asked about an image before
// deciding to load it. Each layout returns as soon as its own last part has passed.
extern "C" int cdrom_snapshot_validate(const uint8_t* blob, uint32_t size)
{
    if (!blob)
        return 0;
    if (size != kBaseBytes && size != kSecondBytes && size != kThirdBytes && size != kFourthBytes &&
        size != kCurrentBytes)
        return 0;
    // Values the drive indexes or divides by: a written image always has them in range.
    if (blob[kIndexRegAt] > 3)
        return 0;
    // The upper bound is inclusive: a count equal to the FIFO size means full, and a read position
    // there means fully read.
    if (!in_range(i32_at(blob, kParamCountAt), 0, kFifoBytes) || !in_range(i32_at(blob, kResponseReadAt), 0, kFifoBytes) ||
        !in_range(i32_at(blob, kResponseCountAt), 0, kFifoBytes) || !in_range(i32_at(blob, kQueuedCountAt), 0, kFifoBytes))
        return 0;
    if (!in_range(i32_at(blob, kLastSectorSizeAt), 0, kSectorBytes))
        return 0;
    if (blob[kHeldAt] > 5 || blob[kHeldAt + 1] > kHeldResponseBytes)
        return 0;
    if (i32_at(blob, kDivisorAt) < 0 || i32_at(blob, kGameDivisorAt) < 0 || !in_range(i32_at(blob, kInstantAt), 1, kInstantMax))
        return 0;
    if (size == kBaseBytes)
        return 1;
    if (std::memcmp(blob + kRingMarkerAt, "CDF2", 4) != 0)
        return 0;
    // The read slot, the write slot and the slot of the pending data-ready, each of which later
    // indexes the ring.
    for (uint32_t at : {kRingMarkerAt + 4, kRingMarkerAt + 8, kRingMarkerAt + 12})
        if (!in_range(i32_at(blob, at), 0, kRingSlots - 1))
            return 0;
    uint32_t deferred;
    std::memcpy(&deferred, blob + kDeferredAt, 4);
    if (deferred > kMaxDeferredWord)
        return 0;
    for (int i = 0; i < kRingSlots; ++i) {
        // The two counts follow the slot's data: for slot 0, consumed is at 4,955 + 2,340 = 7,295
        // and size at 7,299. Consumed is bounded by the slot's own size, so the unread remainder
        // cannot be negative.
        const uint32_t at = kSlotsAt + uint32_t(i) * kSlotBytes + kSectorBytes;
        const int32_t consumed = i32_at(blob, at), slot_size = i32_at(blob, at + 4);
        if (!in_range(slot_size, 0, kSectorBytes) || !in_range(consumed, 0, slot_size))
            return 0;
    }
    if (size == kSecondBytes)
        return 1;
    if (std::memcmp(blob + kTailMarkerAt, "CDF3", 4) != 0 || blob[kTailMarkerAt + 4] > 1)
        return 0;
    if (size == kThirdBytes)
        return 1;
    // The hold never exceeds a sector period; indices stay inside the route tables.
    const uint8_t* t = blob + kSpeedTailAt;
    // Offsets count from the marker: hold at 4, armed at 8, active at 13, route index at 14, next
    // entry at 18. Index -1 means no route, and is refused when the active flag is set.
    const bool speed_ok = std::memcmp(t, "CDF4", 4) == 0 && in_range(i32_at(t, 4), 0, int32_t(kSector1x)) &&
                          t[8] <= 1 && t[13] <= 1 && in_range(i32_at(t, 14), -1, kWarmRoutesMax - 1) &&
                          in_range(i32_at(t, 18), 0, kWarmRouteEntriesMax) && (t[13] == 0 || i32_at(t, 14) >= 0);
    if (!speed_ok)
        return 0;
    if (size == kFourthBytes)
        return 1;
    // The lid: flags, and a close at most the two seconds an opening lasts away.
    const uint8_t* l = blob + kLidTailAt;
    uint32_t close;
    std::memcpy(&close, l + 7, 4);
    // A closed lid may have neither an interrupt waiting nor time left to run, but its shell latch
    // may still be set, as a Getstat can follow the closing.
    return std::memcmp(l, "CDF5", 4) == 0 && l[4] <= 1 && l[5] <= 1 && l[6] <= 1 && close <= kLidReopenCycles &&
           (l[4] || (!l[6] && !close));
}

// Returns 0 with the live state untouched if validation fails. The staged drive is shared storage,
// so two reads must not overlap.
extern "C" int cdrom_snapshot_read(const uint8_t* blob, uint32_t size)
{
    if (!cdrom_snapshot_validate(blob, size))
        return 0;
    const int layout =
        size == kBaseBytes ? 0 : size == kSecondBytes ? 1 : size == kThirdBytes ? 2 : size == kFourthBytes ? 3 : 4;
    const uint64_t at = now();
    // Starting from the live drive keeps the present value of any field the image does not carry.
    staged = cd;
    Derived x;
    Speed s{};
    SpeedTail t;  // older layouts: no hold under way, no route armed or active
    Reader r{blob};
    walk(r, staged, s, x, t, layout);

    Drive& d = staged;
    // Validation doesn't check the FIFO size and position; out-of-range values become 0 here
    // instead of refusing the image. Size comes first because the position is checked against it.
    if (d.data_size < 0 || d.data_size > kSectorBytes)
        d.data_size = 0;
    if (d.data_pos < 0 || d.data_pos > d.data_size)
        d.data_pos = 0;
    d.last_sector_frame = x.last_frame;
    d.held_irq = x.held_irq;
    d.held_count = x.held_count;
    std::memcpy(d.held_response, x.held_response, kHeldResponseBytes);
    // Cleared because the staged copy began with the live flag, which layouts 0 and 1 would
    // otherwise inherit.
    d.setloc_pending = 0;
    if (layout == 0) {
        for (auto& slot : d.ring) {
            slot.size = 0;
            slot.consumed = 0;
        }
        // Layout 0 has no ring, so its data FIFO becomes slot 0 and the other slots stay empty. A
        // size of 2,048 with position 512 gives a slot with 1,536 bytes unread.
        std::memcpy(d.ring[0].data, d.data_fifo, kSectorBytes);
        d.ring[0].size = d.data_size;
        d.ring[0].consumed = d.data_pos;
        d.ring_read = d.ring_write = d.pending_dataready_slot = 0;
        d.pending_present_due = 0;
    } else {
        // Undoes the plus one: word 1 is due at this very cycle, word 101 in 100 cycles.
        d.pending_present_due = x.deferred_word ? at + (x.deferred_word - 1) : 0;
        if (layout >= 2)
            d.setloc_pending = x.setloc_pending;
    }
    d.irq_present_due = x.present_remaining ? at + x.present_remaining : 0;
    // The active flag, not the count, tells whether there is a deadline, so an active command with
    // 0 left is due immediately.
    d.pending_due = d.pending_active ? at + x.pending_remaining : 0;
    if (!d.reading)
        d.timing_next_due = 0;
    else if (d.read_delay > 0)
        d.timing_next_due = at + uint64_t(d.read_delay);
    d.accel_block_accum = t.accel_block_accum;
    if (layout >= 4) {
        d.lid_close_due = d.lid_open ? at + x.lid_close_remaining : 0;
    } else {
        // Older images carry no lid: an open one is taken from the status and opens again for two
        // seconds.
        d.lid_close_due = 0;
        // Cleared first, so the live drive's lid does not leak into an older image. The interrupt
        // flag stays 0 even if the lid is reopened below.
        d.lid_open = d.lid_shell_latch = d.lid_irq_pending = 0;
        if (iso_handle && (d.stat_reg & (kStatShellOpen | kStatError)) == (kStatShellOpen | kStatError)) {
            d.lid_open = 1;
            d.lid_close_due = at + kLidReopenCycles;
        }
    }
    // A shell-open bit with the lid closed is shown by the next Getstat once, then cleared.
    if (iso_handle && (d.stat_reg & kStatShellOpen))
        d.lid_shell_latch = 1;

    // From here on live state changes; everything above worked on the staged copy and locals.
    cd = d;
    g_disc_speed_divisor = s.divisor;
    g_game_divisor = s.game_divisor;
    g_instant_max_per_frame = s.instant;
    warm.armed = t.armed;
    warm.armed_lba = t.armed_lba;
    // A route this machine does not have cannot be under way.
    const bool known = t.active_index < warm.count;
    // With two routes configured, an image naming index 3 restores as inactive with index -1.
    warm.active = known ? t.active : 0;
    warm.active_index = known ? t.active_index : -1;
    warm.next = t.next;
    warm.last_lba = t.last_lba;
    return 1;
}

// The lid is the image's: a rollback restores it as it was, with the shell-open latch that lets the
// next Getstat clear the status bit.
extern "C" void cdrom_resync_deadlines_after_restore(void)
{
    // Rebuilds just the sector deadline, counting the remaining read delay from the clock as it
    // stands now. A drive that is not reading gets none; the other deadlines are left alone.
    if (!cd.reading)
        cd.timing_next_due = 0;
    else if (cd.read_delay > 0)
        cd.timing_next_due = now() + uint64_t(cd.read_delay);
}
