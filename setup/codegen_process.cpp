// Child processes of the setup host: started from argument vectors (never through a shell), with
// the environment overlay merged into their environment.
#include "psx/codegen_host.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace codegen {

namespace {

// Milliseconds that capture_cmd_first_line gives a child to end once its first line has been read.
// Atomic, so the limit may be changed from another thread during a capture.
std::atomic<int> s_capture_wait_ms{8000};

// Every argument vector must fit the command-line buffer its caller allows (argv joined by blanks).
bool argv_fits(const char* const* argv, size_t limit)
{
    // A null vector, or one with a null or empty program name, is refused here, so the code after
    // this check may read argv[0] freely.
    if (!argv || !argv[0] || !*argv[0])
        return false;
    size_t total = 0;
    // The extra byte per argument is the blank after it, or the final terminator: "ls" and "-l"
    // count 3 + 3 = 6, the size of "ls -l" with its zero byte.
    for (const char* const* a = argv; *a; ++a)
        total += std::strlen(*a) + 1;
    return total <= limit;
}

bool resolve_program(const char* name, std::string* out)
{
    // A name with a slash is taken as a path and not checked here; if it doesn't exist,
    // posix_spawn reports that.
    if (std::strchr(name, '/')) {
        *out = name;
        return true;
    }
    char found[4096];
    if (!find_on_path(name, found, sizeof found))
        return false;
    *out = found;
    return true;
}

// Folds a wait status into one number the way shells do: a normal exit keeps its code, death by
// signal 9 becomes 128 + 9 = 137, and anything else counts as 1.
int status_code(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 1;
}

// Starts argv with the overlay environment (extra entries replacing same-named ones); actions and
// attributes as given. 0 when it failed.
pid_t spawn(const char* const* argv, const posix_spawn_file_actions_t* actions, const posix_spawnattr_t* attr,
            const std::vector<std::string>* extra_env = nullptr)
{
    std::string program;
    // posix_spawn, unlike posix_spawnp, does no PATH search, so the program has to be resolved
    // first. The child still sees argv[0] as the caller wrote it.
    if (!resolve_program(argv[0], &program)) {
        errno = ENOENT;
        return 0;
    }
    std::vector<std::string> env = env_child_block();
    if (extra_env)
        for (const std::string& entry : *extra_env) {
            // The name keeps its '=', so replacing "PATH=" leaves a variable such as "PATH_INFO="
            // alone. Entries must have the form NAME=value.
            const std::string name = entry.substr(0, entry.find('=') + 1);
            std::erase_if(env, [&](const std::string& e) { return e.compare(0, name.size(), name) == 0; });
            env.push_back(entry);
        }
    // These pointers refer to the strings in env, which must not be changed or destroyed before
    // posix_spawn returns.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (const int rc = ::posix_spawn(&pid, program.c_str(), actions, attr, const_cast<char* const*>(argv),
                                     envp.data());
        rc != 0) {
        // posix_spawn returns its error instead of setting errno; it is copied there because
        // spawn_detached leaves the reason to its caller in errno.
        errno = rc;
        return 0;
    }
    return pid;
}

// Blocks until the child ends and reaps it, retrying when a signal interrupts the wait. False
// means there was nothing to wait for, for example a pid already reaped, and status then holds no
// result.
bool wait_child(pid_t pid, int* status)
{
    for (;;) {
        if (::waitpid(pid, status, 0) == pid)
            return true;
        if (errno != EINTR)
            return false;
    }
}

}  // namespace

// Writes the first regular, executable match to out and returns 1. A candidate that doesn't fit in
// size bytes with its terminator is passed over, and the search goes on.
int find_on_path(const char* name, char* out, size_t size)
{
    if (!name || !*name || std::strchr(name, '/') || !out || size == 0)
        return 0;
    std::string path;
    if (!env_get("PATH", &path))
        path = "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // The comparison includes path.size() so that a trailing colon still yields its empty last
    // entry: for "/a:" the second round starts at 3, finds an empty name and searches the current
    // folder.
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        std::string dir = path.substr(start, end - start);
        if (dir.empty())
            dir = ".";
        const std::string cand = dir + "/" + name;
        struct stat st {};
        if (::stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(cand.c_str(), X_OK) == 0 &&
            cand.size() < size) {
            std::memcpy(out, cand.c_str(), cand.size() + 1);
            return 1;
        }
        start = end + 1;
    }
    return 0;
}

// Returns 1 as soon as a child was started and waited for, even if it failed; success has to be
// read from exit_code, which is 1 when the status could not be collected.
int run_cmdline_wait(const char* const* argv, int* exit_code)
{
    if (!argv_fits(argv, 8192))
        return 0;
    const pid_t pid = spawn(argv, nullptr, nullptr);
    if (pid <= 0)
        return 0;
    int status = 0;
    const bool reaped = wait_child(pid, &status);
    if (exit_code)
        *exit_code = reaped ? status_code(status) : 1;
    return 1;
}

int run_quiet_wait(const char* const* argv, const std::vector<std::string>* extra_env, int* exit_code)
{
    if (!argv_fits(argv, 8192))
        return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the order they were added: stdout must be on /dev/null before stderr is
    // made a copy of it.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const pid_t pid = spawn(argv, &actions, nullptr, extra_env);
    posix_spawn_file_actions_destroy(&actions);
    if (pid <= 0)
        return 0;
    int status = 0;
    const bool reaped = wait_child(pid, &status);
    if (exit_code)
        *exit_code = reaped ? status_code(status) : 1;
    return 1;
}

// Starts a child without waiting for it or returning its pid. output_path matters only with
// new_session; otherwise the child shares this process's streams. On failure errno tells why.
int spawn_detached(const char* const* argv, const char* cwd, const std::vector<std::string>* extra_env,
                   bool new_session, const char* output_path)
{
    if (!argv_fits(argv, 8192)) {
        errno = E2BIG;
        return 0;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Added before the opens below, so a relative output_path is resolved against cwd.
    if (cwd && *cwd)
        posix_spawn_file_actions_addchdir_np(&actions, cwd);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (new_session) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        const char* out = output_path && *output_path ? output_path : "/dev/null";
        // Append mode keeps what earlier runs wrote to the same output file.
        posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    }
    // Cleared so that the test after the spawn can tell a reason set by this attempt from an older
    // one.
    errno = 0;
    const pid_t pid = spawn(argv, &actions, &attr, extra_env);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (pid <= 0 && errno == 0)
        errno = ENOENT;
    return pid > 0 ? 1 : 0;
}

// Sends both output streams of the child to out_fd. The caller still owns that descriptor and must
// close its copy, or a reader of the pipe won't see the end of the output. The returned pid is to
// be passed to wait_exit_code.
long spawn_piped(const char* const* argv, const char* cwd, int out_fd)
{
    if (!argv_fits(argv, 8192))
        return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (cwd && *cwd)
        posix_spawn_file_actions_addchdir_np(&actions, cwd);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 2);
    const pid_t pid = spawn(argv, &actions, nullptr);
    posix_spawn_file_actions_destroy(&actions);
    return pid > 0 ? long(pid) : 0;
}

int wait_exit_code(long pid)
{
    int status = 0;
    // The test on pid matters because waitpid takes 0 and negative values as groups of children
    // and could reap an unrelated one.
    return pid > 0 && wait_child(pid_t(pid), &status) ? status_code(status) : 1;
}

// Negative values become 0, which kills a child that is still running at the first check.
void set_capture_wait_ms(int ms) { s_capture_wait_ms.store(ms < 0 ? 0 : ms); }

// Stores the first output line, without its line end, in out, which must hold 1100 bytes. The exit
// code plays no part in the result: 1 means that line had text.
int capture_cmd_first_line(const char* const* argv, char* out)
{
    if (!out)
        return 0;
    out[0] = '\0';
    if (!argv_fits(argv, 1024))
        return 0;
    int fds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child; only the copy made on its
    // stdout survives. Stderr is not redirected.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A group of its own, so that what it leaves running can be ended as one.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group numbered like the child's pid, which is what makes the kill on
    // -pid below reach its descendants too.
    posix_spawnattr_setpgroup(&attr, 0);
    const pid_t pid = spawn(argv, &actions, &attr);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (pid <= 0) {
        ::close(fds[0]);
        return 0;
    }
    size_t len = 0;
    bool done = false;
    char chunk[512];
    while (!done) {
        const ssize_t got = ::read(fds[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        for (ssize_t i = 0; i < got; ++i) {
            if (chunk[i] == '\r')
                continue;
            if (chunk[i] == '\n') {
                done = true;
                break;
            }
            // Bytes beyond 1099 are dropped, but reading goes on to the line end, leaving room for
            // the terminator.
            if (len < 1099)
                out[len++] = chunk[i];
        }
    }
    out[len] = '\0';
    ::close(fds[0]);

    int status = 0;
    const int wait_ms = s_capture_wait_ms.load();
    timespec start {};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        // Either the child was reaped or there is no child left to wait for; an interrupted call
        // goes round again.
        if (r == pid || (r < 0 && errno != EINTR))
            break;
        timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        // The nanosecond part may be negative and still adds up: from 5.9 s to 6.1 s gives 1000 -
        // 800 = 200 ms.
        const long long elapsed = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsed >= wait_ms) {
            ::kill(-pid, SIGKILL);
            // The killed child still has to be reaped, or it would stay behind as a zombie.
            wait_child(pid, &status);
            break;
        }
        const timespec nap{0, 10 * 1000 * 1000};
        ::nanosleep(&nap, nullptr);
    }
    return len > 0 ? 1 : 0;
}

}  // namespace codegen
