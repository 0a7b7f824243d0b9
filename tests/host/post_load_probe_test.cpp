// The post-load probe over scripted counters: which frames print, the stall tables and the end.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "psx/cycles.h"
#include "psx/post_load_probe.h"

namespace {

// Drives the post-load probe frame by frame from a scripted state and checks the text it writes to
// stderr. A test arms the probe for a number of frames and calls frame(), which edits s_script and
// then opens a probe scope; the probe reads the state back through the callbacks in kFake. A frame
// whose gp0 total did not move counts as stalled. Because s_script, the source and the armed count
// outlive a test, SetUp and TearDown put them back.
struct Script {
    uint64_t gp0 = 0;
    uint32_t live = 0x80010000, irq_pc = 0x80020000, resume = 0x80030000, func = 0x80040000;
    uint64_t swaps = 0;
};
Script s_script;

void fake_counters(PostLoadProbeCounters* c)
{
    *c = {};
    c->gp0 = s_script.gp0;
    c->cycles = s_script.gp0 * 1000;
}
void fake_guest(PostLoadProbeGuest* g)
{
    *g = {};
    g->live = s_script.live;
    g->irq_pc = s_script.irq_pc;
    g->resume = s_script.resume;
    g->func = s_script.func;
    // Bits 0 and 10 are set, which the probe prints as iec=1 and im2=1.
    g->sr = 0x401;
}
void fake_present(PostLoadProbePresent* p)
{
    *p = {};
    // Unlike gp0, which is a running total, this is the count for one frame: frame() leaves it at
    // 1 and 300 frames report swap_tot=300.
    p->swap = s_script.swaps;
}
const PostLoadProbeSource kFake{fake_counters, fake_guest, fake_present};

class PostLoadProbe : public testing::Test {
protected:
    void SetUp() override
    {
        s_script = Script{};
        post_load_probe_set_source(&kFake);
    }
    void TearDown() override
    {
        // Disarmed first, so that no armed probe is left without its source.
        host_post_load_probe_arm(0);
        post_load_probe_set_source(nullptr);
    }
    // One host frame; gp0 words arrive when traffic is set.
    static void frame(bool traffic, uint32_t live = 0)
    {
        if (traffic)
            s_script.gp0 += 10;
        // A live address of 0 keeps the one from the frame before.
        if (live)
            s_script.live = live;
        s_script.swaps = 1;
        PostLoadProbeScope scope;
        scope.reached = true;
    }
    static std::vector<std::string> lines(const std::string& text)
    {
        std::vector<std::string> out;
        size_t p = 0;
        // Text without a closing newline is dropped, so an unfinished line shows up as a missing
        // entry.
        for (size_t n; (n = text.find('\n', p)) != std::string::npos; p = n + 1)
            out.push_back(text.substr(p, n - p));
        return out;
    }
};

TEST_F(PostLoadProbe, IdleProbeDoesNothing)
{
    // Traffic alternates, so both kinds of frame are shown to be silent while nothing is armed.
    testing::internal::CaptureStderr();
    for (int i = 0; i < 5; ++i)
        frame(i % 2 == 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(post_load_probe_remaining(), 0);
}

TEST_F(PostLoadProbe, PrintsTheFirst32EveryFifteenthAndTheLast)
{
    g_plp_cycle_diag = 1;
    host_post_load_probe_arm(300);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 300; ++i)
        frame(true);
    const std::vector<std::string> out = lines(testing::internal::GetCapturedStderr());
    std::vector<int> printed;
    const std::regex line("^post_load_probe #([0-9]+): live=0x80010000 .* swap=1 .* gp0=10 .* iec=1 im2=1 .*");
    for (const std::string& l : out) {
        std::smatch m;
        if (std::regex_match(l, m, line))
            printed.push_back(std::stoi(m[1]));
    }
    // The numbers are 1 to 32, then 45, 60 and so on up to 300: 32 + 18 = 50 of them.
    std::vector<int> want;
    for (int i = 1; i <= 300; ++i)
        if (i <= 32 || i % 15 == 0 || i == 300)
            want.push_back(i);
    EXPECT_EQ(printed, want);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), "post_load_probe DONE: n=300 swap_tot=300 skip_tot=0 dirty_tot=0 gp0_tot=3000");
    EXPECT_EQ(g_plp_cycle_diag, 0);
    EXPECT_EQ(post_load_probe_remaining(), 0);
}

TEST_F(PostLoadProbe, ThreeFrameStallEndsWithTheTablesThenClearsThem)
{
    host_post_load_probe_arm(300);
    for (int i = 0; i < 40; ++i)
        frame(true);
    testing::internal::CaptureStderr();
    frame(false, 0x80011000);
    frame(false, 0x80012000);
    s_script.irq_pc = 0;  // the resume PC stands in for a missing interrupt-check PC
    frame(false, 0x80011000);
    frame(true);
    frame(true);
    const std::vector<std::string> out = lines(testing::internal::GetCapturedStderr());
    // Three stalled probes print (#41-#43), then the end of the stall at #44; #45 prints as a 15th.
    ASSERT_EQ(out.size(), 7u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(out[size_t(i)].rfind("post_load_probe #" + std::to_string(41 + i) + ": ", 0), 0u) << out[size_t(i)];
    EXPECT_EQ(out[3],
              "post_load_probe STALL_END at #44 after 3 vblanks (irq_pc=0x00000000 resume=0x80030000 func=0x80040000 "
              "live=0x80011000 ra=0x00000000 unit=0 disp=0)");
    EXPECT_EQ(out[4], "post_load_probe stall_pcs (end): 0x80020000\u00D72 0x80040000\u00D73 0x80030000\u00D71");
    EXPECT_EQ(out[5], "post_load_probe live_pcs (end): 0x80011000\u00D72 0x80012000\u00D71");
    EXPECT_EQ(out[6].rfind("post_load_probe #45: ", 0), 0u);

    // The tables were cleared: a later stall starts them afresh.
    testing::internal::CaptureStderr();
    frame(false, 0x80099000);
    frame(true);
    const std::vector<std::string> again = lines(testing::internal::GetCapturedStderr());
    // The stalled probe #46 prints one line; the end at #47 adds STALL_END and the two tables, and
    // 47 is no 15th.
    ASSERT_EQ(again.size(), 4u);
    EXPECT_EQ(again[3], "post_load_probe live_pcs (end): 0x80099000\u00D71");
}

TEST_F(PostLoadProbe, TablesHoldEightAddressesAndTheLastProbeReportsAStillOpenStall)
{
    host_post_load_probe_arm(10);
    testing::internal::CaptureStderr();
    for (uint32_t i = 0; i < 10; ++i)
        frame(false, 0x80100000 + i * 4);
    const std::vector<std::string> out = lines(testing::internal::GetCapturedStderr());
    // Ten probe lines, two tables and DONE.
    ASSERT_EQ(out.size(), 13u);
    std::string live = out[11];
    EXPECT_EQ(live.rfind("post_load_probe live_pcs (done-still-stalled): 0x80100000\u00D71", 0), 0u);
    // This is the eighth address, 0x80100000 + 7 * 4.
    EXPECT_NE(live.find("0x8010001C\u00D71"), std::string::npos);
    EXPECT_EQ(live.find("0x80100020"), std::string::npos);  // the ninth is not added
    EXPECT_EQ(out[10], "post_load_probe stall_pcs (done-still-stalled): 0x80020000\u00D710 0x80040000\u00D710");
    EXPECT_EQ(out[12], "post_load_probe DONE: n=10 swap_tot=10 skip_tot=0 dirty_tot=0 gp0_tot=0");
}

}  // namespace
