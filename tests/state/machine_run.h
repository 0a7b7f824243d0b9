// Runs the busy-machine guest (drive streaming with warm routes, sound voices with sweeps, movie
// decoding) for a stretch of guest time and reports what determinism checks compare: RAM, the device
// digests and the cycles of every interrupt raised. At each safe point of the interrupt check an action
// may save, load or digest the machine.
#pragma once

#include "psx/cpu_state.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velmora::test {

struct IrqTime {
    uint64_t cycle;
    uint8_t line;
    bool operator==(const IrqTime&) const = default;
};

struct MachineRun {
    std::string disc;        // image mounted after the reset
    int disc_speed = 2;      // speed divisor: 0 = the instant budget
    int instant_rate = 32;   // sectors per frame at divisor 0
    bool warm_routes = true; // the routes that match the guest's Setlocs
    uint64_t stop_cycles = 0;  // 0: until the guest ends its rounds
    // Called at every safe point (count from 0); may call machine_run_keep and machine_run_rewind.
    std::function<void(CPUState* ctx, uint32_t pc, uint64_t safe_point)> at_safe_point;
};

struct MachineOutcome {
    std::vector<uint8_t> ram;
    std::vector<uint32_t> digests;
    std::vector<IrqTime> irqs;
    uint64_t safe_points = 0;
    uint64_t loads = 0;
    uint32_t rounds = 0;  // rounds the guest completed
    uint32_t result = 0;  // the guest's return value (0x600D when it ended its rounds)
};

// Writes a 200-sector image whose sectors are told apart by their bytes; returns its path.
std::string machine_run_disc(const std::string& folder);
bool run_machine(const MachineRun& run, MachineOutcome& out, std::string& error);
// Saves the machine here into the run's one kept state.
bool machine_run_keep(CPUState* ctx, uint32_t pc, bool raw);
// Loads the kept state: guest time goes back to it, and interrupts recorded after it are forgotten.
// Does not return when the load succeeds.
void machine_run_rewind(CPUState* ctx);
// Every device digest, in a fixed order.
std::vector<uint32_t> machine_digests(const CPUState* ctx);

}  // namespace velmora::test
