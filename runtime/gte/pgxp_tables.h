// The PGXP shadow tables and their addressing, shared by the shadow store and the CPU hooks.
#pragma once

#include "psx/memory.h"
#include "psx/pgxp.h"

#include <cstdint>

namespace Velmora::Pgxp {

// s_ram: guest RAM words (room for 8 MiB), then the mod GPU-DMA arena (physical 0x800000..0xFFFFFF),
// then the mod general arena (physical 0x1F000000..0x1F0FFFFF).
constexpr uint32_t kRamWords = 0x200000;
constexpr uint32_t kGpuArenaFirst = 0x200000;
constexpr uint32_t kModArenaFirst = 0x400000;
constexpr uint32_t kRamEntries = 0x440000;
constexpr uint32_t kScratchEntries = 256;
// Checkpoint bitmap: one bit per s_ram entry, then one per scratchpad entry.
constexpr uint32_t kCheckpointBits = kRamEntries + kScratchEntries;
constexpr uint32_t kNoEntry = 0xFFFFFFFFu;
constexpr uint32_t kHi = 32, kLo = 33;

extern PGXPValue* s_ram;
extern PGXPValue s_scratch[kScratchEntries];
extern PGXPValue s_gpr[34], s_gte[32], s_gtc[32];
extern PgxpScalar s_gpr_s[34], s_gte_s[32], s_gtc_s[32];
extern uint32_t s_gen;
extern int s_enabled, s_cpu_mode, s_preserve_projection, s_projection_tracking, s_position_fallback;
extern float s_tolerance;
extern int32_t s_ck_depth;

// Logs an entry's first change inside an open checkpoint; false when the checkpoint could not
// log it (it is then lossy).
bool ck_note(PGXPValue* p, uint32_t bit);
// Appends a store-ring record (SH, SW, SWC2).
void store_ring_note(uint32_t addr, uint32_t value, uint32_t opcode, uint32_t reg, const PGXPValue* reg_shadow,
                     const PGXPValue* word);

// The checkpoint bit of a guest address's entry, or kNoEntry. The scratchpad range is tested
// before anything else: its index formula alone would give I/O ports a scratchpad entry.
inline uint32_t entry_bit(uint32_t addr)
{
    const uint32_t phys = addr & 0x1FFFFFFF;
    if (phys - PSX_SCRATCHPAD_BASE < PSX_SCRATCHPAD_SIZE)
        return kRamEntries + ((phys >> 2) & 0xFF);
    if (!s_ram)
        return kNoEntry;
    if (phys < PSX_RAM_MAX)
        return (phys & g_psx_ram_mask) >> 2;
    if (phys < 2 * PSX_RAM_MAX)
        return kGpuArenaFirst + ((phys - PSX_RAM_MAX) >> 2);
    if (phys - 0x1F000000u < 0x100000u)
        return kModArenaFirst + ((phys - 0x1F000000u) >> 2);
    return kNoEntry;
}

inline PGXPValue* entry_at(uint32_t bit) { return bit < kRamEntries ? &s_ram[bit] : &s_scratch[bit - kRamEntries]; }

// The reading lookup.
inline PGXPValue* pgxp_ptr(uint32_t addr)
{
    const uint32_t bit = entry_bit(addr);
    return bit == kNoEntry ? nullptr : entry_at(bit);
}

// The writing lookup: the entry is logged for an open checkpoint before it changes.
inline PGXPValue* pgxp_ptr_w(uint32_t addr)
{
    const uint32_t bit = entry_bit(addr);
    if (bit == kNoEntry)
        return nullptr;
    PGXPValue* p = entry_at(bit);
    if (s_ck_depth > 0)
        ck_note(p, bit);
    return p;
}

inline bool current(const PGXPValue& v) { return v.gen == s_gen; }

inline void integer_only(PGXPValue& v, uint32_t word)
{
    v.x = 0;
    v.y = 0;
    v.z = 0;
    v.flags = 0;
    v.value = word;
    v.gen = s_gen;
}

// Brings a shadow in line with the word it is attached to: a changed half loses its precise
// value, a changed word its projection record and depth.
inline void pv_validate(PGXPValue& v, uint32_t word)
{
    const uint32_t diff = v.value ^ word;
    if (!diff)
        return;
    uint32_t f = v.flags & ~PGXP_PROJ_VALID;
    if ((diff & 0xFFFF) && (f & PGXP_X_VALID))
        f &= ~(PGXP_X_VALID | PGXP_Z_VALID | PGXP_X_DERIVED);
    if ((diff >> 16) && (f & PGXP_Y_VALID))
        f &= ~(PGXP_Y_VALID | PGXP_Z_VALID | PGXP_Y_DERIVED);
    v.flags = uint16_t(f);
    v.value = word;
}

}  // namespace Velmora::Pgxp
