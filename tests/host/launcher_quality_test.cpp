// Graphics presets between the launcher's settings record and the host's video state.
#include "host/launcher_adapter.h"

#include "host/host_state.h"
#include "host/session.h"
#include "host/video_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

namespace {

// fps is both the rate and the switch: 0 leaves frame interpolation off, 60 turns it on at 60.
// Fields not named here keep the defaults of QualityPreset.
VelmoraV4::QualityPreset preset(const char* name, int scale, int lines, int texfilter, bool aa, bool dynres,
                                int fps)
{
    VelmoraV4::QualityPreset p;
    p.name = name;
    p.runtime.supersampling = scale;
    p.runtime.internal_resolution = lines;
    p.runtime.texture_filtering = texfilter;
    p.runtime.antialiasing = aa;
    p.runtime.dynamic_resolution = dynres;
    p.runtime.dynamic_resolution_min = 480;
    p.runtime.fmv_filter = 2;
    p.runtime.render_thread = true;
    p.runtime.frame_interpolation = fps > 0;
    p.runtime.frame_interpolation_fps = fps;
    p.runtime.geometry_correction = true;
    p.keys = {"texture_filtering", "antialiasing"};
    return p;
}

class LauncherQualityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_quality_presets = {preset("low", 1, 0, 0, false, false, 0), preset("high", 4, 0, 3, true, false, 60),
                             preset("ultra", 6, 1440, 3, true, true, 120)};
        // One bit per host preset ID, while the list holds just the offered presets in ID order.
        // 0b1101 offers IDs 0, 2 and 3, so "high" has ID 2 but sits at place 1. The launcher's
        // numbers are one higher again: 1, 3 and 4.
        g_quality_offered = 0b1101;
        g_quality = psxq::Decision{};
        g_quality.preset = 0;
        g_quality.base = 0;
        g_quality_keys = {"texture_filtering", "antialiasing"};
        g_quality_edit = psxq::kNoEdit;
        g_quality_picked = -1;
        g_quality_display_h = 1080;
        g_video_ref_lines = 240;
        // -1 leaves dynamic resolution to the preset. The apply test sets 1 with a minimum of 720
        // to see the environment override both fields.
        g_video_dynres_env = -1;
        g_video_dynres_min_env = 0;
        g_video_scale = 1;
        g_video_internal_res = 0;
        g_video_texfilter = 0;
    }
    // Withdraws the presets, so a test that runs later in the same process finds none offered.
    void TearDown() override
    {
        g_quality_presets.clear();
        g_quality_offered = 0;
        g_quality = psxq::Decision{};
    }
};

TEST_F(LauncherQualityTest, PresetsAreFoundByName)
{
    EXPECT_EQ(quality_preset_for(0), &g_quality_presets[0]);
    EXPECT_EQ(quality_preset_for(2), &g_quality_presets[1]);
    EXPECT_EQ(quality_preset_for(3), &g_quality_presets[2]);
    // Bit 1 is clear in the mask and bit 4 lies beyond its set bits. -1 and 99 are not valid shift
    // counts for a 32-bit mask, so the lookup has to refuse them before it shifts.
    for (int missing : {1, 4, -1, 99})
        EXPECT_EQ(quality_preset_for(missing), nullptr) << missing;
    psxq::Rows rows;
    EXPECT_FALSE(quality_preset_rows(1, &rows));
    ASSERT_TRUE(quality_preset_rows(2, &rows));
    EXPECT_EQ(rows.texture_filtering, 3);
    // The preset stores 2 for this filter and the row shows 3, because the launcher's row counts
    // one higher.
    EXPECT_EQ(rows.fmv_filter, 3);
    EXPECT_EQ(rows.frame_interpolation_fps, 60);
}

// Every byte of the record outside the preset's fourteen fields stays as it was.
TEST_F(LauncherQualityTest, ApplyWritesOnlyThePresetsFields)
{
    // preset is the launcher's number, so 3 means host ID 2, "high". The last case is "low": at 1x
    // the record receives 1 as its internal resolution, not the product of 240 lines.
    const struct {
        int preset;
        int lines;  // written as internal_resolution
        int scale;
        int dynres, dynres_min;
        int dynres_env, dynres_min_env;
    } cases[] = {
        {3, 960, 4, 0, 480, -1, 0},     // lines derived from 4x over 240 lines
        {4, 1440, 6, 1, 480, -1, 0},    // lines given
        {3, 960, 4, 1, 720, 1, 720},    // the environment's dynamic resolution wins
        {1, 1, 1, 0, 480, -1, 0},
    };
    using S = RecompLauncherCSettings;
    const size_t offsets[] = {
        offsetof(S, texture_filter),       offsetof(S, fmv_filter),          offsetof(S, antialiasing),
        offsetof(S, dynamic_resolution),   offsetof(S, dynamic_resolution_min), offsetof(S, render_thread),
        offsetof(S, present_thread),       offsetof(S, frame_generation),    offsetof(S, geometry_correction),
        offsetof(S, perspective_textures), offsetof(S, frame_interp),        offsetof(S, interp_fps),
        offsetof(S, internal_resolution),  offsetof(S, supersampling),
    };
    for (const auto& c : cases) {
        g_video_dynres_env = c.dynres_env;
        g_video_dynres_min_env = c.dynres_min_env;
        RecompLauncherCSettings before;
        // With 0xA5 in every byte, a field that was skipped cannot pass for one of the small
        // values expected below.
        std::memset(&before, 0xA5, sizeof before);
        RecompLauncherCSettings s = before;
        ASSERT_EQ(quality_launcher_apply(c.preset, &s), 1080) << c.preset;
        EXPECT_EQ(s.internal_resolution, c.lines) << c.preset;
        EXPECT_EQ(s.supersampling, c.scale) << c.preset;
        EXPECT_EQ(s.dynamic_resolution, c.dynres) << c.preset;
        EXPECT_EQ(s.dynamic_resolution_min, c.dynres_min) << c.preset;
        EXPECT_EQ(s.render_thread, 1);
        EXPECT_EQ(s.geometry_correction, 1);
        // preset() never sets this field, so reading 0 instead of the fill pattern shows that
        // apply writes it all the same.
        EXPECT_EQ(s.present_thread, 0);
        const auto* a = reinterpret_cast<const unsigned char*>(&before);
        const auto* b = reinterpret_cast<const unsigned char*>(&s);
        for (size_t i = 0; i < sizeof s; ++i) {
            // A byte is governed when it falls inside the int that starts at a listed offset. A
            // preset field added to the record needs its offset in the list, or its bytes count as
            // a stray write.
            const bool governed = std::any_of(std::begin(offsets), std::end(offsets),
                                              [i](size_t o) { return i >= o && i < o + sizeof(int); });
            if (!governed) {
                ASSERT_EQ(a[i], b[i]) << "byte " << i << " of preset " << c.preset;
            }
        }
    }

    RecompLauncherCSettings s;
    std::memset(&s, 0xA5, sizeof s);
    const RecompLauncherCSettings untouched = s;
    // 0 names no preset, 2 is host ID 1, which is not offered, and 5 is the number of a custom
    // edit. Each returns 0 and leaves the record as it was.
    for (int missing : {0, 2, 5})
        EXPECT_EQ(quality_launcher_apply(missing, &s), 0) << missing;
    EXPECT_EQ(std::memcmp(&s, &untouched, sizeof s), 0);
    EXPECT_EQ(quality_launcher_apply(3, nullptr), 0);
}

TEST_F(LauncherQualityTest, TakingAPickedPresetAppliesItToTheHost)
{
    RecompLauncherCSettings s{};
    ASSERT_NE(quality_launcher_apply(3, &s), 0);
    s.quality_preset = 3;

    // Recorded only.
    quality_take_launcher(&s, nullptr, false);
    EXPECT_EQ(g_quality_edit, psxq::kPresetChosen);
    EXPECT_EQ(g_quality_picked, 2);
    // With false as the last argument the choice is noted, but the scale stays at 1 although the
    // record asks for 4.
    EXPECT_EQ(g_video_scale, 1);

    g_quality_edit = psxq::kNoEdit;
    testing::internal::CaptureStdout();
    quality_take_launcher(&s, nullptr, true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "velmora: graphics preset high\n");
    EXPECT_EQ(g_quality_picked, 2);
    EXPECT_EQ(g_video_scale, 4);
    EXPECT_EQ(g_video_texfilter, 3);
    EXPECT_EQ(g_frame_interpolation_fps, 60);

    // The preset in force again: nothing to do.
    g_quality.preset = 2;
    g_quality_edit = psxq::kNoEdit;
    // Putting the scale back to 1 makes a second application visible, since it would raise it to 4
    // again.
    g_video_scale = 1;
    quality_take_launcher(&s, nullptr, true);
    EXPECT_EQ(g_quality_edit, psxq::kNoEdit);
    EXPECT_EQ(g_video_scale, 1);

    // Presets switched off: the choice is not looked at.
    g_quality.preset = 0;
    g_quality_offered = 0;
    quality_take_launcher(&s, nullptr, true);
    EXPECT_EQ(g_quality_edit, psxq::kNoEdit);
    quality_take_launcher(nullptr, nullptr, true);
}

TEST_F(LauncherQualityTest, ACustomEditKeepsItsBasePreset)
{
    RecompLauncherCSettings s{};
    ASSERT_NE(quality_launcher_apply(4, &s), 0);
    s.texture_filter = 1;  // a governed row edited by hand
    s.quality_preset = 5;
    s.quality_base_preset = 4;
    testing::internal::CaptureStdout();
    quality_take_launcher(&s, nullptr, true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(g_quality_edit, psxq::kCustomEdit);
    // The base goes from 0 to 3, the host ID behind launcher number 4. Only a picked preset prints
    // its name, so a custom edit leaves stdout empty.
    EXPECT_EQ(g_quality.base, 3);
    // The base changed, so its values are the host's now; the player's own rows come later.
    EXPECT_EQ(g_video_internal_res, 1440);
    EXPECT_EQ(g_video_scale, 6);
}

TEST_F(LauncherQualityTest, RedetectionWithoutADisplayStillDecides)
{
    const char* before = std::getenv("SDL_VIDEODRIVER");
    // The text is copied because setenv may invalidate the pointer from getenv. After that the
    // pointer only tells whether the variable was set at all.
    const std::string saved = before ? before : "";
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    char name[128] = "x";
    EXPECT_EQ(quality_gl_probe(name, sizeof name), 0);
    const int picked = quality_launcher_redetect();
    // The driver is restored before the assertions, since a failing ASSERT returns at once and
    // would leave "offscreen" to later tests.
    if (before)
        setenv("SDL_VIDEODRIVER", saved.c_str(), 1);
    else
        unsetenv("SDL_VIDEODRIVER");
    // The range is asserted first so that the shift by picked - 1 is valid.
    ASSERT_GE(picked, 1);
    ASSERT_LE(picked, 4);
    EXPECT_TRUE(g_quality_offered & (1u << (picked - 1)));
    EXPECT_EQ(g_quality.detected, picked - 1);
    EXPECT_FALSE(g_quality.summary.empty());

    // The launcher's texts follow the detection.
    RecompLauncherCGameInfo gi{};
    ae_fill_psx_launcher_game_info(&gi, nullptr, nullptr, 1, false, false, false, 0, nullptr, 0, 0);
    EXPECT_EQ(gi.quality_detected, picked);
    // The launcher's copy holds at most 255 characters of the summary, so a longer one is compared
    // by its start.
    EXPECT_EQ(std::string(gi.quality_summary), g_quality.summary.substr(0, 255));
}

}  // namespace
