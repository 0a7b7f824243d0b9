// Load/store shadow comparison: a record of every guest access of one run, a replay of another run
// against it, and the block- and function-level lockstep checks built on the two.
#include "psx/ls_shadow.h"

#include "psx/cpu_state.h"
#include "psx/frame_count.h"
#include "psx/interp.h"
#include "psx/interrupts.h"
#include "psx/memory.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// The guest bus tests this on hooked accesses: 0 passes them through, 1 logs them to the trace, 2
// answers reads from the trace and checks writes against it, without touching RAM or devices.
int32_t g_ls_mode = 0;
// Raised together with mode 2. The entry points below refuse to start while it is set, so a replay
// that reaches a leader or a function entry cannot overwrite the trace it is reading.
int32_t g_ls_replay_active = 0;
// A depth rather than a flag, so suppressed regions may nest. While it is above zero the bus still
// performs guest accesses but leaves them out of the recording.
int32_t g_ls_suppress_record = 0;
// While nonzero, ls_at_leader starts no new block recording.
int32_t g_ls_dirty_observe = 0;

namespace {

// One access in program order. For a read, value is what the bus returned; for a write, it is the
// stored value already cut to the access width, so a byte store of 0x12345678 is held as 0x78.
struct LsOp {
    uint8_t kind;  // 0 read, 1 write
    uint8_t width;
    uint32_t addr, value;
};

constexpr uint32_t kTraceCap = 65536;
constexpr uint32_t kDivTraceCap = 48;
constexpr uint32_t kBlockStepCap = 512;
constexpr uint32_t kFuncStepCap = 250000;
constexpr uint32_t kPhysMask = 0x1FFFFFFF;
constexpr uint32_t kKseg0 = 0x80000000;

// One trace serves the shadow protocol, the block check and the function check. They have no
// storage of their own to record into, which is why each start tests that none of the others is
// running.
LsOp s_ls_trace[kTraceCap];
// The first counts recorded operations, the second is the replay's position in them. A replay that
// matched completely ends with the two equal.
uint32_t s_ls_trace_n = 0, s_ls_trace_idx = 0;
// Overflow means that operations past the capacity were dropped; unreplayable means that a store
// had an effect the trace cannot hold; replay_done means that the replay asked for an operation
// after the last recorded one.
bool s_ls_overflow = false, s_ls_unreplayable = false, s_ls_replay_done = false;

// First mismatch of the running replay.
bool s_ls_mismatch = false;
// Kind 1 is a read that differs from the recorded operation in type, width or address, 2 is the
// same for a write, and 3 is a write to the right place with another value.
uint32_t s_ls_m_kind = 0, s_ls_m_pc = 0, s_ls_m_addr = 0, s_ls_m_exp = 0, s_ls_m_act = 0;
// The replaying instruction, set by interpreted replays before each instruction.
uint32_t s_ls_cur_pc = 0;

int s_ls_shadow_owner = 0;  // 0 idle, 1 recording, 2 replaying
bool s_ls_shadow_saw_exception = false;

// ---- block lockstep ----
struct BlockDivergence {
    uint8_t found;
    uint32_t kind, frame, block, pc, addr, expected, actual;
    uint64_t blocks_checked;
};
// Both ends of the frame window are inclusive, and an upper end of 0 switches the check off.
uint32_t s_ls_frame_lo = 0, s_ls_frame_hi = 0;
// s_ls_prev_valid says that a block is being recorded and that s_ls_R0 and s_ls_block describe its
// start.
bool s_ls_record_only = false, s_ls_prev_valid = false;
uint32_t s_ls_block = 0;
CPUState s_ls_R0;
BlockDivergence s_ls_div = {};
int s_ls_div_idx = -1;
uint32_t s_ls_div_trace_n = 0;
LsOp s_ls_div_trace[kDivTraceCap];

// ---- function lockstep ----
struct FuncDivergence {
    uint32_t found, kind, frame, entry, pc, addr, expected, actual, reg;
    uint64_t segments_checked, skipped_irq, skipped_overflow, skipped_unhandled, skipped_conflict, skipped_disabled;
    uint32_t trace_ops, replay_ops, steps;
};
uint32_t s_lsf_frame_lo = 0, s_lsf_frame_hi = 0;
bool s_lsf_record_only = false, s_lsf_active = false, s_lsf_saw_irq = false, s_lsf_recording = false;
// The dispatch entry is the address given to ls_func_enter and pairs the exit with it. s_lsf_entry
// is replaced by the first leader reached, where the register snapshot is taken and the replay has
// to start.
uint32_t s_lsf_dispatch_entry = 0, s_lsf_entry = 0, s_lsf_frame = 0;
CPUState s_lsf_R0;
FuncDivergence s_lsf_div = {};
int s_lsf_div_idx = -1;
uint32_t s_lsf_div_trace_n = 0;
LsOp s_lsf_div_trace[kDivTraceCap];

// Indexed by the numeric kind stored in BlockDivergence, so the order of the names is part of the
// encoding.
const char* const kBlockKinds[] = {"none",      "reg",       "hi",         "lo",
                                   "write-val", "read-addr", "write-addr", "trace-exhausted",
                                   "compiled-extra-ops", "path-cap"};
// Indexed by FuncKind, with 0 for no divergence; a new kind needs its name at the same position
// here and a higher bound in ls_get_func_json.
const char* const kFuncKinds[] = {"none",      "gpr",        "hi",              "lo",
                                  "pc",        "write-val",  "read-addr",       "write-addr",
                                  "trace-exhausted", "trace-leftover", "path-cap", "unsupported"};

enum FuncKind : uint32_t {
    kFuncGpr = 1,
    kFuncHi = 2,
    kFuncLo = 3,
    kFuncPc = 4,
    kFuncWriteVal = 5,
    kFuncReadAddr = 6,
    kFuncWriteAddr = 7,
    kFuncTraceExhausted = 8,
    kFuncTraceLeftover = 9,
    kFuncPathCap = 10,
    kFuncUnsupported = 11,
};

uint32_t current_frame() { return uint32_t(s_frame_count); }

// Empties the trace by resetting its counters. The old operations stay in the array but lie beyond
// s_ls_trace_n and are not read.
void clear_record()
{
    s_ls_trace_n = 0;
    s_ls_trace_idx = 0;
    s_ls_overflow = false;
    s_ls_unreplayable = false;
    s_ls_replay_done = false;
}

// Rewinds the replay to the first operation and forgets the last verdict, but keeps s_ls_trace_n,
// so the recorded trace can be replayed after it.
void clear_mismatch()
{
    s_ls_mismatch = false;
    s_ls_m_kind = s_ls_m_pc = s_ls_m_addr = s_ls_m_exp = s_ls_m_act = 0;
    s_ls_replay_done = false;
    s_ls_trace_idx = 0;
}

void append(uint8_t kind, uint8_t width, uint32_t addr, uint32_t value)
{
    // A full trace keeps its first 65536 operations and raises the flag instead of wrapping, since
    // a replay has to start from the first access.
    if (s_ls_trace_n >= kTraceCap) {
        s_ls_overflow = true;
        return;
    }
    s_ls_trace[s_ls_trace_n++] = {kind, width, addr, value};
}

void note_mismatch(uint32_t kind, uint32_t addr, uint32_t expected, uint32_t actual)
{
    // Later mismatches are mostly consequences of the first, so the first one stays on record.
    if (s_ls_mismatch)
        return;
    s_ls_mismatch = true;
    s_ls_m_kind = kind;
    s_ls_m_pc = s_ls_cur_pc;
    s_ls_m_addr = addr;
    s_ls_m_exp = expected;
    s_ls_m_act = actual;
}

// Saves up to 48 operations from the start of the trace, because the next recording reuses the
// shared array while the report must outlive it.
uint32_t copy_div_trace(LsOp* out)
{
    const uint32_t n = std::min(s_ls_trace_n, kDivTraceCap);
    std::memcpy(out, s_ls_trace, n * sizeof(LsOp));
    return n;
}

// Interpreter state a replay must leave as it found it.
struct ReplayGuard {
    uint8_t unsupported_seen;
    uint32_t unsupported_pc, unsupported_insn;
    const char* unsupported_reason;
    uint32_t last_store_pc, current_func;
    int32_t exec_phase;
    LoadDelayRecord ld;

    // Saves the live interpreter state, then switches the bus to replay. The pending load is saved
    // and discarded, since it belongs to the real run and would otherwise land in the replay's
    // private registers.
    void enter()
    {
        unsupported_seen = g_unsupported_seen;
        unsupported_pc = g_unsupported_pc;
        unsupported_insn = g_unsupported_insn;
        unsupported_reason = g_unsupported_reason;
        last_store_pc = g_debug_last_store_pc;
        current_func = g_debug_current_func_addr;
        exec_phase = g_exec_phase;
        dirty_ram_ld_delay_save(&ld);
        dirty_ram_ld_delay_discard();
        g_exec_phase = 1;
        g_ls_replay_active = 1;
        g_ls_mode = 2;
        clear_mismatch();
    }
    // A load still in flight at the end lands in the replay's own registers.
    void leave(CPUState* local)
    {
        // The order matters: the replay's own pending load is flushed into its local registers
        // first, and then the real run's pending load is put back. Reversed, the real load would
        // go into the throwaway state.
        dirty_ram_ld_delay_flush(local);
        dirty_ram_ld_delay_restore(&ld);
        g_ls_mode = 0;
        g_ls_replay_active = 0;
        g_exec_phase = exec_phase;
        g_unsupported_seen = unsupported_seen;
        g_unsupported_pc = unsupported_pc;
        g_unsupported_insn = unsupported_insn;
        g_unsupported_reason = unsupported_reason;
        g_debug_last_store_pc = last_store_pc;
        g_debug_current_func_addr = current_func;
    }
};

void stop_block_recording()
{
    // Mode 1 is cleared only if this check owns the recording, so a shadow or function recording
    // in progress is left alone.
    if (s_ls_prev_valid && g_ls_mode == 1)
        g_ls_mode = 0;
    s_ls_prev_valid = false;
}

// Re-runs the recorded block in the interpreter up to the leader at `pc`; true on a divergence.
bool replay_block(uint32_t pc)
{
    // The replay works on a copy of the registers taken at the block's start. Its loads come from
    // the trace and its stores are only compared, so the live machine does not move.
    CPUState local = s_ls_R0;
    ReplayGuard guard;
    guard.enter();
    uint32_t cur = s_ls_block | kKseg0;
    for (uint32_t n = 0; n < kBlockStepCap; ++n) {
        uint32_t w = 0, next = cur + 4;
        // Cleared before each instruction so that a flag left from earlier does not end the walk;
        // the guard restores the original value.
        g_unsupported_seen = 0;
        if (!interp_fetch(cur, &w))
            break;
        s_ls_cur_pc = cur;
        const int r = exec_one_fetched(&local, cur, w, &next);
        if (r == 1 || g_unsupported_seen || s_ls_mismatch || s_ls_replay_done)
            break;
        cur = next;
        // Tested after an instruction has run, so a block that branches back to its own start is
        // still executed once. Segment bits are masked off, so 0x00010000 and 0x80010000 count as
        // the same leader.
        if ((cur & kPhysMask) == (pc & kPhysMask))
            break;
    }
    const bool mismatch = s_ls_mismatch, over_read = s_ls_replay_done;
    guard.leave(&local);
    ++s_ls_div.blocks_checked;
    if (!mismatch && !over_read)
        return false;
    s_ls_div_trace_n = copy_div_trace(s_ls_div_trace);
    s_ls_div_idx = int(s_ls_trace_idx);
    if (!s_ls_div.found) {
        s_ls_div.found = 1;
        // Translates hook kinds into indexes of kBlockKinds: 1 becomes 5 (read-addr), 2 becomes 6
        // (write-addr) and 3 becomes 4 (write-val). Without a mismatch the replay ran past the end
        // of the trace, which is 7.
        s_ls_div.kind = !mismatch ? 7 : s_ls_m_kind == 1 ? 5 : s_ls_m_kind == 2 ? 6 : s_ls_m_kind == 3 ? 4 : 7;
        s_ls_div.frame = current_frame();
        s_ls_div.block = s_ls_block;
        s_ls_div.pc = mismatch ? s_ls_m_pc : s_ls_cur_pc;
        s_ls_div.addr = mismatch ? s_ls_m_addr : 0;
        // For an exhausted trace there is no address pair to show, so the recorded count and the
        // replay position take the two fields.
        s_ls_div.expected = mismatch ? s_ls_m_exp : s_ls_trace_n;
        s_ls_div.actual = mismatch ? s_ls_m_act : s_ls_trace_idx;
    }
    return true;
}

void record_func_divergence(uint32_t kind, uint32_t frame, uint32_t entry, uint32_t pc, uint32_t addr,
                            uint32_t expected, uint32_t actual, uint32_t reg, uint32_t steps)
{
    // The first divergence is kept. Callers rely on this and report several conditions in a row,
    // of which the earliest one wins.
    if (s_lsf_div.found)
        return;
    s_lsf_div.found = 1;
    s_lsf_div.kind = kind;
    s_lsf_div.frame = frame;
    s_lsf_div.entry = entry;
    s_lsf_div.pc = pc;
    s_lsf_div.addr = addr;
    s_lsf_div.expected = expected;
    s_lsf_div.actual = actual;
    s_lsf_div.reg = reg;
    s_lsf_div.trace_ops = s_ls_trace_n;
    s_lsf_div.replay_ops = s_ls_trace_idx;
    s_lsf_div.steps = steps;
    s_lsf_div_idx = int(s_ls_trace_idx);
    s_lsf_div_trace_n = copy_div_trace(s_lsf_div_trace);
}

// Appends formatted text while keeping the running length inside the buffer.
struct JsonOut {
    char* buf;
    int size;
    int len = 0;
    void put(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        // One byte is held back for the terminator. Once the text is full, further calls do
        // nothing.
        if (len >= size - 1)
            return;
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(buf + len, size_t(size - len), fmt, ap);
        va_end(ap);
        // vsnprintf returns the length the text would have had, so a truncated write has to be
        // clamped: with size 100, len 90 and 30 bytes wanted, len becomes 99, not 120.
        if (n > 0)
            len = std::min(len + n, size - 1);
    }
    void trace(const LsOp* ops, uint32_t n)
    {
        // An entry takes at most 23 characters, comma included, so stopping at 48 free bytes
        // leaves room for the closing brackets after the last entry.
        for (uint32_t i = 0; i < n && size - len > 48; ++i)
            put("%s\"%c%d:%08X=%08X\"", i ? "," : "", ops[i].kind ? 'W' : 'R', int(ops[i].width), ops[i].addr,
                ops[i].value);
        put("]}");
    }
};

}  // namespace

// ---- bus hooks ----

extern "C" uint32_t ls_read_hook(uint32_t addr, uint8_t width, uint32_t value)
{
    if (g_ls_mode == 1) {
        append(0, width, addr, value);
        return value;
    }
    if (g_ls_mode != 2)
        return value;
    // An access after the last recorded one ends the replay through s_ls_replay_done. The returned
    // 0 is a filler for the instruction still in progress.
    if (s_ls_trace_idx >= s_ls_trace_n) {
        s_ls_replay_done = true;
        return 0;
    }
    const LsOp& op = s_ls_trace[s_ls_trace_idx];
    // Type, width and address must agree before the position advances. The replay then receives
    // the recorded value, so it sees the same input as the recorded run even if memory has changed
    // since.
    if (op.kind == 0 && op.width == width && op.addr == addr) {
        ++s_ls_trace_idx;
        return op.value;
    }
    // Expected holds the address the replay asked for and actual the recorded one. The position
    // stays on the operation that failed.
    note_mismatch(1, addr, addr, op.addr);
    return 0;
}

extern "C" void ls_write_hook(uint32_t addr, uint8_t width, uint32_t value)
{
    if (g_ls_mode == 1) {
        append(1, width, addr, value);
        return;
    }
    if (g_ls_mode != 2)
        return;
    if (s_ls_trace_idx >= s_ls_trace_n) {
        s_ls_replay_done = true;
        return;
    }
    const LsOp& op = s_ls_trace[s_ls_trace_idx];
    if (op.kind == 1 && op.width == width && op.addr == addr) {
        // A differing value is noted, yet the operation counts as consumed because it was the
        // right store. Expected is the replay's value, actual the recorded one.
        if (op.value != value)
            note_mismatch(3, addr, value, op.value);
        ++s_ls_trace_idx;
        return;
    }
    note_mismatch(2, addr, addr, op.addr);
}

extern "C" void ls_shadow_record_unreplayable(void) { s_ls_unreplayable = true; }

// Tells a recording in progress that an exception was taken. The shadow protocol hands this to its
// caller, while the function check skips the segment.
extern "C" void ls_note_exception_entry(void)
{
    if (s_ls_shadow_owner == 1)
        s_ls_shadow_saw_exception = true;
    if (s_lsf_active)
        s_lsf_saw_irq = true;
}

extern "C" void ls_suppress_begin(void) { ++g_ls_suppress_record; }

extern "C" void ls_suppress_end(void)
{
    // An end without a matching begin is ignored, which keeps the depth from going negative.
    if (g_ls_suppress_record > 0)
        --g_ls_suppress_record;
}

// ---- shadow protocol ----

extern "C" bool ls_shadow_record_begin(void)
{
    // Refused while another recorder or a replay is active, since starting would clear the shared
    // trace under it.
    if (s_ls_shadow_owner || g_ls_mode || g_ls_replay_active || s_lsf_active || s_ls_prev_valid)
        return false;
    clear_record();
    clear_mismatch();
    s_ls_shadow_saw_exception = false;
    s_ls_shadow_owner = 1;
    g_ls_mode = 1;
    return true;
}

extern "C" bool ls_shadow_record_end(uint32_t* count, uint32_t* saw_exception)
{
    if (s_ls_shadow_owner != 1)
        return false;
    g_ls_mode = 0;
    s_ls_shadow_owner = 0;
    if (count)
        *count = s_ls_trace_n;
    if (saw_exception)
        *saw_exception = s_ls_shadow_saw_exception ? 1 : 0;
    // True if the trace is complete and can be replayed. The count and the exception flag are
    // delivered in either case.
    return !s_ls_overflow && !s_ls_unreplayable;
}

extern "C" bool ls_shadow_replay_begin(void)
{
    // Needs a finished recording, so ls_shadow_record_end comes first. A trace that overflowed or
    // was marked unreplayable is refused.
    if (s_ls_shadow_owner || g_ls_mode || g_ls_replay_active || s_ls_overflow || s_ls_unreplayable)
        return false;
    clear_mismatch();
    s_ls_cur_pc = 0;
    s_ls_shadow_owner = 2;
    g_ls_replay_active = 1;
    g_ls_mode = 2;
    return true;
}

extern "C" bool ls_shadow_replay_end(uint32_t* index, uint32_t* kind, uint32_t* pc, uint32_t* addr,
                                     uint32_t* expected, uint32_t* actual)
{
    if (s_ls_shadow_owner != 2)
        return false;
    g_ls_mode = 0;
    g_ls_replay_active = 0;
    s_ls_shadow_owner = 0;
    if (index)
        *index = s_ls_trace_idx;
    if (kind)
        *kind = s_ls_m_kind;
    if (pc)
        *pc = s_ls_m_pc;
    if (addr)
        *addr = s_ls_m_addr;
    if (expected)
        *expected = s_ls_m_exp;
    if (actual)
        *actual = s_ls_m_act;
    // Success needs more than the absence of a mismatch: a run that stops early leaves recorded
    // operations over, and that counts as a difference too.
    return !s_ls_mismatch && !s_ls_replay_done && s_ls_trace_idx == s_ls_trace_n;
}

// Drops whichever phase is active without a verdict. The recorded operations are not cleared; the
// next record_begin does that.
extern "C" void ls_shadow_abort(void)
{
    g_ls_mode = 0;
    g_ls_replay_active = 0;
    s_ls_shadow_owner = 0;
    s_ls_shadow_saw_exception = false;
}

// ---- block lockstep ----

extern "C" void ls_set_record_only(int on) { s_ls_record_only = on != 0; }

extern "C" void ls_set_window(int lo, int hi)
{
    s_ls_frame_lo = uint32_t(lo);
    s_ls_frame_hi = uint32_t(hi);
    // A block recording left running with the check off would record every access from then on.
    if (s_ls_frame_hi == 0)
        stop_block_recording();
}

extern "C" void ls_at_leader(uint32_t pc, const CPUState* ctx)
{
    // The function check has priority here. The first leader after ls_func_enter starts its
    // recording, and later leaders of the same segment return at once.
    if (s_lsf_active) {
        if (!ctx || s_lsf_recording || s_lsf_div.found || g_ls_mode != 0)
            return;
        s_lsf_R0 = *ctx;
        s_lsf_entry = pc | kKseg0;
        clear_record();
        clear_mismatch();
        s_lsf_recording = true;
        g_ls_mode = 1;
        return;
    }
    if (s_ls_frame_hi == 0) {
        stop_block_recording();
        return;
    }
    if (!ctx || g_ls_replay_active || s_ls_div.found)
        return;
    const uint32_t frame = current_frame();
    if (frame < s_ls_frame_lo || frame > s_ls_frame_hi) {
        stop_block_recording();
        return;
    }
    // A leader ends the block before it. Recording stops first, because the bus must be out of
    // mode 1 before the block is replayed up to this pc.
    if (s_ls_prev_valid) {
        stop_block_recording();
        if (s_ls_record_only)
            ++s_ls_div.blocks_checked;
        else if (replay_block(pc))
            return;
    }
    const uint32_t phys = pc & kPhysMask;
    // Blocks in the first 64 KiB or outside RAM are not recorded, nor is a block started while
    // another recorder holds the trace.
    if (phys < 0x10000 || phys >= g_psx_ram_size || g_ls_dirty_observe || g_ls_mode || s_ls_shadow_owner)
        return;
    // The registers are captured before the bus starts logging, so snapshot and trace begin at the
    // same instruction.
    s_ls_R0 = *ctx;
    s_ls_block = pc;
    clear_record();
    clear_mismatch();
    s_ls_prev_valid = true;
    g_ls_mode = 1;
}

extern "C" int ls_get_diverge_json(char* buf, int size)
{
    if (!buf || size <= 0)
        return 0;
    const BlockDivergence& d = s_ls_div;
    JsonOut out{buf, size};
    buf[0] = 0;
    out.put("{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"block\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
            "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%d,\"blocks_checked\":%llu,"
            "\"window\":[%u,%u],\"div_idx\":%d,\"trace\":[",
            int(d.found), d.kind < 10 ? kBlockKinds[d.kind] : "none", d.frame, d.block, d.pc, d.addr, d.expected,
            d.actual, 0, (unsigned long long)d.blocks_checked, s_ls_frame_lo, s_ls_frame_hi, s_ls_div_idx);
    out.trace(s_ls_div_trace, s_ls_div_trace_n);
    return out.len;
}

// ---- function lockstep ----

extern "C" void ls_func_set_record_only(int on) { s_lsf_record_only = on != 0; }

// Both ends are inclusive and an upper end of 0 disables the check. A negative value is converted
// to unsigned, so -1 as the upper end leaves the window open.
extern "C" void ls_func_set_window(int lo, int hi)
{
    s_lsf_frame_lo = uint32_t(lo);
    s_lsf_frame_hi = uint32_t(hi);
}

extern "C" void ls_func_enter(uint32_t pc, bool compiled)
{
    if (!compiled || s_lsf_frame_hi == 0 || s_lsf_div.found)
        return;
    // Checked segments do not nest: a compiled function entered while another is active is counted
    // as a conflict and not followed.
    if (g_ls_replay_active || g_ls_mode || s_lsf_active) {
        ++s_lsf_div.skipped_conflict;
        return;
    }
    if (psx_get_in_exception()) {
        ++s_lsf_div.skipped_irq;
        return;
    }
    const uint32_t frame = current_frame();
    if (frame < s_lsf_frame_lo || frame > s_lsf_frame_hi) {
        ++s_lsf_div.skipped_disabled;
        return;
    }
    const uint32_t phys = pc & kPhysMask;
    if (phys <= 0xFFFF || phys >= g_psx_ram_size)
        return;
    s_lsf_dispatch_entry = s_lsf_entry = pc;
    s_lsf_frame = frame;
    s_lsf_saw_irq = false;
    s_lsf_recording = false;
    // This only arms the check. Recording starts at the next leader, where the register state is
    // available.
    s_lsf_active = true;
}

extern "C" void ls_func_exit(uint32_t pc, const CPUState* ctx, bool handled)
{
    if (!s_lsf_active)
        return;
    // The segment is closed before it is judged, so the replay below runs with recording off and
    // with no segment active.
    g_ls_mode = 0;
    s_lsf_active = false;
    const bool recorded = s_lsf_recording;
    s_lsf_recording = false;
    // The tests run in this order and count one outcome per segment. An exit for another address
    // than the entry gives the segment up as a conflict; one that reached no leader counts as
    // unhandled.
    if (pc != s_lsf_dispatch_entry)
        ++s_lsf_div.skipped_conflict;
    else if (!recorded || !handled || !ctx)
        ++s_lsf_div.skipped_unhandled;
    else if (s_lsf_saw_irq)
        ++s_lsf_div.skipped_irq;
    else if (s_ls_overflow)
        ++s_lsf_div.skipped_overflow;
    else if (s_lsf_record_only)
        ++s_lsf_div.segments_checked;
    else
        lsf_replay_and_compare(ctx, s_lsf_frame, s_lsf_entry);
}

extern "C" void lsf_replay_and_compare(const CPUState* after, uint32_t frame, uint32_t entry)
{
    if (!after)
        return;
    CPUState local = s_lsf_R0;
    ReplayGuard guard;
    guard.enter();
    // The pc after the compiled run is where the replay has to arrive.
    const uint32_t target = after->pc;
    uint32_t cur = entry, steps = 0;
    bool reached = false;
    for (;;) {
        // Passing the target address is not enough while recorded operations remain, since a loop
        // may run through it several times. A target of 0 is not matched.
        if (target && (cur & kPhysMask) == (target & kPhysMask) && s_ls_trace_idx == s_ls_trace_n) {
            reached = true;
            break;
        }
        if (s_ls_mismatch || s_ls_replay_done)
            break;
        if (steps >= kFuncStepCap) {
            // Recorded inside the loop, so it takes precedence over the checks after it.
            record_func_divergence(kFuncPathCap, frame, entry, cur, 0, target, cur, 0, steps);
            break;
        }
        uint32_t w = 0, next = cur + 4;
        g_unsupported_seen = 0;
        s_ls_cur_pc = cur;
        if (!interp_fetch(cur, &w)) {
            record_func_divergence(kFuncUnsupported, frame, entry, cur, 0, 0, 0, 0, steps);
            break;
        }
        const int r = exec_one_fetched(&local, cur, w, &next);
        ++steps;
        if (g_unsupported_seen) {
            record_func_divergence(kFuncUnsupported, frame, entry, g_unsupported_pc, 0, 0, g_unsupported_insn, 0,
                                   steps);
            break;
        }
        // A nonzero result means that the next address is in local.pc; otherwise it is the one
        // returned through next.
        cur = r ? local.pc : next;
    }
    // Flushes the last delayed load into local, which must happen before the registers are
    // compared.
    guard.leave(&local);

    if (s_ls_mismatch) {
        const uint32_t kind = s_ls_m_kind == 1 ? kFuncReadAddr : s_ls_m_kind == 2 ? kFuncWriteAddr : kFuncWriteVal;
        record_func_divergence(kind, frame, entry, s_ls_m_pc, s_ls_m_addr, s_ls_m_exp, s_ls_m_act, 0, steps);
    } else if (s_ls_replay_done) {
        record_func_divergence(kFuncTraceExhausted, frame, entry, s_ls_cur_pc, 0, s_ls_trace_n, s_ls_trace_idx, 0,
                               steps);
    } else if (!reached) {
        record_func_divergence(kFuncPathCap, frame, entry, cur, 0, target, cur, 0, steps);
    } else if (s_ls_trace_idx != s_ls_trace_n) {
        record_func_divergence(kFuncTraceLeftover, frame, entry, cur, 0, s_ls_trace_n, s_ls_trace_idx, 0, steps);
    } else if ((cur & kPhysMask) != (target & kPhysMask)) {
        record_func_divergence(kFuncPc, frame, entry, cur, 0, cur, target, 0, steps);
    } else {
        // Reports the lowest register that differs, with the replay's value as expected. The hi
        // and lo checks still run, but record nothing once a register difference has been stored.
        for (uint32_t r = 0; r < 32; ++r)
            if (local.gpr[r] != after->gpr[r]) {
                record_func_divergence(kFuncGpr, frame, entry, cur, 0, local.gpr[r], after->gpr[r], r, steps);
                break;
            }
        if (local.hi != after->hi)
            record_func_divergence(kFuncHi, frame, entry, cur, 0, local.hi, after->hi, 0, steps);
        if (local.lo != after->lo)
            record_func_divergence(kFuncLo, frame, entry, cur, 0, local.lo, after->lo, 0, steps);
    }
    // Counts compared segments, including those that diverged.
    ++s_lsf_div.segments_checked;
}

extern "C" int ls_get_func_json(char* buf, int size)
{
    if (!buf || size <= 0)
        return 0;
    const FuncDivergence& d = s_lsf_div;
    JsonOut out{buf, size};
    buf[0] = 0;
    out.put("{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"entry\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
            "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%d,\"segments_checked\":%llu,"
            "\"skipped_irq\":%llu,\"skipped_overflow\":%llu,\"skipped_unhandled\":%llu,\"skipped_conflict\":%llu,"
            "\"skipped_disabled\":%llu,\"window\":[%u,%u],\"trace_ops\":%u,\"replay_ops\":%u,\"steps\":%u,"
            "\"div_idx\":%d,\"trace\":[",
            int(d.found), d.kind < 12 ? kFuncKinds[d.kind] : "none", d.frame, d.entry, d.pc, d.addr, d.expected,
            d.actual, int(d.reg), (unsigned long long)d.segments_checked, (unsigned long long)d.skipped_irq,
            (unsigned long long)d.skipped_overflow, (unsigned long long)d.skipped_unhandled,
            (unsigned long long)d.skipped_conflict, (unsigned long long)d.skipped_disabled, s_lsf_frame_lo,
            s_lsf_frame_hi, d.trace_ops, d.replay_ops, d.steps, s_lsf_div_idx);
    out.trace(s_lsf_div_trace, s_lsf_div_trace_n);
    return out.len;
}
