// The start-up worker's native-overlay side: the capture store and its history, the overlay
// loader over the cache beside the executable, the game's native blocklist, and the background
// compiler over the toolchain beside the executable (or the game's own command).
#include "host/host_paths.h"
#include "host/launch_timing.h"
#include "host/overlay_worker.h"
#include "psx/overlay_cache.h"
#include "psx/overlay_compiler.h"
#include "psx/overlay_loader.h"
#include "psx/overlays.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// Text of nothing but blanks gives an empty string. For " a b " the first kept index is 1 and the
// last is 3, so three characters are copied and the inner blank stays.
std::string trimmed(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n\f\v") - b + 1);
}

// An unset variable gives nullopt, but one set to nothing gives a present, empty string.
// find_capture_location therefore treats an empty variable as a setting and stops looking.
std::optional<std::string> env_value(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

// base is the directory that a relative captures or root is resolved against, so it has to match
// the source the values came from.
struct CaptureLocation {
    std::optional<std::string> captures, root;
    fs::path base;
};

// Reads one environment file; true when it set either capture key.
bool read_env_file(const fs::path& file, CaptureLocation& loc)
{
    std::ifstream in(file);
    if (!in)
        return false;
    bool found = false;
    std::string line;
    while (std::getline(in, line)) {
        line = trimmed(line);
        if (line.empty() || line[0] == '#')
            continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = trimmed(line.substr(0, eq));
        std::string value = trimmed(line.substr(eq + 1));
        // One pair of matching quotes is removed, so 'a b' becomes a b. The size test keeps a lone
        // quote character from counting as both ends of a pair.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (key == "PSX_OVERLAY_CAPTURES")
            loc.captures = value;
        else if (key == "PSX_OVERLAY_CAPTURE_ROOT")
            loc.root = value;
        else
            continue;
        found = true;
    }
    // Relative paths in an environment file are meant from that file's directory, not from the
    // project root.
    if (found)
        loc.base = file.parent_path();
    return found;
}

// The first source that sets either key wins and sources are not merged: process environment, then
// the two files in the project root, then .velmora.env in the executable's directory and its
// parents. If the environment sets just the root, a captures entry in a file is not looked at.
CaptureLocation find_capture_location(const OverlayWorkerInputs& inputs, const fs::path& exe_dir)
{
    CaptureLocation loc{env_value("PSX_OVERLAY_CAPTURES"), env_value("PSX_OVERLAY_CAPTURE_ROOT"), inputs.project_root};
    if (loc.captures || loc.root)
        return loc;
    for (const char* name : {".velmora.env", ".env"})
        if (read_env_file(inputs.project_root / name, loc))
            return loc;
    fs::path dir = exe_dir;
    // The executable's own directory counts as the first of at most eight.
    for (int i = 0; i < 8; ++i) {
        if (read_env_file(dir / ".velmora.env", loc))
            return loc;
        // The file system root is its own parent, so without the second test the same directory
        // would be read again on each remaining turn.
        if (!dir.has_parent_path() || dir.parent_path() == dir)
            break;
        dir = dir.parent_path();
    }
    return loc;
}

// Returns the store path.
std::string set_up_capture_store(const OverlayWorkerInputs& inputs, const fs::path& exe_dir)
{
    const CaptureLocation loc = find_capture_location(inputs, exe_dir);
    const fs::path fallback = exe_dir / "overlay_captures.json";
    fs::path store;
    // captures names the store file itself, while root names a directory shared by games. With
    // base /a, root caps and game id G, the store is /a/caps/G/overlay_captures.json.
    if (loc.captures)
        store = resolve_overlay_capture_path(loc.base, *loc.captures);
    else if (loc.root)
        store = resolve_overlay_capture_path(loc.base, *loc.root) / inputs.game_id / "overlay_captures.json";
    else
        store = fallback;
    std::error_code ec;
    const fs::path dir = store.parent_path();
    // create_directories also returns false when the directory already exists, so ec is what tells
    // a failure from that case.
    if (!dir.empty() && !fs::create_directories(dir, ec) && ec) {
        std::fprintf(stderr, "velmora: cannot create overlay capture store %s: %s\n", dir.string().c_str(),
                     ec.message().c_str());
        store = fallback;
    } else {
        store = store.lexically_normal();
    }
    // A refused path gets one more chance with the file beside the executable. If that is refused
    // too, the exception ends the worker body before the loader is set up.
    if (!overlay_capture_set_path(store.string().c_str())) {
        store = fallback;
        if (!overlay_capture_set_path(store.string().c_str()))
            throw std::runtime_error("overlay capture path exceeds runtime limit");
    }
    overlay_capture_set_enabled(1);
    std::printf("velmora: additive overlay capture store = %s (+ .d history)\n", store.string().c_str());

    // persist stays empty when history is off, no directory is configured or the directory can't
    // be made. History is still configured below, with a null directory.
    std::string persist;
    if (inputs.capture_history && !inputs.capture_persist_dir.empty()) {
        const fs::path p = resolve_overlay_capture_path(inputs.project_root, inputs.capture_persist_dir);
        if (!fs::create_directories(p, ec) && ec)
            std::fprintf(stderr, "velmora: cannot create overlay capture history %s: %s\n", p.string().c_str(),
                         ec.message().c_str());
        else
            persist = p.string();
    }
    overlay_capture_configure_history(inputs.capture_history ? 1 : 0, persist.empty() ? nullptr : persist.c_str(),
                                      inputs.game_id.c_str());
    return store.string();
}

// Set to anything not starting with the digit 0.
bool env_on(const char* name)
{
    // An empty value counts as on, because its first character is the terminator and not the
    // digit.
    const char* v = std::getenv(name);
    return v && v[0] != '0';
}

std::string first_line(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line))
        return {};
    // Cutting a trailing carriage return lets a file with CRLF line ends yield a usable path.
    const auto end = line.find_last_not_of(" \t\r\n");
    return end == std::string::npos ? std::string() : line.substr(0, end + 1);
}

void set_up_compiler(const OverlayWorkerInputs& inputs, const fs::path& exe_dir, const std::string& cache_root,
                     const std::string& store)
{
    const fs::path toolchain = exe_dir / "overlay_toolchain";
    const fs::path python = toolchain / "python" / "bin" / "python3";
    std::error_code ec;
    // The bundled toolchain counts when its interpreter exists and its headers match the loader's
    // code generation hash. The override variable is tested first and skips the hash check.
    const bool usable = fs::exists(python, ec) &&
                        (env_on("PSX_OVERLAY_ALLOW_STALE_TOOLCHAIN") ||
                         autocompile_check_toolchain_hash((toolchain / "include").c_str(), overlay_loader_codegen_hash()));
    std::string compiler = first_line(toolchain / "compiler.txt");
    // A compiler path that does not exist is dropped, which leaves --gcc out of the built command.
    if (!compiler.empty() && !fs::exists(compiler, ec))
        compiler.clear();
    // Two things are needed: a way to run the compile step (bundled scripts or a configured
    // command) and a compiler for it to use.
    const bool gcc_available =
        (usable || inputs.has_compile_cmd) && (autocompile_toolchain_available() || !compiler.empty());
    const int tier = overlay_backend_resolve(inputs.backend.empty() ? nullptr : inputs.backend.c_str(), gcc_available);

    OverlayCompilePaths paths;
    paths.python = python.string();
    paths.project_root = toolchain.string();
    paths.captures = store;
    paths.game_config_path = inputs.game_config_path;
    paths.recompiler_name = "velmora-game";
    // The command builder appends "cache" itself, so passing the executable's directory yields the
    // same folder as cache_root.
    paths.cache_base = exe_dir.string();
    paths.gcc = compiler;
    paths.tcc_name = "tcc";
    std::string cmd;
    bool user_text = false;
    // Tier 3 takes the tcc commands and other values take the gcc ones. In both, a command from
    // the game's configuration goes before the bundled toolchain. user_text records that the text
    // was supplied and not built here.
    if (tier == 3) {
        if (inputs.has_compile_cmd_tcc) {
            cmd = inputs.compile_cmd_tcc;
            user_text = true;
        } else if (usable) {
            cmd = build_overlay_compile_command(paths, "tcc");
            std::printf("velmora: tcc tier using bundled toolchain (%s)\n", toolchain.c_str());
        } else {
            std::printf("velmora: tcc tier active but no bundled toolchain at %s (overlay gaps -> interpreter)\n",
                        toolchain.c_str());
        }
    } else if (inputs.has_compile_cmd) {
        cmd = inputs.compile_cmd;
        user_text = true;
    } else if (usable) {
        cmd = build_overlay_compile_command(paths, "gcc");
        std::printf("velmora: gcc tier using bundled toolchain (%s) with %s\n", toolchain.c_str(),
                    compiler.empty() ? "gcc from PATH" : compiler.c_str());
    }
    // The override comes last, so it replaces the command of either tier and works without a
    // bundled toolchain. The tier chosen above does not change.
    if (const char* env = std::getenv("PSX_OVERLAY_AUTOCOMPILE_CMD"); env && env[0]) {
        cmd = env;
        user_text = true;
        std::printf("velmora: overlay autocompile command overridden by environment\n");
    }

    // With autocompile off or no command found, capture stays disabled as overlay_worker_body left
    // it.
    if (env_on("PSX_OVERLAY_AUTOCOMPILE_OFF")) {
        std::printf("velmora: overlay autocompile disabled by environment\n");
    } else if (!cmd.empty()) {
        autocompile_set_cache_paths(cache_root.c_str(), store.c_str());
        const char* cwd_env = std::getenv("PSX_OVERLAY_AUTOCOMPILE_CWD");
        const std::string cwd = cwd_env && cwd_env[0] ? cwd_env : inputs.project_root.string();
        autocompile_configure(cmd.c_str(), cwd.c_str(), user_text ? 1 : 0);
        overlay_autocapture_set_enabled(1);
        std::printf("velmora: overlay autocompile enabled (%s); cache=%s; captures=%s\n", overlay_backend_name(tier),
                    cache_root.c_str(), store.c_str());
    }
    std::fflush(stdout);
    // This runs even when no background compiler was configured, since the provider is chosen from
    // the backend name and gcc_available.
    code_provider_init(inputs.backend.empty() ? nullptr : inputs.backend.c_str(), gcc_available ? 1 : 0);
}

}  // namespace

// The order matters: the store path is an input of the compiler set-up, and the loader is
// initialised before its blocklist is filled and its hash is asked for. An exception skips
// set_completed and passes to the caller.
void overlay_worker_body(const OverlayWorkerInputs& inputs)
{
    VelmoraV4::HostLaunchTimingScope stage(VelmoraV4::kLaunchOverlayWorker, "overlay_worker", nullptr);
    const std::filesystem::path exe_dir = exe_dir_from_argv(inputs.program_path.c_str());
    const std::string cache_root = (exe_dir / "cache").string();
    const std::string store = set_up_capture_store(inputs, exe_dir);

    overlay_loader_init(cache_root.c_str(), inputs.game_id.c_str(), inputs.codegen_hash);
    for (const uint32_t address : inputs.native_block)
        overlay_loader_native_block_add(address);
    if (!inputs.native_block.empty())
        std::printf("velmora: overlay native blocklist seeded with %zu entr%s\n", inputs.native_block.size(),
                    inputs.native_block.size() == 1 ? "y" : "ies");
    // Automatic capture starts off, and set_up_compiler turns it on once a compile command is
    // configured.
    overlay_autocapture_set_enabled(0);
    set_up_compiler(inputs, exe_dir, cache_root, store);
    stage.set_completed(true);
}
