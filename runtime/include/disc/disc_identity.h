// Disc identity: what a chosen disc image says about itself (ISO 9660 volume, boot serial, region,
// whole-image CRC-32, table-of-contents fingerprint), and the netplay disc policy judged on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "disc/disc_path.h"

namespace VelmoraV4 {

// The netplay disc policy of game.toml.
struct NetplayDiscExpect {
    bool require_cue = false;
    int32_t required_tracks = 0;  // below 1: no requirement
    bool has_required_leadout_lba = false;
    uint32_t required_leadout_lba = 0;
    std::string required_disc_fp;  // lower-case hex; empty: no requirement
};

struct DiscIdentity {
    bool image_opened = false;      // the data file (or the CHD) opened for the probe pass
    bool iso_header_found = false;  // the probe pass found a primary volume descriptor
    std::string volume_id;          // trailing spaces and tabs removed
    std::string serial;             // "ABCD-12345"; empty when none was found
    std::string region;             // "NTSC-U", "PAL", "NTSC-J" or empty
    bool serial_expected = false;
    bool serial_matches = false;
    bool crc_computed = false;  // over the whole data file, or every raw sector of a CHD
    uint32_t crc32 = 0;
    bool crc_expected = false;
    bool crc_matches = false;
    bool is_cue = false;
    bool mounted_owning_cue = false;
    bool fell_back_to_image = false;
    bool toc_ok = false;  // the disc image reader mounted the image
    int32_t track_count = 0;
    uint32_t leadout_lba = 0;
    std::string toc_fingerprint;  // SHA-256 of the track layout, 64 lower-case hex digits
    bool netplay_ok = true;
    std::string netplay_message;
    std::string problem;  // the last problem met; empty when none
};

// Reads the image through the disc image reader (table of contents, SYSTEM.CNF) and then probes the
// data file or the CHD directly (ISO 9660 header, serial search, CRC-32). The CRC is computed only
// with compute_crc and compared only with check_crc. The netplay policy is judged when expect is
// given, except for a CHD. Never throws for unreadable images: every failure is a field value and
// problem.
DiscIdentity identify_disc(const std::filesystem::path& chosen, const std::string& expected_serial,
                           uint32_t expected_crc, bool check_crc, bool compute_crc, const NetplayDiscExpect* expect);

// Sets netplay_ok and netplay_message from the identity's table-of-contents fields and path flags;
// the first rule that fails gives the message.
void apply_netplay_disc_expect(DiscIdentity& id, const NetplayDiscExpect& expect);

// SHA-256 of every sector of the disc at the chosen path (resolved and mounted as the drive mounts
// it) in LBA order: the raw 2352 bytes where the image holds them, else the 2048 user bytes. As 64
// lower-case hex digits; a cue/bin and a CHD made from it give the same digest. Empty when the disc
// does not mount or a sector cannot be read.
std::string disc_content_sha256(const std::filesystem::path& chosen);

// The boot serial named after "cdrom:" (any case) in the bytes, as four letters, '-', five digits:
// "BOOT = cdrom:\ABCD_123.45;1" gives "ABCD-12345". Empty when no boot path has that shape.
std::string scan_boot_serial(const uint8_t* data, size_t size);
// "NTSC-U", "PAL" or "NTSC-J" by the serial's four-letter prefix; empty for any other.
std::string region_from_serial(const std::string& serial);

}  // namespace VelmoraV4
