// The setup host: it turns the user's disc into a native build of the game from inside a project
// checkout. This header holds its configuration record, its shared state and the path, file,
// process and discovery helpers that every setup step works with.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "psx/launcher.h"

struct Sha256Context;

extern "C" {

// The game's setup host configuration; a null or empty text falls back to the framework's default.
// A config without cmake_target or exe_basename counts as absent: no setup host is linked.
typedef struct CodegenHostConfig {
    const char* display_name;
    const char* project_root_env;
    const char* build_dir_env;
    const char* force_setup_env;
    const char* cli_relpath;
    const char* root_probe_toml;
    const char* game_toml;
    const char* gen_marker;
    const char* build_dir_name;
    const char* cmake_target;
    const char* exe_basename;
    const char* setup_description;
    const char* rebuild_description;          // falls back only when null
    const char* generate_only_description;    // falls back only when null
} CodegenHostConfig;

// Progress of a long-running setup step: fraction 0..1, or -1 when unknown; a null or empty text
// leaves the shown text unchanged.
typedef void (*SetupProgressFn)(void* user, float fraction, const char* text);

// This game's configuration.
extern const CodegenHostConfig kCodegenConfig;

// Choice callbacks handed to the launcher; user is ignored, the result is always 0.
int host_persist_setup(void* user, const char* disc, const char* bios);
int host_persist_setup_discs(void* user, const char* const* discs, int count, const char* bios);

// Launcher jobs: 1 with out filled (the disc; the product or the deferred rebuild script), 0 with
// one sentence in err. out receives 512 bytes at most, err 256.
int host_prepare_generate(const char* disc, char* out, size_t out_size, char* err, size_t err_size,
                          SetupProgressFn progress, void* user);
int host_rebuild_game(const char* disc, char* out, size_t out_size, char* err, size_t err_size,
                      SetupProgressFn progress, void* user);
int host_pgo_optimize(const char* disc, char* out, size_t out_size, char* err, size_t err_size,
                      SetupProgressFn progress, void* user);
int host_rebuild_game_ex(const char* disc, int pgo, char* out, size_t out_size, char* err, size_t err_size,
                         SetupProgressFn progress, void* user);

}

namespace codegen {

constexpr int kMaxDiscs = 8;

// The framework's generic host. Forward-if-built answers "--setup-selfcheck" or starts the built
// product and ends the process; it returns when the program is to go on as the setup launcher.
void velmora_codegen_host_forward_if_built(const CodegenHostConfig* cfg, int argc, char** argv);
// Discovers the project and fills the launcher's setup slots; the status byte is informative only.
unsigned char velmora_codegen_host_apply(RecompLauncherCGameInfo* info, const CodegenHostConfig* cfg);
// Persists the choices, starts the deferred rebuild script or the rebuilt product, and ends the
// process (exit code 0 when the start succeeded, else 1).
[[noreturn]] void velmora_codegen_host_relaunch_or_exit(const char* disc);
// 1 when the generated game or both BIOS backends are missing from the project.
int velmora_codegen_host_sources_missing(const CodegenHostConfig* cfg);
int bios_backends_missing(void);

// Module state: fixed-size texts (empty = unknown) and flags, shared by every setup step. Used by
// one thread at a time (main's, or the launcher's job or window thread).
extern const CodegenHostConfig* g_cfg;
extern char g_project_root[1024];
extern char g_display[128];
extern char g_cmake_target[256];
extern char g_exe_basename[256];
extern char g_exe_path[1100];
extern int g_relaunch_is_helper;
extern int g_ready;
extern char g_cli_path[1100];
extern char g_game_toml[1100];
extern char g_python[512];
extern char g_cmake[512];
extern char g_build_dir[1100];
extern char g_helper_path[1100];
extern char g_toolchain_bin[1400];
extern char g_cli_toolchain_bin[1400];
extern int g_num_discs;
extern RecompLauncherCDisc g_disc_roster[kMaxDiscs];
extern char g_disc_paths[kMaxDiscs][1024];
extern char g_tc_repair_note[320];
extern char g_wizard_bios[1100];
extern int g_wizard_bios_explicit;
extern int g_wizard_disc_count;
extern char g_wizard_discs[kMaxDiscs][1024];
extern char g_loop_breaker_note[1024];

// 1 when cfg is a usable configuration (non-null, with a build target and an executable name).
int config_present(const CodegenHostConfig* cfg);
// Clears the whole state and takes cfg (when present) as the configuration in use, copying its
// display name, build target and executable base name.
void state_reset(const CodegenHostConfig* cfg);
// The configuration's texts with their fallbacks.
const char* cfg_project_root_env();
const char* cfg_build_dir_env();
const char* cfg_force_setup_env();
const char* cfg_cli_relpath();
const char* cfg_root_probe_toml();
const char* cfg_game_toml();
const char* cfg_gen_marker();
const char* cfg_build_dir_name();  // may be empty

// Environment overlay. The setup host never changes its own process environment (setenv while
// other threads read the environment can crash the C library); its variables live here, its own
// lookups read them before the process environment, and every child it starts gets them merged in.
void env_set(const char* name, const char* value);
// The overlay's value, else the process environment's; false when the variable is unset.
bool env_get(const char* name, std::string* out);
// The value when set and non-empty, else an empty text.
std::string env_text(const char* name);
// "NAME=value" entries of the process environment with the overlay applied.
std::vector<std::string> env_child_block();
// Forgets every overlay entry (tests).
void env_clear_overlay();

// Path rules. Every result that does not fit its buffer fails the step (0) and never truncates.
// Join with one '/' between the parts (none when first is empty or ends in '/' or '\\').
int join_path(char* out, size_t size, const char* first, const char* second);
// Drops trailing separators, the last component and the separators before it; "." when nothing
// is left.
int path_parent(char* out, size_t size, const char* path);
int path_is_file(const char* path);
int path_is_dir(const char* path);
int path_is_absolute(const char* path);
// The last component after trailing separators are dropped; false when it does not fit.
int path_last_component(char* out, size_t size, const char* path);
// The first line of a regular file, with trailing tabs, line breaks and blanks trimmed; 0 when the
// file cannot be read (out is then empty). A line longer than the buffer is cut at its size.
int read_line_file(const char* path, char* out, size_t size);
// Publishes the value and a line feed atomically; an empty or null value deletes the file.
void write_line_file(const char* path, const char* value);
// Creates the folder and every missing parent; 1 when it exists as a folder afterwards. Paths of
// 1400 characters or more are refused.
int mkdir_p(const char* path);
// Writes the one-line file name in the executable's folder.
void write_sidecar_near_exe(const char* exe_path, const char* name, const char* value);
// 1 when both name the same existing file (same device and inode after resolving links).
int host_paths_same_file(const char* a, const char* b);
// Writes the text to standard output as a JSON string: '"' and '\\' get a backslash, control
// characters become \u00XX, every other byte is written as it is.
void host_json_str(const char* text);

// Interpreter checks. There is no app-store Python redirection on this system: no path is a store
// path and there is no private mirror folder; the functions stay so that callers keep their order.
int python_path_is_store(const char* path);
int python_env_usable(const char* path);
int python_exe_under_py_root(const char* dir, char* out, size_t size);
int resolve_existing_dir(const char* path, char* out /* 1400 bytes */);
int store_python_localcache_mirror(const char* path, char* out /* 1400 bytes */);

// Processes. argv is a null-terminated argument vector; a bare argv[0] is looked up on the PATH
// (the overlay's PATH first). Children get the overlay-merged environment and the host's standard
// input, output and error.
// Runs and waits; 1 with the exit code stored (128 + n after signal n), 0 when it did not start
// (exit code untouched).
int run_cmdline_wait(const char* const* argv, int* exit_code);
// Runs with standard output on a pipe and keeps the first output line (carriage returns dropped,
// 1099 characters at most; output without a line feed counts as the line). The child is then given
// a bounded time to end, after which its process group is killed and reaped. 1 when the line is
// non-empty.
int capture_cmd_first_line(const char* const* argv, char* out /* 1100 bytes */);
// Runs and waits with standard output and error on /dev/null; extra_env entries ("NAME=value")
// override the child's environment. Results as run_cmdline_wait.
int run_quiet_wait(const char* const* argv, const std::vector<std::string>* extra_env, int* exit_code);
// The wait after the capture's output ended, in milliseconds (8000; tests shorten it).
void set_capture_wait_ms(int ms);
// The first PATH folder (overlay first) holding an executable regular file of that name.
int find_on_path(const char* name, char* out, size_t size);

// Discovery.
int looks_like_project_root(const char* dir);
int walk_up_for_project_root(const char* dir);
int try_talvec_src_current(const char* dir);
int discover_project_root();
int resolve_host_exe_dir(char* out /* 1024 bytes */);
// Makes resolve_host_exe_dir answer dir (tests); an empty or null dir restores /proc/self/exe.
void override_host_exe_dir(const char* dir);
int resolve_cli_path(const char* root, char* out /* 1100 bytes */);
int resolve_build_paths();
int find_python();
int absolutize_existing_file(char* out /* 1100 bytes */, const char* name);

// Portable toolchain. A pack root holds bin/cmake; a healthy pack's bin also holds clang and
// ld.lld (or lld), and both tools run and link a probe program.
// Folders of the shared toolchain cache, in lookup order without duplicates (at most 12).
int collect_toolchain_cache_bases(char out[][1400], int max);
// The preferred cache base (the first with "talvec" in its path) joined with "latest".
int shared_toolchain_latest_dir(char* out, size_t size);
int pack_root_has_cmake_direct(const char* dir);
// dir/bin, else the bin of the first non-hidden child folder that holds one.
int resolve_toolchain_bin_under(const char* dir, char* out, size_t size);
// The pack root at path or wrapped in one folder below it.
int unwrap_toolchain_pack_root(const char* path, char* out, size_t size);
// The project's "toolchain/.velmora-bin" stamp naming the bin in use.
int project_toolchain_stamp_path(char* out, size_t size);
void write_project_toolchain_stamp(const char* bin);
// The bin in use: the generator's, the toolchain variables, the project stamp, the project's
// toolchain folder, then each cache base's latest, offline and own packs.
int resolve_toolchain_bin(char* out, size_t size);
// Looks the bin up again and puts its pack first on the children's PATH (with the pack's Python)
// and in their build variables; 0 with nothing changed when there is no pack or a list would
// exceed 8191 characters.
int activate_toolchain_path();
int find_cmake();
int toolchain_bin_is_healthy(const char* bin);
int host_portable_cmake_ready();
// Negative, zero or positive as version a is below, equal to or above b.
int compare_versions(const char* a, const char* b);
// The minimum pack version in force; empty when turned off.
std::string toolchain_min_version();
int read_pack_version(const char* root, char* out, size_t out_size);
int pack_meets_min_version(const char* root);
int activate_installed_pack_root(const char* path);
// 1 for a "latest" entry of a cache base, or that entry's bin.
int path_is_toolchain_latest_leaf(const char* path);

// The pinned toolchain release: site address, organisation/repository, tag, asset and the asset's
// SHA-256 (64 lower-case hexadecimal characters; empty when the build configures none).
struct ToolchainRelease {
    const char* site;
    const char* repo;
    const char* tag;
    const char* asset;
    const char* sha256;
};
// The record this build was configured with.
const ToolchainRelease& toolchain_release();
// Feeds bytes to a SHA-256 digest state.
void host_sha256_update(struct ::Sha256Context* state, const void* data, size_t length);
std::string toolchain_release_page(const ToolchainRelease& release);
// Streams the zip through SHA-256 and compares the digest with the record's; 0 with a message
// (for a downloaded or a picked zip) on a mismatch, a read failure or a record without digest.
int toolchain_zip_verify_with(const ToolchainRelease& release, const char* zip, int downloaded, char* err,
                              size_t err_size);
int toolchain_zip_verify_or_fail(const char* zip, int downloaded, char* err, size_t err_size);
// 1 when path lies inside dir (or is dir), compared as full paths.
int path_is_under_dir(const char* path, const char* dir);
// Makes link a symbolic link to the folder target (an existing pack at link stays).
int junction_dir(const char* link, const char* target);
// Launcher callbacks: whether the installed pack is older than the pinned release (the versions
// written to the buffers), and the repair note or null.
int host_toolchain_update_available(char* installed, size_t installed_size, char* latest, size_t latest_size);
const char* host_toolchain_repair_note();
// Unpacks a verified zip into the shared cache's staging folder, installs its pack under its
// version's name, points "latest" (and the project's toolchain folder) at it, activates it and
// removes older installs. 1 when installed and active; 0 with a message.
int host_install_toolchain_from_zip(const char* zip, SetupProgressFn progress, void* user, char* err,
                                    size_t err_size);
// Downloads the release's asset with curl into a private temporary folder, verifies its digest
// and installs it; the folder is removed in every case. 1 when installed and active.
int toolchain_download_and_install_with(const ToolchainRelease& release, SetupProgressFn progress, void* user,
                                        char* err, size_t err_size);
int host_download_and_install_toolchain(SetupProgressFn progress, void* user, char* err, size_t err_size);
// Launcher job: makes a usable toolchain active. Mode 0 only checks, repairs and installs a given
// zip; 1 may also download; 2 is an update the user accepted (it downloads even when ready).
int host_ensure_toolchain_with_progress(int mode, const char* zip, char* err, size_t err_size,
                                        SetupProgressFn progress, void* user);
// Launcher callback: 1 when a healthy pack meeting the minimum version is active. Broken packs
// met on the way are moved aside (or, as a cache's "latest", removed) with a repair note.
int host_toolchain_is_ready();
// Removes every cache base's "latest" entry that is no healthy pack, with a repair note.
void heal_broken_toolchain_pointers();
// Links an older cache's "latest" pack into the preferred cache when that has none.
void migrate_legacy_velmora_toolchain();
// There is no app-store Python here to leave packs in a private folder: 0.
int harvest_store_python_toolchain(int copy);

// Generator runs. The generator writes one JSON object a line ("--json-progress"); every line is
// turned into progress, copied to the open build log and kept as a tail note for the failure text.
// 1 when the child exited with 0; else 0 with the failure in err (label names the step).
int run_cli(const char* const* argv, SetupProgressFn progress, void* user, char* err, size_t err_size,
            const char* label);
void handle_progress_line(const char* line, SetupProgressFn progress, void* user);
// notes holds the last note (first 480 bytes) and the error note (last 480 bytes).
void cli_tail_note(char notes[960], const char* line);
// The JSON-line string member key of line (first occurrence; a backslash takes the next character
// literally), at most keep characters; false when the key text is absent.
bool progress_line_string(const char* line, const char* key, char* out, size_t keep);
// The rebuild script written when the running program is the product (or for the PGO build),
// run by /bin/sh after this process has ended.
std::string deferred_rebuild_script(int pgo, const char* disc, long parent_pid);

// Apply's helpers: the loop-breaker note (null when none), removal of the last-generate stamp, and
// whether path is the running executable (1 also when a path cannot be read).
const char* host_loop_breaker_note();
void host_clear_generate_stamp();
int win_path_is_running_module(const char* path);
// The running executable's full path; 0 when it cannot be read or does not fit.
int running_exe_path(char* out, size_t size);
// Starts argv detached: working folder cwd (when non-empty), extra_env entries ("NAME=value")
// over the overlay environment, optionally in a session of its own with standard input, output
// and error on /dev/null or output_path. Not waited for. 0 with errno set when it did not start.
int spawn_detached(const char* const* argv, const char* cwd, const std::vector<std::string>* extra_env,
                   bool new_session, const char* output_path);
// Starts argv with standard output and error on out_fd and the working folder cwd; the child's pid,
// or 0 when it did not start. wait_exit_code reaps it: its exit code, 128 + n after signal n.
long spawn_piped(const char* const* argv, const char* cwd, int out_fd);
int wait_exit_code(long pid);

// Setup choices.
// Reads the game config's disc set into the state; with two or more discs it hands the roster and
// the multi-disc persist callback to info. Returns the number of discs kept (0 below two).
int load_disc_set(RecompLauncherCGameInfo* info);
// Records a multi-disc wizard choice in the game config through the generator's disc-set tool.
void host_update_disc_set(SetupProgressFn progress, void* user);
// The BIOS for the generator: 1 with its full path, 0 with out empty (OpenBIOS).
int resolve_bios_arg(char* out /* 1100 bytes */);
// A retail SCPH-1001 image in the known folders of base or its five nearest ancestors.
int discover_retail_bios_c(const char* base, char* out, size_t size);

}  // namespace codegen
