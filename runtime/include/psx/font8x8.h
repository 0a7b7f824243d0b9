// The 8x8 bitmap font of the on-screen texts: glyphs for ' ' (0x20) to '~' (0x7E), one byte per
// row from the top, bit 0 the leftmost pixel. The savestate menu uses the glyphs up to 'Z'.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FONT8X8_FIRST 0x20
#define FONT8X8_COUNT 95
extern const uint8_t FONT8X8[FONT8X8_COUNT][8];

#ifdef __cplusplus
}
#endif
