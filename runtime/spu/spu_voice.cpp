// Voices: ADPCM block decoding, Gaussian interpolation, ADSR envelopes, key-on and key-off.
#include "spu_internal.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace velmora::spu {

// Renders voices one at a time over a span of frames, adding each into the dry and reverb sums of
// a VoiceMix. Key-on only prepares the voice record; the first rendered frame then fetches and
// decodes a 16-byte ADPCM block. Each active frame interpolates a sample, applies the envelope,
// steps the envelope and advances the position until the block runs out. Envelopes and volume
// sweeps share one ramp function. Rendering works on a copy of the voice that is stored back to
// g_spu only when the span ends.
uint32_t s_event_frame = 0;

// The console's Gaussian interpolation weights, as measured on hardware.
const int16_t spu_gauss_table[512] = {
    -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1,
    0, 0, 0, 0, 0, 0, 0, 1,
    1, 1, 1, 2, 2, 2, 3, 3,
    3, 4, 4, 5, 5, 6, 7, 7,
    8, 9, 9, 10, 11, 12, 13, 14,
    15, 16, 17, 18, 19, 21, 22, 24,
    25, 27, 28, 30, 32, 33, 35, 37,
    39, 41, 44, 46, 48, 51, 53, 56,
    58, 61, 64, 67, 70, 73, 77, 80,
    84, 87, 91, 95, 99, 103, 107, 111,
    116, 120, 125, 130, 135, 140, 145, 150,
    156, 161, 167, 173, 179, 186, 192, 199,
    205, 212, 219, 227, 234, 242, 250, 257,
    266, 274, 283, 291, 300, 309, 319, 328,
    338, 348, 358, 369, 379, 390, 401, 412,
    424, 436, 448, 460, 473, 485, 498, 512,
    525, 539, 553, 567, 582, 597, 612, 627,
    643, 659, 675, 692, 708, 726, 743, 761,
    779, 797, 816, 835, 854, 874, 894, 914,
    935, 956, 977, 999, 1020, 1043, 1066, 1089,
    1112, 1136, 1160, 1184, 1209, 1234, 1260, 1286,
    1312, 1339, 1366, 1394, 1422, 1450, 1479, 1508,
    1537, 1567, 1598, 1628, 1660, 1691, 1723, 1756,
    1789, 1822, 1856, 1890, 1924, 1959, 1995, 2031,
    2067, 2104, 2141, 2179, 2217, 2256, 2295, 2334,
    2374, 2415, 2456, 2497, 2539, 2582, 2624, 2668,
    2712, 2756, 2801, 2846, 2892, 2938, 2985, 3032,
    3079, 3128, 3176, 3225, 3275, 3325, 3376, 3427,
    3479, 3531, 3584, 3637, 3691, 3745, 3799, 3855,
    3910, 3967, 4023, 4081, 4138, 4197, 4255, 4315,
    4374, 4435, 4495, 4557, 4619, 4681, 4744, 4807,
    4871, 4935, 5000, 5065, 5131, 5197, 5264, 5332,
    5399, 5468, 5536, 5606, 5676, 5746, 5817, 5888,
    5959, 6032, 6104, 6177, 6251, 6325, 6400, 6475,
    6550, 6626, 6702, 6779, 6856, 6934, 7012, 7091,
    7170, 7249, 7329, 7409, 7490, 7571, 7653, 7735,
    7817, 7900, 7983, 8066, 8150, 8234, 8319, 8404,
    8489, 8575, 8661, 8748, 8834, 8922, 9009, 9097,
    9185, 9273, 9362, 9451, 9541, 9630, 9720, 9811,
    9901, 9992, 10083, 10174, 10266, 10358, 10450, 10542,
    10635, 10727, 10820, 10913, 11007, 11100, 11194, 11288,
    11382, 11476, 11571, 11665, 11760, 11855, 11950, 12045,
    12140, 12236, 12331, 12427, 12522, 12618, 12714, 12809,
    12905, 13001, 13097, 13193, 13289, 13385, 13481, 13577,
    13673, 13769, 13865, 13961, 14056, 14152, 14248, 14343,
    14439, 14534, 14630, 14725, 14820, 14915, 15010, 15104,
    15199, 15293, 15387, 15481, 15575, 15669, 15762, 15855,
    15948, 16041, 16133, 16226, 16317, 16409, 16500, 16592,
    16682, 16773, 16863, 16953, 17042, 17131, 17220, 17308,
    17396, 17484, 17571, 17658, 17744, 17830, 17916, 18001,
    18086, 18170, 18254, 18337, 18420, 18502, 18584, 18665,
    18746, 18826, 18905, 18985, 19063, 19141, 19219, 19295,
    19372, 19447, 19522, 19597, 19671, 19744, 19816, 19888,
    19959, 20030, 20100, 20169, 20238, 20306, 20373, 20439,
    20505, 20570, 20634, 20698, 20760, 20822, 20884, 20944,
    21004, 21063, 21121, 21178, 21235, 21290, 21345, 21399,
    21452, 21505, 21556, 21607, 21657, 21706, 21754, 21801,
    21848, 21893, 21938, 21982, 22025, 22066, 22107, 22148,
    22187, 22225, 22262, 22299, 22334, 22369, 22402, 22435,
    22467, 22498, 22527, 22556, 22584, 22611, 22637, 22662,
    22686, 22709, 22731, 22752, 22772, 22791, 22809, 22826,
    22842, 22857, 22872, 22885, 22897, 22908, 22918, 22927,
    22935, 22942, 22948, 22953, 22957, 22960, 22962, 22963,
};

namespace {

// ADPCM prediction filters 0-4 (higher filter numbers act as filter 0).
constexpr int32_t kFilterPos[5] = {0, 60, 115, 98, 122};
constexpr int32_t kFilterNeg[5] = {0, 0, -52, -55, -60};

constexpr uint32_t kFlagEnd = 0x01;
constexpr uint32_t kFlagRepeat = 0x02;
constexpr uint32_t kFlagLoopStart = 0x04;
// The last address at which a whole 16-byte block still fits in the 512 KiB of SPU RAM.
constexpr uint32_t kLastBlockAddr = 0x7FFF0;

// A bank block that is missing or out of range plays as this: silence with the end flag.
constexpr uint8_t kSilentBlock[kBlockBytes] = {0, kFlagEnd};

// The shared ramp rule of envelopes and sweeps: the counter advances by the rate's increment and
// the step applies when it reaches 0x8000. Rate 127 (and 124 in release) never steps.
inline int32_t ramp(int32_t& counter, int32_t level, int r, bool decreasing, bool exponential, bool release)
{
    const int shift = r >> 2;
    // Below rate 48 the counter fills every frame and speed comes from the step size; from 48 on
    // the step is small and the counter slows it down. Rate 52 adds 0x2000 a frame and so steps
    // every fourth frame.
    int32_t inc = r < 48 ? 0x8000 : (0x8000 >> (shift - 11));
    const bool high_exp_rise = exponential && !decreasing && level >= 0x6000;
    // An exponential rise runs at a quarter of its speed from 0x6000 up. Slow rates take this from
    // the counter, fast rates from the step further down, and rates 40-43 halve both.
    if (high_exp_rise && r >= 40)
        inc = r < 44 ? 0x4000 : inc >> 2;
    if (inc == 0) {
        if (r == 127 || (release && r == 124))
            return level;
        // Very slow rates shift down to zero; the minimum of 1 still gives a step every 32768
        // frames.
        inc = 1;
    }
    counter += inc;
    if (!(counter & 0x8000))
        return level;
    // The counter restarts at zero and does not carry the excess. Between calls it therefore stays
    // within 0..0x7FFF, the range the snapshot check expects.
    counter = 0;
    const int32_t base = decreasing ? -8 + (r & 3) : 7 - (r & 3);
    // Rate 0 rising gives 7 * 2048 = 14336, so a linear attack reaches full level in three steps.
    int32_t step = r < 44 ? base * (1 << (11 - shift)) : base;
    // The fall is proportional to the level: a step of -8 at level 0x4000 becomes -4. The shift
    // rounds down, so any level above zero still loses at least 1 and the fall does reach zero.
    if (exponential && decreasing)
        step = (step * level) >> 15;
    else if (high_exp_rise && r < 44)
        step >>= r < 40 ? 2 : 1;
    return level + step;
}

// Loads the next block into vc. The flags of the block just finished decide where to go, and the
// flags of the new one are kept for the following call.
void fetch_block(int v, SpuVoice& vc)
{
    if (vc.block_flags & kFlagEnd) {
        vc.block_addr = vc.loop_addr;
        if (vc.block_flags & kFlagRepeat) {
            event_record(SPU_EVENT_LOOP, uint8_t(v), vc.loop_addr);
        } else {
            // An end without repeat silences the voice at once, yet the block at the loop address
            // is still decoded. The render loop clears active in the same frame, when it finds
            // release at level 0.
            event_record(SPU_EVENT_END, uint8_t(v), vc.loop_addr);
            vc.env_phase = kPhaseRelease;
            vc.env_level = 0;
            vc.env_counter = 0;
        }
    }
    // Checked after the loop jump so that both sources of the address are covered. A block
    // starting any later would read past the end of RAM.
    if (vc.block_addr > kLastBlockAddr)
        vc.block_addr = 0;
    const uint32_t addr = vc.block_addr;
    const uint8_t* blk;
    // Bank 0 is SPU RAM, and only there can a fetch trigger the address interrupt.
    if (vc.bank == 0) {
        irq_check(addr, addr + kBlockBytes - 1);
        blk = &g_spu.spu_ram[addr];
    } else {
        blk = vc.bank <= 31 ? bank_block(vc.bank, addr) : nullptr;
        if (!blk)
            blk = kSilentBlock;
    }
    decode_block(vc, blk);
    const uint8_t flags = blk[1];
    if (flags & kFlagLoopStart) {
        // The voice moves its own loop point as it plays. Guest voices also show it in the repeat
        // register, in units of 8 bytes: 0x1010 reads back as 0x202.
        vc.loop_addr = addr;
        if (v < kGuestVoices)
            g_spu.spu_regs[8 * v + kVRepeat] = uint16_t(addr >> 3);
    }
    vc.block_flags = flags;
    vc.position = 0;
    vc.block_addr = (addr + kBlockBytes) & kRamMask;
    // The end bit is latched when the flagged block is fetched, before its samples have been
    // played.
    if (v < kGuestVoices && (flags & kFlagEnd))
        g_spu.endx_latch |= 1u << v;
}

}  // namespace

// Expands 16 bytes into 28 samples: two header bytes, then 14 bytes of 4-bit values. s1 and s2
// carry the last two outputs into the next block, so blocks must be decoded in playing order.
void decode_block(SpuVoice& vc, const uint8_t* blk)
{
    int shift = blk[0] & 0x0F;
    if (shift > 12)
        shift = 12;
    int filter = blk[0] >> 4;
    if (filter > 4)
        filter = 0;
    const int32_t fp = kFilterPos[filter], fn = kFilterNeg[filter];
    // The old tail has to be saved before the loop overwrites decoded; the interpolator reaches up
    // to three samples back.
    vc.prev_tail[0] = vc.decoded[kBlockSamples - 3];
    vc.prev_tail[1] = vc.decoded[kBlockSamples - 2];
    vc.prev_tail[2] = vc.decoded[kBlockSamples - 1];
    int32_t s1 = vc.s1, s2 = vc.s2;
    for (int i = 0; i < kBlockSamples; ++i) {
        // The low nibble of each byte comes first.
        const int nib = (blk[2 + (i >> 1)] >> ((i & 1) * 4)) & 0x0F;
        // Placing the nibble in the top four bits of a 16-bit value extends its sign before
        // scaling. Nibble 8 with shift 12 gives -32768 >> 12 = -8.
        const int32_t raw = int32_t(int16_t(uint16_t(nib << 12))) >> shift;
        // The filter is fed the clamped output, not the raw sum, so saturation affects the samples
        // that follow. Adding 32 rounds the division by 64.
        const int32_t s = clamp16(raw + ((s1 * fp + s2 * fn + 32) >> 6));
        vc.decoded[i] = int16_t(s);
        s2 = s1;
        s1 = s;
    }
    vc.s1 = int16_t(s1);
    vc.s2 = int16_t(s2);
}

// Weights the current sample and the three before it by the 8-bit fraction of the pitch counter.
// Position must be below kBlockSamples, so a used-up block has to be replaced first.
int32_t interpolate(const SpuVoice& vc)
{
    const int i = (vc.pitch_counter >> 4) & 0xFF;
    const int p = vc.position;
    // Samples before the block's start come from the tail of the previous block.
    const int32_t sm3 = p >= 3 ? vc.decoded[p - 3] : vc.prev_tail[p];
    const int32_t sm2 = p >= 2 ? vc.decoded[p - 2] : vc.prev_tail[p + 1];
    const int32_t sm1 = p >= 1 ? vc.decoded[p - 1] : vc.prev_tail[2];
    const int32_t s0 = vc.decoded[p];
    // The four weights come from one half-curve read from both ends. At fraction 0 they are 4807,
    // 22963, 4871 and -1, which sum to 32640, just under unity, with the sample two back weighing
    // most.
    const int32_t sum = spu_gauss_table[0xFF - i] * sm3 + spu_gauss_table[0x1FF - i] * sm2 + spu_gauss_table[0x100 + i] * sm1 + spu_gauss_table[i] * s0;
    return int16_t(uint16_t(uint32_t(sum >> 15)));
}

// Advances the envelope by one frame. The phase only moves forward here, from attack to decay to
// sustain; release is entered by key-off or by a block that ends without repeat.
void envelope_step(SpuVoice& vc, const uint16_t* regs)
{
    const uint16_t a1 = regs[kVAdsr1], a2 = regs[kVAdsr2];
    int32_t level = vc.env_level;
    if (vc.env_phase == kPhaseAttack) {
        // A full level is noticed one frame after it is reached, and that same frame already takes
        // its first decay step in the switch below.
        if (level == 0x7FFF) {
            vc.env_phase = kPhaseDecay;
        } else {
            level = ramp(vc.env_counter, level, (a1 >> 8) & 0x7F, false, (a1 & 0x8000) != 0, false);
            vc.env_level = uint16_t(level > 0x7FFF ? 0x7FFF : level);
            return;
        }
    }
    switch (vc.env_phase) {
    case kPhaseDecay: {
        level = ramp(vc.env_counter, level, 4 * ((a1 >> 4) & 0x0F), true, true, false);
        if (level < 0)
            level = 0;
        // The sustain field gives a threshold in steps of 0x800: a value of 3 ends decay below
        // 0x2000. A value of 15 gives 0x8000, above any level, so decay lasts a single frame.
        if (level < ((a1 & 0x0F) + 1) * 0x800)
            vc.env_phase = kPhaseSustain;
        break;
    }
    case kPhaseSustain: {
        const bool dec = (a2 & 0x4000) != 0;
        level = ramp(vc.env_counter, level, (a2 >> 6) & 0x7F, dec, (a2 & 0x8000) != 0, false);
        // A result outside 0..0x7FFF reads as negative in 16 bits.
        if (level < 0 || level > 0x7FFF)
            level = dec ? 0 : 0x7FFF;
        break;
    }
    default: {
        // Only release passes the last argument as true, which makes its slowest rate, 4 * 31 =
        // 124, hold the level forever.
        level = ramp(vc.env_counter, level, 4 * (a2 & 0x1F), true, (a2 & 0x20) != 0, true);
        if (level < 0)
            level = 0;
        break;
    }
    }
    vc.env_level = uint16_t(level);
}

// A volume sweep works on the magnitude; the negative phase flips the sign around the step.
inline void sweep_step(SpuSweep& sweep, uint16_t r)
{
    // With bit 15 clear the register holds a fixed volume, and the sweep state must not move.
    if (!(r & 0x8000))
        return;
    const bool negative = (r & 0x1000) != 0;
    int32_t mag = negative ? -int32_t(sweep.level) : int32_t(sweep.level);
    mag = ramp(sweep.counter, mag, r & 0x7F, (r & 0x2000) != 0, (r & 0x4000) != 0, false);
    // A level left over with the opposite sign arrives here as a negative magnitude and is cut to
    // 0, from where the sweep starts again.
    mag = mag < 0 ? 0 : (mag > 0x7FFF ? 0x7FFF : mag);
    sweep.level = int16_t(negative ? -mag : mag);
}

// Renders one voice over count frames and adds it to the buffers in m, which the caller must have
// prepared. With stop_when_idle set it returns the frame at which the voice fell silent, otherwise
// the end of the span. Volume and pitch registers are read once, so a span must not cross a change
// to them.
uint32_t voices_render_span(int v, const VoiceMix& m, uint32_t first, uint32_t count, bool stop_when_idle)
{
    const uint16_t* regs = voice_regs(v);
    const uint16_t rl = regs[kVVolL], rr = regs[kVVolR];
    const bool sweep_l = (rl & 0x8000) != 0, sweep_r = (rr & 0x8000) != 0;
    if (!g_spu.voices[v].active && (stop_when_idle || (!sweep_l && !sweep_r)))
        return first;
    // Work on local copies: the sums below are plain int32 stores the compiler must otherwise assume
    // could change the voice record.
    SpuVoice vc = g_spu.voices[v];
    SpuSweep sl = g_spu.sweep_voice_env[v][0];
    SpuSweep sr = g_spu.sweep_voice_env[v][1];
    const bool guest = v < kGuestVoices;
    // Guest voices take their noise and reverb choice from bit masks, private voices from bits 0
    // and 1 of their mode byte.
    const bool noise = guest ? ((m.noise_mask >> v) & 1) : (g_spu.private_modes[v - kGuestVoices] & 1);
    const bool to_reverb =
        guest ? ((m.reverb_on >> v) & 1) : (m.private_reverb && (g_spu.private_modes[v - kGuestVoices] & 2));
    const uint32_t pitch = regs[kVPitch] & 0x3FFF;
    // Fixed volumes are 15-bit signed values; doubling drops the mode bit and brings them to the
    // scale of sweep levels. 0x3FFF becomes 0x7FFE and 0x7FFF becomes -2.
    const int32_t fixed_l = int16_t(uint16_t(rl << 1)), fixed_r = int16_t(uint16_t(rr << 1));
    int32_t* __restrict dry_l = m.dry_l;
    int32_t* __restrict dry_r = m.dry_r;
    int32_t* __restrict rev_l = m.rev_l;
    int32_t* __restrict rev_r = m.rev_r;
    int32_t* __restrict cap = v == 1 ? m.cap1 : (v == 3 ? m.cap3 : nullptr);
    const uint16_t* __restrict noise_at = m.noise;
    uint8_t* __restrict sounding = m.sounding;
    const uint8_t mark = guest ? kSoundingGuest | kSoundingAny : kSoundingAny;
    // An idle guest voice follows guest marks alone, so private voices cannot disturb guest sweep
    // state.
    const uint8_t idle_gate = guest ? kSoundingGuest : kSoundingAny;
    uint32_t end = first + count;
    for (uint32_t f = first; f < first + count; ++f) {
        if (!vc.active) {
            if (stop_when_idle) {
                end = f;
                break;
            }
            if (!sweep_l && !sweep_r)
                break;
            // Idle sweeps advance only in frames already marked as sounding, which makes the
            // result depend on the order in which voices are rendered.
            if (sounding[f] & idle_gate) {
                if (sweep_l)
                    sweep_step(sl, rl);
                if (sweep_r)
                    sweep_step(sr, rr);
            }
            continue;
        }
        sounding[f] |= mark;
        if (sweep_l)
            sweep_step(sl, rl);
        if (sweep_r)
            sweep_step(sr, rr);
        if (vc.position >= kBlockSamples) {
            // Stored ahead of fetch_block because that call records the loop and end events of
            // this frame.
            s_event_frame = f;
            fetch_block(v, vc);
        }
        const int32_t sample = noise ? int32_t(int16_t(noise_at[f])) : interpolate(vc);
        if (s_shadow_tap_on) {
            ShadowVoice& t = s_shadow_tap[f].voices[v];
            for (int k = 0; k < 4; ++k) {
                // The cubic curve runs between s[1], the current sample, and s[2], the next one.
                // Neighbours outside the block are replaced by its first or last sample, since the
                // next block is not decoded yet.
                const int p = std::clamp(vc.position - 1 + k, 0, kBlockSamples - 1);
                t.s[k] = vc.decoded[p];
            }
            t.frac = float(vc.pitch_counter) / 4096.0f;
            t.env_level = vc.env_level;
            t.valid = 1;
        }
        // The output uses the envelope level from before this frame's step.
        const int32_t e = clamp16((sample * int32_t(vc.env_level)) >> 15);
        envelope_step(vc, regs);
        // Tested after this frame's sample was computed, so the final frame is still mixed and the
        // voice is skipped from the next one.
        if (vc.env_phase == kPhaseRelease && vc.env_level == 0)
            vc.active = 0;
        // Whole samples move the position, up to the block's end; the rest stays in the counter.
        vc.pitch_counter += pitch;
        // At position 27 with a counter of 0x2800, two samples are due but only one is left:
        // position becomes 28 and the counter keeps 0x1800 for the new block.
        const uint32_t adv = std::min(vc.pitch_counter >> 12, uint32_t(kBlockSamples - vc.position));
        vc.position += int32_t(adv);
        vc.pitch_counter -= adv << 12;
        const int32_t pl = ((sweep_l ? sl.level : fixed_l) * e) >> 15;
        const int32_t pr = ((sweep_r ? sr.level : fixed_r) * e) >> 15;
        dry_l[f] += pl;
        dry_r[f] += pr;
        if (to_reverb) {
            rev_l[f] += pl;
            rev_r[f] += pr;
        }
        // Voices 1 and 3 are captured after the envelope but before volume, so muting them does
        // not affect the capture.
        if (cap)
            cap[f] = e;
    }
    // Key-on, key-off and snapshots work on g_spu directly, so they have to wait until a span is
    // over or this store overwrites them.
    g_spu.voices[v] = vc;
    g_spu.sweep_voice_env[v][0] = sl;
    g_spu.sweep_voice_env[v][1] = sr;
    return end;
}

void voice_key_on(int v)
{
    SpuVoice& vc = g_spu.voices[v];
    const uint16_t* regs = voice_regs(v);
    // The pending bank has to be taken first, because the memset clears bank_next and everything
    // after it in the record. The fields set below must follow the memset, and moving a member of
    // SpuVoice across bank_next changes what a key-on resets.
    vc.bank = vc.bank_next;
    std::memset(reinterpret_cast<char*>(&vc) + offsetof(SpuVoice, bank_next), 0,
                sizeof(SpuVoice) - offsetof(SpuVoice, bank_next));
    vc.active = 1;
    // Registers count in 8-byte units; clearing bit 0 aligns to a block, so 0x0203 gives 0x1010.
    vc.block_addr = uint32_t(regs[kVStart] & 0xFFFE) * 8;
    vc.loop_addr = uint32_t(regs[kVRepeat] & 0xFFFE) * 8;
    // Marks the empty block as used up, so the first rendered frame fetches real data.
    vc.position = kBlockSamples;
    ++g_spu.key_on_count;
    if (v < kGuestVoices)
        g_spu.endx_latch &= ~(1u << v);
    event_record(SPU_EVENT_KEY_ON, uint8_t(v), vc.block_addr);
}

// Starts the release from the current level; the voice stays active until the envelope reaches
// zero. An idle voice is left untouched and records no event.
void voice_key_off(int v)
{
    SpuVoice& vc = g_spu.voices[v];
    if (!vc.active)
        return;
    vc.env_phase = kPhaseRelease;
    vc.env_counter = 0;
    event_record(SPU_EVENT_KEY_OFF, uint8_t(v), vc.block_addr);
}

}  // namespace velmora::spu

// C entry point to the same step, for sweeps kept outside a voice. A null sweep is ignored.
extern "C" void sweep_env_step(SpuSweep* sweep, uint16_t r)
{
    if (sweep)
        velmora::spu::sweep_step(*sweep, r);
}
