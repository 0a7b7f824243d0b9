// Sound processing unit: registers, lazy mixing in guest time, SPU RAM transfers, the CD-audio input
// ring, the output ring the host plays from, and the SPU's diagnostic views.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "psx/audio_trace.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SPU_RAM_BYTES 0x80000u
#define SPU_CD_RING_FRAMES 352800u  /* 8 s at 44.1 kHz */
#define SPU_OUT_RING_FRAMES 16384u
#define SPU_CYCLES_PER_FRAME 768u   /* one 44.1 kHz frame at 33.8688 MHz */
#define SPU_EVENT_RING_SIZE 1048576u

/* One state of a volume sweep or envelope-like ramp. */
typedef struct SpuSweep {
    int16_t level;
    int32_t counter;
} SpuSweep;

void spu_init(void);
/* Renders every frame that guest time has reached since the last call. */
void spu_catch_up(void);
uint32_t spu_read(uint32_t addr);
void spu_write(uint32_t addr, uint32_t value);
/* SPUCNT as last written, without catching up. */
uint32_t spu_ctrl_read(void);
/* One step of a sweep under its volume register; nothing while the register is a fixed volume. */
void sweep_env_step(SpuSweep* sweep, uint16_t reg);

/* The writable SPU RAM: taking it counts every page as written (spu_ram_page_notes), so readers
 * take the view; spu_ram_untracked is for a writer that notes its pages itself. */
uint8_t* spu_get_ram(void);
uint8_t* spu_get_ram_ptr(void);
const uint8_t* spu_ram_view(void);
uint8_t* spu_ram_untracked(void);
struct PsxPageNotes;
struct PsxPageNotes* spu_ram_page_notes(void);
uint32_t spu_get_ram_bytes(void);

/* SPU RAM through DMA channel 4; the write returns the new transfer address. */
uint32_t spu_dma_write(uint32_t word);
uint32_t spu_dma_read(void);
int spu_dma_ready(void);

/* CD-audio input: interleaved stereo frames at 44.1 kHz. */
void spu_cd_audio_push(const int16_t* frames, int count);
void spu_cd_audio_reset(void);

/* Snapshot images for savestates and rollback. The SPU image holds every register, voice, latch and
 * the clock remainder, but not SPU RAM (saved through spu_get_ram_ptr); private voices are carried
 * only while they are enabled. Readers check the whole image and change nothing unless it is valid. */
#define SPU_SNAPSHOT_BYTES 3316u          /* registers, 24 voices, globals, clock remainder */
#define SPU_SNAPSHOT_PRIVATE_BYTES 6460u  /* the same with the 24 private voices */
uint32_t spu_snapshot_bytes(void);
int spu_snapshot_len_ok(uint32_t size);
/* Catches up to guest time first; dst holds spu_snapshot_bytes() bytes. */
void spu_snapshot_write(uint8_t* dst);
/* 1 when the image was valid and applied, else 0 with nothing changed. */
int spu_snapshot_read(const uint8_t* src, uint32_t size);
/* 1 when spu_snapshot_read would accept the image; changes nothing. */
int spu_snapshot_validate(const uint8_t* src, uint32_t size);
/* CRC-32s of the image's registers, its 24 guest voices and the rest; netplay compares them to find
 * where two machines part. */
void spu_snapshot_part_digests(uint32_t digests[3]);

/* The CD-audio ring as a frame count and that many frames, oldest first. */
uint32_t spu_cd_snapshot_bytes(void);
void spu_cd_snapshot_write(uint8_t* dst);
int spu_cd_snapshot_read(const uint8_t* src, uint32_t size);
int spu_cd_snapshot_validate(const uint8_t* src, uint32_t size);
/* Set to 1 by a successful CD-audio ring read; a state loader clears it before a load and resets the
 * ring afterwards when the state carried none. */
extern int g_spu_cd_restored;

/* Output ring: interleaved stereo frames; the gate, when it answers nonzero, discards a catch-up's frames. */
void spu_set_output_gate(int (*gate)(void));
uint32_t spu_output_available(void);
uint32_t spu_output_pop(int16_t* dst, uint32_t max_frames);
void spu_output_drop(uint32_t frames);
void spu_output_flush(void);
uint64_t spu_output_overflow_drops(void);

/* SPU event ring. */
enum {
    SPU_EVENT_KEY_ON = 1,
    SPU_EVENT_KEY_OFF = 2,
    SPU_EVENT_END = 3,
    SPU_EVENT_LOOP = 4,
    SPU_EVENT_IRQ = 5,
};
typedef struct SpuEvent {
    uint64_t seq;
    uint32_t frame;
    uint8_t kind;
    uint8_t voice;  /* 0xFF for an interrupt */
    uint16_t pitch;
    uint32_t addr;
    uint16_t adsr1, adsr2, vol_l, vol_r;
} SpuEvent;
uint64_t spu_event_total(void);
uint32_t spu_event_get(SpuEvent* dst, uint32_t max);
void spu_event_reset(void);

/* Read-only views (natural layout: 80, 72 and 40 bytes); each zeroes the caller's record first and
 * ignores a null destination. */
typedef struct SpuDebugInfo {
    uint16_t spucnt;
    uint32_t active_mask;
    int16_t main_vol_l, main_vol_r;  /* current main volume / 2 */
    int16_t cd_vol_l, cd_vol_r;
    uint32_t key_on_count;
    uint64_t frames_rendered, frames_nonzero;
    int32_t last_peak, peak;
    uint64_t cd_queued, cd_pushed, cd_overflow, cd_underflow;
} SpuDebugInfo;
typedef struct SpuGlobalState {
    uint16_t spucnt, main_vol_l, main_vol_r;
    uint32_t kon_latch, koff_latch;
    uint32_t pitch_mod, noise_mode, reverb_enable;
    uint32_t endx;
    uint32_t active_mask;
    uint8_t irq_flag;
    uint8_t reverb_on;
    uint32_t irq_addr;
    uint32_t reverb_start;
    uint32_t reverb_cur;
    uint32_t capture_pos;
    uint16_t noise;
    uint16_t zero;
    uint32_t sweep_l_mask, sweep_r_mask;
    uint32_t main_sweep_bits;  /* bit 0 left, bit 1 right */
} SpuGlobalState;
typedef struct SpuVoiceState {
    int32_t active;
    uint16_t vol_l, vol_r, pitch, start, adsr1, adsr2;
    uint16_t repeat;
    uint32_t block_addr, loop_addr;
    uint8_t block_flags;
    uint8_t position;
    uint16_t pitch_counter;
    uint16_t env_level;
    uint16_t env_phase;
    int16_t cur_vol_l, cur_vol_r;
} SpuVoiceState;
void spu_debug_info(SpuDebugInfo* dst);
void spu_get_global_state(SpuGlobalState* dst);
void spu_get_voice_state(uint32_t voice, SpuVoiceState* dst);
uint32_t spu_ram_peek(uint32_t addr, void* dst, uint32_t len);

/* Mod sample banks and private voices. Calls return 1 on success and 0 for a rejected argument
 * (nothing changes then). A bank is copied at registration; banks live until spu_init. */
int spu_register_sample_bank(int index, const void* data, uint32_t length);
int spu_bind_next_voice_bank(int voice, int bank);
/* regs: volume left, right, pitch, start (x8), ADSR1, ADSR2, envelope level, repeat (x8).
 * mode bit 0: noise instead of samples; bit 1: feed the reverb. */
int spu_private_voice_play(int voice, int bank, const uint16_t regs[8], int mode);
int spu_private_voice_stop(uint32_t mask);
int spu_private_voice_volume(int voice, uint16_t left, uint16_t right);
uint32_t spu_private_voice_active(void);

#ifdef __cplusplus
}
#endif
