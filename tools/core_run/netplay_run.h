// The runner's netplay match: start, a scripted pad per tick exchanged through lockstep admission,
// the admitted pads read back from the serial ports, and shutdown.
#pragma once

#include <cstdint>
#include <string>

#include "psx/cpu_state.h"
#include "lobby_launch.h"
#include "psx/netplay_config.h"

namespace velmora::tools {

struct NetplayRun {
    PsxNetplayConfig config;
    std::string pads;    // a seed (decimal digits) or a file of hex button words, one per line
    uint32_t ticks = 0;  // admitted ticks to exchange
    std::string record;  // with a guest: the pads each tick delivered, "%04x %04x" per line
    uint32_t pace = 0;   // with a guest: ticks per second at most (0 = as fast as admitted)
    int save_slot = -1;  // with a guest: the coordinated save asked for once the sim reaches save_tick
    uint32_t save_tick = 0;
    int load_slot = -1;  // with a guest: the coordinated load asked for once the sim reaches load_tick
    uint32_t load_tick = 0;
    // With a guest: a byte of guest RAM outside the mailbox is flipped once, when the match first
    // runs this tick (0: never). The machines then fork without a wrong input, for tests of the
    // fork recovery.
    uint32_t flip_ram_tick = 0;
    // With a guest: after each live realign the frame loop's own admission of the next tick is
    // put off for a while, as when a remote input's grace ends just after it asked (for tests).
    bool late_realign_admit = false;
    // With a guest: once the match first reaches this tick live, the machine realigns onto the
    // snapshot a few ticks back and runs them again on the same inputs (0: never; for tests).
    uint32_t realign_at_tick = 0;
    LobbyLaunch lobby;  // with a lobby URL: the match comes from a room's launch
};

// The local pad buttons of a tick under a seed: the same sequence on every machine.
uint16_t netplay_seeded_buttons(uint32_t seed, uint32_t tick);

// Runs the match; the process's exit status (0 when every tick was admitted).
int netplay_run(const NetplayRun& run);

// A match with a guest program: the machine is set up and the program loaded. Starts the match,
// waits for the link and hooks the frame loop into the runner's vblank; false (with the reason
// printed) when the match cannot start.
bool netplay_guest_begin(const NetplayRun& run, CPUState* ctx);
// After the scheduler returned: the result line, shutdown; the process's exit status.
int netplay_guest_end();

// A savestate slot used by an offline replay at one line of its record.
struct ReplayState {
    int slot = -1;
    uint32_t line = 0;
};

// The same guest offline, fed from a file of recorded pads ("%04x %04x" per tick). With a save,
// the slot is saved once that line was delivered (at the next safe point, as a coordinated save at
// its target tick); with a load, the slot is loaded at that line instead of delivering it, and the
// lines from there on are delivered to the loaded machine with the ticks counted from 0 again, as
// a match restarts them after a coordinated load.
bool netplay_replay_begin(const std::string& path, ReplayState save = {}, ReplayState load = {});
int netplay_replay_end();

}  // namespace velmora::tools
