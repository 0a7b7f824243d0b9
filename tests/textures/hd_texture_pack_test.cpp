/*
 * Tests how a pack is created from a folder and what it answers afterwards. Each test lays out
 * small files with touch() in a temporary folder, calls create(), and compares the result code and
 * error text or the counts, lookups and identity of the new pack. A successful create() hands over
 * a raw pointer, which the tests pass to PackPtr or destroy by hand. The hash tests at the end
 * need no pack and compare the CRC functions with zlib over bytes laid out by hand.
 */
#include "psx/hd_texture_pack.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The default content is one letter, so a file passes as a PNG by its name alone. Binary mode
// keeps line ends as given, which the Hashes.ini test needs for its \r\n lines. An existing file
// is overwritten.
void touch(const fs::path& path, const std::string& text = "x")
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// pack is an owning raw pointer that nothing here frees; it is null after a failure.
struct Created {
    int result;
    HdTexturePack* pack;
    std::string error;
};

Created create(const char* root)
{
    Created c{};
    char error[256];
    // Filling the buffer first means that an empty error after success was put there by the call
    // and was not just left over.
    std::fill(std::begin(error), std::end(error), 'z');
    c.result = hd_texture_pack_create(root, &c.pack, error, sizeof error);
    c.error = error;
    return c;
}

struct PackDeleter {
    void operator()(HdTexturePack* p) const { hd_texture_pack_destroy(p); }
};
using PackPtr = std::unique_ptr<HdTexturePack, PackDeleter>;

// The expected identity: 32-bit FNV-1a over the sorted keys, each as eight bytes with the low byte
// first. A key has the upload CRC in its high half and the CLUT CRC in its low half, so ab-cd is
// 0xAB000000CD and is hashed as CD 00 00 00 AB 00 00 00. Sorting removes the order in which the
// folder was read.
uint32_t fnv1a_keys(std::vector<uint64_t> keys)
{
    std::sort(keys.begin(), keys.end());
    uint32_t h = 0x811C9DC5u;
    for (uint64_t k : keys)
        for (int i = 0; i < 8; ++i) {
            h ^= uint8_t(k >> (8 * i));
            h *= 0x01000193u;
        }
    // 0 is the identity of a null pack, so a hash that comes out as 0 becomes 1.
    return h ? h : 1;
}

HdTexturePackInfo info_of(const HdTexturePack* pack)
{
    HdTexturePackInfo info;
    hd_texture_pack_get_info(pack, &info);
    return info;
}

TEST(HdTexturePackCreate, RootOfNumericPngsReadsHashesIniOfTheParent)
{
    TempDir tmp;
    const fs::path root = tmp.path / "pack";
    touch(root / "1a2b3c4d-0.png");
    touch(root / "notes.txt");
    touch(tmp.path / "Hashes.ini", "1a2b3c4d-0 = from the parent\n");
    // The trailing slash must be gone from the reported root and from the paths built on it.
    const std::string trailing = root.string() + "/";
    const Created c = create(trailing.c_str());
    ASSERT_EQ(c.result, 1) << c.error;
    PackPtr pack(c.pack);
    EXPECT_EQ(c.error, "");
    const HdTexturePackInfo info = info_of(pack.get());
    EXPECT_EQ(std::string(info.root), root.string());
    EXPECT_EQ(std::string(info.replacement_dir), root.string());
    // notes.txt is in the folder but does not count.
    EXPECT_EQ(info.png_files, 1u);
    EXPECT_EQ(info.unique_keys, 1u);
    EXPECT_EQ(info.ambiguous_keys, 0u);
    EXPECT_EQ(info.hashes_ini_keys, 1u);

    HdTexturePackEntry entry;
    ASSERT_EQ(hd_texture_pack_lookup(pack.get(), 0x1a2b3c4d, 0, &entry), 1);
    EXPECT_EQ(entry.upload_crc, 0x1a2b3c4du);
    EXPECT_EQ(entry.clut_crc, 0u);
    EXPECT_EQ(std::string(entry.path), (root / "1a2b3c4d-0.png").string());
    EXPECT_EQ(std::string(entry.value), "from the parent");
    EXPECT_EQ(hd_texture_pack_lookup(pack.get(), 0x1a2b3c4d, 0, nullptr), 1);
    // A lookup needs both halves of the key, while has_texture() below goes by the upload CRC
    // alone. entry still holds the earlier hit, so the null path shows that a miss clears it.
    EXPECT_EQ(hd_texture_pack_lookup(pack.get(), 0x1a2b3c4d, 1, &entry), 0);
    EXPECT_EQ(entry.path, nullptr);
    EXPECT_EQ(hd_texture_pack_has_texture(pack.get(), 0x1a2b3c4d), 1);
    EXPECT_EQ(hd_texture_pack_has_texture(pack.get(), 0x1a2b3c4e), 0);
    EXPECT_EQ(hd_texture_pack_identity(pack.get()), fnv1a_keys({0x1a2b3c4dull << 32}));

    // A Hashes.ini of the root's own wins over the parent's.
    touch(root / "Hashes.ini", "1a2b3c4d-0=own\n");
    // A second pack is created after the root gets its own file; the first one stays alive beside
    // it.
    const Created own = create(root.c_str());
    ASSERT_EQ(own.result, 1) << own.error;
    PackPtr own_pack(own.pack);
    ASSERT_EQ(hd_texture_pack_lookup(own_pack.get(), 0x1a2b3c4d, 0, &entry), 1);
    EXPECT_EQ(std::string(entry.value), "own");
}

// With no numeric PNG in the root itself, a Hashes.ini there sends the search to a subfolder whose
// name ends in -texture-replacements in any letter case.
TEST(HdTexturePackCreate, HashesIniChoosesTheOneReplacementFolder)
{
    TempDir tmp;
    touch(tmp.path / "Hashes.ini", "");
    touch(tmp.path / "Game-Texture-Replacements" / "AB-cd.png");
    touch(tmp.path / "Game-Texture-Replacements" / "deep" / "12-34.png");  // not recursive
    fs::create_directories(tmp.path / "other");
    Created c = create(tmp.path.c_str());
    // The inner scope frees the first pack before c is used again.
    ASSERT_EQ(c.result, 1) << c.error;
    {
        PackPtr pack(c.pack);
        const HdTexturePackInfo info = info_of(pack.get());
        EXPECT_EQ(std::string(info.replacement_dir), (tmp.path / "Game-Texture-Replacements").string());
        EXPECT_EQ(info.png_files, 1u);
        EXPECT_EQ(hd_texture_pack_lookup(pack.get(), 0xAB, 0xCD, nullptr), 1);
        EXPECT_EQ(hd_texture_pack_lookup(pack.get(), 0x12, 0x34, nullptr), 0);
    }
    // A link to a folder counts as a folder; two matches fail.
    fs::create_directory_symlink(tmp.path / "other", tmp.path / "b-TEXTURE-REPLACEMENTS");
    // The link's target holds no PNG, but its name alone makes it a second candidate, and the pack
    // refuses to choose.
    c = create(tmp.path.c_str());
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.pack, nullptr);
    EXPECT_EQ(c.error, "pack root must contain exactly one *-texture-replacements directory");

    // The bare suffix is a name that ends in it.
    TempDir bare;
    touch(bare.path / "Hashes.ini", "");
    touch(bare.path / "-texture-replacements" / "1-2.png");
    // Without the leading hyphen this folder is no candidate, so exactly one remains.
    touch(bare.path / "texture-replacements" / "3-4.png");
    c = create(bare.path.c_str());
    ASSERT_EQ(c.result, 1) << c.error;
    PackPtr pack(c.pack);
    EXPECT_EQ(std::string(info_of(pack.get()).replacement_dir), (bare.path / "-texture-replacements").string());
}

// Names are compared as numbers: case, leading zeros and the case of the extension do not matter,
// so the first two files are one key. Such a key counts as ambiguous and not as unique, its lookup
// gives 2 with no path, and yet has_texture() still reports it.
TEST(HdTexturePackCreate, KeysOfOneTextAreAmbiguous)
{
    TempDir tmp;
    touch(tmp.path / "1A2B3C4D-0.PNG");
    touch(tmp.path / "1a2b3c4d-00000000.png");
    touch(tmp.path / "5-6.png");
    const Created c = create(tmp.path.c_str());
    ASSERT_EQ(c.result, 1) << c.error;
    PackPtr pack(c.pack);
    const HdTexturePackInfo info = info_of(pack.get());
    EXPECT_EQ(info.png_files, 3u);
    EXPECT_EQ(info.ambiguous_keys, 1u);
    EXPECT_EQ(info.unique_keys, 1u);
    HdTexturePackEntry entry;
    EXPECT_EQ(hd_texture_pack_lookup(pack.get(), 0x1a2b3c4d, 0, &entry), 2);
    EXPECT_EQ(entry.path, nullptr);
    EXPECT_EQ(hd_texture_pack_has_texture(pack.get(), 0x1a2b3c4d), 1);
    // The ambiguous key enters the identity once, not once per file.
    EXPECT_EQ(hd_texture_pack_identity(pack.get()), fnv1a_keys({0x1a2b3c4dull << 32, 0x500000006ull}));
}

// A valid name is two groups of one to eight hex digits with a single hyphen between them, then
// .png in any case, and nothing more. Each name sits alone in its folder, so one wrong decision
// turns success into failure or the reverse.
TEST(HdTexturePackCreate, OnlyKeyTextNamesArePngsOfThePack)
{
    struct Case {
        const char* name;
        bool numeric;
    };
    const Case cases[] = {
        {"12345678-9abcdef0.png", true}, {"0-0.png", true},          {"Ff-fF.Png", true},
        {"123456789-0.png", false},      {"0-123456789.png", false}, {"1-2-3.png", false},
        {"-1.png", false},               {"1-.png", false},          {"1 -2.png", false},
        {"1- 2.png", false},             {"1-2.jpg", false},         {"1-2.png.bak", false},
        {"12.png", false},               {"g-1.png", false},         {".png", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        touch(tmp.path / "Hashes.ini", "");
        touch(tmp.path / "x-texture-replacements" / c.name);
        const Created made = create(tmp.path.c_str());
        if (c.numeric) {
            EXPECT_EQ(made.result, 1) << made.error;
            // No PackPtr takes this pack, so it is destroyed here.
            hd_texture_pack_destroy(made.pack);
        } else {
            EXPECT_EQ(made.result, 0);
            EXPECT_EQ(made.error, "replacement directory has no numeric PNGs");
        }
    }
    // A directory with a numeric name is no PNG file.
    TempDir dir;
    fs::create_directories(dir.path / "1-2.png");
    EXPECT_EQ(create(dir.path.c_str()).error, "no numeric PNGs or Hashes.ini + replacement directory found");
}

TEST(HdTexturePackCreate, HashesIniLinesFollowTheRules)
{
    TempDir tmp;
    touch(tmp.path / "1a-2.png");
    touch(tmp.path / "3-4.png");
    // Two keys remain. 1a-2 occurs twice, the second time as 1A-02, and the later line wins with
    // its blanks and \r trimmed. 3-4 counts with an empty value. Comments, the section, lines
    // without a valid key and 9-9, which has no PNG, add nothing.
    touch(tmp.path / "Hashes.ini",
          "; 3-4=commented out\n"
          "[Section]\r\n"
          "1a-2 = some text\n"
          "  # 3-4 = comment\n"
          "3-4 =\n"
          "no equals here\n"
          "bad key = x\n"
          "9-9=no png for this key\n"
          "\t1A-02=later text \r\n");
    const Created c = create(tmp.path.c_str());
    ASSERT_EQ(c.result, 1) << c.error;
    PackPtr pack(c.pack);
    EXPECT_EQ(info_of(pack.get()).hashes_ini_keys, 2u);
    HdTexturePackEntry entry;
    ASSERT_EQ(hd_texture_pack_lookup(pack.get(), 0x1a, 2, &entry), 1);
    EXPECT_EQ(std::string(entry.value), "later text");
    ASSERT_EQ(hd_texture_pack_lookup(pack.get(), 3, 4, &entry), 1);
    EXPECT_EQ(std::string(entry.value), "");
}

TEST(HdTexturePackCreate, FailuresNameTheirReason)
{
    TempDir tmp;
    touch(tmp.path / "file");
    fs::create_directories(tmp.path / "empty");
    fs::create_directories(tmp.path / "ini_only");
    touch(tmp.path / "ini_only" / "Hashes.ini", "");
    fs::create_directories(tmp.path / "ini_only" / "plain");
    fs::create_directories(tmp.path / "no_pngs");
    touch(tmp.path / "no_pngs" / "Hashes.ini", "");
    touch(tmp.path / "no_pngs" / "a-texture-replacements" / "readme.txt");

    ::unsetenv("VELMORA_HD_TEXTURE_ROOT");
    struct Case {
        std::string root;
        const char* error;
    };
    // An empty root falls back to the environment variable, so the first case depends on its
    // having been unset above.
    const std::vector<Case> cases = {
        {"", "HD asset root is unset (VELMORA_HD_TEXTURE_ROOT)"},
        {(tmp.path / "file").string(), "HD asset root is not a directory"},
        {(tmp.path / "missing").string(), "HD asset root is not a directory"},
        {(tmp.path / "empty").string(), "no numeric PNGs or Hashes.ini + replacement directory found"},
        {(tmp.path / "ini_only").string(), "pack root must contain exactly one *-texture-replacements directory"},
        {(tmp.path / "no_pngs").string(), "replacement directory has no numeric PNGs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root);
        const Created made = create(c.root.c_str());
        EXPECT_EQ(made.result, 0);
        EXPECT_EQ(made.pack, nullptr);
        EXPECT_EQ(made.error, c.error);
    }
    EXPECT_EQ(create(nullptr).error, "HD asset root is unset (VELMORA_HD_TEXTURE_ROOT)");

    char error[8];
    // Eight bytes hold seven characters of the message and the terminator. A null buffer of size 0
    // is accepted as well.
    EXPECT_EQ(hd_texture_pack_create(tmp.path.c_str(), nullptr, error, sizeof error), 0);
    EXPECT_STREQ(error, "out_pac");
    EXPECT_EQ(hd_texture_pack_create(tmp.path.c_str(), nullptr, nullptr, 0), 0);
    // A non-null start value, used as a mark and not dereferenced, shows that a failure resets the
    // pointer. With room for one byte the error is just the terminator, which replaces the q.
    HdTexturePack* pack = reinterpret_cast<HdTexturePack*>(&error);
    error[0] = 'q';
    EXPECT_EQ(hd_texture_pack_create((tmp.path / "file").c_str(), &pack, error, 1), 0);
    EXPECT_EQ(pack, nullptr);
    EXPECT_EQ(error[0], '\0');
}

TEST(HdTexturePackCreate, EnvironmentNamesTheRootWhenNoneIsGiven)
{
    TempDir tmp;
    touch(tmp.path / "7-8.png");
    ::setenv("VELMORA_HD_TEXTURE_ROOT", tmp.path.c_str(), 1);
    // The variable is removed straight after this call, before an assertion can end the test and
    // leave it set for later ones.
    const Created c = create("");
    ::unsetenv("VELMORA_HD_TEXTURE_ROOT");
    ASSERT_EQ(c.result, 1) << c.error;
    PackPtr pack(c.pack);
    EXPECT_EQ(hd_texture_pack_lookup(pack.get(), 7, 8, nullptr), 1);
}

TEST(HdTexturePackCreate, NullPackAnswersNeutrally)
{
    HdTexturePackInfo info;
    std::memset(&info, 0xAB, sizeof info);
    hd_texture_pack_get_info(nullptr, &info);
    EXPECT_EQ(info.root, nullptr);
    EXPECT_EQ(info.png_files, 0u);
    hd_texture_pack_get_info(nullptr, nullptr);
    EXPECT_EQ(hd_texture_pack_identity(nullptr), 0u);
    HdTexturePackEntry entry;
    std::memset(&entry, 0xAB, sizeof entry);
    // -1 tells a missing pack from a missing key, which gives 0; the path is cleared in both
    // cases.
    EXPECT_EQ(hd_texture_pack_lookup(nullptr, 1, 2, &entry), -1);
    EXPECT_EQ(entry.path, nullptr);
    EXPECT_EQ(hd_texture_pack_has_texture(nullptr, 1), 0);
    hd_texture_pack_destroy(nullptr);
}

// The reference value: zlib's CRC-32 with start value 0.
uint32_t zlib_crc(const std::vector<uint8_t>& bytes)
{
    return uint32_t(crc32(0, bytes.data(), uInt(bytes.size())));
}

TEST(HdTextureHash, WordsAreHashedLowByteFirst)
{
    const uint16_t one = 0x0001;
    EXPECT_EQ(hd_texture_crc32_words_le(&one, 1), zlib_crc({0x01, 0x00}));
    // 0x1234 has to be hashed as 34 12, whatever the byte order of the machine. A null pointer or
    // a count of 0 gives 0.
    const uint16_t words[3] = {0x1234, 0xABCD, 0x00FF};
    EXPECT_EQ(hd_texture_crc32_words_le(words, 3), zlib_crc({0x34, 0x12, 0xCD, 0xAB, 0xFF, 0x00}));
    EXPECT_EQ(hd_texture_crc32_words_le(nullptr, 3), 0u);
    EXPECT_EQ(hd_texture_crc32_words_le(words, 0), 0u);
}

TEST(HdTextureHash, ClutWrapsWithinItsRow)
{
    std::vector<uint16_t> vram(1024 * 512);
    // Varied words make a wrap into the next row, or a wrong count, change the hash.
    for (size_t i = 0; i < vram.size(); ++i)
        vram[i] = uint16_t(i * 2654435761u >> 7);
    auto expected = [&](uint32_t x, uint32_t y, uint32_t count) {
        std::vector<uint8_t> bytes;
        for (uint32_t i = 0; i < count; ++i) {
            const uint16_t w = vram[(y & 511) * 1024 + ((x + i) & 1023)];
            bytes.push_back(uint8_t(w));
            bytes.push_back(uint8_t(w >> 8));
        }
        return zlib_crc(bytes);
    };
    // Mode 1 reads 256 entries: 124 from columns 900..1023, then 132 from column 0 of the same
    // row. Mode 0 reads 16, so a start at 1016 splits them 8 and 8.
    EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), 900, 7, 1), expected(900, 7, 256));
    EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), 1016, 480, 0), expected(1016, 480, 16));
    EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), 16, 3, 0), expected(16, 3, 16));
    // Rows past 511 fold back.
    EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), 16, 515, 0), expected(16, 3, 16));
    EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), 16, 3, 2), 0u);
    EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), 16, 3, 3), 0u);
    // One word less than 1024 x 512 is refused, although row 3 lies well inside the buffer.
    EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size() - 1, 16, 3, 0), 0u);
    EXPECT_EQ(hd_texture_hash_clut(nullptr, vram.size(), 16, 3, 0), 0u);
}

}  // namespace
