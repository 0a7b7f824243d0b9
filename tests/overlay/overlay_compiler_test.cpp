// The background compiler: real compile commands (shell scripts written by the tests) run as child
// processes; their output lines decide the run, published modules are prepared off the main thread
// and committed by the frame poll, failures back off, and shutdown kills the command's whole group.
// The end-to-end case captures code a guest loads from disc, compiles it with the host's C
// compiler inside the command and runs the guest again on the native module.
#include "child_fds.h"
#include "disc_fixture.h"

#include "config/ps1_exe.h"
#include "core_session.h"
#include "psx/cdrom.h"
#include "psx/dirty_ram.h"
#include "psx/fntrace.h"
#include "psx/hash.h"
#include "psx/host_shell.h"
#include "psx/memory.h"
#include "psx/overlay_compiler.h"
#include "psx/overlay_loader.h"
#include "psx/overlays.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

using namespace velmora::test;
namespace fs = std::filesystem;

namespace {

// Milliseconds on the clock handed to the compiler. Tests move it by hand, so waits of up to five
// minutes pass at once and their borders can be hit to the millisecond.
uint64_t s_fake_now = 0;
uint64_t fake_now() { return s_fake_now; }

std::string status()
{
    char buf[8192];
    const int n = autocompile_status_json(buf, sizeof buf);
    EXPECT_GT(n, 0);
    // A length that reaches the size of the buffer would mean cut text, and the field searches
    // below could then miss a field.
    EXPECT_LT(size_t(n), sizeof buf);
    return buf;
}

// A number field of the status object (-999 when absent).
long long field(const std::string& json, const std::string& name)
{
    // The opening quote is part of the pattern, so asking for "fails" does not find
    // "consecutive_fails". The first match in the text counts.
    const std::regex re("\"" + name + "\":(-?\\d+)");
    std::smatch m;
    return std::regex_search(json, m, re) ? std::stoll(m[1]) : -999;
}

std::string text_field(const std::string& json, const std::string& name)
{
    // Escaped quotes inside the value do not end it, and the result is returned still escaped. A
    // field that is absent or not a string gives "?".
    const std::regex re("\"" + name + "\":\"((?:[^\"\\\\]|\\\\.)*)\"");
    std::smatch m;
    return std::regex_search(json, m, re) ? std::string(m[1]) : "?";
}

// Signal 0 only asks whether the process exists. ESRCH means it is gone, while another error such
// as a missing permission means it is still there. A process that ended but was not reaped still
// exists for kill(), so its state is read as well.
bool process_gone(pid_t pid)
{
    if (::kill(pid, 0) != 0)
        return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The process name stands in parentheses and may itself contain some, so the last one is
    // searched: in "12 (a) b) Z 1" the state follows two characters on. If the process vanishes
    // before the file is opened, the line is empty and the answer is false; the next call then
    // gets ESRCH.
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';  // killed, not reaped
}

// Gives each test a compiler without a command, a clock that stands still and a temporary folder
// for the scripts it runs.
class Compiler : public ::testing::Test {
protected:
    void SetUp() override
    {
        autocompile_reset_for_tests();
        s_fake_now = 1'000'000;
        autocompile_set_clock_for_tests(fake_now);
    }
    void TearDown() override
    {
        autocompile_reset_for_tests();
        // Back to the normal clock, since the fake one would stand still for whatever runs next.
        autocompile_set_clock_for_tests(nullptr);
    }

    // A compile command: the script, run through the shell as a user's command is.
    std::string script(const std::string& name, const std::string& body)
    {
        const fs::path p = dir_ / name;
        write_text(p, "#!/bin/sh\n" + body);
        // The execute bit is needed because the script is started by its path, and in one test
        // without a shell in between.
        fs::permissions(p, fs::perms::owner_all);
        return p.string();
    }
    void configure(const std::string& body)
    {
        testing::internal::CaptureStdout();
        // The last argument chooses how the command is run: 1 passes it to the shell, 0 splits it
        // and starts the program directly.
        ASSERT_EQ(autocompile_configure(script("compile.sh", body).c_str(), dir_.path().c_str(), 1), 1);
        testing::internal::GetCapturedStdout();
    }
    // Polls as the host frame does until the run is back to idle.
    static void run_to_idle()
    {
        // A run ends only through the poll, so waiting without it would never see idle. The number
        // of rounds bounds a command that hangs.
        for (int i = 0; i < 60000 && autocompile_busy(); ++i) {
            autocompile_poll_main();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(autocompile_busy());
    }

    TempDir dir_;
};

// What the command prints decides whether the run succeeded.
TEST_F(Compiler, OutputLinesDecideTheRun)
{
    // The two lengths on either side of the limit for an announced path: 767 characters are still
    // taken, 768 are not.
    const std::string path767(767, 'p'), path768(768, 'p');
    // One command with the values expected afterwards. A result line alone does not make a run
    // succeed: it also needs a clean exit, no failures reported, no line too long to read and a
    // finished last line.
    struct Case {
        const char* what;
        std::string body;
        // May be true although a result was seen with no failures, as when the command prints a
        // good result and then exits with 3.
        bool failed;
        // The counts come from the result line and stay 0 without one. The exit value of a command
        // killed by a signal is 128 plus the signal, so kill -9 gives 137.
        int seen, ok, fail, skipped, last_exit;
        // Announced modules that were taken up for preparation. Only the path of 767 characters
        // gets that far, so the other cases leave it at 0.
        int prepare_count = 0;
    } cases[] = {
        {"result with extra name=number tokens", "echo 'PSX_SHARD_RESULT ok=3 failed=0 skipped=1 ms=12 cache_hits2=4'\n",
         false, 1, 3, 0, 1, 0},
        {"carriage-return line ends", "printf 'building\\r\\nPSX_SHARD_RESULT ok=2 failed=0 skipped=0\\r\\n'\n", false, 1,
         2, 0, 0, 0},
        {"result line with other trailing text", "echo 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0 done'\n", true, 0, 0, 0,
         0, 0},
        {"result reporting failures", "echo 'PSX_SHARD_RESULT ok=1 failed=2 skipped=0'\n", true, 1, 1, 2, 0, 0},
        {"no result line", "echo compiled\n", true, 0, 0, 0, 0, 0},
        {"exit code", "echo 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'\nexit 3\n", true, 1, 1, 0, 0, 3},
        {"killed by a signal", "echo 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'\nkill -9 $$\n", true, 1, 1, 0, 0, 137},
        {"overlong line", "head -c 2000 /dev/zero | tr '\\0' x; echo\necho 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'\n",
         true, 1, 1, 0, 0, 0},
        {"result lost in a long line is found in the output tail",
         "head -c 2000 /dev/zero | tr '\\0' x; echo ' PSX_SHARD_RESULT ok=4 failed=0 skipped=0'\n", true, 1, 4, 0, 0, 0},
        {"unfinished last line", "printf 'PSX_SHARD_RESULT ok=5 failed=0 skipped=0'\n", true, 1, 5, 0, 0, 0},
        {"a flood of output ends with the result",
         "yes building | head -n 200000\necho 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'\n", false, 1, 1, 0, 0, 0},
        {"announcement of 767 characters is prepared (and fails: no such module)",
         "echo 'PSX_SHARD_PUBLISHED " + path767 + "'\necho 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'\n", true, 1, 1, 0,
         0, 0, 1},
        {"announcement of 768 characters", "echo 'PSX_SHARD_PUBLISHED " + path768 +
                                               "'\necho 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'\n",
         true, 1, 1, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the counters and the back-off of the previous case. Without it, a failed case
        // would make the next request wait, as the clock does not move here. The command has to be
        // configured again afterwards.
        autocompile_reset_for_tests();
        configure(c.body);
        ASSERT_EQ(autocompile_request(), 1);
        EXPECT_EQ(autocompile_request(), 0) << "one run at a time";
        run_to_idle();
        const std::string s = status();
        EXPECT_EQ(field(s, "runs"), 1);
        EXPECT_EQ(field(s, "fails"), c.failed ? 1 : 0) << s;
        EXPECT_EQ(field(s, "shard_result_seen"), c.seen);
        EXPECT_EQ(field(s, "shard_ok"), c.ok);
        EXPECT_EQ(field(s, "shard_fail"), c.fail);
        EXPECT_EQ(field(s, "shard_fail_total"), c.fail);
        EXPECT_EQ(field(s, "shard_skipped"), c.skipped);
        EXPECT_EQ(field(s, "last_exit"), c.last_exit);
        EXPECT_EQ(field(s, "publish_prepare_count"), c.prepare_count);
        EXPECT_EQ(field(s, "publish_prepare_giveup"), c.prepare_count);
        // A module that cannot be loaded is tried three times: the first attempt, two retries, and
        // then it is given up. With one announcement that makes 1, 2 and 1 in the three counters.
        EXPECT_EQ(field(s, "publish_prepare_retry"), 2 * c.prepare_count);
        // Each case is a first run, so a failure always gives the shortest wait of one second.
        EXPECT_EQ(field(s, "retry_ms"), c.failed ? 1000 : 0);
        EXPECT_EQ(text_field(s, "state"), "idle");
    }
    const std::string tail = text_field(status(), "output_tail");
    EXPECT_LE(tail.size(), 2048u);
}

// Failed runs back off 1 s, 2 s, 4 s ... up to 5 minutes; the third failure in a row records the
// degraded reason and prints the warning with the output, once; a success clears the streak only.
TEST_F(Compiler, FailuresBackOffAndTheThirdInARowDegrades)
{
    EXPECT_EQ(autocompile_request(), 0) << "no command";
    configure("echo 'compile broke'\nexit 2\n");
    // The wait after each failed run in milliseconds, doubling every time.
    const uint64_t waits[] = {1000, 2000, 4000, 8000};
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ(autocompile_request(), 1);
        // Captured for each run separately, so that the warning can be tied to the third failure.
        // The fourth one must stay silent.
        testing::internal::CaptureStdout();
        run_to_idle();
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string s = status();
        EXPECT_EQ(field(s, "consecutive_fails"), run + 1);
        EXPECT_EQ(field(s, "retry_ms"), (long long)waits[run]);
        if (run < 2) {
            // Two failures are not yet enough for a reason, so a passing fault does not mark the
            // compiler as degraded.
            EXPECT_EQ(autocompile_degraded_reason(), nullptr);
            EXPECT_EQ(field(s, "degraded"), 0);
        }
        if (run == 2) {
            EXPECT_EQ(out, "velmora: WARNING: overlay autocompile has failed 3 consecutive runs (last exit 2).\n"
                           "  Nothing is being compiled to native code, so overlay execution stays in the interpreter "
                           "and\n"
                           "  frame times will be far worse than this build is capable of.\n"
                           "  Check [runtime] overlay_autocompile_cmd in game.toml: every path in it must resolve "
                           "from the\n"
                           "  process working directory, and the recompiler and tools/compile_overlays.py it names "
                           "must exist.\n"
                           "  Last compiler output:\n"
                           "compile broke\n");
            ASSERT_NE(autocompile_degraded_reason(), nullptr);
            EXPECT_STREQ(autocompile_degraded_reason(),
                         "overlay autocompile failed 3 consecutive runs (last exit 2); nothing is being compiled to "
                         "native code, so overlay execution stays in the interpreter. Check [runtime] "
                         "overlay_autocompile_cmd in game.toml: every path in it must resolve from the process "
                         "working directory.");
            EXPECT_EQ(field(s, "degraded"), 1);
        } else {
            EXPECT_EQ(out, "");
        }
        // Checks the border from both sides: one millisecond before the wait ends a request is
        // refused, and with the next millisecond the loop goes round and its request must be
        // taken.
        s_fake_now += waits[run] - 1;
        EXPECT_EQ(autocompile_request(), 0) << "before the retry time";
        s_fake_now += 1;
    }
    // Four failures are already counted, so this brings the total to 20. The ninth gives 256000
    // ms, and a further doubling would pass the limit, so the wait stays at 300000 ms.
    for (int n = 5; n <= 20; ++n)
        autocompile_note_failure();
    EXPECT_EQ(field(status(), "retry_ms"), 300000);
    EXPECT_EQ(field(status(), "consecutive_fails"), 20);
    for (int n = 21; n <= 40; ++n)
        autocompile_note_failure();
    // Forty failures were noted, but the counter stops at 31, which also bounds the doubling.
    EXPECT_EQ(field(status(), "consecutive_fails"), 31);

    // The wait from the last failure must be over, or the request below would be refused.
    s_fake_now += 300000;
    // A run that had nothing to compile is still a success, as long as it reports no failures.
    configure("echo 'PSX_SHARD_RESULT ok=0 failed=0 skipped=0'\n");
    ASSERT_EQ(autocompile_request(), 1);
    run_to_idle();
    const std::string s = status();
    EXPECT_EQ(field(s, "consecutive_fails"), 0);
    EXPECT_EQ(field(s, "retry_ms"), 0);
    EXPECT_EQ(field(s, "degraded"), 1) << "the reason stays";
}

// Shutdown during a run kills the command and everything it started, and reaps the command.
TEST_F(Compiler, ShutdownDuringARunKillsTheCommandsWholeGroup)
{
    const fs::path child_pid = dir_ / "child.pid", sh_pid = dir_ / "sh.pid";
    // Each number is written to another name and then moved into place. A rename happens in one
    // step, so a file that exists holds the whole number when the test reads it.
    configure("sleep 1000 &\necho $! > '" + child_pid.string() + ".tmp'; mv '" + child_pid.string() + ".tmp' '" +
              child_pid.string() + "'\necho $$ > '" + sh_pid.string() + ".tmp'; mv '" + sh_pid.string() + ".tmp' '" +
              sh_pid.string() + "'\nwhile :; do sleep 1; done\n");
    ASSERT_EQ(autocompile_request(), 1);
    for (int i = 0; i < 10000 && !(fs::exists(child_pid) && fs::exists(sh_pid)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(fs::exists(child_pid) && fs::exists(sh_pid));
    pid_t child = 0, sh = 0;
    std::ifstream(child_pid) >> child;
    std::ifstream(sh_pid) >> sh;
    ASSERT_GT(child, 0);
    ASSERT_GT(sh, 0);
    // A poll in the middle of the run must not end it.
    autocompile_poll_main();
    EXPECT_TRUE(autocompile_busy());
    autocompile_shutdown();
    EXPECT_FALSE(autocompile_busy());
    // With WNOHANG a child that still runs would give 0 and one that ended unreaped its number. -1
    // means that no such child is left.
    EXPECT_EQ(::waitpid(sh, nullptr, WNOHANG), -1) << "the command was reaped";
    // A killed process is gone once the kernel has torn it down, which takes a moment after the
    // signal: both are waited for.
    for (int i = 0; i < 2000 && !(process_gone(child) && process_gone(sh)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(process_gone(child));
    EXPECT_TRUE(process_gone(sh));
}

// The child's environment: the compiler's variables, a temporary folder under the cache, stdin
// from /dev/null; the program's own environment is left alone.
TEST_F(Compiler, TheCommandRunsInItsOwnEnvironmentGroupAndPriority)
{
    const fs::path cache = dir_ / "cache", seen = dir_ / "env.txt";
    fs::create_directories(cache);
    autocompile_set_cache_paths(cache.c_str(), "/stores/overlay_captures.json");
    // Fields 5 and 19 of the stat file are the process group and the nice value. Splitting at
    // blanks works because the script's name has none. The last command counts what arrives on
    // standard input, which is 0 bytes from /dev/null.
    configure("{ env | grep -E '^(PSX_OVERLAY_(ARCH_ABI|CACHE_DIR|CAPTURES|FLAVOR|LIVE_AUTOCOMPILE)|TEMP|TMP|TMPDIR)=' "
              "| sort\n"
              "  cut -d' ' -f5,19 /proc/$$/stat\n"
              "  echo \"$PPID $$\"\n"
              "  cat | wc -c\n"
              "} > '" +
              seen.string() + "'\necho 'PSX_SHARD_RESULT ok=0 failed=0 skipped=0'\n");
    // Set to another value in the program itself, to see that the command gets the compiler's own
    // 0 and not the inherited 7.
    ASSERT_EQ(::setenv("PSX_OVERLAY_FLAVOR", "7", 1), 0);
    ASSERT_EQ(autocompile_request(), 1);
    run_to_idle();
    ::unsetenv("PSX_OVERLAY_FLAVOR");
    EXPECT_EQ(field(status(), "fails"), 0);
    std::ifstream in(seen);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string tmp = (cache / "tmp").string();
    const std::string text = ss.str();
    // The command's priority is checked against that of the test, which need not have started at
    // 0.
    const int base_nice = ::getpriority(PRIO_PROCESS, 0);
    // The variables come out sorted, so one fixed text can be compared. The three temporary folder
    // variables must all name the folder under the cache.
    const std::string head = "PSX_OVERLAY_ARCH_ABI=linux-x64\nPSX_OVERLAY_CACHE_DIR=" + cache.string() +
                             "\nPSX_OVERLAY_CAPTURES=/stores/overlay_captures.json\nPSX_OVERLAY_FLAVOR=0\n"
                             "PSX_OVERLAY_LIVE_AUTOCOMPILE=1\nTEMP=" +
                             tmp + "\nTMP=" + tmp + "\nTMPDIR=" + tmp + "\n";
    ASSERT_EQ(text.substr(0, head.size()), head);
    // The shell may run the script itself or as its child: the group is the one started.
    std::istringstream rest(text.substr(head.size()));
    long pgid = 0, nice = 0, ppid = 0, pid = 0, stdin_bytes = -1;
    // The order follows the script: group and nice value from the stat file, then the parent and
    // the shell itself, then the byte count.
    rest >> pgid >> nice >> ppid >> pid >> stdin_bytes;
    EXPECT_TRUE(pgid == pid || pgid == ppid) << text;
    // A group of its own lets shutdown signal the command and all its children without hitting the
    // program.
    EXPECT_NE(pgid, long(::getpgrp()));
    // Ten steps lower in priority than the program, but 19 is the lowest there is: 0 becomes 10,
    // while 12 becomes 19.
    EXPECT_EQ(nice, std::min(base_nice + 10, 19));
    EXPECT_EQ(stdin_bytes, 0);
    EXPECT_TRUE(fs::is_directory(cache / "tmp"));
    EXPECT_EQ(std::getenv("PSX_OVERLAY_CACHE_DIR"), nullptr);

    // A cache root whose temporary folder cannot be made: the run fails before any child starts.
    write_text(dir_ / "file", "x");
    // The cache root is a regular file here, so no folder can be created below it.
    autocompile_set_cache_paths((dir_ / "file").c_str(), "");
    EXPECT_EQ(autocompile_request(), 0);
    // Still the one run from before: the failed preparation is counted as a failure and starts the
    // back-off, but it is not a run.
    EXPECT_EQ(field(status(), "runs"), 1);
    EXPECT_EQ(field(status(), "fails"), 1);
    EXPECT_EQ(field(status(), "retry_ms"), 1000);
}

TEST_F(Compiler, TheCommandHoldsOnlyItsStandardStreams)
{
    const fs::path seen = dir_ / "fds.txt", marker = dir_ / "inherited.marker";
    // The long listing shows where each descriptor points, so an inherited file would appear by
    // its name.
    configure("ls -l /proc/$$/fd > '" + seen.string() + "'\necho 'PSX_SHARD_RESULT ok=0 failed=0 skipped=0'\n");
    // Opened without close-on-exec, as a library of the program may have done.
    write_text(marker, "");
    const int fd = ::open(marker.c_str(), O_RDONLY);
    // A number below 3 would be one of the standard streams and could not show whether other
    // descriptors are passed on.
    ASSERT_GE(fd, 3);
    ASSERT_EQ(autocompile_request(), 1);
    run_to_idle();
    ::close(fd);
    EXPECT_EQ(field(status(), "fails"), 0);
    std::ifstream in(seen);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string fds = ss.str();
    EXPECT_EQ(fds.find("inherited.marker"), std::string::npos) << fds;
    overlay_test::expect_only_standard_streams(fds);
}

// A command the program built runs without a shell: each quoted span is one argument as it stands.
TEST_F(Compiler, ABuiltCommandIsSplitAtItsQuotesAndRunWithoutAShell)
{
    const fs::path args = dir_ / "args.txt";
    // The tool's own name has blanks, so it is found only if the quotes are respected. It prints
    // each argument in brackets, which makes the borders between them visible.
    const std::string tool = script("tool with blanks.sh", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" +
                                                               args.string() +
                                                               "'\necho 'PSX_SHARD_RESULT ok=0 failed=0 skipped=0'\n");
    // A shell would run the touch command inside this argument and, outside the quotes, split at
    // the semicolon. Without a shell the text has to arrive unchanged.
    const std::string cmd = "\"" + tool + "\" --captures \"/a b/$(touch x);c\" --compiler gcc --gcc \"/usr/bin/gcc\"";
    testing::internal::CaptureStdout();
    ASSERT_EQ(autocompile_configure(cmd.c_str(), dir_.path().c_str(), 0), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "velmora: overlay autocompile interpreter: " + tool + "\n");
    ASSERT_EQ(autocompile_request(), 1);
    run_to_idle();
    EXPECT_EQ(field(status(), "fails"), 0);
    std::ifstream in(args);
    std::stringstream ss;
    ss << in.rdbuf();
    // Quotes are removed, and words outside them are split at blanks, so a quoted and an unquoted
    // value arrive in the same form.
    EXPECT_EQ(ss.str(), "[--captures]\n[/a b/$(touch x);c]\n[--compiler]\n[gcc]\n[--gcc]\n[/usr/bin/gcc]\n");
    // This file would be there if a shell had expanded the argument.
    EXPECT_FALSE(fs::exists(dir_ / "x"));
}

TEST_F(Compiler, ConfigurationChecksTheCommand)
{
    testing::internal::CaptureStderr();
    // One character over the limit. The command is refused as a whole, because a cut one could
    // still run and do something else.
    EXPECT_EQ(autocompile_configure(std::string(8192, 'x').c_str(), "/w", 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "velmora: overlay autocompile command is 8192 chars, over the 8191-char limit; autocompile DISABLED. "
              "Shorten the command (an @file for long --force-interior lists) instead of relying on truncation.\n");
    EXPECT_EQ(autocompile_configured(), 0);
    EXPECT_EQ(autocompile_request(), 0);

    fs::create_directories(dir_ / "include");
    testing::internal::CaptureStdout();
    // Has two faults at once, an unknown interpreter and a missing recompiler. The option is
    // accepted with an equals sign or a blank, and the relative path is resolved against the
    // folder passed to the configuration. The include folder exists, so no message names it.
    const std::string cmd = "no-such-interpreter-here tools/compile.py --recompiler=bin/recomp --runtime-include \"" +
                            (dir_ / "include").string() + "\"";
    EXPECT_EQ(autocompile_configure(cmd.c_str(), dir_.path().c_str(), 1), 1);
    const std::string resolved = (dir_ / "bin/recomp").string();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "velmora: overlay autocompile interpreter 'no-such-interpreter-here' does not resolve on PATH \xE2\x80\x94 "
              "every compile run will fail.\n"
              "velmora: WARNING: overlay autocompile --recompiler \"bin/recomp\" does not exist (resolved to \"" +
                  resolved +
                  "\").\n  Every overlay compile will fail and execution will stay in the interpreter.\n"
                  "  Query the debug server's autocompile_status (\"degraded_reason\") to see this without a "
                  "console.\n");
    // Both faults are printed, but the reason keeps the one found first.
    EXPECT_STREQ(autocompile_degraded_reason(),
                 "overlay autocompile interpreter \"no-such-interpreter-here\" does not resolve on PATH; every compile "
                 "run will fail and overlay execution will stay in the interpreter.");
    EXPECT_EQ(autocompile_configured(), 1) << "runs are still attempted";
    // Inside the JSON the quotes of the reason must be escaped, or the status would end the string
    // too early.
    EXPECT_NE(status().find("\"degraded_reason\":\"overlay autocompile interpreter \\\"no-such-interpreter-here\\\""),
              std::string::npos);

    // Toolchain header check.
    const fs::path inc = dir_ / "tc";
    fs::create_directories(inc);
    // The check fails only on a hash that is known and different. A missing header, or one that
    // does not define the hash, passes.
    EXPECT_EQ(autocompile_check_toolchain_hash(inc.c_str(), 0x54F08BE2u), 1) << "no header";
    write_text(inc / "overlay_codegen_hash.h", "#pragma once\n");
    EXPECT_EQ(autocompile_check_toolchain_hash(inc.c_str(), 0x54F08BE2u), 1) << "no name";
    // The hash is compared as a number: lowercase digits, several blanks and the suffix make no
    // difference.
    write_text(inc / "overlay_codegen_hash.h", "#define PSX_OVERLAY_CODEGEN_HASH   0x54f08be2u\n");
    EXPECT_EQ(autocompile_check_toolchain_hash(inc.c_str(), 0x54F08BE2u), 1);
    // A runtime that has no hash of its own, given as 0, has nothing to compare and passes.
    EXPECT_EQ(autocompile_check_toolchain_hash(inc.c_str(), 0), 1);
    write_text(inc / "overlay_codegen_hash.h", "#define PSX_OVERLAY_CODEGEN_HASH 0x11111111\n");
    EXPECT_EQ(autocompile_check_toolchain_hash(inc.c_str(), 0x54F08BE2u), 0);
    // The interpreter fault is still the recorded reason and would hide the new one. After the
    // reset the same mismatch is checked again, and its message can be read.
    autocompile_reset_for_tests();
    EXPECT_EQ(autocompile_check_toolchain_hash(inc.c_str(), 0x54F08BE2u), 0);
    EXPECT_EQ(std::string(autocompile_degraded_reason()),
              "stale overlay toolchain: " + (inc / "overlay_codegen_hash.h").string() +
                  " names codegen hash 0x11111111 but this runtime was built with 0x54f08be2, so compiled shards would "
                  "land in a cache directory the runtime never reads and every overlay would stay interpreted. "
                  "Restage overlay_toolchain/ from the framework this runtime was built against (velmora_cli.py "
                  "rebuild, or tools/release_stage.py).");
}

TEST(CompilerJson, EscapingTable)
{
    struct Case {
        std::string in;
        size_t cap;
        std::string want;
    } cases[] = {
        {"plain", 64, "plain"},
        {"a\tb\nc\rd", 64, "a\\tb\\nc" "d"},
        {"q\"b\\", 64, "q\\\"b\\\\"},
        {std::string("\x01\x1f\xc3\xa9", 4), 64, "\\u0001\\u001f\\u00c3\\u00a9"},
        {std::string("nul\0x", 5), 64, "nul\\u0000x"},
        {"0123456789", 12, "0123"},  // copying stops at capacity - 8
        {"", 1, ""},
    };
    for (const Case& c : cases) {
        char out[128];
        // The buffer is filled with another character first, so that leftover bytes cannot pass
        // for a terminating null.
        std::memset(out, '#', sizeof out);
        // The length is passed along, so a null byte inside the text is escaped like other control
        // bytes and does not end it.
        json_escape_into(out, c.cap, c.in.data(), c.in.size());
        EXPECT_EQ(std::string(out), c.want) << c.in;
    }
}

// ---- capture, compile, native run --------------------------------------------------------------

std::string overlay_file()
{
    // Only the first eight bytes are code. The rest fills the page, so that the file again takes
    // two sectors.
    std::string s(4096, 0);
    const uint32_t code[] = {0x03E00008u /* jr ra */, 0x24820001u /* addiu v0,a0,1 */};
    std::memcpy(s.data(), code, sizeof code);
    for (size_t i = sizeof code; i < s.size(); ++i)
        s[i] = char(i * 5 + 1);
    return s;
}

// Adds the capture store and the module loader to the compiler fixture. All three keep their state
// in globals, so they are reset both before and after a test.
class CaptureCompileRun : public Compiler {
protected:
    void SetUp() override
    {
        Compiler::SetUp();
        overlay_capture_reset_for_tests();
        overlay_loader_forget_all();
        fntrace_restore_game_started(0);
    }
    void TearDown() override
    {
        Compiler::TearDown();
        overlay_capture_reset_for_tests();
        overlay_loader_forget_all();
        fntrace_restore_game_started(0);
    }
    // The guest loads the routine from disc, calls it 64 times, reloads it and calls it 8 times.
    void run_guest(uint32_t sums[2])
    {
        // Resets the machine but neither the store nor the loader. That lets a second call run the
        // same guest on a module built from what the first call left behind.
        std::string error;
        const auto exe =
            Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/cd_overlay.exe", error);
        ASSERT_TRUE(exe) << error;
        velmora::tools::core_session_reset(&ctx_, {});
        dirty_ram_reset_for_boot();
        cdrom_init((dir_ / "disc.iso").c_str());
        ASSERT_TRUE(velmora::tools::core_session_load_exe(&ctx_, *exe, error)) << error;
        fntrace_set_game_range(exe->header.pc0, 0);
        velmora::tools::core_session_set_cycle_budget(120'000'000);
        velmora::tools::core_session_run(&ctx_);
        velmora::tools::core_session_set_cycle_budget(0);
        cdrom_init(nullptr);
        // A failed assertion leaves only this helper. The caller's sums are then still 0, and its
        // own checks fail as well.
        ASSERT_EQ(ctx_.gpr[2], 0x600Du) << "failed at step " << int32_t(ctx_.gpr[2]);
        // The guest stores its results in RAM: first the sum over the 64 calls, then the one over
        // the 8 calls after the reload.
        sums[0] = psx_read_word(0x800F0010u);
        sums[1] = psx_read_word(0x800F0014u);
    }
    static inline CPUState ctx_;
};

TEST_F(CaptureCompileRun, CodeTheGuestLoadsIsCapturedCompiledAndRunNatively)
{
    const std::string file = overlay_file();
    write_bytes(dir_ / "disc.iso", make_iso({{"DATA.BIN", file}}, "OVERLAYS"));
    const fs::path cache = dir_ / "cache", store = dir_ / "captures" / "overlay_captures.json";
    fs::create_directories(store.parent_path());
    // The loader is set up first, and the folder for modules built by gcc is then asked for, so
    // that the command publishes into the place the loader uses.
    ASSERT_EQ(overlay_loader_init(cache.c_str(), "SLUS_000.01", 0x1234ABCDu), 1);
    char tier[OVERLAY_PATH_MAX];
    ASSERT_TRUE(overlay_cache_tier_dir("gcc", tier, sizeof tier));
    ASSERT_EQ(overlay_capture_set_path(store.c_str()), 1);
    overlay_capture_set_enabled(1);

    // The command compiles the module only when the store holds the routine the guest ran.
    const uint32_t code_crc = crc32_compute(file.data(), 8);
    char manifest[128];
    // Gives the entry address with the CRC of its code, and the range of eight bytes it covers.
    // The newlines stay written as backslash and n, because the shell's printf turns them into
    // line ends.
    std::snprintf(manifest, sizeof manifest, "F 80120000 %08X\\nR 80120000 8\\n", code_crc);
    const std::string module = std::string(tier) + "/00120000_00000001.so";
    // With set -e the first step that fails ends the script before the result line, and the run
    // counts as failed. The module is built in the temporary folder and moved into place only
    // after its manifest is written, so a module under its final name is complete. The
    // announcement comes after the move, as it lets the loader open the file.
    configure("set -e\n"
              "grep -q '\"load_addr\": \"0x80120000\"' \"$PSX_OVERLAY_CAPTURES\"\n"
              "grep -q '\"executed_pcs\": \\[\"0x80120000\", \"0x80120004\"\\]' \"$PSX_OVERLAY_CAPTURES\"\n"
              "mkdir -p '" + std::string(tier) + "'\n"
              "cc -shared -fPIC -O2 -fvisibility=hidden -I'" OVERLAY_RUNTIME_INCLUDE "' -o \"$TMPDIR/m.so\" '"
              OVERLAY_CAPTURE_MODULE_SRC "'\n"
              "printf '" + std::string(manifest) + "' > '" + std::string(tier) + "/00120000_00000001.ranges'\n"
              "mv \"$TMPDIR/m.so\" '" + module + "'\n"
              "echo \"PSX_SHARD_PUBLISHED " + module + "\"\n"
              "echo 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'\n");
    // The command finds the store through the variable set from this path, so it has to be the
    // same file that capture writes.
    autocompile_set_cache_paths(cache.c_str(), store.c_str());
    overlay_autocapture_set_enabled(1);

    uint32_t first[2] = {};
    run_guest(first);
    // The routine returns its argument plus one, and the 64 results add up like 1 + 2 + ... + 64 =
    // 2080.
    EXPECT_EQ(first[0], 64u * 65u / 2u);
    const uint64_t native_before = overlay_dispatch_counts()->native;
    EXPECT_EQ(native_before, 0u) << "nothing native before the compiler ran";

    // Host frames: autocapture snapshots the busy interpreter on its writer and asks the compiler;
    // the poll commits the published module.
    s_frame_count = 10000;
    // The compiler is idle before the first request too, so idle means finished only after a run
    // has been seen. The run counter also catches one that begins and ends between two looks.
    bool started = false;
    for (int i = 0; i < 30000 && !(started && !autocompile_busy()); ++i) {
        ++s_frame_count;
        // The tick takes the snapshot and makes the request, and the poll behind it collects the
        // command's output and commits the module. Both are needed in each frame for the loop to
        // get to its end.
        overlay_autocapture_tick();
        code_provider_active()->poll_main();
        started = started || autocompile_busy() || field(status(), "runs") > 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::string s = status();
    // Exactly one run: the later frames must not have asked for a second one, as the guest no
    // longer runs.
    ASSERT_EQ(field(s, "runs"), 1) << s;
    EXPECT_EQ(field(s, "fails"), 0) << s;
    EXPECT_EQ(field(s, "publish_prepare_count"), 1);
    EXPECT_EQ(field(s, "publish_ready_highwater"), 1);
    EXPECT_EQ(field(s, "rescans"), 2) << "the commit and the end of the run";
    // The module was loaded through the announcement, and the second rescan at the end of the run
    // did not load it again.
    EXPECT_EQ(overlay_loader_loaded_path_count(), 1);

    uint32_t again[2] = {};
    run_guest(again);
    // The native module must give the same sums as the interpreter did. The counter below then
    // shows that it really was the module that ran.
    EXPECT_EQ(again[0], first[0]);
    EXPECT_EQ(again[1], first[1]);
    // Every call ran natively: 64, then 8 after the identical reload.
    EXPECT_EQ(overlay_dispatch_counts()->native - native_before, 72u);
}

}  // namespace
