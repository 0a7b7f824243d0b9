// A small strict JSON reader for the tests: checks a whole document and keeps the top-level
// object's member order, strings and numbers.
#pragma once

#include <cctype>
#include <map>
#include <string>
#include <vector>

namespace json_reader {

// keys lists members in document order, whatever their type. Only strings and numbers keep a
// value; a member that is true, false, null, an object or an array shows up in keys alone.
struct Object {
    std::vector<std::string> keys;
    std::map<std::string, std::string> strings;
    std::map<std::string, double> numbers;
};

class Parser {
public:
    explicit Parser(const std::string& text) : s_(text) {}

    // Members go into obj as they are read and obj isn't cleared first, so a false result can
    // leave it partly filled. Pass a new Object for each text.
    bool top(Object& obj)
    {
        ws();
        if (!eat('{'))
            return false;
        ws();
        if (eat('}'))
            return end();
        for (;;) {
            std::string key;
            ws();
            if (!string(&key))
                return false;
            ws();
            if (!eat(':'))
                return false;
            ws();
            obj.keys.push_back(key);
            if (peek() == '"') {
                if (!string(&obj.strings[key]))
                    return false;
            } else if (peek() == '-' || std::isdigit(static_cast<unsigned char>(peek()))) {
                // value() only moves i_ forward, so the number's text is what lies between start
                // and the new i_.
                const size_t start = i_;
                if (!value())
                    return false;
                obj.numbers[key] = std::stod(s_.substr(start, i_ - start));
            } else if (!value()) {
                return false;
            }
            ws();
            // After a comma the loop needs another key, so {"a":1,} fails when string() meets the
            // brace.
            if (eat(','))
                continue;
            if (eat('}'))
                return end();
            return false;
        }
    }

private:
    // Returns NUL at the end of the text, which matches none of the characters the callers look
    // for, so they need no length check of their own.
    char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
    bool eat(char c)
    {
        if (peek() != c)
            return false;
        ++i_;
        return true;
    }
    void ws()
    {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r'))
            ++i_;
    }
    // Only whitespace may follow the closing brace; anything else makes the whole document
    // invalid.
    bool end()
    {
        ws();
        return i_ == s_.size();
    }
    // A null out checks and skips the string without keeping it. An accepted escape stands for the
    // character after the backslash, and a raw control character fails. If the text ends before
    // the closing quote, the last eat() returns false.
    bool string(std::string* out)
    {
        if (!eat('"'))
            return false;
        while (i_ < s_.size() && s_[i_] != '"') {
            char c = s_[i_++];
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c == '\\') {
                if (i_ >= s_.size())
                    return false;
                c = s_[i_++];
                if (c != '"' && c != '\\' && c != '/')
                    return false;  // the answers use no other escapes
            }
            if (out)
                out->push_back(c);
        }
        return eat('"');
    }
    // Compares only the word's own length. In truex the word matches, and the caller then fails on
    // the x, which is neither a comma nor a closing bracket.
    bool literal(const char* word)
    {
        const std::string w = word;
        if (s_.compare(i_, w.size(), w) != 0)
            return false;
        i_ += w.size();
        return true;
    }
    // Checks one value of any type and moves past it, calling itself for nested ones. For
    // [1,{"a":2}] the array's loop takes 1, then enters the object, which closes on its own brace
    // before the array closes on its bracket.
    bool value()
    {
        ws();
        const char c = peek();
        if (c == '"')
            return string(nullptr);
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++i_;
            ws();
            if (eat(close))
                return true;
            for (;;) {
                ws();
                if (c == '{') {
                    if (!string(nullptr))
                        return false;
                    ws();
                    if (!eat(':'))
                        return false;
                }
                if (!value())
                    return false;
                ws();
                if (eat(','))
                    continue;
                return eat(close);
            }
        }
        if (c == 't')
            return literal("true");
        if (c == 'f')
            return literal("false");
        if (c == 'n')
            return literal("null");
        const size_t start = i_;
        if (peek() == '-')
            ++i_;
        while (std::isdigit(static_cast<unsigned char>(peek())) || peek() == '.' || peek() == 'e' || peek() == 'E' ||
               peek() == '+' || peek() == '-')
            ++i_;
        // False when no number character was found, which is how a character that starts no known
        // value is rejected.
        return i_ > start;
    }

    // A reference, not a copy: the text must outlive the parser.
    const std::string& s_;
    size_t i_ = 0;
};

inline bool parse_object(const std::string& text, Object& obj) { return Parser(text).top(obj); }

}  // namespace json_reader
