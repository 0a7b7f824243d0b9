// The launcher's BIOS check and preparation with backends of generated BIOS code registered, so a
// user's image must be compiled in or buildable as a module. The registry only grows: this suite
// has a process of its own and its tests run in order. BIOS modules are faked at link time.
#include "host/launcher_adapter.h"

#include "host/bios_select.h"
#include "host/host_paths.h"
#include "host/host_state.h"
#include "host/launcher_records.h"
#include "psx/bios_module.h"
#include "fake_bios_backend.h"
#include "host_fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using host_fixtures::random_bytes;
using host_fixtures::write_bytes;

constexpr uint32_t kBiosBytes = 524288;

struct ModuleFakes {
    int supported = 0;
    int cached = 0;
    const PsxBiosBackend* acquired = nullptr;
    std::string acquired_path;
    PsxBiosModuleProgressFn progress = nullptr;
    void* progress_ctx = nullptr;
} modules;

}  // namespace

extern "C" {
int __wrap_psx_bios_module_supported(const char*) { return modules.supported; }
int __wrap_psx_bios_module_is_cached(const char*, const char*) { return modules.cached; }
void __wrap_psx_bios_module_set_progress(PsxBiosModuleProgressFn fn, void* ctx)
{
    modules.progress = fn;
    modules.progress_ctx = ctx;
}
const PsxBiosBackend* __wrap_psx_bios_module_acquire(const char* path, const char*, int build, char* err,
                                                     size_t err_size)
{
    modules.acquired_path = path;
    if (modules.progress)
        modules.progress(modules.progress_ctx, 0.5f, "compiling");
    if (!modules.acquired || !build)
        std::snprintf(err, err_size, "%s", "the toolchain failed");
    return build ? modules.acquired : nullptr;
}
}

namespace {

using FakeBackend = host_fixtures::FakeBiosBackend;

const std::vector<uint8_t> kBuiltinBytes = random_bytes(kBiosBytes, 30);
const std::vector<uint8_t> kRetailBytes = random_bytes(kBiosBytes, 31);
FakeBackend s_builtin(kBuiltinBytes, "OPENBIOS", 1);
FakeBackend s_retail(kRetailBytes, "SCPH-7777", 0);

std::vector<uint8_t> bios_with_crc(uint32_t crc, uint32_t seed)
{
    std::vector<uint8_t> bytes = random_bytes(kBiosBytes, seed);
    host_fixtures::forge_crc(bytes, crc);
    return bytes;
}

class LauncherBiosRegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        modules = {};
        root_ = host_fixtures::make_temp_root();
        exe_dir_ = root_ / "velmora";
        fs::create_directories(exe_dir_);
        host_paths_override_exe_dir(exe_dir_);
        g_lnch_argv0 = (exe_dir_ / "velmora").string();
        g_lnch_can_regen = 0;
        s_openbios_allowed = 0;
        write_bytes(root_ / "builtin.bin", kBuiltinBytes);
        write_bytes(root_ / "retail.bin", kRetailBytes);
        write_bytes(root_ / "scph1001.bin", bios_with_crc(0x37157331u, 32));
        write_bytes(root_ / "scph5500.bin", bios_with_crc(0xFF3EEB8Cu, 33));
        write_bytes(root_ / "unknown.bin", random_bytes(kBiosBytes, 34));
        write_bytes(root_ / "half.bin", random_bytes(kBiosBytes / 2, 35));
    }
    void TearDown() override
    {
        host_paths_override_exe_dir({});
        fs::remove_all(root_);
    }

    RecompLauncherCBiosVerify verify(const std::string& file) const
    {
        RecompLauncherCBiosVerify v;
        std::memset(&v, 0x5A, sizeof v);
        EXPECT_EQ(ae_bios_verify(file.empty() ? "" : (root_ / file).c_str(), &v), 1);
        return v;
    }

    fs::path root_;
    fs::path exe_dir_;
};

std::string crc_text(const std::vector<uint8_t>& bytes)
{
    char text[160];
    std::snprintf(text, sizeof text, "CRC32 %08X (this build expects SCPH-1001, CRC32 37157331).",
                  crc32_compute(bytes.data(), bytes.size()));
    return text;
}

constexpr const char* kNotAddable = "This BIOS is not compiled into this build and cannot be added to it. Use one "
                                    "this build accepts, or clear the field for OpenBIOS.";

// Runs first: only the bundled OpenBIOS is compiled in.
TEST_F(LauncherBiosRegistryTest, BundledOnlyBuildRefusesAnyOtherImage)
{
    ASSERT_EQ(psx_bios_register(&s_builtin.backend), 1);
    ASSERT_FALSE(bios_runs_any_image());
    RecompLauncherCBiosVerify v = verify("retail.bin");
    EXPECT_EQ(v.ok, 0);
    EXPECT_STREQ(v.message, "This build runs its bundled OpenBIOS only; a retail BIOS cannot be selected. Clear the "
                            "BIOS field to play.");

    // No BIOS chosen: the bundled one plays when the game allows it.
    v = verify("");
    EXPECT_EQ(v.ok, 0);
    EXPECT_STREQ(v.message, "BIOS required (SCPH1001.BIN).");
    s_openbios_allowed = 1;
    v = verify("");
    EXPECT_EQ(v.ok, 1);
    EXPECT_STREQ(v.message, "Using bundled OpenBIOS.");

    // A build that can regenerate looks at the file after all.
    g_lnch_can_regen = 1;
    v = verify("builtin.bin");
    EXPECT_EQ(v.ok, 1);
    EXPECT_EQ(v.mismatch, 1);
    EXPECT_EQ(std::string(v.message), crc_text(kBuiltinBytes));
    v = verify("unknown.bin");
    EXPECT_EQ(v.ok, 0);
    EXPECT_EQ(v.needs_prepare, 1);
    EXPECT_STREQ(v.message,
                 "This BIOS is not compiled into the current build. Generate & rebuild to switch (or use OpenBIOS).");
}

TEST_F(LauncherBiosRegistryTest, RetailBackendAndModulesDecideTheImage)
{
    ASSERT_EQ(psx_bios_register(&s_retail.backend), 1);
    RecompLauncherCBiosVerify v = verify("retail.bin");
    EXPECT_EQ(v.ok, 1);
    EXPECT_EQ(v.mismatch, 1);
    EXPECT_EQ(v.needs_prepare, 0);
    EXPECT_EQ(std::string(v.message), crc_text(kRetailBytes));

    // Neither compiled in nor buildable.
    for (const char* file : {"unknown.bin", "scph1001.bin"}) {
        v = verify(file);
        EXPECT_EQ(v.ok, 0) << file;
        EXPECT_EQ(v.needs_prepare, 0) << file;
        EXPECT_STREQ(v.message, kNotAddable) << file;
    }
    EXPECT_EQ(verify("scph1001.bin").mismatch, 0);
    EXPECT_EQ(verify("unknown.bin").mismatch, 1);
    v = verify("half.bin");
    EXPECT_STREQ(v.message, "BIOS must be exactly 524288 bytes (got 262144). Use SCPH1001.BIN.");

    // Modules: a known image is prepared once, then ready; its checksum is no mismatch.
    modules.supported = 1;
    const struct {
        const char* file;
        int cached, ok, needs_prepare;
        const char* message;
    } cases[] = {
        {"scph1001.bin", 0, 0, 1,
         "SCPH-1001 (CRC OK). Prepare it once for this build (about a minute); then it is ready every launch."},
        {"scph1001.bin", 1, 1, 0, "SCPH-1001 (CRC OK, ready)."},
        {"scph5500.bin", 0, 0, 1,
         "SCPH-5500 (CRC OK). Prepare it once for this build (about a minute); then it is ready every launch."},
        {"unknown.bin", 0, 0, 0, kNotAddable},
    };
    for (const auto& c : cases) {
        modules.cached = c.cached;
        v = verify(c.file);
        EXPECT_EQ(v.ok, c.ok) << c.file;
        EXPECT_EQ(v.needs_prepare, c.needs_prepare) << c.file;
        EXPECT_EQ(v.mismatch, std::string(c.file) == "unknown.bin" ? 1 : 0) << c.file;
        EXPECT_STREQ(v.message, c.message) << c.file;
    }
}

void record_progress(void* ctx, float fraction, const char* text)
{
    auto* lines = static_cast<std::vector<std::string>*>(ctx);
    char line[96];
    std::snprintf(line, sizeof line, "%.2f %s", double(fraction), text ? text : "");
    lines->push_back(line);
}

TEST_F(LauncherBiosRegistryTest, PreparationForwardsProgressAndReportsFailure)
{
    std::vector<std::string> lines;
    char err[128] = "junk";
    modules.acquired = &s_retail.backend;
    ASSERT_EQ(ae_bios_prepare((root_ / "scph1001.bin").c_str(), err, sizeof err, record_progress, &lines), 1);
    EXPECT_STREQ(err, "");
    EXPECT_EQ(modules.acquired_path, (root_ / "scph1001.bin").string());
    EXPECT_EQ(lines, (std::vector<std::string>{"0.50 compiling", "1.00 BIOS ready."}));
    EXPECT_EQ(modules.progress, nullptr);  // the sink is removed again

    lines.clear();
    modules.acquired = nullptr;
    EXPECT_EQ(ae_bios_prepare((root_ / "scph1001.bin").c_str(), err, sizeof err, record_progress, &lines), 0);
    EXPECT_STREQ(err, "the toolchain failed");
    EXPECT_EQ(lines, (std::vector<std::string>{"0.50 compiling"}));
    EXPECT_EQ(ae_bios_prepare((root_ / "scph1001.bin").c_str(), err, sizeof err, nullptr, nullptr), 0);

    EXPECT_EQ(ae_bios_prepare("", err, sizeof err, record_progress, &lines), 0);
    EXPECT_STREQ(err, "No BIOS selected.");
}

}  // namespace
