// Helpers shared by the launcher's binding branches (not part of the library's interface).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/launcher_model.h"

namespace launcher_binds {

// The remembered paths, or the bare default names when none was given.
const char* config_path();
const char* keybinds_path();

// The store path given to launcher_binds_load, or a console's default file name.
const char* remembered_or(const char* fallback);

// The file name beside base (rui_pad_binds_sibling_path without a length limit), kept in keep.
const char* sibling_file_path(std::string& keep, const char* base, const char* name);

// The lines of a text: split at LF, a CR before the LF dropped, no line after a final LF.
std::vector<std::string> split_file_lines(const std::string& text);
// A key name as a scancode: SDL's name, then a few aliases (enter, rshift, esc ...); else 0.
int key_name_to_scancode(const std::string& name);
// SDL's scancode name, or "None" for 0 and codes without one.
const char* scancode_name_or_none(int code);
// Every gamepad player holding guid becomes a keyboard player (which clears its GUID and name).
void release_guid(LauncherModel* m, const std::string& guid);
// The name a pad profile is saved under: the player's pad name, or one made from the GUID.
std::string save_name(const LauncherModel* m, int index);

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

// Consoles with binding files of their own; players are 1..8 and checked by the caller.
void n64_load(LauncherModel* m);
void n64_refresh_player(LauncherModel* m, int player);
void n64_set_pad_button(LauncherModel* m, int player, int row, int kind, int index, int sign);
void n64_reset_player(LauncherModel* m, int player);
void nes_load(LauncherModel* m);
void nes_refresh_player(LauncherModel* m, int player);
void nes_set_button(LauncherModel* m, int player, int row, int code);
void nes_reset_player(LauncherModel* m, int player);
void genesis_load(LauncherModel* m);
void genesis_refresh_player(LauncherModel* m, int player);
void genesis_set_button(LauncherModel* m, int player, int row, int code);
void genesis_set_pad_button(LauncherModel* m, int player, int row, int kind, int index, int sign);
void genesis_reset_player(LauncherModel* m, int player);
void gb_load(LauncherModel* m);
void gb_refresh_player(LauncherModel* m, int player);
void gb_set_button_slot(LauncherModel* m, int player, int row, int slot, int code);
void gb_reset_player(LauncherModel* m, int player);

}  // namespace launcher_binds
