// Input exchange and lockstep admission: the input rings, INPUT bundles with redundancy and
// acknowledgements, the INPUT_CONFIRM proof that every peer resolved the same inputs, admission with
// its stall record, delay changes, priming after a load and the hard resynchronisation.
#include "session_internal.h"

#include <algorithm>
#include <cstring>

using namespace rnet_session_detail;

namespace {

// A bundle with an unchanged newest tick goes out at most once per 8 ms; a new newest tick is not
// held back by this limit.
constexpr uint64_t kBundleRepeatMs = 8;
constexpr uint64_t kConfirmRepeatMs = 4;
constexpr uint64_t kConfirmPumpEveryMs = 50;
// Sender and receiver share this limit: bundle_start reaches back no further than 64 ticks, and
// advance_tip gives up on a gap once it lies outside that reach. Changing it on one side alone
// would make a receiver skip ticks still being resent, or wait for ticks that no longer come.
constexpr uint32_t kResendTicks = 64;
constexpr uint32_t kWindowSlack = 8;
constexpr uint32_t kMinDelayChange = 2;
constexpr uint32_t kMaxDelayChange = 20;
// Marks an empty tip. Adding 1 wraps it to 0, so "the tick after the tip" is correct even when
// nothing is held yet.
constexpr uint32_t kNoTick = UINT32_MAX;

// Ticks RNET_RING_FRAMES apart share a slot, so whoever reads a slot must also compare the tick
// stored in it.
uint32_t slot_of(uint32_t tick) { return tick % RNET_RING_FRAMES; }

// Zero means "not set" in the stored times, so a clock reading of 0 is kept as 1.
uint64_t stamp(uint64_t now) { return now ? now : 1; }

RNetInputFrame neutral_frame(uint32_t tick)
{
    RNetInputFrame f{};
    f.tick = tick;
    f.valid = 1;
    return f;
}

// An observer owns no seat, so even the seat numbered cfg.local_slot counts as remote for it.
bool is_local_seat(const RNetSession* s, uint32_t seat) { return !s->observer && seat == s->cfg.local_slot; }

// Occupied seats whose inputs come from the wire: every occupied seat but our own.
bool remote_occupied(const RNetSession* s, uint32_t seat) { return seat_occupied(s, seat) && !is_local_seat(s, seat); }

// The frames every peer resolves for a tick, in seat order; false while one is missing.
bool build_frames(RNetSession* s, uint32_t tick, RNetInputFrame* frames)
{
    // Stops at the first missing frame, leaving the later entries of the array unwritten, so the
    // array is usable only after a true result.
    for (uint32_t seat = 0; seat < s->cfg.seats; ++seat) {
        if (is_local_seat(s, seat)) {
            if (!rnet_ring_get(&s->local_ring, tick, &frames[seat]))
                return false;
        } else if (seat_occupied(s, seat)) {
            if (!rnet_ring_get(&s->remote_ring[seat], tick, &frames[seat]))
                return false;
        } else {
            // An empty seat still contributes a frame, so the hash covers the same number of seats
            // on each peer.
            frames[seat] = neutral_frame(tick);
        }
    }
    return true;
}

// The desync flag stops admission and the confirm pump until it is cleared, as
// rnet_session_hard_resync does.
void set_desync(RNetSession* s, uint32_t tick, uint32_t local_hash, uint32_t remote_hash)
{
    s->desync = 1;
    s->desync_tick = tick;
    s->desync_local_hash = local_hash;
    s->desync_remote_hash = remote_hash;
}

void send_confirm(RNetSession* s, RNetLocalConfirm& lc)
{
    send_encoded(s, rnet_proto_encode_input_confirm(s->tx_buf, sizeof s->tx_buf, s->cfg.magic, s->cfg.session_id,
                                                    s->wire_id, s->rb_epoch, lc.tick, lc.hash));
    lc.sent_ms = stamp(now_ms(s));
}

bool confirm_due(const RNetSession* s, const RNetLocalConfirm& lc)
{
    // A confirmation not sent yet is due at once; after that it is repeated no sooner than 4 ms
    // after the last send.
    return lc.sent_ms == 0 || now_ms(s) - lc.sent_ms >= kConfirmRepeatMs;
}

// Computes and stores the local confirmation of a tick, checks it against what the peers sent and
// announces it. 0 when a frame is missing or a peer resolved the tick differently.
int prepare_confirm(RNetSession* s, uint32_t tick)
{
    RNetInputFrame frames[RNET_SESSION_MAX_SEATS];
    if (!build_frames(s, tick, frames))
        return 0;
    const uint32_t hash = rnet_session_confirm_hash(tick, frames, s->cfg.seats);
    RNetLocalConfirm& lc = s->local_confirm[slot_of(tick)];
    // When another tick takes over the slot, its send time starts from zero so the new hash goes
    // out at once. Recomputing the same tick keeps the old time, so repeated attempts stay within
    // the repeat limit.
    if (!lc.valid || lc.tick != tick)
        lc.sent_ms = 0;
    lc.tick = tick;
    lc.hash = hash;
    lc.valid = 1;
    bool mismatch = false;
    for (uint32_t seat = 0; seat < s->cfg.seats; ++seat) {
        if (!remote_occupied(s, seat))
            continue;
        const RNetRemoteConfirm& rc = s->remote_confirm[seat][slot_of(tick)];
        // The peer's slot may still hold a tick from an earlier or later lap of the ring, which
        // says nothing about this one.
        if (rc.valid && rc.tick == tick && rc.hash != hash) {
            set_desync(s, tick, hash, rc.hash);
            mismatch = true;
        }
    }
    // A mismatch is announced too: the peer that sent the other hash records the desync as well.
    if (confirm_due(s, lc))
        send_confirm(s, lc);
    return mismatch ? 0 : 1;
}

void record_stall(RNetSession* s, uint32_t code)
{
    const uint64_t now = now_ms(s);
    s->stall_code = code;
    // Only the first stall after a success opens a new streak; the following ones just lengthen
    // it.
    if (s->consec_stalls == 0)
        ++s->stall_streaks;
    ++s->consec_stalls;
    if (!s->stall_start_ms)
        s->stall_start_ms = stamp(now);
    s->stall_ms = now > s->stall_start_ms ? uint32_t(now - s->stall_start_ms) : 0;
    s->stall_max_ms = std::max(s->stall_max_ms, s->stall_ms);
}

void record_success(RNetSession* s)
{
    const uint64_t now = now_ms(s);
    // The success that ends a stall leaves the stall's full length in stall_ms; the next success
    // without a stall sets it back to 0.
    if (s->stall_start_ms) {
        s->stall_ms = now > s->stall_start_ms ? uint32_t(now - s->stall_start_ms) : 0;
        s->stall_max_ms = std::max(s->stall_max_ms, s->stall_ms);
        s->stall_start_ms = 0;
    } else {
        s->stall_ms = 0;
    }
    s->stall_code = RNET_STALL_OK;
    s->consec_stalls = 0;
    ++s->admit_ok;
}

int stall(RNetSession* s, uint32_t code)
{
    record_stall(s, code);
    return 0;
}

// The first tick of the next bundle: the redundancy and delay window, pulled back to the first tick
// a peer has not acknowledged, at most 64 ticks back.
uint32_t bundle_start(const RNetSession* s, uint32_t newest)
{
    const uint32_t w = std::max<uint32_t>(s->cfg.input_redundancy, 1);
    const uint32_t d = s->delay;
    // With redundancy 4 and delay 2 the span is 4 ticks, so newest 20 starts at 17. With delay 6
    // the span is 7 and the start is 14, which is the current simulation tick. The test below
    // keeps the subtraction from wrapping near tick 0.
    const uint32_t span = d < w ? w : d + 1;
    uint32_t start = newest + 1 >= span ? newest + 1 - span : 0;
    bool have = false;
    uint32_t lowest = 0;
    if (s->cfg.seats >= 3) {
        for (uint32_t seat = 0; seat < s->cfg.seats; ++seat) {
            if (!remote_occupied(s, seat))
                continue;
            // An unacknowledged seat and a tip of -1 both ask from tick 0.
            const uint32_t next = s->peer_held_valid[seat] ? s->peer_held[seat] + 1 : 0;
            // One bundle serves all peers, so the peer that is furthest behind decides where it
            // starts.
            lowest = have ? std::min(lowest, next) : next;
            have = true;
        }
    } else if (s->peer_held_pair < newest) {
        lowest = s->peer_held_pair + 1;
        have = true;
    }
    if (!have)
        return start;
    // Keeps the resend to 64 ticks: with newest 200 and lowest 100, the start becomes 137, and 137
    // to 200 is 64 ticks. The 64-bit sums prevent a wrap for large ticks.
    if (uint64_t(newest) + 1 >= kResendTicks + 1 && uint64_t(lowest) + kResendTicks <= newest)
        lowest = newest - (kResendTicks - 1);
    // Acknowledgements can only pull the start back. The redundancy window is sent even when the
    // peers already hold it.
    return std::min(start, lowest);
}

int flush_bundle(RNetSession* s, int count, uint32_t ack_tick, const uint32_t* acks)
{
    const int n = s->cfg.seats >= 3
                      ? rnet_proto_encode_input_acks(s->tx_buf, sizeof s->tx_buf, s->cfg.magic, s->cfg.session_id,
                                                     s->wire_id, s->rb_epoch, ack_tick, s->bundle_frames, count, acks,
                                                     s->cfg.seats)
                      : rnet_proto_encode_input(s->tx_buf, sizeof s->tx_buf, s->cfg.magic, s->cfg.session_id,
                                                s->wire_id, s->rb_epoch, ack_tick, s->bundle_frames, count);
    // An encoder failure counts as nothing sent, so send_bundle does not start its repeat timer
    // for it.
    if (n <= 0)
        return 0;
    send_encoded(s, n);
    ++s->input_sends;
    return 1;
}

// Decides whether a received frame may enter the ring. Because a store overwrites its slot, a
// frame far ahead or long past could push out one that is still needed. Before the session runs,
// sim_tick gives no useful reference and any tick passes.
bool frame_in_window(RNetSession* s, uint32_t sender, uint32_t tick)
{
    if (s->state != RNET_SESSION_RUNNING)
        return true;
    const uint64_t w = s->cfg.input_redundancy;
    const uint64_t sim = s->sim_tick;
    // At simulation tick 100 with delay 3 and redundancy 4, the newest tick accepted is 115;
    // frames below 88 go through the late check that follows.
    if (tick > sim + s->delay + w + kWindowSlack)
        return false;
    if (sim > w + kWindowSlack && tick < sim - w - kWindowSlack) {
        // A late frame newer than anything held from the seat still closes a gap.
        const RNetInputRing& ring = s->remote_ring[sender];
        for (const RNetInputFrame& f : ring.frames)
            if (f.valid && f.tick >= tick)
                return false;
        // Even a frame that closes a gap must lie within the 64 ticks a peer resends.
        return sim <= kResendTicks || uint64_t(tick) + kResendTicks >= sim;
    }
    return true;
}

// Raises the seat's contiguous tip over every tick now held. A gap further behind the newest tick
// held than the peer resends is stepped over: nothing fills it, and acknowledging below it for good
// would keep the peer resending its whole window.
void advance_tip(RNetSession* s, uint32_t sender)
{
    const RNetInputRing& ring = s->remote_ring[sender];
    uint32_t& tip = s->tip[sender];
    for (;;) {
        // An empty tip wraps to 0 here, so the run starts at tick 0 without a special case.
        while (rnet_ring_get(&ring, tip + 1, nullptr))
            ++tip;
        const uint64_t next = tip == kNoTick ? 0 : uint64_t(tip) + 1;
        bool any = false;
        uint32_t lowest = 0, highest = 0;
        for (const RNetInputFrame& f : ring.frames)
            if (f.valid && f.tick > next) {
                lowest = any ? std::min(lowest, f.tick) : f.tick;
                highest = any ? std::max(highest, f.tick) : f.tick;
                any = true;
            }
        // Take tip 10 with 12 onwards held. While the newest held tick is 74, the peer's window
        // still reaches back to 11, so the tip waits. At 75 the window starts at 12 and tick 11
        // can no longer arrive.
        if (!any || next + kResendTicks > highest)
            return;
        // The lowest tick above the gap is held, so the next pass moves the tip forward by at
        // least one and the loop ends. That tick is greater than next, so the subtraction cannot
        // wrap.
        tip = lowest - 1;
    }
}

// The acknowledgement of a two-seat INPUT: the peer's contiguous tip, so a tick lost in transit (or
// dropped as too far ahead) is sent again; 0 while nothing is held from tick 0 on.
uint32_t pair_ack(const RNetSession* s)
{
    // With two seats, the seat after our own is the peer.
    const uint32_t tip = s->tip[(s->cfg.local_slot + 1u) % s->cfg.seats];
    return tip == kNoTick ? 0 : tip;
}

void take_acks(RNetSession* s, uint32_t sender, const RNetWireMsg& m)
{
    if (s->cfg.seats >= 3) {
        if (!seat_occupied(s, sender) || m.ack_count != s->cfg.seats || s->observer)
            return;
        // Each sender reports one word per seat; the word at our seat says how far that sender
        // holds our inputs.
        const uint32_t word = m.acks[s->cfg.local_slot];
        const uint32_t held = s->peer_held[sender];
        // A seat's first word is taken as it is, even if it says nothing is held. After that the
        // value only rises, so bundles arriving out of order cannot lower it.
        if (!s->peer_held_valid[sender] || (word != kNoTick && (held == kNoTick || held < word))) {
            s->peer_held[sender] = word;
            s->peer_held_valid[sender] = 1;
        }
    } else if (m.ack_tick > s->peer_held_pair) {
        s->peer_held_pair = m.ack_tick;
    }
}

}  // namespace

namespace rnet_session_detail {

// Sends the local inputs up to the current tick plus the delay, as one or more messages. It may be
// called freely, since the repeat limit turns a quick second call for the same newest tick into
// nothing.
void send_bundle(RNetSession* s, bool ignore_busy)
{
    if (s->observer || s->state != RNET_SESSION_RUNNING || (s->busy && !ignore_busy) || s->suppress_input)
        return;
    const uint32_t newest = s->sim_tick + s->delay;
    const uint64_t now = now_ms(s);
    if (s->bundle_sent && s->bundle_tick == newest && now - s->bundle_ms < kBundleRepeatMs)
        return;
    const uint32_t start = bundle_start(s, newest);
    // With three or more seats take_acks reads only the per-seat words, so this single tick
    // matters as an acknowledgement just for two seats.
    const uint32_t ack_tick = s->cfg.seats >= 3
                                  ? rnet_ring_highest_valid(&s->remote_ring[(s->cfg.local_slot + 1u) % s->cfg.seats])
                                  : pair_ack(s);
    uint32_t acks[RNET_INPUT_MAX_ACKS] = {};
    for (uint32_t seat = 0; seat < s->cfg.seats; ++seat)
        acks[seat] = s->tip[seat];
    int count = 0;
    int sent = 0;
    // Ticks missing from the local ring are skipped, since each frame carries its own tick. A full
    // buffer is flushed midway and filling starts again at index 0. The loop leaves on equality
    // rather than on a "less than" test, so it also ends when newest is the largest 32-bit value.
    for (uint32_t t = start;; ++t) {
        if (rnet_ring_get(&s->local_ring, t, &s->bundle_frames[count]))
            ++count;
        if (count == RNET_INPUT_MAX_FRAMES || (t == newest && count > 0)) {
            sent += flush_bundle(s, count, ack_tick, acks);
            count = 0;
        }
        if (t == newest)
            break;
    }
    // The repeat timer starts only after a real send; otherwise a bundle without frames would
    // delay the next try.
    if (sent) {
        s->bundle_ms = now;
        s->bundle_tick = newest;
        s->bundle_sent = 1;
    }
}

// Re-announces or computes the confirmations of the window around a tick, so a lost INPUT_CONFIRM
// is repaired by the next attempt.
void announce_confirms(RNetSession* s, uint32_t tick)
{
    const uint32_t d = s->delay;
    // The reach back lies between 16 and 64 ticks. With delay 3 and redundancy 4 the sum 7 is
    // raised to 8, giving 16, so tick 100 covers 84 to 103.
    const uint32_t back = std::min(std::max(d + s->cfg.input_redundancy, 8u), 56u) + 8u;
    const uint32_t first = tick > back ? tick - back : 0;
    const uint32_t last = std::max(tick + d, first);
    for (uint32_t t = first;; ++t) {
        RNetLocalConfirm& lc = s->local_confirm[slot_of(t)];
        if (lc.valid && lc.tick == t) {
            if (confirm_due(s, lc))
                send_confirm(s, lc);
        } else {
            // Ticks ahead of the simulation are confirmed as soon as all their frames are held,
            // which lets the proof reach a peer before it needs that tick. A tick with a missing
            // frame is simply tried again at the next call.
            prepare_confirm(s, t);
        }
        if (t == last)
            break;
    }
}

// While the last admission stalled, the runtime may hold off asking again (starvation control,
// a frozen save) until the peer has run ahead; once it stopped asking altogether (the match is
// over and the runtime lingers before its goodbye) it asks no more. Either way the peer may still
// be waiting for one of our confirmations, so the pump repeats them now and then. Attempts repeat
// them far more often.
void confirm_pump(RNetSession* s)
{
    if (s->state != RNET_SESSION_RUNNING || s->busy || s->desync)
        return;
    const uint64_t now = now_ms(s);
    // Without a current stall the pump runs only when admission was attempted before and the last
    // attempt is at least 50 ms old.
    if (!s->consec_stalls && (!s->attempt_ms || now - s->attempt_ms < kConfirmPumpEveryMs))
        return;
    if (now - s->confirm_pump_ms < kConfirmPumpEveryMs)
        return;
    s->confirm_pump_ms = now;
    announce_confirms(s, s->sim_tick);
}

// The goodbye carries the confirmation of the last tick this peer admitted: once it stopped asking,
// only the pump repeats that one, and a peer that still waits for it may get nothing but the BYE.
int encode_bye(RNetSession* s)
{
    // At simulation tick 0 this wraps, but the condition below rejects that case and sends a plain
    // goodbye.
    const uint32_t last = s->sim_tick - 1;
    const RNetLocalConfirm& lc = s->local_confirm[slot_of(last)];
    if (s->state != RNET_SESSION_RUNNING || s->observer || !s->sim_tick || !lc.valid || lc.tick != last)
        return rnet_proto_encode_bye(s->tx_buf, sizeof s->tx_buf, s->cfg.magic, s->cfg.session_id, s->wire_id);
    return rnet_proto_encode_bye_confirm(s->tx_buf, sizeof s->tx_buf, s->cfg.magic, s->cfg.session_id, s->wire_id,
                                         s->rb_epoch, lc.tick, lc.hash);
}

// Admission samples for the current tick plus the delay, so the first ticks would have no local
// input. With delay 3, ticks 0 to 2 become neutral and the first sample lands on 3. Frames already
// present are kept.
void seed_delay_prefix(RNetSession* s)
{
    for (uint32_t t = 0; t < s->delay; ++t)
        if (!rnet_ring_get(&s->local_ring, t, nullptr)) {
            const RNetInputFrame f = neutral_frame(t);
            rnet_ring_store(&s->local_ring, &f);
        }
}

void on_input(RNetSession* s, const RNetWireMsg& m)
{
    // Ticks restart at 0 after a hard resync, so a message from the previous epoch could carry the
    // same tick numbers with other inputs.
    if (m.rb_epoch != s->rb_epoch)
        return;
    const uint32_t sender = m.sender;
    if (sender >= s->cfg.seats || is_local_seat(s, sender) || (s->observer && sender == s->wire_id))
        return;
    RNetInputRing& ring = s->remote_ring[sender];
    const uint64_t now = stamp(now_ms(s));
    for (uint32_t i = 0; i < m.frame_count && i < RNET_INPUT_MAX_FRAMES; ++i) {
        RNetInputFrame f = m.frames[i];
        // The first frame received for a tick stays. It may already be part of a confirmation sent
        // to the peers, so a repeat must not replace it.
        if (!frame_in_window(s, sender, f.tick) || rnet_ring_get(&ring, f.tick, nullptr))
            continue;
        f.valid = 1;
        f.payload_len = std::min<uint16_t>(f.payload_len, RNET_INPUT_MAX_PAYLOAD);
        rnet_ring_store(&ring, &f);
        s->arrival[sender][slot_of(f.tick)] = RNetArrival{f.tick, now};
    }
    advance_tip(s, sender);
    take_acks(s, sender, m);
}

void on_input_confirm(RNetSession* s, const RNetWireMsg& m)
{
    // Our own id never comes back legitimately; a forged one must not fake a peer's proof.
    if (m.rb_epoch != s->rb_epoch || m.sender >= s->cfg.seats || is_local_seat(s, m.sender))
        return;
    const uint32_t tick = m.confirm_tick;
    // Stored even if our own hash does not exist yet: prepare_confirm compares later. Whichever
    // side comes second finds the mismatch.
    s->remote_confirm[m.sender][slot_of(tick)] = RNetRemoteConfirm{tick, m.confirm_hash, 1};
    const RNetLocalConfirm& lc = s->local_confirm[slot_of(tick)];
    if (lc.valid && lc.tick == tick && lc.hash != m.confirm_hash)
        set_desync(s, tick, lc.hash, m.confirm_hash);
}

void on_delay_sync(RNetSession* s, const RNetWireMsg& m)
{
    const uint32_t effective = m.delay_tick;
    // Peers only ever propose 2..20; an older change than the last one seen is late or replayed.
    if (m.delay < kMinDelayChange || m.delay > kMaxDelayChange || effective < s->delay_change_tick)
        return;
    s->delay_change_tick = effective;
    // A change whose tick has been reached, or that arrives before the session runs, applies at
    // once; otherwise it waits for apply_pending_delay.
    if (s->state != RNET_SESSION_RUNNING || effective <= s->sim_tick) {
        s->delay = s->cfg.input_delay = m.delay;
        s->pending = 0;
        return;
    }
    s->pending = 1;
    s->pending_delay = m.delay;
    s->pending_tick = effective;
}

// Runs whenever the simulation tick moves, so the new delay is in force before admission of the
// effective tick.
void apply_pending_delay(RNetSession* s)
{
    if (s->pending && s->sim_tick >= s->pending_tick) {
        s->delay = s->cfg.input_delay = s->pending_delay;
        s->pending = 0;
    }
}

}  // namespace rnet_session_detail

extern "C" {

void rnet_ring_clear(RNetInputRing* ring)
{
    if (ring)
        std::memset(ring, 0, sizeof *ring);
}

void rnet_ring_store(RNetInputRing* ring, const RNetInputFrame* frame)
{
    // Replaces whatever the slot holds, without checking its age, so callers decide beforehand
    // whether a frame may enter.
    if (ring && frame && frame->valid)
        ring->frames[slot_of(frame->tick)] = *frame;
}

// A hit needs the exact tick, not just an occupied slot. Passing a null out turns the call into a
// presence test, and on a miss out is left unchanged.
int rnet_ring_get(const RNetInputRing* ring, uint32_t tick, RNetInputFrame* out)
{
    if (!ring)
        return 0;
    const RNetInputFrame& f = ring->frames[slot_of(tick)];
    if (!f.valid || f.tick != tick)
        return 0;
    if (out)
        *out = f;
    return 1;
}

// Returns the newest tick held, regardless of gaps below it. The result 0 can mean an empty ring
// or tick 0.
uint32_t rnet_ring_highest_valid(const RNetInputRing* ring)
{
    uint32_t best = 0;
    if (ring)
        for (const RNetInputFrame& f : ring->frames)
            if (f.valid && f.tick > best)
                best = f.tick;
    return best;
}

// Hashes the tick in little-endian order, then for each seat a length byte, a zero byte and the
// payload. Two seats with 2 payload bytes each give 12 bytes. All peers must build identical
// bytes, so any change of layout breaks confirmation between differing builds.
uint32_t rnet_session_confirm_hash(uint32_t tick, const RNetInputFrame* frames, uint32_t seats)
{
    uint8_t bytes[4 + RNET_SESSION_MAX_SEATS * (2 + RNET_INPUT_MAX_PAYLOAD)];
    size_t n = 0;
    bytes[n++] = uint8_t(tick);
    bytes[n++] = uint8_t(tick >> 8);
    bytes[n++] = uint8_t(tick >> 16);
    bytes[n++] = uint8_t(tick >> 24);
    for (uint32_t seat = 0; frames && seat < seats && seat < RNET_SESSION_MAX_SEATS; ++seat) {
        const uint8_t len = uint8_t(std::min<uint32_t>(frames[seat].payload_len, RNET_INPUT_MAX_PAYLOAD));
        bytes[n++] = len;
        bytes[n++] = 0;
        // Only the used part of the payload is hashed, so leftover bytes behind it cannot cause a
        // false desync.
        std::memcpy(bytes + n, frames[seat].payload, len);
        n += len;
    }
    return rnet_checksum(bytes, n);
}

// Tries to release one tick to the simulation and returns 1 once it is published. It samples and
// sends the local input first, then needs each occupied seat's frame and a matching hash from each
// remote one. After a stall it is meant to be called again with the same tick.
int rnet_session_try_admit(RNetSession* s, uint32_t tick)
{
    if (!s)
        return 0;
    if (s->state != RNET_SESSION_RUNNING)
        return stall(s, RNET_STALL_NOT_RUNNING);
    if (s->busy)
        return stall(s, RNET_STALL_STATE_XFER);
    if (tick != s->sim_tick)
        return stall(s, RNET_STALL_SIM_MISMATCH);
    if (s->desync)
        return stall(s, RNET_STALL_DESYNC);
    // Tells the confirm pump that the runtime is still asking. The refusals above do not count as
    // attempts.
    s->attempt_ms = stamp(now_ms(s));
    const uint32_t d = s->delay;
    if (!s->observer) {
        // Sampled once per target tick: a retry must not alter an input that may already have been
        // sent. At tick 100 with delay 3 the sample is stored for 103.
        if (!rnet_ring_get(&s->local_ring, tick + d, nullptr)) {
            RNetInputFrame f{};
            s->cb.sample_local(tick, &f, s->cb.user);
            f.tick = tick + d;
            f.valid = 1;
            f.payload_len = std::min<uint16_t>(f.payload_len, RNET_INPUT_MAX_PAYLOAD);
            rnet_ring_store(&s->local_ring, &f);
        }
        send_bundle(s, false);
    }
    // Done before any wait below, so our own stall does not keep a peer from getting the
    // confirmations it needs.
    announce_confirms(s, tick);
    if (!s->observer && !rnet_ring_get(&s->local_ring, tick, nullptr)) {
        send_bundle(s, false);
        return stall(s, RNET_STALL_WAIT_LOCAL);
    }
    RNetInputFrame frames[RNET_SESSION_MAX_SEATS];
    for (uint32_t seat = 0; seat < s->cfg.seats; ++seat)
        if (remote_occupied(s, seat) && !rnet_ring_get(&s->remote_ring[seat], tick, nullptr)) {
            send_bundle(s, false);
            return stall(s, RNET_STALL_WAIT_REMOTE);
        }
    // The checks above found all the frames, so the result needs no test.
    build_frames(s, tick, frames);
    const uint32_t resolved = rnet_session_confirm_hash(tick, frames, s->cfg.seats);
    // A zero from a differing peer hash has also set desync, which is then the code reported.
    if (!prepare_confirm(s, tick) || s->desync)
        return stall(s, s->desync ? RNET_STALL_DESYNC : RNET_STALL_WAIT_CONFIRM);
    const RNetLocalConfirm& lc = s->local_confirm[slot_of(tick)];
    if (lc.hash != resolved) {
        set_desync(s, tick, resolved, lc.hash);
        return stall(s, RNET_STALL_DESYNC);
    }
    for (uint32_t seat = 0; seat < s->cfg.seats; ++seat) {
        if (!remote_occupied(s, seat))
            continue;
        const RNetRemoteConfirm& rc = s->remote_confirm[seat][slot_of(tick)];
        // Holding a peer's input is not enough: the tick stays closed until that peer has
        // confirmed the same hash for exactly this tick.
        if (!rc.valid || rc.tick != tick || rc.hash != resolved) {
            prepare_confirm(s, tick);
            send_bundle(s, false);
            return stall(s, RNET_STALL_WAIT_CONFIRM);
        }
    }
    // Publishing does not move the simulation tick. The caller follows with rnet_session_advance;
    // another attempt before that would publish the same tick again.
    s->cb.publish(tick, frames, s->cfg.seats, s->cb.user);
    record_success(s);
    return 1;
}

const char* rnet_admit_stall_name(uint32_t code)
{
    // Indexed by stall code, so the order must follow the code values.
    static const char* const names[] = {"ok",      "not_running",      "state_xfer",        "sim_mismatch",
                                        "desync",  "wait_local_input", "wait_remote_input", "wait_confirm"};
    return code < sizeof names / sizeof names[0] ? names[code] : "unknown";
}

void rnet_session_advance(RNetSession* s)
{
    if (!s)
        return;
    ++s->sim_tick;
    apply_pending_delay(s);
}

// Moves only the tick and any delay change that falls due; rings, confirmations and the epoch stay
// as they are.
void rnet_session_set_sim_tick(RNetSession* s, uint32_t tick)
{
    if (!s)
        return;
    s->sim_tick = tick;
    apply_pending_delay(s);
}

int rnet_session_input_desync(RNetSession* s, uint32_t* tick, uint32_t* local_hash, uint32_t* remote_hash)
{
    if (!s || !s->desync)
        return 0;
    if (tick)
        *tick = s->desync_tick;
    if (local_hash)
        *local_hash = s->desync_local_hash;
    if (remote_hash)
        *remote_hash = s->desync_remote_hash;
    return 1;
}

int rnet_session_request_delay_change(RNetSession* s, uint32_t delay)
{
    if (!s || s->state != RNET_SESSION_RUNNING)
        return 0;
    const uint32_t want = std::clamp(delay, kMinDelayChange, kMaxDelayChange);
    // Leaves time for the announcement to reach the peers before the switch: at tick 100 with
    // delay 3 it takes effect at 114.
    const uint32_t effective = s->sim_tick + 2u * s->delay + 8u;
    if (!s->pending) {
        if (want == s->delay)
            return 0;
    } else if (!(s->sim_tick >= s->pending_tick || want != s->pending_delay)) {
        // Asking again for the change already pending only repeats the announcement. Choosing a
        // new effective tick each time would keep pushing the switch away.
        send_delay_sync(s);
        return 1;
    }
    s->pending = 1;
    s->pending_delay = uint8_t(want);
    s->pending_tick = effective;
    // From here on, on_delay_sync ignores changes with an earlier effective tick.
    s->delay_change_tick = effective;
    send_delay_sync(s);
    return 1;
}

// Fills all holes from the current tick to the delay tip, while admission samples only the tip
// itself. If the delay rises from 3 to 6 at tick 100, inputs exist up to 102 and admission would
// add just 106; this call also supplies 103 to 105.
int rnet_session_prepare_local_tip(RNetSession* s, uint32_t tick)
{
    if (!s || s->state != RNET_SESSION_RUNNING || tick != s->sim_tick)
        return 0;
    RNetInputFrame sampled{};
    bool have = false;
    for (uint32_t t = tick; t <= tick + s->delay; ++t) {
        if (rnet_ring_get(&s->local_ring, t, nullptr))
            continue;
        // One sample is taken at most, and only if a hole exists; the same input then fills each
        // of them.
        if (!have) {
            s->cb.sample_local(tick, &sampled, s->cb.user);
            sampled.payload_len = std::min<uint16_t>(sampled.payload_len, RNET_INPUT_MAX_PAYLOAD);
            sampled.valid = 1;
            have = true;
        }
        sampled.tick = t;
        rnet_ring_store(&s->local_ring, &sampled);
    }
    send_bundle(s, false);
    return 1;
}

// Overwrites the local inputs of the delay window with one given payload and sends them at once.
// With tick 50 and delay 3 it fills 50 to 52, leaving 53 to be sampled by admission. A refused
// call changes nothing, so a suppression set earlier remains.
void rnet_session_prime_delay_inputs(RNetSession* s, const uint8_t* data, uint32_t length)
{
    if (!s || s->state != RNET_SESSION_RUNNING || !data || length < 1 || length > RNET_INPUT_MAX_PAYLOAD)
        return;
    for (uint32_t t = s->sim_tick; t < s->sim_tick + s->delay; ++t) {
        RNetInputFrame f = neutral_frame(t);
        f.payload_len = uint16_t(length);
        std::memcpy(f.payload, data, length);
        rnet_ring_store(&s->local_ring, &f);
    }
    // Forgets the last send, so the repeat limit cannot hold back the primed inputs, and lifts the
    // suppression that a hard resync sets.
    s->bundle_ms = 0;
    s->bundle_tick = 0;
    s->bundle_sent = 0;
    s->suppress_input = 0;
    // The busy flag is ignored here, so the inputs go out even while it is still set.
    send_bundle(s, true);
}

int rnet_session_peek_input(RNetSession* s, uint32_t seat, uint32_t tick, RNetInputFrame* out)
{
    if (!s || seat >= s->cfg.seats)
        return 0;
    return rnet_ring_get(is_local_seat(s, seat) ? &s->local_ring : &s->remote_ring[seat], tick, out);
}

// An unoccupied seat yields a neutral frame for any tick and succeeds even with a null out,
// whereas an occupied one needs out and a held frame.
int rnet_session_peek_remote_input(RNetSession* s, uint32_t seat, uint32_t wire, RNetInputFrame* out)
{
    if (!s || seat >= s->cfg.seats || is_local_seat(s, seat))
        return 0;
    if (seat_occupied(s, seat))
        return out ? rnet_ring_get(&s->remote_ring[seat], wire, out) : 0;
    if (out)
        *out = neutral_frame(wire);
    return 1;
}

// Reports the newest tick held, which may lie beyond a gap, unlike the contiguous tip sent in
// acknowledgements.
int rnet_session_remote_tip(RNetSession* s, uint32_t seat, uint32_t* tick)
{
    if (!s || !tick || !remote_occupied(s, seat))
        return 0;
    *tick = rnet_ring_highest_valid(&s->remote_ring[seat]);
    return 1;
}

uint32_t rnet_session_remote_arrival_age_ms(RNetSession* s, uint32_t seat, uint32_t wire)
{
    if (!s || seat >= s->cfg.seats || is_local_seat(s, seat))
        return 0xFFFFFFFFu;
    const RNetArrival& a = s->arrival[seat][slot_of(wire)];
    if (!a.ms || a.tick != wire)
        return 0xFFFFFFFFu;
    const uint64_t now = now_ms(s);
    // The largest 32-bit value means "unknown", so real ages are capped one below it. A clock that
    // has not moved on gives 0.
    return now > a.ms ? uint32_t(std::min<uint64_t>(now - a.ms, 0xFFFFFFFEu)) : 0;
}

// Rings, tips and acknowledgement state are reset together, since a tip left behind would claim
// frames the ring no longer holds. Local inputs, confirmations and the epoch are kept.
void rnet_session_clear_remote_inputs(RNetSession* s)
{
    if (!s)
        return;
    for (uint32_t seat = 0; seat < RNET_SESSION_MAX_SEATS; ++seat) {
        if (!is_local_seat(s, seat))
            rnet_ring_clear(&s->remote_ring[seat]);
        s->peer_held[seat] = 0;
        s->peer_held_valid[seat] = 0;
        s->tip[seat] = kNoTick;
    }
    s->peer_held_pair = 0;
}

// Restarts the exchange at tick 0 with empty rings. The delay and the stall statistics are kept.
void rnet_session_hard_resync(RNetSession* s)
{
    if (!s)
        return;
    rnet_ring_clear(&s->local_ring);
    for (auto& r : s->remote_ring)
        rnet_ring_clear(&r);
    // Old confirmations must go, because the same tick numbers come round again with different
    // inputs and would be taken for a desync.
    std::memset(s->local_confirm, 0, sizeof s->local_confirm);
    std::memset(s->remote_confirm, 0, sizeof s->remote_confirm);
    std::memset(s->arrival, 0, sizeof s->arrival);
    s->desync = 0;
    s->desync_tick = s->desync_local_hash = s->desync_remote_hash = 0;
    for (uint32_t seat = 0; seat < RNET_SESSION_MAX_SEATS; ++seat) {
        s->peer_held[seat] = 0;
        s->peer_held_valid[seat] = 0;
        s->tip[seat] = kNoTick;
    }
    s->peer_held_pair = 0;
    s->bundle_ms = 0;
    s->bundle_tick = 0;
    s->bundle_sent = 0;
    s->sim_tick = 0;
    // Messages are accepted only within the same epoch, so peers must go through the same number
    // of resyncs to understand each other again.
    ++s->rb_epoch;
    s->last_take_slot = -1;
    rb_clear_queues(s);
    // Bundles stay held back until rnet_session_prime_delay_inputs or
    // rnet_session_set_input_send_suppress releases them.
    s->suppress_input = 1;
    s->pending = 0;
    // The tick restarts at 0: the next change's effective tick lies below the last one.
    s->delay_change_tick = 0;
}

// Affects input bundles only; confirmations are still sent.
void rnet_session_set_input_send_suppress(RNetSession* s, int on)
{
    if (s)
        s->suppress_input = on ? 1 : 0;
}

}  // extern "C"
