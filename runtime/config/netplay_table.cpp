/*
 * Fills the netplay fields of the game configuration from one TOML table and ends the load with an
 * exception at the first bad value. Checks are mixed with the reads and depend on their order: the
 * aspect, renderer and state-word keys are tested against a local_viewport that has already been
 * read, and the width sites are checked once the renderer is known. A document without the table
 * leaves the record untouched. Fields assigned before a throw keep their new values.
 */
#include "game_tables.h"

#include <fmt/format.h>

#include <set>
#include <stdexcept>

namespace VelmoraV4 {

namespace {

constexpr size_t kMaxWidthSites = 16;
constexpr uint32_t kMainRamSize = 0x800000;

[[noreturn]] void fail(const std::string& text)
{
    throw std::runtime_error("[netplay] " + text);
}

// Gives an empty string for an absent key, so absent and empty look the same to the code below.
// Folding makes "Projection" and "projection" equal in the comparisons that follow.
std::string folded_string(const toml::value& table, const char* key)
{
    const std::optional<std::string> v = key_string(table, key);
    return v ? ascii_lower(*v) : std::string();
}

// Width sites patch a screen width into code: only the projection renderer rewrites them, and each
// must name one distinct aligned word of main RAM.
void check_width_sites(const GameConfig& cfg)
{
    const std::vector<uint32_t>& sites = cfg.local_viewport_width_sites;
    if (sites.empty())
        return;
    // Reached only with at least one site listed, so a file without width sites may use either
    // renderer or none.
    if (cfg.local_viewport_renderer != "projection")
        fail("local_viewport_width_sites requires projection renderer");
    if (sites.size() > kMaxWidthSites)
        fail(fmt::format("local_viewport_width_sites supports at most {} sites", kMaxWidthSites));
    std::set<uint32_t> seen;
    for (const uint32_t site : sites) {
        // Clearing the top three bits drops the segment, so 0x80012340 and 0xA0012340 both become
        // 0x00012340 and the second is refused as a duplicate. The mask also clears the two low
        // bits, which is why alignment is tested on site itself.
        const uint32_t physical = site & 0x1FFFFFFC;
        if ((site & 3) != 0 || physical >= kMainRamSize)
            fail("local_viewport_width_sites requires aligned main RAM addresses");
        if (!seen.insert(physical).second)
            fail("duplicate local_viewport_width_sites address");
    }
}

}  // namespace

void read_netplay_table(const toml::value& root, GameConfig& cfg)
{
    if (!root.contains("netplay"))
        return;
    const toml::value& t = toml::find(root, "netplay");

    take_bool(t, "content_negotiation", cfg.content_negotiation);
    take_bool(t, "require_cue", cfg.require_cue);
    if (const std::optional<int64_t> tracks = key_int(t, "required_tracks"))
        cfg.required_tracks = int32_t(*tracks);
    // The separate flag keeps a stated LBA of 0 distinct from an absent key.
    if (const std::optional<int64_t> lba = key_int(t, "required_leadout_lba")) {
        cfg.has_required_leadout_lba = true;
        cfg.required_leadout_lba = uint32_t(*lba);
    }

    cfg.required_disc_fp = folded_string(t, "required_disc_fp");
    if (t.contains("required_disc_fps"))
        for (const toml::value& fp : toml::find(t, "required_disc_fps").as_array())
            cfg.required_disc_fps.push_back(ascii_lower(toml::get<std::string>(fp)));

    cfg.local_viewport = folded_string(t, "local_viewport");
    if (!cfg.local_viewport.empty() && cfg.local_viewport != "vertical_split")
        fail(fmt::format("local_viewport must be \"vertical_split\", got '{}'", cfg.local_viewport));

    cfg.local_viewport_aspect = folded_string(t, "local_viewport_aspect");
    if (!cfg.local_viewport_aspect.empty()) {
        const std::string& a = cfg.local_viewport_aspect;
        if (a != "16:9" && a != "21:9" && a != "fixed" && a != "adaptive")
            fail(fmt::format("local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or \"adaptive\", got '{}'", a));
        if (cfg.local_viewport.empty())
            fail("local_viewport_aspect requires local_viewport");
    }

    take_hex_list(t, "local_viewport_width_sites", "netplay.local_viewport_width_sites",
                  cfg.local_viewport_width_sites);

    // Unlike the aspect, a renderer key that is present must name a renderer, even when empty.
    if (t.contains("local_viewport_renderer")) {
        cfg.local_viewport_renderer = folded_string(t, "local_viewport_renderer");
        const std::string& r = cfg.local_viewport_renderer;
        if (r != "native_wide" && r != "projection")
            fail(fmt::format("local_viewport_renderer must be \"native_wide\" or \"projection\", got '{}'", r));
        if (cfg.local_viewport.empty())
            fail("local_viewport_renderer requires local_viewport");
    }

    // Has to follow both the list and the renderer key: run before the renderer is read, it would
    // refuse a valid projection setup.
    check_width_sites(cfg);

    const bool has_addr = t.contains("local_viewport_state_addr");
    const bool has_values = t.contains("local_viewport_state_values");
    if (has_addr != has_values)
        fail("local_viewport_state_addr and local_viewport_state_values must be set together");
    if (has_addr) {
        if (cfg.local_viewport.empty())
            fail("local_viewport_state_addr requires local_viewport");
        // has_addr shows that the key exists, so the optional holds a value here.
        cfg.local_viewport_state_addr = *key_hex(t, "local_viewport_state_addr", "netplay.local_viewport_state_addr");
        take_hex_list(t, "local_viewport_state_values", "netplay.local_viewport_state_values",
                      cfg.local_viewport_state_values);
        if (cfg.local_viewport_state_values.empty())
            fail("local_viewport_state_values must not be empty");
    }
}

}  // namespace VelmoraV4
