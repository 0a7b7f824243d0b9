#include "psx/host_path.h"

namespace fs = std::filesystem;

namespace VelmoraV4 {

fs::path host_absolute(const fs::path& path)
{
    return path.is_absolute() ? path : fs::absolute(path);
}

fs::path host_absolute(const fs::path& path, std::error_code& ec)
{
    ec.clear();
    return path.is_absolute() ? path : fs::absolute(path, ec);
}

// Backslashes stay as they are: on Linux they are ordinary file-name characters.
fs::path host_resolve(const fs::path& base, const fs::path& path)
{
    return path.is_absolute() ? host_absolute(path) : host_absolute(base / path);
}

}  // namespace VelmoraV4
