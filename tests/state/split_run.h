// Runs a guest fixture with the devices caught up at chosen points (none beyond the machine's own,
// random cycles, every I/O access, every cycle, the profiler's sampler) and records what a run
// must not change with them: every device's digest at every vblank and at the end, the interrupts
// raised and delivered with their cycles, and each I/O read whose value differs from the last read
// of its address.
#pragma once

#include "psx/cpu_state.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velmora::test {

enum class Split {
    kNone,        // the machine's own catch-ups
    kRandom,      // catch-ups at cycles drawn from the seed (dense and sparse runs of them)
    kEveryAccess, // every I/O access catches the devices up in full
    kEveryCycle,  // exact stepping: one cycle at a time
    kSampler,     // the guest cycle profiler on
    kDigests,     // every device digested at every host poll of the interrupt check
    kSaves,       // a state saved at every host poll
    kReloads,     // a state saved and loaded at once at the first host poll of every frame and at
                  // host polls past cycles drawn from the seed (raw and compressed in turn)
    kIdleSkip,    // idle-loop skipping on
};

const char* split_name(Split s);

// The device parts compared, in this order.
constexpr int kSplitParts = 13;
extern const char* const kSplitPartNames[kSplitParts];
using SplitDigests = std::array<uint32_t, kSplitParts>;
SplitDigests split_digests(const CPUState* ctx);

struct SplitRead {
    uint64_t cycle;
    uint32_t addr;
    uint32_t value;
    bool operator==(const SplitRead&) const = default;
};

// Device and interrupt records of the event ring (deliveries, line raises, DMA starts and ends,
// scheduled events taken and queued).
struct SplitEvent {
    uint64_t cycle;
    uint16_t kind;
    uint8_t detail;
    uint32_t aux;
    bool operator==(const SplitEvent&) const = default;
};

struct SplitRun {
    std::string fixture;       // .exe under the fixture folder
    uint64_t frames = 0;       // stop at this vblank; 0: when the guest ends
    Split split = Split::kNone;
    uint32_t seed = 0;
    bool jit = false;          // hot blocks translated from their first run
    // After the machine reset and the program load, before the run (a disc, pads, cards).
    std::function<void()> setup;
};

struct SplitOutcome {
    std::vector<SplitDigests> frames;  // at every vblank, in device service at the vblank's cycle
    std::vector<uint64_t> frame_cycles;
    SplitDigests end{};
    std::vector<SplitEvent> irqs;
    std::vector<SplitRead> reads;
    uint64_t end_cycle = 0;
    uint64_t splits = 0;  // probe catch-up points the run passed
    uint64_t loads = 0;
    uint32_t result = 0;
};

bool run_split(const SplitRun& run, SplitOutcome& out, std::string& error);

// "" when b equals a, else where they first differ: the first vblank whose device parts differ,
// the first interrupt record and the first changed read that differ, earliest first. Without
// cpu_at_vblanks the CPU is compared at the end only: idle-loop skipping takes passes whole, so at
// a vblank inside them the CPU stands at the loop's head, where it would stand part-way through a
// pass.
std::string split_difference(const SplitOutcome& a, const SplitOutcome& b, bool cpu_at_vblanks = true);

}  // namespace velmora::test
