// Environment switches: each is read once, on first use, and its parsed value cached.
#pragma once

#include <atomic>
#include <cstdint>

// Turns the variable's text (nullptr when unset) into the switch's value.
using PsxEnvRule = int64_t (*)(const char* value);

// One switch. Declare it static at its point of use:
//   static PsxEnvSwitch s_force_interp{"PSX_FORCE_INTERP", psx_env_rule_on_when_set};
//   if (psx_env_get(&s_force_interp)) ...
// Any number of threads may ask at once; every one sees the value of the first read.
// A switch with a fallback name reads that variable when its own is unset or empty:
//   static PsxEnvSwitch s_ts{"RBE_RB_TIMESYNC", psx_env_rule_on_unless_zero, "PSX_RB_TIMESYNC"};
struct PsxEnvSwitch {
    const char* name;
    PsxEnvRule rule;
    const char* fallback = nullptr;
    std::atomic<int64_t> cached{kUndecided};

    static constexpr int64_t kUndecided = INT64_MIN;
};

int64_t psx_env_get(PsxEnvSwitch* sw);

// The common rules. A switch with a rule of its own passes its own function (a capture-less
// lambda works).
extern "C" {
// On unless the first character is the digit 0; unset or empty is on.
int64_t psx_env_rule_on_unless_zero(const char* value);
// On only when the first character is the digit 1.
int64_t psx_env_rule_on_when_one(const char* value);
// On when set, non-empty and not starting with the digit 0.
int64_t psx_env_rule_on_when_set(const char* value);
}

#include <vector>

// The environment for a child process: the current one without the variables that speak only to
// this process (RECOMP_LAUNCHER_START_VIEW, RECOMP_NETPLAY_LAUNCH), null-terminated. The pointers are the environment's own.
std::vector<char*> psx_child_environment();

#include <spawn.h>

// Spawn attributes for a child process: it gets back the termination signals (SIGINT, SIGTERM,
// SIGHUP) that every thread of this process blocks for its signal thread, so it can be closed like
// any program. The caller destroys the attributes.
void psx_child_spawnattr_init(posix_spawnattr_t* attr);

// In a forked child just before exec: closes every descriptor from 3 up, so the program started
// holds only its standard streams, whatever this process or a library in it opened without
// close-on-exec. Async-signal-safe.
extern "C" void psx_child_close_inherited(void);
