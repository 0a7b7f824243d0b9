// Files of the disc as the mods present it: ISO 9660 lookup and reads over user sectors with the
// committed plan's patches applied, on the disc the session mounted.
#include "disc/iso_reader.h"
#include "mod_runtime_state.h"
#include "psx/mod_api.h"
#include "psx/mod_runtime.h"

#include <cctype>
#include <cstring>
#include <system_error>

using namespace VelmoraV4;

namespace {

// Finds a path in the disc's directory tree and copies the file out, with each sector patched on
// the way. open_and_find chooses the disc, opens it, walks the tree and checks the extent against
// the image; the three entry points call it with a fresh reader. Directory sectors are read
// through read_effective_user_sector as well, so a plan that changes a directory record changes
// where a name leads. Once a guard fails, disc_plan_rejected makes that read and those after it
// fail instead of mixing patched and stock data.
constexpr uint64_t kMaxFileBytes = 737280000;  // 360,000 sectors of 2048
constexpr uint32_t kProgressBytes = 2u << 20;

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The disc file reads use: the mounted disc, or the private copy when the mounted one is the stock
// disc it was made from. Empty: no disc.
std::filesystem::path mounted_disc_path(const RuntimeMods& mods)
{
    const ModMountedDiscPathFn path_fn = mod_runtime_mounted_disc_path_fn();
    if (!path_fn)
        return mods.effective_disc_path.empty() ? mods.disc_path : mods.effective_disc_path;
    const char* mounted = path_fn();
    if (!mounted || !*mounted)
        return {};
    if (!mods.effective_disc_path.empty() && !mods.disc_path.empty()) {
        std::error_code ec;
        // The error_code form does not throw; when the comparison fails, the mounted path is used
        // as it is.
        if (std::filesystem::equivalent(mounted, mods.disc_path, ec))
            return mods.effective_disc_path;
    }
    return mounted;
}

// One 2048-byte user sector with the plan's patches; Form 2 sectors hold no file data.
bool read_effective_user_sector(PS1::ISOReader& reader, uint32_t lba, uint8_t* out)
{
    RuntimeMods& mods = mod_runtime_state();
    uint8_t raw[PS1::kRawSectorBytes];
    if (reader.ReadRawSector(lba, raw)) {
        // Kept from before patching, so the user data offset follows the sector as it was stored.
        // In Mode 2, bit 0x20 of byte 18 marks Form 2: 0x64 is refused, 0x08 passes.
        const uint8_t mode = raw[15];
        if (mode != 1 && !(mode == 2 && (raw[18] & 0x20) == 0))
            return false;
        patch_committed_disc_sector(lba, 1, raw, sizeof raw);
        std::memcpy(out, raw + (mode == 1 ? 16 : 24), PS1::kUserSectorBytes);
        // The raw call runs the user-space pass itself only for Mode 2 Form 1, so Mode 1 needs it
        // here. Adding it for Mode 2 would check the guards against bytes already patched.
        if (mode == 1)
            patch_committed_disc_sector(lba, 0, out, PS1::kUserSectorBytes);
    } else {
        // Without a raw sector only the user-space patches can apply.
        if (!reader.ReadSector(lba, out))
            return false;
        patch_committed_disc_sector(lba, 0, out, PS1::kUserSectorBytes);
    }
    return !mods.disc_plan_rejected;
}

struct FileExtent {
    uint32_t lba = 0;
    uint32_t size = 0;
    bool directory = false;
};

// Directory records are outside input: every length is checked against the sector before use.
bool find_effective_file(PS1::ISOReader& reader, const std::string& path, FileExtent& found)
{
    uint8_t sector[PS1::kUserSectorBytes];
    // Sector 16 holds the primary volume descriptor, type 1 with the mark CD001. Its root
    // directory record starts at byte 156, which puts the extent at 158 and the size at 166.
    if (!read_effective_user_sector(reader, 16, sector) || sector[0] != 1 || std::memcmp(sector + 1, "CD001", 5) != 0)
        return false;
    FileExtent current{le32(sector + 158), le32(sector + 166), true};
    size_t pos = 0;
    while (pos < path.size()) {
        // Either slash separates and empty parts are skipped, so /DATA//A.BIN looks up DATA and
        // then A.BIN.
        const size_t end = path.find_first_of("/\\", pos);
        std::string want = path.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? path.size() : end + 1;
        if (want.empty())
            continue;
        for (char& c : want)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        if (!current.directory)
            return false;
        const uint32_t sectors = uint32_t((uint64_t(current.size) + 2047) / 2048);
        bool matched = false;
        for (uint32_t s = 0; s < sectors && !matched; ++s) {
            if (!read_effective_user_sector(reader, current.lba + s, sector))
                return false;
            for (uint32_t at = 0; at < PS1::kUserSectorBytes;) {
                const uint32_t length = sector[at];
                // Records do not cross sectors; a zero length means the rest of this one is
                // padding.
                if (length == 0)
                    break;
                // 33 fixed bytes plus a name of at least one make 34 the smallest record.
                if (length < 34 || at + length > PS1::kUserSectorBytes)
                    return false;
                const uint8_t* record = sector + at;
                const uint32_t name_length = record[32];
                if (name_length > length - 33)
                    return false;
                // Advanced before the tests below, whose continue would otherwise read the same
                // record for ever.
                at += length;
                // Names of the single byte 0 or 1 stand for the directory itself and its parent.
                if (name_length == 1 && (record[33] == 0 || record[33] == 1))
                    continue;
                std::string name(reinterpret_cast<const char*>(record + 33), name_length);
                // Drops the version, so A.BIN;1 on the disc matches A.BIN; the path has to come
                // without it.
                name = name.substr(0, name.find(';'));
                for (char& c : name)
                    c = char(std::toupper(static_cast<unsigned char>(c)));
                if (name != want)
                    continue;
                current = {le32(record + 2), le32(record + 10), (record[25] & 0x02) != 0};
                matched = true;
                break;
            }
        }
        if (!matched)
            return false;
    }
    found = current;
    return true;
}

enum class Lookup { kFound, kNoDisc, kCannotOpen, kNotFound, kBadSize };

Lookup open_and_find(PS1::ISOReader& reader, const std::string& path, FileExtent& file)
{
    const std::filesystem::path disc = mounted_disc_path(mod_runtime_state());
    if (disc.empty())
        return Lookup::kNoDisc;
    if (!reader.Open(disc.string()))
        return Lookup::kCannotOpen;
    if (!find_effective_file(reader, path, file) || file.directory)
        return Lookup::kNotFound;
    // Sizes come from the disc: one past the limit or running past the image is refused before
    // anything is allocated or read for it.
    if (file.size > kMaxFileBytes || uint64_t(file.lba) + (uint64_t(file.size) + 2047) / 2048 > reader.GetSectorCount())
        return Lookup::kBadSize;
    return Lookup::kFound;
}

}  // namespace

extern "C" int psx_mod_read_disc_file(const char* path, void* buffer, uint32_t capacity, uint32_t* size)
{
    if (size)
        *size = 0;
    if (!path || !*path || !size || (!buffer && capacity != 0))
        return 0;
    PS1::ISOReader reader;
    FileExtent file;
    if (open_and_find(reader, path, file) != Lookup::kFound)
        return 0;
    // A null buffer only asks for the size. A buffer that is too small returns 0 with size still
    // 0, so the size has to be asked for first.
    if (buffer) {
        if (capacity < file.size)
            return 0;
        uint8_t sector[PS1::kUserSectorBytes];
        uint8_t* out = static_cast<uint8_t*>(buffer);
        for (uint64_t offset = 0; offset < file.size; offset += PS1::kUserSectorBytes) {
            if (offset % kProgressBytes == 0)
                mod_report_progress();
            if (!read_effective_user_sector(reader, file.lba + uint32_t(offset / PS1::kUserSectorBytes), sector))
                return 0;
            // The last sector is cut to the file: 5000 bytes are copied as 2048, 2048 and 904.
            const uint64_t n = std::min<uint64_t>(PS1::kUserSectorBytes, file.size - offset);
            std::memcpy(out + offset, sector, size_t(n));
        }
        mod_report_progress();
    }
    *size = file.size;
    return 1;
}

extern "C" int psx_mod_disc_file_extent(const char* path, uint32_t* lba, uint32_t* size)
{
    if (lba)
        *lba = 0;
    if (size)
        *size = 0;
    if (!path || !*path || !lba || !size)
        return 0;
    PS1::ISOReader reader;
    FileExtent file;
    if (open_and_find(reader, path, file) != Lookup::kFound)
        return 0;
    *lba = file.lba;
    *size = file.size;
    return 1;
}

// bytes receives whole sectors and so can be longer than size: a file of 5000 bytes gives 3
// sectors, 6144 bytes. On failure bytes is empty and lba and size are 0; a limit of 0 means no
// extra limit.
bool VelmoraV4::mod_runtime_read_disc_file_sectors(const std::string& path, uint32_t limit, std::vector<uint8_t>& bytes,
                                                   uint32_t& lba, uint32_t& size, std::string* error)
{
    bytes.clear();
    lba = 0;
    size = 0;
    auto fail = [&](const std::string& reason) {
        bytes.clear();
        if (error)
            *error = path + ": " + reason;
        return false;
    };
    PS1::ISOReader reader;
    FileExtent file;
    switch (open_and_find(reader, path, file)) {
    case Lookup::kNoDisc:
        return fail("no disc mounted");
    case Lookup::kCannotOpen:
        return fail("cannot open disc");
    case Lookup::kNotFound:
        return fail("not found on the disc");
    case Lookup::kBadSize:
    case Lookup::kFound:
        break;
    }
    // Repeats the tests behind kBadSize, so that result ends here with the size in the message;
    // empty files and those over limit join it.
    if (file.size == 0 || file.size > kMaxFileBytes || (limit && file.size > limit) ||
        uint64_t(file.lba) + (uint64_t(file.size) + 2047) / 2048 > reader.GetSectorCount())
        return fail("unsupported size " + std::to_string(file.size));
    const uint64_t sectors = (uint64_t(file.size) + 2047) / 2048;
    bytes.resize(size_t(sectors) * PS1::kUserSectorBytes);
    for (uint64_t i = 0; i < sectors; ++i) {
        const uint32_t sector = file.lba + uint32_t(i);
        if (i * PS1::kUserSectorBytes % kProgressBytes == 0)
            mod_report_progress();
        if (!read_effective_user_sector(reader, sector, bytes.data() + i * PS1::kUserSectorBytes))
            return fail("unreadable sector " + std::to_string(sector));
    }
    lba = file.lba;
    size = file.size;
    return true;
}
