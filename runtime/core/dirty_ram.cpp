// Code-page tracking: dirty pages, the game's text image, the kernel bless and overlay page
// generations. Every RAM store reaches the hooks here through the memory bus.
#include "psx/dirty_ram.h"

#include "psx/core_upcalls.h"
#include "psx/env_switch.h"
#include "psx/guest_events.h"
#include "psx/memory.h"
#include "psx/ram_pages.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Decides whether guest code at a RAM address may run natively, by keeping cheap per-page marks at
// store time and leaving the byte comparisons to dispatch time. Store hooks set modified or dirty
// bits, raise page generations and drop earlier verdicts; the dispatch queries then read those
// bits and compare memory when a mark leaves the answer open. Game text is compared with a
// registered image, kernel bodies with the BIOS ROM, and both kinds of verdict persist until a
// store, a bless, a resync or a reset drops them. RAM replaced in bulk skips the store hooks, so
// the restore functions must run afterwards to rebuild or forget what was derived from the old
// contents.
uint32_t g_dirty_ram_code_gen = 1;
// From this offset up, dirty_rule reports RAM as dirty whatever the bitmap says; below it the page
// bits decide, apart from the gap between 0x10000 and g_text_image_lo.
uint32_t g_overlay_region_floor = 0x98000;
uint32_t g_text_image_lo = 0x10000;
// Counts refused queries, not distinct addresses: asking again about the same diverged page adds
// one each time.
uint64_t g_text_native_blocked = 0;
int32_t g_text_diverged_pages = 0;
uint64_t g_text_exact_mismatches = 0;

uint32_t g_dirty_ram_store_watch_pages[PSX_PAGE_BITMAP_WORDS] = {0xFFFFu};  // kernel RAM from the start
uint32_t g_dirty_ram_exec_page_bitmap[PSX_PAGE_BITMAP_WORDS];
uint8_t g_dirty_ram_exec_pc_bitmap[PSX_RAM_PAGES * 128];
uint32_t g_dirty_ram_exec_clear_gens[PSX_RAM_PAGES];
uint32_t g_dirty_ram_links_moved;
uint8_t g_dirty_ram_dispatch_pc_bitmap[PSX_RAM_PAGES * 128];
// Three planes laid end to end, each with 128 bytes per page, so the slice for a page in a given
// plane starts at (plane * PSX_RAM_PAGES + page) * 128.
uint8_t g_dirty_ram_dispatch_seg_bitmap[3 * PSX_RAM_PAGES * 128];
uint32_t g_dirty_ram_dispatch_page_bitmap[PSX_PAGE_BITMAP_WORDS];

namespace {

constexpr uint32_t kKernelTop = 0xFFFF;  // stores up to here always mark their page
constexpr uint32_t kMaxBodies = 4096;

uint32_t dirty_ram_bitmap[PSX_PAGE_BITMAP_WORDS];
// Set when a store put a byte that differs from the image into the page, or when a resync found a
// difference. It is a hint that a comparison is needed, not proof that a given function changed.
uint32_t text_modified_bitmap[PSX_PAGE_BITMAP_WORDS];
// Set once a comparison in dirty_ram_text_native_ok has failed. From then on the whole page is
// refused without comparing, until a bless, resync, registration or boot reset clears the bit.
uint32_t text_diverged_bitmap[PSX_PAGE_BITMAP_WORDS];
uint32_t overlay_watch_bitmap[PSX_PAGE_BITMAP_WORDS];
// Raised by stores into watched pages. Callers see these through overlay_watch_pagegen_sum.
uint32_t overlay_page_gen[PSX_RAM_PAGES];

// Points at the caller's buffer, which is not copied: it must stay valid and writable while
// registered, because dirty_ram_text_bless writes into it.
uint8_t* text_ref_image = nullptr;
uint32_t text_ref_lo = 0;
// Exclusive end, already clipped to the RAM size at registration, so text comparisons within
// [text_ref_lo, text_ref_hi) stay inside RAM.
uint32_t text_ref_hi = 0;
// Per text page, whether it differed from the image at its last comparison and the RAM page stamp
// of that comparison (0: none since the image last changed). A resync after every snapshot load
// compares again only the pages written since.
uint8_t text_page_differs[PSX_RAM_PAGES];
uint64_t text_page_compared[PSX_RAM_PAGES];
// text_resync uses one page number for both its own tables and the RAM page stamps, so the two
// page sizes have to agree.
static_assert(PSX_RAM_PAGE_SHIFT == PSX_PAGE_SHIFT);
TextExactMismatch s_last_mismatch = {};

// -1 is undecided, 0 off, 1 on. The decision is taken at the first dispatch query and holds until
// the boot reset puts -1 back.
int32_t kbless_enabled = -1;
uint32_t s_kb_lo = 0;
uint32_t s_kb_span = 0;
uint32_t s_kb_rom_off = 0;
const PsxKernelPatchRange* s_kb_pr = nullptr;
uint32_t s_kb_pr_n = 0;
// One verdict per body, by its index in psx_bios_kernel_bodies: 0 not verified, 1 equal to the
// ROM, 2 different. Both verdicts are kept, so a body that differs is not compared again until
// something resets it to 0.
uint8_t kbless_state[kMaxBodies];
uint64_t kbless_native_hits = 0;
uint64_t kbless_verifies = 0;
uint64_t kbless_mismatches = 0;
uint64_t kbless_invalidations = 0;
uint64_t kbless_patch_skips = 0;

bool test_bit(const uint32_t* bm, uint32_t page) { return (bm[page >> 5] >> (page & 31)) & 1; }
void set_bit(uint32_t* bm, uint32_t page) { bm[page >> 5] |= 1u << (page & 31); }
void clear_bit(uint32_t* bm, uint32_t page) { bm[page >> 5] &= ~(1u << (page & 31)); }

// g_dirty_ram_store_watch_pages after a change of the overlay watch or the text image.
void store_watch_refresh()
{
    static_assert((kKernelTop + 1) >> PSX_PAGE_SHIFT == 16, "kernel RAM is the first 16 pages");
    // Rebuilds the map from its three sources instead of clearing single bits: a page dropped from
    // the overlay watch may still be needed for the kernel or the text image.
    std::memcpy(g_dirty_ram_store_watch_pages, overlay_watch_bitmap, sizeof overlay_watch_bitmap);
    g_dirty_ram_store_watch_pages[0] |= 0xFFFFu;
    if (text_ref_image)
        for (uint32_t page = text_ref_lo >> PSX_PAGE_SHIFT; page < PSX_RAM_PAGES && (page << PSX_PAGE_SHIFT) < text_ref_hi;
             ++page)
            set_bit(g_dirty_ram_store_watch_pages, page);
}

bool force_interp()
{
    static PsxEnvSwitch s{"PSX_FORCE_INTERP", psx_env_rule_on_when_set};
    return psx_env_get(&s) != 0;
}

bool shellwin_interp()
{
    static PsxEnvSwitch s{"PSX_SHELLWIN_INTERP", psx_env_rule_on_when_set};
    return psx_env_get(&s) != 0;
}

bool kernel_bless_allowed()
{
    static PsxEnvSwitch s{"PSX_KERNEL_BLESS", psx_env_rule_on_unless_zero};
    return psx_env_get(&s) != 0;
}

bool kernel_patch_ranges_allowed()
{
    static PsxEnvSwitch s{"PSX_KERNEL_PATCH_RANGES", psx_env_rule_on_unless_zero};
    return psx_env_get(&s) != 0;
}

// Pages [first, last] of a range, clipped to RAM; false for an empty or outside range.
bool page_span(uint32_t offset, uint32_t len, uint32_t* first, uint32_t* last)
{
    const uint32_t size = g_psx_ram_size;
    if (len == 0 || offset >= size)
        return false;
    // The last byte is used, not the end, so a range that stops on a page boundary does not take
    // in the next page. Offset 0xFFC with length 8 ends at 0x1003 and gives pages 0 and 1; with
    // length 4 it ends at 0xFFF and gives page 0 alone.
    uint32_t end = offset + len - 1;
    // A sum that wraps past 32 bits comes out below the offset; it is clipped to the end of RAM
    // like one that is merely too long.
    if (end < offset || end >= size)
        end = size - 1;
    *first = offset >> PSX_PAGE_SHIFT;
    *last = end >> PSX_PAGE_SHIFT;
    return true;
}

uint32_t ram_offset(uint32_t addr)
{
    // Removes the segment bits, so 0x80010000 and 0xA0010000 both become 0x10000. Addresses below
    // PSX_RAM_MAX are then folded onto the installed RAM; higher ones are left as they are, so
    // that the later size checks reject them instead of mistaking them for RAM.
    const uint32_t phys = addr & 0x1FFFFFFF;
    return phys < PSX_RAM_MAX ? phys & g_psx_ram_mask : phys;
}

bool dirty_rule(uint32_t off)
{
    // Must come first: it keeps the page index within the bitmap, and addresses outside RAM are
    // not dirty even when interpretation is forced.
    if (off >= g_psx_ram_size)
        return false;
    if (force_interp() && off > kKernelTop)
        return true;
    if (shellwin_interp() && off >= 0x30000 && off < 0x5B000)
        return true;
    // With the initial values 0x98000 and 0x10000, offset 0x20000 goes by its page bit and 0x98000
    // is dirty without a look at the bitmap. Were g_text_image_lo 0x20000, offsets 0x10000 to
    // 0x1FFFF would be dirty as well, while the kernel below 0x10000 would still go by its bits.
    if (off < g_overlay_region_floor && (off < 0x10000 || off >= g_text_image_lo))
        return test_bit(dirty_ram_bitmap, off >> PSX_PAGE_SHIFT);
    return true;
}

void kbless_forget_all()
{
    // Goes through the whole table, and counts an invalidation just for bodies that had a verdict,
    // so repeated calls do not inflate the statistics.
    for (uint32_t i = 0; i < kMaxBodies; ++i) {
        if (kbless_state[i] != 0) {
            kbless_state[i] = 0;
            ++kbless_invalidations;
        }
    }
}

bool kbless_overlaps(uint32_t offset, uint32_t len)
{
    // Half-open ranges: one that ends exactly at s_kb_lo does not overlap. While the decision is
    // still open no body has a verdict, so answering false then loses nothing.
    return kbless_enabled == 1 && len != 0 && offset < s_kb_lo + s_kb_span && s_kb_lo < offset + len;
}

// Bodies whose [start, end) holds the offset lose their verification.
void kbless_note_store(uint32_t offset)
{
    if (kbless_enabled != 1 || offset < s_kb_lo || offset - s_kb_lo >= s_kb_span)
        return;
    const uint32_t n = std::min(psx_bios_kernel_body_count, kMaxBodies);
    // The scan does not stop at the first hit, since the table is ordered by entry and bodies may
    // share bytes. A body marked different is reset too, because the store may have made it equal
    // again.
    for (uint32_t i = 0; i < n; ++i) {
        const PsxKernelBody& b = psx_bios_kernel_bodies[i];
        if (offset >= b.start && offset < b.end && kbless_state[i] != 0) {
            kbless_state[i] = 0;
            ++kbless_invalidations;
        }
    }
}

void kbless_decide()
{
    // kbless_state has kMaxBodies slots; a larger table turns the feature off, which lets
    // psx_kernel_bless_dispatchable index by body number without a bounds check.
    const bool on = kernel_bless_allowed() && psx_bios_kernel_body_count <= kMaxBodies;
    s_kb_lo = psx_bios_image.kbless_ram_lo;
    s_kb_span = psx_bios_image.kbless_ram_hi - psx_bios_image.kbless_ram_lo;
    s_kb_rom_off = psx_bios_image.kbless_rom_off;
    s_kb_pr = psx_bios_kernel_patch_ranges;
    // With no patch ranges in force the count is 0, and psx_kernel_patch_cmp then compares each
    // body in full.
    s_kb_pr_n = (s_kb_pr && kernel_patch_ranges_allowed()) ? psx_bios_kernel_patch_range_count : 0;
    if (!on || psx_bios_image.kbless_ram_hi <= psx_bios_image.kbless_ram_lo || !psx_bios_kernel_bodies) {
        kbless_enabled = 0;
        return;
    }
    // The sum is made in 64 bits so that it cannot wrap and pass the test. A window beyond the ROM
    // would make the later comparisons read past its end, so this ends the program.
    if (uint64_t(s_kb_rom_off) + s_kb_span > PSX_BIOS_ROM_SIZE) {
        std::fprintf(stderr, "FATAL: psx_bios_image kbless window [0x%X,+0x%X) exceeds the %u-byte ROM\n",
                     s_kb_rom_off, s_kb_span, PSX_BIOS_ROM_SIZE);
        std::fflush(stderr);
        std::exit(1);
    }
    kbless_enabled = 1;
}

bool text_differs(uint32_t off, uint32_t len)
{
    // Needs a registered image and a range that lies wholly inside it; the callers clip before
    // they get here.
    return std::memcmp(g_psx_ram + off, text_ref_image + (off - text_ref_lo), len) != 0;
}

void text_resync()
{
    // Both bitmaps start empty. Diverged pages are thereby given another chance, and the modified
    // bits are rebuilt below from real differences, which drops marks left by bytes that have
    // since been restored.
    std::memset(text_modified_bitmap, 0, sizeof text_modified_bitmap);
    std::memset(text_diverged_bitmap, 0, sizeof text_diverged_bitmap);
    g_text_diverged_pages = 0;
    if (!text_ref_image)
        return;
    const uint64_t now = psx_ram_pages_fold();
    const uint64_t* written = psx_ram_page_stamps();
    const uint32_t hi = std::min(text_ref_hi, g_psx_ram_size);
    for (uint32_t page = text_ref_lo >> PSX_PAGE_SHIFT; (page << PSX_PAGE_SHIFT) < hi; ++page) {
        // A page is compared when it has no stamp or was written after its last comparison;
        // otherwise the stored result is used. A page compared at stamp 7 and last written at 5 is
        // skipped, one written at 9 is compared.
        if (!text_page_compared[page] || written[page] > text_page_compared[page]) {
            // The first and last pages may be covered by the image in part, so the comparison is
            // cut to the bytes the image has.
            const uint32_t lo = std::max(text_ref_lo, page << PSX_PAGE_SHIFT);
            const uint32_t end = std::min(hi, (page + 1) << PSX_PAGE_SHIFT);
            text_page_differs[page] = lo < end && text_differs(lo, end - lo);
            text_page_compared[page] = now;
        }
        if (text_page_differs[page])
            set_bit(text_modified_bitmap, page);
    }
}

void text_forget_comparisons(uint64_t lo, uint64_t hi)
{
    // The bounds are 64-bit so that shifting the page number back to an offset cannot wrap and
    // keep the loop alive.
    for (uint64_t p = lo >> PSX_PAGE_SHIFT; p < PSX_RAM_PAGES && (p << PSX_PAGE_SHIFT) < hi; ++p)
        text_page_compared[p] = 0;
}

// A page's 128 bytes of word marks to zero, as plain vector stores: a string store's start-up
// costs more than these, and a store into a page of run code clears five such slices.
inline void zero_page_marks(uint8_t* p)
{
    typedef uint8_t Chunk __attribute__((vector_size(32)));
    const Chunk zero = {};
    std::memcpy(p, &zero, sizeof zero);
    std::memcpy(p + 32, &zero, sizeof zero);
    std::memcpy(p + 64, &zero, sizeof zero);
    std::memcpy(p + 96, &zero, sizeof zero);
}
static_assert(PSX_RAM_PAGES * 128 == sizeof g_dirty_ram_exec_pc_bitmap, "128 bytes of word marks a page");

}  // namespace

extern "C" void dirty_ram_drop_exec_marks(uint32_t page)
{
    // Raising the generation tells holders of an earlier value for this page that its marks have
    // gone, even if the same marks are set again later.
    ++g_dirty_ram_exec_clear_gens[page];
    ++g_dirty_ram_links_moved;
    clear_bit(g_dirty_ram_exec_page_bitmap, page);
    zero_page_marks(g_dirty_ram_exec_pc_bitmap + page * 128);
    // Interpreted code's pages mostly have no dispatch marks: their four slices, 4 KiB apart from
    // one another and seldom in the cache, are only touched for a page that has some.
    if (!test_bit(g_dirty_ram_dispatch_page_bitmap, page))
        return;
    clear_bit(g_dirty_ram_dispatch_page_bitmap, page);
    for (uint32_t plane = 0; plane < 3; ++plane)
        zero_page_marks(g_dirty_ram_dispatch_seg_bitmap + (plane * PSX_RAM_PAGES + page) * 128);
    zero_page_marks(g_dirty_ram_dispatch_pc_bitmap + page * 128);
}

extern "C" int dirty_ram_note_code_store(uint32_t offset)
{
    // A mark byte covers eight 4-byte words, or 32 bytes of code. Offset 0x10048 gives byte 0x802,
    // and its word number within that byte is 2, so the bit tested is 4.
    const uint32_t page = offset >> PSX_PAGE_SHIFT, byte = offset >> 5;
    const uint8_t bit = uint8_t(1u << ((offset >> 2) & 7));
    // The page bit is tested first, so a store into a page without run code costs one lookup. A
    // store into such a page that misses the marked words leaves the marks alone; one that hits
    // drops the marks of the whole page.
    if (!test_bit(g_dirty_ram_exec_page_bitmap, page) ||
        !((g_dirty_ram_exec_pc_bitmap[byte] | g_dirty_ram_dispatch_pc_bitmap[byte]) & bit))
        return 0;
    dirty_ram_drop_exec_marks(page);
    return 1;
}

extern "C" int dirty_ram_is_dirty(uint32_t addr) { return dirty_rule(ram_offset(addr)) ? 1 : 0; }

extern "C" int dirty_ram_page_marked(uint32_t offset)
{
    return offset < g_psx_ram_size && test_bit(dirty_ram_bitmap, offset >> PSX_PAGE_SHIFT);
}

extern "C" void dirty_ram_mark_executable_range(uint32_t offset, uint32_t len)
{
    uint32_t first, last;
    if (!page_span(offset, len, &first, &last))
        return;
    // Tested on the range as given. All verdicts are dropped, not just those of the bodies hit,
    // which avoids matching the range against each body.
    if (kbless_overlaps(offset, len))
        kbless_forget_all();
    for (uint32_t p = first; p <= last; ++p)
        set_bit(dirty_ram_bitmap, p);
    ++g_dirty_ram_code_gen;
}

extern "C" void dirty_ram_mark_kernel_write(uint32_t offset)
{
    if (offset > kKernelTop)
        return;
    const uint32_t page = offset >> PSX_PAGE_SHIFT;
    // The generation rises with the first store that dirties the page, not with later ones, so
    // frequent kernel data writes do not keep invalidating what depends on it.
    if (!test_bit(dirty_ram_bitmap, page)) {
        set_bit(dirty_ram_bitmap, page);
        ++g_dirty_ram_code_gen;
    }
    // Done even when the page was dirty already: a body in it may have been verified since the
    // previous store.
    kbless_note_store(offset);
}

extern "C" void dirty_ram_clear_image_baseline(void)
{
    if (g_overlay_region_floor <= 0x10000)
        return;
    const uint32_t lo = std::max(g_text_image_lo, 0x10000u);
    const uint32_t hi = std::min(g_overlay_region_floor, g_psx_ram_size);
    // Steps to the start of the next page, so an unaligned start works: 0x10800 goes on to
    // 0x11000. A page that lies partly in the range is cleared as a whole.
    for (uint32_t off = lo; off < hi; off = (off | 0xFFF) + 1)
        clear_bit(dirty_ram_bitmap, off >> PSX_PAGE_SHIFT);
    ++g_dirty_ram_links_moved;
}

extern "C" const uint32_t* dirty_ram_get_bitmap(void) { return dirty_ram_bitmap; }

// Words needed for the installed RAM, rounded up: 2 MiB has 512 pages of 4 KiB, which gives 16.
// The array itself is sized for the largest RAM.
extern "C" uint32_t dirty_ram_get_bitmap_word_count(void) { return ((g_psx_ram_size >> PSX_PAGE_SHIFT) + 31) >> 5; }

extern "C" uint32_t dirty_ram_get_bitmap_word(uint32_t i) { return i < PSX_PAGE_BITMAP_WORDS ? dirty_ram_bitmap[i] : 0; }

extern "C" void dirty_ram_set_bitmap_words(const uint32_t* src, uint32_t n)
{
    // Cleared before the copy, so words the source lacks read as zero, and a null source leaves
    // the bitmap empty. Surplus source words are ignored.
    std::memset(dirty_ram_bitmap, 0, sizeof dirty_ram_bitmap);
    ++g_dirty_ram_links_moved;
    if (src)
        std::memcpy(dirty_ram_bitmap, src, std::min(n, dirty_ram_get_bitmap_word_count()) * sizeof(uint32_t));
    ++g_dirty_ram_code_gen;
}

extern "C" void dirty_ram_reset_for_boot(void)
{
    std::memset(dirty_ram_bitmap, 0, sizeof dirty_ram_bitmap);
    std::memset(text_modified_bitmap, 0, sizeof text_modified_bitmap);
    std::memset(text_diverged_bitmap, 0, sizeof text_diverged_bitmap);
    std::memset(overlay_watch_bitmap, 0, sizeof overlay_watch_bitmap);
    // Has to follow the clearing of the overlay watch, which it copies. A text image that is still
    // registered keeps its pages in the store watch.
    store_watch_refresh();
    std::memset(overlay_page_gen, 0, sizeof overlay_page_gen);
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    // Raised instead of zeroed: going back to 0 could match a value someone kept from before the
    // reset.
    for (uint32_t& g : g_dirty_ram_exec_clear_gens)
        ++g;
    ++g_dirty_ram_links_moved;
    std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_seg_bitmap, 0, sizeof g_dirty_ram_dispatch_seg_bitmap);
    std::memset(g_dirty_ram_dispatch_page_bitmap, 0, sizeof g_dirty_ram_dispatch_page_bitmap);
    g_text_diverged_pages = 0;
    ++g_dirty_ram_code_gen;
    // Called last, so that the upcall finds the tables here already reset.
    g_psx_native_code_upcalls.rearm_after_reset();
}

extern "C" void dirty_ram_register_text_image(uint32_t offset, uint8_t* data, uint32_t size)
{
    if (!data || size == 0 || offset >= g_psx_ram_size)
        return;
    text_ref_image = data;
    text_ref_lo = offset;
    // The size is clipped before the addition, so the end can neither wrap nor pass the end of
    // RAM.
    text_ref_hi = offset + std::min(size, g_psx_ram_size - offset);
    // The stored results were made against the previous image and say nothing about this one.
    text_forget_comparisons(0, PSX_RAM_MAX);
    store_watch_refresh();
    std::memset(text_modified_bitmap, 0, sizeof text_modified_bitmap);
    std::memset(text_diverged_bitmap, 0, sizeof text_diverged_bitmap);
    g_text_native_blocked = 0;
    g_text_diverged_pages = 0;
    g_text_exact_mismatches = 0;
    s_last_mismatch = {};
}

extern "C" int dirty_ram_text_image_registered(void) { return text_ref_image != nullptr; }

extern "C" void dirty_ram_unregister_text_image(void)
{
    text_ref_image = nullptr;
    text_ref_lo = text_ref_hi = 0;
    // Runs after the pointer is null, so the image's pages leave the store watch unless the kernel
    // or an overlay needs them.
    store_watch_refresh();
}

extern "C" void text_guard_note_write(uint32_t offset, uint32_t value, uint32_t len)
{
    // Rejects stores that are not wholly inside the image. The length limit also keeps the
    // comparison within the four bytes copied from the value.
    if (!text_ref_image || offset < text_ref_lo || len > 4 || offset + len > text_ref_hi)
        return;
    uint8_t bytes[4];
    std::memcpy(bytes, &value, sizeof bytes);
    // Storing the value the image already has leaves the page unmarked. The bit is not cleared
    // when the old bytes are written back; the comparison at dispatch then finds them equal.
    if (std::memcmp(bytes, text_ref_image + (offset - text_ref_lo), len) != 0)
        set_bit(text_modified_bitmap, offset >> PSX_PAGE_SHIFT);
}

extern "C" int dirty_ram_text_native_ok(uint32_t addr)
{
    if (force_interp() && addr > kKernelTop)
        return 0;
    const uint32_t off = ram_offset(addr);
    // Outside the image there is nothing to compare with, so the dirty rule alone decides.
    if (!text_ref_image || off < text_ref_lo || off >= text_ref_hi)
        return dirty_rule(off) ? 0 : 1;
    const uint32_t page = off >> PSX_PAGE_SHIFT;
    if (test_bit(text_diverged_bitmap, page)) {
        ++g_text_native_blocked;
        return 0;
    }
    // The usual quick way out. The dirty bit is consulted too, since
    // dirty_ram_mark_executable_range marks pages without going through text_guard_note_write.
    if (!test_bit(text_modified_bitmap, page) && !test_bit(dirty_ram_bitmap, page))
        return 1;
    // Looks at 256 bytes from the address, fewer at the end of the image: with an end of 0x98000,
    // offset 0x97F80 gets 128 bytes. A match sets no state, so a marked page is compared again on
    // the next query.
    const uint32_t end = std::min(off + 256, text_ref_hi);
    if (!text_differs(off, end - off))
        return 1;
    set_bit(text_diverged_bitmap, page);
    // Counted once per page, because later queries for it return at the diverged test above.
    ++g_text_diverged_pages;
    ++g_text_native_blocked;
    return 0;
}

extern "C" int dirty_ram_text_native_ok_ranges_from(const uint32_t* ranges, uint32_t count)
{
    if (!ranges || count == 0 || !text_ref_image || force_interp()) {
        ++g_text_native_blocked;
        return 0;
    }
    // The array holds pairs of address and length, so it must have 2 * count entries. Every range
    // has to pass; the first that fails ends the check.
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t off = ranges[2 * i] & 0x1FFFFFFF;
        const uint32_t len = ranges[2 * i + 1];
        // Written as a subtraction after off is known to be below the end, so a huge length cannot
        // wrap past the test.
        if (len == 0 || off < text_ref_lo || off >= text_ref_hi || len > text_ref_hi - off) {
            ++g_text_native_blocked;
            return 0;
        }
        bool touched = false;
        // A range may cross pages: offset 0x10FF0 with length 0x20 looks at pages 0x10 and 0x11.
        // If neither is marked, the comparison is skipped.
        for (uint32_t p = off >> PSX_PAGE_SHIFT; p <= (off + len - 1) >> PSX_PAGE_SHIFT; ++p)
            touched = touched || test_bit(text_modified_bitmap, p) || test_bit(dirty_ram_bitmap, p);
        if (!touched)
            continue;
        const uint8_t* ram = g_psx_ram + off;
        const uint8_t* img = text_ref_image + (off - text_ref_lo);
        const auto diff = std::mismatch(ram, ram + len, img);
        if (diff.first != ram + len) {
            const uint32_t at = off + uint32_t(diff.first - ram);
            // Keeps the range, the offset of its first differing byte, and the RAM and image
            // values there. The diverged bit is not set, so other functions in the page can still
            // pass their own exact check.
            s_last_mismatch = {off, len, at, *diff.first, *diff.second};
            ++g_text_exact_mismatches;
            ++g_text_native_blocked;
            return 0;
        }
    }
    return 1;
}

extern "C" int dirty_ram_text_native_ok_ranges(const uint32_t* ranges, uint32_t count)
{
    return dirty_ram_text_native_ok_ranges_from(ranges, count);
}

extern "C" void dirty_ram_text_bless(uint32_t offset, const uint8_t* src, uint32_t len)
{
    if (!text_ref_image || !src || len == 0)
        return;
    // Cuts the source to the part inside the image. The 64-bit sum keeps offset + len from
    // wrapping.
    const uint64_t lo = std::max<uint64_t>(offset, text_ref_lo);
    const uint64_t hi = std::min<uint64_t>(uint64_t(offset) + len, text_ref_hi);
    if (lo >= hi)
        return;
    uint8_t* img = text_ref_image + (lo - text_ref_lo);
    const uint8_t* from = src + (lo - offset);
    if (std::memcmp(img, from, hi - lo) == 0)
        return;
    std::memcpy(img, from, hi - lo);
    // The image changed while RAM's write stamps did not, so without this the next resync would
    // reuse results made against the old bytes.
    text_forget_comparisons(lo, hi);
    for (uint64_t p = lo >> PSX_PAGE_SHIFT; p <= (hi - 1) >> PSX_PAGE_SHIFT; ++p) {
        // Lifts the refusal but leaves the modified bit set, so the next query compares RAM with
        // the new image bytes instead of assuming they match.
        if (test_bit(text_diverged_bitmap, uint32_t(p))) {
            clear_bit(text_diverged_bitmap, uint32_t(p));
            --g_text_diverged_pages;
        }
    }
}

extern "C" void dirty_ram_text_guard_resync_after_restore(void) { text_resync(); }
extern "C" uint64_t dirty_ram_text_native_blocked(void) { return g_text_native_blocked; }
extern "C" int32_t dirty_ram_text_diverged_pages(void) { return g_text_diverged_pages; }

extern "C" uint32_t dirty_ram_text_modified_bitmap_word(uint32_t i)
{
    return i < PSX_PAGE_BITMAP_WORDS ? text_modified_bitmap[i] : 0;
}

extern "C" uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t i)
{
    return i < PSX_PAGE_BITMAP_WORDS ? text_diverged_bitmap[i] : 0;
}

extern "C" void dirty_ram_text_exact_mismatch_stats(uint64_t* count, TextExactMismatch* record)
{
    if (count)
        *count = g_text_exact_mismatches;
    if (record)
        *record = s_last_mismatch;
}

extern "C" int psx_kernel_patch_cmp(const PsxKernelPatchRange* ranges, uint32_t n, const uint8_t* ram,
                                    const uint8_t* rom, uint32_t lo, uint32_t rom_off, uint32_t start,
                                    uint32_t end, uint64_t* skips)
{
    // An empty or inverted stretch counts as equal. That covers a body that starts inside a patch
    // range, where no bytes come before the range to compare.
    auto differs = [&](uint32_t from, uint32_t to) {
        return from < to && std::memcmp(ram + from, rom + rom_off + (from - lo), to - from) != 0;
    };
    uint32_t pos = start;
    // Compares the stretches between patch ranges and ignores the ranges themselves. For a body
    // 0x500 to 0x600 with a patch range 0x520 to 0x530, it compares 0x500-0x51F and 0x530-0x5FF
    // and adds one skip. The ranges must be sorted by start, since the loop stops at the first
    // that begins at or after the end.
    for (uint32_t i = 0; i < n && pos < end; ++i) {
        if (pos >= ranges[i].end)
            continue;
        if (ranges[i].start >= end)
            break;
        if (differs(pos, ranges[i].start))
            return 1;
        if (skips)
            ++*skips;
        pos = std::min(ranges[i].end, end);
    }
    return differs(pos, end) ? 1 : 0;
}

extern "C" int psx_kernel_patch_ends_at(const PsxKernelPatchRange* ranges, uint32_t n, uint32_t offset)
{
    for (uint32_t i = 0; ranges && i < n; ++i)
        if (ranges[i].end == offset)
            return 1;
    return 0;
}

extern "C" int psx_kernel_patch_range_ends_at(uint32_t offset) { return psx_kernel_patch_ends_at(s_kb_pr, s_kb_pr_n, offset); }

extern "C" int psx_kernel_bless_dispatchable(uint32_t offset)
{
    if (kbless_enabled < 0)
        kbless_decide();
    if (kbless_enabled != 1 || offset < s_kb_lo || offset - s_kb_lo >= s_kb_span)
        return 0;
    const PsxKernelBody* bodies = psx_bios_kernel_bodies;
    const uint32_t n = psx_bios_kernel_body_count;
    // The search relies on the table being sorted by entry. An address in the middle of a body is
    // refused: it has to equal an entry.
    const PsxKernelBody* it = std::lower_bound(bodies, bodies + n, offset,
                                               [](const PsxKernelBody& b, uint32_t e) { return b.entry < e; });
    if (it == bodies + n || it->entry != offset)
        return 0;
    const uint32_t i = uint32_t(it - bodies);
    if (kbless_state[i] == 2)
        return 0;
    if (kbless_state[i] == 0) {
        ++kbless_verifies;
        // A body outside the window or RAM cannot be checked against the ROM: never native.
        const bool inside = it->start >= s_kb_lo && it->end <= s_kb_lo + s_kb_span && it->start <= it->end &&
                            it->end <= g_psx_ram_size;
        if (!inside || psx_kernel_patch_cmp(s_kb_pr, s_kb_pr_n, g_psx_ram, memory_get_bios_ptr(), s_kb_lo,
                                            s_kb_rom_off, it->start, it->end, &kbless_patch_skips) != 0) {
            kbless_state[i] = 2;
            ++kbless_mismatches;
            return 0;
        }
        kbless_state[i] = 1;
    }
    // Counts each permitted dispatch, whether the body was verified just now or earlier.
    ++kbless_native_hits;
    return 1;
}

extern "C" void psx_kernel_bless_note_range(uint32_t offset, uint32_t len)
{
    if (kbless_overlaps(offset, len))
        kbless_forget_all();
}

extern "C" void psx_kernel_bless_stats(KernelBlessStats* stats)
{
    if (!stats)
        return;
    // Only bodies with a state slot can be tallied, while the reported body count is the full
    // table size.
    const uint32_t n = std::min(psx_bios_kernel_body_count, kMaxBodies);
    KernelBlessStats s = {};
    s.bodies = psx_bios_kernel_body_count;
    for (uint32_t i = 0; i < n; ++i) {
        s.verified_equal += kbless_state[i] == 1;
        s.found_different += kbless_state[i] == 2;
    }
    s.native_hits = kbless_native_hits;
    s.verifies = kbless_verifies;
    s.invalidations = kbless_invalidations;
    s.patch_ranges = s_kb_pr_n;
    s.patch_skips = kbless_patch_skips;
    *stats = s;
}

extern "C" void psx_kernel_bless_resync_after_restore(void) { std::memset(kbless_state, 0, sizeof kbless_state); }

extern "C" void psx_kernel_bless_reset_for_boot(void)
{
    std::memset(kbless_state, 0, sizeof kbless_state);
    // Makes the next dispatch query read the switches and the BIOS image description again, so a
    // changed BIOS table is picked up.
    kbless_enabled = -1;
    s_kb_lo = s_kb_span = s_kb_rom_off = 0;
    s_kb_pr = nullptr;
    s_kb_pr_n = 0;
}

extern "C" void overlay_watch_set_range(uint32_t offset, uint32_t len)
{
    uint32_t first, last;
    if (page_span(offset, len, &first, &last))
        for (uint32_t p = first; p <= last; ++p)
            set_bit(overlay_watch_bitmap, p);
    store_watch_refresh();
}

extern "C" void overlay_watch_clear_range(uint32_t offset, uint32_t len)
{
    uint32_t first, last;
    if (page_span(offset, len, &first, &last))
        for (uint32_t p = first; p <= last; ++p)
            clear_bit(overlay_watch_bitmap, p);
    store_watch_refresh();
}

extern "C" uint32_t overlay_watch_pagegen_sum(uint32_t offset, uint32_t len)
{
    uint32_t first, last, sum = 0;
    if (page_span(offset, len, &first, &last))
        for (uint32_t p = first; p <= last; ++p)
            sum += overlay_page_gen[p];
    // A caller keeps the sum and compares it later: between boot resets the generations only count
    // up, so a store into a watched page of the range changes it. An empty or outside range gives
    // 0.
    return sum;
}

extern "C" void overlay_watch_note_write(uint32_t offset, uint32_t width)
{
    if (offset >= g_psx_ram_size)
        return;
    const uint32_t page = offset >> PSX_PAGE_SHIFT;
    // Done for stores to any RAM page, watched or not, since run code can lie outside the overlay
    // watch.
    dirty_ram_note_code_store(offset);
    if (test_bit(overlay_watch_bitmap, page)) {
        ++overlay_page_gen[page];
        psx_guest_events_stored(offset, width);
    }
}

extern "C" void overlay_watch_invalidate_after_ram_restore(void)
{
    // Every page's generation rises by one, so a sum taken earlier over three pages is now three
    // too low and no longer matches, even if no store hook saw the change.
    for (uint32_t& g : overlay_page_gen)
        ++g;
    text_resync();
    std::memset(kbless_state, 0, sizeof kbless_state);
    g_psx_native_code_upcalls.resync_after_restore();
}
