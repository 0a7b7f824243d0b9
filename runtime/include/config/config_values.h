// Value readers shared by the game.toml tables, and the project-root lookup.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>  // before toml.hpp, which enables its path overloads only when this is seen
#include <string>
#include <string_view>
#include <vector>

#include <toml.hpp>

namespace VelmoraV4 {

// One immediate-patch site of table "mod_immediate".
struct ModImmediateSite {
    uint32_t address = 0;   // as written (KUSEG, KSEG0 or KSEG1)
    uint32_t expected = 0;  // instruction word expected at address
    uint32_t group = 0;     // selector group 0..63
    std::vector<uint16_t> values;
};

// A configuration hex string ("0x80010000", "80010000") as a 32-bit value, with the C library's
// strtoul(base 16) rules: leading blanks, one sign, optional 0x, stop at the first non-digit; a
// minus negates modulo 2^32. No digit, or a magnitude above 0xFFFFFFFF, throws std::runtime_error
// naming label.
uint32_t parse_hex(std::string_view value, std::string_view label);

// Key readers of the widescreen tables, bound to one TOML table and the game.toml path for messages.
// Every reader first requires the bound value to be a table (the TOML library's type error).
class WidescreenKeys {
public:
    WidescreenKeys(const toml::value& table, const std::filesystem::path& config_path)
        : table_(table), config_path_(config_path) {}

    // Appends the key's hex strings (label "widescreen.cull.<key>"); an absent key changes nothing.
    void list(const std::string& key, std::vector<uint32_t>& out) const;
    // Exactly three hex strings of [widescreen.cull.aspect_cone]; the key is required.
    void triple(const std::string& key, std::array<uint32_t, 3>& out) const;
    // A register number 0..31 of an aspect-cone site; dflt when absent.
    uint32_t reg(const std::string& key, int64_t dflt) const;
    // A hex address of [widescreen.bg2d]; 0 when absent.
    uint32_t address(const std::string& key) const;
    // A count 1..0xFFFFFFFF of [widescreen.bg2d]; dflt when absent.
    uint32_t count(const std::string& key, uint32_t dflt) const;

private:
    const toml::value& table_;
    const std::filesystem::path& config_path_;
};

// The file name less one final ".bin" or ".exe" (any case).
std::string derive_out_stem(std::string_view file_name);

// The folder that relative paths of game.toml are taken against: its own folder when that holds
// licenses/velmora-LICENSE, else the nearest of at most 8 folders upward holding .gitignore, .git
// or CMakeLists.txt, else its own folder.
std::filesystem::path find_project_root(const std::filesystem::path& config_path);

// Whether the MIPS I ALU instruction word reads general register reg (1..31).
bool draw_distance_clamp_reads(uint32_t insn, uint32_t reg);

// The first rule an immediate-patch site breaks, empty when it is valid.
std::string mod_immediate_site_error(const ModImmediateSite& site);

}  // namespace VelmoraV4
