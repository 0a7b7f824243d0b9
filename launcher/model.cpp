// The launcher model's life: initialisation from the host's records, the views and their netplay
// mode, the player-count queries, the password read-back and the commit of the edited settings.
#include "launcher/launcher_model.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "launcher/password_record.h"
#include "psx/env_switch.h"
#include "psx/host_fs.h"

namespace {

// Netplay table slots the model calls; ctx is slot 0.
constexpr int kSlotDefaultUrl = 1;
constexpr int kSlotPlayerName = 7;
constexpr int kSlotInLobby = 16;
constexpr int kSlotInputDelayGet = 32;
constexpr int kSlotRollbackGet = 39;
constexpr int kSlotRoomMaxPlayers = 116;
constexpr int kSlotRoomRollbackDefault = 117;

using TextFn = const char* (*)(void*);
using IntFn = int (*)(void*);
using IntIntFn = int (*)(void*, int);

template <typename Fn>
Fn netplay_slot(const RecompLauncherCNetplayCallbacks* table, int slot)
{
    return table ? reinterpret_cast<Fn>(table->slot[slot]) : nullptr;
}

void* netplay_ctx(const RecompLauncherCNetplayCallbacks* table) { return table ? table->slot[0] : nullptr; }

int clamp_int(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

bool one_of(int v, std::initializer_list<int> values)
{
    for (int x : values)
        if (v == x)
            return true;
    return false;
}

const char* const kP1Defaults[12] = {"Up", "Down", "Left", "Right", "X", "Z", "S", "A", "D", "C", "Enter", "RShift"};

struct ProfileName {
    const char* name;
    const LauncherSystemProfile* profile;
};

const ProfileName kProfileNames[] = {
    {"GENESIS", &kSystemProfileGenesis},
    {"NINTENDO 64", &kSystemProfileN64},
    {"PLAYSTATION", &kSystemProfilePsx},
    {"SUPER NINTENDO", &kSystemProfileSnes},
    {"SEGA GENESIS", &kSystemProfileGenesis},
    {"GAME BOY ADVANCE", &kSystemProfileGba},
    {"NINTENDO ENTERTAINMENT SYSTEM", &kSystemProfileNes},
    {"NINTENDO", &kSystemProfileNes},
    {"FAMICOM", &kSystemProfileNes},
    {"FAMICOM DISK SYSTEM", &kSystemProfileNes},
    {"GAME BOY COLOR", &kSystemProfileGbc},
    {"GAME BOY", &kSystemProfileGb},
    {"NINTENDO DS", &kSystemProfileNds},
    {"MASTER SYSTEM", &kSystemProfile_smsgg},
    {"VIRTUAL BOY", &kSystemProfile_vb},
};

bool is_psx(const LauncherModel* m) { return m->profile && lps_streq_ci(m->profile->system_id, "psx"); }

void enter_netplay_mode(LauncherModel* m)
{
    if (m->netplay_mode)
        return;
    m->netplay_mode = 1;
    if (m->netplay_mode_changed)
        m->netplay_mode_changed(1);
}

void copy_game_info(LauncherModel* m, const RecompLauncherCGameInfo* gi)
{
    m->title = gi->title ? gi->title : "Unknown Game";
    m->subtitle = gi->subtitle ? gi->subtitle : "";
    m->tagline = gi->system_name;
    m->rom_sidecar_name = gi->rom_sidecar_name;
    m->media_noun = gi->media_noun ? gi->media_noun : "ROM";

    m->input_source_choice = gi->input_source_choice != 0;
    m->window_size_offered = gi->window_size_offered != 0;
    m->renderer_offered = gi->renderer_offered != 0;
    m->ir_offered = gi->ir_offered != 0;
    m->bios_offered = gi->bios_offered != 0;
    m->interp_offered = gi->interp_offered != 0;
    m->vsync_offered = gi->vsync_offered != 0;
    m->fmv_filter_offered = gi->fmv_filter_offered != 0;
    m->screen_model_offered = gi->screen_model_offered != 0;
    m->texture_filter_offered = gi->texture_filter_offered != 0;
    m->deadzone_offered = gi->deadzone_offered != 0;
    m->adaptive_view_offered = gi->adaptive_view_offered != 0;
    m->rom_patch_offered = gi->rom_patch_offered != 0;
    m->setup_available = gi->setup_host_present != 0;
    m->host_persists_setup = gi->no_sidecars != 0;
    m->netplay_available = gi->netplay_available != 0 && gi->netplay != nullptr;
    m->toolchain_offered = gi->toolchain_offered != 0;
    m->setup_needed = gi->setup_needed != 0;
    m->widescreen_offered = gi->widescreen_offered != 0;
    m->msu1_offered = gi->msu1_offered != 0;
    m->solar_offered = gi->solar_offered != 0;
    m->integer_scaling_offered = gi->integer_scaling_offered != 0;
    m->hd_pack_offered = gi->hd_pack_offered != 0;
    m->zapper_offered = gi->zapper_offered != 0;
    m->bindings_grid_hidden = gi->bindings_grid_hidden != 0;
    m->scaling_filter_offered = gi->scaling_filter_offered != 0;
    m->affine_smoothing_offered = gi->affine_smoothing_offered != 0;
    m->frame_blend_offered = gi->frame_blend_offered != 0;
    m->run_ahead_offered = gi->run_ahead_offered != 0;
    m->shader_presets_offered = gi->shader_presets_offered != 0;
    m->virtual_stylus_offered = gi->virtual_stylus_offered != 0;
    m->binding_reset_offered = gi->bindings_in_settings != 0;
    m->multitap_offered = gi->multitap_offered != 0;
    m->antialiasing_offered = gi->antialiasing_offered != 0;
    m->scanlines_offered = gi->scanlines_offered != 0;
    m->spu_hq_offered = gi->spu_hq_offered != 0;
    m->rewind_offered = gi->rewind_offered != 0;
    m->skip_fmv_offered = gi->skip_fmv_offered != 0;
    m->perspective_textures_offered = gi->perspective_textures_offered != 0;
    m->dynamic_resolution_offered = gi->dynamic_resolution_offered != 0;
    m->render_pipeline_offered = gi->render_pipeline_offered != 0;
    m->mouse_offered = gi->mouse_offered != 0;
    m->gyro_offered = gi->gyro_offered != 0;
    m->tpak_offered = gi->tpak_offered != 0;
    m->opened_in_game = gi->opened_in_game != 0;
    m->boxart_path = gi->boxart_path;
    m->assist_available = gi->assist_available != 0;
    m->identity_offered = gi->identity_offered != 0;
    m->aspect_flag = gi->aspect_flag != 0;
    m->extra_hotkey_offered = gi->extra_hotkey_offered != 0;
    m->assist_description = gi->assist_description;
    m->credits_text = gi->credits_text;
    m->identity_text = gi->identity_text;
    m->aspect_texts[0] = gi->aspect_texts[0];
    m->aspect_texts[1] = gi->aspect_texts[1];
    m->quality_summary = gi->quality_summary;
    m->quality_reason = gi->quality_reason;
    if (gi->audio_device_labels && gi->audio_device_count > 0) {
        m->audio_device_labels = gi->audio_device_labels;
        m->audio_device_count = gi->audio_device_count;
    }
    m->msu1_patch_note = gi->msu1_patch_note;
    m->save_offered = gi->battery_save_path != nullptr;
    m->save_path = gi->battery_save_path;
    m->password_label = gi->password_label;
    m->password_file_label = gi->password_file_label;
    m->rom_patch_note = gi->rom_patch_note;
    m->rom_patch_cache_dir = gi->rom_patch_cache_dir;
    m->rom_patch_expected_sha1 = gi->rom_patch_expected_sha1;
    m->msu1_patch_path = gi->msu1_patch_path;
    m->skip_launcher_undo = gi->skip_launcher_undo;
    m->pad_kind_default = clamp_int(gi->pad_kind_default, 0, 2);
    m->tpak_port_limit = clamp_int(gi->tpak_ports, 0, 4);
    m->tpak_probe = gi->tpak_probe;
    m->assist_labels = gi->shortcut_labels;
    m->assist_hotkey_keys = gi->shortcut_hotkey_keys;
    m->assist_count = clamp_int(gi->shortcut_count, 0, 8);
    m->assist_direct_index =
        gi->direct_shortcut >= 1 && gi->direct_shortcut <= m->assist_count ? gi->direct_shortcut - 1 : -1;
    if (gi->display_layout_labels && gi->display_layout_count > 0) {
        m->display_layout_labels = gi->display_layout_labels;
        m->display_layout_count = gi->display_layout_count;
    }
    m->renderer_labels = gi->renderer_labels;
    m->renderer_count = gi->renderer_count;
    m->renderer_ids = gi->renderer_ids;
    m->renderer_note = gi->renderer_note;
    m->ir_note = gi->ir_note;
    m->quality_mask = gi->quality_offered;
    m->quality_detected = gi->quality_detected;
    m->bios_requirement = gi->bios_requirement;
    m->memcard_inspect = gi->memcard_inspect;
    m->bios_verify = gi->bios_verify;
    m->bios_status = gi->bios_verify_for_game;
    m->bios_status_ctx = gi->bios_verify_for_game_ctx;
    m->quality_apply = gi->quality_apply;
    m->quality_redetect_fn = gi->quality_redetect;

    if (gi->aspect_labels && gi->aspect_count > 0) {
        m->aspect_labels = gi->aspect_labels;
        m->aspect_count = gi->aspect_count;
    }
    m->aspect_mask = gi->aspect_mask;
    // The filter list is one list only with its labels, its values and a count.
    if (gi->texture_filter_labels && gi->texture_filter_values && gi->texture_filter_count > 0) {
        m->texture_filter_labels = gi->texture_filter_labels;
        m->texture_filter_values = gi->texture_filter_values;
        m->texture_filter_count = gi->texture_filter_count;
    }
    m->ir_labels = gi->ir_labels;
    m->ir_values = gi->ir_values;
    m->ir_count = gi->ir_count;
    if (gi->languages && gi->language_count > 0) {
        m->language_labels = gi->languages;
        m->language_count = gi->language_count;
    }
    if (m->netplay_available && gi->netplay_view_labels && gi->netplay_view_count > 0) {
        m->netplay_view_labels = gi->netplay_view_labels;
        m->netplay_view_count = clamp_int(gi->netplay_view_count, 0, 16);
    }
    m->fast_forward_min = gi->fast_forward_min < 1 ? 2 : gi->fast_forward_min;
    m->fast_forward_max = gi->fast_forward_max > m->fast_forward_min ? gi->fast_forward_max : m->fast_forward_min;

    m->rom_crc32 = gi->rom_crc32;
    m->rom_crc32_valid = gi->rom_crc32_valid;
    m->rom_sha256 = gi->rom_sha256;
    m->rom_sha256_count = gi->rom_sha256 ? gi->rom_sha256_count : 0;
    m->rom_sha1 = gi->rom_sha1;
    m->rom_sha1_count = gi->rom_sha1 ? gi->rom_sha1_count : 0;
    if (gi->rom_accept_table && gi->rom_accept_count > 0) {
        m->rom_accept_table = gi->rom_accept_table;
        m->rom_accept_count = gi->rom_accept_count;
    }
    m->rom_note = gi->rom_note;
    m->rom_lookup = gi->rom_lookup;
    m->rom_lookup_ctx = gi->rom_lookup_ctx;

    m->password_text_path = gi->password_text_path;
    m->password_file_path = gi->password_file_path;
    m->password_file_size = gi->password_file_size > 0 ? gi->password_file_size : 2048;
    m->password_record_offset = gi->password_record_offset > 0 ? gi->password_record_offset : 0;

    m->disc_verify = gi->disc_verify;
    m->netplay_mode_changed = gi->netplay_mode_changed;
    m->netplay = gi->netplay;
    m->mod_provider = gi->mod_provider;
    m->pgo_optimize = gi->pgo_optimize;
    m->fmv_timing_optimize = gi->fmv_timing_optimize;
    m->pgo_progress_text = gi->pgo_progress_text;
    m->pgo_done_text = gi->pgo_done_text;
    m->fmv_timing_progress_text = gi->fmv_timing_progress_text;
    m->fmv_timing_done_text = gi->fmv_timing_done_text;
    if (m->setup_available) {
        m->prepare_disc = gi->prepare_disc;
        m->prepare_generate = gi->prepare_generate;
        m->rebuild_game = gi->rebuild_game;
        m->bios_prepare = gi->bios_prepare;
        m->ensure_toolchain = gi->ensure_toolchain;
        m->persist_setup = gi->persist_setup;
        m->persist_setup_discs = gi->persist_setup_discs;
        m->setup_ctx = gi->setup_ctx;
        m->generate_offered = gi->generate_offered != 0;
        m->rebuild_offered = gi->rebuild_offered != 0;
        m->relaunch_after_build = gi->relaunch_after_build != 0;
        m->sources_missing = gi->sources_missing != 0;
        m->setup_action_label = gi->setup_action_label;
        m->setup_action_help = gi->setup_action_help;
        m->generate_label = gi->generate_label;
        m->generate_progress_text = gi->generate_progress_text;
        m->generate_done_text = gi->generate_done_text;
        m->rebuild_progress_text = gi->rebuild_progress_text;
        m->rebuild_done_text = gi->rebuild_done_text;
        m->bios_prepare_title = gi->bios_prepare_title;
        m->bios_prepare_help = gi->bios_prepare_help;
        m->bios_prepare_button = gi->bios_prepare_button;
        m->bios_prepare_progress_text = gi->bios_prepare_progress_text;
        m->bios_prepare_done_text = gi->bios_prepare_done_text;
        m->toolchain_is_ready = gi->toolchain_is_ready;
        m->toolchain_update_available = gi->toolchain_update_available;
        m->toolchain_repair_note = gi->toolchain_repair_note;
    }

    m->player_count = gi->players == 0 ? 2 : clamp_int(gi->players, 1, LAUNCHER_MAX_PLAYERS);

    if (gi->discs && gi->disc_count > 0 && gi->discs[0].path && gi->discs[0].path[0]) {
        int n = 0;
        const int limit = gi->disc_count < LAUNCHER_MAX_DISCS ? gi->disc_count : LAUNCHER_MAX_DISCS;
        while (n < limit && gi->discs[n].path && gi->discs[n].path[0])
            ++n;
        m->discs = gi->discs;
        m->disc_count = n;
    }
}

void init_assist_defaults(LauncherModel* m, const RecompLauncherCGameInfo* gi)
{
    RecompLauncherCSettings& s = m->settings;
    if (gi && gi->shortcut_key_defaults && gi->shortcut_pad_defaults) {
        std::memcpy(m->assist_key_defaults, gi->shortcut_key_defaults, sizeof m->assist_key_defaults);
        std::memcpy(m->assist_pad_defaults, gi->shortcut_pad_defaults, sizeof m->assist_pad_defaults);
        for (int i = 0; i < m->assist_count; ++i) {
            if (s.shortcut_key_binds[i] == 0)
                s.shortcut_key_binds[i] = m->assist_key_defaults[i];
            if (s.shortcut_pad_binds[i] == 0)
                s.shortcut_pad_binds[i] = m->assist_pad_defaults[i];
        }
    } else {
        std::memcpy(m->assist_key_defaults, s.shortcut_key_binds, sizeof m->assist_key_defaults);
        std::memcpy(m->assist_pad_defaults, s.shortcut_pad_binds, sizeof m->assist_pad_defaults);
    }
}

void normalise_settings(LauncherModel* m, const RecompLauncherCGameInfo* gi)
{
    RecompLauncherCSettings& s = m->settings;
    // Texts the settings cards show or edit in place.
    s.identity_name[sizeof s.identity_name - 1] = '\0';
    s.audio_device[sizeof s.audio_device - 1] = '\0';
    s.msu1_dir[sizeof s.msu1_dir - 1] = '\0';
    s.shader_path[sizeof s.shader_path - 1] = '\0';
    if (s.netplay_view < 0 || s.netplay_view >= m->netplay_view_count)
        s.netplay_view = 0;
    if (m->disc_count == 0)
        m->disc_selected = -1;
    else if (s.disc_number > 0)
        m->disc_selected = (s.disc_number < m->disc_count ? s.disc_number : m->disc_count) - 1;
    else
        m->disc_selected = 0;
    if (!one_of(s.rewind_depth, {50, 100, 150, 200}))
        s.rewind_depth = 50;
    if (!one_of(s.rewind_interval, {1, 4, 8, 12, 15}))
        s.rewind_interval = 15;
    if (m->rom_patch_offered) {
        s.rom_patch_enabled = s.rom_patch_enabled && s.rom_patch_path[0] ? 1 : 0;
    } else {
        s.rom_patch_enabled = 0;
        s.rom_patch_path[0] = '\0';
    }
    if (s.fast_forward_speed < 1)
        s.fast_forward_speed = m->fast_forward_min;
    s.fast_forward_speed = clamp_int(s.fast_forward_speed, m->fast_forward_min, m->fast_forward_max);
    s.rom_patch_source_path[0] = '\0';
    s.rom_patch_sha1[0] = '\0';
    s.rom_patch_crc32[0] = '\0';
    init_assist_defaults(m, gi);
    if (m->scaling_filter_offered) {
        const bool linear = s.linear_filter != 0;
        s.linear_filter = linear;
        s.sharp_fractional = !linear && s.sharp_fractional ? 1 : 0;
    }
    if (m->frame_blend_offered)
        s.frame_blend = s.frame_blend != 0;
    if (m->run_ahead_offered)
        s.run_ahead = clamp_int(s.run_ahead, 0, 4);
    std::memset(&s.netplay_launch, 0, sizeof s.netplay_launch);
}

void normalise_pad_kinds(LauncherModel* m)
{
    if (!m->input_source_choice)
        return;
    RecompLauncherCSettings& s = m->settings;
    const LauncherSystemProfile* p = m->profile;
    const bool has_modes = p->pad_modes && p->pad_mode_count > 0;
    for (int i = 0; i < LAUNCHER_MAX_PLAYERS; ++i) {
        int& kind = s.pad_kind[i];
        if (!m->multitap_offered) {
            kind = m->pad_kind_default;
            continue;
        }
        if (has_modes) {
            bool known = false;
            for (int k = 0; k < p->pad_mode_count; ++k)
                known = known || p->pad_modes[k].id == kind;
            if (!known)
                kind = p->pad_modes[0].id;
        } else {
            if (kind == 0)
                kind = 1;
            if (s.player_source[i] == 1)
                kind = 2;
        }
    }
}

void probe_tpak_ports(LauncherModel* m)
{
    int n = clamp_int(m->player_count, 1, LAUNCHER_MAX_PLAYERS);
    if (is_psx(m) && n > 2 && !m->settings.multitap)
        n = 2;
    if (!m->profile->transfer_pak && m->tpak_port_limit < 1)
        return;
    if (!m->profile->transfer_pak && n > m->tpak_port_limit)
        n = m->tpak_port_limit;
    for (int port = 0; port < n && port < 4; ++port)
        lm_tpak_probe_port(m, port);
}

void init_netplay_texts(LauncherModel* m)
{
    RecompLauncherCSettings& s = m->settings;
    void* ctx = netplay_ctx(m->netplay);
    if (!s.player_name[0])
        if (auto fn = netplay_slot<TextFn>(m->netplay, kSlotPlayerName))
            lm_copy_text(s.player_name, sizeof s.player_name, fn(ctx));
    lm_copy_text(m->player_name, sizeof m->player_name, s.player_name);
    if (auto fn = netplay_slot<TextFn>(m->netplay, kSlotDefaultUrl))
        lm_copy_text(m->lobby_url, sizeof m->lobby_url, fn(ctx));
    if (m->player_name[0])
        std::snprintf(m->lobby_title, sizeof m->lobby_title, "%s's Lobby", m->player_name);
    lm_copy_text(m->host_port_text, sizeof m->host_port_text, "7777");
    lm_copy_text(m->host_ip_text, sizeof m->host_ip_text, "Detecting...");
    lm_copy_text(m->join_address, sizeof m->join_address, "127.0.0.1");
    lm_copy_text(m->join_port, sizeof m->join_port, "7777");
    m->lobby_selected = -1;
    m->room_input_delay = 6;
    m->room_prediction = 10;
    m->room_rollback = 1;
}

void init_room_size(LauncherModel* m)
{
    m->room_max_players = launcher_model_netplay_room_max_players(m, 0);
    if (auto fn = netplay_slot<IntIntFn>(m->netplay, kSlotRoomRollbackDefault)) {
        const int answer = fn(netplay_ctx(m->netplay), m->room_max_players);
        if (answer >= 0)
            m->room_rollback = answer > 0;
    }
}

void normalise_display(LauncherModel* m)
{
    RecompLauncherCSettings& s = m->settings;
    if (m->aspect_labels && m->aspect_count > 0) {
        s.aspect_index = clamp_int(s.aspect_index, 0, m->aspect_count - 1);
    } else if (m->aspect_mask) {
        const int stored = s.aspect_index;
        int v = clamp_int(stored, 0, 2);
        if (stored > 0 && !(m->aspect_mask & (1u << v)))
            v = (m->aspect_mask & (1u << (v - 1))) && stored != 1 ? v - 1 : 0;
        s.aspect_index = v;
    }
    s.display_layout = m->display_layout_labels && m->display_layout_count > 0
                           ? clamp_int(s.display_layout, 0, m->display_layout_count - 1)
                           : 0;
    if (m->window_size_offered && !one_of(s.window_width, {960, 1280, 1600, 1920}))
        s.window_width = 960;
    if (m->ir_offered) {
        s.supersampling = clamp_int(s.supersampling == 0 ? 1 : s.supersampling, 1, 4);
        if (m->ir_labels && m->ir_values && m->ir_count > 0) {
            bool found = false;
            for (int i = 0; i < m->ir_count; ++i)
                found = found || m->ir_values[i] == s.internal_resolution;
            if (!found)
                s.internal_resolution = m->ir_values[0];
        }
    }
    if (m->screen_model_offered) {
        const int n = m->profile->screen_kinds ? m->profile->screen_kind_count : 4;
        s.screen_model = clamp_int(s.screen_model, 0, n - 1);
    }
    if (m->texture_filter_offered) {
        if (!m->texture_filter_values) {
            s.texture_filter = s.texture_filter != 0;
        } else {
            bool found = false;
            for (int i = 0; i < m->texture_filter_count; ++i)
                found = found || m->texture_filter_values[i] == s.texture_filter;
            if (!found)
                s.texture_filter = m->texture_filter_values[0];
        }
    }
    if (m->fmv_filter_offered && (s.fmv_filter < 1 || s.fmv_filter > 4))
        s.fmv_filter = 4;
    launcher_model_apply_renderer_settings(m);
    if (m->interp_offered && !one_of(s.interp_fps, {0, 90, 120, 144, 165, 240}))
        s.interp_fps = 0;
    if (m->vsync_offered && (s.vsync < 1 || s.vsync > 3))
        s.vsync = 1;
    if (m->language_count > 0)
        s.language_index = clamp_int(s.language_index, 0, m->language_count - 1);
    if (m->deadzone_offered) {
        const int v = clamp_int(s.deadzone_pct[0] / 5 * 5, 0, 50);
        s.deadzone_pct[0] = v;
        s.deadzone_pct[1] = v;
    }
    if (m->mouse_offered) {
        if (!(s.mouse_sensitivity > 0.0f)) {
            s.player_source[0] = 1;
            s.mouse_enabled = 1;
            s.mouse_sensitivity = 0.06f;
            s.mouse_invert_x = 0;
            s.mouse_invert_y = 1;
            s.mouse_binds[0] = 0;
            s.mouse_binds[1] = 2;
            s.mouse_binds[2] = -1;
        } else {
            s.mouse_sensitivity = s.mouse_sensitivity < 0.01f ? 0.01f : (s.mouse_sensitivity > 0.5f ? 0.5f : s.mouse_sensitivity);
        }
    }
    if (m->gyro_offered)
        s.gyro_sensitivity = s.gyro_sensitivity > 0.0f
                                 ? (s.gyro_sensitivity < 0.25f ? 0.25f : (s.gyro_sensitivity > 4.0f ? 4.0f : s.gyro_sensitivity))
                                 : 1.0f;
    if (m->profile->ws_cells)
        s.ws_cells = s.ws_cells == 0 ? 8 : clamp_int(s.ws_cells, 1, 16);
}

// The file part of a sidecar name equals want, ignoring case.
bool sidecar_file_is(const char* name, const char* want)
{
    const char* base = name;
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    return lps_streq_ci(base, want);
}

void choose_rom(LauncherModel* m, const char* proposed)
{
    static char found[1024];
    const char* path = proposed;
    if (!proposed || !proposed[0] || !host_fs_is_regular(proposed)) {
        const char* name = m->rom_sidecar_name && m->rom_sidecar_name[0] ? m->rom_sidecar_name : "rom.cfg";
        if (lm_try_cached_rom_name(name, found) ||
            (!sidecar_file_is(name, "rom.cfg") && lm_try_cached_rom_name("rom.cfg", found)) ||
            (!sidecar_file_is(name, "disc.cfg") && lm_try_cached_rom_name("disc.cfg", found)))
            path = found;
    }
    launcher_model_set_rom(m, path);
}

void probe_toolchain(LauncherModel* m)
{
    if (!m->toolchain_offered) {
        m->setup_step = 1;
        m->toolchain_ready = 1;
        return;
    }
    m->toolchain_ready = m->toolchain_is_ready ? m->toolchain_is_ready() != 0 : 0;
    m->toolchain_update_found = 0;
    m->toolchain_version[0] = '\0';
    m->toolchain_latest[0] = '\0';
    if (!m->toolchain_ready && m->toolchain_repair_note) {
        const char* note = m->toolchain_repair_note();
        if (note && note[0])
            lm_copy_text(m->job_text, sizeof m->job_text, note);
    }
    if (m->toolchain_ready && m->toolchain_update_available) {
        char installed[64] = {};
        char latest[64] = {};
        const int newer = m->toolchain_update_available(installed, sizeof installed, latest, sizeof latest);
        installed[63] = latest[63] = '\0';
        m->toolchain_update_found = newer != 0;
        if (newer || installed[0])
            lm_copy_text(m->toolchain_version, sizeof m->toolchain_version, installed);
        if (newer || latest[0])
            lm_copy_text(m->toolchain_latest, sizeof m->toolchain_latest, latest);
    }
    if (m->setup_wizard_open)
        m->setup_step = !m->toolchain_ready ? 0 : (!m->toolchain_update_found ? 1 : m->toolchain_update_skipped);
    else
        m->setup_step = 1;
}

void init_binding_labels(LauncherModel* m)
{
    int n = m->profile ? m->profile->button_count : 12;
    if (n > LAUNCHER_BUTTONS)
        n = LAUNCHER_BUTTONS;
    for (int k = 0; k < n; ++k) {
        lm_copy_text(m->key_labels[0][k], sizeof m->key_labels[0][k], k < 12 ? kP1Defaults[k] : "(unbound)");
        lm_copy_text(m->key_labels[1][k], sizeof m->key_labels[1][k], "(unbound)");
        lm_copy_text(m->pad_bind_labels[0][k], sizeof m->pad_bind_labels[0][k], "(unbound)");
        lm_copy_text(m->pad_bind_labels[1][k], sizeof m->pad_bind_labels[1][k], "(unbound)");
    }
    for (auto& label : m->hotkey_labels)
        label[0] = '\0';
}

}  // namespace

extern "C" void lm_copy_text(char* dst, size_t size, const char* src)
{
    const size_t n = src ? strnlen(src, size - 1) : 0;
    if (n)
        std::memmove(dst, src, n);
    dst[n] = '\0';
}

extern "C" int lps_streq_ci(const char* a, const char* b)
{
    if (!a || !b)
        return 0;
    for (; *a && *b; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a);
        unsigned char y = static_cast<unsigned char>(*b);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return 0;
    }
    return *a == *b;
}

extern "C" const LauncherSystemProfile* launcher_profile_choose(const RecompLauncherCGameInfo* gi)
{
    if (!gi)
        return &kSystemProfileSnes;
    if (lps_streq_ci(gi->platform, "psx"))
        return &kSystemProfilePsx;
    if (gi->system_name && gi->system_name[0])
        for (const ProfileName& p : kProfileNames)
            if (lps_streq_ci(gi->system_name, p.name))
                return p.profile;
    if (gi->input_source_choice || gi->window_size_offered || gi->renderer_offered || gi->bios_offered ||
        gi->ir_offered)
        return &kSystemProfilePsx;
    return &kSystemProfileSnes;
}

extern "C" int launcher_start_view_take_netplay_mode(void)
{
    // Read once and never written back: other threads may be reading the environment, and the
    // spawn helpers leave the variable out of every child's environment instead.
    static PsxEnvSwitch start_view{"RECOMP_LAUNCHER_START_VIEW", [](const char* v) -> int64_t {
                                       return v && std::strcmp(v, "netplay_mode") == 0;
                                   }};
    static std::atomic<bool> taken{false};
    const bool wanted = psx_env_get(&start_view) != 0;
    return wanted && !taken.exchange(true);
}

extern "C" void launcher_model_init(LauncherModel* m, const RecompLauncherCSettings* settings,
                                    const RecompLauncherCGameInfo* gi, const char* rom_path)
{
    if (!m)
        return;
    std::memset(m, 0, sizeof *m);
    if (gi) {
        copy_game_info(m, gi);
    } else {
        m->title = "Unknown Game";
        m->subtitle = "";
        m->player_count = 2;
        m->media_noun = "ROM";
        m->fast_forward_min = 2;
        m->fast_forward_max = 2;
        m->assist_direct_index = -1;
    }
    if (settings)
        std::memcpy(&m->settings, settings, sizeof m->settings);
    normalise_settings(m, gi);
    init_netplay_texts(m);
    if (gi && gi->default_settings) {
        std::memcpy(&m->defaults, gi->default_settings, sizeof m->defaults);
        m->has_defaults = 1;
    }
    RecompLauncherCSettings& s = m->settings;
    s.adaptive_view = m->adaptive_view_offered ? (s.adaptive_view != 0) : 0;
    for (int& on : s.memcard_enabled)
        on = on >= 0 ? 1 : 0;

    m->profile = launcher_profile_choose(gi);
    if (m->profile->max_players > 0)
        m->player_count = clamp_int(m->player_count, 1, m->profile->max_players);
    init_room_size(m);
    normalise_pad_kinds(m);
    probe_tpak_ports(m);
    normalise_display(m);

    choose_rom(m, rom_path);
    launcher_model_password_reload(m);
    lm_inspect_memcard(m, 0);
    lm_inspect_memcard(m, 1);

    m->view = LAUNCHER_VIEW_DASHBOARD;
    m->action = 0;
    m->config_player = 0;
    m->setup_wizard_open = 0;
    m->setup_step = 1;
    m->toolchain_auto_download = 1;
    m->toolchain_ready = 0;
    m->toolchain_update_found = 0;
    m->toolchain_update_skipped = 0;
    m->toolchain_version[0] = '\0';
    launcher_model_setup_reset(m);
    m->job_phase = 0.0f;
    m->job_progress = -1.0f;
    m->job_title[0] = m->job_text[0] = m->job_error[0] = '\0';

    if (!m->toolchain_offered) {
        m->toolchain_is_ready = nullptr;
        m->toolchain_update_available = nullptr;
        m->toolchain_repair_note = nullptr;
    }
    launcher_model_refresh_bios_status(m);

    if (gi && gi->lan_mode && m->netplay_available) {
        auto in_lobby = netplay_slot<IntFn>(m->netplay, kSlotInLobby);
        enter_netplay_mode(m);
        m->view = LAUNCHER_VIEW_NETPLAY;
        m->lobby_refresh_pending = 1;
        if (in_lobby && in_lobby(netplay_ctx(m->netplay))) {
            m->netplay_launch_room = gi->lan_endpoint && gi->lan_endpoint[0];
            lm_copy_text(m->lan_endpoint, sizeof m->lan_endpoint, gi->lan_endpoint);
            if (auto fn = netplay_slot<IntFn>(m->netplay, kSlotRollbackGet))
                m->room_rollback = fn(netplay_ctx(m->netplay)) != 0;
            if (auto fn = netplay_slot<IntFn>(m->netplay, kSlotInputDelayGet)) {
                const int delay = fn(netplay_ctx(m->netplay));
                m->room_input_delay = delay < 2 ? 6 : delay;
            }
        } else {
            m->netplay_launch_room = 0;
            m->lan_endpoint[0] = '\0';
        }
    }

    if (launcher_start_view_take_netplay_mode() && m->netplay_available && m->view == LAUNCHER_VIEW_DASHBOARD)
        launcher_model_set_view(m, LAUNCHER_VIEW_NETPLAY_MODE);

    if (m->setup_available &&
        (m->setup_needed || !m->rom_set || std::strcmp(m->rom_size_text, "--") == 0 ||
         launcher_model_bios_blocks_setup(m)))
        m->setup_wizard_open = 1;
    probe_toolchain(m);
    init_binding_labels(m);
}

extern "C" void launcher_model_set_view(LauncherModel* m, int view)
{
    if (!m || view < 0 || view > LAUNCHER_VIEW_SIGN_IN)
        return;
    const bool netplay_view = view == LAUNCHER_VIEW_NETPLAY || view == LAUNCHER_VIEW_LOBBY ||
                              view == LAUNCHER_VIEW_NETPLAY_MODE || view == LAUNCHER_VIEW_SIGN_IN;
    if (netplay_view && m->netplay_available)
        enter_netplay_mode(m);
    if (view == LAUNCHER_VIEW_DASHBOARD && m->netplay_mode) {
        m->netplay_mode = 0;
        if (m->netplay_mode_changed)
            m->netplay_mode_changed(0);
    }
    if (m->view == LAUNCHER_VIEW_NETPLAY && view != LAUNCHER_VIEW_NETPLAY)
        m->lobby_refresh_pending = 0;
    m->view = view;
}

extern "C" void launcher_model_open_config(LauncherModel* m, int player)
{
    if (!m)
        return;
    m->config_player = clamp_int(player, 0, LAUNCHER_MAX_PLAYERS - 1);
    m->view = LAUNCHER_VIEW_CONTROLLER;
}

extern "C" const char* launcher_view_name(int index)
{
    static const char* const kNames[] = {"Dashboard", "Settings", "Controller", "Netplay",
                                         "Mods",      "Assist Tools", "Credits", "Lobby"};
    return index >= 0 && index < 8 ? kNames[index] : "?";
}

extern "C" int launcher_model_netplay_room_max_players(const LauncherModel* m, int flag)
{
    if (!m)
        return 2;
    int n = m->player_count < 1 ? 2 : m->player_count;
    if (m->netplay_available)
        if (auto fn = netplay_slot<IntIntFn>(m->netplay, kSlotRoomMaxPlayers)) {
            const int answer = fn(netplay_ctx(m->netplay), flag ? 1 : 0);
            if (answer >= 2)
                n = answer;
        }
    return clamp_int(n, 2, 8);
}

extern "C" int launcher_model_pak_ports(const LauncherModel* m)
{
    if (!m)
        return 0;
    int n = clamp_int(m->player_count, 1, 8);
    if (is_psx(m) && n > 2 && !m->settings.multitap)
        n = 2;
    if (!(m->profile && m->profile->transfer_pak) && m->tpak_port_limit < n)
        n = m->tpak_port_limit < 0 ? 0 : m->tpak_port_limit;
    return n < 4 ? n : 4;
}

extern "C" void launcher_model_password_reload(LauncherModel* m)
{
    if (!m)
        return;
    m->password_text[0] = '\0';
    if (m->password_file_path && m->password_file_path[0]) {
        const int fd = host_fs_open_regular(m->password_file_path);
        if (fd < 0)
            return;
        uint8_t rec[LAUNCHER_PASSWORD_RECORD_SIZE];
        const ssize_t got = pread(fd, rec, sizeof rec, m->password_record_offset);
        close(fd);
        if (got != static_cast<ssize_t>(sizeof rec) || std::memcmp(rec, kLauncherPasswordMagic, 8) != 0 ||
            rec[8] != LAUNCHER_PASSWORD_VERSION)
            return;
        const uint8_t* d = rec + 9;
        for (int i = 0; i < LAUNCHER_PASSWORD_DIGITS; ++i)
            if (d[i] < 1 || d[i] > 8)
                return;
        if (rec[21] != launcher_password_check_byte(d))
            return;
        std::snprintf(m->password_text, sizeof m->password_text, "%u%u%u%u-%u%u%u%u-%u%u%u%u", d[0], d[1], d[2],
                      d[3], d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11]);
        return;
    }
    if (!m->password_text_path || !m->password_text_path[0])
        return;
    const int fd = host_fs_open_regular(m->password_text_path);
    if (fd < 0)
        return;
    char line[128];
    const ssize_t got = read(fd, line, sizeof line - 1);
    close(fd);
    if (got <= 0)
        return;
    line[got] = '\0';
    line[std::strcspn(line, "\n")] = '\0';
    size_t len = std::strlen(line);
    while (len && (line[len - 1] == '\r' || line[len - 1] == '\n'))
        line[--len] = '\0';
    lm_copy_text(m->password_text, sizeof m->password_text, line);
}

extern "C" void launcher_model_commit(LauncherModel* m, RecompLauncherCSettings* settings)
{
    if (!m)
        return;
    if (settings)
        std::memcpy(settings, &m->settings, sizeof *settings);
    if (m->setup_available || m->disc_count > 1 || (m->profile && m->profile->disc_based) || !m->rom_path[0] ||
        !host_fs_is_regular(m->rom_path))
        return;
    bool accept_rows = false;
    for (int i = 0; i < m->rom_accept_count; ++i)
        accept_rows = accept_rows || m->rom_accept_table[i].accepted;
    if ((launcher_model_rom_has_fingerprint(m) || accept_rows) && !launcher_model_rom_verified(m))
        return;
    std::error_code ec;
    const std::string absolute_text = std::filesystem::absolute(m->rom_path, ec).lexically_normal().string();
    if (ec || absolute_text.empty() || absolute_text.size() > 1023)
        return;
    const char* absolute = absolute_text.c_str();
    const char* name = m->rom_sidecar_name && m->rom_sidecar_name[0] ? m->rom_sidecar_name : "rom.cfg";
    char here[1100];
    if (lm_cache_candidate_path("", name, here, sizeof here))
        lm_write_sidecar_in_dir("", here, absolute);
    const char* exe = launcher_exe_dir();
    char there[1100];
    if (exe && exe[0] && lm_cache_candidate_path(exe, name, there, sizeof there)) {
        // A name with its own folder lands in the same place both times.
        if (std::strcmp(here, there) != 0)
            lm_write_sidecar_in_dir("", there, absolute);
    }
}
