// Fast forward, load acceleration and movie skipping over scripted answers of the drive, the
// movie decoder and the clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "host/frame_pacing.h"
#include "host/host_state.h"
#include "host/mod_present.h"
#include "host/pause_loops.h"
#include "host/speed_controls.h"

namespace {

struct Fakes {
    int game_started = 1, loading = 0, cd_wait = 0, data_read = 0, xa = 0, boot_turbo = 0, netplay = 0;
    uint32_t mdec = 0;
    bool pad_hotkey = false;
    std::vector<double> waits;  // periods the pacer was asked to wait
    std::vector<std::pair<uint32_t, uint32_t>> half_writes;
    std::vector<std::pair<int, uint16_t>> pad_words;
    std::vector<std::string> osd;
    std::vector<std::vector<int>> notes;
    uint8_t movie_id = 0;
    uint64_t now_ms = 0;  // the performance counter, in milliseconds
};
Fakes f;

}  // namespace

extern "C" {
int __wrap_fntrace_is_game_started(void) { return f.game_started; }
int __wrap_cdrom_load_in_progress(void) { return f.loading; }
int __wrap_cdrom_savestate_cd_wait_active(void) { return f.cd_wait; }
int __wrap_cdrom_data_read_active(void) { return f.data_read; }
int __wrap_cdrom_xa_stream_active(void) { return f.xa; }
int __wrap_psx_bios_hle_boot_turbo_active(void) { return f.boot_turbo; }
int __wrap_psx_netplay_active(void) { return f.netplay; }
uint32_t __wrap_mdec_get_decode_count(void) { return f.mdec; }
uint32_t __wrap_psx_read_byte(uint32_t) { return f.movie_id; }
void __wrap_psx_host_write_half(uint32_t addr, uint32_t value) { f.half_writes.emplace_back(addr, value); }
void __wrap_sio_set_pad_state_slot(int port, uint16_t word) { f.pad_words.emplace_back(port, word); }
void __wrap_host_osd_push(const char* text, int) { f.osd.emplace_back(text); }
void __wrap_load_transition_note(int read, int load, int turbo, int run)
{
    f.notes.push_back({read, load, turbo, run});
}
uint64_t __wrap__Z16frame_pacer_waitP10FramePacerd(FramePacer*, double period_ms)
{
    f.waits.push_back(period_ms);
    return 0;
}
bool __wrap__Z20hotkey_shortcut_downii(int, int) { return f.pad_hotkey; }
uint64_t __wrap_SDL_GetPerformanceCounter(void) { return f.now_ms; }
uint64_t __wrap_SDL_GetPerformanceFrequency(void) { return 1000; }
}

namespace {

class SpeedControls : public ::testing::Test {
protected:
    FramePacer pacer;
    void SetUp() override
    {
        f = Fakes{};
        speed_controls_reset();
        g_turbo_loads_enabled = 1;
        g_turbo_load_release_frames = 6;
        g_turbo_load_wall_multiplier = 0;
        g_auto_skip_fmv = 1;
        g_fmv_skip_total_table = 0;
        g_fmv_skip_movie_id = 0;
        g_fmv_skip_end_total = 3;
        g_fmv_skip_no_xa = 0;
        g_fmv_skip_no_xa_hold = 4;
        g_manual_turbo_latched = 0;
        s_presentation_fast_forward = 0;
    }
    // The acceleration of each frame of a loading pattern ('L' loading, '.' not).
    static std::string run_loads(const char* pattern)
    {
        std::string out;
        for (const char* p = pattern; *p; ++p) {
            f.loading = *p == 'L';
            out += load_acceleration_step() ? 'A' : '-';
        }
        return out;
    }
};

TEST_F(SpeedControls, LoadAccelerationStartsOnTheFourthLoadingFrameAndIsReleasedAfter)
{
    const struct {
        const char* loads;
        const char* accel;
    } cases[] = {
        {"LL.LL.", "------"},
        {"LLLLLL", "---AAA"},
        {"LLLL........", "---AAAAAAA--"},  // six release frames after the load
        {"LLLL.L", "---AAA"},              // a load within the release keeps accelerating
        {"LLLL..LL", "---AAAAA"},
    };
    for (const auto& c : cases) {
        SetUp();
        EXPECT_EQ(run_loads(c.loads), c.accel) << c.loads;
    }
    // The savestate CD wait counts as loading; nothing counts before the game has started.
    SetUp();
    f.cd_wait = 1;
    EXPECT_EQ(run_loads("...."), "---A");
    SetUp();
    f.game_started = 0;
    EXPECT_EQ(run_loads("LLLLL"), "-----");
}

TEST_F(SpeedControls, LoadAccelerationIsOfflineOnlyAndBootTurboAlwaysAccelerates)
{
    g_turbo_loads_enabled = 0;
    EXPECT_EQ(run_loads("LLLLL"), "-----");
    SetUp();
    f.netplay = 1;
    EXPECT_EQ(run_loads("LLLLL"), "-----");
    SetUp();
    f.boot_turbo = 1;
    g_turbo_loads_enabled = 0;
    EXPECT_EQ(run_loads(".L."), "AAA");
}

TEST_F(SpeedControls, LoadTransitionsAreNotedEachFrame)
{
    f.data_read = 1;
    run_loads("LLLL.");
    ASSERT_EQ(f.notes.size(), 5u);
    EXPECT_EQ(f.notes[0], (std::vector<int>{1, 1, 0, 1}));
    EXPECT_EQ(f.notes[3], (std::vector<int>{1, 1, 1, 4}));
    EXPECT_EQ(f.notes[4], (std::vector<int>{1, 0, 1, 0}));
}

TEST_F(SpeedControls, LoadPacingPresentsOneFrameInThirty)
{
    g_turbo_load_wall_multiplier = 4;
    int presented = 0;
    for (int i = 0; i < 60; ++i) {
        bool paced = false;
        if (!load_acceleration_present_skip(&pacer, 16.0, &paced))
            ++presented;
        EXPECT_TRUE(paced);
    }
    EXPECT_EQ(presented, 2);
    EXPECT_EQ(g_turbo_loads_frames, 60u);
    ASSERT_EQ(f.waits.size(), 60u);
    EXPECT_DOUBLE_EQ(f.waits[0], 4.0);

    g_turbo_load_wall_multiplier = 0;  // uncapped: no wall pacing
    bool paced = false;
    load_acceleration_present_skip(&pacer, 16.0, &paced);
    EXPECT_FALSE(paced);
    EXPECT_EQ(f.waits.size(), 60u);
}

TEST_F(SpeedControls, MovieWithXaKeepsBeingSkippedForFourFramesAfterItsLastDecode)
{
    g_fmv_skip_total_table = 0x80100000;
    g_fmv_skip_movie_id = 0x80100100;
    f.movie_id = 5;
    f.xa = 1;
    std::string fired;
    for (int frame = 0; frame < 8; ++frame) {
        if (frame < 3)
            ++f.mdec;  // a new decode in each of the first three frames
        fired += movie_skip_step() ? 'S' : '-';
    }
    EXPECT_EQ(fired, "SSSSSS--");
    ASSERT_EQ(f.half_writes.size(), 6u);
    EXPECT_EQ(f.half_writes[0], (std::pair<uint32_t, uint32_t>{0x80100000 + 2 * 5, 3}));
    EXPECT_TRUE(f.pad_words.empty());
}

TEST_F(SpeedControls, MovieWithoutATableHoldsStartOnPlayerOne)
{
    f.xa = 1;
    ++f.mdec;
    EXPECT_TRUE(movie_skip_step());
    ASSERT_EQ(f.pad_words.size(), 1u);
    EXPECT_EQ(f.pad_words[0], (std::pair<int, uint16_t>{0, 0xFFF7}));
    EXPECT_TRUE(f.half_writes.empty());
}

TEST_F(SpeedControls, MoviesWithoutXaOnlyWhenAskedAndNeverOnline)
{
    ++f.mdec;
    EXPECT_FALSE(movie_skip_step()) << "no XA audio and no_xa off";

    SetUp();
    g_fmv_skip_no_xa = 1;
    g_fmv_skip_no_xa_hold = 6;
    std::string fired;
    for (int frame = 0; frame < 8; ++frame) {
        if (frame == 0)
            ++f.mdec;
        fired += movie_skip_step() ? 'S' : '-';
    }
    EXPECT_EQ(fired, "SSSSSS--");

    SetUp();
    f.xa = 1;
    f.netplay = 1;
    ++f.mdec;
    EXPECT_FALSE(movie_skip_step());
    SetUp();
    g_auto_skip_fmv = 0;
    f.xa = 1;
    ++f.mdec;
    EXPECT_FALSE(movie_skip_step());

    SetUp();
    int presented = 0;
    for (int i = 0; i < 30; ++i)
        presented += movie_skip_present_skip() ? 0 : 1;
    EXPECT_EQ(presented, 1);
}

TEST_F(SpeedControls, ManualFastForwardPacingAndPresentTable)
{
    const struct {
        const char* speed;
        double wait;   // period fraction, 0: no wait
        int shown;     // frames presented of 8
    } cases[] = {
        {"3", 16.0 / 3, 4}, {"", 4.0, 4},   {"00", 4.0, 4}, {"1", 4.0, 4},  {"17", 4.0, 4},
        {"abc", 4.0, 4},    {"5", 3.2, 2},  {"max", 0, 2},  {"0", 0, 2},    {"16", 1.0, 2},
    };
    for (const auto& c : cases) {
        SetUp();
        setenv("PSX_FAST_FORWARD_SPEED", c.speed, 1);
        pause_loops_reset_env_cache();
        g_manual_turbo_latched = 1;
        int shown = 0;
        for (int i = 0; i < 8; ++i) {
            bool paced = false;
            f.now_ms += 16;  // a host no faster than the console: nothing held back by the wall clock
            const FastForwardStep s = manual_fast_forward_step(&pacer, 16.0, &paced);
            ASSERT_NE(s, FF_NOT_HELD);
            shown += s == FF_PRESENT;
            // Uncapped frames count as paced too, or the offline pacer would cap them.
            EXPECT_TRUE(paced) << c.speed;
        }
        EXPECT_EQ(shown, c.shown) << c.speed;
        EXPECT_EQ(s_presentation_fast_forward, 1);
        if (c.wait > 0) {
            ASSERT_EQ(f.waits.size(), 8u) << c.speed;
            EXPECT_DOUBLE_EQ(f.waits[0], c.wait) << c.speed;
        } else {
            EXPECT_TRUE(f.waits.empty()) << c.speed;
        }
        EXPECT_TRUE(f.osd.empty()) << "a latched fast forward announced itself when latched";
    }
    unsetenv("PSX_FAST_FORWARD_SPEED");
    pause_loops_reset_env_cache();
}

TEST_F(SpeedControls, UncappedFastForwardPresentsAtMostOneADisplayRefresh)
{
    // 16 ms frame periods; the host makes each frame in `frame_ms` of wall time.
    struct Case {
        const char* speed;
        uint64_t frame_ms;
        double refresh_hz;  // of the display, 0 unknown
        std::string shown;  // 'P' presented, '.' not, frame by frame
    } cases[] = {
        {"max", 8, 0, "...P...P...P...P...P...P"},  // slower than four frames a period: one in four
        {"max", 4, 0, "...P...P...P...P...P...P"},  // exactly one a period
        {"max", 3, 0, "...P.....P....P....P....."},  // the picked frame waits for the next period
        {"max", 1, 0, "...P...............P...............P"},
        {"max", 1, 125, "...P.......P.......P.......P"},  // a faster display shows more
        {"max", 1, 1000, "...P...P...P...P"},
        {"16", 1, 0, "...P...P...P...P...P"},  // a capped speed keeps its count (its pacer waits)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.speed) + " at " + std::to_string(c.frame_ms) + " ms");
        SetUp();
        setenv("PSX_FAST_FORWARD_SPEED", c.speed, 1);
        pause_loops_reset_env_cache();
        f.pad_hotkey = true;
        f.now_ms = 1000;
        g_host_refresh_hz = c.refresh_hz;
        std::string shown;
        for (size_t i = 0; i < c.shown.size(); ++i) {
            bool paced = false;
            shown += manual_fast_forward_step(&pacer, 16.0, &paced) == FF_PRESENT ? 'P' : '.';
            f.now_ms += c.frame_ms;
        }
        EXPECT_EQ(shown, c.shown);
    }
    g_host_refresh_hz = 0;
    // A new hold presents its fourth frame at once, whatever the last hold presented.
    SetUp();
    setenv("PSX_FAST_FORWARD_SPEED", "max", 1);
    pause_loops_reset_env_cache();
    bool paced = false;
    std::string shown;
    for (int hold = 0; hold < 2; ++hold) {
        f.pad_hotkey = true;
        for (int i = 0; i < 4; ++i)
            shown += manual_fast_forward_step(&pacer, 16.0, &paced) == FF_PRESENT ? 'P' : '.';
        f.pad_hotkey = false;
        EXPECT_EQ(manual_fast_forward_step(&pacer, 16.0, &paced), FF_NOT_HELD);
    }
    EXPECT_EQ(shown, "...P...P");
    unsetenv("PSX_FAST_FORWARD_SPEED");
    pause_loops_reset_env_cache();
}

TEST_F(SpeedControls, FastForwardSaysTheSpeedItReachesWhenShort)
{
    // Frames of 16 ms at the console's rate; the host runs each in `frame_ms` of wall time.
    struct Case {
        const char* speed;
        uint64_t frame_ms;
        std::vector<std::string> osd;
    } cases[] = {
        {"4", 8, {"Fast forward: 4x", "Fast forward: reaches 2.0x"}},  // half the asked speed
        {"4", 4, {"Fast forward: 4x"}},                                 // reached: nothing more to say
        {"max", 5, {"Fast forward: max", "Fast forward: reaches 3.2x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        SetUp();
        setenv("PSX_FAST_FORWARD_SPEED", c.speed, 1);
        pause_loops_reset_env_cache();
        f.pad_hotkey = true;
        bool paced = false;
        for (int i = 0; i < 600; ++i) {  // well past a second: told once
            manual_fast_forward_step(&pacer, 16.0, &paced);
            f.now_ms += c.frame_ms;
        }
        EXPECT_EQ(f.osd, c.osd);
    }
    unsetenv("PSX_FAST_FORWARD_SPEED");
    pause_loops_reset_env_cache();
}

TEST_F(SpeedControls, HeldFastForwardAnnouncesItselfOncePerHold)
{
    setenv("PSX_FAST_FORWARD_SPEED", "3", 1);
    pause_loops_reset_env_cache();
    bool paced = false;
    EXPECT_EQ(manual_fast_forward_step(&pacer, 16.0, &paced), FF_NOT_HELD);
    f.pad_hotkey = true;
    manual_fast_forward_step(&pacer, 16.0, &paced);
    manual_fast_forward_step(&pacer, 16.0, &paced);
    EXPECT_EQ(f.osd, (std::vector<std::string>{"Fast forward: 3x"}));
    f.pad_hotkey = false;
    EXPECT_EQ(manual_fast_forward_step(&pacer, 16.0, &paced), FF_NOT_HELD);
    f.pad_hotkey = true;
    // A new hold starts its skip count afresh: its first frame is skipped, the second shown.
    EXPECT_EQ(manual_fast_forward_step(&pacer, 16.0, &paced), FF_SKIP);
    EXPECT_EQ(manual_fast_forward_step(&pacer, 16.0, &paced), FF_PRESENT);
    EXPECT_EQ(f.osd.size(), 2u);
    unsetenv("PSX_FAST_FORWARD_SPEED");
    pause_loops_reset_env_cache();
}

}  // namespace
