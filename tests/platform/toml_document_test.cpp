/*
 * Checks that TOML text nested too deep is turned away with a fault instead of being parsed, and
 * that configuration files are read within a size limit. Small generators build text of a chosen
 * depth, and a table of cases feeds it straight to the nesting scan, which answers with an empty
 * string or a message ending in a line number. The later tests go through the parse functions,
 * where a fault arrives as an exception. The file cases use a scratch folder that is removed at
 * the end.
 */
#include "psx/host_fs.h"
#include "psx/toml_document.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using VelmoraV4::kTomlMaxNesting;
using VelmoraV4::toml_nesting_fault;

std::string repeat(const std::string& s, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

std::string arrays(size_t depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

// Depth 2 gives {a={a=1}}: the braces alone make up the depth, and the 1 is there because the
// innermost key needs a value.
std::string inline_tables(size_t depth)
{
    return repeat("{a=", depth) + "1" + std::string(depth, '}');
}

// dotted(3) is a.a.a. parts must be at least 1: parts - 1 is unsigned, so 0 would wrap to a huge
// repeat count.
std::string dotted(size_t parts)
{
    return "a" + repeat(".a", parts - 1);
}

TEST(TomlNesting, LimitHoldsForEveryKindOfNesting)
{
    const size_t n = kTomlMaxNesting;
    const std::string arrays_fault = "TOML nesting deeper than 100 levels (nested arrays or inline tables) at line ";
    const std::string key_fault = "TOML nesting deeper than 100 levels (dotted key or table header) at line ";
    const struct {
        std::string text;
        std::string fault;
    } cases[] = {
        {"a = " + arrays(n) + "\n", ""},
        {"a = " + arrays(n + 1) + "\n", arrays_fault + "1"},
        {"a = " + inline_tables(n) + "\n", ""},
        {"a = " + inline_tables(n + 1) + "\n", arrays_fault + "1"},
        {"a = [" + repeat("{b=[", 50) + "1" + repeat("]}", 50) + "]\n", arrays_fault + "1"},
        {"x = 1\na = [\n" + repeat("[\n", n) + "]", arrays_fault + "102"},
        {dotted(n) + " = 1\n", ""},
        {dotted(n + 1) + " = 1\n", key_fault + "1"},
        {"[" + dotted(n + 1) + "]\n", key_fault + "1"},
        {"[[" + dotted(n + 1) + "]]\n", key_fault + "1"},
        {"t = {" + dotted(n + 1) + " = 1}\n", key_fault + "1"},
        {"t = {x = 1, " + dotted(n + 1) + " = 1}\n", key_fault + "1"},
        // Dots and brackets that are not structure.
        {"\"" + dotted(n + 1) + "\" = 1\n", ""},
        {"a = [" + repeat("1.5, ", 3 * n) + "2.5]\n", ""},
        {"a = \"" + arrays(3 * n) + "\"\n", ""},
        {"a = '" + arrays(3 * n) + "'\n", ""},
        {"a = \"\\\"" + arrays(3 * n) + "\"\n", ""},
        {"a = \"\"\"\n" + arrays(3 * n) + "\n\\\"\"\"\"\"\"\n", ""},
        {"a = '''\n" + arrays(3 * n) + "\n'''''\n", ""},
        {"# " + arrays(3 * n) + "\na = 1 # " + dotted(3 * n) + "\n", ""},
        {"a = \"x\nb = " + arrays(n + 1) + "\n", arrays_fault + "2"},  // a one-line string ends at the break
        {"a = \"\"\"x\"\"\"\"\nb = " + arrays(n + 1) + "\n", arrays_fault + "2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toml_nesting_fault(c.text), c.fault) << c.text.substr(0, 80);
}

// The limit applies to each construct by itself, not to the finished tree: the last entry puts 100
// inline tables under a 100-part key under a 100-part header, and is still accepted.
TEST(TomlNesting, ParserNeverSeesTooDeepText)
{
    // The deepest accepted documents of each kind parse (and copy) within the stack, sanitizers included.
    const toml::value ok = VelmoraV4::toml_parse_text("a = " + arrays(kTomlMaxNesting) + "\nb = [" +
                                                          inline_tables(kTomlMaxNesting - 1) + "]\n[t" +
                                                          repeat(".t", kTomlMaxNesting - 1) + "]\n" + dotted(kTomlMaxNesting) +
                                                          " = " + inline_tables(kTomlMaxNesting) + "\n",
                                                      "ok.toml");
    const toml::value copy = ok;
    EXPECT_TRUE(copy.at("a").is_array());
    EXPECT_TRUE(copy.at("b").is_array());
    try {
        VelmoraV4::toml_parse_text("a = " + arrays(20000) + "\n", "deep.toml");
        FAIL() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "deep.toml: TOML nesting deeper than 100 levels (nested arrays or inline tables) at line 1");
    }
    // Shallow text passes the nesting check, so a plain mistake still surfaces as the parser's own
    // error type.
    EXPECT_THROW(VelmoraV4::toml_parse_text("a = = 1\n", "bad.toml"), toml::syntax_error);
}

TEST(TomlNesting, FileReaderTakesOnlyRegularFiles)
{
    const fs::path dir = fs::temp_directory_path() / ("velmora_toml_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    try {
        VelmoraV4::toml_parse_file(dir);
        // ADD_FAILURE does not return from the test, unlike FAIL, so the folder is still removed
        // below.
        ADD_FAILURE() << "a folder was parsed";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "not a readable file: " + dir.string());
    }
    EXPECT_THROW(VelmoraV4::toml_parse_file(dir / "missing.toml"), std::runtime_error);

    // A huge file is refused before it is read or parsed; one at the limit still parses.
    const fs::path big = dir / "game.toml";
    std::string text = "a = 1\n";
    // The padding starts after the newline, so it forms one long comment and the file is exactly
    // at the limit.
    text.resize(HOST_FS_CONFIG_MAX_BYTES, '#');
    std::ofstream(big, std::ios::binary) << text;
    EXPECT_EQ(toml::find<int>(VelmoraV4::toml_parse_file(big), "a"), 1);
    // One more byte gives the 2097153 in the message. The temporary stream closes at the end of
    // the statement, so the byte is on disk before the parse.
    std::ofstream(big, std::ios::binary | std::ios::app) << "\n";
    try {
        VelmoraV4::toml_parse_file(big);
        ADD_FAILURE() << "a file over the limit was parsed";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), big.string() + ": the file is 2097153 bytes, more than the 2 MiB a "
                                                        "configuration file may have; it was not read");
    }
    fs::remove_all(dir);
}

}  // namespace
