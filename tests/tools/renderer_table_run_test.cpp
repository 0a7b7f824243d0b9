// The machine is the same whichever renderer shows it: guest programs run headless, in a software
// window and in an OpenGL window with and without its render and present threads, and the state
// digests (VRAM, GPU status and timing, interrupts, cycle count and every other device) agree at
// every recorded frame and at the end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "debug_client.h"
#include "host_fixtures.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Mode {
    const char* name;
    std::vector<std::string> args;
};

const Mode kModes[] = {
    {"headless", {}},
    {"software window", {"--renderer", "software", "--window", "320x240"}},
    {"opengl window", {"--renderer", "opengl", "--window", "640x480"}},
    {"opengl render thread", {"--renderer", "opengl", "--window", "640x480", "--render-thread"}},
    {"opengl render and present threads",
     {"--renderer", "opengl", "--window", "640x480", "--render-thread", "--present-thread"}},
};

// The environment of the test for the children, without leak checks at their exits: the leaks an
// OpenGL process reports there are the driver's own.
std::vector<std::string> child_env()
{
    std::vector<std::string> env;
    std::string asan = "ASAN_OPTIONS=detect_leaks=0";
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "ASAN_OPTIONS=", 13) == 0)
            asan = std::string(*e) + ":detect_leaks=0";
        else
            env.emplace_back(*e);
    }
    env.push_back(asan);
    return env;
}

std::string digest_line(const std::string& out)
{
    std::smatch m;
    return std::regex_search(out, m, std::regex("digest: [^\n]*")) ? m.str() : "<no digest>";
}

class RendererTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the windows need a display";
        root_ = host_fixtures::make_temp_root();
    }
    void TearDown() override { fs::remove_all(root_); }

    host_fixtures::RunResult run(const std::vector<std::string>& args)
    {
        std::vector<std::string> all{"300", PSX_CORE_RUN};
        all.insert(all.end(), args.begin(), args.end());
        return host_fixtures::run_captured("/usr/bin/timeout", all, child_env(), root_);
    }

    fs::path root_;
};

// Every drawing fixture, run to its end or to frame 150: the same digests in every mode.
TEST_F(RendererTable, EveryFixtureEndsWithTheSameDigestsInEveryMode)
{
    const char* fixtures[] = {"gpu_scene",  "render_scene", "hd_sprites", "mdec_frame", "gpu_list_time",
                              "gpu_ports",  "pgxp_road",    "pgxp_moves", "ws_cull",    "ws_ui_list",
                              "backdrop",   "vram_edge",    "gpu_scene_hold", "machine_mix", "pad_media"};
    for (const char* fixture : fixtures) {
        SCOPED_TRACE(fixture);
        const std::string exe = std::string(VELMORA_FIXTURE_DIR) + "/" + fixture + ".exe";
        std::string first;
        for (const Mode& mode : kModes) {
            SCOPED_TRACE(mode.name);
            std::vector<std::string> args{"--exe", exe, "--frames", "150", "--digest"};
            args.insert(args.end(), mode.args.begin(), mode.args.end());
            const host_fixtures::RunResult r = run(args);
            ASSERT_EQ(r.code, 0) << r.err;
            const std::string digest = digest_line(r.out);
            if (first.empty())
                first = digest;
            EXPECT_EQ(digest, first);
        }
    }
}

// Frame by frame: the digests at the end of each of 40 frames, recorded through the debug server.
TEST_F(RendererTable, DigestsAgreeAtEveryFrame)
{
    constexpr long long kFrom = 600, kCount = 40;
    for (const char* fixture : {"gpu_scene_hold", "vram_edge", "pad_media"}) {
        SCOPED_TRACE(fixture);
        std::vector<std::string> first;
        for (const Mode& mode : kModes) {
            SCOPED_TRACE(mode.name);
            velmora::test::DebugRunner runner;
            std::vector<std::string> argv{PSX_CORE_RUN, "--exe", std::string(VELMORA_FIXTURE_DIR) + "/" + fixture + ".exe",
                                          "--debug-port", "auto", "--frames", "100000"};
            argv.insert(argv.end(), mode.args.begin(), mode.args.end());
            ASSERT_TRUE(runner.start(argv));
            const std::string armed = runner.ask("{\"cmd\":\"digest\",\"record_from\":" + std::to_string(kFrom) +
                                                 ",\"count\":" + std::to_string(kCount) + "}");
            ASSERT_NE(armed.find("\"ok\":true"), std::string::npos) << armed;
            std::vector<std::string> seen;
            for (long long f = kFrom; f < kFrom + kCount; ++f) {
                std::string reply;
                for (int tries = 0; tries < 600; ++tries) {
                    reply = runner.ask("{\"cmd\":\"digest\",\"frame\":" + std::to_string(f) + "}");
                    if (reply.find("not reached") == std::string::npos)
                        break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                ASSERT_NE(reply.find("\"ok\":true"), std::string::npos) << reply;
                seen.push_back(reply);
            }
            if (first.empty())
                first = seen;
            for (size_t i = 0; i < seen.size(); ++i)
                EXPECT_EQ(seen[i], first[i]) << "frame " << kFrom + static_cast<long long>(i);
        }
    }
}

}  // namespace
