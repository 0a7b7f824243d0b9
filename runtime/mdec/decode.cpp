// The decode command: every macroblock (colour) or block (monochrome) of the collected
// parameters into the output buffer at once.
#include "mdec_state.h"

#include "psx/cycles.h"
#include "psx/mdec.h"

namespace {

constexpr uint32_t kFirstOutputBytes = 4096;
constexpr uint32_t kMono8Bytes = 64;
constexpr uint32_t kMono4Bytes = 32;
constexpr uint32_t kMacroblock24Bytes = 16 * 16 * 3;
constexpr uint32_t kMacroblock15Bytes = 16 * 16 * 2;

bool reserve_output(uint32_t bytes)
{
    return mdec_grow(reinterpret_cast<void**>(&mdec.output), &mdec.output_capacity, mdec.output_length + bytes,
                     kFirstOutputBytes, 1);
}

// Ends with the decode's result; the output keeps every finished macroblock.
uint32_t decode_colour(const int16_t* in, uint32_t count, uint32_t* pos, const MdecIdctTables& tables)
{
    const bool depth24 = mdec.depth == kMdecDepth24;
    const uint32_t mb_bytes = depth24 ? kMacroblock24Bytes : kMacroblock15Bytes;
    const uint16_t xor15 = uint16_t((mdec.is_signed ? 0x4210 : 0) | (mdec.set_bit15 ? 0x8000 : 0));
    alignas(16) int8_t px[6][64];
    MdecCoeffBlock blk;
    while (*pos < count) {
        for (int b = 0; b < 6; ++b) {
            const uint8_t* q = b < 2 ? mdec.quant_chroma : mdec.quant_luma;
            if (!decode_rle_block(in, count, pos, q, &blk))
                return kMdecResultCr + uint32_t(b);
            idct_block(blk, tables, px[b]);
            ++mdec.blocks_decoded;
        }
        if (!reserve_output(mb_bytes + kMdecMacroblockSlack)) {
            mdec.output_length = 0;  // no room: the command ends without output
            return kMdecResultComplete;
        }
        uint8_t* out = mdec.output + mdec.output_length;
        if (depth24)
            encode_macroblock24(px, mdec.is_signed, out);
        else
            encode_macroblock15(px, xor15, out);
        mdec.output_length += mb_bytes;
        ++mdec.decode_steps;
    }
    return kMdecResultComplete;
}

// 8-bit blocks are one byte a pixel; 4-bit blocks keep the top four bits of that byte, two pixels a
// byte with the left one in the low nibble.
uint32_t decode_mono(const int16_t* in, uint32_t count, uint32_t* pos, const MdecIdctTables& tables)
{
    const uint8_t flip = mdec.is_signed ? 0 : 0x80;
    const bool depth4 = mdec.depth == kMdecDepth4;
    const uint32_t block_bytes = depth4 ? kMono4Bytes : kMono8Bytes;
    alignas(16) int8_t px[64];
    MdecCoeffBlock blk;
    while (*pos < count) {
        if (!decode_rle_block(in, count, pos, mdec.quant_luma, &blk))
            return kMdecResultMonoShort;
        idct_block(blk, tables, px);
        ++mdec.blocks_decoded;
        if (!reserve_output(block_bytes)) {
            mdec.output_length = 0;  // no room: the command ends without output
            return kMdecResultComplete;
        }
        uint8_t* dst = mdec.output + mdec.output_length;
        if (depth4) {
            for (int i = 0; i < 64; i += 2)
                dst[i / 2] = uint8_t(((uint8_t(px[i]) ^ flip) >> 4) | ((uint8_t(px[i + 1]) ^ flip) & 0xF0));
        } else {
            for (int i = 0; i < 64; ++i)
                dst[i] = uint8_t(px[i]) ^ flip;
        }
        mdec.output_length += block_bytes;
        ++mdec.decode_steps;
    }
    return kMdecResultComplete;
}

}  // namespace

void mdec_execute_decode(void)
{
    const uint32_t count = mdec.received;
    mdec.output_length = 0;
    mdec.output_pos = 0;
    ++g_mdec_decode_count;
    uint32_t pos = 0;
    uint32_t result;
    MdecIdctTables tables;
    idct_prepare(mdec.scale, &tables);
    if (mdec.depth == kMdecDepth24 || mdec.depth == kMdecDepth15) {
        result = decode_colour(mdec.input, count, &pos, tables);
        mdec_last_color_decode_cycle = int64_t(psx_cycle_count);
    } else {
        result = decode_mono(mdec.input, count, &pos, tables);
    }
    mdec.consumed = pos;
    mdec.last_result = result;
    mdec.last_decode_halfwords = count;
}
