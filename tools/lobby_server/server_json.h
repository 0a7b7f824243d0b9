// JSON of the test lobby server's messages, read and written the way the client does: a key is
// its first quoted occurrence followed by a colon, and texts are escaped by the client's rule.
#pragma once

#include <string>
#include <vector>

// The value after key, or null.
const char* find_value(const std::string& text, const char* key);
std::string jstr(const std::string& text, const char* key);
long long jint(const std::string& text, const char* key, long long def);
bool jbool(const std::string& text, const char* key, bool def);
// The balanced object or array (open is '{' or '[') under key, or empty.
std::string jraw(const std::string& text, const char* key, char open);
std::string esc(const std::string& s);
// The escaped text in quotes.
std::string q(const std::string& s);
const char* b(bool v);
// The objects of an array of objects.
std::vector<std::string> array_objects(const std::string& array);
// The strings of an array of strings.
std::vector<std::string> array_strings(const std::string& array);

// One event line on standard output.
void lobby_server_say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
