// Services of the savestate layer that the machine calls: the player's savestate requests and the
// determinism self-check at the safe point, the disc part of slot names, the armed boot-state
// capture and the rollback engine's resume addresses. Each entry gives the neutral answer (no
// request, no self-check, no rollback) until the module owning it fills it at start-up.
#pragma once

#include <stdint.h>

struct CPUState;

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxStateUpcalls {
    // Carries out a pending savestate request at the safe point (a load does not return).
    void (*savestate_poll)(struct CPUState* ctx, uint32_t pc_hint);
    // The disc whose slots are in use: n > 0 a disc of a set, n <= 0 none.
    void (*savestate_disc_scope)(int n);
    // Advances the determinism self-check at the safe point; 0 while it has nothing to do.
    int (*selfcheck_poll)(struct CPUState* ctx, uint32_t pc_hint);
    int32_t (*selfcheck_enabled)(void);
    // Writes the armed boot-state capture once (when the game starts).
    void (*boot_state_capture)(struct CPUState* ctx);
    // During a top-level resume: a dispatchable resume address into *pc and 1, else 0.
    int (*rb_recover_null_pc)(struct CPUState* ctx, uint32_t* pc);
    // The last good basic block the rollback engine recorded, 0 when none.
    uint32_t (*rb_sticky_bb_pc)(void);
} PsxStateUpcalls;
extern PsxStateUpcalls g_psx_state_upcalls;
// Non-null entries of upcalls replace the ones held.
void psx_core_set_state_upcalls(const PsxStateUpcalls* upcalls);

#ifdef __cplusplus
}
#endif
