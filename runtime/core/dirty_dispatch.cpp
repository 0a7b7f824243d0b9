// Interpreted execution of guest code without a valid generated function: whether an address runs
// through the static table, a native overlay or the interpreter; when interpreted code hands control
// back to native code; span runs for mods; precise time slicing; the boundary probe.
//
// With an empty generated image every guest address is interpreted: all RAM pages count as marked,
// ROM and scratchpad addresses are accepted, and runs do not end at kernel or unmarked targets.
#include "psx/dirty_dispatch.h"

#include "psx/cpu_state.h"
#include "psx/fatal_halt.h"
#include "psx/core_upcalls.h"
#include "psx/cycle_costs.h"
#include "psx/cycle_scale.h"
#include "psx/cycles.h"
#include "psx/diag_upcalls.h"
#include "psx/dirty_ram.h"
#include "psx/dispatch.h"
#include "psx/env_switch.h"
#include "psx/fntrace.h"
#include "psx/generated_image.h"
#include "psx/guest_events.h"
#include "psx/frame_count.h"
#include "psx/interp.h"
#include "psx/interrupts.h"
#include "psx/memory.h"
#include "psx/traps.h"
#include "psx/bios_registry.h"
#include "interp_chain.h"
#include "irq_quiet.h"

#include <pthread.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Interprets guest code where no native version applies. dirty_ram_dispatch tries native overlays,
// decides whether the address may be interpreted, polls interrupts and calls interpret_run, which
// executes until control has to go back; ctx->pc then says where the guest continues. Runs, spans
// and precise slices share a global instruction count, from which the distance to the last
// interrupt check is measured, and two flags that tell what is executing. The later part keeps
// rings and counters about calls across the boundary between interpreted and native code and
// reports them as JSON.
int32_t g_dirty_interp_all = dispatch_table_count == 0 && psx_ov_entry_count == 0;
uint32_t g_async_rfe_resume_pc = 0;
uint32_t g_dirty_safe_resume_pc = 0;
uint32_t g_cosim_dirty_pump_site = 0;
int32_t g_precise_mode = 0;
uint32_t g_dirty_interp_chain_target = 0;
int32_t g_mixed_depth = 0;

uint64_t g_dirty_ram_blocks_run = 0, g_dirty_window_dispatches = 0, g_dirty_ram_guard_yields = 0,
         g_dirty_ram_native_handoffs = 0, g_dirty_ram_unsupported_midblock = 0, g_dirty_pump_count = 0,
         g_dirty_pump_max_gap_insns = 0, g_pczero_count = 0, g_sentinel_reach_dirty = 0;
uint32_t g_dirty_ram_last_unsupported_entry = 0, g_dirty_ram_last_unsupported_entry_ra = 0,
         g_dirty_ram_last_unsupported_entry_sp = 0, g_dirty_ram_last_unsupported_insns = 0,
         g_dirty_ram_last_unsupported_pc = 0, g_dirty_ram_last_unsupported_insn = 0;
const char* g_dirty_ram_last_unsupported_reason = "";
// Interrupt-slice and RFE details that the freeze check reports; nothing in this core records
// them yet, so they read 0. The null-dispatch details are latched by the first dispatch to 0.
uint64_t g_async_rfe_set_count = 0;
uint32_t g_slice_last_block = 0, g_slice_last_first_pc = 0, g_slice_last_first_insn = 0, g_slice_last_committed = 0,
         g_slice_last_istat = 0, g_slice_last_imask = 0, g_slice_last_sr = 0, g_slice_entry_deliverable = 0;
uint32_t g_pczero_addr = 0, g_pczero_ra = 0, g_pczero_in_exc = 0, g_pczero_async_rfe = 0, g_pczero_dirty_safe = 0;
uint64_t g_slice_fired = 0, g_slice_irq_taken = 0;
uint32_t g_slice_exit_pc = 0, g_slice_exit_reason = 0;
DirtyPcEntry g_dirty_ram_pc_table[PSX_DIRTY_PC_TABLE_SIZE];
// The value of g_dirty_ram_insns_run at the last interrupt check; the difference between the two
// is the gap compared with kPumpGap.
uint64_t g_dirty_last_irq_pump_insns = 0;

namespace {

constexpr uint32_t kGuardInsns = kDirtyGuardInsns;
constexpr uint32_t kPumpGap = 4095;            // interrupts are checked at least this often
// Bounds one precise slice, so that a long straight line without a transfer still ends.
constexpr uint32_t kSliceCap = 200000;
constexpr uint32_t kSiteDd264 = 0x80046264, kSiteDd954 = 0x8001A954;  // two dispatch sites of the game

// Hits per frame at one address. The frame being counted lives in count and frame; a finished one
// moves into the ring. seq counts the frames ever stored, so the newest is at (seq - 1) & 31. A
// frame of 0xFFFFFFFF means no hit so far.
struct SiteCounter {
    struct {
        uint32_t frame, count;
        uint64_t cycle;
    } history[32];
    uint64_t seq;
    uint32_t count, frame, max;
};
SiteCounter g_site_interp = {{}, 0, 0, 0xFFFFFFFFu, 0};
SiteCounter g_site_dd954 = {{}, 0, 0, 0xFFFFFFFFu, 0};
SiteCounter g_site_dd264 = {{}, 0, 0, 0xFFFFFFFFu, 0};

uint64_t s_interp_entry_poll = 0;

// The interpreted run whose interrupt check is running, when that run goes on at `at` after the
// check: a state saved inside the check records it, and the loaded machine's resume at `at` goes on
// as that run (no new entry, its instruction count) instead of entering afresh. It holds only while
// the counters stand as the check began: the host may leave the check by a long jump.
struct RunCheck {
    // An at of 0 means that no check is running. insns is the run's own count so far.
    uint32_t at, stop, insns;
    bool at_entry, no_handoff;
    uint64_t entries, insns_run;
};
RunCheck s_run_check = {};
// From a load until its resume: 1 + the saved run's instructions (or 0), and the counters then; a
// state saved before the resume carries it again.
uint32_t s_loaded_run = 0;
uint64_t s_loaded_entries = 0, s_loaded_insns_run = 0;
uint32_t s_resume_at = 0, s_resume_insns = 0;  // armed by the resume for its first dispatch
// Physical bounds of the active span, the end excluded; s_span_hi is 0 when there is none.
uint32_t s_span_lo = 0, s_span_hi = 0;
SpanFailure s_span_failure = {};
bool s_rec_guard = false;
bool s_pczero_latched = false;
// With a RAM mask of 0x1FFFFF, 0x80210000 and 0x00010000 both give 0x10000. Addresses beyond the
// RAM window come back as plain physical addresses, so callers still compare the result with the
// RAM size.
inline uint32_t ram_phys(uint32_t a)
{
    const uint32_t phys = a & 0x1FFFFFFF;
    return phys < PSX_RAM_MAX ? phys & g_psx_ram_mask : phys;
}

// 256 when the variable is unset. Values below 33 give 32, so 10 becomes 32 while 40 stays 40;
// text that is not a number reads as 0 and gives 32 too.
int32_t recursion_limit()
{
    static PsxEnvSwitch s{"PSX_RECURSION_LIMIT", [](const char* v) -> int64_t {
                              const int n = v ? std::atoi(v) : 256;
                              return n < 33 ? 32 : n;
                          }};
    return int32_t(psx_env_get(&s));
}

bool entry_poll_on()
{
    static PsxEnvSwitch s{"PSX_DIRTY_ENTRY_POLL", psx_env_rule_on_unless_zero};
    return psx_env_get(&s) != 0;
}

// A page marked for interpretation: its dirty bit is set (code written there at run time).
bool page_marked(uint32_t a)
{
    // With everything interpreted, RAM qualifies as it is, and any other address qualifies when
    // its aligned word can be fetched.
    if (g_dirty_interp_all) {
        if ((a & 0x1FFFFFFF) < PSX_RAM_MAX)
            return true;
        uint32_t w;
        return interp_fetch(a & ~3u, &w);
    }
    const uint32_t p = ram_phys(a);
    return p < g_psx_ram_size && dirty_ram_page_marked(p);
}

// A frame is closed by the first hit in a later one. So max leaves out the frame still being
// counted, and the stored cycle is the time of that later hit.
void count_site(SiteCounter& c)
{
    const uint32_t frame = uint32_t(s_frame_count);
    if (frame == c.frame) {
        ++c.count;
        return;
    }
    if (c.frame != 0xFFFFFFFFu) {
        c.history[c.seq++ & 31] = {c.frame, c.count, psx_get_cycle_count()};
        c.max = std::max(c.max, c.count);
    }
    c.frame = frame;
    c.count = 1;
}

// Finds or creates the profile entry of an address by linear probing. It gives up after 128 slots
// and returns null, which callers must allow for; the address then goes unprofiled.
// dirty_ram_pc_entry depends on the same hash, key and probe limit.
DirtyPcEntry* pc_entry_claim(uint32_t a)
{
    const uint32_t key = a & 0x1FFFFFFF;
    const uint32_t h = (a * 227761u) & (PSX_DIRTY_PC_TABLE_SIZE - 1);
    for (uint32_t k = 0; k < 128; ++k) {
        DirtyPcEntry& e = g_dirty_ram_pc_table[(h + k) & (PSX_DIRTY_PC_TABLE_SIZE - 1)];
        if (e.pc == key)
            return &e;
        if (e.pc == 0) {
            e = {};
            e.pc = key;
            return &e;
        }
    }
    return nullptr;
}

void mark_dispatch_bitmaps(uint32_t a)
{
    const uint32_t phys = a & 0x1FFFFFFF;
    if (phys >= g_psx_ram_size || (a & 3))
        return;
    // One bit per instruction word, 128 bytes per 4 KiB page: physical 0x10024 is word 9 of its
    // page and lands in byte 0x801, bit 1.
    const uint32_t byte = phys >> 5;
    const uint8_t bit = uint8_t(1u << ((phys >> 2) & 7));
    g_dirty_ram_dispatch_pc_bitmap[byte] |= bit;
    // Keeps the address views apart: plane 0 below 0x80000000, plane 1 from there, plane 2 from
    // 0xA0000000.
    const uint32_t plane = a >= 0xA0000000u ? 2 : a >= 0x80000000u ? 1 : 0;
    g_dirty_ram_dispatch_seg_bitmap[plane * PSX_RAM_PAGES * 128 + byte] |= bit;
    // One bit per page, 32 pages to a word: 0x10024 lies in page 16 and sets bit 16 of word 0.
    g_dirty_ram_dispatch_page_bitmap[phys >> 17] |= 1u << ((phys >> 12) & 31);
}

// The interrupt check made for interpreted code, publishing its resume address and site.
void irq_check_site(CPUState* ctx, uint32_t resume, uint32_t site)
{
    // Saved and put back so that a check made inside this one leaves the outer values in place.
    const uint32_t saved_resume = g_dirty_safe_resume_pc, saved_site = g_cosim_dirty_pump_site;
    g_dirty_safe_resume_pc = resume;
    g_cosim_dirty_pump_site = site;
    // Marked before the check, so instructions run during it already count towards the next gap.
    g_dirty_last_irq_pump_insns = g_dirty_ram_insns_run;
    psx_check_interrupts(ctx);
    g_dirty_safe_resume_pc = saved_resume;
    g_cosim_dirty_pump_site = saved_site;
}

// Checks interrupts at t unless a check already ran there this cycle; true when the check moved
// the guest elsewhere (ctx->pc holds where).
bool check_at(CPUState* ctx, uint32_t t, uint32_t site)
{
    // A skipped check leaves ctx->pc alone, so callers that stop at t set it themselves
    // beforehand. A quiet one counts as done for the gap.
    const int need = psx_check_interrupts_if_needed(ctx, t);
    if (need == PSX_IRQ_CHECK_SKIPPED)
        return false;
    ctx->pc = t;
    if (need == PSX_IRQ_CHECK_QUIET) {
        g_dirty_last_irq_pump_insns = g_dirty_ram_insns_run;
        return false;
    }
    irq_check_site(ctx, t, site);
    // A pc of 0 after the check stands for a return to the place that was interrupted, so the
    // guest goes on at t and the check does not count as a move.
    if (ctx->pc == 0) {
        ctx->pc = t;
        ++g_async_rfe_fire_count;
    }
    return ctx->pc != t;
}

// Marks the interrupt check f makes for a run that goes on at `at` (see RunCheck).
template <class F>
auto run_check(uint32_t at, uint32_t stop, uint32_t insns, bool at_entry, bool no_handoff, F&& f)
{
    // The two counters are copied so that dirty_ram_irq_ambient_phase can tell a live check from
    // one left by a long jump, after which at is not cleared.
    s_run_check = {at, stop, insns, at_entry, no_handoff, s_interp_entry_poll, g_dirty_ram_insns_run};
    const auto r = f();
    s_run_check.at = 0;
    s_loaded_run = 0;  // a state loaded in the check and not resumed was left behind with it
    return r;
}

bool irq_deliverable(const CPUState* ctx)
{
    // SR bit 0 is the current interrupt enable and bit 10 the mask bit of the hardware interrupt
    // line; both must be set besides a source that is pending and unmasked.
    const uint32_t sr = ctx->cop0[PSX_COP0_SR];
    return (i_stat & i_mask) != 0 && !psx_get_in_exception() && (sr & 1) && (sr & 0x400);
}

// The counter is also a signal: dirty_ram_dispatch compares it before and after interpret_run and
// halts if it has changed.
void note_midblock_refusal(uint32_t entry, const CPUState* ctx, uint32_t insns, uint32_t pc, uint32_t word,
                           const char* reason)
{
    ++g_dirty_ram_unsupported_midblock;
    g_dirty_ram_last_unsupported_entry = entry;
    g_dirty_ram_last_unsupported_entry_ra = ctx->gpr[PSX_REG_RA];
    g_dirty_ram_last_unsupported_entry_sp = ctx->gpr[PSX_REG_SP];
    g_dirty_ram_last_unsupported_insns = insns;
    g_dirty_ram_last_unsupported_pc = pc;
    g_dirty_ram_last_unsupported_insn = word;
    g_dirty_ram_last_unsupported_reason = reason;
}

// Nothing else can run an instruction the interpreter refuses: the run stops here, naming it.
[[noreturn]] void halt_on_refusal(uint32_t pc, uint32_t word, const char* reason)
{
    static char msg[1024];  // the fatal reason keeps as much; this may run on a small stack
    const char* why = reason && *reason ? reason : "unsupported";
    const uint32_t phys = pc & 0x1FFFFFFF;
    if (reason && std::strcmp(reason, "fetch outside memory") == 0) {
        std::snprintf(msg, sizeof msg, "no instruction to fetch at 0x%08X (outside memory)", pc);
    } else if (phys >= PSX_BIOS_ROM_BASE && phys < PSX_BIOS_ROM_BASE + PSX_BIOS_ROM_SIZE) {
        // Every BIOS the console runs is made of its instructions: a refusal in the ROM itself
        // means the file holds something else.
        const char* file = memory_bios_file();
        std::snprintf(msg, sizeof msg, "the BIOS %s%s is bad (refused instruction 0x%08X at 0x%08X, %s)",
                      *file ? "file " : "image", file, word, pc, why);
    } else {
        std::snprintf(msg, sizeof msg, "refused instruction 0x%08X at 0x%08X (%s)", word, pc, why);
    }
    psx_fatal_halt(msg);
}


// Refused means that the first instruction could not run and nothing was executed, so the address
// can still be declined. A refusal further on ends as Handled with the refusal counter raised.
enum class RunEnd { Handled, Refused };

// interp_fetch with RAM, where nearly all code runs, read in line.
[[gnu::always_inline]] inline bool fetch_insn(uint32_t pc, uint32_t* w)
{
    const uint32_t phys = pc & 0x1FFFFFFF;
    // Misaligned and non-RAM addresses go to interp_fetch, which decides whether there is a word
    // to run.
    if (!(pc & 3) && phys < PSX_RAM_MAX) {
        std::memcpy(w, g_psx_ram + (phys & g_psx_ram_mask), 4);
        return true;
    }
    return interp_fetch(pc, w);
}

// The interpretation loop from a; ctx->pc holds where the guest continues when it returns Handled.
// `insns`: the instructions the run made before, when it goes on from a loaded state.
RunEnd interpret_run(CPUState* ctx, uint32_t a, uint32_t stop, bool in_span, DirtyPcEntry* entry, uint32_t insns)
{
    const uint32_t p = ram_phys(a);
    // Such a run ends at the control transfer it reaches below: in a span because
    // dirty_ram_run_span must judge the target, in kernel RAM because the choice of native code is
    // left to the dispatcher.
    const bool no_handoff = in_span || (!g_dirty_interp_all && p < 0x10000);
    uint32_t pc = a;
    uint32_t cur_page = p >> PSX_PAGE_SHIFT;
    bool cur_marked = page_marked(a);
    g_psx_guest_pending_entry = 0;

    for (;;) {
        // Bounds one run, so that a guest loop cannot hold the caller for ever. The guest loses
        // nothing: ctx->pc names the next instruction, and a new dispatch can go on from there.
        if (insns >= kGuardInsns) {
            uint32_t w = 0;
            interp_fetch(pc, &w);
            note_midblock_refusal(a, ctx, insns, pc, w, "instruction guard");
            // The refusal record is borrowed for its details, but the count is taken back so that
            // dirty_ram_dispatch does not halt on a mere yield.
            --g_dirty_ram_unsupported_midblock;
            ++g_dirty_ram_guard_yields;
            ctx->pc = pc;
            if (g_dirty_ram_insns_run - g_dirty_last_irq_pump_insns > kPumpGap)
                check_at(ctx, pc, 4);
            break;
        }
        // Straight lines on a marked page run in one go; the instruction that ends one comes back
        // here executed, for the steps below.
        InterpLineEnd line;
        line.executed = false;
        if (cur_marked) {
            g_unsupported_seen = 0;
            InterpChain chain = {dirty_chain_go_on, insns, stop, no_handoff, 0};
            // The limit is what is left of the guard. An instruction reported through
            // line.executed is counted further down, together with the single-stepped ones.
            insns += interp_run_line(ctx, pc, kGuardInsns - insns, stop, &line, &chain);
            // The line may have gone on at other targets, so the page has to be worked out again.
            if (chain.target)
                cur_page = ram_phys(chain.target) >> PSX_PAGE_SHIFT;
            pc = line.pc;
            // The guard was used up without an executed last instruction, so control goes back to
            // the yield above.
            if (!line.executed && insns >= kGuardInsns)
                continue;
        }
        uint32_t w;
        uint32_t next = pc + 4;
        int r;
        if (line.executed) {
            w = line.word;
            next = line.next;
            r = line.r;
        } else {
            if (!fetch_insn(pc, &w)) {
                if (insns == 0)
                    return RunEnd::Refused;
                note_midblock_refusal(a, ctx, insns, pc, 0, "fetch outside memory");
                ctx->pc = 0;
                break;
            }
            // Cleared first, because a refusal is reported through this flag and an old one would
            // end the run.
            g_unsupported_seen = 0;
            r = exec_one_step(ctx, pc, w, &next);
        }
        if (g_unsupported_seen) {
            if (insns == 0)
                return RunEnd::Refused;
            note_midblock_refusal(a, ctx, insns, g_unsupported_pc, g_unsupported_insn, g_unsupported_reason);
            ctx->pc = 0;
            break;
        }
        ++g_dirty_ram_insns_run;
        ++insns;

        // The mask leaves out bit 11, so writes to register 13 (CAUSE) match as well as those to
        // 12 (SR). Either can make a software interrupt due.
        if (r == 0 && (w & 0xFFE0F000u) == 0x40806000u) {
            // MTC0 to SR: a software interrupt it enabled is taken before the next instruction.
            const uint32_t sr = ctx->cop0[PSX_COP0_SR];
            // Bits 8 and 9 are the software interrupts: pending in CAUSE, unmasked in SR, with
            // interrupts enabled by SR bit 0.
            if ((ctx->cop0[PSX_COP0_CAUSE] & sr & 0x300) && (sr & 1)) {
                ctx->pc = next;
                // A load still waiting in its delay is settled first, since the check may take the
                // guest away from this run.
                dirty_ram_ld_delay_flush(ctx);
                psx_check_interrupts(ctx);
                if (ctx->pc != next)
                    break;
            }
        }

        // r is 1 when control was transferred and ctx->pc holds the target. The tests run from
        // conditions that must end the run to native ways of running the target; a target that
        // passes them all is interpreted within this same run.
        if (r == 1) {
            if (g_psx_call_bail)
                break;
            if (g_rfe_escape_pending)
                psx_rfe_escape_check(ctx);
            const uint32_t t = ctx->pc;
            if (t == 0)
                break;
            // A state may be saved inside this check, so it goes through run_check with all that
            // the run needs to go on. An interrupt that moved the guest ends the run.
            if (run_check(t, stop, insns, false, no_handoff, [&] { return check_at(ctx, t, 1); }))
                break;
            // t is not 0 here, so a stop of 0 matches nothing and means no stop address.
            if (t == stop || no_handoff)
                break;
            // Calls of the kernel vectors go back to the dispatcher while a BIOS call hook answers them.
            if (g_psx_bios_hle_hook && dirty_kernel_call_vector(t))
                break;
            // Kernel and unmarked targets may have native code, so they go back to the dispatcher.
            // The test after this one is for full interpretation, where a target ends the run only
            // when it has no word to fetch.
            if (!g_dirty_interp_all && (ram_phys(t) < 0x10000 || !page_marked(t)))
                break;
            if (g_dirty_interp_all && !page_marked(t))
                break;
            if (psx_overlay_static_can_dispatch_quick(t)) {
                ++g_dirty_ram_native_handoffs;
                break;
            }
            if (g_psx_guest_serving && psx_guest_events_serve(ctx, t, PSX_GUEST_SERVE_TARGET)) {
                ++g_dirty_ram_native_handoffs;
                break;
            }
            dirty_enter_interp_callee(ctx, t);
            pc = t;
            cur_page = ram_phys(t) >> PSX_PAGE_SHIFT;
            cur_marked = true;
            // Polls when a transfer falls exactly on a multiple of 4096 instructions, so the
            // spacing of polls is irregular.
            if ((insns & 4095) == 0) {
                g_psx_diag_upcalls.poll();
                g_psx_diag_upcalls.wait_if_paused();
            }
            continue;
        }

        // Straight line.
        if (stop && next == stop) {
            ctx->pc = stop;
            check_at(ctx, stop, 2);
            break;
        }
        const uint32_t np = ram_phys(next);
        // At the end of a patched kernel range the native code behind it can take over. While a
        // delayed load is pending the run stays interpreted, because that load has not reached its
        // register yet.
        if (np < 0x10000 && !dirty_ram_ld_delay_pending() && psx_kernel_patch_range_ends_at(np) &&
            psx_kernel_bless_dispatchable(np)) {
            ctx->pc = next;
            ++g_dirty_ram_native_handoffs;
            break;
        }
        // Staying on a marked page needs no new look at the page mark.
        if ((np >> PSX_PAGE_SHIFT) == cur_page && cur_marked) {
            pc = next;
            continue;
        }
        if (page_marked(next)) {
            pc = next;
            cur_page = np >> PSX_PAGE_SHIFT;
            cur_marked = true;
            continue;
        }
        // The marked code ends here. In a span over unmarked pages this happens after a single
        // instruction, and dirty_ram_run_span dispatches the next one.
        ctx->pc = next;
        check_at(ctx, next, 3);
        break;
    }

    if (entry)
        entry->insns += insns;
    ++g_dirty_ram_blocks_run;
    // Lets the next dispatch recognise this address as a continuation, so it is not counted as a
    // fresh entry.
    g_dirty_interp_chain_target = ctx->pc;
    dirty_ram_ld_delay_flush(ctx);
    return RunEnd::Handled;
}

struct FlagsGuard {
    int32_t active, phase;
};

}  // namespace

// Restarts the gap count for an interrupt check that was made elsewhere.
extern "C" void dirty_ram_note_irq_pump(void) { g_dirty_last_irq_pump_insns = g_dirty_ram_insns_run; }

extern "C" bool dirty_ram_in_span(uint32_t phys) { return s_span_hi && phys >= s_span_lo && phys < s_span_hi; }

// Returns 1 when the address was dealt with and ctx->pc says where to go on, 0 when the caller has
// to find another way to run it. A nonzero stop is an address at which the interpreted run ends.
extern "C" int dirty_ram_dispatch(CPUState* ctx, uint32_t a, uint32_t stop)
{
    if (!s_rec_guard && g_psx_dispatch_depth > recursion_limit()) {
        s_rec_guard = true;
        psx_fatal_halt("dispatch recursion guard tripped \xE2\x80\x94 runaway self-call (see dispatch_depth + dirty_block "
                       "cycle for the recursing PC)");
    }
    // The resume of a state saved inside a run's check goes on as that run.
    const bool resumed = s_resume_at && s_resume_at == a;
    const uint32_t resumed_insns = s_resume_insns;
    // Used up by this dispatch even if the address differs, so a later visit to the same address
    // is not taken for the resume.
    s_resume_at = 0;
    if (a == kSiteDd264)
        count_site(g_site_dd264);
    else if (a == kSiteDd954)
        count_site(g_site_dd954);

    const FlagsGuard saved = {g_dirty_interp_active, g_exec_phase};
    g_dirty_interp_active = 1;
    g_exec_phase = 1;
    // The returns below go through finish, which puts the two flags back. For handled dispatches
    // it also makes up an overdue interrupt check: a gap of 4095 instructions passes, 4096 brings
    // a check.
    auto finish = [&](bool handled) {
        if (handled) {
            if (ctx->pc == 0) {
                ++g_pczero_count;
                if (!s_pczero_latched) {
                    s_pczero_latched = true;
                    g_pczero_addr = a;
                    g_pczero_ra = ctx->gpr[PSX_REG_RA];
                    g_pczero_in_exc = uint32_t(psx_get_in_exception());
                    g_pczero_async_rfe = g_async_rfe_resume_pc;
                    g_pczero_dirty_safe = g_dirty_safe_resume_pc;
                }
            }
            const uint64_t gap = g_dirty_ram_insns_run - g_dirty_last_irq_pump_insns;
            if (gap > kPumpGap) {
                ++g_dirty_pump_count;
                g_dirty_pump_max_gap_insns = std::max(g_dirty_pump_max_gap_insns, gap);
                const uint32_t resume = ctx->pc;
                irq_check_site(ctx, resume, 6);
                if (ctx->pc == 0)
                    ctx->pc = resume;
            }
        }
        g_dirty_interp_active = saved.active;
        g_exec_phase = saved.phase;
        return handled ? 1 : 0;
    };

    // The sentinel is a marker address, not code to run. Inside an exception, control goes to
    // psx_exception_longjmp. Otherwise a waiting asynchronous resume address becomes the next pc;
    // without one, pc stays 0.
    if (a == PSX_EXCEPTION_SENTINEL) {
        ++g_sentinel_reach_dirty;
        const bool in_exc = psx_get_in_exception() != 0;
        if (!in_exc)
            ++g_sentinel_reach_traps;
        g_sentinel_reach_async = g_async_rfe_resume_pc;
        ctx->pc = 0;
        if (in_exc)
            psx_exception_longjmp();
        if (g_async_rfe_resume_pc) {
            ctx->pc = g_async_rfe_resume_pc;
            ++g_async_rfe_fire_count;
        }
        return finish(true);
    }

    const uint32_t p = ram_phys(a);
    const bool in_span = dirty_ram_in_span(a & 0x1FFFFFFF);
    // A span skips native code because its own instructions have to be interpreted. The phase is 3
    // while native code is being tried and 1 for interpretation.
    if (!in_span) {
        g_exec_phase = 3;
        if (psx_overlay_dispatch(ctx, a)) {
            g_exec_phase = 1;
            return finish(true);
        }
        if (g_psx_guest_serving && psx_guest_events_serve(ctx, a, PSX_GUEST_SERVE_DISPATCH)) {
            g_exec_phase = 1;
            return finish(true);
        }
        g_exec_phase = 1;
    }

    // Whether to interpret.
    bool marked = in_span || page_marked(a);
    if (!marked) {
        // An unmarked address is taken only in RAM, either from the overlay floor upwards or
        // between 0x10000 and the start of the text image, and only if its word looks like an
        // instruction. It is then marked, since interpret_run asks page_marked about it again.
        if (g_dirty_interp_all || p >= g_psx_ram_size || (p < g_overlay_region_floor && !(p >= 0x10000 && p < g_text_image_lo)))
            return finish(false);
        if (!dirty_ram_word_looks_decodable(fetch_word(a)))
            return finish(false);
        dirty_ram_mark_executable_range(p, 4);
        marked = true;
    }

    DirtyPcEntry* entry = nullptr;
    g_unsupported_seen = 0;
    if (!in_span) {
        if (p < 0x10000 || p >= g_overlay_region_floor || marked)
            ++g_dirty_window_dispatches;
        entry = pc_entry_claim(a);
        if (entry)
            ++entry->dispatches;
        mark_dispatch_bitmaps(a);
        // Arriving where the last run left off is no new entry, so fresh, crc and caller_ra
        // describe arrivals from elsewhere.
        if (a != g_dirty_interp_chain_target && entry) {
            ++entry->fresh;
            uint8_t valid = 0;
            entry->crc = g_psx_native_code_upcalls.resident_crc_at(a, &valid);
            entry->crc_valid = valid;
            entry->caller_ra = ctx->gpr[PSX_REG_RA];
        }
        g_dirty_interp_chain_target = 0;
    }

    // A run resumed from a loaded state had its entry poll before the save. Polling again would
    // shift the count of entries and make the loaded machine drift from the one that was saved.
    if (entry_poll_on() && !resumed) {
        ++s_interp_entry_poll;
        // Checks at once when an interrupt could be taken, otherwise at every 64th entry.
        if (irq_deliverable(ctx) || (s_interp_entry_poll & 63) == 0) {
            ctx->pc = a;
            g_dirty_last_irq_pump_insns = g_dirty_ram_insns_run;
            run_check(a, 0, 0, true, false, [&] {
                psx_check_interrupts_at(ctx, a);
                return 0;
            });
            // 0 means go on at a. The other branch compares physical addresses, so the same code
            // seen through another segment is no move; a real move ends the dispatch before
            // anything is interpreted.
            if (ctx->pc == 0) {
                ctx->pc = a;
            } else if ((ctx->pc & 0x1FFFFFFF) != (a & 0x1FFFFFFF)) {
                ++g_dirty_ram_blocks_run;
                g_dirty_interp_chain_target = ctx->pc;
                dirty_ram_ld_delay_flush(ctx);
                return finish(true);
            }
        }
    }

    const uint64_t refusals_before = g_dirty_ram_unsupported_midblock;
    if (interpret_run(ctx, a, stop, in_span, entry, resumed ? resumed_insns : 0) == RunEnd::Refused) {
        // An unsupported first instruction halts the machine, while one that could not be fetched
        // is declined and left to the caller.
        if (g_unsupported_seen)
            halt_on_refusal(g_unsupported_pc, g_unsupported_insn, g_unsupported_reason);
        return finish(false);
    }
    if (g_dirty_ram_unsupported_midblock != refusals_before)
        halt_on_refusal(g_dirty_ram_last_unsupported_pc, g_dirty_ram_last_unsupported_insn,
                        g_dirty_ram_last_unsupported_reason);
    return finish(true);
}

extern "C" const DirtyPcEntry* dirty_ram_pc_entry(uint32_t addr)
{
    const uint32_t key = addr & 0x1FFFFFFF;
    const uint32_t h = (addr * 227761u) & (PSX_DIRTY_PC_TABLE_SIZE - 1);
    for (uint32_t k = 0; k < 128; ++k) {
        const DirtyPcEntry& e = g_dirty_ram_pc_table[(h + k) & (PSX_DIRTY_PC_TABLE_SIZE - 1)];
        if (e.pc == key)
            return &e;
        // pc_entry_claim would have used this empty slot, so the address has no entry.
        if (e.pc == 0)
            return nullptr;
    }
    return nullptr;
}

// ---- span runs ----

extern "C" void dirty_ram_span_get(uint32_t* lo, uint32_t* hi)
{
    if (lo)
        *lo = s_span_lo;
    if (hi)
        *hi = s_span_hi;
}

// Takes the bounds as given, as physical addresses; a hi of 0 means no span.
extern "C" void dirty_ram_span_set(uint32_t lo, uint32_t hi)
{
    s_span_lo = lo;
    s_span_hi = hi;
}

extern "C" void dirty_ram_span_last_failure(SpanFailure* out)
{
    if (out)
        *out = s_span_failure;
}

// Interprets from start until the guest arrives at end, while calls made inside run natively. The
// budget is tested between dispatches, so a run can overshoot it. Failure reasons: 1 pc became 0,
// 2 the span was left other than by a call, 3 call bail, 4 budget exceeded, 5 dispatch declined, 6
// bad arguments or a span already active, 7 the callee came back elsewhere.
extern "C" bool dirty_ram_run_span(CPUState* ctx, uint32_t start, uint32_t end, uint64_t budget)
{
    auto fail = [&](uint32_t reason, uint32_t pc, uint32_t returned_to, uint64_t insns) {
        // ctx can be null here, because reason 6 covers that case too.
        s_span_failure = {reason, pc, start, end, ctx ? ctx->gpr[PSX_REG_RA] : 0, returned_to, insns};
        return false;
    };
    const uint32_t ps = start & 0x1FFFFFFF, pe = end & 0x1FFFFFFF;
    // Spans must lie in RAM: the interpreter never runs RAM bytes as if they were other memory.
    if (!ctx || s_span_hi || (start >> 29) != (end >> 29) || (start & 3) || (end & 3) || ps >= pe || pe > g_psx_ram_size)
        return fail(6, start, 0, 0);
    s_span_lo = ps;
    s_span_hi = pe;
    const uint64_t insns_start = g_dirty_ram_insns_run;
    uint32_t pc = start;
    ctx->pc = start;
    bool ok = true;
    for (;;) {
        if (pc == end)
            break;
        const uint64_t ran = g_dirty_ram_insns_run - insns_start;
        if (pc == 0) {
            ok = fail(1, pc, 0, ran);
            break;
        }
        if (g_psx_call_bail) {
            ok = fail(3, pc, 0, ran);
            break;
        }
        if (dirty_ram_in_span(pc & 0x1FFFFFFF)) {
            if (ran > budget) {
                ok = fail(4, pc, 0, ran);
                break;
            }
            if (!dirty_ram_dispatch(ctx, pc, end)) {
                ok = fail(5, pc, 0, ran);
                break;
            }
            pc = ctx->pc;
            continue;
        }
        // Outside the span: only a call made from inside it may run, natively.
        const uint32_t ra = ctx->gpr[PSX_REG_RA];
        // The return address lies two instructions past the call, with the delay slot between: ra
        // 0x80010108 means a call at 0x80010100. Opcode 3 is JAL, opcode 0 with function 9 is
        // JALR. Call and return must both belong to the span, where a return to its end also
        // counts.
        const uint32_t call = fetch_word(ra - 8);
        const bool is_call = (call >> 26) == 0x03 || ((call >> 26) == 0 && (call & 63) == 0x09);
        if (!dirty_ram_in_span((ra - 8) & 0x1FFFFFFF) || !is_call || !(ra == end || dirty_ram_in_span(ra & 0x1FFFFFFF))) {
            ok = fail(2, pc, 0, ran);
            break;
        }
        // Cleared so that afterwards 0, or ra itself, stands for a normal return; any other value
        // means that the callee went elsewhere.
        ctx->pc = 0;
        psx_dispatch_call(ctx, pc, ra);
        if (g_psx_call_bail) {
            ok = fail(3, pc, 0, ran);
            break;
        }
        if (ctx->pc != 0 && ctx->pc != ra) {
            ok = fail(7, pc, ctx->pc, ran);
            break;
        }
        pc = ra;
        ctx->pc = ra;
    }
    // Success and failure both pass here once the span is set, as a span left active would make
    // the next one fail with reason 6.
    s_span_lo = s_span_hi = 0;
    dirty_ram_ld_delay_flush(ctx);
    return ok;
}

// ---- precise slicing ----

extern "C" void psx_precise_slice_init_from_env(void)
{
    static PsxEnvSwitch s{"PSX_PRECISE_SLICE", psx_env_rule_on_when_one};
    g_psx_precise_slice = int32_t(psx_env_get(&s));
}

// Returns 0 when the block may run natively, 1 when it was interpreted here and ctx->pc says where
// to go on. Exit reasons: 1 interrupt or control transfer, 2 no fetch or a refused instruction, 3
// call bail, 4 the kSliceCap limit.
extern "C" int psx_slice_block_impl(CPUState* ctx, uint32_t pc, uint32_t cycles, int force)
{
    if (!g_psx_precise_slice || g_precise_mode || psx_get_in_exception())
        return 0;
    static PsxEnvSwitch s_always{"PSX_PRECISE_ALWAYS", psx_env_rule_on_when_one};
    static PsxEnvSwitch s_margin{"PSX_PRECISE_MARGIN", [](const char* v) -> int64_t {
                                     const int n = v ? std::atoi(v) : 0;
                                     return n < 0 ? 0 : n;
                                 }};
    auto deliverable = [ctx]() {
        const uint32_t sr = ctx->cop0[PSX_COP0_SR];
        // Software interrupts have their own mask bits 8 and 9, so they do not need bit 10, which
        // belongs to the hardware line.
        const uint32_t soft = sr & ctx->cop0[PSX_COP0_CAUSE] & 0x300;
        return (soft || (i_stat & i_mask)) && (sr & 1) && !psx_get_in_exception() && ((sr & 0x400) || soft);
    };
    if (!deliverable() && !psx_env_get(&s_always) && !force) {
        // A block that ends before the next event runs natively: with no margin, 40 cycles are let
        // through when the event is 41 away and sliced when it is 40 away.
        const uint64_t need = uint64_t(cycles) + uint64_t(psx_env_get(&s_margin));
        if (need < cycles_to_next_event())
            return 0;
    }
    ++g_slice_fired;
    const int32_t saved_precise = g_precise_mode, saved_active = g_dirty_interp_active, saved_phase = g_exec_phase;
    g_precise_mode = g_dirty_interp_active = g_exec_phase = 1;
    g_slice_exit_reason = 0;
    uint32_t cur = pc;
    auto take_irq = [&](uint32_t at) {
        ctx->pc = at;
        irq_check_site(ctx, at, 7);
        if (ctx->pc == 0)
            ctx->pc = at;
        ++g_slice_irq_taken;
        return ctx->pc;
    };
    for (uint32_t n = 0;; ++n) {
        // Tested before each instruction, so an interrupt is taken at the instruction where it
        // becomes deliverable and not at the end of the block.
        if (deliverable()) {
            cur = take_irq(cur);
            g_slice_exit_reason = 1;
            break;
        }
        if (n >= kSliceCap) {
            g_slice_exit_reason = 4;
            break;
        }
        uint32_t w;
        g_unsupported_seen = 0;
        if (!interp_fetch(cur, &w)) {
            g_slice_exit_reason = 2;
            break;
        }
        uint32_t next = cur + 4;
        const int r = exec_one_fetched(ctx, cur, w, &next);
        // cur still names the refused instruction, so execution goes on from there and not past
        // it.
        if (g_unsupported_seen) {
            g_slice_exit_reason = 2;
            break;
        }
        ++g_dirty_ram_insns_run;
        if (r == 1 || g_psx_call_bail) {
            cur = ctx->pc;
            g_slice_exit_reason = g_psx_call_bail ? 3 : 1;
            // An interrupt that became due with the last instruction is taken at the target before
            // returning; a target of 0 is left as it is.
            if (!g_psx_call_bail && deliverable() && cur)
                cur = take_irq(cur);
            break;
        }
        cur = next;
    }
    dirty_ram_ld_delay_flush(ctx);
    ctx->pc = cur;
    g_slice_exit_pc = cur;
    g_precise_mode = saved_precise;
    g_dirty_interp_active = saved_active;
    g_exec_phase = saved_phase;
    return 1;
}

// Forgets interrupt timing and any saved run: the gap and the entry count both start again from 0.
extern "C" void dirty_ram_irq_ambient_reset(void)
{
    g_dirty_last_irq_pump_insns = g_dirty_ram_insns_run;
    s_interp_entry_poll = 0;
    s_run_check.at = 0;
    s_loaded_run = s_resume_at = 0;
}

extern "C" void dirty_ram_irq_ambient_phase(DirtyIrqPhase* out)
{
    const RunCheck& c = s_run_check;
    // After a long jump the counters move on and this test fails. The conditions that follow must
    // stay in step with the breaks in interpret_run, or a loaded machine would go on where the
    // saved one stopped.
    bool goes_on = c.at && c.entries == s_interp_entry_poll && c.insns_run == g_dirty_ram_insns_run;
    // After its check a run stops at these (interpret_run); at any other target it goes on.
    if (goes_on && !c.at_entry)
        goes_on = c.at != c.stop && !c.no_handoff && !(g_psx_bios_hle_hook && dirty_kernel_call_vector(c.at)) &&
                  (g_dirty_interp_all || ram_phys(c.at) >= 0x10000) && page_marked(c.at);
    // The remainder is enough, as the entry poll tests just these six bits.
    out->entries = uint32_t(s_interp_entry_poll & 63);
    // Clipped at 4096: a larger gap leads to the same overdue check, so it would carry nothing
    // more.
    out->insns = uint32_t(std::min<uint64_t>(g_dirty_ram_insns_run - g_dirty_last_irq_pump_insns, kPumpGap + 1));
    // Stored with 1 added, which leaves 0 free to mean that no run goes on.
    if (goes_on)
        out->run = c.insns + 1;
    else if (s_loaded_entries == s_interp_entry_poll && s_loaded_insns_run == g_dirty_ram_insns_run)
        out->run = s_loaded_run;
    else
        out->run = 0;
}

extern "C" void dirty_ram_irq_ambient_set_phase(const DirtyIrqPhase* in)
{
    s_interp_entry_poll = in->entries & 63;
    // The subtraction may wrap below 0, which unsigned arithmetic undoes: with a count of 20 and a
    // saved gap of 100, the later difference is 100 again.
    g_dirty_last_irq_pump_insns = g_dirty_ram_insns_run - std::min(in->insns, kPumpGap + 1);
    s_run_check.at = 0;
    // A larger value would place the run at or past its guard, so it counts as no run.
    s_loaded_run = in->run <= kGuardInsns ? in->run : 0;
    s_loaded_entries = s_interp_entry_poll;
    s_loaded_insns_run = g_dirty_ram_insns_run;
    s_resume_at = 0;
}

// Call it after dirty_ram_irq_ambient_set_phase, which supplies the saved run. A run value of 301
// resumes with 300 instructions already made; without a saved run nothing is armed.
extern "C" void dirty_ram_resume_arm(uint32_t pc)
{
    s_resume_at = s_loaded_run ? pc : 0;
    s_resume_insns = s_loaded_run ? s_loaded_run - 1 : 0;
    s_loaded_run = 0;
}

// ---- diagnostics ----

namespace {

// Appends formatted text while keeping the running length inside the buffer.
struct JsonOut {
    char* buf;
    int size;
    int len = 0;
    void put(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        // len stops at size - 1 because of the terminator, and text beyond that is dropped. The
        // list loops therefore ask room() before each item, to leave space for the closing
        // brackets.
        if (!buf || size <= 0 || len >= size - 1)
            return;
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(buf + len, size_t(size - len), fmt, ap);
        va_end(ap);
        if (n > 0)
            len = std::min(len + n, size - 1);
    }
    bool room(int need) const { return size - len > need; }
};

// Powers of two, because a ring index is the sequence number masked with the size minus 1.
constexpr uint32_t kXdetSize = 16384, kXsumSize = 512;
struct XprobeDetail {
    uint32_t frame;
    uint64_t cycle;
    uint32_t src, tgt, ds, sp, ra, stk, ist, imk;
    uint16_t depth;
    uint8_t op, site;
};
struct XprobeSummary {
    uint32_t frame, crossings, a954, depth_max, stk_max;
    uint64_t cycles;
};
XprobeDetail g_xdet[kXdetSize];
uint64_t g_xdet_seq = 0;
XprobeSummary g_xsum[kXsumSize];
uint64_t g_xsum_seq = 0;
int g_xprobe_frame_trip = 0, g_xprobe_stk_kb = 0, g_xprobe_warmup = 0;
bool s_xprobe_tripped = false;
uint32_t s_xprobe_trip_frame = 0;
uint32_t s_xprobe_watch[32];
int s_xprobe_watch_n = 0;
bool s_xprobe_watch_loaded = false;
// Tallies of the frame being counted; 0xFFFFFFFF means that none has begun.
uint32_t s_xf_frame = 0xFFFFFFFFu, s_xf_crossings = 0, s_xf_a954 = 0, s_xf_stk_max_kb = 0;
int32_t s_xf_depth_max = 0;
uint64_t s_xf_cyc_start = 0;
uint32_t s_xf_first_depth_frame = 0;
uint64_t s_xf_first_depth_cycle = 0;

// Accepts decimal, octal and 0x numbers separated by blanks, tabs, commas or semicolons. It stops
// at the first piece that is not a number, or after 32, and keeps what came before; null empties
// the list. Addresses are stored as physical ones, so any segment matches.
void xprobe_parse_watch(const char* text)
{
    s_xprobe_watch_n = 0;
    const char* p = text;
    while (p && *p && s_xprobe_watch_n < 32) {
        while (*p == ' ' || *p == '\t' || *p == ',' || *p == ';')
            ++p;
        if (!*p)
            break;
        char* end = nullptr;
        const unsigned long v = std::strtoul(p, &end, 0);
        if (end == p)
            break;
        s_xprobe_watch[s_xprobe_watch_n++] = uint32_t(v) & 0x1FFFFFFF;
        p = end;
    }
    // Set even when the list comes out empty, so that the environment variable does not replace an
    // explicit choice later.
    s_xprobe_watch_loaded = true;
}

void xprobe_load_watch()
{
    if (!s_xprobe_watch_loaded)
        xprobe_parse_watch(std::getenv("PSX_XPROBE_WATCH"));
}

uint32_t host_stack_kb()
{
    // The top of the stack is looked up once per thread and the depth is measured down from it. If
    // the query fails, top stays 0 and the result is 0.
    static thread_local uintptr_t top = 0;
    if (!top) {
        pthread_attr_t attr;
        void* addr = nullptr;
        size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstack(&attr, &addr, &size);
            pthread_attr_destroy(&attr);
        }
        top = uintptr_t(addr) + size;
    }
    const uintptr_t here = uintptr_t(__builtin_frame_address(0));
    return top > here ? uint32_t((top - here) / 1024) : 0;
}

// Stores the tallies but leaves the frame open, so a report taken in the middle of a frame adds a
// partial row and the same frame can appear again later.
void xprobe_close_frame()
{
    if (s_xf_frame == 0xFFFFFFFFu)
        return;
    g_xsum[g_xsum_seq++ & (kXsumSize - 1)] = {s_xf_frame, s_xf_crossings, s_xf_a954, uint32_t(s_xf_depth_max), s_xf_stk_max_kb,
                                              psx_get_cycle_count() - s_xf_cyc_start};
}

const char* xprobe_op_name(uint8_t op)
{
    static const char* const kNames[] = {"JAL", "JALR", "JR", "J", "DD", "BR", "RES"};
    return op < 7 ? kNames[op] : "?";
}

void xprobe_put_detail(JsonOut& o, const XprobeDetail& d, bool with_irq)
{
    o.put("{\"f\":%u,\"cyc\":%llu,\"op\":\"%s\",\"site\":%u,\"src\":\"0x%08X\",\"tgt\":\"0x%08X\",\"ds\":\"0x%08X\",\"sp\":"
          "\"0x%08X\",\"ra\":\"0x%08X\",\"d\":%u,\"stk\":%u",
          d.frame, static_cast<unsigned long long>(d.cycle), xprobe_op_name(d.op), unsigned(d.site), d.src, d.tgt, d.ds,
          d.sp, d.ra, unsigned(d.depth), d.stk);
    if (with_irq)
        o.put(",\"ist\":\"0x%X\",\"imk\":\"0x%X\"", d.ist, d.imk);
    o.put("}");
}

}  // namespace

// Each member ends in a comma, the last one too, so the text is a fragment that needs something
// after it.
extern "C" int dirty_ram_re954_json(char* buf, int size)
{
    JsonOut o{buf, size};
    const struct {
        const char* name;
        const SiteCounter* c;
    } sites[] = {{"reentry_interp_8001A954", &g_site_interp}, {"dispatch_8001A954", &g_site_dd954},
                 {"dispatch_80046264", &g_site_dd264}};
    for (const auto& s : sites) {
        o.put("  \"%s\": {\"max_per_frame\":%u,\"cur_frame\":%u,\"cur_count\":%u,\"history\":[", s.name, s.c->max,
              s.c->frame, s.c->count);
        const uint64_t n = std::min<uint64_t>(s.c->seq, 32);
        for (uint64_t i = 0; i < n && o.room(96); ++i) {
            // Oldest first: with a seq of 40 the ring holds entries 8 to 39, and i = 0 reads slot
            // 8.
            const auto& h = s.c->history[(s.c->seq - n + i) & 31];
            o.put("%s{\"f\":%u,\"n\":%u,\"cyc\":%llu}", i ? "," : "", h.frame, h.count,
                  static_cast<unsigned long long>(h.cycle));
        }
        o.put("]},\n");
    }
    return o.len;
}

// A frame_trip or stk_kb of 0 or less switches that trip off. Arming again lets the probe trip
// once more.
extern "C" void dirty_ram_xprobe_arm(int frame_trip, int stk_kb, int warmup)
{
    g_xprobe_frame_trip = frame_trip;
    g_xprobe_stk_kb = stk_kb;
    g_xprobe_warmup = warmup;
    s_xprobe_tripped = false;
}

extern "C" void dirty_ram_xprobe_watch_set(const char* text) { xprobe_parse_watch(text); }

extern "C" bool dirty_ram_xprobe_watch_get(int i, uint32_t* out)
{
    xprobe_load_watch();
    if (i < 0 || i >= s_xprobe_watch_n)
        return false;
    if (out)
        *out = s_xprobe_watch[i];
    return true;
}

extern "C" int dirty_ram_xprobe_watch_count(void)
{
    xprobe_load_watch();
    return s_xprobe_watch_n;
}

// Returns 1 when the target is on the watch list and the crossing was recorded, otherwise 0.
extern "C" int dirty_ram_xprobe_call_note(CPUState* ctx, uint32_t target, uint32_t source, uint8_t kind)
{
    xprobe_load_watch();
    const uint32_t t = target & 0x1FFFFFFF;
    if (std::find(s_xprobe_watch, s_xprobe_watch + s_xprobe_watch_n, t) == s_xprobe_watch + s_xprobe_watch_n)
        return 0;
    const uint32_t frame = uint32_t(s_frame_count);
    const uint64_t now = psx_get_cycle_count();
    // The first crossing of a new frame stores the old tallies and starts over with itself as
    // number 1. g_mixed_depth is set back as well, so depth is measured within one frame.
    if (frame != s_xf_frame) {
        xprobe_close_frame();
        s_xf_frame = frame;
        s_xf_crossings = 1;
        s_xf_a954 = 0;
        s_xf_depth_max = 0;
        s_xf_stk_max_kb = 0;
        s_xf_cyc_start = now;
        g_mixed_depth = 0;
    } else {
        ++s_xf_crossings;
    }
    if (target == kSiteDd954)
        ++s_xf_a954;
    s_xf_depth_max = std::max(s_xf_depth_max, g_mixed_depth);
    if (g_mixed_depth > 0 && s_xf_first_depth_frame == 0) {
        s_xf_first_depth_frame = frame;
        s_xf_first_depth_cycle = now;
    }
    const uint32_t stk = host_stack_kb();
    s_xf_stk_max_kb = std::max(s_xf_stk_max_kb, stk);
    // Kind 0 stores register 4, the others register 2. The depth is clamped to what 16 bits can
    // hold.
    g_xdet[g_xdet_seq++ & (kXdetSize - 1)] = {frame,
                                              now,
                                              source,
                                              target,
                                              kind == 0 ? ctx->gpr[4] : ctx->gpr[2],
                                              ctx->gpr[PSX_REG_SP],
                                              ctx->gpr[PSX_REG_RA],
                                              stk,
                                              i_stat,
                                              i_mask,
                                              uint16_t(std::min(std::max(g_mixed_depth, 0), 0xFFFF)),
                                              6,
                                              uint8_t(kind + 20)};
    // INT64_MIN + 1 stands for an unset variable, so that 0 stays usable as a value. A variable
    // that is set overrides the value given to dirty_ram_xprobe_arm.
    static PsxEnvSwitch s_trip{"PSX_XPROBE_FRAME_TRIP", [](const char* v) -> int64_t { return v ? std::atoi(v) : INT64_MIN + 1; }};
    static PsxEnvSwitch s_stk{"PSX_XPROBE_STK_KB", [](const char* v) -> int64_t { return v ? std::atoi(v) : INT64_MIN + 1; }};
    static PsxEnvSwitch s_warm{"PSX_XPROBE_WARMUP", [](const char* v) -> int64_t { return v ? std::atoi(v) : INT64_MIN + 1; }};
    const int64_t et = psx_env_get(&s_trip), es = psx_env_get(&s_stk), ew = psx_env_get(&s_warm);
    if (et != INT64_MIN + 1)
        g_xprobe_frame_trip = int(et);
    if (es != INT64_MIN + 1)
        g_xprobe_stk_kb = int(es);
    if (ew != INT64_MIN + 1)
        g_xprobe_warmup = int(ew);
    // A limit must be exceeded, not just reached: a frame trip of 100 fires at the 101st crossing.
    // Frames before the warmup do not trip.
    if (!s_xprobe_tripped && frame >= uint32_t(std::max(g_xprobe_warmup, 0)) &&
        ((g_xprobe_frame_trip > 0 && s_xf_crossings > uint32_t(g_xprobe_frame_trip)) ||
         (g_xprobe_stk_kb > 0 && stk > uint32_t(g_xprobe_stk_kb)))) {
        s_xprobe_tripped = true;
        s_xprobe_trip_frame = frame;
        psx_fatal_halt("xprobe: interp<->compiled boundary onset trip (per-frame crossings/host-stack over armed "
                       "threshold \xE2\x80\x94 see xprobe rings)");
    }
    return 1;
}

extern "C" int dirty_ram_xprobe_json(char* buf, int size)
{
    xprobe_close_frame();
    JsonOut o{buf, size};
    o.put("{\n    \"tripped\": %d, \"trip_frame\": %u, \"mixed_depth_now\": %d,\n    \"first_depth_frame\": %u, "
          "\"first_depth_cycle\": %llu,\n    \"frame_trip\": %d, \"stk_kb_trip\": %d, \"warmup\": %d,\n",
          int(s_xprobe_tripped), s_xprobe_trip_frame, g_mixed_depth, s_xf_first_depth_frame,
          static_cast<unsigned long long>(s_xf_first_depth_cycle), g_xprobe_frame_trip, g_xprobe_stk_kb, g_xprobe_warmup);
    o.put("    \"watched\": [");
    const uint64_t nd = std::min<uint64_t>(g_xdet_seq, kXdetSize);
    for (uint64_t i = 0; i < nd && o.room(240); ++i) {
        if (i)
            o.put(",");
        xprobe_put_detail(o, g_xdet[(g_xdet_seq - nd + i) & (kXdetSize - 1)], false);
    }
    o.put("],\n    \"summary\": [");
    const uint64_t ns = std::min<uint64_t>(g_xsum_seq, kXsumSize);
    for (uint64_t i = 0; i < ns && o.room(160); ++i) {
        const XprobeSummary& s = g_xsum[(g_xsum_seq - ns + i) & (kXsumSize - 1)];
        o.put("%s{\"f\":%u,\"cr\":%u,\"a954\":%u,\"dmax\":%d,\"stk\":%u,\"cyc\":%llu}", i ? "," : "", s.frame, s.crossings,
              s.a954, int(s.depth_max), s.stk_max, static_cast<unsigned long long>(s.cycles));
    }
    o.put("],\n    \"detail\": [");
    // Stays equal to g_xdet_seq when the ring holds no record of the current frame.
    uint64_t first = g_xdet_seq;
    for (uint64_t i = 0; i < nd; ++i) {
        const uint64_t seq = g_xdet_seq - nd + i;
        if (g_xdet[seq & (kXdetSize - 1)].frame == s_xf_frame) {
            first = seq;
            break;
        }
    }
    const uint64_t oldest = g_xdet_seq - nd;
    // Starts 24 records before the first one of the current frame, or with the last 24 if there is
    // none: when that first one is number 990, output begins at 966. The max below keeps the start
    // from reaching records the ring has overwritten.
    uint64_t from = first == g_xdet_seq ? (g_xdet_seq >= 24 ? g_xdet_seq - 24 : 0) : (first >= 24 ? first - 24 : 0);
    from = std::max(from, oldest);
    for (uint64_t seq = from; seq < g_xdet_seq && o.room(240); ++seq) {
        if (seq != from)
            o.put(",");
        xprobe_put_detail(o, g_xdet[seq & (kXdetSize - 1)], true);
    }
    o.put("]\n  }");
    return o.len;
}

DirtyInsnLogRecord g_dirty_ram_insn_log = {};
DirtyRamBlockLog g_dirty_ram_block_log = {};
uint64_t g_dirty_ram_block_log_seq = 0;
DirtyRamFlowLog g_dirty_ram_flow_log = {};
uint64_t g_dirty_ram_flow_log_seq = 0;
uint64_t g_dirty_ram_insn_log_seq = 0;

// There is a single record, overwritten each time, while the sequence number goes on counting.
// Nothing is written while the log is frozen.
extern "C" void dirty_ram_log_marker(uint32_t a, uint32_t b, uint8_t kind)
{
    if (g_insn_log_frozen)
        return;
    g_dirty_ram_insn_log = {};
    g_dirty_ram_insn_log.seq = g_dirty_ram_insn_log_seq++;
    g_dirty_ram_insn_log.pc = a;
    g_dirty_ram_insn_log.target = b;
    g_dirty_ram_insn_log.frame = uint32_t(s_frame_count);
    g_dirty_ram_insn_log.transferred = uint8_t(kind + 200);
}

// An ordinary function with an address, which interpret_run needs for its InterpChain; the
// decision itself is made in the inline version.
bool dirty_chain_go_on(CPUState* ctx, uint32_t t, uint32_t insns, InterpChain* chain)
{
    return dirty_chain_go_on_inline(ctx, t, insns, chain);
}
