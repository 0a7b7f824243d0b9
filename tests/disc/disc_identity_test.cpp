/*
 * Runs identify_disc over generated disc images and checks the serial and region, ISO header, TOC
 * fingerprint, CRC-32 and netplay verdict it reports. The usual path is game_iso for a cooked
 * image, wrap_raw or raw_mode2 for raw sectors, chd_of for a CHD, a write into a TempDir, and then
 * identify, which shortens the call. Tables of cases carry the expected fields. The read_fault
 * variables are process-wide state, so a test that sets them has to clear them again. The serial
 * scan, the region lookup and the policy rules are also called directly, without an image.
 */
#include "disc/disc_identity.h"

#include "chd_fixture.h"
#include "disc/iso_reader.h"

#include <gtest/gtest.h>
#include <sys/types.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <utility>
#include <string>
#include <vector>

// Reads of the whole-file CRC pass, failed at link time on request.
namespace read_fault {
int errno_to_give = 0;  // 0: pass through
// Number of reads still to fail. It counts down, so with 1 the first read fails and a repeated one
// succeeds, which lets a test tell a retry from a failure.
int times = 0;
}  // namespace read_fault

// With the linker's --wrap=read option, references to read in the linked objects go to
// __wrap_read, and __real_read names the genuine function. Calls made inside shared libraries are
// not redirected.
extern "C" ssize_t __real_read(int fd, void* buf, size_t n);
extern "C" ssize_t __wrap_read(int fd, void* buf, size_t n)
{
    if (read_fault::errno_to_give != 0 && read_fault::times > 0) {
        --read_fault::times;
        errno = read_fault::errno_to_give;
        return -1;
    }
    return __real_read(fd, buf, n);
}

namespace {

namespace fs = std::filesystem;
using namespace velmora::test;
using VelmoraV4::DiscIdentity;
using VelmoraV4::identify_disc;
using VelmoraV4::NetplayDiscExpect;

constexpr uint32_t kFrame = 2448;

const char kNoHeader[] = "No ISO9660 CD001 header was found at the standard disc locations.";

uint32_t zlib_crc(const Bytes& bytes)
{
    return uint32_t(crc32(0L, bytes.data(), uInt(bytes.size())));
}

// The one crc flag is passed twice, as the wish to check against expected_crc and as the wish to
// compute at all; a test that needs the two apart calls identify_disc directly. A null expect
// means that no netplay policy is judged.
DiscIdentity identify(const fs::path& path, const std::string& serial = "", bool crc = false,
                      const NetplayDiscExpect* expect = nullptr, uint32_t expected_crc = 0)
{
    return identify_disc(path, serial, expected_crc, crc, crc, expect);
}

std::string sha256_text(const std::string& text)
{
    return sha256_hex(Bytes(text.begin(), text.end()));
}

// A small data disc as a game would have it: SYSTEM.CNF naming the boot file, the boot file, filler.
Bytes game_iso(const std::string& system_cnf, const std::map<std::string, std::string>& extra = {})
{
    // The fixed entries are written over extra, so a case can add files but cannot replace
    // SYSTEM.CNF. The boot file is named SLES_123.45 whatever system_cnf says, so a serial taken
    // from a different BOOT line comes from that text and not from a file name.
    std::map<std::string, std::string> files = extra;
    files["SYSTEM.CNF"] = system_cnf;
    files["SLES_123.45"] = std::string(3000, 'x');
    files["DATA/FILL.BIN"] = std::string(40000, 'f');
    return make_iso(files, "VELMORA_GAME");
}

// Raw Mode 2 Form 1 sectors with valid EDC/ECC, so a CHD writer strips and the reader regenerates them.
Bytes raw_mode2(const Bytes& cooked)
{
    Bytes raw;
    for (uint32_t lba = 0; lba * 2048 < cooked.size(); ++lba) {
        const Bytes s = mode2_form1_sector(lba, cooked.data() + size_t(lba) * 2048);
        raw.insert(raw.end(), s.begin(), s.end());
    }
    return raw;
}

// The sectors as CHD frames (zero subchannel), track layout given by metadata.
Bytes chd_of(const std::vector<Bytes>& tracks, const std::vector<std::pair<std::string, std::string>>& metadata,
             ChdLayout* layout = nullptr)
{
    Bytes frames;
    // A track of 30 sectors takes 32 frames here: the two added ones are zero padding. The
    // caller's metadata still says 30, so the padding must not count as part of the track.
    for (const Bytes& t : tracks) {
        for (size_t off = 0; off < t.size(); off += 2352) {
            frames.insert(frames.end(), t.begin() + long(off), t.begin() + long(off) + 2352);
            frames.resize(frames.size() + (kFrame - 2352), 0);
        }
        // Each track starts on a multiple of four frames.
        while (frames.size() / kFrame % 4 != 0)
            frames.resize(frames.size() + kFrame, 0);
    }
    ChdSpec spec;
    spec.metadata = metadata;
    return write_chd(frames, spec, layout);
}

Bytes audio_track(uint32_t sectors)
{
    Bytes a(size_t(sectors) * 2352);
    // Neighbouring bytes within a sector differ by 7 and each sector starts 81 higher than the one
    // before (modulo 256), so swapped bytes, a shifted read or a lost sector all alter the data.
    for (size_t i = 0; i < a.size(); ++i)
        a[i] = uint8_t(i * 7 + i / 2352);
    return a;
}

// The serial is formed from the first nine letters and digits after the last separator, and AB1D
// shows that the first four must be letters. ABCD_12.345X gives ABCD-12345, while ABCD_123.4 has
// only eight and gives nothing. The limit of 33 bytes is counted from behind the colon: with 28
// filler letters 30 bytes are used up and only ABC remains, with 20 filler letters 22 are used and
// the 11 bytes of ABCD_123.45 just fit.
TEST(DiscIdentitySerial, BootLineScanTable)
{
    const struct {
        std::string bytes;
        std::string serial;
    } cases[] = {
        {"BOOT = cdrom:\\ABCD_123.45;1\r\nTCB = 4\r\n", "ABCD-12345"},
        {"boot = CdRoM:\\abcd_123.45;1", "ABCD-12345"},
        {"BOOT = cdrom0:\\ABCD_123.45;1", ""},
        {"BOOT = cdrom:PSX.EXE;1", ""},
        {"BOOT=cdrom:\\/\\GAME\\BIN/SCUS_943.00;1", "SCUS-94300"},
        {"cdrom:SLES_000.01", "SLES-00001"},                                   // ends with the data
        {"cdrom:PSX.EXE;1\nlater cdrom:\\SLPS_012.34;1", "SLPS-01234"},        // scanning goes on
        {std::string("cdrom:\\ABCD") + '\0' + "_123.45", ""},                  // NUL ends the token
        {"cdrom:\\ABCD 123.45", ""},                                            // so does a space
        {"cdrom:\\AB1D_123.45;1", ""},
        {"cdrom:\\ABCD_123.4;1", ""},                                           // eight characters
        {"cdrom:\\ABCD_12.345X;1", "ABCD-12345"},                               // letters and digits only
        {"cdrom:\\" + std::string(28, 'D') + "\\ABCD_123.45;1", ""},          // token cut at 33 bytes
        {"cdrom:\\" + std::string(20, 'D') + "\\ABCD_123.45;1", "ABCD-12345"},
        {"cdrom:", ""},
        {"xcdrom:A", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VelmoraV4::scan_boot_serial(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()),
                  c.serial)
            << c.bytes;
}

// The prefix is compared without regard to case, and nothing needs to follow it: sled and SLPS are
// enough. SLUX and SLE give no region although they begin like known prefixes.
TEST(DiscIdentitySerial, RegionByPrefix)
{
    const std::pair<std::string, std::string> cases[] = {
        {"SCUS-94300", "NTSC-U"}, {"slus-00001", "NTSC-U"}, {"LSP9", "NTSC-U"},    {"SCES-00001", "PAL"},
        {"SLES-00001", "PAL"},    {"SCED-1", "PAL"},        {"sled", "PAL"},       {"SCPS-10001", "NTSC-J"},
        {"SLPS", "NTSC-J"},       {"SLPM-1", "NTSC-J"},     {"SCPM", "NTSC-J"},    {"ESPM-1", "NTSC-J"},
        {"ABCD-12345", ""},       {"SLE", ""},              {"", ""},              {"SLUX-00001", ""},
    };
    for (const auto& [serial, region] : cases)
        EXPECT_EQ(VelmoraV4::region_from_serial(serial), region) << serial;
}

// The volume header is in sector 16, at byte 16 * 2048 = 32768 of a cooked image and at 16 * 2352
// + 24 = 37656 of a raw one. A cooked image cut at 34815 bytes, one short of the sector's end at
// 17 * 2048 = 34816, counts as having no header.
TEST(DiscIdentityProbe, HeaderLocationsByImageKind)
{
    TempDir dir;
    const Bytes iso = game_iso("BOOT = cdrom:\\SLES_123.45;1\r\n");
    write_bytes(dir / "raw.bin", wrap_raw(iso));
    write_bytes(dir / "cooked.iso", iso);
    write_bytes(dir / "short.iso", Bytes(iso.begin(), iso.begin() + 34816));  // exactly reaches sector 16's end
    write_bytes(dir / "tiny.bin", Bytes(iso.begin(), iso.begin() + 34815));
    Bytes raw_no_pvd = wrap_raw(iso);
    // The CD001 mark begins one byte into the sector's user data, so this spoils its first letter
    // and leaves the rest of the image intact.
    raw_no_pvd[37656 + 1] = 'X';
    write_bytes(dir / "raw_no_pvd.bin", raw_no_pvd);

    const struct {
        const char* file;
        bool header;
        const char* problem;
    } cases[] = {
        {"raw.bin", true, ""},
        {"cooked.iso", true, ""},
        {"short.iso", true, ""},
        {"tiny.bin", false, kNoHeader},
        {"raw_no_pvd.bin", false, kNoHeader},  // 32768 is inside sector 13 of a raw image
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const DiscIdentity id = identify(dir / c.file, "SLES-12345");
        EXPECT_TRUE(id.image_opened);
        EXPECT_TRUE(id.toc_ok);
        EXPECT_EQ(id.iso_header_found, c.header);
        EXPECT_EQ(id.problem, c.problem);
        EXPECT_EQ(id.volume_id, c.header ? "VELMORA_GAME" : "");
        EXPECT_EQ(id.region, "PAL");  // from the disc, or from the expected serial without a header
        EXPECT_TRUE(id.netplay_ok);
    }
}

// serial comes from a cdrom: token, while serial_matches can also be met by the expected text
// found in the image data. An expected serial of the usual length is looked for in its file form,
// SCUS-94300 as SCUS_943.00; one of another length is looked for in upper case, so XYZ-1 is found
// and a lower-case xyz-2 on the disc is not. A serial found on the disc decides the region:
// SLUS-01234 gives NTSC-U although SCES-99999 was expected.
TEST(DiscIdentitySerial, SerialAndMatchFromSystemCnfAndTheRawScan)
{
    TempDir dir;
    const struct {
        const char* name;
        std::string system_cnf;
        std::map<std::string, std::string> files;
        std::string expected;
        std::string serial;
        std::string region;
        bool matches;
    } cases[] = {
        {"boot line", "BOOT = cdrom:\\ABCD_123.45;1\r\n", {}, "abcd-12345", "ABCD-12345", "", true},
        {"no serial in SYSTEM.CNF, one later in the image",
         "BOOT = cdrom:PSX.EXE;1\r\n",
         {{"NOTES.TXT", "run cdrom:\\SLES_000.01;1 here"}},
         "",
         "SLES-00001",
         "PAL",
         false},
        {"cdrom0 never matches; the boot file form of the expected serial does",
         "BOOT = cdrom0:\\SCUS_943.00;1\r\n",
         {},
         "SCUS-94300",
         "",
         "NTSC-U",
         true},
        {"other length searched as written, upper-cased", "BOOT = cdrom:PSX.EXE;1\r\n", {{"ID.TXT", "XYZ-1"}},
         "xyz-1", "", "", true},
        {"other length not found in lower case", "BOOT = cdrom:PSX.EXE;1\r\n", {{"ID.TXT", "xyz-2"}}, "XYZ-2", "", "",
         false},
        {"wrong disc", "BOOT = cdrom:\\SLUS_012.34;1\r\n", {}, "SCES-99999", "SLUS-01234", "NTSC-U", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path image = dir / ("d" + std::to_string(n++) + ".iso");
        write_bytes(image, game_iso(c.system_cnf, c.files));
        const DiscIdentity id = identify(image, c.expected);
        EXPECT_EQ(id.serial, c.serial);
        EXPECT_EQ(id.region, c.region);
        EXPECT_EQ(id.serial_expected, !c.expected.empty());
        EXPECT_EQ(id.serial_matches, c.matches);
        EXPECT_EQ(id.problem, "");
    }
}

TEST(DiscIdentityToc, FingerprintOfKnownLayouts)
{
    TempDir dir;
    // An image of zeros has no file system, but the layout follows from the size: 1000 sectors
    // make one track with the lead-out at 1000.
    write_bytes(dir / "blank.iso", Bytes(size_t(1000) * 2048, 0));
    const DiscIdentity blank = identify(dir / "blank.iso");
    EXPECT_TRUE(blank.toc_ok);
    EXPECT_EQ(blank.track_count, 1);
    EXPECT_EQ(blank.leadout_lba, 1000u);
    // A literal digest pins the hashed text itself. required_disc_fp values are compared with such
    // digests, so a change in that text would make existing ones fail.
    EXPECT_EQ(blank.toc_fingerprint, "0e3f54c6cab4bad71743b842d801e72922e6ebfeb1930a78dced1db9831856d5");

    // Data, audio with its pregap stored (INDEX 00), audio with an unstored PREGAP.
    const fs::path cue = write_synthetic_disc(dir.path(), "synth");
    // In each track line, a is 1 for audio, start is where the track proper begins and pregap is
    // the LBA where its pregap begins, not a length. Track 2 has its pregap at 24 to 31 and starts
    // at 32; track 3 has it at 48 to 53 and starts at 54. Track 1 has none and repeats its start.
    const std::string text = "velmora-toc-v1\ntracks=3\nleadout=66\n"
                             "t=1,a=0,start=0,pregap=0\nt=2,a=1,start=32,pregap=24\nt=3,a=1,start=54,pregap=48\n";
    const DiscIdentity from_cue = identify(cue);
    EXPECT_EQ(from_cue.toc_fingerprint, sha256_text(text));
    EXPECT_EQ(identify(chd_fixture("synth.chd")).toc_fingerprint, sha256_text(text));
    EXPECT_EQ(from_cue.track_count, 3);
}

// One disc as cue + bin, as the bin alone, and as a CHD: the same identity; the CRC of a single
// track image equals the CHD's, which runs over every raw sector.
TEST(DiscIdentityForms, CueBinAndChdOfOneDiscAgree)
{
    TempDir dir;
    const Bytes raw = raw_mode2(game_iso("BOOT = cdrom:\\SLES_123.45;1\r\n"));
    const uint32_t sectors = uint32_t(raw.size() / 2352);
    // The two copies of game.bin must stay in separate folders: beside game.cue the bin is mounted
    // through its cue, while in the other folder no cue is there to own it.
    fs::create_directories(dir / "cue");
    fs::create_directories(dir / "bin");
    write_bytes(dir / "cue/game.bin", raw);
    write_text(dir / "cue/game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    write_bytes(dir / "bin/game.bin", raw);
    write_bytes(dir / "game.chd", chd_of({raw}, {{"CHT2", cht2(1, "MODE2_RAW", sectors)}}));

    const uint32_t want_crc = zlib_crc(raw);
    const struct {
        fs::path path;
        bool is_cue, owning;
    } forms[] = {
        {dir / "cue/game.cue", true, false},
        {dir / "cue/game.bin", true, true},
        {dir / "bin/game.bin", false, false},
        {dir / "game.chd", false, false},
    };
    const DiscIdentity first = identify(forms[0].path, "SLES-12345", true, nullptr, want_crc);
    for (const auto& f : forms) {
        SCOPED_TRACE(f.path);
        const DiscIdentity id = identify(f.path, "SLES-12345", true, nullptr, want_crc);
        EXPECT_EQ(id.problem, "");
        EXPECT_TRUE(id.image_opened);
        EXPECT_TRUE(id.iso_header_found);
        EXPECT_EQ(id.volume_id, "VELMORA_GAME");
        EXPECT_EQ(id.serial, "SLES-12345");
        EXPECT_EQ(id.region, "PAL");
        EXPECT_TRUE(id.serial_matches);
        EXPECT_TRUE(id.toc_ok);
        EXPECT_EQ(id.track_count, 1);
        EXPECT_EQ(id.leadout_lba, sectors);
        EXPECT_EQ(id.toc_fingerprint, first.toc_fingerprint);
        EXPECT_TRUE(id.crc_computed);
        EXPECT_EQ(id.crc32, want_crc);
        EXPECT_TRUE(id.crc_expected);
        EXPECT_TRUE(id.crc_matches);
        // Opening a bin beside its cue and opening the cue itself both report is_cue; only the
        // first also reports mounted_owning_cue.
        EXPECT_EQ(id.is_cue, f.is_cue);
        EXPECT_EQ(id.mounted_owning_cue, f.owning);
        EXPECT_FALSE(id.fell_back_to_image);
    }

    // With compute off, nothing is computed or matched even when a check is asked for.
    const DiscIdentity unchecked = identify_disc(forms[0].path, "", want_crc, true, false, nullptr);
    EXPECT_FALSE(unchecked.crc_computed);
    EXPECT_FALSE(unchecked.crc_matches);
    // crc_expected follows the request and is true although nothing was compared.
    EXPECT_TRUE(unchecked.crc_expected);
}

TEST(DiscIdentityForms, ChangedSectorAndChangedLayout)
{
    TempDir dir;
    const Bytes raw = raw_mode2(game_iso("BOOT = cdrom:\\SLES_123.45;1\r\n"));
    const uint32_t sectors = uint32_t(raw.size() / 2352);
    Bytes changed = raw;
    // Offset 100 lies inside the user data, bytes 24 to 2071 of a raw sector. The error-correction
    // bytes are left as they were and no longer fit, so the CHD round trip has to return them as
    // stored and not regenerate them, or the two CRCs would differ.
    changed[size_t(sectors - 1) * 2352 + 100] ^= 0x5A;  // user data of the last sector
    const Bytes audio = audio_track(30);

    write_bytes(dir / "a.bin", raw);
    write_bytes(dir / "changed.bin", changed);
    write_bytes(dir / "a.chd", chd_of({raw}, {{"CHT2", cht2(1, "MODE2_RAW", sectors)}}));
    write_bytes(dir / "changed.chd", chd_of({changed}, {{"CHT2", cht2(1, "MODE2_RAW", sectors)}}));
    // The same data track followed by an audio track after an unstored two-second pregap. A CHD
    // keeps samples big-endian.
    fs::create_directories(dir / "two");
    write_bytes(dir / "two/data.bin", raw);
    write_bytes(dir / "two/audio.bin", audio);
    write_text(dir / "two/two.cue", "FILE \"data.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                    "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n"
                                    "    INDEX 01 00:00:00\n");
    Bytes audio_be = audio;
    for (size_t i = 0; i + 1 < audio_be.size(); i += 2)
        std::swap(audio_be[i], audio_be[i + 1]);
    // The metadata of track 2 gives 30 stored frames and a pregap of 150 that has no frames in the
    // file, the counterpart of PREGAP 00:02:00 in the cue.
    write_bytes(dir / "two.chd", chd_of({raw, audio_be}, {{"CHT2", cht2(1, "MODE2_RAW", sectors)},
                                                           {"CHT2", cht2(2, "AUDIO", 30, 150, "AUDIO")}}));

    const DiscIdentity base = identify(dir / "a.bin", "", true);
    const DiscIdentity base_chd = identify(dir / "a.chd", "", true);
    const DiscIdentity sector_bin = identify(dir / "changed.bin", "", true);
    const DiscIdentity sector_chd = identify(dir / "changed.chd", "", true);
    const DiscIdentity two_cue = identify(dir / "two/two.cue", "", true);
    const DiscIdentity two_chd = identify(dir / "two.chd", "", true);

    EXPECT_EQ(base.crc32, base_chd.crc32);
    // A changed sector keeps the layout and changes the CRC, alike in both forms.
    EXPECT_EQ(sector_bin.toc_fingerprint, base.toc_fingerprint);
    EXPECT_EQ(sector_bin.crc32, zlib_crc(changed));
    EXPECT_NE(sector_bin.crc32, base.crc32);
    EXPECT_EQ(sector_chd.crc32, sector_bin.crc32);
    EXPECT_EQ(sector_chd.toc_fingerprint, base.toc_fingerprint);

    // Another layout changes the fingerprint. The cue's CRC covers its data file only; the CHD's
    // covers every sector of the disc.
    EXPECT_EQ(two_cue.track_count, 2);
    // The unstored pregap takes up disc addresses: 2 seconds * 75 = 150 sectors lie between the
    // data and the 30 audio sectors.
    EXPECT_EQ(two_cue.leadout_lba, sectors + 150 + 30);
    EXPECT_NE(two_cue.toc_fingerprint, base.toc_fingerprint);
    EXPECT_EQ(two_chd.toc_fingerprint, two_cue.toc_fingerprint);
    EXPECT_EQ(two_cue.crc32, base.crc32);
    // What the CHD's CRC runs over: the data track, 150 sectors of zeros for the pregap that is
    // not stored, and the samples in little-endian order again. Hashing the swapped audio_be would
    // give another value.
    Bytes whole = raw;
    whole.resize(whole.size() + 150 * 2352, 0);
    whole.insert(whole.end(), audio.begin(), audio.end());
    EXPECT_EQ(two_chd.crc32, zlib_crc(whole));
    for (const DiscIdentity* id : {&two_cue, &two_chd}) {
        EXPECT_EQ(id->serial, "SLES-12345");
        EXPECT_EQ(id->volume_id, "VELMORA_GAME");
        EXPECT_TRUE(id->crc_computed);
    }
}

TEST(DiscIdentityFailures, ChdOutcomes)
{
    TempDir dir;
    const Bytes raw = raw_mode2(game_iso("BOOT = cdrom:\\SLES_123.45;1\r\n"));
    const uint32_t sectors = uint32_t(raw.size() / 2352);
    ChdLayout layout;
    Bytes damaged = chd_of({raw}, {{"CHT2", cht2(1, "MODE2_RAW", sectors)}}, &layout);
    // The last hunk holds filler only, so the TOC pass still finds SYSTEM.CNF.
    const size_t last = layout.hunk_offset.size() - 1;
    // The hunk must reach past byte 10, or the flip below would hit something other than its own
    // data.
    ASSERT_GT(layout.hunk_length[last], 20u);
    damaged[layout.hunk_offset[last] + 10] ^= 0xFF;
    write_bytes(dir / "damaged.chd", damaged);
    write_bytes(dir / "garbage.chd", Bytes(5000, 0x42));

    // None of the discs below can meet these demands, so netplay_ok staying true shows that the
    // rules were not applied.
    NetplayDiscExpect strict;
    strict.require_cue = true;
    strict.required_tracks = 9;
    strict.required_disc_fp = "0000";
    // The damaged CHD gives two different messages. Without a CRC the scan of the data track
    // reports the bad hunk; with one, the message of the CRC pass stands instead. The header, the
    // TOC and the serial survive because they do not need the last hunk.
    const struct {
        fs::path path;
        bool crc;
        bool opened, header, toc;
        std::string problem, serial, region;
    } cases[] = {
        {dir / "garbage.chd", false, false, false, false, "Could not open or decode the CHD disc image.", "", ""},
        {dir / "damaged.chd", false, true, true, true,
         "The CHD header is present, but its data track could not be scanned.", "SLES-12345", "PAL"},
        {dir / "damaged.chd", true, true, true, true, "The CHD opened, but a raw sector could not be decoded.",
         "SLES-12345", "PAL"},
        {chd_fixture("synth.chd"), false, true, false, true, "No ISO9660 CD001 header was found in the CHD data track.",
         "", "NTSC-J"},
        // A CHD of a 2048-byte image has no raw sectors to hash.
        {chd_fixture("cooked.chd"), true, true, true, true, "The CHD opened, but a raw sector could not be decoded.", "",
         "NTSC-J"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string() + (c.crc ? " with CRC" : ""));
        // SLPS-00001 stands for NTSC-J, and that region appears for opened discs without a serial
        // of their own. PAL from the disc's SLES-12345 wins over it, and a CHD that did not open
        // gets no region.
        const DiscIdentity id = identify(c.path, "SLPS-00001", c.crc, &strict);
        EXPECT_EQ(id.image_opened, c.opened);
        EXPECT_EQ(id.iso_header_found, c.header);
        EXPECT_EQ(id.toc_ok, c.toc);
        EXPECT_EQ(id.problem, c.problem);
        EXPECT_EQ(id.serial, c.serial);
        EXPECT_EQ(id.region, c.region);
        EXPECT_FALSE(id.crc_computed);
        EXPECT_FALSE(id.serial_matches);
        // The policy is never judged for a CHD.
        EXPECT_TRUE(id.netplay_ok);
        EXPECT_EQ(id.netplay_message, "");
    }
}

TEST(DiscIdentityFailures, UnreadableDataFiles)
{
    TempDir dir;
    write_bytes(dir / "empty.bin", {});
    write_text(dir / "lost.cue", "FILE \"lost.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    fs::create_directories(dir / "folder.bin");
    // A policy without any requirement is still a policy: with it a failed TOC sets the netplay
    // message, and with a null pointer the message stays empty.
    const NetplayDiscExpect none;
    const std::string toc_failed = "Disc TOC could not be opened for netplay.";
    // empty.bin opens but has no sectors. Without a policy its netplay_ok stays true, whereas for
    // a path that could not be opened it is false even then.
    const struct {
        fs::path path;
        const NetplayDiscExpect* expect;
        bool opened;
        std::string problem;
        bool netplay_ok;
        std::string netplay_message;
    } cases[] = {
        {dir / "missing.bin", nullptr, false, "Could not open the disc image or its CUE-referenced BIN file.", false,
         ""},
        {dir / "missing.bin", &none, false, "Could not open the disc image or its CUE-referenced BIN file.", false,
         toc_failed},
        {dir / "folder.bin", nullptr, false, "Could not open the disc image or its CUE-referenced BIN file.", false,
         ""},
        // The cue text is not read as disc data: the user is told what is missing.
        {dir / "lost.cue", nullptr, false,
         "The cue sheet \"lost.cue\" references files that are not next to it: \"lost.bin\".", false, ""},
        // The probe's problem replaces the TOC pass's.
        {dir / "empty.bin", nullptr, true, kNoHeader, true, ""},
        {dir / "empty.bin", &none, true, kNoHeader, false, toc_failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string() + (c.expect ? " with policy" : ""));
        const DiscIdentity id = identify(c.path, "SLUS-00001", true, c.expect);
        EXPECT_FALSE(id.toc_ok);
        EXPECT_EQ(id.toc_fingerprint, "");
        EXPECT_EQ(id.image_opened, c.opened);
        EXPECT_EQ(id.problem, c.problem);
        EXPECT_EQ(id.netplay_ok, c.netplay_ok);
        EXPECT_EQ(id.netplay_message, c.netplay_message);
        EXPECT_FALSE(id.crc_computed);
        // The region falls back on the expected serial only when the image was opened.
        EXPECT_EQ(id.region, c.opened ? "NTSC-U" : "");
    }
}

TEST(DiscIdentityFailures, ReadErrorLeavesTheCrcUncomputed)
{
    TempDir dir;
    const Bytes raw = wrap_raw(game_iso("BOOT = cdrom:\\SLES_123.45;1\r\n"));
    write_bytes(dir / "game.bin", raw);
    const struct {
        int error;
        bool computed;
        std::string problem;
    } cases[] = {
        {EINTR, true, ""},  // an interrupted read is repeated
        {EIO, false, "The disc image could not be read to its end for the CRC-32."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // Exactly one read fails. EINTR is answered by reading again, so the CRC comes out right;
        // EIO ends the pass, and the CRC is reported as not computed instead of covering part of
        // the file.
        read_fault::errno_to_give = c.error;
        read_fault::times = 1;
        const DiscIdentity id = identify(dir / "game.bin", "SLES-12345", true, nullptr, zlib_crc(raw));
        // Cleared right after the call, so that neither the next case nor another test meets a
        // failing read.
        read_fault::errno_to_give = 0;
        EXPECT_EQ(id.crc_computed, c.computed);
        EXPECT_EQ(id.crc_matches, c.computed);
        EXPECT_EQ(id.problem, c.problem);
        EXPECT_EQ(id.serial, "SLES-12345");  // the rest of the identity stands
        EXPECT_TRUE(id.serial_matches);
    }
}

// The rules run in a fixed order: TOC, cue, track count, lead-out, fingerprint. Several cases
// break two rules at once to pin it: the bare image also has one track and gets the cue message,
// and the case with track_count 1 also has a wrong lead-out and gets the track message.
TEST(DiscIdentityPolicy, FirstFailingRuleGivesTheMessage)
{
    DiscIdentity good;
    good.toc_ok = true;
    good.is_cue = true;
    good.track_count = 2;
    good.leadout_lba = 300000;
    good.toc_fingerprint = "ab12";

    auto with = [&](auto change) {
        DiscIdentity id = good;
        change(id);
        return id;
    };
    NetplayDiscExpect all;
    all.require_cue = true;
    all.required_tracks = 2;
    all.has_required_leadout_lba = true;
    all.required_leadout_lba = 300000;
    all.required_disc_fp = "ab12";

    const std::string cue_message =
        "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.";
    // Two cases test how values are handled: 4294967295 must be printed as unsigned, where a
    // signed 32-bit conversion would show -1, and AB12 fails against ab12 because fingerprints are
    // compared with regard to case.
    const struct {
        const char* name;
        DiscIdentity id;
        NetplayDiscExpect expect;
        std::string message;
    } cases[] = {
        {"everything met", good, all, ""},
        {"no requirements", with([](DiscIdentity& d) { d.is_cue = false; }), NetplayDiscExpect{}, ""},
        {"TOC failed comes first", with([](DiscIdentity& d) { d.toc_ok = false; d.is_cue = false; }), all,
         "Disc TOC could not be opened for netplay."},
        {"TOC failed without requirements", with([](DiscIdentity& d) { d.toc_ok = false; }), NetplayDiscExpect{},
         "Disc TOC could not be opened for netplay."},
        {"bare image", with([](DiscIdentity& d) { d.is_cue = false; d.track_count = 1; }), all, cue_message},
        {"cue fell back to its image", with([](DiscIdentity& d) { d.fell_back_to_image = true; }), all, cue_message},
        {"track count", with([](DiscIdentity& d) { d.track_count = 1; d.leadout_lba = 1; }), all,
         "Disc has 1 track(s); netplay requires 2 (use the supported multi-track .cue dump)."},
        {"lead-out", with([](DiscIdentity& d) { d.leadout_lba = 4294967295u; d.toc_fingerprint = "x"; }), all,
         "Disc lead-out LBA 4294967295 != required 300000."},
        {"fingerprint", with([](DiscIdentity& d) { d.toc_fingerprint = "AB12"; }), all,
         "Disc TOC fingerprint does not match this build's required dump."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DiscIdentity id = c.id;
        id.netplay_ok = !c.message.empty();  // stale values are replaced
        id.netplay_message = "stale";
        VelmoraV4::apply_netplay_disc_expect(id, c.expect);
        EXPECT_EQ(id.netplay_ok, c.message.empty());
        EXPECT_EQ(id.netplay_message, c.message);
    }

    // Track and lead-out rules off: 0 and below mean no requirement.
    NetplayDiscExpect off = all;
    off.required_tracks = 0;
    off.has_required_leadout_lba = false;
    // A lead-out of 1 differs from the disc's 5, so the disc passes only because
    // has_required_leadout_lba is false.
    off.required_leadout_lba = 1;
    // The cue and fingerprint rules remain on in off; the disc still meets them.
    DiscIdentity odd = with([](DiscIdentity& d) { d.track_count = 7; d.leadout_lba = 5; });
    VelmoraV4::apply_netplay_disc_expect(odd, off);
    EXPECT_TRUE(odd.netplay_ok);
    off.required_tracks = -3;
    VelmoraV4::apply_netplay_disc_expect(odd, off);
    EXPECT_TRUE(odd.netplay_ok);
}

TEST(DiscIdentityPolicy, JudgedOnRealPaths)
{
    TempDir dir;
    const Bytes raw = raw_mode2(game_iso("BOOT = cdrom:\\SLES_123.45;1\r\n"));
    fs::create_directories(dir / "bare");
    fs::create_directories(dir / "cue");
    fs::create_directories(dir / "fallback");
    write_bytes(dir / "bare/game.bin", raw);
    write_bytes(dir / "cue/game.bin", raw);
    write_text(dir / "cue/game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    // The data file is present, the audio track's is not: the cue falls back to its data file.
    write_bytes(dir / "fallback/game.bin", raw);
    write_text(dir / "fallback/game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                         "FILE \"gone.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");

    // The demands are taken from the disc itself, opened by its cue, so they hold whatever size
    // xorriso gives the image.
    const DiscIdentity reference = identify(dir / "cue/game.cue");
    NetplayDiscExpect expect;
    expect.require_cue = true;
    expect.required_tracks = 1;
    expect.has_required_leadout_lba = true;
    expect.required_leadout_lba = reference.leadout_lba;
    expect.required_disc_fp = reference.toc_fingerprint;

    const std::string cue_message =
        "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.";
    // All four paths lead to the same data track. The bin beside its cue passes because it is
    // mounted through the cue; the bare one and the fallback have the one required track but are
    // turned away by the cue rule.
    const std::pair<fs::path, std::string> cases[] = {
        {dir / "cue/game.cue", ""},
        {dir / "cue/game.bin", ""},
        {dir / "bare/game.bin", cue_message},
        {dir / "fallback/game.cue", cue_message},
    };
    for (const auto& [path, message] : cases) {
        SCOPED_TRACE(path);
        const DiscIdentity id = identify(path, "", false, &expect);
        EXPECT_EQ(id.netplay_ok, message.empty());
        EXPECT_EQ(id.netplay_message, message);
    }
    const DiscIdentity fell_back = identify(dir / "fallback/game.cue");
    EXPECT_TRUE(fell_back.fell_back_to_image);
    // A cue that fell back is reported as a plain image, with a single data file standing in for
    // the whole disc.
    EXPECT_FALSE(fell_back.is_cue);
    EXPECT_EQ(fell_back.problem, "");  // the fallback note is the resolution's, not a probe problem
}

}  // namespace
