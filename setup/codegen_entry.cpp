// The setup host's entry points: hand-over to an already built product, the "--setup-selfcheck"
// report, the relaunch after a wizard build, the checks for missing generated sources, and the
// game's glue that binds its configuration.
#include "psx/codegen_host.h"
#include "psx/setup_host.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace codegen {

namespace {

const char* const kBiosBackends = "OpenBIOS|SCPH1001";

bool env_switch_on(const char* name)
{
    const std::string v = env_text(name);
    return !v.empty() && v[0] != '0';
}

bool file_has_text(const char* path, const char* needle)
{
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    // Lines are read in pieces; a piece boundary may split the text, so each piece keeps the tail
    // of the one before it.
    std::string carry;
    char piece[4096];
    bool found = false;
    while (!found && std::fgets(piece, sizeof piece, f)) {
        const std::string window = carry + piece;
        found = window.find(needle) != std::string::npos;
        const size_t keep = std::strlen(needle);
        carry = window.size() > keep ? window.substr(window.size() - keep) : window;
        if (!window.empty() && window.back() == '\n')
            carry.clear();
    }
    std::fclose(f);
    return found;
}

bool marker_present()
{
    char marker[1100];
    return g_project_root[0] && join_path(marker, sizeof marker, g_project_root, cfg_gen_marker()) &&
           path_is_file(marker);
}

// True when the game config turns the execution cache on; the last matching line decides.
bool overlay_cache_configured()
{
    char path[1100];
    if (!join_path(path, sizeof path, g_project_root, "game.toml"))
        return false;
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    bool on = false;
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
        const char* p = line;
        while (*p == ' ' || *p == '\t')
            ++p;
        if (std::strncmp(p, "overlay_cache", 13) != 0)
            continue;
        p += 13;
        while (*p == ' ' || *p == '\t')
            ++p;
        if (*p != '=')
            continue;
        ++p;
        while (*p == ' ' || *p == '\t')
            ++p;
        on = std::strncmp(p, "true", 4) == 0;
    }
    std::fclose(f);
    return on;
}

void json_member(bool* first, const char* key)
{
    std::fputs(*first ? "" : ",\n", stdout);
    *first = false;
    std::printf("  \"%s\": ", key);
}

// What the discovery looked for, where, and the variable that names the folder outright: on
// standard error for a person and as a "hint" member beside the error for a reader of the JSON.
void report_root_not_found()
{
    const std::string env = env_text(cfg_project_root_env());
    char cwd[1024] = {}, exe_dir[1024] = {};
    if (!::getcwd(cwd, sizeof cwd))
        cwd[0] = '\0';
    resolve_host_exe_dir(exe_dir);
    std::string hint = std::string("looked for a folder holding ") + cfg_root_probe_toml() + " and " +
                       cfg_cli_relpath() + " (the generator project)";
    if (!env.empty())
        hint += std::string(" in ") + cfg_project_root_env() + "=" + env + ",";
    hint += std::string(" in ") + (cwd[0] ? cwd : "the current folder") + ", in " +
            (exe_dir[0] ? exe_dir : "the program's folder") + " and in their parent folders; set " +
            cfg_project_root_env() + " to that folder to point the setup host at it";
    std::fprintf(stderr, "velmora-codegen: project root not found: %s\n", hint.c_str());
    std::printf("{\"error\": \"project root not found\", \"hint\": ");
    host_json_str(hint.c_str());
    std::printf("}\n");
    std::fflush(stdout);
}

[[noreturn]] void selfcheck_exit(const CodegenHostConfig* cfg)
{
    if (!config_present(cfg)) {
        std::printf("{\"error\": \"no codegen host config linked\"}\n");
        std::fflush(stdout);
        std::exit(1);
    }
    state_reset(cfg);
    const int missing = velmora_codegen_host_sources_missing(cfg);
    if (!g_project_root[0]) {
        report_root_not_found();
        std::exit(1);
    }
    bool first = true;
    std::printf("{\n");
    json_member(&first, "display_name");
    host_json_str(g_display);
    json_member(&first, "project_root");
    host_json_str(g_project_root);
    json_member(&first, "expected_bios_stem");
    host_json_str("SCPH1001");
    json_member(&first, "expected_bios_id");
    host_json_str("SCPH-1001");
    json_member(&first, "expected_bios_crc32");
    host_json_str("0x37157331");
    json_member(&first, "game_dispatch");
    host_json_str(cfg_gen_marker());
    json_member(&first, "game_dispatch_present");
    std::fputs(marker_present() ? "true" : "false", stdout);
    json_member(&first, "bios_backends_present");
    std::fputs(bios_backends_missing() ? "false" : "true", stdout);
    json_member(&first, "sources_missing");
    std::fputs(missing ? "true" : "false", stdout);
    json_member(&first, "overlay_cache_configured");
    std::fputs(overlay_cache_configured() ? "true" : "false", stdout);
    g_tc_repair_note[0] = '\0';
    activate_toolchain_path();
    const int ready = host_portable_cmake_ready();
    json_member(&first, "toolchain_ready");
    std::fputs(ready ? "true" : "false", stdout);
    json_member(&first, "toolchain_note");
    host_json_str(g_tc_repair_note);
    std::printf("\n}\n");
    std::fflush(stdout);
    std::exit(missing ? 2 : 0);
}

// Writes the choice file beside the product, in the working directory and in the project root.
void write_choice_three(const char* target, const char* name, const char* value)
{
    write_sidecar_near_exe(target, name, value);
    write_line_file(name, value);
    char path[1200];
    if (g_project_root[0] && join_path(path, sizeof path, g_project_root, name))
        write_line_file(path, value);
}

// The terminal that shows a deferred build to the user, when there is a display to show it on.
bool terminal_for_script(char* out, size_t size)
{
    return !env_text("DISPLAY").empty() && find_on_path("x-terminal-emulator", out, size);
}

}  // namespace

int bios_backends_missing(void)
{
    char dir[1100];
    if (!g_project_root[0] || !join_path(dir, sizeof dir, g_project_root, "velmora/generated"))
        return 1;
    const std::string list = kBiosBackends;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find('|', start);
        if (end == std::string::npos)
            end = list.size();
        const std::string name = list.substr(start, end - start);
        start = end + 1;
        if (name.empty() || name.size() > 511)
            continue;
        char full[1200], dispatch[1200];
        if (!join_path(full, sizeof full, dir, (name + "_full.c").c_str()) || !path_is_file(full) ||
            !join_path(dispatch, sizeof dispatch, dir, (name + "_dispatch.c").c_str()))
            continue;
        if (file_has_text(dispatch, (name + "_psx_bios_backend").c_str()))
            return 0;
    }
    return 1;
}

int velmora_codegen_host_sources_missing(const CodegenHostConfig* cfg)
{
    if (!config_present(cfg))
        return 0;
    g_cfg = cfg;
    if (!g_project_root[0] && !discover_project_root())
        return 0;
    char marker[1100];
    if (!join_path(marker, sizeof marker, g_project_root, cfg_gen_marker()) || !path_is_file(marker))
        return 1;
    return bios_backends_missing();
}

void velmora_codegen_host_forward_if_built(const CodegenHostConfig* cfg, int argc, char** argv)
{
    for (int i = 1; i < argc && argv && argv[i]; ++i)
        if (std::strcmp(argv[i], "--setup-selfcheck") == 0)
            selfcheck_exit(cfg);
    if (!config_present(cfg) || env_switch_on("VELMORA_NO_FORWARD"))
        return;
    state_reset(cfg);
    if (env_switch_on(cfg_force_setup_env()))
        return;
    if (velmora_codegen_host_sources_missing(cfg) || !g_project_root[0] || !resolve_build_paths() ||
        !g_exe_path[0] || !path_is_file(g_exe_path))
        return;
    char self[1100];
    if (!running_exe_path(self, sizeof self) || host_paths_same_file(self, g_exe_path))
        return;
    std::fprintf(stderr, "velmora-codegen: setup host forwarding to product build:\n  %s\n", g_exe_path);
    std::vector<const char*> args = {g_exe_path};
    size_t length = std::strlen(g_exe_path) + 2;
    bool has_launcher = false;
    for (int i = 1; i < argc && argv && argv[i]; ++i) {
        const size_t add = std::strlen(argv[i]) + 3;
        if (length + add > 4095)
            break;
        length += add;
        args.push_back(argv[i]);
        has_launcher = has_launcher || std::strcmp(argv[i], "--launcher") == 0;
    }
    if (!has_launcher && length + 12 <= 4095)
        args.push_back("--launcher");
    args.push_back(nullptr);
    if (spawn_detached(args.data(), g_project_root, nullptr, false, nullptr)) {
        std::fflush(stdout);
        std::fflush(stderr);
        std::exit(0);
    }
    std::fprintf(stderr, "velmora-codegen: failed to start product exe (error %lu)\n",
                 static_cast<unsigned long>(errno));
}

void velmora_codegen_host_relaunch_or_exit(const char* disc)
{
    char target_buf[512] = "";
    if (!recomp_launcher_relaunch_exe(target_buf, sizeof target_buf) || !target_buf[0]) {
        std::fprintf(stderr, "velmora-codegen: relaunch requested but no path\n");
        std::fflush(stderr);
        std::exit(1);
    }
    const std::string relaunch = target_buf;
    const char* sidecar = g_exe_path[0] ? g_exe_path : relaunch.c_str();
    if (disc && *disc)
        write_choice_three(sidecar, "disc.cfg", disc);

    char choice[1100] = "";
    if (g_wizard_bios[0] && absolutize_existing_file(choice, g_wizard_bios)) {
        // The wizard's own choice.
    } else if (g_wizard_bios_explicit) {
        // OpenBIOS was chosen: no copy of an older choice may survive.
        choice[0] = '\0';
        write_sidecar_near_exe(sidecar, "bios.cfg", "");
        write_line_file("bios.cfg", "");
        char path[1200];
        if (g_project_root[0] && join_path(path, sizeof path, g_project_root, "bios.cfg"))
            write_line_file(path, "");
        if (g_build_dir[0] && join_path(path, sizeof path, g_build_dir, "bios.cfg"))
            write_line_file(path, "");
    } else {
        char line[1100] = "", path[1200];
        if (!read_line_file("bios.cfg", line, sizeof line) || !line[0]) {
            if (g_project_root[0] && join_path(path, sizeof path, g_project_root, "bios.cfg"))
                read_line_file(path, line, sizeof line);
        }
        if (!line[0] || !absolutize_existing_file(choice, line))
            choice[0] = '\0';
    }
    if (choice[0]) {
        std::memcpy(g_wizard_bios, choice, sizeof g_wizard_bios);
        write_choice_three(sidecar, "bios.cfg", choice);
    }

    env_set(cfg_force_setup_env(), "");
    int started = 0;
    if (g_relaunch_is_helper) {
        std::fprintf(stderr, "velmora-codegen: starting deferred rebuild helper\n");
        char terminal[1100];
        if (terminal_for_script(terminal, sizeof terminal)) {
            const char* const argv[] = {terminal, "-e", "/bin/sh", relaunch.c_str(), nullptr};
            started = spawn_detached(argv, g_project_root, nullptr, true, nullptr);
        }
        if (!started) {
            // Without a terminal the script's console output goes to a log beside it.
            const std::string log = relaunch.substr(0, relaunch.rfind('.')) + ".log";
            const char* const argv[] = {"/bin/sh", relaunch.c_str(), nullptr};
            started = spawn_detached(argv, g_project_root, nullptr, true, log.c_str());
        }
    } else {
        std::fprintf(stderr, "velmora-codegen: relaunching %s\n", relaunch.c_str());
        const std::vector<std::string> env = {"RECOMP_LAUNCHER_START_VIEW=netplay_mode"};
        const char* const argv[] = {relaunch.c_str(), "--launcher", nullptr};
        started = spawn_detached(argv, g_project_root, &env, false, nullptr);
    }
    std::fflush(stdout);
    if (!started) {
        std::fprintf(stderr, "velmora-codegen: posix_spawn failed\n");
        std::fflush(stderr);
        std::exit(1);
    }
    std::fflush(stderr);
    std::exit(0);
}

}  // namespace codegen

extern "C" void psx_game_codegen_forward_if_built(int argc, char** argv)
{
    codegen::velmora_codegen_host_forward_if_built(&kCodegenConfig, argc, argv);
}

extern "C" void psx_game_codegen_setup_apply(RecompLauncherCGameInfo* info)
{
    (void)codegen::velmora_codegen_host_apply(info, &kCodegenConfig);
}

extern "C" void psx_game_codegen_relaunch_or_exit(const char* disc_path)
{
    codegen::velmora_codegen_host_relaunch_or_exit(disc_path);
}
