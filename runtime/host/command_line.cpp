/*
 * Turns program arguments and environment switches into startup settings, and finds the game
 * configuration to load. One left-to-right pass fills structures owned by the caller, so what an
 * option does not mention keeps the value it had on entry. The environment step works on the same
 * structures and only switches things on. The configuration lookup reads the path stored by the
 * parser and therefore has to follow it. The help check is a separate scan that changes no
 * settings.
 */
#include "host/command_line.h"


#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fs = std::filesystem;

namespace {

// A port for --debug-port: the whole text decimal, 1..65535; 0 when it is not one.
int parse_debug_port(const char* text)
{
    if (!text || !*text)
        return 0;
    char* end = nullptr;
    // strtol reports overflow through errno but does not clear it on success, so an old error has
    // to be wiped first. "80x" fails because end stops at the x, "70000" fails the range test, and
    // a number too large for long fails through errno.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno || *end || value < 1 || value > 65535)
        return 0;
    return int(value);
}

}  // namespace

bool env_switch_on(const char* name)
{
    const char* v = std::getenv(name);
    // Only the first character is examined: "1" and "yes" switch on, while unset, empty and "0"
    // are off.
    return v && *v && *v != '0';
}

// Later options overwrite earlier ones. Branches that use argv[++i] consume the value, so it is
// not examined as an option itself: after --window-title, the text "--headless" becomes the title.
void parse_command_line(HostOptionJoiner& joiner, StartupCommandLine& cli, StartupHostFlags& flags,
                        PsxNetplayConfig& netplay)
{
    const int argc = joiner.argc;
    char** argv = joiner.argv;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // An option whose value would be past the end is not that option; it falls through and,
        // beginning with a hyphen, is ignored.
        const bool has_value = i + 1 < argc;
        // The whole argument has to match, so "--renderer=opengl" is not recognized and is ignored
        // like other unknown options.
        auto is = [&](const char* name) { return std::strcmp(arg, name) == 0; };
        if (is("--bios") && has_value) {
            cli.bios_path = join_option_value(joiner, i);
            // bios_on_command_line also closes the positional slot, so a bare argument after
            // --bios is reported instead of replacing the choice.
            cli.bios_given = cli.bios_on_command_line = true;
        } else if (is("--game") && has_value) {
            cli.game_config = join_option_value(joiner, i);
        } else if (is("--disc") && has_value) {
            cli.disc = join_option_value(joiner, i);
        } else if (is("--debug-port") && has_value) {
            const char* value = argv[++i];
            cli.debug_port = parse_debug_port(value);
            // A bad port leaves debug_port at 0 and startup goes on; the message is the only sign.
            if (!cli.debug_port)
                std::fprintf(stderr, "velmora: --debug-port needs a port number 1..65535\n");
        } else if (is("--memcard-dir") && has_value) {
            cli.memcard_dir = join_option_value(joiner, i);
        } else if (is("--renderer") && has_value) {
            // The value is consumed even when it names no known renderer; the earlier setting then
            // stays.
            const char* value = argv[++i];
            if (std::strcmp(value, "software") == 0)
                cli.renderer = 0;
            else if (std::strcmp(value, "opengl") == 0)
                cli.renderer = 1;
            else if (std::strcmp(value, "vulkan") == 0)
                cli.renderer = 2;
        } else if (is("--window-title") && has_value) {
            cli.window_title = argv[++i];
        } else if (is("--netplay-query") && has_value) {
            cli.netplay_query = argv[++i];
            // A lobby query also asks for the launcher, so --launcher need not be given with it.
            cli.launcher_requested = true;
        } else if (is("--launcher")) {
            cli.launcher_requested = true;
            // The last argument replaces a value already in the environment. Code that calls
            // getenv later in this process sees it, as do child processes that inherit the
            // environment.
            setenv("RECOMP_LAUNCHER_PREGAME", "1", 1);
        } else if (is("--no-launcher")) {
            // Separate from launcher_requested: neither option clears the other's flag.
            cli.no_launcher = true;
        } else if (is("--game-mode")) {
            cli.game_mode = 1;
        } else if (is("--no-game-mode")) {
            cli.game_mode = 0;
        } else if (is("--headless-opengl")) {
            // Sets the plain headless flag too, so code that tests only that one also covers this
            // mode.
            flags.headless = flags.headless_opengl = 1;
            cli.no_launcher = true;
        } else if (is("--headless")) {
            flags.headless = 1;
            cli.no_launcher = true;
        } else if (is("--hidden-window")) {
            flags.hidden_window = 1;
            cli.no_launcher = true;
        } else if (is("--netplay")) {
            netplay.enabled = 1;
        } else if (is("--net-slot") && has_value) {
            // Each --net- option enables netplay by itself, so "--net-slot 1" works without
            // --netplay.
            netplay.enabled = 1;
            netplay.local_slot = std::atoi(argv[++i]);
        } else if (is("--net-input-player") && has_value) {
            netplay.enabled = 1;
            netplay.input_player = std::atoi(argv[++i]);
        } else if (is("--net-bind") && has_value) {
            netplay.enabled = 1;
            // The size of the destination array is passed along so that the copy can be bounded.
            netplay::copy_text(netplay.bind, sizeof netplay.bind, argv[++i]);
        } else if (is("--net-peer") && has_value) {
            netplay.enabled = 1;
            netplay::copy_text(netplay.peer, sizeof netplay.peer, argv[++i]);
        } else if (is("--net-delay") && has_value) {
            netplay.enabled = 1;
            netplay.input_delay = std::atoi(argv[++i]);
        } else if (is("--net-session-id") && has_value) {
            netplay.enabled = 1;
            netplay.session_id = uint32_t(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg[0] == '-') {
            // unknown options are ignored
        } else if (!cli.bios_on_command_line) {
            // The first bare argument is the BIOS. Given "a.bin b.bin", a.bin is kept and b.bin
            // reported; a later --bios still replaces a.bin.
            cli.bios_path = arg;
            cli.bios_given = cli.bios_on_command_line = true;
        } else {
            std::fprintf(stderr, "velmora: ignoring unexpected positional argument after BIOS selection: %s\n", arg);
        }
    }
}

// Looks at every argument after the program name, so help is found wherever it stands, and nothing
// is parsed or stored on the way.
bool command_line_wants_help(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return true;
    return false;
}

// This text is separate from the parser's branches, so a new or renamed option has to be changed
// in both places.
void print_command_line_help(std::FILE* out)
{
    std::fputs("usage: velmora [OPTIONS] [BIOS]\n"
               "\n"
               "  BIOS, --bios PATH        the BIOS image to boot\n"
               "  --disc PATH              the disc image (cue, bin, iso, chd)\n"
               "  --game PATH              the game.toml to load\n"
               "  --memcard-dir DIR        where the memory cards and other writable state live\n"
               "  --renderer NAME          software, opengl or vulkan\n"
               "  --window-title TEXT      the window's title\n"
               "  --headless               run without a window or sound\n"
               "  --headless-opengl        run without a window, drawing with OpenGL\n"
               "  --hidden-window          open the window hidden\n"
               "  --launcher, --no-launcher  start with or without the launcher\n"
               "  --game-mode, --no-game-mode  force the desktop's game mode on or off\n"
               "  --debug-port PORT        serve the debug protocol on 127.0.0.1:PORT\n"
               "  --netplay                play over the network; with --net-slot N, --net-input-player N,\n"
               "                           --net-bind ADDR, --net-peer ADDR, --net-delay FRAMES,\n"
               "                           --net-session-id ID\n"
               "  --netplay-query TEXT     answer a lobby query\n"
               "  --audit-mod-plugins [MANIFEST...]  check mod plugin manifests and exit\n"
               "  --setup-selfcheck        print the setup host's report as JSON and exit\n"
               "  -h, --help               print this list and exit\n",
               out);
}

// A variable that is unset or "0" does not undo a flag from the command line. PSX_HEADLESS also
// turns the launcher off, as --headless does; PSX_HIDDEN_WINDOW sets only the window flag, whereas
// --hidden-window turns the launcher off as well.
void apply_startup_env_flags(StartupCommandLine& cli, StartupHostFlags& flags)
{
    if (env_switch_on("PSX_HEADLESS")) {
        flags.headless = 1;
        cli.no_launcher = true;
    }
    if (env_switch_on("PSX_HIDDEN_WINDOW"))
        flags.hidden_window = 1;
}

// An absolute path is returned without checking that it exists. A relative one is looked up, and
// if that finds nothing it is returned as typed, so the caller still has the name the user gave.
fs::path locate_game_config(const StartupCommandLine& cli, const char* argv0)
{
    if (cli.game_config) {
        fs::path value = *cli.game_config;
        if (!value.is_absolute()) {  // the host rule on POSIX: a leading separator
            fs::path found = resolve_existing_runtime_path(cli.game_config->c_str(), argv0);
            if (!found.empty())
                value = found;
        }
        return value;
    }
    // Without --game the default name is looked up, and an empty result goes straight to the
    // caller, which has to allow for it.
    return resolve_existing_runtime_path("game.toml", argv0);
}
