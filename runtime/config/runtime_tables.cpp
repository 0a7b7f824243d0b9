// The [runtime] and [timing] tables of the runtime block.
#include "game_tables.h"

#include "psx/host_path.h"

#include <fmt/format.h>

#include <cstdio>
#include <stdexcept>

namespace fs = std::filesystem;

namespace VelmoraV4 {

namespace {

constexpr int64_t kMaxLba = 2147483647;
constexpr size_t kMaxRoutes = 16;
constexpr size_t kMaxRouteLbas = 64;
constexpr int64_t kMaxSectorsPerFrame = 4096;
constexpr size_t kMaxGatePredicates = 8;
constexpr uint32_t kRegionFloorMessageMask = 0x1FFFFFFF;  // the segment bits do not matter

void read_warm_route(const toml::value& t, const std::string& label, RuntimeConfig& rc)
{
    if (!t.contains("arm_lba") || !t.contains("lbas"))
        throw std::runtime_error(label + " arm_lba and lbas are required");
    RuntimeConfig::WarmCdRoute route;
    const int64_t arm = toml::find<toml::integer>(t, "arm_lba");
    if (arm < 0 || arm > kMaxLba)
        throw std::runtime_error(fmt::format("{} arm_lba out of range: {}", label, arm));
    route.arm_lba = uint32_t(arm);
    const toml::array& lbas = toml::find(t, "lbas").as_array();
    if (lbas.empty() || lbas.size() > kMaxRouteLbas)
        throw std::runtime_error(label + " lbas must contain 1..64 entries");
    for (const toml::value& v : lbas) {
        const int64_t lba = v.as_integer();
        if (lba < 0 || lba > kMaxLba)
            throw std::runtime_error(fmt::format("{} LBA out of range: {}", label, lba));
        route.lbas.push_back(uint32_t(lba));
    }
    if (const auto rate = key_int(t, "instant_max_per_frame")) {
        if (*rate < 1 || *rate > kMaxSectorsPerFrame)
            throw std::runtime_error(fmt::format("{} instant_max_per_frame out of range (1..4096): {}", label, *rate));
        route.instant_max_per_frame = uint32_t(*rate);
    }
    for (const RuntimeConfig::WarmCdRoute& other : rc.warm_cd_routes)
        if (other.arm_lba == route.arm_lba && other.lbas.front() == route.lbas.front())
            throw std::runtime_error(fmt::format("{} duplicates route arm {} / first LBA {}", label, route.arm_lba,
                                                 route.lbas.front()));
    rc.warm_cd_routes.push_back(std::move(route));
}

void read_warm_routes(const toml::value& t, RuntimeConfig& rc)
{
    if (t.contains("warm_cd_route")) {
        const toml::value& single = toml::find(t, "warm_cd_route");
        single.as_table();  // anything else is the library's type error
        std::fputs("velmora: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n", stderr);
        read_warm_route(single, "[runtime.warm_cd_route]", rc);
    }
    if (!t.contains("warm_cd_routes"))
        return;
    const toml::value& routes = toml::find(t, "warm_cd_routes");
    if (!routes.is_array() || routes.as_array().empty() || routes.as_array().size() > kMaxRoutes)
        throw std::runtime_error("[[runtime.warm_cd_routes]] must contain 1..16 routes");
    size_t index = 0;
    for (const toml::value& route : routes.as_array()) {
        if (!route.is_table())
            throw std::runtime_error("[[runtime.warm_cd_routes]] entries must be tables");
        read_warm_route(route, fmt::format("[[runtime.warm_cd_routes]] entry {}", index++), rc);
    }
}

void check_project_relative(const std::string& text)
{
    const char* label = "runtime.overlay_capture_persist_dir";
    if (text.find('\0') != std::string::npos)
        throw std::runtime_error(fmt::format("{} must not contain a NUL byte", label));
    // Both the POSIX and the Windows forms are refused, so a stored value means the same everywhere.
    const bool drive = text.size() >= 2 && text[1] == ':' &&
                       ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
    if (!text.empty() && (text[0] == '/' || text[0] == '\\' || drive))
        throw std::runtime_error(fmt::format("{} must be project-relative", label));
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = text.size();
        if (text.compare(start, end - start, "..") == 0)
            throw std::runtime_error(fmt::format("{} must stay inside the project", label));
        start = end + 1;
    }
}

uint32_t region_floor(const toml::value& v)
{
    uint32_t floor;
    if (v.is_string()) {
        floor = parse_hex(v.as_string().str, "runtime.overlay_region_floor");
    } else {
        const int64_t n = v.as_integer();
        if (n < 0 || n > int64_t(0xFFFFFFFF))
            throw std::runtime_error(fmt::format(
                "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): "
                "{}",
                n));
        floor = uint32_t(n);
    }
    // Whole 64 KB pages decide, so the floor may sit anywhere inside the last page.
    const uint32_t page = (floor & kRegionFloorMessageMask) & ~0xFFFFu;
    if (page < 0x10000 || page > 0x7F0000)
        throw std::runtime_error(fmt::format(
            "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): "
            "0x{:08X}",
            floor));
    return floor;
}

void hex_list(const toml::value& t, const char* key, const char* label, std::vector<uint32_t>& out)
{
    if (!t.contains(key))
        return;
    for (const std::string& text : toml::find<std::vector<std::string>>(t, key))
        out.push_back(parse_hex(text, label));
}

RuntimeConfig::GuestCycleScaleGatePred gate_predicate(const toml::value& t)
{
    RuntimeConfig::GuestCycleScaleGatePred p;
    auto field = [&](const char* key, uint32_t& out) {
        const int64_t v = toml::find<toml::integer>(t, key);
        if (v < 0 || v > int64_t(0xFFFFFFFF))
            throw std::runtime_error(fmt::format("[timing] guest_cycle_scale_gate: {} must be 0..0xFFFFFFFF", key));
        out = uint32_t(v);
    };
    field("addr", p.addr);
    field("value", p.value);
    if (t.contains("size"))
        field("size", p.size);
    if (t.contains("mask"))
        field("mask", p.mask);
    const bool size_ok = p.size == 1 || p.size == 2 || p.size == 4;
    if (!size_ok || (p.addr & (0x1F800000u | (p.size - 1))) != 0)
        throw std::runtime_error(
            "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4");
    return p;
}

}  // namespace

void read_runtime_table(const toml::value& t, const fs::path& project_root, RuntimeConfig& rc)
{
    if (auto v = key_string(t, "language"))
        rc.language = std::move(*v);
    if (const auto v = key_int(t, "debug_port")) {
        if (*v < 0 || *v > 65535)
            throw std::runtime_error(fmt::format("[runtime] debug_port out of range (0..65535): {}", *v));
        rc.debug_port = uint16_t(*v);
        rc.has_debug_port = true;
    }
    if (auto v = key_string(t, "window_title")) {
        rc.window_title = std::move(*v);
        rc.has_window_title = true;
    }
    if (auto v = key_string(t, "controller")) {
        for (char& c : *v)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        if (*v != "digital" && *v != "dualshock")
            throw std::runtime_error(fmt::format("[runtime] controller must be 'digital' or 'dualshock', got '{}'", *v));
        rc.controller = std::move(*v);
        rc.has_controller = true;
    }
    if (const auto v = key_string(t, "memcard_dir")) {
        rc.memcard_dir = host_resolve(project_root, *v);
        rc.has_memcard_dir = true;
    }
    if (auto v = key_string(t, "disc_speed")) {
        rc.disc_speed = std::move(*v);
        rc.has_disc_speed = true;
    }
    if (const auto v = key_int(t, "instant_max_per_frame")) {
        if (*v < 1 || *v > kMaxSectorsPerFrame)
            throw std::runtime_error(fmt::format("[runtime] instant_max_per_frame out of range (1..4096): {}", *v));
        rc.instant_max_per_frame = uint32_t(*v);
        rc.has_instant_max_per_frame = true;
    }
    read_warm_routes(t, rc);
    take_bool(t, "fast_boot", rc.fast_boot);
    take_bool(t, "openbios", rc.openbios);
    take_bool(t, "bios_hle", rc.bios_hle);
    take_bool(t, "bios_hle_keep_intro", rc.bios_hle_keep_intro);
    take_bool(t, "hide_hidden_mod_features", rc.hide_hidden_mod_features);
    take_bool(t, "hle_scheduler", rc.hle_scheduler);
    take_bool(t, "overlay_cache", rc.overlay_cache);
    take_bool(t, "overlay_capture_history", rc.overlay_capture_history);
    if (auto v = key_string(t, "overlay_capture_persist_dir")) {
        check_project_relative(*v);
        rc.overlay_capture_persist_dir = std::move(*v);
    }
    if (const auto v = key_bool(t, "turbo_loads")) {
        rc.turbo_loads = *v;
        rc.has_turbo_loads = true;
    }
    if (const auto v = key_bool(t, "offer_turbo_loads")) {
        rc.offer_turbo_loads = *v;
        rc.has_offer_turbo_loads = true;
    }
    take_bool(t, "turbo_audio_sink", rc.turbo_audio_sink);
    take_bool(t, "idle_skip_store_counters", rc.idle_skip_store_counters);
    hex_list(t, "idle_skip_store_counter_sites", "runtime.idle_skip_store_counter_sites",
             rc.idle_skip_store_counter_sites);
    take_bool(t, "idle_skip", rc.idle_skip);
    if (auto v = key_string(t, "overlay_autocompile_cmd")) {
        rc.overlay_autocompile_cmd = std::move(*v);
        rc.has_overlay_autocompile_cmd = !rc.overlay_autocompile_cmd.empty();
    }
    if (auto v = key_string(t, "overlay_autocompile_cmd_tcc")) {
        rc.overlay_autocompile_cmd_tcc = std::move(*v);
        rc.has_overlay_autocompile_cmd_tcc = !rc.overlay_autocompile_cmd_tcc.empty();
    }
    if (auto v = key_string(t, "overlay_backend"))
        rc.overlay_backend = std::move(*v);
    if (t.contains("overlay_region_floor")) {
        rc.overlay_region_floor = region_floor(toml::find(t, "overlay_region_floor"));
        rc.has_overlay_region_floor = true;
    }
    hex_list(t, "overlay_native_block", "runtime.overlay_native_block", rc.overlay_native_block);
}

void read_timing_table(const toml::value& t, RuntimeConfig& rc)
{
    if (const auto v = key_int(t, "guest_cycle_scale")) {
        if (*v < 1 || *v > 64)
            throw std::runtime_error("[timing] guest_cycle_scale must be 1..64");
        rc.guest_cycle_scale = int32_t(*v);
    }
    take_bool(t, "guest_cycle_scale_gated", rc.guest_cycle_scale_gated);
    take_bool(t, "guest_cycle_scale_batch", rc.guest_cycle_scale_batch);
    if (!t.contains("guest_cycle_scale_gate"))
        return;
    const toml::value& gate = toml::find(t, "guest_cycle_scale_gate");
    if (gate.is_table()) {
        rc.guest_cycle_scale_gate.push_back(gate_predicate(gate));
        return;
    }
    const toml::array& predicates = gate.as_array();
    if (predicates.size() > kMaxGatePredicates)
        throw std::runtime_error("[timing] guest_cycle_scale_gate: at most 8 predicates");
    for (const toml::value& p : predicates)
        rc.guest_cycle_scale_gate.push_back(gate_predicate(p));
}

}  // namespace VelmoraV4
