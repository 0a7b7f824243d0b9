// Page write notes of main RAM and their fold into per-page stamps.
#include "psx/ram_pages.h"

#include <cstring>

uint8_t g_psx_ram_page_written[PSX_RAM_PAGE_COUNT];

namespace {

uint64_t s_stamp[PSX_RAM_PAGE_COUNT];
uint64_t s_now = 0;

}  // namespace

extern "C" void psx_ram_note_range(uint32_t off, uint32_t len)
{
    const uint32_t size = g_psx_ram_size;
    if (len == 0 || off >= size)
        return;
    const uint32_t end = len > size - off ? size : off + len;
    std::memset(g_psx_ram_page_written + (off >> PSX_RAM_PAGE_SHIFT), 1,
                ((end - 1) >> PSX_RAM_PAGE_SHIFT) - (off >> PSX_RAM_PAGE_SHIFT) + 1);
}

extern "C" void psx_ram_note_all(void) { std::memset(g_psx_ram_page_written, 1, sizeof g_psx_ram_page_written); }

extern "C" uint64_t psx_ram_pages_fold(void)
{
    const uint64_t now = ++s_now;
    // Eight notes at a time: between two folds most pages are not written.
    for (uint32_t base = 0; base < PSX_RAM_PAGE_COUNT; base += 8) {
        uint64_t notes;
        std::memcpy(&notes, g_psx_ram_page_written + base, 8);
        if (!notes)
            continue;
        for (uint32_t i = 0; i < 8; ++i)
            if (g_psx_ram_page_written[base + i])
                s_stamp[base + i] = now;
        std::memset(g_psx_ram_page_written + base, 0, 8);
    }
    return now;
}

extern "C" const uint64_t* psx_ram_page_stamps(void) { return s_stamp; }
