/*
 * Exercises disc-image validation, per-disc serial and fingerprint lookup, roster matching, path
 * resolution and the tray hook against real files in a temporary folder. The on-screen message
 * queue, the disc roster and the resolver registration are replaced by __wrap_ functions that read
 * and write the fakes namespace, so a test scripts an answer there and later reads back what the
 * host did. The fixture resets the disc tables before each of its tests but leaves the fakes
 * alone. Tests that depend on a fake therefore set or clear it first, which keeps them independent
 * of run order.
 */
#include "host/disc_select.h"

#include "config/user_settings.h"
#include "host/host_message.h"
#include "host_fixtures.h"
#include "psx/mod_runtime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Neighbours observed at link time.
namespace fakes {
// Message text and duration in milliseconds, in the order pushed.
std::vector<std::pair<std::string, int>> osd;
// Slot 0 is a filler because disc numbers start at 1.
const char* roster[3] = {nullptr, "/discs/Game (Disc 1).cue", "/discs/Game (Disc 2).cue"};
int selected = 2;
ModMountedDiscPathFn resolver_path = nullptr;
ModMountedDiscIndexFn resolver_index = nullptr;
}  // namespace fakes

extern "C" {
void __wrap_host_osd_push(const char* text, int ms) { fakes::osd.emplace_back(text, ms); }
// The range check comes before the array access, so disc 0 or 3 gives null instead of reading a
// wrong slot.
const char* __wrap_cdrom_disc_roster_path(int disc) { return disc >= 1 && disc <= 2 ? fakes::roster[disc] : nullptr; }
int __wrap_cdrom_disc_selected(void) { return fakes::selected; }
// Keeps the callbacks without calling them; a test can then change fakes::selected between calls
// and see what they answer.
void __wrap_mod_runtime_set_mounted_disc_resolver(ModMountedDiscPathFn path_fn, ModMountedDiscIndexFn index_fn)
{
    fakes::resolver_path = path_fn;
    fakes::resolver_index = index_fn;
}
}

namespace {

namespace fs = std::filesystem;
using host_fixtures::read_file;
using host_fixtures::write_file;

// Gives each test its own temporary folder and empty disc tables. Entries left by another test
// would change which ID an image is expected to carry.
class DiscSelectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The warnings are captured from stderr below, so the tests run in headless mode.
        g_headless = 1;
        root_ = host_fixtures::make_temp_root();
        g_disc_serials.clear();
        g_disc_netplay_fps.clear();
        g_netplay_disc_expect = {};
    }
    void TearDown() override { fs::remove_all(root_); }

    // An ISO 9660 image of one folder holding SYSTEM.CNF (and a filler file).
    fs::path make_iso(const std::string& name, const std::string& system_cnf)
    {
        const fs::path src = root_ / ("src_" + name);
        write_file(src / "SYSTEM.CNF", system_cnf);
        write_file(src / "README.TXT", "test disc\n");
        const fs::path iso = root_ / name;
        // A failed xorriso run is recorded but does not end the test: ASSERT_ macros need a
        // function returning void, and this one returns the path.
        EXPECT_EQ(host_fixtures::run_program({"xorriso", "-as", "mkisofs", "-quiet", "-V", "VELMORA_TEST", "-o",
                                              iso.string(), src.string()}),
                  0);
        return iso;
    }

    fs::path root_;
};

// The boot file name SLUS_012.34 is the form that has to match the configured SLUS-01234, with an
// underscore for the hyphen and a dot among the digits.
const char kBootCnf[] = "BOOT = cdrom:\\SLUS_012.34;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n";

TEST_F(DiscSelectTest, ImageWithTheExpectedIdPassesQuietly)
{
    const fs::path iso = make_iso("game.iso", kBootCnf);
    const DiscImageCheck check = validate_disc_image(iso, "SLUS-01234");
    EXPECT_TRUE(check.opened);
    EXPECT_TRUE(check.header_found);
    EXPECT_TRUE(check.id_matched);
    EXPECT_EQ(check.message, "");

    testing::internal::CaptureStderr();
    // The same ID in lower case must match too, since the case of the configured ID is not
    // significant.
    EXPECT_TRUE(validate_disc_for_launch(iso, "slus-01234"));
    EXPECT_TRUE(validate_disc_for_launch(iso, ""));  // no ID configured: no check
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(DiscSelectTest, WrongOrUnreadableImagesWarnButLaunch)
{
    const fs::path iso = make_iso("other.iso", kBootCnf);
    testing::internal::CaptureStderr();
    // The ID goes in as lower case and the warning shows it in upper case. The result is still
    // true: a mismatch warns without stopping the launch.
    EXPECT_TRUE(validate_disc_for_launch(iso, "sces-99999"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Disc Image Warning: The disc header is readable, but it does not contain the expected game ID "
              "SCES-99999 in the early disc metadata.\n\nThis may be the wrong game or a corrupt image. The runtime "
              "will try to run it anyway.\n");

    // 4096 zero bytes are two 2048-byte sectors, while an ISO 9660 volume descriptor starts at
    // sector 16. The file therefore opens but has no header to find.
    write_file(root_ / "tiny.bin", std::string(4096, '\0'));
    const DiscImageCheck check = validate_disc_image(root_ / "tiny.bin", "SLUS-01234");
    EXPECT_TRUE(check.opened);
    EXPECT_FALSE(check.header_found);
    EXPECT_NE(check.message, "");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(validate_disc_for_launch(root_ / "tiny.bin", "SLUS-01234"));
    // The middle of the warning comes from check.message, so this pins the title and the closing
    // text but not the wording of the reason.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Disc Image Warning: " + check.message +
                  "\n\nThis may be the wrong game or a corrupt image. The runtime will try to run it anyway.\n");
}

TEST_F(DiscSelectTest, MissingImagesAndFoldersAreNotFound)
{
    // A folder with an image's extension exists on disk, so a mere existence test would accept it.
    // It has to fail like the missing path beside it.
    fs::create_directories(root_ / "folder.cue");
    for (const fs::path& path : {root_ / "folder.cue", root_ / "missing.cue"}) {
        const DiscImageCheck check = validate_disc_image(path, "SLUS-01234");
        EXPECT_FALSE(check.opened);
        testing::internal::CaptureStderr();
        // Here the launch is refused, unlike the wrong or unreadable images above, which return
        // true.
        EXPECT_FALSE(validate_disc_for_launch(path, "SLUS-01234"));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Disc Image Not Found: " + check.message + "\n\nSelected path:\n" + path.string() + "\n");
    }
}

TEST_F(DiscSelectTest, MultiDiscSetsExpectEachDiscsOwnIdAndFingerprint)
{
    // Keys are file stems in upper case, without folder or extension: "/a/game (disc 1).cue" is
    // looked up as "GAME (DISC 1)".
    g_disc_serials = {{"GAME (DISC 1)", "SLUS-01234"}, {"GAME (DISC 2)", "SLUS-01235"}};
    // Disc 1 has no fingerprint of its own, so it falls back to the configured one below. Disc 2
    // replaces the fingerprint alone and keeps the three required tracks.
    g_disc_netplay_fps = {{"GAME (DISC 2)", "fp2"}};
    g_netplay_disc_expect.required_tracks = 3;
    g_netplay_disc_expect.required_disc_fp = "configured";

    EXPECT_EQ(expected_serial_for_disc("/a/game (disc 1).cue", "SLUS-00000"), "SLUS-01234");
    EXPECT_EQ(expected_serial_for_disc("/b/Game (Disc 2).chd", "SLUS-00000"), "SLUS-01235");
    // Once the table has entries, an unlisted disc yields an empty ID and not the fallback passed
    // in.
    EXPECT_EQ(expected_serial_for_disc("/b/Bonus.cue", "SLUS-00000"), "");
    EXPECT_EQ(netplay_expect_for_disc("/b/GAME (DISC 2).bin").required_disc_fp, "fp2");
    EXPECT_EQ(netplay_expect_for_disc("/b/GAME (DISC 2).bin").required_tracks, 3);
    EXPECT_EQ(netplay_expect_for_disc("/a/Game (Disc 1).cue").required_disc_fp, "configured");

    // An unlisted disc has no expected ID, so it never gets a mismatch warning.
    const fs::path bonus = make_iso("Bonus.iso", kBootCnf);
    EXPECT_TRUE(validate_disc_image(bonus, "SCES-99999").id_matched);

    // With an empty table the caller's serial applies again, even for the disc that was unlisted a
    // moment ago.
    g_disc_serials.clear();
    EXPECT_EQ(expected_serial_for_disc("/b/Bonus.cue", "SLUS-00000"), "SLUS-00000");
}

TEST(DiscRoster, IndexMatchesStemsIgnoringCaseFolderAndExtension)
{
    // Indexes into this list start at 0, unlike the disc numbers of the roster fakes. A match
    // compares stems, so folder, extension and case may all differ, and "/x/BONUS" needs no
    // extension.
    const std::vector<fs::path> roster = {"/discs/game (disc 1).cue", "/discs/game (disc 2).cue", "other/bonus.iso"};
    const struct {
        fs::path chosen;
        int index;
    } cases[] = {
        {"/elsewhere/Game (Disc 2).chd", 1},
        {"GAME (DISC 1).BIN", 0},
        {"/x/BONUS", 2},
        {"/discs/game (disc 3).cue", -1},
        {"", -1},
    };
    // Streaming the path names the failing row in the test output.
    for (const auto& c : cases)
        EXPECT_EQ(roster_index_for_disc(roster, c.chosen), c.index) << c.chosen;
    EXPECT_EQ(roster_index_for_disc({}, "/discs/game (disc 1).cue"), -1);
}

TEST(DiscPaths, RememberedAndChosenPathsResolveToTheImageToMount)
{
    // An empty path stays empty. Joining it to the base would turn "no disc remembered" into the
    // base folder itself.
    EXPECT_EQ(resolve_persisted_disc_path(fs::path(), "/base"), fs::path());
    EXPECT_EQ(resolve_persisted_disc_path("discs/game.cue", "/base"), fs::path("/base/discs/game.cue"));
    EXPECT_EQ(resolve_persisted_disc_path("/media/game.cue", "/base"), fs::path("/media/game.cue"));
    EXPECT_EQ(normalize_disc_path_for_launch("/media/game.iso"), fs::path("/media/game.iso"));
    EXPECT_EQ(session_disc_path("/media/game.iso"), "/media/game.iso");
}

TEST(DiscCallbacks, MountedDiscResolverFollowsTheRosterOfMultiDiscSets)
{
    // Cleared first so that a null after the one-disc call proves that nothing was registered.
    fakes::resolver_path = nullptr;
    host_register_mounted_disc_resolver(1);
    EXPECT_EQ(fakes::resolver_path, nullptr);
    host_register_mounted_disc_resolver(2);
    // These are fatal checks because the lines below call through both pointers.
    ASSERT_NE(fakes::resolver_path, nullptr);
    ASSERT_NE(fakes::resolver_index, nullptr);
    fakes::selected = 2;
    EXPECT_STREQ(fakes::resolver_path(), "/discs/Game (Disc 2).cue");
    EXPECT_EQ(fakes::resolver_index(), 2);
    // Changing the selection without registering again shows that the callback looks it up on each
    // call.
    fakes::selected = 1;
    EXPECT_STREQ(fakes::resolver_path(), "/discs/Game (Disc 1).cue");
}

TEST_F(DiscSelectTest, TrayHookRemembersTheDiscUnlessSettingsAreBroken)
{
    int disc = 1;
    std::string text = "old";
    fs::path path = "old";
    // The context points at the three locals, so the hook's updates appear in them directly and
    // they must outlive each call.
    DiscTrayHookContext ctx{&disc, &text, &path, root_ / "settings.toml"};

    // Missing settings file: created with the new disc.
    fakes::osd.clear();
    // The tray change has to reach the in-memory state and the settings file alike, so both are
    // checked.
    host_disc_tray_hook(&ctx, 2, "/discs/Game (Disc 2).cue");
    EXPECT_EQ(disc, 2);
    EXPECT_EQ(text, "/discs/Game (Disc 2).cue");
    EXPECT_EQ(path, fs::path("/discs/Game (Disc 2).cue"));
    VelmoraV4::UserSettings saved = VelmoraV4::load_user_settings(ctx.settings_path);
    EXPECT_FALSE(saved.syntax_error);
    EXPECT_TRUE(saved.has_disc_selected);
    EXPECT_EQ(saved.disc_selected, 2);
    EXPECT_EQ(saved.disc_path, fs::path("/discs/Game (Disc 2).cue"));

    // A readable file keeps its other settings.
    write_file(ctx.settings_path, "# mine\n[video]\nrenderer = \"software\"\n\n[disc]\nselected = 2\n");
    // The file says disc 2 and the hook inserts disc 1. The selection must be replaced while the
    // renderer line survives, with "software" loading as 0.
    host_disc_tray_hook(&ctx, 1, "/discs/Game (Disc 1).cue");
    saved = VelmoraV4::load_user_settings(ctx.settings_path);
    EXPECT_TRUE(saved.has_renderer);
    EXPECT_EQ(saved.renderer, 0);
    EXPECT_EQ(saved.disc_selected, 1);
    EXPECT_EQ(saved.disc_path, fs::path("/discs/Game (Disc 1).cue"));

    // A file that does not parse is left byte for byte; the message still shows.
    const std::string broken = "[video\nrenderer = = 0\n";
    write_file(ctx.settings_path, broken);
    // The in-memory disc still changes to 2, although nothing is written over the user's broken
    // file.
    host_disc_tray_hook(&ctx, 2, "/discs/Game (Disc 2).cue");
    EXPECT_EQ(read_file(ctx.settings_path), broken);
    EXPECT_EQ(disc, 2);
    // 20000 opening brackets that are never closed: invalid like the text above, but also nested
    // deeply enough to test how the parser copes with depth.
    const std::string deep = "a = " + std::string(20000, '[') + "\n";
    write_file(ctx.settings_path, deep);
    host_disc_tray_hook(&ctx, 1, "/discs/Game (Disc 1).cue");
    EXPECT_EQ(read_file(ctx.settings_path), deep);

    // Four hook calls give four messages, including the two whose settings could not be saved.
    const std::vector<std::pair<std::string, int>> expected = {
        {"Disc 2 inserted", 2500}, {"Disc 1 inserted", 2500}, {"Disc 2 inserted", 2500}, {"Disc 1 inserted", 2500}};
    EXPECT_EQ(fakes::osd, expected);
}

}  // namespace
