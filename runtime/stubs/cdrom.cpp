// Neutral parts of the CD-ROM drive not built yet: no load tracking.
#include "psx/cdrom.h"

#include <cstdio>

extern "C" int cdrom_load_in_progress(void) { return 0; }

// Warm CD route: nothing configured; the switch is kept.
namespace {
int s_warm_route_enabled = 0;
}  // namespace
extern "C" void cdrom_warm_route_set_enabled(int on) { s_warm_route_enabled = on ? 1 : 0; }
extern "C" int cdrom_warm_route_stats_json(char* buf, unsigned size)
{
    if (!buf || size == 0)
        return 0;
    const int n = std::snprintf(buf, size,
                                "\"configured\":0,\"enabled\":%d,\"armed\":0,\"active\":0,\"routes\":0,\"active_route\":-1,"
                                "\"arm_lba\":-1,\"route_entries\":0,\"next_entry\":0,\"rate\":0,\"matches\":0,\"mismatches\":0,"
                                "\"sectors\":0,\"consumer_waits\":0,\"consumer_wait_cycles\":0",
                                s_warm_route_enabled);
    return n < 0 ? 0 : n >= int(size) ? int(size) - 1 : n;
}
