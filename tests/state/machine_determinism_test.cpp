// Saving, loading and digesting never change the machine's future: the busy-machine guest run with
// saves, loads of those saves and digests at awkward moments (while the drive waits for the guest,
// while a warm route paces it, part-way into the sound processor's frames, between vblanks) ends with
// the same RAM, the same device digests and the same interrupt cycles as a run left alone.
#include "cdrom_state.h"
#include "psx/cdrom.h"
#include "machine_run.h"
#include "core_session.h"
#include "psx/interp.h"
#include "psx/jit.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

namespace {

using velmora::test::MachineOutcome;
using velmora::test::MachineRun;

constexpr uint64_t kFrameLimit = 200;

struct Speed {
    const char* name;
    int divisor;
};

class MachineDeterminism : public ::testing::TestWithParam<Speed> {
protected:
    MachineRun base()
    {
        MachineRun run;
        run.disc = velmora::test::machine_run_disc(dir_.path.string());
        run.disc_speed = GetParam().divisor;
        run.stop_cycles = kFrameLimit * 564'480;  // a guard: the guest ends on its own
        return run;
    }
    static MachineOutcome run_ok(const MachineRun& run)
    {
        MachineOutcome out;
        std::string error;
        EXPECT_TRUE(velmora::test::run_machine(run, out, error)) << error;
        return out;
    }
    TempDir dir_;
};

TEST_P(MachineDeterminism, SavesLoadsAndDigestsChangeNothing)
{
    const MachineOutcome reference = run_ok(base());
    ASSERT_EQ(reference.result, 0x600Du) << "the guest did not end its rounds";
    ASSERT_EQ(reference.rounds, 2u);
    ASSERT_GE(reference.irqs.size(), 40u);
    EXPECT_GT(cdrom::warm.matches, 0u) << "the warm route must take the guest's Setlocs";
    CdromDebugRecord drive;
    cdrom_debug_snapshot(&drive);
    EXPECT_GT(drive.int1_pended, 0u) << "the drive's wait for the guest must run out at least once";

    // A state is kept at an awkward point and loaded again (a rollback) once the live drive has moved
    // on from it: after the drive's wait for the guest has changed, after the warm route has ended,
    // or a few safe points later. Digests at every safe point and saves all along.
    MachineRun disturbed = base();
    enum Kept { kNone, kHold, kRoute, kFrame };
    Kept kept = kNone;
    int32_t kept_accum = 0;
    uint64_t kept_at = 0, digests = 0, saves = 0, hold_loads = 0;
    bool route_done = false, frame_done = false;
    disturbed.at_safe_point = [&](CPUState* ctx, uint32_t pc, uint64_t n) {
        velmora::test::machine_digests(ctx);
        ++digests;
        if (n % 5 == 2) {
            std::vector<uint8_t> out;
            ASSERT_TRUE(velmora::tools::core_session_save(ctx, pc, (saves & 1) != 0, out));
            ++saves;
        }
        const bool moved_on = (kept == kHold && cdrom::cd.accel_block_accum != kept_accum) ||
                              (kept == kRoute && !cdrom::warm.active) || n >= kept_at + 12;
        if (kept != kNone && moved_on) {
            kept = kNone;
            velmora::test::machine_run_rewind(ctx);
            return;
        }
        if (kept != kNone)
            return;
        if (hold_loads < 3 && cdrom::cd.accel_block_accum > 0 && cdrom::cd.irq_flag) {
            kept = kHold;
            kept_accum = cdrom::cd.accel_block_accum;
            ++hold_loads;
        } else if (!route_done && cdrom::warm.active && cdrom::cd.reading) {
            kept = kRoute;
            route_done = true;
        } else if (!frame_done && n >= 40) {
            kept = kFrame;
            frame_done = true;
        } else {
            return;
        }
        kept_at = n;
        ASSERT_TRUE(velmora::test::machine_run_keep(ctx, pc, (n & 1) != 0));
    };
    const MachineOutcome got = run_ok(disturbed);
    EXPECT_TRUE(route_done);
    EXPECT_TRUE(frame_done);
    EXPECT_GE(got.loads, 4u);
    EXPECT_GE(digests, 50u);
    EXPECT_GE(saves, 5u);
    EXPECT_EQ(got.result, 0x600Du);
    EXPECT_EQ(got.digests, reference.digests);
    EXPECT_TRUE(got.ram == reference.ram) << "RAM differs";
    ASSERT_EQ(got.irqs.size(), reference.irqs.size());
    for (size_t i = 0; i < got.irqs.size(); ++i) {
        ASSERT_EQ(got.irqs[i].cycle, reference.irqs[i].cycle) << "interrupt " << i << " line " << int(got.irqs[i].line);
        ASSERT_EQ(got.irqs[i].line, reference.irqs[i].line) << i;
    }
    (void)0;
    EXPECT_EQ(hold_loads, 3u) << "the drive did not wait for the guest often enough";
}

// The interpreter's fast path, without and with hot blocks translated from their first run,
// against its plain stepping path on the busy machine: the same RAM, device digests and interrupt
// cycles.
TEST_P(MachineDeterminism, FastAndPlainInterpreterPathsAgree)
{
    const int32_t jit_was = g_psx_jit_enabled;
    const uint32_t threshold_was = g_psx_jit_threshold;
    g_interp_plain_stepping = 1;
    const MachineOutcome plain = run_ok(base());
    g_interp_plain_stepping = 0;
    ASSERT_EQ(plain.result, 0x600Du) << "the guest did not end its rounds";
    for (const bool translated : {false, true}) {
        if (translated && !psx_jit_available())
            continue;
        g_psx_jit_enabled = translated ? 1 : 0;
        g_psx_jit_threshold = 1;
        g_psx_jit_adaptive = 0;
        psx_jit_flush();
        const uint64_t words = psx_jit_stats().words;
        const MachineOutcome fast = run_ok(base());
        g_psx_jit_enabled = jit_was;
        g_psx_jit_threshold = threshold_was;
        g_psx_jit_adaptive = 1;
        const char* how = translated ? "translated" : "fast path";
        if (translated) {
            EXPECT_GT(psx_jit_stats().words, words) << "no translated body ran";
        }
        EXPECT_EQ(fast.result, plain.result) << how;
        EXPECT_EQ(fast.digests, plain.digests) << how;
        EXPECT_TRUE(fast.ram == plain.ram) << "RAM differs, " << how;
        ASSERT_EQ(fast.irqs.size(), plain.irqs.size()) << how;
        for (size_t i = 0; i < plain.irqs.size(); ++i)
            ASSERT_EQ(fast.irqs[i], plain.irqs[i]) << "interrupt " << i << " at cycle " << plain.irqs[i].cycle << ", " << how;
    }
}

INSTANTIATE_TEST_SUITE_P(Speeds, MachineDeterminism,
                         ::testing::Values(Speed{"Double", 2}, Speed{"Instant", 0}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
