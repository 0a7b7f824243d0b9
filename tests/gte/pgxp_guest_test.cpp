// A guest program moves a word with a precise shadow through loads, stores, an addition and shifts
// in the interpreter; the shadows at each destination carry the precise halves, by the plain
// stepping path and by the fast path alike.
#include "core_session.h"
#include "pgxp_test_util.h"

#include "psx/interp.h"
#include "psx/memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace pgxp_test;

namespace {

constexpr uint32_t kWord = 0x80100000u;
constexpr uint32_t kSxy = 0x00500040u;  // y 80, x 64
constexpr int32_t kPx = 64 * 65536 + 0x4000, kPy = 80 * 65536 + 0xC000;

CPUState s_ctx;

void run_moves(bool plain)
{
    std::string error;
    const auto exe =
        Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/pgxp_moves.exe", error);
    ASSERT_TRUE(exe) << error;
    velmora::tools::core_session_reset(&s_ctx, {});
    ASSERT_TRUE(velmora::tools::core_session_load_exe(&s_ctx, *exe, error)) << error;
    pgxp_set_enabled(1);
    pgxp_set_cpu_mode(1);
    psx_write_word(kWord, kSxy);

    // The word's shadow is attached inside a checkpoint, as a relocated shadow would be.
    pgxp_checkpoint_begin();
    PGXPWordShadow rec{};
    ASSERT_EQ(pgxp_capture_word_shadow(kWord, kSxy, &rec), 1);
    rec.has_shadow = 1;
    rec.x = kPx;
    rec.y = kPy;
    rec.z = 300;
    rec.flags = 7;
    ASSERT_EQ(pgxp_restore_word_shadow(kWord, kSxy, &rec), 1);

    g_interp_plain_stepping = plain ? 1 : 0;
    velmora::tools::core_session_run(&s_ctx);
    g_interp_plain_stepping = 0;
    ASSERT_EQ(s_ctx.gpr[t0], kSxy);
}

class PgxpGuest : public ::testing::TestWithParam<bool> {};

TEST_P(PgxpGuest, ProgramCarriesPreciseHalvesThroughCopiesAndShifts)
{
    run_moves(GetParam());

    Shadow s = mem(kWord + 4);  // LW then SW
    EXPECT_TRUE(s.current);
    EXPECT_EQ(s.value, kSxy);
    EXPECT_EQ(s.x, kPx);
    EXPECT_EQ(s.y, kPy);
    EXPECT_EQ(s.z, 300);
    EXPECT_EQ(s.flags, 7u);

    s = gpr(t1);  // LH of the high half: the precise Y as x
    EXPECT_EQ(s.x, kPy);
    EXPECT_EQ(s.flags, 3u);
    s = mem(kWord + 8);  // SH of it into a word that had no shadow
    EXPECT_EQ(s.value & 0xFFFF, 0x50u);
    EXPECT_EQ(s.x, kPy);
    EXPECT_EQ(s.flags & 1u, 1u);

    s = mem(kWord + 12);  // ADDIU 1: one pixel to the right, depth kept
    EXPECT_EQ(s.value, kSxy + 1);
    EXPECT_EQ(s.x, kPx + 0x10000);
    EXPECT_EQ(s.y, kPy);
    EXPECT_EQ(s.flags, 7u);

    s = mem(kWord + 16);  // SRA 16: Y moved down
    EXPECT_EQ(s.value, 0x50u);
    EXPECT_EQ(s.x, kPy);
    EXPECT_EQ(s.flags, 3u);

    s = mem(kWord + 20);  // SLL 16: X moved up
    EXPECT_EQ(s.value, 0x00400000u);
    EXPECT_EQ(s.y, kPx);
    EXPECT_EQ(s.x, 0);
    EXPECT_EQ(s.flags, 3u);
    pgxp_checkpoint_rollback();
}

INSTANTIATE_TEST_SUITE_P(BothPaths, PgxpGuest, ::testing::Values(true, false),
                         [](const auto& param_info) { return param_info.param ? "Plain" : "Fast"; });

// The hooks only watch: the self-checking program passes with them live in CPU mode, and both
// paths end in the same guest state as without them.
TEST(PgxpGuestSelftest, HooksLeaveTheGuestsResultsAlone)
{
    std::string error;
    const auto exe = Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/selftest.exe", error);
    ASSERT_TRUE(exe) << error;
    uint32_t crc[3] = {};
    for (int run = 0; run < 3; ++run) {
        pgxp_set_enabled(run > 0);
        pgxp_set_cpu_mode(run > 0);
        g_interp_plain_stepping = run == 2;
        velmora::tools::core_session_reset(&s_ctx, {});
        ASSERT_TRUE(velmora::tools::core_session_load_exe(&s_ctx, *exe, error)) << error;
        velmora::tools::core_session_run(&s_ctx);
        g_interp_plain_stepping = 0;
        EXPECT_EQ(s_ctx.gpr[2], 0x600DF00Du) << "run " << run;
        crc[run] = velmora::tools::core_session_state_crc(&s_ctx);
    }
    EXPECT_EQ(crc[1], crc[0]);
    EXPECT_EQ(crc[2], crc[0]);
}

// Runs in a fresh process, where PGXP has never been on.
[[noreturn]] void run_with_pgxp_off()
{
    std::string error;
    const auto exe =
        Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/pgxp_moves.exe", error);
    if (!exe)
        std::exit(2);
    velmora::tools::core_session_reset(&s_ctx, {});
    if (!velmora::tools::core_session_load_exe(&s_ctx, *exe, error))
        std::exit(3);
    psx_write_word(kWord, kSxy);
    velmora::tools::core_session_run(&s_ctx);
    const bool ok = s_ctx.gpr[t0] == kSxy && !mem(kWord + 4).exists && !gpr(t0).current;
    std::exit(ok ? 0 : 1);
}

TEST(PgxpGuestOff, ProgramLeavesNoShadowWhilePgxpIsOff)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_with_pgxp_off(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
