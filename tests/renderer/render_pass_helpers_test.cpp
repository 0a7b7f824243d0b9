// The pure helpers of render passes: planning phases and the budget, the cost model, the choice of
// the generation slot, the VRAM write policy and journal, stereo freshness and the budget switch.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "pass_state.h"
#include "psx/mod_runtime.h"

namespace {

// Feeds the helpers hand-made numbers and compares exact answers, so neither a renderer nor a
// clock takes part. The planning tests build a plan and read back the phases chosen from it. The
// cost test works on one model throughout, where each sample and plan changes what the next one
// gives, so its order matters. The journal tests share a fixture with a 1024x512 pixel array: the
// policy judges a write and may change its rectangle, an add saves the pixels beneath it, the test
// overwrites them and a rollback has to bring them back.
RenderPassPlan plan(double next_due, double step, double start, double span, double cost, double budget,
                    uint32_t maximum)
{
    return RenderPassPlan{next_due, step, start, span, cost, budget, maximum};
}

std::vector<uint32_t> phases_of(const RenderPassPlan& p, uint32_t* candidates = nullptr)
{
    // Room for 64 phases, the largest maximum a test here asks for, then cut to the number the
    // planner reports.
    std::vector<uint32_t> out(64, 0);
    out.resize(render_pass_plan_phases(&p, out.data(), candidates));
    return out;
}

}  // namespace

TEST(RenderPassPlan, ListsDueTimesInsideTheSpanAndThinsThemEvenly)
{
    // Phases are parts of the span in units of 1/65536. A present at 105 lies 0.05 into the span
    // from 100 to 200, which is 3276.8 and rounds to 3277.
    uint32_t cand = 0;
    // Presents every 10 ticks from 95, a span of 100 from 100: 105 .. 195, ten candidates.
    EXPECT_EQ(phases_of(plan(95, 10, 100, 100, 0, -1, 16), &cand),
              (std::vector<uint32_t>{3277, 9830, 16384, 22938, 29491, 36045, 42598, 49152, 55706, 62259}));
    EXPECT_EQ(cand, 10u);
    // A past due time is advanced by whole steps; thinning to 3 picks indices 1, 5 and 8.
    EXPECT_EQ(phases_of(plan(-5, 10, 100, 100, 0, -1, 3), &cand), (std::vector<uint32_t>{9830, 36045, 55706}));
    // The picks are the middles of equal shares: 10/6, 30/6 and 50/6 rounded down give 1, 5 and 8.
    // The candidate count is taken before thinning, so it stays at 10.
    EXPECT_EQ(cand, 10u);
    // The budget over the cost limits the count; an unknown cost allows one; no budget none.
    EXPECT_EQ(phases_of(plan(95, 10, 100, 100, 30, 100, 16)).size(), 3u);
    EXPECT_EQ(phases_of(plan(95, 10, 100, 100, 0, 5, 16)).size(), 1u);
    EXPECT_EQ(phases_of(plan(95, 10, 100, 100, 30, 0, 16), &cand).size(), 0u);
    EXPECT_EQ(cand, 10u);
    // Never more than 16, and phases below 1/64 are no candidates.
    EXPECT_EQ(phases_of(plan(100, 1, 100, 100, 0, -1, 64), &cand).size(), 16u);
    EXPECT_EQ(cand, 64u);
    // Due times 100 to 199 leave 98 phases from 0.02 on, and the count stops at 64. Sixteen picks
    // out of 64 begin at index 2, which is phase 0.04: 2621.44, rounded to 2621.
    EXPECT_EQ(phases_of(plan(100, 1, 100, 100, 0, -1, 64)).front(), 2621u);
    for (const RenderPassPlan& bad : {plan(0, 0, 0, 100, 0, -1, 4), plan(0, 1, 0, 0, 0, -1, 4),
                                      plan(0, 1, 0, 100, 0, -1, 0),
                                      plan(0, std::numeric_limits<double>::infinity(), 0, 100, 0, -1, 4)})
        EXPECT_TRUE(phases_of(bad).empty());
}

TEST(RenderPassPlan, BudgetTakesTheShareOfFreeAndPassTimeUpToTheSpan)
{
    EXPECT_DOUBLE_EQ(render_pass_budget(100, 50, 1000, 0.8), 120);
    // Negative free time counts as 0 and a share above 1 as 1, which leaves the 50 of pass time.
    // The first case is (100 + 50) * 0.8 = 120, and the next one's 2500 is held to the span of
    // 1000.
    EXPECT_DOUBLE_EQ(render_pass_budget(-100, 50, 1000, 2.0), 50);
    EXPECT_DOUBLE_EQ(render_pass_budget(5000, 0, 1000, 0.5), 1000);
    EXPECT_DOUBLE_EQ(render_pass_budget(100, 50, 0, 0.8), 0);
    EXPECT_DOUBLE_EQ(render_pass_budget(100, 50, 1000, 0), 0);
    // PSX_RENDER_PASS_BUDGET: 5..100 taken, anything else 80.
    for (auto [text, pct] : {std::pair{"3", 80}, {"200", 80}, {"50", 50}, {"5", 5}, {"100", 100}, {"", 80},
                             {"50x", 80}})
        EXPECT_EQ(pass_budget_pct_from(text), pct) << text;
    // Null is what getenv gives for an unset variable. Values out of range are replaced and not
    // clamped, so 3 gives 80 and not 5.
    EXPECT_EQ(pass_budget_pct_from(nullptr), 80);
}

TEST(RenderPassCost, WarmsUpOnAMedianSmoothsAndRewarmsLessOftenWhileUnchanged)
{
    // The estimate stays 0 until three usable samples are in. The negative value and the NaN do
    // not count, so 50, 10 and 30 make the median 30.
    RenderPassCostModel m = {};
    render_pass_cost_add(&m, 50, 0);
    render_pass_cost_add(&m, -1, 0);
    render_pass_cost_add(&m, std::nan(""), 0);
    render_pass_cost_add(&m, 10, 0);
    EXPECT_EQ(render_pass_cost_estimate(&m), 0.0);
    EXPECT_EQ(render_pass_cost_note_plan(&m), 0);
    render_pass_cost_add(&m, 30, 0);
    EXPECT_EQ(render_pass_cost_estimate(&m), 30.0);
    render_pass_cost_add(&m, 70, 0);
    // After the warm-up each sample moves the estimate a quarter of the way: 30 + (70 - 30) / 4 =
    // 40, and later 40 + (1000 - 40) / 4 = 280.
    EXPECT_EQ(render_pass_cost_estimate(&m), 40.0);
    // Samples of passes that allocated are dropped eight times in a row, the ninth counts.
    for (int i = 0; i < 8; ++i)
        render_pass_cost_add(&m, 1000, 1);
    EXPECT_EQ(render_pass_cost_estimate(&m), 40.0);
    render_pass_cost_add(&m, 1000, 1);
    EXPECT_EQ(render_pass_cost_estimate(&m), 280.0);

    // Re-warms: every 30 plans, then 60, 120 ... 960 while the cost stays; back to 30 when it falls.
    const auto plans_until_rewarm = [&m] {
        int n = 1;
        while (!render_pass_cost_note_plan(&m))
            ++n;
        return n;
    };
    const auto warm = [&m](double v) {
        for (int i = 0; i < 3; ++i)
            render_pass_cost_add(&m, v, 0);
    };
    EXPECT_EQ(plans_until_rewarm(), 30);
    // The plan that asks for a re-warm also clears the estimate, so three new samples are needed
    // before there is one again.
    EXPECT_EQ(render_pass_cost_estimate(&m), 0.0);
    for (int expected : {60, 120, 240, 480, 960, 960}) {
        warm(280);
        EXPECT_EQ(plans_until_rewarm(), expected);
    }
    warm(100);
    EXPECT_EQ(render_pass_cost_estimate(&m), 100.0);
    EXPECT_EQ(plans_until_rewarm(), 30);
}

TEST(RenderPassGeneration, WriteSlotIsAFreeOneElseTheOldestOtherThanTheCurrent)
{
    // Bits of the mask are slots in use. With all three in use and 0 current, slot 1 wins with
    // order 3 against 9; with 1 current, slot 0 wins with 5 against 9. Equal orders go to the
    // lowest index, and no slots at all give -1.
    const uint64_t orders[3] = {5, 3, 9};
    EXPECT_EQ(render_pass_generation_write(0, 0b001, orders, 3), 1);
    EXPECT_EQ(render_pass_generation_write(0, 0b011, orders, 3), 2);
    EXPECT_EQ(render_pass_generation_write(0, 0b111, orders, 3), 1);
    EXPECT_EQ(render_pass_generation_write(1, 0b111, orders, 3), 0);
    const uint64_t ties[3] = {4, 4, 4};
    EXPECT_EQ(render_pass_generation_write(0, 0b111, ties, 3), 1);
    EXPECT_EQ(render_pass_generation_write(0, 0, orders, 0), -1);
}

TEST(RenderPassStereo, PairIsFreshForTwentyFourVblanks)
{
    EXPECT_EQ(render_pass_stereo_pair_fresh(1000, 1000, 100), 1);
    // The limit is inclusive: 24 * 100 = 2400 after 1000 is 3400. The last case needs the product
    // in 64 bits, as it would overflow 32.
    EXPECT_EQ(render_pass_stereo_pair_fresh(1000, 3400, 100), 1);
    EXPECT_EQ(render_pass_stereo_pair_fresh(1000, 3401, 100), 0);
    EXPECT_EQ(render_pass_stereo_pair_fresh(1000, 999, 100), 0);
    EXPECT_EQ(render_pass_stereo_pair_fresh(0, uint64_t(24) * 0xFFFFFFFFull, 0xFFFFFFFFu), 1);
}

class RenderPassJournalTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Gives neighbouring pixels different values, so that contents restored to a wrong place
        // would show in the comparison.
        for (size_t i = 0; i < vram.size(); ++i)
            vram[i] = uint16_t(i * 2654435761u >> 16);
    }
    void TearDown() override { render_pass_journal_free(&j); }
    int32_t policy(int32_t& x, int32_t& y, int32_t& w, int32_t& h, int allowed = 1)
    {
        // The pass covers x 100 to 299 and y 100 to 199. Verdict 0 needs no journal entry, 1 wants
        // the rectangle journaled first and 2 refuses the write. The rectangle goes in by pointer
        // and can come back clipped or enlarged.
        return render_pass_vram_policy(&j, 100, 100, 200, 100, 1024, 512, allowed, &x, &y, &w, &h);
    }
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512);
    RenderPassJournal j = {};
};

TEST_F(RenderPassJournalTest, PolicyClipsAndAllowsWritesInsideThePassOrTheJournal)
{
    struct Case {
        int32_t x, y, w, h, verdict, cx, cy, cw, ch;
    };
    const Case cases[] = {
        {120, 120, 10, 10, 0, 120, 120, 10, 10},   // inside the pass
        {-20, 0, 30, 5, 1, 0, 0, 10, 5},            // clipped at the left
        {1000, 500, 100, 100, 1, 1000, 500, 24, 12},  // clipped at the far corner
        {2000, 0, 5, 5, 0, 1024, 0, 0, 5},          // empty once clipped
        {0, 0, 0, 5, 0, 0, 0, 0, 5},                // empty
        {250, 150, 100, 10, 1, 250, 150, 100, 10},  // half inside: journaled whole
    };
    for (const Case& c : cases) {
        int32_t x = c.x, y = c.y, w = c.w, h = c.h;
        EXPECT_EQ(policy(x, y, w, h), c.verdict) << c.x << "," << c.y;
        if (c.verdict) {
            EXPECT_EQ((std::vector<int32_t>{x, y, w, h}), (std::vector<int32_t>{c.cx, c.cy, c.cw, c.ch}));
        }
    }
    int32_t x = 500, y = 0, w = 64, h = 64;
    EXPECT_EQ(policy(x, y, w, h, 0), 2);
    ASSERT_EQ(render_pass_journal_add(&j, vram.data(), 1024, 500, 0, 64, 64), 0);
    x = 510, y = 10, w = 20, h = 20;
    // The new entry covers x 500 to 563 and y 0 to 63, so this write lies on pixels already saved
    // and needs no second entry.
    EXPECT_EQ(policy(x, y, w, h), 0);
    // Where journaling is not allowed, only the pass rectangle is open.
    EXPECT_EQ(policy(x, y, w, h, 0), 2);
}

TEST_F(RenderPassJournalTest, OverlappingEntriesRollBackNewestFirstSoTheOlderContentsWin)
{
    const std::vector<uint16_t> before = vram;
    ASSERT_EQ(render_pass_journal_add(&j, vram.data(), 1024, 500, 100, 32, 32), 0);
    for (int y = 100; y < 132; ++y)
        for (int x = 500; x < 532; ++x)
            vram[size_t(y) * 1024 + size_t(x)] = 0x1111;
    ASSERT_EQ(render_pass_journal_add(&j, vram.data(), 1024, 510, 110, 32, 32), 1);
    for (int y = 110; y < 142; ++y)
        for (int x = 510; x < 542; ++x)
            vram[size_t(y) * 1024 + size_t(x)] = 0x2222;
    // The second entry saved 0x1111 where the two overlap. Undone first, it puts that back and the
    // first entry then restores the original pixels; in the other order 0x1111 would remain.
    render_pass_journal_rollback(&j, vram.data(), 1024);
    EXPECT_EQ(j.count, 0);
    EXPECT_TRUE(vram == before);
    // Buffers stay for the next pass.
    EXPECT_NE(j.rows[0], nullptr);
}

TEST_F(RenderPassJournalTest, TheSixtyFourthEntryCoversAllVramAndLaterWritesAreAllowed)
{
    // The 8x8 squares lie 40 and 20 pixels apart and below the pass, so none is covered by the
    // pass or an earlier entry and each takes an entry of its own.
    for (int k = 0; k < 63; ++k) {
        int32_t x = 400 + (k % 8) * 40, y = 300 + (k / 8) * 20, w = 8, h = 8;
        ASSERT_EQ(policy(x, y, w, h), 1);
        ASSERT_EQ(render_pass_journal_add(&j, vram.data(), 1024, x, y, w, h), k);
    }
    int32_t x = 0, y = 0, w = 4, h = 4;
    ASSERT_EQ(policy(x, y, w, h), 1);
    EXPECT_EQ((std::vector<int32_t>{x, y, w, h}), (std::vector<int32_t>{0, 0, 1024, 512}));
    const std::vector<uint16_t> before = vram;
    ASSERT_EQ(render_pass_journal_add(&j, vram.data(), 1024, x, y, w, h), 63);
    x = 900, y = 400, w = 50, h = 50;
    EXPECT_EQ(policy(x, y, w, h), 0);
    std::memset(vram.data(), 0x5A, vram.size() * 2);
    render_pass_journal_rollback(&j, vram.data(), 1024);
    EXPECT_TRUE(vram == before);
}

TEST_F(RenderPassJournalTest, AddRefusesBadRectanglesAndAFullJournal)
{
    // The last two reach past the edges: 1020 + 8 is over 1024 and 510 + 4 over 512. Add refuses
    // such rectangles and does not clip them; clipping is the policy's part.
    for (auto [x, y, w, h] : {std::array{0, 0, 0, 4}, {0, 0, 4, -1}, {-1, 0, 4, 4}, {1020, 0, 8, 4}, {0, 510, 4, 4}})
        EXPECT_EQ(render_pass_journal_add(&j, vram.data(), 1024, x, y, w, h), -1);
    // Add does not merge repeats: the same rectangle takes a new entry each time until all 64 are
    // used.
    for (int k = 0; k < 64; ++k)
        ASSERT_EQ(render_pass_journal_add(&j, vram.data(), 1024, 0, 0, 2, 2), k);
    EXPECT_EQ(render_pass_journal_add(&j, vram.data(), 1024, 0, 0, 2, 2), -1);
    int32_t x = 600, y = 0, w = 4, h = 4;
    // These entries were added without asking the policy, so none covers all of VRAM. A write
    // outside them can no longer be saved and is refused.
    EXPECT_EQ(policy(x, y, w, h), 2);
    EXPECT_EQ(render_pass_journal_add(nullptr, vram.data(), 1024, 0, 0, 2, 2), -1);
}
