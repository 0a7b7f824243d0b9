// Debug commands: the freeze check, the core's interrupt, exception, DMA-hold, stack-domain and
// dispatch-tail rings, the cycle watch, pc probes, the MMIO/read/GP1 traces with the read-trace
// ranges, the capture freeze frame and the MDEC decoder and movie state.
#include <cstring>

#include "debug_server_internal.h"
#include "psx/cdrom.h"
#include "psx/cpu_state.h"
#include "psx/cycles.h"
#include "psx/debug_server.h"
#include "psx/dirty_dispatch.h"
#include "psx/dma_debug.h"
#include "psx/fntrace.h"
#include "psx/frame_count.h"
#include "psx/interp.h"
#include "psx/interrupts.h"
#include "psx/mdec.h"
#include "psx/memory.h"
#include "psx/sio.h"
#include "psx/sio_diag.h"
#include "psx/traps.h"

// The movie-skip state lives in the host shell, which the plain runner does not link: read it
// when it is there.
extern "C" {
// A weak reference with no definition linked in has a null address instead of failing the link, so
// these four must have their address tested before they are read. handle_fmv_state does that by
// passing their addresses to weak_or_zero.
extern int g_auto_skip_fmv __attribute__((weak));
extern uint32_t g_fmv_skip_total_table __attribute__((weak));
extern uint32_t g_fmv_skip_movie_id __attribute__((weak));
extern int g_fmv_skip_no_xa_hold __attribute__((weak));
}

// Zero means no freeze frame is set. Any other value counts as frozen from that frame number
// onwards, as handle_capture_freeze works it out.
uint32_t g_capture_freeze_frame = 0;

namespace {

using ull = unsigned long long;

// Brings a requested count into 1..hi. Zero and negative requests become 1, so callers can size
// buffers from the result without a sign check: with hi 64, -5 gives 1, 40 stays 40 and 300 gives
// 64.
int clamp_count(int v, int hi) { return v < 2 ? 1 : v > hi ? hi : v; }

// T is deduced from the pointer, so the result keeps the variable's own type and matches the %d or
// %08X it is printed with.
template <typename T>
T weak_or_zero(const T* p)
{
    // The pointer is null when the weak symbol was not linked, and the value-initialised T{} is
    // then 0.
    return p ? *p : T{};
}

// The newest W = min(count, total, room) records, oldest first: numbers total - W .. total - 1, or
// first .. first + W - 1 shifted by one for rings numbered from 1. The reply is one line built in
// a heap buffer of W * per + extra bytes; records stop at the stop mark.
template <typename Emit>
void ring_tail(int id, uint64_t total, uint64_t room, uint64_t count, size_t per, size_t extra, size_t stop,
               uint64_t base, bool filtered, int frame_lo, int frame_hi, Emit emit)
{
    // The window cannot reach past what was recorded or what the ring still holds. With count 100,
    // total 50 and room 32, w becomes 32 and the loop covers 18..49; with total 3 and the same
    // count it covers 0..2.
    uint64_t w = count < total ? count : total;
    if (w > room)
        w = room;
    // The buffer follows the clamped window and not the count asked for, so a huge count costs no
    // more than a full ring.
    const size_t size = size_t(w) * per + extra;
    auto buf = debug_heap<char>(size);
    if (!buf) {
        debug_send_error(id, "oom");
        return;
    }
    DebugText t{buf.get(), size, 0};
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (ull)total);
    int emitted = 0;
    // A stop of 0 puts the mark at w * per, which leaves the extra bytes for the end of the last
    // record and the closing brackets. For 128 records of 616 bytes with 512 extra, the buffer is
    // 79360 bytes and the mark 78848.
    const size_t mark = stop == 0 ? size_t(w) * per : stop;
    // The length is tested before a record is written, not after, so a record begun just below the
    // mark runs past it. The space beyond the mark has to hold that record and the tail of the
    // reply.
    for (uint64_t k = total - w; k < total && t.len < mark; ++k) {
        // The comma depends on records written so far, not on k. If the frame filter drops the
        // first few, the first one kept must still go out without a leading comma or the JSON
        // breaks.
        const char* comma = emitted ? "," : "";
        // The emitter gets the record number, not the slot, and does its own modulo. It returns
        // false for a record it filtered out, which is then left out of the count.
        if (emit(t, k + base, comma, filtered, frame_lo, frame_hi))
            ++emitted;
    }
    // A filtered reply can hold fewer entries than the window, so it also reports how many were
    // written.
    if (filtered)
        t.add("],\"emitted\":%d}", emitted);
    else
        t.add("]}");
    debug_server_send_line(buf.get());
}

// Both bounds are inclusive and a negative bound is switched off, so lo 10 with hi -1 drops frames
// 0..9 and keeps the rest. The sign test comes before the cast because -1 as uint32_t would be the
// largest frame number.
bool frame_skipped(uint32_t frame, int lo, int hi)
{
    return (lo >= 0 && frame < uint32_t(lo)) || (hi >= 0 && frame > uint32_t(hi));
}

// The MMIO, read and GP1 trace dumps: nothing appends to those rings, so the answer is a fixed
// empty list and needs no buffer sized by the count asked for.
void empty_trace_dump(int id, const char* line, DebugRing ring, int def, int max, const char* missing)
{
    (void)clamp_count(debug_req_int(line, "count", def), max);
    // A ring that does not exist gets an error, so a client can tell that case from an existing
    // ring with nothing in it.
    if (!debug_ring_exists(ring)) {
        debug_send_error(id, missing);
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}", id);
}

// The position in the table is the event kind, so the order of the names must follow the kind
// numbers: 3 gives cmd_begin, 11 gives read_underflow, and 12 or more falls back to the same text
// as 0.
const char* mdec_kind(uint32_t k)
{
    static const char* const names[] = {"unknown",      "reset",       "ctrl_write",    "cmd_begin",
                                        "cmd_done",     "decode_done", "dma_in_start",  "dma_in_end",
                                        "dma_out_start", "dma_out_end", "output_drained", "read_underflow"};
    return k < sizeof names / sizeof names[0] ? names[k] : "unknown";
}

}  // namespace

// Collects counters from the interrupt, SIO and dirty-RAM code and writes them as one JSON object.
// It changes no state of its own, so it can be asked repeatedly to see which counters still move.
void handle_freeze_check(int id, const char* line)
{
    // The window is clamped and echoed back but selects nothing, since the hist list below is
    // written empty.
    const int window = clamp_count(debug_req_int(line, "window", 256), 65536);
    uint64_t checks = 0, cooldown = 0, entries = 0, reentry = 0;
    uint32_t dispatch = 0, in_exc = 0;
    psx_get_freeze_diag(&checks, &dispatch, &in_exc, &cooldown, &entries, &reentry);
    int32_t pending = 0, countdown = 0;
    uint16_t sstat = 0, sctrl = 0;
    int card = 0;
    sio_get_freeze_diag(&pending, &countdown, &sstat, &sctrl, &card);
    // The call hands back the ring and its index through these two, but the reply uses just the
    // returned total.
    const SioIrqEntry* ring = nullptr;
    uint32_t ring_index = 0;
    const uint32_t sio_irq_total = sio_get_irq_ring(&ring, &ring_index);

    char buf[8192];
    DebugText t{buf, sizeof buf, 0};
    // The object is built by several adds on the same buffer. The pieces before the last end in a
    // comma and the last one closes the brace, so a field added at a seam must keep that pattern.
    t.add("{\"id\":%d,\"ok\":true,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"total_checks\":%llu,"
          "\"dispatch_count\":%u,\"in_exception\":%d,\"post_exception_cooldown\":%d,\"exception_entries\":%llu,"
          "\"exception_reentry_blocks\":%llu,",
          id, g_debug_current_func_addr, g_debug_last_store_pc, (ull)checks, dispatch, int(in_exc), int(cooldown),
          (ull)entries, (ull)reentry);
    t.add("\"sio_irq_pending\":%d,\"sio_irq_countdown\":%d,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\","
          "\"sio_card_active\":%d,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",",
          pending, countdown, sstat, sctrl, card, i_stat, i_mask);
    t.add("\"async_rfe_resume_pc\":\"0x%08X\",\"dirty_safe_resume_pc\":\"0x%08X\",\"async_rfe_set\":%llu,"
          "\"async_rfe_fire\":%llu,\"reach_dirty\":%llu,\"reach_traps\":%llu,\"reach_async\":\"0x%08X\","
          "\"dirty_ram_blocks\":%llu,\"dirty_ram_insns\":%llu,\"dirty_ram_aborts\":%llu,"
          "\"dirty_ram_guard_yields\":%llu,",
          g_async_rfe_resume_pc, g_dirty_safe_resume_pc, (ull)g_async_rfe_set_count, (ull)g_async_rfe_fire_count,
          (ull)g_sentinel_reach_dirty, (ull)g_sentinel_reach_traps, g_sentinel_reach_async,
          (ull)g_dirty_ram_blocks_run, (ull)g_dirty_ram_insns_run, (ull)g_dirty_ram_aborts,
          (ull)g_dirty_ram_guard_yields);
    t.add("\"slice_fired\":%llu,\"slice_irq_taken\":%llu,\"slice_block\":\"0x%08X\",\"slice_first_pc\":\"0x%08X\","
          "\"slice_first_insn\":\"0x%08X\",\"slice_committed\":\"0x%08X\",\"slice_istat\":\"0x%08X\","
          "\"slice_imask\":\"0x%08X\",\"slice_sr\":\"0x%08X\",\"slice_entry_deliverable\":%u,\"fn_entry_total\":0,",
          (ull)g_slice_fired, (ull)g_slice_irq_taken, g_slice_last_block, g_slice_last_first_pc,
          g_slice_last_first_insn, g_slice_last_committed, g_slice_last_istat, g_slice_last_imask, g_slice_last_sr,
          g_slice_entry_deliverable);
    // The paused, step_count, run_to, client_connected and recent_* values are literals in the
    // format string and take no argument. Turning one into a live value means adding both a
    // conversion and an argument at the matching place.
    t.add("\"sio_irq_total\":%u,\"sio_byte_seq\":%u,\"mc_max_state\":%d,\"mc_aborts\":%d,\"mc_read_done\":%d,"
          "\"tx_writes\":%d,\"psx_cycle_count\":%llu,\"frame_count\":%llu,\"paused\":0,\"step_count\":0,\"run_to\":0,"
          "\"client_connected\":0,\"window\":%d,\"recent_func_min\":\"0x00000000\",\"recent_func_max\":\"0x00000000\","
          "\"recent_total\":0,",
          sio_irq_total, sio_get_seq(), int(sio_get_mc_max_state()), int(sio_get_mc_abort_count()),
          int(sio_get_mc_read_done()), int(sio_get_tx_writes()), (ull)psx_get_cycle_count(), (ull)s_frame_count,
          window);
    t.add("\"pczero_count\":%llu,\"pczero_addr\":\"0x%08X\",\"pczero_ra\":\"0x%08X\",\"pczero_in_exc\":%u,"
          "\"pczero_async_rfe\":\"0x%08X\",\"pczero_dirty_safe\":\"0x%08X\",\"nestgate_depth\":%llu,"
          "\"nestgate_rfepend\":%llu,\"nestgate_escreason\":%llu,\"nestgate_iec\":%llu,\"hist\":[]}",
          (ull)g_pczero_count, g_pczero_addr, g_pczero_ra, g_pczero_in_exc, g_pczero_async_rfe, g_pczero_dirty_safe,
          (ull)g_nestgate_depth, (ull)g_nestgate_rfepend, (ull)g_nestgate_escreason, (ull)g_nestgate_iec);
    debug_server_send_line(buf);
}

// Base 1 shifts the loop numbers to match the ring's own numbering. With g_d44_seq at 40 the loop
// runs k = 8..39 and the emitter sees records 9..40, where record 32 sits in slot 0.
void handle_d44_ring(int id, const char*)
{
    // The ring numbers its records from 1 (record s in slot s mod 32).
    ring_tail(id, g_d44_seq, PSX_D44_RING_SIZE, 32, 256, 0, 7936, 1, false, -1, -1,
              [](DebugText& t, uint64_t k, const char* comma, bool, int, int) {
                  const WatchedWordNote& r = g_d44_ring[k % PSX_D44_RING_SIZE];
                  return t.add("%s{\"seq\":%llu,\"frame\":%u,\"old\":\"0x%08X\",\"new\":\"0x%08X\","
                               "\"store_pc\":\"0x%08X\",\"dma_depth\":%d,\"dma_ch\":%d,\"dma_madr\":\"0x%08X\","
                               "\"dma_bcr\":\"0x%08X\"}",
                               comma, (ull)r.seq, r.frame, r.old_value, r.value, r.store_pc, int(r.dma_depth),
                               int(r.dma_ch), r.dma_madr, r.dma_bcr);
              });
}

void handle_irqctx_ring(int id, const char* line)
{
    const int count = clamp_count(debug_req_int(line, "count", 128), PSX_IRQCTX_RING_SIZE);
    // The frame bounds filter the newest count records and do not search further back for more
    // matches. If 5 of the newest 128 fall in the range, 5 are returned even when older ones would
    // match too.
    const int lo = debug_req_int(line, "frame_lo", -1), hi = debug_req_int(line, "frame_hi", -1);
    // 616: the widest record (every number at its most digits) with its comma, so the stop mark
    // never cuts a reply short of the records asked for.
    ring_tail(id, g_irqctx_seq, PSX_IRQCTX_RING_SIZE, uint64_t(count), 616, 512, 0, 0, true, lo, hi,
              [](DebugText& t, uint64_t k, const char* comma, bool, int flo, int fhi) {
                  const IrqContextRecord& r = g_irqctx_ring[k % PSX_IRQCTX_RING_SIZE];
                  if (frame_skipped(r.frame, flo, fhi))
                      return false;
                  // Several reply keys differ from the record fields behind them: d44 is
                  // watched_word, take_pc is resume_candidate, redirects is state_restore_escapes,
                  // pump_site is interp_site, and the *_saved keys are the *_entry fields. Keep
                  // the argument order in step with the keys when changing either.
                  return t.add(
                      "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"vblank\":%u,\"d44\":\"0x%08X\","
                      "\"cdrom_active\":%u,\"dma_depth\":%d,\"sr\":\"0x%08X\",\"istat\":\"0x%08X\","
                      "\"imask\":\"0x%08X\",\"take_pc\":\"0x%08X\",\"real_epc\":\"0x%08X\",\"exit_pc\":\"0x%08X\","
                      "\"exit_reason\":%u,\"same_thread\":%u,\"restored\":%u,\"v0_exit\":\"0x%08X\","
                      "\"v0_saved\":\"0x%08X\",\"v1_exit\":\"0x%08X\",\"v1_saved\":\"0x%08X\",\"ra_exit\":\"0x%08X\","
                      "\"ra_saved\":\"0x%08X\",\"redirects\":%u,\"entry_sp\":\"0x%08X\",\"pump_site\":%u,"
                      "\"exit_cycle\":%llu}",
                      comma, (ull)r.seq, (ull)r.cycle, r.frame, r.vblank_pending, r.watched_word, r.cdrom_dma_active,
                      int(r.dma_depth), r.sr, r.istat, r.imask, r.resume_candidate, r.epc, r.exit_pc,
                      r.escape_reason, r.same_thread, r.restored, r.v0_exit, r.v0_entry, r.v1_exit, r.v1_entry,
                      r.ra_exit, r.ra_entry, r.state_restore_escapes, r.sp_entry, r.interp_site,
                      (ull)r.exit_cycle);
              });
}

void handle_irq_exc_stats(int id, const char*)
{
    // The index is shared with g_exc_src_deliveries and g_exc_src_cycles, so the order is fixed by
    // those arrays. The first eleven names follow the bit order of the PlayStation interrupt
    // status register, and sw takes the slot after them.
    static const char* const kSrc[12] = {"vblank", "gpu",  "cdrom", "dma", "tmr0",     "tmr1",
                                         "tmr2",   "sio0", "sio1",  "spu", "lightpen", "sw"};
    // A source entry takes at most 65 characters, with both numbers at 20 digits and the longest
    // name, so twelve need 780 and the whole reply stays under 1000.
    char buf[2048];
    DebugText t{buf, sizeof buf, 0};
    // The deliveries value is g_irqctx_seq, the same counter handle_irqctx_ring reports as its
    // total, so the two replies can be compared directly.
    t.add("{\"id\":%d,\"ok\":true,\"cycle\":%llu,\"frame\":%llu,\"deliveries\":%llu,\"exits\":%llu,"
          "\"exc_cycles\":%llu,\"src\":{",
          id, (ull)psx_get_cycle_count(), (ull)s_frame_count, (ull)g_irqctx_seq, (ull)g_exc_exits_total,
          (ull)g_exc_cycles_total);
    for (int i = 0; i < 12; ++i)
        t.add("%s\"%s\":{\"n\":%llu,\"cyc\":%llu}", i ? "," : "", kSrc[i], (ull)g_exc_src_deliveries[i],
              (ull)g_exc_src_cycles[i]);
    t.add("}}");
    debug_server_send_line(buf);
}

void handle_dma_hold_stats(int id, const char*)
{
    DmaHoldStats s{};
    // Passing null for the ring asks for the totals alone; handle_dma_hold_ring passes a pointer
    // to get the records as well.
    dma_debug_get_gpu_hold(&s, nullptr);
    // The words key carries s.steps and the steps key carries s.iterations. The ring records below
    // use the same mapping, so the totals and the entries agree with each other.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"count\":%llu,\"held_cycles\":%llu,\"host_us\":%llu,"
                          "\"words\":%llu,\"steps\":%llu,\"exc_count\":%llu,\"exc_held_cycles\":%llu,"
                          "\"exc_host_us\":%llu}",
                          id, (ull)s_frame_count, (ull)s.holds, (ull)s.cycles, (ull)s.host_us, (ull)s.steps,
                          (ull)s.iterations, (ull)s.exception_holds, (ull)s.exception_cycles,
                          (ull)s.exception_host_us);
}

void handle_dma_hold_ring(int id, const char* line)
{
    // The upper limit is the largest 32-bit int, so in effect just the lower bound applies here.
    // The ring size does the real limiting further down.
    const int count = clamp_count(debug_req_int(line, "count", 256), 0x7FFFFFFF);
    const int lo = debug_req_int(line, "frame_lo", -1), hi = debug_req_int(line, "frame_hi", -1);
    DmaHoldStats s{};
    const DmaHoldEntry* ring = nullptr;
    dma_debug_get_gpu_hold(&s, &ring);
    // The ring is reached through a pointer, unlike the global arrays of the other rings, so it is
    // checked before the emitter below can index it.
    if (!ring) {
        debug_send_error(id, "oom");
        return;
    }
    // Repeats the window calculation of ring_tail because the stop mark passed to it depends on
    // the number of records. The two must stay the same, or the mark no longer fits the buffer.
    uint64_t w = uint64_t(count) < s.holds ? uint64_t(count) : s.holds;
    if (w > PSX_DMA_HOLD_RING_SIZE)
        w = PSX_DMA_HOLD_RING_SIZE;
    // The mark sits 4 bytes below the records' share, which leaves 260 bytes after it: for 2
    // records the buffer is 776 and the mark 516. An empty window passes 1, because 0 * 260 - 4
    // would wrap round in size_t and 0 would select the default mark.
    ring_tail(id, s.holds, PSX_DMA_HOLD_RING_SIZE, uint64_t(count), 260, 256, w ? size_t(w) * 260 - 4 : 1, 0, true, lo,
              hi, [ring](DebugText& t, uint64_t k, const char* comma, bool, int flo, int fhi) {
                  const DmaHoldEntry& r = ring[k % PSX_DMA_HOLD_RING_SIZE];
                  if (frame_skipped(r.frame, flo, fhi))
                      return false;
                  return t.add("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"held_cycles\":%u,\"words\":%u,"
                               "\"steps\":%u,\"host_us\":%u,\"kick_pc\":\"0x%08X\",\"madr\":\"0x%08X\",\"in_exc\":%u,"
                               "\"still_active\":%u}",
                               comma, (ull)r.seq, (ull)r.start_cycle, r.frame, r.cycles, r.steps, r.iterations,
                               r.host_us, r.store_pc, r.madr, unsigned(r.in_exception), unsigned(r.still_active));
              });
}

void handle_sp_ring(int id, const char* line)
{
    const int count = clamp_count(debug_req_int(line, "count", 64), 0x7FFFFFFF);
    // With no frame filter the reply carries no emitted count. A stop of 0 takes the default mark,
    // so 64 records get a buffer of 13056 bytes and a mark at 12800.
    ring_tail(id, g_spdom_seq, PSX_SPDOM_SIZE, uint64_t(count), 200, 256, 0, 0, false, -1, -1,
              [](DebugText& t, uint64_t k, const char* comma, bool, int, int) {
                  const SpDomainRecord& r = g_spdom_ring[k % PSX_SPDOM_SIZE];
                  return t.add("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"prev_sp\":\"0x%08X\","
                               "\"new_sp\":\"0x%08X\",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"tcb\":\"0x%08X\"}",
                               comma, (ull)r.seq, (ull)r.cycle, r.frame, r.old_sp, r.new_sp, r.pc, r.ra, r.thread);
              });
}

void handle_disp_ring(int id, const char* line)
{
    const int count = clamp_count(debug_req_int(line, "count", 64), 0x7FFFFFFF);
    // Works out the same window as ring_tail, since the stop mark below is derived from it.
    uint64_t w = uint64_t(count) < g_disp_tail_seq ? uint64_t(count) : g_disp_tail_seq;
    if (w > PSX_DISP_TAIL_SIZE)
        w = PSX_DISP_TAIL_SIZE;
    // The mark is 56 bytes past the records' share, so 200 bytes remain after it: 64 records give
    // a buffer of 8576 and a mark at 8376. A record takes at most 116 characters, less than the
    // 130 allotted, so the mark does not cut the list short.
    ring_tail(id, g_disp_tail_seq, PSX_DISP_TAIL_SIZE, uint64_t(count), 130, 256, size_t(w) * 130 + 56, 0, false, -1,
              -1, [](DebugText& t, uint64_t k, const char* comma, bool, int, int) {
                  const DispTailRecord& r = g_disp_tail[k % PSX_DISP_TAIL_SIZE];
                  // The sequence number is the loop number k and is not read from the record,
                  // unlike in the other rings.
                  return t.add("%s{\"seq\":%llu,\"cycle\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\"}",
                               comma, (ull)k, (ull)r.cycle, r.pc, r.ra, r.sp);
              });
}

// Arms the watch on one address, or on a range when an end is given, and replies with the state
// the hooks now hold.
void handle_cyc_watch(int id, const char* line)
{
    uint32_t pc = 0, end = 0;
    if (!debug_req_hex(line, "pc", &pc)) {
        debug_send_error(id, "cyc_watch requires pc");
        return;
    }
    // The result is ignored because the end is optional. It starts at 0, and a physical end of 0
    // is reported as region 0.
    debug_req_hex(line, "end", &end);
    const int n = clamp_count(debug_req_int(line, "n", 16), 1024);
    debug_hooks_cyc_watch_arm(pc, end, n);
    // Reading the state back after arming lets the reply show both the raw and the physical
    // addresses as the hooks stored them, and not merely what was asked for.
    const DebugCycWatch w = debug_hooks_cyc_watch();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
                          "\"end_phys\":\"0x%08X\",\"region\":%d,\"max_hits\":%d}",
                          id, w.anchor_raw, w.anchor_phys, w.end_raw, w.end_phys, w.end_phys != 0 ? 1 : 0, w.max_hits);
}

void handle_cyc_watch_dump(int id, const char*)
{
    const DebugCycWatch w = debug_hooks_cyc_watch();
    // This reply goes out in pieces: an opening that leaves the entries list open, one piece per
    // hit and a closing one. An early return between them would leave the client with broken JSON.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
                          "\"end_phys\":\"0x%08X\",\"region\":%d,\"armed\":%d,\"max_hits\":%d,\"hits\":%u,\"entries\":[",
                          id, w.anchor_raw, w.anchor_phys, w.end_raw, w.end_phys, w.end_phys != 0 ? 1 : 0,
                          w.armed ? 1 : 0, w.max_hits, w.hits);
    // The count is read afresh on each pass, while the header printed the one from the copy w. The
    // 1024 limit equals the largest n that handle_cyc_watch accepts.
    for (uint32_t i = 0; i < debug_hooks_cyc_watch().hits && i < 1024; ++i) {
        uint32_t index = 0, pc = 0;
        uint64_t cycles = 0;
        debug_hooks_cyc_watch_hit(i, &index, &pc, &cycles);
        debug_server_send_fmt("%s{\"hit_index\":%u,\"pc\":\"0x%08X\",\"cycles\":%llu}", i ? "," : "", index, pc,
                              (ull)cycles);
    }
    debug_server_send_line("]}");
}

void handle_cyc_watch_clear(int id, const char*)
{
    debug_hooks_cyc_watch_clear();
    send_ok(id);
}

void handle_pc_probe_arm(int id, const char* line)
{
    // The list is cleared before anything is added, so a request replaces the earlier probes
    // instead of extending them. This happens before the request is checked, so a refused request
    // drops them too.
    pc_probe_clear();
    const int n = clamp_count(debug_req_int(line, "n", 32), 64);
    pc_probe_set_sample_max(n);
    // 0 adds no preset, 2 to 5 pick their own list, and any other value, such as 1, 9 or -1, takes
    // the default list. The reply echoes the number as it was sent.
    const int preset = debug_req_int(line, "tq_intro", 0);
    switch (preset) {
    case 0: break;
    case 2: pc_probe_arm_tq_intro_ot_defaults(); break;
    case 3: pc_probe_arm_tq_intro_wood_defaults(); break;
    case 4: pc_probe_arm_tq_intro_depth_defaults(); break;
    case 5: pc_probe_arm_tq_intro_wood_dl_defaults(); break;
    default: pc_probe_arm_tq_intro_defaults(); break;
    }
    char pcs[512];
    // Explicit addresses are parsed after the preset, so one request can use both sources.
    if (json_get_str(line, "pcs", pcs, sizeof pcs))
        pc_probe_parse_list(pcs);
    // Judged by the resulting list and not by which fields were present, so a pcs string that
    // yields no address is refused as well. Arming comes after this test.
    if (pc_probe_count() == 0) {
        debug_send_error(id, "pc_probe_arm needs pcs=... and/or tq_intro=1..5");
        return;
    }
    pc_probe_set_armed(1);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1,\"n_pcs\":%d,\"sample_max\":%d,\"tq_intro\":%d}", id,
                          pc_probe_count(), n, preset);
}

void handle_pc_probe_dump(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"n_pcs\":%d,\"sample_max\":%d,\"samples_n\":0,\"slots\":[",
                          id, pc_probe_armed(), pc_probe_count(), pc_probe_sample_max());
    // The probe hook records nothing in this core: every counter but the address reads 0.
    for (int i = 0; i < pc_probe_count(); ++i)
        debug_server_send_fmt("%s{\"pc\":\"0x%08X\",\"count\":0,\"t0_zero\":0,\"t0_nonzero\":0,"
                              "\"last_t0\":\"0x00000000\",\"last_fp\":\"0x00000000\",\"last_v0\":\"0x00000000\","
                              "\"last_mode\":\"0x00000000\",\"last_depth\":\"0x00000000\","
                              "\"last_ot_base\":\"0x00000000\",\"last_ot_index\":\"0x00000000\",\"last_frame\":0}",
                              i ? "," : "", pc_probe_addr(i));
    // Closes the slots list and opens the samples list, which stays empty to match samples_n 0 in
    // the opening piece.
    debug_server_send_line("],\"samples\":[");
    debug_server_send_line("]}");
}

void handle_pc_probe_clear(int id, const char*)
{
    pc_probe_clear();
    send_ok(id);
}

void handle_mmio_dump(int id, const char* line)
{
    empty_trace_dump(id, line, DebugRing::Mmio, 65536, 262144, "mmio trace not initialized");
}

void handle_mmio_clear(int id, const char*)
{
    debug_ring_reset(DebugRing::Mmio);
    send_ok(id);
}

// Both sets and queries the freeze frame. Without a frame, or with a negative one, the stored
// value stays and is just reported; frame 0 clears it.
void handle_capture_freeze(int id, const char* line)
{
    const int frame = debug_req_int(line, "frame", -1);
    if (frame >= 0)
        g_capture_freeze_frame = uint32_t(frame);
    const uint32_t cur = uint32_t(s_frame_count);
    // The bound is inclusive: with a freeze frame of 100, frame 99 reports 0 and frame 100 reports
    // 1. Zero is tested first because it would otherwise count as reached at every frame.
    const int frozen = g_capture_freeze_frame != 0 && g_capture_freeze_frame <= cur ? 1 : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_frame\":%u,\"cur_frame\":%u,\"frozen\":%d}", id,
                          g_capture_freeze_frame, cur, frozen);
}

void handle_rtrace_dump(int id, const char* line)
{
    empty_trace_dump(id, line, DebugRing::MmioRead, 65536, 262144, "rtrace not initialized");
}

void handle_rtrace_clear(int id, const char*)
{
    debug_ring_reset(DebugRing::MmioRead);
    send_ok(id);
}

void handle_rtrace_arm(int id, const char* line)
{
    // The struct is a copy, but its count and table members are pointers, so writes through them
    // change the shared tables that the other range commands read.
    const DebugTraceTables t = debug_trace_tables();
    if (*t.rtrace_count >= t.rtrace_room) {
        debug_send_error(id, "max ranges reached");
        return;
    }
    uint32_t lo = 0, hi = 0;
    if (!debug_req_hex(line, "lo", &lo)) {
        debug_send_error(id, "missing lo");
        return;
    }
    if (!debug_req_hex(line, "hi", &hi)) {
        debug_send_error(id, "missing hi");
        return;
    }
    // The slot is taken after both bounds have parsed, so a request refused for lack of lo or hi
    // leaves the count unchanged and no half-filled range behind.
    const int slot = (*t.rtrace_count)++;
    // The mask drops the top three address bits, so the cached and uncached mirrors of an address
    // give the same range: 0xBF801070 and 0x9F801070 both become 0x1F801070. The reply shows the
    // masked bounds.
    t.rtrace[slot] = {lo & 0x1FFFFFFFu, hi & 0x1FFFFFFFu};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot,
                          t.rtrace[slot].lo, t.rtrace[slot].hi);
}

void handle_rtrace_ranges(int id, const char*)
{
    const DebugTraceTables t = debug_trace_tables();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, *t.rtrace_count);
    for (int i = 0; i < *t.rtrace_count; ++i) {
        // The separator is a piece of its own, sent before every range except the first, so an
        // empty table still gives a valid empty list.
        if (i)
            debug_server_send_line(",");
        debug_server_send_fmt("{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i, t.rtrace[i].lo, t.rtrace[i].hi);
    }
    debug_server_send_line("]}");
}

void handle_rtrace_stats(int id, const char*)
{
    // The range count is the one live figure here; the totals and sequence numbers are literals.
    // The capacity is the same 262144 that handle_rtrace_dump uses as its count limit.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"capacity\":262144,\"oldest_seq\":0,\"newest_seq\":0,"
                          "\"ranges\":%d}",
                          id, *debug_trace_tables().rtrace_count);
}

void handle_gp1_dump(int id, const char* line)
{
    empty_trace_dump(id, line, DebugRing::Gp1, 4096, 524288, "gp1 trace not initialized");
}

void handle_mdec_state(int id, const char*)
{
    MdecDebugState s{};
    mdec_debug_get_state(&s);
    // The decoder fields come from one snapshot, while trace_total is asked for separately. It is
    // the same total that handle_mdec_trace works out its window from.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"command\":\"0x%08X\",\"expected_halfwords\":%u,\"input_count\":%u,\"output_size\":%u,"
        "\"output_pos\":%u,\"output_depth\":%u,\"output_signed\":%u,\"output_bit15\":%u,\"busy\":%u,"
        "\"input_full\":%u,\"enable_dma_in\":%u,\"enable_dma_out\":%u,\"last_status\":\"0x%08X\","
        "\"decode_macroblocks\":%u,\"decode_blocks\":%u,\"decode_stop_reason\":%u,\"decode_input_pos\":%u,"
        "\"decode_input_end\":%u,\"dma_in_words\":%u,\"dma_out_words\":%u,\"dma_read_underflows\":%u,"
        "\"trace_total\":%llu}",
        id, s.command, s.expected_halfwords, s.input_count, s.output_size, s.output_pos, s.output_depth,
        s.output_signed, s.output_bit15, s.busy, s.input_full, s.enable_dma_in, s.enable_dma_out, s.last_status,
        s.decode_macroblocks, s.decode_blocks, s.decode_stop_reason, s.decode_input_pos, s.decode_input_end,
        s.dma_in_words, s.dma_out_words, s.dma_read_underflows, (ull)mdec_debug_get_event_total());
}

void handle_mdec_trace(int id, const char* line)
{
    const uint64_t total = mdec_debug_get_event_total();
    char text[64];
    // Without bounds the window is the newest 256 events. With total 5000 that is 4744 to 5000,
    // and with fewer than 256 events it starts at 0, since the subtraction would wrap.
    uint64_t lo = total < 256 ? 0 : total - 256, hi = total;
    // Base 0 accepts decimal, 0x hexadecimal and octal with a leading zero. Text with no number in
    // it parses as 0, which for seq_lo means as far back as the oldest event.
    if (json_get_str(line, "seq_lo", text, sizeof text))
        lo = std::strtoull(text, nullptr, 0);
    if (json_get_str(line, "seq_hi", text, sizeof text)) {
        const uint64_t v = std::strtoull(text, nullptr, 0);
        hi = v < total ? v : total;
    }
    // The start is raised to the newest 4096 events. With total 5000 the oldest is 904, so a
    // seq_lo of 100 becomes 904, and the reply shows the adjusted bounds and not the ones sent.
    const uint64_t oldest = total < 4096 ? 0 : total - 4096;
    if (lo < oldest)
        lo = oldest;
    const int count = clamp_count(debug_req_int(line, "count", 256), 4096);
    auto events = debug_heap<MdecDebugEvent>(size_t(count));
    if (!events) {
        debug_send_error(id, "oom");
        return;
    }
    // The event array is sized by the count, which is passed along as its capacity. The text
    // buffer is then sized by the number actually copied, which can be smaller.
    const uint32_t c = mdec_debug_copy_events(lo, hi, events.get(), unsigned(count));
    const size_t size = size_t(c) * 384 + 256;
    auto buf = debug_heap<char>(size);
    if (!buf) {
        debug_send_error(id, "oom");
        return;
    }
    DebugText t{buf.get(), size, 0};
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[", id,
          (ull)total, (ull)oldest, (ull)lo, (ull)hi);
    // The mark leaves 384 bytes, one record's share, at the end: 2 events give a buffer of 1024
    // and a mark at 640. Zero events are handled apart because 0 - 128 would wrap round in size_t.
    const size_t mark = c ? size_t(c) * 384 - 128 : 0;
    for (uint32_t i = 0; i < c && t.len < mark; ++i) {
        const MdecDebugEvent& e = events.get()[i];
        t.add("%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"value\":\"0x%08X\",\"command\":\"0x%08X\","
              "\"input_count\":%u,\"expected_halfwords\":%u,\"output_size\":%u,\"output_pos\":%u,\"macroblocks\":%u,"
              "\"blocks\":%u,\"stop_reason\":%u,\"underruns\":%u}",
              i ? "," : "", (ull)e.seq, e.frame, mdec_kind(e.kind), e.value, e.command, e.input_count,
              e.expected_halfwords, e.output_size, e.output_pos, e.macroblocks, e.blocks, e.stop_reason, e.underruns);
    }
    // The count reported is the number copied. A record stays below its 384-byte share even with
    // every number at its most digits, so the loop writes all c of them.
    t.add("],\"emitted\":%u}", c);
    debug_server_send_line(buf.get());
}

void handle_fmv_state(int id, const char*)
{
    // No movie configuration file exists in this build; the reply names none.
    char path[1024];
    debug_json_escape("(null)", path, sizeof path);
    MdecDebugState s{};
    mdec_debug_get_state(&s);
    // The four movie-skip values read 0 when the host shell is not linked, so a 0 here does not
    // tell a switched-off setting from an absent one. The decoder figures come from the same
    // snapshot call handle_mdec_state uses.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"config_path\":\"%s\",\"auto_skip_fmv\":%d,\"fmv_skip_no_xa_hold\":%d,"
                          "\"fmv_skip_total_table\":\"0x%08X\",\"fmv_skip_movie_id\":\"0x%08X\",\"mdec_decode_count\":%u,"
                          "\"mdec_decode_macroblocks\":%u,\"mdec_dma_out_words\":%u,\"xa_stream_active\":%d,"
                          "\"cd_dataready_fires\":%llu,\"cd_irq_delivered\":%llu,\"pad1\":\"0x%04X\"}",
                          id, path, weak_or_zero(&g_auto_skip_fmv), weak_or_zero(&g_fmv_skip_no_xa_hold),
                          weak_or_zero(&g_fmv_skip_total_table), weak_or_zero(&g_fmv_skip_movie_id),
                          mdec_get_decode_count(), s.decode_macroblocks, s.dma_out_words, cdrom_xa_stream_active(),
                          (ull)cdrom_get_dataready_fires(), (ull)g_cdrom_deliver_count, sio_get_pad_buttons());
}

void handle_mdec_trace_clear(int id, const char*)
{
    mdec_debug_clear();
    send_ok(id);
}
