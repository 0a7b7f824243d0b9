// The lobby-phase ICE hub. Every entry is one ICE agent towards one player; its generation travels
// in the signal flag so that a side that restarts ICE is told apart from late signals of the agent
// it replaced. Everything runs on the lobby's thread; the agents' own threads touch only the agents.
#include "psx/rnet_host_ice.h"

#include "psx/rnet_os.h"
#include "psx/rnet_stun.h"
#include "rtt_wire.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Zero, so a freshly allocated hub starts in this mode and refuses signals until an update gives
// it a role.
constexpr int kModeNone = 0;
constexpr int kModeHost = 1;
constexpr int kModeGuest = 2;
constexpr int kSignalBase = 130;  // hub signal type = agent signal kind + 130
constexpr uint16_t kDefaultStunPort = 19302;
// Used when the plan names its own STUN server without a port; the default server goes with the
// port above.
constexpr uint16_t kOverrideStunPort = 3478;
constexpr uint64_t kPingPeriodMs = 1000;
constexpr uint64_t kDirectReportPeriodMs = 45000;
// A guest's agent that has not completed this long after its creation is treated like a failed
// one.
constexpr uint64_t kStallMs = 25000;
// The wait between noticing a failure and building a fresh agent.
constexpr uint64_t kRetryDelayMs = 20000;
constexpr uint64_t kHeldMaxAgeMs = 30000;
constexpr char kTag[] = "RNETHP1";

// Always terminates dst, cutting the text to size - 1 characters: a 16-byte buffer keeps 15. A
// null src gives an empty string, which callers use for optional settings and for getenv. size
// must be at least 1.
void copy_text(char* dst, size_t size, const char* src)
{
    size_t n = src ? strnlen(src, size - 1) : 0;
    if (n)
        std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// Only the first 63 characters count, so an id stored cut to that length still matches the full
// one.
bool same_id(const char* a, const char* b) { return std::strncmp(a, b, 63) == 0; }

// Returns a slot inside the hub's own table, writable even through a const hub. The slot can be
// cleared and given to another player later, so the pointer is for immediate use.
RNetHostIcePeer* find_entry(const RNetHostIce* hub, const char* id)
{
    for (const RNetHostIcePeer& p : hub->peers)
        if (p.in_use && same_id(p.peer_id, id))
            return const_cast<RNetHostIcePeer*>(&p);
    return nullptr;
}

// The agent goes first, since the memset wipes the only pointer to it and also the entry that its
// emit callback receives.
void clear_entry(RNetHostIcePeer* p)
{
    rnet_ice_agent_destroy(p->agent);
    std::memset(p, 0, sizeof *p);
}

void clear_all(RNetHostIce* hub)
{
    for (RNetHostIcePeer& p : hub->peers)
        clear_entry(&p);
    rnet_sig_hold_clear(&hub->held);
}

// Only the local description, candidates and the end of candidates leave, and only once the entry
// has a generation: a host entry stays silent until the guest's first description gave it one.
void hub_emit(const RNetIceSignal* signal, void* user)
{
    // The pointer given to the agent at creation. It is a slot of the hub's table, so an agent
    // that outlives its entry must first have its callback removed.
    auto* p = static_cast<RNetHostIcePeer*>(user);
    RNetHostIce* hub = p->hub;
    if (!hub || !hub->signal_fn || p->generation <= 0)
        return;
    if (signal->kind != RNET_ICE_SIG_LOCAL_DESCRIPTION && signal->kind != RNET_ICE_SIG_LOCAL_CANDIDATE &&
        signal->kind != RNET_ICE_SIG_END_OF_CANDIDATES)
        return;
    // The generation is read at the moment of sending, so it has to be right before an agent can
    // emit anything.
    hub->signal_fn(p->peer_id, int(signal->kind) + kSignalBase, p->generation, signal->text, hub->user);
}

// Replaces the entry's agent and starts gathering. On failure it returns -1 with no agent left,
// and the callers clear the entry. The generation is not touched here; the caller manages it.
int build_agent(RNetHostIce* hub, RNetHostIcePeer* p, bool offerer)
{
    rnet_ice_agent_destroy(p->agent);
    p->agent = nullptr;
    RNetIceConfig c{};
    // The override flag decides, not the host text, so an empty override host is passed on as it
    // is and not replaced by the default server.
    if (hub->stun_override) {
        c.stun_host = hub->stun_host;
        c.stun_port = hub->stun_port ? hub->stun_port : kOverrideStunPort;
    } else {
        c.stun_host = rnet_default_stun_host();
        c.stun_port = kDefaultStunPort;
    }
    c.bind_address = hub->bind_address;
    c.offerer = offerer ? 1 : 0;
    p->hub = hub;
    p->agent = rnet_ice_agent_create(&c, hub_emit, p);
    if (!p->agent)
        return -1;
    // Starts the stall clock. The fields below forget the old agent's round trip, report and retry
    // times, so the new one is measured and reported afresh.
    p->created_ms = rnet_os_monotonic_ms();
    p->rtt_ms = -1;
    p->ping_due_ms = 0;
    p->path[0] = '\0';
    p->direct_due_ms = 0;
    p->retry_due_ms = 0;
    if (rnet_ice_agent_start_gathering(p->agent) != 0) {
        rnet_ice_agent_destroy(p->agent);
        p->agent = nullptr;
        return -1;
    }
    return 0;
}

// Lets through only signals of the current generation. On the host a remote description with a new
// flag sets that generation: at generation 1, a description flagged 2 brings a fresh agent, and a
// late candidate flagged 1 is then dropped. A guest sets its own generation and accepts only
// answers that carry it.
void apply_signal(RNetHostIce* hub, RNetHostIcePeer* p, const RNetIceSignal* sig)
{
    if (hub->mode == kModeHost && sig->kind == RNET_ICE_SIG_REMOTE_DESCRIPTION) {
        if (sig->flag == 0 || sig->flag == p->generation)
            return;
        // The guest restarted ICE: answer from a fresh agent. A failed rebuild clears the entry so
        // that the next update builds it again (an entry without an agent would hold every later
        // signal and never be rebuilt).
        if (p->generation != 0 && build_agent(hub, p, false) != 0) {
            clear_entry(p);
            return;
        }
        // Set before the push below, so that what the agent emits in answer carries the guest's
        // generation. For the first description the agent built with the entry is still unused and
        // serves as it is.
        p->generation = sig->flag;
    } else if (sig->flag != p->generation) {
        return;
    }
    // A frozen agent has its path already, so further signals are dropped.
    if (!p->agent || rnet_ice_agent_is_frozen(p->agent))
        return;
    rnet_ice_agent_push_signal(p->agent, sig);
}

// Hands a new entry the signals that arrived before it existed, in the order the hold lists them.
// Those held for another seat are skipped, then dropped with the rest.
void replay_held(RNetHostIce* hub, RNetHostIcePeer* p)
{
    char id[sizeof p->peer_id];
    // A copy is needed because apply_signal may clear the entry, and with it peer_id, while the
    // loop and the final drop still need the id.
    copy_text(id, sizeof id, p->peer_id);
    const int seat = p->seat;
    const int n = rnet_sig_hold_count(&hub->held, id);
    for (int i = 0; i < n && p->in_use; ++i) {
        const RNetSigHoldItem* item = rnet_sig_hold_get(&hub->held, id, i);
        if (item && item->value == seat)
            apply_signal(hub, p, &item->signal);
    }
    rnet_sig_hold_drop(&hub->held, id);
}

// Both id and seat must match, so a player who changed seats loses the old entry and gets a new
// one in the same update.
bool plan_lists(const RNetHostIcePlan* plan, const RNetHostIcePeer& p)
{
    for (int i = 0; i < plan->peer_count; ++i) {
        const RNetHostIcePlanPeer& q = plan->peers[i];
        if (q.player_id && same_id(q.player_id, p.peer_id) && q.seat == p.seat)
            return true;
    }
    return false;
}

// Runs on every active update. Changed callbacks therefore reach existing agents at once, as
// hub_emit reads them from the hub. The mode must be set before, since the host's id is taken only
// for a guest.
void take_settings(RNetHostIce* hub, const RNetHostIcePlan* plan)
{
    hub->signal_fn = plan->signal_fn;
    hub->report_fn = plan->report_fn;
    hub->user = plan->user;
    hub->stun_override = 0;
    hub->stun_host[0] = '\0';
    hub->stun_port = 0;
    if (plan->stun_host && plan->stun_host[0]) {
        hub->stun_override = 1;
        copy_text(hub->stun_host, sizeof hub->stun_host, plan->stun_host);
        hub->stun_port = plan->stun_port;
    }
    copy_text(hub->bind_address, sizeof hub->bind_address, plan->bind_address);
    // The environment is asked only when the plan gives no address.
    if (!hub->bind_address[0])
        copy_text(hub->bind_address, sizeof hub->bind_address, std::getenv("RNET_HOST_ICE_BIND"));
    const char* no_stun = std::getenv("RNET_HOST_ICE_NO_STUN");
    // Comes after the plan's server has been taken and so wins over it.
    if (no_stun && no_stun[0] == '1') {
        hub->stun_override = 1;
        hub->stun_host[0] = '\0';
    }
    // A guest's first planned peer is its host, the only player whose signals it accepts.
    if (hub->mode == kModeGuest)
        copy_text(hub->host_id, sizeof hub->host_id,
                  plan->peer_count > 0 && plan->peers[0].player_id ? plan->peers[0].player_id : "");
}

// Adds planned players that have no entry yet; an id listed twice gets one entry, for its first
// usable listing. When the table is full the rest are left for a later update.
void add_planned(RNetHostIce* hub, const RNetHostIcePlan* plan)
{
    const int n = plan->peer_count < RNET_HOST_ICE_PEERS ? plan->peer_count : RNET_HOST_ICE_PEERS;
    for (int i = 0; i < n; ++i) {
        const RNetHostIcePlanPeer& q = plan->peers[i];
        if (!q.player_id || !q.player_id[0] || q.seat < 0 || find_entry(hub, q.player_id))
            continue;
        RNetHostIcePeer* p = nullptr;
        for (RNetHostIcePeer& e : hub->peers)
            if (!e.in_use) {
                p = &e;
                break;
            }
        if (!p)
            return;
        std::memset(p, 0, sizeof *p);
        p->in_use = 1;
        p->hub = hub;
        copy_text(p->peer_id, sizeof p->peer_id, q.player_id);
        p->seat = q.seat;
        p->built_for_slot = plan->local_slot;
        // A guest starts at 1, as its description may leave while the agent is being built. A host
        // stays at 0, and thereby silent, until the guest's description arrives.
        p->generation = hub->mode == kModeGuest ? 1 : 0;
        if (build_agent(hub, p, hub->mode == kModeGuest) != 0) {
            clear_entry(p);
            continue;
        }
        // Needs the agent and the starting generation in place, since apply_signal checks both.
        replay_held(hub, p);
    }
}

// Sends at most one ping per period, the first at once because build_agent sets the due time to 0.
// The next is scheduled even if this one could not be sent.
void send_ping(RNetHostIcePeer* p, uint64_t now)
{
    if (now < p->ping_due_ms)
        return;
    char buf[rnet_rtt::kMaxDatagram + 1];
    // Reads the clock anew instead of using now, so that time already spent in this update does
    // not count as travel time.
    const int n = rnet_rtt::format(kTag, 'P', rnet_os_monotonic_ms(), 0, buf);
    if (n > 0)
        rnet_ice_agent_send(p->agent, reinterpret_cast<const uint8_t*>(buf), n);
    p->ping_due_ms = now + kPingPeriodMs;
}

// Empties the agent's receive queue, answers pings and takes samples from the replies to its own.
void measure(RNetHostIcePeer* p, uint64_t now)
{
    uint8_t buf[rnet_rtt::kRecvBuffer];
    int len = 0;
    uint64_t arrival = 0;
    while (rnet_ice_agent_recv_at(p->agent, buf, sizeof buf, &len, &arrival) == 0) {
        rnet_rtt::Datagram d;
        if (!rnet_rtt::parse(kTag, buf, len, &d))
            continue;
        if (d.type == 'Q') {
            int32_t sample = 0;
            // The first sample is taken whole; later ones count for a quarter, rounded to nearest.
            // With 40 stored and a sample of 60 the result is (120 + 60 + 2) / 4 = 45.
            if (rnet_rtt::sample(arrival, d, &sample))
                p->rtt_ms = p->rtt_ms < 0 ? sample : (3 * p->rtt_ms + sample + 2) / 4;
        } else {
            char out[rnet_rtt::kMaxDatagram + 1];
            // Returns the sender's stamp along with the time the ping waited here: arrival at 980
            // and now at 1000 give 20. A datagram that came in after now was read gives 0 instead
            // of a wrapped difference.
            const int n = rnet_rtt::format(kTag, 'Q', d.stamp, now > arrival ? now - arrival : 0, out);
            if (n > 0)
                rnet_ice_agent_send(p->agent, reinterpret_cast<const uint8_t*>(out), n);
        }
    }
    send_ping(p, now);
}

// Returns 0 only when the callback took the report; only then do last_path and the count change.
// The words go into the JSON unescaped, so callers must pass fixed plain words, as they do now.
int send_report(RNetHostIce* hub, const char* path, const char* ice)
{
    if (!hub->report_fn)
        return -1;
    char text[128];
    if (ice)
        std::snprintf(text, sizeof text, "{\"op\":\"path_report\",\"path\":\"%s\",\"ice\":\"%s\"}", path, ice);
    else
        std::snprintf(text, sizeof text, "{\"op\":\"path_report\",\"path\":\"%s\"}", path);
    if (hub->report_fn(text, hub->user) != 0)
        return -1;
    copy_text(hub->last_path, sizeof hub->last_path, path);
    ++hub->reports_sent;
    return 0;
}

// Reports at once when the path was not direct before, then again every 45 seconds. A report that
// was not taken leaves path and due time alone, so the next update tries again.
void report_direct(RNetHostIce* hub, RNetHostIcePeer* p, uint64_t now)
{
    if (std::strcmp(p->path, "direct") == 0 && now < p->direct_due_ms)
        return;
    char type[16];
    rnet_ice_agent_selected_info(p->agent, type, sizeof type, nullptr, 0, nullptr, 0);
    // Any other pair type is left out of the report instead of being passed on.
    const bool named = !std::strcmp(type, "host") || !std::strcmp(type, "srflx") || !std::strcmp(type, "prflx");
    if (send_report(hub, "direct", named ? type : nullptr) == 0) {
        copy_text(p->path, sizeof p->path, "direct");
        p->direct_due_ms = now + kDirectReportPeriodMs;
    }
}

// Works in two steps over several updates: first report the failure and set a retry time, then
// build a new agent when it is due. An agent that stalls at 25 seconds is thus replaced about 45
// seconds after its creation. Generations run from 1 to 255 and back to 1, because 0 means none
// and a flag of 256 is refused.
void retry_stalled(RNetHostIce* hub, RNetHostIcePeer* p, uint64_t now)
{
    if (p->retry_due_ms != 0) {
        if (now < p->retry_due_ms) {
            // A "fail" report the lobby did not take is tried again while the rebuild waits.
            if (std::strcmp(p->path, "fail") != 0 && send_report(hub, "fail", nullptr) == 0)
                copy_text(p->path, sizeof p->path, "fail");
            return;
        }
        // The generation moves first: the fresh agent's description leaves while it is built and
        // must already carry the new generation, or the host would take it for a late signal.
        p->generation = p->generation >= 255 ? 1 : p->generation + 1;
        // After a failed build the entry is cleared, and a later update adds it again if the plan
        // still lists the player.
        if (build_agent(hub, p, true) != 0)
            clear_entry(p);
        return;
    }
    if (std::strcmp(p->path, "fail") != 0 && send_report(hub, "fail", nullptr) == 0)
        copy_text(p->path, sizeof p->path, "fail");
    p->retry_due_ms = now + kRetryDelayMs;
}

void service_entry(RNetHostIce* hub, RNetHostIcePeer* p, uint64_t now)
{
    rnet_ice_agent_poll(p->agent);
    const int state = rnet_ice_agent_state(p->agent);
    if (state == RNET_ICE_COMPLETED) {
        // From here on apply_signal drops whatever still arrives for this agent.
        rnet_ice_agent_freeze(p->agent);
        measure(p, now);
    }
    // The host neither reports nor restarts; it gets a fresh agent when the guest's next
    // description arrives.
    if (hub->mode != kModeGuest)
        return;
    // An entry added in this same update has a creation time that can lie after now; the
    // comparison below keeps the unsigned difference from wrapping into a false stall.
    if (state == RNET_ICE_COMPLETED)
        report_direct(hub, p, now);
    else if (state == RNET_ICE_FAILED || (now > p->created_ms && now - p->created_ms > kStallMs))
        retry_stalled(hub, p, now);
}

}  // namespace

extern "C" {

int rnet_host_ice_available(void) { return 1; }

// The zeroed memory is a valid empty hub: no mode, no entries, no callbacks. Returns null when
// memory runs out.
RNetHostIce* rnet_host_ice_create(void) { return static_cast<RNetHostIce*>(std::calloc(1, sizeof(RNetHostIce))); }

void rnet_host_ice_destroy(RNetHostIce** hub)
{
    if (!hub || !*hub)
        return;
    clear_all(*hub);
    std::free(*hub);
    *hub = nullptr;
}

// For agents handed out by rnet_host_ice_take_completed, which the hub no longer destroys.
void rnet_host_ice_destroy_agent(RNetIceAgent* agent) { rnet_ice_agent_destroy(agent); }

// Covers the whole range of hub signal types; rnet_host_ice_push_signal accepts only 131, 133 and
// 135 of them.
int rnet_host_ice_sig_is_ours(int type) { return type >= 131 && type <= 136 ? 1 : 0; }

// Returns 0 when the signal was passed to an entry or held for later, and -1 when it was refused.
// 0 does not mean that the agent used it, as apply_signal may still drop it as out of date.
int rnet_host_ice_push_signal(RNetHostIce* hub, const char* from_player_id, int seat, int type, int flag,
                              const char* text)
{
    if (!hub)
        return -1;
    const bool known_type = type == 131 || type == 133 || type == 135;
    // The flag has to fit the signal's one-byte field: 256 would be stored as 0, which means no
    // generation.
    if (!from_player_id || !from_player_id[0] || hub->mode == kModeNone || seat < 0 || flag < 0 || flag >= 256 ||
        !known_type || (hub->mode == kModeGuest && !same_id(from_player_id, hub->host_id))) {
        ++hub->refused_signals;
        return -1;
    }
    RNetIceSignal sig;
    std::memset(&sig, 0, sizeof sig);
    sig.kind = type == 131 ? RNET_ICE_SIG_REMOTE_DESCRIPTION
               : type == 133 ? RNET_ICE_SIG_REMOTE_CANDIDATE
                             : RNET_ICE_SIG_END_OF_CANDIDATES;
    sig.flag = uint8_t(flag);
    sig.slot = RNET_ICE_SLOT_SELF;
    copy_text(sig.text, RNET_ICE_SIGNAL_TEXT - 2, text);
    RNetHostIcePeer* p = find_entry(hub, from_player_id);
    // Without a matching entry, or with one for another seat, the signal is held until add_planned
    // builds the right one.
    if (p && p->agent && p->seat == seat) {
        apply_signal(hub, p, &sig);
        return 0;
    }
    return rnet_sig_hold_push(&hub->held, from_player_id, seat, &sig, rnet_os_monotonic_ms()) == 0 ? 0 : -1;
}

// Has to be called regularly, as polling, pings, reports and retries all run from here. The order
// matters: settings before agents are built from them, and removals before additions, so that
// freed slots and changed seats are served in the same update.
void rnet_host_ice_update(RNetHostIce* hub, const RNetHostIcePlan* plan)
{
    if (!hub)
        return;
    if (!plan || !plan->active || !plan->peers) {
        clear_all(hub);
        hub->mode = kModeNone;
        return;
    }
    const uint64_t now = rnet_os_monotonic_ms();
    const int mode = plan->is_host ? kModeHost : kModeGuest;
    // Entries of one role cannot serve the other, as offerer and generation rules differ, so a
    // change of role starts from nothing.
    if (mode != hub->mode) {
        clear_all(hub);
        hub->last_path[0] = '\0';
        hub->mode = mode;
    }
    take_settings(hub, plan);
    // A guest's entries also go when its own slot has changed since they were built.
    for (RNetHostIcePeer& p : hub->peers)
        if (p.in_use && (!plan_lists(plan, p) || (mode == kModeGuest && plan->local_slot != p.built_for_slot)))
            clear_entry(&p);
    add_planned(hub, plan);
    for (RNetHostIcePeer& p : hub->peers)
        if (p.in_use && p.agent)
            service_entry(hub, &p, now);
    // Comes after the additions, so that a new entry gets its held signals before old ones are
    // discarded.
    rnet_sig_hold_expire(&hub->held, now, kHeldMaxAgeMs);
}

// Gives -1 for an unknown seat as well as for an agent without a sample yet.
int rnet_host_ice_peer_rtt_ms(const RNetHostIce* hub, int seat)
{
    if (!hub)
        return -1;
    for (const RNetHostIcePeer& p : hub->peers)
        if (p.in_use && p.agent && p.seat == seat)
            return p.rtt_ms;
    return -1;
}

void rnet_host_ice_status(const RNetHostIce* hub, RNetHostIceStatus* out)
{
    if (!out)
        return;
    std::memset(out, 0, sizeof *out);
    if (!hub)
        return;
    out->mode = hub->mode;
    out->held_refused = hub->held.refused;
    out->refused_signals = hub->refused_signals;
    out->reports_sent = hub->reports_sent;
    copy_text(out->last_path, sizeof out->last_path, hub->last_path);
    for (const RNetHostIcePeer& p : hub->peers) {
        if (!p.in_use)
            continue;
        RNetHostIcePeerStatus& s = out->peers[out->peer_count++];
        copy_text(s.peer_id, sizeof s.peer_id, p.peer_id);
        s.seat = p.seat;
        s.generation = p.generation;
        // An entry without an agent is still listed, with its state left at 0.
        if (!p.agent)
            continue;
        s.state = rnet_ice_agent_state(p.agent);
        if (s.state == RNET_ICE_COMPLETED) {
            char type[16];
            rnet_ice_agent_selected_info(p.agent, type, sizeof type, nullptr, 0, nullptr, 0);
            copy_text(s.pair_type, sizeof s.pair_type, type);
            ++out->completed_count;
        }
    }
}

int rnet_host_ice_held_count(const RNetHostIce* hub, const char* player_id)
{
    return hub ? rnet_sig_hold_count(&hub->held, player_id) : 0;
}

int rnet_host_ice_peer_completed(const RNetHostIce* hub, const char* player_id)
{
    if (!hub || !player_id)
        return 0;
    const RNetHostIcePeer* p = find_entry(hub, player_id);
    return p && p->agent && rnet_ice_agent_state(p->agent) == RNET_ICE_COMPLETED ? 1 : 0;
}

// Hands a completed agent over to the caller, who must destroy it. The entry is cleared, so a
// later update that still lists the player builds a new one.
RNetIceAgent* rnet_host_ice_take_completed(RNetHostIce* hub, const char* player_id)
{
    // This also covers a null hub or id and an entry without an agent, so the lookup below cannot
    // fail.
    if (!rnet_host_ice_peer_completed(hub, player_id))
        return nullptr;
    RNetHostIcePeer* p = find_entry(hub, player_id);
    RNetIceAgent* agent = p->agent;
    // The callback's user pointer is the entry about to be cleared and perhaps reused, so it is
    // detached first.
    rnet_ice_agent_set_emit(agent, nullptr, nullptr);
    rnet_ice_agent_freeze(agent);
    // Without this, clear_entry would destroy the agent being handed over.
    p->agent = nullptr;
    clear_entry(p);
    return agent;
}

}  // extern "C"
