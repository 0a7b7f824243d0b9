// JogCon motor commands on a host steering wheel: a constant force turns, a spring centres.
#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "host/host_state.h"
#include "input/player_input.h"
#include "input/stick_ffb.h"

namespace {

constexpr uint32_t kEffectLengthMs = 120;

SDL_HapticEffect constant_effect(int16_t level, uint32_t length_ms)
{
    SDL_HapticEffect e;
    std::memset(&e, 0, sizeof e);
    e.type = SDL_HAPTIC_CONSTANT;
    e.constant.direction.type = SDL_HAPTIC_CARTESIAN;
    e.constant.direction.dir[0] = 1;
    e.constant.length = length_ms;
    e.constant.level = level;
    return e;
}

SDL_HapticEffect spring_effect(int16_t coefficient, uint32_t length_ms)
{
    SDL_HapticEffect e;
    std::memset(&e, 0, sizeof e);
    e.type = SDL_HAPTIC_SPRING;
    e.condition.direction.type = SDL_HAPTIC_CARTESIAN;
    e.condition.length = length_ms;
    e.condition.right_sat[0] = 0xFFFF;
    e.condition.left_sat[0] = 0xFFFF;
    e.condition.right_coeff[0] = coefficient;
    e.condition.left_coeff[0] = coefficient;
    return e;
}

}  // namespace

extern "C" int psx_jogcon_haptic_open(JogconHaptic* h, SDL_Joystick* joystick)
{
    if (!h)
        return 0;
    *h = JogconHaptic{nullptr, -1, -1};
    if (!joystick)
        return 0;
    if (!SDL_WasInit(SDL_INIT_HAPTIC) && SDL_InitSubSystem(SDL_INIT_HAPTIC) != 0)
        return 0;
    SDL_Haptic* dev = SDL_HapticOpenFromJoystick(joystick);
    if (!dev)
        return 0;
    const unsigned int caps = SDL_HapticQuery(dev);
    if (caps & SDL_HAPTIC_CONSTANT) {
        SDL_HapticEffect e = constant_effect(0, kEffectLengthMs);
        h->constant_id = SDL_HapticNewEffect(dev, &e);
    }
    if (caps & SDL_HAPTIC_SPRING) {
        SDL_HapticEffect e = spring_effect(0, kEffectLengthMs);
        h->spring_id = SDL_HapticNewEffect(dev, &e);
    }
    if (h->constant_id < 0 && h->spring_id < 0) {
        SDL_HapticClose(dev);
        h->constant_id = h->spring_id = -1;
        return 0;
    }
    h->device = dev;
    return 1;
}

extern "C" void psx_jogcon_haptic_close(JogconHaptic* h)
{
    if (!h)
        return;
    if (h->device) {
        SDL_HapticStopAll(h->device);
        SDL_HapticClose(h->device);
    }
    *h = JogconHaptic{nullptr, -1, -1};
}

extern "C" void ffb_play(void* device, const PsxJogconFfb* cmd, uint32_t duration_ms)
{
    JogconHaptic* h = static_cast<JogconHaptic*>(device);
    if (!h || !h->device || !cmd)
        return;
    if (h->constant_id >= 0) {
        SDL_HapticEffect e = constant_effect(cmd->force, duration_ms);
        if (cmd->force != 0) {
            SDL_HapticUpdateEffect(h->device, h->constant_id, &e);
            SDL_HapticRunEffect(h->device, h->constant_id, 1);
        } else {
            SDL_HapticStopEffect(h->device, h->constant_id);
        }
    }
    if (h->spring_id >= 0) {
        SDL_HapticEffect e = spring_effect(cmd->spring, duration_ms);
        if (cmd->spring != 0) {
            SDL_HapticUpdateEffect(h->device, h->spring_id, &e);
            SDL_HapticRunEffect(h->device, h->spring_id, 1);
        } else {
            SDL_HapticStopEffect(h->device, h->spring_id);
        }
    }
}

extern "C" void ffb_stop(void* device)
{
    JogconHaptic* h = static_cast<JogconHaptic*>(device);
    if (h && h->device)
        SDL_HapticStopAll(h->device);
}

extern "C" JogconFfbBackend* psx_jogcon_haptic_backend(JogconFfbBackend* out, void* device)
{
    if (!out)
        return out;
    out->device = static_cast<JogconHaptic*>(device);
    out->play = ffb_play;
    out->stop = ffb_stop;
    return out;
}

extern "C" void psx_jogcon_ffb_set_player_enabled(int enabled)
{
    const int was = g_jogcon_ffb;
    g_jogcon_ffb = enabled ? 1 : 0;
    if (was && !g_jogcon_ffb) {
        for (PlayerInput& p : g_players) {
            if (p.ffb_active)
                ffb_stop(&p.haptic);
            p.ffb_last = PsxJogconFfb{0, 0};
            p.ffb_active = 0;
        }
    }
    if (was != g_jogcon_ffb)
        std::printf("velmora: EXPERIMENTAL JogCon wheel force feedback %s (player setting)\n",
                    g_jogcon_ffb ? "on" : "off");
}

extern "C" int psx_jogcon_ffb_player_enabled(void) { return g_jogcon_ffb; }
