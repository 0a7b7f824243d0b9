// Rollback control channel: the session carries episode sync, sealed input rows, baselines, post
// digests, frame commits and resolved watermarks between the peers' rollback engines, queueing what
// arrives with duplicate, in-place and evict-by-epoch rules. Also serial-transfer records and mod-set
// texts.
#include "session_internal.h"

#include <cstdio>
#include <cstring>

using namespace rnet_session_detail;

namespace {

// Spacing of the drop warnings once the first has been printed, so a host that stops draining does
// not flood stderr from the receive path.
constexpr uint32_t kDropLogEvery = 64;

// The counter is shared by the message kinds that report drops here, so the name in a warning is
// only the kind that happened to hit the printing count. The 1st, 64th and 128th drops print, and
// those between are just counted. The total stays readable through rnet_session_rb_ctrl_dropped.
void count_drop(RNetSession* s, const char* name)
{
    ++s->rb_dropped;
    if (s->rb_dropped == 1 || s->rb_dropped % kDropLogEvery == 0)
        std::fprintf(stderr,
                     "recomp_net: %s dropped -- episode-control queue full (%d entries, %u dropped this session); the "
                     "host is not draining rb_* messages between pumps\n",
                     name, 32, unsigned(s->rb_dropped));
}

// A negative rb_peer_slot turns the filter off. With rb_peer_slot at 2, a sync, baseline or post
// message from seat 1 is discarded without being counted as a drop. Seal rows, commits and
// resolved ticks do not pass through this check.
bool peer_filtered(const RNetSession* s, uint8_t sender)
{
    return s->rb_peer_slot >= 0 && int(sender) != s->rb_peer_slot;
}

// Room for a message of `epoch`: while full, an older oldest entry goes; else the message is dropped.
template <class Q>
bool evict_by_epoch(RNetSession* s, Q& q, uint32_t epoch, const char* name)
{
    while (q.count >= Q::capacity) {
        // The signed difference keeps the order right across counter wrap. For an incoming epoch
        // 7, an oldest entry of epoch 5 gives -2 and is evicted; one of epoch 7 gives 0 and stays,
        // so the newcomer is dropped. An oldest epoch of 0xFFFFFFFF against an incoming 1 also
        // gives -2 and goes. Only the head is examined, so older epochs queued behind a newer one
        // are not searched for.
        if (int32_t(q.oldest().epoch - epoch) < 0) {
            q.pop();
            continue;
        }
        count_drop(s, name);
        return false;
    }
    // True means at least one slot is free. Callers must check this before push, which has no
    // bound of its own and would overwrite the oldest entry in a full ring.
    return true;
}

// A resent sync is recognised only while its twin is still queued; once the host has taken that
// one, the same message is queued again. Unlike the kinds that evict by epoch, a full sync queue
// keeps what it has and refuses the newcomer.
void on_sync(RNetSession* s, const RNetWireMsg& m)
{
    if (peer_filtered(s, m.sender))
        return;
    const RNetRbSyncEntry e{m.rb_epoch_id, m.rb_mismatch_tick, m.rb_load_tick, m.rb_target_tick,
                            m.rb_corrected_slot,   m.rb_kind,          m.rb_flags,    m.sender};
    auto& q = s->rb_sync_q;
    for (uint32_t i = 0; i < q.count; ++i) {
        const RNetRbSyncEntry& o = q.at(i);
        // Every field has to match, so two syncs of one epoch that differ only in target tick or
        // flags are both kept, in arrival order.
        if (o.sender == e.sender && o.epoch == e.epoch && o.mismatch_tick == e.mismatch_tick &&
            o.load_tick == e.load_tick && o.target_tick == e.target_tick && o.corrected_slot == e.corrected_slot &&
            o.kind == e.kind && o.flags == e.flags)
            return;
    }
    if (q.count >= q.capacity) {
        count_drop(s, "RB_SYNC");
        return;
    }
    q.push(e);
}

void on_seal_rows(RNetSession* s, const RNetWireMsg& m)
{
    auto& q = s->rb_seal_q;
    // The clamp bounds the memcpy into the fixed rows array below. It is applied before the
    // duplicate scan so that the scan compares against the count as stored.
    const uint16_t count = m.seal_count < RNET_SEAL_MAX_ROWS ? m.seal_count : RNET_SEAL_MAX_ROWS;
    for (uint32_t i = 0; i < q.count; ++i) {
        const RNetRbSealEntry& o = q.at(i);
        // Rows are identified by sender, epoch, tick range, slot, first row and count. The row
        // contents are not compared: a message with the same identity leaves the queued rows as
        // they are.
        if (o.sender == m.sender && o.epoch == m.rb_epoch_id && o.base_tick == m.rb_mismatch_tick &&
            o.target_tick == m.rb_target_tick && o.slot == m.seal_slot && o.first_row == m.seal_first_row &&
            o.count == count)
            return;
    }
    if (!evict_by_epoch(s, q, m.rb_epoch_id, "RB_SEAL_ROWS"))
        return;
    // Zeroing first leaves the rows beyond count defined, since only count rows are copied in.
    RNetRbSealEntry e{};
    e.epoch = m.rb_epoch_id;
    e.base_tick = m.rb_mismatch_tick;
    e.target_tick = m.rb_target_tick;
    e.first_row = m.seal_first_row;
    e.slot = m.seal_slot;
    e.count = count;
    std::memcpy(e.rows, m.seal_rows, sizeof(RNetSealRow) * count);
    e.sender = m.sender;
    q.push(e);
}

// A repeat for the same sender, epoch and load tick refreshes the waiting entry instead of adding
// one, so the host reads the latest digests and ready value at the entry's original place in the
// queue. The search runs before the room check, which lets a refresh succeed even when the queue
// is full.
void on_baseline(RNetSession* s, const RNetWireMsg& m)
{
    if (peer_filtered(s, m.sender))
        return;
    auto& q = s->rb_baseline_q;
    for (uint32_t i = 0; i < q.count; ++i) {
        RNetRbBaselineEntry& o = q.at(i);
        if (o.sender == m.sender && o.epoch == m.rb_epoch_id && o.load_tick == m.rb_load_tick) {
            o.digest = m.rb_digest;
            o.ready = m.baseline_ready;
            o.digest2 = m.baseline_digest2;
            o.aux = m.baseline_aux;
            return;
        }
    }
    if (!evict_by_epoch(s, q, m.rb_epoch_id, "RB_BASELINE"))
        return;
    q.push(RNetRbBaselineEntry{m.rb_epoch_id, m.rb_load_tick, m.rb_digest, m.baseline_ready, m.baseline_digest2,
                               m.baseline_aux, m.sender});
}

// Follows the baseline rule, keyed by sender, epoch and tip tick: a later post overwrites the
// digests and flag of one not yet taken.
void on_post(RNetSession* s, const RNetWireMsg& m)
{
    if (peer_filtered(s, m.sender))
        return;
    auto& q = s->rb_post_q;
    for (uint32_t i = 0; i < q.count; ++i) {
        RNetRbPostEntry& o = q.at(i);
        if (o.sender == m.sender && o.epoch == m.rb_epoch_id && o.tip_tick == m.rb_target_tick) {
            o.digest = m.rb_digest;
            o.digest2 = m.post_digest2;
            o.flag = m.post_flag;
            return;
        }
    }
    if (!evict_by_epoch(s, q, m.rb_epoch_id, "RB_POST"))
        return;
    q.push(RNetRbPostEntry{m.rb_epoch_id, m.rb_target_tick, m.rb_digest, m.post_digest2, m.post_flag, m.sender});
}

// A resolved tick is a watermark, so one entry per sender is enough and only the highest matters.
// Intermediate values are merged away before the host sees them.
void on_resolved(RNetSession* s, const RNetWireMsg& m)
{
    auto& q = s->rb_resolved_q;
    for (uint32_t i = 0; i < q.count; ++i) {
        RNetRbResolvedEntry& o = q.at(i);
        if (o.sender == m.sender) {
            // Compared as a signed difference to survive wrap. With 10 queued, 12 raises it and a
            // late 8 gives -2 and is ignored; from 0xFFFFFFFE, a new tick of 1 gives 3 and counts
            // as newer.
            if (int32_t(m.resolved_tick - o.tick) > 0)
                o.tick = m.resolved_tick;
            return;
        }
    }
    if (q.count >= q.capacity) {
        count_drop(s, "RB_RESOLVED");
        return;
    }
    q.push(RNetRbResolvedEntry{m.resolved_tick, m.sender});
}

// Callers encode into tx_buf while building the arguments, so the buffer is overwritten even when
// this refuses to send, and they must test the session for null themselves beforehand. A length of
// zero or less is treated as a failed encoding. A return of 0 means the message was passed to
// send_encoded, not that a peer received it.
int send_if_running(RNetSession* s, int length)
{
    if (!s || s->state != RNET_SESSION_RUNNING || length <= 0)
        return -1;
    send_encoded(s, length);
    return 0;
}

}  // namespace

namespace rnet_session_detail {

void on_rb_message(RNetSession* s, const RNetWireMsg& m)
{
    // Messages carrying our own wire id are ignored, so an echo of our own traffic never reaches
    // the host as if a peer had sent it.
    if (m.sender == s->wire_id)
        return;
    switch (m.type) {
    case RNET_MSG_RB_SYNC:
        on_sync(s, m);
        break;
    case RNET_MSG_RB_SEAL_ROWS:
        on_seal_rows(s, m);
        break;
    case RNET_MSG_RB_BASELINE:
        on_baseline(s, m);
        break;
    case RNET_MSG_RB_POST:
        on_post(s, m);
        break;
    case RNET_MSG_RB_FRAME_COMMIT:
        // Commits favour the newest: a full queue discards its oldest entry to make room, and this
        // is not counted in rb_dropped.
        if (s->rb_commit_q.count >= s->rb_commit_q.capacity)
            s->rb_commit_q.pop();
        s->rb_commit_q.push(RNetRbCommitEntry{m.commit_tick, m.commit_digest, m.sender});
        break;
    case RNET_MSG_RB_RESOLVED:
        on_resolved(s, m);
        break;
    case RNET_MSG_SIO_MULTI_XFER:
        // Serial records use the same discard-oldest rule. They store no sender, so polling them
        // does not change last_take_slot.
        if (s->sio_q.count >= s->sio_q.capacity)
            s->sio_q.pop();
        s->sio_q.push(RNetSioEntry{m.sio_value, m.sio_half1, m.sio_half2, m.sio_channel});
        break;
    // There is a single slot for the text, so a newer one replaces any the host has not taken yet.
    case RNET_MSG_MODSET:
        std::memcpy(s->modset_text, m.modset_text, sizeof s->modset_text);
        // Forces termination whatever arrived, because rnet_session_take_modset runs strlen on
        // this array.
        s->modset_text[RNET_MODSET_MAX_TEXT] = '\0';
        s->modset_present = 1;
        break;
    case RNET_MSG_MODSET_ACK:
        // The sender indexes the per-seat arrays and selects a mask bit, so it must be in range
        // before either use.
        if (m.sender < RNET_SESSION_MAX_SEATS) {
            s->modset_ack_status[m.sender] = m.modset_ack_status;
            std::memcpy(s->modset_ack_text[m.sender], m.modset_ack_text, sizeof s->modset_ack_text[m.sender]);
            s->modset_ack_text[m.sender][RNET_MODSET_ACK_MAX_TEXT] = '\0';
            // The bit marks an unread answer from that seat. A second answer before the first is
            // taken overwrites its status and text and leaves one bit set, so the host sees only
            // the later one.
            s->modset_ack_mask |= 1u << m.sender;
        }
        break;
    default:
        break;
    }
}

// Only the six rollback queues are emptied. Serial records, mod-set texts and answers, the drop
// total and last_take_slot keep their values.
void rb_clear_queues(RNetSession* s)
{
    s->rb_sync_q.clear();
    s->rb_seal_q.clear();
    s->rb_baseline_q.clear();
    s->rb_post_q.clear();
    s->rb_commit_q.clear();
    s->rb_resolved_q.clear();
}

}  // namespace rnet_session_detail

extern "C" {

int rnet_session_send_rb_sync(RNetSession* s, uint32_t epoch_id, uint32_t mismatch_tick, uint32_t load_tick,
                              uint32_t target_tick, uint8_t corrected_slot, uint8_t kind, uint8_t flags)
{
    if (!s)
        return -1;
    return send_if_running(s, rnet_proto_encode_rb_sync(s->tx_buf, sizeof s->tx_buf, s->cfg.magic, s->cfg.session_id,
                                                        s->wire_id, epoch_id, mismatch_tick, load_tick, target_tick,
                                                        corrected_slot, kind, flags));
}

// Rows past RNET_SEAL_MAX_ROWS are left out without an error, so a longer run has to be sent in
// several calls with first_row advanced each time.
int rnet_session_send_rb_seal_rows(RNetSession* s, uint32_t epoch_id, uint32_t seal_base_tick, uint32_t target_tick,
                                   uint8_t row_slot, uint32_t first_row, const RNetInputRow* rows, uint16_t count)
{
    if (!s || !rows)
        return -1;
    const int n = count < RNET_SEAL_MAX_ROWS ? count : RNET_SEAL_MAX_ROWS;
    RNetSealRow wire[RNET_SEAL_MAX_ROWS];
    for (int i = 0; i < n; ++i) {
        const RNetInputRow& r = rows[i];
        // The row's own tick is not put on the wire; the receiver rebuilds it from first_row. The
        // byte order used here must match the unpacking in rnet_session_take_rb_seal_rows.
        wire[i].word = r.buttons;
        wire[i].bytes[0] = uint8_t(r.x);
        wire[i].bytes[1] = uint8_t(r.y);
        wire[i].bytes[2] = r.pad_mode;
        wire[i].bytes[3] = r.predicted;
        wire[i].bytes[4] = r.valid;
        wire[i].bytes[5] = r.axis3;
        wire[i].bytes[6] = r.axis4;
    }
    return send_if_running(s, rnet_proto_encode_rb_seal_rows(s->tx_buf, sizeof s->tx_buf, s->cfg.magic,
                                                             s->cfg.session_id, s->wire_id, epoch_id, seal_base_tick,
                                                             target_tick, row_slot, first_row, wire, n));
}

int rnet_session_send_rb_baseline(RNetSession* s, uint32_t epoch_id, uint32_t load_tick, uint32_t digest,
                                  uint32_t ready, uint32_t digest2, uint32_t aux)
{
    if (!s)
        return -1;
    return send_if_running(s, rnet_proto_encode_rb_baseline(s->tx_buf, sizeof s->tx_buf, s->cfg.magic,
                                                            s->cfg.session_id, s->wire_id, epoch_id, load_tick,
                                                            digest, ready, digest2, aux));
}

int rnet_session_send_rb_post(RNetSession* s, uint32_t epoch_id, uint32_t tip_tick, uint32_t digest,
                              uint32_t digest2, uint8_t flag)
{
    if (!s)
        return -1;
    return send_if_running(s, rnet_proto_encode_rb_post(s->tx_buf, sizeof s->tx_buf, s->cfg.magic, s->cfg.session_id,
                                                        s->wire_id, epoch_id, tip_tick, digest, digest2, flag));
}

int rnet_session_send_rb_frame_commit(RNetSession* s, uint32_t tick, uint32_t digest)
{
    if (!s)
        return -1;
    return send_if_running(s, rnet_proto_encode_rb_frame_commit(s->tx_buf, sizeof s->tx_buf, s->cfg.magic,
                                                                s->cfg.session_id, s->wire_id, tick, digest));
}

int rnet_session_send_rb_resolved(RNetSession* s, uint32_t resolved_tick)
{
    if (!s)
        return -1;
    return send_if_running(s, rnet_proto_encode_rb_resolved(s->tx_buf, sizeof s->tx_buf, s->cfg.magic,
                                                            s->cfg.session_id, s->wire_id, resolved_tick));
}

// Returns 1 with the oldest entry or 0 when nothing waits. Any output pointer may be null, but the
// entry is consumed all the same, so a field not asked for is lost.
int rnet_session_take_rb_sync(RNetSession* s, uint32_t* epoch_id, uint32_t* mismatch_tick, uint32_t* load_tick,
                              uint32_t* target_tick, uint8_t* corrected_slot, uint8_t* kind, uint8_t* flags)
{
    if (!s || !s->rb_sync_q.count)
        return 0;
    const RNetRbSyncEntry e = s->rb_sync_q.oldest();
    s->rb_sync_q.pop();
    if (epoch_id)
        *epoch_id = e.epoch;
    if (mismatch_tick)
        *mismatch_tick = e.mismatch_tick;
    if (load_tick)
        *load_tick = e.load_tick;
    if (target_tick)
        *target_tick = e.target_tick;
    if (corrected_slot)
        *corrected_slot = e.corrected_slot;
    if (kind)
        *kind = e.kind;
    if (flags)
        *flags = e.flags;
    s->last_take_slot = e.sender;
    return 1;
}

// The caller's rows array needs space for the entry's whole count, up to RNET_SEAL_MAX_ROWS,
// because the count is reported only after the copy and no capacity is passed in.
int rnet_session_take_rb_seal_rows(RNetSession* s, uint32_t* epoch_id, uint32_t* seal_base_tick,
                                   uint32_t* target_tick, uint8_t* row_slot, uint32_t* first_row, RNetInputRow* rows,
                                   uint16_t* count)
{
    if (!s || !s->rb_seal_q.count)
        return 0;
    // A reference avoids copying the whole row block, so the pop waits until the last field has
    // been read.
    const RNetRbSealEntry& e = s->rb_seal_q.oldest();
    if (epoch_id)
        *epoch_id = e.epoch;
    if (seal_base_tick)
        *seal_base_tick = e.base_tick;
    if (target_tick)
        *target_tick = e.target_tick;
    if (row_slot)
        *row_slot = e.slot;
    if (first_row)
        *first_row = e.first_row;
    if (rows) {
        for (uint16_t i = 0; i < e.count; ++i) {
            RNetInputRow& r = rows[i];
            // With first_row 100, the third row gets tick 102.
            r.tick = e.first_row + i;
            r.buttons = e.rows[i].word;
            // The cast through int8_t restores the sign lost in the unsigned byte: -3 travels as
            // 253 and comes back as -3.
            r.x = int8_t(e.rows[i].bytes[0]);
            r.y = int8_t(e.rows[i].bytes[1]);
            r.pad_mode = e.rows[i].bytes[2];
            r.predicted = e.rows[i].bytes[3];
            r.valid = e.rows[i].bytes[4];
            r.axis3 = e.rows[i].bytes[5];
            r.axis4 = e.rows[i].bytes[6];
        }
    }
    if (count)
        *count = e.count;
    s->last_take_slot = e.sender;
    s->rb_seal_q.pop();
    return 1;
}

int rnet_session_take_rb_baseline(RNetSession* s, uint32_t* epoch_id, uint32_t* load_tick, uint32_t* digest,
                                  uint32_t* ready, uint32_t* digest2, uint32_t* aux)
{
    if (!s || !s->rb_baseline_q.count)
        return 0;
    const RNetRbBaselineEntry e = s->rb_baseline_q.oldest();
    s->rb_baseline_q.pop();
    if (epoch_id)
        *epoch_id = e.epoch;
    if (load_tick)
        *load_tick = e.load_tick;
    if (digest)
        *digest = e.digest;
    if (ready)
        *ready = e.ready;
    if (digest2)
        *digest2 = e.digest2;
    if (aux)
        *aux = e.aux;
    s->last_take_slot = e.sender;
    return 1;
}

int rnet_session_take_rb_post(RNetSession* s, uint32_t* epoch_id, uint32_t* tip_tick, uint32_t* digest,
                              uint32_t* digest2, uint8_t* flag)
{
    if (!s || !s->rb_post_q.count)
        return 0;
    const RNetRbPostEntry e = s->rb_post_q.oldest();
    s->rb_post_q.pop();
    if (epoch_id)
        *epoch_id = e.epoch;
    if (tip_tick)
        *tip_tick = e.tip_tick;
    if (digest)
        *digest = e.digest;
    if (digest2)
        *digest2 = e.digest2;
    if (flag)
        *flag = e.flag;
    s->last_take_slot = e.sender;
    return 1;
}

int rnet_session_take_rb_frame_commit(RNetSession* s, uint32_t* tick, uint32_t* digest)
{
    if (!s || !s->rb_commit_q.count)
        return 0;
    const RNetRbCommitEntry e = s->rb_commit_q.oldest();
    s->rb_commit_q.pop();
    if (tick)
        *tick = e.tick;
    if (digest)
        *digest = e.digest;
    s->last_take_slot = e.sender;
    return 1;
}

int rnet_session_take_rb_resolved(RNetSession* s, uint32_t* resolved_tick)
{
    if (!s || !s->rb_resolved_q.count)
        return 0;
    const RNetRbResolvedEntry e = s->rb_resolved_q.oldest();
    s->rb_resolved_q.pop();
    if (resolved_tick)
        *resolved_tick = e.tick;
    s->last_take_slot = e.sender;
    return 1;
}

// Meaningful straight after a successful take, since the next one, including a mod-set answer,
// overwrites it. An empty take leaves the earlier sender in place.
int rnet_session_rb_last_take_from(RNetSession* s) { return s ? s->last_take_slot : -1; }
uint32_t rnet_session_rb_ctrl_dropped(RNetSession* s) { return s ? s->rb_dropped : 0; }

// Takes effect for messages arriving from now on; entries already queued from other seats remain.
void rnet_session_set_rb_peer_slot(RNetSession* s, int slot)
{
    if (s)
        s->rb_peer_slot = slot;
}

// Allowed in READY as well as RUNNING, unlike the rollback messages, but refused while the
// transport is idle.
int rnet_session_send_sio_multi_xfer(RNetSession* s, uint8_t channel, uint32_t value, uint16_t first,
                                     uint16_t second)
{
    if (!s || s->transport.mode == RNET_TRANSPORT_IDLE ||
        (s->state != RNET_SESSION_READY && s->state != RNET_SESSION_RUNNING))
        return -1;
    const int n = rnet_proto_encode_sio_multi_xfer(s->tx_buf, sizeof s->tx_buf, s->cfg.magic, s->cfg.session_id,
                                                   s->wire_id, channel, value, first, second);
    if (n <= 0)
        return -1;
    // The encoded record goes out twice, so losing one of the two packets still delivers it.
    send_encoded(s, n);
    send_encoded(s, n);
    return 0;
}

int rnet_session_poll_sio_multi_xfer(RNetSession* s, uint8_t* channel, uint32_t* value, uint16_t* first,
                                     uint16_t* second)
{
    if (!s || !s->sio_q.count)
        return 0;
    const RNetSioEntry e = s->sio_q.oldest();
    s->sio_q.pop();
    if (channel)
        *channel = e.channel;
    if (value)
        *value = e.value;
    if (first)
        *first = e.first;
    if (second)
        *second = e.second;
    return 1;
}

int rnet_session_send_modset(RNetSession* s, const char* text)
{
    if (!s || !text)
        return -1;
    return send_if_running(s, rnet_proto_encode_modset(s->tx_buf, sizeof s->tx_buf, s->cfg.magic, s->cfg.session_id,
                                                       s->wire_id, text));
}

int rnet_session_take_modset(RNetSession* s, char* buffer, size_t size)
{
    if (!s || !s->modset_present || !buffer || size == 0)
        return 0;
    // The flag is cleared before the size test, so a text that does not fit is discarded and later
    // calls return 0 until another arrives. A five-character text needs a size of 6;
    // RNET_MODSET_MAX_TEXT + 1 is enough for any.
    s->modset_present = 0;
    const size_t len = std::strlen(s->modset_text);
    if (len + 1 > size)
        return 0;
    std::memcpy(buffer, s->modset_text, len + 1);
    return 1;
}

int rnet_session_send_modset_ack(RNetSession* s, uint8_t status, const char* text)
{
    if (!s)
        return -1;
    return send_if_running(s, rnet_proto_encode_modset_ack(s->tx_buf, sizeof s->tx_buf, s->cfg.magic,
                                                           s->cfg.session_id, s->wire_id, status, text ? text : ""));
}

int rnet_session_take_modset_ack(RNetSession* s, uint8_t* status, char* buffer, size_t size)
{
    if (!s || !s->modset_ack_mask)
        return 0;
    // Picks the lowest waiting seat: a mask of binary 0110 yields seat 1, then seat 2 on the next
    // call. The zero test above is required because __builtin_ctz is undefined for 0.
    const int seat = __builtin_ctz(s->modset_ack_mask);
    s->modset_ack_mask &= ~(1u << seat);
    s->last_take_slot = seat;
    if (status)
        *status = s->modset_ack_status[seat];
    if (buffer && size) {
        const size_t len = std::strlen(s->modset_ack_text[seat]);
        // Unlike the mod-set text, an answer too long for the buffer is cut rather than withheld:
        // ten characters into a size of 8 gives seven plus the terminator. The test on size above
        // keeps size - 1 from wrapping.
        const size_t n = len < size - 1 ? len : size - 1;
        std::memcpy(buffer, s->modset_ack_text[seat], n);
        buffer[n] = '\0';
    }
    return 1;
}

}  // extern "C"
