// Screenshots of the window at the swap: single shots and bursts kept in memory and written after
// the last frame.
#include <stdio.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "fg_history.h"
#include "gl_present_state.h"
#include "gl_state.h"
#include "psx/env_switch.h"
#include "psx/present_shot.h"
#include "psx/png_write.h"

using namespace glpresent;

namespace {

// Screenshot bursts: frames kept in memory and written after the last one.
constexpr int kShotPath = 512;
// Bounds the memory a burst can hold: each frame keeps W * H * 3 bytes, so 240 frames of 640x480
// take about 221 MB.
constexpr int kBurstMax = 240;
struct BurstFrame {
    std::unique_ptr<uint8_t[]> rgb;
    char kind;
    unsigned long long flips;
};
int s_burst_n = -1;  // -1 = not read yet
std::unique_ptr<BurstFrame[]> s_burst;
int s_burst_held = 0, s_burst_active = 0, s_burst_w = 0, s_burst_h = 0, s_burst_missing = 0;
char s_burst_path[kShotPath] = {};

// The window as top-down RGB rows (GL reads bottom-up); null when a buffer cannot be had.
std::unique_ptr<uint8_t[]> read_window_rgb(int W, int H)
{
    // Widened before multiplying so that a large window cannot overflow int.
    const size_t row = size_t(W) * 3, bytes = row * size_t(H);
    std::unique_ptr<uint8_t[]> raw(new (std::nothrow) uint8_t[bytes]);
    std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[bytes]);
    if (!raw || !out)
        return nullptr;
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // Rows are copied as tightly packed W * 3 bytes. With the default alignment of 4, a window 5
    // pixels wide would get 16-byte rows instead of 15, and the flip below would read from shifted
    // offsets.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, raw.get());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    for (int y = 0; y < H; ++y)
        std::memcpy(out.get() + size_t(y) * row, raw.get() + size_t(H - 1 - y) * row, row);
    return out;
}

int burst_count(void)
{
    if (s_burst_n >= 0)
        return s_burst_n;
    // Clamped on reading: "300" gives 240, while "-5" or text without a number gives 0, which
    // selects single shots.
    static PsxEnvSwitch sw{"PSX_PRESENT_SHOT_BURST", [](const char* v) -> int64_t {
                               return v ? std::clamp<int64_t>(std::strtoll(v, nullptr, 10), 0, kBurstMax) : 0;
                           }};
    s_burst_n = int(psx_env_get(&sw));
    if (s_burst_n > 0) {
        s_burst.reset(new (std::nothrow) BurstFrame[size_t(s_burst_n)]);
        if (!s_burst)
            s_burst_n = 0;
    }
    return s_burst_n;
}

bool shot_generated_only(void)
{
    static PsxEnvSwitch sw{"PSX_PRESENT_SHOT_GENERATED", psx_env_rule_on_when_set};
    return psx_env_get(&sw) != 0;
}

// Needs s_burst_held below s_burst_n, since the count is also the next index. The caller keeps
// this by finishing the burst as soon as the count reaches n.
bool burst_capture(int W, int H)
{
    std::unique_ptr<uint8_t[]> rgb = read_window_rgb(W, H);
    if (!rgb)
        return false;
    BurstFrame& f = s_burst[s_burst_held++];
    f.rgb = std::move(rgb);
    f.kind = s_fg_presenting ? 'g' : 'r';
    f.flips = (unsigned long long)s_fg_flips;
    return true;
}

// Writes the held frames and reports one result for the burst. A failed write makes that result 0
// but the loop goes on, so the remaining frames still reach disk. The array itself stays allocated
// for the next burst.
void burst_finish(void)
{
    int ok = s_burst_missing ? 0 : 1;
    if (s_burst_held < s_burst_n)
        ok = 0;
    for (int m = 0; m < s_burst_held; ++m) {
        BurstFrame& f = s_burst[m];
        char name[kShotPath + 32];
        const int n = std::snprintf(name, sizeof name, "%s_%02d_%c_f%llu.png", s_burst_path, m, f.kind, f.flips);
        if (n < 0 || size_t(n) >= sizeof name || !png_publish_rgb(name, f.rgb.get(), s_burst_w, s_burst_h))
            ok = 0;
        f.rgb.reset();
    }
    s_burst_held = s_burst_active = s_burst_missing = 0;
    present_shot_done(ok);
}

}  // namespace

namespace glpresent {

void take_screenshots(int W, int H)
{
    const int n = burst_count();
    if (n > 0) {
        if (s_burst_active) {
            // The files share one width and height, so a resized window ends the burst with the
            // frames held so far.
            if (W != s_burst_w || H != s_burst_h || !burst_capture(W, H)) {
                s_burst_missing = 1;
                burst_finish();
            } else if (s_burst_held >= n) {
                burst_finish();
            }
            return;
        }
        char path[kShotPath];
        if (!present_shot_take(path, kShotPath))
            return;
        if (W <= 0 || H <= 0 || !path[0]) {
            present_shot_done(0);
            return;
        }
        std::memcpy(s_burst_path, path, sizeof path);
        s_burst_w = W;
        s_burst_h = H;
        s_burst_held = s_burst_missing = 0;
        // The swap that takes the request also supplies frame 0. On failure the burst never
        // becomes active, so the next swap can take a new request.
        if (!burst_capture(W, H)) {
            present_shot_done(0);
            return;
        }
        s_burst_active = 1;
        // A burst of one frame is already complete here.
        if (s_burst_held >= n)
            burst_finish();
        return;
    }
    // Tested before the request is taken, so a real frame does not use it up. Bursts do not
    // consult this switch.
    if (shot_generated_only() && !s_fg_presenting)
        return;
    char path[kShotPath];
    if (!present_shot_take(path, kShotPath))
        return;
    if (W <= 0 || H <= 0) {
        present_shot_done(0);
        return;
    }
    std::unique_ptr<uint8_t[]> rgb = read_window_rgb(W, H);
    present_shot_done(rgb && png_publish_rgb(path, rgb.get(), W, H) ? 1 : 0);
}

}  // namespace glpresent
