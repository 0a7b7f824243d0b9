// A guest program reads the controllers through the bus on the real scheduler: the host's buttons
// and sticks come back exactly, configuration mode and the motor map work end to end, and the
// host sees the motor values the game sent.
#include <gtest/gtest.h>

#include "config/ps1_exe.h"
#include "core_session.h"
#include "psx/memory.h"
#include "psx/sio.h"

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes answers(int exchange, size_t n)
{
    const uint8_t* s = memory_get_scratchpad_ptr() + 16 * exchange;
    return Bytes(s, s + n);
}

uint16_t acks(int exchange)
{
    const uint8_t* s = memory_get_scratchpad_ptr() + 0x100 + 2 * exchange;
    return uint16_t(s[0] | (s[1] << 8));
}

TEST(SioGuestTest, GuestReadsHostPadsAndDrivesTheMotors)
{
    std::string error;
    const auto exe =
        Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/sio_pads.exe", error);
    ASSERT_TRUE(exe) << error;
    static CPUState ctx;
    velmora::tools::core_session_reset(&ctx, {});
    sio_set_pad_connected(0, 1);
    sio_set_pad_state_slot(0, 0xA55A);
    sio_set_pad_connected(1, 1);
    sio_set_pad_type(1, SIO_PAD_ANALOG, 0x11, 0x22, 0x33, 0x44);
    sio_set_pad_state_slot(1, 0xC33C);
    ASSERT_TRUE(velmora::tools::core_session_load_exe(&ctx, *exe, error)) << error;
    velmora::tools::core_session_set_cycle_budget(20'000'000);
    velmora::tools::core_session_run(&ctx);
    velmora::tools::core_session_set_cycle_budget(0);
    ASSERT_EQ(ctx.gpr[2], 8u);

    EXPECT_EQ(answers(0, 5), (Bytes{0xFF, 0x41, 0x5A, 0x5A, 0xA5}));
    EXPECT_EQ(acks(0), 0x0F);
    EXPECT_EQ(answers(1, 9), (Bytes{0xFF, 0x73, 0x5A, 0x3C, 0xC3, 0x33, 0x44, 0x11, 0x22}));
    EXPECT_EQ(acks(1), 0xFF);
    EXPECT_EQ(answers(2, 9), answers(1, 9));  // entering configuration mode answers the poll
    EXPECT_EQ(answers(3, 9), (Bytes{0xFF, 0xF3, 0x5A, 0x3C, 0xC3, 0x33, 0x44, 0x11, 0x22}));
    EXPECT_EQ(answers(4, 9), (Bytes{0xFF, 0xF3, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(answers(5, 9), (Bytes{0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(answers(6, 9), (Bytes{0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(answers(7, 9), answers(1, 9));
    for (int n = 1; n < 8; ++n)
        EXPECT_EQ(acks(n), 0xFF) << n;

    uint8_t small = 0, large = 0;
    EXPECT_EQ(sio_get_pad_rumble(1, &small, &large), 0x40);
    EXPECT_EQ(large, 0x80);
    EXPECT_EQ(sio_get_pad_mode_locked(1), 1);
    EXPECT_EQ(sio_get_pad_rumble(0, &small, &large), 0);

    // Write to interrupt: 1,088 + 170 cycles, plus the few cycles of the guest's own polling loop.
    const uint8_t* t = memory_get_scratchpad_ptr() + 0x140;
    const uint32_t delay = t[0] | (t[1] << 8);
    EXPECT_GE(delay, 1258u);
    EXPECT_LT(delay, 1258u + 60u);
}

}  // namespace
