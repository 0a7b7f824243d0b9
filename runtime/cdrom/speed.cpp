// Drive speed: the console's sector periods, the speed divisor the game proper may take over, the
// instant budget, and the delay scaling every scalable wait goes through.
#include "cdrom_state.h"

#include "psx/cdrom.h"

#include <algorithm>

namespace cdrom {

int32_t g_disc_speed_divisor = 1;
int32_t g_game_divisor = 1;
int32_t g_instant_max_per_frame = 32;

uint32_t sector_period() { return (cd.mode_reg & kModeDoubleSpeed) ? kSector2x : kSector1x; }

// A divisor below 1 other than 0 cannot divide: it takes the instant budget like 0.
uint32_t scaled_delay(uint32_t base)
{
    if (cd.xa_stream_active)
        return base;
    const uint32_t d = g_disc_speed_divisor > 0 ? base / uint32_t(g_disc_speed_divisor)
                                                : kInstantFrame / uint32_t(std::max(1, g_instant_max_per_frame));
    return std::max(d, kMinDelay);
}

// Stream sectors of XA and filtered streams keep the console's pace whatever the speed.
uint32_t stream_delay(uint32_t period)
{
    if (cd.xa_stream_active || (cd.mode_reg & (kModeXaFilter | kModeXaAdpcm)))
        return period;
    return scaled_delay(period);
}

// Warm routes are not configured in this build.
void warm_route_on_setloc(int32_t) {}

void speed_reset() { g_disc_speed_divisor = 1; }

}  // namespace cdrom

using namespace cdrom;

extern "C" void cdrom_set_speed(int divisor) { g_disc_speed_divisor = divisor; }

extern "C" void cdrom_set_game_speed(int divisor) { g_game_divisor = divisor; }

extern "C" void cdrom_set_instant_rate(int sectors_per_frame)
{
    g_instant_max_per_frame = sectors_per_frame < 2 ? 1 : std::min(sectors_per_frame, 4096);
}

extern "C" int cdrom_get_instant_rate(void) { return g_instant_max_per_frame; }

extern "C" int cdrom_notify_game_started(void)
{
    g_disc_speed_divisor = g_game_divisor;
    return g_disc_speed_divisor;
}

extern "C" int cdrom_xa_stream_active(void) { return cd.xa_stream_active ? 1 : 0; }

extern "C" int cdrom_fmv_stream_pending(void)
{
    return cd.xa_stream_active || (cd.reading && (cd.mode_reg & (kModeXaFilter | kModeWholeSector | kModeXaAdpcm)));
}

extern "C" int cdrom_data_read_active(void) { return cd.reading && !cd.xa_stream_active; }

extern "C" int32_t cdrom_get_setloc_lba(void) { return cd.setloc_lba; }

extern "C" int32_t cdrom_get_delivered_lba(void) { return cd.last_sector_lba; }
