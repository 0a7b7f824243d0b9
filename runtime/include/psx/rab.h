// Adaptive resampling ring between the SPU's 44.1 kHz frames and the host device rate: a polyphase
// windowed-sinc reader whose step is trimmed by a PI servo that holds the fill at a target.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RabConfig {
    int32_t channels;       /* 1 or 2 */
    double in_rate;         /* Hz */
    double out_rate;        /* Hz */
    int32_t taps;           /* even, >= 4 */
    int32_t phases;         /* >= 16 */
    double target_ms;       /* fill the servo holds */
    double max_ms;          /* fill the ring must hold before it drops */
    double kp;              /* proportional gain */
    double ki;              /* integral gain */
    double max_adjust;      /* largest ratio adjustment, as a fraction */
    double smooth_ms;       /* time constant of the error smoothing */
    double slew_pct_per_s;  /* largest change of the adjustment, percent per second */
    double deadband_ms;     /* fill error ignored within this distance of the target */
    double unused0, unused1;
} RabConfig;

typedef struct RabStats {
    uint64_t frames_pushed;
    uint64_t frames_pulled;
    uint64_t underrun_frames;
    uint64_t overflow_frames;
    double fill_ms;  /* at the last pull */
    double adjust;   /* at the last pull */
} RabStats;

typedef struct RabRing {
    RabConfig cfg;
    int32_t half;
    float* table;  /* taps x phases, phase-major */
    float* ring;   /* capacity x channels, interleaved */
    int64_t capacity;
    uint64_t write_pos;  /* frames ever written */
    double read_pos;     /* fractional frame index on the same scale */
    double step;         /* input frames per output frame */
    double smoothed;
    double adjust;
    double integral;
    double gain;
    int32_t started;
    float last[2];
    RabStats stats;
} RabRing;

enum {
    RAB_ERR_NULL = 1,
    RAB_ERR_CHANNELS = 2,
    RAB_ERR_TAPS = 3,
    RAB_ERR_PHASES = 4,
    RAB_ERR_RATE = 5,
    RAB_ERR_TABLE_ALLOC = 6,
    RAB_ERR_RING_ALLOC = 7,
};

void rab_config_defaults(RabConfig* cfg);
/* 0, or one of the RAB_ERR_ codes; the ring owns its buffers until rab_free. */
int rab_init(RabRing* ring, const RabConfig* cfg);
void rab_free(RabRing* ring);
double rab_fill_ms(const RabRing* ring);
/* Drops the oldest frames when full; returns count. */
int rab_push(RabRing* ring, const int16_t* frames, int count);
/* Always writes `frames` frames: silence before the first fill reaches the target, a fade on underrun. */
int rab_pull(RabRing* ring, int16_t* out, int frames);
void rab_get_stats(const RabRing* ring, RabStats* dst);

#ifdef __cplusplus
}
#endif
