// Discovery of the project checkout, the generator, the build folder, the product executable and
// the Python that runs the generator.
#include "psx/codegen_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace codegen {

namespace {

std::string s_exe_dir_override;

bool copy_fit(char* out, size_t size, const char* text)
{
    const size_t n = std::strlen(text);
    if (n == 0 || n >= size)
        return false;
    std::memcpy(out, text, n + 1);
    return true;
}

bool set_root(const char* dir) { return copy_fit(g_project_root, sizeof g_project_root, dir); }

bool last_is_releases(const char* dir)
{
    char last[1024];
    return path_last_component(last, sizeof last, dir) && ::strcasecmp(last, "releases") == 0;
}

// A Python named by the first output line of argv, when that is an existing file.
bool python_from_probe(const char* const* argv)
{
    char line[1100];
    if (!capture_cmd_first_line(argv, line))
        return false;
    if (!path_is_file(line) || python_path_is_store(line))
        return false;
    return copy_fit(g_python, sizeof g_python, line);
}

}  // namespace

int looks_like_project_root(const char* dir)
{
    if (!dir || !*dir)
        return 0;
    char probe[1100], cli[1100];
    return join_path(probe, sizeof probe, dir, cfg_root_probe_toml()) && path_is_file(probe) &&
                   resolve_cli_path(dir, cli)
               ? 1
               : 0;
}

int walk_up_for_project_root(const char* dir)
{
    if (!dir || !*dir || std::strlen(dir) >= 1024)
        return 0;
    char cur[1024], parent[1024];
    std::snprintf(cur, sizeof cur, "%s", dir);
    for (int level = 0; level < 10; ++level) {
        if (looks_like_project_root(cur))
            return set_root(cur) ? 1 : 0;
        if (!path_parent(parent, sizeof parent, cur) || std::strcmp(parent, cur) == 0)
            return 0;
        std::memcpy(cur, parent, sizeof cur);
    }
    return 0;
}

int try_talvec_src_current(const char* dir)
{
    if (!dir || !*dir || std::strlen(dir) >= 1100)
        return 0;
    char cur[1100], parent[1100], grand[1100], cand[1100];
    std::snprintf(cur, sizeof cur, "%s", dir);
    for (int level = 0; level < 8; ++level) {
        if (!path_parent(parent, sizeof parent, cur) || std::strcmp(parent, cur) == 0)
            return 0;
        if (last_is_releases(cur) && join_path(cand, sizeof cand, parent, "src/current") &&
            looks_like_project_root(cand))
            return set_root(cand) ? 1 : 0;
        if (last_is_releases(parent) && path_parent(grand, sizeof grand, parent) &&
            join_path(cand, sizeof cand, grand, "src/current") && looks_like_project_root(cand))
            return set_root(cand) ? 1 : 0;
        std::memcpy(cur, parent, sizeof cur);
    }
    return 0;
}

void override_host_exe_dir(const char* dir) { s_exe_dir_override = dir ? dir : ""; }

int resolve_host_exe_dir(char* out)
{
    out[0] = '\0';
    if (!s_exe_dir_override.empty())
        return copy_fit(out, 1024, s_exe_dir_override.c_str()) ? 1 : 0;
    char exe[1100];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe);
    if (n <= 0 || n >= ssize_t(sizeof exe))
        return 0;
    exe[n] = '\0';
    return path_parent(out, 1024, exe);
}

int discover_project_root()
{
    g_project_root[0] = '\0';
    const std::string env = env_text(cfg_project_root_env());
    if (!env.empty() && looks_like_project_root(env.c_str()) && set_root(env.c_str()))
        return 1;
    char cwd[1024];
    if (::getcwd(cwd, sizeof cwd) && cwd[0] &&
        (walk_up_for_project_root(cwd) || try_talvec_src_current(cwd)))
        return 1;
    char exe_dir[1024];
    if (resolve_host_exe_dir(exe_dir) && (walk_up_for_project_root(exe_dir) || try_talvec_src_current(exe_dir)))
        return 1;
    g_project_root[0] = '\0';
    return 0;
}

int resolve_cli_path(const char* root, char* out)
{
    out[0] = '\0';
    if (join_path(out, 1100, root, cfg_cli_relpath()) && path_is_file(out))
        return 1;
    if (join_path(out, 1100, root, "velmora/velmora_cli.py") && path_is_file(out))
        return 1;
    out[0] = '\0';
    return 0;
}

int resolve_build_paths()
{
    g_build_dir[0] = g_exe_path[0] = '\0';
    const std::string env = env_text(cfg_build_dir_env());
    if (!env.empty()) {
        if (!copy_fit(g_build_dir, sizeof g_build_dir, env.c_str()))
            return 0;
    } else {
        if (!g_project_root[0])
            return 0;
        const char* named = cfg_build_dir_name();
        const char* const candidates[] = {*named ? named : "build", "build-release", "build", "build-ci"};
        char cand[1100];
        for (const char* name : candidates)
            if (join_path(cand, sizeof cand, g_project_root, name) && path_is_dir(cand)) {
                std::memcpy(g_build_dir, cand, sizeof g_build_dir);
                break;
            }
        if (!g_build_dir[0] && !join_path(g_build_dir, sizeof g_build_dir, g_project_root,
                                          *named ? named : "build-release"))
            return 0;
    }
    char base[256];
    std::snprintf(base, sizeof base, "%s", g_exe_basename);
    if (g_cmake_target[0]) {
        char name[300], file[1200], line[256];
        std::snprintf(name, sizeof name, "velmora_exe_name-%s.txt", g_cmake_target);
        if (join_path(file, sizeof file, g_build_dir, name) && read_line_file(file, line, sizeof line) && line[0])
            std::memcpy(base, line, sizeof base);
    }
    // The product is the base name itself in the build folder: executables carry no suffix here.
    if (!join_path(g_exe_path, sizeof g_exe_path, g_build_dir, base)) {
        g_exe_path[0] = '\0';
        return 0;
    }
    return 1;
}

int find_python()
{
    g_python[0] = '\0';
    for (const char* var : {"TALVEC_PYTHON", "PYTHON"}) {
        const std::string v = env_text(var);
        if (python_env_usable(v.c_str()) && copy_fit(g_python, sizeof g_python, v.c_str()))
            return 1;
    }
    char bin[1400], root[1400], py_dir[1400], exe[1400];
    if (resolve_toolchain_bin(bin, sizeof bin) && path_parent(root, sizeof root, bin) &&
        join_path(py_dir, sizeof py_dir, root, "python") && python_exe_under_py_root(py_dir, exe, sizeof exe) &&
        copy_fit(g_python, sizeof g_python, exe))
        return 1;
    static const char* const kProbe3[] = {"python3", "-c", "import sys; print(sys.executable)", nullptr};
    static const char* const kProbe[] = {"python", "-c", "import sys; print(sys.executable)", nullptr};
    if (python_from_probe(kProbe3) || python_from_probe(kProbe))
        return 1;
    for (const char* name : {"python", "python3"}) {
        char found[4096];
        if (find_on_path(name, found, sizeof found) && copy_fit(g_python, sizeof g_python, name))
            return 1;
    }
    return 0;
}

int absolutize_existing_file(char* out, const char* name)
{
    out[0] = '\0';
    if (!name || !*name)
        return 0;
    char cand[1100];
    const char* bases[2] = {nullptr, nullptr};
    char exe_dir[1100] = "";
    if (!path_is_absolute(name) && name[0] != '\\') {
        if (g_project_root[0])
            bases[0] = g_project_root;
        if (g_exe_path[0] && path_parent(exe_dir, sizeof exe_dir, g_exe_path))
            bases[1] = exe_dir;
    }
    bool found = false;
    if (std::strlen(name) < sizeof cand && path_is_file(name)) {
        std::snprintf(cand, sizeof cand, "%s", name);
        found = true;
    }
    for (const char* base : bases) {
        if (found)
            break;
        if (base && join_path(cand, sizeof cand, base, name) && path_is_file(cand))
            found = true;
    }
    if (!found)
        return 0;
    std::error_code ec;
    const std::string full = std::filesystem::absolute(cand, ec).lexically_normal().string();
    std::snprintf(out, 1100, "%s", !ec && full.size() < 1100 ? full.c_str() : cand);
    return 1;
}

}  // namespace codegen
