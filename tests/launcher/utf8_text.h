// UTF-8 text from code points, for emoji and chat fixtures.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace launcher_test {

// The value's size picks a length of one to four bytes; each byte after the first carries six
// bits.
inline std::string utf8(uint32_t cp)
{
    std::string s;
    if (cp < 0x80) {
        s += char(cp);
    } else if (cp < 0x800) {
        s += char(0xC0 | (cp >> 6));
        s += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += char(0xE0 | (cp >> 12));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    } else {
        // For example, 0x1F642 becomes F0 9F 99 82.
        s += char(0xF0 | (cp >> 18));
        s += char(0x80 | ((cp >> 12) & 0x3F));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    }
    return s;
}

// Joins the encodings in list order with nothing between them; an empty list gives an empty
// string.
inline std::string u8(std::initializer_list<uint32_t> cps)
{
    std::string s;
    for (uint32_t cp : cps)
        s += utf8(cp);
    return s;
}

}  // namespace launcher_test
