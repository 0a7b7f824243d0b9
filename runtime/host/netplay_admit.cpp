// Netplay tick admission on the main thread and the host's netplay glue around it.
#include "host/netplay_admit.h"

#include <SDL.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/frame_pacing.h"
#include "host/host_frame.h"
#include "host/host_message.h"
#include "host/host_services.h"
#include "host/host_state.h"
#include "host/netplay_present.h"
#include "host/session.h"
#include "input/player_input.h"
#include "psx/crash_report.h"
#include "psx/cycles.h"
#include "psx/freeze_watchdog.h"
#include "psx/gpu_ws_config.h"
#include "psx/lobby.h"
#include "psx/mod_api.h"
#include "psx/mod_runtime.h"
#include "psx/netplay.h"
#include "psx/netplay_config.h"
#include "psx/netplay_frame.h"
#include "psx/netplay_session.h"
#include "psx/netplay_texts.h"
#include "psx/rb_engine.h"
#include "psx/rnet_os.h"
#include "psx/scheduler.h"

extern "C" void shutdown_runtime(void);

extern "C" {
const char* g_netplay_exit_reason_text = nullptr;
}

namespace {

constexpr uint32_t kBootMismatchHoldMs = 3000;
// Counted from entry to netplay_barrier_admit, and applied only in a load barrier or while the
// link is not yet running. A running match is bounded by stall_limit_ms instead.
constexpr uint64_t kHardTimeoutMs = 90000;
constexpr uint64_t kWaitLineEveryMs = 2000;

char s_start_why[192];
bool s_desync_logged = false;
uint32_t s_stall_limit_ms = 0;

uint64_t real_ticks_ms() { return SDL_GetTicks64(); }
// A slot of -1 makes netplay_transform_local_pad refuse, so the pad is sent as it was built when
// no mod input is active or the local side is a spectator.
int real_pad_transform_slot()
{
    if (!VelmoraV4::mod_runtime_netplay_input_active() || psx_netplay_is_spectator())
        return -1;
    return psx_netplay_local_slot();
}
void real_delay_ms(uint32_t ms) { SDL_Delay(ms); }

// Filled by position, so the order must match the fields of NetplayAdmitOps. Two entries of the
// same type could be swapped without a compile error.
const NetplayAdmitOps kRealOps = {
    real_ticks_ms,
    psx_host_mono_ms,
    psx_netplay_active,
    psx_netplay_is_running,
    psx_netplay_admit_wait_info,
    psx_netplay_pump,
    psx_netplay_touch_peer_liveness,
    psx_netplay_peer_disconnected,
    psx_netplay_in_load_barrier,
    psx_netplay_running_liveness_timeout_ms,
    psx_netplay_rb_boot_dig0_mismatch_since_ms,
    psx_netplay_consume_load_apply_failed,
    psx_netplay_link_diag,
    psx_lobby_pump,
    psx_netplay_input_desync,
    psx_netplay_needs_local_sample,
    psx_netplay_rb_tip_holding,
    psx_netplay_stage_local,
    psx_netplay_poll_admit,
    psx_netplay_rb_flush_resume,
    psx_netplay_wait_recv,
    real_delay_ms,
    netplay_soft_exit,
    real_pad_transform_slot,
    psx_netplay_content_refusal,
};
const NetplayAdmitOps* s_ops = &kRealOps;

uint32_t stall_limit_ms()
{
    // Zero marks a limit that has not been read. The parser never returns 0, so the environment is
    // read once and then not again until netplay_admit_reset_for_tests.
    if (s_stall_limit_ms == 0)
        s_stall_limit_ms = netplay_admit_stall_limit_parse(std::getenv("PSX_NET_ADMIT_STALL_MS"));
    return s_stall_limit_ms;
}

// A present pad with nothing held: buttons are active-low, so 0xFFFF means all released, and 0x80
// centres each axis.
PsxNetPad neutral_pad()
{
    PsxNetPad pad{};
    pad.buttons = 0xFFFF;
    std::memset(pad.stick, 0x80, sizeof pad.stick);
    pad.mode = 1;
    pad.present = 1;
    return pad;
}

// Tries the player's own port, then the other one (port ^ 1 swaps 0 and 1), then a neutral pad.
// Input therefore still flows when a controller is missing or sits on the other port; used and
// fallback go only to the trace.
PsxNetPad capture_human_pad()
{
    int port = psx_netplay_input_player();
    if (port != 0 && port != 1)
        port = 0;
    int slot = psx_netplay_local_slot();
    if (slot < 0)
        slot = port;
    PsxNetPad pad{};
    int used = port;
    int fallback = 0;
    if (capture_pad_slot_exclusive(port, &pad, slot)) {
        pad.present = 1;
        psx_netplay_normalize_pad(&pad);
    } else if (capture_pad_slot_exclusive(port ^ 1, &pad, slot)) {
        used = port ^ 1;
        fallback = 1;
        pad.present = 1;
        psx_netplay_normalize_pad(&pad);
    } else {
        fallback = 1;
        pad = neutral_pad();
        psx_netplay_normalize_pad(&pad);
    }
    psx_netplay_pad_trace_dev(used, fallback, capture_local_human_pad_start_probe(pad, used), pad.buttons);
    return pad;
}

// A pad_word of 0 or more is a ready-made button word and wins over real devices. A negative one
// means live input, or idle input when there is no window.
PsxNetPad build_pad(int pad_word)
{
    if (pad_word >= 0)
        return netplay_synthetic_pad(uint16_t(pad_word));
    if (!g_headless)
        return capture_human_pad();
    // The synthetic form with nothing pressed takes its mode from the player's settings and the
    // mod policy, while neutral_pad is fixed at mode 1.
    return g_netplay_content_negotiation ? netplay_synthetic_pad(0xFFFF) : neutral_pad();
}

void print_watch_line(const char* what)
{
    char label[128] = {0};
    uint32_t sim = 0;
    int32_t lead = 0;
    s_ops->wait_info(label, sizeof label, &sim, &lead);
    std::fprintf(stderr, "velmora: netplay %s timeout sim=%u stall=%s lead=%d \xE2\x80\x94 returning to lobby\n", what,
                 sim, label[0] ? label : "?", lead);
}

// A soft exit inside the loop: true when the loop must be left (a lobby return is pending).
bool exit_session(const char* reason)
{
    s_ops->soft_exit(reason);
    // Without a lobby, netplay_soft_exit ends the process, so with the real operations this line
    // is reached only after a return to the lobby was requested.
    return psx_return_to_lobby_requested() != 0;
}

// Drains the window's events; true when the loop must be left.
bool drain_window_events()
{
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        // The input sink sees an event first, and one that it consumes does not reach the
        // window-close and Escape checks.
        if (psx_host_input_sink_dispatch(&e))
            continue;
        if (e.type == SDL_QUIT) {
            if (exit_session("sdl_window_close"))
                return true;
        } else if (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_ESCAPE) {
            if (exit_session("netplay_barrier_escape"))
                return true;
        } else if (e.type == SDL_CONTROLLERDEVICEADDED || e.type == SDL_CONTROLLERDEVICEREMOVED) {
            refresh_player_devices();
        }
    }
    if (!psx_start_bisect_no_gc_update_in_admit())
        SDL_GameControllerUpdate();
    return false;
}

}  // namespace

// Keeps the pointer, not a copy, so the table must outlive its use here. Null restores the real
// operations.
void netplay_admit_set_ops(const NetplayAdmitOps* ops) { s_ops = ops ? ops : &kRealOps; }

void netplay_admit_reset_for_tests(void)
{
    s_desync_logged = false;
    s_stall_limit_ms = 0;
}

// Returns a limit in milliseconds from 2000 to 600000, or 20000 for missing, malformed or
// out-of-range text. "5000" gives 5000, while "5000ms", "1500" and "-1" give 20000.
uint32_t netplay_admit_stall_limit_parse(const char* text)
{
    if (!text || !*text)
        return 20000;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    // strtoull accepts a minus sign and wraps the value, so a leading one is refused by its
    // character. Testing *end rejects trailing text, and errno catches overflow.
    if (errno || *end || text[0] == '-' || v < 2000 || v > 600000)
        return 20000;
    return uint32_t(v);
}

// Runs the mod transform on a copy and writes back only when it succeeds, so a false return leaves
// the pad untouched. netplay_barrier_admit ignores the result and sends the pad either way.
bool netplay_transform_local_pad(PsxNetPad* pad, int slot, int pad_word)
{
    if (!pad || (slot != 0 && slot != 1))
        return false;
    VIDOdePadFrame frame{};
    frame.struct_size = sizeof frame;
    frame.player = uint32_t(slot);
    frame.buttons = pad->buttons;
    frame.lx = pad->stick[0];
    frame.ly = pad->stick[1];
    frame.rx = pad->stick[2];
    frame.ry = pad->stick[3];
    frame.pad_type = pad->mode;
    frame.netplay_word = uint32_t(pad_word);
    // Only live input has device extras to fetch. A scripted word leaves the flags and extra words
    // at zero.
    if (pad_word < 0) {
        int port = psx_netplay_input_player();
        if (port < 0)
            port = 0;
        pad_ext_host_table().host_extras(nullptr, port, &frame.flags, &frame.extra[0], &frame.extra[1]);
    }
    const VIDOdePadOutput in{40, pad->buttons, pad->mode, pad->stick[0], pad->stick[1], pad->stick[2], pad->stick[3],
                             {0, 0, 0}};
    VIDOdePadOutput out{};
    if (!mod_pad_transform_run(slot, &frame, &in, &out))
        return false;
    pad->buttons = uint16_t(out.buttons);
    pad->mode = uint8_t(out.pad_type);
    // Mode 0 centres the sticks whatever axes the transform returned, so stale stick values are
    // not sent with it.
    if (pad->mode == 0) {
        std::memset(pad->stick, 0x80, sizeof pad->stick);
    } else if (pad->mode == 3) {
        // A NeGcon keeps its twist in LX and carries its other three axes in the extra words.
        pad->stick[0] = uint8_t(out.lx);
        pad->stick[1] = uint8_t(out.extra[2]);
        pad->stick[2] = uint8_t(out.extra[0]);
        pad->stick[3] = uint8_t(out.extra[1]);
    } else {
        pad->stick[0] = uint8_t(out.lx);
        pad->stick[1] = uint8_t(out.ly);
        pad->stick[2] = uint8_t(out.rx);
        pad->stick[3] = uint8_t(out.ry);
    }
    return true;
}

// Builds the local pad from a button word alone. The mode starts from the player's settings, a mod
// policy may change it, and mode 1 turns the direction buttons into full stick deflection.
PsxNetPad netplay_synthetic_pad(uint16_t w)
{
    const PlayerInput& p1 = g_players[1];
    uint32_t mode = (p1.device_kind == 0 && dev_any_input_enabled()) ? 1u : uint32_t(p1.pad_mode);
    if (g_mod_controller_policy[0].policy) {
        VIDOdeControllerPolicyQuery q{};
        q.struct_size = sizeof q;
        q.player = 1;
        q.port = 0;
        // The policy is offered only 1 or 2, with any other stored mode shown as 1. An answer
        // outside that pair is logged, and the earlier mode is kept.
        q.current_mode = q.proposed_mode = mode == 2 ? 2 : 1;
        q.stick_moved = 0;
        q.dpad_active = (w & 0x00F0) != 0x00F0;
        q.buttons = w;
        q.lx = q.ly = q.rx = q.ry = 0x80;
        const uint32_t answer = g_mod_controller_policy[0].policy(&q);
        if (answer == 1 || answer == 2)
            mode = answer;
        else
            std::fprintf(stderr, "velmora: mod controller policy returned invalid mode %u (player %u)\n", answer, 1u);
    }
    PsxNetPad pad{};
    std::memset(pad.stick, 0x80, sizeof pad.stick);
    if (mode == 1) {
        const auto pressed = [w](uint16_t bit) { return (w & bit) == 0; };
        // A clear bit means pressed. For 0xFFDF bit 0x0020 is clear, so the first axis becomes 255
        // and the second stays at 0x80. If opposite directions are held, the one tested first
        // wins.
        pad.stick[0] = pressed(0x0020) ? 255 : pressed(0x0080) ? 0 : 0x80;
        pad.stick[1] = pressed(0x0040) ? 255 : pressed(0x0010) ? 0 : 0x80;
    }
    pad.buttons = w;
    // A wheel sends 2 whatever the policy chose. Otherwise mode 1 is sent as 1 and the rest as 0,
    // so a policy answer of 2 does not go out as 2.
    pad.mode = p1.is_wheel ? 2 : mode == 1 ? 1 : 0;
    pad.present = 1;
    return pad;
}

// Holds the main thread until the next netplay tick may run. Each pass pumps the link, checks for
// reasons to end the match, stages local input and asks for admission; it leaves when the tick is
// admitted or a lobby return is pending. Outside netplay it returns at once.
extern "C" void netplay_barrier_admit(int pad_word)
{
    const NetplayAdmitOps& ops = *s_ops;
    if (!ops.active())
        return;
    SDL_PumpEvents();
    SDL_FlushEvent(SDL_QUIT);
    const uint64_t entry = ops.ticks_ms();

    const uint64_t timing_start = netplay_timing_admit_begin();

    // Each way out of the loop must reach the matching call after it, so exits use break. A return
    // from inside would leave the heartbeat paused.
    freeze_heartbeat_set_paused(1);
    bool first_pass = true;
    bool stall_started = false;
    bool lead_seen = false;
    uint64_t stall_since = 0;
    int32_t lead_max = 0;
    uint64_t last_wait_line = entry;
    for (;;) {
        const uint64_t now = ops.ticks_ms();
        const bool running = ops.running() != 0;
        if (running) {
            if (!stall_started) {
                stall_started = true;
                stall_since = now;
            }
            char label[128];
            uint32_t sim = 0;
            int32_t lead = 0;
            ops.wait_info(label, sizeof label, &sim, &lead);
            if (!lead_seen) {
                lead_seen = true;
                lead_max = lead;
            } else if (lead > lead_max) {
                // A new highest lead counts as progress and restarts the stall clock. If the lead
                // goes 3, 5, 4, the clock restarts at 5 but not at 4.
                lead_max = lead;
                stall_since = now;
            }
        }
        ops.pump();
        if (first_pass)
            ops.touch_liveness();
        first_pass = false;

        const bool in_barrier = ops.in_load_barrier() != 0;
        // Asked before the disconnect test, so a peer that left over different content is reported
        // with that reason and not as a plain disconnect.
        if (const char* refusal = ops.content_refusal()) {
            if (exit_session(refusal))
                break;
        }
        // The running timeout applies only to a match that is up and outside a load barrier. While
        // linking or loading, 0 is passed instead.
        if (ops.peer_disconnected((in_barrier || !running) ? 0 : ops.liveness_timeout_ms())) {
            if (exit_session("netplay_peer_disconnect"))
                break;
        }
        if (netplay_boot_mismatch_final(uint32_t(ops.boot_mismatch_since_ms()), uint32_t(ops.mono_ms()),
                                        kBootMismatchHoldMs)) {
            std::fprintf(stderr, "velmora: netplay boot digest mismatch held %u ms \xE2\x80\x94 returning to lobby\n",
                         unsigned(kBootMismatchHoldMs));
            if (exit_session("netplay_boot_mismatch"))
                break;
        }
        if (ops.load_apply_failed()) {
            if (exit_session("netplay_load_failed"))
                break;
        }
        const uint64_t waited = now - entry;
        if (waited >= kHardTimeoutMs && in_barrier) {
            print_watch_line("state barrier");
            if (exit_session("netplay_load_stall"))
                break;
        } else if (waited >= kHardTimeoutMs && !running) {
            print_watch_line("link stall");
            if (exit_session("netplay_link_stall"))
                break;
        }
        // Loads are left out, since they have the longer limit above. The clock starts at the
        // first running pass, so time spent linking does not count towards the stall.
        if (running && !in_barrier && stall_started && now - stall_since >= stall_limit_ms()) {
            print_watch_line("admit stall");
            if (exit_session("netplay_admit_stall"))
                break;
        } else if (now - last_wait_line >= kWaitLineEveryMs) {
            last_wait_line = now;
            char label[128] = {0};
            uint32_t sim = 0;
            int32_t lead = 0;
            ops.wait_info(label, sizeof label, &sim, &lead);
            const uint64_t for_ms = (running && stall_started) ? now - stall_since : now - entry;
            std::fprintf(stderr, "velmora: netplay admit waiting sim=%u stall=%s lead=%d (%llums%s)\n", sim,
                         label[0] ? label : "?", lead, static_cast<unsigned long long>(for_ms),
                         running ? "" : ", linking");
            if (!running) {
                char diag[320] = {0};
                ops.link_diag(diag, sizeof diag);
                std::fprintf(stderr, "velmora: netplay link not up: %s\n", diag);
            }
        }

        ops.lobby_pump();

        uint32_t tick = 0, local_word = 0, remote_word = 0;
        if (ops.input_desync(&tick, &local_word, &remote_word)) {
            // Reports a desync once. The flag is cleared when a tick is admitted, so a later
            // desync is logged again while the waiting passes stay quiet.
            if (!s_desync_logged) {
                s_desync_logged = true;
                std::printf("velmora: netplay INPUT desync tick=%u local=%08x remote=%08x \xE2\x80\x94 stalled\n", tick,
                            local_word, remote_word);
                std::fflush(stdout);
            }
            ops.delay_ms(16);
            continue;
        }

        // Staging comes before the admission test below, so input captured in this pass can
        // already count for it. The pad is also rebuilt while the tip is held, unless the bisect
        // switch turns that off.
        if (ops.needs_local_sample() || (ops.tip_holding() && !psx_start_bisect_no_tiphold_capture())) {
            PsxNetPad pad = build_pad(pad_word);
            netplay_transform_local_pad(&pad, ops.pad_transform_slot(), pad_word);
            ops.stage_local(&pad);
        } else if (!g_headless && psx_start_bisect_spin_log()) {
            const int tip = ops.tip_holding();
            psx_start_bisect_log("spin", psx_netplay_sim_tick(), local_host_start_pressed(psx_netplay_input_player()),
                                 -1, -1, -1, !tip, tip, psx_netplay_is_resimulating());
        }

        if (ops.poll_admit()) {
            s_desync_logged = false;
            netplay_timing_admit_end(timing_start);
            break;
        }

        // The heartbeat runs only around flush_resume and is paused again for the rest of the
        // wait.
        freeze_heartbeat_set_paused(0);
        ops.flush_resume();
        freeze_heartbeat_set_paused(1);

        if (!g_headless && drain_window_events())
            break;
        if (psx_return_to_lobby_requested())
            break;

        if (ops.tip_holding() || psx_netplay_rb_media_kf_busy() ||
            (psx_netplay_rb_fmv_media_active() && psx_netplay_rb_active() && !psx_netplay_rb_is_resimulating()))
            netplay_hold_last_present_tick();

        ops.wait_recv(1);
        starvation_watchdog_heartbeat();
    }
    freeze_heartbeat_set_paused(0);
}

// Ends the session for the given reason. The reason is settled first, then the link is shut down,
// and last comes either a request to return to the lobby or the end of the process, in which case
// this does not return.
extern "C" void netplay_soft_exit(const char* reason)
{
    // A peer that left over a difference both sides found is reported by that difference.
    if (reason && std::strcmp(reason, "netplay_peer_disconnect") == 0) {
        // Both questions are asked before psx_netplay_shutdown, while the session state they
        // depend on is still there.
        if (const char* refusal = psx_netplay_content_refusal())
            reason = refusal;
        else if (psx_netplay_rb_boot_dig0_mismatch_since_ms())
            reason = "netplay_boot_mismatch";
    }
    g_netplay_exit_reason_text = netplay_exit_reason_text(reason);
    psx_crash_trace_set_exit_origin(reason);
    // Clears the flag before the cadence is applied again, so the vsync setting that netplay had
    // overridden can take effect.
    if (g_netplay_vsync_forced_off) {
        g_netplay_vsync_forced_off = 0;
        apply_present_cadence();
    }
    psx_netplay_shutdown();
    if (g_netplay_from_lobby) {
        std::printf("velmora: netplay ended (%s) \xE2\x80\x94 returning to lobby\n", reason ? reason : "?");
        std::fflush(stdout);
        psx_request_return_to_lobby();
        return;
    }
    // Without a lobby to return to, the process ends: with status 1 when the match failed.
    const int status = netplay_exit_reason_failed(reason);
    if (g_netplay_exit_reason_text)
        std::fprintf(stderr, status ? "velmora: ERROR: %s\n" : "velmora: %s\n", g_netplay_exit_reason_text);
    std::fflush(stdout);
    shutdown_runtime();
    std::exit(status);
}

// Splits at the last colon and resolves the host part. Returns -1 for a null argument, a missing
// colon or port, a host longer than 127 characters, or a port that is not a plain number below
// 65536; otherwise it returns the resolver's result.
int netplay_hostport_addr(const char* text, sockaddr_in* out)
{
    if (!text || !out)
        return -1;
    const char* colon = std::strrchr(text, ':');
    if (!colon)
        return -1;
    const size_t host_len = size_t(colon - text);
    const char* port_text = colon + 1;
    if (host_len > 127 || !*port_text)
        return -1;
    unsigned long port = 0;
    for (const char* p = port_text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return -1;
        port = port * 10 + unsigned(*p - '0');
        // Checked after each digit, so a long run of digits is refused before the sum can
        // overflow. "65535" passes and "65536" fails on its last digit.
        if (port >= 65536)
            return -1;
    }
    char host[128];
    std::memcpy(host, text, host_len);
    host[host_len] = 0;

    return rnet_os_resolve_sockaddr(host, uint16_t(port), out);
}

// Trims in place from the end, so "Address in use.\r\n" becomes "Address in use". The text must
// not be null; an empty one is left alone.
void netplay_trim_system_text(char* text)
{
    size_t n = std::strlen(text);
    while (n && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ' || text[n - 1] == '.'))
        text[--n] = 0;
}

// Turns a start code into a readable reason. For -3 it repeats the bind to learn why: status 0
// means the bind now works, 1 that it failed, 2 a bad bind address, 3 no socket and 4 a bad peer
// address. Other codes keep -1, meaning that nothing was probed.
void netplay_start_failure(int code, const PsxNetplayConfig& cfg)
{
    int status = -1;
    int sys_error = 0;
    char sys_text[160] = {0};
    char endpoint[32] = {0};
    if (code == -3) {
        sockaddr_in addr{};
        if (netplay_hostport_addr(cfg.bind, &addr) != 0) {
            status = 2;
        } else {
            char dotted[INET_ADDRSTRLEN] = {0};
            inet_ntop(AF_INET, &addr.sin_addr, dotted, sizeof dotted);
            std::snprintf(endpoint, sizeof endpoint, "%s:%u", dotted, unsigned(ntohs(addr.sin_port)));
            const int fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
            if (fd < 0) {
                status = 3;
                sys_error = errno;
            } else {
                status = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 ? 0 : 1;
                // errno is saved before the socket is closed, because close may overwrite it.
                if (status == 1)
                    sys_error = errno;
                ::close(fd);
            }
        }
        if (sys_error) {
            std::snprintf(sys_text, sizeof sys_text, "%s", std::strerror(sys_error));
            netplay_trim_system_text(sys_text);
        }
        // The peer is examined only after the bind succeeded, so status 4 cannot hide a local
        // cause.
        if (status == 0 && cfg.peer[0]) {
            sockaddr_in peer{};
            if (netplay_hostport_addr(cfg.peer, &peer) != 0 || peer.sin_port == 0)
                status = 4;
        }
    }
    netplay_start_failure_text(code, 1, endpoint[0] ? endpoint : cfg.bind, cfg.peer, status, sys_error, sys_text,
                               s_start_why, sizeof s_start_why);
    const bool has_sys = sys_text[0] != 0;
    std::fprintf(stderr, "velmora: netplay start failed (%d) \xE2\x80\x94 %s%s%s%s (slot=%d bind=%.63s peer=%.63s)\n", code,
                 s_start_why, has_sys ? " [system: " : "", sys_text, has_sys ? "]" : "", cfg.local_slot, cfg.bind,
                 cfg.peer);
}

const char* netplay_start_failure_why(void) { return s_start_why; }

void apply_netplay_local_viewport_aspect(bool on)
{
    // Switching off clears the GPU's local viewport but leaves the aspect as the last call set it.
    if (!on || g_netplay_local_viewport != 1 || g_netplay_local_viewport_aspect == 0) {
        gpu_ws_set_netplay_local_viewport(0, 0);
        return;
    }
    gpu_ws_set_netplay_local_viewport(1, psx_netplay_local_port());
    const auto fixed = [](int num, int den) {
        g_video_aspect_num = num;
        g_video_aspect_den = den;
        g_ws_adaptive_view = 0;
        std::printf("velmora: mod selected fixed display aspect %u:%u\n", unsigned(num), unsigned(den));
    };
    switch (g_netplay_local_viewport_aspect) {
    case 1:
        fixed(16, 9);
        break;
    case 2:
        fixed(21, 9);
        break;
    case 3:
        fixed(16, 9);
        // The adaptive settings must follow fixed, which clears g_ws_adaptive_view. The result
        // starts at 16:9 and may widen to 21:9.
        g_ws_adaptive_max_num = 21;
        g_ws_adaptive_max_den = 9;
        g_ws_adaptive_view = 1;
        std::printf("velmora: mod selected adaptive display aspect (initial %d:%d, range 4:3 through %u:%u)\n", 16, 9,
                    21u, 9u);
        break;
    case 4:
        // Keeps 21:9 if the current aspect has that shape and otherwise uses 16:9.
        // Cross-multiplying also matches the reduced form: 7:3 gives 63 on both sides.
        if (g_video_aspect_num * 9 == g_video_aspect_den * 21)
            fixed(21, 9);
        else
            fixed(16, 9);
        break;
    default:
        break;
    }
}
