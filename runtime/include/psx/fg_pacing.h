// Frame-generation pacing: how many in-between frames fit into one guest frame interval, when each
// is due, and how generation backs off after trouble. Pure functions over small plain records;
// times are seconds unless a name says nanoseconds, rates are Hz. -1e30 means "never" in every
// time field (compare against -1e29).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Blocks generation for a growing time after a failure.
typedef struct FgBreaker {
    double open_at;     // generation allowed again at or after this time
    double delay;       // length of the last block
    double last_end;    // open-at time set by the last effective trip
    double base;        // first block length
    double max_delay;   // upper bound of a block
    double window;      // a trip this soon after the last block doubles the delay
    int32_t trips;      // every trip, also those during a block
    const char* reason; // reason of the last trip (static text, not owned)
} FgBreaker;

// Running estimate of one generated frame's cost, with probing while over budget.
typedef struct FgCostModel {
    double estimate;    // exponential average in seconds; 0 = no sample yet
    int32_t samples;
    int32_t skipped;    // samples dropped while cold
    int32_t probes;
    int32_t cold;       // coming samples to drop
    int32_t probing;    // 1 while a probe is open
    double over_since;  // first seen over budget; -1.0 = not over
    double probe_time;
    double probe_wait;  // doubles on a failed probe
    double probe_base;
    double probe_max;
    int32_t clamp_outliers;  // non-zero: a sample is limited to four times the estimate
} FgCostModel;

// Upper limit on generated frames per guest frame: lowered at once, raised one step per hold.
typedef struct FgCeiling {
    int32_t current;
    int32_t maximum;
    double changed_at;
    double hold;
} FgCeiling;

// Expected arrival of the next guest frame boundary.
typedef struct FgPace {
    double expected;
    int32_t started;
} FgPace;

int fg_plan(double interval, double rate, double real_cost, double gen_cost, double fraction, int ceiling);
double fg_step_s(double interval, double rate, int n);
int fg_slots(double interval, double refresh);
double fg_plan_hz(double interval, double refresh);
uint64_t fg_next_due(uint64_t due, uint64_t now, uint64_t step);
double fg_clock_phase(uint64_t elapsed, uint64_t step, uint64_t interval);

void fg_breaker_init(FgBreaker* b, double base, double maximum, double window);
double fg_breaker_trip(FgBreaker* b, double now, const char* reason);
int fg_breaker_open(const FgBreaker* b, double now);

void fg_cost_init(FgCostModel* c, double probe_base, double probe_max);
void fg_cost_cold(FgCostModel* c, int n);
void fg_cost_add(FgCostModel* c, double sample, double budget);
double fg_cost_estimate(FgCostModel* c, double now, double budget);

int fg_pace_note(FgPace* p, double now, double interval, double slack);

void fg_ceiling_init(FgCeiling* c, int n, double hold);
void fg_ceiling_trip(FgCeiling* c, int failed, double now);
int fg_ceiling_get(FgCeiling* c, double now);

#ifdef __cplusplus
}
#endif
