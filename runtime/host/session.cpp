// One session from BIOS and disc to the guest's end, and the way out of it.
#include "host/session.h"
#include "input/player_input.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/game_options.h"
#include "disc/disc_identity.h"
#include "disc/disc_path.h"
#include "host/bios_select.h"
#include "host/disc_select.h"
#include "host/frame_pacing.h"
#include "host/host_frame.h"
#include "host/host_message.h"
#include "host/host_state.h"
#include "host/host_utils.h"
#include "config/video_values.h"
#include "psx/bios_registry.h"
#include "psx/cdrom.h"
#include "psx/crash_report.h"
#include "psx/cycles.h"
#include "psx/debug_server.h"
#include "psx/dirty_dispatch.h"
#include "psx/dispatch.h"
#include "psx/dma.h"
#include "psx/env_switch.h"
#include "psx/fntrace.h"
#include "psx/gl_renderer.h"
#include "psx/gpu.h"
#include "psx/gpu_vblank.h"
#include "psx/gr_backend.h"
#include "psx/audio_pump.h"
#include "psx/host_shell.h"
#include "psx/interp.h"
#include "psx/interrupts.h"
#include "psx/launcher.h"
#include "psx/lobby.h"
#include "psx/mdec.h"
#include "psx/memcard.h"
#include "input/hotkeys.h"
#include "psx/memory.h"
#include "psx/scheduler.h"
#include "psx/sio.h"
#include "psx/spu.h"
#include "psx/timers.h"

namespace fs = std::filesystem;

extern "C" {
int g_netplay_from_lobby = 0;
int g_gl_active = 0;
int g_audio_freq = 44100;
double g_guest_frame_period_ms = 1000.0 / 59.94;
double g_frame_period_ms = 1000.0 / 59.94;
}

namespace {

constexpr uint32_t kResetVector = 0xBFC00000u;
constexpr uint32_t kSrBev = 0x00400000u;

int s_emu_session = 0;
bool s_exit_hooks_registered = false;

// Host objects of the running session; the way out releases them.
// The window, SDL renderer, texture and pixel buffer are the host frame's software presenter.
SDL_Window*& s_window = g_sw.window;
SDL_Window* s_headless_gl_window = nullptr;
SDL_Renderer*& s_sdl_renderer = g_sw.renderer;
SDL_Texture*& s_sdl_texture = g_sw.texture;
uint32_t*& s_pixel_buf = g_sw.pixels;
size_t& s_pixel_cap = g_sw.capacity;
uint32_t s_seen_timing_generation = 0;

const GuestMemoryAccessors kAccessors = {psx_read_word, psx_write_word, psx_read_half,
                                         psx_write_half, psx_read_byte, psx_write_byte};

void flush_cards_at_exit(void) { memcard_flush_all(); }
void save_options_at_exit(void) { game_options_save_now(); }

bool env_on(const char* name)
{
    const char* v = std::getenv(name);
    return v && *v && *v != '0';
}

// The settings' device text as a player's kind: 0 none, 1 keyboard, 2 a gamepad (any or named).
int player_device_kind(const std::string& text)
{
    const size_t b = text.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return 0;
    std::string t = text.substr(b, text.find_last_not_of(" \t\r\n") - b + 1);
    for (char& c : t)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (t == "none")
        return 0;
    return t == "keyboard" ? 1 : 2;
}

// Renderer choice, the environment's video options and the scale (before the devices).
bool configure_video(int session_index)
{
    (void)session_index;
    if (g_headless_opengl)
        g_video_renderer = 1;
    if (g_video_renderer == 2) {
        std::printf("velmora: Vulkan renderer is not available in this build (PSX_ENABLE_VULKAN=OFF); "
                    "using OpenGL instead.\n");
        g_video_renderer = 1;
    }
    const int effective = (g_headless && !g_headless_opengl) ? 0 : g_video_renderer;
    gr_set_backend(effective);
    std::printf("velmora: renderer backend requested: %s%s\n", effective == 1 ? "opengl" : "software",
                g_headless_opengl ? " (hidden context)" : (g_headless && g_video_renderer != 0) ? " (headless)" : "");
    gpu_init();

    if (const char* v = std::getenv("PSX_INTERNAL_RESOLUTION")) {
        int lines = 0;
        if (psx_ir_parse(v, &lines))
            g_video_internal_res_env = lines;
        else
            std::printf("velmora: PSX_INTERNAL_RESOLUTION=%s not understood (native, 720p, 1080p, 1440p, 4k, 5k, "
                        "8k, display, or lines)\n",
                        v);
    }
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

    const int display_h = SDL_WasInit(SDL_INIT_VIDEO) ? match_display_px_h(nullptr) : 0;
    const int l = g_video_internal_res_env ? g_video_internal_res_env : g_video_internal_res;
    const int max_scale = g_video_renderer == 1 ? 32 : 4;
    if (l == 0)
        g_video_scale = std::max(1, g_video_scale);
    else
        g_video_scale = psx_resolve_internal_scale_ss(l, g_video_ref_lines, display_h, max_scale, g_video_ss_milli);
    if (g_video_scale > max_scale) {
        std::printf("velmora: supersampling %dx clamped to %dx (%s maximum)\n", g_video_scale, max_scale,
                    g_video_renderer == 1 ? "opengl" : "software");
        g_video_scale = max_scale;
    }
    gr_set_scale(g_video_scale);
    g_video_requested_scale = g_video_scale;
    g_video_scale = gr_scale();
    if (l != 0) {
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
    return true;
}

// Disc speed from the settings' text and the instant-read budget.
void apply_disc_speed(const StartupState& st)
{
    const std::string speed = st.disc_speed.value_or("");
    const int divisor = speed == "4x" ? 4 : speed == "2x" ? 2 : speed == "instant" ? 0 : 1;
    cdrom_set_game_speed(divisor);
    if (st.instant_max_per_frame > 0)
        cdrom_set_instant_rate(int(std::min<uint32_t>(st.instant_max_per_frame, 4096)));
    for (const VelmoraV4::RuntimeConfig::WarmCdRoute& route : st.config.runtime.warm_cd_routes) {
        const std::vector<int32_t> lbas(route.lbas.begin(), route.lbas.end());
        cdrom_register_warm_route(int(route.arm_lba), lbas.data(), uint32_t(lbas.size()), int(route.instant_max_per_frame));
    }
    if (divisor != 1)
        std::printf("velmora: disc speed divisor=%d (applied post-BIOS, instant budget %u/frame)\n", divisor,
                    st.instant_max_per_frame);
}

// The disc set of a multi-disc game, for disc selection through the lid.
void apply_disc_roster(const StartupState& st)
{
    std::vector<std::string> paths;
    for (const fs::path& p : st.disc_roster)
        paths.push_back(p.string());
    std::vector<char*> texts;
    for (std::string& p : paths)
        texts.push_back(p.data());
    cdrom_disc_roster_set(texts.data(), uint32_t(texts.size()), st.disc_selected);
}

int region_video_mode(const fs::path& disc)
{
    if (disc.empty())
        return 0;
    const VelmoraV4::DiscIdentity id = VelmoraV4::identify_disc(disc, "", 0, false, false, nullptr);
    if (!id.region.empty())
        std::printf("velmora: disc region %s (serial %s)\n", id.region.c_str(), id.serial.c_str());
    return id.region == "PAL" ? 1 : 0;
}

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
    const size_t s = size_t(std::clamp(g_video_scale, 1, 4));
    const size_t want = s * s * 368640u;
    if (s_pixel_cap < want) {
        void* grown = std::realloc(s_pixel_buf, want * 4);
        if (!grown) {
            std::fprintf(stderr, "velmora: failed to allocate %zu present pixels\n", want);
            std::fprintf(stderr, "failed to allocate %dx staging buffer\n", int(s));
            return false;
        }
        s_pixel_buf = static_cast<uint32_t*>(grown);
        s_pixel_cap = want;
    }
    if (g_gl_active)
        return true;
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
    s_sdl_renderer = SDL_CreateRenderer(s_window, -1, 0);
    if (!s_sdl_renderer)
        s_sdl_renderer = SDL_CreateRenderer(s_window, -1, 0);
    if (!s_sdl_renderer) {
        std::fprintf(stderr, "SDL_CreateRenderer failed: %s\n", SDL_GetError());
        return false;
    }
    const int h = 480 * g_video_scale;
    SDL_RenderSetLogicalSize(s_sdl_renderer, g_video_aspect_num * h / std::max(1, g_video_aspect_den), h);
    g_logical_w = g_video_aspect_num * h / std::max(1, g_video_aspect_den);
    const int sp = std::max(1, g_video_scale);
    if (ensure_sdl_present_texture(640 * sp, 576 * sp) != 0) {
        std::fprintf(stderr, "SDL_CreateTexture failed: %s\n", SDL_GetError());
        return false;
    }
    SDL_SetRenderDrawColor(s_sdl_renderer, 0, 0, 0, 255);
    SDL_RenderClear(s_sdl_renderer);
    SDL_RenderPresent(s_sdl_renderer);
    return true;
}

bool open_window(const StartupState& st, const char* argv0)
{
    const char* aa = g_video_aa ? "1" : "0";
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, aa);
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "1");
    SDL_SetHint("SDL_JOYSTICK_RAWINPUT", "0");
    SDL_SetHintWithPriority("SDL_JOYSTICK_ENHANCED_REPORTS", "1", SDL_HINT_OVERRIDE);
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI_XBOX, "1");
    const Uint32 wanted = SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER;
    if (SDL_WasInit(wanted) != wanted && SDL_InitSubSystem(wanted) != 0) {
        std::fprintf(stderr, "SDL_Init failed: %s\n", SDL_GetError());
        return false;
    }
    open_session_input(argv0, st.deadzone, st.anti_deadzone);
    open_audio(st);

    Uint32 flags = SDL_WINDOW_RESIZABLE;
    if (g_video_renderer == 1) {
        configure_core_gl_context_attributes();
        flags |= SDL_WINDOW_OPENGL;
    }
    if (g_hidden_window) {
        g_fullscreen = 0;
        flags |= SDL_WINDOW_HIDDEN;
    }
    SDL_Rect usable{};
    const bool bounded = SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0;
    const int bounds[2] = {usable.w, usable.h};
    const SessionWindowSize size =
        session_window_size(g_video_win_w, g_video_aspect_num, g_video_aspect_den, bounded ? bounds : nullptr);
    s_window = SDL_CreateWindow(st.window_title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, size.w, size.h,
                                flags);
    if (!s_window) {
        std::fprintf(stderr, "SDL_CreateWindow failed: %s\n", SDL_GetError());
        return false;
    }
    psx_apply_window_icon(s_window, argv0);
    if (g_fullscreen && SDL_SetWindowFullscreen(s_window, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0)
        std::fprintf(stderr, "Fullscreen setup failed: %s\n", SDL_GetError());

    if (g_video_renderer == 1) {
        g_gl_active = gl_renderer_init_context(s_window) ? 1 : 0;
        if (!g_gl_active) {
            // A window without a working context still presents through SDL's renderer.
            gr_set_backend(0);
            g_gl_fbo_present = 1;
        }
        g_video_scale = gr_scale();
    }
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
    g_gl_active = gl_renderer_init_context(s_headless_gl_window) ? 1 : 0;
    const bool hidden = (SDL_GetWindowFlags(s_headless_gl_window) & SDL_WINDOW_HIDDEN) != 0;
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

// Session set-up, steps in order; false with the exit code when the session cannot start.
// The KeyMap section of config.ini beside the executable, else of the working directory's.
void load_hotkeys(const std::filesystem::path& exe_dir)
{
    std::error_code ec;
    const std::filesystem::path beside = exe_dir / "config.ini";
    if (!exe_dir.empty() && std::filesystem::is_regular_file(beside, ec))
        host_keymap_load(beside.c_str());
    else if (std::filesystem::is_regular_file("config.ini", ec))
        host_keymap_load("config.ini");
    else
        host_keymap_load(nullptr);
}

bool set_up_session(StartupState& st, const SessionInputs& in, CPUState& cpu, int& exit_code)
{
    exit_code = 1;
    const int index = s_emu_session++;
    const char* suffix = index >= 1 ? " (rematch)" : "";
    std::printf("velmora runtime: loading BIOS from %s%s\n", in.bios.c_str(), suffix);
    psx_cycles_reset_for_boot();
    gpu_vblank_clear_deferred_present();

    if (!validate_bios_for_launch(in.bios)) {
        std::fprintf(stderr, "velmora: BIOS activate failed for %s%s\n", in.bios.c_str(), suffix);
        return false;
    }
    if (index >= 1) {
        const PsxBiosBackend* active = psx_bios_active;
        std::printf("velmora: rematch BIOS activated id=%s bundled=%d deliver_event_ret=0x%x shell_entry=0x%x\n",
                    active && active->image && active->image->image_id ? active->image->image_id : "?",
                    active && active->image ? int(active->image->bundled) : 0,
                    active && active->image ? active->image->deliver_event_ret : 0u,
                    active && active->image ? active->image->shell_entry_phys : 0u);
        std::fflush(stdout);
    }
    memory_init(in.bios.c_str());
    if (!configure_video(index))
        return false;

    dma_init();
    mdec_init();
    timers_init();
    interrupts_init();
    sio_init();
    psx_event_step_conservative_env_init();
    for (int pad = 0; pad < 2; ++pad) {
        const int mode = pad == 0 ? st.p1_mode : st.p2_mode;
        const bool has_device = player_device_kind(pad == 0 ? st.p1_device : st.p2_device) != 0;
        sio_set_pad_connected(pad, has_device);
        sio_set_pad_analog(pad, mode == 1, 128, 128, 128, 128);
        sio_set_pad_config_capable(pad, mode != 2);
    }
    assign_player_device(0, st.p1_device, st.p1_mode, st.p1_deadzone);
    assign_player_device(1, st.p2_device, st.p2_mode, st.p2_deadzone);
    if (g_audio_spu_hq == 1)
        std::printf("velmora: SPU float-shadow enabled (verified-enhancement)\n");
    spu_init();
    const std::string disc_text = in.disc.string();
    cdrom_init(disc_text.empty() ? nullptr : disc_text.c_str());
    if (!in.disc.empty() && !cdrom_has_disc()) {
        report_unmounted_disc(in.disc);
        return false;
    }
    const int mode = region_video_mode(in.disc);
    gpu_set_power_on_video_mode(mode);
    sync_guest_cadence_to_video_standard();
    apply_disc_speed(st);
    apply_disc_roster(st);

    const std::string card1 = st.card1.string(), card2 = st.card2.string();
    MemcardOptions cards{};
    cards.slot[0] = {card1.empty() ? nullptr : card1.c_str(), st.card1_enabled ? 1 : 0};
    cards.slot[1] = {card2.empty() ? nullptr : card2.c_str(), st.card2_enabled ? 1 : 0};
    memcard_init_slots(st.memcard_dir.c_str(), &cards);
    if (!s_exit_hooks_registered) {
        s_exit_hooks_registered = true;
        std::atexit(flush_cards_at_exit);
        std::atexit(save_options_at_exit);
    }

    if (g_headless) {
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
        if (!open_window(st, in.argv0))
            return false;
        psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
        spu_set_output_gate(spu_output_suppressed);
        sdl_audio_pump_midframe();
    }
    host_frame_session_reset();
    load_hotkeys(in.exe_dir);
    if (!g_headless) {
        frame_pacing_attach(s_window, s_sdl_renderer);
        refresh_host_display_cadence(1, 1);
        log_present_cadence();
    }
    gpu_set_vblank_callback(sdl_vblank_present);

    psx_cpu_reset(&cpu);
    psx_icache_reset();
    psx_cpu_set_accessors(&cpu, &kAccessors);
    cpu.pc = kResetVector;
    cpu.cop0[PSX_COP0_SR] = kSrBev;
    memory_set_sr_ptr(&cpu.cop0[PSX_COP0_SR]);
    psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
    debug_server_set_cpu(&cpu);
    diag_arm_traces_from_env();
    if (const char* slot = std::getenv("PSX_LOAD_SLOT")) {
        // No save states exist yet; a valid slot is still only staged by them.
        (void)slot;
    }
    std::printf("velmora runtime: executing from PC=0x%08X\n", cpu.pc);
    std::printf("velmora: thread scheduler = %s (PSX_HLE_SCHEDULER)\n", "LLE (host fibers)");
    std::fflush(stdout);
    exit_code = 0;
    return true;
}

void release_window_objects(void)
{
    if (s_sdl_texture)
        SDL_DestroyTexture(s_sdl_texture);
    s_sdl_texture = nullptr;
    g_sw.tex_w = g_sw.tex_h = 0;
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
    memcard_flush_all();
    close_audio();
    close_player(g_players[0]);
    close_player(g_players[1]);
    if (g_gl_active) {
        gl_renderer_shutdown();
        g_gl_active = 0;
    }
    release_window_objects();
    std::free(s_pixel_buf);
    s_pixel_buf = nullptr;
    s_pixel_cap = 0;
    gpu_set_vblank_callback(nullptr);
    psx_clear_return_to_lobby();
}

}  // namespace

extern "C" void sync_guest_cadence_to_video_standard(void)
{
    const uint32_t gen = psx_video_timing_generation();
    if (gen == s_seen_timing_generation)
        return;
    s_seen_timing_generation = gen;
    const double period = psx_video_timing_is_pal() ? 20.0 : 16.683350016683352;
    if (period == g_guest_frame_period_ms)
        return;
    g_guest_frame_period_ms = period;
    g_frame_period_ms = period;
    std::printf("velmora: guest video standard %s: pacing %.2f Hz\n", psx_video_timing_is_pal() ? "PAL" : "NTSC",
                1000.0 / period);
}

void write_exit_trace(std::FILE* out, const CPUState* cpu)
{
    std::fprintf(out,
                 "{\n  \"final_pc\": \"0x%08X\",\n  \"final_ra\": \"0x%08X\",\n  \"final_sp\": \"0x%08X\",\n"
                 "  \"fntrace_seq\": %llu,\n  \"tail\": [\n",
                 cpu->pc, cpu->gpr[31], cpu->gpr[29], (unsigned long long)g_fntrace_seq);
    const uint64_t n = std::min<uint64_t>(g_fntrace_seq, 128);
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t seq = g_fntrace_seq - n + i;
        const FnTraceRecord& e = g_fntrace_ring[seq & (PSX_FNTRACE_SIZE - 1)];
        std::fprintf(out,
                     "    {\"seq\":%llu,\"frame\":%u,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                     "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\"}%s\n",
                     (unsigned long long)seq, e.frame, e.pc, e.ra, e.sp, e.a0, e.a1, i + 1 < n ? "," : "");
    }
    std::fprintf(out, "  ],\n  \"stack\": [\n");
    const uint32_t base = (cpu->gpr[29] & ~3u) - 64;
    for (int i = 0; i < 40; ++i) {
        const uint32_t addr = base + uint32_t(i) * 4;
        std::fprintf(out, "    {\"addr\":\"0x%08X\",\"val\":\"0x%08X\"}%s\n", addr, cpu->read_word(addr),
                     i + 1 < 40 ? "," : "");
    }
    std::fprintf(out, "  ]\n}\n");
}

extern "C" void shutdown_runtime(void)
{
    memcard_flush_all();
    close_audio();
    close_player(g_players[0]);
    close_player(g_players[1]);
}

int run_sessions(StartupState& st, SessionInputs in)
{
    static CPUState cpu;
    for (;;) {
        int code = 1;
        if (!set_up_session(st, in, cpu, code)) {
            tear_down_for_lobby();
            if (SDL_WasInit(0))
                SDL_Quit();
            return code;
        }
        if (!(psx_return_to_lobby_requested() && g_netplay_from_lobby))
            psx_scheduler_run(&cpu);

        if (!psx_return_to_lobby_requested() || !g_netplay_from_lobby) {
            if (std::FILE* f = std::fopen("psx_cps_exit_trace.json", "wb")) {
                write_exit_trace(f, &cpu);
                std::fclose(f);
            }
            if (env_on("PSX_EXIT_HALT"))
                psx_fatal_halt("top-level dispatch returned PC=0 (abnormal boot exit — inspect live)");
            std::printf("velmora runtime: execution completed, PC=0x%08X\n", cpu.pc);
            std::printf("velmora runtime: [slice diag] slice_fired=%llu slice_irq_taken=%llu dirty_insns=%llu "
                        "exit_pc=0x%08X reason=%u iter=%u dispatchable=%u dirty=%u in_text=%u want=%u\n",
                        (unsigned long long)g_slice_fired, (unsigned long long)g_slice_irq_taken,
                        (unsigned long long)g_dirty_ram_insns_run, g_slice_exit_pc, g_slice_exit_reason, 0u, 0u, 0u,
                        0u, 0u);
            std::fflush(stdout);
            shutdown_runtime();
            if (g_gl_active) {
                gl_renderer_shutdown();
                g_gl_active = 0;
            }
            release_window_objects();
            SDL_Quit();
            return 0;
        }

        tear_down_for_lobby();
        const std::string title = (st.title.empty() ? std::string("Game") : st.title) + " - Launcher";
        char out[1024] = {};
        RecompLauncherCSettings settings{};
        RecompLauncherCGameInfo info{};
        recomp_launcher_set_preserve_sdl(1);
        const std::string exe_dir = in.exe_dir.string(), disc_text = in.disc.string();
        const int result = recomp_launcher_run_window(title.c_str(), &settings, &info, exe_dir.c_str(),
                                                      disc_text.c_str(), out, sizeof out);
        if (result != 0) {
            if (result == 3) {
                std::printf("velmora: relaunch after generate/rebuild\n");
                SDL_Quit();
                return 1;
            }
            SDL_Quit();
            return 0;
        }
        if (out[0])
            in.disc = normalize_disc_path_for_launch(out);
        // Launcher read-back is neutral until the launcher exists: an offline session follows.
        g_netplay_from_lobby = 0;
        g_video_aspect_num = 4;
        g_video_aspect_den = 3;
        std::printf("velmora: rematch from lobby (netplay=%d)\n", 0);
        std::fflush(stdout);
    }
}
