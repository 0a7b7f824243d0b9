// Readers of the game.toml tables after [game], called by load_game_config in file-format order.
// Each reads the parsed document root into the record, or throws; the first fault ends the load.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/game_config.h"

namespace VelmoraV4 {

// [netplay]
void read_netplay_table(const toml::value& root, GameConfig& cfg);
// [recompiler], [video] "offer_vulkan", "data_shards", the [recompiler] site lists and "load_accel";
// exe_text is the [game] "exe"/"rom" string as written, the source of the default output stem.
void read_recompiler_tables(const toml::value& root, const std::string& exe_text, GameConfig& cfg);
// [widescreen] and its sub-tables
void read_widescreen_tables(const toml::value& root, GameConfig& cfg);
// The runtime block; relative paths in it are taken against project_root.
RuntimeConfig parse_runtime_block(const toml::value& root, const std::filesystem::path& project_root);
// The runtime block's tables after [localization]; each takes its table's value, which must be a
// table (the library's type error otherwise), and fills the record.
void read_runtime_table(const toml::value& table, const std::filesystem::path& project_root, RuntimeConfig& rc);
void read_timing_table(const toml::value& table, RuntimeConfig& rc);
void read_video_table(const toml::value& table, const std::filesystem::path& project_root, RuntimeConfig& rc);
// [[draw_distance.clamp]]
void read_draw_distance_clamps(const toml::value& root, GameConfig& cfg);
// [quality]
std::vector<QualityPreset> parse_quality_presets(const toml::value& root, const std::filesystem::path& config_path,
                                                 const std::filesystem::path& project_root);
// [[mod_immediate.sites]]
void read_mod_immediate_sites(const toml::value& root, GameConfig& cfg);

// Type-strict key lookups: an absent key gives nothing, a present key of another TOML type raises
// the library's type error (never a silent fallback).
inline std::optional<bool> key_bool(const toml::value& table, const char* key)
{
    if (!table.contains(key))
        return std::nullopt;
    return toml::find<bool>(table, key);
}
inline std::optional<int64_t> key_int(const toml::value& table, const char* key)
{
    if (!table.contains(key))
        return std::nullopt;
    return toml::find<toml::integer>(table, key);
}
inline std::optional<std::string> key_string(const toml::value& table, const char* key)
{
    if (!table.contains(key))
        return std::nullopt;
    return toml::find<std::string>(table, key);
}
// Stores a present boolean key into member.
inline void take_bool(const toml::value& table, const char* key, bool& member)
{
    if (const std::optional<bool> v = key_bool(table, key))
        member = *v;
}
// A present hex-string key, parsed under label.
inline std::optional<uint32_t> key_hex(const toml::value& table, const char* key, std::string_view label)
{
    if (!table.contains(key))
        return std::nullopt;
    return parse_hex(toml::find<std::string>(table, key), label);
}
// Appends each hex string of a present array key, parsed under label; earlier contents stay.
inline void take_hex_list(const toml::value& table, const char* key, std::string_view label, std::vector<uint32_t>& out)
{
    if (!table.contains(key))
        return;
    for (const toml::value& v : toml::find(table, key).as_array())
        out.push_back(parse_hex(toml::get<std::string>(v), label));
}

// ASCII upper-case letters folded to lower case; other bytes (UTF-8 included) stay.
inline std::string ascii_lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

}  // namespace VelmoraV4
