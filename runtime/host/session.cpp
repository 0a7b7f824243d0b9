// One session from BIOS and disc to the guest's end, and the way out of it.
#include "host/session.h"
#include "input/player_input.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/game_options.h"
#include "disc/disc_identity.h"
#include "disc/disc_path.h"
#include "host/bios_select.h"
#include "host/launch_timing.h"
#include "host/launcher_netplay.h"
#include "psx/host_modules.h"
#include "psx/host_volume.h"
#include "host/disc_select.h"
#include "host/netplay_admit.h"
#include "host/netplay_launch.h"
#include "host/frame_pacing.h"
#include "host/host_frame.h"
#include "host/host_message.h"
#include "host/host_paths.h"
#include "host/host_state.h"
#include "host/mod_present.h"
#include "host/host_utils.h"
#include "host/video_settings.h"
#include "config/video_values.h"
#include "psx/bios_registry.h"
#include "psx/boot_state.h"
#include "psx/cdrom.h"
#include "psx/crash_report.h"
#include "psx/cycles.h"
#include "psx/debug_server.h"
#include "psx/dirty_dispatch.h"
#include "psx/dispatch.h"
#include "psx/dma.h"
#include "psx/env_switch.h"
#include "psx/fntrace.h"
#include "psx/overlay_compiler.h"
#include "psx/overlays.h"
#include "psx/gl_renderer.h"
#include "psx/vk_renderer.h"
#include "host/dynres.h"
#include "psx/present_telemetry.h"
#include "psx/gl_dynres.h"
#include "psx/postfx.h"
#include "psx/pgxp.h"
#include "psx/gpu.h"
#include "psx/gpu_vblank.h"
#include "psx/gr_backend.h"
#include "psx/audio_pump.h"
#include "psx/host_shell.h"
#include "psx/interp.h"
#include "psx/interrupts.h"
#include "psx/launcher_upcalls.h"
#include "psx/lobby.h"
#include "psx/mdec.h"
#include "psx/memcard.h"
#include "input/hotkeys.h"
#include "psx/memory.h"
#include "psx/rewind.h"
#include "psx/scheduler.h"
#include "psx/sio.h"
#include "psx/spu.h"
#include "psx/timers.h"
#include "host/command_line.h"
#include "host/launcher_records.h"
#include "input/keybinds.h"
#include "input/menu_host.h"
#include "psx/audio_trace.h"
#include "psx/bios_hle.h"
#include "psx/machine_start.h"
#include "psx/mod_runtime.h"
#include "psx/netplay.h"
#include "psx/savestate.h"

// The SPU's float shadow (verified enhancement).
extern "C" void spu_shadow_set_enabled(int on);

namespace fs = std::filesystem;

extern "C" {
// Decides where a session goes when a return to the lobby is requested: nonzero leads back to the
// launcher, zero makes run_sessions end the process.
int g_netplay_from_lobby = 0;
// 1 while the OpenGL renderer holds a working context. The present path leaves out SDL's renderer
// then, and the teardown uses it to know whether there is a renderer to shut down.
int g_gl_active = 0;
int g_audio_freq = 44100;
// Length of a guest frame in milliseconds, about 16.683 at 59.94 Hz.
// sync_guest_cadence_to_video_standard() changes it together with g_frame_period_ms.
double g_guest_frame_period_ms = 1000.0 / 59.94;
double g_frame_period_ms = 1000.0 / 59.94;
}

namespace {

constexpr uint32_t kResetVector = 0xBFC00000u;
constexpr uint32_t kSrBev = 0x00400000u;

// Number of set-ups begun in this process. It does not go back, so an index of 1 or more marks a
// rematch, and once-per-process work can test for index 0.
int s_emu_session = 0;
// Set-up runs once per session, but std::atexit would add the handlers again each time it is
// called.
bool s_exit_hooks_registered = false;

// Host objects of the running session; the way out releases them.
// The window, SDL renderer, texture and pixel buffer are the host frame's software presenter.
SDL_Window*& s_window = g_sw.window;
// Kept apart from s_window so that code testing s_window, such as the cadence update, treats a
// headless session as having no window.
SDL_Window* s_headless_gl_window = nullptr;
SDL_Renderer*& s_sdl_renderer = g_sw.renderer;
SDL_Texture*& s_sdl_texture = g_sw.texture;
uint32_t*& s_pixel_buf = g_sw.pixels;
size_t& s_pixel_cap = g_sw.capacity;
// The last video timing generation acted on; an unchanged number lets the cadence sync return at
// once.
uint32_t s_seen_timing_generation = 0;

const GuestMemoryAccessors kAccessors = {psx_read_word, psx_write_word, psx_read_half,
                                         psx_write_half, psx_read_byte, psx_write_byte};

void flush_cards_at_exit(void) { memcard_flush_all(); }
void save_options_at_exit(void) { game_options_save_now(); }

// Off when the variable is unset, empty or starts with '0'. Only the first character is looked at,
// so "01" is off while "no" and "false" are on.
bool env_on(const char* name)
{
    const char* v = std::getenv(name);
    return v && *v && *v != '0';
}

// The settings' device text as a player's kind: 0 none, 1 keyboard, 2 a gamepad (any or named).
int player_device_kind(const std::string& text)
{
    // Blank text counts as no device. Otherwise trimming and lower-casing come before the
    // comparison, so "  Keyboard " gives 1, "NONE" gives 0, and text that is neither word gives 2.
    const size_t b = text.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return 0;
    std::string t = text.substr(b, text.find_last_not_of(" \t\r\n") - b + 1);
    // std::tolower is undefined for negative values, which a plain char can hold for non-ASCII
    // text; hence the cast.
    for (char& c : t)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (t == "none")
        return 0;
    return t == "keyboard" ? 1 : 2;
}

// Renderer choice, the environment's video options and the scale (before the devices); false when
// the title's netplay profile refuses the renderer of a netplay session.
bool configure_video(bool netplay)
{
    // Hidden OpenGL overrides the chosen renderer first, so the netplay check below judges the
    // renderer that will be used.
    if (g_headless_opengl)
        g_video_renderer = 1;
    if (netplay && !psx_mod_netplay_renderer_allowed(g_video_renderer)) {
        std::fprintf(stderr, "velmora: this title's netplay profile requires OpenGL retained textures; select the "
                             "OpenGL renderer\n");
        return false;
    }
    // This fallback comes after the netplay check, so a profile is asked about the renderer as
    // selected, before it is replaced.
    if (g_video_renderer == 2) {
        std::printf("velmora: Vulkan renderer is not available in this build (PSX_ENABLE_VULKAN=OFF); "
                    "using OpenGL instead.\n");
        g_video_renderer = 1;
    }
    gl_renderer_set_cpu_auth_dual(0);
    // A headless session without hidden OpenGL draws in software, yet g_video_renderer keeps the
    // user's choice. Later tests on that variable, such as the scale limit below, therefore still
    // follow the choice and not the backend.
    const int effective = (g_headless && !g_headless_opengl) ? 0 : g_video_renderer;
    gr_set_backend(effective);
    std::printf("velmora: renderer backend requested: %s%s\n", effective == 1 ? "opengl" : "software",
                g_headless_opengl ? " (hidden context)" : (g_headless && g_video_renderer != 0) ? " (headless)" : "");
    gpu_init();

    // An accepted value goes into a variable of its own, which takes precedence below when
    // nonzero, so the configured resolution is not overwritten. Text that cannot be parsed is
    // reported and changes nothing.
    if (const char* v = std::getenv("PSX_INTERNAL_RESOLUTION")) {
        int lines = 0;
        if (psx_ir_parse(v, &lines))
            g_video_internal_res_env = lines;
        else
            std::printf("velmora: PSX_INTERNAL_RESOLUTION=%s not understood (native, 720p, 1080p, 1440p, 4k, 5k, "
                        "8k, display, or lines)\n",
                        v);
    }
    // The factor is held in thousandths, so 1000 means no supersampling and 1500 means 1.5x.
    // Unlike the resolution above, it is written straight into the setting.
    if (const char* v = std::getenv("PSX_SUPERSAMPLE")) {
        if (!parse_supersample_milli(v, &g_video_ss_milli))
            std::printf("velmora: PSX_SUPERSAMPLE=%s not understood (1.0..4.0)\n", v);
    }
    if (const char* v = std::getenv("PSX_AA_MODE")) {
        if (!std::strcmp(v, "off"))
            g_video_post_aa = 0;
        else if (!std::strcmp(v, "fxaa"))
            g_video_post_aa = 1;
        else if (!std::strcmp(v, "fxaa_hq"))
            g_video_post_aa = 2;
        else
            std::printf("velmora: PSX_AA_MODE=%s not understood (off, fxaa, fxaa_hq)\n", v);
    }
    if (g_video_ss_milli != 1000)
        std::printf("velmora: supersample %.3gx on the internal-resolution target\n", g_video_ss_milli / 1000.0);

    // The display can be measured only while SDL's video subsystem runs; otherwise the height is
    // 0. Matching the display is worked out again in open_window once there is a window to
    // measure.
    const int display_h = SDL_WasInit(SDL_INIT_VIDEO) ? match_display_px_h(nullptr) : 0;
    const int l = g_video_internal_res_env ? g_video_internal_res_env : g_video_internal_res;
    const int max_scale = g_video_renderer == 1 ? 32 : 4;
    // No line target: the scale setting itself is used, raised to at least 1. With a target, the
    // scale is worked out from the target, the title's reference lines and the supersampling
    // factor.
    if (l == 0)
        g_video_scale = std::max(1, g_video_scale);
    else
        g_video_scale = psx_resolve_internal_scale_ss(l, g_video_ref_lines, display_h, max_scale, g_video_ss_milli);
    // The scale setting has had no upper limit applied on the path above. A setting of 8 on the
    // software renderer ends up as 4 here, with a message.
    if (g_video_scale > max_scale) {
        std::printf("velmora: supersampling %dx clamped to %dx (%s maximum)\n", g_video_scale, max_scale,
                    g_video_renderer == 1 ? "opengl" : "software");
        g_video_scale = max_scale;
    }
    gr_set_scale(g_video_scale);
    // Two scales are kept: the requested one, which window and message decisions use, and the one
    // the backend reports back, which sizes the present path. They may differ, so do not swap one
    // for the other.
    g_video_requested_scale = g_video_scale;
    g_video_scale = gr_scale();
    // A mod's filter, chosen when the mods were activated, stands over the settings'.
    gr_set_texture_filter(g_mod_texfilter >= 0 ? g_mod_texfilter : g_video_texfilter);
    // Geometry correction, perspective texturing and the PGXP CPU mode: settings, then the environment.
    PgxpSessionConfig pgxp_cfg{g_video_geometry_correction, g_video_perspective_texturing, g_video_pgxp_cpu_mode,
                               0.5f, 1, 0, 0, 0, 0, 0};
    PgxpSessionChoice pgxp{};
    PgxpSessionReport pgxp_report{};
    psx_pgxp_session_arm(&pgxp, &pgxp_cfg, &pgxp_report);
    // The settled choice replaces the settings in memory, so code that reads these globals
    // afterwards sees what the session really uses.
    g_video_geometry_correction = pgxp.geometry_correction;
    g_video_perspective_texturing = pgxp.texture_correction;
    g_video_pgxp_cpu_mode = pgxp.cpu_mode;
    apply_video_environment();
    if (pgxp.geometry_correction || pgxp.texture_correction)
        std::printf("velmora: geometry correction %s, perspective texturing %s%s%s%s\n",
                    pgxp.geometry_correction ? "on" : "off", pgxp.texture_correction ? "on" : "off",
                    pgxp.culling ? ", precise culling" : "", pgxp_report.mod_on ? " (PGXP mod)" : "",
                    pgxp.geometry_correction && g_video_requested_scale < 2
                        ? " (needs [video] supersampling >= 2 to be visible)"
                        : "");
    gl_renderer_set_display_aspect(g_video_aspect_num, g_video_aspect_den);
    vk_renderer_set_display_aspect(g_video_aspect_num, g_video_aspect_den);
    gpu_set_screen_kind(uint32_t(g_video_screen));
    if (l != 0) {
        // Stays null when the line count matches no preset; the messages then fall back to the
        // number, such as "900 lines".
        const char* label = nullptr;
        for (const PsxIrPreset& p : k_psx_ir_presets)
            if (p.lines == l)
                label = p.label;
        char lines_text[32];
        std::snprintf(lines_text, sizeof lines_text, "%d lines", l);
        if (l == -1 && g_video_requested_scale < 2)
            std::printf("velmora: internal resolution %s (reference %d lines): measured when the game window opens\n",
                        label ? label : lines_text, g_video_ref_lines);
        else
            std::printf("velmora: internal resolution %s (reference %d lines): %dx requested\n",
                        label ? label : lines_text, g_video_ref_lines, g_video_requested_scale);
    }
    if (g_video_requested_scale >= 2 || g_video_texfilter != 0)
        std::printf("velmora: supersampling %dx (antialiasing %s, texture filter %s)\n", g_video_requested_scale,
                    g_video_aa ? "on" : "off", g_video_texfilter ? "bilinear" : "nearest");
    if (g_video_screen != 0)
        std::printf("velmora: screen-colour model %s\n",
                    g_video_screen == 1 ? "crt" : g_video_screen == 2 ? "composite" : "trinitron");
    return true;
}

// Disc speed from the settings' text or a mod, and the instant-read budget.
void apply_disc_speed(const StartupState& st)
{
    const int divisor = session_disc_speed_divisor(st.disc_speed.value_or(""), psx_mod_disc_speed_divisor());
    cdrom_set_game_speed(divisor);
    // A mod's budget of 1 or more wins over the settings. The settings' value is capped at 4096
    // while still unsigned, so a huge number cannot turn negative in the conversion to int.
    const int mod_budget = psx_mod_instant_read_budget();
    const int budget = mod_budget >= 1 ? mod_budget : int(std::min<uint32_t>(st.instant_max_per_frame, 4096));
    // A budget of 0 makes no call, which leaves the drive's current rate in place.
    if (budget >= 1)
        cdrom_set_instant_rate(budget);
    if (divisor != 1)
        std::printf("velmora: disc speed divisor=%d (applied post-BIOS, instant budget %d/frame)\n", divisor,
                    int(cdrom_get_instant_rate()));
}

// Gives the video mode the GPU powers on with: 1 for a PAL disc, 0 for everything else, including
// no disc or a region that was not recognised. It also sets the drive's licence string for the two
// NTSC regions, so it is more than a query.
int region_video_mode(const StartupState& st, const fs::path& disc)
{
    if (disc.empty())
        return 0;
    const VelmoraV4::DiscIdentity id = VelmoraV4::identify_disc(
        disc, expected_serial_for_disc(disc, st.game_id), st.config.disc_crc, st.config.has_disc_crc, false, nullptr);
    if (!id.region.empty())
        std::printf("velmora: disc region %s (serial %s)\n", id.region.c_str(), id.serial.c_str());
    // The drive's licence string answers the disc's region.
    if (id.region == "NTSC-J")
        cdrom_set_disc_scex("SCEI");
    else if (id.region == "NTSC-U")
        cdrom_set_disc_scex("SCEA");
    return id.region == "PAL" ? 1 : 0;
}

// Tells the user why the session will not start. The mount path is shown only when it differs from
// the selected one, since resolving a selection can lead to another file.
void report_unmounted_disc(const fs::path& disc)
{
    const VelmoraV4::DiscPathResolution res = VelmoraV4::resolve_disc_path(disc);
    std::string text = "The disc image was found and verified, but the CD-ROM drive could not mount it, so the game "
                       "would boot with an empty drive.\n\nSelected:\n";
    text += disc.string();
    if (res.mount_path.string() != disc.string())
        text += "\nMounted as:\n" + res.mount_path.string();
    if (!res.note.empty())
        text += "\n\n" + res.note;
    text += "\n\nIf this is a .cue, check that every FILE line it names exists next to it; selecting the .bin "
            "directly also works.";
    host_report(HOST_MESSAGE_WARNING, "Disc Could Not Be Mounted", text.c_str());
}

void open_audio(const StartupState& st)
{
    // A missing or failed device leaves the session silent; the SPU still runs in guest time.
    sdl_audio_open(g_audio_freq, st.audio_buffer_ms);
}

// The software present path: the SDL renderer, its logical size, the pixel buffer and the texture.
bool open_present_path(void)
{
    // 368640 is 640 x 576, the largest picture at 1x, and both sides grow with the scale. At scale
    // 2 that makes 4 x 368640 = 1,474,560 pixels, or 5,898,240 bytes at four bytes each.
    const size_t s = size_t(std::clamp(g_video_scale, 1, 4));
    const size_t want = s * s * 368640u;
    if (s_pixel_cap < want) {
        // The result goes into a separate pointer because a failed realloc leaves the old block
        // allocated; assigning it directly would lose that block. The buffer grows when needed and
        // is not shrunk here.
        void* grown = std::realloc(s_pixel_buf, want * 4);
        if (!grown) {
            std::fprintf(stderr, "velmora: failed to allocate %zu present pixels\n", want);
            std::fprintf(stderr, "failed to allocate %dx staging buffer\n", int(s));
            return false;
        }
        s_pixel_buf = static_cast<uint32_t*>(grown);
        s_pixel_cap = want;
    }
    // The OpenGL renderer presents to the window itself, so SDL's renderer and texture are not
    // created. The pixel buffer above is still allocated in both cases.
    if (g_gl_active)
        return true;
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
    s_sdl_renderer = SDL_CreateRenderer(s_window, -1, 0);
    if (!s_sdl_renderer)
        s_sdl_renderer = SDL_CreateRenderer(s_window, -1, 0);
    host_modules_pin_loaded();
    if (!s_sdl_renderer) {
        std::fprintf(stderr, "SDL_CreateRenderer failed: %s\n", SDL_GetError());
        return false;
    }
    // The renderer is created without the vsync flag, and vsync is turned on afterwards only if
    // the cadence decision asks for a swap interval.
    if (present_swap_mode(current_cadence_inputs()) != 0)
        SDL_RenderSetVSync(s_sdl_renderer, 1);
    // The logical picture is 480 lines times the scale, with the width following the aspect: at
    // 4:3 and scale 2 the height is 960 and the width 4 x 960 / 3 = 1280. Multiplying first keeps
    // the integer division from losing precision, and a zero denominator is treated as 1.
    const int h = 480 * g_video_scale;
    SDL_RenderSetLogicalSize(s_sdl_renderer, g_video_aspect_num * h / std::max(1, g_video_aspect_den), h);
    g_logical_w = g_video_aspect_num * h / std::max(1, g_video_aspect_den);
    const int sp = std::max(1, g_video_scale);
    // The texture takes 576 lines rather than 480 so that a full PAL picture fits, in step with
    // the pixel buffer sized above.
    if (ensure_sdl_present_texture(640 * sp, 576 * sp) != 0) {
        std::fprintf(stderr, "SDL_CreateTexture failed: %s\n", SDL_GetError());
        return false;
    }
    // Shows one black frame, so the window has defined contents before the guest produces its
    // first picture.
    SDL_SetRenderDrawColor(s_sdl_renderer, 0, 0, 0, 255);
    SDL_RenderClear(s_sdl_renderer);
    SDL_RenderPresent(s_sdl_renderer);
    return true;
}

// Opens what a visible session needs, in dependency order: SDL and its hints, input, audio, the
// window, the display's cadence, the OpenGL context and last the present path. It returns false
// without undoing earlier steps; run_sessions answers a failed set-up with the full teardown,
// which copes with a half-opened session.
bool open_window(const StartupState& st, const char* argv0, const fs::path& disc)
{
    const char* aa = g_video_aa ? "1" : "0";
    // Hints have to be in place before what they govern exists: SDL reads the scale quality when a
    // texture is created and the controller driver choices when the controller subsystem starts.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, aa);
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "1");
    SDL_SetHint("SDL_JOYSTICK_RAWINPUT", "0");
    // Override priority makes this hint win over a value from the environment or one set earlier
    // at a lower priority.
    SDL_SetHintWithPriority("SDL_JOYSTICK_ENHANCED_REPORTS", "1", SDL_HINT_OVERRIDE);
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI_XBOX, "1");
    const Uint32 wanted = SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER;
    // SDL may still be running, because the launcher is told to keep it alive between sessions.
    // Initialisation is skipped only when both subsystems are already up.
    if (SDL_WasInit(wanted) != wanted && SDL_InitSubSystem(wanted) != 0) {
        std::fprintf(stderr, "SDL_Init failed: %s\n", SDL_GetError());
        return false;
    }
    open_session_input(argv0, st.deadzone, st.anti_deadzone);
    audio_trace_init();
    open_audio(st);

    Uint32 flags = SDL_WINDOW_RESIZABLE;
    g_video_hidpi_window = 0;
    if (g_video_renderer == 1) {
        // SDL takes the context attributes into account when it creates an OpenGL window, so they
        // are set before SDL_CreateWindow.
        configure_core_gl_context_attributes();
        flags |= SDL_WINDOW_OPENGL;
        // Offline sessions present at the requested scale; a high-density window only pays off above 1x.
        const int l = g_video_internal_res_env ? g_video_internal_res_env : g_video_internal_res;
        g_video_hidpi_window = (g_video_requested_scale >= 2 || l == -1) ? 1 : 0;
        if (g_video_hidpi_window)
            flags |= SDL_WINDOW_ALLOW_HIGHDPI;
    }
    if (g_hidden_window) {
        // A hidden window also gives up fullscreen, so the fullscreen call further down gets 0.
        g_fullscreen = 0;
        flags |= SDL_WINDOW_HIDDEN;
    }
    SDL_Rect usable{};
    // A failed query or an empty rectangle counts as "no bounds known", and a null pointer is
    // passed in place of numbers that mean nothing.
    const bool bounded = SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0;
    const int bounds[2] = {usable.w, usable.h};
    const SessionWindowSize size =
        session_window_size(g_video_win_w, g_video_aspect_num, g_video_aspect_den, bounded ? bounds : nullptr);
    const std::string title = startup_window_title(st, disc);
    s_window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, size.w, size.h,
                                flags);
    if (!s_window) {
        std::fprintf(stderr, "SDL_CreateWindow failed: %s\n", SDL_GetError());
        return false;
    }
    psx_apply_window_icon(s_window, argv0);
    psx_window_fullscreen_reset();
    // A refused fullscreen switch is reported but does not end the session; it carries on in the
    // window it has.
    if (psx_window_fullscreen_set(s_window, g_fullscreen) != 0)
        std::fprintf(stderr, "Fullscreen setup failed: %s\n", SDL_GetError());

    // The display is probed now: the swap interval and frame interpolation below depend on its refresh.
    frame_pacing_attach(s_window, nullptr);
    refresh_host_display_cadence(1, 1);
    if (g_video_renderer == 1) {
        const int l = g_video_internal_res_env ? g_video_internal_res_env : g_video_internal_res;
        // A value of -1 asks to match the display. Now that the window exists, its display can be
        // measured, so the scale chosen in configure_video is replaced here, before the context is
        // initialised.
        if (l == -1) {
            const int height = match_display_px_h(s_window);
            const int scale = psx_resolve_internal_scale_ss(-1, g_video_ref_lines, height, 32, g_video_ss_milli);
            gr_set_scale(scale);
            g_video_requested_scale = scale;
            std::printf("velmora: internal resolution Match display: %d px -> %dx requested\n", height, scale);
        }
        gl_renderer_set_swap_interval(present_swap_mode(current_cadence_inputs()));
        // A negative environment value means it was not given. Zero is a real choice and turns
        // dynamic resolution off even if the setting has it on.
        gl_renderer_set_dynamic_resolution((g_video_dynres_env >= 0 ? g_video_dynres_env : g_video_dynres) != 0);
        gl_renderer_set_post_aa(unsigned(std::max(0, g_video_post_aa)));
        gl_renderer_set_bloom(g_video_bloom);
        gl_renderer_set_post_shader(g_video_post_shader.empty() ? nullptr : g_video_post_shader.c_str());
        g_gl_active = gl_renderer_init_context(s_window) ? 1 : 0;
        dynres_setup();
        if (g_gl_active)
            load_bezel_artwork(mod_bezel_path(), exe_dir_from_argv(argv0));
        if (!g_gl_active) {
            // A window without a working context still presents through SDL's renderer.
            gr_set_backend(0);
            gl_renderer_set_cpu_auth_dual(0);
            g_gl_fbo_present = 1;
        }
        // Read back once more, because the context set-up or the fall back to software may have
        // settled on another scale than configure_video saw. open_present_path sizes its buffers
        // from this value.
        g_video_scale = gr_scale();
        psx_video_store_boot_snapshot();
        // The guest's rate is the inverse of its frame period: 20 ms gives 50 Hz. A period that is
        // not positive falls back to 59.94, which also avoids dividing by zero.
        const double guest_hz = g_frame_period_ms > 0 ? 1000.0 / g_frame_period_ms : 59.94;
        gl_renderer_set_interpolation(g_frame_interpolation, g_host_refresh_hz, g_frame_interpolation_fps, guest_hz,
                                      g_frame_interpolation_blend);
        gl_renderer_set_interpolation_source(g_frame_interpolation_source);
    }
    latency_ring_set_backend(g_gl_active ? "opengl" : "software");
    return open_present_path();
}

// Hidden OpenGL validation of a headless session: a real context or nothing.
bool validate_hidden_gl(void)
{
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "velmora: hidden OpenGL SDL init failed: %s\n", SDL_GetError());
        return false;
    }
    configure_core_gl_context_attributes();
    s_headless_gl_window = SDL_CreateWindow("velmora hidden OpenGL validation", SDL_WINDOWPOS_UNDEFINED,
                                            SDL_WINDOWPOS_UNDEFINED, 640, 480, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!s_headless_gl_window) {
        std::fprintf(stderr, "velmora: hidden OpenGL window failed: %s\n", SDL_GetError());
        SDL_Quit();
        return false;
    }
    // Nothing is shown to a viewer here, so buffer swaps should not wait for a display refresh.
    gl_renderer_set_swap_interval(0);
    g_gl_active = gl_renderer_init_context(s_headless_gl_window) ? 1 : 0;
    const bool hidden = (SDL_GetWindowFlags(s_headless_gl_window) & SDL_WINDOW_HIDDEN) != 0;
    // Three things must hold: the context came up, the backend is still OpenGL, and the window is
    // really hidden. If one fails, the steps are undone in reverse, with the renderer shut down
    // while its window still exists, and the session is refused rather than run in software.
    if (!g_gl_active || gr_backend() != 1 || !hidden) {
        std::fprintf(stderr, "velmora: hidden OpenGL validation unavailable; refusing fallback\n");
        if (g_gl_active)
            gl_renderer_shutdown();
        g_gl_active = 0;
        SDL_DestroyWindow(s_headless_gl_window);
        s_headless_gl_window = nullptr;
        SDL_Quit();
        return false;
    }
    g_video_scale = gr_scale();
    std::printf("velmora: hidden OpenGL headless enabled (backend=opengl hidden=1 audio=0 controllers=0)\n");
    return true;
}

}  // namespace

// Applies the settings of both players to the input layer and to the emulated pads. It depends on
// the pad modes in the start-up state, which rematch_launcher passes to the mods by pointer, so it
// has to run for every session and not once per process.
void set_up_players(const StartupState& st)
{
    assign_player_device(0, st.p1_device, st.p1_mode, st.p1_deadzone);
    assign_player_device(1, st.p2_device, st.p2_mode, st.p2_deadzone);
    // The pad the launcher picked for a port is opened first; 0 (no pick) leaves any pad to the port.
    g_players[0].preferred_instance = st.p1_gamepad > 0 ? st.p1_gamepad - 1 : -1;
    // The launcher counts pads from 1: a pick of 3 becomes instance 2, and 0 becomes -1, meaning
    // no preference.
    g_players[1].preferred_instance = st.p2_gamepad > 0 ? st.p2_gamepad - 1 : -1;
    for (int pad = 0; pad < 2; ++pad) {
        const int player_mode = pad == 0 ? st.p1_mode : st.p2_mode;
        // A pad on a multitap without analog support is treated as mode 2 whatever the player
        // chose. Mode 1 starts with analog on, mode 2 is not config capable, and other values
        // start with analog off but stay config capable.
        const int mode = (sio_pad_on_multitap(pad) && !sio_get_multitap_analog()) ? 2 : player_mode;
        const bool has_device = player_device_kind(pad == 0 ? st.p1_device : st.p2_device) != 0;
        // The first pad also counts as connected when the development input is enabled, even with
        // no device assigned. The second needs a device of its own.
        sio_set_pad_connected(pad, pad == 0 ? (dev_any_input_enabled() || has_device) : has_device);
        // 128 is the centre of a stick axis that runs from 0 to 255, so both sticks start at rest.
        sio_set_pad_analog(pad, mode == 1, 128, 128, 128, 128);
        sio_set_pad_config_capable(pad, mode != 2);
    }
}

namespace {

// The mounted-disc roster of a multi-disc game, its resolver and the disc tray's hook.
struct DiscTrayState {
    int disc_number = 1;
    std::string disc_text;
    fs::path disc;
    DiscTrayHookContext hook;
};
// Lives at file level because the tray hook is given pointers into it that must remain valid after
// set-up returns. A new session refills the same members, so those addresses do not change.
DiscTrayState s_tray;

// Tells the drive which discs the game has and which one is in, then connects the disc tray menu
// and the warm read routes. It can correct st.disc_selected, and set_up_save_states later uses
// that number, so this must come first.
void set_up_disc_roster(StartupState& st, const fs::path& disc, const fs::path& exe_dir)
{
    const std::vector<fs::path>& listed = st.config.discs;
    if (listed.size() >= 2) {
        std::vector<std::string> texts;
        for (const fs::path& image : listed)
            texts.push_back(VelmoraV4::resolve_disc_path(image).mount_path.string());
        // The pointers are collected only after the list of strings is complete. Adding a string
        // can move the ones already stored, which would leave earlier pointers dangling.
        std::vector<char*> ptrs;
        for (std::string& t : texts)
            ptrs.push_back(t.data());
        // The search counts from 0 and the roster from 1: the second image is found at 1 and
        // becomes disc 2. If the mounted image is not in the list, the previously selected number
        // stands.
        const int found = roster_index_for_disc(listed, disc);
        cdrom_disc_roster_set(ptrs.data(), uint32_t(ptrs.size()), found >= 0 ? found + 1 : st.disc_selected);
        if (found >= 0)
            st.disc_selected = found + 1;
        host_register_mounted_disc_resolver(listed.size());
    } else {
        // A single disc or none: the drive's roster follows the game's list as it is.
        std::vector<std::string> texts;
        for (const fs::path& image : st.disc_roster)
            texts.push_back(image.string());
        std::vector<char*> ptrs;
        for (std::string& t : texts)
            ptrs.push_back(t.data());
        cdrom_disc_roster_set(ptrs.data(), uint32_t(ptrs.size()), st.disc_selected);
    }
    s_tray.disc_number = st.disc_selected;
    s_tray.disc_text = disc.string();
    s_tray.disc = disc;
    s_tray.hook.disc_number = &s_tray.disc_number;
    s_tray.hook.disc_path_text = &s_tray.disc_text;
    s_tray.hook.disc_path = &s_tray.disc;
    s_tray.hook.settings_path = exe_dir / "settings.toml";
    // Registered after the hook's fields have been filled, so it cannot be called with pointers
    // left unset.
    psx_disc_tray_set_host_hook(host_disc_tray_hook, &s_tray.hook);
    psx_runtime_menu_init();
    for (const auto& route : st.config.runtime.warm_cd_routes) {
        std::vector<int32_t> lbas(route.lbas.begin(), route.lbas.end());
        cdrom_register_warm_route(int(route.arm_lba), lbas.data(), uint32_t(lbas.size()),
                                  int(route.instant_max_per_frame));
        std::printf("velmora: warm CD route armed at LBA %d (%zu entries, %d sectors/frame)\n", int(route.arm_lba),
                    lbas.size(), int(route.instant_max_per_frame));
    }
}

// Which BIOS calls run natively and whether the intro is skipped.
void plan_bios_boot(const StartupState& st)
{
    PsxBiosHleRequest req{};
    // The settings come first. An environment variable that is set at all replaces them, so
    // PSX_BIOS_HLE=0 turns native calls off, while leaving it unset keeps the setting.
    req.call_hle = st.bios_hle ? 1 : 0;
    req.keep_intro = st.keep_intro ? 1 : 0;
    req.fast_boot = st.fast_boot ? 1 : 0;
    if (std::getenv("PSX_BIOS_HLE"))
        req.call_hle = env_on("PSX_BIOS_HLE") ? 1 : 0;
    if (std::getenv("PSX_BIOS_HLE_KEEP_INTRO"))
        req.keep_intro = env_on("PSX_BIOS_HLE_KEEP_INTRO") ? 1 : 0;
    const PsxBiosImage* image = psx_bios_active && psx_bios_active->image ? psx_bios_active->image : nullptr;
    // Each feature depends on an address recorded for the BIOS image; zero, or no image, means it
    // is not known. The plan may then turn down a request, which is reported below and does not
    // stop the session.
    req.has_event_anchor = image && image->deliver_event_ret ? 1 : 0;
    req.has_shell_anchor = image && image->shell_entry_phys ? 1 : 0;
    req.entry_known = st.config.entry_pc ? 1 : 0;
    PsxBiosHlePlan plan{};
    psx_bios_hle_plan(&plan, &req);
    const char* id = image && image->image_id ? image->image_id : "?";
    if (plan.call_hle_unavailable)
        std::printf("velmora: bios_hle kernel-call tier unavailable on %s (no DeliverEvent anchor); kernel calls "
                    "stay LLE\n",
                    id);
    if (plan.boot_skip_unavailable)
        std::printf("velmora: BIOS boot-skip unavailable on %s (no shell entry anchor); playing the real intro\n", id);
    psx_bios_hle_configure(plan.call_hle, plan.boot_skip);
    std::printf("velmora: bios_backend=%s  bios_boot=%s  image=%s\n", psx_bios_hle_backend_name(),
                psx_bios_hle_boot_skip_enabled() ? "HLE (shell skipped)" : "LLE (real intro)", id);
}

// Looks for config.ini beside the program first, then in the working directory, and otherwise
// passes null to the loader. The checks take an error code, so a path that cannot be examined
// counts as absent instead of throwing.
void load_hotkeys(const fs::path& exe_dir)
{
    std::error_code ec;
    const fs::path beside = exe_dir / "config.ini";
    if (!exe_dir.empty() && fs::exists(beside, ec))
        host_keymap_load(beside.c_str());
    else if (fs::is_regular_file("config.ini", ec))
        host_keymap_load("config.ini");
    else
        host_keymap_load(nullptr);
}

// True when the folder holds a state file taken on the BIOS whose checksum is given.
bool holds_states_of_bios(const fs::path& dir, uint32_t bios_checksum)
{
    std::error_code ec;
    // The error code ends the loop, so a missing or unreadable folder gives false rather than an
    // exception.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        // Keeps names such as "state_3.pst": rfind with position 0 can match only at the very
        // start, which makes it a prefix test.
        if (p.extension() != ".pst" || p.filename().string().rfind("state_", 0) != 0)
            continue;
        // The header check needs three words: the first must be the magic number and the third the
        // BIOS checksum; the second is not compared. A file shorter than twelve bytes is passed
        // over.
        uint32_t head[3] = {};
        if (FILE* f = std::fopen(p.c_str(), "rb")) {
            const size_t got = std::fread(head, 1, sizeof head, f);
            std::fclose(f);
            if (got == sizeof head && head[0] == BOOT_STATE_MAGIC && head[2] == bios_checksum)
                return true;
        }
    }
    return false;
}

// States are kept apart per BIOS, named for the one that runs: the open BIOS (the build's own image,
// or a user's open image where any image runs) under "openbios", a retail one under "scph1001".
// Earlier builds kept a user's open image under "scph1001"; its states stay there, so they load.
const char* save_state_bios_token(const fs::path& root, uint32_t bios_checksum)
{
    if (!bios_active_is_open_bios())
        return "scph1001";
    std::error_code ec;
    // The older folder is used only if four things hold: a user's image is running, there is a
    // save root, no "openbios" folder exists yet, and the old folder has a state of this very
    // BIOS. Once an "openbios" folder exists it is chosen from then on, and the old folder is not
    // searched.
    if (psx_bios_active != psx_bios_bundled() && !root.empty() && !fs::exists(root / "openbios", ec) &&
        holds_states_of_bios(root / "scph1001", bios_checksum))
        return "scph1001";
    return "openbios";
}

// Save states of a game with a known entry, and a slot staged from the environment.
void set_up_save_states(const StartupState& st)
{
    const PsxBiosBackend* own = psx_bios_bundled();
    // 0 when there is no bundled BIOS or it has no image.
    const uint32_t own_crc = own && own->image ? own->image->crc32 : 0;
    // Scope 0 is for games with fewer than two discs. With two or more, the selected disc's number
    // is passed, as corrected by set_up_disc_roster.
    savestate_set_disc_scope(st.config.discs.size() >= 2 ? st.disc_selected : 0);
    savestate_configure(st.memcard_dir.c_str(), memory_get_bios_checksum(), st.config.entry_pc,
                        save_state_bios_token(st.memcard_dir, memory_get_bios_checksum()), own_crc);
    psx_rewind_set_enabled(g_rewind_enabled);
    psx_rewind_set_depth(g_rewind_depth);
    psx_rewind_set_interval(g_rewind_interval);
    psx_rewind_configure(memory_get_bios_checksum(), st.config.entry_pc);
    int slot = -1;
    // The load is only requested here, before the guest has run. Netplay was started earlier in
    // the set-up, so the test below already sees it and leaves the slot alone.
    if (const char* text = std::getenv("PSX_LOAD_SLOT"); text && parse_load_slot(text, &slot)) {
        if (psx_netplay_active())
            std::printf("velmora: PSX_LOAD_SLOT=%d ignored (use the save-state menu after netplay starts)\n", slot);
        else if (savestate_request_load(slot))
            std::printf("velmora: PSX_LOAD_SLOT=%d staged\n", slot);
    }
}

// Session set-up, steps in order; false with the exit code when the session cannot start.
bool set_up_session(StartupState& st, SessionInputs& in, CPUState& cpu, int& exit_code)
{
    // Failure is assumed from the start, so an early return need not set a code.
    // netplay_session_start may put in its own, and 0 is stored only after the last step.
    exit_code = 1;
    // The last session's disc resolver and tray hook are dropped before anything new is set up,
    // since they refer to the previous game's discs.
    mod_runtime_set_mounted_disc_resolver(nullptr, nullptr);
    psx_disc_tray_reset_session();
    const int index = s_emu_session++;
    const char* suffix = index >= 1 ? " (rematch)" : "";
    std::printf("velmora runtime: loading BIOS from %s%s\n", in.bios.c_str(), suffix);
    psx_machine_reset_counters();
    host_frame_session_reset();
    psx_netplay_cold_reset();

    // The BIOS is validated and activated before memory_init loads it, and later steps read
    // psx_bios_active, which depends on this having succeeded.
    if (!validate_bios_for_launch(in.bios)) {
        std::fprintf(stderr, "velmora: BIOS activate failed for %s%s\n", in.bios.c_str(), suffix);
        return false;
    }
    if (index >= 1) {
        const PsxBiosBackend* active = psx_bios_active;
        std::printf("velmora: rematch BIOS activated id=%s bundled=%d deliver_event_ret=0x%x shell_entry=0x%x\n",
                    active && active->image && active->image->image_id ? active->image->image_id : "?",
                    active && active == psx_bios_bundled() ? 1 : 0,
                    active && active->image ? active->image->deliver_event_ret : 0u,
                    active && active->image ? active->image->shell_entry_phys : 0u);
        std::fflush(stdout);
    }
    memory_init(in.bios.c_str());
    if (!configure_video(in.netplay && in.netplay->enabled))
        return false;

    psx_machine_init_devices();
    set_up_players(st);
    spu_shadow_set_enabled(g_audio_spu_hq);
    if (g_audio_spu_hq == 1)
        std::printf("velmora: SPU float-shadow enabled (verified-enhancement)\n");
    spu_init();
    const std::string disc_text = in.disc.string();
    // A null path stands for an empty drive. The text is held in a local variable because the call
    // takes a pointer into it.
    cdrom_init(disc_text.empty() ? nullptr : disc_text.c_str());
    // Starting without a disc is allowed. A disc that was selected but did not mount ends the
    // set-up, since the guest would otherwise boot as if nothing had been inserted.
    if (!in.disc.empty() && !cdrom_has_disc()) {
        report_unmounted_disc(in.disc);
        return false;
    }
    set_up_disc_roster(st, in.disc, in.exe_dir);
    const int mode = region_video_mode(st, in.disc);
    // The power-on mode is set first, so the cadence sync that follows can pace a PAL disc at 50
    // Hz before a window is opened.
    gpu_set_power_on_video_mode(mode);
    sync_guest_cadence_to_video_standard();
    if (st.game_loaded)
        arm_text_image_guard(st.config.exe_path, st.config.load_address, in.disc);
    mod_runtime_enable_disc_patches();
    apply_disc_speed(st);

    // Named strings, not temporaries: the options below hold raw pointers into them until
    // memcard_init_slots has returned.
    const std::string card1 = st.card1.string(), card2 = st.card2.string();
    MemcardOptions cards{};
    cards.slot[0] = {card1.empty() ? nullptr : card1.c_str(), st.card1_enabled ? 1 : 0};
    cards.slot[1] = {card2.empty() ? nullptr : card2.c_str(), st.card2_enabled ? 1 : 0};
    memcard_init_slots(st.memcard_dir.c_str(), &cards);
    if (!s_exit_hooks_registered) {
        s_exit_hooks_registered = true;
        std::atexit(flush_cards_at_exit);
        std::atexit(save_options_at_exit);
        freeze_heartbeat_start("psx-runtime");
    }
    psx_set_stall_poll(host_stall_poll);
    if (st.config.entry_pc)
        fntrace_set_game_range(st.config.entry_pc, 0);

    if (g_headless) {
        audio_trace_init();
        psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
        spu_set_output_gate(spu_output_suppressed);
        sdl_audio_pump_midframe();
        if (g_headless_opengl) {
            if (!validate_hidden_gl())
                return false;
        } else {
            std::printf("velmora: headless frontend enabled\n");
        }
    } else {
        if (!open_window(st, in.argv0, in.disc))
            return false;
        if (g_video_renderer == 1)
            mh_attach(s_window, st.title.c_str(), in.argv0, in.exe_dir.c_str());
    }
    if (!g_headless) {
        // open_window attached the window before SDL's renderer existed. Attaching again hands
        // over the renderer too, or null under OpenGL, and the cadence is then decided afresh.
        frame_pacing_attach(s_window, s_sdl_renderer);
        refresh_host_display_cadence(1, 1);
        log_present_cadence();
    }
    // Installed only after the window or the headless context is ready, because it presents
    // pictures. tear_down_for_lobby removes it again.
    gpu_set_vblank_callback(sdl_vblank_present);
    if (in.netplay && in.netplay->enabled && !netplay_session_start(*in.netplay, in.disc, exit_code))
        return false;

    // The CPU is reset and the boot plan settled before the CPU enters the reset vector, so the
    // first instruction runs under the chosen BIOS mode.
    psx_machine_reset_cpu(&cpu);
    plan_bios_boot(st);
    psx_machine_enter_reset_vector(&cpu);
    // The debug server only on request, on the loopback interface, once per process.
    if (index == 0 && st.debug_port > 0 && st.debug_port <= 65535)
        debug_server_init(st.debug_port);
    load_hotkeys(in.exe_dir);
    if (st.config.entry_pc)
        set_up_save_states(st);
    psx_netplay_bind_guest_saves();
    psx_netplay_bind_cpu(&cpu);
    psx_selfcheck_init(&cpu, memory_get_bios_checksum(), st.config.entry_pc);
    std::printf("velmora runtime: executing from PC=0x%08X\n", cpu.pc);
    std::printf("velmora: thread scheduler = %s (PSX_HLE_SCHEDULER)\n",
                psx_hle_scheduler_enabled() ? "HLE (deterministic TCB)" : "LLE (host fibers)");
    std::fflush(stdout);
    diag_arm_traces_from_env();
    // A return to the lobby can be requested while netplay is starting. The lockstep entry is
    // skipped then, and run_sessions does not run the guest of a lobby session either.
    if (!psx_return_to_lobby_requested())
        netplay_lockstep_entry(index);
    exit_code = 0;
    return true;
}

// Releases in order of dependency: texture, renderer, window. Each pointer is tested and then
// cleared, so this works after a partial set-up and may be called twice. The names are references
// into g_sw, so the host frame sees the cleared pointers as well.
void release_window_objects(void)
{
    if (s_sdl_texture)
        SDL_DestroyTexture(s_sdl_texture);
    s_sdl_texture = nullptr;
    g_sw.tex_w = g_sw.tex_h = 0;
    // The pacer lets go of the window and renderer before they are destroyed, so it is not left
    // holding dead pointers.
    frame_pacing_attach(nullptr, nullptr);
    if (s_sdl_renderer)
        SDL_DestroyRenderer(s_sdl_renderer);
    s_sdl_renderer = nullptr;
    if (s_window)
        SDL_DestroyWindow(s_window);
    s_window = nullptr;
    if (s_headless_gl_window)
        SDL_DestroyWindow(s_headless_gl_window);
    s_headless_gl_window = nullptr;
}

void close_audio(void)
{
    // The device closes before the resampler's buffers are freed, so its thread stops pulling first.
    sdl_audio_close();
}

// The teardown before the launcher runs again.
void tear_down_for_lobby(void)
{
    // The vsync that netplay switched off is restored first, while a window and context may still
    // be there to apply it to.
    if (g_netplay_vsync_forced_off) {
        g_netplay_vsync_forced_off = 0;
        apply_present_cadence();
    }
    psx_netplay_shutdown();
    memcard_flush_all();
    close_audio();
    close_player(g_players[0]);
    close_player(g_players[1]);
    if (g_gl_active) {
        // The render thread stops before anything it draws for goes away.
        gl_renderer_render_thread_stop();
        mh_detach();
        gl_renderer_shutdown();
        g_gl_active = 0;
    }
    release_window_objects();
    std::free(s_pixel_buf);
    s_pixel_buf = nullptr;
    // The capacity is cleared with the pointer. A stale size would make open_present_path take the
    // buffer as large enough and leave the pointer null.
    s_pixel_cap = 0;
    g_gl_fbo_present = 0;
    gl_renderer_set_cpu_auth_dual(0);
    gpu_set_vblank_callback(nullptr);
    psx_clear_return_to_lobby();
    VelmoraV4::mod_runtime_end_netplay();
    // Back in the lobby after a match (not on the way to the start of the room's next one): the
    // player is no longer ready, the match's launch and signals are forgotten and the waiting
    // room's probes run again. The launcher then shows why the match ended.
    if (!g_ovl_launch_to_start)
        ae_np_prepare_lobby_rematch();
    g_ovl_launch_to_start = 0;
    // The reason is handed to the lobby before the pointer is cleared, so the next match starts
    // without an old message.
    psx_lobby_set_last_error(g_netplay_exit_reason_text);
    g_netplay_exit_reason_text = nullptr;
}

}  // namespace

// Matches the host's pacing to the guest's PAL or NTSC timing. It is cheap when nothing has
// changed, and it may run before a window exists; open_window then picks up the period stored
// here. A mod that fixes its own vblank rate keeps this from changing the pacing.
extern "C" void sync_guest_cadence_to_video_standard(void)
{
    const uint32_t gen = psx_video_timing_generation();
    if (gen == s_seen_timing_generation)
        return;
    s_seen_timing_generation = gen;
    if (g_mod_native_vblank_rate > 0)
        return;
    // 20 ms is 50 Hz for PAL; 16.68335 ms is 1000 / 59.94 for NTSC.
    const double period = psx_video_timing_is_pal() ? 20.0 : 16.683350016683352;
    if (period == g_guest_frame_period_ms)
        return;
    g_guest_frame_period_ms = period;
    g_frame_period_ms = period;
    std::printf("velmora: guest video standard %s: pacing %.2f Hz\n", psx_video_timing_is_pal() ? "PAL" : "NTSC",
                1000.0 / period);
    // The display's cadence (swap interval, pacer) is decided again for the new guest rate.
    if (s_window) {
        refresh_host_display_cadence(1, 1);
        log_present_cadence();
    }
    // Interpolation was given the guest's rate when it was set up, so it has to be told the new
    // one.
    if (g_frame_interpolation && g_gl_active)
        gl_renderer_set_interpolation(g_frame_interpolation, g_host_refresh_hz, g_frame_interpolation_fps,
                                      1000.0 / g_frame_period_ms, g_frame_interpolation_blend);
}

// Writes the final registers, the latest function trace records and a slice of the guest's stack
// as JSON. Registers 31 and 29 are the MIPS return address and stack pointer. The CPU's read_word
// accessor must be set, because the stack is read through it.
void write_exit_trace(std::FILE* out, const CPUState* cpu)
{
    std::fprintf(out,
                 "{\n  \"final_pc\": \"0x%08X\",\n  \"final_ra\": \"0x%08X\",\n  \"final_sp\": \"0x%08X\",\n"
                 "  \"fntrace_seq\": %llu,\n  \"tail\": [\n",
                 cpu->pc, cpu->gpr[31], cpu->gpr[29], (unsigned long long)g_fntrace_seq);
    // At most the newest 128 records, oldest first: with a sequence count of 1000 that is 872 to
    // 999. A shorter run prints what it has.
    const uint64_t n = std::min<uint64_t>(g_fntrace_seq, 128);
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t seq = g_fntrace_seq - n + i;
        // The mask picks the ring slot in place of a division, which is right only while
        // PSX_FNTRACE_SIZE is a power of two.
        const FnTraceRecord& e = g_fntrace_ring[seq & (PSX_FNTRACE_SIZE - 1)];
        std::fprintf(out,
                     "    {\"seq\":%llu,\"frame\":%u,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                     "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\"}%s\n",
                     (unsigned long long)seq, e.frame, e.pc, e.ra, e.sp, e.a0, e.a1, i + 1 < n ? "," : "");
    }
    std::fprintf(out, "  ],\n  \"stack\": [\n");
    // Aligns the stack pointer down to a word and begins 64 bytes below it: 0x801FFF02 gives
    // 0x801FFEC0. The 40 words cover 16 below the aligned pointer and 24 from it upwards, the last
    // at 0x801FFF5C.
    const uint32_t base = (cpu->gpr[29] & ~3u) - 64;
    for (int i = 0; i < 40; ++i) {
        const uint32_t addr = base + uint32_t(i) * 4;
        std::fprintf(out, "    {\"addr\":\"0x%08X\",\"val\":\"0x%08X\"}%s\n", addr, cpu->read_word(addr),
                     i + 1 < 40 ? "," : "");
    }
    std::fprintf(out, "  ]\n}\n");
}

// The machine's side of the final exit: background work is stopped, captures are written, cards
// are flushed, and audio, input and the debug server are closed. The renderer, the window and SDL
// itself are left to the caller, which must release them afterwards.
extern "C" void shutdown_runtime(void)
{
    autocompile_shutdown();
    overlay_autocapture_shutdown();
    // Pending captures are waited for before the JSON is written, so their results can be part of
    // it.
    overlay_capture_wait_pending();
    overlay_capture_write_json();
    psx_netplay_shutdown();
    psx_rewind_shutdown();
    memcard_flush_all();
    close_audio();
    close_player(g_players[0]);
    close_player(g_players[1]);
    debug_server_shutdown();
}

void write_slice_line(void)
{
    std::printf("velmora runtime: [slice diag] slice_fired=%llu slice_irq_taken=%llu dirty_insns=%llu "
                "exit_pc=0x%08X reason=%u iter=%u dispatchable=%u dirty=%u in_text=%u want=%u\n",
                (unsigned long long)g_slice_fired, (unsigned long long)g_slice_irq_taken,
                (unsigned long long)g_dirty_ram_insns_run, g_slice_exit_pc, g_slice_exit_reason, 0u, 0u, 0u, 0u,
                0u);
}

// The launcher of a return to the lobby: the records filled and read back as at start-up, then
// the next session's BIOS, disc and mods. -1 goes on with the next session, else the exit code.
static int rematch_launcher(StartupState& st, SessionInputs& in)
{
    const std::string exe_dir = in.exe_dir.string(), disc_text = in.disc.string();
    StartupCommandLine cli;
    auto rec = std::make_unique<LauncherRecords>();
    rec->rematch = true;
    launcher_records_fill(st, cli, in.argv0, in.exe_dir, *rec);
    psx_lobby_set_max_slots(st.players);
    if (!psx_host_launcher_available()) {
        SDL_Quit();
        return 1;
    }
    char out[1024] = {};
    // Keeps SDL running after the launcher closes; open_window checks for this and does not start
    // the subsystems a second time.
    g_psx_launcher_upcalls.set_preserve_sdl(1);
    const int result = g_psx_launcher_upcalls.run_window(rec->title.c_str(), &rec->settings, &rec->info,
                                                        exe_dir.c_str(), disc_text.c_str(), out, sizeof out);
    // 0 goes on to the next session. 3 relaunches the program after a rebuild, with the returned
    // disc or, if none was returned, the current one. Other results end the program with exit code
    // 0.
    if (result != 0) {
        if (result == 3) {
            std::printf("velmora: relaunch after generate/rebuild\n");
            std::fflush(stdout);
            g_psx_setup_host_upcalls.relaunch_or_exit(out[0] ? out : disc_text.c_str());
            SDL_Quit();
            return 1;
        }
        SDL_Quit();
        return 0;
    }
    psx_keybinds_init(in.argv0);
    host_volume_set(rec->settings.volume);
    // An empty answer keeps the disc of the session before.
    if (out[0])
        in.disc = normalize_disc_path_for_launch(out);
    PsxNetplayConfig local{};
    // The launcher's choices are written into the configuration the session inputs point to, which
    // the next set_up_session reads. The local one merely gives the call somewhere to write when
    // there is none.
    PsxNetplayConfig* netplay = in.netplay ? in.netplay : &local;
    launcher_records_read_back(st, cli, in.argv0, in.exe_dir, *rec, 0, out, netplay);
    const bool match = rec->settings.netplay_launch.valid != 0;

    // The next session's BIOS: the launcher's, else the open BIOS beside the program; a match may
    // settle its own for this session only.
    const std::string chosen_bios(rec->settings.bios_path, strnlen(rec->settings.bios_path, sizeof rec->settings.bios_path));
    // If the file cannot be resolved, the plain relative path is returned, so the later BIOS
    // validation fails with a name to report instead of an empty one.
    auto open_bios = [&] {
        const fs::path p = resolve_bios_path("bios/openbios.bin", in.argv0);
        return p.empty() ? fs::path("bios/openbios.bin") : p;
    };
    in.bios = chosen_bios.empty() ? open_bios() : fs::path(chosen_bios);
    if (match) {
        if (const PsxLobbyMatchCaps* caps = psx_lobby_match_caps(); caps && caps->valid && caps->session_bios[0]) {
            const std::string token(caps->session_bios, strnlen(caps->session_bios, sizeof caps->session_bios));
            ae_np_set_session_bios_token(token.c_str(), caps->session_bios_crc);
        }
        std::string path, label;
        if (g_lnch_session_bios[0] &&
            resolve_match_session_bios_path(g_lnch_session_bios_crc, chosen_bios.c_str(), chosen_bios.c_str(),
                                            exe_dir.c_str(), path, label)) {
            // At this point the match calls for a particular BIOS, and an empty path means it was
            // not found here. The two cases differ only in their message: a retail image the user
            // has to supply, or the open BIOS missing beside the program. Both end the program
            // with 1.
            if (path.empty() && std::strcmp(g_lnch_session_bios, "scph1001") == 0) {
                std::fprintf(stderr,
                             "velmora: rematch session BIOS scph1001 (crc %08x) required but no validated dump "
                             "\u2014 aborting\n",
                             g_lnch_session_bios_crc);
                SDL_Quit();
                return 1;
            }
            if (path.empty()) {
                report_missing_open_bios(in.exe_dir);
                SDL_Quit();
                return 1;
            }
            in.bios = path;
            std::printf("velmora: rematch session BIOS = %s (%s; preference unchanged)\n", path.c_str(),
                        label.empty() ? "retail" : label.c_str());
        }
    }
    {
        // The block limits the timed stage to the mod commit. It is marked completed only on
        // success; the failing path returns with the mark unset.
        VelmoraV4::HostLaunchTimingScope stage(VelmoraV4::kLaunchRuntimeCommit, "runtime_commit", nullptr);
        std::string error;
        const bool ok = match ? netplay_commit_mods(in.disc.string(), error)
                              : VelmoraV4::mod_runtime_commit(in.disc.string(), error, true);
        if (!ok) {
            std::fprintf(stderr,
                         match ? "velmora: cannot apply netplay mods for rematch: %s\n"
                               : "velmora: cannot relaunch with selected mods: %s\n",
                         error.c_str());
            SDL_Quit();
            return 1;
        }
        stage.set_completed(true);
    }
    // The aspect goes back to 4:3 before the mods are activated, so one left by the previous
    // session does not carry over.
    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
    if (!activate_session_mods(match, &st.p1_mode, &st.p2_mode))
        return 1;
    in.disc = session_disc_path(in.disc);
    std::printf("velmora: rematch from lobby (netplay=%d)\n", match ? 1 : 0);
    std::fflush(stdout);
    return -1;
}

// Runs sessions until one ends the process or the launcher does. Only a return request in a
// session that came from the lobby loops: that session is torn down, the launcher is shown, and
// its choices lead to the next set-up. `in` is a copy, so the changes made between sessions stay
// inside this function.
int run_sessions(StartupState& st, SessionInputs in)
{
    // Netplay and the self-check are given this object's address, so it has static storage and
    // stays at one place for the life of the process.
    static CPUState cpu;
    for (;;) {
        int code = 1;
        if (!set_up_session(st, in, cpu, code)) {
            tear_down_for_lobby();
            // Part of the set-up may have shut SDL down already, as the hidden OpenGL check does
            // when it fails; an argument of 0 asks whether some subsystem is still running.
            if (SDL_WasInit(0))
                SDL_Quit();
            return code;
        }
        // If the return to the lobby was requested during set-up, the guest is not started at all.
        if (!(psx_return_to_lobby_requested() && g_netplay_from_lobby))
            psx_scheduler_run(&cpu);

        // Read once here, because the final exit still needs it for its message and exit code, and
        // the lobby teardown clears the request.
        const bool asked_to_end = psx_return_to_lobby_requested();
        if (!asked_to_end || !g_netplay_from_lobby) {
            // The trace is taken before anything is shut down, while guest memory can still be
            // read. If the file cannot be created, the exit goes on without it.
            if (std::FILE* f = std::fopen("psx_cps_exit_trace.json", "wb")) {
                write_exit_trace(f, &cpu);
                std::fclose(f);
            }
            if (env_on("PSX_EXIT_HALT"))
                psx_fatal_halt("top-level dispatch returned PC=0 (abnormal boot exit — inspect live)");
            // A run ends normally only when the host asked it to end: the guest itself never stops.
            if (asked_to_end) {
                std::printf("velmora runtime: execution completed, PC=0x%08X\n", cpu.pc);
            } else {
                char stray[160];
                psx_unknown_dispatch_describe(stray, sizeof stray);
                std::fprintf(stderr,
                             "velmora runtime: ERROR: the guest stopped: its top-level dispatch returned, PC=0x%08X%s%s"
                             " (see psx_cps_exit_trace.json)\n",
                             cpu.pc, stray[0] ? ", after " : "", stray);
            }
            write_slice_line();
            // Flushed before the shutdown, so the messages are out even if a later step hangs or
            // crashes.
            std::fflush(stdout);
            std::fflush(stderr);
            shutdown_runtime();
            // The renderer goes after the machine's shutdown but before its window is destroyed,
            // and SDL goes last.
            if (g_gl_active) {
                gl_renderer_shutdown();
                g_gl_active = 0;
            }
            release_window_objects();
            SDL_Quit();
            // A guest that stopped on its own is an error even though the shutdown was orderly, so
            // callers see 1.
            return asked_to_end ? 0 : 1;
        }

        tear_down_for_lobby();
        const int rematch = rematch_launcher(st, in);
        if (rematch >= 0)
            return rematch;
    }
}
