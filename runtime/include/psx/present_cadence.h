// Whether vsync paces presents at the guest rate: the presenter asks, the host's frame pacing
// answers through the rule it registers.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// 1 when vsync paces presents at the guest rate (unchanged frames are then still presented): the
// rule the host's frame pacing registered, 0 in a program without it.
int psx_present_vsync_owns_cadence(void);
// The host's frame pacing registers its cadence rule here when it attaches to a window.
void psx_present_set_cadence_rule(int (*rule)(void));

#ifdef __cplusplus
}
#endif
