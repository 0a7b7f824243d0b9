// Dispatch diagnostics: everything records into fixed static rings and tables, nothing allocates.
// The function-entry trace (151 MB) lives in zero-filled storage that costs nothing until written.
// The trace and the game-started marker take their function entries from the guest-code events,
// so interpreted calls and the game's entry reach them as dispatches do.
#include "psx/fntrace.h"

#include "psx/cdrom.h"
#include "psx/cpu_state.h"
#include "psx/cycles.h"
#include "psx/trace_rings.h"
#include "psx/dirty_ram.h"
#include "psx/dispatch.h"
#include "psx/env_switch.h"
#include "psx/frame_count.h"
#include "psx/guest_events.h"
#include "psx/interrupts.h"
#include "psx/memory.h"
#include "psx/state_upcalls.h"
#include "psx/zeroed_table.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

// Each of these rings has a sequence counter that counts writes and is masked to find the slot, so
// the ring sizes must be powers of two.
DispTailRecord g_disp_tail[PSX_DISP_TAIL_SIZE];
uint64_t g_disp_tail_seq = 0;
FnTraceRecord (&g_fntrace_ring)[PSX_FNTRACE_SIZE] = psx_zeroed_table<FnTraceRecord, PSX_FNTRACE_SIZE>("g_fntrace_ring");
uint64_t g_fntrace_seq = 0;
SpDomainRecord g_spdom_ring[PSX_SPDOM_SIZE];
uint64_t g_spdom_seq = 0;
// Once this is 1, trace_entry records nothing more.
uint32_t g_insn_log_frozen = 0;
uint32_t g_insn_freeze_addr = 0, g_insn_freeze_nth = 0, g_insn_freeze_count = 0;

// Written once by psx_ra_tripwire; the other values mean something only when g_ra_tw_latched is 1.
uint32_t g_ra_tw_latched = 0, g_ra_tw_site = 0, g_ra_tw_pc = 0, g_ra_tw_prev_ra = 0, g_ra_tw_frame = 0,
         g_ra_tw_in_exc = 0, g_ra_tw_sp = 0;
// A snapshot of the first bail only; later bails reach just the ledger.
uint32_t g_bail_first_site_ra = 0, g_bail_first_wild_pc = 0, g_bail_first_site_sp = 0, g_bail_first_guest_sp = 0,
         g_bail_first_frame = 0, g_bail_first_in_exc = 0;

namespace {

// An addr of 0 marks a free slot, which is why a miss at address 0 never enters the table.
struct SegmentMissSlot {
    uint32_t addr, home, kind;
    uint64_t count;
};

uint32_t s_arm_targets[PSX_FNTRACE_ARM_MAX];
uint32_t s_arm_count = 0;
bool s_arm_record_all = false;

// The entry as a physical address; 0 means none is set and turns off the detection of the game's
// start.
uint32_t s_game_entry_phys = 0;
bool s_game_started = false;
// The stack pointer of the previous dispatch, 0 before the first.
uint32_t s_spdom_prev_sp = 0;
uint64_t s_last_flat = 0;

SegmentMissEntry s_miss_ring[PSX_SEGMISS_RING_SIZE];
uint64_t s_miss_seq = 0;
SegmentMissSlot s_unique[PSX_SEGMISS_TABLE_SIZE];
uint32_t s_unique_count = 0;

BailLedgerEntry s_bail_ledger[PSX_BAIL_LEDGER_SIZE];
uint32_t s_bail_unique = 0;
bool s_bail_first_latched = false;

bool fntrace_all()
{
    static PsxEnvSwitch s{"PSX_FNTRACE_ALL", psx_env_rule_on_when_set};
    return psx_env_get(&s) != 0;
}

uint32_t frame() { return uint32_t(s_frame_count); }

// The BIOS's current-thread word, read without bus side effects (a diagnostic).
uint32_t current_thread_word()
{
    uint32_t p = 0, tcb = 0;
    // Two steps: the word at 0x80000108 is itself an address, and the word found there is the
    // result. A zero pointer ends the walk with 0.
    psx_peek_word(0x80000108u, &p);
    if (p)
        psx_peek_word(p, &tcb);
    return tcb;
}

// Compares full addresses, so a function armed as 0x80010000 does not match an entry at
// 0xA0010000.
bool armed(uint32_t pc)
{
    for (uint32_t i = 0; i < s_arm_count; ++i)
        if (s_arm_targets[i] == pc)
            return true;
    return false;
}

bool tracing() { return fntrace_all() || s_arm_record_all || s_arm_count != 0; }

// The function-entry trace at every entry while anything is armed; the freeze of step 8 is made
// here then, so that the entry that freezes the trace is still recorded.
void trace_entry(CPUState* ctx, uint32_t pc)
{
    const uint32_t frozen = g_insn_log_frozen;
    // The mask drops the segment bits and the low six, so this matches physical 0x00 to 0x3F in
    // any segment: 0x80000000 and 0xA000003C freeze the trace, 0x80000040 does not. It happens
    // whether or not that address is armed.
    if ((pc & 0x1FFFFFC0) == 0)
        g_insn_log_frozen = 1;
    if (!(fntrace_all() || s_arm_record_all || armed(pc)) || frozen)
        return;
    // The values are positional and must follow the field order of FnTraceRecord. Registers 4 to 7
    // are the MIPS argument registers a0 to a3, and 19 is s3.
    g_fntrace_ring[g_fntrace_seq++ & (PSX_FNTRACE_SIZE - 1)] = {frame(),       pc,           ctx->gpr[PSX_REG_RA],
                                                                ctx->gpr[4],   ctx->gpr[5],  ctx->gpr[6],
                                                                ctx->gpr[7],   ctx->gpr[19], ctx->gpr[PSX_REG_SP]};
}

void trace_entered(void*, CPUState* ctx, uint32_t pc) { trace_entry(ctx, pc); }

int trace_id()
{
    // The function-local static subscribes on the first call and then hands back the same id, so
    // callers need not care who comes first.
    static const int id = psx_guest_subscribe("function trace", PSX_GUEST_ORDER_OBSERVE, [](PsxGuestSubscriber& s) {
        s.entered = trace_entered;
    });
    return id;
}

// Must follow every change to the armed set; without it the entry events would go on being raised,
// or stay off, for the old set.
void trace_watch() { psx_guest_events_watch_entries(trace_id(), tracing()); }

// The game starts when its entry point is reached, however the BIOS hands over to it.
int marker_reached(void*, CPUState* ctx, uint32_t pc)
{
    fntrace_maybe_mark_game_started(ctx, pc);
    // A non-zero answer would make the raising stop and report the entry as handled; 0 lets the
    // other subscribers and the guest code go on.
    return 0;
}

int marker_id()
{
    static const int id = psx_guest_subscribe("game started", PSX_GUEST_ORDER_OBSERVE, [](PsxGuestSubscriber& s) {
        s.reached = marker_reached;
    });
    return id;
}

// The entry stays armed until the game has started.
void marker_arm()
{
    // Clearing first drops the arm of an earlier entry address when a new one has been set.
    psx_guest_events_disarm_all(marker_id());
    if (!s_game_started && s_game_entry_phys)
        psx_guest_events_arm(marker_id(), s_game_entry_phys, PSX_GUEST_ARM_ENTRY);
}

void game_started_effects(CPUState* ctx)
{
    // Set before marker_arm, which then only removes the arm. It also makes later calls of the
    // marking functions return without repeating these effects.
    s_game_started = true;
    marker_arm();
    dirty_ram_clear_image_baseline();
    memory_clear_low_boot_scratch();
    cdrom_notify_game_started();
    g_psx_state_upcalls.boot_state_capture(ctx);
}

// Runs during static initialisation, so PSX_FNTRACE_ALL is honoured without any arming call. The
// marker is only subscribed here; its address is armed once the game's entry is known.
[[maybe_unused]] const bool s_registered = [] {
    trace_watch();
    marker_id();
    return true;
}();

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ';'; }

}  // namespace

// Called for a dispatch to pc. The tail ring and the stack check run every time, whatever is
// armed; the entry events, the parity trace, bail detection and the start marker each have their
// own condition.
extern "C" void fntrace_record(CPUState* ctx, uint32_t pc)
{
    const uint32_t ra = ctx->gpr[PSX_REG_RA], sp = ctx->gpr[PSX_REG_SP];
    g_disp_tail[g_disp_tail_seq++ & (PSX_DISP_TAIL_SIZE - 1)] = {psx_get_cycle_count(), pc, ra, sp};

    // True when the upper 16 bits of the stack pointer changed. From 0x801FFF00 to 0x801FFE00 the
    // difference is 0x100 and nothing is recorded; to 0x80100000 it is 0xFFF00 and a record is
    // made. The zero test skips the first dispatch, which has nothing to compare with.
    if ((sp ^ s_spdom_prev_sp) > 0xFFFF && s_spdom_prev_sp != 0) {
        const uint64_t seq = g_spdom_seq++;
        g_spdom_ring[seq & (PSX_SPDOM_SIZE - 1)] = {seq, psx_get_cycle_count(), s_spdom_prev_sp, sp, pc, ra,
                                                    current_thread_word(), frame()};
    }
    s_spdom_prev_sp = sp;

    // The function entry as the watching subscribers see it (the translator, the trace).
    if (psx_guest_entries_watched())
        psx_guest_events_enter(ctx, pc);
    if (parity_trace_is_armed())
        parity_trace_record(0, pc, ra, sp, pc, parity_rw_cb, ctx);
    // Compares the counter with its value at the last dispatch that saw it change, so several
    // bails flattened between two dispatches give one ledger record.
    if (g_psx_bail_flattened != s_last_flat) {
        s_last_flat = g_psx_bail_flattened;
        psx_bail_record(g_debug_current_func_addr, sp, pc, ra);
    }
    // The armed marker may see the same entry; whichever comes first sets s_game_started and the
    // other does nothing.
    if (!s_game_started && s_game_entry_phys)
        fntrace_maybe_mark_game_started(ctx, pc);
    // While armed, the trace records from the entry event above and freezes itself there.
    if (!tracing() && (pc & 0x1FFFFFC0) == 0)
        g_insn_log_frozen = 1;
}

extern "C" void fntrace_set_game_range(uint32_t entry, uint32_t)
{
    s_game_entry_phys = entry & 0x1FFFFFFF;
    // Has to be cleared before marker_arm, which arms the entry only while the game has not
    // started.
    s_game_started = false;
    marker_arm();
    psx_guest_events_set_entry_point(entry);
}

extern "C" int fntrace_is_game_started(void) { return s_game_started; }
extern "C" void fntrace_restore_game_started(int started)
{
    // Sets the flag alone: the start effects, such as clearing the boot scratch, are not run again
    // on a restore.
    s_game_started = started != 0;
    marker_arm();
}

extern "C" void fntrace_maybe_mark_game_started(CPUState* ctx, uint32_t pc)
{
    if (s_game_started || !s_game_entry_phys)
        return;
    // Compared without segment bits, so 0x80010000 and 0xA0010000 both reach an entry at physical
    // 0x10000.
    const bool at_entry = (pc & 0x1FFFFFFF) == s_game_entry_phys;
    const bool in_text = dirty_ram_text_image_registered() && psx_game_address_in_text(pc) && psx_game_text_native_ok(pc);
    if (at_entry || in_text)
        game_started_effects(ctx);
}

extern "C" void fntrace_mark_game_started(CPUState* ctx)
{
    if (!s_game_started)
        game_started_effects(ctx);
}

// Two addresses are commands: 0xFFFFFFFF records every entry and 0 clears the set. An address
// already armed, or one past PSX_FNTRACE_ARM_MAX, is dropped silently.
extern "C" void fntrace_arm(uint32_t addr)
{
    if (addr == 0xFFFFFFFFu) {
        s_arm_record_all = true;
    } else if (addr == 0) {
        fntrace_arm_clear();
    } else if (!armed(addr) && s_arm_count < PSX_FNTRACE_ARM_MAX) {
        s_arm_targets[s_arm_count++] = addr;
    }
    trace_watch();
}

// Does not touch PSX_FNTRACE_ALL; with that switch on, tracing continues.
extern "C" void fntrace_arm_clear(void)
{
    s_arm_count = 0;
    s_arm_record_all = false;
    trace_watch();
}

extern "C" uint32_t fntrace_arm_count(void) { return s_arm_count; }
// 0 is unambiguous for an index out of range, since fntrace_arm never stores it.
extern "C" uint32_t fntrace_arm_get(uint32_t i) { return i < s_arm_count ? s_arm_targets[i] : 0; }
// Only the position restarts: the old records stay until overwritten, and a frozen trace stays
// frozen.
extern "C" void fntrace_clear(void) { g_fntrace_seq = 0; }

extern "C" void fntrace_arm_from_env(const char* name)
{
    const char* p = name ? std::getenv(name) : nullptr;
    if (!p)
        return;
    while (*p) {
        while (*p && is_separator(*p))
            ++p;
        if (!*p)
            break;
        // Must be a whole word in either case; "allx" fails here and is skipped below as
        // unreadable.
        if (strncasecmp(p, "all", 3) == 0 && (p[3] == '\0' || is_separator(p[3]))) {
            s_arm_record_all = true;
            trace_watch();
            p += 3;
            continue;
        }
        char* end = nullptr;
        // Base 0 takes the radix from the prefix: 0x10 is 16, 010 is 8 and 10 is ten.
        const unsigned long v = std::strtoul(p, &end, 0);
        if (end == p) {
            // Nothing was converted, so the word is stepped over; otherwise the loop would stay on
            // it for ever.
            while (*p && !is_separator(*p))
                ++p;
            continue;
        }
        p = end;
        fntrace_arm(uint32_t(v));  // -1 records everything, 0 disarms
    }
}

// ---- segment misses ----

extern "C" void psx_segment_miss_record_kind(uint32_t addr, uint32_t home, uint32_t ra, uint32_t sp, uint32_t fr,
                                             uint32_t kind)
{
    const uint64_t seq = s_miss_seq++;
    // The ring takes every miss, including address 0 and those the table has no room for.
    s_miss_ring[seq & (PSX_SEGMISS_RING_SIZE - 1)] = {seq, addr, home, ra, sp, fr, kind};
    if (!addr)
        return;
    // Linear probing from the word number. Slots are never freed singly, so the first free one
    // proves the address is new. With a full table, the miss counts only in the ring and the
    // total.
    for (uint32_t k = 0; k < PSX_SEGMISS_TABLE_SIZE; ++k) {
        SegmentMissSlot& s = s_unique[((addr >> 2) + k) & (PSX_SEGMISS_TABLE_SIZE - 1)];
        if (s.addr == addr) {
            ++s.count;
            return;
        }
        if (s.addr == 0) {
            // Home and kind are those of the first miss; repeats only raise the count.
            s = {addr, home, kind, 1};
            ++s_unique_count;
            return;
        }
    }
}

extern "C" void psx_segment_miss_record(uint32_t addr, uint32_t home, uint32_t ra, uint32_t sp, uint32_t fr)
{
    psx_segment_miss_record_kind(addr, home, ra, sp, fr, 0);
}

// Looks for the same physical address in another segment, skipping the address that missed. For
// 0xA0010000 it probes only 0x80010000; for 0x00010000 it tries that physical address, then
// 0x80010000, then 0xA0010000. 0 means none was found.
extern "C" uint32_t psx_segment_miss_home(uint32_t addr, int (*probe)(uint32_t))
{
    if (!probe)
        return 0;
    const uint32_t phys = addr & 0x1FFFFFFF;
    if (addr < 0x80000000u && probe(phys))
        return phys;
    const uint32_t k0 = phys | 0x80000000u;
    if (k0 != addr && probe(k0))
        return k0;
    const uint32_t k1 = phys + 0xA0000000u;
    if (k1 != addr && probe(k1))
        return k1;
    return 0;
}

extern "C" uint32_t psx_segment_miss_note(uint32_t addr, int (*probe)(uint32_t), uint32_t ra, uint32_t sp, uint32_t fr)
{
    // An address that probes successfully is no miss, and one without a home in another segment is
    // not recorded; both give 0.
    if (!probe || probe(addr))
        return 0;
    const uint32_t home = psx_segment_miss_home(addr, probe);
    if (home)
        psx_segment_miss_record(addr, home, ra, sp, fr);
    return home;
}

extern "C" uint64_t psx_segment_miss_total(void) { return s_miss_seq; }
extern "C" uint32_t psx_segment_miss_unique(void) { return s_unique_count; }

extern "C" void psx_segment_miss_get(SegmentMissEntry* out, uint32_t index)
{
    // The index is masked, so a sequence number can be passed as it is.
    if (out)
        *out = s_miss_ring[index & (PSX_SEGMISS_RING_SIZE - 1)];
}

extern "C" const char* psx_segment_miss_kind_name(uint32_t kind) { return kind == 1 ? "bios" : "game"; }

extern "C" uint32_t psx_segment_miss_summary(uint32_t* addrs, uint32_t* homes, uint64_t* counts, uint32_t* kinds,
                                             uint32_t n)
{
    const SegmentMissSlot* order[PSX_SEGMISS_TABLE_SIZE];
    uint32_t used = 0;
    for (const SegmentMissSlot& s : s_unique)
        if (s.addr)
            order[used++] = &s;
    // Sorts pointers because the slots must keep their places for probing. Equal counts go by
    // lower address, which makes the order repeatable.
    std::sort(order, order + used, [](const SegmentMissSlot* a, const SegmentMissSlot* b) {
        return a->count != b->count ? a->count > b->count : a->addr < b->addr;
    });
    const uint32_t written = std::min(used, n);
    for (uint32_t i = 0; i < written; ++i) {
        if (addrs)
            addrs[i] = order[i]->addr;
        if (homes)
            homes[i] = order[i]->home;
        if (counts)
            counts[i] = order[i]->count;
        if (kinds)
            kinds[i] = order[i]->kind;
    }
    return written;
}

extern "C" void psx_segment_miss_reset(void)
{
    s_miss_seq = 0;
    // All slots are emptied together; emptying just one could cut a probe chain and hide the
    // addresses behind it.
    std::memset(s_unique, 0, sizeof s_unique);
    s_unique_count = 0;
}

// ---- call bails and the return-address tripwire ----

extern "C" void psx_bail_record(uint32_t site_ra, uint32_t site_sp, uint32_t wild_pc, uint32_t guest_sp)
{
    if (!s_bail_first_latched) {
        s_bail_first_latched = true;
        g_bail_first_site_ra = site_ra;
        g_bail_first_wild_pc = wild_pc;
        g_bail_first_site_sp = site_sp;
        g_bail_first_guest_sp = guest_sp;
        g_bail_first_frame = frame();
        g_bail_first_in_exc = uint32_t(psx_get_in_exception());
    }
    const uint32_t h = (site_ra * 433u) ^ (wild_pc * 567u);
    // At most 16 slots are tried, which bounds the cost of a bail when the ledger is crowded.
    for (uint32_t k = 0; k < 16; ++k) {
        BailLedgerEntry& e = s_bail_ledger[(h + k) & (PSX_BAIL_LEDGER_SIZE - 1)];
        if (e.used && e.site_ra == site_ra && e.wild_pc == wild_pc) {
            ++e.count;
            return;
        }
        if (!e.used) {
            // The stack pointers and the frame are those of the pair's first bail.
            e = {site_ra, wild_pc, site_sp, guest_sp, 1, frame(), 1};
            ++s_bail_unique;
            return;
        }
    }
    // With all 16 slots held by other pairs, the bail is counted on the home slot, so each bail
    // still raises one count.
    ++s_bail_ledger[h & (PSX_BAIL_LEDGER_SIZE - 1)].count;
}

extern "C" void psx_bail_ledger_top(uint32_t* site_ra, uint32_t* wild_pc, uint32_t* site_sp, uint32_t* guest_sp,
                                    uint64_t* count, uint32_t* unique)
{
    const BailLedgerEntry* best = nullptr;
    // The strict comparison keeps the earlier slot when counts are equal.
    for (const BailLedgerEntry& e : s_bail_ledger)
        if (e.used && (!best || e.count > best->count))
            best = &e;
    // An empty ledger reports zeros through this blank entry.
    const BailLedgerEntry none = {};
    const BailLedgerEntry& b = best ? *best : none;
    if (site_ra)
        *site_ra = b.site_ra;
    if (wild_pc)
        *wild_pc = b.wild_pc;
    if (site_sp)
        *site_sp = b.site_sp;
    if (guest_sp)
        *guest_sp = b.guest_sp;
    if (count)
        *count = b.count;
    if (unique)
        *unique = s_bail_unique;
}

extern "C" void psx_ra_tripwire(CPUState* ctx, uint32_t prev_ra, uint32_t pc, uint32_t site)
{
    // Fires once, when the return address has just become 1. A previous value of 1 means the
    // change happened earlier, so this site did not cause it.
    if (g_ra_tw_latched || prev_ra == 1 || ctx->gpr[PSX_REG_RA] != 1)
        return;
    g_ra_tw_latched = 1;
    g_ra_tw_site = site;
    g_ra_tw_pc = pc;
    g_ra_tw_prev_ra = prev_ra;
    g_ra_tw_frame = frame();
    g_ra_tw_in_exc = uint32_t(psx_get_in_exception());
    g_ra_tw_sp = ctx->gpr[PSX_REG_SP];
}

// ---- hooks for the parity trace and the other subsystems ----

extern "C" uint32_t parity_host_frame(void) { return frame(); }
extern "C" uint64_t parity_host_cycle(void) { return psx_get_cycle_count(); }
// The context must be a CPUState, as fntrace_record passes it along with this callback.
extern "C" uint32_t parity_rw_cb(void* ctx, uint32_t addr) { return static_cast<CPUState*>(ctx)->read_word(addr); }
extern "C" uint32_t traps_parity_rw(void* ctx, uint32_t addr) { return static_cast<CPUState*>(ctx)->read_word(addr); }
extern "C" int psx_game_address_in_text(uint32_t) { return 0; }
extern "C" int psx_game_text_native_ok(uint32_t) { return 0; }
extern "C" int psx_game_text_native_ok_full(void) { return 0; }

extern "C" int interp_init(void) { return 0; }
extern "C" int interp_step(void) { return 0; }
extern "C" int interp_run(void) { return 0; }
extern "C" int interp_hit_breakpoint(void) { return 0; }
extern "C" uint32_t interp_break_add(uint32_t) { return 0xFFFFFFFFu; }
extern "C" int interp_break_remove(uint32_t) { return 0; }
extern "C" int interp_break_clear_all(void) { return 0; }
extern "C" int interp_trace_enable(int) { return 0; }
extern "C" int interp_trace_count(void) { return 0; }
extern "C" int interp_trace_get(int) { return 0; }
