// Stand-in for disc path resolution and disc identity until the disc image readers land: a chosen
// path mounts itself, and identity is the raw-file probe only (no table of contents, no CRC, no
// boot-serial scan): the ISO 9660 volume descriptor at sector 16 of a raw or cooked image, and the
// expected game ID searched in the image's first 16 MiB, which hold the descriptor and SYSTEM.CNF.
#include "disc/disc_identity.h"

#include "psx/host_path.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace VelmoraV4 {

namespace {

constexpr uint64_t kRawPvdOffset = 16 * 2352 + 24;  // user data of sector 16, 2352-byte sectors
constexpr uint64_t kCookedPvdOffset = 16 * 2048;
constexpr uint64_t kScanBytes = uint64_t(16) << 20;

class FileHandle {
public:
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

bool read_exact(int fd, uint64_t offset, uint8_t* out, size_t len)
{
    while (len > 0) {
        const ssize_t got = ::pread(fd, out, len, off_t(offset));
        if (got <= 0)
            return false;
        out += got;
        offset += uint64_t(got);
        len -= size_t(got);
    }
    return true;
}

bool is_primary_volume_descriptor(const uint8_t* s) { return s[0] == 1 && std::memcmp(s + 1, "CD001", 5) == 0 && s[6] == 1; }

bool contains(const std::vector<uint8_t>& data, const std::string& needle)
{
    return !needle.empty() && std::search(data.begin(), data.end(), needle.begin(), needle.end()) != data.end();
}

// Boot files name a serial ABCD-12345 as ABCD_123.45.
std::string boot_file_form(const std::string& serial)
{
    if (serial.size() != 10 || serial[4] != '-')
        return serial;
    return serial.substr(0, 4) + "_" + serial.substr(5, 3) + "." + serial.substr(8, 2);
}

}  // namespace

DiscIdentity identify_disc(const fs::path& chosen, const std::string& expected_serial, uint32_t, bool check_crc, bool,
                           const NetplayDiscExpect* expect)
{
    const DiscPathResolution where = resolve_disc_path(chosen);
    DiscIdentity id;
    id.is_cue = where.is_cue;
    id.mounted_owning_cue = where.mounted_owning_cue;
    id.fell_back_to_image = where.fell_back_to_image;
    id.serial_expected = !expected_serial.empty();
    id.crc_expected = check_crc;
    // Without a disc image reader there is no table of contents, so no netplay disc is acceptable.
    id.netplay_ok = false;
    if (expect)
        id.netplay_message = "Disc TOC could not be opened for netplay.";

    // Only regular files: a FIFO or a device must not block or stream forever.
    FileHandle file(::open(where.data_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        id.problem = where.note.empty() ? "Could not open the disc image or its CUE-referenced BIN file." : where.note;
        return id;
    }
    id.image_opened = true;
    const uint64_t size = uint64_t(st.st_size);

    uint8_t pvd[2048];
    if (size >= kRawPvdOffset + sizeof pvd && read_exact(file.get(), kRawPvdOffset, pvd, sizeof pvd) &&
        is_primary_volume_descriptor(pvd))
        id.iso_header_found = true;
    else if (size >= kCookedPvdOffset + sizeof pvd && read_exact(file.get(), kCookedPvdOffset, pvd, sizeof pvd) &&
             is_primary_volume_descriptor(pvd))
        id.iso_header_found = true;
    if (!id.iso_header_found) {
        id.problem = "No ISO9660 CD001 header was found at the standard disc locations.";
        return id;
    }
    id.volume_id.assign(reinterpret_cast<const char*>(pvd + 40), 32);
    while (!id.volume_id.empty() && (id.volume_id.back() == ' ' || id.volume_id.back() == '\t'))
        id.volume_id.pop_back();

    std::vector<uint8_t> early(size_t(std::min(size, kScanBytes)));
    if (!read_exact(file.get(), 0, early.data(), early.size())) {
        id.problem = "The ISO header is present, but the image could not be scanned.";
        return id;
    }
    if (id.serial_expected) {
        std::string upper = expected_serial;
        for (char& c : upper)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        id.serial_matches = contains(early, upper) || contains(early, boot_file_form(upper));
    }
    return id;
}

}  // namespace VelmoraV4
