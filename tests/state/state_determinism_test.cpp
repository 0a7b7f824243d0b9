// Saving, loading and digesting must not disturb the machine: a run that saves or digests along the
// way ends byte-identical to one that never did, and a state loaded into a fresh machine continues
// exactly as the machine it was taken from.
#include <gtest/gtest.h>

#include "psx/boot_state.h"
#include "psx/gpu.h"
#include "psx/gpu_vram_dirty.h"
#include "psx/gr_backend.h"
#include "psx/state_digest.h"
#include "state_records.h"
#include "state_run.h"

#include <cstring>
#include <map>
#include <ostream>
#include <random>
#include <vector>

namespace {

using velmora::test::StateRun;

struct Digests {
    uint32_t v[12];
    bool operator==(const Digests& o) const { return std::memcmp(v, o.v, sizeof v) == 0; }
};

std::ostream& operator<<(std::ostream& os, const Digests& d)
{
    for (uint32_t x : d.v)
        os << ' ' << std::hex << x;
    return os;
}

Digests all_digests(const CPUState* ctx)
{
    SioDigestParts sio{};
    netplay_sio_digest_parts(&sio);
    return {{netplay_core_digest(ctx), netplay_av_digest(), netplay_aux_digest(), netplay_cdrom_digest(),
             netplay_spad_digest(), netplay_dma_digest(), netplay_sio_digest(), netplay_baseline_ext_digest(),
             netplay_master_digest(ctx), netplay_spu_regs_digest(), netplay_mdec_digest(), sio.part[1]}};
}

constexpr uint64_t kFrames = 24;
constexpr uint64_t kStopCycles = kFrames * 564480;

// The ids of the sections in which two raw states differ, for failure messages.
std::string differing_sections(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    const velmora::test::StateParts pa = velmora::test::split_state(a), pb = velmora::test::split_state(b);
    std::string out;
    for (size_t i = 0; i < pa.records.size() && i < pb.records.size(); ++i) {
        if (pa.records[i].payload == pb.records[i].payload)
            continue;
        out += " " + std::to_string(pa.records[i].id);
        const auto& x = pa.records[i].payload;
        const auto& y = pb.records[i].payload;
        for (size_t k = 0; k < x.size() && k < y.size(); ++k)
            if (x[k] != y[k]) {
                out += "@" + std::to_string(k);
                break;
            }
    }
    return out;
}

// Runs stop at a guest cycle: the frame counter is not part of a state, and the poll cadence of
// the interrupt check is host bookkeeping that differs between processes and runs.
// Fixtures that run until stopped end at kStopCycles; the short ones end on their own.
struct Fixture {
    const char* name;
    bool endless;
};

std::ostream& operator<<(std::ostream& os, const Fixture& f) { return os << f.name; }

StateRun plain(const Fixture& f)
{
    StateRun run;
    run.fixture = f.name;
    run.stop_cycles = f.endless ? kStopCycles : 0;
    return run;
}

void run_ok(StateRun& run)
{
    std::string error;
    ASSERT_TRUE(velmora::test::run_state_fixture(run, error)) << run.fixture << ": " << error;
    ASSERT_FALSE(run.final_raw.empty());
}

class StateDeterminism : public ::testing::TestWithParam<Fixture> {};


// Raw and compressed saves at every 8th safe point (every one in the short fixtures) leave the end state as a run that never saved.
TEST_P(StateDeterminism, SavingAlongTheWayChangesNothing)
{
    StateRun reference = plain(GetParam());
    run_ok(reference);

    StateRun saving = plain(GetParam());
    uint64_t saves = 0;
    saving.at_safe_point = [&](CPUState* ctx, uint32_t pc, uint64_t) {
        if (saving.safe_points % (GetParam().endless ? 8 : 1))
            return;
        std::vector<uint8_t> out;
        ASSERT_TRUE(velmora::tools::core_session_save(ctx, pc, (saves & 1) != 0, out));
        ++saves;
    };
    run_ok(saving);
    EXPECT_GE(saves, GetParam().endless ? 4u : 1u);
    EXPECT_TRUE(saving.final_raw == reference.final_raw) << differing_sections(saving.final_raw, reference.final_raw);
}

// Every digest computed at every frame changes nothing either.
TEST_P(StateDeterminism, DigestsEveryFrameChangeNothing)
{
    StateRun reference = plain(GetParam());
    run_ok(reference);

    StateRun digesting = plain(GetParam());
    uint64_t last = ~0ull, taken = 0;
    digesting.at_safe_point = [&](CPUState* ctx, uint32_t, uint64_t frames) {
        if (frames == last)
            return;
        last = frames;
        all_digests(ctx);
        ++taken;
    };
    run_ok(digesting);
    EXPECT_GE(taken, GetParam().endless ? kFrames - 2 : 1u);
    EXPECT_TRUE(digesting.final_raw == reference.final_raw)
        << differing_sections(digesting.final_raw, reference.final_raw);
}

// Save at X and go on to Y, versus load X in a fresh machine and run on to Y: same raw state and
// same digests, for a raw and for a compressed state.
TEST_P(StateDeterminism, LoadedStateContinuesLikeTheOriginal)
{
    StateRun count = plain(GetParam());
    run_ok(count);
    const uint64_t save_at = count.safe_points / 2;
    ASSERT_GE(save_at, 1u);
    for (const bool raw : {true, false}) {
        std::vector<uint8_t> at_x;
        StateRun original = plain(GetParam());
        original.at_safe_point = [&](CPUState* ctx, uint32_t pc, uint64_t) {
            if (original.safe_points == save_at) {
                ASSERT_TRUE(velmora::tools::core_session_save(ctx, pc, raw, at_x));
            }
        };
        run_ok(original);
        ASSERT_FALSE(at_x.empty());
        const Digests end_digests = all_digests(&velmora::test::state_run_context());

        StateRun loaded = plain(GetParam());
        loaded.load = &at_x;
        run_ok(loaded);
        EXPECT_FALSE(loaded.load_refused);
        const Digests loaded_digests = all_digests(&velmora::test::state_run_context());
        EXPECT_TRUE(loaded.final_raw == original.final_raw)
            << (raw ? "raw" : "compressed") << differing_sections(loaded.final_raw, original.final_raw);
        EXPECT_EQ(loaded_digests, end_digests) << (raw ? "raw" : "compressed");
    }
}

// States saved at safe points drawn at random through the run (mid-frame, in interpreted code
// between its own interrupt checks), each loaded in a fresh machine and run on: every one ends as
// the run that saved them, so nothing the future depends on is left out of a state.
TEST_P(StateDeterminism, StatesSavedAnywhereContinueLikeTheOriginal)
{
    StateRun count = plain(GetParam());
    run_ok(count);
    ASSERT_GE(count.safe_points, 2u);
    std::mt19937 pick(0x5eedu);
    std::uniform_int_distribution<uint64_t> at(1, count.safe_points - 1);
    std::map<uint64_t, std::vector<uint8_t>> states;
    for (int i = 0; i < 6; ++i)
        states[at(pick)];

    StateRun original = plain(GetParam());
    original.at_safe_point = [&](CPUState* ctx, uint32_t pc, uint64_t) {
        const auto it = states.find(original.safe_points);
        if (it != states.end()) {
            ASSERT_TRUE(velmora::tools::core_session_save(ctx, pc, (it->first & 1) != 0, it->second));
        }
    };
    run_ok(original);
    const Digests end_digests = all_digests(&velmora::test::state_run_context());
    for (const auto& [point, state] : states) {
        ASSERT_FALSE(state.empty()) << "safe point " << point;
        StateRun loaded = plain(GetParam());
        loaded.load = &state;
        run_ok(loaded);
        EXPECT_FALSE(loaded.load_refused);
        EXPECT_TRUE(loaded.final_raw == original.final_raw)
            << "saved at safe point " << point << differing_sections(loaded.final_raw, original.final_raw);
        EXPECT_EQ(all_digests(&velmora::test::state_run_context()), end_digests) << "saved at safe point " << point;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, StateDeterminism,
                         ::testing::Values(Fixture{"state_frames", true}, Fixture{"cpu_bound", true},
                                           Fixture{"call_loop", true},
                                           Fixture{"gpu_scene", false}, Fixture{"selftest", false},
                                           Fixture{"spu_irq", false}),
                         [](const auto& p) { return std::string(p.param.name); });

// A fresh session runs alike whatever ran in the process before it: host-side counters that
// decide where interrupt checks fall start from the machine reset, not from the last session
// (repeated runs start that counter at different phases).
TEST(StateSessionReset, RunDoesNotDependOnTheSessionsBefore)
{
    StateRun first = plain({"selftest", false});
    run_ok(first);
    for (int i = 1; i < 8; ++i) {
        StateRun again = plain({"selftest", false});
        run_ok(again);
        EXPECT_TRUE(again.final_raw == first.final_raw)
            << "run " << i << differing_sections(again.final_raw, first.final_raw);
    }
}

// With dirty tracking on, the mirror kept by raw saves equals a full read-back after every frame.
TEST(VramMirrorTest, IncrementalMirrorMatchesVramEveryFrame)
{
    StateRun run = plain({"state_frames", true});
    uint64_t last = ~0ull, checked = 0, incremental = 0;
    std::vector<uint16_t> back(1024 * 512);
    run.at_safe_point = [&](CPUState* ctx, uint32_t pc, uint64_t frames) {
        if (frames == 0 && last == ~0ull) {
            boot_state_vram_mirror_reset();
            gpu_vram_dirty_set_tracking(1);
        }
        if (frames == last)
            return;
        last = frames;
        std::vector<uint8_t> out;
        ASSERT_TRUE(velmora::tools::core_session_save(ctx, pc, true, out));
        incremental += boot_state_last_vram_incremental();
        gr_vram_transfer_out(0, 0, 1024, 512, back.data());
        const uint8_t* m = boot_state_vram_mirror();
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(std::memcmp(m, back.data(), back.size() * 2), 0) << "frame " << frames;
        ++checked;
    };
    run_ok(run);
    gpu_vram_dirty_set_tracking(0);
    EXPECT_GE(checked, kFrames - 2);
    EXPECT_GE(incremental, kFrames - 2);
}

}  // namespace
