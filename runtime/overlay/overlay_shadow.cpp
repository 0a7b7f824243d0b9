// Proof and explanation of native overlay runs: the shadow comparison (the interpreter runs a
// function on the real context with its memory traffic recorded, the native code runs on a copy
// against that record, and the two contexts are compared field by field), the repair of loader
// state when a guest exception or thread switch leaves a comparison by a non-local exit, the
// fingerprint log of native calls, the ring of recent native calls, the hot-function table and
// the JSON dumps of them. Main thread only; every table is a fixed array.
#include "psx/overlay_loader.h"

#include "psx/cpu_state.h"
#include "psx/cycle_costs.h"
#include "psx/cycles.h"
#include "psx/dirty_dispatch.h"
#include "psx/dispatch.h"
#include "psx/bios_registry.h"
#include "psx/env_switch.h"
#include "psx/gte_neighbours.h"
#include "psx/hash.h"
#include "psx/host_fs.h"
#include "psx/frame_count.h"
#include "psx/interp.h"
#include "psx/interrupts.h"
#include "psx/ls_shadow.h"
#include "psx/memory.h"
#include "psx/overlays.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Strips the segment bits, so 0x80010000 and 0xA0010000 both become 0x00010000, the form in which
// candidate entries and ranges are compared here.
constexpr uint32_t kPhysMask = 0x1FFFFFFFu;
// Matching comparisons in a row a candidate needs before overlay_shadow_wanted stops asking for
// more. A divergence, or an escape from its native run, starts the count again at 0.
constexpr uint32_t kDiffPassesToTrust = 32;
constexpr int kSdivCap = 512;
// Share of the divergence table one entry address may take, so a function that diverges on each
// call cannot fill it alone: 512 records leave space for at least 32 addresses.
constexpr int kSdivPerEntry = 16;
constexpr uint32_t kFpCap = 65536;
constexpr uint32_t kNringCap = 16384;
constexpr int kHotSlots = 256;
// Bound on the dispatches that follow one native call in a comparison, 8192 in all, so that native
// code which never gets back to ra cannot hang the run.
constexpr int kNativeStepCap = 0x2000;

// One recorded divergence. kind is the code from compare_contexts, or 16 or 18 from
// overlay_shadow_compare. index and reg stay -1 where they do not apply. hi and lo are flags, not
// values: 1 when that register differed after a native run.
struct ShadowDiv {
    uint64_t seq;
    uint32_t addr;
    int32_t kind, index;
    uint64_t cycle_native, cycle_interp;
    uint32_t trace_ops, replay_ops;
    int32_t trace_kind;
    uint32_t trace_pc, trace_addr, trace_expected, trace_actual;
    int32_t reg;
    uint32_t reg_native, reg_interp;
    int32_t hi, lo;
};

// One logged call. The 34 registers are the 32 general ones, then hi at index 32 and lo at index
// 33.
struct FpRecord {
    uint64_t seq, cycle;
    uint32_t addr, in_crc, out_crc, native;
    uint32_t in_regs[34], out_regs[34];
};

// One native call. seq counts from 1, so a seq of 0 marks a slot that has never been used.
// returned stays 0 until overlay_native_ring_end is called for the slot.
struct NringRecord {
    uint32_t addr, crc, frame;
    uint64_t seq;
    uint32_t returned;
};

struct HotSlot {
    uint32_t entry;
    uint64_t count;
};

// Switches.
int s_diff_mode = 0;
// Address that narrows the comparisons, or 0 for no restriction. It is kept as given and masked to
// a physical address when it is used.
uint32_t s_diff_addr = 0;

// The running comparison and what it saved.
int s_in_shadow = 0;
// Candidate index during the native half of a comparison, -1 at other times, including the
// interpreter's half. The escape code relies on this to tell which half was left.
int s_shadow_cand = -1;
// Exception setjmp epoch at the start of the comparison, held against the epoch passed to
// overlay_loader_shadow_escape_fixup.
uint64_t s_shadow_epoch = 0;
// Set when the native half asks for a thread switch. It turns an otherwise matching comparison
// into kind 18 and gets the candidate blocked.
int s_shadow_scheduler_bail = 0;
// Global state as it was before the comparison. There is a single copy, which is enough because
// comparisons do not nest, and both the normal exit and the escape cleanup restore from it.
struct Saved {
    int suppress, native_exec;
    int32_t mmio_watch, exec_phase;
    uint32_t call_bail, func_addr;
    uint64_t irq_callcount, irq_suppressed;
    // The real count's batched cycles, held back during the native run.
    int batch_held;
    uint32_t batch, batch_limit;
} s_saved;

// Counters.
uint64_t s_shadow_calls = 0, s_shadow_divs = 0, s_shadow_skipped_dev = 0, s_diffgate_interp = 0;
uint64_t s_shadow_escapes = 0, s_shadow_escapes_native = 0, s_native_calls_total = 0;

ShadowDiv s_sdiv[kSdivCap];
int s_sdiv_n = 0;
// Full register sets of the first divergence only. Later ones leave it alone until
// overlay_shadow_forget_all clears s_detail_captured.
struct Detail {
    uint32_t addr;
    uint32_t native[32], interp[32];
    uint32_t hi_native, hi_interp, lo_native, lo_interp;
} s_detail;
int s_detail_captured = 0;

FpRecord s_fp[kFpCap];
uint64_t s_fp_seq = 0;

NringRecord s_nring[kNringCap];
uint32_t s_nring_pos = 0;
uint64_t s_nring_seq = 0;

HotSlot s_native_hot[kHotSlots];

// The three contexts of a comparison (comparisons never nest): before the call, after the
// interpreter's run, after the native run.
CPUState s_pre_ctx, s_interp_ctx, s_native_ctx;

const char* const kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

bool hot_enabled()
{
    static PsxEnvSwitch s_perf{"PSX_RUNTIME_PERF_DIAG", psx_env_rule_on_when_set};
    return psx_env_get(&s_perf) != 0;
}

// The range test subtracts the start instead of adding the length, so a range ending at the top of
// the address space cannot wrap. With start 0x10000 and length 0x100, 0x100FF is inside and
// 0x10100 is not.
bool ranges_contain(const OverlayCandidate& c, uint32_t phys)
{
    for (int i = 0; i < c.nranges; ++i)
        if (phys >= c.range_start[i] && phys - c.range_start[i] < c.range_len[i])
            return true;
    return false;
}

// Ranges are half open, so neighbours that only touch do not overlap: 0x100 with length 0x40 ends
// where a range starting at 0x140 begins.
bool ranges_overlap(const OverlayCandidate& a, const OverlayCandidate& b)
{
    for (int i = 0; i < a.nranges; ++i)
        for (int j = 0; j < b.nranges; ++j)
            if (a.range_start[i] < b.range_start[j] + b.range_len[j] &&
                b.range_start[j] < a.range_start[i] + a.range_len[i])
                return true;
    return false;
}

// The diff address names this candidate: its entry, inside its ranges, or the entry of a
// candidate whose ranges overlap its ranges.
bool diff_addr_selects(const OverlayCandidate& c)
{
    const uint32_t d = s_diff_addr & kPhysMask;
    if (c.entry == d || ranges_contain(c, d))
        return true;
    // The address may be the entry of another candidate that shares code bytes with this one. Both
    // are then selected, because either could be the one that runs for that code.
    const int n = overlay_cand_count();
    for (int i = 0; i < n; ++i) {
        const OverlayCandidate* o = overlay_cand_get(i);
        if (o->entry == d && o != &c && ranges_overlap(*o, c))
            return true;
    }
    return false;
}

// CRC-32 over 132 bytes: registers 1 to 31, then hi, then lo. Register 0 is left out because it is
// hardwired to zero. The order is part of the value, so fingerprints can be compared only while it
// stays the same.
uint32_t crc_regs(const uint32_t* gpr, uint32_t hi, uint32_t lo)
{
    uint32_t crc = crc32_update(0xFFFFFFFFu, gpr + 1, 31 * 4);
    crc = crc32_update(crc, &hi, 4);
    crc = crc32_update(crc, &lo, 4);
    return ~crc;
}

// Result of a comparison. A kind of 0 means the contexts agree, and the other fields then keep
// their defaults.
struct Difference {
    int kind = 0, index = -1, reg = -1;
    uint32_t native = 0, interp = 0;
};

// Finds the first unequal element and fills d with its index. On equal arrays d is left untouched,
// which lets compare_contexts chain several calls on one Difference.
template <typename T>
bool differ_at(const T* n, const T* i, int count, int kind, Difference* d)
{
    for (int k = 0; k < count; ++k) {
        if (n[k] != i[k]) {
            *d = {kind, k, -1, uint32_t(n[k]), uint32_t(i[k])};
            return true;
        }
    }
    return false;
}

// Field by field in a fixed order; the first difference decides.
// A resume address of 0 (native code returning to its caller) and ra (the interpreter having
// reached the return address) mean the same.
Difference compare_contexts(const CPUState& n, const CPUState& i, uint32_t ra, uint64_t cycles_native,
                            uint64_t cycles_interp)
{
    // The kind numbers end up in the records and the JSON dump, so they must keep their meaning.
    // The order also matters: a wrong register is reported as kind 2 even if the cycle count
    // differs too.
    Difference d;
    const uint32_t n_pc = n.pc ? n.pc : ra, i_pc = i.pc ? i.pc : ra;
    if (n_pc != i_pc)
        return {1, -1, -1, n.pc, i.pc};
    if (differ_at(n.gpr, i.gpr, 32, 2, &d)) {
        // For general registers the index is the register number, so it is copied to reg. The
        // other kinds leave reg at -1.
        d.reg = d.index;
        return d;
    }
    if (n.hi != i.hi)
        return {3, -1, -1, n.hi, i.hi};
    if (n.lo != i.lo)
        return {4, -1, -1, n.lo, i.lo};
    if (differ_at(n.cop0, i.cop0, 32, 5, &d) || differ_at(n.gte_data, i.gte_data, 32, 6, &d) ||
        differ_at(n.gte_ctrl, i.gte_ctrl, 32, 7, &d))
        return d;
    if (n.muldiv_ready != i.muldiv_ready)
        return {8, -1, -1, uint32_t(n.muldiv_ready), uint32_t(i.muldiv_ready)};
    if (n.gte_ready != i.gte_ready)
        return {9, -1, -1, uint32_t(n.gte_ready), uint32_t(i.gte_ready)};
    if (differ_at(n.read_absorb, i.read_absorb, 33, 10, &d))
        return d;
    if (n.read_absorb_which != i.read_absorb_which)
        return {11, -1, -1, n.read_absorb_which, i.read_absorb_which};
    if (n.read_fudge != i.read_fudge)
        return {12, -1, -1, n.read_fudge, i.read_fudge};
    if (n.ld_which != i.ld_which)
        return {13, -1, -1, n.ld_which, i.ld_which};
    if (n.ld_absorb != i.ld_absorb)
        return {14, -1, -1, n.ld_absorb, i.ld_absorb};
    // Both values are cycles elapsed since the same starting count. The test uses all 64 bits,
    // while the Difference carries only the low 32; the record stores the full counts separately.
    if (cycles_native != cycles_interp)
        return {15, -1, -1, uint32_t(cycles_native), uint32_t(cycles_interp)};
    return d;
}

// Undoes what the native run did to the interrupt counters and the current function address, so
// that the duplicate run does not show in them. Shared by the normal exit and the escape cleanup.
void restore_after_native_run()
{
    g_debug_current_func_addr = s_saved.func_addr;
    overlay_dispatch_set_irq_counts(s_saved.irq_callcount, s_saved.irq_suppressed);
}

// Last step of each way out of a comparison. It clears s_shadow_cand, so code that needs to know
// which half was running must read it first.
void leave_shadow()
{
    overlay_dispatch_set_irq_suppress_flag(s_saved.suppress);
    g_shadow_mmio_watch = s_saved.mmio_watch;
    s_in_shadow = 0;
    s_shadow_cand = -1;
    overlay_loader_set_native_exec(s_saved.native_exec);
}

int count_records_of(uint32_t addr)
{
    int n = 0;
    for (int i = 0; i < s_sdiv_n; ++i)
        n += s_sdiv[i].addr == addr;
    return n;
}

// Does the work of the tail of overlay_shadow_compare when that tail is never reached. It can be
// entered from either half, so it ends or aborts the replay and recording states together and
// restores the globals from s_saved.
void shadow_escape_cleanup()
{
    // Read before leave_shadow resets it. Only an escape from the native half counts against the
    // candidate; one from the interpreter's half says nothing about the native code.
    const bool native = s_shadow_cand >= 0;
    if (native) {
        OverlayCandidate* c = overlay_cand_mut(s_shadow_cand);
        c->diff_passes = 0;
        c->device_touch = 1;
    }
    gte_replay_side_effects_end();
    // The returned count belongs to the native run and is dropped, since only the interpreter's
    // cycles are real.
    psx_cycle_replay_end();
    // True only if the escape came while the native run was using the batch counters. In the
    // interpreter's half the live batch is the real one, and writing the saved values over it
    // would lose cycles.
    if (s_saved.batch_held) {
        g_psx_cyc_batch = s_saved.batch;
        g_psx_cyc_batch_limit = s_saved.batch_limit;
        s_saved.batch_held = 0;
    }
    psx_icache_shadow_abort();
    ls_shadow_abort();
    ++s_shadow_escapes;
    if (native) {
        ++s_shadow_escapes_native;
        gte_precision_speculative_end();
    }
    g_exec_phase = s_saved.exec_phase;
    // Goes back to the value from before the comparison. The normal path differs: it keeps the
    // value the interpreter's run ended with.
    g_psx_call_bail = s_saved.call_bail;
    s_shadow_scheduler_bail = 0;
    restore_after_native_run();
    leave_shadow();
}

// The hook is cleared before it is called, so a nested call finds null and the pending cycles are
// flushed once only.
void flush_pending_cycles()
{
    if (void (*f)(void) = g_overlay_flush_pending_cycles) {
        g_overlay_flush_pending_cycles = nullptr;
        f();
    }
}

}  // namespace

// Appends text and advances *len by the full formatted length, even when the text was cut. With
// size 100 and *len 90, a text of 30 characters stores 9 and a terminator and leaves *len at 120;
// later calls then write nothing. overlay_json_close accepts such a length and brings it back into
// the buffer.
extern "C" void overlay_json_put(char* buf, size_t size, size_t* len, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    const size_t at = *len < size ? *len : size;
    const int n = std::vsnprintf(buf + at, size - at, format, ap);
    va_end(ap);
    if (n > 0)
        *len += size_t(n);
}

// Appends one record or nothing, and returns 0 when the caller should stop. room is a cheap first
// test, made before formatting; the exact test follows once the length is known. A record of 1024
// characters or more is refused whole.
extern "C" int overlay_json_put_record(char* buf, size_t size, size_t* len, size_t room, const char* format, ...)
{
    if (*len + room >= size)
        return 0;
    char rec[1024];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(rec, sizeof rec, format, ap);
    va_end(ap);
    // Whole records only, with the closing brackets still fitting after them.
    if (n < 0 || size_t(n) >= sizeof rec || *len + size_t(n) + 3 >= size)
        return 0;
    // The copy includes the terminator, so the buffer is a valid string after each record.
    std::memcpy(buf + *len, rec, size_t(n) + 1);
    *len += size_t(n);
    return 1;
}

// Puts the closing text at the end and returns the final length. If it does not fit, it overwrites
// the tail: with size 100, len 99 and "]}", len becomes 97, the brackets take 97 and 98 and the
// terminator takes 99. A size of 0 writes nothing.
extern "C" int overlay_json_close(char* buf, size_t size, size_t len, const char* close)
{
    if (!size)
        return 0;
    const size_t n = std::strlen(close);
    if (len + n >= size)
        len = size > n ? size - 1 - n : 0;
    std::snprintf(buf + len, size - len, "%s", close);
    return int(std::strlen(buf));
}

// ---- switches and gate ------------------------------------------------------------------------

extern "C" void overlay_shadow_read_switches(void)
{
    if (const char* v = std::getenv("PSX_OVERLAY_DIFF"); psx_env_rule_on_when_set(v)) {
        s_diff_mode = 1;
        loader_log("PSX_OVERLAY_DIFF set: native/interp shadow diff ON from boot");
    }
    if (const char* v = std::getenv("PSX_OVERLAY_DIFF_ADDR"); v && v[0]) {
        // Base 0 accepts decimal as well as 0x notation. This sets only the restriction;
        // comparisons still need diff mode to be on.
        s_diff_addr = uint32_t(std::strtoul(v, nullptr, 0));
        loader_log("PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x%08X", s_diff_addr);
    }
}

extern "C" int overlay_loader_set_diff_mode(int on)
{
    s_diff_mode = on ? 1 : 0;
    return s_diff_mode;
}

extern "C" void overlay_loader_set_diff_addr(uint32_t address) { s_diff_addr = address; }

// Says whether this call should go through overlay_shadow_compare. With a diff address set, the
// selected candidates are compared on each call, however often they have passed. Without one, a
// candidate is compared until it reaches 32 passes.
extern "C" int overlay_shadow_wanted(int ci, uint32_t phys)
{
    // The first 64 KiB of RAM belong to the BIOS kernel and are not compared.
    if (!s_diff_mode || phys < 0x10000)
        return 0;
    const OverlayCandidate* c = overlay_cand_get(ci);
    return s_diff_addr ? diff_addr_selects(*c) : c->diff_passes < kDiffPassesToTrust;
}

extern "C" int overlay_shadow_running(void) { return s_in_shadow; }
// Returns -1 unless the native half of a comparison is running.
extern "C" int overlay_shadow_native_candidate(void) { return s_shadow_cand; }
extern "C" void overlay_shadow_note_gated(void) { ++s_diffgate_interp; }
extern "C" int psx_overlay_shadow_diff_active(void) { return s_in_shadow; }

namespace {

// Precise NCLIP stays off while a shadow run compares native code with the interpreter.
[[maybe_unused]] const bool s_gte_shadow_query_filled = [] {
    // The hook is filled during static initialisation, so no start-up call has to install it.
    g_gte_overlay_shadow_run_active = psx_overlay_shadow_diff_active;
    return true;
}();

}  // namespace

// ---- the comparison ---------------------------------------------------------------------------

extern "C" int overlay_shadow_compare(CPUState* ctx, int ci, uint32_t addr)
{
    OverlayCandidate& c = *overlay_cand_mut(ci);

    s_in_shadow = 1;
    s_shadow_epoch = psx_exception_setjmp_epoch();
    // The saves must come before the first run, because an exception or thread switch can leave at
    // any point after it and shadow_escape_cleanup restores from s_saved.
    overlay_loader_get_irq_suppress(&s_saved.suppress, nullptr, nullptr);
    s_saved.native_exec = overlay_loader_get_native_exec();
    overlay_dispatch_set_irq_suppress_flag(1);
    // Native execution is off for both halves and comes back in leave_shadow. The native half
    // calls the candidate's function directly.
    overlay_loader_set_native_exec(0);
    s_saved.mmio_watch = g_shadow_mmio_watch;
    s_saved.exec_phase = g_exec_phase;
    s_saved.call_bail = g_psx_call_bail;
    s_saved.func_addr = g_debug_current_func_addr;
    overlay_dispatch_irq_counts(&s_saved.irq_callcount, &s_saved.irq_suppressed);
    s_shadow_scheduler_bail = 0;
    // No batch is held yet, so an escape from the interpreter's half must not restore one left
    // over from an earlier comparison.
    s_saved.batch_held = 0;

    s_pre_ctx = *ctx;
    CPUState* const pre = &s_pre_ctx;
    const uint32_t ra = ctx->gpr[PSX_REG_RA];
    // Both runs are measured from here. If t0 is 1000 and the interpreter ends at 1450, the native
    // run must also account for 450 cycles, or the result is kind 15.
    const uint64_t t0 = psx_get_cycle_count();

    // The interpreter's run on the real context is the one that counts.
    const bool icache_rec = psx_icache_shadow_record_begin() != 0;
    const bool ls_rec = ls_shadow_record_begin();
    bool reached = true;
    uint32_t pc = addr;
    // One dispatch may stop before the function has returned, so the loop goes on from the new pc
    // until it equals ra or is 0.
    for (bool first = true;; first = false) {
        ctx->pc = 0;
        if (!dirty_ram_dispatch(ctx, pc, ra)) {
            if (first) {
                // Nothing ran: the caller's own interpreter path takes the function.
                ls_shadow_abort();
                psx_icache_shadow_abort();
                *ctx = *pre;
                        ++s_shadow_skipped_dev;
                leave_shadow();
                return 0;
            }
            // Code after the first step could not be dispatched. The work done so far has already
            // changed the real context, so it stands, but it is no complete run to compare with.
            reached = false;
            break;
        }
        psx_rfe_escape_check(ctx);
        pc = ctx->pc;
        if (pc == ra || pc == 0)
            break;
        if (g_psx_call_bail) {
            reached = false;
            break;
        }
    }
    uint32_t trace_ops = 0, saw_exception = 0;
    // The recording is ended whatever the other flags say, because that call comes first in the
    // condition.
    const bool rec_ok = ls_shadow_record_end(&trace_ops, &saw_exception) && icache_rec && ls_rec && reached;
    // The value the real run ended with. The native half clears and may set the flag, so this is
    // written back afterwards.
    const uint32_t interp_bail = g_psx_call_bail;

    ++s_shadow_calls;
    s_interp_ctx = *ctx;
    CPUState* const interp = &s_interp_ctx;
    const uint64_t t1 = psx_get_cycle_count();

    // An incomplete recording or an exception leaves nothing reliable to compare. The
    // interpreter's result is kept and the candidate gains no pass and no divergence.
    if (!rec_ok || saw_exception) {
        ++s_shadow_skipped_dev;
        psx_icache_shadow_abort();
        leave_shadow();
        return 1;
    }

    // The native run on a copy, its loads answered from the recording. The cycles batched by the
    // interpreter's run belong to the real count: they are held back so that the native run's
    // count starts at t0 and they are not lost when the replayed count is dropped.
    s_saved.batch = g_psx_cyc_batch;
    s_saved.batch_limit = g_psx_cyc_batch_limit;
    s_saved.batch_held = 1;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    s_native_ctx = *pre;
    CPUState* const copy = &s_native_ctx;
    const bool ls_rep = ls_shadow_replay_begin();
    const bool ic_rep = psx_icache_shadow_replay_begin() != 0;
    const bool cyc_rep = psx_cycle_replay_begin(t0) != 0;
    bool native_ran = false;
    int sched_bail = 0;
    g_psx_call_bail = 0;
    // All four replays must have started before the native function may run, since without them
    // its loads, instruction cache, cycles and GTE effects would reach the real state. If one
    // fails, native_ran stays false and the result is kind 16.
    if (ls_rep && ic_rep && cyc_rep && gte_replay_side_effects_begin()) {
        // From here an escape is charged to the candidate.
        s_shadow_cand = ci;
        void (*const prev_flush)(void) = g_overlay_flush_pending_cycles;
        if (prev_flush)
            prev_flush();
        // The hook points to the flush function of the candidate's owner while its code runs. It
        // may have been cleared by the time the function returns, so it is tested before the last
        // call.
        g_overlay_flush_pending_cycles = overlay_loader_owner_flush(c.owner);
        const int32_t phase = g_exec_phase;
        // Phase 2 covers the direct call of the candidate, phase 3 the dispatches that follow it.
        // The earlier phase is put back after both.
        g_exec_phase = 2;
        g_native_bad_entry_flag = 0;
        c.fn(copy);
        // Code entered where it does not resume has not run: nothing to compare.
        const bool bad_entry = g_native_bad_entry_flag != 0;
        g_native_bad_entry_flag = 0;
        if (g_overlay_flush_pending_cycles)
            g_overlay_flush_pending_cycles();
        g_overlay_flush_pending_cycles = prev_flush;
        // Follows the native run to ra as the interpreter's loop did. If the step cap ends it,
        // copy->pc is neither 0 nor ra, so a clean replay is still reported as kind 1.
        for (int steps = 0; !bad_entry && copy->pc != 0 && copy->pc != ra && !g_psx_call_bail && steps < kNativeStepCap; ++steps) {
            const uint32_t next = copy->pc;
            copy->pc = 0;
            g_exec_phase = 3;
            psx_dispatch_call(copy, next, ra);
            if (copy->pc == 0 || g_psx_call_bail)
                break;
        }
        sched_bail = s_shadow_scheduler_bail;
        s_shadow_cand = -1;
        g_exec_phase = phase;
        gte_replay_side_effects_end();
        native_ran = !bad_entry;
    }
    // Cycles still in the batch have not reached the replayed count, so they are added here,
    // before the interpreter's batch is put back over them.
    const uint64_t t2 = psx_cycle_replay_end() + g_psx_cyc_batch;
    g_psx_cyc_batch = s_saved.batch;
    g_psx_cyc_batch_limit = s_saved.batch_limit;
    s_saved.batch_held = 0;

    psx_icache_shadow_replay_end();
    uint32_t replay_ops = 0, tkind = 0, tpc = 0, taddr = 0, texp = 0, tact = 0;
    // The replay is ended only if it began. It fails when the native run's traffic departs from
    // the recording, and then hands back the details of the mismatch.
    const bool replay_ok = ls_rep && ls_shadow_replay_end(&replay_ops, &tkind, &tpc, &taddr, &texp, &tact);
    psx_icache_shadow_abort();
    g_psx_call_bail = interp_bail;
    restore_after_native_run();

    Difference d;
    // Registers are compared only after a clean replay. Once the native run has received or made
    // different accesses, register differences are just consequences.
    if (native_ran && replay_ok)
        d = compare_contexts(*copy, *interp, ra, t2 - t0, t1 - t0);
    else
        d.kind = 16;
    // Even a run that matched is rejected if it tried to switch threads, because it was stopped
    // early by the bail flag.
    if (!d.kind && sched_bail)
        d.kind = 18;

    if (!d.kind) {
        // The count stops at the threshold, so candidates that are compared without end through
        // the diff address do not run it up.
        if (c.diff_passes < kDiffPassesToTrust)
            ++c.diff_passes;
    } else {
        c.diff_passes = 0;
        c.device_touch = 1;
        ++s_shadow_divs;
        // A thread switch inside native code is treated more severely than a wrong value: the
        // candidate is blocked, not merely set back to 0 passes.
        if (sched_bail) {
            overlay_cand_block(ci);
            loader_log("blacklist shadow scheduler divergence 0x%08X", c.entry);
        }
        if (!s_detail_captured) {
            s_detail_captured = 1;
            s_detail.addr = c.entry;
            // If the native function could not be started, the copy still holds the registers from
            // before the call, and those are what appears as native.
            for (int i = 0; i < 32; ++i) {
                s_detail.native[i] = copy->gpr[i];
                s_detail.interp[i] = interp->gpr[i];
            }
            s_detail.hi_native = copy->hi;
            s_detail.hi_interp = interp->hi;
            s_detail.lo_native = copy->lo;
            s_detail.lo_interp = interp->lo;
        }
        if (s_sdiv_n < kSdivCap && count_records_of(c.entry) < kSdivPerEntry) {
            ShadowDiv& r = s_sdiv[s_sdiv_n++];
            r = {};
            // seq is the number of the comparison, not of the record, so gaps between records show
            // how many comparisons lay between them.
            r.seq = s_shadow_calls;
            r.addr = c.entry;
            r.kind = d.kind;
            r.index = d.index;
            r.cycle_native = t2 - t0;
            r.cycle_interp = t1 - t0;
            r.trace_ops = trace_ops;
            r.replay_ops = replay_ops;
            r.trace_kind = replay_ok ? 0 : int32_t(tkind);
            r.trace_pc = tpc;
            r.trace_addr = taddr;
            // The replay names the replaying run's value first, the recorded one second.
            r.trace_expected = tact;
            r.trace_actual = texp;
            r.reg = d.reg;
            r.reg_native = d.native;
            r.reg_interp = d.interp;
            // Without a native run the copy holds old values, so the flags stay 0.
            r.hi = native_ran && copy->hi != interp->hi;
            r.lo = native_ran && copy->lo != interp->lo;
        }
    }
    leave_shadow();
    return 1;
}

// ---- escapes ----------------------------------------------------------------------------------

extern "C" void overlay_loader_shadow_escape_fixup(uint64_t exception_epoch)
{
    flush_pending_cycles();
    if (s_in_shadow && s_shadow_epoch >= exception_epoch)
        shadow_escape_cleanup();
}

// A scheduler escape has no epoch to compare, so a running comparison is always ended.
extern "C" void overlay_loader_shadow_scheduler_escape_fixup(void)
{
    flush_pending_cycles();
    if (s_in_shadow)
        shadow_escape_cleanup();
}

// Returns 1 only in the native half, after asking that run to stop: the bail flag ends the
// dispatch loop in overlay_shadow_compare, which then blocks the candidate. In the interpreter's
// half, or with no comparison running, it returns 0 and changes nothing.
extern "C" int overlay_loader_shadow_native_thread_switch_bail(void)
{
    if (!s_in_shadow || s_shadow_cand < 0)
        return 0;
    s_shadow_scheduler_bail = 1;
    g_psx_call_bail = 1;
    return 1;
}

// ---- fingerprint log --------------------------------------------------------------------------

extern "C" bool overlay_fp_enabled(void)
{
    static PsxEnvSwitch s_fp_log{"PSX_OVERLAY_FP_LOG", psx_env_rule_on_when_set};
    return psx_env_get(&s_fp_log) != 0;
}

// Taken before a call, because overlay_fp_log needs the old registers after ctx has been
// overwritten.
extern "C" void overlay_regs_snap(OverlayRegsSnapshot* snap, const CPUState* ctx)
{
    std::memcpy(snap->gpr, ctx->gpr, sizeof snap->gpr);
    snap->hi = ctx->hi;
    snap->lo = ctx->lo;
}

extern "C" uint32_t overlay_regs_crc(const CPUState* ctx) { return crc_regs(ctx->gpr, ctx->hi, ctx->lo); }

// Adds one call to the ring and returns the CRC of the registers after it. After 65536 calls the
// oldest record is overwritten, while seq goes on counting from 0 without a wrap.
extern "C" uint32_t overlay_fp_log(uint32_t address, const OverlayRegsSnapshot* before, const CPUState* ctx, int native)
{
    FpRecord& r = s_fp[s_fp_seq % kFpCap];
    r.seq = s_fp_seq++;
    r.cycle = psx_get_cycle_count();
    r.addr = address & kPhysMask;
    r.native = native ? 1u : 0u;
    std::memcpy(r.in_regs, before->gpr, sizeof before->gpr);
    r.in_regs[32] = before->hi;
    r.in_regs[33] = before->lo;
    std::memcpy(r.out_regs, ctx->gpr, sizeof ctx->gpr);
    r.out_regs[32] = ctx->hi;
    r.out_regs[33] = ctx->lo;
    r.in_crc = crc_regs(before->gpr, before->hi, before->lo);
    r.out_crc = crc_regs(ctx->gpr, ctx->hi, ctx->lo);
    return r.out_crc;
}

// Writes the log as a JSON array, oldest record first, and returns the number of records. An empty
// log still gives a file and returns 0; a missing path or a failed write gives -1.
extern "C" int overlay_loader_write_fp_file(const char* path)
{
    if (!path || !path[0])
        return -1;
    const uint64_t n = s_fp_seq < kFpCap ? s_fp_seq : kFpCap;
    std::string out;
    // Only an estimate to limit reallocation: each side takes 34 values of 12 characters and 33
    // commas, 441 in all, so both sides need 882.
    out.reserve(size_t(n) * 900 + 4);
    out += '[';
    char line[1024];
    for (uint64_t k = 0; k < n; ++k) {
        // After 70000 calls n is 65536, so k = 0 reads slot 4464, which holds seq 4464, the oldest
        // one left.
        const FpRecord& r = s_fp[(s_fp_seq - n + k) % kFpCap];
        int len = std::snprintf(line, sizeof line,
                                "%s{\"seq\":%" PRIu64 ",\"cycle\":%" PRIu64
                                ",\"addr\":\"0x%08X\",\"in\":\"0x%08X\",\"out\":\"0x%08X\",\"native\":%u,\"in_regs\":[",
                                k ? ",\n" : "", r.seq, r.cycle, r.addr, r.in_crc, r.out_crc, r.native);
        out.append(line, size_t(len));
        for (int side = 0; side < 2; ++side) {
            const uint32_t* regs = side ? r.out_regs : r.in_regs;
            for (int i = 0; i < 34; ++i) {
                char* p = line;
                if (i)
                    *p++ = ',';
                *p++ = '"';
                *p++ = '0';
                *p++ = 'x';
                // Takes the digits from the top four bits down, which gives eight upper-case
                // digits with leading zeros.
                for (int shift = 28; shift >= 0; shift -= 4)
                    *p++ = "0123456789ABCDEF"[(regs[i] >> shift) & 0xFu];
                *p++ = '"';
                out.append(line, size_t(p - line));
            }
            out += side ? "]}" : "],\"out_regs\":[";
        }
    }
    out += "]\n";
    char err[256];
    if (!host_fs_publish(path, out.data(), out.size(), err, sizeof err))
        return -1;
    return int(n);
}

// ---- native ring and hot table ----------------------------------------------------------------

extern "C" uint32_t overlay_native_ring_begin(uint32_t address, uint32_t expected_crc)
{
    const uint32_t pos = s_nring_pos;
    s_nring[pos] = {address, expected_crc, uint32_t(s_frame_count), ++s_nring_seq, 0};
    s_nring_pos = (pos + 1) % kNringCap;
    ++s_native_calls_total;
    return pos;
}

extern "C" void overlay_native_ring_end(uint32_t position)
{
    // The bound lets a caller pass an out-of-range position without effect.
    if (position < kNringCap)
        s_nring[position].returned = 1;
}

extern "C" void overlay_hot_note(uint32_t entry)
{
    if (!hot_enabled())
        return;
    // Each entry has one possible slot. The shift drops the two alignment bits and the mask
    // matches kHotSlots, so the two must change together. Entries 0x400 apart share a slot:
    // 0x10000 and 0x10400 both give 0. The newcomer replaces the old entry and starts at 1, so the
    // counts are approximate.
    HotSlot& s = s_native_hot[((entry >> 2) * 0xB1u) & 0xFFu];
    if (s.entry != entry)
        s = {entry, 1};
    else
        ++s.count;
}

// Reports the busiest entry since the last call and starts a new interval. On a tie the lower slot
// wins. With the switch off, or no calls, both results are 0, and either pointer may be null.
extern "C" void overlay_loader_take_hot_native(uint32_t* owner, uint64_t* activations)
{
    uint32_t best_entry = 0;
    uint64_t best = 0;
    if (hot_enabled()) {
        for (HotSlot& s : s_native_hot) {
            if (s.count > best) {
                best = s.count;
                best_entry = s.entry;
            }
        }
        // Only the counts are cleared. The entries stay, so a function that is still running
        // continues in its slot.
        for (HotSlot& s : s_native_hot)
            s.count = 0;
    }
    if (owner)
        *owner = best_entry;
    if (activations)
        *activations = best;
}

// ---- figures and dumps ------------------------------------------------------------------------

extern "C" void overlay_loader_get_shadow_summary(uint64_t* runs, uint64_t* divergences, uint32_t* first_divergent)
{
    if (runs)
        *runs = s_shadow_calls;
    if (divergences)
        *divergences = s_shadow_divs;
    if (first_divergent)
        *first_divergent = s_detail_captured ? s_detail.addr : 0;
}

extern "C" void overlay_shadow_get_figures(OverlayShadowFigures* out)
{
    if (!out)
        return;
    *out = {s_shadow_calls,  s_shadow_divs,          s_shadow_skipped_dev, s_diffgate_interp,
            s_shadow_escapes, s_shadow_escapes_native, s_native_calls_total, s_sdiv_n};
}

extern "C" void overlay_loader_dump_shadow(char* buf, size_t size)
{
    if (!buf || !size)
        return;
    size_t len = 0;
    overlay_json_put(buf, size, &len,
        "{\"diff_mode\":%d,\"shadow_calls\":%" PRIu64 ",\"divergences\":%" PRIu64 ",\"skipped_device\":%" PRIu64
        ",\"interior_gated\":%" PRIu64 ",\"in_shadow\":%d,\"native_exec\":%d,\"escapes\":%" PRIu64
        ",\"escapes_native\":%" PRIu64 ",\"records\":[",
        s_diff_mode, s_shadow_calls, s_shadow_divs, s_shadow_skipped_dev, s_diffgate_interp, s_in_shadow,
        overlay_loader_get_native_exec(), s_shadow_escapes, s_shadow_escapes_native);
    for (int i = 0; i < s_sdiv_n; ++i) {
        const ShadowDiv& r = s_sdiv[i];
        // Stops at the first record that does not fit. Since the table is in order of occurrence,
        // a small buffer keeps the earliest divergences.
        if (!overlay_json_put_record(buf, size, &len, 200,
            "%s{\"seq\":%" PRIu64 ",\"addr\":\"0x%08X\",\"kind\":%d,\"index\":%d,\"cycle_native\":%" PRIu64
            ",\"cycle_interp\":%" PRIu64 ",\"trace_ops\":%u,\"replay_ops\":%u,\"trace_kind\":%d,\"trace_pc\":\"0x%08X\","
            "\"trace_addr\":\"0x%08X\",\"trace_expected\":\"0x%08X\",\"trace_actual\":\"0x%08X\",\"reg\":%d,"
            "\"reg_native\":\"0x%08X\",\"reg_interp\":\"0x%08X\",\"hi\":%d,\"lo\":%d,\"ram_off\":-1,\"ram_native\":"
            "\"0x00000000\",\"ram_interp\":\"0x00000000\"}",
            i ? "," : "", r.seq, r.addr, r.kind, r.index, r.cycle_native, r.cycle_interp, r.trace_ops, r.replay_ops,
            r.trace_kind, r.trace_pc, r.trace_addr, r.trace_expected, r.trace_actual, r.reg, r.reg_native,
            r.reg_interp, r.hi, r.lo))
            break;
    }
    overlay_json_close(buf, size, len, "]}");
}

extern "C" void overlay_loader_dump_shadow_detail(char* buf, size_t size)
{
    if (!buf || !size)
        return;
    size_t len = 0;
    overlay_json_put(buf, size, &len, "{\"captured\":%d,\"addr\":\"0x%08X\",\"regs\":[", s_detail_captured,
        s_detail_captured ? s_detail.addr : 0u);
    bool first = true;
    // Lists only the registers that differ, and none before the first capture. The first flag
    // places the commas, since the loop index cannot tell whether something was already written.
    for (int i = 0; s_detail_captured && i < 32; ++i) {
        if (s_detail.native[i] == s_detail.interp[i])
            continue;
        overlay_json_put(buf, size, &len, "%s{\"r\":%d,\"name\":\"%s\",\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}",
            first ? "" : ",", i, kRegNames[i], s_detail.native[i], s_detail.interp[i]);
        first = false;
    }
    overlay_json_put(buf, size, &len,
        "],\"hi\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"},\"lo\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}}",
        s_detail.hi_native, s_detail.hi_interp, s_detail.lo_native, s_detail.lo_interp);
}

extern "C" int overlay_loader_dump_native_ring(char* buf, int size)
{
    if (!buf || size <= 0)
        return 0;
    const size_t cap = size_t(size);
    size_t len = 0;
    const OverlayDispatchCounts* counts = overlay_dispatch_counts();
    overlay_json_put(buf, cap, &len,
        "{\"native_exec\":%d,\"calls_total\":%" PRIu64 ",\"would_run\":%" PRIu64 ",\"in_progress\":\"0x%08X\","
        "\"recent\":[",
        overlay_loader_get_native_exec(), s_native_calls_total, counts->would_native,
        overlay_loader_native_inprogress());
    for (uint32_t k = 0; k < kNringCap; ++k) {
        // Walks back from the newest entry. Adding kNringCap first keeps the unsigned index from
        // going below 0: with s_nring_pos 0 and k 0 it gives slot 16383. Slots fill in order, so
        // the first one with seq 0 ends the list.
        const NringRecord& r = s_nring[(s_nring_pos + kNringCap - 1 - k) % kNringCap];
        if (r.seq == 0 ||
            !overlay_json_put_record(
                buf, cap, &len, 140,
                "%s{\"addr\":\"0x%08X\",\"crc\":\"0x%08X\",\"frame\":%u,\"seq\":%" PRIu64 ",\"returned\":%u}",
                k ? "," : "", r.addr, r.crc, r.frame, r.seq, r.returned))
            break;
    }
    return overlay_json_close(buf, cap, len, "]}");
}

// Resets the switches, counters and tables. It does not restore s_saved, so it does not take the
// place of leave_shadow for a comparison in progress.
extern "C" void overlay_shadow_forget_all(void)
{
    s_diff_mode = 0;
    s_diff_addr = 0;
    s_in_shadow = 0;
    s_shadow_cand = -1;
    s_shadow_scheduler_bail = 0;
    s_shadow_calls = s_shadow_divs = s_shadow_skipped_dev = s_diffgate_interp = 0;
    s_shadow_escapes = s_shadow_escapes_native = s_native_calls_total = 0;
    s_sdiv_n = 0;
    s_detail_captured = 0;
    s_detail = {};
    // Resetting the counter empties the fingerprint log, because the writer takes its length from
    // it. The native ring does need clearing, as its dump recognises unused slots by seq 0.
    s_fp_seq = 0;
    s_nring_pos = 0;
    s_nring_seq = 0;
    std::memset(s_nring, 0, sizeof s_nring);
    std::memset(s_native_hot, 0, sizeof s_native_hot);
}
