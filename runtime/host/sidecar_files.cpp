#include "host/sidecar_files.h"

#include "config/user_settings.h"
#include "host/host_paths.h"
#include "psx/host_fs.h"

#include <fstream>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// No path is this long; a larger first line is cut here rather than read without bound.
constexpr size_t kMaxLineBytes = 65536;

}  // namespace

fs::path sidecar_cfg_path(const char* argv0, const char* name) { return exe_dir_from_argv(argv0) / name; }

fs::path read_cached_path(const char* argv0, const char* name)
{
    const fs::path file = sidecar_cfg_path(argv0, name);
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        return {};
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {};
    std::string line;
    for (char c; line.size() < kMaxLineBytes && in.get(c) && c != '\n';)
        line += c;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    if (line.empty())
        return {};
    return anchor_on_exe_dir(argv0, fs::path(line));
}

void write_cached_path(const char* argv0, const char* name, const fs::path& path)
{
    const fs::path exe_dir = exe_dir_from_argv(argv0);
    // The generic form writes '/' where the platform separator differs; on POSIX a backslash is
    // part of a file name and stays.
    std::string line = VelmoraV4::relative_to_folder(path, exe_dir).generic_string();
    line += '\n';
    const fs::path file = exe_dir / name;
    host_fs_publish(file.c_str(), line.data(), line.size(), nullptr, 0);
}
