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

// One entry of [[widescreen.signed_x_bound]].
struct WidescreenSignedBoundSite {
    uint32_t address = 0;   // as written
    uint32_t expected = 0;  // LUI, or ADDIU/ORI $rt,$zero,edge
};

// One entry of [[widescreen.cull.masked_reject]].
struct WidescreenMaskedRejectSite {
    uint32_t address = 0;
    uint32_t expected = 0;  // BNE reg,$zero
    uint32_t reject_mask = 0;
};

// One entry of [[widescreen.cull.keep]].
struct WidescreenCullKeepSite {
    uint32_t address = 0;
    uint32_t expected = 0;  // SLT, SLTU, SLTI or SLTIU
    uint32_t result = 0;    // 0 or 1
};

// One entry of [[widescreen.cull.scale]].
struct WidescreenCullScaleSite {
    uint32_t address = 0;
    uint32_t expected = 0;     // SLT or SLTU
    uint32_t operand = 0;      // 0 = rs, 1 = rt
    uint32_t half_extent = 0;  // 1..1024
};

// One entry of [[widescreen.cull.angle]].
struct WidescreenAngleSite {
    uint32_t address = 0;
    uint32_t expected = 0;  // ADDI or ADDIU rt,$zero,imm
};

// One entry of [[widescreen.cull.aspect_cone.sites]].
struct WidescreenAspectConeSite {
    uint32_t address = 0;
    uint32_t expected = 0;          // SLTI or SLT
    uint32_t cosine_threshold = 0;  // 1..1023
    uint32_t object_reg = 0;
    uint32_t x_reg = 0;
    uint32_t z_reg = 0;
    uint32_t y_reg = 0;
    bool queue_guard = true;
};

// [widescreen.cull.aspect_cone]: 17 words.
struct WidescreenAspectConeConfig {
    uint32_t forward_addr = 0;
    uint32_t object_type_offset = 0;
    uint32_t object_reg = 0;
    uint32_t x_reg = 0;
    uint32_t z_reg = 0;
    uint32_t y_reg = 0;
    uint32_t hysteresis_pixels = 0;
    uint32_t queue_reserve = 0;
    uint32_t queue_count_addrs[3] = {};
    uint32_t queue_capacities[3] = {};
    uint32_t queue_type_masks[3] = {};
};

// [widescreen.bg2d]: where the scrolling 2D background lives in guest RAM.
struct WidescreenBg2dConfig {
    uint32_t count_site = 0;
    uint32_t startcol_site = 0;
    uint32_t startx_site = 0;
    uint32_t stream_left_site = 0;
    uint32_t stream_right_site = 0;
    uint32_t bufbase_site = 0;
    uint32_t cap_site = 0;
    uint32_t layer_base = 0x800971F8;
    uint32_t ring_base = 0x800A21B8;
    uint32_t map_size_addr = 0x800CD338;
    uint32_t layer_stride_addr = 0x8008EC10;
    uint32_t ring_cols = 64;
    uint32_t layer_count = 3;
    uint32_t layer_struct_stride = 84;
    uint32_t init_func = 0;
    uint32_t packet_cap = 1000;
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

    // [widescreen]
    std::vector<uint32_t> ws_sprite_tag_funcs;
    uint32_t ws_sprite_anchor_addr = 0;
    bool ws_hud_sprt_squash = false;
    bool ws_auto_ui_squash = false;
    uint8_t ws_auto_ui_anchor = 0;  // 0 "edges", 1 "in_place"
    uint8_t ws_auto_ui_size = 0;    // 0 "original", 1 "proportional"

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

    // [widescreen.cull] site lists, records and limits
    std::vector<uint32_t> ws_cull_bias_sites;
    std::vector<uint32_t> ws_cull_bias_lower_sites;
    std::vector<uint32_t> ws_cull_range_sites;
    std::vector<uint32_t> ws_cull_a1_sites;
    std::vector<uint32_t> ws_cull_screen_x_sites;
    std::vector<uint32_t> ws_cull_slti_sites;
    std::vector<uint32_t> ws_cull_slti_lower_sites;
    std::vector<uint32_t> ws_cull_bltz_sites;
    std::vector<uint32_t> ws_cull_negsub_sites;
    std::vector<uint32_t> ws_cull_vxrange_sites;
    std::vector<uint32_t> ws_cull_depth_sites;
    std::vector<uint32_t> ws_cull_plane_nx_sites;
    std::vector<uint32_t> ws_cull_xclip_load_sites;
    std::vector<uint32_t> ws_cull_nclip_keep_sites;
    std::vector<uint32_t> ws_cull_nclip_exact_sites;
    std::vector<uint32_t> ws_cull_branch_keep_sites;
    std::vector<WidescreenCullKeepSite> ws_cull_keep;
    std::vector<WidescreenCullScaleSite> ws_cull_scale;
    std::vector<WidescreenAngleSite> ws_cull_angle;
    std::vector<WidescreenAspectConeSite> ws_cull_aspect_cone_sites;
    WidescreenAspectConeConfig ws_cull_aspect_cone;
    uint32_t ws_cull_guard_pixels = 0;
    uint32_t ws_cull_activation_guard_pixels = 0;
    std::vector<uint32_t> ws_cull_screen_w_imms{320, 321};
    std::vector<uint32_t> ws_cull_screen_h_imms{224, 241};
    // [widescreen.backdrop], [widescreen.dome]
    std::vector<uint32_t> ws_backdrop_x_sites;
    std::vector<uint32_t> ws_backdrop_unsquash_funcs;
    std::vector<uint32_t> ws_dome_call_sites;
    bool ws_cull_auto_screen_x = false;
    bool ws_cull_auto_backdrop = false;
    bool ws_full_2d = false;
    bool ws_gte_game_mode = false;
    bool ws_precise_nclip = false;
    uint32_t ws_gameplay_state_addr = 0;
    std::vector<uint32_t> ws_gameplay_state_values;
    bool ws_native_wide = true;
    bool ws_nw_hud_corners = false;
    uint32_t ws_nw_left_hud_packet_lo = 0;
    uint32_t ws_nw_left_hud_packet_hi = 0;
    bool ws_nw_backdrop = false;
    bool ws_clear_reveal = false;
    bool ws_nw_flat_backdrop = false;
    bool ws_nw_phase_backdrop = false;
    bool ws_nw_textured_edges = false;
    int32_t ws_nw_textured_edge_scale = 0;
    bool ws_nw_full_mirror = false;
    std::vector<WidescreenSignedBoundSite> ws_signed_x_bound;
    bool ws_offer = true;
    bool offer_vulkan = false;  // [video] "offer_vulkan"
    bool ws_adaptive_view = false;
    bool ws_offer_ultrawide = false;
    WidescreenBg2dConfig ws_bg2d;
    std::vector<uint32_t> ws_cull_bgez_sites;
    std::vector<uint32_t> ws_cull_clip_edge_x_load_sites;
    uint32_t ws_cull_clip_edge_width = 0;  // 0: not given
    std::vector<WidescreenMaskedRejectSite> ws_cull_masked_reject;

    std::vector<DrawDistanceClampSite> draw_distance_clamp_sites;
    std::vector<QualityPreset> quality_presets;  // order low, medium, high, ultra
    std::vector<ModImmediateSite> mod_immediate_sites;
};

// Reads and validates game.toml at path. Returns the whole record or throws std::runtime_error
// (or the TOML library's own key and type errors); there is no partial result.
GameConfig load_game_config(const std::filesystem::path& path);

// The clip-edge width the widescreen engine culls against: clip_edge_width when given, else the
// first screen-width immediate as written, else 320.
uint32_t ws_effective_clip_edge_width(const GameConfig& cfg);

// The part of the configuration that native overlay code depends on, as one 32-bit number that is
// the same on every run and machine and ignores entry order (and repeats in plain address lists).
uint32_t overlay_codegen_config_hash(const GameConfig& cfg);

}  // namespace VelmoraV4
