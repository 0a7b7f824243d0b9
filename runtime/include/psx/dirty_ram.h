// Code-page tracking: which guest code may still run natively. Pages are 4 KiB of RAM; offsets
// are RAM offsets (physical address masked with the RAM mask).
#pragma once

#include <stdint.h>

#include "psx/bios_registry.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_PAGE_SHIFT 12
#define PSX_RAM_PAGES 2048
#define PSX_PAGE_BITMAP_WORDS 64

extern uint32_t g_dirty_ram_code_gen;
extern uint32_t g_overlay_region_floor;
extern uint32_t g_text_image_lo;
extern uint64_t g_text_native_blocked;
extern int32_t g_text_diverged_pages;
extern uint64_t g_text_exact_mismatches;

typedef struct TextExactMismatch {
    uint32_t range_start;
    uint32_t range_len;
    uint32_t offset;
    uint32_t ram_byte;
    uint32_t image_byte;
} TextExactMismatch;

typedef struct KernelBlessStats {
    uint64_t bodies;
    uint64_t verified_equal;
    uint64_t found_different;
    uint64_t native_hits;
    uint64_t verifies;
    uint64_t invalidations;
    uint64_t patch_ranges;
    uint64_t patch_skips;
} KernelBlessStats;

int dirty_ram_is_dirty(uint32_t addr);
// The page's own dirty bit (code written there at run time), whatever the rule says of its region.
int dirty_ram_page_marked(uint32_t offset);
void dirty_ram_mark_executable_range(uint32_t offset, uint32_t len);
void dirty_ram_mark_kernel_write(uint32_t offset);
void dirty_ram_clear_image_baseline(void);
const uint32_t* dirty_ram_get_bitmap(void);
uint32_t dirty_ram_get_bitmap_word(uint32_t i);
uint32_t dirty_ram_get_bitmap_word_count(void);
void dirty_ram_set_bitmap_words(const uint32_t* src, uint32_t n);
void dirty_ram_reset_for_boot(void);
// The image is borrowed: it must outlive the session, and blessing writes into it.
void dirty_ram_register_text_image(uint32_t offset, uint8_t* data, uint32_t size);
int dirty_ram_text_image_registered(void);
// Drops the registration (session set-up), so a stale borrowed pointer is never read.
void dirty_ram_unregister_text_image(void);
void text_guard_note_write(uint32_t offset, uint32_t value, uint32_t len);
int dirty_ram_text_native_ok(uint32_t addr);
int dirty_ram_text_native_ok_ranges_from(const uint32_t* ranges, uint32_t count);
int dirty_ram_text_native_ok_ranges(const uint32_t* ranges, uint32_t count);
void dirty_ram_text_bless(uint32_t offset, const uint8_t* src, uint32_t len);
void dirty_ram_text_guard_resync_after_restore(void);
uint64_t dirty_ram_text_native_blocked(void);
int32_t dirty_ram_text_diverged_pages(void);
uint32_t dirty_ram_text_modified_bitmap_word(uint32_t i);
uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t i);
void dirty_ram_text_exact_mismatch_stats(uint64_t* count, TextExactMismatch* record);

// 1 when the kernel function entered at this RAM offset may run its ROM-compiled native code.
int psx_kernel_bless_dispatchable(uint32_t offset);
void psx_kernel_bless_note_range(uint32_t offset, uint32_t len);
void psx_kernel_bless_stats(KernelBlessStats* stats);
void psx_kernel_bless_resync_after_restore(void);
void psx_kernel_bless_reset_for_boot(void);
// 0 when ram and rom agree over [start, end) outside the patch ranges.
int psx_kernel_patch_cmp(const PsxKernelPatchRange* ranges, uint32_t n, const uint8_t* ram, const uint8_t* rom,
                         uint32_t lo, uint32_t rom_off, uint32_t start, uint32_t end, uint64_t* skips);
int psx_kernel_patch_ends_at(const PsxKernelPatchRange* ranges, uint32_t n, uint32_t offset);
int psx_kernel_patch_range_ends_at(uint32_t offset);

void overlay_watch_set_range(uint32_t offset, uint32_t len);
void overlay_watch_clear_range(uint32_t offset, uint32_t len);
uint32_t overlay_watch_pagegen_sum(uint32_t offset, uint32_t len);
void overlay_watch_note_write(uint32_t offset, uint32_t width);
void overlay_watch_invalidate_after_ram_restore(void);

// Pages whose RAM stores a watcher here follows: kernel RAM, the overlay-watched pages and the
// text image's pages (execution-marked pages are the bitmap below).
extern uint32_t g_dirty_ram_store_watch_pages[PSX_PAGE_BITMAP_WORDS];
// The interpreter's per-page execution marks, cleared when a marked word of their page is written.
extern uint32_t g_dirty_ram_exec_page_bitmap[PSX_PAGE_BITMAP_WORDS];
// Clears a page's execution and dispatch marks and its bit above (the page's code was written).
void dirty_ram_drop_exec_marks(uint32_t page);
// A store at RAM offset `offset`: when its word carries an execution or dispatch mark (code that
// ran, which the store may change), its page's marks are dropped and 1 returned. A store into
// any other word of the page, data beside the code, leaves the marks and their count: a word with
// its mark is the only kind whose clear count is trusted to have moved.
int dirty_ram_note_code_store(uint32_t offset);
extern uint8_t g_dirty_ram_exec_pc_bitmap[PSX_RAM_PAGES * 128];
// Counts, per page, the clearings of the page's marks in the two bitmaps above: bits of a page found
// set stay set while its count is unchanged.
extern uint32_t g_dirty_ram_exec_clear_gens[PSX_RAM_PAGES];
// The clear count of the RAM page holding addr (any segment: the page number's bits lie below them).
static inline uint32_t* dirty_ram_exec_clear_gen_of(uint32_t addr)
{
    return &g_dirty_ram_exec_clear_gens[(addr >> PSX_PAGE_SHIFT) & (PSX_RAM_PAGES - 1)];
}
static inline uint32_t dirty_ram_exec_clear_gen(uint32_t addr) { return *dirty_ram_exec_clear_gen_of(addr); }
// Moves on whenever a block link may stop holding without any other count it tests moving: any
// page's clear count moved, a page bit of dirty_ram_get_bitmap cleared, or a decoded block dropped.
extern uint32_t g_dirty_ram_links_moved;
extern uint8_t g_dirty_ram_dispatch_pc_bitmap[PSX_RAM_PAGES * 128];
extern uint8_t g_dirty_ram_dispatch_seg_bitmap[3 * PSX_RAM_PAGES * 128];
// Pages whose two dispatch bitmaps above may hold marks: every writer of those marks sets its
// page's bit here (a page with none may have it), and a page without it has none to clear.
extern uint32_t g_dirty_ram_dispatch_page_bitmap[PSX_PAGE_BITMAP_WORDS];

#ifdef __cplusplus
}
#endif
