// BIOS selection without generated BIOS code: any readable 512 KiB image gets a backend of its own.
#include "host/bios_select.h"

#include "host/host_message.h"
#include "host/host_paths.h"
#include "host_fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

namespace fs = std::filesystem;
using host_fixtures::forge_crc;
using host_fixtures::random_bytes;
using host_fixtures::write_bytes;
using host_fixtures::write_file;

constexpr size_t kBiosBytes = 524288;

class BiosSelectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_headless = 1;
        root_ = host_fixtures::make_temp_root();
        exe_dir_ = root_ / "games" / "velmora";
        fs::create_directories(exe_dir_);
        host_paths_override_exe_dir(exe_dir_);
        bios_set_exe_dir(exe_dir_.string());
    }
    void TearDown() override
    {
        host_paths_override_exe_dir({});
        bios_set_exe_dir("");
        fs::remove_all(root_);
    }

    static std::vector<uint8_t> scph1001_lookalike(uint32_t seed)
    {
        std::vector<uint8_t> bytes = random_bytes(kBiosBytes, seed);
        forge_crc(bytes, 0x37157331u);
        return bytes;
    }

    fs::path root_;
    fs::path exe_dir_;
};

TEST(BiosNames, ModelTokenAndNameMatch)
{
    EXPECT_EQ(VelmoraV4::bios_model_token("/x/scph-1001.bin"), "1001");
    EXPECT_EQ(VelmoraV4::bios_model_token("SCPH1001.BIN"), "SCPH1001");
    EXPECT_EQ(VelmoraV4::bios_model_token("psx-scph1001.bin"), "SCPH1001");
    EXPECT_EQ(VelmoraV4::bios_model_token("scph1001-.bin"), "");

    const struct {
        const char* file;
        const char* token;
        bool matches;
    } cases[] = {
        {"psx-scph1001.bin", "SCPH1001", true},
        {"PSX-SCPH1001.ROM", "SCPH1001", true},
        {"psx-scph1001.img", "SCPH1001", false},
        {"psx-scph1001.bin.bak", "SCPH1001", false},
        {"scph1001-.bin", "", false},  // an empty token never matches
        {"scph5501.bin", "SCPH1001", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VelmoraV4::bios_name_matches(c.file, c.token), c.matches) << c.file;
}

TEST_F(BiosSelectTest, ResolvePathFindsSiblingsUpwardAndKeepsTheUnfound)
{
    write_file(root_ / "dumps" / "psx-scph1001.bin", "x");
    const fs::path missing = root_ / "dumps" / "SCPH1001.BIN";
    EXPECT_EQ(resolve_bios_path(missing.c_str(), nullptr), root_ / "dumps" / "psx-scph1001.bin");

    // A relative value that exists only two folders above the executable's.
    write_file(root_ / "roms" / "mine.bin", "x");
    EXPECT_EQ(resolve_bios_path("roms/mine.bin", nullptr), root_ / "roms" / "mine.bin");

    // Fuzzy upward: same model token in a folder above, or in its "bios" folder.
    write_file(root_ / "games" / "bios" / "my-scph5501.rom", "x");
    EXPECT_EQ(resolve_bios_path("SCPH5501.BIN", nullptr), root_ / "games" / "bios" / "my-scph5501.rom");

    write_file(root_ / "velmora-v4" / "bios" / "openbios.bin", "x");
    EXPECT_EQ(resolve_bios_path("bios/openbios.bin", nullptr), root_ / "velmora-v4" / "bios" / "openbios.bin");

    EXPECT_EQ(resolve_bios_path("nowhere/at-all.bin", nullptr), fs::path("nowhere/at-all.bin"));
    EXPECT_EQ(resolve_bios_path("", nullptr), fs::path());
    EXPECT_EQ(resolve_bios_path(nullptr, nullptr), fs::path());
}

TEST_F(BiosSelectTest, AnyImageOfRomSizeIsActivatedWithItsSizeAndCrc)
{
    const std::vector<uint8_t> a = random_bytes(kBiosBytes, 1);
    const std::vector<uint8_t> b = random_bytes(kBiosBytes, 2);
    write_bytes(root_ / "a.bin", a);
    write_bytes(root_ / "b.bin", b);

    ASSERT_TRUE(validate_bios_for_launch(root_ / "a.bin"));
    ASSERT_NE(psx_bios_active, nullptr);
    EXPECT_EQ(psx_bios_active->image->size, kBiosBytes);
    EXPECT_EQ(psx_bios_active->image->crc32, crc32_compute(a.data(), a.size()));
    EXPECT_EQ(psx_bios_image.crc32, crc32_compute(a.data(), a.size()));
    EXPECT_NE(psx_bios_active->dispatch, nullptr);
    const uint32_t registered = psx_bios_registry_seeded_count();
    EXPECT_EQ(registered, 1u);

    // Every later session validates again: the same backend, never a new registration.
    for (int session = 0; session < 10; ++session)
        ASSERT_TRUE(validate_bios_for_launch(root_ / (session % 2 ? "a.bin" : "b.bin")));
    EXPECT_EQ(psx_bios_registry_seeded_count(), registered);
    EXPECT_EQ(psx_bios_image.crc32, crc32_compute(a.data(), a.size()));
    ASSERT_TRUE(validate_bios_for_launch(root_ / "b.bin"));
    EXPECT_EQ(psx_bios_image.crc32, crc32_compute(b.data(), b.size()));
    EXPECT_EQ(bios_backend_for_file(root_ / "b.bin", nullptr, nullptr), psx_bios_active);
}

TEST_F(BiosSelectTest, OtherFilesAreNamedWithWhatIsWrongWithThem)
{
    // Without generated BIOS code nothing was compiled from an image: the file itself is the cause.
    const std::vector<uint8_t> big = random_bytes(600 * 1024, 3);
    write_bytes(root_ / "big.bin", big);
    write_file(root_ / "empty.bin", "");
    fs::create_directories(root_ / "folder.bin");

    const struct {
        fs::path file;
        std::string cause;
    } cases[] = {
        {root_ / "big.bin", "is 614400 bytes long; a BIOS image is exactly 524288 bytes (512 KB)"},
        {root_ / "empty.bin", "is empty (0 bytes)"},
        {root_ / "folder.bin", "is not a file that can be read"},
        {root_ / "missing.bin", "is not a file that can be read"},
    };
    const PsxBiosBackend* const active = psx_bios_active;
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(validate_bios_for_launch(c.file)) << c.file;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "BIOS Not Usable: The BIOS file\n    " + c.file.string() + "\n" + c.cause +
                           ".\n\nChoose another BIOS file in the launcher, or pass --bios <path>.\n");
        EXPECT_EQ(psx_bios_active, active);
    }
    EXPECT_NE(bios_accepted_images().find("any 512 KB"), std::string::npos);

    uint32_t crc = 0xDEADBEEF;
    uint64_t size = 77;
    EXPECT_EQ(bios_backend_for_file(root_ / "missing.bin", &crc, &size), nullptr);
    EXPECT_EQ(crc, 0xDEADBEEFu);  // untouched when the file cannot be opened
    EXPECT_EQ(size, 77u);
    EXPECT_EQ(bios_backend_for_file(root_ / "big.bin", &crc, &size), nullptr);
    EXPECT_EQ(size, 614400u);
    EXPECT_EQ(crc, crc32_compute(big.data(), big.size()));
}

TEST_F(BiosSelectTest, DiscoveryPrefersTheBiosFolderAndTheNearestDirectory)
{
    const std::vector<uint8_t> retail = scph1001_lookalike(4);
    ASSERT_EQ(crc32_compute(retail.data(), retail.size()), 0x37157331u);
    EXPECT_EQ(discover_retail_bios_near(nullptr), fs::path());

    // Above the executable's folder: found when nothing nearer is.
    write_bytes(root_ / "games" / "firmware" / "scph-1001.bin", retail);
    EXPECT_EQ(discover_retail_bios_near(nullptr), root_ / "games" / "firmware" / "scph-1001.bin");

    // Any image in the executable's folder wins over one above it; an image of another CRC is passed by.
    write_bytes(exe_dir_ / "bios" / "SCPH1001.BIN", random_bytes(kBiosBytes, 5));
    write_bytes(exe_dir_ / "SCPH1001.BIN", retail);
    EXPECT_EQ(discover_retail_bios_near(nullptr), exe_dir_ / "SCPH1001.BIN");

    // The "bios" folder comes before the folder itself.
    write_bytes(exe_dir_ / "bios" / "scph1001.bin", retail);
    EXPECT_EQ(discover_retail_bios_near(nullptr), exe_dir_ / "bios" / "scph1001.bin");

    // A user's image activated for a session does not change what discovery adopts.
    write_bytes(root_ / "mine.bin", random_bytes(kBiosBytes, 6));
    ASSERT_TRUE(validate_bios_for_launch(root_ / "mine.bin"));
    EXPECT_EQ(discover_retail_bios_near(nullptr), exe_dir_ / "bios" / "scph1001.bin");

    // An image activated end to end from the discovered file.
    ASSERT_TRUE(validate_bios_for_launch(discover_retail_bios_near(nullptr)));
    EXPECT_EQ(psx_bios_image.crc32, 0x37157331u);
    EXPECT_EQ(psx_bios_image.size, kBiosBytes);
}

}  // namespace
