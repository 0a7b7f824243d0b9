// The self-check's settings, window start conditions, arming deadline and input masher, driven
// frame by frame without a running guest.
#include <gtest/gtest.h>

#include "psx/cpu_state.h"
#include "psx/fntrace.h"
#include "psx/pad_ext.h"
#include "psx/savestate.h"

#include <cstdlib>
#include <string>

namespace {

// Drives the self-check only through its public calls: settings go in as environment variables,
// and results come back as the line printed at init and as flags read between frames. The calls
// take no handle, so the self-check's state is shared by the tests, and each test starts with an
// init of its own.
CPUState s_ctx;

// Clears the seven optional settings first, so a case sees neither the shell's values nor those of
// the case before it. Returns only what init itself printed.
std::string init_with(std::initializer_list<std::pair<const char*, const char*>> env)
{
    for (const char* name : {"PSX_RB_SELFCHECK_INTERVAL", "PSX_RB_SELFCHECK_SPAN", "PSX_RB_SELFCHECK_PRIME",
                             "PSX_RB_SELFCHECK_MASH", "PSX_RB_SELFCHECK_MASH_RATE", "PSX_RB_SELFCHECK_MASH_SEED",
                             "PSX_RB_SELFCHECK_FAULT"})
        unsetenv(name);
    setenv("PSX_RB_SELFCHECK", "1", 1);
    for (const auto& [name, value] : env)
        setenv(name, value, 1);
    testing::internal::CaptureStderr();
    psx_selfcheck_init(&s_ctx, 1, 0x80010000u);
    return testing::internal::GetCapturedStderr();
}

TEST(Selfcheck, SettingsAreClampedToTheirRanges)
{
    struct Case {
        // Does not own its pairs: their array lives as long as the row only because the rows are
        // brace-initialised in place.
        std::initializer_list<std::pair<const char*, const char*>> env;
        const char* line;
    };
    // Each expected text is a substring, so a row names just the fields it tests. An interval of
    // 50 rises to 120 and a span of 500 drops to 120. The fault setting also takes words: "yes"
    // gives 1, "split" gives 2.
    const Case cases[] = {
        {{}, "interval=600 span=32 fault=0 prime=1 mash=0 rate=75 seed=12648430"},
        {{{"PSX_RB_SELFCHECK_SPAN", "2"}, {"PSX_RB_SELFCHECK_INTERVAL", "50"}}, "interval=120 span=4 "},
        {{{"PSX_RB_SELFCHECK_SPAN", "500"}, {"PSX_RB_SELFCHECK_PRIME", "9"}}, "span=120 fault=0 prime=4 "},
        {{{"PSX_RB_SELFCHECK_INTERVAL", "5000000"}, {"PSX_RB_SELFCHECK_PRIME", "0"}}, "interval=1000000 span=32 fault=0 prime=0"},
        {{{"PSX_RB_SELFCHECK_MASH", "1"}, {"PSX_RB_SELFCHECK_MASH_RATE", "0"}, {"PSX_RB_SELFCHECK_MASH_SEED", "0"}},
         "mash=1 rate=1 seed=1"},
        {{{"PSX_RB_SELFCHECK_FAULT", "0"}, {"PSX_RB_SELFCHECK_MASH_RATE", "300"}}, "fault=0 prime=1 mash=0 rate=100"},
        {{{"PSX_RB_SELFCHECK_FAULT", "yes"}}, "fault=1 "},
        {{{"PSX_RB_SELFCHECK_FAULT", "split"}}, "fault=2 "},
    };
    for (const Case& c : cases) {
        const std::string err = init_with(c.env);
        EXPECT_NE(err.find(std::string("velmora: selfcheck enabled ")), std::string::npos) << err;
        EXPECT_NE(err.find(c.line), std::string::npos) << err;
        EXPECT_EQ(psx_selfcheck_enabled(), 1);
    }
    unsetenv("PSX_RB_SELFCHECK");
}

TEST(Selfcheck, OffUnlessAskedFor)
{
    setenv("PSX_RB_SELFCHECK", "0", 1);
    psx_selfcheck_init(&s_ctx, 1, 0x80010000u);
    EXPECT_EQ(psx_selfcheck_enabled(), 0);
    psx_selfcheck_finish_frame(0);
    // Neither 0 nor 0xFFFF, so a masher that cleared or released the whole pad would show.
    uint16_t word = 0x1234;
    EXPECT_EQ(psx_selfcheck_mash_override(&word), 0);
    EXPECT_EQ(word, 0x1234);
}

// No window before the game has started; afterwards one opens at frame 900 and, with no safe point
// to snapshot at (no poll), is cancelled ten frames later and rescheduled an interval on.
TEST(Selfcheck, WindowWaitsForTheGameAndGivesUpWithoutASafePoint)
{
    init_with({{"PSX_RB_SELFCHECK_INTERVAL", "120"}});
    fntrace_restore_game_started(0);
    // Goes past frame 900, so once the game has started only the hold argument can still keep the
    // window shut.
    for (int f = 0; f < 1000; ++f)
        psx_selfcheck_finish_frame(0);
    EXPECT_EQ(psx_selfcheck_defer_present(), 0);
    fntrace_restore_game_started(1);
    psx_selfcheck_finish_frame(1);  // hold: nothing starts
    EXPECT_EQ(psx_selfcheck_defer_present(), 0);
    psx_selfcheck_finish_frame(0);
    EXPECT_EQ(psx_selfcheck_defer_present(), 1);
    EXPECT_EQ(psx_selfcheck_resim_active(), 0);
    testing::internal::CaptureStderr();
    for (int f = 0; f < 11; ++f)
        psx_selfcheck_finish_frame(0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("velmora: selfcheck win#1 aborted (no BB-edge save opportunity)"), std::string::npos) << err;
    EXPECT_EQ(psx_selfcheck_defer_present(), 0);
    // 119 closed frames, then the 120th opens: an interval one frame off in either direction fails
    // one of the two checks.
    for (int f = 0; f < 119; ++f)
        psx_selfcheck_finish_frame(0);
    EXPECT_EQ(psx_selfcheck_defer_present(), 0);
    psx_selfcheck_finish_frame(0);
    EXPECT_EQ(psx_selfcheck_defer_present(), 1);
    // The flag is global and would otherwise carry over into later tests.
    fntrace_restore_game_started(0);
}

// At rate 100 every frame that is not held presses one to three of the twelve buttons, Start in
// about 8 of 100 draws, never Select, L3 or R3; the word holds within a frame.
TEST(Selfcheck, MasherPressesOneToThreeButtonsAtFullRate)
{
    init_with({{"PSX_RB_SELFCHECK_MASH", "1"}, {"PSX_RB_SELFCHECK_MASH_RATE", "100"}});
    int draws = 0, starts = 0;
    uint16_t last = 0xFFFF;
    for (int f = 0; f < 20000; ++f) {
        uint16_t word = 0;
        ASSERT_EQ(psx_selfcheck_mash_override(&word), 1);
        uint16_t again = 0;
        psx_selfcheck_mash_override(&again);
        ASSERT_EQ(word, again);
        // A pressed button is a 0 bit: 0xBFF7 inverts to 0x4008, which is Start plus one other, so
        // n is 1.
        const uint16_t pressed = uint16_t(~word);
        ASSERT_EQ(pressed & 0x0007, 0) << std::hex << word;  // Select, L3, R3
        const int n = __builtin_popcount(pressed & ~0x0008u);
        ASSERT_GE(n, 1) << f;
        ASSERT_LE(n, 3) << f;
        // A word can last several frames, so only changes count as draws; two equal draws in a row
        // count once.
        if (word != last) {
            ++draws;
            starts += (pressed & 0x0008) != 0;
        }
        last = word;
        psx_selfcheck_finish_frame(1);
    }
    EXPECT_GT(draws, 4000);
    // Cross-multiplied to stay in integers: 5000 draws must hold 251 to 599 Starts.
    EXPECT_GT(starts * 100, draws * 5);
    EXPECT_LT(starts * 100, draws * 12);
}

}  // namespace
