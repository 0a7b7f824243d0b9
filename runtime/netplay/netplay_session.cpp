// Netplay start and shutdown: a filled configuration becomes a running peer session with the
// pacing scheduler (and in rollback mode the rollback engine) bound to it; shutdown takes every
// path of a match back to idle. Also the module's read-only accessors and the session callbacks.
#include "netplay_state.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "psx/host_upcalls.h"
#include "psx/interrupts.h"
#include "psx/lobby.h"
#include "psx/memcard.h"
#include "psx/mod_upcalls.h"
#include "psx/netplay.h"
#include "psx/netplay_frame.h"
#include "psx/netplay_session.h"
#include "psx/netplay_start.h"
#include "psx/np_sched.h"
#include "psx/rb_engine.h"
#include "psx/rb_engine_upcalls.h"
#include "psx/rnet_input_history.h"
#include "psx/savestate.h"
#include "psx/sio.h"
#include "psx/overlay_loader_upcalls.h"

// The scheduler, the rollback engine and the session callbacks are given addresses of fields in
// here, so the struct has to stay at one address; shutdown clears it in place for that reason.
NpState g_np;
int32_t g_np_port_map_valid = 0;
int32_t g_np_port_of_slot[3] = {-1, -1, -1};
int32_t g_np_host_spectates = 0;
uint32_t g_np_peer_seats = 0;
NpContentGate s_content;
// The four diagnostic values stand outside g_np and psx_netplay_shutdown leaves them alone, so a
// snapshot taken after a match still describes that match.
char g_np_diag_arch[24] = "off";
int32_t g_np_diag_max_players = 0;
int32_t g_np_diag_player_count = 0;
uint8_t g_np_diag_configured = 0;

namespace {

constexpr uint32_t kSessionMagic = 0x524E4554;  // "RNET"

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    // The cast matters because tolower is undefined for a negative value, which a plain char above
    // 0x7F can be. 'F' becomes 'f' and yields 15; a character that is no hex digit yields -1.
    c = char(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

int popcount(uint32_t v) { return __builtin_popcount(v); }

// The identity the peers compare: the first half of the content identity, then the first 64 bits
// of the disc's data digest and of the BIOS image's (zeros for an empty one), so that a difference
// can be named. Empty when the content identity is; false for a digest that is not hexadecimal.
bool compose_identity(const char* content, const char* disc, const char* bios, char out[65])
{
    out[0] = '\0';
    if (!content[0])
        return true;
    // The parts have fixed places: 32 + 16 + 16 = 64 characters plus the terminator fill out
    // exactly. The run of zeros for an empty digest keeps the BIOS part from sliding into the disc
    // part's place.
    std::snprintf(out, 65, "%.32s%.16s%.16s", content, disc[0] ? disc : "0000000000000000",
                  bios[0] ? bios : "0000000000000000");
    // Only lengths are tested here. A part that came out short makes the total miss 64, and the
    // remainder test lets through a digest of 0 or 64 characters but not one of 40. Characters of
    // the identity that are not hexadecimal are caught by arm_content_gate.
    return std::strlen(out) == 64 && std::strlen(disc) % 64 == 0 && std::strlen(bios) % 64 == 0;
}

// Arms the content gate with the identity; -5 when the identity or the mask cannot be used.
int arm_content_gate(const char* identity, uint32_t occupied, int ls)
{
    // Clearing comes first so that an empty identity returns 0 with the gate disabled, instead of
    // keeping the previous match's identity and agreement bits.
    std::memset(&s_content, 0, sizeof s_content);
    if (!identity[0])
        return 0;
    // 511 is the nine lowest bits, so a mask that names a tenth seat or higher is refused.
    if (occupied > 511 || std::strlen(identity) != 64)
        return -5;
    // Eight characters make one word, most significant digit first: "0000002a" gives 2, then (2 <<
    // 4) | 10 = 42.
    for (int w = 0; w < 8; ++w) {
        uint32_t v = 0;
        for (int i = 0; i < 8; ++i) {
            const int h = hex_value(identity[w * 8 + i]);
            if (h < 0)
                return -5;
            v = (v << 4) | uint32_t(h);
        }
        s_content.identity[w] = v;
    }
    // Set after all eight words have parsed, so a bad digit leaves the gate disabled as well as
    // returning -5.
    s_content.enabled = 1;
    s_content.local_seat = uint8_t(ls);
    // The local seat counts as expected and as agreed from the outset. With occupied 0b11 and seat
    // 0, expected is 3 and agreed is 1, which leaves seat 1 to be heard from.
    s_content.expected = occupied | (1u << ls);
    s_content.agreed = 1u << ls;
    s_content.last_send = 0;
    return 0;
}

void log_binary_path()
{
    char path[512];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
    // readlink does not terminate the string and cuts a long path short without an error, so a
    // result that fills the buffer is treated like a failure. It also leaves no room for the
    // terminator written below.
    if (n <= 0 || size_t(n) >= sizeof path)
        std::snprintf(path, sizeof path, "(unknown)");
    else
        path[n] = '\0';
    struct stat st;
    const long long size = ::stat(path, &st) == 0 ? (long long)st.st_size : -1;
    std::fprintf(stderr, "velmora: rb binary path=%s size=%lld (same game version + digests; per-peer PGO OK)\n", path,
                 size);
}

// The environment wins over the configuration when it is 0 or 1: 0 turns the relay off even with
// force_turn set, 1 turns it on even without. Unset (-1) or any other text (2) leaves the choice
// to cfg.force_turn.
uint32_t relay_forced(const PsxNetplayConfig& cfg)
{
    const int64_t env = np_force_turn_env();
    if (env == 1)
        return 1;
    if (env >= 0)
        return cfg.force_turn && env != 0 ? 1 : 0;
    return cfg.force_turn ? 1 : 0;
}

}  // namespace

// Builds this machine's input frame for one tick from the staged pad, or from the neutral pad when
// nothing is staged, so that a missing sample still sends a well-formed frame. The user pointer is
// ignored; the state comes from g_np.
extern "C" void host_sample_local(uint32_t tick, RNetInputFrame* out, void*)
{
    if (!out)
        return;
    PsxNetPad pad = kNpNeutralPad;
    if (g_np.staged_valid) {
        pad = g_np.staged;
        // A spectating host stages the muted pad, whose last two fields are 0; on the wire the
        // seat still has to count as plugged in.
        pad.present = 1;
    }
    // A rollback episode may already have committed this seat's row for the tick the sample is for
    // (invented before the pad for it was sampled): the peers must receive what was committed, or
    // they see a correction of a tick this machine will never replay. The session samples at the
    // sim tick and sends the frame delay ticks later.
    const uint32_t wire = tick + rnet_session_committed_delay(g_np.session);
    // The history is indexed from the wire tick of sim tick 0, hence the subtraction. For tick 100
    // with a delay of 5 and an offset of 5, the wire tick is 105 and row 100 is looked up. A row
    // that is not marked predicted leaves the staged pad in place.
    RNetInputRow committed{};
    if (g_np.rollback && g_np.local_seat >= 0 &&
        rnet_ih_get(&g_np.history, uint32_t(g_np.local_seat), wire - np_sched_wire_for_sim(0), &committed) &&
        committed.valid && committed.predicted) {
        netplay_ih_frame_to_pad(&committed, &pad);
        pad.present = 1;
    }
    // Runs after both possible sources, so a staged pad and a committed row reach the wire in the
    // same normal form.
    psx_netplay_normalize_pad(&pad);
    std::memset(out, 0, sizeof *out);
    // The frame carries the sampling tick, not the later wire tick computed above.
    out->tick = tick;
    out->payload_len = 8;
    // The payload is eight bytes: buttons low byte first, four stick bytes, the mode and a
    // constant 1. Buttons 0xFFFE travel as FE FF. host_publish unpacks the same order, so the two
    // functions must change together.
    out->payload[0] = uint8_t(pad.buttons);
    out->payload[1] = uint8_t(pad.buttons >> 8);
    std::memcpy(out->payload + 2, pad.stick, 4);
    out->payload[6] = pad.mode;
    out->payload[7] = 1;
    out->valid = 1;
}

// Receives the frames of all seats for one tick and puts each seat's pad in place, the local one
// included; local input therefore reaches the game by the same way as remote input.
extern "C" void host_publish(uint32_t tick, const RNetInputFrame* frames, uint32_t count, void*)
{
    if (!frames || count == 0)
        return;
    force_session_pads_connected();
    // A negative seat count is raised to 0 before the cast, since it would otherwise turn into a
    // huge unsigned number. The 3 matches the size of the slot-to-port map.
    const uint32_t seats = std::min({uint32_t(std::max(g_np.seat_count, 0)), count, 3u});
    for (uint32_t i = 0; i < seats; ++i) {
        // Starting from the neutral pad means that a seat with an invalid or short frame is
        // released for this tick rather than left holding its last buttons.
        PsxNetPad pad = kNpNeutralPad;
        const RNetInputFrame& f = frames[i];
        if (f.valid && f.payload_len >= 8) {
            pad.buttons = uint16_t(f.payload[0] | (f.payload[1] << 8));
            std::memcpy(pad.stick, f.payload + 2, 4);
            // The mode byte comes from a peer, so a value outside 0..3 is replaced by 0.
            pad.mode = f.payload[6] < 4 ? f.payload[6] : 0;
            pad.present = 1;
            psx_netplay_normalize_pad(&pad);
        }
        apply_pad_slot(int(i), &pad);
        np_note_applied(i, &pad, tick);
    }
}

extern "C" void host_on_signal(const RNetIceSignal* signal, void*)
{
    if (signal)
        psx_lobby_send_signal(int(signal->kind), int(signal->slot), signal->text);
}

extern "C" void np_diag_capture(const PsxNetplayConfig* cfg, int32_t seats)
{
    if (!cfg)
        return;
    // The first match wins, so a relay flag hides the seat count. Without either flag, two seats
    // are reported as "p2p" and three as "host_relay".
    const char* arch = cfg->host_relay_ice ? "ice_host_relay"
                       : cfg->force_input_relay ? "server_relay"
                       : seats < 3              ? "p2p"
                                                : "host_relay";
    std::snprintf(g_np_diag_arch, sizeof g_np_diag_arch, "%s", arch);
    g_np_diag_max_players = seats;
    g_np_diag_player_count = cfg->diag_players > 0 ? cfg->diag_players : seats;
    g_np_diag_configured = 1;
}

// Gives how many pad ports must exist, not how many seats have a pad.
extern "C" uint32_t np_pad_count(int32_t seats)
{
    if (seats <= 0)
        return 0;
    if (g_np_port_map_valid) {
        // With a map the answer is the highest port in use plus one: ports {-1, 0, 1} give 2,
        // while {0, -1, 2} give 3 although only two seats are mapped. A map of nothing but -1
        // gives 0.
        int largest = -1;
        for (int s = 0; s < std::min(seats, 3); ++s)
            largest = std::max(largest, g_np_port_of_slot[s] < 0 ? -1 : g_np_port_of_slot[s]);
        return uint32_t(1 + largest);
    }
    // Without a map each seat takes a port, except a spectating host: three seats then need two
    // ports.
    const int n = std::min(seats, 3) - (g_np_host_spectates ? 1 : 0);
    return uint32_t(std::max(n, 0));
}

// Hands the engine addresses rather than values, so it follows later changes to the session, delay
// and seats. The caller has to fill those fields first, because the engine is started straight
// after the binding.
extern "C" void np_rb_bind_and_start(void)
{
    RNetRbBinding b{};
    b.session = &g_np.session;
    b.cpu = &g_np.cpu;
    b.input_history = &g_np.history;
    b.ledger = &g_np.ledger;
    b.integrity_a = &g_np.integrity[0];
    b.integrity_b = &g_np.integrity[1];
    // The engine reads the seat fields as unsigned; they are never negative while bound.
    b.seats = reinterpret_cast<uint32_t*>(&g_np.seat_count);
    b.local_slot = reinterpret_cast<uint32_t*>(&g_np.local_seat);
    b.input_delay = &g_np.input_delay;
    b.pre_arm = np_publish_hist_sio;
    b.apply_seat_pad = np_rb_apply_frame_slot;
    psx_netplay_rb_bind(&b);
    psx_netplay_rb_start();
}

// Returns 0 once the match runs. Otherwise -1 means the configuration was refused, -2 that no
// session could be created, -3 that the LAN transport did not start, -4 that no transport path
// fits and -5 that the identity is unusable; the ICE helpers can also answer -6. A failure past
// the shutdown call below has already ended the previous match.
extern "C" int psx_netplay_start(const PsxNetplayConfig* config)
{
    if (!config || !config->enabled)
        return -1;
    if (g_psx_mod_netplay_upcalls.profile_present() && !g_psx_mod_netplay_upcalls.is_active()) {
        std::fprintf(stderr, "velmora: title netplay profile was not committed\n");
        std::fflush(stderr);
        return -1;
    }
    // A private copy, because rollback may be switched off below and the caller's configuration is
    // const.
    PsxNetplayConfig cfg = *config;
    if (cfg.rollback && !g_psx_mod_netplay_upcalls.rollback_supported()) {
        cfg.rollback = 0;
        std::fprintf(stderr, "velmora: trusted netplay profile forces delay-sync\n");
        std::fflush(stderr);
    }
    // Must come before anything below writes to g_np or the seat globals: shutdown zeroes the
    // struct and would wipe the new match's settings.
    if (g_np.session)
        psx_netplay_shutdown();
    np_pads_clear_caches();

    // Seats and where their pads plug in.
    const int hs = cfg.host_spectates != 0;
    g_np.host_spectates = hs;
    g_np_host_spectates = hs;
    // Two seats play unless the host spectates, which allows a third: slot 0 has no port of its
    // own then, so three seats still fit two ports. A request for 4 becomes 2, or 3 with a
    // spectating host.
    const int seats = std::clamp(cfg.seats, 2, hs ? 3 : 2);
    if (cfg.port_map_valid) {
        g_np_port_map_valid = 1;
        std::fprintf(stderr, "velmora: netplay slot->port map:");
        for (int s = 0; s < 3; ++s) {
            // All three entries are copied, although only those of seats in play are logged.
            g_np_port_of_slot[s] = cfg.port_of_slot[s];
            if (s < seats)
                std::fprintf(stderr, " %d->%d", s, cfg.port_of_slot[s]);
        }
        std::fprintf(stderr, "\n");
    } else {
        g_np_port_map_valid = 0;
        std::fill(std::begin(g_np_port_of_slot), std::end(g_np_port_of_slot), -1);
    }

    RNetSessionConfig sc{};
    sc.seats = uint8_t(seats);
    sc.input_redundancy = 3;
    sc.magic = kSessionMagic;
    const int ls = std::clamp(cfg.local_slot, 0, seats - 1);
    // A spectator sits one past the players, at slot seats, so the peer mask computed later
    // removes no player for it. Its relay slot must lie at or above seats and fit a byte: with two
    // seats 2 is accepted and 1 refused, and 256 would wrap to 0.
    if (cfg.spectator) {
        const int r = cfg.relay_slot;
        if (r <= 0 || r < seats || r >= 256) {
            std::fprintf(stderr, "velmora: spectator without a usable relay slot (%d, seats=%d) \u2014 refusing to start\n",
                         r, seats);
            std::fflush(stderr);
            return -1;
        }
        sc.local_slot = uint8_t(seats);
        sc.relay_slot = uint8_t(r);
    } else {
        sc.local_slot = uint8_t(ls);
        sc.relay_slot = 0;
    }

    // Rollback raises a delay of 1 to 4 up to 5, so 3 becomes 5; a delay of 0 or of 5 and more
    // passes unchanged.
    int delay = std::clamp(cfg.input_delay, 0, 20);
    if (cfg.rollback && delay >= 1 && delay <= 4) {
        std::fprintf(stderr, "velmora: rb session delay floor %u \u2192 5 (rollback min)\n", unsigned(delay));
        delay = 5;
    }
    sc.input_delay = uint8_t(delay);
    // An id of 0 is replaced by 1 before the mod table sees it, and whatever that table returns is
    // the id the session uses.
    sc.session_id = g_psx_mod_netplay_upcalls.session_id(cfg.session_id ? cfg.session_id : 1);
    sc.sealed = cfg.sealed ? 1 : 0;
    std::memcpy(sc.session_key, cfg.session_key, sizeof sc.session_key);

    // One bit per seat: three seats give 0b111.
    const uint32_t all = (1u << seats) - 1u;
    if (cfg.occupied_mask) {
        // The own seat is added and bits past the last seat are dropped. With three seats, seat 0
        // and a mask of 0xC, the result is (0xC | 1) & 7 = 5, so seat 1 is the sparse one. A mask
        // of 0 stands for full occupancy.
        sc.occupied_mask = (cfg.occupied_mask | (1u << ls)) & all;
        if (sc.occupied_mask != all)
            std::fprintf(stderr, "psx_netplay: occupied_mask=0x%x (sparse seats get local neutral inputs)\n",
                         sc.occupied_mask);
    } else {
        sc.occupied_mask = all;
    }

    // What must match between peers: the build, the content fingerprint and the title's profile.
    char execution[65];
    // These identity checks run before any transport is opened, so their early returns have no
    // session to clean up.
    if (psx_netplay_execution_hash(cfg.content_fp, execution) != 0)
        return -5;
    char identity[65] = {}, compared[65];
    if (!g_psx_mod_netplay_upcalls.content_identity(execution, identity) ||
        !compose_identity(identity, cfg.disc_data_fp, cfg.bios_fp, compared))
        return -5;
    if (arm_content_gate(compared, sc.occupied_mask, ls) != 0)
        return -5;

    const int input_player = cfg.input_player == 0 || cfg.input_player == 1 ? cfg.input_player : 0;

    const int lobby = psx_lobby_connected() && psx_lobby_in_lobby();
    // The path is 0 for LAN, 1 for a single ICE connection and 2 for the ICE hub; -1 is undecided
    // here and refused after psx_transport_decide.
    int path = -1;
    // A lobby that announced ICE settles the path without psx_transport_decide, but an explicit
    // relay request keeps this shortcut from applying.
    if (lobby && !cfg.force_input_relay && !cfg.host_relay_ice && !cfg.host_relay) {
        const PsxLobbyJoinInfo* join = psx_lobby_join_info();
        if (join && join->transport_ice) {
            std::fprintf(stderr, "psx_netplay: lobby launch transport=ice \u2014 ICE peer-to-peer\n");
            path = 1;
        }
    }
    if (path < 0) {
        path = psx_transport_decide(cfg.transport, cfg.host_relay_ice, cfg.host_relay, cfg.force_input_relay, lobby,
                                    cfg.peer[0] != '\0', 1);
        if (path == -1) {
            if (cfg.host_relay_ice)
                std::fprintf(stderr, "psx_netplay: host relay over ICE refused (%s)\n",
                             cfg.transport == 2 ? "PSX_NET_TRANSPORT=lan forces UDP" : "this build has no ICE");
            else
                std::fprintf(stderr,
                             "psx_netplay: Vexa online / force_input_relay needs a peer or SFU endpoint (empty peer)\n");
            std::fflush(stderr);
            return -4;
        }
        if (path == 2) {
            std::fprintf(stderr, "psx_netplay: host relay over ICE - adopting the waiting room's connected agents (no "
                                 "UDP bind, no dial)\n");
        } else if (path == 0) {
            if (cfg.host_relay)
                std::fprintf(stderr, "psx_netplay: host relay - LAN transport (%s)\n",
                             cfg.peer[0] ? "dial host" : "host binds");
            else if ((cfg.force_input_relay || lobby) && cfg.transport != 2)
                std::fprintf(stderr, "psx_netplay: server input relay - LAN transport to %s\n", cfg.peer);
        }
    }
    RNetSession* session = nullptr;
    if (path == 2 || path == 1) {
        // Both helpers clean up after themselves when they fail, so their answer can be returned
        // as it is.
        const int rc = path == 2 ? np_ice_hub_start(cfg, sc, seats, ls, &session) : np_ice_single_start(cfg, sc, ls, &session);
        if (rc != 0)
            return rc;
    } else {
        RNetSessionCallbacks cb{};
        cb.sample_local = host_sample_local;
        cb.publish = host_publish;
        cb.user = &g_np.session;
        session = rnet_session_create(&sc, &cb);
        if (!session)
            return -2;
        // A relaying LAN host with two or more guests forwards between them: one learned peer is not enough.
        const uint32_t remote = sc.occupied_mask & ~(1u << ls);
        const bool lan_hub = cfg.host_relay && !cfg.spectator && ls == 0 && popcount(remote) > 1;
        const int started = lan_hub ? rnet_session_start_lan_hub(session, cfg.bind)
                                    : rnet_session_start_lan(session, cfg.bind, cfg.peer[0] ? cfg.peer : nullptr);
        // The session is not yet stored in g_np, so shutdown could not find it and it has to be
        // destroyed here.
        if (started != 0) {
            rnet_session_destroy(session);
            return -3;
        }
    }
    // Stored once its transport has started, so a failed start leaves no handle behind in g_np.
    g_np.session = session;

    np_diag_capture(&cfg, seats);
    g_psx_host_present_upcalls.netplay_force_sw_gpu();
    // np_active() needs both the handle and this flag, so the live flag below can be worked out
    // only after the two are set.
    g_np.started = 1;
    g_psx_netplay_live = np_active() ? 1 : 0;
    rnet_hc_reset(&g_np.ledger);

    g_np.rollback = cfg.rollback ? 1 : 0;
    rnet_ih_reset(&g_np.history, uint32_t(seats));
    // An invented idle row is the idle pad as it goes on the wire (sticks centred): the history's own
    // neutral row has zero axes, which no real pad sends, so every idle guess would count as wrong.
    RNetInputRow idle;
    netplay_ih_pad_to_frame(&kNpNeutralPad, 0, 0, &idle);
    for (uint32_t seat = 0; seat < uint32_t(seats); ++seat)
        rnet_ih_set_neutral(&g_np.history, seat, &idle);
    // A LAN session leaves both flags at 0, which is how psx_netplay_transport_name recognises it.
    g_np.online = path == 1;
    g_np.ice_hub = path == 2;
    g_np.seat_count = seats;
    g_np.local_seat = sc.local_slot;
    g_np.spectator = cfg.spectator ? 1 : 0;

    const uint32_t peers = (all & ~(1u << sc.local_slot)) & sc.occupied_mask;
    // The ledger gets a peer mask only when there are two or more peers. Seat 0 of three has peers
    // 0b110 and passes 6; seat 0 of two has the single peer 0b10 and passes 0, while
    // g_np_peer_seats still records 2.
    rnet_hc_set_peer_mask(&g_np.ledger, popcount(peers) >= 2 ? peers : 0);
    g_np_peer_seats = peers;
    if (hs)
        std::fprintf(stderr,
                     "velmora: HOST SPECTATES - slot 0 runs the match with a muted pad; %d pad port(s) at session slot "
                     "- 1\n",
                     int(np_pad_count(seats)));
    if (cfg.spectator)
        std::fprintf(stderr,
                     "velmora: SPECTATING - simulating %d seat(s) from the wire, relay slot %u, contributing no input\n",
                     seats, unsigned(sc.relay_slot));

    g_np.input_player = input_player;
    g_np.input_delay = delay;
    // Prediction is held within 2 to 16 ticks, and the stored value is the one the scheduler gets
    // bound to.
    g_np.prediction = std::clamp(cfg.input_prediction, 2, 16);

    NpSchedBindArgs sched{};
    sched.session = &g_np.session;
    sched.delay = &g_np.input_delay;
    sched.prediction = &g_np.prediction;
    sched.local_slot = &g_np.local_seat;
    sched.relay = relay_forced(cfg);
    np_sched_bind(&sched);
    // Read before rollback starts, because the engine is given pointers to both words. Shutdown
    // needs them again to configure the player's own savestate directory.
    savestate_get_integrity(&g_np.integrity[0], &g_np.integrity[1]);

    if (g_np.rollback) {
        np_rb_bind_and_start();
        std::printf("velmora: netplay mode=rollback (D=%d P=%d invent+contract)\n", g_np.input_delay, g_np.prediction);
        log_binary_path();
        std::fflush(stdout);
        std::fflush(stderr);
    }
    // Without a port map the count stops at 2, so this is reached only when the map puts a seat in
    // play on port 2 or higher.
    if (np_pad_count(seats) >= 3)
        sio_set_multitap(1);

    // A pad staged or a tick admitted before the start must not leak into the first frames, and
    // the save/load barrier has to begin idle.
    g_np.staged_valid = 0;
    g_np.live_valid = 0;
    g_np.admitted = 0;
    g_np.latched = 0;
    g_np.saveload_state = 0;
    g_np.card_agreement_done = g_np.save_staged = g_np.load_applied = g_np.ready_acked = g_np.peer_ready = 0;
    g_np.host_probed_cards = 0;
    g_np.guest_memcard = cfg.guest_memcard ? 1 : 0;
    // With no guest memory card to arrange there is nothing to wait for, so the cards count as
    // ready at once.
    g_np.host_cards_ready = !g_np.guest_memcard;

    g_np.force_input_relay = cfg.force_input_relay ? 1 : 0;
    g_np.session_id = sc.session_id;
    // A provisional answer from the seat number; for an ICE match launched from a lobby, the
    // lobby's own answer replaces it below.
    g_np.is_host = ls == 0;
    g_np.finished_frames = 0;
    ++g_np.starts;

    std::snprintf(g_np.bind_text, sizeof g_np.bind_text, "%s", cfg.bind);
    std::snprintf(g_np.peer_text, sizeof g_np.peer_text, "%s", cfg.peer);
    g_np.lobby_url[0] = '\0';
    g_np.lobby_room[0] = '\0';
    g_np.path_kind = "direct_ip";
    if (path == 1 && psx_lobby_connected() && psx_lobby_in_lobby()) {
        g_np.path_kind = "hosted_lobby";
        std::snprintf(g_np.lobby_url, sizeof g_np.lobby_url, "%s", psx_lobby_default_url());
        const PsxLobbyJoinInfo* join = psx_lobby_join_info();
        if (join && join->lobby_id[0])
            std::snprintf(g_np.lobby_room, sizeof g_np.lobby_room, "%s", join->lobby_id);
        g_np.is_host = psx_lobby_is_host() ? 1 : 0;
    }

    sio_netplay_canonicalize_session_pads();

    std::fprintf(stderr,
                 "psx_netplay: started transport=%s slot=%d input_player=%d session=%u delay=%u force_input_relay=%d "
                 "force_turn=%d bind=%s peer=%s\n",
                 psx_netplay_transport_name(), g_np.local_seat, g_np.input_player, g_np.session_id,
                 unsigned(g_np.input_delay), g_np.force_input_relay, cfg.force_turn ? 1 : 0, g_np.bind_text,
                 path == 1 || path == 2 ? "(ice)" : g_np.peer_text);
    return 0;
}

// Can be called without a session too: the unbinding and the resets below run either way. Work
// that needs values from g_np, such as restoring card paths, has to stay ahead of the memset.
extern "C" void psx_netplay_shutdown(void)
{
    if (g_np.session) {
        // The goodbye needs a live session, so it goes out before the destroy.
        rnet_session_send_bye(g_np.session);
        rnet_session_destroy(g_np.session);
        // The scheduler and the rollback engine hold the address of this field and are still
        // bound, so it must read null from here on and not a freed handle.
        g_np.session = nullptr;
        g_psx_netplay_live = 0;
    }
    psx_netplay_rb_shutdown();
    psx_netplay_rb_bind(nullptr);
    np_sched_bind(nullptr);

    if (g_np.guest_sandbox_bound) {
        // Flushing comes before the rebinding so that pending writes land on the sandbox cards and
        // not on the player's own. The reload afterwards picks up the contents of the restored
        // paths.
        memcard_flush_all();
        // An empty saved path is passed on as a null pointer.
        for (int port = 0; port < 2; ++port)
            memcard_rebind_path(port, g_np.saved_card_path[port][0] ? g_np.saved_card_path[port] : nullptr);
        memcard_reload_bound();
        if (g_np.saved_state_dir[0]) {
            const char* token = savestate_bios_token();
            savestate_configure(g_np.saved_state_dir, g_np.integrity[0], g_np.integrity[1],
                                token && token[0] ? token : nullptr, savestate_openbios_wordsum());
        }
        g_np.guest_sandbox_bound = 0;
    }
    if (g_np.host_card_sandbox) {
        // The host's sandbox replaces just the card in port 1, so port 0 is left alone.
        memcard_flush(1);
        memcard_rebind_path(1, g_np.host_saved_card1[0] ? g_np.host_saved_card1 : nullptr);
        memcard_reload_bound();
    }

    // These two live outside g_np, so the memset does not reach them. The port entries may keep
    // old numbers, since they are not used while the valid flag is 0.
    g_np_host_spectates = 0;
    g_np_port_map_valid = 0;
    // The CPU is bound separately through psx_netplay_bind_cpu and psx_netplay_start does not set
    // it again, so losing it here would leave the next match without one. The start counter runs
    // across matches.
    CPUState* const cpu = g_np.cpu;
    const uint32_t starts = g_np.starts;
    std::memset(&g_np, 0, sizeof g_np);
    g_psx_netplay_live = 0;
    g_np.cpu = cpu;
    g_np.starts = starts;

    // Has to follow the memset, which would overwrite whatever initial values the reset puts into
    // the ledger.
    rnet_hc_reset(&g_np.ledger);
    np_frame_reset();
    np_pads_reset();
    psx_netplay_rb_cold_reset();
    g_psx_overlay_loader_upcalls.clear_lazy_miss();
    psx_irq_clear_resume_latches();
}

// The guest restarts from power-on inside a running match: what the runtime remembered of its
// earlier run goes; the session, its ticks and the save/load barrier carry on.
extern "C" void psx_netplay_cold_reset(void)
{
    // The cold variant keeps the quick-start filter and the shedding state, which np_pads_reset
    // would clear in the middle of the match.
    np_pads_cold_reset();
    np_cd_trace_reset();
    np_starvation_reset();
    np_reconcile_reset();
    psx_netplay_rb_cold_reset();
    g_psx_overlay_loader_upcalls.clear_lazy_miss();
    psx_irq_clear_resume_latches();
}

extern "C" int psx_netplay_active(void) { return np_active() ? 1 : 0; }

namespace {

// The machine core and the rollback engine ask the session through their netplay tables.
[[maybe_unused]] const bool s_upcalls_filled = [] {
    // Both tables are filled by position. Several entries share a signature, so swapping two of
    // them would still compile and send calls to the wrong function.
    const PsxNetplayUpcalls upcalls = {psx_netplay_active,         psx_netplay_pump,     psx_netplay_poll_snap,
                                       psx_netplay_is_host,        psx_netplay_sim_tick, psx_netplay_is_resimulating,
                                       psx_netplay_cd_bisect_active, psx_netplay_local_slot};
    psx_core_set_netplay_upcalls(&upcalls);
    const PsxRbNetplayUpcalls rb = {psx_netplay_sim_tick,
                                    psx_netplay_peer_seats,
                                    psx_netplay_live_pad_buttons,
                                    psx_netplay_coordinated_load_open,
                                    psx_netplay_live_realign_admit,
                                    psx_netplay_withdraw_admission,
                                    np_rewind_yielded,
                                    psx_netplay_content_note,
                                    psx_netplay_hc_fork_recovery_restart,
                                    psx_netplay_hc_fork_recovery_clear,
                                    psx_netplay_cd_bisect_arm};
    psx_rb_set_netplay_upcalls(&rb);
    return true;
}();

}  // namespace
// The rollback binding holds the address of g_np.cpu, so a CPU bound later is seen without binding
// the engine again.
extern "C" void psx_netplay_bind_cpu(CPUState* ctx) { g_np.cpu = ctx; }
// 0 is also the idle answer; psx_netplay_active tells the two apart.
extern "C" uint32_t psx_netplay_sim_tick(void) { return np_active() ? rnet_session_sim_tick(g_np.session) : 0; }
extern "C" RNetSession* psx_netplay_session(void) { return g_np.session; }

extern "C" int psx_netplay_is_running(void) { return np_active() && rnet_session_is_running(g_np.session) ? 1 : 0; }

extern "C" const char* psx_netplay_transport_name(void)
{
    if (!np_active())
        return "none";
    return g_np.ice_hub ? "ice_hub" : g_np.online ? "ice" : "lan";
}

extern "C" int psx_netplay_ice_failed(void)
{
    // A LAN session answers 0 whatever its state, because neither ICE flag is set for it.
    return np_active() && (g_np.online || g_np.ice_hub) && rnet_session_ice_state(g_np.session) == 5 ? 1 : 0;
}

extern "C" int psx_netplay_is_spectator(void) { return g_np.session && g_np.spectator ? 1 : 0; }
extern "C" int psx_netplay_host_spectates(void) { return g_np.session && g_np.host_spectates ? 1 : 0; }
// For a spectator this is the seat count, one past the last player, so it must not be used as an
// index among the playing seats.
extern "C" int psx_netplay_local_slot(void) { return np_active() ? g_np.local_seat : -1; }

extern "C" int psx_netplay_local_port(void)
{
    // A spectator has no pad, hence -1. For a player the port can differ from the seat: with a
    // spectating host and no map, seat 2 plugs into port 1.
    if (!np_active() || g_np.spectator || g_np.local_seat < 0 || g_np.local_seat > 2)
        return -1;
    return np_port_of_seat(g_np.local_seat);
}

extern "C" int psx_netplay_input_player(void) { return np_active() ? g_np.input_player : 0; }
extern "C" int psx_netplay_seat_count(void) { return np_active() ? g_np.seat_count : 0; }
// Goes by the seat and not by g_np.is_host, so it can differ from the lobby's view of who hosts. A
// spectator's seat is at least 2 and never passes.
extern "C" int psx_netplay_is_host(void) { return np_active() && g_np.local_seat == 0 ? 1 : 0; }
extern "C" uint32_t psx_netplay_peer_seats(void) { return g_np_peer_seats; }

extern "C" int psx_netplay_diag_snapshot(char* text, uint32_t size, int32_t* max_players, int32_t* player_count)
{
    if (text && size)
        std::snprintf(text, size, "%s", g_np_diag_arch);
    if (max_players)
        *max_players = g_np_diag_max_players;
    if (player_count)
        *player_count = g_np_diag_player_count;
    // Each output above is optional. The result stays 0 until np_diag_capture has run once, which
    // marks the values as meaningful.
    return g_np_diag_configured;
}
