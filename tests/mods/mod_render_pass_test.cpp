// Render transactions on the interpreter: a plug-in callback runs the render_scene program's own
// drawing code inside a render pass, a local view, a stereo pair or a capture, and afterwards the
// whole machine hashes as before. Faults (device reads, a runaway callback, VRAM leaks) roll back,
// are counted, logged the first four times and switch passes off at eight.
#include "render_pass_fixture.h"

#include "psx/cycles.h"
#include "psx/gte_projection.h"
#include "psx/memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Runaway callbacks stop after 20,000 frozen guest cycles instead of 8,000,000.
const bool kWatchdogLowered = (setenv("PSX_RENDER_PASS_WATCHDOG", "20000", 1), true);

// Matches may overlap, because the search resumes one character further on: "aa" is found twice in
// "aaa". The log checks use it to prove that a message stopped at its limit.
size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Passed to the callbacks as their user pointer. The first three fields steer the callback and the
// rest are its findings. It lives in host memory, which the rollback does not touch, so a test can
// still read what the guest did after guest RAM has been put back.
struct Scene {
    const char* function = "scene_draw";
    uint32_t camera = 5;
    int keep = 1;
    // What the callback saw.
    int calls = 0;
    uint32_t frames_inside = 0, log_inside = 0, eyes = 0;
    // These start at -1 so that "never reached" differs from the 0 and 1 that the service calls
    // return.
    int nested = -1, status_inside = -1, pose = -1, offset = -1, local_scope = -1;
    uint32_t pose_enabled = 0;
};

int draw_scene(CPUState* cpu, void* user, uint32_t)
{
    auto* s = static_cast<Scene*>(user);
    ++s->calls;
    scene_call(cpu, s->function, s->camera);
    // Guest memory must be read before returning, since the pass undoes the drawing's stores. The
    // log slot is the camera number modulo 16; camera 5 leaves 16 in slot 5.
    s->frames_inside = psx_mod_read_word(scene_symbol("scene_frames"));
    s->log_inside = psx_mod_read_word(scene_symbol("scene_log") + 4 * (s->camera & 15));
    s->local_scope = psx_mod_local_view_scope();
    // Zero asks for the picture to be thrown away, anything the tests set otherwise keeps it.
    return s->keep;
}

int draw_with_services(CPUState* cpu, void* user, uint32_t alpha)
{
    auto* s = static_cast<Scene*>(user);
    s->status_inside = psx_mod_render_pass_status();
    const RenderPassDesc inner = pass_desc();
    Scene ignored;
    // A pass inside a pass has to be refused. It gets a Scene of its own, so that a callback run
    // by mistake would not disturb the outer results.
    s->nested = psx_mod_render_pass(cpu, &inner, draw_scene, &ignored);
    PsxModRenderPose pose{};
    pose.struct_size = sizeof pose;
    // 4096 is 1.0 in the GTE's fixed-point format, so this is an identity rotation. The view is
    // set before draw_scene runs, so that the guest code draws with it.
    pose.m[0][0] = pose.m[1][1] = pose.m[2][2] = 4096;
    pose.view_x = 300;
    s->pose = psx_mod_render_view(&pose);
    s->offset = psx_mod_render_view_offset(1, 2, 3);
    GteRenderPose now;
    gte_render_pose_get(&now);
    s->pose_enabled = uint32_t(now.enabled);
    return draw_scene(cpu, user, alpha);
}

int draw_eye(CPUState* cpu, void* user, uint32_t eye, uint32_t reserved)
{
    auto* s = static_cast<Scene*>(user);
    // Appends the eye number plus one as a decimal digit: 0 becomes 1 after eye 0, then 12 after
    // eye 1. One number thus records both which eyes ran and their order.
    s->eyes = s->eyes * 10 + eye + 1;
    EXPECT_EQ(reserved, 0u);
    // Gives -32 for eye 0 and +32 for eye 1, the values the stereo statistics later report as
    // eye_view.
    psx_mod_render_view_offset(int(eye) * 64 - 32, 0, 0);
    return draw_scene(cpu, user, 0);
}

using RenderPass = RenderPassTest;

TEST_F(RenderPass, TheGamesDrawingCodeRunsInsideAPassAndTheMachineComesBackBitIdentical)
{
    // A frame drawn outside any pass makes the frame counter 1, so the 2 seen inside and the 1
    // afterwards prove both that the guest ran and that its work was undone. The snapshots below
    // must follow this call.
    scene_call(&ctx, "scene_draw", 1);
    const uint64_t before = hash();
    const CPUState cpu_before = ctx;
    // A full copy of RAM backs up the hash with a byte-for-byte comparison.
    const std::vector<uint8_t> ram(memory_get_ram_ptr(), memory_get_ram_ptr() + memory_get_ram_bytes());
    const uint64_t cycle = psx_get_cycle_count();

    Scene s;
    const RenderPassDesc desc = pass_desc(0x4000);
    ASSERT_EQ(psx_mod_render_pass(&ctx, &desc, draw_with_services, &s), 1);
    EXPECT_EQ(s.frames_inside, 2u);  // the guest really ran: one frame before, one inside
    EXPECT_EQ(s.log_inside, 16u);
    // 6 is the busy status. It is also the reason recorded for the nested pass that the callback
    // attempts.
    EXPECT_EQ(s.status_inside, 6);
    EXPECT_EQ(s.nested, 0);
    EXPECT_EQ(s.pose, 1);
    EXPECT_EQ(s.offset, 1);
    EXPECT_EQ(s.pose_enabled, 1u);
    EXPECT_EQ(s.local_scope, 0);

    EXPECT_EQ(hash(), before);
    EXPECT_EQ(std::memcmp(ram.data(), memory_get_ram_ptr(), ram.size()), 0);
    // Only the fields ahead of ld_absorb are compared; the comparison says nothing of that field
    // or those after it.
    EXPECT_EQ(std::memcmp(&cpu_before, &ctx, offsetof(CPUState, ld_absorb)), 0);
    EXPECT_EQ(psx_get_cycle_count(), cycle);
    EXPECT_EQ(scene_ram_word("scene_frames"), 1u);
    GteRenderPose pose;
    gte_render_pose_get(&pose);
    EXPECT_EQ(pose.enabled, 0);
    EXPECT_EQ(g_fake.ends, 1);
    EXPECT_EQ(g_fake.last_keep, 1);
    EXPECT_EQ(g_fake.last_phase, 0x4000u);
    EXPECT_EQ(g_fake.costs, 1);
    EXPECT_EQ(g_fake.presents_serviced, 1);

    const RenderPassStats st = pass_stats();
    EXPECT_EQ(st.pass_attempts, 2u);  // the nested one counts as an attempt refused by status
    EXPECT_EQ(st.passes, 1u);
    EXPECT_EQ(st.status_refused, 1u);
    EXPECT_EQ(st.last_failure.status, 6u);
    EXPECT_STREQ(st.last_failure.reason, "status");
    EXPECT_GT(st.guest_cycles_last, 0u);
    EXPECT_EQ(st.aborted, 0u);
    // Inside: SPU volume, a timer mode, DMA channel 0, a half-word to GP0 and a display-mode GP1
    // command are dropped; the GP1 DMA direction and the GP0 words reach the GPU.
    const uint64_t dropped[6] = {1, 0, 1, 1, 2, 0};
    // The index is the drop class that render_pass_store_to returns. Class 0 holds the SPU write,
    // 2 the timer, 3 the DMA channel, and 4 both GPU drops: the half-word and the display-mode
    // command. Classes 1 and 5 stay empty.
    for (int c = 0; c < 6; ++c)
        EXPECT_EQ(st.dropped[c], dropped[c]) << "class " << c;

    // Outside a callback the view entries refuse.
    PsxModRenderPose outside{};
    outside.struct_size = sizeof outside;
    // The struct_size is filled in, so the refusal is not about the record's size but about being
    // outside a callback.
    EXPECT_EQ(psx_mod_render_view(&outside), 0);
    EXPECT_EQ(psx_mod_render_view_offset(0, 0, 0), 0);
    EXPECT_EQ(psx_mod_run_guest_span(&ctx, 0x80010000, 0x80010004), 0);
}

TEST_F(RenderPass, TheRendererReusesItsBackupsOnlyWhileNothingMovedSinceTheLastRollback)
{
    Scene s;
    const RenderPassDesc desc = pass_desc();
    // The first pass has no earlier backup to reuse. The second may reuse it although the first
    // pass ran guest stores, because those were rolled back.
    ASSERT_EQ(psx_mod_render_pass(&ctx, &desc, draw_scene, &s), 1);
    EXPECT_EQ(g_fake.last_reuse, 0);
    ASSERT_EQ(psx_mod_render_pass(&ctx, &desc, draw_scene, &s), 1);
    EXPECT_EQ(g_fake.last_reuse, 1);
    psx_host_write_word(0x80100000, 7);  // a store since the rollback
    ASSERT_EQ(psx_mod_render_pass(&ctx, &desc, draw_scene, &s), 1);
    EXPECT_EQ(g_fake.last_reuse, 0);
}

TEST_F(RenderPass, ACallbackReturningZeroIsDiscardedWithoutAFault)
{
    Scene s;
    s.keep = 0;
    const uint64_t before = hash();
    const RenderPassDesc desc = pass_desc();
    // The caller gets the same 0 as for a fault, so only the statistics tell the two apart:
    // discarded goes up while aborted stays 0.
    EXPECT_EQ(psx_mod_render_pass(&ctx, &desc, draw_scene, &s), 0);
    EXPECT_EQ(g_fake.last_keep, 0);
    EXPECT_EQ(hash(), before);
    const RenderPassStats st = pass_stats();
    EXPECT_EQ(st.discarded, 1u);
    EXPECT_EQ(st.aborted, 0u);
    EXPECT_EQ(st.passes, 0u);
}

TEST_F(RenderPass, FaultsRollBackAreCountedLoggedFourTimesAndEightSwitchPassesOff)
{
    // Draws one frame first, so that every rollback below has to return to a state the guest has
    // already changed.
    scene_call(&ctx, "scene_draw", 2);
    const uint64_t before = hash();
    const CPUState cpu_before = ctx;
    struct Fault {
        const char* probe;
        uint32_t address, width;
    };
    // One probe for each device, covering byte, half-word and word reads. The address and width
    // are what the statistics must report for the read that stopped the pass.
    const Fault device_reads[] = {
        {"scene_read_cd", 0x1F801800, 1},
        {"scene_read_spu", 0x1F801DAE, 2},
        {"scene_read_sio", 0x1F801044, 4},
        {"scene_read_mdec", 0x1F801824, 4},
    };
    const RenderPassDesc desc = pass_desc();
    // Capture has to start before the first fault, because the logging limits are counted from
    // there.
    testing::internal::CaptureStderr();
    uint64_t reads = 0;
    for (const Fault& f : device_reads) {
        Scene s;
        s.function = f.probe;
        EXPECT_EQ(psx_mod_render_pass(&ctx, &desc, draw_scene, &s), 0) << f.probe;
        EXPECT_EQ(s.calls, 1);
        const RenderPassStats st = pass_stats();
        // The counter is raised in this check alone, once per probe; the checks after it compare
        // against the new value, so this line must stay ahead of them.
        EXPECT_EQ(st.device_reads, ++reads) << f.probe;
        EXPECT_EQ(st.last_device_read, f.address) << f.probe;
        EXPECT_EQ(st.last_device_read_width, f.width) << f.probe;
        EXPECT_EQ(st.aborted, reads) << f.probe;
        EXPECT_EQ(st.nesting_repairs, reads) << f.probe;  // the jump skipped the guest call's exit
        // The search is bounded to 192 characters of the fixed-size detail field.
        EXPECT_NE(std::string(st.last_abort_detail, strnlen(st.last_abort_detail, 192)).find("host adapter depth"),
                  std::string::npos);
        EXPECT_EQ(hash(), before) << f.probe;
        EXPECT_EQ(std::memcmp(&cpu_before, &ctx, offsetof(CPUState, ld_absorb)), 0) << f.probe;
        EXPECT_EQ(g_fake.last_keep, 0);
    }
    // A callback that never returns, and one whose drawing leaked two VRAM writes.
    Scene spin;
    spin.function = "scene_spin";
    EXPECT_EQ(psx_mod_render_pass(&ctx, &desc, draw_scene, &spin), 0);
    EXPECT_EQ(hash(), before);
    Scene leak;
    EXPECT_EQ(psx_mod_render_pass(
                  &ctx, &desc,
                  [](CPUState* cpu, void* user, uint32_t alpha) {
                      // The leak is simulated by raising the fake's counter. The drawing then
                      // succeeds and asks to be kept, so the 0 comes from the leak alone. Adding
                      // two at once brings the fault total to 4 + 1 + 2 = 7, one short of the
                      // limit.
                      g_fake.leaks += 2;
                      return draw_scene(cpu, user, alpha);
                  },
                  &leak),
              0);
    EXPECT_EQ(hash(), before);
    RenderPassStats st = pass_stats();
    EXPECT_EQ(st.watchdog, 1u);
    EXPECT_EQ(st.vram_leaks, 2u);
    EXPECT_EQ(st.disabled, 0);
    // Seven faults still leave passes available, which pins the limit at exactly eight.
    EXPECT_EQ(psx_mod_render_pass_status(), 0);

    // The eighth fault (4 reads + 1 watchdog + 2 leaked writes + this read) disables passes.
    Scene fifth;
    // Named for the fifth device read, which is also the eighth fault.
    fifth.function = "scene_read_cd";
    EXPECT_EQ(psx_mod_render_pass(&ctx, &desc, draw_scene, &fifth), 0);
    const std::string log = testing::internal::GetCapturedStderr();
    st = pass_stats();
    EXPECT_EQ(st.device_reads, 5u);
    EXPECT_EQ(st.disabled, 1);
    EXPECT_EQ(hash(), before);
    // Five device reads happened but only four lines were written.
    EXPECT_EQ(count_of(log, "velmora: render pass device read=0x"), 4u) << log;
    EXPECT_NE(log.find("velmora: render pass device read=0x1F801800 pc=0x"), std::string::npos) << log;
    // The watchdog's own line still appears after four device-read lines, so the limits are not
    // shared between those kinds of message.
    EXPECT_NE(log.find("velmora: render pass watchdog pc=0x"), std::string::npos) << log;
    EXPECT_NE(log.find("velmora: render pass rolled back (read from an uncheckpointed device; restored skipped "
                       "exits: "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("host adapter depth 0->1)\n"), std::string::npos) << log;
    // The four device reads already used up the rollback lines, so the watchdog, the leak and the
    // last read add none.
    EXPECT_EQ(count_of(log, "velmora: render pass rolled back ("), 4u) << log;
    EXPECT_EQ(count_of(log, "velmora: render passes disabled for this session after 8 faults\n"), 1u) << log;

    EXPECT_EQ(psx_mod_render_pass_status(), 3);
    EXPECT_EQ(psx_mod_render_stereo_status(), 3);
    Scene refused;
    // Once switched off, a pass is refused before the callback is entered, and the attempt is
    // recorded with status 3.
    EXPECT_EQ(psx_mod_render_pass(&ctx, &desc, draw_scene, &refused), 0);
    EXPECT_EQ(refused.calls, 0);
    EXPECT_EQ(pass_stats().last_failure.status, 3u);

    // A session reset clears the counters as well as the switch, so the next session starts again
    // with all eight faults.
    render_pass_reset_session();
    EXPECT_EQ(psx_mod_render_pass_status(), 0);
    st = pass_stats();
    EXPECT_EQ(st.aborted, 0u);
    EXPECT_EQ(st.disabled, 0);
    EXPECT_EQ(st.dropped[0], 0u);
}

TEST_F(RenderPass, BadDescriptorsAreRefusedAsArgumentsBeforeTheRendererIsAsked)
{
    Scene s;
    struct Case {
        const char* what;
        RenderPassDesc desc;
        bool callback, cpu;
    };
    // The descriptor fields are size, alpha, left, top, width and height. Each row spoils one
    // argument and keeps the others usable. Alpha must lie strictly between 0 and 65536, so both
    // ends are tried.
    const Case cases[] = {
        {"struct_size 15", {15, 0x8000, 0, 0, 320, 240}, true, true},
        {"alpha 0", {16, 0, 0, 0, 320, 240}, true, true},
        {"alpha 65536", {16, 65536, 0, 0, 320, 240}, true, true},
        {"width 0", {16, 0x8000, 0, 0, 0, 240}, true, true},
        {"height 0", {16, 0x8000, 0, 0, 320, 0}, true, true},
        {"no callback", {16, 0x8000, 0, 0, 320, 240}, false, true},
        {"no CPU state", {16, 0x8000, 0, 0, 320, 240}, true, false},
    };
    uint64_t refused = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(psx_mod_render_pass(c.cpu ? &ctx : nullptr, &c.desc, c.callback ? draw_scene : nullptr, &s), 0)
            << c.what;
        const RenderPassStats st = pass_stats();
        // Raised once per row, so a case that is counted twice or not at all fails here.
        EXPECT_EQ(st.argument_refused, ++refused) << c.what;
        EXPECT_STREQ(st.last_failure.reason, "arguments") << c.what;
        EXPECT_EQ(st.last_failure.struct_size, c.desc.struct_size) << c.what;
    }
    EXPECT_EQ(psx_mod_render_pass(&ctx, nullptr, draw_scene, &s), 0);
    EXPECT_EQ(pass_stats().argument_refused, ++refused);

    // Local views are refused offline, so netplay is switched on to leave the arguments as the
    // reason.
    g_fake.netplay_active = 1;
    // The rectangles overrun VRAM's 1024 by 512 by a single pixel: 1000 + 25 = 1025 and 500 + 13 =
    // 513. The third row has a size that is one too small.
    const RenderPassDesc local[] = {{16, 0, 1000, 0, 25, 10}, {16, 0, 0, 500, 10, 13}, {15, 0, 0, 0, 10, 10}};
    for (const RenderPassDesc& d : local)
        EXPECT_EQ(psx_mod_render_local_view(&ctx, &d, draw_scene, &s), 0);
    EXPECT_EQ(psx_mod_render_local_view(&ctx, nullptr, draw_scene, &s), 0);
    const RenderPassStats st = pass_stats();
    // The four are the three rows and the null descriptor.
    EXPECT_EQ(st.argument_refused, refused + 4);
    EXPECT_EQ(st.local_attempts, 4u);
    EXPECT_EQ(s.calls, 0);
    // Nothing above reached the renderer.
    EXPECT_EQ(g_fake.begins, 0);
}

TEST_F(RenderPass, StatusFollowsSessionThenRendererThenBusy)
{
    struct Case {
        const char* what;
        int netplay, allowed, shed, pass_renderer, local_renderer;
        int pass, local;
    };
    // The columns after the text are netplay, permission, shed and the two renderer answers, then
    // the expected pass and local status. The session is judged first: in the third row the
    // renderer says 1 for passes, yet the result is 4. Likewise shedding gives 5 in the last row
    // although the renderer says 1. Only when the session agrees does the renderer's number come
    // through, as the 2 in the fourth row.
    const Case cases[] = {
        {"offline, renderer ready", 0, 0, 0, 0, 0, 0, 4},
        {"renderer without a pipeline", 0, 0, 0, 1, 1, 1, 4},
        {"netplay refuses passes", 1, 0, 0, 1, 2, 4, 2},
        {"netplay with permission", 1, 1, 0, 2, 0, 2, 0},
        {"netplay sheds local views", 1, 1, 1, 0, 1, 0, 5},
    };
    for (const Case& c : cases) {
        // Every row sets all five inputs, so no row depends on the one before it.
        g_fake.netplay_active = c.netplay;
        psx_mod_set_render_pass_netplay(c.allowed);
        g_fake.local_view_shed = c.shed;
        g_fake.pass_unavailable = c.pass_renderer;
        g_fake.local_unavailable = c.local_renderer;
        EXPECT_EQ(psx_mod_render_pass_status(), c.pass) << c.what;
        EXPECT_EQ(psx_mod_render_local_view_status(), c.local) << c.what;
        EXPECT_EQ(render_pass_netplay_enabled(), c.allowed) << c.what;
    }
    // A refused status is recorded with the attempt.
    g_fake.netplay_active = 0;
    g_fake.pass_unavailable = 2;
    Scene s;
    const RenderPassDesc desc = pass_desc();
    EXPECT_EQ(psx_mod_render_pass(&ctx, &desc, draw_scene, &s), 0);
    const RenderPassStats st = pass_stats();
    EXPECT_EQ(st.status_refused, 1u);
    EXPECT_EQ(st.last_failure.status, 2u);
    EXPECT_EQ(st.last_failure.alpha_q16, 0x8000u);
    EXPECT_EQ(st.last_failure.rect[2], 320);
    // A refused begin leaves the machine alone and names the renderer's reason.
    g_fake.pass_unavailable = 0;
    // The status is now fine and the renderer itself declines at the start, which is counted apart
    // from the status refusals.
    g_fake.begin_result = 0;
    EXPECT_EQ(psx_mod_render_pass(&ctx, &desc, draw_scene, &s), 0);
    EXPECT_EQ(pass_stats().begin_refused, 1u);
    EXPECT_STREQ(pass_stats().last_failure.reason, "fake_refusal");
    EXPECT_EQ(s.calls, 0);
    // The session's reset takes the netplay permission back.
    psx_mod_set_render_pass_netplay(1);
    render_pass_reset_session();
    EXPECT_EQ(render_pass_netplay_enabled(), 0);
}

TEST_F(RenderPass, ALocalViewOpensTheHookScopeAndIsKeptOnScreen)
{
    g_fake.netplay_active = 1;
    const uint64_t before = hash();
    Scene s;
    const RenderPassDesc desc{16, 1234, 0, 0, 512, 240};
    EXPECT_EQ(psx_mod_render_local_view(&ctx, &desc, draw_scene, &s), 1);
    // The hook scope is open only while the callback runs; the next line checks that it has closed
    // again.
    EXPECT_EQ(s.local_scope, 1);
    EXPECT_EQ(psx_mod_local_view_scope(), 0);
    EXPECT_EQ(g_fake.local_ends, 1);
    EXPECT_EQ(g_fake.last_keep, 1);
    EXPECT_EQ(g_fake.local_view_clears, 1);
    EXPECT_EQ(hash(), before);
    const RenderPassStats st = pass_stats();
    EXPECT_EQ(st.local_views, 1u);
    EXPECT_EQ(st.local_attempts, 1u);
    // Local views have counters of their own and do not add to the ordinary passes.
    EXPECT_EQ(st.passes, 0u);
    EXPECT_EQ(psx_mod_render_local_view(&ctx, &desc, draw_scene, &s), 1);
    EXPECT_EQ(pass_stats().local_views, 2u);
}

TEST_F(RenderPass, AStereoPairDrawsBothEyesFromOneStateAndPublishesThem)
{
    const uint64_t before = hash();
    const uint64_t cycle = psx_get_cycle_count();
    Scene s;
    // For a stereo pair the second field is a period rather than an alpha, which is why the small
    // value 2 is accepted here.
    const RenderPassDesc desc{16, 2, 0, 0, 320, 240};
    ASSERT_EQ(psx_mod_render_stereo(&ctx, &desc, draw_eye, &s), 1);
    EXPECT_EQ(s.eyes, 12u);
    EXPECT_EQ(g_fake.stereo_ends[0], 1);
    EXPECT_EQ(g_fake.stereo_ends[1], 1);
    EXPECT_EQ(g_fake.publishes, 1);
    EXPECT_EQ(g_fake.published_serial, 1u);
    // The published pair carries the cycle at which it was requested, since the guest clock does
    // not advance across either eye.
    EXPECT_EQ(g_fake.published_cycle, cycle);
    EXPECT_EQ(g_fake.last_reuse, 1);  // the second eye reuses the first one's backups
    EXPECT_EQ(hash(), before);
    RenderStereoStats st;
    render_stereo_get_stats(&st);
    EXPECT_EQ(st.pairs, 1u);
    EXPECT_EQ(st.last_pair_id, 1u);
    // Equal cycle counts follow from both eyes starting at the same state and running the same
    // code.
    EXPECT_EQ(st.eye_cycles[0], st.eye_cycles[1]);
    EXPECT_EQ(st.eye_view[0][0], -32);
    EXPECT_EQ(st.eye_view[1][0], 32);
    EXPECT_EQ(st.last_eye, 1);
    // Each eye is a pass of its own, so one pair counts as two.
    EXPECT_EQ(pass_stats().passes, 2u);
    EXPECT_EQ(psx_mod_render_stereo_status(), 0);

    // Bad periods and rectangles.
    const RenderPassDesc bad[] = {{16, 0, 0, 0, 320, 240}, {16, 9, 0, 0, 320, 240}, {16, 1, 1000, 0, 25, 240}};
    // Periods 0 and 9 are out of range, and the last rectangle ends at column 1025, one beyond
    // VRAM. All are refused as arguments before either eye is drawn.
    for (const RenderPassDesc& d : bad)
        EXPECT_EQ(psx_mod_render_stereo(&ctx, &d, draw_eye, &s), 0);
    render_stereo_get_stats(&st);
    EXPECT_EQ(st.refused, 3u);
    EXPECT_STREQ(st.last_failure, "arguments");
}

TEST_F(RenderPass, AnExpensivePairIsShedTwentyNineTimesThenRunsOnce)
{
    g_fake.ticks_per_call = 100000;  // every reading of the clock is 100 ms later
    Scene s;
    const RenderPassDesc desc{16, 1, 0, 0, 320, 240};
    // The first pair has to run, because there is no measured cost yet on which to shed it.
    ASSERT_EQ(psx_mod_render_stereo(&ctx, &desc, draw_eye, &s), 1);
    for (int i = 0; i < 29; ++i)
        EXPECT_EQ(psx_mod_render_stereo(&ctx, &desc, draw_eye, &s), 0) << i;
    RenderStereoStats st;
    render_stereo_get_stats(&st);
    EXPECT_EQ(st.shed, 29u);
    EXPECT_EQ(g_fake.publishes, 1);
    // Call 31 is let through after 29 refusals. It is still expensive, so call 32 is shed at once.
    EXPECT_EQ(psx_mod_render_stereo(&ctx, &desc, draw_eye, &s), 1);
    EXPECT_EQ(g_fake.publishes, 2);
    EXPECT_EQ(psx_mod_render_stereo(&ctx, &desc, draw_eye, &s), 0);
    render_stereo_get_stats(&st);
    EXPECT_EQ(st.shed, 30u);
    // 1 run + 29 shed + 1 run + 1 shed = 32 attempts, of which 30 were shed.
    EXPECT_EQ(st.attempts, 32u);
}

TEST_F(RenderPass, AStateChangeBetweenTheEyesFailsThePair)
{
    // Something outside the checkpoint moves a store after the first eye's rollback.
    Scene s;
    // Starting at -1 makes the third clock reading after the first eye's callback the one that
    // counts as 2. Earlier readings are not counted, because the eyes test comes first and stops
    // the increment. The comparison is for equality, so the store count moves only once. The
    // position depends on how often the pass code reads the clock, so changing that moves the
    // injected store.
    int readings = -1;
    g_fake.on_ticks = [&] {
        if (s.eyes == 1 && ++readings == 2)
            ++g_guest_store_count;
    };
    const RenderPassDesc desc{16, 1, 0, 0, 320, 240};
    EXPECT_EQ(psx_mod_render_stereo(&ctx, &desc, draw_eye, &s), 0);
    // The second eye's callback was never entered, so the change was noticed before it could draw
    // from a different state.
    EXPECT_EQ(s.eyes, 1u);
    EXPECT_EQ(g_fake.publishes, 0);
    RenderStereoStats st;
    render_stereo_get_stats(&st);
    EXPECT_EQ(st.failed, 1u);
    EXPECT_STREQ(st.last_failed_reason, "checkpoint_changed");
    // Eyes are numbered from 0, so this is the second one.
    EXPECT_EQ(st.last_failed_eye, 1);
    // A failed pair does not switch stereo off.
    EXPECT_EQ(psx_mod_render_stereo_status(), 0);

    // A discarded eye fails the pair as refused or discarded.
    g_fake.on_ticks = nullptr;
    Scene discard;
    discard.keep = 0;
    EXPECT_EQ(psx_mod_render_stereo(&ctx, &desc, draw_eye, &discard), 0);
    render_stereo_get_stats(&st);
    EXPECT_STREQ(st.last_failed_reason, "eye_refused_or_discarded");
    EXPECT_EQ(st.last_failed_eye, 0);
    // And an eye that faults fails it as an abort.
    Scene fault;
    fault.function = "scene_read_cd";
    // The fault logs to stderr. The text is captured just to keep it out of the test output and is
    // not examined.
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_render_stereo(&ctx, &desc, draw_eye, &fault), 0);
    testing::internal::GetCapturedStderr();
    render_stereo_get_stats(&st);
    EXPECT_STREQ(st.last_failed_reason, "eye_abort");
}

TEST_F(RenderPass, ACaptureReadsTheRectangleBackAndRefusesAShortDestination)
{
    const uint64_t before = hash();
    Scene s;
    const RenderPassDesc desc{16, 0, 16, 16, 8, 4};
    // Four bytes for each of the 8 by 4 pixels, 128 in all. The first call offers 127 and must be
    // refused before the callback runs.
    std::vector<uint8_t> rgba(8 * 4 * 4, 0);
    EXPECT_EQ(psx_mod_render_capture_rgba(&ctx, &desc, draw_scene, &s, rgba.data(), rgba.size() - 1), 0);
    EXPECT_EQ(s.calls, 0);
    EXPECT_EQ(psx_mod_render_capture_rgba(&ctx, &desc, draw_scene, &s, rgba.data(), rgba.size()), 1);
    EXPECT_EQ(s.calls, 1);
    EXPECT_EQ(g_fake.readbacks, 1);
    // The fake fills the buffer with one byte value, so checking both ends shows that the whole
    // destination was written.
    EXPECT_EQ(rgba.front(), 0x5A);
    EXPECT_EQ(rgba.back(), 0x5A);
    EXPECT_EQ(hash(), before);
    // Starts inside VRAM but ends at 1020 + 8 = 1028, beyond its width of 1024.
    const RenderPassDesc beyond{16, 0, 1020, 0, 8, 4};
    EXPECT_EQ(psx_mod_render_capture_rgba(&ctx, &beyond, draw_scene, &s, rgba.data(), rgba.size()), 0);
    // A discarded picture must not be read back, so the readback count stays at 1.
    s.keep = 0;
    EXPECT_EQ(psx_mod_render_capture_rgba(&ctx, &desc, draw_scene, &s, rgba.data(), rgba.size()), 0);
    EXPECT_EQ(g_fake.readbacks, 1);
}

// The drawing function run as a guest span, from its first instruction up to its return jump.
int draw_as_span(CPUState* cpu, void* user, uint32_t)
{
    auto* s = static_cast<Scene*>(user);
    const uint32_t start = scene_symbol("scene_draw");
    uint32_t stop = start;
    // The end of the span is the address of the return jump itself, which is not run. The loop has
    // no other bound, so the function must contain that instruction.
    while (psx_mod_read_word(stop) != 0x03E00008u)  // jr ra
        stop += 4;
    // Register 4 is a0, the first argument. A span bypasses scene_call, so the camera has to be
    // put there by hand.
    cpu->gpr[4] = s->camera;
    s->nested = psx_mod_run_guest_span(cpu, start, stop);
    s->log_inside = psx_mod_read_word(scene_symbol("scene_log") + 4 * (s->camera & 15));
    return 1;
}

TEST_F(RenderPass, AGuestSpanRunsTheGamesCodeInsideTheCallbackOnly)
{
    const uint64_t before = hash();
    Scene s;
    s.camera = 6;
    const RenderPassDesc desc = pass_desc();
    ASSERT_EQ(psx_mod_render_pass(&ctx, &desc, draw_as_span, &s), 1);
    EXPECT_EQ(s.nested, 1);
    // Camera 6 logs 19. The same slot reads 0 after the pass, since the span's stores were rolled
    // back with the rest.
    EXPECT_EQ(s.log_inside, 19u);
    EXPECT_EQ(hash(), before);
    EXPECT_EQ(scene_ram_word("scene_log", 6), 0u);
    const RenderPassStats st = pass_stats();
    EXPECT_EQ(st.spans, 1u);
    EXPECT_EQ(st.span_failures, 0u);
}

// Pose records are checked field by field, and only a callback may set one.
int set_poses(CPUState*, void* user, uint32_t)
{
    auto* results = static_cast<std::vector<int>*>(user);
    // The base record sits on the limits: matrix entries of 4096 and -4096, a view offset of
    // -65536 and a divisor of 65535. Accepting it shows that the limits themselves are allowed.
    PsxModRenderPose good{};
    good.struct_size = sizeof good;
    good.m[0][0] = good.m[1][1] = good.m[2][2] = 4096;
    good.m[0][1] = -4096;
    good.view_z = -65536;
    good.projection_divisor = 65535;
    // Nine copies, most with one field pushed just out of range, so a refusal points at that
    // field. Index 0 stays unchanged, and index 7 is a valid use of projection mode 1, which needs
    // the focal lengths that index 6 leaves at 0.
    std::vector<PsxModRenderPose> poses(9, good);
    poses[1].struct_size = sizeof good - 1;
    poses[2].m[2][1] = 4097;
    poses[3].view_y = 65537;
    poses[4].projection_mode = 2;
    poses[5].projection_divisor = 65536;
    poses[6].projection_mode = 1;  // focal lengths 0
    poses[7].projection_mode = 1;
    poses[7].focal_x = poses[7].focal_y = 256;
    poses[8].m[1][0] = -4097;
    for (const PsxModRenderPose& p : poses)
        results->push_back(psx_mod_render_view(&p));
    results->push_back(psx_mod_render_view(nullptr));
    return 1;
}

TEST_F(RenderPass, APoseIsTakenOnlyWithEveryFieldInRange)
{
    std::vector<int> results;
    const RenderPassDesc desc = pass_desc();
    ASSERT_EQ(psx_mod_render_pass(&ctx, &desc, set_poses, &results), 1);
    // Ten answers: the nine records, of which 0 and 7 are taken, and the null pointer.
    EXPECT_EQ(results, (std::vector<int>{1, 0, 0, 0, 0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(psx_mod_set_render_pass_flip(2), 0);
    EXPECT_EQ(psx_mod_set_render_pass_flip(1), 1);
    EXPECT_EQ(psx_mod_set_stereo_presentation(-1), 0);
}

TEST(RenderPassStores, EachStoreIsWrittenPassedOrDroppedByItsTarget)
{
    std::vector<uint8_t> ram(0x200000, 0), scratch(1024, 0);
    // Static because the target takes a plain function pointer, and a lambda that captures a local
    // cannot become one. It is cleared by hand since it would survive a repeated run.
    static std::vector<uint32_t> passed;
    passed.clear();
    // RAM is 2 MiB and the scratchpad 1 KiB. The 0 after the scratchpad size is the cache
    // isolation flag, which is switched on near the end.
    RenderPassStoreTarget target{ram.data(), uint32_t(ram.size()), scratch.data(), 1024, 0,
                                 [](uint32_t addr, uint32_t, uint32_t) { passed.push_back(addr); }};
    // A code of -1 means the store was dealt with, by writing memory or passing it on. Codes from
    // 0 upwards are the class under which it was dropped.
    struct Case {
        uint32_t addr, value, width;
        int32_t code;
    };
    // GPU words show the finest split: GP0 takes a word but drops a half-word, and GP1 passes
    // 0x04000001, the DMA direction, but drops 0x08000001, the display mode. DMA stores pass for
    // the GPU and ordering-table channels and drop for channels 0 and 3. Timer registers end at
    // 0x1F80112C, so 0x1F801130 falls into class 5, the rest.
    const Case cases[] = {
        {0xC0000000, 1, 4, 5},        {0xFFFE0130, 1, 4, 5},       {0x80001000, 0x11223344, 4, -1},
        {0xA0201004, 0xAABB, 2, -1},  {0x9F800010, 0x77, 1, -1},  {0x1F801810, 0xE1000000, 4, -1},
        {0x1F801810, 0xE100, 2, 4},   {0x1F801814, 0x04000001, 4, -1}, {0x1F801814, 0x10000007, 4, -1},
        {0x1F801814, 0x08000001, 4, 4}, {0x1F801814, 0x0400, 2, 4}, {0x1F801070, 0, 4, -1},
        {0x1F801074, 0, 4, -1},       {0x1F8010F0, 0, 4, -1},      {0x1F8010F4, 0, 4, -1},
        {0x1F8010A8, 0, 4, -1},       {0x1F8010E0, 0, 4, -1},      {0x1F801088, 0, 4, 3},
        {0x1F8010B0, 0, 4, 3},        {0x1F801C00, 0, 2, 0},       {0x1F801FFE, 0, 2, 0},
        {0x1F801801, 0, 1, 1},        {0x1F801100, 0, 4, 2},       {0x1F80112C, 0, 4, 2},
        {0x1F801130, 0, 4, 5},        {0x1F801040, 0, 1, 5},       {0x00900000, 0, 4, 5},
        {0x1F000000, 0, 4, 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(render_pass_store_to(&target, c.addr, c.value, c.width), c.code) << std::hex << c.addr;
    uint32_t word;
    std::memcpy(&word, ram.data() + 0x1000, 4);
    EXPECT_EQ(word, 0x11223344u);
    // 0x201004 lies one RAM size above 0x1004, and the half-word 0xAABB is stored low byte first.
    EXPECT_EQ(ram[0x1004], 0xBB);  // the mirror folds onto RAM
    EXPECT_EQ(ram[0x1005], 0xAA);
    EXPECT_EQ(scratch[0x10], 0x77);
    // Nine entries in the order of the cases. GP1 appears twice, for the two commands that pass.
    // RAM and scratchpad stores also return -1 but never reach the callback.
    const std::vector<uint32_t> expected = {0x1F801810, 0x1F801814, 0x1F801814, 0x1F801070, 0x1F801074,
                                            0x1F8010F0, 0x1F8010F4, 0x1F8010A8, 0x1F8010E0};
    EXPECT_EQ(passed, expected);
    // With the cache isolated the store went to the cache, not to RAM.
    target.isolated = 1;
    // Still answers -1, so the store counts as handled and not as dropped, although RAM keeps its
    // 0.
    EXPECT_EQ(render_pass_store_to(&target, 0x80002000, 0x55, 4), -1);
    EXPECT_EQ(ram[0x2000], 0);
    EXPECT_EQ(render_pass_mmio_class(0x1F801DAA, 0, 2), 0);
    EXPECT_EQ(render_pass_mmio_class(0x1F801810, 0, 4), -1);
}

TEST(RenderPassDeviceReads, OnlyUncheckpointedDevicesRefuseAndOnlyInsideATransaction)
{
    // No pass is open here, so even the CD, SPU, serial and MDEC registers that stop a pass can be
    // read, next to the interrupt and GPU status registers.
    for (uint32_t addr : {0x1F801800u, 0x1F801C00u, 0x1F801040u, 0x1F801824u, 0x1F801070u, 0x1F801814u})
        EXPECT_EQ(render_pass_mmio_read_allowed(addr, 4), 1) << std::hex << addr;
}

}  // namespace
