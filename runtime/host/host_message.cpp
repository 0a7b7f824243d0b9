#include "host/host_message.h"

#include <SDL.h>

#include <cstdio>
#include <string>

int g_headless = 0;
int g_hidden_window = 0;

namespace {

// The message box lays each line out unbroken and centres the box on the screen, so a long line
// runs off both edges; at this many characters a line stays well inside a 1280-pixel screen.
constexpr size_t kBoxLineChars = 72;

// Breaks every line longer than kBoxLineChars at its last blank within the limit, or inside a word
// (a long path) when there is none. Existing line breaks stay.
std::string wrap_for_box(const char* text)
{
    std::string out;
    const std::string all = text;
    size_t start = 0;
    while (start <= all.size()) {
        const size_t nl = all.find('\n', start);
        std::string line = all.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        while (line.size() > kBoxLineChars) {
            size_t cut = line.rfind(' ', kBoxLineChars);
            const bool at_blank = cut != std::string::npos && cut > 0;
            if (!at_blank)
                cut = kBoxLineChars;
            // Never split a UTF-8 sequence.
            while (!at_blank && cut > 1 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
                --cut;
            out.append(line, 0, cut);
            out += '\n';
            line.erase(0, at_blank ? cut + 1 : cut);
        }
        out += line;
        if (nl == std::string::npos)
            break;
        out += '\n';
        start = nl + 1;
    }
    return out;
}

}  // namespace

extern "C" void host_report(HostMessageKind kind, const char* title, const char* text)
{
    title = title ? title : "";
    text = text ? text : "";
    std::fprintf(stderr, "%s: %s\n", title, text);
    std::fflush(stderr);
    if (g_headless || g_hidden_window)
        return;
    const Uint32 flags = kind == HOST_MESSAGE_INFO      ? SDL_MESSAGEBOX_INFORMATION
                         : kind == HOST_MESSAGE_WARNING ? SDL_MESSAGEBOX_WARNING
                                                        : SDL_MESSAGEBOX_ERROR;
    SDL_ShowSimpleMessageBox(flags, title, wrap_for_box(text).c_str(), nullptr);
}
