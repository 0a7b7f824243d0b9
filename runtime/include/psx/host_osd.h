// On-screen messages over the game picture.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Shows text for ms milliseconds (2000 when ms is 0 or negative); null or empty text is ignored.
void host_osd_push(const char* text, int ms);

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
