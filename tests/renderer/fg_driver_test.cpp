// The frame-generation driver on a real window: a guest stream of a rotating mesh with source
// records, drawn into two alternating buffers through the render thread and presented every vblank,
// while the render thread holds each new flip and shows in-between frames before it.
#include "gl_present_support.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fg_history.h"
#include "psx/fg_camera.h"
#include "psx/gl_dynres.h"
#include "psx/render_thread.h"

extern "C" const GrBackend GL_BACKEND;
extern "C" const GrBackend GL_RT_BACKEND;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kH = 256;     // projection scale
constexpr int kZ = 640;     // depth of the mesh centre
constexpr int kCols = 8, kRows = 6, kStep = 48;

// The view-space vertex (i, j) of the mesh turned by angle about the vertical axis through its centre.
std::array<int, 3> vertex(int i, int j, double angle)
{
    const double x = (i - kCols / 2.0) * kStep, y = (j - kRows / 2.0) * kStep;
    return {int(std::lround(x * std::cos(angle))), int(std::lround(y)), int(std::lround(kZ + x * std::sin(angle)))};
}

// Draws one frame of the mesh into the buffer at row base (display 320 x 240 at x 0).
void draw_frame(int base, double angle, int hud_x = 10)
{
    const GrBackend& be = GL_RT_BACKEND;
    be.set_draw_offset(0, 0);
    be.set_draw_area(0, base, 319, base + 239);
    be.fill_rect(0, base, 320, 240, 0x0421);
    for (int j = 0; j < kRows; ++j)
        for (int i = 0; i < kCols; ++i) {
            const int ci[4] = {i, i + 1, i, i + 1}, cj[4] = {j, j, j + 1, j + 1};
            for (const auto& tri : {std::array<int, 3>{0, 1, 2}, std::array<int, 3>{1, 3, 2}}) {
                int first[3], blocks[3][3], sixth[3], xs[3], ys[3];
                for (int k = 0; k < 3; ++k) {
                    const int c = tri[size_t(k)];
                    const auto v = vertex(ci[c], cj[c], angle);
                    first[k] = 1 + cj[c] * (kCols + 1) + ci[c];
                    std::memcpy(blocks[k], v.data(), sizeof blocks[k]);
                    sixth[k] = kH;
                    xs[k] = 160 + int(std::lround(double(kH) * v[0] / v[2]));
                    ys[k] = base + 120 + int(std::lround(double(kH) * v[1] / v[2]));
                }
                gl_renderer_fg_source(first, blocks, sixth, xs, ys);
                const uint16_t colour = uint16_t((i * 4 + 3) | (j * 5 + 2) << 5 | ((i + j) * 2 + 1) << 10);
                be.draw_flat_triangle(xs[0], ys[0], xs[1], ys[1], xs[2], ys[2], colour);
            }
        }
    be.draw_flat_rect(hud_x, base + 210, 40, 16, 0x7FFF);  // a HUD panel
}

double field(const std::string& json, const char* key)
{
    const std::string k = std::string("\"") + key + "\":";
    const size_t at = json.find(k);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no " << key << " in " << json;
        return -1;
    }
    return std::strtod(json.c_str() + at + k.size(), nullptr);
}

// Element i of an array field.
double element(const std::string& json, const char* key, int i)
{
    const std::string k = std::string("\"") + key + "\":[";
    size_t at = json.find(k);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no " << key << " in " << json;
        return -1;
    }
    at += k.size();
    for (int n = 0; n < i; ++n)
        at = json.find(',', at) + 1;
    return std::strtod(json.c_str() + at, nullptr);
}

std::string text(const std::string& json, const char* key)
{
    const std::string k = std::string("\"") + key + "\":\"";
    const size_t at = json.find(k);
    if (at == std::string::npos)
        return "<none>";
    return json.substr(at + k.size(), json.find('"', at + k.size()) - at - k.size());
}

// The driver's JSON read with the render thread parked (which shows a held frame and breaks the
// history); a frame boundary hands the context back, so the next frame is recorded again.
std::string json_now(bool release = true)
{
    gl_renderer_render_thread_sync("test_fg_driver");
    char buf[4096];
    const int n = gl_renderer_frame_gen_json(buf, sizeof buf);
    EXPECT_GT(n, 0);
    EXPECT_LT(n, int(sizeof buf));
    if (release) {
        gl_renderer_render_thread_frame_boundary();
        s_fg_late.store(0);  // the pause was the test's, not a late guest frame
    }
    return std::string(buf);
}

// Waits out a frame-generation hold so that it does not reach the next test: a hold only ends with
// its time, whether generation is on or off.
void wait_hold_over()
{
    char buf[4096];
    for (int i = 0; i < 700; ++i) {
        gl_renderer_frame_gen_json(buf, sizeof buf);
        if (field(buf, "held_s") <= 0.0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the hold did not end: " << buf;
}

// A guest at 60 vblanks a second flipping every second vblank, on a display at `refresh`.
class Stream {
public:
    bool begin(double refresh, bool force)
    {
        if (!start(1, 320, 240))
            return false;
        gr_set_backend(GR_KIND_OPENGL);
        gpu_init();
        // Warm-up: shaders, surfaces and the cost averages settle over forced generation first.
        setenv("PSX_FRAME_GEN_FORCE", "1", 1);
        gl_renderer_set_frame_generation(1);
        gl_renderer_frame_gen_configure(refresh, 60.0);
        testing::internal::CaptureStdout();
        const int ok = gl_renderer_render_thread_start(2);
        testing::internal::GetCapturedStdout();
        if (ok != 1)
            return false;
        t0_ = Clock::now();
        for (int f = 0; f < 12; ++f)
            flip(f);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        base_ = json_now(false);
        // Late frames of the warm-up may have tripped the breaker: wait until it is open again.
        if (const double closed = field(base_, "breaker_s"); closed > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(int64_t(closed * 1000) + 20));
        if (!force)
            unsetenv("PSX_FRAME_GEN_FORCE");
        gl_renderer_set_frame_generation(1);  // takes the forcing switch again, starts a new history
        base_ = json_now(false);
        gl_renderer_render_thread_frame_boundary();
        s_fg_late.store(0);
        t0_ = Clock::now();
        vblanks_ = 0;
        return true;
    }

    // A counter's growth since the warm-up.
    double grown(const std::string& json, const char* key) const { return field(json, key) - field(base_, key); }
    double grown(const std::string& json, const char* key, int i) const
    {
        return element(json, key, i) - element(base_, key, i);
    }

    // Draws flip f into its buffer and presents it for vblanks vblanks, in real time.
    void flip(int f, int vblanks = 2, bool wait = true)
    {
        const int base = (f & 1) * 240;
        draw_frame(base, 0.02 * f);
        for (int v = 0; v < vblanks; ++v)
            vblank(base, wait);
    }

    void vblank(int base, bool wait = true)
    {
        gl_renderer_present_vram(0, base, 320, 240, 0, 1);
        gl_renderer_render_thread_frame_boundary();
        ++vblanks_;
        if (wait)
            std::this_thread::sleep_until(t0_ + std::chrono::microseconds(16667 * vblanks_));
        else
            t0_ = Clock::now() - std::chrono::microseconds(16667 * vblanks_);
    }

    void end(void)
    {
        gl_renderer_render_thread_stop();
        gl_renderer_set_frame_generation(0);
        unsetenv("PSX_FRAME_GEN_FORCE");
        s_fg_nbuf = 0;
        fg_history_free();
        gr_set_backend(GR_KIND_SOFTWARE);
        gl_renderer_shutdown();
    }

private:
    std::string base_;
    Clock::time_point t0_;
    int64_t vblanks_ = 0;
};

// 30 flips a second on a 120 Hz display: the first flip finds no older frame, then every flip that
// has two complete frames behind it plans in-between frames, which are shown before the held real
// frame; every held frame is shown exactly once, and every flip has one duplicate present.
TEST(FgDriver, StreamGeneratesBetweenFlipsAndShowsEachHeldFrame)
{
    Stream s;
    ASSERT_TRUE(s.begin(120.0, false));
    s.flip(0);
    std::string j = json_now();
    EXPECT_EQ(text(j, "noplan_why"), "older list invalid");
    EXPECT_EQ(s.grown(j, "flips"), 1);
    EXPECT_EQ(s.grown(j, "generated"), 0);
    EXPECT_EQ(field(j, "enabled"), 1);
    EXPECT_EQ(field(j, "forced"), 0);
    EXPECT_EQ(gl_renderer_frame_generation(), 1);

    // The park above broke the history: flips 1 and 2 fill the ring again.
    constexpr int kFlips = 14;
    for (int f = 1; f <= kFlips; ++f)
        s.flip(f);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    j = json_now();
    const double gen = s.grown(j, "generated"), real = s.grown(j, "real");
    EXPECT_EQ(s.grown(j, "flips"), 1 + kFlips);
    EXPECT_GE(s.grown(j, "dups"), kFlips);
    EXPECT_EQ(field(j, "slots"), 4);
    EXPECT_EQ(field(j, "flip_vblanks"), 2);
    EXPECT_EQ(s.grown(j, "rejected"), 0) << text(j, "reject_why");
    // How many frames fit depends on this machine's speed and load (no room, or a breaker tripped by
    // late frames); a flip that was not turned away plans, and a plan shows its held frame once and
    // at most three generated frames before it.
    double turned_away = 0;
    for (int i = 0; i < 4; ++i)
        turned_away += s.grown(j, "np", i);
    if (turned_away < kFlips - 2) {
        EXPECT_GE(real, 1) << j;
    }
    EXPECT_LE(gen, 3 * real) << j;
    EXPECT_GE(field(j, "views"), 1);
    EXPECT_EQ(field(j, "verdict_ok"), 1);
    EXPECT_GT(field(j, "place_camera"), 0);
    // Every eligible flip either plans, and its held frame is shown once, or counts why it did not.
    EXPECT_EQ(real + s.grown(j, "not_planned") + s.grown(j, "rejected"), kFlips - 2) << j;
    uint64_t g = 0, r = 0;
    gl_renderer_frame_gen_counts(&g, &r);
    EXPECT_EQ(double(g), field(j, "generated"));
    EXPECT_EQ(double(r), field(j, "real"));
    s.end();
}

// Forced generation plans max(slots, 2) - 1 frames on every flip; a flip arriving while they are
// still pending shows the held frame at once and counts a flush; the queue backing up is noted.
TEST(FgDriver, ForcedFlipsFlushPendingGenerations)
{
    Stream s;
    ASSERT_TRUE(s.begin(120.0, true));
    for (int f = 0; f < 4; ++f)
        s.flip(f);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    std::string j = json_now();
    EXPECT_EQ(field(j, "forced"), 1);
    EXPECT_EQ(field(j, "slots"), 4);
    EXPECT_EQ(s.grown(j, "real"), 3) << j;  // flips 1 to 3
    EXPECT_LE(s.grown(j, "generated"), 9) << j;
    // The park broke the history; two flips fill the ring again, then flips come back to back.
    s.flip(4);
    s.flip(5);
    for (int f = 6; f < 12; ++f) {
        const int base = (f & 1) * 240;
        draw_frame(base, 0.02 * f);
        s.vblank(base, false);
        s.vblank(base, false);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    j = json_now();
    EXPECT_GE(s.grown(j, "flushed"), 1) << j;
    EXPECT_EQ(s.grown(j, "real"), 3 + 6) << j;
    // The producer waited on the busy render thread: each stall is a "queue backed up" trip right
    // after generated frames, or counted as ignored.
    EXPECT_GE(s.grown(j, "trips_backed_up") + s.grown(j, "ignored_bp"), 1) << j;
    EXPECT_EQ(s.grown(j, "not_planned"), 0) << j;
    s.end();
}

// A flip of a buffer of another size: no plan, and the reason names both sizes and places.
TEST(FgDriver, DisplaySizeChangeNamesBothBuffers)
{
    Stream s;
    ASSERT_TRUE(s.begin(120.0, false));
    s.flip(0);
    s.flip(1);
    s.flip(2);
    draw_frame(240, 0.06);
    gl_renderer_present_vram(0, 240, 256, 240, 0, 1);
    gl_renderer_render_thread_frame_boundary();
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    const std::string j = json_now();
    EXPECT_EQ(text(j, "noplan_why"), "display size changed 320x240@0,0 -> 256x240@0,240") << j;
    s.end();
}

// A late guest frame right after generated frames trips the breaker ("guest late"), which blocks
// the following flips; a dynamic-resolution hold blocks them with its own reason.
TEST(FgDriver, LateGuestTripsAndHoldsBlockPlans)
{
    // Forced first, so that frames were surely generated just before the late one.
    Stream s;
    ASSERT_TRUE(s.begin(120.0, true));
    for (int f = 0; f < 4; ++f)
        s.flip(f);
    s_fg_late.store(1);
    s.flip(4);
    std::string j = json_now(false);
    // A late frame trips the breaker only right after generated frames; otherwise it is ignored.
    if (s.grown(j, "generated") >= 1) {
        EXPECT_GE(s.grown(j, "trips_late"), 1) << j;
        if (s.grown(j, "trips_backed_up") == 0) {  // a slow machine may back the queue up after it
            EXPECT_NE(j.find("\"last_trip\":\"guest late\""), std::string::npos) << j;
        }
        EXPECT_GT(field(j, "breaker_s"), 0.0) << j;
    } else {
        EXPECT_GE(s.grown(j, "ignored_late"), 1) << j;
    }
    const bool tripped = field(j, "breaker_s") > 0;
    // Unforced from here (parked: the switch is read again and the history starts over).
    unsetenv("PSX_FRAME_GEN_FORCE");
    gl_renderer_set_frame_generation(1);
    gl_renderer_render_thread_frame_boundary();
    s_fg_late.store(0);
    s.flip(5);
    s.flip(6);
    s.flip(7);
    j = json_now();
    if (tripped) {
        EXPECT_GE(s.grown(j, "np", 0), 1) << j;  // blocked by the breaker
    }

    // Once the breaker is open again (and nothing was generated for half a second), a hold blocks.
    const double closed = std::max(field(j, "breaker_s"), 0.5);
    std::this_thread::sleep_for(std::chrono::milliseconds(int64_t(closed * 1000) + 100));
    gl_renderer_frame_gen_hold(1, 2.0);
    for (int f = 8; f < 12; ++f)
        s.flip(f);
    j = json_now();
    EXPECT_EQ(text(j, "last_hold"), "dynres over budget");
    EXPECT_GT(field(j, "held_s"), 0.5);
    EXPECT_GE(s.grown(j, "np", 2), 1) << j;  // blocked by the hold
    s.end();
    wait_hold_over();
}

// With the history unable to grow, flips are presented normally: no generated or held frames, and
// every flip still reaches the window.
TEST(FgDriver, HistoryGrowthFailurePresentsNormally)
{
    Stream s;
    ASSERT_TRUE(s.begin(120.0, false));
    gl_renderer_render_thread_sync("test_fg_driver");
    fg_history_free();  // parked: the history starts from empty storage
    fg_test_fail_alloc(0, 1 << 30);
    gl_renderer_render_thread_frame_boundary();
    for (int f = 0; f < 6; ++f)
        s.flip(f);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    const std::string j = json_now();
    EXPECT_EQ(s.grown(j, "generated"), 0) << j;
    EXPECT_EQ(s.grown(j, "real"), 0) << j;
    EXPECT_EQ(s.grown(j, "flips"), 6);
    EXPECT_GE(s.grown(j, "swaps"), 6);
    s.end();
    fg_test_fail_alloc(0, 0);
}

// Generation surfaces that cannot be made refuse the generated frames; the steps are consumed and
// each held frame is still shown.
TEST(FgDriver, UnmadeSurfacesConsumeTheSteps)
{
    Stream s;
    ASSERT_TRUE(s.begin(120.0, true));
    // Parked: switching off frees the generation surfaces, and none can be made again.
    gl_renderer_render_thread_sync("test_fg_driver");
    gl_renderer_set_frame_generation(0);
    gl_test_fail_surfaces_above(0);
    gl_renderer_set_frame_generation(1);
    gl_renderer_render_thread_frame_boundary();
    for (int f = 0; f < 6; ++f)
        s.flip(f);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const std::string j = json_now(false);
    gl_test_fail_surfaces_above(-1);
    EXPECT_EQ(s.grown(j, "generated"), 0) << j;
    EXPECT_EQ(s.grown(j, "real"), 5) << j;
    s.end();
}

// Generated frames draw into their own surfaces with the renderer state saved and restored: the
// guest's VRAM after a stream is the same with generation on as with it off.
TEST(FgDriver, GeneratedFramesLeaveTheGuestPictureAlone)
{
    std::vector<uint16_t> vram[2];
    for (int on = 0; on < 2; ++on) {
        Stream s;
        ASSERT_TRUE(s.begin(120.0, true));
        if (!on) {
            gl_renderer_render_thread_sync("test_fg_driver");
            gl_renderer_set_frame_generation(0);
            gl_renderer_render_thread_frame_boundary();
        }
        for (int f = 0; f < 6; ++f)
            s.flip(f);
        const std::string j = json_now(false);
        if (on) {
            EXPECT_GE(s.grown(j, "real"), 4) << j;
        }
        gl_renderer_sync_cpu();
        vram[on].assign(gpu_get_vram_ptr(), gpu_get_vram_ptr() + 1024 * 512);
        s.end();
    }
    int diff = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 320; ++x)
            diff += vram[0][size_t(y) * 1024 + size_t(x)] != vram[1][size_t(y) * 1024 + size_t(x)];
    EXPECT_EQ(diff, 0);
}

// Holds asked by dynamic resolution: nothing while off; with reprojection an over-budget hold is
// ignored and a step-down holds at most 0.05 s; a length that is not positive stands for 0.1 s.
TEST(FgDriver, HoldLengthsFollowTheMethod)
{
    char buf[4096];
    const auto held = [&] {
        gl_renderer_frame_gen_json(buf, sizeof buf);
        return field(buf, "held_s");
    };
    wait_hold_over();
    gl_renderer_set_frame_generation(0);
    gl_renderer_frame_gen_hold(0, 5.0);
    EXPECT_EQ(held(), 0.0);
    gl_renderer_set_frame_generation(1);
    EXPECT_EQ(gl_renderer_set_frame_generation_method(1), 1);
    EXPECT_EQ(gl_renderer_frame_generation_method(), 1);
    gl_renderer_frame_gen_hold(1, 5.0);
    EXPECT_EQ(held(), 0.0);
    gl_renderer_frame_gen_hold(0, 5.0);
    EXPECT_GT(held(), 0.0);
    EXPECT_LE(held(), 0.05);
    EXPECT_EQ(gl_renderer_set_frame_generation_method(7), 0);
    gl_renderer_frame_gen_hold(1, -1.0);
    EXPECT_GT(held(), 0.05);
    EXPECT_LE(held(), 0.1);
    gl_renderer_set_frame_generation(0);
    wait_hold_over();
}

// The cost totals are read as one pair: whenever the sum changes, the count changed with it.
TEST(FgDriver, CostsReadConsistentlyUnderAConcurrentReader)
{
    Stream s;
    ASSERT_TRUE(s.begin(120.0, true));
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0}, reads{0};
    std::thread reader([&] {
        uint64_t m0 = 0, c0 = 0;
        while (!stop.load()) {
            uint64_t g = 0, m = 0, c = 0;
            const uint64_t sum = gl_renderer_frame_gen_costs(&g, &m, &c);
            if (sum != c || m < m0 || c < c0 || (m == m0 && c != c0))
                torn.fetch_add(1);
            m0 = m;
            c0 = c;
            reads.fetch_add(1);
        }
    });
    for (int f = 0; f < 16; ++f)
        s.flip(f);
    stop.store(true);
    reader.join();
    uint64_t g = 0, m = 0, c = 0;
    gl_renderer_frame_gen_costs(&g, &m, &c);
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(reads.load(), 100);
    EXPECT_EQ(m > 0, c > 0);
    s.end();
}

}  // namespace
