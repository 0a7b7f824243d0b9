// Code-page tracking: dirty pages, the text image, the kernel bless and overlay generations,
// driven through the memory bus as guest stores drive them.
#include "psx/bios_registry.h"
#include "psx/dirty_ram.h"
#include "psx/memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Drives guest stores through the memory bus and checks what the core then believes about each 4
// KiB page: dirty, changed against the text image, still equal to the BIOS ROM, or holding marks
// of run code. Raw writes through memory_get_ram_ptr go around that tracking, so the tests use
// them to plant a state or a change that no store announced. The state is global to the process.
// The fixture therefore resets memory on both sides of each test, and the kernel fixture also
// swaps the BIOS descriptors and puts them back.
class DirtyRamTest : public ::testing::Test {
protected:
    // The two region bounds are plain globals that a test may move, as DirtyRuleByRegion does, so
    // they are set again here: text starts at 0x10000 and overlays at 0x98000.
    void SetUp() override
    {
        psx_ram_reset_size_request();
        memory_reset();
        g_overlay_region_floor = 0x98000;
        g_text_image_lo = 0x10000;
    }
    void TearDown() override { memory_reset(); }
};

TEST_F(DirtyRamTest, KernelStoresMarkTheirPageOnce)
{
    const uint32_t gen = g_dirty_ram_code_gen;
    psx_write_byte(0x80001234, 1);
    // Address 0x1234 lies in page 1, hence bit 1. The next two stores hit the same page, one of
    // them through the kseg1 alias, and the generation moves only when a page turns dirty.
    EXPECT_EQ(dirty_ram_get_bitmap_word(0), 0x2u);
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
    psx_write_word(0x80001800, 1);
    psx_write_half(0xA0001802, 1);
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
    psx_write_word(0x80010000, 1);  // above the kernel area: no mark
    EXPECT_EQ(dirty_ram_get_bitmap_word(0), 0x2u);
}

// The answer depends on the region first and on marks second: addresses from the overlay floor up
// are dirty without any store, while kernel and text pages start clean.
TEST_F(DirtyRamTest, DirtyRuleByRegion)
{
    struct Case {
        uint32_t addr;
        int dirty;
    } cases[] = {
        {0x80300000, 1},  // mirror of 0x100000, above the overlay floor
        {0xBFC00000, 0},  // not RAM
        {0x80001000, 0},  // clean kernel page
        {0x80020000, 0},  // game text, clean
        {0x80098000, 1},  // the floor itself
        {0x801FFFFC, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dirty_ram_is_dirty(c.addr), c.dirty) << std::hex << c.addr;
    g_text_image_lo = 0x30000;
    EXPECT_EQ(dirty_ram_is_dirty(0x80020000), 1);  // between 0x10000 and the text start
    // The range ends at 0x41001, one byte into page 0x41. Marks cover whole pages, so 0x41FFC is
    // dirty and 0x42000 is not.
    dirty_ram_mark_executable_range(0x40000, 0x1001);
    EXPECT_EQ(dirty_ram_is_dirty(0x80040000), 1);
    EXPECT_EQ(dirty_ram_is_dirty(0x80041FFC), 1);
    EXPECT_EQ(dirty_ram_is_dirty(0x80042000), 0);
    dirty_ram_clear_image_baseline();
    EXPECT_EQ(dirty_ram_is_dirty(0x80040000), 0);
}

// Switches are read once per process, so each runs in a fresh child process.
TEST(DirtyRamSwitches, ForceAndShellWindowInterpretation)
{
    // The threadsafe style starts the test binary again for the child. A plain fork would inherit
    // switch values that an earlier test in this process had already caused to be read.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Forcing covers the game text but leaves the kernel page at 0x100 clean, and the native check
    // must refuse as well. The child reports through its exit code, which is all the parent looks
    // at.
    EXPECT_EXIT(
        {
            setenv("PSX_FORCE_INTERP", "1", 1);
            memory_reset();
            const bool ok = dirty_ram_is_dirty(0x80020000) == 1 && dirty_ram_is_dirty(0x80000100) == 0 &&
                            dirty_ram_text_native_ok(0x80020000) == 0;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // The window runs from 0x30000 up to but not including 0x5B000. The four probes sit on its
    // first and last words and on the words just outside.
    EXPECT_EXIT(
        {
            setenv("PSX_SHELLWIN_INTERP", "yes", 1);
            memory_reset();
            const bool ok = dirty_ram_is_dirty(0x80030000) == 1 && dirty_ram_is_dirty(0x8005AFFC) == 1 &&
                            dirty_ram_is_dirty(0x8005B000) == 0 && dirty_ram_is_dirty(0x8002FFFC) == 0;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(DirtyRamTest, TextImageGuardsNativeCodeUntilBlessed)
{
    std::vector<uint8_t> image(0x2000);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i * 3);
    // RAM is filled before the image is registered, and not through the bus, so the guard starts
    // with both sides equal.
    std::memcpy(memory_get_ram_ptr() + 0x20000, image.data(), image.size());
    dirty_ram_register_text_image(0x20000, image.data(), uint32_t(image.size()));
    ASSERT_TRUE(dirty_ram_text_image_registered());

    uint32_t same;
    std::memcpy(&same, &image[0x100], 4);
    // Storing the bytes that are already there must not count as a change: the guard goes by
    // content, not by the fact of a store.
    psx_write_word(0x80020100, same);
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(0), 0u);
    EXPECT_EQ(dirty_ram_text_native_ok(0x80020100), 1);

    psx_write_byte(0x80021000, 0xFF);  // page 0x21 changes
    // Word 1 covers pages 0x20 to 0x3F, so page 0x21 is bit 1. The image holds 0x00 at that byte
    // (0x1000 * 3 cut to 8 bits), which is why 0xFF differs.
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(1), 0x2u);
    EXPECT_EQ(dirty_ram_text_native_ok(0x80021000), 0);
    EXPECT_EQ(dirty_ram_text_diverged_pages(), 1);
    EXPECT_EQ(dirty_ram_text_native_ok(0x80021000), 0);
    // Both refused queries for page 0x21 count, although nothing changed between them. The granted
    // one for 0x20100 does not.
    EXPECT_EQ(dirty_ram_text_native_blocked(), 2u);

    const uint8_t patched = 0xFF;
    // Blessing makes the current RAM bytes the new reference by writing them into the registered
    // buffer itself, so the change shows in the test's own vector.
    dirty_ram_text_bless(0x21000, &patched, 1);
    EXPECT_EQ(dirty_ram_text_diverged_pages(), 0);
    EXPECT_EQ(image[0x1000], 0xFF);
    EXPECT_EQ(dirty_ram_text_native_ok(0x80021000), 1);

    // Exact ranges: a function touching a changed byte is refused with the mismatch recorded.
    psx_write_half(0x80020200, 0xABCD);
    // The list holds pairs of start and length, and the count argument counts pairs. The first
    // covers 0x100 to 0x17F and misses the store at 0x200, so it passes although its page was
    // modified; the second covers 0x1F0 to 0x20F and fails.
    const uint32_t ranges[] = {0x80020100, 0x80, 0x800201F0, 0x20};
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(ranges, 1), 1);
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(ranges, 2), 0);
    uint64_t count = 0;
    TextExactMismatch rec{};
    dirty_ram_text_exact_mismatch_stats(&count, &rec);
    // The store changed two bytes, but the check records one mismatch, at the first differing
    // byte. That is 0xCD, the low half of 0xABCD in little-endian order. Addresses in the record
    // have no segment bits.
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(rec.range_start, 0x201F0u);
    EXPECT_EQ(rec.offset, 0x20200u);
    EXPECT_EQ(rec.ram_byte, 0xCDu);
    EXPECT_EQ(rec.image_byte, uint8_t(0x200 * 3));
    const uint32_t outside[] = {0x80030000, 4};
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(outside, 1), 0);

    // After a restore the modified pages come from a comparison with the image.
    std::memcpy(memory_get_ram_ptr() + 0x20200, &image[0x200], 2);
    dirty_ram_text_guard_resync_after_restore();
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(1), 0u);
    // This is the last byte of the image, so the comparison has to reach the very end of the
    // registered range to find it.
    memory_get_ram_ptr()[0x21FFF] ^= 1;
    dirty_ram_text_guard_resync_after_restore();
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(1), 0x2u);
}

// A synthetic kernel: ROM offset 0x10000 holds the window copied to RAM 0x500.
class KernelBlessTest : public DirtyRamTest {
protected:
    // The descriptors are saved before anything overwrites them. RAM gets a copy of the ROM
    // window, so every body matches at first, and the bless reset comes last so that no earlier
    // verdict applies to the new tables.
    void SetUp() override
    {
        DirtyRamTest::SetUp();
        saved_ = {psx_bios_image, psx_bios_kernel_bodies, psx_bios_kernel_body_count, psx_bios_kernel_patch_ranges,
                  psx_bios_kernel_patch_range_count};
        rom_.assign(PSX_BIOS_ROM_SIZE, 0);
        for (uint32_t i = 0; i < 0x1000; ++i)
            rom_[0x10000 + i] = uint8_t(i * 5 + 1);
        memory_load_bios(rom_.data(), rom_.size());
        std::memcpy(memory_get_ram_ptr() + 0x500, &rom_[0x10000], 0x1000);
        psx_bios_image.kbless_ram_lo = 0x500;
        psx_bios_image.kbless_ram_hi = 0x1500;
        psx_bios_image.kbless_rom_off = 0x10000;
        psx_bios_kernel_bodies = bodies_;
        psx_bios_kernel_body_count = 3;
        psx_bios_kernel_patch_ranges = patches_;
        psx_bios_kernel_patch_range_count = 1;
        psx_kernel_bless_reset_for_boot();
    }
    // The globals point at bodies_ and patches_, which die with the fixture, so they must be
    // restored before it goes away.
    void TearDown() override
    {
        psx_bios_image = saved_.image;
        psx_bios_kernel_bodies = saved_.bodies;
        psx_bios_kernel_body_count = saved_.body_count;
        psx_bios_kernel_patch_ranges = saved_.patches;
        psx_bios_kernel_patch_range_count = saved_.patch_count;
        psx_kernel_bless_reset_for_boot();
        DirtyRamTest::TearDown();
    }
    // SetUp fills this with a positional brace list, so the order of the fields has to match that
    // list.
    struct Saved {
        PsxBiosImage image;
        const PsxKernelBody* bodies;
        uint32_t body_count;
        const PsxKernelPatchRange* patches;
        uint32_t patch_count;
    } saved_{};
    std::vector<uint8_t> rom_;
    // Three bodies of 0x100 bytes, each entered at its first address. The patch range lies inside
    // the second one, whose bytes there may differ from the ROM.
    PsxKernelBody bodies_[3] = {{0x600, 0x600, 0x700}, {0x800, 0x800, 0x900}, {0xA00, 0xA00, 0xB00}};
    PsxKernelPatchRange patches_[1] = {{0x880, 0x890}};
};

// A verdict is kept until something touches the body. In the statistics, verifies and
// invalidations only grow, while verified_equal and found_different count the verdicts held now.
TEST_F(KernelBlessTest, BodiesVerifyOnceAndForgetOnStores)
{
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x600), 1);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x604), 0);   // not an entry
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x2000), 0);  // outside the window
    memory_get_ram_ptr()[0x884] ^= 0xFF;                  // inside the patch range only
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x800), 1);
    memory_get_ram_ptr()[0xA10] ^= 0xFF;  // raw change, not through the bus
    EXPECT_EQ(psx_kernel_bless_dispatchable(0xA00), 0);
    // The second query answers from the stored verdict, so verifies stays at 3: one for each entry
    // asked, none for 0x604 or 0x2000.
    EXPECT_EQ(psx_kernel_bless_dispatchable(0xA00), 0);

    KernelBlessStats st{};
    psx_kernel_bless_stats(&st);
    EXPECT_EQ(st.verifies, 3u);
    EXPECT_EQ(st.verified_equal, 2u);
    EXPECT_EQ(st.found_different, 1u);
    EXPECT_EQ(st.patch_skips, 1u);

    // A store inside body 0 forgets it; the bytes still match, so it verifies again.
    psx_write_byte(0x80000610, memory_get_ram_ptr()[0x610]);
    // The store wrote back the same value and still dropped the verdict, because invalidation goes
    // by address and the bytes are compared only at the next query.
    psx_kernel_bless_stats(&st);
    EXPECT_EQ(st.invalidations, 1u);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x600), 1);
    psx_kernel_bless_stats(&st);
    EXPECT_EQ(st.verifies, 4u);

    // The range ends at 0x600, before the first body, yet it overlaps the window that starts at
    // 0x500. That is enough to drop the verdicts of all bodies.
    psx_kernel_bless_note_range(0x400, 0x200);  // a loaded range touching the window
    psx_kernel_bless_stats(&st);
    EXPECT_EQ(st.verified_equal, 0u);
    EXPECT_EQ(st.found_different, 0u);

    // Code loaded at run time over the window's last byte forgets every body; beside it, none.
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x600), 1);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0xA00), 0);
    // The window ends before 0x1500, so this range only adjoins it and both verdicts stay.
    // Starting at 0x14FF it overlaps by one byte.
    dirty_ram_mark_executable_range(0x1500, 0x100);
    psx_kernel_bless_stats(&st);
    EXPECT_EQ(st.verified_equal, 1u);
    EXPECT_EQ(st.found_different, 1u);
    const uint64_t invalidations = st.invalidations;
    dirty_ram_mark_executable_range(0x14FF, 0x100);
    psx_kernel_bless_stats(&st);
    EXPECT_EQ(st.verified_equal, 0u);
    EXPECT_EQ(st.found_different, 0u);
    // Two, not three: body 0x800 had no verdict since the last drop, and only held verdicts count.
    EXPECT_EQ(st.invalidations, invalidations + 2);
}

TEST_F(KernelBlessTest, PatchComparisonSkipsOnlyInsideRanges)
{
    const PsxKernelPatchRange ranges[] = {{0x10, 0x20}, {0x30, 0x40}};
    uint8_t ram[0x50], rom[0x50];
    for (int i = 0; i < 0x50; ++i)
        ram[i] = rom[i] = uint8_t(i);
    uint64_t skips = 0;
    ram[0x15] = 0xEE;
    ram[0x3F] = 0xEE;
    // Both differing bytes lie inside ranges, 0x3F being the last byte of the second, so the
    // result is equal and each adds one skip.
    EXPECT_EQ(psx_kernel_patch_cmp(ranges, 2, ram, rom, 0, 0, 0, 0x50, &skips), 0);
    EXPECT_EQ(skips, 2u);
    // Range ends are exclusive: 0x20 is just past the first range, so its difference counts.
    // Comparing from 0x21 leaves it out again.
    ram[0x20] = 0xEE;
    EXPECT_EQ(psx_kernel_patch_cmp(ranges, 2, ram, rom, 0, 0, 0, 0x50, nullptr), 1);
    EXPECT_EQ(psx_kernel_patch_cmp(ranges, 2, ram, rom, 0, 0, 0x21, 0x30, nullptr), 0);
    EXPECT_EQ(psx_kernel_patch_ends_at(ranges, 2, 0x40), 1);
    EXPECT_EQ(psx_kernel_patch_ends_at(ranges, 2, 0x30), 0);
}

TEST_F(KernelBlessTest, WindowBeyondTheRomEndsTheProcess)
{
    // The window would read ROM from 0x70000 to 0x90000, past the end at 0x80000. The check exits
    // the process, so it runs in a child.
    psx_bios_image.kbless_ram_lo = 0;
    psx_bios_image.kbless_ram_hi = 0x20000;
    psx_bios_image.kbless_rom_off = 0x70000;
    EXPECT_EXIT(psx_kernel_bless_dispatchable(0x600), ::testing::ExitedWithCode(1),
                "FATAL: psx_bios_image kbless window \\[0x70000,\\+0x20000\\) exceeds the 524288-byte ROM\n");
}

TEST_F(DirtyRamTest, OverlayWatchCountsWritesPerPage)
{
    overlay_watch_set_range(0x30000, 0x2000);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x30000, 0x2000), 0u);
    psx_write_word(0x80030010, 1);
    psx_write_byte(0x80031000, 1);
    psx_write_byte(0x80032000, 1);  // not watched
    EXPECT_EQ(overlay_watch_pagegen_sum(0x30000, 0x2000), 2u);
    // One byte of length still counts its whole page, here only page 0x30 with its single store.
    EXPECT_EQ(overlay_watch_pagegen_sum(0x30000, 1), 1u);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x800000, 4), 0u);
    // Ending the watch stops the counting but keeps the count reached, so the sum stays at 2 after
    // the next store.
    overlay_watch_clear_range(0x30000, 0x1000);
    psx_write_word(0x80030010, 2);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x30000, 0x2000), 2u);
    overlay_watch_invalidate_after_ram_restore();
    // A restore bypasses the bus, so the counts are raised by hand; whoever remembered the old sum
    // then sees a different one.
    EXPECT_EQ(overlay_watch_pagegen_sum(0x30000, 0x2000), 4u);

    // Interpreter marks on a page whose marked word is written are dropped.
    g_dirty_ram_exec_page_bitmap[0x40 >> 5] |= 1u << (0x40 & 31);
    // Each page has 128 bytes here, one bit per word. Byte 3 covers offsets 0x60 to 0x7F, so the
    // halfword store at 0x62 hits a marked word.
    g_dirty_ram_exec_pc_bitmap[0x40 * 128 + 3] = 0xFF;
    // This mark is in the third plane and at the start of the page, far from the store, and it
    // must go too: marks are dropped by page, not by word.
    g_dirty_ram_dispatch_seg_bitmap[(2 * PSX_RAM_PAGES + 0x40) * 128] = 0xFF;
    g_dirty_ram_dispatch_page_bitmap[0x40 >> 5] |= 1u << (0x40 & 31);
    psx_write_half(0x80040062, 7);
    EXPECT_EQ(g_dirty_ram_exec_page_bitmap[0x40 >> 5], 0u);
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[0x40 * 128 + 3], 0);
    EXPECT_EQ(g_dirty_ram_dispatch_seg_bitmap[(2 * PSX_RAM_PAGES + 0x40) * 128], 0);
}

// A store into a word of run code drops its page's marks, on every path a store can take: a data
// page nobody follows, and pages a watcher follows, whose watchers still see it. Data stored
// beside the code first leaves the marks and their count as they were.
TEST_F(DirtyRamTest, StoresIntoRunCodeDropItsPagesMarksAndDataBesideItLeavesThem)
{
    std::vector<uint8_t> image(0x1000, 0x11);
    std::memcpy(memory_get_ram_ptr() + 0x50000, image.data(), image.size());
    dirty_ram_register_text_image(0x50000, image.data(), uint32_t(image.size()));
    overlay_watch_set_range(0x60000, 0x1000);
    const auto mark = [](uint32_t page) {
        g_dirty_ram_exec_page_bitmap[page >> 5] |= 1u << (page & 31);
        g_dirty_ram_dispatch_page_bitmap[page >> 5] |= 1u << (page & 31);
        // Run words at 0x00 and 0x14 and a dispatched one at 0x1C of four 32-byte spans over the page.
        for (const uint32_t k : {0u, 37u, 70u, 127u}) {
            // Bits 0 and 5 stand for the words at 0x00 and 0x14 of a span, and 0x80 for the one at
            // 0x1C. Spans 0, 37, 70 and 127 begin at 0x000, 0x4A0, 0x8C0 and 0xFE0.
            g_dirty_ram_exec_pc_bitmap[page * 128 + k] = 0x21;
            g_dirty_ram_dispatch_pc_bitmap[page * 128 + k] = 0x80;
            for (uint32_t plane = 0; plane < 3; ++plane)
                g_dirty_ram_dispatch_seg_bitmap[(plane * PSX_RAM_PAGES + page) * 128 + k] = 0x01;
        }
    };
    const auto marked = [](uint32_t page) {
        bool any = (g_dirty_ram_exec_page_bitmap[page >> 5] >> (page & 31)) & 1;
        for (uint32_t k = 0; k < 128; ++k) {
            any |= g_dirty_ram_exec_pc_bitmap[page * 128 + k] || g_dirty_ram_dispatch_pc_bitmap[page * 128 + k];
            for (uint32_t plane = 0; plane < 3; ++plane)
                any |= g_dirty_ram_dispatch_seg_bitmap[(plane * PSX_RAM_PAGES + page) * 128 + k] != 0;
        }
        return any;
    };
    const auto store = [](uint32_t addr, uint32_t width, uint32_t value) {
        if (width == 4)
            psx_write_word(addr, value);
        else if (width == 2)
            psx_write_half(addr, value);
        else
            psx_write_byte(addr, value);
        // A shift by 32 would be undefined, so full words get their mask separately. Reading back
        // proves that the slower path still stored the value.
        const uint32_t mask = width == 4 ? ~0u : (1u << 8 * width) - 1;
        EXPECT_EQ(psx_read_word(addr & ~3u) >> (8 * (addr & 3)) & mask, value);
    };
    // Each data address misses the marked words and each code address hits one. In the first row
    // 0xFF8 is word 0x18 of the last span, unmarked, and 0xFFC is its dispatched word 0x1C.
    struct Case {
        const char* what;
        uint32_t data, code, width, value;
    } cases[] = {
        {"a word over a dispatched word", 0x80040FF8, 0x80040FFC, 4, 0x12345678u},
        {"a byte over a run word", 0x80040123, 0x800404B7, 1, 0xAB},
        {"kernel page", 0x80003010, 0x800038C2, 2, 0xBEEF},
        {"text image page", 0x80050200, 0x80050014, 1, 0x22},
        {"overlay page", 0x80060400, 0x800604A0, 4, 7},
        {"traced value", 0x80040404, 0x80040FE0, 4, 0x2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t off = c.code & 0x1FFFFF, page = off >> PSX_PAGE_SHIFT;
        mark(page);
        // The next page is marked as a control: it must keep its marks and its count when the page
        // beside it loses them.
        mark(page + 1);
        const uint32_t gen = dirty_ram_exec_clear_gen(off), next_gen = dirty_ram_exec_clear_gen(off + 0x1000);
        const uint32_t pagegen = overlay_watch_pagegen_sum(0x60000, 0x1000);
        store(c.data, c.width, c.value);
        EXPECT_TRUE(marked(page)) << "data beside the code";
        EXPECT_EQ(dirty_ram_exec_clear_gen(off), gen);
        EXPECT_EQ(overlay_watch_pagegen_sum(0x60000, 0x1000), pagegen + (page == 0x60));
        store(c.code, c.width, c.value);
        EXPECT_FALSE(marked(page));
        EXPECT_TRUE(marked(page + 1)) << "only the written page loses its marks";
        EXPECT_NE(dirty_ram_exec_clear_gen(off), gen);
        EXPECT_EQ(dirty_ram_exec_clear_gen(off + 0x1000), next_gen) << "only the written page's count moves";
        // Both stores of the overlay case are counted, two in all, although the second also
        // dropped the marks. For the other pages the sum stays put.
        EXPECT_EQ(overlay_watch_pagegen_sum(0x60000, 0x1000), pagegen + 2 * (page == 0x60));
    }
    EXPECT_TRUE(dirty_ram_page_marked(0x3000)) << "the kernel store still marks its page";
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(2), 1u << (0x50 & 31)) << "the text guard still saw its store";

    // A page without marks keeps the marks of the others and their generation.
    const uint32_t gen = dirty_ram_exec_clear_gen(0x70000);
    psx_write_word(0x80070000, 1);
    EXPECT_EQ(dirty_ram_exec_clear_gen(0x70000), gen);
    EXPECT_TRUE(marked(0x41));
    dirty_ram_unregister_text_image();
    overlay_watch_clear_range(0x60000, 0x1000);
}

TEST_F(DirtyRamTest, BitmapSaveAndRestore)
{
    // 16 words of 32 pages of 4 KiB make 2 MiB. The array passed in is longer, and its words 16
    // and 17 are set to show that the surplus is ignored.
    EXPECT_EQ(dirty_ram_get_bitmap_word_count(), 16u);
    const uint32_t words[20] = {0xF, 0, 0, 0x80000000u, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFFFF, 0xFFFF, 0, 0};
    const uint32_t gen = g_dirty_ram_code_gen;
    dirty_ram_set_bitmap_words(words, 20);
    // A restore moves the generation once, however many pages it marks.
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
    EXPECT_EQ(dirty_ram_get_bitmap_word(3), 0x80000000u);
    EXPECT_EQ(dirty_ram_get_bitmap_word(16), 0u);  // beyond 2 MiB: not copied
    EXPECT_EQ(dirty_ram_get_bitmap_word(64), 0u);
    dirty_ram_reset_for_boot();
    EXPECT_EQ(dirty_ram_get_bitmap_word(0), 0u);
}

}  // namespace
