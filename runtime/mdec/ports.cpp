// The decoder's two registers and its DMA paths. A command collects its parameter halfwords; a
// decode turns every macroblock into output as soon as its parameters are in, the other commands
// run the moment their last one arrives. A new command is not taken while output waits.
#include "mdec_state.h"

#include "psx/cycles.h"
#include "psx/mdec.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// The one record behind the registers, the DMA paths and the decode steps. `received` runs up to
// `expected` while a command collects, and `output_pos` up to `output_length` while output is
// read; the readiness tests below derive from these two pairs and `busy`.
MdecState mdec;
uint32_t g_mdec_decode_count = 0;
// Kept outside the record, so a reset through the control port leaves it alone; mdec_init sets it
// back.
int64_t mdec_last_color_decode_cycle = MDEC_NO_COLOR_DECODE;

namespace {

constexpr uint32_t kFirstInputHalfwords = 256;
constexpr uint32_t kOutputBusyBytes = 128;  // more than this waiting reads as busy
constexpr uint32_t kCmdDecode = 1, kCmdQuant = 2, kCmdScale = 3;
// One frame of guest time, and half of one: the window of mdec_recently_active.
constexpr uint64_t kFrameCycles = 338688, kHalfFrameCycles = 169344;

bool output_waiting() { return mdec.output_pos < mdec.output_length; }

// Can be true while a decode already has output waiting, which is what lets a guest send and read
// in turns.
bool collecting() { return mdec.busy && mdec.received < mdec.expected; }

// Parameters of the running command are always taken; a new command waits for the output to be read.
bool input_accepted() { return collecting() || (!output_waiting() && !mdec.busy); }

void end_command()
{
    mdec.expected = 0;
    mdec.received = 0;
    mdec.busy = 0;
}

// Clears everything but the buffers and the three tables.
void reset_record()
{
    // The record owns both buffers: assigning an empty MdecState without saving the pointers would
    // leak them.
    int16_t* input = mdec.input;
    const uint32_t input_capacity = mdec.input_capacity;
    uint8_t* output = mdec.output;
    const uint32_t output_capacity = mdec.output_capacity;
    uint8_t quant_luma[64], quant_chroma[64];
    int16_t scale[64];
    std::memcpy(quant_luma, mdec.quant_luma, sizeof quant_luma);
    std::memcpy(quant_chroma, mdec.quant_chroma, sizeof quant_chroma);
    std::memcpy(scale, mdec.scale, sizeof scale);
    mdec = MdecState{};
    mdec.input = input;
    mdec.input_capacity = input_capacity;
    mdec.output = output;
    mdec.output_capacity = output_capacity;
    std::memcpy(mdec.quant_luma, quant_luma, sizeof quant_luma);
    std::memcpy(mdec.quant_chroma, quant_chroma, sizeof quant_chroma);
    std::memcpy(mdec.scale, scale, sizeof scale);
    mdec.depth = kMdecDepth15;
    mdec.current_block = kMdecBlockIdle;
}

void execute_command()
{
    switch (mdec.command >> 29) {
    case kCmdDecode:
        mdec_execute_decode();
        break;
    case kCmdQuant:
        mdec_load_quant_tables(mdec.input, mdec.command & 1);
        break;
    case kCmdScale:
        mdec_load_scale_table(mdec.input);
        break;
    default:
        break;
    }
    // With busy cleared, input_accepted depends on the output alone: a decode that left some
    // blocks the next command until it is read.
    end_command();
}

// Must not be called while parameters are outstanding. A decode of length zero, an unknown code or
// a failed buffer growth ends the command at once, so the following word is treated as a command
// again.
void start_command(uint32_t word)
{
    mdec.command = word;
    mdec.set_bit15 = (word >> 25) & 1;
    mdec.is_signed = (word >> 26) & 1;
    mdec.depth = (word >> 27) & 3;
    mdec.current_block = kMdecBlockIdle;
    mdec.received = 0;
    mdec.busy = 1;
    switch (word >> 29) {
    case kCmdDecode:
        // The length field counts words: 0x20 gives 64 halfwords, 0xFFFF gives 131070.
        mdec.expected = (word & 0xFFFF) * 2;
        mdec_begin_decode();
        break;
    case kCmdQuant:
        // Table entries are bytes, two to a halfword: 64 halfwords carry luma and chroma, 32 carry
        // luma alone.
        mdec.expected = (word & 1) ? 64 : 32;
        break;
    case kCmdScale:
        mdec.expected = 64;
        break;
    default:
        mdec.expected = 0;
        break;
    }
    if (mdec.expected == 0 ||
        !mdec_grow(reinterpret_cast<void**>(&mdec.input), &mdec.input_capacity, mdec.expected,
                   kFirstInputHalfwords, sizeof(int16_t)))
        end_command();
}

// Appends up to n words of parameters (halfwords low first, the high one only while still
// expected); runs the command when it is complete.
void append_params(const uint32_t* words, uint32_t n)
{
    const uint32_t halfwords = std::min(mdec.expected - mdec.received, 2 * n);
    // Stays inside the buffer because start_command grew it to `expected` halfwords and the count
    // above stops there.
    std::memcpy(mdec.input + mdec.received, words, 2 * size_t(halfwords));
    mdec.received += halfwords;
    // The last parameter goes to execute_command only, since the final decode step also handles
    // whatever blocks are still undecoded.
    if (mdec.received >= mdec.expected)
        execute_command();
    else if (mdec.command >> 29 == kCmdDecode)
        mdec_decode_arrived();
}

void data_word(uint32_t word)
{
    if (collecting())
        append_params(&word, 1);
    else
        start_command(word);
}

void output_consumed()
{
    // A partial last word moves the position past the end, for example to 8 with a length of 6.
    // Zeroing both keeps position <= length, which the unsigned subtractions elsewhere rely on.
    if (mdec.output_pos >= mdec.output_length) {
        mdec.output_length = 0;
        mdec.output_pos = 0;
    }
}

// Four bytes from the read position, little-endian; bytes past the end read as 0.
uint32_t read_output_word()
{
    ++mdec.words_read;
    if (mdec.output_pos >= mdec.output_length) {
        ++mdec.reads_past_end;
        return 0;
    }
    uint32_t v = 0;
    // With 6 bytes waiting, the first read copies 4; the second takes the loop and returns the
    // last 2 in its low half.
    if (mdec.output_length - mdec.output_pos >= 4) {
        std::memcpy(&v, mdec.output + mdec.output_pos, 4);
    } else {
        for (uint32_t i = 0; mdec.output_pos + i < mdec.output_length; ++i)
            v |= uint32_t(mdec.output[mdec.output_pos + i]) << (8 * i);
    }
    mdec.output_pos += 4;
    output_consumed();
    return v;
}

uint32_t read_status()
{
    const bool accepted = input_accepted();
    const bool waiting = output_waiting();
    // Words still to come, minus one: 64 halfwords outstanding read as 31, the last two as 0, and
    // 0xFFFF means none are awaited.
    uint32_t s = collecting() ? ((mdec.expected - mdec.received + 1) / 2 - 1) & 0xFFFF : 0xFFFF;
    s |= uint32_t(mdec.current_block & 7) << 16;
    s |= uint32_t(mdec.set_bit15 & 1) << 23;
    s |= uint32_t(mdec.is_signed & 1) << 24;
    s |= uint32_t(mdec.depth & 3) << 25;
    if (mdec.dma_out_enabled && waiting)
        s |= 1u << 27;
    if (mdec.dma_in_enabled && accepted)
        s |= 1u << 28;
    if (mdec.busy || mdec.output_length - mdec.output_pos > kOutputBusyBytes)
        s |= 1u << 29;
    if (!accepted)
        s |= 1u << 30;
    if (!waiting)
        s |= 1u << 31;
    mdec.last_status = s;
    return s;
}

}  // namespace

bool mdec_grow(void** buf, uint32_t* capacity, uint32_t need, uint32_t first_capacity, uint32_t elem_size)
{
    if (*buf && *capacity >= need)
        return true;
    // Doubling example: a need of 1000 from a capacity of 256 gives 512, then 1024. The 64-bit
    // type lets the check below see a size beyond 32 bits instead of a wrapped one.
    uint64_t cap = *buf && *capacity ? *capacity : first_capacity;
    while (cap < need)
        cap *= 2;
    if (cap > 0xFFFFFFFFu)
        return false;
    // A null buffer makes this a plain allocation. On failure the old block stays valid, so
    // pointer and capacity are stored only after the check.
    void* p = std::realloc(*buf, size_t(cap) * elem_size);
    if (!p)
        return false;
    *buf = p;
    *capacity = uint32_t(cap);
    return true;
}

extern "C" void mdec_init(void)
{
    reset_record();
    // reset_record keeps the tables, so start-up has to fill them itself.
    std::memset(mdec.quant_luma, 1, sizeof mdec.quant_luma);
    std::memset(mdec.quant_chroma, 1, sizeof mdec.quant_chroma);
    mdec_last_color_decode_cycle = MDEC_NO_COLOR_DECODE;
    mdec_self_test();
    std::memset(mdec.scale, 0, sizeof mdec.scale);
    mdec.depth = kMdecDepth15;
    mdec.current_block = kMdecBlockIdle;
    mdec.is_signed = 0;
}

extern "C" uint32_t mdec_read(uint32_t addr)
{
    return (addr & 4) ? read_status() : read_output_word();
}

extern "C" void mdec_write(uint32_t addr, uint32_t value)
{
    // Address bit 2 selects the port, as in mdec_read. A data word that arrives while input is
    // refused is dropped.
    if (!(addr & 4)) {
        if (input_accepted())
            data_word(value);
        return;
    }
    if (value & (1u << 31)) {
        // Refused input may be taken at once now: DMA's span without events is asked again.
        const bool refused = !input_accepted();
        // Must follow the test above: clearing the record drops both `busy` and the waiting
        // output, so input_accepted is true afterwards.
        reset_record();
        if (refused)
            psx_devices_note_change();
    }
    // Set after the reset, which zeroes both flags; one write can therefore reset the decoder and
    // enable DMA.
    mdec.dma_in_enabled = (value >> 30) & 1;
    mdec.dma_out_enabled = (value >> 29) & 1;
}

extern "C" bool mdec_dma_write_ready(void) { return input_accepted(); }

extern "C" void mdec_dma_write_word(uint32_t word)
{
    if (input_accepted())
        data_word(word);
}

// Returns how many words were taken. It stops short when a finished decode leaves output waiting,
// and the caller keeps the remainder.
extern "C" uint32_t mdec_dma_write_words(const uint32_t* words, uint32_t count)
{
    uint32_t taken = 0;
    while (taken < count && input_accepted()) {
        if (collecting()) {
            // Limits the run to the current command: with 32 words left and 40 offered, 32 are
            // appended and the 33rd starts a new command.
            const uint32_t words_left = (mdec.expected - mdec.received + 1) / 2;
            const uint32_t n = std::min(words_left, count - taken);
            append_params(words + taken, n);
            taken += n;
        } else {
            start_command(words[taken++]);
        }
    }
    return taken;
}

extern "C" bool mdec_dma_read_ready(void) { return output_waiting(); }

extern "C" bool mdec_data_read_keeps_dma(void)
{
    // False only when this read would drain the output, that is with 1 to 4 bytes left. Otherwise
    // the read leaves output_waiting as it was.
    return !output_waiting() || mdec.output_length - mdec.output_pos > 4;
}

extern "C" uint32_t mdec_dma_read_word(void) { return read_output_word(); }

extern "C" uint32_t mdec_output_words_waiting(void)
{
    return output_waiting() ? (mdec.output_length - mdec.output_pos + 3) / 4 : 0;
}

extern "C" uint32_t mdec_dma_read_words(uint32_t* dst, uint32_t count)
{
    // Whole words in one copy; a partial last word through the single-word path.
    uint32_t n = output_waiting() ? std::min(count, (mdec.output_length - mdec.output_pos) / 4) : 0;
    // With 10 bytes waiting and 4 words asked for, two are copied here, the loop below adds the
    // 2-byte tail as a third, and 3 is returned.
    if (n) {
        std::memcpy(dst, mdec.output + mdec.output_pos, 4 * size_t(n));
        mdec.output_pos += 4 * n;
        mdec.words_read += n;
        output_consumed();
    }
    while (n < count && output_waiting())
        dst[n++] = read_output_word();
    return n;
}

extern "C" uint32_t mdec_get_decode_count(void) { return g_mdec_decode_count; }

extern "C" int64_t mdec_color_age_cycles(void)
{
    if (mdec_last_color_decode_cycle == MDEC_NO_COLOR_DECODE)
        return -1;
    // A cycle counter that stands before the recorded decode gives no usable age, so it also
    // yields -1.
    const int64_t now = int64_t(psx_cycle_count);
    return now < mdec_last_color_decode_cycle ? -1 : now - mdec_last_color_decode_cycle;
}

extern "C" int mdec_recently_active(unsigned n)
{
    const int64_t age = mdec_color_age_cycles();
    // For n = 2 the window is 2 * 338688 + 169344 = 846720 cycles, end included.
    return age >= 0 && uint64_t(age) <= n * kFrameCycles + kHalfFrameCycles;
}
