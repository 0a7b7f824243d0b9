// The dashboard's game and saves panels and the verdict block on an ImGui context without a window:
// the decisions as plain functions, and draws over awkward models (no disc, odd names, missing
// pictures) that must stay inside their buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "input/runtime_ui.h"
#include "launcher/dashboard.h"
#include "launcher/file_pick.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ui.h"
#include "launcher_test_util.h"
#include "headless_imgui.h"

extern LauncherTexture g_verdict_ok, g_verdict_warn, g_verdict_bad, g_verdict_none, g_memcard, g_boxart;

namespace {

class Dashboard : public ::testing::Test {
protected:
    void SetUp() override
    {
        launcher_test::start_headless_imgui();
        launcher_theme_by_name(&theme_, "psx");
        g_th = &theme_;
    }
    void TearDown() override
    {
        for (LauncherTexture* t : {&g_verdict_ok, &g_verdict_warn, &g_verdict_bad, &g_verdict_none, &g_memcard, &g_boxart})
            *t = LauncherTexture{};
        open_builtin_picker(nullptr, PickRequest{});
        builtin_picker_finish(nullptr);
        g_th = nullptr;
        ImGui::DestroyContext();
    }

    void init(const char* disc = nullptr, const RecompLauncherCDisc* discs = nullptr, int count = 0)
    {
        gi_ = RecompLauncherCGameInfo{};
        gi_.platform = "psx";
        gi_.title = "Test Game";
        gi_.media_noun = "Disc";
        gi_.discs = discs;
        gi_.disc_count = count;
        launcher_model_init(m_.get(), nullptr, &gi_, disc);
    }

    // One frame of body into a window of the given width; returns the texture ids it drew with.
    template <typename Body>
    std::set<uintptr_t> frame(float width, Body&& body)
    {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(width, 900.0f);
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("test", nullptr, ImGuiWindowFlags_NoSavedSettings);
        body();
        ImGui::End();
        ImGui::Render();
        std::set<uintptr_t> ids;
        const ImDrawData* dd = ImGui::GetDrawData();
        for (int i = 0; i < dd->CmdListsCount; ++i)
            for (const ImDrawCmd& c : dd->CmdLists[i]->CmdBuffer)
                ids.insert(reinterpret_cast<uintptr_t>(c.TextureId));
        return ids;
    }

    launcher_test::TempTree tree_;
    LauncherTheme theme_{};
    RecompLauncherCGameInfo gi_{};
    std::unique_ptr<LauncherModel> m_ = std::make_unique<LauncherModel>();
};

// The verdict line, its icon and the netplay rows: every verdict, with and without a disc and
// netplay; the icon drawn is the one of the verdict, and a missing icon draws none at all.
TEST_F(Dashboard, VerdictLineIconAndNetplayRows)
{
    const std::string disc = tree_.write("cwd/game.cue", "x");
    RecompLauncherCNetplayCallbacks table{};
    g_verdict_ok.id = 101;
    g_verdict_warn.id = 102;
    g_verdict_bad.id = 103;
    g_verdict_none.id = 104;
    for (LauncherTexture* t : {&g_verdict_ok, &g_verdict_warn, &g_verdict_bad, &g_verdict_none})
        t->width = t->height = 48;
    struct Case {
        bool disc;
        int verdict;
        const char* text;
        int colour;
        uintptr_t icon;
    } cases[] = {
        {false, 1, "No disc selected", 12, 104},        {true, 1, "Disc verified", 13, 101},
        {true, 2, "Disc verified (warnings)", 14, 102}, {true, 3, "Disc verification failed", -1, 103},
        {true, 0, "Disc not recognized", 14, 104},      {true, 4, "Disc not recognized", 14, 104},
    };
    for (const Case& c : cases) {
        init(c.disc ? disc.c_str() : nullptr);
        m_->disc_verdict.verdict = c.verdict;
        const VerdictLine line = launcher_verdict_line(m_.get());
        EXPECT_STREQ(line.text, c.text);
        EXPECT_EQ(line.colour, c.colour) << c.text;
        const auto ids = frame(420.0f, [&] { draw_verdict_block(m_.get(), &theme_, 380.0f); });
        EXPECT_EQ(ids.count(c.icon), 1u) << c.text;
        EXPECT_EQ(ids.count(c.icon == 101 ? 102 : 101), 0u) << c.text;
    }
    for (LauncherTexture* t : {&g_verdict_ok, &g_verdict_warn, &g_verdict_bad, &g_verdict_none})
        *t = LauncherTexture{};
    init(disc.c_str());
    m_->disc_verdict.verdict = 2;
    const auto ids = frame(420.0f, [&] { draw_verdict_block(m_.get(), &theme_, 380.0f); });
    for (uintptr_t id : {101u, 102u, 103u, 104u})
        EXPECT_EQ(ids.count(id), 0u);

    struct Rows {
        bool disc, netplay;
        int tracks, match;
        const char* note;
        bool row, shown;
    } rows[] = {
        {true, false, 3, 0, "mismatch", false, false},  // no netplay: neither, whatever the check says
        {true, true, 3, 1, "", true, false},
        {true, true, 0, 0, "", false, false},
        {true, true, 0, 1, "other build", true, false},  // the row (a dash) and a tick, no note
        {true, true, 0, 0, "other build", true, true},
        {false, true, 3, 0, "other build", false, false},
    };
    for (const Rows& r : rows) {
        init(r.disc ? disc.c_str() : nullptr);
        m_->netplay_available = r.netplay;
        m_->netplay = r.netplay ? &table : nullptr;
        m_->disc_verdict.netplay_state = r.tracks;
        m_->disc_verdict.netplay_match = r.match;
        std::snprintf(m_->disc_verdict.netplay_note, sizeof m_->disc_verdict.netplay_note, "%s", r.note);
        EXPECT_EQ(launcher_verdict_tracks_row(m_.get()), r.row) << r.tracks << " " << r.note;
        EXPECT_EQ(launcher_verdict_note_shown(m_.get()), r.shown) << r.tracks << " " << r.note;
        // Serial and region filled to their last byte, without a terminator, stay inside the record.
        std::memset(m_->disc_verdict.serial, 'S', sizeof m_->disc_verdict.serial);
        std::memset(m_->disc_verdict.region, 'R', sizeof m_->disc_verdict.region);
        std::memset(m_->disc_verdict.netplay_note, 'n', sizeof m_->disc_verdict.netplay_note);
        frame(420.0f, [&] { draw_verdict_block(m_.get(), &theme_, 380.0f); });
    }
}

TEST_F(Dashboard, BrowseLabelTitleAndArtHeight)
{
    const std::string d1 = tree_.write("cwd/d1.cue", "x");
    const std::string d2 = tree_.write("cwd/d2.cue", "x");
    init(d1.c_str());
    EXPECT_EQ(launcher_game_browse_label(m_.get()), "Browse For Disc");
    EXPECT_EQ(launcher_game_picker_title(m_.get()), "Select Disc");
    m_->media_noun = nullptr;
    EXPECT_EQ(launcher_game_browse_label(m_.get()), "Browse For ROM");

    const RecompLauncherCDisc set[] = {{1, nullptr, d1.c_str()}, {2, nullptr, d2.c_str()}};
    init(d2.c_str(), set, 2);
    ASSERT_EQ(launcher_model_disc_selected(m_.get()), 1);
    EXPECT_EQ(launcher_game_browse_label(m_.get()), "Browse For Disc 2");
    EXPECT_EQ(launcher_game_picker_title(m_.get()), "Select Disc 2");

    // 318 for the disc layout, 62 more for a set; the art is capped, and left out under 96.
    init(d1.c_str());
    const float note = (g_native_picker_failed || !launcher_native_file_picker_available()) ? 84.0f : 0.0f;
    EXPECT_FLOAT_EQ(launcher_game_art_height(m_.get(), 1200.0f, 10.0f, 0.0f), 368.0f);
    EXPECT_FLOAT_EQ(launcher_game_art_height(m_.get(), 600.0f, 10.0f, 0.0f), 600.0f - 20.0f - 318.0f - note);
    EXPECT_FLOAT_EQ(launcher_game_art_height(m_.get(), 20.0f + 318.0f + note + 95.0f, 10.0f, 0.0f), 0.0f);
    init(d2.c_str(), set, 2);
    EXPECT_FLOAT_EQ(launcher_game_art_height(m_.get(), 600.0f, 10.0f, 5.0f), 600.0f - 20.0f - 318.0f - 62.0f - note - 5.0f);
}

TEST_F(Dashboard, SaveSlotsRowsCountsAndTitles)
{
    EXPECT_EQ(launcher_save_cards_per_row(500.0f, 8.0f, 2), 1);
    EXPECT_EQ(launcher_save_cards_per_row(620.0f, 8.0f, 2), 2);
    EXPECT_EQ(launcher_save_cards_per_row(2000.0f, 8.0f, 2), 2);
    EXPECT_EQ(launcher_save_cards_per_row(100.0f, 8.0f, 2), 1);
    EXPECT_EQ(launcher_memcard_used_count(0), 0);
    EXPECT_EQ(launcher_memcard_used_count(0x0005), 2);
    EXPECT_EQ(launcher_memcard_used_count(0xFFFF), 15);  // bit 15 is no block

    init();
    EXPECT_EQ(launcher_memcard_title(m_.get(), 0), "Memory Card 1");
    EXPECT_EQ(launcher_memcard_title(m_.get(), 1), "Memory Card 2");
    std::snprintf(m_->settings.memcard_path[0], sizeof m_->settings.memcard_path[0], "%s", "/saves/card1.mcd");
    std::snprintf(m_->settings.memcard_path[1], sizeof m_->settings.memcard_path[1], "%s", "C:\\saves\\b.mcr");
    EXPECT_EQ(launcher_memcard_title(m_.get(), 0), "card1.mcd");
    EXPECT_EQ(launcher_memcard_title(m_.get(), 1), "b.mcr");
    std::memset(m_->settings.memcard_path[0], 'c', sizeof m_->settings.memcard_path[0] - 1);
    EXPECT_EQ(launcher_memcard_title(m_.get(), 0), std::string(39, 'c'));
    EXPECT_EQ(avail_save(m_.get()), 1);
    m_->profile = nullptr;
    EXPECT_EQ(avail_save(m_.get()), 0);
}

TEST_F(Dashboard, ElideLeftKeepsTheEnd)
{
    frame(400.0f, [&] {
        char out[64];
        EXPECT_STREQ(elide_left("short", 500.0f, out, sizeof out), "short");
        EXPECT_STREQ(elide_left("x", 0.0f, out, sizeof out), "\u2026");
        EXPECT_STREQ(elide_left("", 0.0f, out, sizeof out), "");
        EXPECT_STREQ(elide_left(nullptr, 10.0f, out, sizeof out), "");
        const char* path = "/a/very/long/path/to/the/memory/card/slot1.mcd";
        elide_left(path, 120.0f, out, sizeof out);
        const std::string cut = out;
        EXPECT_EQ(cut.rfind("\u2026", 0), 0u);
        EXPECT_NE(cut.find("slot1.mcd"), std::string::npos);
        EXPECT_LE(ImGui::CalcTextSize(out).x, 120.0f);
        EXPECT_GT(ImGui::CalcTextSize(("\u2026" + std::string(path + std::strlen(path) - cut.size() + 2)).c_str()).x,
                  120.0f)
            << "the longest end that fits is kept";
        // Two-byte characters are never split, and a small out buffer is never overrun.
        elide_left("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 40.0f, out,
                   sizeof out);
        EXPECT_EQ((std::strlen(out) - 3) % 2, 0u);
        char tiny[4];
        EXPECT_STREQ(elide_left(path, 500.0f, tiny, sizeof tiny), "/a/");
    });
}

// The gamepad items of the input-source list: one per identifier, generic names read "Controller",
// a pad another player uses is disabled, the player's own absent pad is kept as disconnected.
TEST_F(Dashboard, SourceListOverHostPads)
{
    init();
    m_->player_count = 2;
    ASSERT_GE(launcher_model_visible_player_count(m_.get()), 2);
    EXPECT_TRUE(launcher_source_gamepads(m_.get(), 0, nullptr, 0).empty());
    LauncherPadEntry pads[4] = {};
    auto pad = [](LauncherPadEntry& p, uint32_t id, const char* name, const char* guid) {
        p.id = id;
        std::snprintf(p.name, sizeof p.name, "%s", name);
        std::snprintf(p.guid, sizeof p.guid, "%s", guid);
    };
    pad(pads[0], 1, "Pad", "g1");
    pad(pads[1], 2, "Pad", "g2");
    pad(pads[2], 3, "No Id", "");
    pad(pads[3], 4, "Gamepad", "g4");
    launcher_model_set_source(m_.get(), 1, 2, 2, "Pad", "g2");
    launcher_model_set_source(m_.get(), 0, 2, 7, "Old Pad", "g9");
    auto text = [](const std::vector<LauncherSourceItem>& items) {
        std::string out;
        for (const LauncherSourceItem& e : items)
            out += e.label + (e.disabled ? " [off]" : "") + (e.selected ? " [on]" : "") + "|";
        return out;
    };
    EXPECT_EQ(text(launcher_source_gamepads(m_.get(), 0, pads, 4)),
              "Old Pad (disconnected) [on]|Pad|Pad [off]|Controller|");
    // The player's own pad comes before the other host pads.
    EXPECT_EQ(text(launcher_source_gamepads(m_.get(), 1, pads, 4)), "Pad [on]|Pad|Controller|");
    const auto items = launcher_source_gamepads(m_.get(), 1, pads, 4);
    EXPECT_EQ(items[1].guid, "g1");
    EXPECT_EQ(items[1].index, 1);
    EXPECT_EQ(items[2].name, "Controller");
    // Names and identifiers that fill their fields without a terminator stay inside the records.
    std::memset(pads[0].name, 'n', sizeof pads[0].name);
    std::memset(pads[0].guid, 'g', sizeof pads[0].guid);
    EXPECT_EQ(launcher_source_gamepads(m_.get(), 1, pads, 1).at(1).guid, std::string(sizeof pads[0].guid, 'g'));
}

// Whole dashboards over models a host can hand over: both layouts, one or two columns, a disc set,
// over-long and odd names, a missing BIOS with a status, a launch error and every picture missing.
TEST_F(Dashboard, PanelsDrawOverAwkwardModels)
{
    const std::string odd = tree_.write("cwd/" + std::string(120, 'n') + "\n\xff.cue", "x");
    const RecompLauncherCDisc set[] = {{1, nullptr, odd.c_str()}, {2, "", "/missing/disc2.cue"}};
    for (int state = 0; state < 4; ++state) {
        init(state == 1 ? nullptr : odd.c_str(), state == 2 ? set : nullptr, state == 2 ? 2 : 0);
        if (state == 3) {
            gi_.platform = "snes";
            gi_.media_noun = nullptr;
            launcher_model_init(m_.get(), nullptr, &gi_, odd.c_str());
        }
        m_->bios_requirement = "PS BIOS";
        std::memset(m_->bios_status_text, 'b', sizeof m_->bios_status_text - 1);
        std::memset(m_->job_error, 'e', sizeof m_->job_error - 1);
        std::memset(m_->settings.memcard_path[1], 'p', sizeof m_->settings.memcard_path[1] - 1);
        m_->memcard_used_mask[0] = 0xFFFF;
        m_->settings.memcard_enabled[1] = 0;
        for (float w : {500.0f, 819.0f, 1100.0f}) {
            SCOPED_TRACE(testing::Message() << "state " << state << " width " << w);
            for (int i = 0; i < 2; ++i) {
                ImGuiIO& io = ImGui::GetIO();
                io.DisplaySize = ImVec2(w, 700.0f);
                io.DeltaTime = 1.0f / 60.0f;
                ImGui::NewFrame();
                draw_ui(m_.get(), &theme_, w);
                ImGui::Render();
            }
        }
    }
}

// The frame's modal host shows an open browser over a folder of odd names (a newline, bytes that
// are no UTF-8, a name longer than the view, a link loop) and thousands of entries, and closes
// once the request is answered.
TEST_F(Dashboard, BrowserHostDrawsOddFoldersAndClosesWithTheAnswer)
{
    init();
    const std::string dir = (tree_.root() / "odd").string();
    for (const std::string& f : {std::string("line\nbreak.cue"), std::string("bad\xff\xfe.cue"),
                                 std::string(200, 'w') + ".cue", std::string("id##part.cue")})
        tree_.write("odd/" + f, "x");
    for (int i = 0; i < 3000; ++i)
        tree_.write("odd/many/f" + std::to_string(i) + ".cue", "");
    std::filesystem::create_symlink(dir + "/loop", dir + "/loop");
    std::string answer = "none";
    PickRequest r;
    r.default_path = dir;
    r.patterns = {"*.cue"};
    r.on_pick = [&answer](const char* p) { answer = p ? p : "(null)"; };
    open_builtin_picker(m_.get(), std::move(r));
    auto popup_open = [] {
        for (const ImGuiPopupData& p : GImGui->OpenPopupStack)
            if (p.Window && std::strstr(p.Window->Name, "##builtin_picker_modal"))
                return true;
        return false;
    };
    auto draw = [&] {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1100.0f, 880.0f);
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        draw_ui(m_.get(), &theme_, 1100.0f);
        ImGui::Render();
    };
    for (int i = 0; i < 3; ++i)
        draw();
    EXPECT_TRUE(popup_open());
    EXPECT_EQ(builtin_picker_view().folder, dir);
    builtin_picker_finish(nullptr);
    EXPECT_EQ(answer, "(null)");
    draw();
    draw();
    EXPECT_FALSE(popup_open());
}

}  // namespace

namespace {

// A cartridge model with a battery save and a password kept as typed, in the test's tree.
class SaveRow : public Dashboard {
protected:
    void cart_init()
    {
        gi_ = RecompLauncherCGameInfo{};
        gi_.platform = "snes";
        gi_.title = "Cart Game";
        gi_.battery_save_path = save_.c_str();
        gi_.password_text_path = password_.c_str();
        launcher_model_init(m_.get(), nullptr, &gi_, nullptr);
    }
    // One frame of the save row alone, at the top left of a 600-wide window (under its title bar,
    // which the clicks keep clear of).
    void row_frame()
    {
        frame(600.0f, [&] { draw_save_row(m_.get(), &theme_); });
    }
    void click(float x, float y)
    {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(x, y);
        row_frame();
        io.MouseDown[0] = true;
        row_frame();
        io.MouseDown[0] = false;
        row_frame();
        io.MousePos = ImVec2(-1.0f, -1.0f);
        row_frame();
    }
    // Clicks down a column until done() holds; true when it did.
    template <typename Done>
    bool click_down(float x, float y0, float y1, Done done)
    {
        for (float y = y0; y <= y1; y += 3.0f) {
            click(x, y);
            if (done())
                return true;
        }
        return false;
    }
    std::string save_ = (tree_.cwd() / "game.srm").string();
    std::string password_ = (tree_.cwd() / "password.txt").string();
};

TEST_F(SaveRow, OfferedBySaveAndPasswordAndSizedIntoTheArt)
{
    cart_init();
    EXPECT_TRUE(m_->save_offered);
    EXPECT_EQ(avail_save(m_.get()), 1);
    const float note = (g_native_picker_failed || !launcher_native_file_picker_available()) ? 84.0f : 0.0f;
    // 198 for the cartridge layout, 96 each for the save and the password rows, 198 for MSU-1.
    EXPECT_FLOAT_EQ(launcher_game_art_height(m_.get(), 600.0f, 10.0f, 0.0f), 600.0f - 20.0f - 198.0f - 192.0f - note);
    m_->msu1_patch_pending = 1;
    EXPECT_FLOAT_EQ(launcher_game_art_height(m_.get(), 800.0f, 10.0f, 0.0f), 800.0f - 20.0f - 396.0f - 192.0f - note);
    gi_.battery_save_path = nullptr;
    gi_.password_text_path = nullptr;
    launcher_model_init(m_.get(), nullptr, &gi_, nullptr);
    EXPECT_EQ(avail_save(m_.get()), 0);
    EXPECT_FLOAT_EQ(launcher_game_art_height(m_.get(), 600.0f, 10.0f, 0.0f), 600.0f - 20.0f - 198.0f - note);
}

TEST_F(SaveRow, EditCancelSaveAndClear)
{
    tree_.write("cwd/password.txt", "1234");
    cart_init();
    ASSERT_STREQ(m_->password_text, "1234");
    const float right = 8.0f + 584.0f - 42.0f;
    ASSERT_TRUE(click_down(right, 30.0f, 80.0f, [] { return launcher_save_row_editing(); }));
    // Editing: the input, then Save and Cancel after it on one line.
    const float input_w = std::max(80.0f, 584.0f - 168.0f - 2.0f * theme_.space_s);
    const float save_x = 8.0f + input_w + theme_.space_s + 42.0f;
    const float cancel_x = save_x + 84.0f + theme_.space_s;
    ASSERT_TRUE(click_down(cancel_x, 40.0f, 130.0f, [] { return !launcher_save_row_editing(); }));
    EXPECT_STREQ(m_->password_text, "1234");
    EXPECT_EQ(launcher_test::TempTree::read(password_), "1234");

    ASSERT_TRUE(click_down(right, 30.0f, 80.0f, [] { return launcher_save_row_editing(); }));
    ASSERT_TRUE(click_down(save_x, 40.0f, 130.0f, [] { return !launcher_save_row_editing(); }));
    EXPECT_EQ(launcher_test::TempTree::read(password_), "1234\n");  // committed through the model

    // With a save present, Clear moves it to its backup name.
    tree_.write("cwd/game.srm", "battery");
    EXPECT_TRUE(click_down(right, 60.0f, 170.0f, [&] { return !std::filesystem::exists(save_); }));
    EXPECT_EQ(launcher_test::TempTree::read(save_ + ".bak"), "battery");
}

TEST_F(SaveRow, GameCardDrawsTheOfferAndTheRowOverHostileValues)
{
    const std::string long_name = tree_.write("cwd/" + std::string(200, 's') + "\n\xff\xfe.srm", "x");
    const std::string huge(20000, 'h');
    std::string bad_utf8(127, '\xC3');
    for (int state = 0; state < 3; ++state) {
        save_ = state == 0 ? long_name : state == 1 ? std::string() : "/missing/dir/" + std::string(300, 'm');
        cart_init();
        m_->password_file_path = state == 2 ? "/missing/record.sav" : nullptr;
        m_->password_file_label = state == 0 ? huge.c_str() : nullptr;
        m_->password_label = state == 1 ? "" : "##hidden %s %d";
        std::memcpy(m_->password_text, bad_utf8.data(), bad_utf8.size());
        m_->password_text[127] = '\0';
        m_->msu1_patch_pending = 1;
        m_->msu1_patch_note = state == 0 ? huge.c_str() : state == 1 ? "" : "%s%n";
        for (float w : {260.0f, 819.0f, 1400.0f}) {
            SCOPED_TRACE(testing::Message() << "state " << state << " width " << w);
            for (int i = 0; i < 2; ++i) {
                ImGuiIO& io = ImGui::GetIO();
                io.DisplaySize = ImVec2(w, 700.0f);
                io.DeltaTime = 1.0f / 60.0f;
                ImGui::NewFrame();
                draw_ui(m_.get(), &theme_, w);
                ImGui::Render();
            }
            frame(w, [&] { panel_game_draw(m_.get(), &theme_); });
            frame(w, [&] { panel_save_draw(m_.get(), &theme_); });
        }
    }
    EXPECT_EQ(launcher_elide_right("abc", 1000.0f), "abc");
    EXPECT_EQ(launcher_elide_right("abc", 0.0f), "\xE2\x80\xA6");
    const std::string cut = launcher_elide_right("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 20.0f);
    EXPECT_EQ(cut.size() % 2, 1u);  // whole two-byte characters and the three-byte ellipsis
}

}  // namespace
