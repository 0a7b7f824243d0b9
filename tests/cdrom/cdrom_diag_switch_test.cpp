// The drive's environment switches are read once: switching them on after the first stream start
// and the first DMA word changes nothing. This program starts with both unset.
#include "cdrom_harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace velmora::test;

namespace {

void read_one_word()
{
    cd_setloc(20);
    cd_ack();
    cd_command(0x06);
    cd_ack();
    while (cd_flag() != 1)
        g_cd.advance_to_next_event();
    cd_ack();
    cd_request(0x80);
    cdrom_dma_read();
}

TEST(CdDiagSwitches, ReadOnceAtFirstUse)
{
    g_cd.reset(test_disc().cooked.c_str());
    testing::internal::CaptureStderr();
    read_one_word();
    setenv("PSX_RB_CD_BISECT", "1", 1);
    setenv("PSX_CD_DMA_TRACE", "1", 1);
    cd_command(0x09);
    cd_ack();
    g_cd.advance(3 * k1x);
    cd_ack();
    read_one_word();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const CdromTraceRecord* tr = nullptr;
    const uint64_t n = cdrom_debug_get_trace(&tr);
    for (uint64_t i = 0; i < n; ++i)
        EXPECT_NE(tr[i].kind, 'D') << i;
    unsetenv("PSX_RB_CD_BISECT");
    unsetenv("PSX_CD_DMA_TRACE");
    cdrom_init(nullptr);
}

}  // namespace
