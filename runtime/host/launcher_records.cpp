// The launcher's records: the host state gathered into a settings snapshot and the two launcher
// records before the window runs, and the player's choices read back, adopted and saved after it.
#include "host/launcher_records.h"

#include "config/pad_modes.h"
#include "disc/disc_path.h"
#include "host/bios_select.h"
#include "host/disc_select.h"
#include "host/host_paths.h"
#include "host/host_state.h"
#include "host/host_utils.h"
#include "host/launcher_adapter.h"
#include "host/launcher_netplay.h"
#include "host/mod_present.h"
#include "host/session.h"
#include "host/sidecar_files.h"
#include "host/startup_config.h"
#include "host/video_settings.h"
#include "psx/bios_module.h"
#include "psx/bios_registry.h"
#include "psx/gl_renderer.h"
#include "psx/host_path.h"
#include "psx/host_shell.h"
#include "psx/host_volume.h"
#include "psx/launcher_upcalls.h"
#include "psx/lobby.h"
#include "psx/mod_runtime.h"
#include "psx/rewind.h"
#include "psx/sio.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace fs = std::filesystem;

// Moves settings through three forms: host globals and startup state, a snapshot in the
// user-settings format, and the C records the launcher edits. Before the window,
// launcher_records_fill builds the snapshot first, derives the settings record from it, then fills
// the game info and runs the setup checks. Afterwards launcher_records_read_back copies the record
// into the snapshot, settles a lobby match if there is one, adopts the values on a play and saves
// last. The game info borrows pointers from LauncherRecords, so that object must outlive the
// window. A rematch starts from the saved file and leaves the current BIOS and disc alone.
std::string g_lnch_expected_serial;
uint32_t g_lnch_expected_crc = 0;
int g_lnch_has_crc = 0;
std::string g_lnch_argv0;
int g_lnch_can_regen = 0;

namespace {

// The order is rewind, save-state menu, fast forward, fast-forward toggle, and must match
// shortcut_pad_binds in both directions.
constexpr int kHotkeyDefaults[4] = {1272, 2040, 1528, 0};


template <size_t N>
void copy_text(char (&dst)[N], const std::string& text)
{
    // Text that does not fit is cut at N - 1 characters and still terminated, so a long path is
    // shortened rather than overrunning the record.
    std::snprintf(dst, N, "%s", text.c_str());
}

template <size_t N>
std::string record_text(const char (&src)[N])
{
    // The length is bounded by the array, so a field filled to its last byte without a terminator
    // is still read correctly.
    return std::string(src, strnlen(src, N));
}

bool path_exists(const fs::path& p)
{
    // The error code overload keeps exists from throwing; a path that cannot be examined counts as
    // missing.
    std::error_code ec;
    return !p.empty() && fs::exists(p, ec);
}

// The weakly canonical form of an existing path, absolute when that fails.
fs::path canonical_or_absolute(const fs::path& p)
{
    std::error_code ec;
    fs::path c = fs::weakly_canonical(p, ec);
    return ec || c.empty() ? VelmoraV4::host_absolute(p) : c;
}

// 0 none, 1 keyboard, 2 a gamepad.
int device_kind(const std::string& name)
{
    // Whatever is neither empty, "none" nor "keyboard" after normalizing counts as a gamepad,
    // including the name of a specific device.
    const std::string n = VelmoraV4::normalize_launcher_device(name);
    if (n.empty() || n == "none")
        return 0;
    return n == "keyboard" ? 1 : 2;
}

// Adding 16383, half of 32767, rounds to the nearest percent, while the way back truncates. A dead
// zone of 8000 becomes 24 percent and returns as 7864, which again gives 24, so repeated visits do
// not drift further.
int deadzone_percent(int deadzone) { return (deadzone * 100 + 16383) / 32767; }
int deadzone_from_percent(int percent) { return percent * 32767 / 100; }

// Host values 1 and 2 share launcher code 1. read_back tells them apart by looking at the current
// g_video_vsync.
int vsync_code(int vsync) { return vsync == 0 ? 2 : vsync == -1 ? 3 : 1; }

// Cross-multiplying compares ratios without rounding: 1920:1080 matches 16:9 because both products
// are 17280. A zero denominator matches nothing.
bool is_aspect(int num, int den, int w, int h) { return den != 0 && num * h == den * w; }

// The snapshot's internal resolution: the one in force, else derived from the scale.
int internal_resolution_for_snapshot()
{
    // The third argument is the launcher's resolution, passed as 0 because nothing has been chosen
    // yet; adopt calls the same function with the real choice.
    return psx_ir_adopt_launcher(g_video_internal_res, g_video_scale, 0, g_video_ref_lines, 0, 32).internal_res;
}

// The BIOS the snapshot starts from (only with a BIOS to choose).
void fill_snapshot_bios(const StartupCommandLine& cli, const char* argv0, VelmoraV4::UserSettings& s)
{
    fs::path taken;
    // A BIOS named on the command line takes precedence over the remembered one.
    if (cli.bios_given && !cli.bios_path.empty())
        taken = cli.bios_path;
    else
        taken = read_cached_path(argv0, "bios.cfg");
    s.has_bios_path = false;
    s.bios_path.clear();
    if (!taken.empty()) {
        const fs::path resolved = resolve_bios_path(taken.c_str(), argv0);
        // Only a BIOS that exists enters the snapshot; a stale path leaves the flag off.
        if (path_exists(resolved)) {
            s.has_bios_path = true;
            s.bios_path = canonical_or_absolute(resolved);
        }
    }
    // The search runs only while there is no bios.cfg. An existing file blocks it even when its
    // path no longer resolves, so a remembered preference is not replaced by whatever image lies
    // nearby.
    if (!s.has_bios_path && !path_exists(sidecar_cfg_path(argv0, "bios.cfg"))) {
        const fs::path found = discover_retail_bios_near(argv0);
        if (!found.empty()) {
            s.has_bios_path = true;
            s.bios_path = found;
            // Remembering the find lets the next start take the cached path above instead of
            // searching again.
            write_cached_path(argv0, "bios.cfg", found);
            std::fprintf(stderr, "velmora: setup adopted retail BIOS %s\n", found.c_str());
        }
    }
}

VelmoraV4::UserSettings fill_snapshot(const StartupState& st, const StartupCommandLine& cli, const char* argv0,
                                      bool bios_choice)
{
    // Each has_ flag marks its value as present, which lets later steps tell a real 0 or false
    // from a setting nobody supplied.
    VelmoraV4::UserSettings s;
    s.has_renderer = true;
    s.renderer = g_video_renderer;
    s.has_supersampling = true;
    s.supersampling = g_video_scale;
    s.has_internal_resolution = true;
    s.internal_resolution = internal_resolution_for_snapshot();
    s.has_dynamic_resolution = true;
    // An override of 0 or more wins over the configured value, so 0 forces dynamic resolution off
    // while -1 falls through to g_video_dynres.
    s.dynamic_resolution = (g_video_dynres_env >= 0 ? g_video_dynres_env : g_video_dynres) != 0;
    s.render_thread = g_render_thread != 0;
    s.present_thread = g_present_thread != 0;
    s.frame_generation = g_frame_generation != 0;
    s.has_dynamic_resolution_min = true;
    s.dynamic_resolution_min = g_video_dynres_min_env != 0 ? g_video_dynres_min_env : g_video_dynres_min;
    s.has_antialiasing = true;
    s.antialiasing = g_video_aa != 0;
    s.has_texture_filtering = true;
    s.texture_filtering = g_video_texfilter;
    s.has_fmv_filter = true;
    s.fmv_filter = g_video_fmv_filter;
    s.has_geometry_correction = true;
    s.geometry_correction = g_video_geometry_correction != 0;
    s.has_perspective_texturing = true;
    s.perspective_texturing = g_video_perspective_texturing != 0;
    s.has_crt_filter = true;
    s.crt_filter = g_video_screen;
    s.has_scanlines = true;
    s.scanlines = g_video_scanlines != 0;
    s.has_scanline_strength = true;
    s.scanline_strength = double(g_video_scanline_strength);
    s.auto_skip_fmv = g_auto_skip_fmv != 0;
    s.turbo_loads = g_turbo_loads_enabled != 0;
    s.has_fast_boot = true;
    // fill_settings_record does not pass this value or bios_hle to the launcher. They travel in
    // the snapshot alone, and adopt returns them to the startup state.
    s.fast_boot = st.fast_boot;
    s.has_bios_hle = true;
    s.bios_hle = st.bios_hle;
    s.has_fullscreen = true;
    s.fullscreen = g_fullscreen;
    s.has_frame_interpolation = true;
    s.frame_interpolation = g_frame_interpolation != 0;
    s.has_frame_interpolation_fps = true;
    s.frame_interpolation_fps = g_frame_interpolation_fps;
    s.has_aspect_ratio = true;
    s.aspect_w = g_video_aspect_num;
    s.aspect_h = g_video_aspect_den;
    s.has_frequency = true;
    s.frequency = g_audio_freq;
    s.has_spu_hq = true;
    s.spu_hq = g_audio_spu_hq != 0;
    s.has_rewind = true;
    s.rewind = g_rewind_enabled != 0;
    s.has_rewind_depth = true;
    s.rewind_depth = g_rewind_depth;
    s.has_rewind_interval = true;
    s.rewind_interval = g_rewind_interval;
    s.has_rewind_pad = s.has_save_state_menu_pad = s.has_fast_forward_pad = s.has_fast_forward_toggle_pad = true;
    s.rewind_pad = g_hotkey_pad_rewind;
    s.save_state_menu_pad = g_hotkey_pad_save_state_menu;
    s.fast_forward_pad = g_hotkey_pad_fast_forward;
    s.fast_forward_toggle_pad = g_hotkey_pad_fast_forward_toggle;
    s.has_skip_launcher = true;
    s.skip_launcher = st.skip_launcher;
    if (st.player_name) {
        s.has_player_name = true;
        s.player_name = *st.player_name;
    }
    if (!g_lnch_lobby_url.empty()) {
        s.has_lobby_url = true;
        s.lobby_url = g_lnch_lobby_url;
    }
    if (bios_choice)
        fill_snapshot_bios(cli, argv0, s);
    if (!st.disc_path.empty()) {
        s.has_disc_path = true;
        s.disc_path = st.disc_path;
    }
    s.has_memcard_dir = true;
    s.memcard_dir = st.memcard_dir;
    s.has_enable1 = s.has_enable2 = true;
    s.enable1 = st.card1_enabled;
    s.enable2 = st.card2_enabled;
    // An empty path turns the flag off, and fill_settings_record then offers the default card file
    // in the memory card directory.
    s.has_card1 = !st.card1.empty();
    s.card1 = st.card1;
    s.has_card2 = !st.card2.empty();
    s.card2 = st.card2;
    s.has_language = true;
    s.language = st.language;
    const std::string* devices[2] = {&st.p1_device, &st.p2_device};
    const int modes[2] = {st.p1_mode, st.p2_mode};
    const int deadzones[2] = {st.p1_deadzone, st.p2_deadzone};
    for (int p = 0; p < 2; ++p) {
        s.has_pad_device[p] = s.has_pad_mode[p] = s.has_pad_deadzone[p] = true;
        s.pad_device[p] = *devices[p];
        s.pad_mode[p] = modes[p];
        s.pad_deadzone[p] = deadzones[p];
    }
    s.has_multitap = s.has_multitap_analog = true;
    s.multitap = st.multitap;
    s.multitap_analog = st.multitap_analog;
    s.has_deadzone = true;
    // The shared dead zone follows port 1, here and again in read_back.
    s.deadzone = st.p1_deadzone;
    s.has_window_width = true;
    s.window_width = g_video_win_w;
    return s;
}

void fill_settings_record(const StartupState& st, LauncherRecords& rec)
{
    const VelmoraV4::UserSettings& s = rec.snapshot;
    RecompLauncherCSettings& r = rec.settings;
    // Zeroing first gives the strings that are only copied under a condition, such as pad_guid and
    // bios_path, a defined empty value, and it marks netplay_launch as not valid.
    std::memset(&r, 0, sizeof r);
    r.output_method = 2;
    // Below 1280 the scale is the width in steps of 320, at least 1: 960 gives 3 and 200 gives 1.
    // From 1280 on it stays at 4.
    r.scale = g_video_win_w < 1280 ? std::max(1, g_video_win_w / 320) : 4;
    r.fullscreen = s.fullscreen;
    r.linear_filter = s.texture_filtering != 0;
    const bool wide = is_aspect(s.aspect_w, s.aspect_h, 16, 9);
    r.widescreen = r.widescreen_copy = wide ? 1 : 0;
    r.audio_enabled = 1;
    r.audio_rate = s.frequency;
    r.volume = host_volume_get();
    for (int p = 0; p < 2; ++p) {
        const std::string& name = s.pad_device[size_t(p)];
        r.player_source[p] = device_kind(name);
        r.deadzone_pct[p] = deadzone_percent(s.pad_deadzone[size_t(p)]);
        // Only a specific device is written to pad_guid. The generic names leave it empty, which
        // read_back_port takes as "some gamepad" rather than a particular one.
        if (r.player_source[p] == 2 && name != "auto" && name != "gamepad" && name != "controller")
            copy_text(r.pad_guid[p], name);
        r.pad_kind[p] = s.pad_mode[size_t(p)];
    }
    r.skip_launcher = s.skip_launcher;
    copy_text(r.player_name, st.player_name.value_or(""));
    // Ratios other than 21:9 and 16:9 map to index 0, which read_back turns into 4:3.
    r.aspect_index = is_aspect(s.aspect_w, s.aspect_h, 21, 9) ? 2 : wide ? 1 : 0;
    r.window_width = g_video_win_w;
    const int top = st.vulkan_offered ? 2 : 1;
    int renderer = s.renderer;
    // Renderer 2 is accepted only when Vulkan is offered, and 0 only when it was configured
    // explicitly. Anything else falls back to 1.
    if (renderer < 0 || renderer > top || (renderer == 0 && !st.renderer_configured))
        renderer = 1;
    r.renderer_index = renderer;
    r.supersampling = s.supersampling;
    r.internal_resolution = s.internal_resolution;
    r.dynamic_resolution = s.dynamic_resolution;
    r.dynamic_resolution_min = s.dynamic_resolution_min;
    r.render_thread = s.render_thread;
    r.present_thread = s.present_thread;
    r.frame_generation = s.frame_generation;
    if (g_quality_offered) {
        // The record counts presets from 1 and keeps 0 for "none", so a negative index becomes 0
        // and preset 2 becomes 3.
        r.quality_preset = g_quality.preset < 0 ? 0 : g_quality.preset + 1;
        r.quality_base_preset = g_quality.base < 0 ? 0 : g_quality.base + 1;
    }
    r.antialiasing = s.antialiasing;
    r.texture_filter = s.texture_filtering;
    // The filter is shifted by one, 0 to 3 becoming 1 to 4, and an unknown value is shown as the
    // first entry. read_back undoes the shift.
    r.fmv_filter = s.fmv_filter >= 0 && s.fmv_filter <= 3 ? s.fmv_filter + 1 : 1;
    r.geometry_correction = s.geometry_correction;
    r.perspective_textures = s.perspective_texturing;
    r.screen_model = s.crt_filter;
    r.scanlines = s.scanlines;
    // Adding 0.5 before the cast rounds to the nearest percent. Without it 0.29, whose product
    // falls just below 29, would show as 28.
    r.scanline_strength = s.has_scanline_strength ? int(s.scanline_strength * 100.0 + 0.5) : 50;
    r.vsync = vsync_code(g_video_vsync);
    r.frame_interp = s.frame_interpolation;
    r.interp_fps = s.frame_interpolation_fps;
    r.spu_hq = s.spu_hq;
    r.rewind_enabled = s.rewind;
    // Values below 1 are replaced by 50, and by 15 for the interval; read_back and adopt use the
    // same fallbacks and must stay in step.
    r.rewind_depth = s.rewind_depth < 1 ? 50 : s.rewind_depth;
    r.rewind_interval = s.rewind_interval < 1 ? 15 : s.rewind_interval;
    const int hotkeys[4] = {s.rewind_pad, s.save_state_menu_pad, s.fast_forward_pad, s.fast_forward_toggle_pad};
    for (int i = 0; i < 4; ++i)
        r.shortcut_pad_binds[i] = launcher_hotkey_valid(hotkeys[i], kHotkeyDefaults[i]);
    r.skip_fmv = s.auto_skip_fmv;
    r.turbo_loads = s.turbo_loads;
    // A language missing from the title's list selects the first entry.
    r.language_index = 0;
    for (size_t i = 0; i < st.languages.size(); ++i)
        if (st.languages[i].first == s.language) {
            r.language_index = int(i);
            break;
        }
    if (s.has_bios_path)
        copy_text(r.bios_path, s.bios_path.string());
    copy_text(r.memcard_path[0], (s.has_card1 ? s.card1 : s.memcard_dir / "card1.mcd").string());
    copy_text(r.memcard_path[1], (s.has_card2 ? s.card2 : s.memcard_dir / "card2.mcd").string());
    // A disabled card is written as -1, not 0. read_back tests for 1 or more, so both count as
    // disabled there.
    r.memcard_enabled[0] = s.enable1 ? 1 : -1;
    r.memcard_enabled[1] = s.enable2 ? 1 : -1;
    r.disc_number = st.disc_selected;
    r.multitap = s.multitap;
    r.multitap_analog = s.multitap_analog;
    g_lnch_multitap_analog = s.multitap_analog;
}

// The console's side of the game-info record, then what only this host adds.
void fill_game_info(RecompLauncherCGameInfo& info, const StartupState& st, LauncherRecords& rec,
                    const fs::path& exe_dir)
{
    // The record is cleared before the shared filler runs, so hooks that nobody sets stay null;
    // run_setup_checks later tests prepare_generate that way.
    std::memset(&info, 0, sizeof info);
    const int language_count = int(rec.language_labels.size());
    ae_fill_psx_launcher_game_info(&info, st.title.empty() ? nullptr : st.title.c_str(),
                                   rec.region_label.empty() ? nullptr : rec.region_label.c_str(), st.players,
                                   st.vulkan_offered, false, false, st.lock_mode ? st.cfg_p1_mode : 0,
                                   language_count > 0 ? rec.language_labels.data() : nullptr, language_count, 0);
    // A title that fixes the players' devices offers no choice of input source.
    if (st.lock_device)
        info.input_source_choice = 0;
    // This points straight into rec.discs, whose entries point at the strings in rec.disc_paths.
    // Neither vector may change while the launcher uses the record.
    info.discs = rec.discs.empty() ? nullptr : rec.discs.data();
    info.disc_count = int32_t(rec.discs.size());
    // The conversion is offered only when its script is found in a directory at or above the
    // executable.
    if (!find_upward(exe_dir, fs::path("tools") / "prepare_disc.py").empty()) {
        info.prepare_disc = ae_prepare_disc_job;
        info.setup_action_label = "Convert 2448-byte dump\u2026";
        info.setup_action_help = "If you have a 2448-byte/sector Vexa ISO dump, convert it to a MODE2/2352 .bin/.cue "
                                 "under vexa/ (same as tools/prepare_disc.py).";
    }
}

// Setup checks on the filled records: the BIOS and the disc the launcher will offer.
void run_setup_checks(const StartupState& st, const char* argv0, const fs::path& exe_dir, LauncherRecords& rec)
{
    RecompLauncherCSettings& r = rec.settings;
    RecompLauncherCGameInfo& info = rec.info;
    bool bios_ready = false;
    RecompLauncherCBiosVerify verdict{};
    if (r.bios_path[0]) {
        // The image is verified before its path is made canonical. A rejected one has its path
        // erased, which sends control into the fallback check below.
        if (ae_bios_verify(r.bios_path, &verdict) && verdict.ok) {
            const fs::path resolved = resolve_bios_path(r.bios_path, argv0);
            if (path_exists(resolved))
                copy_text(r.bios_path, canonical_or_absolute(resolved).string());
            bios_ready = true;
        } else {
            r.bios_path[0] = '\0';
        }
    }
    // With no path left, an empty one asks whether a BIOS is available without a user's image.
    // This also runs after the chosen image has just been rejected.
    if (!r.bios_path[0])
        bios_ready = ae_bios_verify("", &verdict) && verdict.ok;

    // Taken before disc_text can be cleared below, so it keeps the meaning "no disc was given"
    // rather than "no usable disc remains".
    const bool disc_empty = rec.disc_text.empty();
    bool disc_ready = false;
    if (!disc_empty && path_exists(rec.disc_text)) {
        const DiscImageCheck check = validate_disc_image(rec.disc_text, st.game_id);
        // The image has to open and show a recognizable header; the other results of the check do
        // not block the launcher here.
        disc_ready = check.opened && check.header_found;
    }
    // An unusable disc is withdrawn so that the launcher does not offer it, and the state goes
    // back to needing setup.
    if (!disc_empty && !disc_ready) {
        rec.disc_text.clear();
        bios_ready = false;
    }
    info.setup_host_present = 0;
    g_psx_setup_host_upcalls.setup_apply(&info);
    info.setup_needed = (disc_empty || !(bios_ready && disc_ready)) ? 1 : 0;
    // Read only after setup_apply, which receives the record and can install a generator there.
    const bool generate_filled = info.prepare_generate != nullptr;
    // Regeneration counts as possible with a generator, or when the BIOS registry holds no
    // entries.
    g_lnch_can_regen = generate_filled || psx_bios_registry_count == 0;
    const bool modules = psx_bios_module_supported(exe_dir.c_str()) != 0;
    // A user's own image is the BIOS whenever no generated BIOS code is linked.
    info.bios_offered = (!modules && !psx_bios_has_selectable() && !bios_runs_any_image()) ? (g_lnch_can_regen ? 1 : 0)
                                                                                          : 1;
    // The module builder is only a substitute: it is installed when modules are supported and no
    // generator has claimed the preparation step.
    if (modules && !generate_filled) {
        info.bios_prepare = ae_bios_prepare;
        info.bios_prepare_title = "Prepare this BIOS";
        info.bios_prepare_help = "This BIOS is not part of the build yet. Preparing it compiles a backend from your "
                                 "own image on this machine, once (about a minute); no disc or rebuild is needed. Or "
                                 "use OpenBIOS to play now.";
        info.bios_prepare_button = "Prepare BIOS";
        info.bios_prepare_progress_text = "Compiling your BIOS for this build\u2026";
        info.bios_prepare_done_text = "BIOS ready \u2014 continue to the launcher.";
    }
}

}  // namespace

// Accepts 0, 1 to 26, 100 to 111 and anything above 1000, and replaces the rest. So 26 and 1001
// pass, while 27, 1000 and negative codes give the fallback, which is not checked itself.
int launcher_hotkey_valid(int code, int fallback)
{
    if (code == 0 || (code >= 1 && code <= 26) || (code >= 100 && code <= 111) || code > 1000)
        return code;
    return fallback;
}

std::string launcher_disc_text(const StartupState& st) { return st.disc_path.string(); }

void launcher_records_fill(StartupState& st, StartupCommandLine& cli, const char* argv0, const fs::path& exe_dir,
                           LauncherRecords& rec)
{
    rec.bios_choice = psx_bios_has_selectable() || psx_bios_registry_count == 0 ||
                      psx_bios_module_supported(exe_dir.c_str()) != 0;
    // The resolution and scale are kept from before the window because applying a preset in
    // quality_take_launcher overwrites both globals. adopt needs the earlier values to work out
    // what the launcher changed.
    rec.fill_internal_res = g_video_internal_res;
    rec.fill_scale = g_video_scale;
    // The settings record, game info and setup checks below read from this snapshot or from each
    // other, so it has to be built first.
    rec.snapshot = fill_snapshot(st, cli, argv0, rec.bios_choice);

    // Preparations: the sidecar paths, the --disc choice, the disc text and the title.
    g_lnch_argv0 = argv0 ? argv0 : "";
    ae_rui_set_sidecar_paths(argv0);
    if (cli.disc && !cli.disc->empty()) {
        const fs::path mounted = VelmoraV4::resolve_disc_path(*cli.disc).mount_path;
        // A --disc path that does not resolve to an existing file leaves the configured disc in
        // place.
        if (path_exists(mounted))
            st.disc_path = mounted;
    }
    rec.disc_text = launcher_disc_text(st);
    // The disc a finished setup remembered, until a Play saves it with the settings.
    if (rec.disc_text.empty()) {
        // The remembered disc goes into disc_text only; st.disc_path stays empty until a play
        // adopts it.
        if (const fs::path cached = read_cached_path(argv0, "disc.cfg"); !cached.empty()) {
            const fs::path mounted =
                VelmoraV4::resolve_disc_path(resolve_persisted_disc_path(cached, exe_dir)).mount_path;
            if (path_exists(mounted))
                rec.disc_text = mounted.string();
        }
    }
    rec.title = (st.title.empty() ? std::string("Game") : st.title) + " - Launcher";

    fill_settings_record(st, rec);
    g_lnch_expected_serial = st.game_id;
    g_lnch_has_crc = st.config.has_disc_crc ? 1 : 0;
    g_lnch_expected_crc = st.config.disc_crc;
    g_lnch_game_players = st.players;
    // Rooms and LAN lobbies are announced under the game's name.
    g_lnch_netplay_game_name = st.title.empty() ? std::string("PSX") : st.title;

    rec.disc_paths.clear();
    rec.discs.clear();
    // A single disc leaves nothing to select, so the list stays empty below two entries.
    if (st.disc_roster.size() >= 2) {
        // Two passes are needed because the second stores c_str pointers into disc_paths. Growing
        // that vector while collecting them could move the strings and leave the pointers
        // dangling.
        for (const fs::path& d : st.disc_roster)
            rec.disc_paths.push_back(VelmoraV4::resolve_disc_path(d).mount_path.string());
        for (size_t i = 0; i < rec.disc_paths.size(); ++i)
            rec.discs.push_back({int32_t(i + 1), nullptr, rec.disc_paths[i].c_str()});
    }
    rec.language_labels.clear();
    // The labels borrow their text from st.languages, which therefore has to stay unchanged as
    // long as the record is in use.
    for (const auto& lang : st.languages)
        rec.language_labels.push_back(lang.second.c_str());

    // Stored in rec rather than in a local because fill_game_info hands out its character pointer.
    rec.region_label = st.region.empty() ? region_label_from_serial(st.game_id) : st.region;
    fill_game_info(rec.info, st, rec, exe_dir);
    // Must come last: it tests the BIOS path and disc text set above and adds hooks to the filled
    // game info.
    run_setup_checks(st, argv0, exe_dir, rec);
}

namespace {

// Port p's device, mode and dead zone from the record (steps F.4 and F.5).
void read_back_port(StartupState& st, LauncherRecords& rec, int p)
{
    const RecompLauncherCSettings& r = rec.settings;
    VelmoraV4::UserSettings& s = rec.snapshot;
    std::string& device = p == 0 ? st.p1_device : st.p2_device;
    int& gamepad = p == 0 ? st.p1_gamepad : st.p2_gamepad;
    int& mode = p == 0 ? st.p1_mode : st.p2_mode;
    int& deadzone = p == 0 ? st.p1_deadzone : st.p2_deadzone;
    // 0, 1 and 2 are the codes from device_kind. Any other value leaves the device and the gamepad
    // number as they were.
    const int kind = r.player_source[p];
    if (kind == 0 || kind == 1) {
        device = kind == 0 ? "none" : "keyboard";
        gamepad = 0;
    } else if (kind == 2) {
        gamepad = r.pad_index_plus1[p];
        const std::string named = record_text(r.pad_guid[p]);
        // Without a specific device the current name is kept if it already means a gamepad. Only a
        // switch from none or keyboard needs the generic "gamepad".
        if (!named.empty()) {
            device = named;
        } else {
            const std::string now = VelmoraV4::normalize_launcher_device(device);
            if (now.empty() || now == "none" || now == "keyboard")
                device = "gamepad";
        }
    }
    // A locked title ignores the launcher and takes the configured mode. A mod's override comes
    // after it and so wins over both; a negative override means there is none.
    mode = st.lock_mode ? (p == 0 ? st.cfg_p1_mode : st.cfg_p2_mode) : r.pad_kind[p];
    if (g_mod_controller_mode_override[p] >= 0)
        mode = g_mod_controller_mode_override[p];
    deadzone = deadzone_from_percent(r.deadzone_pct[p]);
    // The startup state has already changed at this point, also when the player left without
    // playing, since read_back runs for both results.
    s.has_pad_device[size_t(p)] = s.has_pad_mode[size_t(p)] = s.has_pad_deadzone[size_t(p)] = true;
    s.pad_device[size_t(p)] = device;
    s.pad_mode[size_t(p)] = mode;
    s.pad_deadzone[size_t(p)] = deadzone;
}

// Writes the flag to the snapshot, the startup state, the launcher global and the emulated serial
// port together, so that no copy is left with an older value.
void set_multitap_analog(StartupState& st, VelmoraV4::UserSettings& s, bool on)
{
    s.has_multitap_analog = true;
    s.multitap_analog = on;
    st.multitap_analog = on;
    g_lnch_multitap_analog = on;
    sio_set_multitap_analog(on);
}

// Steps F.1 to F.17.
void read_back(StartupState& st, const char* argv0, LauncherRecords& rec, int result, const char* chosen)
{
    const RecompLauncherCSettings& r = rec.settings;
    VelmoraV4::UserSettings& s = rec.snapshot;
    s.has_player_name = true;
    s.player_name = record_text(r.player_name);
    // The disc choices count only on a play; leaving the launcher keeps the disc that was in the
    // snapshot.
    if (result == 0) {
        if (chosen && chosen[0]) {
            s.has_disc_path = true;
            s.disc_path = chosen;
        }
        // Disc numbers start at 1, and the number has meaning only when the launcher was given a
        // list of two or more.
        if (st.disc_roster.size() >= 2 && r.disc_number >= 1) {
            st.disc_selected = r.disc_number;
            s.has_disc_selected = true;
            s.disc_selected = r.disc_number;
        }
    }
    s.has_fullscreen = true;
    s.fullscreen = r.fullscreen;
    s.has_skip_launcher = true;
    s.skip_launcher = r.skip_launcher != 0;
    s.has_aspect_ratio = true;
    // The inverse of the aspect index: 1 gives 16:9, 2 gives 21:9 and everything else 4:3. A
    // custom ratio shown as index 0 therefore comes back as 4:3.
    s.aspect_w = r.aspect_index == 1 ? 16 : r.aspect_index == 2 ? 21 : 4;
    s.aspect_h = r.aspect_index == 1 || r.aspect_index == 2 ? 9 : 3;
    s.has_texture_filtering = true;
    s.texture_filtering = psx_texture_filter_value(r.texture_filter);
    s.has_fmv_filter = true;
    s.fmv_filter = r.fmv_filter >= 1 && r.fmv_filter <= 4 ? r.fmv_filter - 1 : 0;
    read_back_port(st, rec, 0);
    read_back_port(st, rec, 1);
    s.has_deadzone = true;
    // Has to follow read_back_port for port 1, which sets the dead zone copied here.
    s.deadzone = st.p1_deadzone;
    // A chosen preset changes the host's video globals right here, ahead of adopt, which later
    // lays the individual values of the snapshot over it. On a rematch the choice is only
    // recorded.
    quality_take_launcher(&r, &s, !rec.rematch);
    s.has_window_width = s.has_renderer = s.has_supersampling = s.has_dynamic_resolution = true;
    s.has_dynamic_resolution_min = s.has_render_thread = s.has_present_thread = s.has_frame_generation = true;
    s.has_antialiasing = s.has_geometry_correction = s.has_perspective_texturing = s.has_crt_filter = true;
    s.has_scanlines = true;
    s.window_width = r.window_width;
    s.renderer = r.renderer_index;
    s.supersampling = r.supersampling;
    s.dynamic_resolution = r.dynamic_resolution != 0;
    s.dynamic_resolution_min = r.dynamic_resolution_min;
    s.render_thread = r.render_thread != 0;
    s.present_thread = r.present_thread != 0;
    s.frame_generation = r.frame_generation != 0;
    s.antialiasing = r.antialiasing != 0;
    s.geometry_correction = r.geometry_correction != 0;
    s.perspective_texturing = r.perspective_textures != 0;
    s.crt_filter = r.screen_model;
    s.scanlines = r.scanlines != 0;
    // A negative strength means no value, and the snapshot keeps the one it had.
    if (r.scanline_strength >= 0) {
        s.has_scanline_strength = true;
        s.scanline_strength = r.scanline_strength / 100.0;
    }
    if (r.vsync >= 1 && r.vsync <= 3) {
        // Code 1 stands for two host values, so a current 2 is preserved and anything else becomes
        // 1. Codes 2 and 3 give 0 and -1, and a code outside 1 to 3 changes nothing.
        g_video_vsync = r.vsync == 2 ? 0 : r.vsync == 3 ? -1 : (g_video_vsync == 2 ? 2 : 1);
        s.has_vsync = true;
        s.vsync = g_video_vsync;
    }
    s.has_frame_interpolation = s.has_frame_interpolation_fps = s.has_frequency = s.has_spu_hq = true;
    s.has_rewind = s.has_rewind_depth = s.has_rewind_interval = true;
    s.frame_interpolation = r.frame_interp != 0;
    s.frame_interpolation_fps = r.interp_fps;
    s.frequency = r.audio_rate;
    s.spu_hq = r.spu_hq != 0;
    s.rewind = r.rewind_enabled != 0;
    s.rewind_depth = r.rewind_depth < 1 ? 50 : r.rewind_depth;
    s.rewind_interval = r.rewind_interval < 1 ? 15 : r.rewind_interval;
    s.has_rewind_pad = s.has_save_state_menu_pad = s.has_fast_forward_pad = s.has_fast_forward_toggle_pad = true;
    // The launcher may have written new codes, so they pass the same check again before they are
    // saved or adopted.
    s.rewind_pad = launcher_hotkey_valid(r.shortcut_pad_binds[0], kHotkeyDefaults[0]);
    s.save_state_menu_pad = launcher_hotkey_valid(r.shortcut_pad_binds[1], kHotkeyDefaults[1]);
    s.fast_forward_pad = launcher_hotkey_valid(r.shortcut_pad_binds[2], kHotkeyDefaults[2]);
    s.fast_forward_toggle_pad = launcher_hotkey_valid(r.shortcut_pad_binds[3], kHotkeyDefaults[3]);
    // Values only: these two are never saved from here.
    s.auto_skip_fmv = r.skip_fmv != 0;
    s.turbo_loads = r.turbo_loads != 0;
    host_volume_set(std::clamp(r.volume, 0, 100));
    s.has_volume = true;
    // Read back after setting, so the saved value is the one the host actually holds.
    s.volume = host_volume_get();

    // Cleared first so that a BIOS the player removed, or one the setup checks rejected, does not
    // survive from the old snapshot.
    s.has_bios_path = false;
    s.bios_path.clear();
    if (r.bios_path[0] && rec.bios_choice) {
        const std::string text = record_text(r.bios_path);
        const fs::path resolved = resolve_bios_path(text.c_str(), argv0);
        s.has_bios_path = true;
        // A path that does not exist is kept as typed instead of being dropped, so the preference
        // is not lost.
        s.bios_path = path_exists(resolved) ? canonical_or_absolute(resolved) : fs::path(text);
    }
    s.has_enable1 = s.has_enable2 = s.has_multitap = true;
    s.enable1 = r.memcard_enabled[0] >= 1;
    s.enable2 = r.memcard_enabled[1] >= 1;
    s.multitap = r.multitap != 0;
    st.multitap = s.multitap;
    g_offline_pad_count = st.players < 2 ? 1 : 2;
    // Forced digital pads switch the analog multitap off for this run. The game's configuration
    // file is then left alone, so the forced value does not replace the stored preference.
    const bool analog = r.multitap_analog != 0 && !g_force_digital_pads;
    set_multitap_analog(st, s, analog);
    if (g_active_config_path && g_active_config_path[0] && !g_force_digital_pads)
        VelmoraV4::upsert_game_toml_controller_bool(g_active_config_path, "multitap_analog", analog);
    // An empty card path leaves the snapshot's card unchanged; it does not remove the card.
    if (r.memcard_path[0][0]) {
        s.has_card1 = true;
        s.card1 = record_text(r.memcard_path[0]);
    }
    if (r.memcard_path[1][0]) {
        s.has_card2 = true;
        s.card2 = record_text(r.memcard_path[1]);
    }
    // The comparison with zero comes first because the cast would turn a negative index into a
    // huge one. An index outside the list keeps the previous language.
    if (r.language_index >= 0 && size_t(r.language_index) < st.languages.size()) {
        s.has_language = true;
        s.language = st.languages[size_t(r.language_index)].first;
    }
}

// Drops the pending direct launch together with the session BIOS name and checksum, so that an
// aborted match leaves nothing for a later launch to pick up.
void clear_session_bios()
{
    std::memset(&g_lnch_pending_direct_launch, 0, sizeof g_lnch_pending_direct_launch);
    std::memset(g_lnch_session_bios, 0, sizeof g_lnch_session_bios);
    g_lnch_session_bios_crc = 0;
}

// Step G: the settled caps of a lobby match and its session BIOS. False when the match cannot
// start (reported).
bool settle_lobby_match(StartupState& st, const fs::path& exe_dir, LauncherRecords& rec)
{
    VelmoraV4::UserSettings& s = rec.snapshot;
    if (const PsxLobbyMatchCaps* caps = psx_lobby_match_caps(); caps && caps->valid) {
        // The match's settings replace the player's own, because every machine in the session has
        // to run alike. Forced digital pads still take precedence.
        set_multitap_analog(st, s, g_force_digital_pads ? false : caps->multitap_analog != 0);
        // Zero means the lobby did not fix this half of the ratio; width and height are tested
        // separately.
        if (caps->aspect_num != 0)
            s.aspect_w = caps->aspect_num;
        if (caps->aspect_den != 0)
            s.aspect_h = caps->aspect_den;
        const std::string language = record_text(caps->language);
        if (!language.empty()) {
            s.has_language = true;
            s.language = language;
        }
        if (caps->session_bios[0])
            ae_np_set_session_bios_token(record_text(caps->session_bios).c_str(), caps->session_bios_crc);
    }
    // The global is tested rather than the caps, so a session BIOS set before this call is
    // honoured even when there are no valid caps.
    if (!g_lnch_session_bios[0])
        return true;
    std::string path, name;
    const std::string configured = s.has_bios_path ? s.bios_path.string() : std::string();
    const std::string explicit_path = record_text(rec.settings.bios_path);
    // When the resolver reports nothing to substitute, the match goes ahead with the BIOS already
    // configured.
    if (!resolve_match_session_bios_path(g_lnch_session_bios_crc, configured.c_str(), explicit_path.c_str(),
                                         exe_dir.c_str(), path, name))
        return true;
    if (std::strcmp(g_lnch_session_bios, "scph1001") == 0 && path.empty()) {
        std::fprintf(stderr,
                     "velmora: session BIOS scph1001 (crc %08x) required but no validated dump found \u2014 aborting "
                     "launch (mixed BIOS images would desync)\n",
                     g_lnch_session_bios_crc);
        // The launch is invalidated along with the pending BIOS, so the record no longer describes
        // a match to start.
        rec.settings.netplay_launch.valid = 0;
        clear_session_bios();
        return false;
    }
    if (path.empty()) {
        report_missing_open_bios(exe_dir);
        rec.settings.netplay_launch.valid = 0;
        clear_session_bios();
        return false;
    }
    std::printf("velmora: netplay session BIOS = %s (%s; match only; preference unchanged)\n",
                name.empty() ? "retail" : name.c_str(), path.c_str());
    // The session BIOS is kept beside the snapshot, not in it. The saved settings thus keep the
    // player's own BIOS, and adopt applies this one to the command line only.
    rec.session_bios = true;
    rec.session_bios_path = path;
    return true;
}

// Step H: the snapshot into the host globals on "play".
void adopt(StartupState& st, StartupCommandLine& cli, const char* argv0, LauncherRecords& rec,
           PsxNetplayConfig* netplay)
{
    VelmoraV4::UserSettings& s = rec.snapshot;
    const RecompLauncherCNetplayLaunch& launch = rec.settings.netplay_launch;
    if (rec.rematch) {
        if (launch.valid && netplay) {
            ae_np_launch_to_config(launch, netplay);
            g_netplay_from_lobby = 1;
        } else {
            // A rematch without a valid launch wipes the configuration, so the previous session's
            // slot and peer cannot carry over.
            if (netplay)
                std::memset(netplay, 0, sizeof *netplay);
            g_netplay_from_lobby = 0;
        }
    } else if (launch.valid && netplay) {
        ae_np_launch_to_config(launch, netplay);
        // A launch during an active lobby handoff is not marked as coming from the lobby; the
        // rematch branch above does not make this distinction.
        g_netplay_from_lobby = psx_lobby_handoff_active() ? 0 : 1;
        std::printf("velmora: launcher netplay slot=%d slots=%d mask=0x%x bind=%s peer=%s session=%u\n",
                    netplay->local_slot, netplay->seats, netplay->occupied_mask, netplay->bind, netplay->peer,
                    netplay->session_id);
        std::fflush(stdout);
    } else {
        g_netplay_from_lobby = 0;
    }
    // Must be set before the resolution is settled, because the scale limit passed there is 32 for
    // renderer 1 and 4 for the others.
    g_video_renderer = s.renderer;
    // Uses the values kept by launcher_records_fill, since a preset may have changed the globals
    // in the meantime.
    const PsxIrAdoption ir = psx_ir_adopt_launcher(rec.fill_internal_res, rec.fill_scale,
                                                   rec.settings.internal_resolution, g_video_ref_lines,
                                                   match_display_px_h(nullptr), g_video_renderer == 1 ? 32 : 4);
    g_video_internal_res = ir.internal_res;
    g_video_scale = ir.scale;
    // The snapshot gets the limited scale, which can differ from the g_video_scale in use. A
    // resolution of 0 clears its flag.
    s.supersampling = ir.scale_limited;
    s.has_internal_resolution = ir.internal_res_again != 0;
    s.internal_resolution = ir.internal_res_again;

    g_video_dynres = s.dynamic_resolution;
    g_video_dynres_min = s.dynamic_resolution_min;
    g_render_thread = s.render_thread;
    g_present_thread = s.present_thread;
    g_frame_generation = s.frame_generation;
    g_video_aa = s.antialiasing;
    g_video_texfilter = s.texture_filtering;
    g_video_fmv_filter = s.fmv_filter;
    g_video_geometry_correction = s.geometry_correction;
    g_video_perspective_texturing = s.perspective_texturing;
    g_video_screen = s.crt_filter;
    if (s.has_scanlines)
        g_video_scanlines = s.scanlines;
    if (s.has_scanline_strength)
        g_video_scanline_strength = float(s.scanline_strength);
    // Passed on only after both globals are final, so the renderer gets a matching pair.
    gl_renderer_set_scanlines(g_video_scanlines, g_video_scanline_strength);
    g_auto_skip_fmv = 0;
    g_turbo_loads_enabled = 0;
    if (s.has_fast_boot)
        st.fast_boot = s.fast_boot;
    if (s.has_bios_hle)
        st.bios_hle = s.bios_hle;
    g_fullscreen = s.fullscreen;
    g_frame_interpolation = s.frame_interpolation;
    g_frame_interpolation_fps = s.frame_interpolation_fps;
    g_video_aspect_num = s.aspect_w;
    g_video_aspect_den = s.aspect_h;
    g_audio_freq = s.frequency;
    g_audio_spu_hq = s.spu_hq;
    g_rewind_enabled = s.has_rewind && s.rewind;
    g_rewind_depth = s.has_rewind_depth && s.rewind_depth >= 1 ? s.rewind_depth : 50;
    g_rewind_interval = s.has_rewind_interval && s.rewind_interval >= 1 ? s.rewind_interval : 15;
    g_hotkey_pad_rewind = s.has_rewind_pad ? s.rewind_pad : kHotkeyDefaults[0];
    g_hotkey_pad_save_state_menu = s.has_save_state_menu_pad ? s.save_state_menu_pad : kHotkeyDefaults[1];
    g_hotkey_pad_fast_forward = s.has_fast_forward_pad ? s.fast_forward_pad : kHotkeyDefaults[2];
    g_hotkey_pad_fast_forward_toggle = s.has_fast_forward_toggle_pad ? s.fast_forward_toggle_pad : kHotkeyDefaults[3];

    if (rec.rematch) {
        // The caller picks the next session's BIOS; only the preference is remembered.
        write_cached_path(argv0, "bios.cfg", fs::path(record_text(rec.settings.bios_path)));
    } else if (s.has_bios_path && !s.bios_path.empty()) {
        // The choice is put where a command-line BIOS would be, and remembered for the next start.
        cli.bios_path = s.bios_path.string();
        cli.bios_given = true;
        write_cached_path(argv0, "bios.cfg", s.bios_path);
    } else {
        // Without a BIOS the remembered path is emptied and the bundled default is used.
        // bios_given stays false, so that default does not pass for a choice of the user.
        write_cached_path(argv0, "bios.cfg", fs::path());
        cli.bios_path = "bios/openbios.bin";
        cli.bios_given = false;
    }
    // Comes after the preference has been handled, so it overrides the path for this match while
    // bios.cfg keeps the player's own.
    if (rec.session_bios && !rec.rematch) {
        cli.bios_path = rec.session_bios_path;
        cli.bios_given = true;
    }
    if (s.has_disc_path && !s.disc_path.empty() && !rec.rematch) {
        // The normalized path replaces the one in the snapshot too, so the startup state, disc.cfg
        // and the saved settings agree. A rematch skips this and keeps its disc.
        s.disc_path = normalize_disc_path_for_launch(s.disc_path);
        st.disc_path = s.disc_path;
        write_cached_path(argv0, "disc.cfg", s.disc_path);
    }
    st.card1_enabled = s.enable1;
    st.card2_enabled = s.enable2;
    if (s.has_card1)
        st.card1 = anchor_on_exe_dir(argv0, s.card1);
    if (s.has_card2)
        st.card2 = anchor_on_exe_dir(argv0, s.card2);
    if (s.has_language)
        st.language = s.language;
    if (s.has_pad_device[0])
        st.p1_device = s.pad_device[0];
    if (s.has_pad_mode[0])
        st.p1_mode = s.pad_mode[0];
    if (s.has_pad_deadzone[0])
        st.p1_deadzone = s.pad_deadzone[0];
    if (s.has_pad_device[1])
        st.p2_device = s.pad_device[1];
    if (s.has_pad_mode[1])
        st.p2_mode = s.pad_mode[1];
    if (s.has_pad_deadzone[1])
        st.p2_deadzone = s.pad_deadzone[1];
    if (s.has_deadzone)
        st.deadzone = s.deadzone;
    g_video_win_w = s.window_width;
}

void save_snapshot(const fs::path& exe_dir, const LauncherRecords& rec)
{
    quality_save_user_settings(exe_dir / "settings.toml", rec.snapshot);
}

}  // namespace

int launcher_records_read_back(StartupState& st, StartupCommandLine& cli, const char* argv0, const fs::path& exe_dir,
                               LauncherRecords& rec, int result, const char* chosen, PsxNetplayConfig* netplay)
{
    // Any result other than 0 for play or 1 for leaving returns before anything is read back or
    // saved.
    if (result != 0 && result != 1)
        return -1;
    // For a rematch the saved file is the starting point, so settings the launcher record does not
    // carry come from there and not from the earlier snapshot.
    if (rec.rematch)
        rec.snapshot = VelmoraV4::load_user_settings(exe_dir / "settings.toml");
    read_back(st, argv0, rec, result, chosen);
    // A match that cannot start returns 1 here, before adopt and the save, so the settings file
    // keeps its old contents. Every other outcome returns -1.
    if (rec.settings.netplay_launch.valid && !rec.rematch && !settle_lobby_match(st, exe_dir, rec))
        return 1;
    // Leaving without playing still saves the choices, but they are not adopted for the current
    // run.
    if (result == 0)
        adopt(st, cli, argv0, rec, netplay);
    // Saving comes after adopt because adopt corrects the scale, internal resolution and disc path
    // in the snapshot.
    save_snapshot(exe_dir, rec);
    return -1;
}
