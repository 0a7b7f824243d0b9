// Disc changes: the session's disc roster, selecting a disc of it through the lid, and reinserting
// the mounted disc.
#include "cdrom_state.h"

#include "psx/cdrom.h"
#include "psx/cycles.h"
#include "psx/state_upcalls.h"

#include <cstring>

namespace cdrom {
namespace {

constexpr int kRosterMax = 8;
constexpr size_t kRosterPathMax = 1023;
constexpr uint64_t kLidOpenCycles = 67'737'600;  // two seconds

char s_disc_roster[kRosterMax][kRosterPathMax + 1];
int32_t s_disc_roster_count = 0;
int32_t s_disc_selected = 0;

// The guest sees the lid open (status 0x11, INT5 once it is free) and close again two seconds later.
void open_lid()
{
    stop_reading();
    stop_cdda();
    cd.timing_next_due = 0;
    reset_xa_decoder();
    spu_cd_audio_reset();
    cd.stat_reg = kStatShellOpen | kStatError;
    cd.lid_open = 1;
    cd.lid_close_due = now() + kLidOpenCycles;
    cd.lid_shell_latch = 1;
    cd.lid_irq_pending = 1;
    present_lid_open_irq_if_ready();
    trace_cdrom('O', 0, int(kLidOpenCycles), 0);
    psx_devices_reschedule();  // the host opens it: the drive now has work in flight
}

}  // namespace
}  // namespace cdrom

using namespace cdrom;

extern "C" void cdrom_disc_roster_set(char** paths, uint32_t count, int initial)
{
    s_disc_roster_count = 0;
    s_disc_selected = 0;
    if (!paths)
        return;
    for (uint32_t i = 0; i < count && i < uint32_t(kRosterMax); ++i) {
        const char* p = paths[i];
        if (!p)
            continue;
        const size_t n = std::strlen(p);
        if (n > kRosterPathMax)
            continue;
        std::memcpy(s_disc_roster[s_disc_roster_count], p, n + 1);
        ++s_disc_roster_count;
    }
    if (initial >= 1 && initial <= s_disc_roster_count)
        s_disc_selected = initial;
}

extern "C" int cdrom_disc_roster_count(void) { return s_disc_roster_count; }

extern "C" const char* cdrom_disc_roster_path(int disc)
{
    return disc >= 1 && disc <= s_disc_roster_count ? s_disc_roster[disc - 1] : nullptr;
}

extern "C" int cdrom_disc_selected(void) { return s_disc_selected; }

extern "C" int cdrom_disc_select(int disc)
{
    const char* path = cdrom_disc_roster_path(disc);
    if (!path || !path[0])
        return 0;
    open_lid();
    if (iso_handle)
        iso_close(iso_handle);
    iso_handle = iso_open(path);
    if (!iso_handle) {
        s_disc_selected = 0;
        return 0;
    }
    clear_ring_and_fifo();
    cd.request_reg &= uint8_t(~kRequestData);
    cd.last_sector_lba = -1;
    cd.last_sector_size = 0;
    cd.setloc_lba = -1;
    warm_route_reset_tracking();
    s_disc_selected = disc;
    g_psx_state_upcalls.savestate_disc_scope(s_disc_roster_count < 2 ? 0 : disc);
    trace_cdrom('M', 0, disc, 0);
    return 1;
}

extern "C" void debug_force_cd_reinsert(void) { open_lid(); }

extern "C" uint32_t cdrom_mounted_sector_count(void) { return iso_handle ? iso_sector_count(iso_handle) : 0; }

extern "C" int cdrom_mounted_track_count(void) { return iso_handle ? iso_track_count(iso_handle) : 0; }
