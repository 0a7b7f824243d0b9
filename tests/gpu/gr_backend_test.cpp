// Renderer backend table: slot order, backend choice, forwarding, texture-replacement reports and
// texture observation.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "gr_mock.h"
#include "psx/gr_backend.h"

namespace {

using grmock::joined;
using grmock::log;
using grmock::service;

// Offers two mock tables, one with the optional slots filled and one with them empty. They are
// members because the renderer service holds pointers to them, so TearDown drops those pointers
// before the tables are destroyed.
class GrBackendTest : public ::testing::Test {
protected:
    GrBackend full = grmock::full_table("mock");
    GrBackend bare = grmock::bare_table("bare");
    // One 16-bit pixel per element, 1024 to a row, so x, y is found at y * 1024 + x.
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512, 0);

    void SetUp() override
    {
        service() = {};
        // The area the mock backend reports, with inclusive edges. It covers all of VRAM, so
        // nothing inside VRAM is clipped unless a test narrows it.
        grmock::g_area[0] = 0, grmock::g_area[1] = 0, grmock::g_area[2] = 1023, grmock::g_area[3] = 511;
        gr_set_backend(GR_KIND_SOFTWARE);
        gr_init(vram.data());
        log().clear();
    }
    void TearDown() override
    {
        service() = {};
        gr_set_backend(GR_KIND_SOFTWARE);
    }

    // Makes table the active backend of the given kind, swallowing the choice line.
    void use(const GrBackend* table, int kind)
    {
        (kind == GR_KIND_OPENGL ? service().gl : service().vk) = table;
        ::testing::internal::CaptureStdout();
        // Printing the choice is a side effect of selecting a backend, hence the capture around
        // the call.
        gr_set_backend(kind);
        (void)::testing::internal::GetCapturedStdout();
        // A fatal assertion inside a helper ends the helper, not the test that called it, so a
        // failed switch still lets the calling test go on.
        ASSERT_EQ(gr_backend(), kind);
        log().clear();
    }

    static std::string choice_line(int kind)
    {
        ::testing::internal::CaptureStdout();
        // Really switches the backend besides returning the printed text; the tests go on to check
        // gr_backend after the call.
        gr_set_backend(kind);
        return ::testing::internal::GetCapturedStdout();
    }
};

TEST(GrBackendLayout, SlotsKeepTheirFixedOrder)
{
    // Slot n sits n pointers into the record; slot 0 is the name.
    struct Slot {
        // offsetof counts bytes, so the slot number is scaled by the pointer size before the two
        // are compared.
        size_t offset;
        int slot;
    };
    const Slot slots[] = {
        {offsetof(GrBackend, name), 0},
        {offsetof(GrBackend, init), 1},
        {offsetof(GrBackend, set_scale), 2},
        {offsetof(GrBackend, scale), 3},
        {offsetof(GrBackend, set_texture_filter), 4},
        {offsetof(GrBackend, texture_filter), 5},
        {offsetof(GrBackend, set_semi_transparency), 6},
        {offsetof(GrBackend, set_mask_bits), 7},
        {offsetof(GrBackend, set_texture_window), 8},
        {offsetof(GrBackend, set_color_modulation), 9},
        {offsetof(GrBackend, set_precise_triangle), 10},
        {offsetof(GrBackend, set_perspective_triangle), 11},
        {offsetof(GrBackend, set_dither), 12},
        {offsetof(GrBackend, fill_rect), 13},
        {offsetof(GrBackend, copy_rect), 14},
        {offsetof(GrBackend, draw_flat_triangle), 15},
        {offsetof(GrBackend, draw_gouraud_triangle), 16},
        {offsetof(GrBackend, draw_textured_triangle), 17},
        {offsetof(GrBackend, draw_shaded_textured_triangle), 18},
        {offsetof(GrBackend, draw_flat_rect), 19},
        {offsetof(GrBackend, draw_textured_rect), 20},
        {offsetof(GrBackend, draw_textured_rect_scaled), 21},
        {offsetof(GrBackend, draw_line), 22},
        {offsetof(GrBackend, draw_shaded_line), 23},
        {offsetof(GrBackend, render_display), 24},
        {offsetof(GrBackend, render_display_hires), 25},
        {offsetof(GrBackend, vram_write), 26},
        {offsetof(GrBackend, vram_read), 27},
        {offsetof(GrBackend, vram_transfer_in), 28},
        {offsetof(GrBackend, vram_transfer_out), 29},
        {offsetof(GrBackend, set_draw_area), 30},
        {offsetof(GrBackend, get_draw_area), 31},
        {offsetof(GrBackend, set_draw_offset), 32},
        {offsetof(GrBackend, wide_configure), 33},
        {offsetof(GrBackend, wide_set_view), 34},
        {offsetof(GrBackend, wide_set_target), 35},
        {offsetof(GrBackend, wide_disable_target), 36},
        {offsetof(GrBackend, wide_clear), 37},
        {offsetof(GrBackend, wide_clear_margins), 38},
        {offsetof(GrBackend, render_wide_display), 39},
        {offsetof(GrBackend, wide_dump_full), 40},
        {offsetof(GrBackend, set_depth_triangle), 41},
        {offsetof(GrBackend, hd_texture_note), 42},
        {offsetof(GrBackend, vram_upload_open), 43},
        {offsetof(GrBackend, wide_feedback_rect), 44},
    };
    for (const Slot& s : slots)
        EXPECT_EQ(s.offset, size_t(s.slot) * sizeof(void*)) << "slot " << s.slot;
    // The name and 44 functions make 45 pointers. The size check catches a slot appended at the
    // end, which the offsets above would not notice.
    EXPECT_EQ(sizeof(GrBackend), 45 * sizeof(void*));
}

TEST(GrBackendLayout, SoftwareTableLeavesOnlyDitherDepthNotesAndUploadOpenEmpty)
{
    EXPECT_STREQ(SW_BACKEND.name, "software");
    void* slots[45];
    static_assert(sizeof slots == sizeof(GrBackend));
    // Copying the bytes allows slots of different function types to be tested in one loop without
    // a cast for each. The assertion above keeps the copy from running over the array.
    std::memcpy(slots, &SW_BACKEND, sizeof slots);
    for (int i = 1; i <= 44; ++i) {
        // These are set_dither, set_depth_triangle, hd_texture_note and vram_upload_open in the
        // slot list. A slot that gains or loses a software version must be changed here too.
        const bool empty = i == 12 || i == 41 || i == 42 || i == 43;
        EXPECT_EQ(slots[i] == nullptr, empty) << "slot " << i;
    }
}

TEST_F(GrBackendTest, ChoiceLinesOnStandardOutput)
{
    // With no table to offer, the request is answered by the software renderer and the message
    // says so. The space after the last hex escape ends it, so the following word is not read as
    // more hex digits.
    EXPECT_EQ(choice_line(GR_KIND_VULKAN),
              "velmora: renderer = vulkan requested but unavailable \xE2\x80\x94 falling back to software\n");
    EXPECT_EQ(gr_backend(), GR_KIND_SOFTWARE);
    EXPECT_EQ(choice_line(GR_KIND_OPENGL),
              "velmora: renderer = opengl requested but unavailable \xE2\x80\x94 falling back to software\n");
    EXPECT_EQ(gr_backend(), GR_KIND_SOFTWARE);
    // An unknown kind prints nothing, and software stays selected.
    EXPECT_EQ(choice_line(7), "");
    EXPECT_EQ(gr_backend(), GR_KIND_SOFTWARE);

    service().gl = &full;
    // The word in brackets is the table's own name, which shows that the service's table was used.
    EXPECT_EQ(choice_line(GR_KIND_OPENGL), "velmora: renderer = opengl (mock)\n");
    EXPECT_EQ(gr_backend(), GR_KIND_OPENGL);
    service().vk = &bare;
    EXPECT_EQ(choice_line(GR_KIND_VULKAN), "velmora: renderer = vulkan (bare)\n");
    EXPECT_EQ(gr_backend(), GR_KIND_VULKAN);
    // Asking for software succeeds silently, so an empty line does not mean that the call was
    // ignored.
    EXPECT_EQ(choice_line(GR_KIND_SOFTWARE), "");
    EXPECT_EQ(gr_backend(), GR_KIND_SOFTWARE);
}

TEST_F(GrBackendTest, FallbackDrawsWithTheSoftwareRasteriser)
{
    (void)choice_line(GR_KIND_OPENGL);
    gr_init(vram.data());
    // Covers x 16 to 31 on row 2. The first pixel is checked directly in VRAM and the last through
    // gr_vram_read, so both views must agree.
    gr_fill_rect(16, 2, 16, 1, 0x1234);
    EXPECT_EQ(vram[2 * 1024 + 16], 0x1234);
    EXPECT_EQ(gr_vram_read(31, 2), 0x1234);
    EXPECT_EQ(log().size(), 1u);  // only the service's set_vram of gr_init
}

TEST_F(GrBackendTest, RefreshTakesTheOpenGlRendererCurrentTable)
{
    // The full mock answers 1 to gr_wide_supported and this one 0, so that answer tells which
    // table is active.
    GrBackend direct = grmock::bare_table("direct");
    use(&full, GR_KIND_OPENGL);
    service().gl = &direct;
    gr_refresh_backend();
    EXPECT_EQ(gr_wide_supported(), 0);  // the direct mock has no wide slots
    service().gl = nullptr;
    gr_refresh_backend();  // no table now: keep the current one
    EXPECT_EQ(gr_wide_supported(), 0);
    EXPECT_EQ(gr_backend(), GR_KIND_OPENGL);

    use(&bare, GR_KIND_VULKAN);
    // If a refresh also applied to Vulkan, the full table would come in here and the answer would
    // turn to 1.
    service().gl = &full;
    gr_refresh_backend();  // only the OpenGL kind refreshes
    EXPECT_EQ(gr_wide_supported(), 0);
}

TEST_F(GrBackendTest, InitHandsVramToServiceThenBackendAndClearsBookkeeping)
{
    use(&full, GR_KIND_VULKAN);
    service().dump = 1;
    // Non-zero values are planted so that the observation after gr_init shows whether they were
    // cleared: window 0xABCDE must read 0x0 and the blend flag 0.
    gr_set_texture_window(0xABCDE);
    gr_set_semi_transparency(1, 2);
    gr_set_perspective_triangle(1, 1.0f, 1.0f, 1.0f);
    log().clear();
    gr_init(vram.data());
    EXPECT_EQ(joined(), "hd_set_vram;init;");
    log().clear();
    gr_draw_textured_rect(0, 0, 4, 4, 0, 0, 0, 0, 0x80);
    // Entry 0 is the VRAM read that precedes an observation under Vulkan, so the report is entry
    // 1. A 4 x 4 sprite from u 0, v 0 samples 0 to 3 both ways.
    EXPECT_EQ(log()[1], "hd_observe(0x80,0,0,u0..3,v0..3,0x0,0)");
}

TEST_F(GrBackendTest, ForwardsReturnTheSlotResults)
{
    use(&full, GR_KIND_OPENGL);
    // The mock's answers are easy to tell apart, such as 20 for a 4 by 5 display, so a forward
    // that dropped its result or swapped its arguments would show.
    EXPECT_EQ(gr_scale(), 3);
    EXPECT_EQ(gr_texture_filter(), 1);
    EXPECT_EQ(gr_vram_read(5, 2), 2005);
    EXPECT_EQ(gr_render_display(nullptr, 0, 0, 0, 4, 5), 20);
    EXPECT_EQ(gr_render_display_hires(nullptr, 0, 0, 0, 2, 5), 10);
    EXPECT_EQ(gr_wide_supported(), 1);
    EXPECT_NE(gr_wide_set_target(640), nullptr);
    EXPECT_EQ(gr_render_wide_display(nullptr, 0, 0, 0, 9), 9);
    EXPECT_EQ(gr_wide_dump_full(nullptr, 0, nullptr, nullptr, 0), 7);
    gr_set_dither(1);
    gr_set_depth_triangle(1, 0.5f, 0.5f, 0.5f);
    gr_set_precise_triangle(1, 0, 0, 0, 0, 0, 0);
    gr_wide_feedback_rect(0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, -1);
    // The log keeps the order of the calls. gr_wide_supported leaves no entry, so it is answered
    // without calling a backend slot.
    EXPECT_EQ(joined(), "scale;texture_filter;vram_read(5,2);render_display;render_display_hires;wide_set_target(640);"
                        "render_wide_display;wide_dump_full;set_dither(1);set_depth_triangle(1);"
                        "set_precise_triangle(1);wide_feedback_rect;");
}

TEST_F(GrBackendTest, EmptyOptionalSlotsDoNothingAndAnswerZero)
{
    use(&bare, GR_KIND_OPENGL);
    gr_set_dither(1);
    gr_set_depth_triangle(1, 1.0f, 1.0f, 1.0f);
    gr_set_precise_triangle(1, 0, 0, 0, 0, 0, 0);
    gr_set_perspective_triangle(1, 1.0f, 1.0f, 1.0f);
    gr_wide_configure(800, 80);
    gr_wide_set_view(1, 0, 0, 0);
    gr_wide_disable_target();
    gr_wide_clear(0, 0, 1, 0);
    gr_wide_clear_margins(0, 0, 1, 0, 3);
    gr_wide_feedback_rect(0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, -1);
    gr_vram_upload_set_open(1);
    // Calls with a result must give null or 0 when the slot is empty, which lets a caller go
    // without a wide target and needs no check of the table first.
    EXPECT_EQ(gr_wide_set_target(0), nullptr);
    EXPECT_EQ(gr_render_wide_display(nullptr, 0, 0, 0, 1), 0);
    EXPECT_EQ(gr_wide_dump_full(nullptr, 0, nullptr, nullptr, 0), 0);
    EXPECT_EQ(gr_wide_supported(), 0);
    // Nothing at all may be logged: an empty slot must not be replaced by a call to the service
    // either.
    EXPECT_EQ(joined(), "");
}

TEST_F(GrBackendTest, WithoutSessionNothingIsReported)
{
    use(&bare, GR_KIND_OPENGL);
    service().dump = 1;  // dumping without a session changes nothing for the change reports
    gr_fill_rect(0, 0, 16, 16, 1);
    gr_draw_flat_triangle(0, 0, 10, 0, 0, 10, 1);
    gr_draw_flat_rect(0, 0, 4, 4, 1);
    gr_draw_line(0, 0, 5, 5, 1);
    gr_vram_write(1, 1, 1);
    gr_vram_transfer_in(0, 0, 1, 1, vram.data());
    gr_vram_upload_begin(0, 0, 1, 1);
    gr_vram_upload_commit(0, 0, 1, 1, vram.data());
    log().clear();
    gr_copy_rect(1, 2, 3, 4, 5, 6);
    // The copy reaches the backend without the begin and end calls that
    // CopyAndUploadAnnounceTheirMoves sees in a session.
    EXPECT_EQ(joined(), "copy_rect(1,2,3,4,5,6);");
    for (const std::string& e : log())
        EXPECT_NE(e.rfind("hd_", 0), 0u) << e;
}

TEST_F(GrBackendTest, DrawChangesAreReportedClippedToTheDrawingArea)
{
    use(&bare, GR_KIND_OPENGL);
    service().active = 1;
    // Left, top, right and bottom, with both ends inside the area: x and y from 10 to 100.
    grmock::g_area[0] = 10, grmock::g_area[1] = 10, grmock::g_area[2] = 100, grmock::g_area[3] = 100;
    struct Case {
        const char* what;
        // Lambdas without captures convert to plain function pointers, so the table needs no
        // wrapper type.
        void (*draw)();
        const char* report;  // the service call, or "" for none
    };
    // Reports are x, y, width, height. The first triangle spans 0 to 50 inclusive and is cut to 10
    // to 50, giving 41. Rectangles end before x + w: 5 to 14 is cut to 10 to 14, giving 5. The
    // shaded line from 0 to 200 becomes 10 to 100, giving 91. An empty intersection gives no
    // report.
    const Case cases[] = {
        {"flat triangle", [] { gr_draw_flat_triangle(0, 0, 50, 0, 0, 50, 1); }, "hd_invalidate(10,10,41,41)"},
        {"gouraud triangle inside", [] { gr_draw_gouraud_triangle(20, 30, 1, 40, 35, 2, 25, 60, 3); },
         "hd_invalidate(20,30,21,31)"},
        {"triangle outside", [] { gr_draw_flat_triangle(200, 200, 300, 200, 200, 300, 1); }, ""},
        {"textured triangle", [] { gr_draw_textured_triangle(90, 90, 0, 0, 150, 95, 0, 0, 95, 140, 0, 0, 0, 0, 0); },
         "hd_invalidate(90,90,11,11)"},
        {"shaded textured triangle",
         [] { gr_draw_shaded_textured_triangle(5, 50, 0, 0, 0, 15, 50, 0, 0, 0, 5, 52, 0, 0, 0, 0, 0, 0, 0); },
         "hd_invalidate(10,50,6,3)"},
        {"flat rect", [] { gr_draw_flat_rect(5, 20, 10, 10, 1); }, "hd_invalidate(10,20,5,10)"},
        {"flat rect w 0", [] { gr_draw_flat_rect(20, 20, 0, 10, 1); }, ""},
        {"flat rect h 0", [] { gr_draw_flat_rect(20, 20, 10, 0, 1); }, ""},
        {"sprite", [] { gr_draw_textured_rect(96, 96, 16, 16, 0, 0, 0, 0, 0); }, "hd_invalidate(96,96,5,5)"},
        {"scaled sprite", [] { gr_draw_textured_rect_scaled(20, 20, 2, 3, 0, 0, 8, 8, 0, 0, 0); },
         "hd_invalidate(20,20,2,3)"},
        {"line", [] { gr_draw_line(60, 80, 30, 20, 1); }, "hd_invalidate(30,20,31,61)"},
        {"shaded line", [] { gr_draw_shaded_line(0, 12, 1, 200, 12, 2); }, "hd_invalidate(10,12,91,1)"},
        // Fills ignore the drawing area; single pixels and uploads are reported as written.
        {"fill", [] { gr_fill_rect(0, 0, 1024, 512, 1); }, "hd_invalidate(0,0,1024,512)"},
        {"pixel", [] { gr_vram_write(3, 4, 5); }, "hd_invalidate(3,4,1,1)"},
        {"transfer",
         [] {
             static const uint16_t pixels[12] = {};
             gr_vram_transfer_in(1, 2, 3, 4, pixels);
         },
         "hd_track_upload(1,2,3,4,pixels)"},
    };
    for (const Case& c : cases) {
        log().clear();
        c.draw();
        std::string reports;
        // The drawing calls and area queries are logged as well, so entries of the service are
        // picked out by their prefix.
        for (const std::string& e : log())
            if (e.rfind("hd_", 0) == 0)
                reports += e;
        EXPECT_EQ(reports, c.report) << c.what;
    }
}

TEST_F(GrBackendTest, CopyAndUploadAnnounceTheirMoves)
{
    use(&bare, GR_KIND_OPENGL);
    GrBackend with_upload = bare;
    // Only this slot is added to the bare table. The note slot stays empty, so reports still go to
    // the service.
    with_upload.vram_upload_open = grmock::m_upload_open;
    use(&with_upload, GR_KIND_OPENGL);
    service().active = 1;
    gr_copy_rect(1, 2, 3, 4, 5, 6);
    // The service hears of a copy before the pixels move and again afterwards, so the two calls
    // enclose the backend's work.
    EXPECT_EQ(joined(), "hd_begin_copy(1,2,3,4,5,6);copy_rect(1,2,3,4,5,6);hd_end_copy;");
    log().clear();
    gr_vram_upload_begin(8, 9, 10, 11);
    gr_vram_upload_commit(8, 9, 10, 11, vram.data());
    gr_vram_upload_set_open(5);
    gr_vram_upload_set_open(0);
    // Begin opens the upload, and commit closes it after the pixels are transferred and tracked.
    // The flag is reduced to 0 or 1: the 5 passed above arrives as 1.
    EXPECT_EQ(joined(), "vram_upload_open(1);hd_begin_upload(8,9,10,11);vram_transfer_in(8,9,10,11);"
                        "hd_track_upload(8,9,10,11,pixels);vram_upload_open(0);vram_upload_open(1);"
                        "vram_upload_open(0);");
}

TEST_F(GrBackendTest, BackendWithNoteSlotReceivesNotesInsteadOfTheService)
{
    use(&full, GR_KIND_OPENGL);
    gr_fill_rect(1, 2, 3, 4, 0);
    EXPECT_EQ(joined(), "fill_rect(1,2,3,4,0x0);");  // no session: no notes either
    service().active = 1;
    log().clear();
    gr_copy_rect(1, 2, 3, 4, 5, 6);
    gr_vram_upload_begin(7, 8, 9, 10);
    gr_vram_upload_commit(7, 8, 9, 10, vram.data());
    gr_draw_flat_rect(-5, 3, 10, 2, 0);
    // The first number of a note is its kind: 3 before a copy, 4 after it, 2 when an upload
    // begins, 1 when it is committed, 0 for a changed rectangle. A copy note gives destination,
    // size, then source. The last draw covers x -5 to 4 and is cut to 0 to 4, hence width 5.
    EXPECT_EQ(joined(), "note(3,3,4,5,6,1,2);copy_rect(1,2,3,4,5,6);note(4,0,0,0,0,0,0);"
                        "vram_upload_open(1);note(2,7,8,9,10,0,0);"
                        "vram_transfer_in(7,8,9,10);note(1,7,8,9,10,0,0);vram_upload_open(0);"
                        "draw_flat_rect(-5,3,10,2);get_draw_area;note(0,0,3,5,2,0,0);");
}

// Texture observation under the software backend: the texel rectangle the service is told about.
TEST_F(GrBackendTest, TexturedDrawsReportTheTexelsTheySample)
{
    // Observation depends on the dump flag alone here; no session is active.
    service().dump = 1;
    gr_set_texture_window(0x1234);
    gr_set_semi_transparency(1, 3);
    log().clear();
    struct Case {
        const char* what;
        void (*draw)();
        const char* observed;
    };
    // In the affine case u goes 10 to 40 over 30 pixels and the last one drawn is x 29, so u stops
    // at 39. Reversed, it falls from 40 to 11. The perspective case keeps the corner box 10 to 40.
    // The sprite at u 250, 16 wide, passes 255 and is reported as the full 0 to 255.
    const Case cases[] = {
        // u grows with x only: the far texel column and row are not sampled.
        {"affine triangle",
         [] { gr_draw_textured_triangle(0, 0, 10, 0, 30, 0, 40, 0, 0, 30, 10, 30, 0x140, 480, 0x8); },
         "hd_observe(0x8,320,480,u10..39,v0..29,0x1234,1)"},
        {"shaded triangle reversed",
         [] { gr_draw_shaded_textured_triangle(0, 0, 40, 30, 0, 30, 0, 10, 30, 0, 0, 30, 40, 0, 0, 0, 0, 0x8, 0); },
         "hd_observe(0x8,0,0,u11..40,v1..30,0x1234,1)"},
        {"perspective triangle: plain box",
         [] {
             // The weights are used up by the next triangle, which the case after this one depends
             // on.
             gr_set_perspective_triangle(1, 1.0f, 0.5f, 2.0f);
             gr_draw_textured_triangle(0, 0, 10, 0, 30, 0, 40, 0, 0, 30, 10, 30, 0, 0, 0x8);
         },
         "hd_observe(0x8,0,0,u10..40,v0..30,0x1234,1)"},
        {"perspective lasts one triangle",
         [] { gr_draw_textured_triangle(0, 0, 10, 0, 30, 0, 40, 0, 0, 30, 10, 30, 0, 0, 0x8); },
         "hd_observe(0x8,0,0,u10..39,v0..29,0x1234,1)"},
        {"weights not all positive",
         [] {
             // One weight of 0 is enough to make the draw count as affine, so u ends at 39 again.
             gr_set_perspective_triangle(1, 1.0f, 0.0f, 2.0f);
             gr_draw_textured_triangle(0, 0, 10, 0, 30, 0, 40, 0, 0, 30, 10, 30, 0, 0, 0x8);
         },
         "hd_observe(0x8,0,0,u10..39,v0..29,0x1234,1)"},
        {"sprite", [] { gr_draw_textured_rect(0, 0, 16, 8, 32, 64, 0, 0, 0x100); },
         "hd_observe(0x100,0,0,u32..47,v64..71,0x1234,1)"},
        {"sprite across 256", [] { gr_draw_textured_rect(0, 0, 16, 8, 250, 10, 0, 0, 0x100); },
         "hd_observe(0x100,0,0,u0..255,v10..17,0x1234,1)"},
        {"mirrored scaled", [] { gr_draw_textured_rect_scaled(0, 0, 8, 8, 20, 5, 10, 9, 0, 0, 0x100); },
         "hd_observe(0x100,0,0,u11..20,v5..8,0x1234,1)"},
        {"untextured", [] { gr_draw_flat_triangle(0, 0, 30, 0, 0, 30, 1); }, ""},
    };
    // The cases must run in table order: "perspective lasts one triangle" needs the weights set by
    // the case before it to be spent.
    for (const Case& c : cases) {
        log().clear();
        c.draw();
        std::string observed;
        for (const std::string& e : log())
            if (e.rfind("hd_observe", 0) == 0)
                observed += e;
        EXPECT_EQ(observed, c.observed) << c.what;
    }
    // With the dump flag off, the same sprite that was reported above must leave no entry.
    service().dump = 0;
    log().clear();
    gr_draw_textured_rect(0, 0, 16, 8, 32, 64, 0, 0, 0x100);
    EXPECT_EQ(joined(), "");
}

TEST_F(GrBackendTest, ObservationIsLeftToOpenGlAndPrecededByAReadUnderVulkan)
{
    service().dump = 1;
    use(&bare, GR_KIND_OPENGL);
    gr_draw_textured_rect(0, 0, 16, 8, 32, 64, 0, 0, 0x100);
    // Under OpenGL the front end passes the draw on and sends no observation of its own.
    EXPECT_EQ(joined(), "draw_textured_rect;");

    use(&bare, GR_KIND_VULKAN);
    gr_draw_textured_rect(0, 0, 16, 8, 32, 64, 0, 0, 0x100);
    // Under Vulkan a VRAM read goes to the backend first, then the observation, then the draw, so
    // the texels are reported before the sprite can change them.
    EXPECT_EQ(joined(), "vram_read(0,0);hd_observe(0x100,0,0,u32..47,v64..71,0x0,0);draw_textured_rect;");
    log().clear();
    service().active = 1;
    gr_copy_rect(0, 0, 16, 0, 4, 4);
    // During a session a copy is read around as well: one read before the pixels move and one
    // after, both between the begin and end calls.
    EXPECT_EQ(joined(), "hd_begin_copy(0,0,16,0,4,4);vram_read(0,0);copy_rect(0,0,16,0,4,4);vram_read(0,0);hd_end_copy;");
}

}  // namespace
