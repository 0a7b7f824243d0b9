// Guest cycle scale: CPU work charged as 1/n of its cycles while the devices keep their rates.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_GCS_MAX 64u
#define PSX_GCS_RAM_GATES 8
#define PSX_GCS_ONE_Q16 0x10000u  // reciprocal of divisor 1: scaling is off

// A condition on a guest RAM word, tested at every vblank.
typedef struct CycleScaleRamGate {
    uint32_t addr;  // physical
    uint32_t size;  // 1, 2 or 4
    uint32_t mask;  // cut to the size
    uint32_t value; // already masked
} CycleScaleRamGate;

// The dynamic part saved by savestates and render passes.
typedef struct CycleScaleSnapshot {
    uint32_t frac;
    uint32_t gate_open;
    uint32_t ram_open;
} CycleScaleSnapshot;

typedef uint32_t (*CycleScaleRamReader)(uint32_t addr, uint32_t size);

// Reciprocal of the live divisor in 16.16; PSX_GCS_ONE_Q16 when the divisor is 1.
extern uint32_t g_psx_gcs_recip_q16;
// Running fraction of scaled charges (low 16 bits).
extern uint32_t g_psx_gcs_frac;
// Scaled per-instruction charges may be batched.
extern int32_t g_psx_gcs_batch;

void psx_guest_cycle_scale_set(uint32_t n);
void psx_guest_cycle_scale_set_gated(int flag);
void psx_guest_cycle_scale_gate_open(int flag);
// Mod form: refused (returning the scope) while the caller runs in host-output scope.
int32_t psx_mod_set_guest_cycle_scale_gate(int flag);
void psx_guest_cycle_scale_set_ram_reader(CycleScaleRamReader fn);
// 1 when added; 0 for a ninth gate, a size other than 1, 2 or 4, a misaligned address or one
// outside the first 8 MiB.
int psx_guest_cycle_scale_ram_gate_add(uint32_t addr, uint32_t size, uint32_t mask, uint32_t value);
void psx_guest_cycle_scale_ram_gate_clear(void);
// Re-tests the RAM gates (vblank event).
void psx_guest_cycle_scale_vblank(void);
uint32_t psx_guest_cycle_scale(void);
uint32_t psx_mod_guest_cycle_scale(void);
uint32_t psx_guest_cycle_scale_config(void);
void psx_guest_cycle_scale_snapshot(CycleScaleSnapshot* out);
// Returns the reciprocal in force afterwards.
uint32_t psx_guest_cycle_scale_restore(const CycleScaleSnapshot* in);
// The batch setting as PSX_GCS_BATCH overrides it: its first-character-one test when the
// variable is set, else `configured`. Read once.
int32_t psx_guest_cycle_scale_batch_from_env(int32_t configured);

#ifdef __cplusplus
}
#endif
