// Diagnostics of the port along real traffic: the byte trace and interrupt ring (each wrapped
// once), card transactions with every closing reason, the hand-off ring, the read summary and the
// watch on where read data lands.
#include "memcard_files.h"
#include "psx/event_ring.h"
#include "psx/memory.h"
#include "psx/sio_diag.h"
#include "sio_harness.h"
#include "sio_state.h"

namespace velmora::test {
namespace {

constexpr uint32_t kSel = kCtrlTxEnable | kCtrlSelect | kCtrlAckIrq;

// One selection held open; each byte goes through the registers on the console's timing.
class Selection {
public:
    // Control is 0x1003 for port 0 and 0x3003 for any other port argument. Select stays up from
    // here until end() or the destructor.
    explicit Selection(int port = 0) : ctrl_(kSel | (port ? kCtrlPort1 : 0)) { sio_write(kSioCtrl, ctrl_); }
    ~Selection() { end(); }
    // The wait covers the 1,088 cycles a byte takes to shift and the 170 until its ACK, so the
    // answer and any interrupt are there before the read. The closing control write keeps select
    // up and acknowledges, which also means that every byte after the first is written with the
    // acknowledge bit in the control value.
    uint8_t send(uint8_t b)
    {
        sio_write(kSioData, b);
        g_sio.advance(1088 + 170);
        const uint8_t rx = uint8_t(sio_read(kSioData));
        sio_write(kSioCtrl, ctrl_ | kCtrlAck);
        return rx;
    }
    void send(std::initializer_list<uint8_t> bytes)
    {
        for (uint8_t b : bytes)
            send(b);
    }
    // Writes the control register at most once, so a selection ended early is not dropped a second
    // time by the destructor.
    void end()
    {
        if (open_)
            sio_write(kSioCtrl, 0);
        open_ = false;
    }

private:
    uint32_t ctrl_;
    bool open_ = true;
};

TEST(SioDiagTest, PollIsTracedByteByByteWithItsInterrupts)
{
    g_sio.reset();
    sio_set_pad_connected(0, 1);
    sio_set_pad_state_slot(0, 0xFE7F);
    const uint64_t events = event_ring_total();
    exchange(0, {0x01, 0x42, 0x00, 0x00, 0x00});

    const SioTraceEntry* trace;
    uint32_t index;
    ASSERT_EQ(sio_get_trace(&trace, &index), 5u);
    // Bytes are numbered from 1 and land in the slot of their number: five bytes fill slots 1 to
    // 5, and the index names the next slot to write.
    EXPECT_EQ(index, 6u);
    const uint8_t tx[] = {0x01, 0x42, 0x00, 0x00, 0x00}, rx[] = {0xFF, 0x41, 0x5A, 0x7F, 0xFE};
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(trace[i + 1].seq, i + 1);
        EXPECT_EQ(trace[i + 1].tx, tx[i]);
        EXPECT_EQ(trace[i + 1].rx, rx[i]);
        EXPECT_EQ(trace[i + 1].device_after, 1);
        // The first byte is logged with 0x1003; the later ones follow an acknowledging control
        // write and are logged with 0x1013.
        EXPECT_EQ(trace[i + 1].ctrl, kSel | (i ? kCtrlAck : 0));
    }
    EXPECT_EQ(trace[1].device_before, 0);

    const SioIrqEntry* irqs;
    ASSERT_EQ(sio_get_irq_ring(&irqs, &index), 4u);  // the last byte is not acknowledged
    // Interrupts, unlike bytes, are numbered from 0 and start in slot 0, so interrupt i belongs to
    // byte i + 1.
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(irqs[i].seq, i);
        EXPECT_EQ(irqs[i].byte_seq, i + 1);
        EXPECT_EQ(irqs[i].source, 2);
        EXPECT_EQ(irqs[i].ack_delay, 170);
    }
    // Each interrupt is in the device event ring as well.
    int port_events = 0;
    for (uint64_t s = events; s < event_ring_total(); ++s) {
        const EventRingRecord* r = event_ring_get(s);
        if (r && r->kind == EVENT_DEQ && r->detail == 28 && r->aux == 0)
            ++port_events;
    }
    EXPECT_EQ(port_events, 4);
}

TEST(SioDiagTest, ByteTraceAndInterruptRingWrap)
{
    g_sio.reset();
    sio_set_pad_connected(0, 1);
    // Each round is one address byte that the connected pad acknowledges, so it adds one trace
    // entry and one interrupt, and n rounds leave both rings three entries past a wrap.
    const uint32_t n = SIO_IRQ_RING_ENTRIES + 3;
    for (uint32_t i = 0; i < n; ++i) {
        sio_write(kSioCtrl, kSel);
        sio_write(kSioData, 0x01);
        sio_advance(1088);
        sio_advance(170);
        sio_write(kSioCtrl, 0);
        // The harness keeps its own list of raises; emptying it bounds that list without touching
        // the port's ring.
        if (g_sio.irqs.size() > 4096)
            g_sio.irqs.clear();
    }
    const SioTraceEntry* trace;
    uint32_t index;
    ASSERT_EQ(sio_get_trace(&trace, &index), n);
    EXPECT_EQ(index, 4u);
    EXPECT_EQ(trace[3].seq, n);  // the newest sits where the oldest were
    // Slot 4 is the next to be overwritten, so it holds the oldest byte still kept. The returned
    // count is not capped at the ring size.
    EXPECT_EQ(trace[4].seq, n - SIO_TRACE_ENTRIES + 1);

    const SioIrqEntry* irqs;
    ASSERT_EQ(sio_get_irq_ring(&irqs, &index), n);
    EXPECT_EQ(index, 3u);
    EXPECT_EQ(irqs[2].seq, n - 1);
    EXPECT_EQ(irqs[2].byte_seq, n);
    // The difference is 3: interrupts 0 to 2 have been overwritten, and number 3 is now the
    // oldest.
    EXPECT_EQ(irqs[3].seq, n - SIO_IRQ_RING_ENTRIES);
}

class SioDiagCardTest : public CardFolder {
protected:
    void SetUp() override
    {
        CardFolder::SetUp();
        g_sio.reset();
        memcard_init_slots(dir_.c_str(), nullptr);
    }
    // The mask turns the running count into a slot and needs a power-of-two ring size: with a
    // count of 2, back = 1 gives slot 1 and back = 2 gives slot 0. The result refers into the ring
    // itself, so later traffic can overwrite it.
    static const SioCardTxn& txn_from_newest(uint32_t back)
    {
        const SioCardTxn* ring;
        uint32_t index;
        const uint32_t count = sio_get_card_txns(&ring, &index, nullptr);
        EXPECT_GE(count, back);
        return ring[(count - back) & (SIO_CARD_TXN_ENTRIES - 1)];
    }
    static const SioCardTxn& last_txn() { return txn_from_newest(1); }
    // The router loses the card mid-command (as an interrupt-mask hand-off leaves it), and a
    // controller exchange parks the command for its slot.
    static void park_for_controller(Selection& s)
    {
        sio::g_port.active_device = 0;
        s.send(0x01);
    }
};

TEST_F(SioDiagCardTest, TransactionsCloseWithTheirReason)
{
    // run is a plain function pointer, so the lambdas capture nothing and can use only static
    // helpers of the fixture. length includes the address byte.
    struct Case {
        const char* what;
        void (*run)();
        uint8_t reason;
        uint16_t length;
        uint8_t command;
        uint32_t back = 1;  // which transaction from the newest
    };
    // A temporary Selection dies at the end of its statement, so select falls right after the last
    // listed byte. The identify is complete by then; the five-byte read is not, and the falling
    // select is what closes it.
    const Case cases[] = {
        {"identify completed", [] { Selection(0).send({0x81, 'S', 0, 0, 0, 0, 0, 0}); }, SIO_TXN_COMPLETED, 8, 'S'},
        {"unknown command letter", [] { Selection(0).send({0x81, 'X'}); }, SIO_TXN_UNKNOWN_COMMAND, 2, 0},
        {"select falling mid-read", [] { Selection(0).send({0x81, 'R', 0, 0, 0}); }, SIO_TXN_ENDED_OTHERWISE, 5, 'R'},
        {"port reset",
         [] {
             // The reset closes the transaction, so the select drop when s goes out of scope does
             // not change the recorded reason.
             Selection s(0);
             s.send({0x81, 'R', 0});
             sio_write(kSioCtrl, kCtrlReset);
         },
         SIO_TXN_PORT_RESET, 3, 'R'},
        {"dropped by a new address byte",
         [] {
             // The second 0x81 drops the parked read and opens a transaction of its own, which
             // becomes the newest; hence the 2 that ends this row. Neither the 0x01 nor the new
             // 0x81 counts towards the read's length of 4.
             Selection s(0);
             s.send({0x81, 'R', 0, 0});
             park_for_controller(s);
             sio::g_port.active_device = 0;
             s.send(0x81);
         },
         SIO_TXN_DROPPED_BY_ADDRESS, 4, 'R', 2},
        {"resumed on the wrong slot",
         [] {
             {
                 Selection s(0);
                 s.send({0x81, 'R', 0, 0});
                 park_for_controller(s);
                 sio::g_port.active_device = 0;
                 // Parked for slot 0, but the guest comes back on the second port.
                 sio_write(kSioCtrl, kSel | kCtrlPort1);
                 // send writes its data before its own control write puts port 0 back, so this
                 // byte goes out under the second port's selection.
                 s.send(0x00);
             }
         },
         SIO_TXN_WRONG_SLOT, 4, 'R'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Resetting the port leaves the cards from SetUp bound, so each case can address slot 0 at
        // once.
        g_sio.reset();
        c.run();
        const SioCardTxn& t = txn_from_newest(c.back);
        EXPECT_EQ(t.reason, c.reason);
        EXPECT_EQ(t.length, c.length);
        EXPECT_EQ(t.command, c.command);
        EXPECT_EQ(t.sent[0], 0x81);
        EXPECT_EQ(t.acked_address_bytes, 1);
        EXPECT_EQ(t.slot, 0);
    }
}

TEST_F(SioDiagCardTest, ReadTransactionKeepsSectorAndFirstBytes)
{
    Selection s(0);
    s.send({0x81, 'R', 0, 0, 0x00, 0x03});
    const SioCardTxn* live = sio_get_card_txn_live();
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->sector, 3);
    // Six bytes are out and 134 remain: two acknowledge bytes, the sector number echoed in two,
    // 128 data bytes, the checksum and the end byte.
    for (int i = 0; i < 134; ++i)
        s.send(0);
    // Select is still held here, so it is the last byte, not the end of the selection, that closes
    // the transaction.
    EXPECT_EQ(sio_get_card_txn_live(), nullptr);
    const SioCardTxn& t = last_txn();
    EXPECT_EQ(t.reason, SIO_TXN_COMPLETED);
    EXPECT_EQ(t.length, 140);
    EXPECT_EQ(t.answered[139], 'G');
    EXPECT_EQ(t.seq_last - t.seq_open, 139u);
}

TEST_F(SioDiagCardTest, AbandonedReadArmsTheHandoffRingWhichWraps)
{
    EXPECT_EQ(sio_card_handoff_armed(), 0);
    sio_card_handoff_on_imask(0, 0x80);  // not armed: nothing recorded
    uint32_t index, count;
    sio_get_card_handoff(&index, &count);
    EXPECT_EQ(count, 0u);

    // The third byte, then select falls: the read was abandoned right after its command.
    {
        Selection s(0);
        s.send({0x81, 'R', 0});
    }
    EXPECT_EQ(sio_card_handoff_armed(), 1);
    const SioHandoffEntry* ring = sio_get_card_handoff(&index, &count);
    ASSERT_GE(count, 3u);
    EXPECT_EQ(ring[0].kind, SIO_HANDOFF_CARD_BYTE);  // 0x81 written with select
    EXPECT_EQ(ring[0].byte, 0x81);
    EXPECT_EQ(ring[1].kind, SIO_HANDOFF_CARD_IRQ);
    const SioHandoffEntry& abandoned = ring[(count - 1) & 255];
    EXPECT_EQ(abandoned.kind, SIO_HANDOFF_READ_ABANDONED);
    EXPECT_EQ(abandoned.byte, 'R');

    const uint32_t before = count;
    // The arguments are the old and the new interrupt mask; even i sets bit 7 and odd i clears it.
    // The count runs on past the 256 slots: from 5 it would reach 305, with the next write at slot
    // 49.
    for (uint32_t i = 0; i < 300; ++i)
        sio_card_handoff_on_imask(i & 1 ? 0x80 : 0, i & 1 ? 0 : 0x80);
    sio_card_handoff_on_imask(0x80, 0x81);  // bit 7 unchanged: nothing
    ring = sio_get_card_handoff(&index, &count);
    EXPECT_EQ(sio_card_handoff_cap(), 256u);
    EXPECT_EQ(count, before + 300);
    EXPECT_EQ(index, count & 255);
    EXPECT_EQ(ring[(count - 1) & 255].kind, SIO_HANDOFF_MASKED);  // i = 299
    EXPECT_EQ(ring[(count - 2) & 255].kind, SIO_HANDOFF_UNMASKED);
    EXPECT_EQ(ring[(count - 1) & 255].imask, 0);
}

TEST_F(SioDiagCardTest, ReadSummaryKeepsTheFirst32AndWatchRecordsOneWritePerByte)
{
    card_read_summary_reset();
    card_data_writes_reset();
    uint64_t armed_reads = 0;
    // One read more than the summary holds: sectors 0 to 31 stay in entries 0 to 31, and the read
    // of sector 32 is not kept.
    for (int r = 0; r < 33; ++r) {
        Selection s(0);
        s.send({0x81, 'R', 0, 0, 0x00, uint8_t(r)});
        for (int i = 0; i < 134; ++i) {
            const uint8_t rx = s.send(0);
            const int32_t state = sio::g_card.live.state;
            if (state < 10 || state > 12)
                continue;
            ++armed_reads;
            // A different byte neither records nor disarms; the read byte records once.
            card_data_writes_check(0x1000, uint8_t(rx + 1), 1);
            // The low byte of the word is the card byte, so this four-byte write matches in spite
            // of its upper bits. It records and disarms, which is why the check after it adds
            // nothing.
            psx_write_word(0x80102000 + 4 * uint32_t(i), 0xAB00u | rx);  // through the bus
            card_data_writes_check(0x3000, rx, 1);
        }
        if (r == 0)
            card_read_summary_set_dest(0x1234);
    }

    const CardReadSummary* reads;
    ASSERT_EQ(card_read_summary_get(&reads), 32u);
    EXPECT_EQ(reads[0].dest, 0x1234);
    EXPECT_EQ(reads[31].seq, 32u);
    EXPECT_EQ(reads[31].sector, 31);
    const Bytes image = read_file(card(1));
    EXPECT_TRUE(std::equal(reads[31].data, reads[31].data + 16, image.begin() + 31 * 128));
    EXPECT_EQ(reads[31].data_idx, 128);
    card_read_summary_reset();
    EXPECT_EQ(card_read_summary_get(&reads), 0u);
    {
        Selection s(0);
        s.send({0x81, 'R', 0, 0, 0x00, 0x07});
        for (int i = 0; i < 134; ++i)
            s.send(0);
    }
    ASSERT_EQ(card_read_summary_get(&reads), 1u);
    EXPECT_EQ(reads[0].sector, 7);

    const CardDataWrite* writes;
    uint64_t seq;
    uint32_t head;
    EXPECT_GT(armed_reads, uint64_t(CARD_DATA_WRITE_ENTRIES));
    // The return value stops at the ring size while seq counts every record. head is the next slot
    // to write, so the newest entry lies one before it.
    EXPECT_EQ(card_data_writes_get(&writes, &seq, &head), CARD_DATA_WRITE_ENTRIES);
    EXPECT_EQ(seq, armed_reads);
    EXPECT_EQ(head, uint32_t(seq & (CARD_DATA_WRITE_ENTRIES - 1)));
    const CardDataWrite& newest = writes[(seq - 1) & (CARD_DATA_WRITE_ENTRIES - 1)];
    // The address is recorded without its segment bits: for i = 132, 0x80102210 becomes 0x102210.
    EXPECT_EQ(newest.addr, 0x102000u + 4 * 132);  // the checksum byte; the end byte leaves state 12
    EXPECT_EQ(newest.width, 4);
    EXPECT_EQ(newest.armed_state, 12);
    card_data_writes_reset();
    EXPECT_EQ(card_data_writes_get(&writes, &seq, &head), 0u);
}

TEST_F(SioDiagCardTest, CountersFollowTheTraffic)
{
    {
        Selection s(0);
        s.send({0x81, 'R', 0, 0, 0, 0});
    }
    {
        Selection s(1);  // no second card file: bound and created, so it answers
        s.send({0x81, 'S', 0, 0, 0, 0, 0, 0});
    }
    EXPECT_EQ(sio_get_mc_probe_count(), 2u);
    EXPECT_EQ(sio_get_mc_ack_count(), 2u);
    EXPECT_EQ(sio_get_mc_cmd_count(), 2u);
    EXPECT_EQ(sio_get_mc_read_count(), 1u);
    EXPECT_EQ(sio_get_mc_read_done(), 0u);
    // Select cuts the six-byte read short, which is the one abort; the identify runs to its end.
    EXPECT_EQ(sio_get_mc_abort_count(), 1u);
    EXPECT_EQ(sio_get_mc_abort_state(), 6);
    EXPECT_EQ(sio_get_mc_max_state(), 22);
    EXPECT_EQ(sio_get_tx_writes(), 14u);
    EXPECT_EQ(sio_get_last_ctrl_on_tx(), kSel | kCtrlPort1 | kCtrlAck);

    uint64_t pace[16];
    sio_get_pace_state(pace);
    EXPECT_EQ(pace[0], 1u);
    EXPECT_EQ(pace[1], 64u);
    int32_t pending, countdown;
    uint16_t stat, ctrl;
    // Starts at 1 so that the 0 expected below has to come from the call.
    int active = 1;
    sio_get_freeze_diag(&pending, &countdown, &stat, &ctrl, &active);
    EXPECT_EQ(active, 0);
    EXPECT_EQ(stat, sio_peek_stat());
}

}  // namespace
}  // namespace velmora::test
