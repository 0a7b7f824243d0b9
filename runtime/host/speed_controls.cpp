#include "host/speed_controls.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>

#include "host/frame_pacing.h"
#include "host/frame_report.h"
#include "host/host_frame.h"
#include "host/host_state.h"
#include "host/mod_present.h"
#include "host/pause_loops.h"
#include "input/hotkeys.h"
#include "input/keybinds.h"
#include "psx/bios_hle.h"
#include "psx/cdrom.h"
#include "psx/fntrace.h"
#include "psx/host_osd.h"
#include "psx/host_shell.h"
#include "psx/mdec.h"
#include "psx/memory.h"
#include "psx/netplay.h"
#include "psx/pad_ext.h"
#include "psx/sio.h"

extern "C" {
int g_turbo_load_wall_multiplier = 0;
int g_turbo_load_release_frames = 6;
uint64_t g_turbo_loads_frames = 0;
uint32_t g_fmv_skip_total_table = 0;
uint32_t g_fmv_skip_movie_id = 0;
uint32_t g_fmv_skip_end_total = 3;
int g_fmv_skip_no_xa = 0;
int g_fmv_skip_no_xa_hold = 4;
}

namespace {

constexpr int kLoadRunCap = 0x100000;
constexpr int kPresentOneIn = 30;
constexpr int kXaMovieHoldFrames = 4;
constexpr uint16_t kPadStartOnly = 0xFFF7;
constexpr int kHotkeyFastForward = 1;
constexpr int kPadHotkeyFastForward = 2;

int s_load_run = 0;
int s_release_run = 0;
int s_turbo_present_skip = 0;
uint32_t s_fmv_skip_last_mdec = 0;
int s_fmv_skip_hold = 0;
int s_fmv_skip_present_skip = 0;
bool s_turbo_was_down = false;
int s_turbo_skip = 0;
// The speed a fast-forward hold reaches: its start, its frames, and whether it was told.
uint64_t s_ff_start = 0;
int s_ff_frames = 0;
bool s_ff_told = false;
// Uncapped, presents are also held to one a display refresh: the frame the skip count picks waits,
// still due, for the next point of that grid.
bool s_ff_present_due = false;
uint64_t s_ff_next_present = 0;

bool offline(void) { return !psx_netplay_active() && !psx_selfcheck_resim_active(); }

}  // namespace

bool load_acceleration_step(void)
{
    const bool loading =
        fntrace_is_game_started() && (cdrom_load_in_progress() || cdrom_savestate_cd_wait_active());
    bool accelerate = false;
    if (!g_turbo_loads_enabled || !offline()) {
        s_load_run = 0;
        s_release_run = 0;
    } else if (loading) {
        if (s_load_run < kLoadRunCap) {
            const int before = s_load_run++;
            accelerate = before > 2 || s_release_run > 0;
        } else {
            accelerate = true;
        }
        if (accelerate)
            s_release_run = g_turbo_load_release_frames;
    } else {
        s_load_run = 0;
        if (s_release_run > 0) {
            --s_release_run;
            accelerate = true;
        }
    }
    accelerate = accelerate || psx_bios_hle_boot_turbo_active();
    load_transition_note(cdrom_data_read_active() ? 1 : 0, loading ? 1 : 0, accelerate ? 1 : 0,
                         std::min(s_load_run, 0xFFFF));
    return accelerate;
}

bool movie_skip_step(void)
{
    if (!g_auto_skip_fmv || !offline())
        return false;
    const uint32_t n = mdec_get_decode_count();
    const bool fresh = n != s_fmv_skip_last_mdec;
    s_fmv_skip_last_mdec = n;
    const bool xa = cdrom_xa_stream_active() != 0;
    if (fresh && xa)
        s_fmv_skip_hold = kXaMovieHoldFrames;
    else if (fresh && g_fmv_skip_no_xa)
        s_fmv_skip_hold = g_fmv_skip_no_xa_hold;
    else if (s_fmv_skip_hold > 0)
        --s_fmv_skip_hold;
    if (s_fmv_skip_hold <= 0 || !(xa || g_fmv_skip_no_xa))
        return false;
    if (g_fmv_skip_total_table) {
        // The game ends a movie when its frame counter reaches the length in this table.
        const uint32_t id = psx_read_byte(g_fmv_skip_movie_id) & 0xFF;
        psx_host_write_half(g_fmv_skip_total_table + 2 * id, g_fmv_skip_end_total & 0xFFFF);
    } else {
        sio_set_pad_state_slot(0, kPadStartOnly);
    }
    return true;
}

bool manual_fast_forward_held(void)
{
    bool keys_allowed = !g_sw.window || (SDL_GetWindowFlags(g_sw.window) & SDL_WINDOW_INPUT_FOCUS);
    if (keys_allowed) {
        int count = 0;
        const uint8_t* state = SDL_GetKeyboardState(&count);
        if (state && count >= SDL_NUM_SCANCODES) {
            uint8_t keys[SDL_NUM_SCANCODES];
            psx_keybinds_host_keys(state, keys);
            if (host_keymap_down(kHotkeyFastForward, keys, int(SDL_GetModState())))
                return true;
        }
    }
    return g_manual_turbo_latched || hotkey_shortcut_down(kPadHotkeyFastForward, g_hotkey_pad_fast_forward);
}

// After a second of fast forward, says the speed reached when it falls short of the one asked for
// (or when none was): the machine cannot run faster than the host runs it.
static void tell_fast_forward_reached(int multiplier, double period_ms)
{
    ++s_ff_frames;
    const uint64_t freq = SDL_GetPerformanceFrequency();
    if (s_ff_told || period_ms <= 0.0 || freq == 0)
        return;
    const double elapsed_ms = double(SDL_GetPerformanceCounter() - s_ff_start) * 1000.0 / double(freq);
    if (elapsed_ms < 1000.0)
        return;
    s_ff_told = true;
    const double reached = s_ff_frames * period_ms / elapsed_ms;
    if (multiplier >= 2 && reached >= multiplier * 0.9)
        return;
    char msg[40];
    std::snprintf(msg, sizeof msg, "Fast forward: reaches %.1fx", reached);
    host_osd_push(msg, 1500);
}

// Whether an uncapped fast forward may present now: no display shows more frames than it refreshes
// (its refresh when known, else the frame period), and every present beyond that costs the host
// time the guest could have had.
static bool uncapped_present_slot(double period_ms)
{
    if (g_host_refresh_hz > 0)
        period_ms = 1000.0 / g_host_refresh_hz;
    const uint64_t freq = SDL_GetPerformanceFrequency();
    if (period_ms <= 0.0 || freq == 0)
        return true;
    const uint64_t now = SDL_GetPerformanceCounter();
    if (s_ff_next_present != 0 && now < s_ff_next_present)
        return false;
    const uint64_t period = uint64_t(period_ms / 1000.0 * double(freq));
    // Keep to the grid while on time; a present later than a whole period starts it again.
    s_ff_next_present =
        (s_ff_next_present != 0 && now - s_ff_next_present < period) ? s_ff_next_present + period : now + period;
    return true;
}

FastForwardStep manual_fast_forward_step(FramePacer* pacer, double period_ms, bool* paced)
{
    if (!manual_fast_forward_held()) {
        s_turbo_skip = 0;
        s_turbo_was_down = false;
        s_ff_present_due = false;
        return FF_NOT_HELD;
    }
    const int m = manual_fast_forward_multiplier();
    const int mask = (m == -1 || m >= 5) ? 3 : 1;
    s_presentation_fast_forward = 1;
    if (!s_turbo_was_down && !g_manual_turbo_latched) {
        char msg[40];
        if (m < 0)
            std::snprintf(msg, sizeof msg, "Fast forward: max");
        else
            std::snprintf(msg, sizeof msg, "Fast forward: %dx", m);
        host_osd_push(msg, 900);
    }
    if (!s_turbo_was_down) {
        s_ff_start = SDL_GetPerformanceCounter();
        s_ff_frames = 0;
        s_ff_told = false;
        s_ff_next_present = 0;
    }
    s_turbo_was_down = true;
    tell_fast_forward_reached(m, period_ms);
    if (m >= 2 && period_ms > 0.0) {
        const uint64_t t0 = SDL_GetPerformanceCounter();
        frame_pacer_wait(pacer, period_ms / m);
        runtime_perf_add_pacer(SDL_GetPerformanceCounter() - t0);
        latency_ring_mark(1);
    }
    // Paced here or uncapped: the offline pacer must not hold the frame to the console's period.
    *paced = true;
    s_turbo_skip = (s_turbo_skip + 1) & mask;
    if (s_turbo_skip == 0)
        s_ff_present_due = true;
    if (!s_ff_present_due)
        return FF_SKIP;
    if (m < 0 && !uncapped_present_slot(period_ms))
        return FF_SKIP;
    s_ff_present_due = false;
    return FF_PRESENT;
}

bool load_acceleration_present_skip(FramePacer* pacer, double period_ms, bool* paced)
{
    ++g_turbo_loads_frames;
    if (g_turbo_load_wall_multiplier >= 2 && period_ms > 0.0) {
        const uint64_t t0 = SDL_GetPerformanceCounter();
        frame_pacer_wait(pacer, period_ms / g_turbo_load_wall_multiplier);
        runtime_perf_add_pacer(SDL_GetPerformanceCounter() - t0);
        latency_ring_mark(1);
        *paced = true;
    }
    s_turbo_present_skip = (s_turbo_present_skip + 1) % kPresentOneIn;
    return s_turbo_present_skip != 0;
}

bool movie_skip_present_skip(void)
{
    s_fmv_skip_present_skip = (s_fmv_skip_present_skip + 1) % kPresentOneIn;
    return s_fmv_skip_present_skip != 0;
}

void speed_controls_resume_reset(void)
{
    s_turbo_present_skip = 0;
    s_fmv_skip_present_skip = 0;
    s_fmv_skip_last_mdec = 0;
    s_fmv_skip_hold = 0;
}

void speed_controls_reset(void)
{
    speed_controls_resume_reset();
    s_load_run = 0;
    s_release_run = 0;
    s_turbo_was_down = false;
    s_turbo_skip = 0;
    s_ff_told = false;
    s_ff_present_due = false;
    s_ff_next_present = 0;
    g_turbo_loads_frames = 0;
}
