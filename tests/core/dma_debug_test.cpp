// DMA diagnostics: the trace ring and its records, the CD load log bounds, the channel view and
// what dma_init clears.
#include "device_fakes.h"

#include "psx/dma.h"
#include "psx/dma_debug.h"
#include "psx/memory.h"

#include <gtest/gtest.h>

using velmora::test::g_fakes;

namespace {

// Programs DMA channels through their registers, with fakes standing in for the devices, and reads
// back what the diagnostics recorded. Each record kind is found by a running number that maps to a
// slot in a ring, so old entries vanish when it wraps. Initialising the controller restarts the
// trace numbering, while the CD load log keeps counting across tests and is therefore checked
// relative to its starting total.
constexpr uint32_t kDicr = 0x1F8010F4;

class DmaDebugTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_fakes.reset();
        psx_ram_reset_size_request();
        memory_reset();
        memory_set_sr_ptr(&sr_);
        dma_init();
        // One nibble per channel, 9 for channel 0 up to F for channel 6, each with its enable bit
        // 3 set. This must follow dma_init, and it leaves no trace record.
        dma_write(0x1F8010F0, 0x0FEDCBA9);
    }
    uint32_t sr_ = 0;
};

TEST_F(DmaDebugTest, TraceRecordsDicrWritesStartsAndCompletions)
{
    dma_write(kDicr, 0x00C00000);
    dma_write(0x1F8010E0, 0x300);
    dma_write(0x1F8010E4, 2);
    i_stat = 0;
    // The transfer finishes inside this write, so its start and completion are both recorded by
    // the next line.
    dma_write(0x1F8010E8, 0x11000002);
    const DmaTraceEntry* ring = nullptr;
    ASSERT_EQ(dma_debug_get_trace(&ring), 3u);
    const DmaTraceEntry& w = ring[0];
    EXPECT_EQ(w.kind, uint32_t('W'));
    EXPECT_EQ(w.channel, -1);
    EXPECT_EQ(w.address, kDicr);
    EXPECT_EQ(w.value, 0x00C00000u);
    EXPECT_EQ(w.mask, 0xFFFFFFFFu);
    EXPECT_EQ(w.dicr_after, 0x00C00000u);
    const DmaTraceEntry& st = ring[1];
    EXPECT_EQ(st.seq, 1u);
    EXPECT_EQ(st.kind, uint32_t('S'));
    EXPECT_EQ(st.channel, 6);
    EXPECT_EQ(st.words, 2u);
    EXPECT_EQ(st.chcr, 0x01000002u);  // trigger cleared
    EXPECT_EQ(st.madr, 0x300u);
    EXPECT_EQ(st.dicr_before, st.dicr_after);
    const DmaTraceEntry& c = ring[2];
    EXPECT_EQ(c.kind, uint32_t('C'));
    EXPECT_EQ(c.chcr, 0x00000002u);
    EXPECT_EQ(c.dicr_before, 0x00C00000u);
    // Completion adds channel 6's flag, bit 30, and the master flag, bit 31, to 0x00C00000.
    EXPECT_EQ(c.dicr_after, 0xC0C00000u);
    EXPECT_EQ(c.dpcr, 0x0FEDCBA9u);
    dma_debug_clear_trace();
    EXPECT_EQ(dma_debug_get_trace(nullptr), 0u);
}

TEST_F(DmaDebugTest, TraceRingWrapsBySequence)
{
    // One write more than the ring holds: the last, with sequence PSX_DMA_TRACE_SIZE, lands in
    // slot 0 again. The call returns the next sequence number, not the number of entries kept.
    for (uint32_t i = 0; i <= PSX_DMA_TRACE_SIZE; ++i)
        dma_write(kDicr, i & 0x7F);
    const DmaTraceEntry* ring = nullptr;
    const uint64_t next = dma_debug_get_trace(&ring);
    EXPECT_EQ(next, PSX_DMA_TRACE_SIZE + 1u);
    EXPECT_EQ(ring[0].seq, PSX_DMA_TRACE_SIZE);  // sequence 0 is gone
    EXPECT_EQ(ring[1].seq, 1u);
    dma_init();
    EXPECT_EQ(dma_debug_get_trace(nullptr), 0u);
}

TEST_F(DmaDebugTest, CdLoadLogBoundsAndWrap)
{
    // The log accumulates over the process; only the newest 65536 entries are readable.
    const uint32_t first = cd_dma_log_get_total();
    int32_t lba = 5;
    uint32_t addr = 0xAA, bytes = 0xBB;
    // The total is the index of the next entry, which does not exist yet. Such a read sets the LBA
    // to -1 and leaves the address alone.
    cd_dma_log_get_entry(first, &lba, &addr, &bytes);
    EXPECT_EQ(lba, -1);
    EXPECT_EQ(addr, 0xAAu);
    for (uint32_t i = 0; i < PSX_CD_DMA_LOG_SIZE + 2; ++i)
        dma_debug_cd_log(int32_t(i), 0x1000 + i, 4);
    const uint32_t total = cd_dma_log_get_total();
    EXPECT_EQ(total, first + PSX_CD_DMA_LOG_SIZE + 2);
    cd_dma_log_get_entry(total, &lba, &addr, &bytes);
    EXPECT_EQ(lba, -1);
    cd_dma_log_get_entry(total - PSX_CD_DMA_LOG_SIZE - 1, &lba, &addr, &bytes);
    EXPECT_EQ(lba, -1);
    // This is the oldest entry still held. Of the PSX_CD_DMA_LOG_SIZE + 2 added here the first two
    // were overwritten, so it carries LBA 2.
    cd_dma_log_get_entry(total - PSX_CD_DMA_LOG_SIZE, &lba, &addr, &bytes);
    EXPECT_EQ(lba, 2);
    EXPECT_EQ(addr, 0x1002u);
    cd_dma_log_get_entry(total - 1, &lba, &addr, &bytes);
    EXPECT_EQ(lba, int32_t(PSX_CD_DMA_LOG_SIZE + 1));
}

TEST_F(DmaDebugTest, StateViewShowsProgressOfRunningTransfers)
{
    g_fakes.cd_words = {1, 2, 3};
    dma_write(0x1F8010B0, 0x8000);
    dma_write(0x1F8010B4, 10);
    dma_write(0x1F8010B8, 0x01000000);
    dma_advance(3);
    dma_write(0x1F8010C4, 4);
    dma_write(0x1F8010C8, 0x01000000);  // SPU: delayed completion
    DmaDebugState st{};
    dma_debug_get_state(&st);
    EXPECT_EQ(st.dpcr, 0x0FEDCBA9u);
    EXPECT_EQ(st.channels[3].busy, 1u);
    // Three of ten words have moved, which leaves 7 and puts the address at 0x8000 + 3 * 4.
    EXPECT_EQ(st.channels[3].remaining, 7u);
    EXPECT_EQ(st.channels[3].madr, 0x800Cu);
    EXPECT_EQ(st.channels[4].busy, 1u);
    EXPECT_EQ(st.channels[4].remaining, 4u);
    EXPECT_EQ(st.channels[4].cycles, 192u);
    EXPECT_EQ(st.channels[2].busy, 0u);
    dma_debug_get_state(nullptr);

    // Dropping the history abandons the open record: its close writes nothing.
    dma_debug_clear_cdrom_history();
    dma_write(0x1F8010B8, 0);
    EXPECT_EQ(dma_debug_get_cdrom_history(nullptr), 0u);
}

}  // namespace
