/*
 * Takes a mod's requests for display aspect, pacing, interpolation, load speed, bezel art and
 * controllers, and keeps them in shared globals. The range-checked setters return 1 when they take
 * a request and 0 when they refuse it, leaving the settings as they were. Some requests act at
 * once; load acceleration waits until mod_present_apply_load_acceleration copies it to the turbo
 * settings, and mod_present_reset_session drops it with other per-session choices. The widescreen
 * code turns aspect, native-wide and split-screen state into one projection, and programs the GTE
 * and GPU aspect only when that choice changes.
 */
#include "host/mod_present.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <string>

#include "host/frame_pacing.h"
#include "host/host_frame.h"
#include "host/host_state.h"
#include "host/session.h"
#include "host/speed_controls.h"
#include "input/keybinds.h"
#include "input/local_mouse.h"
#include "psx/fntrace.h"
#include "psx/gl_renderer.h"
#include "psx/gr_backend.h"
#include "psx/gpu.h"
#include "psx/gpu_widescreen.h"
#include "psx/gte_projection.h"
#include "psx/memcard.h"
#include "psx/mod_present_upcalls.h"
#include "psx/mod_runtime.h"
#include "psx/netplay.h"
#include "psx/host_shell.h"
#include "psx/pad_ext.h"
#include "psx/savestate.h"
#include "psx/rewind.h"

extern "C" {
int g_mod_texfilter = -1;
int g_mod_native_vblank_rate = 0;
int g_frame_interpolation_blend = 0;
int g_frame_interpolation_source = 0;
// In these four, -1 means that no mod has asked. Zero cannot say that, because a load multiplier
// of 0 asks for uncapped speed and a disc divisor of 0 goes with an instant budget.
int g_mod_load_wall_multiplier = -1;
int g_mod_load_release_frames = -1;
int g_mod_disc_speed_divisor = -1;
int g_mod_disc_instant_rate = -1;
int g_mod_controller_mode_override[2] = {-1, -1};
int g_ws_native_wide = 0;
// While this is set the projection stays at plain 4:3. refresh_widescreen_projection sets it when
// the game has not started, and refresh_widescreen_projection_frame clears it once the game has.
int g_ws_engaged = 0;
// No choice from widescreen_projection_choice has mode -1, so storing it here makes the next full
// refresh program the GTE and GPU again even when the aspect is the same.
int g_ws_projection_mode = -1;
int g_ws_projection_num = 4;
int g_ws_projection_den = 3;
uint32_t g_ws_anchor_addr = 0;
int g_ws_hud_sprt = 0;
int g_ws_auto_ui_proportional_cfg = 0;
int s_presentation_fast_forward = 0;
ModRumble g_mod_rumble[2] = {};
}

namespace {

std::string s_bezel_path;

// Accepts terms from 1 to 99 and shapes no narrower than 4:3. Cross-multiplying avoids rounding:
// 16:9 gives 48 >= 36 and passes, while 5:4 gives 15 >= 16 and fails. The range tests come first,
// so the products stay small.
bool aspect_valid(unsigned num, unsigned den)
{
    return num >= 1 && num <= 99 && den >= 1 && den <= 99 && num * 3 >= den * 4;
}

}  // namespace

// Points into s_bezel_path, so the result must be fetched again after psx_mod_set_bezel_artwork or
// a session reset. With no artwork it is an empty string, not null.
const char* mod_bezel_path(void) { return s_bezel_path.c_str(); }

// Must run before the mods of a new session make their requests, since it wipes those that it
// covers.
void mod_present_reset_session(void)
{
    g_mod_controller_mode_override[0] = g_mod_controller_mode_override[1] = -1;
    g_direct_shortcut_allowed = 0;
    g_mod_rumble[0] = g_mod_rumble[1] = ModRumble{};
    g_p1_claimed_buttons = 0;
    psx_rewind_set_title_blocked(0);
    savestate_set_title_blocked(0);
    g_mod_controller_policy[0] = g_mod_controller_policy[1] = ModControllerPolicy{nullptr, 1, 1};
    g_mod_load_wall_multiplier = g_mod_load_release_frames = -1;
    g_mod_disc_speed_divisor = g_mod_disc_instant_rate = -1;
    // Load acceleration can force the sink on, so it goes back to the configured value rather than
    // to a constant.
    g_turbo_audio_sink_enabled = g_turbo_audio_sink_config_enabled;
    g_turbo_load_wall_multiplier = 0;
    g_turbo_load_release_frames = 6;
    g_turbo_loads_enabled = 0;
    memcard_set_extension_codec(nullptr, nullptr);
    psx_local_mouse_clear();
    psx_keybinds_clear_session_players();
    g_mod_texfilter = -1;
    s_bezel_path.clear();
}

void mod_present_apply_load_acceleration(void)
{
    // A negative multiplier means no mod asked, and the turbo settings then keep the values they
    // have.
    if (g_mod_load_wall_multiplier < 0)
        return;
    g_turbo_loads_enabled = 1;
    g_turbo_load_wall_multiplier = g_mod_load_wall_multiplier;
    g_turbo_load_release_frames = std::max(g_mod_load_release_frames, 0);
    // Only a multiplier above 1 forces the sink on. Uncapped (0) and 1x keep the earlier setting,
    // so 0 must not be read as the fastest case here.
    g_turbo_audio_sink_enabled = g_mod_load_wall_multiplier > 1 ? 1 : g_turbo_audio_sink_enabled;
    if (g_mod_load_wall_multiplier == 0)
        std::printf("velmora: mod selected uncapped load acceleration (%d release frames)\n",
                    g_turbo_load_release_frames);
    else
        std::printf("velmora: mod selected %dx load acceleration (%d release frames)\n", g_mod_load_wall_multiplier,
                    g_turbo_load_release_frames);
}

extern "C" int psx_mod_set_texture_filter(int filter)
{
    if (filter >= 3)
        return 0;
    g_mod_texfilter = filter;
    gr_set_texture_filter(filter);
    return 1;
}

extern "C" int psx_mod_allow_direct_shortcut(unsigned index)
{
    if (index > 3)
        return 0;
    // Permissions add up, one bit for each index: allowing 0 and then 2 leaves 0x5. Indexes above
    // 3 are refused before the shift.
    g_direct_shortcut_allowed |= 1u << index;
    return 1;
}

extern "C" int psx_mod_set_fixed_display_aspect(unsigned num, unsigned den)
{
    if (!aspect_valid(num, den)) {
        std::fprintf(stderr, "velmora: mod rejected invalid display aspect %u:%u\n", num, den);
        return 0;
    }
    g_video_aspect_num = int(num);
    g_video_aspect_den = int(den);
    g_ws_adaptive_view = 0;
    std::printf("velmora: mod selected fixed display aspect %u:%u\n", num, den);
    return 1;
}

extern "C" int psx_mod_set_adaptive_display_aspect(unsigned max_num, unsigned max_den)
{
    // Only 0:0 means no upper limit. A half-empty pair such as 16:0 is not "none" and fails
    // aspect_valid. The current aspect is left alone, as the starting shape that the messages
    // print.
    const bool none = max_num == 0 && max_den == 0;
    if (!none && !aspect_valid(max_num, max_den)) {
        std::fprintf(stderr, "velmora: mod rejected invalid adaptive display aspect %u:%u\n", max_num, max_den);
        return 0;
    }
    g_ws_adaptive_view = 1;
    g_ws_adaptive_max_num = int(max_num);
    g_ws_adaptive_max_den = int(max_den);
    if (none)
        std::printf("velmora: mod selected adaptive display aspect (initial %d:%d, fit to window, no upper aspect "
                    "limit)\n",
                    g_video_aspect_num, g_video_aspect_den);
    else
        std::printf("velmora: mod selected adaptive display aspect (initial %d:%d, range 4:3 through %u:%u)\n",
                    g_video_aspect_num, g_video_aspect_den, max_num, max_den);
    return 1;
}

extern "C" int psx_mod_set_native_vblank_rate(unsigned fps)
{
    // Zero is let through as the uncapped case and gets a period of 0. That is why the division
    // below tests fps first; 120 FPS gives 1000 / 120 = 8.3333 ms.
    if (fps != 0 && (fps < 60 || fps > 1000)) {
        std::fprintf(stderr, "velmora: mod rejected invalid native VBlank rate %u FPS\n", fps);
        return 0;
    }
    g_mod_native_vblank_rate = 1;
    const double period = fps ? 1000.0 / fps : 0.0;
    g_guest_frame_period_ms = period;
    g_frame_period_ms = period;
    // Vsync could hold presents to the display's refresh rate, so it is turned off for uncapped
    // pacing and for rates above 60. At exactly 60 the user's setting stays.
    if (fps == 0 || fps > 60)
        g_video_vsync = 0;
    if (fps == 0)
        std::printf("velmora: mod selected uncapped native guest VBlank pacing\n");
    else
        std::printf("velmora: mod selected native guest VBlank pacing at %u FPS (%.4f ms/frame)\n", fps, period);
    return 1;
}

// Changes only how frames are presented: unlike psx_mod_set_native_vblank_rate, it leaves both
// frame periods alone. A rate of 0 is stored as it is and selects the display's refresh rate.
extern "C" int psx_mod_set_frame_interpolation(unsigned fps)
{
    if (fps != 0 && (fps < 60 || fps > 1000)) {
        std::fprintf(stderr, "velmora: mod rejected invalid interpolated frame rate %u FPS\n", fps);
        return 0;
    }
    g_video_renderer = 1;
    g_video_vsync = 0;
    g_frame_interpolation = 1;
    g_frame_interpolation_fps = int(fps);
    if (fps)
        std::printf("velmora: mod selected presentation-only temporal blending at %u presents/s; guest timing "
                    "remains stock (no motion vectors)\n",
                    fps);
    else
        std::printf("velmora: mod selected display-refresh presentation-only temporal blending; guest timing remains "
                    "stock (no motion vectors)\n");
    return 1;
}

extern "C" int psx_mod_set_frame_interpolation_blend(unsigned blend)
{
    static const char* const kNames[] = {"linear crossfade", "motion-adaptive clarity",
                                         "hold (render passes supply in-between frames)"};
    // This bound also protects the kNames lookup below, so a new blend needs a name in the table
    // as well as a higher limit.
    if (blend > 2) {
        std::fprintf(stderr, "velmora: mod rejected invalid frame-interpolation blend %u\n", blend);
        return 0;
    }
    g_frame_interpolation_blend = int(blend);
    std::printf("velmora: frame-interpolation blend = %s\n", kNames[blend]);
    return 1;
}

extern "C" int psx_mod_set_frame_interpolation_source(unsigned source)
{
    if (source > 1) {
        std::fprintf(stderr, "velmora: mod rejected invalid frame-interpolation source %u\n", source);
        return 0;
    }
    g_frame_interpolation_source = int(source);
    std::printf("velmora: frame-interpolation source = %s\n", source ? "guest frame flips" : "every guest VBlank");
    return 1;
}

extern "C" int psx_mod_set_auto_skip_fmv(int flag)
{
    if (flag != 0 && flag != 1) {
        std::fprintf(stderr, "velmora: mod rejected invalid auto-skip-FMV value %d\n", flag);
        return 0;
    }
    g_auto_skip_fmv = flag;
    std::printf("velmora: mod %s automatic FMV skipping\n", flag ? "enabled" : "disabled");
    return 1;
}

extern "C" int psx_mod_set_bezel_artwork(const char* path)
{
    if (!path || !*path) {
        std::fprintf(stderr, "velmora: mod rejected empty bezel artwork path\n");
        return 0;
    }
    s_bezel_path = path;
    g_video_renderer = 1;
    std::printf("velmora: mod selected bezel artwork %s\n", path);
    return 1;
}

extern "C" int psx_mod_set_load_acceleration(unsigned multiplier, unsigned release_frames)
{
    // Both values are checked before either is stored, so a refused call leaves an earlier request
    // whole. The turbo settings do not change until mod_present_apply_load_acceleration runs.
    if (multiplier > 1024 || release_frames > 60) {
        std::fprintf(stderr, "velmora: mod rejected load acceleration (multiplier %u, release frames %u)\n", multiplier,
                     release_frames);
        return 0;
    }
    g_mod_load_wall_multiplier = int(multiplier);
    g_mod_load_release_frames = int(release_frames);
    return 1;
}

// Accepts two exclusive forms. (2, 0) stores divisor 2 and clears the budget to -1; (0, 8) stores
// divisor 0 and budget 8. With a divisor from 1 to 1024 the budget argument is ignored, and (0, 0)
// is refused.
extern "C" int psx_mod_set_disc_speed(unsigned divisor, unsigned instant_budget)
{
    if (divisor >= 1 && divisor <= 1024) {
        g_mod_disc_speed_divisor = int(divisor);
        g_mod_disc_instant_rate = -1;
        return 1;
    }
    if (divisor == 0 && instant_budget >= 1 && instant_budget <= 256) {
        g_mod_disc_speed_divisor = 0;
        g_mod_disc_instant_rate = int(instant_budget);
        return 1;
    }
    std::fprintf(stderr, "velmora: mod rejected disc speed (divisor %u, instant budget %u)\n", divisor, instant_budget);
    return 0;
}

namespace {

// The built-in plug-ins ask for these through their presentation table.
[[maybe_unused]] const bool s_upcalls_filled = [] {
    // Runs during static initialization, because the bool's initializer calls this lambda. The
    // table is a local, so its address is valid only for the length of the call below.
    const PsxModPresentUpcalls upcalls = {psx_mod_set_bezel_artwork,         psx_mod_set_load_acceleration,
                                          psx_mod_set_disc_speed,            psx_mod_set_frame_interpolation,
                                          psx_mod_set_frame_interpolation_blend, psx_mod_set_frame_interpolation_source,
                                          psx_presentation_fast_forward};
    psx_set_mod_present_upcalls(&upcalls);
    return true;
}();

}  // namespace

// Session set-up reads the stored request: a divisor of 1 or more, or 0 with an instant budget.
extern "C" int psx_mod_disc_speed_divisor(void)
{
    if (g_mod_disc_speed_divisor >= 1)
        return g_mod_disc_speed_divisor;
    return g_mod_disc_instant_rate >= 1 ? 0 : -1;
}

extern "C" int psx_mod_instant_read_budget(void)
{
    // The budget counts only while the divisor is below 1, so this getter and
    // psx_mod_disc_speed_divisor cannot both report an active speed. Zero means no instant reads
    // were asked for.
    return g_mod_disc_speed_divisor < 1 && g_mod_disc_instant_rate >= 1 ? g_mod_disc_instant_rate : 0;
}

extern "C" int psx_mod_set_controller_mode_override(unsigned player, unsigned mode)
{
    if (player > 1 || (mode != 1 && mode != 2)) {
        std::fprintf(stderr, "velmora: mod rejected controller-mode override (player %u, mode %u)\n", player, mode);
        return 0;
    }
    g_mod_controller_mode_override[player] = int(mode);
    return 1;
}

extern "C" int psx_mod_set_controller_presentation_policy(unsigned player,
                                                          uint32_t (*policy)(const VIDOdeControllerPolicyQuery*),
                                                          unsigned initial_mode, int config_capable)
{
    if (!policy || player > 1 || (initial_mode != 1 && initial_mode != 2)) {
        std::fprintf(stderr, "velmora: mod rejected controller-presentation policy (player %u, initial mode %u)\n",
                     player, initial_mode);
        return 0;
    }
    // The function pointer is kept, and netplay_synthetic_pad calls the one for player 0, so it
    // must stay callable until a session reset or a later call replaces it.
    g_mod_controller_policy[player] = ModControllerPolicy{policy, int32_t(initial_mode), config_capable != 0};
    return 1;
}

extern "C" int psx_mod_set_rewind_blocked(int flag)
{
    psx_rewind_set_title_blocked(flag);
    return 1;
}
extern "C" int psx_mod_set_savestate_blocked(int flag) { return savestate_set_title_blocked(flag); }

extern "C" int psx_mod_set_host_rumble(unsigned player, int on, unsigned strength)
{
    if (player > 1)
        return 0;
    unsigned entry = player;
    // A request skipped below still returns 1, so a mod that runs on both sides gets the same
    // answer whichever port is local.
    if (psx_netplay_active()) {
        // Only the local player's own port rumbles, and never while replaying.
        if (psx_netplay_is_resimulating() || int(player) != psx_netplay_local_port())
            return 1;
        // The entry follows the local input pad, not the game port: a player on port 1 who holds
        // pad 0 gets the rumble in entry 0. A slot other than 0 or 1 falls back to entry 0.
        const int slot = psx_netplay_input_player();
        entry = (slot == 0 || slot == 1) ? unsigned(slot) : 0;
    }
    // Strength is capped before it is narrowed to a byte, so 300 becomes 255 instead of wrapping
    // to 44. The current g_rumble_vblank is stored as the time of the request.
    g_mod_rumble[entry] = ModRumble{uint8_t(on != 0), uint8_t(std::min(strength, 255u)), 1, int32_t(g_rumble_vblank)};
    return 1;
}

extern "C" int psx_mod_set_widescreen_hud_size(unsigned size)
{
    if (size > 1)
        return 0;
    gpu_ws_set_auto_ui_proportional(int(size));
    return 1;
}

extern "C" void psx_ws_set_native_wide(int flag)
{
    g_ws_native_wide = flag != 0;
    g_ws_projection_mode = -1;
    refresh_widescreen_projection();
}

extern "C" int psx_ws_get_native_wide(void) { return g_ws_native_wide; }
extern "C" int psx_presentation_fast_forward(void) { return s_presentation_fast_forward; }

void apply_display_aspect(int num, int den)
{
    g_video_aspect_num = num;
    g_video_aspect_den = den;
    if (g_gl_active)
        gl_renderer_set_display_aspect(num, den);
    if (g_sw.renderer) {
        // The logical height is 480 lines times the scale, and the width follows from the aspect
        // with the fraction dropped: 16:9 at scale 2 gives 960 high and 16 * 960 / 9 = 1706 wide.
        const int h = g_video_scale * 480;
        g_logical_w = num * h / den;
        SDL_RenderSetLogicalSize(g_sw.renderer, g_logical_w, h);
    }
    refresh_widescreen_projection();
}

extern "C" int psx_debug_display_aspect(unsigned num, unsigned den, int adaptive)
{
    if (adaptive)
        return psx_mod_set_adaptive_display_aspect(num, den);
    if (!aspect_valid(num, den)) {
        std::fprintf(stderr, "velmora: mod rejected invalid display aspect %u:%u\n", num, den);
        return 0;
    }
    g_ws_adaptive_view = 0;
    std::printf("velmora: mod selected fixed display aspect %u:%u\n", num, den);
    // Forces the refresh inside apply_display_aspect to program the projection even if the same
    // aspect is chosen again.
    g_ws_projection_mode = -1;
    apply_display_aspect(int(num), int(den));
    return 1;
}

// Picks how a wide picture is made. In mode 1 the GTE gets the chosen aspect; in modes 0 and 2 it
// stays at 4:3 and the aspect goes to the GPU alone, with 2 marking native wide. A 4:3 aspect
// always gives mode 0, even with native_wide set.
ProjectionChoice widescreen_projection_choice(int aspect_num, int aspect_den, bool native_wide, bool local_view_only,
                                              bool split_doubles)
{
    const bool wide = aspect_num * 3 != aspect_den * 4;
    if (!wide || native_wide)
        return {wide ? 2 : 0, aspect_num, aspect_den};
    if (local_view_only)
        return {0, aspect_num, aspect_den};
    if (split_doubles && aspect_num * 3 > aspect_den * 4) {
        // Doubles the aspect for a split view and reduces it to lowest terms: 16:9 becomes 32:9,
        // and 16:10 becomes 32:10 and then 16:5.
        const int g = std::gcd(2 * aspect_num, aspect_den);
        return {1, 2 * aspect_num / g, aspect_den / g};
    }
    return {1, aspect_num, aspect_den};
}

extern "C" void refresh_widescreen_projection(void)
{
    // Before the game starts, the picture is put at 4:3 with mode 0, whatever aspect is
    // configured. The stored mode is reset so that the real choice is programmed later.
    if (!g_ws_engaged && !fntrace_is_game_started()) {
        g_ws_engaged = 1;
        g_ws_projection_mode = -1;
        gte_set_display_aspect(4, 3);
        gpu_ws_configure(4, 3, g_ws_anchor_addr, 0, 0);
    }
    // The scale is passed in thousandths, rounded: 1.25 becomes 1000 and 1250. The lower limit of
    // 1 keeps a tiny positive scale from rounding to zero.
    if (g_fov_scale > 0 && g_fov_scale != 1.0)
        gte_set_fov_scale(1000, std::max(1, int(g_fov_scale * 1000 + 0.5)));
    else
        gte_set_fov_scale(1, 1);
    // Comes after the field-of-view step, so that scale is applied even while the 4:3 hold is on.
    if (g_ws_engaged)
        return;
    const bool split_viewport = g_netplay_local_viewport == 1;
    const bool split_now = split_viewport && psx_netplay_active() && gpu_last_frame_vertical_split_screen();
    bool native = g_ws_native_wide != 0;
    // With the split viewport on, a nonzero projection setting rules native wide out. Otherwise
    // native wide follows the last frame's split during netplay, and the mod's flag outside it.
    if (split_viewport)
        native = g_netplay_local_viewport_projection != 0 ? false
                 : psx_netplay_active()                   ? split_now
                                                          : g_ws_native_wide != 0;
    bool split_doubles = false;
    if (split_now) {
        GpuDisplayInfo info{};
        gpu_get_display_info(&info);
        // Doubling needs a live display that is not in 24-bit mode and has a usable size; without
        // one the plain aspect is used.
        split_doubles = !info.disabled && !info.depth24 && info.width >= 2 && info.height != 0;
    }
    const ProjectionChoice c = widescreen_projection_choice(g_video_aspect_num, g_video_aspect_den, native,
                                                            gpu_ws_local_view_only() != 0, split_doubles);
    if (c.mode == g_ws_projection_mode && c.num == g_ws_projection_num && c.den == g_ws_projection_den)
        return;
    g_ws_projection_mode = c.mode;
    g_ws_projection_num = c.num;
    g_ws_projection_den = c.den;
    if (c.mode == 1)
        gte_set_display_aspect(c.num, c.den);
    else
        gte_set_display_aspect(4, 3);
    gpu_ws_configure(c.num, c.den, g_ws_anchor_addr, g_ws_hud_sprt, c.mode);
}

void refresh_widescreen_projection_frame(void)
{
    if (g_ws_engaged) {
        // Until the game has started there is nothing to recompute, so the 4:3 hold stays in
        // place.
        if (!fntrace_is_game_started())
            return;
        g_ws_engaged = 0;
        g_ws_projection_mode = -1;
    }
    refresh_widescreen_projection();
}
