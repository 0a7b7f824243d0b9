// Helpers shared by the launcher's binding branches (not part of the library's interface).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "launcher/launcher_model.h"

namespace launcher_binds {

// The remembered paths, or the bare default names when none was given.
const char* config_path();
const char* keybinds_path();

// The whole file, or nothing when it is missing, not a regular file, unreadable or too large.
std::optional<std::string> read_whole(const char* path);
// Whole-text comparison ignoring ASCII case; null equals nothing.
bool token_eq(const char* a, const char* b);
std::string_view trim(std::string_view s);

bool profile_is(const LauncherModel* m, const char* id);
// A pad name that says nothing: empty or "Gamepad".
bool unnamed(const char* name);
void set_label(char (&cell)[32], const char* text);

// Generic keyboard branch (players 1 and 2) and the SNES pad labels.
void generic_refresh_player(LauncherModel* m, int player);
void generic_set_button(LauncherModel* m, int player, int row, int code);
void generic_reset_player(LauncherModel* m, int player);
void snes_refresh_pad_labels(LauncherModel* m, int player);
void snes_set_pad_button(LauncherModel* m, int player, int row, int kind, int index, int sign);

}  // namespace launcher_binds
