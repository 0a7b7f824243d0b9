// Test discs: temporary folders, stamped track files, ISO9660 images made by xorriso, and the
// wrapping of 2048-byte sectors as raw 2352-byte Mode 2 Form 1 sectors.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace velmora::test {

using Bytes = std::vector<uint8_t>;

// A fresh folder under the system's temporary folder, removed with its contents at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

void write_bytes(const std::filesystem::path& path, const Bytes& bytes);
void write_text(const std::filesystem::path& path, const std::string& text);

// One raw sector: sync, BCD header of lba + 150 with mode 2, a data subheader, the user bytes at
// offset 24, and zeroed error-correction bytes.
Bytes raw_sector(uint32_t lba, const uint8_t* user);
// Every 2048-byte sector of a cooked image as a raw sector, starting at LBA 0.
Bytes wrap_raw(const Bytes& cooked);

// A track file of sectors stamped so that any misplacement shows: every byte of sector i is
// (file_id << 4 | i & 15) except bytes 0..3, which hold file_id and i (little-endian 24 bits).
// raw files start with the sync pattern.
Bytes stamped_file(uint8_t file_id, uint32_t sectors, bool raw);
// The stamp expected at offset 24 of a raw sector (or 0 of a cooked one) of sector i.
bool has_stamp(const uint8_t* data, uint8_t file_id, uint32_t sector);

// CRC-16/XMODEM (polynomial 0x1021, initial 0) from a table, independent of the reader's own loop.
uint16_t crc16_xmodem(const uint8_t* p, size_t n);

// Builds an ISO9660 image with xorriso from files (relative path -> content; folders are made as
// needed). Fails the current test when xorriso is missing or fails.
Bytes make_iso(const std::map<std::string, std::string>& files, const std::string& volume_id);

}  // namespace velmora::test
