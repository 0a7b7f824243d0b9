// CD-ROM drive: the controller ports, its timing and its DMA data path.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// What the DMA history reads of the drive.
typedef struct CdromDebugRecord {
    int32_t last_read_lba;
    uint32_t data_size;
    uint32_t data_pos;
    uint32_t data_pending;
    uint32_t last_sector_size;
    uint8_t last_sector_mode;
    uint8_t mode;
} CdromDebugRecord;

// Cycles until the drive's next interrupt or internal event; ~0u when none (or bit 2 of mask clear).
uint32_t cdrom_cycles_to_irq(uint32_t irq_mask);
int cdrom_load_in_progress(void);
void cdrom_notify_game_started(void);
uint32_t cdrom_read(uint32_t addr);
void cdrom_write(uint32_t addr, uint32_t value);
void cdrom_advance(uint32_t cycles);
int cdrom_dma_ready(void);
uint32_t cdrom_dma_read(void);
uint32_t cdrom_dma_sector_word_count(void);
int32_t cdrom_get_setloc_lba(void);
void cdrom_debug_snapshot(CdromDebugRecord* out);

// The session's disc set of a multi-disc game (numbers from 1).
int cdrom_disc_roster_count(void);
// Path text of disc number disc, or null when disc is 0 or above the count.
const char* cdrom_disc_roster_path(int disc);
// Number of the disc selected in the roster.
int cdrom_disc_selected(void);

#ifdef __cplusplus
}
#endif
