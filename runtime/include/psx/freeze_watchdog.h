// Freeze watchdog: a thread that samples the emulator's progress every 100 ms, keeps
// psx_freeze_heartbeat.json current, recognises wedges and writes freeze dumps.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_FREEZE_HEARTBEAT_FILE "psx_freeze_heartbeat.json"

enum {
    FREEZE_RING_SAMPLES = 64,
    FREEZE_WINDOW_SAMPLES = 20,  // classification window: 2 s of samples
    FREEZE_NO_DIVERSITY = -1,    // 0xFFFFFFFF: no diversity computed
};

typedef enum WedgeKind {
    WEDGE_NONE = 0,
    WEDGE_HARD_FREEZE = 1,    // the frame counter did not advance over the window
    WEDGE_REENTRY_STORM = 2,  // more than 20,000 exception re-entry blocks per frame
    WEDGE_SLOW_FRAMES = 3,    // fewer than 10 frames over the window
    WEDGE_FATAL = 4,          // the dump asked for by a fatal halt or a crash handler
    WEDGE_SPIN_FREEZE = 5,    // frames advance but the guest's execution state never changes
} WedgeKind;

typedef struct HeartbeatSample {
    uint64_t frame;
    uint64_t cyc;
    uint64_t exc_re;
    uint64_t dirty_insns;
    uint32_t cur_fn;
    uint32_t store_pc;
    uint32_t i_stat;
    uint16_t sio_stat, sio_ctrl;
    uint8_t in_exc;
    uint8_t mc_max;
    int64_t wall;
    uint64_t tcp_ms;
    uint16_t t1_count;
    uint64_t t1_irq_fired;
    uint64_t gcp_total;
} HeartbeatSample;

typedef struct FreezeDumpPolicy {
    uint32_t written, failed, suppressed;
    uint32_t clear_streak;
    uint32_t episode_kind;
    uint32_t pending;
    uint32_t failures_soft, failures_hard;
    uint32_t exhausted_soft, exhausted_hard;
    uint32_t in_episode;
} FreezeDumpPolicy;

// The name of a wedge kind ("unknown" outside 1..5).
const char* freeze_wedge_kind_name(unsigned kind);
// Classifies n samples, oldest first. diversity is 0xFFFFFFFF when none was computed; mdec_probe
// (may be null) answers whether the video decoder was active within the given number of frames.
unsigned freeze_wedge_classify(const HeartbeatSample* s, unsigned n, unsigned diversity, int (*mdec_probe)(unsigned));
// Adds value to a set of at most nine; 1 once nine distinct values are held.
int freeze_distinct_add(uint32_t* set, unsigned* count, uint32_t value);
// Distinct guest functions among profiler samples max(lo, oldest)..hi-1 whose reader answers with
// the in-exception flag clear; 0xFFFFFFFF when none qualified.
unsigned freeze_window_fn_diversity(uint64_t lo, uint64_t hi, uint64_t oldest,
                                    int (*read)(uint64_t n, uint32_t* fn, int* in_exc));
// 1 when a dump of this kind is to be written now.
int freeze_dump_policy_observe(FreezeDumpPolicy* p, unsigned kind, int fatal_seen);
void freeze_dump_policy_record_result(FreezeDumpPolicy* p, int ok);
// "psx_freeze_dump_<run>_<wall>_<seq>.json"; 1 only when it fits.
int freeze_dump_format_path(char* out, unsigned size, const char* run_name, int64_t wall, unsigned sequence);

// Starts the watchdog once per process on behalf of the calling (emulator) thread. A non-empty
// run name replaces "psx-runtime" (31 characters at most).
void freeze_heartbeat_start(const char* run_name);
// Emulation is held by a host loop (1) or runs (0); returns paused != 0.
int freeze_heartbeat_set_paused(int paused);
// Once per process: a dump of kind "fatal" from the calling thread.
void freeze_heartbeat_fatal_dump(const char* reason);
// The emulator thread registered by freeze_heartbeat_start (or by whoever published the CPU);
// 1 when the calling thread is it, or when none is registered.
int freeze_on_emulator_thread(void);
void freeze_register_emulator_thread(void);

#ifdef __cplusplus
}
#endif
