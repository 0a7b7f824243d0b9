#include "host/file_picker.h"

#include "host/host_message.h"
#include "psx/env_switch.h"
#include "psx/log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// A chosen path is one line; more output than this is not a path.
constexpr size_t kMaxPickerOutput = 65536;

struct Filter {
    std::string label;
    std::string patterns;  // blank-separated, as both picker programs take them
};

std::vector<Filter> parse_filters(const char* list)
{
    std::vector<Filter> filters;
    while (list && *list) {
        Filter f;
        f.label = list;
        list += f.label.size() + 1;
        if (!*list)
            break;
        std::string patterns = list;
        list += patterns.size() + 1;
        for (char& c : patterns)
            if (c == ';')
                c = ' ';
        // "*.*" means every file; on POSIX names need not carry a dot.
        if (patterns == "*.*")
            patterns = "*";
        f.patterns = patterns;
        filters.push_back(std::move(f));
    }
    return filters;
}

std::string find_program(const char* name)
{
    const char* path = std::getenv("PATH");
    if (!path)
        return {};
    std::string dirs = path;
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
        const std::string candidate = dir + "/" + name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

std::vector<std::string> picker_command(const std::string& program, bool zenity, const char* title,
                                        const std::vector<Filter>& filters)
{
    std::vector<std::string> args{program};
    if (zenity) {
        args.push_back("--file-selection");
        args.push_back(std::string("--title=") + title);
        for (const Filter& f : filters)
            args.push_back("--file-filter=" + f.label + " | " + f.patterns);
    } else {
        std::string filter_text;
        for (const Filter& f : filters) {
            if (!filter_text.empty())
                filter_text += '\n';
            filter_text += f.patterns + "|" + f.label;
        }
        args.insert(args.end(), {"--title", title, "--getopenfilename", ".", filter_text});
    }
    return args;
}

// Runs the picker with its standard output on a pipe; the chosen path, or nothing on a cancel.
bool run_picker(const std::vector<std::string>& args, std::string* chosen)
{
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The termination signals are blocked in every thread for the signal thread; the picker gets
    // them back so it can be closed like any program.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    sigdelset(&mask, SIGINT);
    sigdelset(&mask, SIGTERM);
    sigdelset(&mask, SIGHUP);
    posix_spawnattr_setsigmask(&attr, &mask);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    std::vector<char*> env = psx_child_environment();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), env.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        return false;
    }
    std::string output;
    char buf[4096];
    for (;;) {
        const ssize_t got = ::read(pipe_fds[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        if (output.size() < kMaxPickerOutput)
            output.append(buf, size_t(got));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || output.size() >= kMaxPickerOutput)
        return false;
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r'))
        output.pop_back();
    if (output.empty() || output.find('\n') != std::string::npos)
        return false;
    *chosen = std::move(output);
    return true;
}

void print_cannot_prompt(const char* title, const char* switch_name)
{
    std::fprintf(stderr,
                 PSX_LOG_PREFIX "headless \xE2\x80\x94 cannot prompt for '%s'.\n"
                                "  Supply it on the command line:  %s <path>   (or set it in game.toml).\n",
                 title, switch_name);
    std::fflush(stderr);
}

}  // namespace

bool pick_runtime_file(const char* title, const char* filters, fs::path* out, const char* switch_name)
{
    title = title ? title : "";
    switch_name = switch_name ? switch_name : "";
    if (g_headless || g_hidden_window) {
        print_cannot_prompt(title, switch_name);
        return false;
    }
    bool zenity = true;
    std::string program = find_program("zenity");
    if (program.empty()) {
        zenity = false;
        program = find_program("kdialog");
    }
    if (program.empty()) {
        print_cannot_prompt(title, switch_name);
        return false;
    }
    std::string chosen;
    if (!run_picker(picker_command(program, zenity, title, parse_filters(filters)), &chosen))
        return false;
    if (out)
        *out = chosen;
    return true;
}
