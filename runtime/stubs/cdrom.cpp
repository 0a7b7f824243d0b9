// Neutral parts of the CD-ROM drive not built yet: no load tracking, no disc roster.
#include "psx/cdrom.h"

extern "C" int cdrom_load_in_progress(void) { return 0; }

extern "C" int cdrom_disc_roster_count(void) { return 0; }
extern "C" const char* cdrom_disc_roster_path(int) { return nullptr; }
extern "C" int cdrom_disc_selected(void) { return 0; }
