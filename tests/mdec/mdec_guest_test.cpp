// A guest program sends an encoded frame to the movie decoder by DMA and reads the pixels back
// by DMA; the frame in guest RAM must be exact.
#include <gtest/gtest.h>

#include "config/ps1_exe.h"
#include "core_session.h"
#include "psx/cycles.h"
#include "psx/hash.h"
#include "psx/dirty_ram.h"
#include "psx/dma.h"
#include "psx/jit.h"
#include "psx/mdec.h"
#include "psx/memory.h"
#include "psx/ram_pages.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

TEST(MdecGuestTest, FrameSentAndReadByDmaIsExact)
{
    std::string error;
    const auto exe = Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/mdec_dma.exe", error);
    ASSERT_TRUE(exe) << error;
    static CPUState ctx;
    velmora::tools::core_session_reset(&ctx, {});
    const uint32_t decodes = mdec_get_decode_count();
    ASSERT_TRUE(velmora::tools::core_session_load_exe(&ctx, *exe, error)) << error;
    velmora::tools::core_session_set_cycle_budget(20'000'000);
    velmora::tools::core_session_run(&ctx);
    velmora::tools::core_session_set_cycle_budget(0);
    ASSERT_EQ(ctx.gpr[2], 0x600Du);

    // Macroblock 1: Y 50, Cr 25, Cb -25 everywhere: R 85, G 41, B 6, unsigned.
    // Macroblock 2: grey quarters of luma 25, 50, -25 and 0.
    std::vector<uint8_t> want;
    for (int i = 0; i < 256; ++i)
        want.insert(want.end(), {0xD5, 0xA9, 0x86});
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            static const uint8_t quarter[2][2] = {{0x99, 0xB2}, {0x67, 0x80}};
            const uint8_t g = quarter[y / 8][x / 8];
            want.insert(want.end(), {g, g, g});
        }
    const uint8_t* ram = memory_get_ram_ptr();
    const std::vector<uint8_t> got(ram + 0x120000, ram + 0x120000 + want.size());
    EXPECT_EQ(got, want);
    EXPECT_EQ(ram[0x120000 + want.size()], 0);  // nothing past the frame

    // Idle afterwards: 24-bit depth, DMA-in request on with input accepted, no output.
    EXPECT_EQ(psx_read_word(0x80100000), 0x9404FFFFu);
    MdecDebugState s{};
    mdec_debug_get_state(&s);
    EXPECT_EQ(s.decode_macroblocks, 2u);
    EXPECT_EQ(s.dma_in_words, 79u);
    EXPECT_EQ(s.dma_out_words, 384u);
    EXPECT_EQ(mdec_get_decode_count(), decodes + 1);
}

// A guest program decodes a 320x240 picture of 300 grey macroblocks in 16-pixel stripes: input by
// one DMA transfer with stripes read by DMA (15-bit) or from the data port (24-bit), and input sent
// stripe by stripe, each waited for before its stripe is read (15-bit). Then one block in 8-bit and
// 4-bit. Every picture must be whole and exact; the 4-bit block is the 8-bit one's top nibbles,
// two pixels a byte with the left one low.
TEST(MdecGuestTest, PictureDecodedInStripesAndFourBitBlockAreExact)
{
    std::string error;
    const auto exe = Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/mdec_frame.exe", error);
    ASSERT_TRUE(exe) << error;
    static CPUState ctx;
    velmora::tools::core_session_reset(&ctx, {});
    ASSERT_TRUE(velmora::tools::core_session_load_exe(&ctx, *exe, error)) << error;
    velmora::tools::core_session_set_cycle_budget(60'000'000);
    velmora::tools::core_session_run(&ctx);
    velmora::tools::core_session_set_cycle_budget(0);
    ASSERT_EQ(ctx.gpr[2], 0x600Du);
    const char* parts[4] = {"whole input, stripes by DMA", "whole input, stripes from the port",
                            "input stripe by stripe", "8-bit and 4-bit block"};
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(psx_read_word(0x801C0100 + 4 * i), 0x600Du) << parts[i];

    // Luma DC 0, 100, 200, -100 decode to 0, 25, 50, -25: 15-bit levels 16, 19, 22, 13 and
    // 24-bit bytes 128, 153, 178, 103.
    static const uint16_t grey15[4] = {16 * 0x421, 19 * 0x421, 22 * 0x421, 13 * 0x421};
    static const uint8_t grey24[4] = {128, 153, 178, 103};
    const uint8_t* ram = memory_get_ram_ptr();
    for (uint32_t m = 0; m < 300; ++m) {
        for (uint32_t base : {0x100000u, 0x130000u}) {
            const uint8_t* mb = ram + base + m * 512;
            for (uint32_t p = 0; p < 256; ++p)
                ASSERT_EQ(mb[2 * p] | mb[2 * p + 1] << 8, grey15[m % 4]) << std::hex << base << std::dec << " mb " << m;
        }
        const uint8_t* mb24 = ram + 0x160000 + m * 768;
        for (uint32_t b = 0; b < 768; ++b)
            ASSERT_EQ(mb24[b], grey24[m % 4]) << "24-bit mb " << m;
    }

    const uint8_t* mono8 = ram + 0x1C0000;
    const uint8_t* mono4 = mono8 + 64;
    EXPECT_GE(std::set<uint8_t>(mono8, mono8 + 64).size(), 8u);  // a block with detail
    for (uint32_t p = 0; p < 64; ++p)
        EXPECT_EQ((mono4[p / 2] >> (4 * (p % 2))) & 0xF, mono8[p] >> 4) << "pixel " << p;
}

// A guest program decodes blocks whose codes reach the last coefficient without an end code, and
// the same blocks each closed by an end code, from the data port: monochrome (two blocks) and one
// colour macroblock. Both forms give the same whole output; the halfword after index 63 is the
// next block's DC, not the end of the block that reached it.
TEST(MdecGuestTest, BlockEndsOnceItsLastCoefficientIsWritten)
{
    std::string error;
    const auto exe = Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/mdec_full_block.exe", error);
    ASSERT_TRUE(exe) << error;
    static CPUState ctx;
    velmora::tools::core_session_reset(&ctx, {});
    ASSERT_TRUE(velmora::tools::core_session_load_exe(&ctx, *exe, error)) << error;
    velmora::tools::core_session_set_cycle_budget(80'000'000);
    velmora::tools::core_session_run(&ctx);
    velmora::tools::core_session_set_cycle_budget(0);
    ASSERT_EQ(ctx.gpr[2], 0x600Du);
    const uint8_t* ram = memory_get_ram_ptr();
    const struct {
        const char* name;
        uint32_t words;
    } cases[] = {{"monochrome, two blocks", 32}, {"colour macroblock, six blocks", 128}};
    for (uint32_t c = 0; c < 2; ++c) {
        SCOPED_TRACE(cases[c].name);
        EXPECT_EQ(psx_read_word(0x801C0100 + 8 * c), cases[c].words) << "decoded as written";
        EXPECT_EQ(psx_read_word(0x801C0104 + 8 * c), cases[c].words) << "with end codes";
        const uint8_t* written = ram + 0x100000 + 0x2000 * c;
        const uint8_t* ended = written + 0x1000;
        EXPECT_EQ(std::vector<uint8_t>(written, written + 4 * cases[c].words),
                  std::vector<uint8_t>(ended, ended + 4 * cases[c].words));
    }
    // The two monochrome blocks differ (DC 256 and 128): the second is not a copy of the first.
    EXPECT_NE(std::vector<uint8_t>(ram + 0x100000, ram + 0x100040), std::vector<uint8_t>(ram + 0x100040, ram + 0x100080));
}

// The turns of mdec_watch's poll in which every eighth of its 512 output words was first seen,
// after a run interpreted or translated, stepped as usual or with the devices stepped every cycle.
std::vector<uint32_t> watched_turns(bool translated, bool every_cycle)
{
    std::string error;
    const auto exe = Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/mdec_watch.exe", error);
    EXPECT_TRUE(exe) << error;
    if (!exe)
        return {};
    static CPUState ctx;
    const int32_t jit_was = g_psx_jit_enabled;
    const uint32_t threshold_was = g_psx_jit_threshold;
    g_psx_jit_enabled = translated ? 1 : 0;
    g_psx_jit_threshold = 1;
    psx_jit_flush();
    velmora::tools::core_session_reset(&ctx, {});
    EXPECT_TRUE(velmora::tools::core_session_load_exe(&ctx, *exe, error)) << error;
    g_event_step_conservative = every_cycle ? 1 : 0;
    velmora::tools::core_session_set_cycle_budget(4'000'000);
    velmora::tools::core_session_run(&ctx);
    velmora::tools::core_session_set_cycle_budget(0);
    g_event_step_conservative = 0;
    g_psx_jit_enabled = jit_was;
    g_psx_jit_threshold = threshold_was;
    EXPECT_EQ(ctx.gpr[2], 0x600Du);
    std::vector<uint32_t> turns(64);
    for (uint32_t i = 0; i < 64; ++i)
        turns[i] = psx_read_word(0x80110000 + 32 * i);
    // The pixels are whole, the guest's store into word 210 written over by the transfer.
    static const uint32_t grey15[4] = {16 * 0x421, 19 * 0x421, 22 * 0x421, 13 * 0x421};
    for (uint32_t i = 0; i < 512; ++i)
        EXPECT_EQ(psx_read_word(0x80100000 + 4 * i), grey15[i / 128] * 0x10001u) << "word " << i;
    return turns;
}

// A guest polling the channel sees each output word of a DMA transfer from the movie decoder in the
// turn it sees it with the devices stepped every cycle: no word early, none late, interpreted and
// translated. Each watched word is seen in a later turn than the one before it.
TEST(MdecGuestTest, AGuestReadingTheTransfersWordsSeesEachInItsCycle)
{
    for (const bool translated : {false, true}) {
        if (translated && !psx_jit_available())
            continue;
        SCOPED_TRACE(translated ? "translated" : "interpreted");
        const std::vector<uint32_t> usual = watched_turns(translated, false);
        const std::vector<uint32_t> every_cycle = watched_turns(translated, true);
        EXPECT_EQ(usual, every_cycle);
        ASSERT_EQ(usual.size(), 64u);
        EXPECT_GT(usual[0], 0u);
        for (uint32_t i = 1; i < 64; ++i)
            EXPECT_GT(usual[i], usual[i - 1]) << "word " << 8 * i;
        // Polled at the front of the transfer: turns apart between words, not one sweep behind it.
        EXPECT_GT(usual[63] - usual[0], 200u);
    }
}


constexpr uint32_t kD0Madr = 0x1F801080, kD0Bcr = 0x1F801084, kD0Chcr = 0x1F801088, kDpcr = 0x1F8010F0;
constexpr uint32_t kChcrBusy = 1u << 24;

// A fresh machine whose channel 0 sends, from RAM, a decode command for `macroblocks` 15-bit
// macroblocks and `after` words after it; stepped until the decoder refuses the input (its output
// waiting) or, with `until_refused` false, not at all.
void start_input_transfer(uint32_t macroblocks, uint32_t after, bool until_refused)
{
    constexpr uint32_t kBase = 0x100000;
    static CPUState ctx;
    velmora::tools::core_session_reset(&ctx, {});
    std::vector<uint32_t> words = {0x20000000u | 0x18000000u | (macroblocks * 6)};
    for (uint32_t i = 0; i < macroblocks * 6; ++i)
        words.push_back(0xFE000000u);  // DC 0, then the end code
    words.resize(words.size() + after, 0xFE00FE00u);
    for (uint32_t i = 0; i < words.size(); ++i)
        psx_write_word(0x80000000u + kBase + 4 * i, words[i]);
    psx_write_word(0x1F801824, 0x40000000);  // DMA-in requests on
    psx_write_word(kDpcr, psx_read_word(kDpcr) | 0x8);
    psx_write_word(kD0Madr, kBase);
    psx_write_word(kD0Bcr, (uint32_t(words.size()) << 16) | 1);
    psx_write_word(kD0Chcr, 0x01000201);
    uint32_t steps = 0;
    while (until_refused && mdec_dma_write_ready() && steps++ < 1000)
        dma_advance(1);
}

// Channel 0 sends a decode command for two 15-bit macroblocks (256 words of output) and 30 words
// after it, which the decoder refuses while the output waits. The span DMA may step alone over
// then covers part of the wait, but never the transfer's end, however fast the output is read:
// by channel 1's pace or at two words a cycle.
TEST(MdecDmaSpan, ARefusedInputTransferDoesNotEndInsideTheSpanDmaStepsAlone)
{
    constexpr uint32_t kMacroblocks = 2, kAfter = 30;
    struct Drain {
        const char* name;
        uint32_t words, every;  // words read per `every` cycles
    } const drains[] = {{"channel 1's pace", 1, 14}, {"two words a cycle", 2, 1}};
    for (const Drain& d : drains) {
        SCOPED_TRACE(d.name);
        start_input_transfer(kMacroblocks, kAfter, true);
        ASSERT_FALSE(mdec_dma_write_ready());
        ASSERT_TRUE(dma_read(kD0Chcr) & kChcrBusy);
        ASSERT_EQ(mdec_output_words_waiting(), kMacroblocks * 128);

        const uint32_t span = dma_mdec_only_cycles();
        EXPECT_GT(span, kAfter);  // more than the words left to send
        uint32_t cycles = 0;
        while ((dma_read(kD0Chcr) & kChcrBusy) && cycles < 10000) {
            ++cycles;
            if (cycles % d.every == 0)
                for (uint32_t i = 0; i < d.words; ++i)
                    mdec_read(0x1F801820);
            dma_advance(1);
        }
        EXPECT_FALSE(dma_read(kD0Chcr) & kChcrBusy);
        EXPECT_GT(cycles, span);
    }
}

// A running channel 0 turned to the other direction (into RAM, which the decoder cannot feed) ends
// at its next step, whether the decoder takes input then or refuses it, and moves no more words.
TEST(MdecDmaSpan, AnInputTransferTurnedTowardsRamEndsAtItsNextStepRefusedOrNot)
{
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "input refused" : "input taken");
        start_input_transfer(2, 30, refused);
        ASSERT_EQ(mdec_dma_write_ready(), !refused);
        ASSERT_TRUE(dma_read(kD0Chcr) & kChcrBusy);
        const uint32_t madr = dma_read(kD0Madr);
        psx_write_word(kD0Chcr, 0x01000200);  // still started, now towards RAM
        ASSERT_TRUE(dma_read(kD0Chcr) & kChcrBusy);
        dma_advance(1);
        EXPECT_FALSE(dma_read(kD0Chcr) & kChcrBusy);
        EXPECT_EQ(dma_read(kD0Madr), madr);
    }
}


constexpr uint32_t kD1Madr = 0x1F801090, kD1Bcr = 0x1F801094, kD1Chcr = 0x1F801098;
// Where channel 1 writes: a page nobody follows unless a case arms a watcher.
uint32_t out_base = 0x140000;

// One step of DMA as the scheduler makes it while DMA steps alone: up to its next event.
void dma_event_step(uint64_t end)
{
    const uint32_t k = uint32_t(std::min<uint64_t>(std::max(dma_cycles_to_internal_event(), 1u), end - psx_cycle_count));
    psx_cycle_count += k;
    dma_advance(k);
}

// How the decoder gets its input: by channel 0, refused once two macroblocks wait, or still
// sending (three macroblocks, channel 1 reading along), or with channel 0 idle through the data
// port (three macroblocks).
enum class Feed { kIdle, kRefused, kSending };

// Channel 1 reading `words` into RAM at out_base (backwards from its end when backward) from the
// decoder fed that way; `lead` cycles stepped first.
void start_output_run(Feed feed, bool backward, uint32_t words, uint32_t lead)
{
    const bool refused_input = feed != Feed::kIdle;
    if (feed == Feed::kRefused) {
        start_input_transfer(2, 30, true);
    } else if (feed == Feed::kSending) {
        start_input_transfer(3, 30, false);
    } else {
        static CPUState ctx;
        velmora::tools::core_session_reset(&ctx, {});
        psx_write_word(0x1F801820, 0x20000000u | 0x18000000u | 18);
        for (uint32_t i = 0; i < 18; ++i)
            psx_write_word(0x1F801820, 0xFE000000u);
    }
    psx_write_word(0x1F801824, refused_input ? 0x60000000 : 0x20000000);  // DMA-out requests on
    psx_write_word(kDpcr, psx_read_word(kDpcr) | 0x80);
    psx_write_word(kD1Madr, backward ? out_base + 4 * (words - 1) : out_base);
    psx_write_word(kD1Bcr, ((words / 32) << 16) | 32);
    psx_write_word(kD1Chcr, backward ? 0x01000202 : 0x01000200);
    const uint64_t end = psx_cycle_count + lead;
    while (psx_cycle_count < end)
        dma_event_step(end);
}

// What the two ways of stepping must leave alike.
std::vector<uint64_t> output_run_state()
{
    uint32_t from = 0;
    int back = 0;
    const uint32_t pending = dma_out_pending(&from, &back);
    const uint8_t* ram = memory_ram_view();
    const uint32_t out_page = out_base >> PSX_RAM_PAGE_SHIFT;
    const WatchedWordNote& traced = g_d44_ring[g_d44_seq % PSX_D44_RING_SIZE];
    return {psx_cycle_count,
            g_guest_store_count,
            crc32_compute(g_psx_ram_page_written + out_page - 1, 4),
            crc32_compute(g_dirty_ram_exec_pc_bitmap + out_page * 128, 2 * 128),
            g_dirty_ram_exec_page_bitmap[out_page >> 5],
            g_d44_seq,
            uint64_t(traced.value) << 32 | traced.dma_madr,
            overlay_watch_pagegen_sum(out_base, 0x2000),
            dma_read(kD1Madr),
            dma_read(kD1Chcr),
            dma_read(kD0Madr),
            dma_read(kD0Chcr),
            pending,
            from,
            mdec_output_words_waiting(),
            dma_cycles_to_internal_event(),
            dma_mdec_only_cycles(),
            g_dma_cur_madr,
            crc32_compute(ram + out_base - 0x100, 0x1200),
            uint64_t(mdec_dma_write_ready()) << 1 | uint64_t(mdec_dma_read_ready())};
}

// Channel 1 moving the decoder's waiting words in runs leaves the machine as the words' own steps
// do, over any piece of the transfer (a run stops one word short of the output running dry; the
// steps after it move the rest and end the transfer), from any credit, forwards or backwards,
// with channel 0 idle, its input refused or sending; over pages nobody follows, where the words
// are plain stores, and over a page with run code in it or one a watcher follows, where every
// word is told as the steps tell it, and over the traced game word, whose writers are noted.
TEST(MdecDmaSpan, ChannelOneRunsMoveTheWordsAsTheirOwnStepsDo)
{
    enum class Watch { kNone, kRunCode, kOverlay, kTracedWord };
    const auto watch_output = [](Watch w) {
        const uint32_t page = (out_base + 0x400) >> PSX_RAM_PAGE_SHIFT;
        psx_ram_pages_fold();
        g_guest_store_count = 0;
        g_d44_seq = 0;
        if (w == Watch::kRunCode) {
            // Code ran at a word the run writes in either direction.
            g_dirty_ram_exec_page_bitmap[page >> 5] |= 1u << (page & 31);
            g_dirty_ram_exec_pc_bitmap[page * 128 + ((out_base + 0x200) & 0xFFF) / 32] = 0x10;
        } else if (w == Watch::kOverlay) {
            overlay_watch_set_range(out_base, 4);
        }
    };
    struct Case {
        const char* name;
        Feed feed;
        bool backward;
        uint32_t words;
    } const cases[] = {
        {"channel 0 idle", Feed::kIdle, false, 384},
        {"channel 0 idle, backwards", Feed::kIdle, true, 384},
        {"channel 0 refused, more words asked than wait", Feed::kRefused, false, 320},
        {"channel 0 refused, backwards", Feed::kRefused, true, 256},
        {"channel 0 sending", Feed::kSending, false, 384},
    };
    for (const Case& c : cases) {
        for (const Watch w : {Watch::kNone, Watch::kRunCode, Watch::kOverlay, Watch::kTracedWord}) {
            // The traced word 0x79D44 lies 0x204 bytes into this span.
            out_base = w == Watch::kTracedWord ? 0x79B40 : 0x140000;
            for (const uint32_t lead : {0u, 5u, 13u, 14u, 700u}) {
                for (const uint32_t span : {1u, 27u, 300u, 3000u, 100000u}) {
                    SCOPED_TRACE(std::string(c.name) + ", watch " + std::to_string(int(w)) + ", lead " +
                                 std::to_string(lead) + ", span " + std::to_string(span));
                    start_output_run(c.feed, c.backward, c.words, lead);
                    watch_output(w);
                    const uint64_t end = psx_cycle_count + span;
                    while (psx_cycle_count < end)
                        dma_event_step(end);
                    const std::vector<uint64_t> stepped = output_run_state();

                    start_output_run(c.feed, c.backward, c.words, lead);
                    watch_output(w);
                    uint64_t in_runs = 0;
                    while (psx_cycle_count < end) {
                        const uint32_t run = dma_advance_mdec_out_run(uint32_t(end - psx_cycle_count));
                        in_runs += run;
                        if (!run)
                            dma_event_step(end);
                    }
                    EXPECT_EQ(output_run_state(), stepped);
                    if (span >= 27 && c.feed != Feed::kSending) {
                        EXPECT_GT(in_runs, 0u);
                    }
                }
            }
        }
    }
}

}  // namespace
