// The present thread's slot queue without OpenGL: slot rules, waits for a free slot, presents of
// queued slots at stop, and results delivered exactly once (to the submit that reuses the slot, or
// to dispose).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "psx/present_thread.h"

namespace {

// Drives the slot queue through callbacks that log what reaches them. The callbacks are plain
// functions, so they find the current fixture's data through the global F, which SetUp sets and
// TearDown clears. A payload given to pt_submit arrives in fake_present, which answers with a
// numbered result; that number comes back from a later submit or through fake_dispose, and both
// ways count it in one map. The mutex guards the hold flag and these records. A held present
// stalls the queue, so hold must be undone before pt_stop can finish.
struct Fake {
    std::mutex m;
    std::condition_variable cv;
    bool hold = false;  // presents block while set
    int bind_result = 1;
    std::vector<std::pair<int, uint64_t>> presented;
    std::map<uint64_t, int> delivered;  // result -> times handed out (submit or dispose)
    uint64_t next_result = 1000;
    std::atomic<int> binds{0}, unbinds{0};
};
Fake* F = nullptr;

int fake_ctx(void*, int bind)
{
    if (bind) {
        F->binds.fetch_add(1);
        return F->bind_result;
    }
    F->unbinds.fetch_add(1);
    return 1;
}

uint64_t fake_present(void*, int slot, uint64_t payload)
{
    std::unique_lock<std::mutex> g(F->m);
    // The wait gives up the mutex while it blocks, so release can take it to clear the flag and
    // wake this thread.
    F->cv.wait(g, [] { return !F->hold; });
    F->presented.emplace_back(slot, payload);
    // Results start at 1000, so none is 0, the value the tests read as "no result".
    return F->next_result++;
}

void fake_dispose(void*, uint64_t result)
{
    std::lock_guard<std::mutex> g(F->m);
    ++F->delivered[result];
}

class PresentThread : public ::testing::Test {
protected:
    void SetUp() override { F = &f; }
    void TearDown() override
    {
        release();
        pt_stop();
        F = nullptr;
    }
    PtConfig config(int slots)
    {
        PtConfig c{};
        c.slots = slots;
        c.ctx = fake_ctx;
        c.present = fake_present;
        c.dispose = fake_dispose;
        return c;
    }
    void hold()
    {
        std::lock_guard<std::mutex> g(f.m);
        f.hold = true;
    }
    void release()
    {
        std::lock_guard<std::mutex> g(f.m);
        f.hold = false;
        f.cv.notify_all();
    }
    void deliver(uint64_t r)
    {
        std::lock_guard<std::mutex> g(f.m);
        ++f.delivered[r];
    }
    Fake f;
};

TEST_F(PresentThread, SlotCountsAndStartRules)
{
    PtStats st{};
    st.submits = 99;
    pt_get_stats(&st);
    EXPECT_EQ(st.submits, 0u) << "zeros before any start";
    for (const int n : {1, 5}) {
        PtConfig c = config(n);
        EXPECT_EQ(pt_start(&c), 0) << n;
    }
    EXPECT_EQ(pt_current(), -1);
    EXPECT_EQ(pt_submit(1, nullptr, nullptr), -1);
    f.bind_result = 0;
    PtConfig c = config(2);
    EXPECT_EQ(pt_start(&c), 0) << "the context did not bind";
    EXPECT_EQ(pt_running(), 0);
    f.bind_result = 1;
    ASSERT_EQ(pt_start(&c), 1);
    EXPECT_EQ(pt_current(), 0);
    pt_stop();
    // One unbind over both starts: the start whose bind failed made none.
    EXPECT_EQ(f.unbinds.load(), 1);

    gl_renderer_set_present_thread(1, 0);
    gl_renderer_set_present_thread(1, 1);
    char json[512];
    gl_renderer_present_thread_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"present_thread\":{\"active\":0,"), std::string::npos) << json;
}

TEST_F(PresentThread, TwoSlotsWaitForTheOtherAndDeliverEachResultOnce)
{
    PtConfig c = config(2);
    ASSERT_EQ(pt_start(&c), 1);
    hold();
    // Both start at 7 to prove that the submit writes them even when it has no result and did not
    // wait.
    uint64_t result = 7, wait = 7;
    EXPECT_EQ(pt_submit(11, &result, &wait), 1);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(wait, 0u);
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        release();
    });
    // Slot 0 is presenting (held): the submit of slot 1 waits for it.
    EXPECT_EQ(pt_submit(22, &result, &wait), 0);
    releaser.join();
    // The wait is in nanoseconds. The release comes after 20 ms, but that sleep may begin before
    // the submit does, so only 10 ms are demanded.
    EXPECT_GT(wait, 10'000'000u);
    EXPECT_NE(result, 0u) << "slot 0's fence comes back to the submit that reuses it";
    deliver(result);
    pt_drain();
    for (int i = 0; i < 50; ++i) {
        uint64_t r = 0;
        // Even rounds pass null and collect nothing. The results they would have received must
        // still appear once in the map, by way of dispose.
        pt_submit(uint64_t(100 + i), (i & 1) ? &r : nullptr, nullptr);
        if (r)
            deliver(r);
    }
    pt_stop();
    PtStats st{};
    pt_get_stats(&st);
    EXPECT_EQ(st.submits, 52u);
    EXPECT_EQ(st.presents, 52u);
    EXPECT_GE(st.waits, 1u);
    EXPECT_EQ(st.slots, 2);
    EXPECT_LE(st.queued_high, 2);
    ASSERT_EQ(f.presented.size(), 52u);
    EXPECT_EQ(f.presented[0], std::make_pair(0, uint64_t(11)));
    EXPECT_EQ(f.presented[1], std::make_pair(1, uint64_t(22)));
    // Every result made was handed out exactly once.
    EXPECT_EQ(f.delivered.size(), 52u);
    for (const auto& [r, n] : f.delivered)
        EXPECT_EQ(n, 1) << r;
}

TEST_F(PresentThread, StopPresentsQueuedSlots)
{
    PtConfig c = config(3);
    ASSERT_EQ(pt_start(&c), 1);
    hold();
    pt_submit(1, nullptr, nullptr);
    pt_submit(2, nullptr, nullptr);
    // The stop runs in its own thread because it waits for the held present, which only this
    // thread releases.
    std::thread stopper([] { pt_stop(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    release();
    stopper.join();
    ASSERT_EQ(f.presented.size(), 2u);
    EXPECT_EQ(f.presented[1].second, 2u);
    EXPECT_EQ(f.delivered.size(), 2u) << "results nobody collected go to dispose";
}

}  // namespace
