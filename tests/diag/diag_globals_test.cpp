/*
 * Checks two pieces of process-wide diagnostic state: the exit origin kept for crash reports, and
 * the CPU context from which the debug server reads guest RA and SP.
 */
#include <gtest/gtest.h>

#include "psx/cpu_state.h"
#include "psx/crash_report.h"
#include "psx/debug_server.h"

namespace {

TEST(DiagGlobalsTest, ExitOriginKeepsTheLastNonNullSetter)
{
    EXPECT_STREQ(psx_crash_trace_exit_origin(), "unknown");
    psx_crash_trace_set_exit_origin("sdl_window_close");
    psx_crash_trace_set_exit_origin("menu_quit");
    EXPECT_STREQ(psx_crash_trace_exit_origin(), "menu_quit");
    psx_crash_trace_set_exit_origin(nullptr);
    EXPECT_STREQ(psx_crash_trace_exit_origin(), "menu_quit");
    EXPECT_EQ(g_psx_fatal_reason.load(), nullptr);
}

TEST(DiagGlobalsTest, GuestRegistersComeFromTheRegisteredContext)
{
    EXPECT_EQ(debug_guest_ra(), 0u);
    EXPECT_EQ(debug_guest_sp(), 0u);
    static CPUState cpu;
    cpu.gpr[PSX_REG_RA] = 0x80012345;
    cpu.gpr[PSX_REG_SP] = 0x801FFF00;
    debug_server_set_cpu(&cpu);
    EXPECT_EQ(debug_cpu_ptr, &cpu);
    EXPECT_EQ(debug_guest_ra(), 0x80012345u);
    EXPECT_EQ(debug_guest_sp(), 0x801FFF00u);
    // Detaching is part of the check, since the readers give 0 without a context, and it leaves no
    // registered CPU behind for later tests.
    debug_server_set_cpu(nullptr);
    EXPECT_EQ(debug_guest_ra(), 0u);
}

}  // namespace
