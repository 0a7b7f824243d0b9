// Neutral parts of the CD-ROM drive not built yet: no load tracking.
#include "psx/cdrom.h"

extern "C" int cdrom_load_in_progress(void) { return 0; }
