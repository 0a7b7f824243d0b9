// Which 4 KiB pages of main RAM were written, for the consumers that copy or hash RAM repeatedly
// (rollback snapshots, loads and the per-tick digest): every writer notes its pages, and a consumer
// that remembers the stamp of its last look handles only the pages written since.
#pragma once

#include <stdint.h>

#include "psx/memory.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_RAM_PAGE_SHIFT 12u
#define PSX_RAM_PAGE_BYTES (1u << PSX_RAM_PAGE_SHIFT)
#define PSX_RAM_PAGE_COUNT (PSX_RAM_MAX >> PSX_RAM_PAGE_SHIFT)

// Nonzero for a page written since the last psx_ram_pages_fold.
extern uint8_t g_psx_ram_page_written[PSX_RAM_PAGE_COUNT];

// Moves whenever RAM is written other than by a guest-bus store (a state load, the writable
// pointer, host patches): those drop no execution marks, so code that trusts the marks' clear
// counts (psx/dirty_ram.h) for words it compared before looks at this count as well.
extern uint32_t g_psx_ram_host_writes;

// The one store-side note, for every path that writes guest RAM bytes itself: a store of `width`
// bytes at RAM offset `off` (already masked; a store past the end wraps to the start).
static inline __attribute__((always_inline)) void psx_ram_note_store(uint32_t off, uint32_t width)
{
    g_psx_ram_page_written[off >> PSX_RAM_PAGE_SHIFT] = 1;
    g_psx_ram_page_written[((off + width - 1) & g_psx_ram_mask) >> PSX_RAM_PAGE_SHIFT] = 1;
}

// The same for a store that does not go through the guest bus.
static inline __attribute__((always_inline)) void psx_ram_note_host_store(uint32_t off, uint32_t width)
{
    psx_ram_note_store(off, width);
    ++g_psx_ram_host_writes;
}

// Bytes [off, off + len) of RAM were written outside the guest bus (clipped to the RAM size).
void psx_ram_note_range(uint32_t off, uint32_t len);
// All of RAM may have changed.
void psx_ram_note_all(void);
// Pages of RAM were written outside the guest bus whose written notes the writer set itself.
static inline void psx_ram_note_host_pages(void) { ++g_psx_ram_host_writes; }

// Moves the written notes into the page stamps and returns the stamp of this moment (never 0): a
// copy or hash of RAM taken now, before any further write, is current for every page whose stamp
// is not above it.
uint64_t psx_ram_pages_fold(void);
// Per-page stamp of the last fold that saw the page written (0: not since start-up).
const uint64_t* psx_ram_page_stamps(void);

// The same notes for another memory of whole pages (SPU RAM): `written` and `stamp` have `pages`
// entries; the memory's writers set written[offset >> PSX_RAM_PAGE_SHIFT].
typedef struct PsxPageNotes {
    uint8_t* written;
    uint64_t* stamp;
    uint32_t pages;
    uint64_t now;
} PsxPageNotes;
uint64_t psx_page_notes_fold(PsxPageNotes* notes);

#ifdef __cplusplus
}
#endif
