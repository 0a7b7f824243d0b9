// The guest memory bus: RAM, scratchpad, BIOS ROM, the mod arenas and the I/O ports behind one
// decode per width.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_SCRATCHPAD_BASE 0x1F800000u
#define PSX_SCRATCHPAD_SIZE 1024u
#define PSX_BIOS_ROM_BASE 0x1FC00000u  // physical
#define PSX_BIOS_ROM_SIZE 0x80000u
#define PSX_RAM_MAX 0x800000u
#define PSX_CACHE_CTRL_ADDR 0xFFFE0130u

// Main RAM (8 MiB backing; the first g_psx_ram_size bytes are addressed) and its mask
// (0x1FFFFF or 0x7FFFFF): offsets below 8 MiB are masked with it, so 2 MiB mirror four times.
extern uint8_t* g_psx_ram;
extern uint32_t g_psx_ram_size;
extern uint32_t g_psx_ram_mask;
// Interrupt status and mask (bits 0-10) and the cache-control register at 0xFFFE0130.
extern uint32_t i_stat;
extern uint32_t i_mask;
extern uint32_t cache_ctrl;

// Diagnostic counters.
extern uint64_t g_kseg2_ignored_reads;
extern uint64_t g_kseg2_ignored_writes;
extern uint64_t g_io_openbus_reads;
extern uint64_t g_io_openbus_writes;
extern uint64_t g_mmio_access_count;
extern uint64_t g_shadow_mmio_hits;
extern int32_t g_shadow_mmio_watch;
extern uint64_t g_vblank_ack_count;
// I_STAT writes that cleared at least one raised line.
extern uint64_t g_istat_ack_count;
extern uint64_t g_guest_store_count;
// The RAM-store watchers that are armed and not tied to pages (PSX_RAM_WATCH_*): while it is 0,
// a RAM store outside the watched pages (psx/dirty_ram.h) reaches no watcher at all.
extern uint32_t g_psx_ram_store_watchers;
#define PSX_RAM_WATCH_PARITY 1u
#define PSX_RAM_WATCH_CARD 2u
// Last raw word store (address 0xFFFFFFFF after a half or byte store), kept while tracking is on.
extern int32_t g_psx_track_last_store;
extern uint32_t g_guest_last_store_addr;
extern uint32_t g_guest_last_store_val;
// Above 0 while a host-originated store runs.
extern int32_t g_host_store_depth;
// What decides, beyond the switches declared in these headers, whether a guest RAM store is the
// plain one (the bytes and the page note alone), for code made at run time that stores in line:
// the status register isolating the cache, and the word (or word value) whose writers are traced.
typedef struct PsxRamStoreGuards {
    uint32_t* const* sr;  // where the status register is read from (null inside: not isolated)
    uint32_t sr_isolate, traced_word, traced_value;
} PsxRamStoreGuards;
PsxRamStoreGuards psx_ram_store_guards(void);
// Stores refused during render passes, by refusal code.
extern uint64_t g_render_pass_dropped_writes[6];

// The writable RAM: taking it counts every page as written (psx/ram_pages.h), so readers take the
// view instead, and a writer takes it again for each change rather than keeping it.
uint8_t* memory_get_ram_ptr(void);
const uint8_t* memory_ram_view(void);
// The writable RAM for a writer that notes every store of its own (psx_ram_note_store).
uint8_t* memory_ram_untracked(void);
uint32_t memory_get_ram_bytes(void);
uint8_t* memory_get_scratchpad_ptr(void);
const uint8_t* memory_get_bios_ptr(void);
int psx_ram_8mb_active(void);
int psx_mod_set_main_ram_8mb(int flag);
void psx_ram_reset_size_request(void);
void psx_ram_apply_size_request(void);

// Session set-up: resets memory and loads the 512 KiB BIOS image; a missing or short file ends
// the process with code 1.
void memory_init(const char* bios_path);
// The same in two steps, for callers that hold the image bytes: memory_reset, then
// memory_load_bios (at most 512 KiB are taken; the rest of the ROM stays zero). Returns the bytes used.
void memory_reset(void);
size_t memory_load_bios(const uint8_t* data, size_t size);
// The path memory_init loaded the BIOS image from; "" when it came from memory_load_bios.
const char* memory_bios_file(void);
void memory_clear_low_boot_scratch(void);
void memory_set_sr_ptr(uint32_t* sr);
uint32_t memory_get_sr(void);
uint32_t memory_get_bios_checksum(void);

// The guest accessors stored into CPUState; guest virtual addresses, values zero-extended.
uint32_t psx_read_word(uint32_t addr);
uint32_t psx_read_half(uint32_t addr);
uint32_t psx_read_byte(uint32_t addr);
void psx_write_word(uint32_t addr, uint32_t value);
void psx_write_half(uint32_t addr, uint32_t value);
void psx_write_byte(uint32_t addr, uint32_t value);
// Whether DMA word stores over RAM bytes [off, off + bytes) (within RAM, no wrap), made while a
// transfer runs, reach nobody but the bytes, the page notes and the store count: no hook, tracking
// or armed watcher, no watched or execution-marked page and not the traced word.
int psx_ram_dma_span_plain(uint32_t off, uint32_t bytes);
// Stores n words from `words` at RAM offset off on, 4 bytes up (down when `backward`) each, inside
// a span psx_ram_dma_span_plain found plain: as n guest-bus stores would.
void psx_ram_dma_store_plain(uint32_t off, const uint32_t* words, uint32_t n, int backward);
// Routing without hooks.
uint32_t psx_read_word_raw(uint32_t addr);
uint32_t psx_read_half_raw(uint32_t addr);
void psx_write_word_raw(uint32_t addr, uint32_t value);
void psx_write_half_raw(uint32_t addr, uint32_t value);
void psx_write_byte_raw(uint32_t addr, uint32_t value);
uint32_t psx_guest_read_word(uint32_t addr);
uint32_t psx_guest_read_half(uint32_t addr);
uint32_t psx_guest_read_byte(uint32_t addr);
// Stores made by host code.
void psx_host_write_word(uint32_t addr, uint32_t value);
void psx_host_write_half(uint32_t addr, uint32_t value);
void psx_host_write_byte(uint32_t addr, uint32_t value);
// Side-effect-free aligned read of RAM, scratchpad or ROM: 1 and *out, else 0.
int psx_peek_word(uint32_t addr, uint32_t* out);

// I/O decode for physical addresses 0x1F801000-0x1F803FFF.
uint32_t mmio_read32(uint32_t addr);
uint32_t mmio_read16(uint32_t addr);
uint32_t mmio_read8(uint32_t addr);
void mmio_write32(uint32_t addr, uint32_t value);
void mmio_write16(uint32_t addr, uint32_t value);
void mmio_write8(uint32_t addr, uint32_t value);
void interrupt_write_mask_masked(uint32_t value, uint32_t mask, uint32_t width_bits);

typedef struct ImaskTraceEntry {
    uint32_t old_mask;
    uint32_t new_mask;
    uint32_t func;
    uint32_t store_pc;
    uint8_t width;
    uint8_t bit7_set;
    uint8_t bit7_cleared;
    uint8_t in_exception;
} ImaskTraceEntry;
#define PSX_IMASK_TRACE_SIZE 4096
const ImaskTraceEntry* memory_get_imask_trace(int32_t* idx, int32_t* count);
uint32_t memory_get_imask_bit7_set_count(void);
uint32_t memory_get_imask_bit7_clear_count(void);

typedef struct WatchedWordNote {
    uint64_t seq;
    uint32_t value;
    uint32_t old_value;
    uint32_t store_pc;
    uint32_t dma_depth;
    uint32_t dma_ch;
    uint32_t dma_madr;
    uint32_t dma_bcr;
    uint32_t frame;
} WatchedWordNote;
#define PSX_D44_RING_SIZE 32
extern WatchedWordNote g_d44_ring[PSX_D44_RING_SIZE];
extern uint64_t g_d44_seq;

// What a render pass's store handler needs to perform a store.
typedef struct RenderPassStoreTarget {
    uint8_t* ram;
    uint32_t ram_size;
    uint8_t* scratchpad;
    uint32_t scratchpad_size;
    int isolated;
    void (*mmio_write)(uint32_t addr, uint32_t value, uint32_t width);
} RenderPassStoreTarget;
void render_pass_store(uint32_t addr, uint32_t value, uint32_t width);

// Guest console output.
void psx_guest_tty_putchar(int ch);
uint32_t psx_guest_tty_snapshot(char* buf, uint32_t len, uint64_t* total);
void psx_guest_tty_reset(void);

// True when the active BIOS image is the retail one whose relocated code sits at ram_addr.
int scph1001_relocated_store(uint32_t ram_addr, uint32_t rom_off);

#ifdef __cplusplus
}
#endif
