// Page write notes of main RAM and their fold into per-page stamps.
#include "psx/ram_pages.h"

#include <cstring>

// Writers set one byte per RAM page, and a fold later turns these bytes into 64-bit stamps and
// clears them. A reader can compare a page's stamp with an earlier fold's result: a larger stamp
// means that a later fold found the page written.
uint8_t g_psx_ram_page_written[PSX_RAM_PAGE_COUNT];
uint32_t g_psx_ram_host_writes;

namespace {

uint64_t s_stamp[PSX_RAM_PAGE_COUNT];
PsxPageNotes s_ram = {g_psx_ram_page_written, s_stamp, PSX_RAM_PAGE_COUNT, 0};

}  // namespace

extern "C" void psx_ram_note_range(uint32_t off, uint32_t len)
{
    const uint32_t size = g_psx_ram_size;
    if (len == 0 || off >= size)
        return;
    ++g_psx_ram_host_writes;
    // Comparing with size - off avoids overflow in off + len. With size 0x200000, off 0x1FFFF0 and
    // len 0x20, end is clipped to 0x200000.
    const uint32_t end = len > size - off ? size : off + len;
    std::memset(g_psx_ram_page_written + (off >> PSX_RAM_PAGE_SHIFT), 1,
                ((end - 1) >> PSX_RAM_PAGE_SHIFT) - (off >> PSX_RAM_PAGE_SHIFT) + 1);
}

extern "C" void psx_ram_note_all(void)
{
    std::memset(g_psx_ram_page_written, 1, sizeof g_psx_ram_page_written);
    ++g_psx_ram_host_writes;
}

extern "C" uint64_t psx_page_notes_fold(PsxPageNotes* notes)
{
    // The count rises before use, so the first fold of s_ram stamps 1 and a stamp of 0 means never
    // folded as written.
    const uint64_t now = ++notes->now;
    // Eight notes at a time: between two folds most pages are not written.
    uint32_t base = 0;
    for (; base + 8 <= notes->pages; base += 8) {
        uint64_t any;
        // memcpy reads eight bytes without alignment or aliasing trouble.
        std::memcpy(&any, notes->written + base, 8);
        if (!any)
            continue;
        for (uint32_t i = 0; i < 8; ++i)
            if (notes->written[base + i])
                notes->stamp[base + i] = now;
        std::memset(notes->written + base, 0, 8);
    }
    for (; base < notes->pages; ++base)
        if (notes->written[base]) {
            notes->stamp[base] = now;
            notes->written[base] = 0;
        }
    return now;
}

extern "C" uint64_t psx_ram_pages_fold(void) { return psx_page_notes_fold(&s_ram); }

extern "C" const uint64_t* psx_ram_page_stamps(void) { return s_stamp; }
