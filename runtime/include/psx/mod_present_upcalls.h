// Presentation requests of the plug-ins shipped inside the program that the host carries out: bezel
// artwork, load acceleration and disc speed. Until the host fills the table at start-up every
// request is refused (0), as nothing would present it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxModPresentUpcalls {
    // Each 1 when the request was taken, 0 when refused.
    int (*set_bezel_artwork)(const char* path);
    int (*set_load_acceleration)(unsigned multiplier, unsigned release_frames);
    int (*set_disc_speed)(unsigned divisor, unsigned instant_budget);
} PsxModPresentUpcalls;
extern PsxModPresentUpcalls g_psx_mod_present_upcalls;
// Entries left null keep the ones held.
void psx_set_mod_present_upcalls(const PsxModPresentUpcalls* upcalls);

#ifdef __cplusplus
}
#endif
