// Texture banks and their packet memory: definitions and the budget, the resolver, batching, and
// the packet and precision lookups at arena ends and over hostile precision blocks.
#include "core_session.h"
#include "mod_runtime_state.h"
#include "psx/cpu_state.h"
#include "psx/mod_api.h"
#include "psx/mod_runtime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// At file scope, so the address passed to core_session_reset stays valid after the test ends.
CPUState g_ctx;
int g_resolves = 0;

// Answers by defining the requested bank through the public call instead of returning pixels, so
// the lookup has to search again afterwards. The texels are local, so the test's later read of
// pixels[1] relies on the definition having copied them.
void resolve_bank_7(uint64_t bank, int*, int*)
{
    ++g_resolves;
    const uint16_t texels[2] = {0x1234, 0x5678};
    psx_mod_define_texture_bank(uint32_t(bank), 2, 1, texels);
    // A lookup from inside the resolver does not call it again.
    int w = 0, h = 0;
    mod_texture_bank_pixels(8, &w, &h);
}

// Copies the float's bit pattern into a word, since packet memory is written as words; a cast
// would convert the number instead.
void write_float(uint32_t address, float v)
{
    uint32_t word;
    std::memcpy(&word, &v, 4);
    psx_mod_write_word(address, word);
}

TEST(ModTextureBanks, DefinitionsAreKeptOnceAndTheResolverRunsOnDemand)
{
    const std::vector<uint16_t> texels(16, 0x7C1F);
    // Only the low 16 bits name the bank: 0x10001 is bank 1, as the next lookup shows, and 0x10000
    // further down becomes bank 0, which is refused.
    EXPECT_EQ(psx_mod_define_texture_bank(0x10001, 4, 4, texels.data()), 1);
    int w = 0, h = 0;
    const uint16_t* pixels = mod_texture_bank_pixels(1, &w, &h);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 4);
    EXPECT_EQ(pixels[15], 0x7C1F);
    // Defining the same bank again with equal content counts as success. One changed texel is
    // refused, and so is a 2 by 8 shape, although it has the same 16 texels.
    EXPECT_EQ(psx_mod_define_texture_bank(1, 4, 4, texels.data()), 1);
    std::vector<uint16_t> other = texels;
    other[3] = 0;
    EXPECT_EQ(psx_mod_define_texture_bank(1, 4, 4, other.data()), 0);
    EXPECT_EQ(psx_mod_define_texture_bank(1, 2, 8, texels.data()), 0);
    EXPECT_EQ(psx_mod_define_texture_bank(0x10000, 4, 4, texels.data()), 0);
    EXPECT_EQ(psx_mod_define_texture_bank(2, 1025, 1, texels.data()), 0);
    EXPECT_EQ(psx_mod_define_texture_bank(2, 1, 513, texels.data()), 0);
    EXPECT_EQ(psx_mod_define_texture_bank(2, 0, 1, texels.data()), 0);
    EXPECT_EQ(psx_mod_define_texture_bank(2, 1, 1, nullptr), 0);

    // 256 MiB in all: 255 full-size banks of 1 MiB fit beside bank 1's 32 bytes, the 256th does not.
    const std::vector<uint16_t> full(size_t(1024) * 512, 1);
    // Each call returns 1 or 0, so the sum counts the accepted banks. One bank takes 1024 * 512 *
    // 2 bytes, which is 1 MiB.
    int defined = 0;
    for (uint32_t bank = 100; bank < 100 + 256; ++bank)
        defined += psx_mod_define_texture_bank(bank, 1024, 512, full.data());
    EXPECT_EQ(defined, 255);

    EXPECT_EQ(mod_texture_bank_pixels(7, &w, &h), nullptr);
    // Both sizes still held 4 from the lookup of bank 1, so the zero shows that a failed lookup
    // clears them.
    EXPECT_EQ(w + h, 0);
    psx_mod_set_texture_bank_resolver(resolve_bank_7);
    g_resolves = 0;
    pixels = mod_texture_bank_pixels(7, &w, &h);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(pixels[1], 0x5678);
    // The resolver itself looks up bank 8, which is undefined, so a nested call would have raised
    // this count to 2.
    EXPECT_EQ(g_resolves, 1);
    EXPECT_EQ(mod_texture_bank_pixels(0x10000, &w, &h), nullptr);
    EXPECT_EQ(mod_texture_bank_pixels(7, nullptr, &h), nullptr);

    // Batching only when switched on, a bank is selected, no mask check and modes 0, 1 or 3.
    EXPECT_EQ(mod_texture_bank_batchable(1, 0, 0), 0);
    psx_mod_set_texture_bank_batching(1);
    const int modes[4] = {1, 1, 0, 1};
    for (int mode = 0; mode < 4; ++mode)
        EXPECT_EQ(mod_texture_bank_batchable(1, 0, mode), modes[mode]) << mode;
    EXPECT_EQ(mod_texture_bank_batchable(0, 0, 0), 0);
    EXPECT_EQ(mod_texture_bank_batchable(1, 1, 0), 0);
    // A new session forgets the resolver and the batching switch.
    VelmoraV4::mod_texture_banks_begin_session();
    EXPECT_EQ(mod_texture_bank_batchable(1, 0, 0), 0);
    g_resolves = 0;
    // Bank 9 was never defined, so this lookup would call the resolver if it were still set.
    mod_texture_bank_pixels(9, &w, &h);
    EXPECT_EQ(g_resolves, 0);
}

TEST(ModTextureBanks, PacketsNameTheirBankInsideAnArenaAndPrecisionBlocksAreCheckedWhole)
{
    // The reset has to come first, because the arena count at the end assumes that none were in
    // use.
    velmora::tools::core_session_reset(&g_ctx, {});
    EXPECT_EQ(psx_mod_alloc_texture_packet_memory(39, 4), 0u);
    const uint32_t arena = psx_mod_alloc_texture_packet_memory(80, 4);
    ASSERT_NE(arena, 0u);
    // Nine words make one 36-byte packet. The top byte of word 0 is the command, which the loop
    // below varies, and the 0x12 in word 3 comes back as the low byte of bank 0x3412.
    uint32_t words[9] = {0x34000000, 0, 0, 0x12000000, 0, 0, 0x34000000, 0, 0};
    EXPECT_EQ(mod_texture_packet_bank(arena, words, 9), 0x3412);
    EXPECT_EQ(mod_texture_packet_bank(arena + 44, words, 9), 0x3412);  // its 36 bytes end the arena
    // 48 + 36 = 84, which is past the arena's 80 bytes.
    EXPECT_EQ(mod_texture_packet_bank(arena + 48, words, 9), 0);
    EXPECT_EQ(mod_texture_packet_bank(arena - 4, words, 9), 0);
    EXPECT_EQ(mod_texture_packet_bank(arena, words, 8), 0);
    EXPECT_EQ(mod_texture_packet_bank(0x80010000, words, 9), 0);
    for (const uint32_t command : {0x30u, 0x38u, 0x3Cu}) {
        words[0] = command << 24;
        EXPECT_EQ(mod_texture_packet_bank(arena, words, 9), 0) << command;
    }

    // Writes a valid 76-byte block: the command word, a tag at 36, three weights from 40 and six
    // coordinates from 52. The weights are 0.5, 0.75 and 1.0, and the coordinates run from -2048
    // to 1952 in steps of 800, all exact as floats.
    auto write_block = [&](uint32_t at) {
        psx_mod_write_word(at, 0x36000000);
        psx_mod_write_word(at + 36, 0x48545031);
        for (int i = 0; i < 3; ++i)
            write_float(at + 40 + uint32_t(i) * 4, 0.5f + 0.25f * float(i));
        for (int i = 0; i < 6; ++i)
            write_float(at + 52 + uint32_t(i) * 4, -2048.0f + 800.0f * float(i));
    };
    write_block(arena);
    float w[3], xy[6];
    ASSERT_EQ(mod_texture_packet_precision(arena, w, xy), 1);
    EXPECT_EQ(w[2], 1.0f);
    EXPECT_EQ(xy[0], -2048.0f);
    EXPECT_EQ(xy[5], 1952.0f);
    write_block(arena + 4);
    EXPECT_EQ(mod_texture_packet_precision(arena + 4, w, xy), 1);  // 76 bytes end the arena
    write_block(arena + 8);
    EXPECT_EQ(mod_texture_packet_precision(arena + 8, w, xy), 0);
    EXPECT_EQ(mod_texture_packet_precision(arena, nullptr, xy), 0);

    const struct {
        const char* what;
        uint32_t offset;
        float value;
    } hostile[] = {
        {"weight 0", 40, 0.0f},           {"weight above 1", 44, 1.0001f},
        {"weight NaN", 48, std::nanf("")}, {"negative weight", 40, -0.5f},
        {"x 2048.5", 52, 2048.5f},        {"y -inf", 76 - 4, -std::numeric_limits<float>::infinity()},
        {"y NaN", 56, std::nanf("")},
    };
    for (const auto& c : hostile) {
        // The block is written afresh for each row, since a bad value left by the previous row
        // would cause the refusal by itself.
        write_block(arena);
        write_float(arena + c.offset, c.value);
        EXPECT_EQ(mod_texture_packet_precision(arena, w, xy), 0) << c.what;
    }
    write_block(arena);
    psx_mod_write_word(arena + 36, 0x48545030);
    EXPECT_EQ(mod_texture_packet_precision(arena, w, xy), 0);

    // An arena shorter than 80 bytes never carries precision blocks.
    const uint32_t small = psx_mod_alloc_texture_packet_memory(76, 4);
    ASSERT_NE(small, 0u);
    write_block(small);
    EXPECT_EQ(mod_texture_packet_precision(small, w, xy), 0);
    // Sixteen arenas at most.
    int more = 0;
    for (int i = 0; i < 20; ++i)
        more += psx_mod_alloc_texture_packet_memory(40, 4) != 0;
    // The 80-byte and the 76-byte arena already take two of the sixteen places, and the refused
    // 39-byte request took none, so 14 of the 20 calls succeed.
    EXPECT_EQ(more, 14);
}

}  // namespace
