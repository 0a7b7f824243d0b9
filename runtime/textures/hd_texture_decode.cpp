// The pack's decode worker and its cache of decoded images: one thread per pack at below-normal
// priority, a short queue of keys, a byte budget over ready images with least-recently-used
// eviction, and leases that keep handed-out pixels alive past eviction.
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <stb/stb_image.h>

#include "hd_texture_pack_internal.h"
#include "psx/texture_image.h"

using namespace hdpack;

namespace {

// Decodes with stb_image to RGBA8. The header is probed first: an image whose pixels would not fit
// the budget, or that has more than 16,777,216 pixels, is refused before stb_image allocates for it.
std::shared_ptr<DecodedImage> decode_replacement(const std::vector<uint8_t>& data, uint64_t budget)
{
    if (data.empty())
        return nullptr;
    if (!texture_image_jpeg_tables_fit(data.data(), data.size()))
        return nullptr;
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(data.data(), int(data.size()), &w, &h, &channels) || w <= 0 || h <= 0)
        return nullptr;
    const uint64_t pixels = uint64_t(w) * uint64_t(h);
    if (pixels > kTextureImageMaxPixels || pixels * 4 > budget)
        return nullptr;
    stbi_uc* rgba = stbi_load_from_memory(data.data(), int(data.size()), &w, &h, &channels, 4);
    if (!rgba)
        return nullptr;
    std::shared_ptr<DecodedImage> image;
    // The copy below uses the probed pixel count as its length, so the decoded size has to agree
    // with it.
    if (w > 0 && h > 0 && uint64_t(w) * uint64_t(h) == pixels) {
        try {
            image = std::make_shared<DecodedImage>();
            image->pixels.assign(rgba, rgba + size_t(pixels) * 4);
            image->width = w;
            image->height = h;
        } catch (const std::bad_alloc&) {
            // Caught here so that stb_image's buffer is still freed and the worker thread sees a
            // plain failure instead of an exception.
            image.reset();
        }
    }
    stbi_image_free(rgba);
    return image;
}

// Called with the mutex held: drops ready images, least recently used first, until `incoming` more
// bytes fit. Queued, decoding and failed items stay.
void evict_decode_cache(DecodeCache& cache, uint64_t incoming)
{
    while (cache.decode_bytes + incoming > cache.decode_budget) {
        auto victim = cache.items.end();
        for (auto it = cache.items.begin(); it != cache.items.end(); ++it)
            if (it->second.state == kReady && (victim == cache.items.end() || it->second.last_use < victim->second.last_use))
                victim = it;
        // Nothing more can go, so the function may return without enough room; callers that need
        // the space must check again.
        if (victim == cache.items.end())
            return;
        // Erasing drops only the cache's reference, so leased pixels live on. The key is forgotten
        // too, and a later request queues it afresh.
        cache.decode_bytes -= victim->second.bytes;
        cache.items.erase(victim);
    }
}

// Holds the mutex except while reading and decoding a file, so requests from the draw side never
// wait for an image to decode.
void decode_worker(DecodeCache* cache)
{
    // Below normal priority: decoding must never compete with the emulation and render threads.
    (void)::setpriority(PRIO_PROCESS, id_t(::gettid()), 10);
    pthread_setname_np(pthread_self(), "hd-decode");
    std::vector<uint8_t> data;
    std::unique_lock<std::mutex> lock(cache->mutex);
    for (;;) {
        cache->wake.wait(lock, [cache] { return cache->stop_requested || !cache->queue.empty(); });
        // Checked before the queue, so keys still waiting at shutdown are abandoned.
        if (cache->stop_requested)
            return;
        const uint64_t key = cache->queue.front();
        cache->queue.pop_front();
        auto item = cache->items.find(key);
        if (item == cache->items.end())
            continue;
        item->second.state = kDecoding;
        // Path and budget are copied because the item and the cache must not be read once the
        // mutex is released.
        std::string path = item->second.path;
        const uint64_t budget = cache->decode_budget;
        lock.unlock();

        std::shared_ptr<DecodedImage> image;
        if (texture_image_read_file(path, data))
            image = decode_replacement(data, budget);
        // Keeps the capacity, so the buffer is reused for the next file.
        data.clear();

        lock.lock();
        // The map may have changed while unlocked, so the old iterator cannot be relied on and the
        // key is looked up again.
        item = cache->items.find(key);
        if (item == cache->items.end())
            continue;
        const uint64_t bytes = image ? uint64_t(image->width) * uint64_t(image->height) * 4 : 0;
        // Tests the current budget, which may have been lowered since the copy used for decoding
        // was taken.
        if (image && bytes <= cache->decode_budget) {
            evict_decode_cache(*cache, bytes);
            // Eviction never removes this item: it is not ready yet.
            if (cache->decode_bytes + bytes <= cache->decode_budget) {
                item->second.image = std::move(image);
                item->second.bytes = bytes;
                item->second.last_use = ++cache->use_clock;
                item->second.state = kReady;
                cache->decode_bytes += bytes;
                continue;
            }
        }
        // Reached on a read or decode error and when the image does not fit. The state is lasting:
        // later requests for the key return -1 without trying again.
        item->second.state = kFailed;
    }
}

}  // namespace

HdTexturePack::~HdTexturePack()
{
    {
        // Setting the flag under the mutex keeps the worker from missing it between testing its
        // condition and going to sleep. The join then waits for a decode in progress, so the
        // thread is gone before the cache is destroyed.
        std::lock_guard<std::mutex> lock(decode.mutex);
        decode.stop_requested = true;
    }
    decode.wake.notify_all();
    if (decode.worker.joinable())
        decode.worker.join();
}

extern "C" {

// Returns 1 when the image is ready, 0 while it is pending and -1 when it cannot be had. It does
// not wait for decoding, so callers ask again on later draws.
int hd_texture_pack_request_decode(HdTexturePack* pack, uint32_t upload_crc, uint32_t clut_crc)
{
    if (!pack)
        return -1;
    const uint64_t key = make_key(upload_crc, clut_crc);
    const auto entry = pack->entries.find(key);
    if (entry == pack->entries.end() || entry->second.ambiguous)
        return -1;
    DecodeCache& cache = pack->decode;
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (const auto item = cache.items.find(key); item != cache.items.end()) {
        switch (item->second.state) {
        case kReady:
            item->second.last_use = ++cache.use_clock;
            return 1;
        case kFailed:
            return -1;
        default:
            return 0;
        }
    }
    // With no budget a decoded image could not be kept, so nothing is queued.
    if (cache.decode_budget == 0)
        return -1;
    // A full queue also answers 0 but records nothing, so the key is decoded only if it is
    // requested again later.
    if (cache.queue.size() >= kDecodeQueueLimit)
        return 0;
    try {
        DecodeItem item{kQueued, entry->second.path, nullptr, 0, 0};
        const auto inserted = cache.items.emplace(key, std::move(item)).first;
        // Map and queue must change together: an item marked queued whose key is not in the queue
        // would answer 0 forever.
        try {
            cache.queue.push_back(key);
        } catch (...) {
            cache.items.erase(inserted);
            throw;
        }
        // The thread starts with the first accepted request. It blocks on the mutex held here
        // until this function returns.
        if (!cache.worker_started) {
            try {
                cache.worker = std::thread(decode_worker, &cache);
            } catch (const std::system_error&) {
                // No thread: the key could never leave the queue, so it fails now instead.
                cache.queue.pop_back();
                inserted->second.state = kFailed;
                return -1;
            }
            cache.worker_started = true;
        }
    } catch (const std::bad_alloc&) {
        return -1;
    }
    cache.wake.notify_one();
    return 0;
}

// Returns 1 with leased pixels, 0 if the image is not ready or was never requested, and -1 on
// failure. It queues nothing itself.
int hd_texture_pack_acquire_decoded(HdTexturePack* pack, uint32_t upload_crc, uint32_t clut_crc,
                                    HdTexturePixels* pixels)
{
    if (!pixels)
        return -1;
    *pixels = {};
    if (!pack)
        return -1;
    DecodeCache& cache = pack->decode;
    std::lock_guard<std::mutex> lock(cache.mutex);
    const auto item = cache.items.find(make_key(upload_crc, clut_crc));
    if (item == cache.items.end())
        return 0;
    if (item->second.state == kFailed)
        return -1;
    if (item->second.state != kReady || !item->second.image)
        return 0;
    // The lease is a shared pointer on the heap, passed through the C struct as an opaque pointer;
    // hd_texture_pixels_release must delete it exactly once.
    auto* lease = new (std::nothrow) std::shared_ptr<DecodedImage>(item->second.image);
    if (!lease)
        return -1;
    // Counts as a use, so images that are being drawn are evicted last.
    item->second.last_use = ++cache.use_clock;
    const DecodedImage& image = **lease;
    pixels->pixels = image.pixels.data();
    pixels->width = image.width;
    pixels->height = image.height;
    pixels->stride = uint32_t(image.width) * 4;
    pixels->lease = lease;
    return 1;
}

void hd_texture_pixels_release(HdTexturePixels* pixels)
{
    if (!pixels)
        return;
    // Drops one reference; the pixels are freed once neither the cache nor another lease holds
    // them.
    delete static_cast<std::shared_ptr<DecodedImage>*>(pixels->lease);
    *pixels = {};
}

void hd_texture_pack_set_decode_budget(HdTexturePack* pack, uint64_t budget)
{
    if (!pack)
        return;
    std::lock_guard<std::mutex> lock(pack->decode.mutex);
    pack->decode.decode_budget = budget;
    // A lowered budget takes effect at once on ready images. Raising it does not revive keys that
    // have already failed.
    evict_decode_cache(pack->decode, 0);
}

}  // extern "C"
