// The host entry points a rollback controller is given: fourteen pointer-sized slots in fixed order,
// the last seven being the input-contract hook record.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct RNetInputRow;
struct RNetInputContractParams;

typedef struct RNetInputContractHooks {
    void* user;
    int (*hook_same_predicted)(void* user, const struct RNetInputRow* actual, int loose,
                               const struct RNetInputContractParams* params);
    int (*hook_changed)(void* user, const struct RNetInputRow* actual, int loose,
                        const struct RNetInputContractParams* params);
    int (*hook_small)(void* user, int dx, int dy, int jitter_tolerance, int predicted);
    int (*hook_veto)(void* user, const struct RNetInputRow* predicted);
    int (*hook_predicted_drift)(void* user, const struct RNetInputRow* predicted);
    int (*hook_strict)(void* user, const struct RNetInputRow* actual, int threshold,
                       const struct RNetInputContractParams* params);
} RNetInputContractHooks;

typedef struct RNetRbHostCallbacks {
    void* user;
    // Snapshot of the machine for the tick into a malloc'd buffer the ring then owns.
    int (*host_save_state)(void* user, uint32_t tick, uint8_t** out_data, uint64_t* out_size);
    int (*host_load_state)(void* user, uint32_t tick, const uint8_t* data, uint64_t size);
    int (*host_advance_sim)(void* user);
    uint32_t (*host_state_digest)(void* user);
    int (*host_hash_confirm_through)(void* user, uint32_t tick);
    int (*host_get_input_row)(void* user, uint32_t seat, uint32_t tick, struct RNetInputRow* out);
    RNetInputContractHooks contract;
} RNetRbHostCallbacks;

#ifdef __cplusplus
static_assert(sizeof(RNetRbHostCallbacks) == 14 * sizeof(void*));
}
#endif
