// Host path rules of the configuration readers (POSIX: a path is absolute when it starts with '/').
#pragma once

#include <filesystem>
#include <system_error>

namespace VelmoraV4 {

// The absolute form of path: kept when already absolute, else made absolute against the current
// directory. Does not look at the file system beyond the current directory.
std::filesystem::path host_absolute(const std::filesystem::path& path);
// As above, reporting a failure in ec (and returning an empty path) instead of throwing.
std::filesystem::path host_absolute(const std::filesystem::path& path, std::error_code& ec);

// path when it is absolute, else base joined with path; in both cases made absolute. Neither the
// result nor base has to exist.
std::filesystem::path host_resolve(const std::filesystem::path& base, const std::filesystem::path& path);

}  // namespace VelmoraV4
