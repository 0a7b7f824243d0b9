/*
 * Exercises the pack's background decoding end to end: a request queues a key, a worker thread
 * decodes the image, and an acquire hands out a lease on the pixels. Requests and acquires answer
 * 1 for ready, 0 for not yet and -1 for failed or impossible, so the tests poll until the answer
 * settles. They also look straight into the pack's decode state, under its mutex, to tell a failed
 * key from an evicted one. Each test builds its own pack from files in a temporary directory, so
 * cache, queue and budget start fresh.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hd_texture_pack_internal.h"
#include "pack_fixture.h"

namespace {

using fixtures::Bytes;

// Polls until the request answers something other than "queued or pending".
int wait_for_decode(HdTexturePack* pack, uint32_t upload_crc, uint32_t clut_crc)
{
    // A decode that never settles ends the wait after 60 seconds with 0, which fails the caller's
    // check for 1 or -1 instead of hanging the run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int r = 0;
    // Each poll is itself a request, so a key turned away by a full queue is offered again on the
    // next round.
    while ((r = hd_texture_pack_request_decode(pack, upload_crc, clut_crc)) == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return r;
}

// Gives -1 when the key has no item at all, as after eviction; a failed decode keeps its item and
// shows kFailed instead.
int item_state(HdTexturePack* pack, uint32_t upload_crc, uint32_t clut_crc)
{
    // The worker changes items concurrently, hence the lock. The mutex is not recursive, so a
    // caller must not already hold it.
    std::lock_guard<std::mutex> lock(pack->decode.mutex);
    const auto it = pack->decode.items.find(hdpack::make_key(upload_crc, clut_crc));
    return it == pack->decode.items.end() ? -1 : it->second.state;
}

// The tag replaces the first byte, so images of equal size still differ and pixels[0] tells which
// one was decoded.
Bytes image_of(uint32_t w, uint32_t h, uint8_t tag)
{
    Bytes rgba = fixtures::pattern_rgba(w, h, true);
    rgba[0] = tag;
    return rgba;
}

TEST(HdTextureDecode, RequestQueuesThenTheImageIsLeased)
{
    // Declared before the pack because locals are destroyed in reverse order: the pack and its
    // worker go first, the directory object after them.
    TempDir dir;
    const Bytes rgba = image_of(20, 10, 7);
    // "3-4" and "3-04" parse to the same key, which makes that key ambiguous.
    PackPtr pack = make_pack(dir, {{"1-2.png", fixtures::rgba_png(20, 10, rgba)}, {"3-4.png", {}}, {"3-04.png", {}}});
    HdTexturePixels pixels;
    // Filled with junk so that the null check below proves the acquire resets the record even when
    // it answers 0.
    std::memset(&pixels, 0xAB, sizeof pixels);
    // Acquiring alone neither queues the key nor starts the worker; only a request does.
    EXPECT_EQ(hd_texture_pack_acquire_decoded(pack.get(), 1, 2, &pixels), 0);
    EXPECT_EQ(pixels.pixels, nullptr);
    EXPECT_FALSE(pack->decode.worker_started);

    EXPECT_EQ(hd_texture_pack_request_decode(pack.get(), 1, 2), 0);
    EXPECT_TRUE(pack->decode.worker_started);
    ASSERT_EQ(wait_for_decode(pack.get(), 1, 2), 1);
    ASSERT_EQ(hd_texture_pack_acquire_decoded(pack.get(), 1, 2, &pixels), 1);
    EXPECT_EQ(pixels.width, 20);
    EXPECT_EQ(pixels.height, 10);
    // 20 pixels x 4 bytes = 80, so rows have no padding and the whole image can be compared as one
    // run of 800 bytes.
    EXPECT_EQ(pixels.stride, 80u);
    ASSERT_NE(pixels.lease, nullptr);
    EXPECT_EQ(Bytes(pixels.pixels, pixels.pixels + rgba.size()), rgba);
    hd_texture_pixels_release(&pixels);
    EXPECT_EQ(pixels.pixels, nullptr);
    EXPECT_EQ(pixels.lease, nullptr);
    // Releasing an already cleared record, or null, must do nothing.
    hd_texture_pixels_release(&pixels);
    hd_texture_pixels_release(nullptr);

    // No entry, an ambiguous entry, no pack, no record.
    EXPECT_EQ(hd_texture_pack_request_decode(pack.get(), 9, 9), -1);
    EXPECT_EQ(hd_texture_pack_request_decode(pack.get(), 3, 4), -1);
    EXPECT_EQ(hd_texture_pack_request_decode(nullptr, 1, 2), -1);
    EXPECT_EQ(hd_texture_pack_acquire_decoded(pack.get(), 1, 2, nullptr), -1);
    EXPECT_EQ(hd_texture_pack_acquire_decoded(nullptr, 1, 2, &pixels), -1);
    hd_texture_pack_set_decode_budget(nullptr, 5);
}

// The worker runs below normal priority: nice 10, set by the thread itself.
TEST(HdTextureDecode, WorkerRunsAtNiceTen)
{
    const int own_nice = getpriority(PRIO_PROCESS, 0);
    TempDir dir;
    PackPtr pack = make_pack(dir, {{"1-2.png", {}}});
    ASSERT_EQ(hd_texture_pack_request_decode(pack.get(), 1, 2), 0);
    // Once the image is ready the worker has surely been running, so its name and priority can be
    // inspected.
    ASSERT_EQ(wait_for_decode(pack.get(), 1, 2), 1);
    const pthread_t handle = pack->decode.worker.native_handle();
    char name[32] = {};
    ASSERT_EQ(pthread_getname_np(handle, name, sizeof name), 0);
    EXPECT_STREQ(name, "hd-decode");
    // Find the worker among the process's threads by its name and read its nice value.
    int nice_values = 0;
    // On Linux the nice value belongs to the thread, and /proc/self/task has one directory per
    // thread.
    DIR* tasks = opendir("/proc/self/task");
    ASSERT_NE(tasks, nullptr);
    while (dirent* e = readdir(tasks)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream stat(std::string("/proc/self/task/") + e->d_name + "/stat");
        std::string line;
        std::getline(stat, line);
        if (line.find("(hd-decode)") == std::string::npos)
            continue;
        // The name in parentheses may itself hold spaces or parentheses, so parsing starts after
        // the last ')'. The first field read is then number 3, the state, and nice is number 19.
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string field;
        for (int i = 3; i <= 19 && fields >> field; ++i) {
            if (i == 19) {
                EXPECT_GE(std::stoi(field), 10);
            }
        }
        ++nice_values;
    }
    closedir(tasks);
    // Without this the test would pass unchecked if no thread carried the name.
    EXPECT_GE(nice_values, 1);
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), own_nice) << "the calling thread keeps its priority";
}

// A JPEG whose Huffman table declares more codes than a table holds.
Bytes hostile_jpeg()
{
    Bytes out = fixtures::jpeg(8, 8, Bytes(8 * 8 * 3, 0x40));
    // A DHT segment: length 0x13 = 19 covers itself (2), the table id (1) and 16 counts. Each
    // count is 255, so 16 x 255 = 4080 codes are declared where a table holds at most 256.
    const Bytes bad_table = {0xFF, 0xC4, 0x00, 0x13, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Offset 2 is just past the start-of-image marker, so the decoder meets this table before the
    // valid ones.
    out.insert(out.begin() + 2, bad_table.begin(), bad_table.end());
    return out;
}

TEST(HdTextureDecode, FailuresStick)
{
    TempDir dir;
    // 5000 x 4000 is 80,000,000 bytes of RGBA, above the 64 MiB budget.
    PackPtr pack = make_pack(dir, {{"1-1.png", fixtures::png(5000, 4000, 0, {})},
                                   {"2-2.png", {}},
                                   {"3-3.png", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0}},
                                   {"4-4.png", fixtures::png(64, 64, 0, {}, {}, true)},
                                   {"5-5.png", {}},
                                   {"6-6.png", {}},
                                   {"7-7.png", hostile_jpeg()}});
    // The files change only after the pack is built, so the requests are still accepted and the
    // failure shows up in the worker.
    std::filesystem::remove(dir.path / "2-2.png");
    std::filesystem::resize_file(dir.path / "5-5.png", 0);
    std::filesystem::remove(dir.path / "6-6.png");
    // Opening a FIFO for reading normally blocks until a writer appears; a worker stuck there
    // would leave the key pending until the wait times out.
    ASSERT_EQ(mkfifo((dir.path / "6-6.png").c_str(), 0600), 0);
    for (uint32_t k = 1; k <= 7; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(hd_texture_pack_request_decode(pack.get(), k, k), 0);
        EXPECT_EQ(wait_for_decode(pack.get(), k, k), -1);
        HdTexturePixels pixels;
        EXPECT_EQ(hd_texture_pack_acquire_decoded(pack.get(), k, k, &pixels), -1);
        EXPECT_EQ(item_state(pack.get(), k, k), hdpack::kFailed);
    }
    // A file put right later is not tried again for the pack's life.
    fixtures::write_file(dir.path / "2-2.png", fixtures::rgba_png(1, 1, {1, 2, 3, 4}));
    EXPECT_EQ(hd_texture_pack_request_decode(pack.get(), 2, 2), -1);
    std::lock_guard<std::mutex> lock(pack->decode.mutex);
    // Failed items stay in the map but must not count against the budget.
    EXPECT_EQ(pack->decode.decode_bytes, 0u);
}

// The header is probed before stb_image allocates anything: above 16,777,216 pixels an image
// fails even when the budget would hold its bytes.
TEST(HdTextureDecode, ImagesAboveThePixelLimitFailWhateverTheBudget)
{
    TempDir dir;
    // 4097 x 4096 = 16,781,312 pixels, 4096 over the limit, yet 67,125,248 bytes, well inside the
    // 128 MiB budget set next.
    PackPtr pack = make_pack(dir, {{"1-1.png", fixtures::png(4097, 4096, 0, {})}});
    hd_texture_pack_set_decode_budget(pack.get(), 128ull << 20);
    ASSERT_EQ(hd_texture_pack_request_decode(pack.get(), 1, 1), 0);
    EXPECT_EQ(wait_for_decode(pack.get(), 1, 1), -1);
}

TEST(HdTextureDecode, LeastRecentlyUsedLeaveFirstAndLeasesOutliveThem)
{
    TempDir dir;
    // Each image is 16 x 16 x 4 = 1024 bytes.
    PackPtr pack = make_pack(dir, {{"a-1.png", fixtures::rgba_png(16, 16, image_of(16, 16, 0xA))},
                                   {"b-1.png", fixtures::rgba_png(16, 16, image_of(16, 16, 0xB))},
                                   {"c-1.png", fixtures::rgba_png(16, 16, image_of(16, 16, 0xC))},
                                   {"d-1.png", fixtures::rgba_png(32, 32, image_of(32, 32, 0xD))}});
    // Room for exactly two of the 1024-byte images, so A and B fill it and C forces an eviction.
    hd_texture_pack_set_decode_budget(pack.get(), 2048);
    for (uint32_t k : {0xAu, 0xBu}) {
        ASSERT_EQ(hd_texture_pack_request_decode(pack.get(), k, 1), 0);
        ASSERT_EQ(wait_for_decode(pack.get(), k, 1), 1);
    }
    HdTexturePixels a;
    ASSERT_EQ(hd_texture_pack_acquire_decoded(pack.get(), 0xA, 1, &a), 1);  // A is now the newer one
    // C needs room: B, the least recently used, leaves.
    ASSERT_EQ(hd_texture_pack_request_decode(pack.get(), 0xC, 1), 0);
    ASSERT_EQ(wait_for_decode(pack.get(), 0xC, 1), 1);
    EXPECT_EQ(item_state(pack.get(), 0xB, 1), -1);
    EXPECT_EQ(item_state(pack.get(), 0xA, 1), hdpack::kReady);
    // A lower budget drops A as well, while its lease keeps the pixels readable.
    hd_texture_pack_set_decode_budget(pack.get(), 1024);
    // A was last used before C was decoded, so A is the one to leave when only 1024 bytes fit.
    EXPECT_EQ(item_state(pack.get(), 0xA, 1), -1);
    EXPECT_EQ(item_state(pack.get(), 0xC, 1), hdpack::kReady);
    EXPECT_EQ(a.pixels[0], 0xA);
    EXPECT_EQ(Bytes(a.pixels, a.pixels + 1024), image_of(16, 16, 0xA));
    hd_texture_pixels_release(&a);
    // An image larger than the whole budget fails; an evicted key can be requested again.
    ASSERT_EQ(hd_texture_pack_request_decode(pack.get(), 0xD, 1), 0);
    // 32 x 32 x 4 = 4096 bytes against a budget of 1024.
    EXPECT_EQ(wait_for_decode(pack.get(), 0xD, 1), -1);
    ASSERT_EQ(hd_texture_pack_request_decode(pack.get(), 0xA, 1), 0);
    EXPECT_EQ(wait_for_decode(pack.get(), 0xA, 1), 1);
    EXPECT_EQ(item_state(pack.get(), 0xC, 1), -1);
    // Budget 0 empties the cache and turns decoding off for new keys.
    hd_texture_pack_set_decode_budget(pack.get(), 0);
    EXPECT_EQ(item_state(pack.get(), 0xA, 1), -1);
    EXPECT_EQ(hd_texture_pack_request_decode(pack.get(), 0xB, 1), -1);
    EXPECT_EQ(hd_texture_pack_request_decode(pack.get(), 0xD, 1), -1);  // still failed
}

TEST(HdTextureDecode, FullQueueTakesNoMoreKeys)
{
    TempDir dir;
    PackPtr pack = make_pack(dir, {{"1-2.png", {}}});
    {
        // 32 keys waiting (placeholders without items, which the worker passes over).
        std::lock_guard<std::mutex> lock(pack->decode.mutex);
        for (uint64_t k = 0; k < 32; ++k)
            pack->decode.queue.push_back(0xF000 + k);
    }
    // A full queue answers 0, just like a pending key, so the caller simply asks again later. No
    // item is created and the worker is not started.
    EXPECT_EQ(hd_texture_pack_request_decode(pack.get(), 1, 2), 0);
    EXPECT_EQ(item_state(pack.get(), 1, 2), -1);
    EXPECT_FALSE(pack->decode.worker_started);
    {
        // One place is freed, leaving 31 placeholders, so the next request is accepted.
        std::lock_guard<std::mutex> lock(pack->decode.mutex);
        pack->decode.queue.pop_front();
    }
    EXPECT_EQ(hd_texture_pack_request_decode(pack.get(), 1, 2), 0);
    EXPECT_EQ(wait_for_decode(pack.get(), 1, 2), 1);
}

TEST(HdTextureDecode, DestroyFinishesTheDecodeInProgress)
{
    TempDir dir;
    std::vector<PackFile> files = {{"1-1.png", fixtures::rgba_png(2048, 1024, fixtures::pattern_rgba(2048, 1024, true))}};
    for (uint32_t k = 2; k <= 40; ++k)
        files.push_back({key_name(k, k), {}});
    PackPtr pack = make_pack(dir, files);
    ASSERT_EQ(hd_texture_pack_request_decode(pack.get(), 1, 1), 0);
    // These 39 requests outnumber the 32 queue places, so some may be turned away; the results are
    // ignored because either outcome suits the test.
    for (uint32_t k = 2; k <= 40; ++k)
        hd_texture_pack_request_decode(pack.get(), k, k);  // the rest are abandoned in the queue
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits until the worker has taken key 1; destroying the pack sooner could abandon it in the
    // queue like the others.
    while (item_state(pack.get(), 1, 1) == hdpack::kQueued && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_NE(item_state(pack.get(), 1, 1), hdpack::kQueued);
    // A lease taken by another thread stays valid through destruction.
    HdTexturePixels early{};
    std::thread reader([&] {
        while (hd_texture_pack_acquire_decoded(pack.get(), 1, 1, &early) == 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    });
    // The join also makes the reader's writes to the record visible to this thread.
    reader.join();
    ASSERT_NE(early.lease, nullptr);
    pack.reset();
    EXPECT_EQ(early.width, 2048);
    // The last byte of the 8,388,608-byte image, the alpha of its final pixel, read after the pack
    // is gone.
    EXPECT_EQ(early.pixels[size_t(2048) * 1024 * 4 - 1], 0xFF);
    hd_texture_pixels_release(&early);

    // And while the decode runs: destruction waits for it, then joins.
    TempDir again;
    PackPtr second = make_pack(again, files);
    ASSERT_EQ(hd_texture_pack_request_decode(second.get(), 1, 1), 0);
    while (item_state(second.get(), 1, 1) == hdpack::kQueued && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    // Nothing is asserted afterwards: the check is that destruction returns, without a hang or
    // crash, right after the worker has picked up the large image.
    second.reset();
}

}  // namespace
