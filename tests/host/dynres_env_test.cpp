// PSX_DYNRES_FORCE and PSX_DYNRES_TRACE: the switches are read once per process, so this process
// sets both before anything reads them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dynres_fakes.h"
#include "host/dynres.h"
#include "host/host_state.h"
#include "host/session.h"

namespace {

// The process ID keeps test processes that run at the same time out of each other's folder.
const std::string kDir = ::testing::TempDir() + "dynres_env_" + std::to_string(getpid());
// The sub folder is deliberately not created at start-up. Opening the trace fails until the second
// test makes the folder.
const std::string kTrace = kDir + "/sub/trace.csv";

// Runs during static initialisation, ahead of every test body. It must stay below kDir and kTrace,
// because variables in one source file are initialised in order and the lambda uses both strings.
const bool kEnvSet = [] {
    std::filesystem::create_directories(kDir);
    setenv("PSX_DYNRES_FORCE", "2", 1);
    setenv("PSX_DYNRES_TRACE", kTrace.c_str(), 1);
    return true;
}();

std::string setup()
{
    ::testing::internal::CaptureStdout();
    dynres_setup();
    return ::testing::internal::GetCapturedStdout();
}

std::vector<std::string> read_lines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Leaves the floor to each test; forced level 2 and the trace path come from the environment.
class DynresEnv : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kEnvSet);
        fk = DynresFakes{};
        g_gl_active = 1;
        g_video_dynres = 1;
        g_video_dynres_env = -1;
        g_video_dynres_min_env = 0;
        g_video_internal_res = 0;
        g_video_internal_res_env = 0;
        g_video_ref_lines = 240;
        g_frame_period_ms = 1000.0 / 60.0;
    }
    void TearDown() override
    {
        g_gl_active = 0;
        // With OpenGL off, set-up closes any open trace, so this has to come before the folder is
        // removed.
        dynres_setup();
        std::filesystem::remove_all(kDir);
    }
};

TEST_F(DynresEnv, AForcedLevelIsClampedByTheGovernorAndStepsAtOnce)
{
    struct Case {
        const char* what;
        int min;
        int forced;
        const char* line;
    };
    // The environment forces level 2. A floor of 720 / 240 = 3 raises it to 3. In the second row
    // the display allows 2160 / 240 = 9, capped at 4, so floor and ceiling meet; the force still
    // makes the controller active, at 4.
    const Case cases[] = {
        {"floor 3", 720, 3, "velmora: dynamic resolution on: 3x..4x (720..960 lines)\n"},
        {"inert made active", -1, 4, "velmora: dynamic resolution on: 4x..4x (960..960 lines)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case compares the whole list, so steps from the one before must go. The first case
        // leaves the fake renderer at 3, which gives the second a real change to make.
        fk.steps.clear();
        fk.display_lines = 2160;
        g_video_dynres_min = c.min;
        EXPECT_EQ(setup(), c.line);
        EXPECT_TRUE(g_dynres.active);
        EXPECT_EQ(g_dynres.vblank_gov.forced, c.forced);
        EXPECT_EQ(g_dynres.rt_gov.forced, c.forced);
        EXPECT_EQ(fk.steps, std::vector<int>{c.forced});
        // The trace's folder does not exist: no trace, no error.
        EXPECT_EQ(g_dynres.trace, nullptr);
    }
}

TEST_F(DynresEnv, TheTraceRecordsStepsAndWindowsOfBothGovernors)
{
    g_video_dynres_min = 1;
    setup();
    EXPECT_EQ(g_dynres.trace, nullptr);
    std::filesystem::create_directories(kDir + "/sub");
    // 2500 ticks of one microsecond are the 2.50 ms expected in the step lines.
    fk.step_cost_ticks = 2500;
    setup();  // forces level 2
    ASSERT_NE(g_dynres.trace, nullptr);
    // The trace counts its seconds from t0, so expected times are the fake clock less this value.
    const double t0 = g_dynres.t0;
    dynres_frame_sample();
    // The step is written with the next frame, once its interval is known: 2.5 ms for the step
    // plus 16 ms advanced gives 18.50 ms.
    EXPECT_EQ(psx_dynres_force(4), 4);
    advance_ms(16.0);
    g_dynres.vblank_gov.windows += 1;  // a window closes with this frame
    dynres_frame_sample();
    const double t1 = double(fk.counter) / 1e6 - t0;
    fk.rt_active = 1;
    advance_ms(16.0);
    dynres_frame_sample();
    fk.close_rt_window = true;
    advance_ms(16.0);
    dynres_frame_sample();
    // Set again because the wrapper clears the flag after one sample.
    fk.close_rt_window = true;
    advance_ms(16.0);
    dynres_frame_sample();
    // The file has to be closed before it is read, or buffered lines could be missing.
    g_gl_active = 0;
    dynres_setup();  // closes the trace

    const std::vector<std::string> lines = read_lines(kTrace);
    // One header, a step and a window from the first governor, a step back to 2, the second header
    // and two render-thread windows make seven.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "t_s,level,load,late,vblank_hz,decision");
    char want[128];
    std::snprintf(want, sizeof want, "%.3f,4,,,,step 2->4 2.50 ms interval 18.50 ms", t1);
    EXPECT_EQ(lines[1], want);
    std::snprintf(want, sizeof want, "%.3f,4,", t1);
    // Finding the text at position 0 is a prefix test; the measured columns after it are left
    // open.
    EXPECT_EQ(lines[2].rfind(want, 0), 0u) << lines[2];
    EXPECT_EQ(std::count(lines[2].begin(), lines[2].end(), ','), 5);
    // The render-thread governor kept its own forced level from the environment: taking over, it
    // steps back to it.
    EXPECT_NE(lines[3].find(",2,,,,step 4->2 2.50 ms interval 18.50 ms"), std::string::npos) << lines[3];
    EXPECT_EQ(lines[4], "# render thread: t_s,level,load,bp_share,guest_hz,cpu_ms,gpu_ms,guest_bound,decision");
    // Eight commas separate the nine columns named in the render-thread header.
    for (int i = 5; i < 7; ++i)
        EXPECT_EQ(std::count(lines[i].begin(), lines[i].end(), ','), 8) << lines[i];
}

}  // namespace
