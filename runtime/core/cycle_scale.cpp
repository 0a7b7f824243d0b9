// Guest cycle scale: the configured divisor, the mod gate and the RAM gates that decide the live
// divisor, and its 16.16 reciprocal that the charging functions apply.
#include "psx/cycle_scale.h"

#include "psx/core_upcalls.h"
#include "psx/env_switch.h"

uint32_t g_psx_gcs_recip_q16 = PSX_GCS_ONE_Q16;
uint32_t g_psx_gcs_frac = 0;
int32_t g_psx_gcs_batch = 0;

namespace {

constexpr uint32_t kGateForbidden = 0x1F800000;  // outside the first 8 MiB of physical memory

uint32_t s_psx_gcs_cfg = 1;
uint32_t s_psx_gcs_live = 1;
int32_t s_psx_gcs_gated = 0;
int32_t s_psx_gcs_open = 0;
CycleScaleRamGate s_psx_gcs_ram[PSX_GCS_RAM_GATES];
int32_t s_psx_gcs_ram_n = 0;
int32_t s_psx_gcs_ram_open = 0;
CycleScaleRamReader s_psx_gcs_ram_read = nullptr;

// Adding half the divisor rounds to the nearest value: 2 gives (65536 + 1) / 2 = 32768, one half
// in 16.16. Below 2 the result is exactly PSX_GCS_ONE_Q16, which the charging code tests to skip
// scaling.
uint32_t recip_of(uint32_t live)
{
    if (live < 2)
        return PSX_GCS_ONE_Q16;
    const uint32_t d = live < PSX_GCS_MAX ? live : PSX_GCS_MAX;
    return (PSX_GCS_ONE_Q16 + (d >> 1)) / d;
}

void set_live(uint32_t live)
{
    s_psx_gcs_live = live;
    g_psx_gcs_recip_q16 = recip_of(live);
    // The remainder was gathered under the old divisor and means nothing under the new one.
    g_psx_gcs_frac = 0;
}

// The fraction survives as long as the divisor does not change.
void live_update()
{
    // The configured divisor applies only if both kinds of gate allow it: a closed flag gate or
    // unmatched RAM gates each hold the scale at 1.
    uint32_t live = s_psx_gcs_cfg;
    if (s_psx_gcs_gated && !s_psx_gcs_open)
        live = 1;
    else if (s_psx_gcs_ram_n > 0 && !s_psx_gcs_ram_open)
        live = 1;
    if (live != s_psx_gcs_live)
        set_live(live);
}

// Size 4 is handled apart because shifting a 32-bit value by 32 is undefined.
uint32_t size_mask(uint32_t size) { return size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1; }

int64_t batch_rule(const char* value)
{
    if (!value)
        return -1;
    return value[0] == '1';
}

}  // namespace

extern "C" void psx_guest_cycle_scale_set(uint32_t n)
{
    s_psx_gcs_cfg = n == 0 ? 1 : (n > PSX_GCS_MAX ? PSX_GCS_MAX : n);
    live_update();
}

extern "C" void psx_guest_cycle_scale_set_gated(int flag)
{
    s_psx_gcs_gated = flag != 0;
    live_update();
}

extern "C" void psx_guest_cycle_scale_gate_open(int flag)
{
    s_psx_gcs_open = flag != 0;
    live_update();
}

extern "C" int32_t psx_mod_set_guest_cycle_scale_gate(int flag)
{
    // During host output the gate stays as it is and the non-zero scope code goes back to the
    // caller; 0 means the flag was taken.
    const int32_t scope = g_psx_mod_upcalls.host_output_scope();
    if (scope)
        return scope;
    psx_guest_cycle_scale_gate_open(flag);
    return 0;
}

extern "C" void psx_guest_cycle_scale_set_ram_reader(CycleScaleRamReader fn) { s_psx_gcs_ram_read = fn; }

extern "C" int psx_guest_cycle_scale_ram_gate_add(uint32_t addr, uint32_t size, uint32_t mask, uint32_t value)
{
    if (s_psx_gcs_ram_n >= PSX_GCS_RAM_GATES || (size != 1 && size != 2 && size != 4))
        return 0;
    const uint32_t phys = addr & 0x1FFFFFFFu;
    // One test rejects both misaligned addresses and those beyond the first 8 MiB. A word gate at
    // 0x80012346 fails because its low two bits are 2.
    if (phys & ((size - 1) | kGateForbidden))
        return 0;
    // The expected value is cut down by the same mask as the value read; a stray bit outside the
    // mask would keep the gate from ever matching.
    const uint32_t m = mask & size_mask(size);
    s_psx_gcs_ram[s_psx_gcs_ram_n++] = {phys, size, m, value & m};
    // Held at 1 until the next vblank finds every gate matching.
    s_psx_gcs_ram_open = 0;
    if (s_psx_gcs_live != 1)
        set_live(1);
    return 1;
}

extern "C" void psx_guest_cycle_scale_ram_gate_clear(void)
{
    s_psx_gcs_ram_n = 0;
    live_update();
}

extern "C" void psx_guest_cycle_scale_vblank(void)
{
    // Without a reader the gates cannot be checked, so the state stays as it was, which is closed
    // after an add. Gates are sampled only here, so a change in RAM during a frame has no effect
    // before the next call.
    if (s_psx_gcs_ram_n == 0 || !s_psx_gcs_ram_read)
        return;
    int32_t matched = 1;
    for (int32_t i = 0; i < s_psx_gcs_ram_n; ++i) {
        const CycleScaleRamGate& g = s_psx_gcs_ram[i];
        if ((s_psx_gcs_ram_read(g.addr, g.size) & g.mask) != g.value) {
            matched = 0;
            break;
        }
    }
    if (matched == s_psx_gcs_ram_open)
        return;
    s_psx_gcs_ram_open = matched;
    live_update();
}

extern "C" uint32_t psx_guest_cycle_scale(void) { return s_psx_gcs_live; }
extern "C" uint32_t psx_mod_guest_cycle_scale(void) { return s_psx_gcs_live; }
extern "C" uint32_t psx_guest_cycle_scale_config(void) { return s_psx_gcs_cfg; }

extern "C" void psx_guest_cycle_scale_snapshot(CycleScaleSnapshot* out)
{
    out->frac = g_psx_gcs_frac;
    out->gate_open = uint32_t(s_psx_gcs_open);
    out->ram_open = uint32_t(s_psx_gcs_ram_open);
}

extern "C" uint32_t psx_guest_cycle_scale_restore(const CycleScaleSnapshot* in)
{
    s_psx_gcs_open = in->gate_open != 0;
    s_psx_gcs_ram_open = in->ram_open != 0;
    // The divisor must be settled before the fraction is put back, because a change of divisor
    // clears it. The configured value and the list of gates are not part of the snapshot and have
    // to be in place already.
    live_update();
    g_psx_gcs_frac = g_psx_gcs_recip_q16 != PSX_GCS_ONE_Q16 ? (in->frac & 0xFFFF) : 0;
    return g_psx_gcs_recip_q16;
}

extern "C" int32_t psx_guest_cycle_scale_batch_from_env(int32_t configured)
{
    static PsxEnvSwitch s_sw{"PSX_GCS_BATCH", batch_rule};
    const int64_t v = psx_env_get(&s_sw);
    // An unset variable gives -1 and leaves the configured choice. A value starting with 1 turns
    // batching on, and anything else, an empty value included, turns it off.
    return v < 0 ? configured : int32_t(v);
}
