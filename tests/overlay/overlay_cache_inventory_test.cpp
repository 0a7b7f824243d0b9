// The inventory switch is read once per process, so this suite sets it before any scan.
#include "psx/overlay_cache.h"

#include "../temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

TEST(OverlayCacheInventory, ListsEveryIndexedModule)
{
    ::setenv("PSX_OVERLAY_CACHE_INVENTORY", "1", 1);
    TempDir t;
    overlay_cache_configure(t.path.c_str(), "GAME", 0);
    char dir[OVERLAY_PATH_MAX];
    ASSERT_EQ(overlay_cache_tier_dir("tcc", dir, sizeof dir), 1);
    const fs::path d = dir;
    fs::create_directories(d / "seg-kseg1");
    // Both directories get an ABI marker because the module files here are empty and could not be
    // loaded for an ABI check.
    std::ofstream(d / ".abi_00000022.ok");
    std::ofstream(d / "seg-kseg1/.abi_00000022.ok");
    std::ofstream(d / "00010000_00000001.so");
    // The two F records give this module functions=2 in the listing; the other module has no
    // manifest and is listed with 0.
    std::ofstream(d / "00010000_00000001.ranges") << "F 80010000 0\nR 80010000 8\nF 80010004 0\nR 80010004 4\n";
    std::ofstream(d / "00010000_00000001.resident") << "velmora bios resident shard v1";
    std::ofstream(d / "seg-kseg1/000A0000_00000002.so");
    // Capture starts just before the scan, so the comparison covers the scan's own stderr text, in
    // full and in listing order.
    testing::internal::CaptureStderr();
    scan_cache_dir();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "overlay cache scan: 2 shared library file(s) indexed [arch=linux-x64]\n"
              "  [0] 00010000_00000001.so (region=0x00010000, functions=2, BIOS-resident)\n"
              "  [1] 000A0000_00000002.so (region=0x000A0000, functions=0)\n");
    overlay_cache_forget_all();
}

}  // namespace
