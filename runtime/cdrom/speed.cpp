// Drive speed: the console's sector periods, the speed divisor the game proper may take over, the
// instant budget, warm routes that pace known loading sequences, the short boost after a state load,
// and the delay scaling every scalable wait goes through.
#include "cdrom_state.h"

#include "psx/cdrom.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cdrom {

int32_t g_disc_speed_divisor = 1;
int32_t g_game_divisor = 1;
int32_t g_instant_max_per_frame = 32;
WarmRoutes warm;

namespace {

constexpr int32_t kRateMax = 4096;
constexpr int32_t kDefaultRouteRate = 32;
constexpr int32_t kBoostVblanks = 180;

int32_t s_savestate_cd_boost_vblanks = 0;

int32_t clamp_rate(int n) { return n < 2 ? 1 : std::min(n, kRateMax); }

// Forgets where the guest is in the routes; the routes themselves stay.
void warm_route_end()
{
    warm.active = 0;
    warm.active_index = -1;
    warm.armed = 0;
    warm.armed_lba = -1;
    warm.next = 0;
    warm.last_lba = -1;
}

void warm_route_disarm()
{
    warm.armed = 0;
    warm.armed_lba = -1;
}

}  // namespace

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

int32_t warm_route_rate()
{
    if (warm.active_index < 0 || warm.active_index >= warm.count)
        return kDefaultRouteRate;
    return warm.routes[warm.active_index].rate;
}

// Stream sectors of XA and filtered streams keep the console's pace whatever the speed; under an
// active warm route every other stream sector, the first included, comes at the route's rate.
uint32_t stream_delay(uint32_t period)
{
    if (cd.xa_stream_active || (cd.mode_reg & (kModeXaFilter | kModeXaAdpcm)))
        return period;
    if (warm_route_active())
        return std::max(kMinDelay, kInstantFrame / uint32_t(std::max(1, warm_route_rate())));
    return scaled_delay(period);
}

void warm_route_on_setloc(int32_t lba)
{
    if (!warm.configured || !warm.enabled)
        return;
    for (int i = 0; i < warm.count; ++i) {
        if (warm.routes[i].trigger == lba) {
            warm_route_end();
            warm.armed = 1;
            warm.armed_lba = lba;
            warm.last_lba = lba;
            return;
        }
    }
    if (warm.active) {
        if (lba == warm.last_lba)
            return;  // the guest repeats its Setloc
        const WarmRoute& r = warm.routes[warm.active_index];
        if (warm.next < r.count && lba == r.lbas[warm.next]) {
            warm.last_lba = lba;
            ++warm.next;
            return;
        }
        warm_route_end();
        ++warm.mismatches;
        return;
    }
    if (!warm.armed)
        return;
    for (int i = 0; i < warm.count; ++i) {
        if (warm.routes[i].trigger == warm.armed_lba && warm.routes[i].lbas[0] == lba) {
            warm_route_disarm();
            warm.active = 1;
            warm.active_index = i;
            warm.next = 1;
            warm.last_lba = lba;
            ++warm.matches;
            return;
        }
    }
    warm_route_disarm();
    ++warm.mismatches;
}

void warm_route_reset_tracking() { warm_route_end(); }

void speed_reset()
{
    g_disc_speed_divisor = 1;
    warm = WarmRoutes{};
    warm_route_end();
}

}  // namespace cdrom

using namespace cdrom;

extern "C" void cdrom_set_speed(int divisor) { g_disc_speed_divisor = divisor; }

extern "C" void cdrom_set_game_speed(int divisor) { g_game_divisor = divisor; }

extern "C" void cdrom_set_instant_rate(int sectors_per_frame) { g_instant_max_per_frame = clamp_rate(sectors_per_frame); }

extern "C" int cdrom_get_instant_rate(void) { return g_instant_max_per_frame; }

extern "C" int cdrom_notify_game_started(void)
{
    g_disc_speed_divisor = g_game_divisor;
    return g_disc_speed_divisor;
}

extern "C" void cdrom_register_warm_route(int trigger, const int32_t* lbas, uint32_t count, int rate)
{
    if (warm.count >= kWarmRoutesMax || count < 1 || count > uint32_t(kWarmRouteEntriesMax) || trigger < 0 || !lbas)
        return;
    WarmRoute& r = warm.routes[warm.count++];
    r = WarmRoute{};
    r.trigger = trigger;
    std::memcpy(r.lbas, lbas, count * sizeof *lbas);
    r.count = int32_t(count);
    r.rate = clamp_rate(rate);
    warm.configured = 1;
    warm.enabled = 1;
    warm_route_end();
}

extern "C" void cdrom_warm_route_set_enabled(int on)
{
    warm.enabled = on != 0;
    if (!on)
        warm_route_end();
}

// The boost after a load is the host's: it speeds the frames up while the drive works (the speed
// controls ask cdrom_savestate_cd_wait_active) and leaves the drive's own deadlines as the state
// holds them, so a loaded machine goes on exactly as the one that was saved.
extern "C" void cdrom_accelerate_after_savestate(void)
{
    s_savestate_cd_boost_vblanks = kBoostVblanks;
    // Read at every call, so a probe can be switched on while the program runs.
    const char* probe = std::getenv("PSX_POST_LOAD_PROBE");
    if (probe && probe[0] == '1') {
        std::fprintf(stderr, "cdrom: savestate boost armed for %d vblanks\n", kBoostVblanks);
        std::fflush(stderr);
    }
}

extern "C" void cdrom_savestate_boost_vblank(void)
{
    if (s_savestate_cd_boost_vblanks > 0)
        --s_savestate_cd_boost_vblanks;
}

extern "C" int cdrom_savestate_cd_wait_active(void)
{
    if (s_savestate_cd_boost_vblanks <= 0)
        return 0;
    return (cd.pending_active && cd.pending_due > now()) || (cd.reading && !cd.xa_stream_active);
}

extern "C" int cdrom_savestate_boost_vblanks_remaining(void) { return s_savestate_cd_boost_vblanks; }

extern "C" int cdrom_xa_stream_active(void) { return cd.xa_stream_active ? 1 : 0; }

extern "C" int cdrom_fmv_stream_pending(void)
{
    return cd.xa_stream_active || (cd.reading && (cd.mode_reg & (kModeXaFilter | kModeWholeSector | kModeXaAdpcm)));
}

extern "C" int cdrom_data_read_active(void) { return cd.reading && !cd.xa_stream_active; }

extern "C" int cdrom_load_in_progress(void)
{
    if (cd.xa_stream_active)
        return 0;
    if (cd.reading)
        return 1;
    return read_burst_recent() ? 1 : 0;
}

extern "C" int32_t cdrom_get_setloc_lba(void) { return cd.setloc_lba; }

extern "C" int32_t cdrom_get_delivered_lba(void) { return cd.last_sector_lba; }
