/*
 * Checks the services the host offers to the rest of the program: pause reasons, Windows
 * command-line quoting, sorting of video setting changes, input and menu hooks, the overlay draw
 * callback and relaunching. The pause stack and the hooks are process-wide, so a test that changes
 * them puts them back before it ends, and a new test must do the same. The overlay tests share two
 * atomics that their callbacks write, in one case from a second thread. The relaunch test runs a
 * separate program in a child process and reads back the file it wrote.
 */
#include "host/host_services.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(PauseStack, HoldsEightReasonsAndRefusesTheNinth)
{
    // The stack is shared by the whole process, so whatever is still on it goes first; the count
    // of eight below needs an empty start.
    while (psx_host_pause_depth() > 0)
        psx_host_pause_pop();
    psx_host_pause_pop();  // empty: nothing happens
    EXPECT_EQ(psx_host_pause_depth(), 0);
    EXPECT_EQ(psx_host_pause_reason(), nullptr);
    static const char* const kReasons[8] = {"a", "b", "c", "d", "e", "f", "g", "h"};
    for (const char* r : kReasons)
        EXPECT_EQ(psx_host_pause_push(r), 1);
    // A refused push leaves the stack alone: the depth stays 8 and "h" stays on top.
    EXPECT_EQ(psx_host_pause_push("ninth"), 0);
    EXPECT_EQ(psx_host_pause_depth(), 8);
    EXPECT_STREQ(psx_host_pause_reason(), "h");
    psx_host_pause_pop();
    EXPECT_STREQ(psx_host_pause_reason(), "g");
    // The pop above made room for this one. A null reason is accepted and reads back as "host".
    EXPECT_EQ(psx_host_pause_push(nullptr), 1);
    EXPECT_STREQ(psx_host_pause_reason(), "host");
    while (psx_host_pause_depth() > 0)
        psx_host_pause_pop();

    // The probe is asked at each push: nonzero refuses even on an empty stack, 0 lets it through.
    // It is removed at the end, or it would go on deciding for later tests.
    psx_host_pause_set_refuse_probe([] { return 1; });
    EXPECT_EQ(psx_host_pause_push("overlay"), 0);
    EXPECT_EQ(psx_host_pause_depth(), 0);
    psx_host_pause_set_refuse_probe([] { return 0; });
    EXPECT_EQ(psx_host_pause_push("overlay"), 1);
    psx_host_pause_pop();
    psx_host_pause_set_refuse_probe(nullptr);
}

// The returned length leaves out the closing NUL. It equals strlen only while the result fits in
// buf, so new table rows must stay under 256 characters.
std::string quote(const char* arg)
{
    char buf[256];
    const size_t n = psx_win_cmdline_quote(arg, buf, sizeof buf);
    EXPECT_EQ(n, std::strlen(buf));
    return buf;
}

TEST(CommandLine, QuotingTable)
{
    struct Case {
        const char* arg;
        const char* quoted;
    } cases[] = {
        {"plain", "plain"},
        {"a b", "\"a b\""},
        {"a\"b", "\"a\\\"b\""},
        {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
        {"c:\\dir\\", "c:\\dir\\"},
        {"c:\\my dir\\", "\"c:\\my dir\\\\\""},
        {"", "\"\""},
        {"tab\there", "\"tab\there\""},
        {"a\\b c", "\"a\\b c\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quote(c.arg), c.quoted) << c.arg;
    EXPECT_EQ(quote(nullptr), "\"\"");
}

// The result is the full length needed, whatever the buffer holds: "a b" with its quotes is 5. A
// null buffer of size 0 only measures, size 1 has room for the NUL alone, and size 4 keeps three
// characters and the NUL.
TEST(CommandLine, QuoteMeasuresAndTruncates)
{
    EXPECT_EQ(psx_win_cmdline_quote("a b", nullptr, 0), 5u);
    char one[1] = {'x'};
    EXPECT_EQ(psx_win_cmdline_quote("a b", one, 1), 5u);
    EXPECT_EQ(one[0], '\0');
    char four[4];
    EXPECT_EQ(psx_win_cmdline_quote("a b", four, sizeof four), 5u);
    EXPECT_STREQ(four, "\"a ");
}

// The line is allocated for the caller, who releases it with free. An empty argument is written as
// a quoted pair so that it keeps its place, and no arguments give an empty string, not null.
TEST(CommandLine, JoinQuotesEachArgument)
{
    const char* args[] = {"velmora", "--disc", "my game.cue", ""};
    char* line = psx_win_cmdline_join(4, const_cast<char**>(args));
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "velmora --disc \"my game.cue\" \"\"");
    std::free(line);
    line = psx_win_cmdline_join(0, nullptr);
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "");
    std::free(line);
}

TEST(VideoSettings, LiveAndRestartBits)
{
    const PsxHostVideoSettings base{};
    // A null on either side counts as no change.
    EXPECT_EQ(psx_host_video_live_changes(&base, nullptr), 0u);
    EXPECT_EQ(psx_host_video_restart_bits(nullptr, &base), 0u);
    struct Case {
        // A pointer to member lets each row name the one field it changes. Some fields share a
        // bit, such as both scanline settings on live bit 8, and no row has a bit in both masks.
        int32_t PsxHostVideoSettings::*field;
        uint32_t live, restart;
    } cases[] = {
        {&PsxHostVideoSettings::fullscreen, 1, 0},
        {&PsxHostVideoSettings::texture_filter, 2, 0},
        {&PsxHostVideoSettings::fmv_filter, 4, 0},
        {&PsxHostVideoSettings::scanlines, 8, 0},
        {&PsxHostVideoSettings::scanline_strength, 8, 0},
        {&PsxHostVideoSettings::antialiasing, 16, 0},
        {&PsxHostVideoSettings::dynamic_resolution, 32, 0},
        {&PsxHostVideoSettings::frame_generation, 64, 0},
        {&PsxHostVideoSettings::renderer, 0, 1},
        {&PsxHostVideoSettings::internal_resolution, 0, 2},
        {&PsxHostVideoSettings::supersampling, 0, 2},
        {&PsxHostVideoSettings::render_thread, 0, 4},
        {&PsxHostVideoSettings::present_thread, 0, 4},
    };
    for (const Case& c : cases) {
        PsxHostVideoSettings b = base;
        b.*c.field = 1;
        EXPECT_EQ(psx_host_video_live_changes(&base, &b), c.live);
        EXPECT_EQ(psx_host_video_restart_bits(&base, &b), c.restart);
    }
}

TEST(HostServices, SinkCaptureAndProviderRegistration)
{
    EXPECT_EQ(psx_host_input_sink_dispatch("event"), 0);
    static int seen = 0;
    // The sink returns 0 on its first call and 7 on its second, so the dispatches show that any
    // nonzero answer comes back as 1. The null event never reaches it, which is why seen stops at
    // 2.
    psx_host_set_input_sink([](const void*, void* ctx) { return ++*static_cast<int*>(ctx) > 1 ? 7 : 0; }, &seen);
    EXPECT_EQ(psx_host_input_sink_dispatch("event"), 0);
    EXPECT_EQ(psx_host_input_sink_dispatch("event"), 1);
    EXPECT_EQ(psx_host_input_sink_dispatch(nullptr), 0);
    EXPECT_EQ(seen, 2);
    psx_host_set_input_sink(nullptr, nullptr);

    psx_host_set_ui_capture(5);
    EXPECT_EQ(psx_host_ui_capture_active(), 1);
    psx_host_set_ui_capture(0);
    EXPECT_EQ(psx_host_ui_capture_active(), 0);

    // Only version 1 is accepted, and a refused provider leaves none registered. The host keeps
    // the pointer itself, as the comparison with &p shows, so p must be unregistered before it
    // goes out of scope.
    PsxMenuProvider p{};
    p.version = 2;
    EXPECT_EQ(psx_menu_set_provider(&p), 0);
    EXPECT_EQ(psx_menu_provider(), nullptr);
    p.version = 1;
    EXPECT_EQ(psx_menu_set_provider(&p), 1);
    EXPECT_EQ(psx_menu_provider(), &p);
    EXPECT_EQ(psx_menu_set_provider(nullptr), 1);
    EXPECT_EQ(psx_menu_provider(), nullptr);
}

// Atomic because draw_cb also runs on the presenter thread while the test thread reads them.
std::atomic<int> g_draws{0};
std::atomic<int> g_last_ctx{0};
void draw_cb(int w, int h, void* ctx)
{
    g_last_ctx.store(*static_cast<int*>(ctx), std::memory_order_relaxed);
    if (w > 0 && h > 0)
        g_draws.fetch_add(1, std::memory_order_relaxed);
}

TEST(OverlayDraw, SizesBelowOneDoNotCall)
{
    static int ctx = 3;
    g_draws = 0;
    psx_host_overlay_set_draw_cb(draw_cb, &ctx);
    EXPECT_EQ(psx_host_overlay_has_draw(), 1);
    psx_host_overlay_draw(0, 480);
    psx_host_overlay_draw(640, -1);
    EXPECT_EQ(g_draws.load(), 0);
    psx_host_overlay_draw(640, 480);
    EXPECT_EQ(g_draws.load(), 1);
    psx_host_overlay_set_draw_cb(nullptr, nullptr);
    EXPECT_EQ(psx_host_overlay_has_draw(), 0);
    psx_host_overlay_draw(640, 480);
    EXPECT_EQ(g_draws.load(), 1);
}

// A callback that replaces itself from inside keeps running on its old record.
int g_self_ctx = 9;
// Reads ctx only after registering the replacement, so the value stored shows that the running
// call still has its own context.
void self_replacing(int, int, void* ctx)
{
    psx_host_overlay_set_draw_cb(draw_cb, &g_self_ctx);
    g_last_ctx.store(*static_cast<int*>(ctx));
}

// The first draw stores 1 from the old context, and the second goes to draw_cb and stores 9. If
// registering waited for running calls without leaving out its own, the first draw would never
// return.
TEST(OverlayDraw, ReplacingFromInsideDoesNotWait)
{
    static int first = 1;
    psx_host_overlay_set_draw_cb(self_replacing, &first);
    psx_host_overlay_draw(10, 10);
    EXPECT_EQ(g_last_ctx.load(), 1);
    psx_host_overlay_draw(10, 10);
    EXPECT_EQ(g_last_ctx.load(), 9);
    psx_host_overlay_set_draw_cb(nullptr, nullptr);
}

// The presenting thread draws while the main thread keeps replacing the callback: every call sees
// a whole, live record (ASan and TSan watch the frees).
TEST(OverlayDraw, ReplacementWaitsForCallsInFlight)
{
    static int ctx_a = 1, ctx_b = 2;
    g_draws = 0;
    std::atomic<bool> stop{false};
    psx_host_overlay_set_draw_cb(draw_cb, &ctx_a);
    std::thread presenter([&] {
        while (!stop.load(std::memory_order_acquire))
            psx_host_overlay_draw(640, 480);
    });
    // Waits for the first draw, so that the replacements below really overlap with a thread that
    // is drawing.
    while (g_draws.load() == 0)
        std::this_thread::yield();
    // Runs at least 2000 replacements and goes on until 100 draws have happened, so a slow
    // presenter can't fail the count below.
    for (int i = 0; i < 2000 || g_draws.load() < 100; ++i)
        psx_host_overlay_set_draw_cb(draw_cb, (i & 1) ? &ctx_a : &ctx_b);
    stop.store(true, std::memory_order_release);
    presenter.join();
    psx_host_overlay_set_draw_cb(nullptr, nullptr);
    EXPECT_GE(g_draws.load(), 100);
    const int last = g_last_ctx.load();
    EXPECT_TRUE(last == 1 || last == 2);
}

// The relaunch program re-executes itself once with the same arguments and writes what it got.
TEST(Relaunch, ProgramRestartsWithItsArguments)
{
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/velmora_relaunch_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string out = std::string(tmpl) + "/argv.txt";
    const std::vector<std::string> args = {RELAUNCH_PROGRAM, out, "two words", "", "quote\"d"};
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the list by this null. The other entries point into args, which must
    // stay unchanged until the child has started.
    argv.push_back(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Cleared in the child only, so a value inherited from the test's environment can't reach
        // the program and the test's own environment stays as it was.
        unsetenv("VELMORA_RELAUNCHED");
        execv(argv[0], argv.data());
        // Reached only if execv failed. _exit skips the exit handlers and buffers copied from the
        // test process, and 127 fails the status check below.
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream in(out);
    std::stringstream ss;
    ss << in.rdbuf();
    // The count of 5 includes the program's own path, and the empty argument shows up as the blank
    // line.
    EXPECT_EQ(ss.str(), "relaunched 5\n" + out + "\ntwo words\n\nquote\"d\n");
    // The file goes first, as rmdir removes only an empty directory.
    std::remove(out.c_str());
    rmdir(tmpl);
}

}  // namespace
