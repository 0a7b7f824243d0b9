/*
 * Runs child programs over pipes for the multi-process tests. spawn_program starts one, read_until
 * or read_all gathers its output in Child::text, and finish reaps it and closes the pipes. The
 * Child carries the pid and the parent's pipe ends between these calls, so a started child needs
 * one finish, even after read_all has killed it.
 */
#include "peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

Child spawn_peer(const std::vector<std::string>& args, bool quiet_stderr, bool with_stdin)
{
    return spawn_program(RNET_PEER_EXE, args, quiet_stderr, with_stdin);
}

Child spawn_program(const char* exe, const std::vector<std::string>& args, bool quiet_stderr, bool with_stdin)
{
    Child c;
    int p[2];
    int q[2] = {-1, -1};
    // Close-on-exec keeps these descriptors out of other children. A stray copy of the write end
    // would hold the pipe open and delay end of file; the dup2 copies on 0 and 1 do stay open in
    // the child.
    if (pipe2(p, O_CLOEXEC) != 0)
        return c;
    if (with_stdin && pipe2(q, O_CLOEXEC) != 0) {
        close(p[0]);
        close(p[1]);
        return c;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    if (with_stdin)
        posix_spawn_file_actions_adddup2(&fa, q[0], 0);
    if (quiet_stderr)
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&c.pid, exe, &fa, nullptr, argv.data(), environ) != 0)
        c.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    // The parent must drop its own write end, or reading would never reach end of file after the
    // child exits.
    close(p[1]);
    c.out = p[0];
    if (with_stdin) {
        close(q[0]);
        c.in = q[1];
    }
    return c;
}

bool read_until(Child& c, const std::string& want, std::chrono::steady_clock::time_point deadline)
{
    // Searches all the text gathered so far, so a match split over two reads is found and one read
    // earlier returns at once.
    while (c.text.find(want) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd pf{c.out, POLLIN, 0};
        if (poll(&pf, 1, int(left.count())) <= 0)
            return false;
        char buf[512];
        ssize_t n = read(c.out, buf, sizeof buf);
        if (n <= 0)
            return c.text.find(want) != std::string::npos;
        c.text.append(buf, size_t(n));
    }
    return true;
}

bool read_all(std::vector<Child*> children, std::chrono::steady_clock::time_point deadline)
{
    std::vector<bool> open(children.size(), true);
    size_t left_open = children.size();
    while (left_open) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        std::vector<pollfd> fds;
        std::vector<size_t> index;
        for (size_t i = 0; i < children.size(); ++i)
            if (open[i]) {
                fds.push_back(pollfd{children[i]->out, POLLIN, 0});
                // Polled entries skip closed children, so index maps each one back to its place in
                // children.
                index.push_back(i);
            }
        // A timeout or an interrupted poll returns to the top, where the deadline decides.
        if (poll(fds.data(), fds.size(), int(left.count())) <= 0)
            continue;
        for (size_t k = 0; k < fds.size(); ++k) {
            // A hangup without data also sets revents, and the read then returns 0 and marks the
            // child closed.
            if (!fds[k].revents)
                continue;
            char buf[4096];
            ssize_t n = read(fds[k].fd, buf, sizeof buf);
            if (n <= 0) {
                open[index[k]] = false;
                --left_open;
            } else {
                children[index[k]]->text.append(buf, size_t(n));
            }
        }
    }
    if (!left_open)
        return true;
    for (size_t i = 0; i < children.size(); ++i)
        if (open[i] && children[i]->pid > 0)
            kill(children[i]->pid, SIGKILL);
    return false;
}

// Read the output to its end first: a child blocked on a full pipe would never exit, and waitpid
// has no deadline.
int finish(Child& c)
{
    int status = 0;
    waitpid(c.pid, &status, 0);
    close(c.out);
    if (c.in >= 0)
        close(c.in);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
