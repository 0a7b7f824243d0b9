// The first-run setup wizard and its progress dialog on an ImGui context without a window: the
// decisions as plain functions, and whole frames (texts read back through ImGui's log buffer)
// over awkward models and a real worker job.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "input/runtime_ui.h"
#include "launcher/file_pick.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ui.h"
#include "launcher_test_util.h"
#include "logged_frame.h"
#include "headless_imgui.h"

namespace {

// Lets the progress test tell a job that has not started from one that has ended. It is raised on
// entry to failing_generate and zeroed by that test just before the button press.
int g_job_calls = 0;

// Stands in for a host's generate hook and always fails: the message goes into err, the result is
// 0, and the output buffer is left alone.
int failing_generate(const char*, char*, size_t, char* err, size_t err_size, RecompLauncherCProgressFn progress,
                     void* ctx)
{
    ++g_job_calls;
    // The hook may be given no progress callback. A fraction of -1 reports work whose extent is
    // unknown, and the two stray bytes at the end make the dialog cope with text that is not
    // UTF-8.
    if (progress)
        progress(ctx, -1.0f, "Extracting tracks\xff\xfe");  // invalid UTF-8 from the host
    // Keeps the job running long enough for frames to be drawn while it is busy; without the pause
    // the progress dialog might never be seen.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // The write is bounded by err_size and always terminated, so a short error buffer only
    // shortens the message.
    std::snprintf(err, err_size, "The disc image could not be read.");
    return 0;
}

// Fixture shared by the frame tests and the decision tests that need a model. A test calls init,
// changes fields of m_ directly to reach the state it wants, then draws frames or presses buttons
// and checks both the text and the model.
class SetupWizard : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The context must exist before any frame is drawn, so this comes before everything else.
        launcher_test::start_headless_imgui();
        launcher_theme_by_name(&theme_, "psx");
        // The global points into the fixture, so it holds only while this test runs; TearDown
        // clears it again.
        g_th = &theme_;
    }
    void TearDown() override
    {
        // The worker may still be using the model, so it is joined before anything it could touch
        // goes away.
        launcher_model_join_setup_job();
        // Joining ends the thread but can leave the busy flag set; one poll then collects the
        // result.
        if (m_->setup_job_busy)
            launcher_model_poll_prepare_disc(m_.get());
        // The browser is driven by free functions, outside the fixture, and on_pick may hold
        // references to a test's locals. An empty request finished with null leaves no such
        // callback waiting for the next test.
        open_builtin_picker(nullptr, PickRequest{});
        builtin_picker_finish(nullptr);
        g_th = nullptr;
        // Destroyed last, after the steps above that may still reach the interface; each test
        // starts with a fresh context.
        ImGui::DestroyContext();
    }

    // Builds the model anew from a zeroed game info, so a test may call it several times. Only the
    // exact name "psx" gives the noun "Disc", everything else gives "ROM"; a null disc starts with
    // nothing chosen.
    void init(const char* platform, const char* disc = nullptr, int bios = 1)
    {
        gi_ = RecompLauncherCGameInfo{};
        gi_.platform = platform;
        gi_.title = "Test Game";
        gi_.media_noun = std::strcmp(platform, "psx") == 0 ? "Disc" : "ROM";
        gi_.setup_host_present = 1;
        gi_.bios_offered = bios;
        launcher_model_init(m_.get(), nullptr, &gi_, disc);
        // Set after the model's own init so that the test's choice stands. Step 1 is the BIOS and
        // disc page; tests of the tools page go back to step 0 themselves.
        m_->setup_wizard_open = 1;
        m_->setup_step = 1;
    }

    // One frame with the wizard drawn from a plain window; returns every text the frame drew.
    std::string frame()
    {
        return launcher_test::logged_frame(tree_, "test", [&] { draw_setup_wizard_modal(m_.get(), &theme_); });
    }
    // Returns the text of the last frame only, and an empty string for n = 0. Callers ask for two
    // or three because an ImGui popup needs a frame to open and settle its size before its content
    // can be relied on.
    std::string frames(int n)
    {
        std::string last;
        for (int i = 0; i < n; ++i)
            last = frame();
        return last;
    }

    // Presses a button of the wizard by its label, as the keyboard's activate key would.
    std::string press(const char* label)
    {
        // Widget ids are hashed from the label within the window, so the label must be complete,
        // with any "##" suffix that is not shown on screen: "Skip for now" alone would not find
        // "Skip for now##tc_skip". The button must also sit directly in this window's id scope.
        ImGuiWindow* w = ImGui::FindWindowByName("First-run setup");
        EXPECT_NE(w, nullptr);
        // EXPECT_NE records a failure but goes on, so the null case needs its own guard.
        if (w)
            ImGui::ActivateItem(w->GetIDNoKeepAlive(label));
        // ActivateItem only queues the press. The first frame delivers it to the button, and the
        // second draws the state it led to, whose text is returned. A disabled button ignores the
        // press, which the gating tests rely on.
        frame();
        return frame();
    }

    // Looks through ImGui's stack of open popups and compares whole names. A popup that has been
    // opened but not yet drawn has no window, hence the null check.
    static bool popup_open(const char* name)
    {
        for (const ImGuiPopupData& p : GImGui->OpenPopupStack)
            if (p.Window && std::strcmp(p.Window->Name, name) == 0)
                return true;
        return false;
    }

    // Members are destroyed in reverse order, so the model goes first, while the game info, theme
    // and temporary files it may refer to still exist.
    launcher_test::TempTree tree_;
    LauncherTheme theme_{};
    RecompLauncherCGameInfo gi_{};
    std::unique_ptr<LauncherModel> m_ = std::make_unique<LauncherModel>();
};

// Bytes as the measure: ten to a line of 10 pixels, so two lines plus one pixel hold 20 bytes.
float ten_per_line(const std::string& s)
{
    // An empty string counts as one byte and so as one line. For example, 20 bytes give 20 pixels
    // and fit a limit of 21, while 21 bytes give 30 and do not.
    return 10.0f * std::ceil(static_cast<float>(s.size() > 0 ? s.size() : 1) / 10.0f);
}

TEST(SetupNote, ClampCutsBetweenCharactersAndDetectsWarnings)
{
    // Its three bytes count towards the measure, so of the 20 that fit only 17 are left for the
    // note itself.
    const std::string ell = "…";  // three bytes
    // In the 4-byte row a cut at 17 would fall inside the character that fills bytes 15 to 18, so
    // the cut moves back to 15. In the 2-byte row the character fills bytes 16 and 17, so 16 bytes
    // are kept.
    struct Case {
        std::string text, want;
    } cases[] = {
        {"", ""},
        {std::string(20, 'a'), std::string(20, 'a')},                              // exact fit
        {std::string(21, 'a'), std::string(17, 'a') + ell},                        // one byte over
        {std::string(15, 'a') + "\xF0\x9F\x98\x80" + "bbbb", std::string(15, 'a') + ell},  // 4-byte char at the cut
        {std::string(16, 'a') + "\xC3\xA9" + "bbbb", std::string(16, 'a') + ell},       // 2-byte char across 17
        {std::string(255, 'x'), std::string(17, 'x') + ell},
        {std::string(30, '\x80'), ell},  // only continuation bytes: nothing whole is left
    };
    for (const Case& c : cases)
        EXPECT_EQ(launcher_setup_clamp_note(c.text.c_str(), 21.0f, ten_per_line), c.want) << c.text;
    EXPECT_EQ(launcher_setup_clamp_note(nullptr, 21.0f, ten_per_line), "");
    // The note is first copied into a 260-byte buffer: a longer one is measured from its first 259.
    std::string seen;
    // The limit is huge and the measure always answers 0, so nothing is cut for height and the
    // string seen is the whole copied note: 260 bytes less the terminator.
    launcher_setup_clamp_note(std::string(400, 'y').c_str(), 1e9f, [&](const std::string& s) {
        seen = s;
        return 0.0f;
    });
    EXPECT_EQ(seen.size(), 259u);

    // The match depends on case and may lie in the middle of the text: "Please Do not close" is a
    // warning, "do not close" is not.
    struct Warn {
        const char* text;
        int warning;
    } warns[] = {{"WARNING: low disk", 1}, {"Please Do not close", 1}, {"DO NOT unplug", 1},
                 {"warning lower case", 0}, {"do not close", 0},      {"", 0}};
    for (const Warn& w : warns)
        EXPECT_EQ(launcher_setup_note_is_warning(w.text) != 0, w.warning != 0) << w.text;
    EXPECT_EQ(launcher_setup_note_is_warning(nullptr), 0);
}

TEST(SetupLinks, OnlyWebAddressesOpen)
{
    EXPECT_TRUE(launcher_setup_link_allowed("https://example.invalid/a"));
    EXPECT_TRUE(launcher_setup_link_allowed("http://example.invalid/a"));
    for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "", "httpsx://a", "ftp://a"})
        EXPECT_FALSE(launcher_setup_link_allowed(bad)) << bad;
    EXPECT_FALSE(launcher_setup_link_allowed(nullptr));
}

// The page a frame shows, and the layout family from the profile name.
TEST_F(SetupWizard, PageAndFamilyDecisions)
{
    init("psx");
    // The rows fix the order of the decisions. An unavailable setup shows nothing even when open;
    // a running job shows progress even when the wizard is closed; the tools page needs both step
    // 0 and an offered toolchain, so without one step 0 already shows the BIOS and disc page.
    struct Case {
        int available, open, busy, toolchain, step;
        int page;
    } cases[] = {
        {0, 1, 0, 1, 0, kSetupPageNone},     {1, 0, 0, 1, 0, kSetupPageNone},
        {1, 0, 1, 1, 0, kSetupPageProgress}, {1, 1, 1, 0, 1, kSetupPageProgress},
        {1, 1, 0, 1, 0, kSetupPageTools},    {1, 1, 0, 1, 1, kSetupPageBiosDisc},
        {1, 1, 0, 0, 0, kSetupPageBiosDisc},
    };
    for (const Case& c : cases) {
        m_->setup_available = static_cast<uint8_t>(c.available);
        m_->setup_wizard_open = static_cast<uint8_t>(c.open);
        m_->setup_job_busy = static_cast<uint8_t>(c.busy);
        m_->toolchain_offered = static_cast<uint8_t>(c.toolchain);
        m_->setup_step = static_cast<uint8_t>(c.step);
        EXPECT_EQ(launcher_setup_page(m_.get()), c.page) << c.available << c.open << c.busy << c.toolchain << c.step;
    }
    m_->setup_job_busy = 0;
    EXPECT_EQ(launcher_setup_page(nullptr), kSetupPageNone);

    // Several spellings lead to one family, in upper, lower and mixed case. "nes" must stay
    // generic although "snes" contains it.
    struct Fam {
        const char* name;
        int family;
    } fams[] = {{"psx", kSetupFamilyDisc},   {"PS1", kSetupFamilyDisc},           {"PlayStation", kSetupFamilyDisc},
                {"gba", kSetupFamilyGba},    {"GameBoyAdvance", kSetupFamilyGba}, {"SNES", kSetupFamilySnes},
                {"sfc", kSetupFamilySnes},   {"supernintendo", kSetupFamilySnes}, {"nes", kSetupFamilyGeneric},
                {"", kSetupFamilyGeneric}};
    // The model only holds a pointer to this local, so changing p.system_id in the loop changes
    // the family at once.
    LauncherSystemProfile p{};
    m_->profile = &p;
    for (const Fam& f : fams) {
        p.system_id = f.name;
        EXPECT_EQ(launcher_setup_family(m_.get()), f.family) << f.name;
    }
    p.system_id = nullptr;
    EXPECT_EQ(launcher_setup_family(m_.get()), kSetupFamilyGeneric);
    // A missing profile gives the same answer as a missing name, and the model no longer points at
    // the local.
    m_->profile = nullptr;
    EXPECT_EQ(launcher_setup_family(m_.get()), kSetupFamilyGeneric);
}

// Headers by confirm-only, regeneration, family and BIOS; labels and the finish tooltip in order.
TEST_F(SetupWizard, HeadersLabelsAndTooltips)
{
    const std::string disc = tree_.write("cwd/game.cue", "x");
    init("psx", disc.c_str());
    // Only its presence matters here, since the test never starts a job. The plus sign below turns
    // the lambda into a plain function pointer, which the choice against nullptr needs.
    auto gen = [](const char*, char*, size_t, char*, size_t, RecompLauncherCProgressFn, void*) { return 1; };
    // The confirm-only headings need a generate hook and no missing sources. Without the hook, or
    // with sources missing, setup is required; a BIOS that needs preparing takes precedence over
    // that heading in the last row.
    struct Case {
        int bios, generate_host, sources_missing, needs_prepare;
        const char* heading;
        const char* note_start;
    } cases[] = {
        {1, 1, 0, 0, "Confirm BIOS and Disc", "This build is already generated."},
        {0, 1, 0, 0, "Confirm Disc", "This build is already ready. Confirm a playable Disc below — the previous"},
        {1, 0, 0, 0, "Setup required", "Test Game needs a Disc to launch."},
        {0, 0, 0, 0, "Setup required", "Test Game needs a playable Disc before you can launch."},
        {1, 1, 1, 0, "Setup required", "Test Game needs a Disc to launch."},
        {1, 1, 1, 1, "Rebuild required for this BIOS", "Test Game was built against a different BIOS."},
    };
    for (const Case& c : cases) {
        m_->bios_offered = static_cast<uint8_t>(c.bios);
        m_->prepare_generate = c.generate_host ? +gen : nullptr;
        m_->prepare_disc = nullptr;
        m_->sources_missing = static_cast<uint8_t>(c.sources_missing);
        m_->bios_needs_prepare = static_cast<uint8_t>(c.needs_prepare);
        lm_copy_text(m_->settings.bios_path, sizeof m_->settings.bios_path, c.needs_prepare ? "/x/scph.bin" : "");
        const SetupHeader h = launcher_setup_header(m_.get());
        EXPECT_EQ(h.heading, c.heading);
        // rfind from position 0 is a test for a prefix, so the rest of the note may change without
        // failing here.
        EXPECT_EQ(h.note.rfind(c.note_start, 0), 0u) << h.note;
    }
    // Null host texts fall back to the defaults.
    m_->bios_needs_prepare = 0;
    m_->settings.bios_path[0] = '\0';
    m_->title = nullptr;
    m_->media_noun = nullptr;
    m_->sources_missing = 1;
    // Both defaults show in one sentence: "this game" for the title and "ROM" for the noun,
    // although the model was set up for psx.
    EXPECT_EQ(launcher_setup_header(m_.get()).note.rfind("this game needs a ROM", 0), 0u);
    EXPECT_EQ(launcher_setup_action_label(m_.get()), "Prepare disc…");
    // The label changes once a rebuild is offered and its hook is set; a label given by the host
    // then wins over both built-in ones.
    m_->rebuild_offered = 1;
    m_->rebuild_game = +gen;
    EXPECT_EQ(launcher_setup_action_label(m_.get()), "Generate & rebuild…");
    m_->setup_action_label = "Build it";
    EXPECT_EQ(launcher_setup_action_label(m_.get()), "Build it");
    m_->setup_action_label = nullptr;
    m_->media_noun = "Disc";

    // The finish button: "Continue" unless confirm-only; the tooltip's first applying reason.
    m_->sources_missing = 0;
    m_->bios_offered = 1;
    // The last row of the table left prepare_generate set, so with no sources missing this counts
    // as confirm-only. Clearing the hook further down is what turns the label into "Continue to
    // launcher".
    EXPECT_EQ(launcher_setup_finish_label(m_.get()), "Confirm BIOS and Disc");
    std::string long_noun(200, 'N');
    m_->media_noun = long_noun.c_str();
    // The label is cut to 63 bytes: 17 for "Confirm BIOS and " and the first 46 of the 200
    // letters.
    EXPECT_EQ(launcher_setup_finish_label(m_.get()).size(), 63u);
    m_->media_noun = "Disc";
    m_->prepare_generate = nullptr;
    EXPECT_EQ(launcher_setup_finish_label(m_.get()), "Continue to launcher");

    // Copied out because the first row below empties rom_path and the later ones need it back.
    const std::string rom = m_->rom_path;
    // The first row has every obstacle at once and each following row removes the one just
    // reported, so the table proves the order of precedence. A failed match counts only while
    // netplay is available, as the row with netplay 0 shows.
    struct Tip {
        bool path;
        int busy, needs_prepare, bios_ok, netplay, match;
        const char* tip;
    } tips[] = {
        {false, 1, 1, 0, 1, 0, "Select a Disc first"},
        {true, 1, 1, 0, 1, 0, "Wait for the current job to finish"},
        {true, 0, 1, 0, 1, 0, "Generate & rebuild with this BIOS first, or switch to OpenBIOS"},
        {true, 0, 0, 0, 1, 0, "BIOS check required"},
        {true, 0, 0, 1, 1, 0, "Disc mount / track layout not accepted"},
        {true, 0, 0, 1, 0, 0, ""},
        {true, 0, 0, 1, 1, 1, ""},
    };
    for (const Tip& t : tips) {
        lm_copy_text(m_->rom_path, sizeof m_->rom_path, t.path ? rom.c_str() : "");
        m_->setup_job_busy = static_cast<uint8_t>(t.busy);
        m_->bios_needs_prepare = static_cast<uint8_t>(t.needs_prepare);
        m_->bios_ok = static_cast<uint8_t>(t.bios_ok);
        m_->netplay_available = static_cast<uint8_t>(t.netplay);
        m_->disc_verdict.netplay_match = t.match;
        EXPECT_EQ(launcher_setup_finish_tooltip(m_.get()), t.tip);
    }
    m_->setup_job_busy = 0;
}

// Whenever the finish button is disabled its tooltip says why: a refused or unrecognised disc, a
// disc set with a missing disc, sources still to generate, a chosen file gone.
TEST_F(SetupWizard, EveryDisabledFinishSaysWhy)
{
    const std::string disc = tree_.write("cwd/game.cue", "x");
    init("psx", disc.c_str());
    m_->bios_offered = 1;
    m_->bios_ok = 1;
    m_->prepare_generate = nullptr;
    m_->netplay_available = 0;
    // The "verified" row would fail for the wrong reason if the file had not been accepted, so the
    // test stops here.
    ASSERT_EQ(m_->rom_set, 1);
    // Verdicts 1 and 2 allow finishing, 0 and 3 do not. Each blocked row spoils one value of the
    // first row, so its tooltip can only come from that value.
    struct Case {
        const char* name;
        int verdict, rom_set, discs, sources_missing;
        const char* tip;
    } cases[] = {
        {"verified", 1, 1, 0, 0, ""},
        {"warnings", 2, 1, 0, 0, ""},
        {"refused", 3, 1, 0, 0, "This Disc was refused (see the checks above); pick another"},
        {"not recognised", 0, 1, 0, 0, "This Disc was not recognised; pick another"},
        {"file gone", 1, 0, 0, 0, "The chosen Disc cannot be opened; browse for it again"},
        {"set incomplete", 1, 1, 2, 0, "Locate every disc of the set first"},
        {"sources missing", 1, 1, 0, 1, "Generate Test Game's sources first"},
    };
    for (const Case& c : cases) {
        m_->disc_verdict.verdict = c.verdict;
        m_->rom_set = static_cast<uint8_t>(c.rom_set);
        m_->disc_count = c.discs;
        m_->sources_missing = static_cast<uint8_t>(c.sources_missing);
        m_->setup_built = 0;
        const std::string tip = launcher_setup_finish_tooltip(m_.get());
        EXPECT_EQ(tip, c.tip) << c.name;
        // The rule to keep when adding a new condition: the button's gate and the tooltip must
        // agree, with an empty tooltip exactly when setup can finish.
        EXPECT_EQ(launcher_model_can_finish_setup(m_.get()) != 0, tip.empty()) << c.name;
    }
    m_->disc_count = 0;
    m_->rom_set = 1;
    m_->sources_missing = 0;
}

// Both pages of every family draw their steps; null and over-long host texts stay in bounds; the
// track-image warning follows a .bin but not a .cue; Quit asks to quit.
TEST_F(SetupWizard, PagesDrawPerFamily)
{
    const std::string cue = tree_.write("cwd/game.cue", "x");
    const std::string bin = tree_.write("cwd/game (Track 1).BIN", "x");
    // A null step1 means the platform has no BIOS row, and the disc row then moves up to number 1,
    // as for snes.
    struct Case {
        const char* platform;
        int bios;
        const char* step1;
        const char* disc_step;
        const char* disc_help;
    } cases[] = {
        {"psx", 1, "1. BIOS (optional)\n", "2. Disc image", "Open redumper"},
        {"gba", 1, "1. GBA BIOS (required)\n", "2. ROM image", "Select your verified Game Boy Advance ROM (.gba)."},
        {"snes", 0, nullptr, "1. ROM image", "Select your Super Nintendo ROM (.sfc / .smc)."},
        {"nes", 1, "1. BIOS\n", "2. ROM image", "Select your game ROM file."},
    };
    // Declared outside the loop because the model keeps a pointer to it while the frames are
    // drawn.
    LauncherSystemProfile profile{};
    for (const Case& c : cases) {
        init("psx", nullptr, c.bios);
        // Starts from the profile that init chose and changes only the name and disc_based, so
        // differences between the pages come from these and the noun.
        profile = *m_->profile;
        profile.system_id = c.platform;
        profile.disc_based = std::strcmp(c.platform, "psx") == 0;
        m_->profile = &profile;
        m_->media_noun = profile.disc_based ? "Disc" : "ROM";
        m_->toolchain_offered = 1;
        m_->setup_step = 0;
        std::string text = frames(2);
        EXPECT_NE(text.find("Build tools"), std::string::npos) << c.platform;
        EXPECT_NE(text.find("Next"), std::string::npos);
        // Skipping is offered only for an update: it is absent here, before the toolchain is
        // marked ready with a newer version found.
        EXPECT_EQ(text.find("Skip for now"), std::string::npos);
        m_->toolchain_ready = m_->toolchain_update_found = 1;
        lm_copy_text(m_->toolchain_latest, sizeof m_->toolchain_latest, "v9");
        text = frame();
        EXPECT_NE(text.find("Toolchain update"), std::string::npos);
        // No installed version was set, so a dash takes its place.
        EXPECT_NE(text.find("Installed: —   Latest: v9"), std::string::npos);
        text = press("Skip for now##tc_skip");
        EXPECT_EQ(m_->setup_step, 1);
        EXPECT_NE(text.find("Setup required"), std::string::npos) << c.platform;
        if (c.step1) {
            EXPECT_NE(text.find(c.step1), std::string::npos) << c.platform;
        }
        EXPECT_NE(text.find(c.disc_step), std::string::npos) << c.platform;
        EXPECT_NE(text.find(c.disc_help), std::string::npos) << c.platform;
        EXPECT_EQ(text.find("Open redumper") != std::string::npos, profile.disc_based != 0) << c.platform;
        EXPECT_NE(text.find("Back"), std::string::npos);
        press("Back");
        EXPECT_EQ(m_->setup_step, 0);
        // Going back must not leave the skipped update recorded, or the tools page would no longer
        // be the one the user left.
        EXPECT_EQ(m_->toolchain_update_skipped, 0);
    }

    // The extension is in capitals on disk, so the track-image check must ignore case.
    init("psx", bin.c_str());
    m_->title = nullptr;
    m_->media_noun = nullptr;
    std::string text = frames(2);
    EXPECT_NE(text.find("You picked a track image (.BIN)"), std::string::npos);
    EXPECT_NE(text.find("this game needs a ROM"), std::string::npos);
    init("psx", cue.c_str());
    text = frames(2);
    EXPECT_EQ(text.find("You picked a track image"), std::string::npos);
    // An over-long chosen path is elided into its buffer.
    std::string deep = "/" + std::string(500, 'd');
    // 501 characters are offered and the copy is bounded by the size of rom_path.
    lm_copy_text(m_->rom_path, sizeof m_->rom_path, deep.c_str());
    text = frame();
    EXPECT_NE(text.find("…"), std::string::npos);
    press("Quit");
    EXPECT_EQ(m_->action, 2);
}

// A toolchain zip is required before Next once automatic download is off.
TEST_F(SetupWizard, ZipRowGatesNext)
{
    init("psx");
    m_->toolchain_offered = 1;
    m_->setup_step = 0;
    m_->toolchain_auto_download = 0;
    m_->toolchain_ready = 0;
    std::string text = frames(2);
    EXPECT_NE(text.find("(none selected)"), std::string::npos);
    EXPECT_FALSE(launcher_model_can_advance_toolchain(m_.get()));
    // Next is disabled, so the press must have no effect and start no job.
    press("Next##tc_next");
    EXPECT_EQ(m_->setup_job_busy, 0);
    // The test never creates this file: having a path chosen is enough to open the gate.
    lm_copy_text(m_->toolchain_zip_path, sizeof m_->toolchain_zip_path, "/tmp/cmake-clang-v1-x.zip");
    text = frame();
    EXPECT_NE(text.find("cmake-clang-v1-x.zip"), std::string::npos);
    EXPECT_TRUE(launcher_model_can_advance_toolchain(m_.get()));
}

// A disc set: the frame replaces the single row, counts what is located and looks for siblings.
TEST_F(SetupWizard, DiscSetFrame)
{
    const std::string d1 = tree_.write("cwd/Game (Disc 1).cue", "x");
    const std::string d2 = (tree_.cwd() / "Game (Disc 2).cue").string();  // missing
    // The entries hold bare pointers into d1 and d2, so both strings must outlive the model's use
    // of the set.
    const RecompLauncherCDisc discs[2] = {{1, nullptr, d1.c_str()}, {2, nullptr, d2.c_str()}};
    init("psx", d1.c_str());
    gi_.discs = discs;
    gi_.disc_count = 2;
    // init zeroes gi_, so the set can only be added afterwards, and the model has to be
    // initialised a second time to take it in. The open flag and the step are then set again.
    launcher_model_init(m_.get(), nullptr, &gi_, d1.c_str());
    m_->setup_wizard_open = 1;
    m_->setup_step = 1;
    ASSERT_EQ(launcher_model_disc_count(m_.get()), 2);
    // Slots are counted from 0, while the discs themselves are numbered from 1.
    launcher_model_set_disc_path(m_.get(), 0, d1.c_str());
    std::string text = frames(2);
    EXPECT_NE(text.find("Disc images (2)"), std::string::npos);
    EXPECT_NE(text.find("1 of 2 located"), std::string::npos);
    // The newline matters: it matches the single row's exact title and not a longer one such as
    // "Disc images (2)".
    EXPECT_EQ(text.find("2. Disc image\n"), std::string::npos);
    // Disc 2 is not on disk yet, so the search has to come back empty and say so.
    press("Find other discs");
    EXPECT_STREQ(m_->job_text, "No sibling disc images found next to the one you picked -- browse for them.");
    // Once every disc is there the count turns good and the search is disabled.
    tree_.write("cwd/Game (Disc 2).cue", "x");
    launcher_model_set_disc_path(m_.get(), 1, d2.c_str());
    // Emptied so that the last check can tell a disabled search, which writes nothing, from one
    // that ran and left a message.
    m_->job_text[0] = '\0';
    text = frame();
    EXPECT_NE(text.find("2 of 2 located"), std::string::npos);
    press("Find other discs");
    EXPECT_EQ(m_->job_text[0], '\0');
}

// A job runs: only the progress dialog shows, its note clipped to two lines and its bar moving;
// the failed job's error comes back in the wizard, which reopens, and nothing is left half-done.
TEST_F(SetupWizard, ProgressDialogOverAFailingJob)
{
    const std::string cue = tree_.write("cwd/game.cue", "x");
    init("psx", cue.c_str());
    m_->prepare_generate = failing_generate;
    m_->generate_offered = 1;
    m_->sources_missing = 1;
    frames(2);
    ASSERT_TRUE(popup_open("First-run setup"));
    g_job_calls = 0;
    // The label is asked of the model, so the press follows whatever wording its present state
    // gives.
    std::string text = press(launcher_setup_action_label(m_.get()).c_str());
    // On a slow machine the 30 ms job may be over before both frames are drawn, so the dialog is
    // checked only while the job still runs.
    if (m_->setup_job_busy) {
        EXPECT_TRUE(popup_open("Setup progress"));
        EXPECT_FALSE(popup_open("First-run setup"));
        EXPECT_NE(text.find("Please wait — Test Game is working. Do not close this window."), std::string::npos);
        EXPECT_EQ(text.find("Setup required"), std::string::npos);
    }
    // Nothing here polls the job directly; drawing frames is what must clear the busy flag. The
    // count covers a job not yet begun, and 200 rounds keep a stuck one from hanging the test.
    for (int i = 0; i < 200 && (m_->setup_job_busy || g_job_calls == 0); ++i) {
        text = frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(g_job_calls, 1);
    EXPECT_EQ(m_->setup_job_busy, 0);
    // One frame to close the progress dialog and reopen the wizard, another for its content.
    text = frames(2);
    EXPECT_FALSE(popup_open("Setup progress"));
    EXPECT_TRUE(popup_open("First-run setup"));
    EXPECT_NE(text.find("The disc image could not be read."), std::string::npos) << text;
    EXPECT_EQ(m_->setup_built, 0);

    // Drawn straight over a busy record: long warning note, no fraction.
    m_->setup_job_busy = 1;
    // 255 characters, so the note still fits the 260-byte copy and any shortening comes from the
    // two-line limit.
    std::string note = "DO NOT unplug. " + std::string(240, 'w');
    lm_copy_text(m_->job_text, sizeof m_->job_text, note.c_str());
    m_->job_progress = -1.0f;
    m_->job_title[0] = '\0';
    ImGuiIO& io = ImGui::GetIO();
    for (int i = 0; i < 2; ++i) {
        ImGui::NewFrame();
        ImGui::Begin("test");
        const std::string log = (tree_.root() / "progress.log").string();
        // ImGui appends to an existing log, so without this the second round would also read the
        // first round's text.
        std::filesystem::remove(log);
        ImGui::LogToFile(-1, log.c_str());
        draw_setup_progress_modal(m_.get(), &theme_);
        // Closes the log, so that the read on the next line gets the complete text.
        ImGui::LogFinish();
        text = launcher_test::TempTree::read(log);
        ImGui::End();
        ImGui::Render();
    }
    (void)io;
    EXPECT_NE(text.find("Setup"), std::string::npos);
    EXPECT_NE(text.find("…"), std::string::npos);
    EXPECT_EQ(text.find(note), std::string::npos);
    // Cleared because no job ever ran; otherwise TearDown would poll for its result.
    m_->setup_job_busy = 0;
}

}  // namespace

namespace {

// While the embedded browser is open the wizard is 720 wide and shows only the browser; its answer
// lands in the model and the page comes back at 640.
TEST_F(SetupWizard, EmbeddedBrowserReplacesThePage)
{
    const std::string cue = tree_.write("cwd/picked.cue", "x");
    init("psx");
    frames(2);
    PickRequest r;
    r.mode = 0;
    r.title = "Select Disc";
    r.patterns = {"*.cue"};
    // Names a file rather than a folder; the browser must open where that file is, since its name
    // is looked for in the frame below.
    r.default_path = cue;
    r.embedded = true;
    std::string answer = "none";
    // Null means that the user cancelled. The callback writes to a local, so the request must be
    // finished before the test returns.
    r.on_pick = [&](const char* path) { answer = path ? path : "cancelled"; };
    open_builtin_picker(m_.get(), std::move(r));
    std::string text = frames(3);
    ImGuiWindow* w = ImGui::FindWindowByName("First-run setup");
    // Stops the test here, because the window is dereferenced below. The pointer stays good for
    // the final width check, as ImGui keeps a window for the life of its context.
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Size.x, 720.0f);
    EXPECT_EQ(text.find("Setup required"), std::string::npos);
    EXPECT_EQ(text.find("Quit"), std::string::npos);
    EXPECT_NE(text.find("picked.cue"), std::string::npos);
    // Ends the browser as if the file had been chosen. The callback runs within this call, so the
    // answer can be checked without drawing a frame.
    builtin_picker_finish(cue.c_str());
    EXPECT_EQ(answer, cue);
    text = frames(3);
    EXPECT_NE(text.find("Setup required"), std::string::npos);
    EXPECT_EQ(w->Size.x, 640.0f);
}

}  // namespace
