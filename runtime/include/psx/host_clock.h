// Monotonic host time.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Nanoseconds on a monotonic clock with an arbitrary origin.
uint64_t host_clock_ns(void);
// Sleeps until host_clock_ns() reaches deadline_ns (returns at once when it already has).
void host_clock_sleep_until(uint64_t deadline_ns);
// Sleeps about the given time; 0 returns at once.
void psx_host_sleep_micros(uint32_t micros);

#ifdef __cplusplus
}
#endif
