// The movie decoder's record and the steps its modules share (ports, tables, run-length decode,
// IDCT, colour conversion, snapshot). Not part of the public interface.
#pragma once

#include <stdint.h>

constexpr int kMdecDepth4 = 0, kMdecDepth8 = 1, kMdecDepth24 = 2, kMdecDepth15 = 3;
constexpr uint8_t kMdecBlockIdle = 4;  // current block after a reset or a command start

// Last decode results: complete, or the block of a colour macroblock that ran out of input.
enum : uint32_t {
    kMdecResultComplete = 1,
    kMdecResultCr = 2,
    kMdecResultCb = 3,
    kMdecResultY1 = 4,
    kMdecResultY2 = 5,
    kMdecResultY3 = 6,
    kMdecResultY4 = 7,
    kMdecResultMonoShort = 4,
};

struct MdecState {
    uint32_t command;
    uint32_t expected;  // parameter halfwords
    uint32_t received;
    int16_t* input;
    uint32_t input_capacity;  // halfwords
    uint8_t* output;
    uint32_t output_length;
    uint32_t output_pos;
    uint32_t output_capacity;
    uint8_t quant_luma[64];
    uint8_t quant_chroma[64];
    // Guest scale table, transposed and shifted right by 3.
    int16_t scale[64];
    uint8_t set_bit15;
    uint8_t is_signed;
    uint8_t depth;
    uint8_t current_block;
    uint8_t busy;
    uint8_t spare;
    uint8_t dma_in_enabled;
    uint8_t dma_out_enabled;
    uint32_t last_status;
    uint32_t decode_steps;
    uint32_t blocks_decoded;
    uint32_t last_result;
    uint32_t consumed;
    uint32_t last_decode_halfwords;
    uint32_t dma_in_words;
    uint32_t words_read;
    uint32_t reads_past_end;
};

extern MdecState mdec;

// Stream position n to block element, rows and columns exchanged: blocks stay transposed until
// the second IDCT pass.
extern const uint8_t zigzag_to_linear[64];

// Grows a buffer by doubling from its capacity (or from first_capacity) until it holds need
// elements of elem_size bytes. False, with the buffer untouched, when that fails.
bool mdec_grow(void** buf, uint32_t* capacity, uint32_t need, uint32_t first_capacity, uint32_t elem_size);

// ---- tables -------------------------------------------------------------------------------
void mdec_load_quant_tables(const int16_t* params, bool with_chroma);
void mdec_load_scale_table(const int16_t* params);

// ---- run-length blocks ----------------------------------------------------------------------
// A decoded coefficient block and what the IDCT may skip.
struct MdecCoeffBlock {
    int16_t c[64];
    uint8_t row_mask;  // bit r: row r holds a nonzero coefficient
    bool dc_only;
};

// Decodes one block from in[*pos..count); false when the input was exhausted before its DC word.
bool decode_rle_block(const int16_t* in, uint32_t count, uint32_t* pos, const uint8_t q[64], MdecCoeffBlock* out);

// ---- inverse DCT ----------------------------------------------------------------------------
// The plain two-pass transform, the fast one (zero rows skipped, SIMD where available) and the
// DC-only shortcut; all give the same pixels.
void idct_block_reference(const int16_t blk[64], const int16_t scale[64], int8_t out[64]);
void idct_block_fast(const int16_t blk[64], uint8_t row_mask, const int16_t scale[64], int8_t out[64]);
void idct_block_dc_only(int16_t dc, const int16_t scale[64], int8_t out[64]);
void idct_block(const MdecCoeffBlock& b, const int16_t scale[64], int8_t out[64]);

// ---- colour conversion ----------------------------------------------------------------------
struct MdecRgb {
    int8_t r, g, b;
};
MdecRgb mdec_ycc_to_rgb(int y, int cr, int cb);
// Eight pixels of one row: luma y[0..7], chroma pairs cr/cb[0..3] (one per two pixels).
void encode_row24_reference(const int8_t* y, const int8_t* cr, const int8_t* cb, bool is_signed, uint8_t* out);
void encode_row24(const int8_t* y, const int8_t* cr, const int8_t* cb, bool is_signed, uint8_t* out);
void encode_row15(const int8_t* y, const int8_t* cr, const int8_t* cb, uint16_t xor_mask, uint8_t* out);

// ---- decode command -------------------------------------------------------------------------
void mdec_execute_decode(void);

// Start-up self-test of the fast paths against the reference ones; aborts on a difference.
void mdec_self_test(void);
