/*
 * Mounts a disc image and serves its sectors by LBA, whether it is a CHD, a cue sheet with its
 * track files or a single plain file. Open picks the route; for files, OpenFileBacked turns each
 * track file into a segment that owns a descriptor, then lays out spans, which map runs of LBAs to
 * segments or to unstored gaps. A read looks up the span with SpanForLBA, then copies from the
 * segment through ReadStored and its one shared read-ahead window. Q frames are computed from the
 * track list, not read. Close drops all of this state, and Fail does so on a failed open while
 * keeping the reason.
 */
#include "disc/iso_reader.h"

#include "disc/cue_sheet.h"
#include "psx/host_fs.h"
#include "q_frame.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace PS1 {

namespace {

// Sectors fetched per read-ahead: sequential reads cost one system call per block.
constexpr uint32_t kReadAheadSectors = 32;
// LBAs travel as int through the C interface.
constexpr uint64_t kMaxDiscSectors = INT32_MAX;

constexpr uint8_t kSyncPattern[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
// User data of a Mode 2 Form 1 sector follows sync (12), header (4) and subheader (8).
constexpr uint32_t kRawUserDataOffset = 24;
// Sector-size declarations of a track file that can be mounted; kConflicting marks disagreement.
constexpr int32_t kConflicting = -1;

// Loops because pread may return less than asked. A count below length means end of file or an
// error after some data arrived; -1 is returned only when the error came before the first byte.
ssize_t pread_full(int fd, uint8_t* out, size_t length, uint64_t offset)
{
    size_t got = 0;
    while (got < length) {
        const ssize_t n = ::pread(fd, out + got, length - got, off_t(offset + got));
        // A signal interrupted the call before it transferred anything, so the same range is asked
        // for again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return got ? ssize_t(got) : -1;
        if (n == 0)
            break;
        got += size_t(n);
    }
    return ssize_t(got);
}

// Whether a stored track file holds raw sectors: the declaration decides when there is one,
// otherwise the sync pattern at its start (a file without it is cooked whatever its size).
// false for a declaration that cannot be mounted (2336-byte sectors, or conflicting sizes).
bool stored_file_is_raw(int fd, uint64_t file_size, int32_t declared, bool* raw)
{
    if (declared == kConflicting || declared == 2336)
        return false;
    if (declared == 2352 || declared == 2048) {
        *raw = declared == 2352;
        return true;
    }
    uint8_t head[sizeof(kSyncPattern)];
    // A file shorter than the pattern, or one that cannot be read here, falls back to the size
    // test: a 5-byte file gives 5 % 2352 = 5 and counts as cooked.
    if (pread_full(fd, head, sizeof(head), 0) == ssize_t(sizeof(head)))
        *raw = std::memcmp(head, kSyncPattern, sizeof(head)) == 0;
    else
        *raw = file_size % kRawSectorBytes == 0;
    return true;
}

// Gives the one size that the tracks of this file agree on, 0 when none declares a size, or
// kConflicting. Tracks of 2352 and 2352 give 2352; 2352 and 2048 give -1.
int32_t declared_sector_size(const std::vector<VelmoraV4::CueTrackRef>& tracks, size_t file_index)
{
    int32_t declared = 0;
    for (const VelmoraV4::CueTrackRef& t : tracks) {
        if (t.file_index != file_index || t.sector_size == 0)
            continue;
        if (declared != 0 && declared != t.sector_size)
            return kConflicting;
        declared = t.sector_size;
    }
    return declared;
}

uint64_t file_size_of(int fd)
{
    struct stat st;
    // A failed fstat reads as size 0, which both callers already reject as an empty file.
    return ::fstat(fd, &st) == 0 ? uint64_t(st.st_size) : 0;
}

std::string name_of(const std::string& path)
{
    return fs::path(path).filename().string();
}

}  // namespace

BinSegment::BinSegment(BinSegment&& other) noexcept
    : path(std::move(other.path)), fd(other.fd), start_lba(other.start_lba), sector_count(other.sector_count),
      raw(other.raw)
{
    // The descriptor has one owner. Without this reset the moved-from segment's destructor would
    // close the file that the new segment still reads, for instance when a segment is moved into
    // segments_.
    other.fd = -1;
}

BinSegment& BinSegment::operator=(BinSegment&& other) noexcept
{
    // On self-assignment the code below would close the descriptor and then overwrite it with -1.
    if (this != &other) {
        if (fd >= 0)
            ::close(fd);
        path = std::move(other.path);
        fd = other.fd;
        start_lba = other.start_lba;
        sector_count = other.sector_count;
        raw = other.raw;
        other.fd = -1;
    }
    return *this;
}

BinSegment::~BinSegment()
{
    if (fd >= 0)
        ::close(fd);
}

ISOReader::~ISOReader()
{
    Close();
}

void ISOReader::Close()
{
    open_ = false;
    volume_id_.clear();
    bin_path_.clear();
    root_lba_ = 0;
    root_size_ = 0;
    tracks_.clear();
    // Destroying the segments closes their descriptors.
    segments_.clear();
    spans_.clear();
    total_sectors_ = 0;
    cache_.clear();
    cache_.shrink_to_fit();
    // Segment numbers restart at 0 with the next mount, so a window left marked as segment 0 would
    // answer reads of the new disc with old sectors.
    cache_segment_ = -1;
    cache_first_ = 0;
    cache_count_ = 0;
    chd_.reset();
}

// Always returns false, so an open step can fail with a single return statement. The reason is
// taken by value and stored after Close, so it can be built from state that Close clears.
bool ISOReader::Fail(std::string reason)
{
    Close();
    open_error_ = std::move(reason);
    return false;
}

bool ISOReader::Open(const std::string& path)
{
    Close();
    open_error_.clear();
    std::error_code ec;
    if (path.empty() || !fs::exists(path, ec))
        return Fail("no such file: " + path);
    const bool opened = VelmoraV4::path_has_extension_ci(path, ".chd") ? OpenCHD(path) : OpenFileBacked(path);
    if (!opened)
        return false;
    // The read methods refuse to work while open_ is false, so it is set before the volume
    // descriptor is parsed.
    open_ = true;
    // A disc without a usable volume descriptor still mounts, for example one with audio only. The
    // fields are reset so that a parse that stopped halfway leaves nothing behind.
    if (!ParseVolumeDescriptor()) {
        volume_id_.clear();
        root_lba_ = 0;
        root_size_ = 0;
    }
    return true;
}

bool ISOReader::OpenFileBacked(const std::string& path)
{
    std::vector<std::string> files;
    std::vector<VelmoraV4::CueTrackRef> cue_tracks;
    if (VelmoraV4::path_has_extension_ci(path, ".cue")) {
        VelmoraV4::CueSheet sheet = VelmoraV4::parse_cue_sheet(path);
        if (!sheet.opened)
            return Fail("cannot read the cue sheet " + path);
        if (sheet.files.empty())
            return Fail("the cue sheet " + path + " names no FILE");
        if (sheet.has_non_binary_file())
            return Fail("the cue sheet " + path + " names a track file that is not BINARY");
        for (const VelmoraV4::CueFileRef& f : sheet.files)
            files.push_back(f.path.string());
        cue_tracks = std::move(sheet.tracks);
    } else {
        files.push_back(path);
    }

    for (size_t i = 0; i < files.size(); ++i) {
        // Each early return below lets the destructor of seg close the file; segments already
        // stored are closed through Fail.
        BinSegment seg;
        seg.path = files[i];
        seg.fd = host_fs_open_regular(seg.path.c_str());
        if (seg.fd < 0) {
            // Saved at once, since building the message may change errno.
            const int err = errno;
            return Fail("cannot open track file " + seg.path + ": " +
                        (err == EINVAL ? std::string("not a regular file") : std::string(std::strerror(err))));
        }
        const uint64_t size = file_size_of(seg.fd);
        if (size == 0)
            return Fail("track file " + seg.path + " is empty");
        const int32_t declared = declared_sector_size(cue_tracks, i);
        if (!stored_file_is_raw(seg.fd, size, declared, &seg.raw))
            return Fail(declared == 2336 ? "track file " + name_of(seg.path) + " has 2336-byte sectors, which are not supported"
                                         : "the cue sheet declares conflicting sector sizes for " + name_of(seg.path));
        // The division drops a partial sector at the end: a raw file of 10 * 2352 + 100 bytes
        // counts 10 sectors.
        const uint64_t sectors = size / (seg.raw ? kRawSectorBytes : kUserSectorBytes);
        if (sectors > kMaxDiscSectors)
            return Fail("track file " + seg.path + " is too large for a disc image");
        seg.sector_count = uint32_t(sectors);
        segments_.push_back(std::move(seg));
    }

    // Lay the files end to end in sheet order, with the cue's pregaps and postgaps as unstored runs.
    uint64_t lba = 0;
    // Appends a run at the current LBA and advances it; segment -1 marks a gap with no stored
    // data. Past the limit the casts may truncate, but the false result makes the mount fail and
    // Fail clears the spans.
    auto add_span = [&](uint64_t count, int32_t segment, uint64_t first) {
        spans_.push_back(BinSpan{uint32_t(lba), uint32_t(count), segment, uint32_t(first)});
        lba += count;
        return lba <= kMaxDiscSectors;
    };
    bool fits = true;
    for (size_t s = 0; s < segments_.size() && fits; ++s) {
        const uint64_t m = segments_[s].sector_count;
        segments_[s].start_lba = uint32_t(lba);
        // The first sector of this file that no span covers yet. Cue positions count from the
        // start of the file, while lba also includes earlier files and gaps.
        uint64_t pos = 0;
        for (size_t k = 0; k < cue_tracks.size() && fits; ++k) {
            const VelmoraV4::CueTrackRef& t = cue_tracks[k];
            if (t.file_index != s)
                continue;
            const uint64_t index1 = uint64_t(std::max(t.index1, 0));
            const uint64_t first = uint64_t(std::max(t.has_index0 ? t.index0 : t.index1, 0));
            // The point where this track's unstored pregap goes: its INDEX 00, or INDEX 01 without
            // one. Clamping it between pos and the file's end keeps stored runs from overlapping
            // or passing the end, even when positions are out of order.
            const uint64_t gap_end = std::min(m, std::max(pos, first));
            if (pos < gap_end)
                fits = add_span(gap_end - pos, int32_t(s), pos);
            const uint64_t pregap_lba = lba;
            if (t.pregap > 0)
                fits = fits && add_span(uint64_t(t.pregap), -1, 0);
            // INDEX 01 lies as far behind the inserted pregap as it lies behind gap_end in the
            // file. With INDEX 00 at 1000, INDEX 01 at 1150 and nothing inserted before, the
            // pregap LBA is 1000 and the start is 1150. With only INDEX 01 at 1000 and a pregap of
            // 150, the results are the same.
            const uint64_t start = index1 < gap_end ? lba : lba + (index1 - gap_end);
            if (start > kMaxDiscSectors)
                fits = false;
            tracks_.push_back(CDTrack{t.number, t.audio, uint32_t(start), uint32_t(pregap_lba)});
            // A postgap follows the track's last stored sector, so the track's own run has to be
            // placed first. It ends where the next track of the same file begins, or at the end of
            // the file.
            if (t.postgap > 0) {
                uint64_t end = m;
                for (size_t n = k + 1; n < cue_tracks.size(); ++n) {
                    if (cue_tracks[n].file_index != s)
                        continue;
                    const VelmoraV4::CueTrackRef& next = cue_tracks[n];
                    end = std::min(m, std::max(gap_end, uint64_t(std::max(next.has_index0 ? next.index0 : next.index1, 0))));
                    break;
                }
                if (gap_end < end)
                    fits = fits && add_span(end - gap_end, int32_t(s), gap_end);
                fits = fits && add_span(uint64_t(t.postgap), -1, 0);
                pos = end;
            } else {
                // The track's stored body is left unplaced; the next track's run or the tail below
                // picks it up.
                pos = gap_end;
            }
        }
        if (fits && pos < m)
            fits = add_span(m - pos, int32_t(s), pos);
    }
    if (!fits)
        return Fail("the disc image " + path + " is too large");

    total_sectors_ = uint32_t(lba);
    // A plain image, or a sheet without tracks, is presented as one data track starting at LBA 0.
    if (tracks_.empty())
        tracks_.push_back(CDTrack{1, false, 0, 0});
    bin_path_ = segments_.front().path;
    return true;
}

// An unknown number gives 0, which a caller cannot tell from a track that starts at LBA 0.
uint32_t ISOReader::TrackStartLBA(int number) const
{
    for (const CDTrack& t : tracks_)
        if (t.number == number)
            return t.start_lba;
    return 0;
}

uint32_t ISOReader::TrackPregapLBA(int number) const
{
    for (const CDTrack& t : tracks_)
        if (t.number == number)
            return t.pregap_lba;
    return 0;
}

bool ISOReader::TrackIsAudio(int number) const
{
    for (const CDTrack& t : tracks_)
        if (t.number == number)
            return t.audio;
    return false;
}

const BinSpan* ISOReader::SpanForLBA(uint32_t lba) const
{
    // Spans are appended in ascending, gapless LBA order and none is empty, so the span before the
    // first one starting after lba is the sole candidate. With runs 0 to 999 and 1000 to 1149, LBA
    // 1150 picks the second, and 150 < 150 fails. The pointer is valid until spans_ changes.
    auto it = std::upper_bound(spans_.begin(), spans_.end(), lba,
                               [](uint32_t value, const BinSpan& s) { return value < s.start_lba; });
    if (it == spans_.begin())
        return nullptr;
    --it;
    return lba - it->start_lba < it->sector_count ? &*it : nullptr;
}

// Needs a span with a stored segment, and offset plus length within one stored sector.
bool ISOReader::ReadStored(const BinSpan& span, uint32_t lba, uint32_t offset, uint32_t length, uint8_t* out)
{
    const BinSegment& seg = segments_[size_t(span.segment)];
    const uint32_t sector = lba - span.start_lba + span.first_sector;
    if (sector >= seg.sector_count)
        return false;
    const uint32_t sector_bytes = seg.raw ? kRawSectorBytes : kUserSectorBytes;
    // The lower bound is tested first, because the unsigned subtraction would wrap for a sector
    // before the window.
    const bool cached = cache_segment_ == span.segment && sector >= cache_first_ && sector - cache_first_ < cache_count_;
    if (!cached) {
        // The window starts at the wanted sector and is cut at the end of the file, so reading
        // forwards hits it and stepping back before it refills it.
        const uint32_t count = std::min(kReadAheadSectors, seg.sector_count - sector);
        cache_.resize(size_t(kReadAheadSectors) * kRawSectorBytes);
        const ssize_t got = pread_full(seg.fd, cache_.data(), size_t(count) * sector_bytes, uint64_t(sector) * sector_bytes);
        cache_segment_ = span.segment;
        cache_first_ = sector;
        // Sectors that arrived in full are the ones that count: 5000 bytes of raw data give 2. A
        // later sector of a short block then misses and is read again.
        cache_count_ = got > 0 ? uint32_t(size_t(got) / sector_bytes) : 0;
        if (cache_count_ == 0) {
            cache_segment_ = -1;
            return false;
        }
    }
    std::memcpy(out, cache_.data() + size_t(sector - cache_first_) * sector_bytes + offset, length);
    return true;
}

bool ISOReader::ReadSector(uint32_t lba, uint8_t* out)
{
    if (!open_ || !out)
        return false;
    if (chd_)
        return ReadCHDSector(lba, out);
    const BinSpan* span = SpanForLBA(lba);
    if (!span)
        return false;
    if (span->segment < 0) {
        std::memset(out, 0, kUserSectorBytes);
        return true;
    }
    const bool raw = segments_[size_t(span->segment)].raw;
    return ReadStored(*span, lba, raw ? kRawUserDataOffset : 0, kUserSectorBytes, out);
}

bool ISOReader::ReadRawSector(uint32_t lba, uint8_t* out)
{
    if (!open_ || !out)
        return false;
    if (chd_)
        return ReadCHDRawSector(lba, out);
    const BinSpan* span = SpanForLBA(lba);
    if (!span)
        return false;
    if (span->segment < 0) {
        std::memset(out, 0, kRawSectorBytes);
        return true;
    }
    // A cooked file holds no sync, header or error correction bytes to hand out. Gap sectors have
    // already succeeded above, as zeros.
    if (!segments_[size_t(span->segment)].raw)
        return false;
    return ReadStored(*span, lba, 0, kRawSectorBytes, out);
}

bool ISOReader::ReadSubChannelQ(uint32_t lba, uint8_t* out, bool* valid) const
{
    if (!open_ || !out || !valid)
        return false;
    const CDTrack* current = nullptr;
    // Relies on tracks_ being in ascending start order: the last track that starts at or before
    // lba wins. At LBA 1200 with track 2 starting at 1150, the relative time is 50 frames.
    for (const CDTrack& t : tracks_)
        if (t.start_lba <= lba)
            current = &t;
    int32_t number = 1;
    uint64_t relative = lba;
    bool audio = false;
    if (current) {
        number = current->number;
        relative = lba - current->start_lba;
        audio = current->audio;
    } else {
        // Before the first track's start (its pregap) the relative time stays at 0.
        for (const CDTrack& t : tracks_) {
            if (t.number == 1) {
                relative = 0;
                audio = t.audio;
                break;
            }
        }
    }
    detail::fill_q_frame(out, audio ? detail::kQControlAudio : detail::kQControlData, uint64_t(number), relative,
                         uint64_t(lba) + kLeadInSectors);
    *valid = true;
    return true;
}

// Probes without mounting and looks at the first track file alone. A true result means that *raw
// was set; an empty file or a sector size that cannot be mounted gives false.
bool ISOReader::FirstFileIsRaw(const std::string& path, bool* raw)
{
    if (!raw)
        return false;
    std::string file = path;
    int32_t declared = 0;
    if (VelmoraV4::path_has_extension_ci(path, ".cue")) {
        const VelmoraV4::CueSheet sheet = VelmoraV4::parse_cue_sheet(path);
        if (!sheet.opened || sheet.files.empty())
            return false;
        file = sheet.files.front().path.string();
        declared = declared_sector_size(sheet.tracks, 0);
    }
    const int fd = host_fs_open_regular(file.c_str());
    if (fd < 0)
        return false;
    const uint64_t size = file_size_of(fd);
    // The answer is kept in a variable because the descriptor, which no segment owns here, must be
    // closed by hand on both outcomes.
    const bool ok = size != 0 && stored_file_is_raw(fd, size, declared, raw);
    ::close(fd);
    return ok;
}

}  // namespace PS1
