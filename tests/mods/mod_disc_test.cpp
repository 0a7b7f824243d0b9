// The disc as plug-ins extend and read it: extents and CD audio tracks appended during activation and
// read back through the drive's disc functions, and ISO 9660 file lookup and reads on xorriso discs,
// hostile directory records included.
#include "disc/iso_c.h"
#include "disc_fixture.h"
#include "mod_runtime_state.h"
#include "psx/mod_api.h"
#include "psx/mod_runtime.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>

using namespace VelmoraV4;
using velmora::test::Bytes;

namespace {

// A raw sector of 2352 bytes without its 12 sync and 4 header bytes. A resource holds sectors in
// this form, and the drive side has to supply the missing 16 bytes.
constexpr uint32_t kExtent = 2336;
constexpr uint32_t kAudio = 2352;

// count extent sectors whose subheader copies agree; every byte of the body names its sector.
Bytes extent_sectors(uint32_t count)
{
    Bytes b(size_t(count) * kExtent);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* s = b.data() + size_t(i) * kExtent;
        // The 4-byte subheader is stored twice in a row, and appending checks that both copies are
        // equal.
        const uint8_t sub[4] = {1, 0, 8, 0};
        std::memcpy(s, sub, 4);
        std::memcpy(s + 4, sub, 4);
        std::memset(s + 8, int(0x40 + i), kExtent - 8);
    }
    return b;
}

// The progress hook is a plain function without arguments, so the count has to live outside the
// fixture.
int g_progress_calls = 0;
void count_progress() { ++g_progress_calls; }

// Puts the process-wide mod state in the middle of activating one plug-in, the only time at which
// extents and tracks can be appended. A test appends first, then calls end_activation() and reads
// back.
class ModDisc : public testing::Test {
protected:
    velmora::test::TempDir dir;
    ModResolution::Plugin plugin;
    uint32_t image_sectors = 0;

    void SetUp() override
    {
        // 5000 bytes take three sectors, the last one partly filled, which separates the file size
        // from the size of the sectors read.
        const std::string big(5000, 'B');
        write_disc(velmora::test::make_iso(
                       {{"SYSTEM.CNF", "BOOT = cdrom:\\MAIN.EXE;1\n"}, {"DATA/BIG.BIN", big}, {"DATA/EMPTY.BIN", ""}},
                       "MODDISC"),
                   "disc.iso");
        RuntimeMods& mods = mod_runtime_state();
        clear_committed_plan(mods);
        mods.initialized = true;
        mods.committed.ok = true;
        plugin.id = "disc-plugin";
        plugin.package_id = "pkg";
        plugin.feature_id = "f";
        // Points at a member of the fixture, so TearDown has to clear it before the fixture is
        // destroyed.
        mods.current_plugin = &plugin;
        mods.activating = true;
        mods.disc_patches_enabled = false;
        mods.disc_plan_rejected = false;
        mods.disc_extents.clear();
        mods.audio_tracks.clear();
        mods.extent_base_lba = 0;
        // Without a resolver the runtime opens disc_path, which write_disc() has just set.
        mod_runtime_set_mounted_disc_resolver(nullptr, nullptr);
        mod_runtime_set_progress_hook(nullptr);
    }
    void TearDown() override
    {
        // The state outlives the test, and extents and tracks refer to sector data by pointer, so
        // they must not stay behind for the next one.
        RuntimeMods& mods = mod_runtime_state();
        mods.disc_extents.clear();
        mods.audio_tracks.clear();
        mods.extent_base_lba = 0;
        mods.activating = false;
        mods.current_plugin = nullptr;
        mods.disc_patches_enabled = false;
        clear_committed_plan(mods);
        mods.initialized = false;
        mods.disc_path.clear();
        mod_runtime_set_progress_hook(nullptr);
    }
    void write_disc(const Bytes& image, const std::string& name)
    {
        velmora::test::write_bytes(dir / name, image);
        mod_runtime_state().disc_path = dir / name;
        // Counts 2048-byte sectors, so the value holds for cooked images only. The tests that use
        // it keep the cooked disc from SetUp.
        image_sectors = uint32_t(image.size() / 2048);
    }
    void add_resource(const std::string& id, Bytes bytes)
    {
        ModResolution::Resource r;
        // Package and feature match the plug-in being activated, as a plug-in finds only the
        // resources of its own feature.
        r.package_id = "pkg";
        r.feature_id = "f";
        r.id = id;
        r.bytes = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
        mod_runtime_state().committed.resources.push_back(r);
    }
    // Activation over: what was appended is served to the drive from now on.
    void end_activation()
    {
        RuntimeMods& mods = mod_runtime_state();
        mods.activating = false;
        mods.current_plugin = nullptr;
        mods.disc_patches_enabled = true;
    }
};

TEST_F(ModDisc, ExtentsFollowTheDiscAndReadBackRawAndCookedThroughTheDrive)
{
    add_resource("ext", extent_sectors(16));
    // A value no call would return here, so a start that was not written is noticed.
    uint32_t start = 7;
    EXPECT_EQ(psx_mod_append_disc_extent("ext", 0, 10, &start), 1);
    EXPECT_EQ(start, image_sectors);
    // The offset is in bytes of the resource and the count in sectors. The second extent follows
    // the first directly, 10 sectors after the end of the image.
    EXPECT_EQ(psx_mod_append_disc_extent("ext", size_t(10) * kExtent, 5, &start), 1);
    EXPECT_EQ(start, image_sectors + 10);

    // Refusals change nothing: too few bytes, an offset past the end, no such resource, count 0.
    EXPECT_EQ(psx_mod_append_disc_extent("ext", size_t(10) * kExtent, 7, &start), 0);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(psx_mod_append_disc_extent("ext", size_t(17) * kExtent, 1, &start), 0);
    EXPECT_EQ(psx_mod_append_disc_extent("none", 0, 1, &start), 0);
    EXPECT_EQ(psx_mod_append_disc_extent("ext", 0, 0, &start), 0);
    EXPECT_EQ(psx_mod_append_disc_extent("ext", 0, 1, nullptr), 0);
    EXPECT_EQ(mod_runtime_state().disc_extents.size(), 2u);

    // Not served until disc patches are on.
    EXPECT_EQ(mod_runtime_disc_sector_count(image_sectors), image_sectors);
    end_activation();
    // With activation over, even a request that was valid before is refused.
    EXPECT_EQ(psx_mod_append_disc_extent("ext", 0, 1, &start), 0);
    EXPECT_EQ(mod_runtime_disc_extent_start(), image_sectors);
    EXPECT_EQ(mod_runtime_disc_sector_count(image_sectors), image_sectors + 15);

    IsoImage* image = iso_open((dir / "disc.iso").c_str());
    ASSERT_NE(image, nullptr);
    // The drive's own sector count grows by the 10 and 5 appended sectors, so the extents read
    // like a longer disc.
    EXPECT_EQ(iso_sector_count(image), image_sectors + 15);
    char raw[2352];
    char user[2048];
    const uint32_t lba = image_sectors + 12;  // sector 2 of the second extent, sector 12 of the resource
    ASSERT_EQ(iso_read_raw_sector(image, int(lba), raw, sizeof raw), 1);
    // Sync pattern of a raw sector: 00, ten times FF, 00. It is not in the resource and must have
    // been built for this read.
    EXPECT_EQ(uint8_t(raw[0]), 0);
    for (int i = 1; i <= 10; ++i)
        EXPECT_EQ(uint8_t(raw[i]), 0xFF) << i;
    EXPECT_EQ(uint8_t(raw[11]), 0);
    // Disc time starts 150 frames before sector 0. With 75 frames to a second and 4500 to a
    // minute, the header holds minute, second and frame, each as two decimal digits in one byte.
    const uint32_t frames = lba + 150;
    auto bcd = [](uint32_t v) { return uint8_t((v / 10) << 4 | v % 10); };
    EXPECT_EQ(uint8_t(raw[12]), bcd(frames / 4500));
    EXPECT_EQ(uint8_t(raw[13]), bcd(frames / 75 % 60));
    EXPECT_EQ(uint8_t(raw[14]), bcd(frames % 75));
    EXPECT_EQ(uint8_t(raw[15]), 2);
    EXPECT_EQ(uint8_t(raw[16]), 1);
    EXPECT_EQ(uint8_t(raw[2351]), 0x40 + 12);
    // The cooked read skips 16 bytes of sync and header and 8 of subheader, so the first byte is
    // already body, 0x4C for sector 12.
    ASSERT_EQ(iso_read_sector(image, int(lba), user, sizeof user), 1);
    EXPECT_EQ(uint8_t(user[0]), 0x40 + 12);
    EXPECT_EQ(uint8_t(user[2047]), 0x40 + 12);
    iso_close(image);

    // Short buffers and sectors past the extents are not covered.
    uint8_t out[2352];
    // The second argument selects raw, which needs 2352 bytes, or cooked, which needs 2048. Each
    // buffer here is one byte short.
    EXPECT_EQ(mod_runtime_read_disc_extent(lba, 1, out, 2351), 0);
    EXPECT_EQ(mod_runtime_read_disc_extent(lba, 0, out, 2047), 0);
    EXPECT_EQ(mod_runtime_read_disc_extent(image_sectors + 15, 0, out, 2048), 0);
    // A sector of the image itself is not covered either, so the caller reads it from the disc
    // file.
    EXPECT_EQ(mod_runtime_read_disc_extent(image_sectors - 1, 0, out, 2048), 0);
}

TEST_F(ModDisc, ExtentLimitsSubheadersAndTheBcdAddressOfAFarSector)
{
    add_resource("ext", extent_sectors(11));
    Bytes bad = extent_sectors(3);
    // Changes the third byte of the second subheader copy in the last sector only. The two good
    // sectors before it must not be kept.
    bad[size_t(2) * kExtent + 6] ^= 1;
    add_resource("bad", bad);
    uint32_t start = 0;
    EXPECT_EQ(psx_mod_append_disc_extent("bad", 0, 3, &start), 0);
    EXPECT_TRUE(mod_runtime_state().disc_extents.empty());

    // A first extent reaching up to 449,840 (its bytes are never read here).
    RuntimeMods& mods = mod_runtime_state();
    mods.extent_base_lba = 200000;
    mods.disc_extents.push_back({200000, 249840, extent_sectors(1).data()});
    // The limit is 449,850 because 150 more frames make 450,000, exactly 100 minutes. The last
    // allowed sector is 99:59:74, the highest time two decimal digits per part can hold.
    EXPECT_EQ(psx_mod_append_disc_extent("ext", 0, 11, &start), 0);  // would end at 449,851
    EXPECT_EQ(psx_mod_append_disc_extent("ext", 0, 10, &start), 1);  // ends at 449,850
    EXPECT_EQ(start, 449840u);
    EXPECT_EQ(psx_mod_append_disc_extent("ext", 0, 1, &start), 0);

    const Bytes one = extent_sectors(1);
    // Replaces the far extent with one of real data and drops the others, since the read below
    // does fetch its bytes.
    mods.disc_extents.front() = {200000, 1, one.data()};
    mods.disc_extents.resize(1);
    end_activation();
    uint8_t raw[2352];
    ASSERT_EQ(mod_runtime_read_disc_extent(200000, 1, raw, sizeof raw), 1);
    // 200,000 + 150 = 200,150 frames: 44 minutes take 198,000, 28 seconds take 2,100 and 50 frames
    // remain, written as 44, 28, 50 in decimal digits.
    EXPECT_EQ(raw[12], 0x44);
    EXPECT_EQ(raw[13], 0x28);
    EXPECT_EQ(raw[14], 0x50);
    EXPECT_EQ(raw[15], 2);
}

TEST_F(ModDisc, CdAudioTracksFormTheirOwnViewAndAFailedCallLeavesNothing)
{
    Bytes audio(size_t(1000) * kAudio);
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = uint8_t(i / kAudio);
    add_resource("music", audio);
    // The fields are resource, byte offset, sector count and stock track number. One resource may
    // serve several tracks.
    const VIDOdeCddaTrackSource three[3] = {{"music", 0, 1000, 0}, {"music", 0, 1000, 0}, {"music", 0, 1000, 0}};
    uint32_t starts[3] = {9, 9, 9}, counts[3] = {9, 9, 9};
    ASSERT_EQ(psx_mod_append_cdda_tracks(three, 3, starts, counts), 1);
    // Audio tracks have their own sector numbering: it starts at 150 and does not depend on the
    // length of the image or on extents. Each track begins where the one before ends.
    EXPECT_EQ(starts[0], 150u);
    EXPECT_EQ(starts[1], 1150u);
    EXPECT_EQ(starts[2], 2150u);
    EXPECT_EQ(counts[2], 1000u);

    // Bad sources fail the whole call: the good first one is taken back and outputs are zeroed.
    const VIDOdeCddaTrackSource bad_sets[][2] = {
        {{"music", 0, 10, 0}, {"music", 0, 1001, 0}},     // more sectors than the resource holds
        {{"music", 0, 10, 0}, {"music", 0, 10, 1}},       // a resource track naming a stock track
        {{"music", 0, 10, 0}, {nullptr, 0, 0, 1}},        // stock track 1 is the data track
        {{"music", 0, 10, 0}, {nullptr, 0, 0, 99}},       // no such track
        {{"music", 0, 10, 0}, {nullptr, 2352, 0, 1}},     // a stock track with an offset
        {{"music", 0, 10, 0}, {"missing", 0, 10, 0}},     // not a resource of this feature
    };
    for (const auto& set : bad_sets) {
        uint32_t s[2] = {5, 5}, c[2] = {5, 5};
        EXPECT_EQ(psx_mod_append_cdda_tracks(set, 2, s, c), 0);
        EXPECT_EQ(s[0] + s[1] + c[0] + c[1], 0u);
        // Only the entries of the failing call are taken back; the three tracks from the earlier
        // call stay.
        EXPECT_EQ(mod_runtime_state().audio_tracks.size(), 3u);
    }
    uint32_t s[99], c[99];
    EXPECT_EQ(psx_mod_append_cdda_tracks(three, 0, s, c), 0);
    // The array has three entries, so the refusal has to rest on the count, before the entries are
    // read.
    EXPECT_EQ(psx_mod_append_cdda_tracks(three, 99, s, c), 0);
    EXPECT_EQ(psx_mod_append_cdda_tracks(nullptr, 1, s, c), 0);
    EXPECT_EQ(psx_mod_append_cdda_tracks(three, 1, nullptr, c), 0);

    end_activation();
    EXPECT_EQ(psx_mod_append_cdda_tracks(three, 1, s, c), 0);
    // The data track counts as track 1, so three audio tracks make four and the first audio track
    // is number 2. Number 0 gives the end of the last track, 3150; the data track and numbers past
    // the end give 0.
    EXPECT_EQ(mod_runtime_cdda_track_count(), 4);
    EXPECT_EQ(mod_runtime_cdda_track_start(0), 3150u);
    EXPECT_EQ(mod_runtime_cdda_track_start(1), 0u);
    EXPECT_EQ(mod_runtime_cdda_track_start(4), 2150u);
    EXPECT_EQ(mod_runtime_cdda_track_start(5), 0u);

    IsoImage* image = iso_open((dir / "disc.iso").c_str());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(iso_cdda_track_count(image), 4);
    EXPECT_EQ(iso_cdda_track_start_lba(image, 3), 1150u);
    char sector[2352];
    // Sector 7 of the second audio track, whose bytes all hold 7.
    ASSERT_EQ(iso_read_cdda_sector(image, 1150 + 7, sector, sizeof sector), 1);
    EXPECT_EQ(uint8_t(sector[0]), 7);
    EXPECT_EQ(uint8_t(sector[2351]), 7);
    iso_close(image);
}

TEST_F(ModDisc, NinetyEightTracksAtMostAndAStockTrackPointsAtTheImage)
{
    add_resource("music", Bytes(kAudio));
    RuntimeMods& mods = mod_runtime_state();
    // Filled in directly, one sector each, from 150 to 246. Two more would make 99 audio tracks,
    // and with the data track one more than the 99 a CD can number, so neither is added; a single
    // one fits and starts at 247.
    for (uint32_t i = 0; i < 97; ++i)
        mods.audio_tracks.push_back({150 + i, 1, 0, nullptr});
    const VIDOdeCddaTrackSource two[2] = {{"music", 0, 1, 0}, {"music", 0, 1, 0}};
    uint32_t s[2] = {1, 1}, c[2] = {1, 1};
    EXPECT_EQ(psx_mod_append_cdda_tracks(two, 2, s, c), 0);
    EXPECT_EQ(s[0] + s[1] + c[0] + c[1], 0u);
    EXPECT_EQ(mods.audio_tracks.size(), 97u);
    EXPECT_EQ(psx_mod_append_cdda_tracks(two, 1, s, c), 1);
    EXPECT_EQ(s[0], 247u);

    // A track without data names the image sector the drive reads instead.
    mods.audio_tracks.front().source_lba = 5000;
    end_activation();
    uint8_t out[2352];
    uint32_t target = 0;
    // The result tells three cases apart: 2 means the caller must read the image sector given in
    // target, 1 means the buffer was filled, 0 means not covered. A short buffer gives 0 even for
    // a track that would only name a sector.
    EXPECT_EQ(mod_runtime_read_cdda_sector(150, out, sizeof out, &target), 2);
    EXPECT_EQ(target, 5000u);
    EXPECT_EQ(mod_runtime_read_cdda_sector(247, out, sizeof out, &target), 1);
    EXPECT_EQ(mod_runtime_read_cdda_sector(248, out, sizeof out, &target), 0);
    EXPECT_EQ(mod_runtime_read_cdda_sector(150, out, 2351, &target), 0);
}

TEST_F(ModDisc, FilesAreFoundByNameWithoutVersionInAnyCaseOnCookedAndRawImages)
{
    const Bytes iso = velmora::test::make_iso({{"SYSTEM.CNF", "BOOT = cdrom:\\MAIN.EXE;1\n"}, {"DATA/BIG.BIN",
                                               std::string(5000, 'B')}}, "MODDISC");
    for (const bool raw : {false, true}) {
        SCOPED_TRACE(raw ? "raw" : "cooked");
        write_disc(raw ? velmora::test::wrap_raw(iso) : iso, raw ? "disc.bin" : "disc2.iso");
        // Either slash works, also at the start or doubled. A name with its version, a directory,
        // a path going through a file and an empty path are all not found.
        struct Case {
            const char* path;
            int found;
            uint32_t size;
        } cases[] = {
            {"/SYSTEM.CNF", 1, 25}, {"system.cnf", 1, 25}, {"\\data\\big.bin", 1, 5000}, {"DATA//BIG.BIN", 1, 5000},
            {"SYSTEM.CNF;1", 0, 0}, {"DATA", 0, 0},       {"MISSING", 0, 0},          {"SYSTEM.CNF/X", 0, 0},
            {"", 0, 0},
        };
        for (const Case& c : cases) {
            uint32_t size = 99, lba = 99;
            // No buffer and a capacity of 0 ask for the size alone. A null buffer with any other
            // capacity is refused further down.
            EXPECT_EQ(psx_mod_read_disc_file(c.path, nullptr, 0, &size), c.found) << c.path;
            EXPECT_EQ(size, c.size) << c.path;
            EXPECT_EQ(psx_mod_disc_file_extent(c.path, &lba, &size), c.found) << c.path;
            EXPECT_EQ(size, c.size) << c.path;
            EXPECT_EQ(lba != 0, c.found == 1) << c.path;
        }
        uint32_t size = 0;
        std::string text(25, '\0');
        // One byte too small fails outright: nothing is cut off, and the size is reported as 0.
        EXPECT_EQ(psx_mod_read_disc_file("SYSTEM.CNF", text.data(), 24, &size), 0);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(psx_mod_read_disc_file("SYSTEM.CNF", text.data(), 25, &size), 1);
        EXPECT_EQ(text, "BOOT = cdrom:\\MAIN.EXE;1\n");
        EXPECT_EQ(psx_mod_read_disc_file("SYSTEM.CNF", nullptr, 25, &size), 0);

        std::vector<uint8_t> bytes{1};
        uint32_t lba = 0;
        std::string error;
        // A limit of 0 sets no maximum. The result is whole sectors, 3 * 2048 = 6144 bytes for a
        // file of 5000, so the caller must use size to find the end of the content.
        ASSERT_TRUE(mod_runtime_read_disc_file_sectors("DATA/BIG.BIN", 0, bytes, lba, size, &error)) << error;
        EXPECT_EQ(bytes.size(), 3 * 2048u);
        EXPECT_EQ(bytes[4999], 'B');
        EXPECT_EQ(size, 5000u);
    }
}

TEST_F(ModDisc, FileReadErrorsNameThePathAndTheReason)
{
    std::vector<uint8_t> bytes;
    // Start values other than 0, so the checks below show that a failure clears the outputs.
    uint32_t lba = 1, size = 1;
    std::string error;
    const struct {
        const char* path;
        uint32_t limit;
        const char* error;
    } cases[] = {
        {"NOPE", 0, "NOPE: not found on the disc"},
        {"DATA", 0, "DATA: not found on the disc"},
        {"DATA/EMPTY.BIN", 0, "DATA/EMPTY.BIN: unsupported size 0"},
        {"DATA/BIG.BIN", 4999, "DATA/BIG.BIN: unsupported size 5000"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(mod_runtime_read_disc_file_sectors(c.path, c.limit, bytes, lba, size, &error));
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(bytes.empty());
        EXPECT_EQ(lba + size, 0u);
    }
    mod_runtime_state().disc_path = dir / "gone.iso";
    EXPECT_FALSE(mod_runtime_read_disc_file_sectors("SYSTEM.CNF", 0, bytes, lba, size, &error));
    EXPECT_EQ(error, "SYSTEM.CNF: cannot open disc");
    // The resolver takes precedence: disc_path still names the missing image, yet the error is now
    // the resolver's.
    mod_runtime_set_mounted_disc_resolver([] { return ""; }, nullptr);
    EXPECT_FALSE(mod_runtime_read_disc_file_sectors("SYSTEM.CNF", 0, bytes, lba, size, &error));
    EXPECT_EQ(error, "SYSTEM.CNF: no disc mounted");
    // TearDown does not touch the resolver, so it is removed here.
    mod_runtime_set_mounted_disc_resolver(nullptr, nullptr);
}

TEST_F(ModDisc, ProgressIsReportedEveryTwoMebibytesAndOnceAtTheEnd)
{
    // One byte over 5 MiB, which puts the last byte in a sector of its own; the check on
    // buffer.back() shows that it was read.
    write_disc(velmora::test::make_iso({{"LONG.BIN", std::string((5u << 20) + 1, 'L')}}, "LONG"), "long.iso");
    mod_runtime_set_progress_hook(count_progress);
    g_progress_calls = 0;
    std::vector<uint8_t> buffer((5u << 20) + 1);
    uint32_t size = 0;
    ASSERT_EQ(psx_mod_read_disc_file("LONG.BIN", buffer.data(), uint32_t(buffer.size()), &size), 1);
    EXPECT_EQ(g_progress_calls, 3 + 1);  // at 0, 2 and 4 MiB, then once after the last sector
    EXPECT_EQ(buffer.back(), 'L');
}

// Directory records are outside input: lengths that run past the sector, names longer than the
// record and sizes larger than the image are refused without reading or allocating past them.
TEST_F(ModDisc, HostileDirectoryRecordsFailTheLookupWithoutReadingPastThem)
{
    const Bytes iso = velmora::test::make_iso({{"SYSTEM.CNF", "BOOT\n"}}, "HOSTILE");
    // The volume descriptor is sector 16 and its root directory record starts at byte 156. The
    // directory's sector number is at byte 2 of the record, low byte first; two bytes are enough
    // for so small an image.
    const uint32_t root = uint32_t(iso[16 * 2048 + 158]) | uint32_t(iso[16 * 2048 + 159]) << 8;
    // Walks the root directory by the length byte that opens each record, with the name length at
    // byte 32 and the name at 33. Comparing 10 characters leaves room for a version suffix. 0
    // stands for not found, as no directory record lies at the start of the image.
    auto record_of = [&](const Bytes& image) {
        const uint8_t* dirp = image.data() + size_t(root) * 2048;
        for (size_t at = 0; at + 33 < 2048 && dirp[at];) {
            if (dirp[at + 32] >= 10 && std::memcmp(dirp + at + 33, "SYSTEM.CNF", 10) == 0)
                return size_t(root) * 2048 + at;
            at += dirp[at];
        }
        return size_t(0);
    };
    const size_t rec = record_of(iso);
    // Without this, the mutations would hit the first bytes of the image, and the cases would not
    // test the record at all.
    ASSERT_NE(rec, 0u);
    // Byte 0 is the record length, 2 to 5 the start sector and 10 to 13 the size, low byte first.
    // So 0x40 in byte 12 gives 0x400000, or 4,194,304. A start of 0xFFFFFFFF is refused with the
    // unchanged size 5, since start plus length would wrap in 32 bits.
    const struct {
        const char* what;
        void (*mutate)(uint8_t* record);
        const char* error;
    } cases[] = {
        {"length below 34", [](uint8_t* r) { r[0] = 20; }, "SYSTEM.CNF: not found on the disc"},
        {"length 0 ends the directory", [](uint8_t* r) { r[0] = 0; }, "SYSTEM.CNF: not found on the disc"},
        {"name longer than the record", [](uint8_t* r) { r[32] = 200; }, "SYSTEM.CNF: not found on the disc"},
        {"size past the image", [](uint8_t* r) { r[10] = r[11] = 0; r[12] = 0x40; }, "SYSTEM.CNF: unsupported size 4194304"},
        {"size 4 GiB - 1", [](uint8_t* r) { r[10] = r[11] = r[12] = r[13] = 0xFF; },
         "SYSTEM.CNF: unsupported size 4294967295"},
        {"start at the last sector number", [](uint8_t* r) { r[2] = r[3] = r[4] = r[5] = 0xFF; },
         "SYSTEM.CNF: unsupported size 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so the damage of one does not carry over to the next.
        Bytes image = iso;
        c.mutate(image.data() + rec);
        write_disc(image, "hostile.iso");
        uint32_t size = 7, lba = 7;
        std::vector<uint8_t> buffer(64);
        EXPECT_EQ(psx_mod_read_disc_file("SYSTEM.CNF", buffer.data(), uint32_t(buffer.size()), &size), 0);
        // This lookup has no buffer that could be too small, so its refusal can only come from the
        // record.
        EXPECT_EQ(psx_mod_disc_file_extent("SYSTEM.CNF", &lba, &size), 0);
        EXPECT_EQ(lba + size, 0u);
        std::vector<uint8_t> bytes;
        std::string error;
        EXPECT_FALSE(mod_runtime_read_disc_file_sectors("SYSTEM.CNF", 0, bytes, lba, size, &error));
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(bytes.empty());
    }
}

}  // namespace
