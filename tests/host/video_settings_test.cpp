// Live video settings: what applies at once, what netplay holds back, what needs a restart, and
// what reaches settings.toml; the bad values of the menu; the telemetry record.
#include "../temp_dir.h"
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "config/user_settings.h"
#include "host/host_frame.h"
#include "host/host_state.h"
#include "host/session.h"
#include "host/video_settings.h"
#include "psx/host_shell.h"

namespace fs = std::filesystem;

namespace {
// Netplay state the code under test sees: 0 means offline, 1 means a session is running. SetUp
// clears it, so a test sets it after SetUp.
int s_fake_netplay = 0;
}
// The __wrap_ prefix is the linker's --wrap convention: calls to psx_netplay_active land here. The
// unnamed namespace is closed around it because a function inside would get internal linkage and
// the linker could not bind to it.
extern "C" int __wrap_psx_netplay_active(void) { return s_fake_netplay; }
namespace {
std::vector<std::string> s_osd;
}
// Records each on-screen message instead of showing it, so a test can compare the whole list. A
// null text is stored as an empty string, since building a std::string from null is undefined.
extern "C" void __wrap_host_osd_push(const char* text, int) { s_osd.push_back(text ? text : ""); }

namespace {

class VideoSettings : public ::testing::Test {
protected:
    TempDir dir;
    fs::path settings;

    // Table tests also call this by hand before each row, so it has to reset every global that a
    // row can change, not only those that differ at program start.
    void SetUp() override
    {
        s_fake_netplay = 0;
        s_osd.clear();
        g_sw.window = nullptr;
        psx_window_fullscreen_reset();
        g_video_texfilter = 1;
        g_video_fmv_filter = 1;
        g_video_scanlines = 0;
        g_video_scanline_strength = 0.5f;
        g_video_aa = 1;
        g_video_dynres = 0;
        g_frame_generation = 0;
        g_video_renderer = 1;
        g_video_internal_res = 720;
        g_video_scale = 3;
        g_render_thread = 0;
        g_present_thread = 0;
        // Drops the boot snapshot, so the next current() takes a new one from the values set
        // above. Restart needs are judged against that snapshot.
        g_video_boot_valid = 0;
        settings = dir.path / "settings.toml";
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // anything loads it. The netplay entry belongs to another part of the settings and shows
        // whether a save preserves it.
        std::ofstream(settings) << "[netplay]\nplayer_name = \"kept\"\n";
        g_overlay_settings_path = settings.string();
    }
    void TearDown() override { g_overlay_settings_path.clear(); }

    static PsxHostVideoSettings current()
    {
        PsxHostVideoSettings s{};
        psx_video_current(&s);
        return s;
    }
};

TEST_F(VideoSettings, CurrentReadsTheHostValuesInTheSharedOrder)
{
    const PsxHostVideoSettings s = current();
    // Walks the struct as a flat run of 13 integers, which pins the field order. The strength
    // global 0.5 appears as 50, a percentage. The size check below rules out padding or an added
    // field.
    const int32_t* v = &s.fullscreen;
    const int32_t expected[13] = {0, 1, 1, 0, 50, 1, 0, 0, 1, 720, 3, 0, 0};
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(v[i], expected[i]) << "field " << i;
    EXPECT_EQ(sizeof(PsxHostVideoSettings), 13 * sizeof(int32_t));
    EXPECT_EQ(g_video_boot_valid, 1) << "the first read takes the boot snapshot";
}

TEST_F(VideoSettings, ApplyLiveTable)
{
    struct Case {
        const char* name;
        int netplay;
        void (*change)(PsxHostVideoSettings&);
        // Bits that add up: 1 for the renderer, 2 for internal resolution or supersampling, 4 for
        // a render or present thread change, 8 for a value held back by netplay. Present thread
        // plus renderer gives 4 + 1 = 5.
        uint32_t result;
        int texfilter_after;  // host value after the apply
        int scanlines_after;
    };
    const Case cases[] = {
        {"renderer only", 0, [](PsxHostVideoSettings& r) { r.renderer = 0; }, 1, 1, 0},
        {"internal resolution", 0, [](PsxHostVideoSettings& r) { r.internal_resolution = 1080; }, 2, 1, 0},
        {"supersampling", 0, [](PsxHostVideoSettings& r) { r.supersampling = 2; }, 2, 1, 0},
        {"render thread", 0, [](PsxHostVideoSettings& r) { r.render_thread = 1; }, 4, 1, 0},
        {"present thread and renderer", 0,
         [](PsxHostVideoSettings& r) {
             r.present_thread = 1;
             r.renderer = 0;
         },
         5, 1, 0},
        {"texture filter offline", 0, [](PsxHostVideoSettings& r) { r.texture_filter = 3; }, 0, 3, 0},
        {"texture filter and scanlines in netplay", 1,
         [](PsxHostVideoSettings& r) {
             // The filter is held, so its global stays 1 and bit 8 is reported, while scanlines in
             // the same request switch at once. The file still gets filter 3.
             r.texture_filter = 3;
             r.scanlines = 1;
         },
         8, 1, 1},
        {"renderer only in netplay", 1, [](PsxHostVideoSettings& r) { r.renderer = 0; }, 1, 1, 0},
        {"scanlines and anti-aliasing in netplay", 1,
         [](PsxHostVideoSettings& r) {
             r.scanlines = 1;
             r.antialiasing = 0;
         },
         0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Read before the change and the apply, so the snapshot holds the boot values and the
        // request differs only in what the row alters.
        PsxHostVideoSettings r = current();
        c.change(r);
        s_fake_netplay = c.netplay;
        EXPECT_EQ(psx_video_apply_live(&r), c.result);
        EXPECT_EQ(g_video_texfilter, c.texfilter_after);
        EXPECT_EQ(g_video_scanlines, c.scanlines_after);

        // Held and restart values are saved too, so they apply at the next start; the file keeps
        // what the menu does not own.
        const VelmoraV4::UserSettings saved = VelmoraV4::load_user_settings(settings);
        ASSERT_FALSE(saved.syntax_error);
        EXPECT_TRUE(saved.has_renderer);
        EXPECT_EQ(saved.renderer, r.renderer);
        EXPECT_EQ(saved.texture_filtering, r.texture_filter);
        EXPECT_EQ(saved.scanlines, r.scanlines != 0);
        EXPECT_EQ(saved.internal_resolution, r.internal_resolution);
        EXPECT_EQ(saved.supersampling, r.supersampling);
        EXPECT_EQ(saved.render_thread, r.render_thread != 0);
        EXPECT_EQ(saved.present_thread, r.present_thread != 0);
        // The menu works in whole percent and the file in fractions: 50 is saved as 0.5.
        EXPECT_DOUBLE_EQ(saved.scanline_strength, r.scanline_strength / 100.0);
        EXPECT_EQ(saved.player_name, "kept");
    }
}

TEST_F(VideoSettings, AFullscreenChangeTheWindowRefusesIsReportedAndNotRecorded)
{
    // No window to switch: the change fails as a refused SDL step does.
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        SetUp();
        PsxHostVideoSettings r = current();
        r.fullscreen = mode;
        // A second, valid change in the same request shows that the refused mode does not abort
        // the rest.
        r.scanlines = 1;
        psx_video_apply_live(&r);
        EXPECT_EQ(psx_window_fullscreen_mode(), 0);
        EXPECT_EQ(s_osd, std::vector<std::string>{"Fullscreen change failed"});
        EXPECT_EQ(current().fullscreen, 0);
        const VelmoraV4::UserSettings saved = VelmoraV4::load_user_settings(settings);
        ASSERT_FALSE(saved.syntax_error);
        EXPECT_EQ(saved.fullscreen, 0) << "the mode the window kept is the one saved";
        EXPECT_TRUE(saved.scanlines) << "the rest of the change still applies and is saved";
    }
}

TEST_F(VideoSettings, RestartNeedsAreJudgedAgainstTheBootSnapshot)
{
    PsxHostVideoSettings r = current();
    r.renderer = 0;
    EXPECT_EQ(psx_video_apply_live(&r), 1u);
    // The renderer does not change live, so asking again still reports the restart.
    PsxHostVideoSettings again = current();
    again.antialiasing = 0;
    again.renderer = 0;
    EXPECT_EQ(psx_video_apply_live(&again), 1u);
    EXPECT_EQ(g_video_aa, 0);
    // Going back to the boot renderer clears the need.
    again.renderer = 1;
    // Renderer 1 matches the snapshot, so the result is 0 even though the two earlier applies
    // asked for 0. The comparison is not with the last request.
    EXPECT_EQ(psx_video_apply_live(&again), 0u);
}

TEST_F(VideoSettings, BadMenuValues)
{
    EXPECT_EQ(psx_video_apply_live(nullptr), 0u);

    PsxHostVideoSettings r = current();
    r.scanlines = 1;
    r.scanline_strength = 150;
    // Bad values are handled differently: the strength keeps its old value, while the filter drops
    // to 0 instead of staying at 1. The checks below show 3 accepted and 4 and -1 mapped to 0.
    r.texture_filter = 5;
    psx_video_apply_live(&r);
    EXPECT_EQ(g_video_scanlines, 1) << "the overlay still switches";
    EXPECT_FLOAT_EQ(g_video_scanline_strength, 0.5f) << "an out-of-range strength keeps the old one";
    EXPECT_EQ(g_video_texfilter, 0) << "an unknown filter becomes nearest";

    EXPECT_EQ(psx_texture_filter_value(3), 3);
    EXPECT_EQ(psx_texture_filter_value(4), 0);
    EXPECT_EQ(psx_texture_filter_value(-1), 0);

    // Without a window every mode change is refused and the recorded mode stays.
    EXPECT_EQ(psx_window_fullscreen_set(nullptr, 1), -1);
    EXPECT_EQ(psx_window_fullscreen_mode(), 0);
}

TEST_F(VideoSettings, AnUnreadableSettingsFileIsLeftAlone)
{
    // An unclosed table header and a missing value make this invalid TOML. Saving over it would
    // lose the user's text, so it must come back byte for byte.
    std::ofstream(settings, std::ios::trunc) << "[video\nrenderer = ";
    PsxHostVideoSettings r = current();
    r.antialiasing = 0;
    psx_video_apply_live(&r);
    EXPECT_EQ(g_video_aa, 0) << "the live change still applies";
    std::ifstream in(settings);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "[video\nrenderer = ");
}

TEST_F(VideoSettings, DebugEntryPoints)
{
    // Any nonzero request is stored as 1, as 7 shows.
    EXPECT_EQ(psx_smooth_60fps_set(7), 1);
    EXPECT_EQ(g_smooth_60fps, 1);
    EXPECT_EQ(psx_smooth_60fps_set(0), 0);

    psx_video_set_scanlines(1, 0.25f);
    float s = 0;
    EXPECT_EQ(psx_video_get_scanlines(&s), 1);
    EXPECT_FLOAT_EQ(s, 0.25f);
    // NaN is rejected as a strength, yet the switch to off still takes effect, so 0.25 survives.
    psx_video_set_scanlines(0, NAN);
    EXPECT_EQ(psx_video_get_scanlines(&s), 0);
    EXPECT_FLOAT_EQ(s, 0.25f);

    EXPECT_EQ(psx_debug_window_size(640, 480), 0) << "no window";

    char text[64];
    EXPECT_EQ(psx_debug_toggle_key("F1", text, int(sizeof text)), 0);
    EXPECT_STREQ(text, "unavailable (debug tools not built)");

    // The sizes start at -1 so that a 0 afterwards proves the call wrote them. Outputs the caller
    // does not want may be null.
    int preset = -5, lines = 0, w = -1, px_h = -1;
    g_video_internal_res_env = 0;
    psx_video_resolution_info(&preset, &lines, nullptr, nullptr, &w, nullptr, nullptr, &px_h);
    EXPECT_EQ(preset, 720);
    EXPECT_EQ(lines, g_video_ref_lines);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(px_h, 0);

    PsxVideoConfigTelemetry t{};
    g_video_aspect_num = 16;
    g_video_aspect_den = 9;
    psx_video_config_telemetry(&t);
    EXPECT_EQ(t.internal_resolution, 720);
    EXPECT_EQ(t.stretched, 1);
    // The record is reused, so the second call must overwrite the 1 left by 16:9 with 0 for 4:3.
    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
    psx_video_config_telemetry(&t);
    EXPECT_EQ(t.stretched, 0);
}

// Relies on process-wide telemetry state, so it must run before any other test that composes a
// frame.
TEST(VideoTelemetry, SnapshotIsEmptyBeforeAnyComposeThenConsistent)
{
    PsxVideoTelemetrySnapshot s;
    psx_video_telemetry_snapshot(&s);
    EXPECT_EQ(s.valid, 0u);
    EXPECT_EQ(s.mode, 0);
    EXPECT_EQ(s.sizes[5], 0);

    psx_video_telemetry_compose(2, 3, 320, 240, 1280, 960, 1280, 960);
    // Of the three calls only the negative one returns 0. They leave presents at 1 and errors at
    // 1, so not each call adds to a count.
    EXPECT_EQ(psx_video_telemetry_present(1), 1);
    EXPECT_EQ(psx_video_telemetry_present(0), 1);
    EXPECT_EQ(psx_video_telemetry_present(-1), 0);
    psx_video_telemetry_snapshot(&s);
    EXPECT_EQ(s.valid, 1u);
    EXPECT_EQ(s.mode, 2);
    EXPECT_EQ(s.out_scale, 3);
    EXPECT_EQ(s.sizes[0], 320);
    EXPECT_EQ(s.sizes[5], 960);
    EXPECT_EQ(s.presents, 1u);
    EXPECT_EQ(s.errors, 1u);
    EXPECT_EQ(s.status_available, 0u);
}

// A writer on another thread composes pairs of equal values; a reader never sees a mixed pair.
TEST(VideoTelemetry, ReadersNeverSeeATornComposition)
{
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    std::thread writer([&] {
        // Cycles i through 1 to 1000, since 1000 % 1000 + 1 is 1 again. The scale and all six
        // sizes get the same i, so any difference within a snapshot means two compositions were
        // mixed.
        for (int i = 1; !stop.load(); i = i % 1000 + 1) {
            psx_video_telemetry_compose(1, i, i, i, i, i, i, i);
            written.fetch_add(1);
        }
    });
    while (written.load() == 0)
        std::this_thread::yield();
    int valid = 0;
    // Takes at least 20000 snapshots and goes on until one was usable, so the test cannot pass
    // without having compared anything.
    for (int n = 0; n < 20000 || valid == 0; ++n) {
        PsxVideoTelemetrySnapshot s;
        psx_video_telemetry_snapshot(&s);
        // Skips a composition left by an earlier test, such as the mode 2 one above, whose sizes
        // differ from its scale.
        if (!s.valid || s.mode != 1)
            continue;
        ++valid;
        for (int k = 0; k < 6; ++k)
            ASSERT_EQ(s.sizes[k], s.out_scale);
    }
    stop = true;
    // The writer holds references to stop and written, so it must end before they go out of scope.
    // Destroying a thread that is still joinable would terminate the program.
    writer.join();
    EXPECT_GT(valid, 0);
}

}  // namespace
