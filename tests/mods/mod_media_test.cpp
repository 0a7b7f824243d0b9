// Donor media: plain files, cartridge images in their three byte orders, the data track of a disc
// built by xorriso (cooked, raw Mode 2, raw Mode 1, and with an audio track after it), and the
// whole-file SHA-256 against OpenSSL.
#include "chd_fixture.h"
#include "disc_fixture.h"
#include "psx/mod_runtime.h"
#include "psx/mod_archive.h"
#include "test_scale.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

namespace fs = std::filesystem;
using velmora::test::Bytes;
using velmora::test::TempDir;
using VelmoraV4::load_mod_media;

namespace {

// The reference digest comes from OpenSSL, independent of the code under test. Each byte gives two
// digits, high half first, so 0x3F becomes "3f". The digits are lower case because the loader
// refuses upper case.
std::string hex_sha256(const uint8_t* data, size_t len)
{
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(data, len, digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : digest) {
        text.push_back(kHex[b >> 4]);
        text.push_back(kHex[b & 15]);
    }
    return text;
}
std::string hex_sha256(const Bytes& bytes) { return hex_sha256(bytes.data(), bytes.size()); }

// std::mt19937 yields the same sequence for a seed on each platform, so a failing size can be
// reproduced. Only the low byte of each number is kept.
Bytes random_bytes(size_t size, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes bytes(size);
    for (uint8_t& b : bytes)
        b = uint8_t(rng());
    return bytes;
}

// The outcome of one load() call; bytes is null exactly when the load is expected to have failed.
struct Loaded {
    bool ok = false;
    std::string error;
    std::shared_ptr<const std::vector<uint8_t>> bytes;
};

// Wraps load_mod_media and checks its contract on each call: success gives bytes and an empty
// error, failure gives no bytes and a message. The tests below therefore need to compare only the
// content or the text.
Loaded load(const fs::path& path, const std::string& format, uint64_t size, const std::string& sha256)
{
    Loaded out;
    // A result left over from before must be cleared, whatever happens.
    out.bytes = std::make_shared<const std::vector<uint8_t>>(3, 7);
    out.error = "stale";
    out.ok = load_mod_media(path, format, size, sha256, out.bytes, &out.error);
    if (out.ok) {
        EXPECT_TRUE(out.error.empty());
        EXPECT_TRUE(out.bytes);
    } else {
        EXPECT_FALSE(out.bytes);
        EXPECT_FALSE(out.error.empty());
    }
    return out;
}

// An ISO image large enough to hold a real data track.
Bytes test_iso()
{
    // The two large files fill 35 and 20 blocks of 2048 bytes, which takes the image well past the
    // volume descriptor in sector 16.
    return velmora::test::make_iso({{"SYSTEM.CNF", "BOOT = cdrom:\\MAIN.EXE;1\n"},
                                    {"MAIN.EXE", std::string(70000, 'e')},
                                    {"DATA/LEVEL.BIN", std::string(40000, 'l')}},
                                   "DONOR");
}

}  // namespace

TEST(ModMedia, PlainFilesNeedTheExactSizeAndDigest)
{
    TempDir dir;
    const Bytes data = random_bytes(5000, 1);
    const fs::path file = dir / "donor.bin";
    velmora::test::write_bytes(file, data);
    const std::string sha = hex_sha256(data);
    std::string upper = sha;
    // toupper is undefined for negative values, hence the cast to unsigned char.
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));

    // The unchanged input has to load first, so that the failures below can be put down to what
    // each case alters.
    Loaded ok = load(file, "file", data.size(), sha);
    ASSERT_TRUE(ok.ok) << ok.error;
    EXPECT_EQ(*ok.bytes, data);

    // The cases also fix the order of the checks: size, digest text and format before the disk,
    // then the file size, and the content digest last.
    struct Case {
        const char* name;
        fs::path path;
        std::string format;
        uint64_t size;
        std::string sha;
        std::string message;  // '~' prefix: starts with the rest
    };
    const fs::path missing = dir / "missing.bin";
    const fs::path longer = dir / "longer.bin";
    Bytes plus_one = data;
    plus_one.push_back(0);
    velmora::test::write_bytes(longer, plus_one);
    // Opening a FIFO for reading blocks until a writer appears, and there is none. A loader that
    // opened it would hang the test, so it has to be turned away by the size query.
    const fs::path fifo = dir / "donor.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The upper-case case uses a path that does not exist: getting the digest message and not a
    // filesystem error proves that the file was not looked at. 536870913 is 512 * 1048576 + 1, the
    // first size over the limit.
    const std::vector<Case> cases = {
        {"upper-case digest, file never touched", missing, "file", 5000, upper, "invalid donor size or SHA-256"},
        {"short digest", file, "file", 5000, sha.substr(1), "invalid donor size or SHA-256"},
        {"size 0", file, "file", 0, sha, "invalid donor size or SHA-256"},
        {"size over 512 MiB", file, "file", 536870913, sha, "invalid donor size or SHA-256"},
        {"unknown format", file, "zip", 5000, sha, "unsupported donor media format"},
        {"one byte longer than declared", longer, "file", 5000, sha, "donor file size does not match"},
        {"declared one byte longer", file, "file", 5001, sha, "donor file size does not match"},
        {"missing file", missing, "file", 5000, sha, "~filesystem error: cannot get file size"},
        {"FIFO is not opened", fifo, "file", 5000, sha, "~filesystem error: cannot get file size"},
        {"folder", dir.path(), "file", 5000, sha, "~filesystem error: cannot get file size"},
        {"wrong digest", file, "file", 5000, std::string(64, 'a'), "donor SHA-256 does not match"},
    };
    for (const Case& c : cases) {
        const Loaded got = load(c.path, c.format, c.size, c.sha);
        EXPECT_FALSE(got.ok) << c.name;
        // The filesystem texts go on with details that depend on the path and the system, so only
        // their beginning is compared. rfind with position 0 can match only at the start.
        if (c.message[0] == '~') {
            EXPECT_EQ(got.error.rfind(c.message.substr(1), 0), 0u) << c.name << ": " << got.error;
        } else {
            EXPECT_EQ(got.error, c.message) << c.name;
        }
    }
}

TEST(ModMedia, CartridgeImagesLoadInBigEndianOrderFromAllThreeByteOrders)
{
    TempDir dir;
    // 4096 is a multiple of 4, so the swap loops below stay within the buffer.
    Bytes canonical = random_bytes(4096, 2);
    // The first four bytes tell the loader the byte order, so they must be 80 37 12 40; the rest
    // can stay random.
    canonical[0] = 0x80;
    canonical[1] = 0x37;
    canonical[2] = 0x12;
    canonical[3] = 0x40;
    Bytes swapped16 = canonical, swapped32 = canonical;
    // Swaps the bytes of each pair: 80 37 12 40 becomes 37 80 40 12.
    for (size_t i = 0; i < canonical.size(); i += 2)
        std::swap(swapped16[i], swapped16[i + 1]);
    // Reverses each group of four: 80 37 12 40 becomes 40 12 37 80.
    for (size_t i = 0; i < canonical.size(); i += 4) {
        std::swap(swapped32[i], swapped32[i + 3]);
        std::swap(swapped32[i + 1], swapped32[i + 2]);
    }
    ASSERT_EQ(swapped16[0], 0x37);
    ASSERT_EQ(swapped32[0], 0x40);
    // The digest is that of the big-endian bytes and is used for all three files, so the loader
    // has to convert before it hashes.
    const std::string sha = hex_sha256(canonical);
    for (const auto& [name, image] : {std::pair{"80 37 12 40", canonical}, {"37 80 40 12", swapped16}, {"40 12 37 80", swapped32}}) {
        // The same name and extension serve all three orders, so the loader has to go by the
        // content.
        const fs::path path = dir / "rom.z64";
        velmora::test::write_bytes(path, image);
        const Loaded got = load(path, "n64-rom", image.size(), sha);
        ASSERT_TRUE(got.ok) << name << ": " << got.error;
        EXPECT_EQ(*got.bytes, canonical) << name;
    }

    struct Case {
        const char* name;
        Bytes image;
        std::string message;
    };
    // 12 37 12 40 fits none of the three known beginnings.
    Bytes odd_order = canonical;
    odd_order[0] = 0x12;
    // 60 is a multiple of 4 and is refused all the same, so there is a lower limit besides that
    // rule. 66 is above the limit but leaves a remainder of 2.
    const std::vector<Case> cases = {
        {"63 bytes", Bytes(canonical.begin(), canonical.begin() + 63), "invalid N64 ROM size"},
        {"60 bytes", Bytes(canonical.begin(), canonical.begin() + 60), "invalid N64 ROM size"},
        {"66 bytes, not a multiple of 4", Bytes(canonical.begin(), canonical.begin() + 66), "invalid N64 ROM size"},
        {"unknown byte order", odd_order, "unrecognized N64 ROM byte order"},
    };
    for (const Case& c : cases) {
        const fs::path path = dir / "bad.z64";
        velmora::test::write_bytes(path, c.image);
        // The declared size is the real one, so the refusal cannot come from the plain size
        // comparison.
        const Loaded got = load(path, "n64-rom", c.image.size(), sha);
        EXPECT_EQ(got.error, c.message) << c.name;
    }
}

TEST(ModMedia, DiscDataTrackFromCookedRawAndMultiTrackImages)
{
    TempDir dir;
    const Bytes cooked = test_iso();
    // The cases below patch sector 16, so the image needs at least 17 sectors.
    ASSERT_GE(cooked.size(), 17u * 2048);
    // One size and one digest apply to all four images, because the loader returns the 2048 data
    // bytes of each sector whatever surrounds them.
    const std::string sha = hex_sha256(cooked);
    const uint64_t size = cooked.size();

    const fs::path iso = dir / "donor.iso";
    velmora::test::write_bytes(iso, cooked);
    const fs::path mode2 = dir / "donor_mode2.bin";
    const Bytes raw = velmora::test::wrap_raw(cooked);
    velmora::test::write_bytes(mode2, raw);
    // The same user data in Mode 1 sectors: user data at byte 16.
    Bytes mode1_image = raw;
    // Each raw sector takes 2352 bytes for 2048 bytes of data, hence the two different strides.
    for (size_t s = 0; s < cooked.size() / 2048; ++s) {
        uint8_t* sector = mode1_image.data() + s * 2352;
        // Byte 15 of a raw sector holds its mode, after 12 sync bytes and 3 address bytes. The
        // bytes behind the user data stay as wrap_raw left them.
        sector[15] = 1;
        std::memcpy(sector + 16, cooked.data() + s * 2048, 2048);
    }
    const fs::path mode1 = dir / "donor_mode1.bin";
    velmora::test::write_bytes(mode1, mode1_image);
    // A data track followed by an audio track whose pregap starts where the data ends.
    velmora::test::write_bytes(dir / "track1.bin", raw);
    // 300 sectors are 4 seconds at 75 per second. The pregap from INDEX 00 to INDEX 01 at 00:02:00
    // takes the first 150 of them, and none of the 0x5A bytes may appear in the result.
    velmora::test::write_bytes(dir / "track2.bin", Bytes(2352 * 300, 0x5A));
    const fs::path cue = dir / "donor.cue";
    velmora::test::write_text(cue, "FILE \"track1.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                   "FILE \"track2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n");

    for (const fs::path& path : {iso, mode2, mode1, cue}) {
        const Loaded got = load(path, "psx-disc", size, sha);
        ASSERT_TRUE(got.ok) << path << ": " << got.error;
        // Compared inside EXPECT_TRUE, so a mismatch does not print the whole image.
        EXPECT_TRUE(*got.bytes == cooked) << path;
    }

    // Volume space smaller than the data track.
    Bytes shrunk = cooked;
    const uint32_t volume = uint32_t(cooked.size() / 2048) - 1;
    uint8_t* pvd = shrunk.data() + 16 * 2048;
    // The volume size is stored twice, little-endian in bytes 80 to 83 and big-endian in 84 to 87.
    // Step 0 writes the low byte to 80 and 87. For 0x0123 that gives 23 01 00 00 and 00 00 01 23.
    // Both halves must agree, or this would test the mismatch case instead.
    for (int i = 0; i < 4; ++i) {
        pvd[80 + i] = uint8_t(volume >> (8 * i));
        pvd[87 - i] = uint8_t(volume >> (8 * i));
    }
    const fs::path shrunk_path = dir / "shrunk.iso";
    velmora::test::write_bytes(shrunk_path, shrunk);
    // Volume space fields that disagree with each other.
    Bytes split = cooked;
    // Byte 84 is the top byte of the big-endian half, so now only that half has changed.
    split[16 * 2048 + 84] ^= 1;
    const fs::path split_path = dir / "split.iso";
    velmora::test::write_bytes(split_path, split);
    // Not a volume of 2048-byte blocks.
    Bytes blocks = cooked;
    // The block size starts at byte 128, little-endian first. 2048 is stored as 00 08, and 04 in
    // the second byte makes it 1024.
    blocks[16 * 2048 + 129] = 0x04;
    const fs::path blocks_path = dir / "blocks.iso";
    velmora::test::write_bytes(blocks_path, blocks);
    const fs::path zeros = dir / "zeros.iso";
    // Has the declared length, so only the absent volume descriptor can be the reason for refusing
    // it.
    velmora::test::write_bytes(zeros, Bytes(cooked.size(), 0));
    const fs::path tiny = dir / "tiny.iso";
    // Sectors 0 to 15 and no more, so the file ends exactly where the descriptor would begin.
    velmora::test::write_bytes(tiny, Bytes(cooked.begin(), cooked.begin() + 16 * 2048));
    // A raw image whose first sector is not a data sector.
    Bytes audio_first = raw;
    // Only the first sector loses its mode. The volume descriptor in sector 16 stays intact, so
    // the loader has to check the sectors of the track as well.
    audio_first[15] = 0;
    const fs::path audio_first_path = dir / "audio_first.bin";
    velmora::test::write_bytes(audio_first_path, audio_first);

    struct Case {
        const char* name;
        fs::path path;
        uint64_t size;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"missing image", dir / "missing.iso", size, "cannot open donor disc"},
        {"declared size differs", iso, size + 2048, "donor data-track size does not match"},
        {"volume smaller than the track", shrunk_path, size, "donor data-track size does not match"},
        {"volume size halves differ", split_path, size, "donor data-track size does not match"},
        {"block size 1024", blocks_path, size, "donor disc is not a 2048-byte ISO9660 volume"},
        {"no volume descriptor", zeros, size, "donor disc is not a 2048-byte ISO9660 volume"},
        {"image ends before the volume descriptor", tiny, 16 * 2048, "cannot read donor volume sector"},
        {"non-data sector", audio_first_path, size, "donor volume contains a non-data sector"},
        {"wrong digest", mode2, size, "donor SHA-256 does not match"},
    };
    for (const Case& c : cases) {
        // 64 times f is a well-formed digest, so this case passes the argument check and fails
        // only when the content is compared.
        const Loaded got = load(c.path, "psx-disc", c.size, c.message == "donor SHA-256 does not match" ? std::string(64, 'f') : sha);
        EXPECT_EQ(got.error, c.message) << c.name;
    }
}

// The sizes cover an empty file, both sides of 1 MiB and a larger file that does not end on a MiB
// boundary, where errors at the edge of a read block would show.
TEST(ModMedia, WholeFileDigestMatchesOpenSsl)
{
    TempDir dir;
    const size_t mib = 1048576;
    const size_t large = velmora::test::sized<size_t>(48, 8) * mib + 12345;
    for (size_t size : {size_t(0), mib - 1, mib, mib + 1, large}) {
        const Bytes data = random_bytes(size, uint32_t(size));
        const fs::path path = dir / "hashed.bin";
        velmora::test::write_bytes(path, data);
        uint8_t digest[32];
        // psx_sha256_file returns 0 on success and 1 for each failure below: a missing file, a
        // directory, a FIFO and a null path.
        ASSERT_EQ(psx_sha256_file(path.c_str(), digest), 0) << size;
        uint8_t reference[SHA256_DIGEST_LENGTH];
        SHA256(data.data(), data.size(), reference);
        EXPECT_EQ(std::memcmp(digest, reference, 32), 0) << size;
    }
    uint8_t digest[32];
    EXPECT_EQ(psx_sha256_file((dir / "missing.bin").c_str(), digest), 1);
    EXPECT_EQ(psx_sha256_file(dir.path().c_str(), digest), 1);
    const fs::path fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // As nothing writes to the FIFO, an attempt to read it would not return.
    EXPECT_EQ(psx_sha256_file(fifo.c_str(), digest), 1);
    EXPECT_EQ(psx_sha256_file(nullptr, digest), 1);
}

// The image fingerprint: the whole file for plain images, the data track's file behind a cue
// sheet, a CHD over its raw sectors (the same frames as the track files it was made from).
TEST(ModImageDigest, ImagesAndTheirFailures)
{
    TempDir dir;
    std::string hash = "stale";
    std::string error;
    // An empty path counts as success with an empty hash, and the stale text must still be
    // cleared.
    EXPECT_TRUE(VelmoraV4::sha256_file({}, hash, &error));
    EXPECT_TRUE(hash.empty());

    const Bytes plain = random_bytes(100000, 7);
    velmora::test::write_bytes(dir.path() / "game.exe", plain);
    ASSERT_TRUE(VelmoraV4::sha256_file(dir.path() / "game.exe", hash, &error)) << error;
    EXPECT_EQ(hash, hex_sha256(plain));

    const fs::path cue = velmora::test::write_synthetic_disc(dir.path(), "tiny");
    std::ifstream data(dir.path() / "tiny_data.bin", std::ios::binary), audio(dir.path() / "tiny_a2.bin", std::ios::binary);
    Bytes tracks((std::istreambuf_iterator<char>(data)), std::istreambuf_iterator<char>());
    // Copied before the audio is appended, since the two fingerprints below need the data track
    // alone and both tracks together.
    const Bytes data_track = tracks;
    tracks.insert(tracks.end(), std::istreambuf_iterator<char>(audio), std::istreambuf_iterator<char>());
    ASSERT_TRUE(VelmoraV4::sha256_file(cue, hash, &error)) << error;
    // Behind the cue sheet only the data file is hashed, while the CHD below covers data and
    // audio. The same disc therefore has a different fingerprint in each form.
    EXPECT_EQ(hash, hex_sha256(data_track));
    ASSERT_TRUE(VelmoraV4::sha256_file(velmora::test::chd_fixture("tiny_none.chd"), hash, &error)) << error;
    EXPECT_EQ(hash, hex_sha256(tracks));

    EXPECT_FALSE(VelmoraV4::sha256_file(dir.path() / "missing.bin", hash, &error));
    // hash still held the digest of the CHD, so a failure has to clear it.
    EXPECT_TRUE(hash.empty());
    EXPECT_EQ(error, "cannot fingerprint image: " + (dir.path() / "missing.bin").string());
    // This file exists and can be read but is no CHD, which gives a different message from the
    // missing file above.
    velmora::test::write_bytes(dir.path() / "broken.chd", Bytes(4096, 0x5A));
    EXPECT_FALSE(VelmoraV4::sha256_file(dir.path() / "broken.chd", hash, &error));
    EXPECT_EQ(error, "cannot decode image fingerprint: " + (dir.path() / "broken.chd").string());
}
