// Movie decoder: registers, DMA data paths, activity queries, diagnostics and snapshot.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Decode commands executed since start-up.
extern uint32_t g_mdec_decode_count;
// Guest cycle of the last colour decode; MDEC_NO_COLOR_DECODE when there was none.
extern int64_t mdec_last_color_decode_cycle;
#define MDEC_NO_COLOR_DECODE (-1000)

// Clears the decoder, runs the start-up self-test (aborts on a mismatch) and leaves it idle.
void mdec_init(void);

// addr is 0x1F801820 (command/data) or 0x1F801824 (control/status); only bit 2 matters.
uint32_t mdec_read(uint32_t addr);
void mdec_write(uint32_t addr, uint32_t value);

bool mdec_dma_write_ready(void);
void mdec_dma_write_word(uint32_t word);
// Takes words while input is accepted; returns how many were taken.
uint32_t mdec_dma_write_words(const uint32_t* words, uint32_t count);
bool mdec_dma_read_ready(void);
// Whether a data-port read now leaves both DMA channels' readiness as it is: output stays waiting
// after it, or there was none to take.
bool mdec_data_read_keeps_dma(void);
uint32_t mdec_dma_read_word(void);
// Words of output left to read (a partial last one counted); input refused while output waits
// is accepted again only once they are all read, or the decoder is reset.
uint32_t mdec_output_words_waiting(void);
// Reads until count words are given or the output is exhausted; returns how many were given.
uint32_t mdec_dma_read_words(uint32_t* dst, uint32_t count);

uint32_t mdec_get_decode_count(void);
// 1 while a colour decode happened within n frames' worth of guest cycles.
int mdec_recently_active(unsigned n);
// Cycles since the last colour decode; -1 when none, or when the clock is behind it.
int64_t mdec_color_age_cycles(void);

// Diagnostics record: 21 u32 fields.
typedef struct MdecDebugState {
    uint32_t command;
    uint32_t expected_halfwords;
    uint32_t input_count;
    uint32_t output_size;
    uint32_t output_pos;
    uint32_t output_depth;
    uint32_t output_signed;
    uint32_t output_bit15;
    uint32_t busy;
    uint32_t input_full;
    uint32_t enable_dma_in;
    uint32_t enable_dma_out;
    uint32_t last_status;
    uint32_t decode_macroblocks;
    uint32_t decode_blocks;
    uint32_t decode_stop_reason;
    uint32_t decode_input_pos;
    uint32_t decode_input_end;
    uint32_t dma_in_words;
    uint32_t dma_out_words;
    uint32_t dma_read_underflows;
} MdecDebugState;

typedef struct MdecDebugEvent {
    uint64_t seq;
    uint32_t frame;
    uint32_t kind;
    uint32_t value;
    uint32_t command;
    uint32_t input_count;
    uint32_t expected_halfwords;
    uint32_t output_size;
    uint32_t output_pos;
    uint32_t macroblocks;
    uint32_t blocks;
    uint32_t stop_reason;
    uint32_t underruns;
} MdecDebugEvent;

// out may be null.
void mdec_debug_get_state(MdecDebugState* out);
// No events are recorded: the total is 0 and nothing is copied.
uint64_t mdec_debug_get_event_total(void);
uint32_t mdec_debug_copy_events(uint64_t seq_lo, uint64_t seq_hi, MdecDebugEvent* out, unsigned max);
void mdec_debug_clear(void);
void mdec_debug_dma_in_start(uint32_t addr);
void mdec_debug_dma_in_end(uint32_t addr, uint32_t words);
void mdec_debug_dma_out_start(uint32_t addr);
void mdec_debug_dma_out_end(uint32_t addr, uint32_t words);

// Snapshot section: 340 bytes plus the received parameters and the output bytes.
uint32_t mdec_snapshot_bytes(void);
// Writes mdec_snapshot_bytes() bytes to out.
void mdec_snapshot_write(uint8_t* out);
// 1 when the image is a well-formed section, 0 otherwise; changes nothing.
int mdec_snapshot_validate(const uint8_t* in, uint32_t size);
// 1 and the decoder restored, or 0 and nothing changed.
int mdec_snapshot_read(const uint8_t* in, uint32_t size);

#ifdef __cplusplus
}
#endif
