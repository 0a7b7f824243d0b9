// The 22-byte password record of a cartridge save file, written by the password commit and checked
// when the password is read back: both sides must use this one check-byte chain.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define LAUNCHER_PASSWORD_RECORD_SIZE 22
#define LAUNCHER_PASSWORD_DIGITS 12
#define LAUNCHER_PASSWORD_VERSION 1
#define LAUNCHER_PASSWORD_CHECK_SEED 0x5Au
#define LAUNCHER_PASSWORD_CHECK_MULTIPLIER 0x1Du

static const char kLauncherPasswordMagic[8] = {'Q', 'E', 'V', 'P', 'A', 'S', 'S', '\0'};

// seed ^ d0, then (v * multiplier) ^ d for each following digit, all modulo 256.
static inline uint8_t launcher_password_check_byte(const uint8_t digits[LAUNCHER_PASSWORD_DIGITS])
{
    uint8_t v = (uint8_t)(LAUNCHER_PASSWORD_CHECK_SEED ^ digits[0]);
    for (size_t i = 1; i < LAUNCHER_PASSWORD_DIGITS; ++i)
        v = (uint8_t)((uint8_t)(v * LAUNCHER_PASSWORD_CHECK_MULTIPLIER) ^ digits[i]);
    return v;
}
