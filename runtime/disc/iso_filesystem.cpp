// The ISO9660 side of the disc image reader: volume descriptor, directories and files.
#include "disc/iso_reader.h"

#include <algorithm>
#include <cstring>

namespace PS1 {

namespace {

// ISO9660 leaves the first 16 sectors to the system, so descriptors begin here.
constexpr uint32_t kVolumeDescriptorLba = 16;
constexpr uint8_t kPrimaryVolumeDescriptor = 1;
// Offsets inside the primary volume descriptor.
constexpr size_t kVolumeIdOffset = 40;
constexpr size_t kVolumeIdLength = 32;
// The root directory's record is embedded in the descriptor and uses the same field offsets as any
// other record.
constexpr size_t kRootRecordOffset = 156;
// Offsets inside a directory record.
constexpr size_t kRecordLbaOffset = 2;
constexpr size_t kRecordSizeOffset = 10;
constexpr size_t kRecordFlagsOffset = 25;
constexpr size_t kRecordNameLengthOffset = 32;
constexpr size_t kRecordNameOffset = 33;
constexpr uint8_t kFlagDirectory = 0x02;
// A record needs its fixed part and at least one name byte.
constexpr uint8_t kMinRecordLength = 33;
// Directories larger than this are treated as damaged: no disc has one, and the size comes from
// the disc, so it must not drive the allocation.
constexpr uint64_t kMaxDirectoryBytes = 16u << 20;

// Only ASCII letters change, whatever the locale. Lookups pass both sides through this, which
// makes them ignore case.
std::string ascii_upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return s;
}

}  // namespace

// Directory numbers are stored twice, little-endian first, and this reads that first copy. Going
// byte by byte works at any alignment and on any host byte order.
uint32_t ISOReader::Read733(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// All checks come before the first assignment, so a failure leaves the volume name and root
// location as they were.
bool ISOReader::ParseVolumeDescriptor()
{
    uint8_t pvd[kUserSectorBytes];
    if (!ReadSector(kVolumeDescriptorLba, pvd))
        return false;
    if (pvd[0] != kPrimaryVolumeDescriptor || std::memcmp(pvd + 1, "CD001", 5) != 0)
        return false;
    volume_id_.clear();
    for (size_t i = 0; i < kVolumeIdLength; ++i) {
        const char c = char(pvd[kVolumeIdOffset + i]);
        // Spaces are dropped wherever they stand, not just at the end: "MY DISC" becomes "MYDISC".
        if (c != ' ' && c != '\0')
            volume_id_ += c;
    }
    root_lba_ = Read733(pvd + kRootRecordOffset + kRecordLbaOffset);
    root_size_ = Read733(pvd + kRootRecordOffset + kRecordSizeOffset);
    return true;
}

// The caller must make sure that as many bytes as the record's first byte states can be read, as
// ListFilesByLBA does.
bool ISOReader::ParseDirectoryRecord(const uint8_t* record, ISOFileEntry& entry)
{
    const uint8_t length = record[0];
    if (length < kMinRecordLength)
        return false;
    const uint8_t name_length = record[kRecordNameLengthOffset];
    // The name has to fit inside the record: a length of 34 leaves room for one name byte.
    if (name_length == 0 || kRecordNameOffset + name_length > length)
        return false;
    entry.lba = Read733(record + kRecordLbaOffset);
    entry.size = Read733(record + kRecordSizeOffset);
    entry.is_directory = (record[kRecordFlagsOffset] & kFlagDirectory) != 0;
    const char* name = reinterpret_cast<const char*>(record + kRecordNameOffset);
    // The single bytes 0 and 1 stand for the directory itself and its parent. They get printable
    // names by which ListFilesByLBA filters them out.
    if (name_length == 1 && (name[0] == 0 || name[0] == 1)) {
        entry.name = name[0] == 0 ? "." : "..";
        return true;
    }
    // The version suffix is cut off, so "PSX.EXE;1" is listed as "PSX.EXE".
    const char* end = static_cast<const char*>(std::memchr(name, ';', name_length));
    entry.name.assign(name, end ? size_t(end - name) : name_length);
    return true;
}

// Size is in bytes. An unreadable sector gives an empty list, while a record running past the
// buffer ends the walk and keeps the entries found so far.
std::vector<ISOFileEntry> ISOReader::ListFilesByLBA(uint32_t lba, uint32_t size)
{
    std::vector<ISOFileEntry> entries;
    if (!open_ || lba == 0 || size == 0)
        return entries;
    // Rounds up, so 2049 bytes take 2 sectors. The 64-bit sum cannot overflow for sizes near the
    // 32-bit limit.
    const uint64_t sectors = (uint64_t(size) + kUserSectorBytes - 1) / kUserSectorBytes;
    const uint64_t total = GetSectorCount();
    // lba is compared with total first so that total - lba cannot wrap.
    if (lba >= total || sectors > total - lba || sectors * kUserSectorBytes > kMaxDirectoryBytes)
        return entries;

    std::vector<uint8_t> buf(size_t(sectors) * kUserSectorBytes, 0);
    for (uint64_t i = 0; i < sectors; ++i)
        if (!ReadSector(lba + uint32_t(i), buf.data() + i * kUserSectorBytes))
            return entries;

    // A zero length byte pads the rest of a sector; at the start of a sector it ends the directory.
    size_t offset = 0;
    while (offset < size) {
        const uint8_t length = buf[offset];
        if (length == 0) {
            if (offset % kUserSectorBytes == 0)
                break;
            // Moves to the next sector boundary: an offset of 2000 becomes 2048.
            offset = (offset / kUserSectorBytes + 1) * kUserSectorBytes;
            continue;
        }
        if (offset + length > buf.size())
            break;
        ISOFileEntry e;
        if (ParseDirectoryRecord(buf.data() + offset, e) && !e.name.empty() && e.name != "." && e.name != "..")
            entries.push_back(std::move(e));
        // A record that fails to parse is still stepped over by its length, which is nonzero here,
        // so the walk keeps advancing.
        offset += length;
    }
    return entries;
}

std::vector<ISOFileEntry> ISOReader::ListFiles(const std::string& directory)
{
    if (!open_)
        return {};
    if (directory.empty())
        return ListFilesByLBA(root_lba_, root_size_);
    const std::string want = ascii_upper(directory);
    // Only directories directly under the root are searched. A matching one with size 0 is read as
    // one sector, because ListFilesByLBA returns nothing for size 0.
    for (const ISOFileEntry& e : ListFilesByLBA(root_lba_, root_size_))
        if (e.is_directory && ascii_upper(e.name) == want)
            return ListFilesByLBA(e.lba, e.size ? e.size : kUserSectorBytes);
    return {};
}

// Handles a file in the root or one directory below it; FindPath walks deeper paths. The entry is
// written only on a match.
bool ISOReader::FindFile(const std::string& path, ISOFileEntry& entry)
{
    if (!open_)
        return false;
    size_t sep = path.find('/');
    if (sep == std::string::npos)
        sep = path.find('\\');
    // The split is at the first separator. A leading one, as in "/PSX.EXE", leaves the directory
    // empty, which ListFiles takes as the root.
    const std::string directory = sep == std::string::npos ? std::string() : path.substr(0, sep);
    std::string want = ascii_upper(sep == std::string::npos ? path : path.substr(sep + 1));
    // Names as a boot file gives them carry the version ("PSX.EXE;1"); directory entries drop it.
    const size_t version = want.find(';');
    if (version != std::string::npos)
        want.resize(version);
    for (const ISOFileEntry& e : ListFiles(directory)) {
        if (ascii_upper(e.name) == want) {
            entry = e;
            return true;
        }
    }
    return false;
}

bool ISOReader::FindPath(const std::string& path, ISOFileEntry& entry)
{
    if (!open_)
        return false;
    std::vector<std::string> parts;
    size_t start = 0;
    // Running one step past the last character closes the final part without a separate case after
    // the loop.
    for (size_t i = 0; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/' || path[i] == '\\') {
            // Empty parts are dropped, so leading, doubled and trailing separators do not matter:
            // "/DATA//A.BIN" gives DATA and A.BIN.
            if (i > start)
                parts.push_back(ascii_upper(path.substr(start, i - start)));
            start = i + 1;
        }
    if (parts.empty())
        return false;
    // Only the last part can carry a version, so directory names are left whole.
    const size_t version = parts.back().find(';');
    if (version != std::string::npos)
        parts.back().resize(version);
    uint32_t lba = root_lba_, size = root_size_;
    for (size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        const std::vector<ISOFileEntry> entries = ListFilesByLBA(lba, size);
        const auto it = std::find_if(entries.begin(), entries.end(), [&](const ISOFileEntry& e) {
            // Every part but the last must be a directory; the last may be a file or a directory.
            return (last || e.is_directory) && ascii_upper(e.name) == parts[i];
        });
        if (it == entries.end())
            return false;
        if (last) {
            entry = *it;
            return true;
        }
        lba = it->lba;
        size = it->size ? it->size : kUserSectorBytes;
    }
    return false;
}

// Returns the number of bytes copied, which is less than the file size when max is smaller or a
// sector cannot be read. The lookup uses FindFile and shares its depth limit.
uint64_t ISOReader::ReadFile(const std::string& path, uint8_t* buffer, uint64_t max)
{
    ISOFileEntry e;
    if (!buffer || !FindFile(path, e))
        return 0;
    const uint64_t wanted = std::min<uint64_t>(max, e.size);
    // Each sector passes through this buffer so the last, partial one cannot write beyond max. A
    // 5000-byte file is copied as 2048, 2048 and 904 bytes.
    uint8_t sector[kUserSectorBytes];
    uint64_t done = 0;
    // The counter is 64 bits wide so that it can pass UINT32_MAX and end the loop, not wrap to
    // sector 0.
    for (uint64_t lba = e.lba; done < wanted && lba <= UINT32_MAX; ++lba) {
        if (!ReadSector(uint32_t(lba), sector))
            break;
        const uint64_t n = std::min<uint64_t>(kUserSectorBytes, wanted - done);
        std::memcpy(buffer + done, sector, size_t(n));
        done += n;
    }
    return done;
}

// A result of 0 can mean an empty file or one that was not found.
uint32_t ISOReader::GetFileSize(const std::string& path)
{
    ISOFileEntry e;
    return FindFile(path, e) ? e.size : 0;
}

}  // namespace PS1
