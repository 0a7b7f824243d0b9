// The blank memory-card image, built in one place for the card files and the launcher's "New card".
#include "psx/memcard.h"

#include <cstring>

namespace {

constexpr uint32_t kDirectoryEntries = 15;
constexpr uint8_t kDirEntryFree = 0xA0;

}  // namespace

extern "C" void memcard_format(uint8_t image[131072])
{
    std::memset(image + MEMCARD_SECTOR_SIZE, 0xFF, MEMCARD_SIZE - MEMCARD_SECTOR_SIZE);
    uint8_t* header = image;
    std::memset(header, 0, MEMCARD_SECTOR_SIZE);
    header[0] = 'M';
    header[1] = 'C';
    header[127] = 0x0E;  // XOR of bytes 0..126
    for (uint32_t s = 1; s <= kDirectoryEntries; ++s) {
        uint8_t* e = image + s * MEMCARD_SECTOR_SIZE;
        std::memset(e, 0, MEMCARD_SECTOR_SIZE);
        e[0] = kDirEntryFree;
        e[8] = 0xFF;  // no next block
        e[9] = 0xFF;
        e[127] = kDirEntryFree;  // XOR of the entry
    }
    // Broken-sector list: no sector replaced.
    for (uint32_t s = 16; s <= 35; ++s) {
        uint8_t* e = image + s * MEMCARD_SECTOR_SIZE;
        std::memset(e, 0, MEMCARD_SECTOR_SIZE);
        std::memset(e, 0xFF, 4);
        e[8] = 0xFF;
        e[9] = 0xFF;
    }
    std::memset(image + 36 * MEMCARD_SECTOR_SIZE, 0, 27 * MEMCARD_SECTOR_SIZE);
    std::memcpy(image + 63 * MEMCARD_SECTOR_SIZE, header, MEMCARD_SECTOR_SIZE);
}
