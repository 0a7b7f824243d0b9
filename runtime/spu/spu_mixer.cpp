// The mixer: lazy catch-up to guest time in 768-cycle frames, rendered in chunks of up to 2048.
#include "spu_internal.h"

#include "psx/audio_trace.h"
#include "psx/cycles.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace velmora::spu {

SpuCore g_spu;

namespace {

int16_t s_chunk[kChunkFrames * 2];
int16_t s_dry[kChunkFrames * 2];
uint16_t s_noise[kChunkFrames];
int32_t s_sum_dry_l[kChunkFrames], s_sum_dry_r[kChunkFrames];
int32_t s_sum_rev_l[kChunkFrames], s_sum_rev_r[kChunkFrames];
int32_t s_cap1[kChunkFrames], s_cap3[kChunkFrames];
uint8_t s_sounding[kChunkFrames];

constexpr uint32_t kCaptureEnd = 0x1000;  // four 1 KiB capture buffers at the start of RAM

struct ChunkRegs {
    uint16_t spucnt;
    int32_t cd_vol_l, cd_vol_r;
    int voices;
};

void noise_step(uint16_t spucnt, uint16_t& lfsr, int32_t& timer)
{
    timer -= 4 + ((spucnt >> 8) & 3);
    if (timer >= 0)
        return;
    const uint16_t n = lfsr;
    const uint16_t bit = ((n >> 15) ^ (n >> 12) ^ (n >> 11) ^ (n >> 10) ^ 1) & 1;
    lfsr = uint16_t((n << 1) | bit);
    const int32_t reload = 0x20000 >> ((spucnt >> 10) & 0x0F);
    timer += reload;
    if (timer < 0)
        timer += reload;
}

void capture_write(uint32_t offset, int32_t value)
{
    const uint32_t addr = g_spu.capture_pos + offset;
    irq_check(addr, addr + 1);
    g_spu.spu_ram[addr] = uint8_t(value);
    g_spu.spu_ram[addr + 1] = uint8_t(uint32_t(value) >> 8);
    note_ram_store(addr);
}

// Everything of frame f after the voices: main volume, CD audio, capture, noise, reverb, output.
void finish_frame(const ChunkRegs& c, uint32_t f, int16_t* out, int16_t* dry)
{
    const int32_t main_l = volume_value(reg(kRegMainVolL), g_spu.sweep_main_env[0]);
    const int32_t main_r = volume_value(reg(kRegMainVolR), g_spu.sweep_main_env[1]);
    sweep_env_step(&g_spu.sweep_main_env[0], reg(kRegMainVolL));
    sweep_env_step(&g_spu.sweep_main_env[1], reg(kRegMainVolR));

    int32_t dry_l = s_sum_dry_l[f], dry_r = s_sum_dry_r[f];
    int32_t rev_l = s_sum_rev_l[f], rev_r = s_sum_rev_r[f];
    dry[0] = clamp16(dry_l);
    dry[1] = clamp16(dry_r);

    int16_t cd_l = 0, cd_r = 0;
    cd_ring_pop(&cd_l, &cd_r, (c.spucnt & kCntCdEnable) != 0);
    if (c.spucnt & kCntCdEnable) {
        const int32_t l = (cd_l * c.cd_vol_l) >> 15, r = (cd_r * c.cd_vol_r) >> 15;
        dry_l += l;
        dry_r += r;
        if (c.spucnt & kCntCdReverb) {
            rev_l += l;
            rev_r += r;
        }
    }

    // Capture buffers: CD left, CD right, voice 1, voice 3, 1 KiB each from the start of RAM.
    capture_write(0x000, cd_l);
    capture_write(0x400, cd_r);
    capture_write(0x800, s_cap1[f]);
    capture_write(0xC00, s_cap3[f]);
    g_spu.capture_pos = (g_spu.capture_pos + 2) & 0x3FF;

    noise_step(c.spucnt, g_spu.noise_lfsr, g_spu.noise_timer);

    // The reverb runs at 22.05 kHz on the average of two frames; its output is interpolated back.
    int32_t out_rev_l, out_rev_r;
    if (g_spu.rev_phase == 0) {
        g_spu.rev_in_hold_l = rev_l;
        g_spu.rev_in_hold_r = rev_r;
        out_rev_l = g_spu.rev_out_l;
        out_rev_r = g_spu.rev_out_r;
        g_spu.rev_phase = 1;
    } else {
        const int32_t in_l = clamp16((rev_l + g_spu.rev_in_hold_l) >> 1);
        const int32_t in_r = clamp16((rev_r + g_spu.rev_in_hold_r) >> 1);
        const int32_t old_l = g_spu.rev_out_l, old_r = g_spu.rev_out_r;
        reverb_step(in_l, in_r, (c.spucnt & kCntReverbWrites) != 0);
        out_rev_l = (old_l + g_spu.rev_out_l) >> 1;
        out_rev_r = (old_r + g_spu.rev_out_r) >> 1;
        g_spu.rev_phase = 0;
    }

    int32_t l = (clamp16(out_rev_l + dry_l) * main_l) >> 15;
    int32_t r = (clamp16(out_rev_r + dry_r) * main_r) >> 15;
    l = l > 0x7FFF ? 0x7FFF : l;
    r = r > 0x7FFF ? 0x7FFF : r;
    out[0] = int16_t(l);
    out[1] = int16_t(r);
    if (l || r)
        ++g_spu.nonzero_frames;
}

// Starts frame f of the shadow tap: volumes of every voice and the main volumes, halved; the voices
// fill in their samples as they are stepped.
void shadow_tap_frame(uint32_t f, int voices)
{
    ShadowFrame& t = s_shadow_tap[f];
    std::memset(&t, 0, sizeof t);
    for (int v = 0; v < voices; ++v) {
        const uint16_t* regs = voice_regs(v);
        t.voices[v].vol_l = int16_t(volume_value(regs[kVVolL], g_spu.sweep_voice_env[v][0]) / 2);
        t.voices[v].vol_r = int16_t(volume_value(regs[kVVolR], g_spu.sweep_voice_env[v][1]) / 2);
    }
    t.main_l = int16_t(volume_value(reg(kRegMainVolL), g_spu.sweep_main_env[0]) / 2);
    t.main_r = int16_t(volume_value(reg(kRegMainVolR), g_spu.sweep_main_env[1]) / 2);
    t.spu_enabled = 1;
    s_shadow_tap_frame = f + 1;
}

bool any_voice_active(int count)
{
    for (int v = 0; v < count; ++v)
        if (g_spu.voices[v].active)
            return true;
    return false;
}

// Whether the voices can be rendered one after another over the whole chunk and still give what a
// frame-by-frame render gives: no shadow tap, no interrupt that could fire (its place among the
// accesses would change), and no voice that could read RAM the chunk writes (capture buffers,
// reverb work area).
bool voices_independent(const ChunkRegs& c, uint32_t frames)
{
    if (spu_shadow_enabled())
        return false;
    if ((c.spucnt & kCntIrqEnable) && !g_spu.irq_flag)
        return false;
    // A voice advances fewer than four samples a frame and fetches at most once a frame.
    const uint32_t reach = (frames * 4 / kBlockSamples + 2) * kBlockBytes;
    const uint32_t rev_base = uint32_t(reg(kRegRevStart)) * 8;
    const bool rev_writes = (c.spucnt & kCntReverbWrites) != 0;
    for (int v = 0; v < c.voices; ++v) {
        const SpuVoice& vc = g_spu.voices[v];
        if (!vc.active || vc.bank != 0)
            continue;
        for (const uint32_t a : {vc.block_addr, vc.loop_addr}) {
            if (a < kCaptureEnd || a + reach > SPU_RAM_BYTES)
                return false;
            if (rev_writes && a + reach > rev_base)
                return false;
        }
    }
    return true;
}

}  // namespace

void spu_render_block(int16_t* out, int16_t* dry, uint32_t frames)
{
    ChunkRegs c;
    c.spucnt = reg(kRegSpucnt);
    c.cd_vol_l = int16_t(reg(kRegCdVolL));
    c.cd_vol_r = int16_t(reg(kRegCdVolR));
    c.voices = g_spu.private_enabled ? kAllVoices : kGuestVoices;
    if (!(c.spucnt & kCntEnable)) {
        s_shadow_tap_on = spu_shadow_enabled() != 0;
        s_shadow_tap_frame = s_shadow_tap_on ? frames : 0;
        if (s_shadow_tap_on)
            std::memset(s_shadow_tap, 0, frames * sizeof(ShadowFrame));
        std::memset(out, 0, frames * 2 * sizeof(int16_t));
        std::memset(dry, 0, frames * 2 * sizeof(int16_t));
        return;
    }
    s_shadow_tap_on = spu_shadow_enabled() != 0;
    s_shadow_tap_frame = 0;
    const size_t bytes = frames * sizeof(int32_t);
    for (int32_t* a : {s_sum_dry_l, s_sum_dry_r, s_sum_rev_l, s_sum_rev_r, s_cap1, s_cap3})
        std::memset(a, 0, bytes);
    VoiceMix m;
    m.noise_mask = reg(kRegNoiseLo) | uint32_t(reg(kRegNoiseHi)) << 16;
    m.reverb_on = reg(kRegReverbOnLo) | uint32_t(reg(kRegReverbOnHi)) << 16;
    m.private_reverb = !(c.spucnt & kCntReverbWrites);
    m.noise = s_noise;
    m.dry_l = s_sum_dry_l;
    m.dry_r = s_sum_dry_r;
    m.rev_l = s_sum_rev_l;
    m.rev_r = s_sum_rev_r;
    m.cap1 = s_cap1;
    m.cap3 = s_cap3;

    // Without a sounding voice the voice steps and voice sweeps are skipped; the rest still runs.
    if (!spu_shadow_enabled() && !any_voice_active(c.voices)) {
        for (uint32_t f = 0; f < frames; ++f)
            finish_frame(c, f, out + 2 * f, dry + 2 * f);
        return;
    }
    // Idle voices step their sweeps only in frames where a voice sounds, decided frame by frame so that
    // where catch-ups split the time changes nothing; idle guest voices need a sounding guest voice: a
    // private voice alone must leave the guest's current volumes where they are.
    m.sounding = s_sounding;
    std::memset(s_sounding, 0, frames);
    if (voices_independent(c, frames)) {
        uint16_t lfsr = g_spu.noise_lfsr;
        int32_t timer = g_spu.noise_timer;
        for (uint32_t f = 0; f < frames; ++f) {
            s_noise[f] = lfsr;
            noise_step(c.spucnt, lfsr, timer);
        }
        // Sounding voices first, each up to the frame it falls idle; then every idle stretch.
        uint32_t idle_from[kAllVoices];
        event_defer_begin();
        for (int v = 0; v < c.voices; ++v)
            idle_from[v] = voices_render_span(v, m, 0, frames, true);
        for (int v = 0; v < c.voices; ++v)
            if (idle_from[v] < frames)
                voices_render_span(v, m, idle_from[v], frames - idle_from[v]);
        event_defer_commit();
        for (uint32_t f = 0; f < frames; ++f)
            finish_frame(c, f, out + 2 * f, dry + 2 * f);
        return;
    }
    for (uint32_t f = 0; f < frames; ++f) {
        s_noise[f] = g_spu.noise_lfsr;
        if (s_shadow_tap_on)
            shadow_tap_frame(f, c.voices);
        for (int v = 0; v < c.voices; ++v)
            if (g_spu.voices[v].active)
                s_sounding[f] |= v < kGuestVoices ? kSoundingGuest | kSoundingAny : kSoundingAny;
        for (int v = 0; v < c.voices; ++v)
            voices_render_span(v, m, f, 1);
        finish_frame(c, f, out + 2 * f, dry + 2 * f);
    }
}

}  // namespace velmora::spu

using namespace velmora::spu;

extern "C" void spu_catch_up(void)
{
    const uint64_t now = psx_get_cycle_count();
    if (!g_spu.s_clock_valid) {
        g_spu.s_clock = now;
        g_spu.s_clock_valid = true;
    }
    if (now < g_spu.s_clock) {
        // Guest time went back (a state load): start over from here without rendering.
        g_spu.s_clock = now;
        return;
    }
    const uint64_t elapsed = now - g_spu.s_clock;
    if (elapsed < SPU_CYCLES_PER_FRAME || g_spu.s_catching_up)
        return;
    g_spu.s_catching_up = true;
    uint64_t n = elapsed / SPU_CYCLES_PER_FRAME;
    g_spu.s_clock += n * SPU_CYCLES_PER_FRAME;
    const bool suppressed = output_gate_closed() != 0;
    while (n > 0) {
        const uint32_t k = uint32_t(n < kChunkFrames ? n : kChunkFrames);
        spu_render_block(s_chunk, s_dry, k);
        g_spu.render_frames += k;
        int32_t chunk_peak = 0;
        for (uint32_t i = 0; i < 2 * k; ++i) {
            const int32_t a = std::abs(int32_t(s_chunk[i]));
            chunk_peak = a > chunk_peak ? a : chunk_peak;
        }
        g_spu.last_peak = chunk_peak;
        if (chunk_peak > g_spu.peak)
            g_spu.peak = chunk_peak;
        spu_shadow_process(s_chunk, int(k));
        audio_trace_pcm(AUDIO_TAP_SPU_OUT, s_chunk, int(k));
        audio_trace_pcm(AUDIO_TAP_DRY, s_dry, int(k));
        if (!suppressed)
            output_push(s_chunk, k);
        n -= k;
    }
    g_spu.s_catching_up = false;
}

extern "C" void spu_init(void)
{
    std::memset(&g_spu, 0, sizeof g_spu);
    std::memset(g_spu_ram_page_written, 1, sizeof g_spu_ram_page_written);
    // The sample clock starts now, not at the first catch-up: otherwise an early snapshot or digest
    // would shift the phase of every later sample.
    g_spu.s_clock = psx_get_cycle_count();
    g_spu.s_clock_valid = true;
    events_clear();
    rings_reset();
    banks_free_all();
    spu_shadow_reset();
}
