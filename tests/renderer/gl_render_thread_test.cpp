// The render thread on a real window: the reference scene and the guest scene program give the
// same CPU VRAM and the same screenshot with the render thread off, on, and on with the present
// thread; eligibility, the frames-in-flight clamp, the 24-bit hand-over, oversize uploads and the
// statistics JSON.
#include "gl_present_support.h"
#include "gl_reference_scene.h"

#include <cstring>

#include "fg_history.h"
#include "psx/present_thread.h"
#include "psx/render_thread.h"

extern "C" const GrBackend GL_BACKEND;
extern "C" const GrBackend GL_RT_BACKEND;

namespace {

enum Mode { kDirect, kThread, kThreadPresent };

struct ThreadRun {
    std::vector<uint16_t> vram;
    Image shot;
    std::string json;
};

std::string json_now(void)
{
    std::vector<char> buf(16384);
    gl_renderer_render_thread_json(buf.data(), buf.size());
    return buf.data();
}

bool start_thread(Mode m)
{
    if (m == kDirect)
        return true;
    gl_renderer_set_present_thread(m == kThreadPresent, 2);
    testing::internal::CaptureStdout();
    const int ok = gl_renderer_render_thread_start(2);
    const std::string out = testing::internal::GetCapturedStdout();
    if (m == kThreadPresent) {
        EXPECT_NE(out.find("velmora: present thread on (2 slots)"), std::string::npos) << out;
    }
    return ok == 1 && gl_backend_get() == &GL_RT_BACKEND;
}

// The displayed area with a screenshot; with the render thread the present is a record, so the
// shot exists once the thread has executed it.
Image shot_now(const fs::path& file)
{
    present_shot_request(file.c_str());
    gl_renderer_invalidate_present();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    gl_renderer_render_thread_sync("test_shot");
    EXPECT_EQ(present_shot_ok(), 1);
    return load_png(file);
}

ThreadRun finish(Mode m, const fs::path& file)
{
    ThreadRun r;
    r.shot = shot_now(file);
    gl_renderer_sync_cpu();
    r.vram.assign(gpu_get_vram_ptr(), gpu_get_vram_ptr() + 1024 * 512);
    if (m != kDirect)
        r.json = json_now();
    gl_renderer_render_thread_stop();
    EXPECT_EQ(gl_backend_get(), &GL_BACKEND);
    gr_set_backend(GR_KIND_SOFTWARE);
    gl_renderer_shutdown();
    return r;
}

ThreadRun run_reference(Mode m, const fs::path& file)
{
    EXPECT_TRUE(start(2, 640, 480));
    gr_set_backend(GR_KIND_OPENGL);
    gpu_init();
    EXPECT_TRUE(start_thread(m));
    for (uint32_t w : reference_scene::reference_setup())
        gpu_write_gp0(w);
    gl_renderer_render_thread_frame_boundary();
    const std::vector<uint32_t> frame = reference_scene::reference_frame();
    for (int f = 0; f < 3; ++f) {
        for (uint32_t w : frame)
            gpu_write_gp0(w);
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        gl_renderer_render_thread_frame_boundary();
    }
    return finish(m, file);
}

void guest_vblank(void)
{
    gl_renderer_render_thread_frame_boundary();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
}

ThreadRun run_guest(Mode m, const fs::path& file)
{
    EXPECT_TRUE(start(2, 640, 480));
    gr_set_backend(GR_KIND_OPENGL);
    gpu_init();
    EXPECT_TRUE(start_thread(m));
    velmora::tools::core_session_set_present(guest_vblank);
    run_guest_scene();
    velmora::tools::core_session_set_present(nullptr);
    return finish(m, file);
}

void expect_same(const ThreadRun& a, const ThreadRun& b, const char* what)
{
    ASSERT_EQ(a.vram.size(), b.vram.size());
    int diff = 0;
    for (size_t i = 0; i < a.vram.size(); ++i)
        diff += a.vram[i] != b.vram[i];
    EXPECT_EQ(diff, 0) << what << ": CPU VRAM differs in " << diff << " pixels";
    ASSERT_EQ(a.shot.w, b.shot.w);
    ASSERT_EQ(a.shot.h, b.shot.h);
    EXPECT_TRUE(a.shot.rgb == b.shot.rgb) << what << ": screenshots differ";
}

// Whatever a test left running is stopped, so that a failure cannot leave threads behind.
class GlRenderThread : public ::testing::Test {
protected:
    void TearDown() override
    {
        velmora::tools::core_session_set_present(nullptr);
        gl_renderer_render_thread_stop();
        gr_set_backend(GR_KIND_SOFTWARE);
        gl_renderer_shutdown();
    }
};

TEST_F(GlRenderThread, ReferenceSceneIsTheSameWithAndWithoutTheThreads)
{
    ASSERT_NE(gl_test_window(), nullptr) << "no display or GL visual for the GL tests";
    TempDir dir;
    const ThreadRun direct = run_reference(kDirect, dir.path / "direct.png");
    const ThreadRun thread = run_reference(kThread, dir.path / "thread.png");
    const ThreadRun present = run_reference(kThreadPresent, dir.path / "present.png");
    ASSERT_FALSE(direct.shot.rgb.empty());
    expect_same(direct, thread, "render thread");
    expect_same(direct, present, "render and present threads");
    // Three presents were recorded; the screenshot's own ran on this thread after an acquire.
    EXPECT_NE(thread.json.find("\"presents\":3,"), std::string::npos) << thread.json;
    EXPECT_NE(thread.json.find("\"reason\":\"invalidate_present\""), std::string::npos) << thread.json;
    EXPECT_NE(present.json.find("\"present_thread\":{\"active\":1,\"slots\":2,"), std::string::npos) << present.json;
}

TEST_F(GlRenderThread, GuestSceneProgramIsTheSameWithAndWithoutTheThreads)
{
    ASSERT_NE(gl_test_window(), nullptr);
    TempDir dir;
    const ThreadRun direct = run_guest(kDirect, dir.path / "direct.png");
    const ThreadRun thread = run_guest(kThread, dir.path / "thread.png");
    const ThreadRun present = run_guest(kThreadPresent, dir.path / "present.png");
    expect_same(direct, thread, "render thread");
    expect_same(direct, present, "render and present threads");
    // The guest reads VRAM back: the emulator took the context for it.
    EXPECT_NE(thread.json.find("\"reason\":\"vram_read\""), std::string::npos) << thread.json;
}

TEST_F(GlRenderThread, StartRulesAndTheFramesInFlightClamp)
{
    ASSERT_TRUE(start(1, 320, 240));
    gl_renderer_set_present_thread(0, 3);
    EXPECT_EQ(gl_renderer_render_thread_start(2), 0) << "the GPU's backend is software";
    gr_set_backend(GR_KIND_OPENGL);
    gpu_init();
    gpu_write_gp1(0x08000010);  // 24-bit display
    EXPECT_EQ(gl_renderer_render_thread_start(2), 0);
    EXPECT_EQ(gl_backend_get(), &GL_BACKEND);
    gpu_write_gp1(0x08000000);
    struct {
        int frames, limit;
    } cases[] = {{0, 1}, {1, 1}, {2, 2}, {20, 8}};
    for (const auto& c : cases) {
        ASSERT_EQ(gl_renderer_render_thread_start(c.frames), 1);
        EXPECT_EQ(gl_renderer_render_thread_start(c.frames), 1) << "already on";
        RtStats st{};
        rt_get_stats(&st);
        EXPECT_EQ(st.max_frames, c.limit) << c.frames;
        gl_renderer_render_thread_stop();
        EXPECT_EQ(gl_renderer_render_thread_active(), 0);
    }
    gr_set_backend(GR_KIND_SOFTWARE);
    gl_renderer_shutdown();
}

TEST_F(GlRenderThread, A24BitDisplayTakesTheThreadAndALaterBoundaryReleasesIt)
{
    ASSERT_TRUE(start(1, 320, 240));
    gr_set_backend(GR_KIND_OPENGL);
    gpu_init();
    gl_renderer_set_present_thread(0, 3);
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    gpu_write_gp0(0x02112233);
    gpu_write_gp0(reference_scene::xy(0, 0));
    gpu_write_gp0(reference_scene::xy(16, 16));
    EXPECT_EQ(rt_held(), 0);
    gpu_write_gp1(0x08000010);
    gpu_write_gp0(0x02445566);
    gpu_write_gp0(reference_scene::xy(16, 0));
    gpu_write_gp0(reference_scene::xy(16, 16));
    EXPECT_EQ(rt_held(), 1);
    RtAcquireEvent ev[1];
    ASSERT_EQ(rt_acquire_events(ev, 1), 1);
    EXPECT_STREQ(ev[0].reason, "depth24");
    gl_renderer_render_thread_frame_boundary();
    EXPECT_EQ(rt_held(), 1) << "still 24-bit";
    gpu_write_gp1(0x08000000);
    // The first direct draw after the switch ends the 24-bit upload skip; then a boundary releases.
    gpu_write_gp0(0x02445566);
    gpu_write_gp0(reference_scene::xy(16, 0));
    gpu_write_gp0(reference_scene::xy(16, 16));
    gl_renderer_render_thread_frame_boundary();
    EXPECT_EQ(rt_held(), 0);
    RtStats st{};
    rt_get_stats(&st);
    EXPECT_EQ(st.releases, 1u);
    gpu_write_gp0(0x02778899);
    gpu_write_gp0(reference_scene::xy(32, 0));
    gpu_write_gp0(reference_scene::xy(16, 16));
    gl_renderer_sync_cpu();
    const uint16_t* v = gpu_get_vram_ptr();
    EXPECT_EQ(v[0], uint16_t((0x33 >> 3) | (0x22 >> 3) << 5 | (0x11 >> 3) << 10));
    EXPECT_EQ(v[16], uint16_t((0x66 >> 3) | (0x55 >> 3) << 5 | (0x44 >> 3) << 10));
    EXPECT_EQ(v[32], uint16_t((0x99 >> 3) | (0x88 >> 3) << 5 | (0x77 >> 3) << 10));
    gl_renderer_render_thread_stop();
    gr_set_backend(GR_KIND_SOFTWARE);
    gl_renderer_shutdown();
}

TEST_F(GlRenderThread, UploadAboveHalfTheRingIsDoneDirectlyAndTheJsonSaysSo)
{
    ASSERT_TRUE(start(1, 320, 240));
    gr_set_backend(GR_KIND_OPENGL);
    gpu_init();
    gl_renderer_set_present_thread(0, 3);
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    // The largest legal upload is recorded.
    std::vector<uint16_t> px(size_t(1024) * 512 * 17);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = uint16_t(i * 2654435761u >> 17);
    gr_vram_transfer_in(0, 0, 1024, 512, px.data());
    EXPECT_EQ(rt_held(), 0);
    // 17 times the VRAM in one call cannot be: taken directly.
    gr_vram_transfer_in(0, 0, 1024, 512 * 17, px.data());
    EXPECT_EQ(rt_held(), 1);
    const std::string j = json_now();
    EXPECT_NE(j.find("\"oversize\":1,"), std::string::npos) << j;
    EXPECT_NE(j.find("\"reason\":\"oversize_upload\""), std::string::npos) << j;
    gl_renderer_render_thread_frame_boundary();
    EXPECT_EQ(rt_held(), 0);
    gl_renderer_render_thread_stop();
    gr_set_backend(GR_KIND_SOFTWARE);
    gl_renderer_shutdown();
}

TEST_F(GlRenderThread, FramesAreMeasuredWithTimerQueriesAndAnInterruptedFrameIsDropped)
{
    ASSERT_TRUE(start(2, 320, 240));
    gr_set_backend(GR_KIND_OPENGL);
    gpu_init();
    gl_renderer_set_present_thread(0, 3);
    for (uint32_t w : reference_scene::reference_setup())
        gpu_write_gp0(w);
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    EXPECT_EQ(gl_renderer_render_thread_measure(1), 0);
    const std::vector<uint32_t> frame = reference_scene::reference_frame();
    // A frame counts once its timer query has a result, which a busy rasteriser delivers some
    // frames later: frames go on until one has (a bounded number, so a broken measurement fails).
    uint64_t c[6] = {};
    for (int f = 0; f < 2000 && c[4] == 0; ++f) {
        for (uint32_t w : frame)
            gpu_write_gp0(w);
        gl_renderer_render_thread_frame_boundary();
        gl_renderer_render_thread_costs(c);
    }
    gl_renderer_render_thread_costs(nullptr);
    EXPECT_GE(c[0], 1u) << "frames measured";
    EXPECT_GE(c[4], 1u) << "frames with a GPU time (llvmpipe has timer queries)";
    EXPECT_GE(c[1], c[2]) << "cost is at least the CPU time";
    EXPECT_GT(c[3], 0u);
    EXPECT_EQ(c[5], 0u);
    // The emulator thread takes the context in the middle of a frame: that frame is not measured.
    for (uint32_t w : frame)
        gpu_write_gp0(w);
    gl_renderer_render_thread_sync("mid_frame");
    gl_renderer_render_thread_frame_boundary();
    gl_renderer_render_thread_frame_boundary();
    gl_renderer_render_thread_sync("end");
    gl_renderer_render_thread_costs(c);
    EXPECT_EQ(c[5], 1u) << "dropped";
    EXPECT_EQ(gl_renderer_render_thread_measure(0), 1);
}

TEST_F(GlRenderThread, JsonShapeAndTruncation)
{
    ASSERT_TRUE(start(1, 320, 240));
    gr_set_backend(GR_KIND_OPENGL);
    gpu_init();
    gl_renderer_set_present_thread(0, 3);
    ASSERT_EQ(gl_renderer_render_thread_start(3), 1);
    gl_renderer_render_thread_sync("first");
    gl_renderer_render_thread_frame_boundary();
    gl_renderer_render_thread_sync(nullptr);
    const std::string j = json_now();
    const char* keys[] = {"\"active\":1,\"held\":1,\"max_frames\":3,\"records\":", ",\"bytes\":", ",\"frames_produced\":1,",
                          "\"frames_consumed\":1,", "\"presents\":0,\"presents_stale\":0,\"acquires\":2,\"releases\":1,",
                          "\"oversize\":0,", "\"backpressure_ms\":", "\"ring_full_waits\":0,", "\"acquire_ms\":",
                          "\"render_idle_ms\":", "\"ring_high_water\":",
                          "\"recent_acquires\":[{\"frame\":1,\"wait_us\":", "\"reason\":\"?\"},{\"frame\":0,",
                          "\"reason\":\"first\"}],\"present_thread\":{\"active\":0,", "\"queued_high\":"};
    size_t at = 0;
    for (const char* k : keys) {
        const size_t p = j.find(k, at);
        ASSERT_NE(p, std::string::npos) << k << " in " << j;
        at = p;
    }
    EXPECT_EQ(j.back(), '}');
    char small[24];
    // Only the first piece was tried: the rest are not written once the text is cut.
    const std::string first = "\"recent_acquires\":[";
    EXPECT_EQ(gl_renderer_render_thread_json(small, sizeof small), int(j.find(first) + first.size()));
    EXPECT_EQ(std::strlen(small), sizeof small - 1);
    gl_renderer_render_thread_stop();
    gr_set_backend(GR_KIND_SOFTWARE);
    gl_renderer_shutdown();
}

}  // namespace

namespace {

// With frame generation on, the executor hands each record to the history before running it:
// drawing records land in the slot being recorded, presents do not, and a triangle preceded by its
// source record carries the source's keys and view-space positions.
TEST_F(GlRenderThread, FrameGenerationCapturesTheExecutedRecordsIntoTheHistory)
{
    ASSERT_TRUE(start(1, 640, 480));
    gr_set_backend(GR_KIND_OPENGL);
    gpu_init();
    const int32_t display[4] = {0, 0, 320, 240};
    std::memcpy(s_fg_buf[0], display, sizeof display);
    s_fg_nbuf = 1;
    s_fg_on.store(1);
    ASSERT_TRUE(start_thread(kThread));
    const RtStats before = [] {
        RtStats st{};
        rt_get_stats(&st);
        return st;
    }();
    GL_RT_BACKEND.fill_rect(0, 0, 320, 240, 0);  // the first draw into the buffer starts the slot
    GL_RT_BACKEND.set_draw_area(0, 0, 319, 239);
    GL_RT_BACKEND.copy_rect(0, 0, 400, 0, 16, 16);
    const int keys[3] = {7, 8, 9}, pos[3][3] = {{1, 2, 300}, {3, 4, 310}, {5, 6, 320}}, scale[3] = {256, 256, 256};
    const int xs[3] = {10, 60, 10}, ys[3] = {10, 10, 60};
    gl_renderer_fg_source(keys, pos, scale, xs, ys);
    GL_RT_BACKEND.draw_flat_triangle(10, 10, 60, 10, 10, 60, 0x7C00);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    gl_renderer_render_thread_sync("test_fg");
    RtStats after{};
    rt_get_stats(&after);
    EXPECT_EQ(after.records - before.records, 6u);  // fill, area, copy, source, triangle, present
    // The flip of the buffer being recorded completed its slot.
    const FgHistorySlot& s = s_fg_l[s_fg_newer];
    ASSERT_EQ(s.valid, 1);
    ASSERT_EQ(s.count, 3);  // the fill, the drawing area and the triangle
    uint16_t op = 0;
    std::memcpy(&op, s.store + s.offsets[2], 2);
    EXPECT_EQ(op, 9);
    EXPECT_EQ(s_fg_src_seen, 1u);
    ASSERT_EQ(s.prims.count, 1u);
    EXPECT_EQ(s.prims.items[0].src[1], 8u);
    EXPECT_EQ(s.prims.items[0].pos[8], 320.0f);
    EXPECT_EQ(s.prims.items[0].sx[1], 60.0f);
    // Off again: nothing more is captured and no source record is taken.
    s_fg_on.store(0);
    gl_renderer_fg_source(keys, pos, scale, xs, ys);
    GL_RT_BACKEND.draw_flat_triangle(10, 10, 60, 10, 10, 60, 0x7C00);
    gl_renderer_render_thread_sync("test_fg_off");
    EXPECT_EQ(s_fg_l[s_fg_cur].count, 0);
    EXPECT_EQ(s_fg_src_seen, 1u);
    s_fg_nbuf = 0;
    fg_history_free();
}

}  // namespace
