// The launcher's frame drawn on an ImGui context without a window: every view and dialog over a
// matrix of model states and widths, and the layout and Play decisions as plain functions.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "input/runtime_ui.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ui.h"
#include "launcher/mod_prepare.h"
#include "launcher_test_util.h"
#include "logged_frame.h"
#include "headless_imgui.h"

namespace {

using launcher_test::TempTree;

class HeadlessFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        // As the OpenGL 3 renderer does: a long text may take more than 64K vertices in one window.
        launcher_test::start_headless_imgui();
        launcher_theme_by_name(&theme_, "psx");
        g_th = &theme_;
    }
    void TearDown() override
    {
        g_th = nullptr;
        ImGui::DestroyContext();
    }

    void init(const char* disc = nullptr)
    {
        gi_ = RecompLauncherCGameInfo{};
        gi_.platform = "psx";
        gi_.title = "Test Game";
        gi_.media_noun = "Disc";
        launcher_model_init(m_.get(), nullptr, &gi_, disc);
    }

    void frame(float width, float height = 700.0f)
    {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(width, height);
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        draw_ui(m_.get(), &theme_, width);
        ImGui::Render();
    }

    // A left click at a point of the window: hover, press and release on three frames.
    void click(float width, float x, float y)
    {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(x, y);
        frame(width);
        io.MouseDown[0] = true;
        frame(width);
        io.MouseDown[0] = false;
        frame(width);
        io.MousePos = ImVec2(-1.0f, -1.0f);
    }

    static bool popup_open(const char* title)
    {
        for (const ImGuiPopupData& p : GImGui->OpenPopupStack)
            if (p.Window && std::strstr(p.Window->Name, title))
                return true;
        return false;
    }

    TempTree tree_;
    LauncherTheme theme_{};
    RecompLauncherCGameInfo gi_{};
    std::unique_ptr<LauncherModel> m_ = std::make_unique<LauncherModel>();
};

TEST(LauncherFrameRules, DashboardSettingsAndBodyDimensions)
{
    EXPECT_EQ(launcher_dashboard_layout(819.0f, 1), kDashboardOneColumn);
    EXPECT_EQ(launcher_dashboard_layout(820.0f, 1), kDashboardTwoColumnsWithSave);
    EXPECT_EQ(launcher_dashboard_layout(880.0f, 0), kDashboardTwoColumns);
    // Half of (width - gap) must hold the label, a 150-wide control and three gaps.
    EXPECT_TRUE(launcher_settings_two_columns(2.0f * (200.0f + 150.0f + 48.0f) + 16.0f, 16.0f, 200.0f));
    EXPECT_FALSE(launcher_settings_two_columns(2.0f * (200.0f + 150.0f + 48.0f) + 15.0f, 16.0f, 200.0f));
    EXPECT_FLOAT_EQ(launcher_body_height(600.0f), 508.0f);
    EXPECT_FLOAT_EQ(launcher_body_height(150.0f), 80.0f);
}

TEST(LauncherFrameRules, LobbyDelayAndPrediction)
{
    struct Case {
        int ping, rollback, delay;
    } cases[] = {{0, 0, 4},   {33, 0, 4},  {34, 0, 5},  {600, 0, 20}, {-5, 0, 4},  {10000, 0, 20},
                 {49, 1, 4},  {50, 1, 5},  {79, 1, 5},  {80, 1, 7},   {119, 1, 7}, {159, 1, 8},
                 {199, 1, 9}, {200, 1, 10}, {INT_MAX, 0, 20}, {INT_MAX, 1, 10}};
    for (const Case& c : cases)
        EXPECT_EQ(launcher_lobby_input_delay(c.ping, c.rollback), c.delay) << c.ping << " rollback " << c.rollback;
    EXPECT_EQ(launcher_lobby_prediction(13), 16);  // 17 clamped
    EXPECT_EQ(launcher_lobby_prediction(4), 8);
    EXPECT_EQ(launcher_lobby_prediction(2), 6);  // short delays count as 2
    EXPECT_EQ(launcher_lobby_prediction(0), 6);
}

// The disabled Play tells the first reason that applies: each step below clears the reason before
// and expects the next one.
TEST_F(HeadlessFrame, DisabledPlayTellsTheFirstReason)
{
    init();
    ASSERT_TRUE(m_->profile && m_->profile->disc_based);
    m_->bios_requirement = "PS BIOS";
    m_->bios_offered = 1;
    m_->bios_not_needed = 0;
    m_->bios_ok = 0;
    m_->rom_set = 0;
    m_->disc_verdict.verdict = 3;
    m_->setup_job_busy = 1;
    std::snprintf(m_->rom_verdict_text, sizeof m_->rom_verdict_text, "%s", "Unknown dump");
    struct Step {
        const char* want;
        int kind;
        void (*clear)(LauncherModel*);
    } steps[] = {
        {"Select the PS BIOS first", kPlayBlockedText, [](LauncherModel* m) { m->bios_requirement = nullptr; }},
        {"Select a valid BIOS first (or Use OpenBIOS when this build allows it).", kPlayBlockedText,
         [](LauncherModel* m) { m->bios_ok = 1; }},
        {"Select a valid Disc first", kPlayBlockedText,
         [](LauncherModel* m) {
             m->rom_set = 1;
             std::snprintf(m->rom_size_text, sizeof m->rom_size_text, "%s", "--");
         }},
        {"Select a valid Disc first", kPlayBlockedText,  // an image that could not be sized
         [](LauncherModel* m) { std::snprintf(m->rom_size_text, sizeof m->rom_size_text, "%s", "1.00 MB"); }},
        {"Select a verified Disc first", kPlayBlockedText, [](LauncherModel* m) { m->disc_verdict.verdict = 1; }},
        {"Wait for the current setup job to finish", kPlayBlockedText, [](LauncherModel* m) { m->setup_job_busy = 0; }},
        {"Unknown dump", kPlayBlockedVerdict,
         [](LauncherModel* m) {
             m->rom_verdict_text[0] = '\0';
             m->media_noun = nullptr;
         }},
        {"Select a valid ROM first", kPlayBlockedText, nullptr},
    };
    char text[256];
    for (const Step& s : steps) {
        EXPECT_EQ(launcher_play_blocked_reason(m_.get(), text, sizeof text), s.kind) << s.want;
        EXPECT_STREQ(text, s.want);
        if (s.clear)
            s.clear(m_.get());
    }
    EXPECT_EQ(launcher_play_blocked_reason(nullptr, text, sizeof text), kPlayBlockedNone);
    EXPECT_STREQ(text, "");
}

// Every view, every dialog flag, with and without tables and in game, at the widths where the
// layouts change: nothing crashes or trips the sanitizers, and the window's content stays put.
TEST_F(HeadlessFrame, EveryViewAndDialogDraws)
{
    const float widths[] = {707.0f, 708.0f, 819.0f, 820.0f, 880.0f};
    for (int state = 0; state < 6; ++state) {
        init();
        if (state == 1)
            m_->profile = nullptr;  // no panel lists at all
        if (state == 2)
            m_->opened_in_game = 1;
        if (state == 3) {
            m_->netplay_available = 1;  // offered, but no table
            m_->title = nullptr;
            m_->tagline = "A tagline far longer than any header could hold without being clipped at its edge ......";
        }
        if (state >= 4) {
            // The system panel with a path far wider than the card, in both of its forms.
            m_->bios_offered = 1;
            m_->bios_not_needed = 0;
            std::memset(m_->settings.bios_path, 'b', sizeof m_->settings.bios_path - 1);
            m_->settings.bios_path[sizeof m_->settings.bios_path - 1] = '\0';
            m_->bios_requirement = state == 5 ? "PS BIOS" : nullptr;
        }
        for (int view : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 250}) {
            for (float w : widths) {
                SCOPED_TRACE(testing::Message() << "state " << state << " view " << view << " width " << w);
                m_->view = view;
                m_->action = 0;
                m_->bios_switch_open = m_->bios_not_ready_open = m_->pgo_confirm_open = 1;
                m_->fmv_timing_confirm_open = m_->skip_confirm_open = m_->restore_defaults_open = 1;
                frame(w);
                frame(w);
                EXPECT_EQ(m_->action, 0);
                // Netplay offered without a table: a model left in the room goes back to the browser.
                if (state == 3 && view == 7) {
                    EXPECT_EQ(m_->view, 3);
                }
                m_->bios_switch_open = m_->bios_not_ready_open = m_->pgo_confirm_open = 0;
                m_->fmv_timing_confirm_open = m_->skip_confirm_open = m_->restore_defaults_open = 0;
                frame(w);
            }
        }
    }
}

// A dialog is open while its flag is set, closes on the frame after it is cleared, and none opens
// while a mod commit is being prepared.
TEST_F(HeadlessFrame, DialogsFollowTheirFlagsAndWaitForTheCommit)
{
    init();
    struct Flag {
        const char* title;
        uint8_t LauncherModel::*flag;
    } flags[] = {
        {"Switch BIOS?", &LauncherModel::bios_switch_open},
        {"BIOS not ready to Play", &LauncherModel::bios_not_ready_open},
        {"Optimize FMV Playback?", &LauncherModel::pgo_confirm_open},
        {"Apply FMV Timing Opt?", &LauncherModel::fmv_timing_confirm_open},
        {"Skip the launcher on boot?", &LauncherModel::skip_confirm_open},
        {"Restore default settings?", &LauncherModel::restore_defaults_open},
    };
    LauncherModPreparation prep;
    for (const Flag& f : flags) {
        SCOPED_TRACE(f.title);
        m_.get()->*f.flag = 1;
        prep.active = true;
        s_launch_commit = &prep;
        frame(900.0f);
        frame(900.0f);
        EXPECT_FALSE(popup_open(f.title));
        prep.active = false;
        frame(900.0f);
        EXPECT_TRUE(popup_open(f.title));
        frame(900.0f);
        EXPECT_TRUE(popup_open(f.title));  // reopened, still there
        m_.get()->*f.flag = 0;
        frame(900.0f);
        frame(900.0f);
        EXPECT_FALSE(popup_open(f.title));
        s_launch_commit = nullptr;
    }
}

// The skip dialog tells how to bring the launcher back in the host's own terms when it gives them.
TEST_F(HeadlessFrame, SkipDialogSaysHowToBringTheLauncherBack)
{
    const struct {
        const char* undo;
        const char* has;
        const char* lacks;
    } cases[] = {
        {nullptr, "config.ini", "settings.toml"},
        {"", "config.ini", "settings.toml"},
        {"set \"skip_launcher = false\" under [launcher] in settings.toml", "settings.toml", "config.ini"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.undo ? c.undo : "(null)");
        gi_ = RecompLauncherCGameInfo{};
        gi_.platform = "psx";
        gi_.title = "Test Game";
        gi_.media_noun = "Disc";
        gi_.skip_launcher_undo = c.undo;
        launcher_model_init(m_.get(), nullptr, &gi_, nullptr);
        m_->skip_confirm_open = 1;
        std::string text;
        for (int i = 0; i < 2; ++i)
            text = launcher_test::logged_frame(tree_, "test", [&] { launcher_draw_dialogs(m_.get()); });
        EXPECT_NE(text.find("Skip the launcher on boot?"), std::string::npos) << text;
        EXPECT_NE(text.find(c.has), std::string::npos) << text;
        EXPECT_EQ(text.find(c.lacks), std::string::npos) << text;
        m_->skip_confirm_open = 0;
        launcher_test::logged_frame(tree_, "test", [&] { launcher_draw_dialogs(m_.get()); });
    }
}

}  // namespace

namespace {

// The display card passes each combo's result to the model every frame: a window scale of 0 shows
// as 1x and becomes 1, while a fullscreen value outside the table is left alone until picked.
TEST_F(HeadlessFrame, DisplayCombosPassTheirValueEveryFrame)
{
    init();
    m_->window_size_offered = 0;
    m_->vsync_offered = 0;
    m_->view = 1;
    m_->settings.scale = 0;
    m_->settings.fullscreen = 7;
    ASSERT_FALSE(video_card_grows(m_.get()));
    frame(1100.0f);
    frame(1100.0f);
    EXPECT_EQ(m_->settings.scale, 1);
    EXPECT_EQ(m_->settings.fullscreen, 7);
    m_->settings.scale = 4;
    frame(1100.0f);
    EXPECT_EQ(m_->settings.scale, 4);
    m_->vsync_offered = 1;
    EXPECT_TRUE(video_card_grows(m_.get()));
}

// The dashboard's header row grows from the right: Settings, then Assist Tools when the host offers
// the page, then Credits when there is a text; each button opens its page.
TEST_F(HeadlessFrame, HeaderButtonsOpenTheOfferedPages)
{
    struct Case {
        const char* what;
        uint8_t assist;
        const char* credits;
        int views[3];  // from the right; -1 past the row
    } cases[] = {
        {"settings only", 0, nullptr, {1, -1, -1}},
        {"assist", 1, nullptr, {5, 1, -1}},
        {"credits", 0, "Made by people.", {6, 1, -1}},
        {"both", 1, "Made by people.", {6, 5, 1}},
        {"empty credits, assist not exactly 1", 2, "", {1, -1, -1}},
    };
    const float width = 900.0f;
    for (const Case& c : cases) {
        for (int slot = 0; slot < 3; ++slot) {
            SCOPED_TRACE(testing::Message() << c.what << " slot " << slot);
            init();
            m_->assist_available = c.assist;
            m_->credits_text = c.credits;
            frame(width);
            const ImGuiStyle& style = ImGui::GetStyle();
            const float right = width - style.WindowPadding.x;
            click(width, right - 55.0f - float(slot) * 116.0f, style.WindowPadding.y + 6.0f + 17.0f);
            EXPECT_EQ(m_->view, c.views[slot] < 0 ? 0 : c.views[slot]);
        }
    }
}

// The netplay views' name button shows the signed-in account's name, else the stored player name,
// and hands the same name to the Player Name dialog's buffer.
TEST_F(HeadlessFrame, NameButtonOpensThePlayerNameDialogWithTheShownName)
{
    static int state = 0;
    static const char* handle = nullptr;
    RecompLauncherCNetplayCallbacks table{};
    table.account_state = [](void*) { return state; };
    table.account_handle = [](void*) { return handle; };
    struct Case {
        const char* what;
        int state;
        const char* handle;
        const char* stored;
        const char* want;
    } cases[] = {
        {"signed in", 2, "Ace", "Bob", "Ace"},
        {"signed in without a handle", 2, "", "Bob", "Bob"},
        {"not signed in", 1, "Ace", "Bob", "Bob"},
        {"no name at all", 0, nullptr, "", ""},
    };
    const float width = 900.0f;
    for (const Case& c : cases) {
        for (int view : {3, 8}) {
            SCOPED_TRACE(testing::Message() << c.what << " view " << view);
            init();
            m_->netplay_available = 1;
            m_->netplay = &table;
            state = c.state;
            handle = c.handle;
            std::snprintf(m_->settings.player_name, sizeof m_->settings.player_name, "%s", c.stored);
            std::snprintf(m_->player_name, sizeof m_->player_name, "%s", "stale");
            std::snprintf(m_->name_error, sizeof m_->name_error, "%s", "old refusal");
            m_->view = view;
            frame(width);
            const ImGuiStyle& style = ImGui::GetStyle();
            click(width, width - style.WindowPadding.x - 110.0f - 6.0f - 85.0f, style.WindowPadding.y + 23.0f);
            EXPECT_EQ(m_->name_dialog_open, 1);
            EXPECT_STREQ(m_->player_name, c.want);
            EXPECT_STREQ(m_->name_error, "");
            EXPECT_EQ(m_->view, view);
        }
    }
    // Not on the other views.
    init();
    m_->netplay_available = 1;
    m_->netplay = &table;
    m_->view = 1;
    frame(width);
    click(width, width - ImGui::GetStyle().WindowPadding.x - 201.0f, ImGui::GetStyle().WindowPadding.y + 23.0f);
    EXPECT_EQ(m_->name_dialog_open, 0);
}

TEST(LauncherFrameRules, AssistControllerColumnNeedsPlayerOnesPad)
{
    LauncherModel m{};
    LauncherPadEntry pads[2]{};
    pads[0].id = 3;
    std::strcpy(pads[0].guid, "0300aa");
    pads[1].id = 9;  // no GUID
    struct Case {
        const char* what;
        const LauncherSystemProfile* profile;
        int source, device;
        const char* guid;
        int pad_count, want;
    } cases[] = {
        {"other console: always", &kSystemProfileSnes, 1, 0, "", 0, 1},
        {"psx keyboard", &kSystemProfilePsx, 1, 3, "0300aa", 2, 0},
        {"psx pad by id", &kSystemProfilePsx, 2, 3, "", 2, 1},
        {"psx pad by GUID", &kSystemProfilePsx, 2, 0, "0300aa", 2, 1},
        {"psx pad not connected", &kSystemProfilePsx, 2, 4, "0300ab", 2, 0},
        {"psx GUID prefix is no match", &kSystemProfilePsx, 2, 0, "0300", 2, 0},
        {"psx no pads", &kSystemProfilePsx, 2, 3, "0300aa", 0, 0},
        {"psx empty GUID never matches an empty one", &kSystemProfilePsx, 2, 0, "", 2, 0},
    };
    for (const Case& c : cases) {
        m.profile = c.profile;
        m.settings.player_source[0] = c.source;
        m.pad_device_index[0] = c.device;
        std::snprintf(m.settings.pad_guid[0], sizeof m.settings.pad_guid[0], "%s", c.guid);
        EXPECT_EQ(launcher_assist_pad_column(&m, pads, c.pad_count), c.want) << c.what;
    }
    EXPECT_EQ(launcher_assist_pad_column(nullptr, pads, 2), 0);
    m.profile = &kSystemProfilePsx;
    m.pad_device_index[0] = 3;
    EXPECT_EQ(launcher_assist_pad_column(&m, nullptr, 2), 0);
}

TEST(LauncherFrameRules, KeyAndPadLabels)
{
    char out[128];
    struct Key {
        int code;
        const char* want;
    } keys[] = {{SDL_SCANCODE_F8, "F8"}, {0, "(unbound)"}, {-4, "(unbound)"}, {1, "(unbound)"},
                {SDL_NUM_SCANCODES, "(unbound)"}, {INT_MAX, "(unbound)"}};
    for (const Key& k : keys) {
        launcher_assist_key_label(k.code, out, sizeof out);
        EXPECT_STREQ(out, k.want) << k.code;
    }
    struct Pad {
        int code;
        const char* want;
    } pads[] = {
        {1, "a"},
        {5, "select"},  // back
        {11, "r1"},     // right shoulder
        {100, "leftx-"},
        {101, "leftx+"},
        {110, "righttrigger-"},
        {999, "axis+"},  // no such axis
        {1000 + (1 << 6) + (1 << 9), "start + l1"},
        {1000, "(unbound)"},
        {1000 + (1 << 30), "button"},
        {0, "(unbound)"},
        {-1, "(unbound)"},
    };
    for (const Pad& p : pads) {
        settings_pad_label(p.code, out, sizeof out);
        EXPECT_STREQ(out, p.want) << p.code;
    }
    // Every button of a chord, cut to the label's own buffer and to the caller's.
    settings_pad_label(INT_MAX, out, sizeof out);
    EXPECT_EQ(std::strlen(out), 95u);
    char small[8];
    EXPECT_EQ(settings_pad_label(1000 + 3, small, sizeof small), 5);
    EXPECT_STREQ(small, "a + b");
    EXPECT_EQ(settings_pad_label(1000 + 7, small, sizeof small), 9);
    EXPECT_STREQ(small, "a + b +");
}

// The assist, credits, identity and solar pages over texts and tables a host may get wrong: null
// and over-long texts, null shortcut labels, binding codes outside every table, unterminated codes,
// each capture state, a connected pad and none.
TEST_F(HeadlessFrame, AssistCreditsIdentityAndSolarDrawOverBadInput)
{
    static const char* const labels[8] = {"Rewind", nullptr, "Fast-forward", "", "Four", "Five", "Six", "Seven"};
    const std::string long_text(20000, 'w');
    LauncherPadEntry saved = g_pads[0];
    const int saved_count = g_pad_count;
    for (int state = 0; state < 4; ++state) {
        init();
        m_->assist_available = state & 1;
        m_->binding_reset_offered = 1;
        m_->assist_labels = labels;
        m_->assist_count = 8;
        m_->fast_forward_min = 2;
        m_->fast_forward_max = state == 3 ? 2 : 8;
        m_->settings.fast_forward_speed = 99;
        m_->assist_description = state == 2 ? long_text.c_str() : nullptr;
        m_->credits_text = state == 2 ? long_text.c_str() : (state == 1 ? "" : nullptr);
        m_->identity_offered = 1;
        m_->identity_text = state == 2 ? long_text.c_str() : nullptr;
        std::memset(m_->settings.identity_name, 'n', sizeof m_->settings.identity_name - 1);
        const int codes[8] = {-1, 0, 1, 99, 100, 999, 1000, INT_MAX};
        for (int i = 0; i < 8; ++i) {
            m_->settings.shortcut_key_binds[i] = codes[i];
            m_->settings.shortcut_pad_binds[i] = codes[i];
        }
        m_->settings.player_source[0] = 2;
        m_->pad_device_index[0] = 5;
        g_pad_count = state >= 2 ? 1 : 0;
        g_pads[0] = LauncherPadEntry{};
        g_pads[0].id = 5;
        m_->capture_active = state != 0;
        m_->capture_is_shortcut = 1;
        m_->capture_is_pad = state == 2;
        m_->capture_button = state == 3 ? 7 : 1;
        static const char* const devices[3] = {"", nullptr, "Headphones"};
        m_->audio_device_labels = devices;
        m_->audio_device_count = state == 1 ? 2 : 3;  // only empty and null names, or one device
        std::snprintf(m_->settings.audio_device, sizeof m_->settings.audio_device, "%s",
                      state == 2 ? "Not in the list" : "");
        m_->msu1_offered = 1;
        m_->msu1_patch_note = state == 2 ? long_text.c_str() : "";
        std::memset(m_->settings.msu1_dir, 'd', state == 2 ? sizeof m_->settings.msu1_dir - 1 : 0);
        m_->solar_offered = 1;
        m_->settings.solar_source = state & 1;
        std::memset(m_->settings.solar_zip, '9', sizeof m_->settings.solar_zip);
        std::memset(m_->settings.solar_country, 'c', sizeof m_->settings.solar_country);
        m_->settings.solar_full_sun = state == 0 ? 0 : 5000;
        m_->settings.solar_manual_step = -3;
        for (const LauncherSystemProfile* p :
             {&kSystemProfilePsx, &kSystemProfileGba, &kSystemProfileNds, &kSystemProfileSnes}) {
            m_->profile = p;
            for (int view : {0, 1, 5, 6}) {
                for (float w : {707.0f, 880.0f}) {
                    SCOPED_TRACE(testing::Message() << "state " << state << " " << p->system_id << " view " << view
                                                    << " width " << w);
                    m_->view = view;
                    frame(w);
                    frame(w);
                    EXPECT_EQ(m_->view, view);
                }
            }
        }
        // Nothing here writes a setting by itself.
        EXPECT_EQ(m_->settings.fast_forward_speed, 99);
        EXPECT_EQ(m_->settings.assist_enabled, 0);
    }
    g_pads[0] = saved;
    g_pad_count = saved_count;
}

TEST(LauncherFrameRules, PakCardsPerRow)
{
    struct Case {
        float width, gap;
        int cards, want;
    } cases[] = {{315.0f, 16.0f, 4, 1}, {616.0f, 16.0f, 4, 2}, {615.0f, 16.0f, 4, 1}, {2000.0f, 16.0f, 3, 3},
                 {100.0f, 16.0f, 2, 1},  {0.0f, 16.0f, 0, 1},    {-50.0f, 16.0f, 1, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(launcher_pak_cards_per_row(c.width, c.gap, c.cards), c.want) << c.width << " " << c.cards;
}

// The Transfer Pak cards of a four-player cartridge console: attached with and without a cartridge,
// a probe record whose texts fill their arrays, paths longer than any card, a detached port.
TEST_F(HeadlessFrame, TransferPakCardsDrawOverEveryPortState)
{
    init();
    m_->profile = &kSystemProfileN64;
    m_->player_count = 4;
    m_->tpak_offered = 1;
    ASSERT_EQ(launcher_model_pak_ports(m_.get()), 4);
    RecompLauncherCSettings& s = m_->settings;
    s.tpak_mode[0] = 1;  // attached, empty
    std::memset(s.tpak_rom_path[1], 'r', sizeof s.tpak_rom_path[1] - 1);
    std::memset(s.tpak_save_path[1], 's', sizeof s.tpak_save_path[1] - 1);
    m_->tpak_info_valid[1] = 1;
    std::memset(m_->tpak_info[1].cart_title, 'T', sizeof m_->tpak_info[1].cart_title - 1);
    std::memset(m_->tpak_info[1].owner_name, 'O', sizeof m_->tpak_info[1].owner_name - 1);
    std::memset(m_->tpak_info[1].owner_id, '7', sizeof m_->tpak_info[1].owner_id - 1);
    m_->tpak_info[1].cart_colour = 99;
    std::strcpy(s.tpak_rom_path[2], "/carts/blue.gbc");  // mode 0 with a cartridge: attached
    s.tpak_mode[3] = -1;
    std::strcpy(s.tpak_rom_path[3], "/carts/red.gb");
    for (int state = 0; state < 2; ++state) {
        for (float w : {707.0f, 880.0f, 1400.0f}) {
            SCOPED_TRACE(testing::Message() << "state " << state << " width " << w);
            m_->view = 0;
            frame(w);
            frame(w);
        }
        // Nothing attached any more: the panel leaves the dashboard.
        for (int port = 0; port < 4; ++port)
            s.tpak_mode[port] = -1;
    }
    EXPECT_FALSE(launcher_panel_present(m_.get(), m_->profile->panels_dashboard, "tpak"));
    s.tpak_mode[2] = 0;
    EXPECT_TRUE(launcher_panel_present(m_.get(), m_->profile->panels_dashboard, "tpak"));
    m_->tpak_offered = 0;
    EXPECT_FALSE(launcher_panel_present(m_.get(), m_->profile->panels_dashboard, "tpak"));
}

TEST(LauncherFrameRules, ElideLeftKeepsTheEndAndWholeCharacters)
{
    ImGuiIO& io = launcher_test::start_headless_imgui();
    io.DisplaySize = ImVec2(800, 600);
    ImGui::NewFrame();
    EXPECT_EQ(launcher_elide_left("short", 500.0f), "short");
    const std::string cut = launcher_elide_left("/a/very/long/path/to/some/bios/file/scph1001.bin", 120.0f);
    EXPECT_EQ(cut.rfind("\u2026", 0), 0u);
    EXPECT_NE(cut.find("scph1001.bin"), std::string::npos);
    EXPECT_LE(ImGui::CalcTextSize(cut.c_str()).x, 120.0f);
    // Two-byte characters are never split; a tiny width still keeps 50 pixels' worth.
    const std::string wide = launcher_elide_left("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
                                                 "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
                                                 1.0f);
    EXPECT_EQ((wide.size() - 3) % 2, 0u);
    EXPECT_LE(ImGui::CalcTextSize(wide.c_str()).x, 50.0f);
    EXPECT_EQ(launcher_elide_left(nullptr, 100.0f), "");
    ImGui::EndFrame();
    ImGui::DestroyContext();
}

}  // namespace

namespace {

// The controller page and the dashboard's controller panel over a keyboard player with a stored
// GUID, a gamepad player, a gamepad player without a GUID, with every capture caption shown.
TEST_F(HeadlessFrame, ControllerScreensDrawForEverySource)
{
    init();
    ASSERT_TRUE(m_->profile);
    m_->player_count = 4;
    m_->input_source_choice = m_->multitap_offered = 1;
    m_->settings.multitap = 1;
    struct State {
        int source;
        const char* guid;
        int deadzone;
    } states[] = {{1, "0300aa", 60}, {2, "0300bb", 10}, {2, "", 0}, {0, "", 100}};
    for (const State& s : states) {
        for (int player : {0, 3}) {
            m_->config_player = player;
            m_->settings.player_source[player] = s.source;
            lm_copy_text(m_->settings.pad_guid[player], sizeof m_->settings.pad_guid[player], s.guid);
            m_->pad_names[player][0] = '\0';
            m_->settings.deadzone_pct[player] = s.deadzone;
            std::snprintf(m_->key_labels[player][6], 32, "%s", "K");
            std::snprintf(m_->alt_key_labels[player][5], 32, "%s", "K");
            for (int view : {LAUNCHER_VIEW_DASHBOARD, LAUNCHER_VIEW_CONTROLLER}) {
                m_->view = view;
                frame(900.0f);
                launcher_model_begin_capture_slot(m_.get(), 6, 1);
                frame(900.0f);
                launcher_model_begin_pad_capture(m_.get(), 23);
                m_->map_all_is_pad = 1;
                frame(900.0f);
                launcher_model_begin_map_all(m_.get());
                frame(700.0f);
                launcher_model_cancel_capture(m_.get());
            }
            if (s.source == 2 && s.guid[0]) {
                EXPECT_NE(m_->pad_names[player][0], '\0') << "the page names a gamepad it shows";
            }
        }
    }
    // A cartridge profile whose ports take a Transfer Pak: the pak picker in the card, the pak card
    // beside it when the body is wide enough and below it otherwise.
    m_->profile = &kSystemProfileN64;
    m_->tpak_offered = 0;
    m_->settings.tpak_mode[0] = 1;
    m_->view = LAUNCHER_VIEW_DASHBOARD;
    ASSERT_GT(launcher_model_pak_ports(m_.get()), 0);
    for (float width : {1400.0f, 900.0f, 700.0f})
        frame(width);
    m_->profile = nullptr;
    m_->view = LAUNCHER_VIEW_CONTROLLER;
    frame(600.0f);
}

TEST(LauncherControllerPage, AlsoBoundNamesTheOtherButtonsWithTheSameKey)
{
    auto m = std::make_unique<LauncherModel>();
    m->profile = &kSystemProfilePsx;
    auto set = [&](int button, int slot, const char* text) {
        std::snprintf(slot ? m->alt_key_labels[1][button] : m->key_labels[1][button], 32, "%s", text);
    };
    set(6, 0, "K");  // Cross
    set(5, 1, "K");  // Circle, second key
    set(4, 0, "J");  // Triangle on both slots
    set(4, 1, "J");
    set(7, 0, "(unbound)");
    set(8, 0, "(unbound)");
    char out[160];
    struct Case {
        int button, slot;
        const char* want;
    } cases[] = {{6, 0, "Circle"}, {5, 1, "Cross"}, {4, 0, "Triangle"}, {4, 1, "Triangle"}, {7, 0, ""}, {9, 0, ""}};
    for (const Case& c : cases) {
        launcher_controller_also_bound(m.get(), 1, c.button, c.slot, out, sizeof out);
        EXPECT_STREQ(out, c.want) << c.button << "/" << c.slot;
    }
    // Every button on one key: the list stops at a whole name within 159 characters.
    for (int b = 0; b < LAUNCHER_BUTTONS; ++b) {
        set(b, 0, "Q");
        set(b, 1, "Q");
    }
    launcher_controller_also_bound(m.get(), 1, 0, 0, out, sizeof out);
    const std::string list = out;
    EXPECT_LE(list.size(), 159u);
    EXPECT_EQ(list.rfind("Up, Down, Left, Right, Triangle", 0), 0u) << list;
    EXPECT_NE(list.back(), ' ');
    EXPECT_NE(list.back(), ',');
    launcher_controller_also_bound(m.get(), 1, 24, 0, out, sizeof out);
    EXPECT_STREQ(out, "");
}

TEST(LauncherControllerPage, DefaultKeysDoNotClashAndRealClashesStillShow)
{
    // The defaults as a first start writes them: the arrows drive both the D-pad and the left stick.
    TempTree tree;
    auto m = std::make_unique<LauncherModel>();
    m->profile = &kSystemProfilePsx;
    launcher_binds_load(m.get(), (tree.root() / "config.ini").string().c_str(),
                        (tree.root() / "keybinds.ini").string().c_str());
    ASSERT_STREQ(m->key_labels[0][0], m->key_labels[0][16]) << "Up and L-Stick Up share their default key";
    for (int p = 0; p < 2; ++p)
        for (int b = 0; b < LAUNCHER_BUTTONS; ++b)
            for (int slot = 0; slot < 2; ++slot)
                EXPECT_EQ(launcher_controller_key_clashes(m.get(), p, b, slot), 0) << p << "/" << b << "/" << slot;
    auto set = [&](int button, int slot, const char* text) {
        std::snprintf(slot ? m->alt_key_labels[0][button] : m->key_labels[0][button], 32, "%s", text);
    };
    set(6, 1, "Up");     // Cross's second key is Up too: Up, L-Stick Up and Cross clash
    set(20, 0, "Left");  // the right stick is no partner of the D-pad
    set(17, 1, "Down");  // one button's two slots on one key
    struct Case {
        int button, slot, want;
    } cases[] = {{0, 0, 1}, {16, 0, 1}, {6, 1, 1}, {2, 0, 1}, {20, 0, 1}, {18, 0, 1},
                 {1, 0, 0}, {17, 0, 1}, {17, 1, 1}, {3, 0, 0}, {19, 0, 0}, {6, 0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(launcher_controller_key_clashes(m.get(), 0, c.button, c.slot), c.want) << c.button << "/" << c.slot;
}

TEST(LauncherControllerPage, ShortcutPadTextsCarrySelectOnTheConsole)
{
    auto m = std::make_unique<LauncherModel>();
    m->profile = &kSystemProfilePsx;
    struct Case {
        const LauncherSystemProfile* profile;
        int code;
        const char* want;
    } cases[] = {
        {&kSystemProfilePsx, 4, "select + y"},      {&kSystemProfilePsx, 1003, "a + b"},
        {&kSystemProfilePsx, 101, "select + leftx+"}, {&kSystemProfilePsx, 0, "(unbound)"},
        {&kSystemProfileSnes, 4, "y"},               {&kSystemProfilePsx, 1000, "(unbound)"},
    };
    char out[112];
    for (const Case& c : cases) {
        m->profile = c.profile;
        launcher_controller_shortcut_pad_text(m.get(), c.code, out, sizeof out);
        EXPECT_STREQ(out, c.want) << c.code;
    }
    char tiny[8];
    launcher_controller_shortcut_pad_text(m.get(), 1003, tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "a + b") << "cut to the buffer";
    launcher_controller_shortcut_pad_text(m.get(), 4, tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "select ");
}

TEST(LauncherControllerPanel, PadPictureAndNetplaySeat)
{
    auto m = std::make_unique<LauncherModel>();
    struct Pic {
        const LauncherSystemProfile* profile;
        int source, kind, want;
    } pics[] = {
        {nullptr, 2, 1, 0},           {&kSystemProfilePsx, 1, 1, 2}, {&kSystemProfilePsx, 2, 1, 1},
        {&kSystemProfilePsx, 2, 2, 2}, {&kSystemProfilePsx, 0, 0, 1}, {&kSystemProfileSnes, 1, 2, 0},
    };
    for (const Pic& p : pics) {
        m->profile = p.profile;
        m->settings.player_source[1] = p.source;
        m->settings.pad_kind[1] = p.kind;
        EXPECT_EQ(launcher_controller_pad_picture(m.get(), 1), p.want) << p.source << " " << p.kind;
    }

    // The seat: the launch record, else the member with the player's name, else 1.
    static int s_fill_ok, s_host_calls;
    static RecompLauncherCNetplayMember s_members[2];
    RecompLauncherCNetplayCallbacks table{};
    table.fill_launch = [](void*, RecompLauncherCNetplayLaunch* out) {
        out->valid = s_fill_ok;
        out->local_slot = 2;
        return s_fill_ok;
    };
    table.member_count = [](void*) { return 2; };
    table.member_get = [](void*, int i, RecompLauncherCNetplayMember* out) {
        *out = s_members[i];
        return 1;
    };
    table.is_host = [](void*) { return ++s_host_calls, 0; };
    table.player_name = [](void*) -> const char* { return "Rin"; };
    s_members[0].seat = 0;
    std::snprintf(s_members[0].name, sizeof s_members[0].name, "%s", "Ash");
    s_members[1].seat = 4;
    std::snprintf(s_members[1].name, sizeof s_members[1].name, "%s", "Rin");
    m->netplay = &table;
    EXPECT_EQ(launcher_controller_netplay_seat(m.get(), 0), 0) << "netplay not offered";
    m->netplay_available = 1;
    s_fill_ok = 1;
    EXPECT_EQ(launcher_controller_netplay_seat(m.get(), 0), 3);
    EXPECT_EQ(launcher_controller_netplay_seat(m.get(), 1), 0) << "only player 1 carries the seat";
    s_fill_ok = 0;
    EXPECT_EQ(launcher_controller_netplay_seat(m.get(), 0), 5) << "by the host's player name";
    std::snprintf(m->player_name, sizeof m->player_name, "%s", "Ash");
    EXPECT_EQ(launcher_controller_netplay_seat(m.get(), 0), 1);
    std::snprintf(m->player_name, sizeof m->player_name, "%s", "Nobody");
    EXPECT_EQ(launcher_controller_netplay_seat(m.get(), 0), 1);
    EXPECT_EQ(s_host_calls, 1);
    s_members[0].seat = -1;
    std::snprintf(m->player_name, sizeof m->player_name, "%s", "Ash");
    EXPECT_EQ(launcher_controller_netplay_seat(m.get(), 0), 1) << "a negative seat falls back";
}

}  // namespace
