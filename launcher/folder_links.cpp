// Folder paths as file URLs for the system's file manager.
#include <filesystem>
#include <string>
#include <system_error>

#include "launcher/folder_links.h"

std::string launcher_directory_path_url(const std::filesystem::path& path)
{
    // Paths here are bytes already (UTF-8 on this system).
    std::string s = path.lexically_normal().generic_string();
    const std::string o = path.string();
    for (char& c : s)
        if (c == '\\')
            c = '/';
    auto sep = [](char c) { return c == '/' || c == '\\'; };
    if (o.size() >= 2 && sep(o[0]) && sep(o[1]) && s.rfind("//", 0) != 0)
        s.insert(0, !s.empty() && s[0] == '/' ? "/" : "//");
    std::string url = s.rfind("//", 0) == 0 ? "file:" : !s.empty() && s[0] == '/' ? "file://" : "file:///";
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                           c == '-' || c == '.' || c == '_' || c == '~';
        if (plain || (i == 1 && c == ':' && i + 1 < s.size() && s[i + 1] == '/')) {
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
        const std::filesystem::path abs = std::filesystem::absolute(std::filesystem::path(folder), ec);
        if (ec) {
            error = ec.message();
            return false;
        }
        const std::filesystem::file_status st = std::filesystem::status(abs, ec);
        if (std::filesystem::is_directory(st)) {
            url = launcher_directory_path_url(abs);
            return true;
        }
        if (ec && ec != std::errc::no_such_file_or_directory) {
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
