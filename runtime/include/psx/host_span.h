// Host profile: a microsecond clock, timed spans of host work and per-frame wall-clock stamps.
// Writers on any thread never wait: a record whose slot is busy is dropped.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum HostSpanKind {
    HOST_SPAN_NONE = 0,
    HOST_SPAN_AUTOCAPTURE_TICK = 1,
    HOST_SPAN_PROVIDER_POLL = 2,
    HOST_SPAN_PUBLISH_COMMIT = 3,
    HOST_SPAN_LOADER_RESCAN = 4,
    HOST_SPAN_DLL_REGISTER = 5,
    HOST_SPAN_LAZY_LOAD = 6,
    HOST_SPAN_CAPTURE_ON_DMA = 7,
    HOST_SPAN_CAPTURE_BEFORE_DMA = 8,
    HOST_SPAN_AC_REQUEST = 9,
    HOST_SPAN_AC_DONE_JOIN = 10,
    HOST_SPAN_AC_PREPARE_IMAGE = 11,
    HOST_SPAN_AC_CHILD = 12,
    HOST_SPAN_OVERLAY_DISPATCH = 13,
    HOST_SPAN_MOD_WORK = 14,
    HOST_SPAN_FRAME_PRESENT = 15,
    HOST_SPAN_DISC_READ = 16,  // one disc sector read; the argument is the LBA
} HostSpanKind;

typedef struct HostSpan {
    uint64_t start_us;
    uint32_t dur_us;  // 0xFFFFFFFF when longer
    uint32_t frame;
    uint32_t arg;
    uint16_t kind;
    uint16_t on_emu_thread;
} HostSpan;

typedef struct HostSample {
    uint64_t rva;
    uint32_t frame;
    uint32_t pass;
} HostSample;

// Microseconds since the process's first clock reading (which reads 0).
uint64_t host_clock_us(void);

// The start of a span (a clock reading).
uint64_t host_span_begin(void);
// Records a span of kind that began at start, unless it lasted under 50 microseconds.
void host_span_end(HostSpanKind kind, uint64_t start, int arg);
void host_span_record(int kind, uint64_t start_us, uint64_t dur_us, uint32_t arg);
uint64_t host_span_total(void);
// 1 and the span when span n is still in the ring and not busy, else 0.
int host_span_get(uint64_t n, HostSpan* out);
const char* host_span_kind_name(unsigned kind);

// One stamp per host frame, from the thread running the frame step.
void host_frame_stamp(uint32_t frame, uint32_t value_a, uint32_t value_b);
uint64_t host_frame_stamp_total(void);
int host_frame_stamp_get(uint64_t n, uint32_t* frame, uint64_t* time_us, uint32_t* value_a, uint32_t* value_b,
                         uint32_t* page_faults, uint32_t* read_kib);

// No host sampler on this platform: the interface answers "unsupported" and empty.
void host_sampler_start(void);
int host_sampler_supported(void);
uint64_t host_sampler_seq(void);
void* host_sampler_image_base(void);
int host_sampler_get(uint64_t n, HostSample* out);

#ifdef __cplusplus
}
#endif
