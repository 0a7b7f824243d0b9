// The runner's netplay match: start, a scripted pad per tick exchanged through lockstep admission,
// the admitted pads read back from the serial ports, and shutdown.
#pragma once

#include <cstdint>
#include <string>

#include "psx/netplay_config.h"

namespace velmora::tools {

struct NetplayRun {
    PsxNetplayConfig config;
    std::string pads;    // a seed (decimal digits) or a file of hex button words, one per line
    uint32_t ticks = 0;  // admitted ticks to exchange
};

// The local pad buttons of a tick under a seed: the same sequence on every machine.
uint16_t netplay_seeded_buttons(uint32_t seed, uint32_t tick);

// Runs the match; the process's exit status (0 when every tick was admitted).
int netplay_run(const NetplayRun& run);

}  // namespace velmora::tools
