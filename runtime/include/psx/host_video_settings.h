// The live video settings of the host shell and the in-game menu: thirteen 32-bit values in a
// fixed order that the menu, the host and the launcher share.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxHostVideoSettings {
    int32_t fullscreen;           // 0 windowed, 1 borderless, 2 exclusive
    int32_t texture_filter;       // 0 nearest, 1 bilinear, 2 bilinear over the footprint, 3 xBR
    int32_t fmv_filter;           // 0 nearest, 1 bilinear, 2 sharp, 3 bicubic
    int32_t scanlines;            // switches are 0 or 1
    int32_t scanline_strength;    // percent
    int32_t antialiasing;
    int32_t dynamic_resolution;
    int32_t frame_generation;
    int32_t renderer;             // 0 software, 1 OpenGL, 2 Vulkan
    int32_t internal_resolution;  // lines; 1 native, -1 the display's
    int32_t supersampling;        // factor
    int32_t render_thread;
    int32_t present_thread;
} PsxHostVideoSettings;

#ifdef __cplusplus
}
#endif
