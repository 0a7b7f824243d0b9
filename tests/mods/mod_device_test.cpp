// Plug-in uploads into the real GPU and SPU: the port words are recorded on their way to the real
// devices (link-time wrapping that forwards), and the VRAM rectangle is checked pixel by pixel.
#include "core_session.h"
#include "psx/cpu_state.h"
#include "psx/gpu.h"
#include "psx/memory.h"
#include "psx/mod_api.h"
#include "psx/spu.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// One log for all ports, in call order, so a test can check the order between different ports and
// not only within one.
std::vector<std::string> g_ports;

// Always eight upper-case digits after the label, because the tests compare whole strings such as
// "GP0 A0000000".
std::string hex(const char* what, uint32_t v)
{
    char text[40];
    std::snprintf(text, sizeof text, "%s %08X", what, v);
    return text;
}

}  // namespace

extern "C" {
// With the linker's wrap option, calls to gpu_write_gp0 go to __wrap_gpu_write_gp0, and
// __real_gpu_write_gp0 names the device's own function. C linkage keeps the names unmangled so
// that they match.
void __real_gpu_write_gp0(uint32_t word);
void __real_gpu_write_gp1(uint32_t word);
void __real_spu_write(uint32_t addr, uint32_t value);
uint32_t __real_spu_ctrl_read(void);
uint32_t __real_spu_dma_write(uint32_t word);

void __wrap_gpu_write_gp0(uint32_t word)
{
    g_ports.push_back(hex("GP0", word));
    __real_gpu_write_gp0(word);
}
void __wrap_gpu_write_gp1(uint32_t word)
{
    g_ports.push_back(hex("GP1", word));
    __real_gpu_write_gp1(word);
}
void __wrap_spu_write(uint32_t addr, uint32_t value)
{
    // Address and value form one entry, for example "SPU 1F801DA6 = 00000200".
    g_ports.push_back(hex("SPU", addr) + hex(" =", value));
    __real_spu_write(addr, value);
}
// Reads are not logged. The added 0x30 gives the upload mode bits it has to clear before setting
// its own; without them, code that merely ORs its mode in would pass too.
uint32_t __wrap_spu_ctrl_read(void) { return __real_spu_ctrl_read() | 0xC030; }
uint32_t __wrap_spu_dma_write(uint32_t word)
{
    g_ports.push_back(hex("DMA", word));
    return __real_spu_dma_write(word);
}
}

namespace {

constexpr uint32_t kSource = 0x80100000;

// The machine keeps pointing at its CPU state between tests.
CPUState g_ctx;

class ModDevice : public testing::Test {
protected:
    void SetUp() override
    {
        // The log is emptied after the reset, so port words sent by the reset itself never reach a
        // test's expectations.
        velmora::tools::core_session_reset(&g_ctx, {});
        g_ports.clear();
    }
    // VRAM is a flat array of 16-bit pixels, 1024 to a row.
    uint16_t vram(uint32_t x, uint32_t y) { return gpu_get_vram_ptr()[y * 1024 + x]; }
};

TEST_F(ModDevice, ImageLoadsThroughTheCommandPortsIntoVramPixelExact)
{
    for (const uint32_t side : {5u, 6u}) {
        SCOPED_TRACE(side);
        // Side 5 gives 25 pixels in 13 words, the last one half padding; side 6 gives 36 pixels in
        // 18 full words. Both load at the same corner, so the second covers the first and the zero
        // checks around it still hold.
        const uint32_t x = 100, y = 40, pixels = side * side, words = (pixels + 1) / 2;
        // One halfword more than the image needs, so the padding half of an odd count is not zero
        // (0x1519 for side 5) and would show if it were drawn.
        for (uint32_t i = 0; i < pixels + 1; ++i)
            psx_mod_write_half(kSource + i * 2, 0x1000 + side * 0x100 + i);
        g_ports.clear();
        ASSERT_EQ(psx_mod_psyq_load_image(x, y, side, side, kSource), 1);
        std::vector<std::string> expected = {"GP1 04000000", "GP0 01000000", "GP0 A0000000", hex("GP0", x | y << 16),
                                             hex("GP0", side | side << 16)};
        for (uint32_t w = 0; w < words; ++w)
            expected.push_back(hex("GP0", psx_mod_read_word(kSource + w * 4)));
        // The closing GP1 word is expected for 36 pixels but not for 25, so the two sides cover
        // both endings.
        if (pixels > 30)
            expected.push_back("GP1 04000002");
        EXPECT_EQ(g_ports, expected);
        for (uint32_t j = 0; j < side; ++j)
            for (uint32_t i = 0; i < side; ++i)
                ASSERT_EQ(vram(x + i, y + j), 0x1000 + side * 0x100 + j * side + i) << i << "," << j;
        // Nothing around the rectangle changed, not even by the padding half of an odd count.
        for (uint32_t j = y - 1; j <= y + side; ++j) {
            EXPECT_EQ(vram(x - 1, j), 0);
            EXPECT_EQ(vram(x + side, j), 0);
        }
        EXPECT_EQ(vram(x, y + side), 0);
    }
}

TEST_F(ModDevice, ImageAndSampleUploadsRefuseBadRectanglesAddressesAndCounts)
{
    const uint32_t ram_end = 0x80000000u + g_psx_ram_size;
    // Each row breaks one rule. For example, 4 by 2 pixels take 16 bytes, and from 12 bytes before
    // the end of RAM that runs 4 bytes over.
    const struct {
        const char* what;
        uint32_t x, y, w, h, address;
    } images[] = {
        {"unaligned", 0, 0, 2, 2, kSource + 2},  {"kernel segment 2", 0, 0, 2, 2, 0xC0000000},
        {"x 1024", 1024, 0, 1, 1, kSource},       {"y 512", 0, 512, 1, 1, kSource},
        {"width 0", 0, 0, 0, 1, kSource},         {"width 1025", 0, 0, 1025, 1, kSource},
        {"height 513", 0, 0, 1, 513, kSource},    {"past RAM", 0, 0, 4, 2, ram_end - 12},
        {"physical past RAM", 0, 0, 1, 1, 0x00900000},
    };
    for (const auto& c : images) {
        EXPECT_EQ(psx_mod_psyq_load_image(c.x, c.y, c.w, c.h, c.address), 0) << c.what;
    }
    EXPECT_EQ(psx_mod_psyq_load_image(1023, 511, 1024, 512, 0x80000000), 1);  // the largest fits and wraps
    // The refused counts are 6, not a multiple of 4, and 0x80004, one word above 0x80000. Sixteen
    // bytes from 8 before the end of RAM run 8 over.
    const struct {
        const char* what;
        uint32_t spu, address, count;
        int ok;
    } samples[] = {
        {"last block", 0x7FFF8, kSource, 16, 1}, {"past SPU RAM", 0x80000, kSource, 16, 0},
        {"spu unaligned", 0x100 + 4, kSource, 16, 0}, {"count not words", 0x100, kSource, 6, 0},
        {"count too big", 0, 0x80000000, 0x80004, 0}, {"guest unaligned", 0x100, kSource + 2, 16, 0},
        {"past RAM", 0x100, ram_end - 8, 16, 0},        {"segment 2", 0x100, 0xC0000000, 16, 0},
    };
    for (const auto& c : samples) {
        g_ports.clear();
        EXPECT_EQ(psx_mod_spu_upload(c.spu, c.address, c.count, 0), c.ok) << c.what;
        // A refusal has to come before the first port write, or the SPU would be left with a
        // changed address or mode.
        if (!c.ok) {
            EXPECT_TRUE(g_ports.empty()) << c.what;
        }
    }
}

TEST_F(ModDevice, SampleUploadSetsTheTransferAddressAndModeAndRestoresIt)
{
    for (uint32_t i = 0; i < 3; ++i)
        psx_mod_write_word(kSource + i * 4, 0xA0B0C000 + i);
    for (const int restore : {0, 1}) {
        g_ports.clear();
        // The address register counts in units of 8 bytes, so 0x1000 is sent as 0x200. The control
        // value read holds 0xC030: the mode becomes 0x20, giving 0xC020, and restoring clears it
        // to 0xC000 while the upper bits stay.
        ASSERT_EQ(psx_mod_spu_upload(0x1000, kSource, 12, restore), 1);
        // The control value read has mode bits set (the wrapped read adds them); they are replaced.
        std::vector<std::string> expected = {"SPU 1F801DA6 = 00000200", "SPU 1F801DAA = 0000C020", "DMA A0B0C000",
                                             "DMA A0B0C001", "DMA A0B0C002"};
        if (restore)
            expected.push_back("SPU 1F801DAA = 0000C000");
        EXPECT_EQ(g_ports, expected);
    }
}

}  // namespace

namespace {

TEST_F(ModDevice, SampleBanksAndPrivateVoicesReachTheSpu)
{
    uint8_t bank[32];
    for (size_t i = 0; i < sizeof bank; ++i)
        bank[i] = uint8_t(i * 7 + 1);
    // Samples are made of 16-byte blocks with the flags in the second byte, so bytes 1 and 17 are
    // set by hand over the pattern.
    bank[1] = 0;  // block flags: plain
    bank[17] = 0x01;  // the last block ends the sample
    // Slot 0 is refused, and so are 24 bytes, which is not a whole number of blocks.
    EXPECT_EQ(psx_mod_spu_sample_bank(0, bank, 32), 0);
    EXPECT_EQ(psx_mod_spu_sample_bank(3, bank, 24), 0);
    ASSERT_EQ(psx_mod_spu_sample_bank(3, bank, 32), 1);
    EXPECT_EQ(psx_mod_spu_sample_bank(3, bank, 32), 1) << "the same bytes again";
    // Changed only after the identical upload was accepted: a filled slot takes the same bytes
    // again but never different ones.
    bank[5] ^= 1;
    EXPECT_EQ(psx_mod_spu_sample_bank(3, bank, 32), 0) << "other bytes in a used slot";

    // Slot 3 was filled above and slot 9 was not; voices run from 0 to 23, so 24 is the first one
    // out of range.
    EXPECT_EQ(psx_mod_spu_bind_voice_bank(4, 3), 1);
    EXPECT_EQ(psx_mod_spu_bind_voice_bank(4, 9), 0);
    EXPECT_EQ(psx_mod_spu_bind_voice_bank(24, 3), 0);

    const uint16_t params[8] = {0x3FFF, 0x3FFF, 0x1000, 0, 0x00FF, 0x0000, 0, 0};
    EXPECT_EQ(psx_mod_spu_private_voice_active(), 0u);
    EXPECT_EQ(psx_mod_spu_private_voice_play(2, 9, params, 0), 0);
    EXPECT_EQ(psx_mod_spu_private_voice_play(24, 3, params, 0), 0);
    ASSERT_EQ(psx_mod_spu_private_voice_play(2, 3, params, 0), 1);
    EXPECT_EQ(psx_mod_spu_private_voice_active(), 1u << 2);
    EXPECT_EQ(psx_mod_spu_private_voice_volume(2, 0x1000, 0x2000), 1);
    EXPECT_EQ(psx_mod_spu_private_voice_volume(24, 0x1000, 0x2000), 0);
    // Takes a mask with one bit per voice, like the active query, whereas play and volume take the
    // voice number.
    psx_mod_spu_private_voice_stop(1u << 2);
}

}  // namespace
