#include "netplay_run.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "core_session.h"
#include "rollback_settle.h"
#include "psx/freeze_watchdog.h"
#include "psx/lobby.h"
#include "psx/memory.h"
#include "psx/ram_pages.h"
#include "psx/netplay.h"
#include "psx/netplay_frame.h"
#include "psx/scheduler.h"
#include "psx/netplay_session.h"
#include "psx/netplay_texts.h"
#include "psx/rb_engine.h"
#include "psx/rnet_os.h"
#include "psx/savestate.h"
#include "psx/sio.h"

namespace velmora::tools {

namespace {

constexpr uint64_t kLinkWaitMs = 20000;   // the other runner may start a little later
constexpr uint64_t kAdmitWaitMs = 10000;  // one tick without admission ends the run

// Why a start answered -3: the bind or the peer text, a socket, or the bind itself.
struct BindDiagnosis {
    int stage = 0;
    int error = 0;
};

BindDiagnosis diagnose_bind(const PsxNetplayConfig& cfg)
{
    BindDiagnosis d;
    char host[64];
    uint16_t port = 0;
    sockaddr_in addr{};
    if (rnet_os_parse_hostport(cfg.bind, host, sizeof host, &port) != 0 ||
        rnet_os_resolve_sockaddr(host, port, &addr) != 0) {
        d.stage = 2;
        return d;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        d.stage = 3;
        d.error = errno;
        return d;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        d.stage = 1;
        d.error = errno;
    }
    ::close(fd);
    if (d.stage == 0 && cfg.peer[0]) {
        sockaddr_in peer{};
        if (rnet_os_parse_hostport(cfg.peer, host, sizeof host, &port) != 0 ||
            rnet_os_resolve_sockaddr(host, port, &peer) != 0)
            d.stage = 4;
    }
    return d;
}

void report_start_failure(int code, const PsxNetplayConfig& cfg, uint64_t started_ms)
{
    BindDiagnosis d;
    if (code == -3)
        d = diagnose_bind(cfg);
    const char* sys = d.error ? std::strerror(d.error) : "";
    char why[192];
    netplay_start_failure_text(code, 1, cfg.bind, cfg.peer, d.stage, d.error, sys, why, sizeof why);
    std::fprintf(stderr, "velmora: netplay start failed (%d) \u2014 %s%s%s%s (slot=%d bind=%s peer=%s) after %llu ms\n",
                 code, why, sys[0] ? " [system: " : "", sys, sys[0] ? "]" : "", cfg.local_slot, cfg.bind, cfg.peer,
                 static_cast<unsigned long long>(rnet_os_monotonic_ms() - started_ms));
}

bool load_pads(const std::string& spec, bool& seeded, uint32_t& seed, std::vector<uint16_t>& script)
{
    seeded = !spec.empty() && spec.find_first_not_of("0123456789") == std::string::npos;
    if (seeded) {
        seed = uint32_t(std::strtoul(spec.c_str(), nullptr, 10));
        return true;
    }
    std::ifstream in(spec);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(line.c_str(), &end, 16);
        if (end == line.c_str() || v > 0xFFFF)
            return false;
        script.push_back(uint16_t(v));
    }
    return true;
}

}  // namespace

uint16_t netplay_seeded_buttons(uint32_t seed, uint32_t tick)
{
    uint32_t x = seed * 0x9E3779B9u ^ (tick + 1) * 0x85EBCA6Bu;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Mostly released, with presses that last a few ticks.
    return uint16_t(0xFFFF & ~(x & 0x0F0F & (x >> 16)));
}

int netplay_run(const NetplayRun& run)
{
    bool seeded = false;
    uint32_t seed = 0;
    std::vector<uint16_t> script;
    if (!run.pads.empty() && !load_pads(run.pads, seeded, seed, script)) {
        std::fprintf(stderr, "velmora: %s: cannot read the netplay pads\n", run.pads.c_str());
        return 1;
    }
    const uint64_t t0 = rnet_os_monotonic_ms();
    const int code = psx_netplay_start(&run.config);
    if (code != 0) {
        report_start_failure(code, run.config, t0);
        return 1;
    }
    RNetSession* s = psx_netplay_session();
    while (!psx_netplay_is_running()) {
        rnet_session_pump(s);
        if (rnet_os_monotonic_ms() - t0 > kLinkWaitMs) {
            std::fprintf(stderr, "velmora: netplay link not up after %llu ms\n",
                         static_cast<unsigned long long>(kLinkWaitMs));
            psx_netplay_shutdown();
            return 1;
        }
        rnet_session_wait_recv(s, 2);
    }
    std::printf("velmora: netplay running after %llu ms\n", static_cast<unsigned long long>(rnet_os_monotonic_ms() - t0));
    std::fflush(stdout);

    uint32_t hash = 2166136261u;
    const uint32_t delay = rnet_session_committed_delay(s);
    for (uint32_t tick = 0; tick < run.ticks; ++tick) {
        PsxNetPad pad{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 1, 1};
        if (seeded)
            pad.buttons = netplay_seeded_buttons(seed, tick);
        else if (tick < script.size())
            pad.buttons = script[tick];
        psx_netplay_stage_local(&pad);
        const uint64_t wait_from = rnet_os_monotonic_ms();
        while (!rnet_session_try_admit(s, tick)) {
            rnet_session_pump(s);
            // The peer's last datagrams may have come in with its goodbye: a tick they complete
            // is played before leaving.
            const bool gone = rnet_session_peer_disconnected(s, 1500) != 0;
            if (gone && rnet_session_try_admit(s, tick))
                break;
            if (gone || rnet_os_monotonic_ms() - wait_from > kAdmitWaitMs) {
                std::fprintf(stderr, "velmora: netplay tick %u was not admitted\n", tick);
                psx_netplay_shutdown();
                return 1;
            }
            rnet_session_wait_recv(s, 1);
        }
        // The first ticks carry the primed inputs of the delay, not the scripts.
        if (tick >= delay)
            for (int port = 0; port < 2; ++port) {
                const uint16_t b = sio_get_pad_buttons_slot(port);
                hash = (hash ^ (b & 0xFF)) * 16777619u;
                hash = (hash ^ (b >> 8)) * 16777619u;
            }
        rnet_session_advance(s);
    }
    // Lets the peer admit the last ticks before our goodbye arrives.
    const uint64_t linger = rnet_os_monotonic_ms();
    while (rnet_os_monotonic_ms() - linger < 200) {
        rnet_session_pump(s);
        rnet_session_wait_recv(s, 5);
    }
    std::printf("velmora: netplay ticks=%u delay=%u pads=%08x\n", run.ticks, delay, hash);
    std::fflush(stdout);
    psx_netplay_shutdown();
    return 0;
}

namespace {

// The guest's mailbox in RAM (see the pad-folding fixture): sequence, buttons, folded sequence, hash.
constexpr uint32_t kMailbox = 0x100000;
// A RAM byte the pad-folding guest never reads or writes: a flip there lasts until a heal.
constexpr uint32_t kFlipByte = kMailbox + 0x40;
constexpr uint64_t kHardStallMs = 90000;
constexpr uint64_t kWaitLineMs = 2000;

const uint32_t* mailbox() { return reinterpret_cast<const uint32_t*>(memory_ram_view() + kMailbox); }

struct GuestMatch {
    const NetplayRun* run = nullptr;
    bool seeded = false;
    uint32_t seed = 0;
    std::vector<uint16_t> script;
    FILE* record = nullptr;
    uint32_t delivered = 0;
    bool done = false;
    const char* exit_reason = nullptr;
    uint32_t hash = 0;
    uint32_t folded = 0;
    uint64_t t0 = 0;
    uint32_t admit_stall_ms = 0;
    bool save_requested = false;
    bool load_requested = false;
    bool flipped = false;
    // realign_at_tick: the test's realign was asked for, and its resume reached. An episode that
    // begins first supersedes a realign before it resumes: the next idle tick asks again.
    bool realign_asked = false, realigned_once = false;
    // late_realign_admit: when the frame loop first put off its admission after the current live
    // realign (0: not yet).
    uint64_t realign_admit_put_off_ms = 0;
    uint32_t last_sim = 0;
    // Rollback: what each tick of the final timeline delivered and the guest's hash after it; a
    // replayed tick overwrites its entry.
    std::vector<uint32_t> words, hashes, folds;
    bool ran_valid = false;
    uint32_t ran_tick = 0;
    // Rollback: the input epoch of the last delivered tick; a coordinated load restarts the ticks at
    // 0 under a new one, and the timeline before it is kept for the record.
    uint16_t epoch = 0;
    std::vector<uint32_t> before_load;
    // Rollback: the last tick is settled and hash and folded hold its result.
    bool settled = false;
    // Rollback: this timeline's digest of the last tick went out, run with its inputs all confirmed,
    // and the guest's hash and fold after that run; a later episode's load may drop the digest.
    bool last_sent = false;
    uint32_t sent_digest = 0, sent_hash = 0, sent_folded = 0;
};
GuestMatch s_match;
constexpr uint64_t kSettleMs = 20000;

uint32_t admit_stall_limit_ms()
{
    if (!s_match.admit_stall_ms) {
        uint32_t v = 20000;
        if (const char* e = std::getenv("PSX_NET_ADMIT_STALL_MS"); e && *e) {
            char* end = nullptr;
            const unsigned long n = std::strtoul(e, &end, 10);
            if (!*end && n >= 2000 && n <= 600000)
                v = uint32_t(n);
        }
        s_match.admit_stall_ms = v;
    }
    return s_match.admit_stall_ms;
}

// The runner's end of a match: no lobby to return to, so the reason is printed and the run stops.
void soft_exit(const char* reason)
{
    s_match.exit_reason = reason;
    std::printf("velmora: netplay ended (%s) \u2014 returning to lobby\n", reason);
    std::fflush(stdout);
    const char* text = netplay_exit_reason_text(reason);
    if (text && *text)
        std::fprintf(stderr, "velmora: %s\n", text);
    psx_request_return_to_lobby();
}

void wait_info(char* label, size_t size, uint32_t& sim, int32_t& lead)
{
    psx_netplay_admit_wait_info(label, size, &sim, &lead);
    if (!label[0])
        std::snprintf(label, size, "?");
}

PsxNetPad scripted_pad(uint32_t tick)
{
    PsxNetPad pad{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 1, 1};
    if (s_match.seeded)
        pad.buttons = netplay_seeded_buttons(s_match.seed, tick);
    else if (tick < s_match.script.size())
        pad.buttons = s_match.script[tick];
    return pad;
}

bool admit_tick_loop();

// With late_realign_admit: whether the frame loop still puts off its own admission of the tick
// after a live realign. It does so for a while, long enough for a remote input's grace to end.
bool put_off_realign_admit()
{
    constexpr uint64_t kPutOffMs = 100;
    if (!s_match.run->late_realign_admit)
        return false;
    const uint64_t now = rnet_os_monotonic_ms();
    if (!s_match.realign_admit_put_off_ms) {
        s_match.realign_admit_put_off_ms = now;
        std::fprintf(stderr, "velmora: netplay test admission after a realign put off at sim=%u\n",
                     psx_netplay_sim_tick());
    }
    return now - s_match.realign_admit_put_off_ms < kPutOffMs;
}

// Stages the local pad when the session asks for one, then polls the admission.
bool poll_admit_staged()
{
    if (psx_netplay_needs_local_sample() ||
        (psx_netplay_rb_tip_holding() && !psx_start_bisect_no_tiphold_capture())) {
        const PsxNetPad pad = scripted_pad(psx_netplay_sim_tick());
        psx_netplay_stage_local(&pad);
    }
    return psx_netplay_poll_admit() != 0;
}

void deliver_admitted();
bool note_settled();
void resend_last_commit(uint64_t& last_send);
bool take_result_at_peer_exit();

// The host frame's admission loop without a window: true when the tick is admitted, false after
// the match ended. The freeze watchdog does not count the wait.
bool admit_tick()
{
    freeze_heartbeat_set_paused(1);
    const bool admitted = admit_tick_loop();
    freeze_heartbeat_set_paused(0);
    return admitted;
}

// With realign_at_tick: the machine realigns live onto a snapshot a few ticks back, once, as a
// peer's message can have it do; the ticks it runs again have the same inputs.
void realign_once()
{
    constexpr uint32_t kBack = 3;
    const uint32_t sim = psx_netplay_sim_tick();
    if (!s_match.run->realign_at_tick || s_match.realigned_once || sim < s_match.run->realign_at_tick ||
        sim <= kBack || !psx_netplay_rollback_mode() || psx_netplay_in_load_barrier() || psx_netplay_rb_active() ||
        psx_netplay_rb_load_pending())
        return;
    // The ring may have dropped that snapshot (a refresh after a pin): the next tick tries again.
    if (schedule_live_realign(sim - kBack, "test realign"))
        s_match.realign_asked = true;
    else
        std::fprintf(stderr, "velmora: netplay test realign at sim=%u refused\n", sim);
}

bool admit_tick_loop()
{
    realign_once();
    const uint64_t entry = rnet_os_monotonic_ms();
    uint64_t stall_from = 0, last_line = entry;
    int32_t max_lead = 0;
    bool have_lead = false, first = true, desync_logged = false;
    uint64_t last_send = 0;
    for (;;) {
        const uint64_t now = rnet_os_monotonic_ms();
        const bool running = psx_netplay_is_running() != 0;
        char label[96];
        uint32_t sim = 0;
        int32_t lead = 0;
        if (running) {
            if (!stall_from)
                stall_from = now;
            wait_info(label, sizeof label, sim, lead);
            if (!have_lead) {
                have_lead = true;
                max_lead = lead;
            } else if (lead > max_lead) {
                max_lead = lead;
                stall_from = now;
            }
        }
        psx_netplay_pump();
        // The peer may confirm the last tick while this machine replays or holds an episode that
        // cannot change it: the match is over then.
        if (psx_netplay_rollback_mode()) {
            if (note_settled())
                return false;
            resend_last_commit(last_send);
        }
        if (first)
            psx_netplay_touch_peer_liveness();
        first = false;
        const int timeout = psx_netplay_in_load_barrier() || !running ? 0 : psx_netplay_running_liveness_timeout_ms();
        if (psx_netplay_peer_disconnected(timeout)) {
            // In lockstep the peer's last inputs and confirmations may have come in with its
            // goodbye: a tick they complete is played before leaving, as the peer played it.
            // Starvation control may first refuse a few polls in a row (at most 64).
            if (running && !psx_netplay_rollback_mode() && !psx_netplay_in_load_barrier())
                for (int poll = 0; poll <= 64; ++poll)
                    if (poll_admit_staged())
                        return true;
            // In rollback the peer leaves once it holds our digest of the last tick. An episode this
            // machine began past that tick cannot change the match, and must not turn the peer's
            // departure into a failed one, whether or not the peer's own digest of the tick came.
            if (psx_netplay_rollback_mode()) {
                if (note_settled()) {
                    std::fprintf(stderr, "velmora: netplay rollback settled at tick %u before the peer left\n",
                                 s_match.run->ticks - 1);
                    return false;
                }
                if (take_result_at_peer_exit())
                    return false;
            }
            soft_exit("netplay_peer_disconnect");
            return false;
        }
        if (psx_netplay_consume_load_apply_failed()) {
            soft_exit("netplay_load_failed");
            return false;
        }
        if (!running && now - entry >= kHardStallMs) {
            wait_info(label, sizeof label, sim, lead);
            std::fprintf(stderr, "velmora: netplay link stall timeout sim=%u stall=%s lead=%d \u2014 returning to lobby\n",
                         sim, label, lead);
            soft_exit("netplay_link_stall");
            return false;
        }
        if (running && stall_from && now - stall_from >= admit_stall_limit_ms()) {
            wait_info(label, sizeof label, sim, lead);
            std::fprintf(stderr, "velmora: netplay admit stall timeout sim=%u stall=%s lead=%d \u2014 returning to lobby\n",
                         sim, label, lead);
            soft_exit("netplay_admit_stall");
            return false;
        }
        if (now - last_line >= kWaitLineMs) {
            last_line = now;
            wait_info(label, sizeof label, sim, lead);
            const uint64_t ms = running && stall_from ? now - stall_from : now - entry;
            std::fprintf(stderr, "velmora: netplay admit waiting sim=%u stall=%s lead=%d (%llums%s)\n", sim, label,
                         lead, static_cast<unsigned long long>(ms), running ? "" : ", linking");
            if (!running) {
                char link[320];
                psx_netplay_link_diag(link, sizeof link);
                std::fprintf(stderr, "velmora: netplay link not up: %s\n", link);
            }
        }
        uint32_t dt = 0, lh = 0, rh = 0;
        if (psx_netplay_input_desync(&dt, &lh, &rh)) {
            if (!desync_logged) {
                desync_logged = true;
                std::printf("velmora: netplay INPUT desync tick=%u local=%08x remote=%08x \u2014 stalled\n", dt, lh, rh);
                std::fflush(stdout);
            }
            rnet_os_sleep_micros(16000);
            continue;
        }
        const bool realign_resume = psx_netplay_rollback_mode() && !psx_netplay_in_load_barrier() &&
                                    !psx_netplay_rb_active() && psx_netplay_rb_load_pending();
        if (realign_resume && s_match.realign_asked)
            s_match.realigned_once = true;
        const bool admitted = poll_admit_staged();
        const bool put_off = realign_resume && put_off_realign_admit();
        if (admitted && !put_off)
            return true;
        // After a live realign the machine resumes from the snapshot with the next tick admitted:
        // that tick's pads go into the mailbox first, as for any admitted tick.
        if (realign_resume && !put_off && psx_netplay_live_realign_admit())
            return true;
        // A replayed tick armed together with a snapshot load runs from the loaded machine: its
        // pads go into the mailbox before the guest resumes there.
        if (psx_netplay_rb_replay_armed())
            deliver_admitted();
        // Only a replay resumes here. Asked to resume after a live realign, the engine would admit
        // the tick itself (the admission above may have failed only because a remote input's grace
        // had not ended yet), and the guest would run it on the snapshot's mailbox, its pads never
        // delivered: the next turn admits it above instead.
        if (psx_netplay_rb_active()) {
            freeze_heartbeat_set_paused(0);
            psx_netplay_rb_flush_resume();
            freeze_heartbeat_set_paused(1);
        }
        psx_netplay_wait_recv(1);
    }
}

void pace_tick(uint32_t tick)
{
    if (!s_match.run->pace)
        return;
    const uint64_t due = s_match.t0 + uint64_t(tick) * 1000 / s_match.run->pace;
    const uint64_t now = rnet_os_monotonic_ms();
    if (due > now)
        rnet_os_sleep_micros(uint32_t(due - now) * 1000);
}

void deliver(uint32_t word, uint32_t seq)
{
    auto* mb = reinterpret_cast<uint32_t*>(memory_ram_untracked() + kMailbox);
    mb[1] = word;
    mb[0] = seq;
    psx_ram_note_range(kMailbox, 8);
}

void flip_ram_once(uint32_t sim)
{
    if (!s_match.run->flip_ram_tick || s_match.flipped || sim != s_match.run->flip_ram_tick)
        return;
    s_match.flipped = true;
    memory_get_ram_ptr()[kFlipByte] ^= 0x01;
    std::fprintf(stderr, "velmora: netplay test flip of RAM byte 0x%06x before tick %u\n", kFlipByte, sim);
}

void deliver_admitted()
{
    const uint16_t b0 = sio_get_pad_buttons_slot(0);
    const uint16_t b1 = sio_get_pad_buttons_slot(1);
    const uint32_t sim = psx_netplay_sim_tick();
    const uint32_t word = uint32_t(b0) | uint32_t(b1) << 16;
    deliver(word, sim + 1);
    flip_ram_once(sim);
    const uint16_t epoch = rnet_session_rb_epoch(psx_netplay_session());
    if (epoch != s_match.epoch) {
        s_match.epoch = epoch;
        const uint32_t ran = std::min(s_match.delivered, uint32_t(s_match.words.size()));
        s_match.before_load.insert(s_match.before_load.end(), s_match.words.begin(), s_match.words.begin() + ran);
        s_match.words.clear();
        s_match.hashes.clear();
        s_match.folds.clear();
        s_match.delivered = 0;
        s_match.last_sent = false;
    }
    if (s_match.words.size() <= sim) {
        s_match.words.resize(sim + 1, 0xFFFFFFFFu);
        s_match.hashes.resize(sim + 1, 0);
        s_match.folds.resize(sim + 1, 0);
    }
    s_match.words[sim] = word;
    s_match.ran_tick = sim;
    s_match.ran_valid = true;
}

bool episode_running()
{
    return psx_netplay_rb_active() || psx_netplay_rb_load_pending() || psx_netplay_is_resimulating();
}

// The match's result is the final timeline's hash after the last tick, whatever runs after it.
void take_last_tick_result()
{
    const uint32_t last = s_match.run->ticks - 1;
    if (s_match.hashes.size() > last) {
        s_match.hash = s_match.hashes[last];
        s_match.folded = s_match.folds[last];
    }
    s_match.delivered = s_match.run->ticks;
    s_match.settled = true;
}

// What this machine knows about the last tick; false while this timeline has not run it (ticks run
// again from 0 after a coordinated load: only this timeline's last tick counts).
bool last_tick_view(RollbackEndView& v)
{
    const uint32_t last = s_match.run->ticks - 1;
    if (s_match.hashes.size() <= last)
        return false;
    v.last = last;
    v.sim = psx_netplay_sim_tick();
    uint32_t local = 0, peer = 0;
    v.local_held = psx_netplay_tick_digests(last, &local, nullptr) != 0;
    v.local_sent = psx_netplay_tick_committed(last, &local, nullptr) != 0;
    if (v.local_sent && !s_match.last_sent) {
        s_match.last_sent = true;
        s_match.sent_digest = local;
        s_match.sent_hash = s_match.hashes[last];
        s_match.sent_folded = s_match.folds[last];
    }
    v.sent_kept = s_match.last_sent;
    v.sent_agree = psx_netplay_tick_committed(last, &local, &peer) && local == peer;
    // The digest we sent stands once it went out, though an episode begun since dropped it.
    if (!v.sent_agree && s_match.last_sent && psx_netplay_peer_tick_digest(last, &peer) && peer == s_match.sent_digest) {
        v.sent_agree = true;
        v.sent_latched = true;
    }
    v.digests_agree = psx_netplay_tick_digests(last, &local, &peer) && local == peer;
    v.episode_running = episode_running();
    v.episode_active = psx_netplay_rb_active() != 0;
    v.episode_mismatch = psx_netplay_rb_episode_mismatch();
    return true;
}

// Latches the result the first time the last tick is settled: a later episode past it may drop
// the digests that showed the agreement.
bool note_settled()
{
    if (s_match.settled)
        return true;
    RollbackEndView v;
    if (!last_tick_view(v) || !rollback_last_tick_settled(v))
        return false;
    take_last_tick_result();
    if (v.sent_latched) {
        s_match.hash = s_match.sent_hash;
        s_match.folded = s_match.sent_folded;
    }
    return true;
}

// Our digest of the last tick, sent again while the peer may not have it and it is the match's
// result: the one committed now, or else the one that went out before an episode dropped it.
void resend_last_commit(uint64_t& last_send)
{
    const uint64_t now = rnet_os_monotonic_ms();
    RollbackEndView v;
    if (now - last_send < 50 || !last_tick_view(v) || !rollback_resend_last_digest(v))
        return;
    uint32_t local = s_match.sent_digest;
    psx_netplay_tick_committed(v.last, &local, nullptr);
    last_send = now;
    rnet_session_send_rb_frame_commit(psx_netplay_session(), v.last, local);
}

// The result taken as it stands, without the peer's confirmation of the last tick.
void take_unconfirmed_result(const char* why)
{
    const uint32_t last = s_match.run->ticks - 1;
    uint32_t local = 0, peer = 0;
    psx_netplay_tick_digests(last, &local, nullptr);
    psx_netplay_tick_digests(last, nullptr, &peer);
    std::fprintf(stderr,
                 "velmora: netplay rollback unsettled at the end (%s): tick %u local=%08x peer=%08x, resolved "
                 "through %u\n",
                 why, last, local, peer, psx_netplay_resolved_through());
    take_last_tick_result();
}

// The peer left holding our digest of the last tick, though its own never came.
bool take_result_at_peer_exit()
{
    RollbackEndView v;
    if (!last_tick_view(v) || !rollback_result_stands_at_peer_exit(v))
        return false;
    take_unconfirmed_result("the peer left");
    return true;
}

// After the last tick: wait until the last tick is settled. False when an episode that may change
// it began meanwhile and ticks must run again; true, with the result taken as it stands, when the
// peer leaves or does not confirm in time.
bool rollback_settle()
{
    const uint64_t from = rnet_os_monotonic_ms();
    uint64_t last_send = 0;
    for (;;) {
        if (note_settled())
            return true;
        psx_netplay_pump();
        if (note_settled())
            return true;
        if (episode_running())
            return false;
        resend_last_commit(last_send);
        if (psx_netplay_peer_disconnected(psx_netplay_running_liveness_timeout_ms())) {
            take_unconfirmed_result("the peer left");
            return true;
        }
        if (rnet_os_monotonic_ms() - from > kSettleMs) {
            take_unconfirmed_result("no confirmation in time");
            return true;
        }
        psx_netplay_wait_recv(1);
    }
}

// The scripted coordinated save, asked for once (a guest's request is answered and ignored).
void request_scripted_save()
{
    const NetplayRun& run = *s_match.run;
    if (run.save_slot < 0 || s_match.save_requested || psx_netplay_sim_tick() < run.save_tick)
        return;
    s_match.save_requested = true;
    if (!psx_netplay_request_save(run.save_slot))
        std::fprintf(stderr, "velmora: netplay save slot=%d is not possible in this match\n", run.save_slot);
}

// The scripted coordinated load, asked for once the match has run load_tick ticks.
void request_scripted_load()
{
    const NetplayRun& run = *s_match.run;
    if (run.load_slot < 0 || s_match.load_requested || s_match.delivered < run.load_tick)
        return;
    s_match.load_requested = true;
    if (!psx_netplay_request_load(run.load_slot))
        std::fprintf(stderr, "velmora: netplay load slot=%d is not possible in this match\n", run.load_slot);
}

void rollback_frame()
{
    s_match.realign_admit_put_off_ms = 0;
    if (s_match.ran_valid) {
        s_match.ran_valid = false;
        s_match.hashes[s_match.ran_tick] = mailbox()[3];
        s_match.folds[s_match.ran_tick] = mailbox()[2];
    }
    psx_netplay_finish_frame();
    request_scripted_save();
    request_scripted_load();
    while (note_settled() || (psx_netplay_sim_tick() >= s_match.run->ticks && !episode_running())) {
        if (rollback_settle()) {
            s_match.done = true;
            psx_request_return_to_lobby();
            return;
        }
    }
    if (!episode_running() && !psx_netplay_rb_tip_holding())
        pace_tick(psx_netplay_sim_tick());
    if (!admit_tick()) {
        s_match.done = true;
        if (s_match.settled && !s_match.exit_reason)
            psx_request_return_to_lobby();
        return;
    }
    deliver_admitted();
    s_match.delivered = std::max(s_match.delivered, std::min(psx_netplay_sim_tick() + 1, s_match.run->ticks));
    psx_netplay_rb_flush_resume();
}

// At every vblank: the tick that just ran is finished, then the next one is admitted and its pads
// go into the guest's mailbox.
void guest_frame()
{
    if (s_match.done)
        return;
    if (psx_netplay_rollback_mode())
        return rollback_frame();
    psx_netplay_finish_frame();
    request_scripted_save();
    request_scripted_load();
    if (s_match.delivered >= s_match.run->ticks) {
        s_match.hash = mailbox()[3];
        s_match.folded = mailbox()[2];
        s_match.done = true;
        psx_request_return_to_lobby();
        return;
    }
    pace_tick(s_match.delivered);
    if (!admit_tick()) {
        s_match.done = true;
        return;
    }
    // A coordinated load restarts the ticks at 0 on every peer: the match then runs its ticks from
    // there, so both end on the same tick of the loaded timeline.
    const uint32_t sim = psx_netplay_sim_tick();
    if (sim < s_match.last_sim)
        s_match.delivered = sim;
    s_match.last_sim = sim;
    const uint16_t b0 = sio_get_pad_buttons_slot(0);
    const uint16_t b1 = sio_get_pad_buttons_slot(1);
    deliver(uint32_t(b0) | uint32_t(b1) << 16, sim + 1);
    flip_ram_once(sim);
    if (s_match.record)
        std::fprintf(s_match.record, "%04x %04x\n", b0, b1);
    ++s_match.delivered;
}

struct Replay {
    std::vector<uint32_t> words;
    uint32_t delivered = 0;
    uint32_t hash = 0;
    uint32_t folded = 0;
    bool done = false;
    bool failed = false;
    ReplayState save, load;
    bool load_requested = false;
    uint32_t first_tick_line = 0;  // the line delivered as tick 0 (after a load, the load's line)
};
Replay s_replay;

void replay_stop(bool failed)
{
    s_replay.hash = mailbox()[3];
    s_replay.folded = mailbox()[2];
    s_replay.done = true;
    s_replay.failed = failed;
    psx_request_return_to_lobby();
}

void replay_frame()
{
    if (s_replay.done)
        return;
    if (s_replay.load_requested && savestate_take_load_failed()) {
        std::fprintf(stderr, "velmora: replay load of slot %d failed\n", s_replay.load.slot);
        return replay_stop(true);
    }
    if (s_replay.save.slot >= 0 && savestate_take_save_failed()) {
        std::fprintf(stderr, "velmora: replay save into slot %d failed\n", s_replay.save.slot);
        return replay_stop(true);
    }
    const uint32_t line = s_replay.delivered;
    if (line >= s_replay.words.size())
        return replay_stop(false);
    if (s_replay.load.slot >= 0 && line == s_replay.load.line && !s_replay.load_requested) {
        // The line goes to the loaded machine at the next vblank.
        s_replay.load_requested = true;
        s_replay.first_tick_line = line;
        if (!savestate_request_load(s_replay.load.slot))
            replay_stop(true);
        return;
    }
    deliver(s_replay.words[line], line - s_replay.first_tick_line + 1);
    ++s_replay.delivered;
    if (s_replay.save.slot >= 0 && line == s_replay.save.line && !savestate_request_save(s_replay.save.slot))
        replay_stop(true);
}

}  // namespace

bool netplay_guest_begin(const NetplayRun& run, CPUState* ctx)
{
    s_match = GuestMatch{};
    s_match.run = &run;
    if (!run.pads.empty() && !load_pads(run.pads, s_match.seeded, s_match.seed, s_match.script)) {
        std::fprintf(stderr, "velmora: %s: cannot read the netplay pads\n", run.pads.c_str());
        return false;
    }
    if (!run.record.empty() && !(s_match.record = std::fopen(run.record.c_str(), "w"))) {
        std::fprintf(stderr, "velmora: %s: cannot write the pad record\n", run.record.c_str());
        return false;
    }
    // Line by line, so a watcher sees how far the match got.
    if (s_match.record)
        std::setvbuf(s_match.record, nullptr, _IOLBF, 0);
    const uint64_t t0 = rnet_os_monotonic_ms();
    const int code = psx_netplay_start(&run.config);
    if (code != 0) {
        report_start_failure(code, run.config, t0);
        return false;
    }
    psx_netplay_bind_cpu(ctx);
    psx_netplay_bind_guest_saves();
    while (!psx_netplay_is_running()) {
        psx_netplay_pump();
        if (rnet_os_monotonic_ms() - t0 > kLinkWaitMs) {
            std::fprintf(stderr, "velmora: netplay link not up after %llu ms\n",
                         static_cast<unsigned long long>(kLinkWaitMs));
            psx_netplay_shutdown();
            return false;
        }
        psx_netplay_wait_recv(2);
    }
    std::printf("velmora: netplay running after %llu ms\n", static_cast<unsigned long long>(rnet_os_monotonic_ms() - t0));
    std::fflush(stdout);
    s_match.t0 = rnet_os_monotonic_ms();
    s_match.epoch = rnet_session_rb_epoch(psx_netplay_session());
    core_session_set_netplay_frame(guest_frame);
    return true;
}

namespace {

// The rollback record is the final timeline, written once the match is over.
bool run_record_rollback()
{
    if (!s_match.record)
        return true;
    for (const uint32_t w : s_match.before_load)
        std::fprintf(s_match.record, "%04x %04x\n", w & 0xFFFF, w >> 16);
    for (uint32_t t = 0; t < s_match.delivered && t < s_match.words.size(); ++t)
        std::fprintf(s_match.record, "%04x %04x\n", s_match.words[t] & 0xFFFF, s_match.words[t] >> 16);
    return std::fflush(s_match.record) == 0;
}

}  // namespace

int netplay_guest_end()
{
    core_session_set_netplay_frame(nullptr);
    if (psx_netplay_rollback_mode() && !run_record_rollback())
        s_match.exit_reason = "record";
    if (s_match.record) {
        std::fclose(s_match.record);
        s_match.record = nullptr;
    }
    const uint64_t ms = rnet_os_monotonic_ms() - s_match.t0;
    const uint32_t frames = psx_netplay_frames_finished();
    const uint32_t delay = uint32_t(psx_netplay_input_delay());
    const bool rollback = psx_netplay_rollback_mode() != 0;
    if (!s_match.exit_reason) {
        // Lets the peer admit the last ticks (and, in rollback, confirm them) before our goodbye.
        const uint64_t linger = rnet_os_monotonic_ms();
        uint64_t last_send = 0;
        while (rnet_os_monotonic_ms() - linger < (rollback ? 1000u : 200u)) {
            psx_netplay_pump();
            if (rollback)
                resend_last_commit(last_send);
            psx_netplay_wait_recv(5);
        }
    }
    std::printf("velmora: netplay ticks=%u frames_finished=%u delay=%u hash=%08x folded=%u ms=%llu episodes=%u "
                "replayed=%llu\n",
                s_match.delivered, frames, delay, s_match.hash, s_match.folded, static_cast<unsigned long long>(ms),
                psx_netplay_rb_episode_count(), static_cast<unsigned long long>(psx_netplay_rb_replay_ticks_total()));
    if (psx_netplay_session()) {
        RNetSessionStats stats{};
        rnet_session_get_stats(psx_netplay_session(), &stats);
        std::printf("velmora: netplay transport=%s ice_path=%s\n", psx_netplay_transport_name(), stats.ice_path);
    }
    std::fflush(stdout);
    psx_netplay_shutdown();
    if (psx_lobby_connected() || psx_lobby_connecting())
        psx_lobby_disconnect();
    return s_match.exit_reason || s_match.delivered < s_match.run->ticks ? 1 : 0;
}

bool netplay_replay_begin(const std::string& path, ReplayState save, ReplayState load)
{
    s_replay = Replay{};
    s_replay.save = save;
    s_replay.load = load;
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "velmora: %s: cannot read the recorded pads\n", path.c_str());
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        unsigned a = 0, b = 0;
        char tail = 0;
        if (std::sscanf(line.c_str(), "%4x %4x %c", &a, &b, &tail) != 2) {
            std::fprintf(stderr, "velmora: %s: line %zu is not two button words\n", path.c_str(),
                         s_replay.words.size() + 1);
            return false;
        }
        s_replay.words.push_back(a | b << 16);
    }
    core_session_set_netplay_frame(replay_frame);
    return true;
}

int netplay_replay_end()
{
    core_session_set_netplay_frame(nullptr);
    std::printf("velmora: replay ticks=%u hash=%08x folded=%u\n", s_replay.delivered, s_replay.hash, s_replay.folded);
    std::fflush(stdout);
    return s_replay.done && !s_replay.failed ? 0 : 1;
}

}  // namespace velmora::tools
