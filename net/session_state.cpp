// Bulk state transfer and state probes: a blob of up to 8 MiB moves from one sender to its receivers
// in 1,120-byte chunks with a window, per-receiver acknowledgement of the contiguous prefix, timed
// go-back-N resends and an end-to-end FNV-1a check; ICE links adapt the window and carry it to the next
// transfer. A probe first asks the receivers whether they already hold the blob.
#include "session_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace rnet_session_detail;

namespace {

// The sender cuts at multiples of this size and the receiver keeps one bitmap bit per multiple, so
// both ends must agree on it. Only the last chunk may be shorter: 3,000 bytes travel as 1,120 +
// 1,120 + 760.
constexpr uint32_t kChunk = RNET_STATE_CHUNK_MAX;
// The one op that a guest sends, to seat 0; the remaining ops up to kOpMax go from the host to
// guests.
constexpr uint8_t kOpGuest = 5;
constexpr uint8_t kOpMax = 6;
// One past the last seat index, so the session's taken field can hold an incoming seat, this value
// for the outgoing transfer, or -1 for nothing taken.
constexpr int32_t kTakenOutgoing = RNET_SESSION_MAX_SEATS;

constexpr uint32_t kUdpWindow = 262144;
constexpr uint32_t kUdpChunks = 128;
constexpr uint32_t kUdpTimeoutMs = 40;
constexpr uint32_t kIceWindowMin = 32768;
constexpr uint32_t kIceWindowMax = 262144;
constexpr uint32_t kIceChunksMin = 16;
constexpr uint32_t kIceChunksMax = 64;
constexpr uint32_t kIceTimeoutMs = 80;
constexpr uint32_t kIceTimeoutMax = 180;
constexpr uint32_t kIceTimeoutFloor = 40;
constexpr uint64_t kAckEveryMs = 4;
constexpr uint64_t kReackEveryMs = 20;
constexpr uint64_t kProbeEveryMs = 8;
constexpr uint64_t kProbeReplyEveryMs = 50;
constexpr uint64_t kProgressEveryMs = 500;
constexpr int kDriveRounds = 3;

bool on_ice(const RNetSession* s)
{
    return s->transport.mode == RNET_TRANSPORT_ICE || s->transport.mode == RNET_TRANSPORT_ICE_HUB;
}

// Zero stands for "not yet" in fields such as last_progress, last_send and reack_ms, so a clock
// reading of 0 is reported as 1.
uint64_t stamp(const RNetSession* s)
{
    const uint64_t now = now_ms(s);
    return now ? now : 1;
}

bool op_allowed_to_send(const RNetSession* s, uint8_t op)
{
    if (op > kOpMax)
        return false;
    return op == kOpGuest ? !s->host : s->host;
}

// Builds the receiver bit mask, one bit per seat. With four seats, local seat 0 and seats 1 and 3
// occupied, the result is 0b1010. A rollback peer narrows it to that one seat, and 0 means there
// is nobody to send to, which callers treat as failure.
uint32_t default_receivers(const RNetSession* s, uint8_t op)
{
    if (op == kOpGuest)
        return 1u;
    const int local = s->cfg.local_slot;
    if (s->rb_peer_slot >= 0) {
        const int p = s->rb_peer_slot;
        return p < RNET_SESSION_MAX_SEATS && p != local && seat_occupied(s, uint32_t(p)) ? 1u << p : 0u;
    }
    uint32_t mask = 0;
    for (uint32_t i = 0; i < s->cfg.seats && i < RNET_SESSION_MAX_SEATS; ++i)
        if (int(i) != local && seat_occupied(s, i))
            mask |= 1u << i;
    return mask;
}

// While a rollback peer is set, transfer and probe messages from any other seat are ignored.
bool sender_filtered(const RNetSession* s, uint8_t sender)
{
    return s->rb_peer_slot >= 0 && int(sender) != s->rb_peer_slot;
}

void send_begin(RNetSession* s)
{
    const RNetOutXfer& o = s->out;
    send_encoded(s, rnet_proto_encode_state_begin(s->tx_buf, sizeof s->tx_buf, s->cfg.magic, s->cfg.session_id,
                                                  s->wire_id, o.op, o.value, o.id, o.size, o.checksum));
    s->out.last_begin = stamp(s);
}

void send_ack(RNetSession* s, uint32_t id, uint32_t acked)
{
    send_encoded(s, rnet_proto_encode_state_ack(s->tx_buf, sizeof s->tx_buf, s->cfg.magic, s->cfg.session_id,
                                                s->wire_id, id, acked));
}

void send_probe_reply(RNetSession* s)
{
    const RNetProbe& p = s->probe;
    send_encoded(s, rnet_proto_encode_state_probe_reply(s->tx_buf, sizeof s->tx_buf, s->cfg.magic,
                                                        s->cfg.session_id, s->wire_id, p.op, p.value, p.reply_value,
                                                        p.size, p.checksum));
    s->probe.last_send = stamp(s);
}

void send_probe_done(RNetSession* s, uint8_t op, uint8_t value, uint32_t size, uint32_t checksum)
{
    send_encoded(s, rnet_proto_encode_state_probe_done(s->tx_buf, sizeof s->tx_buf, s->cfg.magic, s->cfg.session_id,
                                                       s->wire_id, op, value, size, checksum));
}

void release_out(RNetSession* s)
{
    std::free(s->out.data);
    s->out = RNetOutXfer{};
}

// Frees one seat's incoming record and is harmless on an empty one. A completed transfer first
// marks its memo finished, so that late chunks or a repeated BEGIN for that id are still
// acknowledged in full once the buffer is gone. An incomplete one leaves the memo unfinished, and
// its id then gets no further answer.
void release_in(RNetSession* s, int seat)
{
    RNetInXfer& r = s->in[seat];
    if (r.active && r.complete && s->memo[seat].id == r.id)
        s->memo[seat].finished = 1;
    std::free(r.data);
    r.data = nullptr;
    r.active = r.complete = 0;
    r.contiguous = 0;
}

void clear_probe(RNetSession* s) { s->probe = RNetProbe{}; }

// Starts from the full size, so an empty receiver mask counts as fully acknowledged. That is how a
// transfer completes when its last receiver is dropped.
uint32_t lowest_acked(const RNetOutXfer& o)
{
    uint32_t lowest = o.size;
    for (int i = 0; i < RNET_SESSION_MAX_SEATS; ++i)
        if ((o.receivers >> i) & 1u && o.acked[i] < lowest)
            lowest = o.acked[i];
    return lowest;
}

// Sets complete once the slowest receiver holds everything; the buffer stays until the runtime
// finishes the transfer. On ICE the remembered window and burst are only raised here, while losses
// in drive_sender lower them.
void check_complete(RNetSession* s)
{
    RNetOutXfer& o = s->out;
    if (!o.active || o.complete || lowest_acked(o) < o.size)
        return;
    o.complete = 1;
    if (on_ice(s)) {
        if (s->learned_window < o.window)
            s->learned_window = o.window;
        if (s->learned_chunks < o.chunks)
            s->learned_chunks = o.chunks;
    }
}

void progress_line(RNetSession* s, uint32_t lowest, uint64_t now)
{
    RNetOutXfer& o = s->out;
    // Prints on the first call, whenever the slowest receiver has moved, and otherwise once per
    // kProgressEveryMs, so a stalled transfer still shows up in the log.
    if (o.logged && lowest == o.last_logged_acked && now - o.last_log < kProgressEveryMs)
        return;
    const uint64_t elapsed = now > o.start_ms ? now - o.start_ms : 0;
    // The product needs 64 bits, since 8 MiB times 1,000 exceeds 32. For example, 1,048,576 bytes
    // in 500 ms gives 2,048 KiB/s.
    const unsigned rate = elapsed ? unsigned(uint64_t(lowest) * 1000u / elapsed / 1024u) : 0u;
    char suffix[64] = "";
    const int receivers = __builtin_popcount(o.receivers);
    if (receivers > 1) {
        int done = 0;
        for (int i = 0; i < RNET_SESSION_MAX_SEATS; ++i)
            done += (o.receivers >> i) & 1u && o.acked[i] >= o.size;
        std::snprintf(suffix, sizeof suffix, " rcv_done=%d/%d mask=0x%02x", done, receivers, unsigned(o.receivers));
    }
    std::fprintf(stderr, "rnet_state: xfer_id=%u op=%u %u/%u acked (%u KiB/s) cwnd=%u chunks=%u to=%ums%s%s\n",
                 unsigned(o.id), unsigned(o.op), unsigned(lowest), unsigned(o.size), rate, unsigned(o.window),
                 unsigned(o.chunks), unsigned(o.timeout_ms), on_ice(s) ? " (ice)" : "", suffix);
    o.logged = 1;
    o.last_log = now;
    o.last_logged_acked = lowest;
}

// One sending step: repeat BEGIN if needed, rewind for receivers that timed out, then send a burst
// inside the window. One next_offset serves all receivers, so a rewind for one resends the same
// bytes to the others, which accept duplicates.
void drive_sender(RNetSession* s)
{
    RNetOutXfer& o = s->out;
    if (!o.active || o.complete || !o.data)
        return;
    const uint64_t now = stamp(s);
    const bool ice = on_ice(s);
    bool any_zero = false;
    for (int i = 0; i < RNET_SESSION_MAX_SEATS; ++i)
        any_zero |= (o.receivers >> i) & 1u && o.acked[i] == 0;
    // A receiver with nothing acknowledged may have missed BEGIN, and without it ignores every
    // chunk. Repeating it is harmless, because on_begin answers a known id with its current
    // progress.
    if (any_zero && now - o.last_begin >= (ice ? kIceTimeoutMs : kUdpTimeoutMs))
        send_begin(s);
    const uint32_t lowest = lowest_acked(o);
    if (lowest < o.size) {
        bool loss = false;
        for (int i = 0; i < RNET_SESSION_MAX_SEATS; ++i) {
            if (!((o.receivers >> i) & 1u) || o.acked[i] >= o.size)
                continue;
            // Until a receiver's first progress its timeout runs from the start of the transfer.
            const uint64_t since = o.last_progress[i] ? o.last_progress[i] : o.start_ms;
            if (now < since + o.timeout_ms)
                continue;
            bool rewound = false;
            // Go back to this receiver's prefix, unless an earlier rewind in this loop already
            // went at least as far.
            if (o.acked[i] < o.next_offset) {
                o.next_offset = o.acked[i];
                rewound = true;
            }
            // Restarting the timer limits each receiver to one rewind per timeout; otherwise each
            // call would rewind again before the resent chunks could be acknowledged.
            o.last_progress[i] = now;
            // A timeout counts as loss if it moved the offset back or hit the slowest receiver. A
            // faster receiver already covered by another's rewind adds nothing.
            loss |= rewound || o.acked[i] == lowest;
        }
        if (loss && ice) {
            // Back off by halving, with floors of 8,192 bytes and 4 chunks: a window of 32,768
            // goes to 16,384, then 8,192, and stays there. The timeout grows by 20 ms per loss up
            // to kIceTimeoutMax.
            o.window = o.window < 16385 ? 8192 : o.window / 2;
            o.chunks = o.chunks < 9 ? 4 : o.chunks / 2;
            o.timeout_ms = o.timeout_ms + 20 < kIceTimeoutMax ? o.timeout_ms + 20 : kIceTimeoutMax;
            // The remembered values follow the window down at once, so a lossy link affects the
            // next transfer even if this one does not complete.
            if (s->learned_window > o.window)
                s->learned_window = o.window;
            if (s->learned_chunks > o.chunks)
                s->learned_chunks = o.chunks;
        }
        // After a rewind an acknowledgement can jump ahead, because the receiver already held
        // later chunks. Bytes that every receiver has are skipped.
        if (o.next_offset < lowest)
            o.next_offset = lowest;
        // The window is measured from the slowest receiver's prefix, not from next_offset, so
        // unacknowledged data stays bounded. The burst count additionally limits what one call
        // sends.
        const uint64_t limit64 = uint64_t(lowest) + o.window;
        const uint32_t limit = limit64 < o.size ? uint32_t(limit64) : o.size;
        for (uint32_t n = 0; n < o.chunks && o.next_offset < limit; ++n) {
            const uint32_t len = o.size - o.next_offset < kChunk ? o.size - o.next_offset : kChunk;
            const int bytes = rnet_proto_encode_state_chunk(s->tx_buf, sizeof s->tx_buf, s->cfg.magic,
                                                            s->cfg.session_id, s->wire_id, o.id, o.next_offset,
                                                            o.data + o.next_offset, int(len));
            // A failed encode ends the burst without moving next_offset, so the same chunk is
            // tried on the next call.
            if (bytes <= 0)
                break;
            send_encoded(s, bytes);
            o.next_offset += len;
        }
        progress_line(s, lowest, now);
    }
    check_complete(s);
}

// Applies one receiver's acknowledgement of its contiguous prefix. Messages from seats outside the
// receiver mask or for another transfer id are dropped, and the count is clamped to the blob size.
void on_ack(RNetSession* s, const RNetWireMsg& m)
{
    RNetOutXfer& o = s->out;
    if (!o.active || m.sender >= RNET_SESSION_MAX_SEATS || !((o.receivers >> m.sender) & 1u) || m.xfer_id != o.id)
        return;
    const int r = m.sender;
    const uint32_t acked = m.acked_bytes < o.size ? m.acked_bytes : o.size;
    // A zero means a restart only for a receiver that is partway through. One that has
    // acknowledged the full size is not reopened, and the zero sent in reply to BEGIN changes
    // nothing.
    if (acked == 0 && o.acked[r] > 0 && o.acked[r] < o.size) {
        // The receiver found a bad copy and starts over: so does its share of the sending.
        o.acked[r] = 0;
        o.next_offset = 0;
        o.last_progress[r] = stamp(s);
    } else if (acked > o.acked[r]) {
        // Taken before the update so that growth depends on the slowest receiver moving;
        // acknowledgements from faster ones leave the window alone.
        const uint32_t before = lowest_acked(o);
        o.acked[r] = acked;
        o.last_progress[r] = stamp(s);
        if (lowest_acked(o) > before && on_ice(s)) {
            // Each advance adds 8,192 bytes and 2 chunks and takes 5 ms off the timeout, within
            // the ICE limits. From 32,768 it takes 28 advances to reach 262,144.
            if (o.window + 8192 <= kIceWindowMax)
                o.window += 8192;
            o.chunks = o.chunks + 2 < kIceChunksMax ? o.chunks + 2 : kIceChunksMax;
            o.timeout_ms = o.timeout_ms >= kIceTimeoutFloor + 5 ? o.timeout_ms - 5 : kIceTimeoutFloor;
        }
    }
    check_complete(s);
}

// Distance from the memo's id to a new one: 24 bits between guest-originated ids, else 30 bits.
uint32_t id_distance(uint32_t memo_id, uint32_t id, uint32_t* mask)
{
    const bool guest = (memo_id & 0x40000000u) && (id & 0x40000000u);
    *mask = guest ? 0xFFFFFFu : 0x3FFFFFFFu;
    // Modular subtraction makes the distance survive wraparound. From id 5 to 6 it is 1; from 5
    // back to 4 it is 0x3FFFFFFF, which on_begin reads as older because it exceeds half the mask.
    return (id - memo_id) & *mask;
}

// Opens an incoming transfer, or answers a repeated BEGIN. The memo holds the last accepted id per
// seat and outlives the buffer, which is what separates a repeat, a stale message and a new
// transfer.
void on_begin(RNetSession* s, const RNetWireMsg& m)
{
    const uint8_t from = m.sender;
    if (from == s->wire_id || from >= RNET_SESSION_MAX_SEATS || m.state_op > kOpMax)
        return;
    // The guest op is accepted by the host from a seat other than 0; the other ops are accepted by
    // non-hosts.
    if (m.state_op == kOpGuest ? (!s->host || from == 0) : s->host)
        return;
    // Id 0 is reserved, because a memo with id 0 means that nothing has been accepted from that
    // seat.
    if (m.state_size == 0 || m.state_size > kStateMaxBytes || m.xfer_id == 0)
        return;
    RNetInMemo& memo = s->memo[from];
    RNetInXfer& r = s->in[from];
    if (memo.id != 0) {
        if (memo.id == m.xfer_id) {
            // The same id with a different size, checksum, op or value is ignored rather than
            // allowed to alter the transfer in progress.
            if (memo.size != m.state_size || memo.checksum != m.state_checksum || memo.op != m.state_op ||
                memo.value != m.state_value)
                return;
            // A repeat reports progress without resetting it: the full size once finished,
            // otherwise the current prefix.
            if (memo.finished)
                send_ack(s, memo.id, memo.size);
            else if (r.active && r.id == m.xfer_id && r.data)
                send_ack(s, r.id, r.contiguous);
            return;
        }
        uint32_t mask = 0;
        const uint32_t d = id_distance(memo.id, m.xfer_id, &mask);
        // Distance 0 or more than half the id space means a delayed BEGIN from an earlier
        // transfer, which must not replace the newer one.
        if (d == 0 || d > mask / 2)
            return;
    }
    // A new transfer settles a probe that came from the other side, and also one of our own that
    // asked just this seat.
    if (s->probe.active && (!s->probe.mine || s->probe.receivers == (1u << from)))
        clear_probe(s);
    // An outgoing transfer aimed at this seat alone gives way to the incoming one; one with
    // further receivers carries on.
    if (s->out.active && s->out.receivers == (1u << from)) {
        release_out(s);
        if (s->taken == kTakenOutgoing)
            s->taken = -1;
    }
    release_in(s, from);
    // taken must not keep pointing at this seat, or a later finish call would release the new
    // transfer in place of the one the runtime took.
    if (s->taken == from)
        s->taken = -1;
    r.data = static_cast<uint8_t*>(std::calloc(1, m.state_size));
    // The memo has not been updated yet, so the sender's next BEGIN with this id still counts as
    // new and retries the allocation.
    if (!r.data) {
        recompute_busy(s);
        return;
    }
    r.active = 1;
    r.complete = 0;
    r.op = m.state_op;
    r.value = m.state_value;
    r.id = m.xfer_id;
    r.size = m.state_size;
    r.checksum = m.state_checksum;
    r.contiguous = 0;
    r.ack_sent = 0;
    r.last_ack_ms = 0;
    std::memset(r.bitmap, 0, sizeof r.bitmap);
    s->busy = 1;
    memo = RNetInMemo{m.xfer_id, m.state_size, m.state_checksum, m.state_op, m.state_value, 0, 0};
    send_ack(s, r.id, 0);
    r.last_ack_ms = stamp(s);
    r.ack_sent = 1;
}

// Stores a chunk, extends the contiguous prefix and acknowledges it. Chunks may arrive in any
// order or more than once; a duplicate rewrites the same bytes and bit until the transfer is
// complete.
void on_chunk(RNetSession* s, const RNetWireMsg& m)
{
    const uint8_t from = m.sender;
    if (from == s->wire_id || from >= RNET_SESSION_MAX_SEATS)
        return;
    RNetInXfer& r = s->in[from];
    const uint64_t now = stamp(s);
    if (!(r.active && r.data && r.id == m.xfer_id)) {
        RNetInMemo& memo = s->memo[from];
        // The sender is still sending a transfer already released here, so the final
        // acknowledgement was probably lost. It is repeated from the memo, at most once per
        // kReackEveryMs.
        if (memo.id != 0 && memo.id == m.xfer_id && memo.finished &&
            (memo.reack_ms == 0 || now - memo.reack_ms >= kReackEveryMs)) {
            send_ack(s, memo.id, memo.size);
            memo.reack_ms = now;
        }
        return;
    }
    // The sum is taken in 64 bits so that a large offset plus length cannot wrap past the bounds
    // check protecting the copy below.
    const uint64_t end = uint64_t(m.chunk_offset) + m.chunk_len;
    if (m.chunk_len == 0 || end > r.size)
        return;
    if (r.complete) {
        if (now - r.last_ack_ms >= kAckEveryMs) {
            send_ack(s, r.id, r.size);
            r.last_ack_ms = now;
        }
        return;
    }
    std::memcpy(r.data + m.chunk_offset, m.chunk_data, m.chunk_len);
    // Offset 2,240 is chunk 2, stored as bit 2 of byte 0.
    const uint32_t bit = m.chunk_offset / kChunk;
    r.bitmap[bit >> 3] |= uint8_t(1u << (bit & 7));
    // Walks over every chunk now present. For 3,000 bytes with chunks 0 and 2 stored the prefix is
    // 1,120; when chunk 1 arrives it moves to 2,240 and then, with the short last step, to 3,000.
    while (r.contiguous < r.size) {
        const uint32_t next = r.contiguous / kChunk;
        if (!((r.bitmap[next >> 3] >> (next & 7)) & 1u))
            break;
        const uint32_t step = r.size - r.contiguous < kChunk ? r.size - r.contiguous : kChunk;
        r.contiguous += step;
    }
    if (r.contiguous >= r.size) {
        // Verified before the full size is acknowledged: the sender must never complete on a bad copy.
        if (rnet_proto_checksum(r.data, r.size) == r.checksum) {
            r.complete = 1;
        } else {
            std::fprintf(stderr, "rnet_state: xfer_id=%u from slot %u failed its checksum; receiving again\n",
                         unsigned(r.id), unsigned(from));
            // With the prefix back at 0, the acknowledgement below carries 0, which makes on_ack
            // restart the sender for this seat.
            r.contiguous = 0;
            std::memset(r.bitmap, 0, sizeof r.bitmap);
        }
        send_ack(s, r.id, r.contiguous);
        r.last_ack_ms = now;
        r.ack_sent = 1;
        return;
    }
    // ICE acknowledges every chunk, since its window grows on acknowledgements; other transports
    // send one at most every kAckEveryMs after the first.
    if (on_ice(s) || !r.ack_sent || now - r.last_ack_ms >= kAckEveryMs) {
        send_ack(s, r.id, r.contiguous);
        r.last_ack_ms = now;
        r.ack_sent = 1;
    }
}

// Repeats probe messages until they are answered. The asking side resends every kProbeEveryMs with
// the mask of seats heard so far, and those seats stay silent. The answering side repeats an
// agreeing reply until DONE arrives.
void drive_probe(RNetSession* s)
{
    RNetProbe& p = s->probe;
    const uint64_t now = stamp(s);
    if (p.mine) {
        if ((p.replied & p.receivers) == p.receivers)
            return;
        if (p.last_send && now - p.last_send < kProbeEveryMs)
            return;
        send_encoded(s, rnet_proto_encode_state_probe_ex(s->tx_buf, sizeof s->tx_buf, s->cfg.magic,
                                                         s->cfg.session_id, s->wire_id, p.op, p.value, p.size,
                                                         p.checksum, uint8_t(p.replied)));
        p.last_send = now;
        return;
    }
    if (p.awaiting_done && p.reply_value && now - p.last_send >= kProbeReplyEveryMs)
        send_probe_reply(s);
}

bool probe_matches(const RNetProbe& p, const RNetWireMsg& m)
{
    return p.op == m.state_op && p.value == m.state_value && p.size == m.state_size && p.checksum == m.state_checksum;
}

// Records a probe for the runtime to answer. A repeat of an answered probe gets the stored answer
// again without asking the runtime, and a different probe replaces the current record, answered or
// not.
void on_probe(RNetSession* s, const RNetWireMsg& m)
{
    if (s->host || m.sender == s->wire_id || m.sender >= RNET_SESSION_MAX_SEATS || m.state_size > kStateMaxBytes)
        return;
    if (s->wire_id < RNET_SESSION_MAX_SEATS && ((m.probe_replied_mask >> s->wire_id) & 1u))
        return;
    if (state_xfer_active(s))
        return;
    RNetProbe& p = s->probe;
    if (p.active && !p.mine && p.answered && probe_matches(p, m)) {
        send_probe_reply(s);
        return;
    }
    if (p.active && !p.mine && p.pending_reply && probe_matches(p, m))
        return;  // still waiting for the runtime's answer
    p = RNetProbe{};
    p.active = 1;
    p.pending_reply = 1;
    p.op = m.state_op;
    p.value = m.state_value;
    p.size = m.state_size;
    p.checksum = m.state_checksum;
    if (p.size)
        s->busy = 1;
}

void on_probe_reply(RNetSession* s, const RNetWireMsg& m)
{
    const uint8_t from = m.sender;
    if (from == s->wire_id || from >= RNET_SESSION_MAX_SEATS)
        return;
    RNetProbe& p = s->probe;
    if (p.active && p.mine) {
        // A reply counts only from a seat that was asked and for the same op, value, size and
        // checksum. A later reply from the same seat overrides its earlier verdict.
        if ((p.receivers >> from) & 1u && probe_matches(p, m)) {
            p.replied |= 1u << from;
            if (m.probe_agree)
                p.agreed |= 1u << from;
            else
                p.agreed &= ~(1u << from);
        }
        return;
    }
    // The probe is over here, yet a receiver still repeats its agreement, so it missed DONE. The
    // saved copy lets DONE be sent again.
    const RNetProbeDone& d = s->probe_done;
    if (!p.active && d.valid && m.probe_agree && d.op == m.state_op && d.value == m.state_value &&
        d.size == m.state_size && d.checksum == m.state_checksum)
        send_probe_done(s, d.op, d.value, d.size, d.checksum);
}

void on_probe_done(RNetSession* s, const RNetWireMsg& m)
{
    RNetProbe& p = s->probe;
    if (m.sender == s->wire_id || !p.active || p.mine || !p.awaiting_done || !probe_matches(p, m))
        return;
    clear_probe(s);
    recompute_busy(s);
}

}  // namespace

namespace rnet_session_detail {

// Counts completed transfers that have not been released yet, so a finished blob still blocks a
// new transfer or probe until the runtime finishes it.
bool state_xfer_active(const RNetSession* s)
{
    if (s->out.active)
        return true;
    for (const RNetInXfer& r : s->in)
        if (r.active)
            return true;
    return false;
}

bool state_xfer_incomplete(const RNetSession* s)
{
    if (s->out.active && !s->out.complete)
        return true;
    for (const RNetInXfer& r : s->in)
        if (r.active && !r.complete)
            return true;
    return false;
}

// A probe of size 0 moves no data and does not make the session busy.
void recompute_busy(RNetSession* s)
{
    s->busy = state_xfer_active(s) || (s->probe.active && s->probe.size != 0) ? 1 : 0;
}

void on_state_message(RNetSession* s, const RNetWireMsg& m)
{
    if (sender_filtered(s, m.sender))
        return;
    switch (m.type) {
    case RNET_MSG_STATE_BEGIN:
        on_begin(s, m);
        break;
    case RNET_MSG_STATE_CHUNK:
        on_chunk(s, m);
        break;
    case RNET_MSG_STATE_ACK:
        on_ack(s, m);
        break;
    case RNET_MSG_STATE_PROBE:
        on_probe(s, m);
        break;
    case RNET_MSG_STATE_PROBE_REPLY:
        on_probe_reply(s, m);
        break;
    case RNET_MSG_STATE_PROBE_DONE:
        on_probe_done(s, m);
        break;
    default:
        break;
    }
}

// Called repeatedly to move probes and transfers along. Alternating receives with sends lets fresh
// acknowledgements open the window within one call, for up to four sending steps; the closing
// receive picks up what arrived after the last one.
void state_pump(RNetSession* s)
{
    if (s->probe.active)
        drive_probe(s);
    if (!state_xfer_active(s))
        return;
    drive_sender(s);
    for (int i = 0; i < kDriveRounds && state_xfer_incomplete(s); ++i) {
        pump_recv(s);
        drive_sender(s);
    }
    if (state_xfer_incomplete(s))
        pump_recv(s);
}

// Frees the buffers but leaves taken and busy alone, so the caller has to reset both.
void state_release_all(RNetSession* s)
{
    release_out(s);
    for (int i = 0; i < RNET_SESSION_MAX_SEATS; ++i)
        release_in(s, i);
}

}  // namespace rnet_session_detail

extern "C" {

// Starts a transfer and returns 0, or -1 if the session is not running, is an observer, has a
// transfer that is not released, or has no receivers. The blob is copied, so the caller may reuse
// its buffer on return.
int rnet_session_state_begin(RNetSession* s, uint8_t op, uint8_t value, const void* data, uint32_t size)
{
    if (!s || !data || size == 0 || size > kStateMaxBytes || s->state != RNET_SESSION_RUNNING || s->observer ||
        state_xfer_active(s) || !op_allowed_to_send(s, op))
        return -1;
    const uint32_t receivers = default_receivers(s, op);
    if (!receivers)
        return -1;
    clear_probe(s);
    release_out(s);
    if (s->taken == kTakenOutgoing)
        s->taken = -1;
    auto* copy = static_cast<uint8_t*>(std::malloc(size));
    if (!copy) {
        // The probe was cleared above, so busy has to be worked out again even though no transfer
        // started.
        recompute_busy(s);
        return -1;
    }
    std::memcpy(copy, data, size);
    RNetOutXfer& o = s->out;
    o.active = 1;
    o.data = copy;
    o.op = op;
    o.value = value;
    uint32_t counter = ++s->xfer_counter;
    // Skips 0 when the counter wraps, because receivers reject a transfer id of 0.
    if (counter == 0)
        counter = ++s->xfer_counter;
    // Guest ids carry bit 30, the slot minus one in bits 24 to 29 and a 24-bit counter: slot 3
    // with counter 5 gives 0x42000005. Host ids are the plain counter.
    o.id = op == kOpGuest
               ? (counter & 0xFFFFFFu) | (uint32_t(s->cfg.local_slot - 1) & 0x3Fu) << 24 | 0x40000000u
               : counter;
    o.size = size;
    o.checksum = rnet_proto_checksum(copy, size);
    o.receivers = receivers;
    o.start_ms = stamp(s);
    if (on_ice(s)) {
        const uint32_t w = s->learned_window ? s->learned_window : kIceWindowMin;
        // The remembered window is clamped into the starting range, so 8,192 left by heavy loss
        // still begins at 32,768. An unset chunk count likewise becomes kIceChunksMin.
        o.window = w < kIceWindowMin ? kIceWindowMin : w > kIceWindowMax ? kIceWindowMax : w;
        const uint32_t c = s->learned_chunks;
        o.chunks = c < kIceChunksMin ? kIceChunksMin : c > kIceChunksMax ? kIceChunksMax : c;
        o.timeout_ms = kIceTimeoutMs;
    } else {
        o.window = kUdpWindow;
        o.chunks = kUdpChunks;
        o.timeout_ms = kUdpTimeoutMs;
    }
    s->busy = 1;
    send_begin(s);
    drive_sender(s);
    return 0;
}

// Reports work still in progress. Unlike the session's busy flag it returns 0 for a completed
// transfer that waits to be finished.
int rnet_session_state_busy(RNetSession* s)
{
    if (!s)
        return 0;
    const RNetProbe& p = s->probe;
    if (p.active && p.mine && (p.replied & p.receivers) != p.receivers)
        return 1;
    if (p.active && !p.mine && (p.pending_reply || p.awaiting_done))
        return 1;
    return state_xfer_incomplete(s) ? 1 : 0;
}

// Offers a completed transfer, the outgoing one first and then incoming ones by lowest seat.
// Nothing is consumed: the data pointer still belongs to the session, and the same transfer is
// offered until it is released. A newer BEGIN from that seat also releases it.
int rnet_session_state_take_ready_from(RNetSession* s, int* slot, uint8_t* op, uint8_t* value, const uint8_t** data,
                                       uint32_t* size)
{
    if (!s)
        return 0;
    int found = -1;
    if (s->out.active && s->out.complete)
        found = kTakenOutgoing;
    for (int i = 0; found < 0 && i < RNET_SESSION_MAX_SEATS; ++i)
        if (s->in[i].active && s->in[i].complete)
            found = i;
    if (found < 0)
        return 0;
    const bool outgoing = found == kTakenOutgoing;
    if (slot)
        *slot = outgoing ? s->cfg.local_slot : found;
    if (op)
        *op = outgoing ? s->out.op : s->in[found].op;
    if (value)
        *value = outgoing ? s->out.value : s->in[found].value;
    if (data)
        *data = outgoing ? s->out.data : s->in[found].data;
    if (size)
        *size = outgoing ? s->out.size : s->in[found].size;
    s->taken = found;
    return 1;
}

int rnet_session_state_take_ready(RNetSession* s, uint8_t* op, uint8_t* value, const uint8_t** data, uint32_t* size)
{
    return rnet_session_state_take_ready_from(s, nullptr, op, value, data, size);
}

// Releases by slot: -1 means everything, the local slot means the outgoing transfer, and another
// seat means its incoming record. An observer has no outgoing transfer, so its local slot is
// treated as an incoming seat.
void rnet_session_state_finish_from(RNetSession* s, int slot, int resync)
{
    if (!s)
        return;
    if (slot == -1) {
        state_release_all(s);
    } else if (slot == s->cfg.local_slot && !s->observer) {
        release_out(s);
    } else if (slot >= 0 && slot < RNET_SESSION_MAX_SEATS) {
        release_in(s, slot);
    }
    s->taken = -1;
    if (resync)
        rnet_session_hard_resync(s);
    recompute_busy(s);
}

// Releases the transfer last taken. If that record is gone it picks a completed one in the same
// order as taking, and if none is complete it releases everything, including transfers still under
// way.
void rnet_session_state_finish(RNetSession* s, int resync)
{
    if (!s)
        return;
    int t = s->taken;
    const bool named = t == kTakenOutgoing ? s->out.active != 0 : t >= 0 && t < kTakenOutgoing && s->in[t].active;
    if (!named) {
        t = -1;
        if (s->out.active && s->out.complete)
            t = kTakenOutgoing;
        for (int i = 0; t < 0 && i < RNET_SESSION_MAX_SEATS; ++i)
            if (s->in[i].active && s->in[i].complete)
                t = i;
    }
    if (t == kTakenOutgoing)
        release_out(s);
    else if (t >= 0)
        release_in(s, t);
    else
        state_release_all(s);
    s->taken = -1;
    if (resync)
        rnet_session_hard_resync(s);
    recompute_busy(s);
}

// Stops waiting for a seat in the outgoing transfer and in our own probe; data arriving from that
// seat is untouched. With seat 1 done and seat 2 halfway, dropping seat 2 completes the transfer
// at once.
int rnet_session_state_drop_peer(RNetSession* s, int slot)
{
    if (!s || slot < 0 || slot >= RNET_SESSION_MAX_SEATS)
        return 0;
    const uint32_t bit = 1u << slot;
    int removed = 0;
    if (s->out.active && (s->out.receivers & bit)) {
        s->out.receivers &= ~bit;
        s->out.acked[slot] = 0;
        check_complete(s);
        removed = 1;
    }
    if (s->probe.active && s->probe.mine && (s->probe.receivers & bit)) {
        s->probe.receivers &= ~bit;
        removed = 1;
    }
    return removed;
}

int rnet_session_state_progress(RNetSession* s, int slot, uint32_t* acked, uint32_t* size)
{
    if (!s || slot < 0 || slot >= RNET_SESSION_MAX_SEATS || !s->out.active || !((s->out.receivers >> slot) & 1u))
        return 0;
    if (acked)
        *acked = s->out.acked[slot];
    if (size)
        *size = s->out.size;
    return 1;
}

uint32_t rnet_session_state_pending_receivers(RNetSession* s)
{
    if (!s || !s->out.active)
        return 0;
    uint32_t mask = s->out.receivers;
    for (int i = 0; i < RNET_SESSION_MAX_SEATS; ++i)
        if (s->out.acked[i] >= s->out.size)
            mask &= ~(1u << i);
    return mask;
}

uint32_t rnet_session_state_inbound_mask(RNetSession* s)
{
    if (!s)
        return 0;
    uint32_t mask = 0;
    for (int i = 0; i < RNET_SESSION_MAX_SEATS; ++i)
        if (s->in[i].active)
            mask |= 1u << i;
    return mask;
}

// The host asks its receivers whether they hold a blob with this checksum. An own probe still
// waiting for replies blocks a new one; a fully answered one is replaced.
int rnet_session_state_probe(RNetSession* s, uint8_t op, uint8_t value, uint32_t size, uint32_t checksum)
{
    if (!s || !s->host || s->state != RNET_SESSION_RUNNING || state_xfer_active(s) || op > kOpMax ||
        op == kOpGuest || size > kStateMaxBytes)
        return -1;
    const RNetProbe& old = s->probe;
    if (old.active && old.mine && (old.replied & old.receivers) != old.receivers)
        return -1;
    const uint32_t receivers = default_receivers(s, op);
    if (!receivers)
        return -1;
    s->probe = RNetProbe{};
    // Forgets the previous DONE, so that late replies to the old probe are no longer answered with
    // it.
    s->probe_done = RNetProbeDone{};
    RNetProbe& p = s->probe;
    p.active = 1;
    p.mine = 1;
    p.receivers = receivers;
    p.op = op;
    p.value = value;
    p.size = size;
    p.checksum = checksum;
    if (size)
        s->busy = 1;
    drive_probe(s);
    return 0;
}

// Returns 1 once every remaining receiver has replied. The probe stays active, so the call can be
// repeated until the finish call or a new transfer clears it.
int rnet_session_state_probe_take_reply(RNetSession* s, int* all_agree)
{
    if (!s || !s->probe.active || !s->probe.mine)
        return 0;
    const RNetProbe& p = s->probe;
    if ((p.replied & p.receivers) != p.receivers)
        return 0;
    if (all_agree)
        *all_agree = (p.agreed & p.receivers) == p.receivers;
    return 1;
}

int rnet_session_state_probe_take_reply_from(RNetSession* s, int slot, int* agree)
{
    if (!s || !s->probe.active || !s->probe.mine || slot < 0 || slot >= RNET_SESSION_MAX_SEATS)
        return 0;
    const uint32_t bit = 1u << slot;
    if (!(s->probe.receivers & s->probe.replied & bit))
        return 0;
    if (agree)
        *agree = (s->probe.agreed & bit) ? 1 : 0;
    return 1;
}

int rnet_session_state_probe_replies(RNetSession* s, uint32_t* asked, uint32_t* replied, uint32_t* agreed)
{
    if (!s || !s->probe.active || !s->probe.mine)
        return 0;
    const RNetProbe& p = s->probe;
    if (asked)
        *asked = p.receivers;
    // Masked with the current receivers, so a reply from a seat dropped since then does not count.
    if (replied)
        *replied = p.replied & p.receivers;
    if (agreed)
        *agreed = p.agreed & p.receivers;
    return 1;
}

int rnet_session_state_probe_pending(RNetSession* s, uint8_t* op, uint8_t* value, uint32_t* size, uint32_t* checksum)
{
    if (!s || !s->probe.active || s->probe.mine || !s->probe.pending_reply)
        return 0;
    const RNetProbe& p = s->probe;
    if (op)
        *op = p.op;
    if (value)
        *value = p.value;
    if (size)
        *size = p.size;
    if (checksum)
        *checksum = p.checksum;
    return 1;
}

// Sends the runtime's answer and decides how long the record lives. After a refusal it stays, so a
// repeated probe gets the same answer, until a BEGIN from the other side clears it.
int rnet_session_state_probe_reply(RNetSession* s, int agree)
{
    if (!s || !s->probe.active || s->probe.mine || !s->probe.pending_reply)
        return -1;
    RNetProbe& p = s->probe;
    p.reply_value = agree ? 1 : 0;
    p.pending_reply = 0;
    p.answered = 1;
    send_probe_reply(s);
    const bool load_op = p.op == 1 || p.op == 4;
    // With the record gone, a lost reply is recovered by the asker's next probe, which is recorded
    // afresh and put to the runtime again.
    if (p.size == 0 || (p.reply_value && load_op)) {
        // Nothing will follow: a probe that moves no data, or a load the receiver already holds.
        clear_probe(s);
        recompute_busy(s);
        return 0;
    }
    // Agreement on any other op keeps the reply repeating until DONE confirms that the asker has
    // moved on.
    if (p.reply_value)
        p.awaiting_done = 1;
    return 0;
}

// Ends our own probe. DONE goes out only if data was at stake and all receivers agreed; otherwise
// the receivers that agreed are freed by the BEGIN of the transfer that follows.
void rnet_session_state_probe_finish(RNetSession* s)
{
    if (!s)
        return;
    const RNetProbe& p = s->probe;
    if (p.active && p.mine && p.size != 0 && (p.replied & p.receivers) == p.receivers &&
        (p.agreed & p.receivers) == p.receivers) {
        send_probe_done(s, p.op, p.value, p.size, p.checksum);
        // Saved before clear_probe, because p refers to the record being cleared.
        s->probe_done = RNetProbeDone{1, p.op, p.value, p.size, p.checksum};
    }
    clear_probe(s);
    recompute_busy(s);
}

}  // extern "C"
