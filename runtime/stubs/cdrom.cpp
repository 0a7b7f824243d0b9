// Neutral CD-ROM drive until the drive lands: no disc, no events, no data.
#include "psx/cdrom.h"

extern "C" uint32_t cdrom_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
extern "C" int cdrom_load_in_progress(void) { return 0; }
extern "C" void cdrom_notify_game_started(void) {}
extern "C" uint32_t cdrom_read(uint32_t) { return 0; }
extern "C" void cdrom_write(uint32_t, uint32_t) {}
extern "C" void cdrom_advance(uint32_t) {}
extern "C" int cdrom_dma_ready(void) { return 0; }
extern "C" uint32_t cdrom_dma_read(void) { return 0; }
extern "C" uint32_t cdrom_dma_sector_word_count(void) { return 2048 / 4; }
extern "C" int32_t cdrom_get_setloc_lba(void) { return -1; }
extern "C" void cdrom_debug_snapshot(CdromDebugRecord* out)
{
    if (out)
        *out = CdromDebugRecord{-1, 0, 0, 0, 0, 0, 0};
}

extern "C" int cdrom_disc_roster_count(void) { return 0; }
extern "C" const char* cdrom_disc_roster_path(int) { return nullptr; }
extern "C" int cdrom_disc_selected(void) { return 0; }
