// Folder links: the file URL handed to the desktop's URL opener to show a folder.
#include <cstdio>
#include <exception>
#include <system_error>

#include "launcher/file_pick.h"

namespace fs = std::filesystem;

namespace {

// Turns a folder path into a percent-encoded file URL. launcher_directory_url rejects null, empty
// or missing folders and makes the path absolute, then launcher_directory_path_url normalises and
// encodes it. A false return leaves url empty and error filled.
bool is_sep(char c) { return c == '/' || c == '\\'; }

bool unreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string launcher_directory_path_url(const fs::path& path)
{
    std::string s = path.lexically_normal().string();
    for (char& c : s)
        if (c == '\\')
            c = '/';
    const std::string o = path.string();
    // Normalising can collapse the two leading separators of a network path, so they are put back;
    // without them the server name would read as a local folder.
    if (o.size() >= 2 && is_sep(o[0]) && is_sep(o[1]) && s.rfind("//", 0) != 0)
        s.insert(0, !s.empty() && s[0] == '/' ? "/" : "//");
    std::string url = s.rfind("//", 0) == 0 ? "file:" : (!s.empty() && s[0] == '/' ? "file://" : "file:///");
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // A colon stays bare only as a drive letter's, at index 1 before a slash; other bytes
        // outside the set are escaped, so a space becomes %20.
        if (unreserved(c) || (i == 1 && c == ':' && i + 1 < s.size() && s[i + 1] == '/')) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    return url;
}

bool launcher_directory_url(const char* folder, std::string& url, std::string& error)
{
    url.clear();
    error.clear();
    if (!folder || !folder[0]) {
        error = "No folder selected.";
        return false;
    }
    try {
        std::error_code ec;
        const fs::path abs = fs::absolute(fs::path(folder), ec);
        if (ec) {
            error = ec.message();
            return false;
        }
        const fs::file_status st = fs::status(abs, ec);
        if (fs::is_directory(st)) {
            url = launcher_directory_path_url(abs);
            return true;
        }
        if (ec && st.type() != fs::file_type::not_found) {
            error = ec.message();
            return false;
        }
        error = "The selected folder does not exist.";
        return false;
    } catch (const std::exception& e) {
        url.clear();
        error = std::string("Invalid folder path: ") + e.what();
        return false;
    }
}
