// The rollback engine on a running guest: which ticks keep a snapshot, a stale save request, the
// resume-address rules, and a live realign that re-runs ticks and ends where an undisturbed run does.
#include <gtest/gtest.h>

#include "core_session.h"
#include "psx/scheduler.h"
#include "psx/hash.h"
#include "psx/memory.h"
#include "psx/rb_engine.h"
#include "psx/savestate.h"
#include "psx/state_digest.h"
#include "state_records.h"
#include "state_run.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <vector>

// A session is running: the interrupt check keeps its resume point current, as the engine expects.
extern "C" int __wrap_psx_netplay_active(void) { return 1; }

namespace {

using velmora::test::StateRun;

// A bound, started engine over the harness's CPU context with a test-owned sim tick.
struct EngineBinding {
    RNetSession* session = reinterpret_cast<RNetSession*>(0x1);  // never read by the neutral session
    CPUState* cpu = &velmora::test::state_run_context();
    RNetHashConfirm ledger{};
    uint32_t ia = 0, ib = 0, seats = 2, slot = 0;
    int32_t delay = 2;
    uint32_t sim = 1;
    RNetRbBinding b{};

    EngineBinding()
    {
        b.session = &session;
        b.cpu = &cpu;
        b.ledger = &ledger;
        b.integrity_a = &ia;
        b.integrity_b = &ib;
        b.seats = &seats;
        b.local_slot = &slot;
        b.input_delay = &delay;
    }
    void start()
    {
        savestate_get_integrity(&ia, &ib);
        psx_netplay_rb_set_sim_source(&sim);
        psx_netplay_rb_bind(&b);
        psx_netplay_rb_start();
    }
    ~EngineBinding()
    {
        psx_netplay_rb_shutdown();
        psx_netplay_rb_bind(nullptr);
        psx_netplay_rb_set_sim_source(nullptr);
    }
};

// Drives one tick per guest frame: snapshot request and poll at the frame's first safe point, an
// optional realign, and a stop (with the final raw state) when `end` is reached.
struct TickDriver {
    EngineBinding eng;
    uint32_t end = 0;
    uint32_t realign_at = 0, realign_back = 0;
    bool realigned = false;
    std::map<uint32_t, uint32_t> first_digest;
    std::vector<std::pair<uint32_t, uint32_t>> rerun;  // tick, digest of every tick run after the realign
    uint64_t last_frames = ~0ull;
    bool started = false;

    void at_safe_point(StateRun& run, CPUState* ctx, uint32_t pc, uint64_t frames)
    {
        if (frames == last_frames)
            return;
        last_frames = frames;
        const uint32_t tick = eng.sim;
        if (!started) {
            started = true;
            eng.start();
        }
        // The ledger's digest (registers and guest memory; the guest samples the root counters into
        // memory every frame). A load restores the interrupt check's poll phase, so a re-run tick's
        // first safe point falls on the same instruction and cycle as the first time.
        const uint32_t digest = netplay_core_digest(ctx);
        if (realigned)
            rerun.emplace_back(tick, digest);
        else
            first_digest.emplace(tick, digest);
        if (end && tick == end) {
            run.stopped = true;
            velmora::tools::core_session_save(ctx, pc, true, run.final_raw);
            psx_request_return_to_lobby();
            return;
        }
        psx_netplay_rb_request_snap(tick);
        psx_netplay_rb_poll(ctx, pc);
        eng.sim = tick + 1;
        if (realign_at && tick == realign_at && !realigned) {
            realigned = true;
            ASSERT_TRUE(schedule_live_realign(tick - realign_back, "test"));
            psx_netplay_rb_poll(ctx, pc);
            ASSERT_TRUE(psx_netplay_rb_load_pending());
            psx_netplay_rb_flush_resume();  // resumes the guest at the snapshot
        }
    }
};

// Stops at tick `end`, or with end 0 at a guest cycle (independent of where safe points fall).
bool drive(TickDriver& d, StateRun& run, uint64_t stop_cycles = 0)
{
    run.fixture = "state_frames";
    run.stop_frames = stop_cycles ? 0 : 100000;
    run.stop_cycles = stop_cycles;
    run.at_safe_point = [&](CPUState* ctx, uint32_t pc, uint64_t frames) { d.at_safe_point(run, ctx, pc, frames); };
    std::string error;
    const bool ok = velmora::test::run_state_fixture(run, error);
    EXPECT_TRUE(ok) << error;
    return ok && run.stopped && !run.final_raw.empty();
}

TEST(RbEngine, DefaultCadenceKeepsGridTicksAndTheNewestOffGridTicks)
{
    TickDriver d;
    d.end = 41;  // ticks 1..40 are requested
    StateRun run;
    ASSERT_TRUE(drive(d, run));
    ASSERT_EQ(psx_netplay_rb_snap_interval(), 16u);
    ASSERT_EQ(psx_netplay_rb_snap_dense(), 8u);
    std::set<uint32_t> held;
    for (uint32_t t = 0; t <= 41; ++t)
        if (rbe_snap_ring_has(psx_netplay_rb_ring(), t))
            held.insert(t);
    const std::set<uint32_t> want = {16, 32, 33, 34, 35, 36, 37, 38, 39, 40};
    EXPECT_EQ(held, want);
    EXPECT_NE(psx_netplay_rb_sticky_bb_pc(), 0u);
}

TEST(RbEngine, StaleSaveRequestIsDroppedAndAFailedRealignLeavesTheMachine)
{
    TickDriver d;
    d.end = 3;
    StateRun run;
    ASSERT_TRUE(drive(d, run));
    CPUState* ctx = &velmora::test::state_run_context();
    const CPUState before = *ctx;
    psx_netplay_rb_request_snap(16);
    d.eng.sim = 17;
    psx_netplay_rb_poll(ctx, ctx->pc);
    EXPECT_FALSE(rbe_snap_ring_has(psx_netplay_rb_ring(), 16));
    // A realign onto a tick the ring never held is refused outright.
    EXPECT_FALSE(schedule_live_realign(9, "test"));
    EXPECT_FALSE(psx_netplay_rb_load_pending());
    EXPECT_EQ(std::memcmp(&before, ctx, sizeof before), 0);
}

TEST(RbEngine, ResumeAddressRules)
{
    struct Case {
        uint32_t pc;
        int ok;
    } cases[] = {
        {0x80010000u, 1}, {0xBFC00000u, 1}, {0xBFC00180u, 0}, {0x80000080u, 0}, {0x80000000u, 0},
        {0x80000800u, 0},  // below the first 4 KiB of RAM
        {0x80010002u, 0},  // unaligned
        {0x80000000u + g_psx_ram_size, 0}, {0x00010000u, 1}, {0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rb_resume_pc_ok(c.pc), c.ok) << std::hex << c.pc;
    EXPECT_EQ(rb_canonical_pc(0x8006CD54u), 0x8006CDA0u);
    EXPECT_EQ(rb_canonical_pc(0x800768C8u), 0x80076880u);
    EXPECT_EQ(rb_canonical_pc(0x80010000u), 0x80010000u);
    note_good_bb_pc(0x800768C8u);
    EXPECT_EQ(psx_netplay_rb_sticky_bb_pc(), 0x80076880u);
    note_good_bb_pc(0xBFC00180u);  // unsafe: the sticky PC stays
    EXPECT_EQ(psx_netplay_rb_sticky_bb_pc(), 0x80076880u);
    psx_netplay_rb_shutdown();
    EXPECT_EQ(psx_netplay_rb_sticky_bb_pc(), 0u);
}

// The ids (and first differing byte) of the sections in which two raw states differ.
std::string differing_sections(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    const velmora::test::StateParts pa = velmora::test::split_state(a), pb = velmora::test::split_state(b);
    std::string out;
    for (size_t i = 0; i < pa.records.size() && i < pb.records.size(); ++i) {
        const auto& x = pa.records[i].payload;
        const auto& y = pb.records[i].payload;
        if (x == y)
            continue;
        size_t k = 0;
        while (k < x.size() && k < y.size() && x[k] == y[k])
            ++k;
        out += " " + std::to_string(pa.records[i].id) + "@" + std::to_string(k);
    }
    return out;
}

class RbRealign : public ::testing::TestWithParam<uint32_t> {};

TEST_P(RbRealign, ReRunTicksMatchTheFirstRunAndEndLikeTheUndisturbedRun)
{
    // At tick 40 the default cadence holds 16, 32 and 33..40: every depth below has a snapshot.
    constexpr uint32_t kAt = 40, kEnd = 48;
    std::vector<uint8_t> reference;
    std::map<uint32_t, uint32_t> reference_digest;
    {
        TickDriver d;
        d.end = kEnd;
        StateRun run;
        ASSERT_TRUE(drive(d, run));
        reference = run.final_raw;
        reference_digest = d.first_digest;
    }
    TickDriver d;
    d.end = kEnd;
    d.realign_at = kAt;
    d.realign_back = GetParam();
    StateRun run;
    ASSERT_TRUE(drive(d, run));
    ASSERT_TRUE(d.realigned);
    ASSERT_FALSE(d.rerun.empty());
    EXPECT_EQ(d.rerun.front().first, kAt - GetParam() + 1);
    EXPECT_EQ(d.rerun.back().first, kEnd);
    // Every re-run tick digests as the run that never realigned (which, up to the realign, is the
    // first pass over the same ticks).
    for (const auto& [tick, digest] : d.rerun) {
        ASSERT_EQ(reference_digest.count(tick), 1u) << "tick " << tick;
        EXPECT_EQ(digest, reference_digest[tick]) << "tick " << tick;
    }
    for (const auto& [tick, digest] : d.first_digest)
        EXPECT_EQ(digest, reference_digest[tick]) << "tick " << tick;
    // The whole machine at the last tick is the undisturbed run's, byte for byte.
    EXPECT_TRUE(run.final_raw == reference) << differing_sections(run.final_raw, reference);
}

INSTANTIATE_TEST_SUITE_P(Depths, RbRealign, ::testing::Values(1u, 8u, 24u));

}  // namespace
