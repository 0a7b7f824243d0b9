// Shared state and helpers of the debug server's modules: the core (listener, hand-off, command
// table), the emulator hooks, the phase sampler and the command families.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>

#include "psx/debug_server.h"
#include "psx/gpu.h"

typedef void (*DebugCommandFn)(int id, const char* line);

struct DebugCommand {
    const char* name;
    DebugCommandFn handler;  // null: the row's family is not built; the name answers "unknown command"
};

enum { DEBUG_COMMAND_ROWS = 367 };
// The command table, DEBUG_COMMAND_ROWS rows and a terminating row with a null name.
extern const DebugCommand g_debug_commands[];

// Request readers. The number reader finds the key in quotes anywhere in the line, skips spaces,
// colons and one quote, and reads a signed number with base prefix, saturated to 32 bits; the
// default when the key is absent or no number follows.
int debug_req_int(const char* line, const char* key, int def);
// The same, 64 bits wide (frame numbers, cycle counts).
int64_t debug_req_int64(const char* line, const char* key, int64_t def);
// Hexadecimal key read through json_get_str; 0x/0X skipped; saturates to 0xFFFFFFFF. 1 when the key
// holds at least one hex digit.
int debug_req_hex(const char* line, const char* key, uint32_t* out);
// JSON string body of text: quote, backslash and control characters escaped. Always
// NUL-terminated (when cap > 0); a character whose escape does not fit ends the text. Returns the
// length written.
size_t debug_json_escape(const char* text, char* out, size_t cap);
// The common error line {"id":N,"ok":false,"error":"text"} (text escaped).
void debug_send_error(int id, const char* text);

// Heap buffers of the command replies (malloc'd, so that a failed allocation is an answer).
struct DebugFreeDeleter {
    void operator()(void* p) const { free(p); }
};
template <typename T>
using DebugHeap = std::unique_ptr<T, DebugFreeDeleter>;
template <typename T>
DebugHeap<T> debug_heap(size_t count)
{
    const size_t bytes = count * sizeof(T);
    return DebugHeap<T>(static_cast<T*>(malloc(bytes > 0 ? bytes : 1)));
}

// Reply text built piecewise into a fixed buffer of cap bytes. A piece that does not fit whole is
// not added (the text stays as it was, NUL-terminated) and add answers false.
struct DebugText {
    char* buf;
    size_t cap, len;
    bool add(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        if (len + 1 >= cap)
            return false;
        va_list ap;
        va_start(ap, fmt);
        const int n = vsnprintf(buf + len, cap - len, fmt, ap);
        va_end(ap);
        if (n < 0 || size_t(n) >= cap - len) {
            buf[len] = '\0';
            return false;
        }
        len += size_t(n);
        return true;
    }
};

// PNG files of the debug commands. Rows of w*3 RGB bytes; null on success, else "cannot open
// file" or "png encode failed" (a file that failed after opening is removed, not left
// half-written).
const char* debug_write_png(const char* path, const uint8_t* rgb, uint32_t w, uint32_t h);
// 0x00RRGGBB pixels; alpha_plane writes each pixel's top byte to all three channels instead.
// "alloc failed" besides the errors above.
const char* debug_write_argb_png(const char* path, const uint32_t* px, uint32_t w, uint32_t h, int alpha_plane);

// ---- state of the emulator hooks that the frame and capture commands read ----

// One frame's record of the frame history (the record of frame F lies in slot F mod 36000).
enum { DEBUG_HISTORY_FRAMES = 36000, DEBUG_SNAPSHOT_SLOTS = 4, DEBUG_SNAPSHOT_BYTES = 128 };
struct DebugFrameRecord {
    uint32_t frame;
    int32_t verify_pass;
    int32_t diff_count;
    uint32_t gpr[32];
    uint32_t hi, lo;
    uint32_t cop0_sr, cop0_cause, cop0_epc;
    uint32_t i_stat, i_mask;
    uint16_t disp_x, disp_y, disp_w, disp_h;
    uint8_t disp_disabled;
    uint16_t pad_buttons, sio_stat, sio_ctrl;
    uint32_t dispatch_count;
    uint64_t total_dispatches;
    char last_func[32];
    uint32_t snap_addr[DEBUG_SNAPSHOT_SLOTS];
    uint8_t snap_bytes[DEBUG_SNAPSHOT_SLOTS][DEBUG_SNAPSHOT_BYTES];
};
// The history (null until allocated) and the number of frames recorded into it.
const DebugFrameRecord* debug_hooks_frame_history(uint64_t* count);
// The snapshot regions copied into each frame's record: four addresses and active flags.
uint32_t* debug_hooks_snapshot_addrs(void);
int* debug_hooks_snapshot_active(void);

// The display ring: a VRAM copy and display record per frame, frame F in slot F mod 64.
enum { DEBUG_DISPLAY_SLOTS = 64, DEBUG_VRAM_WORDS = 1024 * 512 };
struct DebugDisplaySlot {
    uint32_t frame;
    uint8_t valid;
    GpuDisplayInfo display;
    uint16_t* pixels;
};
// The 64 slots; *started is 0 while the ring has no pixel area.
const DebugDisplaySlot* debug_hooks_display_ring(int* started);

// The capture-mark state: frozen flag, the frame and count of marks, the wide screenshot's path
// and whether it was written. Release ends a frozen capture and unfreezes the rings it froze.
struct DebugCaptureState {
    int frozen;
    uint64_t mark_frame, count;
    const char* wide_path;
    int wide_ok;
};
DebugCaptureState debug_hooks_capture_state(void);
void debug_hooks_capture_release(void);

// The per-frame fingerprint ring (32768 records) and its reset-on-load switch.
enum { DEBUG_FINGERPRINT_RING = 32768 };
struct DebugFingerprint {
    uint32_t frame;
    uint64_t wr, pc, wc, ws, mmio, mc, sp, sc, qc, cyc;
};
const DebugFingerprint* debug_hooks_fingerprints(uint32_t* head, uint64_t* total);
void debug_hooks_fingerprint_reset_on_load(void);

// The one-frame access recording. Kinds: 0 RAM write, 1 scratchpad write, 2 MMIO write, 3 MMIO
// read, 4 RAM read.
struct DebugAccessRecord {
    uint8_t kind;
    uint32_t addr, val, pc, ra;
    uint64_t cyc;
};
const DebugAccessRecord* debug_hooks_recording(int64_t* frame, uint32_t* count, uint32_t* overflow);

// The pad overrides, the scripted button route, turbo and the dirty break: set by the input
// commands, read by the getters of psx/debug_server.h.
namespace debug_overrides {
constexpr unsigned kRouteSteps = 4096;
struct RouteStep {
    uint32_t frames;
    uint16_t buttons;
};
extern int s_input_override, s_input_frames;  // port 1: button word (-1 none), frames left (0 held)
extern int s_input_override_p2, s_input_frames_p2;
extern int s_axis_override;
extern uint8_t s_axis_st[4];
extern int s_pad_type_override;
extern int s_pad_connected_override[2];
extern int s_trigger_override, s_trigger_lt, s_trigger_rt;
extern uint8_t s_host_layer;
extern uint16_t s_host_buttons;
extern uint8_t s_host_axes[4];
extern uint8_t s_host_lt, s_host_rt;
extern int s_turbo_enabled;
extern RouteStep s_input_route[kRouteSteps];
extern unsigned s_input_route_count, s_input_route_index;
extern uint32_t s_input_route_remaining;
extern uint64_t s_input_route_start_frame;
extern uint8_t s_input_route_active;
extern int s_dirty_break_active;
extern uint32_t s_dirty_break_lo, s_dirty_break_hi;
extern uint64_t s_dirty_break_hits;
extern uint32_t s_dirty_break_target, s_dirty_break_ra, s_dirty_break_a[4], s_dirty_break_sp;
extern uint32_t s_dirty_break_frame;
}  // namespace debug_overrides

// Emulator-side pieces that the core calls at start-up.
void debug_hooks_reset_pad_for_cold_boot(int pad_type);
void debug_hooks_set_record_frame(int64_t frame);
void debug_hooks_set_read_watch(uint32_t lo, uint32_t hi);
void debug_hooks_cyc_watch_arm(uint32_t anchor, uint32_t end, int max_hits);
void debug_hooks_alloc_frame_history(void);
// The cycle watch as the commands report it, hit i of its ring, and its reset to disarmed.
struct DebugCycWatch {
    int armed;
    uint32_t anchor_raw, anchor_phys, end_raw, end_phys;
    int max_hits;
    uint32_t hits;
};
DebugCycWatch debug_hooks_cyc_watch(void);
void debug_hooks_cyc_watch_hit(uint32_t i, uint32_t* index, uint32_t* pc, uint64_t* cycles);
void debug_hooks_cyc_watch_clear(void);
void debug_phase_sampler_start(void);

// The trace-range tables of the ring module: write-trace ranges (room 64, hi exclusive) and MMIO
// read-trace ranges (room 8), with the boot/transition counts and the environment's results.
struct DebugTraceTables {
    PsxTraceRange* wtrace;
    int* wtrace_count;
    int wtrace_room;
    PsxTraceRange* rtrace;
    int* rtrace_count;
    int rtrace_room;
    int boot_count, trans_count, env_count;
    const char* env_error;
};
DebugTraceTables debug_trace_tables(void);
// The trace rings the server allocates at start. A reset of an allocated ring hands back fresh
// zero pages rather than writing over memory that was never touched.
enum class DebugRing { Wtrace, WtraceBoot, WtraceAll, WtraceTrans, CallFocus, Mmio, MmioRead, Gp1 };
int debug_ring_exists(DebugRing which);
void debug_ring_reset(DebugRing which);

// pc-probe table of the sampler module.
void pc_probe_clear(void);
void pc_probe_set_sample_max(int n);
void pc_probe_set_armed(int on);
int pc_probe_count(void);
int pc_probe_armed(void);
int pc_probe_sample_max(void);
uint32_t pc_probe_addr(int i);

// Phase sampler counters (read with relaxed loads by the profiling commands).
enum { PHASE_SLOTS = 64, PHOT_SLOTS = 4096 };
struct PhaseSecond {
    uint64_t sec, total, interp, native, stat, gpu, exc;
};
void debug_phase_read_second(unsigned slot, PhaseSecond* out);
uint64_t debug_phase_samples_all(void);
uint64_t debug_phase_interp_all(void);
// Hot-address table: 0 native (overlay) code, 1 translated (static) code.
void debug_phot_read(int table, unsigned slot, uint32_t* addr, uint64_t* count);
uint64_t debug_phot_total(int table);
uint64_t debug_phot_drops(int table);
uint64_t debug_host_ms(void);

// Called by a command that ends the process: hands the reply built so far to the IO thread at
// once and waits up to timeout_ms until it has been sent. Nothing further can be appended. False
// when no request is being answered or the send did not finish in time.
bool debug_server_deliver_reply(int timeout_ms);

// Test hooks of the hand-off: the length of one reply wait (1000 ms normally), and a function that
// runs on the emulator thread just before each posted request is dispatched.
void debug_server_set_reply_wait_step_ms(int ms);
void debug_server_set_pre_dispatch_hook(void (*fn)(const char* line));
uint64_t debug_server_posted_seq(void);

// Command handlers of the profiling, lockstep, parity, device-trace and probe family.
void handle_phase_profile(int id, const char* line);
void handle_starv_ring(int id, const char* line);
void handle_data_shards(int id, const char* line);
void handle_vsync_query_hle(int id, const char* line);
void handle_warm_cd_route(int id, const char* line);
void handle_phase_hot(int id, const char* line);
void handle_gcp_ring(int id, const char* line);
void handle_idle_skip(int id, const char* line);
void handle_lockstep(int id, const char* line);
void handle_lockstep_func(int id, const char* line);
void handle_ping(int id, const char* line);
void handle_xlate(int id, const char* line);
void handle_parity_dump(int id, const char* line);
void handle_parity_ctl(int id, const char* line);
void handle_devtrace_dump(int id, const char* line);
void handle_devtrace_ctl(int id, const char* line);
void handle_latency(int id, const char* line);
void handle_vk_perf(int id, const char* line);
void handle_game_options(int id, const char* line);
void handle_stack_profile(int id, const char* line);
void handle_xprobe(int id, const char* line);
void handle_xprobe_arm(int id, const char* line);
void handle_xprobe_watch(int id, const char* line);
void handle_ce_profile(int id, const char* line);

// Command handlers of the presentation family: memory and VRAM peeks, capture marks, the
// presented-image ring, the GPU timeline, NCLIP statistics, host pause, aspect, window and the
// renderer switches.
void handle_mem_words(int id, const char* line);
void handle_vram_peek(int id, const char* line);
void handle_capture_mark(int id, const char* line);
void handle_present_image_ring_stats(int id, const char* line);
void handle_present_image_ring_get(int id, const char* line);
void handle_kernel_bless(int id, const char* line);
void handle_ws_aspect(int id, const char* line);
void handle_display_aspect(int id, const char* line);
void handle_window_size(int id, const char* line);
void handle_host_pause(int id, const char* line);
void handle_gpu_timeline(int id, const char* line);
void handle_gl_coh_ring(int id, const char* line);
void handle_gl_present_ring(int id, const char* line);
void handle_present_ring(int id, const char* line);
void handle_nclip_stats(int id, const char* line);
void handle_post_aa(int id, const char* line);
void handle_fmv_chroma(int id, const char* line);
void handle_accurate_blending(int id, const char* line);
void handle_texture_filter(int id, const char* line);
void handle_dithering(int id, const char* line);
void handle_gl_ws_ablate(int id, const char* line);
void handle_gl_wide_fast(int id, const char* line);
void handle_gl_texwin_batch(int id, const char* line);
void handle_synth_recurse(int id, const char* line);
// Command handlers of the host family: render thread, frame generation, menu host, native-wide
// switch, debug keys, injected host input and the scanline filter.
void handle_render_thread(int id, const char* line);
void handle_frame_gen(int id, const char* line);
void handle_menu_host(int id, const char* line);
void handle_ws_nw(int id, const char* line);
void handle_debug_key(int id, const char* line);
void handle_host_key(int id, const char* line);
void handle_host_button(int id, const char* line);
void handle_host_mouse(int id, const char* line);
void handle_scanline(int id, const char* line);
// Command handlers of the mod runtime, resident packs and netplay, and the escaping of a mod
// command's reply (backslash and quote escaped, line feeds as \\n, other control characters
// dropped, at most 2045 characters).
size_t debug_mod_reply_escape(const char* text, char* out, size_t cap);
// A launch label as JSON text: control characters as \u00XX, quote and backslash escaped; at most
// 384 characters, an escape that would pass them ends the text.
size_t debug_launch_label_escape(const char* text, char* out, size_t cap);
void handle_host_launch_timings(int id, const char* line);
void handle_mod_counters(int id, const char* line);
void handle_mod_cmd(int id, const char* line);
void handle_resident_status(int id, const char* line);
void handle_resident_events(int id, const char* line);
void handle_netplay_status(int id, const char* line);
// Command handlers of the renderer family: texture LOD, bloom, stereo and render-pass dumps and
// refusal, framebuffer peek and VRAM comparison.
void handle_texture_lod(int id, const char* line);
void handle_bloom(int id, const char* line);
void handle_stereo_dump(int id, const char* line);
void handle_render_pass_dump(int id, const char* line);
void handle_render_pass_refuse(int id, const char* line);
void handle_gl_fbo_peek(int id, const char* line);
void handle_gl_vram_diff(int id, const char* line);
void handle_gl_interp(int id, const char* line);
void handle_batch_sites(int id, const char* line);
void handle_openxr_stats(int id, const char* line);
void handle_openxr_control(int id, const char* line);
void handle_frame_perf(int id, const char* line);
void handle_render_pass_stats(int id, const char* line);
void handle_stereo_stats(int id, const char* line);
void handle_openxr_views(int id, const char* line);
void handle_openxr_input(int id, const char* line);
void handle_openxr_hands(int id, const char* line);
struct GlPerfAggregate;
struct RenderPassStats;
struct StereoCaptureRecord;
// Reply builders behind frame_perf, render_pass_stats and stereo_stats, given their records.
void debug_frame_perf_reply(DebugText& t, int id, int samples, const GlPerfAggregate& all,
                            const GlPerfAggregate& wide, const GlPerfAggregate& narrow, double tex_frac,
                            unsigned ablate, const uint64_t batch[9]);
void debug_render_pass_stats_reply(DebugText& t, int id, const RenderPassStats& stats);
// The capture array of stereo_stats in cap bytes; false when an object does not fit.
bool debug_stereo_capture_array(const StereoCaptureRecord* records, uint32_t count, char* buf, size_t cap);
// Command handlers of the widescreen family.
void handle_ws_ui_groups(int id, const char* line);
void handle_ws_aspect_cone_site(int id, const char* line);
void handle_ws_margin(int id, const char* line);
void handle_ws_hud_mode(int id, const char* line);
void handle_ws_tag_stats(int id, const char* line);
void handle_ws_backdrop_ring(int id, const char* line);
void handle_ws_backdrop_margin(int id, const char* line);
void handle_ws_backdrop_stretch(int id, const char* line);
void handle_ws_dbg_stretch(int id, const char* line);
void handle_ws_far_threshold(int id, const char* line);
void handle_ws_dome(int id, const char* line);
void handle_ws_dome_probe(int id, const char* line);
void handle_ws_census(int id, const char* line);
void handle_tarn_freshfix(int id, const char* line);

// The host module holding a code address, as the host profile names it: "(exe)" for the program's
// own, "(unknown)" when none holds it or its name cannot be read, else the file name without its
// folders.
void debug_host_module_name(const void* addr, char* out, size_t size);

// Command handlers of the frame, memory, register, GPU-state and precise-vertex family
// (read_ram also serves dump_ram).
void handle_frame(int id, const char* line);
void handle_frame_fingerprint(int id, const char* line);
void handle_record_frame(int id, const char* line);
void handle_record_frame_dump(int id, const char* line);
void handle_record_reads_dump(int id, const char* line);
void handle_get_registers(int id, const char* line);
void handle_read_ram(int id, const char* line);
void handle_write_ram(int id, const char* line);
void handle_gpu_state(int id, const char* line);
void handle_geom_correction(int id, const char* line);
void handle_pgxp(int id, const char* line);
void handle_pgxp_tri_ring(int id, const char* line);
void handle_pgxp_store_ring(int id, const char* line);
void handle_pgxp_shadow(int id, const char* line);
void handle_host_profile(int id, const char* line);
void handle_host_span_ring(int id, const char* line);
void handle_frame_wall_ring(int id, const char* line);
void handle_pgxp_miss_ring(int id, const char* line);

// 64-bit FNV-1a (basis 0x14650FB0739D0383) over all 1024 x 512 VRAM pixels as the active backend
// reports them, rows top to bottom, each pixel low byte first.
uint64_t debug_vram_hash(void);

// Command handlers of the frame history, snapshot, capture, video, HD-texture and
// dynamic-resolution family.
void handle_history(int id, const char* line);
void handle_get_frame(int id, const char* line);
void handle_frame_range(int id, const char* line);
void handle_frame_timeseries(int id, const char* line);
void handle_first_failure(int id, const char* line);
void handle_read_frame_ram(int id, const char* line);
void handle_set_snapshot(int id, const char* line);
void handle_get_snapshots(int id, const char* line);
void handle_screenshot(int id, const char* line);
void handle_screenshot_file(int id, const char* line);
void handle_screenshot_hires(int id, const char* line);
void handle_present_shot(int id, const char* line);
void handle_present_shot_seq(int id, const char* line);
void handle_host_osd_shot(int id, const char* line);
void handle_display_ring_get(int id, const char* line);
void handle_display_ring_aux(int id, const char* line);
void handle_display_ring_stats(int id, const char* line);
void handle_dump_buffer(int id, const char* line);
void handle_wide_full(int id, const char* line);
void handle_video_info(int id, const char* line);
void handle_hd_textures(int id, const char* line);
void handle_dynres(int id, const char* line);
void handle_dynres_force(int id, const char* line);
void handle_dynres_check(int id, const char* line);
void handle_screenshot_wide_hires(int id, const char* line);
void handle_wide_shot(int id, const char* line);

// Command handlers of the GPU and geometry-coprocessor dump family.
void handle_gpu_opcodes(int id, const char* line);
void handle_gpu_ring_stats(int id, const char* line);
void handle_gpu_frame_dump(int id, const char* line);
void handle_a0_history(int id, const char* line);
void handle_c0_history(int id, const char* line);
void handle_capture_quads(int id, const char* line);
void handle_get_quads(int id, const char* line);
void handle_gte_state(int id, const char* line);
void handle_gte_ring_dump(int id, const char* line);
void handle_gte_intpl_dump(int id, const char* line);
void handle_gte_frame_stats(int id, const char* line);
void handle_gte_latch_dump(int id, const char* line);

// Command handlers of the watchpoint, write-trace range and write-trace ring family, and the
// CD-ROM timing dump. The watchpoint table is emptied when the server starts.
void debug_watchpoints_clear(void);
void handle_watch(int id, const char* line);
void handle_unwatch(int id, const char* line);
void handle_wtrace_disarm_all(int id, const char* line);
void handle_wtrace_ranges(int id, const char* line);
void handle_wtrace_dump(int id, const char* line);
void handle_cdrom_timing_dump(int id, const char* line);
void handle_wtrace_stats(int id, const char* line);
void handle_wtrace_boot_dump(int id, const char* line);
void handle_wtrace_boot_summary(int id, const char* line);
void handle_wtrace_boot_stats(int id, const char* line);
void handle_wtrace_boot_reset(int id, const char* line);
void handle_wtrace_all_dump(int id, const char* line);
void handle_wtrace_all_stats(int id, const char* line);
void handle_wtrace_all_reset(int id, const char* line);
void handle_wtrace_trans_dump(int id, const char* line);
void handle_wtrace_trans_stats(int id, const char* line);
void handle_wtrace_trans_reset(int id, const char* line);
void handle_call_focus_dump(int id, const char* line);
void handle_call_focus_stats(int id, const char* line);
void handle_call_focus_reset(int id, const char* line);
void handle_wtrace_range(int id, const char* line);
void handle_wtrace_add(int id, const char* line);
void handle_wtrace_del(int id, const char* line);
void handle_wtrace_clear(int id, const char* line);

// Command handlers of the freeze-check, core ring, cycle-watch, pc-probe, MMIO-trace and MDEC family.
void handle_freeze_check(int id, const char* line);
void handle_d44_ring(int id, const char* line);
void handle_irqctx_ring(int id, const char* line);
void handle_irq_exc_stats(int id, const char* line);
void handle_dma_hold_stats(int id, const char* line);
void handle_dma_hold_ring(int id, const char* line);
void handle_sp_ring(int id, const char* line);
void handle_disp_ring(int id, const char* line);
void handle_cyc_watch(int id, const char* line);
void handle_cyc_watch_dump(int id, const char* line);
void handle_cyc_watch_clear(int id, const char* line);
void handle_pc_probe_arm(int id, const char* line);
void handle_pc_probe_dump(int id, const char* line);
void handle_pc_probe_clear(int id, const char* line);
void handle_mmio_dump(int id, const char* line);
void handle_mmio_clear(int id, const char* line);
void handle_capture_freeze(int id, const char* line);
void handle_rtrace_dump(int id, const char* line);
void handle_rtrace_clear(int id, const char* line);
void handle_rtrace_arm(int id, const char* line);
void handle_rtrace_ranges(int id, const char* line);
void handle_rtrace_stats(int id, const char* line);
void handle_gp1_dump(int id, const char* line);
void handle_mdec_state(int id, const char* line);
void handle_mdec_trace(int id, const char* line);
void handle_fmv_state(int id, const char* line);
void handle_mdec_trace_clear(int id, const char* line);

// Command handlers of the overlay-switch, event-ring, instruction-freeze, call/return-watch, CD-ROM
// rate, turbo and background-compiler family.
void handle_overlay_irq_suppress_on(int id, const char* line);
void handle_overlay_irq_suppress_off(int id, const char* line);
void handle_overlay_irq_ratelimit(int id, const char* line);
void handle_overlay_native_event_granularity(int id, const char* line);
void handle_event_ring_dump(int id, const char* line);
void handle_event_ring_tail(int id, const char* line);
void handle_event_ring_clear(int id, const char* line);
void handle_overlay_diff_on(int id, const char* line);
void handle_overlay_diff_off(int id, const char* line);
void handle_overlay_shadow_dump(int id, const char* line);
void handle_overlay_shadow_detail(int id, const char* line);
void handle_overlay_fp_dump(int id, const char* line);
void handle_dirty_insn_gate(int id, const char* line);
void handle_insn_freeze(int id, const char* line);
void handle_insn_freeze_status(int id, const char* line);
void handle_insn_freeze_target(int id, const char* line);
void handle_s3_smear_watch(int id, const char* line);
void handle_callret_watch(int id, const char* line);
void handle_insn_freeze_snapshot(int id, const char* line);
void handle_ra_load_watch(int id, const char* line);
void handle_overlay_native_on(int id, const char* line);
void handle_overlay_native_off(int id, const char* line);
void handle_overlay_native_block(int id, const char* line);
void handle_overlay_cps_probe(int id, const char* line);
void handle_overlay_capture_dump(int id, const char* line);
void handle_cdrom_instant_rate(int id, const char* line);
void handle_cd_overwrite(int id, const char* line);
void handle_cdrom_bursts(int id, const char* line);
void handle_cdrom_timing(int id, const char* line);
void handle_turbo_loads(int id, const char* line);
void handle_turbo_audio_sink(int id, const char* line);
void handle_load_transitions(int id, const char* line);
void handle_autocompile_status(int id, const char* line);
void handle_autocompile_run(int id, const char* line);
void handle_overlay_rescan(int id, const char* line);
// Command handlers of the card, sound-RAM, SIO-ring and event-block family, and the fixed
// answers of traces that are not recorded.
void handle_mc_status(int id, const char* line);
void handle_card_buffer_dump(int id, const char* line);
void handle_spu_status(int id, const char* line);
void handle_spu_voices(int id, const char* line);
void handle_spu_ram(int id, const char* line);
void handle_audio_stats(int id, const char* line);
void handle_audio_wav(int id, const char* line);
void handle_audio_events(int id, const char* line);
void handle_spu_events(int id, const char* line);
void handle_spu_events_reset(int id, const char* line);
void handle_sio_trace(int id, const char* line);
void handle_sio_trace_window(int id, const char* line);
void handle_chain_trace(int id, const char* line);
void handle_restore_trace(int id, const char* line);
void handle_restore_trace_window(int id, const char* line);
void handle_thread_trace(int id, const char* line);
void handle_sreg_trace_dump(int id, const char* line);
void handle_sreg_trace_find(int id, const char* line);
void handle_sreg_trace_stats(int id, const char* line);
void handle_card_trace_dump(int id, const char* line);
void handle_evcb_walk_dump(int id, const char* line);
void handle_evcb_walk_stats(int id, const char* line);
void handle_evcb_snapshot(int id, const char* line);
void handle_empty_trace_pieces(int id, const char* line);
void handle_empty_byte_seq_window(int id, const char* line);
void handle_empty_clear(int id, const char* line);
// 1 once the event-block ring is allocated.
int debug_rings_evcb_allocated(void);

// Command handlers of the serial-port, card-transaction, SIO-interrupt and interrupt-mask family.
void handle_sio_state(int id, const char* line);
void handle_sio_arm_audit(int id, const char* line);
void handle_card_txn_dump(int id, const char* line);
void handle_card_read_summary(int id, const char* line);
void handle_card_read_summary_reset(int id, const char* line);
void handle_card_data_writes(int id, const char* line);
void handle_card_data_writes_reset(int id, const char* line);
void handle_sio_irq_dump(int id, const char* line);
void handle_sio_irq_window(int id, const char* line);
void handle_imask_trace(int id, const char* line);
void handle_card_handoff(int id, const char* line);
void handle_sio_burst_stats(int id, const char* line);
void handle_pace_state(int id, const char* line);
void handle_thread_ctx_ring(int id, const char* line);

// Command handlers of the interrupt, counter, CD-ROM and DMA-state family.
void handle_irq_state(int id, const char* line);
void handle_vblank_rate(int id, const char* line);
void handle_cycles_to_next_event(int id, const char* line);
void handle_timers_state(int id, const char* line);
void handle_dma_state(int id, const char* line);
void handle_dma_trace_dump(int id, const char* line);
void handle_dma_trace_clear(int id, const char* line);
void handle_dma_cdrom_history(int id, const char* line);
void handle_cdrom_state(int id, const char* line);
void handle_cdrom_sector_dump(int id, const char* line);
void handle_cdrom_sector_history(int id, const char* line);
void handle_cdrom_sector_history_clear(int id, const char* line);
void handle_cdrom_command_history(int id, const char* line);
void handle_cdrom_command_history_clear(int id, const char* line);
void handle_cdrom_trace_dump(int id, const char* line);
void handle_cdrom_trace_clear(int id, const char* line);

// Command handlers of the pad-input, route, savestate, turbo and dirty-break family.
void handle_set_input(int id, const char* line);
void handle_press(int id, const char* line);
void handle_pad_status(int id, const char* line);
void handle_rewind_status(int id, const char* line);
void handle_clear_input(int id, const char* line);
void handle_input_route_clear(int id, const char* line);
void handle_input_route_append(int id, const char* line);
void handle_input_route_start(int id, const char* line);
void handle_input_route_stop(int id, const char* line);
void handle_input_route_status(int id, const char* line);
void handle_savestate(int id, const char* line);
void handle_savestate_status(int id, const char* line);
void handle_snapshot_status(int id, const char* line);
void handle_turbo(int id, const char* line);
void handle_turbo_state(int id, const char* line);
void handle_pause(int id, const char* line);
void handle_continue(int id, const char* line);
void handle_step(int id, const char* line);
void handle_run_to_frame(int id, const char* line);
void handle_dirty_break_range(int id, const char* line);
void handle_dirty_break_clear(int id, const char* line);
void handle_dirty_break_state(int id, const char* line);
void handle_digest(int id, const char* line);
// Frame-end steps of the commands that act at a named frame: the digest recording and the
// savestate requests placed for a frame still to come.
void debug_digest_frame_end(uint64_t frame);
void debug_savestate_frame_end(uint64_t frame);
// The server's function-trace switch, filter bounds and rings (allocated at server start).
int debug_fn_trace_active(void);
void debug_fn_trace_filter(uint32_t* lo, uint32_t* hi);
void debug_fn_trace_set(int active, uint32_t lo, uint32_t hi);
bool debug_fn_entry_ring_ready(void);
bool debug_fn_exit_ring_ready(void);
void debug_fn_rings_clear(void);

// Command handlers of the dirty-RAM, function-trace, unknown-dispatch, BIOS-call, console, BIOS
// image and call-emulation family.
void handle_dirty_ram_stats(int id, const char* line);
void handle_dirty_ram_unsupported(int id, const char* line);
void handle_dirty_block_log(int id, const char* line);
void handle_dirty_flow_log(int id, const char* line);
void handle_dirty_insn_log(int id, const char* line);
void handle_dirty_insn_dump_file(int id, const char* line);
void handle_dirty_block_dump_file(int id, const char* line);
void handle_fntrace_arm(int id, const char* line);
void handle_fntrace_arm_clear(int id, const char* line);
void handle_fntrace_armed(int id, const char* line);
void handle_fntrace_clear(int id, const char* line);
void handle_fntrace_dump(int id, const char* line);
void handle_unknown_dispatch_log(int id, const char* line);
void handle_bioscall_dump(int id, const char* line);
void handle_guest_tty_dump(int id, const char* line);
void handle_bios_info(int id, const char* line);
void handle_hle_dump(int id, const char* line);

// Command handlers of the quit, dispatch-ledger, function-ring, RAM-dump, CD read log, runtime
// menu, disc tray and overlay-loader family.
void handle_quit(int id, const char* line);
void handle_dispatch_stats(int id, const char* line);
void handle_segment_misses(int id, const char* line);
void handle_dispatch_check(int id, const char* line);
void handle_dispatch_tail(int id, const char* line);
void handle_card_mgr_trace(int id, const char* line);
void handle_card_mgr_clear(int id, const char* line);
void handle_fn_filter(int id, const char* line);
void handle_fn_disable(int id, const char* line);
void handle_fn_clear(int id, const char* line);
void handle_fn_stats(int id, const char* line);
void handle_fn_entry_dump(int id, const char* line);
void handle_fn_entry_tail(int id, const char* line);
void handle_fn_exit_dump(int id, const char* line);
void handle_overlay_dump(int id, const char* line);
void handle_cd_read_log(int id, const char* line);
void handle_runtime_menu(int id, const char* line);
void handle_disc_tray_log(int id, const char* line);
void handle_disc_select(int id, const char* line);
void handle_cd_reinsert(int id, const char* line);
void handle_overlay_loader_status(int id, const char* line);
void handle_overlay_candidates(int id, const char* line);
void handle_overlay_static_entries(int id, const char* line);
void handle_overlay_native_ring(int id, const char* line);
