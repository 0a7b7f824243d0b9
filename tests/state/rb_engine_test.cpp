// The rollback engine on a running guest: which ticks keep a snapshot, a stale save request, the
// resume-address rules, and a live realign that re-runs ticks and ends where an undisturbed run does.
#include <gtest/gtest.h>

#include "core_session.h"
#include "psx/core_upcalls.h"
#include "psx/gpu.h"
#include "psx/hash.h"
#include "psx/pad_ext.h"
#include "psx/rnet_input_history.h"
#include "psx/rnet_proto.h"
#include "psx/rnet_session.h"
#include "psx/scheduler.h"
#include "psx/memory.h"
#include "psx/netplay.h"
#include "psx/rb_engine.h"
#include "psx/rb_engine_upcalls.h"
#include "psx/savestate.h"
#include "psx/sio.h"
#include "psx/state_digest.h"
#include "state_records.h"
#include "state_run.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <vector>

// A session is running: the interrupt check keeps its resume point current, as the engine expects
// (the machine core asks through its netplay table, set before any test runs).
extern "C" int __wrap_psx_netplay_active(void) { return 1; }
// Whether the session would admit the tick a live realign resumes at (it does unless a test says);
// the engine asks through its netplay table.
int g_live_admit = 1;
extern "C" int __wrap_psx_netplay_live_realign_admit(void) { return g_live_admit; }
namespace {
struct SessionRuns : ::testing::Environment {
    void SetUp() override
    {
        g_psx_netplay_upcalls.active = __wrap_psx_netplay_active;
        g_psx_rb_netplay_upcalls.live_realign_admit = __wrap_psx_netplay_live_realign_admit;
    }
};
[[maybe_unused]] ::testing::Environment* const s_session_runs = ::testing::AddGlobalTestEnvironment(new SessionRuns);
}  // namespace

// The session fakes of the agreement tests: a sync from the peer, and the loads of the BEGINs sent.
void rb_test_peer_sync(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target, uint8_t slot, uint8_t kind);
std::vector<uint32_t>& rb_test_begins_sent();

namespace {

using velmora::test::StateRun;

// The session's pad step: one seat's sealed row into the serial port's pads.
void apply_seat_pad(uint32_t seat, uint32_t sim, uint16_t buttons, uint8_t x, uint8_t y, uint8_t mode, uint8_t axis3,
                    uint8_t axis4)
{
    RNetInputRow row{};
    row.tick = sim;
    row.valid = 1;
    row.buttons = buttons;
    row.x = int8_t(x);
    row.y = int8_t(y);
    row.pad_mode = mode;
    row.axis3 = axis3;
    row.axis4 = axis4;
    PsxNetPad pad{};
    netplay_ih_frame_to_pad(&row, &pad);
    psx_pad_apply_to_sio(int(seat), &pad);
}

// Scripted inputs: a digital pad on seat 0 and an analog one on seat 1, changing every tick.
struct PadRow {
    uint16_t buttons;
    uint8_t x, y, mode, axis3, axis4;
    bool operator==(const PadRow&) const = default;
};
PadRow script(uint32_t seat, uint32_t tick)
{
    const uint32_t h = (tick + 1) * 0x9E3779B1u ^ seat * 0x85EBCA77u;
    if (seat == 0)
        return {uint16_t(~(1u << (tick % 16))), 0, 0, SIO_PAD_DIGITAL, 0x80, 0x80};
    return {uint16_t(h >> 16), uint8_t(h), uint8_t(h >> 8), SIO_PAD_ANALOG, uint8_t(h >> 4), uint8_t(h >> 12)};
}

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
        b.apply_seat_pad = apply_seat_pad;
    }
    void start()
    {
        savestate_get_integrity(&ia, &ib);
        // As the runner's, from a BIOS and an entry point: a keyframe host refuses to work without them.
        if (!ia)
            ia = 0x0B105EEDu;
        if (!ib)
            ib = 0x80010000u;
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
    const char* fixture = "state_frames";
    bool pads = false;  // feed scripted pads through the binding each tick
    std::map<uint32_t, std::array<PadRow, 2>> applied;  // the inputs of every tick run
    uint32_t end = 0;
    uint32_t realign_at = 0, realign_back = 0;
    bool realigned = false;
    bool admit_late = false;      // the tick after the realign is not admitted at the first try
    bool held_unadmitted = false;  // the guest stayed at the snapshot until it was
    std::map<uint32_t, uint32_t> first_digest;
    std::vector<std::pair<uint32_t, uint32_t>> rerun;  // tick, digest of every tick run after the realign
    std::function<void(uint32_t)> before_snap;  // called with each tick before its snapshot request
    // Called just before the realign is asked for, and again once its snapshot is in the machine
    // (before the guest resumes there).
    std::function<void()> before_realign, after_realign_load;
    uint64_t last_frames = ~0ull;
    bool started = false;

    // The recorded inputs of tick through the binding.
    void apply_inputs(uint32_t tick)
    {
        ASSERT_EQ(applied.count(tick), 1u) << tick;
        for (uint32_t seat = 0; seat < 2; ++seat) {
            const PadRow& r = applied[tick][seat];
            eng.b.apply_seat_pad(seat, tick, r.buttons, r.x, r.y, r.mode, r.axis3, r.axis4);
        }
    }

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
        // The tick's inputs go into the pads before its snapshot; a re-run tick gets the inputs
        // recorded the first time.
        if (pads) {
            if (tick == 1) {
                sio_set_pad_connected(0, 1);
                sio_set_pad_connected(1, 1);
            }
            applied.try_emplace(tick, std::array<PadRow, 2>{script(0, tick), script(1, tick)});
            apply_inputs(tick);
        }
        if (before_snap)
            before_snap(tick);
        psx_netplay_rb_request_snap(tick);
        psx_netplay_rb_poll(ctx, pc);
        eng.sim = tick + 1;
        if (realign_at && tick == realign_at && !realigned) {
            realigned = true;
            const uint32_t back_to = tick - realign_back;
            if (before_realign)
                before_realign();
            ASSERT_TRUE(schedule_live_realign(back_to, "test"));
            psx_netplay_rb_poll(ctx, pc);
            ASSERT_TRUE(psx_netplay_rb_load_pending());
            if (after_realign_load)
                after_realign_load();
            // Pad inputs are host input, not machine state: as the session does every frame, the
            // frame about to run again gets its inputs again.
            if (pads)
                apply_inputs(back_to);
            if (admit_late) {
                g_live_admit = 0;
                psx_netplay_rb_flush_resume();  // returns: nothing admitted to resume with
                held_unadmitted = psx_netplay_rb_load_pending() != 0;
                g_live_admit = 1;
            }
            psx_netplay_rb_flush_resume();  // resumes the guest at the snapshot
        }
    }
};

// Stops at tick `end`, or with end 0 at a guest cycle (independent of where safe points fall).
bool drive(TickDriver& d, StateRun& run, uint64_t stop_cycles = 0)
{
    run.fixture = d.fixture;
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

// An episode's tip held past its agreed tick for longer than the ring is deep: the dense ticks it
// keeps stop at their cap and later ticks keep only the grid, so the snapshots at and below the
// held tip, which a repair of a tick past it loads, stay in the ring.
TEST(RbEngine, ALongTipHoldKeepsTheSnapshotsBelowItsTip)
{
    constexpr uint32_t kTip = 40, kEnd = 161;
    TickDriver d;
    d.end = kEnd;
    d.before_snap = [](uint32_t tick) {
        if (tick != kTip + 1)
            return;
        RbAgreementState a{};
        psx_netplay_rb_agreement(&a);
        a.agreed_valid = 1;
        a.agreed_through = a.agreed_span_lo = kTip;
        psx_netplay_rb_set_agreement(&a);
        RNetRb* rb = psx_netplay_rb_controller();
        RNetRbEpisodeBegin b{};
        b.epoch_id = 8;
        b.mismatch_tick = b.load_tick = 32;
        b.target_tick = kTip;
        b.corrected_slot = 1;
        b.local_begin = 1;
        rnet_rb_begin_episode(rb, &b);
        rnet_rb_seal_inputs(rb, 32, kTip);
        rnet_rb_set_phase(rb, RNET_RB_TIP_HOLD);
        ASSERT_TRUE(psx_netplay_rb_tip_holding());
    };
    StateRun run;
    ASSERT_TRUE(drive(d, run));
    ASSERT_TRUE(psx_netplay_rb_tip_holding());
    RbeSnapRing* ring = psx_netplay_rb_ring();
    EXPECT_LE(rbe_snap_ring_oldest_tick(ring), kTip);
    EXPECT_TRUE(rbe_snap_ring_has(ring, 32));
    EXPECT_TRUE(rbe_snap_ring_has(ring, kTip));
    for (uint32_t t = kTip + 1; t < kEnd; ++t) {
        const bool dense = t <= kTip + 24, grid = t % psx_netplay_rb_snap_interval() == 0;
        EXPECT_EQ(rbe_snap_ring_has(ring, t) != 0, dense || grid) << t;
    }
}

// The peer refused a load at 64 as behind its agreed tick 69, which raised the floor to 64; this
// machine went back to 64 and runs on. The machines part at 75 and agree through 74. The grid's
// snapshots at and below 64 lie at the floor, the next grid tick is past the fork: only the
// snapshot of the peer's agreed tick, kept out of the dense ticks' eviction, lets a repair load.
TEST(RbEngine, ThePeersAgreedTickAboveItsNackFloorStaysLoadable)
{
    constexpr uint32_t kFloor = 64, kFrontier = 69, kFork = 75, kEnd = 101;
    TickDriver d;
    d.end = kEnd;
    d.before_snap = [](uint32_t tick) {
        if (tick != kFloor + 1)
            return;
        RbAgreementState a{};
        psx_netplay_rb_agreement(&a);
        a.agreed_valid = 1;
        a.agreed_through = a.agreed_span_lo = kFloor;
        a.peer_nack_floor = kFloor;
        a.peer_frontier_keep = kFrontier;
        psx_netplay_rb_set_agreement(&a);
    };
    StateRun run;
    ASSERT_TRUE(drive(d, run));
    RbeSnapRing* ring = psx_netplay_rb_ring();
    for (uint32_t t = kFloor + 1; t < kFork; ++t) {
        EXPECT_EQ(rbe_snap_ring_has(ring, t) != 0, t == kFrontier) << t;
    }
    rnet_hc_prime_after(&d.eng.ledger, kFork - 1);
    uint32_t load = 0;
    ASSERT_EQ(choose_load_tick(kFork, &load), 1);
    EXPECT_EQ(load, kFrontier);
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
    std::array<uint8_t, 14> reference_answers{};
    {
        TickDriver d;
        d.fixture = "pad_frames";
        d.pads = true;
        d.end = kEnd;
        StateRun run;
        ASSERT_TRUE(drive(d, run));
        reference = run.final_raw;
        reference_digest = d.first_digest;
        std::memcpy(reference_answers.data(), memory_get_ram_ptr() + 0x100008, reference_answers.size());
    }
    // The guest read the last tick's inputs through the serial port: port 0's buttons, and port
    // 1's buttons and sticks (active-low buttons, low byte first).
    const PadRow p0 = script(0, kEnd - 1), p1 = script(1, kEnd - 1);
    EXPECT_EQ(reference_answers[3], uint8_t(p0.buttons));
    EXPECT_EQ(reference_answers[4], uint8_t(p0.buttons >> 8));
    EXPECT_EQ(reference_answers[8], uint8_t(p1.buttons));
    EXPECT_EQ(reference_answers[9], uint8_t(p1.buttons >> 8));
    TickDriver d;
    d.fixture = "pad_frames";
    d.pads = true;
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

    // The guest resumes from the realign snapshot only once the next tick is admitted: resumed
    // before, it would run a frame of its own (and the re-run would end elsewhere).
    TickDriver late;
    late.fixture = "pad_frames";
    late.pads = true;
    late.end = kEnd;
    late.realign_at = kAt;
    late.realign_back = GetParam();
    late.admit_late = true;
    StateRun late_run;
    ASSERT_TRUE(drive(late, late_run));
    EXPECT_TRUE(late.held_unadmitted);
    EXPECT_TRUE(late_run.final_raw == reference) << differing_sections(late_run.final_raw, reference);
}

INSTANTIATE_TEST_SUITE_P(Depths, RbRealign, ::testing::Values(1u, 8u, 24u));

// A live realign's snapshot is in the machine, waiting for the next tick's admission, when an
// episode of this machine's own ends without loading its snapshot: the realign honoured the peer's
// abort while the episode sealed, and the peer then refuses the episode (its load lies past the
// realign's tick, so the machine keeps going live from the realign). The guest still resumes at the
// realign's snapshot: with the resume dropped, it ran on from where the abandoned tick left the
// host, over the loaded registers and memory, and the ticks it ran again parted from the run that
// never realigned.
TEST(RbEngine, AnOwnEpisodeEndedOverALoadedRealignLeavesTheRealignsResume)
{
    constexpr uint32_t kAt = 40, kBack = 4, kEnd = 46;
    TickDriver plain;
    plain.fixture = "pad_frames";
    plain.pads = true;
    plain.end = kEnd;
    StateRun plain_run;
    ASSERT_TRUE(drive(plain, plain_run));
    TickDriver d;
    d.fixture = "pad_frames";
    d.pads = true;
    d.end = kEnd;
    d.realign_at = kAt;
    d.realign_back = kBack;
    d.before_realign = [] {
        RbAgreementState st{};
        psx_netplay_rb_agreement(&st);
        st.agreed_valid = 1;
        st.agreed_through = st.agreed_span_lo = kAt - 1;
        psx_netplay_rb_set_agreement(&st);
        ASSERT_EQ(psx_netplay_rb_begin_rewind(kAt, 1), 1);
        ASSERT_EQ(rnet_rb_get_load_tick(psx_netplay_rb_controller()), kAt - 1);
    };
    d.after_realign_load = [] {
        ASSERT_EQ(psx_netplay_rb_active(), 1);
        rb_test_peer_sync(rnet_rb_get_epoch_id(psx_netplay_rb_controller()), kAt, kAt - 1, 0, 1, 0);
        psx_netplay_rb_pump();
        ASSERT_EQ(psx_netplay_rb_active(), 0);
    };
    ::testing::internal::CaptureStderr();
    StateRun run;
    const bool ran = drive(d, run);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ran) << log;
    ASSERT_TRUE(d.realigned);
    EXPECT_NE(log.find("rb NACK keep-live"), std::string::npos) << log;
    ASSERT_FALSE(d.rerun.empty());
    EXPECT_EQ(d.rerun.front().first, kAt - kBack + 1);
    for (const auto& [tick, digest] : d.rerun)
        EXPECT_EQ(digest, plain.first_digest[tick]) << "tick " << tick;
    EXPECT_TRUE(run.final_raw == plain_run.final_raw) << differing_sections(run.final_raw, plain_run.final_raw);
}

// Snapshots taken every tick, and a realign to one of them, leave the machine as a run that never
// took one: in a guest whose interpreted code enters the dispatcher many times between its
// interrupt checks, where a snapshot that moved the interpreter's check phase would show.
TEST(RbEngine, SnapshotsAndARealignEndLikeARunWithout)
{
    constexpr uint64_t kStop = 30 * 564480ull;
    StateRun plain;
    plain.fixture = "call_loop";
    plain.stop_cycles = kStop;
    std::string error;
    ASSERT_TRUE(velmora::test::run_state_fixture(plain, error)) << error;
    for (const uint32_t back : {0u, 4u}) {
        TickDriver d;
        d.fixture = "call_loop";
        d.realign_at = back ? 20 : 0;
        d.realign_back = back;
        StateRun run;
        ASSERT_TRUE(drive(d, run, kStop));
        EXPECT_EQ(d.realigned, back != 0);
        EXPECT_TRUE(run.final_raw == plain.final_raw)
            << "realign back " << back << differing_sections(run.final_raw, plain.final_raw);
    }
}

// ---- settings ----

// The cadence settings are latched once per process: each row starts the engine in a freshly
// started child (a forked one would inherit what this process latched).
TEST(RbEngineSettings, SnapshotCadenceSwitchesKeepTheirRanges)
{
    struct Row {
        const char* name;
        const char* value;
        uint32_t interval, dense, fmv;
    } rows[] = {
        {"PSX_NET_SNAP_INTERVAL", "0", 16, 8, 2},   {"PSX_NET_SNAP_INTERVAL", "33", 16, 8, 2},
        {"PSX_NET_SNAP_INTERVAL", "1", 1, 8, 2},    {"PSX_NET_SNAP_INTERVAL", "32", 32, 8, 2},
        {"PSX_NET_SNAP_INTERVAL", "x", 16, 8, 2},   {"PSX_NET_SNAP_DENSE", "25", 16, 8, 2},
        {"PSX_NET_SNAP_DENSE", "0", 16, 0, 2},      {"PSX_NET_SNAP_DENSE", "24", 16, 24, 2},
        {"PSX_NET_FMV_SNAP_INTERVAL", "1", 16, 8, 1}, {"PSX_NET_FMV_SNAP_INTERVAL", "16", 16, 8, 16},
        {"PSX_NET_FMV_SNAP_INTERVAL", "17", 16, 8, 2}, {"PSX_NET_FMV_SNAP_INTERVAL", "0", 16, 8, 2},
        {"PSX_NET_FMV_MEDIA_KF", "0", 16, 8, 4},    {"PSX_NET_FMV_MEDIA_KF", "1", 16, 8, 2},
    };
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Row& r : rows) {
        EXPECT_EXIT(
            {
                setenv(r.name, r.value, 1);
                EngineBinding eng;
                eng.start();
                const bool ok = psx_netplay_rb_snap_interval() == r.interval &&
                                psx_netplay_rb_snap_dense() == r.dense && psx_netplay_rb_fmv_snap_interval() == r.fmv;
                std::fprintf(stderr, "got %u %u %u\n", psx_netplay_rb_snap_interval(), psx_netplay_rb_snap_dense(),
                             psx_netplay_rb_fmv_snap_interval());
                std::_Exit(ok ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << r.name << "=" << r.value;
    }
    GTEST_FLAG_SET(death_test_style, style);
}

// The ownership-chain limits are read at every use: a leading decimal number, else 0; unset,
// empty or out of range gives the default.
TEST(RbEngineSettings, ChainLimitsAreReadAtEveryUse)
{
    struct Row {
        const char* name;
        const char* value;  // null = unset
        uint32_t (*get)();
        uint32_t want;
    };
    auto ahead2 = [] { return rb_chain_min_ahead(2); };
    auto ahead8 = [] { return rb_chain_min_ahead(8); };
    const Row rows[] = {
        {"PSX_RB_CHAIN_MIN_AHEAD", nullptr, ahead2, 6},   {"PSX_RB_CHAIN_MIN_AHEAD", nullptr, ahead8, 7},
        {"PSX_RB_CHAIN_MIN_AHEAD", "12", ahead2, 12},     {"PSX_RB_CHAIN_MIN_AHEAD", "12abc", ahead2, 12},
        {"PSX_RB_CHAIN_MIN_AHEAD", "0", ahead2, 6},       {"PSX_RB_CHAIN_MIN_AHEAD", "65", ahead8, 7},
        {"PSX_RB_CHAIN_MIN_AHEAD", "", ahead2, 6},        {"PSX_RB_CHAIN_MIN_AHEAD", "abc", ahead2, 6},
        {"PSX_RB_CHAIN_MAX_HOPS", nullptr, rb_chain_max_hops, 2}, {"PSX_RB_CHAIN_MAX_HOPS", "0", rb_chain_max_hops, 0},
        {"PSX_RB_CHAIN_MAX_HOPS", "64", rb_chain_max_hops, 64},   {"PSX_RB_CHAIN_MAX_HOPS", "65", rb_chain_max_hops, 2},
        {"PSX_RB_CHAIN_MAX_TICKS", nullptr, rb_chain_max_ticks, 48},
        {"PSX_RB_CHAIN_MAX_TICKS", "512", rb_chain_max_ticks, 512},
        {"PSX_RB_CHAIN_MAX_TICKS", "513", rb_chain_max_ticks, 48},
        {"PSX_RB_CHAIN_MAX_TICKS", "0", rb_chain_max_ticks, 48},
        {"PSX_RB_CHAIN_SUPPRESS_TICKS", nullptr, rb_chain_suppress_ticks, 48},
        {"PSX_RB_CHAIN_SUPPRESS_TICKS", "0", rb_chain_suppress_ticks, 0},
        {"PSX_RB_CHAIN_SUPPRESS_TICKS", "257", rb_chain_suppress_ticks, 48},
        {"PSX_RB_CHAIN_SUPPRESS_MS", nullptr, rb_chain_suppress_ms, 800},
        {"PSX_RB_CHAIN_SUPPRESS_MS", "5000", rb_chain_suppress_ms, 5000},
        {"PSX_RB_CHAIN_SUPPRESS_MS", "5001", rb_chain_suppress_ms, 800},
        {"PSX_RB_CHAIN_SUPPRESS_MS", "-1", rb_chain_suppress_ms, 800},
    };
    for (const Row& r : rows) {
        if (r.value)
            setenv(r.name, r.value, 1);
        else
            unsetenv(r.name);
        EXPECT_EQ(r.get(), r.want) << r.name << "=" << (r.value ? r.value : "(unset)");
        unsetenv(r.name);
    }
}

// ---- media cadence, the pin, and loads ----

// A machine run to tick `end` with the engine still bound, for the load cases below.
struct Stopped {
    TickDriver d;
    StateRun run;
    CPUState* ctx = &velmora::test::state_run_context();
    explicit Stopped(uint32_t end)
    {
        d.end = end;
        EXPECT_TRUE(drive(d, run));
    }
    bool held(uint32_t t) const { return rbe_snap_ring_has(psx_netplay_rb_ring(), t) != 0; }
    // One tick of the session's end-of-frame step on the stopped machine.
    void tick(uint32_t t)
    {
        d.eng.sim = t;
        psx_netplay_rb_request_snap(t);
        psx_netplay_rb_poll(ctx, ctx->pc);
    }
    void set_episode_load_tick(uint32_t t)
    {
        RbAgreementState st{};
        psx_netplay_rb_agreement(&st);
        st.episode_load_tick = t;
        psx_netplay_rb_set_agreement(&st);
    }
};

TEST(RbEngine, MediaSnapshotsFollowTheirOwnCadenceWithChecksums)
{
    Stopped m(41);
    gpu_write_gp1(0x08000010u);  // 24-bit display: media play
    ASSERT_TRUE(rb_fmv_media_active());
    EXPECT_EQ(rb_chain_max_hops(), 1u);
    EXPECT_EQ(rb_chain_max_ticks(), 8u);
    for (uint32_t t = 41; t <= 48; ++t)
        m.tick(t);
    for (uint32_t t = 41; t <= 48; ++t) {
        // Every second tick with media keyframes on; the others are not even kept as dense ticks.
        EXPECT_EQ(m.held(t), t % 2 == 0) << t;
        uint32_t size = 0, sum = 0;
        EXPECT_EQ(psx_netplay_rb_media_checksum(t, &size, &sum), t % 2 == 0 ? 1 : 0) << t;
        if (t % 2)
            continue;
        uint64_t blob_size = 0;
        const uint8_t* blob = rbe_snap_ring_peek(psx_netplay_rb_ring(), t, &blob_size);
        ASSERT_NE(blob, nullptr);
        EXPECT_EQ(size, blob_size);
        EXPECT_EQ(sum, rnet_checksum(blob, size_t(blob_size)));
    }
    gpu_write_gp1(0x08000000u);
    EXPECT_FALSE(rb_fmv_media_active());
    m.tick(49);
    EXPECT_TRUE(m.held(49));  // off the grid: a dense tick again
}

// The verify finds the replayed tip's digest differing from the peer's: the machine realigns onto
// a snapshot the peers' digests prove, not onto its own tip the pin was refreshed to (the replay
// that disagreed), else the next tick runs live from that state and goes out as it ran. Where the
// peers' digests agreed through the tip, the pin there is proven.
TEST(RbEngine, AReplayWhoseTipDisagreedRealignsOntoAProvenSnapshot)
{
    struct Case {
        const char* what;
        uint32_t confirmed_through;  // the peers' digests agree with this machine's through here
        uint32_t realign;
    } cases[] = {
        {"the replayed ticks unconfirmed", 16, 16},
        {"every replayed tick confirmed", 20, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stopped m(21);  // the ring holds 16 and 13..20
        RNetHashConfirm& hc = m.d.eng.ledger;
        rnet_hc_reset(&hc);
        rnet_hc_prime_after(&hc, 16);
        for (uint32_t t = 17; t <= 20; ++t) {
            rnet_hc_note_local(&hc, t, t);
            rnet_hc_note_peer(&hc, t, t <= c.confirmed_through ? t : t + 100);
        }
        ::testing::internal::CaptureStderr();
        ASSERT_EQ(pin_baseline_from_cpu(20), 1) << ::testing::internal::GetCapturedStderr();
        RbAgreementState st{};
        psx_netplay_rb_agreement(&st);
        st.agreed_valid = 1;
        st.agreed_through = st.agreed_span_lo = 16;
        st.episode_load_tick = 16;
        st.episode_baseline_matched = 1;
        psx_netplay_rb_set_agreement(&st);
        abort_episode_realign("post core diverge local=00000001 peer=00000002");
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("velmora: rb realign queued tick=" + std::to_string(c.realign) + " "), std::string::npos)
            << log;
    }
}

TEST(RbEngine, PinFromTheCpuRefreshesTheRingAndBlocksResnapshots)
{
    Stopped m(21);  // the ring holds 16 and 13..20
    ASSERT_TRUE(m.held(19) && m.held(20));
    log_resim_tick_audit(18, "fin");
    m.ctx->gpr[9] ^= 0x5A5A5A5Au;  // the pinned machine is not the audited one
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(pin_baseline_from_cpu(18), 1);
    ASSERT_EQ(pin_baseline_from_cpu(18), 1);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(m.held(18));
    EXPECT_FALSE(m.held(19));
    EXPECT_FALSE(m.held(20));
    size_t skews = 0;
    for (size_t at = log.find("rb PIN-SKEW tick=18"); at != std::string::npos; at = log.find("rb PIN-SKEW", at + 1))
        ++skews;
    EXPECT_EQ(skews, 1u) << log;
    EXPECT_NE(log.find("rb baseline pinned from CPU tick=18"), std::string::npos) << log;
    // The ring's copy is the pin's: loading it gives the pinned registers.
    uint64_t size = 0;
    ASSERT_NE(rbe_snap_ring_peek(psx_netplay_rb_ring(), 18, &size), nullptr);
    // Ticks at or below the pin are not snapshotted again; later ones are.
    ASSERT_FALSE(m.held(11));
    m.tick(11);
    EXPECT_FALSE(m.held(11));
    m.tick(19);
    EXPECT_TRUE(m.held(19));
}

bool logged(const std::string& log, const char* what) { return log.find(what) != std::string::npos; }

// The peer refuses an episode whose snapshot is already in the machine: it has agreed on a later
// tick. The machine realigns onto that tick and reopens the episode there, so the guess is replayed
// by both. Aborted first, the episode realigned onto its own load and dropped every later snapshot,
// the frontier's too: the reopen found nothing above the refused load and never began.
TEST(RbEngine, APeerAheadNackAfterTheLoadReopensOnTheFrontiersSnapshot)
{
    constexpr uint32_t kLoad = 32, kFrontier = 36, kGuess = 38;
    Stopped m(41);
    ASSERT_TRUE(m.held(kLoad));
    ASSERT_TRUE(m.held(kFrontier));
    RbAgreementState st{};
    psx_netplay_rb_agreement(&st);
    st.agreed_valid = 1;
    st.agreed_through = st.agreed_span_lo = kLoad;
    psx_netplay_rb_set_agreement(&st);
    rnet_hc_prime_after(&m.d.eng.ledger, kLoad);
    m.d.eng.sim = 41;
    rb_test_begins_sent().clear();
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(psx_netplay_rb_begin_rewind(kGuess, 1), 1) << ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(rb_test_begins_sent(), std::vector<uint32_t>{kLoad});
    ASSERT_EQ(psx_netplay_rb_test_load(m.ctx, kLoad, 0), 1);
    rb_test_peer_sync(rnet_rb_get_epoch_id(psx_netplay_rb_controller()), kGuess, kLoad, kFrontier, 1, 0);
    psx_netplay_rb_pump();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(m.held(kFrontier)) << log;
    EXPECT_EQ(rb_test_begins_sent(), (std::vector<uint32_t>{kLoad, kFrontier})) << log;
    ASSERT_EQ(psx_netplay_rb_active(), 1) << log;
    EXPECT_EQ(rnet_rb_get_load_tick(psx_netplay_rb_controller()), kFrontier);
}

// An episode of this machine's own whose snapshot is gone by the time it loads ends, and the guess
// it was to replay runs again from the newest snapshot below: ended bare, the machine went on with
// the guess in it and the tick's digest went out as it ran.
TEST(RbEngine, AnOwnEpisodeWhoseLoadFailsRunsTheGuessAgainFromBelow)
{
    Stopped m(41);
    RbAgreementState st{};
    psx_netplay_rb_agreement(&st);
    st.agreed_valid = 1;
    st.agreed_through = st.agreed_span_lo = 32;
    psx_netplay_rb_set_agreement(&st);
    m.d.eng.sim = 41;
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(psx_netplay_rb_begin_rewind(38, 1), 1) << ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(rnet_rb_get_load_tick(psx_netplay_rb_controller()), 32u);
    rbe_snap_ring_drop_tick(psx_netplay_rb_ring(), 32);
    EXPECT_EQ(psx_netplay_rb_test_load(m.ctx, 32, 0), 0);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(logged(log, "rb snap load FAILED tick=32")) << log;
    EXPECT_EQ(psx_netplay_rb_active(), 0) << log;
    EXPECT_EQ(psx_netplay_rb_load_pending(), 1) << log;
    EXPECT_EQ(m.d.eng.sim, 17u) << log;
}

// A begin refused for want of a confirmed snapshot below its tick (the ones held are at or below
// the peer's NACK floor, none confirmed past it) may be taken later; once the ring has moved past
// the tick, no snapshot can be, and the refusal is for good.
TEST(RbEngine, ABeginRefusedForWantOfAConfirmedSnapshotMayBeTakenLater)
{
    Stopped m(41);
    RbAgreementState st{};
    psx_netplay_rb_agreement(&st);
    st.peer_nack_floor = 39;
    psx_netplay_rb_set_agreement(&st);
    m.d.eng.sim = 41;
    for (uint32_t t = 0; t <= 24; ++t)
        rbe_snap_ring_drop_tick(psx_netplay_rb_ring(), t);
    ASSERT_GT(rbe_snap_ring_oldest_tick(psx_netplay_rb_ring()), 24u);
    ASSERT_TRUE(m.held(36));
    const struct Case {
        uint32_t mismatch;
        int clears;
    } cases[] = {{40, 1}, {22, 0}, {40, 1}};
    for (const Case& c : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(psx_netplay_rb_begin_rewind(c.mismatch, 1), 0) << c.mismatch;
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(logged(log, "no confirmed snap")) << c.mismatch << log;
        EXPECT_EQ(psx_netplay_rb_begin_refusal_clears(), c.clears) << c.mismatch << log;
    }
}

// Without agreement or ledger evidence (here no ledger at all) the load falls back to the grid
// below the newest snapshot, but never to a snapshot at or above the mispredicted tick: that one
// ran the wrong input already.
TEST(RbEngine, TheFallbackLoadStaysBelowTheMispredictedTick)
{
    Stopped m(81);
    m.d.eng.b.ledger = nullptr;
    psx_netplay_rb_bind(&m.d.eng.b);
    for (uint32_t t : {16u, 32u, 48u, 64u, 80u})
        ASSERT_TRUE(m.held(t)) << t;
    struct Case {
        uint32_t mismatch, load;
    } cases[] = {
        {78, 64},  // a dense tick: the grid below the newest snapshot
        {65, 64},
        {64, 48},  // the grid tick at the mismatch is already past it
        {50, 48},
        {33, 32},
    };
    for (const Case& c : cases) {
        uint32_t load = 0;
        ASSERT_EQ(choose_load_tick(c.mismatch, &load), 1) << c.mismatch;
        EXPECT_EQ(load, c.load) << c.mismatch;
    }
}

// A re-replay load checks the snapshot against the machine that tick finished with.
TEST(RbEngine, StaleReReplaySnapshotFallsBackToTheEpisodeLoadOnce)
{
    struct Case {
        const char* name;
        uint32_t episode_load;  // held or not
        uint32_t flags;
        bool resume;
        const char* line;
    } cases[] = {
        {"re-replay with fallback", 16, RB_TEST_LOAD_REREPLAY, true, "drop poison; fallback load=16"},
        {"re-replay without fallback", 5, RB_TEST_LOAD_REREPLAY, false, "tip-extend SNAP-STALE: no safe fallback"},
        {"episode load stands", 16, 0, true, "snap applied tick=20"},
    };
    for (const Case& c : cases) {
        Stopped m(21);
        m.set_episode_load_tick(c.episode_load);
        log_resim_tick_audit(20, "fin");  // the machine has run on since tick 20's snapshot
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(psx_netplay_rb_test_load(m.ctx, 20, c.flags), c.resume ? 1 : 0) << c.name;
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(logged(log, "rb SNAP-STALE tick=20")) << c.name << log;
        EXPECT_TRUE(logged(log, c.line)) << c.name << log;
        EXPECT_EQ(m.held(20), !(c.flags & RB_TEST_LOAD_REREPLAY)) << c.name;
        if (c.flags & RB_TEST_LOAD_REREPLAY && c.resume) {
            EXPECT_TRUE(logged(log, "tip-extend snap applied tick=16")) << log;
            // Fallen back once: the fallback's own load is not checked again.
            EXPECT_EQ(log.find("SNAP-STALE", log.find("SNAP-STALE") + 1), std::string::npos) << log;
        }
    }
    // The audited machine itself: no stale line.
    Stopped m(21);
    ASSERT_EQ(psx_netplay_rb_test_load(m.ctx, 19, 0), 1);
    log_resim_tick_audit(19, "fin");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(psx_netplay_rb_test_load(m.ctx, 19, RB_TEST_LOAD_REREPLAY), 1);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(logged(log, "SNAP-STALE")) << log;
}

TEST(RbEngine, OwnershipSkipSnapContinuesFromThePin)
{
    Stopped m(21);
    ASSERT_EQ(psx_netplay_rb_test_load(m.ctx, 16, 0), 1);  // an episode load pins 16
    RbAgreementState st{};
    psx_netplay_rb_agreement(&st);
    st.agreed_valid = 1;
    st.agreed_through = st.agreed_span_lo = 16;
    psx_netplay_rb_set_agreement(&st);
    m.d.eng.sim = 30;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(psx_netplay_rb_test_load(m.ctx, 16, RB_TEST_LOAD_SKIP_SNAP), 1);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(logged(log, "rb ownership continue skip-snap load=16")) << log;
    EXPECT_EQ(m.d.eng.sim, 17u);
    // Away from the agreed tick the flag is dropped and the load is an ordinary one.
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(psx_netplay_rb_test_load(m.ctx, 20, RB_TEST_LOAD_SKIP_SNAP), 1);
    log = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(logged(log, "skip-snap")) << log;
    EXPECT_TRUE(logged(log, "rb snap applied tick=20")) << log;
    // Neither the pin nor the ring holds the agreed tick: fall through to a failed load.
    st.agreed_through = st.agreed_span_lo = 3;
    psx_netplay_rb_set_agreement(&st);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(psx_netplay_rb_test_load(m.ctx, 3, RB_TEST_LOAD_SKIP_SNAP), 0);
    log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(logged(log, "skip-snap FAILED load=3 — fall through")) << log;
    EXPECT_TRUE(logged(log, "rb snap load FAILED tick=3")) << log;
    EXPECT_TRUE(logged(log, "episode ABORT — snap load failed")) << log;
}

TEST(RbEngine, MediaKeyframeLoadsWaitAndMediaEpisodeLoadsRealign)
{
    Stopped m(21);
    EXPECT_EQ(psx_netplay_rb_test_load(m.ctx, 16, RB_TEST_LOAD_MEDIA_KF), 0);
    EXPECT_TRUE(psx_netplay_rb_load_pending());
    EXPECT_EQ(psx_netplay_rb_test_load(m.ctx, 16, RB_TEST_LOAD_MEDIA_KF | RB_TEST_LOAD_MEDIA_KF_READY), 1);
    // An ordinary episode load into media (a snapshot taken while they play): the episode gives way
    // to a realign below it.
    gpu_write_gp1(0x08000010u);
    m.tick(22);
    ASSERT_TRUE(m.held(22));
    ::testing::internal::CaptureStderr();
    psx_netplay_rb_test_load(m.ctx, 22, 0);
    const std::string log = ::testing::internal::GetCapturedStderr();
    gpu_write_gp1(0x08000000u);
    EXPECT_TRUE(logged(log, "rb FMV rewind-defer ON (depth24/mdec; media_kf=1)")) << log;
    EXPECT_TRUE(logged(log, "episode load into FMV media (load=22)")) << log;
    EXPECT_TRUE(logged(log, "rb realign queued tick=20")) << log;
    RbAgreementState st{};
    psx_netplay_rb_agreement(&st);
    EXPECT_EQ(st.fork_cap, 22u);
}

// Media that end at sim 1000: settle through 1023, no invented input through the lockstep, then the
// release: at 1190 once 16 ticks after the media end are confirmed (the unlock grace to 1254), or
// at the 1300 cap without them (the desync hold, lockstep to 1428 and a rewind cooldown to 1900,
// when the hold expires by itself).
TEST(RbMedia, WindowsAfterMediaFollowTheLedgersConfirmations)
{
    for (const bool confirm : {true, false}) {
        EngineBinding e;
        rnet_hc_reset(&e.ledger);
        e.start();
        const auto at = [&](uint32_t sim) {
            e.sim = sim;
            return psx_netplay_rb_lockstep_no_invent();
        };
        gpu_write_gp1(0x08000010u);
        for (uint32_t t = 900; t < 1000; ++t)
            EXPECT_TRUE(at(t)) << t;
        EXPECT_TRUE(psx_netplay_rb_fmv_media_active());
        EXPECT_TRUE(rb_fmv_tick_unsafe_for_episode(950));
        // Keyframes are on: an episode into media is not refused outright.
        EXPECT_FALSE(psx_netplay_rb_fmv_episode_unsafe(950));
        gpu_write_gp1(0x08000000u);
        EXPECT_TRUE(at(1000));
        EXPECT_TRUE(psx_netplay_rb_fmv_settle_active());
        EXPECT_TRUE(psx_netplay_rb_fmv_defer_rewind());
        EXPECT_TRUE(at(1023));
        EXPECT_TRUE(psx_netplay_rb_fmv_settle_active());
        EXPECT_TRUE(at(1024));
        EXPECT_FALSE(psx_netplay_rb_fmv_settle_active());
        EXPECT_FALSE(psx_netplay_rb_fmv_defer_rewind());
        EXPECT_TRUE(rb_fmv_tick_unsafe_for_episode(1024));  // inside the media window (media end + 24)
        EXPECT_FALSE(rb_fmv_tick_unsafe_for_episode(1025));
        const uint32_t release = confirm ? 1190 : 1300;
        for (uint32_t t = 1025; t < release; ++t)
            ASSERT_TRUE(at(t)) << t;
        EXPECT_FALSE(psx_netplay_rb_fmv_unlock_grace_active());
        if (confirm)
            for (uint32_t t = 1001; t <= 1016; ++t) {
                rnet_hc_note_local(&e.ledger, t, t * 7);
                rnet_hc_note_peer(&e.ledger, t, t * 7);
            }
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(at(release));
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(logged(log, confirm ? "FMV lockstep RELEASE sim=1190 streak=16 cap=1300 dense_until=1254"
                                        : "FMV lockstep RELEASE sim=1300 streak=0 cap=1300 dense_until=1428"))
            << log;
        EXPECT_TRUE(logged(log, confirm ? "; cores matched" : "; MAX unmatched")) << log;
        EXPECT_EQ(psx_netplay_rb_take_promote_sweep(), 1);
        EXPECT_EQ(psx_netplay_rb_take_promote_sweep(), 0);
        const uint32_t until = confirm ? 1254 : 1428;
        EXPECT_TRUE(psx_netplay_rb_fmv_unlock_grace_active());
        EXPECT_TRUE(at(until - 1));
        EXPECT_EQ(at(until), confirm ? 0 : 1) << "the desync hold keeps invention off";
        EXPECT_EQ(psx_netplay_rb_fmv_desync_hold(), confirm ? 0 : 1);
        if (!confirm) {
            e.sim = 1899;
            EXPECT_TRUE(psx_netplay_rb_rewind_suppressed());
            EXPECT_TRUE(psx_netplay_rb_fmv_desync_hold());
            e.sim = 1900;
            EXPECT_FALSE(psx_netplay_rb_fmv_desync_hold());
            EXPECT_FALSE(psx_netplay_rb_rewind_suppressed());
            EXPECT_FALSE(at(1900));
        }
    }
}

// A media keyframe from the peer is checked before it stands for the episode's load: a damaged or
// cut-short one aborts the episode and changes nothing; a sound one becomes the pin and the ring's snapshot.
TEST(RbMedia, KeyframeInstallChecksTheBlob)
{
    Stopped m(21);
    uint64_t size = 0;
    const uint8_t* at16 = rbe_snap_ring_peek(psx_netplay_rb_ring(), 16, &size);
    ASSERT_TRUE(at16 && size);
    const std::vector<uint8_t> before(at16, at16 + size);
    const uint8_t* at20 = rbe_snap_ring_peek(psx_netplay_rb_ring(), 20, &size);
    ASSERT_TRUE(at20 && size);
    const std::vector<uint8_t> other(at20, at20 + size);
    ASSERT_NE(before, other);

    EXPECT_EQ(psx_netplay_rb_test_load(m.ctx, 16, RB_TEST_LOAD_MEDIA_KF), 0);  // waits for the keyframe
    EXPECT_TRUE(psx_netplay_rb_media_kf_busy());
    std::vector<uint8_t> damaged = other;
    damaged[0] ^= 0xFF;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(psx_netplay_rb_media_kf_on_ready(damaged.data(), damaged.size()), 1);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(logged(log, "MEDIA-KF install reject load=16")) << log;
    EXPECT_TRUE(logged(log, "episode ABORT — MEDIA-KF install integrity reject")) << log;
    const uint8_t* now16 = rbe_snap_ring_peek(psx_netplay_rb_ring(), 16, &size);
    ASSERT_TRUE(now16);
    EXPECT_TRUE(std::vector<uint8_t>(now16, now16 + size) == before) << "nothing was installed";
    EXPECT_FALSE(psx_netplay_rb_load_pending());
    // A keyframe cut short passes the header check but not its sections: refused the same way.
    EXPECT_EQ(psx_netplay_rb_test_load(m.ctx, 16, RB_TEST_LOAD_MEDIA_KF), 0);
    const std::vector<uint8_t> cut(other.begin(), other.begin() + long(other.size() / 2));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(psx_netplay_rb_media_kf_on_ready(cut.data(), cut.size()), 1);
    log = ::testing::internal::GetCapturedStderr();
    const std::string reject = "MEDIA-KF install reject load=16 bytes=" + std::to_string(cut.size()) + " — section";
    EXPECT_TRUE(logged(log, reject.c_str())) << log;
    EXPECT_TRUE(logged(log, "episode ABORT — MEDIA-KF install integrity reject")) << log;
    now16 = rbe_snap_ring_peek(psx_netplay_rb_ring(), 16, &size);
    ASSERT_TRUE(now16);
    EXPECT_TRUE(std::vector<uint8_t>(now16, now16 + size) == before) << "nothing was installed";
    // Outside a keyframe episode a keyframe is not taken at all.
    EXPECT_EQ(psx_netplay_rb_media_kf_on_ready(other.data(), other.size()), 0);

    EXPECT_EQ(psx_netplay_rb_test_load(m.ctx, 16, RB_TEST_LOAD_MEDIA_KF), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(psx_netplay_rb_media_kf_on_ready(other.data(), other.size()), 1);
    log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(logged(log, "MEDIA-KF installed load=16")) << log;
    EXPECT_FALSE(psx_netplay_rb_media_kf_busy());
    now16 = rbe_snap_ring_peek(psx_netplay_rb_ring(), 16, &size);
    ASSERT_TRUE(now16);
    EXPECT_TRUE(std::vector<uint8_t>(now16, now16 + size) == other);
    // The peer's probe of the installed keyframe now matches.
    EXPECT_EQ(psx_netplay_rb_media_kf_probe_match(uint32_t(other.size()), rnet_checksum(other.data(), other.size())), 1);
    EXPECT_EQ(psx_netplay_rb_media_kf_probe_match(uint32_t(other.size()), rnet_checksum(other.data(), other.size()) ^ 1), 0);
}

// Past the media cap without a rematch (the desync hold) seat 0's pump offers a heal keyframe
// episode at the ledger's first fork every 16 ticks; the peer never joins, so each offer's episode
// is ended by the rig.
struct KfStreamRig {
    RNetSession* session = nullptr;
    Stopped m{60};  // snapshots up to tick 59 in the ring
    EngineBinding& e = m.d.eng;

    KfStreamRig()
    {
        // An idle session of our own: the pump reads its state channel.
        const RNetSessionConfig cfg{2, 0, 0, 2, 0, 1, 0, 0, 0, {}};
        RNetSessionCallbacks cb{};
        cb.sample_local = [](uint32_t, RNetInputFrame*, void*) {};
        cb.publish = [](uint32_t, const RNetInputFrame*, uint32_t, void*) {};
        session = rnet_session_create(&cfg, &cb);
        e.session = session;
        // Media over sims 22..29, never confirmed after: released at the cap, 330, into the hold.
        gpu_write_gp1(0x08000010u);
        for (uint32_t t = 22; t <= 330; ++t) {
            if (t == 30)
                gpu_write_gp1(0x08000000u);
            e.sim = t;
            psx_netplay_rb_lockstep_no_invent();
        }
        agree_through_59();
    }
    ~KfStreamRig()
    {
        psx_netplay_rb_shutdown();
        e.session = reinterpret_cast<RNetSession*>(0x1);
        rnet_session_destroy(session);
    }
    static void agree_through_59()
    {
        RbAgreementState st{};
        psx_netplay_rb_agreement(&st);
        st.agreed_valid = 1;
        st.agreed_through = 59;
        st.rewind_cooldown_until = 0;
        psx_netplay_rb_set_agreement(&st);
    }
    // The ledger: agreed through 32, apart at 33 (each abort realigns and primes it past).
    void fork_at_33()
    {
        rnet_hc_reset(&e.ledger);
        rnet_hc_prime_after(&e.ledger, 32);
        rnet_hc_note_local(&e.ledger, 33, 1);
        rnet_hc_note_peer(&e.ledger, 33, 2);
    }
    void end_episode()
    {
        if (!psx_netplay_rb_active())
            return;
        abort_episode_realign("test");
        agree_through_59();
        fork_at_33();
    }
    std::string pump_at(uint32_t sim)
    {
        e.sim = sim;
        ::testing::internal::CaptureStderr();
        psx_netplay_rb_pump();
        end_episode();
        return ::testing::internal::GetCapturedStderr();
    }
    // The first offer at 347 aims at the fork; the next, 16 ticks on, finds the same fork, stale
    // now, and rides up to the sim tick.
    void first_two_offers()
    {
        ASSERT_NE(session, nullptr);
        ASSERT_TRUE(psx_netplay_rb_fmv_desync_hold());
        // The machines agree: nothing is offered, the next look is 16 ticks on.
        std::string log = pump_at(331);
        EXPECT_FALSE(logged(log, "KF stream")) << log;
        fork_at_33();
        for (uint32_t sim = 332; sim < 347; ++sim) {
            log = pump_at(sim);
            EXPECT_FALSE(logged(log, "KF stream")) << sim << log;
        }
        log = pump_at(347);
        EXPECT_TRUE(logged(log, "rb §114 KF stream begin fork=33 stream_mm=33 sim=347 (platform nondet; stream=0)"))
            << log;
        EXPECT_TRUE(logged(log, "rb begin post-FMV heal KF")) << log;
        for (uint32_t t = 348; t < 363; ++t)
            EXPECT_FALSE(logged(pump_at(t), "KF stream")) << t;
        log = pump_at(363);
        EXPECT_TRUE(logged(log, "rb §115 KF stream ride host tip fork=33→363 sim=363 (stale tip+1)")) << log;
        EXPECT_TRUE(logged(log, "rb §114 KF stream begin fork=33 stream_mm=363 sim=363 (platform nondet; stream=1)"))
            << log;
    }
    // Offers n = first..7 every 16 ticks from sim: each rides and counts on; the seventh is the
    // cap, which accepts the fork as the platform's and ends the stream.
    void ride_to_the_cap(uint32_t first, uint32_t sim)
    {
        for (uint32_t n = first; n <= 7; ++n, sim += 16) {
            const std::string log = pump_at(sim);
            const std::string ride =
                "rb §115 KF stream ride host tip fork=33→" + std::to_string(sim) + " sim=" + std::to_string(sim);
            EXPECT_TRUE(logged(log, ride.c_str())) << n << log;
            if (n < 7) {
                const std::string begin = "rb §114 KF stream begin fork=33 stream_mm=" + std::to_string(sim) +
                                          " sim=" + std::to_string(sim) + " (platform nondet; stream=" +
                                          std::to_string(n) + ")";
                EXPECT_TRUE(logged(log, begin.c_str())) << log;
                EXPECT_FALSE(psx_netplay_rb_platform_fork_accepted(33));
                continue;
            }
            const std::string cap = "rb §115 KF stream CAP fork=33 count=7 sim=" + std::to_string(sim) +
                                    " — accept platform tip+1";
            EXPECT_TRUE(logged(log, cap.c_str())) << log;
            const std::string accepted = "rb §115 platform fork accepted through=" + std::to_string(sim - 1) +
                                         " fork=33 (KF stream limit at stale tip+1)";
            EXPECT_TRUE(logged(log, accepted.c_str())) << log;
            EXPECT_FALSE(logged(log, "KF stream begin")) << log;
        }
        EXPECT_TRUE(psx_netplay_rb_platform_fork_accepted(33));
        EXPECT_FALSE(psx_netplay_rb_fmv_desync_hold());
        EXPECT_FALSE(logged(pump_at(sim), "KF stream"));
    }
};

// In the desync hold alone, an offer that rode up to the sim tick still heals the fork it found:
// the next offer finds that fork stale again and counts on to the cap.
TEST(RbMedia, PlatformKeyframeStreamRidesToItsCapInTheDesyncHold)
{
    KfStreamRig r;
    r.first_two_offers();
    r.ride_to_the_cap(2, 379);
}

// Heals asked for again and again at the fork are a loop storm: the platform is taken as
// nondeterministic with the heal's load kept live, and the fork just past it (the kept tick + 1)
// stays stale; the stream counts on from the offer before the storm.
TEST(RbMedia, PlatformKeyframeStreamCountsOnAfterAHealLoopStorm)
{
    KfStreamRig r;
    r.first_two_offers();
    std::string log;
    for (int i = 0; i < 6 && !logged(log, "heal loop storm"); ++i) {
        r.e.sim = 379;  // a test abort's realign moves it
        ::testing::internal::CaptureStderr();
        psx_netplay_rb_request_post_fmv_heal_kf();
        psx_netplay_rb_begin_rewind(33, 1);
        r.end_episode();
        log = ::testing::internal::GetCapturedStderr();
    }
    ASSERT_TRUE(logged(log, "post-FMV heal loop storm fork=33 (4×)")) << log;
    ASSERT_TRUE(logged(log, "rb §114 platform nondet keep-live pin=32 fork=33 live=379")) << log;
    r.ride_to_the_cap(2, 395);
}

// A heal keyframe episode was refused and its machine realigned onto the pinned baseline, then ran
// on until its ring held nothing at or below the tick the peer resolved: the pin alone holds that
// state. The next heal takes the pinned tick, which a keyframe carries whole: its probe and seal
// read the pin. Choosing a newer snapshot of the ring instead, the peer-resolved gate held its
// begin for ever. A pin the peer would not take (past its frontier, or at its NACK floor) still
// waits at the gate, a refusal that can clear.
TEST(RbMedia, AHealPastTheRingsOldestSnapshotLoadsThePinnedBaseline)
{
    constexpr uint32_t kPin = 48, kMismatch = 58;
    const struct Case {
        const char* name;
        uint32_t peer_resolved, nack_floor;
        bool pin_taken;
    } cases[] = {
        {"pin at the peer's frontier", kPin, 0, true},
        {"pin past the peer's frontier", kPin - 1, 0, false},
        {"pin at the peer's NACK floor", kPin, kPin, false},
    };
    for (const Case& c : cases) {
        KfStreamRig r;
        RbeSnapRing* ring = psx_netplay_rb_ring();
        uint64_t size = 0;
        const uint8_t* at_pin = rbe_snap_ring_peek(ring, kPin, &size);
        ASSERT_TRUE(at_pin && size) << c.name;
        const std::vector<uint8_t> pinned(at_pin, at_pin + size);
        const uint32_t crc = rnet_checksum(pinned.data(), pinned.size());
        ASSERT_EQ(rb_media_kf_seal_local(kPin), 1) << c.name;
        for (uint32_t t = 0; t <= kPin + 4; ++t)
            rbe_snap_ring_drop_tick(ring, t);
        ASSERT_GT(rbe_snap_ring_oldest_tick(ring), kPin + 4) << c.name;
        RbAgreementState st{};
        psx_netplay_rb_agreement(&st);
        st.peer_resolved_through = c.peer_resolved;
        st.peer_nack_floor = c.nack_floor;
        psx_netplay_rb_set_agreement(&st);
        r.fork_at_33();
        rb_test_begins_sent().clear();
        ::testing::internal::CaptureStderr();
        psx_netplay_rb_request_post_fmv_heal_kf();
        const int begun = psx_netplay_rb_begin_rewind(kMismatch, 1);
        r.e.sim = 331;
        if (begun)
            psx_netplay_rb_pump();
        const std::string log = ::testing::internal::GetCapturedStderr();
        if (!c.pin_taken) {
            EXPECT_EQ(begun, 0) << c.name << log;
            EXPECT_TRUE(logged(log, "rb begin DEFER mismatch=58 load=57")) << c.name << log;
            // Put off, not refused for good: reconciliation holds the tick's commit for the begin.
            EXPECT_EQ(psx_netplay_rb_begin_refusal_clears(), 1) << c.name << log;
            continue;
        }
        ASSERT_EQ(begun, 1) << c.name << log;
        EXPECT_EQ(rb_test_begins_sent(), std::vector<uint32_t>{kPin}) << log;
        EXPECT_TRUE(logged(log, "media_kf=1 heal=1")) << log;
        // The host found the keyframe it offers (its probe goes out once the session runs).
        EXPECT_FALSE(logged(log, "MEDIA-KF host")) << log;
        EXPECT_EQ(psx_netplay_rb_active(), 1) << log;
        // The peer's probe of the same bytes matches the pin, and the seal puts them back in the ring.
        EXPECT_EQ(psx_netplay_rb_media_kf_probe_match(uint32_t(size), crc ^ 1), 0);
        ASSERT_EQ(psx_netplay_rb_media_kf_probe_match(uint32_t(size), crc), 1);
        const uint8_t* sealed = rbe_snap_ring_peek(ring, kPin, &size);
        ASSERT_TRUE(sealed);
        EXPECT_TRUE(std::vector<uint8_t>(sealed, sealed + size) == pinned);
        EXPECT_FALSE(psx_netplay_rb_media_kf_busy());
        r.end_episode();
    }
}

}  // namespace
