// The CHD branch of the image reader: track metadata, placement of tracks on the disc, and sector
// reads through a one-hunk cache.
#include "disc/iso_reader.h"

#include "line_scanner.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace PS1 {

namespace {

// OpenCHD asks for this tag first and turns to the older one only when no such entry exists at
// that index.
constexpr uint32_t kTagTrack2 = chd_tag('C', 'H', 'T', '2');
constexpr uint32_t kTagTrack = chd_tag('C', 'H', 'T', 'R');
// Metadata is read into a zeroed buffer of this size, at most one byte less (longer entries are cut).
constexpr uint32_t kMetadataBuffer = 256;
// The CD format numbers tracks up to 99, so OpenCHD stops asking for metadata after that one.
constexpr int32_t kLastTrack = 99;
// LBAs travel as int through the C interface.
constexpr uint64_t kMaxDiscSectors = INT32_MAX;

// An older CHTR entry fills only number, type and frames. The pregap fields then keep their
// defaults, which OpenCHD reads as no pregap.
struct TrackMetadata {
    int32_t number = 0;
    std::string type;
    int32_t frames = 0;
    int32_t pregap = 0;
    std::string pregap_type;
    bool extended = false;  // from CHT2
};

// Names must match exactly, including case. An unknown one leaves *mode alone and makes OpenCHD
// reject the image.
bool mode_from_type(const std::string& type, CHDTrackMode* mode)
{
    static constexpr std::pair<std::string_view, CHDTrackMode> kModes[] = {
        {"MODE1", CHDTrackMode::Mode1},
        {"MODE1_RAW", CHDTrackMode::Mode1Raw},
        {"MODE2", CHDTrackMode::Mode2},
        {"MODE2_FORM1", CHDTrackMode::Mode2Form1},
        {"MODE2_FORM2", CHDTrackMode::Mode2Form2},
        {"MODE2_FORM_MIX", CHDTrackMode::Mode2FormMix},
        {"MODE2_RAW", CHDTrackMode::Mode2Raw},
        {"AUDIO", CHDTrackMode::Audio},
    };
    for (const auto& [name, m] : kModes) {
        if (type == name) {
            *mode = m;
            return true;
        }
    }
    return false;
}

// "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d" and, for CHT2, " PREGAP:%d PGTYPE:%63s PGSUB:%63s
// POSTGAP:%d"; every field must be present.
bool parse_track_metadata(const uint8_t* buffer, bool extended, TrackMetadata* t)
{
    const char* text = reinterpret_cast<const char*>(buffer);
    // The length is bounded by kMetadataBuffer, so the buffer passed in must be at least that
    // large.
    detail::LineScanner sc(std::string_view(text, ::strnlen(text, kMetadataBuffer)));
    // These values are read only to check the layout and step past them; nothing uses them
    // afterwards.
    std::string subtype, pregap_sub;
    int32_t postgap = 0;
    auto field = [&sc](std::string_view name) {
        sc.skip_space();
        return sc.literal(name);
    };
    if (!sc.literal("TRACK:") || !sc.number(t->number) || !field("TYPE:") || !sc.word(t->type, 63) ||
        !field("SUBTYPE:") || !sc.word(subtype, 63) || !field("FRAMES:") || !sc.number(t->frames))
        return false;
    t->extended = extended;
    if (!extended)
        return true;
    return field("PREGAP:") && sc.number(t->pregap) && field("PGTYPE:") && sc.word(t->pregap_type, 63) &&
           field("PGSUB:") && sc.word(pregap_sub, 63) && field("POSTGAP:") && sc.number(postgap);
}

// Frames of these types lack the full 2352-byte sector, which is why ReadCHDRawSector refuses
// them.
bool is_cooked(CHDTrackMode mode)
{
    return mode != CHDTrackMode::Mode1Raw && mode != CHDTrackMode::Mode2Raw && mode != CHDTrackMode::Audio;
}

// Where the 2048 bytes of user data lie in a stored frame. Cooked types keep their payload from the
// frame's first byte: the 2336-byte ones start with the 8-byte subheader.
uint32_t user_data_offset(CHDTrackMode mode)
{
    switch (mode) {
    case CHDTrackMode::Mode1Raw:
        // A raw Mode 1 sector begins with 12 sync bytes and a 4-byte header.
        return 16;
    case CHDTrackMode::Mode2:
    case CHDTrackMode::Mode2FormMix:
        return 8;
    case CHDTrackMode::Mode1:
    case CHDTrackMode::Mode2Form1:
    case CHDTrackMode::Mode2Form2:
        return 0;
    case CHDTrackMode::Mode2Raw:
    case CHDTrackMode::Audio:
        break;
    }
    // A raw Mode 2 sector has 12 sync bytes, a 4-byte header and an 8-byte subheader before its
    // data. Audio shares the offset.
    return 24;
}

// Finds the span holding an LBA, or null. The binary search needs spans sorted by start_lba, which
// holds because OpenCHD appends them in disc order. With spans starting at 0 and 100, LBA 100
// makes upper_bound stop past the second, and stepping back lands on it.
const CHDSpan* chd_span_for(const CHDState& chd, uint32_t lba)
{
    auto it = std::upper_bound(chd.spans.begin(), chd.spans.end(), lba,
                               [](uint32_t value, const CHDSpan& s) { return value < s.start_lba; });
    if (it == chd.spans.begin())
        return nullptr;
    --it;
    // start_lba is at most lba here, so the subtraction cannot wrap; the size test rejects
    // addresses past the span's end.
    return lba - it->start_lba < it->sector_count ? &*it : nullptr;
}

// The 2352 bytes of a sector; CD audio, which the CHD keeps big-endian, comes out little-endian.
bool read_chd_raw(CHDState& chd, uint32_t lba, uint8_t out[kRawSectorBytes], CHDTrackMode* mode)
{
    const CHDSpan* span = chd_span_for(chd, lba);
    if (!span)
        return false;
    if (mode)
        *mode = span->mode;
    // A pregap absent from the file reads as zeros without touching the cache.
    if (!span->stored) {
        std::memset(out, 0, kRawSectorBytes);
        return true;
    }
    // With 8 frames per hunk, frame 19 is in hunk 2 at position 3, so its offset is 3 *
    // kChdFrameBytes.
    const uint64_t frame = span->first_frame + (lba - span->start_lba);
    const int32_t hunk = int32_t(frame / chd.frames_per_hunk);
    const size_t offset = size_t(frame % chd.frames_per_hunk) * kChdFrameBytes;
    if (hunk != chd.cached_hunk) {
        if (!chd.file.ReadHunk(uint32_t(hunk), chd.hunk.data())) {
            // The failed read may have overwritten part of the buffer. Keeping the old number
            // would let a later read take that data for the old hunk.
            chd.cached_hunk = -1;
            return false;
        }
        chd.cached_hunk = hunk;
    }
    std::memcpy(out, chd.hunk.data() + offset, kRawSectorBytes);
    // The swap is done on the copy in out. Swapping in the cached hunk would undo itself when the
    // same sector is read again.
    if (span->mode == CHDTrackMode::Audio)
        for (uint32_t i = 0; i < kRawSectorBytes; i += 2)
            std::swap(out[i], out[i + 1]);
    return true;
}

}  // namespace

// Builds the track list and span table from the metadata. The work is done in a local CHDState
// that moves to chd_ only after every check has passed, so a failed open drops it.
bool ISOReader::OpenCHD(const std::string& path)
{
    auto chd = std::make_unique<CHDState>();
    if (!chd->file.Open(path))
        return Fail("cannot open the CHD image " + path + ": " + chd->file.Error());
    const ChdHeader& header = chd->file.Header();
    // Zero needs its own test because it divides evenly by the frame size. It would leave
    // frames_per_hunk at 0, by which read_chd_raw divides.
    if (header.hunk_bytes == 0 || header.hunk_bytes % kChdFrameBytes != 0)
        return Fail("the CHD image " + path + " does not hold CD frames (hunk size " +
                    std::to_string(header.hunk_bytes) + ")");
    chd->hunk_bytes = header.hunk_bytes;
    chd->frames_per_hunk = header.hunk_bytes / kChdFrameBytes;
    chd->hunk.assign(chd->hunk_bytes, 0);
    chd->cached_hunk = -1;
    const uint64_t frames_in_file = uint64_t(header.hunk_count) * chd->frames_per_hunk;

    // The two positions are tracked apart because pregaps missing from the file advance only the
    // disc address and padding advances only the file position.
    uint64_t next = 0;   // next free LBA
    uint64_t frame = 0;  // next CHD frame
    // The loop has no count to go by: it ends when neither tag has an entry at this index or after
    // the last permitted track.
    for (uint32_t i = 0;; ++i) {
        uint8_t buffer[kMetadataBuffer] = {};
        TrackMetadata t;
        ChdStatus st = chd->file.ReadMetadata(kTagTrack2, i, buffer, kMetadataBuffer - 1, nullptr);
        if (st == ChdStatus::Ok) {
            if (!parse_track_metadata(buffer, true, &t))
                return Fail("the CHD image " + path + " has unreadable track metadata");
        } else if (st == ChdStatus::NotFound) {
            st = chd->file.ReadMetadata(kTagTrack, i, buffer, kMetadataBuffer - 1, nullptr);
            if (st == ChdStatus::NotFound)
                break;
            if (st != ChdStatus::Ok || !parse_track_metadata(buffer, false, &t))
                return Fail("the CHD image " + path + " has unreadable track metadata");
        } else {
            return Fail("the CHD image " + path + " has a damaged metadata list");
        }
        CHDTrackMode mode{};
        // Entry 0 must describe track 1, entry 1 track 2 and so on, so gaps, duplicates and
        // reordering are refused.
        if (t.number != int32_t(i + 1) || t.frames <= 0 || !mode_from_type(t.type, &mode))
            return Fail("the CHD image " + path + " has invalid metadata for track " + std::to_string(i + 1));

        const uint64_t frames = uint64_t(t.frames);
        const uint64_t pregap = t.pregap > 0 ? uint64_t(t.pregap) : 0;
        // A pregap type starting with V means the pregap is already among the track's frames.
        const bool pregap_stored = t.extended && pregap > 0 && !t.pregap_type.empty() &&
                                   (t.pregap_type[0] == 'V' || t.pregap_type[0] == 'v');
        uint64_t data_start = next;
        uint64_t start = next;
        // Take next = 1000, 500 frames and a pregap of 150. If stored, the data begins at 1000,
        // the track starts at 1150 and the next one is placed at 1500. If not, a silent span
        // covers 1000 to 1149, data and start are both 1150, and the next track is placed at 1650.
        if (pregap_stored) {
            // The minimum keeps the start from passing the track's end when the pregap claims more
            // frames than there are.
            start = next + std::min(frames, pregap);
        } else if (pregap > 0) {
            chd->spans.push_back(CHDSpan{uint32_t(next), uint32_t(pregap), 0, mode, false});
            data_start = start = next + pregap;
        }
        // This must come before the casts to 32 bits below, which rely on the sums being in range.
        // It also keeps every stored span within the file's hunks.
        if (data_start + frames > kMaxDiscSectors || frame + frames > frames_in_file)
            return Fail("the CHD image " + path + " has tracks beyond its data");
        chd->spans.push_back(CHDSpan{uint32_t(data_start), uint32_t(frames), frame, mode, true});
        tracks_.push_back(CDTrack{t.number, mode == CHDTrackMode::Audio, uint32_t(start), uint32_t(next)});
        // The disc address continues without a gap, while the file position is rounded up: 301
        // becomes 304 and 304 stays.
        next = data_start + frames;
        // Each track's frames are padded to a multiple of four in the file.
        frame = (frame + frames + 3) & ~uint64_t(3);
        if (t.number == kLastTrack)
            break;
    }
    if (tracks_.empty())
        return Fail("the CHD image " + path + " has no CD tracks");
    chd->total_sectors = uint32_t(next);
    // The total is copied out before the move below, after which chd is null.
    total_sectors_ = chd->total_sectors;
    bin_path_ = path;
    chd_ = std::move(chd);
    return true;
}

// Needs a CHD opened by OpenCHD. The whole sector goes through a local buffer because the user
// data starts at an offset that depends on the track type.
bool ISOReader::ReadCHDSector(uint32_t lba, uint8_t* out)
{
    uint8_t raw[kRawSectorBytes];
    CHDTrackMode mode{};
    if (!read_chd_raw(*chd_, lba, raw, &mode))
        return false;
    std::memcpy(out, raw + user_data_offset(mode), kUserSectorBytes);
    return true;
}

bool ISOReader::ReadCHDRawSector(uint32_t lba, uint8_t* out)
{
    const CHDSpan* span = chd_span_for(*chd_, lba);
    if (!span)
        return false;
    // This comes before the cooked test, so a silent pregap can be read raw even in a track whose
    // stored frames cannot.
    if (!span->stored) {
        std::memset(out, 0, kRawSectorBytes);
        return true;
    }
    if (is_cooked(span->mode))
        return false;
    return read_chd_raw(*chd_, lba, out, nullptr);
}

}  // namespace PS1
