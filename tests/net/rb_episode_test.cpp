/*
 * Drives an RNetRb controller through its public calls and checks its answers on sealing, peer
 * rows, target extension, phases, quorum and events. The host is a fake: get_row serves rows from
 * an Inputs map, and the load and advance callbacks just report success. Most tests create the
 * controller, begin an episode, seal a tick range and then query it, and the answers depend on
 * that order. The controller keeps a pointer to Inputs through the callbacks, so the tests declare
 * Inputs before the Rb that destroys the controller.
 */
#include "psx/rnet_rb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <utility>

namespace {

// The host's input rows by (seat, tick); a missing entry is "no row".
struct Inputs {
    std::map<std::pair<uint32_t, uint32_t>, RNetInputRow> rows;
    int calls = 0;
    // Stores a row as valid and, unless told otherwise, authoritative. A second call for the same
    // seat and tick replaces the first, and a row set after sealing reaches the controller only
    // when it asks the host again.
    void set(uint32_t seat, uint32_t tick, uint16_t buttons, uint8_t predicted = 0)
    {
        RNetInputRow r{};
        r.tick = tick;
        r.buttons = buttons;
        r.predicted = predicted;
        r.valid = 1;
        rows[{seat, tick}] = r;
    }
};

// The host's side of the row callback: 1 with *out filled, or 0 with *out untouched when the map
// has no entry. The rows are copied out, so the controller cannot change the map.
int get_row(void* user, uint32_t seat, uint32_t tick, RNetInputRow* out)
{
    auto* in = static_cast<Inputs*>(user);
    ++in->calls;
    auto it = in->rows.find({seat, tick});
    if (it == in->rows.end())
        return 0;
    *out = it->second;
    out->tick = 0xDEAD;  // the controller sets the tick itself
    return 1;
}
int load_state(void*, uint32_t, const uint8_t*, uint64_t) { return 1; }
int advance(void*) { return 1; }

RNetRbHostCallbacks host_for(Inputs* in)
{
    // Zeroed first, so the hooks that are not set here stay null.
    RNetRbHostCallbacks h{};
    h.user = in;
    h.host_load_state = load_state;
    h.host_advance_sim = advance;
    h.host_get_input_row = get_row;
    return h;
}

// Leaves tip_seal_slack at 0, which creation turns into 2 while there is a runway; PureHelpers
// counts on that. A depth of 0 still gives a usable history: tests that leave it at 0 seal up to
// six ticks.
RNetRbConfig config(uint32_t local = 0, uint32_t seats = 2, uint32_t depth = 0)
{
    RNetRbConfig c{};
    c.local_slot = local;
    c.seats = seats;
    c.history_depth = depth;
    c.tip_runway = 24;
    c.light_tip_max_depth = 24;
    return c;
}

// Owns the controller, so that it is destroyed even when an ASSERT leaves the test early. It must
// not be copied, since both copies would destroy the same pointer. Holding null is fine, as
// rnet_rb_destroy accepts it.
struct Rb {
    RNetRb* rb;
    explicit Rb(RNetRb* p) : rb(p) {}
    ~Rb() { rnet_rb_destroy(rb); }
};

RNetRbEpisodeBegin make_begin(uint32_t epoch, uint32_t load, uint32_t target, uint8_t from_peer = 0)
{
    RNetRbEpisodeBegin b{};
    b.epoch_id = epoch;
    // The mismatch is put one tick after the loaded state, the first tick to be run again.
    b.mismatch_tick = load + 1;
    b.load_tick = load;
    b.target_tick = target;
    b.corrected_slot = 1;
    b.from_peer = from_peer;
    return b;
}

// Only opens the episode, which then stands in the SEALING phase; the rows are taken when the test
// calls rnet_rb_seal_inputs.
void start_episode(RNetRb* rb, uint32_t epoch, uint32_t load, uint32_t target, uint8_t from_peer = 0)
{
    const RNetRbEpisodeBegin b = make_begin(epoch, load, target, from_peer);
    rnet_rb_begin_episode(rb, &b);
}

// Carries no tick: the place in the array, counted from the start index, decides which tick the
// row is for.
RNetInputRow peer_row(uint16_t buttons, uint8_t predicted)
{
    RNetInputRow r{};
    r.buttons = buttons;
    r.predicted = predicted;
    r.valid = 1;
    return r;
}

TEST(RbEpisode, CreationNormalisesTheConfigurationAndRefusesBadInput)
{
    Inputs in;
    const RNetRbHostCallbacks h = host_for(&in);
    EXPECT_EQ(rnet_rb_create(nullptr, &h), nullptr);
    RNetRbConfig c = config();
    EXPECT_EQ(rnet_rb_create(&c, nullptr), nullptr);
    RNetRbHostCallbacks missing = h;
    missing.host_get_input_row = nullptr;
    EXPECT_EQ(rnet_rb_create(&c, &missing), nullptr);
    // Slot 3 is refused with two seats. Slot 2 is accepted below, because a local slot equal to
    // the seat count means an observer.
    c.local_slot = 3;
    EXPECT_EQ(rnet_rb_create(&c, &h), nullptr);

    // What creation makes of odd values: a runway of 40 becomes 32, and a light depth of 40
    // becomes 32 while 0 becomes 16. A slack of 0 or -1 becomes 2 with a runway and 0 without one,
    // and 12 comes back as 8.
    const struct {
        uint32_t runway;
        int32_t slack;
        uint32_t light, want_runway, want_slack, want_light;
    } cases[] = {
        {24, 0, 24, 24, 2, 24}, {0, 0, 0, 0, 0, 16}, {40, -1, 40, 32, 2, 32},
        {0, -1, 5, 0, 0, 5},    {10, 12, 1, 10, 8, 1},
    };
    for (const auto& k : cases) {
        RNetRbConfig cc = config(2, 2);  // an observer
        cc.tip_runway = k.runway;
        cc.tip_seal_slack = k.slack;
        cc.light_tip_max_depth = k.light;
        Rb rb(rnet_rb_create(&cc, &h));
        ASSERT_NE(rb.rb, nullptr);
        EXPECT_EQ(rnet_rb_get_tip_runway(rb.rb), k.want_runway);
        EXPECT_EQ(rnet_rb_get_tip_seal_slack(rb.rb), k.want_slack);
        EXPECT_EQ(rnet_rb_get_light_tip_max_depth(rb.rb), k.want_light);
        EXPECT_EQ(rnet_rb_get_corrected_slot(rb.rb), -1);
        EXPECT_EQ(rnet_rb_has_pending_events(rb.rb), 0);
    }
    // Without a controller the light depth is 16, the same as for a configured 0.
    EXPECT_EQ(rnet_rb_get_light_tip_max_depth(nullptr), 16u);
    EXPECT_EQ(rnet_rb_get_corrected_slot(nullptr), -1);
}

TEST(RbEpisode, SealingCopiesLocalRowsAndOnlyAuthoritativePeerRows)
{
    Inputs in;
    const RNetRbHostCallbacks h = host_for(&in);
    RNetRbConfig c = config(0, 2, 8);
    Rb rb(rnet_rb_create(&c, &h));
    in.set(0, 10, 0xFFF1, 1);  // a local row invented before its tick was sampled is sealed
    in.set(0, 12, 0xFFF4, 0);
    in.set(1, 10, 0xFFF2, 0);
    in.set(1, 11, 0xFFF3, 1);  // a remote prediction is never sealed
    start_episode(rb.rb, 9, 10, 12);
    rnet_rb_seal_inputs(rb.rb, 10, 12);
    ASSERT_TRUE(rnet_rb_inputs_sealed(rb.rb));
    // Both ends count: 12 - 10 + 1 = 3.
    EXPECT_EQ(rnet_rb_get_seal_span(rb.rb), 3u);
    EXPECT_EQ(rnet_rb_get_seal_base_tick(rb.rb), 10u);

    RNetInputRow r;
    EXPECT_EQ(rnet_rb_get_sealed_frame(rb.rb, 0, 10, &r), 1);
    // get_row wrote 0xDEAD here, so the 10 shows that the controller sets the tick from the
    // position in the seal.
    EXPECT_EQ(r.tick, 10u);
    EXPECT_EQ(r.buttons, 0xFFF1);
    EXPECT_EQ(rnet_rb_get_sealed_frame(rb.rb, 1, 10, &r), 1);
    EXPECT_EQ(rnet_rb_get_sealed_frame(rb.rb, 1, 11, &r), 0);
    // Even for a row that is not there, *out gets the tick that was asked for.
    EXPECT_EQ(r.tick, 11u);
    EXPECT_EQ(rnet_rb_get_sealed_frame(rb.rb, 1, 13, &r), 0);
    // Seats run from 0 to 7, so 8 is outside the table and not just unused.
    EXPECT_EQ(rnet_rb_get_sealed_frame(rb.rb, 8, 10, &r), 0);

    // ... but runs no replay until the sample takes its place.
    EXPECT_EQ(rnet_rb_seat_row_authoritative(rb.rb, 0, 10), 0);
    EXPECT_EQ(rnet_rb_seat_row_authoritative(rb.rb, 0, 11), 0);
    EXPECT_EQ(rnet_rb_seat_row_authoritative(rb.rb, 0, 12), 1);
    EXPECT_EQ(rnet_rb_seat_row_authoritative(rb.rb, 1, 10), 1);
    EXPECT_EQ(rnet_rb_seat_row_authoritative(rb.rb, 1, 11), 0);
    // Seat 1 has only tick 10 of the three.
    EXPECT_FALSE(rnet_rb_all_peer_seal_rows_complete(rb.rb));

    // Span edges: one tick; a span equal to the history depth seals nothing.
    rnet_rb_seal_inputs(rb.rb, 20, 20);
    EXPECT_EQ(rnet_rb_get_seal_span(rb.rb), 1u);
    // 20 to 28 is a distance of 8, which equals the history depth set above, so the request is too
    // long. It also clears the one-tick seal made just before.
    rnet_rb_seal_inputs(rb.rb, 20, 28);
    EXPECT_FALSE(rnet_rb_inputs_sealed(rb.rb));
    EXPECT_EQ(rnet_rb_get_seal_span(rb.rb), 0u);
    rnet_rb_seal_inputs(rb.rb, 20, 19);
    EXPECT_FALSE(rnet_rb_inputs_sealed(rb.rb));
}

TEST(RbEpisode, PeerRowsMarkAuthorityWithoutOverwritingIt)
{
    Inputs in;
    const RNetRbHostCallbacks h = host_for(&in);
    RNetRbConfig c = config(0, 2);
    Rb rb(rnet_rb_create(&c, &h));
    // Known to the host before sealing, so tick 100 is already authoritative when the peer's rows
    // arrive.
    in.set(1, 100, 0xAAAA, 0);
    start_episode(rb.rb, 17, 100, 102);
    rnet_rb_seal_inputs(rb.rb, 100, 102);

    // With start index 0 the rows stand for ticks 100, 101 and 102. The first disagrees with the
    // sealed row on purpose.
    const RNetInputRow rows[3] = {peer_row(0xBBBB, 1), peer_row(0xCCCC, 1), peer_row(0xDDDD, 0)};
    EXPECT_EQ(rnet_rb_apply_peer_seal_rows(rb.rb, 18, 100, 102, 1, 0, rows, 3), 0);  // other epoch
    // The base must match exactly. For the target only a lower one is refused, since a higher one
    // extends the seal, as the end of this test shows.
    EXPECT_EQ(rnet_rb_apply_peer_seal_rows(rb.rb, 17, 99, 102, 1, 0, rows, 3), 0);   // other base
    EXPECT_EQ(rnet_rb_apply_peer_seal_rows(rb.rb, 17, 100, 101, 1, 0, rows, 3), 0);  // lower target
    EXPECT_EQ(rnet_rb_apply_peer_seal_rows(rb.rb, 17, 100, 102, 8, 0, rows, 3), 0);  // seat above 7
    EXPECT_EQ(rnet_rb_apply_peer_seal_rows(rb.rb, 17, 100, 102, 1, 0, nullptr, 3), 0);
    ASSERT_EQ(rnet_rb_apply_peer_seal_rows(rb.rb, 17, 100, 102, 1, 0, rows, 3), 1);

    RNetInputRow r;
    rnet_rb_get_sealed_frame(rb.rb, 1, 100, &r);
    EXPECT_EQ(r.buttons, 0xAAAA);  // kept: authoritative
    EXPECT_EQ(r.predicted, 0);
    rnet_rb_get_sealed_frame(rb.rb, 1, 101, &r);
    EXPECT_EQ(r.buttons, 0xCCCC);  // nothing authoritative there: the peer's row stands
    EXPECT_EQ(r.tick, 101u);
    // Every row counts as received; the peer's invention (predicted) runs no replay.
    EXPECT_EQ(rnet_rb_seat_row_authoritative(rb.rb, 1, 100), 1);
    EXPECT_EQ(rnet_rb_seat_row_authoritative(rb.rb, 1, 101), 0);
    EXPECT_EQ(rnet_rb_seat_row_authoritative(rb.rb, 1, 102), 1);
    EXPECT_TRUE(rnet_rb_peer_seal_rows_complete(rb.rb, 1));
    EXPECT_TRUE(rnet_rb_all_peer_seal_rows_complete(rb.rb));

    // A higher target extends the seal first.
    const RNetInputRow more[1] = {peer_row(0xEEEE, 0)};
    // Index 4 is tick 104. The span grows to 104 - 100 + 1 = 5, and the row for 103 is the one
    // nobody has sent.
    ASSERT_EQ(rnet_rb_apply_peer_seal_rows(rb.rb, 17, 100, 104, 1, 4, more, 1), 1);
    EXPECT_EQ(rnet_rb_get_target_tick(rb.rb), 104u);
    EXPECT_EQ(rnet_rb_get_seal_span(rb.rb), 5u);
    EXPECT_FALSE(rnet_rb_peer_seal_rows_complete(rb.rb, 1));  // 103 still missing
}

TEST(RbEpisode, HostilePeerRowIndicesStayInsideTheSpan)
{
    Inputs in;
    const RNetRbHostCallbacks h = host_for(&in);
    RNetRbConfig c = config(0, 2);
    Rb rb(rnet_rb_create(&c, &h));
    start_episode(rb.rb, 1, 50, 53);
    rnet_rb_seal_inputs(rb.rb, 50, 53);
    RNetInputRow rows[4];
    for (auto& r : rows)
        r = peer_row(0x1111, 0);
    // The span 50 to 53 has the indices 0 to 3. From 0xFFFFFFFE the third row's index wraps to 0
    // in 32 bits, so a plain sum would put that row on tick 50. Index 4 is the first one past the
    // end.
    const struct {
        uint32_t start, count;
    } cases[] = {{0xFFFFFFFEu, 4}, {0xFFFFFFFFu, 4}, {4, 4}, {100, 1}};
    for (const auto& k : cases) {
        // The call still answers 1: rows outside the span are dropped one by one, and the message
        // as a whole is not refused.
        ASSERT_EQ(rnet_rb_apply_peer_seal_rows(rb.rb, 1, 50, 53, 1, k.start, rows, k.count), 1);
        for (uint32_t t = 50; t <= 53; ++t)
            EXPECT_EQ(rnet_rb_seat_row_authoritative(rb.rb, 1, t), 0) << k.start << " " << t;
    }
    // Rows 0 and 1 land on ticks 52 and 53; the other two fall off the end.
    ASSERT_EQ(rnet_rb_apply_peer_seal_rows(rb.rb, 1, 50, 53, 1, 2, rows, 4), 1);
    EXPECT_EQ(rnet_rb_seat_row_authoritative(rb.rb, 1, 51), 0);
    EXPECT_EQ(rnet_rb_seat_row_authoritative(rb.rb, 1, 52), 1);
    EXPECT_EQ(rnet_rb_seat_row_authoritative(rb.rb, 1, 53), 1);
}

TEST(RbEpisode, ExtendResignAndExport)
{
    Inputs in;
    const RNetRbHostCallbacks h = host_for(&in);
    RNetRbConfig c = config(1, 3, 10);
    Rb rb(rnet_rb_create(&c, &h));
    EXPECT_EQ(rnet_rb_extend_target(rb.rb, 5), 0);  // unsealed
    start_episode(rb.rb, 2, 100, 103);
    rnet_rb_seal_inputs(rb.rb, 100, 103);

    rnet_rb_set_phase(rb.rb, RNET_RB_VERIFY);
    EXPECT_EQ(rnet_rb_extend_target(rb.rb, 102), 1);  // at or below: no change but back to replay
    EXPECT_EQ(rnet_rb_get_phase(rb.rb), uint32_t(RNET_RB_REPLAY));
    EXPECT_EQ(rnet_rb_get_target_tick(rb.rb), 103u);
    // With a depth of 10 and a base of 100, the last possible target is 109, a distance of 9.
    EXPECT_EQ(rnet_rb_can_extend_target(rb.rb, 109), 1);
    EXPECT_EQ(rnet_rb_can_extend_target(rb.rb, 110), 0);
    EXPECT_EQ(rnet_rb_extend_target(rb.rb, 110), 0);
    // Set after sealing but before the extension, which asks the host for the newly added ticks
    // and so finds it.
    in.set(0, 106, 0x0606);
    ASSERT_EQ(rnet_rb_extend_target(rb.rb, 107), 1);
    EXPECT_EQ(rnet_rb_get_seal_span(rb.rb), 8u);
    EXPECT_EQ(rnet_rb_seat_row_authoritative(rb.rb, 0, 106), 1);
    rnet_rb_set_phase(rb.rb, RNET_RB_MATCHED);
    // A matched episode refuses even 104, which it already covers, whereas in VERIFY a covered
    // target was accepted.
    EXPECT_EQ(rnet_rb_can_extend_target(rb.rb, 104), 0);
    rnet_rb_set_phase(rb.rb, RNET_RB_REPLAY);

    // Re-signing picks up rows that arrived since the seal, only inside from..to.
    in.set(2, 101, 0x0201);
    in.set(2, 102, 0x0202);
    // A prediction for another seat: it lies inside the range signed again below, yet must not
    // become authoritative.
    in.set(2, 104, 0x0204, 1);
    EXPECT_EQ(rnet_rb_resign_slot_range(rb.rb, 2, 102, 101), 0);
    EXPECT_EQ(rnet_rb_resign_slot_range(rb.rb, 8, 100, 101), 0);
    ASSERT_EQ(rnet_rb_resign_slot_range(rb.rb, 2, 102, 104), 1);
    // The host has this row by now, but tick 101 lies before the range and stays as it was sealed.
    EXPECT_EQ(rnet_rb_seat_row_authoritative(rb.rb, 2, 101), 0);
    EXPECT_EQ(rnet_rb_seat_row_authoritative(rb.rb, 2, 102), 1);
    EXPECT_EQ(rnet_rb_seat_row_authoritative(rb.rb, 2, 104), 0);

    RNetInputRow out[16];
    // Starts at a value that no call here returns, so the count must have been written.
    uint32_t n = 99;
    ASSERT_EQ(rnet_rb_export_seal_rows_chunk(rb.rb, 2, 1, 16, out, &n), 1);
    // The span has 8 rows and the export starts at index 1, so 7 are left although 16 were asked
    // for. out[1] is therefore index 2, tick 102.
    EXPECT_EQ(n, 7u);
    EXPECT_EQ(out[1].buttons, 0x0202);
    EXPECT_EQ(out[1].tick, 102u);
    ASSERT_EQ(rnet_rb_export_seal_rows_chunk(rb.rb, 2, 6, 1, out, &n), 1);
    EXPECT_EQ(n, 1u);
    // Starting right behind the last row is no error: the call succeeds with a count of 0, which
    // can end a loop over chunks.
    ASSERT_EQ(rnet_rb_export_seal_rows_chunk(rb.rb, 2, 8, 4, out, &n), 1);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(rnet_rb_export_seal_rows_chunk(rb.rb, 9, 0, 4, out, &n), 0);
}

TEST(RbEpisode, PhasesAndTheResolvedThroughWatermark)
{
    Inputs in;
    const RNetRbHostCallbacks h = host_for(&in);
    RNetRbConfig c = config();
    Rb rb(rnet_rb_create(&c, &h));
    start_episode(rb.rb, 3, 40, 45);
    EXPECT_EQ(rnet_rb_get_phase(rb.rb), uint32_t(RNET_RB_SEALING));
    EXPECT_TRUE(rnet_rb_is_active(rb.rb));
    rnet_rb_seal_inputs(rb.rb, 40, 45);

    // None of these phases may enter the tip hold, and a refused attempt leaves the phase as it
    // was.
    for (uint32_t phase : {0u, 1u, 2u, 3u, 5u}) {
        rnet_rb_set_phase(rb.rb, phase);
        EXPECT_EQ(rnet_rb_enter_tip_hold(rb.rb), 0) << phase;
        EXPECT_EQ(rnet_rb_get_phase(rb.rb), phase);
    }
    EXPECT_EQ(rnet_rb_resolved_through(rb.rb), 0u);
    // Puts the episode into resimulation, from which the hold is accepted.
    rnet_rb_on_post_diverge(rb.rb);
    EXPECT_TRUE(rnet_rb_is_resimulating(rb.rb));
    ASSERT_EQ(rnet_rb_enter_tip_hold(rb.rb), 1);
    EXPECT_TRUE(rnet_rb_is_tip_holding(rb.rb));
    // Entering the hold raises the watermark to the target.
    EXPECT_EQ(rnet_rb_resolved_through(rb.rb), 45u);

    // Demotion can only lower the watermark: 50 leaves it at 45, 30 takes it down. Peer
    // convergence works the other way and only raises it, so 20 has no effect afterwards.
    rnet_rb_demote_resolved_through(rb.rb, 50);
    EXPECT_EQ(rnet_rb_resolved_through(rb.rb), 45u);
    rnet_rb_demote_resolved_through(rb.rb, 30);
    EXPECT_EQ(rnet_rb_resolved_through(rb.rb), 30u);
    rnet_rb_set_peer_convergence(rb.rb, 20);
    EXPECT_EQ(rnet_rb_resolved_through(rb.rb), 30u);

    // An abort raises the watermark to the target before the reset, which keeps it.
    rnet_rb_set_phase(rb.rb, RNET_RB_ABORTED);
    EXPECT_EQ(rnet_rb_resolved_through(rb.rb), 45u);
    rnet_rb_session_reset(rb.rb);
    EXPECT_EQ(rnet_rb_get_phase(rb.rb), 0u);
    EXPECT_FALSE(rnet_rb_inputs_sealed(rb.rb));
    EXPECT_EQ(rnet_rb_get_target_tick(rb.rb), 0u);
    EXPECT_EQ(rnet_rb_get_corrected_slot(rb.rb), -1);
    EXPECT_EQ(rnet_rb_resolved_through(rb.rb), 45u);

    start_episode(rb.rb, 4, 60, 70);
    // A match raises the watermark to the target at once, even though this episode has no sealed
    // rows.
    rnet_rb_set_phase(rb.rb, RNET_RB_MATCHED);
    EXPECT_EQ(rnet_rb_resolved_through(rb.rb), 70u);
}

TEST(RbEpisode, LightTipRecommendation)
{
    Inputs in;
    const RNetRbHostCallbacks h = host_for(&in);
    RNetRbConfig c = config();
    Rb rb(rnet_rb_create(&c, &h));
    // Without a watermark, two ticks is the deepest light tip. With one, the load tick must not
    // lie below it, and the configured depth of 24 applies: 60 to 80 passes and 60 to 85 does not.
    const struct {
        uint32_t resolved, load, target;
        uint8_t from_peer;
        int light;
    } cases[] = {
        {0, 10, 12, 0, 1},   // shallow without a watermark
        {0, 10, 13, 0, 0},   // three ticks deep
        {0, 10, 12, 1, 0},   // following a peer
        {60, 60, 80, 0, 1},  // at or above the watermark
        {60, 59, 61, 0, 0},  // below it
        {60, 60, 85, 0, 0},  // deeper than 24
    };
    for (const auto& k : cases) {
        rnet_rb_session_reset(rb.rb);
        // The reset keeps the watermark and convergence only raises it, so it must be taken down
        // to 0 first. Otherwise a row with a smaller value would run with the one from the row
        // before.
        rnet_rb_demote_resolved_through(rb.rb, 0);
        rnet_rb_set_peer_convergence(rb.rb, k.resolved);
        start_episode(rb.rb, 5, k.load, k.target, k.from_peer);
        EXPECT_EQ(rnet_rb_recommend_light_tip(rb.rb), k.light) << k.load << ".." << k.target;
    }
    EXPECT_EQ(rnet_rb_is_light_tip_candidate(10, 12, 0), 1);
    EXPECT_EQ(rnet_rb_is_light_tip_candidate(10, 13, 0), 0);
    // With 0 as the last argument the limit is 2 ticks; with 5 it is 16, so 26 passes and 27
    // fails. A target below the load tick is no candidate.
    EXPECT_EQ(rnet_rb_is_light_tip_candidate(10, 26, 5), 1);
    EXPECT_EQ(rnet_rb_is_light_tip_candidate(10, 27, 5), 0);
    EXPECT_EQ(rnet_rb_is_light_tip_candidate(12, 10, 0), 0);
}

TEST(RbEpisode, PureHelpers)
{
    Inputs in;
    const RNetRbHostCallbacks h = host_for(&in);
    RNetRbConfig c = config();
    Rb rb(rnet_rb_create(&c, &h));
    // The target 12 plus the slack of 2 that creation filled in. Without a controller no slack is
    // added.
    EXPECT_EQ(rnet_rb_suggest_target(rb.rb, 10, 12), 14u);
    // The largest tick comes back as it is, where an addition that wrapped would give a small one.
    EXPECT_EQ(rnet_rb_suggest_target(rb.rb, 0xFFFFFFFFu, 3), 0xFFFFFFFFu);
    EXPECT_EQ(rnet_rb_suggest_target(nullptr, 10, 12), 12u);

    // The mask has one bit per seat without the local one: slot 1 of 4 leaves bits 0, 2 and 3,
    // which is 0xD. An observer, slot 4 of 4, expects all four. Seat counts of 0 and 9 are treated
    // as eight seats, and a configured peer mask is used as it stands.
    const struct {
        uint32_t local, seats, mask, want;
    } masks[] = {{0, 2, 0, 0x2}, {1, 4, 0, 0xD}, {4, 4, 0, 0xF}, {0, 0, 0, 0xFE}, {0, 9, 0, 0xFE}, {0, 4, 0x4, 0x4}};
    for (const auto& k : masks) {
        RNetRbConfig m{};
        m.local_slot = k.local;
        m.seats = k.seats;
        m.peer_mask = k.mask;
        EXPECT_EQ(rnet_rb_expected_peer_mask(&m), k.want) << k.local << "/" << k.seats;
    }
    RNetRbConfig obs = config(2, 2);
    EXPECT_EQ(rnet_rb_is_observer(&obs), 1);
    EXPECT_EQ(rnet_rb_is_observer(&c), 0);
    // Gives the seat number only when exactly one of the bits 0 to 7 is set; two bits, none or bit
    // 8 give -1.
    EXPECT_EQ(rnet_rb_quorum_sole_seat(0x10), 4);
    EXPECT_EQ(rnet_rb_quorum_sole_seat(0x11), -1);
    EXPECT_EQ(rnet_rb_quorum_sole_seat(0), -1);
    EXPECT_EQ(rnet_rb_quorum_sole_seat(0x100), -1);
}

TEST(RbEpisode, QuorumNotesAndViews)
{
    RNetRbQuorum q;
    // Bit 8 of the mask belongs to no seat and is dropped. If it stayed, the quorum could not
    // become complete.
    rnet_rb_quorum_reset(&q, 0x106, 7);  // seats 1 and 2
    // The two sets differ only at index 2, 3 against 9, which is the value followed through the
    // views below.
    const uint32_t a[4] = {1, 2, 3, 4}, b[4] = {1, 2, 9, 4};
    EXPECT_EQ(rnet_rb_quorum_note(&q, 0, 7, a, 1), nullptr);  // not expected
    EXPECT_EQ(rnet_rb_quorum_note(&q, 1, 8, a, 1), nullptr);  // other epoch
    EXPECT_EQ(rnet_rb_quorum_note(&q, 9, 7, a, 1), nullptr);
    uint32_t out[4];
    // Set to a seat number beforehand, so the -1 below must come from the view.
    int odd = 5;
    EXPECT_EQ(rnet_rb_quorum_view(&q, nullptr, out, &odd), 0);
    EXPECT_EQ(odd, -1);
    EXPECT_EQ(out[0], 0u);

    ASSERT_NE(rnet_rb_quorum_note(&q, 1, 7, a, 1), nullptr);
    EXPECT_FALSE(rnet_rb_quorum_complete(&q));
    // Seat 2 is bit 2, hence 0x4.
    EXPECT_EQ(rnet_rb_quorum_missing(&q), 0x4u);
    ASSERT_NE(rnet_rb_quorum_note(&q, 2, 7, b, 0), nullptr);
    // Complete means that each expected seat has reported; whether it reported ready is asked
    // separately.
    EXPECT_TRUE(rnet_rb_quorum_complete(&q));
    EXPECT_FALSE(rnet_rb_quorum_all_ready(&q));
    EXPECT_EQ(rnet_rb_quorum_not_ready(&q), 0x4u);

    // Without a reference, the values of seat 1 are the ones shown and seat 2 is named as the odd
    // one.
    EXPECT_EQ(rnet_rb_quorum_view(&q, nullptr, out, &odd), 0);
    EXPECT_EQ(odd, 2);
    EXPECT_EQ(out[2], 3u);
    // With the local values as reference the peer's differing value is reported.
    EXPECT_EQ(rnet_rb_quorum_view(&q, a, out, &odd), 0);
    EXPECT_EQ(out[0], 1u);
    EXPECT_EQ(out[2], 9u);
    EXPECT_EQ(odd, 2);

    // A seat may report again: this note carries no values but turns seat 2 to ready.
    ASSERT_NE(rnet_rb_quorum_note(&q, 2, 7, nullptr, 1), nullptr);
    EXPECT_TRUE(rnet_rb_quorum_all_ready(&q));
    rnet_rb_quorum_reset(&q, 0x2, 7);
    rnet_rb_quorum_note(&q, 1, 7, b, 1);
    // The result says whether the peers agree with each other, not with the reference. A single
    // peer cannot disagree with itself, so the answer is 1 although its 9 differs from the local
    // 3.
    EXPECT_EQ(rnet_rb_quorum_view(&q, a, out, &odd), 1);
    EXPECT_EQ(out[2], 9u);
}

TEST(RbEpisode, EventRingHoldsSeven)
{
    Inputs in;
    const RNetRbHostCallbacks h = host_for(&in);
    RNetRbConfig c = config();
    Rb rb(rnet_rb_create(&c, &h));
    for (uint32_t i = 0; i < 8; ++i) {
        RNetRbEvent ev{};
        ev.words[0] = i;
        // The eighth event is refused and nothing is overwritten: the loop below gets 0 to 6 back
        // in the order they went in.
        EXPECT_EQ(rnet_rb_enqueue_event(rb.rb, &ev), i < 7 ? 1 : 0) << i;
    }
    RNetRbEvent ev;
    for (uint32_t i = 0; i < 7; ++i) {
        ASSERT_EQ(rnet_rb_drain_next_event(rb.rb, &ev), 1);
        EXPECT_EQ(ev.words[0], i);
    }
    EXPECT_EQ(rnet_rb_drain_next_event(rb.rb, &ev), 0);
    EXPECT_EQ(rnet_rb_has_pending_events(rb.rb), 0);
}

int strict_hook(void*, const RNetInputRow*, int, const RNetInputContractParams*) { return 1; }

TEST(RbEpisode, StickDecisionUsesTheHostHooks)
{
    Inputs in;
    RNetRbHostCallbacks h = host_for(&in);
    // The hook has to be in place before creation, which is why this test takes a non-const copy
    // of the callbacks.
    h.contract.hook_strict = strict_hook;
    RNetRbConfig c = config();
    Rb rb(rnet_rb_create(&c, &h));
    RNetInputRow a{}, b{};
    a.valid = b.valid = 1;
    a.buttons = b.buttons = 0xFFFF;
    // The only difference between the two rows, so the decision rests on the stick and not on the
    // buttons.
    b.y = 20;
    EXPECT_EQ(rnet_rb_decide_stick_replace(rb.rb, &a, &b, 0), 8);
    // Without a controller there is no host hook to ask, and the answer is 0 for the same rows.
    EXPECT_EQ(rnet_rb_decide_stick_replace(nullptr, &a, &b, 0), 0);
}

TEST(RbEpisode, NullControllerAnswersNeutrally)
{
    // Left unset on purpose: with a null controller only the return values count, and the outputs
    // are not read.
    RNetInputRow r;
    uint32_t n;
    EXPECT_EQ(rnet_rb_get_phase(nullptr), 0u);
    EXPECT_EQ(rnet_rb_extend_target(nullptr, 3), 0);
    EXPECT_EQ(rnet_rb_get_sealed_frame(nullptr, 0, 0, &r), 0);
    EXPECT_EQ(rnet_rb_export_seal_rows_chunk(nullptr, 0, 0, 1, &r, &n), 0);
    EXPECT_EQ(rnet_rb_all_peer_seal_rows_complete(nullptr), 0);
    // These calls return nothing, so the check is simply that they come back without touching the
    // null pointer.
    rnet_rb_seal_inputs(nullptr, 0, 1);
    rnet_rb_session_reset(nullptr);
    rnet_rb_destroy(nullptr);
}

}  // namespace
