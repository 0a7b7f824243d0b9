/*
 * Turns the game's configuration, the graphics preset, the player's settings file, the command
 * line and environment variables into the startup state and the globals that the renderer, audio,
 * pads and scheduler read. The layers build on each other by overwriting: game configuration
 * first, then user settings, then the overrides. Most values are optional, and an absent one
 * leaves what the earlier layer wrote, so the order of the calls decides who wins. The graphics
 * preset has to be chosen before the settings are loaded, because the loader masks the keys a
 * fixed preset governs. The memory card directory is settled after the user settings, and the game
 * options come last because their values file lives in that directory.
 */
#include "host/startup_config.h"
#include "config/quality.h"
#include "config/game_options.h"

#include "host/disc_select.h"
#include "host/host_message.h"
#include "host/host_paths.h"
#include "host/host_state.h"
#include "host/launcher_adapter.h"
#include "host/launcher_netplay.h"
#include "host/launcher_records.h"
#include "host/mod_present.h"
#include "host/session.h"
#include "host/speed_controls.h"
#include "host/video_settings.h"
#include "psx/host_fs.h"
#include "psx/host_osd.h"
#include "psx/bios_hle.h"
#include "psx/cycle_scale.h"
#include "psx/dirty_dispatch.h"
#include "psx/dirty_ram.h"
#include "psx/gl_renderer.h"
#include "psx/gpu_ws_config.h"
#include "psx/gte_projection.h"
#include "psx/host_shell.h"
#include "psx/host_volume.h"
#include "psx/idle_skip.h"
#include "psx/memory.h"
#include "psx/mod_runtime.h"
#include "psx/scheduler.h"
#include "psx/sio.h"
#include "psx/text_xlate.h"
#include "psx/ws_bg2d.h"
#include "psx/ws_cull.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kPhysMask = 0x1FFFFFFF;  // the guest address without its segment bits
// Lowest address accepted as an overlay region floor, whether it comes from the game image, the
// configuration or the environment.
constexpr uint32_t kOverlayFloorMin = 0x10000;

// Looks at the first character only: "1" and "10" switch on, while "0", "true", an empty string
// and an unset variable all count as off.
bool env_first_is_one(const char* v) { return v && v[0] == '1'; }

// Key under which discs are matched and looked up: the file name without directory and last
// extension, in upper case. "discs/Game One.cue" and "GAME ONE.bin" both give "GAME ONE".
std::string upper_stem(const fs::path& p)
{
    std::string s = p.stem().string();
    // The cast matters because toupper is undefined for negative values, which a plain char holds
    // for bytes above 127 where char is signed.
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A fov scale must be above 0, finite and at most 8.
bool fov_scale_ok(double v) { return std::isfinite(v) && v > 0.0 && v <= 8.0; }

// The widescreen engine's switches and patch sites from the game's configuration. Each list of site
// records goes over as parallel arrays of one length.
void apply_widescreen_config(const VelmoraV4::GameConfig& cfg)
{
    // The setters take their element counts as int, so sizes are narrowed here in one place.
    const auto n = [](const auto& v) { return int(v.size()); };
    g_ws_anchor_addr = cfg.ws_sprite_anchor_addr;
    g_ws_hud_sprt = cfg.ws_hud_sprt_squash ? 1 : 0;
    gpu_ws_set_auto_ui_squash(cfg.ws_auto_ui_squash);
    gpu_ws_set_auto_ui_in_place(cfg.ws_auto_ui_anchor == 1);
    g_ws_auto_ui_proportional_cfg = cfg.ws_auto_ui_size == 1 ? 1 : 0;
    gpu_ws_set_auto_ui_proportional(g_ws_auto_ui_proportional_cfg);
    gpu_ws_set_full_2d(cfg.ws_full_2d);
    const auto& bg = cfg.ws_bg2d;
    gpu_ws_bg2d_configure(bg.layer_base, bg.ring_base, bg.map_size_addr, bg.layer_stride_addr, bg.ring_cols,
                          bg.layer_count, bg.layer_struct_stride, bg.packet_cap);
    gpu_ws_set_gte_game_mode(cfg.ws_gte_game_mode);
    gpu_ws_set_precise_nclip(cfg.ws_precise_nclip);
    gpu_ws_set_gameplay_state_gate(cfg.ws_gameplay_state_addr, cfg.ws_gameplay_state_values.data(),
                                   n(cfg.ws_gameplay_state_values));

    g_ws_native_wide = cfg.ws_native_wide ? 1 : 0;
    gpu_ws_set_nw_hud_corners(cfg.ws_nw_hud_corners);
    gpu_ws_set_nw_left_hud_packet_range(cfg.ws_nw_left_hud_packet_lo, cfg.ws_nw_left_hud_packet_hi);
    gpu_ws_set_nw_backdrop(cfg.ws_nw_backdrop);
    gpu_ws_set_nw_flat_backdrop(cfg.ws_nw_flat_backdrop);
    gpu_ws_set_nw_phase_backdrop(cfg.ws_nw_phase_backdrop);
    gpu_ws_set_nw_textured_edges(cfg.ws_nw_textured_edges, cfg.ws_nw_textured_edge_scale);
    // The sense is inverted: asking for the full mirror turns the fast wide path off.
    gl_renderer_set_wide_fast(!cfg.ws_nw_full_mirror);

    // Scratch columns shared by the site lists below. Each split() empties and refills them, so
    // the setter for a list has to be called before the next split().
    std::vector<uint32_t> addrs, expected;
    // Turns a list of records into two columns in which index i of both describes the same site.
    // An empty list gives a count of 0, and the setter is still called with it.
    const auto split = [&](const auto& records) {
        addrs.clear();
        expected.clear();
        for (const auto& r : records) {
            addrs.push_back(r.address);
            expected.push_back(r.expected);
        }
    };
    split(cfg.ws_signed_x_bound);
    gpu_ws_set_signed_x_bound_sites(addrs.data(), expected.data(), n(addrs));
    gpu_ws_set_clear_reveal(cfg.ws_clear_reveal);
    gpu_ws_set_cull_guard_pixels(int(cfg.ws_cull_guard_pixels));
    gpu_ws_set_activation_guard_pixels(int(cfg.ws_cull_activation_guard_pixels));

    gpu_ws_set_explicit_cull_sites(cfg.ws_cull_bias_sites.data(), n(cfg.ws_cull_bias_sites),
                                   cfg.ws_cull_slti_sites.data(), n(cfg.ws_cull_slti_sites),
                                   cfg.ws_cull_range_sites.data(), n(cfg.ws_cull_range_sites));
    gpu_ws_set_slti_lower_cull_sites(cfg.ws_cull_slti_lower_sites.data(), n(cfg.ws_cull_slti_lower_sites));
    gpu_ws_set_bias_lower_cull_sites(cfg.ws_cull_bias_lower_sites.data(), n(cfg.ws_cull_bias_lower_sites));
    gpu_ws_set_negsub_cull_sites(cfg.ws_cull_negsub_sites.data(), n(cfg.ws_cull_negsub_sites));
    gpu_ws_set_vxrange_cull_sites(cfg.ws_cull_vxrange_sites.data(), n(cfg.ws_cull_vxrange_sites));
    gpu_ws_set_depth_cull_sites(cfg.ws_cull_depth_sites.data(), n(cfg.ws_cull_depth_sites));
    gpu_ws_set_plane_nx_sites(cfg.ws_cull_plane_nx_sites.data(), n(cfg.ws_cull_plane_nx_sites));
    gpu_ws_set_xclip_load_sites(cfg.ws_cull_xclip_load_sites.data(), n(cfg.ws_cull_xclip_load_sites));
    gpu_ws_set_branch_cull_sites(cfg.ws_cull_bltz_sites.data(), n(cfg.ws_cull_bltz_sites),
                                 cfg.ws_cull_bgez_sites.data(), n(cfg.ws_cull_bgez_sites),
                                 cfg.ws_cull_branch_keep_sites.data(), n(cfg.ws_cull_branch_keep_sites));
    gpu_ws_set_clip_edge_x_load_sites(cfg.ws_cull_clip_edge_x_load_sites.data(),
                                      n(cfg.ws_cull_clip_edge_x_load_sites),
                                      int(VelmoraV4::ws_effective_clip_edge_width(cfg)));

    // Further columns for records with more than an address and an expected word. They are filled
    // by a second loop over the same list in the same order, which keeps index i on one site
    // across all the arrays passed together.
    std::vector<uint32_t> values, more;
    split(cfg.ws_cull_keep);
    values.clear();
    for (const auto& r : cfg.ws_cull_keep)
        values.push_back(r.result);
    gpu_ws_set_cull_keep_sites(addrs.data(), expected.data(), values.data(), n(addrs));
    split(cfg.ws_cull_masked_reject);
    values.clear();
    for (const auto& r : cfg.ws_cull_masked_reject)
        values.push_back(r.reject_mask);
    gpu_ws_set_masked_reject_sites(addrs.data(), expected.data(), values.data(), n(addrs));
    split(cfg.ws_cull_scale);
    // values was last filled for the masked reject list, so it is emptied before reuse; left as it
    // was, the operands would land behind the old masks and pair with the wrong addresses.
    values.clear();
    more.clear();
    for (const auto& r : cfg.ws_cull_scale) {
        values.push_back(r.operand);
        more.push_back(r.half_extent);
    }
    gpu_ws_set_cull_scale_sites(addrs.data(), expected.data(), values.data(), more.data(), n(addrs));
    split(cfg.ws_cull_angle);
    gpu_ws_set_angle_sites(addrs.data(), expected.data(), n(addrs));

    psx_draw_distance_set_clamp_sites(cfg.draw_distance_clamp_sites.data(), n(cfg.draw_distance_clamp_sites));
    psx_mod_immediate_set_sites(cfg.mod_immediate_sites.data(), n(cfg.mod_immediate_sites));

    const auto& cone = cfg.ws_cull_aspect_cone;
    split(cfg.ws_cull_aspect_cone_sites);
    // One column per register number or threshold of a cone site. They must stay as long as addrs,
    // since a single count is passed for all eight arrays.
    std::vector<uint32_t> thresholds, objects, xs, zs, ys, guards;
    for (const auto& r : cfg.ws_cull_aspect_cone_sites) {
        thresholds.push_back(r.cosine_threshold);
        objects.push_back(r.object_reg);
        xs.push_back(r.x_reg);
        zs.push_back(r.z_reg);
        ys.push_back(r.y_reg);
        guards.push_back(r.queue_guard ? 1 : 0);
    }
    gpu_ws_set_aspect_cone(addrs.data(), expected.data(), thresholds.data(), objects.data(), xs.data(), zs.data(),
                           ys.data(), guards.data(), n(addrs), cone.forward_addr, cone.object_type_offset,
                           cone.hysteresis_pixels, cone.queue_reserve, cone.queue_count_addrs,
                           cone.queue_capacities, cone.queue_type_masks);
    gte_ws_configure_dome_sites(cfg.ws_dome_call_sites.data(), n(cfg.ws_dome_call_sites));
    gpu_ws_set_auto_hooks(cfg.ws_cull_auto_screen_x, cfg.ws_cull_auto_backdrop);
    gpu_ws_set_cull_screen_x_sites(cfg.ws_cull_screen_x_sites.data(), n(cfg.ws_cull_screen_x_sites));
    // Unlike the other site lists in this function, these two are handed over only if at least one
    // has entries; with both empty the setter is not called at all.
    if (!cfg.ws_cull_screen_w_imms.empty() || !cfg.ws_cull_screen_h_imms.empty())
        gpu_ws_set_cull_imms(cfg.ws_cull_screen_w_imms.data(), n(cfg.ws_cull_screen_w_imms),
                             cfg.ws_cull_screen_h_imms.data(), n(cfg.ws_cull_screen_h_imms));
}

}  // namespace

// Works out where overlays may begin from where the game's own image ends, then lets the
// configured floor and finally the environment replace that. With load address 0x80010000 and size
// 0x80000, lo is 0x10000 and end is 0x90000, so the floor becomes 0x90000.
void apply_overlay_limits(uint32_t load_address, uint32_t text_size, std::optional<uint32_t> configured_floor)
{
    const uint32_t lo = load_address & kPhysMask;
    const uint32_t size = text_size & kPhysMask;
    // Masked again because the sum of two masked values can carry past the physical range.
    const uint32_t end = (lo + size) & kPhysMask;
    // An image ending at or below the minimum, for example load address and size both 0, leaves
    // the floor at its previous value.
    if (end > kOverlayFloorMin)
        g_overlay_region_floor = end;
    // The image start is recorded only when it lies above 0x10000 and below the floor just
    // computed. A start of 0x18000 with the floor at 0x90000 is stored, a start of exactly 0x10000
    // is not. The test comes before the overrides, so a configured floor has no influence on it.
    if (lo >= kOverlayFloorMin + 1 && lo < g_overlay_region_floor)
        g_text_image_lo = lo;
    // A configured floor may carry segment bits, which are removed before both the test and the
    // store. Here the minimum itself is accepted, whereas the computed end has to exceed it.
    if (configured_floor && (*configured_floor & kPhysMask) >= kOverlayFloorMin)
        g_overlay_region_floor = *configured_floor & kPhysMask;
    if (const char* env = std::getenv("PSX_OVERLAY_REGION_FLOOR")) {
        // Base 0 accepts hexadecimal with 0x, octal with a leading 0, and decimal. Text that is no
        // number parses as 0, falls below the minimum and changes nothing.
        const uint32_t v = uint32_t(std::strtoul(env, nullptr, 0)) & kPhysMask;
        if (v >= kOverlayFloorMin)
            g_overlay_region_floor = v;
    }
    std::printf("velmora: overlay_region_floor = 0x%05X (game text end), text_image_lo = 0x%05X\n",
                g_overlay_region_floor, g_text_image_lo);
}

// Binds one named shortcut to one SDL controller button. Both names are checked before anything is
// written, so a false return leaves the earlier bindings as they were.
bool apply_direct_shortcut(const std::string& name, const std::string& button)
{
    // The position of a name here is the shortcut number stored in g_title_direct_shortcut and
    // also the index into hotkeys, so the two arrays have to keep the same order and length.
    static const char* const kNames[] = {"rewind", "save_state_menu", "fast_forward", "fast_forward_toggle"};
    int* const hotkeys[] = {&g_hotkey_pad_rewind, &g_hotkey_pad_save_state_menu, &g_hotkey_pad_fast_forward,
                            &g_hotkey_pad_fast_forward_toggle};
    int shortcut = -1;
    for (int i = 0; i < 4; ++i)
        if (name == kNames[i])
            shortcut = i;
    // SDL gives a negative value for a name it does not know, which the test below turns into a
    // refusal. The upper limit of 25 bounds the shift used for the hotkey code.
    const int b = SDL_GameControllerGetButtonFromString(button.c_str());
    if (shortcut < 0 || b < 0 || b > 25) {
        std::fprintf(stderr, "velmora: [controller] direct_shortcut '%s' / button '%s' not recognised; ignored\n",
                     name.c_str(), button.c_str());
        return false;
    }
    // The button is stored as its plain index here, while the hotkey holds 1000 plus a bit mask of
    // it. For "start", SDL's button 6, the index is 6 and the hotkey is 1000 + 64 = 1064.
    g_title_direct_shortcut = shortcut;
    g_title_direct_button = b;
    *hotkeys[shortcut] = 1000 + (1 << b);
    return true;
}

// Decides which graphics preset applies and writes its runtime section into cfg. It has to run
// before apply_game_config, which reads cfg.runtime, and before load_startup_settings, which uses
// the g_quality globals filled here.
void choose_graphics_preset(VelmoraV4::GameConfig& cfg, const fs::path& exe_dir)
{
    g_quality_presets = cfg.quality_presets;
    g_quality_offered = psxq::offered_mask(cfg);
    g_quality_keys = psxq::governed_keys(cfg);
    g_quality = {};
    // A game that offers no presets keeps its runtime section as configured, and the settings file
    // is neither read nor written here. g_quality has already been reset, so no older decision
    // lingers.
    if (g_quality_offered == 0)
        return;

    PsxHostInfo host{};
    psx_quality_probe_host(&host);
    const fs::path path = exe_dir / "settings.toml";
    VelmoraV4::UserSettings settings = VelmoraV4::load_user_settings(path);
    const char* redetect = std::getenv("PSX_QUALITY_REDETECT");
    // Without a visible window the decision is made with detection turned off, and the log line
    // below says so.
    const bool no_detection = g_headless || g_hidden_window;
    g_quality = psxq::decide(g_quality_offered, settings, host, std::getenv("PSX_QUALITY"), env_first_is_one(redetect),
                             quality_gl_probe, no_detection);
    const psxq::Decision& d = g_quality;
    // The preset's runtime section replaces the configured one as a whole, not key by key. The
    // lookup uses d.base and not d.preset, because preset 4 is Custom and stands on another
    // preset. If the lookup finds none, cfg.runtime stays untouched.
    if (const VelmoraV4::QualityPreset* preset = quality_preset_for(d.base))
        cfg.runtime = preset->runtime;

    const char* name = psx_quality_name(d.preset);
    if (d.no_detection) {
        std::printf("velmora: graphics preset %s (headless / hidden window: no detection)\n",
                    name ? name : "none, [video] as configured");
    } else if (d.detected_now) {
        std::printf("velmora: graphics preset detected: %s (%s; %s)%s\n", name ? name : "none",
                    d.classification.c_str(), d.summary.c_str(),
                    d.gl_renderer ? "" : " [no GL probe: this run only, not saved]");
    } else {
        // For Custom the line also names the preset it is based on, in the form "name (from
        // base)"; for the others the three middle strings are empty.
        const bool custom = d.preset == 4;
        const char* base = custom ? psx_quality_name(d.base) : nullptr;
        std::printf("velmora: graphics preset %s%s%s%s%s\n", name ? name : "none", custom ? " (from " : "",
                    custom && base ? base : "", custom ? ")" : "", d.forced ? " (PSX_QUALITY, this run only)" : "");
    }
    if (d.new_hardware)
        std::printf("velmora: new hardware since your graphics settings were made; your Custom settings are kept "
                    "(Re-detect in Settings -> Display)\n");
    // A settings file that failed to parse is never saved over here. Writing it would destroy the
    // player's text before load_startup_settings can move it aside.
    if (d.save && !settings.syntax_error) {
        psxq::record(settings, d);
        if (!VelmoraV4::save_user_settings(path, settings))
            std::fprintf(stderr, "velmora: could not save the graphics preset to %s\n", path.c_str());
    }
}

// Builds the title as the game's name, a dash and the base window title. A game named "Foo" under
// the base title "Velmora" gives "Foo — Velmora".
std::string startup_window_title(const StartupState& st, const fs::path& disc)
{
    // A title set by the game's configuration is used verbatim, without the game's name in front.
    if (st.window_title_fixed)
        return st.window_title;
    const std::string name = !st.title.empty() ? st.title : disc.stem().string();
    // Avoids a title that starts with a bare dash when there is no name, and one that says the
    // same thing twice when both are equal.
    if (name.empty() || name == st.window_title)
        return st.window_title;
    return name + " \u2014 " + st.window_title;
}

// Applies the game's own defaults, the lowest layer. An optional value that is absent leaves its
// global as it was, while fields read with value_or are written either way. apply_user_settings
// depends on several results of this function, among them vulkan_offered, the disc roster and the
// fast boot and BIOS defaults.
void apply_game_config(StartupState& st, const VelmoraV4::GameConfig& cfg, const StartupRuntimeValues& rt)
{
    // Identity, players and what netplay expects of the disc.
    st.title = cfg.name;
    st.game_id = cfg.id;
    st.region = cfg.region;
    st.players = cfg.players;
    // Only one or two offline pads are used: a player count of 0 or 1 gives 1, and 4 gives 2.
    g_offline_pad_count = st.players < 2 ? 1 : 2;
    g_lnch_expected_serial = cfg.id;
    // Reset as a whole first, so a field that is not assigned below cannot keep a value from an
    // earlier configuration.
    g_netplay_disc_expect = {};
    g_netplay_disc_expect.require_cue = cfg.require_cue;
    g_netplay_disc_expect.required_tracks = cfg.required_tracks;
    g_netplay_disc_expect.has_required_leadout_lba = cfg.has_required_leadout_lba;
    g_netplay_disc_expect.required_leadout_lba = cfg.required_leadout_lba;
    g_netplay_disc_expect.required_disc_fp = cfg.required_disc_fp;

    // Split screen.
    g_netplay_local_viewport = cfg.local_viewport == "vertical_split" ? 1 : 0;
    const std::string& aspect = cfg.local_viewport_aspect;
    // An empty or unknown aspect name ends up as 0, like a configuration that names none.
    g_netplay_local_viewport_aspect = aspect == "16:9" ? 1 : aspect == "21:9" ? 2 : aspect == "adaptive" ? 3
                                    : aspect == "fixed" ? 4 : 0;
    gpu_ws_set_local_viewport_width_sites(cfg.local_viewport_width_sites.data(),
                                          int(cfg.local_viewport_width_sites.size()));
    g_netplay_local_viewport_projection = cfg.local_viewport_renderer == "projection" ? 1 : 0;
    // Native wide viewports need the vertical split and a renderer other than projection, so both
    // globals have to be set before this call.
    gpu_ws_set_local_viewport_native_wide(!g_netplay_local_viewport_projection && g_netplay_local_viewport == 1);
    gpu_ws_set_local_viewport_state_gate(cfg.local_viewport_state_addr, cfg.local_viewport_state_values.data(),
                                         int(cfg.local_viewport_state_values.size()));

    // Content negotiation.
    bool negotiation = cfg.content_negotiation;
    // The mod profile can only add negotiation. A true in the configuration settles it, and a
    // false there still lets a profile with a settings package turn it on.
    if (!negotiation) {
        const VIDOdeNetplayProfile* profile = psx_mod_netplay_profile();
        negotiation = profile && profile->settings_package;
    }
    g_netplay_content_negotiation = negotiation ? 1 : 0;
    VelmoraV4::mod_runtime_set_netplay_content_negotiation(negotiation);

    // Disc roster and per-disc expectations.
    st.disc_roster = cfg.discs;
    // Both maps are rebuilt from scratch, keyed by upper_stem. The lists are matched by index and
    // may be shorter than the roster; an empty entry gets no key. With discs A.cue and B.cue and
    // serials "" and "X", the map holds only "B" with "X". If two discs share a stem, the later
    // one wins.
    g_disc_serials.clear();
    g_disc_netplay_fps.clear();
    for (size_t i = 0; i < cfg.discs.size(); ++i) {
        if (i < cfg.disc_serials.size() && !cfg.disc_serials[i].empty())
            g_disc_serials[upper_stem(cfg.discs[i])] = cfg.disc_serials[i];
        if (i < cfg.required_disc_fps.size() && !cfg.required_disc_fps[i].empty())
            g_disc_netplay_fps[upper_stem(cfg.discs[i])] = cfg.required_disc_fps[i];
    }
    // The first disc of the set is the default. A disc path or a disc number from the user
    // settings may replace it later, and an empty roster leaves the path alone.
    if (!st.disc_roster.empty())
        st.disc_path = st.disc_roster.front();

    if (rt.memcard_dir)
        st.memcard_dir = *rt.memcard_dir;
    // The fixed flag is what makes startup_window_title return this text without the game's name.
    if (rt.window_title) {
        st.window_title = *rt.window_title;
        st.window_title_fixed = true;
    }

    // Translation.
    const std::string default_language = rt.language.value_or("en");
    text_xlate_init(cfg.project_root.c_str(), default_language.c_str());
    st.language = default_language;
    st.languages = rt.languages;

    st.disc_speed = rt.disc_speed;
    st.instant_max_per_frame = rt.instant_max_per_frame.value_or(0);

    // These keys only produce a message here; no setting is changed by them.
    if (rt.turbo_loads || rt.offer_turbo_loads)
        std::printf("velmora: game.toml [runtime] %s%s%s is DEPRECATED and ignored; load acceleration is off unless "
                    "the player enables the \"Fast Loading (host pacing)\" mod. Remove the key from game.toml.\n",
                    rt.turbo_loads ? "turbo_loads" : "", rt.turbo_loads && rt.offer_turbo_loads ? " / " : "",
                    rt.offer_turbo_loads ? "offer_turbo_loads" : "");
    if (rt.turbo_audio_sink) {
        g_turbo_audio_sink_config_enabled = g_turbo_audio_sink_enabled = 1;
        std::printf("velmora: turbo_audio_sink enabled (opt-in)\n");
    }

    // Idle skipping.
    const char* idle_env = std::getenv("PSX_IDLE_SKIP");
    // Once the variable exists it decides alone, in both directions: "0" or an empty value turns
    // skipping off even if the game's configuration asks for it.
    g_idle_skip_enabled = idle_env ? env_first_is_one(idle_env) : rt.idle_skip.value_or(false);
    std::printf("velmora: idle_skip %s%s\n", g_idle_skip_enabled ? "enabled" : "disabled",
                idle_env ? " (environment override)" : "");
    // The writer and the store tracker are registered whether or not skipping is on.
    psx_idle_skip_set_host_writer(psx_host_write_word);
    psx_idle_skip_set_store_tracker(&g_psx_track_last_store, &g_guest_last_store_addr, &g_guest_last_store_val);
    const char* ext_env = std::getenv("PSX_IDLE_SKIP_EXT");
    g_idle_skip_ext = ext_env ? env_first_is_one(ext_env) : rt.idle_skip_store_counters.value_or(false);
    psx_idle_skip_set_store_counter_sites(rt.idle_skip_store_counter_sites.data(),
                                          int(rt.idle_skip_store_counter_sites.size()));
    if (g_idle_skip_enabled && g_idle_skip_ext) {
        // The count is logged because the feature works from the listed sites: switched on with an
        // empty list it skips nothing, and the message says so.
        const size_t n = rt.idle_skip_store_counter_sites.size();
        std::printf("velmora: idle_skip store-counter loops on%s, %zu audited site(s)%s\n",
                    ext_env ? " (environment override)" : "", n, n == 0 ? " -- none listed, so nothing is skipped" : "");
    }

    psx_precise_slice_init_from_env();
    for (uint32_t site : cfg.event_horizon_sites)
        psx_vsync_query_hle_add_event_horizon_site(site);
    for (uint32_t site : cfg.event_horizon_extra_sites)
        psx_vsync_query_hle_add_extra_event_horizon_site(site);

    // Video.
    if (rt.supersampling)
        g_video_scale = *rt.supersampling;
    if (rt.internal_resolution)
        g_video_internal_res = *rt.internal_resolution;
    // 0 leaves the window to the display's size.
    if (rt.window_width && *rt.window_width >= 1)
        g_video_win_w = *rt.window_width;
    if (rt.renderer)
        g_video_renderer = *rt.renderer;
    // The two halves of the ratio are taken together or not at all, so a numerator is never
    // combined with the denominator of another layer.
    if (rt.aspect_w && rt.aspect_h) {
        g_video_aspect_num = *rt.aspect_w;
        g_video_aspect_den = *rt.aspect_h;
    }
    g_fov_scale = psx_projection_scale_load_config(cfg.config_path.c_str());
    if (rt.low_latency_input)
        g_low_latency_input = *rt.low_latency_input;
    if (rt.render_thread)
        g_render_thread = *rt.render_thread;
    if (rt.frame_generation)
        g_frame_generation = *rt.frame_generation;

    // Guest cycle scale.
    psx_guest_cycle_scale_set_gated(rt.guest_cycle_scale_gated);
    const char* gcs_env = std::getenv("PSX_GCS_BATCH");
    g_psx_gcs_batch = gcs_env ? env_first_is_one(gcs_env) : rt.guest_cycle_scale_batch.value_or(false);
    // The gate is emptied before its conditions are added, otherwise conditions from an earlier
    // call would stay in force next to the new ones.
    psx_guest_cycle_scale_ram_gate_clear();
    psx_guest_cycle_scale_set_ram_reader(gcs_gate_read_ram);
    for (const auto& p : rt.guest_cycle_scale_gate)
        psx_guest_cycle_scale_ram_gate_add(p.addr, p.size, p.mask, p.value);
    // The configured scale, or 1 if there is none, is set first and a usable environment value
    // then replaces it. PSX_GUEST_CYCLE_SCALE=3 ends as 3, while "0", a negative number or plain
    // text fails the test and the configured scale stays.
    psx_guest_cycle_scale_set(rt.guest_cycle_scale.value_or(1));
    if (const char* scale_env = std::getenv("PSX_GUEST_CYCLE_SCALE"); scale_env && std::atoi(scale_env) >= 1)
        psx_guest_cycle_scale_set(uint32_t(std::atoi(scale_env)));
    // The value is read back from the scaler, so the message covers both sources. A scale of 1
    // changes nothing and is not reported.
    if (const uint32_t scale = psx_guest_cycle_scale_config(); scale != 1)
        std::fprintf(stderr,
                     "[timing] guest_cycle_scale %u%s%s (instructions charge 1/%u of their guest cycles; "
                     "VBlank/timers/CD/SPU/DMA unchanged)\n",
                     scale, rt.guest_cycle_scale_gate.empty() ? "" : ", RAM gate",
                     rt.guest_cycle_scale_gated ? ", mod gate" : "", scale);

    if (rt.present_thread)
        g_present_thread = *rt.present_thread;
    if (rt.vsync)
        g_video_vsync = *rt.vsync;
    if (rt.frame_interpolation)
        g_frame_interpolation = *rt.frame_interpolation;
    if (rt.frame_interpolation_fps)
        g_frame_interpolation_fps = *rt.frame_interpolation_fps;
    if (rt.geometry_correction)
        g_video_geometry_correction = *rt.geometry_correction;
    if (rt.perspective_texturing)
        g_video_perspective_texturing = *rt.perspective_texturing;
    if (rt.pgxp_cpu_mode)
        g_video_pgxp_cpu_mode = *rt.pgxp_cpu_mode;
    if (rt.pgxp_depth_buffer)
        g_video_pgxp_depth_buffer = *rt.pgxp_depth_buffer;
    g_video_pgxp_mod_only = cfg.runtime.pgxp_mod_only ? 1 : 0;
    if (rt.dynamic_resolution)
        g_video_dynres = *rt.dynamic_resolution;
    if (rt.antialiasing_mode)
        g_video_post_aa = *rt.antialiasing_mode;
    if (rt.bloom)
        g_video_bloom = *rt.bloom;
    if (rt.post_shader)
        g_video_post_shader = rt.post_shader->string();
    g_fmv_skip_total_table = rt.fmv_skip_total_table;
    g_fmv_skip_movie_id = rt.fmv_skip_movie_id;
    // 0 means no total was configured and must not overwrite the global, unlike the neighbouring
    // fields, which are copied whatever they hold.
    if (rt.fmv_skip_end_total != 0)
        g_fmv_skip_end_total = rt.fmv_skip_end_total;
    g_fmv_skip_no_xa = rt.fmv_skip_no_xa ? 1 : 0;
    g_fmv_skip_no_xa_hold = rt.fmv_skip_no_xa_hold;

    apply_widescreen_config(cfg);
    // Kept in the state because apply_user_settings consults it before it accepts a Vulkan choice.
    st.vulkan_offered = cfg.offer_vulkan;
    if (!cfg.ws_backdrop_x_sites.empty())
        psx_ws_set_backdrop_sites(cfg.ws_backdrop_x_sites.data(), int(cfg.ws_backdrop_x_sites.size()));

    if (rt.spu_hq)
        g_audio_spu_hq = *rt.spu_hq;
    if (rt.buffer_ms)
        st.audio_buffer_ms = *rt.buffer_ms;
    if (rt.auto_skip_fmv)
        g_auto_skip_fmv = *rt.auto_skip_fmv;
    g_jogcon_ffb = rt.jogcon_ffb;
    g_jogcon_ffb_invert = rt.jogcon_ffb_invert;
    if (g_jogcon_ffb)
        std::printf("velmora: EXPERIMENTAL JogCon force feedback on by the title's default (wheels only; the "
                    "player setting overrides)\n");
    if (!rt.direct_shortcut.empty())
        apply_direct_shortcut(rt.direct_shortcut, rt.direct_shortcut_button);

    // Controller.
    if (rt.p1_mode)
        st.p1_mode = st.cfg_p1_mode = *rt.p1_mode;
    if (rt.p2_mode)
        st.p2_mode = st.cfg_p2_mode = *rt.p2_mode;
    if (rt.p1_device)
        st.p1_device = *rt.p1_device;
    if (rt.p2_device)
        st.p2_device = *rt.p2_device;
    // The two fields have different fallbacks when no deadzone is configured: 3277 for the second
    // pad and -1 for the general one. The first pad gets its value in apply_user_settings, which
    // falls back on the second pad's.
    st.p2_deadzone = rt.deadzone.value_or(3277);
    st.deadzone = rt.deadzone.value_or(-1);
    if (rt.anti_deadzone)
        st.anti_deadzone = *rt.anti_deadzone;
    st.lock_mode = rt.lock_mode;
    st.lock_device = rt.lock_device;
    if (rt.multitap)
        st.multitap = *rt.multitap;
    // Port 2 passes true; any other number passes false.
    if (rt.multitap_port)
        sio_set_multitap_port(*rt.multitap_port == 2);
    // The state, the serial port code and the launcher each hold this switch, so the three are
    // written together here and wherever else it changes.
    if (rt.multitap_analog) {
        st.multitap_analog = *rt.multitap_analog;
        sio_set_multitap_analog(st.multitap_analog);
        g_lnch_multitap_analog = st.multitap_analog;
    }
    sio_set_legacy_cfg(rt.legacy_pad_config);

    if (env_switch_on("PSX_GL_FORCE_CPU_PRESENT"))
        g_gl_fbo_present = 1;

    // Boot and BIOS defaults.
    st.fast_boot = st.fast_boot_default = rt.fast_boot.value_or(false);
    st.bios_hle = st.bios_hle_default = rt.bios_hle.value_or(false);
    st.keep_intro = rt.keep_intro.value_or(false);
    VelmoraV4::mod_runtime_set_hide_hidden_features(rt.hide_hidden_mod_features);
    s_openbios_allowed = rt.openbios.value_or(false) ? 1 : 0;
    if (rt.hle_scheduler)
        psx_hle_scheduler_set_default(*rt.hle_scheduler);

    apply_overlay_limits(cfg.load_address, cfg.text_size, rt.overlay_region_floor);

    // The details are filled in only when the cache is on. The has_ flags keep a command that was
    // set to an empty string apart from one that was not set, as both arrive as "".
    st.overlay_cache = rt.overlay_cache;
    if (rt.overlay_cache) {
        st.overlay.project_root = cfg.project_root;
        st.overlay.game_id = cfg.id;
        st.overlay.native_block = rt.overlay_native_block;
        st.overlay.backend = rt.overlay_backend;
        st.overlay.has_compile_cmd = rt.overlay_autocompile_cmd.has_value();
        st.overlay.compile_cmd = rt.overlay_autocompile_cmd.value_or("");
        st.overlay.has_compile_cmd_tcc = rt.overlay_autocompile_cmd_tcc.has_value();
        st.overlay.compile_cmd_tcc = rt.overlay_autocompile_cmd_tcc.value_or("");
        st.overlay.capture_history = rt.overlay_capture_history;
        st.overlay.capture_persist_dir = rt.overlay_capture_persist_dir;
    }
    st.debug_port = rt.debug_port.value_or(0);
}

// Reads the player's settings for this run. It relies on choose_graphics_preset having filled the
// g_quality globals. After a parse failure or an oversized file it returns a result with no
// settings at all and only syntax_error set.
StartupUserValues load_startup_settings(const fs::path& path)
{
    VelmoraV4::UserSettings loaded = VelmoraV4::load_user_settings(path);
    // Presets 0 to 3 are fixed, so the keys they govern are masked in the loaded copy and the
    // preset's values stay in force. Custom, number 4, is outside the range and lets the player's
    // own values through. The file on disk is not changed by this.
    if (g_quality_offered && g_quality.preset >= 0 && g_quality.preset <= 3)
        psxq::mask_user_settings(loaded, g_quality_keys);
    StartupUserValues user = startup_user_values(loaded);
    if (!user.syntax_error)
        return user;
    // A broken file is kept aside for the player to mend; this run goes on without any setting.
    const fs::path bad = fs::path(path.string() + ".bad");
    // An earlier .bad file is removed first, so only the latest broken file is kept. The rename
    // overwrites ec, which means moved reflects the rename alone; a failed or needless removal
    // does not count.
    std::error_code ec;
    fs::remove(bad, ec);
    fs::rename(path, bad, ec);
    const bool moved = !ec;
    const bool too_large = user.too_large_bytes != 0;
    // Shifting by 20 turns bytes into whole MiB, for instance 4194304 into 4. The message tells
    // the two causes apart because the remedy differs: shortening the file or mending its syntax.
    const std::string what =
        too_large ? "settings.toml is " + std::to_string(user.too_large_bytes) + " bytes, more than the " +
                        std::to_string(HOST_FS_CONFIG_MAX_BYTES >> 20) +
                        " MiB a settings file may have, so it was not read and ALL settings in it were ignored"
                  : std::string("settings.toml has a TOML syntax error, so ALL settings in it were ignored");
    const std::string text =
        what + " this run (renderer, BIOS/disc paths, everything).\n\n" +
        (moved ? "The broken file was preserved as:\n" + bad.string()
               : "The broken file was left at:\n" + path.string()) +
        (too_large ? "\n\nShorten it and restore the file" : "\n\nFix the syntax error and restore the file") +
        ", or set your options again from the in-game menu (a fresh settings.toml will be written).";
    host_report(HOST_MESSAGE_WARNING, "Settings file ignored", text.c_str());
    // A fresh object is returned in place of the loaded one, so no value that was read before the
    // error can slip into this run.
    StartupUserValues none;
    none.syntax_error = true;
    return none;
}

// Lets the environment set the field of view scale over whatever the configuration or the settings
// gave. A bad value is reported and the earlier scale stays.
void apply_fov_scale_env(void)
{
    const char* env = std::getenv("PSX_GTE_FOV_SCALE");
    if (!env)
        return;
    char* end = nullptr;
    // strtod reports overflow and underflow through errno but never clears it, so an old error
    // would otherwise reject a good number.
    errno = 0;
    const double v = std::strtod(env, &end);
    // If end has not moved, nothing was parsed, as with an empty string. Trailing blanks are then
    // skipped, and whatever is left rejects the value: "1.5 " is accepted, "1.5x" and "9" are not.
    bool ok = end != env && errno == 0;
    while (ok && *end && std::isspace(static_cast<unsigned char>(*end)))
        ++end;
    if (ok && !*end && fov_scale_ok(v))
        g_fov_scale = v;
    else
        std::fprintf(stderr, "velmora: PSX_GTE_FOV_SCALE=\"%s\" ignored (must be a number > 0 and <= 8)\n", env);
}

// Applies the player's settings over the game's defaults. Paths are anchored on the program's
// directory, and a BIOS or disc given on the command line beats the stored one. It has to follow
// apply_game_config, whose values serve as fallbacks, and precede apply_startup_overrides, which
// takes some of these settings back.
void apply_user_settings(StartupState& st, StartupCommandLine& cli, const StartupUserValues& u, const char* argv0,
                         const fs::path& exe_dir)
{
    // The setting can only switch skipping on; a stored false does not undo a true that is already
    // in the state.
    if (u.skip_launcher && *u.skip_launcher)
        st.skip_launcher = true;
    if (u.renderer) {
        st.renderer_configured = true;
        g_video_renderer = *u.renderer;
        // Renderer 2 is Vulkan and falls back to 1, OpenGL, if the game does not offer it.
        // renderer_configured stays true, since the player did make a choice.
        if (g_video_renderer == 2 && !st.vulkan_offered) {
            g_video_renderer = 1;
            std::printf("velmora: settings requested Vulkan, but this game does not offer Vulkan in the launcher; "
                        "using OpenGL.\n");
        }
    }
    // An empty name clears the stored one, whereas the empty lobby address below is ignored and
    // the current address stays.
    if (u.player_name)
        st.player_name = u.player_name->empty() ? std::nullopt : u.player_name;
    if (u.lobby_url && !u.lobby_url->empty())
        g_lnch_lobby_url = *u.lobby_url;
    // The player's supersampling cancels an internal resolution that came from the game's
    // configuration. The player's own internal resolution is applied after it, so it survives if
    // both are set.
    if (u.supersampling) {
        g_video_scale = *u.supersampling;
        g_video_internal_res = 0;
    }
    if (u.internal_resolution)
        g_video_internal_res = *u.internal_resolution;
    if (u.render_thread)
        g_render_thread = *u.render_thread;
    if (u.fov_scale) {
        if (fov_scale_ok(*u.fov_scale))
            g_fov_scale = *u.fov_scale;
        else
            std::fprintf(stderr, "velmora: settings.toml [video] fov_scale %g ignored (must be > 0 and <= 8)\n",
                         *u.fov_scale);
    }
    // Called after the settings value is stored, so the environment wins. It also runs when the
    // settings hold no scale.
    apply_fov_scale_env();
    if (u.auto_skip_fmv)
        g_auto_skip_fmv = *u.auto_skip_fmv;
    if (u.turbo_loads && *u.turbo_loads)
        std::printf("velmora: settings.toml [video] turbo_loads = true is DEPRECATED and ignored; enable the \"Fast "
                    "Loading (host pacing)\" mod instead. The stale key is dropped on the next settings save.\n");
    // Goes back to the game's default and not to the current value when the player has none, so
    // the result does not depend on earlier changes to the state.
    st.fast_boot = u.fast_boot.value_or(st.fast_boot_default);
    st.bios_hle = u.bios_hle.value_or(st.bios_hle_default);
    if (u.fullscreen)
        g_fullscreen = *u.fullscreen;
    // The live video settings save these; the player's own values are the ones in force.
    if (u.texture_filtering)
        g_video_texfilter = *u.texture_filtering;
    if (u.fmv_filter)
        g_video_fmv_filter = *u.fmv_filter;
    if (u.scanlines)
        g_video_scanlines = *u.scanlines;
    // A strength outside 0 to 1 is dropped, not clamped; NaN fails both comparisons and is dropped
    // too.
    if (u.scanline_strength && *u.scanline_strength >= 0.0 && *u.scanline_strength <= 1.0)
        g_video_scanline_strength = float(*u.scanline_strength);
    if (u.antialiasing)
        g_video_aa = *u.antialiasing;
    if (u.dynamic_resolution)
        g_video_dynres = *u.dynamic_resolution;
    if (u.dynamic_resolution_min)
        g_video_dynres_min = *u.dynamic_resolution_min;
    if (u.window_width && *u.window_width >= 1)
        g_video_win_w = *u.window_width;
    if (u.aspect_w && u.aspect_h) {
        g_video_aspect_num = *u.aspect_w;
        g_video_aspect_den = *u.aspect_h;
    }
    if (u.spu_hq)
        g_audio_spu_hq = *u.spu_hq;
    if (u.volume)
        host_volume_set(*u.volume);
    // Setting bios_given makes the stored path count as a given BIOS from here on, just like one
    // named on the command line.
    if (u.bios_path && !u.bios_path->empty() && !cli.bios_on_command_line) {
        cli.bios_path = anchor_on_exe_dir(argv0, *u.bios_path).string();
        cli.bios_given = true;
    }
    if (u.disc_path && !cli.disc)
        st.disc_path = resolve_persisted_disc_path(*u.disc_path, exe_dir);
    if (u.disc_selected && !st.disc_roster.empty()) {
        const int n = int(st.disc_roster.size());
        // Disc numbers start at 1. With three discs, 0 becomes 1 and 7 becomes 3.
        st.disc_selected = *u.disc_selected < 1 ? 1 : *u.disc_selected > n ? n : *u.disc_selected;
    }
    // The multi-disc choice: a remembered disc number wins over a remembered path that names
    // another disc of the set.
    if (!cli.disc && st.disc_roster.size() >= 2) {
        // Without a remembered number the number is derived from the path: a match at index 1
        // selects disc 2, and a path outside the set leaves the selection alone.
        if (!u.disc_selected) {
            const int idx = roster_index_for_disc(st.disc_roster, st.disc_path);
            if (idx >= 0)
                st.disc_selected = idx + 1;
        } else if (*u.disc_selected >= 1 && *u.disc_selected <= int(st.disc_roster.size())) {
            const fs::path& chosen = st.disc_roster[size_t(*u.disc_selected - 1)];
            // Stems are compared, not whole paths, so a remembered path to the same disc in
            // another folder or with another extension is kept. Only a path to a different disc,
            // or none, is replaced by the roster entry.
            if (st.disc_path.empty() || upper_stem(st.disc_path) != upper_stem(chosen))
                st.disc_path = chosen;
        }
        // Done last, after the choice is final, so whichever path won is turned into the one to
        // mount.
        if (!st.disc_path.empty())
            st.disc_path = VelmoraV4::resolve_disc_path(st.disc_path).mount_path;
    }
    if (u.memcard_dir)
        st.memcard_dir = anchor_on_exe_dir(argv0, *u.memcard_dir);
    if (u.card1)
        st.card1 = anchor_on_exe_dir(argv0, *u.card1);
    if (u.card2)
        st.card2 = anchor_on_exe_dir(argv0, *u.card2);
    // Both cards are enabled unless the player has switched one off.
    st.card1_enabled = u.enable1.value_or(true);
    st.card2_enabled = u.enable2.value_or(true);
    if (u.multitap)
        st.multitap = *u.multitap;
    if (u.jogcon_force_feedback)
        psx_jogcon_ffb_set_player_enabled(*u.jogcon_force_feedback);
    if (u.multitap_analog) {
        st.multitap_analog = *u.multitap_analog;
        sio_set_multitap_analog(st.multitap_analog);
        g_lnch_multitap_analog = st.multitap_analog;
    }
    if (u.language)
        st.language = *u.language;
    if (u.p1_device)
        st.p1_device = *u.p1_device;
    if (u.p1_mode)
        st.p1_mode = *u.p1_mode;
    // Reads p2_deadzone before the player's value for the second pad is stored a few lines below,
    // so the fallback is the game's default. Moved after that, the second pad's setting would leak
    // into the first.
    st.p1_deadzone = u.p1_deadzone.value_or(st.p2_deadzone);
    if (u.p2_device)
        st.p2_device = *u.p2_device;
    if (u.p2_mode)
        st.p2_mode = *u.p2_mode;
    if (u.p2_deadzone)
        st.p2_deadzone = *u.p2_deadzone;
    if (u.deadzone)
        st.deadzone = *u.deadzone;
    g_offline_pad_count = st.players < 2 ? 1 : 2;
    if (u.low_latency_input)
        g_low_latency_input = *u.low_latency_input;
    if (u.present_thread)
        g_present_thread = *u.present_thread;
    if (u.frame_generation)
        g_frame_generation = *u.frame_generation;
    if (u.vsync)
        g_video_vsync = *u.vsync;
    if (u.frame_interpolation)
        g_frame_interpolation = *u.frame_interpolation;
    if (u.frame_interpolation_fps)
        g_frame_interpolation_fps = *u.frame_interpolation_fps;
    if (u.geometry_correction)
        g_video_geometry_correction = *u.geometry_correction;
    if (u.perspective_texturing)
        g_video_perspective_texturing = *u.perspective_texturing;
}

// Takes back what neither the player nor the game's configuration may decide, then applies the
// last environment switches. It has to run after apply_user_settings, which writes the same
// globals.
void apply_startup_overrides(StartupState& st)
{
    // Cleared first, so the flag is set only by the locked case below.
    g_force_digital_pads = 0;
    if (st.lock_mode) {
        st.p1_mode = st.cfg_p1_mode;
        st.p2_mode = st.cfg_p2_mode;
        // When the locked mode is 2 for both players, digital pads are forced and the analog
        // multitap is switched off in all three places that hold it.
        if (st.p1_mode == 2 && st.p2_mode == 2) {
            g_force_digital_pads = 1;
            sio_set_multitap_analog(0);
            g_lnch_multitap_analog = 0;
            st.multitap_analog = false;
        }
    }
    // Settings that mods own on this console, whichever layer set them.
    if (g_auto_skip_fmv) {
        std::printf("velmora: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value\n");
        g_auto_skip_fmv = 0;
    }
    if (g_turbo_loads_enabled) {
        std::printf("velmora: Turbo loads is mod-owned on PSX; ignoring the legacy value\n");
        g_turbo_loads_enabled = 0;
    }
    // Both values are cleared together, so neither a stored switch nor a stored rate can bring
    // interpolation back. Only the environment variables further down can.
    if (g_frame_interpolation || g_frame_interpolation_fps) {
        std::printf("velmora: Frame interpolation is mod-owned for this title; ignoring the legacy Settings value\n");
        g_frame_interpolation = g_frame_interpolation_fps = 0;
    }
    // Any ratio other than exactly 4 and 3 is replaced, including an equal one written
    // differently, such as 8:6.
    if (g_video_aspect_num != 4 || g_video_aspect_den != 3) {
        std::printf("velmora: widescreen is mod-owned on PSX; clamping display aspect %d:%d -> 4:3\n",
                    g_video_aspect_num, g_video_aspect_den);
        g_video_aspect_num = 4;
        g_video_aspect_den = 3;
    }
    // The environment comes last, so it can turn frame interpolation back on.
    if (const char* v = std::getenv("PSX_LOW_LATENCY_INPUT"))
        g_low_latency_input = std::atoi(v) != 0;
    if (const char* v = std::getenv("PSX_VSYNC"))
        g_video_vsync = std::atoi(v);
    if (const char* v = std::getenv("PSX_SMOOTH_60FPS"))
        g_smooth_60fps = std::atoi(v) != 0;
    if (const char* v = std::getenv("PSX_FRAME_INTERPOLATION"))
        g_frame_interpolation = std::atoi(v) != 0;
    if (const char* v = std::getenv("PSX_FRAME_INTERPOLATION_FPS")) {
        // Accepts 0 or at least 90. A value such as 60 is ignored and leaves the 0 set above, and
        // text that is no number parses as 0.
        const int fps = std::atoi(v);
        if (fps == 0 || fps >= 90)
            g_frame_interpolation_fps = fps;
    }
}

// Fixes the directory for memory cards and other writable state. It returns false only if the
// directory named on the command line cannot be created. It must follow apply_user_settings, which
// would otherwise put the stored directory and card paths back.
bool settle_memcard_dir(StartupState& st, const StartupCommandLine& cli, const fs::path& exe_dir)
{
    if (cli.memcard_dir) {
        fs::path dir = *cli.memcard_dir;
        // A relative path is taken from the program's directory, not from the working directory:
        // "saves/../cards" under /opt/game becomes /opt/game/cards.
        if (!dir.is_absolute())
            dir = exe_dir / dir;
        st.memcard_dir = dir.lexically_normal();
        // Card paths from the settings are dropped, since they could point outside the directory
        // that was just asked for.
        st.card1.clear();
        st.card2.clear();
        std::error_code ec;
        // A directory that already exists is no error, so the same command line works on every
        // run.
        fs::create_directories(st.memcard_dir, ec);
        if (ec) {
            std::fprintf(stderr, "velmora: cannot create --memcard-dir %s: %s\n", st.memcard_dir.c_str(),
                         ec.message().c_str());
            return false;
        }
        std::printf("velmora: CLI writable-state directory = %s\n", st.memcard_dir.c_str());
    }
    if (st.memcard_dir.empty())
        st.memcard_dir = exe_dir;
    return true;
}

// Hands the option fields listed next to the game's configuration to the persistence code. It
// needs the final memcard_dir, so it belongs after settle_memcard_dir. Without a loaded game or
// with an empty list it does nothing.
void arm_game_options(const StartupState& st, const fs::path& config_path)
{
    if (!st.game_loaded)
        return;
    try {
        const VelmoraV4::GameOptions options = VelmoraV4::load_game_options(config_path.parent_path() /
                                                                            "game_options.toml");
        if (options.empty())
            return;
        std::vector<uint32_t> addrs;
        std::vector<int32_t> sizes, mins, maxs;
        // These pointers borrow the strings inside options, so options must not be changed or
        // destroyed before the call that uses them.
        std::vector<const char*> names;
        for (const VelmoraV4::GameOption& o : options) {
            addrs.push_back(o.addr);
            sizes.push_back(o.size);
            names.push_back(o.name.c_str());
            // Limits are clamped into 32 bits, so a maximum of 4294967295 becomes 2147483647 and
            // does not wrap to -1. A field without a range gets the full 32-bit span.
            mins.push_back(o.has_range ? int32_t(std::clamp<int64_t>(o.min, INT32_MIN, INT32_MAX)) : INT32_MIN);
            maxs.push_back(o.has_range ? int32_t(std::clamp<int64_t>(o.max, INT32_MIN, INT32_MAX)) : INT32_MAX);
        }
        // Each game has its own values file named after its id; a game without an id uses
        // "game.options".
        const fs::path values = st.memcard_dir / ((st.game_id.empty() ? std::string("game") : st.game_id) + ".options");
        const int count = int(options.size());
        game_options_configure(values.c_str(), addrs.data(), sizes.data(), names.data(), mins.data(), maxs.data(),
                               count);
        std::printf("velmora: game options persistence armed (%d field(s)) -> %s\n", count, values.c_str());
    } catch (const std::exception& e) {
        // A faulty options file costs only this feature: the error is logged and startup goes on.
        std::fprintf(stderr, "velmora: game_options.toml ignored: %s\n", e.what());
    }
}
