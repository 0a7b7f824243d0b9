// The setup host's side of the launcher: it discovers the project, decides whether the first-run
// setup wizard opens, and fills the game-info record's setup slots with texts and callbacks.
#include "psx/codegen_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>
#include <algorithm>

#include <unistd.h>

namespace codegen {

namespace {

// A generate counts for the note only within this many seconds.
constexpr long long kLoopBreakerWindow = 21600;

bool forced_setup()
{
    const std::string v = env_text(cfg_force_setup_env());
    return !v.empty() && v[0] != '0';
}

bool stamp_path(char* out, size_t size)
{
    return g_project_root[0] && join_path(out, size, g_project_root, ".velmora_last_generate");
}

std::string dispatch_listing()
{
    char dir[1100];
    std::vector<std::string> names;
    if (join_path(dir, sizeof dir, g_project_root, "generated")) {
        std::error_code ec;
        for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.size() > 11 && name.compare(name.size() - 11, 11, "_dispatch.c") == 0)
                names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const std::string& name : names) {
        const std::string next = joined.empty() ? name : joined + ", " + name;
        if (next.size() > 511)
            break;
        joined = next;
    }
    return joined.empty() ? "no *_dispatch.c at all" : joined;
}

}  // namespace

int win_path_is_running_module(const char* path)
{
    char self[1100];
    if (!path || !*path || !running_exe_path(self, sizeof self))
        return 1;
    if (host_paths_same_file(self, path))
        return 1;
    std::error_code ec;
    const auto full = std::filesystem::weakly_canonical(path, ec);
    return ec || full.string().size() > 259 || full == std::filesystem::path(self) ? 1 : 0;
}

void host_clear_generate_stamp()
{
    char path[1200];
    if (stamp_path(path, sizeof path))
        ::unlink(path);
}

const char* host_loop_breaker_note()
{
    char path[1200], line[64];
    if (!stamp_path(path, sizeof path) || !read_line_file(path, line, sizeof line) || !line[0])
        return nullptr;
    char* end = nullptr;
    const long long stamp = std::strtoll(line, &end, 10);
    const long long now = static_cast<long long>(std::time(nullptr));
    if (end == line || stamp <= 0 || stamp > now || now - stamp > kLoopBreakerWindow)
        return nullptr;
    char marker[1200];
    const bool marker_missing = !join_path(marker, sizeof marker, g_project_root, cfg_gen_marker()) ||
                                !path_is_file(marker);
    const bool backends_missing = bios_backends_missing() != 0;
    if (!marker_missing && !backends_missing)
        return nullptr;
    const std::string listing = dispatch_listing();
    std::snprintf(g_loop_breaker_note, sizeof g_loop_breaker_note,
                  "A Generate completed here recently, yet the launcher still cannot find %s%s%s. generated/ contains: "
                  "%s. Running Generate again will very likely loop \u2014 %s.",
                  marker_missing ? cfg_gen_marker() : "", marker_missing && backends_missing ? " and " : "",
                  backends_missing ? "the BIOS backends under velmora/generated/" : "", listing.c_str(),
                  marker_missing
                      ? "please report this to the port maintainer: the project's boot-EXE names disagree"
                      : "Generate produced the game code but no BIOS backend, which normally means it had no retail "
                        "BIOS to work from. Select the console BIOS dump this port requires (named in the README; it "
                        "must be exactly 512 KB) in the launcher, then run Generate again");
    std::fprintf(stderr, "velmora-codegen: %s\n", g_loop_breaker_note);
    return g_loop_breaker_note;
}

unsigned char velmora_codegen_host_apply(RecompLauncherCGameInfo* info, const CodegenHostConfig* cfg)
{
    if (!info || !config_present(cfg))
        return 0;
    state_reset(cfg);
    const bool forced = forced_setup();
    info->setup_host_present = 1;
    if (!discover_project_root()) {
        if (forced)
            info->setup_needed = info->sources_missing = 1;
        return 1;
    }
    if (!resolve_cli_path(g_project_root, g_cli_path)) {
        if (forced || velmora_codegen_host_sources_missing(cfg))
            info->setup_needed = info->sources_missing = 1;
        return 2;
    }
    if (!join_path(g_game_toml, sizeof g_game_toml, g_project_root, cfg_game_toml()) || !path_is_file(g_game_toml)) {
        g_game_toml[0] = '\0';
        return 3;
    }
    g_ready = 1;
    activate_toolchain_path();
    find_python();
    info->persist_setup = host_persist_setup;
    info->setup_ctx = nullptr;
    load_disc_set(info);

    info->prepare_generate = host_prepare_generate;
    info->generate_offered = 1;
    info->generate_label = "Generate BIOS + game C & rebuild";
    info->generate_progress_text = "Generating BIOS + game sources\u2026";
    info->generate_done_text = "Sources ready \u2014 building\u2026";
    if (resolve_build_paths()) {
        const bool deferred = win_path_is_running_module(g_exe_path) != 0;
        info->setup_action_label = "Generate & rebuild\u2026";
        if (cfg->rebuild_description)
            info->setup_action_help = cfg->rebuild_description;
        else
            info->setup_action_help =
                deferred ? "Uses your disc to regenerate the game sources on this PC, then quits and rebuilds via a "
                           "helper so the running program is not locked."
                         : "Uses your disc to regenerate the game sources on this PC, then builds the game and "
                           "restarts.";
        info->rebuild_progress_text = deferred ? "Scheduling rebuild\u2026" : "Building\u2026";
        info->rebuild_done_text = deferred ? "Exiting for rebuild \u2014 a console will finish the build\u2026"
                                           : "Build complete \u2014 restarting\u2026";
        info->rebuild_game = host_rebuild_game;
        info->rebuild_offered = 1;
        info->relaunch_after_build = 1;
        info->toolchain_offered = 1;
        info->toolchain_is_ready = host_toolchain_is_ready;
        info->ensure_toolchain = host_ensure_toolchain_with_progress;
        info->toolchain_update_available = host_toolchain_update_available;
        info->toolchain_repair_note = host_toolchain_repair_note;
        info->pgo_optimize = host_pgo_optimize;
        info->pgo_progress_text = "Scheduling FMV PGO optimize\u2026";
        info->pgo_done_text = "Exiting for PGO train + rebuild\u2026";
    } else {
        info->setup_action_label = "Generate sources\u2026";
        info->setup_action_help = cfg->generate_only_description
                                      ? cfg->generate_only_description
                                      : "Regenerates the game sources from your disc on this PC. Build dir could not "
                                        "be resolved \u2014 rebuild manually, then relaunch.";
        info->generate_done_text = "Sources generated. Rebuild manually, then relaunch.";
    }
    info->persist_setup = host_persist_setup;
    info->setup_ctx = nullptr;

    const bool missing = velmora_codegen_host_sources_missing(cfg) != 0;
    if (!forced && !missing) {
        host_clear_generate_stamp();
        return 4;
    }
    info->setup_needed = info->sources_missing = 1;
    if (forced)
        return 5;
    if (const char* note = host_loop_breaker_note())
        info->setup_action_help = note;
    return 6;
}

}  // namespace codegen
