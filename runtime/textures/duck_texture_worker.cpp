// The content-hashed pack's worker thread: writes queued texture dumps as PNG files (first), and
// decodes replacement images into a byte-budgeted cache from which the draw side leases pixels.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "duck_texture_pack_internal.h"
#include "psx/png_write.h"
#include "psx/texture_image.h"

namespace duck {

namespace {

// One PNG encoding at a time in the process, whatever pack writes it.
std::mutex png_writer_mutex;
// Temporary names: unique in the process, so two packs dumping into one folder never collide.
std::atomic<uint64_t> dump_sequence{0};

// Moves temp to target unless target exists; true also when it does.
bool publish_no_replace(const std::string& temp, const std::string& target)
{
    // An existing target counts as success, since the dump is wanted once and whoever wrote it
    // first wins. temp then still exists, and write_dump removes it.
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return true;
    // Only these three codes lead on to the hard-link attempt; a full disk or a denied permission
    // is reported as a failure at once.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    // File systems without the flag: a hard link never replaces either.
    if (::link(temp.c_str(), target.c_str()) != 0) return errno == EEXIST;
    ::unlink(temp.c_str());
    return true;
}

}  // namespace

// Returns an empty string on success and the error text otherwise. The PNG is built under a
// temporary name beside the target and then published, so a half-written file never carries the
// final name. dump.image must be set.
std::string write_dump(const Dump& dump)
{
    const std::string temp = dump.path + ".partial-" + std::to_string(++dump_sequence);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(dump.path).parent_path(), ec);
    if (ec) return "cannot create texture dump directory: " + ec.message();
    struct stat st {};
    // lstat does not follow links, so even a dangling link at the target counts as already dumped
    // and saves the encoding. Another writer can still create the target after this test, which is
    // why publishing must not replace either.
    if (::lstat(dump.path.c_str(), &st) == 0) return {};

    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    FILE* f = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!f) {
        // fdopen takes over fd only when it succeeds. If it fails, the descriptor and the empty
        // file are still ours to remove.
        if (fd >= 0) {
            ::close(fd);
            ::unlink(temp.c_str());
        }
        return "cannot create temporary texture dump PNG";
    }
    int written;
    {
        std::lock_guard<std::mutex> lock(png_writer_mutex);
        written = png_write_channels(f, dump.image->rgba.data(), dump.image->width, dump.image->height, 4);
    }
    // fclose flushes the last buffered bytes, so a full disk may show up only here. It must run
    // even when encoding failed, or the descriptor leaks.
    const bool closed = std::fclose(f) == 0;
    std::string error;
    if (!written || !closed) error = "cannot write texture dump PNG";
    else if (!publish_no_replace(temp, dump.path)) error = "cannot publish texture dump PNG";
    ::unlink(temp.c_str());
    return error;
}

namespace {

// Drops the ready image with the smallest last_use; queued, running and failed entries are passed
// over. Call it with the mutex held. The erase frees only the cache's reference, so pixels under a
// lease live on until that lease is released.
void evict_oldest_ready(Worker& w)
{
    auto victim = w.decodes.end();
    for (auto it = w.decodes.begin(); it != w.decodes.end(); ++it)
        if (it->second.state == kDecodeReady && (victim == w.decodes.end() || it->second.last_use < victim->second.last_use))
            victim = it;
    if (victim == w.decodes.end()) return;
    w.decode_bytes -= victim->second.image->rgba.size();
    w.decode_evictions++;
    w.decodes.erase(victim);
}

// Guards the eviction loops: evict_oldest_ready does nothing when no entry is ready, so looping on
// the byte count alone could spin forever.
bool has_ready(const Worker& w)
{
    for (const auto& [key, d] : w.decodes)
        if (d.state == kDecodeReady) return true;
    return false;
}

// Enters and leaves with the lock held but drops it for the file read and the decode, so the draw
// side is not blocked meanwhile. path and budget are passed in because the worker's fields may not
// be read while unlocked.
void run_decode(Worker& w, std::unique_lock<std::mutex>& lock, uint64_t key, const std::string& path, uint64_t budget)
{
    lock.unlock();
    std::shared_ptr<DecodedImage> image;
    try {
        std::vector<uint8_t> data;
        DecodedTextureImage decoded;
        std::string error;
        if (texture_image_read_file(path, data) && texture_image_decode(data.data(), data.size(), budget, decoded, error)) {
            image = std::make_shared<DecodedImage>();
            image->rgba = std::move(decoded.rgba);
            image->width = decoded.width;
            image->height = decoded.height;
        }
    } catch (const std::bad_alloc&) {
        image.reset();
    }
    lock.lock();
    // No iterator is kept across the unlocked stretch, as the map may have changed; the entry is
    // found again by its key.
    auto item = w.decodes.find(key);
    if (item == w.decodes.end()) return;
    if (!image) {
        item->second.state = kDecodeFailed;
        return;
    }
    // With a budget of 1000, ready images of 500 (older) and 400, and a new one of 300, the sum of
    // 1200 evicts the 500 and the remaining 700 fits. The budget is read afresh, since it may have
    // changed during the decode.
    const uint64_t bytes = image->rgba.size();
    while (w.decode_bytes + bytes > w.decode_budget && has_ready(w)) evict_oldest_ready(w);
    if (w.decode_bytes + bytes > w.decode_budget) {
        item->second.state = kDecodeFailed;
        return;
    }
    // The entry was still marked running during the evictions above, so it could not become its
    // own victim. Image, byte count and state change under one lock, so ready always implies an
    // image that is counted.
    item->second.image = std::move(image);
    w.decode_bytes += bytes;
    w.use_clock++;
    w.decoded_images++;
    item->second.last_use = w.use_clock;
    item->second.state = kDecodeReady;
}

void worker_main(Worker* w)
{
    // Below normal priority: dumps and decodes must never compete with emulation or rendering.
    (void)::setpriority(PRIO_PROCESS, id_t(::gettid()), 10);
    pthread_setname_np(pthread_self(), "hd-dump");
    std::unique_lock<std::mutex> lock(w->mutex);
    for (;;) {
        // Dumps are tested before the stop flag and before decodes: a stopping worker still writes
        // every queued dump, while waiting decodes are abandoned.
        if (!w->dump_queue.empty()) {
            Dump dump = std::move(w->dump_queue.front());
            w->dump_queue.pop_front();
            // Covers the time when the dump has left the queue but is not yet on disk; an empty
            // queue alone does not mean that all dumps are written.
            w->writing = true;
            w->wake.notify_all();
            lock.unlock();
            std::string error;
            try {
                error = write_dump(dump);
            } catch (const std::bad_alloc&) {
                error = "texture dump allocation failed";
            } catch (const std::exception& e) {
                // An empty text would read as success, so an exception without a message gets a
                // substitute.
                error = *e.what() ? e.what() : "texture dump allocation failed";
            }
            const uint64_t bytes = dump.image->rgba.size();
            // Frees this reference to the pixels before the lock is taken again. Their size was
            // read just above because the image is gone afterwards.
            dump = Dump{};
            lock.lock();
            if (!error.empty()) w->error = std::move(error);
            // The bytes stay counted until the write has ended, so dump_bytes covers the dump in
            // progress as well as the queue.
            w->dump_bytes -= bytes;
            w->writing = false;
            w->wake.notify_all();
            continue;
        }
        if (w->stop_requested) return;
        if (!w->decode_queue.empty()) {
            const uint64_t key = w->decode_queue.front();
            w->decode_queue.pop_front();
            auto item = w->decodes.find(key);
            if (item == w->decodes.end()) continue;
            item->second.state = kDecodeRunning;
            std::string path = item->second.path;
            run_decode(*w, lock, key, path, w->decode_budget);
            // One decode per round, so a dump queued in the meantime goes ahead of the next image.
            continue;
        }
        w->wake.wait(lock);
    }
}

}  // namespace

// Starts the thread on first use. The caller holds the mutex, which keeps two callers from both
// starting one; the new thread waits for that mutex before it looks at the queues.
void Worker::start_locked()
{
    if (!thread.joinable()) thread = std::thread(worker_main, this);
}

Worker::~Worker()
{
    {
        // Setting the flag under the mutex means the worker cannot miss it between its test and
        // its wait. The lock must be gone before the join, because the worker needs it to finish.
        std::lock_guard<std::mutex> lock(mutex);
        stop_requested = true;
    }
    wake.notify_all();
    if (thread.joinable()) thread.join();
}

}  // namespace duck

// Returns 1 when the image is ready, 0 when the caller should ask again later and -1 when it will
// not come. Keys are entry indices plus one: key 1 is entries[0], and 0 is no key.
extern "C" int duck_texture_pack_request_decode(DuckTexturePack* pack, uint64_t decode_key)
{
    if (!pack || decode_key == 0 || decode_key > pack->entries.size() || pack->entries[decode_key - 1].ambiguous)
        return -1;
    duck::Worker& w = pack->worker;
    std::lock_guard<std::mutex> lock(w.mutex);
    if (auto item = w.decodes.find(decode_key); item != w.decodes.end()) {
        // Asking also counts as use, so an image that is still wanted moves away from eviction.
        item->second.last_use = ++w.use_clock;
        if (item->second.state == duck::kDecodeReady) return 1;
        return item->second.state == duck::kDecodeFailed ? -1 : 0;
    }
    if (w.decode_budget == 0) return -1;
    if (w.decode_queue.size() >= duck::kMaxDecodeQueue) return 0;
    try {
        // Failed entries stay in the map so that a bad file is not decoded again on each request.
        // They leave only here, when the map is full and they are the least recently used.
        if (w.decodes.size() >= duck::kMaxDecodeItems) {
            auto victim = w.decodes.end();
            for (auto it = w.decodes.begin(); it != w.decodes.end(); ++it) {
                const int32_t s = it->second.state;
                if ((s == duck::kDecodeReady || s == duck::kDecodeFailed) &&
                    (victim == w.decodes.end() || it->second.last_use < victim->second.last_use))
                    victim = it;
            }
            if (victim == w.decodes.end()) return 0;
            if (victim->second.image) w.decode_bytes -= victim->second.image->rgba.size();
            w.decodes.erase(victim);
        }
        w.start_locked();
        duck::Decode item;
        item.path = pack->entries[decode_key - 1].path;
        w.decodes.emplace(decode_key, std::move(item));
        try {
            w.decode_queue.push_back(decode_key);
        } catch (...) {
            // An entry without a queued key would stay pending for good and block later requests
            // for it, so both go in or neither does.
            w.decodes.erase(decode_key);
            throw;
        }
    } catch (const std::exception&) {
        return 0;
    }
    w.wake.notify_one();
    return 0;
}

extern "C" int duck_texture_pack_acquire_decoded(DuckTexturePack* pack, uint64_t decode_key, DuckTexturePixels* out)
{
    if (!out) return -1;
    *out = DuckTexturePixels{};
    if (!pack) return -1;
    duck::Worker& w = pack->worker;
    std::lock_guard<std::mutex> lock(w.mutex);
    auto item = w.decodes.find(decode_key);
    if (item == w.decodes.end()) return 0;
    if (item->second.state == duck::kDecodeFailed) return -1;
    if (item->second.state != duck::kDecodeReady) return 0;
    // The lease is a heap-allocated shared_ptr: it keeps the pixels alive past eviction until
    // duck_texture_pixels_release deletes it. The caller must release each successful acquire
    // once.
    auto* lease = new (std::nothrow) std::shared_ptr<duck::DecodedImage>(item->second.image);
    if (!lease) return -1;
    item->second.last_use = ++w.use_clock;
    const duck::DecodedImage& image = **lease;
    out->pixels = image.rgba.data();
    out->width = image.width;
    out->height = image.height;
    // Four channels per pixel without padding: a width of 256 gives a stride of 1024.
    out->stride = image.width * 4;
    out->lease = lease;
    return 1;
}

extern "C" void duck_texture_pixels_release(DuckTexturePixels* pixels)
{
    if (!pixels) return;
    // Needs no lock, since it touches only the caller's lease and the atomic reference count.
    // Clearing the struct afterwards makes a second release of it delete null, which does nothing.
    delete static_cast<std::shared_ptr<duck::DecodedImage>*>(pixels->lease);
    *pixels = DuckTexturePixels{};
}

extern "C" void duck_texture_pack_set_decode_budget(DuckTexturePack* pack, uint64_t bytes)
{
    if (!pack) return;
    duck::Worker& w = pack->worker;
    std::lock_guard<std::mutex> lock(w.mutex);
    // Takes effect at once: with ready images of 60 (older) and 30, lowering the budget to 50
    // evicts the 60. Zero empties the ready cache and makes requests for new keys return -1.
    w.decode_budget = bytes;
    while (w.decode_bytes > w.decode_budget && duck::has_ready(w)) duck::evict_oldest_ready(w);
}
