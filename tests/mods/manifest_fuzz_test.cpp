// Mutations of valid manifests: each read either passes or gives one message, and never crashes,
// hangs or reads out of bounds (the sanitizer pass checks the last).
#include "manifest_fixture.h"

#include "test_scale.h"

#include <gtest/gtest.h>

#include <random>

using namespace VelmoraV4;
using mods_test::Package;

namespace {

// This seed has no feature section and its options and patches name no feature, yet a pass must
// leave a non-empty feature list, so the reader has to supply one. The option's range of 0 to 255
// fits the one-byte field it is written to. The patch hash is not that of the payload, and the
// manifest is still accepted.
const std::string kLegacySeed = R"(format_version = 4
id = "old.mod"
version = "1.0.0"
name = "Old"
conflicts = ["x"]
[[target]]
game_id = "*"
[[option]]
id = "n"
label = "N"
type = "integer"
min = 0
max = 255
default = 3
[[patch]]
target = "main_exe"
address = 0x80010000
expected = "00000000"
when = { n = "3" }
[patch.replace_from]
option = "n"
encoding = "u8"
offset = 1
[[patch]]
target = "disc_raw"
offset = 2348
expected = "00112233"
[[patch.fields]]
option = "n"
encoding = "u16le"
[[derived_disc]]
patch = "data/sector.bin"
patch_sha256 = ")" + std::string(64, '1') + R"("
output_size = 10
output_sha256 = ")" + std::string(64, '2') + R"("
)";

// Values that are wrong for most keys: other types, extremes, bad text.
const char* const kHostileValues[] = {
    "99999999999999999999", "-9223372036854775808", "9223372036854775807", "-1", "0", "\"\"", "true", "[]", "{}",
    "1.5", "nan", "\"\\u0000\"", "\"\xff\xfe\"", "\"../../x\"", "[1, \"a\"]", "{ a = { b = 1 } }", "1979-05-27",
};

// One package folder serves all reads of a test, and each read overwrites the manifest in it. A
// crash or a hang is not caught here: it would end or stall the test run itself.
class ReadCheck {
public:
    // Both seeds name this file, so it has to exist before the first read; the overlay's hash also
    // needs exactly these bytes.
    ReadCheck() { mods_test::write_file(pkg_.dir.path / "data/sector.bin", mods_test::kPayload); }

    // Reads text; a refusal must carry exactly one non-empty message after the path.
    void read(const std::string& text, const std::string& what)
    {
        mods_test::write_file(pkg_.path(), text);
        ModPackage package;
        std::string error;
        // The reader is called directly because Package::read returns only "" for a pass and would
        // hide an error text left behind by a successful read.
        const bool ok = ModPackageManager::read_manifest(pkg_.path(), package, &error);
        if (ok) {
            ++passed_;
            EXPECT_TRUE(error.empty()) << what;
            EXPECT_FALSE(package.features.empty()) << what;
            EXPECT_FALSE(package.targets.empty()) << what;
            return;
        }
        ++refused_;
        const std::string prefix = pkg_.path().string() + ": ";
        // A failed ASSERT leaves only this function, so the loops that call it test
        // HasFatalFailure themselves.
        ASSERT_EQ(error.rfind(prefix, 0), 0u) << what << ": " << error;
        ASSERT_GT(error.size(), prefix.size()) << what;
    }

    int passed() const { return passed_; }
    int refused() const { return refused_; }

private:
    Package pkg_;
    int passed_ = 0;
    int refused_ = 0;
};

// A newline at the end adds no empty last line, but empty lines in between are kept: "a\n\nb\n"
// gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

// Every line gets a newline, so text that lacked one at its end gains it; text that ended in one
// comes back unchanged from lines_of and join.
std::string join(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// Applies one to four edits, each to the result of the one before, so a later edit may meet text
// that is already broken or empty.
std::string mutate(const std::string& seed, std::mt19937& rng)
{
    std::string text = seed;
    // Gives an index from 0 to n - 1, and 0 for n = 0 instead of dividing by zero. Callers that
    // then access an element check for emptiness first.
    const auto pick = [&](size_t n) { return size_t(rng() % std::max<size_t>(n, 1)); };
    const int edits = 1 + int(rng() % 4);
    for (int e = 0; e < edits; ++e) {
        switch (rng() % 8) {
        case 0:  // flip a byte
            if (!text.empty())
                text[pick(text.size())] ^= char(1 << (rng() % 8));
            break;
        case 1: {  // insert a troublesome byte
            static const char kBytes[] = {'\0', '\xff', '[', ']', '{', '"', '\'', '\n', '=', '.', '#', '\\'};
            // The + 1 lets the byte also go after the last character.
            text.insert(text.begin() + ptrdiff_t(pick(text.size() + 1)), kBytes[rng() % sizeof kBytes]);
            break;
        }
        case 2:  // cut a range
            if (!text.empty()) {
                const size_t at = pick(text.size());
                // Removes 1 to 64 bytes; erase stops at the end of the text when fewer are left.
                text.erase(at, 1 + pick(64));
            }
            break;
        case 3: {  // repeat a line
            std::vector<std::string> lines = lines_of(text);
            if (!lines.empty()) {
                const size_t i = pick(lines.size());
                // The copy can land under another header, where it may be a duplicate, misplaced
                // or harmless key.
                lines.insert(lines.begin() + ptrdiff_t(pick(lines.size() + 1)), lines[i]);
                text = join(lines);
            }
            break;
        }
        case 4: {  // a hostile value for a key
            std::vector<std::string> lines = lines_of(text);
            if (!lines.empty()) {
                // A reference, so the change reaches the joined text. Headers and blank lines have
                // no " = " and stay as they are.
                std::string& line = lines[pick(lines.size())];
                if (const size_t eq = line.find(" = "); eq != std::string::npos)
                    line = line.substr(0, eq + 3) + kHostileValues[rng() % std::size(kHostileValues)];
                text = join(lines);
            }
            break;
        }
        case 5: {  // deep nesting, up to well past what the parser survives
            const size_t depth = 1 + pick(20000);
            text += "\nzz = " + std::string(depth, '[') + std::string(depth, ']') + "\n";
            break;
        }
        case 6:  // a key holding NUL
            // Goes in as the second line, still among the top-level keys of an unchanged seed.
            // Without any newline, npos + 1 wraps to 0 and the key goes to the front.
            text.insert(text.find('\n') + 1, "\"a\\u0000b\" = 1\n");
            break;
        case 7:  // truncate
            // The new length is between 0 and the present one, so the text can become empty but
            // never grows.
            text.resize(pick(text.size() + 1));
            break;
        }
    }
    return text;
}

}  // namespace

TEST(ManifestFuzz, SeedsPass)
{
    // If a seed itself were refused, its mutations would mostly repeat that refusal and test
    // little else.
    ReadCheck check;
    check.read(mods_test::kFeatureManifest, "feature seed");
    check.read(kLegacySeed, "legacy seed");
    EXPECT_EQ(check.passed(), 2);
}

TEST(ManifestFuzz, HostileValueAtEveryKey)
{
    ReadCheck check;
    const size_t stride = velmora::test::sized<size_t>(4, 32);
    // Counts on across keys and seeds. With 17 values and a stride that is a power of two, the
    // values tried shift from key to key: a stride of 4 takes values 0, 4, 8, 12 and 16 for the
    // first key, then 3, 7, 11 and 15 for the second.
    size_t n = 0;
    for (const std::string* seed : {&mods_test::kFeatureManifest, &kLegacySeed}) {
        const std::vector<std::string> lines = lines_of(*seed);
        for (size_t i = 0; i < lines.size(); ++i) {
            const size_t eq = lines[i].find(" = ");
            if (eq == std::string::npos)
                continue;
            for (const char* value : kHostileValues) {
                if (n++ % stride != 0)
                    continue;
                std::vector<std::string> mutated = lines;
                // The three characters of " = " stay with the key, so only the value changes, and
                // only on this one line.
                mutated[i] = lines[i].substr(0, eq + 3) + value;
                check.read(join(mutated), "line " + std::to_string(i + 1) + " = " + value);
                if (HasFatalFailure())
                    return;
            }
        }
    }
    EXPECT_GT(check.refused(), 0);
}

TEST(ManifestFuzz, RandomMutationsOfValidManifests)
{
    ReadCheck check;
    // The fixed seed makes a failing round come back on the next run, but a round depends on all
    // the draws before it and cannot be run alone.
    std::mt19937 rng(20261219);
    const int rounds = velmora::test::sized(2000, 300);
    for (int i = 0; i < rounds; ++i) {
        const std::string& seed = i % 2 ? kLegacySeed : mods_test::kFeatureManifest;
        check.read(mutate(seed, rng), "round " + std::to_string(i));
        if (HasFatalFailure())
            return;
    }
    // More than a quarter must be refused, so over 75 of 300 rounds; fewer would mean that the
    // edits hardly damage the manifests.
    EXPECT_GT(check.refused(), rounds / 4);
}
