// Serial port 0 registers and transfer engine: byte and ACK timing, the ACK line seen by two status
// reads, the interrupt enable captured at write time, the one-byte buffer, control actions in the
// middle of a transfer, and an idle port that asks for no work.
#include "sio_harness.h"

#include "psx/cycles.h"
#include "psx/interrupts.h"

#include <gtest/gtest.h>

using namespace velmora::test;

namespace {

class SioPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_sio.reset();
        sio_set_pad_connected(0, 1);
        sio_set_pad_state_slot(0, 0xFE7F);
    }
    static uint32_t stat() { return sio_read(kSioStat); }
    static constexpr uint32_t kSelected = kCtrlTxEnable | kCtrlSelect;
};

TEST_F(SioPortTest, RegistersAfterResetAndStoredValues)
{
    EXPECT_EQ(sio_read(kSioStat), 5u);
    EXPECT_EQ(sio_read(kSioData), 0xFFu);
    sio_write(kSioMode, 0x000D);
    sio_write(kSioBaud, 0x0088);
    sio_write(kSioCtrl, 0x1003);
    EXPECT_EQ(sio_read(kSioMode), 0x000Du);
    EXPECT_EQ(sio_read(kSioBaud), 0x0088u);
    EXPECT_EQ(sio_read(kSioCtrl), 0x1003u);
    // Other addresses of the block read 0 and ignore writes.
    sio_write(0x1F801050, 0x1234);
    EXPECT_EQ(sio_read(0x1F801050), 0u);
    EXPECT_EQ(sio_read(0x1F80105E), 0u);
    EXPECT_EQ(sio_read(kSioStat), 5u);
}

TEST_F(SioPortTest, DebugServerIsPolledEveryThousandTwentyFourthAccess)
{
    for (int i = 0; i < 2047; ++i)
        (i & 1) ? sio_write(kSioMode, 0) : (void)sio_read(kSioStat);
    EXPECT_EQ(g_sio.debug_polls, 1u);
    sio_read(kSioBaud);
    EXPECT_EQ(g_sio.debug_polls, 2u);
}

struct AckCase {
    const char* name;
    bool enable_at_write;
    bool enable_at_ack;
    bool raises;
};

void PrintTo(const AckCase& c, std::ostream* os) { *os << c.name; }

class SioAckTest : public SioPortTest, public ::testing::WithParamInterface<AckCase> {};

// The byte is exchanged 1,088 cycles after the write, the ACK line rises 170 cycles later, and
// the interrupt is raised when control bit 12 was set at the write or is set at the pulse.
TEST_P(SioAckTest, ByteThenAckPulseOnTheConsoleTiming)
{
    const AckCase& c = GetParam();
    sio_write(kSioCtrl, kSelected | (c.enable_at_write ? kCtrlAckIrq : 0));
    sio_write(kSioData, 0x01);
    EXPECT_EQ(stat() & (kStatTxReady | kStatTxIdle), 0u);
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 1088u);
    EXPECT_EQ(sio_cycles_to_irq(0x7F), 0xFFFFFFFFu);

    g_sio.advance(1087);
    EXPECT_EQ(stat() & kStatRxWaiting, 0u);
    EXPECT_EQ(sio_cycles_to_irq(0x80), 1u);
    g_sio.advance(1);
    EXPECT_EQ(stat(), kStatTxReady | kStatRxWaiting | kStatTxIdle);
    EXPECT_EQ(sio_cycles_to_irq(0x80), 170u);

    sio_write(kSioCtrl, kSelected | (c.enable_at_ack ? kCtrlAckIrq : 0));
    g_sio.advance(169);
    EXPECT_EQ(stat() & kStatAckLine, 0u);
    EXPECT_TRUE(g_sio.irqs.empty());
    g_sio.advance(1);
    ASSERT_EQ(g_sio.irqs.size(), c.raises ? 1u : 0u);
    if (c.raises) {
        EXPECT_EQ(g_sio.irqs[0].line, 7u);
        EXPECT_EQ(g_sio.irqs[0].cycle, 1088u + 170u);
    }
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu);

    // Exactly two status reads see the ACK line.
    const uint32_t irq_bit = c.raises ? kStatIrq : 0;
    EXPECT_EQ(stat(), 0x87u | irq_bit);
    EXPECT_EQ(stat(), 0x87u | irq_bit);
    EXPECT_EQ(stat(), 0x07u | irq_bit);
    sio_write(kSioCtrl, kSelected | kCtrlAck);
    EXPECT_EQ(stat(), 0x07u);
    EXPECT_EQ(sio_read(kSioData), 0xFFu);
    EXPECT_EQ(stat(), 0x05u);
}

INSTANTIATE_TEST_SUITE_P(Enables, SioAckTest,
                         ::testing::Values(AckCase{"enabled", true, true, true}, AckCase{"disabled", false, false, false},
                                           AckCase{"captured_at_write", true, false, true},
                                           AckCase{"enabled_before_pulse", false, true, true}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(SioPortTest, AcknowledgeBitClearsAckLineAndInterruptBeforeTheReadsRunOut)
{
    sio_write(kSioCtrl, kSelected | kCtrlAckIrq);
    sio_write(kSioData, 0x01);
    g_sio.advance(1258);
    EXPECT_EQ(stat() & (kStatAckLine | kStatIrq), kStatAckLine | kStatIrq);
    sio_write(kSioCtrl, kSelected | kCtrlAckIrq | kCtrlAck);
    EXPECT_EQ(stat() & (kStatAckLine | kStatIrq), 0u);
}

TEST_F(SioPortTest, SecondByteWaitsInTheBufferAndAThirdIsLost)
{
    sio_write(kSioCtrl, kSelected | kCtrlAckIrq);
    sio_write(kSioData, 0x01);
    sio_write(kSioData, 0x42);
    EXPECT_EQ(stat() & (kStatTxReady | kStatTxIdle), 0u);
    sio_write(kSioData, 0x00);

    g_sio.advance(1088);
    EXPECT_EQ(sio_read(kSioData), 0xFFu);
    EXPECT_EQ(sio_get_seq(), 1u);
    // The buffered byte went straight into the shifter.
    EXPECT_EQ(sio_cycles_to_irq(0x80), 170u);
    g_sio.advance(1088);
    EXPECT_EQ(sio_get_seq(), 2u);
    EXPECT_EQ(sio_read(kSioData), 0x41u);
    g_sio.advance(170);
    ASSERT_EQ(g_sio.irqs.size(), 2u);
    EXPECT_EQ(g_sio.irqs[0].cycle, 1258u);
    EXPECT_EQ(g_sio.irqs[1].cycle, 2176u + 170u);
    EXPECT_FALSE(g_sio.advance_to_next_event());
    EXPECT_EQ(sio_get_seq(), 2u);
}

// The ACK line of the last byte is still up (neither read twice nor acknowledged) when the next
// byte, which the pad does not acknowledge, is exchanged: that byte gets no pulse of its own.
TEST_F(SioPortTest, StaleAckLineIsNoAcknowledgementOfTheNextByte)
{
    sio_write(kSioCtrl, kSelected | kCtrlAckIrq);
    for (uint8_t b : {0x01, 0x42, 0x00, 0x00}) {
        sio_write(kSioData, b);
        g_sio.advance(1258);
    }
    ASSERT_EQ(g_sio.irqs.size(), 4u);
    sio_write(kSioData, 0x00);  // the last byte of a digital poll
    g_sio.advance(1088);
    EXPECT_EQ(sio_read(kSioData), 0xFEu);
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu);
    g_sio.advance(1000);
    EXPECT_EQ(g_sio.irqs.size(), 4u);
}

TEST_F(SioPortTest, ByteWithoutTxEnableIsDropped)
{
    sio_write(kSioCtrl, kCtrlSelect);
    sio_write(kSioData, 0x01);
    EXPECT_EQ(stat(), 5u);
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu);
    g_sio.advance(5000);
    EXPECT_EQ(sio_get_seq(), 0u);
}

struct AbortCase {
    const char* name;
    uint32_t ctrl;  // written while the second byte shifts
    uint32_t stat_after;
};

void PrintTo(const AbortCase& c, std::ostream* os) { *os << c.name; }

class SioAbortTest : public SioPortTest, public ::testing::WithParamInterface<AbortCase> {};

// Dropping TX enable, dropping select or resetting the port in the middle of a poll leaves nothing
// pending, and the next selection polls the pad from the start.
TEST_P(SioAbortTest, MidTransferControlWriteLeavesACleanPort)
{
    const AbortCase& c = GetParam();
    sio_write(kSioMode, 0x000D);
    sio_write(kSioCtrl, kSelected | kCtrlAckIrq);
    sio_write(kSioData, 0x01);
    g_sio.advance(1258);
    sio_write(kSioData, 0x42);
    sio_write(kSioData, 0x00);
    g_sio.advance(500);
    sio_write(kSioCtrl, c.ctrl);
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu);
    EXPECT_EQ(stat() & 0x7FFu, c.stat_after);
    const size_t raised = g_sio.irqs.size();
    g_sio.advance(10000);
    EXPECT_EQ(g_sio.irqs.size(), raised);

    if (c.ctrl & kCtrlSelect)
        sio_write(kSioCtrl, 0);
    const auto poll = exchange(0, {0x01, 0x42, 0x00, 0x00, 0x00});
    EXPECT_EQ(answers(poll), (std::vector<uint8_t>{0xFF, 0x41, 0x5A, 0x7F, 0xFE}));
}

INSTANTIATE_TEST_SUITE_P(Actions, SioAbortTest,
                         ::testing::Values(AbortCase{"tx_enable_falls", kCtrlSelect, 0x287},
                                           AbortCase{"select_falls", kCtrlTxEnable, 0x287},
                                           AbortCase{"port_reset", kCtrlTxEnable | kCtrlSelect | kCtrlReset, 0x05}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(SioPortTest, PortResetClearsRegistersAndAnyPendingAck)
{
    sio_write(kSioMode, 0x000D);
    sio_write(kSioBaud, 0x0088);
    sio_write(kSioCtrl, kSelected | kCtrlAckIrq);
    sio_write(kSioData, 0x01);
    g_sio.advance(1100);  // ACK pending
    sio_write(kSioCtrl, kCtrlReset);
    EXPECT_EQ(sio_read(kSioMode), 0u);
    EXPECT_EQ(sio_read(kSioBaud), 0u);
    EXPECT_EQ(sio_read(kSioCtrl), 0u);
    EXPECT_EQ(stat(), 5u);
    g_sio.advance(1000);
    EXPECT_TRUE(g_sio.irqs.empty());
}

TEST_F(SioPortTest, SelectionStartingWithAnUnknownByteGetsNoAnswer)
{
    const auto r = exchange(0, {0x55, 0x42});
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].rx, 0xFF);
    EXPECT_FALSE(r[0].ack);
    EXPECT_EQ(r[1].rx, 0xFF);
    EXPECT_FALSE(r[1].ack);
    EXPECT_TRUE(g_sio.irqs.empty());
}

// Memory-card slots are empty: the address byte gets no ACK and the selection moves on.
TEST_F(SioPortTest, CardAddressIsNotAcknowledgedWithoutACard)
{
    const auto r = exchange(0, {0x81, 0x52, 0x01, 0x42, 0x00, 0x00, 0x00});
    EXPECT_EQ(answers(r), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0x41, 0x5A, 0x7F, 0xFE}));
    EXPECT_FALSE(r[0].ack);
    EXPECT_FALSE(r[1].ack);
    EXPECT_TRUE(r[2].ack);
    EXPECT_EQ(sio_card_protocol_active(), 0);
}

TEST_F(SioPortTest, IdlePortDoesNoWorkAndNamesNoEvent)
{
    const uint64_t worked = sio_get_advance_with_work();
    g_sio.advance(1'000'000);
    for (int i = 0; i < 100; ++i)
        sio_advance(64);
    EXPECT_EQ(sio_get_advance_with_work(), worked);
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu);

    exchange(0, {0x01, 0x42, 0x00, 0x00, 0x00});
    const uint64_t after_poll = sio_get_advance_with_work();
    EXPECT_GT(after_poll, worked);
    sio_advance(100000);
    EXPECT_EQ(sio_get_advance_with_work(), after_poll);
}

// A byte written through the bus brings the device deadline in to the end of its shift, so the
// ACK interrupt is seen on time even when the guest does not touch I/O meanwhile.
TEST_F(SioPortTest, TxWriteMovesTheDeviceDeadlineToTheShiftEnd)
{
    psx_cycles_reset_for_boot();
    interrupts_init();
    psx_devices_mmio_sync();
    ASSERT_GT(psx_next_service_cycle - psx_cycle_count, 1088u);
    sio_write(kSioCtrl, kSelected | kCtrlAckIrq);
    sio_write(kSioData, 0x01);
    EXPECT_EQ(psx_next_service_cycle - psx_cycle_count, 1088u);
    psx_cycles_reset_for_boot();
}

}  // namespace
