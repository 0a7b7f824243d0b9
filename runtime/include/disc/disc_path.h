// Disc path resolution: which file to mount for the file the user chose, which file holds the data
// track, and what the user is told when the choice had to be changed. Every place that accepts a
// disc path calls resolve_disc_path and works with its answer.
#pragma once

#include <filesystem>
#include <string>

namespace VelmoraV4 {

struct DiscPathResolution {
    std::filesystem::path source;      // the chosen path, made absolute
    std::filesystem::path mount_path;  // what to hand to the disc image reader
    std::filesystem::path data_path;   // the file holding the first data track (raw-file probes)
    bool is_cue = false;               // mount_path is a usable cue sheet
    bool mounted_owning_cue = false;   // a track image was chosen; its cue sheet is mounted instead
    bool fell_back_to_image = false;   // the chosen cue was unusable; an image beside it is mounted
    std::string note;                  // for the user: a substitution, or why the cue cannot be mounted
};

// Decides what to mount. A .cue that is usable is mounted; an unusable one falls back to an image
// beside it or gets a note saying why not. A .bin/.img/.iso/.car listed by a usable cue sheet in
// its folder is replaced by that sheet (so CD audio tracks stay available). A .chd, an empty path
// and any other extension come back unchanged. Never throws for missing or unreadable files.
DiscPathResolution resolve_disc_path(const std::filesystem::path& chosen);

// The absolute form of path, or path itself when that cannot be made.
std::filesystem::path absolute_or_self(const std::filesystem::path& path);
// Both name the same existing file, or their lexically normal forms are equal.
bool same_file_path(const std::filesystem::path& a, const std::filesystem::path& b);
// The usable cue sheet that lists the track image (same stem first, then the folder's other cue
// sheets); empty when there is none.
std::filesystem::path find_owning_cue(const std::filesystem::path& image);

}  // namespace VelmoraV4
