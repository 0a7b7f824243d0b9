// The runner's ends of process: the last-run report after a termination signal and after a normal
// exit, the heartbeat of its watchdog, and a fatal halt that keeps the debug server serving.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "../diag/report_files.h"
#include "debug_client.h"

namespace {

using nlohmann::json;
using velmora::test::debug_request;
using velmora::test::read_json;
using velmora::test::read_text;
using velmora::test::TempDir;

std::string fixture(const char* name) { return std::string(VELMORA_FIXTURE_DIR) + "/" + name; }

// The runner in dir with its standard output piped and its standard error in dir/stderr.txt, with
// the extra environment entries set.
pid_t spawn_runner(const TempDir& dir, const std::vector<std::string>& args, int* out_fd,
                   const std::vector<std::string>& env = {})
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        const int err = ::open(dir.file("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err < 0 || ::dup2(err, 2) < 0 || ::chdir(dir.path.c_str()) != 0)
            _exit(126);
        for (const std::string& kv : env)
            ::putenv(const_cast<char*>(kv.c_str()));
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(PSX_CORE_RUN));
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        _exit(127);
    }
    ::close(fds[1]);
    *out_fd = fds[0];
    return pid;
}

// Waits until the file holds whole JSON (up to 60 s).
json wait_for_json(const std::string& path)
{
    for (int i = 0; i < 600; ++i) {
        const json j = read_json(path);
        if (j.is_object())
            return j;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return json();
}

int wait_exit(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

TEST(LastRunReportRun, TerminationSignalLeavesTheAtexitReportWithItsOrigin)
{
    TempDir dir;
    int out = -1;
    const pid_t pid = spawn_runner(dir, {"--exe", fixture("cpu_bound.exe")}, &out);
    ASSERT_GT(pid, 0);
    const json hb = wait_for_json(dir.file("psx_freeze_heartbeat.json"));
    EXPECT_EQ(hb["backend"], "psx-runtime");
    ::kill(pid, SIGTERM);
    const int status = wait_exit(pid);
    ::close(out);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM) << "the conventional status of a run ended by SIGTERM";
    const json report = read_json(dir.file("psx_last_run_report.json"));
    ASSERT_TRUE(report.is_object()) << read_text(dir.file("stderr.txt"));
    EXPECT_EQ(report["reason"], "atexit");
    EXPECT_EQ(report["exit_origin"], "signal_sigterm");
    EXPECT_TRUE(report["cpu"].is_object());
    EXPECT_FALSE(report.contains("seh"));
}

// The report is published through a temporary file while the run ends. A run stopped by SIGTERM,
// or killed with SIGKILL at any moment of its end, leaves no temporary that outlives the next start,
// and the report there is whole.
TEST(LastRunReportRun, KilledOrStoppedRunsLeaveNoHalfWrittenReport)
{
    TempDir dir;
    const std::string temporaries = "psx_last_run_report.json.tmp";
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        ::unlink(dir.file("psx_freeze_heartbeat.json").c_str());
        int out = -1;
        const pid_t pid = spawn_runner(dir, {"--exe", fixture("cpu_bound.exe")}, &out);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(wait_for_json(dir.file("psx_freeze_heartbeat.json")).is_object());
        ::kill(pid, SIGTERM);
        if (round > 0) {
            // Into the end of the run, where the exit handler writes the report.
            std::this_thread::sleep_for(std::chrono::microseconds(500 * (round - 1)));
            ::kill(pid, SIGKILL);
        }
        const int status = wait_exit(pid);
        ::close(out);
        if (round == 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
            EXPECT_EQ(velmora::test::files_with_prefix(dir.path.string(), temporaries), std::vector<std::string>{});
        }
    }
    int out = -1;
    const pid_t pid = spawn_runner(dir, {"--exe", fixture("hello.exe")}, &out);
    ASSERT_GT(pid, 0);
    wait_exit(pid);
    ::close(out);
    EXPECT_EQ(velmora::test::files_with_prefix(dir.path.string(), temporaries), std::vector<std::string>{});
    EXPECT_EQ(read_json(dir.file("psx_last_run_report.json"))["reason"], "atexit");
}

// A run that ends while its watchdog is publishing the heartbeat lets that publication finish, at
// its own end and after a termination signal alike: no temporary stays beside the heartbeat. One
// killed mid-publication leaves its temporary, which the next run removes. The preloaded shim holds
// the first publication just before its rename, so each end comes while it is under way.
TEST(LastRunReportRun, EndsDuringAHeartbeatPublicationLeaveNoTemporary)
{
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::vector<std::string> hold_env = {
        std::string("LD_PRELOAD=") + HEARTBEAT_HOLD_SHIM, "HEARTBEAT_HOLD_MS=3000",
        // The shim is loaded ahead of the sanitizer's runtime.
        std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0"};
    const std::string temporaries = "psx_freeze_heartbeat.json.tmp";
    const struct {
        const char* name;
        std::vector<std::string> args;
        int signal;  // sent once the publication is held; 0: the run ends by itself
    } cases[] = {
        {"the run's own end", {"--exe", fixture("cpu_bound.exe"), "--frames", "20"}, 0},
        {"SIGTERM", {"--exe", fixture("cpu_bound.exe")}, SIGTERM},
        {"SIGKILL", {"--exe", fixture("cpu_bound.exe")}, SIGKILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        int out = -1;
        const pid_t pid = spawn_runner(dir, c.args, &out, hold_env);
        ASSERT_GT(pid, 0);
        if (c.signal) {
            for (int i = 0; i < 600 && ::access(dir.file("heartbeat_held").c_str(), F_OK) != 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ::kill(pid, c.signal);
        }
        const int status = wait_exit(pid);
        ::close(out);
        ASSERT_EQ(::access(dir.file("heartbeat_held").c_str(), F_OK), 0)
            << "the run ended before its first heartbeat publication\n" << read_text(dir.file("stderr.txt"));
        if (c.signal == SIGKILL) {
            ASSERT_TRUE(WIFSIGNALED(status)) << status;
            ASSERT_EQ(velmora::test::files_with_prefix(dir.path.string(), temporaries).size(), 1u);
            const pid_t next = spawn_runner(dir, {"--exe", fixture("hello.exe")}, &out);
            ASSERT_GT(next, 0);
            wait_exit(next);
            ::close(out);
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == (c.signal ? 128 + c.signal : 0)) << status;
            EXPECT_TRUE(read_json(dir.file("psx_freeze_heartbeat.json")).is_object());
        }
        EXPECT_EQ(velmora::test::files_with_prefix(dir.path.string(), temporaries), std::vector<std::string>{});
    }
}

TEST(LastRunReportRun, NormalExitReportsAnUnknownOrigin)
{
    TempDir dir;
    int out = -1;
    const pid_t pid = spawn_runner(dir, {"--exe", fixture("hello.exe")}, &out);
    ASSERT_GT(pid, 0);
    const int status = wait_exit(pid);
    ::close(out);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const json report = read_json(dir.file("psx_last_run_report.json"));
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["reason"], "atexit");
    EXPECT_EQ(report["exit_origin"], "unknown");
}

// The program's console output through putchar and puts, and the unfinished last line at the end,
// with no BIOS and with a BIOS image that is mapped but has not run.
TEST(LastRunReportRun, GuestConsoleOutputAppearsAsTtyLines)
{
    for (const bool with_bios : {false, true}) {
        SCOPED_TRACE(with_bios ? "a mapped BIOS" : "no BIOS");
        TempDir dir;
        std::vector<std::string> args{"--exe", fixture("tty.exe"), "--frames", "5"};
        if (with_bios) {
            std::ofstream(dir.file("bios.bin"), std::ios::binary) << std::string(512 * 1024, '\0');
            args.insert(args.end(), {"--bios", dir.file("bios.bin")});
        }
        int out = -1;
        const pid_t pid = spawn_runner(dir, args, &out);
        ASSERT_GT(pid, 0);
        const int status = wait_exit(pid);
        ::close(out);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(read_text(dir.file("stderr.txt")),
                  "tty: tty fixture: 42 answers\ntty: through puts\ntty: unfinished\n");
    }
}

// A jump where no code is ends the run as a failure even when the run survives it: with fail-fast
// off the dispatch is booked, the program's end comes at once, and the runner names the target.
TEST(LastRunReportRun, SurvivedDispatchWithoutCodeEndsWithAFailingStatus)
{
    const struct {
        const char* fail_fast;
        const char* err;
    } cases[] = {
        {"PSX_FAIL_FAST_UNKNOWN_DISPATCH=0",
         "velmora: ERROR: the program made 1 dispatch to an address without code, the last to 0x1F801820"},
        {"PSX_FAIL_FAST_UNKNOWN_DISPATCH=1", "FATAL: FAIL-FAST unknown dispatch: addr=0x1F801820 phys=0x1F801820"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fail_fast);
        TempDir dir;
        int out = -1;
        const pid_t pid =
            spawn_runner(dir, {"--exe", fixture("stray_jump.exe"), "--zero-bios", "--print-state"}, &out, {c.fail_fast});
        ASSERT_GT(pid, 0);
        const int status = wait_exit(pid);
        ::close(out);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_NE(read_text(dir.file("stderr.txt")).find(c.err), std::string::npos) << read_text(dir.file("stderr.txt"));
    }
}

// An instruction the CPU does not have ends the run as a failure: the FATAL line names it, and the
// report keeps it as the reason.
TEST(LastRunReportRun, RefusedInstructionEndsWithAFatalLineAndAFailingStatus)
{
    TempDir dir;
    int out = -1;
    const pid_t pid = spawn_runner(dir, {"--exe", fixture("refused.exe")}, &out);
    ASSERT_GT(pid, 0);
    const int status = wait_exit(pid);
    ::close(out);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string fatal = "refused instruction 0x7C0410A0 at 0x80100004 (primary opcode)";
    EXPECT_NE(read_text(dir.file("stderr.txt")).find("FATAL: " + fatal + "\n"), std::string::npos);
    const json report = read_json(dir.file("psx_last_run_report.json"));
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["reason"], fatal);
}

TEST(LastRunReportRun, FatalHaltWithAListenerServesPostMortemQueries)
{
    TempDir dir;
    int out = -1;
    const pid_t pid = spawn_runner(dir, {"--exe", fixture("break_halt.exe"), "--debug-port", "auto"}, &out);
    ASSERT_GT(pid, 0);
    velmora::test::Child child;  // reads the LISTENING line; stopped by hand below
    child.out = out;
    const std::string line = child.wait_line("debug server LISTENING", 60000);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(line, m, std::regex("127\\.0\\.0\\.1:([0-9]+)$"))) << line;
    const int port = std::stoi(m[1].str());

    std::string err;
    for (int i = 0; i < 600 && err.find("emulation halted") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        err = read_text(dir.file("stderr.txt"));
    }
    EXPECT_NE(err.find("FATAL: BREAK @ PC=0x"), std::string::npos) << err;
    EXPECT_NE(err.find("TCP debug server stays live on port " + std::to_string(port) + " for post-mortem"),
              std::string::npos)
        << err;

    EXPECT_EQ(debug_request(port, "{\"cmd\":\"ping\",\"id\":1}"), "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
    // The bare-word ping is the emulator's row: only the halted emulator thread answers it.
    const std::string row = debug_request(port, "{\"cmd\":ping,\"id\":7}");
    EXPECT_NE(row.find("\"id\":7"), std::string::npos) << row;
    EXPECT_NE(row.find("\"frame\":"), std::string::npos) << row;

    const json report = read_json(dir.file("psx_last_run_report.json"));
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["reason"].get<std::string>().rfind("BREAK @ PC=0x", 0), 0u);

    ::kill(pid, SIGTERM);
    const int status = wait_exit(pid);
    child.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
    // The fatal report stands: the exit handler writes nothing after a fatal halt.
    EXPECT_EQ(read_json(dir.file("psx_last_run_report.json"))["reason"], report["reason"]);
}

}  // namespace
