// SPU diagnostics: the event ring (key-ons, key-offs, ends, loops, interrupts) and read-only views of
// the registers, voices and RAM.
#include "spu_internal.h"

#include "psx/frame_count.h"
#include "psx/zeroed_table.h"

#include <algorithm>
#include <cstring>

// Events are written straight into a ring, or, between event_defer_begin and event_defer_commit,
// held in a side buffer and sorted by frame before they reach it. The remaining functions copy
// registers, voice fields and RAM out of g_spu into caller-supplied records. None of them calls
// spu_catch_up, so they show the state as it was last brought up to date.
static_assert(sizeof(SpuEvent) == 32, "SPU event record layout");
static_assert(sizeof(SpuDebugInfo) == 80, "SPU debug info layout");
static_assert(sizeof(SpuGlobalState) == 72, "SPU global state layout");
static_assert(sizeof(SpuVoiceState) == 40, "SPU voice state layout");

namespace velmora::spu {

namespace {

constexpr uint64_t kEventMask = SPU_EVENT_RING_SIZE - 1;
static_assert((SPU_EVENT_RING_SIZE & kEventMask) == 0, "event ring size is a power of two");

SpuEvent (&s_events)[SPU_EVENT_RING_SIZE] = psx_zeroed_table<SpuEvent, SPU_EVENT_RING_SIZE>("s_events");
uint64_t s_event_seq = 0;

// Events held while voices render one after another. A voice fetches at most one block per frame
// and no more often than every seventh frame, so a chunk holds far fewer than this.
struct HeldEvent {
    // Index within the chunk, used only for sorting; the committed record takes its frame number
    // from s_frame_count instead.
    uint32_t frame;
    uint8_t kind, voice;
    uint32_t addr;
};
constexpr uint32_t kHeldMax = 32768;
HeldEvent s_held[kHeldMax];
uint32_t s_held_count = 0;
bool s_deferring = false;
// First holds event counts per frame, then each frame's next free place in s_sorted. The extra
// entry lets counts be stored one place up.
uint32_t s_frame_slots[kChunkFrames + 1];
HeldEvent s_sorted[kHeldMax];

// Registers are read at commit time, so a held event shows their values at the flush, not at the
// moment it was recorded.
void commit(uint8_t kind, uint8_t voice, uint32_t addr)
{
    SpuEvent& e = s_events[s_event_seq & kEventMask];
    e = {};
    e.seq = s_event_seq;
    e.frame = uint32_t(s_frame_count);
    e.kind = kind;
    e.voice = voice;
    e.addr = addr;
    // A voice number of 48 or more has no registers, and those fields stay zero.
    if (voice < kAllVoices) {
        const uint16_t* r = voice_regs(voice);
        e.pitch = r[kVPitch];
        e.adsr1 = r[kVAdsr1];
        e.adsr2 = r[kVAdsr2];
        e.vol_l = r[kVVolL];
        e.vol_r = r[kVVolR];
    }
    ++s_event_seq;
}

uint32_t active_guest_mask()
{
    uint32_t m = 0;
    for (int v = 0; v < kGuestVoices; ++v)
        if (g_spu.voices[v].active)
            m |= 1u << v;
    return m;
}

uint32_t reg_pair(uint32_t lo) { return reg(lo) | uint32_t(reg(lo + 1)) << 16; }

// Voices were rendered in order, so a stable counting sort by frame gives frame order, then voice
// order within a frame.
void flush_held()
{
    std::memset(s_frame_slots, 0, sizeof s_frame_slots);
    // Counting one place up makes the running sum give start positions. Frames 5, 2, 5 yield start
    // 0 for frame 2 and start 1 for frame 5. The clamp keeps the index inside the table for a
    // frame past the chunk.
    for (uint32_t i = 0; i < s_held_count; ++i)
        ++s_frame_slots[std::min(s_held[i].frame, kChunkFrames - 1) + 1];
    for (uint32_t f = 1; f <= kChunkFrames; ++f)
        s_frame_slots[f] += s_frame_slots[f - 1];
    // Must clamp exactly as the counting pass does, and must run forwards, or events of the same
    // frame would lose their voice order.
    for (uint32_t i = 0; i < s_held_count; ++i)
        s_sorted[s_frame_slots[std::min(s_held[i].frame, kChunkFrames - 1)]++] = s_held[i];
    for (uint32_t i = 0; i < s_held_count; ++i)
        commit(s_sorted[i].kind, s_sorted[i].voice, s_sorted[i].addr);
    s_held_count = 0;
}

}  // namespace

void event_record(uint8_t kind, uint8_t voice, uint32_t addr)
{
    if (!s_deferring) {
        commit(kind, voice, addr);
        return;
    }
    // A full buffer is flushed early so that no event is lost; frame order then holds only within
    // each flushed batch.
    if (s_held_count == kHeldMax)
        flush_held();
    s_held[s_held_count++] = {s_event_frame, kind, voice, addr};
}

void event_defer_begin()
{
    // Anything still held from an earlier, uncommitted deferral is dropped.
    s_deferring = true;
    s_held_count = 0;
}

void event_defer_commit()
{
    flush_held();
    s_deferring = false;
}

// Restarts numbering from 0 and hides the old records; events still held are not touched and will
// be committed under the new numbers.
void events_clear() { s_event_seq = 0; }

}  // namespace velmora::spu

using namespace velmora::spu;

extern "C" uint64_t spu_event_total(void) { return s_event_seq; }

extern "C" uint32_t spu_event_get(SpuEvent* dst, uint32_t max)
{
    if (!dst || max == 0)
        return 0;
    // Events already overwritten in the ring cannot be returned, so a slow reader sees a gap in
    // seq. The copy runs oldest first and does not consume anything.
    const uint32_t n = uint32_t(std::min<uint64_t>({s_event_seq, max, SPU_EVENT_RING_SIZE}));
    const uint64_t first = s_event_seq - n;
    for (uint32_t i = 0; i < n; ++i)
        dst[i] = s_events[(first + i) & kEventMask];
    return n;
}

extern "C" void spu_event_reset(void) { events_clear(); }

extern "C" void spu_debug_info(SpuDebugInfo* d)
{
    if (!d)
        return;
    std::memset(d, 0, sizeof *d);
    d->spucnt = reg(kRegSpucnt);
    d->active_mask = active_guest_mask();
    // Halving undoes the doubling in volume_value, so a plain register of 0x3FFF is shown as
    // 0x3FFF, and a sweep level is put on the same scale.
    d->main_vol_l = int16_t(volume_value(reg(kRegMainVolL), g_spu.sweep_main_env[0]) / 2);
    d->main_vol_r = int16_t(volume_value(reg(kRegMainVolR), g_spu.sweep_main_env[1]) / 2);
    d->cd_vol_l = int16_t(reg(kRegCdVolL));
    d->cd_vol_r = int16_t(reg(kRegCdVolR));
    // Includes private voices, since spu_private_voice_play raises the same counter, whereas
    // active_mask covers guest voices only.
    d->key_on_count = g_spu.key_on_count;
    d->frames_rendered = g_spu.render_frames;
    d->frames_nonzero = g_spu.nonzero_frames;
    d->last_peak = g_spu.last_peak;
    d->peak = g_spu.peak;
    d->cd_queued = cd_queued();
    d->cd_pushed = cd_pushed();
    d->cd_overflow = cd_overflow();
    d->cd_underflow = cd_underflow();
}

extern "C" void spu_get_global_state(SpuGlobalState* d)
{
    if (!d)
        return;
    std::memset(d, 0, sizeof *d);
    d->spucnt = reg(kRegSpucnt);
    d->main_vol_l = reg(kRegMainVolL);
    d->main_vol_r = reg(kRegMainVolR);
    d->kon_latch = g_spu.kon_latch & 0xFFFFFF;
    d->koff_latch = g_spu.koff_latch & 0xFFFFFF;
    d->pitch_mod = reg_pair(kRegPmonLo);
    d->noise_mode = reg_pair(kRegNoiseLo);
    d->reverb_enable = reg_pair(kRegReverbOnLo);
    d->endx = g_spu.endx_latch & 0xFFFFFF;
    d->active_mask = active_guest_mask();
    d->irq_flag = g_spu.irq_flag;
    d->reverb_on = (reg(kRegSpucnt) & kCntReverbWrites) ? 1 : 0;
    // Address registers count units of 8 bytes: 0x0200 means byte 0x1000.
    d->irq_addr = uint32_t(reg(kRegIrqAddr)) * 8;
    d->reverb_start = uint32_t(reg(kRegRevStart)) * 8;
    d->reverb_cur = g_spu.rev_cur;
    d->capture_pos = g_spu.capture_pos;
    d->noise = g_spu.noise_lfsr;
    for (int v = 0; v < kGuestVoices; ++v) {
        // Bit 15 of a volume register selects sweep mode, so the masks show which voices sweep on
        // each side.
        if (reg(8 * v + kVVolL) & 0x8000)
            d->sweep_l_mask |= 1u << v;
        if (reg(8 * v + kVVolR) & 0x8000)
            d->sweep_r_mask |= 1u << v;
    }
    d->main_sweep_bits = ((reg(kRegMainVolL) >> 15) & 1) | (((reg(kRegMainVolR) >> 15) & 1) << 1);
}

extern "C" void spu_get_voice_state(uint32_t voice, SpuVoiceState* d)
{
    if (!d)
        return;
    // Cleared before the voice check, so an out-of-range number, private voices included, yields
    // an all-zero record instead of stale data.
    std::memset(d, 0, sizeof *d);
    if (voice >= uint32_t(kGuestVoices))
        return;
    const SpuVoice& vc = g_spu.voices[voice];
    const uint16_t* r = voice_regs(int(voice));
    d->active = vc.active;
    d->vol_l = r[kVVolL];
    d->vol_r = r[kVVolR];
    d->pitch = r[kVPitch];
    d->start = r[kVStart];
    d->adsr1 = r[kVAdsr1];
    d->adsr2 = r[kVAdsr2];
    d->repeat = r[kVRepeat];
    d->block_addr = vc.block_addr;
    d->loop_addr = vc.loop_addr;
    d->block_flags = vc.block_flags;
    d->position = uint8_t(vc.position);
    d->pitch_counter = uint16_t(vc.pitch_counter);
    d->env_level = vc.env_level;
    d->env_phase = vc.env_phase;
    // Not halved, unlike the main volumes in spu_debug_info: a register of 0x3FFF shows as 0x7FFE
    // here.
    d->cur_vol_l = int16_t(volume_value(r[kVVolL], g_spu.sweep_voice_env[voice][0]));
    d->cur_vol_r = int16_t(volume_value(r[kVVolR], g_spu.sweep_voice_env[voice][1]));
}

extern "C" uint32_t spu_ram_peek(uint32_t addr, void* dst, uint32_t len)
{
    if (!dst || addr >= SPU_RAM_BYTES)
        return 0;
    // Stops at the end of RAM and does not wrap: 32 bytes asked for 16 bytes before the end give
    // 16. The address check above keeps the subtraction from going below 1.
    const uint32_t n = std::min(len, SPU_RAM_BYTES - addr);
    std::memcpy(dst, &g_spu.spu_ram[addr], n);
    return n;
}
