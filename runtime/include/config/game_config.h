// The game's configuration, game.toml, as one value.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "config/config_values.h"
#include "config/runtime_config.h"

namespace VelmoraV4 {

// One instruction patch of [[recompiler.patch]].
struct RecompilerPatch {
    std::string id;
    uint32_t address = 0;
    uint32_t expected = 0;     // instruction word expected at address
    uint32_t replacement = 0;  // word put in its place
    std::string note;
};

// One site of [[draw_distance.clamp]].
struct DrawDistanceClampSite {
    uint32_t address = 0;   // as written
    uint32_t expected = 0;  // instruction word that must stand there
    uint32_t reg = 0;       // register 1..31 the instruction reads
    int32_t max = 0;        // largest value the register may hold there
};

// A graphics quality preset of [quality]: the runtime record with the preset's [video] keys applied.
struct QualityPreset {
    std::string name;  // "low", "medium", "high" or "ultra"
    RuntimeConfig runtime;
    std::vector<std::string> keys;  // the keys the preset sets, in file order
};

// Every path member that is not empty is absolute after a load.
struct GameConfig {
    std::filesystem::path config_path;
    std::filesystem::path project_root;  // base of every relative path in the file

    // [game] (or [program])
    std::string name;
    std::string id;
    std::string region;
    int32_t players = 1;
    std::filesystem::path exe_path;
    uint32_t load_address = 0;
    uint32_t entry_pc = 0;
    uint32_t text_size = 0;
    uint32_t stack_base = 0;
    std::vector<std::filesystem::path> discs;
    std::vector<std::string> disc_serials;
    bool has_disc_crc = false;
    uint32_t disc_crc = 0;
    std::string disc_sha1;  // lower case

    // [netplay]: what both peers must have, and the local viewport split
    bool require_cue = false;
    int32_t required_tracks = 0;
    bool has_required_leadout_lba = false;
    uint32_t required_leadout_lba = 0;
    std::string required_disc_fp;               // lower case
    std::vector<std::string> required_disc_fps;  // pairs with discs; lower case
    std::string local_viewport;
    std::string local_viewport_aspect;
    std::string local_viewport_renderer;
    std::vector<uint32_t> local_viewport_width_sites;
    uint32_t local_viewport_state_addr = 0;
    std::vector<uint32_t> local_viewport_state_values;
    bool content_negotiation = false;

    // [recompiler]: what the generator was fed
    std::filesystem::path seeds;
    std::filesystem::path bios_thunks;
    std::filesystem::path bios_config;
    std::filesystem::path out_dir = "generated";
    bool strict = true;
    std::string discovery = "whole-image";
    std::string out_stem;
    std::vector<RecompilerPatch> patches;

    RuntimeConfig runtime;

    // (the first members of the widescreen model go here)

    // Code-generation site lists
    std::vector<uint32_t> data_shard_funcs;
    std::vector<uint32_t> mod_function_entry_funcs;
    std::vector<uint32_t> mod_instruction_sites;
    std::vector<uint32_t> hot_funcs;
    bool load_charge_batch = false;
    std::vector<uint32_t> load_charge_batch_funcs;

    // [load_accel.vsync_query]
    uint32_t vsync_query_func = 0;
    uint32_t vsync_query_counter_addr = 0;
    uint32_t vsync_query_gpustat_ptr_addr = 0;
    uint32_t vsync_query_timer1_ptr_addr = 0;
    uint32_t vsync_query_timer1_cache_addr = 0;
    std::vector<uint32_t> event_horizon_sites;
    std::vector<uint32_t> event_horizon_extra_sites;
    bool event_horizon_any = false;

    // (the rest of the widescreen model goes here, around offer_vulkan)
    bool offer_vulkan = false;  // [video] "offer_vulkan"

    std::vector<DrawDistanceClampSite> draw_distance_clamp_sites;
    std::vector<QualityPreset> quality_presets;  // order low, medium, high, ultra
    std::vector<ModImmediateSite> mod_immediate_sites;
};

// Reads and validates game.toml at path. Returns the whole record or throws std::runtime_error
// (or the TOML library's own key and type errors); there is no partial result.
GameConfig load_game_config(const std::filesystem::path& path);

}  // namespace VelmoraV4
