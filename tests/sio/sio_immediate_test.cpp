// Immediate controller mode (PSX_SIO_PAD_SYNC_RX=1): controller bytes are exchanged at the write,
// and the ACK interrupt follows 1,258 cycles later; card bytes keep the byte timing. The switch is
// read once per process, so this test has a process of its own.
#include "psx/event_ring.h"
#include "psx/sio_diag.h"
#include "sio_harness.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace velmora::test;

namespace {

TEST(SioImmediateTest, ControllerBytesAnswerAtOnceWithACombinedAckDelay)
{
    ::setenv("PSX_SIO_PAD_SYNC_RX", "1", 1);
    g_sio.reset();
    sio_set_pad_connected(0, 1);
    sio_set_pad_state_slot(0, 0xFE7F);

    sio_write(kSioCtrl, kCtrlTxEnable | kCtrlSelect | kCtrlAckIrq);
    sio_write(kSioData, 0x01);
    EXPECT_EQ(sio_read(kSioStat) & 0x287u, kStatRxWaiting);
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 1258u);
    g_sio.advance(1257);
    EXPECT_TRUE(g_sio.irqs.empty());
    g_sio.advance(1);
    ASSERT_EQ(g_sio.irqs.size(), 1u);
    EXPECT_EQ(sio_read(kSioData), 0xFFu);
    sio_write(kSioCtrl, kCtrlTxEnable | kCtrlSelect | kCtrlAckIrq | kCtrlAck);
    sio_write(kSioData, 0x42);
    EXPECT_EQ(sio_read(kSioData), 0x41u);

    // Without the ACK interrupt the line stays up as the pad left it and nothing is scheduled.
    sio_write(kSioCtrl, kCtrlTxEnable | kCtrlSelect | kCtrlAck);
    sio_write(kSioData, 0x00);
    EXPECT_EQ(sio_read(kSioData), 0x5Au);
    EXPECT_EQ(sio_read(kSioStat) & 0x285u, 0x85u);
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu);
    sio_write(kSioCtrl, 0);

    // A card selection is never exchanged at once.
    sio_write(kSioCtrl, kCtrlTxEnable | kCtrlSelect | kCtrlAckIrq);
    sio_write(kSioData, 0x81);
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 1088u);
    ::unsetenv("PSX_SIO_PAD_SYNC_RX");
}

// The audit counts each immediate exchange by the device it left active, and whether it armed
// the ACK interrupt; each armed ACK is in the device event ring.
TEST(SioImmediateTest, AckArmAuditCountsEachExchange)
{
    ::setenv("PSX_SIO_PAD_SYNC_RX", "1", 1);
    g_sio.reset();
    sio_set_pad_connected(0, 1);
    const uint64_t events = event_ring_total();
    sio_write(kSioCtrl, kCtrlTxEnable | kCtrlSelect | kCtrlAckIrq);
    for (uint8_t b : {0x01, 0x42}) {
        sio_write(kSioData, b);
        g_sio.advance(1258);
        sio_write(kSioCtrl, kCtrlTxEnable | kCtrlSelect | kCtrlAckIrq | kCtrlAck);
    }
    sio_write(kSioCtrl, kCtrlTxEnable | kCtrlSelect | kCtrlAck);  // ACK interrupt off
    sio_write(kSioData, 0x00);
    sio_write(kSioCtrl, kCtrlTxEnable | kCtrlSelect | kCtrlAckIrq);
    sio_write(kSioData, 0x00);
    sio_write(kSioData, 0x00);  // the poll is over: no ACK
    sio_write(kSioCtrl, 0);
    // An unconnected port takes the address byte as the controller's, without ACK.
    sio_write(kSioCtrl, kCtrlTxEnable | kCtrlSelect | kCtrlAckIrq | kCtrlPort1);
    sio_write(kSioData, 0x01);
    sio_write(kSioCtrl, 0);

    SioArmAudit audit[3];
    sio_get_card_arm_audit(audit);
    EXPECT_EQ(audit[0].exchanges, 0u);
    EXPECT_EQ(audit[1].exchanges, 6u);
    EXPECT_EQ(audit[1].ack_scheduled, 3u);
    EXPECT_EQ(audit[1].ack_irq_disabled, 1u);
    EXPECT_EQ(audit[1].no_device_ack, 2u);
    EXPECT_EQ(audit[1].last_ctrl, kCtrlTxEnable | kCtrlSelect | kCtrlAckIrq | kCtrlPort1);
    EXPECT_EQ(audit[2].exchanges, 0u);
    int armed = 0;
    for (uint64_t s = events; s < event_ring_total(); ++s) {
        const EventRingRecord* r = event_ring_get(s);
        if (r && r->kind == EVENT_ENQ && r->detail == 28 && r->aux == 1258)
            ++armed;
    }
    EXPECT_EQ(armed, 3);
    ::unsetenv("PSX_SIO_PAD_SYNC_RX");
}

}  // namespace
