// The netplay dialogs and the network settings file against a scripted netplay table that records
// the calls it receives, drawn on a headless ImGui context with buttons pressed by their ids.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "input/runtime_ui.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ui.h"
#include "launcher/netplay_ui.h"
#include "launcher_test_util.h"

namespace {

struct Script {
    int account_offered = 0;  // slot 90's answer; 0 hides the account section
    int account_state = 0;
    const char* handle = nullptr;
    const char* account_error = nullptr;
    int login_result = 0;
    int set_handle_result = 0;
    std::string blocked;  // the name the name check refuses
    const char* url = "wss://default.example";
    int connected = 0;
    int connecting = 0;
    std::vector<std::string> calls;
};

Script* S(void* ctx) { return static_cast<Script*>(ctx); }

RecompLauncherCNetplayCallbacks scripted_table(Script* s)
{
    RecompLauncherCNetplayCallbacks t{};
    t.ctx = s;
    t.account_available = [](void* c) { return S(c)->account_offered; };
    t.account_state = [](void* c) { return S(c)->account_state; };
    t.account_handle = [](void* c) { return S(c)->handle; };
    t.account_error = [](void* c) { return S(c)->account_error; };
    t.account_login_begin = [](void* c) {
        S(c)->calls.push_back("account_login_begin");
        return S(c)->login_result;
    };
    t.account_set_handle = [](void* c, const char* h) {
        S(c)->calls.push_back(std::string("account_set_handle ") + h);
        return S(c)->set_handle_result;
    };
    t.text_blocked = [](void* c, const char* text) { return int(!S(c)->blocked.empty() && S(c)->blocked == text); };
    t.set_player_name = [](void* c, const char* name) { S(c)->calls.push_back(std::string("set_player_name ") + name); };
    t.default_url = [](void* c) { return S(c)->url; };
    t.set_lobby_url = [](void* c, const char* url) { S(c)->calls.push_back(std::string("set_lobby_url ") + url); };
    t.connected = [](void* c) { return S(c)->connected; };
    t.connecting = [](void* c) { return S(c)->connecting; };
    t.connect = [](void* c) {
        S(c)->calls.push_back("connect");
        return 1;
    };
    t.request_list = [](void* c) { S(c)->calls.push_back("request_list"); };
    return t;
}

std::string joined(const std::vector<std::string>& calls)
{
    std::string out;
    for (const std::string& c : calls)
        out += (out.empty() ? "" : "; ") + c;
    return out;
}

class NetplayDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        launcher_theme_by_name(&theme_, "psx");
        g_th = &theme_;
        gi_.platform = "psx";
        gi_.title = "Test Game";
        gi_.media_noun = "Disc";
        launcher_model_init(m_.get(), nullptr, &gi_, nullptr);
        table_ = scripted_table(&script_);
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

}  // namespace
