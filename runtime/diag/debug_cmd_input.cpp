// Debug commands: pad input injection (held, timed and host-layer overrides, scripted routes),
// the pads' state, savestate requests, rewind and interrupt-resume snapshot state, turbo, the
// dirty break, and the answers of the removed run-control commands.
#include <cstdio>
#include <cstring>

#include "debug_server_internal.h"
#include "psx/debug_server.h"
#include "psx/frame_count.h"
#include "psx/host_upcalls.h"
#include "psx/interrupts.h"
#include "psx/mod_runtime.h"
#include "psx/netplay.h"
#include "psx/savestate.h"
#include "psx/sio.h"

using namespace debug_overrides;

namespace {

// Slots run from 0 to this value inclusive; the range error in handle_savestate prints it as well.
constexpr int kLastSlot = 11;

const char* tf(int v) { return v ? "true" : "false"; }

// Values outside a byte saturate instead of wrapping: 300 gives 255, not 44. An absent trigger,
// read as -1, becomes 0.
uint8_t clamp_byte(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// Only an explicit 2 selects port 2; an absent port or another number means port 1.
// handle_clear_input reads the field itself because its default differs.
bool port2(const char* line) { return debug_req_int(line, "port", 1) == 2; }

// The checks that set_input and press share after the connection check; null when they pass.
const char* check_pad_type(int pad_type)
{
    // Returns the text without sending it, so the caller must send the error, unlike
    // check_connected.
    return pad_type < -1 || pad_type > 2 ? "pad_type must be -1 (automatic), 0, 1, or 2" : nullptr;
}

bool check_connected(int id, int connected)
{
    if (connected >= -1 && connected <= 1)
        return true;
    // The error reply goes out here, so a caller that gets false must return without sending
    // another.
    debug_send_error(id, "connected must be -1 (automatic), 0, or 1");
    return false;
}

// Port-1 stick override: on when any axis key is given; the absent ones stay centred.
void apply_axes(const char* line)
{
    static const char* const kAxes[4] = {"lx", "ly", "rx", "ry"};
    int v[4];
    bool any = false;
    for (int i = 0; i < 4; ++i) {
        v[i] = debug_req_int(line, kAxes[i], -1);
        any = any || v[i] >= 0;
    }
    // Without any axis key nothing is written, so an axis override set earlier stays in force.
    if (!any)
        return;
    // With only "lx":0 given, the four bytes become 0, 128, 128, 128.
    for (int i = 0; i < 4; ++i)
        s_axis_st[i] = v[i] < 0 ? 0x80 : clamp_byte(v[i]);
    s_axis_override = 1;
}

void apply_host_layer(const char* line)
{
    uint32_t buttons = 0;
    // The layer is replaced as a whole: fields left out go back to neutral instead of keeping
    // their last value. For the buttons that is 0xFFFF, the word clear_port1 also restores, since
    // pad bits are 0 when pressed.
    s_host_buttons = debug_req_hex(line, "buttons", &buttons) ? uint16_t(buttons) : 0xFFFF;
    static const char* const kAxes[4] = {"lx", "ly", "rx", "ry"};
    for (int i = 0; i < 4; ++i) {
        const int v = debug_req_int(line, kAxes[i], -1);
        s_host_axes[i] = v < 0 ? 0x80 : clamp_byte(v);
    }
    s_host_lt = clamp_byte(debug_req_int(line, "lt", -1));
    s_host_rt = clamp_byte(debug_req_int(line, "rt", -1));
    s_host_layer = 1;
}

void clear_port2(void)
{
    // The override is wider than 16 bits so that -1 can mean none without clashing with a pad word
    // such as 0xFFFF.
    s_input_override_p2 = -1;
    s_input_frames_p2 = 0;
    s_pad_connected_override[1] = -1;
}

void clear_port1(void)
{
    // The route is stopped and rewound, but its step count is kept, so handle_input_route_start
    // can play the same steps again. handle_input_route_clear is what empties it.
    s_input_route_active = 0;
    s_input_route_index = 0;
    s_input_route_remaining = 0;
    s_input_override = -1;
    s_input_frames = 0;
    s_axis_override = 0;
    std::memset(s_axis_st, 0x80, sizeof s_axis_st);
    s_pad_type_override = -1;
    s_pad_connected_override[0] = -1;
    s_host_layer = 0;
    s_host_buttons = 0xFFFF;
    std::memset(s_host_axes, 0x80, sizeof s_host_axes);
    s_host_lt = s_host_rt = 0;
}

// Formats one pad as a JSON object into the caller's buffer; the caller sends it. The port counts
// from 0 here, while requests name the ports 1 and 2.
void send_slot(char* out, size_t size, int port)
{
    uint8_t st[4], ng[3];
    sio_get_pad_sticks(port, st);
    sio_get_pad_negcon(port, ng);
    // One number serves two members: "type" shows it as it is, and "analog" only whether it is
    // nonzero.
    const int analog = sio_get_pad_analog(port);
    std::snprintf(out, size,
                  "{\"buttons\":\"0x%04X\",\"connected\":%s,\"analog\":%s,\"type\":%d,\"sticks\":[%u,%u,%u,%u],"
                  "\"negcon\":[%u,%u,%u],\"mode_locked\":%s}",
                  sio_get_pad_buttons_slot(port), tf(sio_get_pad_connected(port)), tf(analog != 0), analog, st[0],
                  st[1], st[2], st[3], ng[0], ng[1], ng[2], tf(sio_get_pad_mode_locked(port)));
}

}  // namespace

void handle_set_input(int id, const char* line)
{
    const int connected = debug_req_int(line, "connected", -1);
    // This check comes before the layer is looked at, so a host-layer request with a bad
    // "connected" is refused too, although that layer does not use the value.
    if (!check_connected(id, connected))
        return;
    char layer[16] = "";
    // The host layer has its own path: "buttons" is optional there, and "port" and "pad_type" are
    // not read.
    if (json_get_str(line, "layer", layer, sizeof layer) && std::strcmp(layer, "host") == 0) {
        apply_host_layer(line);
        send_ok(id);
        return;
    }
    uint32_t buttons = 0;
    if (!debug_req_hex(line, "buttons", &buttons)) {
        debug_send_error(id, "missing buttons");
        return;
    }
    const int pad_type = debug_req_int(line, "pad_type", -1);
    // All refusals come before the first write, so a rejected request leaves the overrides as they
    // were.
    if (const char* err = check_pad_type(pad_type)) {
        debug_send_error(id, err);
        return;
    }
    // Port 2 takes only the buttons and the connection state; a pad type is checked but not
    // stored, and axes and triggers are ignored.
    if (port2(line)) {
        s_pad_connected_override[1] = connected;
        // The mask keeps the low 16 bits, so the stored value cannot be negative and be taken for
        // the -1 that means no override.
        s_input_override_p2 = int(buttons & 0xFFFF);
        s_input_frames_p2 = 0;
        send_ok(id);
        return;
    }
    s_pad_type_override = pad_type;
    s_pad_connected_override[0] = connected;
    s_input_override = int(buttons & 0xFFFF);
    // A count of 0 marks an override without a time limit, and it also replaces the count left by
    // an earlier press.
    s_input_frames = 0;
    apply_axes(line);
    const int lt = debug_req_int(line, "lt", -1), rt = debug_req_int(line, "rt", -1);
    // One trigger is enough to switch the override on, and the other is then 0: "lt":200 alone
    // stores 200 and 0. With neither given, the trigger state is left alone.
    if (lt >= 0 || rt >= 0) {
        s_trigger_override = 1;
        s_trigger_lt = clamp_byte(lt);
        s_trigger_rt = clamp_byte(rt);
    }
    send_ok(id);
}

void handle_press(int id, const char* line)
{
    const int connected = debug_req_int(line, "connected", -1);
    if (!check_connected(id, connected))
        return;
    const int buttons = debug_req_int(line, "buttons", -1);
    // A negative word is refused as well, since -1 stands for an absent field.
    if (buttons < 0) {
        debug_send_error(id, "missing buttons");
        return;
    }
    const int pad_type = debug_req_int(line, "pad_type", -1);
    if (const char* err = check_pad_type(pad_type)) {
        debug_send_error(id, err);
        return;
    }
    int frames = debug_req_int(line, "frames", 2);
    // A negative length becomes 0, the same count that handle_set_input stores for a held
    // override. Without "frames" the press gets 2.
    if (frames < 0)
        frames = 0;
    if (port2(line)) {
        s_pad_connected_override[1] = connected;
        s_input_override_p2 = buttons & 0xFFFF;
        s_input_frames_p2 = frames;
        send_ok(id);
        return;
    }
    s_pad_type_override = pad_type;
    s_pad_connected_override[0] = connected;
    s_input_override = buttons;
    s_input_frames = frames;
    apply_axes(line);
    send_ok(id);
}

void handle_pad_status(int id, const char*)
{
    char slot0[256], slot1[256];
    // Slots 0 and 1 here are ports 1 and 2 of the requests. The override members after them show
    // the stored injection state, where -1 means none.
    send_slot(slot0, sizeof slot0, 0);
    send_slot(slot1, sizeof slot1, 1);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"pad\":\"0x%04X\",\"slot0\":%s,\"slot1\":%s,\"override\":%d,\"override_frames\":%d,"
        "\"override_pad_type\":%d,\"override_p2\":%d,\"override_p2_frames\":%d,\"override_axes\":[%u,%u,%u,%u],"
        "\"override_axes_valid\":%s,\"host_layer\":%s,\"host_buttons\":\"0x%04X\",\"host_axes\":[%u,%u,%u,%u],"
        "\"host_lt\":%u,\"host_rt\":%u}\n",
        id, sio_get_pad_buttons(), slot0, slot1, s_input_override, s_input_frames, s_pad_type_override,
        s_input_override_p2, s_input_frames_p2, s_axis_st[0], s_axis_st[1], s_axis_st[2], s_axis_st[3],
        tf(s_axis_override), tf(s_host_layer), s_host_buttons, s_host_axes[0], s_host_axes[1], s_host_axes[2],
        s_host_axes[3], s_host_lt, s_host_rt);
}

void handle_rewind_status(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%s,\"open\":%s,\"title_blocked\":%s,\"snaps\":%d}\n", id,
                          tf(g_psx_rewind_upcalls.enabled()), tf(g_psx_rewind_upcalls.is_open()), tf(g_psx_rewind_upcalls.title_blocked()),
                          g_psx_rewind_upcalls.snap_count());
}

void handle_clear_input(int id, const char* line)
{
    // The default is 0, not 1 as in port2(), so a request without "port" clears both ports. Any
    // number other than 0 and 2 clears port 1.
    const int port = debug_req_int(line, "port", 0);
    if (port == 2) {
        clear_port2();
    } else if (port == 0) {
        clear_port2();
        clear_port1();
    } else {
        clear_port1();
    }
    send_ok(id);
}

void handle_input_route_clear(int id, const char*)
{
    s_input_route_active = 0;
    // Resetting the count is enough to empty the route; the old steps stay in the array until new
    // ones overwrite them.
    s_input_route_count = 0;
    s_input_route_index = 0;
    s_input_route_remaining = 0;
    send_ok(id);
}

void handle_input_route_append(int id, const char* line)
{
    // Steps can only be added while the route is not playing, so its length does not change during
    // playback.
    if (s_input_route_active) {
        debug_send_error(id, "input route is active");
        return;
    }
    const int frames = debug_req_int(line, "frames", -1);
    const int buttons = debug_req_int(line, "buttons", -1);
    if (frames <= 0) {
        debug_send_error(id, "frames must be positive");
        return;
    }
    // The unsigned cast also catches negative values: the -1 of an absent field becomes 0xFFFFFFFF
    // and is refused.
    if (uint32_t(buttons) >= 0x10000u) {
        debug_send_error(id, "buttons must be a 16-bit pad word");
        return;
    }
    // This has to precede the store below, which writes at the index given by the count.
    if (s_input_route_count >= kRouteSteps) {
        debug_send_error(id, "input route is full");
        return;
    }
    s_input_route[s_input_route_count++] = {uint32_t(frames), uint16_t(buttons)};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%u}\n", id, s_input_route_count);
}

void handle_input_route_start(int id, const char* line)
{
    // An empty route must be refused here, because the first step is read below to set the
    // remaining frames.
    if (s_input_route_count == 0) {
        debug_send_error(id, "input route is empty");
        return;
    }
    // Any single override on port 1 is dropped before the route takes over. Port 2 and the host
    // layer keep theirs.
    s_input_override = -1;
    s_input_frames = 0;
    s_axis_override = 0;
    s_pad_type_override = -1;
    s_pad_connected_override[0] = -1;
    s_input_route_index = 0;
    s_input_route_remaining = s_input_route[0].frames;
    const int64_t at = debug_req_int64(line, "at_frame", -1);
    uint64_t reported = s_frame_count;
    // Only a frame still ahead is stored as the start; otherwise 0 is stored and the reply names
    // the current frame. At frame 1000, "at_frame":1200 stores and reports 1200, while 900 stores
    // 0 and reports 1000. Testing for a negative value first keeps the cast from turning -1 into a
    // huge frame number.
    if (at >= 0 && uint64_t(at) > s_frame_count) {
        s_input_route_start_frame = uint64_t(at);
        reported = uint64_t(at);
    } else {
        s_input_route_start_frame = 0;
    }
    // Activated last, once index, remaining frames and start frame are all set for the new run.
    s_input_route_active = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%u,\"start_frame\":%llu}\n", id, s_input_route_count,
                          (unsigned long long)reported);
}

void handle_input_route_stop(int id, const char*)
{
    // The steps and the index are kept, so the status still shows where the route stopped; a new
    // start begins again at step 0.
    s_input_route_active = 0;
    s_input_route_remaining = 0;
    send_ok(id);
}

void handle_input_route_status(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":%s,\"steps\":%u,\"index\":%u,\"remaining\":%u}\n", id,
                          tf(s_input_route_active), s_input_route_count, s_input_route_index,
                          s_input_route_remaining);
}

namespace {

// A savestate request placed for the end of a frame still to come (frame 0: none).
struct FrameRequest {
    // Zero can mean none because an accepted frame is greater than the frame counter and therefore
    // at least 1.
    uint64_t frame = 0;
    bool save = false;
    int slot = -1;
};
FrameRequest s_frame_request;

int place_savestate_request(bool save, int slot)
{
    // During netplay the request goes through the netplay layer instead of straight to the
    // savestate code. Nonzero means the request was accepted, not that the state is already saved
    // or loaded.
    if (psx_netplay_active())
        return save ? psx_netplay_request_save(slot) : psx_netplay_request_load(slot);
    return save ? savestate_request_save(slot) : savestate_request_load(slot);
}

}  // namespace

// "frame" N (optional) places the request at the end of the frame that brings the frame counter to
// N, so that it is performed at the first safe point after that frame whenever the request came.
void handle_savestate(int id, const char* line)
{
    const int slot = debug_req_int(line, "slot", -1);
    if (slot < 0) {
        debug_send_error(id, "missing slot");
        return;
    }
    if (slot > kLastSlot) {
        char text[64];
        std::snprintf(text, sizeof text, "slot %d out of range (0..%d)", slot, kLastSlot);
        debug_send_error(id, text);
        return;
    }
    char op[16] = "";
    if (!json_get_str(line, "op", op, sizeof op)) {
        debug_send_error(id, "missing op");
        return;
    }
    const bool save = std::strcmp(op, "save") == 0;
    if (!save && std::strcmp(op, "load") != 0) {
        debug_send_error(id, "op must be save|load");
        return;
    }
    // A guest is refused before a frame is considered, so it cannot leave a request waiting
    // either.
    if (psx_netplay_active() && !psx_netplay_is_host()) {
        debug_send_error(id, "savestate refused (netplay guest; host-only)");
        return;
    }
    const int64_t frame = debug_req_int64(line, "frame", -1);
    if (frame >= 0) {
        char text[128];
        // The current frame is refused too: at frame 500, 501 is the earliest that can be asked
        // for.
        if (uint64_t(frame) <= s_frame_count) {
            std::snprintf(text, sizeof text, "frame %lld is not ahead (now %llu)", (long long)frame,
                          (unsigned long long)s_frame_count);
            debug_send_error(id, text);
            return;
        }
        // There is room for one waiting request; a second is refused rather than replacing the
        // first.
        if (s_frame_request.frame) {
            std::snprintf(text, sizeof text, "a savestate request waits for frame %llu",
                          (unsigned long long)s_frame_request.frame);
            debug_send_error(id, text);
            return;
        }
        // The reply below only confirms that the request waits. Whether it is accepted is decided
        // in debug_savestate_frame_end.
        s_frame_request = {uint64_t(frame), save, slot};
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"op\":\"%s\",\"slot\":%d,\"frame\":%lld}", id,
                              save ? "save" : "load", slot, (long long)frame);
        return;
    }
    // Without "frame" the request is placed at once, so a refusal can still be reported to the
    // client.
    if (!place_savestate_request(save, slot)) {
        debug_send_error(id, "savestate request refused (LLE run cannot load states; check slot / configuration / "
                             "netplay host)");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"op\":\"%s\",\"slot\":%d}", id, save ? "save" : "load", slot);
}

void debug_savestate_frame_end(uint64_t frame)
{
    // The test is "at or after", not "equal", so a request is still placed if its exact frame
    // number is never passed in.
    if (!s_frame_request.frame || frame < s_frame_request.frame)
        return;
    // The request is copied and cleared before it is placed, so it is tried once only, and the
    // place is free again even when it is refused.
    const FrameRequest r = s_frame_request;
    s_frame_request = {};
    // The client had its reply when the request was queued, so a refusal at this point can only go
    // to stderr.
    if (!place_savestate_request(r.save, r.slot))
        std::fprintf(stderr, "velmora: the %s of slot %d at frame %llu was refused\n", r.save ? "save" : "load", r.slot,
                     (unsigned long long)r.frame);
}

void handle_savestate_status(int id, const char*)
{
    char members[256] = "";
    savestate_status_json(members, sizeof members);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, members);
}

void handle_snapshot_status(int id, const char*)
{
    // The address is read once, so that "pc" and the "safe" verdict in the reply refer to the same
    // value.
    const uint32_t pc = psx_irq_resume_context_snapshot_pc();
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"callback_active\":%s,\"host_call_depth\":%u,\"site\":%u,\"pc\":\"0x%08X\","
        "\"safe\":%s}",
        id, tf(psx_mod_function_entry_active()), psx_snapshot_host_call_depth(),
        psx_irq_resume_context_snapshot_site(), pc, tf(psx_irq_resume_context_snapshot_safe_at(pc)));
}

void handle_turbo(int id, const char* line)
{
    int value = debug_req_int(line, "enabled", -1);
    // "on" is a second name for "enabled" and is read only when that is absent or negative; with
    // "enabled":0 and "on":1 turbo goes off.
    if (value < 0)
        value = debug_req_int(line, "on", -1);
    if (value < 0) {
        debug_send_error(id, "missing enabled");
        return;
    }
    s_turbo_enabled = value != 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, s_turbo_enabled);
}

void handle_turbo_state(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, s_turbo_enabled ? 1 : 0);
}

// The command name still gets an answer, an error that points to the ring buffers, and no state
// changes. The three handlers after it work the same way.
void handle_pause(int id, const char*)
{
    debug_send_error(id, "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) "
                         "instead of synthesizing a snapshot");
}

void handle_continue(int id, const char*)
{
    debug_send_error(id, "continue is removed (pause is removed; nothing to resume)");
}

void handle_step(int id, const char*)
{
    debug_send_error(id, "step is removed; query a ring buffer over the window of interest instead of advancing N "
                         "frames synchronously");
}

void handle_run_to_frame(int id, const char*)
{
    debug_send_error(id, "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring "
                         "buffer instead");
}

void handle_dirty_break_range(int id, const char* line)
{
    uint32_t lo = 0, hi = 0;
    // Both bounds are required and checked before anything is stored, so a refused request leaves
    // the present range and its capture intact.
    if (!debug_req_hex(line, "lo", &lo)) {
        debug_send_error(id, "missing lo");
        return;
    }
    if (!debug_req_hex(line, "hi", &hi)) {
        debug_send_error(id, "missing hi");
        return;
    }
    // Equal bounds are refused as well.
    if (lo >= hi) {
        debug_send_error(id, "invalid range");
        return;
    }
    s_dirty_break_lo = lo;
    s_dirty_break_hi = hi;
    // The registers and frame of an earlier capture are wiped, so that the state reply does not
    // show them as belonging to the new range.
    s_dirty_break_target = s_dirty_break_ra = s_dirty_break_sp = 0;
    std::memset(s_dirty_break_a, 0, sizeof s_dirty_break_a);
    s_dirty_break_frame = 0;
    s_dirty_break_active = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

void handle_dirty_break_clear(int id, const char*)
{
    // Only the flag is dropped; the range and the last captured values can still be read with
    // handle_dirty_break_state.
    s_dirty_break_active = 0;
    send_ok(id);
}

void handle_dirty_break_state(int id, const char*)
{
    // Reports the stored values whether or not the break is active, so "active" has to be read
    // along with them. "paused" is a constant false.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"active\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"hits\":%llu,\"target\":\"0x%08X\","
        "\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\","
        "\"frame\":%u,\"paused\":false}",
        id, tf(s_dirty_break_active), s_dirty_break_lo, s_dirty_break_hi, (unsigned long long)s_dirty_break_hits,
        s_dirty_break_target, s_dirty_break_ra, s_dirty_break_a[0], s_dirty_break_a[1], s_dirty_break_a[2],
        s_dirty_break_a[3], s_dirty_break_sp, s_dirty_break_frame);
}
