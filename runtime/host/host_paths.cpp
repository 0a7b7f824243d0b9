/*
 * Works out where the program's files lie and interprets a few start-up inputs. The executable's
 * folder is the anchor: exe_dir_from_argv finds it, and the lookups either climb from there
 * through the parent folders or join a relative path to it. A folder set through
 * host_paths_override_exe_dir replaces the detection, so it must be set before the first lookup
 * that should use it.
 */
#include "host/host_paths.h"

#include "psx/host_path.h"
#include "psx/netplay.h"

#include <cstdlib>
#include <cstring>
#include <system_error>

namespace fs = std::filesystem;

namespace {

fs::path s_exe_dir_override;

// Parent folder of the absolute form of text; empty when that cannot be formed.
fs::path parent_of_absolute(const char* text)
{
    std::error_code ec;
    const fs::path abs = VelmoraV4::host_absolute(fs::path(text), ec);
    return ec ? fs::path() : abs.parent_path();
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

void host_paths_override_exe_dir(const fs::path& dir) { s_exe_dir_override = dir; }

// The first source that yields a folder wins: the override, the /proc/self/exe link, the APPIMAGE
// variable, then argv0. The result is never empty, as "." is the last resort.
fs::path exe_dir_from_argv(const char* argv0)
{
    if (!s_exe_dir_override.empty())
        return s_exe_dir_override;
    fs::path dir;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && self.is_absolute())
        dir = self.parent_path();
    if (dir.empty()) {
        const char* appimage = std::getenv("APPIMAGE");
        if (appimage && *appimage)
            dir = parent_of_absolute(appimage);
    }
    if (dir.empty() && argv0 && *argv0)
        dir = parent_of_absolute(argv0);
    if (dir.empty())
        dir = ".";
    return dir;
}

// Tries the working directory, then the executable's folder and its parents. With the executable
// in /opt/app/bin, "data/a" is sought there, then under /opt/app, /opt and /. A missing absolute
// path, or no match, gives an empty path.
fs::path resolve_existing_runtime_path(const char* name, const char* argv0)
{
    if (!name || !*name)
        return {};
    const fs::path p(name);
    std::error_code ec;
    if (fs::exists(p, ec))
        return VelmoraV4::host_absolute(p, ec);
    if (p.is_absolute())
        return {};
    const fs::path exe_dir = exe_dir_from_argv(argv0);
    if (fs::exists(exe_dir / p, ec))
        return VelmoraV4::host_absolute(exe_dir / p, ec);
    const fs::path found = find_upward(exe_dir, p);
    if (found.empty())
        return {};
    return VelmoraV4::host_absolute(found / p, ec);
}

fs::path anchor_on_exe_dir(const char* argv0, const fs::path& path)
{
    if (path.empty())
        return {};
    return VelmoraV4::host_resolve(exe_dir_from_argv(argv0), path);
}

fs::path find_upward(const fs::path& start, const fs::path& rel)
{
    std::error_code ec;
    fs::path dir = VelmoraV4::host_absolute(start, ec);
    if (ec) {
        dir = fs::current_path(ec);
        if (ec)
            return {};
    }
    if (!fs::is_directory(dir, ec))
        dir = dir.parent_path();
    for (;;) {
        if (fs::exists(dir / rel, ec))
            return dir;
        const fs::path parent = dir.parent_path();
        // The root is its own parent, which ends the climb after the root itself has been tested.
        if (parent.empty() || parent == dir)
            return {};
        dir = parent;
    }
}

std::string trim_copy(std::string_view text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && is_blank(text[begin]))
        ++begin;
    while (end > begin && is_blank(text[end - 1]))
        --end;
    return std::string(text.substr(begin, end - begin));
}

// Rejoins a path that was split at blanks: from "--opt", "/My", "Game.bin" it returns "/My
// Game.bin" if that exists, else "/My". The caller must make sure that argv[index + 1] exists;
// index is left on the last argument used. The returned text is owned by joiner.values.
const char* join_option_value(HostOptionJoiner& joiner, int& index)
{
    std::error_code ec;
    std::string candidate = joiner.argv[index + 1];
    std::string best = candidate;
    int last = index + 1;
    for (int j = index + 2; j < joiner.argc; ++j) {
        const char* arg = joiner.argv[j];
        if (std::strncmp(arg, "--", 2) == 0)
            break;
        candidate += ' ';
        candidate += arg;
        // The longest joined text that exists wins, so keep going past ones that do not.
        if (fs::exists(fs::path(candidate), ec)) {
            best = candidate;
            last = j;
        }
    }
    joiner.values.push_back(std::move(best));
    index = last;
    return joiner.values.back().c_str();
}

// The first signal present decides. A negative cli_choice means no choice was made, and an empty
// psx_game_mode counts as unset; any other text but "0" turns the mode on. reason may be null;
// otherwise it receives a string literal, which must not be freed.
extern "C" int psx_game_mode_detect(const PsxGameModeSignals* signals, const char** reason)
{
    const char* why;
    int on;
    if (!signals) {
        on = 0;
        why = "no environment";
    } else if (signals->cli_choice >= 0) {
        on = signals->cli_choice >= 1;
        why = on ? "--game-mode" : "--no-game-mode";
    } else if (signals->psx_game_mode && *signals->psx_game_mode) {
        on = std::strcmp(signals->psx_game_mode, "0") != 0;
        why = "PSX_GAME_MODE";
    } else if ((signals->xdg_current_desktop && std::strstr(signals->xdg_current_desktop, "gamescope")) ||
               (signals->gamescope_wayland_display && *signals->gamescope_wayland_display)) {
        on = 1;
        why = "gamescope session";
    } else if (signals->steam_gamepad_ui && std::strcmp(signals->steam_gamepad_ui, "1") == 0) {
        on = 1;
        why = "Steam gamepad session";
    } else {
        on = 0;
        why = "desktop";
    }
    if (reason)
        *reason = why;
    return on;
}

extern "C" int host_pause_refuse_netplay(void) { return psx_netplay_active() != 0; }
