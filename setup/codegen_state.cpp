// The game's setup host configuration, the module state and the environment overlay.
#include "psx/codegen_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

// POSIX leaves it to the program to declare this array. A null pointer ends it, and
// env_child_block stops there.
extern char** environ;

// The texts are matched to the struct's fields by position alone, so one added, dropped or moved
// here can shift those after it without a compile error.
extern "C" const CodegenHostConfig kCodegenConfig = {
    "Zorvek 1 Recompiled",
    "ZORVEK1_RECOMP_PROJECT_ROOT",
    "ZORVEK1_RECOMP_BUILD_DIR",
    "ZORVEK1_RECOMP_FORCE_SETUP",
    "velmora/velmora_cli.py",
    "game.toml",
    "game.toml",
    "generated/SLUS_712.40_dispatch.c",
    "build-release",
    "Zorvek1Recomp",
    "Zorvek_1_Recompiled",
    "Builds the game on this PC from your Zorvek (USA) disc. This takes about 5 to 6 minutes; the game starts by "
    "itself when it is done.",
    "Builds the game on this PC from your Zorvek (USA) disc. This takes about 5 to 6 minutes; the game starts by "
    "itself when it is done.",
    "Uses your Zorvek (USA) disc to generate the BIOS and game C on this PC. Build into build-release/, then reopen "
    "this setup program.",
};

namespace codegen {

// Points at the caller's configuration without copying it, so that object must outlive its use
// here. Null means no usable configuration, and the cfg_ functions then give their fallbacks.
const CodegenHostConfig* g_cfg = nullptr;
char g_project_root[1024];
char g_display[128];
char g_cmake_target[256];
char g_exe_basename[256];
char g_exe_path[1100];
int g_relaunch_is_helper;
int g_ready;
char g_cli_path[1100];
char g_game_toml[1100];
char g_python[512];
char g_cmake[512];
char g_build_dir[1100];
char g_helper_path[1100];
char g_toolchain_bin[1400];
char g_cli_toolchain_bin[1400];
int g_num_discs;
RecompLauncherCDisc g_disc_roster[kMaxDiscs];
char g_disc_paths[kMaxDiscs][1024];
char g_tc_repair_note[320];
char g_wizard_bios[1100];
int g_wizard_bios_explicit;
int g_wizard_disc_count;
char g_wizard_discs[kMaxDiscs][1024];
char g_loop_breaker_note[1024];

namespace {

const char* text_or(const char* field, const char* fallback) { return field && *field ? field : fallback; }

void copy_text(char* out, size_t size, const char* text)
{
    // Configuration texts are the game's own constants; one longer than its buffer is a build fault.
    std::snprintf(out, size, "%s", text);
}

// Held for each access to s_env_overlay, which changes variables without writing to the process
// environment.
std::mutex s_env_mutex;
std::map<std::string, std::string> s_env_overlay;

}  // namespace

// These are the two names state_reset copies without a fallback, so a configuration with either
// one null is refused as a whole.
int config_present(const CodegenHostConfig* cfg) { return cfg && cfg->cmake_target && cfg->exe_basename ? 1 : 0; }

void state_reset(const CodegenHostConfig* cfg)
{
    // The environment overlay is not part of this reset; env_clear_overlay empties it.
    g_cfg = config_present(cfg) ? cfg : nullptr;
    g_project_root[0] = g_display[0] = g_cmake_target[0] = g_exe_basename[0] = g_exe_path[0] = '\0';
    g_cli_path[0] = g_game_toml[0] = g_python[0] = g_cmake[0] = g_build_dir[0] = g_helper_path[0] = '\0';
    g_toolchain_bin[0] = g_cli_toolchain_bin[0] = g_tc_repair_note[0] = g_wizard_bios[0] = '\0';
    g_loop_breaker_note[0] = '\0';
    g_relaunch_is_helper = g_ready = g_num_discs = g_wizard_bios_explicit = g_wizard_disc_count = 0;
    std::memset(g_disc_roster, 0, sizeof g_disc_roster);
    std::memset(g_disc_paths, 0, sizeof g_disc_paths);
    std::memset(g_wizard_discs, 0, sizeof g_wizard_discs);
    if (!g_cfg)
        return;
    copy_text(g_display, sizeof g_display, text_or(g_cfg->display_name, "Game"));
    copy_text(g_cmake_target, sizeof g_cmake_target, g_cfg->cmake_target);
    copy_text(g_exe_basename, sizeof g_exe_basename, g_cfg->exe_basename);
}

// Null and empty fields both take the fallback, and the test on g_cfg lets these functions run
// without a configuration.
const char* cfg_project_root_env() { return text_or(g_cfg ? g_cfg->project_root_env : nullptr, "VELMORA_PROJECT_ROOT"); }
const char* cfg_build_dir_env() { return text_or(g_cfg ? g_cfg->build_dir_env : nullptr, "VELMORA_BUILD_DIR"); }
const char* cfg_force_setup_env() { return text_or(g_cfg ? g_cfg->force_setup_env : nullptr, "VELMORA_FORCE_SETUP"); }
const char* cfg_cli_relpath() { return text_or(g_cfg ? g_cfg->cli_relpath : nullptr, "velmora/velmora_cli.py"); }
const char* cfg_root_probe_toml() { return text_or(g_cfg ? g_cfg->root_probe_toml : nullptr, "game.toml"); }
const char* cfg_game_toml() { return text_or(g_cfg ? g_cfg->game_toml : nullptr, "game.toml"); }
const char* cfg_gen_marker()
{
    return text_or(g_cfg ? g_cfg->gen_marker : nullptr, "generated/SLUS_638.27_dispatch.c");
}
const char* cfg_build_dir_name() { return g_cfg && g_cfg->build_dir_name ? g_cfg->build_dir_name : ""; }

void env_set(const char* name, const char* value)
{
    // An '=' in a name would move the split once env_child_block joins name and value: A=B with
    // value c would read as A with value B=c.
    if (!name || !*name || std::strchr(name, '='))
        return;
    std::lock_guard<std::mutex> lock(s_env_mutex);
    // A null value is stored as an empty text, not as a removal, so the entry still hides the
    // process's own variable.
    s_env_overlay[name] = value ? value : "";
}

bool env_get(const char* name, std::string* out)
{
    if (!name || !*name)
        return false;
    {
        std::lock_guard<std::mutex> lock(s_env_mutex);
        const auto it = s_env_overlay.find(name);
        // The overlay wins even when its value is empty: the result is then true with an empty
        // text, whatever the process has.
        if (it != s_env_overlay.end()) {
            if (out)
                *out = it->second;
            return true;
        }
    }
    const char* v = std::getenv(name);
    // On failure *out keeps what the caller put there.
    if (!v)
        return false;
    if (out)
        *out = v;
    return true;
}

std::string env_text(const char* name)
{
    std::string v;
    return env_get(name, &v) ? v : std::string();
}

std::vector<std::string> env_child_block()
{
    std::lock_guard<std::mutex> lock(s_env_mutex);
    std::vector<std::string> block;
    for (char** e = environ; e && *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        const std::string name = eq ? std::string(*e, size_t(eq - *e)) : std::string(*e);
        // Overridden variables are left out here and added once below. With PATH=/usr/bin outside
        // and PATH=/tc/bin in the overlay, the block holds only the second; two entries would
        // leave the choice to the child.
        if (!s_env_overlay.count(name))
            block.emplace_back(*e);
    }
    for (const auto& [name, value] : s_env_overlay)
        block.push_back(name + "=" + value);
    return block;
}

void env_clear_overlay()
{
    std::lock_guard<std::mutex> lock(s_env_mutex);
    s_env_overlay.clear();
}

}  // namespace codegen
