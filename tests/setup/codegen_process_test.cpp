// Child processes of the setup host: waiting for an exit code, capturing a first line, the
// environment overlay and the process-group kill after the capture's wait.
#include "setup/setup_fixtures.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <vector>

namespace {

using SetupProcess = SetupHostTest;

// Whether the child started comes back as the return value, its exit code through the pointer. A
// child ended by a signal still counts as started and reports 128 plus the signal: SIGTERM is 15,
// so 143.
TEST_F(SetupProcess, RunWaitReportsExitCodesAndStartFailures)
{
    struct Case {
        std::vector<const char*> argv;
        int started;
        int code;
    };
    const Case cases[] = {
        {{"true", nullptr}, 1, 0},
        {{"false", nullptr}, 1, 1},
        {{"/bin/sh", "-c", "exit 7", nullptr}, 1, 7},
        {{"sh", "-c", "kill -TERM $$", nullptr}, 1, 128 + SIGTERM},
        {{"velmora-no-such-program", nullptr}, 0, -5},
        {{"/nonexistent/prog", nullptr}, 0, -5},
        {{"", nullptr}, 0, -5},
    };
    for (const Case& c : cases) {
        // No child can exit with -5, so finding it afterwards proves that a failed start leaves
        // the caller's variable alone.
        int code = -5;
        EXPECT_EQ(codegen::run_cmdline_wait(c.argv.data(), &code), c.started) << c.argv[0];
        EXPECT_EQ(code, c.code) << c.argv[0];
    }
    // The system itself accepts an argument of this length and "true" ignores its arguments, so
    // the refusal comes from the helper's own limit.
    const std::string huge(8200, 'x');
    const char* too_long[] = {"true", huge.c_str(), nullptr};
    int code = -5;
    EXPECT_EQ(codegen::run_cmdline_wait(too_long, &code), 0) << "over the command-line limit";
    EXPECT_EQ(code, -5);
}

TEST_F(SetupProcess, ChildrenSeeTheOverlayButTheProcessEnvironmentStays)
{
    codegen::env_set("VELMORA_SETUP_PROBE", "from overlay");
    EXPECT_EQ(std::getenv("VELMORA_SETUP_PROBE"), nullptr);
    // The blank inside the value checks that it reaches the child whole; the shell's exit code
    // carries the result of the comparison back.
    const char* argv[] = {"sh", "-c", "test \"$VELMORA_SETUP_PROBE\" = 'from overlay'", nullptr};
    int code = -1;
    ASSERT_EQ(codegen::run_cmdline_wait(argv, &code), 1);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(codegen::env_text("VELMORA_SETUP_PROBE"), "from overlay");

    // The overlay's PATH decides where bare program names are found.
    write_script(tmp.path / "bin" / "velmora-probe-tool", "exit 3\n");
    // PATH is replaced, not extended, so the tool can be found in this one folder alone, and exit
    // code 3 proves that its script ran.
    codegen::env_set("PATH", (tmp.path / "bin").c_str());
    const char* tool[] = {"velmora-probe-tool", nullptr};
    ASSERT_EQ(codegen::run_cmdline_wait(tool, &code), 1);
    EXPECT_EQ(code, 3);
}

// Success needs a non-empty first line. A leading line feed therefore fails, and the text on the
// second line is not taken instead.
TEST_F(SetupProcess, CaptureFirstLineTable)
{
    struct Case {
        std::string script;
        int ok;
        std::string want;
    };
    // The 1500 characters of the fourth row are cut to 1099, which is the 1100-byte buffer less
    // its terminator.
    const Case cases[] = {
        {"printf 'first\\nsecond\\n'", 1, "first"},
        {"printf 'dos line\\r\\nnext'", 1, "dos line"},
        {"printf 'no line end'", 1, "no line end"},
        {"printf '%01500d' 0 | tr 0 z", 1, std::string(1099, 'z')},
        {"printf '\\nlater\\n'", 0, ""},
        {"true", 0, ""},
        {"echo only-on-stderr >/dev/null; exit 1", 0, ""},
    };
    for (const Case& c : cases) {
        const char* argv[] = {"sh", "-c", c.script.c_str(), nullptr};
        char out[1100] = "junk";
        EXPECT_EQ(codegen::capture_cmd_first_line(argv, out), c.ok) << c.script.substr(0, 40);
        EXPECT_EQ(std::string(out), c.want) << c.script.substr(0, 40);
    }
    char out[1100] = "junk";
    const char* missing[] = {"velmora-no-such-program", nullptr};
    EXPECT_EQ(codegen::capture_cmd_first_line(missing, out), 0);
    EXPECT_STREQ(out, "");
    // Had echo run, its output would have been cut and reported as success, so 0 shows that the
    // command was refused before the start.
    const std::string wide(1100, 'w');
    const char* too_long[] = {"echo", wide.c_str(), nullptr};
    EXPECT_EQ(codegen::capture_cmd_first_line(too_long, out), 0) << "over the capture's command-line limit";
}

TEST_F(SetupProcess, CaptureKillsAChildThatClosedItsOutputButKeepsRunning)
{
    // Shortens the time the capture gives the child after its output ends; it has to be set before
    // the capture starts.
    codegen::set_capture_wait_ms(200);
    const fs::path pid_file = tmp.path / "pid";
    // Closing standard output ends the capture's reading while the process lives on. The final
    // exec replaces the shell, so the process id written at the start is also that of sleep.
    const std::string script = "echo $$ > '" + pid_file.string() + "'; echo ready; exec >&-; exec sleep 30";
    const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
    char out[1100];
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(codegen::capture_cmd_first_line(argv, out), 1);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_STREQ(out, "ready");
    // Far below the 30 seconds of sleep, yet with room for a slow machine.
    EXPECT_LT(took, std::chrono::seconds(10));
    const pid_t pid = pid_t(std::stol(read_file(pid_file)));
    ASSERT_GT(pid, 0);
    errno = 0;
    // Signal 0 sends nothing and just asks whether the process exists. A killed child that nobody
    // has waited for would still answer, so ESRCH proves the reaping too.
    EXPECT_EQ(::kill(pid, 0), -1) << "the child was killed and reaped";
    EXPECT_EQ(errno, ESRCH);
}

}  // namespace
