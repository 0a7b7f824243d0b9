// Render transactions: a plug-in runs guest code a second time within a frame (a render pass, a
// local view, one eye of a stereo pair) while the machine that guest code can reach is
// checkpointed and guest time stands still; afterwards everything is rolled back. Guest code that
// touches a device that cannot be rolled back, or runs too long, leaves through a non-local exit.
//
// Nothing between sigsetjmp and the jump may own an object with a destructor: the callback phase
// runs in its own small frame, and the checkpoint puts back every nesting counter the jump skipped.
#include "mod_render_pass.h"
#include "mod_runtime_state.h"

#include "psx/cpu_state.h"
#include "psx/cycle_costs.h"
#include "psx/cycles.h"
#include "psx/data_shards.h"
#include "psx/dirty_dispatch.h"
#include "psx/dispatch.h"
#include "psx/dma.h"
#include "psx/env_switch.h"
#include "psx/gl_renderer.h"
#include "psx/gpu_snapshot.h"
#include "psx/gpu_ws_config.h"
#include "psx/gte_neighbours.h"
#include "psx/gte_projection.h"
#include "psx/host_fiber.h"
#include "psx/host_upcalls.h"
#include "psx/interp.h"
#include "psx/interrupts.h"
#include "psx/ls_shadow.h"
#include "psx/memory.h"
#include "psx/mod_memory.h"
#include "psx/mod_present_upcalls.h"
#include "psx/mod_upcalls.h"
#include "psx/netplay.h"
#include "psx/netplay_frame.h"
#include "psx/netplay_session.h"
#include "psx/overlay_loader.h"
#include "psx/overlays.h"
#include "psx/pad_ext.h"
#include "psx/render_pass.h"
#include "psx/timers.h"

#include "psx/cdrom.h"
#include "psx/mdec.h"
#include "psx/sio.h"
#include "psx/spu.h"

#include <setjmp.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>


// These records are read by their layout, so a field added to either one stops the build until the
// size here is changed on purpose.
static_assert(sizeof(RenderPassStats) == 648 && sizeof(RenderStereoStats) == 176, "debug record layouts");


namespace VelmoraV4 {
namespace {

constexpr uint64_t kWatchdogCycles = 8000000;   // frozen guest cycles a callback may use
constexpr uint64_t kSpanBudget = 1000000;       // guest cycles of one psx_mod_run_guest_span
// Counts leaks, watchdog overruns and device reads together; a callback that merely returns 0 does
// not add to it.
constexpr uint64_t kFaultsBeforeDisable = 8;
constexpr unsigned kLoggedFaults = 4;
constexpr unsigned kLoggedVerifyMismatches = 8;

// The status codes of a transaction.
enum : int {
    // The gap is intended for reading with care: render_transaction_status hands on the renderer's
    // own nonzero codes unchanged, so callers can see values that are not listed here.
    kReady = 0,
    kDisabled = 3,
    kSessionRefuses = 4,
    kShed = 5,
    kBusy = 6,
};

// What the rollback puts back besides the GPU, GTE and mod-arena checkpoints.
struct Checkpoint {
    // There is one checkpoint, s_ck, so transactions cannot nest; the status check answers kBusy
    // while one is open. RAM and the DMA snapshot are too large or variable for the struct and
    // live in the two buffers below, with their sizes recorded here.
    CPUState cpu;
    uint32_t ram_bytes;
    uint8_t scratchpad[1024];
    uint32_t icache[PSX_ICACHE_WORDS];
    uint32_t i_stat, i_mask;
    uint32_t cycles_since_vblank;
    uint16_t timer_count[3], timer_target[3];
    uint32_t timer_mode[3], timer_toggle[3], timer_frac[3];
    uint32_t dma_bytes;
    uint64_t store_count, mmio_count;
    uint32_t last_store_pc, current_function;
    int32_t dispatch_depth;
    uint32_t call_bail;
    int32_t call_unit_depth, dma_exec_depth, host_store_depth;
    uint32_t dma_ch, dma_madr, dma_bcr, dma_initiator_pc;
    int32_t interp_active, exec_phase, precise_mode;
    uint32_t safe_resume_pc;
    LoadDelayRecord load_delay;
    int native_depth;
    uint32_t native_inprogress;
    void (*flush_hook)(void);
    ModFunctionEntryContext hook_context;
    uint32_t host_call_depth;
    GteRenderPose pose;
    int32_t view[3];
    uint32_t span_lo, span_hi;
    int32_t shard_recording;
    int32_t local_view_depth;
};

Checkpoint s_ck;
// Both buffers grow when needed and are kept between passes, so a normal pass allocates nothing
// for them.
uint8_t* s_ram_copy = nullptr;
uint32_t s_ram_capacity = 0;
uint8_t* s_dma_copy = nullptr;
uint32_t s_dma_capacity = 0;
const char* s_checkpoint_failure = nullptr;

// The attempt under way, copied into the statistics when it is refused.
RenderPassFailure s_attempt;
RenderPassStats s_stats;

// Set from the opening of the transaction until the rollback and the unfreezing of guest time are
// done. The device guards and the busy status rest on it.
int s_nesting = 0;
int s_local_scope = 0;
// Not null only around the callback. The view and span functions use it as proof that they are
// called from inside one, where the rollback will undo their effect.
CPUState* s_pass_cpu = nullptr;
volatile int s_abort_armed = 0;
sigjmp_buf s_abort_jmp;
HostFiber* s_abort_fiber = nullptr;
int s_device_read_fault = 0;
int s_watchdog_fired = 0;
uint64_t s_plan_serial = 0;
// Set by a successful plan and consumed by the first transaction whose renderer side opens, so
// that only that pass starts a new generation of pictures.
int s_open_generation = 0;
// A stamp of the moment the last rollback finished: plan number, guest cycle and store count. If
// all three still match when the next transaction opens, the guest has not moved on and the
// renderer may reuse its backups.
int s_restored_valid = 0;
uint64_t s_restored_plan = 0, s_restored_cycle = 0, s_restored_stores = 0;
GuestCycleFreezeState s_freeze;
char s_abort_detail[192];
int s_netplay_allowed = 0;
// Guest frames one generation of pass pictures spans; the planner sets it with the generation.
int s_plan_period = 1;
uint64_t s_pass_samples = 0;
double s_ms_per_tick = 0;
// Whether the frame helper last found passes unavailable (-1: not yet seen).
int s_frame_unavailable = -1;

// The variable can lower the limit but not raise it. "500000" is taken; "9000000", "999", "-5",
// "12x" and an empty value all give the default. The minus sign needs its own test because
// strtoull accepts it and wraps the number.
uint64_t watchdog_cycles()
{
    static PsxEnvSwitch s_watchdog{"PSX_RENDER_PASS_WATCHDOG", [](const char* value) -> int64_t {
                                       if (!value || !*value)
                                           return int64_t(kWatchdogCycles);
                                       char* end = nullptr;
                                       const unsigned long long v = std::strtoull(value, &end, 10);
                                       if (*end || value[0] == '-' || v < 1000 || v >= kWatchdogCycles)
                                           return int64_t(kWatchdogCycles);
                                       std::fprintf(stderr,
                                                    "velmora: render pass watchdog lowered to %llu guest cycles "
                                                    "(PSX_RENDER_PASS_WATCHDOG)\n",
                                                    v);
                                       return int64_t(v);
                                   }};
    return uint64_t(psx_env_get(&s_watchdog));
}

bool verification_enabled()
{
    static PsxEnvSwitch s_verify{"PSX_RENDER_PASS_VERIFY", psx_env_rule_on_when_set};
    return psx_env_get(&s_verify) != 0;
}

bool fast_forwarding() { return g_psx_mod_present_upcalls.fast_forward() != 0; }

// ---- the checkpoint ----

bool checkpoint_save(const CPUState* cpu)
{
    s_checkpoint_failure = nullptr;
    const uint32_t ram_bytes = memory_get_ram_bytes();
    if (s_ram_capacity < ram_bytes) {
        // The new buffer is allocated before the old one is freed, so a failed allocation leaves a
        // usable buffer with a matching capacity.
        auto* grown = new (std::nothrow) uint8_t[ram_bytes];
        if (!grown) {
            s_checkpoint_failure = "checkpoint_ram";
            return false;
        }
        delete[] s_ram_copy;
        s_ram_copy = grown;
        s_ram_capacity = ram_bytes;
    }
    const uint32_t dma_bytes = dma_snapshot_bytes();
    if (s_dma_capacity < dma_bytes) {
        auto* buffer = new (std::nothrow) uint8_t[dma_bytes];
        if (!buffer) {
            s_checkpoint_failure = "checkpoint_dma";
            return false;
        }
        delete[] s_dma_copy;
        s_dma_copy = buffer;
        s_dma_capacity = dma_bytes;
    }
    if (!gpu_pass_checkpoint_save()) {
        s_checkpoint_failure = "checkpoint_gpu";
        return false;
    }
    Checkpoint& c = s_ck;
    c.cpu = *cpu;
    c.ram_bytes = ram_bytes;
    std::memcpy(s_ram_copy, memory_ram_view(), ram_bytes);
    std::memcpy(c.scratchpad, memory_get_scratchpad_ptr(), sizeof c.scratchpad);
    std::memcpy(c.icache, g_psx_icache_tv, sizeof c.icache);
    c.i_stat = i_stat;
    c.i_mask = i_mask;
    c.cycles_since_vblank = interrupts_get_cycles_since_vblank();
    timers_get_snapshot(c.timer_count, c.timer_mode, c.timer_target, c.timer_toggle, c.timer_frac);
    c.dma_bytes = dma_bytes;
    dma_snapshot_write(s_dma_copy);
    c.store_count = g_guest_store_count;
    c.mmio_count = g_mmio_access_count;
    c.last_store_pc = g_debug_last_store_pc;
    c.current_function = g_debug_current_func_addr;
    c.dispatch_depth = g_psx_dispatch_depth;
    c.call_bail = g_psx_call_bail;
    c.call_unit_depth = g_call_unit_depth;
    c.dma_exec_depth = g_dma_exec_depth;
    c.host_store_depth = g_host_store_depth;
    c.dma_ch = g_dma_cur_ch;
    c.dma_madr = g_dma_cur_madr;
    c.dma_bcr = g_dma_cur_bcr;
    c.dma_initiator_pc = g_dma_initiator_pc;
    c.interp_active = g_dirty_interp_active;
    c.exec_phase = g_exec_phase;
    c.precise_mode = g_precise_mode;
    c.safe_resume_pc = g_dirty_safe_resume_pc;
    dirty_ram_ld_delay_save(&c.load_delay);
    overlay_loader_native_nesting(&c.native_depth, &c.native_inprogress);
    c.flush_hook = g_overlay_flush_pending_cycles;
    mod_runtime_function_entry_context_save(&c.hook_context);
    c.host_call_depth = psx_snapshot_host_call_depth();
    gte_render_pose_get(&c.pose);
    gte_render_view_get(c.view);
    dirty_ram_span_get(&c.span_lo, &c.span_hi);
    c.shard_recording = g_ds_recording;
    c.local_view_depth = g_mod_local_view_scope_depth;
    gte_precision_checkpoint_begin();
    return true;
}

// Needs a successful checkpoint_save and the same CPU object. It also runs after a pass that ended
// normally, since even a kept pass keeps its picture and not its effect on guest memory.
void checkpoint_restore(CPUState* cpu)
{
    const Checkpoint& c = s_ck;
    gpu_pass_checkpoint_restore();
    dma_snapshot_read(s_dma_copy, int32_t(c.dma_bytes));
    timers_set_snapshot(c.timer_count, c.timer_mode, c.timer_target, c.timer_toggle, c.timer_frac);
    interrupts_set_cycles_since_vblank(c.cycles_since_vblank);
    i_stat = c.i_stat;
    i_mask = c.i_mask;
    std::memcpy(memory_get_ram_ptr(), s_ram_copy, c.ram_bytes);
    std::memcpy(memory_get_scratchpad_ptr(), c.scratchpad, sizeof c.scratchpad);
    std::memcpy(g_psx_icache_tv, c.icache, sizeof c.icache);
    // The cached instruction words were just replaced wholesale, so the generation moves on and
    // anything tied to the old one is no longer current.
    ++g_psx_icache_gen;
    *cpu = c.cpu;
    // Has to follow the interrupt registers and the CPU copy, because the cause bit is derived
    // from them.
    psx_irq_refresh_cause_ip2();
    g_guest_store_count = c.store_count;
    g_mmio_access_count = c.mmio_count;
    g_debug_last_store_pc = c.last_store_pc;
    g_debug_current_func_addr = c.current_function;
    g_psx_dispatch_depth = c.dispatch_depth;
    g_psx_call_bail = c.call_bail;
    g_call_unit_depth = c.call_unit_depth;
    g_dma_exec_depth = c.dma_exec_depth;
    g_host_store_depth = c.host_store_depth;
    g_dma_cur_ch = c.dma_ch;
    g_dma_cur_madr = c.dma_madr;
    g_dma_cur_bcr = c.dma_bcr;
    g_dma_initiator_pc = c.dma_initiator_pc;
    g_dirty_interp_active = c.interp_active;
    g_exec_phase = c.exec_phase;
    g_precise_mode = c.precise_mode;
    g_dirty_safe_resume_pc = c.safe_resume_pc;
    dirty_ram_ld_delay_restore(&c.load_delay);
    overlay_loader_set_native_nesting(c.native_depth, c.native_inprogress);
    g_overlay_flush_pending_cycles = c.flush_hook;
    mod_runtime_function_entry_context_restore(&c.hook_context);
    psx_snapshot_host_call_restore(c.host_call_depth);
    gte_render_pose_set(&c.pose);
    gte_render_view_set(c.view);
    dirty_ram_span_set(c.span_lo, c.span_hi);
    g_mod_local_view_scope_depth = c.local_view_depth;
    render_pass_mod_arenas_rollback();
    gte_precision_checkpoint_rollback();
}

// One phrase per host nesting counter that differs from the checkpoint, joined by ", ".
struct NestingText {
    char* out;
    size_t size;
    size_t used = 0;
    int count = 0;

    void add(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        ++count;
        // A size of 0 turns the object into a plain counter: this returns before the null buffer
        // is touched.
        if (used + 1 >= size)
            return;
        if (count > 1) {
            const int n = std::snprintf(out + used, size - used, ", ");
            used = std::min(size - 1, used + size_t(n > 0 ? n : 0));
        }
        va_list args;
        va_start(args, format);
        // vsnprintf returns the length the text would have had, so used is clamped. With size 192,
        // used 185 and a phrase of 20 characters, used becomes 191, and later phrases are counted
        // but not written.
        const int n = std::vsnprintf(out + used, size - used, format, args);
        va_end(args);
        used = std::min(size - 1, used + size_t(n > 0 ? n : 0));
    }
};

// Compares live state with the checkpoint, so it has to run before checkpoint_restore. Without a
// text it only counts, and it leaves out the cycle deferral, for which nesting_balanced has no
// saved value to pass.
int nesting_compare(NestingText* text, uint32_t saved_defer)
{
    NestingText scratch{nullptr, 0};
    NestingText& t = text ? *text : scratch;
    const Checkpoint& c = s_ck;
    if (text && uint32_t(g_psx_cyc_bb_defer) != saved_defer)
        t.add("cycle deferral %+d", int(g_psx_cyc_bb_defer - int32_t(saved_defer)));
    if (g_call_unit_depth != c.call_unit_depth)
        t.add("call unit %+d", g_call_unit_depth - c.call_unit_depth);
    if (g_ds_recording != c.shard_recording)
        t.add("shard stack %+d", g_ds_recording - c.shard_recording);
    if (g_dma_exec_depth != c.dma_exec_depth)
        t.add("DMA depth %+d", g_dma_exec_depth - c.dma_exec_depth);
    if (g_host_store_depth != c.host_store_depth)
        t.add("host store depth %+d", g_host_store_depth - c.host_store_depth);
    if (g_dirty_interp_active != c.interp_active)
        t.add("interpreter flag");
    if (g_precise_mode != c.precise_mode)
        t.add("precise flag");
    if (g_exec_phase != c.exec_phase)
        t.add("exec phase %d->%d", c.exec_phase, g_exec_phase);
    LoadDelayRecord ld;
    dirty_ram_ld_delay_save(&ld);
    // The register and value are compared only when a load is pending; in an unarmed record they
    // are leftovers and must not count as a difference.
    if (ld.armed != c.load_delay.armed || (ld.armed && (ld.rt != c.load_delay.rt || ld.value != c.load_delay.value)))
        t.add("pending load");
    ModFunctionEntryContext now;
    mod_runtime_function_entry_context_save(&now);
    ModHookContext was, is;
    // The saved contexts are raw bytes, so they are copied into typed objects before their fields
    // are read.
    std::memcpy(&was, c.hook_context.bytes, sizeof was);
    std::memcpy(&is, now.bytes, sizeof is);
    if (is.depth != was.depth)
        t.add("mod entries %+d", is.depth - was.depth);
    if (is.plugin != was.plugin || is.cpu != was.cpu)
        t.add("mod owner");
    if (is.finished != was.finished)
        t.add("mod completion context");
    const uint32_t host_calls = psx_snapshot_host_call_depth();
    if (host_calls != c.host_call_depth)
        t.add("host adapter depth %u->%u", c.host_call_depth, host_calls);
    uint32_t lo = 0, hi = 0;
    dirty_ram_span_get(&lo, &hi);
    if (lo != c.span_lo || hi != c.span_hi)
        t.add("guest span");
    return t.count;
}

int nesting_describe(uint32_t saved_defer)
{
    s_abort_detail[0] = '\0';
    NestingText text{s_abort_detail, sizeof s_abort_detail};
    return nesting_compare(&text, saved_defer);
}

bool nesting_balanced() { return nesting_compare(nullptr, 0) == 0; }

// ---- the state hash ----

struct Fnv {
    uint64_t h = 0x14650FB0739D0383ull;
    static constexpr uint64_t kPrime = 0x100000001B3ull;

    void bytes(const void* data, size_t n)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        for (; n >= 8; n -= 8, p += 8) {
            uint64_t word;
            std::memcpy(&word, p, 8);
            h = (h ^ word) * kPrime;
        }
        for (; n; --n, ++p)
            h = (h ^ *p) * kPrime;
    }
    template <typename T>
    void value(const T& v)
    {
        bytes(&v, sizeof v);
    }
};

std::vector<uint8_t>& hash_scratch()
{
    static std::vector<uint8_t> buffer;
    return buffer;
}

void hash_snapshot(Fnv& f, uint32_t bytes, void (*write)(uint8_t*))
{
    std::vector<uint8_t>& buffer = hash_scratch();
    // The shared buffer only grows, and just the first bytes are hashed, so leftovers from a
    // larger device snapshot do not enter the result.
    if (buffer.size() < bytes)
        buffer.resize(bytes);
    write(buffer.data());
    f.bytes(buffer.data(), bytes);
}

// ---- faults ----

void leave_callback()
{
    if (s_abort_armed && host_fiber_current() == s_abort_fiber) {
        s_abort_armed = 0;
        siglongjmp(s_abort_jmp, 1);
    }
}

// Called by the cycle freeze when the callback uses up its frozen cycles. Everything to be
// recorded must be recorded before the last line, which normally does not return. Logging stops
// after the first few, while counting goes on.
void watchdog_overrun(uint64_t)
{
    ++s_stats.watchdog;
    s_watchdog_fired = 1;
    if (s_stats.watchdog <= kLoggedFaults) {
        const CPUState* cpu = s_pass_cpu;
        std::fprintf(stderr, "velmora: render pass watchdog pc=0x%08X function=0x%08X ra=0x%08X last_store=0x%08X\n",
                     cpu ? cpu->pc : 0u, g_debug_current_func_addr, cpu ? cpu->gpr[PSX_REG_RA] : 0u,
                     g_debug_last_store_pc);
    }
    leave_callback();
}

// Runs after the rollback. s_abort_detail was filled by nesting_describe before it and is cleared
// here, so that a later fault does not repeat it. The disabled flag lives in the statistics, which
// is why a session reset lifts it.
void note_fault(const char* reason)
{
    ++s_stats.aborted;
    if (s_stats.aborted <= kLoggedFaults) {
        const bool detail = s_abort_detail[0] != '\0';
        std::fprintf(stderr, "velmora: render pass rolled back (%s%s%s)\n", reason,
                     detail ? "; restored skipped exits: " : "", detail ? s_abort_detail : "");
    }
    s_abort_detail[0] = '\0';
    if (s_stats.vram_leaks + s_stats.watchdog + s_stats.device_reads >= kFaultsBeforeDisable && !s_stats.disabled) {
        s_stats.disabled = 1;
        std::fprintf(stderr, "velmora: render passes disabled for this session after %u faults\n",
                     unsigned(kFaultsBeforeDisable));
    }
}

// Copies the whole attempt record, so diagnostics have to be filled in before this call. The
// counter is passed by reference because each stage of refusal has its own.
void refuse(const char* reason, uint32_t status, uint64_t& counter)
{
    ++counter;
    s_attempt.reason = reason;
    s_attempt.status = status;
    s_stats.last_failure = s_attempt;
}

// Must run before transaction_end, while the renderer still describes the failed attempt.
void fill_begin_diagnostics()
{
    PassBeginDiag d{};
    gl_renderer_pass_begin_diag(&d);
    s_attempt.gl_reason = d.refusal;
    s_attempt.gl_resource = d.stage;
    s_attempt.gl_status = uint32_t(d.unavailable);
    s_attempt.fbo_status = d.fbo_status;
    s_attempt.gl_error_before = d.gl_error_before;
    s_attempt.gl_error = d.gl_error_after;
    s_attempt.active = d.pass_active;
    s_attempt.open_gen = s_open_generation;
    s_attempt.generation = d.generation;
    s_attempt.valid = d.slot_valid;
    s_attempt.promoted = d.slot_promoted;
    s_attempt.hr_scale = d.hr_scale;
    s_attempt.out_scale = d.out_scale;
    s_attempt.source_path = d.interp_source_path;
    s_attempt.wide = d.wide_source;
    s_attempt.requested_w = d.interp_w;
    s_attempt.requested_h = d.interp_h;
    s_attempt.capture_w = d.capture_w;
    s_attempt.capture_h = d.capture_h;
    s_attempt.generation_rect[0] = d.slot_origin_x;
    s_attempt.generation_rect[1] = d.slot_origin_y;
    s_attempt.generation_rect[2] = d.slot_disp_w;
    s_attempt.generation_rect[3] = d.slot_disp_h;
}

// The first sample is taken as it is, so the average does not climb from zero. After that an
// average of 2.0 and a sample of 3.0 give 2.1. s_pass_samples is raised once per transaction,
// after all averages were updated.
double ema(double average, double sample) { return s_pass_samples == 0 ? sample : 0.9 * average + 0.1 * sample; }

// Kinds 0 and up are the eyes of a stereo pair; the two named kinds are handled before them. Local
// views take no reuse flag. The eye number is not needed until transaction_end.
bool renderer_begin(const RenderPassDesc& d, int kind, bool reuse)
{
    if (kind == kLocalViewKind)
        return gl_renderer_local_view_begin(d.x, d.y, d.w, d.h) != 0;
    if (kind == kRenderPassKind)
        return gl_renderer_pass_begin(d.x, d.y, d.w, d.h, s_open_generation, s_plan_period, reuse ? 1 : 0) != 0;
    return gl_renderer_stereo_begin(d.x, d.y, d.w, d.h, reuse ? 1 : 0) != 0;
}

// Pairs with a successful renderer_begin and is needed even when the picture is dropped. Ending a
// render pass reports no failure; a local view or an eye can fail here and then counts as not
// kept.
bool transaction_end(int kind, uint32_t alpha, bool keep)
{
    if (kind == kLocalViewKind)
        return gl_renderer_local_view_end(keep ? 1 : 0) != 0;
    if (kind == kRenderPassKind) {
        gl_renderer_pass_end(alpha, keep ? 1 : 0);
        return true;
    }
    return gl_renderer_stereo_end(uint32_t(kind), keep ? 1 : 0) != 0;
}

// The callback phase in a frame of its own: nothing here lives across the jump. 1 kept, 0
// discarded, -1 left through a fault.
__attribute__((noinline)) int run_callback(CPUState* cpu, PsxModRenderPassFn callback, void* user, uint32_t alpha)
{
    if (sigsetjmp(s_abort_jmp, 0) != 0)
        return -1;
    s_pass_cpu = cpu;
    s_abort_fiber = host_fiber_current();
    s_abort_armed = 1;
    const int result = callback(cpu, user, alpha);
    s_abort_armed = 0;
    return result != 0 ? 1 : 0;
}

}  // namespace

uint64_t render_pass_state_hash(const CPUState* cpu)
{
    Fnv f;
    // Hashes the CPU record up to and including ld_absorb; fields behind it are left out of the
    // comparison.
    if (cpu)
        f.bytes(cpu, offsetof(CPUState, ld_absorb) + sizeof cpu->ld_absorb);
    f.bytes(memory_ram_view(), memory_get_ram_bytes());
    f.bytes(memory_get_scratchpad_ptr(), 1024);
    f.value(render_pass_mod_arenas_hash());
    f.bytes(g_psx_icache_tv, sizeof g_psx_icache_tv);
    f.value(i_stat);
    f.value(i_mask);
    f.value(interrupts_get_cycles_since_vblank());
    f.value(psx_get_cycle_count());
    CycleScaleSnapshot scale{};
    psx_guest_cycle_scale_snapshot(&scale);
    f.value(scale.frac);
    f.value(scale.gate_open);
    f.value(scale.ram_open);
    uint16_t count[3], target[3];
    uint32_t mode[3], toggle[3], frac[3];
    timers_get_snapshot(count, mode, target, toggle, frac);
    f.value(count);
    f.value(target);
    f.value(mode);
    f.value(toggle);
    f.value(frac);
    hash_snapshot(f, dma_snapshot_bytes(), dma_snapshot_write);
    f.value(gpu_pass_state_hash());
    // These four devices are hashed although the checkpoint does not restore them. A pass that
    // changed one of them therefore shows up as a mismatch.
    hash_snapshot(f, cdrom_snapshot_bytes(), cdrom_snapshot_write);
    hash_snapshot(f, spu_snapshot_bytes(), spu_snapshot_write);
    hash_snapshot(f, sio_snapshot_bytes(), sio_snapshot_write);
    hash_snapshot(f, mdec_snapshot_bytes(), mdec_snapshot_write);
    return f.h;
}

// Answers with the first reason that applies, from lasting ones to passing ones. A local view
// exists only within netplay, whereas the other kinds are refused there unless a plug-in has
// allowed them. Busy comes last and covers an open transaction, frozen guest time, a running
// exception handler and an active GPU linked-list transfer.
int render_transaction_status(int kind)
{
    if (s_stats.disabled)
        return kDisabled;
    const bool netplay = psx_netplay_active() != 0;
    if (kind == kLocalViewKind ? !netplay : (netplay && !s_netplay_allowed))
        return kSessionRefuses;
    if (psx_netplay_is_resimulating() || psx_selfcheck_resim_active() || g_psx_rewind_upcalls.is_open() || g_ls_mode != 0 ||
        g_ls_replay_active)
        return kSessionRefuses;
    if (fast_forwarding())
        return kShed;
    if (kind == kLocalViewKind && psx_netplay_local_view_shed())
        return kShed;
    const int renderer = kind == kRenderPassKind  ? gl_renderer_pass_unavailable()
                         : kind == kLocalViewKind ? gl_renderer_local_view_unavailable()
                                                  : gl_renderer_stereo_unavailable();
    if (renderer != 0)
        return renderer;
    if (s_nesting || g_psx_guest_time_frozen || psx_get_in_exception() || dma_gpu_linked_list_active())
        return kBusy;
    return kReady;
}

void render_pass_advance_plan_serial() { ++s_plan_serial; }
void render_pass_flush_pending()
{
    if (g_overlay_flush_pending_cycles)
        g_overlay_flush_pending_cycles();
}
uint64_t render_pass_verify_mismatches() { return s_stats.verify_mismatch; }
uint64_t render_pass_aborted_count() { return s_stats.aborted; }
bool render_pass_verifying() { return verification_enabled(); }

// Returns 1 if the picture was kept. The order is the contract: renderer opened, state saved, time
// frozen, callback run, renderer closed, state restored, time released. Each early return undoes
// what was opened before it. Once the callback has run, every way out goes through the rollback.
int render_transaction(CPUState* cpu, const RenderPassDesc* desc, PsxModRenderPassFn callback, void* user, int kind)
{
    // 1. The attempt record.
    s_attempt = RenderPassFailure{};
    ++s_stats.pass_attempts;
    s_attempt.attempt = s_stats.pass_attempts;
    s_attempt.plan = s_plan_serial;
    s_attempt.guest_cycle = psx_get_cycle_count();
    if (desc) {
        s_attempt.struct_size = desc->struct_size;
        // The size field is tested before the other fields are read, because a caller's shorter
        // record may not contain them.
        if (desc->struct_size >= 16) {
            s_attempt.alpha_q16 = desc->alpha_q16;
            s_attempt.rect[0] = desc->x;
            s_attempt.rect[1] = desc->y;
            s_attempt.rect[2] = desc->w;
            s_attempt.rect[3] = desc->h;
        }
    }
    // 2. Arguments, 3. status.
    if (!desc || desc->struct_size < 16 || !callback || !cpu || desc->w == 0 || desc->h == 0 ||
        (kind == kRenderPassKind && (desc->alpha_q16 < 1 || desc->alpha_q16 > 65535))) {
        refuse("arguments", uint32_t(render_transaction_status(kind)), s_stats.argument_refused);
        return 0;
    }
    // Works on a copy from here on, so the callback cannot change the rectangle or the phase while
    // the pass is running.
    const RenderPassDesc d = *desc;
    const int status = render_transaction_status(kind);
    if (status != kReady) {
        refuse("status", uint32_t(status), s_stats.status_refused);
        return 0;
    }
    // 4. Overlay flush and the clock.
    render_pass_flush_pending();
    // Read after the flush, so cycles that were still pending are not charged to the pass, and the
    // stamp of the last rollback is compared with an up-to-date count.
    const uint64_t start_cycle = psx_get_cycle_count();
    const uint64_t t0 = gl_renderer_perf_ticks();
    if (s_ms_per_tick == 0) {
        const uint64_t frequency = gl_renderer_perf_frequency();
        s_ms_per_tick = frequency ? 1000.0 / double(frequency) : 0.0;
    }
    // 5. Whether the renderer may reuse its backups of the last rollback.
    const bool may_reuse = (kind == kRenderPassKind && !s_open_generation) || kind >= 0;
    // The pass that opens a new generation does not reuse backups, nor does a local view. A later
    // pass of the same plan does, as long as no guest cycle and no guest store has happened since
    // the last rollback.
    const bool reuse = may_reuse && s_restored_valid && s_restored_plan == s_plan_serial &&
                       s_restored_cycle == start_cycle && s_restored_stores == g_guest_store_count;
    // 6. The renderer's side.
    if (!renderer_begin(d, kind, reuse)) {
        fill_begin_diagnostics();
        refuse(s_attempt.gl_reason ? s_attempt.gl_reason : "gl_begin", s_attempt.gl_status, s_stats.begin_refused);
        return 0;
    }
    s_open_generation = 0;
    // Leaks are a running total, so this pass is judged by the growth between here and the end of
    // its callback.
    const uint32_t leaks_before = gl_renderer_pass_leaks();
    // 7. The checkpoint, of devices synced: the freeze below steps any left behind, and the
    // restore must not bring back their older state.
    psx_devices_catch_up_others();
    if (!checkpoint_save(cpu)) {
        fill_begin_diagnostics();
        // The renderer side is already open and has to be closed, with its picture dropped, before
        // the refusal is returned.
        transaction_end(kind, d.alpha_q16, false);
        refuse(s_checkpoint_failure ? s_checkpoint_failure : "checkpoint", uint32_t(render_transaction_status(kind)),
               s_stats.checkpoint_refused);
        return 0;
    }
    // 8. Open.
    const bool verify = verification_enabled();
    // Taken after the checkpoint and before time is frozen; the matching hash is taken after time
    // is released, so both see the same conditions.
    const uint64_t hash_before = verify ? render_pass_state_hash(cpu) : 0;
    const uint64_t t_begun = gl_renderer_perf_ticks();
    s_nesting = 1;
    s_device_read_fault = 0;
    s_watchdog_fired = 0;
    if (kind >= 0) {
        RenderStereoStats& stereo = render_stereo_record();
        stereo.eye_cycles[kind] = start_cycle;
        stereo.eye_hashes[kind] = hash_before;
        stereo.last_eye = kind;
    }
    // 9. Frozen guest time.
    psx_cycle_freeze_begin(&s_freeze, watchdog_cycles(), watchdog_overrun);
    if (kind == kLocalViewKind) {
        s_local_scope = 1;
        // The checkpoint was saved with the old depth, so the rollback brings this counter back
        // and there is no decrement. s_local_scope and the renderer's scope are not part of it and
        // are reset by hand.
        ++g_mod_local_view_scope_depth;
        gpu_ws_set_local_view_scope(1);
    }
    // 10. The callback.
    const uint32_t alpha = kind == kRenderPassKind ? d.alpha_q16 : 0;
    int result = run_callback(cpu, callback, user, alpha);
    bool eye_failed = false;
    if (result == 0)
        ++s_stats.discarded;
    // After a jump the skipped exits have left counters raised. They are described while the live
    // values are still there, and the text is copied to the statistics because note_fault later
    // clears the original.
    if (result < 0) {
        s_abort_armed = 0;
        render_pass_flush_pending();
        if (nesting_describe(s_freeze.defer_depth) > 0)
            ++s_stats.nesting_repairs;
        std::memcpy(s_stats.last_abort_detail, s_abort_detail, sizeof s_stats.last_abort_detail);
        result = 0;
    } else if (verify && !nesting_balanced()) {
        ++s_stats.verify_mismatch;
        std::fprintf(stderr, "velmora: RENDER PASS VERIFY mismatch (host nesting not balanced after the pass)\n");
        eye_failed = kind >= 0;
    }
    // 11. What the callback used.
    s_stats.guest_cycles_last = psx_get_cycle_count() - start_cycle;
    // Has to be read before the rollback, which puts the former view back.
    if (kind >= 0)
        gte_render_view_get(render_stereo_record().eye_view[kind]);
    s_pass_cpu = nullptr;
    const uint64_t t_guest = gl_renderer_perf_ticks();
    // 12. Keep or drop the picture.
    const uint32_t leaks_after = gl_renderer_pass_leaks();
    const bool leaked = leaks_after > leaks_before;
    bool keep = false;
    if (leaked)
        s_stats.vram_leaks += leaks_after - leaks_before;
    else
        keep = result != 0 && !s_device_read_fault && !eye_failed;
    const bool ended = transaction_end(kind, d.alpha_q16, keep);
    bool kept = keep && ended;
    if (kind >= 0 && keep && !ended)
        render_stereo_set_failure("eye_capture");
    const uint64_t t_end = gl_renderer_perf_ticks();
    // 13. Roll back.
    if (kind == kLocalViewKind) {
        s_local_scope = 0;
        gpu_ws_set_local_view_scope(0);
    }
    // The state goes back while time is still frozen, so restoring devices and timers does not
    // advance the guest.
    checkpoint_restore(cpu);
    psx_cycle_freeze_end(&s_freeze);
    s_nesting = 0;
    // A kept local view leaves its result behind, so the renderer's backups are not offered to the
    // next transaction. The stamps below are read after the rollback, when they hold what an
    // unchanged guest will show again.
    s_restored_valid = !(kind == kLocalViewKind && kept);
    s_restored_plan = s_plan_serial;
    s_restored_cycle = psx_get_cycle_count();
    s_restored_stores = g_guest_store_count;
    const uint64_t t_restored = gl_renderer_perf_ticks();
    // 14. Timing.
    const double ms = s_ms_per_tick;
    s_stats.avg_begin_ms = ema(s_stats.avg_begin_ms, double(t_begun - t0) * ms);
    s_stats.avg_guest_ms = ema(s_stats.avg_guest_ms, double(t_guest - t_begun) * ms);
    s_stats.avg_end_ms = ema(s_stats.avg_end_ms, double(t_end - t_guest) * ms);
    s_stats.avg_restore_ms = ema(s_stats.avg_restore_ms, double(t_restored - t_end) * ms);
    s_stats.last_pass_ms = double(t_restored - t0) * ms;
    s_stats.avg_pass_ms = ema(s_stats.avg_pass_ms, s_stats.last_pass_ms);
    ++s_pass_samples;
    // 15. Verification.
    if (verify) {
        ++s_stats.verify_checks;
        const uint64_t hash_after = render_pass_state_hash(cpu);
        // A mismatch is always counted, but only an eye loses its picture over it. Logging stops
        // once the counter passes its limit.
        if (hash_after != hash_before || !gl_renderer_pass_verify_vram()) {
            ++s_stats.verify_mismatch;
            if (kind >= 0) {
                kept = false;
                render_stereo_set_failure("restore_verify");
            }
            if (s_stats.verify_mismatch <= kLoggedVerifyMismatches)
                std::fprintf(stderr, "velmora: RENDER PASS VERIFY mismatch (state %016llx -> %016llx)\n",
                             (unsigned long long)hash_before, (unsigned long long)hash_after);
        }
    }
    // 16. Costs and local views.
    if (kind == kRenderPassKind)
        gl_renderer_pass_note_cost(t_restored - t0);
    if (kind == kLocalViewKind && kept) {
        ++s_stats.local_views;
        psx_netplay_local_view_clear();
        s_watchdog_fired = 0;
        return 1;
    }
    // 17. Count the outcome.
    if (kept)
        ++s_stats.passes;
    else if (leaked)
        note_fault("VRAM write outside the pass rect");
    else if (s_watchdog_fired)
        note_fault("guest-cycle watchdog");
    else if (s_device_read_fault)
        note_fault("read from an uncheckpointed device");
    s_watchdog_fired = 0;
    if (kind == kRenderPassKind)
        gl_renderer_pass_service_presents();
    return kept ? 1 : 0;
}

}  // namespace VelmoraV4

using namespace VelmoraV4;

// Guards reads of the serial ports, CD-ROM, MDEC and SPU, which the checkpoint does not cover and
// where a read may itself change the device. Outside a transaction all reads are allowed. The
// range test works on physical addresses.
extern "C" int32_t render_pass_mmio_read_allowed(uint32_t addr, uint32_t width)
{
    if (!s_nesting)
        return 1;
    const bool device = (addr >= 0x1F801040 && addr <= 0x1F80105F) || (addr >= 0x1F801800 && addr <= 0x1F801803) ||
                        (addr >= 0x1F801820 && addr <= 0x1F801827) || (addr >= 0x1F801C00 && addr <= 0x1F801FFF);
    if (!device)
        return 1;
    s_device_read_fault = 1;
    ++s_stats.device_reads;
    s_stats.last_device_read = addr;
    s_stats.last_device_read_width = width;
    if (s_stats.device_reads <= kLoggedFaults) {
        const CPUState* cpu = s_pass_cpu;
        std::fprintf(stderr,
                     "velmora: render pass device read=0x%08X pc=0x%08X function=0x%08X ra=0x%08X last_store=0x%08X\n",
                     addr, cpu ? cpu->pc : 0u, g_debug_current_func_addr, cpu ? cpu->gpr[PSX_REG_RA] : 0u,
                     g_debug_last_store_pc);
    }
    s_attempt.reason = "device_read";
    // Normally does not return. On another fiber it does, and the caller then gets 0 while
    // s_device_read_fault still makes the picture be dropped.
    leave_callback();
    return 0;
}

// Returns -1 for a write that may go through and otherwise a class number from 0 to 5. Let through
// are word writes to GP0, the interrupt registers, DMA channels 2 and 6 with the DMA control
// registers, and the GP1 commands 0x04 and 0x10. The exceptions for DMA must be tested before the
// general DMA range, which contains them.
extern "C" int32_t render_pass_mmio_class(uint32_t addr, uint32_t value, uint32_t width)
{
    const uint32_t a = addr & 0x1FFFFFFF;
    if (a == 0x1F801810)
        return width == 4 ? -1 : 4;
    if (a == 0x1F801814) {
        const uint32_t command = value >> 24;
        return width == 4 && (command == 0x04 || command == 0x10) ? -1 : 4;
    }
    if ((a >= 0x1F801070 && a <= 0x1F801077) || (a >= 0x1F8010F0 && a <= 0x1F8010F7) ||
        (a >= 0x1F8010A0 && a <= 0x1F8010AF) || (a >= 0x1F8010E0 && a <= 0x1F8010EF))
        return -1;
    if (a >= 0x1F801080 && a <= 0x1F8010FF)
        return 3;
    if (a >= 0x1F801C00 && a <= 0x1F801FFF)
        return 0;
    if (a >= 0x1F801800 && a <= 0x1F801803)
        return 1;
    if (a >= 0x1F801100 && a <= 0x1F80112F)
        return 2;
    return 5;
}

// Performs a guest store by hand or says why not, with the return values of
// render_pass_mmio_class. An invalid width, an address above 0xBFFFFFFF or an unmapped one gives
// 5. The caller supplies the memory, so the function works on any RAM block, not just the live
// one.
extern "C" int32_t render_pass_store_to(RenderPassStoreTarget* target, uint32_t addr, uint32_t value, uint32_t width)
{
    if (!target || addr > 0xBFFFFFFFu || (width != 1 && width != 2 && width != 4))
        return 5;
    const uint32_t phys = addr & 0x1FFFFFFF;
    if (phys < 0x00800000u) {
        // The cache-isolated store has gone to the cache; RAM stays as it is.
        if (target->isolated || !target->ram || target->ram_size == 0)
            return -1;
        // Mirrors RAM through the mask, which needs a power-of-two size: with 0x200000 bytes,
        // address 0x00200004 lands on offset 4. Bytes go out lowest first, as on the little-endian
        // guest.
        const uint32_t mask = target->ram_size - 1;
        for (uint32_t i = 0; i < width; ++i)
            target->ram[(phys + i) & mask] = uint8_t(value >> (8 * i));
        return -1;
    }
    if (phys >= 0x1F800000u && phys < 0x1F800400u) {
        if (target->isolated || !target->scratchpad || target->scratchpad_size == 0)
            return -1;
        for (uint32_t i = 0; i < width; ++i)
            target->scratchpad[(phys - 0x1F800000u + i) % target->scratchpad_size] = uint8_t(value >> (8 * i));
        return -1;
    }
    if (phys < 0x1F801000u || phys >= 0x1F803000u)
        return 5;
    const int32_t cls = render_pass_mmio_class(phys, value, width);
    if (cls < 0 && target->mmio_write)
        target->mmio_write(phys, value, width);
    return cls;
}

extern "C" int psx_mod_render_pass_status(void) { return render_transaction_status(kRenderPassKind); }
extern "C" int psx_mod_render_local_view_status(void) { return render_transaction_status(kLocalViewKind); }
extern "C" int psx_mod_local_view_scope(void) { return s_local_scope; }

extern "C" int psx_mod_render_pass(CPUState* cpu, const RenderPassDesc* desc, PsxModRenderPassFn callback, void* user)
{
    return render_transaction(cpu, desc, callback, user, kRenderPassKind);
}

// Checks the rectangle against the 1024 by 512 VRAM before entering the common path. The sums are
// made in 32 bits, so x = 1000 and w = 100 give 1100 and are refused. Refusals here fill a fresh
// attempt record, as render_transaction has not done so yet.
extern "C" int psx_mod_render_local_view(CPUState* cpu, const RenderPassDesc* desc, PsxModRenderPassFn callback,
                                         void* user)
{
    ++s_stats.local_attempts;
    if (!desc || desc->struct_size < 16 || uint32_t(desc->x) + desc->w > 1024 || uint32_t(desc->y) + desc->h > 512) {
        s_attempt = RenderPassFailure{};
        if (desc)
            s_attempt.struct_size = desc->struct_size;
        refuse("arguments", uint32_t(render_transaction_status(kLocalViewKind)), s_stats.argument_refused);
        return 0;
    }
    RenderPassDesc d = *desc;
    d.alpha_q16 = 0;
    return render_transaction(cpu, &d, callback, user, kLocalViewKind);
}

// The whole pose is checked before anything is set, so a refused call leaves the former pose in
// place. Matrix entries are fixed point with 4096 as 1.0. Projection mode 1 needs positive focal
// lengths. No undo is needed, since the rollback restores the pose.
extern "C" int psx_mod_render_view(const PsxModRenderPose* pose)
{
    if (!s_pass_cpu || !pose || pose->struct_size < sizeof(PsxModRenderPose))
        return 0;
    for (const auto& row : pose->m)
        for (int32_t v : row)
            if (v < -4096 || v > 4096)
                return 0;
    for (int32_t v : {pose->view_x, pose->view_y, pose->view_z})
        if (v < -65536 || v > 65536)
            return 0;
    if ((pose->projection_mode != 0 && pose->projection_mode != 1) || pose->projection_divisor > 65535 ||
        (pose->projection_mode == 1 && (pose->focal_x <= 0 || pose->focal_y <= 0)))
        return 0;
    static_assert(sizeof(PsxModRenderPose) == sizeof(GteRenderPose), "the pose record is the GTE's");
    GteRenderPose gte;
    std::memcpy(&gte, pose, sizeof gte);
    gte.enabled = 1;
    gte_render_pose_set(&gte);
    return 1;
}

extern "C" int psx_mod_render_view_offset(int x, int y, int z)
{
    if (!s_pass_cpu)
        return 0;
    const int32_t xyz[3] = {x, y, z};
    gte_render_view_set(xyz);
    return 1;
}

// Runs guest code between two addresses on its own budget, smaller than the default watchdog's. A
// call from outside a callback is counted as a failure and runs nothing, because its effects would
// not be rolled back.
extern "C" int psx_mod_run_guest_span(CPUState* cpu, uint32_t start, uint32_t stop)
{
    if (!s_pass_cpu || !cpu) {
        ++s_stats.span_failures;
        return 0;
    }
    const bool ran = dirty_ram_run_span(cpu, start, stop, kSpanBudget);
    ++(ran ? s_stats.spans : s_stats.span_failures);
    return ran ? 1 : 0;
}

// The permission lasts until render_pass_reset_session clears it, so it has to be given again for
// each session.
extern "C" int psx_mod_set_render_pass_netplay(int flag)
{
    s_netplay_allowed = flag != 0;
    return 1;
}

extern "C" int32_t render_pass_netplay_enabled(void) { return s_netplay_allowed; }

namespace {

// The renderer asks whether passes may run under dual-raster authority through the video table.
[[maybe_unused]] const bool s_upcalls_filled = [] {
    PsxModVideoUpcalls upcalls{};
    upcalls.render_pass_netplay_enabled = render_pass_netplay_enabled;
    psx_set_mod_video_upcalls(&upcalls);
    return true;
}();

}  // namespace

extern "C" int psx_mod_set_render_pass_flip(int on)
{
    if (on != 0 && on != 1)
        return 0;
    gl_renderer_pass_set_flip_shown(on);
    return 1;
}

// Closes any generation left open before checking anything, so a refused plan cannot let a later
// pass open one. Returns how many phases were written. A new serial also makes the stamp of the
// last rollback stale, which keeps backups from crossing plans.
extern "C" uint32_t psx_mod_render_pass_plan(uint32_t period, uint32_t frame_offset, uint32_t* phases,
                                             uint32_t capacity)
{
    s_open_generation = 0;
    if (frame_offset > 8 || period == 0 || period > 8 || !phases || capacity == 0 ||
        render_transaction_status(kRenderPassKind) != kReady)
        return 0;
    uint32_t wanted = 0;
    const uint32_t planned = gl_renderer_pass_plan(period, frame_offset, phases, capacity, &wanted);
    s_stats.wanted += wanted;
    if (planned == 0) {
        if (wanted)
            ++s_stats.refused;
        return 0;
    }
    ++s_stats.plans;
    s_stats.planned += planned;
    ++s_plan_serial;
    s_open_generation = 1;
    s_plan_period = int(period);
    return planned;
}

// Plans one frame and runs the callback once per planned phase, returning how many pictures were
// kept. The blend setting is sent only when availability changes. Passing refusals such as busy or
// shed count as available here, so they do not make it flip back and forth.
extern "C" int psx_mod_render_pass_frame(CPUState* cpu, const RenderPassFrameDesc* desc, PsxModRenderPassFn callback,
                                         void* user)
{
    const int status = render_transaction_status(kRenderPassKind);
    const int unavailable = status == 2 || status == kDisabled ? 1 : 0;
    if (unavailable != s_frame_unavailable) {
        s_frame_unavailable = unavailable;
        g_psx_mod_present_upcalls.set_frame_interpolation_blend(unavailable ? 1u : 2u);
    }
    if (!cpu || !desc || !callback || desc->struct_size < 20 || desc->period == 0 || desc->w == 0 || desc->h == 0)
        return 0;
    uint32_t phases[16];
    const uint32_t n = psx_mod_render_pass_plan(desc->period, desc->frame_offset, phases, 16);
    int kept = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const RenderPassDesc pass{16, phases[i], desc->x, desc->y, desc->w, desc->h};
        kept += psx_mod_render_pass(cpu, &pass, callback, user) ? 1 : 0;
    }
    return kept;
}

// Turns an option's text into a rate: "60" gives 60, while "display", a missing option, "60x" and
// "-5" all give 0. The first character must be a digit because strtoul would accept signs and
// leading blanks.
extern "C" int psx_mod_activate_render_pass_rate(const char* package, const char* feature, const char* option,
                                                 int flip)
{
    char value[16] = {};
    unsigned rate = 0;
    if (psx_mod_option_value(package, feature, option, value, sizeof value) && std::strcmp(value, "display") != 0) {
        char* end = nullptr;
        const unsigned long v = value[0] >= '0' && value[0] <= '9' ? std::strtoul(value, &end, 10) : 0;
        rate = end && *end == '\0' && v <= 0xFFFFFFFFul ? unsigned(v) : 0u;
    }
    // Forgets the last announced state, so the next call of the frame helper sends its blend
    // setting again.
    s_frame_unavailable = -1;
    // Without the host's presentation (a headless runner) nothing interpolates: every request is refused.
    const PsxModPresentUpcalls& present = g_psx_mod_present_upcalls;
    // The requests run in this order and stop at the first refusal. With the stub table the first
    // one already fails, and the renderer's flip setting stays untouched.
    if (!present.set_frame_interpolation_source(1) || !psx_mod_set_render_pass_flip(flip) ||
        !present.set_frame_interpolation_blend(2))
        return 0;
    return present.set_frame_interpolation(rate);
}

extern "C" int render_pass_verification_enabled(void) { return verification_enabled() ? 1 : 0; }

// Clearing the statistics also lifts a disable caused by faults, and zeroing the sample count lets
// the averages start afresh. The checkpoint buffers are kept for the next session.
extern "C" void render_pass_reset_session(void)
{
    s_netplay_allowed = 0;
    s_stats = RenderPassStats{};
    s_attempt = RenderPassFailure{};
    std::memset(g_render_pass_dropped_writes, 0, sizeof g_render_pass_dropped_writes);
    s_open_generation = 0;
    s_device_read_fault = 0;
    s_watchdog_fired = 0;
    s_restored_valid = 0;
    s_restored_plan = s_restored_cycle = s_restored_stores = 0;
    s_pass_samples = 0;
    s_abort_detail[0] = '\0';
    render_stereo_reset_session();
    gl_renderer_stereo_reset();
    gl_renderer_pass_set_flip_shown(0);
}

extern "C" void render_pass_get_stats(RenderPassStats* out)
{
    if (!out)
        return;
    *out = s_stats;
    // The dropped-write counters are kept in an array of their own and are merged into the
    // caller's copy only here.
    std::memcpy(out->dropped, g_render_pass_dropped_writes, sizeof out->dropped);
}
