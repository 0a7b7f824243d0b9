// Persistent game options over real guest RAM and real files in a private temporary folder.
#include "config/game_options.h"

#include "psx/memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using VelmoraV4::GameOption;
using VelmoraV4::GameOptions;
using VelmoraV4::load_game_options;

// The two lines a save puts before the values. Tests compare the file byte for byte, so a change
// to the written header has to be repeated here.
const std::string kFileHeader = "# Persistent game options (issue #5). Written by the runtime on exit.\nformat_version=1\n";

// The configured options and guest RAM are global and outlive a test, so both are cleared before
// and after each one.
class GameOptionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Process id and test name keep test processes that run side by side out of each other's
        // folders.
        dir_ = fs::temp_directory_path() / ("velmora_options_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A crashed run that had the same process id may have left its folder behind.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        values_ = dir_ / "game.options";
        memory_reset();
        // A count of 0 leaves no field configured, so null arrays are fine here.
        game_options_configure(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    }
    void TearDown() override
    {
        game_options_configure(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
        memory_reset();
        fs::remove_all(dir_);
    }

    static std::string slurp(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

    // Writes the text to game_options.toml and reads it back through the real loader, whose
    // exceptions reach the caller.
    GameOptions definitions(const std::string& text)
    {
        put(dir_ / "game_options.toml", text);
        return load_game_options(dir_ / "game_options.toml");
    }

    // The host's hand-over: definitions into the arrays, a definition without a range gets the
    // full int32 range.
    void configure(const GameOptions& defs)
    {
        // The arrays run in parallel: index i describes the same definition in each of them. The
        // name pointers refer to strings inside defs, which the callers keep for the rest of the
        // test.
        std::vector<uint32_t> addrs;
        std::vector<int32_t> sizes, mins, maxs;
        std::vector<const char*> names;
        for (const GameOption& d : defs) {
            addrs.push_back(d.addr);
            sizes.push_back(d.size);
            names.push_back(d.name.c_str());
            mins.push_back(d.has_range ? int32_t(d.min) : INT32_MIN);
            maxs.push_back(d.has_range ? int32_t(d.max) : INT32_MAX);
        }
        game_options_configure(values_.c_str(), addrs.data(), sizes.data(), names.data(), mins.data(), maxs.data(),
                               int(defs.size()));
    }

    // The view with room for every field.
    static std::string json()
    {
        std::string out(8192, '\0');
        const int n = game_options_debug_json(out.data(), out.size());
        // The returned length does not count the terminating zero, so a result below the buffer
        // size proves that nothing was cut. EXPECT is used because ASSERT cannot stand in a
        // function that returns a value.
        EXPECT_LT(size_t(n), out.size());
        out.resize(size_t(n));
        return out;
    }

    fs::path dir_;
    // Only the path is set up. The file does not exist until a test or a save creates it.
    fs::path values_;
};

TEST_F(GameOptionsTest, DefinitionsAreReadInFileOrderWithTheirDefaults)
{
    const GameOptions defs = definitions(R"(
[[option]]
name = "volume"
addr = "0x800A1000"
size = 1
min = 0
max = 10
init_store_pc = "80012344"

[[option]]
name = "stage"
addr = "800A1002"
size = 2
min = 3
)");
    ASSERT_EQ(defs.size(), 2u);
    EXPECT_EQ(defs[0].name, "volume");
    EXPECT_EQ(defs[0].addr, 0x800A1000u);
    EXPECT_EQ(defs[0].size, 1);
    // Written without a 0x prefix, as is the second option's address.
    EXPECT_EQ(defs[0].init_store_pc, 0x80012344u);
    EXPECT_TRUE(defs[0].has_range);
    EXPECT_EQ(defs[0].min, 0);
    EXPECT_EQ(defs[0].max, 10);
    // A lone "min" is no range: it is not even read.
    EXPECT_EQ(defs[1].size, 2);
    EXPECT_EQ(defs[1].init_store_pc, 0u);
    EXPECT_FALSE(defs[1].has_range);
    EXPECT_EQ(defs[1].min, 0);
    EXPECT_EQ(defs[1].max, 0);

    // An empty path, an absent file and a file without options each give an empty list and no
    // error.
    EXPECT_TRUE(load_game_options("").empty());
    EXPECT_TRUE(load_game_options(dir_ / "absent.toml").empty());
    EXPECT_TRUE(definitions("title = \"no options here\"\n").empty());
}

TEST_F(GameOptionsTest, BadDefinitionsStopTheLoadWithTheirMessage)
{
    const struct {
        const char* text;
        const char* message;  // empty: an error of the TOML library
    } cases[] = {
        {"[[option]]\nname = \"x\"\naddr = \"0x80001000\"\nsize = 3\n",
         "game_options [[option]] 'x' size must be 1 or 2: 3"},
        {"[[option]]\nname = \"x\"\naddr = \"0x80001000\"\nsize = 1\nmin = 5\nmax = 4\n",
         "game_options 'x' max (4) < min (5)"},
        {"[[option]]\nname = \"x\"\naddr = \"zz\"\nsize = 1\n",
         "config field 'game_options [[option]] 'x' addr': expected hex string, got 'zz' (no hexadecimal digits)"},
        {"[[option]]\nname = \"x\"\naddr = \"0x80001000\"\nsize = 1\ninit_store_pc = \"\"\n",
         "config field 'game_options 'x' init_store_pc': expected hex string, got '' (no hexadecimal digits)"},
        {"[[option]]\nname = \"x\"\naddr = \"0x80001000\"\n", ""},  // size is required
        {"[[option]]\nname = \"x\"\naddr = 4096\nsize = 1\n", ""},  // addr must be a hex string
        {"[[option]\n", ""},
    };
    for (const auto& c : cases) {
        try {
            definitions(c.text);
            // Reached only when the loader throws nothing. It records the failure and lets the
            // remaining cases run.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const std::exception& e) {
            // For errors of the TOML library it is enough that something was thrown; their wording
            // is not compared.
            if (*c.message) {
                EXPECT_EQ(std::string(e.what()), c.message);
            }
        }
    }
}

TEST_F(GameOptionsTest, GuestValuesSurviveARestartThroughTheValuesFile)
{
    const GameOptions defs = definitions(R"(
[[option]]
name = "volume"
addr = "0x800A1000"
size = 1
min = 0
max = 10
[[option]]
name = "stage"
addr = "0x800A1002"
size = 2
)");
    configure(defs);
    psx_host_write_byte(0x800A1000, 7);
    // Guest RAM is little-endian: 0x34 at the lower address and 0x12 above it make 0x1234, which
    // the file holds as decimal 4660.
    psx_host_write_byte(0x800A1002, 0x34);
    psx_host_write_byte(0x800A1003, 0x12);
    game_options_save_now();
    EXPECT_EQ(slurp(values_), kFileHeader + "volume=7\nstage=4660\n");

    // Next start: fresh RAM, the store lookup offers what was saved.
    memory_reset();
    configure(defs);
    // The second argument is the value the guest is about to store. The saved 7 replaces the 1.
    EXPECT_EQ(psx_game_option_store(0x800A1000, 1), 7u);
    EXPECT_EQ(psx_game_option_store(0x800A1002, 0), 0x1234u);
    EXPECT_EQ(psx_game_option_store(0x800A1004, 99), 99u);  // no field there
}

TEST_F(GameOptionsTest, ValuesFileLinesAreTakenOnlyWhenTheyMatchExactly)
{
    const std::string long_name(40, 'n');
    // The configured name has 40 characters but is matched by its first 31. In the fourth case the
    // 31-character line therefore counts, while the line with the full name matches nothing.
    const std::string kept_name(31, 'n');
    const std::vector<std::string> names = {"volume", "hex", "octal", "ranged", long_name};
    std::vector<const char*> name_ptrs;
    for (const std::string& n : names)
        name_ptrs.push_back(n.c_str());
    const uint32_t addrs[] = {0x80001000, 0x80001004, 0x80001008, 0x8000100C, 0x80001010};
    const int32_t sizes[] = {1, 1, 1, 1, 1};
    const int32_t mins[] = {0, 0, 0, 0, 0};
    // Only "ranged" has the narrow limit of 10, so its line with 11 is rejected while hex=0x10,
    // which is 16, passes.
    const int32_t maxs[] = {100, 100, 100, 10, 100};

    // A space before the equals sign makes another name, so "volume = 5" is neither matched nor
    // rejected. Numbers follow C prefixes: 0x10 gives 16 and 010 gives 8. Blanks before a number
    // and text after it are ignored, so "  42junk" gives 42.
    const struct {
        std::string file;
        std::vector<int> valid;  // per field: the value taken, or -1
        // The counts can differ from the values taken. With format_version=2 in the middle,
        // volume=4 was already counted as matched, but its value is dropped and the hex line after
        // it is not counted.
        int matched, rejected;
    } cases[] = {
        {"volume = 5\nhex=0x10\noctal=010\n", {-1, 16, 8, -1, -1}, 2, 0},
        {"ranged=11\nranged=3\n", {-1, -1, -1, 3, -1}, 1, 1},  // the later in-range line still counts
        {"#volume=1\n\r\nvolume\nvolume=  42junk\r\n", {42, -1, -1, -1, -1}, 1, 0},
        {kept_name + "=9\n" + long_name + "=8\n", {-1, -1, -1, -1, 9}, 1, 0},
        {"volume=4\nformat_version=2\nhex=1\n", {-1, -1, -1, -1, -1}, 1, 0},
        {"format_version=1\nvolume=0\n", {0, -1, -1, -1, -1}, 1, 0},
    };
    for (const auto& c : cases) {
        put(values_, c.file);
        // Configuring reads the values file again and starts the counters over, so the cases do
        // not add up.
        game_options_configure(values_.c_str(), addrs, sizes, name_ptrs.data(), mins, maxs, 5);
        for (size_t i = 0; i < 5; ++i) {
            // 0xEE is the value handed in as the guest's store. Getting it back means that the
            // field has no loaded value.
            const uint32_t expected = c.valid[i] < 0 ? 0xEEu : uint32_t(c.valid[i]);
            EXPECT_EQ(psx_game_option_store(addrs[i], 0xEE), expected) << c.file << " field " << i;
        }
        const std::string view = json();
        // The comma in the search text keeps a count of 1 from matching 10 or more.
        EXPECT_NE(view.find("\"matched\":" + std::to_string(c.matched) + ","), std::string::npos) << c.file << view;
        EXPECT_NE(view.find("\"rejected\":" + std::to_string(c.rejected) + ","), std::string::npos) << c.file << view;
    }
}

TEST_F(GameOptionsTest, StoreLookupMatchesEverySegmentOfAnAddress)
{
    // The first two addresses differ only in their segment and name the same RAM byte. The lookup
    // ignores the segment and stops at the first field that fits, so even 0xA00A1000 yields the
    // value of "first".
    const uint32_t addrs[] = {0x800A1000, 0xA00A1000, 0x800A1004};
    const int32_t sizes[] = {1, 1, 1};
    const char* names[] = {"first", "second", "third"};
    // Without a values file every store passes through.
    game_options_configure(values_.c_str(), addrs, sizes, names, nullptr, nullptr, 3);
    EXPECT_EQ(psx_game_option_store(0x800A1000, 5), 5u);

    put(values_, "first=1\nsecond=2\n");
    game_options_configure(values_.c_str(), addrs, sizes, names, nullptr, nullptr, 3);
    for (uint32_t addr : {0x000A1000u, 0x800A1000u, 0xA00A1000u})
        EXPECT_EQ(psx_game_option_store(addr, 77), 1u) << std::hex << addr;
    // A field without a saved value lets the guest's value through.
    EXPECT_EQ(psx_game_option_store(0x000A1004, 77), 77u);
}

TEST_F(GameOptionsTest, SaveLeavesNoFileForUntouchedOptionsAndKeepsANewerFormat)
{
    const uint32_t addrs[] = {0x80002000};
    const int32_t sizes[] = {1};
    const char* names[] = {"volume"};

    game_options_configure(values_.c_str(), addrs, sizes, names, nullptr, nullptr, 1);
    // RAM is all zero and nothing was loaded, so there is nothing worth a file.
    game_options_save_now();
    EXPECT_FALSE(fs::exists(values_));

    const std::string newer = "format_version=2\nvolume=3\n";
    put(values_, newer);
    game_options_configure(values_.c_str(), addrs, sizes, names, nullptr, nullptr, 1);
    // The newer format's values are not taken and RAM is still zero, so saving must leave the file
    // untouched.
    game_options_save_now();
    EXPECT_EQ(slurp(values_), newer);

    // Once the guest set a value, the newer file is rewritten in this format.
    psx_host_write_byte(0x80002000, 2);
    game_options_save_now();
    EXPECT_EQ(slurp(values_), kFileHeader + "volume=2\n");

    // A file that was loaded is rewritten even when every value went back to 0.
    game_options_configure(values_.c_str(), addrs, sizes, names, nullptr, nullptr, 1);
    // The configure call above loaded volume=2. Having loaded a file is reason enough to write
    // again, although all values are now zero.
    psx_host_write_byte(0x80002000, 0);
    game_options_save_now();
    EXPECT_EQ(slurp(values_), kFileHeader + "volume=0\n");

    // No configured field: nothing is written, whatever the path.
    game_options_configure(values_.c_str(), addrs, sizes, names, nullptr, nullptr, 0);
    // With the old file gone, any file found afterwards must have been written by this save.
    fs::remove(values_);
    game_options_save_now();
    EXPECT_FALSE(fs::exists(values_));
}

TEST_F(GameOptionsTest, OnlyTheFirst32DefinitionsPersist)
{
    std::string text;
    for (int i = 0; i < 33; ++i)
        text += "[[option]]\nname = \"o" + std::to_string(i) + "\"\naddr = \"0x800B" +
                std::to_string(1000 + i * 2) + "\"\nsize = 1\n";
    const GameOptions defs = definitions(text);
    // The loader returns all 33 definitions; the limit of 32 applies only once they are
    // configured.
    ASSERT_EQ(defs.size(), 33u);
    configure(defs);
    for (const GameOption& d : defs)
        psx_host_write_byte(d.addr, 1);
    game_options_save_now();
    const std::string saved = slurp(values_);
    EXPECT_NE(saved.find("o31=1\n"), std::string::npos);
    EXPECT_EQ(saved.find("o32="), std::string::npos);
    // Two header lines plus one line for each of the 32 kept options.
    EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), 2 + 32);
}

TEST_F(GameOptionsTest, DebugViewIsCompactAndCountsWhatItCuts)
{
    EXPECT_EQ(json(), "{\"count\":0,\"have_file\":0,\"fopen\":0,\"matched\":0,\"rejected\":0,\"version_rejected\":0,"
                      "\"format_version\":1,\"path\":\"\",\"fields\":[]}");

    const uint32_t addrs[] = {0x800A1000, 0x800A1002};
    const int32_t sizes[] = {1, 2};
    // A field without a name goes by "f", both in the view and in the values file.
    const char* names[] = {"volume", nullptr};
    const int32_t mins[] = {0, -5};
    const int32_t maxs[] = {10, 5};
    // 3 lies within 0..10 and is taken; 9 is above the second field's limit of 5 and is counted as
    // rejected.
    put(values_, "volume=3\nf=9\n");
    game_options_configure(values_.c_str(), addrs, sizes, names, mins, maxs, 2);
    psx_host_write_byte(0x800A1002, 0x02);
    psx_host_write_byte(0x800A1003, 0x01);
    const std::string head = "{\"count\":2,\"have_file\":1,\"fopen\":1,\"matched\":1,\"rejected\":1,\"version_rejected\":0,"
                             "\"format_version\":1,\"path\":\"" + values_.string() + "\",\"fields\":[";
    // "loaded" comes from the file and "cur" from guest RAM. Loading alone does not change RAM, so
    // volume shows 3 and 0. The bytes 0x02 and 0x01 make 0x0102, or 258, shown although it lies
    // outside the range.
    const std::string full = head +
                             "{\"name\":\"volume\",\"addr\":\"0x800A1000\",\"size\":1,\"min\":0,\"max\":10,\"loaded\":3,"
                             "\"valid\":1,\"cur\":0},"
                             "{\"name\":\"f\",\"addr\":\"0x800A1002\",\"size\":2,\"min\":-5,\"max\":5,\"loaded\":0,"
                             "\"valid\":0,\"cur\":258}]}";
    EXPECT_EQ(json(), full);

    // Too small for any field: the fields are left out, the rest is counted as snprintf would.
    char small[20];
    // The fill shows whether the function itself puts a terminating zero within the 20 bytes.
    std::memset(small, 'x', sizeof small);
    const int n = game_options_debug_json(small, sizeof small);
    // The result is the length of the head plus the closing "]}", although only 19 characters fit.
    EXPECT_EQ(n, int(head.size() + 2));
    EXPECT_EQ(std::string(small), head.substr(0, sizeof small - 1));

    // Room for the first field only.
    std::vector<char> one(full.find(",{\"name\":\"f\"") + 3);
    // The buffer holds the head, the first field and exactly three more bytes: "]}" and the
    // terminating zero. The second field is dropped whole, and the text stays valid JSON.
    const int m = game_options_debug_json(one.data(), one.size());
    const std::string first_only = full.substr(0, full.find(",{\"name\":\"f\"")) + "]}";
    EXPECT_EQ(m, int(first_only.size()));
    EXPECT_EQ(std::string(one.data()), first_only);
}

}  // namespace
