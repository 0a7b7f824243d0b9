// Path, one-line file and interpreter rules of the setup host.
#include "psx/codegen_host.h"
#include "psx/host_fs.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace codegen {

namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }

// Formats into out; false (out emptied) when the result is empty or does not fit.
bool fits(char* out, size_t size, const std::string& text)
{
    if (!out || size == 0)
        return false;
    if (text.empty() || text.size() >= size) {
        out[0] = '\0';
        return false;
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

int join_path(char* out, size_t size, const char* first, const char* second)
{
    if (!out || size == 0)
        return 0;
    const char* a = first ? first : "";
    const char* b = second ? second : "";
    const size_t la = std::strlen(a), lb = std::strlen(b);
    const size_t sep = la > 0 && !is_sep(a[la - 1]) ? 1 : 0;
    const size_t total = la + sep + lb;
    out[0] = '\0';
    if (total == 0 || total >= size)
        return 0;
    std::memcpy(out, a, la);
    if (sep)
        out[la] = '/';
    std::memcpy(out + la + sep, b, lb);
    out[total] = '\0';
    return 1;
}

int path_parent(char* out, size_t size, const char* path)
{
    const char* p = path ? path : "";
    size_t n = std::strlen(p);
    const bool absolute = n > 0 && p[0] == '/';
    while (n > 0 && is_sep(p[n - 1]))
        --n;
    while (n > 0 && !is_sep(p[n - 1]))
        --n;
    while (n > 0 && is_sep(p[n - 1]))
        --n;
    // Above a top-level folder lies the root, which is its own parent.
    if (n == 0) {
        p = absolute ? "/" : ".";
        n = 1;
    }
    if (!out || n >= size) {
        if (out && size)
            out[0] = '\0';
        return 0;
    }
    std::memmove(out, p, n);
    out[n] = '\0';
    return 1;
}

int path_last_component(char* out, size_t size, const char* path)
{
    std::string p = path ? path : "";
    while (!p.empty() && is_sep(p.back()))
        p.pop_back();
    size_t start = p.size();
    while (start > 0 && !is_sep(p[start - 1]))
        --start;
    return fits(out, size, p.substr(start)) ? 1 : 0;
}

int path_is_file(const char* path)
{
    struct stat st {};
    return path && *path && ::stat(path, &st) == 0 && !S_ISDIR(st.st_mode) ? 1 : 0;
}

int path_is_dir(const char* path)
{
    struct stat st {};
    return path && *path && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

int path_is_absolute(const char* path) { return path && path[0] == '/' ? 1 : 0; }

int read_line_file(const char* path, char* out, size_t size)
{
    if (!out || size == 0)
        return 0;
    out[0] = '\0';
    if (!path || !*path)
        return 0;
    const int fd = host_fs_open_regular(path);
    if (fd < 0)
        return 0;
    size_t len = 0;
    char c = 0;
    for (;;) {
        if (len + 1 >= size)
            break;
        const ssize_t got = ::read(fd, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || c == '\n')
            break;
        out[len++] = c;
    }
    ::close(fd);
    while (len > 0 && (out[len - 1] == '\t' || out[len - 1] == '\n' || out[len - 1] == '\r' || out[len - 1] == ' '))
        --len;
    out[len] = '\0';
    return 1;
}

void write_line_file(const char* path, const char* value)
{
    if (!path || !*path)
        return;
    if (!value || !*value) {
        ::unlink(path);
        return;
    }
    const std::string line = std::string(value) + "\n";
    host_fs_publish(path, line.data(), line.size(), nullptr, 0);
}

int mkdir_p(const char* path)
{
    if (!path || !*path || std::strlen(path) >= 1400)
        return 0;
    // Only '/' separates folders here: a backslash is part of a file name on this system.
    const std::string p = path;
    size_t i = 0;
    while (i < p.size() && p[i] == '/')
        ++i;
    for (; i < p.size(); ++i)
        if (p[i] == '/')
            ::mkdir(p.substr(0, i).c_str(), 0777);
    if (::mkdir(p.c_str(), 0777) == 0)
        return 1;
    return path_is_dir(path);
}

void write_sidecar_near_exe(const char* exe_path, const char* name, const char* value)
{
    if (!exe_path || !*exe_path || !name || !*name)
        return;
    char dir[1200], file[1200];
    if (!path_parent(dir, sizeof dir, exe_path) || !join_path(file, sizeof file, dir, name))
        return;
    write_line_file(file, value);
}

int host_paths_same_file(const char* a, const char* b)
{
    if (!a || !*a || !b || !*b)
        return 0;
    char ra[PATH_MAX], rb[PATH_MAX];
    if (!::realpath(a, ra) || !::realpath(b, rb))
        return 0;
    struct stat sa {}, sb {};
    if (::stat(ra, &sa) != 0 || ::stat(rb, &sb) != 0)
        return 0;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino ? 1 : 0;
}

void host_json_str(const char* text)
{
    std::string s = "\"";
    for (const char* p = text ? text : ""; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20) {
            // A raw control character would make the text invalid JSON.
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04X", c);
            s += esc;
            continue;
        }
        if (c == '"' || c == '\\')
            s += '\\';
        s += *p;
    }
    s += '"';
    std::fwrite(s.data(), 1, s.size(), stdout);
}

int python_path_is_store(const char*) { return 0; }

int python_env_usable(const char* path)
{
    return path && *path && path_is_file(path) && !python_path_is_store(path) ? 1 : 0;
}

int python_exe_under_py_root(const char* dir, char* out, size_t size)
{
    if (!path_is_dir(dir) || !out || size == 0)
        return 0;
    static const char* const kPlain[] = {"python.exe", "python3.exe"};
    static const char* const kBin[] = {"bin/python3", "bin/python"};
    char cand[1400];
    for (const char* name : kPlain)
        if (join_path(cand, sizeof cand, dir, name) && path_is_file(cand) && !python_path_is_store(cand) &&
            fits(out, size, cand))
            return 1;
    for (const char* name : kBin)
        if (join_path(cand, sizeof cand, dir, name) && path_is_file(cand) && fits(out, size, cand))
            return 1;
    return 0;
}

int resolve_existing_dir(const char* path, char* out)
{
    if (path_is_dir(path))
        return fits(out, 1400, path) ? 1 : 0;
    return store_python_localcache_mirror(path, out) && path_is_dir(out) ? 1 : 0;
}

int store_python_localcache_mirror(const char*, char* out)
{
    if (out)
        out[0] = '\0';
    return 0;
}

}  // namespace codegen
