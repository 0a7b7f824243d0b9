// Native handling of BIOS calls.
#pragma once

#include <stdint.h>

struct CPUState;

#ifdef __cplusplus
extern "C" {
#endif

// Switches the kernel-call tier and the boot skip on or off for the active BIOS image.
void psx_bios_hle_configure(int kernel_calls, int boot_skip);

#ifdef __cplusplus
}
#endif
