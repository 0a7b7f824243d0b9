// State and helpers shared by the SPU's source files; not part of the public interface.
#pragma once

#include "psx/ram_pages.h"
#include "psx/spu.h"

#include <cstdint>

// Shadow mixer (spu_shadow.cpp).
extern "C" {
void spu_shadow_set_enabled(int on);
int spu_shadow_enabled(void);
void spu_shadow_reset(void);
void spu_shadow_process(int16_t* frames, int count);
const void* spu_shadow_tap_buffer(void);
uint32_t spu_shadow_tap_count(void);
void spu_shadow_get_info(void* dst);  // 192 bytes
}

namespace velmora::spu {

constexpr uint32_t kRamMask = SPU_RAM_BYTES - 1;
constexpr int kGuestVoices = 24;
constexpr int kAllVoices = 48;  // 24 guest voices, then 24 private voices
constexpr uint32_t kChunkFrames = 2048;
constexpr uint32_t kBlockBytes = 16;      // one ADPCM block: header, flags, 14 data bytes
constexpr int kBlockSamples = 28;
constexpr uint32_t kRegBase = 0x1F801C00;
constexpr uint32_t kRegEnd = 0x1F801DFF;
constexpr uint32_t kCurVolBase = 0x1F801E00;
constexpr uint32_t kCurVolEnd = 0x1F801E5F;
constexpr int kIrqLine = 9;

// Register cells (index = byte offset / 2).
enum : uint32_t {
    kRegMainVolL = 0x180 / 2,
    kRegMainVolR = 0x182 / 2,
    kRegRevVolL = 0x184 / 2,
    kRegKonLo = 0x188 / 2,
    kRegKonHi = 0x18A / 2,
    kRegKoffLo = 0x18C / 2,
    kRegKoffHi = 0x18E / 2,
    kRegPmonLo = 0x190 / 2,
    kRegNoiseLo = 0x194 / 2,
    kRegNoiseHi = 0x196 / 2,
    kRegReverbOnLo = 0x198 / 2,
    kRegReverbOnHi = 0x19A / 2,
    kRegEndxLo = 0x19C / 2,
    kRegEndxHi = 0x19E / 2,
    kRegRevStart = 0x1A2 / 2,
    kRegIrqAddr = 0x1A4 / 2,
    kRegTransferAddr = 0x1A6 / 2,
    kRegTransferData = 0x1A8 / 2,
    kRegSpucnt = 0x1AA / 2,
    kRegTransferCtrl = 0x1AC / 2,
    kRegSpustat = 0x1AE / 2,
    kRegCdVolL = 0x1B0 / 2,
    kRegCdVolR = 0x1B2 / 2,
    kRegCurMainL = 0x1B8 / 2,
    kRegCurMainR = 0x1BA / 2,
};

// Per-voice register slots (voice v's cells start at 8 * v).
enum : uint32_t { kVVolL, kVVolR, kVPitch, kVStart, kVAdsr1, kVAdsr2, kVEnvLevel, kVRepeat };

// SPUCNT bits the mixer reads.
constexpr uint16_t kCntEnable = 0x8000;
constexpr uint16_t kCntReverbWrites = 0x0080;
constexpr uint16_t kCntIrqEnable = 0x0040;
constexpr uint16_t kCntCdReverb = 0x0004;
constexpr uint16_t kCntCdEnable = 0x0001;

enum : uint8_t { kPhaseAttack, kPhaseDecay, kPhaseSustain, kPhaseRelease };

struct SpuVoice {
    int32_t active;
    uint32_t block_addr;
    uint32_t loop_addr;
    uint32_t bank;
    // Key-on clears everything from here to the end of the record.
    uint32_t bank_next;
    int16_t decoded[kBlockSamples];
    int16_t prev_tail[3];  // oldest first: samples -3, -2, -1 of the current block
    int32_t position;
    uint32_t pitch_counter;
    int16_t s1, s2;
    uint8_t block_flags;
    uint16_t env_level;
    int32_t env_counter;
    uint8_t env_phase;
};

// Pages of SPU RAM written since the last fold (psx/ram_pages.h).
extern uint8_t g_spu_ram_page_written[SPU_RAM_BYTES >> PSX_RAM_PAGE_SHIFT];

// Every store into SPU RAM notes its page: a store of two bytes at addr.
inline void note_ram_store(uint32_t addr)
{
    g_spu_ram_page_written[(addr & kRamMask) >> PSX_RAM_PAGE_SHIFT] = 1;
    g_spu_ram_page_written[((addr + 1) & kRamMask) >> PSX_RAM_PAGE_SHIFT] = 1;
}

struct SpuCore {
    uint8_t spu_ram[SPU_RAM_BYTES];
    uint16_t spu_regs[256];
    SpuVoice voices[kAllVoices];
    SpuSweep sweep_voice_env[kAllVoices][2];
    SpuSweep sweep_main_env[2];
    uint32_t endx_latch, kon_latch, koff_latch, key_on_count;
    uint8_t irq_flag;
    uint16_t noise_lfsr;
    int32_t noise_timer;
    uint32_t capture_pos;
    uint32_t transfer_addr;
    uint8_t rev_phase;
    int32_t rev_in_hold_l, rev_in_hold_r, rev_out_l, rev_out_r;
    uint32_t rev_cur;
    uint64_t s_clock;
    bool s_clock_valid;
    bool s_catching_up;
    uint64_t render_frames, nonzero_frames;
    int32_t last_peak, peak;
    // Mod-owned voices 24..47: mixed only while enabled; registers laid out like a guest voice's.
    bool private_enabled;
    uint16_t private_regs[kGuestVoices][8];
    uint8_t private_modes[kGuestVoices];  // bit 0 noise, bit 1 reverb input
};

extern SpuCore g_spu;

inline int16_t clamp16(int32_t v) { return int16_t(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }
inline uint16_t reg(uint32_t cell) { return g_spu.spu_regs[cell]; }
inline const uint16_t* voice_regs(int v)
{
    return v < kGuestVoices ? &g_spu.spu_regs[8 * v] : g_spu.private_regs[v - kGuestVoices];
}
// A volume register's effective value: the sweep level in sweep mode, else the register doubled.
inline int32_t volume_value(uint16_t r, const SpuSweep& s) { return (r & 0x8000) ? s.level : int16_t(uint16_t(r << 1)); }

// Address-match interrupt: checks the 8-byte units of [first, last] (byte addresses).
void irq_check_range(uint32_t first, uint32_t last);
inline void irq_check(uint32_t first, uint32_t last)
{
    if ((g_spu.spu_regs[kRegSpucnt] & kCntIrqEnable) && !g_spu.irq_flag)
        irq_check_range(first, last);
}

// Mixer (spu_mixer.cpp): renders frames of stereo output and the dry voice sum.
void spu_render_block(int16_t* out, int16_t* dry, uint32_t frames);

// The data register's write path (spu_transfer.cpp).
void transfer_data_write(uint16_t value);

// Voices (spu_voice.cpp).
void voice_key_on(int v);
void voice_key_off(int v);
// Per-frame inputs and sums of the voices over one chunk.
struct VoiceMix {
    uint32_t noise_mask, reverb_on;
    // Private voices feed the reverb only while it does not write its work area: the guest can
    // read that area, and private voices must stay invisible to it.
    bool private_reverb;
    const uint16_t* noise;  // the noise generator's value at each frame
    int32_t *dry_l, *dry_r, *rev_l, *rev_r;
    int32_t *cap1, *cap3;   // outputs of voices 1 and 3 for the capture buffers
    // Per frame: kSoundingGuest when a guest voice sounds at the frame's start, kSoundingAny when any
    // voice does. A sounding voice marks its frames; an idle voice steps its sweeps only in frames
    // marked for it (guest voices: a guest voice sounds; private voices: any voice sounds).
    uint8_t* sounding;
};
constexpr uint8_t kSoundingGuest = 1;
constexpr uint8_t kSoundingAny = 2;
// Steps voice v (its sweeps, block fetches, sample, envelope, pitch) over frames [first, first + count)
// and adds its outputs into the sums. With stop_when_idle it returns at the first frame that finds the
// voice idle, before that frame's sweep step; otherwise it returns first + count.
uint32_t voices_render_span(int v, const VoiceMix& m, uint32_t first, uint32_t count, bool stop_when_idle = false);
// Frame index within the chunk that events recorded now belong to (see event_defer_begin).
extern uint32_t s_event_frame;
void envelope_step(SpuVoice& vc, const uint16_t* regs);
// Decodes one 16-byte ADPCM block into the voice's 28 samples, keeping the previous block's tail.
void decode_block(SpuVoice& vc, const uint8_t* blk);
// The voice's current sample by Gaussian interpolation at its position and pitch fraction.
int32_t interpolate(const SpuVoice& vc);
extern const int16_t spu_gauss_table[512];

// Rings and gate (spu_rings.cpp).
bool cd_ring_pop(int16_t* l, int16_t* r, bool cd_enabled);
void output_push(const int16_t* frames, uint32_t count);
int output_gate_closed();
void rings_reset();
uint64_t cd_queued();
uint64_t cd_pushed();
uint64_t cd_overflow();
uint64_t cd_underflow();

// Diagnostics (spu_diag.cpp).
void event_record(uint8_t kind, uint8_t voice, uint32_t addr);
void events_clear();
// While voices are rendered one after another over a chunk, their events are held and then
// committed in frame order (voice order within a frame), as a frame-by-frame render records them.
void event_defer_begin();
void event_defer_commit();

// Sample banks (spu_banks.cpp): the 16 bytes of a bank block, or null when the bank holds none there.
const uint8_t* bank_block(uint32_t bank, uint32_t offset);
void banks_free_all();
// Rejected mod calls so far.
uint64_t api_rejections();

// Shadow tap (spu_shadow.cpp): per output frame, what each voice fed the mix.
struct ShadowVoice {
    int16_t s[4];     // decoded samples at positions p - 1 .. p + 2, clamped to the block
    float frac;       // pitch counter / 4096
    uint16_t env_level;
    int16_t vol_l, vol_r;  // current volumes / 2
    uint8_t valid;
};
struct ShadowFrame {
    ShadowVoice voices[kAllVoices];
    int16_t main_l, main_r;  // current main volumes / 2
    uint32_t spu_enabled;
};
static_assert(sizeof(ShadowVoice) == 20 && sizeof(ShadowFrame) == 968);
extern ShadowFrame s_shadow_tap[kChunkFrames];
extern uint32_t s_shadow_tap_frame;
extern bool s_shadow_tap_on;
void shadow_verifier_init(void* verifier);
int shadow_verifier_judge(void* verifier, float cl, float cr, float sl, float sr);

// One half-rate reverb step (spu_reverb.cpp): updates rev_out_l/r and rev_cur.
void reverb_step(int32_t in_l, int32_t in_r, int enable);

}  // namespace velmora::spu
