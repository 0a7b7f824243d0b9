#include "server_json.h"

#include <cstring>

const char* find_value(const std::string& text, const char* key)
{
    const std::string quoted = std::string("\"") + key + "\"";
    for (size_t at = text.find(quoted); at != std::string::npos; at = text.find(quoted, at + 1)) {
        size_t p = at + quoted.size();
        while (p < text.size() && std::strchr(" \t\r\n", text[p]))
            ++p;
        if (p < text.size() && text[p] == ':') {
            ++p;
            while (p < text.size() && std::strchr(" \t\r\n", text[p]))
                ++p;
            return text.c_str() + p;
        }
    }
    return nullptr;
}

std::string jstr(const std::string& text, const char* key)
{
    const char* v = find_value(text, key);
    std::string out;
    if (!v || *v != '"')
        return out;
    for (++v; *v && *v != '"'; ++v) {
        char c = *v;
        if (c == '\\' && v[1]) {
            c = *++v;
            c = c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
        }
        out.push_back(c);
    }
    return out;
}

long long jint(const std::string& text, const char* key, long long def)
{
    const char* v = find_value(text, key);
    if (!v || !(*v == '-' || (*v >= '0' && *v <= '9')))
        return def;
    return std::strtoll(v, nullptr, 10);
}

bool jbool(const std::string& text, const char* key, bool def)
{
    const char* v = find_value(text, key);
    if (!v)
        return def;
    if (std::strncmp(v, "true", 4) == 0)
        return true;
    if (std::strncmp(v, "false", 5) == 0)
        return false;
    return def;
}

// The balanced object or array under key, braces inside strings ignored; empty when missing.
std::string jraw(const std::string& text, const char* key, char open)
{
    const char* v = find_value(text, key);
    if (!v || *v != open)
        return {};
    const char close = open == '{' ? '}' : ']';
    int depth = 0;
    bool in_string = false;
    for (const char* p = v; *p; ++p) {
        if (in_string) {
            if (*p == '\\' && p[1])
                ++p;
            else if (*p == '"')
                in_string = false;
        } else if (*p == '"') {
            in_string = true;
        } else if (*p == open) {
            ++depth;
        } else if (*p == close && --depth == 0) {
            return std::string(v, size_t(p - v) + 1);
        }
    }
    return {};
}

// The same escaping the client uses; UTF-8 passes unchanged, nothing is written as \u.
std::string esc(const std::string& s)
{
    std::string out;
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c >= 0x20) {
            out += char(c);
        }
    }
    return out;
}

std::string q(const std::string& s) { return "\"" + esc(s) + "\""; }

const char* b(bool v) { return v ? "true" : "false"; }

// The objects of an array of objects.
std::vector<std::string> array_objects(const std::string& array)
{
    std::vector<std::string> out;
    for (size_t i = 1; i < array.size();) {
        if (array[i] != '{') {
            ++i;
            continue;
        }
        const std::string rest = "{\"x\":" + array.substr(i);
        const std::string obj = jraw(rest, "x", '{');
        if (obj.empty())
            break;
        out.push_back(obj);
        i += obj.size();
    }
    return out;
}

// The strings of an array of strings.
std::vector<std::string> array_strings(const std::string& array)
{
    std::vector<std::string> out;
    for (size_t i = 1; i + 1 < array.size();) {
        if (array[i] != '"') {
            ++i;
            continue;
        }
        std::string rest = "{\"x\":" + array.substr(i);
        out.push_back(jstr(rest, "x"));
        size_t j = i + 1;
        while (j < array.size() && array[j] != '"')
            j += array[j] == '\\' ? 2 : 1;
        i = j + 1;
    }
    return out;
}
