// Audio trace: four sample taps and a typed event ring over the SPU, the CD-audio input, SPU DMA
// and the host pump.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define AUDIO_TRACE_EVENT_RING_SIZE 524288u

/* Taps: 0 SPU output, 1 CD-audio pushes, 2 frames sent to the host device, 3 the SPU's dry voice sum. */
enum {
    AUDIO_TAP_SPU_OUT = 0,
    AUDIO_TAP_CD_IN = 1,
    AUDIO_TAP_HOST = 2,
    AUDIO_TAP_DRY = 3,
};

enum {
    AUDIO_EV_SPU_WRITE = 1,
    AUDIO_EV_PUMP = 2,
    AUDIO_EV_PUMP_SKIP = 3,
    AUDIO_EV_UNDERRUN = 4,
    AUDIO_EV_MUTE = 5,
    AUDIO_EV_UNMUTE = 6,
    AUDIO_EV_CD_PUSH = 7,
    AUDIO_EV_SPU_DMA_WRITE = 8,
    AUDIO_EV_CD_SILENT_RUN = 9,
    AUDIO_EV_SINK_PUMP = 10,
    AUDIO_EV_SPU_DMA_READ = 11,
};

typedef struct AudioTraceEvent {
    uint64_t seq;
    uint64_t tap0_frames;
    uint32_t frame;
    uint16_t type;
    uint16_t zero;
    int32_t value;
    uint32_t extra;
} AudioTraceEvent;

typedef struct AudioTraceStats {
    uint64_t frames[4];
    uint64_t nonzero[4];
    uint64_t loud[4];
    uint32_t peak[4];
    uint64_t pump_calls, pump_skips, underruns;
    uint32_t high_water;
    uint32_t low_water;  /* 0 when unset */
    uint64_t mute_events, unmute_events, event_total;
} AudioTraceStats;

void audio_trace_init(void);
void audio_trace_note_frame(uint32_t frame);
void audio_trace_pcm(int tap, const int16_t* frames, int count);
void audio_trace_event(uint16_t type, int32_t value, uint32_t extra);
void audio_trace_set_tap_rate(int tap, int rate);
int audio_trace_tap_rate(int tap);
uint64_t audio_trace_tap_total(int tap);
uint64_t audio_trace_events_total(void);
uint32_t audio_trace_events_get(AudioTraceEvent* dst, uint32_t max);
void audio_trace_get_stats(void* dst168);
/* Writes nothing: WAV dumps are not part of this build. */
int audio_trace_dump_wav(int tap, const char* path, uint32_t frames);

#ifdef __cplusplus
}
#endif
