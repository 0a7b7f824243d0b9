// The one way the program turns TOML text into a document. Every reader (game.toml, settings.toml,
// the field-of-view loader, mod manifests) goes through it, so a hostile file cannot reach the
// parser with nesting that would overflow its recursion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>  // before toml.hpp, which enables its path overloads only when this is seen
#include <stdexcept>
#include <string>
#include <string_view>

#include <toml.hpp>

namespace VelmoraV4 {

// Deepest nesting accepted, counted separately for arrays and inline tables around one value and
// for the parts of one dotted key or table header. The TOML library recurses once per level and
// overflows the stack at a few thousand; real files stay below ten.
constexpr size_t kTomlMaxNesting = 100;

// Empty when text stays within kTomlMaxNesting, else why not (with the line, from 1). Brackets
// and dots inside strings and comments do not count.
std::string toml_nesting_fault(std::string_view text);

// Parses text; where names the document in messages. Nesting beyond the limit throws
// std::runtime_error "<where>: <fault>" before the parser runs; syntax errors are the library's
// toml::syntax_error.
toml::value toml_parse_text(const std::string& text, const std::string& where);

// Thrown for a file holding more than HOST_FS_CONFIG_MAX_BYTES; bytes is its size (or what was read
// of it when it grew while being read).
struct TomlFileTooLarge : std::runtime_error {
    TomlFileTooLarge(const std::string& what, uint64_t size) : std::runtime_error(what), bytes(size) {}
    uint64_t bytes;
};

// The text of the regular file at path. A path that is not a regular file or cannot be read throws
// std::runtime_error naming it; one holding more than HOST_FS_CONFIG_MAX_BYTES throws TomlFileTooLarge.
std::string toml_read_file(const std::filesystem::path& path);

// Reads the file as toml_read_file does and parses it as toml_parse_text does.
toml::value toml_parse_file(const std::filesystem::path& path);

}  // namespace VelmoraV4
