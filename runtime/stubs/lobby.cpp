// Neutral lobby until it lands: no connection, no messages; string members of a hand-off record
// are read.
#include "psx/lobby.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

void skip_ws(const char*& p)
{
    while (*p && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
}

// Reads a JSON string at p (on its opening quote); \uXXXX escapes of ASCII only, others kept as '?'.
bool read_string(const char*& p, std::string* out)
{
    if (*p != '"')
        return false;
    ++p;
    while (*p && *p != '"') {
        char c = *p++;
        if (c == '\\') {
            const char e = *p ? *p++ : '\0';
            switch (e) {
            case 'n': c = '\n'; break;
            case 't': c = '\t'; break;
            case 'r': c = '\r'; break;
            case 'b': c = '\b'; break;
            case 'f': c = '\f'; break;
            case 'u': {
                unsigned v = 0;
                for (int i = 0; i < 4; ++i) {
                    if (!std::isxdigit(static_cast<unsigned char>(*p)))
                        return false;
                    const char h = *p++;
                    v = v * 16 + unsigned(std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : (h | 0x20) - 'a' + 10);
                }
                c = v < 0x80 ? char(v) : '?';
                break;
            }
            case '\0': return false;
            default: c = e; break;
            }
        }
        if (out)
            out->push_back(c);
    }
    if (*p != '"')
        return false;
    ++p;
    return true;
}

// Skips one JSON value; nesting is bounded so hostile input cannot exhaust the stack.
bool skip_value(const char*& p, int depth)
{
    if (depth > 64)
        return false;
    skip_ws(p);
    if (*p == '"')
        return read_string(p, nullptr);
    if (*p == '{' || *p == '[') {
        const char close = *p == '{' ? '}' : ']';
        const bool object = *p == '{';
        ++p;
        skip_ws(p);
        if (*p == close) {
            ++p;
            return true;
        }
        for (;;) {
            skip_ws(p);
            if (object) {
                if (!read_string(p, nullptr))
                    return false;
                skip_ws(p);
                if (*p++ != ':')
                    return false;
            }
            if (!skip_value(p, depth + 1))
                return false;
            skip_ws(p);
            if (*p == ',') {
                ++p;
                continue;
            }
            if (*p == close) {
                ++p;
                return true;
            }
            return false;
        }
    }
    const char* start = p;
    while (*p && (std::isalnum(static_cast<unsigned char>(*p)) || *p == '-' || *p == '+' || *p == '.'))
        ++p;
    return p != start;
}

}  // namespace

extern "C" int psx_lobby_json_str(const char* json, const char* name, char* buf, size_t size)
{
    if (buf && size)
        buf[0] = '\0';
    if (!json || !name)
        return 0;
    const char* p = json;
    skip_ws(p);
    if (*p++ != '{')
        return 0;
    for (;;) {
        skip_ws(p);
        std::string key;
        if (!read_string(p, &key))
            return 0;
        skip_ws(p);
        if (*p++ != ':')
            return 0;
        skip_ws(p);
        if (key == name && *p == '"') {
            std::string value;
            if (!read_string(p, &value))
                return 0;
            if (buf && size)
                std::snprintf(buf, size, "%s", value.c_str());
            return 1;
        }
        if (!skip_value(p, 0))
            return 0;
        skip_ws(p);
        if (*p++ != ',')
            return 0;
    }
}

extern "C" void ae_np_refresh_bios_offer(const char*) {}
extern "C" void psx_lobby_set_max_slots(int) {}
extern "C" int psx_lobby_ready_message(int, char*, size_t) { return -1; }
extern "C" int psx_lobby_start_message(const PsxMatchCaps*, char*, size_t) { return -1; }
extern "C" PsxMatchCaps ae_netplay_caps_from_settings(const RecompLauncherCSettings*) { return PsxMatchCaps{0}; }

extern "C" int psx_lobby_replay_room(const char* launch_json, char* err, size_t err_size)
{
    char player[128];
    const bool named = psx_lobby_json_str(launch_json, "player", player, sizeof player) && player[0];
    if (err && err_size)
        std::snprintf(err, err_size, "%s", named ? "the launch record has no seat" : "the launch record names no player");
    return -1;
}

extern "C" int ae_np_settle_start_caps(const RecompLauncherCSettings*, PsxMatchCaps* caps, char* err, size_t err_size)
{
    if (caps)
        caps->settled = 1;
    if (err && err_size)
        err[0] = '\0';
    return 0;
}

// No room: never in one, never its host, no join information and nowhere to signal.
extern "C" int psx_lobby_in_lobby(void) { return 0; }
extern "C" int psx_lobby_is_host(void) { return 0; }
extern "C" const PsxLobbyJoinInfo* psx_lobby_join_info(void)
{
    static const PsxLobbyJoinInfo none{};
    return &none;
}
extern "C" const char* psx_lobby_default_url(void) { return ""; }
extern "C" int psx_lobby_send_signal(int, int, const char*) { return -1; }
