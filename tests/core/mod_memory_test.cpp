// Mod memory arenas: allocation, bus mapping of the used bytes, packet keys, the savestate
// section and the render-pass journal.
#include "psx/memory.h"
#include "psx/mod_memory.h"
#include "psx/mod_runtime.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Both arenas, the bus mapping and the render-pass flag are process-wide, so resets on either side
// of a test keep offsets such as the first address 0x9F000000 predictable.
class ModMemoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        psx_ram_reset_size_request();
        memory_reset();
        mod_memory_reset();
    }
    void TearDown() override
    {
        // Cleared here as well, so that a test which ends with the flag set cannot make later
        // writes count as part of a render pass.
        g_psx_render_pass_active = 0;
        mod_memory_reset();
    }
};

TEST_F(ModMemoryTest, AllocationAlignsAndRefuses)
{
    EXPECT_EQ(psx_mod_memory_alloc(16, 0), 0x9F000000u);
    // The first block ends at offset 0x10; rounding up to a multiple of 64 gives offset 0x40, and
    // the 4 bytes end at 0x44.
    EXPECT_EQ(psx_mod_memory_alloc(4, 64), 0x9F000040u);
    // The snapshot covers the alignment gap too: 0x44 used bytes plus a 16-byte header.
    EXPECT_EQ(psx_mod_memory_snapshot_bytes(), 0x44u + 16);
    // Refusals return 0: an alignment that is no power of two, one of 8192, a size of zero, and a
    // size larger than what is left. None of them may move the used mark, which the exact fit
    // below at offset 0x44 confirms.
    EXPECT_EQ(psx_mod_memory_alloc(4, 3), 0u);
    EXPECT_EQ(psx_mod_memory_alloc(4, 8192), 0u);
    EXPECT_EQ(psx_mod_memory_alloc(0, 4), 0u);
    EXPECT_EQ(psx_mod_memory_alloc(0x100000, 0), 0u);
    EXPECT_EQ(psx_mod_memory_alloc(0x100000 - 0x44, 0), 0x9F000044u);
    EXPECT_EQ(psx_mod_memory_alloc(1, 0), 0u);
    EXPECT_EQ(psx_mod_gpu_dma_memory_alloc(32, 16), 0x80800000u);
    // With 32 bytes in use, adding this size in 32 bits would wrap to 31 and seem to fit.
    EXPECT_EQ(psx_mod_gpu_dma_memory_alloc(0xFFFFFFFFu, 0), 0u);
}

TEST_F(ModMemoryTest, BusMapsOnlyTheUsedBytes)
{
    EXPECT_EQ(psx_read_word(0x1F000000), 0xFFFFFFFFu);
    const uint32_t a = psx_mod_memory_alloc(16, 0);
    psx_write_word(a, 0x01020304);
    EXPECT_EQ(psx_read_word(0x1F000000), 0x01020304u);
    // The uncached alias reaches the same bytes. They lie as 04 03 02 01, so the halfword at
    // offset 2 is 0x0102.
    EXPECT_EQ(psx_read_half(0xBF000002), 0x0102u);
    EXPECT_EQ(psx_read_word(0x1F00000E), 0xFFFFFFFFu);  // runs past the used bytes
    EXPECT_EQ(psx_read_word(0x1F000010), 0xFFFFFFFFu);

    const uint32_t g = psx_mod_gpu_dma_memory_alloc(32, 0);
    psx_write_word(g + 4, 0xAABBCCDD);
    EXPECT_EQ(psx_read_word(0x80800004), 0xAABBCCDDu);
    EXPECT_EQ(psx_read_word(0x00800004), 0xAABBCCDDu);
    // Past its used bytes this arena reads as zero, while the first arena's range reads as all
    // ones.
    EXPECT_EQ(psx_read_word(0x80800020), 0u);
    psx_write_word(0x80800020, 5);  // unmapped: dropped
    EXPECT_EQ(psx_mod_gpu_dma_memory_contains(0x80800000, 32), 1);
    EXPECT_EQ(psx_mod_gpu_dma_memory_contains(0x80800000, 33), 0);
    EXPECT_EQ(psx_mod_gpu_dma_memory_contains(0x80800000, 0), 0);
}

TEST_F(ModMemoryTest, PacketKeysNameRamOffsetsOrArenaAddresses)
{
    // Segment bits and the low two bits drop out: 0x80012345 becomes 0x12344.
    EXPECT_EQ(psx_gpu_packet_key(0x80012345), 0x00012344u);
    EXPECT_EQ(psx_gpu_packet_key(0x80800004), 0x00000004u);  // arena empty: RAM offset
    psx_mod_gpu_dma_memory_alloc(8, 0);
    EXPECT_EQ(psx_gpu_packet_key(0x80800004), 0x00800004u);
    // Eight bytes are in use, so offset 8 is the first one outside and falls back to a RAM offset.
    EXPECT_EQ(psx_gpu_packet_key(0x80800008), 0x00000008u);
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x00800004), 0x00800004u);
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0xFF800004), 0x00800004u);  // bit 23 alone selects
    EXPECT_EQ(psx_gpu_packet_key(0xFF800004), 0x00000004u);
}

TEST_F(ModMemoryTest, SnapshotRoundTripsAndRefusesOtherLayouts)
{
    EXPECT_EQ(psx_mod_memory_snapshot_bytes(), 0u);
    EXPECT_EQ(psx_mod_memory_layout_cookie(), 0u);
    // Nothing is allocated, so there are zero bytes to write and a null buffer has to be accepted.
    psx_mod_memory_snapshot_write(nullptr);

    const uint32_t a = psx_mod_memory_alloc(0x40, 0);
    const uint32_t g = psx_mod_gpu_dma_memory_alloc(8, 0);
    psx_write_word(a, 0x11111111);
    psx_write_word(g, 0x22222222);
    // The cookie mixes the used sizes of both arenas, here 0x40 and 8, so a different allocation
    // pattern gives a different layout.
    EXPECT_EQ(psx_mod_memory_layout_cookie(), (0x40u * 0x01000193u) ^ 8u ^ 0x4D4F4402u);
    std::vector<uint8_t> snap(psx_mod_memory_snapshot_bytes());
    psx_mod_memory_snapshot_write(snap.data());
    EXPECT_EQ(snap[0], 1);
    EXPECT_EQ(snap[4 + 2], 0x80);

    psx_write_word(a, 0);
    psx_write_word(g, 0);
    EXPECT_EQ(psx_mod_memory_snapshot_read(snap.data(), uint32_t(snap.size())), 1);
    EXPECT_EQ(psx_read_word(a), 0x11111111u);
    EXPECT_EQ(psx_read_word(g), 0x22222222u);

    std::vector<uint8_t> bad = snap;
    bad[0] = 2;
    EXPECT_EQ(psx_mod_memory_snapshot_validate(bad.data(), uint32_t(bad.size())), 0);
    EXPECT_EQ(psx_mod_memory_snapshot_validate(snap.data(), 15), 0);
    // This raises the first arena's use from 0x40 to 0x80 bytes, so the snapshot no longer fits
    // the layout and the read must refuse it.
    psx_mod_memory_alloc(0x40, 0);
    EXPECT_EQ(psx_mod_memory_snapshot_read(snap.data(), uint32_t(snap.size())), 0);
}

TEST_F(ModMemoryTest, RenderPassJournalsPagesOnceAndRollsBack)
{
    const uint32_t a = psx_mod_memory_alloc(0x2000, 0);
    psx_write_word(a, 0xAAAA0000);
    psx_write_word(a + 0x1000, 0xBBBB0000);
    const uint64_t hash_before = render_pass_mod_arenas_hash();
    // Taken as a baseline, since the check below counts only the pages this pass adds.
    const uint64_t pages = g_render_pass_mod_pages;

    g_psx_render_pass_active = 1;
    psx_write_word(a, 1);
    psx_write_word(a + 8, 2);
    psx_write_half(a + 0xFFF, 0x3344);  // straddles into the second page
    g_psx_render_pass_active = 0;
    // Three writes touch two 0x1000-byte pages. The first page is hit three times but counted
    // once; the halfword at 0xFFF brings in the second.
    EXPECT_EQ(g_render_pass_mod_pages, pages + 2);
    EXPECT_EQ(psx_read_word(a), 1u);
    EXPECT_NE(render_pass_mod_arenas_hash(), hash_before);

    render_pass_mod_arenas_rollback();
    EXPECT_EQ(psx_read_word(a), 0xAAAA0000u);
    EXPECT_EQ(psx_read_word(a + 0x1000), 0xBBBB0000u);
    EXPECT_EQ(render_pass_mod_arenas_hash(), hash_before);
}

TEST_F(ModMemoryTest, HashIsFnv1aFromTheSystemStartValue)
{
    // With no byte in use the hash is its bare start value; the loop below then folds in the two
    // used bytes, XOR first and multiply second.
    EXPECT_EQ(render_pass_mod_arenas_hash(), 0x14650FB0739D0383ull);
    const uint32_t a = psx_mod_memory_alloc(2, 0);
    psx_write_byte(a, 0x61);
    psx_write_byte(a + 1, 0x62);
    uint64_t h = 0x14650FB0739D0383ull;
    for (uint8_t b : {0x61, 0x62})
        h = (h ^ b) * 0x100000001B3ull;
    EXPECT_EQ(render_pass_mod_arenas_hash(), h);
}

}  // namespace
