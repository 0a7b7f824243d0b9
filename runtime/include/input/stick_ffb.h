// Host gamepad sticks as console stick bytes, steering-wheel recognition, and JogCon motor commands
// played on a wheel through SDL haptics (a constant force for turning, a spring for centring).
#pragma once

#include <stdint.h>

struct _SDL_Haptic;
struct _SDL_Joystick;

#ifdef __cplusplus
extern "C" {
#endif

// A port's haptic device and its two effects (-1: not created).
typedef struct JogconHaptic {
    struct _SDL_Haptic* device;
    int32_t constant_id;
    int32_t spring_id;
} JogconHaptic;

// One force-feedback command: a signed constant force (0 none) and a spring coefficient (0 none).
typedef struct PsxJogconFfb {
    int16_t force;
    int16_t spring;
} PsxJogconFfb;

typedef struct JogconFfbBackend {
    JogconHaptic* device;
    void (*play)(void* device, const PsxJogconFfb* command, uint32_t duration_ms);
    void (*stop)(void* device);
} JogconFfbBackend;

// Radial deadzone, rescaled so the deadzone's edge lands on the anti-deadzone radius.
void psx_stick_to_dualshock(int16_t x, int16_t y, int deadzone, int anti_deadzone, uint8_t* out_x, uint8_t* out_y);
int psx_controller_name_is_wheel(const char* name);

// 1 when the joystick's haptic device opened with at least one of the two effects.
int psx_jogcon_haptic_open(JogconHaptic* haptic, struct _SDL_Joystick* joystick);
void psx_jogcon_haptic_close(JogconHaptic* haptic);
JogconFfbBackend* psx_jogcon_haptic_backend(JogconFfbBackend* out, void* device);
void ffb_play(void* device, const PsxJogconFfb* command, uint32_t duration_ms);
void ffb_stop(void* device);

void psx_jogcon_ffb_set_player_enabled(int enabled);
int psx_jogcon_ffb_player_enabled(void);

#ifdef __cplusplus
}
#endif
