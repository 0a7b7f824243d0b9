// The SPU's snapshot image (everything but SPU RAM) and its part digests. Files and peers supply
// images, so a read parses into a temporary, checks every value the mixer uses as an index or keeps
// within a range, and applies the image only when all of it is valid.
#include "spu_internal.h"

#include "psx/cycles.h"
#include "psx/hash.h"

#include <cstring>
#include <type_traits>

namespace velmora::spu {

namespace {

// Turns the SPU state in g_spu, apart from its RAM, into a fixed-size little-endian image and
// back. Both directions pass through a temporary Image and share one field walk, image_fields, so
// the written and parsed layouts cannot drift apart. Writing catches the SPU up, captures g_spu
// and serialises the copy; reading parses, checks ranges and only then commits. The size of an
// image tells which optional sections it holds. The digests are checksums over three slices of a
// freshly written image.
constexpr uint32_t kRegBytes = 512;
constexpr uint32_t kVoiceBytes = 114;
constexpr uint32_t kGlobalBytes = 64;
// Eight 16-bit registers, one mode byte, then an ordinary voice record.
constexpr uint32_t kPrivateVoiceBytes = 16 + 1 + kVoiceBytes;
constexpr uint32_t kRemainderBytes = 4;
constexpr uint32_t kBaseBytes = kRegBytes + kGuestVoices * kVoiceBytes + kGlobalBytes + kRemainderBytes;
constexpr uint32_t kPrivateBytes = kBaseBytes + kGuestVoices * kPrivateVoiceBytes;
// Ties the sums above to the public sizes. Adding a field to image_fields also means changing the
// byte constants by hand, since nothing derives them from the walk.
static_assert(kBaseBytes == SPU_SNAPSHOT_BYTES && kPrivateBytes == SPU_SNAPSHOT_PRIVATE_BYTES);

// Ranges the running SPU never leaves.
constexpr uint32_t kMaxBank = 31;
constexpr uint8_t kMaxMode = 3;
constexpr int32_t kMaxCounter = 0x7FFF;       // ramp counters reset when they reach 0x8000
constexpr int32_t kMaxNoiseTimer = 0x20000;   // the largest reload
constexpr uint32_t kCaptureMask = 0x3FE;      // even offsets within a 1 KiB capture buffer
constexpr uint32_t kRevCurMask = 0x7FFFE;
// A reverb input sums at most 48 voices and the CD input, each a 16 x 16-bit product >> 15.
constexpr int32_t kMaxReverbIn = (kAllVoices + 1) * 0x8000;
// The reverb limits are inclusive on both sides, so -0x8000 and 0x8000 both pass.
constexpr int32_t kMaxReverbOut = 0x8000;

// Everything the image carries, in the form the SPU keeps it.
struct Image {
    uint16_t regs[256];
    SpuVoice voices[kAllVoices];
    SpuSweep sweeps[kAllVoices][2];
    uint32_t transfer_addr, key_on_count, endx_latch, kon_latch, koff_latch;
    uint8_t irq_flag;
    uint16_t noise_lfsr;
    int32_t noise_timer;
    uint32_t rev_cur;
    uint8_t rev_phase;
    int32_t rev_in_hold_l, rev_in_hold_r, rev_out_l, rev_out_r;
    uint32_t capture_pos;
    SpuSweep main_sweeps[2];
    // This flag and has_remainder steer image_fields but are not stored in the image. A reader has
    // to set both from the image size before the walk starts.
    bool private_enabled;
    uint16_t private_regs[kGuestVoices][8];
    uint8_t private_modes[kGuestVoices];
    bool has_remainder;
    uint32_t remainder;
};

// Emits the lowest byte first whatever the host's byte order, so 0x1234 becomes 34 12. It has no
// bounds check: the destination must hold spu_snapshot_bytes() bytes.
struct Writer {
    uint8_t* p;
    template <class T> void operator()(const T& v)
    {
        using U = std::make_unsigned_t<T>;
        for (size_t i = 0; i < sizeof(T); ++i)
            *p++ = uint8_t(U(v) >> (8 * i));
    }
};

// Mirror of Writer with an end pointer. Past the end it stops consuming and the missing bytes read
// as zero, so a short buffer is never overrun.
struct Reader {
    const uint8_t* p;
    const uint8_t* end;
    template <class T> void operator()(T& v)
    {
        using U = std::make_unsigned_t<T>;
        U u = 0;
        for (size_t i = 0; i < sizeof(T) && p < end; ++i)
            u = U(u | U(*p++) << (8 * i));
        // Going through the unsigned type and casting back restores negative values, such as
        // filter history and sweep levels.
        v = T(u);
    }
};

// One voice record: the voice's state, then its left and right sweeps.
template <class IO, class V, class S> void voice_fields(IO& io, V& v, S& s)
{
    io(v.active);
    io(v.block_addr);
    io(v.loop_addr);
    io(v.bank);
    io(v.bank_next);
    for (auto& x : v.decoded)
        io(x);
    for (auto& x : v.prev_tail)
        io(x);
    io(v.position);
    io(v.pitch_counter);
    io(v.s1);
    io(v.s2);
    io(v.block_flags);
    io(v.env_level);
    io(v.env_counter);
    io(v.env_phase);
    for (auto& side : s) {
        io(side.level);
        io(side.counter);
    }
}

// The field order of the image, shared by the writer and the reader.
template <class IO, class I> void image_fields(IO& io, I& m)
{
    // The order of these calls is the file format. Moving, adding or retyping a field makes
    // existing images unreadable, and the digests rely on registers coming first and guest voices
    // second.
    for (auto& r : m.regs)
        io(r);
    for (int v = 0; v < kGuestVoices; ++v)
        voice_fields(io, m.voices[v], m.sweeps[v]);
    io(m.transfer_addr);
    io(m.key_on_count);
    io(m.endx_latch);
    io(m.kon_latch);
    io(m.koff_latch);
    io(m.irq_flag);
    io(m.noise_lfsr);
    io(m.noise_timer);
    io(m.rev_cur);
    io(m.rev_phase);
    io(m.rev_in_hold_l);
    io(m.rev_in_hold_r);
    io(m.rev_out_l);
    io(m.rev_out_r);
    io(m.capture_pos);
    for (auto& s : m.main_sweeps) {
        io(s.level);
        io(s.counter);
    }
    // Private voices use the upper half of the voices and sweeps arrays, so private voice 0 is
    // entry kGuestVoices.
    if (m.private_enabled) {
        for (int n = 0; n < kGuestVoices; ++n) {
            for (auto& r : m.private_regs[n])
                io(r);
            io(m.private_modes[n]);
            voice_fields(io, m.voices[kGuestVoices + n], m.sweeps[kGuestVoices + n]);
        }
    }
    // Kept last so that an image without it is just four bytes shorter and all other offsets stay
    // the same.
    if (m.has_remainder)
        io(m.remainder);
}

bool counter_ok(int32_t c) { return c >= 0 && c <= kMaxCounter; }
bool in_range(int32_t v, int32_t limit) { return v >= -limit && v <= limit; }

// The addresses, banks and position are used as indices by the block fetch and the interpolator. A
// position equal to kBlockSamples is valid: it means the next rendered frame fetches a new block
// before reading a sample.
bool voice_ok(const SpuVoice& v, const SpuSweep (&s)[2])
{
    return v.block_addr <= kRamMask && v.loop_addr <= kRamMask && v.bank <= kMaxBank && v.bank_next <= kMaxBank &&
           v.position >= 0 && v.position <= kBlockSamples && v.env_level <= 0x7FFF && counter_ok(v.env_counter) &&
           v.env_phase <= kPhaseRelease && counter_ok(s[0].counter) && counter_ok(s[1].counter);
}

bool image_ok(const Image& m)
{
    // Private voices and modes are checked only if the image carried them; otherwise they are
    // still zero from initialisation.
    const int voices = m.private_enabled ? kAllVoices : kGuestVoices;
    for (int v = 0; v < voices; ++v)
        if (!voice_ok(m.voices[v], m.sweeps[v]))
            return false;
    if (m.private_enabled)
        for (const uint8_t mode : m.private_modes)
            if (mode > kMaxMode)
                return false;
    // The inverted masks reject stray high bits and odd offsets alike: a capture_pos of 0x3FF
    // fails on bit 0 and 0x400 on bit 10.
    return m.transfer_addr <= kRamMask && m.irq_flag <= 1 && m.noise_timer >= 0 &&
           m.noise_timer <= kMaxNoiseTimer && (m.rev_cur & ~kRevCurMask) == 0 && m.rev_phase <= 1 &&
           in_range(m.rev_in_hold_l, kMaxReverbIn) && in_range(m.rev_in_hold_r, kMaxReverbIn) &&
           in_range(m.rev_out_l, kMaxReverbOut) && in_range(m.rev_out_r, kMaxReverbOut) &&
           (m.capture_pos & ~kCaptureMask) == 0 && counter_ok(m.main_sweeps[0].counter) &&
           counter_ok(m.main_sweeps[1].counter);
}

// Plain copy of g_spu, to be taken after spu_catch_up so that the remainder holds only time not
// yet rendered.
void capture(Image& m)
{
    std::memcpy(m.regs, g_spu.spu_regs, sizeof m.regs);
    std::memcpy(m.voices, g_spu.voices, sizeof m.voices);
    std::memcpy(m.sweeps, g_spu.sweep_voice_env, sizeof m.sweeps);
    m.transfer_addr = g_spu.transfer_addr;
    m.key_on_count = g_spu.key_on_count;
    m.endx_latch = g_spu.endx_latch;
    m.kon_latch = g_spu.kon_latch;
    m.koff_latch = g_spu.koff_latch;
    m.irq_flag = g_spu.irq_flag;
    m.noise_lfsr = g_spu.noise_lfsr;
    m.noise_timer = g_spu.noise_timer;
    m.rev_cur = g_spu.rev_cur;
    m.rev_phase = g_spu.rev_phase;
    m.rev_in_hold_l = g_spu.rev_in_hold_l;
    m.rev_in_hold_r = g_spu.rev_in_hold_r;
    m.rev_out_l = g_spu.rev_out_l;
    m.rev_out_r = g_spu.rev_out_r;
    m.capture_pos = g_spu.capture_pos;
    m.main_sweeps[0] = g_spu.sweep_main_env[0];
    m.main_sweeps[1] = g_spu.sweep_main_env[1];
    m.private_enabled = g_spu.private_enabled;
    std::memcpy(m.private_regs, g_spu.private_regs, sizeof m.private_regs);
    std::memcpy(m.private_modes, g_spu.private_modes, sizeof m.private_modes);
    const uint64_t now = psx_get_cycle_count();
    // Guards against a clock ahead of the cycle count, which would wrap to a huge unsigned value.
    // Larger gaps saturate at 32 bits.
    const uint64_t since = now > g_spu.s_clock ? now - g_spu.s_clock : 0;
    m.has_remainder = true;
    m.remainder = uint32_t(since > 0xFFFFFFFFu ? 0xFFFFFFFFu : since);
}

// Has no way to fail and checks nothing, so the Image must have passed image_ok first.
void commit(const Image& m)
{
    std::memcpy(g_spu.spu_regs, m.regs, sizeof m.regs);
    std::memcpy(g_spu.voices, m.voices, sizeof m.voices);
    std::memcpy(g_spu.sweep_voice_env, m.sweeps, sizeof m.sweeps);
    g_spu.transfer_addr = m.transfer_addr;
    g_spu.key_on_count = m.key_on_count;
    g_spu.endx_latch = m.endx_latch;
    g_spu.kon_latch = m.kon_latch;
    g_spu.koff_latch = m.koff_latch;
    g_spu.irq_flag = m.irq_flag;
    g_spu.noise_lfsr = m.noise_lfsr;
    g_spu.noise_timer = m.noise_timer;
    g_spu.rev_cur = m.rev_cur;
    g_spu.rev_phase = m.rev_phase;
    g_spu.rev_in_hold_l = m.rev_in_hold_l;
    g_spu.rev_in_hold_r = m.rev_in_hold_r;
    g_spu.rev_out_l = m.rev_out_l;
    g_spu.rev_out_r = m.rev_out_r;
    g_spu.capture_pos = m.capture_pos;
    g_spu.sweep_main_env[0] = m.main_sweeps[0];
    g_spu.sweep_main_env[1] = m.main_sweeps[1];
    g_spu.private_enabled = m.private_enabled;
    std::memcpy(g_spu.private_regs, m.private_regs, sizeof m.private_regs);
    std::memcpy(g_spu.private_modes, m.private_modes, sizeof m.private_modes);

    // Keep the sub-frame part of guest time so the next frame lands where it would have.
    const uint32_t r = m.has_remainder ? m.remainder % SPU_CYCLES_PER_FRAME : 0;
    const uint64_t now = psx_get_cycle_count();
    // The clock is rebuilt relative to the current cycle count, not the one at capture. If a frame
    // is 768 cycles, a remainder of 1000 reduces to 232 and the clock is set 232 cycles back. Near
    // cycle zero, where that would underflow, the fraction is dropped.
    g_spu.s_clock = now < r ? now : now - r;
    g_spu.s_clock_valid = true;
    spu_output_flush();
}

// Digests are taken every netplay frame: the image goes to a buffer of the largest size.
uint8_t s_digest_buf[kPrivateBytes];

}  // namespace

}  // namespace velmora::spu

using namespace velmora::spu;

extern "C" uint32_t spu_snapshot_bytes(void) { return g_spu.private_enabled ? kPrivateBytes : kBaseBytes; }

// Accepts four sizes: with or without private voices, each with or without the trailing remainder.
extern "C" int spu_snapshot_len_ok(uint32_t size)
{
    return size == kBaseBytes || size == kPrivateBytes || size == kBaseBytes - kRemainderBytes ||
                   size == kPrivateBytes - kRemainderBytes
               ? 1
               : 0;
}

// The SPU is caught up even when dst is null, so the call advances the state either way.
extern "C" void spu_snapshot_write(uint8_t* dst)
{
    spu_catch_up();
    if (!dst)
        return;
    Image m{};
    capture(m);
    Writer w{dst};
    image_fields(w, m);
}

// Runs the same checks as spu_snapshot_read but leaves g_spu alone, so an image can be tested
// before anything is replaced.
extern "C" int spu_snapshot_validate(const uint8_t* src, uint32_t size)
{
    if (!src || !spu_snapshot_len_ok(size))
        return 0;
    Image m{};
    // Even without its remainder a private image is longer than the full base image, so one
    // comparison separates the two.
    m.private_enabled = size > kBaseBytes;
    m.has_remainder = size == kBaseBytes || size == kPrivateBytes;
    Reader r{src, src + size};
    image_fields(r, m);
    return r.p == r.end && image_ok(m) ? 1 : 0;
}

extern "C" int spu_snapshot_read(const uint8_t* src, uint32_t size)
{
    if (!src || !spu_snapshot_len_ok(size))
        return 0;
    // Zeroed so that an image without private voices clears them.
    Image m{};
    m.private_enabled = size > kBaseBytes;
    m.has_remainder = size == kBaseBytes || size == kPrivateBytes;
    Reader r{src, src + size};
    image_fields(r, m);
    // Nothing has touched g_spu up to here, so a rejected image leaves the running SPU as it was.
    if (r.p != r.end || !image_ok(m))
        return 0;
    commit(m);
    return 1;
}

// Slices are the registers, the guest voices, and everything after them, including private voices
// and the clock remainder. Two machines match on the third only if they take it at the same
// distance from the last rendered frame. The shared static buffer rules out concurrent calls.
extern "C" void spu_snapshot_part_digests(uint32_t digests[3])
{
    if (!digests)
        return;
    const uint32_t n = spu_snapshot_bytes();
    spu_snapshot_write(s_digest_buf);
    constexpr uint32_t kVoicesEnd = kRegBytes + kGuestVoices * kVoiceBytes;
    digests[0] = crc32_compute(s_digest_buf, kRegBytes);
    digests[1] = crc32_compute(s_digest_buf + kRegBytes, kVoicesEnd - kRegBytes);
    digests[2] = crc32_compute(s_digest_buf + kVoicesEnd, n - kVoicesEnd);
}
