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
inline constexpr uint8_t zigzag_to_linear[64] = {
    0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40, 33, 26, 19, 12, 5,  6,
    13, 20, 27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58,
    51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63,
};

// Grows a buffer by doubling from its capacity (or from first_capacity) until it holds need
// elements of elem_size bytes. False, with the buffer untouched, when that fails.
bool mdec_grow(void** buf, uint32_t* capacity, uint32_t need, uint32_t first_capacity, uint32_t elem_size);

// ---- tables -------------------------------------------------------------------------------
void mdec_load_quant_tables(const int16_t* params, bool with_chroma);
void mdec_load_scale_table(const int16_t* params);

// ---- run-length blocks ----------------------------------------------------------------------
// A decoded coefficient block in standard orientation (row v, column u) and what the IDCT may
// skip. The stream's own order is transposed (zigzag_to_linear); the fast transform wants rows.
struct MdecCoeffBlock {
    int16_t c[64];
    uint8_t row_mask;  // bit v: row v may hold a nonzero coefficient
    uint8_t col_mask;  // bit u: column u may hold a nonzero coefficient
    bool dc_only;      // no AC coefficient at all
};

// Decodes one block from in[*pos..count); false when the input was exhausted before its DC word.
// ended (when given) tells whether the block closed itself (end code or last coefficient) rather
// than running into the end of the input.
bool decode_rle_block(const int16_t* in, uint32_t count, uint32_t* pos, const uint8_t q[64], MdecCoeffBlock* out,
                      bool* ended = nullptr);

// ---- inverse DCT ----------------------------------------------------------------------------
// The stored scale table rearranged for the fast transform; rebuilt for every decode command.
struct alignas(16) MdecIdctTables {
    int16_t scale[64];
    // Pairs (S[j][2m], S[j][2m+1]) as 32-bit words: broadcast per (j, m) for pass 1, and gathered
    // over j = 0..3 and 4..7 per m for pass 2.
    uint32_t pair_bcast[8][4][4];
    uint32_t pair_cols[4][2][4];
};
void idct_prepare(const int16_t scale[64], MdecIdctTables* t);

// The plain two-pass transform over the transposed block (as the stream lays it out), the fast
// one over a standard-orientation block (zero rows and columns skipped, SIMD where available)
// and the DC-only shortcut; all give the same pixels.
void idct_block_reference(const int16_t blk[64], const int16_t scale[64], int8_t out[64]);
void idct_block_fast(const MdecCoeffBlock& b, const MdecIdctTables& t, int8_t out[64]);
void idct_block_dc_only(int16_t dc, const MdecIdctTables& t, int8_t out[64]);
void idct_block(const MdecCoeffBlock& b, const MdecIdctTables& t, int8_t out[64]);

// ---- colour conversion ----------------------------------------------------------------------
struct MdecRgb {
    int8_t r, g, b;
};
MdecRgb mdec_ycc_to_rgb(int y, int cr, int cb);
// Eight pixels of one row: luma y[0..7], chroma pairs cr/cb[0..3] (one per two pixels).
void encode_row24_reference(const int8_t* y, const int8_t* cr, const int8_t* cb, bool is_signed, uint8_t* out);
void encode_row24(const int8_t* y, const int8_t* cr, const int8_t* cb, bool is_signed, uint8_t* out);
void encode_row15_reference(const int8_t* y, const int8_t* cr, const int8_t* cb, uint16_t xor_mask, uint8_t* out);
// A whole macroblock from its six blocks (Cr, Cb, Y1..Y4). The 24-bit form may write up to 8
// bytes past its 768, so the buffer needs that much room beyond them.
constexpr uint32_t kMdecMacroblockSlack = 8;
void encode_macroblock24(const int8_t px[6][64], bool is_signed, uint8_t* out);
void encode_macroblock15(const int8_t px[6][64], uint16_t xor_mask, uint8_t* out);

// ---- decode command -------------------------------------------------------------------------
// A decode command's output starts empty; every macroblock (colour) or block (monochrome) is
// decoded the moment its last parameter arrives, so a guest may read a picture while sending it.
// The command's last parameter decodes the rest and records the result. The position reached
// lives in `consumed`.
void mdec_begin_decode(void);
void mdec_decode_arrived(void);
void mdec_execute_decode(void);

// Start-up self-test of the fast paths against the reference ones; aborts on a difference.
void mdec_self_test(void);
