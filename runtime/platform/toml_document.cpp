#include "psx/toml_document.h"

#include "psx/host_fs.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace VelmoraV4 {

namespace {

// A lexical walk that follows the TOML grammar far enough to tell keys, values, strings and
// comments apart; anything it misreads is a syntax error the parser reports before it recurses.
class NestingScan {
public:
    explicit NestingScan(std::string_view text) : t_(text) {}

    std::string run()
    {
        while (i_ < t_.size() && fault_.empty())
            step();
        return fault_;
    }

private:
    void step()
    {
        const char c = t_[i_];
        if (c == '#') {
            while (i_ < t_.size() && t_[i_] != '\n')
                ++i_;
            return;
        }
        if (c == '"' || c == '\'') {
            skip_string(c);
            return;
        }
        ++i_;
        if (c == '\n') {
            ++line_;
            // Only a line break outside every array and inline table ends a key/value pair.
            if (open_.empty()) {
                in_key_ = true;
                key_parts_ = 1;
                line_start_ = true;
            }
            return;
        }
        const bool was_line_start = line_start_;
        if (c != ' ' && c != '\t' && c != '\r')
            line_start_ = false;
        if (in_key_)
            key_char(c, was_line_start);
        else
            value_char(c);
    }

    void key_char(char c, bool at_line_start)
    {
        if (c == '.') {
            if (++key_parts_ > kTomlMaxNesting)
                fail("dotted key or table header");
        } else if (c == '=') {
            in_key_ = false;
            key_parts_ = 1;
        } else if (c == '}' && !open_.empty() && open_.back() == '{') {
            open_.pop_back();  // empty inline table, or a trailing comma
            in_key_ = false;
        } else if (c == '[' && at_line_start && open_.empty()) {
            key_parts_ = 1;  // a table header: its dots count like a key's
        }
    }

    void value_char(char c)
    {
        if (c == '[' || c == '{') {
            open_.push_back(c);
            if (open_.size() > kTomlMaxNesting)
                fail("nested arrays or inline tables");
            if (c == '{') {
                in_key_ = true;
                key_parts_ = 1;
            }
        } else if ((c == ']' || c == '}') && !open_.empty() && open_.back() == (c == ']' ? '[' : '{')) {
            open_.pop_back();
        } else if (c == ',' && !open_.empty() && open_.back() == '{') {
            in_key_ = true;
            key_parts_ = 1;
        }
    }

    // Basic strings honour backslash escapes; a one-line string also ends at a line break, where
    // the parser stops with an error, so a stray quote cannot hide the rest of the file.
    void skip_string(char q)
    {
        line_start_ = false;
        const bool multi = i_ + 2 < t_.size() && t_[i_ + 1] == q && t_[i_ + 2] == q;
        i_ += multi ? 3 : 1;
        while (i_ < t_.size()) {
            const char c = t_[i_];
            if (q == '"' && c == '\\') {
                if (i_ + 1 < t_.size() && t_[i_ + 1] == '\n')
                    ++line_;
                i_ += 2;
                continue;
            }
            if (c == '\n') {
                if (!multi)
                    return;
                ++line_;
            }
            if (c == q) {
                if (!multi) {
                    ++i_;
                    return;
                }
                if (i_ + 2 < t_.size() && t_[i_ + 1] == q && t_[i_ + 2] == q) {
                    i_ += 3;
                    // Up to two more quotes belong to the content, before the closing three.
                    for (int extra = 0; extra < 2 && i_ < t_.size() && t_[i_] == q; ++extra)
                        ++i_;
                    return;
                }
            }
            ++i_;
        }
    }

    void fail(const char* what)
    {
        fault_ = "TOML nesting deeper than " + std::to_string(kTomlMaxNesting) + " levels (" + what + ") at line " +
                 std::to_string(line_);
    }

    std::string_view t_;
    size_t i_ = 0;
    size_t line_ = 1;
    std::vector<char> open_;  // '[' array or '{' inline table, innermost last
    bool in_key_ = true;
    bool line_start_ = true;
    size_t key_parts_ = 1;
    std::string fault_;
};

}  // namespace

std::string toml_nesting_fault(std::string_view text)
{
    return NestingScan(text).run();
}

toml::value toml_parse_text(const std::string& text, const std::string& where)
{
    const std::string fault = toml_nesting_fault(text);
    if (!fault.empty())
        throw std::runtime_error(where + ": " + fault);
    std::istringstream in(text);
    return toml::parse(in, where);
}

std::string toml_read_file(const fs::path& path)
{
    const std::string where = path.string();
    std::error_code ec;
    // A folder or device would otherwise reach the parser, which sizes its buffer from the stream.
    if (!fs::is_regular_file(path, ec))
        throw std::runtime_error("not a readable file: " + where);
    const auto too_large = [&](uint64_t bytes) {
        return TomlFileTooLarge(where + ": the file is " + std::to_string(bytes) + " bytes, more than the " +
                                    std::to_string(HOST_FS_CONFIG_MAX_BYTES >> 20) +
                                    " MiB a configuration file may have; it was not read",
                                bytes);
    };
    const uintmax_t size = fs::file_size(path, ec);
    if (!ec && size > HOST_FS_CONFIG_MAX_BYTES)
        throw too_large(size);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + where);
    std::string text;
    char chunk[1 << 16];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        text.append(chunk, size_t(in.gcount()));
        if (text.size() > HOST_FS_CONFIG_MAX_BYTES)  // grew after the size was taken
            throw too_large(text.size());
    }
    if (in.bad())
        throw std::runtime_error("cannot read " + where);
    return text;
}

toml::value toml_parse_file(const fs::path& path)
{
    return toml_parse_text(toml_read_file(path), path.string());
}

}  // namespace VelmoraV4
