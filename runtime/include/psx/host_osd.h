// On-screen messages over the game picture: a transient message, a status line, two diagnostic
// lines and the volume bar, drawn as ARGB images with the 8x8 font.
#pragma once

#include <stdint.h>

struct SDL_Renderer;
struct SDL_Texture;

#ifdef __cplusplus
extern "C" {
#endif

// Shows text (cut to 63 characters) for ms milliseconds (2000 when ms is 0 or negative); null or
// empty text is ignored.
void host_osd_push(const char* text, int ms);
// The status line; null or empty clears it.
void host_osd_set_status(const char* text);
// Both diagnostic lines (null is empty): 0 when nothing changed, else whether a line is non-empty.
int host_osd_set_diagnostics(const char* line1, const char* line2);
// Shows the volume bar at pct for ms milliseconds (2000 when 0 or negative).
void host_osd_show_volume(int pct, int ms);

// Images drawn over the picture before each swap: 1 with a width x height ARGB image owned by the
// on-screen display, or 0 with the outputs cleared.
int host_osd_image(const uint32_t** pixels, int* width, int* height);
int host_osd_volume_image(const uint32_t** pixels, int* width, int* height);
int psx_host_menu_overlay_image(const uint32_t** pixels, int* width, int* height);
// 1 while an image is shown or was just hidden and needs one more present.
int host_osd_needs_present(void);
// A present showed the current images.
void host_osd_present_done(void);
// Draws every overlay on an SDL renderer, scaled to its output (integer scale, 1..8).
void host_osd_draw_sdl(struct SDL_Renderer* renderer);
// Uploads an ARGB image into a cached streaming texture (recreated when the size or renderer
// changes) and draws it; a draw size of 0 or less means the image's own.
void sdl_blit_argb(struct SDL_Renderer* renderer, struct SDL_Texture** tex, int* tex_w, int* tex_h,
                   const uint32_t* pixels, int w, int h, int x, int y, int draw_w, int draw_h);
// Forgets every message and image (tests; the session's end).
void host_osd_reset(void);

// The savestate menu's image state, owned by the savestate menu.
int psx_savestate_menu_needs_present(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
extern "C" {
#endif

// The player's JogCon force-feedback choice.
void psx_jogcon_ffb_set_player_enabled(int on);

#ifdef __cplusplus
}
#endif
