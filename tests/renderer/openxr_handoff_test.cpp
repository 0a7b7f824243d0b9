// The renderer's side of the OpenXR hand-off: the guards of the mod API (watched through doubles of
// the back end's frame operations), the native surface on the present path, and the copy callbacks
// drawing real swapchain images on a real window.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "gl_state.h"
#include "gl_window.h"
#include "openxr_handoff.h"
#include "psx/gl_renderer.h"
#include "psx/gl_renderer_test.h"
#include "psx/host_shell.h"
#include "psx/openxr.h"

namespace {

// What reached the back end, and what its doubles answer.
struct BackEnd {
    int begins = 0;
    uint32_t begin_w = 0, begin_h = 0;
    double begin_units = 0;
    // 0 means the back end refuses the frame, which is the default here; a test that needs an open
    // frame sets this first.
    uint64_t begin_answer = 0;
    int quads = 0;
    double quad[3] = {};
    uint64_t quad_answer = 0;
    int ends = 0;
    // -1 tells "end was never called" apart from an end without submit.
    int end_submit = -1;
    // The double only records the callback and never runs it; the copy tests call the callbacks
    // directly.
    PsxOpenXrCopy end_copy = nullptr;
    int pairs = 0;
    uint64_t pair_serial = 0, pair_cycle = 0;
    int natives = 0;
    uint64_t native_frame = 0;
    int stereo_unavailable = 0;
};
// The doubles below are plain C functions with no object of their own, so they share this global.
// SetUp clears it, and some tests clear it again between steps.
BackEnd g;

}  // namespace

// The linker's --wrap option redirects calls to psx_openxr_begin here. That needs C linkage and an
// external name, which is why the doubles stand outside the anonymous namespace. The linker does
// not compare signatures, so they must be kept in step with the real declarations by hand.
extern "C" uint64_t __wrap_psx_openxr_begin(uint32_t w, uint32_t h, double units)
{
    ++g.begins;
    g.begin_w = w;
    g.begin_h = h;
    g.begin_units = units;
    return g.begin_answer;
}
// Keeps the arguments in the order distance, width, height, which the tests read back as quad[0]
// to quad[2].
extern "C" uint64_t __wrap_psx_openxr_quad(double d, double w, double h)
{
    ++g.quads;
    g.quad[0] = d;
    g.quad[1] = w;
    g.quad[2] = h;
    return g.quad_answer;
}
// Always answers 0, so the tests judge an end by what was passed in and not by its result.
extern "C" uint64_t __wrap_psx_openxr_end(int submit, PsxOpenXrCopy copy)
{
    ++g.ends;
    g.end_submit = submit;
    g.end_copy = copy;
    return 0;
}
extern "C" void __wrap_psx_openxr_pair_metadata(uint64_t serial, uint64_t cycle)
{
    ++g.pairs;
    g.pair_serial = serial;
    g.pair_cycle = cycle;
}
extern "C" void __wrap_psx_openxr_native_metadata(uint64_t frame)
{
    ++g.natives;
    g.native_frame = frame;
}
// 0 means stereo is available; any other code makes begin refuse.
extern "C" int __wrap_gl_renderer_stereo_unavailable(void) { return g.stereo_unavailable; }

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Reads the current stats, changes them and writes them back, so fields the caller does not touch
// keep their values. It takes a plain function pointer, which means the lambdas passed in cannot
// capture anything.
void set_stats(void (*change)(PsxOpenXrStats&))
{
    PsxOpenXrStats st{};
    psx_openxr_stats(&st);
    change(st);
    psx_openxr_test_set_stats(&st);
}

// Makes the current pair look newly published by setting its numbers only. Nothing is drawn, so
// tests that copy pixels must fill in the textures themselves.
void publish_pair(uint64_t serial, uint64_t cycle)
{
    s_stereo_valid = 1;
    s_stereo_pair[s_stereo_current].serial = serial;
    s_stereo_pair[s_stereo_current].cycle = cycle;
}

// Puts the hand-off's state and the doubles back to a known start around each test. All of it is
// global, so a pass left open or a pair left valid would change what the next test sees.
class OpenXrHandoff : public testing::Test {
protected:
    void SetUp() override
    {
        g = BackEnd{};
        psx_openxr_enable(0);
        gl_test_set_pass_active(0);
        std::memset(s_stereo_pair, 0, sizeof s_stereo_pair);
        s_stereo_current = s_stereo_valid = 0;
    }
    void TearDown() override
    {
        openxr_handoff_release(0);
        gl_test_set_pass_active(0);
        // This forgets the texture and framebuffer names without deleting the objects. A test that
        // creates them has to delete them first, as the eye copy test does.
        std::memset(s_stereo_pair, 0, sizeof s_stereo_pair);
        s_stereo_valid = 0;
        psx_openxr_enable(0);
    }
    // The native surface is refused while the back end reports itself as not compiled, so tests
    // that need it pretend otherwise through the stats.
    static void compiled(void)
    {
        set_stats([](PsxOpenXrStats& st) { st.compiled = 1; });
    }
};

TEST_F(OpenXrHandoff, NativeSurfaceTakesOnlySaneParametersFromACompiledBackEnd)
{
    EXPECT_EQ(psx_mod_openxr_native_surface(0, 0, 0), 0) << "this build's back end is not compiled";
    compiled();
    struct Case {
        double distance, width, units;
        int ok;
    };
    // All zeros switches the surface off and is accepted. Otherwise the edges tried are inclusive:
    // distance 0.25 to 20, width up to 10 and units 1 to 65536. A distance of 0 does not excuse a
    // NaN width.
    const Case cases[] = {
        {0, 0, 0, 1},        {0.2, 1, 100, 0},      {1, 0, 100, 0},       {1, 2, 100, 1},
        {0.25, 10, 1, 1},    {20, 0.5, 65536, 1},   {20.5, 1, 100, 0},    {1, 10.5, 100, 0},
        {1, 2, 0.5, 0},      {1, 2, 65537, 0},      {-1, 2, 100, 0},      {kNaN, 1, 100, 0},
        {0, kNaN, 100, 0},   {1, HUGE_VAL, 100, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(psx_mod_openxr_native_surface(c.distance, c.width, c.units), c.ok)
            << c.distance << " " << c.width << " " << c.units;

    // The same parameters were accepted in the table, so this refusal comes from the open pass
    // alone, and the next one from the open back-end frame.
    gl_test_set_pass_active(1);
    EXPECT_EQ(psx_mod_openxr_native_surface(1, 2, 100), 0);
    gl_test_set_pass_active(0);
    set_stats([](PsxOpenXrStats& st) { st.frame_open = 1; });
    EXPECT_EQ(psx_mod_openxr_native_surface(1, 2, 100), 0);
}

TEST_F(OpenXrHandoff, BeginChecksTheEyeSizeAndStereoBeforeTheBackEnd)
{
    // Any non-zero answer of the back end becomes 1 for the caller, as the comparison with
    // forwarded shows.
    g.begin_answer = 9;
    struct Case {
        uint32_t w, h;
        int forwarded;
    };
    // Eyes may measure 1 to 1024 by 1 to 512; a size outside that is turned down before the back
    // end hears of it.
    const Case cases[] = {{1024, 512, 1}, {1, 1, 1}, {1025, 512, 0}, {0, 240, 0}, {320, 0, 0}, {320, 513, 0}};
    for (const Case& c : cases) {
        g.begins = 0;
        EXPECT_EQ(psx_mod_openxr_begin(c.w, c.h, 250.0), c.forwarded) << c.w << "x" << c.h;
        EXPECT_EQ(g.begins, c.forwarded) << c.w << "x" << c.h;
    }
    // Still the values of the 1 x 1 case, because the four refused sizes after it never reached
    // the double.
    EXPECT_EQ(g.begin_w, 1u);
    EXPECT_EQ(g.begin_units, 250.0);

    g.begins = 0;
    // Both codes are non-zero, and either one is enough to refuse.
    for (int code : {1, 2}) {
        g.stereo_unavailable = code;
        EXPECT_EQ(psx_mod_openxr_begin(320, 240, 100), 0);
    }
    g.stereo_unavailable = 0;
    gl_test_set_pass_active(1);
    EXPECT_EQ(psx_mod_openxr_begin(320, 240, 100), 0);
    gl_test_set_pass_active(0);
    compiled();
    ASSERT_EQ(psx_mod_openxr_native_surface(1, 2, 100), 1);
    EXPECT_EQ(psx_mod_openxr_begin(320, 240, 100), 0) << "the native surface owns the frames";
    EXPECT_EQ(g.begins, 0);
}

TEST_F(OpenXrHandoff, EndPassesAPairPublishedDuringTheFrameOnce)
{
    publish_pair(7, 1000);
    // begin_answer is 0, so the frame is refused, yet the call still notes pair 7 as the one
    // already seen.
    ASSERT_EQ(psx_mod_openxr_begin(320, 240, 100), 0);
    // The caller asks for a submit, but with no new pair the back end is told 0 instead of 1.
    EXPECT_EQ(psx_mod_openxr_end(1), 0u);
    EXPECT_EQ(g.pairs, 0) << "the pair the frame began with is not new";
    EXPECT_EQ(g.end_submit, 0);
    EXPECT_EQ(g.end_copy, &openxr_copy_eye);

    publish_pair(8, 2000);
    // An end without submit must not use up the new pair: it is still there to be passed by the
    // last call below.
    psx_mod_openxr_end(0);
    EXPECT_EQ(g.pairs, 0) << "nothing is passed without submit";
    gl_test_set_pass_active(1);
    psx_mod_openxr_end(1);
    EXPECT_EQ(g.pairs, 0) << "nothing is passed while a pass is open";
    EXPECT_EQ(g.end_submit, 0);
    gl_test_set_pass_active(0);
    psx_mod_openxr_end(1);
    EXPECT_EQ(g.pairs, 1);
    EXPECT_EQ(g.pair_serial, 8u);
    EXPECT_EQ(g.pair_cycle, 2000u);
    EXPECT_EQ(g.end_submit, 1);
    // Every end reaches the back end, including those with nothing to submit, so a frame it has
    // opened also gets closed.
    EXPECT_EQ(g.ends, 4);

    // A frame begun with no pair published takes the first one that arrives.
    s_stereo_valid = 0;
    // With no valid pair at begin there is no earlier serial to compare with. That is why serial 3
    // counts as new although 8 has already gone out.
    psx_mod_openxr_begin(320, 240, 100);
    publish_pair(3, 50);
    psx_mod_openxr_end(1);
    EXPECT_EQ(g.pairs, 2);
    EXPECT_EQ(g.pair_serial, 3u);
}

TEST_F(OpenXrHandoff, OpenPassesHoldBackEverythingThatChangesTheBackEnd)
{
    g.quad_answer = 1;
    // Kept as the reference: accepted input and enabling both start a new generation, so an
    // unchanged number later shows that neither got through.
    const uint64_t generation = psx_mod_openxr_recenter();
    PsxOpenXrInput in{};
    in.struct_size = sizeof in;
    in.focused = 5;
    PsxOpenXrSurface s{};

    gl_test_set_pass_active(1);
    EXPECT_EQ(psx_mod_openxr_enable(0), 0);
    EXPECT_EQ(psx_mod_openxr_quad(1, 1, 1), 0);
    EXPECT_EQ(psx_mod_openxr_surface(&s), 0);
    EXPECT_EQ(psx_mod_openxr_input(&in), 0);
    // The refused record keeps the caller's 5; an accepted one would have come back cleared.
    EXPECT_EQ(in.focused, 5u);
    EXPECT_EQ(g.quads, 0);
    // Reading the hands, the view and recentring are allowed during a pass.
    PsxOpenXrHands h{};
    h.struct_size = sizeof h;
    EXPECT_EQ(psx_mod_openxr_hands(&h), 1);
    EXPECT_EQ(h.sequence, generation) << "nothing above reset the hands";
    EXPECT_EQ(psx_mod_openxr_recenter(), generation + 1);
    EXPECT_EQ(psx_mod_openxr_view(), 0u);

    gl_test_set_pass_active(0);
    EXPECT_EQ(psx_mod_openxr_quad(2, 1, 0.5), 1);
    EXPECT_EQ(g.quad[0], 2.0);
    EXPECT_EQ(psx_mod_openxr_input(&in), 1);
    // The first accepted input gets number 1, so the attempt during the pass was not counted
    // either.
    EXPECT_EQ(in.sequence, 1u);
    // 0 here is the missing runtime speaking and not the guard, as the successful disable right
    // after it shows.
    EXPECT_EQ(psx_mod_openxr_enable(1), 0);
    EXPECT_EQ(psx_mod_openxr_enable(0), 1);
    set_stats([](PsxOpenXrStats& st) { st.frame_open = 1; });
    EXPECT_EQ(psx_mod_openxr_enable(0), 0) << "no reset inside a back-end frame";
}

TEST_F(OpenXrHandoff, NativePictureGoesToTheBackEndAfterAQualifyingPresent)
{
    compiled();
    ASSERT_EQ(psx_mod_openxr_native_surface(2, 1.6, 100), 1);
    g.begin_answer = g.quad_answer = 1;
    // This count is what the native metadata has to carry along with the picture.
    s_frame_count = 4321;

    // Presenting only notes the rectangle. Submitting, with the window size as its argument, does
    // the work and uses the note up.
    openxr_native_note_present(0, 10, 20, 320, 240);
    openxr_native_submit(640, 480);
    EXPECT_EQ(g.begins, 1);
    // The picture is 320 wide but the eye is asked for at 512; the height of 240 follows the
    // rectangle.
    EXPECT_EQ(g.begin_w, 512u);
    EXPECT_EQ(g.begin_h, 240u);
    EXPECT_EQ(g.begin_units, 100.0);
    EXPECT_EQ(g.quad[0], 2.0);
    EXPECT_EQ(g.quad[1], 1.6);
    // The height comes from the picture's shape: 1.6 * 240 / 320 = 1.2.
    EXPECT_DOUBLE_EQ(g.quad[2], 1.2);
    EXPECT_EQ(g.natives, 1);
    EXPECT_EQ(g.native_frame, 4321u);
    EXPECT_EQ(g.end_submit, 1);
    EXPECT_EQ(g.end_copy, &openxr_copy_native);

    openxr_native_submit(640, 480);
    EXPECT_EQ(g.begins, 1) << "one present, one submission";

    g = BackEnd{};
    // quad_answer stays 0, so the frame opens and its quad is refused.
    g.begin_answer = 1;
    openxr_native_note_present(1, 0, 0, 640, 480);
    openxr_native_submit(640, 480);
    EXPECT_EQ(g.quads, 1);
    EXPECT_EQ(g.natives, 0) << "a refused quad is not described";
    // The opened frame must still be ended, only without submit and without a copy callback.
    EXPECT_EQ(g.end_submit, 0);
    EXPECT_EQ(g.end_copy, nullptr);

    g = BackEnd{};
    // Presents of types 4 and 5 do not qualify, so the submit after each finds nothing to send.
    for (int type : {4, 5}) {
        openxr_native_note_present(type, 0, 0, 320, 240);
        openxr_native_submit(640, 480);
    }
    openxr_native_note_present(0, 400, 0, 320, 240);  // reaches past the window's right edge
    openxr_native_submit(640, 480);
    // The rectangle ends at 400 + 320 = 720, which would fit into 1280. Nothing goes out, so the
    // failed submit dropped the picture instead of keeping it for later.
    openxr_native_submit(1280, 960);
    EXPECT_EQ(g.begins, 0);

    // An open pass keeps the picture pending until it closes.
    openxr_native_note_present(2, 0, 0, 320, 240);
    gl_test_set_pass_active(1);
    openxr_native_submit(640, 480);
    EXPECT_EQ(g.begins, 0);
    gl_test_set_pass_active(0);
    // The same note is sent now, with no new present in between.
    openxr_native_submit(640, 480);
    EXPECT_EQ(g.begins, 1);

    // Switched off, nothing goes out.
    ASSERT_EQ(psx_mod_openxr_native_surface(0, 0, 0), 1);
    openxr_native_note_present(0, 0, 0, 320, 240);
    openxr_native_submit(640, 480);
    // Still the single begin from before the switch-off.
    EXPECT_EQ(g.begins, 1);
}

// --- copy callbacks on a real context ------------------------------------------------------------

struct Rgba {
    // Four bytes in the order of GL_RGBA with GL_UNSIGNED_BYTE and no padding, so a vector of
    // these can be handed to GL directly.
    uint8_t r, g, b, a;
};

// An empty px allocates the texture with undefined contents, for use as a render target. The
// filters are set because GL's default minification filter expects mipmaps, and without them the
// texture could not be sampled. The caller deletes the texture.
GLuint make_texture(GLint internal_format, int w, int h, const std::vector<Rgba>& px)
{
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    const void* data = px.empty() ? nullptr : px.data();
    glTexImage2D(GL_TEXTURE_2D, 0, internal_format, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, data);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    return t;
}

// Leaves the new framebuffer bound for reading and drawing. The colour draw test depends on this,
// since it never names a target. The caller deletes the framebuffer.
GLuint fbo_of(GLuint tex)
{
    GLuint f = 0;
    p_glGenFramebuffers(1, &f);
    p_glBindFramebuffer(GL_FRAMEBUFFER, f);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    return f;
}

// Rows from the bottom (GL order).
std::vector<Rgba> read_texture(GLuint tex, int w, int h)
{
    // Only the read binding is changed, and it is put back at the end, so looking at a result does
    // not disturb the state a test checks.
    GLint prev = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &prev);
    GLuint f = 0;
    p_glGenFramebuffers(1, &f);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, f);
    p_glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    std::vector<Rgba> px(size_t(w) * h);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(prev));
    p_glDeleteFramebuffers(1, &f);
    return px;
}

// One level of tolerance absorbs 8-bit rounding in the conversions. Alpha is not compared.
void expect_rgb(Rgba got, int r, int g2, int b, const char* what)
{
    EXPECT_NEAR(got.r, r, 1) << what;
    EXPECT_NEAR(got.g, g2, 1) << what;
    EXPECT_NEAR(got.b, b, 1) << what;
}

// Adds a real window and a running renderer to the hand-off fixture. TearDown works in the reverse
// order: the renderer goes down first, then the base clears the shared state.
class OpenXrCopy : public OpenXrHandoff {
protected:
    void SetUp() override
    {
        OpenXrHandoff::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so no GL call is made without
        // a window.
        ASSERT_NE(gl_test_window(), nullptr) << "no display or GL visual for the GL tests";
        ASSERT_TRUE(gl_test_resize(320, 240));
        // Whatever the renderer prints while starting is captured and dropped, to keep it out of
        // the test log.
        testing::internal::CaptureStdout();
        const int ok = gl_renderer_init_context(gl_test_window());
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(ok, 1);
    }
    void TearDown() override
    {
        gl_renderer_shutdown();
        OpenXrHandoff::TearDown();
    }
    static void swapchain_format(GLenum format)
    {
        // The lambda given to set_stats cannot capture the parameter, but it can reach a static.
        static GLenum s_format;
        s_format = format;
        set_stats([](PsxOpenXrStats& st) { st.swapchain_format = s_format; });
    }
};

TEST_F(OpenXrCopy, EveryPresentReachesTheHeadsetWhileTheNativeSurfaceIsOn)
{
    // Unchanged VRAM presents are skipped once the forced ones have run out.
    for (int i = 0; i < 16; ++i)
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    // The absolute number depends on how many presents were forced, so only its change from here
    // on is checked.
    const uint64_t settled = gl_renderer_pres_total();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    ASSERT_EQ(gl_renderer_pres_total(), settled) << "an unchanged present is skipped";
    // Without the native surface the swaps made so far have sent nothing to the back end.
    EXPECT_EQ(g.begins, 0);

    compiled();
    ASSERT_EQ(psx_mod_openxr_native_surface(1.5, 2.0, 100), 1);
    g.begin_answer = g.quad_answer = 1;
    for (int i = 1; i <= 2; ++i) {
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        // The same unchanged present that was skipped above now goes through each time, because
        // the headset needs a picture from every one.
        EXPECT_EQ(gl_renderer_pres_total(), settled + uint64_t(i));
        EXPECT_EQ(g.begins, i) << "the swap hands the picture over";
    }
    EXPECT_EQ(g.begin_w, 512u);
    EXPECT_EQ(g.quad[0], 1.5);
    EXPECT_DOUBLE_EQ(g.quad[2], 2.0 * 3 / 4) << "the 4:3 picture keeps its shape";
    EXPECT_EQ(g.end_copy, &openxr_copy_native);
}

TEST_F(OpenXrCopy, ColorDrawFlipsConvertsAndRestoresWhatItTouched)
{
    // A 1 x 2 picture: red at the bottom row, mid grey above it.
    const GLuint src = make_texture(GL_RGBA8, 1, 2, {{255, 0, 0, 255}, {128, 128, 128, 255}});
    const GLuint dst = make_texture(GL_RGBA8, 1, 2, {});
    // openxr_color_draw takes no target. It draws into whatever is bound, which is this
    // framebuffer.
    const GLuint fbo = fbo_of(dst);
    struct Case {
        int flip;
        float gamma;
        int linear;
        int grey;  // expected grey level
    };
    // 128/255 with 1/2.2 applied is 186; converted from sRGB to linear it is 55.
    const Case cases[] = {{0, 1.0f, 0, 128}, {1, 1.0f, 0, 128}, {0, 2.2f, 0, 186}, {1, 1.0f, 1, 55}};
    for (const Case& c : cases) {
        p_glActiveTexture(GL_TEXTURE3);
        glViewport(1, 2, 3, 4);
        glEnable(GL_BLEND);
        // The state is made awkward on purpose. The draw has to override it, since masked green
        // alone would spoil the grey row, and then put it back, which the checks below confirm.
        glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_TRUE);
        ASSERT_EQ(openxr_color_draw(src, 1, 2, c.flip, c.gamma, c.linear), 1);
        const std::vector<Rgba> px = read_texture(dst, 1, 2);
        // Without a flip row 0 stays the red one; with it the two rows trade places.
        const Rgba red = px[c.flip ? 1 : 0], grey = px[c.flip ? 0 : 1];
        expect_rgb(red, 255, 0, 0, "red row");
        expect_rgb(grey, c.grey, c.grey, c.grey, "grey row");

        GLint active = 0, viewport[4] = {}, filter = 0;
        GLboolean mask[4] = {};
        glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
        glGetIntegerv(GL_VIEWPORT, viewport);
        glGetBooleanv(GL_COLOR_WRITEMASK, mask);
        EXPECT_EQ(active, GL_TEXTURE3);
        EXPECT_EQ(viewport[2], 3);
        EXPECT_EQ(mask[1], GL_FALSE);
        EXPECT_TRUE(glIsEnabled(GL_BLEND));
        // The filter query goes through the bound texture, so src is bound first. It was created
        // with nearest filtering and must still have it after the draw.
        p_glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, src);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
        EXPECT_EQ(filter, GL_NEAREST);
        // Undoes the test's own settings so that they do not reach whatever draws next.
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDisable(GL_BLEND);
    }
    p_glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &src);
    glDeleteTextures(1, &dst);
}

TEST_F(OpenXrCopy, NativeCopyTakesTheLastPresentedRectangle)
{
    // The window's back buffer: blue, with the "presented" rectangle in mid grey.
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, 320, 240);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    // The scissor confines the second clear to 32 x 16 pixels at (10, 20), counted from the bottom
    // left. The rest of the window stays blue.
    glScissor(10, 20, 32, 16);
    glClearColor(128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // The scissor is left on deliberately. Its box starts at row 20 while the target is only 8
    // rows high, so the copy would draw nothing unless it lifts the scissor for its own draw.
    openxr_native_note_present(0, 10, 20, 32, 16);

    struct Case {
        GLenum format;
        int grey;
    };
    // A linear swapchain gets the picture converted; an sRGB one gets it as stored.
    for (Case c : {Case{GL_RGBA8, 55}, Case{GL_SRGB8_ALPHA8, 128}}) {
        swapchain_format(c.format);
        const GLuint chain = make_texture(GLint(c.format), 16, 8, {});
        ASSERT_EQ(openxr_copy_native(0, chain, 16, 8), 1) << c.format;
        EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST)) << "the scissor is the caller's again";
        GLint draw = -1;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
        // Drawing must end up on the window again, not on the copy's own target.
        EXPECT_EQ(draw, 0);
        const std::vector<Rgba> px = read_texture(chain, 16, 8);
        // Two opposite corners and the middle. Any blue here would mean that the copy took the
        // wrong rectangle or did not fill the target.
        for (size_t i : {size_t(0), size_t(7 * 16 + 15), size_t(4 * 16 + 8)})
            expect_rgb(px[i], c.grey, c.grey, c.grey, "swapchain pixel");
        glDeleteTextures(1, &chain);
    }
    glDisable(GL_SCISSOR_TEST);
    EXPECT_EQ(openxr_copy_native(0, 0, 16, 8), 0) << "no texture: the target is incomplete";
}

TEST_F(OpenXrCopy, EyeCopyTurnsThePairUprightAndDrawsModSurfacesIn3D)
{
    // The published left eye, stored upside down: rows 32..63 red, rows 0..31 blue.
    std::vector<Rgba> eye(64 * 64);
    // Texture row 0 is the bottom row for GL, so as stored blue is at the bottom. The copy has to
    // turn that round.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            eye[size_t(y) * 64 + x] = y >= 32 ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 255, 255};
    // The first call creates the texture and its framebuffer, later calls only refill them, so
    // each case starts from the same picture. It writes to slot 0, which SetUp made the current
    // one, so publish_pair marks the same slot.
    auto publish = [&] {
        StereoPair& p = s_stereo_pair[0];
        if (p.eye_tex[0]) {
            glBindTexture(GL_TEXTURE_2D, p.eye_tex[0]);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE, eye.data());
        } else {
            p.eye_tex[0] = make_texture(GL_RGBA8, 64, 64, eye);
            p.eye_fbo[0] = fbo_of(p.eye_tex[0]);
        }
        p.eye_w[0] = p.eye_h[0] = 64;
        publish_pair(1, 1);
    };
    publish();
    EXPECT_EQ(openxr_copy_eye(1, 0, 64, 64), 0) << "the right eye was never captured";
    // Eyes are numbered 0 and 1, so 2 is refused.
    EXPECT_EQ(openxr_copy_eye(2, 0, 64, 64), 0);

    // Both formats must give the same colours, since levels 0 and 255 are not changed by a
    // conversion between sRGB and linear.
    for (GLenum format : {GLenum(GL_RGBA8), GLenum(GL_SRGB8_ALPHA8)}) {
        swapchain_format(format);
        const GLuint chain = make_texture(GLint(format), 64, 64, {});
        ASSERT_EQ(openxr_copy_eye(0, chain, 64, 64), 1) << format;
        const std::vector<Rgba> px = read_texture(chain, 64, 64);
        expect_rgb(px[2 * 64 + 2], 255, 0, 0, "bottom row after the turn");
        expect_rgb(px[61 * 64 + 2], 0, 0, 255, "top row after the turn");
        glDeleteTextures(1, &chain);
    }

    // A tracked frame with a green half-metre surface 1 m ahead of both eyes (90 degree view).
    set_stats([](PsxOpenXrStats& st) {
        st.tracking = st.frame_open = 1;
        st.swapchain_format = GL_RGBA8;
        for (int e = 0; e < 2; ++e) {
            // Both eyes sit at the origin and look straight ahead, along -z.
            st.eye_pose[e] = PsxOpenXrEyePose{{0, 0, 0}, {0, 0, 0, 1}};
            // atan(1) is 45 degrees, so the view reaches 45 degrees to each side and its edge
            // tangents are 1.
            const float a = std::atan(1.0f);
            const float fov[4] = {-a, a, a, -a};
            std::memcpy(st.eye_fov[e], fov, sizeof fov);
        }
    });
    const std::vector<Rgba> green(4, Rgba{0, 255, 0, 255});
    struct Case {
        float z;
        uint32_t flags;
        bool drawn;
    };
    // z = -1 is in front of the eye, z = 1 behind it. One centimetre ahead is too close to be
    // drawn.
    for (Case c : {Case{-1, 0, true}, Case{-1, 1, true}, Case{1, 0, false}, Case{-0.01f, 1, false}}) {
        publish();
        PsxOpenXrSurface s{};
        s.struct_size = sizeof s;
        s.width = s.height = 2;
        s.flags = c.flags;
        s.position[2] = c.z;
        s.orientation[3] = 1;
        s.size_m[0] = s.size_m[1] = 0.5f;
        s.pixels = green.data();
        // Accepted because the tracking and frame_open flags set above are still on.
        ASSERT_EQ(psx_openxr_surface(&s), 1);
        const GLuint chain = make_texture(GL_RGBA8, 64, 64, {});
        ASSERT_EQ(openxr_copy_eye(0, chain, 64, 64), 1);
        const std::vector<Rgba> px = read_texture(chain, 64, 64);
        const std::string what = "surface at z " + std::to_string(c.z) + " flags " + std::to_string(c.flags);
        if (c.drawn) {
            // Half a metre at one metre with tangents of 1 covers the middle quarter of each axis.
            expect_rgb(px[32 * 64 + 32], 0, 255, 0, what.c_str());
            // The surface reaches 0.25 of the half width of 32 pixels, that is 8 pixels, either
            // side of the centre. It covers about 24 to 40, so 25 lies just inside.
            expect_rgb(px[25 * 64 + 25], 0, 255, 0, what.c_str());
        } else {
            // Row 32 is the first row of the upper half, so without the surface the turned picture
            // shows blue here.
            expect_rgb(px[32 * 64 + 32], 0, 0, 255, what.c_str());
        }
        expect_rgb(px[2 * 64 + 2], 255, 0, 0, what.c_str());
        // Row 20 is just below the surface's lower edge at 24, so the eye picture's red must show.
        // A surface drawn too large would fail here.
        expect_rgb(px[20 * 64 + 32], 255, 0, 0, what.c_str());
        glDeleteTextures(1, &chain);
    }
    // Deleted here because the fixture's TearDown only zeroes the names.
    p_glDeleteFramebuffers(1, &s_stereo_pair[0].eye_fbo[0]);
    glDeleteTextures(1, &s_stereo_pair[0].eye_tex[0]);
}

}  // namespace
