// The interpreter's fast path against its plain stepping path: every guest program runs both ways
// and must pass through the same states at the same guest cycles; and self-modifying code runs the
// code that is in RAM now.
#include "core_session.h"
#include "psx/cycles.h"
#include "psx/hash.h"
#include "psx/interp.h"
#include "psx/interrupts.h"
#include "psx/memory.h"
#include "psx/scheduler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

CPUState s_ctx;

// One point of a run: the guest cycle of a device service and a CRC of the CPU state there.
struct Point {
    uint64_t cycle;
    uint32_t crc;
    bool operator==(const Point&) const = default;
};

struct Trace {
    std::vector<Point> points;
    uint64_t end_cycle = 0, insns = 0;
    uint32_t end_crc = 0;
};

Trace* s_run = nullptr;
uint64_t s_budget = 0;

uint32_t cpu_crc()
{
    struct {
        uint32_t gpr[32], hi, lo, sr, cause, epc, badv, i_stat, i_mask;
    } s;
    std::memcpy(s.gpr, s_ctx.gpr, sizeof s.gpr);
    s.hi = s_ctx.hi;
    s.lo = s_ctx.lo;
    s.sr = s_ctx.cop0[PSX_COP0_SR];
    s.cause = s_ctx.cop0[PSX_COP0_CAUSE];
    s.epc = s_ctx.cop0[PSX_COP0_EPC];
    s.badv = s_ctx.cop0[8];
    s.i_stat = i_stat;
    s.i_mask = i_mask;
    return crc32_compute(&s, sizeof s);
}

void sample(uint64_t cycle, uint32_t)
{
    s_run->points.push_back({cycle, cpu_crc()});
    if (s_budget && cycle >= s_budget)
        psx_request_return_to_lobby();
}

// Runs a fixture with samples every `period` cycles; the budget ends endless programs.
Trace run_fixture(const char* name, bool plain, uint32_t period, uint64_t budget)
{
    Trace run;
    std::string error;
    const auto exe = Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/" + name + ".exe", error);
    EXPECT_TRUE(exe) << error;
    if (!exe)
        return run;
    g_interp_plain_stepping = plain ? 1 : 0;
    velmora::tools::core_session_reset(&s_ctx, {});
    EXPECT_TRUE(velmora::tools::core_session_load_exe(&s_ctx, *exe, error)) << error;
    s_run = &run;
    s_budget = budget;
    psx_cycle_sample_period = period;
    psx_cycle_sample_hook = sample;
    const uint64_t insns = g_dirty_ram_insns_run;
    testing::internal::CaptureStderr();
    velmora::tools::core_session_run(&s_ctx);
    testing::internal::GetCapturedStderr();
    psx_cycle_sample_period = 0;
    psx_cycle_sample_hook = nullptr;
    psx_clear_return_to_lobby();
    g_interp_plain_stepping = 0;
    run.end_cycle = psx_get_cycle_count();
    run.insns = g_dirty_ram_insns_run - insns;
    run.end_crc = velmora::tools::core_session_state_crc(&s_ctx);
    return run;
}

struct Case {
    const char* fixture;
    uint64_t budget;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.fixture; }

class InterpPathsTest : public ::testing::TestWithParam<Case> {};

TEST_P(InterpPathsTest, FastAndPlainPathsPassThroughTheSameStates)
{
    const Case c = GetParam();
    // A short period samples between the batches of the cycle charges; the host's usual one leaves
    // the batching as it is in normal runs.
    for (const uint32_t period : {61u, 4096u}) {
        const Trace plain = run_fixture(c.fixture, true, period, c.budget);
        const Trace fast = run_fixture(c.fixture, false, period, c.budget);
        if (period == 61) {
            ASSERT_FALSE(plain.points.empty());
        }
        EXPECT_EQ(fast.end_cycle, plain.end_cycle) << "period " << period;
        EXPECT_EQ(fast.insns, plain.insns) << "period " << period;
        EXPECT_EQ(fast.end_crc, plain.end_crc) << "period " << period;
        ASSERT_EQ(fast.points.size(), plain.points.size()) << "period " << period;
        for (size_t i = 0; i < plain.points.size(); ++i) {
            ASSERT_EQ(fast.points[i].cycle, plain.points[i].cycle) << "sample " << i << ", period " << period;
            ASSERT_EQ(fast.points[i].crc, plain.points[i].crc)
                << "sample " << i << " at cycle " << plain.points[i].cycle << ", period " << period;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryGuestFixture, InterpPathsTest,
                         ::testing::Values(Case{"hello", 0}, Case{"selftest", 0}, Case{"exc", 0},
                                           Case{"delay_exc", 0}, Case{"smc", 0}, Case{"gpu_ports", 3'000'000},
                                           Case{"gpu_scene", 3'000'000}, Case{"idle_flag", 3'000'000},
                                           Case{"sio_pads", 3'000'000}, Case{"mdec_dma", 3'000'000},
                                           Case{"cpu_bound", 3'000'000}),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.fixture); });

TEST(InterpSelfModifyingCode, RunsTheCodeThatIsInRamNow)
{
    for (const bool plain : {true, false}) {
        run_fixture("smc", plain, 4096, 0);
        const auto mailbox = [](uint32_t i) { return psx_read_word(0x80100000 + 4 * i); };
        EXPECT_EQ(mailbox(0), 1u) << "plain " << plain;
        EXPECT_EQ(mailbox(1), 2u) << "plain " << plain;  // overwritten after it ran
        EXPECT_EQ(mailbox(2), 7u) << "plain " << plain;  // stored ahead of itself in its own line
        EXPECT_EQ(mailbox(3), 9u) << "plain " << plain;
        EXPECT_EQ(mailbox(4), 3u) << "plain " << plain;
        EXPECT_EQ(mailbox(5), 0x00FFFFFFu) << "plain " << plain;  // written by DMA
        EXPECT_EQ(mailbox(6), 1u) << "plain " << plain;
    }
}

}  // namespace
