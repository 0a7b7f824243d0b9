// The netplay dialogs and the network settings file against a scripted netplay table that records
// the calls it receives, drawn on a headless ImGui context with buttons pressed by their ids.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <imgui_internal.h>

#include "input/runtime_ui.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ui.h"
#include "launcher/moderation.h"
#include "psx/launcher_mod_provider.h"
#include "launcher/netplay_ui.h"
#include "launcher/udp_ports.h"
#include "launcher_test_util.h"
#include "headless_imgui.h"
#include "logged_frame.h"
#include "netplay_script.h"

namespace {

using launcher_test::joined;
using launcher_test::S;
using launcher_test::Script;
using launcher_test::scripted_table;

RecompLauncherCNetplayLocalAddress address(const char* ip, const char* label)
{
    RecompLauncherCNetplayLocalAddress a{};
    std::snprintf(a.address, sizeof a.address, "%s", ip);
    std::snprintf(a.adapter, sizeof a.adapter, "%s", label);
    return a;
}

RecompLauncherCNetplayLobby lobby(const char* id, const char* name, int max_players, int password = 0)
{
    RecompLauncherCNetplayLobby l{};
    std::snprintf(l.id, sizeof l.id, "%s", id);
    std::snprintf(l.name, sizeof l.name, "%s", name);
    l.max_slots = max_players;
    l.has_password = password;
    return l;
}

class NetplayDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        launcher_test::start_headless_imgui();
        launcher_theme_by_name(&theme_, "psx");
        g_th = &theme_;
        gi_.platform = "psx";
        gi_.title = "Test Game";
        gi_.media_noun = "Disc";
        launcher_model_init(m_.get(), nullptr, &gi_, nullptr);
        // The browser and its dialogs, outside any room.
        script_.url = "wss://default.example";
        script_.in_lobby = 0;
        script_.log_launch_pending = false;
        table_ = scripted_table(&script_);
        // The match settings a new lobby takes are not what these tests look at.
        table_.rollback_set = nullptr;
        table_.input_prediction_set = nullptr;
        table_.input_delay_set = nullptr;
        m_->netplay_available = 1;
        m_->netplay = &table_;
    }
    void TearDown() override
    {
        g_th = nullptr;
        ImGui::DestroyContext();
    }

    void frame()
    {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1000.0f, 720.0f);
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        draw_ui(m_.get(), &theme_, 1000.0f);
        ImGui::Render();
    }

    // Presses an item of the named dialog on the next frame, as the keyboard's activate key would.
    void press(const char* dialog, const char* label)
    {
        ImGuiWindow* w = ImGui::FindWindowByName(dialog);
        ASSERT_NE(w, nullptr) << dialog;
        ImGui::ActivateItem(w->GetIDNoKeepAlive(label));
        frame();
        frame();
    }

    // The dialog was drawn on the last frame.
    static bool open(const char* dialog)
    {
        const ImGuiWindow* w = ImGui::FindWindowByName(dialog);
        return w && w->Active;
    }

    void open_name_dialog(const char* typed)
    {
        launcher_open_player_name_dialog(m_.get());
        std::snprintf(m_->player_name, sizeof m_->player_name, "%s", typed);
        frame();
        frame();
        ASSERT_TRUE(open("Player Name"));
    }

    launcher_test::TempTree tree_;
    LauncherTheme theme_{};
    RecompLauncherCGameInfo gi_{};
    Script script_;
    RecompLauncherCNetplayCallbacks table_{};
    std::unique_ptr<LauncherModel> m_ = std::make_unique<LauncherModel>();
};

TEST(NetplayNames, TextCheckAndCopyKeepWholeCharacters)
{
    struct Case {
        const char* text;
        int ok;
    } cases[] = {
        {"Ana", 1},           {"Zo\u00eb \u2605 \U0001F600", 1}, {"", 1},       {"tab\there", 0}, {"bell\x07", 0},
        {"del\x7f", 0},       {"cut\xc3", 0},                     {"\xc0\xaf", 0}, {"\xe0\x80\xaf", 0},
        {"\xed\xa0\x80", 0},  {"\xf4\x90\x80\x80", 0},            {"c1\xc2\x85", 0}, {"lone\x80", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(np_name_text_ok(c.text), c.ok) << c.text;
    EXPECT_EQ(np_name_text_ok(nullptr), 0);

    // "\u00e9" is two bytes: a 4-byte buffer holds "ab" and would split the third character.
    char out[4];
    np_copy_utf8(out, sizeof out, "ab\u00e9z");
    EXPECT_STREQ(out, "ab");
    np_copy_utf8(out, sizeof out, "abc");
    EXPECT_STREQ(out, "abc");
    np_copy_utf8(out, sizeof out, nullptr);
    EXPECT_STREQ(out, "");
}

// A guest's save: the name check, then the settings name and the default lobby title follow, and
// the name goes to the table; a refused or malformed name stays in the dialog and sends nothing.
TEST_F(NetplayDialogs, PlayerNameSaveChecksThenRenames)
{
    std::snprintf(m_->settings.player_name, sizeof m_->settings.player_name, "%s", "Ana");
    std::snprintf(m_->lobby_title, sizeof m_->lobby_title, "%s", "Ana's Lobby");
    script_.blocked = "Rude";

    for (const char* bad : {"Rude", "a\x01z", "cut\xe2\x82"}) {
        open_name_dialog(bad);
        press("Player Name", "Save");
        EXPECT_TRUE(open("Player Name")) << bad;
        EXPECT_EQ(m_->name_dialog_open, 1);
        EXPECT_NE(m_->name_error[0], '\0');
        EXPECT_STREQ(m_->settings.player_name, "Ana");
        EXPECT_TRUE(script_.calls.empty()) << joined(script_.calls);
    }
    EXPECT_STREQ(m_->name_error, "Names can't hold control characters or broken text. Please type it again.");
    open_name_dialog("Rude");
    press("Player Name", "Save");
    EXPECT_STREQ(m_->name_error, "That name can't be used. Please pick another one.");

    open_name_dialog("Zed");
    press("Player Name", "Save");
    EXPECT_FALSE(open("Player Name"));
    EXPECT_EQ(m_->name_dialog_open, 0);
    EXPECT_STREQ(m_->name_error, "");
    EXPECT_STREQ(m_->settings.player_name, "Zed");
    EXPECT_STREQ(m_->lobby_title, "Zed's Lobby");
    EXPECT_EQ(joined(script_.calls), "set_player_name Zed");

    // A title the player wrote stays.
    std::snprintf(m_->lobby_title, sizeof m_->lobby_title, "%s", "Friday room");
    open_name_dialog("Kim");
    press("Player Name", "Save");
    EXPECT_STREQ(m_->lobby_title, "Friday room");
    EXPECT_STREQ(m_->settings.player_name, "Kim");

    // Save is disabled on an empty buffer.
    script_.calls.clear();
    open_name_dialog("");
    press("Player Name", "Save");
    EXPECT_TRUE(open("Player Name"));
    EXPECT_TRUE(script_.calls.empty());
}

// Signed in, the name is the account's handle: set there first, and a refusal keeps the dialog;
// the settings name is left alone. Cancel puts the handle back.
TEST_F(NetplayDialogs, PlayerNameSignedInSetsTheHandle)
{
    script_.account_offered = 1;
    script_.account_state = 2;
    script_.handle = "Acct";
    std::snprintf(m_->settings.player_name, sizeof m_->settings.player_name, "%s", "Ana");
    script_.set_handle_result = 1;
    open_name_dialog("NewHandle");
    press("Player Name", "Save");
    EXPECT_TRUE(open("Player Name"));
    EXPECT_STREQ(m_->name_error, "That name can't be used. Please pick another one.");
    EXPECT_EQ(joined(script_.calls), "account_set_handle NewHandle");

    script_.calls.clear();
    script_.set_handle_result = 0;
    press("Player Name", "Save");
    EXPECT_FALSE(open("Player Name"));
    EXPECT_EQ(joined(script_.calls), "account_set_handle NewHandle; set_player_name NewHandle");
    EXPECT_STREQ(m_->settings.player_name, "Ana");

    open_name_dialog("typing");
    press("Player Name", "Cancel");
    EXPECT_FALSE(open("Player Name"));
    EXPECT_STREQ(m_->player_name, "Acct");
}

// Signed out with the service offered: the sign-in button reports the table's reason (or its own
// text) when the sign-in cannot start. Cancel without any name goes back to the dashboard and lets
// the browser prompt again.
TEST_F(NetplayDialogs, PlayerNameSignInAndCancel)
{
    script_.account_offered = 1;
    script_.login_result = 1;
    open_name_dialog("");
    press("Player Name", "Sign in with Discord");
    EXPECT_STREQ(m_->name_error, "Could not start the sign-in.");
    script_.account_error = "Server refused";
    press("Player Name", "Sign in with Discord");
    EXPECT_STREQ(m_->name_error, "Server refused");
    EXPECT_EQ(joined(script_.calls), "account_login_begin; account_login_begin");
    script_.login_result = 0;
    press("Player Name", "Sign in with Discord");
    EXPECT_STREQ(m_->name_error, "");

    m_->view = LAUNCHER_VIEW_NETPLAY;
    m_->name_prompt_shown = 1;
    press("Player Name", "Cancel");
    EXPECT_FALSE(open("Player Name"));
    EXPECT_EQ(m_->view, LAUNCHER_VIEW_DASHBOARD);
    EXPECT_EQ(m_->name_prompt_shown, 0);
}

// The file round trip in a temporary working directory: the advertised address stands in for an
// empty preferred one, and a fresh model reads back all three.
TEST_F(NetplayDialogs, NetworkSettingsFileRoundTrip)
{
    std::snprintf(m_->lobby_url, sizeof m_->lobby_url, "%s", "wss://mine.example/x");
    std::snprintf(m_->host_ip_text, sizeof m_->host_ip_text, "%s", "192.168.1.4");
    m_->preferred_ip[0] = '\0';
    std::snprintf(m_->host_port_text, sizeof m_->host_port_text, "%s", "7790");
    np_save_network_settings(m_.get());
    const auto path = tree_.cwd() / "saves/netplay/network settings";
    EXPECT_EQ(launcher_test::TempTree::read(path),
              "lobby_url=wss://mine.example/x\npreferred_ip=192.168.1.4\npreferred_port=7790\n");

    auto fresh = std::make_unique<LauncherModel>();
    launcher_model_init(fresh.get(), nullptr, &gi_, nullptr);
    ASSERT_EQ(np_load_network_settings(fresh.get()), 1);
    EXPECT_STREQ(fresh->lobby_url, "wss://mine.example/x");
    EXPECT_STREQ(fresh->host_ip_text, "192.168.1.4");
    EXPECT_STREQ(fresh->preferred_ip, "192.168.1.4");
    EXPECT_STREQ(fresh->host_port_text, "7790");

    std::filesystem::remove(path);
    EXPECT_EQ(np_load_network_settings(fresh.get()), 0);
    EXPECT_STREQ(fresh->lobby_url, "wss://mine.example/x");
}

// Hostile lines: CR line ends, empty values, keys that only begin like a known one, binary bytes,
// values longer than their fields, and a line past 319 characters whose tail looks like a key.
TEST_F(NetplayDialogs, NetworkSettingsFileSkipsBadLines)
{
    const std::string long_url(300, 'u');
    std::string text = "lobby_url=\r\n"
                       "lobby_urlx=wss://wrong\n"
                       "\x01\xff=\x02\n"
                       "noequals\n"
                       "preferred_ip=" + std::string(100, '9') + "\r\n" +
                       std::string(319, 'x') + "preferred_port=1\n" +
                       "lobby_url=" + long_url + "\n";
    text += std::string("\0preferred_port=2\n", 18);
    tree_.write("cwd/saves/netplay/network settings", text);
    std::snprintf(m_->lobby_url, sizeof m_->lobby_url, "%s", "keep");
    std::snprintf(m_->host_port_text, sizeof m_->host_port_text, "%s", "7777");
    ASSERT_EQ(np_load_network_settings(m_.get()), 1);
    EXPECT_EQ(std::string(m_->lobby_url), long_url.substr(0, 255));
    EXPECT_EQ(std::string(m_->preferred_ip), std::string(63, '9'));
    EXPECT_EQ(std::string(m_->host_ip_text), std::string(63, '9'));
    EXPECT_STREQ(m_->host_port_text, "7777");
}

// Save sends the URL, keeps it in the file and connects when not connected; Cancel takes the
// table's URL back (empty when it has none) and sends nothing.
TEST_F(NetplayDialogs, NetworkSettingsSaveConnectsCancelRestores)
{
    std::snprintf(m_->settings.player_name, sizeof m_->settings.player_name, "%s", "Ana");
    m_->network_dialog_open = 1;
    std::snprintf(m_->lobby_url, sizeof m_->lobby_url, "%s", "wss://typed.example");
    frame();
    press("Network Settings", "Save");
    EXPECT_FALSE(open("Network Settings"));
    EXPECT_EQ(m_->network_dialog_open, 0);
    EXPECT_EQ(joined(script_.calls), "set_lobby_url wss://typed.example; set_player_name Ana; connect; request_list");
    EXPECT_STREQ(m_->netplay_status, "Connecting to lobby server\u2026");
    EXPECT_EQ(m_->lobby_refresh_pending, 1);
    EXPECT_EQ(launcher_test::TempTree::read(tree_.cwd() / "saves/netplay/network settings").rfind(
                  "lobby_url=wss://typed.example\n", 0),
              0u);

    // Already connecting: no second connection.
    script_.calls.clear();
    script_.connecting = 1;
    m_->netplay_status[0] = '\0';
    m_->network_dialog_open = 1;
    frame();
    press("Network Settings", "Save");
    EXPECT_EQ(joined(script_.calls), "set_lobby_url wss://typed.example; set_player_name Ana; request_list");
    EXPECT_STREQ(m_->netplay_status, "Connecting to lobby server\u2026");

    script_.calls.clear();
    m_->network_dialog_open = 1;
    frame();
    std::snprintf(m_->lobby_url, sizeof m_->lobby_url, "%s", "wss://abandoned");
    press("Network Settings", "Cancel");
    EXPECT_STREQ(m_->lobby_url, "wss://default.example");
    EXPECT_EQ(m_->network_dialog_open, 0);
    script_.url = nullptr;
    m_->network_dialog_open = 1;
    frame();
    press("Network Settings", "Cancel");
    EXPECT_STREQ(m_->lobby_url, "");
    EXPECT_TRUE(script_.calls.empty());

    // An empty URL keeps Save disabled.
    m_->network_dialog_open = 1;
    frame();
    press("Network Settings", "Save");
    EXPECT_TRUE(open("Network Settings"));
    EXPECT_TRUE(script_.calls.empty());
}

// Every code the lobby can report, in the order of the table: the first two reopen their dialogs,
// the relay codes take the relay texts, "cooldown" the queue's reason, and anything else, however
// long, shows as itself. Each code is consumed once.
TEST_F(NetplayDialogs, LobbyErrorsBecomeTheirTexts)
{
    struct Case {
        std::string code;
        std::string status;
    } cases[] = {
        {"password_invalid", "That password can't be used. Use a shorter one without control characters."},
        {"need_players", "Need two players before starting."},
        {"missing_endpoints", "Peer connection info missing \u2014 have guests rejoin, then retry Play."},
        {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
        {"not_all_ready", "Lobby server is outdated (ready gate). Retry Play, or redeploy recomp-net-server main."},
        {"peer_needs_files",
         "Cannot start yet: a player has not selected the files this lobby's mods need (a ROM of another game)."},
        {"mod_offer_too_large", "Too many mods installed to announce to the lobby. Remove some and try again."},
        {"cooldown", "Matchmaking: Cooldown For Declining"},
        {"need_mods_x", "Lobby error: need_mods_x"},
        {"NOT_HOST", "Lobby error: NOT_HOST"},
        {std::string(300, 'q'), "Lobby error: " + std::string(127, 'q')},
    };
    for (const Case& c : cases) {
        script_.calls.clear();
        script_.last_error = c.code;
        np_ingest_last_error(m_.get(), &table_);
        EXPECT_EQ(std::string(m_->netplay_status), c.status) << c.code;
        EXPECT_EQ(joined(script_.calls), "clear_last_error") << c.code;
    }
    // Nothing reported: nothing changes and nothing is cleared.
    script_.calls.clear();
    np_ingest_last_error(m_.get(), &table_);
    EXPECT_TRUE(script_.calls.empty());

    for (int ice : {0, 1}) {
        script_.relay_via_ice = ice;
        script_.last_error = "relay_unavailable";
        np_ingest_last_error(m_.get(), &table_);
        const char* want = launcher_model_relay_error_text("relay_unavailable", ice);
        ASSERT_NE(want, nullptr);
        EXPECT_STREQ(m_->netplay_status, want);
    }
    script_.am_error = "Wait 30 s";
    script_.last_error = "cooldown";
    np_ingest_last_error(m_.get(), &table_);
    EXPECT_STREQ(m_->netplay_status, "Matchmaking: Wait 30 s");

    std::snprintf(m_->settings.player_name, sizeof m_->settings.player_name, "%s", "Ana");
    m_->netplay_status[0] = '\0';
    script_.last_error = "name_rejected";
    np_ingest_last_error(m_.get(), &table_);
    EXPECT_STREQ(m_->name_error, "That name can't be used. Please pick another one.");
    EXPECT_EQ(m_->name_dialog_open, 1);
    EXPECT_EQ(m_->name_prompt_shown, 1);
    EXPECT_STREQ(m_->settings.player_name, "");
    script_.last_error = "lobby_name_rejected";
    np_ingest_last_error(m_.get(), &table_);
    EXPECT_STREQ(m_->lobby_name_error, "That lobby name can't be used. Please rename the lobby.");
    EXPECT_EQ(m_->host_dialog_open, 1);
    EXPECT_STREQ(m_->netplay_status, "");
}

// The advertised address: empty and repeated answers are skipped; a preferred address that has gone
// falls back to the first one, which becomes the preferred one; the single local address stands in
// when the table lists none, and with nothing at all the address reads "Unavailable".
TEST_F(NetplayDialogs, HostAddressFollowsThePreferredOne)
{
    script_.addresses = {address("10.0.0.2", "eth0"), address("10.0.0.2", "dup"), address("", "empty"),
                         address("192.168.1.9", "wlan0")};
    std::snprintf(m_->preferred_ip, sizeof m_->preferred_ip, "%s", "192.168.1.9");
    np_refresh_host_ip(m_.get());
    EXPECT_EQ(m_->local_address_count, 2);
    EXPECT_STREQ(m_->host_ip_text, "192.168.1.9");

    std::snprintf(m_->preferred_ip, sizeof m_->preferred_ip, "%s", "172.16.0.1");
    np_refresh_host_ip(m_.get());
    EXPECT_STREQ(m_->host_ip_text, "10.0.0.2");
    EXPECT_STREQ(m_->preferred_ip, "10.0.0.2");

    // Unterminated answers stay inside their fields.
    RecompLauncherCNetplayLocalAddress wide;
    std::memset(&wide, 'w', sizeof wide);
    script_.addresses = {wide};
    np_refresh_host_ip(m_.get());
    EXPECT_EQ(std::strlen(m_->host_ip_text), 63u);

    script_.addresses.clear();
    script_.local_ip = "127.0.0.5";
    np_refresh_host_ip(m_.get());
    ASSERT_EQ(m_->local_address_count, 1);
    EXPECT_STREQ(m_->local_addresses[0].adapter, "Local network");
    EXPECT_STREQ(m_->host_ip_text, "127.0.0.5");

    script_.local_ip = nullptr;
    np_refresh_host_ip(m_.get());
    EXPECT_EQ(m_->local_address_count, 0);
    EXPECT_STREQ(m_->host_ip_text, "Unavailable");
}

// The list refresh per scope, and joining the selected lobby: no selection, a row that has gone, a
// password lobby (prompt, no join), the join's failures, and a LAN room taking its address.
TEST_F(NetplayDialogs, RefreshAndJoinTheSelectedLobby)
{
    m_->netplay_scope = 1;
    m_->lobby_selected = 2;
    std::snprintf(m_->netplay_status, sizeof m_->netplay_status, "%s", "old");
    np_refresh_lobby_list(m_.get());
    EXPECT_EQ(joined(script_.calls), "list_scope_set 1; request_list");
    EXPECT_EQ(m_->lobby_selected, -1);
    EXPECT_STREQ(m_->netplay_status, "");
    script_.calls.clear();
    m_->netplay_scope = 2;
    script_.connecting = 1;
    np_refresh_lobby_list(m_.get());
    EXPECT_EQ(joined(script_.calls), "request_list");
    EXPECT_STREQ(m_->netplay_status, "Connecting to lobby server\u2026");

    script_.calls.clear();
    np_join_selected(m_.get());
    EXPECT_STREQ(m_->netplay_status, "Select a lobby from the server list.");
    m_->lobby_selected = 5;
    np_join_selected(m_.get());
    EXPECT_STREQ(m_->netplay_status, "Selected lobby is no longer available.");

    script_.lobbies = {lobby("abc", "Locked", 4, 1), lobby("lan:10.0.0.2:7790", "Room", 1), lobby("xyz", "Net", 6)};
    std::snprintf(m_->join_password, sizeof m_->join_password, "%s", "stale");
    m_->lobby_selected = 0;
    np_join_selected(m_.get());
    EXPECT_EQ(m_->join_password_open, 1);
    EXPECT_STREQ(m_->join_password, "");
    EXPECT_TRUE(script_.calls.empty());

    struct Case {
        int result;
        const char* status;
    } failures[] = {
        {-3, "No LAN/Direct IP lobby at that address. If the host is online, join from the server list."},
        {-2, "Could not join lobby."},
        {1, "Could not join lobby."},
    };
    m_->lobby_selected = 1;
    for (const Case& c : failures) {
        script_.join_result = c.result;
        np_join_selected(m_.get());
        EXPECT_STREQ(m_->netplay_status, c.status);
        EXPECT_EQ(m_->netplay_launch_room, 0);
    }
    ASSERT_FALSE(script_.calls.empty());
    EXPECT_EQ(script_.calls.back().rfind("join lan:10.0.0.2:7790 '' 0.0.0.0:", 0), 0u) << script_.calls.back();

    script_.join_result = 0;
    np_join_selected(m_.get());
    EXPECT_EQ(m_->netplay_launch_room, 1);
    EXPECT_STREQ(m_->lan_endpoint, "10.0.0.2:7790");
    EXPECT_EQ(m_->room_seats, launcher_model_netplay_room_max_players(m_.get(), 1));
    m_->lobby_selected = 2;
    np_join_selected(m_.get());
    EXPECT_EQ(m_->netplay_launch_room, 0);
    EXPECT_STREQ(m_->lan_endpoint, "");
    EXPECT_EQ(m_->room_seats, 6);
}

// The hand-off: refused (and cleared) without a verified copy; a failed mod commit leaves the start
// pending so it is tried again; otherwise the record is copied whole and the launcher plays.
TEST_F(NetplayDialogs, LaunchHandOff)
{
    script_.launch.valid = 1;
    script_.launch.local_slot = 2;
    m_->rom_set = 0;
    np_try_launch(m_.get());
    EXPECT_STREQ(m_->netplay_status, "Cannot start: select your Disc first.");
    EXPECT_EQ(joined(script_.calls), "clear_launch_pending");
    EXPECT_EQ(m_->action, 0);

    m_->rom_set = 1;
    std::snprintf(m_->rom_size_text, sizeof m_->rom_size_text, "%s", "700 MB");
    m_->disc_verdict.verdict = 1;
    m_->disc_verdict.netplay_match = 1;
    ASSERT_TRUE(launcher_model_can_launch(m_.get()));
    struct Provider {
        static int commit(void* ctx, const char*) { return *static_cast<int*>(ctx); }
        static const char* error(void*) { return "mod X needs version 2"; }
    };
    int commit_ok = 0;
    RecompLauncherCModProvider provider{};
    provider.context = &commit_ok;
    provider.commit_netplay = Provider::commit;
    provider.error = Provider::error;
    m_->mod_provider = &provider;
    script_.calls.clear();
    np_try_launch(m_.get());
    np_try_launch(m_.get());
    EXPECT_STREQ(m_->netplay_status, "Cannot start: mod X needs version 2");
    EXPECT_TRUE(script_.calls.empty());
    EXPECT_EQ(m_->action, 0);

    // An invalid record is not a start.
    commit_ok = 1;
    script_.launch.valid = 0;
    np_try_launch(m_.get());
    EXPECT_EQ(m_->action, 0);
    script_.launch.valid = 1;
    np_try_launch(m_.get());
    EXPECT_EQ(m_->action, 1);
    EXPECT_EQ(std::memcmp(&m_->settings.netplay_launch, &script_.launch, sizeof script_.launch), 0);
    EXPECT_EQ(joined(script_.calls), "clear_launch_pending");
    m_->mod_provider = nullptr;
}

// The browser over hostile rows and players (unterminated texts, negative counts and latencies),
// in both scopes and across the width where the players column appears: it draws.
TEST_F(NetplayDialogs, BrowserDrawsHostileRows)
{
    RecompLauncherCNetplayLobby bad;
    std::memset(&bad, 0x7a, sizeof bad);
    bad.player_count = -5;
    bad.max_slots = -1;
    bad.rtt_ms = -1;
    bad.max_spectators = -3;
    RecompLauncherCNetplayLobby est = lobby("e", "", 2);
    est.rtt_ms = 40;
    est.latency_estimated = 1;
    est.link_mode = 1;
    est.allow_spectators = 1;
    est.max_spectators = 4;
    script_.lobbies = {bad, est};
    table_.online_count = [](void*) { return 3; };
    table_.online_get = [](void*, int i, RecompLauncherCNetplayOnlinePlayer* out) {
        std::memset(out, 0x41 + i, sizeof *out);
        out->is_self = i == 0;
        return int(i != 2);
    };
    std::snprintf(m_->settings.player_name, sizeof m_->settings.player_name, "%s", "Ana");
    m_->view = LAUNCHER_VIEW_NETPLAY;
    for (int scope : {1, 2}) {
        m_->netplay_scope = scope;
        for (int connected : {0, 1}) {
            script_.connected = connected;
            frame();
            frame();
        }
    }
    EXPECT_EQ(m_->view, LAUNCHER_VIEW_NETPLAY);
    EXPECT_NE(ImGui::FindWindowByName("##launcher"), nullptr);
}

TEST(NetplayPorts, PortTextsAreDigitsInRange)
{
    struct Case {
        const char* text;
        int ok;
    } cases[] = {{"1", 1},  {"7777", 1},  {"65535", 1}, {"0", 0},  {"65536", 0}, {"", 0},
                 {"77a", 0}, {"-1", 0},   {" 80", 0},   {"000080", 0}, {"99999999999", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(np_port_text_ok(c.text), c.ok) << c.text;
    EXPECT_EQ(np_port_text_ok(nullptr), 0);
}

// A UDP socket bound on the port, for as long as it lives.
struct HeldPort {
    explicit HeldPort(int port)
    {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~HeldPort() { ::close(fd); }
    int fd = -1;
    bool bound = false;
};

// Create Lobby: the name check, a LAN port already taken (a real socket holds it), the host's -4 in
// each kind, and a created lobby taking the endpoint the host wrote back. Bad ports keep it disabled.
TEST_F(NetplayDialogs, HostLobbyCreates)
{
    m_->rom_set = 1;
    std::snprintf(m_->rom_size_text, sizeof m_->rom_size_text, "%s", "700 MB");
    m_->disc_verdict.verdict = 1;
    m_->disc_verdict.netplay_match = 1;
    std::snprintf(m_->disc_verdict.fingerprint, sizeof m_->disc_verdict.fingerprint, "%s", "f00d");
    ASSERT_TRUE(launcher_model_netplay_disc_ok(m_.get()));
    std::snprintf(m_->host_ip_text, sizeof m_->host_ip_text, "%s", "127.0.0.1");
    std::snprintf(m_->lobby_title, sizeof m_->lobby_title, "%s", "Rude");
    script_.blocked = "Rude";
    m_->host_lan = 1;
    EXPECT_EQ(np_create_lobby(m_.get()), 0);
    EXPECT_STREQ(m_->lobby_name_error, "That lobby name can't be used. Please rename the lobby.");
    EXPECT_TRUE(script_.calls.empty());

    m_->lobby_title[0] = '\0';
    const int port = launcher_udp_find_free_port(41000, 32);
    ASSERT_GT(port, 0);
    {
        HeldPort held(port);
        ASSERT_TRUE(held.bound);
        std::snprintf(m_->host_port_text, sizeof m_->host_port_text, "%d", port);
        m_->host_dialog_open = 1;
        frame();
        press("Host Lobby", "Create Lobby");
        EXPECT_TRUE(open("Host Lobby"));
        EXPECT_TRUE(script_.calls.empty());
    }

    script_.create_result = -4;
    EXPECT_EQ(np_create_lobby(m_.get()), 0);
    ASSERT_EQ(script_.calls.size(), 1u);
    EXPECT_EQ(script_.calls[0], "create Netplay Lobby 127.0.0.1:" + std::to_string(port) + " '' lan 1 players 2");
    m_->host_lan = 0;
    script_.calls.clear();
    EXPECT_EQ(np_create_lobby(m_.get()), 0);
    EXPECT_EQ(joined(script_.calls).find("connect; request_list; create Netplay Lobby"), 0u) << joined(script_.calls);

    script_.create_result = 0;
    script_.create_rewrite = "203.0.113.7:7801";
    script_.connected = 1;
    m_->host_dialog_open = 1;
    frame();
    press("Host Lobby", "Create Lobby");
    EXPECT_FALSE(open("Host Lobby"));
    EXPECT_EQ(m_->host_dialog_open, 0);
    EXPECT_STREQ(m_->host_port_text, "7801");
    EXPECT_STREQ(m_->lan_endpoint, "203.0.113.7:7801");
    EXPECT_STREQ(m_->preferred_ip, "127.0.0.1");
    EXPECT_EQ(m_->netplay_launch_room, 0);
    EXPECT_EQ(m_->room_seats, m_->room_max_players);
    EXPECT_NE(launcher_test::TempTree::read(tree_.cwd() / "saves/netplay/network settings").find("preferred_port=7801"),
              std::string::npos);

    // Ports outside 1..65535, letters, or an address still being detected keep the button disabled.
    for (const char* bad_port : {"0", "65536", "77a"}) {
        script_.calls.clear();
        std::snprintf(m_->host_port_text, sizeof m_->host_port_text, "%s", bad_port);
        m_->host_dialog_open = 1;
        frame();
        press("Host Lobby", "Create Lobby");
        EXPECT_TRUE(script_.calls.empty()) << bad_port;
        m_->host_dialog_open = 0;
        frame();
    }
    std::snprintf(m_->host_port_text, sizeof m_->host_port_text, "%s", "7777");
    std::snprintf(m_->host_ip_text, sizeof m_->host_ip_text, "%s", "Detecting...");
    m_->host_dialog_open = 1;
    frame();
    press("Host Lobby", "Create Lobby");
    EXPECT_TRUE(script_.calls.empty());
}

// A disabled Create Lobby says why under it: the disc, the address being found or missing, the port.
TEST_F(NetplayDialogs, DisabledCreateLobbySaysWhy)
{
    m_->rom_set = 1;
    m_->disc_verdict.verdict = 1;
    m_->disc_verdict.netplay_match = 1;
    std::snprintf(m_->disc_verdict.fingerprint, sizeof m_->disc_verdict.fingerprint, "%s", "f00d");
    ASSERT_TRUE(launcher_model_netplay_disc_ok(m_.get()));
    const char* const kReasons[] = {"Mount the supported .cue dump for netplay.",
                                    "Still finding this PC's network address...",
                                    "No network address found for this PC. Check its network connection.",
                                    "The port must be a number from 1 to 65535."};
    struct Case {
        bool disc_ok;
        const char* ip;
        const char* port;
        int reason;  // -1: enabled
    } cases[] = {{false, "127.0.0.1", "7777", 0}, {true, "Detecting...", "7777", 1}, {true, "Unavailable", "7777", 2},
                 {true, "", "7777", 2},           {true, "127.0.0.1", "0", 3},       {true, "127.0.0.1", "", 3},
                 {true, "127.0.0.1", "7777", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ip) + " / " + c.port);
        m_->disc_verdict.netplay_match = c.disc_ok ? 1 : 0;
        std::snprintf(m_->host_ip_text, sizeof m_->host_ip_text, "%s", c.ip);
        std::snprintf(m_->host_port_text, sizeof m_->host_port_text, "%s", c.port);
        m_->host_dialog_open = 1;
        std::string text;
        for (int i = 0; i < 2; ++i)
            text = launcher_test::logged_frame(tree_, "test", [&] { draw_room_dialogs(m_.get(), &theme_); });
        ASSERT_NE(text.find("Create Lobby"), std::string::npos) << text;
        for (int r = 0; r < 4; ++r)
            EXPECT_EQ(text.find(kReasons[r]) != std::string::npos, r == c.reason) << kReasons[r] << "\n" << text;
        m_->host_dialog_open = 0;
        launcher_test::logged_frame(tree_, "test", [&] { draw_room_dialogs(m_.get(), &theme_); });
    }
}

// The password prompt joins with the typed password; Join Direct refuses malformed input before
// anything is sent and explains each of the host's answers.
TEST_F(NetplayDialogs, JoinWithPasswordAndDirect)
{
    script_.lobbies = {lobby("abc", "Locked", 4, 1)};
    m_->lobby_selected = 0;
    m_->join_password_open = 1;
    std::snprintf(m_->join_password, sizeof m_->join_password, "%s", "pw");
    frame();
    for (auto [result, text] : {std::pair{-3, "No LAN/Direct IP lobby at that address."},
                                std::pair{-2, "Incorrect password."}, std::pair{7, "Could not join lobby."}}) {
        script_.join_result = result;
        press("Join Lobby", "Join");
        EXPECT_STREQ(m_->netplay_status, text);
        EXPECT_TRUE(open("Join Lobby"));
    }
    EXPECT_EQ(script_.calls.back().rfind("join abc 'pw' 0.0.0.0:", 0), 0u) << script_.calls.back();
    script_.join_result = 0;
    press("Join Lobby", "Join");
    EXPECT_FALSE(open("Join Lobby"));
    EXPECT_EQ(m_->join_password_open, 0);
    EXPECT_EQ(m_->room_seats, 4);

    script_.calls.clear();
    for (const char* bad : {"10.0.0.1\x01", "10.0.0.1 x", "\xff\xfe"}) {
        std::snprintf(m_->join_address, sizeof m_->join_address, "%s", bad);
        EXPECT_EQ(np_join_direct(m_.get()), 0);
        EXPECT_STREQ(m_->netplay_status, "Enter the host's address and a port from 1 to 65535.");
    }
    std::snprintf(m_->join_address, sizeof m_->join_address, "%s", "10.0.0.9");
    std::snprintf(m_->join_port, sizeof m_->join_port, "%s", "99999");
    EXPECT_EQ(np_join_direct(m_.get()), 0);
    EXPECT_TRUE(script_.calls.empty());

    std::snprintf(m_->join_port, sizeof m_->join_port, "%s", "7790");
    m_->join_password[0] = '\0';
    m_->join_direct_open = 1;
    script_.join_result = -3;
    frame();
    press("Join Direct", "Join Direct");
    EXPECT_STREQ(m_->netplay_status, "No response from that IP:port. Check the host is in the LAN waiting room, UDP "
                                     "is forwarded, and the firewall allows the game port.");
    EXPECT_TRUE(open("Join Direct"));
    script_.join_result = 0;
    press("Join Direct", "Join Direct");
    EXPECT_FALSE(open("Join Direct"));
    EXPECT_EQ(m_->netplay_launch_room, 1);
    EXPECT_STREQ(m_->lan_endpoint, "10.0.0.9:7790");
    EXPECT_EQ(script_.calls.back().rfind("join lan:10.0.0.9:7790 '' 0.0.0.0:", 0), 0u) << script_.calls.back();
}

// Presses a mode card of the body on the next frames; dt advances ImGui's clock first.
class NetplayModes : public NetplayDialogs {
protected:
    void press_card(const char* card)
    {
        ImGuiWindow* body = nullptr;
        for (ImGuiWindow* w : GImGui->Windows)
            if (std::strstr(w->Name, "/body_") && w->Active)
                body = w;
        ASSERT_NE(body, nullptr);
        ImGui::ActivateItem(ImHashStr("##card", 0, ImHashStr(card, 0, body->ID)));
        frame();
        frame();
    }
    void play_guest_slot()
    {
        table_.account_play_as_guest = [](void* c) { S(c)->calls.push_back("account_play_as_guest"); };
    }
};

TEST_F(NetplayModes, CardsChooseTheScopeAndSignIn)
{
    np_guest_session_set(0);
    play_guest_slot();
    m_->view = LAUNCHER_VIEW_NETPLAY_MODE;
    frame();
    press_card("lan");
    EXPECT_EQ(m_->view, LAUNCHER_VIEW_NETPLAY);
    EXPECT_EQ(m_->netplay_scope, 1);

    // A server without sign-in goes straight to the online browser.
    m_->view = LAUNCHER_VIEW_NETPLAY_MODE;
    frame();
    press_card("online");
    EXPECT_EQ(m_->view, LAUNCHER_VIEW_NETPLAY);
    EXPECT_EQ(m_->netplay_scope, 2);

    // With sign-in offered and nobody signed in: the sign-in page, and from there a guest run.
    script_.account_offered = 1;
    m_->view = LAUNCHER_VIEW_NETPLAY_MODE;
    frame();
    press_card("online");
    EXPECT_EQ(m_->view, LAUNCHER_VIEW_SIGN_IN);
    ImGuiWindow* body = nullptr;
    for (ImGuiWindow* w : GImGui->Windows)
        if (std::strstr(w->Name, "/body_") && w->Active)
            body = w;
    ASSERT_NE(body, nullptr);
    ImGui::ActivateItem(body->GetIDNoKeepAlive("Sign in with Discord"));
    frame();
    ImGui::ActivateItem(body->GetIDNoKeepAlive("Play as guest"));
    frame();
    frame();
    const std::string calls = joined(script_.calls);
    EXPECT_LT(calls.find("account_login_begin"), calls.find("account_play_as_guest")) << calls;
    EXPECT_NE(calls.find("account_play_as_guest"), std::string::npos) << calls;
    EXPECT_EQ(np_guest_session(), 1);
    EXPECT_EQ(m_->view, LAUNCHER_VIEW_NETPLAY);
    EXPECT_EQ(m_->netplay_scope, 2);

    // A guest goes online without the sign-in page; a signed-in account leaves the page at once.
    m_->view = LAUNCHER_VIEW_NETPLAY_MODE;
    frame();
    press_card("online");
    EXPECT_EQ(m_->view, LAUNCHER_VIEW_NETPLAY);
    script_.account_state = 2;
    m_->view = LAUNCHER_VIEW_SIGN_IN;
    frame();
    EXPECT_EQ(m_->view, LAUNCHER_VIEW_NETPLAY);
    np_guest_session_set(0);
}

// Restoring a saved sign-in keeps the online card disabled for 5 s of ImGui time; after that a
// click makes the player a guest for the run.
TEST_F(NetplayModes, SlowRestoreOffersTheGuestRun)
{
    np_guest_session_set(0);
    play_guest_slot();
    script_.account_offered = 1;
    script_.account_state = 1;
    m_->view = LAUNCHER_VIEW_NETPLAY_MODE;
    frame();
    press_card("online");
    EXPECT_EQ(m_->view, LAUNCHER_VIEW_NETPLAY_MODE);
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    for (int i = 0; i < 6 * 60; ++i)
        frame();
    press_card("online");
    EXPECT_EQ(np_guest_session(), 1);
    EXPECT_EQ(joined(script_.calls).find("account_play_as_guest"), 0u) << joined(script_.calls);
    EXPECT_EQ(m_->view, LAUNCHER_VIEW_NETPLAY);
    np_guest_session_set(0);
}

// The queue picker joins the queue pressed (by its id; the id names a queue without a label) and
// closes; a refusal shows the server's reason. The offer dialog follows the automatch state and
// answers through the table.
TEST_F(NetplayDialogs, AutomatchQueuesAndOffer)
{
    struct Am {
        int ok = 0;
        int state = 0;
        std::vector<std::string> calls;
    };
    static Am am;
    am = Am{};
    table_.automatch_ruleset_count = [](void*) { return 2; };
    table_.automatch_ruleset_get = [](void*, int i, RecompLauncherCNetplayRuleset* out) {
        std::memset(out, 'r', sizeof *out);  // unterminated texts
        std::snprintf(out->id, sizeof out->id, "q%d", i);
        if (i == 1)
            out->label[0] = '\0';
        return 1;
    };
    table_.automatch_queue = [](void*, const char* id) {
        am.calls.push_back(std::string("queue ") + id);
        return am.ok;
    };
    table_.automatch_state = [](void*) { return am.state; };
    table_.automatch_found_get = [](void*, RecompLauncherCNetplayFound* out) {
        std::memset(out, 'o', sizeof *out);
        out->est_rtt_ms = -1;
        out->accept_secs = 3;
        return 1;
    };
    table_.automatch_accept = [](void*, int accept) {
        am.calls.push_back("accept " + std::to_string(accept));
        return 1;
    };
    script_.am_error = "Queue closed";
    auto press_queue = [&](int i, const char* label) {
        ImGuiWindow* w = ImGui::FindWindowByName("Automatch");
        ASSERT_NE(w, nullptr);
        const ImGuiID seed = ImHashData(&i, sizeof i, w->ID);
        ImGui::ActivateItem(ImHashStr(label, 0, seed));
        frame();
        frame();
    };
    m_->automatch_dialog_open = 1;
    frame();
    press_queue(1, "q1");
    EXPECT_EQ(m_->automatch_dialog_open, 0);
    EXPECT_STREQ(m_->netplay_status, "Queue closed");
    am.ok = 1;
    m_->automatch_dialog_open = 1;
    frame();
    press_queue(1, "q1");
    EXPECT_STREQ(m_->netplay_status, "");
    ASSERT_EQ(am.calls.size(), 2u);
    EXPECT_EQ(am.calls[1], "queue q1");

    am.calls.clear();
    am.state = 2;
    frame();
    EXPECT_EQ(m_->match_found_shown, 1);
    press("Match found", "Accept");
    EXPECT_EQ(am.calls.front(), "accept 1");
    am.state = 0;
    frame();
    frame();
    EXPECT_EQ(m_->match_found_shown, 0);
    EXPECT_FALSE(open("Match found"));
}

}  // namespace

namespace {

// The list shows each entry with its state; Remove clears one entry and the rest are drawn again on
// the next frame.
TEST_F(NetplayDialogs, IgnoredAndBlockedListsAndRemovesEntries)
{
    recomp_moderation_load(tree_.cwd().c_str());
    m_->moderation_list_open = 1;
    frame();
    frame();
    ASSERT_TRUE(open("Ignored & Blocked"));
    recomp_moderation_set("acct-a", "Ana \U0001F600", 1);
    recomp_moderation_set("acct-b", "", 2);
    recomp_moderation_set("acct-c", "Cy", 2);
    frame();
    ImGuiWindow* w = ImGui::FindWindowByName("Ignored & Blocked");
    ASSERT_NE(w, nullptr);
    // The Remove button of row 0: the table's id, the row index, the label.
    const int row = 0;
    ImGui::ActivateItem(ImHashStr("Remove", 0, ImHashData(&row, sizeof row, w->GetIDNoKeepAlive("##mod_list"))));
    frame();
    frame();
    int level = 0;
    char id[40];
    EXPECT_EQ(recomp_moderation_count(), 2);
    ASSERT_EQ(recomp_moderation_get(0, id, sizeof id, nullptr, 0, &level), 1);
    EXPECT_STREQ(id, "acct-c") << "the last entry takes the removed one's place";
    press("Ignored & Blocked", "Close");
    EXPECT_EQ(m_->moderation_list_open, 0);
    EXPECT_FALSE(open("Ignored & Blocked"));
    while (recomp_moderation_get(0, id, sizeof id, nullptr, 0, nullptr))
        recomp_moderation_set(id, nullptr, 0);
}

TEST_F(NetplayDialogs, ReportSendsTheMessageIdReasonAndNote)
{
    std::snprintf(m_->report_message_id, sizeof m_->report_message_id, "%s", "mid-42");
    std::snprintf(m_->report_player_name, sizeof m_->report_player_name, "%s", "Ana");
    std::snprintf(m_->report_note, sizeof m_->report_note, "%s", "spoke ill");
    m_->report_reason = 9;
    m_->report_open = 1;
    frame();
    frame();
    ASSERT_TRUE(open("Report Message"));
    EXPECT_EQ(m_->report_reason, 0) << "a stored reason outside the table shows as the first";

    script_.report_result = -1;
    press("Report Message", "Send Report");
    EXPECT_EQ(joined(script_.calls), "chat_report mid-42 1 harassment 'spoke ill'");
    EXPECT_TRUE(open("Report Message"));
    EXPECT_STREQ(m_->report_status, "Could not send the report. Are you still connected?");

    script_.calls.clear();
    script_.report_result = 0;
    m_->report_reason = 5;
    press("Report Message", "Send Report");
    EXPECT_EQ(joined(script_.calls), "chat_report mid-42 1 cheating_claim 'spoke ill'");
    EXPECT_EQ(m_->report_open, 0);
    EXPECT_FALSE(open("Report Message"));
    EXPECT_STREQ(m_->netplay_status, "Report sent to the moderation queue.");

    // Without a message id, or without the report slot, nothing is sent; Cancel closes.
    script_.calls.clear();
    m_->report_message_id[0] = '\0';
    m_->report_open = 1;
    frame();
    frame();
    press("Report Message", "Send Report");
    EXPECT_TRUE(script_.calls.empty()) << joined(script_.calls);
    std::snprintf(m_->report_message_id, sizeof m_->report_message_id, "%s", "mid-43");
    table_.chat_report = nullptr;
    press("Report Message", "Send Report");
    EXPECT_TRUE(script_.calls.empty()) << joined(script_.calls);
    press("Report Message", "Cancel");
    EXPECT_EQ(m_->report_open, 0);
    EXPECT_FALSE(open("Report Message"));

    // Unterminated fields from a stale model draw within their arrays.
    std::memset(m_->report_player_name, 'x', sizeof m_->report_player_name);
    std::memset(m_->report_note, 'y', sizeof m_->report_note);
    std::memset(m_->report_status, 'z', sizeof m_->report_status);
    m_->report_reason = -5;
    m_->report_open = 1;
    frame();
    frame();
    EXPECT_TRUE(open("Report Message"));
    EXPECT_EQ(m_->report_reason, 0);
}

}  // namespace
