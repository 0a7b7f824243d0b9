// Neutral parts of the CD-ROM drive not built yet: no load tracking.
#include "psx/cdrom.h"

extern "C" int cdrom_load_in_progress(void) { return 0; }

// Warm routes are accepted and not followed until the drive's speed features land.
extern "C" void cdrom_register_warm_route(int, const int32_t*, uint32_t, int) {}
