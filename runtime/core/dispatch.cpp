// The dispatcher loop: generated functions return to it at every jump and call, so this one loop
// drives all guest execution.
#include "psx/dispatch.h"

#include "psx/core_upcalls.h"
#include "psx/cycles.h"
#include "psx/dirty_dispatch.h"
#include "psx/dirty_ram.h"
#include "psx/fntrace.h"
#include "psx/frame_count.h"
#include "psx/guest_events.h"
#include "psx/interp.h"
#include "psx/interrupts.h"
#include "psx/memory.h"
#include "psx/traps.h"

#include <vector>

// Optional hook tried before the stubs and tables. It gets the physical address, and a nonzero
// result means the call was handled, so dispatch goes on at ra.
int (*g_psx_bios_hle_hook)(CPUState*, uint32_t) = nullptr;
// Set while a guest return that fits no pending host call is being unwound. Each nested
// psx_dispatch_impl either resolves it at its own return address or passes it outward.
uint32_t g_psx_call_bail = 0;
uint64_t g_psx_bail_first = 0;
uint64_t g_psx_bail_resolved = 0;
uint64_t g_psx_bail_flattened = 0;
uint64_t g_psx_bail_anomaly = 0;
uint64_t g_dispatch_static_hits = 0;

// Static-table state.
uint32_t psx_ov_found_entry = 0;
uint64_t psx_ov_static_checks = 0;
uint64_t psx_ov_static_hits = 0;
uint64_t psx_ov_static_variant_misses = 0;
uint64_t psx_ov_static_address_misses = 0;
int32_t g_psx_ov_static_present = 0;

namespace {

// Kernel functions live in RAM 0x500-0x4B9F; the ROM holds their image at 0x1FC1E4D4.
constexpr uint32_t kKernelRamLo = 0x500, kKernelRamHi = 0x4BA0;
constexpr uint32_t kKernelRomLo = 0x1FC1E4D4, kKernelRomHi = 0x1FC22B74;
// The BIOS shell runs from a RAM copy at 0x30000 of ROM 0x1FC0A500-0x1FC1E243.
constexpr uint32_t kShellRamLo = 0x30000, kShellRamHi = 0x43D44;
constexpr uint32_t kShellRomLo = 0x1FC0A500, kShellRomHi = 0x1FC1E244;
constexpr uint32_t kShellRomToRam = 0x1FBDA500;    // ROM address - RAM offset
constexpr uint32_t kShellRomToKseg0 = 0x60425B00;  // kseg0 RAM copy - ROM address
constexpr uint32_t kRomLo = 0x1FC00000, kRomHi = 0x1FC80000;

// The game struct is copied, but the arrays it and bios point to are not, so they must outlive
// their use here.
struct Tables {
    const PsxDispatchEntry* bios;
    uint32_t bios_count;
    PsxStaticGameTable game;
    std::vector<uint16_t> last_hit;   // per entry: the variant that matched last
    std::vector<uint64_t> entry_hits; // per entry
};

Tables s_tables;

void use_tables(const PsxDispatchEntry* bios, uint32_t bios_count, const PsxStaticGameTable& game)
{
    s_tables.bios = bios;
    s_tables.bios_count = bios_count;
    s_tables.game = game;
    g_psx_ov_static_present = game.entries && game.entry_count > 0;
    // Both vectors are indexed by entry number without a check of their own, so they must be
    // resized with every table change. This also clears the history of the previous tables.
    s_tables.last_hit.assign(game.entry_count, 0);
    s_tables.entry_hits.assign(game.entry_count, 0);
}

void use_linked_image()
{
    use_tables(dispatch_table, dispatch_table_count,
               PsxStaticGameTable{psx_ov_entries, psx_ov_entry_count, psx_ov_hash_addr, psx_ov_hash_idx, psx_ov_variants});
}

// Installs the linked tables during static initialisation. It must stay below s_tables, because
// objects in one source file are initialised in order of definition.
struct LinkedImageInit {
    LinkedImageInit() { use_linked_image(); }
} s_linked_image_init;

inline bool in_scratchpad(uint32_t sp) { return (sp & 0xFFFFFC00u) == PSX_SCRATCHPAD_BASE; }

// Maps a physical address to the key used by the BIOS table: kernel code is keyed by its RAM
// address, shell code by its ROM address. So 0x1FC1E4D4 becomes 0x500, and before the game starts
// 0x30000 becomes 0x1FC0A500.
uint32_t canonical_address(uint32_t phys)
{
    // The low 8 MB repeats main RAM. With a mask of 0x1FFFFF, 0x200500 folds to 0x500.
    uint32_t c = phys < 0x800000 ? phys & g_psx_ram_mask : phys;
    if (c >= kKernelRomLo && c < kKernelRomHi)
        c = c - kKernelRomLo + kKernelRamLo;
    // Once the game runs, that RAM holds game code, not the shell.
    if (c >= kShellRamLo && c < kShellRamHi && !fntrace_is_game_started())
        c += kShellRomToRam;
    return c;
}

// Binary search, so the table must be sorted by ascending addr. With a count of 0, high starts at
// -1 and the result is null.
const PsxDispatchEntry* bios_lookup(uint32_t c)
{
    int32_t low = 0, high = int32_t(s_tables.bios_count) - 1;
    while (low <= high) {
        const int32_t mid = (low + high) / 2;
        const uint32_t a = s_tables.bios[mid].addr;
        if (a == c)
            return &s_tables.bios[mid];
        if (a > c)
            high = mid - 1;
        else
            low = mid + 1;
    }
    return nullptr;
}

// The address a BIOS-table function is normally reached at, 0 when it has none.
uint32_t home_address(uint32_t c)
{
    if (c >= kKernelRamLo && c < kKernelRamHi)
        return c;
    if (c >= kShellRomLo && c < kShellRomHi)
        return c + kShellRomToKseg0;
    if (c >= kRomLo && c < kRomHi)
        return c | 0xA0000000u;
    return 0;
}

// Charges the instruction fetch and cycles of each stub word, as the stub itself is never
// executed. The count includes the NOP in the delay slot of the jump.
void charge_stub(CPUState* ctx, uint32_t pc, const uint32_t* masks, int count)
{
    for (int i = 0; i < count; ++i) {
        psx_icache_fetch(ctx, pc + 4 * i);
        psx_cyc_step(ctx, masks[i]);
    }
}

inline uint32_t sext16(uint32_t w) { return uint32_t(int32_t(int16_t(w & 0xFFFF))); }

// The kernel call vectors at 0xA0/0xB0/0xC0 hold small jump stubs; follow them without a lookup.
bool follow_kernel_stub(CPUState* ctx, uint32_t pc, uint32_t phys)
{
    if (phys != 0xA0 && phys != 0xB0 && phys != 0xC0)
        return false;
    constexpr uint32_t kJrT0 = 0x01000008;
    // The words are read from guest memory at each call, so a vector the guest has rewritten is
    // followed to its new target, or refused if its shape is different.
    const uint32_t w0 = ctx->read_word(phys), w1 = ctx->read_word(phys + 4);
    const uint32_t w2 = ctx->read_word(phys + 8), w3 = ctx->read_word(phys + 12);
    uint32_t target;
    if ((w0 & 0xFFFF0000) == 0x3C080000 && (w1 & 0xFFFF0000) == 0x25080000 && w2 == kJrT0 && w3 == 0) {
        // LUI t0,hi / ADDIU t0,t0,lo / JR t0 / NOP
        static constexpr uint32_t kMasks[4] = {0x100, 0x100, 0x101, 1};
        charge_stub(ctx, pc, kMasks, 4);
        // ADDIU sign-extends its immediate, so the low half may subtract: hi 0x8001 with lo 0xFFFC
        // gives 0x8000FFFC.
        target = (w0 << 16) + sext16(w1);
    } else if ((w0 & 0xFFFF0000) == 0x24080000 && w1 == kJrT0 && w2 == 0 && w3 == 0) {
        // ADDIU t0,zero,imm / JR t0 / NOP
        static constexpr uint32_t kMasks[3] = {0x101, 0x101, 1};
        charge_stub(ctx, pc, kMasks, 3);
        target = sext16(w0);
    } else {
        return false;
    }
    // The real stub leaves the target in t0 (register 8), so later code may read it there. Setting
    // pc makes the loop in psx_dispatch_impl dispatch the target next.
    ctx->gpr[8] = target;
    ctx->pc = target;
    return true;
}

// One dispatch of pc: hooks, kernel stubs, the BIOS table, then the fallbacks.
void dispatch_once(CPUState* ctx, uint32_t pc, uint32_t ret)
{
    const uint32_t phys = pc & 0x1FFFFFFF;
    // An armed function the interpreter cannot fetch (one served natively at an address without
    // code) is raised here; interpreted ones are raised as their first word runs.
    uint32_t word;
    if (psx_guest_page_armed(pc) && !interp_fetch(pc & ~3u, &word) && psx_guest_events_enter_at(ctx, pc))
        return;
    if (g_psx_bios_hle_hook && g_psx_bios_hle_hook(ctx, phys)) {
        ctx->pc = ctx->gpr[PSX_REG_RA];
        return;
    }
    if (follow_kernel_stub(ctx, pc, phys))
        return;

    const uint32_t c = canonical_address(phys);
    const PsxDispatchEntry* e = bios_lookup(c);
    // Kernel RAM can be rewritten by the guest. An entry that is not approved for dispatch is
    // dropped here, and the address goes to dirty_ram_dispatch instead.
    if (e && c >= kKernelRamLo && c < kKernelRamHi && !psx_kernel_bless_dispatchable(c))
        e = nullptr;
    if (e) {
        // A table function runs natively and never passes through the interpreter's first-word
        // check, so its event has to be raised before the call.
        if (psx_guest_page_armed(pc) && psx_guest_events_enter_at(ctx, pc))
            return;
        g_debug_current_func_addr = c;
        const uint32_t home = home_address(c);
        // The top three address bits select the segment. A pc of 0x80030000 matches its shell home
        // and is not recorded, while 0xBFC0A500 reaches the same function through ROM and is.
        if (home && (home ^ pc) >= 0x20000000u)
            psx_segment_miss_record_kind(pc, home, ctx->gpr[PSX_REG_RA], ctx->gpr[PSX_REG_SP], uint32_t(s_frame_count), 1);
        e->fn(ctx);
        ++g_dispatch_static_hits;
        return;
    }
    if (!dirty_ram_dispatch(ctx, pc, ret))
        psx_unknown_dispatch(ctx, pc, c);
}

}  // namespace

// Two null pointers restore the linked image. With only a game table the BIOS count is 0, so
// bios_lookup finds nothing; with only a BIOS table the game entries are null and overlay lookups
// stop early.
extern "C" void psx_dispatch_set_tables(const PsxDispatchEntry* bios_table, uint32_t bios_count,
                                        const PsxStaticGameTable* game_table)
{
    if (!bios_table && !game_table) {
        use_linked_image();
        return;
    }
    static const PsxStaticGameTable kNoGame = {nullptr, 0, psx_ov_hash_addr, psx_ov_hash_idx, nullptr};
    use_tables(bios_table ? bios_table : dispatch_table, bios_table ? bios_count : 0, game_table ? *game_table : kNoGame);
}

// Runs guest code from pc until the call returns to ret. A ret of 0 means no return address is
// expected, and the loop ends once a dispatch leaves pc at 0. Every exit must lower
// g_psx_dispatch_depth, since outer decides who checks interrupts and who ends an unwinding.
extern "C" void psx_dispatch_impl(CPUState* ctx, uint32_t pc, uint32_t ret)
{
    const bool outer = g_psx_dispatch_depth == 0;
    ++g_psx_dispatch_depth;
    const uint32_t entry_sp = ctx->gpr[PSX_REG_SP];

    for (;;) {
        fntrace_record(ctx, pc);
        // Cleared first so that a zero afterwards means the function returned without naming a
        // next address.
        ctx->pc = 0;
        dispatch_once(ctx, pc, ret);
        psx_rfe_escape_check(ctx);

        const uint32_t next = ctx->pc;
        bool call_returned = false;
        if (g_psx_call_bail) {
            // This level has a return address, so the unwinding ends here: pc and sp are put back
            // as if the call had returned normally.
            if (ret) {
                ctx->pc = ret;
                ctx->gpr[PSX_REG_SP] = entry_sp;
                g_psx_call_bail = 0;
                ++g_psx_bail_resolved;
                call_returned = true;
            } else if (!outer) {
                // A caller further out continues the unwinding.
                --g_psx_dispatch_depth;
                return;
            } else {
                // No level is left to unwind to, so the flag is dropped and execution goes on from
                // the pending address in this loop.
                g_psx_call_bail = 0;
                ++g_psx_bail_flattened;
                pc = next;
                continue;
            }
        } else if (next != 0 && next != ret) {
            pc = next;
            continue;
        } else if (next != 0) {
            // At the return address: a real return when the stack is back where the call began, or
            // when ra still names it and the stack moved into or out of the scratchpad.
            const uint32_t sp = ctx->gpr[PSX_REG_SP];
            if (sp == entry_sp || (ctx->gpr[PSX_REG_RA] == ret && in_scratchpad(entry_sp) != in_scratchpad(sp))) {
                call_returned = true;
            } else {
                // Same address but another stack depth, as when a recursive inner call returns to
                // the same call site. The original call is still open, so the code at ret runs as
                // an ordinary jump.
                pc = ret;
                continue;
            }
        } else if (ret == 0) {
            --g_psx_dispatch_depth;
            if (outer)
                psx_check_interrupts(ctx);
            return;
        } else if (ctx->gpr[PSX_REG_SP] == entry_sp && ctx->gpr[PSX_REG_RA] == ret) {
            call_returned = true;
        } else {
            // The function returned, but sp or ra does not fit this call. A nested level sets the
            // flag and leaves ra in pc for the callers; the outermost one simply continues at ra.
            ++g_psx_bail_first;
            g_psx_call_bail = 1;
            ctx->pc = ctx->gpr[PSX_REG_RA];
            if (!outer) {
                --g_psx_dispatch_depth;
                return;
            }
            g_psx_call_bail = 0;
            ++g_psx_bail_flattened;
            pc = ctx->gpr[PSX_REG_RA];
            continue;
        }

        if (call_returned) {
            ctx->pc = 0;
            --g_psx_dispatch_depth;
            if (outer) {
                // Only the outermost level checks interrupts. If pc comes back as ret it is
                // cleared, because callers read 0 as a normal return; any other value is left for
                // them to follow.
                psx_check_interrupts_at(ctx, ret);
                if (ctx->pc == ret)
                    ctx->pc = 0;
            }
            return;
        }
    }
}

// Finds the compiled variant whose code matches what is in guest memory now, since different
// overlays can occupy one address. On success psx_ov_found_entry names the entry; on failure it
// keeps its old value.
extern "C" const PsxOvVariant* psx_overlay_static_find_variant(uint32_t address)
{
    const PsxStaticGameTable& t = s_tables.game;
    if (address < 0x80000000u || address > 0x9FFFFFFFu || !t.entries) {
        ++psx_ov_static_address_misses;
        return nullptr;
    }
    const uint32_t h = (address >> 2) * 0x9E3779B1u;
    // The hash and the probe order must match those used to build hash_addr. The masking needs
    // PSX_OV_HASH_SLOTS to be a power of two.
    uint32_t slot = (h ^ (h >> 15)) & (PSX_OV_HASH_SLOTS - 1);
    for (uint32_t probes = 0;; slot = (slot + 1) & (PSX_OV_HASH_SLOTS - 1)) {
        const uint32_t a = t.hash_addr[slot];
        if (a == address)
            break;
        // Address 0 marks an empty slot and ends the search. The probe count stops the loop when
        // the table is full.
        if (a == 0 || ++probes == PSX_OV_HASH_SLOTS) {
            ++psx_ov_static_address_misses;
            return nullptr;
        }
    }
    const uint32_t index = t.hash_idx[slot];
    if (index >= t.entry_count)
        return nullptr;
    const PsxOvEntry& e = t.entries[index];
    if (e.variant_count == 0)
        return nullptr;

    uint16_t& last = s_tables.last_hit[index];
    const uint32_t preferred = last < e.variant_count ? last : 0;
    for (uint32_t k = 0; k < e.variant_count; ++k) {
        // The preferred variant first, then the others in order.
        const uint32_t v = k == 0 ? preferred : (k <= preferred ? k - 1 : k);
        const PsxOvVariant& var = t.variants[e.first_variant + v];
        ++psx_ov_static_checks;
        if (g_psx_native_code_upcalls.static_code_matches(var.ranges, var.range_count, var.hash)) {
            last = uint16_t(v);
            psx_ov_found_entry = index;
            return &var;
        }
        ++psx_ov_static_variant_misses;
    }
    return nullptr;
}

// Does the full search, so it also moves the check and miss counters and the remembered variant,
// but not the hit counts.
extern "C" int psx_overlay_static_can_dispatch(uint32_t address)
{
    return psx_overlay_static_find_variant(address) != nullptr;
}

extern "C" int psx_overlay_dispatch(CPUState* ctx, uint32_t address)
{
    const PsxOvVariant* v = psx_overlay_static_find_variant(address);
    if (!v)
        return 0;
    ++psx_ov_static_hits;
    // Must come before the call: v->fn may dispatch again and change psx_ov_found_entry.
    ++s_tables.entry_hits[psx_ov_found_entry];
    v->fn(ctx);
    return 1;
}

extern "C" void psx_overlay_static_get_stats(uint64_t* checks, uint64_t* hits, uint64_t* variant_misses,
                                            uint64_t* address_misses)
{
    if (checks)
        *checks = psx_ov_static_checks;
    if (hits)
        *hits = psx_ov_static_hits;
    if (variant_misses)
        *variant_misses = psx_ov_static_variant_misses;
    if (address_misses)
        *address_misses = psx_ov_static_address_misses;
}

extern "C" uint32_t psx_overlay_static_entry_count(void) { return s_tables.game.entry_count; }

// Returns 0 and writes nothing when index is out of range. Each output pointer may be null. The
// hits are runs through psx_overlay_dispatch since the tables were last set.
extern "C" int psx_overlay_static_entry_stats(uint32_t index, uint32_t* address, uint32_t* variant_count, uint64_t* hits)
{
    if (index >= s_tables.game.entry_count)
        return 0;
    const PsxOvEntry& e = s_tables.game.entries[index];
    if (address)
        *address = e.addr;
    if (variant_count)
        *variant_count = e.variant_count;
    if (hits)
        *hits = s_tables.entry_hits[index];
    return 1;
}
