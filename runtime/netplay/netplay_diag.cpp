// Netplay diagnostics: the JSON-lines sample file, the link line and the admit wait text the host
// shows while a tick waits. Main thread only.
#include "netplay_state.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "psx/rnet_os.h"
#include "psx/env_switch.h"
#include "psx/netplay_frame.h"
#include "psx/netplay_session.h"
#include "psx/np_sched.h"
#include "psx/rb_engine.h"
#include "psx/rnet_rtt_probe.h"

namespace {

// State of the one open sample file. start holds the g_np.starts value the file was opened for,
// and a difference between the two means the file belongs to an earlier session.
struct DiagFile {
    FILE* file;
    uint32_t start;
    int summary_written;
    uint64_t last_write;  // 0 = never; a real 0 is stored as 1
};
DiagFile s_diag;

// The result stays within 1..30, so callers can divide 1000 by it. "abc" gives 2, "0" gives 1,
// "5x" gives 5 and "100" gives 30.
int64_t rule_diag_hz(const char* v)
{
    if (!v || !*v)
        return 2;
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    if (end == v)
        return 2;
    return n < 1 ? 1 : n > 30 ? 30 : n;
}
PsxEnvSwitch s_diag_on{"PSX_NET_DIAG", psx_env_rule_on_when_set};
PsxEnvSwitch s_diag_hz{"PSX_NET_DIAG_HZ", rule_diag_hz};

// Quotes and backslashes escaped, control bytes dropped, cut to the buffer.
void json_text(char* out, size_t size, const char* in)
{
    size_t n = 0;
    for (const char* p = in ? in : ""; *p && n + 1 < size; ++p) {
        // Where char is signed, bytes from 0x80 up would compare below 0x20 and UTF-8 text would
        // lose them.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20)
            continue;
        if (c == '"' || c == '\\') {
            // An escape pair goes in whole or not at all, as a lone backslash at the end would
            // escape the closing quote of the JSON string. With size 4 and n at 2, a quote no
            // longer fits beside the terminator, so the text ends at two characters.
            if (n + 2 >= size)
                break;
            out[n++] = '\\';
        }
        out[n++] = char(c);
    }
    out[n] = '\0';
}

bool ice_session() { return g_np.online || g_np.ice_hub; }

// The order matters: a failed state is tested before the path, so a path still held in the stats
// does not hide the failure. States 3 and 4 (connected, completed) without a path read "unknown",
// earlier ones "pending".
const char* ice_path_text(const RNetSessionStats& st)
{
    if (!ice_session())
        return "lan";
    if (st.ice_state == 5)
        return "failed";
    if (st.ice_path[0])
        return st.ice_path;
    return st.ice_state == 3 || st.ice_state == 4 ? "unknown" : "pending";
}

const char* ice_state_text(const RNetSessionStats& st)
{
    const char* name = rnet_ice_state_name(int(st.ice_state));
    return name && *name ? name : "idle";
}

// Returns at once while the open file belongs to the current start. A new start closes the old
// file and truncates the same path, so only the latest session's lines remain. If the open fails,
// s_diag.file stays null and the next due tick tries again.
bool open_diag_file()
{
    if (s_diag.file && s_diag.start == g_np.starts)
        return true;
    if (s_diag.file) {
        std::fclose(s_diag.file);
        s_diag.file = nullptr;
    }
    // Made at every new file rather than once per process: the working folder may have changed.
    ::mkdir("saves", 0755);
    ::mkdir("saves/netplay", 0755);
    const char* path = "saves/netplay/net_diag.jsonl";
    FILE* f = std::fopen(path, "w");
    if (!f)
        return false;
    // Line buffering sends a record out at its newline, so the file can be followed while the
    // match runs.
    std::setvbuf(f, nullptr, _IOLBF, 0);
    s_diag.file = f;
    s_diag.start = g_np.starts;
    // Clearing both fields makes the caller write a new summary and treat the file as not yet
    // sampled.
    s_diag.summary_written = 0;
    s_diag.last_write = 0;
    std::fprintf(stderr, "psx_netplay: diag writing %s (PSX_NET_DIAG_HZ interval %ums)\n", path,
                 unsigned(1000 / psx_env_get(&s_diag_hz)));
    return true;
}

// Needs a file opened by open_diag_file. Text from the session, lobby and configuration is escaped
// into local buffers first, so a quote in a room name cannot break the line. The time is cut to 32
// bits and wraps after about 49 days.
void write_summary(const RNetSessionStats& st, uint64_t now)
{
    char match[64], server[280], room[96], bind[96], peer[96], stun[160], turn[160], path[32], local[120], remote[120];
    json_text(match, sizeof match, g_np.path_kind && *g_np.path_kind ? g_np.path_kind : "unknown");
    json_text(server, sizeof server, g_np.lobby_url);
    json_text(room, sizeof room, g_np.lobby_room);
    json_text(bind, sizeof bind, g_np.bind_text);
    json_text(peer, sizeof peer, g_np.peer_text);
    json_text(stun, sizeof stun, g_np.stun_host);
    json_text(turn, sizeof turn, g_np.turn_host);
    const char* ipath = ice_path_text(st);
    json_text(path, sizeof path, ipath);
    json_text(local, sizeof local, st.ice_local);
    json_text(remote, sizeof remote, st.ice_remote);
    std::fprintf(s_diag.file,
                 "{\"type\":\"summary\",\"t_ms\":%u,\"match\":\"%s\",\"lobby_server\":\"%s\",\"lobby_id\":\"%s\","
                 "\"is_host\":%d,\"slot\":%d,\"session_id\":%u,\"input_delay\":%d,\"force_input_relay\":%d,"
                 "\"transport\":\"%s\",\"bind\":\"%s\",\"peer\":\"%s\",\"turn_configured\":%d,\"stun_host\":\"%s\","
                 "\"stun_port\":%u,\"turn_host\":\"%s\",\"turn_port\":%u,\"ice_state\":\"%s\",\"ice_path\":\"%s\","
                 "\"ice_nat\":\"%s\",\"ice_local\":\"%s\",\"ice_remote\":\"%s\"}\n",
                 unsigned(now), match, server, room, g_np.is_host ? 1 : 0, g_np.local_seat, g_np.session_id,
                 g_np.input_delay, g_np.force_input_relay, g_np.online ? "ice" : "lan", bind, peer,
                 g_np.have_turn ? 1 : 0, stun, unsigned(g_np.stun_port), turn, unsigned(g_np.turn_port),
                 ice_state_text(st), path, np_diag_ice_nat(ipath), local, remote);
    s_diag.summary_written = 1;
}

// Uses the same clock and path text as the summary, so the two kinds of line can be matched.
// "turn" is 1 just when the path is "relay".
void write_sample(const RNetSessionStats& st, uint64_t now)
{
    char path[32], local[120], remote[120];
    const char* ipath = ice_path_text(st);
    json_text(path, sizeof path, ipath);
    json_text(local, sizeof local, st.ice_local);
    json_text(remote, sizeof remote, st.ice_remote);
    const char* stall = rnet_admit_stall_name(st.stall);
    std::fprintf(s_diag.file,
                 "{\"t_ms\":%u,\"slot\":%d,\"transport\":\"%s\",\"ice_state\":\"%s\",\"ice_path\":\"%s\","
                 "\"ice_nat\":\"%s\",\"turn\":%d,\"ice_local\":\"%s\",\"ice_remote\":\"%s\",\"running\":%d,"
                 "\"sim_tick\":%u,\"frames_finished\":%u,\"delay\":%u,\"stall\":\"%s\",\"stall_ms\":%u,"
                 "\"stall_max_ms\":%u,\"stall_streaks\":%u,\"consec_stalls\":%u,\"admit_ok\":%u,\"remote_lead\":%d,"
                 "\"remote_wire\":%u,\"peer_rx_age_ms\":%llu,\"peer_gone\":%d,\"desync\":%d,\"desync_tick\":%u,"
                 "\"state_busy\":%d,\"state_op\":%u,\"pkts_rx\":%u,\"input_sends\":%u}\n",
                 unsigned(now), g_np.local_seat, psx_netplay_transport_name(), ice_state_text(st), path,
                 np_diag_ice_nat(ipath), std::strcmp(ipath, "relay") == 0 ? 1 : 0, local, remote, int(st.running),
                 st.sim_tick, g_np.finished_frames, unsigned(st.delay), stall && *stall ? stall : "unknown",
                 st.stall_ms, st.stall_max_ms, st.stall_streaks, st.consec_stalls, st.admit_ok, st.remote_lead,
                 st.remote_wire, static_cast<unsigned long long>(st.peer_rx_age_ms), int(st.peer_gone),
                 int(st.desync), st.desync_tick, int(st.state_busy), unsigned(st.state_op), st.pkts_rx,
                 st.input_sends);
}

}  // namespace

// Runs from the pump, so it must be cheap when nothing is due: the switch, the ICE outcome and the
// interval are checked before any file work. The summary precedes the first sample in a file.
extern "C" void psx_netplay_diag_tick(void)
{
    if (!psx_env_get(&s_diag_on) || !np_active())
        return;
    RNetSessionStats st;
    rnet_session_get_stats(g_np.session, &st);
    const bool fresh_file = !s_diag.file || s_diag.start != g_np.starts;
    // An ICE session gets no file until its connection has succeeded or failed. The summary is
    // written once per file, and an earlier one would record a path still pending. A LAN session
    // has nothing to wait for.
    if ((fresh_file || !s_diag.summary_written) && ice_session()) {
        const bool outcome = st.ice_state == 5 || st.ice_state == 3 || st.ice_state == 4 ||
                             (st.ice_path[0] && std::strcmp(st.ice_path, "pending") != 0 &&
                              std::strcmp(st.ice_path, "unknown") != 0);
        if (!outcome)
            return;
    }
    const uint64_t now = rnet_os_monotonic_ms();
    // Whole milliseconds, rounded down: 2 Hz gives 500 and 3 Hz gives 333.
    const uint64_t interval = uint64_t(1000 / psx_env_get(&s_diag_hz));
    // The interval applies only once this file has its summary and a sample, so the first lines go
    // out without delay.
    if (!fresh_file && s_diag.summary_written && s_diag.last_write && now - s_diag.last_write < interval)
        return;
    if (!open_diag_file())
        return;
    if (!s_diag.summary_written)
        write_summary(st, now);
    write_sample(st, now);
    s_diag.last_write = now ? now : 1;
}

// Sorts a path name into the kind of route it stands for: "relay" gives "turn", "srflx" and
// "prflx" give "stun". A null or empty path counts as pending. Outside an ICE session the argument
// is ignored.
extern "C" const char* np_diag_ice_nat(const char* path)
{
    if (!ice_session())
        return "lan";
    if (!path || !*path || std::strcmp(path, "pending") == 0)
        return "pending";
    if (std::strcmp(path, "failed") == 0)
        return "failed";
    if (std::strcmp(path, "relay") == 0)
        return "turn";
    if (std::strcmp(path, "srflx") == 0 || std::strcmp(path, "prflx") == 0)
        return "stun";
    if (std::strcmp(path, "host") == 0)
        return "host";
    return "unknown";
}

// Works without PSX_NET_DIAG. The text is cut to the buffer and terminated; a null or zero-sized
// buffer is left alone.
extern "C" void psx_netplay_link_diag(char* buffer, size_t size)
{
    if (!buffer || !size)
        return;
    if (!np_active()) {
        std::snprintf(buffer, size, "inactive");
        return;
    }
    RNetSessionStats st;
    rnet_session_get_stats(g_np.session, &st);
    static const char* const kStates[] = {"idle", "gathering", "connecting", "connected", "completed", "failed"};
    // The bound on ice_state protects the table lookup: a state past 5 prints "?". Empty texts
    // print "-", so each key keeps a value.
    std::snprintf(buffer, size, "ice=%s path=%s local=%s remote=%s rx=%u recv_drops=%u rx_age_ms=%llu",
                  st.ice_state <= 5 ? kStates[st.ice_state] : "?", st.ice_path[0] ? st.ice_path : "-",
                  st.ice_local[0] ? st.ice_local : "-", st.ice_remote[0] ? st.ice_remote : "-", st.pkts_rx,
                  st.recv_drops, static_cast<unsigned long long>(st.peer_rx_age_ms));
}

// Picks one reason out of several that may hold at once. Save and load states write first, content
// agreement overwrites them, and the rollback phase, the scheduler's tag and the session's stall
// name each fill in only if the text is still empty. Each output pointer may be null.
extern "C" void psx_netplay_admit_wait_info(char* buffer, size_t size, uint32_t* sim_tick, int32_t* remote_lead)
{
    char text[96] = "";
    // Zeroed because the inactive branch does not fetch stats, yet the tick and lead are still
    // copied out below: they then read 0.
    RNetSessionStats st{};
    if (!np_active()) {
        std::snprintf(text, sizeof text, "inactive");
    } else {
        rnet_session_get_stats(g_np.session, &st);
        const char* sn = rnet_admit_stall_name(st.stall);
        const char* stall = sn && *sn ? sn : "unknown";
        const bool prog = st.xfer_size != 0;
        int latched = 0;
        psx_netplay_starvation_state(&latched, nullptr);
        // A known transfer size adds the progress: 512 of 4096 under "mc_xfer" gives
        // "mc_xfer_512/4096". Without a size the bare name is used.
        const auto with_progress = [&](const char* name) {
            if (prog)
                std::snprintf(text, sizeof text, "%s_%u/%u", name, st.xfer_done, st.xfer_size);
            else
                std::snprintf(text, sizeof text, "%s", name);
        };
        switch (g_np.saveload_state) {
        case 1: with_progress("mc_upload"); break;
        case 2: std::snprintf(text, sizeof text, "mc_probe"); break;
        case 3: with_progress("mc_xfer"); break;
        case 4: std::snprintf(text, sizeof text, "save_coord"); break;
        case 5: std::snprintf(text, sizeof text, "save_probe"); break;
        case 6: with_progress("save_xfer"); break;
        case 7: std::snprintf(text, sizeof text, "load_probe"); break;
        case 8: with_progress("load_xfer"); break;
        case 9:
            // State 9 covers both sides of the apply: while the savestate is pending the machine
            // is still loading, afterwards the text says the apply is done. The starvation mark
            // appears only in the first.
            if (np_savestate_pending())
                std::snprintf(text, sizeof text, latched ? "load_applying+starv_%s" : "load_applying+%s", stall);
            else
                std::snprintf(text, sizeof text, "load_apply_done+%s", stall);
            break;
        case 10:
            // The furthest step is tested first: an acknowledged ready wins over a load that is
            // merely applied.
            std::snprintf(text, sizeof text,
                          g_np.ready_acked    ? "load_ready_admit+%s"
                          : g_np.load_applied ? "load_ready_wait_peer+%s"
                                              : "load_ready+%s",
                          stall);
            break;
        case 0:
            // With no save or load running, only a guest waiting for the host's cards sets a text
            // here. A transfer size tells receiving from waiting.
            if (g_np.guest_memcard && !g_np.host_cards_ready)
                with_progress(prog ? "mc_guest_recv" : "mc_guest_wait");
            break;
        default: break;
        }
        uint32_t agreed = 0, confirmed = 0;
        int mismatch = 0;
        const int satisfied = psx_netplay_content_state(&agreed, &confirmed, &mismatch);
        // Mismatch is tested first because a mismatch also makes the state unsatisfied, and would
        // otherwise show as an agreement still in progress.
        if (mismatch)
            std::snprintf(text, sizeof text, "content_mismatch");
        else if (!satisfied)
            std::snprintf(text, sizeof text, "content_agreement");
        if (!text[0] && g_np.rollback && psx_netplay_rb_active()) {
            static const char* const kPhases[] = {"rb_live",   "rb_seal",   "rb_baseline", "rb_replay",
                                                  "rb_verify", "rb_commit", "rb_abort"};
            const uint32_t phase = psx_netplay_rb_phase();
            // The bound matches the seven names in kPhases. A phase added to the engine prints as
            // a number until it gets a name there.
            if (phase <= 6)
                std::snprintf(text, sizeof text, "%s", kPhases[phase]);
            else
                std::snprintf(text, sizeof text, "rb_phase_%d", int(phase));
        }
        // Reached when no engine phase was written. The scheduler's tag is more specific than the
        // session's stall name, so it goes first.
        if (!text[0] && g_np.rollback && g_np.saveload_state == 0) {
            const char* tag = np_sched_admit_stall_tag();
            if (tag && *tag)
                std::snprintf(text, sizeof text, "%s", tag);
        }
        // The last resort keeps an active session from reporting an empty text, as stall is at
        // least "unknown".
        if (!text[0])
            std::snprintf(text, sizeof text, "%s", stall);
    }
    if (sim_tick)
        *sim_tick = st.sim_tick;
    if (remote_lead)
        *remote_lead = st.remote_lead;
    // The text is composed in a local buffer, so the tests on text[0] above work even when the
    // caller passes no buffer or a tiny one.
    if (buffer && size)
        std::snprintf(buffer, size, "%s", text);
}
