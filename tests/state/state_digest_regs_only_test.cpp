// PSX_RB_SPU_DIG_REGS_ONLY is read once per process: this file is built twice, with the value "1"
// (SPU RAM left out) and "10" (any other value keeps it in).
#include <gtest/gtest.h>

#include "core_session.h"
#include "psx/spu.h"
#include "psx/state_digest.h"

#include <cstdlib>
#include <cstring>

namespace {

TEST(StateDigestRegsOnly, SpuRamCountsUnlessTheSwitchIsExactlyOne)
{
    ASSERT_EQ(setenv("PSX_RB_SPU_DIG_REGS_ONLY", VELMORA_REGS_ONLY_VALUE, 1), 0);
    static CPUState ctx;
    velmora::tools::core_session_reset(&ctx, {});
    const bool regs_only = std::strcmp(VELMORA_REGS_ONLY_VALUE, "1") == 0;
    const uint32_t spu = netplay_spu_digest(), aux = netplay_aux_digest(), ext = netplay_baseline_ext_digest();
    const uint32_t regs = netplay_spu_regs_digest();
    spu_get_ram_ptr()[0x7FFFF] ^= 0x40;
    EXPECT_EQ(netplay_spu_regs_digest(), regs);
    EXPECT_EQ(netplay_spu_digest() == spu, regs_only);
    EXPECT_EQ(netplay_aux_digest() == aux, regs_only);
    EXPECT_EQ(netplay_baseline_ext_digest() == ext, regs_only);
}

}  // namespace
