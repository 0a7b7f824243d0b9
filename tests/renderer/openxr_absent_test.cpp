// The OpenXR and Vulkan back ends of a build without their runtimes: what enabling answers, how the
// records are checked, reset and read back, and the Vulkan entry points' neutral answers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "psx/openxr.h"
#include "psx/vk_renderer.h"

namespace {

// The record is filled with 0xCD first, so a field the back end fails to write shows up as garbage
// instead of passing for zero.
PsxOpenXrStats stats(void)
{
    PsxOpenXrStats st;
    std::memset(&st, 0xCD, sizeof st);
    psx_openxr_stats(&st);
    return st;
}

// struct_size has to be set before the call, because a record of any other size is refused.
PsxOpenXrInput input_record(void)
{
    PsxOpenXrInput in{};
    in.struct_size = sizeof in;
    return in;
}

PsxOpenXrHands hands_record(void)
{
    PsxOpenXrHands h{};
    h.struct_size = sizeof h;
    return h;
}

// 8 x 4 pixels of 4 bytes, matching valid_surface. It has static lifetime so that the pointer in a
// returned surface stays valid.
std::vector<uint8_t> s_pixels(8 * 4 * 4, 0x5A);

// A surface that passes every check, with the identity rotation. Tests change one field of it at a
// time, so a refusal can be put down to that field.
PsxOpenXrSurface valid_surface(void)
{
    PsxOpenXrSurface s{};
    s.struct_size = sizeof s;
    s.index = 1;
    s.width = 8;
    s.height = 4;
    s.flags = 1;
    s.position[2] = -1.5f;
    s.orientation[3] = 1.0f;
    s.size_m[0] = 0.5f;
    s.size_m[1] = 0.25f;
    s.pixels = s_pixels.data();
    return s;
}

// The back end's state is shared by the whole process, so it is switched off both before and after
// each test.
class OpenXrAbsent : public testing::Test {
protected:
    void SetUp() override { psx_openxr_enable(0); }
    void TearDown() override { psx_openxr_enable(0); }
};

TEST_F(OpenXrAbsent, EnablingFailsAndDisablingSucceedsBothAsNotCompiled)
{
    // 7 shows that any non-zero value asks for enabling, and the closing 0 that disabling still
    // succeeds after a failed enable.
    for (int on : {0, 1, 7, 0}) {
        SCOPED_TRACE(on);
        EXPECT_EQ(psx_openxr_enable(on), on == 0 ? 1 : 0);
        const PsxOpenXrStats st = stats();
        ASSERT_NE(st.stage, nullptr);
        EXPECT_STREQ(st.stage, "not_compiled");
        const uint32_t head[7] = {st.compiled, st.enabled, st.initialized, st.running,
                                  st.state,    st.tracking, st.frame_open};
        for (uint32_t flag : head)
            EXPECT_EQ(flag, 0u);
        EXPECT_EQ(st.surface_uploads, 0u);
        EXPECT_EQ(psx_openxr_session_active(), 0);
    }
    EXPECT_EQ(psx_openxr_view(), 0u);
    EXPECT_EQ(psx_openxr_begin(1024, 512, 100.0), 0u);
    EXPECT_EQ(psx_openxr_quad(1.0, 1.0, 0.75), 0u);
    EXPECT_EQ(psx_openxr_end(1, nullptr), 0u);
    // A null record must simply be tolerated; there is no answer to check.
    psx_openxr_stats(nullptr);
}

TEST_F(OpenXrAbsent, EveryResetStartsTheNextTrackingGeneration)
{
    // recenter returns the generation it has just started. Every other reset between two calls
    // therefore shows up as a gap of 2 instead of 1.
    const uint64_t g = psx_openxr_recenter();
    EXPECT_EQ(psx_openxr_recenter(), g + 1);
    PsxOpenXrInput in = input_record();
    ASSERT_EQ(psx_openxr_input(&in), 1);
    // The accepted input started g + 2 and this call starts g + 3. Below, the failed enable and
    // the shutdown each take one number in the same way.
    EXPECT_EQ(psx_openxr_recenter(), g + 3);
    psx_openxr_enable(1);
    EXPECT_EQ(psx_openxr_recenter(), g + 5);
    psx_openxr_shutdown();
    EXPECT_EQ(psx_openxr_recenter(), g + 7);

    PsxOpenXrHands h = hands_record();
    // A value the reply has to overwrite, since no hand data exists.
    h.focused = 9;
    ASSERT_EQ(psx_openxr_hands(&h), 1);
    // Reading the hands reports the current generation without starting a new one.
    EXPECT_EQ(h.sequence, g + 7);
    EXPECT_EQ(h.struct_size, 240u);
    EXPECT_EQ(h.age_ms, 0xFFFFFFFFu);
    EXPECT_EQ(h.focused, 0u);
    EXPECT_EQ(h.origin_valid, 0u);
}

TEST_F(OpenXrAbsent, InputCountsItsSequenceAndRefusesAWrongSizeUntouched)
{
    for (int round = 1; round <= 3; ++round) {
        PsxOpenXrInput in = input_record();
        // Everything after the 4-byte struct_size is filled with junk, so the comparison below
        // fails if any byte of the reply is left unwritten.
        std::memset(reinterpret_cast<uint8_t*>(&in) + 4, 0x77, sizeof in - 4);
        ASSERT_EQ(psx_openxr_input(&in), 1);
        PsxOpenXrInput want{};
        want.struct_size = 96;
        // Apart from its size and its sequence number an accepted record comes back all zero.
        want.sequence = uint64_t(round);
        EXPECT_EQ(std::memcmp(&in, &want, sizeof in), 0) << "round " << round;
    }

    PsxOpenXrInput wrong = input_record();
    // One byte short of the 96 that are accepted.
    wrong.struct_size = 95;
    wrong.focused = 3;
    const PsxOpenXrInput before = wrong;
    const uint64_t g = psx_openxr_recenter();
    EXPECT_EQ(psx_openxr_input(&wrong), 0);
    EXPECT_EQ(psx_openxr_input(nullptr), 0);
    EXPECT_EQ(std::memcmp(&wrong, &before, sizeof wrong), 0);
    // Accepted input starts a new generation, so g + 1 proves that neither refused call got that
    // far.
    EXPECT_EQ(psx_openxr_recenter(), g + 1) << "a refused input must not reset the hands";
    PsxOpenXrInput snap{};
    psx_openxr_input_snapshot(&snap);
    // The snapshot still holds the third accepted record, not the refused one.
    EXPECT_EQ(snap.sequence, 3u);
    psx_openxr_input_snapshot(nullptr);

    // A failed enable resets the input record just as a shutdown does.
    const std::function<void()> resets[] = {[] { psx_openxr_enable(1); }, psx_openxr_shutdown};
    for (const auto& reset : resets) {
        reset();
        psx_openxr_input_snapshot(&snap);
        // Until the next accepted input the snapshot is all zero, its size included; the count
        // then starts again at 1.
        EXPECT_EQ(snap.struct_size, 0u);
        EXPECT_EQ(snap.sequence, 0u);
        PsxOpenXrInput in = input_record();
        ASSERT_EQ(psx_openxr_input(&in), 1);
        EXPECT_EQ(in.sequence, 1u);
    }
}

TEST_F(OpenXrAbsent, HandsRefuseAWrongSize)
{
    // Only 240 is accepted. The sizes tried include 96, which is right for the input record, and
    // both neighbours of 240.
    for (uint32_t size : {0u, 96u, 239u, 241u}) {
        PsxOpenXrHands h{};
        h.struct_size = size;
        EXPECT_EQ(psx_openxr_hands(&h), 0) << size;
        EXPECT_EQ(h.sequence, 0u);
    }
    EXPECT_EQ(psx_openxr_hands(nullptr), 0);
}

TEST(OpenXrSurfaceValid, EveryFieldIsCheckedAgainstItsRange)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        // std::function instead of a plain pointer, because the NaN and infinity cases capture
        // their value.
        std::function<void(PsxOpenXrSurface&)> change;
        int valid;
    };
    // Only the fourth quaternion component is non-zero in the base surface, so setting it to
    // sqrt(1.02) makes the squared length 1.02. Small deviations such as 0.995 are accepted.
    const Case cases[] = {
        {"unchanged", [](PsxOpenXrSurface&) {}, 1},
        {"size 63", [](PsxOpenXrSurface& s) { s.struct_size = 63; }, 0},
        {"index 0", [](PsxOpenXrSurface& s) { s.index = 0; }, 1},
        {"index 2", [](PsxOpenXrSurface& s) { s.index = 2; }, 0},
        {"width 1024 x height 1024", [](PsxOpenXrSurface& s) { s.width = s.height = 1024; }, 1},
        {"width 1025", [](PsxOpenXrSurface& s) { s.width = 1025; }, 0},
        {"width 0", [](PsxOpenXrSurface& s) { s.width = 0; }, 0},
        {"height 1025", [](PsxOpenXrSurface& s) { s.height = 1025; }, 0},
        {"flags 0", [](PsxOpenXrSurface& s) { s.flags = 0; }, 1},
        {"flags 2", [](PsxOpenXrSurface& s) { s.flags = 2; }, 0},
        {"position 100", [](PsxOpenXrSurface& s) { s.position[0] = -100.0f; }, 1},
        {"position 100.5", [](PsxOpenXrSurface& s) { s.position[1] = 100.5f; }, 0},
        {"position NaN", [nan](PsxOpenXrSurface& s) { s.position[2] = nan; }, 0},
        {"quaternion length^2 1.02", [](PsxOpenXrSurface& s) { s.orientation[3] = std::sqrt(1.02f); }, 0},
        {"quaternion length^2 0.995", [](PsxOpenXrSurface& s) { s.orientation[3] = std::sqrt(0.995f); }, 1},
        {"quaternion NaN", [nan](PsxOpenXrSurface& s) { s.orientation[0] = nan; }, 0},
        {"width 0.0005 m", [](PsxOpenXrSurface& s) { s.size_m[0] = 0.0005f; }, 0},
        {"width 2 m", [](PsxOpenXrSurface& s) { s.size_m[0] = 2.0f; }, 1},
        {"height 2.5 m", [](PsxOpenXrSurface& s) { s.size_m[1] = 2.5f; }, 0},
        {"height inf", [inf](PsxOpenXrSurface& s) { s.size_m[1] = inf; }, 0},
        {"no pixels", [](PsxOpenXrSurface& s) { s.pixels = nullptr; }, 0},
    };
    for (const Case& c : cases) {
        // The 1024 x 1024 case is accepted although s_pixels holds only 128 bytes. The check has
        // no way to know the buffer's length, so a caller that stores a surface must provide width
        // * height * 4 bytes itself.
        PsxOpenXrSurface s = valid_surface();
        c.change(s);
        EXPECT_EQ(psx_openxr_surface_valid(&s), c.valid) << c.what;
    }
    EXPECT_EQ(psx_openxr_surface_valid(nullptr), 0);
}

TEST_F(OpenXrAbsent, SurfacesAreStoredOnlyWhileTrackingInsideAFrame)
{
    PsxOpenXrSurface s = valid_surface();
    PsxOpenXrSurface out{};
    EXPECT_EQ(psx_openxr_surface(&s), 0) << "no frame opens without a runtime";
    EXPECT_EQ(psx_openxr_surface_get(1, &out), 0);

    // A runtime that tracks inside an open frame: the surface is copied, pixels included.
    PsxOpenXrStats st = stats();
    // Storing needs both flags. Without a runtime neither is ever set, so the test writes them
    // into the back end's stats.
    st.tracking = st.frame_open = 1;
    psx_openxr_test_set_stats(&st);
    std::vector<uint8_t> pixels(s.width * s.height * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i * 7);
    s.pixels = pixels.data();
    ASSERT_EQ(psx_openxr_surface(&s), 1);
    PsxOpenXrSurface bad = s;
    bad.width = 1025;
    EXPECT_EQ(psx_openxr_surface(&bad), 0);
    EXPECT_EQ(psx_openxr_surface(nullptr), 0);
    // Clearing the source after the call shows that the stored pixels are a copy and not the
    // caller's pointer.
    std::fill(pixels.begin(), pixels.end(), 0);

    EXPECT_EQ(psx_openxr_surface_get(0, &out), 0) << "index 0 was never stored";
    EXPECT_EQ(psx_openxr_surface_get(2, &out), 0);
    EXPECT_EQ(psx_openxr_surface_get(1, nullptr), 0);
    // The refused width of 1025 came after the good surface for the same index and must not have
    // replaced it.
    ASSERT_EQ(psx_openxr_surface_get(1, &out), 1);
    EXPECT_EQ(out.width, 8u);
    EXPECT_FLOAT_EQ(out.position[2], -1.5f);
    ASSERT_NE(out.pixels, nullptr);
    EXPECT_NE(out.pixels, pixels.data());
    const auto* kept = static_cast<const uint8_t*>(out.pixels);
    for (size_t i = 0; i < pixels.size(); ++i)
        ASSERT_EQ(kept[i], uint8_t(i * 7)) << i;

    // A larger picture grows the buffer to exactly what it needs.
    s.width = s.height = 64;
    std::vector<uint8_t> big(64 * 64 * 4, 0xEE);
    s.pixels = big.data();
    ASSERT_EQ(psx_openxr_surface(&s), 1);
    ASSERT_EQ(psx_openxr_surface_get(1, &out), 1);
    // Byte 16,383 lies far beyond the 128 bytes of the first picture, so it can only be right if
    // the buffer grew.
    EXPECT_EQ(static_cast<const uint8_t*>(out.pixels)[64 * 64 * 4 - 1], 0xEE);
    st = stats();
    // Only the two accepted surfaces count as uploads. Surfaces turned down by the checks are not
    // counted as failures.
    EXPECT_EQ(st.surface_uploads, 2u);
    EXPECT_EQ(st.surface_failures, 0u);

    // Leaving the frame hides the surface; a reset forgets it.
    st.frame_open = 0;
    psx_openxr_test_set_stats(&st);
    EXPECT_EQ(psx_openxr_surface_get(1, &out), 0);
    psx_openxr_shutdown();
    st = stats();
    st.frame_open = 1;
    psx_openxr_test_set_stats(&st);
    EXPECT_EQ(psx_openxr_surface_get(1, &out), 0);
}

TEST(OpenXrGate, SessionNeedsAllFourHeadFlags)
{
    // Each bit of mask stands for one flag, so all 16 combinations are tried and only 15, with
    // every flag set, opens the gate.
    for (int mask = 0; mask < 16; ++mask) {
        PsxOpenXrStats st{};
        st.compiled = mask & 1;
        st.enabled = (mask >> 1) & 1;
        st.initialized = (mask >> 2) & 1;
        st.running = (mask >> 3) & 1;
        psx_openxr_test_set_stats(&st);
        EXPECT_EQ(psx_openxr_session_active(), mask == 15 ? 1 : 0) << mask;
        // The masked values arrive as 1, 2, 4 and 8, so the gate has to treat any non-zero
        // argument as true.
        EXPECT_EQ(psx_openxr_interp_gate(mask & 1, mask & 2, mask & 4, mask & 8), mask == 15 ? 1 : 0) << mask;
    }
    // This test does not use the fixture, so it has to clear the faked stats itself or they would
    // leak into later tests.
    psx_openxr_enable(0);
}

TEST(VulkanAbsent, EntryPointsAnswerAsARendererThatNeverCameUp)
{
    EXPECT_EQ(vk_backend_get(), nullptr);
    EXPECT_EQ(vk_renderer_init_context(nullptr), 0);
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 1, 1), 0);
    EXPECT_EQ(vk_renderer_present_wide(0, 0, 240, 1), 0);

    char buf[8];
    std::memset(buf, '#', sizeof buf);
    // An empty list needs three bytes, two brackets and the terminator. With room for two the call
    // answers 0 and writes nothing, which the '#' fill makes visible.
    EXPECT_EQ(vk_perf_json(buf, 2, 60), 0);
    EXPECT_EQ(std::string(buf, 2), "##");
    EXPECT_EQ(vk_perf_json(nullptr, 8, 60), 0);
    // The answer is the length without the terminator.
    EXPECT_EQ(vk_perf_json(buf, 3, 60), 2);
    EXPECT_STREQ(buf, "[]");
}

}  // namespace
