// An ICE agent on libnice. Each libnice agent runs on a GLib main loop thread of its own; its
// callbacks only fill the rings and flags below under the agent's lock, and the main thread drains
// them. Descriptions and candidates are applied from the main thread without the lock.
#include "psx/rnet_ice.h"
#include "ice_agent_internal.h"

#include "psx/rnet_os.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <nice/agent.h>
#include <nice/interfaces.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

namespace {

// Wraps a replaceable libnice agent in an object that outlives it, so a restart can rebuild the
// connection from stored settings. Remote descriptions and candidates enter through
// rnet_ice_agent_push_signal; local ones leave through the emit callback, the description when
// gathering starts and the candidates on each rnet_ice_agent_poll. Datagrams go out directly and
// come in through a ring. An offerer gathers when asked, while an answering side waits for the
// offer, and the relay fallback replaces the libnice agent with one that uses TURN alone.
constexpr uint16_t kDefaultServerPort = 3478;
constexpr size_t kDescriptionBytes = 4096;
constexpr guint kComponent = 1;

// One libnice agent with the main loop thread that drives it.
struct NiceHandle {
    // A context of its own lets the loop thread dispatch this agent's callbacks apart from other
    // agents and from the main thread.
    GMainContext* ctx = nullptr;
    GMainLoop* loop = nullptr;
    NiceAgent* agent = nullptr;
    // 0 until a stream has been added, which nice_destroy uses to tell a partly built handle.
    guint stream = 0;
    // Joinable once the loop thread was started; nice_destroy skips the close and the join
    // otherwise.
    std::thread thread;
    // Points at a flag on nice_destroy's stack, which lives until the loop thread has been joined.
    std::atomic<std::atomic<int>*> close_done{nullptr};
};

// arrival_ms is taken when the datagram comes in on the loop thread, so it leaves out the time
// spent waiting in the ring.
struct RecvSlot {
    uint8_t data[RNET_ICE_DATAGRAM_BYTES];
    int32_t length;
    uint64_t arrival_ms;
};

}  // namespace

// lock covers state, gathering_done, recv_drops, both rings and changes of lib, which the loop
// thread touches too. The two atomics are read or written by callbacks without the lock; the
// remaining fields belong to the thread that calls the public functions.
struct RNetIceAgent {
    NiceHandle* lib;
    std::mutex lock;
    int32_t state;
    RNetIceEmitFn emit;
    void* emit_user;
    int32_t gathering_done;
    // While set, remote descriptions and candidates are ignored; datagrams still flow.
    int32_t frozen;
    uint32_t recv_drops;
    RecvSlot recv[RNET_ICE_RECV_SLOTS];
    // head is the oldest entry and tail the next to write. The two are equal both when the ring is
    // empty and when it is full, so count tells these apart.
    int32_t recv_head, recv_tail, recv_count;
    char cand[RNET_ICE_CANDIDATE_SLOTS][RNET_ICE_CANDIDATE_CHARS];
    int32_t cand_head, cand_tail, cand_count;
    // Stored configuration.
    char stun_host[128];
    uint16_t stun_port;
    char turn_host[128];
    char turn_user[192];
    char turn_pass[128];
    uint16_t turn_port;
    int32_t has_turn;
    char bind_address[64];
    uint16_t local_port;
    uint8_t offerer;
    std::atomic<uint8_t> force_relay;
    int32_t gathering_started;
    // Gathering was asked for before the remote description was there; apply_description or a
    // change to offerer carries it out.
    int32_t gather_pending;
    int32_t remote_described;
    // Limits the log of the selected pair to once per libnice agent; reset clears it.
    std::atomic<int32_t> selected_logged;
    int32_t relay_fallback_done;
    int32_t remote_candidates;
    // Remote candidates with a public IPv4 address. Together with remote_candidates it answers
    // rnet_ice_agent_remote_only_private.
    int32_t remote_public;
};

namespace {

void copy_text(char* dst, size_t size, const char* src)
{
    // Reads at most size - 1 characters of src, so src may lack a terminator as long as that many
    // bytes are readable. Null becomes empty text; size must be at least 1.
    size_t n = src ? strnlen(src, size - 1) : 0;
    if (n)
        std::memcpy(dst, src, n);
    dst[n] = '\0';
}

bool has_relay_type(const char* line) { return line && std::strstr(line, " typ relay") != nullptr; }

const char* candidate_type(const char* line)
{
    if (!line || !*line)
        return "unknown";
    if (std::strstr(line, " typ relay"))
        return "relay";
    if (std::strstr(line, " typ srflx"))
        return "srflx";
    if (std::strstr(line, " typ prflx"))
        return "prflx";
    if (std::strstr(line, " typ host"))
        return "host";
    return "unknown";
}

// Works on a range without a terminator, hence the length test before each comparison.
bool is_candidate_line(const char* begin, const char* end)
{
    while (begin < end && (*begin == ' ' || *begin == '\t'))
        ++begin;
    auto starts = [&](const char* prefix) {
        size_t n = std::strlen(prefix);
        return size_t(end - begin) >= n && std::memcmp(begin, prefix, n) == 0;
    };
    return starts("a=candidate:") || starts("candidate:");
}

bool line_has_relay(const char* begin, const char* end)
{
    static const char kRelay[] = " typ relay";
    const size_t n = sizeof kRelay - 1;
    for (const char* p = begin; size_t(end - p) >= n; ++p)
        if (std::memcmp(p, kRelay, n) == 0)
            return true;
    return false;
}

}  // namespace

// Drops candidate lines that are not relayed and keeps the rest, such as credentials and media
// lines. Line ends of any kind become '\n'. After -1 the output may lack a terminator and must not
// be used.
extern "C" int ice_sdp_strip_non_relay(const char* in, char* out, size_t size)
{
    if (!in || !out || size < 4)
        return -1;
    size_t used = 0;
    const char* p = in;
    while (*p) {
        const char* end = p + std::strcspn(p, "\r\n");
        if (!is_candidate_line(p, end) || line_has_relay(p, end)) {
            size_t n = size_t(end - p);
            // Keeps room for the line break and the terminator: with size 4, one character is the
            // longest line accepted.
            if (used + n >= size - 2)
                return -1;
            std::memcpy(out + used, p, n);
            used += n;
            out[used++] = '\n';
        }
        // "\r\n" counts as one line end; treating it as two would add an empty line after each
        // line.
        if (*end == '\r' && end[1] == '\n')
            end += 2;
        else if (*end)
            ++end;
        p = end;
    }
    out[used] = '\0';
    return 0;
}

namespace {

// Takes the address in host order. The 0xAC1 test covers the block whose first octet is 172 and
// second 16 to 31: 172 and 20 give 0xAC14, whose top twelve bits are 0xAC1.
bool is_private(uint32_t a)
{
    return (a >> 24) == 10 || (a >> 24) == 127 || (a >> 16) == 0xA9FE || (a >> 20) == 0xAC1 || (a >> 16) == 0xC0A8;
}

// Four decimal numbers below 256 separated by dots.
bool parse_dotted(const char* s, size_t n, uint32_t* out)
{
    uint32_t a = 0;
    int parts = 0;
    size_t i = 0;
    while (parts < 4) {
        if (i >= n || s[i] < '0' || s[i] > '9')
            return false;
        uint32_t v = 0;
        size_t digits = 0;
        while (i < n && s[i] >= '0' && s[i] <= '9') {
            v = v * 10 + uint32_t(s[i++] - '0');
            // Checked at each digit, so v cannot overflow and a fourth digit is refused even in
            // "0001".
            if (++digits > 3 || v > 255)
                return false;
        }
        a = a << 8 | v;
        ++parts;
        if (parts < 4) {
            if (i >= n || s[i] != '.')
                return false;
            ++i;
        }
    }
    // Anything left after the fourth number, such as a fifth part, makes the text invalid.
    if (i != n)
        return false;
    *out = a;
    return true;
}

// Counts the line first, whatever it holds. Once the prefixes are gone the address is field 4,
// after foundation, component, transport and priority. A host name or an IPv6 address does not
// parse here and so leaves remote_public unchanged.
void count_remote_candidate(RNetIceAgent* a, const char* line)
{
    ++a->remote_candidates;
    if (std::strncmp(line, "a=", 2) == 0)
        line += 2;
    if (std::strncmp(line, "candidate:", 10) == 0)
        line += 10;
    const char* p = line;
    for (int field = 0; *p; ++field) {
        p += std::strspn(p, " \t");
        size_t n = std::strcspn(p, " \t");
        if (n == 0)
            break;
        if (field == 4) {
            uint32_t addr = 0;
            if (parse_dotted(p, n, &addr) && !is_private(addr))
                ++a->remote_public;
            return;
        }
        p += n;
    }
}

void log_line(const char* text) { std::fputs(text, stderr); }

// ---- callbacks on the agent's loop thread ----

void on_state_changed(NiceAgent*, guint, guint, guint state, gpointer user);

// With a forced relay other candidates are dropped here, before they reach the ring, so the peer
// is not told of them by trickle.
void on_new_candidate(NiceAgent* nice, NiceCandidate* candidate, gpointer user)
{
    auto* a = static_cast<RNetIceAgent*>(user);
    gchar* line = nice_agent_generate_local_candidate_sdp(nice, candidate);
    if (!line || !*line || (a->force_relay.load() && !has_relay_type(line))) {
        g_free(line);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(a->lock);
        // A full ring gives up its oldest line, so the callback does not have to wait for the main
        // thread to poll.
        if (a->cand_count == RNET_ICE_CANDIDATE_SLOTS) {
            a->cand_head = (a->cand_head + 1) % RNET_ICE_CANDIDATE_SLOTS;
            --a->cand_count;
        }
        copy_text(a->cand[a->cand_tail], RNET_ICE_CANDIDATE_CHARS, line);
        a->cand_tail = (a->cand_tail + 1) % RNET_ICE_CANDIDATE_SLOTS;
        ++a->cand_count;
    }
    g_free(line);
}

// Only raises the flag; rnet_ice_agent_poll turns it into a signal once it has sent the queued
// candidates.
void on_gathering_done(NiceAgent*, guint, gpointer user)
{
    auto* a = static_cast<RNetIceAgent*>(user);
    std::lock_guard<std::mutex> hold(a->lock);
    a->gathering_done = 1;
}

void on_recv(NiceAgent*, guint, guint, guint len, gchar* buf, gpointer user)
{
    if (len == 0 || len > RNET_ICE_DATAGRAM_BYTES)
        return;
    auto* a = static_cast<RNetIceAgent*>(user);
    std::lock_guard<std::mutex> hold(a->lock);
    // When the reader falls behind, the oldest datagram makes way for the newest and the loss is
    // counted.
    if (a->recv_count == RNET_ICE_RECV_SLOTS) {
        a->recv_head = (a->recv_head + 1) % RNET_ICE_RECV_SLOTS;
        --a->recv_count;
        ++a->recv_drops;
    }
    RecvSlot& slot = a->recv[a->recv_tail];
    std::memcpy(slot.data, buf, len);
    slot.length = int32_t(len);
    slot.arrival_ms = rnet_os_monotonic_ms();
    a->recv_tail = (a->recv_tail + 1) % RNET_ICE_RECV_SLOTS;
    ++a->recv_count;
}

// The selected pair's candidate lines; false without one.
bool selected_lines(NiceHandle* lib, char* local, char* remote, size_t size)
{
    // Cleared before anything can fail, so callers may read both texts even after a false answer.
    local[0] = remote[0] = '\0';
    NiceCandidate* l = nullptr;
    NiceCandidate* r = nullptr;
    if (!lib || !nice_agent_get_selected_pair(lib->agent, lib->stream, kComponent, &l, &r))
        return false;
    gchar* ls = l ? nice_agent_generate_local_candidate_sdp(lib->agent, l) : nullptr;
    gchar* rs = r ? nice_agent_generate_local_candidate_sdp(lib->agent, r) : nullptr;
    copy_text(local, size, ls);
    copy_text(remote, size, rs);
    g_free(ls);
    g_free(rs);
    return true;
}

void format_address(const NiceCandidate* c, char* out, size_t size)
{
    char ip[NICE_ADDRESS_STRING_LEN];
    nice_address_to_string(&c->addr, ip);
    std::snprintf(out, size, "%s:%u", ip, nice_address_get_port(&c->addr));
}

bool selected_addresses(NiceHandle* lib, char* local, size_t local_size, char* remote, size_t remote_size)
{
    local[0] = remote[0] = '\0';
    NiceCandidate* l = nullptr;
    NiceCandidate* r = nullptr;
    if (!lib || !nice_agent_get_selected_pair(lib->agent, lib->stream, kComponent, &l, &r))
        return false;
    if (l)
        format_address(l, local, local_size);
    if (r)
        format_address(r, remote, remote_size);
    return true;
}

void on_state_changed(NiceAgent*, guint, guint, guint state, gpointer user)
{
    auto* a = static_cast<RNetIceAgent*>(user);
    // The numbers 1 to 5 pass through unchanged and anything else is stored as 0.
    int s = state >= 1 && state <= 5 ? int(state) : 0;
    NiceHandle* lib;
    {
        std::lock_guard<std::mutex> hold(a->lock);
        a->state = s;
        // lib may still be null when the first callbacks arrive, because the thread starts before
        // nice_create's caller stores the handle; selected_lines checks for that. The lock is
        // released before the library is called, so the two sets of locks do not nest.
        lib = a->lib;
    }
    if ((s == RNET_ICE_CONNECTED || s == RNET_ICE_COMPLETED) && !a->selected_logged.load()) {
        char local[512], remote[512];
        if (selected_lines(lib, local, remote, sizeof local)) {
            std::fprintf(stderr, "rnet_ice: selected candidates\n  local:  %s\n  remote: %s\n",
                         local[0] ? local : "(none)", remote[0] ? remote : "(none)");
            // Set only after a pair was found, so a later connected or completed state can still
            // log it.
            a->selected_logged.store(1);
            const char* lt = candidate_type(local);
            const char* rt = candidate_type(remote);
            if (a->force_relay.load() && (std::strcmp(lt, "relay") != 0 || std::strcmp(rt, "relay") != 0))
                std::fprintf(stderr,
                             "rnet_ice: force_relay but pair is local=%s remote=%s (libjuice still gathers local "
                             "host; non-relay was stripped from signaled SDP/trickle)\n",
                             lt, rt);
            char la[96], ra[96];
            if (selected_addresses(lib, la, sizeof la, ra, sizeof ra))
                std::fprintf(stderr, "rnet_ice: selected addresses local=%s remote=%s\n", la[0] ? la : "(none)",
                             ra[0] ? ra : "(none)");
        }
    }
    if (s == RNET_ICE_FAILED)
        log_line("rnet_ice: state=FAILED (check STUN/TURN / NAT path)\n");
}

gboolean quit_loop(gpointer loop)
{
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

// Taken under the lock because on_state_changed reads the pointer on the loop thread.
void set_lib(RNetIceAgent* a, NiceHandle* lib)
{
    std::lock_guard<std::mutex> hold(a->lock);
    a->lib = lib;
}

// An IPv4 literal for a host (libnice takes no names); false when it does not resolve.
bool ipv4_literal(const char* host, uint16_t port, char* out, size_t size)
{
    sockaddr_in sa{};
    if (rnet_os_resolve_sockaddr(host, port, &sa) != 0 || sa.sin_addr.s_addr == htonl(INADDR_ANY))
        return false;
    return inet_ntop(AF_INET, &sa.sin_addr, out, socklen_t(size)) != nullptr;
}

void on_closed(GObject*, GAsyncResult*, gpointer done)
{
    static_cast<std::atomic<int>*>(done)->store(1);
}

// Runs on the agent's loop thread: the close's completion is dispatched to the thread-default
// context of its caller, which must be the agent's own (nothing iterates the main thread's).
gboolean close_on_loop(gpointer data)
{
    auto* lib = static_cast<NiceHandle*>(data);
    std::atomic<int>* done = lib->close_done.load(std::memory_order_acquire);
    g_main_context_push_thread_default(lib->ctx);
    nice_agent_close_async(lib->agent, on_closed, done);
    g_main_context_pop_thread_default(lib->ctx);
    return G_SOURCE_REMOVE;
}

// Tears down a handle at any stage of construction, which is why nice_create can call it on each
// failure. It must be called without the agent's lock: callbacks still running on the loop thread
// take that lock, and the join would never return.
void nice_destroy(NiceHandle* lib, RNetIceAgent* owner)
{
    if (!lib)
        return;
    if (lib->thread.joinable()) {
        // Releases TURN allocations on the server; a server that does not answer costs at most the
        // wait below.
        std::atomic<int> closed{0};
        // Published through an atomic: the hand-over inside GLib is invisible to the race checker.
        lib->close_done.store(&closed, std::memory_order_release);
        g_main_context_invoke(lib->ctx, close_on_loop, lib);
        // Waits at most 250 times 2 ms, nominally half a second, and leaves early once on_closed
        // has run.
        for (int i = 0; i < 250 && !closed.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Queued on the loop itself, so a quit cannot be lost before the loop starts running.
        g_main_context_invoke(lib->ctx, quit_loop, lib->loop);
        // From here on the loop thread has ended, so the rest of the teardown has no callbacks
        // running beside it.
        lib->thread.join();
    }
    if (lib->agent) {
        // The handlers were connected with the owner as their data. Removing them keeps signals
        // raised while the agent is being dropped from reaching the owner.
        g_signal_handlers_disconnect_by_data(lib->agent, owner);
        if (lib->stream)
            nice_agent_attach_recv(lib->agent, lib->stream, kComponent, lib->ctx, nullptr, nullptr);
        g_object_unref(lib->agent);
    }
    if (lib->loop)
        g_main_loop_unref(lib->loop);
    if (lib->ctx)
        g_main_context_unref(lib->ctx);
    delete lib;
}

// The library's interface scan without IPv6 link-local addresses: a candidate line has no room for
// the zone such an address needs, so a peer cannot tell which of its links reaches it. When the scan
// finds nothing else the library scans on its own.
void add_routable_addresses(NiceAgent* agent)
{
    GList* ips = nice_interfaces_get_local_ips(FALSE);
    for (GList* i = ips; i; i = i->next) {
        const char* text = static_cast<const char*>(i->data);
        // Link-local addresses come with their zone: "fe80::1%eth0".
        char bare[INET6_ADDRSTRLEN];
        copy_text(bare, sizeof bare, text);
        // inet_pton does not take a zone, so it is cut off for the test. IPv4 text fails the test
        // and is added below like any other usable address.
        bare[std::strcspn(bare, "%")] = '\0';
        in6_addr v6{};
        if (inet_pton(AF_INET6, bare, &v6) == 1 && IN6_IS_ADDR_LINKLOCAL(&v6))
            continue;
        NiceAddress addr;
        nice_address_init(&addr);
        if (nice_address_set_from_string(&addr, text))
            nice_agent_add_local_address(agent, &addr);
    }
    g_list_free_full(ips, g_free);
}

// Builds a handle from the stored settings and returns it with its loop running, or null after
// undoing the partial work. It does not store the handle: the caller passes it to set_lib.
// force_relay must have its final value before the call, as it decides on the STUN server and the
// relay option.
NiceHandle* nice_create(RNetIceAgent* a)
{
    auto* lib = new (std::nothrow) NiceHandle;
    if (!lib)
        return nullptr;
    lib->ctx = g_main_context_new();
    lib->loop = g_main_loop_new(lib->ctx, FALSE);
    // Consent freshness (RFC 7675) keeps checking the selected pair: a link whose peer stops
    // answering, or refuses consent, ends in the failed state instead of looking connected for ever.
    lib->agent = nice_agent_new_full(lib->ctx, NICE_COMPATIBILITY_RFC5245,
                                     NiceAgentOption(NICE_AGENT_OPTION_ICE_TRICKLE | NICE_AGENT_OPTION_CONSENT_FRESHNESS));
    if (!lib->agent) {
        nice_destroy(lib, a);
        return nullptr;
    }
    const bool relay_only = a->force_relay.load() != 0;
    g_object_set(lib->agent, "ice-tcp", FALSE, "upnp", FALSE, "controlling-mode", a->offerer ? TRUE : FALSE,
                 "force-relay", relay_only ? TRUE : FALSE, nullptr);
    char ip[INET_ADDRSTRLEN];
    // A STUN server that does not resolve is left out and creation goes on; the same holds for
    // TURN below.
    if (a->stun_host[0] && !relay_only && ipv4_literal(a->stun_host, a->stun_port, ip, sizeof ip))
        g_object_set(lib->agent, "stun-server", ip, "stun-server-port", guint(a->stun_port), nullptr);
    lib->stream = nice_agent_add_stream(lib->agent, 1);
    if (lib->stream == 0) {
        nice_destroy(lib, a);
        return nullptr;
    }
    if (a->has_turn && ipv4_literal(a->turn_host, a->turn_port, ip, sizeof ip))
        nice_agent_set_relay_info(lib->agent, lib->stream, kComponent, ip, a->turn_port, a->turn_user, a->turn_pass,
                                  NICE_RELAY_TYPE_TURN_UDP);
    if (a->bind_address[0]) {
        // Named explicitly: libnice leaves loopback out of its own interface scan.
        NiceAddress addr;
        nice_address_init(&addr);
        // A bind address was asked for explicitly, so failing to use it fails the whole creation
        // instead of falling back to other interfaces.
        if (!nice_address_set_from_string(&addr, a->bind_address) || !nice_agent_add_local_address(lib->agent, &addr)) {
            nice_destroy(lib, a);
            return nullptr;
        }
    } else {
        add_routable_addresses(lib->agent);
    }
    // A range of a single port pins the stream to the configured local port.
    if (a->local_port)
        nice_agent_set_port_range(lib->agent, lib->stream, kComponent, a->local_port, a->local_port);
    g_signal_connect(lib->agent, "component-state-changed", G_CALLBACK(on_state_changed), a);
    g_signal_connect(lib->agent, "new-candidate-full", G_CALLBACK(on_new_candidate), a);
    g_signal_connect(lib->agent, "candidate-gathering-done", G_CALLBACK(on_gathering_done), a);
    // Signals and the receive callback are in place before the thread starts, so the first events
    // already find their handlers.
    if (!nice_agent_attach_recv(lib->agent, lib->stream, kComponent, lib->ctx, on_recv, a)) {
        nice_destroy(lib, a);
        return nullptr;
    }
    GMainLoop* loop = lib->loop;
    // std::thread throws when no thread can be started. It is then not joinable, and nice_destroy
    // frees the handle without trying to close on a loop that does not run.
    try {
        lib->thread = std::thread([loop] { g_main_loop_run(loop); });
    } catch (...) {
        nice_destroy(lib, a);
        return nullptr;
    }
    return lib;
}

// Runs the callback at once on the calling thread. The signal lives on this stack, so a receiver
// that needs it later must copy it. Zeroing it first leaves no stray bytes behind the text.
void emit_signal(RNetIceAgent* a, uint32_t kind, const char* text)
{
    if (!a->emit)
        return;
    RNetIceSignal sig;
    std::memset(&sig, 0, sizeof sig);
    sig.kind = kind;
    sig.flag = 0;
    sig.slot = RNET_ICE_SLOT_SELF;
    copy_text(sig.text, RNET_ICE_SIGNAL_TEXT - 2, text);  // at most 2,047 characters
    a->emit(&sig, a->emit_user);
}

// Safe to repeat: once started, further calls answer 0 and send no second description until reset
// clears the flag. A failed start leaves the flag unset, so it can be tried again.
int gather_now(RNetIceAgent* a)
{
    if (a->gathering_started)
        return 0;
    if (!a->lib || !nice_agent_gather_candidates(a->lib->agent, a->lib->stream))
        return -1;
    a->gathering_started = 1;
    a->gather_pending = 0;
    gchar* sdp = nice_agent_generate_local_sdp(a->lib->agent);
    if (!sdp)
        return 0;
    static thread_local char desc[kDescriptionBytes];
    static thread_local char stripped[kDescriptionBytes];
    copy_text(desc, sizeof desc, sdp);
    g_free(sdp);
    const char* text = desc;
    // The description may already list candidates, so a forced relay filters it in the same way as
    // the trickled lines.
    if (a->force_relay.load() && ice_sdp_strip_non_relay(desc, stripped, sizeof stripped) == 0)
        text = stripped;
    emit_signal(a, RNET_ICE_SIG_LOCAL_DESCRIPTION, text);
    return 0;
}

// Empties the queues and forgets everything learnt from the current libnice agent, which is gone.
void reset(RNetIceAgent* a)
{
    // Done before the lock is taken, since the join has to let callbacks finish with it. Once the
    // thread is gone nothing can refill the rings cleared below. Settings, force_relay,
    // relay_fallback_done, frozen and recv_drops survive.
    nice_destroy(a->lib, a);
    {
        std::lock_guard<std::mutex> hold(a->lock);
        a->lib = nullptr;
        a->recv_head = a->recv_tail = a->recv_count = 0;
        a->cand_head = a->cand_tail = a->cand_count = 0;
        a->gathering_done = 0;
        a->state = RNET_ICE_IDLE;
    }
    a->remote_described = 0;
    a->gathering_started = 0;
    a->gather_pending = 0;
    a->selected_logged.store(0);
    a->remote_candidates = 0;
    a->remote_public = 0;
}

void apply_description(RNetIceAgent* a, const char* text)
{
    if (a->frozen || !text[0])
        return;
    // Only the offerer restarts on its own: the answering side describes itself in reply to an
    // offer, and its fallback waits for the offerer's. A further description at the offerer is
    // therefore the answer to the offer it holds now, arriving after an earlier answer or a late
    // signal of another exchange. It replaces that description on the running agent: rebuilding
    // the agent would leave the peer with an offer of an agent that is gone.
    if (a->remote_described && !a->offerer) {
        // A second offer is taken as the peer's relay fallback, so this side follows if it has a
        // TURN server. The switch comes before nice_create, which reads force_relay, and marking
        // the fallback as done keeps this side from starting one of its own later.
        if (a->has_turn && !a->force_relay.load()) {
            a->force_relay.store(1);
            a->relay_fallback_done = 1;
            log_line("rnet_ice: peer ICE restart \xE2\x80\x94 adopting force_relay\n");
        }
        // The new offer belongs to a new exchange, so the old agent and its queued candidates go
        // first and a fresh agent answers.
        reset(a);
        set_lib(a, nice_create(a));
        if (!a->lib)
            return;
    }
    if (!a->lib)
        return;
    static thread_local char stripped[kDescriptionBytes];
    if (a->force_relay.load() && ice_sdp_strip_non_relay(text, stripped, sizeof stripped) == 0)
        text = stripped;
    // A description that cannot be read leaves remote_described as it was, so a later one can
    // still be the first.
    if (nice_agent_parse_remote_sdp(a->lib->agent, text) < 0)
        return;
    a->remote_described = 1;
    // An answering side gathers now even if gathering was not requested yet; its own description
    // is the reply. An offerer gets here with a request still pending or does nothing.
    if (a->gather_pending || !a->offerer)
        gather_now(a);
}

void apply_candidate(RNetIceAgent* a, const char* text)
{
    if (a->frozen || !a->lib || !text[0])
        return;
    if (a->force_relay.load() && !has_relay_type(text))
        return;
    // Counted before libnice parses the line, but after the relay filter, so lines ignored under a
    // forced relay are left out.
    count_remote_candidate(a, text);
    // libnice reads the attribute form only.
    static thread_local char line[RNET_ICE_SIGNAL_TEXT + 2];
    if (std::strncmp(text, "candidate:", 10) == 0) {
        std::snprintf(line, sizeof line, "a=%s", text);
        text = line;
    }
    NiceCandidate* c = nice_agent_parse_remote_candidate_sdp(a->lib->agent, a->lib->stream, text);
    if (!c)
        return;
    // The list and the candidate in it still belong to this function, which frees both after the
    // call.
    GSList* list = g_slist_append(nullptr, c);
    nice_agent_set_remote_candidates(a->lib->agent, a->lib->stream, kComponent, list);
    g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
}

// Copies the texts, so the caller's record need not outlive the call and a restart can build from
// the copies. TURN counts as present only with a host name and with user and password given; a
// port of 0 means 3478.
void store_config(RNetIceAgent* a, const RNetIceConfig* c)
{
    copy_text(a->stun_host, sizeof a->stun_host, c->stun_host);
    a->stun_port = c->stun_port ? c->stun_port : kDefaultServerPort;
    if (c->turn_host && c->turn_host[0] && c->turn_user && c->turn_pass) {
        a->has_turn = 1;
        copy_text(a->turn_host, sizeof a->turn_host, c->turn_host);
        copy_text(a->turn_user, sizeof a->turn_user, c->turn_user);
        copy_text(a->turn_pass, sizeof a->turn_pass, c->turn_pass);
        a->turn_port = c->turn_port ? c->turn_port : kDefaultServerPort;
    }
    copy_text(a->bind_address, sizeof a->bind_address, c->bind_address);
    a->local_port = c->local_port;
    a->offerer = c->offerer ? 1 : 0;
    a->force_relay.store(c->force_relay ? 1 : 0);
}

// Answers -1 for bad arguments and for an empty ring alike. A datagram longer than capacity is cut
// and the rest is lost: 1200 bytes read with a capacity of 500 give 500, and the next call returns
// the next datagram.
int take_datagram(RNetIceAgent* a, uint8_t* buf, int capacity, int* out_length, uint64_t* out_arrival)
{
    if (!a || !buf || capacity < 0 || !out_length)
        return -1;
    std::lock_guard<std::mutex> hold(a->lock);
    if (a->recv_count == 0)
        return -1;
    const RecvSlot& slot = a->recv[a->recv_head];
    int n = slot.length < capacity ? slot.length : capacity;
    std::memcpy(buf, slot.data, size_t(n));
    *out_length = n;
    if (out_arrival)
        *out_arrival = slot.arrival_ms;
    a->recv_head = (a->recv_head + 1) % RNET_ICE_RECV_SLOTS;
    --a->recv_count;
    return 0;
}

}  // namespace

extern "C" {

RNetIceAgent* rnet_ice_agent_create(const RNetIceConfig* config, RNetIceEmitFn emit, void* emit_user)
{
    if (!config)
        return nullptr;
    void* mem = std::calloc(1, sizeof(RNetIceAgent));
    if (!mem)
        return nullptr;
    // The parentheses zero the plain fields, so flags and rings start empty. Since the memory
    // comes from calloc, teardown calls the destructor by hand and then free; delete would not
    // match.
    auto* a = new (mem) RNetIceAgent();
    a->emit = emit;
    a->emit_user = emit_user;
    store_config(a, config);
    set_lib(a, nice_create(a));
    if (!a->lib) {
        a->~RNetIceAgent();
        std::free(mem);
        return nullptr;
    }
    if (a->force_relay.load())
        log_line(a->has_turn ? "rnet_ice: force_relay \xE2\x80\x94 strip non-relay from SDP/trickle (no STUN/srflx; "
                               "libjuice may still gather local host)\n"
                             : "rnet_ice: force_relay set but no TURN server in RNetIceConfig \xE2\x80\x94 agent "
                               "created without relay\n");
    return a;
}

void rnet_ice_agent_destroy(RNetIceAgent* agent)
{
    if (!agent)
        return;
    // First of all, because callbacks on the loop thread use the agent's lock and rings until the
    // join.
    nice_destroy(agent->lib, agent);
    agent->lib = nullptr;
    agent->~RNetIceAgent();
    std::free(agent);
}

// An answering side without an offer only notes the wish and answers 0; the description that
// arrives later starts the gathering.
int rnet_ice_agent_start_gathering(RNetIceAgent* agent)
{
    if (!agent || !agent->lib)
        return -1;
    if (agent->offerer || agent->remote_described)
        return gather_now(agent);
    agent->gather_pending = 1;
    return 0;
}

void rnet_ice_agent_poll(RNetIceAgent* agent)
{
    if (!agent)
        return;
    // Shared by all polls on a thread, so a poll made inside the emit callback would overwrite
    // lines still being sent.
    static thread_local char lines[RNET_ICE_CANDIDATE_SLOTS][RNET_ICE_CANDIDATE_CHARS];
    int n = 0;
    int done = 0;
    {
        std::lock_guard<std::mutex> hold(agent->lock);
        while (agent->cand_count > 0) {
            std::memcpy(lines[n++], agent->cand[agent->cand_head], RNET_ICE_CANDIDATE_CHARS);
            agent->cand_head = (agent->cand_head + 1) % RNET_ICE_CANDIDATE_SLOTS;
            --agent->cand_count;
        }
        // Read under the same lock as the drained ring, so the end signal comes after the
        // candidates that were queued before it.
        done = agent->gathering_done;
        agent->gathering_done = 0;
    }
    // Sent after the lock is released: an emit callback may ask for the agent's state, which takes
    // the same lock and would otherwise deadlock.
    for (int i = 0; i < n; ++i)
        emit_signal(agent, RNET_ICE_SIG_LOCAL_CANDIDATE, lines[i]);
    if (done)
        emit_signal(agent, RNET_ICE_SIG_END_OF_CANDIDATES, "");
}

void rnet_ice_agent_push_signal(RNetIceAgent* agent, const RNetIceSignal* signal)
{
    if (!agent || !signal)
        return;
    // The text may arrive unterminated from the wire.
    static thread_local char text[RNET_ICE_SIGNAL_TEXT];
    copy_text(text, RNET_ICE_SIGNAL_TEXT - 2, signal->text);
    // The copy keeps up to RNET_ICE_SIGNAL_TEXT - 3 characters, so this refuses exactly the texts
    // that would have been cut. The emptied text is then ignored by both apply functions.
    if (strnlen(signal->text, RNET_ICE_SIGNAL_TEXT) >= RNET_ICE_SIGNAL_TEXT - 2)
        text[0] = '\0';  // longer than a description may be: refused
    switch (signal->kind) {
    case RNET_ICE_SIG_REMOTE_DESCRIPTION:
        apply_description(agent, text);
        break;
    case RNET_ICE_SIG_REMOTE_CANDIDATE:
        apply_candidate(agent, text);
        break;
    case RNET_ICE_SIG_END_OF_CANDIDATES:
        if (agent->lib)
            nice_agent_peer_candidate_gathering_done(agent->lib->agent, agent->lib->stream);
        break;
    case RNET_ICE_SIG_GATHER_PERMISSION:
        // The flag fixes the role. libnice's controlling mode must follow it, and a side that
        // becomes the offerer no longer has an offer to wait for, so a pending gathering starts.
        agent->offerer = signal->flag ? 1 : 0;
        if (agent->lib)
            g_object_set(agent->lib->agent, "controlling-mode", agent->offerer ? TRUE : FALSE, nullptr);
        if (agent->offerer && agent->gather_pending && agent->lib)
            gather_now(agent);
        break;
    default:
        break;
    }
}

void rnet_ice_agent_set_emit(RNetIceAgent* agent, RNetIceEmitFn emit, void* emit_user)
{
    if (!agent)
        return;
    // With a null callback a poll still empties the ring, so candidates polled in that time are
    // lost.
    agent->emit = emit;
    agent->emit_user = emit_user;
}

int rnet_ice_agent_state(const RNetIceAgent* agent)
{
    if (!agent)
        return 0;
    // The function is const for its callers, but reading the state needs the lock, hence the cast.
    auto* a = const_cast<RNetIceAgent*>(agent);
    std::lock_guard<std::mutex> hold(a->lock);
    return a->state;
}

int rnet_ice_agent_send(RNetIceAgent* agent, const uint8_t* data, int length)
{
    if (!agent || !agent->lib || !data || length <= 0)
        return -1;
    int s = rnet_ice_agent_state(agent);
    // Nothing is queued before the connection stands; the caller has to send again later. The
    // state can change right after this test, and then libnice's own result decides.
    if (s != RNET_ICE_CONNECTED && s != RNET_ICE_COMPLETED)
        return -1;
    gint sent = nice_agent_send(agent->lib->agent, agent->lib->stream, kComponent, guint(length),
                                reinterpret_cast<const gchar*>(data));
    return sent == length ? length : -1;
}

int rnet_ice_agent_recv(RNetIceAgent* agent, uint8_t* buf, int capacity, int* out_length)
{
    return take_datagram(agent, buf, capacity, out_length, nullptr);
}

int rnet_ice_agent_recv_at(RNetIceAgent* agent, uint8_t* buf, int capacity, int* out_length,
                           uint64_t* out_arrival_ms)
{
    return take_datagram(agent, buf, capacity, out_length, out_arrival_ms);
}

uint32_t rnet_ice_agent_recv_drops(RNetIceAgent* agent)
{
    if (!agent)
        return 0;
    std::lock_guard<std::mutex> hold(agent->lock);
    // A running total over the agent's life; a restart does not clear it.
    return agent->recv_drops;
}

void rnet_ice_agent_freeze(RNetIceAgent* agent)
{
    if (agent)
        agent->frozen = 1;
}

int rnet_ice_agent_is_frozen(const RNetIceAgent* agent) { return agent ? agent->frozen : 0; }
int rnet_ice_agent_has_turn(const RNetIceAgent* agent) { return agent ? agent->has_turn : 0; }
int rnet_ice_agent_is_force_relay(const RNetIceAgent* agent) { return agent ? agent->force_relay.load() : 0; }

int rnet_ice_agent_remote_only_private(const RNetIceAgent* agent)
{
    // Answers 0 until a first candidate has arrived, so "nothing known yet" is not mistaken for
    // "private only".
    return agent && agent->remote_candidates > 0 && agent->remote_public == 0 ? 1 : 0;
}

// Makes libnice refuse the peer's consent checks, which ends the link on the peer's side as well.
// Answers -1 when there is no agent or libnice declines.
int rnet_ice_agent_revoke_consent(RNetIceAgent* agent)
{
    if (!agent || !agent->lib)
        return -1;
    return nice_agent_consent_lost(agent->lib->agent, agent->lib->stream, kComponent) ? 0 : -1;
}

int rnet_ice_agent_relay_fallback_done(const RNetIceAgent* agent) { return agent ? agent->relay_fallback_done : 0; }

// Uses up the single fallback without performing it; rnet_ice_agent_restart_force_relay then
// answers -1.
void rnet_ice_agent_mark_relay_fallback_done(RNetIceAgent* agent)
{
    if (agent)
        agent->relay_fallback_done = 1;
}

// Possible once per agent and only with a TURN server. If the new libnice agent cannot be created
// the old one is already gone: the answer is -1, and sends fail from then on.
int rnet_ice_agent_restart_force_relay(RNetIceAgent* agent)
{
    if (!agent || !agent->has_turn || agent->relay_fallback_done)
        return -1;
    agent->force_relay.store(1);
    agent->relay_fallback_done = 1;
    log_line("rnet_ice: auto TURN fallback \xE2\x80\x94 restarting ICE with force_relay (STUN/host path failed or "
             "stalled)\n");
    reset(agent);
    // Freezing applied to the old exchange; left set, it would block the peer's new description
    // and candidates.
    agent->frozen = 0;
    set_lib(agent, nice_create(agent));
    if (!agent->lib)
        return -1;
    // The offerer sends its new description at once, which makes the peer restart in
    // apply_description. The answering side waits for that offer.
    if (agent->offerer)
        return gather_now(agent);
    agent->gather_pending = 1;
    return 0;
}

// Each output may be null or of size 0 and is then skipped; the others are cleared first. Without
// a selected pair the type is "unknown" and the addresses are empty.
void rnet_ice_agent_selected_info(RNetIceAgent* agent, char* type, size_t type_size, char* local,
                                  size_t local_size, char* remote, size_t remote_size)
{
    if (type && type_size)
        type[0] = '\0';
    if (local && local_size)
        local[0] = '\0';
    if (remote && remote_size)
        remote[0] = '\0';
    if (!agent)
        return;
    char ll[512], rl[512];
    const char* t = "unknown";
    if (selected_lines(agent->lib, ll, rl, sizeof ll)) {
        const char* lt = candidate_type(ll);
        const char* rt = candidate_type(rl);
        // A relay at either end makes the path relayed. Otherwise the remote type is preferred:
        // local "host" with remote "srflx" gives "srflx", and the local type serves when the
        // remote one is unknown.
        if (!std::strcmp(lt, "relay") || !std::strcmp(rt, "relay"))
            t = "relay";
        else
            t = std::strcmp(rt, "unknown") != 0 ? rt : lt;
    }
    if (type && type_size)
        copy_text(type, type_size, t);
    const bool want_local = local && local_size;
    const bool want_remote = remote && remote_size;
    if (want_local || want_remote) {
        char la[96], ra[96];
        // The result can be ignored because both texts are cleared first and stay empty without a
        // pair.
        selected_addresses(agent->lib, la, sizeof la, ra, sizeof ra);
        if (want_local)
            copy_text(local, local_size, la);
        if (want_remote)
            copy_text(remote, remote_size, ra);
    }
}

// This and the function below take an untyped agent pointer, so they fit where a plain send or
// receive function with a context argument is expected.
int rnet_ice_agent_send_fn(void* agent, const uint8_t* data, int length)
{
    return rnet_ice_agent_send(static_cast<RNetIceAgent*>(agent), data, length);
}

int rnet_ice_agent_recv_fn(void* agent, uint8_t* buf, int capacity, int* out_length)
{
    return rnet_ice_agent_recv(static_cast<RNetIceAgent*>(agent), buf, capacity, out_length);
}

}  // extern "C"
