// Freeze watchdog: samples the emulator every 100 ms from a thread of its own, keeps the heartbeat
// file current, classifies wedges and writes freeze dumps with native stack walks of the emulator
// thread.
//
// The emulator never waits for the watchdog. All reads of emulator state happen in one function,
// hb_sample_emulator, which copies them into a plain record without locks; the values of one sample
// need not agree with each other. ThreadSanitizer is told about exactly these hb_sample_ functions
// (__tsan_default_suppressions below).
//
// Stack walks: the watchdog sends a real-time signal to the emulator thread, whose handler unwinds
// itself into a static buffer and posts a semaphore; symbols are looked up after it has resumed.
#include "psx/freeze_watchdog.h"

#include "psx/cpu_state.h"
#include "psx/crash_report.h"
#include "psx/cycles.h"
#include "psx/debug_server.h"
#include "psx/dirty_dispatch.h"
#include "psx/dispatch.h"
#include "psx/fntrace.h"
#include "psx/frame_count.h"
#include "psx/host_fs.h"
#include "psx/interp.h"
#include "psx/interrupts.h"
#include "psx/mdec.h"
#include "psx/memory.h"
#include "psx/sio_diag.h"
#include "psx/timers.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cxxabi.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <unwind.h>

// The host shell's present diagnostics; absent from programs without the host shell (0 then).
extern "C" {
// The weak attribute lets the program link without a definition of these two symbols. Their
// address is then null, so hb_sample_emulator has to test the address before it reads the value.
extern uint32_t g_present_slow_count __attribute__((weak));
extern int g_present_vsync_disabled __attribute__((weak));
}

namespace {

// The policy functions compare wedge kinds with this number directly, so it must stay equal to
// WEDGE_HARD_FREEZE. Otherwise hard freezes would draw on the budget of the soft kinds.
constexpr unsigned kHardClass = 1;
// Only printed in the heartbeat as automatic_freeze_dump_limit. The limit itself comes from the
// exhausted flags in FreezeDumpPolicy, one written dump for hard freezes and one for the soft
// kinds together, so a change here alters the report and not the behaviour.
constexpr unsigned kDumpLimit = 2;
// Printed in the "caps" object of a dump in exactly this order; a new or moved entry needs the
// same change in that format string.
constexpr unsigned kSectionCaps[8] = {262144, 65536, 3600, 65536, 65536, 65536, 65536, 262144};

// Set before the watchdog thread is created and not changed while it runs, so it is read without a
// lock. A longer run name is cut to 31 characters.
char s_backend[32] = "psx-runtime";
std::atomic<int> s_started{0};
std::atomic<int> s_have_main{0};
pthread_t s_main_thread;
std::atomic<int> s_paused{0};

// s_ring_head is the slot written next and s_ring_count the number of valid records, so the oldest
// record lies s_ring_count slots behind the head, modulo the ring size.
HeartbeatSample s_ring[FREEZE_RING_SAMPLES];
unsigned s_ring_head = 0;
unsigned s_ring_count = 0;
std::atomic<unsigned> s_last_wedge_kind{0};
// Used by the watchdog thread alone and therefore not locked. Fatal dumps go round the policy and
// do not change its counters.
FreezeDumpPolicy s_dump_policy = {};
// Admits one dump at a time. It also protects what a dump uses without further locks:
// s_dump_stream, s_cpu_block, s_ring_copy, s_dump_sequence and the stack walk buffers.
std::atomic<int> s_dump_in_progress{0};
uint32_t s_dump_sequence = 0;
std::atomic<int> s_fatal_dumped{0};

// ---- emulator sample ----------------------------------------------------------------------

struct PeekWindow {
    // addr is the address asked for and len the number of bytes that could be read, which may be
    // less than requested; bytes beyond len are not set.
    uint32_t addr;
    int len;
    uint8_t bytes[64];
};

struct EmuSample {
    int64_t wall;
    uint64_t frame, cyc;
    uint32_t cur_fn, store_pc;
    uint64_t total_checks;
    uint32_t dispatch_count, in_exc;
    uint64_t cooldown, exc_entries, exc_reentry;
    int32_t sio_pending, sio_countdown;
    uint16_t sio_stat, sio_ctrl;
    int card_active;
    int mc_max;
    uint64_t tx_writes;
    uint32_t i_stat, i_mask;
    uint64_t dirty_blocks, dirty_insns, pump_gap, pump_count;
    uint16_t t1_count, t1_target;
    uint32_t t1_mode;
    uint64_t t1_fired;
    uint32_t bt_site_ra, bt_wild_pc, bt_site_sp, bt_guest_sp;
    uint64_t bt_count;
    uint32_t bt_unique;
    uint32_t bf_site_ra, bf_wild_pc, bf_frame, bf_in_exc;
    uint32_t tw_latched, tw_site, tw_pc, tw_prev_ra, tw_frame, tw_in_exc, tw_sp;
    uint64_t vb_raise, vb_deliver, vb_ack, irq_deliver;
    uint64_t tcp_ms;
    uint32_t tcp_drops;
    uint64_t bail_first, bail_resolved, bail_flattened, bail_anomaly;
    uint32_t present_slow;
    int vsync_disabled;
    uint64_t gcp_total;
    const char* fatal;
    int have_cpu;
    uint32_t pc, hi, lo, sr, cause, epc, gpr[32];
    int have_spad;
    uint8_t spad[1024];
    PeekWindow peek_ra, peek_s0, peek_jal, peek_overlay;
};

// One RAM window: scratchpad when the address lies in it (cut at its end), else RAM below 8 MiB
// (masked, cut at the RAM size), else nothing.
__attribute__((noinline)) void sample_window(PeekWindow* w, uint32_t addr, int len)
{
    w->addr = addr;
    w->len = 0;
    const uint32_t phys = addr & 0x1FFFFFFF;
    const uint8_t* spad = memory_get_scratchpad_ptr();
    const uint8_t* src = nullptr;
    if ((addr & 0x1FFFFC00u) == 0x1F800000u) {
        if (spad) {
            // The window is cut at the end of the scratchpad. For address 0x1F8003F0 and a length
            // of 64, off is 1008 and only 1024 - 1008 = 16 bytes are taken.
            const uint32_t off = phys - 0x1F800000u;
            w->len = len < int(1024 - off) ? len : int(1024 - off);
            src = spad + off;
        }
    } else if (phys < 0x800000u && g_psx_ram) {
        // The mask folds mirrored addresses onto the RAM that exists: with 2 MiB and a mask of
        // 0x1FFFFF, 0x80200010 reads offset 0x10. The size is checked as well, and the window ends
        // at the last RAM byte instead of wrapping to the first.
        const uint32_t off = phys & g_psx_ram_mask;
        if (off < g_psx_ram_size) {
            w->len = len < int(g_psx_ram_size - off) ? len : int(g_psx_ram_size - off);
            src = g_psx_ram + off;
        }
    }
    for (int i = 0; i < w->len; ++i)
        w->bytes[i] = src[i];
}

__attribute__((noinline)) bool sample_word(uint32_t addr, uint32_t* out)
{
    // Goes through sample_window so that a word gets the same range checks as a window. A word cut
    // off by the end of a region counts as unreadable and leaves *out untouched; otherwise the
    // four bytes are joined in little-endian order.
    PeekWindow w;
    sample_window(&w, addr, 4);
    if (w.len < 4)
        return false;
    *out = uint32_t(w.bytes[0]) | uint32_t(w.bytes[1]) << 8 | uint32_t(w.bytes[2]) << 16 | uint32_t(w.bytes[3]) << 24;
    return true;
}

// Every read of emulator state the watchdog makes. Runs on the watchdog thread (and on the thread of
// a fatal dump) while the emulator changes these values.
__attribute__((noinline)) void hb_sample_emulator(EmuSample* s)
{
    // Whatever is not filled in below stays zero. With no CPU state, for instance, the registers
    // are zero and the windows derived from them start at address 0.
    std::memset(s, 0, sizeof *s);
    s->wall = int64_t(::time(nullptr));
    s->cyc = psx_get_cycle_count();
    s->frame = s_frame_count;
    s->cur_fn = g_debug_current_func_addr;
    s->store_pc = g_debug_last_store_pc;
    psx_get_freeze_diag(&s->total_checks, &s->dispatch_count, &s->in_exc, &s->cooldown, &s->exc_entries,
                        &s->exc_reentry);
    sio_get_freeze_diag(&s->sio_pending, &s->sio_countdown, &s->sio_stat, &s->sio_ctrl, &s->card_active);
    s->mc_max = sio_get_mc_max_state();
    s->tx_writes = sio_get_tx_writes();
    s->i_stat = i_stat;
    s->i_mask = i_mask;
    s->dirty_blocks = g_dirty_ram_blocks_run;
    s->dirty_insns = g_dirty_ram_insns_run;
    s->pump_gap = g_dirty_pump_max_gap_insns;
    s->pump_count = g_dirty_pump_count;
    timers_get_debug(1, &s->t1_count, &s->t1_target, &s->t1_mode, &s->t1_fired);
    psx_bail_ledger_top(&s->bt_site_ra, &s->bt_wild_pc, &s->bt_site_sp, &s->bt_guest_sp, &s->bt_count, &s->bt_unique);
    s->bf_site_ra = g_bail_first_site_ra;
    s->bf_wild_pc = g_bail_first_wild_pc;
    s->bf_frame = g_bail_first_frame;
    s->bf_in_exc = g_bail_first_in_exc;
    s->tw_latched = g_ra_tw_latched;
    s->tw_site = g_ra_tw_site;
    s->tw_pc = g_ra_tw_pc;
    s->tw_prev_ra = g_ra_tw_prev_ra;
    s->tw_frame = g_ra_tw_frame;
    s->tw_in_exc = g_ra_tw_in_exc;
    s->tw_sp = g_ra_tw_sp;
    s->vb_raise = g_vblank_raise_count;
    s->vb_deliver = g_vblank_deliver_count;
    s->vb_ack = g_vblank_ack_count;
    s->irq_deliver = g_irq_deliver_count;
    s->tcp_ms = debug_server_get_tcp_stall_ms();
    s->tcp_drops = uint32_t(debug_server_get_tcp_drops());
    s->bail_first = g_psx_bail_first;
    s->bail_resolved = g_psx_bail_resolved;
    s->bail_flattened = g_psx_bail_flattened;
    s->bail_anomaly = g_psx_bail_anomaly;
    // The test is on the symbol's address, not its value; without the host shell, reading the
    // value would go through a null address.
    s->present_slow = &g_present_slow_count ? g_present_slow_count : 0;
    s->vsync_disabled = &g_present_vsync_disabled ? g_present_vsync_disabled : 0;
    s->gcp_total = guest_cycle_profile_total();
    s->fatal = g_psx_fatal_reason.load();

    // The pointer is read once into a local, so the null test and all the reads after it refer to
    // the same CPU state even if the global changes meanwhile.
    const CPUState* cpu = debug_cpu_ptr;
    if (cpu) {
        s->have_cpu = 1;
        s->pc = cpu->pc;
        s->hi = cpu->hi;
        s->lo = cpu->lo;
        s->sr = cpu->cop0[PSX_COP0_SR];
        s->cause = cpu->cop0[PSX_COP0_CAUSE];
        s->epc = cpu->cop0[PSX_COP0_EPC];
        for (int i = 0; i < 32; ++i)
            s->gpr[i] = cpu->gpr[i];
    }
    const uint8_t* spad = memory_get_scratchpad_ptr();
    if (spad) {
        s->have_spad = 1;
        for (int i = 0; i < 1024; ++i)
            s->spad[i] = spad[i];
    }
    // The windows are derived from the registers just copied, not read again from the CPU, so they
    // match the values printed beside them.
    const uint32_t ra = s->gpr[PSX_REG_RA], s0 = s->gpr[16];
    const uint32_t ra_c = ra & ~3u, s0_c = s0 & ~3u;
    // The window starts 32 bytes before the return address, so it shows the call as well as the
    // code to be resumed: 0x80012346 is aligned to 0x80012344 and gives 0x80012324 onwards. Below
    // 32 the subtraction would wrap to the top of the address space, so the window then starts at
    // the address itself.
    sample_window(&s->peek_ra, ra < 32 ? ra_c : ra_c - 32, 64);
    sample_window(&s->peek_s0, s0 < 16 ? s0_c : s0_c - 16, 48);
    s->peek_jal = {0, 0, {}};
    uint32_t word = 0;
    // On MIPS the return address is the call plus 8, because of the delay slot. The range accepts
    // the opcodes j and jal, whose low 26 bits are a word index within the current 256 MiB. With
    // ra 0x80010008 and the word 0x0C008000 at 0x80010000, the window starts at 0x80020000. For
    // other words, such as an indirect call, peek_jal stays empty.
    if (ra > 7 && sample_word(ra_c - 8, &word) && word >= 0x08000000u && word <= 0x0FFFFFFFu)
        sample_window(&s->peek_jal, ((ra_c - 8) & 0xF0000000u) | ((word & 0x03FFFFFFu) << 2), 64);
    sample_window(&s->peek_overlay, 0x80165000u, 64);
    s->peek_overlay.addr = 0x80165000u;
}

// The video decoder's recent activity, read like the sample above.
__attribute__((noinline)) int hb_sample_mdec_probe(unsigned frames) { return mdec_recently_active(frames); }

HeartbeatSample sample_record(const EmuSample& e)
{
    HeartbeatSample h = {};
    h.frame = e.frame;
    h.cyc = e.cyc;
    h.exc_re = e.exc_reentry;
    h.dirty_insns = e.dirty_insns;
    h.cur_fn = e.cur_fn;
    h.store_pc = e.store_pc;
    h.i_stat = e.i_stat;
    h.sio_stat = e.sio_stat;
    h.sio_ctrl = e.sio_ctrl;
    h.in_exc = uint8_t(e.in_exc);
    h.mc_max = uint8_t(e.mc_max);
    h.wall = e.wall;
    h.tcp_ms = e.tcp_ms;
    h.t1_count = e.t1_count;
    h.t1_irq_fired = e.t1_fired;
    h.gcp_total = e.gcp_total;
    return h;
}

// ---- text building ------------------------------------------------------------------------

// A bounded text buffer; a piece that does not fit marks it overflowed.
struct Text {
    // Between calls len is below cap and buf[len] is the terminator. The brace initialisation used
    // by the callers does not store that first terminator, so they set buf[0] themselves.
    char* buf;
    size_t cap;
    size_t len;
    bool overflow;
};

__attribute__((format(printf, 2, 3))) void tfmt(Text& t, const char* fmt, ...)
{
    // Once a piece has been dropped, nothing more is appended, so the text is a clean prefix and
    // never has a hole in the middle.
    if (t.overflow)
        return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(t.buf + t.len, t.cap - t.len, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the whole piece needs without its terminator, so a result equal
    // to the room left is already too long. The partial output is cut off again at the old length,
    // which leaves only whole pieces in the buffer.
    if (n < 0 || size_t(n) >= t.cap - t.len) {
        t.overflow = true;
        t.buf[t.len] = '\0';
        return;
    }
    t.len += size_t(n);
}

void tput(Text& t, const char* s) { tfmt(t, "%s", s); }

void hb_append_ram_peek(Text& t, const PeekWindow& w)
{
    static const char kHex[] = "0123456789abcdef";
    tfmt(t, "{\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", w.addr, w.len);
    for (int i = 0; i < w.len && !t.overflow; ++i) {
        // Each byte needs two digits and the terminator, three places in all. The terminator is
        // rewritten after every pair so that the buffer is a valid string whenever the loop ends.
        if (t.cap - t.len < 3) {
            t.overflow = true;
            break;
        }
        t.buf[t.len++] = kHex[w.bytes[i] >> 4];
        t.buf[t.len++] = kHex[w.bytes[i] & 15];
        t.buf[t.len] = '\0';
    }
    tput(t, "\"}");
}

// The CPU, scratchpad and RAM-window block (no trailing newline).
void hb_format_cpu_scratchpad(Text& t, const EmuSample& e)
{
    // iec is bit 0 of the status register, the current interrupt enable, and im2 is bit 10, the
    // mask of the first hardware interrupt line. An sr of 0x00000401 gives 1 for both.
    tfmt(t,
         "  \"cpu\":{\"pc\":\"0x%08X\",\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"sr\":\"0x%08X\",\"cause\":\"0x%08X\","
         "\"epc\":\"0x%08X\",\"iec\":%u,\"im2\":%u,\"gpr\":[",
         e.pc, e.hi, e.lo, e.sr, e.cause, e.epc, e.sr & 1u, (e.sr >> 10) & 1u);
    for (int i = 0; i < 32; ++i)
        tfmt(t, "%s\"0x%08X\"", i ? "," : "", e.gpr[i]);
    tput(t, "]},\n  \"scratchpad\":\"");
    static const char kHex[] = "0123456789abcdef";
    // Without a scratchpad the string stays empty but the key is still written. If the buffer runs
    // out, the loop stops early and the next tput marks the overflow, because the closing text no
    // longer fits.
    for (int i = 0; e.have_spad && i < 1024 && !t.overflow && t.cap - t.len > 3; ++i) {
        t.buf[t.len++] = kHex[e.spad[i] >> 4];
        t.buf[t.len++] = kHex[e.spad[i] & 15];
        t.buf[t.len] = '\0';
    }
    tput(t, "\",\n  \"ram_peeks\":{\"ra\":");
    hb_append_ram_peek(t, e.peek_ra);
    tput(t, ",\"s0\":");
    hb_append_ram_peek(t, e.peek_s0);
    tput(t, ",\"jal_target\":");
    hb_append_ram_peek(t, e.peek_jal);
    tput(t, ",\"overlay_80165000\":");
    hb_append_ram_peek(t, e.peek_overlay);
    tput(t, "}");
}

// head and count travel with the ring pointer, so a reader of the copy uses the positions that
// belonged to it when it was taken and not the live ones.
struct RingView {
    const HeartbeatSample* ring;
    unsigned head, count;
};

// The watchdog changes the ring under this flag; a fatal dump on another thread copies it under
// the flag (a spin, never a lock that a signal handler could wait on for ever).
std::atomic<bool> s_ring_busy{false};
// Filled by the thread of a fatal dump while it holds s_ring_busy, and read after the flag is
// released. That works because s_dump_in_progress admits only one dump, so no second copy can
// overwrite it.
HeartbeatSample s_ring_copy[FREEZE_RING_SAMPLES];

// Taken by the watchdog thread alone, to change the ring. The spin has no sleep because the other
// holder, ring_view, keeps the flag only for one memcpy.
void ring_lock()
{
    while (s_ring_busy.exchange(true, std::memory_order_acquire)) {
    }
}
void ring_unlock() { s_ring_busy.store(false, std::memory_order_release); }

// The ring as the calling thread may read it: the live ring on the watchdog thread, else a copy
// (empty when the watchdog does not let go of it within about 50 ms).
RingView ring_view(bool watchdog_thread)
{
    // The watchdog thread is the only writer of the ring, so nothing can change while it reads and
    // it needs no flag.
    if (watchdog_thread)
        return {s_ring, s_ring_head, s_ring_count};
    // The number of tries is bounded because the thread holding the flag may be unable to go on
    // while this one runs. The dump is then written with an empty ring instead of hanging.
    for (int i = 0; i < 50; ++i) {
        if (!s_ring_busy.exchange(true, std::memory_order_acquire)) {
            std::memcpy(s_ring_copy, s_ring, sizeof s_ring);
            const RingView v = {s_ring_copy, s_ring_head, s_ring_count};
            ring_unlock();
            return v;
        }
        ::usleep(1000);
    }
    return {s_ring_copy, 0, 0};
}

void format_ring(Text& t, const RingView& r)
{
    const unsigned count = r.count;
    // Adding the ring size before the subtraction keeps the unsigned value from wrapping. In a
    // ring of 8 with head 2 and count 5, first is (2 + 8 - 5) % 8 = 5, and the records come out
    // oldest first as slots 5, 6, 7, 0, 1.
    const unsigned first = (r.head + FREEZE_RING_SAMPLES - count) % FREEZE_RING_SAMPLES;
    for (unsigned k = 0; k < count; ++k) {
        const HeartbeatSample& s = r.ring[(first + k) % FREEZE_RING_SAMPLES];
        tfmt(t,
             "    {\"wall\":%lld,\"frame\":%llu,\"cyc\":%llu,\"exc_re\":%llu,\"dirty_insns\":%llu,\"cur_fn\":\"0x%08X\","
             "\"store_pc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\","
             "\"in_exc\":%u,\"mc_max\":%u,\"t1_count\":%u,\"t1_irq_fired\":%llu,\"tcp_ms\":%llu}%s\n",
             (long long)s.wall, (unsigned long long)s.frame, (unsigned long long)s.cyc, (unsigned long long)s.exc_re,
             (unsigned long long)s.dirty_insns, s.cur_fn, s.store_pc, s.i_stat, s.sio_stat, s.sio_ctrl, s.in_exc,
             s.mc_max, s.t1_count, (unsigned long long)s.t1_irq_fired, (unsigned long long)s.tcp_ms,
             k + 1 < count ? "," : "");
    }
}

// ---- dump output --------------------------------------------------------------------------

char s_dump_stream[65536];

// Fully buffered output to a file descriptor; any failed write marks the stream failed.
struct DumpOut {
    // An instance owns only its position; the bytes lie in the shared s_dump_stream. There must be
    // no second active DumpOut, which s_dump_in_progress ensures. The instance neither opens nor
    // closes the descriptor.
    int fd = -1;
    size_t n = 0;
    bool failed = false;

    void flush()
    {
        size_t done = 0;
        while (done < n && !failed) {
            // write may accept only part of the data or be interrupted by a signal, so the loop
            // goes on from what was taken. A result of 0 counts as a failure, since retrying it
            // could loop without end.
            const ssize_t w = ::write(fd, s_dump_stream + done, n - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                failed = true;
            else
                done += size_t(w);
        }
        n = 0;
    }
    void put(const char* s, size_t len)
    {
        while (len && !failed) {
            // Data is written out only when the buffer is full, so the caller must flush once more
            // before closing. After a failure put drops everything, and the caller can check
            // failed once at the end.
            if (n == sizeof s_dump_stream)
                flush();
            const size_t take = len < sizeof s_dump_stream - n ? len : sizeof s_dump_stream - n;
            std::memcpy(s_dump_stream + n, s, take);
            n += take;
            s += take;
            len -= take;
        }
    }
    void puts(const char* s) { put(s, std::strlen(s)); }
    __attribute__((format(printf, 2, 3))) void fmt(const char* f, ...)
    {
        char line[2048];
        va_list ap;
        va_start(ap, f);
        const int len = std::vsnprintf(line, sizeof line, f, ap);
        va_end(ap);
        // A single piece longer than 2047 characters fails the whole dump, which freeze_dump_write
        // then deletes. Long texts such as the ring and the CPU block therefore go through puts.
        if (len < 0 || size_t(len) >= sizeof line) {
            failed = true;
            return;
        }
        put(line, size_t(len));
    }
};

// ---- emulator-thread stack walks ----------------------------------------------------------

constexpr int kMaxFrames = 128;
// Written by the handler on the emulator thread. The requesting thread reads it only after taking
// the semaphore, and sets the state back to idle only after its copy is made.
uintptr_t s_walk_frames[kMaxFrames];
int s_walk_count = 0;
// 0 idle, 1 requested, 2 walking, 3 done.
std::atomic<int> s_walk_state{0};
sem_t s_walk_sem;
int s_walk_signal = 0;

// Index of the interrupted frame in s_walk_frames: the first frame whose ip is exact (the one
// after the kernel's signal frame); -1 when the handler was not entered through one (a sanitizer
// may call it from its own code), and then every frame is kept.
int s_walk_first = -1;

_Unwind_Reason_Code walk_step(struct _Unwind_Context* ctx, void*)
{
    int before = 0;
    // before is set when the address is that of an interrupted instruction and not a return
    // address. This is how the frame after the signal frame is recognised.
    const uintptr_t ip = _Unwind_GetIPInfo(ctx, &before);
    // A return value other than _URC_NO_REASON ends the unwinding, so a deeper stack keeps its
    // innermost 128 frames, those of the handler included.
    if (ip == 0 || s_walk_count >= kMaxFrames)
        return _URC_END_OF_STACK;
    if (before && s_walk_first < 0)
        s_walk_first = s_walk_count;
    s_walk_frames[s_walk_count++] = ip;
    return _URC_NO_REASON;
}

void walk_signal_handler(int, siginfo_t*, void*)
{
    // The signal can arrive between a failed call of the emulator and its test of errno, so the
    // value must be the same when the handler returns.
    const int saved_errno = errno;
    int expected = 1;
    // Only a request still open is served. If the requester has given up and put the state back to
    // 0, a late signal changes nothing, neither the buffer nor the semaphore.
    if (s_walk_state.compare_exchange_strong(expected, 2)) {
        s_walk_count = 0;
        s_walk_first = -1;
        _Unwind_Backtrace(walk_step, nullptr);
        s_walk_state.store(3);
        sem_post(&s_walk_sem);
    }
    errno = saved_errno;
}

void install_walk_signal()
{
    // The semaphore must exist before the handler is installed, as the handler posts it. The
    // signal number is computed at run time because SIGRTMIN is not a constant on Linux with
    // glibc. SA_RESTART lets most system calls of the emulator resume after a walk instead of
    // failing with EINTR.
    sem_init(&s_walk_sem, 0, 0);
    s_walk_signal = SIGRTMIN + 6;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = walk_signal_handler;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(s_walk_signal, &sa, nullptr);
}

// Captures the emulator thread's return addresses; -1 when it cannot be walked from here.
int walk_emulator(uintptr_t* out)
{
    // The caller's array must have room for kMaxFrames entries, since the number copied is not
    // checked against it.
    if (!s_have_main.load() || !s_walk_signal || pthread_equal(pthread_self(), s_main_thread))
        return -1;
    // Takes back any post left from an earlier walk; otherwise the wait below could return before
    // the new walk has run.
    while (sem_trywait(&s_walk_sem) == 0) {
    }
    // The request must be visible before the signal is sent, because a handler that finds state 0
    // returns without walking or posting.
    s_walk_state.store(1);
    union sigval value;
    value.sival_int = 0;
    if (pthread_sigqueue(s_main_thread, s_walk_signal, value) != 0) {
        s_walk_state.store(0);
        return -1;
    }
    // sem_timedwait takes an absolute time on the realtime clock, and its nanoseconds must stay
    // below one second. From 950,000,000 ns the extra 100 ms give 1,050,000,000, which becomes
    // 50,000,000 and one more second.
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_nsec += 100 * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_nsec -= 1000000000L;
        ++deadline.tv_sec;
    }
    int r;
    while ((r = sem_timedwait(&s_walk_sem, &deadline)) != 0 && errno == EINTR) {
    }
    if (r != 0) {
        // On a timeout, the exchange decides whether the request can still be withdrawn. If it
        // succeeds, a late signal will find state 0. If it fails, the handler is already filling
        // the buffer, so the wait goes on without a limit: leaving now would let the next walk
        // share the buffer with this one.
        int expected = 1;
        if (s_walk_state.compare_exchange_strong(expected, 0))
            return -1;  // the handler never started
        while (sem_wait(&s_walk_sem) != 0 && errno == EINTR) {
        }
    }
    // Drops the frames of the handler and the signal delivery. With s_walk_first 2 and 20 frames
    // captured, the 18 from index 2 on are copied; at -1 all are kept.
    const int first = s_walk_first > 0 ? s_walk_first : 0;
    const int n = s_walk_count - first;
    std::memcpy(out, s_walk_frames + first, sizeof(uintptr_t) * size_t(n));
    s_walk_state.store(0);
    return n;
}

void sanitize_name(char* s)
{
    // Makes a name fit for a JSON string without lengthening it. Even demangled names can hold a
    // quote, as in a user-defined literal operator.
    for (; *s; ++s)
        if (*s == '\\' || *s == '"' || static_cast<unsigned char>(*s) < 0x20)
            *s = '_';
}

// One stack walk as a JSON array, symbolized after the emulator thread has resumed.
void freeze_dump_main_stack_json(DumpOut& out)
{
    uintptr_t frames[kMaxFrames];
    const int n = walk_emulator(frames);
    if (n < 0) {
        out.puts("[]");
        return;
    }
    out.puts("[");
    for (int i = 0; i < n; ++i) {
        out.fmt("%s{\"depth\":%u,\"addr\":\"0x%016llX\"", i ? "," : "", unsigned(i), (unsigned long long)frames[i]);
        // A return address may lie just past its call's function: look it up one byte earlier.
        const uintptr_t lookup = i ? frames[i] - 1 : frames[i];
        Dl_info info;
        if (::dladdr(reinterpret_cast<void*>(lookup), &info)) {
            if (info.dli_sname) {
                char name[512];
                int status = -1;
                // Demangling fails for plain C names, and the raw symbol is used then. The result
                // is allocated with malloc and must be freed; a null result is fine for free.
                char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
                std::snprintf(name, sizeof name, "%s", status == 0 && demangled ? demangled : info.dli_sname);
                std::free(demangled);
                sanitize_name(name);
                // The displacement is measured from the real address, not from the one a byte
                // earlier that was used for the lookup.
                out.fmt(",\"symbol\":\"%s\",\"displacement\":%llu", name,
                        (unsigned long long)(frames[i] - uintptr_t(info.dli_saddr)));
            }
            if (info.dli_fname && info.dli_fname[0]) {
                const char* base = std::strrchr(info.dli_fname, '/');
                char module[256];
                std::snprintf(module, sizeof module, "%s", base ? base + 1 : info.dli_fname);
                sanitize_name(module);
                // The distance from the module's load address stays the same when the system loads
                // the module elsewhere in the next run, so it can be compared between dumps and
                // looked up in the binary.
                out.fmt(",\"module\":\"%s\",\"rva\":\"0x%llX\"", module,
                        (unsigned long long)(frames[i] - uintptr_t(info.dli_fbase)));
            }
        }
        out.puts("}");
    }
    out.puts("]");
}

// ---- dump file ----------------------------------------------------------------------------

char s_cpu_block[6144];

int freeze_dump_write(const EmuSample& e, unsigned wedge_kind, bool watchdog_thread)
{
    // Returns 1 only when the whole file was written and closed. A caller that finds another dump
    // running gets 0 at once and does not wait, so a fatal dump cannot block on the watchdog here.
    int expected = 0;
    if (!s_dump_in_progress.compare_exchange_strong(expected, 1))
        return 0;
    s_last_wedge_kind = wedge_kind;
    // The number is used up even if the file cannot be opened. It keeps the names of two dumps
    // from the same second apart.
    const uint32_t seq = s_dump_sequence++;
    char path[128];
    int ok = 0;
    DumpOut out;
    if (freeze_dump_format_path(path, sizeof path, s_backend, e.wall, seq))
        out.fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out.fd >= 0) {
        const unsigned kind = s_last_wedge_kind;
        out.fmt("{\n  \"backend\":\"%s\",\n  \"wall_clock_epoch\":%lld,\n  \"frame_count\":%llu,\n"
                "  \"psx_cycle_count\":%llu,\n  \"current_func\":\"0x%08X\",\n  \"last_store_pc\":\"0x%08X\",\n"
                "  \"total_checks\":%llu,\n  \"dispatch_count\":%u,\n  \"in_exception\":%d,\n",
                s_backend, (long long)e.wall, (unsigned long long)e.frame, (unsigned long long)e.cyc, e.cur_fn,
                e.store_pc, (unsigned long long)e.total_checks, e.dispatch_count, int(e.in_exc));
        out.fmt("  \"exception_entries\":%llu,\n  \"exception_reentry_blocks\":%llu,\n  \"sio_stat\":\"0x%04X\",\n"
                "  \"sio_ctrl\":\"0x%04X\",\n  \"sio_card_active\":%d,\n  \"i_stat\":\"0x%08X\",\n  \"i_mask\":\"0x%08X\",\n"
                "  \"mc_max_state\":%d,\n  \"tx_writes\":%d,\n",
                (unsigned long long)e.exc_entries, (unsigned long long)e.exc_reentry, e.sio_stat, e.sio_ctrl,
                e.card_active, e.i_stat, e.i_mask, e.mc_max, int(e.tx_writes));
        out.fmt("  \"dirty_ram_blocks\":%llu,\n  \"dirty_ram_insns\":%llu,\n  \"dirty_pump_max_gap_insns\":%llu,\n"
                "  \"dirty_pump_count\":%llu,\n  \"tcp_send_stall_ms\":%llu,\n  \"tcp_clients_dropped\":%u,\n"
                "  \"bail_first\":%llu,\n  \"bail_resolved\":%llu,\n  \"bail_flattened\":%llu,\n  \"bail_anomaly\":%llu,\n"
                "  \"present_slow_count\":%u,\n  \"present_vsync_disabled\":%d,\n  \"wedge_kind\":%u,\n"
                "  \"wedge_kind_name\":\"%s\",\n",
                (unsigned long long)e.dirty_blocks, (unsigned long long)e.dirty_insns, (unsigned long long)e.pump_gap,
                (unsigned long long)e.pump_count, (unsigned long long)e.tcp_ms, e.tcp_drops,
                (unsigned long long)e.bail_first, (unsigned long long)e.bail_resolved,
                (unsigned long long)e.bail_flattened, (unsigned long long)e.bail_anomaly, e.present_slow,
                e.vsync_disabled, kind, freeze_wedge_kind_name(kind));
        out.fmt("  \"caps\":{\"wtrace_all\":%u,\"wtrace\":%u,\"frames\":%u,\"sio_pc\":%u,\"thread\":%u,\"restore\":%u,"
                "\"fn_entry\":%u,\"dirty_block\":%u},\n",
                kSectionCaps[0], kSectionCaps[1], kSectionCaps[2], kSectionCaps[3], kSectionCaps[4], kSectionCaps[5],
                kSectionCaps[6], kSectionCaps[7]);

        out.puts("  \"heartbeat_ring\":[\n");
        static char ring_text[FREEZE_RING_SAMPLES * 400];
        Text rt = {ring_text, sizeof ring_text, 0, false};
        // The buffer is static and still holds the text of the previous dump. With an empty ring
        // format_ring writes nothing, and without this line the old records would be printed
        // again.
        ring_text[0] = '\0';
        format_ring(rt, ring_view(watchdog_thread));
        out.puts(ring_text);
        out.puts("  ],\n");

        // This build keeps none of the debug server's traces for dumps; the frame history is never
        // allocated and nothing writes the interpreter's block log.
        static const char* const kSections[8] = {"wtrace_all",   "wtrace",        "frame_history", "sio_pc_trace",
                                                 "thread_trace", "restore_trace", "fn_entry",      "dirty_block"};
        for (const char* name : kSections) {
            out.fmt("  \"%s\":", name);
            // The record is printed only if its number is one below the counter, for example
            // record 4 with counter 5. A counter of 0 is excluded first, as the subtraction would
            // wrap.
            if (std::strcmp(name, "dirty_block") == 0 && g_dirty_ram_block_log_seq &&
                g_dirty_ram_block_log.seq == g_dirty_ram_block_log_seq - 1) {
                const DirtyRamBlockLog& b = g_dirty_ram_block_log;
                out.fmt("[{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                        "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"sp\":\"0x%08X\","
                        "\"frame\":%u}]",
                        (unsigned long long)b.seq, b.target, b.ra, b.a0, b.a1, b.a2, b.a3, b.t0, b.t1, b.sp, b.frame);
            } else {
                out.puts("[]");
            }
            out.puts(",\n");
        }

        out.puts("  \"main_stack\":");
        // A hard freeze gets one stack, because no frame has passed in the whole window. The soft
        // kinds get eight, taken at least 2 ms apart, since the emulator is still moving and one
        // stack would show only one moment. A fatal dump leaves both arrays empty.
        if (kind == WEDGE_HARD_FREEZE)
            freeze_dump_main_stack_json(out);
        else
            out.puts("[]");
        out.puts(",\n  \"main_stack_samples\":");
        const bool soft = kind == WEDGE_REENTRY_STORM || kind == WEDGE_SLOW_FRAMES || kind == WEDGE_SPIN_FREEZE;
        if (soft && s_have_main.load() && !pthread_equal(pthread_self(), s_main_thread)) {
            out.puts("[");
            for (int i = 0; i < 8; ++i) {
                if (i)
                    out.puts(",");
                freeze_dump_main_stack_json(out);
                ::usleep(2000);
            }
            out.puts("]");
        } else {
            out.puts("[]");
        }
        out.puts("\n");

        Text ct = {s_cpu_block, sizeof s_cpu_block, 0, false};
        s_cpu_block[0] = '\0';
        hb_format_cpu_scratchpad(ct, e);
        out.puts(",\n");
        out.puts(s_cpu_block);
        out.puts("\n}\n");
        // Writes the rest of the buffer. The result of close counts too, because some file systems
        // report a failed write only then. An incomplete file is removed, so a dump left by a
        // failed write is not mistaken for a whole one.
        out.flush();
        const bool closed = ::close(out.fd) == 0;
        ok = (!out.failed && closed) ? 1 : 0;
        if (!ok)
            ::unlink(path);
    }
    s_dump_in_progress.store(0);
    return ok;
}

// ---- heartbeat ----------------------------------------------------------------------------

char s_hb_text[65536];
// A publication goes through a temporary file renamed over the heartbeat: the exit handler takes
// this lock so that the process never ends between the two, and none begins once it has stopped.
pthread_mutex_t s_publish_lock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<int> s_stopped{0};
constexpr int kStopWaitSeconds = 5;  // for a file system that hangs: its temporary goes at the next start

void write_heartbeat(const EmuSample& e)
{
    char fatal[384] = "";
    if (e.fatal) {
        size_t n = 0;
        // Each character may take two places and the terminator one, hence n + 3. The last round
        // can start at n = 381 and fill 381 and 382, leaving 383 for the terminator. Longer
        // reasons are cut, but never between a backslash and the character it escapes.
        for (const char* p = e.fatal; *p && n + 3 <= sizeof fatal; ++p) {
            unsigned char c = static_cast<unsigned char>(*p);
            if (c < 0x20)
                c = ' ';
            if (c == '\\' || c == '"')
                fatal[n++] = '\\';
            fatal[n++] = char(c);
        }
        fatal[n] = '\0';
    }
    Text t = {s_hb_text, sizeof s_hb_text, 0, false};
    s_hb_text[0] = '\0';
    tfmt(t,
         "{\n  \"backend\":\"%s\",\n  \"wall_clock_epoch\":%lld,\n  \"frame_count\":%llu,\n  \"psx_cycle_count\":%llu,\n"
         "  \"current_func\":\"0x%08X\",\n  \"last_store_pc\":\"0x%08X\",\n  \"total_checks\":%llu,\n"
         "  \"dispatch_count\":%u,\n  \"in_exception\":%d,\n  \"post_exception_cooldown\":%d,\n"
         "  \"exception_entries\":%llu,\n  \"exception_reentry_blocks\":%llu,\n  \"sio_irq_pending\":%d,\n"
         "  \"sio_irq_countdown\":%d,\n  \"sio_stat\":\"0x%04X\",\n  \"sio_ctrl\":\"0x%04X\",\n  \"sio_card_active\":%d,\n"
         "  \"i_stat\":\"0x%08X\",\n  \"i_mask\":\"0x%08X\",\n  \"mc_max_state\":%d,\n  \"tx_writes\":%d,\n",
         s_backend, (long long)e.wall, (unsigned long long)e.frame, (unsigned long long)e.cyc, e.cur_fn, e.store_pc,
         (unsigned long long)e.total_checks, e.dispatch_count, int(e.in_exc), int(e.cooldown),
         (unsigned long long)e.exc_entries, (unsigned long long)e.exc_reentry, e.sio_pending, e.sio_countdown,
         e.sio_stat, e.sio_ctrl, e.card_active, e.i_stat, e.i_mask, e.mc_max, int(e.tx_writes));
    // Bits 8 and 9 of the timer mode select the clock source and bit 4 enables the interrupt on
    // reaching the target: a mode of 0x0110 is reported as source 1 and irq_on_target 1.
    tfmt(t,
         "  \"dirty_ram_blocks\":%llu,\n  \"dirty_ram_insns\":%llu,\n  \"dirty_pump_max_gap_insns\":%llu,\n"
         "  \"dirty_pump_count\":%llu,\n  \"t1_count\":%u,\n  \"t1_target\":%u,\n  \"t1_mode\":\"0x%04X\",\n"
         "  \"t1_clock_src\":%u,\n  \"t1_irq_on_target\":%u,\n  \"t1_irq_fired\":%llu,\n",
         (unsigned long long)e.dirty_blocks, (unsigned long long)e.dirty_insns, (unsigned long long)e.pump_gap,
         (unsigned long long)e.pump_count, e.t1_count, e.t1_target, e.t1_mode, (e.t1_mode >> 8) & 3u,
         (e.t1_mode >> 4) & 1u, (unsigned long long)e.t1_fired);
    tfmt(t,
         "  \"bail_top_site_ra\":\"0x%08X\",\n  \"bail_top_wild_pc\":\"0x%08X\",\n  \"bail_top_site_sp\":\"0x%08X\",\n"
         "  \"bail_top_guest_sp\":\"0x%08X\",\n  \"bail_top_count\":%llu,\n  \"bail_unique_keys\":%u,\n"
         "  \"bail_first_site_ra\":\"0x%08X\",\n  \"bail_first_wild_pc\":\"0x%08X\",\n  \"bail_first_frame\":%u,\n"
         "  \"bail_first_in_exc\":%u,\n  \"ra_tw_latched\":%u,\n  \"ra_tw_site\":%u,\n  \"ra_tw_pc\":\"0x%08X\",\n"
         "  \"ra_tw_prev_ra\":\"0x%08X\",\n  \"ra_tw_frame\":%u,\n  \"ra_tw_in_exc\":%u,\n  \"ra_tw_sp\":\"0x%08X\",\n",
         e.bt_site_ra, e.bt_wild_pc, e.bt_site_sp, e.bt_guest_sp, (unsigned long long)e.bt_count, e.bt_unique,
         e.bf_site_ra, e.bf_wild_pc, e.bf_frame, e.bf_in_exc, e.tw_latched, e.tw_site, e.tw_pc, e.tw_prev_ra,
         e.tw_frame, e.tw_in_exc, e.tw_sp);
    // The last three strings build either a quoted reason or the bare word null, so a reader can
    // tell "no fatal error" from an empty reason.
    tfmt(t,
         "  \"vblank_raise_count\":%llu,\n  \"vblank_deliver_count\":%llu,\n  \"vblank_ack_count\":%llu,\n"
         "  \"irq_deliver_count\":%llu,\n  \"tcp_send_stall_ms\":%llu,\n  \"tcp_clients_dropped\":%u,\n"
         "  \"bail_first\":%llu,\n  \"bail_resolved\":%llu,\n  \"bail_flattened\":%llu,\n  \"bail_anomaly\":%llu,\n"
         "  \"automatic_freeze_dumps\":%u,\n  \"failed_freeze_dumps\":%u,\n  \"suppressed_freeze_events\":%u,\n"
         "  \"automatic_freeze_dump_limit\":%u,\n  \"fatal\":%s%s%s",
         (unsigned long long)e.vb_raise, (unsigned long long)e.vb_deliver, (unsigned long long)e.vb_ack,
         (unsigned long long)e.irq_deliver, (unsigned long long)e.tcp_ms, e.tcp_drops,
         (unsigned long long)e.bail_first, (unsigned long long)e.bail_resolved, (unsigned long long)e.bail_flattened,
         (unsigned long long)e.bail_anomaly, s_dump_policy.written, s_dump_policy.failed, s_dump_policy.suppressed,
         kDumpLimit, e.fatal ? "\"" : "", e.fatal ? fatal : "null", e.fatal ? "\"" : "");
    tput(t, ",\n  \"ring\":[\n");
    format_ring(t, ring_view(true));
    tput(t, "  ],\n");
    hb_format_cpu_scratchpad(t, e);
    tput(t, "\n}\n");
    // An overflowed text would be broken JSON, so it is not published and the heartbeat of an
    // earlier pass stays in place.
    if (t.overflow || t.len == 0)
        return;
    // The stop flag is tested under the lock. Tested before it, the exit handler could set the
    // flag and return just before the publication starts, and the process could end in the middle
    // of it.
    pthread_mutex_lock(&s_publish_lock);
    if (!s_stopped.load())
        host_fs_publish(PSX_FREEZE_HEARTBEAT_FILE, s_hb_text, t.len, nullptr, 0);
    pthread_mutex_unlock(&s_publish_lock);
}

void heartbeat_stop_at_exit()
{
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += kStopWaitSeconds;
    // Holding the lock means that no publication is under way, and any later one sees the flag.
    // The flag is set even when the wait runs out, so the watchdog loop still ends after its
    // current pass.
    const bool locked = pthread_mutex_timedlock(&s_publish_lock, &deadline) == 0;
    s_stopped.store(1);
    if (locked)
        pthread_mutex_unlock(&s_publish_lock);
}

// ---- sampling loop ------------------------------------------------------------------------

int hb_sample_gcp_fn(uint64_t n, uint32_t* fn, int* in_exc)
{
    // Adapts the cycle profile to the reader that freeze_window_fn_diversity expects. It returns 0
    // for a sample that can't be had, and takes bit 0 of flags as "in exception". The hb_sample_
    // prefix in its name keeps it under the ThreadSanitizer suppression.
    GuestCycleProfileSample s;
    if (!guest_cycle_profile_get(n, &s))
        return 0;
    *fn = s.disp_fn;
    *in_exc = (s.flags & 1) ? 1 : 0;
    return 1;
}

EmuSample s_pass_sample;

void heartbeat_loop_pass()
{
    // One pass samples, stores the record, classifies, perhaps dumps, and publishes the heartbeat
    // last, so that the dump counters in the heartbeat already include this pass.
    EmuSample& e = s_pass_sample;
    hb_sample_emulator(&e);
    const bool paused = s_paused.load(std::memory_order_relaxed) != 0;
    ring_lock();
    s_ring[s_ring_head] = sample_record(e);
    s_ring_head = (s_ring_head + 1) % FREEZE_RING_SAMPLES;
    if (s_ring_count < FREEZE_RING_SAMPLES)
        ++s_ring_count;
    // While paused no frames pass, which would look like a hard freeze. Emptying the ring on each
    // paused pass means that after resuming, a full window of new samples must build up before
    // anything is classified.
    if (paused)
        s_ring_count = 0;
    ring_unlock();
    unsigned kind = WEDGE_NONE;
    if (paused) {
        s_last_wedge_kind = 0;
    } else {
        if (s_ring_count >= FREEZE_WINDOW_SAMPLES) {
            HeartbeatSample window[FREEZE_WINDOW_SAMPLES];
            // The newest records are copied oldest first, as the classifier compares the first
            // entry with the last one.
            const unsigned first = (s_ring_head + FREEZE_RING_SAMPLES - FREEZE_WINDOW_SAMPLES) % FREEZE_RING_SAMPLES;
            for (unsigned k = 0; k < FREEZE_WINDOW_SAMPLES; ++k)
                window[k] = s_ring[(first + k) % FREEZE_RING_SAMPLES];
            // 0xFFFFFFFF stands for "diversity not known" and does not rule out a spin. The
            // profile is searched only when this first call suggests one; the second call then has
            // the real count and may turn the result back into WEDGE_NONE.
            kind = freeze_wedge_classify(window, FREEZE_WINDOW_SAMPLES, 0xFFFFFFFFu, hb_sample_mdec_probe);
            if (kind == WEDGE_SPIN_FREEZE) {
                const unsigned diversity =
                    freeze_window_fn_diversity(window[0].gcp_total, window[FREEZE_WINDOW_SAMPLES - 1].gcp_total,
                                               guest_cycle_profile_oldest(), hb_sample_gcp_fn);
                kind = freeze_wedge_classify(window, FREEZE_WINDOW_SAMPLES, diversity, hb_sample_mdec_probe);
            }
        }
        // A result of 1 leaves the kind pending in the policy, so the outcome of the dump must be
        // recorded right after it, failures included.
        if (freeze_dump_policy_observe(&s_dump_policy, kind, e.fatal != nullptr)) {
            freeze_dump_policy_record_result(&s_dump_policy, freeze_dump_write(e, kind, true));
        }
    }
    write_heartbeat(e);
}

void* heartbeat_thread(void*)
{
    while (!s_stopped.load()) {
        heartbeat_loop_pass();
        ::usleep(100 * 1000);
    }
    return nullptr;
}

}  // namespace

#if defined(__SANITIZE_THREAD__)
// The watchdog's lock-free reads of emulator state are intended: its samples only need to be
// recent, never consistent. This is the one suppression, limited to the sampling functions.
extern "C" const char* __tsan_default_suppressions() { return "race:hb_sample_\n"; }
#endif

// Returns constant strings that need no freeing. WEDGE_NONE has no case of its own and is named
// "unknown" as well.
extern "C" const char* freeze_wedge_kind_name(unsigned kind)
{
    switch (kind) {
    case WEDGE_HARD_FREEZE:
        return "hard_freeze";
    case WEDGE_REENTRY_STORM:
        return "reentry_storm";
    case WEDGE_SLOW_FRAMES:
        return "slow_frames";
    case WEDGE_FATAL:
        return "fatal";
    case WEDGE_SPIN_FREEZE:
        return "spin_freeze";
    default:
        return "unknown";
    }
}

// Expects the samples oldest first. The tests run from the clearest sign to the weakest and the
// first match wins, so their order is part of the result.
extern "C" unsigned freeze_wedge_classify(const HeartbeatSample* s, unsigned n, unsigned diversity,
                                          int (*mdec_probe)(unsigned))
{
    if (!s || n < 2)
        return WEDGE_NONE;
    const HeartbeatSample& first = s[0];
    const HeartbeatSample& last = s[n - 1];
    // The difference is taken as signed, so a frame counter that went back, for example after a
    // reset, also gives df <= 0 and not a huge number of frames.
    const int64_t df = int64_t(last.frame - first.frame);
    if (df <= 0)
        return WEDGE_HARD_FREEZE;
    const int64_t dre = int64_t(last.exc_re - first.exc_re);
    // The rate is per frame: 150,000 blocked re-entries in 5 frames are 30,000 and count as a
    // storm. This has to come before the next test, which would call the same window slow because
    // it has fewer than 10 frames.
    if ((dre > 0 ? dre : 0) / df > 20000)
        return WEDGE_REENTRY_STORM;
    if (df < 10)
        return WEDGE_SLOW_FRAMES;
    // Frames advance at a normal rate here, so a spin needs every sample to show the same
    // function, store address and interpreted instruction count. One difference is enough to clear
    // it.
    for (unsigned i = 1; i < n; ++i)
        if (s[i].cur_fn != first.cur_fn || s[i].store_pc != first.store_pc || s[i].dirty_insns != first.dirty_insns)
            return WEDGE_NONE;
    if (diversity != 0xFFFFFFFFu && diversity >= 9)
        return WEDGE_NONE;
    // The limit keeps the addition from wrapping to 0; df of 30 asks about 31 frames. Recent
    // decoder activity means that progress is being made although the sampled values stand still.
    if (mdec_probe && mdec_probe(unsigned(df < 0xFFFFFFFE ? df : 0xFFFFFFFE) + 1))
        return WEDGE_NONE;
    return WEDGE_SPIN_FREEZE;
}

// The set must have room for nine values. The result is 1 as soon as nine are held, so the ninth
// new value already returns 1; a duplicate does not add to the count.
extern "C" int freeze_distinct_add(uint32_t* set, unsigned* count, uint32_t value)
{
    for (unsigned i = 0; i < *count; ++i)
        if (set[i] == value)
            return *count >= 9;
    if (*count < 9)
        set[(*count)++] = value;
    return *count >= 9;
}

extern "C" unsigned freeze_window_fn_diversity(uint64_t lo, uint64_t hi, uint64_t oldest,
                                               int (*read)(uint64_t n, uint32_t* fn, int* in_exc))
{
    uint32_t set[9];
    unsigned count = 0;
    bool any = false;
    // Samples older than oldest are gone, so the scan starts at the later of the two limits, and
    // hi itself is not included. Samples taken in an exception are skipped, since handlers would
    // add functions that the stuck code never calls.
    for (uint64_t n = lo > oldest ? lo : oldest; n < hi; ++n) {
        uint32_t fn = 0;
        int in_exc = 0;
        if (!read || !read(n, &fn, &in_exc) || in_exc)
            continue;
        any = true;
        if (freeze_distinct_add(set, &count, fn))
            break;
    }
    // "No usable sample" must differ from a low count, because a low count supports a spin while
    // an unknown one says nothing. Counts stop at 9, where the classifier's answer no longer
    // changes.
    return any ? count : 0xFFFFFFFFu;
}

extern "C" int freeze_dump_policy_observe(FreezeDumpPolicy* p, unsigned kind, int fatal_seen)
{
    // Once a fatal error is known, the policy asks for no more automatic dumps and keeps its state
    // as it is.
    if (!p || fatal_seen)
        return 0;
    if (kind == WEDGE_NONE) {
        // An episode ends after 20 clear passes in a row, about two seconds at the watchdog's
        // pace. Any wedge in between sets the streak back to 0, so a flickering wedge remains one
        // episode.
        if (p->in_episode && ++p->clear_streak >= 20) {
            p->clear_streak = 0;
            p->episode_kind = 0;
            p->in_episode = 0;
        }
        return 0;
    }
    if (kind != WEDGE_HARD_FREEZE && kind != WEDGE_REENTRY_STORM && kind != WEDGE_SLOW_FRAMES &&
        kind != WEDGE_SPIN_FREEZE)
        return 0;
    p->clear_streak = 0;
    if (p->in_episode) {
        // Within an episode only the step from a soft kind to a hard freeze can ask for another
        // dump. Slow frames followed by a hard freeze may give two; a hard freeze followed by slow
        // frames gives one.
        if (kind != kHardClass || p->episode_kind == kHardClass)
            return 0;
        p->episode_kind = kHardClass;
    } else {
        p->in_episode = 1;
        p->episode_kind = kind;
    }
    // The episode is already open at this point, so a wedge whose budget is used up counts as
    // suppressed once and not on every pass.
    if (kind == kHardClass) {
        if (p->exhausted_hard) {
            ++p->suppressed;
            return 0;
        }
    } else if (p->exhausted_soft) {
        ++p->suppressed;
        return 0;
    }
    p->pending = kind;
    return 1;
}

extern "C" void freeze_dump_policy_record_result(FreezeDumpPolicy* p, int ok)
{
    if (!p || p->pending == 0)
        return;
    const bool hard = p->pending == kHardClass;
    // A written dump uses up the budget of its class for the rest of the run. A failed one closes
    // the episode, so the next pass can try again at once if the wedge lasts; the third failure of
    // a class ends its attempts, for instance on a full disk.
    if (ok) {
        (hard ? p->exhausted_hard : p->exhausted_soft) = 1;
        ++p->written;
    } else {
        ++p->failed;
        uint32_t& failures = hard ? p->failures_hard : p->failures_soft;
        if (++failures >= 3)
            (hard ? p->exhausted_hard : p->exhausted_soft) = 1;
        p->clear_streak = 0;
        p->episode_kind = 0;
        p->in_episode = 0;
    }
    p->pending = 0;
}

extern "C" int freeze_dump_format_path(char* out, unsigned size, const char* run_name, int64_t wall, unsigned sequence)
{
    if (!out || size == 0)
        return 0;
    // The name has no folder, so the file goes to the working folder: run "game", time 1000 and
    // sequence 2 give psx_freeze_dump_game_1000_2.json. A name that does not fit is reported as 0
    // and must not be opened, as it would be cut short.
    const int n = std::snprintf(out, size, "psx_freeze_dump_%s_%lld_%u.json", run_name ? run_name : "", (long long)wall,
                                sequence);
    return n > 0 && unsigned(n) < size;
}

extern "C" void freeze_register_emulator_thread(void)
{
    // The thread is stored before the flag, and readers test the flag first, so whoever sees
    // s_have_main set also sees a valid thread.
    s_main_thread = pthread_self();
    s_have_main.store(1);
}

extern "C" int freeze_on_emulator_thread(void)
{
    // Until a thread has been registered, every caller is taken for the emulator thread.
    return !s_have_main.load() || pthread_equal(pthread_self(), s_main_thread);
}

// Must be called on the emulator thread, because the caller is registered as the thread to be
// walked. A second call changes nothing once the watchdog runs; if the thread could not be
// created, a later call may try again.
extern "C" void freeze_heartbeat_start(const char* run_name)
{
    static std::atomic<int> s_starting{0};
    if (s_started.load() || s_starting.exchange(1))
        return;
    if (run_name && run_name[0])
        std::snprintf(s_backend, sizeof s_backend, "%s", run_name);
    freeze_register_emulator_thread();
    install_walk_signal();
    // Heartbeats that runs killed while publishing left half-named in the working folder.
    host_fs_remove_stale_temporaries(PSX_FREEZE_HEARTBEAT_FILE);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // The watchdog takes neither the termination signals (the signal thread's) nor the walk signal.
    sigset_t block, old;
    // A new thread inherits the signal mask of its creator. Blocking the signals here, and not in
    // heartbeat_thread, leaves no moment in which the watchdog could receive them; the caller's
    // own mask is restored right after.
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGHUP);
    sigaddset(&block, s_walk_signal);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    pthread_t thread;
    const bool created = pthread_create(&thread, &attr, heartbeat_thread, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attr);
    if (created) {
        pthread_setname_np(thread, "psx-watchdog");
        s_started.store(1);
        std::atexit(heartbeat_stop_at_exit);
    }
    s_starting.store(0);
}

extern "C" int freeze_heartbeat_set_paused(int paused)
{
    // Relaxed order is enough, as no other data depends on the flag: a pause takes effect with the
    // next pass that sees it. The return value is the new state as 0 or 1.
    s_paused.store(paused != 0 ? 1 : 0, std::memory_order_relaxed);
    return paused != 0;
}

extern "C" void freeze_heartbeat_fatal_dump(const char*)
{
    // Only the first fatal error of a process gets a dump; later calls return at once. That also
    // leaves the static sample with a single user, and being static it takes no room on a signal
    // stack that may be small.
    if (s_fatal_dumped.exchange(1))
        return;
    static EmuSample e;
    hb_sample_emulator(&e);
    freeze_dump_write(e, WEDGE_FATAL, false);
}
