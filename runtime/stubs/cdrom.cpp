// Neutral parts of the CD-ROM drive not built yet: none at present.
#include "psx/cdrom.h"
