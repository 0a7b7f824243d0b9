#include "game_tables.h"

#include "psx/host_path.h"

#include <fmt/format.h>

#include <set>
#include <stdexcept>

namespace fs = std::filesystem;

namespace VelmoraV4 {

namespace {

constexpr uint32_t kSegmentMask = 0x1FFFFFFF;  // clears KSEG0/KSEG1 bits: aliases of one site meet

void read_patches(const toml::value& rec, const std::string& where, GameConfig& cfg)
{
    if (!rec.contains("patch"))
        return;
    std::set<std::string> ids;
    std::set<uint32_t> physical;
    for (const toml::value& p : toml::find(rec, "patch").as_array()) {
        RecompilerPatch patch;
        patch.id = toml::find<std::string>(p, "id");
        patch.address = parse_hex(toml::find<std::string>(p, "address"), "recompiler.patch.address");
        patch.expected = parse_hex(toml::find<std::string>(p, "expected"), "recompiler.patch.expected");
        patch.replacement = parse_hex(toml::find<std::string>(p, "replacement"), "recompiler.patch.replacement");
        if (const std::optional<std::string> note = key_string(p, "note"))
            patch.note = *note;

        if (patch.id.empty())
            throw std::runtime_error("recompiler.patch.id must not be empty");
        if (patch.address % 4 != 0)
            throw std::runtime_error(fmt::format("{}: recompiler patch '{}' address 0x{:08X} is not instruction-aligned",
                                                 where, patch.id, patch.address));
        if (!ids.insert(patch.id).second)
            throw std::runtime_error(fmt::format("{}: duplicate [[recompiler.patch]] id '{}'", where, patch.id));
        const uint32_t phys = patch.address & kSegmentMask;
        if (!physical.insert(phys).second)
            throw std::runtime_error(fmt::format(
                "{}: duplicate [[recompiler.patch]] physical address 0x{:08X} (KUSEG/KSEG aliases are one site)", where,
                phys));
        cfg.patches.push_back(std::move(patch));
    }
}

void read_code_site_lists(const toml::value& rec, GameConfig& cfg)
{
    if (rec.contains("mod_instruction_sites")) {
        for (const toml::value& v : toml::find(rec, "mod_instruction_sites").as_array()) {
            const uint32_t site = parse_hex(toml::get<std::string>(v), "recompiler.mod_instruction_sites");
            // Aligned, below 8 MiB of physical RAM, and in KUSEG, KSEG0 or KSEG1.
            if (site > 0xBFFFFFFF || (site & 0x1F800003) != 0)
                throw std::runtime_error("mod instruction site must be aligned main RAM");
            cfg.mod_instruction_sites.push_back(site);
        }
    }
    take_hex_list(rec, "mod_function_entry_funcs", "recompiler.mod_function_entry_funcs", cfg.mod_function_entry_funcs);
    take_hex_list(rec, "hot_funcs", "recompiler.hot_funcs", cfg.hot_funcs);
    take_bool(rec, "load_charge_batch", cfg.load_charge_batch);
    take_hex_list(rec, "load_charge_batch_funcs", "recompiler.load_charge_batch_funcs", cfg.load_charge_batch_funcs);
    if (cfg.load_charge_batch && cfg.load_charge_batch_funcs.empty())
        cfg.load_charge_batch_funcs = cfg.hot_funcs;
}

void read_vsync_query(const toml::value& root, const std::string& where, GameConfig& cfg)
{
    if (!root.contains("load_accel"))
        return;
    const toml::value& accel = toml::find(root, "load_accel");
    if (!accel.contains("vsync_query"))
        return;
    const toml::value& q = toml::find(accel, "vsync_query");

    static constexpr const char* kKeys[] = {"func", "counter_addr", "gpustat_ptr_addr", "timer1_ptr_addr",
                                            "timer1_cache_addr"};
    int present = 0;
    for (const char* key : kKeys)
        present += q.contains(key) ? 1 : 0;
    // Without the routine nothing is replaced, so the rest of the sub-table is not looked at.
    if (present == 0)
        return;
    if (present != 5)
        throw std::runtime_error(fmt::format("{}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, "
                                             "timer1_ptr_addr, and timer1_cache_addr must be set together",
                                             where));
    uint32_t* const members[] = {&cfg.vsync_query_func, &cfg.vsync_query_counter_addr,
                                 &cfg.vsync_query_gpustat_ptr_addr, &cfg.vsync_query_timer1_ptr_addr,
                                 &cfg.vsync_query_timer1_cache_addr};
    for (size_t i = 0; i < 5; ++i)
        *members[i] = parse_hex(toml::find<std::string>(q, kKeys[i]), fmt::format("load_accel.vsync_query.{}", kKeys[i]));
    take_hex_list(q, "event_horizon_sites", "load_accel.vsync_query.event_horizon_sites", cfg.event_horizon_sites);
    take_hex_list(q, "event_horizon_extra_sites", "load_accel.vsync_query.event_horizon_extra_sites",
                  cfg.event_horizon_extra_sites);
    take_bool(q, "event_horizon_any", cfg.event_horizon_any);
}

}  // namespace

void read_recompiler_tables(const toml::value& root, const std::string& exe_text, GameConfig& cfg)
{
    const std::string where = cfg.config_path.string();
    if (!root.contains("recompiler"))
        throw std::runtime_error(fmt::format("{}: missing [recompiler] block", where));
    const toml::value& rec = toml::find(root, "recompiler");

    const std::optional<std::string> seeds = key_string(rec, "seeds");
    if (!seeds)
        throw std::runtime_error(fmt::format("{}: [recompiler] missing 'seeds' field", where));
    cfg.seeds = host_resolve(cfg.project_root, *seeds);
    if (const std::optional<std::string> v = key_string(rec, "bios_thunks"))
        cfg.bios_thunks = host_resolve(cfg.project_root, *v);
    if (const std::optional<std::string> v = key_string(rec, "bios_config"))
        cfg.bios_config = host_resolve(cfg.project_root, *v);
    cfg.out_dir = host_resolve(cfg.project_root, key_string(rec, "out_dir").value_or("generated"));
    take_bool(rec, "strict", cfg.strict);

    if (const std::optional<std::string> v = key_string(rec, "discovery")) {
        if (*v != "whole-image" && *v != "reachable")
            throw std::runtime_error(
                fmt::format("{}: [recompiler].discovery must be 'whole-image' or 'reachable'", where));
        cfg.discovery = *v;
    }

    if (const std::optional<std::string> v = key_string(rec, "out_stem"))
        cfg.out_stem = *v;
    else
        cfg.out_stem = derive_out_stem(fs::path(exe_text).filename().string());

    read_patches(rec, where, cfg);

    if (root.contains("video"))
        take_bool(toml::find(root, "video"), "offer_vulkan", cfg.offer_vulkan);
    if (root.contains("data_shards"))
        take_hex_list(toml::find(root, "data_shards"), "funcs", "data_shards.funcs", cfg.data_shard_funcs);

    read_code_site_lists(rec, cfg);
    read_vsync_query(root, where, cfg);
}

}  // namespace VelmoraV4
