// The disc tray's result codes, the origins of its attempts and the records of its log of attempts.
#pragma once

#include <stdint.h>

enum PsxDiscTrayResult {
    PSX_DISC_TRAY_OK = 0,
    PSX_DISC_TRAY_NO_ROSTER = 1,  // fewer than two discs
    PSX_DISC_TRAY_OUT_OF_RANGE = 2,
    PSX_DISC_TRAY_NETPLAY = 3,
    PSX_DISC_TRAY_OPEN_FAILED = 4,
};

enum PsxDiscTrayOrigin {
    PSX_DISC_ORIGIN_MENU = 1,
    PSX_DISC_ORIGIN_HOTKEY_REINSERT = 2,
    PSX_DISC_ORIGIN_DEBUG_SELECT = 3,
    PSX_DISC_ORIGIN_DEBUG_REINSERT = 4,
    PSX_DISC_ORIGIN_DEBUG_MENU = 5,
    PSX_DISC_ORIGIN_AUTO = 6,
};

constexpr int kDiscTrayLogSize = 32;

struct PsxDiscTrayLogEntry {
    uint64_t seq;
    uint64_t cycles;
    int origin;
    int disc;
    int before;
    int after;
    int result;
    int discarded_rewind;
};
