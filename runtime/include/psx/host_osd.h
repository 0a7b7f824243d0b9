// On-screen messages over the game picture.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Shows text for ms milliseconds (2000 when ms is 0 or negative); null or empty text is ignored.
void host_osd_push(const char* text, int ms);

// Images drawn over the picture before each swap: 1 with a width x height ARGB image owned by the
// on-screen display, or 0 with the outputs cleared.
int host_osd_image(const uint32_t** pixels, int* width, int* height);
int host_osd_volume_image(const uint32_t** pixels, int* width, int* height);
int psx_host_menu_overlay_image(const uint32_t** pixels, int* width, int* height);
// 1 while an image is shown or was just hidden and needs one more present.
int host_osd_needs_present(void);
// A present showed the current images.
void host_osd_present_done(void);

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
