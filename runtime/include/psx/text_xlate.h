// Text translation services used by dispatch and the GPU.
#pragma once

#include <stdint.h>

struct CPUState;

#ifdef __cplusplus
extern "C" {
#endif

// Lets the translator replace text in guest RAM at its trigger addresses.
void text_xlate_on_dispatch(struct CPUState* ctx, uint32_t pc);
// Applies glyph patches after a CPU-to-VRAM upload of that rectangle.
int text_xlate_vram_upload(int x, int y, int w, int h);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Loads the translation tables under root/translations for the language (PSX_LANG wins when set).
void text_xlate_init(const char* project_root, const char* default_language);
// Switches the language (PSX_LANG wins when set).
void text_xlate_set_language(const char* language);
// The language in force; "" before text_xlate_init.
const char* text_xlate_language(void);

// Debug report of the translator ("stats" or null: counts and tables) into out; the length written.
int text_xlate_debug_json(const char* what, char* out, int cap);

#ifdef __cplusplus
}
#endif
