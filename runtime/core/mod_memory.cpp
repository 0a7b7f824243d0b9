// Mod memory arenas: bump allocation, bus mapping of the used bytes, the savestate section and
// the page journal of speculative render passes.
#include "psx/mod_memory.h"

#include "psx/core_upcalls.h"
#include "psx/memory.h"

#include <cstdlib>
#include <cstring>

// Two static arenas, one general and one for GPU DMA, hand out zeroed blocks by bumping a used
// count, and that count bounds nearly everything else: bus lookups, packet keys, snapshots and
// hashing see only bytes below it. Bus reads and writes go through locate, which picks the arena
// and offset. While a render pass is speculative, a page is copied into the journal before its
// first change, so rollback can put it back. Snapshots load only into arenas whose used counts
// match those saved.
uint64_t g_render_pass_mod_pages = 0;

namespace {

constexpr uint32_t kPage = 4096;
constexpr uint32_t kGeneralPages = PSX_MOD_ARENA_SIZE / kPage;
constexpr uint32_t kSnapshotVersion = 1;
constexpr uint32_t kCookieSalt = 0x4D4F4402;
constexpr uint64_t kFnvStart = 0x14650FB0739D0383ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;

alignas(8) uint8_t mod_memory[PSX_MOD_ARENA_SIZE];
uint32_t mod_memory_used = 0;
alignas(8) uint8_t mod_gpu_dma_memory[PSX_MOD_GPU_DMA_SIZE];
uint32_t mod_gpu_dma_memory_used = 0;

struct ArenaPageJournalEntry {
    uint8_t* page;
    uint32_t bit;
    uint8_t saved[kPage];
};

// One bit per page, general arena first and GPU DMA pages from kGeneralPages on. A set bit means
// the page already has an entry in s_rp_mod_log, so the two must change together.
uint32_t s_rp_mod_bits[(kGeneralPages + PSX_MOD_GPU_DMA_SIZE / kPage) / 32];
ArenaPageJournalEntry* s_rp_mod_log = nullptr;
uint32_t s_rp_mod_n = 0;
uint32_t s_rp_mod_cap = 0;

// Returns an offset from base, or UINT32_MAX with the used count unchanged. Alignment must be zero
// or a power of two up to 4096. With 10 bytes used, a request for 8 aligned to 16 gets offset 16
// and leaves 24 used.
uint32_t arena_alloc(uint8_t* base, uint32_t* used, uint32_t cap, uint32_t len, uint32_t align)
{
    if (len == 0 || align > 4096 || (align & (align - 1)) != 0)
        return UINT32_MAX;
    uint64_t off = *used;
    if (align)
        off = (off + align - 1) & ~uint64_t(align - 1);
    // Testing off first keeps cap - off from wrapping.
    if (off > cap || len > cap - off)
        return UINT32_MAX;
    // Needed because mod_memory_reset rewinds the counts but leaves old bytes in place.
    std::memset(base + off, 0, len);
    *used = uint32_t(off + len);
    return uint32_t(off);
}

// Host bytes of [phys, phys + width) when wholly inside a used arena part; the journal bit base.
uint8_t* locate(uint32_t phys, uint32_t width, uint32_t* bit_base, uint32_t* off_out)
{
    if (phys >= PSX_MOD_GPU_DMA_BASE && phys < PSX_MOD_GPU_DMA_BASE + PSX_MOD_GPU_DMA_SIZE) {
        const uint32_t off = phys - PSX_MOD_GPU_DMA_BASE;
        // An offset past the used part is rejected before the subtraction can wrap. With 100 bytes
        // used, offset 98 and width 4 fails, since only 2 bytes remain.
        if (mod_gpu_dma_memory_used > PSX_MOD_GPU_DMA_SIZE || off >= mod_gpu_dma_memory_used ||
            width > mod_gpu_dma_memory_used - off)
            return nullptr;
        *bit_base = kGeneralPages;
        *off_out = off;
        return mod_gpu_dma_memory;
    }
    if (phys >= PSX_MOD_ARENA_BASE && phys < PSX_MOD_ARENA_BASE + PSX_MOD_ARENA_SIZE) {
        const uint32_t off = phys - PSX_MOD_ARENA_BASE;
        if (off >= mod_memory_used || width > mod_memory_used - off)
            return nullptr;
        *bit_base = 0;
        *off_out = off;
        return mod_memory;
    }
    return nullptr;
}

// Saves a page at most once per pass, so the entry holds its contents from before the first write.
// Returns false only when the log cannot grow.
bool journal_page(uint8_t* base, uint32_t bit_base, uint32_t page)
{
    const uint32_t bit = bit_base + page;
    if (s_rp_mod_bits[bit >> 5] & (1u << (bit & 31)))
        return true;
    if (s_rp_mod_n == s_rp_mod_cap) {
        const uint32_t cap = s_rp_mod_cap ? s_rp_mod_cap * 2 : 64;
        void* grown = std::realloc(s_rp_mod_log, size_t(cap) * sizeof(ArenaPageJournalEntry));
        // A failed realloc leaves the old log and capacity intact, so entries already taken can
        // still be rolled back.
        if (!grown)
            return false;
        s_rp_mod_log = static_cast<ArenaPageJournalEntry*>(grown);
        s_rp_mod_cap = cap;
    }
    ArenaPageJournalEntry& e = s_rp_mod_log[s_rp_mod_n++];
    e.page = base + size_t(page) * kPage;
    e.bit = bit;
    std::memcpy(e.saved, e.page, kPage);
    s_rp_mod_bits[bit >> 5] |= 1u << (bit & 31);
    // A running total: neither rollback nor reset lowers it.
    ++g_render_pass_mod_pages;
    return true;
}

bool journal_range(uint8_t* base, uint32_t bit_base, uint32_t off, uint32_t len)
{
    // Without this, a zero length at offset 0 would wrap off + len - 1 to the top of the range.
    if (len == 0)
        return true;
    // Covers the pages of both the first and last byte: offset 4095 with length 2 touches pages 0
    // and 1.
    for (uint32_t p = off / kPage; p <= (off + len - 1) / kPage; ++p)
        if (!journal_page(base, bit_base, p))
            return false;
    return true;
}

uint32_t read_le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void write_le32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

uint32_t arena_key(uint32_t addr, bool by_bit23)
{
    // The strict test needs bit 23 set and bits 24 to 28 clear; the loose one looks at bit 23
    // alone.
    const bool arena = by_bit23 ? (addr & 0x800000) != 0 : (addr & 0x1F800000) == 0x800000;
    if (arena) {
        // An address below the arena base wraps to a huge offset, which the used check then
        // rejects.
        const uint32_t off = (addr & 0xFFFFFC) - PSX_MOD_GPU_DMA_BASE;
        if (mod_gpu_dma_memory_used <= PSX_MOD_GPU_DMA_SIZE && off < mod_gpu_dma_memory_used &&
            4 <= mod_gpu_dma_memory_used - off)
            return addr & 0xFFFFFC;
    }
    // Masking out bit 23 keeps RAM keys distinct from arena keys, which have it set.
    return addr & g_psx_ram_mask & 0x7FFFFC;
}

}  // namespace

extern "C" uint32_t psx_mod_memory_alloc(uint32_t len, uint32_t align)
{
    const uint32_t off = arena_alloc(mod_memory, &mod_memory_used, PSX_MOD_ARENA_SIZE, len, align);
    // Zero signals failure.
    return off == UINT32_MAX ? 0 : (off | 0x9F000000u);
}

extern "C" uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t len, uint32_t align)
{
    const uint32_t off = arena_alloc(mod_gpu_dma_memory, &mod_gpu_dma_memory_used, PSX_MOD_GPU_DMA_SIZE, len, align);
    return off == UINT32_MAX ? 0 : off + 0x80800000u;
}

extern "C" int psx_mod_gpu_dma_memory_contains(uint32_t addr, uint32_t len)
{
    if (len == 0 || (addr & 0x1F800000) != 0x800000 || mod_gpu_dma_memory_used > PSX_MOD_GPU_DMA_SIZE)
        return 0;
    const uint32_t off = (addr & 0xFFFFFF) - PSX_MOD_GPU_DMA_BASE;
    // An offset equal to the used count passes the first test but leaves no room, so the nonzero
    // length fails the second.
    return off <= mod_gpu_dma_memory_used && len <= mod_gpu_dma_memory_used - off;
}

extern "C" uint32_t psx_gpu_packet_key(uint32_t addr) { return arena_key(addr, false); }
extern "C" uint32_t psx_mod_gpu_dma_resolve_address(uint32_t addr) { return arena_key(addr, true); }

extern "C" uint32_t psx_mod_memory_snapshot_bytes(void)
{
    if (mod_memory_used == 0 && mod_gpu_dma_memory_used == 0)
        return 0;
    // The 16 bytes are the four header words. With 100 and 32 bytes used the total is 148, and the
    // GPU DMA bytes start at 116.
    return mod_memory_used + mod_gpu_dma_memory_used + 16;
}

extern "C" uint32_t psx_mod_memory_layout_cookie(void)
{
    if (mod_memory_used == 0 && mod_gpu_dma_memory_used == 0)
        return 0;
    // Depends on the used counts alone, not on the arena contents.
    return (mod_memory_used * 0x01000193u) ^ mod_gpu_dma_memory_used ^ kCookieSalt;
}

// The buffer must hold at least psx_mod_memory_snapshot_bytes() bytes.
extern "C" void psx_mod_memory_snapshot_write(uint8_t* buf)
{
    if (!buf || psx_mod_memory_snapshot_bytes() == 0)
        return;
    write_le32(buf, kSnapshotVersion);
    write_le32(buf + 4, PSX_MOD_GPU_DMA_SIZE);
    write_le32(buf + 8, mod_memory_used);
    write_le32(buf + 12, mod_gpu_dma_memory_used);
    std::memcpy(buf + 16, mod_memory, mod_memory_used);
    std::memcpy(buf + 16 + mod_memory_used, mod_gpu_dma_memory, mod_gpu_dma_memory_used);
}

extern "C" int psx_mod_memory_snapshot_validate(const uint8_t* buf, uint32_t size)
{
    return buf && size >= 16 && size == psx_mod_memory_snapshot_bytes() && read_le32(buf) == kSnapshotVersion &&
           read_le32(buf + 4) == PSX_MOD_GPU_DMA_SIZE && read_le32(buf + 8) == mod_memory_used &&
           read_le32(buf + 12) == mod_gpu_dma_memory_used;
}

extern "C" int psx_mod_memory_snapshot_read(const uint8_t* buf, uint32_t size)
{
    if (!psx_mod_memory_snapshot_validate(buf, size))
        return 0;
    // Both arenas are journaled before either is overwritten, so a failure here leaves their
    // contents unchanged.
    if (g_psx_render_pass_active) {
        if (!journal_range(mod_memory, 0, 0, mod_memory_used) ||
            !journal_range(mod_gpu_dma_memory, kGeneralPages, 0, mod_gpu_dma_memory_used))
            return 0;
    }
    std::memcpy(mod_memory, buf + 16, mod_memory_used);
    std::memcpy(mod_gpu_dma_memory, buf + 16 + mod_memory_used, mod_gpu_dma_memory_used);
    return 1;
}

extern "C" void render_pass_mod_arenas_rollback(void)
{
    while (s_rp_mod_n > 0) {
        ArenaPageJournalEntry& e = s_rp_mod_log[--s_rp_mod_n];
        std::memcpy(e.page, e.saved, kPage);
        // Clearing the bit lets the next pass save this page afresh. The log's storage is kept for
        // reuse.
        s_rp_mod_bits[e.bit >> 5] &= ~(1u << (e.bit & 31));
    }
}

extern "C" uint64_t render_pass_mod_arenas_hash(void)
{
    uint64_t h = kFnvStart;
    for (uint32_t i = 0; i < mod_memory_used; ++i)
        h = (h ^ mod_memory[i]) * kFnvPrime;
    for (uint32_t i = 0; i < mod_gpu_dma_memory_used; ++i)
        h = (h ^ mod_gpu_dma_memory[i]) * kFnvPrime;
    return h;
}

extern "C" int mod_arena_contains(uint32_t phys, uint32_t width)
{
    uint32_t bit_base, off;
    return locate(phys, width, &bit_base, &off) != nullptr;
}

extern "C" int mod_arena_read(uint32_t phys, uint32_t width, uint32_t* value)
{
    uint32_t bit_base, off;
    const uint8_t* base = locate(phys, width, &bit_base, &off);
    if (!base)
        return 0;
    uint32_t v = 0;
    // Assembles little-endian, so width must not exceed 4.
    for (uint32_t i = 0; i < width; ++i)
        v |= uint32_t(base[off + i]) << (8 * i);
    *value = v;
    return 1;
}

extern "C" int mod_arena_write(uint32_t phys, uint32_t width, uint32_t value, int journal)
{
    uint32_t bit_base, off;
    uint8_t* base = locate(phys, width, &bit_base, &off);
    if (!base)
        return 0;
    // Journaling comes before the store, because the saved copy must hold the old bytes. If it
    // fails, nothing is written and the result is 0, as for an address outside the arenas.
    if (journal && !journal_range(base, bit_base, off, width))
        return 0;
    for (uint32_t i = 0; i < width; ++i)
        base[off + i] = uint8_t(value >> (8 * i));
    return 1;
}

extern "C" void mod_memory_reset(void)
{
    // Bits and entry count are cleared together; a leftover bit would make journal_page skip
    // saving that page. Saved pages are dropped here, not restored.
    std::memset(s_rp_mod_bits, 0, sizeof s_rp_mod_bits);
    s_rp_mod_n = 0;
    mod_memory_used = 0;
    mod_gpu_dma_memory_used = 0;
}
