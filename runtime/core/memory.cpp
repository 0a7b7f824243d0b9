// The guest memory bus: address translation, the physical map, the per-width I/O decode, the
// record/replay and render-pass hooks, cache isolation, the store guards and the guest TTY.
#include "psx/memory.h"

#include "psx/bios_registry.h"
#include "psx/cdrom.h"
#include "psx/core_upcalls.h"
#include "psx/cpu_state.h"
#include "psx/cycle_costs.h"
#include "psx/cycle_scale.h"
#include "psx/cycles.h"
#include "psx/data_shards.h"
#include "psx/diag_upcalls.h"
#include "psx/trace_rings.h"
#include "psx/dirty_ram.h"
#include "psx/ram_pages.h"
#include "psx/dma.h"
#include "psx/env_switch.h"
#include "psx/fntrace.h"
#include "psx/gpu.h"
#include "psx/host_fs.h"
#include "psx/frame_count.h"
#include "psx/interrupts.h"
#include "psx/ls_shadow.h"
#include "psx/mdec.h"
#include "psx/mod_memory.h"
#include "psx/pgxp.h"
#include "psx/sio.h"
#include "psx/spu.h"
#include "psx/timers.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file memory_init loaded the BIOS image from; empty for an image handed over in memory.
std::string s_bios_file;

constexpr uint32_t kIoBase = 0x1F801000;
constexpr uint32_t kIoEnd = 0x1F804000;
constexpr uint32_t kExp1Base = 0x1F000000;
constexpr uint32_t kRomBase = 0x1FC00000;
constexpr uint32_t kSrIsolateCache = 0x10000;   // SR bit 16: stores go to the cache, not memory
constexpr uint32_t kRetailBiosCrc = 0x37157331;  // the retail image whose relocated code the guards know
constexpr uint32_t kWatchedWord = 0x79D44;       // a game word whose writers are traced
constexpr uint32_t kWatchedValue = 0x2000;       // a word value whose writers are traced
constexpr uint32_t kGp0Port = 0x1F801810;
// A power of two, because ring positions are taken with a mask.
constexpr uint32_t kTtyRing = 0x10000;
constexpr uint32_t kTtyLine = 256;

// Sized for the largest configuration. g_psx_ram_mask selects the part in use, so changing the RAM
// size needs no new buffer and pointers to it stay valid.
alignas(8) uint8_t ram[PSX_RAM_MAX];
alignas(8) uint8_t scratchpad[PSX_SCRATCHPAD_SIZE];
alignas(8) uint8_t bios_rom[PSX_BIOS_ROM_SIZE];
bool s_ram_8mb_requested = false;
uint32_t s_bios_checksum = 0;
// Sixteen words backing 0x1F801000 to 0x1F80103F. They are stored and read back, with no effect on
// the bus timing here.
uint32_t mem_ctrl[16];
uint32_t ram_size_reg = 0;
// Points into the CPU state given to memory_set_sr_ptr. While it is null, the cache counts as not
// isolated.
uint32_t* sr_ptr = nullptr;
// Set while a recorded access is being carried out, so accesses made by a device during it are not
// logged as guest operations of their own.
uint32_t s_ls_op_active = 0;

ImaskTraceEntry imask_trace[PSX_IMASK_TRACE_SIZE];
int32_t imask_trace_idx = 0;
int32_t imask_trace_count = 0;
uint32_t imask_bit7_set_count = 0;
uint32_t imask_bit7_clear_count = 0;

uint8_t s_guest_tty_ring[kTtyRing];
uint64_t s_guest_tty_total = 0;
char s_guest_tty_line[kTtyLine + 1];
uint32_t s_guest_tty_line_len = 0;

bool vesk_evcb_protect()
{
    static PsxEnvSwitch s{"PSX_VESK_CARD_EVCB_PROTECT", psx_env_rule_on_when_one};
    return psx_env_get(&s) != 0;
}

// Buffer access at an offset already reduced by mask (size - 1). An access that would run past
// the end wraps byte by byte, so no guest address reaches outside the buffer.
// The widths are spelled out so that each copy is one move, not a call of memcpy.
inline uint32_t load_le(const uint8_t* base, uint32_t off, uint32_t width, uint32_t mask)
{
    uint32_t v = 0;
    // The last offset that still fits is size minus width: for a word in 2 MiB that is 0x1FFFFC.
    // At 0x1FFFFE the loop below takes two bytes from the end and two from offsets 0 and 1. The
    // copies give the same byte order as the loop on a little-endian host.
    if (off <= mask + 1 - width) {
        if (width == 4) {
            std::memcpy(&v, base + off, 4);
        } else if (width == 2) {
            uint16_t h;
            std::memcpy(&h, base + off, 2);
            v = h;
        } else if (width == 1) {
            v = base[off];
        } else {
            std::memcpy(&v, base + off, width);
        }
        return v;
    }
    for (uint32_t i = 0; i < width; ++i)
        v |= uint32_t(base[(off + i) & mask]) << (8 * i);
    return v;
}

inline void store_le(uint8_t* base, uint32_t off, uint32_t value, uint32_t width, uint32_t mask)
{
    if (off <= mask + 1 - width) {
        if (width == 4) {
            std::memcpy(base + off, &value, 4);
        } else if (width == 2) {
            const uint16_t h = uint16_t(value);
            std::memcpy(base + off, &h, 2);
        } else if (width == 1) {
            base[off] = uint8_t(value);
        } else {
            std::memcpy(base + off, &value, width);
        }
        return;
    }
    for (uint32_t i = 0; i < width; ++i)
        base[(off + i) & mask] = uint8_t(value >> (8 * i));
}

// Width 4 has its own case because shifting a 32-bit value by 32 is undefined. Widths 1 and 2 give
// 0xFF and 0xFFFF.
inline uint32_t width_mask(uint32_t width) { return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1; }
inline uint32_t all_ones(uint32_t width) { return width_mask(width); }

inline bool in_exp1(uint32_t phys) { return phys >= kExp1Base && phys < PSX_SCRATCHPAD_BASE; }
// The unsigned subtraction makes addresses below the base wrap to huge values, so one comparison
// checks both ends. in_rom works the same way.
inline bool in_scratchpad(uint32_t phys) { return phys - PSX_SCRATCHPAD_BASE < PSX_SCRATCHPAD_SIZE; }
inline bool in_io(uint32_t phys) { return phys >= kIoBase && phys < kIoEnd; }
inline bool in_rom(uint32_t phys) { return phys - kRomBase < PSX_BIOS_ROM_SIZE; }
inline bool in_uncounted_openbus(uint32_t addr) { return addr >= 0x1F802000 && addr <= 0x1F802FFF; }

inline bool cache_isolated()
{
    // DMA and host stores go to memory even while the guest has isolated the cache, so the two
    // depths have to be zero.
    return sr_ptr && (*sr_ptr & kSrIsolateCache) && g_dma_exec_depth == 0 && g_host_store_depth == 0;
}

// A store while the cache is isolated: the instruction cache's tags, or the scratchpad when the
// data cache is selected without the scratchpad enable.
void isolated_store(uint32_t addr, uint32_t value, uint32_t width)
{
    // The effect on cache tags and scratchpad is not part of the trace, so a recording that
    // contains such a store is marked as not replayable.
    if (g_ls_mode == 1)
        ls_shadow_record_unreplayable();
    psx_icache_isc_store(cache_ctrl, addr, value);
    if ((cache_ctrl & 0x81) == 0x80)
        for (uint32_t i = 0; i < width; ++i)
            scratchpad[(addr + i) & (PSX_SCRATCHPAD_SIZE - 1)] = uint8_t(value >> (8 * i));
}

// Word access for the guards and tracers, with the offset masked into RAM. It has no hooks and no
// counters.
uint32_t ram_word(uint32_t off) { return load_le(ram, off & g_psx_ram_mask, 4, g_psx_ram_mask); }

// ---- I/O helpers ----

uint32_t io_enter_read(uint32_t addr, uint32_t width, bool* refused)
{
    // During a render pass the mod layer decides which registers may be read. A refused read
    // returns before devices are synchronised or counters move, so the pass does not disturb the
    // machine.
    if (g_psx_render_pass_active && !g_psx_mod_upcalls.render_pass_mmio_read_allowed(addr, width)) {
        *refused = true;
        return 0;
    }
    *refused = false;
    // The interrupt controller's registers change only at device events and by writes; DMA's and
    // the MDEC's only at DMA's events, and by a read of the MDEC's data port. A data-port read
    // that leaves output waiting changes neither channel's readiness: DMA steps the same after it.
    if ((addr >= 0x1F801080 && addr <= 0x1F8010FF) || (addr >= 0x1F801820 && addr <= 0x1F801827)) {
        // Only the MDEC data port can count as taking a word, and only if that read may change DMA
        // readiness. The mask makes byte and halfword reads of the port count as well.
        const bool takes_word = (addr & ~3u) == 0x1F801820 && !mdec_data_read_keeps_dma();
        psx_devices_dma_read_sync(takes_word);
        if (takes_word)
            psx_devices_note_dma_read();
    } else if ((addr & ~7u) != 0x1F801070) {
        psx_devices_mmio_sync();
        psx_devices_note_change();
    } else if (!psx_devices_event_read_sync()) {
        psx_devices_mmio_sync();
    }
    ++g_mmio_access_count;
    // Adds the watch value instead of testing it: a watch of 0 leaves the counter unchanged
    // without a branch.
    g_shadow_mmio_hits += uint64_t(int64_t(g_shadow_mmio_watch));
    return 0;
}

void io_enter_write(uint32_t addr, uint32_t value, uint32_t width)
{
    // Devices are brought up to the present before the register changes, so time already elapsed
    // is accounted under the old setting. The register write follows, then io_leave_write.
    psx_devices_mmio_sync();
    ++g_mmio_access_count;
    g_shadow_mmio_hits += uint64_t(int64_t(g_shadow_mmio_watch));
    g_psx_diag_upcalls.trace_mmio_write(addr, value & width_mask(width), uint8_t(width));
}

// A write may schedule a device event before the deadline its sync took (a transfer started, a
// command issued, a counter or the video timing reprogrammed). GP0 and the movie decoder's ports
// schedule nothing.
void io_leave_write(uint32_t addr)
{
    if (addr != kGp0Port && (addr & ~7u) != 0x1F801820)
        psx_devices_reschedule();
}

uint32_t openbus_read(bool counted)
{
    if (counted)
        ++g_io_openbus_reads;
    return 0;
}

void openbus_write(bool counted)
{
    if (counted)
        ++g_io_openbus_writes;
}

// Picks the addressed half of a register word: for 0x11223344, an address with bit 1 set gives
// 0x1122, otherwise 0x3344.
inline uint32_t half_of(uint32_t word, uint32_t addr) { return (addr & 2) ? word >> 16 : word & 0xFFFF; }
inline uint32_t byte_of(uint32_t word, uint32_t addr) { return (word >> (8 * (addr & 3))) & 0xFF; }
inline uint32_t replace_lane(uint32_t word, uint32_t value, uint32_t lane, uint32_t lane_mask)
{
    // Swaps one byte or half inside a word. With word 0x11223344, value 0xAB, lane 8 and lane mask
    // 0xFF the result is 0x1122AB44.
    return (word & ~(lane_mask << lane)) | ((value & lane_mask) << lane);
}
// The address must lie in 0x1F801000 to 0x1F80103F. The last word, at 0x1F80103C, has index 15,
// the end of the array.
inline uint32_t& mem_ctrl_word(uint32_t addr) { return mem_ctrl[((addr - kIoBase) & ~3u) >> 2]; }

void istat_tick_sio()
{
    // Runs before i_stat is returned, so the read includes what the SIO raises in this step. A
    // render pass must not advance the SIO, so it is left out there.
    if (!g_psx_render_pass_active && sio_tick(0))
        psx_devices_note_change();
}

void istat_acknowledge(uint32_t value, uint32_t mask)
{
    const uint32_t old = i_stat;
    // Writing 0 acknowledges a bit, writing 1 keeps it, and no write can set one. Bits outside the
    // written lane and above bit 10 are kept: a byte 0xFE written to 0x1F801070 clears bit 0 and
    // leaves bits 8 to 10 alone.
    i_stat &= value | ~mask | 0xFFFFF800u;
    if ((old & 1) && !(i_stat & 1))
        ++g_vblank_ack_count;
    if (old & ~i_stat)
        ++g_istat_ack_count;
    // The CPU's pending-interrupt bit follows from i_stat and i_mask, so it has to be refreshed
    // after either changes.
    psx_irq_refresh_cause_ip2();
}

void gp0_store(uint32_t value)
{
    uint32_t source = kGp0Port;
    // For one BIOS store instruction the source given to the GPU is derived from register 4
    // instead of the port address. The comparison with the ROM confirms that this address really
    // holds the BIOS instruction and not game code.
    if (debug_cpu_ptr && g_debug_last_store_pc == 0x80050B1C && scph1001_relocated_store(0x50B1C, 0x38B1C))
        source = psx_gpu_packet_key(debug_cpu_ptr->gpr[4] - 4);
    gpu_set_gp0_source(source);
    gpu_write_gp0(value);
}

// ---- RAM stores ----

// Stores from the retail BIOS's own code that must not land once the game runs.
bool store_guard_drops(uint32_t off)
{
    // Keyed by the address of the storing instruction. Where the BIOS runs from a RAM copy, the
    // word there is compared with its ROM source, since a game may have put other code at that
    // address. 0x56EB4, for example, is checked against ROM offset 0x3EEB4, 0x18000 lower.
    switch (g_debug_last_store_pc) {
    case 0x00000F00:
        return off < 16 && scph1001_relocated_store(0xF00, 0x10A00);
    case 0x80012434:
    case 0x800125AC:
    case 0xBFC04E90:
    case 0xBFC04EF0:
    case 0xBFC05164:
    case 0xBFC0D634:
        return off == 0;
    case 0x80056EB4:
        return off == 0 && scph1001_relocated_store(0x56EB4, 0x3EEB4);
    case 0x800585E4:
        return off == 0 && scph1001_relocated_store(0x585E4, 0x405E4);
    case 0x80058788:
        return off == 0 && scph1001_relocated_store(0x58788, 0x40788);
    case 0x80059C50:
        return off == 0 && scph1001_relocated_store(0x59C50, 0x41C50);
    default:
        return false;
    }
}

// The BIOS's card handler re-arming an event block that was already delivered.
bool event_block_guard_drops(uint32_t off, uint32_t value)
{
    // The cheap tests come first, and the value test rejects nearly everything. The range of off
    // keeps the neighbouring words read below, from off - 4 to off + 8, inside the largest RAM.
    if (value != 0x2000 || g_debug_last_store_pc != 0x00001CE4 || off < 4 || off > 0x7FFFF7 || !vesk_evcb_protect() ||
        !scph1001_relocated_store(0x1CE4, 0x117E4))
        return false;
    const uint32_t spec = ram_word(off + 4);
    // Clearing the lowest set bit must leave 0, so exactly one bit is set, and it must be one of
    // those in 0xA304: 0x0100 passes, 0x0300 does not.
    const bool one_card_bit = spec != 0 && (spec & (spec - 1)) == 0 && (spec & 0xA304) != 0;
    // The store is dropped only if the whole block looks as expected: 0x4000 is about to be
    // overwritten with 0x2000, and the words around it match.
    return ram_word(off) == 0x4000 && ram_word(off - 4) == 0xF0000011u && ram_word(off + 8) == 0x2000 && one_card_bit;
}

void d44_note(uint32_t value)
{
    // Numbering starts at 1, so an entry with sequence 0 has not been written yet. The entry holds
    // the new value and the word still in RAM, so this has to run before the store.
    const uint64_t seq = ++g_d44_seq;
    g_d44_ring[seq % PSX_D44_RING_SIZE] = {seq,           value,          ram_word(kWatchedWord), g_debug_last_store_pc,
                                           uint32_t(g_dma_exec_depth), g_dma_cur_ch, g_dma_cur_madr, g_dma_cur_bcr,
                                           uint32_t(s_frame_count)};
}

// Whether a RAM store at off has nobody to tell: no watcher armed (g_psx_ram_store_watchers), the
// page not among `pages` (the bitmap word holding its bit), no DMA or host store in progress (the
// precision shadow), not the traced game word, and not the value the event-block guard looks for
// (its other guards only drop kernel stores).
[[gnu::always_inline]] inline bool ram_store_unwatched(uint32_t off, uint32_t value, uint32_t width, uint32_t pages)
{
    const uint32_t page = off >> PSX_PAGE_SHIFT;
    // The watch conditions are merged with bitwise OR into a single test, as this runs on nearly
    // every RAM store. The low five bits of the page number select the bit within pages.
    return !(g_psx_ram_store_watchers | uint32_t(g_dma_exec_depth) | uint32_t(g_host_store_depth) |
             ((pages >> (page & 31)) & 1)) &&
           !(width == 4 && (off == kWatchedWord || value == kWatchedValue));
}

// The word of the pages a watcher follows (kernel RAM, watched overlay pages, the text image) that
// holds off's page.
[[gnu::always_inline]] inline uint32_t watched_pages(uint32_t off)
{
    // Each bitmap word covers 32 pages, so page 37 is bit 5 of word 1. The extra 5 in the shift
    // selects the word.
    return g_dirty_ram_store_watch_pages[off >> (PSX_PAGE_SHIFT + 5)];
}

[[gnu::noinline]] void ram_store_watched(uint32_t off, uint32_t value, uint32_t width)
{
    // A page holding code the interpreter ran, which nobody else follows: a store into a word
    // that ran drops the page's marks, data beside the code only goes to RAM.
    if (ram_store_unwatched(off, value, width, watched_pages(off))) {
        dirty_ram_note_code_store(off);
        store_le(ram, off, value, width, g_psx_ram_mask);
        return;
    }
    if (width == 4) {
        // A dropped store returns before any tracker sees it, so the trackers do not report a
        // write that did not happen. The guards stay idle until the game has started.
        if (fntrace_is_game_started() && (store_guard_drops(off) || event_block_guard_drops(off, value)))
            return;
        if (off == kWatchedWord)
            d44_note(value);
    }
    // During DMA the last CPU store says nothing about who wrote, so the code that started the
    // transfer is named if it is known.
    const uint32_t pc = (g_dma_exec_depth > 0 && g_dma_initiator_pc) ? g_dma_initiator_pc : g_debug_last_store_pc;
    parity_trace_note_write(off, width, pc);
    card_data_writes_check(off, value, uint8_t(width));
    if (off <= 0xFFFF)
        dirty_ram_mark_kernel_write(off);
    text_guard_note_write(off, value, width);
    overlay_watch_note_write(off, width);
    // The new bytes do not come from a guest register here, so the precision values kept for this
    // word no longer describe it.
    if (g_dma_exec_depth > 0 || g_host_store_depth > 0)
        pgxp_invalidate_word(off);
    store_le(ram, off, value, width, g_psx_ram_mask);
}

// A store into a page with execution marks takes the watched path, which drops them when it
// writes a marked word.
[[gnu::always_inline]] inline void ram_store(uint32_t off, uint32_t value, uint32_t width)
{
    // Noted before the guards decide. A dropped store can therefore mark a page as written without
    // changing it, but no written page is missed.
    psx_ram_note_store(off, width);
    const uint32_t pages = watched_pages(off) | g_dirty_ram_exec_page_bitmap[off >> (PSX_PAGE_SHIFT + 5)];
    if (__builtin_expect(ram_store_unwatched(off, value, width, pages), 1))
        store_le(ram, off, value, width, g_psx_ram_mask);
    else
        ram_store_watched(off, value, width);
}

void write_raw(uint32_t addr, uint32_t value, uint32_t width)
{
    // Counted before the address is looked at, so isolated, ignored and device stores count as
    // well. write_quick has to count in the same way.
    ++g_guest_store_count;
    if (g_psx_track_last_store) {
        // All ones marks a last store that was not a word; the value field then still belongs to
        // an earlier word store.
        g_guest_last_store_addr = width == 4 ? addr : 0xFFFFFFFFu;
        if (width == 4)
            g_guest_last_store_val = value;
    }
    // Tested before decoding, since an isolated store must not reach RAM or a device whatever its
    // address.
    if (cache_isolated()) {
        isolated_store(addr, value, width);
        return;
    }
    // In this segment only the cache control register exists, and only as a word. Other stores
    // here are counted and dropped.
    if (addr >= 0xC0000000u) {
        if (width == 4 && addr == PSX_CACHE_CTRL_ADDR)
            cache_ctrl = value;
        else
            ++g_kseg2_ignored_writes;
        return;
    }
    const uint32_t phys = addr & 0x1FFFFFFF;
    if (phys < PSX_RAM_MAX) {
        // The mask folds RAM mirrors: with 2 MiB, 0x80200010 becomes physical 0x00200010 and then
        // offset 0x10. Stores to ROM or to unmapped addresses match no branch and have no effect.
        ram_store(phys & g_psx_ram_mask, value, width);
    } else if (phys < PSX_MOD_GPU_DMA_BASE + PSX_MOD_GPU_DMA_SIZE || in_exp1(phys)) {
        mod_arena_write(phys, width, value, 0);
    } else if (in_scratchpad(phys)) {
        if (g_dma_exec_depth > 0 || g_host_store_depth > 0)
            pgxp_invalidate_word(phys);
        store_le(scratchpad, phys - PSX_SCRATCHPAD_BASE, value, width, PSX_SCRATCHPAD_SIZE - 1);
    } else if (in_io(phys)) {
        if (width == 4)
            mmio_write32(phys, value);
        else if (width == 2)
            mmio_write16(phys, value);
        else
            mmio_write8(phys, value);
    }
}

uint32_t read_raw(uint32_t addr, uint32_t width)
{
    // Mirrors write_raw, but reads are not diverted by cache isolation.
    if (addr >= 0xC0000000u) {
        if (width == 4 && addr == PSX_CACHE_CTRL_ADDR)
            return cache_ctrl;
        ++g_kseg2_ignored_reads;
        return 0;
    }
    const uint32_t phys = addr & 0x1FFFFFFF;
    if (phys < PSX_RAM_MAX) {
        const uint32_t off = phys & g_psx_ram_mask;
        const uint32_t v = load_le(ram, off, width, g_psx_ram_mask);
        if (width == 4 && g_ram_read_watch_active)
            g_psx_diag_upcalls.trace_ram_read_watch(off, v);
        return v;
    }
    uint32_t v = 0;
    if (phys < PSX_MOD_GPU_DMA_BASE + PSX_MOD_GPU_DMA_SIZE)
        return mod_arena_read(phys, width, &v) ? v : 0;
    // Where the mod arena does not answer, the expansion area reads as all ones of the access
    // width, for example 0xFF for a byte. Other unmapped addresses read as 0.
    if (in_exp1(phys))
        return mod_arena_read(phys, width, &v) ? v : all_ones(width);
    if (in_scratchpad(phys))
        return load_le(scratchpad, phys - PSX_SCRATCHPAD_BASE, width, PSX_SCRATCHPAD_SIZE - 1);
    if (in_io(phys))
        return width == 4 ? mmio_read32(phys) : width == 2 ? mmio_read16(phys) : mmio_read8(phys);
    if (in_rom(phys))
        return load_le(bios_rom, phys - kRomBase, width, PSX_BIOS_ROM_SIZE - 1);
    return 0;
}

uint32_t read_hooked(uint32_t addr, uint32_t width)
{
    // A replay is answered first and entirely from the trace, so a replayed read cannot trigger a
    // device side effect a second time.
    if (g_ls_mode == 2)
        return ls_read_hook(addr, uint8_t(width), 0);
    if (g_ds_recording && g_dma_exec_depth == 0 && !psx_get_in_exception())
        ds_note_read(addr, width);
    // Accesses by DMA, nested accesses and suppressed regions bypass the recording, as the guest
    // instruction stream did not make them or asked not to log them.
    if (g_ls_mode != 1 || s_ls_op_active || g_ls_suppress_record || g_dma_exec_depth > 0)
        return read_raw(addr, width);
    s_ls_op_active |= 1;
    const uint32_t v = read_raw(addr, width);
    s_ls_op_active &= ~1u;
    // The read is logged after it ran, because its value is part of the operation. Accesses inside
    // an exception handler are performed but not logged.
    if (!psx_get_in_exception())
        ls_read_hook(addr, uint8_t(width), v);
    return v;
}

void write_hooked(uint32_t addr, uint32_t value, uint32_t width)
{
    // Cut to the width first, so the recording and the replay compare equal values even if the
    // upper register bits differ.
    value &= width_mask(width);
    // Cycles that have been batched up are settled before the store, so a device written to sees
    // the current time.
    if (g_overlay_flush_pending_cycles)
        g_overlay_flush_pending_cycles();
    // The render pass is tested before recording and replay, so its stores go to the mod layer and
    // do not enter a trace.
    if (g_psx_render_pass_active) {
        render_pass_store(addr, value, width);
        return;
    }
    if (g_ls_mode == 2) {
        ls_write_hook(addr, uint8_t(width), value);
        return;
    }
    if (g_ds_recording) {
        if (g_dma_exec_depth > 0)
            ds_note_dma_write();
        else if (!psx_get_in_exception())
            ds_note_write(addr, width);
    }
    if (g_ls_mode != 1 || s_ls_op_active || g_ls_suppress_record || g_dma_exec_depth > 0) {
        write_raw(addr, value, width);
        return;
    }
    if (!psx_get_in_exception())
        ls_write_hook(addr, uint8_t(width), value);
    s_ls_op_active |= 1;
    write_raw(addr, value, width);
    s_ls_op_active &= ~1u;
}

// write_hooked for a guest store to RAM with no hook or store tracking on and the cache not
// isolated: the counted RAM store alone.
[[gnu::always_inline]] inline bool write_quick(uint32_t addr, uint32_t value, uint32_t width)
{
    const uint32_t phys = addr & 0x1FFFFFFF;
    // Any condition that would need write_hooked or the tracking in write_raw returns false before
    // anything has changed, so the caller can simply repeat the store on the full path.
    if (g_overlay_flush_pending_cycles ||
        (g_psx_render_pass_active | g_ls_mode | g_ds_recording | g_psx_track_last_store) != 0 ||
        addr >= 0xC0000000u || phys >= PSX_RAM_MAX || cache_isolated())
        return false;
    ++g_guest_store_count;
    ram_store(phys & g_psx_ram_mask, value & width_mask(width), width);
    return true;
}

// Handed to the mod layer as a callback in RenderPassStoreTarget, for stores that it lets through
// to a device register.
void render_pass_mmio_write(uint32_t addr, uint32_t value, uint32_t width)
{
    if (width == 2)
        mmio_write16(addr, value);
    else if (width == 4)
        mmio_write32(addr, value);
    else
        mmio_write8(addr, value);
}

}  // namespace

uint8_t* g_psx_ram = ram;
uint32_t g_psx_ram_size = 0x200000;
// Must stay g_psx_ram_size - 1 with a power-of-two size. Masking and the wrap test in load_le and
// store_le depend on it.
uint32_t g_psx_ram_mask = 0x1FFFFF;
uint32_t i_stat = 0;
uint32_t i_mask = 0;
uint32_t cache_ctrl = 0;

uint64_t g_kseg2_ignored_reads = 0;
uint64_t g_kseg2_ignored_writes = 0;
uint64_t g_io_openbus_reads = 0;
uint64_t g_io_openbus_writes = 0;
uint64_t g_mmio_access_count = 0;
uint64_t g_shadow_mmio_hits = 0;
int32_t g_shadow_mmio_watch = 0;
uint64_t g_vblank_ack_count = 0;
uint64_t g_istat_ack_count = 0;
uint64_t g_guest_store_count = 0;
uint32_t g_psx_ram_store_watchers = 0;
int32_t g_psx_track_last_store = 0;
uint32_t g_guest_last_store_addr = 0xFFFFFFFFu;
uint32_t g_guest_last_store_val = 0;
// A depth, so host stores may nest. While it is nonzero, stores ignore cache isolation and RAM
// stores take the watched path.
int32_t g_host_store_depth = 0;
uint64_t g_render_pass_dropped_writes[6];
WatchedWordNote g_d44_ring[PSX_D44_RING_SIZE];
uint64_t g_d44_seq = 0;

// ---- sizes, pointers, set-up ----

// Whoever takes the writable pointer may write any page with it.
extern "C" uint8_t* memory_get_ram_ptr(void)
{
    psx_ram_note_all();
    return ram;
}
extern "C" const uint8_t* memory_ram_view(void) { return ram; }
// Hands out the writable buffer without marking anything. A caller that writes through it has to
// note the changed range itself, as memory_clear_low_boot_scratch does.
extern "C" uint8_t* memory_ram_untracked(void) { return ram; }
extern "C" uint32_t memory_get_ram_bytes(void) { return g_psx_ram_size; }
extern "C" uint8_t* memory_get_scratchpad_ptr(void) { return scratchpad; }
extern "C" const uint8_t* memory_get_bios_ptr(void) { return bios_rom; }
extern "C" int psx_ram_8mb_active(void) { return g_psx_ram_size > 0x200000; }

extern "C" int psx_mod_set_main_ram_8mb(int flag)
{
    // Only stores the wish. The size changes in psx_ram_apply_size_request, which memory_reset
    // calls, so a running game does not see its mirrors move at this point.
    s_ram_8mb_requested = flag != 0;
    return 1;
}

extern "C" void psx_ram_reset_size_request(void) { s_ram_8mb_requested = false; }

extern "C" void psx_ram_apply_size_request(void)
{
    const uint32_t size = s_ram_8mb_requested ? 0x800000 : 0x200000;
    const bool moved = size != g_psx_ram_size || size - 1 != g_psx_ram_mask;
    g_psx_ram_size = size;
    g_psx_ram_mask = size - 1;
    // Addresses past 2 MiB name other bytes now: as if all of RAM was written.
    if (moved)
        psx_ram_note_all();
}

extern "C" void memory_reset(void)
{
    // The size is settled first, so the state cleared and marked below belongs to the new layout.
    // The whole buffer is cleared, including the part beyond the active size. The BIOS image is
    // left in place.
    psx_ram_apply_size_request();
    std::memset(ram, 0, sizeof ram);
    psx_ram_note_all();
    std::memset(scratchpad, 0, sizeof scratchpad);
    std::memset(mem_ctrl, 0, sizeof mem_ctrl);
    ram_size_reg = 0;
    i_stat = 0;
    i_mask = 0;
    dirty_ram_reset_for_boot();
    psx_kernel_bless_reset_for_boot();
    dirty_ram_unregister_text_image();
}

extern "C" size_t memory_load_bios(const uint8_t* data, size_t size)
{
    s_bios_file.clear();
    // A longer image is cut and a shorter one is followed by zeros. With null data the ROM ends up
    // empty and 0 is returned.
    const size_t used = data ? (size < PSX_BIOS_ROM_SIZE ? size : PSX_BIOS_ROM_SIZE) : 0;
    std::memset(bios_rom, 0, sizeof bios_rom);
    if (used)
        std::memcpy(bios_rom, data, used);
    uint32_t sum = 0;
    // The checksum is the sum of the ROM's 32-bit words modulo 2^32, zero padding included.
    for (uint32_t off = 0; off < PSX_BIOS_ROM_SIZE; off += 4)
        sum += load_le(bios_rom, off, 4, PSX_BIOS_ROM_SIZE - 1);
    s_bios_checksum = sum;
    return used;
}

namespace {

// Ends the process. The callers below rely on it not returning and have no error path after it.
[[noreturn]] void bios_fatal(const std::string& reason)
{
    std::fprintf(stderr, "FATAL: %s\n", reason.c_str());
    std::fflush(stderr);
    std::exit(1);
}

[[noreturn]] void bios_wrong_size(const char* path, unsigned long long bytes)
{
    bios_fatal("BIOS file " + std::string(path) + " is " + std::to_string(bytes) + " bytes (expected " +
               std::to_string(PSX_BIOS_ROM_SIZE) + ")");
}

}  // namespace

// The one loader of a BIOS file, for the runtime and the runner alike: a regular file (a FIFO
// would block for ever) of exactly the ROM's size (a longer one is some other file, not a dump).
extern "C" void memory_init(const char* bios_path)
{
    memory_reset();
    const int fd = host_fs_open_regular(bios_path);
    if (fd < 0) {
        if (errno == EINVAL && bios_path)
            bios_fatal("BIOS file " + std::string(bios_path) + " is not a regular file");
        bios_fatal("cannot open BIOS file: " + std::string(bios_path ? bios_path : "(none)"));
    }
    struct stat st {};
    // If fstat itself fails, st is still zero-initialised and the message reports 0 bytes.
    if (::fstat(fd, &st) != 0 || uint64_t(st.st_size) != PSX_BIOS_ROM_SIZE) {
        ::close(fd);
        bios_wrong_size(bios_path, (unsigned long long)st.st_size);
    }
    std::vector<uint8_t> image(PSX_BIOS_ROM_SIZE);
    size_t got = 0;
    // read may deliver less than was asked for, so the loop collects until the image is full. An
    // interrupted call is repeated, while end of file or an error leaves got short and is reported
    // as a wrong size.
    while (got < image.size()) {
        const ssize_t n = ::read(fd, image.data() + got, image.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    ::close(fd);
    if (got != PSX_BIOS_ROM_SIZE)
        bios_wrong_size(bios_path, got);
    memory_load_bios(image.data(), got);
    // Set after the load, because memory_load_bios clears the name for images handed over in
    // memory.
    s_bios_file = bios_path;
}

extern "C" const char* memory_bios_file(void) { return s_bios_file.c_str(); }

extern "C" void memory_clear_low_boot_scratch(void)
{
    std::memset(ram, 0, 16);
    // The direct memset bypasses the store path, so the changed range has to be reported here.
    psx_ram_note_range(0, 16);
}
extern "C" void memory_set_sr_ptr(uint32_t* sr) { sr_ptr = sr; }
extern "C" uint32_t memory_get_sr(void) { return sr_ptr ? *sr_ptr : 0; }
extern "C" uint32_t memory_get_bios_checksum(void) { return s_bios_checksum; }

// True if the word at ram_addr equals the ROM word it was copied from and the loaded image is the
// one known retail BIOS. A guard can thus tell the BIOS's relocated code from other code loaded
// later at the same address.
extern "C" int scph1001_relocated_store(uint32_t ram_addr, uint32_t rom_off)
{
    return psx_bios_image.crc32 == kRetailBiosCrc && rom_off <= PSX_BIOS_ROM_SIZE - 4 &&
           ram_word(ram_addr) == load_le(bios_rom, rom_off, 4, PSX_BIOS_ROM_SIZE - 1);
}

// ---- guest access ----

extern "C" PsxRamStoreGuards psx_ram_store_guards(void) { return {&sr_ptr, kSrIsolateCache, kWatchedWord, kWatchedValue}; }

extern "C" uint32_t psx_read_word(uint32_t addr) { return read_hooked(addr, 4); }
extern "C" uint32_t psx_read_half(uint32_t addr) { return read_hooked(addr, 2); }
extern "C" uint32_t psx_read_byte(uint32_t addr) { return read_hooked(addr, 1); }
extern "C" void psx_write_word(uint32_t addr, uint32_t value)
{
    // The quick path covers plain RAM stores. When it declines it has done nothing, so the store
    // is not counted or performed twice.
    if (!write_quick(addr, value, 4))
        write_hooked(addr, value, 4);
}
extern "C" void psx_write_half(uint32_t addr, uint32_t value)
{
    if (!write_quick(addr, value, 2))
        write_hooked(addr, value, 2);
}
extern "C" void psx_write_byte(uint32_t addr, uint32_t value)
{
    if (!write_quick(addr, value, 1))
        write_hooked(addr, value, 1);
}

// Answers whether a DMA transfer may write this span with psx_ram_dma_store_plain. off is the
// lowest byte of the span, whichever direction the transfer runs in.
extern "C" int psx_ram_dma_span_plain(uint32_t off, uint32_t bytes)
{
    const uint32_t switches =
        g_psx_render_pass_active | g_ls_mode | g_ds_recording | g_psx_track_last_store | g_psx_ram_store_watchers;
    // The size is subtracted rather than added, so a huge byte count cannot wrap past the check.
    // The last term looks for the traced word: from 0x79D00 it is 0x44 bytes away, so a span of
    // 0x40 bytes passes and one of 0x48 does not.
    if (!bytes || off > g_psx_ram_size || bytes > g_psx_ram_size - off || g_dma_exec_depth <= 0 ||
        g_overlay_flush_pending_cycles || switches || cache_isolated() ||
        (off <= kWatchedWord && kWatchedWord - off < bytes))
        return 0;
    // The last page is taken from the last byte, off + bytes - 1, so a span that ends exactly on a
    // page boundary does not test the page after it.
    for (uint32_t page = off >> PSX_PAGE_SHIFT; page <= (off + bytes - 1) >> PSX_PAGE_SHIFT; ++page)
        if (((g_dirty_ram_store_watch_pages[page >> 5] | g_dirty_ram_exec_page_bitmap[page >> 5]) >> (page & 31)) & 1)
            return 0;
    return 1;
}

// Requires a span that psx_ram_dma_span_plain accepted and n of at least 1, as offsets are not
// masked here. off is the first word written, which for a backward transfer is the highest.
extern "C" void psx_ram_dma_store_plain(uint32_t off, const uint32_t* words, uint32_t n, int backward)
{
    g_guest_store_count += n;
    // With off 0x1000 and four words backward, the stores go to 0x1000, 0xFFC, 0xFF8 and 0xFF4, so
    // the lowest address is 0xFF4.
    const uint32_t lo = backward ? off - 4 * (n - 1) : off;
    // These marks have their own page size, PSX_RAM_PAGE_SHIFT; the watch bitmaps above use
    // PSX_PAGE_SHIFT.
    for (uint32_t page = lo >> PSX_RAM_PAGE_SHIFT; page <= (lo + 4 * n - 1) >> PSX_RAM_PAGE_SHIFT; ++page)
        g_psx_ram_page_written[page] = 1;
    const int32_t step = backward ? -4 : 4;
    for (uint32_t i = 0; i < n; ++i, off += uint32_t(step)) {
        // The event-block guard's value still takes the whole path: the guard may drop it.
        if (__builtin_expect(words[i] == kWatchedValue, 0)) {
            ram_store_watched(off, words[i], 4);
            continue;
        }
        if (g_pgxp_active)
            pgxp_invalidate_word(off);
        std::memcpy(ram + off, &words[i], 4);
    }
}

// The raw forms skip recording, replay and render-pass handling, while write counters, guards and
// cache isolation still apply.
extern "C" uint32_t psx_read_word_raw(uint32_t addr) { return read_raw(addr, 4); }
extern "C" uint32_t psx_read_half_raw(uint32_t addr) { return read_raw(addr, 2); }
extern "C" void psx_write_word_raw(uint32_t addr, uint32_t value) { write_raw(addr, value, 4); }
// write_raw expects a value no wider than the access, so the upper bits are removed here; the
// hooked path does it in write_hooked.
extern "C" void psx_write_half_raw(uint32_t addr, uint32_t value) { write_raw(addr, value & 0xFFFF, 2); }
extern "C" void psx_write_byte_raw(uint32_t addr, uint32_t value) { write_raw(addr, value & 0xFF, 1); }
extern "C" uint32_t psx_guest_read_word(uint32_t addr) { return psx_read_word(addr); }
extern "C" uint32_t psx_guest_read_half(uint32_t addr) { return psx_read_half(addr); }
extern "C" uint32_t psx_guest_read_byte(uint32_t addr) { return psx_read_byte(addr); }

extern "C" void psx_host_write_word(uint32_t addr, uint32_t value)
{
    // Stays raised for the whole store, so the bus treats it as coming from the host: it reaches
    // memory despite an isolated cache and invalidates the precision shadow. It still passes the
    // hooks like a guest store.
    ++g_host_store_depth;
    psx_write_word(addr, value);
    --g_host_store_depth;
}

extern "C" void psx_host_write_half(uint32_t addr, uint32_t value)
{
    ++g_host_store_depth;
    psx_write_half(addr, value);
    --g_host_store_depth;
}

extern "C" void psx_host_write_byte(uint32_t addr, uint32_t value)
{
    ++g_host_store_depth;
    psx_write_byte(addr, value);
    --g_host_store_depth;
}

// Reads a word without side effects: no hooks, no counters and no device registers. Misaligned
// addresses and those outside RAM, scratchpad and ROM return 0 and leave *out untouched.
extern "C" int psx_peek_word(uint32_t addr, uint32_t* out)
{
    if (addr >= 0xC0000000u || (addr & 3))
        return 0;
    const uint32_t phys = addr & 0x1FFFFFFF;
    uint32_t v;
    if (phys < PSX_RAM_MAX)
        v = load_le(ram, phys & g_psx_ram_mask, 4, g_psx_ram_mask);
    else if (in_scratchpad(phys))
        v = load_le(scratchpad, phys - PSX_SCRATCHPAD_BASE, 4, PSX_SCRATCHPAD_SIZE - 1);
    else if (in_rom(phys))
        v = load_le(bios_rom, phys - kRomBase, 4, PSX_BIOS_ROM_SIZE - 1);
    else
        return 0;
    if (out)
        *out = v;
    return 1;
}

// ---- I/O decode ----

extern "C" uint32_t mmio_read32(uint32_t addr)
{
    bool refused;
    io_enter_read(addr, 4, &refused);
    if (refused)
        return 0;
    uint32_t v;
    if (addr <= 0x1F80103C)
        v = mem_ctrl_word(addr);
    else if (addr >= 0x1F801040 && addr <= 0x1F80105F)
        v = sio_read(addr);
    else if (addr == 0x1F801074)
        v = i_mask;
    else if (addr == 0x1F801070) {
        // Runs ahead of the read of i_stat; in the other order a bit raised by the tick would be
        // seen one read later.
        istat_tick_sio();
        v = i_stat;
    } else if (addr == 0x1F801060)
        v = ram_size_reg;
    else if (addr >= 0x1F801080 && addr <= 0x1F8010FF)
        v = dma_read(addr);
    else if (addr >= 0x1F801100 && addr <= 0x1F80112F)
        v = timers_read(addr);
    else if (addr >= 0x1F801800 && addr <= 0x1F801803)
        v = cdrom_read(addr);
    else if (addr == 0x1F801814)
        v = gpu_read_gpustat();
    else if (addr == kGp0Port)
        v = gpu_read_gpuread();
    else if (addr == 0x1F801820 || addr == 0x1F801824)
        v = mdec_read(addr);
    else if (addr >= 0x1F801C00 && addr <= 0x1F801FFF)
        v = spu_read(addr);
    else
        v = openbus_read(!in_uncounted_openbus(addr));
    g_psx_diag_upcalls.trace_mmio_read(addr, v, 4);
    return v;
}

extern "C" uint32_t mmio_read16(uint32_t addr)
{
    bool refused;
    io_enter_read(addr, 2, &refused);
    if (refused)
        return 0;
    uint32_t v;
    if (addr <= 0x1F80103F)
        v = half_of(mem_ctrl_word(addr), addr);
    else if (addr >= 0x1F801060 && addr <= 0x1F801063)
        v = half_of(ram_size_reg, addr);
    else if (addr >= 0x1F801040 && addr <= 0x1F80105F)
        v = sio_read(addr);
    else if (addr >= 0x1F801070 && addr <= 0x1F801072) {
        istat_tick_sio();
        v = half_of(i_stat, addr);
    } else if (addr >= 0x1F801074 && addr <= 0x1F801076)
        v = half_of(i_mask, addr);
    else if (addr >= 0x1F801100 && addr <= 0x1F80112F)
        v = timers_read(addr);
    else if (addr >= 0x1F801080 && addr <= 0x1F8010FF)
        v = half_of(dma_read(addr & 0x1F8010FC), addr);
    else if (addr >= 0x1F801820 && addr <= 0x1F801827)
        v = half_of(mdec_read(addr & 0x1F801824), addr);
    else if (addr >= 0x1F801C00 && addr <= 0x1F801FFF)
        v = spu_read(addr);
    else
        v = openbus_read(true);
    v &= 0xFFFF;
    g_psx_diag_upcalls.trace_mmio_read(addr, v, 2);
    return v;
}

extern "C" uint32_t mmio_read8(uint32_t addr)
{
    bool refused;
    io_enter_read(addr, 1, &refused);
    if (refused)
        return 0;
    uint32_t v;
    if (addr <= 0x1F80103F)
        v = byte_of(mem_ctrl_word(addr), addr);
    else if (addr >= 0x1F801060 && addr <= 0x1F801063)
        v = byte_of(ram_size_reg, addr);
    else if (addr >= 0x1F801070 && addr <= 0x1F801077) {
        // Only the status register needs the tick; a read of the mask register at 0x1F801074 to
        // 0x1F801077 does not run the SIO.
        if (addr <= 0x1F801073)
            istat_tick_sio();
        v = byte_of(addr < 0x1F801074 ? i_stat : i_mask, addr);
    } else if (addr >= 0x1F801040 && addr <= 0x1F80104F)
        v = sio_read(addr & ~3u);
    else if (addr >= 0x1F801080 && addr <= 0x1F8010FF)
        v = byte_of(dma_read(addr & 0x1F8010FC), addr);
    else if (addr >= 0x1F801820 && addr <= 0x1F801827)
        v = byte_of(mdec_read(addr & 0x1F801824), addr);
    else if (addr >= 0x1F801800 && addr <= 0x1F801803)
        v = cdrom_read(addr);
    else
        v = openbus_read(!in_uncounted_openbus(addr));
    v &= 0xFF;
    g_psx_diag_upcalls.trace_mmio_read(addr, v, 1);
    return v;
}

extern "C" void mmio_write32(uint32_t addr, uint32_t value)
{
    // The order is fixed for the three write widths: synchronise, change the register, then
    // reschedule, because the new value may bring the next device event forward.
    io_enter_write(addr, value, 4);
    if (addr >= kIoBase && addr <= 0x1F80103C)
        mem_ctrl_word(addr) = value;
    else if (addr >= 0x1F801040 && addr <= 0x1F80105F)
        sio_write(addr, value);
    else if (addr == 0x1F801074)
        interrupt_write_mask_masked(value, 0xFFFFFFFFu, 32);
    else if (addr == 0x1F801070)
        istat_acknowledge(value, 0xFFFFFFFFu);
    else if (addr == 0x1F801060)
        ram_size_reg = value;
    else if (addr >= 0x1F801080 && addr <= 0x1F8010FF)
        dma_write(addr, value);
    else if (addr >= 0x1F801100 && addr <= 0x1F80112F)
        timers_write(addr, value);
    else if (addr >= 0x1F801800 && addr <= 0x1F801803)
        cdrom_write(addr, value);
    else if (addr == 0x1F801814)
        gpu_write_gp1(value);
    else if (addr == kGp0Port)
        gp0_store(value);
    else if (addr == 0x1F801820 || addr == 0x1F801824)
        mdec_write(addr, value);
    else if (addr >= 0x1F801C00 && addr <= 0x1F801FFF)
        spu_write(addr, value);
    else
        openbus_write(!in_uncounted_openbus(addr));
    io_leave_write(addr);
}

extern "C" void mmio_write16(uint32_t addr, uint32_t value)
{
    value &= 0xFFFF;
    io_enter_write(addr, value, 2);
    // The shift that moves the value to its place in the 32-bit register. Value and mask are
    // shifted together, so the untouched half is kept.
    const uint32_t lane = (addr & 2) ? 16 : 0;
    if (addr >= kIoBase && addr <= 0x1F80103F)
        mem_ctrl_word(addr) = replace_lane(mem_ctrl_word(addr), value, lane, 0xFFFF);
    else if (addr >= 0x1F801060 && addr <= 0x1F801063)
        ram_size_reg = replace_lane(ram_size_reg, value, lane, 0xFFFF);
    else if (addr >= 0x1F801040 && addr <= 0x1F80105F)
        sio_write(addr, value);
    else if (addr >= 0x1F801070 && addr <= 0x1F801072)
        istat_acknowledge(value << lane, 0xFFFFu << lane);
    else if (addr >= 0x1F801074 && addr <= 0x1F801076)
        interrupt_write_mask_masked(value << lane, 0xFFFFu << lane, 16);
    else if (addr >= 0x1F801100 && addr <= 0x1F80112F)
        timers_write(addr, value);
    else if (addr >= 0x1F801080 && addr <= 0x1F8010FF)
        dma_write_masked(addr & 0x1F8010FC, value << lane, 0xFFFFu << lane);
    else if (addr >= 0x1F801820 && addr <= 0x1F801827) {
        const uint32_t reg = addr & 0x1F801824;
        // The MDEC is written in whole words, so the other half is filled in from a read of the
        // same register.
        mdec_write(reg, replace_lane(mdec_read(reg), value, lane, 0xFFFF));
    } else if (addr >= 0x1F801C00 && addr <= 0x1F801FFF)
        spu_write(addr, value);
    else
        openbus_write(true);
    io_leave_write(addr);
}

extern "C" void mmio_write8(uint32_t addr, uint32_t value)
{
    value &= 0xFF;
    io_enter_write(addr, value, 1);
    const uint32_t lane = 8 * (addr & 3);
    if (addr >= kIoBase && addr <= 0x1F80103F)
        mem_ctrl_word(addr) = replace_lane(mem_ctrl_word(addr), value, lane, 0xFF);
    else if (addr >= 0x1F801074 && addr <= 0x1F801077)
        interrupt_write_mask_masked(value << lane, 0xFFu << lane, 8);
    else if (addr >= 0x1F801070 && addr <= 0x1F801073)
        istat_acknowledge(value << lane, 0xFFu << lane);
    else if (addr >= 0x1F801060 && addr <= 0x1F801063)
        ram_size_reg = replace_lane(ram_size_reg, value, lane, 0xFF);
    else if (addr >= 0x1F801040 && addr <= 0x1F80105F)
        sio_write(addr & 0x1F80105C, value);
    else if (addr >= 0x1F801080 && addr <= 0x1F8010FF)
        dma_write_masked(addr & 0x1F8010FC, value << lane, 0xFFu << lane);
    else if (addr >= 0x1F801100 && addr <= 0x1F80112F) {
        // Drops the low two address bits to find the counter register: 0x1F801105 becomes
        // 0x1F801104, and lane 8 places the byte in bits 8 to 15.
        const uint32_t reg = addr & 0x1F80113C;
        timers_write(reg, replace_lane(timers_read(reg), value, lane, 0xFF));
    } else if (addr >= 0x1F801820 && addr <= 0x1F801827) {
        const uint32_t reg = addr & 0x1F801824;
        mdec_write(reg, replace_lane(mdec_read(reg), value, lane, 0xFF));
    } else if (addr >= 0x1F801800 && addr <= 0x1F801803)
        cdrom_write(addr, value);
    else
        openbus_write(!in_uncounted_openbus(addr));
    io_leave_write(addr);
}

extern "C" void interrupt_write_mask_masked(uint32_t value, uint32_t mask, uint32_t width_bits)
{
    const uint32_t old = i_mask;
    // Bits outside the written lane keep their old value and only 11 bits are stored. With old
    // 0x001, a byte 0xFF written to 0x1F801075 arrives as 0xFF00 under mask 0xFF00 and gives
    // 0x701.
    const uint32_t now = ((old & ~mask) | (value & mask)) & 0x7FF;
    i_mask = now;
    // Edges, not levels: rewriting the same mask changes neither of the bit 7 counters.
    const uint8_t set7 = !(old & 0x80) && (now & 0x80);
    const uint8_t cleared7 = (old & 0x80) && !(now & 0x80);
    imask_trace[imask_trace_idx] = {old,
                                    now,
                                    g_debug_current_func_addr,
                                    g_debug_last_store_pc,
                                    uint8_t(width_bits),
                                    set7,
                                    cleared7,
                                    uint8_t(psx_get_in_exception() ? 1 : 0)};
    imask_bit7_set_count += set7;
    imask_bit7_clear_count += cleared7;
    // The index is the next slot to fill. The count keeps growing, so a reader can tell whether
    // the ring has wrapped.
    imask_trace_idx = (imask_trace_idx + 1) % PSX_IMASK_TRACE_SIZE;
    ++imask_trace_count;
    // The handoff receives both masks because it looks at the change. i_mask already holds the new
    // value by then, and the interrupt line is refreshed last.
    sio_card_handoff_on_imask(old, now);
    psx_irq_refresh_cause_ip2();
}

// Returns the live ring, not a copy. Once it has wrapped, idx is also the position of the oldest
// entry.
extern "C" const ImaskTraceEntry* memory_get_imask_trace(int32_t* idx, int32_t* count)
{
    if (idx)
        *idx = imask_trace_idx;
    if (count)
        *count = imask_trace_count;
    return imask_trace;
}

extern "C" uint32_t memory_get_imask_bit7_set_count(void) { return imask_bit7_set_count; }
extern "C" uint32_t memory_get_imask_bit7_clear_count(void) { return imask_bit7_clear_count; }

// ---- render passes ----

extern "C" void render_pass_store(uint32_t addr, uint32_t value, uint32_t width)
{
    value &= width_mask(width);
    if (addr < 0xC0000000u) {
        const uint32_t phys = addr & 0x1FFFFFFF;
        // An access that fits in the mod arena is written there directly, flagged as coming from a
        // render pass, and does not reach the mod layer's store callback.
        if (phys >= PSX_RAM_MAX && mod_arena_contains(phys, width)) {
            mod_arena_write(phys, width, value, 1);
            return;
        }
    }
    // Marked before the callback decides, so a store that it drops may leave a mark without a
    // change. The RAM mask also removes the segment bits.
    if (addr < 0xC0000000u && (addr & 0x1FFFFFFF) < PSX_RAM_MAX)
        psx_ram_note_host_store(addr & g_psx_ram_mask, width);
    RenderPassStoreTarget target = {ram, g_psx_ram_size, scratchpad, PSX_SCRATCHPAD_SIZE, 0, render_pass_mmio_write};
    // The cache effect is applied here, and the isolated flag tells the callback that it has
    // already happened.
    if (sr_ptr && (*sr_ptr & kSrIsolateCache) && g_dma_exec_depth == 0 && g_host_store_depth == 0) {
        isolated_store(addr, value, width);
        target.isolated = 1;
    }
    const int32_t code = g_psx_mod_upcalls.render_pass_store_to(&target, addr, value, width);
    // Codes 0 to 5 are the reasons for a dropped store and are counted one by one; other results
    // are not counted.
    if (code >= 0 && code < 6)
        ++g_render_pass_dropped_writes[code];
}

// ---- guest TTY ----

extern "C" void psx_guest_tty_putchar(int ch)
{
    const char c = char(ch);
    // The total is not reduced when the ring wraps. Masking it gives the write position, and the
    // newest 65536 bytes survive.
    s_guest_tty_ring[s_guest_tty_total & (kTtyRing - 1)] = uint8_t(c);
    ++s_guest_tty_total;
    // A line is printed at a newline or once it holds 256 characters. The buffer has one byte
    // more, so the terminator still fits.
    if (c == '\n' || s_guest_tty_line_len >= kTtyLine) {
        s_guest_tty_line[s_guest_tty_line_len] = '\0';
        std::fprintf(stderr, "tty: %s\n", s_guest_tty_line);
        s_guest_tty_line_len = 0;
        // The character that found the line full starts the next one: after 256 letters without a
        // newline, the 257th is at position 0. A newline is not kept, and carriage returns are
        // dropped from lines but stay in the ring.
        if (c != '\n' && c != '\r')
            s_guest_tty_line[s_guest_tty_line_len++] = c;
    } else if (c != '\r') {
        s_guest_tty_line[s_guest_tty_line_len++] = c;
    }
}

extern "C" uint32_t psx_guest_tty_snapshot(char* buf, uint32_t len, uint64_t* total)
{
    if (total)
        *total = s_guest_tty_total;
    uint64_t n = len;
    // The length is limited by what was written and by what the ring still holds. With 70000 bytes
    // written and room for 100000, n is 65536 and the copy starts at byte 4464.
    if (n > s_guest_tty_total)
        n = s_guest_tty_total;
    if (n > kTtyRing)
        n = kTtyRing;
    // With a null buffer the call reports how many bytes it would copy. The copied text is not
    // terminated.
    if (!buf || n == 0)
        return uint32_t(n);
    const uint64_t start = s_guest_tty_total - n;
    for (uint64_t i = 0; i < n; ++i)
        buf[i] = char(s_guest_tty_ring[(start + i) & (kTtyRing - 1)]);
    return uint32_t(n);
}

extern "C" void psx_guest_tty_reset(void)
{
    // The ring's bytes stay, but a total of 0 makes them unreachable, since a snapshot returns no
    // more than the total. An unfinished line is discarded without being printed.
    s_guest_tty_total = 0;
    s_guest_tty_line_len = 0;
}
