// One console pad as a netplay tick carries it and the serial port takes it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One pad as netplay carries it: buttons active low, sticks LX LY RX RY (0x80 centre), mode 0
// digital / 1 analog / 2 JogCon / 3 NeGcon, present 1 for a live local device.
typedef struct PsxNetPad {
    uint16_t buttons;
    uint8_t stick[4];
    uint8_t mode;
    uint8_t present;
} PsxNetPad;

// Writes a pad to serial port 0 or 1: buttons, sticks (a NeGcon's twist only, its other three axes
// as NeGcon values), and a deferred type request for its mode.
void psx_pad_apply_to_sio(int port, const PsxNetPad* pad);

#ifdef __cplusplus
}
#endif
