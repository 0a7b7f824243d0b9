// Host path rules of the configuration readers (POSIX: a path is absolute when it starts with '/').
#pragma once

#include <filesystem>
#include <string>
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

// The path itself when it is empty or names something other than a folder, else the first (by file
// name) sibling, then file in the "bios" folder beside it, with the same model token and a BIOS
// extension; unchanged when none.
std::filesystem::path resolve_bios_rom(const std::filesystem::path& path);
// The upper-cased part of the file stem after its last hyphen ("scph-1001.bin" gives "1001").
std::string bios_model_token(const std::filesystem::path& path);
// The file has a .bin or .rom extension (any case) and carries token (never an empty one).
bool bios_name_matches(const std::filesystem::path& file, const std::string& token);

}  // namespace VelmoraV4
