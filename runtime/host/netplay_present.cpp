/*
 * Decides how a netplay session reaches the screen and when a frame is shown. One part sets up the
 * renderer and remembers in shared flags which present path is in use, so that repeated calls only
 * reapply the scale. Others cut a split-screen picture down to the local player's half and limit
 * how often held, catch-up and movie frames are presented. Optional timing collects guest time,
 * admission time and gaps between presents until a report takes them.
 */
#include "host/netplay_present.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/frame_pacing.h"
#include "host/frame_report.h"
#include "host/host_frame.h"
#include "host/host_state.h"
#include "host/session.h"
#include "psx/gl_renderer.h"
#include "psx/gpu_widescreen.h"
#include "psx/gr_backend.h"
#include "psx/host_shell.h"
#include "psx/host_upcalls.h"
#include "psx/mdec.h"
#include "psx/netplay.h"
#include "psx/pad_ext.h"
#include "psx/sw_renderer.h"

extern "C" {
// Set once a present path is ready. It returns to 0 when the software path can't be set up, which
// makes the next call try the whole setup again.
int s_netplay_sw_gpu_locked = 0;
int s_netplay_gl_present = 0;
int s_netplay_sim_native_scale = 0;
uint32_t s_netplay_present_sim_watermark = 0;
}

namespace {

constexpr size_t kPresentGapsMax = 128;

// -1 means the environment variable has not been read yet; netplay_depth24_divider_skips reads it
// at the first movie frame.
int s_fmv_present_div = -1;
int s_netplay_depth24_present_skip = 0;
// In the millisecond marks 0 means "not yet", so a clock reading of 0 is stored as 1.
uint64_t s_last_hold_present_ms = 0;
uint64_t s_last_live_catchup_ms = 0;
uint32_t s_last_logged_sim = 0;
int s_np_timing_enabled = -1;
uint64_t s_present_last_ms = 0;
uint32_t s_present_gaps_ms[kPresentGapsMax];
uint32_t s_present_gaps_n = 0;
// Admission timing (counted by the netplay admission while timing is on).
uint64_t s_np_guest_ticks = 0;
uint64_t s_np_admit_ticks = 0;
uint64_t s_np_timing_frames = 0;
uint64_t s_np_last_admit_end = 0;

// Reads the variable once and keeps the answer. Unset, empty or starting with '0' is off; any
// other text is on.
bool netplay_timing_on(void)
{
    if (s_np_timing_enabled < 0) {
        const char* v = std::getenv("PSX_NETPLAY_TIMING");
        s_np_timing_enabled = (v && *v && v[0] != '0') ? 1 : 0;
    }
    return s_np_timing_enabled == 1;
}

}  // namespace

bool netplay_presenter_switch_set(void)
{
    return s_netplay_sw_gpu_locked || s_netplay_gl_present || s_netplay_sim_native_scale;
}

extern "C" int netplay_gl_dual_quality(void)
{
    return s_netplay_gl_present && g_gl_active && !g_gl_fbo_present && gl_renderer_cpu_auth_dual();
}

// Sets up presentation for netplay: OpenGL dual raster when OpenGL is active, the software
// renderer otherwise. It may be called repeatedly.
extern "C" void psx_frontend_netplay_force_sw_gpu(void)
{
    sw_set_faithful_authority(1);
    // When already locked, only the settings of the path in use are reapplied. If none of the
    // three cases fits any more, for instance because the software texture is gone, control falls
    // through to a full setup.
    if (s_netplay_sw_gpu_locked) {
        if (g_gl_active && g_gl_fbo_present) {
            gr_set_scale(1);
            s_netplay_sim_native_scale = 1;
            return;
        }
        if (s_netplay_gl_present && g_gl_active && !g_gl_fbo_present && gl_renderer_cpu_auth_dual()) {
            gr_set_backend(GR_KIND_OPENGL);
            gl_renderer_set_cpu_auth_dual(1);
            gr_set_scale(std::clamp(g_video_scale, 1, 32));
            s_netplay_sim_native_scale = 1;
            return;
        }
        if (!g_gl_active && g_sw.renderer && g_sw.texture && g_sw.pixels) {
            gr_set_scale(1);
            s_netplay_sim_native_scale = 1;
            return;
        }
    }
    // Must run before dual mode is switched on below, since this test would then be false and the
    // CPU side would not be synced from OpenGL.
    if (g_gl_active && gr_backend() == GR_KIND_OPENGL && !gl_renderer_cpu_auth_dual())
        gl_renderer_sync_cpu();
    if (g_gl_active) {
        const int scale = std::clamp(g_video_scale, 1, 32);
        gr_set_backend(GR_KIND_OPENGL);
        gl_renderer_set_cpu_auth_dual(1);
        gr_set_scale(scale);
        g_gl_fbo_present = 0;
        s_netplay_gl_present = 1;
        s_netplay_sim_native_scale = 1;
        gl_renderer_restage_vram_after_savestate();
        gl_renderer_invalidate_present();
        s_netplay_sw_gpu_locked = 1;
        latency_ring_set_backend("opengl");
        std::fprintf(stderr,
                     "velmora: netplay dual-raster (SW@1x CPU-auth + OpenGL@%dx present; no FBO readback)\n", scale);
        std::fflush(stderr);
        return;
    }
    // Without OpenGL the simulation and the picture both use the software renderer at scale 1.
    g_gl_fbo_present = 1;
    gl_renderer_set_cpu_auth_dual(0);
    gr_set_backend(GR_KIND_SOFTWARE);
    gr_set_scale(1);
    s_netplay_sim_native_scale = 1;
    s_netplay_gl_present = 0;
    if (ensure_sw_sdl_present() != 0) {
        s_netplay_sw_gpu_locked = 0;
        std::fprintf(stderr,
                     "velmora: netplay SW GPU forced but present path failed (expect black/empty window — will "
                     "retry)\n");
    } else {
        s_netplay_sw_gpu_locked = 1;
        latency_ring_set_backend("software");
        std::fprintf(stderr, "velmora: netplay software GPU (CPU-authoritative VRAM; sim scale 1)\n");
    }
    std::fflush(stderr);
}

// False for a 24-bit, disabled or zero-sized display, before the session is asked for a view. The
// outputs are then not written.
bool netplay_game_local_view(const GpuDisplayInfo& info, int* x, int* y, int* w, int* h)
{
    if (info.depth24 || info.disabled || info.width == 0 || info.height == 0)
        return false;
    return psx_netplay_local_view(int(info.width), int(info.height), x, y, w, h) != 0;
}

// Returns 0 or 1 only when the local viewport setting is 1, a session is active and the last frame
// was split vertically; otherwise -1, meaning show the full picture.
int netplay_local_viewport_slot(void)
{
    if (g_netplay_local_viewport != 1 || !psx_netplay_active() || !gpu_last_frame_vertical_split_screen())
        return -1;
    const int port = psx_netplay_local_port();
    return (port == 0 || port == 1) ? port : -1;
}

// Keeps one half of each row and packs the rows together in place. With a width of 640 and port 1,
// row 1 moves from pixel 960 to pixel 320. Going from the top down never overwrites a row still to
// be read, and memmove allows source and target to overlap. At an odd width such as 321 the middle
// column belongs to neither half. The caller must use the new row width afterwards.
void crop_rows_to_half(uint32_t* pixels, int* row_width, int rows, int port)
{
    const int w = *row_width;
    const int half = w / 2;
    const int first = port == 0 ? 0 : w - half;
    for (int y = 0; y < rows; ++y)
        std::memmove(pixels + size_t(y) * half, pixels + size_t(y) * w + first, size_t(half) * sizeof(uint32_t));
    *row_width = half;
}

bool crop_present_to_netplay_local_viewport(uint32_t* pixels, int* row_width, int rows)
{
    // A width of 1 would leave a half of zero pixels, so it is refused as well.
    if (!pixels || !row_width || rows <= 0 || *row_width <= 1)
        return false;
    const int slot = netplay_local_viewport_slot();
    if (slot != 0 && slot != 1)
        return false;
    crop_rows_to_half(pixels, row_width, rows, slot);
    return true;
}

void netplay_note_present(void)
{
    if (!psx_netplay_active() || !netplay_timing_on())
        return;
    const uint64_t now = SDL_GetTicks64();
    // The first present only sets the mark. Once 128 gaps are stored, further ones are dropped
    // until a report empties the list.
    if (s_present_last_ms != 0 && s_present_gaps_n < kPresentGapsMax)
        s_present_gaps_ms[s_present_gaps_n++] = uint32_t(now - s_present_last_ms);
    s_present_last_ms = now ? now : 1;
}

// The time since the last admission ended counts as guest time. If an admission ends at 1000 and
// the next runs from 1600 to 1700, that adds 600 guest ticks, 100 admission ticks and one frame.
// The result goes to netplay_timing_admit_end, where 0 means nothing to measure.
uint64_t netplay_timing_admit_begin(void)
{
    if (!netplay_timing_on())
        return 0;
    const uint64_t start = SDL_GetPerformanceCounter();
    if (start && s_np_last_admit_end && start >= s_np_last_admit_end) {
        s_np_guest_ticks += start - s_np_last_admit_end;
        ++s_np_timing_frames;
    }
    return start;
}

void netplay_timing_admit_end(uint64_t start)
{
    if (!start)
        return;
    const uint64_t end = SDL_GetPerformanceCounter();
    if (end >= start)
        s_np_admit_ticks += end - start;
    s_np_last_admit_end = end;
}

// Hands over the collected numbers and starts again from zero. The marks of the last present and
// last admission stay, so the next interval is measured across the report. With no counted frame
// nothing is taken or cleared.
bool netplay_timing_take(NetplayTimingReport* out)
{
    if (!netplay_timing_on() || s_np_timing_frames == 0)
        return false;
    out->guest_ticks = s_np_guest_ticks;
    out->admit_ticks = s_np_admit_ticks;
    out->frames = s_np_timing_frames;
    out->gaps_n = std::min<uint32_t>(s_present_gaps_n, uint32_t(sizeof out->gaps / sizeof out->gaps[0]));
    std::copy_n(s_present_gaps_ms, out->gaps_n, out->gaps);
    s_present_gaps_n = 0;
    s_np_guest_ticks = s_np_admit_ticks = s_np_timing_frames = 0;
    return true;
}

void netplay_hold_last_present_tick(void)
{
    // Rounds the frame period to whole milliseconds: 16.7 becomes 17. The clamp keeps redraws
    // between 8 and 33 ms apart.
    const int interval = std::clamp(int(g_frame_period_ms + 0.5), 8, 33);
    const uint64_t now = SDL_GetTicks64();
    if (s_last_hold_present_ms != 0 && now - s_last_hold_present_ms < uint64_t(interval))
        return;
    if (g_gl_active) {
        if (!gl_renderer_present_hold_last())
            return;
    } else if (!sw_present_hold_redraw()) {
        return;
    }
    netplay_note_present();
    // Reached only after a successful redraw, so a failed one is tried again on the next call
    // without waiting.
    s_last_hold_present_ms = now ? now : 1;
}

// Allows a live picture during catch-up only with more than 24 ticks left and at least 150 ms
// after the last one. A true result restarts that interval, so call it only when the frame will
// really be presented.
bool netplay_replay_catchup_should_live_present(uint32_t frontier_remaining)
{
    if (frontier_remaining <= 24)
        return false;
    const uint64_t now = SDL_GetTicks64();
    if (s_last_live_catchup_ms != 0 && now - s_last_live_catchup_ms < 150)
        return false;
    s_last_live_catchup_ms = now ? now : 1;
    const uint32_t sim = psx_netplay_sim_tick();
    if (sim != s_last_logged_sim) {
        std::fprintf(stderr, "velmora: rb catchup frontier_rem=%u sim=%u target=%u present=live\n",
                     frontier_remaining, sim, psx_netplay_rb_episode_target());
        std::fflush(stderr);
        s_last_logged_sim = sim;
    }
    return true;
}

// Accepts 1 to 8; missing, unreadable or out-of-range text gives 2. "4" gives 4, "0" and "12" give
// 2.
int netplay_fmv_present_div_parse(const char* text)
{
    unsigned v = 0;
    if (text && std::sscanf(text, "%u", &v) == 1 && v >= 1 && v <= 8)
        return int(v);
    return 2;
}

// True means skip this frame. With div 3 a movie runs present, skip, skip, present. Outside a
// movie, or with div below 2, the counter is cleared, so the next movie starts with a shown frame.
bool netplay_depth24_divider_step(bool movie, int div, int* skip)
{
    if (!movie || div < 2) {
        *skip = 0;
        return false;
    }
    if (*skip > 0) {
        --*skip;
        return true;
    }
    *skip = div - 1;
    return false;
}

bool netplay_depth24_divider_skips(void)
{
    bool movie = false;
    if (psx_netplay_active()) {
        GpuDisplayInfo info{};
        gpu_get_display_info(&info);
        movie = info.depth24 && mdec_recently_active(8);
    }
    if (movie && s_fmv_present_div < 0)
        s_fmv_present_div = netplay_fmv_present_div_parse(std::getenv("PSX_NET_FMV_PRESENT_DIV"));
    return netplay_depth24_divider_step(movie, s_fmv_present_div, &s_netplay_depth24_present_skip);
}

namespace {

// The variable exists for its initializer, which registers the upcall during static
// initialization. Entries not set here stay null.
[[maybe_unused]] const bool s_upcalls_filled = [] {
    PsxHostPresentUpcalls present{};
    present.netplay_force_sw_gpu = psx_frontend_netplay_force_sw_gpu;
    psx_host_set_present_upcalls(&present);
    return true;
}();

}  // namespace
