// A guest program sends an encoded frame to the movie decoder by DMA and reads the pixels back
// by DMA; the frame in guest RAM must be exact.
#include <gtest/gtest.h>

#include "config/ps1_exe.h"
#include "core_session.h"
#include "psx/mdec.h"
#include "psx/memory.h"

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

}  // namespace
