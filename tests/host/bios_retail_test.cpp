// BIOS selection with backends of generated BIOS code registered: a size and CRC must match. The
// registry is process-wide and only grows, so this suite has a process of its own and its tests
// run in order; BIOS modules are faked at link time.
#include "host/bios_select.h"

#include "host/host_message.h"
#include "host/host_paths.h"
#include "fake_bios_backend.h"
#include "host_fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace {

namespace fs = std::filesystem;
using host_fixtures::random_bytes;
using host_fixtures::write_bytes;

// Each image in this suite has this size, 512 * 1024, so the CRC alone decides which backend an
// image matches.
constexpr uint32_t kBiosBytes = 524288;

// Switches that a test sets and the __wrap_ functions below read. SetUp puts them back to these
// defaults.
struct ModuleFakes {
    int supported = 0;
    // Null makes the acquire fake fail and report error instead.
    const PsxBiosBackend* acquired = nullptr;
    const char* error = "";
    std::string acquired_path;
} modules;

}  // namespace

extern "C" {
// With the linker's --wrap option, calls to psx_bios_module_supported land here. That works by
// symbol name, hence the extern "C" around these fakes.
int __wrap_psx_bios_module_supported(const char*) { return modules.supported; }
// Nothing ever counts as cached, even after an earlier acquire.
int __wrap_psx_bios_module_is_cached(const char*, const char*) { return 0; }
const PsxBiosBackend* __wrap_psx_bios_module_acquire(const char* path, const char*, int, char* err, size_t err_size)
{
    // Recorded before the outcome is decided, so a failed acquire can be checked for its path too.
    modules.acquired_path = path;
    if (!modules.acquired)
        std::snprintf(err, err_size, "%s", modules.error);
    return modules.acquired;
}
}

namespace {

using FakeBackend = host_fixtures::FakeBiosBackend;

// Different seeds give the two images different contents. These vectors must stay above the
// backends built from them, since globals in one file are initialized in order of definition.
const std::vector<uint8_t> kBuiltinBytes = random_bytes(kBiosBytes, 10);
const std::vector<uint8_t> kRetailBytes = random_bytes(kBiosBytes, 11);
// Static because the registry outlives each test and the tests compare the active backend by
// address.
FakeBackend s_builtin(kBuiltinBytes, "OPENBIOS", 1);
FakeBackend s_retail(kRetailBytes, "SCPH-7777", 0);

// Directories and module fakes are fresh for each test, but the registered backends and
// psx_bios_active carry over from one test to the next.
class BiosRetailTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Messages then go to stderr as "title: text", which is what the tests capture.
        g_headless = 1;
        // Also drops an acquired pointer left by an earlier test, which may point to a backend on
        // that test's stack.
        modules = {};
        root_ = host_fixtures::make_temp_root();
        exe_dir_ = root_ / "velmora";
        fs::create_directories(exe_dir_);
        host_paths_override_exe_dir(exe_dir_);
        bios_set_exe_dir(exe_dir_.string());
        write_bytes(root_ / "builtin.bin", kBuiltinBytes);
        write_bytes(root_ / "retail.bin", kRetailBytes);
        forged_ = random_bytes(kBiosBytes, 12);
        // Random bytes adjusted to a CRC that selection knows as SCPH-1001, so no real image is
        // needed.
        host_fixtures::forge_crc(forged_, 0x37157331u);
        write_bytes(root_ / "scph1001.bin", forged_);
    }
    void TearDown() override
    {
        host_paths_override_exe_dir({});
        fs::remove_all(root_);
    }

    static std::string mismatch_for(const fs::path& file)
    {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(validate_bios_for_launch(file));
        return testing::internal::GetCapturedStderr();
    }

    fs::path root_;
    fs::path exe_dir_;
    std::vector<uint8_t> forged_;
};

// Runs first: the registry holds only the built-in image.
TEST_F(BiosRetailTest, BuiltInOnlyAcceptsItsOwnImage)
{
    ASSERT_EQ(psx_bios_register(&s_builtin.backend), 1);
    EXPECT_EQ(bios_accepted_images(), "(this build ships its own BIOS)");
    ASSERT_TRUE(validate_bios_for_launch(root_ / "builtin.bin"));
    EXPECT_EQ(psx_bios_active, &s_builtin.backend);

    // Any other 512 KiB image is refused: generated code depends on the ROM.
    const std::string err = mismatch_for(root_ / "retail.bin");
    char head[96];
    // The text is 71 characters long with its eight CRC digits, so it fits in head.
    std::snprintf(head, sizeof head, "BIOS Mismatch: That BIOS (524288 bytes, CRC32 %08X) is not an image",
                  s_retail.image.crc32);
    // rfind from position 0 can only match at the start, so this is a prefix check.
    EXPECT_EQ(err.rfind(head, 0), 0u) << err;
    EXPECT_NE(err.find("This build accepts: (this build ships its own BIOS)\n\n"), std::string::npos);
    EXPECT_EQ(psx_bios_active, &s_builtin.backend);
    // The refused image was not registered as a backend of its own.
    EXPECT_EQ(psx_bios_registry_seeded_count(), 1u);
}

TEST_F(BiosRetailTest, RetailBackendsAreMatchedByteForByte)
{
    // Already registered when the suite runs in order, so the result is not checked.
    psx_bios_register(&s_builtin.backend);
    ASSERT_EQ(psx_bios_register(&s_retail.backend), 1);
    // A retail entry replaces the built-in wording, although the built-in image is still accepted
    // below.
    EXPECT_EQ(bios_accepted_images(), "SCPH-7777 (512 KB)");

    ASSERT_TRUE(validate_bios_for_launch(root_ / "retail.bin"));
    EXPECT_EQ(psx_bios_active, &s_retail.backend);
    ASSERT_TRUE(validate_bios_for_launch(root_ / "builtin.bin"));
    EXPECT_EQ(psx_bios_active, &s_builtin.backend);

    // A known retail image without a backend, and modules cannot be built: refused.
    EXPECT_NE(mismatch_for(root_ / "scph1001.bin").find("This build accepts: SCPH-7777 (512 KB)\n\n"),
              std::string::npos);

    fs::path out;
    std::string name;
    // A CRC of 0 accepts any retail match, while another value must equal the file's CRC. Both
    // outputs may be null.
    EXPECT_TRUE(session_bios_candidate_passes(root_ / "retail.bin", 0, &out, &name));
    EXPECT_EQ(out, root_ / "retail.bin");
    EXPECT_EQ(name, "SCPH-7777");
    EXPECT_TRUE(session_bios_candidate_passes(root_ / "retail.bin", s_retail.image.crc32, nullptr, nullptr));
    EXPECT_FALSE(session_bios_candidate_passes(root_ / "retail.bin", s_retail.image.crc32 ^ 1, nullptr, nullptr));
    // Valid for launch, as shown above, yet never a session candidate because it is the built-in
    // image.
    EXPECT_FALSE(session_bios_candidate_passes(root_ / "builtin.bin", 0, nullptr, nullptr));
    EXPECT_FALSE(session_bios_candidate_passes(root_ / "missing.bin", 0, nullptr, nullptr));
    EXPECT_FALSE(session_bios_candidate_passes(fs::path(), 0, nullptr, nullptr));
}

TEST_F(BiosRetailTest, DiscoveryAdoptsRetailImagesNeverTheBuiltInOne)
{
    psx_bios_register(&s_builtin.backend);
    psx_bios_register(&s_retail.backend);
    // The built-in image matches a backend but is not adopted; the forged SCPH-1001 has no backend
    // and modules cannot be built.
    write_bytes(exe_dir_ / "bios" / "SCPH1001.BIN", kBuiltinBytes);
    // Differs from the file above only in case, so both exist only on a case-sensitive file
    // system.
    write_bytes(exe_dir_ / "bios" / "scph1001.bin", forged_);
    EXPECT_EQ(discover_retail_bios_near(nullptr), fs::path());

    // Contents decide, not the name: these bytes match the SCPH-7777 backend despite the SCPH-1001
    // file name.
    write_bytes(exe_dir_ / "system" / "SCPH-1001.BIN", kRetailBytes);
    EXPECT_EQ(discover_retail_bios_near(nullptr), exe_dir_ / "system" / "SCPH-1001.BIN");

    // With modules buildable, a known retail image qualifies even without a backend.
    modules.supported = 1;
    // The forged image in "bios" now wins over the one in "system", which still qualifies.
    EXPECT_EQ(discover_retail_bios_near(nullptr), exe_dir_ / "bios" / "scph1001.bin");
}

TEST_F(BiosRetailTest, KnownRetailImagesAreBuiltOnFirstUse)
{
    psx_bios_register(&s_builtin.backend);
    psx_bios_register(&s_retail.backend);
    modules.supported = 1;
    // Registered backends are listed first, then the known models that would have to be built.
    EXPECT_EQ(bios_accepted_images(), "SCPH-7777 (512 KB), SCPH-1001 (512 KB, built on first use), "
                                      "SCPH-5500 (512 KB, built on first use), SCPH-5501 (512 KB, built on first "
                                      "use), SCPH-5552 (512 KB, built on first use)");

    // acquired is still null from SetUp, so the build fails and this text must appear inside the
    // message.
    modules.error = "no shipped profile matches this image (size/CRC)";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(validate_bios_for_launch(root_ / "scph1001.bin"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Preparing your BIOS: SCPH-1001 is not part of this build, so it will be compiled from your own image "
              "now. This happens once and can take a minute; the game starts when it finishes.\n"
              "BIOS Not Prepared: Could not build a backend for this BIOS: no shipped profile matches this image "
              "(size/CRC)\n\nSee the log beside the executable. Clear the BIOS field to play on the bundled "
              "OpenBIOS.\n");
    EXPECT_EQ(modules.acquired_path, (root_ / "scph1001.bin").string());

    std::vector<uint8_t> forged = forged_;
    // Made from the same bytes as scph1001.bin, so its size and CRC agree with the file being
    // validated.
    FakeBackend built(forged, "SCPH-1001", 0);
    modules.acquired = &built.backend;
    testing::internal::CaptureStderr();
    // EXPECT rather than ASSERT: a fatal failure would return before the last line and leave
    // psx_bios_active pointing at a destroyed backend.
    EXPECT_TRUE(validate_bios_for_launch(root_ / "scph1001.bin"));
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Preparing your BIOS: SCPH-1001 is not part", 0), 0u);
    EXPECT_EQ(psx_bios_active, &built.backend);
    psx_bios_activate(&s_builtin.backend);  // the fake lives on this stack frame
}

}  // namespace
