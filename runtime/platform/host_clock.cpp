/*
 * Sleeps and time readings all use CLOCK_MONOTONIC, so host_clock_ns plus a span makes a valid
 * deadline.
 */
#include "psx/host_clock.h"

#include <cerrno>
#include <ctime>

extern "C" void psx_host_sleep_micros(uint32_t micros)
{
    if (micros == 0)
        return;
    timespec ts{time_t(micros / 1000000u), long(micros % 1000000u) * 1000L};
    // An interrupted sleep leaves the remaining time in ts, so the retry does not start over.
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
    }
}

extern "C" uint64_t host_clock_ns(void)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

extern "C" void host_clock_sleep_until(uint64_t deadline_ns)
{
    timespec ts;
    ts.tv_sec = time_t(deadline_ns / 1000000000u);
    ts.tv_nsec = long(deadline_ns % 1000000000u);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}
