// Pad mode words of game.toml and settings.toml, and the in-place rewrite of one [controller]
// boolean of game.toml.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace VelmoraV4 {

constexpr int kPadModeAnalog = 1;
constexpr int kPadModeDigital = 2;

// "digital" 2, "analog" 1 (any letter case); "hybrid" throws std::runtime_error, since it is a mod
// policy and no game.toml value; any other word gives fallback.
int pad_mode_from_string(std::string_view text, int fallback);
// As above, except that "hybrid" gives analog.
int pad_mode_from_settings_string(std::string_view text, int fallback);
// "digital" for 2, "analog" for anything else.
const char* pad_mode_to_string(int mode);

// Sets key = true/false in the [controller] table of the game.toml at path, editing it as text so
// every other line stays as written; adds the line, or the table, when missing. The file is
// replaced atomically. Returns false, leaving the file alone, when key is null or empty, when the file
// exists but cannot be read, when the table is written in a form a line edit cannot change (an
// inline table or dotted keys), or when the file cannot be replaced.
bool upsert_game_toml_controller_bool(const std::filesystem::path& path, const char* key, bool value);

}  // namespace VelmoraV4
