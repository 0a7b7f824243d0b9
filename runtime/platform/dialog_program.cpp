/*
 * Finds a desktop dialog program and runs it, taking the chosen path from its standard output.
 * psx_dialog_program prefers zenity to kdialog and returns an empty string if neither is found.
 * psx_dialog_run needs a path as its first argument, because posix_spawn does not search PATH. It
 * blocks until the child exits, then returns 1 for a choice, 0 for exit status 1 and -1 for
 * failure.
 */
#include "psx/dialog_program.h"

#include "psx/env_switch.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A chosen path is one line; more output than this is not a path.
constexpr size_t kMaxDialogOutput = 65536;

std::string find_program(const char* name)
{
    const char* path = std::getenv("PATH");
    if (!path)
        return {};
    const std::string dirs = path;
    size_t start = 0;
    // With <=, a trailing colon still yields an empty entry, read as the current directory:
    // "/bin:" tries /bin, then ".".
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
        const std::string candidate = dir + "/" + name;
        struct stat st {};
        // Directories can pass X_OK too, hence the regular file test.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

}  // namespace

std::string psx_dialog_program(bool* is_zenity)
{
    std::string program = find_program("zenity");
    bool zenity = !program.empty();
    if (!zenity)
        program = find_program("kdialog");
    if (is_zenity)
        *is_zenity = zenity;
    return program;
}

int psx_dialog_run(const std::vector<std::string>& args, std::string* chosen)
{
    if (args.empty())
        return -1;
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate loses close-on-exec, so the child keeps its output while both original pipe
    // ends close.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    psx_child_spawnattr_init(&attr);
    std::vector<char*> env = psx_child_environment();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), env.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        return -1;
    }
    std::string output;
    char buf[4096];
    // End of file comes only when no write end is open, hence the parent's close above.
    for (;;) {
        const ssize_t got = ::read(pipe_fds[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        // Past the cap the pipe is still drained, so the child cannot block on a full one; the
        // result is rejected below.
        if (output.size() < kMaxDialogOutput)
            output.append(buf, size_t(got));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status))
        return -1;
    // Both programs exit with 1 when the user cancels.
    if (WEXITSTATUS(status) == 1)
        return 0;
    if (WEXITSTATUS(status) != 0 || output.size() >= kMaxDialogOutput)
        return -1;
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r'))
        output.pop_back();
    if (output.empty() || output.find('\n') != std::string::npos)
        return -1;
    if (chosen)
        *chosen = std::move(output);
    return 1;
}
