// File requests and the built-in browser over real temporary trees: the listing, filter and save
// rules as plain functions, the request's one answer through a stand-in zenity on PATH or through
// the browser, and the folder links.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "launcher/file_pick.h"
#include "launcher/launcher_ui.h"
#include "launcher_test_util.h"

namespace {

namespace fs = std::filesystem;

class FilePick : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/velmora-file-pick-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        chmod(root_.c_str(), 0755);
        tools_ = root_ / "tools";
        fs::create_directories(tools_);
        saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        if (const char* h = std::getenv("HOME"))
            saved_home_ = h;
        setenv("PATH", tools_.c_str(), 1);
        unsetenv("RECOMP_DISC_HINT");
        unsetenv("RECOMP_APPIMAGE_PATH");
        g_native_picker_failed = 0;
        model_ = std::make_unique<LauncherModel>();
    }
    void TearDown() override
    {
        // Replacing the request drops its callback uncalled: the cases' callbacks capture locals.
        open_builtin_picker(nullptr, PickRequest{});
        builtin_picker_finish(nullptr);
        setenv("PATH", saved_path_.c_str(), 1);
        if (saved_home_)
            setenv("HOME", saved_home_->c_str(), 1);
        unsetenv("RECOMP_DISC_HINT");
        unsetenv("RECOMP_APPIMAGE_PATH");
        g_native_picker_failed = 0;
        std::error_code ec;
        fs::permissions(root_ / "locked", fs::perms::owner_all, ec);
        fs::remove_all(root_, ec);
    }

    std::string touch(const std::string& rel) const
    {
        const fs::path p = root_ / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
        return p.string();
    }
    void zenity(const std::string& answer, int status) const
    {
        const fs::path script = tools_ / "zenity";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s' '" << answer << "'\nexit " << status << "\n";
        chmod(script.c_str(), 0755);
    }
    static std::vector<std::string> names(const std::vector<PickerEntry>& entries)
    {
        std::vector<std::string> out;
        for (const PickerEntry& e : entries)
            out.push_back((e.is_folder ? "d:" : "") + e.path.filename().string());
        return out;
    }

    fs::path root_, tools_;
    std::string saved_path_;
    std::optional<std::string> saved_home_;
    std::unique_ptr<LauncherModel> model_;
};

TEST_F(FilePick, PatternsMatchWithoutRegardToCase)
{
    struct Case {
        std::vector<std::string> patterns;
        const char* name;
        bool want;
    } cases[] = {
        {{}, "anything", true},
        {{"*.cue"}, "Game.CUE", true},
        {{"*.CUE"}, "game.cue", true},
        {{"*.cue"}, "game.cue.bak", false},
        {{"*.cue"}, "cue", false},
        {{"*.bin", "*.cue"}, "x.cue", true},
        {{"*"}, "README", true},
        {{"*.*"}, "README", true},
        {{""}, "README", true},
        {{"SYSTEM.CNF"}, "system.cnf", true},
        {{"SYSTEM.CNF"}, "xsystem.cnf", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(launcher_picker_pattern_matches(c.patterns, c.name), c.want) << c.name;
}

// Folders first, then names compared byte-wise in lower case (a prefix before its longer names);
// links followed, broken links and loops left out; odd names listed as they are.
TEST_F(FilePick, ListingSortsFiltersAndSkipsWhatCannotBeRead)
{
    const fs::path d = root_ / "list";
    for (const char* f : {"b.CUE", "a.cue", "A.cue2", "a.cue.txt", "Zeta.cue", "readme.txt", "line\nbreak.cue",
                          "bad\xff\xfe.cue", "ab.cue"})
        touch("list/" + std::string(f));
    fs::create_directories(d / "Sub");
    fs::create_directories(d / "alpha");
    fs::create_symlink(d / "alpha", d / "linkdir");
    fs::create_symlink(d / "a.cue", d / "link.cue");
    fs::create_symlink(d / "missing.cue", d / "broken.cue");
    fs::create_symlink(d / "loop2.cue", d / "loop1.cue");
    fs::create_symlink(d / "loop1.cue", d / "loop2.cue");

    std::vector<PickerEntry> out;
    ASSERT_TRUE(launcher_picker_list(d, 0, {"*.cue"}, out));
    EXPECT_EQ(names(out), (std::vector<std::string>{"d:alpha", "d:linkdir", "d:Sub", "a.cue", "ab.cue", "b.CUE",
                                                    "bad\xff\xfe.cue", "line\nbreak.cue", "link.cue", "Zeta.cue"}));
    ASSERT_TRUE(launcher_picker_list(d, 2, {"*.cue"}, out));
    EXPECT_EQ(names(out), (std::vector<std::string>{"d:alpha", "d:linkdir", "d:Sub"}));
    ASSERT_TRUE(launcher_picker_list(d, 1, {}, out));
    EXPECT_EQ(out.size(), 3u + 10u);  // every folder and file but the broken and looping links

    EXPECT_FALSE(launcher_picker_list(root_ / "nowhere", 0, {}, out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(launcher_picker_list(d / "a.cue", 0, {}, out));
}

// Run as another user so permissions hold even for root: a folder that cannot be read fails to list,
// and a folder beside it that cannot be read is still listed as a folder.
TEST_F(FilePick, UnreadableFolderIsReportedNotListed)
{
    touch("open/inside.cue");
    fs::create_directories(root_ / "open" / "locked");
    fs::create_directories(root_ / "locked");
    chmod((root_ / "open").c_str(), 0755);
    chmod((root_ / "locked").c_str(), 0);
    chmod((root_ / "open" / "locked").c_str(), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(10);
        std::vector<PickerEntry> out;
        if (launcher_picker_list(root_ / "locked", 0, {}, out))
            _exit(11);
        if (!launcher_picker_list(root_ / "open", 0, {}, out) || out.size() != 2 || !out[0].is_folder)
            _exit(12);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(FilePick, SaveTargetsAndUp)
{
    fs::create_directories(root_ / "cards" / "sub");
    const std::string folder = (root_ / "cards").string();
    struct Case {
        std::string name;
        int want;
        std::string target;
    } cases[] = {
        {"", kSaveTargetNoName, ""},
        {"sub/", kSaveTargetNoName, ""},
        {"a.mcd", kSaveTargetOk, folder + "/a.mcd"},
        {"sub/b.mcd", kSaveTargetOk, folder + "/sub/b.mcd"},
        {"nosub/b.mcd", kSaveTargetNoFolder, ""},
        {(root_ / "abs.mcd").string(), kSaveTargetOk, (root_ / "abs.mcd").string()},
        // Two leading separators: used as typed, not appended to the folder.
        {"/" + (root_ / "net.mcd").string(), kSaveTargetOk, "/" + (root_ / "net.mcd").string()},
        {"C:/cards/x.mcd", kSaveTargetNoFolder, ""},
    };
    for (const Case& c : cases) {
        std::string target = "stale";
        EXPECT_EQ(launcher_picker_save_target(folder, c.name, target), c.want) << c.name;
        EXPECT_EQ(target, c.target) << c.name;
    }
    EXPECT_EQ(launcher_picker_parent("/"), "/");
    EXPECT_EQ(launcher_picker_parent("/a/b"), "/a");
    EXPECT_EQ(launcher_picker_parent("/a/b/"), "/a");
    EXPECT_EQ(launcher_picker_parent("/a"), "/");
    EXPECT_EQ(launcher_picker_parent("rel"), "");
}

// The desktop dialog answers at once; without one the same request moves into the browser and is
// answered there, once.
TEST_F(FilePick, RequestsAnswerOnceThroughTheirCallback)
{
    const std::string disc = touch("discs/game.cue");
    std::vector<std::string> answers;
    auto record = [&answers](const char* p) { answers.push_back(p ? p : "(null)"); };

    zenity(disc + "\n", 0);
    ui_pick_file(model_.get(), "Pick", {"*.cue"}, "Disc image", record);
    zenity("", 1);
    ui_pick_file(model_.get(), "Pick", {"*.cue"}, "Disc image", record);
    EXPECT_EQ(answers, (std::vector<std::string>{disc, "(null)"}));
    EXPECT_FALSE(builtin_picker_open());

    // A program that fails to run: the browser takes the request and the game panel's note shows.
    zenity("", 5);
    answers.clear();
    ui_pick_file(model_.get(), "Pick", {"*.cue"}, "Disc image", record);
    EXPECT_TRUE(g_native_picker_failed);
    ASSERT_TRUE(builtin_picker_open());
    EXPECT_EQ(builtin_picker_view().title, "Pick");
    EXPECT_EQ(builtin_picker_view().filter_label, "Disc image");
    EXPECT_TRUE(answers.empty());

    // No program at all: the browser opens without the failure flag; a mode outside 0..2 skips the
    // dialog and counts as a failure.
    fs::remove(tools_ / "zenity");
    g_native_picker_failed = 0;
    ui_pick_folder(model_.get(), nullptr, record);
    EXPECT_FALSE(g_native_picker_failed);
    EXPECT_EQ(builtin_picker_view().title, "Select folder");
    EXPECT_TRUE(answers.empty()) << "the replaced request's callback is dropped uncalled";
    zenity(disc + "\n", 0);
    PickRequest odd;
    odd.mode = 7;
    odd.on_pick = record;
    ui_pick(model_.get(), std::move(odd));
    EXPECT_TRUE(g_native_picker_failed);
    EXPECT_TRUE(builtin_picker_open());

    // The answer comes after the browser closed, so the callback may open the next request.
    fs::remove(tools_ / "zenity");
    bool was_open = true;
    PickRequest first;
    first.mode = 2;
    first.default_path = (root_ / "discs").string();
    first.on_pick = [&](const char* p) {
        was_open = builtin_picker_open();
        answers.push_back(p ? p : "(null)");
        ui_pick_file(model_.get(), "Next", {}, nullptr, record);
    };
    ui_pick(model_.get(), std::move(first));
    builtin_picker_press_action();
    EXPECT_FALSE(was_open);
    EXPECT_EQ(answers, (std::vector<std::string>{(root_ / "discs").string()}));
    EXPECT_TRUE(builtin_picker_open());
    EXPECT_EQ(builtin_picker_view().title, "Next");
    builtin_picker_finish(nullptr);
    EXPECT_EQ(answers.back(), "(null)");
    EXPECT_EQ(answers.size(), 2u);
    builtin_picker_finish(nullptr);  // closed: nothing more is answered
    EXPECT_EQ(answers.size(), 2u);
}

// Where the browser starts: the request's path, the chosen disc, the AppImage's folder, HOME, the
// working folder; a file start preselects the file in the open and save modes only.
TEST_F(FilePick, StartPlaceFollowsTheOrder)
{
    const std::string chosen = touch("rom/game.cue");
    const std::string hint = touch("hint/other.cue");
    touch("app/Game.AppImage");
    fs::create_directories(root_ / "home");
    setenv("HOME", (root_ / "home").c_str(), 1);
    auto start = [&](int mode, const std::string& def) {
        PickRequest r;
        r.mode = mode;
        r.default_path = def;
        open_builtin_picker(model_.get(), std::move(r));
        const BuiltinPickerView v = builtin_picker_view();
        return v.folder + "|" + v.name;
    };
    std::snprintf(model_->rom_path, sizeof model_->rom_path, "%s", chosen.c_str());
    setenv("RECOMP_APPIMAGE_PATH", (root_ / "app/Game.AppImage").c_str(), 1);
    EXPECT_EQ(start(0, hint), (root_ / "hint").string() + "|" + hint);
    EXPECT_EQ(start(2, hint), (root_ / "hint").string() + "|");
    EXPECT_EQ(start(1, (root_ / "missing.mcd").string()), (root_ / "rom").string() + "|" + chosen);
    model_->rom_path[0] = '\0';
    EXPECT_EQ(start(0, ""), (root_ / "app").string() + "|");
    setenv("RECOMP_APPIMAGE_PATH", (root_ / "gone/Game.AppImage").c_str(), 1);
    EXPECT_EQ(start(0, ""), (root_ / "home").string() + "|");
    unsetenv("HOME");
    EXPECT_EQ(start(0, ""), fs::current_path().string() + "|");
    setenv("HOME", (root_ / "nowhere").c_str(), 1);
    EXPECT_EQ(start(0, ""), fs::current_path().string() + "|");

    // The disc request starts at the chosen disc, else at RECOMP_DISC_HINT when that is a file.
    PickRequest r;
    std::snprintf(model_->rom_path, sizeof model_->rom_path, "%s", (root_ / "deleted.cue").c_str());
    setenv("RECOMP_DISC_HINT", hint.c_str(), 1);
    static const char* const kPats[] = {"*.cue", nullptr, "*.bin"};
    rom_pick_request(r, model_.get(), "", kPats, 3, nullptr, true);
    EXPECT_EQ(r.default_path, hint);
    EXPECT_EQ(r.title, "Select game file");
    EXPECT_EQ(r.patterns, (std::vector<std::string>{"*.cue", "*.bin"}));
    EXPECT_TRUE(r.embedded);
    setenv("RECOMP_DISC_HINT", (root_ / "hint").c_str(), 1);
    rom_pick_request(r, model_.get(), "T", kPats, 1, "Disc", false);
    EXPECT_EQ(r.default_path, "");
}

// The action button's rules in each mode, with the message each refusal leaves.
TEST_F(FilePick, ActionButtonRules)
{
    const std::string existing = touch("cards/full.mcd");
    touch("cards/notes.txt");
    std::vector<std::string> answers;
    auto record = [&answers](const char* p) { answers.push_back(p ? p : "(null)"); };
    auto open = [&](int mode, const std::string& def, std::vector<std::string> pats, std::string label) {
        PickRequest r;
        r.mode = mode;
        r.default_path = def;
        r.patterns = std::move(pats);
        r.filter_label = std::move(label);
        r.on_pick = record;
        open_builtin_picker(model_.get(), std::move(r));
    };

    // Saving over a file takes two presses; an edit in between asks for both again.
    open(1, (root_ / "cards").string(), {"*.mcd"}, "Memory card file (.mcd)");
    builtin_picker_edit_name("full.mcd");
    builtin_picker_press_action();
    EXPECT_TRUE(builtin_picker_view().overwrite_armed);
    EXPECT_EQ(builtin_picker_view().message, "That file already exists. Press Overwrite to replace it.");
    builtin_picker_edit_name("full.mcd");
    EXPECT_FALSE(builtin_picker_view().overwrite_armed);
    builtin_picker_press_action();
    EXPECT_TRUE(answers.empty());
    builtin_picker_press_action();
    EXPECT_EQ(answers, (std::vector<std::string>{existing}));

    open(1, (root_ / "cards").string(), {}, "");
    builtin_picker_edit_name("");
    builtin_picker_press_action();
    EXPECT_EQ(builtin_picker_view().message, "Type a file name to save as.");
    builtin_picker_edit_name("nosuch/new.mcd");
    builtin_picker_press_action();
    EXPECT_EQ(builtin_picker_view().message, "That folder does not exist.");
    builtin_picker_edit_name("new.mcd");
    builtin_picker_press_action();
    EXPECT_EQ(answers.back(), (root_ / "cards/new.mcd").string());

    // Open mode wants an existing file that passes the filter.
    open(0, (root_ / "cards").string(), {"*.mcd"}, "Memory card file (.mcd)");
    builtin_picker_edit_name((root_ / "cards/notes.txt").c_str());
    builtin_picker_press_action();
    EXPECT_EQ(builtin_picker_view().message, "Select an existing file matching: Memory card file (.mcd)");
    open(0, (root_ / "cards").string(), {"*.mcd"}, "");
    builtin_picker_edit_name((root_ / "cards/gone.mcd").c_str());
    builtin_picker_press_action();
    EXPECT_EQ(builtin_picker_view().message, "Select an existing file of the right type.");
    // A file deleted after it was chosen is refused at the press.
    builtin_picker_edit_name(existing.c_str());
    fs::remove(existing);
    builtin_picker_press_action();
    EXPECT_TRUE(builtin_picker_open());

    // A name too long for its field is refused with a message, never cut.
    const std::string before = builtin_picker_view().name;
    builtin_picker_edit_name(("/" + std::string(2000, 'n')).c_str());
    EXPECT_EQ(builtin_picker_view().name, before);
    EXPECT_EQ(builtin_picker_view().message, "That path is too long for this field.");

    open(2, (root_ / "cards").string(), {}, "");
    unsetenv("HOME");
    open(2, "", {}, "");
    builtin_picker_press_action();
    EXPECT_EQ(answers.back(), fs::current_path().string()) << "the cwd is an existing folder";
}

// The ready-made requests: what the dialog is asked, and what an answer or a cancel changes.
TEST_F(FilePick, DiscSlotAndBiosRequests)
{
    launcher_test::TempTree tree;
    RecompLauncherCGameInfo gi{};
    gi.platform = "psx";
    gi.media_noun = "Disc";
    launcher_model_init(model_.get(), nullptr, &gi, nullptr);
    const std::string disc = touch("discs/game.cue");
    const std::string bios = touch("bios/scph.bin");
    const fs::path log = root_ / "args";
    auto dialog = [&](const std::string& answer, int status) {
        const fs::path script = tools_ / "zenity";
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << log.string()
                              << "'\nprintf '%s' '" << answer << "'\nexit " << status << "\n";
        chmod(script.c_str(), 0755);
    };
    auto args = [&] {
        std::ifstream f(log);
        return std::string(std::istreambuf_iterator<char>(f), {});
    };

    static const char* const kDisc[] = {"*.cue", "*.chd"};
    dialog("", 1);
    request_rom_picker(model_.get(), "Select Disc", kDisc, 2, "Disc image", false);
    EXPECT_EQ(model_->rom_set, 0);
    EXPECT_NE(args().find("--file-filter=Disc image | *.cue *.chd"), std::string::npos) << args();
    dialog(disc + "\n", 0);
    request_rom_picker(model_.get(), "Select Disc", kDisc, 2, "Disc image", false);
    EXPECT_STREQ(model_->rom_path, disc.c_str());

    // Without BIOS patterns of the game the request filters on the common BIOS files.
    dialog("", 1);
    request_bios_picker(model_.get(), nullptr, false);
    EXPECT_NE(args().find("--title=Select BIOS file\n--file-filter=BIOS image (.bin .rom) | *.bin *.rom"),
              std::string::npos)
        << args();
    EXPECT_STREQ(model_->settings.bios_path, "");
    dialog(bios + "\n", 0);
    request_bios_picker(model_.get(), "", false);
    EXPECT_STREQ(model_->settings.bios_path, bios.c_str());

    // Through the built-in browser: an answer too long for the disc field is refused whole, a file
    // chosen there is taken.
    fs::remove(tools_ / "zenity");
    request_rom_picker(model_.get(), nullptr, kDisc, 2, nullptr, false);
    ASSERT_TRUE(builtin_picker_open());
    EXPECT_EQ(builtin_picker_view().title, "Select game file");
    EXPECT_EQ(builtin_picker_view().name, disc) << "starts at the chosen disc";
    builtin_picker_finish(("/" + std::string(600, 'x') + ".cue").c_str());
    EXPECT_STREQ(model_->rom_path, disc.c_str());
    const std::string other = touch("discs/other.cue");
    request_rom_picker(model_.get(), nullptr, kDisc, 2, nullptr, false);
    builtin_picker_edit_name(other.c_str());
    builtin_picker_press_action();
    EXPECT_STREQ(model_->rom_path, other.c_str());
}

TEST(FolderLinks, PathUrlsAndFolderChecks)
{
    struct Case {
        const char* path;
        const char* url;
    } cases[] = {
        {"/home/me", "file:///home/me"},
        {"/home/me/My Mods", "file:///home/me/My%20Mods"},
        {"/m\xc3\xa9/\xe3\x81\x82", "file:///m%C3%A9/%E3%81%82"},
        {"/a:b/c", "file:///a%3Ab/c"},
        {"/a/./b/../c", "file:///a/c"},
        {"//server/share", "file://server/share"},
        {"\\\\server\\share", "file://server/share"},
        {"C:\\Games\\My Mods", "file:///C:/Games/My%20Mods"},
        {"C:x", "file:///C%3Ax"},
        {"rel/x~y_z-w.v", "file:///rel/x~y_z-w.v"},
        {"/100%", "file:///100%25"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(launcher_directory_path_url(c.path), c.url) << c.path;

    char tmpl[] = "/tmp/velmora-folder-link-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = fs::path(tmpl) / "My Mods";
    fs::create_directories(dir);
    std::ofstream(dir / "file.txt") << "x";
    std::string url = "stale", error = "stale";
    EXPECT_TRUE(launcher_directory_url(dir.c_str(), url, error));
    EXPECT_EQ(url, "file://" + std::string(tmpl) + "/My%20Mods");
    EXPECT_EQ(error, "");
    for (const std::string& bad : {std::string(), (dir / "file.txt").string(), (dir / "missing").string()}) {
        EXPECT_FALSE(launcher_directory_url(bad.c_str(), url, error)) << bad;
        EXPECT_EQ(url, "");
        EXPECT_EQ(error, bad.empty() ? "No folder selected." : "The selected folder does not exist.") << bad;
    }
    EXPECT_FALSE(launcher_directory_url(nullptr, url, error));
    EXPECT_EQ(error, "No folder selected.");
    fs::remove_all(tmpl);
}

}  // namespace
