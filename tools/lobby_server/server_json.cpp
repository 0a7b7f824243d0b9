/*
 * Turns client frames into JSON values and reads them without throwing on a missing key or a wrong
 * type. The readers look keys up through member(), which yields null for a non-object, so a
 * discarded parse result reads as if every key were missing. esc() and q() go the other way,
 * building reply text.
 */
#include "server_json.h"

#include <climits>

namespace {

const Json& empty_object()
{
    static const Json object = Json::object();
    return object;
}

const Json& empty_array()
{
    static const Json array = Json::array();
    return array;
}

const Json* member(const Json& o, const char* key)
{
    if (!o.is_object())
        return nullptr;
    const auto it = o.find(key);
    return it == o.end() ? nullptr : &*it;
}

}  // namespace

Json parse_message(const std::string& text)
{
    Json m = Json::parse(text, nullptr, false);
    return m.is_object() ? m : Json(Json::value_t::discarded);
}

std::string jstr(const Json& o, const char* key)
{
    const Json* v = member(o, key);
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

long long jint(const Json& o, const char* key, long long def)
{
    const Json* v = member(o, key);
    if (!v)
        return def;
    // Tested first because is_number_integer() also holds for unsigned values. 9223372036854775808
    // is clamped to LLONG_MAX instead of turning negative.
    if (v->is_number_unsigned()) {
        const auto u = v->get<unsigned long long>();
        return u > static_cast<unsigned long long>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(u);
    }
    return v->is_number_integer() ? v->get<long long>() : def;
}

bool jbool(const Json& o, const char* key, bool def)
{
    const Json* v = member(o, key);
    return v && v->is_boolean() ? v->get<bool>() : def;
}

// The reference points into o or to a shared static, so o must outlive it; don't pass a temporary.
const Json& jobj(const Json& o, const char* key)
{
    const Json* v = member(o, key);
    return v && v->is_object() ? *v : empty_object();
}

const Json& jarr(const Json& o, const char* key)
{
    const Json* v = member(o, key);
    return v && v->is_array() ? *v : empty_array();
}

std::vector<std::string> array_strings(const Json& array)
{
    std::vector<std::string> out;
    if (array.is_array())
        for (const Json& e : array)
            if (e.is_string())
                out.push_back(e.get<std::string>());
    return out;
}

// The same escaping the client uses; UTF-8 passes unchanged, nothing is written as \u.
std::string esc(const std::string& s)
{
    std::string out;
    // Unsigned, so that UTF-8 bytes from 0x80 up pass the 0x20 test; control bytes without a
    // branch of their own are dropped.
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

// With "é" as two bytes, cutting "aé" to 2 lands on its second byte, backs off to 1 and gives "a".
std::string utf8_cut(const std::string& s, size_t n)
{
    if (s.size() <= n)
        return s;
    // Back off over continuation bytes so that the cut falls before a sequence's lead byte.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    return s.substr(0, n);
}
