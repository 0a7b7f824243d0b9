// Neutral code-page tracking until it lands: the kernel bless is off.
#include "psx/dirty_ram.h"

extern "C" int psx_kernel_bless_dispatchable(uint32_t) { return 0; }
