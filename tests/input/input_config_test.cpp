// input.ini in the runtime: the template written when it is missing, the source-list grammar, and
// the loader's sections, comments, dead zone and master switch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host_paths.h"
#include "input/player_input.h"
#include "input_files.h"

namespace {

using input_test::read_file;
using input_test::write_file;

// Row numbers into controller_map for the rows these tests name. The gaps are rows that no test
// here looks at by name.
enum Row { kUp = 0, kCross = 4, kCircle = 5, kL2 = 10, kLsUp = 16 };

// Plain copy of a source's two fields with equality, so whole lists compare in one expectation. In
// the expected values kind 1 is a button, 2 the positive half of an axis and 3 its negative half.
struct Src {
    int kind, index;
    bool operator==(const Src&) const = default;
};

// Keeps the order of the sources, so a swapped list fails the comparison as well as a wrong one.
std::vector<Src> srcs(const std::vector<ControllerSource>& v)
{
    std::vector<Src> out;
    for (const ControllerSource& s : v)
        out.push_back({s.kind, s.index});
    return out;
}

// Gives each test an empty folder that stands in for the program's folder. The maps and the dead
// zone are globals, so a test looks only at what its own last load left in them.
class InputConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = input_test::temp_dir();
        // The dead zone outlives a test. Without this start value, 1200 from one test could show
        // up in the next.
        controller_deadzone = 3277;
    }
    void TearDown() override { host_paths_override_exe_dir({}); }
    // A null text means no file at all, which is a different case from an empty file. The folder
    // override has to be in place before the loader runs, because the loader is given only a name
    // and no path.
    void load(const std::string* text)
    {
        if (text)
            write_file(dir_ / "input.ini", *text);
        host_paths_override_exe_dir(dir_);
        load_input_config("velmora");
    }
    std::vector<Src> row(int r) { return srcs(controller_map[size_t(r)].sources); }
    // Uses at(), so a controller without a map throws and fails the test; operator[] would add an
    // empty map and change what is being tested.
    std::vector<Src> guid_row(const std::string& guid, int r)
    {
        return srcs(controller_maps_by_guid.at(guid)[size_t(r)].sources);
    }
    input_test::fs::path dir_;
};

TEST_F(InputConfigTest, SourceListsFollowTheNameTable)
{
    // A sign picks half of an axis: leftx+ gives {2, 0} and RIGHTY- gives {3, 3}. A trigger
    // without a sign counts as positive, so lt gives {2, 4}, but a stick axis without one, such as
    // lefty, gives nothing. A sign on a button is dropped, and an unknown name is skipped without
    // losing the rest of the list.
    const struct {
        const char* text;
        std::vector<Src> want;
    } kCases[] = {
        {"a, b", {{1, 0}, {1, 1}}},
        {" DPADUP ,dpdown", {{1, 11}, {1, 12}}},
        {"view,menu,guide", {{1, 4}, {1, 6}, {1, 5}}},
        {"lb,r1", {{1, 9}, {1, 10}}},
        {"lefttrigger-", {{3, 4}}},
        {"lt", {{2, 4}}},
        {"r2+", {{2, 5}}},
        {"lefty", {}},
        {"leftx+,RIGHTY-", {{2, 0}, {3, 3}}},
        {"lsleft+,rsdown", {{3, 0}, {2, 3}}},
        {"a+", {{1, 0}}},
        {"+", {}},
        {"touchpad", {{1, 20}}},
        {"none, disabled, ,", {}},
        {"bogus,b", {{1, 1}}},
        {"", {}},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(srcs(parse_source_list(c.text)), c.want) << c.text;
}

TEST_F(InputConfigTest, AMissingFileGetsTheTemplateAndTheDefaults)
{
    load(nullptr);
    const std::string text = read_file(dir_ / "input.ini");
    // Pins the length of the template itself; the comparison with kInputIniTemplate alone would
    // still pass if both changed together.
    EXPECT_EQ(text.size(), 878u);
    EXPECT_EQ(text, std::string(kInputIniTemplate));
    // The minus sign here is one character of three UTF-8 bytes, so the size above counts bytes,
    // not characters.
    EXPECT_NE(text.find("append +/\xE2\x88\x92; both"), std::string::npos);
    EXPECT_TRUE(input_test::fs::exists(dir_ / "keybinds.ini")) << "the keyboard bindings load beside it";
    EXPECT_EQ(row(kCross), (std::vector<Src>{{1, 0}}));
    EXPECT_EQ(row(kLsUp), (std::vector<Src>{{3, 1}}));
    EXPECT_EQ(row(kL2), (std::vector<Src>{{2, 4}}));
    EXPECT_TRUE(controller_maps_by_guid.empty());
}

// A huge file is not read (it would hold start-up past the freeze watchdog): the default map
// applies and the file stays as it is.
TEST_F(InputConfigTest, HugeFilesAndManyControllersStayBounded)
{
    std::string text = "[mapping]\ncross = b\n";
    // One byte over the limit: 2 << 20 is 2097152, and the file has 2097153. The padding is a
    // comment, so only the size can keep the binding on the second line from applying.
    text.resize((2u << 20) + 1, '#');
    testing::internal::CaptureStderr();
    load(&text);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("input.ini is 2097153 bytes, more than the 2 MiB an input file may have"), std::string::npos)
        << log;
    // Button 0 is the default; button 1 would mean that cross = b had been read.
    EXPECT_EQ(row(kCross), (std::vector<Src>{{1, 0}}));
    EXPECT_EQ(read_file(dir_ / "input.ini"), text);

    // Within the size, each controller section copies the whole map: 64 are kept, and the rest is
    // said once and ignored (the keys under them included).
    text.clear();
    for (int i = 0; i < 100; ++i)
        text += "[mapping.pad" + std::to_string(i) + "]\ncircle = x\n";
    // This section comes after the limit was passed, but pad3 is among the 64 already kept, so its
    // keys still count.
    text += "[mapping.pad3]\ncross = b\n";
    testing::internal::CaptureStderr();
    load(&text);
    const std::string many = testing::internal::GetCapturedStderr();
    EXPECT_EQ(controller_maps_by_guid.size(), 64u);
    // pad0 to pad63 make 64, so this is the last controller that fits.
    EXPECT_EQ(guid_row("pad63", kCircle), (std::vector<Src>{{1, 2}}));
    EXPECT_EQ(guid_row("pad3", kCross), (std::vector<Src>{{1, 1}}));
    // Compares the whole output, which shows one message for the 36 sections over the limit and
    // not one for each.
    EXPECT_EQ(many, "velmora: " + (dir_ / "input.ini").string() +
                        " names more than 64 controllers; the sections after that are ignored\n");
}

TEST_F(InputConfigTest, TheLoaderReadsSectionsCommentsAndDeviceMaps)
{
    // The device section appears twice, in different case and on both sides of [mapping], to show
    // that both land in one map under the lower-case key.
    const std::string text = "[Mapping.03ABC]\n"
                              "circle = x\n"
                              "[mapping]\n"
                              "cross = a, b # south or east\n"
                              "up = dpdown ; comment\n"
                              "l2 = lefttrigger-\n"
                              "ls_up = lefty\n"
                              "unknown = a\n"
                              "[controller]\n"
                              "device = 7\n"
                              "[mapping.03abc]\n"
                              "deadzone = 5\n"
                              "up = y\n";
    load(&text);
    EXPECT_EQ(row(kCross), (std::vector<Src>{{1, 0}, {1, 1}}));
    EXPECT_EQ(row(kUp), (std::vector<Src>{{1, 12}}));
    EXPECT_EQ(row(kL2), (std::vector<Src>{{3, 4}}));
    // An axis name without a sign gives no source, and the row ends up empty instead of keeping
    // its default.
    EXPECT_TRUE(row(kLsUp).empty());
    // deadzone = 5 stands under a mapping section, where it is not a setting, so the value from
    // SetUp remains.
    EXPECT_EQ(controller_deadzone, 3277);
    ASSERT_EQ(controller_maps_by_guid.count("03abc"), 1u);
    // The device map was made before [mapping] was read: it starts from the defaults.
    EXPECT_EQ(guid_row("03abc", kCross), (std::vector<Src>{{1, 0}}));
    // Circle comes from the first device section and up from the second: reopening a section adds
    // to its map and does not start it afresh.
    EXPECT_EQ(guid_row("03abc", kCircle), (std::vector<Src>{{1, 2}}));
    EXPECT_EQ(guid_row("03abc", kUp), (std::vector<Src>{{1, 3}}));

    PlayerInput p;
    // A player with no guid set gets the common map, compared by address because the function
    // returns a reference to it.
    EXPECT_EQ(&controller_map_for(p), &controller_map);
    std::snprintf(p.guid, sizeof p.guid, "%s", "03abc");
    EXPECT_EQ(&controller_map_for(p), &controller_maps_by_guid.at("03abc"));
    std::snprintf(p.guid, sizeof p.guid, "%s", "03ABC");
    EXPECT_EQ(&controller_map_for(p), &controller_map) << "keys compare exactly";
}

TEST_F(InputConfigTest, DeadZoneAndMasterSwitchValues)
{
    // The number is read from the start of the text and held to 0 to 32767: 1200abc gives 1200, x
    // gives 0, and a value too large for an integer ends at the upper limit instead of wrapping.
    const struct {
        const char* value;
        int deadzone;
    } kDeadzones[] = {{"40000", 32767}, {"-5", 0}, {"x", 0}, {"0", 0}, {"1200abc", 1200}, {"99999999999999999999", 32767}};
    for (const auto& c : kDeadzones) {
        const std::string text = std::string("[controller]\ndeadzone = ") + c.value + "\n";
        load(&text);
        EXPECT_EQ(controller_deadzone, c.deadzone) << c.value;
    }
    // A word that is neither on nor off leaves the controllers on.
    const std::string maybe = "[controller]\nenabled = maybe\n";
    load(&maybe);
    EXPECT_FALSE(row(kCross).empty());
    // The switch comes after the device section and still has to empty that map too, including the
    // row the file has just bound.
    const std::string off = "[mapping.abc]\ncross = b\n[controller]\nenabled = off\n";
    load(&off);
    for (int r = 0; r < kPadMapRows; ++r) {
        EXPECT_TRUE(row(r).empty()) << r;
        EXPECT_TRUE(guid_row("abc", r).empty()) << r;
    }
    // The later of two equal keys wins, in upper case as well. It also shows that the switch set
    // by the load before does not stick.
    const std::string on_again = "[controller]\nenabled = 0\nenabled = YES\n";
    load(&on_again);
    EXPECT_FALSE(row(kCross).empty());
}

TEST_F(InputConfigTest, MalformedLinesAreSkipped)
{
    const std::string text = std::string("[mapping\ncross = b\n[]\n=\n==x\ncross\n[mapping]\n") +
                             "circle = " + std::string(5000, 'a') + "\n" + "cross = y\n\x01\xff=\xfe\n";
    load(&text);
    // This binding follows the 5000-letter line, so reading goes on at the right place after an
    // overlong value.
    EXPECT_EQ(row(kCross), (std::vector<Src>{{1, 3}}));
    // The long value matches no name, which leaves the row without a source.
    EXPECT_TRUE(row(kCircle).empty());
}

}  // namespace
