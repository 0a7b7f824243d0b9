// The console's launcher adapter over real files in temporary trees: the game-information fill,
// disc images made with xorriso, generated BIOS images, card files and a stand-in conversion script
// run by the real python3. No generated BIOS code is linked here, so any 512 KiB image can play.
#include "host/launcher_adapter.h"

#include "disc_fixture.h"
#include "host/disc_select.h"
#include "host/host_paths.h"
#include "host/host_state.h"
#include "host/lan_lobby.h"
#include "host/launcher_netplay.h"
#include "host/launcher_records.h"
#include "host/netplay_launch.h"
#include "host/session.h"
#include "host/startup_config.h"
#include "host/video_settings.h"
#include "host_fixtures.h"
#include "psx/memcard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using host_fixtures::random_bytes;
using host_fixtures::write_bytes;
using host_fixtures::write_file;

// Exactly 512 KiB (512 * 1024). The BIOS check accepts no other length, so images built with this
// constant get past the size test and half of it is reported as 262144 bytes.
constexpr size_t kBiosBytes = 524288;

// Gives each test its own temporary program tree and a known set of host globals. The adapter
// reads its choices from those globals as well as from arguments, and globals outlive a test, so a
// test that changes one not listed in SetUp has to put it back itself.
class LauncherAdapterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The program sits two levels below the root, which leaves room for files above it: the
        // conversion test puts its tools folder in app, one level up from bin.
        root_ = host_fixtures::make_temp_root();
        exe_dir_ = root_ / "app" / "bin";
        fs::create_directories(exe_dir_);
        // Redirects the host's program folder into the tree. Relative BIOS names and the open BIOS
        // are then looked up under this bin folder and not beside the test binary.
        host_paths_override_exe_dir(exe_dir_);
        g_lnch_argv0 = (exe_dir_ / "velmora").string();
        g_lnch_expected_serial.clear();
        g_lnch_expected_crc = 0;
        g_lnch_has_crc = 0;
        g_lnch_can_regen = 0;
        g_lnch_netplay_available = 0;
        // Minus one stands for no direct shortcut, because 0 is already the first shortcut. In
        // this state the fill leaves shortcut_pad_defaults null and direct_shortcut at 0.
        g_title_direct_shortcut = -1;
        g_title_direct_button = -1;
        // These three together describe native output: no fixed line count, and 1 x 240 lines. The
        // resolution list then stays at its eight presets, which the field table's ir_count of 8
        // relies on.
        g_video_internal_res = 0;
        g_video_scale = 1;
        g_video_ref_lines = 240;
        g_video_pgxp_mod_only = 0;
        g_quality_offered = 0;
        s_openbios_allowed = 0;
        g_lnch_lan_endpoint.clear();
    }
    void TearDown() override
    {
        // The override goes before the tree does, so the host is not left pointing at a deleted
        // folder.
        host_paths_override_exe_dir({});
        g_lnch_netplay_available = 1;
        fs::remove_all(root_);
    }

    // Runs the adapter's fill on a zeroed structure with the arguments most tests don't care about
    // held fixed. The fixed 2 comes back as pad_kind_default. The call also has side effects: it
    // stores the player count in g_lnch_game_players, and fill(1) or fill(2) decides whether a
    // later ae_disc_verify judges netplay at all.
    RecompLauncherCGameInfo fill(int players = 1, bool third_renderer = false, int lan_mode = 0,
                                 const char* const* languages = nullptr, int language_count = 0)
    {
        RecompLauncherCGameInfo gi{};
        ae_fill_psx_launcher_game_info(&gi, "Game", "(USA)", players, third_renderer, false, false, 2, languages,
                                       language_count, lan_mode);
        return gi;
    }

    fs::path root_;
    // Always root_/app/bin; both paths are set afresh in SetUp, and removing root_ removes this
    // folder too.
    fs::path exe_dir_;
};

// --- game information ---

// Each host shortcut's keyboard half is the [KeyMap] hotkey of its action, the binding the host's
// hotkeys (and the launcher's Hotkeys panel) use.
TEST_F(LauncherAdapterTest, HostShortcutsNameTheirHotkeys)
{
    const RecompLauncherCGameInfo gi = fill();
    // The count and the pointer are asserted before the loop, since a short or null list would
    // otherwise be read out of bounds.
    ASSERT_EQ(gi.shortcut_count, 4);
    ASSERT_NE(gi.shortcut_hotkey_keys, nullptr);
    const char* const want[] = {"Rewind", "SaveStateMenu", "Turbo", "TurboToggle"};
    for (int i = 0; i < 4; ++i)
        EXPECT_STREQ(gi.shortcut_hotkey_keys[i], want[i]) << gi.shortcut_labels[i];
}

// The skip dialog's way back names the key and file start-up reads the switch from.
TEST_F(LauncherAdapterTest, SkipDialogNamesTheSwitchStartUpReads)
{
    const RecompLauncherCGameInfo gi = fill();
    ASSERT_NE(gi.skip_launcher_undo, nullptr);
    EXPECT_STREQ(gi.skip_launcher_undo, "set \"skip_launcher = false\" under [launcher] in settings.toml");
    // Both values are written and read back through the real start-up loader, so the key and table
    // named in the dialog text are shown to be the ones that take effect, and a result that merely
    // repeats a default can't pass both rounds.
    for (const bool on : {true, false}) {
        write_file(root_ / "settings.toml", std::string("[launcher]\nskip_launcher = ") + (on ? "true" : "false") + "\n");
        const StartupUserValues user = load_startup_settings(root_ / "settings.toml");
        // The setting is optional; it must be present before the next line dereferences it.
        ASSERT_TRUE(user.skip_launcher.has_value());
        EXPECT_EQ(*user.skip_launcher, on);
    }
}

TEST_F(LauncherAdapterTest, FillSetsTheConsolesFieldsAndClearsTheOthers)
{
    // Called ahead of the fill because the keybinds.ini and config.ini paths checked below must
    // lie in the folder of the program named here.
    ae_rui_set_sidecar_paths(g_lnch_argv0.c_str());
    const RecompLauncherCGameInfo gi = fill();
    EXPECT_STREQ(gi.title, "Game");
    EXPECT_STREQ(gi.subtitle, "(USA)");
    EXPECT_STREQ(gi.platform, "psx");
    EXPECT_EQ(gi.system_name, nullptr);
    EXPECT_STREQ(gi.media_noun, "Disc");
    EXPECT_EQ(std::string(gi.keybinds_path), (exe_dir_ / "keybinds.ini").string());
    EXPECT_EQ(std::string(gi.config_ini_path), (exe_dir_ / "config.ini").string());
    ASSERT_NE(gi.window_icon_path, nullptr);

    // Each row holds a copy of the field's value next to its name, so one loop can check them all
    // and a failure names the field. The two mask fields are cast because the table stores signed
    // 32-bit values.
    const struct {
        const char* name;
        int32_t value, want;
    } flags[] = {
        {"input_source_choice", gi.input_source_choice, 1},
        {"window_size_offered", gi.window_size_offered, 1},
        {"renderer_offered", gi.renderer_offered, 1},
        {"ir_offered", gi.ir_offered, 1},
        {"antialiasing_offered", gi.antialiasing_offered, 1},
        {"texture_filter_offered", gi.texture_filter_offered, 1},
        {"screen_model_offered", gi.screen_model_offered, 1},
        {"spu_hq_offered", gi.spu_hq_offered, 1},
        {"deadzone_offered", gi.deadzone_offered, 1},
        {"fmv_filter_offered", gi.fmv_filter_offered, 1},
        {"scanlines_offered", gi.scanlines_offered, 1},
        {"rewind_offered", gi.rewind_offered, 1},
        {"vsync_offered", gi.vsync_offered, 1},
        {"dynamic_resolution_offered", gi.dynamic_resolution_offered, 1},
        {"render_pipeline_offered", gi.render_pipeline_offered, 1},
        {"bindings_in_settings", gi.bindings_in_settings, 1},
        {"perspective_textures_offered", gi.perspective_textures_offered, 1},
        {"multitap_offered", gi.multitap_offered, 1},
        {"bios_offered", gi.bios_offered, 1},
        {"pad_kind_default", gi.pad_kind_default, 2},
        {"rom_crc32_valid", gi.rom_crc32_valid, 0},
        {"widescreen_offered", gi.widescreen_offered, 0},
        {"msu1_offered", gi.msu1_offered, 0},
        {"interp_offered", gi.interp_offered, 0},
        {"skip_fmv_offered", gi.skip_fmv_offered, 0},
        {"tpak_offered", gi.tpak_offered, 0},
        {"aspect_mask", int32_t(gi.aspect_mask), 0},
        {"quality_offered", int32_t(gi.quality_offered), 0},
        {"direct_shortcut", gi.direct_shortcut, 0},
        {"renderer_count", gi.renderer_count, 2},
        {"texture_filter_count", gi.texture_filter_count, 3},
        {"shortcut_count", gi.shortcut_count, 4},
        {"ir_count", gi.ir_count, 8},
        {"language_count", gi.language_count, 0},
    };
    for (const auto& f : flags)
        EXPECT_EQ(f.value, f.want) << f.name;
    EXPECT_STREQ(gi.renderer_labels[1], "OpenGL (Recommended)");
    EXPECT_STREQ(gi.texture_filter_labels[2], "xBR");
    // A filter's place in the list is not its stored value: the third label, at index 2, stands
    // for value 3. Code that saves a choice must go through texture_filter_values.
    EXPECT_EQ(gi.texture_filter_values[2], 3);
    EXPECT_STREQ(gi.shortcut_labels[3], "Fast-forward toggle");
    // Null because SetUp selected no direct shortcut; DirectShortcutReplacesItsPadDefault covers
    // the case where the table is supplied.
    EXPECT_EQ(gi.shortcut_pad_defaults, nullptr);
    EXPECT_EQ(gi.rom_sha256, nullptr);
    EXPECT_EQ(gi.rom_sha1, nullptr);
    EXPECT_EQ(gi.languages, nullptr);
    EXPECT_EQ(gi.quality_apply, nullptr);
    // The launcher reaches the disc, BIOS and card checks through these pointers. The tests
    // further down call the same three functions directly.
    EXPECT_EQ(gi.disc_verify, &ae_disc_verify);
    EXPECT_EQ(gi.bios_verify, &ae_bios_verify);
    EXPECT_EQ(gi.memcard_inspect, &ae_memcard_inspect);
    EXPECT_STREQ(gi.ir_note,
                 "Above 4x: OpenGL only. Past 16x on Apple GPUs only the displayed frame is kept at full resolution.");

    // The host's choices.
    g_video_pgxp_mod_only = 1;
    const char* const langs[] = {"English", "Deutsch"};
    RecompLauncherCGameInfo other{};
    // The opposite choices: null title and subtitle, the third renderer, and both flags that
    // fill() keeps false. With those flags set, multitap_offered drops to 0 and tpak_offered rises
    // to 1.
    ae_fill_psx_launcher_game_info(&other, nullptr, nullptr, 2, true, true, true, 0, langs, 2, 0);
    EXPECT_EQ(other.renderer_count, 3);
    EXPECT_STREQ(other.renderer_labels[2], "Vulkan");
    EXPECT_EQ(other.multitap_offered, 0);
    EXPECT_EQ(other.tpak_offered, 1);
    // Withdrawn by g_video_pgxp_mod_only, set above; with it at 0 the same field was 1.
    EXPECT_EQ(other.perspective_textures_offered, 0);
    // A pointer comparison: the fill passes on the caller's own array without copying it, so the
    // array must live as long as the filled structure is used.
    EXPECT_EQ(other.languages, langs);
    EXPECT_EQ(other.language_count, 2);
    RecompLauncherCGameInfo no_list{};
    ae_fill_psx_launcher_game_info(&no_list, nullptr, nullptr, 1, false, false, false, 0, nullptr, 3, 0);
    EXPECT_EQ(no_list.languages, nullptr);
    // A count of 3 came in with a null list. It has to be reported as 0, or a reader trusting the
    // count would walk a null pointer.
    EXPECT_EQ(no_list.language_count, 0);
}

TEST_F(LauncherAdapterTest, InternalResolutionListGainsTheCurrentTarget)
{
    // A non-zero internal_res is the target itself; at 0 the target is scale times ref_lines. A
    // target outside the presets becomes a ninth entry. Its factor is rounded up from 240 lines:
    // 1000 / 240 is about 4.2 and reads 5x, 200 / 240 reads 1x. A scale of 40 is held to 36,
    // giving 36 x 240 = 8640.
    const struct {
        int internal_res, scale, ref_lines;
        int count;
        const char* ninth;
        int value;
    } cases[] = {
        {0, 4, 240, 9, "4x (960 lines)", 960},  // 4 x 240 is no preset
        {0, 3, 240, 8, nullptr, 0},             // 720 lines, a preset
        {0, 1, 240, 8, nullptr, 0},             // native
        {0, 2, 0, 9, "2x (480 lines)", 480},    // no native line count reads as 240
        {0, 40, 240, 9, "36x (8640 lines)", 8640},
        {1000, 1, 240, 9, "5x (1000 lines)", 1000},
        {200, 1, 240, 9, "1x (200 lines)", 200},  // below the native lines
        {1080, 1, 240, 8, nullptr, 0},
        {-1, 1, 240, 8, nullptr, 0},  // match display
    };
    for (const auto& c : cases) {
        g_video_internal_res = c.internal_res;
        g_video_scale = c.scale;
        g_video_ref_lines = c.ref_lines;
        const RecompLauncherCGameInfo gi = fill();
        // Stops the test on a wrong count, since index 8 below exists only when the ninth entry
        // was added.
        ASSERT_EQ(gi.ir_count, c.count) << c.internal_res << " " << c.scale;
        EXPECT_STREQ(gi.ir_labels[0], "Native");
        // Match display stays at index 7 in each case, so an extra target is appended after it and
        // is not sorted in among the presets.
        EXPECT_EQ(gi.ir_values[7], -1);
        if (c.ninth) {
            EXPECT_STREQ(gi.ir_labels[8], c.ninth);
            EXPECT_EQ(gi.ir_values[8], c.value);
        }
    }
}

TEST_F(LauncherAdapterTest, DirectShortcutReplacesItsPadDefault)
{
    g_title_direct_shortcut = 2;  // fast-forward
    g_title_direct_button = 4;
    const RecompLauncherCGameInfo gi = fill();
    ASSERT_NE(gi.shortcut_pad_defaults, nullptr);
    ASSERT_NE(gi.shortcut_key_defaults, nullptr);
    // Only the entry of the chosen shortcut changes. Its pad default is 1000 plus the button's
    // bit: button 4 gives 1 << 4 = 16, hence 1016, and button 0 further down gives 1001.
    const int32_t want[8] = {1272, 2040, 1000 + 16, 0, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(gi.shortcut_pad_defaults[i], want[i]) << i;
        EXPECT_EQ(gi.shortcut_key_defaults[i], 0) << i;
    }
    // Stored as index plus one, so that 0 can mean none: shortcut 2 reads as 3, and shortcut 0
    // below as 1.
    EXPECT_EQ(gi.direct_shortcut, 3);

    // A later fill starts from the stock defaults again.
    g_title_direct_shortcut = 0;
    g_title_direct_button = 0;
    const RecompLauncherCGameInfo again = fill();
    EXPECT_EQ(again.shortcut_pad_defaults[0], 1001);
    // Entry 2 held 1016 after the first fill. Getting 1528 back shows that a replaced default
    // doesn't stick in the table between fills.
    EXPECT_EQ(again.shortcut_pad_defaults[2], 1528);
    EXPECT_EQ(again.direct_shortcut, 1);
}

TEST_F(LauncherAdapterTest, NetplayTableOnlyForTwoPlayers)
{
    // Set for both fills below, so the null endpoint in the second one is the fill's decision and
    // not a missing setting.
    g_lnch_lan_endpoint = "192.0.2.1:7000";
    const RecompLauncherCGameInfo one = fill(1, false, 1);
    EXPECT_EQ(one.netplay, nullptr);
    EXPECT_EQ(one.netplay_available, 0);
    EXPECT_EQ(g_lnch_netplay_available, 0);
    // The player count is kept in a global, and that is what later calls without a player argument
    // have to go by.
    EXPECT_EQ(g_lnch_game_players, 1);
    EXPECT_STREQ(one.lan_endpoint, "192.0.2.1:7000");
    EXPECT_EQ(one.lan_mode, 1);

    const RecompLauncherCGameInfo two = fill(2, false, 0);
    EXPECT_EQ(two.netplay, &g_lnch_netplay_callbacks);
    EXPECT_EQ(two.netplay_available, 1);
    EXPECT_NE(g_lnch_netplay_callbacks.connect, nullptr);
    EXPECT_EQ(two.lan_endpoint, nullptr);
}

TEST_F(LauncherAdapterTest, QualityBlockOnlyWhenPresetsAreOffered)
{
    // The low four bits offer four presets. The mask is handed on unchanged, while the detected
    // preset is shifted by one: index 2 is reported as 3.
    g_quality_offered = 0xF;
    g_quality.detected = 2;
    g_quality.summary = "8 threads, 16 GB";
    g_quality.classification = "a discrete GPU";
    RecompLauncherCGameInfo gi = fill();
    EXPECT_EQ(gi.quality_offered, 0xFu);
    EXPECT_EQ(gi.quality_detected, 3);
    EXPECT_STREQ(gi.quality_summary, "8 threads, 16 GB");
    EXPECT_STREQ(gi.quality_reason, "a discrete GPU");
    EXPECT_EQ(gi.quality_apply, &quality_launcher_apply);
    EXPECT_EQ(gi.quality_redetect, &quality_launcher_redetect);
    // Index 4 is past the four presets, so it is reported as 0, nothing detected, and not as 5.
    g_quality.detected = 4;
    gi = fill();
    EXPECT_EQ(gi.quality_detected, 0);
    // SetUp resets g_quality_offered but not this decision, so it is put back here for the tests
    // that follow.
    g_quality = psxq::Decision{};
}

// Needs no fixture, as the label depends on the serial alone. Letter case is ignored and the
// prefix must be complete: LSP is a full three-letter prefix, whereas SCU is only part of SCUS and
// gets an empty label, as does the unknown SLUX.
TEST(LauncherRegionLabel, FromTheSerialPrefix)
{
    const struct {
        const char* serial;
        const char* label;
    } cases[] = {
        {"slus-00594", "(USA)"}, {"SCUS-94163", "(USA)"}, {"LSP", "(USA)"},    {"LSP-12345", "(USA)"},
        {"SLES-01234", "(Europe)"}, {"SCES", "(Europe)"}, {"SCPS", "(Japan)"}, {"SLPM-86023", "(Japan)"},
        {"SLPS", "(Japan)"},    {"SL", ""},          {"", ""},             {"SLUX-00001", ""},
        {"SCU", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(region_label_from_serial(c.serial), c.label) << c.serial;
}

// --- disc ---

using velmora::test::make_iso;

// Builds a small game disc. An empty boot name leaves out SYSTEM.CNF, while the SLUS_123.45 file
// is there either way; a serial can therefore only come from the BOOT line, not from spotting a
// file name.
std::vector<uint8_t> game_iso(const std::string& boot)
{
    std::map<std::string, std::string> files;
    if (!boot.empty())
        files["SYSTEM.CNF"] = "BOOT = cdrom:\\" + boot + ";1\r\nTCB = 4\r\n";
    files["SLUS_123.45"] = std::string(3000, 'x');
    // Padding that keeps the image well above the 20000 bytes to which the damaged copy is cut.
    files["DATA/FILL.BIN"] = std::string(40000, 'f');
    return make_iso(files, "VELMORA_GAME");
}

TEST_F(LauncherAdapterTest, DiscVerdictsOnGoodAndDamagedImages)
{
    const std::vector<uint8_t> iso = game_iso("SLUS_123.45");
    write_bytes(root_ / "game.iso", iso);
    write_bytes(root_ / "no serial.iso", game_iso(""));
    // In an ISO 9660 image with 2048-byte sectors the volume descriptors start at sector 16, byte
    // 32768. Cutting at 20000 bytes loses them, so this disc can't be identified.
    write_bytes(root_ / "short.iso", std::vector<uint8_t>(iso.begin(), iso.begin() + 20000));
    write_bytes(root_ / "garbage.bin", random_bytes(300000, 3));
    write_file(root_ / "empty.iso", "");
    fs::create_directories(root_ / "folder.iso");
    // Taken over the whole image file, so flipping one bit of this expected value (crc ^ 1) is
    // enough to make the otherwise right disc a mismatch.
    const uint32_t crc = crc32_compute(iso.data(), iso.size());

    // Verdict 1 is a match, 2 a right serial with a different checksum, 3 a wrong serial or an
    // unusable file. An empty expected serial accepts any disc. The boot name SLUS_123.45 is
    // reported as SLUS-12345. An unreadable disc falls back to the expected serial and its region,
    // or to empty strings when none is expected.
    const struct {
        const char* file;
        const char* expected_serial;
        int has_crc;
        uint32_t crc;
        int verdict, identified;
        const char* serial;
        const char* region;
    } cases[] = {
        {"game.iso", "SLUS-12345", 0, 0, 1, 1, "SLUS-12345", "NTSC-U"},
        {"game.iso", "", 0, 0, 1, 1, "SLUS-12345", "NTSC-U"},
        {"game.iso", "SCES-99999", 0, 0, 3, 1, "SLUS-12345", "NTSC-U"},
        {"game.iso", "SLUS-12345", 1, crc, 1, 1, "SLUS-12345", "NTSC-U"},
        {"game.iso", "SLUS-12345", 1, crc ^ 1, 2, 1, "SLUS-12345", "NTSC-U"},
        // Without a serial of its own the disc keeps the expected one and its region; its ISO header
        // is fine all the same.
        {"no serial.iso", "SLUS-12345", 0, 0, 3, 1, "SLUS-12345", "NTSC-U"},
        // With no game expecting a serial, a disc without one (homebrew) plays, with a note.
        {"no serial.iso", "", 0, 0, 1, 1, "", ""},
        {"short.iso", "SLUS-12345", 1, crc, 3, 0, "SLUS-12345", "NTSC-U"},
        {"garbage.bin", "", 1, 0, 3, 0, "", ""},
        {"empty.iso", "", 0, 0, 3, 0, "", ""},
        {"folder.iso", "", 0, 0, 3, 0, "", ""},
        {"missing.iso", "", 1, 5, 3, 0, "", ""},
    };
    for (const auto& c : cases) {
        g_lnch_expected_serial = c.expected_serial;
        g_lnch_has_crc = c.has_crc;
        g_lnch_expected_crc = c.crc;
        RecompLauncherCDiscVerify v;
        // Fills the result with a non-zero pattern, so a field the check forgets to write shows up
        // as 0x5A bytes and not as a believable 0 or empty string.
        std::memset(&v, 0x5A, sizeof v);
        const std::string path = (root_ / c.file).string();
        // The return value only says that a verdict was given; a missing file or a folder also
        // returns 1, with verdict 3.
        ASSERT_EQ(ae_disc_verify(path.c_str(), &v), 1) << c.file;
        EXPECT_EQ(v.verdict, c.verdict) << c.file << " " << c.expected_serial;
        EXPECT_EQ(v.identified, c.identified) << c.file;
        EXPECT_STREQ(v.serial, c.serial) << c.file;
        EXPECT_STREQ(v.region, c.region) << c.file;
        // Outside netplay nothing of the match is reported.
        EXPECT_EQ(v.netplay_match, 1) << c.file;
        EXPECT_EQ(v.netplay_state, 0) << c.file;
        EXPECT_STREQ(v.fingerprint, "") << c.file;
        EXPECT_STREQ(v.netplay_note, "") << c.file;
        // True for just one row, the disc without a serial when none is expected. A failing
        // verdict carries no note even where the serial is empty.
        EXPECT_EQ(v.note[0] != '\0', c.verdict != 3 && !c.serial[0]) << c.file << " " << v.note;
        // The path is remembered whatever the verdict, even for a file that doesn't exist.
        EXPECT_EQ(g_launcher_disc_path, fs::path(path));
    }

    RecompLauncherCDiscVerify v{};
    // With no path or nowhere to write the result there is nothing to judge, and this is the case
    // that returns 0.
    EXPECT_EQ(ae_disc_verify(nullptr, &v), 0);
    EXPECT_EQ(ae_disc_verify("", &v), 0);
    EXPECT_EQ(ae_disc_verify("x.iso", nullptr), 0);
}

TEST_F(LauncherAdapterTest, NetplayDiscCheckKeepsAndPublishesTheFingerprint)
{
    write_bytes(root_ / "game.iso", game_iso("SLUS_123.45"));
    const std::string path = (root_ / "game.iso").string();
    RecompLauncherCDiscVerify v{};

    // One player: nothing of netplay is judged or kept, and the match flag stays 1.
    fill(1);
    // Left-over values from an imagined earlier disc. The one-player check must clear both, or a
    // session could go on using the fingerprint of another disc.
    g_session_disc_fp = "stale";
    g_session_netplay_disc_ok = 1;
    ASSERT_EQ(ae_disc_verify(path.c_str(), &v), 1);
    EXPECT_EQ(v.netplay_match, 1);
    EXPECT_EQ(v.verdict, 1);
    EXPECT_TRUE(g_session_disc_fp.empty());
    EXPECT_EQ(g_session_netplay_disc_ok, 0);

    fill(2);
    ASSERT_EQ(ae_disc_verify(path.c_str(), &v), 1);
    EXPECT_EQ(v.verdict, 1);
    EXPECT_EQ(v.netplay_match, 1);
    EXPECT_EQ(v.netplay_state, 1);  // one data track
    EXPECT_EQ(std::strlen(v.fingerprint), 64u);
    // The result handed to the launcher and the copy kept for the session have to agree, since the
    // session's copy outlives the result structure.
    EXPECT_EQ(g_session_disc_fp, v.fingerprint);
    EXPECT_EQ(g_session_netplay_disc_ok, 1);

    // A game that requires a cue sheet for netplay: the disc plays with a warning.
    g_netplay_disc_expect.require_cue = true;
    ASSERT_EQ(ae_disc_verify(path.c_str(), &v), 1);
    // Put back straight after the call, because SetUp doesn't reset it and later disc checks would
    // inherit the cue requirement.
    g_netplay_disc_expect = {};
    EXPECT_EQ(v.netplay_match, 0);
    // A disc unfit for netplay lowers the verdict from 1 to 2 and not to 3, so it is treated like
    // a checksum difference: a warning, with single play still possible.
    EXPECT_EQ(v.verdict, 2);
    EXPECT_STRNE(v.netplay_note, "");
    EXPECT_EQ(g_session_netplay_disc_ok, 0);
}

// --- BIOS ---

std::vector<uint8_t> bios_with_crc(uint32_t crc)
{
    // Random content of the right size, then changed in place so that its CRC32 equals the
    // requested value. The length must stay at 512 KiB, as the size is checked before the
    // checksum.
    std::vector<uint8_t> bytes = random_bytes(kBiosBytes, 21);
    host_fixtures::forge_crc(bytes, crc);
    return bytes;
}

TEST_F(LauncherAdapterTest, BiosChecksSizeFirstThenTheChecksum)
{
    // The quotes and spaces in the name show that the path reaches the file system as it is.
    write_bytes(root_ / "good \"one\".bin", bios_with_crc(0x37157331u));
    const std::vector<uint8_t> other = random_bytes(kBiosBytes, 22);
    write_bytes(root_ / "other.bin", other);
    write_bytes(root_ / "half.bin", random_bytes(kBiosBytes / 2, 23));
    write_file(root_ / "empty.bin", "");
    fs::create_directories(root_ / "folder.bin");
    // Opening a FIFO for reading blocks until a writer appears. The check must therefore see that
    // this is no regular file before opening it, or the test would hang here.
    ASSERT_EQ(::mkfifo((root_ / "pipe.bin").c_str(), 0600), 0);
    // A sparse 4 GiB file: only its size may be looked at.
    {
        const std::string huge = (root_ / "huge.bin").string();
        write_file(huge, "");
        // 4 << 30 is 4294967296, one more than 32 bits can hold. A size cut to 32 bits would read
        // as 0, and the message expected below would show it. The LL suffix keeps the shift itself
        // from overflowing an int.
        ASSERT_EQ(::truncate(huge.c_str(), 4LL << 30), 0);
    }
    char other_msg[160];
    std::snprintf(other_msg, sizeof other_msg, "CRC32 %08X (this build expects SCPH-1001, CRC32 37157331).",
                  crc32_compute(other.data(), other.size()));

    // ok and mismatch are separate answers: other.bin has the right size and a different checksum,
    // so it may be used (ok 1) but is flagged (mismatch 1). A wrong size gives ok 0 and no
    // mismatch, because the checksum is never compared.
    const struct {
        std::string file;
        int ok, mismatch;
        std::string message;
    } cases[] = {
        {"good \"one\".bin", 1, 0, "SCPH1001.BIN (CRC OK)."},
        {"other.bin", 1, 1, other_msg},
        {"half.bin", 0, 0, "BIOS must be exactly 524288 bytes (got 262144). Use SCPH1001.BIN."},
        {"empty.bin", 0, 0, "BIOS must be exactly 524288 bytes (got 0). Use SCPH1001.BIN."},
        {"huge.bin", 0, 0, "BIOS must be exactly 524288 bytes (got 4294967296). Use SCPH1001.BIN."},
        {"folder.bin", 0, 0, "BIOS file not found."},
        {"pipe.bin", 0, 0, "BIOS file not found."},
        {"missing.bin", 0, 0, "BIOS file not found."},
    };
    for (const auto& c : cases) {
        RecompLauncherCBiosVerify v;
        std::memset(&v, 0x5A, sizeof v);
        ASSERT_EQ(ae_bios_verify((root_ / c.file).c_str(), &v), 1) << c.file;
        EXPECT_EQ(v.ok, c.ok) << c.file;
        EXPECT_EQ(v.mismatch, c.mismatch) << c.file;
        EXPECT_EQ(v.needs_prepare, 0) << c.file;
        EXPECT_EQ(std::string(v.message), c.message) << c.file;
    }

    // A name relative to the program's folder resolves there.
    write_bytes(exe_dir_ / "bios" / "mine.bin", bios_with_crc(0x37157331u));
    RecompLauncherCBiosVerify v{};
    ASSERT_EQ(ae_bios_verify("bios/mine.bin", &v), 1);
    EXPECT_EQ(v.ok, 1);
    EXPECT_STREQ(v.message, "SCPH1001.BIN (CRC OK).");

    // No BIOS chosen: none is bundled, so one is required.
    for (const char* empty : {"", static_cast<const char*>(nullptr)}) {
        std::memset(&v, 0x5A, sizeof v);
        ASSERT_EQ(ae_bios_verify(empty, &v), 1);
        EXPECT_EQ(v.ok, 0);
        EXPECT_EQ(v.mismatch, 0);
        EXPECT_STREQ(v.message, "BIOS required (SCPH1001.BIN).");
    }
    // Permission alone changes nothing: no open BIOS file exists in this tree yet, so the message
    // stays the same until one is written below.
    s_openbios_allowed = 1;
    ASSERT_EQ(ae_bios_verify("", &v), 1);
    EXPECT_STREQ(v.message, "BIOS required (SCPH1001.BIN).");
    EXPECT_EQ(ae_bios_verify("x", nullptr), 0);
    EXPECT_STREQ(psx_expected_bios_label(), "SCPH1001.BIN");

    // The open BIOS beside the program, which a session without a chosen BIOS runs, is the choice
    // when it is a usable image.
    write_bytes(exe_dir_ / "bios" / "openbios.bin", random_bytes(524288, 4));
    ASSERT_EQ(ae_bios_verify("", &v), 1);
    EXPECT_EQ(v.ok, 1);
    EXPECT_EQ(v.mismatch, 0);
    EXPECT_STREQ(v.message, "Using the OpenBIOS file beside the program.");
    write_bytes(exe_dir_ / "bios" / "openbios.bin", random_bytes(1000, 4));
    ASSERT_EQ(ae_bios_verify("", &v), 1);
    EXPECT_EQ(v.ok, 0);
    // The reason after the colon is the same text a chosen BIOS of 1000 bytes would get, so the
    // two messages have to change together.
    EXPECT_STREQ(v.message, "OpenBIOS beside the program cannot be used: BIOS must be exactly 524288 bytes (got 1000). "
                            "Use SCPH1001.BIN.");
}

// --- memory cards ---

TEST_F(LauncherAdapterTest, MemcardSummaryOfRealCardFiles)
{
    // 131072 bytes are 16 blocks of 8 KiB. The first holds the directory, which leaves the 15 save
    // blocks that the loop below walks.
    std::vector<uint8_t> card(131072);
    memcard_format(card.data());
    // Directory frames are 128 bytes and frame 0 is the card's header, so frame 3 describes the
    // third save block, index 2 in block_used. Frame 4, a continuation block, likewise becomes
    // index 3.
    card[3 * 128] = 0x51;  // directory entry 2: the first block of a save
    card[4 * 128] = 0x52;
    write_bytes(root_ / "card 1.mcd", card);
    write_bytes(root_ / "short.mcd", random_bytes(1000, 5));
    fs::create_directories(root_ / "folder.mcd");

    RecompLauncherCMemcard m{};
    ASSERT_EQ(ae_memcard_inspect((root_ / "card 1.mcd").c_str(), &m), 1);
    EXPECT_EQ(m.formatted, 1);
    EXPECT_EQ(m.used_blocks, 2);
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(m.block_used[i], i == 2 || i == 3 ? 1 : 0) << i;

    m = {};
    // A readable file that is no card image still returns 1 and is reported as unformatted; 0 is
    // kept for paths that can't be read as a file and for missing arguments.
    ASSERT_EQ(ae_memcard_inspect((root_ / "short.mcd").c_str(), &m), 1);
    EXPECT_EQ(m.formatted, 0);

    for (const char* bad : {"missing.mcd", "folder.mcd"})
        EXPECT_EQ(ae_memcard_inspect((root_ / bad).c_str(), &m), 0) << bad;
    EXPECT_EQ(ae_memcard_inspect("", &m), 0);
    EXPECT_EQ(ae_memcard_inspect((root_ / "card 1.mcd").c_str(), nullptr), 0);
}

// --- raw-dump conversion ---

// A conversion script that records its arguments and does what the dump's first line says.
constexpr const char* kScript = R"(import pathlib, sys
dump, flag, out = sys.argv[1], sys.argv[2], pathlib.Path(sys.argv[3])
(out / 'args.txt').write_text('\n'.join(sys.argv[1:]))
what = open(dump).read().split('\n')[0]
if what == 'fail':
    sys.exit(3)
if what == 'cue':
    (out / 'x.bin').write_text('bin')
    (out / 'x.cue').write_text('FILE "x.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n')
if what == 'bin':
    (out / 'y.bin').write_text('bin')
if what == 'elsewhere':
    (pathlib.Path(dump).parent / 'z.cue').write_text('cue')
)";

TEST_F(LauncherAdapterTest, PrepareDiscRunsTheScriptWithItsArguments)
{
    const fs::path tree = root_ / "app";
    write_file(tree / "tools" / "prepare_disc.py", kScript);
    // Spaces and both kinds of quotes in one folder name: a command line pasted together for a
    // shell would split or end the argument early.
    const fs::path dumps = root_ / "my \"dumps\" 'here'";
    // The order matters, since every row shares the vexa output folder. After the first row x.cue
    // is already there, yet again.img must fail and bin.img must return y.bin, so only what this
    // run wrote counts. The first row writes x.bin as well and still returns x.cue: a cue sheet
    // goes before a bin.
    const struct {
        const char* name;
        const char* what;
        int result;
        const char* image;  // in vexa/
        const char* error;
    } cases[] = {
        {"game one.img", "cue", 1, "x.cue", ""},
        {"again.img", "nothing", 0, nullptr, "prepare_disc finished but no .cue/.bin was written."},
        {"bin.img", "bin", 1, "y.bin", ""},
        {"fail.img", "fail", 0, nullptr, "prepare_disc.py failed (exit 3). Check the dump is 2448 bytes/sector."},
        {"away.img", "elsewhere", 0, nullptr, "prepare_disc finished but no .cue/.bin was written."},
    };
    for (const auto& c : cases) {
        const fs::path dump = dumps / c.name;
        write_file(dump, std::string(c.what) + "\n");
        // Both buffers start with text so that leaving one alone is noticed: success must empty
        // err, and failure must empty out.
        char out[1024] = "junk";
        char err[256] = "junk";
        EXPECT_EQ(ae_prepare_disc(dump.c_str(), out, sizeof out, err, sizeof err), c.result) << c.name;
        EXPECT_STREQ(err, c.error) << c.name;
        if (c.image)
            EXPECT_EQ(fs::path(out), normalize_disc_path_for_launch(tree / "vexa" / c.image)) << c.name;
        else
            EXPECT_STREQ(out, "") << c.name;
        // The arguments arrive one by one, spaces and quotes intact.
        EXPECT_EQ(host_fixtures::read_file(tree / "vexa" / "args.txt"),
                  dump.string() + "\n--out-dir\n" + (tree / "vexa").string())
            << c.name;
    }

    char out[1024];
    char err[256];
    EXPECT_EQ(ae_prepare_disc((dumps / "gone.img").c_str(), out, sizeof out, err, sizeof err), 0);
    EXPECT_STREQ(err, "Source dump not found.");
    // A folder is refused with the same message as a missing file.
    EXPECT_EQ(ae_prepare_disc(dumps.c_str(), out, sizeof out, err, sizeof err), 0);
    EXPECT_STREQ(err, "Source dump not found.");
    // Unusable arguments, meaning an empty path or no room for the result, return 0 without
    // touching err. A caller can't rely on a message in that case.
    std::strcpy(err, "untouched");
    EXPECT_EQ(ae_prepare_disc("", out, sizeof out, err, sizeof err), 0);
    EXPECT_EQ(ae_prepare_disc((dumps / "bin.img").c_str(), nullptr, 0, err, sizeof err), 0);
    EXPECT_EQ(ae_prepare_disc((dumps / "bin.img").c_str(), out, 0, err, sizeof err), 0);
    EXPECT_STREQ(err, "untouched");

    // Removed last, because the rows above need the script. The dump itself exists, so the message
    // can only be about the script.
    fs::remove(tree / "tools" / "prepare_disc.py");
    EXPECT_EQ(ae_prepare_disc((dumps / "bin.img").c_str(), out, sizeof out, err, sizeof err), 0);
    EXPECT_STREQ(err, "tools/prepare_disc.py not found near the executable.");
}

}  // namespace
