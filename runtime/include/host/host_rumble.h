// Per-frame rumble and JogCon force feedback from the console pads' motor state.
#pragma once

#include <cstdint>

#include "input/stick_ffb.h"

extern "C" {
// Counts the frame (g_rumble_vblank), then for both ports plays the JogCon command on a wheel and
// hands the motors (and a live mod request) to the port's gamepad.
void update_controller_rumble(void);
}

// PSX_RUMBLE_TRACE set, not empty and not beginning with 0; read once.
bool rumble_trace_on(void);
// The force-feedback command of a JogCon motor command and strength (low four bits of each);
// false, with a zero command, when there is none to play.
bool jogcon_ffb_command(int pad_type, int ffb_on, int invert, uint8_t command, uint8_t strength, PsxJogconFfb* out);
