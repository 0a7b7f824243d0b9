/*
 * Pins down the small parsing and checking rules that the mod code is built on: ids, versions, hex
 * bytes, encodings, option values, constraints, archive names, digests and file reads. The checks
 * work mostly on plain text and in-memory structs, and only the file reading test needs a
 * temporary folder. Many cases sit directly on a limit and one step beyond it. Where a parser
 * writes to an output argument, the tests also fix what that argument holds after a failure,
 * because callers may keep using it. The last two tests cover channel names and the independence
 * of copied managers.
 */
#include "psx/mod_values.h"

#include "../temp_dir.h"
#include "manifest_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>

using namespace VelmoraV4;

TEST(ModValues, IdRuleAllowsLowerCaseDigitsAndInnerDotsOnly)
{
    // A dot is refused only at the ends, so two dots in a row inside an id are fine, and a lone
    // "-" or "0" is a complete id.
    for (const char* ok : {"ab", "x.y_z-1", "ab..cd", "a", "0", "-", "_x_"})
        EXPECT_TRUE(valid_mod_id(ok)) << ok;
    for (const char* bad : {"", ".ab", "ab.", "AB", "ab cd", "caf\xc3\xa9", "a/b", "a\\b"})
        EXPECT_FALSE(valid_mod_id(bad)) << bad;
    // The length limit is 96 characters, inclusive.
    EXPECT_TRUE(valid_mod_id(std::string(96, 'a')));
    EXPECT_FALSE(valid_mod_id(std::string(97, 'a')));
    // The explicit length keeps the NUL and the "b" after it in the string; without it the text
    // would be the valid id "a".
    EXPECT_FALSE(valid_mod_id(std::string("a\0b", 3)));
}

TEST(ModValues, WebUrlIsAnExactSchemePrefix)
{
    for (const char* ok : {"http://", "https://", "https://example.invalid/x"})
        EXPECT_TRUE(valid_web_url(ok)) << ok;
    for (const char* bad : {"HTTP://x", " http://x", "ftp://x", "https:/x", "", "file:///x"})
        EXPECT_FALSE(valid_web_url(bad)) << bad;
}

TEST(ModValues, SemanticVersionGrammar)
{
    struct Row {
        const char* text;
        bool valid;
        int64_t major, minor, patch;
        const char* prerelease;
    };
    // The three numbers are read by value, so "01.002.3" equals 1.2.3, and each has to fit in
    // int64: 9223372036854775807 is the largest accepted and one more is refused. The first dash
    // starts the prerelease, which may be empty or contain further dashes.
    const Row rows[] = {
        {"1.2.3", true, 1, 2, 3, ""},
        {"1.2.3-rc.1", true, 1, 2, 3, "rc.1"},
        {"0.0.0-", true, 0, 0, 0, ""},
        {"01.002.3", true, 1, 2, 3, ""},
        {"9223372036854775807.0.0", true, 9223372036854775807, 0, 0, ""},
        {"1.2.3-a-b", true, 1, 2, 3, "a-b"},
        {"1.2", false, 0, 0, 0, ""},
        {"1.2.3.4", false, 0, 0, 0, ""},
        {"v1.2.3", false, 0, 0, 0, ""},
        {"1.2.3+build", false, 0, 0, 0, ""},
        {"1..3", false, 0, 0, 0, ""},
        {"1.2.3.", false, 0, 0, 0, ""},
        {"1.2.", false, 0, 0, 0, ""},
        {"", false, 0, 0, 0, ""},
        {"-1.2.3", false, 0, 0, 0, ""},
        {"1.2. 3", false, 0, 0, 0, ""},
        {"9223372036854775808.0.0", false, 0, 0, 0, ""},
        {"1.99999999999999999999.0", false, 0, 0, 0, ""},
    };
    for (const Row& r : rows) {
        const ModSemver v = parse_semver(r.text);
        EXPECT_EQ(v.valid, r.valid) << r.text;
        // The numbers of a refused text are not part of the rule, so those rows carry zeros that
        // are not compared.
        if (!r.valid)
            continue;
        EXPECT_EQ(v.major, r.major) << r.text;
        EXPECT_EQ(v.minor, r.minor) << r.text;
        EXPECT_EQ(v.patch, r.patch) << r.text;
        EXPECT_EQ(v.prerelease, r.prerelease) << r.text;
    }
}

TEST(ModValues, PackageVersionMustAlsoBeAFolderName)
{
    EXPECT_TRUE(valid_package_version("1.0.0-beta.2"));
    // The version parser does not restrict the prerelease text, so slashes get through it. A
    // version also names a folder, which is why the stricter check must be used before a path is
    // built from it.
    EXPECT_TRUE(parse_semver("1.0.0-x/../../../../escaped").valid);
    EXPECT_FALSE(valid_package_version("1.0.0-x/../../../../escaped"));
    EXPECT_FALSE(valid_package_version(std::string("1.0.0-a\0b", 9)));
    EXPECT_FALSE(valid_package_version("1.0"));
}

TEST(ModValues, HexBytesDropBlanksAndUnderscores)
{
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(parse_hex_bytes("3c 08 80 01", bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x3C, 0x08, 0x80, 0x01}));
    EXPECT_TRUE(parse_hex_bytes("3C08_8001", bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x3C, 0x08, 0x80, 0x01}));
    // Tab, carriage return, line feed, vertical tab and form feed are all dropped, leaving "ff00".
    EXPECT_TRUE(parse_hex_bytes("\tff\r\n\v\f00", bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0xFF, 0x00}));
    // Empty text is a success that empties the output, so callers cannot take an empty result as a
    // failure.
    EXPECT_TRUE(parse_hex_bytes("", bytes));
    EXPECT_TRUE(bytes.empty());

    bytes = {7};
    EXPECT_FALSE(parse_hex_bytes("abc", bytes));
    EXPECT_EQ(bytes, std::vector<uint8_t>{7}) << "an odd count leaves the bytes alone";
    // Here the digit count is even, so the output is cleared before the bad pair is met. That is
    // why the 7 is gone after the next call and only 0xAA remains.
    EXPECT_FALSE(parse_hex_bytes("0g", bytes));
    EXPECT_FALSE(parse_hex_bytes("aa0x", bytes));
    EXPECT_EQ(bytes, std::vector<uint8_t>{0xAA}) << "the pairs before the bad one are kept";
}

TEST(ModValues, LowercaseDigestIsExactly64LowerHexDigits)
{
    EXPECT_TRUE(is_lowercase_digest(std::string(64, 'a')));
    // Ties the two functions together: what fingerprint_text prints has to pass this check.
    EXPECT_TRUE(is_lowercase_digest(fingerprint_text("x")));
    EXPECT_FALSE(is_lowercase_digest(std::string(64, 'A')));
    EXPECT_FALSE(is_lowercase_digest(std::string(63, 'a')));
    EXPECT_FALSE(is_lowercase_digest(std::string(65, 'a')));
    EXPECT_FALSE(is_lowercase_digest(std::string(63, 'a') + "g"));
}

TEST(ModValues, EncodingsByExactText)
{
    // Starts with a value that neither accepted name stands for, so each success must visibly
    // overwrite it.
    ModValueEncoding e = ModValueEncoding::u32le;
    EXPECT_TRUE(parse_value_encoding("u8", e));
    EXPECT_EQ(e, ModValueEncoding::u8);
    EXPECT_TRUE(parse_value_encoding("mips_lui_ori_u32", e));
    EXPECT_EQ(e, ModValueEncoding::mips_lui_ori_u32);
    EXPECT_FALSE(parse_value_encoding("U8", e));
    EXPECT_FALSE(parse_value_encoding("u16", e));
    EXPECT_EQ(e, ModValueEncoding::mips_lui_ori_u32) << "unchanged on failure";
    EXPECT_EQ(value_encoding_width(ModValueEncoding::u16le), 2u);
    // This encoding covers two 4-byte MIPS instructions, each holding one 16-bit half of the
    // number. That gives a width of 8 bytes and still the full 32-bit range.
    EXPECT_EQ(value_encoding_width(ModValueEncoding::mips_lui_ori_u32), 8u);
    EXPECT_EQ(value_encoding_max(ModValueEncoding::u16le), 65535u);
    EXPECT_EQ(value_encoding_max(ModValueEncoding::mips_lui_ori_u32), 4294967295u);
}

TEST(ModValues, CanonicalInt64IsWhatThePrinterWrites)
{
    int64_t v = 0;
    EXPECT_TRUE(parse_canonical_int64("42", v));
    EXPECT_EQ(v, 42);
    EXPECT_TRUE(parse_canonical_int64("-7", v));
    EXPECT_EQ(v, -7);
    EXPECT_TRUE(parse_canonical_int64("0", v));
    // The lowest value has no positive counterpart in int64, so a parser that reads the digits
    // first and negates afterwards would overflow here.
    EXPECT_TRUE(parse_canonical_int64("-9223372036854775808", v));
    EXPECT_EQ(v, std::numeric_limits<int64_t>::min());
    v = 5;
    // Each number has exactly one accepted spelling, so equal values are always equal text. Signs,
    // zeros or blanks the printer would not write are refused, as is one more than the int64
    // maximum.
    for (const char* bad : {"+7", "007", " 7", "7 ", "-0", "", "-", "9223372036854775808", "1e3", "0x10", "5.0"})
        EXPECT_FALSE(parse_canonical_int64(bad, v)) << bad;
    EXPECT_EQ(v, 5) << "unchanged on failure";
}

TEST(ModValues, OptionValuesByType)
{
    ModOption integer;
    integer.type = ModOptionType::integer;
    integer.min = 0;
    integer.max = 10;
    integer.step = 5;
    // A value must lie between min and max and be a whole number of steps above min. With 0, 10
    // and 5 that leaves 0, 5 and 10; 15 fits the step but exceeds max.
    for (const char* ok : {"0", "5", "10"})
        EXPECT_TRUE(valid_option_value(integer, ok)) << ok;
    for (const char* bad : {"3", "+5", "05", "15", "5.0", "-5", ""})
        EXPECT_FALSE(valid_option_value(integer, bad)) << bad;
    // A step of zero admits nothing, not even min itself.
    integer.step = 0;
    EXPECT_FALSE(valid_option_value(integer, "0"));
    // The distance from min is taken without overflow at the ends of the range.
    integer.min = std::numeric_limits<int64_t>::min();
    integer.max = std::numeric_limits<int64_t>::max();
    // The distance from min to max is 18446744073709551615, which is 3 * 6148914691236517205. It
    // does not fit in int64, so it has to be computed as an unsigned number.
    integer.step = 3;
    EXPECT_TRUE(valid_option_value(integer, "9223372036854775807")) << "2^64 - 1 is a multiple of 3";
    EXPECT_FALSE(valid_option_value(integer, "9223372036854775806"));

    // The type is left unset, so this also fixes boolean as the default type of an option.
    ModOption boolean;
    EXPECT_TRUE(valid_option_value(boolean, "true"));
    EXPECT_TRUE(valid_option_value(boolean, "false"));
    EXPECT_FALSE(valid_option_value(boolean, "True"));
    EXPECT_FALSE(valid_option_value(boolean, "1"));

    ModOption choice;
    choice.type = ModOptionType::choice;
    // The first member of each pair is the stored value and the second is the label shown to
    // users; only the stored value is accepted.
    choice.choices = {{"fast", "Fast"}, {"slow", "Slow"}};
    EXPECT_TRUE(valid_option_value(choice, "slow"));
    EXPECT_FALSE(valid_option_value(choice, "Slow"));
}

TEST(ModValues, FindOptionAndResourceMatchFeatureAndIdExactly)
{
    ModPackage package;
    package.options.resize(3);
    package.options[0].feature = "f";
    package.options[0].id = "x";
    package.options[1].feature = "g";
    package.options[1].id = "x";
    package.options[2].feature = "g";
    package.options[2].id = "x";  // a later duplicate is never found first
    // Comparing addresses tells the two equal entries apart, which comparing their contents could
    // not.
    EXPECT_EQ(find_option(package, "g", "x"), &package.options[1]);
    EXPECT_EQ(find_option(package, "h", "x"), nullptr);
    EXPECT_EQ(find_option(package, "f", "X"), nullptr);
    package.resources.resize(1);
    package.resources[0].feature = "f";
    package.resources[0].id = "r";
    EXPECT_EQ(find_resource(package, "f", "r"), &package.resources[0]);
    EXPECT_EQ(find_resource(package, "g", "r"), nullptr);
}

TEST(ModValues, OrderedIntegerCheckNamesBothLabels)
{
    ModPackage package;
    package.options.resize(2);
    for (ModOption& o : package.options) {
        o.feature = "f";
        o.type = ModOptionType::integer;
    }
    package.options[0].id = "lo";
    package.options[0].label = "Low";
    package.options[1].id = "hi";
    package.options[1].label = "High";
    ModConstraint c;
    c.feature = "f";
    c.options = {"lo", "hi"};
    std::map<std::string, std::string> values = {{"lo", "3"}, {"hi", "2"}};
    // Captures the map by reference, so the later edits to values take effect without a new
    // function.
    const auto value_of = [&](const std::string& id) { return values[id]; };

    std::string reason = "untouched";
    // The default direction wants values that do not fall, and 3 followed by 2 breaks that.
    EXPECT_FALSE(constraint_satisfied(package, c, value_of, &reason));
    EXPECT_EQ(reason, "Low must be less than or equal to High");
    c.direction = ModConstraintDirection::nonincreasing;
    reason = "untouched";
    EXPECT_TRUE(constraint_satisfied(package, c, value_of, &reason));
    EXPECT_EQ(reason, "untouched") << "no reason on success";
    // Under the reversed direction 1 followed by 2 is the failing order, and the message changes
    // its wording to match.
    values["lo"] = "1";
    EXPECT_FALSE(constraint_satisfied(package, c, value_of, &reason));
    EXPECT_EQ(reason, "Low must be greater than or equal to High");

    // "01" is not the canonical spelling of 1, so the check stops with its own reason before any
    // comparison.
    values["hi"] = "01";
    EXPECT_FALSE(constraint_satisfied(package, c, value_of, &reason));
    EXPECT_EQ(reason, "constraint references a non-integer value");

    c.options = {"lo", "missing"};
    // No option named "missing" exists, yet a value is supplied for it. The comparison therefore
    // still runs, and 5 is not at least 9.
    values = {{"lo", "5"}, {"missing", "9"}};
    EXPECT_FALSE(constraint_satisfied(package, c, value_of, &reason));
    EXPECT_EQ(reason, "Low must be greater than or equal to missing") << "an unknown option is named by its id";

    // A single option has no neighbour to be compared with, so the constraint holds.
    c.options = {"lo"};
    EXPECT_TRUE(constraint_satisfied(package, c, value_of, nullptr));
    // Only ordered integers are decided here; another kind is reported as not satisfied, and the
    // reason stays as it was.
    c.kind = ModConstraintKind::requires_feature;
    reason = "untouched";
    EXPECT_FALSE(constraint_satisfied(package, c, value_of, &reason));
    EXPECT_EQ(reason, "untouched");
}

TEST(ModValues, ArchiveNamesStayInsideTheFolder)
{
    // Dots are resolved step by step, so "a/../b" is fine because it ends at "b", inside the
    // folder.
    for (const char* ok : {"a", "a/b.bin", "a/../b", "./a", "a//b", "dir/sub/file", "a\\b"})
        EXPECT_TRUE(safe_archive_name(ok)) << ok;
    // Besides absolute names, drive letters and climbing out, a name is refused when it leaves no
    // file to write: "a/.." resolves to the folder itself and "a/b/" ends in a separator.
    for (const char* bad : {"", "/etc/passwd", "\\x", "C:x", "c:/x", "../x", "a/..", "a/b/", ".", "..", "a/../.."})
        EXPECT_FALSE(safe_archive_name(bad)) << bad;
    EXPECT_TRUE(safe_archive_name(std::string(512, 'a')));
    EXPECT_FALSE(safe_archive_name(std::string(513, 'a')));
    EXPECT_FALSE(safe_archive_name(std::string("a\0/../../x", 10))) << "the OS would open a different name";
}

TEST(ModValues, FingerprintIsLowercaseSha256)
{
    EXPECT_EQ(fingerprint_text(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(fingerprint_text("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ModValues, ReadFileMessagesAndLimit)
{
    TempDir dir;
    std::vector<uint8_t> bytes = {1, 2, 3};
    std::string error;

    const auto missing = dir.path / "missing.bin";
    EXPECT_FALSE(read_file(missing, bytes, &error));
    EXPECT_EQ(error, "cannot open " + missing.string());
    EXPECT_FALSE(read_file(dir.path, bytes, &error)) << "a folder is not read";
    EXPECT_EQ(error, "cannot open " + dir.path.string());

    // A FIFO is refused at once instead of blocking the reader.
    const auto fifo = dir.path / "fifo";
    // Opening a FIFO for reading normally waits until a writer appears, and none ever does here,
    // so a plain open would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(read_file(fifo, bytes, &error));
    EXPECT_EQ(error, "cannot open " + fifo.string());

    const auto empty = dir.path / "empty.bin";
    mods_test::write_file(empty, "");
    // The error pointer may be null, and the three bytes from the start are replaced by an empty
    // result.
    EXPECT_TRUE(read_file(empty, bytes, nullptr));
    EXPECT_TRUE(bytes.empty());

    const auto small = dir.path / "small.bin";
    mods_test::write_file(small, "hello");
    EXPECT_TRUE(read_file(small, bytes, &error));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "hello");

    // Sparse files: the exact limit is read, one byte more is refused before any read.
    const auto at_limit = dir.path / "limit.bin";
    const auto over = dir.path / "over.bin";
    for (const auto& [path, size] : {std::pair{at_limit, kModReadFileMaxBytes}, {over, kModReadFileMaxBytes + 1}}) {
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        // Growing a file with ftruncate writes no data, so files at the size limit are quick to
        // create and take hardly any disk space.
        ASSERT_EQ(::ftruncate(fd, off_t(size)), 0);
        ::close(fd);
    }
    // Clears the FIFO's message, so the text compared next must come from this call.
    error.clear();
    EXPECT_FALSE(read_file(over, bytes, &error));
    EXPECT_EQ(error, "archive is too large");
    EXPECT_TRUE(read_file(at_limit, bytes, &error)) << error;
    EXPECT_EQ(bytes.size(), kModReadFileMaxBytes);
}

TEST(ModPackageModel, ChannelNames)
{
    EXPECT_STREQ(mod_channel_name(ModChannel::stable), "stable");
    EXPECT_STREQ(mod_channel_name(ModChannel::experimental), "experimental");
    EXPECT_STREQ(mod_channel_name(ModChannel::developer), "developer");
    // Numbers outside the enum fall back to "stable" instead of giving a null or an invalid
    // pointer.
    EXPECT_STREQ(mod_channel_name(ModChannel(3)), "stable");
    EXPECT_STREQ(mod_channel_name(ModChannel(-1)), "stable");

    ModChannel c = ModChannel::developer;
    EXPECT_TRUE(mod_channel_from_name("experimental", c));
    EXPECT_EQ(c, ModChannel::experimental);
    // Names are matched exactly, without trimming or case folding, and a refused name leaves the
    // earlier channel in place.
    for (const char* bad : {"Stable", "stable ", "", "dev"})
        EXPECT_FALSE(mod_channel_from_name(bad, c)) << bad;
    EXPECT_EQ(c, ModChannel::experimental);
}

TEST(ModPackageModel, ManagerCopiesShareNothing)
{
    ModPackageManager a;
    ModPackage p;
    p.id = "pkg";
    p.version = "1.0.0";
    p.features.resize(1);
    p.features[0].id = "f";
    a.catalog["pkg"]["1.0.0"] = p;
    a.selections["pkg"].features["f"].values["speed"] = "1";
    a.sources["bios"] = "/x";
    // The key is a triple of package, feature and resource id.
    a.generated_resource_defaults[{"pkg", "f", "r"}] = "/gen";

    ModPackageManager b = a;
    // The change is made deep inside the copy, in a vector element within nested maps, because a
    // shared inner container would show up in a only at that depth.
    b.catalog["pkg"]["1.0.0"].features[0].id = "changed";
    b.selections["pkg"].features["f"].values["speed"] = "2";
    b.sources.clear();
    EXPECT_EQ(a.catalog["pkg"]["1.0.0"].features[0].id, "f");
    EXPECT_EQ(a.selections["pkg"].features["f"].values["speed"], "1");
    EXPECT_EQ(a.sources.size(), 1u);
    EXPECT_EQ(b.generated_resource_defaults.at({"pkg", "f", "r"}), "/gen");
}
