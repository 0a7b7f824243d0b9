// The host's master volume, in percent.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* 0..100; the audio output scales samples only below 100. */
int host_volume_get(void);
/* Clamped to 0..100. */
void host_volume_set(int percent);
/* Adds delta (clamped to 0..100), shows the volume bar for 2 s and returns the new volume. */
int host_volume_adjust(int delta);

#ifdef __cplusplus
}
#endif
