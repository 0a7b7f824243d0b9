// DMA controller: registers and the DICR interrupt edge, every channel's transfer with its timing,
// the GPU linked-list walk and hold, the snapshot section and the host CD load. Devices and guest
// time are recording fakes; RAM is the real memory bus.
#include "device_fakes.h"

#include "psx/cycles.h"
#include "psx/dirty_ram.h"
#include "psx/dma.h"
#include "psx/dma_debug.h"
#include "psx/memory.h"
#include "psx/mod_memory.h"
#include "psx/mod_runtime.h"
#include "psx/timers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using velmora::test::g_fakes;
using velmora::test::Gp0Word;

namespace {

// Seven channels of 0x10 bytes each start at 0x1F801080, so channel 6 sits at 0x1F8010E0 and the
// two registers shared by all channels follow at F0 and F4.
constexpr uint32_t kDpcr = 0x1F8010F0;
constexpr uint32_t kDicr = 0x1F8010F4;
// Channel 3, for example, has MADR at 0x1F8010B0, BCR at 0x1F8010B4 and CHCR at 0x1F8010B8. The
// fourth word of the slot, at +12, holds no register and reads back zero.
uint32_t madr(int ch) { return 0x1F801080 + 0x10 * ch; }
uint32_t bcr(int ch) { return madr(ch) + 4; }
uint32_t chcr(int ch) { return madr(ch) + 8; }

// One nibble per channel, channel 0 lowest: bit 3 enables and the lower three bits are the
// priority. It is the reset value 0x07654321 with 0x08888888 set on top, so the priorities stay as
// after dma_init.
constexpr uint32_t kAllEnabled = 0x0FEDCBA9;  // DPCR with every channel's enable bit

uint32_t ram(uint32_t addr) { return psx_read_word(addr); }

// Does the same as DmaTest::start, but as a free function, because the case tables hold plain
// function pointers and their captureless lambdas cannot call a fixture member. CHCR goes last:
// its write starts the transfer, which takes its address and length from the two registers before
// it.
void start_channel(int ch, uint32_t address, uint32_t block, uint32_t control)
{
    psx_write_word(madr(ch), address);
    psx_write_word(bcr(ch), block);
    psx_write_word(chcr(ch), control);
}

// Stores little-endian, the byte order of the snapshot, to plant a bad field at a byte offset.
// There is no bounds check, so off + 4 must lie within b.
void put32(std::vector<uint8_t>& b, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[off + i] = uint8_t(v >> (8 * i));
}

class DmaTest : public ::testing::Test {
protected:
    // Some tests also call this by hand to begin each table row from a fresh controller, with
    // empty fake logs and an interrupt count of zero. Anything a test relies on being reset
    // therefore has to be reset here, not in a constructor.
    void SetUp() override
    {
        g_fakes.reset();
        psx_ram_reset_size_request();
        memory_reset();
        mod_memory_reset();
        // The bus is given the address of sr_, so the word has to live as long as the test. Its
        // value of zero leaves the cache-isolate bit clear, and stores reach RAM.
        memory_set_sr_ptr(&sr_);
        g_psx_render_pass_active = 0;
        psx_in_device_service = 0;
        timers_init();  // device service steps the counters too
        dma_init();
        // Has to follow dma_init, which puts DPCR back to 0x07654321 with every enable bit clear.
        // Without this write, CHCR starts would stay pending and nothing would move.
        psx_write_word(kDpcr, kAllEnabled);
    }
    // Both flags are globals outside the fixture, and some tests end with the render pass still
    // set. Left standing, it would make the bus refuse guest stores in whatever runs next.
    void TearDown() override
    {
        g_psx_render_pass_active = 0;
        psx_in_device_service = 0;
    }
    void start(int ch, uint32_t address, uint32_t block, uint32_t control)
    {
        psx_write_word(madr(ch), address);
        psx_write_word(bcr(ch), block);
        psx_write_word(chcr(ch), control);
    }
    // CHCR bit 24 is set by the start and cleared by the controller on completion or by a
    // cancelling write, so it also stays set while a disabled channel waits.
    bool busy(int ch) { return (psx_read_word(chcr(ch)) >> 24) & 1; }
    // The buffer is sized by the controller itself, so tests that only compare two snapshots need
    // no knowledge of the layout. Those that read or damage single bytes do depend on fixed
    // offsets.
    std::vector<uint8_t> snapshot()
    {
        std::vector<uint8_t> out(dma_snapshot_bytes());
        dma_snapshot_write(out.data());
        return out;
    }
    uint32_t sr_ = 0;
};

// ---- Registers and DICR -------------------------------------------------------------------------

TEST_F(DmaTest, RegistersAfterInitAndOpenBus)
{
    // SetUp has already written DPCR, so the controller is initialised again to see the untouched
    // reset values.
    dma_init();
    EXPECT_EQ(psx_read_word(kDpcr), 0x07654321u);
    EXPECT_EQ(psx_read_word(kDicr), 0u);
    psx_write_word(madr(3), 0xDEADBEEF);
    psx_write_word(madr(3) + 12, 0x1234);
    EXPECT_EQ(psx_read_word(madr(3)), 0xDEADBEEFu);
    EXPECT_EQ(psx_read_word(madr(3) + 12), 0u);
    // The counters are global and run on between tests, so only differences are checked. The read
    // past DICR adds one; the write at 0x1F8010FC and the one into the middle of channel 1's MADR
    // add two. These calls go to the controller directly, not through the bus.
    const uint64_t reads = g_io_openbus_reads, writes = g_io_openbus_writes;
    EXPECT_EQ(dma_read(0x1F8010F8), 0u);
    dma_write(0x1F8010FC, 1);
    dma_write(madr(1) + 2, 1);
    EXPECT_EQ(g_io_openbus_reads, reads + 1);
    EXPECT_EQ(g_io_openbus_writes, writes + 2);
    EXPECT_EQ(dma_get_dpcr(), 0x07654321u);
}

TEST_F(DmaTest, ChcrWriteWithoutTheBusyBitOnlyStores)
{
    // CHCR is then assembled from partial writes: 0x0002 in the low half gives the backwards step,
    // and 0x11 in the top byte gives busy and trigger, together 0x11000002. A start depends on the
    // byte that holds bit 24 being written, not on any write to the register.
    start(6, 0x100, 4, 0);
    psx_write_half(chcr(6), 0x0002);       // low half: no start
    psx_write_byte(chcr(6) + 2, 0x00);     // byte 2: no start
    EXPECT_EQ(ram(0x100), 0u);
    psx_write_byte(chcr(6) + 3, 0x11);     // bit 24 and the trigger: starts, trigger cleared
    EXPECT_EQ(ram(0x100), 0xFCu);
    // Completion clears bits 24 and 28 and keeps the rest, so the direction bit from the earlier
    // half write is still there.
    EXPECT_EQ(psx_read_word(chcr(6)), 0x00000002u);
}

TEST_F(DmaTest, DpcrGatesStartsAndNeverStartsAWaitingChannel)
{
    // Bit 27 is channel 6's enable, the top bit of its nibble. With it clear the CHCR write is
    // stored and the channel shows busy, but no word moves.
    psx_write_word(kDpcr, kAllEnabled & ~0x08000000u);
    start(6, 0x100, 2, 0x11000002);
    EXPECT_TRUE(busy(6));
    EXPECT_EQ(ram(0x100), 0u);
    // Enabling the channel afterwards does not pick up the waiting start; CHCR has to be written
    // again. This differs from a linked list already under way, which does go on once its channel
    // is enabled again.
    psx_write_word(kDpcr, 0x0F654321);
    EXPECT_EQ(ram(0x100), 0u);
    psx_write_word(chcr(6), 0x11000002);
    EXPECT_EQ(ram(0x100), 0xFCu);
    EXPECT_FALSE(busy(6));
}

TEST_F(DmaTest, CompletionInterruptIsEdgeTriggeredOnTheMasterFlag)
{
    // Bit 23 is the master enable, bits 16 to 22 enable the channels and bits 24 to 30 are their
    // flags. Bit 31 is derived: it is up while the master enable and some flag are set, or while
    // force is on. An interrupt is raised when it goes from 0 to 1.
    psx_write_word(kDicr, 0x00C40000);  // master enable, channels 2 and 6
    auto otc = [&] { start(6, 0x100, 1, 0x11000002); };
    otc();
    ASSERT_EQ(g_fakes.irqs.size(), 1u);
    EXPECT_EQ(g_fakes.irqs[0].line, 3u);
    EXPECT_EQ(g_fakes.irqs[0].detail, 0x40u);
    // Channel 6 sets flag bit 30, and with the master enable on, bit 31 follows: 0x00C40000
    // becomes 0xC0C40000. The detail value 0x40 is the same channel as 1 << 6.
    EXPECT_EQ(psx_read_word(kDicr), 0xC0C40000u);
    // GPU block transfer: completes one cycle a word later, flag set, no second raise.
    start(2, 0x200, 2, 0x01000001);
    dma_advance(2);
    EXPECT_EQ(psx_read_word(kDicr), 0xC4C40000u);
    EXPECT_EQ(g_fakes.irqs.size(), 1u);
    // Acknowledging one flag leaves the master flag up; no edge.
    psx_write_word(kDicr, 0x40C40000);
    // Flags are cleared by writing 1 to them. Bit 30 goes, but channel 2's bit 26 still holds bit
    // 31 up, so there is no new edge. Once bit 26 is cleared as well, bit 31 drops, and the next
    // completion can raise again.
    EXPECT_EQ(psx_read_word(kDicr), 0x84C40000u);
    EXPECT_EQ(g_fakes.irqs.size(), 1u);
    psx_write_word(kDicr, 0x04C40000);
    EXPECT_EQ(psx_read_word(kDicr), 0x00C40000u);
    otc();
    ASSERT_EQ(g_fakes.irqs.size(), 2u);
    EXPECT_EQ(g_fakes.irqs[1].detail, 0x40u);
}

TEST_F(DmaTest, DicrWriteTable)
{
    // One DICR write, an optional one-entry transfer on channel 6, then the value DICR must read.
    // raises is the running total since the start of the case, not the number added by the step.
    struct Step {
        uint32_t write;
        bool otc;  // complete channel 6 afterwards
        uint32_t read;
        size_t raises;
    };
    // In the last row the flag bits 24 to 30 are written as 1 with no flag pending, which clears
    // nothing and must not set them; bits 7 to 14 are not stored either, so the register reads
    // zero. In the row before it, switching the master enable off keeps flag 30 but drops bit 31,
    // so switching it on again is a fresh edge.
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"master enable clear: no flag, enabling later raises nothing",
         {{0x00400000, true, 0x00400000, 0}, {0x00C00000, false, 0x00C00000, 0}}},
        {"channel enable clear: no flag", {{0x00800000, true, 0x00800000, 0}}},
        {"force raises once and reads bit 31 until cleared",
         {{0x00008000, false, 0x80008000, 1}, {0x00008001, false, 0x80008001, 1}, {0x00000001, false, 0x00000001, 1}}},
        {"force while a flag is pending raises nothing",
         {{0x00C00000, true, 0xC0C00000, 1}, {0x00C08000, false, 0xC0C08000, 1}}},
        {"enable with a pending flag raises on the write",
         {{0x00C00000, true, 0xC0C00000, 1}, {0x00400000, false, 0x40400000, 1}, {0x00C00000, false, 0xC0C00000, 2}}},
        {"unwritable bits are dropped", {{0x7F007F80, false, 0x00000000, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets DICR and the recorded interrupts, without which a flag left by one case would
        // suppress the edge of the next.
        SetUp();
        for (const Step& s : c.steps) {
            psx_write_word(kDicr, s.write);
            if (s.otc)
                start(6, 0x100, 1, 0x11000002);
            EXPECT_EQ(psx_read_word(kDicr), s.read);
            EXPECT_EQ(g_fakes.irqs.size(), s.raises);
        }
    }
    SetUp();
    // The upper half starts at bit 16, so 0x0080 there lands on bit 23.
    psx_write_half(kDicr + 2, 0x0080);  // master enable through a half write
    EXPECT_EQ(dma_get_dicr(), 0x00800000u);
}

// ---- Immediate transfers ------------------------------------------------------------------------

TEST_F(DmaTest, OrderingTableClearBuildsDownwardsEndingWithTerminator)
{
    // A guard word just below the table: four entries from 0x200 end at 0x1F4, and 0x1F0 must
    // survive.
    psx_write_word(0x1F0, 0x5555);
    start(6, 0x80000200, 4, 0x11000002);
    // Each entry holds the physical address of the word below it, with the 0x80000000 segment bits
    // gone, since a list link has 24 bits. The last entry holds 0xFFFFFF instead, which ends a GPU
    // list. MADR, by contrast, keeps the value that was written.
    EXPECT_EQ(ram(0x200), 0x1FCu);
    EXPECT_EQ(ram(0x1FC), 0x1F8u);
    EXPECT_EQ(ram(0x1F8), 0x1F4u);
    EXPECT_EQ(ram(0x1F4), 0xFFFFFFu);
    EXPECT_EQ(ram(0x1F0), 0x5555u);
    EXPECT_EQ(psx_read_word(madr(6)), 0x80000200u);
    EXPECT_FALSE(busy(6));

    start(6, 0x300, 1, 0x11000002);
    EXPECT_EQ(ram(0x300), 0xFFFFFFu);
    EXPECT_EQ(ram(0x2FC), 0u);

    // A word count of zero stands for 0x10000. The last entry lies 0xFFFF words below the first:
    // 0x7FFFC - 0x3FFFC = 0x40000, and 0x3FFFC stays untouched.
    start(6, 0x7FFFC, 0, 0x11000002);  // 0x10000 entries
    EXPECT_EQ(ram(0x7FFFC), 0x7FFF8u);
    EXPECT_EQ(ram(0x40004), 0x40000u);
    EXPECT_EQ(ram(0x40000), 0xFFFFFFu);
    EXPECT_EQ(ram(0x3FFFC), 0u);
}

TEST_F(DmaTest, UnconnectedChannelReadsOrZeroesWordsAndCompletesAtOnce)
{
    // The fill is nonzero, so a zero read later proves that the channel stored it and not that RAM
    // was empty.
    for (uint32_t i = 0; i < 4; ++i)
        psx_write_word(0x400 + 4 * i, 0xAAAA0000 + i);
    start(5, 0x400, 2, 0x01000001);  // from RAM: dropped
    EXPECT_EQ(ram(0x400), 0xAAAA0000u);
    // MADR advances even though the words go nowhere: two words take it from 0x400 to 0x408, and
    // three from 0x404 to 0x410.
    EXPECT_EQ(psx_read_word(madr(5)), 0x408u);
    start(5, 0x404, 3, 0x01000000);  // to RAM: zeros
    EXPECT_EQ(ram(0x400), 0xAAAA0000u);
    EXPECT_EQ(ram(0x404), 0u);
    EXPECT_EQ(ram(0x40C), 0u);
    EXPECT_EQ(psx_read_word(madr(5)), 0x410u);
    EXPECT_FALSE(busy(5));
}

// ---- GPU blocks and the SPU ---------------------------------------------------------------------

TEST_F(DmaTest, GpuBlockAndBurstTransfersFeedGp0WithSourcesThenCompleteAWordACycleLater)
{
    for (uint32_t i = 0; i < 8; ++i)
        psx_write_word(0x1000 + 4 * i, 0xC0DE0000 + i);
    // In block mode BCR is blocks in the upper half times words in the lower: 0x00020003 is 2 * 3
    // = 6 words, ending at 0x1000 + 24 = 0x1018. In burst mode the lower half alone is the count.
    // Stepping backwards, three words from 0x100C leave MADR at 0x1000, one word below the last
    // one read.
    const struct {
        const char* name;
        uint32_t madr, bcr, chcr;
        std::vector<uint32_t> sources;
        uint32_t madr_after;
    } cases[] = {
        {"blocks", 0x1000, 0x00020003, 0x01000201, {0x1000, 0x1004, 0x1008, 0x100C, 0x1010, 0x1014}, 0x1018},
        {"burst", 0x1008, 0x00000002, 0x01000001, {0x1008, 0x100C}, 0x1010},
        {"burst backwards", 0x100C, 0x00000003, 0x01000003, {0x100C, 0x1008, 0x1004}, 0x1000},
        {"sync mode 3 as burst", 0x1000, 0x00000001, 0x01000601, {0x1000}, 0x1004},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The controller is not reset between cases; each one runs its transfer to completion, so
        // clearing the GP0 record is enough.
        g_fakes.gp0.clear();
        start(2, c.madr, c.bcr, c.chcr);
        // All words have reached GP0 by the time the CHCR write returns. Only the completion is
        // spread over guest time, one cycle a word, so RAM changed after the start cannot alter
        // what was sent.
        ASSERT_EQ(g_fakes.gp0.size(), c.sources.size());
        for (size_t i = 0; i < c.sources.size(); ++i) {
            const Gp0Word& w = g_fakes.gp0[i];
            EXPECT_EQ(w.source, c.sources[i]);
            EXPECT_EQ(w.word, ram(c.sources[i]));
            // The fake notes the two globals at the moment each word arrives: the depth says that
            // a transfer is running and the channel says which. Both must be back at their idle
            // values, 0 and 0xFFFFFFFF, after the last case.
            EXPECT_EQ(w.depth, 1);
            EXPECT_EQ(w.channel, 2u);
        }
        EXPECT_EQ(psx_read_word(madr(2)), c.madr_after);
        EXPECT_EQ(dma_cycles_to_internal_event(), c.sources.size());
        // One cycle short of the end the channel must still be busy. For the single-word case this
        // is an advance of zero cycles, which must complete nothing.
        dma_advance(uint32_t(c.sources.size() - 1));
        EXPECT_TRUE(busy(2));
        dma_advance(1);
        EXPECT_FALSE(busy(2));
    }
    EXPECT_EQ(g_dma_exec_depth, 0);
    EXPECT_EQ(g_dma_cur_ch, 0xFFFFFFFFu);
}

TEST_F(DmaTest, GpuReadBlocksStoreGpureadWordsAndOtherModesMoveNothing)
{
    // Two blocks of two words take the four values in order to 0x2000 through 0x200C. They are
    // stored at the start, while busy lasts four cycles more.
    g_fakes.gpuread = {11, 22, 33, 44};
    start(2, 0x2000, 0x00020002, 0x01000200);
    EXPECT_EQ(ram(0x2000), 11u);
    EXPECT_EQ(ram(0x200C), 44u);
    EXPECT_TRUE(busy(2));
    dma_advance(4);
    EXPECT_FALSE(busy(2));

    start(2, 0x3000, 4, 0x01000000);  // burst from the GPU: nothing moves, done at once
    EXPECT_FALSE(busy(2));
    // A block count of zero is an empty transfer here, unlike the zero word count of the
    // ordering-table clear, which means 0x10000.
    start(2, 0x3000, 0, 0x01000201);  // zero blocks: nothing moves, done at once
    EXPECT_FALSE(busy(2));
    EXPECT_TRUE(g_fakes.gp0.empty());
}

TEST_F(DmaTest, SpuTransferMovesAllWordsAndCompletes48CyclesAWordLater)
{
    for (uint32_t i = 0; i < 16; ++i)
        psx_write_word(0x4000 + 4 * i, 0x5100 + i);
    // Master enable and channel 4, bit 20. The enable matters to the queries below as well, since
    // they forecast an interrupt and not just a completion.
    psx_write_word(kDicr, 0x00900000);
    start(4, 0x4000, 0x00010010, 0x01000201);
    ASSERT_EQ(g_fakes.spu_in.size(), 16u);
    EXPECT_EQ(g_fakes.spu_in[15], 0x510Fu);
    EXPECT_EQ(g_fakes.audio_log, "audio(8,16,4000);");
    EXPECT_EQ(psx_read_word(madr(4)), 0x4040u);
    EXPECT_EQ(dma_cycles_to_irq(0x8), 768u);
    EXPECT_EQ(dma_cycles_to_irq(0x4), 0xFFFFFFFFu);
    EXPECT_EQ(dma_cycles_to_deliverable_irq(0x8), 768u);
    dma_advance(767);
    EXPECT_TRUE(busy(4));
    EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
    dma_advance(1);
    EXPECT_FALSE(busy(4));
    EXPECT_EQ(g_fakes.irqs.size(), 1u);

    // From the SPU.
    g_fakes.spu_out = {7, 8};
    start(4, 0x5000, 2, 0x01000000);
    EXPECT_EQ(ram(0x5004), 8u);
    EXPECT_EQ(g_fakes.audio_log, "audio(8,16,4000);audio(11,2,5000);");
    // Two words at 48 cycles each. The data is in RAM from the start; only busy lasts this long.
    dma_advance(96);
    EXPECT_FALSE(busy(4));

    // At once under a render pass (register writes go straight to the controller: the bus
    // refuses guest stores during a pass).
    g_psx_render_pass_active = 1;
    // BCR still holds 2 from the previous start, which takes the words sent to the SPU from 16 to
    // 18. No guest time has to pass before the channel is idle again.
    dma_write(chcr(4), 0x01000001);
    EXPECT_FALSE(busy(4));
    EXPECT_EQ(g_fakes.spu_in.size(), 18u);
}

TEST_F(DmaTest, InsaneBlockLengthStopsTheMachine)
{
    // 0x100 blocks of 0x1000 words make 0x100000 words, or 4 MiB, twice the size of RAM. The check
    // ends the process with exit code 1, so googletest runs the start in a child process and the
    // other tests go on.
    EXPECT_EXIT(start(4, 0, 0x01001000, 0x01000201), ::testing::ExitedWithCode(1),
                "FATAL: DMA ch4 insane transfer length 0x100000 words "
                "\\(MADR=0x00000000 BCR=0x01001000 CHCR=0x01000201\\)");
}

// ---- MDEC ---------------------------------------------------------------------------------------

TEST_F(DmaTest, MdecInputMovesRunsOnCreditAndCompletes)
{
    for (uint32_t i = 0; i < 10; ++i)
        psx_write_word(0x6000 + 4 * i, 0x3D000 + i);
    // The fake takes at most three words a run, so the four words of the first advance need two
    // runs or more and the remaining six need at least two again. Hence the lower bound of four
    // runs further down.
    g_fakes.mdec_in_run_limit = 3;
    start(0, 0x6000, 0x00020005, 0x01000201);
    EXPECT_EQ(g_fakes.mdec_log, "in_start(6000);");
    dma_advance(4);
    EXPECT_EQ(g_fakes.mdec_in.size(), 4u);
    EXPECT_EQ(psx_read_word(madr(0)), 0x6010u);
    g_fakes.mdec_in_ready = false;
    // Time spent waiting must not be saved up. If these 100 cycles counted as credit, the
    // remaining six words would all move in the first cycle after the decoder became ready.
    dma_advance(100);  // no credit while the decoder is not ready
    EXPECT_EQ(g_fakes.mdec_in.size(), 4u);
    g_fakes.mdec_in_ready = true;
    EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
    dma_advance(6);
    ASSERT_EQ(g_fakes.mdec_in.size(), 10u);
    EXPECT_EQ(g_fakes.mdec_in[9], 0x3D009u);
    // Words go over in runs and not through the one-word call. The end record gives the final
    // address, 0x6000 + 10 * 4 = 0x6028, and the word count in hex.
    EXPECT_EQ(g_fakes.mdec_in_singles, 0u);
    EXPECT_GE(g_fakes.mdec_in_runs, 4u);
    EXPECT_FALSE(busy(0));
    EXPECT_EQ(g_fakes.mdec_log, "in_start(6000);in_end(6028,A);");
}

TEST_F(DmaTest, MdecOutputCosts14CyclesAWordAndWrongDirectionEndsAtOnce)
{
    g_fakes.mdec_out = {0xA, 0xB, 0xC};
    start(1, 0x7000, 0x00010003, 0x01000200);
    // The first word is due at cycle 14, so 13 cycles store nothing and one more stores 0xA. The
    // 28 after that pay for the other two words.
    dma_advance(13);
    EXPECT_EQ(ram(0x7000), 0u);
    EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
    dma_advance(1);
    EXPECT_EQ(ram(0x7000), 0xAu);
    dma_advance(28);
    EXPECT_EQ(ram(0x7008), 0xCu);
    EXPECT_FALSE(busy(1));
    EXPECT_EQ(g_fakes.mdec_log, "out_start(7000);out_end(700C,3);");

    g_fakes.mdec_log.clear();
    // Channel 0 can only feed the decoder. Pointed at RAM it moves nothing, and MADR stays at
    // 0x7100, but the transfer still counts as one that completes: the first cycle clears busy,
    // sets the flag and raises the interrupt.
    psx_write_word(kDicr, 0x00810000);
    start(0, 0x7100, 4, 0x01000000);  // MDEC input towards RAM
    EXPECT_TRUE(busy(0));
    dma_advance(1);
    EXPECT_FALSE(busy(0));
    EXPECT_EQ(g_fakes.mdec_log, "in_start(7100);in_end(7100,4);");
    EXPECT_EQ(g_fakes.irqs.size(), 1u);
}

// A step that ends on a channel's event moves what a step to the cycle before and one over the last
// cycle move: words, credit, the completion and its interrupt come out the same, including when the
// MDEC's output runs out on the event and the channel waits with the credit it has.
TEST_F(DmaTest, AStepEndingOnAnEventMovesWhatTwoStepsSplitBeforeItMove)
{
    // begin runs right after SetUp on a fresh controller and both pointers are bare functions, so
    // a case cannot carry state from the unsplit pass into the split one.
    struct Case {
        const char* what;
        void (*begin)();
        void (*refill)();  // after the first run ends with no event ahead (null: none)
    };
    const Case cases[] = {
        {"MDEC output, running out and refilled",
         [] {
             g_fakes.mdec_out = {0xA, 0xB, 0xC};
             start_channel(1, 0x7000, 0x00010005, 0x01000200);
         },
         [] { g_fakes.mdec_out = {0xD, 0xE}; }},
        {"MDEC input",
         [] {
             for (uint32_t i = 0; i < 6; ++i)
                 psx_write_word(0x6000 + 4 * i, 0x3D000 + i);
             start_channel(0, 0x6000, 0x00020003, 0x01000201);
         },
         nullptr},
        {"SPU write, completing later",
         [] { start_channel(4, 0x5000, 0x00020004, 0x01000201); }, nullptr},
        {"CD-ROM read",
         [] {
             for (uint32_t i = 1; i <= 6; ++i)
                 g_fakes.cd_words.push_back(i);
             start_channel(3, 0x4000, 0x00000006, 0x11000000);
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> end[2];
        std::vector<uint32_t> words[2];
        size_t irqs[2] = {};
        for (const bool split : {false, true}) {
            SetUp();
            // Master enable and all seven channel enables, so whichever channel the case uses
            // raises its interrupt on completion.
            psx_write_word(kDicr, 0x00FF0000);
            c.begin();
            for (int run = 0; run < 2; ++run) {
                // Each round advances exactly to the next event, as a scheduler would, until none
                // is left. The bound of 1000 turns a channel that keeps announcing events without
                // finishing into a failure and not a hang.
                for (int steps = 0; steps < 1000; ++steps) {
                    const uint32_t d = dma_cycles_to_internal_event();
                    if (d == 0xFFFFFFFFu)
                        break;
                    // With d at 1 there is no cycle before the event to stop at, so both passes
                    // take the same step.
                    if (split && d >= 2) {
                        dma_advance(d - 1);
                        dma_advance(1);
                    } else {
                        dma_advance(d);
                    }
                }
                // A marker byte ahead of each snapshot, since a case with a refill appends two of
                // them to one buffer: the first while the channel waits for data, the second after
                // it has finished.
                end[split].push_back(0xEE);
                const std::vector<uint8_t> snap = snapshot();
                end[split].insert(end[split].end(), snap.begin(), snap.end());
                if (!c.refill)
                    break;
                c.refill();
            }
            // The range spans the buffers of all four cases, from the CD-ROM target at 0x4000 to
            // the MDEC output at 0x7000.
            for (uint32_t a = 0x4000; a < 0x7020; a += 4)
                words[split].push_back(ram(a));
            irqs[split] = g_fakes.irqs.size();
        }
        EXPECT_EQ(end[0], end[1]);
        EXPECT_EQ(words[0], words[1]);
        EXPECT_EQ(irqs[0], irqs[1]);
        // Equal results alone would also come from two passes that both got stuck. Exactly one
        // interrupt shows that the channel really completed.
        EXPECT_EQ(irqs[0], 1u);
    }
}

// ---- CD-ROM -------------------------------------------------------------------------------------

TEST_F(DmaTest, CdromMovesAWordACycleWhileTheDriveHasDataAndLogsTheLoad)
{
    // The log total runs on across tests, so the old total serves as the index of the entry that
    // this load adds.
    const uint32_t logged = cd_dma_log_get_total();
    for (uint32_t i = 1; i <= 40; ++i)
        g_fakes.cd_words.push_back(i);
    psx_write_word(kDicr, 0x00880000);
    ASSERT_FALSE(dirty_ram_page_marked(0x10000));
    // 0x28 words are 40, or 0xA0 bytes. One word moves per cycle, so after ten cycles the last one
    // written is at 0x10024. The next advance is far longer than the 30 words left, and the
    // surplus must have no effect.
    start(3, 0x80010000, 0x00000028, 0x11000000);
    EXPECT_TRUE(dma_cdrom_transfer_active());
    dma_advance(10);
    EXPECT_EQ(ram(0x10024), 10u);
    EXPECT_EQ(ram(0x10028), 0u);
    dma_advance(100);
    EXPECT_EQ(ram(0x1009C), 40u);
    // The load covers 0x10000 to 0x1009F, so only that 4 KiB page may be marked; the neighbour at
    // 0x11000 checks that marking does not spill over.
    EXPECT_TRUE(dirty_ram_page_marked(0x10000));  // loaded words are code until shown otherwise
    EXPECT_FALSE(dirty_ram_page_marked(0x11000));
    EXPECT_FALSE(busy(3));
    EXPECT_FALSE(dma_cdrom_transfer_active());
    // MADR was written as 0x80010000 and reads back as a physical address, 0x10000 + 0xA0, once
    // the channel has moved data.
    EXPECT_EQ(psx_read_word(madr(3)), 0x100A0u);
    EXPECT_EQ(g_fakes.irqs.size(), 1u);
    EXPECT_EQ(g_fakes.capture_log, "before(10000,A0);on(10000,A0);");
    ASSERT_EQ(cd_dma_log_get_total(), logged + 1);
    int32_t lba = 0;
    uint32_t addr = 0, bytes = 0;
    cd_dma_log_get_entry(logged, &lba, &addr, &bytes);
    EXPECT_EQ(lba, 100);
    EXPECT_EQ(addr, 0x10000u);
    EXPECT_EQ(bytes, 0xA0u);

    const CdDmaHistoryEntry* ring = nullptr;
    ASSERT_EQ(dma_debug_get_cdrom_history(&ring), 1u);
    const CdDmaHistoryEntry& h = ring[0];
    EXPECT_EQ(h.words_requested, 40u);
    EXPECT_EQ(h.words_moved, 40u);
    // The history keeps the first 16 and the last 16 words of a load. Out of 40, the tail window
    // begins with word 25, and words 17 to 24 are not recorded. An end reason of 1 is a completed
    // load; a cancelled one gets 0.
    EXPECT_EQ(h.first_count, 16);
    EXPECT_EQ(h.last_count, 16);
    EXPECT_EQ(h.first_words[0], 1u);
    EXPECT_EQ(h.first_words[15], 16u);
    EXPECT_EQ(h.last_words[0], 25u);
    EXPECT_EQ(h.last_words[15], 40u);
    EXPECT_EQ(h.end_reason, 1);
    EXPECT_EQ(h.start_addr, 0x10000u);
    EXPECT_EQ(h.end_addr, 0x100A0u);
}

TEST_F(DmaTest, CdromCancelRaisesNothingAndARestartBeginsAtMadr)
{
    for (uint32_t i = 1; i <= 8; ++i)
        g_fakes.cd_words.push_back(i);
    psx_write_word(kDicr, 0x00880000);
    start(3, 0x20000, 8, 0x11000000);
    dma_advance(3);
    // Clearing bit 24 cancels: three of the eight words have moved, later cycles move nothing, and
    // no DICR flag is set although the channel's interrupt is enabled.
    psx_write_word(chcr(3), 0x00000000);
    EXPECT_FALSE(dma_cdrom_transfer_active());
    dma_advance(10);
    EXPECT_EQ(ram(0x2000C), 0u);
    EXPECT_TRUE(g_fakes.irqs.empty());
    EXPECT_EQ(dma_get_dicr(), 0x00880000u);
    const CdDmaHistoryEntry* ring = nullptr;
    ASSERT_EQ(dma_debug_get_cdrom_history(&ring), 1u);
    EXPECT_EQ(ring[0].end_reason, 0);
    EXPECT_EQ(ring[0].words_moved, 3u);
    EXPECT_EQ(ring[0].end_addr, 0x2000Cu);

    // MADR is not rewritten. The cancel left it at 0x2000C, and the drive's next word is 4, so the
    // five remaining words fill 0x2000C to 0x2001C without a gap.
    psx_write_word(bcr(3), 5);
    psx_write_word(chcr(3), 0x11000000);
    dma_advance(10);
    EXPECT_EQ(ram(0x2000C), 4u);
    EXPECT_EQ(ram(0x2001C), 8u);
    EXPECT_FALSE(busy(3));
    EXPECT_EQ(g_fakes.irqs.size(), 1u);
}

TEST_F(DmaTest, CdromSpecialCases)
{
    // Towards the drive: ends silently.
    psx_write_word(kDicr, 0x00880000);
    // No flag and no interrupt, in contrast to the MDEC input channel in the wrong direction,
    // which does signal completion.
    start(3, 0x20000, 8, 0x11000001);
    EXPECT_FALSE(busy(3));
    EXPECT_TRUE(g_fakes.irqs.empty());
    // The BIOS buffer window is neither logged nor captured.
    const uint32_t logged = cd_dma_log_get_total();
    g_fakes.cd_words = {1, 2};
    // Being left out of the log changes nothing about the transfer itself: it still completes
    // after two cycles and raises its interrupt.
    start(3, 0x1C0000, 2, 0x11000000);
    dma_advance(2);
    EXPECT_FALSE(busy(3));
    EXPECT_EQ(g_fakes.capture_log, "");
    EXPECT_EQ(cd_dma_log_get_total(), logged);
    EXPECT_EQ(g_fakes.irqs.size(), 1u);
    // Clears channel 3's flag, bit 27, and keeps both enables. With the flag still pending, bit 31
    // would stay up and the completion below would cause no edge to count.
    psx_write_word(kDicr, 0x08880000);
    // Sized by the drive; a drive count of zero completes at once.
    g_fakes.cd_sector_words = 0;
    start(3, 0x30000, 0, 0x11000000);
    EXPECT_FALSE(busy(3));
    EXPECT_EQ(g_fakes.irqs.size(), 2u);
}

TEST_F(DmaTest, HostCdromWriteLoadsRamAsChannel3WithoutTouchingRegisters)
{
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const auto before = snapshot();
    const uint32_t logged = cd_dma_log_get_total();
    // The refusals in order: an address not on a word boundary, a length that is not a multiple of
    // four, a null source with a nonzero length, and a range running past the end of RAM, 0x1FFFFC
    // + 8 = 0x200004. None of them may mark a page.
    EXPECT_FALSE(dma_host_cdrom_write(0x1002, bytes, 8, 5));
    EXPECT_FALSE(dma_host_cdrom_write(0x1000, bytes, 6, 5));
    EXPECT_FALSE(dma_host_cdrom_write(0x1000, nullptr, 8, 5));
    EXPECT_FALSE(dma_host_cdrom_write(0x1FFFFC, bytes, 8, 5));
    EXPECT_FALSE(dirty_ram_page_marked(0x1FF000));
    // Ends exactly at 0x200000 and is therefore accepted. Neither this load, with a sector of -1,
    // nor the empty one adds a log entry, so the single new entry is the one for sector 77.
    EXPECT_TRUE(dma_host_cdrom_write(0x1FFFF8, bytes, 8, -1));
    EXPECT_TRUE(dirty_ram_page_marked(0x1FF000));
    EXPECT_TRUE(dma_host_cdrom_write(0x1000, nullptr, 0, 5));
    EXPECT_TRUE(dma_host_cdrom_write(0x80001000, bytes, 8, 77));
    EXPECT_EQ(ram(0x1000), 0x04030201u);
    EXPECT_EQ(ram(0x1004), 0x08070605u);
    EXPECT_EQ(cd_dma_log_get_total(), logged + 1);
    int32_t lba = 0;
    uint32_t addr = 0, len = 0;
    cd_dma_log_get_entry(logged, &lba, &addr, &len);
    EXPECT_EQ(lba, 77);
    EXPECT_EQ(addr, 0x1000u);
    EXPECT_EQ(len, 8u);
    EXPECT_EQ(g_dma_exec_depth, 0);
    EXPECT_EQ(g_dma_cur_ch, 0xFFFFFFFFu);
    // The whole controller state is compared, so a host load cannot disturb a transfer the guest
    // has set up.
    EXPECT_EQ(snapshot(), before);
}

// ---- GPU linked lists ---------------------------------------------------------------------------

class DmaListTest : public DmaTest {
protected:
    // A node is a header with the word count in the top 8 bits and the next address in the low 24,
    // followed by its words. So words may have at most 255 entries, and next must be a 24-bit
    // address without segment bits.
    void node(uint32_t addr, uint32_t next, std::vector<uint32_t> words)
    {
        psx_write_word(addr, uint32_t(words.size()) << 24 | next);
        for (size_t i = 0; i < words.size(); ++i)
            psx_write_word(addr + 4 * uint32_t(i + 1), words[i]);
    }
    // A start from which the walk runs in dma_advance instead of holding the CPU.
    void start_in_service(uint32_t address)
    {
        // A plain start does not return until the held walk has finished or stopped, which would
        // leave no halfway state to look at. The flag is cleared again straight away so that later
        // starts behave normally.
        psx_in_device_service = 1;
        start(2, address, 0, 0x01000401);
        psx_in_device_service = 0;
    }
    // holds counts every hold while the ring keeps only the latest ones, so the newest is at
    // (holds - 1) masked by the ring size, which has to be a power of two. Before the first hold a
    // zeroed entry is returned.
    DmaHoldEntry last_hold()
    {
        DmaHoldStats stats{};
        const DmaHoldEntry* ring = nullptr;
        dma_debug_get_gpu_hold(&stats, &ring);
        return stats.holds ? ring[(stats.holds - 1) & (PSX_DMA_HOLD_RING_SIZE - 1)] : DmaHoldEntry{};
    }
    // Reads the walk's rank, a little-endian signed word at byte 186, straight out of a snapshot.
    int32_t walk_rank() { return int32_t(snapshot()[186] | snapshot()[187] << 8 | snapshot()[188] << 16 | snapshot()[189] << 24); }
};

TEST_F(DmaListTest, ListIsFedToGp0WhileTheCpuIsHeld)
{
    // The middle node is empty: it costs its header cycle but sends nothing to GP0. The last node
    // carries the end marker in its link and still has its own word sent before the walk stops.
    node(0x1000, 0x2000, {0xA1, 0xA2});
    node(0x2000, 0x3000, {});
    node(0x3000, 0xFFFFFF, {0xC1});
    psx_write_word(kDicr, 0x00840000);
    // A nonzero start lets the recorded start_cycle be told apart from a field that was never
    // filled in. The clock then ends at 500 + 3 headers + 3 words = 506, the time for which the
    // CPU was held.
    g_fakes.clock = 500;
    g_fakes.synced = 500;
    start(2, 0x80001000, 0, 0x01000401);

    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{0x1004, 0xA1}, {0x1008, 0xA2}, {0x3004, 0xC1}};
    ASSERT_EQ(g_fakes.gp0.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(g_fakes.gp0[i].source, expected[i].first);
        EXPECT_EQ(g_fakes.gp0[i].word, expected[i].second);
        EXPECT_GE(g_fakes.gp0[i].depth, 1);
        EXPECT_EQ(g_fakes.gp0[i].channel, 2u);
    }
    EXPECT_EQ(g_fakes.gpu_log, "begin;prepass(1000);node(1000,2);node(2000,0);node(3000,1);end;");
    EXPECT_EQ(g_fakes.clock, 506u);  // three headers and three words
    EXPECT_FALSE(busy(2));
    EXPECT_EQ(psx_read_word(madr(2)), 0xFFFFFFu);
    EXPECT_EQ(g_fakes.irqs.size(), 1u);
    EXPECT_EQ(walk_rank(), 0);
    const DmaHoldEntry h = last_hold();
    EXPECT_EQ(h.start_cycle, 500u);
    EXPECT_EQ(h.cycles, 6u);
    EXPECT_EQ(h.steps, 6u);
    EXPECT_EQ(h.still_active, 0);
    EXPECT_EQ(h.madr, 0xFFFFFFu);
    DmaGpuOtStats st{};
    dma_debug_get_gpu_ot_stats(&st);
    EXPECT_EQ(st.walks_started, 1u);
    EXPECT_EQ(st.walks_completed, 1u);
    EXPECT_EQ(st.last_nodes, 3u);
    EXPECT_EQ(st.last_steps, 6u);
    EXPECT_EQ(st.last_cycles, 6u);
    EXPECT_EQ(st.walk_active, 0);
    EXPECT_EQ(g_dma_exec_depth, 0);
}

TEST_F(DmaListTest, WalkTimingPerHeaderAndWord)
{
    // An empty end node: one header, one cycle.
    node(0x1000, 0xFFFFFF, {});
    start_in_service(0x1000);
    EXPECT_TRUE(dma_gpu_linked_list_active());
    EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
    dma_advance(1);
    EXPECT_FALSE(dma_gpu_linked_list_active());
    EXPECT_EQ(psx_read_word(madr(2)), 0xFFFFFFu);
    EXPECT_EQ(walk_rank(), 0);
    EXPECT_EQ(g_fakes.gpu_log, "begin;prepass(1000);node(1000,0);end;");

    // A node of n words costs n + 1 cycles.
    node(0x1000, 0xFFFFFF, {1, 2, 3, 4});
    start_in_service(0x1000);
    // Cycle 1 reads the header and cycles 2 to 4 send three words, so the fourth word is still
    // outstanding. The fifth cycle sends it and ends the walk.
    dma_advance(4);
    EXPECT_TRUE(dma_gpu_linked_list_active());
    EXPECT_EQ(g_fakes.gp0.size(), 3u);
    dma_advance(1);
    EXPECT_FALSE(dma_gpu_linked_list_active());
    EXPECT_EQ(g_fakes.gp0.size(), 4u);
    EXPECT_EQ(walk_rank(), -1);
}

TEST_F(DmaListTest, CircularListEndsAtTheNodeLimit)
{
    node(0x1000, 0x1010, {});
    node(0x1010, 0x1000, {0x77});
    // Two nodes point at each other, so the end marker is never met and the hold would last
    // forever without a limit. Every second node has one word, which gives half the limit in GP0
    // words.
    start(2, 0x1000, 0, 0x01000401);
    EXPECT_FALSE(busy(2));
    EXPECT_FALSE(dma_gpu_linked_list_active());
    EXPECT_EQ(g_fakes.gp0.size(), PSX_DMA_LIST_NODE_LIMIT / 2);
    EXPECT_EQ(psx_read_word(madr(2)), 0x1000u);  // where the walk stopped
    EXPECT_EQ(snapshot()[149], 1);                // truncated
    DmaGpuOtStats st{};
    dma_debug_get_gpu_ot_stats(&st);
    EXPECT_EQ(st.last_nodes, PSX_DMA_LIST_NODE_LIMIT);
    EXPECT_EQ(last_hold().still_active, 0);
}

TEST_F(DmaListTest, ListInTheModArenaResolves)
{
    const uint32_t a = psx_mod_gpu_dma_memory_alloc(16, 4);
    ASSERT_NE(a, 0u);
    // The guest writes through the returned address while MADR gets its physical form. The walk
    // must read the arena at that address and then follow the 24-bit link back into ordinary RAM.
    const uint32_t phys = a & 0x1FFFFFFF;
    psx_write_word(a, 0x01000000 | 0x100);  // one word, then a RAM node
    psx_write_word(a + 4, 0xAB);
    node(0x100, 0xFFFFFF, {0xCD});
    start(2, phys, 0, 0x01000401);
    ASSERT_EQ(g_fakes.gp0.size(), 2u);
    EXPECT_EQ(g_fakes.gp0[0].source, phys + 4);
    EXPECT_EQ(g_fakes.gp0[0].word, 0xABu);
    EXPECT_EQ(g_fakes.gp0[1].source, 0x104u);
}

TEST_F(DmaListTest, HoldEndsWhenTheGuestStopsTheChannelAndTheWalkWaits)
{
    node(0x1000, 0xFFFFFF, {1, 2, 3, 4, 5, 6});
    // Plays the part of guest code running during the hold: after the second word it clears bit
    // 11, channel 2's enable. The hold has to notice this and let the CPU go, or it would wait for
    // a walk that can no longer move.
    g_fakes.on_service = [] {
        if (velmora::test::g_fakes.gp0.size() == 2)
            psx_write_word(kDpcr, kAllEnabled & ~0x800u);
    };
    start(2, 0x1000, 0, 0x01000401);
    // Only two words have been sent at this point, so the hook would still fire and switch the
    // channel off again after it is enabled below.
    g_fakes.on_service = nullptr;
    EXPECT_EQ(g_fakes.gp0.size(), 2u);
    EXPECT_TRUE(dma_gpu_linked_list_active());
    EXPECT_EQ(last_hold().still_active, 1);
    EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
    dma_advance(10);
    EXPECT_EQ(g_fakes.gp0.size(), 2u);
    // No new CHCR write is needed: the walk kept its place, and the enable bit alone lets it send
    // the remaining four words.
    psx_write_word(kDpcr, kAllEnabled);
    dma_advance(10);
    EXPECT_EQ(g_fakes.gp0.size(), 6u);
    EXPECT_FALSE(busy(2));
}

TEST_F(DmaListTest, RestartWhileWalkingIsRefusedAndCancelRaisesNothing)
{
    node(0x1000, 0xFFFFFF, {1, 2, 3, 4});
    psx_write_word(kDicr, 0x00840000);
    start_in_service(0x1000);
    dma_advance(2);
    // This also writes 0x5000 to MADR, but the walk keeps a position of its own. Two cycles
    // covered the header and the first word, so the third must still send the second word, from
    // 0x1008.
    start_in_service(0x5000);  // refused: the running walk goes on
    dma_advance(1);
    EXPECT_EQ(g_fakes.gp0.size(), 2u);
    EXPECT_EQ(g_fakes.gp0[1].source, 0x1008u);
    psx_write_word(chcr(2), 0x00000401);  // cancel
    EXPECT_FALSE(dma_gpu_linked_list_active());
    dma_advance(10);
    EXPECT_EQ(g_fakes.gp0.size(), 2u);
    EXPECT_TRUE(g_fakes.irqs.empty());
    DmaGpuOtStats st{};
    dma_debug_get_gpu_ot_stats(&st);
    EXPECT_EQ(st.starts_refused, 1u);
    EXPECT_EQ(st.walks_cancelled, 1u);
    EXPECT_EQ(st.cancel_index, 1u);
    // One header and two words were done when the walk was cancelled. The GPU side still gets its
    // closing call, as the log below shows, while no interrupt is raised.
    EXPECT_EQ(st.cancels[0].steps, 3u);
    EXPECT_EQ(g_fakes.gpu_log, "begin;prepass(1000);node(1000,4);end;");
}

TEST_F(DmaListTest, RenderPassRunsTheListAtOnce)
{
    node(0x1000, 0x1100, {1});
    node(0x1100, 0xFFFFFF, {2, 3});
    // Set after the nodes are in place, since the bus refuses guest stores during a pass; for the
    // same reason the registers are written directly. The walk finishes inside the CHCR write and
    // the guest clock does not move.
    g_psx_render_pass_active = 1;
    dma_write(madr(2), 0x1000);
    dma_write(chcr(2), 0x01000401);
    EXPECT_EQ(g_fakes.gp0.size(), 3u);
    EXPECT_FALSE(busy(2));
    EXPECT_EQ(g_fakes.clock, 0u);
}

// The walker on its own, with a host-side list and an ops table that omits optional slots.
TEST(DmaListWalker, MissingOptionalOpsAreSkipped)
{
    // The header at 0 has two words and links to 0x10, which is mem[4], an empty end node. mem[3]
    // belongs to no node and must not be read. The table and the read record are static so that
    // the captureless callback can reach them.
    static uint32_t mem[8] = {0x02000010, 0x11, 0x22, 0, 0x00FFFFFF};
    static std::vector<uint32_t> reads;
    reads.clear();
    DmaListOps ops{};
    ops.read_word = [](void*, uint32_t addr) {
        reads.push_back(addr);
        return mem[addr / 4];
    };
    DmaListWalk w{};
    dma_gpu_ll_start(&w, 0, 16);
    // No cycles means no step, not even the first header. The walk of two headers and two words
    // then uses 4 of the 100 cycles and leaves the rest unused.
    dma_gpu_ll_advance(&w, 0, &ops, nullptr);
    EXPECT_EQ(w.steps, 0u);
    dma_gpu_ll_advance(&w, 100, &ops, nullptr);
    EXPECT_EQ(w.active, 0);
    EXPECT_EQ(w.nodes, 2u);
    EXPECT_EQ(w.steps, 4u);
    EXPECT_EQ(reads, (std::vector<uint32_t>{0, 4, 8, 16}));
    EXPECT_EQ(dma_gpu_ll_cycles_to_event(&w), 0xFFFFFFFFu);
    // Without read_word there is nothing to walk with, so the walker takes no step and makes no
    // call through the null slot.
    DmaListOps none{};
    dma_gpu_ll_start(&w, 0, 16);
    dma_gpu_ll_advance(&w, 100, &none, nullptr);
    EXPECT_EQ(w.steps, 0u);
}

// ---- Snapshot -----------------------------------------------------------------------------------

TEST_F(DmaListTest, SnapshotMidWalkContinuesAtTheSameNodeWordAndCycle)
{
    node(0x1000, 0x1100, {1, 2, 3});
    node(0x1100, 0x1200, {});
    node(0x1200, 0xFFFFFF, {4, 5, 6, 7});
    start_in_service(0x1000);
    g_fakes.spu_out = {};
    start(4, 0x4000, 3, 0x01000000);  // a delayed SPU completion rides along
    // Stops inside the first node: the header and two of its three words are done. The SPU
    // completion, due after 3 * 48 = 144 cycles, has 141 left.
    dma_advance(3);
    const auto saved = snapshot();
    ASSERT_EQ(saved.size(), 253u);

    // Runs one cycle at a time and notes in which cycle each source address was sent, so two runs
    // are equal only if both order and timing agree. 0xDEAD marks the SPU completion; being odd,
    // it cannot be mistaken for a word address. The 200 cycles leave room for the 141 still to
    // come.
    auto finish = [&] {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (uint32_t cycle = 0; cycle < 200 && (dma_gpu_linked_list_active() || busy(4)); ++cycle) {
            const size_t before = g_fakes.gp0.size();
            dma_advance(1);
            for (size_t i = before; i < g_fakes.gp0.size(); ++i)
                out.push_back({cycle, g_fakes.gp0[i].source});
            if (!busy(4))
                out.push_back({cycle, 0xDEAD});
        }
        return out;
    };
    const auto reference = finish();
    ASSERT_FALSE(reference.empty());

    // Wipes the controller first, so whatever continues afterwards must come from the saved bytes.
    // The list nodes are not part of them; they are still in RAM.
    dma_init();
    g_fakes.gpu_log.clear();
    ASSERT_TRUE(dma_snapshot_read(saved.data(), int32_t(saved.size())));
    // Loading opens the GPU side again with the list's first address, although the walk itself
    // goes on in the middle of the node.
    EXPECT_EQ(g_fakes.gpu_log, "begin;prepass(1000);rank(-1);");
    EXPECT_EQ(snapshot(), saved);
    EXPECT_EQ(finish(), reference);
}

TEST_F(DmaListTest, SnapshotWithoutAWalkLoadsBack)
{
    // Taken before the first list, and after a cancelled one: both leave the walk idle.
    const auto idle = snapshot();
    ASSERT_TRUE(dma_snapshot_read(idle.data(), int32_t(idle.size())));
    EXPECT_EQ(snapshot(), idle);

    node(0x1000, 0xFFFFFF, {1, 2, 3, 4});
    start_in_service(0x1000);
    dma_advance(2);
    psx_write_word(chcr(2), 0x00000401);  // cancel
    ASSERT_FALSE(dma_gpu_linked_list_active());
    const auto cancelled = snapshot();
    dma_init();
    ASSERT_TRUE(dma_snapshot_read(cancelled.data(), int32_t(cancelled.size())));
    EXPECT_EQ(snapshot(), cancelled);
    EXPECT_FALSE(dma_gpu_linked_list_active());

    // A list started after such a load still ends at the node limit.
    node(0x2000, 0x2000, {});
    // The node links to itself, so only the node limit can end this walk.
    start(2, 0x2000, 0, 0x01000401);
    EXPECT_FALSE(dma_gpu_linked_list_active());
    DmaGpuOtStats st{};
    dma_debug_get_gpu_ot_stats(&st);
    EXPECT_EQ(st.last_nodes, PSX_DMA_LIST_NODE_LIMIT);
}

TEST_F(DmaListTest, DamagedSnapshotChangesNothing)
{
    node(0x1000, 0xFFFFFF, {1, 2, 3});
    start_in_service(0x1000);
    dma_advance(2);
    psx_write_word(kDicr, 0x00840000);
    const auto good = snapshot();
    // The current state is made to differ from good in DPCR. The damaged buffers are copies of
    // good, so a load that applied even part of one before refusing it would change the snapshot
    // and be noticed.
    std::vector<uint8_t> other(good);
    other[84] ^= 0xFF;  // a different DPCR, otherwise valid
    ASSERT_TRUE(dma_snapshot_read(other.data(), int32_t(other.size())));
    const auto current = snapshot();
    // Loading the valid buffer above wrote to the log. It is emptied so that the final check
    // proves no refused load reached the GPU side.
    g_fakes.gpu_log.clear();

    using Bytes = std::vector<uint8_t>;
    // Each case breaks one rule at a fixed offset, so a change to the snapshot layout has to be
    // carried over here. Examples: a header's count has 8 bits, so 0x100 is out of range, and bit
    // 31 of DICR is derived, so it may not be stored. The delayed completions are 9-byte records
    // from byte 190; seven of them end at 253, the full size.
    const struct {
        const char* name;
        void (*damage)(Bytes&);
    } cases[] = {
        {"walk phase 4", [](Bytes& b) { b[147] = 4; }},
        {"emitted above count", [](Bytes& b) { put32(b, 162, 2); put32(b, 166, 3); }},
        {"count above a header's", [](Bytes& b) { put32(b, 162, 0x100); }},
        {"node limit raised", [](Bytes& b) { put32(b, 178, 0xFFFFFFFF); }},
        {"wait beyond a step", [](Bytes& b) { put32(b, 170, 0x10000); }},
        {"MDEC remaining above total", [](Bytes& b) { b[92] = 1; put32(b, 94, 4); put32(b, 98, 5); }},
        {"CD-ROM remaining above total", [](Bytes& b) { b[128] = 1; put32(b, 130, 0); put32(b, 134, 1); }},
        {"DICR master flag stored", [](Bytes& b) { put32(b, 88, 0x80000000); }},
        {"delayed completion flag 2", [](Bytes& b) { b[190 + 9 * 6] = 2; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bad(good);
        c.damage(bad);
        EXPECT_FALSE(dma_snapshot_read(bad.data(), int32_t(bad.size())));
        EXPECT_EQ(snapshot(), current);
    }
    // One byte short of the full size, and then a null buffer of the right size; the contents of
    // good are valid, so only these two faults can cause the refusal.
    EXPECT_FALSE(dma_snapshot_read(good.data(), 252));
    EXPECT_FALSE(dma_snapshot_read(nullptr, 253));
    EXPECT_EQ(snapshot(), current);
    EXPECT_EQ(g_fakes.gpu_log, "");
    // Nothing is checked afterwards: the point is that a null target is tolerated.
    dma_snapshot_write(nullptr);
}

}  // namespace
