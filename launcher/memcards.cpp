// Memory-card slots of the launcher model. Until the saves panel lands, no card is inspected.
#include "launcher/launcher_model.h"

extern "C" void launcher_model_memcard_refresh(LauncherModel*, int) {}
