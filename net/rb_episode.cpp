// The episode controller. Seal rows live in one table allocated at creation: row (tick - base) * 8
// + seat. A peer row is authoritative once its bit is set in the seat's mask (rows 0..63) or when
// it is present and not a prediction.
#include "psx/rnet_rb.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Tracks one rollback episode at a time: its phase, its tick range and the input rows sealed for
// it. rnet_rb_begin_episode records the range and drops the old seal, then rnet_rb_seal_inputs
// copies the span's rows from the host, and peer rows are merged in until the expected seats are
// complete. Readers go through sealed, seal_base and seal_span, so these must agree with the table
// when a call returns. resolved_through outlives an episode and helps decide whether the next one
// is a light tip. The quorum functions work on the caller's own struct.
struct RNetRb {
    RNetRbConfig cfg;
    RNetRbHostCallbacks host;
    uint32_t phase;
    uint32_t epoch_id;
    uint32_t mismatch_tick;
    uint32_t load_tick;
    uint32_t target_tick;
    int32_t corrected_slot;
    uint8_t local_begin;
    uint8_t from_peer;
    uint8_t corr_flags;
    RNetInputRow* seal;  // history_depth x 8 rows
    uint32_t seal_span;
    uint32_t seal_base;
    uint8_t sealed;
    uint64_t auth[RNET_RB_SEATS];
    uint32_t resolved_through;
    RNetRbEvent events[RNET_RB_EVENTS];
    uint32_t ev_read;
    uint32_t ev_write;
};

namespace {

// Brings a config into the ranges the rest of the code relies on: a history depth of 0 or above
// the maximum becomes the maximum, and 0 seats become 2. The depth sizes the seal table and the
// seat count bounds its inner loops, so this has to run before the allocation.
void normalise(RNetRbConfig* c)
{
    if (c->history_depth < 1 || c->history_depth > RNET_RB_MAX_HISTORY)
        c->history_depth = RNET_RB_MAX_HISTORY;
    if (c->seats == 0)
        c->seats = 2;
    c->seats = std::min(c->seats, RNET_RB_SEATS);
    c->tip_runway = std::min(c->tip_runway, 32u);
    if (c->tip_seal_slack < 0)
        c->tip_seal_slack = 0;
    c->tip_seal_slack = std::min(c->tip_seal_slack, 8);
    // Runs after the clamps, so a negative slack is caught as well: tip_runway 4 with slack -1
    // becomes 0 above and 2 here. A slack of 0 survives only together with a runway of 0.
    if (c->tip_seal_slack == 0 && c->tip_runway != 0)
        c->tip_seal_slack = 2;
    if (c->light_tip_max_depth == 0)
        c->light_tip_max_depth = 16;
    c->light_tip_max_depth = std::min(c->light_tip_max_depth, 32u);
}

// Does no bounds check; callers compare the index with seal_span first. The stride is
// RNET_RB_SEATS whatever the configured seat count, so index 3, seat 2 is element 26. The 64-bit
// index keeps the product from wrapping.
RNetInputRow& seal_row(RNetRb* rb, uint64_t index, uint32_t seat) { return rb->seal[index * RNET_RB_SEATS + seat]; }
const RNetInputRow& seal_row(const RNetRb* rb, uint64_t index, uint32_t seat)
{
    return rb->seal[index * RNET_RB_SEATS + seat];
}

void mark_auth(RNetRb* rb, uint32_t seat, uint64_t index)
{
    // The mask has 64 bits, and shifting a 64-bit value by 64 or more is undefined, so later
    // indices leave it unchanged.
    if (index < 64)
        rb->auth[seat] |= uint64_t(1) << index;
}

// Leaves the old rows in the table. That works because readers test sealed and seal_span first,
// and fill_rows zeroes a row before it enters a new span.
void clear_seal(RNetRb* rb)
{
    rb->sealed = 0;
    rb->seal_span = 0;
    std::memset(rb->auth, 0, sizeof rb->auth);
}

// Moves the mark upwards only, so a late report of an older tick cannot pull it back; lowering it
// takes rnet_rb_demote_resolved_through.
void raise_resolved(RNetRb* rb, uint32_t tick) { rb->resolved_through = std::max(rb->resolved_through, tick); }

bool is_local(const RNetRb* rb, uint32_t seat) { return seat == rb->cfg.local_slot; }

// Seals the rows of span indices [from, to] from the host's input rows.
void fill_rows(RNetRb* rb, uint32_t from, uint32_t to)
{
    for (uint32_t i = from; i <= to; ++i) {
        const uint32_t tick = rb->seal_base + i;
        for (uint32_t s = 0; s < rb->cfg.seats; ++s) {
            RNetInputRow& dst = seal_row(rb, i, s);
            // Zeroing first gives a row with no usable input a defined state: valid is 0 but the
            // tick is right. The row can then be filled by rnet_rb_apply_peer_seal_rows or
            // rnet_rb_resign_slot_range.
            std::memset(&dst, 0, sizeof dst);
            dst.tick = tick;
            RNetInputRow got{};
            got.tick = tick;
            if (!rb->host.host_get_input_row(rb->host.user, s, tick, &got))
                continue;
            // The local seat takes whatever the host returned, a prediction included. A peer's row
            // must be valid and real; otherwise it stays empty and its mask bit stays clear, which
            // keeps the seat incomplete until the row arrives.
            if (is_local(rb, s)) {
                dst = got;
                dst.tick = tick;
            } else if (got.valid && !got.predicted) {
                dst = got;
                dst.tick = tick;
                mark_auth(rb, s, i);
            }
        }
    }
}

bool extendable_phase(const RNetRb* rb)
{
    return rb->sealed && rb->phase != RNET_RB_LIVE && rb->phase != RNET_RB_MATCHED && rb->phase != RNET_RB_ABORTED;
}

bool within_depth(const RNetRb* rb, uint32_t tick)
{
    // The order of the two tests matters: a tick below seal_base would wrap the unsigned
    // subtraction to a huge value. With base 100 and depth 32, ticks 100 to 131 fit.
    return rb->seal_base <= tick && tick - rb->seal_base < rb->cfg.history_depth;
}

bool seat_complete(const RNetRb* rb, uint32_t seat)
{
    // Builds a mask with one bit per sealed row: a span of 5 needs 0x1F. A span of 64 or more
    // takes the full mask directly, because a shift by 64 is undefined.
    const uint64_t need = rb->seal_span >= 64 ? ~uint64_t(0) : (uint64_t(1) << rb->seal_span) - 1;
    return (rb->auth[seat] & need) == need;
}

// Works out which seats must deliver rows. A peer_mask of 0 stands for all seats, and the local
// seat is taken out. With 4 seats, local seat 1 and peer_mask 0 the result is 0xD, seats 0, 2 and
// 3. An observer's slot lies outside the seats, so nothing is removed for it.
uint32_t expected_mask(uint32_t seats, uint32_t local, uint32_t peer_mask)
{
    if (seats < 1 || seats > RNET_RB_SEATS)
        seats = RNET_RB_SEATS;
    uint32_t m = peer_mask ? peer_mask : 0xFFFFFFFFu;
    if (local < seats)
        m &= ~(1u << local);
    return m & ((1u << seats) - 1);
}

}  // namespace

extern "C" {

RNetRb* rnet_rb_create(const RNetRbConfig* cfg, const RNetRbHostCallbacks* host)
{
    if (!cfg || !host || !host->host_load_state || !host->host_advance_sim || !host->host_get_input_row)
        return nullptr;
    RNetRbConfig c = *cfg;
    normalise(&c);
    // A slot equal to the seat count is accepted: with 2 seats, slot 2 is an observer, as
    // rnet_rb_is_observer reports. The check uses the normalised seat count, so it must follow
    // normalise.
    if (c.local_slot > c.seats)
        return nullptr;
    auto* rb = static_cast<RNetRb*>(std::calloc(1, sizeof(RNetRb)));
    if (!rb)
        return nullptr;
    // Sized for RNET_RB_SEATS columns even when fewer seats play, to match the stride in seal_row.
    // The product is taken in size_t.
    rb->seal = static_cast<RNetInputRow*>(std::calloc(size_t(c.history_depth) * RNET_RB_SEATS, sizeof(RNetInputRow)));
    if (!rb->seal) {
        std::free(rb);
        return nullptr;
    }
    rb->cfg = c;
    rb->host = *host;
    // calloc left this at 0, which is a real seat number; -1 means no seat was corrected.
    rb->corrected_slot = -1;
    return rb;
}

void rnet_rb_session_reset(RNetRb* rb)
{
    if (!rb)
        return;
    rb->phase = RNET_RB_LIVE;
    rb->epoch_id = rb->mismatch_tick = rb->load_tick = rb->target_tick = 0;
    rb->local_begin = rb->from_peer = rb->corr_flags = 0;
    rb->corrected_slot = -1;
    clear_seal(rb);
    rb->seal_base = 0;
    rb->ev_read = rb->ev_write = 0;
}

void rnet_rb_destroy(RNetRb* rb)
{
    if (!rb)
        return;
    std::free(rb->seal);
    std::free(rb);
}

uint32_t rnet_rb_get_phase(const RNetRb* rb) { return rb ? rb->phase : 0; }
int rnet_rb_is_active(const RNetRb* rb) { return rb && rb->phase != RNET_RB_LIVE; }
int rnet_rb_is_resimulating(const RNetRb* rb)
{
    // A range test on the phase numbers, so it depends on the phases between RNET_RB_BASELINE and
    // RNET_RB_VERIFY staying contiguous in the enum.
    return rb && rb->phase >= RNET_RB_BASELINE && rb->phase <= RNET_RB_VERIFY;
}
int rnet_rb_is_tip_holding(const RNetRb* rb) { return rb && rb->phase == RNET_RB_TIP_HOLD; }
uint32_t rnet_rb_get_tip_runway(const RNetRb* rb) { return rb ? rb->cfg.tip_runway : 0; }
uint32_t rnet_rb_get_tip_seal_slack(const RNetRb* rb) { return rb ? uint32_t(rb->cfg.tip_seal_slack) : 0; }
uint32_t rnet_rb_get_light_tip_max_depth(const RNetRb* rb) { return rb ? rb->cfg.light_tip_max_depth : 16; }
uint32_t rnet_rb_get_epoch_id(const RNetRb* rb) { return rb ? rb->epoch_id : 0; }
uint32_t rnet_rb_get_mismatch_tick(const RNetRb* rb) { return rb ? rb->mismatch_tick : 0; }
uint32_t rnet_rb_get_load_tick(const RNetRb* rb) { return rb ? rb->load_tick : 0; }
uint32_t rnet_rb_get_target_tick(const RNetRb* rb) { return rb ? rb->target_tick : 0; }
int32_t rnet_rb_get_corrected_slot(const RNetRb* rb) { return rb ? rb->corrected_slot : -1; }
int rnet_rb_is_from_peer_notify(const RNetRb* rb) { return rb && rb->from_peer; }
uint32_t rnet_rb_get_corr_flags(const RNetRb* rb) { return rb ? rb->corr_flags : 0; }
int rnet_rb_recommend_light_tip(const RNetRb* rb) { return rb ? rb->corr_flags & 1 : 0; }
int rnet_rb_inputs_sealed(const RNetRb* rb) { return rb && rb->sealed; }
uint32_t rnet_rb_get_seal_span(const RNetRb* rb) { return rb ? rb->seal_span : 0; }
uint32_t rnet_rb_get_seal_base_tick(const RNetRb* rb) { return rb ? rb->seal_base : 0; }
uint32_t rnet_rb_resolved_through(const RNetRb* rb) { return rb ? rb->resolved_through : 0; }
int rnet_rb_is_observer(const RNetRbConfig* cfg) { return cfg && cfg->local_slot >= cfg->seats; }

// Takes the later of the two ticks and adds the seal slack. The sum is formed in 64 bits; if it
// does not fit in 32, the slack is dropped instead of wrapping to an early tick. Mismatch 100, sim
// 103 and slack 2 give 105.
uint32_t rnet_rb_suggest_target(const RNetRb* rb, uint32_t mismatch, uint32_t sim)
{
    const uint32_t m = std::max(mismatch, sim);
    const uint64_t sum = uint64_t(m) + rnet_rb_get_tip_seal_slack(rb);
    return sum > 0xFFFFFFFFu ? m : uint32_t(sum);
}

// Decides whether a replay is shallow enough to be light. With an agreed tick, the load tick must
// not lie before it; with agreed 0, meaning none is known, the span must be under 3 ticks. Load
// 50, target 52 and agreed 0 qualify, while target 53 does not.
int rnet_rb_is_light_tip_candidate_ex(uint32_t load, uint32_t target, uint32_t agreed, uint32_t max_depth)
{
    if (target < load || target - load > max_depth)
        return 0;
    return agreed != 0 ? load >= agreed : target - load < 3;
}

int rnet_rb_is_light_tip_candidate(uint32_t load, uint32_t target, uint32_t agreed)
{
    return rnet_rb_is_light_tip_candidate_ex(load, target, agreed, 16);
}

uint32_t rnet_rb_expected_peer_mask(const RNetRbConfig* cfg)
{
    return cfg ? expected_mask(cfg->seats, cfg->local_slot, cfg->peer_mask) : 0;
}

// Returns the seat number if exactly one of the low eight bits is set, otherwise -1. Clearing the
// lowest set bit leaves 0 for a single bit: 0b0100 gives seat 2, 0b0110 gives -1. The zero test
// must come first because __builtin_ctz(0) is undefined.
int rnet_rb_quorum_sole_seat(uint32_t mask)
{
    mask &= 0xFF;
    if (mask == 0 || (mask & (mask - 1)) != 0)
        return -1;
    return __builtin_ctz(mask);
}

void rnet_rb_begin_episode(RNetRb* rb, const RNetRbEpisodeBegin* b)
{
    if (!rb || !b)
        return;
    rb->epoch_id = b->epoch_id;
    rb->mismatch_tick = b->mismatch_tick;
    rb->load_tick = b->load_tick;
    rb->target_tick = b->target_tick;
    rb->corrected_slot = b->corrected_slot;
    rb->local_begin = b->local_begin;
    rb->from_peer = b->from_peer;
    rb->corr_flags = b->corr_flags;
    const uint32_t load = b->load_tick, target = b->target_tick;
    // A locally found episode may gain the light-tip bit by the same rule as
    // rnet_rb_is_light_tip_candidate_ex, with resolved_through as the agreed tick. A peer's
    // notification keeps the flags it came with. The bit is only added here, so one already set by
    // the caller stays.
    if (!b->from_peer && target >= load && target - load <= rb->cfg.light_tip_max_depth) {
        const uint32_t r = rb->resolved_through;
        const bool deep = r != 0 ? load < r : target - load > 2;
        if (!deep)
            rb->corr_flags |= 1;
    }
    // The seal belongs to the previous episode's range, so it goes before the phase becomes
    // SEALING. A caller must therefore seal after beginning, not before.
    clear_seal(rb);
    rb->phase = RNET_RB_SEALING;
}

void rnet_rb_set_phase(RNetRb* rb, uint32_t phase)
{
    if (!rb || phase > RNET_RB_ABORTED)
        return;
    rb->phase = phase;
    if (phase == RNET_RB_MATCHED || phase == RNET_RB_ABORTED)
        raise_resolved(rb, rb->target_tick);
}

// Allowed from VERIFY with a seal in place. The target is marked resolved on entry, but the seal
// is kept, so the span can still be extended from the hold.
int rnet_rb_enter_tip_hold(RNetRb* rb)
{
    if (!rb || rb->phase != RNET_RB_VERIFY || !rb->sealed)
        return 0;
    raise_resolved(rb, rb->target_tick);
    rb->phase = RNET_RB_TIP_HOLD;
    return 1;
}

void rnet_rb_on_post_diverge(RNetRb* rb)
{
    if (rb)
        rb->phase = RNET_RB_VERIFY;
}

void rnet_rb_on_post_match(RNetRb* rb)
{
    if (!rb)
        return;
    raise_resolved(rb, rb->target_tick);
    rb->phase = RNET_RB_MATCHED;
}

int rnet_rb_can_extend_target(const RNetRb* rb, uint32_t tick)
{
    if (!rb || !extendable_phase(rb))
        return 0;
    return tick <= rb->target_tick || within_depth(rb, tick);
}

// Moves the target forward without resealing what is there. Just the rows past the old span are
// read from the host, so merged peer rows and mask bits survive. With base 100 and span 5, a new
// target of 106 fills indices 5 and 6 and makes the span 7. A tick at or below the target succeeds
// and leaves the span alone.
int rnet_rb_extend_target(RNetRb* rb, uint32_t tick)
{
    if (!rb || !extendable_phase(rb))
        return 0;
    if (tick > rb->target_tick) {
        if (!within_depth(rb, tick))
            return 0;
        const uint32_t last = tick - rb->seal_base;
        if (last >= rb->seal_span)
            fill_rows(rb, rb->seal_span, last);
        rb->seal_span = last + 1;
        rb->target_tick = tick;
    }
    // A verify in progress goes back to replay. This also happens when the tick was already
    // covered, so a successful call can change the phase without moving the target.
    if (rb->phase == RNET_RB_VERIFY)
        rb->phase = RNET_RB_REPLAY;
    return 1;
}

void rnet_rb_set_peer_convergence(RNetRb* rb, uint32_t tick)
{
    if (rb)
        raise_resolved(rb, tick);
}

void rnet_rb_demote_resolved_through(RNetRb* rb, uint32_t tick)
{
    if (rb && tick < rb->resolved_through)
        rb->resolved_through = tick;
}

void rnet_rb_commit_promote_sealed(RNetRb* rb)
{
    if (rb)
        raise_resolved(rb, rb->target_tick);
}

// Seals the ticks load to target, both included, so the difference must be below history_depth.
// The old seal is cleared before the check, so a rejected range leaves the episode unsealed.
void rnet_rb_seal_inputs(RNetRb* rb, uint32_t load, uint32_t target)
{
    if (!rb)
        return;
    clear_seal(rb);
    if (target < load || target - load >= rb->cfg.history_depth)
        return;
    // Must be set before fill_rows, which derives the tick of a row from it. The sealed flag is
    // raised last, once rows and span agree.
    rb->seal_base = load;
    fill_rows(rb, 0, target - load);
    rb->seal_span = target - load + 1;
    rb->sealed = 1;
    rb->target_tick = target;
}

int rnet_rb_tick_in_sealed_span(const RNetRb* rb, uint32_t tick)
{
    // Testing tick >= seal_base first keeps the subtraction from wrapping.
    // rnet_rb_get_sealed_frame and rnet_rb_seat_row_authoritative rely on this function for their
    // null, sealed and range checks.
    return rb && rb->sealed && tick >= rb->seal_base && tick - rb->seal_base < rb->seal_span;
}

int rnet_rb_get_sealed_frame(const RNetRb* rb, uint32_t seat, uint32_t tick, RNetInputRow* out)
{
    if (!out || seat >= RNET_RB_SEATS || !rnet_rb_tick_in_sealed_span(rb, tick))
        return 0;
    *out = seal_row(rb, tick - rb->seal_base, seat);
    // A 0 here may still come with a filled out row: the tick is in the span, but no valid input
    // is stored for it.
    return out->valid;
}

// Reads one seat's rows from the host again after they have changed there. The range is
// intersected with the sealed span, and ticks outside it are skipped without failing, so a return
// of 1 does not mean that a row was replaced.
int rnet_rb_resign_slot_range(RNetRb* rb, uint32_t seat, uint32_t from, uint32_t to)
{
    if (!rb || !rb->sealed || seat >= RNET_RB_SEATS || to < from)
        return 0;
    const bool local = is_local(rb, seat);
    for (uint32_t i = 0; i < rb->seal_span; ++i) {
        const uint32_t tick = rb->seal_base + i;
        if (tick < from || tick > to)
            continue;
        RNetInputRow got{};
        got.tick = tick;
        if (!rb->host.host_get_input_row(rb->host.user, seat, tick, &got))
            continue;
        // A host prediction for a peer must not displace a row that the peer has already sent.
        if (!local && !(got.valid && !got.predicted))
            continue;
        RNetInputRow& dst = seal_row(rb, i, seat);
        dst = got;
        dst.tick = tick;
        if (dst.valid && (local || !dst.predicted))
            mark_auth(rb, seat, i);
    }
    return 1;
}

// Merges a chunk of rows sent by a peer. Epoch and base must match, so rows of an earlier episode
// are refused. A target behind ours is refused too, while a later one first extends our span; if
// that fails, no row is written. The rows are indexed from the start of the span, not by tick.
int rnet_rb_apply_peer_seal_rows(RNetRb* rb, uint32_t epoch, uint32_t base, uint32_t target, uint32_t seat,
                                 uint32_t start, const RNetInputRow* rows, uint32_t count)
{
    if (!rb || !rb->sealed || !rows || seat >= RNET_RB_SEATS || epoch != rb->epoch_id || base != rb->seal_base)
        return 0;
    if (target < rb->target_tick)
        return 0;
    if (target > rb->target_tick && !rnet_rb_extend_target(rb, target))
        return 0;
    // Indices in 64 bits: a hostile start near 2^32 must not wrap back into the span.
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t index = uint64_t(start) + i;
        if (index >= rb->seal_span)
            break;
        const RNetInputRow& in = rows[i];
        if (!in.valid)
            continue;
        RNetInputRow& dst = seal_row(rb, index, seat);
        // A predicted peer row (invented for a tick its seat had not sampled) never overwrites a
        // real one; it counts as received, but no replay runs it.
        if (!(in.predicted && dst.valid && !dst.predicted))
            dst = in;
        // The tick is recomputed from the index, so the value carried in the peer's row has no
        // effect.
        dst.tick = uint32_t(uint64_t(rb->seal_base) + index);
        mark_auth(rb, seat, index);
    }
    return 1;
}

int rnet_rb_seat_row_authoritative(const RNetRb* rb, uint32_t seat, uint32_t tick)
{
    if (seat >= RNET_RB_SEATS || !rnet_rb_tick_in_sealed_span(rb, tick))
        return 0;
    // Only a sampled or received row runs a replay, ours as the peers': a row invented for a tick
    // not sampled yet may differ from the one the seat's session then sends.
    const RNetInputRow& r = seal_row(rb, tick - rb->seal_base, seat);
    return r.valid && !r.predicted;
}

int rnet_rb_peer_seal_rows_complete(const RNetRb* rb, uint32_t seat)
{
    return rb && rb->sealed && seat < RNET_RB_SEATS && seat_complete(rb, seat);
}

int rnet_rb_all_peer_seal_rows_complete(const RNetRb* rb)
{
    if (!rb || !rb->sealed)
        return 0;
    // Checks just the expected peers. The local seat is not among them, and with an empty expected
    // mask the answer is 1.
    const uint32_t mask = expected_mask(rb->cfg.seats, rb->cfg.local_slot, rb->cfg.peer_mask);
    for (uint32_t s = 0; s < RNET_RB_SEATS; ++s)
        if ((mask >> s) & 1 && !seat_complete(rb, s))
            return 0;
    return 1;
}

// Copies up to max rows for sending. A start at or past the end of the span succeeds with a count
// of 0, which lets a caller loop until nothing is left. With span 12, start 10 and max 8, two rows
// are written.
int rnet_rb_export_seal_rows_chunk(const RNetRb* rb, uint32_t seat, uint32_t start, uint32_t max, RNetInputRow* out,
                                   uint32_t* count)
{
    if (!rb || !out || !count || seat >= RNET_RB_SEATS || !rb->sealed)
        return 0;
    const uint32_t n = start >= rb->seal_span ? 0 : std::min(rb->seal_span - start, max);
    for (uint32_t i = 0; i < n; ++i)
        out[i] = seal_row(rb, uint64_t(start) + i, seat);
    *count = n;
    return 1;
}

void rnet_rb_quorum_reset(RNetRbQuorum* q, uint32_t expected_mask, uint32_t epoch)
{
    if (!q)
        return;
    std::memset(q, 0, sizeof *q);
    q->expected_mask = expected_mask & 0xFF;
    q->epoch = epoch;
}

// Records one seat's four values and returns the stored copy, or null for a seat that is not
// expected or an epoch that does not match. A second note replaces the values, but a ready bit
// once set stays until the quorum is reset.
const uint32_t* rnet_rb_quorum_note(RNetRbQuorum* q, uint32_t seat, uint32_t epoch, const uint32_t values[4], int ready)
{
    if (!q || seat >= RNET_RB_SEATS || epoch != q->epoch || !((q->expected_mask >> seat) & 1))
        return nullptr;
    for (int i = 0; i < 4; ++i)
        q->values[seat][i] = values ? values[i] : 0;
    q->noted_mask |= 1u << seat;
    if (ready)
        q->ready_mask |= 1u << seat;
    return q->values[seat];
}

// Compares just the expected seats, so an empty expected mask counts as complete.
int rnet_rb_quorum_complete(const RNetRbQuorum* q) { return q && (q->noted_mask & q->expected_mask) == q->expected_mask; }
int rnet_rb_quorum_all_ready(const RNetRbQuorum* q) { return q && (q->ready_mask & q->expected_mask) == q->expected_mask; }
uint32_t rnet_rb_quorum_missing(const RNetRbQuorum* q) { return q ? q->expected_mask & ~q->noted_mask : 0; }
uint32_t rnet_rb_quorum_not_ready(const RNetRbQuorum* q) { return q ? q->expected_mask & ~q->ready_mask : 0; }

// Condenses the noted votes into four words and returns 1 if the noted seats agree on all of them.
// With no vote noted it writes zeros and returns 0. Null is accepted for out, in which case the
// words go to a local buffer.
int rnet_rb_quorum_view(const RNetRbQuorum* q, const uint32_t reference[4], uint32_t out[4], int* odd_seat)
{
    uint32_t zero[4];
    uint32_t* o = out ? out : zero;
    int odd = -1;
    const uint32_t noted = q ? q->noted_mask & q->expected_mask : 0;
    if (noted == 0) {
        std::memset(o, 0, 4 * sizeof(uint32_t));
        if (odd_seat)
            *odd_seat = -1;
        return 0;
    }
    const int a = __builtin_ctz(noted);
    // Compares the seats with the lowest noted one, word by word, and stops at the first
    // difference. The odd seat is thus the lowest one that differs in the earliest disputed word.
    for (int w = 0; w < 4 && odd < 0; ++w)
        for (int s = 0; s < int(RNET_RB_SEATS) && odd < 0; ++s)
            if ((noted >> s) & 1 && q->values[s][w] != q->values[a][w])
                odd = s;
    for (int w = 0; w < 4; ++w) {
        o[w] = q->values[a][w];
        if (!reference)
            continue;
        bool agree = true;
        for (int s = 0; s < int(RNET_RB_SEATS); ++s)
            if ((noted >> s) & 1 && q->values[s][w] != q->values[a][w])
                agree = false;
        if (agree)
            continue;
        // For a disputed word the reference is our own view: the highest noted seat that differs
        // from it supplies the output. With votes 5, 7 and 9 on seats 0, 1 and 2 and reference 5,
        // the word becomes 9.
        for (int s = int(RNET_RB_SEATS) - 1; s >= 0; --s)
            if ((noted >> s) & 1 && q->values[s][w] != reference[w]) {
                o[w] = q->values[s][w];
                break;
            }
    }
    if (odd_seat)
        *odd_seat = odd;
    return odd < 0;
}

int rnet_rb_enqueue_event(RNetRb* rb, const RNetRbEvent* ev)
{
    // One slot stays free so that a full ring differs from an empty one, where both indices are
    // equal. The ring thus holds RNET_RB_EVENTS - 1 events, and a further one is refused without
    // overwriting.
    if (!rb || !ev || (rb->ev_write + 1) % RNET_RB_EVENTS == rb->ev_read)
        return 0;
    rb->events[rb->ev_write] = *ev;
    rb->ev_write = (rb->ev_write + 1) % RNET_RB_EVENTS;
    return 1;
}

int rnet_rb_drain_next_event(RNetRb* rb, RNetRbEvent* out)
{
    if (!rb || !out || rb->ev_read == rb->ev_write)
        return 0;
    *out = rb->events[rb->ev_read];
    rb->ev_read = (rb->ev_read + 1) % RNET_RB_EVENTS;
    return 1;
}

int rnet_rb_has_pending_events(const RNetRb* rb) { return rb && rb->ev_read != rb->ev_write; }

int rnet_rb_decide_stick_replace(const RNetRb* rb, const RNetInputRow* a, const RNetInputRow* b, int loose)
{
    if (!rb)
        return 0;
    RNetInputContractParams p;
    rnet_input_contract_params_init_defaults(&p);
    return rnet_input_contract_stick_replace_decide(a, b, loose, &p, &rb->host.contract);
}

}  // extern "C"
