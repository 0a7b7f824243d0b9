// Widescreen configuration: setter clamps, the shared arithmetic (squeeze, cull margin, native-wide
// offset, split layout, width sites, camera view) and the per-frame scene verdicts over scripted
// frames.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "gpu_state.h"
#include "psx/gpu.h"
#include "psx/gpu_ws_config.h"
#include "psx/host_shell.h"
#include "psx/memory.h"
#include "psx/ws_sites.h"

namespace {

// Answers of the three scene predicates. The predicates are installed as plain function pointers
// and cannot carry state, so a test steers them by changing these globals; defaults() puts them
// back to 0.
int g_world = 0, g_native = 0, g_retained = 0;
int world_pred() { return g_world; }
int native_pred() { return g_native; }
int retained_pred() { return g_retained; }

// Stores a 16-bit value at a guest address. The mask keeps the offset within 2 MB, so 0x4000 and
// 0x80004000 reach the same bytes.
void ram_half(uint32_t addr, uint16_t v) { std::memcpy(g_psx_ram + (addr & 0x1FFFFF), &v, 2); }

// The configuration, the evidence stamps and the frame counter are globals shared by the whole
// test process, so the fixture sets them before a test and restores them afterwards.
class WsConfigTest : public ::testing::Test {
protected:
    uint64_t saved_frame = 0;
    // The display mode is written after gpu_init so that each test starts from a known 320-wide,
    // enabled display. Frame 1000 leaves room for tests to move the counter either way.
    void SetUp() override
    {
        saved_frame = s_frame_count;
        s_frame_count = 1000;
        gpu_init();
        gpu_write_gp1(0x08000001);  // 320 x 240, 15-bit
        gpu_write_gp1(0x03000000);  // display on
        defaults();
        gpu_ws_reset_scene();
        gpu_ws_reset_fmv_cache();
    }
    void TearDown() override
    {
        defaults();
        s_frame_count = saved_frame;
        gpu_init();
    }
    // Runs both before and after a test. A test that changes a setting not listed here, or writes
    // g_psx_ram, has to undo that itself.
    static void defaults()
    {
        gpu_ws_configure(4, 3, 0, 0, 0);
        gpu_ws_set_full_2d(0);
        gpu_ws_set_gte_game_mode(0);
        gpu_ws_set_cull_guard_pixels(0);
        gpu_ws_set_activation_guard_pixels(0);
        // -1 means no override, so the margin is derived from the aspect. 0 is a real override
        // that forces a zero margin, as the table in SqueezeMarginAndOffsetTable shows.
        gpu_ws_set_margin_override(-1);
        gpu_ws_set_local_view_only(0);
        gpu_ws_set_local_view_scope(0);
        gpu_ws_set_netplay_local_viewport(0, 0);
        gpu_ws_set_local_viewport_native_wide(0);
        gpu_ws_set_gameplay_state_gate(0, nullptr, 0);
        gpu_ws_set_local_viewport_state_gate(0, nullptr, 0);
        gpu_ws_set_local_viewport_width_sites(nullptr, 0);
        gpu_ws_set_view_anchor(0, 0, 0, 0);
        gpu_ws_set_native_scene_predicate(nullptr);
        psx_mod_set_world_scene_predicate(nullptr);
        psx_mod_set_retained_scene_predicate(nullptr);
        g_world = g_native = g_retained = 0;
        // 255 is far past the oldest split age the layout accepts (8), so no test starts with a
        // split screen detected.
        split_recent_left_age = split_recent_right_age = 255;
    }
    // Sets the counter directly instead of running frames, so a test can skip frames or step
    // backwards.
    static void frame(uint32_t f) { s_frame_count = f; }
};

TEST_F(WsConfigTest, SettersClampOutOfRangeValues)
{
    struct Case {
        int in, out;
    };
    // Both guards share the range 0 to 256: 257 comes back as 256, and INT_MIN as 0.
    for (const Case c : {Case{-5, 0}, Case{0, 0}, Case{100, 100}, Case{256, 256}, Case{257, 256}, Case{INT_MIN, 0}}) {
        gpu_ws_set_cull_guard_pixels(c.in);
        gpu_ws_set_activation_guard_pixels(c.in);
        EXPECT_EQ(ws_cull_guard_pixels, c.out) << c.in;
        EXPECT_EQ(ws_activation_guard_pixels, c.out) << c.in;
    }
    // The array is longer than the 16 entries that are kept, so a count of 20 exercises the cap
    // without reading past the source.
    std::vector<uint32_t> values(20, 7);
    for (const Case c : {Case{20, 16}, Case{16, 16}, Case{3, 3}, Case{0, 0}, Case{-1, 0}}) {
        gpu_ws_set_gameplay_state_gate(0x80001000, values.data(), c.in);
        EXPECT_EQ(ws_gameplay_state_value_count, c.out) << c.in;
        gpu_ws_set_local_viewport_width_sites(values.data(), c.in);
        EXPECT_EQ(ws_local_width_count, c.out) << c.in;
    }
    // A null list counts as empty whatever count is passed, yet the address is still stored.
    gpu_ws_set_gameplay_state_gate(0x80001000, nullptr, 5);
    EXPECT_EQ(ws_gameplay_state_value_count, 0);
    EXPECT_EQ(ws_gameplay_state_addr, 0x80001000u);

    // Non-positive aspects fall back to 4:3; a mode outside 0..2 is off; huge aspects do not overflow.
    gpu_ws_configure(0, -2, 0, 0, 1);
    EXPECT_EQ(ws_cfg_num, 4);
    EXPECT_EQ(ws_cfg_den, 3);
    // At 4:3 the squeeze ratio is one, even with projection mode on.
    EXPECT_EQ(ws_xnum, ws_xden);
    gpu_ws_configure(16, 9, 0, 0, 7);
    EXPECT_EQ(ws_mode, 0);
    // Multiplying such terms by 4 or 3 exceeds 32 bits; a wrapped product could turn the ratio
    // zero or negative, which these checks would catch.
    gpu_ws_configure(INT_MAX, INT_MAX - 1, 0, 0, 1);
    EXPECT_GT(ws_xnum, 0);
    EXPECT_GT(ws_xden, 0);

    // A reversed range (10, 5) is refused with 0, while a range of equal ends (5, 5) is accepted.
    EXPECT_EQ(gpu_ws_set_view_bounds_override(1, 10, 5), 0);
    EXPECT_EQ(gpu_ws_set_view_bounds_override(1, 5, 5), 1);
}

TEST_F(WsConfigTest, SqueezeMarginAndOffsetTable)
{
    struct Case {
        int num, den, mode, guard, override_px;
        uint32_t camera;
        int xnum, xden, margin, offset;
    };
    // For 16:9 the squeeze is (4/3)/(16/9) = 3/4. The 320-pixel picture grows to 426.67, so each
    // side gains 53. The cull guard is added on top: 53 + 5 = 58. Mode 2 does not squeeze but
    // reports the 53 as an offset. With a camera anchor the view may slide fully to one side, so
    // the margin becomes 53 + 53 + 7 = 113. For 21:9 the width is 560, giving 120 per side. At 4:3
    // the guard is ignored.
    const Case cases[] = {
        {16, 9, 1, 0, -1, 0, 3, 4, 53, 0},      {16, 9, 1, 5, -1, 0, 3, 4, 58, 0},
        {16, 9, 2, 0, -1, 0, 1, 1, 53, 53},     {16, 9, 2, 7, -1, 0, 1, 1, 60, 53},
        {16, 9, 2, 7, -1, 0x80001000, 1, 1, 113, 53},
        {4, 3, 1, 9, -1, 0, 1, 1, 0, 0},        {4, 3, 2, 9, -1, 0, 1, 1, 0, 0},
        {16, 9, 1, 0, 0, 0, 3, 4, 0, 0},        {16, 9, 2, 0, 12, 0, 1, 1, 12, 53},
        {21, 9, 1, 0, -1, 0, 4, 7, 120, 0},
    };
    gpu_ws_set_full_2d(1);  // every frame is gameplay
    for (const Case& c : cases) {
        gpu_ws_set_view_anchor(c.camera, 0, 0, 0);
        gpu_ws_set_cull_guard_pixels(c.guard);
        gpu_ws_set_margin_override(c.override_px);
        gpu_ws_configure(c.num, c.den, 0, 0, c.mode);
        SCOPED_TRACE(testing::Message() << c.num << ":" << c.den << " mode " << c.mode);
        EXPECT_EQ(ws_xnum, c.xnum);
        EXPECT_EQ(ws_xden, c.xden);
        EXPECT_EQ(psx_ws_x_margin(), c.margin);
        EXPECT_EQ(ws_nw_configured_offset(), c.offset);
        EXPECT_EQ(gpu_ws_configured_x_reveal(), c.offset);
    }
    // A local-view-only mod without an open scope leaves the game's own values.
    gpu_ws_set_view_anchor(0, 0, 0, 0);
    gpu_ws_set_margin_override(-1);
    gpu_ws_set_cull_guard_pixels(0);
    // The activation guard widens only the activation margin, 53 + 4 = 57; the cull margin stays
    // at 53.
    gpu_ws_set_activation_guard_pixels(4);
    gpu_ws_configure(16, 9, 0, 0, 1);
    WsDebugInfo d;
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.x_margin, 53);
    EXPECT_EQ(d.activation_margin, 57);
    EXPECT_EQ(d.squash[0], 3);
    EXPECT_EQ(d.squash[1], 4);
    // With the scope closed both margins drop to 0, including the activation guard. Opening the
    // scope brings the 53 back without reconfiguring.
    gpu_ws_set_local_view_only(1);
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.x_margin, 0);
    EXPECT_EQ(d.activation_margin, 0);
    gpu_ws_set_local_view_scope(1);
    EXPECT_EQ(psx_ws_x_margin(), 53);
    // A null output pointer must be tolerated; the check is simply that the call returns.
    gpu_ws_get_debug(nullptr);
}

TEST_F(WsConfigTest, NetplaySplitLayout)
{
    gpu_write_gp1(0x08000003);  // 640 wide
    // GP1 command 5 sets the display start, here x = 100, so the results below show that the start
    // is added to the base.
    gpu_write_gp1(0x05000000 | (100 << 0));
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_netplay_local_viewport(1, 1);
    int base = -1, half = -1, present = -1, side = -1;
    EXPECT_EQ(ws_local_viewport_layout(&base, &half, &present, &side), 0);  // no split drawn yet
    split_recent_left_age = 0;
    // 8 is the oldest age that still counts as a current split; 9 is rejected further down.
    split_recent_right_age = 8;
    ASSERT_EQ(ws_local_viewport_layout(&base, &half, &present, &side), 1);
    // The half is 640 / 2 = 320. At 16:9 the full display would be 853 wide, leaving 533 around
    // the half, or 266 per side after rounding down. Twice 266 plus 320 gives 852, not 853.
    EXPECT_EQ(half, 320);
    EXPECT_EQ(present, 320 + 532);
    EXPECT_EQ(side, 266);
    // The second setter argument selected the right half, which starts 320 pixels after the
    // display start. Passing 0 below selects the left half, so the base falls back to 100.
    EXPECT_EQ(base, 100 + 320);
    EXPECT_EQ(ws_disp_w(), 320);
    EXPECT_EQ(ws_disp_x(), 420);
    EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), 852);
    EXPECT_EQ(ws_nw_configured_offset(), 266);
    gpu_ws_set_netplay_local_viewport(1, 0);
    ASSERT_EQ(ws_local_viewport_layout(&base, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(base, 100);

    // A closed split gate, a stale split, a 24-bit or a disabled display: not applicable.
    const uint32_t gate_value = 5;
    // The gate compares the word at 0x80002000, physical offset 0x2000, with the listed values. It
    // stays closed until the 5 is written there.
    gpu_ws_set_local_viewport_state_gate(0x80002000, &gate_value, 1);
    EXPECT_EQ(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr), 0);
    const uint32_t five = 5;
    std::memcpy(g_psx_ram + 0x2000, &five, 4);
    EXPECT_EQ(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr), 1);
    split_recent_right_age = 9;
    EXPECT_EQ(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr), 0);
    split_recent_right_age = 0;
    // Bit 4 of the mode command selects 24-bit colour. The 15-bit mode is restored before the
    // display is switched off, so each condition is tested alone.
    gpu_write_gp1(0x08000013);
    EXPECT_EQ(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr), 0);
    gpu_write_gp1(0x08000003);
    gpu_write_gp1(0x03000001);
    EXPECT_EQ(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), 0);
    // Guest RAM is not covered by defaults(), so the gate word is cleared here.
    std::memset(g_psx_ram + 0x2000, 0, 4);
}

TEST_F(WsConfigTest, WidthSitesWidenTheLocalHalfInProjectionMode)
{
    gpu_write_gp1(0x08000003);  // 640 wide
    gpu_ws_configure(16, 9, 0, 0, 1);
    // The two sites use different address segments. The lookups use other segments again and still
    // match, so only the physical address counts: 0xA0040020 is found as 0x80040020.
    const uint32_t sites[] = {0x80040010, 0xA0040020};
    gpu_ws_set_local_viewport_width_sites(sites, 2);
    EXPECT_EQ(psx_ws_is_local_viewport_width_site(0x00040010), 1);
    EXPECT_EQ(psx_ws_is_local_viewport_width_site(0x80040020), 1);
    EXPECT_EQ(psx_ws_is_local_viewport_width_site(0x80040014), 0);
    EXPECT_EQ(psx_ws_local_viewport_width(320), 320u);  // local viewport off
    gpu_ws_set_netplay_local_viewport(1, 0);
    split_recent_left_age = split_recent_right_age = 1;
    EXPECT_EQ(psx_ws_local_viewport_width(320), 427u);  // ceil(320 * 4 / 3)
    EXPECT_EQ(psx_ws_local_viewport_width(300), 300u);  // not half the display
    EXPECT_EQ(psx_ws_local_viewport_width(0), 0u);
    // A value that is not the half width passes through unchanged, so even the largest one is not
    // scaled and cannot wrap.
    EXPECT_EQ(psx_ws_local_viewport_width(0xFFFFFFFF), 0xFFFFFFFFu);
}

// A scripted timeline: each step sets the frame, applies its evidence and expects the verdict.
TEST_F(WsConfigTest, NativeVerdictFollowsTagsLatchVetoAndBackwardsFrames)
{
    gpu_ws_configure(16, 9, 0, 0, 1);
    EXPECT_EQ(gpu_ws_present_native_43(), 1);  // nothing seen: not gameplay
    // A tagged sprite makes three frames gameplay.
    frame(100);
    ws_last_tag_stamp = 100;
    struct Step {
        uint32_t f;
        int native;
    };
    // The tag at frame 100 covers ages 0 to 2, so 103 is the first frame outside gameplay. The
    // native field here describes the game mode only; the presented verdict is 1 in all four
    // steps.
    for (const Step s : {Step{100, 0}, Step{101, 0}, Step{102, 0}, Step{103, 1}}) {
        frame(s.f);
        EXPECT_EQ(gpu_ws_present_native_43(), 1) << s.f;  // gameplay, but no scene evidence yet
        EXPECT_EQ(ws_game_mode(), s.native ? 0 : 1) << s.f;
    }

    // Overhang latch: with tags renewed every frame, sustained overhang latches widescreen, later
    // overhang refreshes it, and it releases 7 frames after the last refresh.
    struct Ev {
        uint32_t f;
        bool overhang;
        int native;
    };
    // The verdict call itself refreshes the latch while the overhang stamp is recent, so the
    // queried frames matter. The stamp of 209 is six frames old at 215, which gives the last
    // refresh; the latch then holds through 221 and releases at 222. Removing the 215 row would
    // change the result.
    const Ev latch[] = {{200, false, 1}, {201, true, 0}, {207, false, 0}, {208, false, 0}, {209, true, 0},
                        {215, false, 0}, {216, false, 0}, {221, false, 0}, {222, false, 1}, {223, false, 1}};
    for (const Ev& e : latch) {
        frame(e.f);
        ws_last_tag_stamp = int32_t(e.f);
        if (e.overhang)
            ws_sust_ovh_stamp = int32_t(e.f);
        EXPECT_EQ(gpu_ws_present_native_43(), e.native) << e.f;
    }
    // 3D world frames keep an active latch alive.
    frame(300);
    ws_last_tag_stamp = 300;
    ws_sust_ovh_stamp = 300;
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    // The overhang stamp stays at 300, so from 307 on it is too old to refresh the latch. Only the
    // 3D stamps can keep it alive this long.
    for (uint32_t f = 301; f < 320; ++f) {
        frame(f);
        ws_last_tag_stamp = ws_last_world3d_stamp = int32_t(f);
        EXPECT_EQ(gpu_ws_present_native_43(), 0) << f;
    }
    // The frame counter going backwards clears the latch even with recent 3D evidence.
    frame(318);
    // The loop ended at 319, so 318 is a step back. The overhang stamp is 18 frames old and cannot
    // latch again, and 3D evidence only prolongs a latch that is already active.
    ws_last_tag_stamp = 318;
    ws_last_world3d_stamp = 317;
    EXPECT_EQ(gpu_ws_present_native_43(), 1);

    // A backdrop that does not cover the margins vetoes widescreen for 7 frames.
    frame(400);
    ws_last_tag_stamp = ws_sust_ovh_stamp = 400;
    // The overhang stamp is fresh, so without the veto this frame would be wide. The veto needs
    // the sustained frame and the last incomplete frame to be equal: 398 and 398 here, 404 and 404
    // below, but not 403 and 404.
    ws_bdx.r_sustained = 1;
    ws_bdx.r_sustained_frame = ws_bdx.r_last_incomplete_frame = 398;
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    frame(405);
    ws_last_tag_stamp = ws_sust_ovh_stamp = 405;
    EXPECT_EQ(gpu_ws_present_native_43(), 0);  // 7 frames past the veto
    ws_bdx.r_last_incomplete_frame = 404;
    ws_bdx.r_sustained_frame = 404;
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    ws_bdx.r_sustained_frame = 403;  // frames differ: no veto
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    ws_bdx = {};

    // The gameplay gate decides alone when set.
    frame(500);
    // Matching one listed value is enough. With 9 in RAM the game mode is 1 although the last tag
    // is 95 frames old; with 2 it is 0 despite a tag from this very frame.
    const uint32_t values[] = {3, 9};
    gpu_ws_set_gameplay_state_gate(0x80003000, values, 2);
    const uint32_t nine = 9, two = 2;
    std::memcpy(g_psx_ram + 0x3000, &nine, 4);
    EXPECT_EQ(ws_game_mode(), 1);
    std::memcpy(g_psx_ram + 0x3000, &two, 4);
    ws_last_tag_stamp = 500;
    EXPECT_EQ(ws_game_mode(), 0);
    std::memset(g_psx_ram + 0x3000, 0, 4);
    // The gate has to be removed before the next step, or it would go on deciding alone and hide
    // the projection evidence.
    gpu_ws_set_gameplay_state_gate(0, nullptr, 0);

    // GTE game mode: projections count as gameplay for 46 frames.
    gpu_ws_set_gte_game_mode(1);
    frame(600);
    psx_ws_note_gte_project(3);
    EXPECT_EQ(ws_last_gte_stamp, 600);
    // Frame 645 is age 45, the last of the 46. The verdict is wide without any overhang evidence,
    // unlike in the tag-driven steps above.
    frame(645);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    frame(646);
    EXPECT_EQ(ws_game_mode(), 0);
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    gpu_ws_set_gte_game_mode(0);

    // The native predicate wins over everything; mode 0 always answers 0.
    gpu_ws_set_full_2d(1);
    // Full 2D would make this frame wide, so the change to 1 comes from the predicate alone. It
    // still answers 1 when the mode is set to 0, which shows that the mode is checked first.
    gpu_ws_set_native_scene_predicate(native_pred);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    g_native = 1;
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    gpu_ws_configure(16, 9, 0, 0, 0);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
}

TEST_F(WsConfigTest, MoviesArePresentedNativeAndTheTestIsCachedPerFrame)
{
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_full_2d(1);
    frame(50);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    gpu_write_gp1(0x08000011);  // 24-bit display in the same frame: cached answer stands
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    // A new frame number makes the movie test run again. Returning to 15-bit below needs a new
    // frame for the same reason.
    frame(51);
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    EXPECT_EQ(gpu_ws_present_native_43(), 1);  // native wide too
    gpu_write_gp1(0x08000001);
    frame(52);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
}

TEST_F(WsConfigTest, RetainedScenePredicateHoldsWhileTheDisplayStays)
{
    gpu_ws_configure(16, 9, 0, 0, 2);
    psx_mod_set_world_scene_predicate(world_pred);
    psx_mod_set_retained_scene_predicate(retained_pred);
    // Fixes the display start at 0, the position the hold is tied to when it is armed.
    gpu_write_gp1(0x05000000);
    frame(10);
    g_world = 1;
    g_retained = 1;  // arm the hold here
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    g_world = 0;  // no longer gameplay, but the hold keeps the decision
    // An answer of 2 asks to keep an armed hold, while 1 armed it. World scene is 0 throughout the
    // loop, so only the hold can produce the wide verdict.
    g_retained = 2;
    for (uint32_t f = 11; f < 20; ++f) {
        frame(f);
        EXPECT_EQ(gpu_ws_present_native_43(), 0) << f;
    }
    gpu_write_gp1(0x05000000 | (320 << 0));  // the display moves: decided afresh
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    // Moving back to the original start does not revive the hold: the predicate still answers 2,
    // but nothing is armed any more.
    gpu_write_gp1(0x05000000);
    EXPECT_EQ(gpu_ws_present_native_43(), 1);  // disarmed: fresh decision
    g_retained = 0;
    g_world = 1;
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
}

TEST_F(WsConfigTest, GteNoteCountsWorldFrames)
{
    frame(700);
    // The argument is a vertex count: 15 calls of 3 give 45, which is not enough for a 3D world
    // frame. The sixteenth call brings it to 48 and sets the stamp.
    for (int i = 0; i < 15; ++i)
        psx_ws_note_gte_project(3);
    EXPECT_EQ(ws_gte_count, 45);
    EXPECT_NE(ws_last_world3d_stamp, 700);
    psx_ws_note_gte_project(3);
    EXPECT_EQ(ws_last_world3d_stamp, 700);
    // One dense frame is not sustained evidence; the frame before it must be dense as well.
    EXPECT_NE(ws_sust_world3d_stamp, 700);
    frame(701);
    // The first note in a new frame moves the finished total, 48, into the previous count. The 16
    // calls after it bring frame 701 to 49, so two dense frames in a row set the sustained stamp.
    psx_ws_note_gte_project(1);
    EXPECT_EQ(ws_gte_prev_verts, 48);
    for (int i = 0; i < 16; ++i)
        psx_ws_note_gte_project(3);
    EXPECT_EQ(ws_sust_world3d_stamp, 701);
    frame(703);
    psx_ws_note_gte_project(1);
    // The total of 49 belongs to frame 701, which is not directly before 703, so it is dropped
    // rather than carried over.
    EXPECT_EQ(ws_gte_prev_verts, 0);  // frame 702 had no projections
}

TEST_F(WsConfigTest, CameraViewRevealsWhatTheStageAllows)
{
    gpu_ws_configure(16, 9, 0, 0, 2);  // offset 53 at 320
    gpu_ws_set_full_2d(1);
    // The four addresses hold the camera position, its low bound, its high bound and the flag that
    // marks the stage as active.
    gpu_ws_set_view_anchor(0x80004000, 0x80004002, 0x80004004, 0x80004006);
    g_psx_ram[0x4006] = 1;
    struct Case {
        int16_t cam, lo, hi;
        WsView view;
    };
    // Fields are left, right, shift, pad_left and pad_right, sharing 106 extra pixels. At camera
    // 990 only 10 remain on the right, so the left takes 96 and the shift is 96 - 53 = 43. On the
    // small stage 10 + 10 are available and the other 86 split into 43 of padding per side; the
    // shift is 10 + 43 - 53 = 0.
    const Case cases[] = {
        {0, 0, 1000, {0, 106, -53, 0, 0}},   // at the left bound
        {990, 0, 1000, {96, 10, 43, 0, 0}},  // near the right bound
        {10, 0, 20, {10, 10, 0, 43, 43}},    // small stage: the rest is padding
        {500, 0, 1000, {53, 53, 0, 0, 0}},   // free camera
        {-5, 0, 1000, {53, 53, 0, 0, 0}},    // camera outside the bounds
    };
    for (const Case& c : cases) {
        // The cast keeps the bit pattern, so -5 is stored as 0xFFFB and has to be read back as
        // signed to fall outside the bounds.
        ram_half(0x4000, uint16_t(c.cam));
        ram_half(0x4002, uint16_t(c.lo));
        ram_half(0x4004, uint16_t(c.hi));
        // Sampling reads the guest values and has to come before ws_view_current, which answers
        // from the stored sample.
        ws_view_sample();
        WsView v;
        ws_view_current(&v);
        EXPECT_EQ(v.left, c.view.left) << c.cam;
        EXPECT_EQ(v.right, c.view.right) << c.cam;
        EXPECT_EQ(v.shift, c.view.shift) << c.cam;
        EXPECT_EQ(v.pad_left, c.view.pad_left) << c.cam;
        EXPECT_EQ(v.pad_right, c.view.pad_right) << c.cam;
        EXPECT_EQ(v.left + v.right + v.pad_left + v.pad_right, 106);
    }
    // The inactive stage and an old sample show the centred view.
    ram_half(0x4000, 0);
    ws_view_sample();
    frame(1002);
    WsView v;
    ws_view_current(&v);
    EXPECT_EQ(v.left, 53);
    EXPECT_EQ(v.shift, 0);
    // Going back to frame 1000 rules out age as the cause, so the cleared flag alone has to
    // produce the centred view.
    frame(1000);
    g_psx_ram[0x4006] = 0;
    ws_view_sample();
    ws_view_current(&v);
    EXPECT_EQ(v.shift, 0);
    EXPECT_EQ(v.right, 53);
    std::memset(g_psx_ram + 0x4000, 0, 8);
}

}  // namespace
