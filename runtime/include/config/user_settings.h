// The user's settings file, settings.toml, beside the executable.
#pragma once

#include <filesystem>
#include <memory>

namespace VelmoraV4 {

struct UserSettingsDocument;

// A setting whose has_ flag is clear is not set: readers fall back, the writer leaves it out.
struct UserSettings {
    bool syntax_error = false;  // the file exists but could not be read or parsed

    bool has_disc_path = false;
    std::filesystem::path disc_path;
    bool has_disc_selected = false;
    int disc_selected = 1;

    // Everything else the file held, written back unchanged.
    std::shared_ptr<const UserSettingsDocument> document;
};

// A missing file gives defaults with syntax_error clear. Never throws.
UserSettings load_user_settings(const std::filesystem::path& path);
// Publishes the file atomically; false when it could not be written.
bool save_user_settings(const std::filesystem::path& path, const UserSettings& settings);

// path relative to folder when path is absolute and lies inside folder (both weakly canonical, the
// relative form not starting with ".."); otherwise, or when either is empty, path unchanged.
std::filesystem::path relative_to_folder(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace VelmoraV4
