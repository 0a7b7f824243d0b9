// The decoder's registers and DMA word functions: status words, input refusal while output is
// unread, command collection, table commands, control reset and the activity window.
#include "mdec_test_util.h"

#include "psx/cycles.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace mdec_test;

namespace {

class MdecPortsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        psx_cycle_count = 0;
        mdec_init();
    }
    static uint32_t status() { return mdec_read(kCtrl); }
    // One 15-bit grey macroblock: 512 bytes of output.
    static void decode_grey15()
    {
        decode(kDepth15, {dc(0), kEnd, dc(0), kEnd, dc(0), kEnd, dc(0), kEnd, dc(0), kEnd, dc(0), kEnd});
    }
};

TEST_F(MdecPortsTest, StatusWordsThroughACommand)
{
    // Depth 3, block 4, nothing expected, no output.
    EXPECT_EQ(status(), 0x8604FFFFu);
    mdec_write(kCtrl, 0x80000000);
    EXPECT_EQ(status(), 0x8604FFFFu);
    // DMA-in enabled and input accepted: bit 28; DMA-out enabled without output: no bit 27.
    mdec_write(kCtrl, 0x60000000);
    EXPECT_EQ(status(), 0x9604FFFFu);

    // A 24-bit signed decode of two words (four halfwords): busy, words left minus one.
    mdec_write(kData, decode_cmd(kDepth24 | kSigned | kBit15, 2));
    EXPECT_EQ(status(), 0xB5840001u);
    mdec_write(kData, 0xFE000000);  // DC 0 of Cr, end
    EXPECT_EQ(status(), 0xB5840000u);
    mdec_write(kData, 0xFE000000);  // Cb: the decode runs and stops before Y1
    EXPECT_EQ(state().decode_stop_reason, 4u);
    EXPECT_EQ(status(), 0x9584FFFFu);

    // 512 bytes waiting: DMA-out bit 27, more than 128 bytes bit 29, input refused bit 30.
    decode_grey15();
    EXPECT_EQ(status(), 0x6E04FFFFu);
    EXPECT_FALSE(mdec_dma_write_ready());
    EXPECT_TRUE(mdec_dma_read_ready());
    uint32_t sink[128];
    EXPECT_EQ(mdec_dma_read_words(sink, 95), 95u);
    EXPECT_EQ(status(), 0x6E04FFFFu);  // 132 bytes left
    EXPECT_EQ(mdec_dma_read_words(sink, 1), 1u);
    EXPECT_EQ(status(), 0x4E04FFFFu);  // 128 bytes left: no longer busy
    EXPECT_EQ(mdec_dma_read_words(sink, 128), 32u);
    EXPECT_EQ(status(), 0x9604FFFFu);
    EXPECT_EQ(state().last_status, 0x9604FFFFu);
}

TEST_F(MdecPortsTest, InputIsRefusedWhileAnyOutputByteIsUnread)
{
    decode_grey15();
    uint32_t sink[127];
    ASSERT_EQ(mdec_dma_read_words(sink, 127), 127u);
    // One word left: a command written now is dropped, by port and by DMA alike.
    mdec_write(kData, 0x60000000);
    EXPECT_EQ(mdec_dma_write_words(std::vector<uint32_t>{0x60000000}.data(), 1), 0u);
    mdec_dma_write_word(0x60000000);
    EXPECT_EQ(state().busy, 0u);
    EXPECT_NE(status() & (1u << 30), 0u);
    EXPECT_EQ(mdec_read(kData), 0x42104210u);
    EXPECT_TRUE(mdec_dma_write_ready());
    mdec_write(kData, 0x60000000);
    EXPECT_EQ(state().busy, 1u);
}

TEST_F(MdecPortsTest, ReadsPastTheEndGiveZeroAndAreCounted)
{
    decode_grey15();
    EXPECT_EQ(read_output().size(), 512u);
    const MdecDebugState before = state();
    EXPECT_EQ(before.output_size, 0u);  // fully read: length and position back to 0
    EXPECT_EQ(before.output_pos, 0u);
    EXPECT_EQ(mdec_read(kData), 0u);
    EXPECT_EQ(mdec_dma_read_word(), 0u);
    uint32_t w = 0x12345678;
    EXPECT_EQ(mdec_dma_read_words(&w, 1), 0u);
    EXPECT_EQ(w, 0x12345678u);
    const MdecDebugState after = state();
    EXPECT_EQ(after.dma_out_words, before.dma_out_words + 2);
    EXPECT_EQ(after.dma_read_underflows, before.dma_read_underflows + 2);
    EXPECT_NE(status() & (1u << 31), 0u);
}

TEST_F(MdecPortsTest, DmaWordsAreTakenPerCommandUntilOutputWaits)
{
    // Quantisation tables, then a decode, then a word that must wait for the output to drain.
    std::vector<uint32_t> words = {0x40000000};
    for (int i = 0; i < 16; ++i)
        words.push_back(0x02020202);
    words.push_back(decode_cmd(kDepth15, 6));
    for (int i = 0; i < 6; ++i)
        words.push_back(0xFE000000);
    words.push_back(0x60000000);
    EXPECT_EQ(mdec_dma_write_words(words.data(), uint32_t(words.size())), 24u);
    EXPECT_EQ(state().output_size, 512u);
    EXPECT_EQ(read_output().size(), 512u);
    EXPECT_EQ(mdec_dma_write_words(words.data() + 24, 1), 1u);
    EXPECT_EQ(state().expected_halfwords, 64u);

    // A count of zero ends the command at once: idle, no output, no decode counted.
    mdec_write(kCtrl, 0x80000000);
    const uint32_t decodes = mdec_get_decode_count();
    mdec_write(kData, decode_cmd(kDepth15, 0));
    EXPECT_EQ(status(), 0x8604FFFFu);
    EXPECT_EQ(mdec_get_decode_count(), decodes);
    // Commands other than 1, 2 and 3 end at once too; the next word starts a new command.
    for (uint32_t cmd : {0x00000010u, 0x80000010u, 0xE0000010u}) {
        mdec_write(kData, cmd);
        EXPECT_EQ(state().busy, 0u) << std::hex << cmd;
    }
}

TEST_F(MdecPortsTest, TableCommandsStoreWhatTheDecodeUses)
{
    // Quantisation without bit 0: the colour table copies the luminance table.
    mdec_write(kData, 0x40000000);
    for (int i = 0; i < 16; ++i)
        mdec_write(kData, 0x03030303);
    std::vector<uint8_t> snap(mdec_snapshot_bytes());
    mdec_snapshot_write(snap.data());
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(snap[68 + i], 3) << i;
        ASSERT_EQ(snap[132 + i], 3) << i;
    }
    // With bit 0 the second 64 bytes are the colour table.
    load_quant(5, 9);
    snap.resize(mdec_snapshot_bytes());
    mdec_snapshot_write(snap.data());
    EXPECT_EQ(snap[68], 5);
    EXPECT_EQ(snap[132 + 63], 9);

    // Scale parameter n (row n / 8, column n % 8) lands at column * 8 + row, shifted right by 3.
    int16_t t[64];
    for (int n = 0; n < 64; ++n)
        t[n] = int16_t(n * 256 - 0x2000);
    load_scale(t);
    snap.resize(mdec_snapshot_bytes());
    mdec_snapshot_write(snap.data());
    for (int n = 0; n < 64; ++n) {
        const int e = (n % 8) * 8 + n / 8;
        const int16_t stored = int16_t(snap[196 + 2 * e] | snap[197 + 2 * e] << 8);
        ASSERT_EQ(stored, t[n] >> 3) << n;
    }

    // A control reset keeps all three tables.
    mdec_write(kCtrl, 0x80000000);
    std::vector<uint8_t> after(mdec_snapshot_bytes());
    mdec_snapshot_write(after.data());
    EXPECT_TRUE(std::equal(snap.begin() + 68, snap.begin() + 324, after.begin() + 68));
}

TEST_F(MdecPortsTest, ControlResetClearsOutputAndCommandButNotEnables)
{
    mdec_write(kCtrl, 0x60000000);
    decode_grey15();
    mdec_write(kData, 0x60000000);  // refused: output waiting
    mdec_write(kCtrl, 0x80000000 | 0x40000000);
    const MdecDebugState s = state();
    EXPECT_EQ(s.output_size, 0u);
    EXPECT_EQ(s.decode_macroblocks, 0u);
    EXPECT_EQ(s.enable_dma_in, 1u);
    EXPECT_EQ(s.enable_dma_out, 0u);
    EXPECT_EQ(status(), 0x9604FFFFu);
    // A control write without bit 31 only sets the enables.
    mdec_write(kData, 0x60000000);
    mdec_write(kCtrl, 0x20000000);
    EXPECT_EQ(state().busy, 1u);
    EXPECT_EQ(state().enable_dma_out, 1u);
}

TEST_F(MdecPortsTest, ActivityWindowFollowsTheLastColourDecode)
{
    EXPECT_EQ(mdec_recently_active(1000), 0);
    EXPECT_EQ(mdec_color_age_cycles(), -1);
    psx_cycle_count = 5000;
    decode(kDepth8, {dc(0), kEnd});  // monochrome decodes do not count
    EXPECT_EQ(mdec_recently_active(1000), 0);
    read_output();
    decode_grey15();
    read_output();
    EXPECT_EQ(mdec_last_color_decode_cycle, 5000);
    struct {
        uint64_t now;
        unsigned frames;
        int active;
        int64_t age;
    } rows[] = {
        {5000, 0, 1, 0},
        {5000 + 169344, 0, 1, 169344},
        {5000 + 169345, 0, 0, 169345},
        {5000 + 2 * 338688 + 169344, 2, 1, 2 * 338688 + 169344},
        {5000 + 2 * 338688 + 169345, 2, 0, 2 * 338688 + 169345},
        {4999, 30, 0, -1},  // clock behind the decode
    };
    for (const auto& r : rows) {
        psx_cycle_count = r.now;
        EXPECT_EQ(mdec_recently_active(r.frames), r.active) << r.now;
        EXPECT_EQ(mdec_color_age_cycles(), r.age) << r.now;
    }
}

TEST_F(MdecPortsTest, DebugRecordCountsDecodesAndDmaWords)
{
    const uint32_t decodes = mdec_get_decode_count();
    decode_grey15();
    mdec_debug_dma_in_end(0x1000, 7);
    mdec_debug_dma_in_end(0x1000, 3);
    const MdecDebugState s = state();
    EXPECT_EQ(s.command, decode_cmd(kDepth15, 6));
    EXPECT_EQ(s.output_depth, 3u);
    EXPECT_EQ(s.decode_macroblocks, 1u);
    EXPECT_EQ(s.decode_blocks, 6u);
    EXPECT_EQ(s.decode_stop_reason, 1u);
    EXPECT_EQ(s.decode_input_pos, 12u);
    EXPECT_EQ(s.decode_input_end, 12u);
    EXPECT_EQ(s.dma_in_words, 10u);
    EXPECT_EQ(mdec_get_decode_count(), decodes + 1);
    EXPECT_EQ(mdec_debug_get_event_total(), 0u);
    EXPECT_EQ(mdec_debug_copy_events(0, ~0ull, nullptr, 16), 0u);
    mdec_debug_get_state(nullptr);
}

}  // namespace
