// One-shot screenshots of the presented picture: a request names the PNG path, the present path
// that takes it writes the picture and reports the outcome once. Requests may come from any
// thread; readers poll the sequence counter.
#include "psx/present_shot.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

constexpr size_t kShotPathMax = 512;

std::mutex s_present_shot_mtx;
char s_present_shot_path[kShotPathMax] = {};
bool s_present_shot_pending = false;
std::atomic<int> s_present_shot_ok{0};
std::atomic<uint32_t> s_present_shot_seq{0};
std::atomic<int> s_shot_headless{0};

}  // namespace

extern "C" void present_shot_set_headless(int headless) { s_shot_headless.store(headless != 0); }

extern "C" int present_shot_request(const char* path)
{
    if (!path || !*path || s_shot_headless.load())
        return 0;
    // A path that does not fit is refused rather than cut to a different file's name.
    const size_t n = std::strlen(path);
    if (n >= kShotPathMax)
        return 0;
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    std::memcpy(s_present_shot_path, path, n + 1);
    s_present_shot_pending = true;
    return 1;
}

extern "C" int psx_video_telemetry_capture(const char* path) { return present_shot_request(path); }

extern "C" int present_shot_take(char* buffer, int size)
{
    if (!buffer || size <= 0)
        return 0;
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    if (!s_present_shot_pending)
        return 0;
    s_present_shot_pending = false;
    const size_t n = std::strlen(s_present_shot_path);
    // Never a shortened name: a path that does not fit is handed over empty, and the shot fails.
    if (n >= size_t(size))
        buffer[0] = '\0';
    else
        std::memcpy(buffer, s_present_shot_path, n + 1);
    return 1;
}

extern "C" void present_shot_done(int ok)
{
    s_present_shot_ok.store(ok != 0 ? 1 : 0);
    s_present_shot_seq.fetch_add(1);
}

extern "C" uint32_t present_shot_seq(void) { return s_present_shot_seq.load(); }
extern "C" int present_shot_ok(void) { return s_present_shot_ok.load(); }
