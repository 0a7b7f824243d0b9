// rnet_peer child processes for the multi-process netplay tests: spawn with standard output on a
// pipe, read it while the child runs, and collect the exit status.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

struct Child {
    pid_t pid = -1;
    int out = -1;
    int in = -1;  // the child's standard input, when asked for
    std::string text;
};

// quiet_stderr sends the child's diagnostics to /dev/null (the link simulator's overflow lines).
Child spawn_peer(const std::vector<std::string>& args, bool quiet_stderr = false, bool with_stdin = false);
// The same for another driver program.
Child spawn_program(const char* exe, const std::vector<std::string>& args, bool quiet_stderr = false,
                    bool with_stdin = false);
// Reads the child's output until it contains `want` or the deadline passes.
bool read_until(Child& c, const std::string& want, std::chrono::steady_clock::time_point deadline);
// Reads every child's output until all of them closed it or the deadline passes (then the rest are
// killed), so no child blocks on a full pipe while another is read. True when all ended in time.
bool read_all(std::vector<Child*> children, std::chrono::steady_clock::time_point deadline);
// Waits for the child and closes its pipe; the exit code, or -1 when it did not exit normally.
int finish(Child& c);
