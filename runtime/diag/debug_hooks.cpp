// Debug-server state that commands set and the running emulator reads: pad overrides and the
// scripted button route, the RAM read watch, the cycle watch and dirty break on dispatch, the
// per-frame recording (history, display ring, fingerprints), the capture mark and FMV quiet.
// Everything here runs on the emulator thread.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug_server_internal.h"
#include "psx/cpu_state.h"
#include "psx/cycles.h"
#include "psx/debug_server.h"
#include "psx/frame_count.h"
#include "psx/present_telemetry.h"
#include "psx/gl_renderer.h"
#include "psx/gpu.h"
#include "psx/gpu_diag.h"
#include "psx/memory.h"
#include "psx/sio.h"
#include "psx/sio_diag.h"


namespace debug_overrides {

// ---- pad overrides ----
int s_input_override = -1;
// Reads of the override that remain before it ends; 0 means it holds until something changes it.
int s_input_frames = 0;
int s_input_override_p2 = -1;
int s_input_frames_p2 = 0;
int s_axis_override = 0;
// 0x80 is the centre position of a stick axis.
uint8_t s_axis_st[4] = {0x80, 0x80, 0x80, 0x80};
int s_pad_type_override = -1;
// One entry per port; -1 leaves the connection to the other rules in debug_server_pads_apply.
int s_pad_connected_override[2] = {-1, -1};
int s_trigger_override = 0, s_trigger_lt = 0, s_trigger_rt = 0;
// The host layer takes part when this is exactly 1; other values leave it out.
uint8_t s_host_layer = 0;
// Pad bits are active low, so 0xFFFF means that no button is pressed.
uint16_t s_host_buttons = 0xFFFF;
uint8_t s_host_axes[4] = {0x80, 0x80, 0x80, 0x80};
uint8_t s_host_lt = 0, s_host_rt = 0;
int s_turbo_enabled = 0;

// The route is a list of steps, each with its buttons and a number of frames. The index names the
// current step, the remaining count its frames left, and nothing is played before the start frame.
RouteStep s_input_route[kRouteSteps];
unsigned s_input_route_count = 0, s_input_route_index = 0;
uint32_t s_input_route_remaining = 0;
uint64_t s_input_route_start_frame = 0;
uint8_t s_input_route_active = 0;

// ---- dirty break ----
int s_dirty_break_active = 0;
// The range is half open: lo belongs to it, hi does not.
uint32_t s_dirty_break_lo = 0, s_dirty_break_hi = 0;
uint64_t s_dirty_break_hits = 0;
uint32_t s_dirty_break_target = 0, s_dirty_break_ra = 0, s_dirty_break_a[4] = {}, s_dirty_break_sp = 0;
uint32_t s_dirty_break_frame = 0;

}  // namespace debug_overrides

using namespace debug_overrides;

namespace {

// ---- watches ----
uint32_t s_rwatch_lo = 0, s_rwatch_hi = 0;
constexpr uint32_t kRecMax = 400000;
// The one frame whose RAM reads are recorded, compared with s_frame_count; a negative value
// records nothing.
int64_t s_rec_frame = -1;
uint32_t s_rec_count = 0, s_rec_overflow = 0;
// Allocated at the first read that is recorded, so a session that never uses the watch does not
// pay for 400000 records.
DebugAccessRecord* s_rec_buf = nullptr;

constexpr int kCycRing = 1024;
// The meaning of cycles depends on the watch mode: the absolute cycle count when there is an
// anchor alone, the cycles elapsed since the anchor when an end address is set too.
struct CycHit {
    uint32_t index, pc;
    uint64_t cycles;
};
int s_cyc_watch_armed = 0;
// The raw addresses are kept for reporting; dispatch targets are compared with the physical ones.
uint32_t s_cyc_watch_anchor_raw = 0, s_cyc_watch_end_raw = 0;
uint32_t s_cyc_watch_anchor_phys = 0, s_cyc_watch_end_phys = 0;
uint8_t s_cyc_watch_in_region = 0;
uint64_t s_cyc_watch_region_start = 0;
int s_cyc_watch_max_hits = 16;
uint32_t s_cyc_watch_hits = 0;
// No masked address can reach 0xFFFFFFFF, so the first dispatch after arming is never taken for a
// repeat.
uint32_t s_cyc_watch_last_phys = 0xFFFFFFFFu;
uint64_t s_cyc_watch_last_cycle = ~0ull;
CycHit s_cyc_watch_ring[kCycRing];

// ---- frame recording ----
constexpr uint32_t kHistory = DEBUG_HISTORY_FRAMES;
using FrameHistoryRecord = DebugFrameRecord;
FrameHistoryRecord* s_frame_history = nullptr;
// Follows the frame counter and is not a fill level: it passes kHistory and goes on growing while
// the records wrap.
uint64_t s_history_count = 0;
uint32_t s_snapshot_addrs[4] = {};
int s_snapshot_active[4] = {};

constexpr unsigned kDispSlots = DEBUG_DISPLAY_SLOTS;
constexpr size_t kVramBytes = DEBUG_VRAM_WORDS * 2;
using DispSlot = DebugDisplaySlot;
DispSlot s_disp_ring[kDispSlots];
// One block holds the pixels of all slots, and each slot's pixels pointer leads into it. Null
// until the first frame is recorded with the ring enabled.
uint8_t* s_disp_ring_px = nullptr;
// -1 means that the environment has not been consulted yet; afterwards it is 0 or 1.
int s_disp_ring_enabled = -1;

constexpr uint64_t kFnvBasis = 0x14650FB0739D0383ull;
constexpr unsigned kFpRing = DEBUG_FINGERPRINT_RING;
struct Fingerprint {
    uint64_t wr, pc, wc, ws, mmio, mc, sp, sc, qc;
};
Fingerprint s_fp = {};
// A one-shot request, consumed by the next savestate load.
uint8_t s_fp_reset_on_load = 0;
DebugFingerprint s_fp_ring[kFpRing];
// The slot written next, which is also the oldest entry once the ring has filled.
uint32_t s_fp_head = 0;
uint64_t s_fp_total = 0;

uint8_t s_capture_frozen = 0;
uint64_t s_capture_mark_frame = 0, s_capture_mark_count = 0;
char s_capture_wide_path[512];
int s_capture_wide_ok = 0;
int s_fmv_quiet = 0;
int s_fmv_quiet_enabled = -1;

void cyc_watch_record(uint32_t phys, uint64_t value)
{
    // The slot wraps but the stored index does not: hit 1024 overwrites slot 0 and still carries
    // the number 1024.
    s_cyc_watch_ring[s_cyc_watch_hits % kCycRing] = {s_cyc_watch_hits, phys, value};
    ++s_cyc_watch_hits;
}

void cyc_watch_observe(uint32_t target)
{
    const uint32_t p = target & 0x1FFFFFFFu;
    const uint64_t c = psx_get_cycle_count();
    // The same target at an unchanged cycle count is one dispatch seen twice. Without this check
    // it would be recorded twice, or would open and close a region at once when anchor and end are
    // equal.
    if (p == s_cyc_watch_last_phys && c == s_cyc_watch_last_cycle)
        return;
    s_cyc_watch_last_phys = p;
    s_cyc_watch_last_cycle = c;
    // With an end address the watch measures spans. An anchor reached at cycle 1000 and an end at
    // 1800 record 800 under the end's address. A further anchor inside an open region does not
    // restart the measurement.
    if (s_cyc_watch_end_phys != 0) {
        if (!s_cyc_watch_in_region) {
            if (p == s_cyc_watch_anchor_phys) {
                s_cyc_watch_region_start = c;
                s_cyc_watch_in_region = 1;
            }
        } else if (p == s_cyc_watch_end_phys) {
            cyc_watch_record(p, c - s_cyc_watch_region_start);
            s_cyc_watch_in_region = 0;
            // Checked after recording, so a limit of 1 yields one span and then disarms. The
            // comparison is unsigned: a limit of -1 becomes 4294967295, in practice no limit.
            if (s_cyc_watch_hits >= uint32_t(s_cyc_watch_max_hits))
                s_cyc_watch_armed = 0;
        }
        return;
    }
    // Stops an anchor-only watch whose limit is 0 before it records anything.
    if (s_cyc_watch_hits >= uint32_t(s_cyc_watch_max_hits)) {
        s_cyc_watch_armed = 0;
        return;
    }
    if (p == s_cyc_watch_anchor_phys) {
        cyc_watch_record(p, c);
        if (s_cyc_watch_hits >= uint32_t(s_cyc_watch_max_hits))
            s_cyc_watch_armed = 0;
    }
}

void fill_history(FrameHistoryRecord& r, uint64_t frame, const CPUState* cpu)
{
    // Slots are reused when the ring wraps, so the old record is wiped first; a snapshot that is
    // not active now must not show bytes of an earlier frame.
    std::memset(&r, 0, sizeof r);
    r.frame = uint32_t(frame);
    r.verify_pass = -1;
    r.diff_count = 0;
    std::memcpy(r.gpr, cpu->gpr, sizeof r.gpr);
    r.hi = cpu->hi;
    r.lo = cpu->lo;
    r.cop0_sr = cpu->cop0[PSX_COP0_SR];
    r.cop0_cause = cpu->cop0[PSX_COP0_CAUSE];
    r.cop0_epc = cpu->cop0[PSX_COP0_EPC];
    r.i_stat = i_stat;
    r.i_mask = i_mask;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    r.disp_x = uint16_t(d.display_x);
    r.disp_y = uint16_t(d.display_y);
    r.disp_w = uint16_t(d.width);
    r.disp_h = uint16_t(d.height);
    r.disp_disabled = d.disabled ? 1 : 0;
    r.pad_buttons = sio_get_pad_buttons();
    r.sio_stat = sio_peek_stat();
    r.sio_ctrl = sio_peek_ctrl();
    r.dispatch_count = 0;
    // Dispatches are not counted here; the field carries the frame number, and the name below is a
    // fixed placeholder.
    r.total_dispatches = frame;
    std::snprintf(r.last_func, sizeof r.last_func, "(no tracking)");
    for (int i = 0; i < 4; ++i) {
        r.snap_addr[i] = s_snapshot_addrs[i];
        // Address 0 is treated as unset even when its entry is active. The 128 bytes are read
        // singly, so the address needs no alignment.
        if (s_snapshot_active[i] && s_snapshot_addrs[i])
            for (uint32_t b = 0; b < 128; ++b)
                r.snap_bytes[i][b] = uint8_t(psx_read_byte(s_snapshot_addrs[i] + b));
    }
}

void record_display(uint64_t frame)
{
    if (s_disp_ring_enabled < 0) {
        const char* v = std::getenv("PSX_DISPLAY_RING");
        // Unset or empty leaves the ring on; a value that starts with '0' switches it off. The
        // variable is read once, so later changes have no effect.
        s_disp_ring_enabled = !v || !*v || v[0] != '0';
    }
    // While a capture is frozen the ring must keep the pictures that led up to the mark, so
    // nothing is written.
    if (!s_disp_ring_enabled || s_capture_frozen)
        return;
    if (!s_disp_ring_px) {
        // If the allocation fails the pointer stays null, and the next frame tries again.
        s_disp_ring_px = static_cast<uint8_t*>(std::calloc(kDispSlots, kVramBytes));
        if (!s_disp_ring_px)
            return;
        for (unsigned i = 0; i < kDispSlots; ++i)
            s_disp_ring[i].pixels = reinterpret_cast<uint16_t*>(s_disp_ring_px + i * kVramBytes);
    }
    DispSlot& slot = s_disp_ring[frame % kDispSlots];
    slot.frame = uint32_t(frame);
    // Cleared before the early return below, so a frame with the display off does not present the
    // slot's old pixels under its new frame number.
    slot.valid = 0;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    if (d.disabled || !d.width || !d.height)
        return;
    // Packs the display origin into one word, y in the high half: x 0 and y 240 give 0x00F00000.
    gpu_timeline_note(8, 0, int32_t((d.display_y << 16) | d.display_x));
    slot.display = d;
    // For 15-bit output the renderer's picture of the whole 1024x512 VRAM is preferred, with the
    // GPU's own VRAM as the fallback when the peek fails. A 24-bit display is taken straight from
    // that VRAM.
    if (d.depth24 || !gl_renderer_fbo_peek_deferred(0, 0, 1024, 512, slot.pixels))
        std::memcpy(slot.pixels, gpu_get_vram(), kVramBytes);
    slot.valid = 1;
}

}  // namespace

// ---- start-up pieces ----

void debug_hooks_reset_pad_for_cold_boot(int pad_type)
{
    // All buttons released, with a frame count of 0, so the override holds until it is replaced.
    // Together with the centred sticks it keeps other input on port 1 out of a cold boot.
    s_input_override = 0xFFFF;
    s_input_frames = 0;
    s_axis_override = 1;
    std::memset(s_axis_st, 0x80, sizeof s_axis_st);
    s_pad_type_override = pad_type;
}

void debug_hooks_set_record_frame(int64_t frame)
{
    // Resetting the count lets the new recording overwrite the old one in the same buffer. A
    // negative frame switches recording off.
    s_rec_frame = frame;
    s_rec_count = 0;
    s_rec_overflow = 0;
}

void debug_hooks_set_read_watch(uint32_t lo, uint32_t hi)
{
    s_rwatch_lo = lo;
    s_rwatch_hi = hi;
    // An empty range switches the watch off, so the guest's loads take their fast paths again.
    g_ram_read_watch_active = hi > lo ? 1 : 0;
}

void debug_hooks_cyc_watch_arm(uint32_t anchor, uint32_t end, int max_hits)
{
    // Everything from an earlier watch is reset before the new one is armed, including an open
    // region and the repeat filter.
    s_cyc_watch_hits = 0;
    s_cyc_watch_in_region = 0;
    s_cyc_watch_region_start = 0;
    s_cyc_watch_last_phys = 0xFFFFFFFFu;
    s_cyc_watch_last_cycle = ~0ull;
    std::memset(s_cyc_watch_ring, 0, sizeof s_cyc_watch_ring);
    s_cyc_watch_anchor_raw = anchor;
    s_cyc_watch_end_raw = end;
    s_cyc_watch_anchor_phys = anchor & 0x1FFFFFFFu;
    // An end of 0, or one that masks to 0 such as 0x80000000, selects the anchor-only mode.
    s_cyc_watch_end_phys = end & 0x1FFFFFFFu;
    s_cyc_watch_max_hits = max_hits;
    s_cyc_watch_armed = 1;
}

DebugCycWatch debug_hooks_cyc_watch(void)
{
    // The values are matched to the struct by position, so their order has to follow its fields.
    return {s_cyc_watch_armed,      s_cyc_watch_anchor_raw, s_cyc_watch_anchor_phys, s_cyc_watch_end_raw,
            s_cyc_watch_end_phys,   s_cyc_watch_max_hits,   s_cyc_watch_hits};
}

void debug_hooks_cyc_watch_hit(uint32_t i, uint32_t* index, uint32_t* pc, uint64_t* cycles)
{
    // The ring holds the latest 1024 hits. After 1030 hits, asking for 2 returns the hit with
    // index 1026, so the returned index tells which hit it really is.
    const CycHit& h = s_cyc_watch_ring[i % kCycRing];
    *index = h.index;
    *pc = h.pc;
    *cycles = h.cycles;
}

void debug_hooks_cyc_watch_clear(void)
{
    // The repeat filter is left as it is, since arming resets it.
    s_cyc_watch_armed = 0;
    s_cyc_watch_hits = 0;
    s_cyc_watch_anchor_raw = s_cyc_watch_anchor_phys = 0;
    s_cyc_watch_end_raw = s_cyc_watch_end_phys = 0;
    s_cyc_watch_in_region = 0;
    s_cyc_watch_region_start = 0;
    std::memset(s_cyc_watch_ring, 0, sizeof s_cyc_watch_ring);
}

void debug_hooks_alloc_frame_history(void)
{
    // An existing buffer is kept and its records are not erased. If the allocation fails, frames
    // simply go unrecorded.
    if (!s_frame_history)
        s_frame_history = static_cast<FrameHistoryRecord*>(std::calloc(kHistory, sizeof(FrameHistoryRecord)));
    s_history_count = 0;
}

const DebugFrameRecord* debug_hooks_frame_history(uint64_t* count)
{
    // The count can exceed the ring's size: frame f lies at f % DEBUG_HISTORY_FRAMES, and just
    // that many latest frames can still be there. The returned pointer may be null.
    if (count)
        *count = s_history_count;
    return s_frame_history;
}

// Hands out the live array; a change made through it takes effect when the next frame is recorded.
uint32_t* debug_hooks_snapshot_addrs(void) { return s_snapshot_addrs; }
int* debug_hooks_snapshot_active(void) { return s_snapshot_active; }

const DebugDisplaySlot* debug_hooks_display_ring(int* started)
{
    // The slot array exists from the start, but its pixel pointers are null until the ring has
    // started, so check this before using them.
    if (started)
        *started = s_disp_ring_px != nullptr;
    return s_disp_ring;
}

const DebugFingerprint* debug_hooks_fingerprints(uint32_t* head, uint64_t* total)
{
    if (head)
        *head = s_fp_head;
    if (total)
        *total = s_fp_total;
    return s_fp_ring;
}

void debug_hooks_fingerprint_reset_on_load(void) { s_fp_reset_on_load = 1; }

const DebugAccessRecord* debug_hooks_recording(int64_t* frame, uint32_t* count, uint32_t* overflow)
{
    if (frame)
        *frame = s_rec_frame;
    if (count)
        *count = s_rec_buf ? s_rec_count : 0;
    // Counts reads that matched but were not stored, either because the buffer was full or because
    // it could not be allocated.
    if (overflow)
        *overflow = s_rec_overflow;
    return s_rec_buf;
}

// ---- pad getters ----

extern "C" uint32_t debug_server_get_input_override(void)
{
    // A running route outranks the plain override, but before its start frame the plain override
    // still applies. Each call uses up one frame of the route, so this may be called once per
    // frame.
    if (s_input_route_active && s_input_route_index < s_input_route_count &&
        s_frame_count >= s_input_route_start_frame) {
        // Read before the step advances, so the last frame of a step still returns that step's
        // buttons.
        const uint16_t buttons = s_input_route[s_input_route_index].buttons;
        // A step whose frame count is 0 never runs out: its buttons are held until the route is
        // replaced or stopped.
        if (s_input_route_remaining == 0)
            return buttons;
        // A step of 2 frames returns here on its first call with 1 left. The second call reaches
        // 0, loads the next step and returns the old buttons, which makes two frames in all.
        if (--s_input_route_remaining > 0)
            return buttons;
        if (++s_input_route_index < s_input_route_count)
            s_input_route_remaining = s_input_route[s_input_route_index].frames;
        else
            s_input_route_active = 0;
        return buttons;
    }
    // Saved before the countdown, so an override of 1 frame is returned once and then cleared. No
    // override is -1, which becomes the 0xFFFFFFFF that PadFrame treats as "leave alone".
    const uint32_t value = uint32_t(s_input_override);
    if (s_input_override >= 0 && s_input_frames > 0 && --s_input_frames == 0)
        s_input_override = -1;
    return value;
}

extern "C" uint32_t debug_server_get_input_override_port2(void)
{
    // The same countdown as on port 1, without a route.
    const uint32_t value = uint32_t(s_input_override_p2);
    if (s_input_override_p2 >= 0 && s_input_frames_p2 > 0 && --s_input_frames_p2 == 0)
        s_input_override_p2 = -1;
    return value;
}

extern "C" int debug_server_get_axis_override(uint8_t* out)
{
    // On 0 the output is untouched, so the caller's defaults stay in force.
    if (!s_axis_override)
        return 0;
    if (out)
        std::memcpy(out, s_axis_st, 4);
    return 1;
}

extern "C" int debug_server_get_host_pad(uint16_t* buttons, uint8_t* axes, uint8_t* lt, uint8_t* rt)
{
    if (s_host_layer != 1)
        return 0;
    if (buttons)
        *buttons = s_host_buttons;
    if (axes)
        std::memcpy(axes, s_host_axes, 4);
    if (lt)
        *lt = s_host_lt;
    if (rt)
        *rt = s_host_rt;
    return 1;
}

extern "C" int debug_server_get_pad_type_override(void) { return s_pad_type_override; }

extern "C" int debug_server_get_pad_connected_override(unsigned port)
{
    // A port beyond the two has no override, and the array must not be indexed with it.
    return port > 1 ? -1 : s_pad_connected_override[port];
}

extern "C" int debug_server_get_trigger_override(int* lt, int* rt)
{
    if (!s_trigger_override)
        return 0;
    if (lt)
        *lt = s_trigger_lt;
    if (rt)
        *rt = s_trigger_rt;
    return 1;
}

extern "C" int debug_server_turbo_enabled(void) { return s_turbo_enabled != 0; }

// ---- pads of a frame ----

namespace {

// What the overrides make of the pads in one frame, taken from the getters once per frame.
struct PadFrame {
    uint32_t buttons[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};  // 0xFFFFFFFF: the port's own buttons stay
    bool host = false, axes = false;
    uint16_t host_buttons = 0xFFFF;
    uint8_t host_axes[4] = {0x80, 0x80, 0x80, 0x80}, axis[4] = {0x80, 0x80, 0x80, 0x80};
    int pad_type = -1;
    int connected[2] = {-1, -1};
};
// Written by debug_server_pads_begin_frame and read by debug_server_pads_apply, so applying the
// pads several times in a frame does not use up further override frames.
PadFrame s_pad_frame;

}  // namespace

// Calls the getters that count down, so a second call within one frame would shorten timed
// overrides and skip ahead in a route.
extern "C" void debug_server_pads_begin_frame(void)
{
    PadFrame f;
    f.host = debug_server_get_host_pad(&f.host_buttons, f.host_axes, nullptr, nullptr) != 0;
    f.buttons[0] = debug_server_get_input_override();
    f.buttons[1] = debug_server_get_input_override_port2();
    f.axes = debug_server_get_axis_override(f.axis) != 0;
    f.pad_type = debug_server_get_pad_type_override();
    for (unsigned port = 0; port < 2; ++port)
        f.connected[port] = debug_server_get_pad_connected_override(port);
    s_pad_frame = f;
}

// The host layer stands for the host's own pad on port 1; the overrides then replace what they
// name. A port whose button override is set is connected unless its connection override says not.
extern "C" int debug_server_pads_apply(void)
{
    const PadFrame& f = s_pad_frame;
    // A bit mask of the ports that were touched: bit 0 for port 1, bit 1 for port 2.
    int changed = 0;
    if (f.pad_type >= 0) {
        sio_request_pad_type(0, f.pad_type);
        changed |= 1;
    }
    // Must come before the button and stick overrides, which write the same port 1 state and win
    // by being last.
    if (f.host) {
        sio_set_pad_state_slot(0, f.host_buttons);
        sio_set_pad_sticks(0, f.host_axes[0], f.host_axes[1], f.host_axes[2], f.host_axes[3]);
        changed |= 1;
    }
    for (int port = 0; port < 2; ++port) {
        if (f.buttons[port] != 0xFFFFFFFFu) {
            if (f.connected[port] < 0)
                sio_set_pad_connected(port, 1);
            sio_set_pad_state_slot(port, uint16_t(f.buttons[port]));
            changed |= 1 << port;
        }
        // Separate from the button test, so a pad's connection can be overridden while its own
        // buttons stay.
        if (f.connected[port] >= 0) {
            sio_set_pad_connected(port, f.connected[port]);
            changed |= 1 << port;
        }
    }
    if (f.axes) {
        sio_set_pad_sticks(0, f.axis[0], f.axis[1], f.axis[2], f.axis[3]);
        changed |= 1;
    }
    return changed;
}

// ---- watches ----

extern "C" void debug_server_trace_ram_read_watch(uint32_t address, uint32_t value)
{
    // The signed frame is tested for being negative before the unsigned comparison, so "no frame"
    // cannot match a huge counter value.
    if (address < s_rwatch_lo || address >= s_rwatch_hi || s_rec_frame < 0 || uint64_t(s_rec_frame) != s_frame_count)
        return;
    // Counts matching reads, including those dropped below.
    ++g_ram_read_watch_taken;
    if (s_rec_count >= kRecMax) {
        ++s_rec_overflow;
        return;
    }
    if (!s_rec_buf) {
        s_rec_buf = static_cast<DebugAccessRecord*>(std::calloc(kRecMax, sizeof(DebugAccessRecord)));
        if (!s_rec_buf) {
            ++s_rec_overflow;
            return;
        }
    }
    s_rec_buf[s_rec_count++] = {4, address, value, 0, 0, psx_get_cycle_count()};
}

extern "C" int debug_server_dirty_break_maybe_pause(uint32_t target, CPUState* ctx)
{
    // Comes before the break test, so the cycle watch sees each dispatch whether or not a break is
    // set; it does not pause by itself.
    if (s_cyc_watch_armed)
        cyc_watch_observe(target);
    // The target is compared unmasked, unlike in the cycle watch: a range given at 0x80010000 does
    // not match a dispatch to 0x00010000.
    if (!s_dirty_break_active || target < s_dirty_break_lo || target >= s_dirty_break_hi)
        return 0;
    // The break fires once and then has to be set again, so execution can go on past the same
    // target.
    s_dirty_break_active = 0;
    ++s_dirty_break_hits;
    s_dirty_break_target = target;
    // By MIPS convention register 31 is the return address, 4 to 7 are the first four arguments
    // and 29 is the stack pointer. Without a context they are reported as 0.
    s_dirty_break_ra = ctx ? ctx->gpr[31] : 0;
    for (int i = 0; i < 4; ++i)
        s_dirty_break_a[i] = ctx ? ctx->gpr[4 + i] : 0;
    s_dirty_break_sp = ctx ? ctx->gpr[29] : 0;
    s_dirty_break_frame = uint32_t(s_frame_count);
    return 1;
}

// No watchpoint is examined here; the result is the FMV quiet flag.
extern "C" int debug_server_check_watchpoints(void) { return s_fmv_quiet; }

// ---- frame recording ----

// The host (and the runner) call this at every frame end, once they have counted the frame: the
// frame counter then stands at F + 1 for the frame F (from 0) that ended, and the recording keeps
// that count rather than counting again. Digests and savestates asked for "at frame N" mean the
// end at which the counter reaches N.
extern "C" void debug_server_record_frame(void)
{
    const uint64_t count = s_frame_count;
    // Digests and savestates come before the early returns, so they are served during FMV quiet
    // and without a history buffer.
    debug_digest_frame_end(count);
    debug_savestate_frame_end(count);
    if (count == 0)
        return;
    // The count advances even when the frame is not recorded. A slot can then hold an older frame,
    // which its own frame field reveals.
    s_history_count = count;
    if (s_fmv_quiet || !s_frame_history || !debug_cpu_ptr)
        return;
    const uint64_t f = count - 1;
    fill_history(s_frame_history[f % kHistory], f, debug_cpu_ptr);
    record_display(f);
    // Entries are tagged with the counter, not with the frame index: the frame stored as 0 in the
    // history has its fingerprint under 1.
    s_fp_ring[s_fp_head] = {uint32_t(count), s_fp.wr, s_fp.pc, s_fp.wc, s_fp.ws, s_fp.mmio, s_fp.mc,
                            s_fp.sp,         s_fp.sc, s_fp.qc, psx_get_cycle_count()};
    s_fp_head = (s_fp_head + 1) % kFpRing;
    ++s_fp_total;
}

extern "C" void debug_server_note_savestate_loaded(void)
{
    // Loads that were not preceded by a request leave the fingerprints running.
    if (s_fp_reset_on_load != 1)
        return;
    s_fp_reset_on_load = 0;
    s_fp = {kFnvBasis, kFnvBasis, 0, 0, kFnvBasis, 0, kFnvBasis, 0, 0};
    s_fp_head = 0;
    s_fp_total = 0;
}

extern "C" void debug_server_capture_mark(void)
{
    // The first mark wins: further marks are ignored, and not counted, until
    // debug_hooks_capture_release.
    if (s_capture_frozen)
        return;
    s_capture_mark_frame = s_frame_count;
    ++s_capture_mark_count;
    std::snprintf(s_capture_wide_path, sizeof s_capture_wide_path, "capture_mark_%llu_wide.png",
                  static_cast<unsigned long long>(s_capture_mark_frame));
    // write_wide_png reports success by returning null. At frame 1234 the file is named
    // capture_mark_1234_wide.png.
    s_capture_wide_ok = write_wide_png(s_capture_wide_path, nullptr, nullptr) == nullptr;
    // Keeps record_display from overwriting the display ring; the calls below hold the other
    // rings. The frame history and fingerprints go on recording.
    s_capture_frozen = 1;
    gpu_gp0_ring_set_frozen(1);
    gl_renderer_render_thread_sync("capture_mark");
    present_image_ring_set_frozen(1);
    gpu_timeline_set_frozen(1);
}

DebugCaptureState debug_hooks_capture_state(void)
{
    DebugCaptureState st{};
    st.frozen = s_capture_frozen;
    st.mark_frame = s_capture_mark_frame;
    st.count = s_capture_mark_count;
    st.wide_path = s_capture_wide_path;
    st.wide_ok = s_capture_wide_ok;
    return st;
}

void debug_hooks_capture_release(void)
{
    // Recording resumes, while the mark's frame, count and picture path stay available to
    // debug_hooks_capture_state.
    s_capture_frozen = 0;
    gpu_gp0_ring_set_frozen(0);
    present_image_ring_set_frozen(0);
    gpu_timeline_set_frozen(0);
}

extern "C" void debug_server_set_fmv_quiet(int on)
{
    if (s_fmv_quiet_enabled < 0) {
        const char* v = std::getenv("PSX_DEBUG_FMV_QUIET");
        // The quiet mode is permitted unless the variable starts with '0'; the answer is kept for
        // the rest of the run.
        s_fmv_quiet_enabled = !v || v[0] != '0';
    }
    // While this is 1, debug_server_record_frame adds nothing to the history, the display ring or
    // the fingerprints.
    s_fmv_quiet = on && s_fmv_quiet_enabled ? 1 : 0;
}

extern "C" int debug_server_fmv_quiet(void) { return s_fmv_quiet != 0; }

extern "C" int ce_profile_json(char* buf, int size)
{
    if (!buf || size <= 0)
        return 0;
    // Writes a profile with no entries, in which cur_frame appears as 4294967295. The result is
    // the number of characters in the buffer, without the terminator.
    const int a = std::snprintf(buf, size_t(size),
                                "{\"cur_frame\":%u,\"cur_entries\":0,\"cur_max_kb\":0,\"trip\":{\"frame\":0,\"kb\":0,"
                                "\"base\":\"0x0\",\"dealloc\":\"0x0\",\"sp\":\"0x0\"},\"frames\":[",
                                unsigned(-1));
    // snprintf returns the length it wanted, so a short buffer is reported as size - 1, the part
    // that was really stored.
    if (a < 0 || a >= size)
        return a < 0 ? 0 : size - 1;
    const int b = std::snprintf(buf + a, size_t(size - a), "]}");
    // The same correction for the tail: with 2 bytes left just "]" fits beside the terminator, so
    // 1 is added instead of 2.
    return a + (b < 0 ? 0 : b >= size - a ? size - a - 1 : b);
}

extern "C" void debug_server_log_call_entry_fn(uint32_t fn) { g_psx_last_fn_entry = fn; }

namespace {
DebugMmioReadObserver s_mmio_read_observer = nullptr;
}

// There is one observer at a time: a new one replaces the old, and null removes it.
extern "C" void debug_server_set_mmio_read_observer(DebugMmioReadObserver fn) { s_mmio_read_observer = fn; }

extern "C" void debug_server_trace_mmio_read(uint32_t address, uint32_t value, uint8_t width)
{
    if (s_mmio_read_observer)
        s_mmio_read_observer(address, value, width);
}

// Hooks without an effect in this system.
extern "C" void debug_server_wait_if_paused(void) {}
extern "C" void debug_server_log_restore_event(int, uint32_t, int) {}
extern "C" void debug_server_log_thread_event(int, CPUState*, uint32_t, uint32_t) {}
extern "C" void debug_server_log_sio_write(uint32_t) {}
extern "C" void debug_server_trace_dispatch(uint32_t) {}
extern "C" void debug_server_log_probe(uint32_t, uint32_t) {}
extern "C" void debug_server_trace_mmio_write(uint32_t, uint32_t, uint8_t) {}
extern "C" void debug_server_log_call_entry_cpu(CPUState*, uint32_t) {}
extern "C" void debug_server_cyc_observe(void) {}
extern "C" void debug_server_trace_write_check(uint32_t, uint32_t, uint8_t) {}

namespace {

// The machine's diagnostics table.
[[maybe_unused]] const bool s_upcalls_filled = [] {
    // Filled by position, so the order must follow PsxDiagUpcalls. Some hooks share a signature,
    // such as the SIO write and dispatch ones, and swapping those would compile without complaint.
    const PsxDiagUpcalls upcalls = {debug_server_poll,           debug_server_wait_if_paused,
                                    debug_server_trace_ram_read_watch, debug_server_trace_mmio_read,
                                    debug_server_trace_mmio_write, debug_server_log_sio_write,
                                    debug_server_trace_dispatch, debug_server_log_probe,
                                    debug_server_note_savestate_loaded};
    // Runs during static initialisation, before main, so the hooks are registered without a call
    // from the host.
    psx_core_set_diag_upcalls(&upcalls);
    return true;
}();

}  // namespace
