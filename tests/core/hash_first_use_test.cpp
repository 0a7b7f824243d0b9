// The first hashes of this process come from 16 threads released at the same instant.
#include "psx/hash.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(Crc32FirstUse, SixteenThreadsAtOnceAgree)
{
    std::vector<uint8_t> buf(4096);
    for (size_t i = 0; i < buf.size(); ++i)
        buf[i] = uint8_t(i * 131 + 7);
    // The expected value comes from zlib, so crc32_compute is not called before the threads start.
    const uint32_t expect = uint32_t(crc32(0, buf.data(), uInt(buf.size())));

    std::atomic<int> waiting{16};
    std::vector<uint32_t> results(16);
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t)
        threads.emplace_back([&, t] {
            waiting.fetch_sub(1);
            // Spins until the last thread has counted down, so that none hashes early. Each thread
            // then writes its own element, which needs no lock.
            while (waiting.load() > 0) {
            }
            results[t] = crc32_compute(buf.data(), buf.size());
        });
    for (auto& th : threads)
        th.join();
    for (uint32_t r : results)
        EXPECT_EQ(r, expect);
}
