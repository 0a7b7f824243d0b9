// The lobby room's settings and mods dialogs against a scripted netplay table that records every call,
// drawn on a headless ImGui context with buttons pressed by their ids and the drawn text logged.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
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
#include "logged_frame.h"
#include "headless_imgui.h"

namespace {

struct Script {
    int is_host = 1;
    int external_ip_ok = 1;
    std::string external_ip = "203.0.113.7";
    int external_ip_calls = 0;
    const char* url = "wss://lobby.example";
    int relay_ok = 0;
    std::string relay_text;
    int delay = 6;
    int prediction = 10;
    int rollback = 1;
    int multitap = 0;
    std::vector<std::pair<const char*, int>> connection_types;
    int connection_current = 0;
    std::vector<std::string> calls;
};

Script* S(void* ctx) { return static_cast<Script*>(ctx); }

RecompLauncherCNetplayCallbacks scripted_table(Script* s)
{
    RecompLauncherCNetplayCallbacks t{};
    t.ctx = s;
    t.in_lobby = [](void*) { return 1; };
    t.is_host = [](void* c) { return S(c)->is_host; };
    t.default_url = [](void* c) { return S(c)->url; };
    t.external_ip = [](void* c, char* out, size_t size) {
        ++S(c)->external_ip_calls;
        std::snprintf(out, size, "%s", S(c)->external_ip.c_str());
        return S(c)->external_ip_ok;
    };
    t.relay_status = [](void* c, char* out, size_t size) {
        std::snprintf(out, size, "%s", S(c)->relay_text.c_str());
        return S(c)->relay_ok;
    };
    t.input_delay_get = [](void* c) { return S(c)->delay; };
    t.input_delay_set = [](void* c, int frames) {
        S(c)->calls.push_back("input_delay_set " + std::to_string(frames));
        return 1;
    };
    t.input_prediction_get = [](void* c) { return S(c)->prediction; };
    t.input_prediction_set = [](void* c, int frames) {
        S(c)->calls.push_back("input_prediction_set " + std::to_string(frames));
        return 1;
    };
    t.rollback_get = [](void* c) { return S(c)->rollback; };
    t.multitap_analog_get = [](void* c) { return S(c)->multitap; };
    t.multitap_analog_set = [](void* c, int on) {
        S(c)->calls.push_back("multitap_analog_set " + std::to_string(on));
        S(c)->multitap = on;
        return 1;
    };
    return t;
}

void with_connection_types(RecompLauncherCNetplayCallbacks* t)
{
    t->connection_type_count = [](void* c) { return int(S(c)->connection_types.size()); };
    t->connection_type_get = [](void* c, int i, int* value) -> const char* {
        if (i < 0 || i >= int(S(c)->connection_types.size()))
            return nullptr;
        *value = S(c)->connection_types[size_t(i)].second;
        return S(c)->connection_types[size_t(i)].first;
    };
    t->connection_type_current = [](void* c) { return S(c)->connection_current; };
    t->connection_type_set = [](void* c, int id) { S(c)->calls.push_back("connection_type_set " + std::to_string(id)); };
}

std::string joined(const std::vector<std::string>& calls)
{
    std::string out;
    for (const std::string& c : calls)
        out += (out.empty() ? "" : "; ") + c;
    return out;
}

bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

class LobbyDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        launcher_test::start_headless_imgui();
        launcher_theme_by_name(&theme_, "psx");
        g_th = &theme_;
        gi_.platform = "psx";
        gi_.title = "Test Game";
        gi_.media_noun = "Disc";
        gi_.players = 4;
        launcher_model_init(m_.get(), nullptr, &gi_, nullptr);
        table_ = scripted_table(&script_);
        m_->netplay_available = 1;
        m_->netplay = &table_;
        m_->view = 7;
        g_lobby_settings_synced = 0;
    }
    void TearDown() override
    {
        g_th = nullptr;
        ImGui::DestroyContext();
    }

    virtual void draw() { draw_lobby_settings_dialog(m_.get(), &theme_); }

    // One frame with the dialogs drawn from a plain window; returns every text the frame drew.
    std::string frame()
    {
        return launcher_test::logged_frame(tree_, "room", [&] { draw(); });
    }

    // Activates an item of a window by its id path (each part pushed on the last), as the keyboard's
    // activate key would, and draws two frames.
    std::string press(const char* window, std::initializer_list<const char*> path)
    {
        ImGuiWindow* w = ImGui::FindWindowByName(window);
        EXPECT_NE(w, nullptr) << window;
        if (w) {
            ImGuiID id = w->ID;
            for (const char* part : path)
                id = ImHashStr(part, 0, id);
            ImGui::ActivateItem(id);
        }
        frame();
        return frame();
    }

    static bool popup_open(const char* name)
    {
        for (const ImGuiPopupData& p : GImGui->OpenPopupStack)
            if (p.Window && std::strcmp(p.Window->Name, name) == 0)
                return true;
        return false;
    }

    launcher_test::TempTree tree_;
    LauncherTheme theme_{};
    RecompLauncherCGameInfo gi_{};
    Script script_;
    RecompLauncherCNetplayCallbacks table_{};
    std::unique_ptr<LauncherModel> m_ = std::make_unique<LauncherModel>();
};

TEST(LobbySettingsLogic, EndpointSplitsAtTheLastColon)
{
    const std::string long_host(70, 'h');
    struct Case {
        std::string endpoint;
        std::string address;
        const char* port;
    } cases[] = {
        {"192.168.1.20:7790", "192.168.1.20", "7790"},
        {"192.168.1.20", "192.168.1.20", "7777"},
        {"", "", "7777"},
        {"fe80::1:7000", "fe80::1", "7000"},
        {":9000", "", "9000"},
        // Only the first 64 bytes count: a colon beyond them is not seen.
        {long_host + ":1234", std::string(64, 'h'), "7777"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.endpoint);
        char address[65], port[65];
        std::memset(address, 'x', sizeof address);
        lobby_endpoint_split(c.endpoint.c_str(), address, sizeof address, port, sizeof port);
        EXPECT_EQ(address, c.address);
        EXPECT_STREQ(port, c.port);
    }
    // An unterminated 96-byte field reads only its first 64 bytes.
    char field[96];
    std::memset(field, '7', sizeof field);
    char address[65], port[65];
    lobby_endpoint_split(field, address, sizeof address, port, sizeof port);
    EXPECT_EQ(std::strlen(address), 64u);
    EXPECT_STREQ(port, "7777");
}

TEST(LobbySettingsLogic, DelayAndPredictionClamps)
{
    const struct {
        int in, delay, prediction;
    } cases[] = {{1, 2, 2}, {2, 2, 2}, {7, 7, 7}, {16, 16, 16}, {20, 20, 16}, {25, 20, 16},
                 {30, 20, 16}, {-5, 2, 2}, {INT32_MIN, 2, 2}, {INT32_MAX, 20, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(lobby_clamp_input_delay(c.in), c.delay);
        EXPECT_EQ(lobby_clamp_prediction(c.in), c.prediction);
    }
}

// The public address is asked once per run: a failure, an empty answer or a missing slot reads
// "Unavailable" and is not asked again, even after leaving and re-entering a room.
TEST_F(LobbyDialogs, PublicAddressIsLookedUpOnce)
{
    struct Case {
        const char* name;
        bool slot;
        int ok;
        const char* answer;
        const char* shown;
    } cases[] = {
        {"answered", true, 1, "203.0.113.7", "203.0.113.7"},
        {"failed", true, 0, "203.0.113.7", "Unavailable"},
        {"empty answer", true, 1, "", "Unavailable"},
        {"no slot", false, 1, "", "Unavailable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_->public_ip_queried = 0;
        script_.external_ip_calls = 0;
        script_.external_ip_ok = c.ok;
        script_.external_ip = c.answer;
        table_ = scripted_table(&script_);
        if (!c.slot)
            table_.external_ip = nullptr;
        m_->netplay_launch_room = 1;
        lm_copy_text(m_->lan_endpoint, sizeof m_->lan_endpoint, "10.0.0.5:7790");
        m_->lobby_settings_open = 1;
        frame();
        frame();
        EXPECT_STREQ(m_->public_ip, c.shown);
        EXPECT_EQ(script_.external_ip_calls, c.slot ? 1 : 0);
        // Leaving the room closes the dialog; the next room does not ask again.
        m_->lobby_settings_open = 0;
        frame();
        script_.external_ip = "198.51.100.1";
        script_.external_ip_ok = 1;
        m_->lobby_settings_open = 1;
        frame();
        EXPECT_STREQ(m_->public_ip, c.shown);
        EXPECT_EQ(script_.external_ip_calls, c.slot ? 1 : 0);
    }
}

// A LAN room shows its address and port and the public address; an online room its server and,
// only when the relay reports something, the relay line. Close and the close box clear the flag.
TEST_F(LobbyDialogs, RoomSectionForLanAndOnlineRooms)
{
    m_->lobby_settings_open = 1;
    m_->netplay_launch_room = 1;
    lm_copy_text(m_->lan_endpoint, sizeof m_->lan_endpoint, "10.0.0.5:7790");
    frame();
    std::string text = frame();
    EXPECT_TRUE(popup_open("Lobby Settings"));
    EXPECT_TRUE(has(text, "LAN IP Address")) << text;
    EXPECT_TRUE(has(text, "Public IP Address"));
    EXPECT_STREQ(m_->public_ip, "203.0.113.7");
    EXPECT_FALSE(has(text, "Lobby Server"));
    ImGuiWindow* w = ImGui::FindWindowByName("Lobby Settings");
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(w->Size.x, 520.0f);

    m_->netplay_launch_room = 0;
    script_.relay_ok = 1;
    script_.relay_text = "";
    text = frame();
    EXPECT_TRUE(has(text, "Lobby Server"));
    EXPECT_FALSE(has(text, "Match Relay")) << "an empty relay text is not shown";
    script_.relay_text = "Relay: via turn.example (42 ms)";
    text = frame();
    EXPECT_TRUE(has(text, "Match Relay"));
    EXPECT_TRUE(has(text, "Relay: via turn.example (42 ms)"));
    script_.relay_ok = 0;
    EXPECT_FALSE(has(frame(), "Match Relay")) << "a zero answer hides the line";

    press("Lobby Settings", {"Close"});
    EXPECT_EQ(m_->lobby_settings_open, 0);
    EXPECT_FALSE(popup_open("Lobby Settings"));
}

// The server line: the table's default URL, else the model's lobby URL, else "lobby server".
TEST_F(LobbyDialogs, OnlineServerTextFallsBack)
{
    m_->lobby_settings_open = 1;
    const struct {
        const char* url;
        const char* model_url;
        const char* shown;
    } cases[] = {{"wss://a.example", "wss://b.example", "wss://a.example"},
                 {"", "wss://b.example", "wss://b.example"},
                 {nullptr, "", "lobby server"}};
    for (const auto& c : cases) {
        script_.url = c.url;
        lm_copy_text(m_->lobby_url, sizeof m_->lobby_url, c.model_url);
        char server[256];
        lobby_server_text(m_.get(), &table_, server, sizeof server);
        EXPECT_STREQ(server, c.shown);
        EXPECT_TRUE(has(frame(), "Lobby Server"));
    }
    // A model URL without its terminator is read within its field.
    std::memset(m_->lobby_url, 'u', sizeof m_->lobby_url);
    script_.url = nullptr;
    char server[256];
    lobby_server_text(m_.get(), &table_, server, sizeof server);
    EXPECT_EQ(std::strlen(server), 255u);
}

// Guests read the host's values every frame and their presses change nothing; the host reads once
// per sync and each edit is clamped, stored and sent.
TEST_F(LobbyDialogs, MatchSettingsSyncAndEdits)
{
    m_->lobby_settings_open = 1;
    script_.is_host = 0;
    script_.delay = 25;
    script_.prediction = 1;
    std::string text = frame();
    EXPECT_TRUE(has(text, "(set by the host)"));
    EXPECT_EQ(m_->room_input_delay, 20);
    EXPECT_EQ(m_->room_prediction, 2);
    script_.delay = 9;
    script_.prediction = 12;
    frame();
    EXPECT_EQ(m_->room_input_delay, 9);
    EXPECT_EQ(m_->room_prediction, 12);
    m_->room_manual_delay = 1;
    m_->room_manual_prediction = 1;
    press("Lobby Settings", {"##lobby_input_delay", "+"});
    press("Lobby Settings", {"##manual_input_delay"});
    EXPECT_EQ(joined(script_.calls), "");
    EXPECT_EQ(m_->room_input_delay, 9);
    EXPECT_EQ(m_->room_manual_delay, 1);

    // The host: read once, then the model holds until the next sync.
    script_.is_host = 1;
    m_->room_manual_delay = 0;
    m_->room_manual_prediction = 0;
    frame();
    EXPECT_EQ(g_lobby_settings_synced, 1);
    script_.delay = 3;
    frame();
    EXPECT_EQ(m_->room_input_delay, 9);
    g_lobby_settings_synced = 0;
    frame();
    EXPECT_EQ(m_->room_input_delay, 3);

    // Automatic delay takes no edit; manual delay is clamped at both ends and sent.
    press("Lobby Settings", {"##lobby_input_delay", "+"});
    EXPECT_EQ(joined(script_.calls), "");
    press("Lobby Settings", {"##manual_input_delay"});
    EXPECT_EQ(m_->room_manual_delay, 1);
    m_->room_input_delay = 2;
    press("Lobby Settings", {"##lobby_input_delay", "-"});
    m_->room_input_delay = 20;
    press("Lobby Settings", {"##lobby_input_delay", "+"});
    // Each change is sent, and once more as the edit ends.
    EXPECT_EQ(joined(script_.calls), "input_delay_set 2; input_delay_set 2; input_delay_set 20; input_delay_set 20");
    EXPECT_EQ(m_->room_input_delay, 20);

    script_.calls.clear();
    m_->room_manual_prediction = 1;
    m_->room_prediction = 16;
    press("Lobby Settings", {"##lobby_input_prediction", "+"});
    m_->room_prediction = 2;
    press("Lobby Settings", {"##lobby_input_prediction", "-"});
    EXPECT_EQ(joined(script_.calls),
              "input_prediction_set 16; input_prediction_set 16; input_prediction_set 2; input_prediction_set 2");

    // Without rollback the prediction row is locked for the host too.
    script_.calls.clear();
    script_.rollback = 0;
    g_lobby_settings_synced = 0;
    frame();
    EXPECT_EQ(m_->room_rollback, 0);
    press("Lobby Settings", {"##lobby_input_prediction", "+"});
    press("Lobby Settings", {"##manual_input_prediction"});
    EXPECT_EQ(joined(script_.calls), "");
    EXPECT_EQ(m_->room_manual_prediction, 1);

    // Without a setter the edit changes only the local value.
    table_.input_delay_set = nullptr;
    m_->room_input_delay = 7;
    press("Lobby Settings", {"##lobby_input_delay", "+"});
    EXPECT_EQ(m_->room_input_delay, 8);
    EXPECT_EQ(joined(script_.calls), "");
}

// Out-of-range answers from the table are clamped when read; missing getters keep the model's values.
TEST_F(LobbyDialogs, SyncClampsHostileAnswersAndKeepsValuesWithoutSlots)
{
    const struct {
        int delay, prediction, want_delay, want_prediction;
    } cases[] = {{INT32_MIN, INT32_MIN, 2, 2}, {INT32_MAX, INT32_MAX, 20, 16}, {0, 17, 2, 16}, {21, -1, 20, 2}};
    for (const auto& c : cases) {
        script_.delay = c.delay;
        script_.prediction = c.prediction;
        lobby_settings_sync(m_.get(), &table_);
        EXPECT_EQ(m_->room_input_delay, c.want_delay);
        EXPECT_EQ(m_->room_prediction, c.want_prediction);
    }
    RecompLauncherCNetplayCallbacks bare{};
    m_->room_input_delay = 7;
    m_->room_prediction = 11;
    m_->room_rollback = 1;
    lobby_settings_sync(m_.get(), &bare);
    EXPECT_EQ(m_->room_input_delay, 7);
    EXPECT_EQ(m_->room_prediction, 11);
    EXPECT_EQ(m_->room_rollback, 1);
    // A model value outside the range from elsewhere is brought back into it.
    m_->room_input_delay = 99;
    lobby_settings_sync(m_.get(), nullptr);
    EXPECT_EQ(m_->room_input_delay, 20);
}

// The multitap switch shows the table's answer and sends the host's change; the connection type
// combo appears only when every slot is there and the count is positive.
TEST_F(LobbyDialogs, MultitapAnalogAndConnectionType)
{
    ASSERT_TRUE(launcher_model_multitap_analog_available(m_.get()));
    m_->lobby_settings_open = 1;
    script_.multitap = 1;
    frame();
    press("Lobby Settings", {"Multitap analog (hack)"});
    EXPECT_EQ(joined(script_.calls), "multitap_analog_set 0");
    EXPECT_EQ(m_->settings.multitap_analog, 0);

    script_.calls.clear();
    script_.is_host = 0;
    press("Lobby Settings", {"Multitap analog (hack)"});
    EXPECT_EQ(joined(script_.calls), "") << "a guest's press sends nothing";

    EXPECT_FALSE(has(frame(), "Connection type"));
    with_connection_types(&table_);
    EXPECT_FALSE(has(frame(), "Connection type")) << "no types offered";
    script_.connection_types = {{"Direct", 1}, {"", 5}, {"Relay", 2}};
    script_.connection_current = 2;
    std::string text = frame();
    EXPECT_TRUE(has(text, "Connection type"));
    EXPECT_TRUE(has(text, "Relay"));
    script_.connection_current = 9;
    EXPECT_TRUE(has(frame(), "Unsupported connection type"));

    // The host picks a type from the open list; the unnamed entry is not offered.
    script_.is_host = 1;
    script_.calls.clear();
    press("Lobby Settings", {"Connection type"});
    ImGuiWindow* list = nullptr;
    for (ImGuiWindow* w : GImGui->Windows)
        if (std::strncmp(w->Name, "##Combo_", 8) == 0 && w->Active)
            list = w;
    ASSERT_NE(list, nullptr);
    int index = 2;
    ImGui::ActivateItem(ImHashStr("Relay", 0, ImHashData(&index, sizeof index, list->ID)));
    frame();
    frame();
    EXPECT_EQ(joined(script_.calls), "connection_type_set 2");

    // Without the multitap getter the box shows the settings' value; without the setter only that
    // value changes.
    script_.calls.clear();
    table_.multitap_analog_get = nullptr;
    table_.multitap_analog_set = nullptr;
    m_->settings.multitap_analog = 1;
    press("Lobby Settings", {"Multitap analog (hack)"});
    EXPECT_EQ(m_->settings.multitap_analog, 0);
    EXPECT_EQ(joined(script_.calls), "");
}

}  // namespace
