/*
 * Drives the launcher model's settings operations directly and compares the stored numbers and the
 * label texts. offered_model() supplies a zeroed model with its rows switched on, and each test
 * then sets only the fields and host lists it needs. Operations change the model's settings, and
 * label functions turn the same fields into text, with their own answer for values that fit no
 * list. The quality and BIOS tests plug in fake host callbacks that keep their state in static
 * members. That state is shared by the whole process, so quality_model() and FakeBios::reset()
 * have to run before it is relied on.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher_test_util.h"

namespace {

using launcher_test::TempTree;

using Model = std::unique_ptr<LauncherModel>;

// A zeroed model on the PlayStation profile with every settings row offered.
Model offered_model()
{
    Model m = std::make_unique<LauncherModel>();
    // Zero bytes leave each host list null with a count of 0, so the built-in choices apply until
    // a test installs a list.
    std::memset(m.get(), 0, sizeof *m);
    m->profile = &kSystemProfilePsx;
    m->player_count = 2;
    // A row missing from this list stays off, and operations on it may then do nothing.
    // bios_offered is left out, and the BIOS tests set it themselves.
    for (uint8_t* cap : {&m->window_size_offered, &m->renderer_offered, &m->ir_offered, &m->interp_offered,
                         &m->vsync_offered, &m->fmv_filter_offered, &m->screen_model_offered,
                         &m->texture_filter_offered, &m->deadzone_offered, &m->scaling_filter_offered,
                         &m->affine_smoothing_offered, &m->frame_blend_offered, &m->run_ahead_offered,
                         &m->shader_presets_offered, &m->scanlines_offered, &m->rewind_offered,
                         &m->widescreen_offered, &m->adaptive_view_offered, &m->render_pipeline_offered})
        *cap = 1;
    return m;
}

// One press of a cycle button: the field is set to a starting value, the operation runs once, and
// the same field is read back.
struct CycleCase {
    const char* name;
    void (*op)(LauncherModel*);
    int RecompLauncherCSettings::*field;
    int from;
    int to;
};

TEST(LauncherSettings, CyclesWalkTheirTablesAndSendStrangersToTheirFallback)
{
    using S = RecompLauncherCSettings;
    // Cycles treat a number outside their table in different ways. Some clamp first and then step:
    // supersampling 9 counts as 4 and wraps to 1, and -2 counts as 1 and goes to 2. Others step on
    // from a fallback entry: rewind depth 75 acts like 50 and gives 100, interval 7 acts like 15
    // and gives 30. Others again land on a fixed entry: antialiasing 1 and 3 both give 0, and
    // frame rate 100 gives 90. With no languages at all the index stays 0.
    const CycleCase cases[] = {
        {"scale up", launcher_model_cycle_scale, &S::scale, 5, 6},
        {"scale wraps at 6", launcher_model_cycle_scale, &S::scale, 6, 1},
        {"scale from 0", launcher_model_cycle_scale, &S::scale, 0, 1},
        {"fullscreen wraps", launcher_model_cycle_fullscreen, &S::fullscreen, 2, 0},
        {"fullscreen negative", launcher_model_cycle_fullscreen, &S::fullscreen, -3, 1},
        {"fullscreen too big", launcher_model_cycle_fullscreen, &S::fullscreen, 7, 0},
        {"window 800", launcher_model_cycle_window_size, &S::window_width, 800, 1280},
        {"window wraps", launcher_model_cycle_window_size, &S::window_width, 1920, 960},
        {"window next", launcher_model_cycle_window_size, &S::window_width, 960, 1280},
        {"freq 22050", launcher_model_cycle_freq, &S::audio_rate, 22050, 32000},
        {"freq 48000", launcher_model_cycle_freq, &S::audio_rate, 48000, 32040},
        {"freq 32040", launcher_model_cycle_freq, &S::audio_rate, 32040, 32000},
        {"freq 32000", launcher_model_cycle_freq, &S::audio_rate, 32000, 44100},
        {"aa 0", launcher_model_cycle_aa, &S::antialiasing, 0, 2},
        {"aa 3", launcher_model_cycle_aa, &S::antialiasing, 3, 0},
        {"aa 1", launcher_model_cycle_aa, &S::antialiasing, 1, 0},
        {"aa 4", launcher_model_cycle_aa, &S::antialiasing, 4, 8},
        {"aa 8", launcher_model_cycle_aa, &S::antialiasing, 8, 0},
        {"fmv 3", launcher_model_cycle_fmv_filter, &S::fmv_filter, 3, 4},
        {"fmv 4", launcher_model_cycle_fmv_filter, &S::fmv_filter, 4, 1},
        {"fmv 0", launcher_model_cycle_fmv_filter, &S::fmv_filter, 0, 1},
        {"interp 240", launcher_model_cycle_interp_fps, &S::interp_fps, 240, 0},
        {"interp 0", launcher_model_cycle_interp_fps, &S::interp_fps, 0, 90},
        {"interp 100", launcher_model_cycle_interp_fps, &S::interp_fps, 100, 90},
        {"vsync 3", launcher_model_cycle_vsync, &S::vsync, 3, 1},
        {"vsync 0", launcher_model_cycle_vsync, &S::vsync, 0, 2},
        {"depth 200", launcher_model_cycle_rewind_depth, &S::rewind_depth, 200, 50},
        {"depth 75", launcher_model_cycle_rewind_depth, &S::rewind_depth, 75, 100},
        {"interval 15", launcher_model_cycle_rewind_interval, &S::rewind_interval, 15, 30},
        {"interval 30", launcher_model_cycle_rewind_interval, &S::rewind_interval, 30, 1},
        {"interval 7", launcher_model_cycle_rewind_interval, &S::rewind_interval, 7, 30},
        {"supersampling 4", launcher_model_cycle_supersampling, &S::supersampling, 4, 1},
        {"supersampling 0", launcher_model_cycle_supersampling, &S::supersampling, 0, 2},
        {"supersampling -2", launcher_model_cycle_supersampling, &S::supersampling, -2, 2},
        {"supersampling 9", launcher_model_cycle_supersampling, &S::supersampling, 9, 1},
        {"screen 3", launcher_model_cycle_screen_kind, &S::screen_model, 3, 0},
        {"screen -1", launcher_model_cycle_screen_kind, &S::screen_model, -1, 1},
        {"screen 9", launcher_model_cycle_screen_kind, &S::screen_model, 9, 0},
        {"language 0 of 0", launcher_model_cycle_language, &S::language_index, 0, 0},
    };
    for (const CycleCase& c : cases) {
        // A new model for each case, so no earlier press can influence the result.
        Model m = offered_model();
        m->settings.*c.field = c.from;
        c.op(m.get());
        EXPECT_EQ(m->settings.*c.field, c.to) << c.name;
    }
}

TEST(LauncherSettings, DeadZoneStepsByFiveAndIsSharedByBothPlayers)
{
    // The step goes to the next multiple of five, not simply five further: 12 gives 15 and 47
    // gives 50. The top value 50 wraps to 0, and so does 80, which lies above it. A negative value
    // counts as 0 and gives 5.
    const int cases[][2] = {{47, 50}, {50, 0}, {80, 0}, {12, 15}, {-4, 5}};
    for (const auto& c : cases) {
        Model m = offered_model();
        m->settings.deadzone_pct[0] = c[0];
        // Player 2 starts at a different number, so equal results prove that the new value is
        // written to both.
        m->settings.deadzone_pct[1] = 33;
        launcher_model_cycle_deadzone_pct(m.get());
        EXPECT_EQ(m->settings.deadzone_pct[0], c[1]) << c[0];
        EXPECT_EQ(m->settings.deadzone_pct[1], c[1]) << c[0];
    }
}

// The setter is a function and not a field pointer, because some labels depend on two fields at
// once.
struct LabelCase {
    const char* want;
    std::function<void(LauncherModel&)> set;
    const char* (*label)(const LauncherModel*);
};

TEST(LauncherSettings, LabelsShowTheStoredValueOrTheirFallback)
{
    // The window height follows from width and aspect and is cut to a whole number: 1600 * 9 / 21
    // = 685.7 shows as 685. Width 0 falls back to 960, and aspect -1 to 4:3, which gives 720.
    // Clamped fields show the nearest end, such as 50% for a dead zone of 80 or 16 cells for 40.
    // Rewind depth 75 shows 50, the entry its cycle also starts from. With both filter flags set,
    // sharp fractional wins over linear.
    const LabelCase cases[] = {
        {"1600 \u00d7 685", [](LauncherModel& m) { m.settings.window_width = 1600, m.settings.aspect_index = 2; },
         launcher_model_window_size_label},
        {"1280 \u00d7 720", [](LauncherModel& m) { m.settings.window_width = 1280, m.settings.aspect_index = 1; },
         launcher_model_window_size_label},
        {"960 \u00d7 720", [](LauncherModel& m) { m.settings.window_width = 0, m.settings.aspect_index = -1; },
         launcher_model_window_size_label},
        {"On", [](LauncherModel& m) { m.settings.antialiasing = 6; }, launcher_model_aa_label},
        {"Off", [](LauncherModel& m) { m.settings.antialiasing = 0; }, launcher_model_aa_label},
        {"8x", [](LauncherModel& m) { m.settings.antialiasing = 8; }, launcher_model_aa_label},
        {"Bicubic", [](LauncherModel& m) { m.settings.fmv_filter = 7; }, launcher_model_fmv_filter_label},
        {"Sharp", [](LauncherModel& m) { m.settings.fmv_filter = 3; }, launcher_model_fmv_filter_label},
        {"15", [](LauncherModel& m) { m.settings.rewind_interval = 0; }, launcher_model_rewind_interval_label},
        {"30", [](LauncherModel& m) { m.settings.rewind_interval = 30; }, launcher_model_rewind_interval_label},
        {"50", [](LauncherModel& m) { m.settings.rewind_depth = 75; }, launcher_model_rewind_depth_label},
        {"Display refresh", [](LauncherModel& m) { m.settings.interp_fps = 0; },
         launcher_model_interp_fps_label},
        {"144 fps", [](LauncherModel& m) { m.settings.interp_fps = 144; },
         launcher_model_interp_fps_label},
        {"On", [](LauncherModel& m) { m.settings.vsync = 9; }, launcher_model_vsync_label},
        {"Adaptive", [](LauncherModel& m) { m.settings.vsync = 3; }, launcher_model_vsync_label},
        {"1x", [](LauncherModel& m) { m.settings.scale = 0; }, launcher_model_scale_label},
        {"3x", [](LauncherModel& m) { m.settings.scale = 3; }, launcher_model_scale_label},
        {"50%", [](LauncherModel& m) { m.settings.deadzone_pct[0] = 80; }, launcher_model_deadzone_pct_label},
        {"44100 Hz", [](LauncherModel& m) { m.settings.audio_rate = 44100; }, launcher_model_freq_label},
        {"4x", [](LauncherModel& m) { m.settings.supersampling = 9; }, launcher_model_supersampling_label},
        {"1x", [](LauncherModel& m) { m.settings.supersampling = -1; }, launcher_model_supersampling_label},
        {"8 cells", [](LauncherModel& m) { m.settings.ws_cells = 0; }, launcher_model_ws_cells_label},
        {"16 cells", [](LauncherModel& m) { m.settings.ws_cells = 40; }, launcher_model_ws_cells_label},
        {"Exclusive", [](LauncherModel& m) { m.settings.fullscreen = 9; }, launcher_model_fullscreen_label},
        {"Off", [](LauncherModel& m) { m.settings.fullscreen = -1; }, launcher_model_fullscreen_label},
        {"Trinitron", [](LauncherModel& m) { m.settings.screen_model = 12; }, launcher_model_screen_kind_label},
        {"Sharp fractional", [](LauncherModel& m) { m.settings.sharp_fractional = m.settings.linear_filter = 1; },
         launcher_model_scaling_filter_label},
        {"Linear", [](LauncherModel& m) { m.settings.linear_filter = 1; }, launcher_model_scaling_filter_label},
        {"Default", [](LauncherModel&) {}, launcher_model_display_layout_label},
        {"", [](LauncherModel&) {}, launcher_model_language_label},
    };
    for (const LabelCase& c : cases) {
        Model m = offered_model();
        c.set(*m);
        EXPECT_STREQ(c.label(m.get()), c.want) << c.want;
    }
    // Null models read the documented fallbacks.
    EXPECT_STREQ(launcher_model_view_mode_label(nullptr), "Native");
    EXPECT_STREQ(launcher_model_scaling_filter_label(nullptr), "Nearest");
    EXPECT_STREQ(launcher_model_vsync_label(nullptr), "On");
    EXPECT_STREQ(launcher_model_display_layout_label(nullptr), "Default");
    EXPECT_STREQ(launcher_model_renderer_id(nullptr), "");
    EXPECT_EQ(launcher_model_can_restore_defaults(nullptr), 0);
    // 50 is also what a stored strength of 0 reads as.
    EXPECT_EQ(launcher_model_scanline_strength_pct(nullptr), 50);
}

TEST(LauncherSettings, EveryOperationIsSafeOnANullModel)
{
    // There is no result to compare: the test passes when each call returns. An operation that
    // joins the model's interface with the same signature can be added to this list.
    for (void (*op)(LauncherModel*) :
         {launcher_model_cycle_scale, launcher_model_cycle_fullscreen, launcher_model_toggle_fullscreen,
          launcher_model_toggle_filter, launcher_model_cycle_scaling_filter, launcher_model_toggle_affine_filter,
          launcher_model_toggle_frame_blend, launcher_model_toggle_widescreen, launcher_model_toggle_adaptive_view,
          launcher_model_cycle_view_mode, launcher_model_cycle_aspect, launcher_model_cycle_display_layout,
          launcher_model_cycle_window_size, launcher_model_cycle_freq, launcher_model_toggle_spu_hq,
          launcher_model_apply_renderer_settings, launcher_model_toggle_renderer,
          launcher_model_cycle_supersampling, launcher_model_apply_internal_resolution_settings,
          launcher_model_cycle_aa, launcher_model_toggle_texture_filter, launcher_model_cycle_fmv_filter,
          launcher_model_clear_shader_path, launcher_model_toggle_geometry_correction,
          launcher_model_toggle_perspective_texturing, launcher_model_cycle_screen_kind,
          launcher_model_toggle_scanlines, launcher_model_toggle_frame_interp, launcher_model_cycle_interp_fps,
          launcher_model_cycle_vsync, launcher_model_toggle_vsync, launcher_model_toggle_rewind_enabled,
          launcher_model_cycle_rewind_depth, launcher_model_cycle_rewind_interval, launcher_model_toggle_skip_fmv,
          launcher_model_toggle_turbo_loads, launcher_model_cycle_language, launcher_model_cycle_deadzone_pct,
          launcher_model_request_skip_toggle, launcher_model_skip_confirm, launcher_model_skip_cancel,
          launcher_model_refresh_bios_status, launcher_model_request_restore_defaults,
          launcher_model_cancel_restore_defaults, launcher_model_restore_defaults,
          launcher_model_quality_redetect, launcher_model_quality_track})
        op(nullptr);
    // These take a second argument, so they cannot go through the function pointer loop. The
    // values are ordinary ones, which leaves the null model as the only odd input.
    launcher_model_set_scale(nullptr, 3);
    launcher_model_set_renderer(nullptr, 1);
    launcher_model_set_renderer_id(nullptr, "gl");
    launcher_model_set_shader_path(nullptr, "x");
    launcher_model_quality_select(nullptr, 3);
    launcher_model_volume_delta(nullptr, 5);
    launcher_model_ws_cells_delta(nullptr, 1);
    EXPECT_STREQ(launcher_model_renderer_label(nullptr), "Software");
    // -1 is the same answer as for a value that is not in the list.
    EXPECT_EQ(launcher_model_internal_resolution_index(nullptr), -1);
}

TEST(LauncherSettings, AnOperationWhoseRowIsNotOfferedChangesNothing)
{
    // The cell count depends on the system profile and not on an offered flag; the PlayStation
    // profile used here has none. The quality operations are held back by a mask of 0 and missing
    // callbacks.
    const std::vector<std::function<void(LauncherModel*)>> ops = {
        launcher_model_toggle_affine_filter,
        launcher_model_toggle_frame_blend,
        [](LauncherModel* m) { launcher_model_set_run_ahead(m, 3); },
        launcher_model_toggle_widescreen,
        launcher_model_toggle_adaptive_view,
        launcher_model_cycle_scaling_filter,
        launcher_model_cycle_fmv_filter,
        [](LauncherModel* m) { launcher_model_set_shader_path(m, "crt.slangp"); },
        launcher_model_toggle_scanlines,
        [](LauncherModel* m) { launcher_model_set_scanline_strength_pct(m, 70); },
        [](LauncherModel* m) { launcher_model_set_vsync(m, 3); },
        launcher_model_cycle_vsync,
        launcher_model_toggle_vsync,
        launcher_model_toggle_rewind_enabled,
        launcher_model_cycle_rewind_depth,
        launcher_model_cycle_rewind_interval,
        [](LauncherModel* m) { launcher_model_set_renderer(m, 1); },
        launcher_model_apply_renderer_settings,
        [](LauncherModel* m) { launcher_model_ws_cells_delta(m, 2); },
        [](LauncherModel* m) { launcher_model_quality_select(m, 2); },
        launcher_model_quality_redetect,
    };
    for (size_t i = 0; i < ops.size(); ++i) {
        LauncherModel m{};
        m.profile = &kSystemProfilePsx;
        // Non-zero values give an operation something to alter. Renderer index 5, for one, is a
        // number that applying the renderer settings would pull into range if the row were
        // offered.
        m.settings.fmv_filter = 2;
        m.settings.rewind_depth = 100;
        m.settings.rewind_interval = 4;
        m.settings.vsync = 1;
        m.settings.renderer_index = 5;
        LauncherModel before;
        // Copies raw bytes, padding included, because memcmp below compares padding too and a
        // plain assignment need not keep it.
        std::memcpy(&before, &m, sizeof m);
        ops[i](&m);
        EXPECT_EQ(std::memcmp(&m, &before, sizeof m), 0) << "operation " << i;
    }
}

TEST(LauncherSettings, ScalingFilterWalksNearestLinearSharp)
{
    Model m = offered_model();
    const char* seen[4];
    // The label is taken before the press, so four rounds show the three states and the return to
    // the first.
    for (const char*& s : seen) {
        s = launcher_model_scaling_filter_label(m.get());
        launcher_model_cycle_scaling_filter(m.get());
    }
    EXPECT_STREQ(seen[0], "Nearest");
    EXPECT_STREQ(seen[1], "Linear");
    EXPECT_STREQ(seen[2], "Sharp fractional");
    EXPECT_STREQ(seen[3], "Nearest");
    // Turning the linear filter on leaves sharp fractional.
    m->settings.sharp_fractional = 1;
    // Sets up the state in which sharp fractional is on and linear is off. Switching linear on
    // then has to clear the other flag, since the label would otherwise go on showing sharp
    // fractional.
    m->settings.linear_filter = 0;
    launcher_model_toggle_filter(m.get());
    EXPECT_EQ(m->settings.linear_filter, 1);
    EXPECT_EQ(m->settings.sharp_fractional, 0);
}

// Drives the view-mode button and returns the labels it shows before each press.
std::vector<std::string> view_mode_walk(LauncherModel* m, int presses)
{
    std::vector<std::string> out;
    // The model ends one step beyond the last label returned. Three presses that show Native,
    // Adaptive, Native therefore leave it in Adaptive, which is what the checks after the walk
    // rely on.
    for (int i = 0; i < presses; ++i) {
        out.push_back(launcher_model_view_mode_label(m));
        launcher_model_cycle_view_mode(m);
    }
    return out;
}

TEST(LauncherSettings, ViewModeWalksAspectChoicesThenAdaptive)
{
    using V = std::vector<std::string>;
    {
        // Simple model, no widescreen row, adaptive offered: adaptive on, then off again.
        Model m = offered_model();
        // With neither a widescreen row nor an aspect mask, Native and Adaptive are the only
        // stops.
        m->widescreen_offered = 0;
        EXPECT_EQ(view_mode_walk(m.get(), 3), (V{"Native", "Adaptive", "Native"}));
        EXPECT_EQ(m->settings.adaptive_view, 1);
    }
    {
        Model m = offered_model();
        EXPECT_EQ(view_mode_walk(m.get(), 4), (V{"Native", "16:9 fixed", "Adaptive", "Native"}));
        // Four presses in a walk of three stops end on the second one, 16:9 fixed, so the
        // widescreen flag is set.
        EXPECT_EQ(m->settings.widescreen, 1);
    }
    {
        Model m = offered_model();
        // Bit n of the mask offers aspect n, so 6 (bits 1 and 2) adds 16:9 and 21:9. The native
        // aspect takes part although bit 0 is clear.
        m->aspect_mask = 6;
        EXPECT_EQ(view_mode_walk(m.get(), 5),
                  (V{"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)", "Adaptive", "4:3 (Native)"}));
    }
    {
        Model m = offered_model();
        m->aspect_mask = 4;
        // Without the adaptive row the walk returns from the last aspect straight to native.
        m->adaptive_view_offered = 0;
        EXPECT_EQ(view_mode_walk(m.get(), 3), (V{"4:3 (Native)", "21:9 (Ultrawide)", "4:3 (Native)"}));
    }
    {
        static const char* const labels[] = {"Full", "Cropped"};
        Model m = offered_model();
        // A host list of labels gives the walk its names and its length; no mask is set. Adaptive
        // still follows after the last entry.
        m->aspect_labels = labels;
        m->aspect_count = 2;
        EXPECT_EQ(view_mode_walk(m.get(), 4), (V{"Full", "Cropped", "Adaptive", "Full"}));
    }
}

TEST(LauncherSettings, AspectCycleFollowsTheMask)
{
    struct Case {
        uint32_t mask;
        int from, to;
    };
    // Aspects that are not offered are stepped over: mask 4 goes from 0 straight to 2 and back. A
    // negative index counts as 0, so -5 under mask 6 gives 1. Mask 1 offers nothing but the native
    // aspect, and the index stays put.
    for (const Case c : {Case{4, 0, 2}, Case{4, 2, 0}, Case{2, 0, 1}, Case{2, 1, 0}, Case{6, 1, 2}, Case{6, 2, 0},
                         Case{6, -5, 1}, Case{1, 0, 0}}) {
        Model m = offered_model();
        m->aspect_mask = c.mask;
        m->settings.aspect_index = c.from;
        launcher_model_cycle_aspect(m.get());
        EXPECT_EQ(m->settings.aspect_index, c.to) << c.mask << " from " << c.from;
    }
    Model m = offered_model();
    m->aspect_mask = 6;
    // With adaptive view on in fullscreen, the press must leave the index alone, although mask 6
    // has other aspects to go to.
    m->settings.adaptive_view = 1;
    m->settings.fullscreen = 1;
    launcher_model_cycle_aspect(m.get());
    EXPECT_EQ(m->settings.aspect_index, 0);
    EXPECT_EQ(launcher_model_aspect_offered(m.get(), 2), 1);
    EXPECT_EQ(launcher_model_aspect_offered(m.get(), 3), 0);
    m->aspect_mask = 0;
    launcher_model_cycle_aspect(m.get());
    EXPECT_EQ(m->settings.aspect_index, 0);
}

TEST(LauncherSettings, RendererChoiceByIdsLabelsOrNeither)
{
    // The empty middle label is deliberate: it has to be replaced by the id in what the user
    // reads.
    static const char* const ids[] = {"sw", "gl", "vk"};
    static const char* const labels[] = {"Software", "", "Vulkan"};
    {
        Model m = offered_model();
        m->renderer_ids = ids;
        m->renderer_labels = labels;
        m->renderer_count = 3;
        // The index is still 0 here, so the result 2 shows that the stored id decides and the
        // index is derived from it.
        std::strcpy(m->settings.renderer_id, "vk");
        launcher_model_apply_renderer_settings(m.get());
        EXPECT_EQ(m->settings.renderer_index, 2);
        // Steps from the last entry around to the first and rewrites the id with the index, so the
        // two stay in agreement.
        launcher_model_toggle_renderer(m.get());
        EXPECT_EQ(m->settings.renderer_index, 0);
        EXPECT_STREQ(m->settings.renderer_id, "sw");
        // An id that the host does not list sends the choice to entry 0, even though index 2 would
        // have been valid on its own.
        std::strcpy(m->settings.renderer_id, "metal");
        m->settings.renderer_index = 2;
        launcher_model_apply_renderer_settings(m.get());
        EXPECT_EQ(m->settings.renderer_index, 0);
        EXPECT_STREQ(m->settings.renderer_id, "sw");
        launcher_model_set_renderer_id(m.get(), "gl");
        EXPECT_EQ(m->settings.renderer_index, 1);
        EXPECT_STREQ(launcher_model_renderer_label(m.get()), "gl");  // empty label shows the id
        EXPECT_STREQ(launcher_model_renderer_label_at(m.get(), 2), "Vulkan");
        EXPECT_STREQ(launcher_model_renderer_label_at(m.get(), 3), "");
        // Setting by index clamps: 9 becomes 2, the last of three, and the id follows.
        launcher_model_set_renderer(m.get(), 9);
        EXPECT_EQ(m->settings.renderer_index, 2);
        EXPECT_STREQ(m->settings.renderer_id, "vk");
        EXPECT_EQ(launcher_model_renderer_count(m.get()), 3);
    }
    {
        static const char* const psx[] = {"Software", "OpenGL (Recommended)"};
        Model m = offered_model();
        // Labels without ids. The index alone holds the choice here, so 5 is clamped to the last
        // entry, 1, and the id stays empty throughout.
        m->renderer_labels = psx;
        m->renderer_count = 2;
        m->settings.renderer_index = 5;
        launcher_model_apply_renderer_settings(m.get());
        EXPECT_EQ(m->settings.renderer_index, 1);
        EXPECT_TRUE(launcher_model_render_pipeline_offered(m.get()));
        // The pipeline row is offered, but its child rows stay disabled until the render thread is
        // switched on.
        EXPECT_FALSE(launcher_model_render_pipeline_children_enabled(m.get()));
        m->settings.render_thread = 1;
        EXPECT_TRUE(launcher_model_render_pipeline_children_enabled(m.get()));
        launcher_model_toggle_renderer(m.get());
        EXPECT_EQ(m->settings.renderer_index, 0);
        EXPECT_STREQ(launcher_model_renderer_label_at(m.get(), 2), "");
        // The label of the current choice clamps its index, so 7 reads as the last entry. The
        // lookup by position does not clamp and gives an empty text for 2.
        m->settings.renderer_index = 7;
        EXPECT_STREQ(launcher_model_renderer_label(m.get()), "OpenGL (Recommended)");
        launcher_model_set_renderer(m.get(), -3);
        EXPECT_EQ(m->settings.renderer_index, 0);
        EXPECT_STREQ(m->settings.renderer_id, "");
    }
    {
        Model m = offered_model();
        // With no host list there are two built-in entries.
        EXPECT_EQ(launcher_model_renderer_count(m.get()), 2);
        EXPECT_STREQ(launcher_model_renderer_label_at(m.get(), 0), "Software");
        // Position 3 lies past the count, yet reads as the accelerated entry here, where a host
        // list would give an empty text.
        EXPECT_STREQ(launcher_model_renderer_label_at(m.get(), 3), "OpenGL");
        launcher_model_toggle_renderer(m.get());
        EXPECT_EQ(m->settings.renderer_index, 1);
        // The built-in name of entry 0 depends on the system profile, so switching the profile
        // changes the text and leaves the setting alone.
        m->profile = &kSystemProfileNes;
        EXPECT_STREQ(launcher_model_renderer_label_at(m.get(), 0), "Accelerated");
    }
}

TEST(LauncherSettings, ShaderPresetMovesToTheAcceleratedRendererOnlyWhenSet)
{
    static const char* const ids[] = {"sw", "gl"};
    Model m = offered_model();
    m->renderer_ids = ids;
    m->renderer_count = 2;
    // Output method 1 is what the settings file calls sdl-software, and 2 is opengl. Starting at 1
    // makes an unwanted move visible.
    m->settings.output_method = 1;
    // Neither an empty path nor a null one is a preset, so the output method and the renderer both
    // have to stay.
    launcher_model_set_shader_path(m.get(), "");
    EXPECT_EQ(m->settings.output_method, 1);
    EXPECT_EQ(m->settings.renderer_index, 0);
    launcher_model_set_shader_path(m.get(), nullptr);
    EXPECT_EQ(m->settings.output_method, 1);
    // Longer than the field holds: 700 characters are cut to 511 plus the terminator. The output
    // method, the renderer index and the renderer id then move together, as one choice.
    const std::string long_path(700, 'p');
    launcher_model_set_shader_path(m.get(), long_path.c_str());
    EXPECT_EQ(std::strlen(m->settings.shader_path), 511u);
    EXPECT_EQ(m->settings.output_method, 2);
    EXPECT_EQ(m->settings.renderer_index, 1);
    EXPECT_STREQ(m->settings.renderer_id, "gl");
    launcher_model_clear_shader_path(m.get());
    EXPECT_STREQ(m->settings.shader_path, "");
}

TEST(LauncherSettings, TextureFilterKeepsValuesOfTheHostList)
{
    static const char* const labels[] = {"Nearest", "Bilinear", "xBR"};
    // The values have a gap, so a value and its position differ: xBR is at position 2 but is
    // stored as 3. Stepping goes through the list, which gives 1 to 3 and 3 to 0. Value 2 is not
    // in the list and goes back to 0.
    static const int32_t values[] = {0, 1, 3};
    Model m = offered_model();
    m->texture_filter_labels = labels;
    m->texture_filter_values = values;
    m->texture_filter_count = 3;
    const int walk[][2] = {{1, 3}, {3, 0}, {2, 0}};
    for (const auto& w : walk) {
        m->settings.texture_filter = w[0];
        launcher_model_toggle_texture_filter(m.get());
        EXPECT_EQ(m->settings.texture_filter, w[1]) << w[0];
    }
    m->settings.texture_filter = 3;
    EXPECT_STREQ(launcher_model_texture_filter_label(m.get()), "xBR");
    m->settings.texture_filter = 2;
    EXPECT_STREQ(launcher_model_texture_filter_label(m.get()), "Nearest");
    EXPECT_EQ(launcher_model_normalize_texture_filter(m.get(), 2), 0);
    EXPECT_EQ(launcher_model_normalize_texture_filter(m.get(), 3), 3);

    Model plain = offered_model();
    // Without a host list only 0 and 1 are meaningful, so 5 becomes 1 and a toggle from 0 gives
    // Bilinear.
    EXPECT_EQ(launcher_model_normalize_texture_filter(plain.get(), 5), 1);
    launcher_model_toggle_texture_filter(plain.get());
    EXPECT_STREQ(launcher_model_texture_filter_label(plain.get()), "Bilinear");
}

TEST(LauncherSettings, InitKeepsAStoredFilterValueOfTheInGameMenusList)
{
    // The in-game menu stores the host's filter values (xBR is 3) in the same field.
    static const char* const labels[] = {"Nearest", "Bilinear", "xBR"};
    static const int values[] = {0, 1, 3};
    TempTree tree;
    RecompLauncherCGameInfo gi{};
    gi.platform = "psx";
    gi.texture_filter_offered = 1;
    gi.texture_filter_labels = labels;
    gi.texture_filter_values = values;
    gi.texture_filter_count = 3;
    RecompLauncherCSettings s{};
    // The value 3 is valid only through the host list, so init has to take in that list before it
    // normalises the setting. Clamping to the built-in pair would turn it into 1.
    s.texture_filter = 3;
    Model m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), &s, &gi, nullptr);
    EXPECT_EQ(m->settings.texture_filter, 3);
    EXPECT_STREQ(launcher_model_texture_filter_label(m.get()), "xBR");
    RecompLauncherCSettings out{};
    // Commit writes the model's settings to the caller's record, which has to receive the host
    // value 3 and not the list position 2.
    launcher_model_commit(m.get(), &out);
    EXPECT_EQ(out.texture_filter, 3);
}

TEST(LauncherSettings, InternalResolutionListAndGeometryCorrection)
{
    static const char* const labels[] = {"Native", "720p", "1080p"};
    static const int32_t values[] = {1, 720, 1080};
    Model m = offered_model();
    // The row is offered, but without a host list there are no entries and no note.
    EXPECT_EQ(launcher_model_internal_resolution_count(m.get()), 0);
    EXPECT_EQ(launcher_model_internal_resolution_note(m.get()), nullptr);
    m->settings.geometry_correction = 1;
    // Without a list, supersampling decides whether geometry correction has any effect: at 1 it is
    // inert, at 2 it is not.
    m->settings.supersampling = 1;
    EXPECT_TRUE(launcher_model_geometry_correction_inert(m.get()));
    m->settings.supersampling = 2;
    EXPECT_FALSE(launcher_model_geometry_correction_inert(m.get()));

    m->ir_labels = labels;
    m->ir_values = values;
    m->ir_count = 3;
    m->ir_note = "note";
    // 500 matches no entry, so the index is -1 and the label is empty. Applying the settings then
    // falls back to the first value, 1.
    m->settings.internal_resolution = 500;
    EXPECT_EQ(launcher_model_internal_resolution_index(m.get()), -1);
    EXPECT_STREQ(launcher_model_internal_resolution_label(m.get()), "");
    launcher_model_apply_internal_resolution_settings(m.get());
    EXPECT_EQ(m->settings.internal_resolution, 1);
    // Supersampling is still 2 here. Once the host has a resolution list, the internal resolution
    // is what counts, and 1 is native.
    EXPECT_TRUE(launcher_model_geometry_correction_inert(m.get()));
    // The argument is a position in the list, not a resolution: 2 stores 1080. Position 3 is past
    // the end and is ignored, where the renderer setter would have clamped it.
    launcher_model_set_internal_resolution(m.get(), 2);
    EXPECT_EQ(m->settings.internal_resolution, 1080);
    EXPECT_STREQ(launcher_model_internal_resolution_label(m.get()), "1080p");
    launcher_model_set_internal_resolution(m.get(), 3);
    EXPECT_EQ(m->settings.internal_resolution, 1080);
    EXPECT_STREQ(launcher_model_internal_resolution_label_at(m.get(), -1), "");
    EXPECT_STREQ(launcher_model_internal_resolution_note(m.get()), "note");
    EXPECT_FALSE(launcher_model_geometry_correction_inert(m.get()));
}

TEST(LauncherSettings, ClampsAndSwitchesWithSideEffects)
{
    Model m = offered_model();
    // Switching scanlines on with a strength of 0 also sets the strength to 50.
    launcher_model_toggle_scanlines(m.get());
    EXPECT_EQ(m->settings.scanlines, 1);
    EXPECT_EQ(m->settings.scanline_strength, 50);
    // The lowest strength that can be set is 1, because a stored 0 counts as unset and reads back
    // as 50.
    launcher_model_set_scanline_strength_pct(m.get(), 0);
    EXPECT_EQ(m->settings.scanline_strength, 1);
    launcher_model_set_scanline_strength_pct(m.get(), 500);
    EXPECT_EQ(launcher_model_scanline_strength_pct(m.get()), 100);
    m->settings.scanline_strength = 0;
    EXPECT_EQ(launcher_model_scanline_strength_pct(m.get()), 50);

    // Volume starts at 0, so the first change tests the lower end and the second the upper end.
    launcher_model_volume_delta(m.get(), -30);
    EXPECT_EQ(m->settings.volume, 0);
    launcher_model_volume_delta(m.get(), 130);
    EXPECT_EQ(m->settings.volume, 100);
    launcher_model_set_run_ahead(m.get(), 9);
    EXPECT_EQ(m->settings.run_ahead, 4);
    launcher_model_set_scale(m.get(), 40);
    EXPECT_EQ(m->settings.scale, 6);
    launcher_model_set_fullscreen(m.get(), -2);
    EXPECT_EQ(m->settings.fullscreen, 0);
    // An unknown mode is not clamped to the nearest one but stored as 0. Toggling treats that 0 as
    // on, so the first toggle gives 2 and the second gives 1.
    launcher_model_set_vsync(m.get(), 4);
    EXPECT_EQ(m->settings.vsync, 0);
    launcher_model_toggle_vsync(m.get());
    EXPECT_EQ(m->settings.vsync, 2);
    launcher_model_toggle_vsync(m.get());
    EXPECT_EQ(m->settings.vsync, 1);

    // Widescreen cells: only on a profile that has them; 0 counts as 8.
    launcher_model_ws_cells_delta(m.get(), 1);
    EXPECT_EQ(m->settings.ws_cells, 0);
    m->profile = &kSystemProfileGenesis;
    // The stored 0 stands for 8 cells, so adding one gives 9, not 1. The large step down after it
    // stops at 1, which keeps the value clear of the 0 that would mean 8 again.
    launcher_model_ws_cells_delta(m.get(), 1);
    EXPECT_EQ(m->settings.ws_cells, 9);
    launcher_model_ws_cells_delta(m.get(), -40);
    EXPECT_EQ(m->settings.ws_cells, 1);

    static const char* const layouts[] = {"Stacked", "Side", "Single"};
    m->display_layout_labels = layouts;
    m->display_layout_count = 3;
    // A negative layout counts as the first one and steps to 1. An index past the end is shown as
    // the last layout and is not changed by the label.
    m->settings.display_layout = -4;
    launcher_model_cycle_display_layout(m.get());
    EXPECT_EQ(m->settings.display_layout, 1);
    m->settings.display_layout = 2;
    launcher_model_cycle_display_layout(m.get());
    EXPECT_EQ(m->settings.display_layout, 0);
    m->settings.display_layout = 7;
    EXPECT_STREQ(launcher_model_display_layout_label(m.get()), "Single");

    static const char* const languages[] = {"English", "Japanese"};
    m->language_labels = languages;
    m->language_count = 2;
    m->settings.language_index = 1;
    launcher_model_cycle_language(m.get());
    EXPECT_EQ(m->settings.language_index, 0);
    // Index 9 is past the two languages and shows the last one.
    m->settings.language_index = 9;
    EXPECT_STREQ(launcher_model_language_label(m.get()), "Japanese");
}

TEST(LauncherSettings, SkipLauncherNeedsAConfirmationToTurnOn)
{
    Model m = offered_model();
    // The request only opens the question. The setting changes in skip_confirm, and skip_cancel
    // closes the question with the setting still off.
    launcher_model_request_skip_toggle(m.get());
    EXPECT_EQ(m->settings.skip_launcher, 0);
    EXPECT_EQ(m->skip_confirm_open, 1);
    launcher_model_skip_cancel(m.get());
    EXPECT_EQ(m->skip_confirm_open, 0);
    launcher_model_request_skip_toggle(m.get());
    launcher_model_skip_confirm(m.get());
    EXPECT_EQ(m->settings.skip_launcher, 1);
    EXPECT_EQ(m->skip_confirm_open, 0);
    // Turning the option off again takes effect at once, without opening the question.
    launcher_model_request_skip_toggle(m.get());
    EXPECT_EQ(m->settings.skip_launcher, 0);
    EXPECT_EQ(m->skip_confirm_open, 0);
}

TEST(LauncherSettings, RestoreDefaultsCopiesThemWholeAndNormalisesRewindAndRunAhead)
{
    Model m = offered_model();
    // The model has no stored defaults yet, so neither the request nor the restore may do
    // anything; the volume set below stays at 10.
    launcher_model_request_restore_defaults(m.get());
    EXPECT_EQ(m->restore_defaults_open, 0);
    m->settings.volume = 10;
    launcher_model_restore_defaults(m.get());
    EXPECT_EQ(m->settings.volume, 10);

    struct Case {
        int depth, interval, run_ahead;
        int want_depth, want_interval, want_run_ahead;
    };
    // Rewind values that cannot be used become depth 50 and interval 15, which covers both 75 and
    // 0. Interval 12 is kept, although the cycle button would not stop there. Run-ahead is clamped
    // to 0 through 4, so 9 gives 4 and -1 gives 0.
    for (const Case c : {Case{75, 30, 9, 50, 15, 4}, Case{200, 12, -1, 200, 12, 0}, Case{0, 0, 2, 50, 15, 2}}) {
        m->has_defaults = 1;
        // Cleared each time, so that no value from the case before remains in the defaults.
        std::memset(&m->defaults, 0, sizeof m->defaults);
        m->defaults.rewind_depth = c.depth;
        m->defaults.rewind_interval = c.interval;
        m->defaults.run_ahead = c.run_ahead;
        m->defaults.volume = 40;
        // A path and the volume stand for the fields that are copied across without being
        // normalised.
        std::strcpy(m->defaults.bios_path, "scph.bin");
        launcher_model_request_restore_defaults(m.get());
        EXPECT_TRUE(launcher_model_can_restore_defaults(m.get()));
        EXPECT_EQ(m->restore_defaults_open, 1);
        launcher_model_restore_defaults(m.get());
        EXPECT_EQ(m->restore_defaults_open, 0);
        EXPECT_EQ(m->settings.rewind_depth, c.want_depth);
        EXPECT_EQ(m->settings.rewind_interval, c.want_interval);
        EXPECT_EQ(m->settings.run_ahead, c.want_run_ahead);
        EXPECT_EQ(m->settings.volume, 40);
        EXPECT_STREQ(m->settings.bios_path, "scph.bin");
    }
}

// Presets write values of their own into the governed fields, as the host's presets do.
struct FakeQuality {
    // Counts the calls to apply, which lets a test prove that a refused preset never reached the
    // host.
    static inline int applied = 0;
    static inline int redetect_answer = 0;
    static int apply(int preset, RecompLauncherCSettings* s)
    {
        ++applied;
        // The three values differ between the presets the tests select, so a governed field shows
        // which preset was applied. Fields not written here keep what they had.
        s->antialiasing = preset >= 3 ? 4 : 0;
        s->supersampling = preset;
        s->internal_resolution = preset * 360;
        return 1;
    }
    static int redetect() { return redetect_answer; }
};

// Model with the fake quality callbacks installed. Bit n - 1 of the mask offers preset n, so 0xF
// offers presets 1 to 4 and 0x3 only 1 and 2.
Model quality_model(uint32_t mask)
{
    // Static members outlast a test, so the counters are cleared for each new model. A second
    // model made in the same test clears them as well.
    FakeQuality::applied = 0;
    FakeQuality::redetect_answer = 0;
    Model m = offered_model();
    m->quality_mask = mask;
    m->quality_apply = FakeQuality::apply;
    m->quality_redetect_fn = FakeQuality::redetect;
    return m;
}

TEST(LauncherSettings, PresetTurnsCustomOnlyWhenAGovernedFieldChanges)
{
    Model m = quality_model(0xF);
    launcher_model_quality_select(m.get(), 3);
    EXPECT_EQ(m->settings.quality_preset, 3);
    EXPECT_EQ(m->settings.quality_base_preset, 3);
    EXPECT_EQ(m->settings.supersampling, 3);
    // Selecting a preset also records the governed fields as the baseline that later tracking
    // compares against.
    EXPECT_EQ(m->quality_baseline_valid, 1);

    // Volume, audio rate and scanlines are not governed by a preset, so tracking must still find
    // no difference.
    launcher_model_volume_delta(m.get(), 20);
    launcher_model_cycle_freq(m.get());
    launcher_model_toggle_scanlines(m.get());
    launcher_model_quality_track(m.get());
    EXPECT_EQ(m->settings.quality_preset, 3);

    // Preset 3 set antialiasing to 4, so this press moves it to 8 and away from the baseline.
    // Number 5 means Custom, while the base preset goes on naming the one it started from.
    launcher_model_cycle_aa(m.get());
    launcher_model_quality_track(m.get());
    EXPECT_EQ(m->settings.quality_preset, 5);
    EXPECT_EQ(m->settings.quality_base_preset, 3);
    EXPECT_STREQ(launcher_model_quality_label(m->settings.quality_preset), "Custom");

    // Each governed field on its own makes the preset custom.
    const std::vector<std::function<void(RecompLauncherCSettings&)>> edits = {
        [](RecompLauncherCSettings& s) { s.internal_resolution++; },
        [](RecompLauncherCSettings& s) { s.supersampling++; },
        [](RecompLauncherCSettings& s) { s.dynamic_resolution++; },
        [](RecompLauncherCSettings& s) { s.dynamic_resolution_min++; },
        [](RecompLauncherCSettings& s) { s.render_thread++; },
        [](RecompLauncherCSettings& s) { s.present_thread++; },
        [](RecompLauncherCSettings& s) { s.frame_generation++; },
        [](RecompLauncherCSettings& s) { s.antialiasing++; },
        [](RecompLauncherCSettings& s) { s.texture_filter++; },
        [](RecompLauncherCSettings& s) { s.fmv_filter++; },
        [](RecompLauncherCSettings& s) { s.geometry_correction++; },
        [](RecompLauncherCSettings& s) { s.perspective_textures++; },
        [](RecompLauncherCSettings& s) { s.frame_interp++; },
        [](RecompLauncherCSettings& s) { s.interp_fps++; },
    };
    for (size_t i = 0; i < edits.size(); ++i) {
        // Selecting again leaves Custom and takes a new baseline. Edits from earlier rounds to
        // fields that the fake preset does not write are still there, but they are part of that
        // baseline, so only the edit of this round can make a difference.
        launcher_model_quality_select(m.get(), 2);
        edits[i](m->settings);
        launcher_model_quality_track(m.get());
        EXPECT_EQ(m->settings.quality_preset, 5) << "field " << i;
        EXPECT_EQ(m->settings.quality_base_preset, 2) << "field " << i;
    }
}

TEST(LauncherSettings, PresetSelectRedetectAndTrackRespectTheMask)
{
    Model m = quality_model(0x3);  // Low and Medium only
    EXPECT_TRUE(launcher_model_quality_offered(m.get()));
    // Preset 3 is not in the mask, and 0 and 5 are no selectable presets at all. None of the three
    // may reach the host callback.
    launcher_model_quality_select(m.get(), 3);
    launcher_model_quality_select(m.get(), 0);
    launcher_model_quality_select(m.get(), 5);
    EXPECT_EQ(FakeQuality::applied, 0);
    EXPECT_EQ(m->settings.quality_preset, 0);

    m->settings.quality_preset = 2;
    // Number 5 is Custom, which detection cannot sensibly return. The answer has to leave the
    // model unchanged byte for byte, including the detected preset.
    FakeQuality::redetect_answer = 5;
    LauncherModel before;
    std::memcpy(&before, m.get(), sizeof before);
    launcher_model_quality_redetect(m.get());
    EXPECT_EQ(std::memcmp(m.get(), &before, sizeof before), 0);

    FakeQuality::redetect_answer = 4;  // detected, but not offered: noted only
    launcher_model_quality_redetect(m.get());
    EXPECT_EQ(m->quality_detected, 4);
    EXPECT_EQ(FakeQuality::applied, 0);
    // Preset 1 is in the mask, so this time the detected preset is both noted and applied.
    FakeQuality::redetect_answer = 1;
    launcher_model_quality_redetect(m.get());
    EXPECT_EQ(m->quality_detected, 1);
    EXPECT_EQ(m->settings.quality_preset, 1);
    EXPECT_EQ(FakeQuality::applied, 1);

    // The first track after start takes the settings as the baseline.
    Model fresh = quality_model(0xF);
    // Sets a preset without selecting it, as settings loaded from storage would, so no baseline
    // exists yet.
    fresh->settings.quality_preset = 4;
    fresh->settings.antialiasing = 8;
    launcher_model_quality_track(fresh.get());
    EXPECT_EQ(fresh->quality_baseline_valid, 1);
    EXPECT_EQ(fresh->settings.quality_preset, 4);
    // Only now is there a baseline to differ from: antialiasing goes from 8 to 2, and the preset
    // turns Custom with 4 as its base.
    fresh->settings.antialiasing = 2;
    launcher_model_quality_track(fresh.get());
    EXPECT_EQ(fresh->settings.quality_preset, 5);
    EXPECT_EQ(fresh->settings.quality_base_preset, 4);

    // No offered bit hides the row even with a callback.
    Model none = quality_model(0x10);
    EXPECT_FALSE(launcher_model_quality_offered(none.get()));
    EXPECT_STREQ(launcher_model_quality_label(6), "");
    EXPECT_STREQ(launcher_model_quality_label(0), "");
}

// Host BIOS checks that record what they were asked and answer as the test says.
struct FakeBios {
    // Each check adds one line here, so a test can see which callback ran, in what order and with
    // which paths.
    static inline std::vector<std::string> calls;
    static inline int result = 1;
    static inline RecompLauncherCBiosVerify answer{};
    // Sets the next answer and forgets the earlier calls. Without it, calls and answers from the
    // last use would show up in the comparison.
    static void reset(int r, const RecompLauncherCBiosVerify& a)
    {
        calls.clear();
        result = r;
        answer = a;
    }
    static int verify(const char* path, RecompLauncherCBiosVerify* out)
    {
        calls.push_back(std::string("verify:") + path);
        // The caller has to clear the record before asking, so that a host which fills in only
        // some fields leaves the others at zero.
        for (size_t i = 0; i < sizeof *out; ++i)
            EXPECT_EQ(reinterpret_cast<const uint8_t*>(out)[i], 0) << "record not zeroed";
        *out = answer;
        return result;
    }
    // The context is read as a C string and put in front of the call, which shows that the pointer
    // registered with the callback is the one handed back.
    static int status(void* ctx, const char* bios, const char* game, RecompLauncherCBiosVerify* out)
    {
        calls.push_back(std::string(static_cast<const char*>(ctx)) + ":" + bios + "|" + game);
        *out = answer;
        return result;
    }
};

TEST(LauncherSettings, BiosStatusWithoutHostChecks)
{
    TempTree tree;
    Model m = offered_model();
    // bios_offered is still 0 here, and a model for which no BIOS choice applies must report the
    // BIOS as fine.
    launcher_model_refresh_bios_status(m.get());
    EXPECT_EQ(m->bios_ok, 1);  // no BIOS choice applies
    EXPECT_FALSE(launcher_model_bios_applies(m.get()));

    m->bios_offered = 1;
    // With the choice offered but no path set, the built-in BIOS is used and nothing counts as
    // missing.
    launcher_model_refresh_bios_status(m.get());
    EXPECT_EQ(m->bios_ok, 1);
    EXPECT_EQ(m->bios_needs_prepare, 0);
    EXPECT_STREQ(m->bios_status_text, "Using OpenBIOS.");
    EXPECT_FALSE(launcher_model_bios_missing(m.get()));

    // Sixteen arbitrary bytes are enough: without a host check, only the presence of a file
    // counts, not its size or content. A folder at that path reads as not found.
    const std::string file = tree.write("scph1001.bin", std::string(16, 'b'));
    const std::string folder = tree.cwd().string();
    struct Case {
        std::string path;
        int ok;
        const char* text;
    };
    for (const Case& c : {Case{file, 1, ""}, Case{file + ".missing", 0, "BIOS file not found."},
                          Case{folder, 0, "BIOS file not found."}}) {
        std::strcpy(m->settings.bios_path, c.path.c_str());
        launcher_model_refresh_bios_status(m.get());
        EXPECT_EQ(m->bios_ok, c.ok) << c.path;
        EXPECT_STREQ(m->bios_status_text, c.text) << c.path;
        EXPECT_EQ(launcher_model_bios_missing(m.get()), !c.ok) << c.path;
    }
}

TEST(LauncherSettings, BiosStatusFromTheHostsChecks)
{
    Model m = offered_model();
    m->bios_offered = 1;
    m->bios_verify = FakeBios::verify;

    // A host check that returns 0 gives the fixed failure text, because the zeroed record brings
    // no message of its own.
    FakeBios::reset(0, RecompLauncherCBiosVerify{});
    std::strcpy(m->settings.bios_path, "/b/retail.bin");
    launcher_model_refresh_bios_status(m.get());
    EXPECT_EQ(FakeBios::calls, std::vector<std::string>{"verify:/b/retail.bin"});
    EXPECT_EQ(m->bios_ok, 0);
    EXPECT_STREQ(m->bios_status_text, "BIOS verification failed.");

    RecompLauncherCBiosVerify a{};
    a.ok = 1;
    a.mismatch = 1;
    a.needs_prepare = 1;
    // Fills the message to the last byte with no terminator. The copy has to stop one character
    // short and terminate itself, hence the length of sizeof - 1 checked below.
    std::memset(a.message, 'x', sizeof a.message);  // unterminated
    FakeBios::reset(1, a);
    launcher_model_refresh_bios_status(m.get());
    EXPECT_EQ(m->bios_ok, 1);
    EXPECT_EQ(m->bios_mismatch, 1);
    EXPECT_EQ(m->bios_needs_prepare, 1);
    EXPECT_EQ(m->bios_not_needed, 0);
    EXPECT_EQ(std::strlen(m->bios_status_text), sizeof a.message - 1);

    // The built-in BIOS never needs preparing; without a message it reads as OpenBIOS unless the
    // game states a requirement.
    m->settings.bios_path[0] = '\0';
    a = RecompLauncherCBiosVerify{};
    a.ok = 1;
    // The same flag was honoured above for a chosen file, but with an empty path it has to be
    // dropped.
    a.needs_prepare = 1;
    FakeBios::reset(1, a);
    launcher_model_refresh_bios_status(m.get());
    EXPECT_EQ(m->bios_needs_prepare, 0);
    EXPECT_STREQ(m->bios_status_text, "Using OpenBIOS.");
    // Once the game states a requirement, the OpenBIOS text no longer fills in for a missing
    // message. A message from the host is still shown as it is.
    m->bios_requirement = "Needs a retail BIOS.";
    launcher_model_refresh_bios_status(m.get());
    EXPECT_STREQ(m->bios_status_text, "");
    std::strcpy(a.message, "Built-in BIOS");
    FakeBios::reset(1, a);
    launcher_model_refresh_bios_status(m.get());
    EXPECT_STREQ(m->bios_status_text, "Built-in BIOS");

    // The check that sees the game is preferred and gets its context and the game path.
    static char ctx[] = "ctx";
    // bios_verify stays installed on purpose. The recorded calls all begin with "ctx:" and none
    // with "verify:", so only the newer callback was asked.
    m->bios_status = FakeBios::status;
    m->bios_status_ctx = ctx;
    std::strcpy(m->settings.bios_path, "b.bin");
    FakeBios::reset(1, a);
    launcher_model_refresh_bios_status(m.get());
    // Before this the game path is empty, and the callback gets an empty string, which its string
    // building relies on. The second call shows that the path is read anew at each refresh.
    std::strcpy(m->rom_path, "/g/game.cue");
    launcher_model_refresh_bios_status(m.get());
    EXPECT_EQ(FakeBios::calls, (std::vector<std::string>{"ctx:b.bin|", "ctx:b.bin|/g/game.cue"}));
}

}  // namespace
