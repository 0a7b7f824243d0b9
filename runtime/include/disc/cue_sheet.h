// Cue sheets: the one cue model of the program. The disc image reader builds its track layout from
// it and disc path resolution decides with it what to mount.
//
// Paths are std::filesystem paths holding UTF-8 text. Nothing here throws for missing, unreadable
// or malformed files and nothing keeps state between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace VelmoraV4 {

// Largest cue file read; a bigger one is treated as unreadable.
inline constexpr std::uintmax_t kCueSheetMaxBytes = 1u << 20;

// One FILE line.
struct CueFileRef {
    std::string name;              // as written in the sheet
    std::filesystem::path path;    // name resolved against the sheet's folder
    bool binary_payload = false;   // type token is BINARY (any case)
    bool present = false;          // path is a regular file, at parse time
};

// One track, recorded when its INDEX 01 line is read. Positions are in sectors (75 per second),
// relative to the start of the track's file.
struct CueTrackRef {
    int32_t number = 0;
    bool audio = false;            // TRACK type contains AUDIO
    std::size_t file_index = 0;    // into CueSheet::files: the last FILE before INDEX 01
    int32_t index1 = 0;
    int32_t index0 = 0;            // 0 when absent
    bool has_index0 = false;
    int32_t pregap = 0;            // PREGAP length, 0 when absent
    int32_t postgap = 0;           // POSTGAP length, 0 when absent
    int32_t sector_size = 0;       // 2352 for audio; 2048, 2336 or 2352 after a '/' in the type; else 0
};

struct CueSheet {
    bool opened = false;           // the cue file could be read
    std::vector<CueFileRef> files;
    std::vector<CueTrackRef> tracks;

    // Opened, at least one file, and every file BINARY and present.
    bool usable() const;
    // Some file is not BINARY (false without files).
    bool has_non_binary_file() const;
    // The file of the first data track with a valid file index; 0 when there is none.
    std::size_t data_file_index() const;
};

// Parses one cue file. Lines end at LF (one trailing CR is dropped); keywords match in any case.
// A line containing FILE anywhere is a FILE line. A track exists once its INDEX 01 is read;
// PREGAP counts before INDEX 01 and POSTGAP after it; lines with a minute above 99, a second
// above 59, a frame above 74 or a negative field are ignored. Only a regular file of at most
// kCueSheetMaxBytes is read; anything else gives opened = false and empty vectors.
CueSheet parse_cue_sheet(const std::filesystem::path& cue_path);

// Resolves a FILE name against the sheet's folder: backslashes become slashes; an absolute name
// (network path or drive with root) is kept, any other is appended to the folder. When that does
// not exist, the first entry of its folder whose name matches ignoring ASCII case is taken (cue
// sheets written on case-insensitive systems); otherwise the candidate is returned as is.
std::filesystem::path resolve_cue_relative_file(const std::filesystem::path& cue_folder, const std::string& name);

// The path's extension equals ext (with its dot, e.g. ".cue") ignoring ASCII case.
bool path_has_extension_ci(const std::filesystem::path& path, std::string_view ext);

}  // namespace VelmoraV4
