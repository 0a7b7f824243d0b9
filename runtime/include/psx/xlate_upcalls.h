// Text translation's part in the GPU: glyph patches applied after a CPU-to-VRAM upload. The entry
// writes nothing until the translator fills it at start-up.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxXlateUpcalls {
    // After a CPU-to-VRAM upload of the rectangle: patches glyphs there; the number written.
    int (*vram_upload)(int x, int y, int w, int h);
} PsxXlateUpcalls;
extern PsxXlateUpcalls g_psx_xlate_upcalls;
// An entry left null keeps the one held.
void psx_set_xlate_upcalls(const PsxXlateUpcalls* upcalls);

#ifdef __cplusplus
}
#endif
