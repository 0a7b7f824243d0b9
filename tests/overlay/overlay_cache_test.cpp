/*
 * Exercises the overlay cache from single file names up to whole directory trees. The first tests
 * feed names, manifest text and hand-built records straight to the parsers and the structural
 * check, with a table of cases or random edits. The CacheTree tests then lay out modules,
 * manifests and markers in a temporary directory, call scan_cache_dir and read back the module
 * index, the lazy function indexes and the last log message. Those indexes outlive a single call
 * and are shared by the whole process, so the fixture configures the cache afresh before each test
 * and forgets everything after it.
 */
#include "psx/overlay_cache.h"

#include "../support/test_scale.h"
#include "../temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Replaces a file that already exists, which the rescan tests use to change a manifest in place.
// The stream is a temporary, so the text is flushed and the file closed before the function
// returns and a scan can read it.
void write_file(const fs::path& p, const std::string& text)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Copies a really compiled module under a cache name, for tests in which the scan has to load the
// file to ask for its ABI. Tests that skip that step write empty files instead.
void put_module(const fs::path& p, const char* built)
{
    fs::create_directories(p.parent_path());
    fs::copy_file(built, p, fs::copy_options::overwrite_existing);
}

// What one parser call reported, with the records copied into a vector so that no test has to free
// the parser's array.
struct ManifestResult {
    bool accepted = false;
    int count = 0;
    uint64_t pair = 0;
    int has_pair = 0;
    int provenance = 0;
    uint32_t segment = 0;
    std::vector<OverlayManifestFunc> recs;
};

// Passes the size explicitly, so text with a NUL inside reaches the parser whole. A null result
// means the manifest was refused; recs then stays empty, whatever count holds.
ManifestResult parse(const std::string& text)
{
    ManifestResult r;
    OverlayManifestFunc* f =
        parse_manifest_text(text.data(), text.size(), &r.count, &r.pair, &r.has_pair, &r.provenance, &r.segment);
    r.accepted = f != nullptr;
    if (f)
        r.recs.assign(f, f + r.count);
    // The array comes from the C allocator and belongs to the caller; freeing null after a refusal
    // does nothing.
    std::free(f);
    return r;
}

TEST(OverlayCacheNames, ParseModuleFileNames)
{
    // For an accepted name, a and b are the first two hex fields. A third field may follow, as in
    // 00010000_DEADBEEF_0123abcd.so, but it has to be well formed and is not returned.
    struct Case {
        const char* name;
        int ok;
        uint32_t a, b;
    } cases[] = {
        {"00010000_DEADBEEF.so", 1, 0x00010000, 0xDEADBEEF},
        {"8001a000_deadbeef.so", 1, 0x8001A000, 0xDEADBEEF},
        {"00010000_DEADBEEF_0123abcd.so", 1, 0x00010000, 0xDEADBEEF},
        {"0001000_DEADBEEF.so", 0, 0, 0},             // seven digits
        {"00010000-DEADBEEF.so", 0, 0, 0},            // hyphen
        {"00010000_DEADBEEF.SO", 0, 0, 0},            // suffix is lower case
        {"00010000_DEADBEEF.dll", 0, 0, 0},
        {"00010000_DEADBEEG.so", 0, 0, 0},
        {"00010000_DEADBEEF_0123abcg.so", 0, 0, 0},
        {"00010000_DEADBEEF-0123abcd.so", 0, 0, 0},
        {"00010000_DEADBEEF.ranges", 0, 0, 0},
        {"", 0, 0, 0},
    };
    for (const Case& c : cases) {
        uint32_t a = 0, b = 0;
        EXPECT_EQ(psx_overlay_cache_name_parse(c.name, &a, &b), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(a, c.a) << c.name;
            EXPECT_EQ(b, c.b) << c.name;
        }
    }
    // Takes eight hex digits in either case. The seven-digit string must fail at its terminator
    // instead of being read as a shorter number.
    uint32_t v = 0;
    EXPECT_EQ(parse_hex8("89abCDEF", &v), 1);
    EXPECT_EQ(v, 0x89ABCDEFu);
    EXPECT_EQ(parse_hex8("89abCDE", &v), 0);
    EXPECT_EQ(parse_hex8("x9abCDEF", &v), 0);
}

// A small manifest that is accepted as it stands: one function whose entry is the start of its one
// range. Cases put text before or after it, so a refusal is down to the added text.
const std::string kBase = "F 80010000 12345678\nR 80010000 100\n";

TEST(OverlayCacheManifest, AcceptanceTable)
{
    // Builds one function with exactly the sixteen ranges allowed, then the same with one more.
    // For i = 1 the text is 80010010, read as 0x80010010, just where the first range of 0x10 bytes
    // ends. From i = 9 to i = 10 the start jumps from 0x80010090 to 0x80010100, which leaves a gap
    // but no overlap.
    std::string sixteen = "F 80010000 0\n", seventeen;
    for (int i = 0; i < 16; ++i)
        sixteen += "R " + std::to_string(80010000 + i * 10) + " 10\n";  // decimal digits read as hex: 0x10 apart
    seventeen = sixteen + "R 80020000 4\n";
    // Two length limits show up here. A plain line passes at 128 characters and fails at 129,
    // while a line with a CR after its first 14 characters passes at 159 and fails at 160,
    // counting the CR. Those long R lines come before any F record, so they add no range. The NUL
    // case gives its length, 6, because a plain literal would be cut at the NUL.
    struct Case {
        const char* what;
        std::string text;
        bool ok;
    } cases[] = {
        {"plain", kBase, true},
        {"lower-case hex and CRLF", "f comment\r\nF 8001a000 abcdef01\r\nR 8001a000 10\r\n", true},
        {"segment not allowed", "S 80000001\n" + kBase, false},
        {"segment after F", kBase + "S 80000000\n", false},
        {"two segments", "S 80000000\nS 80000000\n" + kBase, false},
        {"two pair records", "P 1\nP 2\n" + kBase, false},
        {"pair of 17 digits", "P 10123456789abcdef\n" + kBase, false},
        {"sixteen ranges", sixteen, true},
        {"seventeenth range", seventeen, false},
        {"zero-length range", "F 80010000 0\nR 80010000 0\n", false},
        {"128 characters", "#" + std::string(127, 'x') + "\n" + kBase, true},
        {"129 characters", "#" + std::string(128, 'x') + "\n" + kBase, false},
        {"159 characters after a CR", "R 80010000 100\r" + std::string(144, ' ') + "\n" + kBase, true},
        {"160 characters", "R 80010000 100\r" + std::string(145, ' ') + "\n" + kBase, false},
        {"byte above 0x7F in a comment", "# caf\xC3\xA9\n" + kBase, false},
        {"NUL in a comment", std::string("# a\0b\n", 6) + kBase, false},
        {"entry in another segment", "F A0010000 0\nR 80010000 100\n", false},
        {"kseg0 and kseg1 entries", kBase + "F A0010000 0\nR 80010000 100\n", false},
        {"same entry twice", kBase + "F 80010000 0\nR 80010000 10\n", false},
        {"R before any F is ignored", "R 80000000 0\nR 1 2\n" + kBase, true},
        {"no F record", "# nothing\nR 80010000 10\n", false},
        {"F without ranges", "F 80010000 0\n", false},
        {"an earlier F without ranges", "F 80020000 0\n" + kBase, false},
        {"trailing text", "F 80010000 0 x\nR 80010000 100\n", false},
        {"missing field", "F 80010000\nR 80010000 100\n", false},
        {"nine digits", "F 080010000 0\nR 80010000 100\n", false},
        {"hex prefix", "F 0x80010000 0\nR 80010000 100\n", false},
        {"entry outside its ranges", "F 80010000 0\nR 80010004 100\n", false},
        {"range beyond 8 MiB", "F 80010000 0\nR 80010000 100\nR 807FFFF0 20\n", false},
        {"last record fails the structural check", "F 80010002 0\nR 80010000 100\n", false},
        {"earlier record fails only the structural check", "F 80020000 0\nR 80020000 3\n" + kBase, true},
        {"other letters and words are not records", "X 1\nFoo 1\nRR\n" + kBase, true},
        {"kuseg segment", "S 0\nF 00010000 0\nR 80010000 100\n", true},
        {"kuseg segment with a kseg0 entry", "S 0\nF 80010000 0\nR 80010000 100\n", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse(c.text).accepted, c.ok) << c.what;
}

TEST(OverlayCacheManifest, ReportsRecordsPairProvenanceAndSegment)
{
    // The entries lie in the segment the S line names, 0xA0000000, while the ranges stay in kseg0
    // form. The CRLF after the first line must not stop it from being recognised as the provenance
    // header.
    ManifestResult r = parse("# velmora overlay provenance hosted-v1\r\nS A0000000\nP 0123456789ABCDEF\n"
                             "F A0010000 CAFEF00D\nR 80010000 40\nR 80020000 8\nF A0010040 1\nR 80010040 4\n");
    ASSERT_TRUE(r.accepted);
    EXPECT_EQ(r.count, 2);
    EXPECT_EQ(r.segment, 0xA0000000u);
    EXPECT_EQ(r.has_pair, 1);
    EXPECT_EQ(r.pair, 0x0123456789ABCDEFull);
    EXPECT_EQ(r.provenance, 1);
    EXPECT_EQ(r.recs[0].entry, 0xA0010000u);
    EXPECT_EQ(r.recs[0].crc, 0xCAFEF00Du);
    EXPECT_EQ(r.recs[0].valid, 1u);
    EXPECT_EQ(r.recs[0].nranges, 2);
    EXPECT_EQ(r.recs[0].range_start[1], 0x80020000u);
    EXPECT_EQ(r.recs[0].range_len[1], 8u);

    // Provenance is 1 for hosted-v1, 2 for orphan-v1, 0 when there is no such header and -1 when
    // it names an unknown kind or appears twice. A leading space makes the line an ordinary
    // comment, hence 0. None of these values causes a refusal.
    struct Prov {
        std::string header;
        int value;
    } provs[] = {
        {"", 0},
        {"# velmora overlay provenance orphan-v1\n", 2},
        {"# velmora overlay provenance hosted-v2\n", -1},
        {"# velmora overlay provenance hosted-v1\n# velmora overlay provenance hosted-v1\n", -1},
        {" # velmora overlay provenance hosted-v1\n", 0},
    };
    for (const Prov& p : provs) {
        r = parse(p.header + kBase);
        ASSERT_TRUE(r.accepted) << p.header;
        EXPECT_EQ(r.provenance, p.value) << p.header;
        // Without P and S lines the manifest reports no pair and falls back to the kseg0 segment.
        EXPECT_EQ(r.has_pair, 0);
        EXPECT_EQ(r.segment, 0x80000000u);
    }
}

TEST(OverlayCacheManifest, StructuralCheckTable)
{
    // Builds a record by hand, so that shapes the text parser would refuse can reach the
    // structural check directly. The braces zero the record, and nranges therefore counts up from
    // 0.
    auto rec = [](uint32_t entry, std::initializer_list<std::pair<uint32_t, uint32_t>> ranges) {
        OverlayManifestFunc f{};
        f.entry = entry;
        f.valid = 1;
        for (auto [s, l] : ranges) {
            f.range_start[f.nranges] = s;
            f.range_len[f.nranges++] = l;
        }
        return f;
    };
    // Entries may be in kuseg, kseg0 or kseg1 and are matched to ranges by physical address, so
    // 0x00010000 lies in a range at 0x80010000; the ranges themselves must be kseg0. The end of a
    // range may touch 8 MiB: 0x7FFFF0 + 0x10 is 0x800000 and passes, + 0x20 does not. An entry
    // needs a whole word inside a range, so with 0x10 bytes at 0x80010000 the last one possible is
    // 0x8001000C.
    struct Case {
        const char* what;
        OverlayManifestFunc f;
        int ok;
    } cases[] = {
        {"plain", rec(0x80010000, {{0x80010000, 0x100}}), 1},
        {"kuseg entry", rec(0x00010000, {{0x80010000, 0x100}}), 1},
        {"kseg1 entry", rec(0xA0010000, {{0x80010000, 0x100}}), 1},
        {"kseg2 entry", rec(0xC0010000, {{0x80010000, 0x100}}), 0},
        {"entry above 8 MiB", rec(0x80810000, {{0x80010000, 0x100}}), 0},
        {"unaligned entry", rec(0x80010002, {{0x80010000, 0x100}}), 0},
        {"range start not kseg0", rec(0x80010000, {{0x00010000, 0x100}}), 0},
        {"unaligned range", rec(0x80010000, {{0x80010000, 0x102}}), 0},
        {"range shorter than a word", rec(0x80010000, {{0x80010000, 2}}), 0},
        {"range past 8 MiB", rec(0x807FFFF0, {{0x807FFFF0, 0x20}}), 0},
        {"range ending at 8 MiB", rec(0x807FFFF0, {{0x807FFFF0, 0x10}}), 1},
        {"overlapping ranges", rec(0x80010000, {{0x80010000, 0x10}, {0x8001000C, 0x10}}), 0},
        {"adjacent ranges", rec(0x80010000, {{0x80010000, 0x10}, {0x80010010, 0x10}}), 1},
        {"entry in the last word", rec(0x8001000C, {{0x80010000, 0x10}}), 1},
        {"entry past the last word", rec(0x80010010, {{0x80010000, 0x10}}), 0},
        {"entry in a later range", rec(0x80020000, {{0x80010000, 0x10}, {0x80020000, 4}}), 1},
        {"no ranges", rec(0x80010000, {}), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(man_structurally_valid(&c.f), c.ok) << c.what;
    // Starts from a record the check accepts and spoils one field at a time, so the refusal can
    // have no other cause. Seventeen is one more than the ranges a record may have.
    OverlayManifestFunc invalid = rec(0x80010000, {{0x80010000, 0x100}});
    invalid.valid = 0;
    EXPECT_EQ(man_structurally_valid(&invalid), 0);
    EXPECT_EQ(man_structurally_valid(nullptr), 0);
    invalid = rec(0x80010000, {{0x80010000, 0x100}});
    invalid.nranges = 17;
    EXPECT_EQ(man_structurally_valid(&invalid), 0);
}

TEST(OverlayCacheManifest, FileThatCannotBeOpenedIsRejected)
{
    TempDir t;
    int count = 0;
    EXPECT_EQ(parse_manifest((t.path / "missing.ranges").c_str(), &count, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    // The path of a directory exists but gives no manifest text, a different failure from the
    // missing file above.
    EXPECT_EQ(parse_manifest(t.path.c_str(), &count, nullptr, nullptr, nullptr, nullptr), nullptr);
    write_file(t.path / "ok.ranges", kBase);
    // The outputs for pair, provenance and segment are optional: with null for all of them the
    // manifest is still accepted and counted.
    OverlayManifestFunc* f = parse_manifest((t.path / "ok.ranges").c_str(), &count, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(count, 1);
    std::free(f);
}

// Mutating valid manifests must never crash or accept a record the checks refuse.
TEST(OverlayCacheManifest, FuzzedManifestsAreReadSafely)
{
    // The seed holds each kind of record, so edits can damage the header, the segment, the pair
    // and the ranges of both functions.
    const std::string seed = "# velmora overlay provenance hosted-v1\nS 80000000\nP 1234\nF 80010000 1\n"
                             "R 80010000 40\nR 80020000 8\nF 80010040 2\nR 80010040 40\n";
    // Characters that matter to the parser, plus one byte above 0x7F. The picks below use sizeof
    // minus 1 to leave out the terminator, so no NUL is inserted.
    const char alphabet[] = "FPRS0189aAfF \t\r\n#x\x80";
    // A fixed start makes the sequence the same on each run, so a failing input comes up again at
    // the same iteration.
    uint32_t rng = 12345;
    auto next = [&] { return rng = rng * 1103515245u + 12345u; };
    const int iterations = velmora::test::sized(20000, 3000);
    for (int iter = 0; iter < iterations; ++iter) {
        std::string s = seed;
        const int edits = 1 + int(next() % 6);
        for (int e = 0; e < edits; ++e) {
            // The position may be one past the end. An insertion there appends, while an erasure
            // or replacement has nothing to act on and is skipped.
            const size_t at = next() % (s.size() + 1);
            switch (next() % 3) {
            case 0:
                s.insert(at, 1, alphabet[next() % (sizeof alphabet - 1)]);
                break;
            case 1:
                if (at < s.size())
                    s.erase(at, 1);
                break;
            default:
                if (at < s.size())
                    s[at] = alphabet[next() % (sizeof alphabet - 1)];
            }
        }
        ManifestResult r = parse(s);
        // Refusal is a valid outcome for a damaged manifest; the checks below apply to what was
        // accepted.
        if (!r.accepted)
            continue;
        ASSERT_GE(r.count, 1);
        for (const OverlayManifestFunc& f : r.recs) {
            ASSERT_GE(f.nranges, 1);
            ASSERT_LE(f.nranges, 16);
            // The top three bits of an address select its segment: 0xA0010040 gives 0xA0000000. An
            // accepted manifest has its entries in the one segment it reported.
            ASSERT_EQ(f.entry & 0xE0000000u, r.segment);
            // Summed in 64 bits because a mutated length can be huge: 0x10000 + 0xFFFF0000 would
            // wrap to 0 in 32 bits and pass.
            for (int j = 0; j < f.nranges; ++j)
                ASSERT_LE(uint64_t(f.range_start[j] & 0x1FFFFFFF) + f.range_len[j], 0x800000u);
        }
        // Checks the last record alone, since a manifest may be accepted with an earlier record
        // that fails the structural check, as the acceptance table shows.
        ASSERT_EQ(man_structurally_valid(&r.recs.back()), 1) << s;
    }
}

// A cache root in a temporary directory, with the module directories of both tiers. They are not
// created here; write_file and put_module make them when a test first puts a file there.
struct CacheTree : ::testing::Test {
    TempDir t;
    fs::path gcc_dir, tcc_dir;
    void SetUp() override
    {
        // Clears what an earlier test in the same process may have left. Configuring has to come
        // before the directory queries, whose answers are built from the root, the game name and
        // the number given here.
        overlay_cache_forget_all();
        overlay_cache_configure(t.path.c_str(), "GAME", 0x1234ABCDu);
        char dir[OVERLAY_PATH_MAX];
        ASSERT_EQ(overlay_cache_tier_dir("gcc", dir, sizeof dir), 1);
        gcc_dir = dir;
        ASSERT_EQ(overlay_cache_tier_dir("tcc", dir, sizeof dir), 1);
        tcc_dir = dir;
    }
    void TearDown() override { overlay_cache_forget_all(); }
    // Position of a module in the index, or -1. Tests look modules up by path so that they need
    // not depend on the order in which the scan visits the directories.
    int find(const fs::path& p)
    {
        for (int i = 0; i < overlay_cache_count(); ++i)
            if (p == overlay_cache_entry(i)->path)
                return i;
        return -1;
    }
};

TEST_F(CacheTree, TierDirectoryNamesCarryTheBuildIdentity)
{
    // The names are spelled out in full because modules are found by directory: a change to the
    // codegen hash or the name format makes existing caches invisible. The hash 0x54F08BE2 and the
    // configured 0x1234ABCD both appear in lower case.
    EXPECT_EQ(gcc_dir, t.path / "GAME/gcc/linux-x64/cg18_54f08be2_gc1234abcd_f0");
    EXPECT_EQ(tcc_dir, t.path / "GAME/tcc/linux-x64/cg18_54f08be2_gc1234abcd_f0");
    EXPECT_EQ(overlay_loader_codegen_hash(), 0x54F08BE2u);
    EXPECT_STREQ(overlay_loader_arch_abi(), "linux-x64");
    char small[16];
    // A buffer too small for the path must be reported as a failure, not filled with a shortened
    // path.
    EXPECT_EQ(overlay_cache_tier_dir("gcc", small, sizeof small), 0);
}

TEST_F(CacheTree, ScanIndexesModulesManifestsMarkersAndLazyIndexes)
{
    // The second function covers 0x2000 bytes from 0x80010100 and so ends at 0x80012100, touching
    // three 4 KiB pages. The page lists checked further down rely on that.
    const fs::path main_mod = gcc_dir / "00010000_AAAAAAAA.so";
    put_module(main_mod, OVERLAY_TEST_MODULE_ABI22);
    write_file(gcc_dir / "00010000_AAAAAAAA.ranges",
               "F 80010000 11111111\nR 80010000 100\nF 80010100 22222222\nR 80010100 2000\n");
    write_file(gcc_dir / "00010000_AAAAAAAA.resident", "header\nvelmora bios resident shard v1\n");
    put_module(gcc_dir / "0001000_AAAAAAAA.so", OVERLAY_TEST_MODULE_ABI22);   // seven digits
    put_module(gcc_dir / "00010000-BBBBBBBB.so", OVERLAY_TEST_MODULE_ABI22);  // hyphen
    // Has three name fields and no manifest. It is still indexed, with image_word taken from the
    // second field, but offers no functions.
    const fs::path no_manifest = gcc_dir / "00020000_bbbbbbbb_CCCCCCCC.so";
    put_module(no_manifest, OVERLAY_TEST_MODULE_ABI22);
    // The same text goes beside two modules: in the plain directory, which stands for kseg0, it is
    // refused, and in seg-kuseg it is accepted.
    const std::string kuseg_manifest = "S 00000000\nF 00030000 33333333\nR 80030000 10\n";
    const fs::path wrong_seg = gcc_dir / "00030000_00000001.so";
    put_module(wrong_seg, OVERLAY_TEST_MODULE_ABI22);
    write_file(gcc_dir / "00030000_00000001.ranges", kuseg_manifest);
    const fs::path kuseg = gcc_dir / "seg-kuseg/00030000_00000001.so";
    put_module(kuseg, OVERLAY_TEST_MODULE_ABI22);
    write_file(gcc_dir / "seg-kuseg/00030000_00000001.ranges", kuseg_manifest);
    const fs::path tcc_mod = tcc_dir / "seg-kseg1/00040000_00000002.so";
    put_module(tcc_mod, OVERLAY_TEST_MODULE_ABI22);
    write_file(tcc_dir / "seg-kseg1/00040000_00000002.ranges", "S A0000000\nF A0040000 4\nR 80040000 10\n");

    scan_cache_dir();
    // The two misnamed files are left out; the module without a manifest and the one with a
    // refused manifest still count.
    ASSERT_EQ(overlay_cache_count(), 5);
    const int m = find(main_mod), n = find(no_manifest), w = find(wrong_seg), k = find(kuseg), c = find(tcc_mod);
    ASSERT_GE(m, 0);
    ASSERT_GE(n, 0);
    ASSERT_GE(w, 0);
    ASSERT_GE(k, 0);
    ASSERT_GE(c, 0);

    const OverlayCacheEntry* e = overlay_cache_entry(m);
    EXPECT_EQ(e->region, 0x00010000u);
    EXPECT_EQ(e->image_word, 0xAAAAAAAAu);
    EXPECT_EQ(e->segment, 0x80000000u);
    EXPECT_EQ(e->tier, 2);
    EXPECT_EQ(e->funcs, 2);
    EXPECT_EQ(e->indexed, 2);
    EXPECT_EQ(e->manifest_ok, 1);
    EXPECT_EQ(e->bios_resident, 1);
    EXPECT_EQ(e->loaded_memo_count, -1);
    EXPECT_NE(e->write_time, 0u);
    EXPECT_EQ(overlay_cache_entry(n)->image_word, 0xBBBBBBBBu);
    EXPECT_EQ(overlay_cache_entry(n)->manifest_ok, 0);
    EXPECT_EQ(overlay_cache_entry(n)->bios_resident, 0);
    EXPECT_EQ(overlay_cache_entry(w)->manifest_ok, 0);
    EXPECT_EQ(overlay_cache_entry(w)->indexed, 0);
    EXPECT_EQ(overlay_cache_entry(k)->segment, 0x00000000u);
    EXPECT_EQ(overlay_cache_entry(k)->indexed, 1);
    EXPECT_EQ(overlay_cache_entry(c)->segment, 0xA0000000u);
    EXPECT_EQ(overlay_cache_entry(c)->tier, 1);
    EXPECT_EQ(overlay_cache_entry(c)->indexed, 1);
    // The buffer keeps the latest message, so nothing logged later in the scan may follow this
    // one. Adding another faulty file to the setup could change what is found here.
    EXPECT_EQ(std::string(overlay_loader_last_msg()),
              "manifest " + (gcc_dir / "00030000_00000001.ranges").string() +
                  " names segment 0x00000000, its directory 0x80000000 -- left to the interpreter");

    for (const fs::path& d : {gcc_dir, gcc_dir / "seg-kuseg", tcc_dir / "seg-kseg1"})
        EXPECT_TRUE(fs::exists(d / ".abi_00000022.ok")) << d;
    EXPECT_EQ(fs::file_size(gcc_dir / ".abi_00000022.ok"), 0u);

    // Lazy indexes: entry chains, the module chain, page lists and the exact-entry bitmap.
    EXPECT_EQ(overlay_lazy_count(), 4);
    EXPECT_EQ(overlay_lazy_overflowed(), 0);
    // Different entries can share a hash chain, so each record's full entry is compared. A match
    // must also be in its freshly indexed state, with state 255 and val_gen 0.
    auto chain_has = [](uint32_t entry) {
        for (int i = overlay_lazy_entry_chain(entry); i >= 0; i = overlay_lazy_record(i)->next_same_hash)
            if (overlay_lazy_record(i)->func.entry == entry)
                return overlay_lazy_record(i)->state == 255 && overlay_lazy_record(i)->val_gen == 0;
        return false;
    };
    EXPECT_TRUE(chain_has(0x80010000u));
    EXPECT_TRUE(chain_has(0x80010100u));
    EXPECT_TRUE(chain_has(0x00030000u));
    EXPECT_TRUE(chain_has(0xA0040000u));
    EXPECT_FALSE(chain_has(0x80010004u));
    int in_module = 0;
    for (int i = overlay_lazy_module_head(m); i >= 0; i = overlay_lazy_record(i)->next_same_module) {
        EXPECT_EQ(overlay_lazy_record(i)->cache_index, m);
        ++in_module;
    }
    EXPECT_EQ(in_module, 2);
    // Entries of the functions with a range on the given page, in list order. A page number is the
    // physical address divided by 0x1000, so 0x80010000 is on page 0x10. The links are separate
    // from the records because one function can be on several pages.
    auto page_records = [](uint32_t page) {
        std::vector<uint32_t> entries;
        for (int l = overlay_lazy_page_head(page); l >= 0; l = overlay_lazy_link(l)->next)
            entries.push_back(overlay_lazy_record(overlay_lazy_link(l)->lazy_index)->func.entry);
        return entries;
    };
    EXPECT_EQ(page_records(0x10), (std::vector<uint32_t>{0x80010000u, 0x80010100u}));
    EXPECT_EQ(page_records(0x11), (std::vector<uint32_t>{0x80010100u}));
    EXPECT_EQ(page_records(0x12), (std::vector<uint32_t>{0x80010100u}));
    EXPECT_TRUE(page_records(0x13).empty());
    // One link per function and page: 1 + 3 for the first module, 1 each for the kuseg and kseg1
    // modules.
    EXPECT_EQ(overlay_lazy_link_count(), 6);
    // The bitmap ignores the segment: the entry 0x00030000 is found through 0x80030000, and
    // 0xA0040000 through 0x00040000.
    for (uint32_t a : {0x00010000u, 0x00010100u, 0x80030000u, 0x00040000u})
        EXPECT_EQ(overlay_exact_entry_test(a), 1) << std::hex << a;
    // A neighbouring word, an unaligned address just after a real entry, and the first address
    // past 8 MiB must all miss.
    for (uint32_t a : {0x00010004u, 0x00010102u, 0x00800000u})
        EXPECT_EQ(overlay_exact_entry_test(a), 0) << std::hex << a;

    // A rescan appends nothing new, re-reads every manifest and rebuilds the lazy indexes.
    scan_cache_dir();
    EXPECT_EQ(overlay_cache_count(), 5);
    EXPECT_EQ(overlay_lazy_count(), 4);
    EXPECT_EQ(overlay_lazy_link_count(), 6);
    // Losing the resident file and one function must show after the next scan, although the module
    // itself was already indexed and keeps its position. One function is left in it, which with
    // the other two modules makes three lazy records.
    fs::remove(gcc_dir / "00010000_AAAAAAAA.resident");
    write_file(gcc_dir / "00010000_AAAAAAAA.ranges", "F 80010000 11111111\nR 80010000 100\n");
    scan_cache_dir();
    EXPECT_EQ(overlay_cache_entry(m)->bios_resident, 0);
    EXPECT_EQ(overlay_cache_entry(m)->indexed, 1);
    EXPECT_EQ(overlay_lazy_count(), 3);
    EXPECT_EQ(overlay_exact_entry_test(0x00010100u), 0);
}

TEST_F(CacheTree, StaleAbiModuleIsDroppedKeptOnDiskAndNeverMarked)
{
    const fs::path good = gcc_dir / "00010000_00000001.so", stale = gcc_dir / "00010000_00000002.so";
    put_module(good, OVERLAY_TEST_MODULE_ABI22);
    put_module(stale, OVERLAY_TEST_MODULE_ABI21);
    // A file that cannot be loaded at all is counted as stale, the same as a module with the wrong
    // ABI.
    write_file(gcc_dir / "00020000_00000003.so", "not a shared library");
    for (const char* n : {"00010000_00000001.ranges", "00010000_00000002.ranges"})
        write_file(gcc_dir / n, kBase);
    // The second round shows that a failed sweep leaves nothing behind: with no marker written,
    // the directory is checked again with the same result.
    for (int round = 0; round < 2; ++round) {
        scan_cache_dir();
        ASSERT_EQ(overlay_cache_count(), 1) << round;
        EXPECT_EQ(find(good), 0);
        EXPECT_EQ(std::string(overlay_loader_last_msg()),
                  "abi preflight: rejected 2 stale DLL(s), kept 1 in " + gcc_dir.string());
        EXPECT_TRUE(fs::exists(stale));
        EXPECT_TRUE(fs::exists(gcc_dir / "00020000_00000003.so"));
        EXPECT_FALSE(fs::exists(gcc_dir / ".abi_00000022.ok"));
        EXPECT_EQ(overlay_lazy_count(), 1);
    }
    // Once the stale modules are gone the sweep succeeds and leaves its marker; later sweeps skip.
    fs::rename(stale, t.path / "aside.so");
    fs::rename(gcc_dir / "00020000_00000003.so", t.path / "aside2.so");
    scan_cache_dir();
    EXPECT_TRUE(fs::exists(gcc_dir / ".abi_00000022.ok"));
    // The stale module returns to a directory that now has a marker. It is indexed this time,
    // which shows that the marker made the sweep skip the directory.
    fs::rename(t.path / "aside.so", stale);
    scan_cache_dir();
    EXPECT_EQ(overlay_cache_count(), 2);
}

TEST_F(CacheTree, EmptyIndexWarnsAboutModulesUnderAnotherTag)
{
    // Nothing exists on disk yet, so a cache with no directories must scan as empty without
    // failing.
    scan_cache_dir();
    EXPECT_EQ(overlay_cache_count(), 0);
    const fs::path arch = t.path / "GAME/gcc/linux-x64";
    fs::create_directories(arch / "cg18_54f08be2_gc1234abcd_f0");
    fs::create_directories(arch / "cg17_00000000_gc00000000_f0");  // empty: no warning
    // Differs from the configured directory in the gc part alone. An empty file is enough, as the
    // warning depends on a module being present, not on loading it.
    write_file(arch / "cg18_54f08be2_gc00000000_f0/00010000_00000000.so", "");
    // Replaces the last message, so the text compared below must come from the scan that follows.
    loader_log("%s", "");
    scan_cache_dir();
    EXPECT_EQ(overlay_cache_count(), 0);
    // The message buffer keeps 255 characters of it.
    const std::string full = "*** OVERLAY CACHE HASH MISMATCH: this build reads " + arch.string() +
                             "/cg18_54f08be2_gc1234abcd_f0 but shards exist under " + arch.string() +
                             "/cg18_54f08be2_gc00000000_f0. The autocompile is writing to a DIFFERENT codegen/config "
                             "hash than this runtime reads -> ALL overlays run INTERPRETED (slow).";
    EXPECT_EQ(std::string(overlay_loader_last_msg()), full.substr(0, 255));
}

TEST_F(CacheTree, FullIndexIgnoresTheRestOfADirectory)
{
    write_file(gcc_dir / ".abi_00000022.ok", "");  // the sweep is skipped: the files need not load
    // Creates one file more than the index holds: 4097 names, from 00000000 to 00001000 in hex.
    // The expected message and the name looked up at the end spell out this cap, so they have to
    // change along with it.
    for (int i = 0; i <= OVERLAY_CACHE_IDX_CAP; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%08X_00000000.so", i);
        write_file(gcc_dir / name, "");
    }
    scan_cache_dir();
    EXPECT_EQ(overlay_cache_count(), OVERLAY_CACHE_IDX_CAP);
    EXPECT_EQ(std::string(overlay_loader_last_msg()),
              "*** CACHE INDEX FULL (4096): further DLLs in " + gcc_dir.string() +
                  " are being IGNORED \xE2\x80\x94 their regions will run interpreted. Raise CACHE_IDX_CAP.");
    EXPECT_EQ(find(gcc_dir / "00001000_00000000.so"), -1);  // sorted: the last name is the one left out
}

TEST_F(CacheTree, LazyLimitsStopIndexing)
{
    write_file(gcc_dir / ".abi_00000022.ok", "");
    std::string many;
    // One function more than the cap, each a single word at its own address, so that the record
    // limit is what stops the indexing.
    for (uint32_t i = 0; i <= OVERLAY_LAZY_MAN_CAP; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "F %08X 0\nR %08X 4\n", 0x80000000u + 4 * i, 0x80000000u + 4 * i);
        many += line;
    }
    write_file(gcc_dir / "00010000_00000001.so", "");
    write_file(gcc_dir / "00010000_00000001.ranges", many);
    scan_cache_dir();
    EXPECT_EQ(overlay_lazy_count(), OVERLAY_LAZY_MAN_CAP);
    EXPECT_EQ(overlay_lazy_overflowed(), 1);
    // funcs counts what the manifest lists, while indexed counts the functions that got a lazy
    // record; the difference of one is the function left out.
    EXPECT_EQ(overlay_cache_entry(0)->funcs, OVERLAY_LAZY_MAN_CAP + 1);
    EXPECT_EQ(overlay_cache_entry(0)->indexed, OVERLAY_LAZY_MAN_CAP);

    // Records spanning all 2048 pages: 256 fit in the links, the 257th does not.
    std::string wide;
    // Each range is 0x800000 bytes, exactly the whole 8 MiB, so one function takes 2048 links. 256
    // of them use 524288 links, and this time the links run out well before the records.
    for (uint32_t i = 0; i <= 256; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "F %08X 0\nR 80000000 800000\n", 0x80000000u + 4 * i);
        wide += line;
    }
    write_file(gcc_dir / "00010000_00000001.ranges", wide);
    scan_cache_dir();
    EXPECT_EQ(overlay_lazy_count(), 256);
    EXPECT_EQ(overlay_lazy_link_count(), 256 * OVERLAY_LAZY_PAGES);
    EXPECT_EQ(overlay_lazy_overflowed(), 1);
}

}  // namespace
