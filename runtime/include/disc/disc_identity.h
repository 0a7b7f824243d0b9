// Disc path resolution and disc identity: which file a chosen disc path mounts, and what the image
// says about itself.
#pragma once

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
    bool image_opened = false;
    bool iso_header_found = false;
    std::string volume_id;
    std::string serial;
    std::string region;
    bool serial_expected = false;
    bool serial_matches = false;
    bool crc_computed = false;
    uint32_t crc32 = 0;
    bool crc_expected = false;
    bool crc_matches = false;
    bool is_cue = false;
    bool mounted_owning_cue = false;
    bool fell_back_to_image = false;
    bool toc_ok = false;
    int32_t track_count = 0;
    uint32_t leadout_lba = 0;
    std::string toc_fingerprint;
    bool netplay_ok = true;
    std::string netplay_message;
    std::string problem;  // the last problem met; empty when none
};

// Never throws for unreadable images: every failure is a field value and problem.
DiscIdentity identify_disc(const std::filesystem::path& chosen, const std::string& expected_serial,
                           uint32_t expected_crc, bool check_crc, bool compute_crc, const NetplayDiscExpect* expect);

}  // namespace VelmoraV4
