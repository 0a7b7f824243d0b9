// The launcher's frame drawn on an ImGui context without a window: every view and dialog over a
// matrix of model states and widths, and the layout and Play decisions as plain functions.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "input/runtime_ui.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ui.h"
#include "launcher/mod_prepare.h"
#include "launcher_test_util.h"

namespace {

using launcher_test::TempTree;

class HeadlessFrame : public ::testing::Test {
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
                 {199, 1, 9}, {200, 1, 10}};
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

TEST(LauncherFrameRules, ElideLeftKeepsTheEndAndWholeCharacters)
{
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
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
