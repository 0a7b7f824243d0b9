// The command ring and its render thread without OpenGL: record sizes, padding, the frame and
// backpressure counters, the acquire and park hand-shake, ticks, and a long stress run whose
// records carry checksums while the producer acquires and ends frames at the frames-ahead limits.
// The ctx callback checks that the "context" is current on at most one thread at any time.
// The render thread's GPU timeline events carry the guest's stamp.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "psx/cycles.h"
#include "psx/frame_count.h"
#include "psx/gpu_timeline.h"
#include "psx/render_thread.h"

namespace {

// The smallest ring that rt_start accepts in these tests; the offsets worked out below assume this
// size.
constexpr uint64_t kMiB = 0x100000;

// Copy of a record's header plus its address in the ring, so that order, size and placement can be
// checked after the record itself has been consumed.
struct Seen {
    uint16_t op, arg;
    uint32_t size, payload, seq;
    uintptr_t at;
};

// Shared by the test thread and the render thread: `m` guards `seen`, `gate_m` guards
// `gate_closed`, and the counters are atomic. It must stay alive until rt_stop has returned.
struct Harness {
    std::mutex m;
    std::vector<Seen> seen;
    // Owner of the pretend context: 0 none, else a thread id hash.
    std::atomic<size_t> owner{0};
    std::atomic<int> ctx_errors{0};
    std::atomic<int> binds_here{0};
    // While set, exec blocks (the consumer stops consuming).
    std::mutex gate_m;
    std::condition_variable gate_cv;
    bool gate_closed = false;
    std::atomic<int> in_exec{0};
    std::atomic<uint64_t> ticks{0};
    uint64_t tick_ret = 0;
};

// The callbacks reach the harness through this pointer instead of their first argument, so it must
// be set before rt_start and cleared only after rt_stop.
Harness* H = nullptr;

// The lowest bit is forced on so that no thread gets 0, which stands for an unowned context.
size_t me(void) { return std::hash<std::thread::id>()(std::this_thread::get_id()) | 1; }

void exec_cb(void*, const RtRecordHeader* h, const void* p)
{
    {
        // This lock ends before the wait at the gate, so a test can still call seen() while the
        // render thread is held there.
        std::lock_guard<std::mutex> g(H->m);
        H->seen.push_back(Seen{h->op, h->arg, h->size, h->payload, h->seq, reinterpret_cast<uintptr_t>(h)});
    }
    if (h->op == 9)
        gpu_timeline_note(6, h->arg, 0);
    // The tick request has to come from this callback, since rt_tick_at ignores calls from other
    // threads. The time is copied out of the payload bytes.
    if (h->op == 7 && h->payload >= 8) {
        uint64_t due = 0;
        std::memcpy(&due, p, 8);
        rt_tick_at(due);
    }
    // Raised before the wait and never lowered: a test that sees it above 0 knows the render
    // thread has reached the gate.
    H->in_exec.fetch_add(1);
    std::unique_lock<std::mutex> g(H->gate_m);
    H->gate_cv.wait(g, [] { return !H->gate_closed; });
}

void ctx_cb(void*, int bind)
{
    if (bind) {
        // Binding succeeds only from the unowned state. If another thread still has the context,
        // the exchange fails and is counted; asserting here would run on whichever thread made the
        // call.
        size_t expected = 0;
        if (!H->owner.compare_exchange_strong(expected, me()))
            H->ctx_errors.fetch_add(1);
    } else {
        // Only the current owner may let go; an unbind from another thread, or a second one,
        // counts as an error.
        size_t expected = me();
        if (!H->owner.compare_exchange_strong(expected, 0))
            H->ctx_errors.fetch_add(1);
    }
}

uint64_t tick_cb(void*, uint64_t)
{
    H->ticks.fetch_add(1);
    return H->tick_ret;
}

class RenderThread : public ::testing::Test {
protected:
    void SetUp() override
    {
        H = &h;
        // The test thread owns the context before the start.
        h.owner.store(me());
    }
    void TearDown() override
    {
        // The gate opens first: rt_stop drains the ring and would wait forever on a record held in
        // exec_cb. H is cleared last because the callbacks use it until the stop is done.
        open_gate();
        rt_stop();
        H = nullptr;
    }
    RtConfig config(uint64_t ring = kMiB, int frames = 8)
    {
        RtConfig c{};
        c.ring_size = ring;
        c.max_frames = frames;
        c.exec = exec_cb;
        c.ctx = ctx_cb;
        c.tick = tick_cb;
        return c;
    }
    void close_gate()
    {
        // Changed under the mutex that exec_cb waits with, so that the wait cannot miss the
        // change.
        std::lock_guard<std::mutex> g(h.gate_m);
        h.gate_closed = true;
    }
    void open_gate()
    {
        std::lock_guard<std::mutex> g(h.gate_m);
        h.gate_closed = false;
        h.gate_cv.notify_all();
    }
    // Writes a whole record, or returns false if the ring refuses it. The filler makes a nonsense
    // time for op 7, so the tick test builds its record by hand.
    bool put(uint16_t op, uint32_t bytes, uint16_t arg = 0)
    {
        void* p = rt_cmd_begin(op, arg, bytes);
        if (!p)
            return false;
        std::memset(p, 0xA5, bytes);
        rt_cmd_commit();
        return true;
    }
    std::vector<Seen> seen()
    {
        std::lock_guard<std::mutex> g(h.m);
        return h.seen;
    }
    Harness h;
};

TEST_F(RenderThread, StartRefusesBadConfigsAndUndoesAFailedThread)
{
    RtConfig c = config();
    EXPECT_EQ(rt_start(nullptr), 0);
    // Zero and half a MiB are too small; the other two are larger than 1 MiB but not powers of
    // two.
    for (const uint64_t size : {uint64_t(0), kMiB / 2, kMiB + 16, 3 * kMiB}) {
        c.ring_size = size;
        EXPECT_EQ(rt_start(&c), 0) << size;
    }
    c = config();
    c.exec = nullptr;
    EXPECT_EQ(rt_start(&c), 0);
    c = config();
    c.ctx = nullptr;
    EXPECT_EQ(rt_start(&c), 0);
    EXPECT_EQ(h.owner.load(), me()) << "refusals leave the caller's context alone";

    c = config();
    // The context has already been given up by the time the thread fails to start, so rt_start
    // must take it back. The failure applies to one start: the same config works below.
    rt_test_fail_thread_create(1);
    EXPECT_EQ(rt_start(&c), 0);
    EXPECT_EQ(rt_running(), 0);
    EXPECT_EQ(h.owner.load(), me()) << "the caller has its context again";
    EXPECT_EQ(h.ctx_errors.load(), 0);

    ASSERT_EQ(rt_start(&c), 1);
    EXPECT_EQ(rt_start(&c), 0) << "already running";
    rt_stop();
    EXPECT_EQ(h.owner.load(), me());
    EXPECT_EQ(h.ctx_errors.load(), 0);
}

TEST_F(RenderThread, RecordSizesAndRefusals)
{
    RtConfig c = config();
    ASSERT_EQ(rt_start(&c), 1);
    // Op 0 marks padding, as the padding test reads back from the ring.
    EXPECT_EQ(rt_cmd_begin(0, 0, 4), nullptr) << "op 0 is the ring's own";
    ASSERT_TRUE(put(1, 0));
    ASSERT_TRUE(put(2, 1));
    ASSERT_TRUE(put(3, 16));
    ASSERT_TRUE(put(4, 17));
    ASSERT_NE(rt_cmd_begin(5, 0, 8), nullptr);
    EXPECT_EQ(rt_cmd_begin(6, 0, 8), nullptr) << "a record is still open";
    rt_cmd_commit();
    // Exactly half the ring is accepted; 16 bytes more are refused.
    ASSERT_TRUE(put(8, uint32_t(kMiB / 2 - 16)));
    // With the 16-byte header this makes half the ring plus one byte, which rounds up to 16 over
    // the limit.
    EXPECT_FALSE(put(9, uint32_t(kMiB / 2 - 15)));
    // In 32 bits, 0xFFFFFFFF + 16 would wrap to 15 and look like a tiny record.
    EXPECT_FALSE(put(9, 0xFFFFFFFFu)) << "sizes are computed without wrapping";
    rt_drain();
    RtStats st{};
    rt_get_stats(&st);
    // Counts just the two records that were too large; the refusals for op 0 and for an open
    // record are not in it.
    EXPECT_EQ(st.oversize, 2u);
    EXPECT_EQ(st.records, 6u);
    const std::vector<Seen> s = seen();
    ASSERT_EQ(s.size(), 6u);
    // Header of 16 plus payload, rounded up to 16: 0 gives 16, 1 gives 17 and so 32, 16 gives 32,
    // 17 gives 33 and so 48, 8 gives 24 and so 32.
    const uint32_t sizes[] = {16, 32, 32, 48, 32, uint32_t(kMiB / 2)};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(s[i].size, sizes[i]) << i;
        // Without a gap, although begins were refused in between: a refusal takes no sequence
        // number.
        EXPECT_EQ(s[i].seq, uint32_t(i));
        EXPECT_EQ(s[i].at % 16, 0u);
    }
    EXPECT_EQ(st.bytes, 16u + 32 + 32 + 48 + 32 + kMiB / 2);
}

TEST_F(RenderThread, RecordAcrossTheEndIsPrecededByPadding)
{
    RtConfig c = config();
    ASSERT_EQ(rt_start(&c), 1);
    ASSERT_TRUE(put(1, 0));
    rt_drain();
    // The first record after a start lies at index 0, so its address is the start of the ring.
    const uintptr_t base = seen()[0].at;
    // 16 + 0x7FFF0 + 0x7FF10 bytes: 0xF0 left before the end.
    ASSERT_TRUE(put(2, 0x7FFF0 - 16));
    ASSERT_TRUE(put(3, 0x7FF10 - 16));
    rt_drain();  // room at the start, so that no wait is involved
    // The record needs 0x100 bytes, and records are not split across the end, so the rest is
    // padded and the record moves to the start.
    ASSERT_TRUE(put(4, 0x100 - 16)) << "does not fit the 0xF0 left";
    rt_drain();
    const std::vector<Seen> s = seen();
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[3].at, base) << "the record starts at index 0";
    EXPECT_EQ(s[3].seq, 3u) << "padding takes no sequence number";
    RtRecordHeader pad{};
    // 0x80000 + 0x7FF10 = 0xFFF10 is where the padding begins. The callback never sees padding, so
    // its header is read straight from the ring, which is idle after the drain.
    std::memcpy(&pad, reinterpret_cast<const void*>(base + 0xFFF10), sizeof pad);
    EXPECT_EQ(pad.size, 0xF0u);
    EXPECT_EQ(pad.op, 0);
    EXPECT_EQ(pad.arg, 0);
    EXPECT_EQ(pad.payload, 0u);
    EXPECT_EQ(pad.seq, 0u);
    RtStats st{};
    rt_get_stats(&st);
    EXPECT_EQ(st.ring_full_waits, 0u);
}

TEST_F(RenderThread, RingFillsExactlyWithoutWaitingWhileHeld)
{
    RtConfig c = config();
    ASSERT_EQ(rt_start(&c), 1);
    // While the test thread holds the context the render thread consumes nothing, so the ring's
    // fill level is exact.
    rt_acquire("fill");
    EXPECT_EQ(h.owner.load(), me());
    // Four records of 262,144 bytes add up to the full 1 MiB: the ring can use its last byte, with
    // no gap kept to tell full from empty.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(put(1, uint32_t(kMiB / 4 - 16)));
    RtStats st{};
    rt_get_stats(&st);
    EXPECT_EQ(st.ring_full_waits, 0u);
    EXPECT_EQ(st.ring_high_water, kMiB);
    // The render thread stops at the first record, so the ring stays full until the gate opens.
    close_gate();
    // The gate is shut before this release; otherwise the render thread could make room before the
    // next put and there would be no wait to count.
    rt_release();
    // The put below blocks this thread, so another one has to open the gate.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        open_gate();
    });
    ASSERT_TRUE(put(2, 100)) << "waits for room, then fits";
    opener.join();
    rt_drain();
    rt_get_stats(&st);
    EXPECT_EQ(st.ring_full_waits, 1u);
    EXPECT_GE(rt_backpressure_events(), 1u);
    EXPECT_EQ(seen().size(), 5u);
    EXPECT_EQ(h.ctx_errors.load(), 0);
}

TEST_F(RenderThread, FramesAheadAndFrameEndsWhileHeld)
{
    RtConfig c = config(kMiB, 8);
    ASSERT_EQ(rt_start(&c), 1);
    EXPECT_EQ(rt_frames_ahead(), 0);
    close_gate();
    ASSERT_TRUE(put(1, 4));
    rt_frame_end();
    // Waits until the render thread is inside the first record, so the frame end behind it cannot
    // have been consumed yet.
    while (h.in_exec.load() == 0)
        std::this_thread::yield();
    // One frame in flight is normal and counts as 0; the value is what lies beyond it, hence 1
    // after the second frame end.
    EXPECT_EQ(rt_frames_ahead(), 0) << "one frame in flight";
    rt_frame_end();
    EXPECT_EQ(rt_frames_ahead(), 1) << "two frames in flight";
    open_gate();
    rt_drain();
    EXPECT_EQ(rt_frames_ahead(), 0);

    rt_acquire("held");
    RtStats before{};
    rt_get_stats(&before);
    rt_frame_end();
    RtStats after{};
    rt_get_stats(&after);
    EXPECT_EQ(after.frames_produced, before.frames_produced + 1);
    // While held, a frame end counts as produced and consumed at once, so the producer cannot end
    // up waiting for a parked thread.
    EXPECT_EQ(after.frames_consumed, before.frames_consumed + 1);
    rt_release();
    ASSERT_TRUE(put(2, 0));
    rt_drain();
    const std::vector<Seen> s = seen();
    ASSERT_EQ(s.size(), 2u);
    // The first record has number 0, the two frame markers take 1 and 2, and this one gets 3.
    // Markers use sequence numbers but never reach the callback.
    EXPECT_EQ(s[1].seq, s[0].seq + 3) << "two markers, none while held";
}

TEST_F(RenderThread, BackpressureHoldsTheProducerAtTheLimit)
{
    RtConfig c = config(kMiB, 0);
    ASSERT_EQ(rt_start(&c), 1);
    RtStats st{};
    rt_get_stats(&st);
    EXPECT_EQ(st.max_frames, 1) << "limits below 2 mean 1";
    close_gate();
    ASSERT_TRUE(put(1, 4));
    rt_frame_end();
    std::atomic<int> done{0};
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // Checked just before the gate opens: had the second frame end returned early, `done`
        // would be 1.
        EXPECT_EQ(done.load(), 0) << "the second frame end waits";
        open_gate();
    });
    ASSERT_TRUE(put(2, 4));
    rt_frame_end();
    done.store(1);
    opener.join();
    rt_get_stats(&st);
    EXPECT_EQ(st.backpressure_waits, 1u);
    // A third of the 30 ms sleep, which leaves slack for a producer that reaches its wait late.
    EXPECT_GT(st.backpressure_ns, 10'000'000u);
}

TEST_F(RenderThread, AcquireEventsAndReleaseRules)
{
    RtConfig c = config();
    ASSERT_EQ(rt_start(&c), 1);
    // More room than the 64 events kept, so the returned count shows the list's own limit.
    RtAcquireEvent ev[70];
    EXPECT_EQ(rt_acquire_events(ev, 70), 0);
    rt_release();
    RtStats st{};
    rt_get_stats(&st);
    EXPECT_EQ(st.releases, 0u) << "not held: nothing to release";
    rt_acquire(nullptr);
    EXPECT_EQ(rt_held(), 1);
    EXPECT_EQ(h.owner.load(), me());
    rt_acquire("again");
    EXPECT_EQ(rt_acquire_events(ev, 70), 1) << "a second acquire while held does nothing";
    // A null reason is stored as "?", so readers of the events need no null check.
    EXPECT_STREQ(ev[0].reason, "?");
    EXPECT_EQ(rt_acquire_events(ev, 0), 0);
    rt_release();
    // Static storage keeps the c_str() pointers valid for as long as the event list may refer to
    // them.
    static std::string names[70];
    for (int i = 0; i < 69; ++i) {
        names[i] = "r" + std::to_string(i);
        rt_acquire(names[i].c_str());
        rt_release();
    }
    // Seventy acquires in total, newest first: r68 at index 0, and 68 - 63 = r5 at index 63. Older
    // ones have dropped out, but the totals below still count them.
    EXPECT_EQ(rt_acquire_events(ev, 70), 64);
    EXPECT_STREQ(ev[0].reason, "r68");
    EXPECT_STREQ(ev[63].reason, "r5");
    rt_get_stats(&st);
    EXPECT_EQ(st.acquires, 70u);
    EXPECT_EQ(st.releases, 70u);
    EXPECT_EQ(h.ctx_errors.load(), 0);
}

TEST_F(RenderThread, StopLeavesTheContextWithTheCaller)
{
    RtConfig c = config();
    ASSERT_EQ(rt_start(&c), 1);
    rt_acquire("stop");
    rt_stop();
    EXPECT_EQ(h.owner.load(), me()) << "the render thread never took the context back";

    // A second start after a stop made while held checks that the hold does not carry over.
    ASSERT_EQ(rt_start(&c), 1);
    ASSERT_TRUE(put(1, 4));
    rt_stop();
    EXPECT_EQ(seen().size(), 1u) << "drained first";
    RtStats st{};
    rt_get_stats(&st);
    EXPECT_EQ(st.running, 0);
    EXPECT_EQ(h.owner.load(), me());
    EXPECT_EQ(h.ctx_errors.load(), 0);
}

TEST_F(RenderThread, TicksRunOnlyForTheRenderThreadsRequests)
{
    RtConfig c = config();
    ASSERT_EQ(rt_start(&c), 1);
    rt_tick_at(rt_now_ns());  // not the render thread: no effect
    rt_tick_at(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The two calls above came from this thread, so no tick may follow.
    EXPECT_EQ(h.ticks.load(), 0u);
    EXPECT_EQ(rt_on_render_thread(), 0);
    // A record asks for a tick 5 ms ahead; the render thread sleeps until then and ticks once.
    void* p = rt_cmd_begin(7, 0, 8);
    ASSERT_NE(p, nullptr);
    const uint64_t due = rt_now_ns() + 5'000'000;
    std::memcpy(p, &due, 8);
    rt_cmd_commit();
    rt_frame_end();  // wakes the render thread
    const uint64_t t0 = rt_now_ns();
    // Bounded at two seconds, so that a missing tick fails the test instead of hanging it.
    while (h.ticks.load() == 0 && rt_now_ns() - t0 < 2'000'000'000ull)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(h.ticks.load(), 1u);
    EXPECT_GE(rt_now_ns(), due);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(h.ticks.load(), 1u) << "a tick returning 0 leaves no due time";
}

TEST_F(RenderThread, TimelineEventsOfTheRenderThreadCarryTheGuestsLatestStamp)
{
    // The counters are globals that other tests share, so they are saved here and put back at the
    // end.
    const uint64_t cycle0 = psx_cycle_count;
    const uint64_t frame0 = s_frame_count;
    RtConfig c = config();
    ASSERT_EQ(rt_start(&c), 1);
    psx_cycle_count = 1000;
    s_frame_count = 5;
    gpu_timeline_note(1, 0, 0);
    // The guest runs on before the render thread notes its present.
    psx_cycle_count = 2000;
    s_frame_count = 6;
    ASSERT_TRUE(put(9, 4, 77));
    // The stop drains the ring, so the render thread's event is noted before the one below and the
    // order of the three is fixed.
    rt_stop();
    gpu_timeline_note(2, 0, 0);
    const uint64_t total = gpu_timeline_total();
    GpuTimelineEvent e[3] = {};
    // The newest three events sit at total - 3 to total - 1; earlier tests may have left others
    // before them.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(gpu_timeline_get(total - 3 + uint64_t(i), &e[i]), 1);
    EXPECT_EQ(e[0].kind, 1);
    EXPECT_EQ(e[0].cycle, 1000u);
    EXPECT_EQ(e[1].kind, 6);
    EXPECT_EQ(e[1].a, 77u);
    // The counter reads 2000 by now, but the event takes the stamp of the guest's last note, 1000
    // in frame 5.
    EXPECT_EQ(e[1].cycle, 1000u) << "the render thread reads the guest's moving counter";
    EXPECT_EQ(e[1].frame, 5u);
    EXPECT_EQ(e[2].kind, 2);
    EXPECT_EQ(e[2].cycle, 2000u) << "the test thread is the guest again after the stop";
    EXPECT_EQ(e[2].frame, 6u);
    psx_cycle_count = cycle0;
    s_frame_count = frame0;
}

// Random payloads carrying their index, with bytes derived from it, consumed in order, while the
// producer acquires now and then and ends frames under a frames-ahead limit.
struct Stress {
    std::atomic<uint64_t> next{0}, bad{0};
};
Stress* S = nullptr;

// Producer and consumer both compute this, so no expected data has to be stored. The arithmetic
// wraps in 64 bits and the top byte is used, which depends on both the record's index and the
// position.
uint8_t stress_byte(uint64_t idx, uint32_t i)
{
    uint64_t x = idx * 0x9E3779B97F4A7C15ull + i * 0xff51afd7ed558ccdull;
    x ^= x >> 29;
    return uint8_t(x * 0xbf58476d1ce4e5b9ull >> 56);
}

void stress_exec(void*, const RtRecordHeader* h, const void* p)
{
    // Counts records as they arrive; relaxed order is enough because one thread executes them and
    // the totals are read after rt_stop.
    const uint64_t expect = S->next.fetch_add(1, std::memory_order_relaxed);
    // Ops run from 1 to 1000 and repeat, which avoids the reserved 0. For payloads under 8 bytes,
    // too short for an index, this is the only check on order.
    bool ok = h->op == uint16_t(1 + expect % 1000);
    if (h->payload >= 8) {
        uint64_t idx = 0;
        std::memcpy(&idx, p, 8);
        ok = ok && idx == expect;
        const auto* b = static_cast<const uint8_t*>(p);
        for (uint32_t i = 8; ok && i < h->payload; ++i)
            ok = b[i] == stress_byte(expect, i);
    }
    if (!ok)
        S->bad.fetch_add(1, std::memory_order_relaxed);
}

void run_stress(int limit)
{
    Stress st;
    S = &st;
    Harness h;
    H = &h;
    h.owner.store(me());
    // No tick callback is set: unlike exec and ctx, it may be left null.
    RtConfig c{};
    c.ring_size = kMiB;
    c.max_frames = limit;
    c.exec = stress_exec;
    c.ctx = ctx_cb;
    ASSERT_EQ(rt_start(&c), 1);
    // Seeded from the limit, so each run repeats the same sequence of sizes and acquires.
    std::mt19937_64 rng(uint64_t(limit) * 977);
    constexpr uint64_t kRecords = 10'000'000;
    uint64_t sent = 0, refused = 0, acquires = 0;
    while (sent < kRecords) {
        const uint64_t r = rng();
        // Mostly 0 to 63 bytes; one in 64 goes up to 4,095 and about one in 65,536 is near half
        // the ring, roughly 150 in ten million. Small records test the rate, large ones wrapping
        // and waiting.
        uint32_t n = uint32_t(r % 64);
        if ((r >> 8) % 64 == 0)
            n = uint32_t((r >> 16) % 4096);
        if ((r >> 8) % 65536 == 1)
            n = uint32_t(kMiB / 2 - 16 + (r >> 32) % 2);  // at the limit, or one byte past it
        auto* p = static_cast<uint8_t*>(rt_cmd_begin(uint16_t(1 + sent % 1000), 0, n));
        if (!p) {
            // `sent` does not advance, so the index sequence the consumer expects has no hole. The
            // loop goes on with a new random size.
            ++refused;
            continue;
        }
        if (n >= 8) {
            std::memcpy(p, &sent, 8);
            for (uint32_t i = 8; i < n; ++i)
                p[i] = stress_byte(sent, i);
        }
        rt_cmd_commit();
        ++sent;
        if ((r >> 40) % 4096 == 0)
            rt_frame_end();
        // About one record in 4,096, some 2,400 acquires in a run. Half of them also end a frame
        // while held, the path that puts no marker in the ring.
        if ((r >> 52) % 4096 == 7) {
            rt_acquire("stress");
            ++acquires;
            if (r & 1)
                rt_frame_end();
            rt_release();
        }
    }
    rt_stop();
    EXPECT_EQ(st.next.load(), kRecords);
    EXPECT_EQ(st.bad.load(), 0u);
    EXPECT_EQ(h.ctx_errors.load(), 0);
    EXPECT_EQ(h.owner.load(), me());
    RtStats s{};
    rt_get_stats(&s);
    // Equal counts show that each null from rt_cmd_begin was a size refusal; a full ring makes the
    // producer wait instead.
    EXPECT_EQ(s.oversize, refused);
    EXPECT_GT(refused, 0u);
    EXPECT_EQ(s.records, kRecords);
    EXPECT_EQ(s.acquires, acquires);
    EXPECT_GT(acquires, 100u);
    H = nullptr;
    S = nullptr;
}

// Plain TEST without the fixture, since run_stress builds its own harness. A limit of 1 makes the
// producer wait often, while 8 lets frames pile up.
TEST(RenderThreadStress, TenMillionRecordsAtLimitOne) { run_stress(1); }
TEST(RenderThreadStress, TenMillionRecordsAtLimitEight) { run_stress(8); }

}  // namespace
