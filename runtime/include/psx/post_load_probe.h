// A watch over the host frames after a savestate load: per-frame counter deltas, frames in which the
// GPU received no command words (stalls) and where the guest was meanwhile, printed to standard error.
#pragma once

#include <stdint.h>

// Counters whose growth each probe reports.
struct PostLoadProbeCounters {
    uint64_t gp0, vb_raise, vb_deliver, vb_ack, dirty_blocks, dirty_insns, dirty_pumps, stores;
    uint64_t chk[6];  // entries, fast-skip, fn returns, mid checks, evaluations, deliveries
    uint64_t cycles;
    uint64_t ci[6];  // unit, suppressed, none, status register, deliveries, entries
    uint64_t adv_calls, adv_sum, svc_calls;
    uint32_t adv_max_chunk;  // read and reset by the reader
    uint64_t idle_n, idle_cycles, hz_n, hz_cycles;
};

// Where the guest is, read as current values.
struct PostLoadProbeGuest {
    uint32_t live, ra, sr, cause, tcb;
    int32_t gp9f8, gpA48;
    uint32_t irq_pc, resume, func, store, idle;
    int32_t unit, disp, exc, cool;
    uint32_t fb_w, fb_h, fb_x, fb_y;
    int32_t dis, d24, rect_dirty;
    int32_t cd_pend, cd_cmd, cd_dly, cd_read, cd_rdly, xa, wait, boost;
    uint32_t istat, imask;
};

struct PostLoadProbePresent {
    uint64_t skip, swap, marks;
    int32_t force;
};

// Readers of the machine; a test hands its own (null: the machine's own).
struct PostLoadProbeSource {
    void (*counters)(PostLoadProbeCounters* out);
    void (*guest)(PostLoadProbeGuest* out);
    void (*present)(PostLoadProbePresent* out);
};
void post_load_probe_set_source(const PostLoadProbeSource* source);

// The probe of one host frame, taken when the scope closes: turbo = loading was accelerated this
// frame, reached = the frame reached its present step.
struct PostLoadProbeScope {
    bool turbo = false;
    bool reached = false;
    PostLoadProbeScope() = default;
    PostLoadProbeScope(const PostLoadProbeScope&) = delete;
    PostLoadProbeScope& operator=(const PostLoadProbeScope&) = delete;
    ~PostLoadProbeScope();
};

// Probes still to run (0 or below: idle).
int post_load_probe_remaining(void);

extern "C" {
// Arms the probe for the next vblanks host frames with fresh baselines (0 idles it).
void host_post_load_probe_arm(int vblanks);
void post_load_probe_stall_pc_dump(const char* label);
void post_load_probe_live_pc_dump(const char* label);
}
