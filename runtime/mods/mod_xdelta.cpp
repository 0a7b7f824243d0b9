// The derived-disc decoder: the xdelta3 program run as a child process with an argument vector
// (never through a shell), its output files bounded to the size the package declares.
#include "mod_runtime_state.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace fs = std::filesystem;

namespace VelmoraV4 {

// An empty VELMORA_XDELTA3 counts as unset. The fallback sits beside the mods folder: a root of
// /game/mods gives /game/xdelta3.
fs::path xdelta3_program(const fs::path& mods_root)
{
    if (const char* path = std::getenv("VELMORA_XDELTA3"); path && *path)
        return path;
    return mods_root.parent_path() / "xdelta3";
}

// True means the decoder ran and exited with 0. The size is a ceiling enforced by the kernel, so a
// shorter output is not noticed here. Each false return leaves its reason in last_error.
bool run_xdelta_decode(const fs::path& program, const fs::path& source, const fs::path& patch, const fs::path& output,
                       uint64_t output_size)
{
    RuntimeMods& mods = mod_runtime_state();
    const std::string args[] = {program.string(), "-f", "-n", "-d", "-s", source.string(), patch.string(),
                                output.string()};
    // Built before the fork, so the child allocates nothing between fork and exec. The pointers
    // borrow from args, which must outlive the execv call.
    char* argv[std::size(args) + 1];
    for (size_t i = 0; i < std::size(args); ++i)
        argv[i] = const_cast<char*>(args[i].c_str());
    argv[std::size(args)] = nullptr;
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = rlim_t(output_size);

    // The child reports a failed exec through a pipe that a successful exec closes.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        mods.last_error = "cannot start trusted xdelta3 decoder (error " + std::to_string(errno) + ")";
        return false;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        // Saved first, as the two closes may overwrite errno.
        const int code = errno;
        ::close(report[0]);
        ::close(report[1]);
        mods.last_error = "cannot start trusted xdelta3 decoder (error " + std::to_string(code) + ")";
        return false;
    }
    if (pid == 0) {
        // The signal mask and ignored signals survive an exec. With SIGXFSZ blocked or ignored, a
        // write past the limit would fail with an error instead of killing the child.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGXFSZ, SIG_DFL);
        int code = 0;
        // If the limit cannot be set, the exec is skipped and that errno takes the same route to
        // the parent, so the decoder does not run unbounded.
        if (setrlimit(RLIMIT_FSIZE, &limit) == 0)
            execv(argv[0], argv);
        code = errno;
        ssize_t ignored = ::write(report[1], &code, sizeof code);
        (void)ignored;
        // Unlike exit, this runs none of the parent's exit handlers and does not flush stdio
        // buffers copied by the fork.
        _exit(127);
    }
    ::close(report[1]);
    int child_errno = 0;
    // Blocks until the exec closes the child's end (0 bytes read) or an errno arrives. The
    // parent's own write end must be closed by now, or the end of file would not come.
    ssize_t got;
    do
        got = ::read(report[0], &child_errno, sizeof child_errno);
    while (got < 0 && errno == EINTR);
    ::close(report[0]);
    // Reaped before the exec report is examined, so a failed start leaves no zombie either.
    int status = 0;
    pid_t waited;
    do
        waited = ::waitpid(pid, &status, 0);
    while (waited < 0 && errno == EINTR);
    if (got == ssize_t(sizeof child_errno)) {
        mods.last_error = "cannot start trusted xdelta3 decoder (error " + std::to_string(child_errno) + ")";
        return false;
    }
    // A child killed by a signal (SIGXFSZ past the size among them) counts as exit code 1.
    const int code = waited == pid && WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    if (code != 0) {
        mods.last_error = "trusted xdelta3 decoder failed with exit code " + std::to_string(code);
        return false;
    }
    return true;
}

std::string quote_windows_argument(const std::string& text)
{
    if (text.find_first_of(" \t\n\v\"") == std::string::npos)
        return text;
    std::string quoted = "\"";
    // Backslashes are held back until the next character is known, since they need doubling only
    // before a quote. Two backslashes and a quote become five backslashes and the quote.
    size_t backslashes = 0;
    for (char c : text) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"')
            quoted.append(2 * backslashes + 1, '\\');
        else
            quoted.append(backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    // The closing quote follows, so trailing backslashes are doubled to keep them from escaping
    // it.
    quoted.append(2 * backslashes, '\\');
    quoted += '"';
    return quoted;
}

}  // namespace VelmoraV4
