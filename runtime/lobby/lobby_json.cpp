// The lobby's JSON: messages written by hand with one escaping rule and a bound for every text,
// and read whole by nlohmann-json, each key at its own object's level.
#include "lobby_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Largest magnitude an integer reader keeps.
constexpr long long kIntLimit = 1000000000000LL;

}  // namespace

void LobbyText::raw(const char* s, size_t n)
{
    if (cut)
        return;
    // The sum must stay below cap because the terminating zero takes the last byte: with cap 8 and
    // len 5, two bytes fit and three mark the text cut. No part of a piece that does not fit is
    // copied.
    if (len + n >= cap) {
        cut = true;
        return;
    }
    std::memcpy(buf + len, s, n);
    len += n;
    buf[len] = '\0';
}

void LobbyText::raw(const char* s) { raw(s, std::strlen(s)); }

void LobbyText::fmt(const char* format, ...)
{
    if (cut)
        return;
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(buf + len, cap - len, format, ap);
    va_end(ap);
    if (n < 0 || len + size_t(n) >= cap) {
        cut = true;
        // vsnprintf has already written as much as fits, so the zero goes back to the old end and
        // the buffer keeps whole pieces only.
        buf[len] = '\0';
        return;
    }
    len += size_t(n);
}

// Always writes a leading comma, so the caller puts the first member down through raw, as
// write_signal does with "op". The key is copied unescaped.
void LobbyText::str(const char* key, const char* value, size_t bound)
{
    char escaped[4096];
    if (bound >= sizeof escaped)
        bound = sizeof escaped - 1;
    lobby_json_escape(escaped, sizeof escaped, value ? value : "", bound);
    fmt(",\"%s\":\"%s\"", key, escaped);
}

void LobbyText::num(const char* key, long long value) { fmt(",\"%s\":%lld", key, value); }

void LobbyText::flag(const char* key, int value) { fmt(",\"%s\":%s", key, value ? "true" : "false"); }

size_t lobby_json_escape(char* dst, size_t dst_size, const char* src, size_t bound)
{
    if (!dst || dst_size == 0)
        return 0;
    if (bound > dst_size - 1)
        bound = dst_size - 1;
    size_t n = 0;
    for (const unsigned char* s = reinterpret_cast<const unsigned char*>(src ? src : ""); *s; ++s) {
        char pair = 0;
        switch (*s) {
        case '"': pair = '"'; break;
        case '\\': pair = '\\'; break;
        case '\t': pair = 't'; break;
        case '\n': pair = 'n'; break;
        case '\r': pair = 'r'; break;
        default: break;
        }
        if (pair) {
            // Both bytes of an escape go in or neither, so the bound cannot leave a lone backslash
            // that would swallow the closing quote. This break ends the loop, not the switch
            // above.
            if (n + 2 > bound)
                break;
            dst[n++] = '\\';
            dst[n++] = pair;
        } else if (*s < 0x20) {
            continue;
        } else {
            if (n + 1 > bound)
                break;
            dst[n++] = char(*s);
        }
    }
    dst[n] = '\0';
    return n;
}

LobbyJson lobby_json_parse(const char* text)
{
    if (!text)
        return LobbyJson(LobbyJson::value_t::discarded);
    LobbyJson m = LobbyJson::parse(text, nullptr, false);
    return m.is_object() ? m : LobbyJson(LobbyJson::value_t::discarded);
}

const LobbyJson* lobby_json_find(const LobbyJson& o, const char* key)
{
    if (!key || !o.is_object())
        return nullptr;
    const auto it = o.find(key);
    return it == o.end() ? nullptr : &*it;
}

int lobby_json_get_str(const LobbyJson& o, const char* key, char* out, size_t size)
{
    if (!out || size == 0)
        return 0;
    const LobbyJson* v = lobby_json_find(o, key);
    if (!v) {
        out[0] = '\0';
        return 0;
    }
    if (!v->is_string())
        return 0;
    // The length is taken up to the first zero byte, which an escape in the message can put inside
    // the string, so a C reader of out sees exactly what was copied.
    const std::string& s = v->get_ref<const std::string&>();
    const size_t n = std::min(std::strlen(s.c_str()), size - 1);
    std::memcpy(out, s.data(), n);
    out[n] = '\0';
    return 1;
}

long long lobby_json_get_int(const LobbyJson& o, const char* key, long long def)
{
    const LobbyJson* v = lobby_json_find(o, key);
    if (!v)
        return def;
    // Unsigned values come first because is_number_integer is true for them too, and one beyond
    // the signed range, such as 18446744073709551615, would turn negative when read as long long;
    // here it gives the limit.
    if (v->is_number_unsigned())
        return v->get<unsigned long long>() > static_cast<unsigned long long>(kIntLimit) ? kIntLimit
                                                                                         : v->get<long long>();
    if (v->is_number_integer())
        return std::clamp(v->get<long long>(), -kIntLimit, kIntLimit);
    if (v->is_number_float()) {
        const double d = std::trunc(v->get<double>());
        // The range is tested before the cast, since converting an out-of-range double to an
        // integer is undefined. 2.9 gives 2, -2.9 gives -2 and 1e15 gives 1000000000000.
        return d >= double(kIntLimit) ? kIntLimit : d <= -double(kIntLimit) ? -kIntLimit : static_cast<long long>(d);
    }
    return 0;
}

int lobby_json_get_bool(const LobbyJson& o, const char* key, int def)
{
    const LobbyJson* v = lobby_json_find(o, key);
    return v && v->is_boolean() ? (v->get<bool>() ? 1 : 0) : def;
}

const LobbyJson* lobby_json_object(const LobbyJson& o, const char* key)
{
    const LobbyJson* v = lobby_json_find(o, key);
    return v && v->is_object() ? v : nullptr;
}

extern "C" int psx_lobby_json_str(const char* json, const char* key, char* buf, size_t size)
{
    // Emptied first, so a failed parse, a missing key and a value of another type all leave an
    // empty string; lobby_json_get_str alone keeps the old text for another type.
    if (buf && size)
        buf[0] = '\0';
    if (!json || !key || !buf || !size)
        return 0;
    const LobbyJson m = lobby_json_parse(json);
    const LobbyJson* v = lobby_json_find(m, key);
    return v && v->is_string() ? lobby_json_get_str(m, key, buf, size) : 0;
}
