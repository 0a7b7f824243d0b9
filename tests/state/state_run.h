// Runs a guest fixture through the machine session with savestate actions at the interrupt check's
// safe points: saves, a load that restarts the guest, per-frame checks and a stop after a number of
// frames since the run (or the load) began.
#pragma once

#include "core_session.h"
#include "psx/cpu_state.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velmora::test {

struct StateRun {
    std::string fixture;                 // name of the .exe under the fixture folder
    uint64_t stop_frames = 0;            // stop at the first safe point this many frames after the start
    // Or stop once guest time reaches this cycle (the run's own budget stop, which does not depend
    // on the interrupt check's poll cadence), or, with neither, when the guest ends; the final state
    // is then taken after the run.
    uint64_t stop_cycles = 0;
    const std::vector<uint8_t>* load = nullptr;  // restored at the first safe point
    // Called at every safe point with the frames run so far (since the start or the load).
    std::function<void(CPUState* ctx, uint32_t pc, uint64_t frames)> at_safe_point;
    // Filled at the stop: raw state and safe point count.
    std::vector<uint8_t> final_raw;
    uint64_t safe_points = 0;
    bool load_refused = false;
    bool stopped = false;
};

// Resets the machine, loads the fixture and runs it; false with a message on set-up errors.
bool run_state_fixture(StateRun& run, std::string& error);
// The context the runs use; after a run it holds the CPU as the run left it.
CPUState& state_run_context();

}  // namespace velmora::test
