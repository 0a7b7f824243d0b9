// Neutral BIOS call handling until it lands: both tiers stay off, so the dispatcher has no hook.
#include "psx/bios_hle.h"

#include "psx/dispatch.h"

extern "C" void psx_bios_hle_configure(int, int) { g_psx_bios_hle_hook = nullptr; }
