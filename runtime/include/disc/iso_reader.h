// Disc image reader: one image (a cue sheet of BINARY track files, or a single raw or cooked image)
// served by logical block address. LBA 0 is the first sector of the image, which the disc
// addresses as 00:02:00; there are 75 sectors per second.
//
// Three kinds of path are told apart by extension (any case): ".cue" is a cue sheet; ".chd" is a
// compressed image (CHD version 5 with CD track metadata); anything else (".bin", ".img", ".iso", the
// re-release container ".car") is one file of raw 2352-byte or cooked 2048-byte sectors. A file is
// raw when its cue track type says 2352, or (with no declaration) when it starts with the sector
// sync pattern.
//
// Each user (disc identity, start-up, the mod runtime, the CD-ROM drive) opens a reader of its own.
// Reads refill the reader's read-ahead, so a reader is used from one thread at a time. Nothing here
// throws: reads answer false, Open answers false and leaves the reason in OpenError().
#pragma once

#include "disc/chd_file.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace PS1 {

inline constexpr uint32_t kRawSectorBytes = 2352;
inline constexpr uint32_t kUserSectorBytes = 2048;
// Absolute disc time of LBA 0 (two seconds of lead-in before the first track).
inline constexpr uint32_t kLeadInSectors = 150;

struct CDTrack {
    int32_t number = 0;       // from 1
    bool audio = false;
    uint32_t start_lba = 0;   // INDEX 01
    uint32_t pregap_lba = 0;  // where the pregap begins; start_lba when there is none
};

// One track file, owning its descriptor.
struct BinSegment {
    std::string path;
    int fd = -1;
    uint32_t start_lba = 0;     // disc LBA of the file's first sector
    uint32_t sector_count = 0;  // whole sectors in the file (a trailing partial sector is never read)
    bool raw = false;           // 2352-byte sectors; else 2048-byte sectors

    BinSegment() = default;
    BinSegment(const BinSegment&) = delete;
    BinSegment& operator=(const BinSegment&) = delete;
    BinSegment(BinSegment&& other) noexcept;
    BinSegment& operator=(BinSegment&& other) noexcept;
    ~BinSegment();
};

// A run of LBAs mapped to storage; segment -1 is a gap that reads as zeros.
struct BinSpan {
    uint32_t start_lba = 0;
    uint32_t sector_count = 0;
    int32_t segment = -1;
    uint32_t first_sector = 0;  // within the segment
};

// Track types of CHD track metadata, by their TYPE word.
enum class CHDTrackMode : uint8_t {
    Mode1,         // "MODE1": 2048 bytes of user data per frame
    Mode1Raw,      // "MODE1_RAW": whole 2352-byte sectors
    Mode2,         // "MODE2": 2336 bytes (subheader and data)
    Mode2Form1,    // "MODE2_FORM1": 2048 bytes of user data
    Mode2Form2,    // "MODE2_FORM2": 2324 bytes of user data
    Mode2FormMix,  // "MODE2_FORM_MIX": 2336 bytes (subheader and data)
    Mode2Raw,      // "MODE2_RAW": whole 2352-byte sectors
    Audio,         // "AUDIO": 2352 bytes of big-endian samples
};

// A run of LBAs of a CHD image; a span that is not stored (an unstored pregap) reads as zeros.
struct CHDSpan {
    uint32_t start_lba = 0;
    uint32_t sector_count = 0;
    uint64_t first_frame = 0;  // in 2448-byte frames over the whole CHD
    CHDTrackMode mode = CHDTrackMode::Mode1;
    bool stored = false;
};

// An open CHD image with its one-hunk cache.
struct CHDState {
    ChdFile file;
    uint32_t hunk_bytes = 0;
    uint32_t frames_per_hunk = 0;
    int32_t cached_hunk = -1;
    uint32_t total_sectors = 0;
    std::vector<uint8_t> hunk;
    std::vector<CHDSpan> spans;
};

// One ISO9660 directory entry; the name carries no ";1" version suffix.
struct ISOFileEntry {
    std::string name;
    uint32_t lba = 0;
    uint32_t size = 0;
    bool is_directory = false;
};

class ISOReader {
public:
    ISOReader() = default;
    ~ISOReader();
    ISOReader(const ISOReader&) = delete;
    ISOReader& operator=(const ISOReader&) = delete;

    // Closes whatever was open, then opens the image. On failure the reader is closed and
    // OpenError() says why. An image without an ISO9660 volume (an audio disc) opens, with an
    // empty volume ID and no root directory.
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return open_; }
    // Why the last Open failed; empty after a successful one.
    const std::string& OpenError() const { return open_error_; }

    std::string GetVolumeID() const { return volume_id_; }
    // The first track file.
    std::string GetBinPath() const { return bin_path_; }
    // Sectors on the disc, gaps included; 0 when closed.
    uint32_t GetSectorCount() const { return open_ ? total_sectors_ : 0; }

    int TrackCount() const { return int(tracks_.size()); }
    // Of the track with that number; 0 / false when there is none.
    uint32_t TrackStartLBA(int number) const;
    uint32_t TrackPregapLBA(int number) const;
    bool TrackIsAudio(int number) const;
    const std::vector<CDTrack>& Tracks() const { return tracks_; }

    // The span holding lba, or null (always null for a CHD image, which has no track files).
    const BinSpan* SpanForLBA(uint32_t lba) const;
    // The open CHD image, or null.
    const CHDState* GetCHDState() const { return chd_.get(); }

    // The 2048 bytes of user data: at byte 24 of a raw file's sector (the Mode 2 Form 1 position);
    // for a CHD by track type: 16 for MODE1_RAW, 24 for MODE2_RAW and audio, 8 for the 2336-byte
    // types (subheader first), 0 for the other cooked ones, which keep their payload from byte 0.
    bool ReadSector(uint32_t lba, uint8_t* out);
    // The whole 2352-byte sector; fails for a cooked image or a cooked CHD track. Gaps read as
    // zeros. CHD audio comes out little-endian like a track file's.
    bool ReadRawSector(uint32_t lba, uint8_t* out);
    // The Q subchannel frame computed for lba: control/ADR, track, index 01, relative and absolute
    // time in BCD, 0, then the inverted CRC-16 (low byte first). Sets *valid.
    bool ReadSubChannelQ(uint32_t lba, uint8_t* out, bool* valid) const;

    // ISO9660. The primary volume descriptor at LBA 16 gives the volume ID and the root directory.
    bool ParseVolumeDescriptor();
    // Root directory extent: LBA in the low half, size in bytes in the high half; 0 without one.
    uint64_t GetRootDirectory() const { return (uint64_t(root_size_) << 32) | root_lba_; }
    // The little-endian half of a both-endian 32-bit field.
    static uint32_t Read733(const uint8_t* p);
    // One directory record; record[0] bytes must be readable. Rejects records of 32 bytes or less,
    // empty names and names that run past the record.
    static bool ParseDirectoryRecord(const uint8_t* record, ISOFileEntry& entry);
    // The entries of one directory extent in disc order, without "." and "..". A directory that
    // does not fit the image yields nothing.
    std::vector<ISOFileEntry> ListFilesByLBA(uint32_t lba, uint32_t size);
    // The root (empty name) or one directory directly under it.
    std::vector<ISOFileEntry> ListFiles(const std::string& directory);
    // "NAME" or "DIR/NAME" (slash or backslash, a leading separator meaning the root), compared
    // ignoring ASCII case. One directory level only; a ";1" suffix never matches.
    bool FindFile(const std::string& path, ISOFileEntry& entry);
    // The same at any depth ("A/B/NAME", "\A\B\NAME;1"): every separator splits, empty parts
    // (a leading separator) are skipped and a ";N" version on the last part is dropped.
    bool FindPath(const std::string& path, ISOFileEntry& entry);
    // Up to max bytes of the file into buffer; the bytes read (0 when not found).
    uint64_t ReadFile(const std::string& path, uint8_t* buffer, uint64_t max);
    uint32_t GetFileSize(const std::string& path);

    // Whether the first track file of an image holds raw sectors, without opening the image.
    static bool FirstFileIsRaw(const std::string& path, bool* raw);

private:
    bool OpenFileBacked(const std::string& path);
    bool OpenCHD(const std::string& path);
    bool ReadCHDSector(uint32_t lba, uint8_t* out);
    bool ReadCHDRawSector(uint32_t lba, uint8_t* out);
    bool Fail(std::string reason);
    bool ReadStored(const BinSpan& span, uint32_t lba, uint32_t offset, uint32_t length, uint8_t* out);

    bool open_ = false;
    std::string volume_id_;
    std::string bin_path_;
    uint32_t root_lba_ = 0;
    uint32_t root_size_ = 0;
    std::vector<CDTrack> tracks_;
    std::vector<BinSegment> segments_;
    std::vector<BinSpan> spans_;
    uint32_t total_sectors_ = 0;
    std::string open_error_;
    std::unique_ptr<CHDState> chd_;

    // Read-ahead of one segment: whole sectors, so sequential reads cost one system call per block.
    std::vector<uint8_t> cache_;
    int32_t cache_segment_ = -1;
    uint32_t cache_first_ = 0;   // first cached sector of the segment
    uint32_t cache_count_ = 0;   // sectors held
};

}  // namespace PS1
