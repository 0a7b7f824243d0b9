/*
 * Cleans up launcher device names, converts UTF-8 to UTF-16, and gives the window its icon.
 * Conversion is strict and all or nothing. For the icon, a base directory is found from the
 * running program, the first image file present near it is chosen and remembered for the process,
 * and its pixels are decoded and handed to SDL. If no icon can be found or read, the window is
 * left as it is.
 */
#include "host/host_utils.h"

#include <SDL.h>

// stb_image itself is compiled once, with the replacement-texture decoder.
#define STBI_NO_STDIO
#include <stb/stb_image.h>

#include <cctype>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <system_error>
#include <vector>

#include <limits.h>
#include <unistd.h>

namespace fs = std::filesystem;

std::string VelmoraV4::normalize_launcher_device(std::string_view device)
{
    size_t begin = 0;
    size_t end = device.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(device[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(device[end - 1])))
        --end;
    std::string out(device.substr(begin, end - begin));
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

namespace psx_win_utf8 {

namespace {

// Strict UTF-8 (no overlong forms, surrogates or values past U+10FFFF); false on any fault.
bool decode_utf8(const unsigned char* p, size_t len, std::u16string& out)
{
    size_t i = 0;
    while (i < len) {
        const unsigned char b = p[i];
        uint32_t cp;
        size_t n;
        if (b < 0x80) {
            cp = b;
            n = 1;
        } else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F;
            n = 2;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F;
            n = 3;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07;
            n = 4;
        } else {
            return false;
        }
        // Checked before the continuation bytes are read, so a sequence cut off at the end fails
        // and nothing past len is touched.
        if (i + n > len)
            return false;
        // Each following byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        for (size_t k = 1; k < n; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Smallest value that needs n bytes; C0 80 would decode to 0, below 0x80, and is refused
        // as overlong.
        static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        // Beyond 16 bits a surrogate pair is needed: U+1F600 less 0x10000 is 0xF600, which gives
        // D83D and DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
        i += n;
    }
    return true;
}

}  // namespace

std::u16string from_utf8(const char* text)
{
    std::u16string out;
    if (!text || !*text)
        return out;
    // The decoder may have appended characters before it met the fault, so the partial text is
    // dropped; callers see null, empty and malformed input alike as an empty string.
    if (!decode_utf8(reinterpret_cast<const unsigned char*>(text), std::strlen(text), out))
        out.clear();
    return out;
}

// The list must end with an empty string, or the walk runs on past it. Null, empty and malformed
// lists all come back as two NULs.
std::u16string multi_sz_from_utf8(const char* list)
{
    std::u16string out;
    if (list) {
        const char* p = list;
        while (*p)
            p += std::strlen(p) + 1;
        // The block up to and including the NUL of the closing empty string, in one conversion.
        const size_t len = size_t(p - list) + 1;
        if (!decode_utf8(reinterpret_cast<const unsigned char*>(list), len, out))
            out.clear();
    }
    if (out.empty() || out.back() != u'\0')
        out.push_back(u'\0');
    if (out.size() < 2 || out[out.size() - 2] != u'\0')
        out.push_back(u'\0');
    return out;
}

}  // namespace psx_win_utf8

fs::path window_icon_candidate(const fs::path& base)
{
    const fs::path candidates[] = {base / "assets" / "velmora.png", base / "velmora.png",
                                   base / ".." / "assets" / "velmora.png"};
    for (const fs::path& c : candidates) {
        std::error_code ec;
        if (fs::is_regular_file(c, ec))
            return c;
    }
    return {};
}

namespace {

fs::path absolute_or_empty(const fs::path& p)
{
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    return ec ? fs::path() : abs;
}

// Tries the running executable's link, then APPIMAGE, then argv0, then SDL's base path, and falls
// back to the current directory.
fs::path icon_base_dir(const char* argv0)
{
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    // A name that fills the buffer may be cut: it counts as none.
    if (n > 0 && size_t(n) < sizeof buf)
        return fs::path(std::string(buf, size_t(n))).parent_path();
    if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage) {
        fs::path p = absolute_or_empty(appimage);
        if (!p.empty())
            return p.parent_path();
    }
    if (argv0 && *argv0) {
        fs::path p = absolute_or_empty(argv0);
        if (!p.empty())
            return p.parent_path();
    }
    if (char* sdl_base = SDL_GetBasePath()) {
        fs::path p = sdl_base;
        SDL_free(sdl_base);
        if (!p.empty())
            return p;
    }
    return ".";
}

}  // namespace

std::string psx_window_icon_path(const char* argv0)
{
    static std::once_flag once;
    static std::string cached;
    // The first call decides for the whole process: a later argv0 is ignored, and an empty result
    // is kept too.
    std::call_once(once, [&] { cached = window_icon_candidate(icon_base_dir(argv0)).string(); });
    return cached;
}

void psx_apply_window_icon(SDL_Window* window, const char* argv0)
{
    if (!window)
        return;
    const std::string path = psx_window_icon_path(argv0);
    if (path.empty())
        return;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return;
    const std::streamoff size = in.tellg();
    if (size <= 0 || size > INT_MAX)
        return;
    in.seekg(0);
    if (!in)
        return;
    std::vector<unsigned char> bytes(static_cast<size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size))
        return;
    int w = 0, h = 0, channels = 0;
    // Four channels are forced whatever the file holds, which is what the row length w * 4 and the
    // RGBA32 format below rely on.
    stbi_uc* pixels = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &channels, 4);
    if (pixels && w > 0 && h > 0) {
        if (SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(pixels, w, h, 32, w * 4, SDL_PIXELFORMAT_RGBA32)) {
            SDL_SetWindowIcon(window, surface);
            SDL_FreeSurface(surface);
        }
    }
    // The surface only borrowed these pixels, so they are freed after it; a null from a failed
    // decode is accepted.
    stbi_image_free(pixels);
}
