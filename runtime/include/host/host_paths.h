// Host paths and process helpers: the files beside the executable, path-valued options that the
// shell split at blanks, text trimming, game-mode detection and the netplay pause refusal.
#pragma once

#include <deque>
#include <filesystem>
#include <string>
#include <string_view>

// Directory of the running executable (/proc/self/exe, then $APPIMAGE, then argv0, then ".").
// Never empty.
std::filesystem::path exe_dir_from_argv(const char* argv0);
// Makes exe_dir_from_argv answer dir (tests lay out trees around a fake executable directory);
// an empty dir restores the system's answer.
void host_paths_override_exe_dir(const std::filesystem::path& dir);

// Absolute path of an existing file found as given, in the executable's directory, or in one of
// its ancestors; empty when none.
std::filesystem::path resolve_existing_runtime_path(const char* name, const char* argv0);
// A remembered path anchored on the executable's directory; an empty path stays empty.
std::filesystem::path anchor_on_exe_dir(const char* argv0, const std::filesystem::path& path);
// The first of start (or its folder, when start is a file) and its ancestors that contains rel;
// empty when the root is passed.
std::filesystem::path find_upward(const std::filesystem::path& start, const std::filesystem::path& rel);
// Text without leading and trailing blanks, tabs and line breaks.
std::string trim_copy(std::string_view text);

// Joins a path-valued option that the shell split at blanks. Owned by main for the whole run: the
// returned texts stay valid (and at one address) as long as the joiner lives.
struct HostOptionJoiner {
    int argc = 0;
    char** argv = nullptr;
    std::deque<std::string> values;  // a deque never moves its elements
};
// The value of the option at index (value expected at index + 1, which the caller checked exists):
// the longest run of following arguments, joined with one blank, that names an existing path, or
// argument index + 1 alone. index is left on the last argument consumed.
const char* join_option_value(HostOptionJoiner& joiner, int& index);

extern "C" {

// What decides game mode; a null text is an unset variable.
typedef struct PsxGameModeSignals {
    const char* psx_game_mode;              // PSX_GAME_MODE
    const char* xdg_current_desktop;        // XDG_CURRENT_DESKTOP
    const char* gamescope_wayland_display;  // GAMESCOPE_WAYLAND_DISPLAY
    const char* steam_gamepad_ui;           // SteamGamepadUI
    int cli_choice;                         // -1 none, 0 --no-game-mode, 1 --game-mode
} PsxGameModeSignals;

// 1 when game mode is on; *reason (when reason is not null) gets a constant text saying why.
int psx_game_mode_detect(const PsxGameModeSignals* signals, const char** reason);

// Non-zero while a netplay match runs: host pause requests are refused then.
int host_pause_refuse_netplay(void);
}
