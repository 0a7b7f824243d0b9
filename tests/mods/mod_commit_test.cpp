// Start-up and commits of the mod runtime over temporary mods roots and test-built discs: the
// texture-pack folders, the sector indexes of an installed plan, the stock-range checks on cooked,
// raw and CHD images, the cue sheet's image file, and derived discs decoded by the real xdelta3.
#include "chd_fixture.h"
#include "disc/iso_reader.h"
#include "mod_runtime_state.h"
#include "mod_store_fixture.h"
#include "psx/mod_runtime.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;
using namespace VelmoraV4;
using velmora::test::Bytes;

namespace {

// Starts the mod runtime on temporary mods roots, installs plans and checks what the runtime state
// holds afterwards. One path runs from packages on disk through mod_runtime_initialize and
// mod_runtime_commit; the other hands a plan built in code to install_plan, so that indexes and
// range checks can be tried without manifests. Both end in the object behind mod_runtime_state(),
// which is shared by the tests and outlives each of them. A test therefore initializes a fresh
// Bed, or sets disc_path, before it relies on that state.
const std::string kGame = "SLUS-00000";

std::string sha256_hex(const std::string& bytes)
{
    return velmora::test::sha256_hex(Bytes(bytes.begin(), bytes.end()));
}

// A file that cannot be opened yields an empty string, so a missing file shows up as a content
// mismatch in the caller's check.
std::string read_all(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A mods root beside a stock disc image, with packages written by the test.
struct Bed {
    // Must stay ahead of root, because members are initialized in the order of their declaration
    // and root is built from dir.
    velmora::test::TempDir dir;
    fs::path root = dir / "mods";

    fs::path folder(const std::string& id) const { return root / "installed" / id / "1.0.0"; }

    // The version is fixed at 1.0.0 in both folder() and the manifest, since a scan rejects a
    // package whose path and manifest disagree. The body lands after the [[target]] table, so it
    // has to begin with a table header of its own; bare keys would become part of the target.
    void add(const std::string& id, const std::string& body, const std::string& game = kGame)
    {
        mods_test::write_file(folder(id) / "manifest.toml",
                              "format_version = 10\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id +
                                  "\"\n[[target]]\ngame_id = \"" + game + "\"\n" + body);
    }

    // A failed ASSERT leaves only this helper, not the calling test, and it requires the void
    // return type. The executable path game.exe is never created, so the runtime starts without an
    // executable image.
    void initialize(const std::string& game = kGame)
    {
        std::string error;
        ASSERT_TRUE(mod_runtime_initialize(root, game, 0x80010000, dir / "game.exe", error)) << error;
    }
};

// Enabled by default, so the feature is active without any state.toml.
std::string feature(const std::string& id) { return "[[feature]]\nid = \"" + id + "\"\nname = \"F\"\ndefault_enabled = true\n"; }

// A plan that resolution would accept, built directly.
ModResolution plan_with(std::vector<ModResolution::Write> writes, std::vector<ModResolution::Overlay> overlays = {})
{
    ModResolution plan;
    plan.ok = true;
    plan.fingerprint = std::string(64, 'a');
    plan.writes = std::move(writes);
    plan.overlays = std::move(overlays);
    return plan;
}

ModResolution::Write disc_write(ModPatchTarget target, uint64_t address, Bytes expected, Bytes replace)
{
    ModResolution::Write w;
    w.target = target;
    w.address = address;
    w.expected = std::move(expected);
    w.replace = std::move(replace);
    // These ids only serve as labels.
    w.package_id = "p";
    w.feature_id = "f";
    return w;
}

// The payload is size bytes of 0xEE. The digest, when given, covers the stock bytes that the
// overlay would hide, a range of the same offset and length; an empty one turns the range check
// off.
ModResolution::Overlay overlay(ModPatchTarget target, uint64_t offset, size_t size, std::string expected_sha256 = "")
{
    ModResolution::Overlay o;
    o.target = target;
    o.offset = offset;
    o.payload.assign(size, 0xEE);
    o.expected_sha256 = std::move(expected_sha256);
    // The two ids form the "p/f: " prefix of the checksum message expected further down.
    o.package_id = "p";
    o.feature_id = "f";
    return o;
}

// Keeps the sector numbers and leaves out the lists of plan entries stored under them.
std::vector<uint32_t> keys(const RuntimeMods::SectorIndex& index)
{
    std::vector<uint32_t> out;
    for (const auto& [sector, entries] : index)
        out.push_back(sector);
    return out;
}

TEST(ModRuntimeInitTest, TexturePackFoldersFollowTheGameIdAndTheResourceKind)
{
    const std::string hd = "[[plugin]]\nfeature = \"hd\"\nid = \"psx.hd-textures\"\n";
    const auto pack = [](const std::string& kind) {
        return "[[resource]]\nfeature = \"hd\"\nid = \"pack\"\nlabel = \"P\"\nformat = \"" + kind + "\"\n";
    };
    // Letters, digits, '-' and '_' survive in the folder name, other characters become '_' as in
    // "A.B C" to "A_B_C", and an empty game id falls back to "game".
    struct Case {
        std::string game_id, folder;
    } cases[] = {{"SLUS-01_2", "SLUS-01_2"}, {"A.B C", "A_B_C"}, {"", "game"}};
    for (const Case& c : cases) {
        Bed bed;
        // The "*" target applies to each game id in the table, including the empty one; the
        // package "other" names a different game and so must get no path.
        bed.add("any", feature("hd") + hd + pack("folder"), "*");
        bed.add("dir", feature("hd") + hd + pack("directory"), "*");
        bed.add("file", feature("hd") + hd + pack("file"), "*");
        bed.add("other", feature("hd") + hd + pack("folder"), "OTHER-GAME");
        bed.initialize(c.game_id);
        const fs::path expected = bed.root / "texture-packs" / c.folder;
        for (const std::string id : {"any", "dir"}) {
            EXPECT_EQ(mod_runtime_state().manager.feature_resource_path(id, "hd", "pack"), expected) << c.game_id;
            // Initialization creates the subfolders itself; nothing in this test makes them.
            EXPECT_TRUE(fs::is_directory(expected / "replacements")) << c.game_id;
            EXPECT_TRUE(fs::is_directory(expected / "dumps")) << c.game_id;
        }
        // A resource of format "file" gets no default folder, even with the same plugin and
        // feature.
        EXPECT_TRUE(mod_runtime_state().manager.feature_resource_path("file", "hd", "pack").empty());
        EXPECT_TRUE(mod_runtime_state().manager.feature_resource_path("other", "hd", "pack").empty());
    }
}

TEST(ModRuntimeInitTest, ScanProblemsArePrintedAndAFailedLoadKeepsTheRuntimeOff)
{
    Bed bed;
    // The value is missing, so the manifest does not parse. That costs only this package: the
    // problem is printed and the runtime still starts.
    mods_test::write_file(bed.folder("broken") / "manifest.toml", "format_version = ");
    testing::internal::CaptureStderr();
    bed.initialize();
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("velmora: mod manifest ignored: "), std::string::npos) << printed;
    EXPECT_TRUE(mod_runtime_state().initialized);
    EXPECT_TRUE(mod_runtime_state().exe_sha256.empty());  // the executable image is missing

    // A broken state.toml, unlike a broken manifest, fails the whole start. The runtime was
    // initialized just before, so this also shows that a failed start resets the flag.
    mods_test::write_file(bed.root / "state.toml", "format_version = [");
    std::string error;
    EXPECT_FALSE(mod_runtime_initialize(bed.root, kGame, 0x80010000, {}, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(mod_runtime_state().initialized);
    // Uninitialised, a commit succeeds and installs nothing.
    EXPECT_TRUE(mod_runtime_commit("", error, true)) << error;
    EXPECT_FALSE(mod_runtime_state().plan_committed);
}

// Writes are indexed under the sector of their first byte, overlays under every sector they touch.
TEST(ModRuntimeInstallTest, SectorIndexes)
{
    Bed bed;
    bed.initialize();
    // Raw addresses are divided by 2352 and user addresses by 2048: raw 2351 is in sector 0, raw
    // 2352 in sector 1 and user 4096 in sector 2. The main_exe write is no disc write and appears
    // in neither index.
    ModResolution plan = plan_with(
        {disc_write(ModPatchTarget::disc_raw, 2351, {0}, {1}), disc_write(ModPatchTarget::disc_raw, 2352, {0}, {1}),
         disc_write(ModPatchTarget::disc_user, 4096, {0}, {1}), disc_write(ModPatchTarget::main_exe, 0x80010000, {0}, {1})},
        {overlay(ModPatchTarget::disc_user, 2048, 4096), overlay(ModPatchTarget::disc_raw, 4000, 300),
         overlay(ModPatchTarget::disc_user, 4000, 300)});
    std::string error;
    ASSERT_TRUE(install_plan(plan, false, false, &error)) << error;
    const RuntimeMods& mods = mod_runtime_state();
    // The inner numbers are positions in plan.writes, so the user write in the next check is entry
    // 2, not 0: entries keep their place in the whole list.
    EXPECT_EQ(mods.raw_write_sectors, (RuntimeMods::SectorIndex{{0, {0}}, {1, {1}}}));
    EXPECT_EQ(mods.user_write_sectors, (RuntimeMods::SectorIndex{{2, {2}}}));
    // Raw bytes 4000 to 4299 lie wholly within sector 1, which spans 2352 to 4703.
    EXPECT_EQ(keys(mods.raw_overlay_sectors), (std::vector<uint32_t>{1}));
    // Overlay 0 covers user bytes 2048 to 6143, exactly sectors 1 and 2. Overlay 2 covers 4000 to
    // 4299 and crosses the border at 4096, so it is listed under both as well.
    EXPECT_EQ(mods.user_overlay_sectors, (RuntimeMods::SectorIndex{{1, {0, 2}}, {2, {0, 2}}}));
    EXPECT_TRUE(mods.plan_committed);
    // Installing a plan does not yet apply its main_exe write.
    EXPECT_FALSE(mods.main_writes_done);
    EXPECT_TRUE(mods.effective_disc_path.empty());

    // A plan that did not resolve changes nothing installed and reports its errors line by line.
    ModResolution bad;
    bad.errors = {"one", "two"};
    EXPECT_FALSE(install_plan(bad, false, false, &error));
    EXPECT_EQ(error, "one\ntwo");
    EXPECT_EQ(mods.last_error, "one\ntwo");
    // The four writes are those of the earlier plan, which stays in force; only display_plan below
    // takes over the rejected plan, so its errors can be shown.
    EXPECT_EQ(mods.committed.writes.size(), 4u);
    EXPECT_TRUE(mods.display_plan.errors.size() == 2);
}

// The same disc in two layouts: cooked has 2048 bytes of user data per sector, raw has 2352 bytes
// per sector with that data starting at byte 24.
struct StockDisc {
    Bytes cooked;
    Bytes raw;
};

StockDisc stock_disc()
{
    StockDisc disc;
    disc.cooked = velmora::test::make_iso({{"DATA.BIN", std::string(6000, 'Q')}}, "STOCK");
    disc.raw = velmora::test::wrap_raw(disc.cooked);
    return disc;
}

// There is no bounds check here, so at + n must not exceed the size of the image.
std::string slice(const Bytes& bytes, size_t at, size_t n) { return std::string(bytes.begin() + at, bytes.begin() + at + n); }

TEST(ModRuntimeInstallTest, StockRangesAreCheckedOnCookedRawAndChdImages)
{
    Bed bed;
    bed.initialize();
    const StockDisc disc = stock_disc();
    velmora::test::write_bytes(bed.dir / "cooked.iso", disc.cooked);
    velmora::test::write_bytes(bed.dir / "raw.bin", disc.raw);
    velmora::test::write_text(bed.dir / "raw.cue", "FILE \"raw.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    // User offset 2047, 2 bytes, on the raw image: one byte at 24 + 2047, one at 2352 + 24.
    const std::string user_on_raw = slice(disc.raw, 24 + 2047, 1) + slice(disc.raw, 2352 + 24, 1);
    // Checks the test's own arithmetic: offset 2047 is the last user byte of sector 0 and 2048 the
    // first of sector 1, so both layouts must give the same two bytes.
    ASSERT_EQ(user_on_raw, slice(disc.cooked, 2047, 2));
    const fs::path chd = velmora::test::chd_fixture("tiny_none.chd");
    PS1::ISOReader reader;
    ASSERT_TRUE(reader.Open(chd.string()));
    Bytes sector(PS1::kRawSectorBytes);
    // The expected digest for the CHD case is taken from sector 0 as the reader delivers it; bytes
    // 100 to 2099 fit within that one sector.
    ASSERT_TRUE(reader.ReadRawSector(0, sector.data()));
    const uint32_t chd_sectors = reader.GetSectorCount();

    // Several ranges sit on an edge. Raw 2340 with 40 bytes takes 12 from sector 0 and 28 from
    // sector 1. The cooked range that fails starts 8 bytes before the end but needs 16, and the
    // CHD one starts at the last byte and needs 2. The overlay at 1 << 30 lies far outside the
    // image and still passes, because without a digest its stock range is not checked.
    struct Case {
        const char* name;
        fs::path disc;
        ModResolution::Overlay overlay;
        std::string error;  // empty: passes
    } cases[] = {
        {"cooked user", bed.dir / "cooked.iso",
         overlay(ModPatchTarget::disc_user, 16 * 2048, 3000, sha256_hex(slice(disc.cooked, 16 * 2048, 3000))), ""},
        {"user on raw", bed.dir / "raw.cue", overlay(ModPatchTarget::disc_user, 2047, 2, sha256_hex(user_on_raw)), ""},
        {"raw on raw", bed.dir / "raw.cue",
         overlay(ModPatchTarget::disc_raw, 2340, 40, sha256_hex(slice(disc.raw, 2340, 40))), ""},
        {"no expected digest", bed.dir / "cooked.iso", overlay(ModPatchTarget::disc_user, 1u << 30, 4), ""},
        {"mismatch", bed.dir / "cooked.iso", overlay(ModPatchTarget::disc_user, 0, 16, std::string(64, '0')),
         "p/f: stock overlay range checksum failed"},
        {"beyond the image", bed.dir / "cooked.iso",
         overlay(ModPatchTarget::disc_user, disc.cooked.size() - 8, 16, std::string(64, '0')),
         "overlay expected range exceeds stock image"},
        {"chd raw", chd, overlay(ModPatchTarget::disc_raw, 100, 2000, sha256_hex(slice(sector, 100, 2000))), ""},
        {"beyond the chd", chd,
         overlay(ModPatchTarget::disc_raw, uint64_t(chd_sectors) * 2352 - 1, 2, std::string(64, '0')),
         "overlay expected range exceeds stock CHD"},
    };
    for (const Case& c : cases) {
        // The range check reads the stock image through disc_path, so it must be set before
        // install_plan.
        mod_runtime_state().disc_path = c.disc;
        std::string error;
        const bool ok = install_plan(plan_with({}, {c.overlay}), false, false, &error);
        EXPECT_EQ(ok, c.error.empty()) << c.name << ": " << error;
        // Also holds for the passing cases, where the error text must remain empty.
        EXPECT_EQ(error, c.error) << c.name;
    }
}

TEST(ModRuntimeInstallTest, TheCueSheetNamesTheStockImage)
{
    velmora::test::TempDir dir;
    // The keyword is matched in any case and after leading blanks, and a quoted name keeps its
    // spaces and brackets. A line whose quote never closes is skipped in favour of the next FILE
    // line, and an unquoted name ends at the blank. A FILE line without a name leaves the sheet
    // without an image.
    struct Case {
        std::string cue;
        std::string image;  // empty: fails with error
        std::string error;
    } cases[] = {
        {"REM x\n  \tfile \"Game (Disc 1) A.bin\" BINARY\n", "Game (Disc 1) A.bin", ""},
        {"FILE \"open.bin BINARY\nFILE plain.bin BINARY\n", "plain.bin", ""},
        {"FILE sub/../track.bin\n", "track.bin", ""},
        {"TRACK 01 MODE2/2352\nFILE\n", "", "disc CUE has no source file: "},
    };
    for (const Case& c : cases) {
        velmora::test::write_text(dir / "g.cue", c.cue);
        mod_runtime_state().disc_path = dir / "g.cue";
        const fs::path image = raw_image_path();
        if (c.image.empty()) {
            EXPECT_TRUE(image.empty()) << c.cue;
            // An empty path is the only sign of failure in the return value; the reason is left in
            // last_error.
            EXPECT_EQ(mod_runtime_state().last_error, c.error + (dir / "g.cue").string());
        } else {
            EXPECT_EQ(image, dir.path() / c.image) << c.cue;
        }
    }
    mod_runtime_state().disc_path = dir / "missing.cue";
    EXPECT_TRUE(raw_image_path().empty());
    EXPECT_EQ(mod_runtime_state().last_error, "cannot open disc CUE: " + (dir / "missing.cue").string());
}

TEST(ModRuntimeInstallTest, WindowsArgumentQuoting)
{
    // Quotes are added only for text with a blank, a tab or a quote. Backslashes are doubled only
    // in front of a quote: the trailing one in "C:\Program Files\x\" becomes two so that it does
    // not escape the closing quote, and two before an inner quote become four, plus one that
    // escapes the quote itself.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"C:\\tools\\xdelta3.exe", "C:\\tools\\xdelta3.exe"},
        {"C:\\Program Files\\x\\", "\"C:\\Program Files\\x\\\\\""},
        {"a \"b\"", "\"a \\\"b\\\"\""},
        {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
        {"tab\there", "\"tab\there\""},
    };
    for (const auto& [text, quoted] : cases)
        EXPECT_EQ(quote_windows_argument(text), quoted) << text;
}

// A legacy package that derives its disc from the stock one by a VCDIFF delta.
struct DerivedBed : Bed {
    fs::path stock = dir / "stock.iso";
    std::string output;

    // The declared size and output digest are parameters so that a test can make them disagree
    // with the real output.
    void write_package(const std::string& delta, uint64_t output_size, const std::string& output_sha256)
    {
        mods_test::write_file(folder("big") / "delta.vcdiff", delta);
        // The patch digest is computed from whatever delta is passed in, so a damaged delta still
        // matches it and gets as far as the decoder.
        add("big", "[[derived_disc]]\npatch = \"delta.vcdiff\"\npatch_sha256 = \"" + sha256_hex(delta) +
                       "\"\noutput_size = " + std::to_string(output_size) + "\noutput_sha256 = \"" + output_sha256 +
                       "\"\n");
        // The package has no feature to enable, so the state file switches it on. It has to exist
        // before initialize() loads the state.
        mods_test::write_file(root / "state.toml", "format_version = 2\n[[package]]\nid = \"big\"\nenabled = true\n");
    }

    // The delta from the stock disc to output, made by xdelta3 itself.
    std::string make_delta()
    {
        const Bytes cooked = velmora::test::make_iso({{"DATA.BIN", std::string(20000, 'S')}}, "STOCK");
        velmora::test::write_bytes(stock, cooked);
        output.assign(cooked.begin(), cooked.end());
        // The index stays inside the image: the 16 sectors before the volume descriptors take
        // 32768 bytes and the file adds 20000, more than 40100 in total.
        for (size_t i = 40000; i < 40100; ++i)
            output[i] = char(i);
        // The output is longer than the stock disc, so the delta has to carry added data as well
        // as changed bytes.
        output += std::string(4096, 'X');
        mods_test::write_file(dir / "wanted.bin", output);
        const std::string command = "/usr/bin/xdelta3 -e -f -s " + stock.string() + " " + (dir / "wanted.bin").string() +
                                    " " + (dir / "delta").string();
        EXPECT_EQ(std::system(command.c_str()), 0);
        return read_all(dir / "delta");
    }

    bool commit(std::string& error) { return mod_runtime_commit(stock.string(), error, true); }

    std::vector<std::string> cache_files() const
    {
        std::vector<std::string> names;
        // With an error code the iterator does not throw when the cache folder is missing; the
        // list is then simply empty.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(root / "cache", ec))
            names.push_back(entry.path().filename().string());
        return names;
    }
};

TEST(ModRuntimeDerivedDiscTest, BuiltOnceByXdelta3ThenTakenFromTheCache)
{
    // Set before the commit, which looks up the decoder through this variable.
    setenv("VELMORA_XDELTA3", "/usr/bin/xdelta3", 1);
    DerivedBed bed;
    const std::string delta = bed.make_delta();
    bed.write_package(delta, bed.output.size(), sha256_hex(bed.output));
    bed.initialize();

    std::string error;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(bed.commit(error)) << error;
    const std::string first = testing::internal::GetCapturedStdout();
    const RuntimeMods& mods = mod_runtime_state();
    // The cache file is named after the plan's fingerprint, which is known only once the commit
    // has succeeded.
    const fs::path cache = bed.root / "cache" / (mods.committed.fingerprint + ".bin");
    EXPECT_EQ(first, "velmora: building derived disc for big...\nvelmora: cached derived disc " + cache.string() + "\n");
    EXPECT_EQ(mod_runtime_effective_disc_path(), cache);
    EXPECT_EQ(read_all(cache), bed.output);
    // The finished image is the only file left, so no temporary remains beside it.
    EXPECT_EQ(bed.cache_files(), std::vector<std::string>{cache.filename().string()});
    EXPECT_TRUE(fs::exists(bed.root / "state.toml"));

    testing::internal::CaptureStdout();
    ASSERT_TRUE(bed.commit(error)) << error;
    // Silence shows that the second commit built nothing: both lines of the first run are printed
    // only when a disc is made.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(mod_runtime_effective_disc_path(), cache);
}

// Each failure gives its message, leaves neither a cache file nor a temporary, and keeps the
// previous (empty) plan installed.
TEST(ModRuntimeDerivedDiscTest, FailuresLeaveNoFilesAndNoPlan)
{
    // The two size cases fail at different points. With a declared size 1000 bytes too small the
    // decoder itself fails, while 1000 bytes too large lets it finish and the size check
    // afterwards rejects the result.
    struct Case {
        const char* name;
        const char* decoder;
        int size_change;  // declared size = real size + this
        bool corrupt_delta;
        bool wrong_digest;
        std::string error;
    } cases[] = {
        {"decoder missing", "/nonexistent/xdelta3", 0, false, false,
         "this mod needs the trusted xdelta3 decoder, but it is missing: /nonexistent/xdelta3"},
        {"writes past the size", "/usr/bin/xdelta3", -1000, false, false, "trusted xdelta3 decoder failed with exit code 1"},
        {"shorter than declared", "/usr/bin/xdelta3", 1000, false, false, "big: derived disc has the wrong output size"},
        {"corrupt delta", "/usr/bin/xdelta3", 0, true, false, "trusted xdelta3 decoder failed with exit code "},
        {"wrong output digest", "/usr/bin/xdelta3", 0, false, true, "big: derived disc checksum failed"},
    };
    for (const Case& c : cases) {
        setenv("VELMORA_XDELTA3", c.decoder, 1);
        DerivedBed bed;
        std::string delta = bed.make_delta();
        // Only the second half is altered, which leaves the header at the start readable. XOR with
        // a nonzero value changes every byte it touches.
        if (c.corrupt_delta)
            for (size_t i = delta.size() / 2; i < delta.size(); ++i)
                delta[i] = char(delta[i] ^ 0x5A);
        // The sum is done in signed arithmetic because size_change may be negative, and only the
        // result is turned back into an unsigned size.
        bed.write_package(delta, uint64_t(int64_t(bed.output.size()) + c.size_change),
                          c.wrong_digest ? std::string(64, '0') : sha256_hex(bed.output));
        bed.initialize();
        std::string error;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(bed.commit(error)) << c.name;
        // The text is not needed, but the capture must be closed in each pass, as GoogleTest
        // allows only one capture of stdout at a time.
        testing::internal::GetCapturedStdout();
        // Compared as a prefix, since the exit code after a corrupt delta is left open in the
        // table.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.name << ": " << error;
        EXPECT_TRUE(bed.cache_files().empty()) << c.name;
        // The state is shared with the test that committed a plan before, so this also relies on
        // initialize() clearing it in each pass.
        EXPECT_FALSE(mod_runtime_state().plan_committed) << c.name;
        EXPECT_TRUE(mod_runtime_effective_disc_path().empty()) << c.name;
    }
    // The environment belongs to the whole process and outlasts this test.
    setenv("VELMORA_XDELTA3", "/usr/bin/xdelta3", 1);
}

TEST(ModRuntimeDerivedDiscTest, AnEmptyOverrideMeansTheProgramBesideTheExecutable)
{
    setenv("VELMORA_XDELTA3", "", 1);
    // The argument is the mods root, and the default program is looked for in its parent folder.
    EXPECT_EQ(xdelta3_program("/opt/velmora/mods"), fs::path("/opt/velmora/xdelta3"));
    setenv("VELMORA_XDELTA3", "/usr/bin/xdelta3", 1);
    // A nonempty override is taken as it is, whatever the mods root.
    EXPECT_EQ(xdelta3_program("/opt/velmora/mods"), fs::path("/usr/bin/xdelta3"));
}

}  // namespace
