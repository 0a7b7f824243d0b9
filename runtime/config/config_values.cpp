/*
 * Supplies the value parsing and checking that the config readers share. parse_hex turns text into
 * 32-bit words and underlies the WidescreenKeys accessors, which add defaults, ranges and key
 * names for error messages. The remaining functions derive an output stem and a project root from
 * paths and test instruction words by their MIPS bit fields. Parsers report bad input by throwing
 * std::runtime_error, whereas the two instruction checks return their verdict and leave the
 * throwing to the caller.
 */
#include "config/config_values.h"

#include "psx/host_path.h"

#include <fmt/format.h>

#include <stdexcept>

namespace fs = std::filesystem;

namespace VelmoraV4 {

namespace {

bool is_c_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Returns -1 for a character that is no hex digit, which parse_hex uses both to stop scanning and
// to test for a prefix.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

[[noreturn]] void hex_error(std::string_view label, std::string_view value, const char* why)
{
    throw std::runtime_error(fmt::format("config field '{}': expected hex string, got '{}' ({})", label, value, why));
}

char ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

}  // namespace

// Follows strtoul in base 16: leading space, an optional sign, an optional 0x, then digits up to
// the first other character. "12g" gives 0x12 and " -0x10" gives 0xFFFFFFF0.
uint32_t parse_hex(std::string_view value, std::string_view label)
{
    size_t i = 0;
    while (i < value.size() && is_c_space(value[i]))
        ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-'))
        negative = value[i++] == '-';
    // "0x" is a prefix only when a digit follows; otherwise the '0' alone is the number.
    if (i + 2 < value.size() && value[i] == '0' && (value[i + 1] == 'x' || value[i + 1] == 'X') &&
        hex_digit(value[i + 2]) >= 0)
        i += 2;
    // Capped at 0xFFFFFFFF after each overflowing digit, so the next multiply by 16 stays far
    // inside 64 bits however long the string is.
    uint64_t magnitude = 0;
    bool any = false, overflow = false;
    for (; i < value.size(); ++i) {
        const int d = hex_digit(value[i]);
        if (d < 0)
            break;
        any = true;
        magnitude = magnitude * 16 + uint64_t(d);
        if (magnitude > 0xFFFFFFFFu) {
            overflow = true;
            magnitude = 0xFFFFFFFFu;  // keep scanning without growing
        }
    }
    // Catches an empty string, a lone sign and text that starts with a non-digit.
    if (!any)
        hex_error(label, value, "no hexadecimal digits");
    // LP64 strtoul would accept up to 2^64 - 1; the configuration's values are 32-bit.
    if (overflow)
        hex_error(label, value, "value out of 32-bit range");
    const uint32_t v = uint32_t(magnitude);
    // Negation wraps modulo 2^32, so "-1" gives 0xFFFFFFFF.
    return negative ? uint32_t(0u - v) : v;
}

// Appends to out without clearing it; an absent key leaves it as it was.
void WidescreenKeys::list(const std::string& key, std::vector<uint32_t>& out) const
{
    if (!table_.contains(key))
        return;
    const std::string label = "widescreen.cull." + key;
    for (const toml::value& v : toml::find(table_, key).as_array())
        out.push_back(parse_hex(toml::get<std::string>(v), label));
}

void WidescreenKeys::triple(const std::string& key, std::array<uint32_t, 3>& out) const
{
    // Unlike list, this does not test for the key first, so the key is required.
    const toml::array& values = toml::find(table_, key).as_array();
    if (values.size() != 3)
        throw std::runtime_error(fmt::format("{}: [widescreen.cull.aspect_cone] {} must contain exactly three values",
                                             config_path_.string(), key));
    const std::string label = "widescreen.cull.aspect_cone." + key;
    for (size_t i = 0; i < 3; ++i)
        out[i] = parse_hex(toml::get<std::string>(values[i]), label);
}

uint32_t WidescreenKeys::reg(const std::string& key, int64_t dflt) const
{
    const int64_t v = table_.contains(key) ? toml::find<toml::integer>(table_, key) : dflt;
    // The cast turns a negative number into a huge one, so a single comparison rejects both -1 and
    // 32. The default passes through the same test.
    if (uint64_t(v) >= 32)
        throw std::runtime_error(fmt::format("{}: [[widescreen.cull.aspect_cone.sites]] {} must be in [0, 31]",
                                             config_path_.string(), key));
    return uint32_t(v);
}

// An absent key gives 0, so callers cannot tell it from an address written as zero.
uint32_t WidescreenKeys::address(const std::string& key) const
{
    if (!table_.contains(key))
        return 0;
    return parse_hex(toml::find<std::string>(table_, key), "widescreen.bg2d." + key);
}

// Zero and negative counts are refused when the key is present; the default is returned unchecked.
uint32_t WidescreenKeys::count(const std::string& key, uint32_t dflt) const
{
    if (!table_.contains(key))
        return dflt;
    const int64_t v = toml::find<toml::integer>(table_, key);
    if (v < 1 || v > int64_t(0xFFFFFFFF))
        throw std::runtime_error(fmt::format("widescreen.bg2d.{} must be a positive 32-bit integer", key));
    return uint32_t(v);
}

// Strips a four-character .bin or .exe ending in either case: "GAME.EXE" gives "GAME", while
// "game.cue" comes back whole.
std::string derive_out_stem(std::string_view file_name)
{
    if (file_name.size() >= 4) {
        std::string suffix(file_name.substr(file_name.size() - 4));
        for (char& c : suffix)
            c = ascii_lower(c);
        if (suffix == ".bin" || suffix == ".exe")
            return std::string(file_name.substr(0, file_name.size() - 4));
    }
    return std::string(file_name);
}

fs::path find_project_root(const fs::path& config_path)
{
    const fs::path start = host_absolute(config_path).parent_path();
    if (fs::exists(start / "licenses" / "velmora-LICENSE"))
        return start;
    constexpr int kMaxLevels = 8;
    fs::path dir = start;
    // Looks in the starting folder and at most seven parents, and the nearest folder with a marker
    // wins. If none has one, the config's own folder is the root.
    for (int level = 0; level < kMaxLevels; ++level) {
        for (const char* marker : {".gitignore", ".git", "CMakeLists.txt"})
            if (fs::exists(dir / marker))
                return dir;
        fs::path parent = dir.parent_path();
        // The parent of a filesystem root is the root itself, so there is nothing further up to
        // search.
        if (parent == dir)
            break;
        dir = std::move(parent);
    }
    return start;
}

bool draw_distance_clamp_reads(uint32_t insn, uint32_t reg)
{
    if (reg < 1 || reg > 31)
        return false;
    const uint32_t op = insn >> 26;
    const uint32_t rs = (insn >> 21) & 31;
    const uint32_t rt = (insn >> 16) & 31;
    const uint32_t funct = insn & 63;
    // Here rt is the destination, so only rs counts as read. Opcode 15 (LUI) is left out because
    // it reads no register.
    if (op >= 8 && op <= 14)  // ADDI .. XORI
        return rs == reg;
    if (op != 0)
        return false;
    switch (funct) {
    // Shifts by a constant take their operand from rt. For example, 0x0043102A has opcode 0, rs 2,
    // rt 3 and funct 42 (SLT), so it lands in the default case and reads registers 2 and 3.
    case 0: case 2: case 3:  // SLL, SRL, SRA
        return rt == reg;
    case 4: case 6: case 7:  // SLLV, SRLV, SRAV
        return rs == reg || rt == reg;
    default:
        // ADD .. NOR, SLT, SLTU (40 and 41 are unused)
        if (funct >= 32 && funct <= 43 && funct != 40 && funct != 41)
            return rs == reg || rt == reg;
        return false;
    }
}

// Returns the first problem found, or an empty string for a valid site.
std::string mod_immediate_site_error(const ModImmediateSite& site)
{
    if (site.address % 4 != 0)
        return "address is not instruction-aligned";
    // Addresses from 0xC0000000 up fail the first test. The mask requires bits 23 to 28 to be
    // clear, leaving an offset below 8 MiB: 0x80012340 passes and 0x1F801000 does not.
    if (site.address > 0xBFFFFFFF || (site.address & 0x1F800000) != 0)
        return "address is not main RAM";
    const uint32_t op = site.expected >> 26;
    // The accepted opcodes carry a 16-bit immediate in the low half of the word, which is what the
    // listed values are for.
    const bool alu = op >= 8 && op <= 15;                   // ADDI .. LUI
    const bool load_store = op >= 32 && op <= 43 && op != 39;  // LB .. SW (39 is unused)
    if (!alu && !load_store)
        return "expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)";
    if (site.group >= 64)
        return "group must be 0..63";
    if (site.values.empty())
        return "values must list at least one immediate";
    if (site.values.size() > 15)
        return "at most 15 values";
    return {};
}

}  // namespace VelmoraV4
