// Any guest byte sequence and control write at any time, mixed with host pad changes: nothing
// crashes, no event is ever further away than one byte and its ACK, every interrupt follows an
// exchanged byte, and a port reset leaves a port that polls normally.
#include "sio_harness.h"

#include <gtest/gtest.h>

#include <random>

using namespace velmora::test;

namespace {

TEST(SioHostileTest, RandomGuestAndHostTrafficNeverWedgesThePort)
{
    g_sio.reset();
    // The fixed seed gives the same generator output on each run, so the op number in a failure
    // message says how far to replay.
    std::mt19937 rng(20261217);
    const uint8_t likely_bytes[] = {0x01, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x4C, 0x4D, 0x4F, 0x81, 0x00, 0x01, 0x03};
    // The last two addresses lie outside the five named registers; one of them is an odd address
    // inside the data register.
    const uint32_t regs[] = {kSioData, kSioStat, kSioMode, kSioCtrl, kSioBaud, 0x1F801050, 0x1F801041};
    auto pick = [&rng](uint32_t n) { return uint32_t(rng() % n); };

    for (int op = 0; op < 400000; ++op) {
        switch (pick(10)) {
        case 0: {
            static const uint16_t likely_ctrl[] = {0x1003, 0x3003, 0x1013, 0x3013, 0x0000, 0x0002, 0x0001, 0x0040};
            sio_write(kSioCtrl, pick(4) ? likely_ctrl[pick(8)] : rng());
            break;
        }
        case 1:
        case 2:
        case 3:
            // Two writes in three use bytes that mean something to a pad or card, so that
            // transfers get past their address byte often enough to reach deeper states.
            sio_write(kSioData, pick(3) ? likely_bytes[pick(sizeof likely_bytes)] : rng());
            break;
        case 4:
            sio_read(regs[pick(7)]);
            break;
        case 5:
            sio_write(regs[pick(7)], rng());
            break;
        case 6:
            g_sio.advance(pick(3000));
            break;
        case 7:
            sio_tick(int32_t(rng()));
            break;
        case 8: {
            // Ports run from -1 to 2 and types from -1 to 4, so the host calls also get values out
            // of range.
            const int port = int(pick(4)) - 1;
            switch (pick(6)) {
            case 0:
                sio_set_pad_type(port, int(pick(6)) - 1, uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng()));
                break;
            case 1:
                sio_request_pad_type(port, int(pick(6)) - 1);
                break;
            case 2:
                sio_set_pad_connected(port, int(pick(2)));
                break;
            case 3:
                sio_set_pad_config_capable(port, int(pick(2)));
                break;
            case 4:
                sio_set_legacy_cfg(int(pick(2)));
                break;
            default:
                sio_set_pad_state_slot(port, uint16_t(rng()));
                break;
            }
            break;
        }
        default:
            // Any 32-bit step in one call, straight on the port, so events are jumped over and the
            // harness clock does not move.
            sio_advance(rng());
            break;
        }
        const uint32_t next = sio_cycles_to_irq(0xFFFFFFFFu);
        // A distance of 0 would also keep the harness's advance() looping forever.
        ASSERT_TRUE(next == 0xFFFFFFFFu || (next >= 1 && next <= 1088 + 170)) << op << ": " << next;
        // Interrupts may never outnumber the bytes exchanged so far.
        ASSERT_LE(g_sio.irqs.size(), size_t(sio_get_seq())) << op;
    }

    // After the reset, status 5 is transmitter ready plus transmitter idle, with no byte waiting
    // and no interrupt.
    sio_write(kSioCtrl, kCtrlReset);
    EXPECT_EQ(sio_read(kSioStat), 5u);
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu);
    // The port reset is not relied on for pad settings: legacy mode may still be on and the pads
    // may be of any type, so both are put right before the final poll.
    sio_set_legacy_cfg(0);
    sio_netplay_canonicalize_session_pads();
    sio_set_pad_state_slot(0, 0x1234);
    EXPECT_EQ(answers(exchange(0, {0x01, 0x42, 0x00, 0x00, 0x00})), (std::vector<uint8_t>{0xFF, 0x41, 0x5A, 0x34, 0x12}));
}

}  // namespace
