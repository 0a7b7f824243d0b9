// Rollback input history: one 128-tick ring of rows per seat, with predictions (invented rows),
// promotion of authoritative rows and per-seat neutral rows; the conversion between the netplay pad
// and a row; and the input contract, the rules that decide whether an authoritative row that
// differs from the prediction used for its tick is worth a rollback or may replace it in place.
// Main thread only; no allocation.
#pragma once

#include <stdint.h>

#include "psx/net_pad.h"
#include "psx/rnet_rb_host.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RNET_IH_SEATS 8u
#define RNET_IH_RING 128u

// 16 bytes; zero-filled before it is set. x and y are offsets from the centre 0x80.
typedef struct RNetInputRow {
    uint32_t tick;
    uint16_t buttons;  // active low, 0xFFFF = nothing pressed
    int8_t x;
    int8_t y;
    uint8_t predicted;  // 1 for an invented row
    uint8_t valid;
    uint8_t pad_mode;  // below 4
    uint8_t axis3;     // raw
    uint8_t axis4;     // raw
    uint8_t spare[3];
} RNetInputRow;

typedef struct RNetInputHistory {
    RNetInputRow rows[RNET_IH_SEATS][RNET_IH_RING];  // seat s, tick t: rows[s][t % 128]
    uint32_t seat_count;                              // 1..8
    uint32_t invented;
    uint32_t promoted;
    RNetInputRow neutral[RNET_IH_SEATS];  // what a seat is assumed to give when nothing is known
} RNetInputHistory;

typedef struct RNetInputContractRow {
    uint32_t tick;
    uint16_t buttons;
    int8_t x;
    int8_t y;
    uint8_t predicted;
} RNetInputContractRow;

typedef struct RNetInputContractParams {
    uint32_t rest_threshold;        // both axes within it: the stick is at rest (strict rules)
    uint32_t loose_rest_threshold;  // the same for the loose rules
    uint32_t jitter_tolerance;
    uint32_t drift_tolerance;
    uint32_t analog_deadzone;  // both axes within it: the stick does not look analog
    uint32_t sign_threshold;   // axes this far out must point the same way to share an intent
    uint32_t spare_threshold;  // no rule reads it
    uint32_t flip_threshold;   // an x axis beyond it on both sides may not change sign
    uint32_t max_axis_delta;   // a larger per-axis difference is always significant
    uint32_t dash_gate;        // the x magnitude between walking and dashing
    uint8_t digital_axis;      // an axis at exactly +-this is digitally driven; 0 disables the test
} RNetInputContractParams;

// Decisions of rnet_input_contract_stick_replace_decide: 0 = significant, 1 = identical row over a
// prediction claimed by the hook, 2..9 = the actual row may replace the prediction in place.
enum {
    RNET_STICK_SIGNIFICANT = 0,
    RNET_STICK_SAME_PREDICTED = 1,
    RNET_STICK_IDENTICAL = 2,
    RNET_STICK_CHANGED = 3,
    RNET_STICK_SMALL = 4,
    RNET_STICK_JITTER = 5,
    RNET_STICK_DRIFT = 6,
    RNET_STICK_PREDICTED_DRIFT = 7,
    RNET_STICK_STRICT_HOOK = 8,
    RNET_STICK_INSIGNIFICANT = 9,
};

void rnet_ih_reset(RNetInputHistory* ih, uint32_t seat_count);
int rnet_ih_set_neutral(RNetInputHistory* ih, uint32_t seat, const RNetInputRow* row);
int rnet_ih_put(RNetInputHistory* ih, uint32_t seat, const RNetInputRow* row);
int rnet_ih_get(const RNetInputHistory* ih, uint32_t seat, uint32_t tick, RNetInputRow* out);
// 1 when the seat's ring entry for tick already holds a later tick: that tick's row is gone for good.
// Put, promote and the inventions refuse such a tick (0) and keep the later row.
int rnet_ih_aged_out(const RNetInputHistory* ih, uint32_t seat, uint32_t tick);
int rnet_ih_invent_hold_last(RNetInputHistory* ih, uint32_t seat, uint32_t tick, RNetInputRow* out);
int rnet_ih_invent_idle(RNetInputHistory* ih, uint32_t seat, uint32_t tick, RNetInputRow* out);
int rnet_ih_promote(RNetInputHistory* ih, uint32_t seat, const RNetInputRow* row);
void rnet_ih_frame_to_contract(const RNetInputRow* row, RNetInputContractRow* out);

int netplay_ih_pad_to_frame(const PsxNetPad* pad, uint32_t tick, int predicted, RNetInputRow* out);
void netplay_ih_frame_to_pad(const RNetInputRow* row, PsxNetPad* out);

void rnet_input_contract_params_init_defaults(RNetInputContractParams* p);
int rnet_input_contract_stick_looks_analog(int x, int y, const RNetInputContractParams* p);
int rnet_input_contract_stick_same_analog_intent(int x1, int y1, int x2, int y2, const RNetInputContractParams* p);
int rnet_input_contract_stick_dash_gate_disagree_x(int x1, int x2, const RNetInputContractParams* p);
int rnet_input_contract_stick_replace_is_release(const RNetInputContractRow* predicted,
                                                 const RNetInputContractRow* actual, const uint32_t* threshold);
int rnet_input_contract_correction_is_significant(const RNetInputContractRow* predicted,
                                                  const RNetInputContractRow* actual, int loose,
                                                  const RNetInputContractParams* p);
// Class 0 buttons, 1 release, 2 leaves rest, 3 jitter, 4 drift, 5 anything else.
int rnet_input_contract_classify_correction(const RNetInputContractRow* predicted,
                                            const RNetInputContractRow* actual, const RNetInputContractParams* p);
// Takes whole rows because the policy hooks see them.
int rnet_input_contract_stick_replace_decide(const RNetInputRow* predicted, const RNetInputRow* actual, int loose,
                                             const RNetInputContractParams* p, const RNetInputContractHooks* hooks);

#ifdef __cplusplus
static_assert(sizeof(RNetInputRow) == 16);
}
#endif
