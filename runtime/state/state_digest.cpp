// State digests: exactly which bytes of which device each fingerprint covers. Device sections are
// serialized with the savestate writers into reused scratch buffers; RAM, VRAM and SPU RAM are hashed
// in place with the shared CRC-32.
#include "psx/state_digest.h"

#include "psx/cdrom.h"
#include "psx/cpu_state.h"
#include "psx/cycle_costs.h"
#include "psx/cycles.h"
#include "psx/dirty_ram.h"
#include "psx/dma.h"
#include "psx/env_switch.h"
#include "psx/gpu.h"
#include "psx/gr_backend.h"
#include "psx/gpu_snapshot.h"
#include "psx/hash.h"
#include "psx/interrupts.h"
#include "psx/mdec.h"
#include "psx/memory.h"
#include "psx/ram_pages.h"
#include "psx/mod_upcalls.h"
#include "psx/sio.h"
#include "psx/spu.h"
#include "psx/timers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <zlib.h>

namespace {

constexpr uint32_t kVramBytes = 1024 * 512 * 2;
constexpr uint32_t kScratchpadBytes = 1024;
constexpr uint32_t kGpuHostTailBytes = 12;  // presentation bookkeeping at the end of the GPU section

struct Scratch {
    uint8_t* data = nullptr;
    uint32_t size = 0;

    uint8_t* grow(uint32_t n)
    {
        if (n > size) {
            auto* p = static_cast<uint8_t*>(std::realloc(data, n));
            if (!p)
                return nullptr;
            data = p;
            size = n;
        }
        return data;
    }
};

Scratch s_cdrom_buf, s_gpu_buf, s_sio_buf, s_sio_parts_buf, s_shared_buf;

// Running CRC-32: one register over everything fed, complemented at the end.
struct Crc {
    uint32_t reg = 0xFFFFFFFFu;

    void bytes(const void* p, size_t n) { reg = crc32_update(reg, p, n); }
    void u32(uint32_t x) { bytes(&x, 4); }
    uint32_t value() const { return ~reg; }
};

uint32_t crc_of(const void* p, size_t n)
{
    Crc c;
    c.bytes(p, n);
    return c.value();
}

// Device digests taken outside device service bring guest time and the devices up to now first,
// as a save does, so a digest and a save of the same moment see the same bytes.
void sync_devices()
{
    if (psx_in_device_service)
        return;
    psx_cyc_batch_flush();
    psx_devices_service_to_now();
}

template <typename Write>
uint32_t device_section_crc(Scratch& s, uint32_t bytes, Write write)
{
    if (!bytes)
        return 0;
    sync_devices();
    uint8_t* buf = s.grow(bytes);
    if (!buf)
        return 0;
    write(buf);
    return crc_of(buf, bytes);
}

bool spu_regs_only()
{
    static PsxEnvSwitch sw{"PSX_RB_SPU_DIG_REGS_ONLY", [](const char* v) -> int64_t {
                               const bool on = v && v[0] == '1' && v[1] == '\0';
                               if (on)
                                   std::fprintf(stderr, "velmora: rb SPU digest REGS-ONLY (PSX_RB_SPU_DIG_REGS_ONLY=1 "
                                                        "\xe2\x80\x94 skip SPU RAM in spu/aux)\n");
                               return on ? 1 : 0;
                           }};
    return psx_env_get(&sw) != 0;
}

uint32_t cpu_digest(const CPUState* ctx)
{
    Crc c;
    c.bytes(ctx->gpr, sizeof ctx->gpr);
    c.u32(ctx->pc);
    c.u32(ctx->hi);
    c.u32(ctx->lo);
    c.u32(ctx->cop0[PSX_COP0_SR]);
    c.u32(ctx->cop0[PSX_COP0_CAUSE]);
    c.u32(ctx->cop0[PSX_COP0_EPC]);
    // LZCR as the GTE reads it (from LZCS), as savestates store it: a context that was loaded and
    // one that ran on may hold different stale values there.
    uint32_t gte_data[32];
    std::memcpy(gte_data, ctx->gte_data, sizeof gte_data);
    const uint32_t lzcs = gte_data[30];
    const uint32_t v = (lzcs & 0x80000000u) ? ~lzcs : lzcs;
    gte_data[31] = v ? uint32_t(__builtin_clz(v)) : 32u;
    c.bytes(gte_data, sizeof gte_data);
    c.bytes(ctx->gte_ctrl, sizeof ctx->gte_ctrl);
    return c.value();
}

uint32_t clock_digest()
{
    Crc c;
    const uint64_t clock = psx_cycle_count;
    c.bytes(&clock, 8);
    c.u32(i_stat);
    c.u32(i_mask);
    c.u32(interrupts_get_cycles_since_vblank());
    c.bytes(g_psx_icache_tv, sizeof g_psx_icache_tv);
    return c.value();
}

uint32_t timers_digest()
{
    uint16_t count[3], target[3];
    uint32_t mode[3], toggle[3], frac[3];
    timers_get_snapshot(count, mode, target, toggle, frac);
    Crc c;
    c.bytes(count, 6);
    c.bytes(mode, 12);
    c.bytes(target, 6);
    c.bytes(toggle, 12);
    c.bytes(frac, 12);
    return c.value();
}

// The CRC of a memory of whole pages from per-page CRCs: the CRC of a run is linear in its bytes,
// so the whole is the XOR of each page's CRC moved past the bytes after it (crc32_combine with
// nothing to add), and a page is hashed again only after a write to it. Guest RAM and SPU RAM.
struct PagedCrc {
    uint32_t bytes = 0;
    uint64_t seen = 0;  // fold stamp the terms are current for; 0: none are
    uint32_t total = 0;
    uint32_t term[PSX_RAM_PAGE_COUNT] = {};
    uLong shift[PSX_RAM_PAGE_COUNT] = {};

    // `now` is the fold just taken and `stamp` the pages' stamps; bytes a multiple of a page, at
    // most PSX_RAM_MAX.
    uint32_t of(const uint8_t* mem, uint32_t size, uint64_t now, const uint64_t* stamp)
    {
        const uint32_t pages = size >> PSX_RAM_PAGE_SHIFT;
        if (bytes != size) {
            for (uint32_t p = 0; p < pages; ++p)
                shift[p] = crc32_combine_gen(z_off_t(size - (p + 1) * PSX_RAM_PAGE_BYTES));
            bytes = size;
            seen = 0;
        }
        if (!seen) {
            total = 0;
            std::memset(term, 0, sizeof term);
        }
        for (uint32_t p = 0; p < pages; ++p) {
            if (seen && stamp[p] <= seen)
                continue;
            const uint32_t page = crc_of(mem + (size_t(p) << PSX_RAM_PAGE_SHIFT), PSX_RAM_PAGE_BYTES);
            const uint32_t t = uint32_t(crc32_combine_op(page, 0, shift[p]));
            total ^= term[p] ^ t;
            term[p] = t;
        }
        seen = now;
        return total;
    }
};

PagedCrc s_ram_digest, s_spu_ram_crc;

bool whole_pages(uint32_t bytes, uint32_t pages_noted)
{
    return bytes % PSX_RAM_PAGE_BYTES == 0 && bytes <= PSX_RAM_MAX && (bytes >> PSX_RAM_PAGE_SHIFT) <= pages_noted;
}

uint32_t ram_digest()
{
    const uint8_t* ram = memory_ram_view();
    const uint32_t bytes = memory_get_ram_bytes();
    if (!ram)
        return 0;
    if (!whole_pages(bytes, PSX_RAM_PAGE_COUNT))
        return crc_of(ram, bytes);
    const uint64_t now = psx_ram_pages_fold();
    return s_ram_digest.of(ram, bytes, now, psx_ram_page_stamps());
}

uint32_t spu_ram_crc(const uint8_t* ram, uint32_t bytes)
{
    PsxPageNotes* notes = spu_ram_page_notes();
    if (!whole_pages(bytes, notes->pages))
        return crc_of(ram, bytes);
    const uint64_t now = psx_page_notes_fold(notes);
    return s_spu_ram_crc.of(ram, bytes, now, notes->stamp);
}

uint32_t dirty_digest()
{
    const uint32_t words = dirty_ram_get_bitmap_word_count();
    if (!words)
        return 0;
    Crc c;
    for (uint32_t i = 0; i < words; ++i)
        c.u32(dirty_ram_get_bitmap_word(i));
    return c.value();
}

// The section ends match the section when they ascend within it and the last one is its size.
bool sio_ends_valid(const uint32_t ends[5], uint32_t bytes)
{
    uint32_t prev = 0;
    for (int i = 0; i < 5; ++i) {
        if (ends[i] < prev || ends[i] > bytes)
            return false;
        prev = ends[i];
    }
    return ends[4] == bytes;
}

}  // namespace

extern "C" {

void netplay_core_digest_parts(const CPUState* ctx, CoreDigestParts* out)
{
    CoreDigestParts p{};
    if (ctx) {
        sync_devices();
        p.cpu = cpu_digest(ctx);
        p.clk = clock_digest();
        p.timers = timers_digest();
        p.ram = ram_digest();
        p.dirty = dirty_digest();
        const bool has_mod = g_psx_mod_netplay_upcalls.has_state_digest() != 0;
        p.mod = has_mod ? g_psx_mod_netplay_upcalls.state_digest() : 0;
        Crc c;
        c.u32(p.cpu);
        c.u32(p.clk);
        c.u32(p.timers);
        c.u32(p.ram);
        c.u32(p.dirty);
        if (has_mod)
            c.u32(p.mod);
        p.core = c.value();
    }
    if (out)
        *out = p;
}

uint32_t netplay_core_digest(const CPUState* ctx)
{
    CoreDigestParts p;
    netplay_core_digest_parts(ctx, &p);
    return p.core;
}

uint32_t netplay_av_digest(void)
{
    sync_devices();
    const uint32_t bytes = gpu_snapshot_bytes();
    uint8_t* buf = s_gpu_buf.grow(bytes ? bytes : 1);
    if (!buf)
        return 0;
    gpu_snapshot_write(buf);
    if (bytes >= kGpuHostTailBytes)
        std::memset(buf + bytes - kGpuHostTailBytes, 0, kGpuHostTailBytes);
    Crc c;
    c.bytes(buf, bytes);
    gr_vram_settle();
    if (const uint8_t* vram = gpu_get_vram())
        c.bytes(vram, kVramBytes);
    return c.value();
}

uint32_t netplay_cdrom_digest(void) { return device_section_crc(s_cdrom_buf, cdrom_snapshot_bytes(), cdrom_snapshot_write); }

uint32_t netplay_spu_regs_digest(void) { return device_section_crc(s_shared_buf, spu_snapshot_bytes(), spu_snapshot_write); }

uint32_t netplay_spu_digest(void)
{
    const bool regs_only = spu_regs_only();
    Crc c;
    c.u32(netplay_spu_regs_digest());
    const uint8_t* ram = spu_ram_view();
    if (regs_only || !ram)
        return c.value();
    const uint32_t bytes = spu_get_ram_bytes();
    return uint32_t(crc32_combine(c.value(), spu_ram_crc(ram, bytes), z_off_t(bytes)));
}

uint32_t netplay_mdec_digest(void) { return device_section_crc(s_shared_buf, mdec_snapshot_bytes(), mdec_snapshot_write); }

uint32_t netplay_aux_digest(void)
{
    Crc c;
    c.u32(netplay_spu_digest());
    c.u32(netplay_mdec_digest());
    return c.value();
}

uint32_t netplay_spad_digest(void)
{
    const uint8_t* spad = memory_get_scratchpad_ptr();
    return spad ? crc_of(spad, kScratchpadBytes) : 0;
}

uint32_t netplay_dma_digest(void) { return device_section_crc(s_shared_buf, dma_snapshot_bytes(), dma_snapshot_write); }

uint32_t netplay_sio_digest(void)
{
    const uint32_t bytes = sio_snapshot_bytes();
    if (!bytes)
        return 0;
    sync_devices();
    uint8_t* buf = s_sio_buf.grow(bytes);
    if (!buf)
        return 0;
    sio_snapshot_write(buf);
    uint32_t ends[5];
    sio_snapshot_section_ends(ends);
    // The tail (after the state machine and pacing part) is left out when the layout is known.
    if (ends[4] == bytes && ends[3] <= bytes)
        return crc_of(buf, ends[3]);
    return crc_of(buf, bytes);
}

void netplay_sio_digest_parts(SioDigestParts* out)
{
    if (!out)
        return;
    *out = SioDigestParts{};
    const uint32_t bytes = sio_snapshot_bytes();
    if (!bytes)
        return;
    sync_devices();
    uint32_t ends[5];
    sio_snapshot_section_ends(ends);
    if (!sio_ends_valid(ends, bytes))
        return;
    uint8_t* buf = s_sio_parts_buf.grow(bytes);
    if (!buf)
        return;
    sio_snapshot_write(buf);
    uint32_t start = 0;
    for (int i = 0; i < 5; ++i) {
        out->part[i] = crc_of(buf + start, ends[i] - start);
        start = ends[i];
    }
}

uint32_t netplay_baseline_ext_digest(void)
{
    Crc c;
    c.u32(netplay_aux_digest());
    c.u32(netplay_cdrom_digest());
    c.u32(netplay_spad_digest());
    c.u32(netplay_dma_digest());
    c.u32(netplay_sio_digest());
    return c.value();
}

uint32_t netplay_master_digest(const CPUState* ctx)
{
    if (!ctx)
        return 0;
    Crc c;
    c.u32(netplay_core_digest(ctx));
    c.u32(netplay_cdrom_digest());
    return c.value();
}

}  // extern "C"
