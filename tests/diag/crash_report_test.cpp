#include "psx/crash_report.h"

#include <gtest/gtest.h>

namespace {

TEST(FatalHaltDeathTest, PrintsReasonAndExitsWithStatusOne)
{
    EXPECT_EXIT(psx_fatal_halt("BREAK @ PC=0x80010020, code=0x00000"), ::testing::ExitedWithCode(1),
                "FATAL: BREAK @ PC=0x80010020, code=0x00000");
    EXPECT_EXIT(psx_fatal_halt(nullptr), ::testing::ExitedWithCode(1), "FATAL: \\(fatal\\)");
}

// A halt raised while the first one is exiting keeps the first reason and still exits 1.
void second_halt_at_exit() { psx_fatal_halt("second"); }

TEST(FatalHaltDeathTest, SecondHaltKeepsFirstReason)
{
    EXPECT_EXIT(
        {
            std::atexit(second_halt_at_exit);
            psx_fatal_halt("first");
        },
        ::testing::ExitedWithCode(1), "FATAL: first\n$");
}

}  // namespace
