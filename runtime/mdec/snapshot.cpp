// The decoder's snapshot section: a 340-byte head, then the parameters received so far and the
// output bytes. Files and peers supply it, so a read checks all of it before anything changes.
#include "mdec_state.h"

#include "psx/cycles.h"
#include "psx/mdec.h"

#include <algorithm>
#include <cstring>

namespace {

// Written into new snapshots. A read also takes version 1, which has the same layout and differs
// here only in how an age of 1000 is understood.
constexpr uint32_t kVersion = 2;
constexpr uint32_t kHeadBytes = 340;
constexpr uint32_t kMaxReceived = 0x400000;     // halfwords
constexpr uint32_t kMaxOutput = 0x800000;       // bytes
constexpr uint32_t kMaxExpected = 0xFFFF * 2;   // the most any command asks for
constexpr int16_t kScaleMin = -4096, kScaleMax = 4095;
constexpr int64_t kVersion1NoDecodeAge = 1000;  // version 1 wrote this for "no colour decode"

// The head has to stay contiguous where fields touch: flags 60 + 8 = 68, luma 68 + 64 = 132,
// chroma 132 + 64 = 196, scale 196 + 128 = 324. The 8-byte age at 332 ends at 340, the head size.
// The nine counters end at 52, so bytes 52 to 59 hold no field; they are written as zero and not
// read back.
constexpr uint32_t kOffCounters = 16, kOffFlags = 60, kOffQuantLuma = 68, kOffQuantChroma = 132;
constexpr uint32_t kOffScale = 196, kOffReceived = 324, kOffOutputLength = 328, kOffAge = 332;

// Built byte by byte, so the format is little-endian on any host and p needs no alignment.
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// The fields the checks compare with each other. parse_head fills them by position, so the member
// order and its initialiser list must change together.
struct Head {
    uint32_t version, received, output_length, expected, output_pos;
};

// Reads at fixed offsets without a size, so the caller must already know that 340 bytes are there.
Head parse_head(const uint8_t* in)
{
    return {get32(in), get32(in + kOffReceived), get32(in + kOffOutputLength), get32(in + 8),
            get32(in + kOffCounters + 8 * 4)};
}

// The one set of checks behind both validate and read, so the two accept the same heads. h is
// filled before the checks on its values, so it means something only when the result is true.
bool head_valid(const uint8_t* in, uint32_t size, Head* h)
{
    if (!in || size < kHeadBytes)
        return false;
    *h = parse_head(in);
    if (h->version != 1 && h->version != kVersion)
        return false;
    // output_pos may equal output_length but not pass it. The two caps also keep the body small:
    // at most 0x800000 bytes of parameters plus 0x800000 of output.
    if (h->received > kMaxReceived || h->output_length > kMaxOutput || h->output_length < h->output_pos)
        return false;
    // An expected count no command can ask for would size the input buffer.
    if (h->expected > kMaxExpected)
        return false;
    // Flags as the decoder keeps them, and a command either collecting or ended: anything else
    // would leave a decoder that refuses input for good.
    const uint8_t* f = in + kOffFlags;
    // f[5] is the spare byte; it is restored as it stands, so no value of it is refused.
    if (f[0] > 1 || f[1] > 1 || f[2] > 3 || f[3] > 5 || f[4] > 1 || f[6] > 1 || f[7] > 1)
        return false;
    // f[4] is busy. Busy with 10 of 64 halfwords passes, while 64 of 64 fails because that command
    // would already have ended. When not busy, both counts must be zero.
    if (f[4] ? !(h->received < h->expected) : (h->received != 0 || h->expected != 0))
        return false;
    // The stored scale table is a guest halfword shifted right by 3; larger entries would
    // overflow the IDCT's 32-bit sums.
    for (uint32_t i = 0; i < 64; ++i) {
        // Low byte first: 00 F0 is 0xF000, or -4096, and passes; 00 10 is 4096 and fails.
        const int16_t v = int16_t(uint16_t(in[kOffScale + 2 * i] | in[kOffScale + 2 * i + 1] << 8));
        if (v < kScaleMin || v > kScaleMax)
            return false;
    }
    // size was checked against the head, so the subtraction cannot wrap. With 3 halfwords and 10
    // output bytes at least 356 bytes are needed; extra bytes at the end are accepted.
    return uint64_t(size) - kHeadBytes >= uint64_t(h->output_length) + 2ull * h->received;
}

}  // namespace

extern "C" uint32_t mdec_snapshot_bytes(void)
{
    // Summed in 64 bits so that a total beyond 32 bits is noticed and reported as 0 instead of
    // wrapping to a small size.
    const uint64_t n = uint64_t(kHeadBytes) + 2ull * mdec.received + mdec.output_length;
    return n > 0xFFFFFFFFu ? 0 : uint32_t(n);
}

// No size is passed, so out must have room for mdec_snapshot_bytes() bytes, taken with the decoder
// in the same state.
extern "C" void mdec_snapshot_write(uint8_t* out)
{
    if (!out)
        return;
    std::memset(out, 0, kHeadBytes);
    put32(out, kVersion);
    put32(out + 4, mdec.command);
    put32(out + 8, mdec.expected);
    put32(out + 12, mdec.last_status);
    // The order here is the file format. The read lists the first eight in the same order and
    // takes the ninth, output_pos, from the checked head.
    const uint32_t counters[9] = {mdec.decode_steps,          mdec.blocks_decoded, mdec.last_result,
                                  mdec.consumed,              mdec.last_decode_halfwords,
                                  mdec.dma_in_words,          mdec.words_read,     mdec.reads_past_end,
                                  mdec.output_pos};
    for (int i = 0; i < 9; ++i)
        put32(out + kOffCounters + 4 * i, counters[i]);
    // The position in this array is the index that head_valid and the read use as f[0] to f[7].
    const uint8_t flags[8] = {mdec.set_bit15, mdec.is_signed, mdec.depth, mdec.current_block,
                              mdec.busy,      mdec.spare,     mdec.dma_in_enabled, mdec.dma_out_enabled};
    std::memcpy(out + kOffFlags, flags, sizeof flags);
    std::memcpy(out + kOffQuantLuma, mdec.quant_luma, 64);
    std::memcpy(out + kOffQuantChroma, mdec.quant_chroma, 64);
    for (int i = 0; i < 64; ++i) {
        out[kOffScale + 2 * i] = uint8_t(mdec.scale[i]);
        out[kOffScale + 2 * i + 1] = uint8_t(uint16_t(mdec.scale[i]) >> 8);
    }
    put32(out + kOffReceived, mdec.received);
    put32(out + kOffOutputLength, mdec.output_length);
    // An age is stored rather than a cycle number, so a read can place the decode relative to its
    // own cycle count.
    const uint64_t age = uint64_t(mdec_color_age_cycles());
    put32(out + kOffAge, uint32_t(age));
    put32(out + kOffAge + 4, uint32_t(age >> 32));
    uint8_t* p = out + kHeadBytes;
    for (uint32_t i = 0; i < mdec.received; ++i) {
        p[2 * i] = uint8_t(mdec.input[i]);
        p[2 * i + 1] = uint8_t(uint16_t(mdec.input[i]) >> 8);
    }
    // The output starts right after the 2 * received parameter bytes. With no output the copy is
    // skipped, since memcpy must not be given a null pointer even for zero bytes.
    if (mdec.output_length)
        std::memcpy(p + 2 * size_t(mdec.received), mdec.output, mdec.output_length);
}

// Leaves the decoder untouched. A result of 1 does not promise that a read succeeds, as the read
// can still fail to grow a buffer.
extern "C" int mdec_snapshot_validate(const uint8_t* in, uint32_t size)
{
    Head h;
    return head_valid(in, size, &h) ? 1 : 0;
}

extern "C" int mdec_snapshot_read(const uint8_t* in, uint32_t size)
{
    Head h;
    if (!head_valid(in, size, &h))
        return 0;
    // Buffers only grow, so growing them before the checks are done changes nothing visible.
    const uint32_t input_need = std::max({h.received, h.expected, 1u});
    // Sized for expected as well as received, because a command restored halfway goes on
    // collecting: 10 of 64 halfwords needs room for 64.
    if (!mdec_grow(reinterpret_cast<void**>(&mdec.input), &mdec.input_capacity, input_need, input_need,
                   sizeof(int16_t)))
        return 0;
    if (!mdec_grow(reinterpret_cast<void**>(&mdec.output), &mdec.output_capacity, std::max(h.output_length, 1u),
                   std::max(h.output_length, 1u), 1))
        return 0;

    // No step from here on can fail, so the state is replaced as a whole or not at all.
    mdec.command = get32(in + 4);
    mdec.expected = h.expected;
    mdec.last_status = get32(in + 12);
    uint32_t* const counters[8] = {&mdec.decode_steps,          &mdec.blocks_decoded, &mdec.last_result,
                                   &mdec.consumed,              &mdec.last_decode_halfwords,
                                   &mdec.dma_in_words,          &mdec.words_read,     &mdec.reads_past_end};
    for (int i = 0; i < 8; ++i)
        *counters[i] = get32(in + kOffCounters + 4 * i);
    mdec.output_pos = h.output_pos;
    const uint8_t* f = in + kOffFlags;
    mdec.set_bit15 = f[0];
    mdec.is_signed = f[1];
    mdec.depth = f[2];
    mdec.current_block = f[3];
    mdec.busy = f[4];
    mdec.spare = f[5];
    mdec.dma_in_enabled = f[6];
    mdec.dma_out_enabled = f[7];
    std::memcpy(mdec.quant_luma, in + kOffQuantLuma, 64);
    std::memcpy(mdec.quant_chroma, in + kOffQuantChroma, 64);
    for (int i = 0; i < 64; ++i)
        mdec.scale[i] = int16_t(uint16_t(in[kOffScale + 2 * i] | in[kOffScale + 2 * i + 1] << 8));
    mdec.received = h.received;
    mdec.output_length = h.output_length;
    const uint8_t* p = in + kHeadBytes;
    for (uint32_t i = 0; i < h.received; ++i)
        mdec.input[i] = int16_t(uint16_t(p[2 * i] | p[2 * i + 1] << 8));
    if (h.output_length)
        std::memcpy(mdec.output, p + 2 * size_t(h.received), h.output_length);

    const int64_t age = int64_t(uint64_t(get32(in + kOffAge)) | uint64_t(get32(in + kOffAge + 4)) << 32);
    const int64_t now = int64_t(psx_cycle_count);
    // An age above now would put the decode before cycle 0. In version 2 an age of 1000 is a real
    // one.
    const bool none = age < 0 || age > now || (h.version == 1 && age == kVersion1NoDecodeAge);
    // With now at 5000 and an age of 1200 the decode is placed at cycle 3800.
    mdec_last_color_decode_cycle = none ? MDEC_NO_COLOR_DECODE : now - age;
    return 1;
}
