// The decode command: every macroblock (colour) or block (monochrome) into the output buffer as
// soon as its parameters have arrived; the command's last parameter decodes the rest.
#include "mdec_state.h"

#include "psx/cycles.h"
#include "psx/mdec.h"

namespace {

constexpr uint32_t kFirstOutputBytes = 4096;
constexpr uint32_t kMono8Bytes = 64;
constexpr uint32_t kMono4Bytes = 32;
constexpr uint32_t kMacroblock24Bytes = 16 * 16 * 3;
constexpr uint32_t kMacroblock15Bytes = 16 * 16 * 2;
constexpr uint32_t kWaitingForInput = 0;  // a partial pass stopped at a unit still arriving

// The output buffer could not grow: the command ends without output.
bool s_output_refused = false;

uint32_t refuse_output(uint32_t* pos, uint32_t count)
{
    s_output_refused = true;
    mdec.output_length = mdec.output_pos = 0;
    *pos = count;
    return kMdecResultComplete;
}

bool reserve_output(uint32_t bytes)
{
    return mdec_grow(reinterpret_cast<void**>(&mdec.output), &mdec.output_capacity, mdec.output_length + bytes,
                     kFirstOutputBytes, 1);
}

bool colour_depth() { return mdec.depth == kMdecDepth24 || mdec.depth == kMdecDepth15; }

// One unit's block from the input. A partial pass (final = false) takes only blocks that closed
// themselves; the final one takes whatever the input holds, as the end of the command decides.
bool next_block(const int16_t* in, uint32_t count, uint32_t* pos, const uint8_t* q, MdecCoeffBlock* blk, bool final)
{
    bool ended = false;
    const bool got = decode_rle_block(in, count, pos, q, blk, &ended);
    return got && (final || ended);
}

// Decodes from *pos; a partial pass leaves *pos at the first unit not complete yet. Ends with the
// decode's result (kWaitingForInput for a partial pass); the output keeps every finished unit.
uint32_t decode_colour(const int16_t* in, uint32_t count, uint32_t* pos, const MdecIdctTables& tables, bool final)
{
    const bool depth24 = mdec.depth == kMdecDepth24;
    const uint32_t mb_bytes = depth24 ? kMacroblock24Bytes : kMacroblock15Bytes;
    const uint16_t xor15 = uint16_t((mdec.is_signed ? 0x4210 : 0) | (mdec.set_bit15 ? 0x8000 : 0));
    alignas(16) int8_t px[6][64];
    MdecCoeffBlock blk;
    while (*pos < count) {
        const uint32_t start = *pos;
        for (int b = 0; b < 6; ++b) {
            const uint8_t* q = b < 2 ? mdec.quant_chroma : mdec.quant_luma;
            if (!next_block(in, count, pos, q, &blk, final)) {
                if (final)
                    return kMdecResultCr + uint32_t(b);
                mdec.blocks_decoded -= uint32_t(b);
                *pos = start;
                return kWaitingForInput;
            }
            idct_block(blk, tables, px[b]);
            ++mdec.blocks_decoded;
        }
        if (!reserve_output(mb_bytes + kMdecMacroblockSlack))
            return refuse_output(pos, count);
        uint8_t* out = mdec.output + mdec.output_length;
        if (depth24)
            encode_macroblock24(px, mdec.is_signed, out);
        else
            encode_macroblock15(px, xor15, out);
        mdec.output_length += mb_bytes;
        ++mdec.decode_steps;
        mdec_last_color_decode_cycle = int64_t(psx_cycle_count);
    }
    return final ? kMdecResultComplete : kWaitingForInput;
}

// 8-bit blocks are one byte a pixel; 4-bit blocks keep the top four bits of that byte, two pixels a
// byte with the left one in the low nibble.
uint32_t decode_mono(const int16_t* in, uint32_t count, uint32_t* pos, const MdecIdctTables& tables, bool final)
{
    const uint8_t flip = mdec.is_signed ? 0 : 0x80;
    const bool depth4 = mdec.depth == kMdecDepth4;
    const uint32_t block_bytes = depth4 ? kMono4Bytes : kMono8Bytes;
    alignas(16) int8_t px[64];
    MdecCoeffBlock blk;
    while (*pos < count) {
        const uint32_t start = *pos;
        if (!next_block(in, count, pos, mdec.quant_luma, &blk, final)) {
            if (final)
                return kMdecResultMonoShort;
            *pos = start;
            return kWaitingForInput;
        }
        idct_block(blk, tables, px);
        ++mdec.blocks_decoded;
        if (!reserve_output(block_bytes))
            return refuse_output(pos, count);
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
    return final ? kMdecResultComplete : kWaitingForInput;
}

uint32_t decode_from_consumed(bool final)
{
    if (s_output_refused) {
        mdec.consumed = mdec.received;
        return kMdecResultComplete;
    }
    MdecIdctTables tables;
    idct_prepare(mdec.scale, &tables);
    uint32_t pos = mdec.consumed;
    const uint32_t count = mdec.received;
    const uint32_t result = colour_depth() ? decode_colour(mdec.input, count, &pos, tables, final)
                                           : decode_mono(mdec.input, count, &pos, tables, final);
    mdec.consumed = pos;
    mdec.last_decode_halfwords = count;
    return result;
}

}  // namespace

void mdec_begin_decode(void)
{
    mdec.output_length = 0;
    mdec.output_pos = 0;
    mdec.consumed = 0;
    s_output_refused = false;
}

void mdec_decode_arrived(void)
{
    if (mdec.received > mdec.consumed)
        decode_from_consumed(false);
}

void mdec_execute_decode(void)
{
    ++g_mdec_decode_count;
    mdec.last_result = decode_from_consumed(true);
    if (colour_depth())
        mdec_last_color_decode_cycle = int64_t(psx_cycle_count);
}
