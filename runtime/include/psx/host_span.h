// Host profile spans: timed stretches of host work, kept when they last 50 microseconds or more.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum HostSpanKind {
    HOST_SPAN_DISC_READ = 16,  // one disc sector read; the argument is the LBA
} HostSpanKind;

// Host time in microseconds since the first span, as the start of a span.
uint64_t host_span_begin(void);
// Records a span of kind that began at start, with its argument.
void host_span_end(HostSpanKind kind, uint64_t start, int arg);

#ifdef __cplusplus
}
#endif
