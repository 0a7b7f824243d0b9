// A user's BIOS image, chosen as a file, becomes the active backend and runs from the reset vector.
#include "host/bios_select.h"

#include "core_session.h"
#include "host/host_message.h"
#include "host_fixtures.h"
#include "psx/memory.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

namespace fs = std::filesystem;

TEST(BiosBoot, UserImageIsActivatedAndRunsFromTheResetVector)
{
    g_headless = 1;
    const fs::path root = host_fixtures::make_temp_root();
    // ORI v0, zero, 0x1234 / JR zero / NOP, then bytes no build was made from.
    std::vector<uint8_t> rom = host_fixtures::random_bytes(524288, 20);
    const uint32_t code[3] = {0x34021234, 0x00000008, 0};
    std::memcpy(rom.data(), code, sizeof code);
    host_fixtures::write_bytes(root / "my bios.bin", rom);

    static CPUState ctx;
    velmora::tools::core_session_reset(&ctx, {});
    ASSERT_TRUE(validate_bios_for_launch(root / "my bios.bin"));
    EXPECT_TRUE(psx_bios_backend_is_user_image(psx_bios_active));
    EXPECT_EQ(psx_bios_image.size, 524288u);
    EXPECT_EQ(psx_bios_image.crc32, crc32_compute(rom.data(), rom.size()));

    memory_init((root / "my bios.bin").c_str());
    EXPECT_EQ(psx_bios_image.image_wordsum, memory_get_bios_checksum());
    ctx.pc = 0xBFC00000;
    velmora::tools::core_session_run(&ctx);
    EXPECT_EQ(ctx.gpr[2], 0x1234u);
    fs::remove_all(root);
}

}  // namespace
