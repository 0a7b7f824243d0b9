// The console pads' motors on the host: rumble on gamepads, renewed every frame with a short
// duration so it dies out by itself when frames stop, and JogCon motor commands as force feedback
// on a steering wheel.
#include "host/host_rumble.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "host/host_state.h"
#include "host/mod_present.h"
#include "input/player_input.h"
#include "input/stick_ffb.h"
#include "psx/host_shell.h"
#include "psx/sio.h"

// Advanced once per update_controller_rumble call; the age of a mod's request is its unsigned
// distance from this counter, so it survives wraparound.
uint32_t g_rumble_vblank = 0;

namespace {

constexpr int kPadTypeJogcon = 2;
// Longer than a frame, so an effect renewed each frame does not lapse in between; after the last
// renewal it runs out within 120 ms.
constexpr uint32_t kFfbEffectMs = 120;
constexpr uint32_t kRumbleMs = 100;
// A mod's request counts for this many frames after the one it was made in.
constexpr uint32_t kModRumbleFrames = 7;

// -1 until rumble_trace_on has read the environment, then 0 or 1; later changes to the variable go
// unnoticed.
int s_trace = -1;

bool same_ffb(const PsxJogconFfb& a, const PsxJogconFfb& b) { return a.force == b.force && a.spring == b.spring; }

// Runs each frame even without a JogCon: cmd and strength then stay 0, jogcon_ffb_command reports
// nothing to play, and a force still running is stopped.
void ffb_step(int port, PlayerInput& p, bool jogcon)
{
    uint8_t cmd = 0, strength = 0;
    if (jogcon) {
        sio_get_pad_jogcon_motor(port, &cmd, &strength);
        // Tried once while haptic_tried stays set, whether or not it opens, so a pad without
        // haptics is not probed again every frame.
        if (!p.haptic_tried && p.gamepad) {
            p.haptic_tried = 1;
            if (psx_jogcon_haptic_open(&p.haptic, SDL_GameControllerGetJoystick(p.gamepad)))
                std::printf("velmora runtime: EXPERIMENTAL JogCon force feedback on slot %d (constant %s, spring %s)\n",
                            port + 1, p.haptic.constant_id >= 0 ? "yes" : "no", p.haptic.spring_id >= 0 ? "yes" : "no");
        }
    }
    JogconFfbBackend backend{};
    psx_jogcon_haptic_backend(&backend, &p.haptic);
    PsxJogconFfb command{};
    const bool some = jogcon_ffb_command(jogcon ? kPadTypeJogcon : 0, g_jogcon_ffb, g_jogcon_ffb_invert, cmd, strength,
                                         &command);
    const PsxJogconFfb before = p.ffb_last;
    if (some) {
        if (backend.play)
            backend.play(backend.device, &command, kFfbEffectMs);
        p.ffb_active = 1;
        p.ffb_last = command;
    } else {
        // Stop goes out only on the step from active to idle; later idle frames make no backend
        // call.
        if (p.ffb_active && backend.stop)
            backend.stop(backend.device);
        p.ffb_active = 0;
        p.ffb_last = PsxJogconFfb{0, 0};
    }
    if (rumble_trace_on() && !same_ffb(before, p.ffb_last))
        std::printf("velmora ffb: slot=%d jogcon cmd=%u strength=%u constant=%d spring=%u host=%s\n", port + 1,
                    unsigned(cmd), unsigned(strength), int(p.ffb_last.force), unsigned(uint16_t(p.ffb_last.spring)),
                    p.haptic.device ? "wheel" : "none");
}

void rumble_step(int port, PlayerInput& p)
{
    uint8_t small = 0, large = 0;
    sio_get_pad_rumble(port, &small, &large);
    const ModRumble& mod = g_mod_rumble[port];
    // A request stamped 100 still counts at frame 107 (difference 7) and is ignored at 108.
    if (mod.pending && g_rumble_vblank - uint32_t(mod.vblank) <= kModRumbleFrames) {
        // The mod adds to the game's rumble and never weakens it: the small motor is only switched
        // on, the large one takes the stronger value.
        if (mod.on && small == 0)
            small = 0xFF;
        large = std::max(large, mod.strength);
    }
    const bool changed = !p.rumble_active || small != p.rumble_small || large != p.rumble_large;
    if (p.gamepad) {
        const bool on = small != 0 || large != 0;
        // Non-zero motors are sent again each frame to renew the duration; zero is sent once, on
        // the change, with duration 0.
        if (on || (p.rumble_active && changed)) {
            // Spreads 0..255 over the full 16 bits: 255 * 257 = 65535, 128 * 257 = 32896. The
            // small motor has no levels, so any non-zero value is full.
            const Uint16 low = Uint16(large * 257u);
            const Uint16 high = small ? 0xFFFF : 0;
            if (SDL_GameControllerRumble(p.gamepad, low, high, on ? kRumbleMs : 0) != 0 && !p.rumble_reject_logged) {
                std::fprintf(stderr, "velmora runtime: controller for slot %d rejected rumble: %s\n", port + 1,
                             SDL_GetError());
                p.rumble_reject_logged = 1;
            }
        }
        if (rumble_trace_on() && changed)
            std::printf("velmora rumble: slot=%d small=%u large=%u\n", port + 1, unsigned(small), unsigned(large));
    } else if (rumble_trace_on() && changed) {
        std::printf("velmora rumble: slot=%d small=%u large=%u host=none\n", port + 1, unsigned(small),
                    unsigned(large));
    }
    p.rumble_small = small;
    p.rumble_large = large;
    p.rumble_active = 1;
}

}  // namespace

bool rumble_trace_on(void)
{
    if (s_trace < 0) {
        const char* v = std::getenv("PSX_RUMBLE_TRACE");
        s_trace = (v && *v && *v != '0') ? 1 : 0;
    }
    return s_trace == 1;
}

// Only the low four bits of each byte count. Strength 8 gives 8 * 32767 / 15 = 17475: command 1
// pushes +17475, command 2 -17475 (swapped by invert), and 3 or more makes it a spring, which
// invert leaves alone.
bool jogcon_ffb_command(int pad_type, int ffb_on, int invert, uint8_t command, uint8_t strength, PsxJogconFfb* out)
{
    *out = PsxJogconFfb{0, 0};
    const int c = command & 0x0F, s = strength & 0x0F;
    if (pad_type != kPadTypeJogcon || !ffb_on || c == 0 || s == 0)
        return false;
    const int m = s * 32767 / 15;
    if (c >= 3) {
        out->spring = int16_t(m);
    } else {
        const int force = c == 1 ? m : -m;
        out->force = int16_t(invert ? -force : force);
    }
    return out->force != 0 || out->spring != 0;
}

extern "C" void update_controller_rumble(void)
{
    ++g_rumble_vblank;
    for (int port = 0; port < 2; ++port) {
        PlayerInput& p = g_players[port];
        const bool jogcon = g_jogcon_ffb && sio_get_pad_analog(port) == kPadTypeJogcon;
        ffb_step(port, p, jogcon);
        rumble_step(port, p);
    }
}
