/*
 * Turns two optional arrays of instruction sites from the parsed game config into checked records
 * on GameConfig. Both readers go through site_array, return quietly when their table is absent,
 * and otherwise check an entry fully before appending it. The tests on instruction words come from
 * draw_distance_clamp_reads and mod_immediate_site_error. A bad entry throws std::runtime_error
 * naming cfg.config_path, so that path must be set before either reader runs.
 */
#include "game_tables.h"

#include <fmt/format.h>

#include <limits>
#include <set>
#include <stdexcept>
#include <utility>

namespace VelmoraV4 {

namespace {

// The array of tables at root[outer][inner], or nullptr when either key is absent. A value of
// another TOML type is the library's type error.
const toml::array* site_array(const toml::value& root, const char* outer, const char* inner)
{
    if (!root.contains(outer))
        return nullptr;
    const toml::value& table = toml::find(root, outer);
    if (!table.contains(inner))
        return nullptr;
    return &toml::find(table, inner).as_array();
}

}  // namespace

void read_draw_distance_clamps(const toml::value& root, GameConfig& cfg)
{
    const toml::array* sites = site_array(root, "draw_distance", "clamp");
    if (!sites)
        return;
    const std::string where = cfg.config_path.string();
    std::set<uint32_t> physical;
    for (const toml::value& s : *sites) {
        const uint32_t address = parse_hex(toml::find<std::string>(s, "address"), "draw_distance.clamp.address");
        const uint32_t expected = parse_hex(toml::find<std::string>(s, "expected"), "draw_distance.clamp.expected");
        const int64_t reg = toml::find<toml::integer>(s, "reg");
        const int64_t max = toml::find<toml::integer>(s, "max");

        if (address % 4 != 0)
            throw std::runtime_error(
                fmt::format("{}: draw-distance clamp address 0x{:08X} is not instruction-aligned", where, address));
        // The mask drops the segment bits, so 0x80012340 and 0xA0012340 both become 0x00012340 and
        // count as one site. The low two bits are already zero after the alignment test.
        if (!physical.insert(address & 0x1FFFFFFC).second)
            throw std::runtime_error(fmt::format("{}: duplicate draw-distance clamp address 0x{:08X}", where, address));
        // Register 0 is hardwired to zero on MIPS, so it cannot hold a value to clamp. Testing the
        // 64-bit integer first keeps the later uint32_t cast exact.
        if (reg < 1 || reg > 31)
            throw std::runtime_error(fmt::format("{}: draw-distance clamp at 0x{:08X}: reg must be 1..31", where, address));
        if (max < std::numeric_limits<int32_t>::min() || max > std::numeric_limits<int32_t>::max())
            throw std::runtime_error(
                fmt::format("{}: draw-distance clamp at 0x{:08X}: max is not a signed 32-bit value", where, address));
        // With expected 0x28420100 (opcode 10, rs 2), reg 2 passes and reg 3 throws.
        if (!draw_distance_clamp_reads(expected, uint32_t(reg)))
            throw std::runtime_error(
                fmt::format("{}: draw-distance clamp at 0x{:08X}: expected 0x{:08X} must be an ALU instruction that "
                            "reads reg {}",
                            where, address, expected, reg));
        cfg.draw_distance_clamp_sites.push_back({address, expected, uint32_t(reg), int32_t(max)});
    }
}

void read_mod_immediate_sites(const toml::value& root, GameConfig& cfg)
{
    const toml::array* sites = site_array(root, "mod_immediate", "sites");
    if (!sites)
        return;
    const std::string where = cfg.config_path.string();
    // The key includes the expected word, so one address may appear again with a different
    // expected instruction; only the same pair is a duplicate.
    std::set<std::pair<uint32_t, uint32_t>> seen;
    for (const toml::value& s : *sites) {
        ModImmediateSite site;
        site.address = parse_hex(toml::find<std::string>(s, "address"), "mod_immediate.sites.address");
        site.expected = parse_hex(toml::find<std::string>(s, "expected"), "mod_immediate.sites.expected");
        // An out-of-range group becomes 64, which mod_immediate_site_error then rejects with its
        // own message.
        const int64_t group = toml::find<toml::integer>(s, "group");
        const toml::array& values = toml::find(s, "values").as_array();
        // The range is judged on the value as written: a negative or huge group must not wrap into 0..63.
        site.group = group < 0 || group > 63 ? 64 : uint32_t(group);

        for (const toml::value& v : values) {
            const int64_t imm = v.as_integer();
            // Signed and unsigned spellings are both accepted, hence the uneven range: -32768 is
            // stored as 0x8000 and 65535 as 0xFFFF.
            if (imm < -32768 || imm > 65535)
                throw std::runtime_error(
                    fmt::format("{}: mod_immediate site 0x{:08X}: value {} does not fit 16 bits", where, site.address, imm));
            site.values.push_back(uint16_t(imm));  // -1 is 0xFFFF
        }
        // Needs the finished site, because it also checks how many values were collected.
        if (const std::string error = mod_immediate_site_error(site); !error.empty())
            throw std::runtime_error(fmt::format("{}: mod_immediate site 0x{:08X}: {}", where, site.address, error));
        if (!seen.insert({site.address & 0x1FFFFFFF, site.expected}).second)
            throw std::runtime_error(fmt::format("{}: duplicate mod_immediate site 0x{:08X}", where, site.address));
        cfg.mod_immediate_sites.push_back(std::move(site));
    }
}

}  // namespace VelmoraV4
