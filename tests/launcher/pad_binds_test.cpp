// The launcher's gamepad store: a new file, the first-source rule, healing, the legacy rewrite,
// kept foreign sections, known pads and their names, label fallbacks, limits and truncation.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "../input/input_files.h"
#include "launcher/pad_binds.h"

namespace {

using input_test::read_file;
using input_test::write_file;

// Row numbers index the store's 24-row map, 0 to 23, in the order the file lists the rows. Circle,
// row 5, is listed between triangle and cross and has no name here because these tests do not need
// it.
enum Row { kUp = 0, kDown = 1, kTriangle = 4, kCross = 6, kLsUp = 16 };

// Works on a path inside a fresh temporary directory. A test that writes nothing first starts with
// no file at all, which the new-file test relies on.
class PadBindsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = input_test::temp_dir();
        path_ = (dir_ / "input.ini").string();
    }
    // An empty GUID asks for the default map, and any other GUID asks for that pad's own rows. The
    // text comes back as a std::string, so EXPECT_EQ compares characters and not buffer addresses.
    std::string label(int row, const char* guid = "")
    {
        char buf[64];
        rui_psx_pad_binds_label(path_.c_str(), guid, row, buf, sizeof buf);
        return buf;
    }
    input_test::fs::path dir_;
    std::string path_;
};

TEST_F(PadBindsTest, ANewFileIsTheSeedAndTheDefaultMap)
{
    rui_psx_pad_binds_init(path_.c_str());
    const std::string text = read_file(path_);
    // The two checks below slice the text at offset 256, so a seed of another length must stop the
    // test here instead of giving misleading mismatches.
    ASSERT_EQ(std::string(kPsxSeed).size(), 256u);
    EXPECT_EQ(text.substr(0, 256), kPsxSeed);
    EXPECT_EQ(text.substr(256, 10), "[mapping]\n");
    // Keys are padded to ten columns before the equals sign, so "up" is followed by eight spaces.
    EXPECT_NE(text.find("up        = dpup\ndown      = dpdown\n"), std::string::npos);
    EXPECT_NE(text.find("triangle  = y\ncircle    = b\ncross     = a\n"), std::string::npos);
    // The blank line after rs_right marks it as the last row of the map.
    EXPECT_NE(text.find("rs_right  = rightx+\n\n"), std::string::npos);
    EXPECT_EQ(label(kCross), "a");
}

TEST_F(PadBindsTest, OnlyTheFirstSourceIsKeptAndForeignSectionsSurvive)
{
    // Three odd values in one map: a source list with a capital and a trailing comment, an
    // upper-case NONE, and a stick axis without its sign. A stick row is present, so init has no
    // reason to rewrite the file as a legacy one.
    write_file(path_, "; mine\n[controller]\nenabled = false\n\n[mapping]\ncross = A, b # note\nup = NONE\n"
                      "ls_up = lefty\n[custom]\nkey = value\n");
    rui_psx_pad_binds_init(path_.c_str());
    EXPECT_EQ(label(kCross), "a");
    EXPECT_EQ(label(kLsUp), "lefty") << "the launcher keeps the text as it is";
    EXPECT_EQ(label(kUp), "dpup") << "unbound here: the default label shows";
    // Remembering a new pad makes the store write the file, which shows how the parsed values are
    // put back. The dead zone -1 means "not given" and ends up as 10.
    rui_psx_pad_binds_remember(path_.c_str(), "0300aa", "Pad", -1);
    const std::string text = read_file(path_);
    // Position 0 anchors the whole prefix: foreign sections move ahead of the generated ones in
    // their old order, and the blank line that stood before [mapping] is gone.
    EXPECT_EQ(text.find("; mine\n[controller]\nenabled = false\n[custom]\nkey = value\n[gamepads]\n"), 0u);
    EXPECT_NE(text.find("cross     = a\n"), std::string::npos);
    // The label fell back to dpup, but the stored value is still none, so showing a default must
    // not write it into the map.
    EXPECT_NE(text.find("up        = none\n"), std::string::npos);
    EXPECT_NE(text.find("[mapping.0300aa]\ndeadzone  = 10\nname_custom = 0\n"), std::string::npos);
}

TEST_F(PadBindsTest, SwappedCardinalsAreHealedAndOldFilesRewritten)
{
    // Up holds the default of down, the mark of a swapped pair, so it goes back to dpup. Down
    // already has its own default.
    write_file(path_, "[mapping]\nup = dpdown\ndown = dpdown\nls_up = lefty-\n");
    rui_psx_pad_binds_init(path_.c_str());
    EXPECT_EQ(label(kUp), "dpup");
    EXPECT_NE(read_file(path_).find("up        = dpup\n"), std::string::npos);

    // Nothing to heal and the stick rows present: the file is left as it is.
    const std::string current = "[mapping]\nup = x\nrs_up = righty-\n";
    write_file(path_, current);
    rui_psx_pad_binds_init(path_.c_str());
    EXPECT_EQ(read_file(path_), current);
    EXPECT_EQ(label(kUp), "x") << "not another cardinal's default: no swap to heal";

    // An older file without any stick row is rewritten with all 24 rows.
    write_file(path_, "[mapping]\nup = dpup\n");
    rui_psx_pad_binds_init(path_.c_str());
    EXPECT_NE(read_file(path_).find("ls_up     = lefty-\n"), std::string::npos);
}

TEST_F(PadBindsTest, KnownPadsNamesAndDeadZones)
{
    // The GUID is in capitals under [gamepads] and in small letters in its section, yet both must
    // land on one pad, so the count is 2 and not 3.
    write_file(path_, "[gamepads]\n03ABCDEF0123456789 = Arcade Stick\nabc = Gamepad\n[mapping]\nls_up = lefty-\n"
                      "[mapping.03abcdef0123456789]\ndeadzone = 250\nname = Old Name\nname_custom = 1\ncross = x\n");
    rui_psx_pad_binds_init(path_.c_str());
    ASSERT_EQ(rui_psx_pad_binds_known_count(path_.c_str()), 2);
    char guid[40], name[64];
    ASSERT_EQ(rui_psx_pad_binds_known_at(path_.c_str(), 0, guid, sizeof guid, name, sizeof name), 1);
    EXPECT_STREQ(guid, "03abcdef0123456789");
    EXPECT_STREQ(name, "Arcade Stick") << "the [gamepads] name wins over an older name key";
    ASSERT_EQ(rui_psx_pad_binds_known_at(path_.c_str(), 1, guid, sizeof guid, name, sizeof name), 1);
    // The stored name "Gamepad" is replaced by a generic one. The GUID "abc" is too short to lend
    // it a suffix, unlike the 16-digit one further down.
    EXPECT_STREQ(name, "Controller");
    // Index 2 is one past the last pad, and the return value 0 reports that.
    EXPECT_EQ(rui_psx_pad_binds_known_at(path_.c_str(), 2, guid, sizeof guid, name, sizeof name), 0);
    // The file says 250, and the value is limited to 100. A GUID without a profile reads as 10.
    EXPECT_EQ(rui_psx_pad_binds_deadzone(path_.c_str(), "03abcdef0123456789"), 100);
    EXPECT_EQ(rui_psx_pad_binds_deadzone(path_.c_str(), "nothere"), 10);
    EXPECT_EQ(rui_psx_pad_binds_name_is_custom(path_.c_str(), "03abcdef0123456789"), 1);
    EXPECT_EQ(label(kCross, "03abcdef0123456789"), "x");

    // A custom name stays; a pad named "Gamepad" shows the end of its GUID.
    rui_psx_pad_binds_remember(path_.c_str(), "03abcdef0123456789", "Other", 30);
    rui_psx_pad_binds_name(path_.c_str(), "03abcdef0123456789", name, sizeof name);
    EXPECT_STREQ(name, "Arcade Stick");
    EXPECT_EQ(rui_psx_pad_binds_deadzone(path_.c_str(), "03abcdef0123456789"), 30);
    rui_psx_pad_binds_remember(path_.c_str(), "0300000011112222", "Gamepad", -1);
    ASSERT_EQ(rui_psx_pad_binds_known_at(path_.c_str(), 2, guid, sizeof guid, name, sizeof name), 1);
    EXPECT_STREQ(name, "Controller \xE2\x80\xA6" "11112222");
    char tiny[5];
    // GUID and name share one buffer on purpose. The name is written last, so four of its
    // characters and the terminator remain.
    rui_psx_pad_binds_known_at(path_.c_str(), 0, tiny, sizeof tiny, tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "Arca");

    rui_psx_pad_binds_rename(path_.c_str(), "0300000011112222", "Mine");
    EXPECT_EQ(rui_psx_pad_binds_name_is_custom(path_.c_str(), "0300000011112222"), 1);
    // An empty name with flag 0 clears the custom mark but keeps the text, as the reload at the
    // end shows with "Mine". The dead zone -1 leaves the value at 10.
    rui_psx_pad_binds_save_profile(path_.c_str(), "0300000011112222", "", 0, -1);
    EXPECT_EQ(rui_psx_pad_binds_name_is_custom(path_.c_str(), "0300000011112222"), 0);
    EXPECT_EQ(rui_psx_pad_binds_deadzone(path_.c_str(), "0300000011112222"), 10);
    // Deleting must remove both the [gamepads] entry and the pad's own mapping section, so the
    // GUID may not appear anywhere in the text.
    rui_psx_pad_binds_delete(path_.c_str(), "03abcdef0123456789");
    EXPECT_EQ(rui_psx_pad_binds_known_count(path_.c_str()), 2);
    EXPECT_EQ(read_file(path_).find("03abcdef0123456789"), std::string::npos);

    // The file read back by a fresh load gives the same pads.
    rui_psx_pad_binds_init(path_.c_str());
    EXPECT_EQ(rui_psx_pad_binds_known_count(path_.c_str()), 2);
    rui_psx_pad_binds_name(path_.c_str(), "0300000011112222", name, sizeof name);
    EXPECT_STREQ(name, "Mine");
}

// A binding remembers its pad each time; only a new pad, name or dead zone publishes the file again,
// so one bound button is one write that a reader of the file can wait for.
TEST_F(PadBindsTest, RememberingAKnownPadUnchangedLeavesTheFileAlone)
{
    // A write is seen by the inode number: publishing puts a new file in place of the old one, so
    // the number changes. A writer that changed the file in place would keep the number and defeat
    // this check. A missing file gives 0.
    const auto inode = [&] {
        struct stat st {};
        return stat(path_.c_str(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    rui_psx_pad_binds_init(path_.c_str());
    rui_psx_pad_binds_remember(path_.c_str(), "0300aa", "Pad", -1);
    ino_t last = inode();
    ASSERT_NE(last, ino_t(0));
    // The rows run in order and build on each other. A dead zone of 10 counts as unchanged because
    // the first call stored 10, and the row with 25 repeats "Pad Two" so that nothing but the dead
    // zone differs.
    const struct {
        const char* what;
        const char* guid;
        const char* name;
        int deadzone;
        bool written;
    } cases[] = {
        {"the same pad and name", "0300aa", "Pad", -1, false},
        {"the same dead zone given", "0300aa", "Pad", 10, false},
        {"no name", "0300aa", "", -1, false},
        {"a new name", "0300aa", "Pad Two", -1, true},
        {"a new dead zone", "0300aa", "Pad Two", 25, true},
        {"a new pad", "0300bb", "Pad Two", -1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rui_psx_pad_binds_remember(path_.c_str(), c.guid, c.name, c.deadzone);
        const ino_t now = inode();
        EXPECT_EQ(now != last, c.written);
        // Compare with the state after the previous row, or one write would make the later
        // unchanged rows look written.
        last = now;
    }
    char name[64];
    rui_psx_pad_binds_name(path_.c_str(), "0300aa", name, sizeof name);
    EXPECT_STREQ(name, "Pad Two");
    EXPECT_EQ(rui_psx_pad_binds_deadzone(path_.c_str(), "0300aa"), 25);
}

TEST_F(PadBindsTest, SettingRowsAndResetting)
{
    const char* g = "03ff";
    // The arguments after the row are the kind of source, its number and its sign. Kind 1 with
    // number 3 is button y, kind 2 with number 1 and sign -1 is lefty-, and kind 0 unbinds. There
    // is no init call first, so set has to cope with a path not loaded before.
    rui_psx_pad_binds_set(path_.c_str(), g, kCross, 1, 3, 0);
    EXPECT_EQ(label(kCross, g), "y");
    rui_psx_pad_binds_set(path_.c_str(), g, kLsUp, 2, 1, -1);
    EXPECT_EQ(label(kLsUp, g), "lefty-");
    rui_psx_pad_binds_set(path_.c_str(), g, kTriangle, 2, 5, 1);
    EXPECT_EQ(label(kTriangle, g), "righttrigger+");
    rui_psx_pad_binds_set(path_.c_str(), g, kCross, 0, 0, 0);
    // Up was never set for this pad, so its row shows that a new profile starts as a copy of the
    // default map.
    EXPECT_NE(read_file(path_).find("[mapping.03ff]\ndeadzone  = 10\nname_custom = 0\nup        = dpup\n"),
              std::string::npos);
    EXPECT_NE(read_file(path_).find("cross     = none\n"), std::string::npos);
    EXPECT_EQ(label(kCross, g), "a") << "an unbound pad row shows the default map's";
    // Row 24 is one past the end and must be ignored.
    rui_psx_pad_binds_set(path_.c_str(), g, 24, 1, 0, 0);
    rui_psx_pad_binds_reset(path_.c_str(), g);
    // Reset brings triangle back from righttrigger+ to the default y.
    EXPECT_EQ(label(kTriangle, g), "y");
    EXPECT_EQ(label(24), "(unbound)");
    EXPECT_EQ(label(-1), "(unbound)");
}

TEST_F(PadBindsTest, ASeventeenthPadGetsNoProfile)
{
    // Pads guid0 to guid16 make 17, one more than the store holds.
    for (int i = 0; i < 17; ++i)
        rui_psx_pad_binds_remember(path_.c_str(), ("guid" + std::to_string(i)).c_str(), "Pad", -1);
    EXPECT_EQ(rui_psx_pad_binds_known_count(path_.c_str()), 16);
    EXPECT_EQ(rui_psx_pad_binds_deadzone(path_.c_str(), "guid16"), 10);
    // Renaming must not become another way to add the refused pad.
    rui_psx_pad_binds_rename(path_.c_str(), "guid16", "x");
    EXPECT_EQ(rui_psx_pad_binds_known_count(path_.c_str()), 16);
    // An overlong GUID and name are cut to their fields.
    rui_psx_pad_binds_delete(path_.c_str(), "guid0");
    rui_psx_pad_binds_remember(path_.c_str(), std::string(60, 'g').c_str(), std::string(100, 'n').c_str(), -1);
    // Both buffers are larger than the store's fields, so the cut to 39 and 63 characters comes
    // from the store and not from this caller. The pad appears at index 0 because it took the
    // place guid0 left.
    char guid[80], name[120];
    rui_psx_pad_binds_known_at(path_.c_str(), 0, guid, sizeof guid, name, sizeof name);
    EXPECT_EQ(std::string(guid), std::string(39, 'g'));
    EXPECT_EQ(std::string(name), std::string(63, 'n'));
    // The full 60 characters are passed again, so the lookup has to cut them in the same way
    // before comparing.
    rui_psx_pad_binds_rename(path_.c_str(), std::string(60, 'g').c_str(), "again");
    EXPECT_EQ(rui_psx_pad_binds_known_count(path_.c_str()), 16) << "the overlong GUID is found again";
}

TEST_F(PadBindsTest, AFifthConsoleProfileGetsNoStore)
{
    static const char* const kNames[] = {"a"};
    static const char* const kNoDefaults[] = {nullptr};
    // The contents are equal and only the addresses differ. Stores must therefore be told apart by
    // the spec's address, or these four would share one. Static storage keeps the addresses from
    // being reused after the test.
    static const PadBindSpec kSpecs[4] = {
        {kNames, kNoDefaults, 1, 0, 5, 0, "", nullptr, 0},
        {kNames, kNoDefaults, 1, 0, 5, 0, "", nullptr, 0},
        {kNames, kNoDefaults, 1, 0, 5, 0, "", nullptr, 0},
        {kNames, kNoDefaults, 1, 0, 5, 0, "", nullptr, 0},
    };
    char buf[6];
    // This first use also claims a store for spec 0. Specs 1 and 2 and the console's own profile
    // then take the other three.
    rui_pad_binds_label(&kSpecs[0], path_.c_str(), "", 0, buf, sizeof buf);
    EXPECT_STREQ(buf, "(unbo") << "unbound everywhere, cut to the buffer";
    for (int i = 1; i < 3; ++i)
        rui_pad_binds_init(&kSpecs[i], path_.c_str());
    rui_psx_pad_binds_init((dir_ / "psx.ini").string().c_str());
    // Capturing starts after the four stores are taken, so the message found below belongs to spec
    // 3.
    testing::internal::CaptureStderr();
    rui_pad_binds_init(&kSpecs[3], path_.c_str());
    EXPECT_EQ(rui_pad_binds_known_count(&kSpecs[3], path_.c_str()), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[pad_binds] no free store for spec"), std::string::npos);
}

TEST_F(PadBindsTest, ANamelessFileIsCreatedOnlyWhenMissing)
{
    // A file that exists but cannot be read is left alone.
    input_test::fs::create_directories(path_);
    rui_psx_pad_binds_init(path_.c_str());
    EXPECT_TRUE(input_test::fs::is_directory(path_));
    EXPECT_EQ(label(kCross), "a");
}

TEST(PadBindsPathTest, SiblingPaths)
{
    // The output keeps the base up to and including its last slash or backslash and adds the name.
    // Without a separator, or with a null base, the name stands alone.
    const struct {
        const char* base;
        const char* name;
        const char* out;
    } kCases[] = {{"/a/b/keybinds.ini", "input.ini", "/a/b/input.ini"},
                  {"c:\\x\\keybinds.ini", "input.ini", "c:\\x\\input.ini"},
                  {"keybinds.ini", "input.ini", "input.ini"},
                  {"/a/b/", "", ""},
                  {nullptr, "input.ini", "input.ini"}};
    for (const auto& c : kCases) {
        char out[64];
        rui_pad_binds_sibling_path(c.base, c.name, out, sizeof out);
        EXPECT_STREQ(out, c.out) << (c.base ? c.base : "(null)");
    }
    // Eight bytes hold seven characters and the terminator, so "/a/b/input.ini" stops after "in".
    char small[8];
    rui_pad_binds_sibling_path("/a/b/c", "input.ini", small, sizeof small);
    EXPECT_STREQ(small, "/a/b/in");
}

}  // namespace
