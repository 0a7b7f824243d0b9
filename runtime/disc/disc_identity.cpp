/*
 * Fills one identity record for a chosen disc image: serial, region, volume label, track layout,
 * CRC-32 and netplay verdict. The path is resolved first, then a layout pass mounts the image, and
 * then one of two probes reads the contents, through the disc reader for a .chd and straight from
 * the data file otherwise. The layout pass has to run first, because the probes search for a
 * serial only if it found none and the netplay check compares its results. A failure leaves its
 * text in the problem field, where a later failure replaces an earlier one.
 */
#include "disc/disc_identity.h"

#include "disc/cue_sheet.h"
#include "disc/iso_reader.h"
#include "psx/hash.h"
#include "psx/host_fs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace VelmoraV4 {

namespace {

constexpr uint32_t kPvdLba = 16;
constexpr size_t kSystemCnfBytes = 4096;
// Both probes scan at most 16 MiB for the serial: the first 8192 user sectors of a CHD, or the
// first 16 MiB of a data file, which hold the volume descriptors, SYSTEM.CNF and the boot file.
constexpr uint32_t kChdScanSectors = 8192;
constexpr uint64_t kFileScanBytes = uint64_t(16) << 20;
constexpr size_t kCrcChunkBytes = size_t(1) << 20;
// Sector 16 of a raw image (user data at +24, the Mode 2 Form 1 position) and of a cooked one.
constexpr uint64_t kRawPvdOffset = uint64_t(kPvdLba) * PS1::kRawSectorBytes + 24;
// With 2352-byte raw sectors and 2048-byte user data, the two offsets are 16 * 2352 + 24 = 37656
// and 16 * 2048 = 32768.
constexpr uint64_t kCookedPvdOffset = uint64_t(kPvdLba) * PS1::kUserSectorBytes;

constexpr char kTocFailed[] = "Could not mount the disc image for TOC inspection (missing track FILE or unreadable cue).";
constexpr char kChdOpenFailed[] = "Could not open or decode the CHD disc image.";
constexpr char kChdNoHeader[] = "No ISO9660 CD001 header was found in the CHD data track.";
constexpr char kChdScanFailed[] = "The CHD header is present, but its data track could not be scanned.";
constexpr char kChdRawFailed[] = "The CHD opened, but a raw sector could not be decoded.";
constexpr char kFileOpenFailed[] = "Could not open the disc image or its CUE-referenced BIN file.";
constexpr char kFileNoHeader[] = "No ISO9660 CD001 header was found at the standard disc locations.";
constexpr char kFileScanFailed[] = "The ISO header is present, but the image could not be scanned.";
constexpr char kFileCrcFailed[] = "The disc image could not be read to its end for the CRC-32.";

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
char ascii_lower(uint8_t c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); }
bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::string upper(std::string text)
{
    for (char& c : text)
        c = ascii_upper(c);
    return text;
}

// Reads seven bytes: descriptor type 1, the identifier CD001 and version 1. All three must fit, so
// other descriptor types are refused.
bool is_primary_volume_descriptor(const uint8_t* s)
{
    return s[0] == 1 && std::memcmp(s + 1, "CD001", 5) == 0 && s[6] == 1;
}

// The label is a fixed field of 32 bytes padded at its end, so the caller must supply at least 72
// bytes. Only trailing blanks are cut; an all-blank label becomes empty.
std::string volume_id_of(const uint8_t* pvd)
{
    std::string id(reinterpret_cast<const char*>(pvd + 40), 32);
    while (!id.empty() && (id.back() == ' ' || id.back() == '\t'))
        id.pop_back();
    return id;
}

std::string hex_digest(const uint8_t digest[32])
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(64);
    for (int i = 0; i < 32; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

// The track layout as the reader reports it, hashed: peers compare dumps by this text, so its
// format never changes without a new version line.
std::string toc_fingerprint(const PS1::ISOReader& reader, int32_t tracks, uint32_t leadout)
{
    // For one data track starting at 0 with no pregap and a lead-out of 1000, the lines after the
    // version are tracks=1, leadout=1000 and t=1,a=0,start=0,pregap=0. Any changed digit or
    // separator gives a different hash.
    std::string text = "velmora-toc-v1\ntracks=" + std::to_string(tracks) + "\nleadout=" + std::to_string(leadout) + "\n";
    for (int32_t n = 1; n <= tracks; ++n)
        text += "t=" + std::to_string(n) + ",a=" + (reader.TrackIsAudio(n) ? "1" : "0") +
                ",start=" + std::to_string(reader.TrackStartLBA(n)) + ",pregap=" + std::to_string(reader.TrackPregapLBA(n)) +
                "\n";
    uint8_t digest[32];
    psx_sha256_compute(text.data(), text.size(), digest);
    return hex_digest(digest);
}

// Boot files name a serial ABCD-12345 as ABCD_123.45.
bool serial_in_scan(std::string_view scan, const std::string& expected, const std::string& serial)
{
    const std::string e = upper(expected);
    std::string a = e;
    if (e.size() == 10 && e[4] == '-')
        a = e.substr(0, 4) + "_" + e.substr(5, 3) + "." + e.substr(8, 2);
    // The scan is searched case-sensitively for the upper-case forms. A boot line in lower case is
    // still matched by the last test, because scan_boot_serial returns its result in upper case.
    return scan.find(e) != std::string_view::npos || scan.find(a) != std::string_view::npos ||
           (!serial.empty() && serial == e);
}

// The view owns nothing and is valid only while the vector is neither changed nor destroyed.
std::string_view as_text(const std::vector<uint8_t>& bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Takes the final, already inverted CRC. Without check_crc the value is still recorded, but
// crc_matches is left as it was.
void apply_crc(DiscIdentity& id, uint32_t crc, uint32_t expected_crc, bool check_crc)
{
    id.crc32 = crc;
    id.crc_computed = true;
    if (check_crc)
        id.crc_matches = crc == expected_crc;
}

// Sole owner of a file descriptor, closed on every way out of the scope. A negative value is
// accepted and never closed, so the result of a failed open can be passed straight in; copying is
// barred because two owners would close the same descriptor twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Bytes read at offset, fewer at the end of the file or on an error.
size_t read_at(int fd, uint64_t offset, uint8_t* out, size_t len)
{
    size_t done = 0;
    while (done < len) {
        // pread leaves the file position alone, so these reads can come in any order. An
        // interrupted call is repeated, not taken for the end of the file.
        const ssize_t got = ::pread(fd, out + done, len - done, off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += size_t(got);
    }
    return done;
}

// Reads the whole file from its start; false when a read fails before the end.
bool crc_of_file(int fd, uint32_t& crc_out)
{
    // Unlike read_at, this reads through the descriptor's own position, which therefore has to be
    // put at the start.
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return false;
    std::vector<uint8_t> chunk(kCrcChunkBytes);
    // The running CRC starts with all bits set and is inverted once at the end, so the chunk size
    // does not affect the result. An empty file gives 0.
    uint32_t crc = 0xFFFFFFFFu;
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        crc = crc32_update(crc, chunk.data(), size_t(got));
    }
    crc_out = ~crc;
    return true;
}

void toc_pass(DiscIdentity& id, const DiscPathResolution& where)
{
    PS1::ISOReader reader;
    if (!reader.Open(where.mount_path.string())) {
        id.problem = kTocFailed;
        return;
    }
    // Set before the volume descriptor is looked at, so a disc without an ISO file system still
    // gets its track layout and fingerprint.
    id.toc_ok = true;
    uint8_t sector[PS1::kUserSectorBytes];
    if (reader.ReadSector(kPvdLba, sector) && is_primary_volume_descriptor(sector)) {
        std::vector<uint8_t> cnf(kSystemCnfBytes);
        const uint64_t n = reader.ReadFile("SYSTEM.CNF", cnf.data(), cnf.size());
        id.serial = scan_boot_serial(cnf.data(), size_t(n));
    }
    // At least one track is assumed, so the fingerprint always has a line for track 1.
    id.track_count = std::max(reader.TrackCount(), 1);
    id.leadout_lba = reader.GetSectorCount();
    id.toc_fingerprint = toc_fingerprint(reader, id.track_count, id.leadout_lba);
}

void chd_probe(DiscIdentity& id, const DiscPathResolution& where, const std::string& expected_serial,
               uint32_t expected_crc, bool check_crc, bool compute_crc)
{
    PS1::ISOReader reader;
    if (!reader.Open(where.mount_path.string())) {
        id.problem = kChdOpenFailed;
        return;
    }
    id.image_opened = true;
    uint8_t pvd[PS1::kUserSectorBytes];
    if (!reader.ReadSector(kPvdLba, pvd) || !is_primary_volume_descriptor(pvd)) {
        id.problem = kChdNoHeader;
        // With no header there is no serial to read from the disc, so the region can come only
        // from the expected one.
        id.region = region_from_serial(expected_serial);
        return;
    }
    id.iso_header_found = true;
    id.volume_id = volume_id_of(pvd);

    const uint32_t sectors = reader.GetSectorCount();
    // A shorter image is scanned whole: 5000 sectors give 5000 * 2048 = 10240000 bytes, while
    // 300000 sectors stop at 8192.
    std::vector<uint8_t> scan(size_t(std::min(sectors, kChdScanSectors)) * PS1::kUserSectorBytes);
    bool scanned = true;
    for (uint32_t lba = 0; scanned && lba < scan.size() / PS1::kUserSectorBytes; ++lba)
        scanned = reader.ReadSector(lba, scan.data() + size_t(lba) * PS1::kUserSectorBytes);
    // A failed scan does not end the probe. The region and the CRC are still worked out, but
    // serial_matches is not evaluated.
    if (!scanned) {
        id.problem = kChdScanFailed;
    } else {
        if (id.serial.empty())
            id.serial = scan_boot_serial(scan.data(), scan.size());
        if (id.serial_expected)
            id.serial_matches = serial_in_scan(as_text(scan), expected_serial, id.serial);
    }
    scan = {};
    // A serial found on the disc decides the region; the expected one is only the fallback.
    id.region = region_from_serial(id.serial.empty() ? expected_serial : id.serial);

    if (!compute_crc)
        return;
    uint8_t raw[PS1::kRawSectorBytes];
    uint32_t crc = 0xFFFFFFFFu;
    // The CRC covers the raw form of every sector the reader counts, not just the scanned part,
    // and is given up at the first one that cannot be decoded.
    for (uint32_t lba = 0; lba < sectors; ++lba) {
        if (!reader.ReadRawSector(lba, raw)) {
            id.crc_computed = false;
            id.problem = kChdRawFailed;
            return;
        }
        crc = crc32_update(crc, raw, sizeof raw);
    }
    apply_crc(id, ~crc, expected_crc, check_crc);
}

void file_probe(DiscIdentity& id, const DiscPathResolution& where, const std::string& expected_serial,
                uint32_t expected_crc, bool check_crc, bool compute_crc, const NetplayDiscExpect* expect)
{
    // Only regular files: a FIFO or a device named by a cue sheet must neither block nor stream forever.
    // A cue sheet that could neither be mounted nor replaced is left as the data path; its text is no
    // disc data, and the resolution's note says what is missing.
    const bool unmountable_cue = path_has_extension_ci(where.data_path, ".cue");
    // Passing -1 for such a cue sheet sends it down the same path as a file that failed to open.
    Fd file(unmountable_cue ? -1 : host_fs_open_regular(where.data_path.c_str()));
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0) {
        // The note from path resolution is more specific than the general text, so it wins when
        // there is one.
        id.problem = where.note.empty() ? kFileOpenFailed : where.note;
        if (expect)
            apply_netplay_disc_expect(id, *expect);
        else
            id.netplay_ok = id.toc_ok;
        return;
    }
    id.image_opened = true;
    const uint64_t size = uint64_t(st.st_size);

    uint8_t pvd[PS1::kUserSectorBytes];
    // The raw position is tried first and needs a file of at least 37656 + 2048 = 39704 bytes. The
    // cooked position is tried only if that fails and reuses the buffer, so pvd ends up holding
    // the descriptor that matched.
    if (size >= kRawPvdOffset + sizeof pvd)
        id.iso_header_found =
            read_at(file.get(), kRawPvdOffset, pvd, sizeof pvd) == sizeof pvd && is_primary_volume_descriptor(pvd);
    if (!id.iso_header_found && size >= kCookedPvdOffset + sizeof pvd)
        id.iso_header_found =
            read_at(file.get(), kCookedPvdOffset, pvd, sizeof pvd) == sizeof pvd && is_primary_volume_descriptor(pvd);
    if (!id.iso_header_found) {
        id.problem = kFileNoHeader;
        id.region = region_from_serial(expected_serial);
        if (expect)
            apply_netplay_disc_expect(id, *expect);
        return;
    }
    id.volume_id = volume_id_of(pvd);

    // These are the bytes as stored, so a raw image brings its sector headers and checksums into
    // the scan, whereas the CHD probe sees user data alone.
    std::vector<uint8_t> scan(size_t(std::min(size, kFileScanBytes)));
    // The length was taken from the file size, so fewer bytes mean a failed read or a file that
    // shrank, not a normal end.
    if (read_at(file.get(), 0, scan.data(), scan.size()) != scan.size()) {
        id.problem = kFileScanFailed;
    } else {
        if (id.serial.empty())
            id.serial = scan_boot_serial(scan.data(), scan.size());
        if (id.serial_expected)
            id.serial_matches = serial_in_scan(as_text(scan), expected_serial, id.serial);
    }
    scan = {};
    id.region = region_from_serial(id.serial.empty() ? expected_serial : id.serial);

    // Hashes the single data file from its first byte to its last. Other files named by a cue
    // sheet are not part of this CRC.
    if (compute_crc) {
        uint32_t crc = 0;
        if (crc_of_file(file.get(), crc))
            apply_crc(id, crc, expected_crc, check_crc);
        else
            id.problem = kFileCrcFailed;
    }
    if (expect)
        apply_netplay_disc_expect(id, *expect);
}

}  // namespace

// Finds the first boot path in the bytes that yields a serial, whatever the case of its letters.
// From cdrom:\ABCD_123.45;1 the token is ABCD_123.45, its letters and digits are ABCD12345, and
// the result is ABCD-12345. With no such path the result is empty.
std::string scan_boot_serial(const uint8_t* data, size_t size)
{
    static constexpr char kPrefix[] = "cdrom:";
    constexpr size_t kPrefixLen = sizeof kPrefix - 1;
    constexpr size_t kMaxToken = 33;
    // The bound keeps the whole prefix and one byte after it inside the buffer. It adds to p
    // instead of subtracting from size, which would wrap around for a buffer shorter than the
    // prefix.
    for (size_t p = 0; p + kPrefixLen < size; ++p) {
        if (ascii_lower(data[p]) != 'c')
            continue;
        size_t k = 1;
        while (k < kPrefixLen && ascii_lower(data[p + k]) == kPrefix[k])
            ++k;
        if (k < kPrefixLen)
            continue;
        size_t q = p + kPrefixLen;
        while (q < size && (data[q] == '\\' || data[q] == '/'))
            ++q;
        std::string token;
        // The data may be binary, so the token ends at a blank, a line end, a zero byte or the ";"
        // before the version number, and in any case after 33 characters.
        for (; q < size && token.size() < kMaxToken; ++q) {
            const char c = char(data[q]);
            if (c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';')
                break;
            token += c;
        }
        // Drops directories, so DIR\ABCD_123.45 gives the same serial as the bare name.
        const size_t slash = token.find_last_of("\\/");
        if (slash != std::string::npos)
            token.erase(0, slash + 1);
        std::string name;
        for (char c : token)
            if (ascii_letter(c) || ascii_digit(c))
                name += ascii_upper(c);
        // Needs four letters and then five digits; anything after these nine characters is
        // ignored. A name such as MAIN.EXE fails, and the search goes on from the next byte.
        if (name.size() > 8 && std::all_of(name.begin(), name.begin() + 4, ascii_letter) &&
            std::all_of(name.begin() + 4, name.begin() + 9, ascii_digit))
            return name.substr(0, 4) + "-" + name.substr(4, 5);
    }
    return {};
}

// Looks at the first four characters only, in either case. A shorter serial or an unlisted prefix
// gives an empty region, not a default one.
std::string region_from_serial(const std::string& serial)
{
    if (serial.size() < 4)
        return {};
    const std::string prefix = upper(serial.substr(0, 4));
    for (const char* p : {"SCUS", "SLUS", "LSP9"})
        if (prefix == p)
            return "NTSC-U";
    for (const char* p : {"SCES", "SLES", "SCED", "SLED"})
        if (prefix == p)
            return "PAL";
    for (const char* p : {"SCPS", "SLPS", "SLPM", "SCPM", "ESPM"})
        if (prefix == p)
            return "NTSC-J";
    return {};
}

// Tests the layout facts against the demands in a fixed order and reports the first that fails, so
// a disc with several mismatches gets one message. Demands left unset are skipped: a track count
// below 1, a lead-out without its flag or an empty fingerprint. The record must have been through
// toc_pass before.
void apply_netplay_disc_expect(DiscIdentity& id, const NetplayDiscExpect& expect)
{
    // Verdict and message are reset first, so a second call with other demands does not keep an
    // old refusal.
    id.netplay_ok = true;
    id.netplay_message.clear();
    char text[160];
    if (!id.toc_ok) {
        id.netplay_message = "Disc TOC could not be opened for netplay.";
    } else if (expect.require_cue && (id.fell_back_to_image || !id.is_cue)) {
        id.netplay_message = "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.";
    } else if (expect.required_tracks >= 1 && id.track_count != expect.required_tracks) {
        std::snprintf(text, sizeof text,
                      "Disc has %d track(s); netplay requires %d (use the supported multi-track .cue dump).",
                      int(id.track_count), int(expect.required_tracks));
        id.netplay_message = text;
    } else if (expect.has_required_leadout_lba && id.leadout_lba != expect.required_leadout_lba) {
        std::snprintf(text, sizeof text, "Disc lead-out LBA %u != required %u.", unsigned(id.leadout_lba),
                      unsigned(expect.required_leadout_lba));
        id.netplay_message = text;
    } else if (!expect.required_disc_fp.empty() && expect.required_disc_fp != id.toc_fingerprint) {
        id.netplay_message = "Disc TOC fingerprint does not match this build's required dump.";
    } else {
        // Reached only when no test failed; the other branches fall out of the chain to the line
        // that withdraws the verdict.
        return;
    }
    id.netplay_ok = false;
}

DiscIdentity identify_disc(const std::filesystem::path& chosen, const std::string& expected_serial,
                           uint32_t expected_crc, bool check_crc, bool compute_crc, const NetplayDiscExpect* expect)
{
    const DiscPathResolution where = resolve_disc_path(chosen);
    DiscIdentity id;
    id.is_cue = where.is_cue;
    id.mounted_owning_cue = where.mounted_owning_cue;
    id.fell_back_to_image = where.fell_back_to_image;
    // An empty expected serial means there is nothing to compare. The CRC needs its own flag
    // because 0 is a possible CRC value.
    id.serial_expected = !expected_serial.empty();
    id.crc_expected = check_crc;

    toc_pass(id, where);
    // The choice goes by the path that is mounted, not the one the user chose, since resolution
    // may have replaced it.
    if (path_has_extension_ci(where.mount_path, ".chd"))
        chd_probe(id, where, expected_serial, expected_crc, check_crc, compute_crc);
    else
        file_probe(id, where, expected_serial, expected_crc, check_crc, compute_crc, expect);
    return id;
}

}  // namespace VelmoraV4
