// Render transactions in verification mode (PSX_RENDER_PASS_VERIFY): the machine is hashed before
// the callback and after the rollback, and host nesting left unbalanced by a callback is reported.
#include "render_pass_fixture.h"

#include "psx/dma.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The static initializer sets the variable before main starts any test, so code that first reads
// it during a test sees it switched on. The comma expression drops setenv's result and yields
// true.
const bool kVerifying = (setenv("PSX_RENDER_PASS_VERIFY", "1", 1), true);

int draw(CPUState* cpu, void*, uint32_t)
{
    scene_call(cpu, "scene_draw", 9);
    return 1;
}

// Leaves a DMA depth raised, as a transfer left by a jump would.
int draw_unbalanced(CPUState* cpu, void* user, uint32_t alpha)
{
    // One increment with no matching decrement. The tests compare the counter with the value read
    // before the pass, so a leak would show as depth + 1.
    ++g_dma_exec_depth;
    return draw(cpu, user, alpha);
}

// Stereo callbacks take one more argument than pass callbacks. These two adapters drop both
// integers and draw with alpha 0, so the two eyes of a pair run identical code.
int eye_unbalanced(CPUState* cpu, void* user, uint32_t, uint32_t) { return draw_unbalanced(cpu, user, 0); }
int eye_plain(CPUState* cpu, void* user, uint32_t, uint32_t) { return draw(cpu, user, 0); }

using RenderPassVerify = RenderPassTest;

TEST_F(RenderPassVerify, ACleanPassIsCheckedAndMatches)
{
    ASSERT_EQ(render_pass_verification_enabled(), 1);
    const uint64_t before = hash();
    const RenderPassDesc desc = pass_desc();
    EXPECT_EQ(psx_mod_render_pass(&ctx, &desc, draw, nullptr), 1);
    EXPECT_EQ(hash(), before);
    const RenderPassStats st = pass_stats();
    EXPECT_EQ(st.verify_checks, 1u);
    EXPECT_EQ(st.verify_mismatch, 0u);
    const RenderPassDesc pair{16, 1, 0, 0, 320, 240};
    EXPECT_EQ(psx_mod_render_stereo(&ctx, &pair, eye_plain, nullptr), 1);
    RenderStereoStats stereo;
    render_stereo_get_stats(&stereo);
    // Equal hashes alone would also hold for two unset zeros, so the first one must be nonzero
    // too.
    EXPECT_NE(stereo.eye_hashes[0], 0u);
    EXPECT_EQ(stereo.eye_hashes[0], stereo.eye_hashes[1]);
}

TEST_F(RenderPassVerify, UnbalancedNestingIsReportedAPassKeepsItsPictureAndAnEyeFails)
{
    const int32_t depth = g_dma_exec_depth;
    const uint64_t before = hash();
    const RenderPassDesc desc = pass_desc();
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_render_pass(&ctx, &desc, draw_unbalanced, nullptr), 1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("velmora: RENDER PASS VERIFY mismatch (host nesting not balanced after the pass)\n"),
              std::string::npos)
        << log;
    // The callback's extra level has to be gone after the report, otherwise the stereo call below
    // would start from a raised depth.
    EXPECT_EQ(g_dma_exec_depth, depth);
    EXPECT_EQ(hash(), before);
    EXPECT_EQ(pass_stats().verify_mismatch, 1u);

    const RenderPassDesc pair{16, 1, 0, 0, 320, 240};
    testing::internal::CaptureStderr();
    // The same imbalance that a single pass survives with result 1 makes a pair return 0. Eye 0 is
    // named as the failed one and nothing is published.
    EXPECT_EQ(psx_mod_render_stereo(&ctx, &pair, eye_unbalanced, nullptr), 0);
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("host nesting not balanced"), std::string::npos) << log;
    RenderStereoStats stereo;
    render_stereo_get_stats(&stereo);
    EXPECT_EQ(stereo.failed, 1u);
    EXPECT_EQ(stereo.last_failed_eye, 0);
    EXPECT_EQ(g_fake.publishes, 0);
    EXPECT_EQ(g_dma_exec_depth, depth);
}

TEST_F(RenderPassVerify, AVramMismatchAfterTheRollbackIsReportedAndFailsAnEye)
{
    g_fake.verify_vram = 0;
    const RenderPassDesc desc = pass_desc();
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_render_pass(&ctx, &desc, draw, nullptr), 1);
    const RenderPassDesc pair{16, 1, 0, 0, 320, 240};
    EXPECT_EQ(psx_mod_render_stereo(&ctx, &pair, eye_plain, nullptr), 0);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("velmora: RENDER PASS VERIFY mismatch (state "), std::string::npos) << log;
    RenderStereoStats stereo;
    render_stereo_get_stats(&stereo);
    EXPECT_STREQ(stereo.last_failed_reason, "restore_verify");
    // The count covers both calls: one mismatch from the single pass and one from the pair.
    EXPECT_EQ(pass_stats().verify_mismatch, 2u);
}

}  // namespace
