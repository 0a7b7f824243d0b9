// Hostile input: random register traffic, random run-length streams and mutated snapshot images.
// Nothing may read or write out of bounds (run under AddressSanitizer); the decoder's own
// bookkeeping must stay consistent.
#include "mdec_test_util.h"

#include "psx/cycles.h"

#include <gtest/gtest.h>

#include <random>

using namespace mdec_test;

namespace {

// Halfwords weighted towards the values the decoder treats specially.
uint16_t stream_halfword(std::mt19937& rng)
{
    switch (rng() % 6) {
    case 0:
        return kEnd;
    case 1:
        return uint16_t((rng() % 64) << 10 | 0x200);
    case 2:
        return uint16_t((63u << 10) | (rng() & 0x3FF));
    default:
        return uint16_t(rng());
    }
}

// Output position within the output; a command either collecting parameters or ended.
void check_structure()
{
    const MdecDebugState s = state();
    ASSERT_LE(s.output_pos, s.output_size);
    if (s.busy) {
        ASSERT_LT(s.input_count, s.expected_halfwords);
    } else {
        ASSERT_EQ(s.input_count, 0u);
    }
}

void check_invariants()
{
    ASSERT_NO_FATAL_FAILURE(check_structure());
    const MdecDebugState s = state();
    ASSERT_LE(s.decode_input_pos, s.decode_input_end);
    ASSERT_LE(s.decode_stop_reason, 7u);
}

TEST(MdecFuzzTest, RandomStreamsDecodeWithinBounds)
{
    std::mt19937 rng(1234);
    mdec_init();
    for (int round = 0; round < 2000; ++round) {
        if (rng() % 8 == 0) {
            int16_t t[64];
            for (int16_t& v : t)
                v = int16_t(rng());
            load_scale(t);
        }
        if (rng() % 8 == 0)
            load_quant(uint8_t(rng()), uint8_t(rng()));
        // Now and then the largest count a command can carry.
        const uint32_t words = rng() % 256 == 0 ? 0xFFFF - rng() % 16 : rng() % 300;
        const uint32_t flags = (rng() & 3) << 27 | (rng() & 3) << 25;
        std::vector<uint32_t> in(size_t(words) + 1);
        in[0] = decode_cmd(flags, words);
        for (uint32_t i = 1; i <= words; ++i)
            in[i] = stream_halfword(rng) | uint32_t(stream_halfword(rng)) << 16;
        // Sent in DMA-sized pieces; short sends leave the command waiting.
        size_t at = 0;
        while (at < in.size() && mdec_dma_write_ready()) {
            const uint32_t n = std::min<uint32_t>(uint32_t(in.size() - at), 1 + rng() % 300);
            at += mdec_dma_write_words(in.data() + at, n);
        }
        ASSERT_NO_FATAL_FAILURE(check_invariants());
        const MdecDebugState s = state();
        static const uint32_t kUnitBytes[4] = {32, 64, 768, 512};  // by depth
        const uint32_t unit = kUnitBytes[flags >> 27];
        ASSERT_EQ(s.output_size % unit, 0u);
        std::vector<uint32_t> sink(s.output_size / 4 + 2);
        mdec_dma_read_words(sink.data(), uint32_t(sink.size()));
        if (rng() % 16 == 0)
            mdec_write(kCtrl, rng());
    }
}

TEST(MdecFuzzTest, RandomRegisterTrafficKeepsBookkeepingConsistent)
{
    std::mt19937 rng(99);
    mdec_init();
    for (int i = 0; i < 200000; ++i) {
        const uint32_t op = rng() % 16;
        if (op < 9)
            mdec_write(kData, op < 2 ? (rng() & 0xE7FF000F) : rng());
        else if (op < 13)
            mdec_read(kData);
        else if (op < 15)
            mdec_read(kCtrl);
        else
            mdec_write(kCtrl, rng() & 0xE0000000);
        if (i % 1000 == 0) {
            ASSERT_NO_FATAL_FAILURE(check_invariants());
        }
    }
}

TEST(MdecFuzzTest, MutatedSnapshotsAreRefusedOrRestoreAWorkingDecoder)
{
    std::mt19937 rng(5);
    psx_cycle_count = 10'000'000;
    mdec_init();
    load_standard_scale();
    load_quant(2, 2);
    decode(kDepth24, {dc(100), kEnd, dc(50), kEnd, dc(3), ac(2, 9), kEnd, dc(0), kEnd, dc(1), kEnd, dc(2), kEnd});
    uint32_t sink[16];
    mdec_dma_read_words(sink, 16);
    std::vector<uint8_t> good(mdec_snapshot_bytes());
    mdec_snapshot_write(good.data());

    for (int i = 0; i < 20000; ++i) {
        std::vector<uint8_t> bad = good;
        const int flips = 1 + int(rng() % 8);
        for (int f = 0; f < flips; ++f) {
            // Mostly the head, where the sizes and counts live.
            const size_t at = rng() % 2 ? rng() % 340 : rng() % bad.size();
            bad[at] = uint8_t(rng());
        }
        if (rng() % 4 == 0)
            bad.resize(rng() % (bad.size() + 1));
        if (mdec_snapshot_read(bad.data(), uint32_t(bad.size())) == 1) {
            ASSERT_NO_FATAL_FAILURE(check_structure());
            // Whatever was restored must still decode and drain without faults.
            std::vector<uint32_t> drain(state().output_size / 4 + 1);
            mdec_dma_read_words(drain.data(), uint32_t(drain.size()));
            mdec_write(kData, decode_cmd(kDepth15, 6));
            for (int w = 0; w < 6; ++w)
                mdec_write(kData, rng());
            std::vector<uint32_t> out(1024);
            mdec_dma_read_words(out.data(), uint32_t(out.size()));
        }
    }
}

}  // namespace
