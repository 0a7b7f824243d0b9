// The drive's module state and the steps its files share. Only runtime/cdrom includes this.
#pragma once

#include "disc/iso_c.h"
#include "psx/spu.h"

#include <cstdint>
#include <initializer_list>

namespace cdrom {

constexpr uint32_t kSector1x = 451'584;       // one sector at 75 sectors per second
constexpr uint32_t kSector2x = 225'792;
constexpr uint32_t kInstantFrame = 564'480;   // one 60 Hz frame: the instant budget's unit
constexpr uint32_t kMinDelay = 500;           // no scaled delay is shorter
constexpr uint32_t kPresentDelay = 5'000;     // an interrupt reaches the CPU this long after it is set
constexpr uint32_t kDeferredInt1Delay = 500;  // a waiting data ready after the acknowledge
constexpr int kFifoBytes = 16;
constexpr int kHeldResponseBytes = 14;        // a first response is at most 8 bytes
constexpr int kSectorBytes = 2340;            // the largest delivery: raw sector from offset 12
constexpr int kRingSlots = 8;

// Status bits.
constexpr uint8_t kStatError = 0x01;
constexpr uint8_t kStatMotor = 0x02;
constexpr uint8_t kStatSeekError = 0x04;
constexpr uint8_t kStatIdError = 0x08;
constexpr uint8_t kStatShellOpen = 0x10;
constexpr uint8_t kStatReading = 0x20;
constexpr uint8_t kStatSeeking = 0x40;
constexpr uint8_t kStatPlaying = 0x80;

// Mode bits.
constexpr uint8_t kModeAutoPause = 0x02;
constexpr uint8_t kModeReport = 0x04;
constexpr uint8_t kModeXaFilter = 0x08;
constexpr uint8_t kModeWholeSector = 0x20;
constexpr uint8_t kModeXaAdpcm = 0x40;
constexpr uint8_t kModeDoubleSpeed = 0x80;

constexpr uint8_t kRequestData = 0x80;

// The drive's records in the device event ring: (kind, source).
constexpr uint16_t kEventDriveWork = 9;   // source 17: a command; 18: a stream start with its delay
constexpr uint16_t kEventDriveIrq = 10;   // source 19: an interrupt set
constexpr uint8_t kSourceCommand = 17;
constexpr uint8_t kSourceStreamStart = 18;
constexpr uint8_t kSourceIrqSet = 19;

struct SectorSlot {
    uint8_t data[kSectorBytes];
    int32_t size;      // 0 = empty
    int32_t consumed;  // equals size once copied into the data FIFO
};

struct Drive {
    // Registers and FIFOs.
    uint8_t index_reg;
    uint8_t stat_reg;
    uint8_t mode_reg;
    uint8_t request_reg;
    uint8_t irq_enable;
    uint8_t irq_flag;
    uint8_t param_fifo[kFifoBytes];
    int32_t param_count;
    uint8_t response_fifo[kFifoBytes];
    int32_t response_read;
    int32_t response_count;
    uint8_t data_fifo[kSectorBytes];
    int32_t data_size;
    int32_t data_pos;

    // Sector ring.
    SectorSlot ring[kRingSlots];
    int32_t ring_read;
    int32_t ring_write;
    uint64_t ring_dropped;
    uint64_t ring_starved;

    // The first response of a command the drive took while an earlier interrupt was still
    // unacknowledged: it is presented once that interrupt is acknowledged.
    uint8_t held_irq;  // 0 = none
    uint8_t held_response[kHeldResponseBytes];
    int32_t held_count;

    // A command written while an interrupt was pending and a response was already held.
    uint8_t queued_cmd;
    uint8_t queued_params[kFifoBytes];
    int32_t queued_count;
    int32_t queued;

    // The scheduled second response.
    uint8_t pending_cmd;
    int32_t pending_active;
    int32_t pending_second;
    uint64_t pending_due;

    // Presentation to the CPU.
    uint64_t irq_present_due;  // 0 = at once
    int32_t intc_latched;
    int32_t irq_generation;
    int32_t intc_latched_generation;

    // Seek target.
    uint8_t seek_min, seek_sec, seek_sect;
    int32_t setloc_lba;
    int32_t setloc_pending;
    int32_t setloc_seek_far;

    // Read stream.
    int32_t read_min, read_sec, read_sect;
    int32_t reading;
    uint8_t read_cmd;
    int32_t read_delay;
    uint64_t timing_next_due;
    int32_t xa_data_end_pending;

    // Deferred data ready.
    uint8_t pending_dataready;
    uint8_t pending_dataready_stat;
    int32_t pending_dataready_slot;
    uint64_t pending_present_due;  // 0 = not scheduled
    uint64_t int1_pended;
    uint64_t int1_lost;
    uint64_t dataready_fires;

    // XA filter and decoder.
    uint8_t filter_file, filter_channel, cd_muted;
    int32_t xa_hist_l[2], xa_hist_r[2];
    uint8_t xa_stream_file, xa_stream_channel, xa_stream_coding;
    int32_t xa_stream_active;

    // CD audio.
    int32_t cdda_playing;
    int32_t cdda_track;
    int32_t cdda_lba;
    int32_t cdda_delay;
    int32_t cdda_data_end_pending;
    uint64_t cdda_sectors_played;

    // Last sector read.
    uint8_t last_sector_buffer[kSectorBytes];
    int32_t last_sector_lba;
    int32_t last_sector_size;
    int32_t last_sector_frame;
    uint8_t last_sector_mode;
    uint8_t last_sector_have_raw;
    uint8_t last_sector_raw_mode;
    uint8_t last_sector_xa_file, last_sector_xa_channel, last_sector_xa_submode, last_sector_xa_coding;

    // Lid.
    uint64_t lid_close_due;
    uint8_t lid_open;
    uint8_t lid_shell_latch;
    uint8_t lid_irq_pending;

    // Speed.
    int32_t accel_block_accum;
    uint64_t accel_consumer_waits;
    uint64_t accel_consumer_wait_cycles;
};

extern Drive cd;
// Survive cdrom_init: the mounted image, the region, the CD volumes and the speed settings.
extern IsoImage* iso_handle;
extern char disc_scex[4];
extern uint8_t cd_pending_vol[4];
extern uint8_t cd_decode_vol[4];
extern int32_t g_disc_speed_divisor;
extern int32_t g_game_divisor;
extern int32_t g_instant_max_per_frame;

uint64_t now();
bool has_disc();
int32_t msf_to_lba(int32_t minute, int32_t second, int32_t sector);
uint8_t to_bcd(uint32_t v);

// Interrupts and responses (commands.cpp).
void set_irq(int n);
void present_cdrom_irq();
void present_lid_open_irq_if_ready();
void lid_step();
void respond(std::initializer_list<uint8_t> bytes);
void exec_command(uint32_t command);
void process_pending();
void run_queued_command();
void take_command_holding_response(uint8_t command);
void deliver_held_response();

// Streaming (streaming.cpp).
void start_read_stream(uint32_t command);
void stop_reading();
void stop_cdda();
void reset_xa_decoder();
bool read_sector_at(uint32_t minute, uint32_t second, uint32_t sector);
void load_data_fifo(int force);
void clear_ring_and_fifo();
void deliver_cdda_data_end();
bool data_fifo_has_unread();
// An active warm route waits for the guest to take the last sector.
bool warm_route_held();
void count_starvation();

// CD audio: XA-ADPCM and CD-DA into the sound processor's CD-audio ring (cd_audio.cpp).
constexpr int kRawSectorBytes = 2352;
constexpr int kXaGroups = 18;
constexpr int kXaGroupBytes = 128;
constexpr int kXaDataOffset = 24;              // sound groups start after sync, header and subheader
constexpr int kXaMaxDecoded = 4032;            // mono: 18 groups x 8 units x 28 samples
constexpr int kXaMaxResampled = 9408;          // mono at 18,900 Hz
constexpr int kCddaFrames = 588;

// Decodes the 18 sound groups of raw sector bytes 24..2327 into stereo frames; returns the count.
int xa_decode_sector(const uint8_t* raw, bool stereo, int32_t hist_l[2], int32_t hist_r[2], int16_t* out);
// Linear resampling of count stereo frames at rate to 44,100 Hz; returns the output frame count.
int xa_resample(const int16_t* in, int count, int rate, int16_t* out);
// The CD volume matrix of cd_decode_vol over interleaved stereo frames, in place.
void apply_volume_matrix(int16_t* frames, int count);
// Plays an XA audio sector from its raw bytes; false when the filter or the coding refuses it.
bool play_xa_sector(const uint8_t* raw, const uint8_t sub[4], int32_t lba);
void advance_cdda(uint32_t n);

// Speed (speed.cpp).
uint32_t sector_period();
uint32_t scaled_delay(uint32_t base);
uint32_t stream_delay(uint32_t period);
constexpr int kWarmRoutesMax = 16;
constexpr int kWarmRouteEntriesMax = 64;
struct WarmRoute {
    int32_t trigger;                      // the Setloc that arms the route
    int32_t lbas[kWarmRouteEntriesMax];   // the Setloc targets that follow, in order
    int32_t count;
    int32_t rate;                         // sectors per 60 Hz frame while the route runs
};
struct WarmRoutes {
    WarmRoute routes[kWarmRoutesMax];
    int32_t count;
    int32_t configured, enabled, armed, active;
    int32_t armed_lba = -1, active_index = -1, next, last_lba = -1;
    uint64_t matches, mismatches, sectors, consumer_waits, consumer_wait_cycles;
};
extern WarmRoutes warm;
inline bool warm_route_active() { return warm.active != 0; }
// The active route's rate; 32 when the index names no route.
int32_t warm_route_rate();
void warm_route_on_setloc(int32_t lba);
// A disc change: the guest's place in the routes is forgotten, the routes stay.
void warm_route_reset_tracking();
// cdrom_init: divisor 1, every warm route removed.
void speed_reset();

// Snapshot (snapshot.cpp). Without a write position the cursor only counts bytes; with one it
// stops at the first field that does not fit before end.
struct SnapCursor {
    uint8_t* pos;
    uint8_t* end;
    uint32_t count;
    bool stopped;
};
// layout 0 = base, 1 = with the sector ring, 2 = with the Setloc flag, 3 = with the speed tail, 4 = current
// (with the lid).
void cdrom_snap_emit(SnapCursor& cursor, int layout);

// The LBA GetTD answers for its parameter (commands.cpp).
uint32_t td_answer_lba(uint8_t param);

// Diagnostics (diagnostics.cpp).
void trace_cdrom(int kind, int addr, int val, int w);
void record_command_history(int kind, int cmd, const void* params, uint32_t count);
// The netplay investigation line of a command; only while the netplay session asks for it.
void cd_bisect_cmd_log(const char* tag, uint32_t cmd, const uint8_t* params, uint32_t count);
void record_sector_history(int32_t lba, bool delivered, bool xa_played, uint8_t skip_reason);
void record_read_burst();
// Timing records of due stream sectors: opened for each, then marked by what the guest sees.
void timing_mark(uint8_t flags);
void timing_irq_set_now(bool delivered);
void timing_deferred();
void timing_deferred_fired();
void timing_cpu_interrupted();
enum TimingProbe { kProbeReadStart, kProbePause, kProbeSeek, kProbeMotor, kProbeStop };
// Adds a scheduled delay to its probe.
void timing_probe(TimingProbe probe, uint32_t delay);
// Counts a stream start with its first-sector delay; logs it when PSX_RB_CD_BISECT is on.
void stream_started(uint32_t first_delay);
// Traces a DMA word when PSX_CD_DMA_TRACE is on.
void trace_dma_word(uint32_t word);
// The newest read burst ended at most 30 frames ago; false when none was ever recorded.
bool read_burst_recent();
void timing_record_open();
void diagnostics_reset();

}  // namespace cdrom
