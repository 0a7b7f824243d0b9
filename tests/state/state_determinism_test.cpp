// Saving, loading and digesting must not disturb the machine: a run that saves or digests along the
// way ends byte-identical to one that never did, and a state loaded into a fresh machine continues
// exactly as the machine it was taken from.
#include <gtest/gtest.h>

#include "psx/boot_state.h"
#include "psx/gpu.h"
#include "psx/gpu_vram_dirty.h"
#include "psx/gr_backend.h"
#include "psx/state_digest.h"
#include "state_run.h"

#include <cstring>
#include <vector>

namespace {

using velmora::test::StateRun;

struct Digests {
    uint32_t v[12];
    bool operator==(const Digests& o) const { return std::memcmp(v, o.v, sizeof v) == 0; }
};

Digests all_digests(const CPUState* ctx)
{
    SioDigestParts sio{};
    netplay_sio_digest_parts(&sio);
    return {{netplay_core_digest(ctx), netplay_av_digest(), netplay_aux_digest(), netplay_cdrom_digest(),
             netplay_spad_digest(), netplay_dma_digest(), netplay_sio_digest(), netplay_baseline_ext_digest(),
             netplay_master_digest(ctx), netplay_spu_regs_digest(), netplay_mdec_digest(), sio.part[1]}};
}

StateRun plain(const char* fixture, uint64_t frames)
{
    StateRun run;
    run.fixture = fixture;
    run.stop_frames = frames;
    return run;
}

void run_ok(StateRun& run)
{
    std::string error;
    ASSERT_TRUE(velmora::test::run_state_fixture(run, error)) << run.fixture << ": " << error;
    ASSERT_FALSE(run.final_raw.empty());
}

class StateDeterminism : public ::testing::TestWithParam<const char*> {};

constexpr uint64_t kFrames = 24;

// Raw and compressed saves at every 64th safe point leave the end state as a run that never saved.
TEST_P(StateDeterminism, SavingAlongTheWayChangesNothing)
{
    StateRun reference = plain(GetParam(), kFrames);
    run_ok(reference);

    StateRun saving = plain(GetParam(), kFrames);
    uint64_t saves = 0;
    saving.at_safe_point = [&](CPUState* ctx, uint32_t pc, uint64_t) {
        if (saving.safe_points % 64)
            return;
        std::vector<uint8_t> out;
        ASSERT_TRUE(velmora::tools::core_session_save(ctx, pc, (saves & 1) != 0, out));
        ++saves;
    };
    run_ok(saving);
    EXPECT_GE(saves, 4u);
    EXPECT_TRUE(saving.final_raw == reference.final_raw);
}

// Every digest computed at every frame changes nothing either.
TEST_P(StateDeterminism, DigestsEveryFrameChangeNothing)
{
    StateRun reference = plain(GetParam(), kFrames);
    run_ok(reference);

    StateRun digesting = plain(GetParam(), kFrames);
    uint64_t last = ~0ull, taken = 0;
    digesting.at_safe_point = [&](CPUState* ctx, uint32_t, uint64_t frames) {
        if (frames == last)
            return;
        last = frames;
        all_digests(ctx);
        ++taken;
    };
    run_ok(digesting);
    EXPECT_GE(taken, kFrames);
    EXPECT_TRUE(digesting.final_raw == reference.final_raw);
}

// Save at X and go on to Y, versus load X in a fresh machine and run Y - X frames: same raw state
// and same digests, for a raw and for a compressed state.
TEST_P(StateDeterminism, LoadedStateContinuesLikeTheOriginal)
{
    constexpr uint64_t kSaveAt = 9;
    for (const bool raw : {true, false}) {
        std::vector<uint8_t> at_x;
        Digests end_digests{};
        StateRun original = plain(GetParam(), kFrames);
        original.at_safe_point = [&](CPUState* ctx, uint32_t pc, uint64_t frames) {
            if (frames >= kSaveAt && at_x.empty()) {
                ASSERT_TRUE(velmora::tools::core_session_save(ctx, pc, raw, at_x));
            }
            if (frames >= kFrames)
                end_digests = all_digests(ctx);
        };
        run_ok(original);
        ASSERT_FALSE(at_x.empty());

        Digests loaded_digests{};
        StateRun loaded = plain(GetParam(), kFrames - kSaveAt);
        loaded.load = &at_x;
        loaded.at_safe_point = [&](CPUState* ctx, uint32_t, uint64_t frames) {
            if (frames >= kFrames - kSaveAt)
                loaded_digests = all_digests(ctx);
        };
        run_ok(loaded);
        EXPECT_FALSE(loaded.load_refused);
        EXPECT_TRUE(loaded.final_raw == original.final_raw) << (raw ? "raw" : "compressed");
        EXPECT_TRUE(loaded_digests == end_digests) << (raw ? "raw" : "compressed");
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, StateDeterminism, ::testing::Values("state_frames", "cpu_bound"));

// With dirty tracking on, the mirror kept by raw saves equals a full read-back after every frame.
TEST(VramMirrorTest, IncrementalMirrorMatchesVramEveryFrame)
{
    StateRun run = plain("state_frames", kFrames);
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
    EXPECT_GE(checked, kFrames);
    EXPECT_GE(incremental, kFrames - 2);
}

}  // namespace
