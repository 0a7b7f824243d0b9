// The controller page's sections of the other console profiles, drawn on a headless ImGui context
// over hostile model values, and the binding table's layout and automatic mapping.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "../../launcher/controller_page.h"
#include "input/runtime_ui.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ui.h"
#include "psx/launcher_mod_provider.h"
#include "headless_imgui.h"
#include "launcher_test_util.h"
#include "logged_frame.h"

namespace {

using launcher_test::TempTree;

// A provider whose second feature is enabled and asks for camera controls.
int camera_feature_count(void*) { return 3; }
// The three features differ by index: 0 is off, 1 is on with reserved set, and 2 is on without it,
// so index 1 alone carries both flags. The fill has to come before the flags, because it
// overwrites the whole record, flags included.
int camera_feature_get(void*, int index, RecompLauncherCModFeature* out)
{
    std::memset(out, 'z', sizeof *out);  // unterminated texts: the reader must cut them
    out->enabled = index >= 1;
    out->reserved = index == 1;
    out->hidden = 0;
    return 1;
}
// Paired with no_feature_get, which refuses each index, this claims INT_MAX features and delivers
// none. A reader that walked the whole count would make about two billion failing calls in a
// frame.
int huge_feature_count(void*) { return INT_MAX; }
int no_feature_get(void*, int, RecompLauncherCModFeature*) { return 0; }

class OtherConsolePage : public ::testing::Test {
protected:
    void SetUp() override
    {
        launcher_test::start_headless_imgui();
        launcher_theme_by_name(&theme_, "psx");
        g_th = &theme_;
        g_pad_count = 0;
    }
    void TearDown() override
    {
        // g_th points at theme_, a member that dies with the fixture, and the pad list is global
        // too. Both are cleared so that nothing of this test reaches the next one.
        g_th = nullptr;
        g_pad_count = 0;
        std::memset(g_pads, 0, sizeof g_pads);
        ImGui::DestroyContext();
    }
    void init(const char* system)
    {
        // Starting from an empty record drops whatever an earlier init or test step left in gi_.
        // It is a member, so the record and its strings outlive the call that hands the model its
        // address.
        gi_ = RecompLauncherCGameInfo{};
        gi_.system_name = system;
        gi_.title = "Cartridge";
        // Everything optional is offered, so whether a section appears depends on the system,
        // source and player under test, not on a missing offer.
        gi_.mouse_offered = gi_.gyro_offered = gi_.zapper_offered = 1;
        gi_.tpak_offered = 1;
        gi_.tpak_ports = 4;
        launcher_model_init(m_.get(), nullptr, &gi_, nullptr);
    }
    void frame(float width)
    {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(std::max(width, 1.0f), 900.0f);
        // ImGui asserts a positive time step after the first frame, and no backend sets one here.
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(std::max(width, 1.0f), 900.0f));
        ImGui::Begin("page");
        draw_controller_config_view(m_.get(), theme_);
        ImGui::End();
        ImGui::Render();
    }

    // Whether the last frame drew the section with this child id.
    static bool shown(const char* id)
    {
        ImGuiWindow* page = ImGui::FindWindowByName("page");
        if (!page)
            return false;
        // This rebuilds the id that BeginChild derives from a string at the window's root, seeded
        // with the window's own id. A section opened inside a PushID would hash differently and
        // not be found.
        const ImGuiID child = ImHashStr(id, 0, page->ID);
        for (ImGuiWindow* w : GImGui->Windows)
            if (w->Active && w->ParentWindow == page && w->ChildId == child)
                return true;
        return false;
    }

    TempTree tree_;
    LauncherTheme theme_{};
    RecompLauncherCGameInfo gi_{};
    std::unique_ptr<LauncherModel> m_ = std::make_unique<LauncherModel>();
};

// A host whose shortcuts are hotkeys: the keyboard column shows the [KeyMap] binding the Hotkeys
// panel shows (and a saved one over the default), not a key of its own that nothing reads.
TEST_F(OtherConsolePage, HostShortcutsShowTheirHotkeysBindings)
{
    static const char* const labels[] = {"Rewind", "Save states", "Fast-forward", "Fast-forward toggle"};
    static const char* const hotkeys[] = {"Rewind", "SaveStateMenu", "Turbo", "TurboToggle"};
    const std::string config = tree_.write("config.ini", "[KeyMap]\nRewind = Backspace\n");
    // The unnamed pass is the control: the same labels and config file must then show none of the
    // keys and an "(unbound)" instead. The file binds Rewind alone, so the other three keys must
    // come from defaults.
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "hotkeys named" : "no hotkeys named");
        gi_ = RecompLauncherCGameInfo{};
        gi_.platform = "psx";
        gi_.title = "Test Game";
        gi_.media_noun = "Disc";
        gi_.config_ini_path = config.c_str();
        gi_.shortcut_labels = labels;
        gi_.shortcut_count = 4;
        gi_.shortcut_hotkey_keys = named ? hotkeys : nullptr;
        launcher_model_init(m_.get(), nullptr, &gi_, nullptr);
        launcher_binds_load(m_.get(), config.c_str(), nullptr);
        std::string text;
        for (int i = 0; i < 2; ++i)
            text = launcher_test::logged_frame(tree_, "page", [&] { draw_controller_config_view(m_.get(), theme_); });
        // The search starts at this heading so that a key name printed higher up the page cannot
        // satisfy the checks.
        const size_t at = text.find("HOST SHORTCUTS");
        ASSERT_NE(at, std::string::npos) << text;
        const std::string rows = text.substr(at);
        for (const char* key : {"Backspace", "F7", "Tab", "F9"})
            EXPECT_EQ(rows.find(key) != std::string::npos, named) << key << "\n" << rows;
        EXPECT_EQ(rows.find("(unbound)") == std::string::npos, named) << rows;
    }
}

// Each system runs 3 sources by 3 players, with two frames at each of 3 widths and one with the
// grid hidden: 9 x 7 = 63 frames. Beyond the section checks, the test is that no frame crashes or
// hangs.
TEST_F(OtherConsolePage, EverySectionDrawsOverHostileValues)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    RecompLauncherCModProvider camera{};
    camera.feature_count = camera_feature_count;
    camera.feature_get = camera_feature_get;
    RecompLauncherCModProvider endless{};
    endless.feature_count = huge_feature_count;
    endless.feature_get = no_feature_get;
    const struct {
        const char* name;
        const char* id;
    } systems[] = {{"SUPER NINTENDO", "snes"}, {"NINTENDO 64", "n64"},        {"NINTENDO ENTERTAINMENT SYSTEM", "nes"},
                   {"SEGA GENESIS", "genesis"}, {"GAME BOY", "gb"},          {"GAME BOY COLOR", "gbc"},
                   {"GAME BOY ADVANCE", "gba"}, {"NINTENDO DS", "nds"},     {"MASTER SYSTEM", "smsgg"},
                   {"VIRTUAL BOY", "vb"}};
    for (const auto& sys : systems) {
        SCOPED_TRACE(sys.name);
        init(sys.name);
        ASSERT_STREQ(m_->profile->system_id, sys.id);
        g_pad_count = 2;
        // The name and guid of this pad are filled to the last byte with no terminator, while the
        // second pad is well formed apart from its NaN.
        g_pads[0] = LauncherPadEntry{7, {}, {}, 1, 1e30f};
        std::memset(g_pads[0].name, 'n', sizeof g_pads[0].name);
        std::memset(g_pads[0].guid, 'g', sizeof g_pads[0].guid);
        g_pads[1] = LauncherPadEntry{8, "Pad", "abc", 1, nan};
        for (int source : {0, 1, 2}) {
            for (int player : {0, 3, 7}) {
                m_->config_player = player;
                RecompLauncherCSettings& s = m_->settings;
                s.player_source[player] = source;
                // Player 0 gets the same source as the configured player, since cfg_mouse is
                // expected to follow the source for players 3 and 7 as well.
                s.player_source[0] = source;
                lm_copy_text(s.pad_guid[player], sizeof s.pad_guid[player], source == 2 ? "abc" : "");
                // For source 2 the two references disagree when player 0 is configured: the guid
                // "abc" belongs to the second pad, but 7 is the number of the first.
                m_->pad_device_index[0] = source == 2 ? 7 : 0;
                s.mouse_sensitivity = player == 3 ? nan : inf;
                s.gyro_sensitivity = player == 3 ? -inf : 1e30f;
                const int binds[3] = {-5, 999, INT_MAX};
                std::memcpy(s.mouse_binds, binds, sizeof binds);
                for (int b = 0; b < LAUNCHER_BUTTONS; ++b) {
                    // Even buttons get 999999 and odd ones INT_MIN. The pad codes below cycle by
                    // three: button 0 gets 1000, buttons 1 and 2 INT_MAX, button 3 gets 1003.
                    s.key_binds[player][b] = b % 2 ? INT_MIN : 999999;
                    s.pad_binds[player][b] = b % 3 ? INT_MAX : 1000 + b;
                }
                std::memset(m_->key_labels[player], 'k', sizeof m_->key_labels[player]);
                std::memset(m_->alt_key_labels[player], 'a', sizeof m_->alt_key_labels[player]);
                std::memset(m_->pad_bind_labels[player], 'p', sizeof m_->pad_bind_labels[player]);
                std::memset(m_->pad_names[player], 'r', sizeof m_->pad_names[player]);
                // Player 7 has the camera provider too and still expects no camera section, so
                // that section depends on the player as well as on the provider.
                m_->mod_provider = player == 3 ? &endless : &camera;
                m_->binding_reset_offered = player == 7;
                for (float width : {1200.0f, 320.0f, 40.0f}) {
                    frame(width);
                    EXPECT_EQ(shown("cfg_mouse"), source == 1);
                    EXPECT_EQ(shown("cfg_motion"), player == 0);
                    EXPECT_EQ(shown("cfg_camera"), player == 0);
                    EXPECT_EQ(shown("cfg_pak"), player < launcher_model_pak_ports(m_.get()));
                    EXPECT_TRUE(shown("cfg_binds"));
                    EXPECT_TRUE(shown("cfg_zapper"));
                    // The second frame draws a running capture with a button, slot and camera
                    // index that are out of range. Only the active flags are cleared afterwards,
                    // so the next width's checks start without a capture.
                    m_->capture_active = 1;
                    m_->capture_button = 99;
                    m_->capture_slot = 5;
                    m_->capture_is_pad = source == 2;
                    m_->camera_capture_active = 1;
                    m_->camera_capture_index = -3;
                    frame(width);
                    m_->capture_active = 0;
                    m_->camera_capture_active = 0;
                }
                // The page ends after the camera when the host keeps no binding grid.
                m_->bindings_grid_hidden = 1;
                frame(600.0f);
                EXPECT_FALSE(shown("cfg_binds"));
                EXPECT_FALSE(shown("cfg_zapper"));
                EXPECT_TRUE(shown("cfg_src"));
                // The model is initialised once per system, not per player, so the flag must be
                // put back or the next round would miss cfg_binds and cfg_zapper.
                m_->bindings_grid_hidden = 0;
            }
        }
    }
    gi_.bindings_grid_hidden = 1;
    launcher_model_init(m_.get(), nullptr, &gi_, nullptr);
    EXPECT_EQ(m_->bindings_grid_hidden, 1);
}

TEST(ControllerPageLayout, GridOnlyWhenItHoldsEveryButtonElseUpToFourColumns)
{
    const int32_t grid[] = {0, 1, 2, 3, 4, 5};
    LauncherSystemProfile prof{};
    prof.bind_grid = grid;
    prof.bind_grid_cols = 3;
    prof.bind_grid_rows = 2;
    struct Case {
        int n;
        float avail, column;
        controller_page::BindLayout want;
    };
    // In the flowing cases columns are the width over the column width, held to 1 to 4, and rows
    // round up. For 7 buttons in 650, 650 / 300 gives 2 columns and 7 / 2 gives 4 rows. For 5
    // buttons in 2000, six columns would fit, so 4 are used, with 2 rows.
    const Case cases[] = {
        {6, 100.0f, 300.0f, {3, 2, true}},     // the grid, however narrow
        {5, 2000.0f, 300.0f, {4, 2, false}},   // count is not cols x rows: flowing, at most 4 columns
        {7, 650.0f, 300.0f, {2, 4, false}},    //
        {7, 10.0f, 300.0f, {1, 7, false}},     // at least one column
        {7, std::nanf(""), 300.0f, {1, 7, false}},
        {0, 900.0f, 300.0f, {3, 0, false}},
    };
    for (const Case& c : cases) {
        const controller_page::BindLayout got = controller_page::bind_layout(&prof, c.n, c.avail, c.column);
        EXPECT_EQ(got.cols, c.want.cols) << c.n << " " << c.avail;
        EXPECT_EQ(got.rows, c.want.rows) << c.n << " " << c.avail;
        EXPECT_EQ(got.grid, c.want.grid) << c.n << " " << c.avail;
    }
    // With no rows, 3 x 0 equals a count of 0, so a bare comparison of the product with the count
    // would wrongly accept an empty grid.
    prof.bind_grid_rows = 0;
    EXPECT_FALSE(controller_page::bind_layout(&prof, 0, 900.0f, 300.0f).grid);
    EXPECT_FALSE(controller_page::bind_layout(nullptr, 6, 900.0f, 300.0f).grid);
}

TEST(ControllerPageLayout, MotionOutputIsScaledAndClampedToItsRange)
{
    const float inf = std::numeric_limits<float>::infinity();
    // The expected values imply -128 per unit of rate times sensitivity, limited to 1536 either
    // way: 1 x 2 gives -256, while -20 x 4 would give 10240 and stops at 1536. Infinity times 0 is
    // NaN, which must come out as 0 like a NaN rate.
    const struct {
        float rate, sensitivity, want;
    } cases[] = {{0.0f, 1.0f, 0.0f},   {1.0f, 2.0f, -256.0f}, {-0.5f, 1.0f, 64.0f}, {1e30f, 1.0f, -1536.0f},
                 {-20.0f, 4.0f, 1536.0f}, {std::nanf(""), 1.0f, 0.0f}, {inf, 0.0f, 0.0f}};
    for (const auto& c : cases)
        EXPECT_EQ(controller_page::gyro_output(c.rate, c.sensitivity), c.want) << c.rate << " x " << c.sensitivity;
}

TEST_F(OtherConsolePage, AutoMapCapturesEachButtonInTableOrderAndStopsAtTheEndOrOnEscape)
{
    struct Case {
        const char* system;
        std::vector<int> order;
    };
    // N64 buttons follow its grid column by column; NES buttons go in index order.
    const Case cases[] = {{"NINTENDO 64", {4, 5, 6, 7, 0, 1, 2, 3, 14, 15, 16, 17, 10, 11, 12, 13, 8, 9}},
                          {"NINTENDO ENTERTAINMENT SYSTEM", {0, 1, 2, 3, 4, 5, 6, 7}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.system);
        init(c.system);
        m_->config_player = 0;
        m_->settings.player_source[0] = 0;
        ASSERT_EQ(launcher_model_active_button_count(m_.get(), 0), int(c.order.size()));
        controller_page::automap_begin(0);
        std::vector<int> seen;
        // A frame starts the next capture and the cancel ends it, which lets the following frame
        // go on. The three extra frames would expose a sequence that wraps round or repeats: NES
        // has 8 buttons and gets 11 frames.
        for (size_t i = 0; i < c.order.size() + 3; ++i) {
            frame(1000.0f);
            if (m_->capture_active) {
                seen.push_back(m_->capture_button);
                EXPECT_FALSE(m_->capture_is_pad);
                EXPECT_EQ(launcher_controller_automap_running(), 1);
                launcher_model_cancel_capture(m_.get());
            }
        }
        EXPECT_EQ(seen, c.order);
        EXPECT_EQ(controller_page::automap_step(), -1);
        EXPECT_EQ(launcher_controller_automap_running(), 0);
    }

    // Escape ends the sequence; the capture it had started is the capture routing's to cancel.
    init("NINTENDO ENTERTAINMENT SYSTEM");
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Escape] = 27;
    controller_page::automap_begin(0);
    frame(1000.0f);
    // The step has already moved past button 0 while that button's capture is active.
    ASSERT_EQ(controller_page::automap_step(), 1);
    launcher_model_cancel_capture(m_.get());
    // With the capture cancelled, a plain frame would start the second button, as in the loop
    // above, so the -1 below is due to the key. The last frame checks that nothing resumes once it
    // is released.
    io.KeysDown[27] = true;
    frame(1000.0f);
    io.KeysDown[27] = false;
    EXPECT_EQ(controller_page::automap_step(), -1);
    frame(1000.0f);
    EXPECT_FALSE(m_->capture_active);

    // A sequence started for another player does not run on this page.
    controller_page::automap_begin(3);
    frame(1000.0f);
    EXPECT_FALSE(m_->capture_active);
    // The sequence is left waiting at its first step, not dropped.
    EXPECT_EQ(controller_page::automap_step(), 0);
    // Beginning again replaces the waiting sequence of player 3. Twelve frames are more than the 8
    // buttons need, so it runs to its end here; automap_begin takes no model, so its state would
    // otherwise outlive this one.
    controller_page::automap_begin(0);
    for (int i = 0; i < 12; ++i) {
        frame(1000.0f);
        launcher_model_cancel_capture(m_.get());
    }
}

}  // namespace
