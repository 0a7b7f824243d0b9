// The freeze watchdog: classification, diversity and dump policy as pure functions; the thread end
// to end in child processes (it is started once per process), each in its own working folder.
#include "psx/freeze_watchdog.h"

#include "psx/crash_report.h"
#include "debug_server_internal.h"
#include "psx/debug_server.h"
#include "report_files.h"
#include "support/core_harness.h"
#include "support/debug_client.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

// True once the working folder holds a whole freeze dump (the watchdog writes it in place, so a
// dump is whole when its JSON has closed).
bool whole_freeze_dump_written()
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(".", ec)) {
        if (entry.path().filename().string().rfind("psx_freeze_dump_", 0) != 0)
            continue;
        std::ifstream in(entry.path());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t last = text.find_last_not_of(" \n");
        if (last != std::string::npos && text[last] == '}')
            return true;
    }
    return false;
}

}  // namespace

// A hand-written function with the generated-code contract that holds the emulator thread for at
// least 3 s without advancing a frame, and on until the watchdog has written its dump however long a
// loaded machine makes that take (a minute at most). Exported, so that the freeze dump's stack walk
// can name it.
extern "C" __attribute__((noinline, visibility("default"))) void velmora_test_wedged_native_fn(CPUState* ctx)
{
    GEN_ENTER(0x80010000);
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < start + std::chrono::seconds(3) ||
           (!whole_freeze_dump_written() && std::chrono::steady_clock::now() < start + std::chrono::seconds(60)))
        ::usleep(1000);
    GEN_JUMP(0);
}

// The same hold for 3 s and no longer, where no dump may come.
extern "C" __attribute__((noinline)) void velmora_test_held_native_fn(CPUState* ctx)
{
    GEN_ENTER(0x80010000);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end)
        ::usleep(1000);
    GEN_JUMP(0);
}

namespace {

using nlohmann::json;
using velmora::test::files_with_prefix;
using velmora::test::read_json;
using velmora::test::TempDir;

// Samples with a frame count and otherwise constant execution state.
std::vector<HeartbeatSample> window(std::initializer_list<uint64_t> frames)
{
    std::vector<HeartbeatSample> out;
    for (uint64_t f : frames) {
        HeartbeatSample s = {};
        s.frame = f;
        s.cur_fn = 0x80012340;
        s.store_pc = 0x80012350;
        s.dirty_insns = 777;
        out.push_back(s);
    }
    return out;
}

std::vector<HeartbeatSample> steady(uint64_t first, uint64_t step, unsigned n)
{
    std::vector<HeartbeatSample> out;
    for (unsigned i = 0; i < n; ++i) {
        auto one = window({first + step * i});
        out.push_back(one[0]);
    }
    return out;
}

int movie_playing(unsigned) { return 1; }
int movie_idle(unsigned) { return 0; }

TEST(FreezeClassify, KindsByFramesStormsAndSpins)
{
    auto storm = steady(100, 1, 20);
    storm.back().exc_re = 19 * 20001;  // just over 20,000 blocks per frame
    auto changing = steady(100, 2, 20);
    changing[7].store_pc = 0x80012360;
    auto backwards = steady(100, 1, 20);
    backwards.back().frame = 50;  // a loaded state rewinds the counter
    const struct {
        const char* name;
        std::vector<HeartbeatSample> s;
        unsigned diversity;
        int (*probe)(unsigned);
        unsigned want;
    } cases[] = {
        {"no frame advanced", steady(100, 0, 20), 0xFFFFFFFFu, nullptr, WEDGE_HARD_FREEZE},
        {"frame went backwards", backwards, 0xFFFFFFFFu, nullptr, WEDGE_HARD_FREEZE},
        {"re-entry storm", storm, 0xFFFFFFFFu, nullptr, WEDGE_REENTRY_STORM},
        {"five frames in two seconds", window({100, 101, 101, 102, 103, 104, 105}), 0xFFFFFFFFu, nullptr,
         WEDGE_SLOW_FRAMES},
        {"frames advance, state frozen", steady(100, 1, 20), 0xFFFFFFFFu, movie_idle, WEDGE_SPIN_FREEZE},
        {"frozen state, few functions", steady(100, 1, 20), 8, movie_idle, WEDGE_SPIN_FREEZE},
        {"frozen state, nine functions", steady(100, 1, 20), 9, movie_idle, WEDGE_NONE},
        {"frozen state while a movie plays", steady(100, 1, 20), 3, movie_playing, WEDGE_NONE},
        {"state changes", changing, 0xFFFFFFFFu, nullptr, WEDGE_NONE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(freeze_wedge_classify(c.s.data(), unsigned(c.s.size()), c.diversity, c.probe), c.want) << c.name;
    const auto one = steady(1, 0, 1);
    EXPECT_EQ(freeze_wedge_classify(one.data(), 1, 0xFFFFFFFFu, nullptr), unsigned(WEDGE_NONE));
    EXPECT_EQ(freeze_wedge_classify(nullptr, 20, 0xFFFFFFFFu, nullptr), unsigned(WEDGE_NONE));
    EXPECT_STREQ(freeze_wedge_kind_name(5), "spin_freeze");
    EXPECT_STREQ(freeze_wedge_kind_name(9), "unknown");
}

// Profiler samples for the diversity count: number n runs function fns[n], or is gone.
std::vector<uint32_t> g_fns;
std::vector<int> g_exc;
int read_sample(uint64_t n, uint32_t* fn, int* in_exc)
{
    if (n >= g_fns.size() || g_fns[n] == 0)
        return 0;
    *fn = g_fns[n];
    *in_exc = g_exc[n];
    return 1;
}

TEST(FreezeClassify, DiversityCountsUpToNineFunctionsOutsideExceptions)
{
    g_fns = {1, 2, 2, 3, 0, 4, 5, 6, 7, 8, 9, 10, 11};
    g_exc.assign(g_fns.size(), 0);
    g_exc[3] = 1;  // function 3 only runs in an exception handler
    EXPECT_EQ(freeze_window_fn_diversity(0, 4, 0, read_sample), 2u);
    EXPECT_EQ(freeze_window_fn_diversity(0, 13, 0, read_sample), 9u);  // stops at nine
    EXPECT_EQ(freeze_window_fn_diversity(0, 13, 11, read_sample), 2u); // older samples are gone
    EXPECT_EQ(freeze_window_fn_diversity(3, 5, 0, read_sample), 0xFFFFFFFFu);
    EXPECT_EQ(freeze_window_fn_diversity(5, 5, 0, read_sample), 0xFFFFFFFFu);

    uint32_t set[9];
    unsigned count = 0;
    for (uint32_t v : {7u, 7u, 8u})
        EXPECT_EQ(freeze_distinct_add(set, &count, v), 0);
    EXPECT_EQ(count, 2u);
}

TEST(FreezeDumpPolicy, OneDumpPerClassEscalationAndFailures)
{
    FreezeDumpPolicy p = {};
    // A soft wedge is dumped once; the episode holds it.
    EXPECT_EQ(freeze_dump_policy_observe(&p, WEDGE_SLOW_FRAMES, 0), 1);
    freeze_dump_policy_record_result(&p, 1);
    EXPECT_EQ(freeze_dump_policy_observe(&p, WEDGE_SLOW_FRAMES, 0), 0);
    // Escalation to a hard freeze inside the episode is dumped too, once.
    EXPECT_EQ(freeze_dump_policy_observe(&p, WEDGE_HARD_FREEZE, 0), 1);
    freeze_dump_policy_record_result(&p, 1);
    EXPECT_EQ(freeze_dump_policy_observe(&p, WEDGE_HARD_FREEZE, 0), 0);
    EXPECT_EQ(p.written, 2u);
    // Twenty clear samples end the episode; both classes are spent, so the next wedges are counted.
    for (int i = 0; i < 19; ++i)
        EXPECT_EQ(freeze_dump_policy_observe(&p, WEDGE_NONE, 0), 0);
    EXPECT_EQ(p.in_episode, 1u);
    freeze_dump_policy_observe(&p, WEDGE_NONE, 0);
    EXPECT_EQ(p.in_episode, 0u);
    EXPECT_EQ(freeze_dump_policy_observe(&p, WEDGE_HARD_FREEZE, 0), 0);
    EXPECT_EQ(p.suppressed, 1u);

    // Failures end the episode at once; three of a class exhaust it.
    FreezeDumpPolicy f = {};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(freeze_dump_policy_observe(&f, WEDGE_HARD_FREEZE, 0), 1) << i;
        freeze_dump_policy_record_result(&f, 0);
        EXPECT_EQ(f.in_episode, 0u);
    }
    EXPECT_EQ(f.failed, 3u);
    EXPECT_EQ(freeze_dump_policy_observe(&f, WEDGE_HARD_FREEZE, 0), 0);
    EXPECT_EQ(freeze_dump_policy_observe(&f, WEDGE_SPIN_FREEZE, 0), 0);  // inside the new episode
    EXPECT_EQ(f.suppressed, 1u);

    // After a fatal halt, and for the fatal kind, nothing automatic.
    FreezeDumpPolicy z = {};
    EXPECT_EQ(freeze_dump_policy_observe(&z, WEDGE_HARD_FREEZE, 1), 0);
    EXPECT_EQ(freeze_dump_policy_observe(&z, WEDGE_FATAL, 0), 0);
    EXPECT_EQ(freeze_dump_policy_observe(nullptr, WEDGE_HARD_FREEZE, 0), 0);
    freeze_dump_policy_record_result(&z, 1);
    EXPECT_EQ(z.written, 0u);
}

TEST(FreezeDumpPolicy, DumpNamesMustFit)
{
    char out[128];
    ASSERT_EQ(freeze_dump_format_path(out, sizeof out, "psx-runtime", 1700000000, 3), 1);
    EXPECT_STREQ(out, "psx_freeze_dump_psx-runtime_1700000000_3.json");
    EXPECT_EQ(freeze_dump_format_path(out, 20, "psx-runtime", 1700000000, 3), 0);
}

class FreezeWatchdogRun : public velmora::test::CoreTest {
protected:
    void enter_and_start(const char* run_name)
    {
        if (::chdir(dir.path.c_str()) != 0)
            std::exit(99);
        freeze_heartbeat_start(run_name);
    }
    TempDir dir;
};

TEST_F(FreezeWatchdogRun, WedgedNativeFunctionGivesExactlyOneHardFreezeDumpNamingIt)
{
    tables.set_game({{0x80010000, {{nullptr, 0, velmora::test::ram_crc(0, 0), velmora_test_wedged_native_fn}}}});
    ctx->pc = 0x80010000;
    EXPECT_EXIT(
        {
            enter_and_start("psx-runtime");
            psx_scheduler_run(ctx);
            ::usleep(500 * 1000);  // the frame counter still stands: no second dump
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const auto dumps = files_with_prefix(dir.path, "psx_freeze_dump_psx-runtime_");
    ASSERT_EQ(dumps.size(), 1u);
    const json dump = read_json(dir.file(dumps[0]));
    ASSERT_TRUE(dump.is_object());
    EXPECT_EQ(dump["wedge_kind_name"], "hard_freeze");
    EXPECT_EQ(dump["wedge_kind"], 1);
    EXPECT_EQ(dump["main_stack_samples"], json::array());
    EXPECT_GE(dump["heartbeat_ring"].size(), 20u);
    bool named = false;
    for (const json& frame : dump["main_stack"])
        if (frame.contains("symbol") && frame["symbol"].get<std::string>().find("velmora_test_wedged_native_fn") == 0)
            named = true;
    EXPECT_TRUE(named) << dump["main_stack"].dump();
    const json hb = read_json(dir.file(PSX_FREEZE_HEARTBEAT_FILE));
    ASSERT_TRUE(hb.is_object());
    EXPECT_EQ(hb["automatic_freeze_dumps"], 1);
    EXPECT_TRUE(hb["fatal"].is_null());
}

TEST_F(FreezeWatchdogRun, PausedEmulationIsNeverAWedge)
{
    tables.set_game({{0x80010000, {{nullptr, 0, velmora::test::ram_crc(0, 0), velmora_test_held_native_fn}}}});
    ctx->pc = 0x80010000;
    EXPECT_EXIT(
        {
            enter_and_start("paused-run-named-with-forty-characters!!");
            freeze_heartbeat_set_paused(1);
            psx_scheduler_run(ctx);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(files_with_prefix(dir.path, "psx_freeze_dump_").empty());
    const json hb = read_json(dir.file(PSX_FREEZE_HEARTBEAT_FILE));
    ASSERT_TRUE(hb.is_object());
    EXPECT_EQ(hb["backend"], "paused-run-named-with-forty-cha");  // the first 31 of 40 characters
    EXPECT_EQ(hb["automatic_freeze_dumps"], 0);
    EXPECT_EQ(hb["ring"].size(), 0u);
}

TEST_F(FreezeWatchdogRun, ReadersNeverSeeAPartialHeartbeat)
{
    EXPECT_EXIT(
        {
            enter_and_start("psx-runtime");
            std::atomic<int> bad{0};
            std::atomic<int> seen{0};
            std::thread reader([&] {
                std::string last_wall;
                int changes = 0;
                for (int i = 0; i < 1000; ++i) {
                    const std::string text = velmora::test::read_text(PSX_FREEZE_HEARTBEAT_FILE);
                    if (text.empty()) {
                        --i;  // not written yet
                        ::usleep(1000);
                        continue;
                    }
                    const json hb = json::parse(text, nullptr, false);
                    if (!hb.is_object() || !hb.contains("ring") || !hb.contains("ram_peeks")) {
                        ++bad;
                        continue;
                    }
                    const std::string ring = hb["ring"].dump();
                    if (ring != last_wall) {
                        ++changes;
                        last_wall = ring;
                    }
                    ::usleep(1500);
                }
                seen = changes;
            });
            reader.join();
            std::fprintf(stderr, "bad=%d changes=%d\n", bad.load(), seen.load());
            std::exit(bad == 0 && seen >= 5 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "bad=0");
}

pthread_t g_emulator;
std::atomic<int> g_served{0};
std::atomic<int> g_served_elsewhere{0};
std::atomic<uint64_t> g_polls_returned{0};

void note_serving_thread(const char*)
{
    if (!pthread_equal(pthread_self(), g_emulator))
        g_served_elsewhere = 1;
    ++g_served;
}

// A halt on another thread with a listener: the emulator thread, not the halting one, serves the
// post-mortem requests from its next safe point.
TEST(FatalHaltThreads, AHaltOnAnotherThreadIsServedByTheEmulatorThread)
{
    TempDir dir;
    EXPECT_EXIT(
        {
            if (::chdir(dir.path.c_str()) != 0)
                _exit(99);
            g_emulator = pthread_self();
            freeze_register_emulator_thread();
            debug_server_set_pre_dispatch_hook(note_serving_thread);
            const int port = velmora::test::free_loopback_port();
            debug_server_init(port);
            std::thread([] { psx_fatal_halt("worker halted"); }).detach();
            std::thread([port] {
                // Once the halt is honoured, the emulator's safe-point call no longer returns.
                uint64_t before = 0, after = 1;
                for (int i = 0; i < 500 && before != after; ++i) {
                    before = g_polls_returned.load();
                    ::usleep(20000);
                    after = g_polls_returned.load();
                }
                const std::string reply = velmora::test::debug_request(port, "{\"cmd\":ping,\"id\":9}", 10000);
                const bool ok = before == after && reply.find("\"id\":9") != std::string::npos && g_served >= 1 &&
                                !g_served_elsewhere;
                std::fprintf(stderr, "reply=%s served=%d elsewhere=%d\n", reply.c_str(), g_served.load(),
                             g_served_elsewhere.load());
                _exit(ok ? 0 : 1);
            }).detach();
            for (;;) {  // the emulator's safe points
                debug_server_poll();
                ++g_polls_returned;
                ::usleep(1000);
            }
        },
        ::testing::ExitedWithCode(0), "FATAL: worker halted");
    EXPECT_EQ(read_json(dir.file("psx_last_run_report.json"))["reason"], "worker halted");
}

}  // namespace
