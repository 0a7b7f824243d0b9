// Render-pass transactions, local views and stereo pairs on a real window at 2x: a pass that draws
// inside its rectangle and writes outside it gives back every surface bit-exactly, the refusals and
// their allocation stages, pass pictures stored by phase, the plan's budget, a local view kept on
// screen, and stereo eyes captured, read back, published, dumped and presented side by side.
#include "gl_present_support.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "gl_state.h"
#include "pass_state.h"
#include "psx/cycles.h"
#include "psx/render_pass.h"
#include "psx/sw_renderer.h"

using namespace present_test;

namespace {

// 15-bit colours: five bits each, red lowest and blue highest. Bit 15 stays clear, so a word read
// back with its mask bit set must be masked with 0x7FFF before it is compared with these.
constexpr uint16_t kRed = 0x001F, kGreen = 0x03E0, kBlue = 0x7C00;

// CPU-side copy of VRAM, one word per pixel. SetUp hands its storage to glb_init, so it must
// outlive the renderer and must not be resized.
std::vector<uint16_t> g_cpu(1024 * 512);

// The surfaces a pass has to give back, copied so that they can be compared whole. `wide` stays
// empty when no widescreen surface is configured.
struct Snapshot {
    std::vector<uint16_t> hr0, hr1, cpu;
    std::vector<uint8_t> stencil;
    std::vector<uint32_t> wide;
};

Snapshot snap(void)
{
    Snapshot s;
    s.hr0.resize(1024 * 512);
    s.hr1.resize(1024 * 512);
    s.stencil.resize(1024 * 512);
    // Each read returns one value per VRAM word, while the surface has four at 2x. The second read
    // uses other arguments, so damage that the first one misses can still show.
    gl_test_read_vram(s.hr0.data(), 0, 0);
    gl_test_read_vram(s.hr1.data(), 1, 1);
    gl_test_read_stencil(s.stencil.data(), 0, 0);
    s.cpu = g_cpu;
    if (g_wide_w > 0) {
        // Room for a 2x picture of the whole height: a width of 400 needs 800 x 1024 = 819,200
        // pixels. The vector is then cut to the count the dump returns; a negative result is
        // clamped to 0, so a failed dump leaves it empty.
        s.wide.resize(size_t(2) * size_t(g_wide_w) * 1024);
        int w = 0, h = 0;
        s.wide.resize(size_t(std::max(glb_wide_dump_full(s.wide.data(), int(s.wide.size()), &w, &h, 0), 0)));
    }
    return s;
}

// Reason left by the latest begin. A null pointer becomes an empty string, so the result can be
// compared or streamed. Behind an ASSERT it is evaluated only on failure.
std::string refusal(void)
{
    PassBeginDiag d{};
    gl_renderer_pass_begin_diag(&d);
    return d.refusal ? d.refusal : "";
}

// The RGBA bytes of a texture's centre.
std::array<uint8_t, 4> centre(GLuint tex, int w, int h)
{
    // glGetTexImage writes the whole level, so w and h must be the texture's real size or the read
    // overruns this buffer. For 640x480 the centre starts at byte (240 * 640 + 320) * 4 = 615,680.
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
    glBindTexture(GL_TEXTURE_2D, tex);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    const size_t i = (size_t(h / 2) * size_t(w) + size_t(w / 2)) * 4;
    return {px[i], px[i + 1], px[i + 2], px[i + 3]};
}

// The renderer's state is global, so each test starts it anew and TearDown switches back every
// option a test may have left on, including after an early return from an ASSERT.
class RenderPass : public testing::Test {
protected:
    void SetUp() override
    {
        // Both variables are in place before start(), whenever the renderer reads them. The budget
        // of 50 is the factor 0.5 in the plan test, so the two must change together.
        setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
        setenv("PSX_RENDER_PASS_BUDGET", "50", 1);
        ASSERT_TRUE(start(2, 640, 480));
        std::fill(g_cpu.begin(), g_cpu.end(), 0);
        glb_init(g_cpu.data());
        // The corners are inclusive: this opens all of VRAM, so that tests can draw outside a pass
        // rectangle without being clipped.
        sw_set_draw_area(0, 0, 1023, 511);
        gl_test_pass_fail_stage(nullptr);
    }
    void TearDown() override
    {
        // A test that stopped at an ASSERT may still have a failure armed; it is cleared before
        // the calls below.
        gl_test_pass_fail_stage(nullptr);
        testing::internal::CaptureStdout();
        gl_renderer_set_interpolation(0, 60, 0, 60, 0);
        testing::internal::GetCapturedStdout();
        gl_renderer_set_interpolation_source(0);
        gl_renderer_set_cpu_auth_dual(0);
        glb_wide_configure(0, 0);
        gl_renderer_stereo_reset();
        gl_renderer_pass_force_refuse(0);
        glb_set_mask_bits(0, 0);
        // Shutdown comes after the resets above, which address the running renderer, and before
        // the scale goes back to 1.
        gl_renderer_shutdown();
        glb_set_scale(1);
    }
    // A picture with some structure, on the GL and CPU sides.
    static void scene(void)
    {
        glb_fill_rect(0, 0, 1024, 512, 0x2108);
        glb_draw_flat_rect(40, 40, 200, 120, 0x4210);
        glb_draw_flat_triangle(300, 20, 600, 200, 350, 400, 0x1CE7);
        // The values i * 37 wrap at 16 bits and pass 0x8000 from i = 886 on, so the block holds
        // words with bit 15 set as well as clear. A restore that lost that bit would show up.
        std::vector<uint16_t> block(64 * 64);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = uint16_t(i * 37);
        glb_vram_transfer_in(640, 256, 64, 64, block.data());
        // Pending uploads are pushed to the GL side here, so that a snapshot taken next compares
        // finished surfaces.
        gl_renderer_flush_cpu_uploads();
    }
    // Blending follows guest frame flips and has captured a frame, so that passes are available.
    static void blending(void)
    {
        testing::internal::CaptureStdout();
        gl_renderer_set_interpolation(1, 60, 120, 60, 0);
        gl_renderer_set_interpolation_source(1);
        testing::internal::GetCapturedStdout();
        scene();
        // This present supplies the captured frame, so the scene has to be drawn first. It also
        // sets the 320x240 displayed area that a pass rectangle must cover.
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        // A fatal failure in a helper returns from the helper alone; the calling test goes on and
        // would then fail at its first begin.
        ASSERT_EQ(gl_renderer_pass_unavailable(), 0);
    }
};

TEST_F(RenderPass, DrawingInsideAndWritingOutsideIsUndoneBitExactly)
{
    glb_wide_configure(400, 40);
    // Target 0 is selected once before the snapshot, so that there is a wide picture to save and
    // compare.
    ASSERT_NE(glb_wide_set_target(0), nullptr);
    glb_wide_disable_target();
    blending();
    // Taken after blending(), which draws the scene itself; an earlier snapshot would differ for
    // that reason.
    const Snapshot before = snap();
    // The counter runs on across passes, so the test compares the difference and not the total.
    const uint64_t journaled = gl_renderer_pass_journaled();
    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 1) << refusal();
    glb_draw_flat_rect(20, 20, 100, 80, kRed);
    // The same pass also draws into the wide surface, which has to be restored separately from
    // VRAM.
    glb_wide_set_target(0);
    glb_draw_flat_rect(30, 30, 50, 50, kGreen);
    glb_wide_disable_target();
    glb_fill_rect(400, 300, 40, 40, kGreen);
    std::vector<uint16_t> px(16 * 16, 0x7FFF);
    glb_vram_transfer_in(600, 100, 16, 16, px.data());
    glb_vram_write(700, 400, kRed);
    glb_copy_rect(0, 0, 800, 0, 32, 32);
    glb_fill_rect(1010, 500, 30, 30, kBlue);  // wraps into all four corners; the top left one is inside
    // Four writes outside count once each: fill, transfer, poke and copy. The wrapping fill splits
    // at x = 1024 and y = 512 into 14x12, 16x12, 14x18 and 16x18 pieces; the last lies at 0,0
    // inside the rectangle, so three more count. Drawing inside adds nothing: 4 + 3 = 7.
    EXPECT_EQ(gl_renderer_pass_journaled() - journaled, 7u);
    gl_renderer_pass_end(0x8000, 1);
    EXPECT_EQ(gl_renderer_pass_verify_vram(), 1);
    EXPECT_EQ(gl_renderer_pass_leaks(), 0u);
    const Snapshot after = snap();
    EXPECT_TRUE(after.hr0 == before.hr0);
    EXPECT_TRUE(after.hr1 == before.hr1);
    EXPECT_TRUE(after.stencil == before.stencil);
    EXPECT_TRUE(after.cpu == before.cpu);
    // Two empty vectors compare equal, so without this check the next line could pass with nothing
    // compared.
    ASSERT_FALSE(before.wide.empty());
    EXPECT_TRUE(after.wide == before.wide);
    // The pass picture went into the generation, after the real frame.
    PassBeginDiag d{};
    gl_renderer_pass_begin_diag(&d);
    // The slot indexes s_pgen below, so a negative value has to stop the test here.
    ASSERT_GE(d.write_slot, 0);
    EXPECT_EQ(s_pgen[d.write_slot].count, 2u);
}

TEST_F(RenderPass, RefusalsNameTheReasonAndTheAllocationStage)
{
    blending();
    PassBeginDiag d{};
    // Every allocation step fails in turn; each refusal leaves nothing open (the sizes differ so
    // that each backup is made afresh).
    struct StageCase {
        // `fail` is the step made to fail. `refusal` and `stage` are what the diagnostics must
        // then report, and the two are not the same name in every case.
        const char* fail;
        int32_t w, h;
        const char* refusal;
        const char* stage;
    };
    // All four sizes cover the displayed 320x240, otherwise "present_crop" would be reported
    // instead. The last case has no allocation stage of its own, so the diagnostics still show
    // "backup_raw", the last stage reached.
    for (const StageCase& c : {StageCase{"generation_texture", 320, 240, "generation_reserve", "generation_texture"},
                               StageCase{"backup_hr", 330, 240, "backup_hr", "backup_hr"},
                               StageCase{"backup_raw", 340, 240, "backup_raw", "backup_raw"},
                               StageCase{"backup_cpu", 350, 250, "backup_cpu", "backup_raw"}}) {
        gl_test_pass_fail_stage(c.fail);
        testing::internal::CaptureStdout();
        EXPECT_EQ(gl_renderer_pass_begin(0, 0, c.w, c.h, 1, 1, 0), 0) << c.fail;
        testing::internal::GetCapturedStdout();
        gl_renderer_pass_begin_diag(&d);
        EXPECT_STREQ(d.refusal, c.refusal);
        EXPECT_STREQ(d.stage, c.stage);
        // A pass left active would make the following begin fail with "gl_active" and hide the
        // stage under test.
        EXPECT_EQ(s_pass_active, 0);
    }
    gl_test_pass_fail_stage(nullptr);
    // A generation whose backup failed is not left behind for later passes.
    EXPECT_EQ(gl_renderer_pass_begin(0, 0, 350, 250, 0, 1, 0), 0);
    // No failure is armed now and the size is the one just refused, so the missing generation is
    // what stops a pass that asks to continue one.
    EXPECT_EQ(refusal(), "generation_state");

    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 1024, 512, 1, 1, 0), 1) << refusal();
    EXPECT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 0);
    EXPECT_EQ(refusal(), "gl_active");
    // Closing the outer pass is needed before the table below, whose cases would otherwise all
    // report "gl_active".
    gl_renderer_pass_end(0, 0);

    struct Case {
        int32_t x, y, w, h;
        int generation;
        const char* refusal;
    };
    // The range cases: 1 + 1024 passes the width by one, -1 lies left of VRAM, a width of 0 is
    // empty, and 300 + 240 = 540 passes the height of 512. The 200x200 rectangle is in range but
    // does not cover the displayed 320x240.
    for (const Case& c : {Case{1, 0, 1024, 512, 1, "rect_range"}, Case{-1, 0, 320, 240, 1, "rect_range"},
                          Case{0, 0, 0, 240, 1, "rect_range"}, Case{0, 300, 320, 240, 1, "rect_range"},
                          Case{0, 0, 200, 200, 1, "present_crop"}, Case{0, 0, 320, 240, 0, "generation_state"}}) {
        EXPECT_EQ(gl_renderer_pass_begin(c.x, c.y, c.w, c.h, c.generation, 1, 0), 0);
        EXPECT_EQ(refusal(), c.refusal) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    }
    // A displayed area that no longer has blending's capture size.
    s_present_crop_w = 300;
    EXPECT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 0);
    gl_renderer_pass_begin_diag(&d);
    EXPECT_STREQ(d.refusal, "capture_size");
    // The size reported is the one the changed area would need, 300 * 2 = 600, against the 640
    // captured earlier.
    EXPECT_EQ(d.capture_w, 600);
    // Put back so that the next refusal comes from the forced status and not from the size.
    s_present_crop_w = 320;
    gl_renderer_pass_force_refuse(1);
    EXPECT_EQ(gl_renderer_pass_unavailable(), 2);
    EXPECT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 0);
    gl_renderer_pass_begin_diag(&d);
    EXPECT_STREQ(d.refusal, "gl_status");
    EXPECT_EQ(d.unavailable, 2);
    gl_renderer_pass_force_refuse(0);

    // The widescreen backup has its own stage.
    glb_wide_configure(400, 40);
    // Without a wide surface there would be no wide backup to fail.
    ASSERT_NE(glb_wide_set_target(0), nullptr);
    glb_wide_disable_target();
    gl_test_pass_fail_stage("backup_wide");
    testing::internal::CaptureStdout();
    EXPECT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(refusal(), "backup_wide");
    EXPECT_EQ(s_pass_active, 0);
}

TEST_F(RenderPass, PicturesAreStoredByPhaseAfterTheRealFrame)
{
    blending();
    const uint64_t reused = gl_renderer_pass_backups_reused();
    // Deliberately out of phase order: the blue pass runs last but has to be inserted between the
    // two stored before it.
    const std::pair<uint32_t, uint16_t> passes[] = {{0x4000, kRed}, {0xC000, kGreen}, {0x8000, kBlue}};
    bool first = true;
    for (auto [phase, colour] : passes) {
        // The first pass opens the generation. The two after it continue it and ask to reuse its
        // backups, which works because the rectangle is the same; hence two reuses below.
        ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, first, 1, !first), 1) << refusal();
        glb_draw_flat_rect(0, 0, 320, 240, colour);
        gl_renderer_pass_end(phase, 1);
        first = false;
    }
    EXPECT_EQ(gl_renderer_pass_backups_reused() - reused, 2u);
    PassBeginDiag d{};
    gl_renderer_pass_begin_diag(&d);
    ASSERT_GE(d.write_slot, 0);
    const PassGeneration& g = s_pgen[d.write_slot];
    ASSERT_EQ(g.count, 4u);
    // Phase 0 belongs to the real frame, so it stays first whatever the passes add.
    EXPECT_EQ((std::vector<uint32_t>(g.phase, g.phase + 4)), (std::vector<uint32_t>{0, 0x4000, 0x8000, 0xC000}));
    const GLuint* tex = s_pgen_tex[d.write_slot];
    // The textures must have moved along with the phases: index 2 holds blue although it was
    // stored last.
    const auto red = centre(tex[1], g.img_w, g.img_h), blue = centre(tex[2], g.img_w, g.img_h),
               green = centre(tex[3], g.img_w, g.img_h), real = centre(tex[0], g.img_w, g.img_h);
    // Loose bounds, because five-bit colours are widened to eight bits. The real frame's centre is
    // VRAM 160,120, inside the 0x4210 rectangle of scene(): a grey of 16/31, about 130, hence
    // below 200.
    EXPECT_GT(red[0], 200);
    EXPECT_LT(red[2], 50);
    EXPECT_GT(blue[2], 200);
    EXPECT_LT(blue[0], 50);
    EXPECT_GT(green[1], 200);
    EXPECT_LT(green[0], 50);
    EXPECT_LT(real[0], 200);
    uint64_t bytes = 0;
    EXPECT_GE(gl_renderer_pass_image_textures(&bytes), 4);
    // Four pictures of 640x480 at four bytes a pixel, 4,915,200 bytes. These are lower bounds, as
    // other slots may hold textures too.
    EXPECT_GE(bytes, uint64_t(4) * 640 * 480 * 4);
}

TEST_F(RenderPass, AGenerationMadeByPassesIsPromotedAndShownByBlending)
{
    blending();
    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 1) << refusal();
    glb_draw_flat_rect(0, 0, 320, 240, kRed);
    gl_renderer_pass_end(0x8000, 1);
    uint64_t before[10] = {};
    gl_renderer_pass_diag(before);
    // Entry 0 is still 0 after the pass has ended: the generation is taken by the next present,
    // not by the end of the pass.
    EXPECT_EQ(before[0], 0u);
    // The next guest frame at the same origin takes the generation; its interval starts afresh
    // (more than four intervals later) so that its pictures are not skipped to catch up.
    SDL_Delay(250);
    glb_fill_rect(0, 0, 320, 240, kBlue);
    // Same origin and size as the present in blending(), which is what lets this frame take the
    // waiting generation.
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    uint64_t after[10] = {};
    gl_renderer_pass_diag(after);
    EXPECT_EQ(after[0], 1u);
    EXPECT_GE(after[1], 1u);
    EXPECT_EQ(after[7], 2u);
}

TEST_F(RenderPass, PlanSpendsTheBudgetShareOfTheFreeTime)
{
    blending();
    // A measured pass of 2 ms: the budget has that much at least, however busy the machine is.
    gl_renderer_pass_note_cost(SDL_GetPerformanceFrequency() / 500);
    // `candidates` starts at 99 so that a plan which never writes it cannot pass for one that
    // found none.
    uint32_t phases[16] = {}, candidates = 99;
    const uint32_t n = gl_renderer_pass_plan(1, 0, phases, 16, &candidates);
    PassPlanDiag d{};
    gl_renderer_pass_plan_diag(&d);
    EXPECT_EQ(d.plans, 1u);
    EXPECT_EQ(d.candidates, candidates);
    EXPECT_NEAR(d.span_ms, 1000.0 / 60.0, 1e-6);
    EXPECT_NEAR(d.pass_ms, 2.0, 1e-6);
    // With 10 ms free, for example, (2 + 10) * 0.5 gives 6 ms. The span of 16.67 ms is the
    // ceiling. Free time depends on the machine, so the formula is checked from the reported
    // figures.
    EXPECT_NEAR(d.budget_ms, std::min(d.span_ms, (d.pass_ms + d.free_ms) * 0.5), 1e-6);
    // The cost is not known yet: one pass is planned to measure it.
    EXPECT_EQ(n, candidates > 0 ? 1u : 0u);
    // Phase 0 is the real frame's, so a planned pass may not use it.
    for (uint32_t i = 0; i < n; ++i)
        EXPECT_TRUE(phases[i] >= 1 && phases[i] <= 65535);
    // No guest interval since: nothing to plan.
    EXPECT_EQ(gl_renderer_pass_plan(1, 0, phases, 16, &candidates), 0u);
    EXPECT_EQ(candidates, 0u);
}

TEST_F(RenderPass, WritesThatCannotBeJournaledAreRefusedAndLogged)
{
    blending();
    const Snapshot before = snap();
    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 1) << refusal();
    // From here a write outside cannot be saved for undoing, so it has to be dropped instead of
    // carried out.
    gl_test_pass_fail_stage("journal");
    testing::internal::CaptureStderr();
    glb_fill_rect(500, 300, 8, 8, kGreen);
    glb_vram_write(600, 300, kRed);
    glb_fill_rect(10, 10, 8, 8, kGreen);  // inside: allowed
    const std::string err = testing::internal::GetCapturedStderr();
    // The line names the kind of write, its rectangle and the pass rectangle. A poke is logged as
    // 1x1.
    EXPECT_NE(err.find("velmora: render pass refused fill 500,300 8x8 outside 0,0 320x240\n"), std::string::npos)
        << err;
    EXPECT_NE(err.find("velmora: render pass refused poke 600,300 1x1 outside 0,0 320x240\n"), std::string::npos);
    // Two refusals for three writes: the fill at 10,10 lies inside, where the rectangle's own
    // backup covers it and no journal is needed.
    EXPECT_EQ(gl_renderer_pass_leaks(), 2u);
    // A poke reaches the CPU copy as well, so the refusal has to hold there too: index 300 * 1024
    // + 600 is unchanged.
    EXPECT_EQ(g_cpu[300 * 1024 + 600], before.cpu[300 * 1024 + 600]);
    gl_renderer_pass_end(0, 0);
    EXPECT_EQ(gl_renderer_pass_verify_vram(), 1);
    EXPECT_TRUE(snap().hr0 == before.hr0);
}

TEST_F(RenderPass, LocalViewKeepsItsColourAndRestoresEverythingElse)
{
    // No blending() here: a local view does not need it, but it is unavailable until the dual mode
    // below is switched on.
    scene();
    EXPECT_EQ(gl_renderer_local_view_unavailable(), 2);
    gl_renderer_set_cpu_auth_dual(1);
    ASSERT_EQ(gl_renderer_local_view_unavailable(), 0);
    EXPECT_EQ(gl_renderer_local_view_end(1), 0);
    const Snapshot before = snap();
    // Earlier drawing has marked tiles already; cleared, the marks checked below can be put down
    // to the local view.
    std::memset(s_present_dirty, 0, sizeof s_present_dirty);
    ASSERT_EQ(gl_renderer_local_view_begin(64, 64, 64, 64), 1) << refusal();
    // Drawing with mask bits on gives the view mask state to disturb. The stencil must still come
    // back as it was, while the colour is kept.
    glb_set_mask_bits(1, 0);
    glb_draw_flat_rect(64, 64, 64, 64, kRed);
    glb_set_mask_bits(0, 0);
    EXPECT_EQ(gl_renderer_local_view_end(1), 1);
    const Snapshot kept = snap();
    EXPECT_TRUE(kept.stencil == before.stencil);
    EXPECT_TRUE(kept.cpu == before.cpu);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) {
            const size_t i = size_t(y) * 1024 + size_t(x);
            const bool inside = x >= 64 && x < 128 && y >= 64 && y < 128;
            // Inside, bit 15 is ignored, since the draw ran with mask bits on. Outside, the whole
            // word must match. The first wrong pixel ends the test, which avoids up to 524,288
            // failure lines.
            if (inside ? (kept.hr0[i] & 0x7FFF) != kRed : kept.hr0[i] != before.hr0[i]) {
                ADD_FAILURE() << x << "," << y;
                return;
            }
        }
    // Pixels 64 to 127 are tiles 4 to 7 at 16 pixels a tile, in both directions: four rows, with
    // bits 4 to 7 (0xF0) set in each. Other bits are not checked.
    for (int r = 4; r <= 7; ++r)
        EXPECT_EQ(s_present_dirty[r] & 0xF0, 0xF0u) << r;
    // Without keep the local view leaves nothing behind.
    ASSERT_EQ(gl_renderer_local_view_begin(64, 64, 64, 64), 1) << refusal();
    glb_draw_flat_rect(64, 64, 64, 64, kBlue);
    EXPECT_EQ(gl_renderer_local_view_end(0), 1);
    // Compared with `kept`, not `before`: the red from the first view has to survive, with no
    // trace of the blue.
    EXPECT_TRUE(snap().hr0 == kept.hr0);
}

TEST_F(RenderPass, StereoEyesArePublishedReadBackDumpedAndShownSideBySide)
{
    scene();
    ASSERT_EQ(gl_renderer_stereo_unavailable(), 0);
    const Snapshot before = snap();
    // Twenty distinct bytes: the capture record splits them into 16 and 4, and a shifted or short
    // copy would not match.
    const uint8_t view[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    gl_renderer_stereo_stage_reset();
    ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 320, 240, 0), 1) << refusal();
    glb_draw_flat_rect(0, 0, 320, 240, kRed);
    EXPECT_EQ(gl_renderer_stereo_end(0, 1), 1);
    EXPECT_EQ(gl_renderer_stereo_publish(7, psx_cycle_count, view), 0) << "one eye only";
    ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 320, 240, 1), 1) << refusal();
    glb_draw_flat_rect(0, 0, 320, 240, kBlue);
    EXPECT_EQ(gl_renderer_stereo_end(1, 1), 1);
    EXPECT_TRUE(snap().hr0 == before.hr0);

    // Larger than any size asked for below, so even a request wrongly accepted could not write
    // past the end.
    std::vector<uint8_t> rgba(size_t(2048) * 512 * 4);
    EXPECT_EQ(gl_renderer_stereo_stage_readback(1, 2048, 100, rgba.data()), 0);
    EXPECT_EQ(gl_renderer_stereo_stage_readback(1, 160, 600, rgba.data()), 0);
    EXPECT_EQ(gl_renderer_stereo_stage_readback(2, 160, 120, rgba.data()), 0);
    ASSERT_EQ(gl_renderer_stereo_stage_readback(1, 160, 120, rgba.data()), 1);
    // Pixel 80,60 of 160x120 starts at byte (60 * 160 + 80) * 4 = 38,720; adding 2 reaches its
    // blue byte.
    EXPECT_GT(rgba[(60 * 160 + 80) * 4 + 2], 200);
    EXPECT_LT(rgba[(60 * 160 + 80) * 4], 50);

    TempDir dir;
    // Armed before publishing, because the publish itself writes the pictures. Their names carry
    // its serial, 7 as p000007.
    gl_renderer_stereo_dump_arm(dir.path.c_str(), 250);
    // The same serial is accepted although it was refused with one eye: a refused publish does not
    // use it up.
    ASSERT_EQ(gl_renderer_stereo_publish(7, psx_cycle_count, view), 1);
    const Image left = load_png(dir.path / "p000007_left.png"), right = load_png(dir.path / "p000007_right.png"),
                sbs = load_png(dir.path / "p000007_sbs.png");
    ASSERT_EQ(left.w, 640);
    ASSERT_EQ(left.h, 480);
    ASSERT_EQ(right.w, 640);
    ASSERT_EQ(sbs.w, 1280);
    ASSERT_EQ(sbs.h, 480);
    EXPECT_GT(left.at(320, 240)[0], 200);
    EXPECT_GT(right.at(320, 240)[2], 200);
    // The joined picture is 2 * 640 wide: x = 100 falls in the left eye and x = 1100, past 640, in
    // the right.
    EXPECT_GT(sbs.at(100, 100)[0], 200);
    EXPECT_GT(sbs.at(1100, 100)[2], 200);
    StereoCaptureRecord rec[4] = {};
    ASSERT_EQ(gl_renderer_stereo_capture_records(rec, 4), 1u);
    EXPECT_EQ(rec[0].serial, 7u);
    EXPECT_EQ(rec[0].eye_w, 640);
    EXPECT_EQ(rec[0].eye_h, 480);
    EXPECT_EQ(std::memcmp(rec[0].view, view, 16), 0);
    EXPECT_EQ(std::memcmp(rec[0].view_tail, view + 16, 4), 0);
    StereoDiag sd{};
    gl_renderer_stereo_diag(&sd);
    EXPECT_EQ(sd.serial, 7u);
    EXPECT_EQ(sd.valid, 1);
    // A successful publish takes the staged eyes, so the next pair starts with none.
    EXPECT_EQ(sd.staging_mask, 0u);
    EXPECT_EQ(sd.eye_w, 640);

    // Shown instead of the frame once the presentation asks for it.
    EXPECT_EQ(gl_renderer_stereo_set_presentation(2), 0);
    ASSERT_EQ(gl_renderer_stereo_set_presentation(1), 1);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    PresentRecord pr{};
    // Records are numbered from 0, so the newest one is at total - 1.
    ASSERT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &pr), 1);
    EXPECT_EQ(pr.type, 5);
    gl_renderer_stereo_diag(&sd);
    EXPECT_EQ(sd.presents, 1u);

    // Eyes of different sizes make no pair; an unwritable dump folder loses only the dump.
    gl_renderer_stereo_stage_reset();
    ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 320, 240, 0), 1);
    EXPECT_EQ(gl_renderer_stereo_end(0, 1), 1);
    ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 256, 240, 0), 1);
    EXPECT_EQ(gl_renderer_stereo_end(1, 1), 1);
    EXPECT_EQ(gl_renderer_stereo_publish(8, psx_cycle_count, view), 0);
    // Only eye 1 is captured again. Eye 0 is still staged from before, as the refused publish of
    // serial 8 did not discard it.
    ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 320, 240, 0), 1);
    EXPECT_EQ(gl_renderer_stereo_end(1, 1), 1);
    gl_renderer_stereo_dump_arm((dir.path / "missing" / "deeper").c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(gl_renderer_stereo_publish(9, psx_cycle_count, view), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("velmora: stereo dump could not write"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.path / "missing"));
    // Arming again started a fresh list: serial 7 is gone and the failed dump still has its
    // record.
    EXPECT_EQ(gl_renderer_stereo_capture_records(rec, 4), 1u);
    EXPECT_EQ(rec[0].serial, 9u);
    // A discarded eye is a success that marks nothing.
    ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 320, 240, 0), 1);
    EXPECT_EQ(gl_renderer_stereo_end(0, 0), 1);
    gl_renderer_stereo_diag(&sd);
    EXPECT_EQ(sd.staging_mask, 0u);
}

}  // namespace
