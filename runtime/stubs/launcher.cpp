// Neutral host adapter pieces until they land: the disc check and the quality hand-over.
#include "psx/launcher.h"

#include <cstring>

extern "C" void ae_disc_verify(const char* disc_path, RecompLauncherCDiscVerify* out)
{
    std::memset(out, 0, sizeof *out);
    (void)disc_path;
}

// No quality choice to take from a launcher record.
void quality_take_launcher(const RecompLauncherCSettings*, VelmoraV4::UserSettings*, bool) {}
