// The launcher's netplay table and adapter without a lobby server: which slots exist, the option
// rules, the slot plan, the session BIOS, endpoint rules with ports taken in the test's own network
// namespace, the external address from a local HTTP answer, and a launch record as a netplay
// configuration.
#include "host/host_paths.h"
#include "host/host_state.h"
#include "host/lan_lobby.h"
#include "host/launcher_netplay.h"

#include "../temp_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Slots this host never fills, and those it stores only with content negotiation on.
bool never_filled(int slot)
{
    return (slot >= 53 && slot <= 55) || slot == 62 || slot == 63 || slot == 89 || (slot >= 112 && slot <= 117) ||
           slot == 122;
}
bool content_only(int slot) { return (slot >= 46 && slot <= 52) || (slot >= 56 && slot <= 61); }

TEST(LauncherNetplayTable, SlotPresenceInBothNegotiationStates)
{
    for (int content : {0, 1}) {
        g_netplay_content_negotiation = content;
        RecompLauncherCNetplayCallbacks t = g_lnch_netplay_callbacks;
        // A table filled once with negotiation on and then again with it off loses the mod slots.
        ae_np_fill_netplay_callbacks(&t);
        if (!content) {
            g_netplay_content_negotiation = 1;
            ae_np_fill_netplay_callbacks(&t);
            g_netplay_content_negotiation = 0;
            ae_np_fill_netplay_callbacks(&t);
        }
        EXPECT_EQ(t.slot[0], nullptr);
        for (int slot = 1; slot < 126; ++slot) {
            const bool want = !never_filled(slot) && (content || !content_only(slot));
            EXPECT_EQ(t.slot[slot] != nullptr, want) << "slot " << slot << " content " << content;
        }
    }
    g_netplay_content_negotiation = 0;
    // The fixed half is there before any filler runs, and named fields are the numbered slots.
    EXPECT_NE(g_lnch_netplay_callbacks.connecting, nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(g_lnch_netplay_callbacks.pump), g_lnch_netplay_callbacks.slot[5]);
    EXPECT_EQ(g_lnch_netplay_callbacks.slot[46], nullptr);
    ae_np_fill_netplay_callbacks(nullptr);
}

TEST(LauncherNetplayOptions, SettersClampAndGettersFollowThePreference)
{
    void* ctx = nullptr;
    struct Case {
        int (*set)(void*, int);
        int (*get)(void*);
        int asked, stored;
    } cases[] = {
        {ae_np_input_delay_set, ae_np_input_delay_get, 1, 2},
        {ae_np_input_delay_set, ae_np_input_delay_get, 25, 20},
        {ae_np_input_delay_set, ae_np_input_delay_get, 7, 7},
        {ae_np_input_prediction_set, ae_np_input_prediction_get, 1, 2},
        {ae_np_input_prediction_set, ae_np_input_prediction_get, 40, 16},
        {ae_np_input_prediction_set, ae_np_input_prediction_get, 9, 9},
        {ae_np_force_input_relay_set, ae_np_force_input_relay_get, 5, 1},
        {ae_np_force_turn_set, ae_np_force_turn_get, 1, 1},
        {ae_np_rollback_set, ae_np_rollback_get, 0, 0},
        {ae_np_rollback_set, ae_np_rollback_get, 3, 1},
        {ae_np_relay_host_set, ae_np_relay_host_get, 0, 0},
        {ae_np_multitap_analog_set, ae_np_multitap_analog_get, 1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.set(ctx, c.asked), 0);
        EXPECT_EQ(c.get(ctx), c.stored) << c.asked;
    }
    // Forced digital pads: the getter answers 0 and the setter stores off.
    g_force_digital_pads = 1;
    EXPECT_EQ(ae_np_multitap_analog_get(ctx), 0);
    ae_np_multitap_analog_set(ctx, 1);
    g_force_digital_pads = 0;
    EXPECT_EQ(ae_np_multitap_analog_get(ctx), 0);
    ae_np_multitap_analog_set(ctx, 1);
    ae_np_relay_host_set(ctx, 1);
    ae_np_force_turn_set(ctx, 0);
    ae_np_force_input_relay_set(ctx, 0);
    ae_np_input_delay_set(ctx, 6);
    ae_np_input_prediction_set(ctx, 10);
}

TEST(LauncherNetplayCaps, CapsFromSettingsAndPreferences)
{
    RecompLauncherCSettings settings{};
    struct Case {
        int aspect, num, den;
    } aspects[] = {{0, 4, 3}, {1, 16, 9}, {2, 21, 9}, {7, 4, 3}};
    for (const Case& c : aspects) {
        settings.aspect_index = c.aspect;
        const PsxLobbyMatchCaps caps = ae_netplay_caps_from_settings(&settings);
        EXPECT_EQ(caps.aspect_num, c.num) << c.aspect;
        EXPECT_EQ(caps.aspect_den, c.den) << c.aspect;
    }
    g_lnch_lobby_input_delay = 1;
    g_lnch_lobby_input_prediction = 17;
    settings.turbo_loads = 1;
    settings.skip_fmv = 1;
    settings.multitap_analog = 0;
    PsxLobbyMatchCaps caps = ae_netplay_caps_from_settings(&settings);
    EXPECT_EQ(caps.valid, 1);
    EXPECT_EQ(caps.input_delay, 2);
    EXPECT_EQ(caps.input_prediction, 16);
    EXPECT_EQ(caps.turbo_loads, 1);
    EXPECT_EQ(caps.auto_skip_fmv, 1);
    EXPECT_EQ(caps.multitap_analog, 0);
    EXPECT_EQ(caps.bios_hle, 0);
    EXPECT_EQ(caps.guest_memcard_active, 0);
    caps = ae_netplay_caps_from_settings(nullptr);
    EXPECT_EQ(caps.aspect_num, 4);
    EXPECT_EQ(caps.turbo_loads, 0);
    EXPECT_EQ(caps.multitap_analog, g_lnch_multitap_analog);
    g_lnch_lobby_input_delay = 6;
    g_lnch_lobby_input_prediction = 10;
}

TEST(LauncherNetplaySlotPlan, RelayFirstThenSeatsInOrder)
{
    struct Case {
        std::vector<int> seats;
        int relay, local;
        bool local_is_relay;
        int local_index, count;
        uint32_t mask;
        std::vector<int> wire;
    } cases[] = {
        {{3, 0, 3, 5}, 0, 5, false, 2, 3, 7, {0, 3, 5, -1, -1, -1, -1, -1, -1}},
        {{}, 0, 0, true, 0, 2, 3, {0, -1, -1, -1, -1, -1, -1, -1, -1}},
        {{1}, 0, 1, false, 1, 2, 3, {0, 1, -1, -1, -1, -1, -1, -1, -1}},
        {{2, 1}, 2, 1, false, 1, 2, 3, {2, 1, -1, -1, -1, -1, -1, -1, -1}},  // a guest seat hosts
        {{0, 1}, 0, 4, false, -1, 2, 3, {0, 1, -1, -1, -1, -1, -1, -1, -1}},  // local not seated
        // Eight seats besides the relay at most, taken in the given order (8 comes too late).
        {{7, 6, 5, 4, 3, 2, 1, 0, 9, 8}, 0, 9, false, 8, 9, 0x1FF, {0, 1, 2, 3, 4, 5, 6, 7, 9}},
        {{-1, -3, 1}, 0, 1, false, 1, 2, 3, {0, 1, -1, -1, -1, -1, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        AeSlotPlan plan{};
        ae_np_plan_session_slots(c.seats.data(), int(c.seats.size()), c.relay, c.local, c.local_is_relay, &plan);
        EXPECT_EQ(plan.local_index, c.local_index) << c.seats.size();
        EXPECT_EQ(plan.count, c.count) << c.seats.size();
        EXPECT_EQ(plan.active_mask, c.mask) << c.seats.size();
        EXPECT_EQ(std::vector<int>(plan.seats, plan.seats + 9), c.wire) << c.seats.size();
    }
    ae_np_plan_session_slots(nullptr, 3, 0, 0, true, nullptr);
}

TEST(LauncherNetplaySessionBios, OnlyTheTwoTokensAreAccepted)
{
    struct Case {
        const char* token;
        uint32_t crc;
        const char* stored;
        uint32_t stored_crc;
    } cases[] = {
        {"openbios", 0x1234, "openbios", 0},
        {"scph1001", 0x1234, "scph1001", 0x1234},
        {"OpenBIOS", 0, "", 0},
        {"retail", 5, "", 0},
        {nullptr, 5, "", 0},
        {"", 0, "", 0},
    };
    for (const Case& c : cases) {
        ae_np_set_session_bios_token("scph1001", 9);
        ae_np_set_session_bios_token(c.token, c.crc);
        EXPECT_STREQ(g_lnch_session_bios, c.stored) << (c.token ? c.token : "null");
        EXPECT_EQ(g_lnch_session_bios_crc, c.stored_crc);
    }
    TempDir dir;
    host_paths_override_exe_dir(dir.path);
    std::string path = "x", label = "y";
    ae_np_set_session_bios_token(nullptr, 0);
    EXPECT_FALSE(resolve_match_session_bios_path(0, nullptr, nullptr, dir.path.c_str(), path, label));
    ae_np_set_session_bios_token("openbios", 0);
    EXPECT_TRUE(resolve_match_session_bios_path(0, nullptr, nullptr, dir.path.c_str(), path, label));
    EXPECT_EQ(path, "");
    EXPECT_EQ(label, "");
    // No qualifying retail image: still a choice, with an empty path.
    path = "x";
    ae_np_set_session_bios_token("scph1001", 0xDEADBEEF);
    EXPECT_TRUE(resolve_match_session_bios_path(0xDEADBEEF, "/nonexistent/bios.bin", "missing.bin",
                                                dir.path.c_str(), path, label));
    EXPECT_EQ(path, "");
    ae_np_set_session_bios_token(nullptr, 0);
}

TEST(LauncherNetplayLaunch, RecordBecomesTheSessionConfiguration)
{
    RecompLauncherCNetplayLaunch l{};
    l.valid = 1;
    l.local_slot = 1;
    l.reserved_slot = -1;
    std::strcpy(l.bind_endpoint, "0.0.0.0:0");
    std::strcpy(l.peer_endpoint, "10.99.0.1:7777");
    l.session_id = 42;
    l.input_delay = 4;
    l.input_prediction = 8;
    l.player_slots = 2;
    l.plan_count = 3;
    l.plan_mask = 7;
    l.force_input_relay = 1;
    l.force_turn = 1;
    l.rollback = 1;
    l.guest_memcard = 1;
    l.host_transport = 1;
    l.plan_valid = 1;
    const int seats[9] = {0, 2, 5, -1, -1, -1, -1, -1, -1};
    std::memcpy(l.plan_seats, seats, sizeof seats);
    PsxNetplayConfig cfg{};
    ae_np_launch_to_config(l, &cfg);
    EXPECT_EQ(cfg.enabled, 1);
    EXPECT_EQ(cfg.local_slot, 1);
    EXPECT_EQ(cfg.input_player, -1);
    EXPECT_EQ(cfg.session_id, 42u);
    EXPECT_EQ(cfg.input_delay, 4);
    EXPECT_EQ(cfg.input_prediction, 8);
    EXPECT_EQ(cfg.force_input_relay, 1);
    EXPECT_EQ(cfg.host_relay, 1);
    EXPECT_EQ(cfg.host_relay_ice, 0);  // not an online hub launch
    EXPECT_EQ(cfg.force_turn, 1);
    EXPECT_EQ(cfg.rollback, 1);
    EXPECT_EQ(cfg.guest_memcard, 1);
    EXPECT_EQ(cfg.port_map_valid, 1);
    EXPECT_EQ(cfg.port_of_slot[2], 5);
    EXPECT_EQ(cfg.diag_players, 3);
    EXPECT_EQ(cfg.occupied_mask, 7u);
    EXPECT_EQ(cfg.seats, 2);  // three seats capped to the two a match has
    EXPECT_STREQ(cfg.bind, "0.0.0.0:0");
    EXPECT_STREQ(cfg.peer, "10.99.0.1:7777");
    l.plan_valid = 0;
    ae_np_launch_to_config(l, &cfg);
    EXPECT_EQ(cfg.port_of_slot[0], -1);
    EXPECT_EQ(cfg.seats, 2);
    ae_np_launch_to_config(l, nullptr);
    EXPECT_FALSE(ae_np_launch_is_ice_hub(nullptr));
    EXPECT_FALSE(ae_np_launch_is_ice_hub(&l));
}

TEST(LauncherNetplayBadInput, NullRecordsBuffersAndIndexes)
{
    void* ctx = nullptr;
    EXPECT_EQ(ae_np_list_get(ctx, 0, nullptr), 0);
    RecompLauncherCNetplayLobby lobby{};
    EXPECT_EQ(ae_np_list_get(ctx, -1, &lobby), 0);
    EXPECT_EQ(ae_np_list_get(ctx, 999, &lobby), 0);
    EXPECT_EQ(ae_np_member_get(ctx, 0, nullptr), 0);
    EXPECT_EQ(ae_np_chat_get(ctx, -1, nullptr), 0);
    EXPECT_EQ(ae_np_local_address_get(ctx, -1, nullptr), 0);
    EXPECT_EQ(ae_np_fill_launch(ctx, nullptr), 0);
    RecompLauncherCNetplayLaunch launch{};
    EXPECT_EQ(ae_np_fill_launch(ctx, &launch), 0);  // nothing started
    EXPECT_EQ(ae_np_relay_status(ctx, nullptr, 0), 0);
    char one[1] = {'x'};
    EXPECT_EQ(ae_np_local_ip(ctx, one, 1), ae_np_local_ip(ctx, nullptr, 0));
    EXPECT_EQ(one[0], '\0');
    EXPECT_EQ(ae_np_external_ip(ctx, nullptr, 0), 0);
    EXPECT_EQ(ae_np_chat_send(ctx, nullptr), -1);
    EXPECT_EQ(ae_np_chat_send(ctx, "\x01\x02\x7f"), -1);
    EXPECT_EQ(ae_np_move_member(ctx, -1, 0), -1);
    EXPECT_EQ(ae_np_move_member(ctx, 1, 1), -1);
    EXPECT_EQ(ae_np_request_start(ctx, nullptr), -1);  // not a host anywhere
    ae_np_set_player_name(ctx, nullptr);
    EXPECT_STREQ(g_lnch_netplay_callbacks.player_name(ctx), "Player");
    struct Port {
        const char* endpoint;
        int port;
    } ports[] = {{"::", 7777},          {":0", 7777}, {"1.2.3.4:99999", 7777}, {"1.2.3.4:7790", 7790},
                 {"1.2.3.4", 7777},     {nullptr, 7777}, {"a:b:7801", 7801},  {"1.2.3.4:12x", 7777}};
    for (const Port& p : ports)
        EXPECT_EQ(ae_np_endpoint_port(p.endpoint), p.port) << (p.endpoint ? p.endpoint : "null");
}

// Holds UDP ports as taken, on every address.
struct PortHolder {
    std::vector<int> fds;
    void take(int port)
    {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << port;
        fds.push_back(fd);
    }
    ~PortHolder()
    {
        for (int fd : fds)
            close(fd);
    }
};

TEST(LauncherNetplayEndpoints, OnlineCreateFindsAFreePortAndWritesItBack)
{
    TempDir dir;
    host_paths_override_exe_dir(dir.path);
    void* ctx = nullptr;
    {
        char ep[96] = "";
        ae_np_create(ctx, "Room", ep, nullptr, nullptr, 0, 2);
        EXPECT_STREQ(ep, "0.0.0.0:7777");
    }
    PortHolder held;
    held.take(7777);
    {
        char ep[96] = "";
        ae_np_create(ctx, "Room", ep, nullptr, nullptr, 0, 2);
        EXPECT_STREQ(ep, "0.0.0.0:7778");
        std::strcpy(ep, ":7777");
        ae_np_create(ctx, "Room", ep, nullptr, nullptr, 0, 2);
        EXPECT_STREQ(ep, "0.0.0.0:7778");
        std::strcpy(ep, "10.1.2.3:7777");
        ae_np_create(ctx, "Room", ep, nullptr, nullptr, 0, 2);
        EXPECT_STREQ(ep, "10.1.2.3:7778");
        // Without a colon there is no host part to keep once the port must change.
        std::strcpy(ep, "justahost");
        EXPECT_EQ(ae_np_create(ctx, "Room", ep, nullptr, nullptr, 0, 2), -4);
        const std::string long_host(100, 'h');
        std::snprintf(ep, sizeof ep, "%s:7777", long_host.c_str());
        EXPECT_EQ(ae_np_create(ctx, "Room", ep, nullptr, nullptr, 0, 2), -4);
    }
    {
        char ep[96] = "justahost";
        close(held.fds[0]);
        held.fds.erase(held.fds.begin());
        ae_np_create(ctx, "Room", ep, nullptr, nullptr, 0, 2);
        EXPECT_STREQ(ep, "justahost");  // 7777 is free: sent unchanged
    }
    for (int p = 7777; p <= 7808; ++p)
        held.take(p);
    char ep[96] = "";
    EXPECT_EQ(ae_np_create(ctx, "Room", ep, nullptr, nullptr, 0, 2), -4);
    // A LAN room on a taken port is refused and leaves nothing hosted.
    char lan[96] = "0.0.0.0:7790";
    EXPECT_EQ(ae_np_create(ctx, "Lan", lan, nullptr, nullptr, 1, 2), -4);
    EXPECT_FALSE(g_lnch_hosting_lan);
}

TEST(LauncherNetplayEndpoints, JoinBindsTheDefaultGuestEndpoint)
{
    void* ctx = nullptr;
    struct Case {
        const char* given;
        const char* after;
    } cases[] = {{"", "0.0.0.0:7778"},         {"10.0.0.5", "0.0.0.0:7778"}, {"10.0.0.5:0", "0.0.0.0:7778"},
                 {"10.0.0.5:9000", "10.0.0.5:9000"}, {"1.2.3.4:99999", "0.0.0.0:7778"}};
    for (const Case& c : cases) {
        char ep[64];
        std::snprintf(ep, sizeof ep, "%s", c.given);
        ae_np_join(ctx, "room-1", "", ep);
        EXPECT_STREQ(ep, c.after) << c.given;
    }
    EXPECT_EQ(ae_np_join(ctx, "lan:", "", nullptr), -1);
    // Nobody answers PING inside the namespace: unreachable, and the LAN stays left.
    EXPECT_EQ(ae_np_join(ctx, "lan:127.0.0.1:7999", "", nullptr), -3);
    EXPECT_FALSE(g_lnch_joined_lan);
}

TEST(LauncherNetplayLan, HostedRoomListsItselfAndLeavesCleanly)
{
    TempDir dir;
    host_paths_override_exe_dir(dir.path);
    void* ctx = nullptr;
    char ep[96] = "127.0.0.1:7781";
    ae_np_set_player_name(ctx, "Hana");
    ASSERT_EQ(ae_np_create(ctx, "Arena", ep, "", nullptr, 1, 4), 0);
    EXPECT_TRUE(g_lnch_hosting_lan);
    EXPECT_EQ(ae_np_in_lobby(ctx), 1);
    EXPECT_EQ(ae_np_is_host(ctx), 1);
    EXPECT_EQ(ae_np_member_count(ctx), 1);
    EXPECT_EQ(ae_np_lobby_max_slots(ctx), 2);  // every room of this adapter has two seats
    RecompLauncherCNetplayMember m{};
    ASSERT_EQ(ae_np_member_get(ctx, 0, &m), 1);
    EXPECT_STREQ(m.name, "Hana");
    EXPECT_EQ(m.is_host, 1);
    EXPECT_EQ(m.is_self, 1);
    EXPECT_EQ(m.latency_ms, -1);
    EXPECT_EQ(ae_np_member_get(ctx, 1, &m), 0);
    ae_np_list_scope_set(ctx, 1);
    ae_np_request_list(ctx);
    ASSERT_EQ(ae_np_list_count(ctx), 1);
    RecompLauncherCNetplayLobby e{};
    ASSERT_EQ(ae_np_list_get(ctx, 0, &e), 1);
    EXPECT_STREQ(e.id, "lan:127.0.0.1:7781");
    EXPECT_STREQ(e.name, "LAN - Arena");
    EXPECT_STREQ(e.game_name, "PSX");
    EXPECT_EQ(e.rtt_ms, 0);
    // A LAN room refuses what only an online room offers.
    EXPECT_EQ(g_lnch_netplay_callbacks.force_turn_set(ctx, 1), 0);
    EXPECT_EQ(ae_np_force_turn_get(ctx), 0);
    EXPECT_EQ(ae_np_relay_host_get(ctx), 0);
    char status[64] = "x";
    EXPECT_EQ(ae_np_relay_status(ctx, status, sizeof status), 0);
    EXPECT_STREQ(status, "");
    EXPECT_EQ(ae_np_request_start(ctx, nullptr), -1);  // alone in the room
    ae_np_leave(ctx);
    EXPECT_FALSE(g_lnch_hosting_lan);
    EXPECT_FALSE(std::filesystem::exists(ae_np_lan_file()));
    ae_np_list_scope_set(ctx, 0);
}

// A one-shot HTTP server on loopback that answers every connection with reply.
struct TinyHttp {
    int fd = -1;
    int port = 0;
    std::thread worker;
    std::string request;
    explicit TinyHttp(std::string reply)
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        listen(fd, 4);
        worker = std::thread([this, reply] {
            const int c = accept(fd, nullptr, nullptr);
            if (c < 0)
                return;
            char buf[2048];
            pollfd p{c, POLLIN, 0};
            while (request.find("\r\n\r\n") == std::string::npos && poll(&p, 1, 2000) > 0) {
                const ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                request.append(buf, size_t(n));
            }
            send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            close(c);
        });
    }
    ~TinyHttp()
    {
        shutdown(fd, SHUT_RDWR);
        if (worker.joinable())
            worker.join();
        close(fd);
    }
};

TEST(LauncherNetplayExternalAddress, AsksTheConfiguredServiceOverHttp)
{
    int port = 0;
    {
        TinyHttp server("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n  203.0.113.77\n");
        port = server.port;
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
        setenv("PSX_NET_PUBLIC_IP_URL", url.c_str(), 1);
        ASSERT_EQ(ae_np_public_ip_service(), "127.0.0.1:" + std::to_string(port));
        char out[64] = "untouched";
        ASSERT_EQ(ae_np_external_ip(nullptr, out, sizeof out), 1);
        EXPECT_STREQ(out, "203.0.113.77");
        server.worker.join();
        EXPECT_EQ(server.request, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: velmora-netplay/1.0\r\n"
                                  "Connection: close\r\n\r\n");
    }
    // The service is read once per process; now nobody listens there: false, the buffer kept.
    char kept[64] = "kept";
    EXPECT_EQ(ae_np_external_ip(nullptr, kept, sizeof kept), 0);
    EXPECT_STREQ(kept, "kept");
    {
        TinyHttp empty("");
        char out[64] = "kept";
        setenv("PSX_NET_PUBLIC_IP_URL", "http://127.0.0.1:1/", 1);  // not re-read
        EXPECT_EQ(ae_np_public_ip_service(), "127.0.0.1:" + std::to_string(port));
        EXPECT_EQ(ae_np_external_ip(nullptr, out, sizeof out), 0);
        EXPECT_STREQ(out, "kept");
    }
    unsetenv("PSX_NET_PUBLIC_IP_URL");
}

TEST(LauncherNetplayExternalAddress, ReplyParsingTable)
{
    struct Case {
        const char* reply;
        const char* found;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nX-Ip: 9.9.9.9\r\n\r\n1.2.3.4", "1.2.3.4"},  // the body, not the headers
        {"5.6.7.8\n", "5.6.7.8"},                                          // no blank line: the whole reply
        {"HTTP/1.1 200 OK\r\n\r\nnone here", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        char out[64] = "-";
        EXPECT_EQ(ae_np_parse_public_ip_reply(c.reply, out, sizeof out), c.found != nullptr) << c.reply;
        EXPECT_STREQ(out, c.found ? c.found : "-");
    }
    const std::string run = "HTTP/1.1 200 OK\r\n\r\n" + std::string(80, '1');
    char out[64];
    ASSERT_TRUE(ae_np_parse_public_ip_reply(run.c_str(), out, sizeof out));
    EXPECT_EQ(std::strlen(out), 63u);
    char small[4];
    ASSERT_TRUE(ae_np_parse_public_ip_reply("1.2.3.4", small, sizeof small));
    EXPECT_STREQ(small, "1.2");
}

}  // namespace
