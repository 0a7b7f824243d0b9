// The lobby's hand-written JSON: one escaping rule and a bound for every written text, and lenient
// readers that take the first occurrence of a key anywhere in a message.
#include "lobby_internal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Largest magnitude an integer reader keeps; beyond it the digits are still consumed.
constexpr long long kIntLimit = 1000000000000LL;

}  // namespace

void LobbyText::raw(const char* s, size_t n)
{
    if (cut)
        return;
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
        buf[len] = '\0';
        return;
    }
    len += size_t(n);
}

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

const char* lobby_json_value(const char* text, const char* key)
{
    if (!text || !key)
        return nullptr;
    char quoted[96];
    const int n = std::snprintf(quoted, sizeof quoted, "\"%s\"", key);
    if (n <= 0 || size_t(n) >= sizeof quoted)
        return nullptr;
    // A quoted text counts as the key only where a colon follows it: the same word as a string
    // value ("code":"need_mods" before "need_mods":[...]) is not the key.
    const char* v = nullptr;
    for (const char* at = std::strstr(text, quoted); at; at = std::strstr(at + 1, quoted)) {
        const char* p = at + n;
        while (is_space(*p))
            ++p;
        if (*p == ':') {
            v = p + 1;
            break;
        }
    }
    if (!v)
        return nullptr;
    while (is_space(*v))
        ++v;
    return v;
}

int lobby_json_get_str(const char* text, const char* key, char* out, size_t size)
{
    if (!out || size == 0)
        return 0;
    const char* v = lobby_json_value(text, key);
    if (!v) {
        out[0] = '\0';
        return 0;
    }
    if (*v != '"')
        return 0;
    size_t n = 0;
    for (const char* p = v + 1; *p && *p != '"' && n + 1 < size; ++p) {
        char c = *p;
        if (c == '\\') {
            if (!p[1])
                break;
            c = *++p;
            if (c == 'n')
                c = '\n';
            else if (c == 'r')
                c = '\r';
            else if (c == 't')
                c = '\t';
        }
        out[n++] = c;
    }
    out[n] = '\0';
    return 1;
}

long long lobby_json_get_int(const char* text, const char* key, long long def)
{
    const char* v = lobby_json_value(text, key);
    if (!v)
        return def;
    bool negative = false;
    if (*v == '-' || *v == '+')
        negative = *v++ == '-';
    long long value = 0;
    for (; *v >= '0' && *v <= '9'; ++v)
        if (value < kIntLimit)
            value = value * 10 + (*v - '0');
    return negative ? -value : value;
}

int lobby_json_get_bool(const char* text, const char* key, int def)
{
    const char* v = lobby_json_value(text, key);
    if (!v)
        return def;
    if (std::strncmp(v, "true", 4) == 0)
        return 1;
    if (std::strncmp(v, "false", 5) == 0)
        return 0;
    return def;
}

// Braces and brackets inside strings do not count: a display name holding "}" must not end the
// object it sits in.
size_t lobby_json_span(const char* p, char open, size_t limit)
{
    if (!p || *p != open)
        return 0;
    const char close = open == '{' ? '}' : ']';
    int depth = 0;
    bool in_string = false;
    for (size_t i = 0; p[i] && i < limit; ++i) {
        const char c = p[i];
        if (in_string) {
            if (c == '\\') {
                if (!p[i + 1])
                    return 0;
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == open) {
            ++depth;
        } else if (c == close && --depth == 0) {
            return i + 1;
        }
    }
    return 0;
}

int lobby_json_extract_object(const char* text, const char* key, char* out, size_t size)
{
    if (!out || size < 2)
        return 0;
    const char* v = lobby_json_value(text, key);
    const size_t n = lobby_json_span(v, '{', size - 1);
    if (!n)
        return 0;
    std::memcpy(out, v, n);
    out[n] = '\0';
    return 1;
}

char* handoff_object(const char* text, const char* key)
{
    const char* v = lobby_json_value(text, key);
    const size_t n = lobby_json_span(v, '{', SIZE_MAX);
    if (!n)
        return nullptr;
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (!copy)
        return nullptr;
    std::memcpy(copy, v, n);
    copy[n] = '\0';
    return copy;
}

extern "C" int psx_lobby_json_str(const char* json, const char* key, char* buf, size_t size)
{
    if (buf && size)
        buf[0] = '\0';
    if (!json || !key || !buf || !size)
        return 0;
    const char* v = lobby_json_value(json, key);
    if (!v || *v != '"')
        return 0;
    return lobby_json_get_str(json, key, buf, size);
}
