#include "host/startup.h"
#include "host/session.h"

#include "host/bios_select.h"
#include "host/command_line.h"
#include "host/disc_select.h"
#include "host/file_picker.h"
#include "host/host_message.h"
#include "host/host_paths.h"
#include "host/host_state.h"
#include "psx/host_shell.h"
#include "psx/netplay_session.h"
#include "psx/netplay_start.h"
#include "host/launch_timing.h"
#include "host/launcher_records.h"
#include "host/overlay_worker.h"
#include "host/sidecar_files.h"
#include "host/startup_config.h"
#include "host/startup_modes.h"
#include "psx/bios_registry.h"
#include "psx/crash_report.h"
#include "psx/host_fs.h"
#include "psx/launcher_upcalls.h"
#include "psx/lobby.h"
#include "psx/mod_runtime.h"
#include "psx/present_shot.h"
#include "psx/text_xlate.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <system_error>

namespace fs = std::filesystem;


namespace {

// Step 34: the first session's disc, from --disc, the current disc, disc.cfg or the picker.
fs::path choose_first_disc(const StartupState& st, const StartupCommandLine& cli, const char* argv0,
                           const fs::path& exe_dir, const std::string& game_name)
{
    auto accept = [&](const fs::path& p) -> fs::path {
        const fs::path mounted = VelmoraV4::resolve_disc_path(p).mount_path;
        std::error_code ec;
        if (fs::exists(mounted, ec) && validate_disc_for_launch(mounted, st.game_id))
            return mounted;
        return {};
    };
    if (cli.disc && !cli.disc->empty()) {
        const fs::path mounted = VelmoraV4::resolve_disc_path(*cli.disc).mount_path;
        // A rejected --disc does not fall back to the remembered discs.
        return validate_disc_for_launch(mounted, st.game_id) ? mounted : fs::path();
    }
    if (!st.disc_path.empty()) {
        fs::path current = st.disc_path;
        if (!current.is_absolute()) {
            const fs::path found = resolve_existing_runtime_path(current.c_str(), argv0);
            if (!found.empty())
                current = found;
        }
        if (fs::path ok = accept(current); !ok.empty())
            return ok;
    }
    if (fs::path cached = read_cached_path(argv0, "disc.cfg"); !cached.empty()) {
        if (fs::path ok = accept(resolve_persisted_disc_path(cached, exe_dir)); !ok.empty())
            return ok;
    }
    const std::string title = "Select " + game_name + " disc image (.cue / .bin / .img / .iso / .car / .chd)";
    fs::path picked;
    while (pick_runtime_file(title.c_str(), HOST_PICKER_FILTERS_DISC, &picked, "--disc")) {
        const fs::path mounted = VelmoraV4::resolve_disc_path(picked).mount_path;
        if (validate_disc_for_launch(mounted, st.game_id)) {
            write_cached_path(argv0, "disc.cfg", picked);
            return mounted;
        }
    }
    return {};
}

// Step 38: the first session's BIOS. Without generated code the user's own 512 KiB image is the
// backend (validate_bios_for_launch registers it), so the empty registry never means "setup host".
fs::path choose_first_bios(const StartupCommandLine& cli, const char* argv0, const fs::path& exe_dir,
                           const std::string& game_name)
{
    bios_set_exe_dir(exe_dir.string());
    fs::path candidate;
    if (cli.bios_given && !cli.bios_path.empty())
        candidate = resolve_bios_path(cli.bios_path.c_str(), argv0);
    else if (std::error_code ec; fs::exists(sidecar_cfg_path(argv0, "bios.cfg"), ec))
        candidate = read_cached_path(argv0, "bios.cfg");
    std::error_code ec;
    if (!candidate.empty() && fs::exists(candidate, ec))
        return validate_bios_for_launch(candidate) ? candidate : fs::path();
    // With none named, the open BIOS beside the program is this build's own image: the launcher
    // shows it as the chosen BIOS, so Play runs it instead of asking for one.
    if (candidate.empty()) {
        const fs::path open = resolve_bios_path("bios/openbios.bin", argv0);
        if (fs::is_regular_file(open, ec) && validate_bios_for_launch(open))
            return open;
    }

    const std::string accepted = bios_accepted_images();
    const std::string box_title = game_name + " \u2014 BIOS needed";
    // A file that was named but is not there is said first, so the prompt is not taken for a
    // refusal of its contents.
    const std::string missing =
        candidate.empty() ? std::string() : bios_problem_text(candidate, "does not exist") + "\n\n";
    const std::string requirement = bios_runs_any_image()
                                        ? std::string("This build runs any 512 KB BIOS image.")
                                        : "This build requires the exact image it was compiled from: " + accepted + ".";
    const std::string text = missing + game_name +
                             " requires a BIOS file.\n\nStep 1 of 2 \u2014 BIOS\n\nIn the next window, select your "
                             "BIOS dump. " +
                             requirement +
                             " Usually named SCPH1001.BIN and exactly 512 KB. Dump from your own console or "
                             "otherwise legally obtain it.\n\n(This is NOT the game disc \u2014 that is asked for next.)";
    host_report(HOST_MESSAGE_INFO, box_title.c_str(), text.c_str());
    const std::string title = game_name + " \u2014 Step 1 of 2: select BIOS (" + accepted + ")";
    fs::path picked;
    while (pick_runtime_file(title.c_str(), HOST_PICKER_FILTERS_BIOS, &picked, "--bios")) {
        if (validate_bios_for_launch(picked)) {
            write_cached_path(argv0, "bios.cfg", picked);
            return picked;
        }
    }
    return {};
}

// Whether a window opened now would show anywhere. Without a desktop session SDL falls back to its
// offscreen driver, and the program would run unseen; an explicit SDL_VIDEODRIVER is the user's choice.
bool display_reachable()
{
    for (const char* name : {"SDL_VIDEODRIVER", "DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* value = std::getenv(name); value && value[0])
            return true;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return false;
    const char* driver = SDL_GetCurrentVideoDriver();
    const bool shown = driver && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return shown;
}

}  // namespace

int velmora_main(int argc, char** argv)
{
    // 1-3: arguments, line-buffered streams, the first line.
    g_main_argc = argc;
    g_main_argv = argv;
    static char s_out_buf[512], s_err_buf[512];
    std::setvbuf(stdout, s_out_buf, _IOLBF, sizeof s_out_buf);
    std::setvbuf(stderr, s_err_buf, _IOLBF, sizeof s_err_buf);
    std::fprintf(stderr, "velmora: main() entered\n");
    // 4: file names are bytes here; there is no code page to check.
    std::fprintf(stderr, "velmora: execution=%s identity=%s\n", "ENHANCED", psx_build_identity());
    std::fflush(stderr);

    g_psx_launcher_upcalls.boot_timing_mark("host:main_enter");
    psx_host_pause_set_refuse_probe(host_pause_refuse_netplay);

    if (command_line_wants_help(argc, argv)) {
        print_command_line_help(stdout);
        return 0;
    }
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--audit-mod-plugins") == 0)
            return run_plugin_audit(argc, argv);

    g_psx_setup_host_upcalls.forward_if_built(argc, argv);
    psx_crash_trace_install_handlers();
    g_psx_launcher_upcalls.boot_timing_mark("host:crash_handlers");

    const char* argv0 = argc > 0 ? argv[0] : "";
    const fs::path exe_dir = exe_dir_from_argv(argv0);

    // 10-13: netplay defaults and environment, the command line, the host flags.
    HostOptionJoiner joiner{argc, argv, {}};
    PsxNetplayConfig netplay;
    psx_netplay_config_defaults(&netplay);
    psx_netplay_apply_env(&netplay);
    StartupCommandLine cli;
    StartupHostFlags flags;
    parse_command_line(joiner, cli, flags, netplay);
    apply_startup_env_flags(cli, flags);
    g_headless = flags.headless;
    present_shot_set_headless(g_headless);
    g_headless_opengl = flags.headless_opengl;
    g_hidden_window = flags.hidden_window;
    if (!g_headless && !cli.netplay_query && !display_reachable()) {
        std::fprintf(stderr, "velmora: no display to open a window on (DISPLAY and WAYLAND_DISPLAY are unset); run "
                             "it in a desktop session, or with --headless or --headless-opengl\n");
        return 1;
    }

    // 14-16: game configuration.
    StartupState st;
    const fs::path config_path = locate_game_config(cli, argv0);
    static std::string s_active_config;
    s_active_config = config_path.string();
    g_active_config_path = config_path.empty() ? nullptr : s_active_config.c_str();
    if (!config_path.empty()) {
        try {
            st.config = VelmoraV4::load_game_config(config_path);
            choose_graphics_preset(st.config, exe_dir);
            apply_game_config(st, st.config, startup_runtime_values(st.config.runtime));
            st.game_loaded = true;
            if (st.game_id.empty())
                std::printf("velmora: loaded game config %s (%s)\n", config_path.c_str(), st.title.c_str());
            else
                std::printf("velmora: loaded game config %s (%s, %s)\n", config_path.c_str(), st.title.c_str(),
                            st.game_id.c_str());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "velmora: failed to load --game %s: %s\n", config_path.c_str(), e.what());
            return 1;
        }
    }
    g_psx_launcher_upcalls.boot_timing_mark("host:game_config_done");
    const std::string game_name = st.title.empty() ? "Game" : st.title;

    // 17-20: user settings, overrides, memory cards, game options.
    const fs::path settings_path = exe_dir / "settings.toml";
    // Temporaries that a run killed while saving left beside the files it rewrites.
    for (const char* name : {"settings.toml", "keybinds.ini", "input.ini", "bios.cfg", "disc.cfg"})
        host_fs_remove_stale_temporaries((exe_dir / name).c_str());
    g_lnch_settings_path = g_overlay_settings_path = settings_path.string();
    const StartupUserValues user = load_startup_settings(settings_path);
    apply_user_settings(st, cli, user, argv0, exe_dir);
    apply_startup_overrides(st);
    if (!settle_memcard_dir(st, cli, exe_dir))
        return 1;
    arm_game_options(st, config_path);

    // 21: the mod runtime.
    {
        std::string error;
        if (!VelmoraV4::mod_runtime_initialize(exe_dir / "mods", st.game_id, st.config.entry_pc, st.config.exe_path,
                                               error))
            std::fprintf(stderr, "velmora: mods unavailable: %s\n", error.c_str());
    }

    // 22-23: the overlay worker runs beside the launcher.
    g_psx_launcher_upcalls.boot_timing_mark("host:pre_overlay_worker");
    OverlayWorker worker;
    if (st.game_loaded && st.overlay_cache) {
        st.overlay.program_path = argv0;
        st.overlay.game_config_path = g_active_config_path;
        worker.start(st.overlay);
    }

    // 24: game mode.
    const PsxGameModeSignals signals{std::getenv("PSX_GAME_MODE"), std::getenv("XDG_CURRENT_DESKTOP"),
                                     std::getenv("GAMESCOPE_WAYLAND_DISPLAY"), std::getenv("SteamGamepadUI"),
                                     cli.game_mode};
    const char* game_mode_reason = "";
    if (psx_game_mode_detect(&signals, &game_mode_reason) && !g_headless && !g_hidden_window) {
        std::error_code ec;
        const bool disc_known = (cli.disc && !cli.disc->empty()) ||
                                (user.disc_path && fs::exists(st.disc_path, ec));
        if (cli.no_launcher || (disc_known && !cli.launcher_requested)) {
            g_fullscreen = 1;
            cli.no_launcher = true;
            std::printf("velmora: game mode (%s): fullscreen, %s\n", game_mode_reason, "no launcher");
        } else {
            std::printf("velmora: game mode (%s): fullscreen, %s\n", game_mode_reason,
                        "launcher first (no disc set up yet)");
        }
    }

    // 25-32: the launcher.
    // Set when the launcher plays with the disc it verified: that disc goes in the drive even
    // without a game configuration.
    bool launcher_disc = false;
    bool run_launcher = cli.launcher_requested ||
                        !(std::getenv("PSX_NO_LAUNCHER") || cli.no_launcher || st.skip_launcher);
    if (run_launcher && !psx_host_launcher_available()) {
        worker.join();
        return 1;
    }
    if (run_launcher) {
        g_psx_launcher_upcalls.boot_timing_mark("host:before_sdl_init");
        if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0)
            run_launcher = false;
    }
    if (run_launcher) {
        g_psx_launcher_upcalls.boot_timing_mark("host:after_sdl_init");
        g_psx_launcher_upcalls.set_preserve_sdl(1);
        auto rec = std::make_unique<LauncherRecords>();
        launcher_records_fill(st, cli, argv0, exe_dir, *rec);
        g_psx_launcher_upcalls.boot_timing_mark("host:setup_checks_done");
        g_offline_pad_count = st.players < 2 ? 1 : 2;
        psx_lobby_set_max_slots(st.players);

        if (cli.netplay_query) {
            const int code = answer_lobby_query(*cli.netplay_query, rec->disc_text, rec->settings);
            worker.join();
            SDL_Quit();
            return code;
        }

        g_psx_launcher_upcalls.boot_timing_mark("host:before_run_window");
        char chosen[1024] = {};
        const int result = g_psx_launcher_upcalls.run_window(rec->title.c_str(), &rec->settings, &rec->info,
                                                            exe_dir.c_str(), rec->disc_text.c_str(), chosen,
                                                            sizeof chosen);
        g_psx_launcher_upcalls.boot_timing_mark("host:after_run_window");
        const int stop = launcher_records_read_back(st, cli, argv0, exe_dir, *rec, result, chosen, &netplay);
        if (stop >= 0) {
            worker.join();
            SDL_Quit();
            return stop;
        }
        launcher_disc = result == 0 && chosen[0] && !st.disc_path.empty();
        if (result == 1) {
            std::printf("velmora: launcher closed; exiting.\n");
            worker.join();
            SDL_Quit();
            return 0;
        } else if (result == 3) {
            std::printf("velmora: relaunch after generate/rebuild\n");
            worker.join();
            g_psx_setup_host_upcalls.relaunch_or_exit(chosen[0] ? chosen : rec->disc_text.c_str());
            SDL_Quit();
            return 1;
        }
    }

    // 33: the worker's error ends start-up here.
    if (!worker.join_and_check())
        return 1;

    // 34: the first session's disc.
    fs::path disc;
    if (st.game_loaded || cli.disc || launcher_disc) {
        disc = choose_first_disc(st, cli, argv0, exe_dir, game_name);
        if (st.game_loaded && disc.empty()) {
            std::fprintf(stderr, "velmora: no disc image selected; exiting.\n");
            return 1;
        }
        // A --disc that cannot be used (already reported) stops here too, rather than running the
        // BIOS with an empty drive.
        if (disc.empty() && cli.disc && !cli.disc->empty()) {
            std::fprintf(stderr, "velmora: the disc image given with --disc cannot be used: %s; exiting.\n",
                         cli.disc->c_str());
            return 1;
        }
        if (disc.empty() && launcher_disc) {
            std::fprintf(stderr, "velmora: the disc chosen in the launcher cannot be used: %s; exiting.\n",
                         st.disc_path.c_str());
            return 1;
        }
    }

    // 35-36: the session's mods.
    {
        VelmoraV4::HostLaunchTimingScope stage(VelmoraV4::kLaunchRuntimeCommit, "runtime_commit", nullptr);
        std::string error;
        if (netplay.enabled) {
            if (!netplay_commit_mods(disc.string(), error)) {
                std::fprintf(stderr,
                             g_netplay_content_negotiation ? "velmora: cannot apply netplay mods: %s\n"
                                                           : "velmora: cannot clear mods for netplay: %s\n",
                             error.c_str());
                return 1;
            }
        } else if (!VelmoraV4::mod_runtime_commit(disc.string(), error, true)) {
            std::fprintf(stderr, "velmora: cannot launch with selected mods: %s\n", error.c_str());
            return 1;
        }
        stage.set_completed(true);
    }
    if (!activate_session_mods(netplay.enabled != 0, &st.p1_mode, &st.p2_mode))
        return 1;

    // 37: the language, then the command line wins again.
    text_xlate_set_language(st.language.c_str());
    if (cli.renderer >= 0)
        g_video_renderer = cli.renderer;
    if (cli.window_title) {
        st.window_title = *cli.window_title;
        st.window_title_fixed = true;
    }
    if (cli.memcard_dir) {
        fs::path dir = *cli.memcard_dir;
        st.memcard_dir = (dir.is_absolute() ? dir : exe_dir / dir).lexically_normal();
        st.card1.clear();
        st.card2.clear();
    }
    if (cli.debug_port)
        st.debug_port = cli.debug_port;

    // 38: the first session's BIOS.
    const fs::path bios = choose_first_bios(cli, argv0, exe_dir, game_name);
    if (bios.empty()) {
        std::fprintf(stderr, "velmora: no BIOS selected; exiting.\n");
        return 1;
    }

    SessionInputs session;
    session.bios = bios;
    session.disc = disc;
    session.argv0 = argv0;
    session.exe_dir = exe_dir;
    session.netplay = &netplay;
    return run_sessions(st, session);
}
