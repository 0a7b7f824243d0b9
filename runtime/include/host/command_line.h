// The command line and the start-up switches of the environment, and where game.toml is found.
#pragma once

#include <filesystem>
#include <cstdio>
#include <optional>
#include <string>

#include "host/host_paths.h"
#include "psx/netplay_config.h"

// What the command line chose; unset options keep these defaults.
struct StartupCommandLine {
    std::string bios_path = "bios/OpenBIOS.BIN";
    bool bios_given = false;            // --bios, a positional argument or settings.toml
    bool bios_on_command_line = false;  // --bios or a positional argument
    std::optional<std::string> game_config;
    std::optional<std::string> disc;
    std::optional<std::string> memcard_dir;
    std::optional<std::string> window_title;
    int renderer = -1;   // -1 none, 0 software, 1 OpenGL, 2 Vulkan
    int game_mode = -1;  // -1 detect, 0 off, 1 on
    bool launcher_requested = false;
    bool no_launcher = false;
    std::optional<std::string> netplay_query;
    int debug_port = 0;  // 1..65535 when --debug-port gave a usable port
};

// The host flags the command line and the environment switch on.
struct StartupHostFlags {
    int headless = 0;
    int headless_opengl = 0;
    int hidden_window = 0;
};

// Parses argv[1..] in order. Path values go through the joiner, which keeps their texts alive.
void parse_command_line(HostOptionJoiner& joiner, StartupCommandLine& cli, StartupHostFlags& flags,
                        PsxNetplayConfig& netplay);
// Whether argv asks for the option list ("--help" or "-h").
bool command_line_wants_help(int argc, char** argv);
// The options parse_command_line takes, one a line.
void print_command_line_help(std::FILE* out);
// PSX_HEADLESS, then PSX_HIDDEN_WINDOW.
void apply_startup_env_flags(StartupCommandLine& cli, StartupHostFlags& flags);
// "Set, not empty, first character not the digit zero".
bool env_switch_on(const char* name);
// The game.toml to load: --game (relative values searched beside the executable and upward), else
// "game.toml" searched the same way; empty when none.
std::filesystem::path locate_game_config(const StartupCommandLine& cli, const char* argv0);
