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

// A run of data sectors with no gap of more than 30 frames between them.
typedef struct CdromBurst {
    uint32_t start_frame;
    uint32_t end_frame;
    uint64_t start_ms;  // host monotonic milliseconds
    uint64_t end_ms;
    uint32_t sectors;
    uint32_t rate;     // the warm route's rate while one ran, else the instant budget
    uint32_t divisor;  // 0 while a warm route ran, else the speed divisor
} CdromBurst;

enum {
    CDROM_TRACE_CAPACITY = 65536,
    CDROM_HISTORY_CAPACITY = 8192,
    CDROM_TIMING_CAPACITY = 4096,
    CDROM_BURST_CAPACITY = 128,
};

// One register access or drive event with the drive's state at that moment (64 bytes). Rings of
// these records are indexed by seq mod capacity; a record is valid while seq is within the
// capacity of the newest.
typedef struct CdromTraceRecord {
    uint64_t seq;
    int32_t addr;
    int32_t val;
    uint32_t func;  // guest function executing
    uint32_t pc;    // guest PC of the last store
    uint32_t frame;
    uint32_t i_stat;
    char kind;  // 'N' init, 'R' read, 'W' write, 'Q' queued, 'C' command, 'X', 'I', 'f', 'F', 'P', 'O', 'w', 'D', 'd', 'A', 'a', 'S', 's', 'M'
    uint8_t w;
    uint8_t index;
    uint8_t stat;
    uint8_t irq_enable;
    uint8_t irq_flag;
    uint8_t param_count;
    uint8_t response_read;
    uint8_t response_count;
    uint8_t sector_available;
    uint8_t request;
    uint8_t mode;
    uint8_t pending_cmd;
    uint8_t pending_active;
    uint8_t reading;
    uint8_t read_cmd;
    int32_t data_pos;
    int32_t data_size;
    int32_t pending_cycles;  // until the second response; 0 when none or due
    int32_t read_delay;
} CdromTraceRecord;

// A command queued ('Q') or executed ('C', after its first response).
typedef struct CdromCommandRecord {
    uint64_t seq;
    uint64_t cycle;
    uint32_t frame;
    uint32_t func;
    uint32_t pc;
    uint32_t i_stat;
    uint8_t kind;
    uint8_t cmd;
    uint8_t param_count;
    uint8_t params[16];
    uint8_t stat;
    uint8_t request;
    uint8_t irq_enable;
    uint8_t irq_flag;
    uint8_t mode;
    uint8_t seek_min, seek_sec, seek_sect;
    uint8_t read_min, read_sec, read_sect;
    uint8_t read_cmd;
    uint8_t reading;
    uint8_t pending_cmd;
    uint8_t pending_active;
    uint8_t queued_cmd;
    uint8_t queued;
    uint8_t response_count;
    uint8_t response[16];
} CdromCommandRecord;

// One sector read from the disc (160 bytes).
typedef struct CdromSectorRecord {
    uint64_t seq;
    int32_t lba;
    int32_t size;  // delivered into the ring; 2048 when not delivered
    uint32_t frame;
    uint8_t mode;
    uint8_t have_raw;
    uint8_t raw_mode;
    uint8_t xa_file, xa_channel, xa_submode, xa_coding;
    uint8_t delivered;
    uint8_t xa_played;
    uint8_t skip_reason;  // non-zero exactly when not delivered as data
    uint16_t byte_count;  // 128
    uint8_t bytes[128];   // of the delivered slot, or of the user data
} CdromSectorRecord;

enum {
    CDROM_TIMING_DELIVERED = 0x01,
    CDROM_TIMING_DURING_DMA = 0x02,
    CDROM_TIMING_DEFERRED = 0x04,
    CDROM_TIMING_LOST = 0x08,
    CDROM_TIMING_IRQ_SET = 0x10,
    CDROM_TIMING_CPU_INTERRUPTED = 0x20,
};

// One due stream sector, in guest cycles.
typedef struct CdromTimingRecord {
    uint64_t seq;
    uint64_t due;      // scheduled for
    uint64_t buffer;   // read at
    uint64_t irq_arm;  // its INT1 set at
    uint64_t intc;     // the CPU interrupted for it at
    uint32_t frame;
    int32_t lba;
    uint8_t flags;
} CdromTimingRecord;

typedef struct CdromLastSectorInfo {
    int32_t sector_available;
    int32_t data_pos;
    int32_t data_size;
    int32_t lba;
    int32_t size;
    int32_t frame;
    uint8_t mode;
    uint8_t have_raw;
} CdromLastSectorInfo;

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
// Nothing is pending, presented, read, played or moving at the lid: cdrom_advance does no work.
int cdrom_nothing_in_flight(void);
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

// Warm routes: after a Setloc to trigger, Setlocs to lbas[0], lbas[1] ... in order make the data
// stream run at rate sectors per 60 Hz frame. At most 16 routes of 1 to 64 entries; others are ignored.
void cdrom_register_warm_route(int trigger, const int32_t* lbas, uint32_t count, int rate);
void cdrom_warm_route_set_enabled(int on);

// The boost after a state load: for 180 vblanks the host may speed frames up while the drive works;
// the drive's deadlines are left as the state holds them.
void cdrom_accelerate_after_savestate(void);
// Once per vblank, from the frame presenter.
void cdrom_savestate_boost_vblank(void);
// The boost runs and the drive is still busy (a second response ahead or a data stream reading).
int cdrom_savestate_cd_wait_active(void);
int cdrom_savestate_boost_vblanks_remaining(void);

// A data stream reads, or the last read burst ended at most 30 frames ago; never during an XA stream.
int cdrom_load_in_progress(void);
// Diagnostic rings: each getter sets *out (when out is not null) to the ring and returns the number
// of records ever written; clearing zeroes the ring and its count.
uint64_t cdrom_debug_get_trace(const CdromTraceRecord** out);
uint64_t cdrom_debug_get_command_history(const CdromCommandRecord** out);
uint64_t cdrom_debug_get_sector_history(const CdromSectorRecord** out);
void cdrom_debug_clear_trace(void);
void cdrom_debug_clear_command_history(void);
void cdrom_debug_clear_sector_history(void);
// Fills info (when not null), then copies up to length bytes of the last sector read from offset;
// returns the bytes copied.
uint32_t cdrom_debug_copy_last_sector(uint32_t offset, uint32_t length, uint8_t* out, CdromLastSectorInfo* info);
uint64_t cdrom_get_dataready_fires(void);

// Stream timing records: a statistics window starts at cdrom_timing_reset.
void cdrom_timing_reset(void);
uint64_t cdrom_timing_total(void);
// 1 with record seq copied while it is still stored; else 0.
int cdrom_timing_record(uint64_t seq, CdromTimingRecord* out);
// JSON object members without braces, cut to size and terminated; nothing for a null or empty buffer.
void cdrom_timing_stats_json(char* buf, int size);
void cdrom_warm_route_stats_json(char* buf, uint32_t size);

// Newest first, at most min(count, 128); 0 when count <= 0.
uint32_t cdrom_get_bursts(CdromBurst* out, int count);
uint32_t cdrom_get_burst_total(void);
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

#ifdef __cplusplus
}
#endif
