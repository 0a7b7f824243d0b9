// Disc files as the neutral mod runtime presents them: the mounted image as it is, no mod patches.
#include "disc/iso_reader.h"
#include "mod_runtime_stub.h"
#include "psx/mod_runtime.h"

#include <string>

namespace {

// Looks up files in the ISO image of the mounted disc and hands out either a file's position and
// size or its contents as whole sectors. Both entry points go through the same lookup, which opens
// the image with a reader local to the call, so no state carries over between calls. A failed call
// leaves the position and size at 0.
constexpr uint32_t kMaxFileBytes = 737280000;

enum class Lookup { kFound, kNoDisc, kCannotOpen, kNotFound };

Lookup find_file(PS1::ISOReader& reader, const char* path, PS1::ISOFileEntry& entry)
{
    const char* disc = mod_runtime_stub_mounted_disc_path();
    if (!disc)
        return Lookup::kNoDisc;
    if (!reader.Open(disc) || !reader.ParseVolumeDescriptor())
        return Lookup::kCannotOpen;
    if (!reader.FindFile(path, entry) || entry.is_directory)
        return Lookup::kNotFound;
    return Lookup::kFound;
}

}  // namespace

extern "C" int psx_mod_disc_file_extent(const char* path, uint32_t* lba, uint32_t* size)
{
    if (!lba || !size)
        return 0;
    *lba = 0;
    *size = 0;
    // The outputs are already zeroed, so a null or empty path still leaves defined values behind.
    if (!path || !*path)
        return 0;
    PS1::ISOReader reader;
    PS1::ISOFileEntry entry;
    if (find_file(reader, path, entry) != Lookup::kFound || entry.size == 0 || entry.size > kMaxFileBytes)
        return 0;
    *lba = entry.lba;
    *size = entry.size;
    return 1;
}

bool VelmoraV4::mod_runtime_read_disc_file_sectors(const std::string& path, uint32_t limit, std::vector<uint8_t>& bytes,
                                                   uint32_t& lba, uint32_t& size, std::string* error)
{
    bytes.clear();
    lba = 0;
    size = 0;
    // Drops sectors already read, so a failure halfway never hands out part of a file.
    auto fail = [&](const std::string& reason) {
        bytes.clear();
        if (error)
            *error = path + ": " + reason;
        return false;
    };
    PS1::ISOReader reader;
    PS1::ISOFileEntry entry;
    switch (find_file(reader, path.c_str(), entry)) {
    case Lookup::kNoDisc:
        return fail("no disc mounted");
    case Lookup::kCannotOpen:
        return fail("cannot open disc");
    case Lookup::kNotFound:
        return fail("not found on the disc");
    case Lookup::kFound:
        break;
    }
    // A limit of 0 means the caller sets none; the fixed cap still applies.
    if (entry.size == 0 || entry.size > kMaxFileBytes || (limit && entry.size > limit))
        return fail("unsupported size " + std::to_string(entry.size));
    // Rounds up to whole sectors: 2049 bytes take 2. The cap above keeps the addition from
    // wrapping in 32 bits. The buffer may run past the file's end, so callers need size to find
    // it.
    const uint32_t sectors = (entry.size + 2047) / 2048;
    bytes.resize(size_t(sectors) * 2048);
    for (uint32_t i = 0; i < sectors; ++i)
        if (!reader.ReadSector(entry.lba + i, bytes.data() + size_t(i) * 2048))
            return fail("unreadable sector " + std::to_string(entry.lba + i));
    lba = entry.lba;
    size = entry.size;
    return true;
}
