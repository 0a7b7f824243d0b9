// The netplay footers against a scripted netplay table that records every call in order: the host's
// match start from the room, the room's buttons, and the lobby browser's two layouts and actions.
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
#include "headless_imgui.h"
#include "netplay_script.h"

namespace {

using launcher_test::joined;
using launcher_test::member;
using launcher_test::S;
using launcher_test::Script;
using launcher_test::scripted_table;

class NetplayFooter : public ::testing::Test {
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
        table_ = scripted_table(&script_);
        table_.list_scope_set = nullptr;
        m_->netplay_available = 1;
        m_->netplay = &table_;
        // A verified disc that may be played online.
        m_->rom_set = 1;
        std::snprintf(m_->rom_size_text, sizeof m_->rom_size_text, "%s", "700 MB");
        m_->disc_verdict.verdict = 1;
        m_->disc_verdict.netplay_match = 1;
        std::snprintf(m_->disc_verdict.fingerprint, sizeof m_->disc_verdict.fingerprint, "%s", "f00d");
        script_.members = {member("Host", 0, 1, 0), member("Guest", 20, 0, 1)};
        // The browser has prompted for a name and asked for its list already.
        m_->name_prompt_shown = 1;
        m_->lobby_refresh_pending = 1;
    }
    void TearDown() override
    {
        g_th = nullptr;
        ImGui::DestroyContext();
    }

    // A window whose content region is content_width wide.
    void frame(float content_width = 900.0f)
    {
        ImGuiIO& io = ImGui::GetIO();
        const float width = content_width + 2.0f * ImGui::GetStyle().WindowPadding.x;
        io.DisplaySize = ImVec2(width, 700.0f);
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        draw_ui(m_.get(), &theme_, width);
        ImGui::Render();
    }

    // Presses a footer item by its label (or id) on the next frame, as the keyboard's activate key would.
    void press(const char* label, float content_width = 900.0f)
    {
        ImGuiWindow* w = ImGui::FindWindowByName("##launcher");
        ASSERT_NE(w, nullptr);
        ImGui::ActivateItem(w->GetIDNoKeepAlive(label));
        frame(content_width);
        frame(content_width);
    }

    // A popup opened from the launcher window by its id.
    static bool popup_open(const char* id)
    {
        const ImGuiID wanted = ImGui::FindWindowByName("##launcher")->GetIDNoKeepAlive(id);
        for (const ImGuiPopupData& p : GImGui->OpenPopupStack)
            if (p.PopupId == wanted)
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

// The match start sends its settings in a fixed order: rollback, delay from the highest remote
// ping, prediction, ready, start; manual choices and missing slots skip their own step only.
TEST_F(NetplayFooter, MatchStartSendsItsSettingsInOrder)
{
    struct Case {
        const char* name;
        int rollback, manual_delay, manual_prediction, delay_before;
        std::vector<RecompLauncherCNetplayMember> members;
        std::vector<int> read_ok;
        int mods_missing, start_result, launch_pending;
        const char* calls;
        int delay, prediction;
        const char* status;
    } cases[] = {
        {"delay-sync from the slowest remote peer; own and unread records do not count", 0, 0, 0, 0,
         {member("Me", 900, 1), member("A", 34), member("B", -50), member("C", 500)}, {1, 1, 1, 0}, -1, 0, 0,
         "rollback_set 0; input_delay_set 5; set_ready 1; request_start; launch_pending", 5, 0,
         "Starting match\u2026"},
        {"rollback with a hand-picked delay: prediction from it, clamped", 1, 1, 0, 13, {member("A", 300)}, {}, 0, 0, 0,
         "rollback_set 1; input_prediction_set 16; set_ready 1; request_start; launch_pending", 13, 16,
         "Starting match\u2026"},
        {"rollback, automatic: 4 frames under 50 ms, prediction 8; missing mods keep the host unready", 1, 0, 0, 0,
         {member("A", 49)}, {}, 2, 0, 1,
         "rollback_set 1; input_delay_set 4; input_prediction_set 8; set_ready 0; request_start; "
         "launch_pending",
         4, 8, ""},
        {"everything by hand; the server refuses", 1, 1, 1, 7, {member("A", 600)}, {}, -1, 1, 0,
         "rollback_set 1; set_ready 1; request_start", 7, 0,
         "Could not start lobby (need at least two players, or server rejected start)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script_.calls.clear();
        script_.members = c.members;
        script_.member_read_ok = c.read_ok;
        script_.start_result = c.start_result;
        script_.launch_pending = c.launch_pending;
        script_.mods_missing = c.mods_missing;
        table_.lobby_mods_missing = nullptr;
        if (c.mods_missing >= 0)
            table_.lobby_mods_missing = [](void* ctx) { return S(ctx)->mods_missing; };
        m_->room_rollback = uint8_t(c.rollback);
        m_->room_manual_delay = uint8_t(c.manual_delay);
        m_->room_manual_prediction = uint8_t(c.manual_prediction);
        m_->room_input_delay = c.delay_before;
        m_->room_prediction = 0;
        std::snprintf(m_->netplay_status, sizeof m_->netplay_status, "%s", "stale");
        launcher_lobby_start_match(m_.get());
        EXPECT_EQ(joined(script_.calls), c.calls);
        EXPECT_EQ(m_->room_input_delay, c.delay);
        EXPECT_EQ(m_->room_prediction, c.prediction);
        EXPECT_STREQ(m_->netplay_status, c.status);
    }

    // Without the start slot the start is reported as refused; without the delay slots nothing is stored.
    script_.calls.clear();
    table_.request_start = nullptr;
    table_.input_delay_set = nullptr;
    m_->room_rollback = 0;
    m_->room_manual_delay = 0;
    m_->room_input_delay = 9;
    launcher_lobby_start_match(m_.get());
    EXPECT_EQ(joined(script_.calls), "rollback_set 0; set_ready 1");
    EXPECT_EQ(m_->room_input_delay, 9);
    EXPECT_STREQ(m_->netplay_status, "Could not start lobby (need at least two players, or server rejected start).");
}

// In the room the host's PLAY starts the match once two seats are taken; Settings reopens the room
// settings from scratch, and Leave Lobby leaves and returns to the browser with the room's state cleared.
TEST_F(NetplayFooter, RoomFooterStartsSettlesAndLeaves)
{
    m_->view = 7;
    script_.members = {member("Host", 0, 1)};
    script_.members[0].is_host = 1;
    frame();
    ASSERT_EQ(m_->view, 7);
    press("##lobby_play");  // one seat taken: PLAY is disabled
    EXPECT_EQ(joined(script_.calls).find("request_start"), std::string::npos);

    script_.members.push_back(member("Guest", 70, 0, 1));
    script_.members.back().ready = 1;
    press("##lobby_play");
    // Rollback is the table's default: 70 ms gives 5 frames of delay and 9 of prediction. (The room
    // itself asks for a pending launch every frame.)
    EXPECT_NE(joined(script_.calls).find("launch_pending; rollback_set 1; input_delay_set 5; input_prediction_set 9; "
                                         "set_ready 1; request_start; launch_pending"),
              std::string::npos)
        << joined(script_.calls);

    // The dialog opened by Settings reads the lobby's values again.
    table_.input_delay_get = [](void*) { return 6; };
    m_->room_input_delay = 11;
    g_lobby_settings_synced = 1;
    press("Settings");
    EXPECT_EQ(m_->lobby_settings_open, 1);
    EXPECT_EQ(m_->room_input_delay, 6);
    table_.input_delay_get = nullptr;

    m_->lobby_mods_open = 1;
    m_->netplay_launch_room = 1;
    m_->room_seats = 4;
    s_lobby_rom_dismissed = 1;
    script_.calls.clear();
    script_.log_launch_pending = false;
    press("Leave Lobby");
    EXPECT_EQ(script_.calls.front(), "leave");
    EXPECT_EQ(m_->view, 3);
    EXPECT_EQ(m_->lobby_settings_open | m_->lobby_mods_open | m_->netplay_launch_room | s_lobby_rom_dismissed, 0);
    EXPECT_EQ(m_->room_seats, 0);

    // Dropped from the lobby by the server: the same way back, found by the frame.
    script_.in_lobby = 1;
    frame();
    ASSERT_EQ(m_->view, 7);
    m_->lobby_settings_open = m_->lobby_mods_open = m_->netplay_launch_room = 1;
    m_->lobby_refresh_pending = 1;
    script_.in_lobby = 0;
    script_.calls.clear();
    frame();
    EXPECT_EQ(m_->view, 3);
    EXPECT_EQ(m_->lobby_settings_open | m_->lobby_mods_open | m_->netplay_launch_room, 0);
    // The browser asks for a fresh list at once.
    EXPECT_NE(joined(script_.calls).find("request_list"), std::string::npos) << joined(script_.calls);
}

// Below 708 pixels of content the browser's four buttons fold into the "Actions" menu.
TEST_F(NetplayFooter, BrowserFooterFoldsBelow708)
{
    EXPECT_TRUE(launcher_browser_footer_compact(707.0f));
    EXPECT_FALSE(launcher_browser_footer_compact(708.0f));
    script_.in_lobby = 0;
    m_->view = 3;
    script_.log_launch_pending = false;
    frame(707.0f);
    press("Actions##np_footer", 707.0f);
    EXPECT_TRUE(popup_open("##netplay_footer_menu"));

    frame(708.0f);
    press("Network Settings", 708.0f);
    EXPECT_FALSE(popup_open("##netplay_footer_menu"));
    EXPECT_EQ(m_->network_dialog_open, 1);
    EXPECT_STREQ(m_->lobby_url, "wss://lobby.example");
}

// Automatch: leave the queue while queued, the queue picker for several queues, else the default
// queue, with the server's reason (or the fixed one) when it refuses; an offer waiting for an answer
// disables the button.
TEST_F(NetplayFooter, AutomatchButtonFollowsTheQueue)
{
    struct Case {
        const char* name;
        int state, rulesets, queue_ok;
        const char* error;
        const char* calls;
        int dialog;
        const char* status;
    } cases[] = {
        {"queued", 1, 0, 1, nullptr, "automatch_cancel", 0, "stale"},
        {"several queues", 0, 3, 1, nullptr, "", 1, "stale"},
        {"default queue", 0, 1, 1, nullptr, "automatch_queue ''", 0, ""},
        {"refused with a reason", 0, 0, 0, "queue closed", "automatch_queue ''", 0, "queue closed"},
        {"refused silently", 0, 0, 0, "", "automatch_queue ''", 0, "Could not join the automatch queue."},
        {"answering an offer", 2, 0, 1, nullptr, "", 0, "stale"},
    };
    script_.in_lobby = 0;
    m_->view = 3;
    script_.log_launch_pending = false;
    m_->netplay_scope = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script_.calls.clear();
        script_.am_state = c.state;
        script_.am_rulesets = c.rulesets;
        script_.am_queue_ok = c.queue_ok;
        script_.am_error = c.error;
        m_->automatch_dialog_open = 0;
        std::snprintf(m_->netplay_status, sizeof m_->netplay_status, "%s", "stale");
        frame();
        press("##np_automatch");
        EXPECT_EQ(joined(script_.calls), c.calls);
        EXPECT_EQ(m_->automatch_dialog_open, c.dialog);
        EXPECT_STREQ(m_->netplay_status, c.status);
    }
}

// Host Lobby: refused with the disc's own note (or the fixed one) until the disc may be played online;
// online it connects and asks for the list first; it names the lobby after the player and opens the
// Host Lobby dialog with the password cleared. LAN hosting never touches the server.
TEST_F(NetplayFooter, HostLobbyChecksTheDiscThenConnects)
{
    script_.in_lobby = 0;
    m_->view = 3;
    script_.log_launch_pending = false;
    m_->netplay_scope = 2;
    std::snprintf(m_->settings.player_name, sizeof m_->settings.player_name, "%s", "Ana");
    std::snprintf(m_->host_password, sizeof m_->host_password, "%s", "secret");

    m_->disc_verdict.netplay_match = 0;
    std::snprintf(m_->disc_verdict.netplay_note, sizeof m_->disc_verdict.netplay_note, "%s", "Other region");
    frame();
    press("##np_host");
    EXPECT_STREQ(m_->netplay_status, "Other region");
    m_->disc_verdict.netplay_note[0] = '\0';
    press("##np_host");
    EXPECT_STREQ(m_->netplay_status, "Mount the supported .cue dump before hosting.");
    EXPECT_EQ(m_->host_dialog_open, 0);
    EXPECT_TRUE(script_.calls.empty());

    // Nobody to name the lobby after: the Player Name dialog asks first.
    m_->disc_verdict.netplay_match = 1;
    m_->settings.player_name[0] = '\0';
    std::snprintf(m_->player_name, sizeof m_->player_name, "%s", "typed");
    std::snprintf(m_->name_error, sizeof m_->name_error, "%s", "old refusal");
    press("##np_host");
    EXPECT_EQ(m_->name_dialog_open, 1);
    EXPECT_STREQ(m_->player_name, "");
    EXPECT_STREQ(m_->name_error, "");
    EXPECT_EQ(m_->host_dialog_open, 0);
    EXPECT_TRUE(script_.calls.empty());
    m_->name_dialog_open = 0;

    std::snprintf(m_->settings.player_name, sizeof m_->settings.player_name, "%s", "Ana");
    press("##np_host");
    EXPECT_EQ(joined(script_.calls), "set_player_name Ana; connect; request_list");
    // The table is neither connected nor connecting after the connect: the browser gives up at once.
    EXPECT_STREQ(m_->netplay_status, "Could not reach lobby server.");
    EXPECT_EQ(m_->lobby_refresh_pending, 1);
    EXPECT_STREQ(m_->lobby_title, "Ana's Lobby");
    EXPECT_EQ(m_->host_password[0], '\0');
    EXPECT_EQ(m_->host_dialog_open, 1);
    EXPECT_EQ(m_->host_lan, 0);

    script_.calls.clear();
    m_->netplay_scope = 1;
    m_->host_dialog_open = 0;
    std::snprintf(m_->lobby_title, sizeof m_->lobby_title, "%s", "Kept");
    press("##np_host");
    EXPECT_TRUE(script_.calls.empty());
    EXPECT_STREQ(m_->lobby_title, "Kept");
    EXPECT_EQ(m_->host_dialog_open, 1);
    EXPECT_EQ(m_->host_lan, 1);

    // A signed-in account names the lobby.
    table_.account_state = [](void*) { return 2; };
    table_.account_handle = [](void*) { return "Acct"; };
    m_->lobby_title[0] = '\0';
    press("##np_host");
    EXPECT_STREQ(m_->lobby_title, "Acct's Lobby");
}

// Both netplay footers over a table that answers with nulls and out-of-range numbers, at the widths
// where the layouts change, with every netplay dialog flag set: they draw, and a null lobby address
// reads as empty.
TEST_F(NetplayFooter, FootersSurviveAHostileTable)
{
    script_.url = nullptr;
    script_.am_state = 1;
    script_.am_secs = -75;
    script_.am_pool = -3;
    script_.members = {member("", 40, 0, 0), member("Guest", 2000000000, 0, 1)};
    for (int host : {0, 1}) {
        script_.is_host = host;
        for (float w : {707.0f, 708.0f, 819.0f, 820.0f, 880.0f}) {
            for (int view : {3, 7}) {
                SCOPED_TRACE(testing::Message() << "host " << host << " width " << w << " view " << view);
                script_.in_lobby = view == 7;
                m_->view = view;
                m_->network_dialog_open = m_->join_direct_open = m_->automatch_dialog_open = 1;
                m_->host_dialog_open = m_->lobby_settings_open = m_->lobby_mods_open = 1;
                frame(w);
                frame(w);
                EXPECT_EQ(m_->view, view);
            }
        }
    }
    m_->view = 3;
    script_.log_launch_pending = false;
    script_.in_lobby = 0;
    m_->network_dialog_open = m_->join_direct_open = m_->automatch_dialog_open = m_->host_dialog_open = 0;
    std::snprintf(m_->lobby_url, sizeof m_->lobby_url, "%s", "old");
    frame();
    press("Network Settings");
    EXPECT_STREQ(m_->lobby_url, "");
}

}  // namespace
