// The lobby room's mods dialogs: the plan rules as plain functions, the host's feature switches over
// a C test provider (with a stand-in dialog program on PATH for the file prompt), the guest's plan over
// a scripted netplay table, hostile lobby-mod records, and the "Mod files needed" prompt's return.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "input/runtime_ui.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ui.h"
#include "launcher/mod_screens.h"
#include "launcher/netplay_ui.h"
#include "launcher_test_util.h"
#include "logged_frame.h"
#include "headless_imgui.h"

namespace {

namespace fs = std::filesystem;

// Taking the array by reference lets N come from the field itself, so snprintf cuts a long string
// to fit and still writes the terminator. A plain char pointer does not compile here, which keeps
// a wrong size from slipping in.
template <size_t N>
void put(char (&dst)[N], const std::string& s)
{
    std::snprintf(dst, N, "%s", s.c_str());
}

// The value-initialised record leaves each field not set here at zero. The version is fixed at
// "1.2" and is separate from status, so a test that expects a status text has to pass it. The
// features argument names the feature ids that the missing-files prompt looks up with the
// provider, as "music" does further down.
RecompLauncherCNetplayLobbyMod lobby_mod(const char* id, const char* name, int installed, const char* status = "",
                                         const char* features = "")
{
    RecompLauncherCNetplayLobbyMod m{};
    put(m.id, id);
    put(m.name, name);
    put(m.version, "1.2");
    put(m.status, status);
    put(m.features, features);
    m.installed = installed;
    return m;
}

// The netplay side and the provider in one script; every call that acts is logged.
struct World {
    // Netplay.
    int is_host = 0;
    // Both lobby_mods_count and lobby_mods_get read this list, so a test that replaces it changes
    // the count and the rows together on the next frame.
    std::vector<RecompLauncherCNetplayLobbyMod> plan;
    // INT_MIN means "no override", because zero and negative counts are themselves values worth
    // scripting. With -5 here the table reports -5; with INT_MIN it reports the size of plan.
    int plan_count_override = INT_MIN;
    // While this is set, lobby_mods_get answers 1 for whatever index it is given and ignores plan,
    // so the count override alone decides how many records a reader asks for.
    bool hostile_records = false;
    // This is answered on its own and never derived from plan. A test can therefore list two mods
    // that are not installed and still report 0 missing, which shows that the dialog's texts
    // follow this number and not the rows.
    int missing = 0;
    // Values from 0 to 99 count as a running transfer; -1 is the idle default and 100 is finished.
    // The controls in the guest's dialog switch on that range.
    int progress = -1;
    int can_download = 1;
    int download_result = 0;
    // Progress by plan row. A row beyond the end of this list reads as -1, so tests only fill in
    // the rows they care about.
    std::vector<int> row_progress;
    int row_result = 0;
    std::string failed;
    // Provider.
    std::vector<RecompLauncherCModFeature> features;
    std::vector<RecompLauncherCModResource> resources;  // of every feature
    // The provider hands out a pointer into this string, so the pointer holds only until the text
    // is changed. Clearing it makes the launcher fall back to its own message.
    std::string error = "the provider says no";
    int enable_ok = 1;
    // The order of entries is part of what the tests check. Tests clear it between presses so that
    // each expectation names just the calls of one action.
    std::vector<std::string> calls;
};
// The callbacks are lambdas without captures, as plain function pointers require, and they ignore
// their context argument, so the script has to be reachable through a global. It points at the
// running fixture's World from SetUp to TearDown; W() dereferences it unchecked, so no callback
// may run outside that span.
World* g_world = nullptr;
World& W() { return *g_world; }

// Slots not assigned here stay null from the value-initialisation, and the launcher has to cope
// with that. The two row download slots are left out on purpose of this table and added by
// with_row_downloads, so most tests run without them.
RecompLauncherCNetplayCallbacks netplay_table()
{
    RecompLauncherCNetplayCallbacks t{};
    t.in_lobby = [](void*) { return 1; };
    t.is_host = [](void*) { return W().is_host; };
    t.push_match_caps_cb = [](void*) {
        W().calls.push_back("push_match_caps");
        return 1;
    };
    t.lobby_mods_count = [](void*) {
        return W().plan_count_override != INT_MIN ? W().plan_count_override : int(W().plan.size());
    };
    t.lobby_mods_get = [](void*, int i, RecompLauncherCNetplayLobbyMod* out) {
        // Even rows are filled with 'A' and odd rows with newlines. The same bytes land in the
        // integer fields, so installed becomes a large non-zero number instead of 0 or 1.
        if (W().hostile_records) {
            // Every byte set, no terminator anywhere, absurd flags.
            std::memset(out, i % 2 ? '\n' : 'A', sizeof *out);
            return 1;
        }
        // An index outside plan answers 0 and leaves the caller's record untouched, so a reader
        // must not use the record without looking at the result.
        if (i < 0 || i >= int(W().plan.size()))
            return 0;
        *out = W().plan[size_t(i)];
        return 1;
    };
    t.lobby_mods_missing = [](void*) { return W().missing; };
    t.lobby_mods_download = [](void*) {
        W().calls.push_back("lobby_mods_download");
        return W().download_result;
    };
    t.lobby_mods_can_download = [](void*) { return W().can_download; };
    t.mod_xfer_progress = [](void*) { return W().progress; };
    t.mod_xfer_cancel = [](void*) { W().calls.push_back("mod_xfer_cancel"); };
    // The text is written in both cases, but only a non-empty one returns 1. Failure is scripted
    // apart from progress, so the failed line can be shown while progress says idle.
    t.mod_xfer_failed = [](void*, char* out, size_t size) {
        std::snprintf(out, size, "%s", W().failed.c_str());
        return W().failed.empty() ? 0 : 1;
    };
    return t;
}

// Besides adding the slots for the row tests, this puts them back after a test has set one to
// null, because it assigns both again.
void with_row_downloads(RecompLauncherCNetplayCallbacks* t)
{
    t->lobby_mod_download_one = [](void*, int i) {
        W().calls.push_back("lobby_mod_download_one " + std::to_string(i));
        return W().row_result;
    };
    // The cast to size_t turns a negative index into a huge one, so a single comparison rejects
    // both ends: row -1 and a row past the list both give -1, which means no download.
    t->lobby_mod_download_state = [](void*, int i) {
        return size_t(i) < W().row_progress.size() ? W().row_progress[size_t(i)] : -1;
    };
}

// A provider whose state is World's features and resources. Enabling a feature or choosing a path
// writes back into those lists, so the next frame draws the result of the previous press just as
// it would with a real provider.
RecompLauncherCModProvider provider()
{
    RecompLauncherCModProvider p{};
    p.error = [](void*) { return W().error.c_str(); };
    p.feature_count = [](void*) { return int(W().features.size()); };
    p.feature_get = [](void*, int i, RecompLauncherCModFeature* out) {
        if (i < 0 || i >= int(W().features.size()))
            return 0;
        *out = W().features[size_t(i)];
        return 1;
    };
    p.feature_enable = [](void*, const char* pkg, const char* feat, int on) {
        // The call is logged before the refusal is decided, so a refused switch still appears in
        // the log. Tests use that to tell "asked and refused" from "never asked".
        W().calls.push_back(std::string(on ? "on " : "off ") + pkg + "/" + feat);
        if (!W().enable_ok)
            return 0;
        // The stored flag makes the next press of the same switch ask for the opposite. After a
        // refusal the flag is unchanged, so a second press on an enabled feature logs "off" again.
        for (RecompLauncherCModFeature& f : W().features)
            if (std::strcmp(f.package_id, pkg) == 0 && std::strcmp(f.id, feat) == 0)
                f.enabled = on;
        return 1;
    };
    // One numeric option at index 0 is offered for any feature, whatever its ids. Whether it is
    // drawn depends on the feature's option_count, which stays 0 unless a test raises it.
    p.feature_option_get = [](void*, const char*, const char*, int i, RecompLauncherCModOption* out) {
        if (i != 0)
            return 0;
        put(out->id, "scale");
        put(out->label, "Hud scale");
        put(out->value, "2");
        out->type = 2;
        out->min = 1;
        out->max = 4;
        out->step = 1;
        return 1;
    };
    // The package and feature ids are ignored here and in the getter, so each feature seems to
    // need the whole list. A test that wants exact prompts should keep just one feature or plan
    // entry in play.
    p.feature_resource_count = [](void*, const char*, const char*) { return int(W().resources.size()); };
    p.feature_resource_get = [](void*, const char*, const char*, int i, RecompLauncherCModResource* out) {
        if (i < 0 || i >= int(W().resources.size()))
            return 0;
        *out = W().resources[size_t(i)];
        return 1;
    };
    // Storing the path makes the resource count as chosen from then on. A test that wants the same
    // file to be missing again has to empty the path itself.
    p.feature_resource_set_path = [](void*, const char*, const char*, const char* id, const char* path) {
        W().calls.push_back(std::string("path ") + id + "=" + path);
        for (RecompLauncherCModResource& r : W().resources)
            if (std::strcmp(r.id, id) == 0)
                put(r.path, path);
        return 1;
    };
    return p;
}

// The package name is built from its id: "pk" becomes "pk pack", and with the fixed version the
// dialog shows "(pk pack 2.0)".
RecompLauncherCModFeature feature(const char* pkg, const char* id, const char* name, bool enabled)
{
    RecompLauncherCModFeature f{};
    put(f.package_id, pkg);
    put(f.package_name, std::string(pkg) + " pack");
    put(f.package_version, "2.0");
    put(f.id, id);
    put(f.name, name);
    f.enabled = enabled;
    return f;
}

// Marked as required and with an empty path, so a fresh resource counts as a missing file until
// feature_resource_set_path fills it in.
RecompLauncherCModResource resource(const char* id, const char* label)
{
    RecompLauncherCModResource r{};
    put(r.id, id);
    put(r.label, label);
    put(r.file_patterns, "*.bin");
    r.required = 1;
    return r;
}

// The separator goes in front of each entry but the first, so one call gives its bare text and an
// empty log gives "". Comparing with "" is how tests state that nothing was called.
std::string joined(const std::vector<std::string>& calls)
{
    std::string out;
    for (const std::string& c : calls)
        out += (out.empty() ? "" : "; ") + c;
    return out;
}

bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

TEST(LobbyModsLogic, DownloadLabelAndProgressRule)
{
    EXPECT_STREQ(lobby_mods_download_label(1), "Download");
    for (int missing : {2, 3, 40})
        EXPECT_STREQ(lobby_mods_download_label(missing), "Download All") << missing;
    // The cases sit on both sides of each edge: -1 and 0, 99 and 100. The extreme integers show
    // that values outside 0 to 99 are simply "not running".
    const struct {
        int progress;
        bool running;
    } cases[] = {{INT_MIN, false}, {-2, false}, {-1, false}, {0, true}, {50, true},
                 {99, true},       {100, false}, {1000, false}, {INT_MAX, false}};
    for (const auto& c : cases)
        EXPECT_EQ(lobby_progress_running(c.progress), c.running) << c.progress;
}

// The row status and the different-dump warning: only a missing mod whose status names the image
// counts, and a failed row download reads "download failed" whatever the record says.
TEST(LobbyModsLogic, RowStatusAndImageMismatch)
{
    const struct {
        const char* name;
        int installed;
        const char* status;
        int progress;
        const char* shown;
        bool mismatch;
    } cases[] = {
        {"missing, no reason", 0, "", -1, "not installed", false},
        {"missing, other dump", 0, "does not match your game image", -1, "does not match your game image", true},
        {"installed, its version", 1, "1.1", -1, "1.1", false},
        {"installed, image in its version text", 1, "image 2", -1, "image 2", false},
        {"installed, nothing", 1, "", -1, "", false},
        {"failed download", 0, "does not match your game image", -2, "download failed", false},
        {"downloading", 0, "version mismatch", 40, "version mismatch", false},
    };
    // The second and sixth cases hold the same record and differ only in progress. At -1 the
    // status is shown and the warning is on; at -2 the row reads "download failed" and the warning
    // goes off with the hidden status. The fourth case names an image too, but an installed mod
    // never warns.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LobbyPlanRow row{};
        row.mod = lobby_mod("m", "M", c.installed, c.status);
        row.progress = c.progress;
        EXPECT_STREQ(lobby_plan_status(row), c.shown);
        EXPECT_EQ(lobby_plan_image_mismatch({row}), c.mismatch);
        LobbyPlanRow fine{};
        fine.mod = lobby_mod("n", "N", 1);
        // Placing the row between two harmless ones shows that the whole list is searched: one
        // mismatch anywhere is enough, and neighbours neither cause nor hide it.
        EXPECT_EQ(lobby_plan_image_mismatch({fine, row, fine}), c.mismatch);
    }
}

// The prompt comes back only when its list grows: not for the same list, not when one of two
// goes away, and an empty list closes it.
TEST(LobbyModsLogic, FilesPromptKeyAndGrowth)
{
    // The third member is the mod's display name. It does not appear in the expected keys, so
    // renaming a mod would not count as a change of the list.
    auto file = [](const char* pkg, const char* feat, const char* res) {
        LobbyMissingFile f{pkg, feat, "Mod", {}};
        put(f.resource.id, res);
        return f;
    };
    EXPECT_EQ(lobby_missing_files_key({}), "");
    EXPECT_EQ(lobby_missing_files_key({file("p", "f", "a"), file("q", "g", "b")}), "p/f/a;q/g/b;");
    // The id field is filled to its last byte with no terminator. The expected key holds exactly
    // 96 characters from it, so reading must stop at the size of the field.
    LobbyMissingFile unterminated = file("p", "f", "");
    std::memset(unterminated.resource.id, 'r', sizeof unterminated.resource.id);
    EXPECT_EQ(lobby_missing_files_key({unterminated}), "p/f/" + std::string(96, 'r') + ";");

    // Both values carry over from step to step, as they do from frame to frame, so the order of
    // the steps matters and none can be moved alone.
    std::string seen;
    bool open = false;
    const std::string one = "p/f/a;", two = "p/f/a;p/f/b;";
    // The remembered key follows the list down as well as up. After two files shrink to one, the
    // shorter key is the one remembered, so "back to two" is growth again and reopens the prompt.
    // In the last step "q/g/c;" becomes "q/g/d;", which is no longer than before, and the prompt
    // stays closed.
    const struct {
        const char* step;
        std::string key;
        bool dismiss_before;
        bool open;
    } steps[] = {
        {"first file", one, false, true},     {"same list after Later", one, true, false},
        {"a second file", two, false, true},  {"one of two goes away after Later", one, true, false},
        {"back to two", two, false, true},    {"the list empties", "", false, false},
        {"a new file", "q/g/c;", false, true}, {"replaced by one as long", "q/g/d;", true, false},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        // Clearing the flag is what pressing Later amounts to. The update that follows gets the
        // new key and must decide by itself whether to set the flag again.
        if (s.dismiss_before)
            open = false;
        lobby_files_prompt_update(s.key, &seen, &open);
        EXPECT_EQ(open, s.open);
        EXPECT_EQ(seen, s.key);
    }
}

// Base for the dialog tests. A test edits world_, the model or a callback slot, draws frames, and
// then checks the returned text, the logged calls or the model's status line. The model keeps
// pointers to table_ and provider_, so a slot set to null between two frames is already missing in
// the next one.
class LobbyMods : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This has to come first: the frame drawn at the end of SetUp already runs the callbacks,
        // and they dereference g_world.
        g_world = &world_;
        launcher_test::start_headless_imgui();
        launcher_theme_by_name(&theme_, "psx");
        g_th = &theme_;
        gi_.platform = "psx";
        gi_.title = "Test Game";
        launcher_model_init(m_.get(), nullptr, &gi_, nullptr);
        table_ = netplay_table();
        provider_ = provider();
        m_->netplay_available = 1;
        m_->netplay = &table_;
        m_->mod_provider = &provider_;
        m_->view = 7;
        // The prompt's memory lives for the run: an empty list first forgets an earlier test's.
        frame();
    }
    void TearDown() override
    {
        g_th = nullptr;
        ImGui::DestroyContext();
        g_world = nullptr;
    }

    // Only the mods dialogs are drawn, inside a window named "room", without the rest of the
    // lobby. The snapshot goes in by address, so a test can change it between frames.
    std::string frame()
    {
        return launcher_test::logged_frame(tree_, "room", [&] { draw_lobby_mods_dialogs(m_.get(), &theme_, &snapshot_); });
    }

    // The window named name, or the child of "Lobby Mods" whose id starts with name.
    static ImGuiWindow* window(const char* name)
    {
        if (ImGuiWindow* w = ImGui::FindWindowByName(name))
            return w;
        // ImGui names a child window after its parent, a slash, the child's own name, an
        // underscore and a hash. The hash is awkward to predict, so the search compares only the
        // part up to the underscore.
        const std::string prefix = std::string("Lobby Mods/") + name + "_";
        for (ImGuiWindow* w : GImGui->Windows)
            if (std::strncmp(w->Name, prefix.c_str(), prefix.size()) == 0)
                return w;
        return nullptr;
    }

    // Activates the item at id (hashed on the window's id by the caller) and draws two frames.
    std::string press_id(ImGuiID id)
    {
        // ActivateItem only queues the id. The first frame draws the item and sees it pressed, and
        // the second draws the state the press led to, which is the text returned. An id that no
        // item uses in that frame presses nothing, and several tests rely on this to show that a
        // control is absent.
        ImGui::ActivateItem(id);
        frame();
        return frame();
    }
    std::string press(const char* win, const char* label)
    {
        // A missing window is recorded as a failure and gives an empty text, so the test goes on
        // without dereferencing null. The window must have been drawn at least once before
        // anything in it can be pressed.
        ImGuiWindow* w = window(win);
        EXPECT_NE(w, nullptr) << win;
        return w ? press_id(ImHashStr(label, 0, w->ID)) : std::string();
    }
    // A plan row's arrow: the row's index pushed, then "##get".
    std::string press_row(int index)
    {
        ImGuiWindow* w = window("##lobby_plan_list");
        EXPECT_NE(w, nullptr);
        // This repeats ImGui's id stack by hand: an integer pushed as an id is hashed by its bytes
        // on top of the window's id, and the label is hashed on top of that. If the dialog pushes
        // its ids differently, the press silently hits nothing.
        return w ? press_id(ImHashStr("##get", 0, ImHashData(&index, sizeof index, w->ID))) : std::string();
    }
    // A feature row's switch: package and feature ids pushed, then "##en".
    std::string press_switch(const char* pkg, const char* feat)
    {
        ImGuiWindow* w = window("##lobby_mod_list");
        EXPECT_NE(w, nullptr);
        // The seeds nest from the inside out: window id, then package, then feature, then the
        // label. Swapping package and feature would give an id that no switch has.
        return w ? press_id(ImHashStr("##en", 0, ImHashStr(feat, 0, ImHashStr(pkg, 0, w->ID)))) : std::string();
    }

    static bool popup_open(const char* name)
    {
        // ImGui fills in the entry's Window only when the popup is really drawn, so a popup that
        // was merely requested does not count as open yet. That is why tests often draw two frames
        // before asking.
        for (const ImGuiPopupData& p : GImGui->OpenPopupStack)
            if (p.Window && std::strcmp(p.Window->Name, name) == 0)
                return true;
        return false;
    }

    World world_;
    launcher_test::TempTree tree_;
    LauncherTheme theme_{};
    RecompLauncherCGameInfo gi_{};
    RecompLauncherCNetplayCallbacks table_{};
    RecompLauncherCModProvider provider_{};
    LobbySnapshot snapshot_{};
    // Declared after the tables and the snapshot it works with, so it is destroyed before them.
    std::unique_ptr<LauncherModel> m_ = std::make_unique<LauncherModel>();
};

TEST_F(LobbyMods, NeverOpensWithoutAModProvider)
{
    m_->mod_provider = nullptr;
    // The flag is a request that outlives the frames without a provider: it is not set again
    // below, yet the popup appears as soon as the provider is back. Close is what resets it to 0.
    m_->lobby_mods_open = 1;
    frame();
    frame();
    EXPECT_FALSE(popup_open("Lobby Mods"));
    m_->mod_provider = &provider_;
    frame();
    EXPECT_TRUE(popup_open("Lobby Mods"));
    press("Lobby Mods", "Close");
    EXPECT_EQ(m_->lobby_mods_open, 0);
    EXPECT_FALSE(popup_open("Lobby Mods"));
}

// The guest's download controls follow the missing count and the transfer's progress.
TEST_F(LobbyMods, GuestDownloadButtonProgressAndTexts)
{
    m_->lobby_mods_open = 1;
    std::string text = frame();
    EXPECT_TRUE(has(text, "The host has not enabled any mods \u2014 vanilla match.")) << text;
    EXPECT_FALSE(has(text, "You have every mod"));

    // Two of the three mods are not installed while the missing count is still 0, so the "every
    // mod" line must come from the netplay side's count.
    world_.plan = {lobby_mod("a", "Alpha", 1, "1.2"), lobby_mod("b", "Beta", 0), lobby_mod("c", "Gamma", 0)};
    text = frame();
    EXPECT_TRUE(has(text, "You have every mod this lobby needs."));

    // Each case sets all three inputs, so nothing carries over from the case before. A running
    // transfer trades the download button for Cancel, at 100 the button returns, and a build that
    // cannot download gets neither.
    struct Case {
        const char* name;
        int missing, progress, can_download;
        const char* button;  // null: no download button
        bool cancel;
    } cases[] = {
        {"one missing", 1, -1, 1, "Download", false},
        {"two missing", 2, -1, 1, "Download All", false},
        {"running", 2, 0, 1, nullptr, true},
        {"nearly done", 2, 99, 1, nullptr, true},
        {"finished", 2, 100, 1, "Download All", false},
        {"no transfers in this build", 2, -1, 0, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world_.missing = c.missing;
        world_.progress = c.progress;
        world_.can_download = c.can_download;
        text = frame();
        EXPECT_TRUE(has(text, (std::to_string(c.missing) + " mod(s) unavailable. The match cannot start until they are.")
                                  .c_str()));
        EXPECT_EQ(has(text, "Downloading runs the host's code on your machine \u2014 only accept mods from a host you "
                            "trust."),
                  c.can_download != 0);
        EXPECT_EQ(has(text, "This build cannot download mods from the host yet."), c.can_download == 0);
        // The text log writes a button as its label in brackets. "[ Download ]" is not contained
        // in "[ Download All ]", so the two labels cannot be mistaken for each other.
        EXPECT_EQ(has(text, "[ Download ]") || has(text, "[ Download All ]"), c.button != nullptr) << text;
        if (c.button) {
            EXPECT_TRUE(has(text, (std::string("[ ") + c.button + " ]").c_str()));
        }
        EXPECT_EQ(has(text, "[ Cancel ]"), c.cancel);
    }

    // The last case left downloads impossible, so they have to be allowed again before there is a
    // button to press. Its missing count of 2 stays, which is why the label pressed is "Download
    // All".
    world_.can_download = 1;
    world_.progress = -1;
    world_.download_result = 3;
    press("Lobby Mods", "Download All");
    EXPECT_STREQ(m_->mod_status, "The download did not start. Leave and re-join to be offered these mods, or install "
                                 "them yourself.");
    EXPECT_TRUE(has(frame(), "The download did not start."));
    // An accepted start answers 0 and must also wipe the message left by the refusal just before.
    world_.download_result = 0;
    press("Lobby Mods", "Download All");
    EXPECT_STREQ(m_->mod_status, "");
    // Cancel is only drawn during a running transfer, so progress has to be inside 0 to 99 before
    // the press.
    world_.progress = 40;
    press("Lobby Mods", "Cancel");
    EXPECT_EQ(joined(world_.calls), "lobby_mods_download; lobby_mods_download; mod_xfer_cancel");

    // Without the download slot the press is reported as not started.
    world_.progress = -1;
    table_.lobby_mods_download = nullptr;
    press("Lobby Mods", "Download All");
    EXPECT_STREQ(m_->mod_status, "The download did not start. Leave and re-join to be offered these mods, or install "
                                 "them yourself.");

    world_.failed = "host went away";
    EXPECT_TRUE(has(frame(), "Transfer failed: host went away"));
    EXPECT_FALSE(has(frame(), "One or more mods target a different dump"));
    // The earlier check for no warning ran with two mods missing and no reason given. Only this
    // status text, on a mod that is not installed, brings the warning out.
    world_.plan[2] = lobby_mod("c", "Gamma", 0, "does not match your game image");
    EXPECT_TRUE(has(frame(), "One or more mods target a different dump of this game than yours."));
}

// A row's arrow fetches that mod alone; the answers give their texts, and a running or failed row
// shows its own progress or "download failed".
TEST_F(LobbyMods, RowArrowsAndRowProgress)
{
    with_row_downloads(&table_);
    m_->lobby_mods_open = 1;
    world_.plan = {lobby_mod("a", "Alpha", 1, "1.2"), lobby_mod("b", "Beta", 0)};
    world_.missing = 1;
    frame();
    // Answer 0 means started and -2 means another transfer is busy; -1 and 7 stand for the
    // remaining answers and share one text. Row 0 is an installed mod, and its arrow still asks
    // for that row.
    struct Case {
        int row, answer;
        const char* status;
    } cases[] = {{1, 0, ""},
                 {1, -2, "Already downloading \u2014 let it finish, then get Beta."},
                 {0, -1, "Could not start the download for Alpha."},
                 {0, 7, "Could not start the download for Alpha."}};
    for (const Case& c : cases) {
        world_.calls.clear();
        world_.row_result = c.answer;
        // The old text shows that each press writes the status line anew. Without it, the empty
        // status expected after a successful start would prove nothing.
        std::snprintf(m_->mod_status, sizeof m_->mod_status, "%s", "stale");
        press_row(c.row);
        EXPECT_EQ(joined(world_.calls), "lobby_mod_download_one " + std::to_string(c.row));
        EXPECT_STREQ(m_->mod_status, c.status);
    }

    // No slot: the arrow reports that the download could not start.
    table_.lobby_mod_download_one = nullptr;
    press_row(1);
    EXPECT_STREQ(m_->mod_status, "Could not start the download for Beta.");

    // Downloads impossible: the arrow is a placeholder and takes no press.
    with_row_downloads(&table_);
    world_.calls.clear();
    world_.can_download = 0;
    press_row(1);
    EXPECT_EQ(joined(world_.calls), "");

    world_.can_download = 1;
    // The first entry belongs to the installed row and stays idle; only the second row shows a
    // failure here and a running download below.
    world_.row_progress = {-1, -2};
    EXPECT_TRUE(has(frame(), "download failed"));
    world_.row_progress = {-1, 30};
    world_.calls.clear();
    press_row(1);
    EXPECT_EQ(joined(world_.calls), "") << "a running row shows its progress, not its arrow";
}

// Hostile records (no terminator anywhere, newline floods in the host's lines), absurd counts and
// progress values draw without reading past any field.
TEST_F(LobbyMods, HostileRecordsAndCountsDrawSafely)
{
    with_row_downloads(&table_);
    m_->lobby_mods_open = 1;
    world_.hostile_records = true;
    // The outer loop covers an ordinary count, one far too large and a negative one. These frames
    // carry no expectations of their own: they pass by drawing to the end, and the checks on
    // lengths follow below.
    for (int count : {3, INT_MAX, -5}) {
        world_.plan_count_override = count;
        for (int progress : {INT_MIN, -2, 0, 99, 100, INT_MAX}) {
            world_.progress = progress;
            // The huge missing count is paired with a progress of 0, so each count draws it once
            // during a running transfer; the other rounds use a plain 2.
            world_.missing = progress == 0 ? INT_MAX : 2;
            world_.row_progress = {progress, progress};
            frame();
        }
    }
    world_.plan_count_override = 4;
    const std::vector<LobbyPlanRow> rows = lobby_plan_rows(m_.get(), &table_);
    ASSERT_EQ(rows.size(), 4u);
    // The source bytes had no terminator, so a length of exactly size minus one means the last
    // byte was replaced and all the others were kept. The features text is only held to an upper
    // bound.
    for (const LobbyPlanRow& r : rows) {
        EXPECT_EQ(std::strlen(r.mod.id), sizeof r.mod.id - 1);
        EXPECT_EQ(std::strlen(r.mod.status), sizeof r.mod.status - 1);
        EXPECT_LT(std::strlen(r.mod.features), 192u);
    }
    // Asking again must give four rows and not eight: each call builds its list afresh.
    EXPECT_EQ(lobby_plan_rows(m_.get(), &table_).size(), 4u);
    // With INT_MAX reported and each index answered, only a limit of the launcher's own can end
    // the loop, and the check allows at most 256 rows.
    world_.plan_count_override = INT_MAX;
    EXPECT_LE(lobby_plan_rows(m_.get(), &table_).size(), 256u);
    // The mod_status line of another screen without its terminator is shown within its field.
    std::memset(m_->mod_status, 'S', sizeof m_->mod_status);
    frame();
}

// Adds what the host's path needs: the host role and a file dialog that answers without a user.
// The base SetUp runs first because the tools directory is placed in its temporary tree.
class LobbyModsHost : public LobbyMods {
protected:
    void SetUp() override
    {
        LobbyMods::SetUp();
        world_.is_host = 1;
        tools_ = tree_.root() / "tools";
        fs::create_directories(tools_);
        // The value is copied into a string before setenv, since the pointer from getenv may not
        // survive a change of the environment.
        const char* path = std::getenv("PATH");
        saved_path_ = path ? path : "";
        // PATH is replaced, not extended, so a dialog program installed on the machine cannot be
        // found and open a real window. The script still works, because its interpreter is given
        // by full path and echo is built into the shell.
        setenv("PATH", tools_.c_str(), 1);
        // The desktop file dialog answers with one chosen file.
        const fs::path script = tools_ / "zenity";
        std::ofstream(script) << "#!/bin/sh\necho /picked/music.bin\n";
        // The temporary stream above is closed at the end of its statement, so the script is
        // complete on disk before it is made executable.
        chmod(script.c_str(), 0755);
    }
    void TearDown() override
    {
        setenv("PATH", saved_path_.c_str(), 1);
        LobbyMods::TearDown();
    }
    fs::path tools_;
    std::string saved_path_;
};

// The host's switch enables the feature, pushes the plan, and asks for the feature's missing files
// only when it was switched on; a refusal shows the provider's text.
TEST_F(LobbyModsHost, FeatureSwitchPushesThePlanAndPromptsForFiles)
{
    m_->lobby_mods_open = 1;
    std::string text = frame();
    EXPECT_TRUE(has(text, "Everyone in this lobby runs the mods you pick here."));
    EXPECT_TRUE(has(text, "No mod features installed."));

    // One feature starts off and one on, so the same press means "on" for the first and "off" for
    // the second.
    world_.features = {feature("pk", "music", "Music swap", false), feature("pk", "hud", "Big HUD", true)};
    world_.features[1].has_diagnostic = 1;
    put(world_.features[1].diagnostic, "needs a newer runtime");
    world_.resources = {resource("track", "Soundtrack disc")};
    text = frame();
    EXPECT_TRUE(has(text, "Music swap"));
    EXPECT_TRUE(has(text, "(pk pack 2.0)"));

    // An enabled feature shows its options below it, through the shared option controls.
    world_.features[1].option_count = 1;
    text = frame();
    EXPECT_TRUE(has(text, "Hud scale")) << text;
    // Set back so that the presses below work on a list without option controls.
    world_.features[1].option_count = 0;

    press_switch("pk", "music");
    // The order matters: the provider must have switched the feature before the plan is pushed,
    // and the file question comes last. The path is what the dialog script printed.
    EXPECT_EQ(joined(world_.calls), "on pk/music; push_match_caps; path track=/picked/music.bin");
    world_.calls.clear();
    // The previous press stored a path. Emptying it makes the file missing again, so the silence
    // after switching off is due to the direction of the switch and not to a file already chosen.
    world_.resources[0].path[0] = '\0';
    press_switch("pk", "music");
    EXPECT_EQ(joined(world_.calls), "off pk/music; push_match_caps") << "switching off asks for nothing";

    world_.calls.clear();
    // After a refusal nothing may be pushed, because the plan has not changed. The log therefore
    // ends with the provider call.
    world_.enable_ok = 0;
    press_switch("pk", "hud");
    EXPECT_EQ(joined(world_.calls), "off pk/hud");
    EXPECT_STREQ(m_->mod_status, "the provider says no");
    EXPECT_TRUE(has(frame(), "the provider says no"));
    // With no text from the provider, the status line must still say something, so the launcher's
    // general message is expected.
    world_.error.clear();
    press_switch("pk", "hud");
    EXPECT_STREQ(m_->mod_status, "The mod operation failed.");
}

// "Mod files needed" opens when the plan's installed mods need files, stays away after Later until
// a second file is added, not when one of two goes away, and waits while the mods dialog is open or
// the game copy is missing.
TEST_F(LobbyModsHost, FilesPromptReturnsOnlyWhenItsListGrows)
{
    // The host fixture is used here for its dialog script; the role is turned back to guest so
    // that the plan comes from the netplay table.
    world_.is_host = 0;
    // The prompt needs three things from this record: it is installed, its id is the package, and
    // its features text names "music". Together with the provider's resource they give the key
    // "pk/music/track".
    world_.plan = {lobby_mod("pk", "Music Pack", 1, "", "music")};
    world_.resources = {resource("track", "Soundtrack disc")};
    snapshot_.local_needs_rom = 1;
    frame();
    EXPECT_FALSE(popup_open("Mod files needed")) << "the game copy comes first";
    snapshot_.local_needs_rom = 0;
    // The first frame opens the popup and the second one draws it with its text, so only the
    // second text is kept.
    frame();
    std::string text = frame();
    ASSERT_TRUE(popup_open("Mod files needed"));
    EXPECT_TRUE(has(text, "The host enabled mods that use files from your own copy of other games."));
    EXPECT_TRUE(has(text, "Soundtrack disc"));
    EXPECT_TRUE(has(text, "(Music Pack)"));
    EXPECT_TRUE(has(text, "Not selected"));

    press("Mod files needed", "Later");
    EXPECT_FALSE(popup_open("Mod files needed"));
    frame();
    EXPECT_FALSE(popup_open("Mod files needed")) << "the same list stays dismissed";

    world_.resources.push_back(resource("voice", "Voice disc"));
    frame();
    frame();
    EXPECT_TRUE(popup_open("Mod files needed"));
    press("Mod files needed", "Later");
    // The list shrinks from two files to one after Later. The shorter list is remembered, which is
    // why adding the second file again below counts as growth and reopens the prompt.
    world_.resources.pop_back();
    frame();
    frame();
    EXPECT_FALSE(popup_open("Mod files needed")) << "one of two going away does not reopen it";

    // Select file hands the resource to the picker, which stores the chosen path.
    world_.resources.push_back(resource("voice", "Voice disc"));
    frame();
    frame();
    ASSERT_TRUE(popup_open("Mod files needed"));
    ImGuiWindow* w = window("Mod files needed");
    ASSERT_NE(w, nullptr);
    world_.calls.clear();
    // The row pushes the full key of its file, so the id is built from the window, then
    // "pk/music/voice", then the button. Had the row used the resource id alone, two features with
    // the same resource would collide.
    press_id(ImHashStr("Select file", 0, ImHashStr("pk/music/voice", 0, w->ID)));
    EXPECT_EQ(joined(world_.calls), "path voice=/picked/music.bin");

    // While the mods dialog is open the prompt is not evaluated.
    m_->lobby_mods_open = 1;
    // The soundtrack file still has no path, so the prompt would have a reason to stay. It is the
    // open mods dialog that takes its place.
    frame();
    frame();
    EXPECT_FALSE(popup_open("Mod files needed"));
    EXPECT_TRUE(popup_open("Lobby Mods"));
}

}  // namespace
