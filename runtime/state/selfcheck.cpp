// Determinism self-check (PSX_RB_SELFCHECK): every few hundred frames a window takes a raw snapshot
// at a safe point, records the pads and state digests of the following frames, then loads the
// snapshot and replays the recorded pads several times, comparing digests frame by frame. Replay 2
// against replay 3 (warm, the same catch-ups) and against replay 4 (the devices caught up at other
// cycles as well) decide the verdict; replay 1 against replay 2 (cold) and replay 1 against the live
// recording (restore drift) are reported. Main thread only; a load restarts the guest and does not
// return, so no frame between here and the scheduler holds an object with a destructor.
#include "psx/savestate.h"

#include "psx/boot_state.h"
#include "psx/core_upcalls.h"
#include "psx/cpu_state.h"
#include "psx/cycles.h"
#include "psx/dirty_dispatch.h"
#include "psx/dirty_ram.h"
#include "psx/fntrace.h"
#include "psx/frame_count.h"
#include "psx/frontend_notify.h"
#include "psx/gpu.h"
#include "psx/gpu_vblank.h"
#include "psx/idle_skip.h"
#include "psx/interrupts.h"
#include "psx/ls_shadow.h"
#include "psx/memory.h"
#include "psx/net_pad.h"
#include "psx/scheduler.h"
#include "psx/spu.h"
#include "psx/state_digest.h"
#include "psx/overlay_loader_upcalls.h"
#include "psx/state_upcalls.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Steps a window through the phases in s_phase, once per call of psx_selfcheck_finish_frame. Pads
// come in through psx_selfcheck_note_pad, psx_selfcheck_poll takes the snapshot in the middle of a
// frame, and psx_selfcheck_flush_load loads it again before each replay. All windows share the
// file-level variables below: one snapshot buffer, one recording, and one set of reference digests
// that the replays compare against and the first two replace. psx_selfcheck_init has to run first,
// because while the phase is kOff the other entry points do no window work.
constexpr uint32_t kMaxSpan = 120;
// Frame boundaries that an armed snapshot or load may wait. Armed at boundary 900 the deadline is
// 910, and the window is cancelled at boundary 911.
constexpr uint32_t kArmFrames = 10;
constexpr uint32_t kFirstWindow = 900;

// The numeric order matters: the predicates near the end test ranges such as kRecord to kReplay,
// so a new phase must be placed where those ranges still hold. A window goes through kArmSnap and
// kRecord once, then alternates between kArmLoad and kReplay until the last replay is done.
enum Phase : int { kOff = 0, kIdle = 1, kArmSnap = 2, kRecord = 3, kArmLoad = 4, kReplay = 5 };

// Digests taken at one frame boundary, with the pads that belong to that frame. diff_parts
// compares only the digests. capture_digests zeroes the whole record, so the pads have to be
// copied in after it.
struct SelfcheckRecord {
    PsxNetPad pads[8];
    CoreDigestParts core;
    uint32_t av;
    uint32_t aux;
    uint32_t cd;
    uint32_t spad;
    uint32_t dma;
    SioDigestParts sio;
};

int s_phase = kOff;
CPUState* s_cpu = nullptr;
uint32_t s_bios = 0;
uint32_t s_entry = 0;

uint32_t s_interval = 600;
uint32_t s_span = 32;
int s_fault = 0;
uint32_t s_prime = 1;
int s_mash = 0;
uint32_t s_mash_rate = 75;
uint32_t s_mash_rng = 12648430;

// Counts finished frames since set-up and is not rewound by a load, so replayed frames advance it
// too. With span 32 and one priming replay, a window takes 32 recorded frames plus 5 x 32 replayed
// ones, 192 in all, besides the waits while armed.
uint32_t s_boundary = 0;
uint32_t s_next_window = kFirstWindow;
uint32_t s_window_no = 0;
uint32_t s_arm_deadline = 0;
uint32_t s_snap_boundary = 0;
// Owned here and freed by release_snap. Every replay of a window loads this same buffer, so it has
// to stay until the window ends.
uint8_t* s_blob = nullptr;
uint64_t s_blob_len = 0;
// Kept beside the buffer, together with the host frame number, and put back by hand after each
// load.
uint32_t s_snap_csv = 0;
uint64_t s_snap_host_frame = 0;
// Set while a load is left to psx_selfcheck_flush_load; the poll does not load as long as it is
// set.
int s_load_after_present = 0;
// Number of the counted replay, 1 to kSplitPass. It stays 0 through the priming replays, and a
// load that finds it at 0 clears the mismatch counters of the window before.
uint32_t s_pass = 0;
uint32_t s_prime_left = 0;
int s_warming = 0;
uint32_t s_replay_idx = 0;

SelfcheckRecord s_rec[kMaxSpan];
// Reference for the comparisons. Replay 1 fills it; replay 2 is compared with it and then
// overwrites it, so replays 3 and 4 are measured against replay 2. The arrays below hold
// registers, cycles and PC of the same frames, for the log only.
SelfcheckRecord s_r1[kMaxSpan];
uint32_t s_r1_gpr[kMaxSpan][32];
uint64_t s_r1_cyc[kMaxSpan];
uint32_t s_r1_csv[kMaxSpan];
uint32_t s_r1_pc[kMaxSpan];
// Pads noted since the last frame boundary. A port that was not noted keeps present at 0, and
// apply_rows skips it.
PsxNetPad s_staged[8];

uint32_t s_drift = 0;
uint32_t s_drift_first = 0;
char s_drift_parts[128] = {};
uint32_t s_cold_mismatches = 0;
uint32_t s_cold_first = 0;
uint32_t s_mismatches = 0;
uint32_t s_first_bad_idx = 0;
char s_first_bad_parts[128] = {};
uint32_t s_split_mismatches = 0;
uint32_t s_split_first = 0;
char s_split_parts[128] = {};

// State straight after the first counted load, before any guest code runs. Later loads are
// compared with it, which tells a load that restored something else from a replay that diverged on
// its way.
SelfcheckRecord s_post_load_r1;
int s_post_load_valid = 0;
uint32_t s_post_gpr[32];
uint32_t s_post_pc = 0;
uint64_t s_post_cyc = 0;
uint64_t s_post_host_frame = 0;

uint32_t s_windows_pass = 0;
uint32_t s_windows_fail = 0;

uint16_t s_mash_word = 0xFFFF;
uint32_t s_mash_hold_left = 0;
// Boundary at which the mash word was last stepped. The type is wider than s_boundary so that -1
// matches no boundary and the first call steps.
int64_t s_mash_latched_boundary = -1;
uint32_t s_mash_edges = 0;

// ---- settings ------------------------------------------------------------------------------------

bool switch_on(const char* name)
{
    // Only the first character decides: unset, empty, "0" and "01" are off, while "no" is on.
    const char* v = std::getenv(name);
    return v && *v && *v != '0';
}

// Reads a decimal setting. Text after the digits is ignored, so "32x" gives 32, while "abc" has no
// digits and gives the fallback. Values beyond 32 bits saturate; "-1" wraps to a huge number in
// strtoull and ends up as 0xFFFFFFFF, which the caller's clamp then cuts to its upper limit.
uint32_t number(const char* name, uint32_t fallback)
{
    const char* v = std::getenv(name);
    if (!v || !*v)
        return fallback;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(v, &end, 10);
    if (end == v)
        return fallback;
    return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(n);
}

uint32_t clamp(uint32_t v, uint32_t lo, uint32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// ---- records -------------------------------------------------------------------------------------

void clear_staged(void) { std::memset(s_staged, 0, sizeof s_staged); }

// Fills the record from the machine as it stands now, reading the registers through s_cpu. The
// pads come out as zero.
void capture_digests(SelfcheckRecord* r)
{
    std::memset(r, 0, sizeof *r);
    CPUState copy = *s_cpu;
    // Cleared in the copy, so the address where the CPU happens to stand does not enter the digest
    // and the live register is left alone. PCs are logged separately as raw_pc.
    copy.pc = 0;
    netplay_core_digest_parts(&copy, &r->core);
    r->av = netplay_av_digest();
    r->aux = netplay_aux_digest();
    r->cd = netplay_cdrom_digest();
    r->spad = netplay_spad_digest();
    r->dma = netplay_dma_digest();
    netplay_sio_digest_parts(&r->sio);
}

// Feeds one recorded frame's pads to the SIO. A mode of 4 or more is sent as 0, in a local copy,
// so the recording stays as it was for the next replay.
void apply_rows(const SelfcheckRecord* r)
{
    for (int port = 0; port < 8; ++port) {
        if (!r->pads[port].present)
            continue;
        PsxNetPad pad = r->pads[port];
        if (pad.mode >= 4)
            pad.mode = 0;
        psx_pad_apply_to_sio(port, &pad);
    }
}

// Returns how many parts differ and writes their names, joined by commas, into text, which must
// hold 128 bytes. Equal records give 0 and an empty string. With all 14 parts different the list
// is 60 characters long, so it fits; a much longer set of names would be cut off.
int diff_parts(const SelfcheckRecord* a, const SelfcheckRecord* b, char* text)
{
    struct Part {
        const char* name;
        uint32_t x, y;
    };
    const Part parts[] = {{"cpu", a->core.cpu, b->core.cpu},      {"clk", a->core.clk, b->core.clk},
                          {"tim", a->core.timers, b->core.timers}, {"ram", a->core.ram, b->core.ram},
                          {"dirty", a->core.dirty, b->core.dirty}, {"av", a->av, b->av},
                          {"aux", a->aux, b->aux},                 {"cd", a->cd, b->cd},
                          {"spad", a->spad, b->spad},              {"dma", a->dma, b->dma},
                          {"sioR", a->sio.part[0], b->sio.part[0]}, {"sioP", a->sio.part[1], b->sio.part[1]},
                          {"sioM", a->sio.part[2], b->sio.part[2]}, {"sioT", a->sio.part[3], b->sio.part[3]}};
    int n = 0;
    size_t len = 0;
    text[0] = '\0';
    for (const Part& p : parts) {
        if (p.x == p.y)
            continue;
        const int w = std::snprintf(text + len, 128 - len, "%s%s", n ? "," : "", p.name);
        // snprintf returns the length it wanted, not what it wrote, so len advances only when the
        // piece fitted. Otherwise the next size argument could wrap around.
        if (w > 0 && len + size_t(w) < 128)
            len += size_t(w);
        ++n;
    }
    return n;
}

// Lists at most 12 differing registers as reference/current. The dots at the end mean that the
// limit was reached, which includes exactly 12 differences. Twelve entries need at most about 264
// characters of the 512.
void dump_gpr_diff(const char* label, const uint32_t* ref, const uint32_t* cur)
{
    char list[512];
    size_t len = 0;
    int n = 0;
    list[0] = '\0';
    for (int r = 0; r < 32 && n < 12; ++r) {
        if (ref[r] == cur[r])
            continue;
        const int w = std::snprintf(list + len, sizeof list - len, "%sr%d=%08x/%08x", n ? " " : "", r, ref[r], cur[r]);
        if (w > 0 && len + size_t(w) < sizeof list)
            len += size_t(w);
        ++n;
    }
    std::fprintf(stderr, "velmora: selfcheck %s gpr_diff n=%d %s%s\n", label, n, n ? list : "(none)", n >= 12 ? " ..." : "");
}

// ---- window lifecycle ----------------------------------------------------------------------------

void release_snap(void)
{
    std::free(s_blob);
    s_blob = nullptr;
    s_blob_len = 0;
    // Removed here as well because cancel_window comes through this function and may end a window
    // in the middle of the split replay.
    psx_cycles_set_split_probe(nullptr);
}

// The counted replay that runs with the devices caught up at other cycles too.
constexpr uint32_t kSplitPass = 4;

// Ends the window early; the next one starts an interval later.
void cancel_window(const char* reason)
{
    std::fprintf(stderr, "velmora: selfcheck win#%u aborted (%s)\n", s_window_no, reason);
    std::fflush(stderr);
    release_snap();
    // Arming the window set the freeze. A cancelled window does not reach report_window, which
    // lifts it otherwise, so it has to be lifted here.
    g_psx_overlay_loader_upcalls.set_load_freeze(0);
    s_load_after_present = 0;
    s_warming = 0;
    s_phase = kIdle;
    s_next_window = s_boundary + s_interval;
}

// Called at a frame boundary before every replay, priming or counted. The flag hands the load to
// psx_selfcheck_flush_load instead of the poll, and the deadline is counted afresh each time.
void enter_arm_load(void)
{
    s_phase = kArmLoad;
    s_load_after_present = 1;
    s_arm_deadline = s_boundary + kArmFrames;
}

// Prints the verdict and lifts the load freeze. Only the warm and split counters decide between
// pass and fail; cold mismatches and restore drift are printed in both cases. The first-index
// fields mean something only when their counter is not 0.
void report_window(void)
{
    char drift[200];
    if (s_drift)
        std::snprintf(drift, sizeof drift, "restore-drift %u/%u (first idx=%u parts=%s)", s_drift, s_span, s_drift_first,
                      s_drift_parts);
    else
        std::snprintf(drift, sizeof drift, "restore-drift 0/%u", s_span);
    char mash[32] = "";
    if (s_mash)
        std::snprintf(mash, sizeof mash, " mash_edges=%u", s_mash_edges);
    char warm[200], split[200];
    if (s_mismatches)
        std::snprintf(warm, sizeof warm, "warm-resim(#2vs#3) mismatched=%u/%u first_idx=%u parts=%s", s_mismatches, s_span,
                      s_first_bad_idx, s_first_bad_parts);
    else
        std::snprintf(warm, sizeof warm, "warm-resim(#2vs#3) %u/%u", s_span, s_span);
    if (s_split_mismatches)
        std::snprintf(split, sizeof split, "split-resim(#2vs#4) mismatched=%u/%u first_idx=%u parts=%s",
                      s_split_mismatches, s_span, s_split_first, s_split_parts);
    else
        std::snprintf(split, sizeof split, "split-resim(#2vs#4) %u/%u", s_span, s_span);
    const unsigned long long splits = static_cast<unsigned long long>(psx_cycles_random_splits_passed());
    if (s_mismatches || s_split_mismatches) {
        ++s_windows_fail;
        std::fprintf(stderr,
                     "velmora: selfcheck win#%u FAIL %s; %s (%llu more catch-ups); cold(#1vs#2) mismatched=%u/%u "
                     "first_idx=%u; %s (pass=%u fail=%u)%s\n",
                     s_window_no, warm, split, splits, s_cold_mismatches, s_span, s_cold_first, drift, s_windows_pass,
                     s_windows_fail, mash);
    } else {
        ++s_windows_pass;
        std::fprintf(stderr,
                     "velmora: selfcheck win#%u PASS %s; %s (%llu more catch-ups); cold(#1vs#2) mismatched=%u/%u; %s "
                     "(pass=%u fail=%u)%s\n",
                     s_window_no, warm, split, splits, s_cold_mismatches, s_span, drift, s_windows_pass, s_windows_fail,
                     mash);
    }
    std::fflush(stderr);
    g_psx_overlay_loader_upcalls.set_load_freeze(0);
}

// Phase 2 at the poll: the first candidate PC that can be resumed from.
bool snapshot_pc_ok(uint32_t pc)
{
    // Rejects misaligned or undispatchable addresses and three fixed vector addresses, where
    // execution would restart inside exception handling.
    if ((pc & 3) != 0 || !psx_is_dispatchable(pc) || pc == 0xBFC00180u || pc == 0x80000000u || pc == 0x80000080u)
        return false;
    if ((pc >> 20) == 0xBFC)
        return true;
    // Dropping the segment bits lets cached and uncached RAM addresses pass the same test.
    // 0x80012340 becomes 0x12340 and is accepted; 0x80000500 becomes 0x500 and is refused, being
    // in the first 4 KB. A PC of 0 fails here too, which lets take_snapshot use 0 for "none
    // found".
    const uint32_t phys = pc & 0x1FFFFFFCu;
    return phys >= 0x1000 && phys < memory_get_ram_bytes();
}

// Tries the hint first, then the other candidates in order, and saves the state with the chosen PC
// written into a copy of the registers. Success moves the window to kRecord.
void take_snapshot(CPUState* ctx, uint32_t hint)
{
    const uint32_t candidates[5] = {hint, psx_last_irq_check_pc(), psx_compiled_irq_resume_pc(), ctx->gpr[31], ctx->pc};
    uint32_t pc = 0;
    for (uint32_t c : candidates)
        if (snapshot_pc_ok(c)) {
            pc = c;
            break;
        }
    // Nothing has changed yet: the phase stays kArmSnap, so a later poll tries again until the
    // deadline passes.
    if (!pc)
        return;
    release_snap();
    CPUState copy = *ctx;
    copy.pc = pc;
    if (!boot_state_save_buffer_raw(&copy, s_bios, s_entry, &s_blob, &s_blob_len)) {
        // cancel_window frees s_blob, so whatever the failed save left in the pointer has to be
        // dropped first.
        s_blob = nullptr;
        s_blob_len = 0;
        cancel_window("snap save failed");
        return;
    }
    s_snap_boundary = s_boundary;
    s_snap_csv = interrupts_get_cycles_since_vblank();
    s_snap_host_frame = s_frame_count;
    s_phase = kRecord;
    std::fprintf(stderr, "velmora: selfcheck win#%u snap boundary=%u pc=0x%08x bytes=%zu span=%u csv=%u host_f=%llu%s\n",
                 s_window_no, s_snap_boundary, pc, size_t(s_blob_len), s_span, s_snap_csv,
                 static_cast<unsigned long long>(s_snap_host_frame), pc != hint ? " (picked)" : "");
}

[[noreturn]] void resume(CPUState* ctx) { psx_scheduler_resume_at(ctx->pc); }

// Restores the snapshot and starts the next replay. On success it ends in resume and does not come
// back; it returns to its caller only after cancelling the window. All state the replay needs must
// therefore be set before the resume calls.
void do_load(CPUState* ctx, const char* via)
{
    if (!ctx) {
        cancel_window("load with null cpu");
        return;
    }
    if (!s_blob) {
        cancel_window("no snap blob");
        return;
    }
    s_load_after_present = 0;
    KernelBlessStats kb{};
    psx_kernel_bless_stats(&kb);
    std::fprintf(stderr,
                 "velmora: selfcheck win#%u load ambient pre pass=%d via=%s dirty_resume=%08x irq_resume=%08x "
                 "irq_chk_pc=%08x irq_chk_cyc=%llu tot_chk=%llu fast_m=%u code_gen=%u stores=%llu irqctx=%llu "
                 "ls_sup=%d ls_mode=%d idle_skip=%d ovl=%d txt_div=%u kb_clean=%llu kb_mism=%llu\n",
                 s_window_no, s_warming ? 0 : int(s_pass + 1), via, g_dirty_safe_resume_pc, psx_compiled_irq_resume_pc(),
                 psx_last_irq_check_pc(), static_cast<unsigned long long>(psx_last_irq_check_cycle()),
                 static_cast<unsigned long long>(psx_interrupt_total_checks()), psx_interrupt_fast_maintenance(),
                 g_dirty_ram_code_gen, static_cast<unsigned long long>(g_guest_store_count),
                 static_cast<unsigned long long>(g_irqctx_seq), int(g_ls_suppress_record), int(g_ls_mode),
                 int(g_idle_skip_enabled), g_psx_overlay_loader_upcalls.registered_count(), uint32_t(dirty_ram_text_diverged_pages()),
                 static_cast<unsigned long long>(kb.verified_equal), static_cast<unsigned long long>(kb.found_different));
    if (!boot_state_load_buffer(s_blob, s_blob_len, s_bios, s_entry, ctx)) {
        cancel_window("snap load failed");
        return;
    }
    // The steps from here to the present flags reset what lives beside the restored state. They
    // come after the load, because they work on the restored machine, and before the digests are
    // captured, so that each replay starts from the same point.
    psx_cycles_resync_after_restore(ctx);
    interrupts_resync_after_restore();
    interrupts_set_cycles_since_vblank(s_snap_csv);
    s_frame_count = s_snap_host_frame;
    g_psx_overlay_loader_upcalls.clear_lazy_miss();
    spu_cd_audio_reset();
    psx_frontend_on_rb_snap_loaded();
    gpu_vblank_release_present_flush_guard();
    gpu_vblank_clear_deferred_present();
    s_replay_idx = 0;
    s_cpu = ctx;
    // A priming replay leaves s_pass alone, sets no probe and compares nothing. It runs the span
    // once so that the counted replays start with that work behind them.
    if (s_warming) {
        s_phase = kReplay;
        std::fprintf(stderr, "velmora: selfcheck win#%u ambient-prime begin pc=0x%08x span=%u via=%s\n", s_window_no, ctx->pc,
                     s_span, via);
        resume(ctx);
    }
    if (s_pass == 0) {
        s_drift = s_drift_first = s_cold_mismatches = s_cold_first = s_mismatches = s_first_bad_idx = 0;
        s_split_mismatches = s_split_first = 0;
        s_drift_parts[0] = s_first_bad_parts[0] = s_split_parts[0] = '\0';
        s_post_load_valid = 0;
    }
    ++s_pass;
    // Set anew on each counted load, so replays 1 to 3 run without a probe and only replay 4 has
    // one.
    psx_cycles_set_split_probe(s_pass == kSplitPass ? psx_cycles_random_split_probe(s_window_no, psx_cycle_count)
                                                    : nullptr);
    s_phase = kReplay;
    SelfcheckRecord cur;
    capture_digests(&cur);
    const int freeze = g_psx_overlay_loader_upcalls.load_frozen();
    // The first counted load sets the baseline; the later ones go to the branch below and log
    // MATCH or MISMATCH. This result is only logged and does not enter the verdict.
    if (s_pass == 1 || !s_post_load_valid) {
        s_post_load_r1 = cur;
        s_post_load_valid = 1;
        std::memcpy(s_post_gpr, ctx->gpr, sizeof s_post_gpr);
        s_post_pc = ctx->pc;
        s_post_cyc = psx_get_cycle_count();
        s_post_host_frame = s_frame_count;
        std::fprintf(stderr,
                     "velmora: selfcheck win#%u replay#1 begin pc=0x%08x span=%u post_load core=%08x ram=%08x cpu=%08x "
                     "clk=%08x cyc=%llu host_f=%llu ovl=%d freeze=%d\n",
                     s_window_no, ctx->pc, s_span, cur.core.core, cur.core.ram, cur.core.cpu, cur.core.clk,
                     static_cast<unsigned long long>(s_post_cyc), static_cast<unsigned long long>(s_post_host_frame),
                     g_psx_overlay_loader_upcalls.registered_count(), freeze);
    } else {
        char parts[128];
        const int n = diff_parts(&s_post_load_r1, &cur, parts);
        // Compared apart from the digests, so a register difference is still listed, under the
        // post_load_gpr label, when all digest parts agree.
        const bool gpr_differ = std::memcmp(s_post_gpr, ctx->gpr, sizeof s_post_gpr) != 0;
        const uint64_t cyc = psx_get_cycle_count();
        std::fprintf(stderr,
                     "velmora: selfcheck win#%u replay#%d begin pc=0x%08x span=%u post_load %s parts=%s core=%08x/%08x "
                     "ram=%08x/%08x cpu=%08x/%08x clk=%08x/%08x cyc=%llu/%llu host_f=%llu/%llu ovl=%d freeze=%d\n",
                     s_window_no, int(s_pass), ctx->pc, s_span, n ? "MISMATCH" : "MATCH", n ? parts : "-",
                     s_post_load_r1.core.core, cur.core.core, s_post_load_r1.core.ram, cur.core.ram, s_post_load_r1.core.cpu,
                     cur.core.cpu, s_post_load_r1.core.clk, cur.core.clk, static_cast<unsigned long long>(s_post_cyc),
                     static_cast<unsigned long long>(cyc), static_cast<unsigned long long>(s_post_host_frame),
                     static_cast<unsigned long long>(s_frame_count), g_psx_overlay_loader_upcalls.registered_count(), freeze);
        char label[48];
        std::snprintf(label, sizeof label, n ? "win#%u post_load" : "win#%u post_load_gpr", s_window_no);
        if (n || gpr_differ)
            dump_gpr_diff(label, s_post_gpr, ctx->gpr);
        if (ctx->pc != s_post_pc)
            std::fprintf(stderr, "velmora: selfcheck win#%u post_load PC 0x%08x vs 0x%08x\n", s_window_no, s_post_pc, ctx->pc);
    }
    resume(ctx);
}

// Makes the current frame the reference for index i. It takes the registers and PC from s_cpu, so
// it must run at the same boundary at which cur was captured.
void store_r1(uint32_t i, const SelfcheckRecord& cur)
{
    s_r1[i] = cur;
    std::memcpy(s_r1_gpr[i], s_cpu->gpr, sizeof s_r1_gpr[i]);
    s_r1_cyc[i] = psx_get_cycle_count();
    s_r1_csv[i] = interrupts_get_cycles_since_vblank();
    s_r1_pc[i] = s_cpu->pc;
}

// One replayed frame: pads from the recording, then the comparison of the counted pass.
void replay_frame(uint32_t c)
{
    const uint32_t i = s_replay_idx;
    if (i < s_span) {
        // The pads go in before the capture, so the SIO digests of frame i are taken with that
        // frame's input applied.
        apply_rows(&s_rec[i]);
        SelfcheckRecord cur;
        capture_digests(&cur);
        char parts[128];
        if (s_warming) {
            // priming: nothing is compared
        } else if (s_pass == 1) {
            std::memcpy(cur.pads, s_rec[i].pads, sizeof cur.pads);
            store_r1(i, cur);
            // Replay 1 is held against the live recording. Every differing frame is counted, but
            // only the first one's index and parts are kept for the report.
            if (diff_parts(&s_rec[i], &cur, parts)) {
                if (s_drift++ == 0) {
                    s_drift_first = i;
                    std::memcpy(s_drift_parts, parts, sizeof s_drift_parts);
                }
            }
        } else if (s_pass == 2) {
            // This comparison has to come before store_r1 below, which replaces replay 1's frame
            // with the current one. The other way round, replay 2 would be compared with itself.
            if (diff_parts(&s_r1[i], &cur, parts)) {
                if (s_cold_mismatches++ == 0) {
                    s_cold_first = i;
                    std::fprintf(stderr, "velmora: selfcheck win#%u COLD idx=%u parts=%s raw_pc=%08x/%08x\n", s_window_no, i,
                                 parts, s_r1_pc[i], s_cpu->pc);
                    char label[48];
                    std::snprintf(label, sizeof label, "win#%u cold idx=%u", s_window_no, i);
                    dump_gpr_diff(label, s_r1_gpr[i], s_cpu->gpr);
                    interrupts_log_last_vblank_irqctx(label);
                }
            }
            std::memcpy(cur.pads, s_rec[i].pads, sizeof cur.pads);
            store_r1(i, cur);
        } else if (s_pass == kSplitPass) {
            // The counter goes up for every differing frame, while the body runs for the first one
            // only.
            if (diff_parts(&s_r1[i], &cur, parts) && s_split_mismatches++ == 0) {
                s_split_first = i;
                std::memcpy(s_split_parts, parts, sizeof s_split_parts);
                std::fprintf(stderr, "velmora: selfcheck win#%u SPLIT idx=%u parts=%s raw_pc=%08x/%08x\n", s_window_no, i,
                             parts, s_r1_pc[i], s_cpu->pc);
                char label[48];
                std::snprintf(label, sizeof label, "win#%u split idx=%u", s_window_no, i);
                dump_gpr_diff(label, s_r1_gpr[i], s_cpu->gpr);
            }
        } else {
            // Replay 3 logs every differing frame in full, but lists the registers for the first
            // one only, since later differences often just follow from it.
            if (diff_parts(&s_r1[i], &cur, parts)) {
                const SelfcheckRecord& r = s_r1[i];
                const uint64_t cyc = psx_get_cycle_count();
                std::fprintf(stderr,
                             "velmora: selfcheck win#%u DIVERGE idx=%u parts=%s core=%08x/%08x ram=%08x/%08x cpu=%08x/%08x "
                             "clk=%08x/%08x av=%08x/%08x cd=%08x/%08x sioT=%08x/%08x cyc=%llu/%llu d_cyc=%lld csv=%u/%u "
                             "host_f=%llu raw_pc=%08x/%08x\n",
                             s_window_no, i, parts, r.core.core, cur.core.core, r.core.ram, cur.core.ram, r.core.cpu,
                             cur.core.cpu, r.core.clk, cur.core.clk, r.av, cur.av, r.cd, cur.cd, r.sio.part[3],
                             cur.sio.part[3], static_cast<unsigned long long>(s_r1_cyc[i]),
                             static_cast<unsigned long long>(cyc), static_cast<long long>(cyc - s_r1_cyc[i]), s_r1_csv[i],
                             interrupts_get_cycles_since_vblank(), static_cast<unsigned long long>(s_frame_count),
                             s_r1_pc[i], s_cpu->pc);
                if (s_mismatches++ == 0) {
                    s_first_bad_idx = i;
                    std::memcpy(s_first_bad_parts, parts, sizeof s_first_bad_parts);
                    char label[48];
                    std::snprintf(label, sizeof label, "win#%u idx=%u", s_window_no, i);
                    dump_gpr_diff(label, s_r1_gpr[i], s_cpu->gpr);
                }
            }
        }
    }
    ++s_replay_idx;
    if (s_replay_idx < s_span)
        return;
    // With two priming replays, the first leaves s_prime_left at 1 and loads again still warming.
    // The second brings it to 0 and ends the warming, so the next load becomes replay 1.
    if (s_warming) {
        if (s_prime_left)
            --s_prime_left;
        if (s_prime_left) {
            std::fprintf(stderr, "velmora: selfcheck win#%u ambient-prime pass done (%u left)\n", s_window_no, s_prime_left);
        } else {
            std::fprintf(stderr, "velmora: selfcheck win#%u ambient-prime done \xe2\x80\x94 starting counted resims\n",
                         s_window_no);
            s_warming = 0;
            s_pass = 0;
        }
        enter_arm_load();
        return;
    }
    // The last replay is done. The guest simply runs on from the end of the span, and the next
    // window may open one interval later: ending at boundary 1100 with interval 600, from 1700.
    if (s_pass >= kSplitPass) {
        psx_cycles_set_split_probe(nullptr);
        report_window();
        release_snap();
        s_load_after_present = 0;
        s_phase = kIdle;
        s_next_window = c + s_interval;
        return;
    }
    if (s_pass == 1 && s_fault == 1) {
        s_r1[s_span / 2].core.ram ^= 1u;
        std::fprintf(stderr, "velmora: selfcheck win#%u fault injected idx=%u\n", s_window_no, s_span / 2);
    }
    // A device that would end the span elsewhere when caught up at other cycles: the split replay alone
    // sees it.
    if (s_pass == kSplitPass - 1 && s_fault == 2) {
        s_r1[s_span / 2].core.timers ^= 1u;
        std::fprintf(stderr, "velmora: selfcheck win#%u split fault injected idx=%u\n", s_window_no, s_span / 2);
    }
    enter_arm_load();
}

// One xorshift step. Zero would map to itself for good, so a zero result is replaced by a fixed
// non-zero value.
uint32_t xorshift(uint32_t x)
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x ? x : 0xA5A5A5A5u;
}

// Each entry is a single bit, and x % 12 picks one. Bit 0x0008 is not in the table; mash_step adds
// it separately and more rarely.
constexpr uint16_t kMashButtons[12] = {0x0010, 0x0040, 0x0080, 0x0020, 0x1000, 0x2000,
                                       0x4000, 0x8000, 0x0400, 0x0800, 0x0100, 0x0200};

// Once per frame: hold the word, or draw a new one.
void mash_step(void)
{
    const uint16_t before = s_mash_word;
    // While a word is held the generator does not advance, so the sequence of words depends only
    // on the seed, the rate and the number of steps.
    if (s_mash_hold_left) {
        --s_mash_hold_left;
        return;
    }
    const uint32_t g = xorshift(s_mash_rng);
    uint32_t l = xorshift(g);
    s_mash_hold_left = l % 3;
    uint16_t word = 0xFFFF;
    // A rate of 75 presses for remainders 0 to 74, and a rate of 100 presses on every draw. One to
    // three table entries are combined; drawing the same one twice leaves fewer buttons.
    if (g % 100 < s_mash_rate) {
        uint32_t x = xorshift(l);
        uint16_t pressed = kMashButtons[x % 12];
        const uint32_t extra = l % 3;
        for (uint32_t k = 0; k < extra; ++k) {
            x = xorshift(x);
            pressed |= kMashButtons[x % 12];
        }
        const uint32_t v = xorshift(x);
        // Remainders 0 to 7, so about 8 of 100 pressing draws.
        if (v % 100 <= 7)
            pressed |= 0x0008;
        // In the pad word a pressed button is a 0 bit: pressed 0x4010 gives 0xBFEF, and 0xFFFF
        // means nothing is held.
        word = uint16_t(~pressed);
        l = xorshift(v);
        // The hold count comes on top of the frame of the draw, so a press lasts 2 to 4 frames.
        // Without a press the count is 0 to 2, which gives 1 to 3 frames.
        s_mash_hold_left = l % 3 + 1;
    }
    s_mash_rng = l;
    s_mash_word = word;
    // Drawing the same word again is not an edge. The total runs over the whole session and is not
    // reset per window.
    if (word != before)
        ++s_mash_edges;
}

}  // namespace

extern "C" {

// Reads the settings and puts all counters back to their start. The checksum and entry PC are kept
// because both saving and loading the snapshot take them. It returns with the phase at kOff when
// the switch is not set or the HLE scheduler is missing.
void psx_selfcheck_init(CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc)
{
    // Each set-up starts from off: a session set up again with the switch cleared has no window.
    if (s_phase != kOff) {
        release_snap();
        s_phase = kOff;
    }
    if (!switch_on("PSX_RB_SELFCHECK"))
        return;
    if (!psx_hle_scheduler_enabled()) {
        std::fprintf(stderr, "velmora: selfcheck disabled \xe2\x80\x94 requires the HLE scheduler (rewind longjmp)\n");
        return;
    }
    s_cpu = ctx;
    s_bios = bios_checksum;
    s_entry = entry_pc;
    s_interval = clamp(number("PSX_RB_SELFCHECK_INTERVAL", 600), 120, 1000000);
    s_span = clamp(number("PSX_RB_SELFCHECK_SPAN", 32), 4, kMaxSpan);
    const char* fault = std::getenv("PSX_RB_SELFCHECK_FAULT");
    // The word "split" selects fault 2; any other value is a plain switch giving 0 or 1.
    s_fault = fault && std::strcmp(fault, "split") == 0 ? 2 : switch_on("PSX_RB_SELFCHECK_FAULT");
    s_prime = clamp(number("PSX_RB_SELFCHECK_PRIME", 1), 0, 4);
    s_mash = switch_on("PSX_RB_SELFCHECK_MASH");
    s_mash_rate = clamp(number("PSX_RB_SELFCHECK_MASH_RATE", 75), 1, 100);
    s_mash_rng = number("PSX_RB_SELFCHECK_MASH_SEED", 12648430);
    if (!s_mash_rng)
        s_mash_rng = 1;
    s_mash_word = 0xFFFF;
    s_mash_hold_left = 0;
    s_mash_latched_boundary = -1;
    s_mash_edges = 0;
    release_snap();
    s_boundary = 0;
    s_window_no = 0;
    s_windows_pass = s_windows_fail = 0;
    s_load_after_present = 0;
    s_warming = 0;
    s_phase = kIdle;
    s_next_window = kFirstWindow;
    // Nothing in this code turns idle skipping back on afterwards.
    if (g_idle_skip_enabled) {
        g_idle_skip_enabled = 0;
        std::fprintf(stderr, "velmora: selfcheck \xe2\x80\x94 idle_skip forced off\n");
    }
    std::fprintf(stderr, "velmora: selfcheck enabled interval=%u span=%u fault=%d prime=%u mash=%d rate=%u seed=%u\n",
                 s_interval, s_span, s_fault, s_prime, s_mash, s_mash_rate, s_mash_rng);
    std::fflush(stderr);
}

// The frame boundary: advances the counter and lets the current phase act. With hold set no new
// window opens, but a window already under way carries on.
void psx_selfcheck_finish_frame(int hold)
{
    if (s_phase == kOff)
        return;
    // Netplay ends the self-check for good, not just the current window: the phase becomes kOff,
    // and only a new psx_selfcheck_init can start it again.
    if (g_psx_netplay_upcalls.active()) {
        std::fprintf(stderr, "velmora: selfcheck off (netplay active)\n");
        release_snap();
        g_psx_overlay_loader_upcalls.set_load_freeze(0);
        s_phase = kOff;
        return;
    }
    if (s_phase == kReplay)
        psx_scheduler_top_level_resume_clear();
    // b is the count while the finished frame was running, c the count after it.
    const uint32_t b = s_boundary;
    const uint32_t c = ++s_boundary;
    switch (s_phase) {
    case kIdle:
        // If any condition fails, the window is not skipped but put off: s_next_window stays, and
        // the test is repeated at each boundary.
        if (!hold && c >= s_next_window && fntrace_is_game_started() && !gpu_display_is_depth24() && !savestate_pending()) {
            ++s_window_no;
            clear_staged();
            g_psx_overlay_loader_upcalls.set_load_freeze(1);
            s_phase = kArmSnap;
            s_arm_deadline = c + kArmFrames;
        }
        break;
    case kArmSnap:
        // No snapshot was taken during this frame, so its pads are dropped. Only pads noted in the
        // frame that holds the snapshot carry over into record 0.
        clear_staged();
        if (s_arm_deadline < c)
            cancel_window("no BB-edge save opportunity");
        break;
    case kRecord: {
        if (savestate_pending()) {
            cancel_window("user savestate during record");
            break;
        }
        // A snapshot at count 905 makes the next boundary b = 905 and index 0. With span 32, index
        // 31 is filled at c = 937, where the test below arms the first load.
        const uint32_t i = b - s_snap_boundary;
        if (i < s_span) {
            capture_digests(&s_rec[i]);
            // Has to follow capture_digests, which would wipe the pads.
            std::memcpy(s_rec[i].pads, s_staged, sizeof s_staged);
        }
        clear_staged();
        if (c - s_snap_boundary >= s_span) {
            // Back to 0 so that the next counted load is replay 1. With no priming asked for, that
            // is the very next load.
            s_pass = 0;
            s_prime_left = s_prime;
            s_warming = s_prime > 0;
            enter_arm_load();
        }
        break;
    }
    case kArmLoad:
        if (s_arm_deadline < c)
            cancel_window("no BB-edge load opportunity");
        break;
    case kReplay:
        if (savestate_pending()) {
            cancel_window("user savestate during replay");
            break;
        }
        replay_frame(c);
        break;
    default:
        break;
    }
}

// Called with the running CPU and a resume hint. It acts only while a snapshot or load is armed
// and returns 1 after a snapshot attempt, even if no usable PC was found. Netplay is tested here
// too because it may start before the next frame boundary switches the check off.
int psx_selfcheck_poll(CPUState* ctx, uint32_t pc_hint)
{
    if (!ctx || (s_phase != kArmSnap && s_phase != kArmLoad) || g_psx_netplay_upcalls.active())
        return 0;
    if (s_phase == kArmSnap) {
        take_snapshot(ctx, pc_hint);
        return 1;
    }
    if (!s_load_after_present)
        do_load(ctx, "poll");
    return 0;
}

// Performs the load that enter_arm_load asked for, using the CPU pointer in s_cpu. When a load
// goes through, this call does not return.
void psx_selfcheck_flush_load(void)
{
    if (s_phase == kArmLoad && s_load_after_present && !g_psx_netplay_upcalls.active())
        do_load(s_cpu, "present");
}

// Stores one port's input for the current frame; a second call for the same port replaces the
// first. Notes count from kArmSnap on, because the snapshot falls inside a frame whose pads may
// already have been read.
void psx_selfcheck_note_pad(int port, uint16_t buttons, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry, int mode)
{
    if ((s_phase != kArmSnap && s_phase != kRecord) || port < 0 || port >= 8)
        return;
    PsxNetPad& p = s_staged[port];
    p.buttons = buttons;
    p.stick[0] = lx;
    p.stick[1] = ly;
    p.stick[2] = rx;
    p.stick[3] = ry;
    p.mode = uint8_t(mode);
    p.present = 1;
}

// Returns 1 and the mash word while mashing is on and the guest runs live, from kIdle to kRecord.
// During loads and replays it returns 0, so the recorded pads are not mixed with new ones.
int psx_selfcheck_mash_override(uint16_t* word)
{
    if (!s_mash || !word || s_phase < kIdle || s_phase > kRecord)
        return 0;
    // Steps once per boundary, so several reads within one frame all get the same word.
    if (int64_t(s_boundary) != s_mash_latched_boundary) {
        s_mash_latched_boundary = int64_t(s_boundary);
        mash_step();
    }
    *word = s_mash_word;
    return 1;
}

int32_t psx_selfcheck_enabled(void) { return s_phase != kOff; }
// True for the whole window, from arming the snapshot to the last replay.
int psx_selfcheck_defer_present(void) { return s_phase >= kArmSnap && s_phase <= kReplay; }
// Already true while recording, not only during the replays.
int psx_selfcheck_resim_active(void) { return s_phase >= kRecord && s_phase <= kReplay; }
// Leaves out kRecord, where live input is still being taken.
int psx_selfcheck_replay_input(void) { return s_phase == kArmLoad || s_phase == kReplay; }
int psx_selfcheck_input_locked(void) { return s_phase >= kRecord && s_phase <= kReplay; }

// Either pointer may be null. Cancelled windows appear in neither total.
void psx_selfcheck_totals(uint32_t* pass, uint32_t* fail)
{
    if (pass)
        *pass = s_windows_pass;
    if (fail)
        *fail = s_windows_fail;
}

}  // extern "C"

namespace {

// The machine advances the self-check at its safe point and asks whether it runs.
[[maybe_unused]] const bool s_state_upcalls_filled = [] {
    // Runs during static initialization, so both functions are registered even when the switch is
    // off; psx_selfcheck_enabled then answers 0. The entries go by position, so a change to the
    // struct's order has to be followed here.
    const PsxStateUpcalls upcalls = {nullptr, nullptr, psx_selfcheck_poll, psx_selfcheck_enabled, nullptr, nullptr, nullptr};
    psx_core_set_state_upcalls(&upcalls);
    return true;
}();

}  // namespace
