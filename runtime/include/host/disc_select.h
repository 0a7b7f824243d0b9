// Disc selection: checking the chosen image against the game, the per-disc expectations of a
// multi-disc game, the image a session mounts, and the callbacks that follow disc changes.
#pragma once

#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "disc/disc_identity.h"

// Filled once at start-up from game.toml, keyed by the upper-cased file stem of each disc.
extern std::unordered_map<std::string, std::string> g_disc_serials;      // expected game ID
extern std::unordered_map<std::string, std::string> g_disc_netplay_fps;  // required disc fingerprint
extern VelmoraV4::NetplayDiscExpect g_netplay_disc_expect;

struct DiscImageCheck {
    bool opened = false;        // the image could be opened and read
    bool header_found = false;  // it carries an ISO 9660 volume
    bool id_matched = false;    // the expected game ID was found, or none was expected
    std::string message;        // why something failed; may be empty
};

DiscImageCheck validate_disc_image(const std::filesystem::path& path, const std::string& game_id);
// False (after telling the user) when the image cannot be opened; a wrong or unreadable game ID
// only warns.
bool validate_disc_for_launch(const std::filesystem::path& path, const std::string& game_id);
// The game ID expected of this disc: the configured one for a single disc, the disc's own for a
// listed disc of a set, empty (no check) for an unlisted one.
std::string expected_serial_for_disc(const std::filesystem::path& path, const std::string& game_id);
VelmoraV4::NetplayDiscExpect netplay_expect_for_disc(const std::filesystem::path& path);
// Index (from 0) of the roster entry with the same file stem, ignoring case, folder and extension;
// -1 when none or when path is empty.
int roster_index_for_disc(const std::vector<std::filesystem::path>& roster, const std::filesystem::path& path);
// The image to mount for a path remembered relative to base; empty for an empty path.
std::filesystem::path resolve_persisted_disc_path(const std::filesystem::path& remembered, const std::filesystem::path& base);
std::filesystem::path normalize_disc_path_for_launch(const std::filesystem::path& chosen);
// The path the session mounts: a mod's private disc copy when one is active, else chosen.
std::string session_disc_path(const std::filesystem::path& chosen);

// The mod runtime's view of the mounted disc of a multi-disc set; registered only for two or more
// discs.
const char* host_mounted_disc_path(void);
int host_mounted_disc_index(void);
void host_register_mounted_disc_resolver(size_t roster_count);

// What the disc tray's host hook updates after the player changed discs.
struct DiscTrayHookContext {
    int* disc_number = nullptr;
    std::string* disc_path_text = nullptr;
    std::filesystem::path* disc_path = nullptr;
    std::filesystem::path settings_path;  // settings.toml beside the executable
};
// Records the new disc, remembers it in settings.toml (unless that file exists and does not parse)
// and shows "Disc N inserted".
void host_disc_tray_hook(void* ctx, int disc, const char* path);
