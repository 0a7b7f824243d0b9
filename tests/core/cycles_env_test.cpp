// The guest-time switches are read once, so each process sees one value: this process sets every
// variable before first use and checks the parsing rule of each.
#include "psx/cycles.h"

#include "psx/cpu_state.h"
#include "support/fake_time_devices.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace velmora::test {
namespace {

TEST(GuestTimeSwitches, EachVariableFollowsItsRule)
{
    setenv("PSX_LOAD_DELAY", "0x", 1);            // off only when it starts with 0
    setenv("PSX_MMIO_WAIT", "false", 1);          // anything else is on
    setenv("PSX_ICACHE", "0", 1);
    setenv("PSX_POLL_PROOF", "3 cycles", 1);      // atoi
    setenv("PSX_EVENT_STEP_CONSERVATIVE", "1yes", 1);
    setenv("PSX_GCP_PERIOD", "0x200", 1);         // strtoul, base 0
    setenv("PSX_GCS_BATCH", "", 1);               // set but not "1": off

    reset_guest_time_on_fakes();
    g_psx_load_delay = g_psx_mmio_wait = g_psx_poll_proof = -1;
    EXPECT_EQ(psx_load_delay_enabled(), 0);
    EXPECT_EQ(psx_icache_enabled(), 0);
    psx_icache_reset();
    EXPECT_EQ(g_psx_icache_active, 0);
    EXPECT_EQ(guest_cycle_profile_install(), 0x200u);
    EXPECT_EQ(psx_guest_cycle_scale_batch_from_env(1), 0);
    g_event_step_conservative = 0;
    psx_event_step_conservative_env_init();
    EXPECT_EQ(g_event_step_conservative, 1);
    g_event_step_conservative = 0;

    CPUState c;
    psx_cpu_reset(&c);
    c.read_fudge = 0;
    const uint64_t t0 = psx_get_cycle_count();
    psx_cyc_readmem(&c, 0x1F801810, 4, 2, 1);  // GPU: the I/O wait applies
    EXPECT_EQ(g_psx_mmio_wait, 1);
    psx_cyc_readmem(&c, 0x00000100, 4, 2, 1);  // RAM with the poll-proof cost
    EXPECT_EQ(g_psx_poll_proof, 3);
    EXPECT_EQ(psx_get_cycle_count() - t0, 3u + 8u);

    psx_cycle_sample_period = 0;
    psx_cycle_sample_hook = nullptr;
    FakeTimeDevices::remove();
}

}  // namespace
}  // namespace velmora::test
