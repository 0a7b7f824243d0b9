/*
 * Makes paths absolute and finds a BIOS image when the configured path names no file. The lookup
 * then tries files in the same folder, and after that in its bios subfolder, comparing a model
 * token taken from the file name.
 */
#include "psx/host_path.h"

#include <algorithm>
#include <vector>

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

namespace VelmoraV4 {

// Keeps what follows the last hyphen of the stem, in ASCII capitals: "bios-scph1001.bin" gives
// "SCPH1001". A stem without a hyphen is used whole.
std::string bios_model_token(const fs::path& path)
{
    std::string stem = path.stem().string();
    const size_t hyphen = stem.rfind('-');
    if (hyphen != std::string::npos)
        stem.erase(0, hyphen + 1);
    for (char& c : stem)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return stem;
}

// The token must already be in capitals, as bios_model_token returns it; the extension matches in
// either case.
bool bios_name_matches(const fs::path& file, const std::string& token)
{
    if (token.empty())
        return false;
    std::string ext = file.extension().string();
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    if (ext != ".bin" && ext != ".rom")
        return false;
    return bios_model_token(file) == token;
}

fs::path resolve_bios_rom(const fs::path& path)
{
    if (path.empty())
        return path;
    std::error_code ec;
    // A folder at this path does not count as an image and goes on to the search.
    if (fs::exists(path, ec) && !fs::is_directory(path, ec))
        return path;
    const std::string token = bios_model_token(path);
    const fs::path parent = path.parent_path();
    for (const fs::path& folder : {parent, parent / "bios"}) {
        if (!fs::is_directory(folder, ec))
            continue;
        // Directory order is arbitrary here; the first match by name keeps the choice stable.
        std::vector<fs::path> matches;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code type_ec;
            if (it->is_regular_file(type_ec) && bios_name_matches(it->path(), token))
                matches.push_back(it->path());
        }
        // A match in the first folder wins, so the subfolder is not looked at.
        if (!matches.empty())
            return *std::min_element(matches.begin(), matches.end());
    }
    // Without a match the input comes back unchanged, so a non-empty result does not prove that
    // the file exists.
    return path;
}

}  // namespace VelmoraV4
