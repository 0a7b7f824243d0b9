// Pads in a match: the local pad staged once per simulation tick, admitted pads put on the serial
// ports through the seat-to-port map, the per-peer local view and its shedding rule, the link
// health reads, pad logs and the game's quick-start filter.
#include "netplay_state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "psx/env_switch.h"
#include "psx/memory.h"
#include "psx/netplay.h"
#include "psx/netplay_session.h"
#include "psx/np_sched.h"
#include "psx/rb_engine.h"
#include "psx/rnet_os.h"
#include "psx/sio.h"

namespace {

constexpr uint16_t kStart = 0x0008;  // active-low Start bit

// The last pad recorded for a seat and the tick it belongs to. psx_netplay_sim_pad() compares that
// tick before it hands the pad out.
struct AppliedPad {
    PsxNetPad pad;
    uint32_t tick;
    uint8_t valid;
};
AppliedPad s_applied[3];

PsxNetLocalPadFilter g_local_pad_filter = nullptr;

// The rectangle of the 1024 by 512 frame buffer that shows this peer's own view, with the tick it
// was presented for.
struct LocalView {
    uint32_t x, y, w, h, tick;
    uint8_t valid;
};
LocalView s_local_view;

// State of the shedding rule in psx_netplay_local_view_shed(). hold_until is the first tick at
// which shedding may end, and checks_shed counts the calls answered with shed, for the log.
struct Shedding {
    uint8_t shedding;
    uint32_t hold_until;
    unsigned long long checks_shed;
};
Shedding s_shed;

// The last buttons seen at each stage of a pad's way, used for logging only. A have flag of 0
// makes the previous value count as 0xFFFF, which is nothing pressed, as the bits are active-low.
struct PadDebug {
    uint16_t local_prev, live_prev;
    uint8_t have_local, have_live;
    uint16_t seat_prev[3];
    uint8_t seat_have[3];
    uint32_t apply_tick[3];
    uint16_t apply_buttons[3];
    uint8_t apply_count[3];
    uint32_t start_press_stage_tick;
    uint8_t start_press_stage_valid;
    uint32_t start_release_tick;
    uint8_t start_release_valid;
    uint16_t dev_prev, tip_prev;
    uint8_t have_dev, have_tip;
};
PadDebug s_dbg;

// Progress of quick_start_filter(). In phase 0 it waits for the game's state, in 1 it works the
// menu, in 2 it checks its Start press, and 3 means finished. hold_until and next_check are ticks.
struct QuickStart {
    int phase;
    uint32_t start_tick, last_tick;
    int started;
    uint16_t held;
    uint32_t hold_until, next_check;
};
QuickStart qs;

int64_t rule_exactly_one(const char* v) { return v && v[0] == '1' && v[1] == '\0' ? 1 : 0; }

// A value outside 500 to 60000 falls back to 1500 and is not clamped: "100" gives 1500. Text after
// the digits is ignored, so "2000ms" gives 2000.
int64_t rule_liveness(const char* v)
{
    if (!v || !*v)
        return 1500;
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    return end != v && n >= 500 && n <= 60000 ? n : 1500;
}

PsxEnvSwitch s_pad_log{"PSX_RB_PAD_LOG", rule_exactly_one};
PsxEnvSwitch s_pad_trace{"PSX_RB_PAD_TRACE", rule_exactly_one};
PsxEnvSwitch s_liveness{"PSX_NET_LIVENESS_MS", rule_liveness};
PsxEnvSwitch s_view_shed{"PSX_NET_LOCAL_VIEW_SHED", psx_env_rule_on_unless_zero};

bool pad_trace_on()
{
    // Called for its side effect, the single announcement of the log switches. Its result isn't
    // needed here.
    np_pad_diag_enabled();
    return psx_env_get(&s_pad_trace) != 0;
}

uint32_t sim_tick() { return np_active() ? rnet_session_sim_tick(g_np.session) : 0; }

const char* start_marks(uint16_t old_b, uint16_t new_b, char* buf, std::size_t size)
{
    // Active-low bits: a press turns a 1 into a 0. From ffff to fff7, press is 0008 and release is
    // 0.
    const uint16_t press = old_b & uint16_t(~new_b);
    const uint16_t release = new_b & uint16_t(~old_b);
    std::snprintf(buf, size, "%s%s", (press & kStart) ? " START\u2193" : "", (release & kStart) ? " START\u2191" : "");
    return buf;
}

// The trailing context of the pad-trace lines.
const char* trace_context(char* buf, std::size_t size)
{
    std::snprintf(buf, size, "tip_hold=%d resim=%d episode=%d D=%d", psx_netplay_rb_tip_holding(),
                  psx_netplay_is_resimulating(), psx_netplay_rb_active(), g_np.input_delay);
    return buf;
}

void stage_debug(uint32_t tick, const PsxNetPad* staged)
{
    const uint16_t prev = s_dbg.have_local ? s_dbg.local_prev : 0xFFFF;
    np_pad_log_edge("local", g_np.local_seat, tick, prev, staged->buttons);
    if (pad_trace_on() && prev != staged->buttons) {
        char marks[32], ctx[96];
        std::fprintf(stderr, "velmora: rb pad-trace stage sim=%u buttons=%04x\u2192%04x latch=new%s %s\n", tick, prev,
                     staged->buttons, start_marks(prev, staged->buttons, marks, sizeof marks),
                     trace_context(ctx, sizeof ctx));
    }
    // Remembers when Start went down at staging, so that apply_debug() can recognise the same
    // press when it reaches the serial port later.
    if ((prev & kStart) && !(staged->buttons & kStart)) {
        s_dbg.start_press_stage_tick = tick;
        s_dbg.start_press_stage_valid = 1;
    }
    s_dbg.local_prev = staged->buttons;
    s_dbg.have_local = 1;
}

// Logs a change that came after this tick's pad was latched. Such a change reaches the live pad
// but not the pad staged for the tick.
void live_only_trace(uint32_t tick, const PsxNetPad* live)
{
    const uint16_t prev = s_dbg.have_live ? s_dbg.live_prev : 0xFFFF;
    s_dbg.live_prev = live->buttons;
    s_dbg.have_live = 1;
    if (prev == live->buttons || !pad_trace_on())
        return;
    char marks[32], ctx[96];
    std::fprintf(stderr, "velmora: rb pad-trace live-only sim=%u (latched) buttons=%04x\u2192%04x%s %s\n", tick, prev,
                 live->buttons, start_marks(prev, live->buttons, marks, sizeof marks), trace_context(ctx, sizeof ctx));
}

void apply_debug(int seat, uint32_t sim, const PsxNetPad* pad)
{
    const uint16_t prev = s_dbg.seat_have[seat] ? s_dbg.seat_prev[seat] : 0xFFFF;
    np_pad_log_edge("sio", seat, sim, prev, pad->buttons);
    // Counts how often the same buttons are applied to a seat within one tick. Another tick or
    // other buttons start again at 1.
    if (s_dbg.apply_tick[seat] == sim && s_dbg.apply_buttons[seat] == pad->buttons && s_dbg.seat_have[seat]) {
        // The counter is one byte, so it stops at 255 and doesn't wrap to 0.
        if (s_dbg.apply_count[seat] < 255)
            ++s_dbg.apply_count[seat];
    } else {
        s_dbg.apply_count[seat] = 1;
    }
    s_dbg.apply_tick[seat] = sim;
    s_dbg.apply_buttons[seat] = pad->buttons;
    if (pad_trace_on()) {
        char marks[32], ctx[96];
        // trace_context() fills ctx while these arguments are evaluated, and both verdict lines
        // below reuse it, so this print has to come first.
        std::fprintf(stderr, "velmora: rb pad-trace sio sim=%u slot=%d buttons=%04x\u2192%04x apply_n=%u%s %s\n", sim,
                     seat, prev, pad->buttons, s_dbg.apply_count[seat],
                     start_marks(prev, pad->buttons, marks, sizeof marks), trace_context(ctx, sizeof ctx));
        const bool start_down = !(pad->buttons & kStart);
        if (start_down && s_dbg.apply_count[seat] >= 2)
            std::fprintf(stderr,
                         "velmora: rb pad-trace VERDICT dup_sio slot=%d sim=%u apply_n=%u (same sim Start\u2193 "
                         "re-applied \u2014 \u00a763 class) %s\n",
                         seat, sim, s_dbg.apply_count[seat], ctx);
        // A press staged at tick 100 with a delay of 2 is applied at tick 102. A distance equal to
        // the delay therefore means one press seen at two stages, and not two presses.
        if (start_down && (prev & kStart) && seat == g_np.local_seat && s_dbg.start_press_stage_valid &&
            sim - s_dbg.start_press_stage_tick == uint32_t(g_np.input_delay))
            std::fprintf(stderr,
                         "velmora: rb pad-trace VERDICT sample_vs_apply stage_sim=%u sio_sim=%u delta=%u D=%d "
                         "(real-delay pair \u2014 not a double press) %s\n",
                         s_dbg.start_press_stage_tick, sim, sim - s_dbg.start_press_stage_tick, g_np.input_delay, ctx);
    }
    // Stored last, because the edge log and the trace above still compare with the old value.
    s_dbg.seat_prev[seat] = pad->buttons;
    s_dbg.seat_have[seat] = 1;
}

// Reads a little-endian halfword from guest RAM. The second byte's offset is masked too, so a read
// at the very end wraps to the start.
uint16_t guest_u16(uint32_t address)
{
    const uint32_t off = address & g_psx_ram_mask;
    return uint16_t(g_psx_ram[off] | (g_psx_ram[(off + 1) & g_psx_ram_mask] << 8));
}

// The hold starts with the tick that decides it.
void quick_start_hold(PsxNetPad* pad, uint16_t buttons, uint32_t tick, uint32_t ticks)
{
    pad->buttons = buttons;
    qs.held = buttons;
    // The end is exclusive: 12 ticks decided at tick 100 cover ticks 100 to 111.
    qs.hold_until = tick + ticks;
}

}  // namespace

// The lightest of the three resets. It only marks the applied pads and the view as stale, leaving
// log trackers, shedding and quick start alone.
void np_pads_clear_caches(void)
{
    for (AppliedPad& a : s_applied)
        a.valid = 0;
    s_local_view.valid = 0;
}

// Also forgets the log trackers, so the next pads are compared with nothing pressed. Shedding and
// quick start go on.
void np_pads_cold_reset(void)
{
    std::memset(s_applied, 0, sizeof s_applied);
    s_local_view = LocalView{};
    s_dbg = PadDebug{};
}

// Clears all match state of the pads. The installed pad filter is a setting and stays.
void np_pads_reset(void)
{
    std::memset(s_applied, 0, sizeof s_applied);
    s_local_view = LocalView{};
    s_shed = Shedding{};
    s_dbg = PadDebug{};
    qs = QuickStart{};
}

// Seats from 3 on and null pads are ignored, since the table has three entries.
void np_note_applied(uint32_t seat, const PsxNetPad* pad, uint32_t tick)
{
    if (seat >= 3 || !pad)
        return;
    s_applied[seat].pad = *pad;
    s_applied[seat].tick = tick;
    s_applied[seat].valid = 1;
}

void force_session_pads_connected(void)
{
    // The multitap goes off first, since the loop asks for each port's multitap state to decide
    // whether the pad may be marked config capable.
    sio_set_multitap(0);
    for (int port = 0; port < 2; ++port) {
        sio_set_pad_connected(port, 1);
        if (!sio_pad_on_multitap(port) || sio_get_multitap_analog())
            sio_set_pad_config_capable(port, 1);
    }
}

int np_port_of_seat(int seat)
{
    if (seat < 0 || seat > 2)
        return -1;
    // An explicit map decides when there is one. Otherwise a spectating host moves everyone down
    // one port: seat 1 gets port 0, seat 2 gets port 1, and seat 0 gets -1, no port. With neither,
    // the port is the seat number.
    return g_np_port_map_valid ? g_np_port_of_slot[seat] : g_np_host_spectates ? seat - 1 : seat;
}

extern "C" void apply_pad_slot(int seat, const PsxNetPad* pad)
{
    if (!pad || seat < 0 || seat > 2 || seat >= g_np.seat_count)
        return;
    const int port = np_port_of_seat(seat);
    // A seat without one of the two real ports, such as a spectating host, is skipped before any
    // logging.
    if (port != 0 && port != 1)
        return;
    apply_debug(seat, sim_tick(), pad);
    if (sio_pad_on_multitap(port)) {
        sio_set_pad_connected(port, 1);
        sio_set_pad_config_capable(port, sio_get_multitap_analog());
        if (!sio_get_multitap_analog()) {
            // A digital multitap gets centred sticks (0x80) and mode 0. This is done on a copy, so
            // the caller's pad keeps its analog values for np_note_applied().
            PsxNetPad digital = *pad;
            for (uint8_t& a : digital.stick)
                a = 0x80;
            digital.mode = 0;
            psx_pad_apply_to_sio(port, &digital);
            if (psx_start_consumer_enabled())
                psx_start_consumer_note(seat, int(sim_tick()), pad->buttons);
            return;
        }
    } else {
        sio_set_pad_connected(port, 1);
        sio_set_pad_config_capable(port, 1);
    }
    psx_pad_apply_to_sio(port, pad);
    if (psx_start_consumer_enabled())
        psx_start_consumer_note(seat, int(sim_tick()), pad->buttons);
}

extern "C" void np_publish_hist_sio(uint32_t tick)
{
    force_session_pads_connected();
    const int seats = g_np.seat_count < 3 ? g_np.seat_count : 3;
    for (int seat = 0; seat < seats; ++seat) {
        RNetInputRow row;
        // A seat without a row for this tick is passed over: its port keeps the last pad, and its
        // applied record isn't renewed.
        if (!rnet_ih_get(&g_np.history, uint32_t(seat), tick, &row))
            continue;
        PsxNetPad pad;
        netplay_ih_frame_to_pad(&row, &pad);
        apply_pad_slot(seat, &pad);
        np_note_applied(uint32_t(seat), &pad, tick);
    }
}

extern "C" void np_rb_apply_frame_slot(uint32_t seat, uint32_t tick, uint16_t buttons, uint8_t x, uint8_t y,
                                       uint8_t mode, uint8_t axis3, uint8_t axis4)
{
    // The loose values are packed into a history row first, so they go through the same conversion
    // as np_publish_hist_sio() uses and give the same pad for the same input.
    RNetInputRow row{};
    row.tick = tick;
    row.buttons = buttons;
    row.x = int8_t(x);
    row.y = int8_t(y);
    // Modes from 4 up are replaced by 0.
    row.pad_mode = mode < 4 ? mode : 0;
    row.axis3 = axis3;
    row.axis4 = axis4;
    row.valid = 1;
    PsxNetPad pad;
    netplay_ih_frame_to_pad(&row, &pad);
    force_session_pads_connected();
    apply_pad_slot(int(seat), &pad);
    np_note_applied(seat, &pad, tick);
}

// Takes the player's pad as often as it is called, but while the session runs only the first pad
// of each tick is staged. Later calls in that tick change just the live pad. A null pad withdraws
// both.
extern "C" void psx_netplay_stage_local(const PsxNetPad* pad)
{
    if (!pad) {
        g_np.staged_valid = 0;
        g_np.live_valid = 0;
        return;
    }
    // Only the host's own seat is muted; the players of a spectated match stage their pads.
    const bool muted = g_np.host_spectates && g_np.local_seat == 0;
    const PsxNetPad source = muted ? kNpMutedPad : *pad;
    g_np.live = source;
    psx_netplay_normalize_pad(&g_np.live);
    g_np.live_valid = 1;
    if (g_np.started && g_np.session && rnet_session_is_running(g_np.session)) {
        const uint32_t tick = rnet_session_sim_tick(g_np.session);
        // The tick's input is fixed once latched. Were it replaced, the staged pad could differ
        // from one already taken for the same tick.
        if (g_np.latched && g_np.latched_tick == tick) {
            live_only_trace(tick, &g_np.live);
            return;
        }
        g_np.staged = source;
        psx_netplay_normalize_pad(&g_np.staged);
        // The filter's changes are the game's own and are not normalised again.
        if (g_local_pad_filter && !muted)
            g_local_pad_filter(tick, uint32_t(g_np.local_seat), &g_np.staged);
        stage_debug(tick, &g_np.staged);
        // The live tracker starts from this sample, so the next live-only line shows just what
        // changed after the latch.
        s_dbg.live_prev = g_np.live.buttons;
        s_dbg.have_live = 1;
        g_np.staged_valid = 1;
        g_np.latched = 1;
        g_np.latched_tick = tick;
        return;
    }
    // Before the session runs there is no tick to latch, so each call replaces the staged pad and
    // the filter isn't run.
    g_np.staged = source;
    psx_netplay_normalize_pad(&g_np.staged);
    g_np.staged_valid = 1;
}

// Before the session runs each call asks for a sample. After that the answer is 1 until
// psx_netplay_stage_local() latches the current tick.
extern "C" int psx_netplay_needs_local_sample(void)
{
    if (!np_active())
        return 0;
    if (!rnet_session_is_running(g_np.session))
        return 1;
    return !g_np.latched || g_np.latched_tick != rnet_session_sim_tick(g_np.session) ? 1 : 0;
}

// Without a live pad it writes 0xFFFF, nothing pressed, and returns 0. A null out also returns 0.
extern "C" int psx_netplay_live_pad_buttons(uint16_t* out)
{
    if (!out)
        return 0;
    *out = g_np.live_valid ? g_np.live.buttons : 0xFFFF;
    return g_np.live_valid;
}

extern "C" void psx_netplay_set_local_pad_filter(PsxNetLocalPadFilter filter) { g_local_pad_filter = filter; }

extern "C" int psx_netplay_sim_pad(int seat, uint8_t out[8])
{
    if (!out || !np_active() || seat < 0 || seat >= g_np.seat_count || seat >= 3)
        return 0;
    const AppliedPad& a = s_applied[seat];
    // A pad left from another tick is not handed out as the current one.
    if (!a.valid || a.tick != rnet_session_sim_tick(g_np.session))
        return 0;
    std::memcpy(out, &a.pad, 8);
    return 1;
}

extern "C" void psx_netplay_present_local_view(uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    // The size is compared with the room left, so the sum can't overflow. With x = 1000 a width of
    // 24 fits and 25 is rejected.
    if (!np_active() || x >= 1024 || y >= 512 || !w || !h || w > 1024 - x || h > 512 - y)
        return;
    const uint32_t sim = rnet_session_sim_tick(g_np.session);
    uint32_t tick = sim;
    // During a rollback replay the sim tick runs behind the view already shown: keep that view's tick.
    if (s_local_view.valid) {
        // Unsigned on purpose. With the view at tick 103 and the sim at 100 the difference is 3
        // and tick 103 is kept. A view older than the sim wraps to a huge number and takes the
        // sim's tick, as does one more than 64 ahead.
        const uint32_t ahead = s_local_view.tick - sim;
        if (ahead >= 1 && ahead <= 64)
            tick = s_local_view.tick;
    }
    s_local_view = LocalView{x, y, w, h, tick, 1};
}

extern "C" int psx_netplay_local_view(int width, int height, int* x, int* y, int* w, int* h)
{
    if (!np_active() || !s_local_view.valid)
        return 0;
    const uint32_t sim = rnet_session_sim_tick(g_np.session);
    const uint32_t behind = sim - s_local_view.tick;
    const uint32_t ahead = s_local_view.tick - sim;
    // One of the two differences wraps to a huge value unless both are 0, so this accepts a view
    // up to 8 ticks old or 64 ticks ahead. With the sim at 110, a view of tick 100 is dropped.
    if (behind > 8 && ahead > 64)
        return 0;
    // The rectangle must lie inside the picture the caller really has. The sums are 64 bits wide
    // so that they can't wrap.
    if (width < 0 || height < 0 || uint64_t(s_local_view.x) + s_local_view.w > uint64_t(width) ||
        uint64_t(s_local_view.y) + s_local_view.h > uint64_t(height))
        return 0;
    if (x)
        *x = int(s_local_view.x);
    if (y)
        *y = int(s_local_view.y);
    if (w)
        *w = int(s_local_view.w);
    if (h)
        *h = int(s_local_view.h);
    return 1;
}

extern "C" void psx_netplay_local_view_clear(void) { s_local_view = LocalView{}; }

extern "C" int psx_netplay_remote_lead(void)
{
    if (!np_active())
        return 0;
    RNetSessionStats st;
    rnet_session_get_stats(g_np.session, &st);
    return st.remote_lead;
}

extern "C" int psx_netplay_input_delay(void)
{
    if (!np_active())
        return 2;
    RNetSessionStats st;
    rnet_session_get_stats(g_np.session, &st);
    // A delay of 0 in the statistics is reported as 2, the same answer as without a session.
    return st.delay ? st.delay : 2;
}

// Tells whether to drop this peer's own view because the remote side has run ahead. Start and end
// differ, to avoid flicker: with D = 2, shedding starts at a lead of 6 and ends at a lead of 3 or
// less once the hold has passed.
extern "C" int psx_netplay_local_view_shed(void)
{
    if (!np_active() || !psx_env_get(&s_view_shed))
        return 0;
    const int lead = psx_netplay_remote_lead();
    const int d = psx_netplay_input_delay();
    const uint32_t tick = rnet_session_sim_tick(g_np.session);
    const uint8_t before = s_shed.shedding;
    if (lead - d >= 4) {
        if (!before)
            s_shed.checks_shed = 0;
        s_shed.shedding = 1;
        // Renewed at each call while the lead is this large, so the 60 ticks count from the last
        // such call.
        s_shed.hold_until = tick + 60;
    } else if (s_shed.shedding) {
        if (int32_t(tick - s_shed.hold_until) < 0 || lead - d >= 2) {
            // A pending hold is at most 60 ticks away, so a larger distance means the tick count
            // went back or the hold has passed and wrapped. Either way a new hold of 60 ticks
            // begins, the second case because the lead is still too large to end shedding.
            if (s_shed.hold_until - tick >= 121)
                s_shed.hold_until = tick + 60;
        } else {
            s_shed.shedding = 0;
        }
    }
    if (before != s_shed.shedding)
        std::fprintf(stderr, "velmora: netplay own view %s (sim=%u remote_lead=%d D=%d; %llu checks shed)\n",
                     s_shed.shedding ? "SHED: this peer is behind, presenting the shared frame" : "restored: caught up",
                     tick, lead, d, s_shed.checks_shed);
    if (s_shed.shedding)
        ++s_shed.checks_shed;
    return s_shed.shedding;
}

extern "C" int psx_netplay_input_desync(uint32_t* tick, uint32_t* local_hash, uint32_t* remote_hash)
{
    return np_active() ? rnet_session_input_desync(g_np.session, tick, local_hash, remote_hash) : 0;
}

extern "C" int psx_netplay_peer_disconnected(int timeout_ms)
{
    // A negative time-out becomes 0, since the cast to unsigned would turn it into an enormous
    // one.
    return np_active() ? rnet_session_peer_disconnected(g_np.session, uint64_t(timeout_ms < 0 ? 0 : timeout_ms)) : 0;
}

extern "C" void psx_netplay_touch_peer_liveness(void)
{
    if (np_active())
        rnet_session_touch_peer_liveness(g_np.session);
}

// 0 means that no time-out applies at the moment. Without a session the answer is the default of
// 1500.
extern "C" int psx_netplay_running_liveness_timeout_ms(void)
{
    if (!np_active())
        return 1500;
    // Boot and the first ticks wait on peers by design: no time-out while they do. A game frozen at
    // its prediction limit waits for a peer's input, which a peer that is gone never sends: that
    // wait keeps the time-out.
    if (rnet_session_sim_tick(g_np.session) < 48)
        return 0;
    const char* tag = np_sched_admit_stall_tag();
    if (tag && (!std::strcmp(tag, "boot_tip_wait") || !std::strcmp(tag, "boot_dig0_wait")))
        return 0;
    return int(psx_env_get(&s_liveness));
}

extern "C" int np_pad_diag_enabled(void)
{
    static int announced = 0;
    const int log = int(psx_env_get(&s_pad_log));
    const int trace = int(psx_env_get(&s_pad_trace));
    if (!announced) {
        // Set at the first call whatever the switches say, so the announcement is considered once
        // per process.
        announced = 1;
        if (log)
            std::fprintf(stderr, "velmora: rb pad-log ON (PSX_RB_PAD_LOG=1 \u2014 local edges + SIO apply; Start = "
                                 "bit3 \u2192 buttons=fff7)\n");
        if (trace)
            std::fprintf(stderr, "velmora: rb pad-trace ON (PSX_RB_PAD_TRACE=1 \u2014 dev/stage/tip/sio + VERDICT "
                                 "tags for Start doubles)\n");
    }
    return log || trace;
}

extern "C" void np_pad_log_edge(const char* name, int seat, uint32_t tick, uint16_t old_buttons, uint16_t new_buttons)
{
    if (old_buttons == new_buttons || !np_pad_diag_enabled())
        return;
    const uint16_t press = old_buttons & uint16_t(~new_buttons);
    const uint16_t release = new_buttons & uint16_t(~old_buttons);
    std::fprintf(stderr, "velmora: rb pad-edge %s slot=%d sim=%u buttons=%04x\u2192%04x press=%04x release=%04x%s%s\n",
                 name ? name : "?", seat, tick, old_buttons, new_buttons, press, release,
                 (press & kStart) ? " START\u2193" : "", (release & kStart) ? " START\u2191" : "");
    // Only edges from the local player's side feed the Start timing. The "sio" edges are left out,
    // as they show the same press again when it is applied.
    if (psx_env_get(&s_pad_trace) && seat == g_np.local_seat && name &&
        (!std::strcmp(name, "local") || !std::strcmp(name, "stage") || !std::strcmp(name, "dev"))) {
        if (press & kStart)
            np_pad_trace_start_down(name, tick);
        if (release & kStart)
            np_pad_trace_start_up(tick);
    }
}

// The text lives in one static buffer that the next call overwrites. Use it at once and don't keep
// the pointer.
extern "C" const char* np_pad_trace_ctx(void)
{
    static char ctx[96];
    return trace_context(ctx, sizeof ctx);
}

// A Start press soon after a release: the capture saw a bounce, or several Start periods.
extern "C" void np_pad_trace_start_down(const char* source, uint32_t tick)
{
    const char* src = source ? source : "?";
    if (s_dbg.start_release_valid) {
        // Release at 100 and press at 102 give a gap of 2, reported as a pulse. A press at 130
        // gives 30, a multipress, and above 60 nothing is printed.
        const uint32_t gap = tick - s_dbg.start_release_tick;
        if (gap <= 2)
            std::fprintf(stderr,
                         "velmora: rb pad-trace VERDICT pulse src=%s sim=%u gap_after_up=%u (bounce/debounce hole "
                         "\u22642) %s\n",
                         src, tick, gap, np_pad_trace_ctx());
        else if (gap <= 60)
            std::fprintf(stderr,
                         "velmora: rb pad-trace VERDICT multipress src=%s sim=%u gap_after_up=%u (capture saw "
                         "multiple Start periods) %s\n",
                         src, tick, gap, np_pad_trace_ctx());
        // Each release is judged against one press only, so a second report of that press from
        // another source prints no further verdict.
        s_dbg.start_release_valid = 0;
    }
    if (!std::strcmp(src, "stage")) {
        s_dbg.start_press_stage_tick = tick;
        s_dbg.start_press_stage_valid = 1;
    }
}

extern "C" void np_pad_trace_start_up(uint32_t tick)
{
    s_dbg.start_release_tick = tick;
    s_dbg.start_release_valid = 1;
}

extern "C" int np_pad_trace_enabled(void) { return pad_trace_on() ? 1 : 0; }

extern "C" void np_pad_trace_tip(uint32_t sim, uint32_t wire, uint16_t buttons)
{
    if (!pad_trace_on())
        return;
    const uint16_t prev = s_dbg.have_tip ? s_dbg.tip_prev : 0xFFFF;
    // Stored before the comparison can return, so prev is the last value produced even if it was
    // never printed.
    s_dbg.tip_prev = buttons;
    s_dbg.have_tip = 1;
    if (prev == buttons)
        return;
    char marks[32];
    std::fprintf(stderr,
                 "velmora: rb pad-trace tip-produce sim=%u wire=%u buttons=%04x\u2192%04x%s path=replay/finish %s\n",
                 sim, wire, prev, buttons, start_marks(prev, buttons, marks, sizeof marks), np_pad_trace_ctx());
}

extern "C" void psx_netplay_pad_trace_dev(int card, int fallback, int sdl_start, uint16_t buttons)
{
    if (!np_active() || !pad_trace_on())
        return;
    const uint16_t prev = s_dbg.have_dev ? s_dbg.dev_prev : 0xFFFF;
    const bool first = !s_dbg.have_dev;
    s_dbg.dev_prev = buttons;
    s_dbg.have_dev = 1;
    // The first call prints even when nothing is pressed, which gives the trace a starting point.
    if (!first && prev == buttons)
        return;
    const uint32_t tick = sim_tick();
    char marks[32];
    std::fprintf(stderr,
                 "velmora: rb pad-trace dev sim=%u ms=%u card=%d fallback=%d sdl_start=%d start_bit=%d "
                 "buttons=%04x\u2192%04x%s %s\n",
                 tick, unsigned(rnet_os_monotonic_ms()), card, fallback, sdl_start, (buttons & kStart) ? 1 : 0, prev,
                 buttons, start_marks(prev, buttons, marks, sizeof marks), np_pad_trace_ctx());
    // Only Start edges go on to the timing check. A call with unchanged buttons has already
    // returned, except for the first one.
    if ((prev & kStart) && !(buttons & kStart))
        np_pad_trace_start_down("dev", tick);
    else if (!(prev & kStart) && (buttons & kStart))
        np_pad_trace_start_up(tick);
}

extern "C" void quick_start_filter(uint32_t tick, uint32_t local_seat, PsxNetPad* pad)
{
    // Seat 0 alone is driven, and the decisions below need guest RAM to read.
    if (local_seat != 0 || !pad || !g_psx_ram)
        return;
    // A tick below the last one is a new session, but not while a rollback replay re-runs ticks.
    if (!qs.started || (tick < qs.last_tick && !psx_netplay_is_resimulating())) {
        qs = QuickStart{};
        qs.started = 1;
        qs.start_tick = qs.last_tick = tick;
    } else {
        qs.last_tick = tick;
        // In phase 3 the pad is left untouched, so the player has control again.
        if (qs.phase == 3)
            return;
        // Gives up after 3600 ticks, so a game that never reaches the expected state doesn't keep
        // the pad blocked.
        if (tick - qs.start_tick > 3600) {
            qs.phase = 3;
            return;
        }
    }
    if (tick < qs.hold_until) {
        pad->buttons = qs.held;
        return;
    }
    // Between holds all buttons are released, whatever the player presses. The gap lets the next
    // press arrive as a new edge.
    pad->buttons = 0xFFFF;
    if (tick < qs.next_check)
        return;
    const uint16_t s = guest_u16(0x8012732C);
    const uint16_t r = guest_u16(0x801273D8);
    const uint8_t c = g_psx_ram[0x800B7541u & g_psx_ram_mask];
    switch (qs.phase) {
    case 0:
        if (s == 4 && r == 1) {
            qs.phase = 1;
            qs.next_check = tick + 10;
        } else if (s == 1 && r != 0) {
            // Start is down for 12 ticks and the next look comes after 60, so it is released for
            // 48 ticks before it can be pressed again.
            quick_start_hold(pad, 0xFFF7, tick, 12);
            qs.next_check = tick + 60;
        } else {
            qs.next_check = tick + 5;
        }
        break;
    case 1:
        if (s != 4) {
            qs.phase = s == 1 ? 0 : 3;
        } else if (c == 1) {
            // Start goes down for 12 ticks, and phase 2 looks at the result 42 ticks after the
            // decision.
            quick_start_hold(pad, 0xFFF7, tick, 12);
            qs.next_check = tick + 42;
            qs.phase = 2;
        } else {
            // 0xFFBF has bit 6 low, which is Down in the console's pad layout. It is held for 6
            // ticks and c is read again after 26.
            quick_start_hold(pad, 0xFFBF, tick, 6);
            qs.next_check = tick + 26;
        }
        break;
    case 2:
        // When s has left 4 the press worked and the filter is finished. While it is still 4,
        // phase 1 takes over at the next tick and tries again.
        qs.phase = s != 4 ? 3 : 1;
        break;
    default:
        break;
    }
}

extern "C" void quick_start_install(void) { psx_netplay_set_local_pad_filter(quick_start_filter); }

// A snapshot brings back the serial pads of an earlier tick while the player may still hold
// buttons now: what is held now stays held, and the trackers restart from the restored state.
extern "C" void psx_netplay_on_rb_snap_loaded(void)
{
    uint16_t restored[2];
    for (int slot = 0; slot < 2; ++slot) {
        // The edge trackers take the restored buttons, so the next apply is compared with what the
        // port now holds and not with a tick that was rolled back.
        restored[slot] = sio_get_pad_buttons_slot(slot);
        s_dbg.seat_prev[slot] = restored[slot];
        s_dbg.seat_have[slot] = 1;
        s_dbg.apply_count[slot] = 0;
    }
    const int seat = g_np.local_seat;
    // With no sample there is nothing to merge. A seat above 1 goes on, because its trackers still
    // have to be dropped below.
    if (!g_np.staged_valid && !g_np.live_valid && seat < 2)
        return;
    const uint16_t sample = g_np.staged_valid ? g_np.staged.buttons : g_np.live_valid ? g_np.live.buttons : 0xFFFF;
    if (seat > 1) {
        s_dbg.have_local = s_dbg.have_live = s_dbg.have_dev = s_dbg.have_tip = 0;
        return;
    }
    const int port = psx_netplay_local_port();
    // Without port 0 or 1 for the local player, the seat number serves as the slot; it is below 2
    // here.
    const int slot = port == 0 || port == 1 ? port : seat;
    // With active-low bits, AND keeps a button down if either side has it down: restored fff7 and
    // sample bfff give bff7.
    const uint16_t merged = uint16_t(sample & restored[slot]);
    if (merged != restored[slot])
        sio_set_pad_state_slot(slot, merged);
    if (np_pad_diag_enabled())
        std::fprintf(stderr,
                     "velmora: rb snap-load pad continuity slot=%d sdl=%04x sample=%04x seed=%04x sio=%04x "
                     "merged=%04x\n",
                     slot, g_np.live_valid ? g_np.live.buttons : 0xFFFF, sample, restored[slot],
                     sio_get_pad_buttons_slot(slot), merged);
    if (psx_start_consumer_enabled())
        psx_start_consumer_note(slot, int(sim_tick()), merged);
    // The trackers start from what the player holds now, so a button held across the rollback
    // isn't logged as a new press.
    s_dbg.local_prev = s_dbg.live_prev = s_dbg.dev_prev = s_dbg.tip_prev = sample;
    s_dbg.have_local = s_dbg.have_live = s_dbg.have_dev = s_dbg.have_tip = 1;
    // Start times noted before the load belong to the abandoned run of ticks and would give false
    // verdicts.
    s_dbg.start_press_stage_valid = 0;
    s_dbg.start_release_valid = 0;
}
