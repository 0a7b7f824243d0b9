/*
 * Exercises the host-side profile: timed spans and per-frame stamps, each stored under a running
 * number and read back by it. The history is process-wide, so tests take the current total first
 * and address their own records relative to it. The clock epoch and the emulator-thread mark are
 * process state too, so the first test must run before anything reads the clock or stamps a frame.
 * The last test races eight writers against a reader, with fields that can be recomputed from each
 * other to expose a mixed record.
 */
#include "psx/host_span.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// Runs first in this process (gtest keeps file order): the epoch and the frame are still untouched.
TEST(HostProfileTest, FirstClockReadingIsZeroAndEarlySpansHaveNoFrame)
{
    EXPECT_EQ(host_clock_us(), 0u);
    const uint64_t n = host_span_total();
    // The duration of 60 lies above the 50 µs filter, so this span is kept and takes number n.
    host_span_record(HOST_SPAN_DISC_READ, 10, 60, 7);
    HostSpan s{};
    ASSERT_EQ(host_span_get(n, &s), 1);
    EXPECT_EQ(s.frame, 0u);
    EXPECT_EQ(s.on_emu_thread, 0u);
    EXPECT_EQ(s.arg, 7u);
}

TEST(HostProfileTest, SpanFilterAndSaturation)
{
    struct Case {
        uint64_t dur;
        bool kept;
        uint32_t stored;
    };
    // Spans shorter than 50 µs are dropped and take no number. Durations are stored in 32 bits and
    // saturate: 5,000,000,000 is kept as 4,294,967,295 and does not wrap to 705,032,704.
    const Case cases[] = {{49, false, 0}, {50, true, 50}, {0xFFFFFFFFull, true, 0xFFFFFFFFu},
                          {5000000000ull, true, 0xFFFFFFFFu}};
    for (const Case& c : cases) {
        const uint64_t before = host_span_total();
        host_span_record(HOST_SPAN_LAZY_LOAD, 1000, c.dur, 3);
        ASSERT_EQ(host_span_total(), before + (c.kept ? 1 : 0)) << c.dur;
        if (!c.kept)
            continue;
        HostSpan s{};
        ASSERT_EQ(host_span_get(before, &s), 1);
        EXPECT_EQ(s.dur_us, c.stored);
        EXPECT_EQ(s.start_us, 1000u);
        EXPECT_EQ(s.kind, HOST_SPAN_LAZY_LOAD);
    }
    // A start in the future lasts 0 and is dropped without using a number.
    const uint64_t before = host_span_total();
    // A plain unsigned "now minus start" would wrap to a huge duration here and pass the filter.
    host_span_end(HOST_SPAN_DISC_READ, host_clock_us() + 1000000000ull, 1);
    EXPECT_EQ(host_span_total(), before);
    HostSpan s{};
    EXPECT_EQ(host_span_get(before, &s), 0);
    EXPECT_EQ(host_span_get(before, nullptr), 0);
}

TEST(HostProfileTest, SpansCarryTheStampingThreadsFrame)
{
    // Stamping sets the current frame for the whole process but marks only the calling thread as
    // the emulator thread, so the span of the second thread carries frame 41 with the mark clear.
    host_frame_stamp(41, 1, 2);
    const uint64_t n = host_span_total();
    host_span_record(HOST_SPAN_AC_CHILD, 5, 100, 0);
    std::thread([] { host_span_record(HOST_SPAN_AC_CHILD, 5, 100, 0); }).join();
    HostSpan mine{}, other{};
    ASSERT_EQ(host_span_get(n, &mine), 1);
    ASSERT_EQ(host_span_get(n + 1, &other), 1);
    EXPECT_EQ(mine.frame, 41u);
    EXPECT_EQ(mine.on_emu_thread, 1u);
    EXPECT_EQ(other.frame, 41u);
    EXPECT_EQ(other.on_emu_thread, 0u);
}

TEST(HostProfileTest, OldSpansFallOutOfTheRing)
{
    const uint64_t base = host_span_total();
    // The fixed duration of 60 passes the filter, so each iteration uses exactly one number and
    // arg tells which one.
    for (int i = 0; i < 70000; ++i)
        host_span_record(HOST_SPAN_MOD_WORK, uint64_t(i), 60, uint32_t(i));
    HostSpan s{};
    for (uint64_t i : {uint64_t(0), uint64_t(4463)})
        EXPECT_EQ(host_span_get(base + i, &s), 0) << i;
    // The ring holds 65536 spans: after 70000 records the oldest readable one is 70000 - 65536 =
    // 4464, and 4463 has just been overwritten.
    for (uint64_t i : {uint64_t(4464), uint64_t(69999)}) {
        ASSERT_EQ(host_span_get(base + i, &s), 1) << i;
        EXPECT_EQ(s.arg, uint32_t(i));
    }
    EXPECT_EQ(host_span_get(base + 70000, &s), 0);
}

TEST(HostProfileTest, FrameStampsRecordProcessCounters)
{
    const uint64_t n = host_frame_stamp_total();
    host_frame_stamp(7, 100, 200);
    host_frame_stamp(8, 101, 201);
    uint32_t frame = 0, a = 0, b = 0, pf = 0, rk = 0;
    uint64_t t0 = 0, t1 = 0;
    ASSERT_EQ(host_frame_stamp_get(n, &frame, &t0, &a, &b, &pf, &rk), 1);
    EXPECT_EQ(frame, 7u);
    EXPECT_EQ(a, 100u);
    EXPECT_EQ(b, 200u);
    EXPECT_GT(pf, 0u);  // a running process has touched pages
    ASSERT_EQ(host_frame_stamp_get(n + 1, nullptr, &t1, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_GE(t1, t0);
    // Two stamps were made, so n + 2 is still unused here; the stamp for frame 9 below takes it.
    EXPECT_EQ(host_frame_stamp_get(n + 2, &frame, nullptr, nullptr, nullptr, nullptr, nullptr), 0);

    // Each stamp reads the counter anew: 256 KiB read between two stamps show in the second.
    uint32_t before = 0, after = 0;
    host_frame_stamp(9, 0, 0);
    ASSERT_EQ(host_frame_stamp_get(n + 2, nullptr, nullptr, nullptr, nullptr, nullptr, &before), 1);
    FILE* zero = std::fopen("/dev/zero", "rb");
    ASSERT_NE(zero, nullptr);
    std::vector<char> chunk(64 * 1024);
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(std::fread(chunk.data(), 1, chunk.size(), zero), chunk.size());
    std::fclose(zero);
    host_frame_stamp(10, 0, 0);
    ASSERT_EQ(host_frame_stamp_get(n + 3, nullptr, nullptr, nullptr, nullptr, nullptr, &after), 1);
    EXPECT_GT(before, 0u);
    // Four reads of 64 KiB make the 256. The bound is a minimum because other reads by the process
    // may count as well.
    EXPECT_GE(after, before + 256);
}

TEST(HostProfileTest, NamesAndSampler)
{
    EXPECT_STREQ(host_span_kind_name(0), "none");
    EXPECT_STREQ(host_span_kind_name(11), "ac_prepare_image");
    EXPECT_STREQ(host_span_kind_name(16), "disc_read");
    EXPECT_STREQ(host_span_kind_name(17), "?");
    // Starting the sampler is harmless where it is unsupported: the sequence stays at 0 and there
    // is no image base or sample to fetch.
    host_sampler_start();
    EXPECT_EQ(host_sampler_supported(), 0);
    EXPECT_EQ(host_sampler_seq(), 0u);
    EXPECT_EQ(host_sampler_image_base(), nullptr);
    HostSample s{};
    EXPECT_EQ(host_sampler_get(0, &s), 0);
}

// Writers on eight threads while one thread reads: every record read is whole (kind, arg and
// duration were written together by one writer).
TEST(HostProfileThreadsTest, ConcurrentWritersAndReaderSeeWholeRecords)
{
    const uint64_t base = host_span_total();
    std::atomic<bool> done{false};
    std::atomic<uint64_t> bad{0}, seen{0};
    std::thread reader([&] {
        while (!done.load()) {
            const uint64_t total = host_span_total();
            // Only the newest 256 records are scanned, which keeps the reader close to the slots
            // being written.
            for (uint64_t n = total > 256 ? total - 256 : base; n < total; ++n) {
                HostSpan s{};
                // Records before base come from earlier tests and do not follow the formula below.
                // A failed get is skipped, not counted as bad.
                if (n < base || !host_span_get(n, &s))
                    continue;
                ++seen;
                if (s.arg != s.kind * 1000u + (s.dur_us - 50) || s.start_us != s.arg)
                    ++bad;
            }
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < 8; ++w)
        writers.emplace_back([w] {
            for (uint32_t i = 0; i < 20000; ++i) {
                const uint32_t d = 50 + (i % 900);
                // Ties the fields together: writer 3 at i = 1000 gets d = 150 and arg = 3100, and
                // the reader recomputes 3 * 1000 + (150 - 50). The part below 1000 never exceeds
                // 899, so the args of two writers cannot coincide.
                const uint32_t arg = uint32_t(w) * 1000u + (d - 50);
                host_span_record(w, arg, d, arg);
            }
        });
    for (auto& t : writers)
        t.join();
    done = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0u);
    // 8 writers times 20000 spans, each at least 50 long: none is filtered and no number is lost
    // to a race.
    EXPECT_EQ(host_span_total() - base, 160000u);
}

}  // namespace
