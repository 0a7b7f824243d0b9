// Colour tables for 15-bit pixels that imitate a television screen.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Screen kinds.
enum { SCREEN_RAW = 0, SCREEN_CRT = 1, SCREEN_COMPOSITE = 2, SCREEN_TRINITRON = 3 };

typedef struct ColorLutParams {
    int kind;         // SCREEN_*
    double strength;  // below 0: the kind's default
    int gamut;        // target primaries; 0 = sRGB (the only one)
} ColorLutParams;

// 32768 entries of red, green, blue indexed by the 15-bit colour, then the pass-through flag:
// 98305 bytes.
typedef struct ColorLut {
    uint8_t rgb[32768][3];
    uint8_t passthrough;
} ColorLut;

// A null block or kind raw gives the pass-through table; null when out of memory.
ColorLut* color_lut_create(const ColorLutParams* params);
void color_lut_destroy(ColorLut* lut);
int color_lut_is_passthrough(const ColorLut* lut);
void color_lut_map555(const ColorLut* lut, uint16_t colour, uint8_t* r, uint8_t* g, uint8_t* b);

#ifdef __cplusplus
}
#endif
