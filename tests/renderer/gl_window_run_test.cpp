// The headless runner's window mode: a guest program watched in a real window, screenshot by the
// present path, shows the same picture with either renderer in its exact regions.
#include <spawn.h>
#include <sys/wait.h>


#include "gl_present_support.h"

extern char** environ;

namespace {

int run_tool(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
        env_text.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(GlWindowRun, GuestSceneScreenshotsAgreeBetweenRenderers)
{
    // Brings up the display (a private Xvfb when none is set) for the child processes.
    ASSERT_NE(gl_test_window(), nullptr);
    TempDir dir;
    const std::string exe = std::string(VELMORA_FIXTURE_DIR) + "/gpu_scene.exe";
    Image shots[2];
    const char* renderers[2] = {"opengl", "software"};
    for (int r = 0; r < 2; ++r) {
        const fs::path out = dir.path / (std::string(renderers[r]) + ".png");
        ASSERT_EQ(run_tool({VELMORA_CORE_RUN, "--renderer", renderers[r], "--window", "1280x960", "--shot",
                            out.string(), "--exe", exe, "--max-cycles", "20000000"}),
                  0)
            << renderers[r];
        shots[r] = load_png(out);
        ASSERT_EQ(shots[r].w, 1280);
        ASSERT_EQ(shots[r].h, 960);
    }
    // The fills, the flat quad, rectangles and sprites: 4 window pixels per VRAM pixel.
    const struct {
        int x, y, w, h;
    } exact[] = {{60, 10, 40, 30}, {230, 10, 30, 20}, {230, 40, 8, 8}, {250, 40, 16, 16}, {176, 120, 32, 16},
                 {10, 110, 8, 8},  {30, 110, 16, 16}, {270, 10, 16, 16}};
    int lit = 0;
    for (const auto& e : exact)
        for (int y = e.y * 4 + 2; y < (e.y + e.h) * 4 - 2; ++y)
            for (int x = e.x * 4 + 2; x < (e.x + e.w) * 4 - 2; ++x) {
                const uint8_t* a = shots[0].at(x, y);
                const uint8_t* b = shots[1].at(x, y);
                ASSERT_TRUE(a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) << x << "," << y;
                lit += !shots[0].black(x, y);
            }
    EXPECT_GT(lit, 10000) << "the regions show the scene, not a black window";
}

// The whole road with the threads: the guest draws through the recording backend, the render thread
// draws and presents, the present thread swaps; the screenshot is the direct path's, byte for byte.
TEST(GlWindowRun, RenderAndPresentThreadsShowTheSamePicture)
{
    ASSERT_NE(gl_test_window(), nullptr);
    TempDir dir;
    const std::string exe = std::string(VELMORA_FIXTURE_DIR) + "/gpu_scene.exe";
    const std::vector<std::vector<std::string>> modes = {{}, {"--render-thread"}, {"--render-thread", "--present-thread"}};
    std::vector<Image> shots;
    for (size_t m = 0; m < modes.size(); ++m) {
        const fs::path out = dir.path / ("mode" + std::to_string(m) + ".png");
        std::vector<std::string> args = {VELMORA_CORE_RUN, "--renderer", "opengl", "--window", "640x480", "--shot",
                                         out.string(), "--exe", exe, "--max-cycles", "20000000"};
        args.insert(args.end(), modes[m].begin(), modes[m].end());
        ASSERT_EQ(run_tool(args), 0) << m;
        shots.push_back(load_png(out));
        ASSERT_EQ(shots.back().w, 640);
    }
    EXPECT_TRUE(shots[0].rgb == shots[1].rgb) << "render thread";
    EXPECT_TRUE(shots[0].rgb == shots[2].rgb) << "render and present threads";
    EXPECT_EQ(run_tool({VELMORA_CORE_RUN, "--present-thread", "--window", "64x48", "--exe", exe}), 2)
        << "a present thread needs the render thread";
}

TEST(GlWindowRun, ScreenshotThatCannotBeWrittenFailsTheRun)
{
    ASSERT_NE(gl_test_window(), nullptr);
    TempDir dir;
    EXPECT_EQ(run_tool({VELMORA_CORE_RUN, "--window", "64x48", "--shot", (dir.path / "no" / "x.png").string(), "--exe",
                        std::string(VELMORA_FIXTURE_DIR) + "/gpu_scene.exe", "--max-cycles", "2000000"}),
              1);
    EXPECT_EQ(run_tool({VELMORA_CORE_RUN, "--window", "0x48", "--exe", "x"}), 2);
    EXPECT_EQ(run_tool({VELMORA_CORE_RUN, "--renderer", "vulkan", "--window", "64x48", "--exe", "x"}), 2);
}

}  // namespace
