// One lobby_drive process for the multi-process lobby tests: commands on its standard input, its
// output lines read back with a cursor.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace lobby_drive_process {

using Clock = std::chrono::steady_clock;

#ifndef LOBBY_DRIVE_EXE
#define LOBBY_DRIVE_EXE nullptr
#endif

// One driver process (lobby_drive unless another program is named): commands in, lines out.
class Drive {
public:
    explicit Drive(const std::string& name, const char* exe = LOBBY_DRIVE_EXE) : name_(name)
    {
        int out[2], in[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        char* argv[] = {const_cast<char*>(exe), nullptr};
        if (!exe || posix_spawn(&pid_, exe, &fa, nullptr, argv, environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        close(in[0]);
        out_ = out[0];
        in_ = in[1];
    }
    ~Drive()
    {
        if (in_ >= 0) {
            say("quit");
            close(in_);
        }
        if (pid_ > 0) {
            const auto end = Clock::now() + std::chrono::seconds(3);
            int status = 0;
            while (waitpid(pid_, &status, WNOHANG) == 0) {
                if (Clock::now() >= end) {
                    kill(pid_, SIGKILL);
                    waitpid(pid_, &status, 0);
                    break;
                }
                drain(10);
            }
        }
        if (out_ >= 0)
            close(out_);
    }
    Drive(const Drive&) = delete;
    Drive& operator=(const Drive&) = delete;

    void say(const std::string& command)
    {
        const std::string line = command + "\n";
        ASSERT_EQ(write(in_, line.data(), line.size()), ssize_t(line.size()));
    }

    // Waits for a line, after the last one waited for, that contains text (or ends with it);
    // returns that line.
    std::string expect(const std::string& text, bool at_end = false, int timeout_ms = 5000)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            for (; cursor_ < lines_.size(); ++cursor_) {
                const std::string& l = lines_[cursor_];
                const size_t at = l.find(text);
                if (at != std::string::npos && (!at_end || at + text.size() == l.size()))
                    return lines_[cursor_++];
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0 || !drain(int(left))) {
                ADD_FAILURE() << name_ << " never printed \"" << text << "\"; its output:\n" << joined();
                return {};
            }
        }
    }

    // Sends a command and waits for its result line.
    void run(const std::string& command, int want = 0)
    {
        say(command);
        const std::string word = command.substr(0, command.find(' '));
        expect("done " + word + " " + std::to_string(want));
    }

private:
    // Reads what is there (waiting up to timeout_ms for something); false at end of output.
    bool drain(int timeout_ms)
    {
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0)
            return true;
        char buf[4096];
        const ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0)
            return false;
        partial_.append(buf, size_t(n));
        for (size_t nl; (nl = partial_.find('\n')) != std::string::npos;) {
            lines_.push_back(partial_.substr(0, nl));
            partial_.erase(0, nl + 1);
        }
        return true;
    }
    std::string joined() const
    {
        std::string all;
        for (const std::string& l : lines_)
            all += l + "\n";
        return all;
    }

    std::string name_;
    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
    std::vector<std::string> lines_;
    size_t cursor_ = 0;
    std::string partial_;
};

}  // namespace lobby_drive_process
