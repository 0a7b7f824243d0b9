// The one place that reads game.toml's runtime block and settings.toml for start-up. Members are
// taken when the record has them, so a record that grows more settings needs no change here.
#include "host/startup_config.h"

namespace {

// dst = rec.val when rec.has is set.
#define TAKE_IF_SET(dst, rec, has, val)                   \
    if constexpr (requires { rec.has; rec.val; }) {       \
        if (rec.has)                                      \
            dst = rec.val;                                \
    }
// dst = rec.val as it stands.
#define TAKE(dst, rec, val)                \
    if constexpr (requires { rec.val; }) { \
        dst = rec.val;                     \
    }

// This has to be a template. A requires test for a missing member yields false just when the
// record's type is a template parameter; in an ordinary function the same missing member would
// stop the build. For a record without disc_speed, the whole disc_speed step is dropped at compile
// time.
template <class R>
StartupRuntimeValues runtime_values_from(const R& r)
{
    // Whatever the steps below don't take keeps the initial value that StartupRuntimeValues gives
    // it.
    StartupRuntimeValues v;
    // The flag and the value must both exist in the record for this step to be compiled. A
    // misspelled member name therefore gives no error: the step vanishes and the setting silently
    // keeps its initial value, so check names here with care.
    TAKE_IF_SET(v.window_title, r, has_window_title, window_title);
    TAKE_IF_SET(v.memcard_dir, r, has_memcard_dir, memcard_dir);
    // Taken with no flag, so the record's own value replaces the initial one in v even if nobody
    // set it in the file. A setting that must tell "not set" from "set to the default" needs the
    // flagged form instead.
    TAKE(v.language, r, language);
    // Entries are appended in the record's order, each as a code and its label.
    if constexpr (requires { r.languages; })
        for (const auto& l : r.languages)
            v.languages.emplace_back(l.code, l.label);
    TAKE_IF_SET(v.disc_speed, r, has_disc_speed, disc_speed);
    TAKE_IF_SET(v.instant_max_per_frame, r, has_instant_max_per_frame, instant_max_per_frame);
    TAKE_IF_SET(v.turbo_loads, r, has_turbo_loads, turbo_loads);
    TAKE_IF_SET(v.offer_turbo_loads, r, has_offer_turbo_loads, offer_turbo_loads);
    TAKE(v.turbo_audio_sink, r, turbo_audio_sink);
    TAKE(v.idle_skip, r, idle_skip);
    TAKE(v.idle_skip_store_counters, r, idle_skip_store_counters);
    TAKE(v.idle_skip_store_counter_sites, r, idle_skip_store_counter_sites);
    TAKE(v.supersampling, r, supersampling);
    TAKE(v.internal_resolution, r, internal_resolution);
    TAKE(v.window_width, r, window_width);
    TAKE(v.renderer, r, renderer);
    TAKE(v.vsync, r, vsync);
    TAKE(v.aspect_w, r, aspect_w);
    TAKE(v.aspect_h, r, aspect_h);
    TAKE(v.low_latency_input, r, low_latency_input);
    TAKE(v.render_thread, r, render_thread);
    TAKE(v.present_thread, r, present_thread);
    TAKE(v.frame_generation, r, frame_generation);
    TAKE(v.frame_interpolation, r, frame_interpolation);
    TAKE(v.frame_interpolation_fps, r, frame_interpolation_fps);
    TAKE(v.geometry_correction, r, geometry_correction);
    TAKE(v.perspective_texturing, r, perspective_texturing);
    TAKE(v.pgxp_cpu_mode, r, pgxp_cpu_mode);
    TAKE(v.pgxp_depth_buffer, r, pgxp_depth_buffer);
    TAKE(v.dynamic_resolution, r, dynamic_resolution);
    TAKE(v.antialiasing_mode, r, antialiasing_mode);
    TAKE(v.bloom, r, bloom);
    // An empty string stands for "not set" here, since there is no flag to ask: it leaves the
    // value in v alone instead of clearing it.
    if constexpr (requires { r.post_shader; })
        if (!r.post_shader.empty())
            v.post_shader = r.post_shader;
    TAKE(v.auto_skip_fmv, r, auto_skip_fmv);
    TAKE(v.fmv_skip_total_table, r, fmv_skip_total_table);
    TAKE(v.fmv_skip_movie_id, r, fmv_skip_movie_id);
    TAKE(v.fmv_skip_end_total, r, fmv_skip_end_total);
    TAKE(v.fmv_skip_no_xa, r, fmv_skip_no_xa);
    TAKE(v.fmv_skip_no_xa_hold, r, fmv_skip_no_xa_hold);
    TAKE(v.spu_hq, r, spu_hq);
    TAKE(v.buffer_ms, r, buffer_ms);
    // Written out by hand because of the conversion to 32 bits, which the macro does not do.
    if constexpr (requires { r.guest_cycle_scale; })
        v.guest_cycle_scale = uint32_t(r.guest_cycle_scale);
    TAKE(v.guest_cycle_scale_gated, r, guest_cycle_scale_gated);
    TAKE(v.guest_cycle_scale_batch, r, guest_cycle_scale_batch);
    // Copied member by member, so the record's entry type and the one in v need not be the same.
    // The braces refuse a narrowing conversion, so a wider member type in the record would show up
    // as a build error and not as a cut-off address.
    if constexpr (requires { r.guest_cycle_scale_gate; })
        for (const auto& p : r.guest_cycle_scale_gate)
            v.guest_cycle_scale_gate.push_back({p.addr, p.size, p.mask, p.value});
    // The record uses longer names than v for the next two settings, so a search for jogcon_ffb
    // alone does not find where they come from.
    TAKE(v.jogcon_ffb, r, experimental_jogcon_force_feedback);
    TAKE(v.jogcon_ffb_invert, r, experimental_jogcon_force_feedback_invert);
    TAKE(v.direct_shortcut, r, direct_shortcut);
    TAKE(v.direct_shortcut_button, r, direct_shortcut_button);
    // One flag covers both ports: when it is set, p1_mode and p2_mode are both taken. The device
    // settings below have a flag for each port, so one of them can be set while the other keeps
    // its initial value.
    TAKE_IF_SET(v.p1_mode, r, has_pad_modes, p1_mode);
    TAKE_IF_SET(v.p2_mode, r, has_pad_modes, p2_mode);
    TAKE_IF_SET(v.p1_device, r, has_p1_device, p1_device);
    TAKE_IF_SET(v.p2_device, r, has_p2_device, p2_device);
    TAKE_IF_SET(v.deadzone, r, has_deadzone, deadzone);
    TAKE_IF_SET(v.anti_deadzone, r, has_anti_deadzone, anti_deadzone);
    TAKE(v.lock_mode, r, lock_mode);
    TAKE(v.lock_device, r, lock_device);
    TAKE_IF_SET(v.multitap_port, r, has_multitap_port, multitap_port);
    TAKE_IF_SET(v.multitap_analog, r, has_multitap_analog, multitap_analog);
    TAKE_IF_SET(v.multitap, r, has_multitap, multitap);
    TAKE(v.legacy_pad_config, r, legacy_pad_config);
    TAKE(v.fast_boot, r, fast_boot);
    TAKE(v.bios_hle, r, bios_hle);
    // Another pair with different names: bios_hle_keep_intro in the record becomes keep_intro in
    // v.
    TAKE(v.keep_intro, r, bios_hle_keep_intro);
    TAKE(v.openbios, r, openbios);
    TAKE(v.hide_hidden_mod_features, r, hide_hidden_mod_features);
    TAKE(v.hle_scheduler, r, hle_scheduler);
    TAKE_IF_SET(v.overlay_region_floor, r, has_overlay_region_floor, overlay_region_floor);
    TAKE(v.overlay_cache, r, overlay_cache);
    TAKE(v.overlay_capture_history, r, overlay_capture_history);
    TAKE(v.overlay_capture_persist_dir, r, overlay_capture_persist_dir);
    TAKE(v.overlay_backend, r, overlay_backend);
    TAKE(v.overlay_native_block, r, overlay_native_block);
    TAKE_IF_SET(v.overlay_autocompile_cmd, r, has_overlay_autocompile_cmd, overlay_autocompile_cmd);
    TAKE_IF_SET(v.overlay_autocompile_cmd_tcc, r, has_overlay_autocompile_cmd_tcc, overlay_autocompile_cmd_tcc);
    // Needs both the flag and the conversion to int, so it repeats by hand the test that
    // TAKE_IF_SET makes.
    if constexpr (requires { r.has_debug_port; r.debug_port; })
        if (r.has_debug_port)
            v.debug_port = int(r.debug_port);
    return v;
}

// The counterpart for the user's settings. Nearly everything here is guarded by a flag, so a
// setting the user has not chosen leaves the initial value in v and does not pass a default off as
// a choice.
template <class S>
StartupUserValues user_values_from(const S& s)
{
    StartupUserValues v;
    // These two are read without a member test, so a record lacking them does not compile. They
    // report on the file itself and do not stop the copying below: the caller receives them along
    // with the values and has to look at them.
    v.syntax_error = s.syntax_error;
    v.too_large_bytes = s.too_large_bytes;
    TAKE_IF_SET(v.skip_launcher, s, has_skip_launcher, skip_launcher);
    TAKE_IF_SET(v.renderer, s, has_renderer, renderer);
    TAKE_IF_SET(v.player_name, s, has_player_name, player_name);
    TAKE_IF_SET(v.lobby_url, s, has_lobby_url, lobby_url);
    TAKE_IF_SET(v.supersampling, s, has_supersampling, supersampling);
    TAKE_IF_SET(v.internal_resolution, s, has_internal_resolution, internal_resolution);
    TAKE_IF_SET(v.fov_scale, s, has_fov_scale, fov_scale);
    TAKE_IF_SET(v.auto_skip_fmv, s, has_auto_skip_fmv, auto_skip_fmv);
    TAKE_IF_SET(v.turbo_loads, s, has_turbo_loads, turbo_loads);
    TAKE_IF_SET(v.fast_boot, s, has_fast_boot, fast_boot);
    TAKE_IF_SET(v.bios_hle, s, has_bios_hle, bios_hle);
    TAKE_IF_SET(v.fullscreen, s, has_fullscreen, fullscreen);
    TAKE_IF_SET(v.texture_filtering, s, has_texture_filtering, texture_filtering);
    TAKE_IF_SET(v.fmv_filter, s, has_fmv_filter, fmv_filter);
    TAKE_IF_SET(v.scanlines, s, has_scanlines, scanlines);
    TAKE_IF_SET(v.scanline_strength, s, has_scanline_strength, scanline_strength);
    TAKE_IF_SET(v.antialiasing, s, has_antialiasing, antialiasing);
    TAKE_IF_SET(v.dynamic_resolution, s, has_dynamic_resolution, dynamic_resolution);
    TAKE_IF_SET(v.dynamic_resolution_min, s, has_dynamic_resolution_min, dynamic_resolution_min);
    TAKE_IF_SET(v.window_width, s, has_window_width, window_width);
    // Width and height of the ratio share one flag and are taken together, so a ratio such as 16:9
    // cannot end up with one half from the user and the other from the initial values.
    TAKE_IF_SET(v.aspect_w, s, has_aspect_ratio, aspect_w);
    TAKE_IF_SET(v.aspect_h, s, has_aspect_ratio, aspect_h);
    TAKE_IF_SET(v.spu_hq, s, has_spu_hq, spu_hq);
    TAKE_IF_SET(v.volume, s, has_volume, volume);
    TAKE_IF_SET(v.bios_path, s, has_bios_path, bios_path);
    TAKE_IF_SET(v.disc_path, s, has_disc_path, disc_path);
    TAKE_IF_SET(v.disc_selected, s, has_disc_selected, disc_selected);
    TAKE_IF_SET(v.memcard_dir, s, has_memcard_dir, memcard_dir);
    TAKE_IF_SET(v.card1, s, has_card1, card1);
    TAKE_IF_SET(v.card2, s, has_card2, card2);
    TAKE_IF_SET(v.enable1, s, has_enable1, enable1);
    TAKE_IF_SET(v.enable2, s, has_enable2, enable2);
    TAKE_IF_SET(v.multitap, s, has_multitap, multitap);
    TAKE_IF_SET(v.multitap_analog, s, has_multitap_analog, multitap_analog);
    TAKE_IF_SET(v.jogcon_force_feedback, s, has_jogcon_force_feedback, jogcon_force_feedback);
    TAKE_IF_SET(v.language, s, has_language, language);
    // Index 0 is player 1 and index 1 is player 2. The test names has_pad_device but not
    // has_pad_mode or has_pad_deadzone, so a record that passes it must have those two arrays as
    // well or the build fails. Each slot has its own flag, so setting a device for player 2
    // changes nothing for player 1.
    if constexpr (requires { s.has_pad_device[1]; s.pad_device[1]; s.pad_mode[1]; s.pad_deadzone[1]; }) {
        if (s.has_pad_device[0])
            v.p1_device = s.pad_device[0];
        if (s.has_pad_device[1])
            v.p2_device = s.pad_device[1];
        if (s.has_pad_mode[0])
            v.p1_mode = s.pad_mode[0];
        if (s.has_pad_mode[1])
            v.p2_mode = s.pad_mode[1];
        if (s.has_pad_deadzone[0])
            v.p1_deadzone = s.pad_deadzone[0];
        if (s.has_pad_deadzone[1])
            v.p2_deadzone = s.pad_deadzone[1];
    }
    // Separate from the two per-player values above. Both kinds can be present at once, and no
    // order of preference is settled here.
    TAKE_IF_SET(v.deadzone, s, has_deadzone, deadzone);
    TAKE_IF_SET(v.low_latency_input, s, has_low_latency_input, low_latency_input);
    TAKE_IF_SET(v.render_thread, s, has_render_thread, render_thread);
    TAKE_IF_SET(v.present_thread, s, has_present_thread, present_thread);
    TAKE_IF_SET(v.frame_generation, s, has_frame_generation, frame_generation);
    TAKE_IF_SET(v.vsync, s, has_vsync, vsync);
    TAKE_IF_SET(v.frame_interpolation, s, has_frame_interpolation, frame_interpolation);
    TAKE_IF_SET(v.frame_interpolation_fps, s, has_frame_interpolation_fps, frame_interpolation_fps);
    TAKE_IF_SET(v.geometry_correction, s, has_geometry_correction, geometry_correction);
    TAKE_IF_SET(v.perspective_texturing, s, has_perspective_texturing, perspective_texturing);
    return v;
}

#undef TAKE_IF_SET
#undef TAKE

}  // namespace

// This and the function below are the entry points for other code. They fix the template's type to
// the real record, which is the moment the member tests are decided.
StartupRuntimeValues startup_runtime_values(const VelmoraV4::RuntimeConfig& runtime)
{
    return runtime_values_from(runtime);
}

StartupUserValues startup_user_values(const VelmoraV4::UserSettings& settings) { return user_values_from(settings); }
