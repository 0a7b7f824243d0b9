// The portable toolchain: where packs live, which one is in use, putting it on the children's
// PATH, its version, and whether its tools really run and link.
#include "psx/codegen_host.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <strings.h>
#include <unistd.h>

namespace codegen {

namespace {

// Equals the size of g_toolchain_bin, g_cli_toolchain_bin and the rows of the cache base list.
// Whole buffers are copied between them with memcpy and sizeof, so these sizes must change
// together.
constexpr size_t kPathBuf = 1400;
// Longest PATH or CMAKE_PREFIX_PATH value the host sets.
constexpr size_t kEnvListMax = 8191;

// Refuses a text that does not fit instead of cutting it, because a cut path could name another
// file. With size 1400 the longest accepted text has 1399 characters. On failure out is unchanged.
bool copy_fit(char* out, size_t size, const std::string& text)
{
    if (!out || size == 0 || text.empty() || text.size() >= size)
        return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

bool bin_has_cmake(const char* bin)
{
    char cmake[kPathBuf];
    return join_path(cmake, sizeof cmake, bin, "cmake") && path_is_file(cmake);
}

bool run_version_quiet(const char* exe)
{
    const char* argv[] = {exe, "--version", nullptr};
    int code = 1;
    return run_quiet_wait(argv, nullptr, &code) && code == 0;
}

// Components of a version text: one leading v before a digit skipped, runs of digits each followed
// by at most one dot; any other character ends the list.
std::vector<unsigned long long> version_components(const char* text)
{
    std::vector<unsigned long long> parts;
    const char* p = text ? text : "";
    if ((p[0] == 'v' || p[0] == 'V') && std::isdigit(static_cast<unsigned char>(p[1])))
        ++p;
    // v1.0.14 gives 1, 0, 14; 1.2-rc3 gives 1, 2; 1..2 gives only 1, since the second dot is no
    // digit.
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        unsigned long long v = 0;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            v = v * 10 + unsigned(*p - '0');
            if (v > 1000000000000ULL)
                v = 1000000000000ULL;  // keeps absurd texts from overflowing; no real version is near
            ++p;
        }
        parts.push_back(v);
        if (*p == '.')
            ++p;
    }
    return parts;
}

}  // namespace

// Compares part by part as numbers, so 1.0.9 is below 1.0.14, which a text compare would reverse.
// When one list is the start of the other, the longer one is greater: 1.0 is below 1.0.0.
int compare_versions(const char* a, const char* b)
{
    const auto va = version_components(a), vb = version_components(b);
    const size_t n = va.size() < vb.size() ? va.size() : vb.size();
    for (size_t i = 0; i < n; ++i)
        if (va[i] != vb[i])
            return va[i] < vb[i] ? -1 : 1;
    if (va.size() == vb.size())
        return 0;
    return va.size() > vb.size() ? 1 : -1;
}

// The order of the add calls is the lookup's precedence. The first four can yield four bases,
// their mirrors four more, and XDG_DATA_HOME and HOME two each: twelve, the row count the callers
// here pass. A further source needs the limit and those arrays raised together.
int collect_toolchain_cache_bases(char out[][1400], int max)
{
    std::vector<std::string> bases;
    auto add = [&](const std::string& text) {
        if (!text.empty() && text.size() < kPathBuf && int(bases.size()) < max && int(bases.size()) < 12)
            bases.push_back(text);
    };
    // An unset variable gives an empty base and so an empty result, which add drops.
    auto joined = [](const std::string& base, const char* rel) {
        char buf[kPathBuf];
        return !base.empty() && join_path(buf, sizeof buf, base.c_str(), rel) ? std::string(buf) : std::string();
    };
    add(env_text("TALVEC_TOOLCHAIN_CACHE"));
    add(joined(env_text("TALVEC_DATA_HOME"), "toolchains/cmake-clang-v1"));
    const std::string local = env_text("LOCALAPPDATA");
    add(joined(local, "talvec/toolchains/cmake-clang-v1"));
    add(joined(local, "velmora/toolchains/cmake-clang-v1"));
    if (!local.empty()) {
        // Fixed before the loop because add appends to the same vector; looping to the live size
        // would mirror the mirrors too.
        const size_t held = bases.size();
        for (size_t i = 0; i < held; ++i) {
            char mirror[kPathBuf];
            if (store_python_localcache_mirror(bases[i].c_str(), mirror))
                add(mirror);
        }
    }
    const std::string xdg = env_text("XDG_DATA_HOME");
    add(joined(xdg, "talvec/toolchains/cmake-clang-v1"));
    add(joined(xdg, "velmora/toolchains/cmake-clang-v1"));
    const std::string home = env_text("HOME");
    add(joined(home, ".local/share/talvec/toolchains/cmake-clang-v1"));
    add(joined(home, ".local/share/velmora/toolchains/cmake-clang-v1"));
    // Paths are case-sensitive here, so only identical texts are duplicates.
    int count = 0;
    for (size_t i = 0; i < bases.size(); ++i) {
        bool seen = false;
        for (size_t j = 0; j < i && !seen; ++j)
            seen = bases[j] == bases[i];
        if (!seen)
            std::memcpy(out[count++], bases[i].c_str(), bases[i].size() + 1);
    }
    return count;
}

int shared_toolchain_latest_dir(char* out, size_t size)
{
    char bases[12][1400];
    const int n = collect_toolchain_cache_bases(bases, 12);
    if (n == 0)
        return 0;
    // Takes the first base with talvec anywhere in its path, or the first base of all when there
    // is none. The result is only a path; nothing here checks that it exists.
    int pick = 0;
    for (int i = 0; i < n; ++i)
        if (std::strstr(bases[i], "talvec")) {
            pick = i;
            break;
        }
    return join_path(out, size, bases[pick], "latest");
}

int pack_root_has_cmake_direct(const char* dir)
{
    char bin[kPathBuf];
    return dir && *dir && join_path(bin, sizeof bin, dir, "bin") && bin_has_cmake(bin) ? 1 : 0;
}

// Looks for bin/cmake in dir itself, then one level down, so both /tc/bin/cmake and
// /tc/1.0.14/bin/cmake are found through /tc. Among several subfolders the first in readdir order
// wins, and that order is not sorted.
int resolve_toolchain_bin_under(const char* dir, char* out, size_t size)
{
    char real[kPathBuf], bin[kPathBuf];
    if (!dir || !*dir || !resolve_existing_dir(dir, real))
        return 0;
    if (join_path(bin, sizeof bin, real, "bin") && bin_has_cmake(bin))
        return copy_fit(out, size, bin) ? 1 : 0;
    DIR* d = ::opendir(real);
    if (!d)
        return 0;
    int found = 0;
    while (const dirent* e = ::readdir(d)) {
        // A pack moved aside as broken must not be found again (and moved aside once more).
        const size_t len = std::strlen(e->d_name);
        // The dot test also covers the installer's .staging-host folder, whose half-extracted pack
        // must not be picked up.
        if (e->d_name[0] == '.' || (len > 7 && std::strcmp(e->d_name + len - 7, ".broken") == 0))
            continue;
        char child[kPathBuf];
        if (join_path(child, sizeof child, real, e->d_name) && path_is_dir(child) &&
            join_path(bin, sizeof bin, child, "bin") && bin_has_cmake(bin)) {
            found = copy_fit(out, size, bin) ? 1 : 0;
            break;
        }
    }
    ::closedir(d);
    return found;
}

// Gives the pack's root where resolve_toolchain_bin_under gives its bin. A path that is itself a
// root comes back as written; otherwise the root is the parent of the bin that was found.
int unwrap_toolchain_pack_root(const char* path, char* out, size_t size)
{
    if (pack_root_has_cmake_direct(path))
        return copy_fit(out, size, path) ? 1 : 0;
    char bin[kPathBuf], root[kPathBuf];
    if (!resolve_toolchain_bin_under(path, bin, sizeof bin) || !path_parent(root, sizeof root, bin) ||
        !pack_root_has_cmake_direct(root))
        return 0;
    return copy_fit(out, size, root) ? 1 : 0;
}

int project_toolchain_stamp_path(char* out, size_t size)
{
    return g_project_root[0] && join_path(out, size, g_project_root, "toolchain/.velmora-bin");
}

// Remembers the chosen bin as one line inside the project, where resolve_toolchain_bin can read it
// on a later run. A failed write is not reported, since the lookup has other sources.
void write_project_toolchain_stamp(const char* bin)
{
    char dir[kPathBuf], stamp[kPathBuf];
    if (!bin || !*bin || !g_project_root[0] || !join_path(dir, sizeof dir, g_project_root, "toolchain") ||
        !project_toolchain_stamp_path(stamp, sizeof stamp))
        return;
    mkdir_p(dir);
    write_line_file(stamp, bin);
}

// Tries the pinned bin, the environment variables, the project's stamp, the project's toolchain
// folder, then the caches. The presence of cmake is enough to win, so a broken pack hides good
// ones behind it until it is moved away, which host_toolchain_is_ready does.
int resolve_toolchain_bin(char* out, size_t size)
{
    if (!out || size == 0)
        return 0;
    out[0] = '\0';
    char real[kPathBuf];
    if (g_cli_toolchain_bin[0] && resolve_existing_dir(g_cli_toolchain_bin, real) && bin_has_cmake(real))
        return copy_fit(out, size, real) ? 1 : 0;
    // The overlay is searched too, so the value activate_toolchain_path stores for
    // TALVEC_TOOLCHAIN_DIR steers later lookups. A value with no pack under it falls through to
    // the next name.
    for (const char* var : {"TALVEC_TOOLCHAIN_DIR", "VELMORA_TOOLCHAIN_DIR", "TOOLCHAIN_DIR"}) {
        const std::string dir = env_text(var);
        if (!dir.empty() && resolve_toolchain_bin_under(dir.c_str(), out, size))
            return 1;
    }
    char stamp[kPathBuf], line[kPathBuf], mirror[kPathBuf];
    if (project_toolchain_stamp_path(stamp, sizeof stamp)) {
        const char* file = stamp;
        if (!path_is_file(stamp) && store_python_localcache_mirror(stamp, mirror) && path_is_file(mirror))
            file = mirror;
        if (read_line_file(file, line, sizeof line) && line[0] && resolve_existing_dir(line, real) &&
            bin_has_cmake(real))
            return copy_fit(out, size, real) ? 1 : 0;
        char project_tc[kPathBuf];
        if (join_path(project_tc, sizeof project_tc, g_project_root, "toolchain") &&
            resolve_toolchain_bin_under(project_tc, out, size))
            return 1;
    }
    char bases[12][1400];
    const int n = collect_toolchain_cache_bases(bases, 12);
    for (int i = 0; i < n; ++i) {
        char cand[kPathBuf];
        for (const char* leaf : {"latest", "offline"})
            if (join_path(cand, sizeof cand, bases[i], leaf) && resolve_toolchain_bin_under(cand, out, size))
                return 1;
        // Last resort for a base: a pack in any of its version folders, when neither fixed name
        // led to one.
        if (resolve_toolchain_bin_under(bases[i], out, size))
            return 1;
    }
    out[0] = '\0';
    return 0;
}

// A result of 0 does not prove that no pack was found: when a list is too long, g_toolchain_bin
// stays set although the environment is unchanged. The callers here go by that variable or by a
// later readiness check, not by the result.
int activate_toolchain_path()
{
    g_toolchain_bin[0] = '\0';
    char bin[kPathBuf], root[kPathBuf], py_dir[kPathBuf], py[kPathBuf], py_folder[kPathBuf];
    if (!resolve_toolchain_bin(bin, sizeof bin))
        return 0;
    std::memcpy(g_toolchain_bin, bin, sizeof bin);
    if (!path_parent(root, sizeof root, bin))
        root[0] = '\0';
    bool have_py = false;
    if (root[0] && join_path(py_dir, sizeof py_dir, root, "python") && python_exe_under_py_root(py_dir, py, sizeof py))
        have_py = path_parent(py_folder, sizeof py_folder, py) != 0;
    // Lists use ':' here: a ';' would make the whole value one unusable PATH entry.
    std::string path = have_py ? std::string(py_folder) + ":" + bin : std::string(bin);
    std::string old_path;
    if (env_get("PATH", &old_path) && !old_path.empty())
        path += ":" + old_path;
    std::string prefix;
    if (root[0]) {
        // An old value that already contains the root's text is kept, so a second activation does
        // not repeat the entry.
        const std::string old_prefix = env_text("CMAKE_PREFIX_PATH");
        if (old_prefix.empty())
            prefix = root;
        else if (old_prefix.find(root) != std::string::npos)
            prefix = old_prefix;
        else
            prefix = std::string(root) + ":" + old_prefix;
    }
    // A list that would not fit leaves the environment as it was rather than cut an entry.
    if (path.size() > kEnvListMax || prefix.size() > kEnvListMax)
        return 0;
    env_set("PATH", path.c_str());
    if (have_py)
        env_set("TALVEC_PYTHON", py);
    if (root[0]) {
        env_set("TALVEC_TOOLCHAIN_DIR", root);
        env_set("ZLIB_ROOT", root);
        env_set("CMAKE_PREFIX_PATH", prefix.c_str());
    }
    return 1;
}

// Prefers the CMAKE variable, then the toolchain's copy, then PATH. The first two fall through
// when the file is missing or its path does not fit g_cmake, which is shorter than the path
// buffers.
int find_cmake()
{
    g_cmake[0] = '\0';
    const std::string env = env_text("CMAKE");
    if (!env.empty() && path_is_file(env.c_str()) && copy_fit(g_cmake, sizeof g_cmake, env))
        return 1;
    char bin[kPathBuf], cmake[kPathBuf];
    const char* use_bin = g_toolchain_bin[0] ? g_toolchain_bin : nullptr;
    if (!use_bin && resolve_toolchain_bin(bin, sizeof bin))
        use_bin = bin;
    if (use_bin && join_path(cmake, sizeof cmake, use_bin, "cmake") && path_is_file(cmake) &&
        copy_fit(g_cmake, sizeof g_cmake, cmake))
        return 1;
    char found[4096];
    // Only the bare name is stored, not the path found. host_portable_cmake_ready asks for an
    // absolute path and so refuses a cmake that came from PATH.
    if (find_on_path("cmake", found, sizeof found) && copy_fit(g_cmake, sizeof g_cmake, "cmake"))
        return 1;
    return 0;
}

// Judges by use: cmake and clang must answer --version, a linker must be present, and clang must
// compile and link a tiny program, which is not run itself. That takes up to three child
// processes, so it is far slower than bin_has_cmake.
int toolchain_bin_is_healthy(const char* bin)
{
    char cmake[kPathBuf], clang[kPathBuf], ld[kPathBuf], lld[kPathBuf];
    if (!bin || !*bin || !join_path(cmake, sizeof cmake, bin, "cmake") || !path_is_file(cmake) ||
        !run_version_quiet(cmake))
        return 0;
    if (!join_path(clang, sizeof clang, bin, "clang") || !path_is_file(clang) ||
        !join_path(ld, sizeof ld, bin, "ld.lld") || !join_path(lld, sizeof lld, bin, "lld") ||
        (!path_is_file(ld) && !path_is_file(lld)) || !run_version_quiet(clang))
        return 0;
    // The probe lives in a private folder: fixed names in a shared temporary folder could be
    // planted as links by another user.
    std::string tmp = env_text("TMPDIR");
    if (tmp.empty())
        tmp = "/tmp";
    std::string tmpl = tmp + "/velmora-tc-probe-XXXXXX";
    if (tmpl.size() >= 512 || !::mkdtemp(tmpl.data()))
        return 0;
    const std::string src = tmpl + "/probe.c", exe = tmpl + "/probe";
    // The outcome is carried to the end instead of returned early, so that the probe's files and
    // folder are removed whatever happened.
    int healthy = 0;
    FILE* f = std::fopen(src.c_str(), "w");
    if (f) {
        const bool written = std::fputs("int main(void){return 0;}\n", f) >= 0;
        // Buffered text can fail to reach the disk as late as fclose, so its result counts too.
        if (std::fclose(f) == 0 && written) {
            std::string old_path;
            env_get("PATH", &old_path);
            // The pack's bin comes first so that tools clang starts by name are taken from it.
            const std::string path = "PATH=" + std::string(bin) + (old_path.empty() ? "" : ":" + old_path);
            const std::vector<std::string> extra = {path};
            const char* argv[] = {clang, src.c_str(), "-o", exe.c_str(), nullptr};
            int code = 1;
            healthy = run_quiet_wait(argv, &extra, &code) && code == 0 ? 1 : 0;
        }
    }
    ::unlink(src.c_str());
    ::unlink(exe.c_str());
    ::rmdir(tmpl.c_str());
    return healthy;
}

// An unset or empty variable means the built-in minimum. The values 0, off and none mean no
// minimum, which callers see as an empty text.
std::string toolchain_min_version()
{
    const std::string v = env_text("TALVEC_TOOLCHAIN_MIN_VERSION");
    if (v.empty())
        return "1.0.14";
    if (v == "0" || ::strcasecmp(v.c_str(), "off") == 0 || ::strcasecmp(v.c_str(), "none") == 0)
        return std::string();
    return v;
}

int read_pack_version(const char* root, char* out, size_t out_size)
{
    if (!out || out_size <= 1 || !root || !*root)
        return 0;
    out[0] = '\0';
    char file[kPathBuf];
    if (!join_path(file, sizeof file, root, "talvec-toolchain.json") || !path_is_file(file))
        return 0;
    FILE* f = std::fopen(file, "rb");
    if (!f)
        return 0;
    char text[4096];
    const size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = '\0';
    // This is a plain text search, not a JSON parser: the first such key within the first 4095
    // bytes counts, at whatever depth it stands.
    const char* key = std::strstr(text, "\"version\"");
    if (!key)
        return 0;
    // The key with its quotes is nine characters, so the search starts behind it. From "version":
    // "1.0.14" it finds the quote before the 1, and the loop copies 1.0.14.
    const char* open = std::strchr(key + 9, '"');
    if (!open)
        return 0;
    size_t len = 0;
    for (const char* p = open + 1; *p && *p != '"' && len + 1 < out_size; ++p)
        out[len++] = *p;
    out[len] = '\0';
    return len > 0 ? 1 : 0;
}

// With no minimum a pack passes unread; with one, a pack without a readable version fails. For a
// minimum of 1.0.14, version 1.0.14 passes and 1.0.9 does not.
int pack_meets_min_version(const char* root)
{
    const std::string min = toolchain_min_version();
    if (min.empty())
        return 1;
    char version[64];
    if (!read_pack_version(root, version, sizeof version))
        return 0;
    return compare_versions(version, min.c_str()) >= 0 ? 1 : 0;
}

// The cmake tested first may come from the CMAKE variable, while the version and health checks
// look at the active pack, so both have to be good.
int host_portable_cmake_ready()
{
    if (!find_cmake() || !path_is_absolute(g_cmake) || !path_is_file(g_cmake) || !run_version_quiet(g_cmake))
        return 0;
    char bin[kPathBuf], root[kPathBuf];
    if (g_toolchain_bin[0])
        std::memcpy(bin, g_toolchain_bin, sizeof bin);
    else if (!resolve_toolchain_bin(bin, sizeof bin))
        return 0;
    if (!path_parent(root, sizeof root, bin) || !pack_meets_min_version(root))
        return 0;
    return toolchain_bin_is_healthy(bin);
}

// The pin in g_cli_toolchain_bin must be set before activate_toolchain_path, whose lookup reads it
// first; otherwise another pack could be activated. Pin, variables and stamp stay in place even
// when the checks at the end fail.
int activate_installed_pack_root(const char* path)
{
    char root[kPathBuf], bin[kPathBuf];
    if (!unwrap_toolchain_pack_root(path, root, sizeof root) || !join_path(bin, sizeof bin, root, "bin"))
        return 0;
    std::memcpy(g_cli_toolchain_bin, bin, sizeof bin);
    env_set("TALVEC_TOOLCHAIN_DIR", root);
    env_set("VELMORA_TOOLCHAIN_DIR", root);
    write_project_toolchain_stamp(bin);
    activate_toolchain_path();
    return find_cmake() && path_is_file(g_cmake) && run_version_quiet(g_cmake) && toolchain_bin_is_healthy(bin) ? 1
                                                                                                             : 0;
}

// /c/latest and /c/latest/bin give 1; /c/latest/lib and /c/1.0.14/bin give 0.
int path_is_toolchain_latest_leaf(const char* path)
{
    char last[kPathBuf], parent[kPathBuf], before[kPathBuf];
    if (!path_last_component(last, sizeof last, path))
        return 0;
    if (std::strcmp(last, "latest") == 0)
        return 1;
    return std::strcmp(last, "bin") == 0 && path_parent(parent, sizeof parent, path) &&
                   path_last_component(before, sizeof before, parent) && std::strcmp(before, "latest") == 0
               ? 1
               : 0;
}

}  // namespace codegen
