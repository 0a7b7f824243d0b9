// Small host helpers: launcher device names, UTF-8 to UTF-16 text, and the window icon.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

struct SDL_Window;

namespace VelmoraV4 {
// Without surrounding white space and lower-cased byte by byte.
std::string normalize_launcher_device(std::string_view device);
}  // namespace VelmoraV4

namespace psx_win_utf8 {
// Empty for null, empty or invalid UTF-8 text.
std::u16string from_utf8(const char* text);
// A NUL-separated list ended by an empty string; the result always ends in two NULs.
std::u16string multi_sz_from_utf8(const char* list);
}  // namespace psx_win_utf8

// The first regular file among base/assets/velmora.png, base/velmora.png and
// base/../assets/velmora.png; empty when none.
std::filesystem::path window_icon_candidate(const std::filesystem::path& base);
// The icon beside the running executable, looked up on the first call and kept; empty when none.
std::string psx_window_icon_path(const char* argv0);
// Sets the window icon when the icon file decodes; silent otherwise.
void psx_apply_window_icon(SDL_Window* window, const char* argv0);
