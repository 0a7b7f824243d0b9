// JSON of the test lobby server's messages: a text frame is parsed whole and its keys are read at
// the level of the object they belong to; replies are written by the client's escaping rule.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using Json = nlohmann::json;

// The frame's object; a discarded value when the text is not one well-formed JSON object.
Json parse_message(const std::string& text);
// The string under key at this level; empty when missing or not a string.
std::string jstr(const Json& o, const char* key);
// The integer under key at this level; def when missing or not an integer.
long long jint(const Json& o, const char* key, long long def);
bool jbool(const Json& o, const char* key, bool def);
// The object (or array) under key at this level; an empty one when missing or of another type.
const Json& jobj(const Json& o, const char* key);
const Json& jarr(const Json& o, const char* key);
// The strings of an array; other elements are skipped.
std::vector<std::string> array_strings(const Json& array);
std::string esc(const std::string& s);
// The escaped text in quotes.
std::string q(const std::string& s);
const char* b(bool v);
// At most n bytes of s, never ending inside a UTF-8 sequence.
std::string utf8_cut(const std::string& s, size_t n);

// One event line on standard output; control bytes of the formatted line are written as \xNN.
void lobby_server_say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
