// Neutral launcher core until it lands: the window makes no choice; boot timing marks work as stated.
#include "psx/launcher.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool boot_timing_on()
{
    const char* v = std::getenv("PSX_LAUNCHER_BOOT_TIMING");
    if (!v || !*v)
        v = std::getenv("LNG_BOOT_TIMING");
    return v && *v && *v != '0';
}

}  // namespace

extern "C" void launcher_boot_timing_mark(const char* label)
{
    using clock = std::chrono::steady_clock;
    static const clock::time_point first = clock::now();
    if (!boot_timing_on())
        return;
    const double ms = std::chrono::duration<double, std::milli>(clock::now() - first).count();
    std::fprintf(stderr, "[boot] %8.2f ms %s\n", ms, label ? label : "");
}

extern "C" int recomp_launcher_run_window(const char*, RecompLauncherCSettings*, RecompLauncherCGameInfo*, const char*,
                                          const char*, char*, size_t)
{
    return 2;
}

extern "C" void recomp_launcher_set_preserve_sdl(int) {}

// No setup job runs without the launcher window, so no relaunch path is ever saved.
extern "C" int recomp_launcher_relaunch_exe(char*, size_t) { return 0; }

extern "C" void ae_disc_verify(const char* disc_path, RecompLauncherCDiscVerify* out)
{
    std::memset(out, 0, sizeof *out);
    (void)disc_path;
}

// No quality choice to take from a launcher record.
void quality_take_launcher(const RecompLauncherCSettings*, VelmoraV4::UserSettings*, bool) {}
