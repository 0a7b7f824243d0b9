// CD-ROM drive: the controller ports 0x1F801800-3 with the command set and interrupt presentation,
// sector streaming on the console's timing, the data FIFO behind DMA channel 3, and the speed
// controls. One drive; its state is module-level and touched only from the emulation thread.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The drive's registers and counters for diagnostics (192 bytes, natural alignment).
typedef struct CdromDebugRecord {
    uint64_t trace_seq;
    uint8_t index;
    uint8_t stat;
    uint8_t request;
    uint8_t irq_enable;
    uint8_t irq_flag;
    uint8_t mode;
    uint8_t seek_min;
    uint8_t seek_sec;
    uint8_t seek_sect;
    uint8_t pending_cmd;
    uint8_t queued_cmd;
    uint8_t queued;
    uint8_t queued_count;
    int32_t has_disc;
    int32_t param_count;
    int32_t response_read;
    int32_t response_count;
    int32_t data_pos;
    int32_t sector_available;  // the data FIFO has unread bytes
    int32_t data_size;
    int32_t reading;
    int32_t read_min;
    int32_t read_sec;
    int32_t read_sect;
    uint8_t read_cmd;
    uint8_t filter_file;
    uint8_t filter_channel;
    uint8_t muted;
    int32_t read_delay;
    int32_t irq_present_cycles;  // until the current interrupt reaches the CPU
    int32_t pending_active;
    int32_t pending_cycles;  // until the second response is due
    int32_t pending_phase;
    int32_t speed_divisor;
    uint32_t i_stat;
    int32_t last_sector_lba;
    int32_t last_sector_size;
    int32_t last_sector_frame;
    uint8_t last_sector_mode;
    uint8_t last_sector_have_raw;
    uint64_t reserved[2];
    uint64_t int1_pended;
    uint64_t int1_lost;
    uint64_t ring_starved;
    uint64_t ring_dropped;
    uint64_t accel_consumer_waits;
    uint64_t accel_consumer_wait_cycles;
    uint8_t pending_dataready;
} CdromDebugRecord;

// Resets the controller; a non-null path replaces the mounted image (a failed open leaves no
// disc), null keeps it.
void cdrom_init(const char* path);
uint32_t cdrom_read(uint32_t addr);
void cdrom_write(uint32_t addr, uint32_t value);
// A disc is mounted and the lid is closed.
int cdrom_has_disc(void);
// The four-character region GetID reports ("SCEA" until set).
void cdrom_set_disc_scex(const void* four_chars);

// Cycles until the drive needs service; ~0u when nothing is due or bit 2 of irq_mask is clear.
uint32_t cdrom_cycles_to_irq(uint32_t irq_mask);
// Brings the drive forward by the cycles elapsed since the last call (device service).
void cdrom_advance(uint32_t cycles);
void cdrom_tick(void);

// DMA channel 3.
int cdrom_dma_ready(void);
uint32_t cdrom_dma_read(void);
uint32_t cdrom_dma_sector_word_count(void);

// Speed: 1 = console timing, N > 1 = scalable delays divided by N, 0 = the instant budget.
void cdrom_set_speed(int divisor);
// The divisor taken over once the game proper runs.
void cdrom_set_game_speed(int divisor);
// Applies the game divisor; returns it.
int cdrom_notify_game_started(void);

int cdrom_load_in_progress(void);
// An XA stream is playing.
int cdrom_xa_stream_active(void);
// A movie stream: an XA stream, or a read stream in an XA, whole-sector or filter mode.
int cdrom_fmv_stream_pending(void);
// A data stream reads with no XA stream playing.
int cdrom_data_read_active(void);
int32_t cdrom_get_setloc_lba(void);
int32_t cdrom_get_delivered_lba(void);
// Fills out (cleared first); null is ignored.
void cdrom_debug_snapshot(CdromDebugRecord* out);

// The drive's snapshot image (current layout, cdrom_snapshot_bytes() long), with no absolute
// cycle numbers. Reading validates the whole image first; 0 means refused and nothing changed.
uint32_t cdrom_snapshot_bytes(void);
void cdrom_snapshot_write(uint8_t* out);
int cdrom_snapshot_validate(const uint8_t* blob, uint32_t size);
int cdrom_snapshot_read(const uint8_t* blob, uint32_t size);
// Re-bases the stream's next-due cycle and clears the lid after a rollback restore.
void cdrom_resync_deadlines_after_restore(void);

// The session's disc set of a multi-disc game (numbers from 1).
int cdrom_disc_roster_count(void);
// Path text of disc number disc, or null when disc is 0 or above the count.
const char* cdrom_disc_roster_path(int disc);
// Number of the disc selected in the roster.
int cdrom_disc_selected(void);
// Replaces the roster: at most 8 paths of up to 1023 characters (null and longer ones are skipped);
// initial, when it names a stored disc, becomes the selected one.
void cdrom_disc_roster_set(char** paths, uint32_t count, int initial);
// Opens the lid, mounts roster disc disc and lets the lid close two seconds later; 1 on success.
int cdrom_disc_select(int disc);
// Opens and recloses the lid on the mounted disc.
void debug_force_cd_reinsert(void);
uint32_t cdrom_mounted_sector_count(void);
int cdrom_mounted_track_count(void);
// The instant budget in sectors per 60 Hz frame, 1 to 4096.
void cdrom_set_instant_rate(int sectors_per_frame);
int cdrom_get_instant_rate(void);

// Warm CD route: switch, and its stats as JSON members without braces.
void cdrom_warm_route_set_enabled(int on);
int cdrom_warm_route_stats_json(char* buf, unsigned size);

#ifdef __cplusplus
}
#endif
