/*
 * Runs one host frame per guest vblank: events and menus, pads, audio, pacing and the picture.
 * sdl_vblank_present calls sdl_vblank_present_body, which returns early at the first step that
 * skips or holds the frame; a match admits its next tick and waits after the body, while offline
 * the wait comes before the picture. present_frame sends the guest's display area either straight
 * from the GL renderer's VRAM or through the shared pixel buffer, where cropping, smoothing and
 * blending work in place. The reset functions drop picture history that must not outlive a pause,
 * a load or a session.
 */
#include "host/host_frame.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numeric>

#include "host/dynres.h"
#include "host/frame_pacing.h"
#include "host/frame_report.h"
#include "host/host_audio.h"
#include "host/host_rumble.h"
#include "host/host_message.h"
#include "host/host_state.h"
#include "host/mod_present.h"
#include "host/netplay_admit.h"
#include "host/netplay_present.h"
#include "host/pause_loops.h"
#include "host/session.h"
#include "host/speed_controls.h"
#include "input/player_input.h"
#include "input/disc_tray.h"
#include "input/local_mouse.h"
#include "psx/gl_renderer.h"
#include "psx/gpu.h"
#include "psx/gpu_vblank.h"
#include "psx/gpu_ws_config.h"
#include "psx/gr_backend.h"
#include "psx/host_modules.h"
#include "psx/host_span.h"
#include "psx/cdrom.h"
#include "psx/debug_server.h"
#include "psx/dispatch.h"
#include "psx/fntrace.h"
#include "psx/interp.h"
#include "psx/overlays.h"
#include "psx/pad_ext.h"
#include "psx/savestate.h"
#include "psx/host_osd.h"
#include "psx/host_shell.h"
#include "psx/present_shot.h"
#include "psx/mdec.h"
#include "psx/mod_runtime.h"
#include "psx/netplay_frame.h"
#include "psx/rb_engine.h"
#include "psx/netplay.h"
#include "psx/png_write.h"
#include "psx/post_load_probe.h"
#include "psx/present_thread.h"
#include "psx/scheduler.h"
#include "psx/sio.h"

extern "C" {
uint32_t g_direct_shortcut_allowed = 0;
// Bit b stands for SDL controller button b. The claimed mask covers buttons that belong to a
// shortcut; the latched mask is the memory shortcut_claims needs from one frame to the next.
uint32_t g_p1_claimed_buttons = 0;
uint32_t g_p1_claim_latched = 0;
int g_ws_adaptive_view = 0;
int g_ws_adaptive_max_num = 0;
int g_ws_adaptive_max_den = 0;
// Width of the SDL renderer's logical coordinates. It stays 640 until ensure_sw_sdl_present
// derives it from the aspect, and sw_present_dest centres the picture in it.
int g_logical_w = 640;
uint32_t g_present_slow_count = 0;
}

SwPresenter g_sw;

namespace {

constexpr uint64_t kHashSeed = 0x14650FB0739D0383ull;
constexpr uint64_t kHashPrime = 0x100000001B3ull;
constexpr size_t kBlendMaxPixels = 0x50000;
constexpr uint32_t kOpaqueBlack = 0xFF000000u;

// A plain pointer needs no constructor, so a hook registered while another file's static objects
// are being built already finds it usable.
std::vector<void (*)(void)>* s_frame_hooks = nullptr;
FramePacer s_frame_pacer;
bool s_disabled_frame_presented = false;
bool s_force_present_after_load = false;
// The scale mode last set on the texture, so that SDL is called only on a change; -1 means unknown
// and forces the next call.
int s_sw_scale_nearest = -1;
// The rectangles of the last picture sdl_present copied. The texture still holds it, so the two
// redraw functions can show it again without a new frame from the guest.
PresentRect s_sw_hold_src{}, s_sw_hold_dst{};
bool s_sw_hold_valid = false;
Smooth60State s_smooth;
FrameBlendState s_blend;
int s_blend_cfg = -1;
// The render thread was tried in this session (once only).
bool s_render_thread_tried = false;
Depth24Cutover s_d24;
std::vector<uint32_t> s_black_pad;

// Averages two pixels without splitting the channels: each is halved first, and the mask drops the
// bit that would slide into the channel below. Two channels of 0xFF give 0x7F + 0x7F = 0xFE, so no
// sum can carry into its neighbour. Alpha is forced opaque.
uint32_t mix_pixels(uint32_t a, uint32_t b) { return (((a >> 1) & 0x7F7F7Fu) + ((b >> 1) & 0x7F7F7Fu)) | kOpaqueBlack; }

bool frame_blend_on(void)
{
    if (s_blend_cfg < 0) {
        const char* v = std::getenv("PSX_FRAME_BLEND");
        s_blend_cfg = (v && v[0] == '1') ? 1 : 0;
    }
    return s_blend_cfg == 1;
}

void release_frame_hooks(void)
{
    delete s_frame_hooks;
    s_frame_hooks = nullptr;
}

SDL_GameController* player1_pad(void) { return g_players[0].gamepad; }

void update_shortcut_claims(void)
{
    const int hotkeys[4] = {g_hotkey_pad_rewind, g_hotkey_pad_save_state_menu, g_hotkey_pad_fast_forward,
                            g_hotkey_pad_fast_forward_toggle};
    // Rewind does not exist in this build, so its shortcut never claims.
    const uint32_t claim = shortcut_claim_bits(g_direct_shortcut_allowed, hotkeys, false);
    uint32_t held = 0;
    if (SDL_GameController* pad = g_headless ? nullptr : player1_pad())
        for (int b = 0; b < 26 && b < SDL_CONTROLLER_BUTTON_MAX; ++b)
            if (SDL_GameControllerGetButton(pad, SDL_GameControllerButton(b)))
                held |= 1u << b;
    const ShortcutClaim c = shortcut_claims(held, claim, g_p1_claim_latched);
    g_p1_claimed_buttons = c.claimed;
    g_p1_claim_latched = c.latched;
}

void update_adaptive_aspect(void)
{
    int w = 0, h = 0;
    SDL_GetWindowSize(g_sw.window, &w, &h);
    if (w <= 0 || h <= 0)
        return;
    Aspect a = adaptive_display_aspect(w, h, g_ws_adaptive_max_num, g_ws_adaptive_max_den);
    // Native-wide drawing needs the wider surface: the renderer may narrow what its size limit cannot hold.
    if (g_ws_native_wide && a.num * 3 > a.den * 4)
        gl_renderer_fit_wide_aspect(gpu_ws_display_width(), &a.num, &a.den);
    if (a.num == g_video_aspect_num && a.den == g_video_aspect_den)
        return;
    apply_display_aspect(a.num, a.den);
}

void present_blank(void)
{
    if (g_gl_active) {
        gl_renderer_present_blank();
        return;
    }
    if ((!g_sw.renderer || !g_sw.texture) && ensure_sw_sdl_present() != 0)
        return;
    SDL_SetRenderDrawColor(g_sw.renderer, 0, 0, 0, 255);
    SDL_RenderClear(g_sw.renderer);
    host_osd_draw_sdl(g_sw.renderer);
    software_present_with_telemetry(g_sw.renderer);
}

// Composes the shown area into the buffer: at cpu_scale x through the renderer's high-resolution
// read-out, the staged 24-bit display, or pixel by pixel at 1x.
void compose_scanout(const GpuDisplayInfo& info, bool d24, int W, int height, int cpu_scale)
{
    if (cpu_scale >= 2 && !netplay_presenter_switch_set()) {
        gr_render_display_hires(g_sw.pixels, W * cpu_scale * 4, int(info.display_x), int(info.display_y), W, height);
        return;
    }
    if (d24) {
        // While a cutover is pending, each staged frame is painted over with black and takes one
        // off the two that depth24_cutover_tick set.
        if (gpu_depth24_stage_scanout(&info, g_sw.pixels, W, g_video_depth24_trailing_margin) > 0 && W >= 8 &&
            s_d24.blank > 0) {
            --s_d24.blank;
            std::fill_n(g_sw.pixels, size_t(W) * info.frame_height, kOpaqueBlack);
        }
        return;
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < W; ++x)
            g_sw.pixels[size_t(y) * W + x] = gpu_display_pixel_argb(&info, uint32_t(x), uint32_t(y));
}

int sw_present_scale(void) { return netplay_presenter_switch_set() ? 1 : std::max(1, g_video_scale); }

// w_out and h_out measure the picture in the buffer, while rows, the guest's unscaled line count,
// decides the letterbox in sw_present_dest. The texture may be larger than the picture, so only
// the src part of it is updated and drawn.
void sdl_present(const GpuDisplayInfo& info, bool d24, int w_out, int h_out, int rows, bool keep43)
{
    if ((!g_sw.renderer || !g_sw.texture) && (ensure_sw_sdl_present() != 0 || !g_sw.renderer || !g_sw.texture))
        return;
    if (ensure_sdl_present_texture(std::max(w_out, 1), std::max(h_out, 1)) != 0)
        return;
    const SDL_Rect src{0, 0, w_out, h_out};
    SDL_UpdateTexture(g_sw.texture, &src, g_sw.pixels, w_out * 4);
    gpu_timeline_note(6, 3, int32_t((info.display_y << 16) | info.display_x));
    const int sw_scale = sw_present_scale();
    // A black row under the picture keeps linear filtering from pulling stale texels into its
    // bottom edge; written only where the texture has that row.
    if (w_out > 0 && h_out > 0 && h_out < sw_scale * 576 && h_out < g_sw.tex_h) {
        if (s_black_pad.size() < size_t(w_out))
            s_black_pad.assign(size_t(w_out), kOpaqueBlack);
        const SDL_Rect guard{0, h_out, w_out, 1};
        SDL_UpdateTexture(g_sw.texture, &guard, s_black_pad.data(), w_out * 4);
    }
    const PresentRect d = sw_present_dest(g_logical_w, sw_scale, keep43, rows);
    const int nearest = (d24 || !g_video_aa) ? 1 : 0;
    if (nearest != s_sw_scale_nearest) {
        SDL_SetTextureScaleMode(g_sw.texture, nearest ? SDL_ScaleModeNearest : SDL_ScaleModeLinear);
        s_sw_scale_nearest = nearest;
    }
    SDL_SetRenderDrawColor(g_sw.renderer, 0, 0, 0, 255);
    SDL_RenderClear(g_sw.renderer);
    const SDL_Rect dst{d.x, d.y, d.w, d.h};
    SDL_RenderCopy(g_sw.renderer, g_sw.texture, &src, &dst);
    s_sw_hold_src = {0, 0, w_out, h_out};
    s_sw_hold_dst = d;
    s_sw_hold_valid = true;

    host_osd_draw_sdl(g_sw.renderer);
    latency_ring_mark(2);
    const uint64_t t0 = SDL_GetPerformanceCounter();
    software_present_with_telemetry(g_sw.renderer);
    const uint64_t t1 = SDL_GetPerformanceCounter();
    latency_ring_mark(3);
    netplay_note_present();
    const uint64_t freq = SDL_GetPerformanceFrequency();
    // A present that blocks for 251 ms or more counts as slow. A fast one in between does not
    // clear the count, so the third slow present turns vsync off, consecutive or not. The division
    // gives whole milliseconds: 2,600,000 ticks at 10 MHz are 260.
    if (t1 >= t0 && freq != 0 && !g_present_vsync_disabled && (t1 - t0) * 1000 / freq >= 251) {
        if (++g_present_slow_count >= 3 && SDL_RenderSetVSync(g_sw.renderer, 0) == 0)
            g_present_vsync_disabled = 1;
    }
}

// Moves the rectangle (x, y, w, h) of a buffer with row pitch R to its top-left corner.
void crop_to_local_view(uint32_t* px, int R, int x, int y, int w, int h)
{
    // Rows are moved from the top down. The rectangle must lie inside the buffer, so w is at most
    // R, a row's new place is never past its old one, and no row is overwritten before it was
    // read; memmove covers an overlap within a row. With R 640, x 160, y 0 and w 320, row 1 goes
    // from index 800 to 320.
    for (int row = 0; row < h; ++row)
        std::memmove(px + size_t(row) * w, px + size_t(y + row) * R + x, size_t(w) * sizeof(uint32_t));
}

// The picture of this frame: a blank for a disabled display, else the display area.
void present_frame(void)
{
    if (s_force_present_after_load && g_gl_active)
        gl_renderer_flush_cpu_uploads();
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const bool d24 = info.depth24 != 0;
    // Runs before the early exit below, so that it sees the frames with a disabled display too.
    depth24_cutover_tick(s_d24, d24, d24 && mdec_recently_active(3), d24 && mdec_recently_active(30));
    if (info.width == 0 || info.height == 0 || info.disabled) {
        s_smooth.valid = false;
        s_smooth.prev.clear();
        present_ring_commit(0, uint16_t(info.width), uint16_t(info.height), 0);
        if (!s_disabled_frame_presented || s_force_present_after_load) {
            s_disabled_frame_presented = true;
            s_force_present_after_load = false;
            present_blank();
        }
        return;
    }
    s_disabled_frame_presented = false;
    s_force_present_after_load = false;
    const int width = int(info.width), height = int(info.height);
    const int rows = (d24 && info.frame_height) ? int(info.frame_height) : height;
    // No widescreen rendering in this build: only a 24-bit picture or the boot-time hold is kept
    // at native 4:3, and no wide picture is composed.
    const bool native43 = d24 || g_ws_engaged;

    int lx = 0, ly = 0, lw = 0, lh = 0;
    const bool lv = netplay_game_local_view(info, &lx, &ly, &lw, &lh);
    const int slot = lv ? -1 : netplay_local_viewport_slot();
    const bool slot_valid = slot >= 0;

    // Room is made for the scale in both directions: 320x240 at scale 2 needs 76800 * 4 = 307200
    // pixels. The larger of rows and height counts, because a 24-bit picture is staged with
    // frame_height lines.
    const int scale = std::clamp(std::max(gr_scale(), g_video_scale), 1, 4);
    if (!ensure_sdl_pixel_buf_capacity(size_t(width) * size_t(std::max(rows, height)) * size_t(scale * scale)))
        return;
    present_ring_commit(native43 ? 1 : 3, uint16_t(width), uint16_t(rows), uint16_t(width));
    bool stretch;
    if (g_ws_engaged)
        stretch = false;
    else if (g_netplay_local_viewport != 1 || g_netplay_local_viewport_projection)
        stretch = g_ws_native_wide != 0;
    else
        stretch = g_ws_projection_mode == 2;

    // Direct presents draw from the renderer's own VRAM and skip the pixel buffer. The tests run
    // from the narrowest view to the widest: the local view, then one player's half, then the
    // whole area.
    const bool direct = g_gl_active && !g_gl_fbo_present;
    if (direct && lv) {
        gl_renderer_present_vram(int(info.display_x) + lx, int(info.display_y) + ly, lw, lh, g_video_aa, 1);
        netplay_note_present();
        return;
    }
    if (direct && !d24 && slot_valid) {
        // Slot 1 starts at width - half and so ends at the right edge: with an odd width of 321 it
        // takes columns 161 to 320, slot 0 takes 0 to 159, and the middle column is left out.
        const int half = width / 2;
        gl_renderer_present_vram(int(info.display_x) + (slot == 1 ? width - half : 0), int(info.display_y), half,
                                 height, g_video_aa, 0);
        netplay_note_present();
        return;
    }
    // The renderer's own VRAM copy holds no 24-bit picture: a 24-bit display is staged on the CPU.
    if (direct && !d24) {
        gl_renderer_present_vram(int(info.display_x), int(info.display_y), width, height, g_video_aa,
                                 (native43 || stretch) ? 1 : 0);
        netplay_note_present();
        return;
    }
    if (g_gl_active && !d24)
        gl_renderer_sync_cpu();

    const bool switches = netplay_presenter_switch_set() && !netplay_gl_dual_quality();
    // The read-out comes at the rasteriser's own scale, so the composition never claims more.
    const int cpu_scale =
        (g_gl_active || switches || d24 || g_video_scale < 2) ? 1 : std::clamp(gr_scale(), 1, g_video_scale);
    compose_scanout(info, d24, width, height, cpu_scale);
    bool keep43 = native43 || stretch;
    // From here R is the row pitch and H the line count in buffer pixels. A crop changes them
    // together with the pixels, and the later steps rely on rows packed without a gap.
    int R = width * cpu_scale, H = rows * cpu_scale;
    if (lv) {
        crop_to_local_view(g_sw.pixels, R, lx * cpu_scale, ly * cpu_scale, lw * cpu_scale, lh * cpu_scale);
        R = lw * cpu_scale;
        H = lh * cpu_scale;
        keep43 = true;
    } else if (crop_present_to_netplay_local_viewport(g_sw.pixels, &R, H)) {
        keep43 = false;
    }
    // Called even when smoothing does not apply, because a call with enable false drops the stored
    // picture.
    smooth_60_present(s_smooth, g_sw.pixels, R, H, !d24 && !native43 && !g_gl_active);
    // Blending and 60 FPS smoothing exclude each other, else a frame would be mixed twice.
    if (frame_blend_on() && !g_gl_active && !d24 && cpu_scale == 1 && !g_smooth_60fps)
        frame_blend_apply(s_blend, g_sw.pixels, lv ? size_t(H) * size_t(R) : size_t(width) * size_t(height));
    if (g_gl_active) {
        gl_renderer_note_present_depth24(d24 ? 1 : 0);
        gl_renderer_present(g_sw.pixels, R, H, g_video_aa, keep43 ? 1 : 0, 0);
        netplay_note_present();
        return;
    }
    sdl_present(info, d24, R, H, rows, keep43);
}

}  // namespace

uint64_t host_frame_count(void) { return s_frame_count; }

// Drops what a pause makes stale, among it the pacing deadline, which lies in the past by now, the
// frame-rate figures, the smoothing history and the held picture.
void host_frame_pause_resume_reset(void)
{
    s_disabled_frame_presented = false;
    s_force_present_after_load = false;
    s_sw_hold_valid = false;
    s_frame_pacer.deadline = 0;
    host_fps_telemetry_restart();
    host_fps_telemetry_forget_title(0);
    s_d24.prev = false;
    s_d24.saw_gap = false;
    s_d24.blank = 0;
    gpu_vblank_clear_deferred_present();
    s_smooth.valid = false;
    s_smooth.prev.clear();
    speed_controls_resume_reset();
}

// Unlike sw_present_hold_redraw, this presents even with no picture to hold: the window then shows
// the on-screen messages on black.
void host_frame_present_held(void)
{
    if (!g_sw.renderer)
        return;
    SDL_SetRenderDrawColor(g_sw.renderer, 0, 0, 0, 255);
    SDL_RenderClear(g_sw.renderer);
    if (s_sw_hold_valid && g_sw.texture) {
        const SDL_Rect src{s_sw_hold_src.x, s_sw_hold_src.y, s_sw_hold_src.w, s_sw_hold_src.h};
        const SDL_Rect dst{s_sw_hold_dst.x, s_sw_hold_dst.y, s_sw_hold_dst.w, s_sw_hold_dst.h};
        SDL_RenderCopy(g_sw.renderer, g_sw.texture, &src, &dst);
    }
    host_osd_draw_sdl(g_sw.renderer);
    software_present_with_telemetry(g_sw.renderer);
}

void software_present_with_telemetry(SDL_Renderer* renderer)
{
    char path[512];
    // A pending screenshot is read before SDL_RenderPresent, since the back buffer's content is
    // undefined afterwards. Each request taken is answered through present_shot_done, with 0 when
    // the path is empty, the size is unknown, memory runs out or reading fails.
    if (present_shot_take(path, int(sizeof path))) {
        int ok = 0;
        int w = 0, h = 0;
        if (path[0] && SDL_GetRendererOutputSize(renderer, &w, &h) == 0 && w > 0 && h > 0) {
            std::vector<uint8_t> rgb;
            try {
                rgb.resize(size_t(w) * size_t(h) * 3);
            } catch (const std::bad_alloc&) {
                rgb.clear();
            }
            if (!rgb.empty() && SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_RGB24, rgb.data(), w * 3) == 0)
                ok = png_publish_rgb(path, rgb.data(), w, h);
        }
        present_shot_done(ok);
    }
    int ow = 0, oh = 0;
    SDL_GetRendererOutputSize(renderer, &ow, &oh);
    psx_video_telemetry_compose(1, gr_scale(), 0, 0, ow, oh, 0, 0);
    SDL_RenderPresent(renderer);
    psx_video_telemetry_present(1);  // SDL2's present reports no failure
}

// Hooks run in the order of registration, and one registered twice runs twice. There is no way to
// take a single hook out again; the whole list is freed at exit.
extern "C" void mod_register_frame_hook(void (*hook)(void))
{
    if (!hook)
        return;
    if (!s_frame_hooks) {
        s_frame_hooks = new std::vector<void (*)(void)>();
        std::atexit(release_frame_hooks);
    }
    s_frame_hooks->push_back(hook);
}

bool sw_present_hold_redraw(void)
{
    if (!g_sw.renderer || !g_sw.texture || !s_sw_hold_valid)
        return false;
    SDL_SetRenderDrawColor(g_sw.renderer, 0, 0, 0, 255);
    SDL_RenderClear(g_sw.renderer);
    const SDL_Rect src{s_sw_hold_src.x, s_sw_hold_src.y, s_sw_hold_src.w, s_sw_hold_src.h};
    const SDL_Rect dst{s_sw_hold_dst.x, s_sw_hold_dst.y, s_sw_hold_dst.w, s_sw_hold_dst.h};
    SDL_RenderCopy(g_sw.renderer, g_sw.texture, &src, &dst);
    host_osd_draw_sdl(g_sw.renderer);
    software_present_with_telemetry(g_sw.renderer);
    return true;
}

void host_frame_session_reset(void)
{
    s_disabled_frame_presented = false;
    s_force_present_after_load = false;
    s_sw_scale_nearest = -1;
    s_sw_hold_valid = false;
    s_smooth = Smooth60State{};
    s_d24 = Depth24Cutover{};
    s_render_thread_tried = false;
}

void host_frame_on_savestate_loaded(void)
{
    s_disabled_frame_presented = false;
    // Makes present_frame repaint even a display that stays disabled, and under GL flush the CPU
    // uploads before it looks at the picture.
    s_force_present_after_load = true;
    // The loaded picture must not be mixed with the one before the load.
    s_smooth.valid = false;
    s_smooth.repeat = false;
    s_smooth.prev.clear();
    s_frame_pacer.deadline = 0;
}

// With the gap cleared and prev taken from the caller, a film that was already playing in the
// loaded state does not get the two black frames of a new cutover.
void host_frame_depth24_after_load(bool prev_24bit)
{
    s_d24.blank = 0;
    s_d24.saw_gap = false;
    s_d24.prev = prev_24bit;
}

// A snapshot without media only cancels pending black frames; one with media also forces a repaint
// and takes over the 24-bit state.
void host_frame_on_rb_snap_loaded(bool media, bool prev_24bit)
{
    s_d24.blank = 0;
    if (!media)
        return;
    s_d24.saw_gap = false;
    s_d24.prev = prev_24bit;
    s_disabled_frame_presented = false;
    s_force_present_after_load = true;
}

namespace {

// With the render thread requested, the first host frame starts it (and frame generation when that
// was asked for too) once; every frame then hands frame generation its rates and passes the render
// thread's frame boundary.
void render_thread_host_frame(void)
{
    if (!g_render_thread)
        return;
    // The flag is set before the attempt, so a failed start is reported once and not retried on
    // each frame; host_frame_session_reset allows a new try.
    if (!s_render_thread_tried) {
        s_render_thread_tried = true;
        gl_renderer_set_present_thread(g_present_thread, g_present_thread_slots);
        if (g_gl_active && gr_backend() == GR_KIND_OPENGL && gl_renderer_render_thread_start(g_render_thread_frames)) {
            std::printf("velmora: render thread on (OpenGL, %d frame(s) in flight)\n", g_render_thread_frames);
            if (g_frame_generation) {
                gl_renderer_set_frame_generation_method(g_frame_generation_method);
                gl_renderer_set_frame_generation(1);
                std::printf("velmora: Smooth motion (frame generation) on (render thread, from surplus only)\n");
            }
        } else {
            std::printf("velmora: render thread requested but not started (needs the OpenGL backend without "
                        "netplay, frame interpolation or a 24-bit display)\n");
            if (g_frame_generation)
                std::printf("velmora: Smooth motion (frame generation) needs the render thread; off\n");
        }
        std::fflush(stdout);
    }
    if (g_frame_generation) {
        const double display =
            g_video_vsync == 2 && g_host_refresh_max_hz > 0 ? g_host_refresh_max_hz : g_host_refresh_hz;
        // The guest's rate comes from its frame period, so 16.667 ms gives about 60 Hz; 0 is
        // passed while no period is known.
        gl_renderer_frame_gen_configure(display, g_guest_frame_period_ms > 0 ? 1000.0 / g_guest_frame_period_ms : 0.0);
    }
    gl_renderer_render_thread_frame_boundary();
}

bool netplay_or_selfcheck_resim(void) { return psx_netplay_is_resimulating() || psx_selfcheck_resim_active(); }

// Three or more local pads need the multitap; pads on it stay digital while multitap analog is off.
void engage_multitap_for_local_pads(void)
{
    if (g_offline_pad_count < 3 || !fntrace_is_game_started() || sio_get_multitap())
        return;
    sio_set_multitap(1);
    for (int port = 0; port < 2; ++port)
        if (sio_pad_on_multitap(port) && !sio_get_multitap_analog()) {
            sio_set_pad_config_capable(port, 0);
            sio_set_pad_analog(port, 0, 128, 128, 128, 128);
        }
}

// The debug server's pad overrides go over what was sampled; the self-check records the pads as
// the guest will read them.
void apply_debug_pads(void)
{
    const int changed = debug_server_pads_apply();
    for (int port = 0; port < 2; ++port) {
        if (!(changed & (1 << port)))
            continue;
        uint8_t sticks[4];
        sio_get_pad_sticks(port, sticks);
        psx_selfcheck_note_pad(port, sio_get_pad_buttons_slot(port), sticks[0], sticks[1], sticks[2], sticks[3],
                               uint8_t(sio_get_pad_analog(port)));
    }
}

// Live pads for an offline frame; the self-check's replays bring their own recorded input.
void sample_offline_pads(void)
{
    // Pad buttons are active low, so 0xFFFF is a pad with nothing pressed.
    if (g_headless) {
        uint16_t forced = 0xFFFF;
        if (psx_selfcheck_mash_override(&forced)) {
            apply_input_override_to_sio(forced);
        } else {
            sio_set_pad_state_slot(0, 0xFFFF);
            sio_set_pad_state_slot(1, 0xFFFF);
        }
    } else {
        sample_pad_into_sio(0);
    }
    // The order settles who has the last word: live pads first, then the holds from the
    // environment, then the debug server, whose result the self-check records.
    env_pad_hold_apply();
    debug_server_pads_begin_frame();
    apply_debug_pads();
}

void run_frame_hooks(void)
{
    // Indexing with the size read anew each time stays valid when a hook registers another one,
    // which may move the vector's storage; the new hook then runs in this same frame.
    if (s_frame_hooks)
        for (size_t i = 0; i < s_frame_hooks->size(); ++i)
            (*s_frame_hooks)[i]();
}

// Offline pacing, unless a speed control already waited this frame; low-latency input then
// samples the pads again after the wait. False when the events after the wait ended a netplay
// session.
bool pace_offline_frame(bool already_paced)
{
    if (!already_paced) {
        if (present_should_wall_pace()) {
            const uint64_t waited = frame_pacer_wait(&s_frame_pacer, g_frame_period_ms);
            if (g_dynres.active)
                g_dynres.wall_pace_ticks += waited;
            g_frame_report_wait_ticks += waited;
            runtime_perf_add_pacer(waited);
        }
        latency_ring_mark(1);
    }
    if (!g_low_latency_input || psx_selfcheck_input_locked())
        return true;
    SDL_GameControllerUpdate();
    if (!host_frame_events_after_wait())
        return false;
    // The fresh sample replaces the pad state, so the holds and overrides from sample_offline_pads
    // have to be put on again.
    sample_pad_into_sio(0);
    env_pad_hold_apply();
    apply_debug_pads();
    latency_ring_restamp_input();
    return true;
}

// While netplay replays, only new sim ticks or a live catch-up refresh are presented.
bool resim_holds_present(void)
{
    if (!psx_netplay_is_resimulating())
        return false;
    // 0 and 0xFFFFFFFF do not count as ticks. With the watermark at 120, a replay of ticks 118 to
    // 120 is held back unless the catch-up refresh lets it through, while 121 counts as new.
    const uint32_t sim = psx_netplay_sim_tick();
    const bool fresh = sim != 0 && sim != 0xFFFFFFFFu && sim > s_netplay_present_sim_watermark;
    if (psx_netplay_rb_fmv_media_active() ||
        (!fresh && !netplay_replay_catchup_should_live_present(psx_netplay_rb_confirmed_remaining()))) {
        netplay_hold_last_present_tick();
        return true;
    }
    return false;
}

}  // namespace

namespace {

// Every exit of the body stamps the frame end for the runtime performance figures.
struct BodyEndStamp {
    BodyEndStamp() = default;
    BodyEndStamp(const BodyEndStamp&) = delete;
    BodyEndStamp& operator=(const BodyEndStamp&) = delete;
    ~BodyEndStamp() { runtime_perf_frame_end(); }
};

}  // namespace

// out tells the caller how to go on. netplay stays 0 when the events step ended the session, so no
// match step follows the body. stop is set by a headless run and by the speed-control and movie
// skips; the later early returns leave it 0, so a match can still pace those frames.
void sdl_vblank_present_body(HostFrameResult* out)
{
    *out = {0, 0, -1};
    psx_scheduler_top_level_resume_clear();
    ++s_frame_count;
    // Closed last, after the frame-end stamp, on every way out of the body.
    PostLoadProbeScope probe;
    BodyEndStamp end_stamp;

    uint64_t overlay_checks = 0;
    psx_overlay_static_get_stats(&overlay_checks, nullptr, nullptr, nullptr);
    host_frame_stamp(uint32_t(s_frame_count), uint32_t(g_dirty_ram_insns_run), uint32_t(overlay_checks));
    debug_server_record_frame();
    psx_local_mouse_begin(g_sw.window, local_mouse_live());

    host_reports_frame();
    host_stack_sample(s_frame_count);

    const uint64_t tick_start = host_span_begin();
    const uint64_t autocapture_t0 = SDL_GetPerformanceCounter();
    overlay_autocapture_tick();
    runtime_perf_add_autocapture(SDL_GetPerformanceCounter() - autocapture_t0);
    host_span_end(HOST_SPAN_AUTOCAPTURE_TICK, tick_start, 0);
    const uint64_t poll_start = host_span_begin();
    const uint64_t provider_t0 = SDL_GetPerformanceCounter();
    if (const CodeProvider* provider = code_provider_active(); provider && provider->poll_main)
        provider->poll_main();
    runtime_perf_add_provider(SDL_GetPerformanceCounter() - provider_t0);
    host_span_end(HOST_SPAN_PROVIDER_POLL, poll_start, 0);

    int disc_allowed = 0;
    const int disc_wanted = mod_runtime_disc_request(&disc_allowed);
    // The tray follows the mods' request on every tick; a replayed tick's message would never be seen.
    if (psx_disc_tray_auto_poll(disc_wanted, disc_allowed) > 0 && !netplay_or_selfcheck_resim())
        host_osd_push("Disc unavailable. Open game menu to choose another.", 5000);

    update_shortcut_claims();

    if (!host_frame_events_and_menus())
        return;

    out->netplay = psx_netplay_active() ? 1 : 0;
    out->admit = -1;
    // A match ends the guest's tick here (digests, frame commit, next tick); the admission step
    // after the body samples the next tick's local pad. The self-check's frames are offline ones.
    if (out->netplay) {
        psx_netplay_finish_frame();
    } else {
        engage_multitap_for_local_pads();
        mod_controller_source_begin_frame();
        if (!psx_selfcheck_replay_input())
            sample_offline_pads();
        // No new self-check window while more local pads are set up than the console can take.
        psx_selfcheck_finish_frame(g_offline_pad_count >= 3 && !sio_get_multitap() ? 1 : 0);
    }
    // Replayed ticks run back to back between two live ones: only a live tick drives the motors.
    if ((!g_headless || std::getenv("PSX_RUMBLE_TRACE")) && !netplay_or_selfcheck_resim())
        update_controller_rumble();

    latency_ring_frame_begin();
    if (!netplay_or_selfcheck_resim())
        cdrom_savestate_boost_vblank();
    const bool accelerated = load_acceleration_step();
    probe.turbo = accelerated;
    const bool movie_skip = movie_skip_step();
    if (!netplay_or_selfcheck_resim())
        sdl_audio_update(accelerated, movie_skip);
    s_presentation_fast_forward = (accelerated || movie_skip) ? 1 : 0;
    run_frame_hooks();

    // The window's shape is taken again on the live tick; the widescreen projection, which the GTE
    // reads, is refreshed on every tick.
    if (g_sw.window && g_ws_adaptive_view && !netplay_or_selfcheck_resim())
        update_adaptive_aspect();
    refresh_widescreen_projection_frame();

    psx_selfcheck_flush_load();
    if (g_headless) {
        out->stop = 1;
        return;
    }
    refresh_host_display_cadence(0, 0);
    bool paced = false;
    // Speed controls belong to offline play; in a match the steps after the body set the pace.
    // Either control may have waited by itself and reports that through paced, so that
    // pace_offline_frame does not wait a second time.
    if (!out->netplay && !netplay_or_selfcheck_resim()) {
        if (manual_fast_forward_step(&s_frame_pacer, g_frame_period_ms, &paced) == FF_SKIP) {
            out->stop = 1;
            return;
        }
        if (accelerated && load_acceleration_present_skip(&s_frame_pacer, g_frame_period_ms, &paced)) {
            out->stop = 1;
            return;
        }
    }
    if (movie_skip && movie_skip_present_skip()) {
        out->stop = 1;
        return;
    }
    if (netplay_depth24_divider_skips())
        return;
    if (!out->netplay && !netplay_or_selfcheck_resim() && !pace_offline_frame(paced))
        return;
    if (gpu_depth24_present_hold_tick())
        return;
    if (resim_holds_present())
        return;
    // Recorded before drawing, so that a later replay of this tick is not taken for a new one.
    const uint32_t sim = psx_netplay_sim_tick();
    if (sim >= 1 && sim <= 0xFFFFFFFEu && sim > s_netplay_present_sim_watermark)
        s_netplay_present_sim_watermark = sim;
    probe.reached = true;
    render_thread_host_frame();
    present_frame();
}

extern "C" void sdl_vblank_present(void)
{
    sync_guest_cadence_to_video_standard();
    HostFrameResult r{0, 0, -1};
    sdl_vblank_present_body(&r);
    if (g_dynres.active && g_gl_active)
        dynres_frame_sample();
    if (!r.netplay)
        return;
    if (!psx_return_to_lobby_requested())
        netplay_barrier_admit(r.admit);
    psx_netplay_rb_flush_resume();
    if (r.stop || psx_return_to_lobby_requested() || psx_netplay_is_resimulating() || psx_netplay_rb_tip_holding())
        return;
    // To catch up, one frame of the budget is spent in place of the wait, so the next tick starts
    // at once. A 24-bit display does not take this way out, whatever the budget.
    if (!gpu_display_is_depth24() && psx_netplay_catchup_budget() >= 1) {
        psx_netplay_catchup_consume_frame();
        return;
    }
    if (present_should_wall_pace()) {
        const uint64_t t0 = SDL_GetPerformanceCounter();
        frame_pacer_wait(&s_frame_pacer, g_frame_period_ms);
        runtime_perf_add_pacer(SDL_GetPerformanceCounter() - t0);
    }
    latency_ring_mark(1);
}

// Grows only, each side by itself: a 640x576 texture asked for 1280x480 becomes 1280x576. The new
// texture is made before the old one is destroyed, so a failure returns -1 and leaves the old one
// in use. The old picture is not carried over.
int ensure_sdl_present_texture(int w, int h)
{
    if (g_sw.texture && g_sw.tex_w >= w && g_sw.tex_h >= h)
        return 0;
    const int nw = std::max(g_sw.tex_w, w), nh = std::max(g_sw.tex_h, h);
    SDL_Texture* t = SDL_CreateTexture(g_sw.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, nw, nh);
    if (!t) {
        std::fprintf(stderr, "velmora: SDL_CreateTexture %dx%d failed: %s\n", w, h, SDL_GetError());
        return -1;
    }
    SDL_SetTextureScaleMode(t, g_video_aa ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    // Keeps the remembered mode equal to the new texture's, or sdl_present could skip a change
    // that is needed.
    s_sw_scale_nearest = g_video_aa ? 0 : 1;
    if (g_sw.texture)
        SDL_DestroyTexture(g_sw.texture);
    g_sw.texture = t;
    g_sw.tex_w = nw;
    g_sw.tex_h = nh;
    return 0;
}

// capacity counts pixels, not bytes. A failed realloc leaves the old block alive, so pixels and
// capacity are written only on success. Since the block can move, a pointer into it must not be
// kept across this call.
bool ensure_sdl_pixel_buf_capacity(size_t n)
{
    if (g_sw.capacity >= n)
        return true;
    void* grown = std::realloc(g_sw.pixels, n * sizeof(uint32_t));
    if (!grown) {
        std::fprintf(stderr, "velmora: failed to allocate %zu present pixels\n", n);
        return false;
    }
    g_sw.pixels = static_cast<uint32_t*>(grown);
    g_sw.capacity = n;
    return true;
}

// Creates only what is missing, so a call after a partial failure picks up where it stopped. 0
// means that renderer, texture and pixel buffer exist; -1 leaves those already made in place.
int ensure_sw_sdl_present(void)
{
    if (!g_sw.window)
        return -1;
    if (!g_sw.renderer) {
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
        g_sw.renderer = SDL_CreateRenderer(g_sw.window, -1, 0);
        if (!g_sw.renderer)
            g_sw.renderer = SDL_CreateRenderer(g_sw.window, -1, 0);
        host_modules_pin_loaded();
        if (!g_sw.renderer) {
            std::fprintf(stderr, "velmora: netplay SW present: SDL_CreateRenderer failed: %s\n", SDL_GetError());
            return -1;
        }
        if (present_swap_mode(current_cadence_inputs()) != 0)
            SDL_RenderSetVSync(g_sw.renderer, 1);
        // At scale 2 and 16:9 the logical size is 960 lines by 16 * 960 / 9 = 1706 columns. The
        // netplay switch holds it at 480 lines.
        const int h = netplay_presenter_switch_set() ? 480 : g_video_scale * 480;
        const int w = g_video_aspect_num * h / std::max(1, g_video_aspect_den);
        g_logical_w = w > 0 ? w : 640;
        SDL_RenderSetLogicalSize(g_sw.renderer, g_logical_w, h);
        frame_pacing_attach(g_sw.window, g_sw.renderer);
    }
    if (!g_sw.texture && ensure_sdl_present_texture(sw_present_scale() * 640, sw_present_scale() * 576) != 0) {
        std::fprintf(stderr, "velmora: netplay SW present: SDL_CreateTexture failed: %s\n", SDL_GetError());
        return -1;
    }
    if (!g_sw.pixels) {
        // 368640 is 640 * 576, the base size of the texture above; both sides grow with the scale,
        // hence m * m. Scale 2 gives 1474560 pixels.
        const size_t m = netplay_presenter_switch_set() ? 1 : size_t(std::clamp(g_video_scale, 1, 4));
        if (!ensure_sdl_pixel_buf_capacity(m * m * 368640u)) {
            std::fprintf(stderr, "velmora: netplay SW present: staging alloc failed\n");
            return -1;
        }
    }
    return 0;
}

// Turns hotkey codes into a button mask. A code above 1000 carries a pad mask in code - 1000, and
// only a mask with a single bit claims: 1016 gives 16 and claims bit 4, while 1048 gives 48, which
// is two buttons, and claims nothing.
uint32_t shortcut_claim_bits(uint32_t allowed, const int hotkeys[4], bool rewind_usable)
{
    uint32_t claim = 0;
    for (int i = 0; i < 4; ++i) {
        if (!(allowed & (1u << i)) || (i == 0 && !rewind_usable))
            continue;
        const int code = hotkeys[i];
        if (code <= 1000)
            continue;
        const uint32_t mask = uint32_t(code - 1000);
        if ((mask & (mask - 1)) == 0)
            claim |= mask;
    }
    return claim;
}

// A claimed button stays claimed until it is released, even if its shortcut is disallowed while it
// is held. With claim 16 and the button down, latched becomes 16; when claim drops to 0, the next
// call still gives claimed 16, and after the release both are 0.
ShortcutClaim shortcut_claims(uint32_t held, uint32_t claim, uint32_t latched)
{
    return ShortcutClaim{(held & latched) | claim, held & (claim | latched)};
}

// Gives the window's own shape when it is wider than 4:3, up to the limit, and 4:3 otherwise.
// 1920x1080 is divided by 120 to 16:9; 3440x1440 with a limit of 21:9 gives 21:9, since 3440 * 9 =
// 30960 is at least 1440 * 21 = 30240. The w - 1 lets a window one pixel too wide, such as
// 641x480, stay at 4:3.
Aspect adaptive_display_aspect(int w, int h, int max_num, int max_den)
{
    if (int64_t(w - 1) * 3 > int64_t(h) * 4) {
        if (max_num > 0 && max_den > 0 && int64_t(w) * max_den >= int64_t(h) * max_num)
            return {max_num, max_den};
        const int g = std::gcd(w, h);
        return {w / g, h / g};
    }
    return {4, 3};
}

// Fills in a step between two pictures when the guest draws a new one only every second frame. A
// picture seen twice sets repeat, and the next new one is shown mixed with the old: A, A, B, B
// comes out as A, A, mix, B. A guest that changes its picture on each frame never sets repeat and
// is left alone. prev and hash hold unmixed pixels, so the second B is recognised as a repeat.
void smooth_60_present(Smooth60State& st, uint32_t* pixels, int width, int height, bool enable)
{
    auto drop = [&] {
        st.valid = false;
        st.prev.clear();
    };
    if (!enable || !pixels || !g_smooth_60fps || width <= 0 || height <= 0) {
        if (st.valid)
            drop();
        return;
    }
    const size_t n = size_t(width) * size_t(height);
    // Large pictures are sampled at roughly 4096 points: 320x240 gives a stride of 76800 >> 12 =
    // 18. A different hash rules out a repeat cheaply; an equal one is confirmed by the full
    // memcmp.
    const size_t stride = std::max<size_t>(n >> 12, 1);
    uint64_t hash = kHashSeed;
    for (size_t i = 0; i < n; i += stride)
        hash = (hash ^ pixels[i]) * kHashPrime;
    hash = (hash ^ n) * kHashPrime;
    auto store = [&] {
        st.prev.assign(pixels, pixels + n);
        st.hash = hash;
    };
    if (!st.valid || st.w != uint32_t(width) || st.h != uint32_t(height)) {
        store();
        st.w = uint32_t(width);
        st.h = uint32_t(height);
        st.valid = true;
        st.repeat = false;
        return;
    }
    if (hash == st.hash && std::memcmp(st.prev.data(), pixels, n * 4) == 0) {
        st.repeat = true;
        return;
    }
    if (!st.repeat) {
        store();
        return;
    }
    size_t samples = 0, big = 0;
    uint64_t sum = 0;
    for (size_t i = 0; i < n; i += stride) {
        const uint32_t a = pixels[i], b = st.prev[i];
        const int d = std::abs(int((a >> 16) & 0xFF) - int((b >> 16) & 0xFF)) +
                      std::abs(int((a >> 8) & 0xFF) - int((b >> 8) & 0xFF)) + std::abs(int(a & 0xFF) - int(b & 0xFF));
        ++samples;
        big += d > 320;
        sum += uint64_t(d);
    }
    st.repeat = false;
    st.hash = hash;
    // d runs from 0 to 765. When more than three quarters of the samples differ by over 320 and
    // the average is above 360, this is taken as a cut and the new picture is shown unmixed, as a
    // blend would show two scenes at once.
    if (big * 4 > samples * 3 && sum > 360 * samples) {
        st.prev.assign(pixels, pixels + n);
        return;
    }
    if (!st.announced) {
        st.announced = true;
        std::printf("velmora: 60 FPS smoothing active (guest timing preserved)\n");
    }
    for (size_t i = 0; i < n; ++i) {
        const uint32_t old = st.prev[i];
        st.prev[i] = pixels[i];
        pixels[i] = mix_pixels(pixels[i], old);
    }
}

// prev takes the unmixed pixel, so the output is the mean of two guest frames and does not trail
// further back. After a change of size the first frame only fills the history. Above
// kBlendMaxPixels, 327680, nothing is mixed.
void frame_blend_apply(FrameBlendState& st, uint32_t* pixels, size_t px)
{
    if (!pixels || px == 0 || px > kBlendMaxPixels)
        return;
    if (px != st.prev_px) {
        st.prev.assign(pixels, pixels + px);
        st.prev_px = px;
        return;
    }
    for (size_t i = 0; i < px; ++i) {
        const uint32_t cur = pixels[i];
        pixels[i] = mix_pixels(cur, st.prev[i]);
        st.prev[i] = cur;
    }
}

// Arms two black frames when a 24-bit film starts, but not after each pause within it. The first
// activity after a gap sets blank to 2 and uses up saw_gap. If activity stops briefly, so that
// active3 falls while active30 holds, prev drops but saw_gap stays false, and the resumed film is
// not blanked. A longer stop or a display that is not 24-bit sets the gap again.
void depth24_cutover_tick(Depth24Cutover& st, bool is_24bit, bool active3, bool active30)
{
    if (!is_24bit) {
        st.prev = false;
        st.blank = 0;
        st.saw_gap = true;
        return;
    }
    bool start;
    if (!active30) {
        st.saw_gap = true;
        start = active3;
    } else {
        start = active3 && st.saw_gap;
    }
    if (start && !st.prev) {
        st.blank = 2;
        st.saw_gap = false;
    }
    st.prev = active3;
}

// Works in logical pixels. A 4:3 picture is centred at 640 times the scale: with logical_w 853 and
// scale 1, x is 106 and w is 640. With keep43, 1 to 239 rows are letterboxed in proportion to 240:
// 224 rows give h 448 and y 16. Otherwise the full height is used.
PresentRect sw_present_dest(int logical_w, int sw_scale, bool keep43, int rows)
{
    const int dst_w = keep43 ? sw_scale * 640 : logical_w;
    PresentRect d{(logical_w - dst_w) / 2, 0, dst_w, sw_scale * 480};
    if (keep43 && rows >= 1 && rows <= 239) {
        const int fh = std::max(rows * sw_scale * 480 / 240, 1);
        d.y = (sw_scale * 480 - fh) / 2;
        d.h = fh;
    }
    return d;
}
