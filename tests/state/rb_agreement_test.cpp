// The rollback engine's agreement with its peers, without a guest: a started engine whose ring
// holds placeholder snapshots at chosen ticks, a real digest ledger, a scripted clock, and the
// session's sends and remote inputs seen through the linker.
#include <gtest/gtest.h>

#include "psx/gpu.h"
#include "psx/netplay.h"
#include "psx/netplay_frame.h"
#include "psx/np_sched.h"
#include "psx/rb_engine.h"
#include "psx/rb_engine_upcalls.h"
#include "psx/rnet_rb.h"
#include "psx/rnet_session.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

std::vector<std::pair<uint32_t, uint32_t>> g_commits;  // tick, digest
std::vector<uint32_t> g_resolved;
std::set<uint32_t> g_remote_present;  // wire ticks the remote seat has sent
std::vector<uint32_t> g_begins;       // load ticks of the BEGINs sent
struct Sync {
    uint32_t epoch, mismatch, load, target;
    uint8_t slot, kind, flags;
};
std::vector<Sync> g_nacks;    // NACKs sent (kind 0): the target field is the frontier
std::vector<Sync> g_aborts;   // ABORTs sent (kind 2)
std::vector<Sync> g_inbox;    // rollback syncs the peer sent, taken in order
int64_t g_now = 1000;

int64_t test_clock() { return g_now; }

}  // namespace

extern "C" int __wrap_rnet_session_send_rb_frame_commit(RNetSession*, uint32_t tick, uint32_t digest)
{
    g_commits.emplace_back(tick, digest);
    return 1;
}

extern "C" int __wrap_rnet_session_send_rb_resolved(RNetSession*, uint32_t tick)
{
    g_resolved.push_back(tick);
    return 1;
}

extern "C" int __wrap_rnet_session_send_rb_sync(RNetSession*, uint32_t epoch, uint32_t mismatch, uint32_t load,
                                                uint32_t target, uint8_t slot, uint8_t kind, uint8_t flags)
{
    if (kind == 1)
        g_begins.push_back(load);
    if (kind == 0)
        g_nacks.push_back({epoch, mismatch, load, target, slot, kind, flags});
    if (kind == 2)
        g_aborts.push_back({epoch, mismatch, load, target, slot, kind, flags});
    return 0;
}

extern "C" int __wrap_rnet_session_take_rb_sync(RNetSession*, uint32_t* epoch, uint32_t* mismatch, uint32_t* load,
                                                uint32_t* target, uint8_t* slot, uint8_t* kind, uint8_t* flags)
{
    if (g_inbox.empty())
        return 0;
    const Sync m = g_inbox.front();
    g_inbox.erase(g_inbox.begin());
    *epoch = m.epoch;
    *mismatch = m.mismatch;
    *load = m.load;
    *target = m.target;
    *slot = m.slot;
    *kind = m.kind;
    *flags = m.flags;
    return 1;
}

// Seal rows the peer sent (one row each), taken in order.
struct SealRow {
    uint32_t epoch, load, target;
    uint8_t slot;
    uint32_t first;
};
std::vector<SealRow> g_rows_inbox;

extern "C" int __wrap_rnet_session_take_rb_seal_rows(RNetSession*, uint32_t* epoch, uint32_t* load, uint32_t* target,
                                                     uint8_t* slot, uint32_t* first, RNetInputRow* rows, uint16_t* n)
{
    if (g_rows_inbox.empty())
        return 0;
    const SealRow m = g_rows_inbox.front();
    g_rows_inbox.erase(g_rows_inbox.begin());
    *epoch = m.epoch;
    *load = m.load;
    *target = m.target;
    *slot = m.slot;
    *first = m.first;
    rows[0] = RNetInputRow{};
    rows[0].tick = m.load + 1 + m.first;
    rows[0].buttons = 0xFFFF;
    rows[0].valid = 1;
    *n = 1;
    return 1;
}

extern "C" int __wrap_rnet_session_take_rb_baseline(RNetSession*, uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*,
                                                    uint32_t*)
{
    return 0;
}

extern "C" int __wrap_rnet_session_take_rb_post(RNetSession*, uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint8_t*)
{
    return 0;
}

extern "C" int __wrap_rnet_session_rb_last_take_from(RNetSession*) { return 1; }

extern "C" int __wrap_rnet_session_send_rb_seal_rows(RNetSession*, uint32_t, uint32_t, uint32_t, uint8_t, uint32_t,
                                                     const RNetInputRow*, uint16_t)
{
    return 0;
}

extern "C" int __wrap_rnet_session_take_rb_resolved(RNetSession*, uint32_t*) { return 0; }

extern "C" int __wrap_rnet_session_send_rb_baseline(RNetSession*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                                    uint32_t)
{
    return 0;
}

// Whether the netplay layer has a coordinated load open (the tests say); the engine asks through
// its netplay table, filled before any test runs.
int g_coordinated_load = 0;
extern "C" int __wrap_psx_netplay_coordinated_load_open(void) { return g_coordinated_load; }
namespace {
struct CoordinatedLoadFake : ::testing::Environment {
    void SetUp() override
    {
        g_psx_rb_netplay_upcalls.coordinated_load_open = __wrap_psx_netplay_coordinated_load_open;
    }
};
[[maybe_unused]] ::testing::Environment* const s_coordinated_load_fake =
    ::testing::AddGlobalTestEnvironment(new CoordinatedLoadFake);
}  // namespace

// The placeholder session (0x1) has no input rings; a real one (the engine tests') answers.
extern "C" int __real_rnet_session_remote_tip(RNetSession*, uint32_t, uint32_t*);
extern "C" int __wrap_rnet_session_remote_tip(RNetSession* s, uint32_t seat, uint32_t* tick)
{
    if (s == reinterpret_cast<RNetSession*>(0x1))
        return 0;
    return __real_rnet_session_remote_tip(s, seat, tick);
}

extern "C" int __wrap_rnet_session_peek_remote_input(RNetSession*, uint32_t, uint32_t wire, RNetInputFrame* out)
{
    std::memset(out, 0, sizeof *out);
    if (!g_remote_present.count(wire))
        return 0;
    out->tick = wire;
    out->payload_len = 8;
    out->valid = 1;
    return 1;
}

// For the engine tests on a running guest: a sync the peer sends, and the loads of the BEGINs sent.
void rb_test_peer_sync(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target, uint8_t slot, uint8_t kind)
{
    g_inbox.push_back({epoch, mismatch, load, target, slot, kind, 0});
}
std::vector<uint32_t>& rb_test_begins_sent() { return g_begins; }

namespace {

struct Engine : ::testing::Test {
    RNetSession* session = reinterpret_cast<RNetSession*>(0x1);
    CPUState* cpu = nullptr;
    RNetHashConfirm ledger{};
    uint32_t ia = 1, ib = 2, seats = 2, slot = 0, sim = 100;
    int32_t delay = 2;
    RNetRbBinding b{};

    void SetUp() override
    {
        g_commits.clear();
        g_resolved.clear();
        g_remote_present.clear();
        g_begins.clear();
        g_nacks.clear();
        g_aborts.clear();
        g_inbox.clear();
        g_rows_inbox.clear();
        g_coordinated_load = 0;
        g_now = 1000;
        b.session = &session;
        b.cpu = &cpu;
        b.ledger = &ledger;
        b.integrity_a = &ia;
        b.integrity_b = &ib;
        b.seats = &seats;
        b.local_slot = &slot;
        b.input_delay = &delay;
        psx_netplay_rb_set_clock(test_clock);
        psx_netplay_rb_set_sim_source(&sim);
        start();
    }
    void TearDown() override
    {
        psx_netplay_rb_shutdown();
        psx_netplay_rb_bind(nullptr);
        psx_netplay_rb_set_sim_source(nullptr);
        psx_netplay_rb_set_clock(nullptr);
    }
    void start()
    {
        psx_netplay_rb_bind(&b);
        psx_netplay_rb_start();
        ASSERT_NE(psx_netplay_rb_ring(), nullptr);
        ASSERT_EQ(psx_netplay_rb_snap_interval(), 16u);
    }
    // Placeholder snapshots: the agreement code only asks which ticks the ring holds.
    void hold(std::initializer_list<uint32_t> ticks)
    {
        for (uint32_t t : ticks) {
            auto* blob = static_cast<uint8_t*>(std::malloc(4));
            std::memcpy(blob, &t, 4);
            ASSERT_TRUE(rbe_snap_ring_store(psx_netplay_rb_ring(), t, blob, 4));
        }
    }
    void hold_range(uint32_t lo, uint32_t hi)
    {
        for (uint32_t t = lo; t <= hi; ++t)
            hold({t});
    }
    // Restarts with `ih` as this machine's input history, holding its seat's rows 0xFFFF for ticks
    // from..to.
    void bind_filled_history(RNetInputHistory& ih, uint32_t from, uint32_t to)
    {
        rnet_ih_reset(&ih, 2);
        psx_netplay_rb_shutdown();
        b.input_history = &ih;
        start();
        for (uint32_t t = from; t <= to; ++t) {
            RNetInputRow r{};
            r.tick = t;
            r.buttons = 0xFFFF;
            r.valid = 1;
            ASSERT_EQ(rnet_ih_put(&ih, slot, &r), 1);
        }
    }
    RbAgreementState agreement()
    {
        RbAgreementState s{};
        psx_netplay_rb_agreement(&s);
        return s;
    }
    // This machine's own episode 8, for a wrong guess of seat 1 at 17, loaded at 16.
    static RNetRb* begin_own_episode(uint32_t target)
    {
        RNetRb* rb = psx_netplay_rb_controller();
        RNetRbEpisodeBegin e{};
        e.epoch_id = 8;
        e.mismatch_tick = 17;
        e.load_tick = 16;
        e.target_tick = target;
        e.corrected_slot = 1;
        e.local_begin = 1;
        rnet_rb_begin_episode(rb, &e);
        return rb;
    }
    void agree(uint32_t through, uint32_t span_lo)
    {
        RbAgreementState s = agreement();
        s.agreed_valid = 1;
        s.agreed_through = through;
        s.agreed_span_lo = span_lo;
        psx_netplay_rb_set_agreement(&s);
    }
    // Snapshots at 48 and 64, agreed and confirmed through 64, every peer input present, at tick 80.
    void agreed_through_64_at_80()
    {
        hold({48, 64});
        agree(64, 64);
        rnet_hc_prime_after(&ledger, 64);
        for (uint32_t w = 0; w < 200; ++w)
            g_remote_present.insert(w);
        sim = 80;
    }
};

// Which snapshot an episode loads, from the agreement, the ledger, the peers and the limits.
TEST_F(Engine, LoadTickChoice)
{
    struct Case {
        const char* name;
        std::vector<uint32_t> ring;
        int agreed;             // agreed watermark (span = its tick), -1 = none
        int span_lo;            // -1 = the watermark itself
        int ledger;             // ledger confirms through, -1 = nothing confirmed
        uint32_t peer_resolved;
        uint32_t fork_cap, nack_floor;
        bool ledger_bound;
        uint32_t mismatch;
        int want;  // -1 = refused
    };
    std::vector<uint32_t> tail;  // 16, 32 and the dense run 40..47
    tail.push_back(16);
    tail.push_back(32);
    for (uint32_t t = 40; t <= 47; ++t)
        tail.push_back(t);
    const Case cases[] = {
        {"highest snapshot inside the agreed span", {96, 112}, 100, 96, -1, 0, 0, 0, true, 120, 96},
        {"bootstrap onto the newest grid snapshot", tail, -1, -1, -1, 0, 0, 0, true, 45, 32},
        {"ledger confirmation advances the watermark first", tail, 16, -1, 45, 0, 0, 0, true, 45, 32},
        {"no evidence: grid walk from newest - interval", tail, -1, -1, -1, 0, 0, 0, false, 45, 16},
        {"no evidence, early mismatch: the walk starts at it", tail, -1, -1, -1, 0, 0, 0, false, 20, 16},
        {"below the fork cap", tail, 32, -1, -1, 0, 40, 0, true, 45, 32},
        {"nothing agreed below the fork cap", tail, 32, -1, -1, 0, 20, 0, true, 45, -1},
        {"at the peer NACK floor", tail, 32, -1, -1, 0, 0, 32, true, 45, -1},
        {"above the peer NACK floor", tail, 32, -1, -1, 0, 0, 16, true, 45, 32},
        {"at the peer NACK floor: the newest snapshot the ledger confirmed above it", tail, 32, -1, 44, 0, 0, 32, true,
         46, 44},
        {"at the peer NACK floor: confirmed only up to the floor", tail, 32, -1, 32, 0, 0, 32, true, 46, -1},
        {"at the peer NACK floor: confirmed past the mismatch, loaded below it", tail, 32, -1, 47, 0, 0, 32, true, 44,
         43},
        {"peers resolved ahead raise the candidate onto the grid", tail, 16, -1, -1, 44, 0, 0, true, 46, 32},
        {"confirmed off-grid tick late in the ledger", tail, 32, -1, 46, 46, 0, 0, true, 47, 46},
        {"empty ring", {}, -1, -1, -1, 0, 0, 0, true, 45, -1},
    };
    for (const Case& c : cases) {
        psx_netplay_rb_shutdown();
        b.ledger = c.ledger_bound ? &ledger : nullptr;
        start();
        rnet_hc_reset(&ledger);
        if (c.ledger >= 0)
            rnet_hc_prime_after(&ledger, uint32_t(c.ledger));
        for (uint32_t t : c.ring)
            hold({t});
        RbAgreementState s{};
        s.agreed_valid = c.agreed >= 0;
        s.agreed_through = c.agreed >= 0 ? uint32_t(c.agreed) : 0;
        s.agreed_span_lo = c.span_lo >= 0 ? uint32_t(c.span_lo) : s.agreed_through;
        s.peer_resolved_through = c.peer_resolved;
        s.fork_cap = c.fork_cap;
        s.peer_nack_floor = c.nack_floor;
        psx_netplay_rb_set_agreement(&s);
        uint32_t load = 0xDEAD;
        const int ok = choose_load_tick(c.mismatch, &load);
        EXPECT_EQ(ok, c.want >= 0 ? 1 : 0) << c.name;
        if (c.want >= 0) {
            EXPECT_EQ(load, uint32_t(c.want)) << c.name;
        }
    }
}

// A load above the peers' resolved tick waits for them at most 500 ms, then the gate stays open
// until their tick rises again.
TEST_F(Engine, PeerResolvedGateHoldsForHalfASecond)
{
    RbAgreementState s = agreement();
    s.peer_resolved_through = 40;
    psx_netplay_rb_set_agreement(&s);
    EXPECT_EQ(peer_resolved_gate_blocks(40), 0);
    EXPECT_EQ(peer_resolved_gate_blocks(44), 1);
    g_now += 499;
    EXPECT_EQ(peer_resolved_gate_blocks(44), 1);
    g_now += 1;
    EXPECT_EQ(peer_resolved_gate_blocks(44), 0);
    EXPECT_EQ(peer_resolved_gate_blocks(60), 0);
    // A newer local advertisement above the peers re-arms it.
    advertise_agreed_resolved(48);
    EXPECT_EQ(peer_resolved_gate_blocks(60), 1);
}

// A begin whose load drops to the peers' resolved tick gets through without waiting; the wait of a
// later begin above that tick starts then, not at the earlier begin, or it would be let through at
// once, past the peers' frontier, only to be refused by them.
TEST_F(Engine, AWaitForThePeersFrontierStartsAtItsOwnBegin)
{
    hold({32, 48, 64});
    agree(64, 48);
    rnet_hc_prime_after(&ledger, 40);
    for (uint32_t w = 0; w < 200; ++w)
        g_remote_present.insert(w);
    sim = 80;
    RbAgreementState s = agreement();
    s.peer_resolved_through = 48;
    psx_netplay_rb_set_agreement(&s);
    testing::internal::CaptureStderr();
    ASSERT_EQ(psx_netplay_rb_begin_rewind(70, 1), 1) << testing::internal::GetCapturedStderr();
    ASSERT_EQ(g_begins, std::vector<uint32_t>{48});
    abort_episode_realign("verify timeout");
    clear_rewind_cooldown("test");
    ASSERT_EQ(psx_netplay_rb_active(), 0);
    // The realign onto the agreed tick took the ledger there: back to the confirmations above.
    rnet_hc_reset(&ledger);
    rnet_hc_prime_after(&ledger, 40);
    g_now += 600;
    const int begun = psx_netplay_rb_begin_rewind(72, 1);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(begun, 1) << log;
    EXPECT_EQ(g_begins, (std::vector<uint32_t>{48, 48})) << log;
    EXPECT_EQ(log.find("stall force"), std::string::npos) << log;
}

TEST_F(Engine, WatermarkAdvanceHealAndBootstrap)
{
    // BOOTSTRAP: nothing agreed and nothing confirmed: the newest grid snapshot, not advertised.
    hold_range(30, 47);
    heal_agreed_watermark_if_aged_out();
    RbAgreementState s = agreement();
    EXPECT_EQ(s.agreed_valid, 1);
    EXPECT_EQ(s.agreed_through, 32u);
    EXPECT_EQ(s.agreed_span_lo, 32u);
    EXPECT_TRUE(g_resolved.empty());
    // A forced raise never lowers a watermark.
    agree(40, 40);
    raise_agreed_to_newest_interval_snap(30, 47, 16, "TEST", 0);
    EXPECT_EQ(agreement().agreed_through, 40u);

    // ADVANCE from the ledger onto a confirmed grid snapshot, advertised three times; a fork cap at
    // or below it retires.
    psx_netplay_rb_shutdown();
    start();
    hold_range(16, 48);
    agree(16, 16);
    s = agreement();
    s.fork_cap = 30;
    psx_netplay_rb_set_agreement(&s);
    rnet_hc_prime_after(&ledger, 40);
    advance_agreed_watermark_from_hc();
    s = agreement();
    EXPECT_EQ(s.agreed_through, 32u);
    EXPECT_EQ(s.fork_cap, 0u);
    EXPECT_EQ(s.local_advertised_through, 32u);
    EXPECT_EQ(g_resolved, (std::vector<uint32_t>{32, 32, 32}));
    // Not while a live realign is queued.
    ASSERT_TRUE(schedule_live_realign(48, "test"));
    rnet_hc_prime_after(&ledger, 48);
    advance_agreed_watermark_from_hc();
    EXPECT_EQ(agreement().agreed_through, 32u);

    // HEAL: the agreed snapshot left the ring; a confirmed grid snapshot replaces it, advertised.
    psx_netplay_rb_shutdown();
    start();
    g_resolved.clear();
    hold_range(16, 47);
    agree(8, 8);
    rnet_hc_prime_after(&ledger, 40);
    heal_agreed_watermark_if_aged_out();
    EXPECT_EQ(agreement().agreed_through, 32u);
    EXPECT_EQ(g_resolved.size(), 3u);

    // HEAL-FORCE: nothing confirmed: the newest grid snapshot, not advertised.
    psx_netplay_rb_shutdown();
    start();
    g_resolved.clear();
    rnet_hc_reset(&ledger);
    hold_range(16, 47);
    agree(8, 8);
    heal_agreed_watermark_if_aged_out();
    EXPECT_EQ(agreement().agreed_through, 32u);
    EXPECT_TRUE(g_resolved.empty());

    // Tick 0 is never advertised.
    advertise_agreed_resolved(0);
    EXPECT_TRUE(g_resolved.empty());
}

TEST_F(Engine, BootGateHoldsAndRetransmitsAtMostEvery100ms)
{
    // No local digest yet.
    EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 1);
    EXPECT_TRUE(g_commits.empty());
    // The peer's is missing: hold and resend the local one, paced.
    psx_netplay_rb_boot_dig0_note_local(0xAAAA0001u);
    for (int64_t at : {0, 50, 99, 100, 150, 199, 200}) {
        g_now = 1000 + at;
        EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 1);
    }
    EXPECT_EQ(g_commits.size(), 3u);
    for (const auto& [tick, digest] : g_commits) {
        EXPECT_EQ(tick, 0u);
        EXPECT_EQ(digest, 0xAAAA0001u);
    }
    // A different peer digest holds and starts the mismatch clock.
    g_now = 5000;
    psx_netplay_rb_boot_dig0_note_peer(0xBBBB0002u);
    EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 1);
    EXPECT_EQ(psx_netplay_rb_boot_dig0_mismatch_since_ms(), 5000u);
    g_now = 6000;
    EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 1);
    EXPECT_EQ(psx_netplay_rb_boot_dig0_mismatch_since_ms(), 5000u);
    // Equal digests let go for good.
    psx_netplay_rb_boot_dig0_note_peer(0xAAAA0001u);
    EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 0);
    EXPECT_EQ(psx_netplay_rb_boot_dig0_mismatch_since_ms(), 0u);
    // A peer that sends its digest again has not seen ours: it is answered (at most every 100 ms).
    const size_t sent = g_commits.size();
    g_now = 6200;
    psx_netplay_rb_boot_dig0_note_peer(0xAAAA0001u);
    psx_netplay_rb_boot_dig0_note_peer(0xAAAA0001u);
    ASSERT_EQ(g_commits.size(), sent + 1);
    EXPECT_EQ(g_commits.back().first, 0u);
    EXPECT_EQ(g_commits.back().second, 0xAAAA0001u);
    psx_netplay_rb_boot_dig0_note_peer(0xBBBB0002u);
    EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 0);
    // A cold reset starts over; the ledger's tick-0 digests serve when nothing was noted.
    psx_netplay_rb_cold_reset();
    EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 1);
    rnet_hc_note_local(&ledger, 0, 0x1234u);
    rnet_hc_note_peer(&ledger, 0, 0x1234u);
    EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 0);
}

TEST_F(Engine, RealignTipAndPeerAbortRealign)
{
    hold({4, 8, 12});
    RbAgreementState s = agreement();
    s.fork_cap = 10;
    psx_netplay_rb_set_agreement(&s);
    uint32_t tip = 0;
    ASSERT_EQ(pick_realign_tip(&tip), 1);
    EXPECT_EQ(tip, 8u);
    s.fork_cap = 0;
    psx_netplay_rb_set_agreement(&s);
    EXPECT_EQ(pick_realign_tip(&tip), 0);
    agree(12, 12);
    ASSERT_EQ(pick_realign_tip(&tip), 1);
    EXPECT_EQ(tip, 12u);

    // The peer names 10 while this side had agreed 12 alone: the machine realigns onto 8 (the
    // watermark with it) and the session continues from 9.
    EXPECT_EQ(honor_peer_abort_realign(10, 0, "peer abort"), 1);
    s = agreement();
    EXPECT_EQ(s.agreed_through, 8u);
    EXPECT_EQ(s.agreed_span_lo, 8u);
    EXPECT_EQ(psx_netplay_rb_load_pending(), 1);
    EXPECT_EQ(sim, 9u);
    // Declined: tick 0, a fork cap of 1, or nothing ahead to roll back.
    EXPECT_EQ(honor_peer_abort_realign(0, 1, "x"), 0);
    psx_netplay_rb_shutdown();
    start();
    hold({4, 8});
    sim = 9;
    EXPECT_EQ(honor_peer_abort_realign(8, 0, "x"), 0);
    EXPECT_EQ(honor_peer_abort_realign(8, 1, "x"), 1);
}

TEST_F(Engine, RemoteWireHoles)
{
    // Remote input present at 11, 12, 15..20: the hole 13..14 is followed by input.
    for (uint32_t t : {11u, 12u, 15u, 16u, 17u, 18u, 19u, 20u})
        g_remote_present.insert(t);
    EXPECT_EQ(remote_wire_hole_end_after(10, 20), 14u);
    EXPECT_EQ(remote_wire_hole_end_after(10, 12), 0u);  // no hole
    EXPECT_EQ(remote_wire_hole_end_after(20, 20), 0u);
    g_remote_present.erase(20);
    g_remote_present.erase(19);
    EXPECT_EQ(remote_wire_hole_end_after(14, 20), 0u);  // the one gap is still open at the end
    seats = 1;
    EXPECT_EQ(remote_wire_hole_end_after(10, 20), 0u);
}

// The session's remote input ring keeps the newest 128 ticks: with the peer's input in through 205
// the ticks up to 77 are gone, and the peer resends only its newest ones. A realign must not go
// back to a tick whose later inputs can no longer be had, whichever way its tick was chosen.
TEST_F(Engine, RealignNeverGoesBehindTheRemoteInputsStillHeld)
{
    hold({32, 80, 96});
    for (uint32_t t = 205 - 127; t <= 205; ++t)
        g_remote_present.insert(t);
    struct Case {
        const char* what;
        uint32_t agreed, fork_cap;  // 0 = unset
        int found;
        uint32_t tip;
    } cases[] = {
        {"agreed watermark within reach", 96, 0, 1, 96},
        {"agreed watermark behind the lost inputs", 32, 0, 0, 0},
        {"newest snapshot below the fork cap within reach", 0, 90, 1, 80},
        {"newest snapshot below the fork cap behind the lost inputs", 0, 80, 0, 0},
    };
    for (const Case& c : cases) {
        sim = 200;
        RbAgreementState s = agreement();
        s.agreed_valid = c.agreed != 0;
        s.agreed_through = s.agreed_span_lo = c.agreed;
        s.fork_cap = c.fork_cap;
        psx_netplay_rb_set_agreement(&s);
        uint32_t tip = 0;
        EXPECT_EQ(pick_realign_tip(&tip), c.found) << c.what;
        if (c.found) {
            EXPECT_EQ(tip, c.tip) << c.what;
        }
    }

    // An abort whose only realign point lies behind them keeps the machine live (no realign point).
    RbAgreementState s = agreement();
    s.agreed_valid = 1;
    s.agreed_through = s.agreed_span_lo = 32;
    s.fork_cap = 0;
    s.rewind_cooldown_until = 0;
    psx_netplay_rb_set_agreement(&s);
    sim = 200;
    abort_episode_realign("verify timeout");
    EXPECT_EQ(psx_netplay_rb_load_pending(), 0);
    EXPECT_EQ(sim, 200u);
    EXPECT_EQ(agreement().rewind_cooldown_until, 290u);
    psx_netplay_rb_cold_reset();

    // A peer's realign point is declined the same way, and followed when the inputs are there.
    sim = 200;
    EXPECT_EQ(honor_peer_abort_realign(40, 0, "peer abort"), 0);
    EXPECT_EQ(psx_netplay_rb_load_pending(), 0);
    EXPECT_EQ(sim, 200u);
    EXPECT_EQ(honor_peer_abort_realign(100, 0, "peer abort"), 1);
    EXPECT_EQ(psx_netplay_rb_load_pending(), 1);
    EXPECT_EQ(sim, 97u);
}

// After a refused load the realign goes to the demote tick, or past a hole in the remote input
// after it: the first snapshot from the hole's end on, else the newest snapshot.
TEST_F(Engine, RefusedLoadRealignSkipsPastARemoteInputHole)
{
    hold({32, 80, 96});
    struct Case {
        uint32_t present_from, demote, want;
    } cases[] = {
        {78, 80, 80},  // no hole after the demote tick
        {78, 32, 80},  // hole 33..77
        {81, 32, 80},  // hole 33..80: a snapshot at its end has the next input
        {85, 32, 96},  // hole 33..84
        {150, 32, 96},  // the hole ends past every snapshot
    };
    for (const Case& c : cases) {
        g_remote_present.clear();
        for (uint32_t t = c.present_from; t <= 205; ++t)
            g_remote_present.insert(t);
        EXPECT_EQ(nack_realign_tick(c.demote, 200), c.want) << c.present_from << " " << c.demote;
    }
}

// Each abort reason gets its class, cooldown and realign; a fourth baseline mismatch at one fork
// tick gives up realigning.
TEST_F(Engine, AbortClassesCooldownsAndForkStorm)
{
    hold({16, 32, 40});
    struct Case {
        const char* reason;
        bool agreed;
        uint32_t cooldown_until;  // 0 = cleared
        bool realign;
    } cases[] = {
        {"post core diverge local=1 peer=2", true, 0, true},
        {"verify timeout", true, 124, true},
        {"desync at tip", true, 124, true},
        {"desync at tip", true, 148, true},  // a second in a row: class 2
        {"verify timeout", false, 190, false},
    };
    for (const Case& c : cases) {
        sim = 100;
        RbAgreementState s = agreement();
        s.agreed_valid = c.agreed;
        s.agreed_through = s.agreed_span_lo = c.agreed ? 32 : 0;
        s.rewind_cooldown_until = 0;
        psx_netplay_rb_set_agreement(&s);
        abort_episode_realign(c.reason);
        s = agreement();
        EXPECT_EQ(s.rewind_cooldown_until, c.cooldown_until) << c.reason;
        EXPECT_EQ(psx_netplay_rb_load_pending(), c.realign ? 1 : 0) << c.reason;
        if (c.realign) {
            EXPECT_EQ(sim, 33u) << c.reason;
        }
        psx_netplay_rb_cold_reset();
    }

    // Baseline mismatches at one load tick: a fork cap there, realigns below it, then keep-live.
    RbAgreementState s = agreement();
    s.agreed_valid = 0;
    s.bl_mismatch_streak = 0;
    s.episode_load_tick = 40;
    psx_netplay_rb_set_agreement(&s);
    for (int i = 1; i <= 4; ++i) {
        sim = 100;
        s = agreement();
        s.episode_load_tick = 40;
        s.rewind_cooldown_until = 0;
        psx_netplay_rb_set_agreement(&s);
        testing::internal::CaptureStderr();
        abort_episode_realign("baseline core mismatch local=1 peer=2");
        const std::string log = testing::internal::GetCapturedStderr();
        s = agreement();
        EXPECT_EQ(s.fork_cap, 40u) << i;
        const bool storm = log.find("unrecoverable fork at tick=40") != std::string::npos;
        EXPECT_EQ(storm, i == 4) << log;
        EXPECT_EQ(psx_netplay_rb_load_pending(), i == 4 ? 0 : 1) << i;
        EXPECT_EQ(s.rewind_cooldown_until, i == 4 ? 700u : (i == 1 ? 124u : 148u)) << i;
        psx_netplay_rb_cold_reset();
    }
}

// A replay that diverges from the peer's digest only after ticks that agreed with it caps later
// loads at the diverging tick, not at its own load: the snapshot it loaded is proven, and a later
// episode may load it again. One that diverges at its first tick caps at its load.
TEST_F(Engine, AReplayDivergingAfterAgreedTicksKeepsItsLoadUsable)
{
    struct Case {
        const char* what;
        uint32_t agreed_through;  // the ledger's resolved tick when the replay diverges at 32
        uint32_t fork_cap;
        bool later_load;  // a later misprediction at 44 may load the snapshot at 16
    } cases[] = {
        {"ticks 17..31 agreed", 31, 32, true},
        {"nothing after the load agreed", 16, 16, false},
    };
    for (const Case& c : cases) {
        psx_netplay_rb_shutdown();
        start();
        rnet_hc_reset(&ledger);
        hold({16, 32});
        agree(16, 16);
        RbAgreementState s = agreement();
        s.episode_load_tick = 16;
        s.rewind_cooldown_until = 0;
        psx_netplay_rb_set_agreement(&s);
        rnet_hc_prime_after(&ledger, 16);
        for (uint32_t t = 17; t <= c.agreed_through; ++t) {
            rnet_hc_note_local(&ledger, t, t);
            rnet_hc_note_peer(&ledger, t, t);
        }
        ASSERT_EQ(rnet_hc_resolved_through(&ledger), c.agreed_through) << c.what;
        sim = 40;
        testing::internal::CaptureStderr();
        abort_episode_realign("resim core diverge sim=32 local=00000001 peer=00000002");
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(agreement().fork_cap, c.fork_cap) << c.what << "\n" << log;
        uint32_t load = 0;
        testing::internal::CaptureStderr();
        const int ok = choose_load_tick(44, &load);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, c.later_load ? 1 : 0) << c.what;
        if (c.later_load) {
            EXPECT_EQ(load, 16u) << c.what;
        }
    }
}

// A peer's digest that differs from a replayed tick's may be of the peer's pass before it followed
// the episode, and its replay's digest sent over it may be lost: the replay stops only when the
// difference outlasts a round trip (100 ms at least), and at the tip it leaves the decision to the
// verify.
TEST_F(Engine, AReplayStopsOnAPeerDigestOnlyWhenTheDifferenceLasts)
{
    for (const uint32_t ph : {uint32_t(RNET_RB_REPLAY), uint32_t(RNET_RB_VERIFY)}) {
        psx_netplay_rb_shutdown();
        start();
        hold({16, 32});
        agree(16, 16);
        RNetRb* rb = begin_own_episode(40);
        rnet_rb_set_phase(rb, ph);
        sim = 33;
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_netplay_rb_abort_resim_core_mismatch(32, 1, 2), 1);
        g_now += 99;
        EXPECT_EQ(psx_netplay_rb_abort_resim_core_mismatch(32, 1, 2), 1);
        // Another digest from the peer for the tick starts the wait again.
        EXPECT_EQ(psx_netplay_rb_abort_resim_core_mismatch(32, 1, 3), 1);
        g_now += 99;
        EXPECT_EQ(psx_netplay_rb_abort_resim_core_mismatch(32, 1, 3), 1);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.find("rb ABORT"), std::string::npos) << log;
        EXPECT_TRUE(psx_netplay_rb_active());
        g_now += 1;
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_netplay_rb_abort_resim_core_mismatch(32, 1, 3), 1);
        log = testing::internal::GetCapturedStderr();
        const bool aborted = ph == RNET_RB_REPLAY;
        EXPECT_EQ(log.find("velmora: rb ABORT — resim core diverge sim=32") != std::string::npos, aborted) << log;
        EXPECT_EQ(psx_netplay_rb_active() != 0, !aborted) << log;
    }
}

// A cooldown counts sim ticks; when the sim stops short of its end (the match's last tick) it ends
// after a second of standing still, so a correction deferred by it can still be replayed.
TEST_F(Engine, ACooldownEndsWhenTheSimStandsStill)
{
    hold({16, 32});
    sim = 100;
    abort_episode_realign("verify timeout");  // no agreed point: keep live, 90 ticks
    ASSERT_EQ(agreement().rewind_cooldown_until, 190u);
    EXPECT_EQ(psx_netplay_rb_rewind_suppressed(), 1);
    // A sim that keeps moving holds it however long that takes.
    for (uint32_t t = 101; t < 190; t += 8) {
        g_now += 900;
        sim = t;
        EXPECT_EQ(psx_netplay_rb_rewind_suppressed(), 1) << t;
    }
    g_now += 999;
    EXPECT_EQ(psx_netplay_rb_rewind_suppressed(), 1);
    g_now += 1;
    EXPECT_EQ(psx_netplay_rb_rewind_suppressed(), 0);
    EXPECT_EQ(agreement().rewind_cooldown_until, 0u);
    // Reaching its tick ends it as before.
    sim = 100;
    abort_episode_realign("verify timeout");
    sim = 190;
    EXPECT_EQ(psx_netplay_rb_rewind_suppressed(), 0);
}

// After a deep follow the ring holds the peer's newest ticks: a run of lost inputs from the realign
// point up to the sim tick, with later ticks held, is a hole as well (nothing resends it); inputs
// that simply have not come yet at the live edge are not.
TEST_F(Engine, ARealignOntoInputsLostUpToTheSimTickIsDeclined)
{
    hold({200, 230, 231});
    struct Case {
        const char* what;
        uint32_t present_from, present_to;
        int honored;
    } cases[] = {
        {"lost through the sim tick, later ones held", 233, 360, 0},
        {"all held to the live edge", 200, 232, 1},
        {"the live edge not come yet", 200, 231, 1},
    };
    for (const Case& c : cases) {
        g_remote_present.clear();
        for (uint32_t t = c.present_from; t <= c.present_to; ++t)
            g_remote_present.insert(t);
        sim = 232;
        testing::internal::CaptureStderr();
        EXPECT_EQ(honor_peer_abort_realign(230, 1, "peer abort"), c.honored) << c.what;
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(psx_netplay_rb_load_pending(), c.honored) << c.what;
        psx_netplay_rb_cold_reset();
    }
}

// A realign reruns the ticks after its snapshot with this machine's own inputs from the history:
// onto a snapshot whose following rows the history has already reused, it is declined.
TEST_F(Engine, ARealignOntoLocalInputsTheHistoryNoLongerHoldsIsDeclined)
{
    RNetInputHistory ih{};
    // Rows 213..340 are held; 200..212 have been reused for later ticks.
    ASSERT_NO_FATAL_FAILURE(bind_filled_history(ih, 200, 340));
    for (uint32_t t = 200; t <= 345; ++t)
        g_remote_present.insert(t);
    struct Case {
        uint32_t snap;
        int honored;
    } cases[] = {{200, 0}, {212, 1}, {300, 1}};
    for (const Case& c : cases) {
        hold({c.snap});
        sim = 340;
        testing::internal::CaptureStderr();
        EXPECT_EQ(honor_peer_abort_realign(c.snap, 1, "peer abort"), c.honored) << c.snap;
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(psx_netplay_rb_load_pending(), c.honored) << c.snap << "\n" << log;
        EXPECT_EQ(log.find("local inputs from 201 aged out") != std::string::npos, !c.honored) << log;
        psx_netplay_rb_cold_reset();
    }
    psx_netplay_rb_shutdown();
    b.input_history = nullptr;
    start();
}

// An episode seals this machine's own rows from its input history. When the load lies so far back
// that the history has already reused the entries of its first ticks for later ones, the row the
// peer received is gone: the begin is refused rather than sealing an invented row (the two machines
// would replay different inputs) and the later rows stay as they were.
TEST_F(Engine, ABeginOverLocalInputsTheHistoryNoLongerHoldsIsRefused)
{
    struct Case {
        const char* what;
        uint32_t sampled_through;  // the local seat's newest row
        bool begins;
    } cases[] = {
        {"rows of the load and after reused for ticks 128 later", 302, false},
        {"every row of the span still held", 287, true},
    };
    for (const Case& c : cases) {
        psx_netplay_rb_shutdown();
        RNetInputHistory ih{};
        rnet_ih_reset(&ih, 2);
        b.input_history = &ih;
        start();
        hold({160});
        agree(160, 160);
        sim = 300;
        for (uint32_t t = 150; t <= c.sampled_through; ++t) {
            RNetInputRow r{};
            r.tick = t;
            r.buttons = uint16_t(0xF000 | t);
            r.valid = 1;
            ASSERT_EQ(rnet_ih_put(&ih, 0, &r), 1);
        }
        g_begins.clear();
        testing::internal::CaptureStderr();
        const int begun = psx_netplay_rb_begin_rewind(170, 1);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(begun, c.begins ? 1 : 0) << c.what << "\n" << log;
        EXPECT_EQ(g_begins, c.begins ? std::vector<uint32_t>{160} : std::vector<uint32_t>{}) << c.what;
        EXPECT_EQ(log.find("velmora: rb begin REFUSED mismatch=170 load=160 — local inputs from 160 aged out of the "
                           "history") != std::string::npos,
                  !c.begins)
            << log;
        // The newest rows are the ones sampled, whatever the begin did.
        for (uint32_t t = c.sampled_through - 127; t <= c.sampled_through; ++t) {
            RNetInputRow r{};
            ASSERT_EQ(rnet_ih_get(&ih, 0, t, &r), 1) << c.what << " tick " << t;
            EXPECT_EQ(r.buttons, uint16_t(0xF000 | t)) << c.what << " tick " << t;
        }
        psx_netplay_rb_shutdown();
        b.input_history = nullptr;
        start();
    }
}

// A follower refuses a BEGIN whose load lies past its agreed frontier and answers with a NACK that
// carries that frontier; it sends the NACK a few times over the following pumps. Its frontier may
// reach the load meanwhile, but every copy keeps the one the refusal was made on: a frontier at the
// load reads as "already resolved past it", and the initiator would then keep its misprediction and
// floor its loads above the one agreed snapshot it could use.
TEST_F(Engine, EveryCopyOfAFollowNackCarriesTheFrontierItWasRefusedOn)
{
    slot = 1;
    hold({1040, 1056});
    agree(1040, 1040);
    sim = 1064;
    g_inbox.push_back({41, 1060, 1056, 1066, 1, 1, 1});
    testing::internal::CaptureStderr();
    psx_netplay_rb_pump();
    agree(1056, 1056);  // the ledger confirms the load's tick right after the refusal
    for (int i = 0; i < 6; ++i)
        psx_netplay_rb_pump();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("velmora: rb follow REFUSED epoch=41 load=1056 — past frontier=1040"), std::string::npos)
        << log;
    ASSERT_GE(g_nacks.size(), 2u) << log;
    for (const Sync& n : g_nacks) {
        EXPECT_EQ(n.epoch, 41u);
        EXPECT_EQ(n.load, 1056u);
        EXPECT_EQ(n.target, 1040u);
    }
}

// A follower that aborted an episode answers a BEGIN of it that comes again (the initiator
// retransmits until it hears the ABORT) with the ABORT once more, and never follows it: following
// would hold it in an episode its initiator has left, waiting for data that never comes.
TEST_F(Engine, AnAbortedEpisodeIsNotFollowedAgain)
{
    slot = 1;
    hold({1040, 1056});
    agree(1056, 1056);
    sim = 1064;
    const Sync begin{41, 1060, 1056, 1060, 1, 1, 1};
    g_inbox.push_back(begin);
    testing::internal::CaptureStderr();
    psx_netplay_rb_pump();
    ASSERT_EQ(psx_netplay_rb_active(), 1) << testing::internal::GetCapturedStderr();
    abort_episode_realign("verify timeout");
    ASSERT_EQ(psx_netplay_rb_active(), 0);
    ASSERT_EQ(g_aborts.size(), 3u);
    g_aborts.clear();
    for (int i = 0; i < 2; ++i) {
        g_inbox.push_back(begin);
        psx_netplay_rb_pump();
        EXPECT_EQ(psx_netplay_rb_active(), 0) << i;
    }
    // A later episode of the same initiator is followed as usual.
    g_inbox.push_back({49, 1062, 1056, 1062, 1, 1, 1});
    psx_netplay_rb_pump();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(psx_netplay_rb_active(), 1) << log;
    EXPECT_NE(log.find("velmora: rb follow IGNORED epoch=41 load=1056 — aborted here (ABORT sent again)"),
              std::string::npos)
        << log;
    ASSERT_EQ(g_aborts.size(), 2u) << log;
    for (const Sync& a : g_aborts)
        EXPECT_EQ(a.epoch, 41u);
}

// A heal keyframe asked for at a fork the snapshot ring has already moved past: the keyframe carries
// the whole machine, so the heal loads a snapshot it still holds instead of being refused for good,
// and keeps counting its repeats against the fork it was asked for.
TEST_F(Engine, AHealPastTheRingsOldestSnapshotLoadsOneStillHeld)
{
    // Media over sims 22..29: until the lockstep ends a heal keyframe may be asked for.
    gpu_write_gp1(0x08000010u);
    for (uint32_t t = 22; t <= 30; ++t) {
        if (t == 30)
            gpu_write_gp1(0x08000000u);
        sim = t;
        psx_netplay_rb_lockstep_no_invent();
    }
    hold_range(60, 99);
    for (uint32_t w = 0; w < 200; ++w)
        g_remote_present.insert(w);
    rnet_hc_reset(&ledger);
    rnet_hc_prime_after(&ledger, 54);
    rnet_hc_note_local(&ledger, 55, 1);
    rnet_hc_note_peer(&ledger, 55, 2);
    for (int loop = 1; loop <= 2; ++loop) {
        sim = 100;
        agree(80, 80);
        RbAgreementState st = agreement();
        st.peer_resolved_through = 48;  // the peer went back to 48 when it aborted the last heal
        st.rewind_cooldown_until = 0;
        psx_netplay_rb_set_agreement(&st);
        ASSERT_EQ(psx_netplay_rb_post_fmv_heal_eligible(), 1);
        g_begins.clear();
        testing::internal::CaptureStderr();
        psx_netplay_rb_request_post_fmv_heal_kf();
        // The first try waits for the peer's resolved point to catch up, for half a second at most.
        int begun = psx_netplay_rb_begin_rewind(55, 1);
        if (!begun) {
            g_now += 500;
            begun = psx_netplay_rb_begin_rewind(55, 1);
        }
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_EQ(begun, 1) << loop << log;
        // The newest snapshot (99, or 80 after the last heal's realign dropped the later ones).
        const std::string ride = std::string("velmora: rb begin heal ride mismatch=55→") + (loop == 1 ? "100" : "81") +
                                 " (ring oldest=60";
        EXPECT_NE(log.find(ride), std::string::npos) << log;
        EXPECT_EQ(g_begins, std::vector<uint32_t>{80}) << log;
        const std::string heal = "load=80 loop=" + std::to_string(loop) + ")";
        EXPECT_NE(log.find(heal), std::string::npos) << loop << log;
        testing::internal::CaptureStderr();
        abort_episode_realign("test");
        testing::internal::GetCapturedStderr();
        psx_netplay_rb_flush_resume();
    }
    gpu_write_gp1(0x08000000u);
}

// A coordinated load replaces the machine: while it is open an episode running ends, a realign
// queued is dropped, and nothing begins or is followed; once it is over episodes go on as before.
TEST_F(Engine, NoEpisodeOrSnapshotLoadWhileACoordinatedLoadIsOpen)
{
    slot = 1;
    hold({1040, 1056});
    agree(1056, 1056);
    sim = 1064;
    testing::internal::CaptureStderr();
    g_inbox.push_back({41, 1060, 1056, 1060, 1, 1, 1});
    psx_netplay_rb_pump();
    ASSERT_EQ(psx_netplay_rb_active(), 1) << testing::internal::GetCapturedStderr();
    g_coordinated_load = 1;
    psx_netplay_rb_pump();
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    EXPECT_EQ(psx_netplay_rb_load_pending(), 0);
    ASSERT_EQ(g_aborts.size(), 3u);
    EXPECT_EQ(g_aborts[0].epoch, 41u);
    g_begins.clear();
    EXPECT_EQ(psx_netplay_rb_begin_rewind(1060, 0), 0);
    EXPECT_TRUE(g_begins.empty());
    g_inbox.push_back({49, 1062, 1056, 1062, 1, 1, 1});
    psx_netplay_rb_pump();
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    ASSERT_TRUE(schedule_live_realign(1056, "test"));
    psx_netplay_rb_pump();
    EXPECT_EQ(psx_netplay_rb_load_pending(), 0);
    g_coordinated_load = 0;
    g_inbox.push_back({57, 1062, 1056, 1062, 1, 1, 1});
    psx_netplay_rb_pump();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(psx_netplay_rb_active(), 1) << log;
    for (const char* line : {"velmora: rb episode ABORT — coordinated load open",
                             "velmora: rb begin REFUSED mismatch=1060 — coordinated load open",
                             "velmora: rb follow REFUSED epoch=49 load=1056 — coordinated load open",
                             "velmora: rb pending load tick=1056 dropped — coordinated load open"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

}  // namespace

namespace {

// A follower refuses the initiator's load as behind its own agreed tick: the initiator's loads must
// lie above the refused one from then on, and it keeps the follower's agreed tick loadable.
TEST_F(Engine, APeerAheadNackRaisesTheFloorAndKeepsThePeersAgreedTick)
{
    agreed_through_64_at_80();
    testing::internal::CaptureStderr();
    ASSERT_EQ(psx_netplay_rb_begin_rewind(70, 1), 1) << testing::internal::GetCapturedStderr();
    ASSERT_EQ(g_begins, std::vector<uint32_t>{64});
    const uint32_t epoch = rnet_rb_get_epoch_id(psx_netplay_rb_controller());
    g_inbox.push_back({epoch, 70, 64, 69, 1, 0, 0});
    psx_netplay_rb_pump();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(agreement().peer_nack_floor, 64u) << log;
    EXPECT_EQ(agreement().peer_frontier_keep, 69u) << log;
}

// The peer refuses this machine's episode for its wrong guess at 70 (load 64) because it has agreed
// on a later tick, its frontier. The episode reopened there loads only a snapshot the ring holds:
// the frontier's, else one the ledger confirmed between it and the guess; with neither, the guess
// is run again from a snapshot below the frontier. A reopen forced onto a frontier the ring had
// already let go of failed its load and ended, and the guess's digest went out as it ran.
TEST_F(Engine, APeerAheadNackReplaysTheGuessFromASnapshotItHolds)
{
    struct Case {
        const char* name;
        std::vector<uint32_t> ring;
        uint32_t frontier, confirmed;
        int reopen_load;  // -1: no reopen, a realign onto `realign` instead
        uint32_t realign;
    };
    const Case cases[] = {
        {"the frontier is held", {48, 64, 69}, 69, 64, 69, 0},
        {"a confirmed snapshot between the frontier and the guess", {48, 64, 68}, 66, 68, 68, 0},
        {"nothing above the refused load", {48, 64}, 69, 64, -1, 64},
    };
    for (const Case& c : cases) {
        psx_netplay_rb_shutdown();
        start();
        rnet_hc_reset(&ledger);
        agreed_through_64_at_80();
        for (uint32_t t : c.ring)
            if (t != 48 && t != 64)
                hold({t});
        testing::internal::CaptureStderr();
        ASSERT_EQ(psx_netplay_rb_begin_rewind(70, 1), 1) << c.name << testing::internal::GetCapturedStderr();
        ASSERT_EQ(g_begins, std::vector<uint32_t>{64}) << c.name;
        rnet_hc_prime_after(&ledger, c.confirmed);
        const uint32_t epoch = rnet_rb_get_epoch_id(psx_netplay_rb_controller());
        g_inbox.push_back({epoch, 70, 64, c.frontier, 1, 0, 0});
        psx_netplay_rb_pump();
        const std::string log = testing::internal::GetCapturedStderr();
        if (c.reopen_load >= 0) {
            EXPECT_EQ(g_begins, (std::vector<uint32_t>{64, uint32_t(c.reopen_load)})) << c.name << "\n" << log;
            ASSERT_EQ(psx_netplay_rb_active(), 1) << c.name << "\n" << log;
            EXPECT_EQ(rnet_rb_get_load_tick(psx_netplay_rb_controller()), uint32_t(c.reopen_load)) << c.name;
        } else {
            EXPECT_EQ(g_begins, std::vector<uint32_t>{64}) << c.name << "\n" << log;
            EXPECT_EQ(psx_netplay_rb_active(), 0) << c.name << "\n" << log;
            EXPECT_EQ(psx_netplay_rb_load_pending(), 1) << c.name << "\n" << log;
            EXPECT_EQ(sim, c.realign + 1) << c.name << "\n" << log;
        }
        g_begins.clear();
    }
}

// This machine (slot 1) begins an episode for its wrong guess of seat 0 at tick 70 and the peer's
// BEGIN of another episode crosses it: the lower slot wins and this machine yields. The guess is
// still replayed when the peer's episode covers it; when that episode is refused (its load is behind
// this machine's agreed tick) or ends short of the guess, the guess goes back to reconciliation to
// be asked for again. Lost, the tick's digest went out as it ran on the guess and the machines
// stayed forked until fork recovery.
TEST_F(Engine, AWrongGuessWhoseEpisodeYieldsATieBreakIsStillReplayed)
{
    struct Case {
        const char* name;
        uint32_t peer_load, peer_target;
        bool handed_back;
    };
    const Case cases[] = {
        {"peer episode replays the guess", 64, 75, false},
        {"peer episode refused behind the agreed tick", 48, 75, true},
        {"peer episode ends before the guess", 64, 68, true},
    };
    for (const Case& c : cases) {
        psx_netplay_rb_shutdown();
        np_reconcile_reset();
        slot = 1;
        start();
        agreed_through_64_at_80();
        testing::internal::CaptureStderr();
        ASSERT_EQ(psx_netplay_rb_begin_rewind(70, 0), 1) << c.name << testing::internal::GetCapturedStderr();
        g_inbox.push_back({8 << 3, 72, c.peer_load, c.peer_target, 1, 1, 0});
        psx_netplay_rb_pump();
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_NE(log.find("velmora: rb tie-break YIELD"), std::string::npos) << c.name << "\n" << log;
        uint32_t tick = 0;
        int seat = -1;
        ASSERT_EQ(np_deferred_rewind(&tick, &seat), c.handed_back ? 1 : 0) << c.name << "\n" << log;
        if (c.handed_back) {
            EXPECT_EQ(tick, 70u) << c.name;
            EXPECT_EQ(seat, 0) << c.name;
            // Its commits wait for the replay to come.
            EXPECT_EQ(np_deferred_rewind_blocked(&tick), 1) << c.name;
        } else {
            EXPECT_EQ(psx_netplay_rb_active(), 1) << c.name << "\n" << log;
        }
    }
    np_reconcile_reset();
}

// A peer counts its epochs past every one it took part in and begins an episode only while it runs
// none. Once this machine took the peer's BEGIN of a later epoch, or the peer's seal rows for an
// episode of this machine's, a copy of an older BEGIN of the peer's still on the link is of an
// episode the peer no longer runs. Idle, this machine does not follow it (nothing of the peer's
// would come for it); running its own episode, the copy's lower slot does not win the tie-break,
// which would drop this machine's repair for nothing.
TEST_F(Engine, ALateCopyOfAnOlderBeginOfThePeerIsDropped)
{
    struct Case {
        const char* name;
        uint32_t local_slot;
        bool joined;       // the peer sent seal rows for this machine's episode (else began epoch 16)
        bool own_running;  // this machine runs an episode of its own in the handshake
        uint32_t copy;     // the epoch of the late copy
    } cases[] = {
        {"idle, after the peer's later BEGIN", 1, false, false, 8},
        {"own episode in its handshake, after the peer's later BEGIN", 1, false, true, 8},
        {"idle, after the peer joined this machine's episode", 0, true, false, 8 + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        psx_netplay_rb_shutdown();
        np_reconcile_reset();
        g_inbox.clear();
        g_rows_inbox.clear();
        g_aborts.clear();
        slot = c.local_slot;
        start();
        agreed_through_64_at_80();
        RNetRb* rb = psx_netplay_rb_controller();
        testing::internal::CaptureStderr();
        if (c.joined) {
            ASSERT_EQ(psx_netplay_rb_begin_rewind(70, 1), 1) << testing::internal::GetCapturedStderr();
            g_rows_inbox.push_back({rnet_rb_get_epoch_id(rb), 64, 75, 1, 0});
        } else {
            g_inbox.push_back({16, 70, 64, 75, 1, 1, 0});
        }
        psx_netplay_rb_pump();
        ASSERT_EQ(psx_netplay_rb_active(), 1) << testing::internal::GetCapturedStderr();
        // The peer ends that episode.
        g_inbox.push_back({rnet_rb_get_epoch_id(rb), 1, 0, 0, 0, 2, 0});
        psx_netplay_rb_pump();
        ASSERT_EQ(psx_netplay_rb_active(), 0) << testing::internal::GetCapturedStderr();
        RbAgreementState a = agreement();
        a.rewind_cooldown_until = 0;
        psx_netplay_rb_set_agreement(&a);
        uint32_t running = 0;
        if (c.own_running) {
            ASSERT_EQ(psx_netplay_rb_begin_rewind(72, 0), 1) << testing::internal::GetCapturedStderr();
            running = rnet_rb_get_epoch_id(rb);
            ASSERT_EQ(running & 7, c.local_slot);
            ASSERT_EQ(psx_netplay_rb_phase(), uint32_t(RNET_RB_SEALING));
        }
        g_inbox.push_back({c.copy, 66, 64, 75, 1, 1, 0});
        psx_netplay_rb_pump();
        const std::string log = testing::internal::GetCapturedStderr();
        const std::string e = std::to_string(c.copy) + " ";
        EXPECT_EQ(log.find("velmora: rb tie-break YIELD"), std::string::npos) << log;
        EXPECT_EQ(log.find("velmora: rb follow epoch=" + e), std::string::npos) << log;
        EXPECT_EQ(log.find("velmora: rb BEGIN stashed epoch=" + e), std::string::npos) << log;
        EXPECT_EQ(psx_netplay_rb_active(), c.own_running ? 1 : 0) << log;
        if (c.own_running) {
            EXPECT_EQ(rnet_rb_get_epoch_id(rb), running) << log;
        }
    }
    np_reconcile_reset();
}

}  // namespace

// A target extension during the replay seals ticks whose peer rows have not come yet: the replay
// arms no tick past the old target until the peer's seal rows for it arrive, or it would run a
// guessed input where the peer runs its own.
TEST_F(Engine, AReplayWaitsForThePeersRowsOfAnExtendedTarget)
{
    RNetInputHistory ih{};
    ASSERT_NO_FATAL_FAILURE(bind_filled_history(ih, 10, 40));
    // The peer's inputs reached this machine through the old target only.
    for (uint32_t t = 16; t <= 20; ++t)
        g_remote_present.insert(np_sched_wire_for_sim(t));
    hold({16});
    agree(16, 16);
    RNetRb* rb = begin_own_episode(20);
    rnet_rb_seal_inputs(rb, 16, 20);
    rnet_rb_set_phase(rb, RNET_RB_REPLAY);
    sim = 20;
    testing::internal::CaptureStderr();
    ASSERT_EQ(psx_netplay_rb_try_admit(), 1) << testing::internal::GetCapturedStderr();
    ASSERT_EQ(rnet_rb_extend_target(rb, 24), 1);
    ASSERT_EQ(rnet_rb_seat_row_authoritative(rb, 1, 21), 0);
    psx_netplay_rb_finish_frame();
    EXPECT_EQ(sim, 21u);
    EXPECT_EQ(psx_netplay_rb_replay_armed(), 0);
    EXPECT_EQ(psx_netplay_rb_try_admit(), 0);
    // The peer's rows of the extension arrive.
    RNetInputRow rows[4] = {};
    for (uint32_t i = 0; i < 4; ++i) {
        rows[i].tick = 21 + i;
        rows[i].buttons = 0xFFFE;
        rows[i].valid = 1;
    }
    ASSERT_EQ(rnet_rb_apply_peer_seal_rows(rb, 8, 16, 24, 1, 5, rows, 4), 1);
    EXPECT_EQ(psx_netplay_rb_try_admit(), 1);
    EXPECT_EQ(psx_netplay_rb_replay_armed(), 1);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("velmora: rb arm wait rows sim=21 slot=1"), std::string::npos) << log;
    psx_netplay_rb_shutdown();
    b.input_history = nullptr;
    start();
}

// A peer begins an episode only while it runs none, and counts its epochs past every one it has
// taken part in. So a BEGIN counted past the running episode, which the peer joined (this machine
// has its baseline: the episode is past the handshake), says the peer has left that episode: its
// commit or abort did not end it here. Nothing more of the peer's comes for the running episode,
// whose replay waits for the peer's rows or its verify for the peer's POST, while the peer's new
// episode waits for this machine's seal rows. The running episode gives way and the new one is
// followed once the running one has had a round trip to end otherwise (the BEGIN may have overtaken
// the peer's POST or COMMIT), instead of each waiting on the other until a time-out ends them. A
// copy of an older BEGIN, and one that crossed this machine's own in the handshake, change nothing.
TEST_F(Engine, AnEpisodeThePeerHasLeftGivesWayToThePeersNewEpisode)
{
    struct Case {
        const char* name;
        uint32_t local_slot;
        uint32_t running;  // the running episode's epoch (its low three bits: the initiator's slot)
        uint32_t phase;
        uint32_t peer_epoch, peer_load;  // of the BEGIN that arrives
        bool gives_way;
        bool handed_back;  // this machine's guess at 17 is asked for again
    } cases[] = {
        {"following the peer's episode, whose replay waits for its rows", 0, 8 + 1, RNET_RB_REPLAY, 16 + 1, 16, true,
         false},
        {"following the peer's episode at its verify", 0, 8 + 1, RNET_RB_VERIFY, 16 + 1, 16, true, false},
        {"this machine's episode, the peer's slot below it", 1, 8 + 1, RNET_RB_REPLAY, 16 + 0, 16, true, false},
        {"this machine's episode, the peer's slot above it", 0, 8 + 0, RNET_RB_REPLAY, 16 + 1, 16, true, false},
        // The peer's episode replays from past the guess: nothing else would replay it.
        {"this machine's episode, the peer's loading past the guess", 0, 8 + 0, RNET_RB_REPLAY, 16 + 1, 20, true,
         true},
        {"a late copy of an older BEGIN of the peer", 0, 24 + 1, RNET_RB_REPLAY, 16 + 1, 16, false, false},
        {"a late copy of the peer's BEGIN that crossed this one", 0, 8 + 0, RNET_RB_REPLAY, 8 + 1, 16, false, false},
        {"BEGINs crossing in the handshake", 0, 8 + 0, RNET_RB_SEALING, 16 + 1, 16, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_inbox.clear();
        g_aborts.clear();
        g_remote_present.clear();
        np_reconcile_reset();
        slot = c.local_slot;
        const uint32_t peer = 1 - c.local_slot;
        const bool own = (c.running & 7) == c.local_slot;
        RNetInputHistory ih{};
        ASSERT_NO_FATAL_FAILURE(bind_filled_history(ih, 10, 40));
        // The peer's inputs reached this machine through the old target only.
        for (uint32_t t = 16; t <= 20; ++t)
            g_remote_present.insert(np_sched_wire_for_sim(t));
        hold({16, 20});
        agree(16, 16);
        RNetRb* rb = psx_netplay_rb_controller();
        RNetRbEpisodeBegin e{};
        e.epoch_id = c.running;
        e.mismatch_tick = 17;
        e.load_tick = 16;
        e.target_tick = 20;
        e.corrected_slot = int32_t(own ? peer : c.local_slot);
        e.local_begin = own ? 1 : 0;
        e.from_peer = own ? 0 : 1;
        rnet_rb_begin_episode(rb, &e);
        rnet_rb_seal_inputs(rb, 16, 20);
        testing::internal::CaptureStderr();
        if (c.phase != RNET_RB_SEALING) {
            // The replay ran to 20, then its target grew past the peer's rows in hand: it waits at 21.
            rnet_rb_set_phase(rb, RNET_RB_REPLAY);
            sim = 20;
            ASSERT_EQ(psx_netplay_rb_try_admit(), 1) << testing::internal::GetCapturedStderr();
            ASSERT_EQ(rnet_rb_extend_target(rb, 24), 1);
            psx_netplay_rb_finish_frame();
            ASSERT_EQ(psx_netplay_rb_try_admit(), 0) << testing::internal::GetCapturedStderr();
            rnet_rb_set_phase(rb, c.phase);
        }
        g_inbox.push_back({c.peer_epoch, 18, c.peer_load, 26, uint8_t(c.local_slot), 1, 0});
        psx_netplay_rb_pump();
        // The running episode's own end may still be on the way: it goes on for a round trip.
        const bool kept = psx_netplay_rb_active() && rnet_rb_get_epoch_id(rb) == c.running;
        g_now += 100;
        psx_netplay_rb_pump();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(kept) << log;
        uint32_t tick = 0;
        int seat = -1;
        EXPECT_EQ(np_deferred_rewind(&tick, &seat), c.handed_back ? 1 : 0) << log;
        if (c.handed_back) {
            EXPECT_EQ(tick, 17u) << log;
            EXPECT_EQ(seat, int(peer)) << log;
        }
        if (!c.gives_way) {
            ASSERT_EQ(psx_netplay_rb_active(), 1) << log;
            EXPECT_EQ(rnet_rb_get_epoch_id(rb), c.running) << log;
            EXPECT_EQ(psx_netplay_rb_phase(), c.phase) << log;
            EXPECT_TRUE(g_aborts.empty()) << log;
            continue;
        }
        // The peer hears that the episode it left ended here.
        EXPECT_TRUE(!g_aborts.empty() && g_aborts.front().epoch == c.running) << log;
        EXPECT_EQ(psx_netplay_rb_active(), 1) << log;
        EXPECT_EQ(rnet_rb_get_epoch_id(rb), c.peer_epoch) << log;
        EXPECT_EQ(rnet_rb_is_from_peer_notify(rb), 1) << log;
        EXPECT_NE(log.find("velmora: rb follow epoch=" + std::to_string(c.peer_epoch) + " mismatch=18 load=" +
                           std::to_string(c.peer_load)),
                  std::string::npos)
            << log;
    }
    np_reconcile_reset();
    psx_netplay_rb_shutdown();
    b.input_history = nullptr;
    slot = 0;
    g_remote_present.clear();
    start();
}

// A correction at or below the tip of a verifying episode re-replays to the same target. The peer
// committed that tip before the re-replay's BEGIN reached it (its COMMIT crosses the BEGIN): the
// replay is given up for the commit and the machine realigns onto the tip it verified, instead of
// replaying on until the stall time-out aborts the episode.
TEST_F(Engine, APeerCommitAtTheTargetOfASameTargetReReplayIsTakenAsTheEnd)
{
    hold({16, 20});
    agree(16, 16);
    RNetRb* rb = begin_own_episode(20);
    rnet_rb_seal_inputs(rb, 16, 20);
    rnet_rb_set_phase(rb, RNET_RB_VERIFY);
    sim = 20;
    testing::internal::CaptureStderr();
    ASSERT_EQ(psx_netplay_rb_tip_extend(18, 1), 1) << testing::internal::GetCapturedStderr();
    ASSERT_EQ(psx_netplay_rb_phase(), uint32_t(RNET_RB_REPLAY));
    ASSERT_EQ(psx_netplay_rb_episode_target(), 20u);
    g_inbox.push_back({8, 0, 20, 0, 1, 3, 0});
    psx_netplay_rb_pump();
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_NE(log.find("velmora: rb tip-extend same-target rereplay epoch=8 mismatch=18 tip=20"), std::string::npos)
        << log;
    EXPECT_NE(log.find("velmora: rb tip-extend ABANDON — peer COMMIT epoch=8 tick=20"), std::string::npos) << log;
    EXPECT_EQ(psx_netplay_rb_active(), 0) << log;
    EXPECT_EQ(agreement().agreed_through, 20u);
    EXPECT_NE(log.find("velmora: rb realign queued tick=20"), std::string::npos) << log;
    // The ABORT tells the peer to stay where it committed: no cooldown, realign at the tip.
    ASSERT_FALSE(g_aborts.empty()) << log;
    EXPECT_EQ(g_aborts.back().epoch, 8u);
    EXPECT_EQ(g_aborts.back().mismatch, 0u);
    EXPECT_EQ(g_aborts.back().load, 20u);
}

// A tip hold at 20 whose own extension found 21 run on a wrong guess (deferred while it holds), and
// the peer, whose 21 ran on its inputs, commits the episode at 21. This machine's 21 is not that
// tick: the hold commits through 20 only and the machine runs 21 again from 20 alone. Committed
// through 21 as the peer's commit said, its digest of 21 went out as it ran, a fork.
TEST_F(Engine, APeerCommitPastTheStartOfAHoldsDeferredExtensionRunsTheExtensionAgain)
{
    hold_range(16, 22);
    agree(16, 16);
    RNetRb* rb = begin_own_episode(20);
    rnet_rb_seal_inputs(rb, 16, 20);
    rnet_rb_set_phase(rb, RNET_RB_TIP_HOLD);
    sim = 22;
    testing::internal::CaptureStderr();
    psx_netplay_rb_tip_extend(21, 1);
    g_inbox.push_back({8, 0, 21, 0, 1, 3, 0});
    psx_netplay_rb_pump();
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_NE(log.find("rereplay DEFER epoch=8 mismatch=21 from=20"), std::string::npos) << log;
    ASSERT_NE(log.find("velmora: rb tip-extend ABANDON (TipHold) — peer COMMIT epoch=8 tick=21"), std::string::npos)
        << log;
    EXPECT_EQ(psx_netplay_rb_tip_holding(), 0) << log;
    EXPECT_EQ(agreement().agreed_through, 20u) << log;
    EXPECT_NE(log.find("velmora: rb realign queued tick=20"), std::string::npos) << log;
    EXPECT_EQ(log.find("unreplayed"), std::string::npos) << log;
}

// A tip hold at 20 (its episode's guess at 17 verified) whose own extension found 21 run on a wrong
// guess: the hold's cap ends it in that re-replay, and the episode gives way to a BEGIN of the peer's that
// says it left. The peer's episode loads behind the agreed tip and is refused, so nothing replays
// 21: the guess handed back is the extension's, not the episode's verified 17, else 21's digest goes
// out as it ran.
TEST_F(Engine, AnEpisodeEndedInItsExtensionsReReplayHandsBackTheExtensionsGuess)
{
    RNetInputHistory ih{};
    ASSERT_NO_FATAL_FAILURE(bind_filled_history(ih, 10, 40));
    for (uint32_t t = 16; t <= 22; ++t)
        g_remote_present.insert(np_sched_wire_for_sim(t));
    hold_range(16, 22);
    agree(20, 16);
    RNetRb* rb = begin_own_episode(20);
    rnet_rb_seal_inputs(rb, 16, 20);
    rnet_rb_set_phase(rb, RNET_RB_TIP_HOLD);
    sim = 22;
    testing::internal::CaptureStderr();
    ASSERT_EQ(psx_netplay_rb_tip_extend(21, 1), 1) << testing::internal::GetCapturedStderr();
    // The hold runs on live until the next correction would take the span past what a seal holds:
    // the hold ends there, in its deferred re-replay.
    sim = 16 + RNET_RB_MAX_HISTORY + 1;
    psx_netplay_rb_tip_extend(21, 1);
    ASSERT_EQ(psx_netplay_rb_phase(), uint32_t(RNET_RB_REPLAY)) << testing::internal::GetCapturedStderr();
    g_inbox.push_back({16 + 1, 18, 16, 19, 0, 1, 0});
    psx_netplay_rb_pump();
    g_now += 100;
    psx_netplay_rb_pump();
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_NE(log.find("rereplay DEFER epoch=8 mismatch=21 from=20"), std::string::npos) << log;
    ASSERT_NE(log.find("velmora: rb tip-hold deferred rereplay flush from=20"), std::string::npos) << log;
    ASSERT_NE(log.find("the peer began a later epoch"), std::string::npos) << log;
    EXPECT_EQ(agreement().agreed_through, 20u) << log;
    uint32_t tick = 0;
    int seat = -1;
    ASSERT_EQ(np_deferred_rewind(&tick, &seat), 1) << log;
    EXPECT_EQ(tick, 21u) << log;
    EXPECT_EQ(seat, 1) << log;
    np_reconcile_reset();
    b.input_history = nullptr;
}

namespace {

std::map<uint32_t, std::array<uint16_t, 2>> g_armed;  // tick -> buttons each seat was armed with

void record_armed(uint32_t seat, uint32_t sim, uint16_t buttons, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t)
{
    if (seat < 2)
        g_armed[sim][seat] = buttons;
}

RNetInputRow pad_row(uint32_t tick, uint16_t buttons, uint8_t predicted)
{
    RNetInputRow r{};
    r.tick = tick;
    r.buttons = buttons;
    r.pad_mode = 1;
    r.predicted = predicted;
    r.valid = 1;
    return r;
}

}  // namespace

// A row invented for a tick nobody had sampled yet (the peer's for its own seat in its seal rows,
// or this machine's own before its session sampled the tick) never runs a replay: the replay takes
// the real row once it is known (the peer's from the wire or its next seal rows, ours from the
// history) and waits for it until then.
TEST_F(Engine, AReplayRunsNoRowInventedForATickNotYetSampled)
{
    struct Case {
        const char* what;
        uint32_t local_through;  // the local seat is sampled through this tick
        bool peer_invents;       // the peer's seal rows of 19 and 20 are its inventions
    } cases[] = {
        {"the peer's seal rows of 19..20 are invented; its real row of 19 is on the wire", 40, true},
        {"this machine sealed 19..20 before sampling them", 18, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_armed.clear();
        RNetInputHistory ih{};
        b.apply_seat_pad = record_armed;
        ASSERT_NO_FATAL_FAILURE(bind_filled_history(ih, 10, c.local_through));
        // The peer's inputs on the wire: through 18 when the peer invents its rows (its row of 19
        // comes after its seal rows), else through 20.
        for (uint32_t t = 16; t <= (c.peer_invents ? 18u : 20u); ++t)
            g_remote_present.insert(np_sched_wire_for_sim(t));
        hold({16});
        agree(16, 16);
        RNetRb* rb = begin_own_episode(20);
        rnet_rb_seal_inputs(rb, 16, 20);
        if (c.peer_invents) {
            const RNetInputRow rows[4] = {pad_row(17, 0xFFFE, 0), pad_row(18, 0xFFFE, 0), pad_row(19, 0xFFFF, 1),
                                          pad_row(20, 0xFFFF, 1)};
            ASSERT_EQ(rnet_rb_apply_peer_seal_rows(rb, 8, 16, 20, 1, 1, rows, 4), 1);
            g_remote_present.insert(np_sched_wire_for_sim(19));
        }
        rnet_rb_set_phase(rb, RNET_RB_REPLAY);
        sim = 17;
        testing::internal::CaptureStderr();
        ASSERT_EQ(psx_netplay_rb_try_admit(), 1);
        for (int i = 0; i < 3 && psx_netplay_rb_replay_armed(); ++i)
            psx_netplay_rb_finish_frame();
        if (!c.peer_invents) {
            // 19 waits for the session to sample it.
            ASSERT_EQ(sim, 19u);
            ASSERT_EQ(psx_netplay_rb_replay_armed(), 0);
            const RNetInputRow r = pad_row(19, 0xFFFD, 0);
            rnet_ih_put(&ih, 0, &r);
            ASSERT_EQ(psx_netplay_rb_try_admit(), 1);
            psx_netplay_rb_finish_frame();
        }
        // 20's real row is not in yet: the replay waits at it.
        ASSERT_EQ(sim, 20u);
        ASSERT_EQ(psx_netplay_rb_replay_armed(), 0);
        EXPECT_EQ(psx_netplay_rb_try_admit(), 0);
        // It comes: in the peer's next seal rows, or as the session samples it here.
        const RNetInputRow r20 = pad_row(20, 0xFFFB, 0);
        if (c.peer_invents) {
            ASSERT_EQ(rnet_rb_apply_peer_seal_rows(rb, 8, 16, 20, 1, 4, &r20, 1), 1);
        } else {
            rnet_ih_put(&ih, 0, &r20);
        }
        EXPECT_EQ(psx_netplay_rb_try_admit(), 1);
        const std::string log = testing::internal::GetCapturedStderr();
        const uint32_t seat = c.peer_invents ? 1 : 0;
        ASSERT_TRUE(g_armed.count(19) && g_armed.count(20)) << log;
        // The wire's row of 19 carries buttons 0000 (the fixture's frames are all zero).
        EXPECT_EQ(g_armed[19][seat], c.peer_invents ? 0x0000 : 0xFFFD) << log;
        EXPECT_EQ(g_armed[20][seat], 0xFFFB) << log;
        EXPECT_NE(log.find("velmora: rb arm wait rows sim=20 slot=" + std::to_string(seat)), std::string::npos) << log;
        if (!c.peer_invents) {
            EXPECT_NE(log.find("velmora: rb arm wait rows sim=19 slot=0"), std::string::npos) << log;
        }
        psx_netplay_rb_shutdown();
        b.input_history = nullptr;
        b.apply_seat_pad = nullptr;
        g_remote_present.clear();
        start();
    }
}
