// Services of upper layers that the rollback engine calls: a table per layer whose entries give the
// neutral answer (what the engine sees while no netplay session or native overlay code is present)
// until that layer fills them at start-up.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The netplay session: its sim tick and peer seats, the live local pad, the coordinated-load and
// admission state, the wrong guesses handed back, the content gate, the lasting-fork persistence
// and the CD-ROM trace window.
typedef struct PsxRbNetplayUpcalls {
    // The session's sim tick (0 without a match).
    uint32_t (*sim_tick)(void);
    // Seats the peers occupy, one bit each.
    uint32_t (*peer_seats)(void);
    // 1 and the buttons while a live local pad is held; else 0 and *out = 0xFFFF.
    int (*live_pad_buttons)(uint16_t* out);
    // 1 from a coordinated load's hash probe until the peers resume after it.
    int (*coordinated_load_open)(void);
    // 1 when the tick a live realign resumes at may run.
    int (*live_realign_admit)(void);
    // The tick that ran while the engine moved the session back is no longer admitted.
    void (*withdraw_admission)(void);
    // The wrong guess at tick of the seat whose episode yielded a tie-break.
    void (*rewind_yielded)(uint32_t tick, int seat);
    // A received content-identity part; 1 when consumed.
    int (*content_note)(uint32_t epoch_id, uint32_t mismatch_tick, uint32_t load_tick, uint32_t target_tick,
                        uint8_t corrected_slot, uint8_t kind, uint8_t flags);
    // Restarts or clears the persistence of a lasting core fork.
    void (*fork_recovery_restart)(void);
    void (*fork_recovery_clear)(void);
    // Opens the CD-ROM trace window from sim for span ticks (0: the configured span).
    void (*cd_bisect_arm)(uint32_t sim, uint32_t span);
} PsxRbNetplayUpcalls;
extern PsxRbNetplayUpcalls g_psx_rb_netplay_upcalls;
// Entries the caller gives (non-null) replace the ones held.
void psx_rb_set_netplay_upcalls(const PsxRbNetplayUpcalls* upcalls);

// Native overlay code: a snapshot load forgets the remembered dispatch misses.
typedef struct PsxRbNativeCodeUpcalls {
    void (*clear_lazy_miss)(void);
} PsxRbNativeCodeUpcalls;
extern PsxRbNativeCodeUpcalls g_psx_rb_native_code_upcalls;
void psx_rb_set_native_code_upcalls(const PsxRbNativeCodeUpcalls* upcalls);

#ifdef __cplusplus
}
#endif
