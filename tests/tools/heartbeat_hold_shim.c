// Preloaded into a runner to hold the watchdog's first heartbeat publication between writing its
// temporary file and renaming it: the run is then known to end while a publication is under way.
// The hold lasts HEARTBEAT_HOLD_MS milliseconds; "heartbeat_held" appears in the working folder
// when it begins.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

int rename(const char* from, const char* to)
{
    static int held;
    int (*next)(const char*, const char*) = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    if (strstr(from, "psx_freeze_heartbeat.json.tmp-") && !__atomic_exchange_n(&held, 1, __ATOMIC_SEQ_CST)) {
        const char* text = getenv("HEARTBEAT_HOLD_MS");
        const long ms = text ? atol(text) : 0;
        const int fd = open("heartbeat_held", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0)
            close(fd);
        struct timespec hold = {ms / 1000, (ms % 1000) * 1000000L};
        while (nanosleep(&hold, &hold) != 0) {
        }
    }
    return next(from, to);
}
