/*
 * Drives the launcher model's setup functions against a temporary directory tree and scripted host
 * callbacks, covering BIOS choice, the play and finish gates, the remembered-choice files, and
 * background jobs. The tests build their models from one helper: a zeroed struct with an accepted
 * disc, to which a test adds just the fields it is about. The fake callbacks are plain function
 * pointers, so their answers and recordings live in static members shared between tests, and a
 * test resets them before relying on them. Jobs run on a worker thread, and their progress and
 * results reach the model when the test polls it, as a frame loop would.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher_test_util.h"

namespace {

using launcher_test::TempTree;
using Model = std::unique_ptr<LauncherModel>;

// A model with a chosen, readable disc on the PlayStation profile, as initialisation leaves it.
Model disc_model(const TempTree& tree)
{
    Model m = std::make_unique<LauncherModel>();
    // Zeroing the whole struct gives a known baseline: no BIOS offered, no host callbacks, no job
    // busy, wizard closed. Tests rely on this, for example when they expect a null rebuild
    // function to do nothing.
    std::memset(m.get(), 0, sizeof *m);
    m->profile = &kSystemProfilePsx;
    m->player_count = 2;
    // A negative value is the idle state of the progress bar. The job tests wait for it to rise to
    // 0 or more and expect -1 again once the job has ended.
    m->job_progress = -1.0f;
    // The disc is a real file in the tree, because parts of the model look at whether disc files
    // exist.
    const std::string disc = tree.write("discs/game.cue", "FILE \"game.bin\" BINARY\n");
    m->rom_set = 1;
    lm_copy_text(m->rom_path, sizeof m->rom_path, disc.c_str());
    // The size text doubles as the sign that the disc could be read: the gate test writes "--"
    // here and launching is then refused.
    lm_copy_text(m->rom_size_text, sizeof m->rom_size_text, "1 KB");
    // Verdict 1 is the accepted state. The gate test shows 0 and 3 both refusing launch, finish
    // and netplay, while a lost netplay match alone still lets the game launch.
    m->disc_verdict.verdict = 1;
    m->disc_verdict.netplay_match = 1;
    return m;
}

// A BIOS check that answers what the test set, and records the paths it was asked about.
struct FakeCheck {
    // Static because the verify callback carries no context pointer through which a test could
    // hand it an instance.
    static inline RecompLauncherCBiosVerify answer{};
    static inline int result = 1;
    static inline std::vector<std::string> asked;
    // The return value r is separate from answer.ok: r is 0 when the check itself failed, while ok
    // is 0 when the check ran and did not accept the file. The message must fit the answer's fixed
    // buffer, as it is copied without a bound.
    static void reset(int ok, int needs_prepare, const char* message = "", int r = 1)
    {
        answer = RecompLauncherCBiosVerify{};
        answer.ok = ok;
        answer.needs_prepare = needs_prepare;
        std::strcpy(answer.message, message);
        result = r;
        asked.clear();
    }
    static int verify(const char* path, RecompLauncherCBiosVerify* out)
    {
        // Recorded before answering, so the length of the list equals the number of checks run
        // since the last reset or clear.
        asked.push_back(path);
        *out = answer;
        return result;
    }
};

// Returns a marker for an absent file, so a test can tell a removed sidecar from one that exists
// but is empty.
std::string read_sidecar(const std::filesystem::path& p)
{
    return std::filesystem::exists(p) ? TempTree::read(p) : std::string("<none>");
}

// One model goes through the whole sequence, so each request starts from the BIOS the previous one
// left. The order of the steps matters: the rejected file must leave the second BIOS in place, and
// the return to OpenBIOS needs a sidecar to remove.
TEST(LauncherSetupBios, ChoosingABiosFollowsTheChecksAnswer)
{
    TempTree tree;
    const std::string bios = tree.write("bios/SCPH1001.BIN", std::string(64, 'b'));
    // Differs from the first file in case alone, which needs a file system that keeps such names
    // apart. The two also hold different bytes.
    const std::string other = tree.write("bios/scph1001.bin", std::string(64, 'c'));

    // Usable: adopted and remembered beside the game.
    Model m = disc_model(tree);
    m->bios_offered = 1;
    m->bios_verify = FakeCheck::verify;
    FakeCheck::reset(1, 0, "Retail BIOS");
    launcher_model_request_bios_path(m.get(), bios.c_str());
    EXPECT_STREQ(m->settings.bios_path, bios.c_str());
    EXPECT_EQ(m->bios_ok, 1);
    // The choice is written twice, to the working directory and to the directory of the
    // executable, as the path followed by one newline.
    EXPECT_EQ(read_sidecar(tree.cwd() / "bios.cfg"), bios + "\n");
    EXPECT_EQ(read_sidecar(tree.exe() / "bios.cfg"), bios + "\n");

    // The same bytes again: nothing; a name differing only in case is another file here.
    FakeCheck::asked.clear();
    launcher_model_request_bios_path(m.get(), bios.c_str());
    EXPECT_TRUE(FakeCheck::asked.empty());
    launcher_model_request_bios_path(m.get(), other.c_str());
    EXPECT_EQ(FakeCheck::asked.size(), 2u);  // once asked, once by the status refresh
    EXPECT_STREQ(m->settings.bios_path, other.c_str());

    // Not a BIOS: rejected, the choice stays.
    FakeCheck::reset(0, 0, "");
    // Here ok and needs_prepare are both 0, which is what makes this a rejection and not an offer
    // to regenerate. The message is empty, so the model's own status text is expected.
    launcher_model_request_bios_path(m.get(), (tree.root() / "notes.txt").c_str());
    EXPECT_EQ(m->bios_rejected, 1);
    EXPECT_STREQ(m->bios_status_text, "That file is not a usable BIOS.");
    EXPECT_STREQ(m->settings.bios_path, other.c_str());

    // Back to OpenBIOS: adopted without a check, the sidecar removed.
    FakeCheck::reset(1, 0);
    launcher_model_request_bios_path(m.get(), nullptr);
    EXPECT_STREQ(m->settings.bios_path, "");
    EXPECT_EQ(read_sidecar(tree.cwd() / "bios.cfg"), "<none>");
    // Counted after the first return to OpenBIOS, so the comparison sees just the checks made by
    // the second request. Null and the empty string both stand for OpenBIOS, which makes that
    // second request no change.
    const size_t asked = FakeCheck::asked.size();
    launcher_model_request_bios_path(m.get(), "");
    EXPECT_EQ(FakeCheck::asked.size(), asked);
}

// A file that fails the check but can be prepared is not rejected. Outside the wizard the old BIOS
// stays selected while a confirmation is open; inside it the new path is taken at once, marked
// uncommitted, with the old path kept for a revert.
TEST(LauncherSetupBios, ABiosThatNeedsPreparingAsksOutsideTheWizardAndIsTentativeInside)
{
    TempTree tree;
    const std::string old_bios = tree.write("bios/old.bin", "o");
    const std::string retail = tree.write("bios/retail.bin", "r");
    struct Case {
        bool wizard;
        int check_result;
        const char* message;
        const char* want_text;
    };
    // The second row has a check that returned 0 while needs_prepare is set: the confirmation
    // still opens and only the status text differs. The third row shows that a message from the
    // check takes the place of the built-in text.
    const Case cases[] = {
        {false, 1, "", "This retail BIOS is not compiled into the current build. Generate & rebuild to add it (or Use "
                       "OpenBIOS)."},
        {false, 0, "", "BIOS verification failed."},
        {true, 1, "Needs regeneration", "Needs regeneration"},
    };
    for (const Case& c : cases) {
        Model m = disc_model(tree);
        m->bios_offered = 1;
        m->bios_verify = FakeCheck::verify;
        std::strcpy(m->settings.bios_path, old_bios.c_str());
        m->setup_wizard_open = c.wizard;
        FakeCheck::reset(0, 1, c.message, c.check_result);
        launcher_model_request_bios_path(m.get(), retail.c_str());
        EXPECT_EQ(m->bios_rejected, 0);
        // The label carries the requested path in both modes, so it cannot be used to tell whether
        // the switch was adopted.
        EXPECT_STREQ(m->bios_switch_label, retail.c_str());
        if (!c.wizard) {
            EXPECT_EQ(m->bios_switch_open, 1);
            EXPECT_STREQ(m->settings.bios_path, old_bios.c_str());
            EXPECT_STREQ(m->bios_status_text, c.want_text);
            // Cancel keeps the old BIOS.
            launcher_model_bios_confirm_cancel(m.get());
            EXPECT_EQ(m->bios_switch_open, 0);
            EXPECT_STREQ(m->bios_switch_label, "");
            EXPECT_STREQ(m->settings.bios_path, old_bios.c_str());
        } else {
            EXPECT_EQ(m->bios_switch_open, 0);
            EXPECT_STREQ(m->settings.bios_path, retail.c_str());
            // The uncommitted flag and the previous path belong together: the revert below
            // restores the path and clears the flag.
            EXPECT_EQ(m->bios_uncommitted, 1);
            EXPECT_STREQ(m->bios_previous_path, old_bios.c_str());
            EXPECT_STREQ(m->bios_status_text, c.want_text);
            lm_bios_revert_uncommitted(m.get());
            EXPECT_STREQ(m->settings.bios_path, old_bios.c_str());
            EXPECT_EQ(m->bios_uncommitted, 0);
        }
    }
}

// The model has setup_available at 0 and no prepare function, so accepting cannot start a
// regeneration. The old path must then survive, with no uncommitted switch and no wizard flag left
// behind for a later confirmation to pick up.
TEST(LauncherSetupBios, AcceptingTheSwitchWithoutASetupHostRevertsIt)
{
    TempTree tree;
    Model m = disc_model(tree);
    m->bios_offered = 1;
    std::strcpy(m->settings.bios_path, "/b/old.bin");
    std::strcpy(m->bios_switch_label, "/b/retail.bin");
    m->bios_switch_open = 1;
    m->bios_regen_from_wizard = 1;
    launcher_model_bios_confirm_accept(m.get());
    EXPECT_EQ(m->bios_switch_open, 0);
    EXPECT_STREQ(m->settings.bios_path, "/b/old.bin");
    EXPECT_EQ(m->bios_uncommitted, 0);
    EXPECT_EQ(m->bios_regen_from_wizard, 0);

    // Cancelling a switch asked from the wizard reopens it.
    m->bios_regen_from_wizard = 1;
    launcher_model_bios_confirm_cancel(m.get());
    EXPECT_EQ(m->setup_wizard_open, 1);
    EXPECT_EQ(m->bios_regen_from_wizard, 0);
}

// Four questions are asked of the same state because their answers differ. A disc with an
// unreadable size stops the launch but not the finish of setup, while missing sources stop the
// finish but not the launch.
TEST(LauncherSetupGates, PlayLaunchAndFinishFollowDiscBiosAndJobs)
{
    TempTree tree;
    struct Case {
        const char* name;
        // A plain function pointer, so the edits are lambdas without captures and work only on the
        // model they are given.
        void (*edit)(LauncherModel&);
        int blocks_play, can_launch, can_finish, netplay_ok;
    };
    const Case cases[] = {
        {"ready", [](LauncherModel&) {}, 0, 1, 1, 1},
        {"retail needs prepare",
         [](LauncherModel& m) { std::strcpy(m.settings.bios_path, "/b.bin"), m.bios_needs_prepare = 1; }, 1, 1, 1, 1},
        {"retail unusable", [](LauncherModel& m) { std::strcpy(m.settings.bios_path, "/b.bin"), m.bios_ok = 0; }, 1,
         0, 0, 1},
        {"retail unusable with a requirement",
         [](LauncherModel& m) {
             // Compare with the row above: stating a requirement turns the play block from 1 to 0,
             // while launch and finish stay at 0. The block alone therefore does not tell whether
             // the game can start.
             std::strcpy(m.settings.bios_path, "/b.bin");
             m.bios_ok = 0;
             m.bios_requirement = "Any retail BIOS";
         },
         0, 0, 0, 1},
        {"openbios unusable", [](LauncherModel& m) { m.bios_ok = 0; }, 0, 0, 0, 1},
        {"job running",
         [](LauncherModel& m) { std::strcpy(m.settings.bios_path, "/b.bin"), m.bios_ok = 0, m.setup_job_busy = 1; },
         0, 0, 0, 1},
        {"disc unreadable", [](LauncherModel& m) { std::strcpy(m.rom_size_text, "--"); }, 0, 0, 1, 1},
        {"disc refused", [](LauncherModel& m) { m.disc_verdict.verdict = 3; }, 0, 0, 0, 0},
        {"no verdict", [](LauncherModel& m) { m.disc_verdict.verdict = 0; }, 0, 0, 0, 0},
        {"netplay mismatch", [](LauncherModel& m) { m.disc_verdict.netplay_match = 0; }, 0, 1, 0, 0},
        {"sources missing", [](LauncherModel& m) { m.sources_missing = 1; }, 0, 1, 0, 1},
        {"sources built", [](LauncherModel& m) { m.sources_missing = 1, m.setup_built = 1; }, 0, 1, 1, 1},
        {"patch on without file", [](LauncherModel& m) { m.rom_patch_offered = 1, m.settings.rom_patch_enabled = 1; },
         0, 0, 1, 1},
        {"no disc", [](LauncherModel& m) { m.rom_set = 0; }, 0, 0, 0, 0},
    };
    // A fresh model per row keeps one edit from leaking into the next. The common settings make
    // the "ready" row answer 0, 1, 1, 1, so any other answer comes from that row's edit.
    for (const Case& c : cases) {
        Model m = disc_model(tree);
        m->bios_offered = 1;
        m->bios_ok = 1;
        m->netplay_available = 1;
        // With a fingerprint present throughout, a netplay answer of 0 has to come from the
        // verdict, the match flag or the missing disc.
        std::strcpy(m->disc_verdict.fingerprint, "ab12");
        c.edit(*m);
        EXPECT_EQ(launcher_model_bios_blocks_play(m.get()), c.blocks_play) << c.name;
        EXPECT_EQ(launcher_model_can_launch(m.get()), c.can_launch) << c.name;
        EXPECT_EQ(launcher_model_can_finish_setup(m.get()), c.can_finish) << c.name;
        EXPECT_EQ(launcher_model_netplay_disc_ok(m.get()), c.netplay_ok) << c.name;
    }
    // Both queries accept a null model and answer 0. For the play block that means "not blocked",
    // so a caller without a model must not read it as permission to launch.
    EXPECT_EQ(launcher_model_can_launch(nullptr), 0);
    EXPECT_EQ(launcher_model_bios_blocks_play(nullptr), 0);
}

// Used as a non-null host function: the blocker test asks whether a job could start and does not
// start one.
int fake_job_ok(const char*, char* out, size_t size, char*, size_t, RecompLauncherCProgressFn, void*)
{
    std::snprintf(out, size, "%s", "/built/game");
    return 1;
}

// Each row puts one change on a model that is otherwise ready to regenerate, and compares the
// reason given to the user with the yes-or-no answer.
TEST(LauncherSetupGates, RegenerationBlockersInOrder)
{
    TempTree tree;
    struct Case {
        const char* want;
        void (*edit)(LauncherModel&);
    };
    const Case cases[] = {
        {nullptr, [](LauncherModel& m) { m.bios_needs_prepare = 0; }},
        {"Wait for the current job to finish", [](LauncherModel& m) { m.setup_job_busy = 1; }},
        {"Generate is unavailable (project/SDK not found)", [](LauncherModel& m) { m.prepare_disc = nullptr; }},
        {"Select a disc image first", [](LauncherModel& m) { m.rom_path[0] = '\0'; }},
        {"Locate every disc of the set first",
         [](LauncherModel& m) {
             // Static because the model stores the pointer and not the entries, and the lambda has
             // returned by the time the blocker is asked for. Neither path exists, so the set
             // counts as incomplete although rom_path names a readable disc.
             static const RecompLauncherCDisc discs[] = {{1, nullptr, "/none/d1.cue"}, {2, nullptr, "/none/d2.cue"}};
             m.discs = discs;
             m.disc_count = 2;
         }},
        {"Disc image not accepted", [](LauncherModel& m) { m.disc_verdict.verdict = 3; }},
        {nullptr, [](LauncherModel&) {}},
    };
    for (const Case& c : cases) {
        Model m = disc_model(tree);
        m->setup_available = 1;
        m->bios_offered = 1;
        m->bios_needs_prepare = 1;
        std::strcpy(m->settings.bios_path, "/b/retail.bin");
        m->prepare_disc = fake_job_ok;
        c.edit(*m);
        const char* got = launcher_model_setup_bios_regen_blocker(m.get());
        if (c.want)
            EXPECT_STREQ(got, c.want);
        else
            EXPECT_EQ(got, nullptr);
        // A null blocker is not enough to start. In the first row nothing blocks but nothing needs
        // preparing either, so the answer is 1 && 0 = 0; in the last row both hold and it is 1.
        EXPECT_EQ(launcher_model_can_start_bios_regen(m.get()), m->bios_needs_prepare && !c.want) << (c.want ? c.want : "");
    }
}

// Host persist hooks that record what they were told.
struct Persisted {
    static inline std::vector<std::string> calls;
    static int single(void*, const char* game, const char* bios)
    {
        calls.push_back(std::string("single:") + game + "|" + bios);
        return 1;
    }
    static int discs(void*, const char* const* paths, int count, const char* bios)
    {
        std::string s = "discs:" + std::to_string(count);
        for (int i = 0; i < count; ++i)
            s += std::string("|") + paths[i];
        calls.push_back(s + "|" + bios);
        return 1;
    }
};

// The first block runs three saves on one model over the same files, so a later save must fully
// replace what an earlier one wrote, also when the new content is shorter.
TEST(LauncherSetupSidecars, DiscListsHostHooksAndTheBuiltFolder)
{
    TempTree tree;
    const std::string d1 = tree.write("set/d1.cue", "1");
    const std::string missing2 = (tree.root() / "set/d2.cue").string();
    {
        // Two discs of which none exists: the single chosen disc.
        Model m = disc_model(tree);
        static RecompLauncherCDisc discs[2];
        static std::string p1, p2;
        p1 = (tree.root() / "gone/d1.cue").string();
        p2 = (tree.root() / "gone/d2.cue").string();
        discs[0] = {1, nullptr, p1.c_str()};
        discs[1] = {2, nullptr, p2.c_str()};
        m->discs = discs;
        m->disc_count = 2;
        lm_persist_setup_sidecars(m.get());
        EXPECT_EQ(read_sidecar(tree.cwd() / "disc.cfg"), std::string(m->rom_path) + "\n");
        EXPECT_EQ(read_sidecar(tree.cwd() / "rom.cfg"), std::string(m->rom_path) + "\n");
        EXPECT_EQ(read_sidecar(tree.cwd() / "bios.cfg"), "<none>");  // no BIOS choice applies

        // One of them exists: the list, disc 1 on the first line, an empty slot as an empty line.
        std::strcpy(m->disc_paths[0], d1.c_str());
        p2.clear();
        discs[1].path = "";
        m->disc_count = 3;
        static RecompLauncherCDisc three[3] = {{1, nullptr, "x"}, {2, nullptr, "y"}, {3, nullptr, "z"}};
        // Slot 1 exists, slot 2 is empty and slot 3 names a missing file. One existing disc is
        // enough for the list to be written, and the missing path is then written too.
        three[0].path = d1.c_str();
        three[1].path = "";
        three[2].path = missing2.c_str();
        m->discs = three;
        // Clears the per-disc choice made above, so the expected list comes from the host's
        // entries alone.
        std::memset(m->disc_paths, 0, sizeof m->disc_paths);
        lm_persist_setup_sidecars(m.get());
        // The empty line keeps line numbers equal to disc numbers: disc 3 stays on the third line
        // even though disc 2 has no path.
        EXPECT_EQ(read_sidecar(tree.cwd() / "disc.cfg"), d1 + "\n\n" + missing2 + "\n");
        EXPECT_EQ(read_sidecar(tree.exe() / "disc.cfg"), d1 + "\n\n" + missing2 + "\n");

        // A list beyond the limit falls back to the single disc.
        static std::string longp;
        // Each long path has 2501 characters, so slots 2 and 3 together pass 5000. The whole list
        // is dropped, not cut, since a truncated path would name some other file.
        longp = "/" + std::string(2500, 'l');
        three[1].path = longp.c_str();
        three[2].path = longp.c_str();
        lm_persist_setup_sidecars(m.get());
        EXPECT_EQ(read_sidecar(tree.cwd() / "disc.cfg"), std::string(m->rom_path) + "\n");
    }
    {
        // The host keeps the choices: no file touched, the hooks still told.
        std::filesystem::remove(tree.cwd() / "rom.cfg");
        std::filesystem::remove(tree.cwd() / "disc.cfg");
        Model m = disc_model(tree);
        m->host_persists_setup = 1;
        m->bios_offered = 1;
        std::strcpy(m->settings.bios_path, "/b/bios.bin");
        m->persist_setup = Persisted::single;
        m->persist_setup_discs = Persisted::discs;
        Persisted::calls.clear();
        lm_persist_setup_sidecars(m.get());
        EXPECT_EQ(read_sidecar(tree.cwd() / "rom.cfg"), "<none>");
        // With no disc list the single-disc hook is called, exactly once.
        EXPECT_EQ(Persisted::calls, std::vector<std::string>{"single:" + std::string(m->rom_path) + "|/b/bios.bin"});
        static const RecompLauncherCDisc two[2] = {{1, nullptr, "/a.cue"}, {2, nullptr, "/b.cue"}};
        m->discs = two;
        m->disc_count = 2;
        Persisted::calls.clear();
        lm_persist_setup_sidecars(m.get());
        // The list hook replaces the single one; they are not both called. The test creates
        // neither disc, yet the host is still given the list, whereas the sidecar file falls back
        // to the single disc when none of the set exists.
        EXPECT_EQ(Persisted::calls, std::vector<std::string>{"discs:2|/a.cue|/b.cue|/b/bios.bin"});
    }
    {
        // A successful build's folder gets the sidecars as well; a null model removes them.
        Model m = disc_model(tree);
        // Just the folder is created, not the executable: the sidecars go to the directory part of
        // built_exe_path.
        std::filesystem::create_directories(tree.root() / "built");
        std::snprintf(m->built_exe_path, sizeof m->built_exe_path, "%s", (tree.root() / "built/velmora").c_str());
        lm_persist_setup_sidecars(m.get());
        EXPECT_EQ(read_sidecar(tree.root() / "built/rom.cfg"), std::string(m->rom_path) + "\n");
        lm_persist_setup_sidecars(nullptr);
        EXPECT_EQ(read_sidecar(tree.cwd() / "rom.cfg"), "<none>");
        EXPECT_EQ(read_sidecar(tree.exe() / "disc.cfg"), "<none>");
    }
}

// Host jobs that run on the launcher's worker thread, scripted by the test.
struct HostJobs {
    static inline std::atomic<int> gate{0};  // 1 lets a waiting job finish
    static inline std::atomic<int> finished{0};
    static inline std::atomic<int> reported{0};  // the reporter threads are through
    static inline std::vector<std::string> inputs;  // written by jobs, read after they end

    // Must be called while no job runs, because inputs is a plain vector that a running job may be
    // appending to.
    static void reset()
    {
        gate = 0;
        finished = 0;
        reported = 0;
        inputs.clear();
    }
    // Waits for a level rather than an exact value, so a gate raised straight to 2 passes both
    // stops. There is no timeout: a test that never raises the gate leaves the job waiting for
    // good.
    static void wait_gate(int at_least = 1)
    {
        while (gate.load() < at_least)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    static int generate(const char* in, char* out, size_t size, char*, size_t, RecompLauncherCProgressFn p, void* ctx)
    {
        inputs.push_back(std::string("generate:") + in);
        p(ctx, 0.5f, "generating");
        // Hands the input back as its output, so the build that follows must receive the same disc
        // path.
        std::snprintf(out, size, "%s", in);
        finished++;
        return 1;
    }
    static int build(const char* in, char* out, size_t size, char*, size_t, RecompLauncherCProgressFn, void*)
    {
        inputs.push_back(std::string("build:") + in);
        std::snprintf(out, size, "/opt/velmora/built/velmora");
        finished++;
        return 1;
    }
    // Makes 800 reports from four threads at once, with fractions from 0 to 799/800. Even steps
    // pass a null text, which must leave the last shown text alone.
    static int four_threads(const char*, char* out, size_t size, char*, size_t, RecompLauncherCProgressFn p,
                            void* ctx)
    {
        std::vector<std::thread> reporters;
        for (int t = 0; t < 4; ++t)
            reporters.emplace_back([p, ctx, t] {
                for (int i = 0; i < 200; ++i)
                    p(ctx, (t * 200 + i) / 800.0f, i % 2 ? "step" : nullptr);
            });
        for (auto& r : reporters)
            r.join();
        // Set after the joins, so whoever sees it knows that no further fraction from these
        // threads can arrive. The job then stops at the gate and the bar stays still for the test
        // to read.
        reported = 1;
        wait_gate(1);
        p(ctx, -1.0f, "almost");
        p(ctx, std::nanf(""), nullptr);
        // The second stop keeps the job alive while "almost" is on show; ending at once would let
        // the final job text replace it before the test had seen it.
        wait_gate(2);
        std::snprintf(out, size, "/out/disc.cue");
        finished++;
        return 1;
    }
    static int fail_with_text(const char*, char*, size_t, char* err, size_t err_size, RecompLauncherCProgressFn,
                              void*)
    {
        // Fills the buffer to its last byte, so the model has to end the string itself before
        // showing it.
        std::memset(err, 'e', err_size);  // unterminated
        finished++;
        return 0;
    }
    // Reports success but writes no output path, which the model must treat as a failure with its
    // own error text.
    static int empty_output(const char*, char*, size_t, char*, size_t, RecompLauncherCProgressFn, void*)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        finished++;
        return 1;
    }
    static int slow(const char*, char* out, size_t size, char*, size_t, RecompLauncherCProgressFn, void*)
    {
        // Long enough for the test to make its two further start calls while this job is still
        // busy.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        std::snprintf(out, size, "/out/slow.cue");
        finished++;
        return 1;
    }
};

// Polls once per simulated frame until the job is no longer busy.
int poll_until_idle(LauncherModel* m)
{
    int frames = 0;
    while (m->setup_job_busy && frames < 20000) {
        launcher_model_poll_prepare_disc(m);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++frames;
    }
    return frames;
}

// Adds the one flag that distinguishes a host with setup support; the job functions are left null
// for the test to choose.
Model setup_model(const TempTree& tree)
{
    Model m = disc_model(tree);
    m->setup_available = 1;
    return m;
}

TEST(LauncherSetupJobs, GenerateChainsIntoTheBuildInTheSameFrameAndTheBuildRelaunches)
{
    TempTree tree;
    HostJobs::reset();
    Model m = setup_model(tree);
    m->prepare_generate = HostJobs::generate;
    m->rebuild_game = HostJobs::build;
    m->rebuild_offered = 1;
    m->relaunch_after_build = 1;
    // A copy, so the expected inputs below do not depend on what a finished job writes into
    // rom_path.
    const std::string disc = m->rom_path;
    launcher_model_start_prepare_disc(m.get(), disc.c_str());
    EXPECT_EQ(m->setup_job_busy, 1);
    EXPECT_STREQ(m->job_text, "Preparing disc image\u2026");
    // The poll that takes the generate result starts the build before it returns.
    for (int i = 0; i < 20000 && std::strcmp(m->job_text, "Building game\u2026") != 0 && m->setup_job_busy; ++i) {
        launcher_model_poll_prepare_disc(m.get());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_STREQ(m->job_text, "Building game\u2026");
    EXPECT_EQ(m->setup_job_busy, 1);
    EXPECT_EQ(m->setup_built, 0);
    poll_until_idle(m.get());
    // Read once the model is idle, when no job appends any more. The order shows that generate
    // came first and that the build got the same disc.
    EXPECT_EQ(HostJobs::inputs, (std::vector<std::string>{"generate:" + disc, "build:" + disc}));
    EXPECT_EQ(m->setup_built, 1);
    EXPECT_EQ(m->action, 3);
    EXPECT_STREQ(m->job_text, "Build complete \u2014 restarting\u2026");
    EXPECT_STREQ(m->built_exe_path, "/opt/velmora/built/velmora");
}

TEST(LauncherSetupJobs, ProgressFromManyThreadsAndStrangeFractions)
{
    TempTree tree;
    HostJobs::reset();
    Model m = setup_model(tree);
    m->prepare_disc = HostJobs::four_threads;
    launcher_model_start_prepare_disc(m.get(), m->rom_path);
    // Waits for the first fraction to lift the bar from its idle -1.
    for (int i = 0; i < 20000 && m->job_progress < 0.0f; ++i) {
        launcher_model_poll_prepare_disc(m.get());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Once the reporters are through the bar holds their last fraction.
    while (!HostJobs::reported.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    launcher_model_poll_prepare_disc(m.get());
    // Which thread reports last is up to the scheduler. Each one ends with i = 199, so the last
    // fraction is (t * 200 + 199) / 800, for example 0.24875 for t = 0, and the test checks the
    // range only. As 199 is odd, that last report carries "step".
    const float shown = m->job_progress;
    EXPECT_GE(shown, 0.0f);
    EXPECT_LE(shown, 1.0f);
    EXPECT_STREQ(m->job_text, "step");
    HostJobs::gate = 1;
    // The negative and NaN reports leave the bar where it was; their text still shows.
    for (int i = 0; i < 20000 && std::strcmp(m->job_text, "almost") != 0; ++i) {
        launcher_model_poll_prepare_disc(m.get());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_STREQ(m->job_text, "almost");
    // An exact comparison is right here, as the value must not have been touched at all. NaN would
    // also fail it, being unequal to everything.
    EXPECT_EQ(m->job_progress, shown);
    EXPECT_EQ(m->setup_job_busy, 1);
    HostJobs::gate = 2;
    poll_until_idle(m.get());
    // The job's output path becomes the chosen disc. No rebuild is offered, so the finished
    // prepare alone counts as built.
    EXPECT_STREQ(m->rom_path, "/out/disc.cue");
    EXPECT_EQ(m->setup_built, 1);
    EXPECT_STREQ(m->job_text, "Disc ready.");
    EXPECT_FLOAT_EQ(m->job_progress, -1.0f);
}

// Both kinds of failure must undo a BIOS switch that was waiting on the job. A job that returns 0
// has its own text shown, here cut to 255 characters; one that returns 1 without output gets the
// generic message.
TEST(LauncherSetupJobs, FailuresRestoreTheBiosAndNameTheKind)
{
    TempTree tree;
    struct Case {
        RecompLauncherCSetupJobFn fn;
        size_t want_error_len;
        const char* want_error;
    };
    for (const Case& c : {Case{HostJobs::fail_with_text, 255, nullptr}, Case{HostJobs::empty_output, 0,
                                                                             "Disc prepare failed."}}) {
        HostJobs::reset();
        Model m = setup_model(tree);
        m->prepare_disc = c.fn;
        m->bios_offered = 1;
        std::strcpy(m->settings.bios_path, "/b/retail.bin");
        // The state a tentative switch leaves behind: new path selected, old path remembered, flag
        // set. The job's failure has to trigger the revert by itself.
        std::strcpy(m->bios_previous_path, "/b/old.bin");
        m->bios_uncommitted = 1;
        m->bios_regen_from_wizard = 1;
        launcher_model_start_prepare_disc(m.get(), m->rom_path);
        poll_until_idle(m.get());
        if (c.want_error)
            EXPECT_STREQ(m->job_error, c.want_error);
        else
            EXPECT_EQ(std::strlen(m->job_error), c.want_error_len);
        EXPECT_STREQ(m->settings.bios_path, "/b/old.bin");
        EXPECT_EQ(m->bios_uncommitted, 0);
        EXPECT_EQ(m->setup_wizard_open, 1);  // the regeneration came from the wizard
        EXPECT_EQ(m->setup_step, 1);
        EXPECT_EQ(m->setup_built, 0);
    }
}

TEST(LauncherSetupJobs, OneJobAtATimeAndACloseWaitsForIt)
{
    TempTree tree;
    HostJobs::reset();
    Model m = setup_model(tree);
    m->prepare_disc = HostJobs::slow;
    m->rebuild_game = HostJobs::build;
    launcher_model_start_prepare_disc(m.get(), m->rom_path);
    // Both calls come while the first job is busy and must be dropped, not queued, or they would
    // run after it.
    launcher_model_start_rebuild(m.get());
    launcher_model_start_prepare_disc(m.get(), "/other.cue");
    // The close: the job's thread ends before the join returns, and nothing else ran.
    launcher_model_join_setup_job();
    // The count of 1 is the slow job. An empty inputs list shows that the build did not run, since
    // it would have recorded its path.
    EXPECT_EQ(HostJobs::finished.load(), 1);
    EXPECT_EQ(HostJobs::inputs.size(), 0u);
    // The join ends the thread; this poll then takes the result into the model. The slow job's
    // path, and not "/other.cue", shows which request was served.
    launcher_model_poll_prepare_disc(m.get());
    EXPECT_EQ(m->setup_job_busy, 0);
    EXPECT_STREQ(m->rom_path, "/out/slow.cue");
}

TEST(LauncherSetupJobs, MissingHostFunctionsAndTheToolchainStep)
{
    TempTree tree;
    {
        Model m = setup_model(tree);
        launcher_model_start_rebuild(m.get());  // no rebuild function: nothing
        EXPECT_EQ(m->setup_job_busy, 0);
        m->rebuild_game = HostJobs::build;
        // With the function present but no path, the start stops at an error text instead of
        // launching a job.
        m->rom_path[0] = '\0';
        launcher_model_start_rebuild(m.get());
        EXPECT_STREQ(m->job_error, "Select a ROM before rebuilding.");
        m->pgo_optimize = HostJobs::build;
        // The request merely opens the confirmation. The disc is checked on accepting, which
        // closes the dialog even though no job can start.
        launcher_model_request_pgo_optimize(m.get());
        EXPECT_EQ(m->pgo_confirm_open, 1);
        launcher_model_pgo_confirm_accept(m.get());
        EXPECT_EQ(m->pgo_confirm_open, 0);
        EXPECT_STREQ(m->job_error, "Select a disc image before optimizing FMV.");
    }
    {
        // A ready toolchain without an update is used without a job.
        Model m = setup_model(tree);
        m->toolchain_offered = 1;
        m->toolchain_ready = 1;
        m->setup_step = 0;
        EXPECT_TRUE(launcher_model_can_advance_toolchain(m.get()));
        launcher_model_start_ensure_toolchain(m.get());
        EXPECT_EQ(m->setup_job_busy, 0);
        EXPECT_EQ(m->setup_step, 1);
        EXPECT_STREQ(m->job_text, "Using existing portable toolchain.");

        // Without a ready toolchain an installer is needed, and none has been set yet.
        m->toolchain_ready = 0;
        launcher_model_start_ensure_toolchain(m.get());
        EXPECT_STREQ(m->job_error, "Toolchain install is not available in this build.");
        // Fails on purpose and puts its arguments into the error text, which is how the test reads
        // the mode and zip the model passed.
        m->ensure_toolchain = [](int mode, const char* zip, char* err, size_t size, RecompLauncherCProgressFn,
                                 void*) {
            std::snprintf(err, size, "mode %d zip %s", mode, zip ? zip : "none");
            return 0;
        };
        // With neither a zip nor automatic download there is no source to install from, so the
        // start reports that before any job begins.
        m->toolchain_auto_download = 0;
        launcher_model_start_ensure_toolchain(m.get());
        EXPECT_STREQ(m->job_error, "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
        EXPECT_FALSE(launcher_model_can_advance_toolchain(m.get()));
        std::strcpy(m->toolchain_zip_path, "/dl/tools.zip");
        launcher_model_start_ensure_toolchain(m.get());
        EXPECT_STREQ(m->job_title, "Installing build tools\u2026");
        EXPECT_STREQ(m->job_text, "Installing toolchain from zip\u2026");
        poll_until_idle(m.get());
        // Mode 0 goes with installing from the chosen zip.
        EXPECT_STREQ(m->job_error, "mode 0 zip /dl/tools.zip");

        m->toolchain_auto_download = 1;
        m->toolchain_ready = 1;
        // The same ready toolchain that was used as it stood above now leads to a job, because an
        // update was found and not skipped.
        m->toolchain_update_found = 1;
        launcher_model_start_ensure_toolchain(m.get());
        EXPECT_STREQ(m->job_title, "Updating build tools\u2026");
        poll_until_idle(m.get());
        // The zip path is still set in the model, but with automatic download on the installer is
        // given none and mode 2.
        EXPECT_STREQ(m->job_error, "mode 2 zip none");
        launcher_model_skip_toolchain_update(m.get());
        EXPECT_EQ(m->toolchain_update_skipped, 1);
        EXPECT_STREQ(m->job_text, "Keeping current toolchain \u2014 continue with BIOS and disc.");
    }
}

}  // namespace
