// Readers of the game.toml tables after [game], called by load_game_config in file-format order.
// Each reads the parsed document root into the record, or throws; the first fault ends the load.
#pragma once

#include <filesystem>
#include <string>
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
// [[draw_distance.clamp]]
void read_draw_distance_clamps(const toml::value& root, GameConfig& cfg);
// [quality]
std::vector<QualityPreset> parse_quality_presets(const toml::value& root, const std::filesystem::path& config_path,
                                                 const std::filesystem::path& project_root);
// [[mod_immediate.sites]]
void read_mod_immediate_sites(const toml::value& root, GameConfig& cfg);

}  // namespace VelmoraV4
