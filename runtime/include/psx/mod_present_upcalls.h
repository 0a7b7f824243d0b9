// Presentation requests of the plug-ins shipped inside the program that the host carries out: bezel
// artwork, load acceleration, disc speed and frame interpolation, and the host's fast-forward state
// the render pass reads. Until the host fills the table at start-up every request is refused (0),
// as nothing would present it, and nothing fast-forwards.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxModPresentUpcalls {
    // Each 1 when the request was taken, 0 when refused.
    int (*set_bezel_artwork)(const char* path);
    int (*set_load_acceleration)(unsigned multiplier, unsigned release_frames);
    int (*set_disc_speed)(unsigned divisor, unsigned instant_budget);
    int (*set_frame_interpolation)(unsigned fps);
    int (*set_frame_interpolation_blend)(unsigned blend);
    int (*set_frame_interpolation_source)(unsigned source);
    // 1 while the presentation fast-forwards.
    int (*fast_forward)(void);
} PsxModPresentUpcalls;
extern PsxModPresentUpcalls g_psx_mod_present_upcalls;
// Entries left null keep the ones held.
void psx_set_mod_present_upcalls(const PsxModPresentUpcalls* upcalls);

#ifdef __cplusplus
}
#endif
