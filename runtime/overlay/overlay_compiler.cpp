// The background overlay compiler. A compile run is one child process in its own process group
// (niced, killed with this process), its output read line by line on a watch thread: result lines
// are kept, announced modules go to a preparation thread that loads them off the main thread, and
// the host frame commits at most one prepared module per frame. A failed run makes the next one
// wait longer; reasons why compiling cannot work are kept for the status and the crash report.
#include "psx/overlay_compiler.h"

#include "psx/env_switch.h"
#include "psx/host_clock.h"
#include "psx/host_span.h"
#include "psx/overlay_loader.h"
#include "psx/overlays.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Bound on the kept output. The buffer holds the newest bytes, so a chatty child costs a fixed
// amount of memory and the end of its output, where the result line and last errors tend to be,
// survives.
constexpr size_t kOutTail = 8192;
// Longest line that can be parsed. The 1023rd character still fits; a 1024th marks the whole line
// as overflowed.
constexpr int kLineMax = 1023;

// One announced module on its way from the watch thread to the host frame. It belongs to exactly
// one holder at a time: a list, the preparation thread or the committing frame. A set prepared
// pointer has to end in a commit or a discard before the item is deleted.
struct PublishItem {
    PublishItem* next = nullptr;
    OverlayPreparedModule* prepared = nullptr;
    char path[AUTOCOMPILE_PUBLISH_PATH_MAX + 1] = {};
};

// Intrusive first-in first-out list, so moving an item between stages allocates nothing. It has no
// lock of its own: s_raw and s_ready are both touched under s_out_lock. Deleting a list does not
// delete its items.
struct ItemList {
    PublishItem* head = nullptr;
    PublishItem* tail = nullptr;
    // With no tail the list is empty and the new item becomes the head; otherwise it is linked
    // behind the old tail.
    void push(PublishItem* item)
    {
        item->next = nullptr;
        (tail ? tail->next : head) = item;
        tail = item;
    }
    PublishItem* pop()
    {
        PublishItem* item = head;
        if (item) {
            head = item->next;
            // Taking the last item must clear the tail too, or the next push would link through an
            // item its new owner may already have deleted.
            if (!head)
                tail = nullptr;
            item->next = nullptr;
        }
        return item;
    }
    // Empties the list in constant time and hands over the whole chain, so the caller can free the
    // items after releasing the lock.
    PublishItem* detach()
    {
        PublishItem* all = head;
        head = tail = nullptr;
        return all;
    }
    bool empty() const { return head == nullptr; }
};

// An empty command means autocompile is off: autocompile_configured and autocompile_request both
// test the first character.
char s_cmd[AUTOCOMPILE_CMD_MAX + 1];
// True for a command typed by the user, which runs through /bin/sh; false for one built by the
// program, which is split at its quotes and executed without a shell.
bool s_cmd_user_text = false;
char s_cwd[512];
char s_cache_dir[AUTOCOMPILE_PATH_MAX + 1];
char s_captures[AUTOCOMPILE_PATH_MAX + 1];
// The first reason recorded by autocompile_set_degraded. Empty means none; later reasons do not
// replace it.
char s_degraded[600];
// Separate from s_out_lock, so a reason can be recorded or read without touching the run's lock.
std::mutex s_degraded_lock;

// Guards what a run shares between its two threads and the host: the pid, both lists, the output
// tail, the current line, and the publish and result counters. It is not recursive, and loader
// calls are made with it released.
std::mutex s_out_lock;
// The preparation thread is the one waiter, but it waits for different conditions at different
// points, so each wait has its own predicate.
std::condition_variable s_publish_cv;
// Set once a command has been accepted for copying. Until then polling and shutdown return at
// once.
std::atomic<bool> s_out_lock_init{false};

// The host stores 1 when a run starts and 0 once its threads are joined; the preparation thread
// stores 2 when it ends by itself. A new request needs 0, so runs do not overlap.
std::atomic<int> s_state{0};  // 0 idle, 1 running, 2 done
pid_t s_proc = 0;             // the running child (also its process group), 0 once reaped
std::thread s_prepare_thread, s_watch_thread;

// Raw output bytes, carriage returns included and with no terminator; s_out_len says how much is
// valid.
char s_out[kOutTail];
size_t s_out_len = 0;
char s_child_line[kLineMax + 1];
int s_child_line_len = 0;
bool s_child_line_overflow = false;
// Exit status of the last run, 128 plus the signal number for a killed child, or -1 while nothing
// is known.
std::atomic<int> s_exit_code{-1};

uint32_t s_runs = 0, s_fails = 0, s_consecutive_fails = 0;
// Earliest time for the next run, in the milliseconds of s_now_ms; 0 means no wait.
uint64_t s_retry_not_before_ms = 0;
// Keeps the console warning to one per process; a later good run does not clear it.
bool s_reported_broken = false;
// Counts each module commit attempt as well as the loader rescan that closes a run.
uint32_t s_rescans = 0;
uint32_t s_shard_ok = 0, s_shard_fail = 0, s_shard_skipped = 0;
// Set when a complete result line was parsed. Without one a run counts as failed even if the child
// exited with 0.
bool s_shard_result_seen = false;
// Sum of failed shards over the finished runs, whereas s_shard_fail is reset by each request.
uint64_t s_shard_fail_total = 0;

// s_raw holds announced paths waiting for preparation, s_ready the loaded module waiting for a
// host frame.
ItemList s_raw, s_ready;
uint32_t s_publish_ready_count = 0, s_publish_ready_highwater = 0;
// Work that is in neither list at the moment. Both counts are raised in the same locked section
// that pops the item, so anyone holding the lock sees it either in a list or in a count.
uint32_t s_publish_preparing = 0, s_publish_commit_active = 0;
uint32_t s_publish_prepare_count = 0, s_publish_prepare_fail = 0, s_publish_prepare_retry = 0,
         s_publish_prepare_giveup = 0;
uint64_t s_publish_prepare_total_us = 0, s_publish_prepare_max_us = 0, s_publish_prepare_last_us = 0;
// Problems of the current run. One of any kind is enough to make the whole run count as failed.
uint32_t s_publish_drops_run = 0, s_publish_parse_fail_run = 0, s_publish_load_fail_run = 0;
// Set after the child is reaped and its exit code stored. It lets the preparation thread tell an
// empty list that may still grow from one that is finished.
bool s_publish_input_done = false;
// Atomic because the watch loop and the retry loop test it without the lock; it is set under the
// lock so that a wait cannot miss the wake-up.
std::atomic<bool> s_publish_stop{false};

uint64_t host_now_ms() { return host_clock_ns() / 1000000u; }
// Replaceable clock behind the retry delay, so that tests can move time forward without sleeping.
uint64_t (*s_now_ms)() = host_now_ms;

void copy_text(char* dst, size_t cap, const char* src)
{
    std::snprintf(dst, cap, "%s", src ? src : "");
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// "PSX_SHARD_RESULT ok=N failed=N skipped=N", then only blanks and name=digits tokens.
bool parse_result_line(const char* line, size_t len, uint32_t* ok, uint32_t* failed, uint32_t* skipped)
{
    static const char kHead[] = "PSX_SHARD_RESULT";
    const char* p = line;
    const char* end = line + len;
    if (len < sizeof kHead - 1 || std::memcmp(p, kHead, sizeof kHead - 1) != 0)
        return false;
    p += sizeof kHead - 1;
    // Reads one required field and moves p past it. The fields must come in the given order, each
    // with at least one blank before its name and a digit straight after the equals sign.
    auto field = [&](const char* name, uint32_t* out) {
        const char* start = p;
        while (p < end && (is_blank(*p) || *p == '\r'))
            ++p;
        if (p == start)
            return false;
        const size_t n = std::strlen(name);
        if (size_t(end - p) < n || std::memcmp(p, name, n) != 0)
            return false;
        p += n;
        if (p == end || *p < '0' || *p > '9')
            return false;
        uint64_t v = 0;
        while (p < end && *p >= '0' && *p <= '9') {
            v = v * 10 + uint64_t(*p++ - '0');
            // Tested after each digit, so the 64-bit value cannot wrap however long the number is:
            // 4294967295 passes and 4294967296 is rejected.
            if (v > 0xFFFFFFFFu)
                return false;
        }
        *out = uint32_t(v);
        return true;
    };
    uint32_t a = 0, b = 0, c = 0;
    if (!field("ok=", &a) || !field("failed=", &b) || !field("skipped=", &c))
        return false;
    while (p < end) {
        if (is_blank(*p) || *p == '\r') {
            ++p;
            continue;
        }
        // The start of a token must follow a blank. In "skipped=12x" the x comes right after the
        // 2, so the line is refused instead of being read as 12.
        if (!is_blank(p[-1]) && p[-1] != '\r')
            return false;  // a token must be set off by a blank
        const char* name = p;
        while (p < end && (std::isalnum(uint8_t(*p)) || *p == '_'))
            ++p;
        if (p == name || p == end || *p != '=')
            return false;
        const char* digits = ++p;
        while (p < end && *p >= '0' && *p <= '9')
            ++p;
        if (p == digits)
            return false;
    }
    *ok = a;
    *failed = b;
    *skipped = c;
    return true;
}

// The last result line in the output tail (lock held).
bool parse_shard_result()
{
    static const char kHead[] = "PSX_SHARD_RESULT";
    const char* found = nullptr;
    // Runs on to the end and keeps the last match, so an earlier result still in the tail does not
    // win.
    for (const char* p = s_out; p + sizeof kHead - 1 <= s_out + s_out_len; ++p)
        if (std::memcmp(p, kHead, sizeof kHead - 1) == 0)
            found = p;
    if (!found)
        return false;
    const char* end = found;
    while (end < s_out + s_out_len && *end != '\n')
        ++end;
    return parse_result_line(found, std::min<size_t>(size_t(end - found), 255), &s_shard_ok, &s_shard_fail,
                             &s_shard_skipped);
}

void out_tail_append(const char* data, size_t n)
{
    // A piece bigger than the buffer replaces everything with its own last 8192 bytes.
    if (n > kOutTail) {
        data += n - kOutTail;
        n = kOutTail;
    }
    // Makes room by dropping the oldest bytes. With 8000 held and 500 arriving, 308 are dropped,
    // 7692 move to the front and the buffer ends up full at 8192.
    if (s_out_len + n > kOutTail) {
        const size_t drop = s_out_len + n - kOutTail;
        std::memmove(s_out, s_out + drop, s_out_len - drop);
        s_out_len -= drop;
    }
    std::memcpy(s_out + s_out_len, data, n);
    s_out_len += n;
}

// One complete output line (lock held).
void handle_line()
{
    // The cut-off text is not parsed, since a shortened path or number could look valid. The line
    // counts as one parse failure whatever it held.
    if (s_child_line_overflow) {
        ++s_publish_parse_fail_run;
        return;
    }
    const char* line = s_child_line;
    const size_t len = size_t(s_child_line_len);
    uint32_t ok = 0, failed = 0, skipped = 0;
    static const char kPublished[] = "PSX_SHARD_PUBLISHED";
    constexpr size_t kPubLen = sizeof kPublished - 1;
    if (parse_result_line(line, len, &ok, &failed, &skipped)) {
        s_shard_ok = ok;
        s_shard_fail = failed;
        s_shard_skipped = skipped;
        s_shard_result_seen = true;
    } else if (len > kPubLen + 1 && std::memcmp(line, kPublished, kPubLen) == 0 && is_blank(line[kPubLen])) {
        const size_t rest = len - kPubLen - 1;
        if (rest > AUTOCOMPILE_PUBLISH_PATH_MAX) {
            ++s_publish_parse_fail_run;
            return;
        }
        // The watch thread must not end on an exception, so a failed allocation becomes a counted
        // drop, which later marks the run as failed.
        auto* item = new (std::nothrow) PublishItem;
        if (!item) {
            ++s_publish_drops_run;
            return;
        }
        std::memcpy(item->path, line + kPubLen + 1, rest);
        item->path[rest] = '\0';
        s_raw.push(item);
        s_publish_cv.notify_one();
    }
}

// Builds lines across reads: a line split between two pieces continues in s_child_line, and
// several lines in one piece are handled in turn. Carriage returns are left out of the line. The
// lock must be held.
void handle_piece(const char* data, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const char c = data[i];
        if (c == '\r')
            continue;
        if (c == '\n') {
            handle_line();
            s_child_line_len = 0;
            s_child_line_overflow = false;
        } else if (s_child_line_len < kLineMax) {
            s_child_line[s_child_line_len++] = c;
        } else {
            s_child_line_overflow = true;
        }
    }
    out_tail_append(data, n);
}

void name_this_thread(const char* name)
{
    pthread_setname_np(pthread_self(), name);
    ::setpriority(PRIO_PROCESS, 0, 10);  // this thread only on Linux; failure ignored
}

// Owns the read end of the pipe and reaps the child. Its closing steps are ordered: clear the pid,
// reap, store the exit code, then announce the end of input.
void watch_thread_main(int fd, pid_t pid)
{
    name_this_thread("ac-watch");
    const uint64_t span = host_span_begin();
    char piece[1024];
    for (;;) {
        if (s_publish_stop.load())
            break;
        pollfd pfd{fd, POLLIN, 0};
        // The 100 ms timeout bounds how long a stop request goes unnoticed while the child is
        // silent. A closed pipe also wakes the poll, and the read then returns 0 and ends the
        // loop.
        const int r = ::poll(&pfd, 1, 100);
        if (r < 0 && errno != EINTR)
            break;
        if (r <= 0)
            continue;
        const ssize_t n = ::read(fd, piece, sizeof piece);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        std::lock_guard<std::mutex> lock(s_out_lock);
        handle_piece(piece, size_t(n));
    }
    ::close(fd);
    // Waited for without reaping first: until the pid is cleared under the lock, a shutdown's
    // group kill can only reach this child's group, never a reused pid.
    siginfo_t info{};
    while (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    {
        std::lock_guard<std::mutex> lock(s_out_lock);
        // Text left without a newline was cut off in the middle of a line, so it counts as a parse
        // failure.
        if (s_child_line_len > 0 || s_child_line_overflow)
            ++s_publish_parse_fail_run;
        if (s_proc == pid)
            s_proc = 0;
    }
    int status = 0, code = -1;
    pid_t w;
    while ((w = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (w == pid) {
        if (WIFEXITED(status))
            code = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            code = 128 + WTERMSIG(status);
    }
    // Stored before the end of input is announced, so by the time the state becomes 2 the code is
    // final. A child killed by SIGKILL, signal 9, gives 137.
    s_exit_code.exchange(code);
    {
        std::lock_guard<std::mutex> lock(s_out_lock);
        s_publish_input_done = true;
        s_publish_cv.notify_all();
    }
    host_span_end(HOST_SPAN_AC_CHILD, span, code);
}

// Takes paths from s_raw, loads each with the lock released and passes the result to the host
// through s_ready. It holds back until the host has committed the previous module, so at most one
// is prepared ahead and a preparation does not overlap a commit.
void publish_prepare_thread_main()
{
    name_this_thread("ac-prepare");
    std::unique_lock<std::mutex> lock(s_out_lock);
    for (;;) {
        s_publish_cv.wait(lock, [] { return !s_raw.empty() || s_publish_stop.load() || s_publish_input_done; });
        if (s_publish_stop.load())
            break;
        if (s_raw.empty())
            break;  // the output ended and everything announced was taken
        // The path stays in s_raw during this wait, so the run does not look finished and a stop
        // leaves the path for publish_discard_all to free.
        s_publish_cv.wait(lock, [] {
            return s_publish_stop.load() || (s_publish_commit_active == 0 && s_ready.empty());
        });
        if (s_publish_stop.load())
            break;
        PublishItem* item = s_raw.pop();
        ++s_publish_preparing;
        lock.unlock();

        OverlayPreparedModule* prepared = nullptr;
        uint64_t last_us = 0;
        // Up to three attempts, 100 ms apart, with the lock free so that output is still read and
        // frames still poll. A stop request ends the series early.
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (attempt > 0) {
                {
                    std::lock_guard<std::mutex> g(s_out_lock);
                    ++s_publish_prepare_retry;
                }
                if (s_publish_stop.load())
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            const uint64_t span = host_span_begin();
            const uint64_t t0 = host_clock_ns();
            prepared = overlay_loader_prepare_published(item->path);
            // Overwritten by each attempt, so the timing statistics cover the last attempt and
            // leave out the pauses and earlier tries.
            last_us = (host_clock_ns() - t0) / 1000u;
            host_span_end(HOST_SPAN_AC_PREPARE_IMAGE, span, prepared != nullptr);
            if (prepared || s_publish_stop.load())
                break;
        }

        lock.lock();
        --s_publish_preparing;
        ++s_publish_prepare_count;
        s_publish_prepare_total_us += last_us;
        s_publish_prepare_last_us = last_us;
        s_publish_prepare_max_us = std::max(s_publish_prepare_max_us, last_us);
        // The module is given up but the thread goes on with the next path. The failure still
        // marks the run as failed, which delays the next request.
        if (!prepared) {
            ++s_publish_prepare_fail;
            ++s_publish_prepare_giveup;
            ++s_publish_load_fail_run;
            delete item;
            s_publish_cv.notify_all();
            continue;
        }
        item->prepared = prepared;
        // This thread alone fills s_ready and saw it empty before preparing, so the wait passes at
        // once. What matters is the stop check after it.
        s_publish_cv.wait(lock, [] { return s_publish_stop.load() || s_ready.empty(); });
        // A module finished after the stop has no frame left to commit it, so its thread must
        // discard it here.
        if (s_publish_stop.load()) {
            lock.unlock();
            overlay_loader_discard_prepared(prepared);
            delete item;
            lock.lock();
            s_publish_cv.notify_all();
            break;
        }
        s_ready.push(item);
        ++s_publish_ready_count;
        s_publish_ready_highwater = std::max(s_publish_ready_highwater, s_publish_ready_count);
        s_publish_cv.notify_all();
    }
    // State 2 is for a run that ended by itself. After a stop, whoever asked for it joins the
    // threads and sets the state to 0.
    if (!s_publish_stop.load())
        s_state.store(2);
}

// Refused while a preparation or a commit is in progress.
int publish_discard_all()
{
    PublishItem* raw;
    PublishItem* ready;
    {
        std::lock_guard<std::mutex> lock(s_out_lock);
        if (s_publish_preparing || s_publish_commit_active)
            return 0;
        raw = s_raw.detach();
        ready = s_ready.detach();
        s_publish_ready_count = 0;
        s_publish_cv.notify_all();
    }
    while (raw) {
        PublishItem* next = raw->next;
        delete raw;
        raw = next;
    }
    while (ready) {
        PublishItem* next = ready->next;
        overlay_loader_discard_prepared(ready->prepared);
        delete ready;
        ready = next;
    }
    return 1;
}

// Must be called without s_out_lock, which both threads need in order to finish. Assigning a new
// thread to one still joinable would terminate the process, so each run has to be joined before
// the next starts.
void join_run_threads()
{
    if (s_prepare_thread.joinable())
        s_prepare_thread.join();
    if (s_watch_thread.joinable())
        s_watch_thread.join();
}

// The first token of the command: up to the closing quote, else up to a blank.
std::string first_token(const char* cmd)
{
    const char* p = cmd;
    while (is_blank(*p))
        ++p;
    std::string out;
    if (*p == '"' || *p == '\'') {
        const char q = *p++;
        while (*p && *p != q && out.size() < 259)
            out += *p++;
    } else {
        while (*p && !is_blank(*p) && out.size() < 259)
            out += *p++;
    }
    return out;
}

bool is_executable_file(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A program name looked up as exec would: a name with a slash as it stands (against the working
// directory), else each PATH entry.
std::string resolve_program(const std::string& name, const char* cwd)
{
    if (name.empty())
        return {};
    if (name.find('/') != std::string::npos) {
        const std::string path = name[0] == '/' || !cwd || !cwd[0] ? name : std::string(cwd) + "/" + name;
        return is_executable_file(path) ? path : std::string();
    }
    const char* env = std::getenv("PATH");
    const std::string path_list = env ? env : "/usr/local/bin:/usr/bin:/bin";
    size_t at = 0;
    // An empty PATH entry means the current directory, as in the shell: "/a::/b" tries /a, then
    // ".", then /b. The comparison includes the end so that an empty entry after a trailing colon
    // is visited too.
    while (at <= path_list.size()) {
        size_t end = path_list.find(':', at);
        if (end == std::string::npos)
            end = path_list.size();
        const std::string dir = end > at ? path_list.substr(at, end - at) : ".";
        const std::string candidate = dir + "/" + name;
        if (is_executable_file(candidate))
            return candidate;
        at = end + 1;
    }
    return {};
}

// The value of an option in the command ("--opt VALUE", "--opt=VALUE", quoted or to a blank).
bool option_value(const char* cmd, const char* option, std::string* out)
{
    const char* p = std::strstr(cmd, option);
    if (!p)
        return false;
    p += std::strlen(option);
    while (is_blank(*p) || *p == '=')
        ++p;
    out->clear();
    if (*p == '"' || *p == '\'') {
        const char q = *p++;
        while (*p && *p != q && out->size() < 259)
            *out += *p++;
    } else {
        while (*p && !is_blank(*p) && out->size() < 259)
            *out += *p++;
    }
    return true;
}

// Reports early what would otherwise show up as failing runs. It only diagnoses: the command stays
// configured. Since the first degraded reason is kept, an unresolved interpreter takes precedence
// over a missing path found after it.
void check_command()
{
    const std::string interp = first_token(s_cmd);
    const std::string resolved = resolve_program(interp, s_cwd);
    if (!resolved.empty()) {
        std::printf("velmora: overlay autocompile interpreter: %s\n", resolved.c_str());
    } else {
        autocompile_set_degraded("overlay autocompile interpreter \"%s\" does not resolve on PATH; every compile run "
                                 "will fail and overlay execution will stay in the interpreter.",
                                 interp.c_str());
        std::printf("velmora: overlay autocompile interpreter '%s' does not resolve on PATH \xE2\x80\x94 every compile "
                    "run will fail.\n",
                    interp.c_str());
    }
    for (const char* option : {"--recompiler", "--runtime-include"}) {
        std::string value;
        if (!option_value(s_cmd, option, &value))
            continue;
        // A relative value is joined to the configured directory because the child changes into it
        // before it runs.
        const std::string path = value[0] == '/' || !s_cwd[0] ? value : std::string(s_cwd) + "/" + value;
        struct stat st{};
        if (::stat(path.c_str(), &st) == 0)
            continue;
        autocompile_set_degraded("overlay autocompile cannot start: %s \"%s\" does not exist (resolved to \"%s\"). "
                                 "Every compile will fail and overlay execution will stay in the interpreter. Fix "
                                 "the path in [runtime] overlay_autocompile_cmd, or build the recompiler where it "
                                 "points.",
                                 option, value.c_str(), path.c_str());
        std::printf("velmora: WARNING: overlay autocompile %s \"%s\" does not exist (resolved to \"%s\").\n"
                    "  Every overlay compile will fail and execution will stay in the interpreter.\n"
                    "  Query the debug server's autocompile_status (\"degraded_reason\") to see this without a "
                    "console.\n",
                    option, value.c_str(), path.c_str());
    }
    std::fflush(stdout);
}

// A built command split at its double quotes: a quoted span is one argument, bare words split at
// blanks. Nothing inside quotes is escaped, so nothing is unescaped.
std::vector<std::string> split_built_command(const char* cmd)
{
    std::vector<std::string> args;
    const char* p = cmd;
    while (*p) {
        while (is_blank(*p))
            ++p;
        if (!*p)
            break;
        std::string arg;
        bool any = false;
        while (*p && !is_blank(*p)) {
            if (*p == '"') {
                const char* close = std::strchr(p + 1, '"');
                const char* end = close ? close : p + std::strlen(p);
                arg.append(p + 1, end);
                p = close ? close + 1 : end;
            } else {
                arg += *p++;
            }
            // Set for a quoted span even when it is empty, so "" is passed on as an empty
            // argument.
            any = true;
        }
        if (any)
            args.push_back(arg);
    }
    return args;
}

// The child's environment: this process's, with the compiler's variables and the temporary
// directory set. Built as a block for execve: the program's own environment is never changed.
std::vector<std::string> child_environment(const std::string& tmp)
{
    static const char* const kReplaced[] = {"TEMP",
                                            "TMP",
                                            "TMPDIR",
                                            "PSX_OVERLAY_CACHE_DIR",
                                            "PSX_OVERLAY_CAPTURES",
                                            "PSX_OVERLAY_LIVE_AUTOCOMPILE",
                                            "PSX_OVERLAY_FLAVOR",
                                            "PSX_OVERLAY_ARCH_ABI"};
    std::vector<std::string> env;
    for (char* e : psx_child_environment()) {
        if (!e)
            break;
        const char* eq = std::strchr(e, '=');
        const size_t n = eq ? size_t(eq - e) : std::strlen(e);
        bool replaced = false;
        // Compares whole names: TMP does not remove TMPDIR. The inherited entries have to go,
        // since a duplicate name in the block would leave it open which value the child sees.
        for (const char* name : kReplaced)
            replaced = replaced || (std::strlen(name) == n && std::strncmp(e, name, n) == 0);
        if (!replaced)
            env.emplace_back(e);
    }
    // An unset path leaves the variable out altogether; the inherited value was already dropped
    // above.
    if (s_cache_dir[0])
        env.push_back(std::string("PSX_OVERLAY_CACHE_DIR=") + s_cache_dir);
    if (s_captures[0])
        env.push_back(std::string("PSX_OVERLAY_CAPTURES=") + s_captures);
    env.emplace_back("PSX_OVERLAY_LIVE_AUTOCOMPILE=1");
    env.emplace_back("PSX_OVERLAY_FLAVOR=0");
    env.emplace_back("PSX_OVERLAY_ARCH_ABI=linux-x64");
    if (!tmp.empty())
        for (const char* name : {"TEMP", "TMP", "TMPDIR"})
            env.push_back(std::string(name) + "=" + tmp);
    return env;
}

// The pointers refer to the strings in texts, which must stay alive and unchanged until execve.
// The closing null is the end mark that execve requires.
std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> out;
    for (std::string& t : texts)
        out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// Starts the child; its pid (and process group), or -1.
pid_t spawn_child(int out_fd)
{
    std::string tmp;
    if (s_cache_dir[0]) {
        tmp = std::string(s_cache_dir) + "/tmp";
        // Creates the last directory level only, so the cache directory must exist. An existing
        // entry is accepted here, and the stat that follows makes sure it is a directory.
        if (::mkdir(tmp.c_str(), 0755) != 0 && errno != EEXIST)
            return -1;
        struct stat st{};
        if (::stat(tmp.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return -1;
    }
    std::vector<std::string> args =
        s_cmd_user_text ? std::vector<std::string>{"/bin/sh", "-c", s_cmd} : split_built_command(s_cmd);
    if (args.empty())
        return -1;
    // Looked up before the fork, so a missing program is reported as -1 to the caller and execve
    // needs no PATH search in the child.
    const std::string program = resolve_program(args[0], s_cwd);
    if (program.empty())
        return -1;
    // Arguments and environment are built before the fork: the process has other threads, and one
    // of them could hold the allocator's lock at that moment, which would hang an allocation in
    // the child.
    std::vector<std::string> env = child_environment(tmp);
    std::vector<char*> argv = pointers(args), envp = pointers(env);
    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd < 0)
        return -1;
    // Read before the fork for the child's check. On Linux the parent-death signal follows the
    // thread that forked, so the thread calling autocompile_request has to outlive the run.
    const pid_t parent = ::getpid();
    const char* cwd = s_cwd[0] ? s_cwd : nullptr;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers a parent that dies after it is set. If the parent was gone
        // before that, the parent pid has changed and the child leaves by itself. _exit skips the
        // exit handlers and stdio buffers copied from the parent.
        if (::getppid() != parent)
            ::_exit(127);
        ::setpriority(PRIO_PROCESS, 0, ::getpriority(PRIO_PROCESS, 0) + 10);
        // A blocked-signal mask survives both fork and exec, so the compiler would inherit
        // whatever the calling thread had blocked.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // An ignored SIGPIPE also survives exec. With the default action back, a compiler that
        // writes after the watch thread closed the pipe is ended by the signal.
        struct sigaction dfl{};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &dfl, nullptr);
        // Input is /dev/null, so nothing can wait for typing; both output streams share the pipe,
        // so errors land in the same tail. The copies made by dup2 lack the close-on-exec flag and
        // stay open across execve.
        if (::dup2(null_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(out_fd, 2) < 0)
            ::_exit(127);
        if (cwd && ::chdir(cwd) != 0)
            ::_exit(127);
        psx_child_close_inherited();
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(null_fd);
    if (pid < 0)
        return -1;
    ::setpgid(pid, pid);  // also here: the group exists before any kill can be sent
    return pid;
}

}  // namespace

// Returns 1 if a command is set, 0 if it is empty, null or too long. An overlong command is
// refused as a whole, because a truncated one could still run and do something else.
extern "C" int autocompile_configure(const char* cmd, const char* cwd, int user_text)
{
    const size_t len = cmd ? std::strlen(cmd) : 0;
    if (len > AUTOCOMPILE_CMD_MAX) {
        std::fprintf(stderr,
                     "velmora: overlay autocompile command is %zu chars, over the %zu-char limit; autocompile "
                     "DISABLED. Shorten the command (an @file for long --force-interior lists) instead of relying "
                     "on truncation.\n",
                     len, size_t(AUTOCOMPILE_CMD_MAX));
        s_cmd[0] = '\0';
        copy_text(s_cwd, sizeof s_cwd, cwd);
        return 0;
    }
    copy_text(s_cmd, sizeof s_cmd, cmd);
    copy_text(s_cwd, sizeof s_cwd, cwd);
    s_cmd_user_text = user_text != 0;
    s_out_lock_init.store(true);
    if (s_cmd[0])
        check_command();
    return s_cmd[0] ? 1 : 0;
}

// The values are read when a child is spawned, so a change applies from the next run on.
extern "C" void autocompile_set_cache_paths(const char* cache_root, const char* captures)
{
    copy_text(s_cache_dir, sizeof s_cache_dir, cache_root);
    copy_text(s_captures, sizeof s_captures, captures);
}

extern "C" int autocompile_configured(void) { return s_cmd[0] ? 1 : 0; }

extern "C" int autocompile_busy(void) { return s_state.load() != 0; }

// Starts a run and returns 1, or returns 0 if none was started. The tests are ordered so that
// leftover modules are discarded only when the run is otherwise allowed.
extern "C" int autocompile_request(void)
{
    if (!s_cmd[0] || s_state.load() != 0 || s_now_ms() < s_retry_not_before_ms || !publish_discard_all())
        return 0;
    const uint64_t span = host_span_begin();
    {
        // The previous run's threads are joined once the state is 0, so nothing else is writing
        // these fields. The stop flag is cleared here, which lets a run start again after a
        // shutdown.
        std::lock_guard<std::mutex> lock(s_out_lock);
        s_publish_drops_run = s_publish_parse_fail_run = s_publish_load_fail_run = 0;
        s_publish_ready_highwater = 0;
        s_publish_prepare_total_us = s_publish_prepare_max_us = s_publish_prepare_last_us = 0;
        s_publish_prepare_count = s_publish_prepare_fail = s_publish_prepare_retry = s_publish_prepare_giveup = 0;
        s_publish_commit_active = 0;
        s_publish_input_done = false;
        s_publish_stop.store(false);
        s_child_line_len = 0;
        s_child_line_overflow = false;
        s_out_len = 0;
        s_shard_result_seen = false;
        s_shard_ok = s_shard_fail = s_shard_skipped = 0;
        s_exit_code.store(-1);
    }
    int fds[2];
    // Close-on-exec keeps both pipe ends out of programs started elsewhere in the process. A stray
    // copy of the write end would keep the reader from ever seeing the end of the output.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        autocompile_note_failure();
        return 0;
    }
    // The parent's write end is closed straight after the spawn, on success and failure alike;
    // while it stayed open the watch thread could not reach the end of the output.
    const pid_t pid = spawn_child(fds[1]);
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        autocompile_note_failure();
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(s_out_lock);
        s_proc = pid;
    }
    // Stored before the threads exist, so this 1 cannot overwrite the 2 that the preparation
    // thread stores at its end.
    s_state.store(1);
    ++s_runs;
    bool started = false;
    // Creating a thread can throw for lack of resources. The watch thread is created last, so if
    // anything fails it is not running, and the child and the read end are still this function's
    // to clean up.
    try {
        s_prepare_thread = std::thread(publish_prepare_thread_main);
        s_watch_thread = std::thread(watch_thread_main, fds[0], pid);
        started = true;
    } catch (const std::system_error&) {
    }
    if (!started) {
        {
            // The child has not been reaped, so its pid is still its own when the group is killed.
            // The stop flag releases the preparation thread if that one did start.
            std::lock_guard<std::mutex> lock(s_out_lock);
            ::kill(-pid, SIGKILL);
            s_proc = 0;
            s_publish_stop.store(true);
            s_publish_cv.notify_all();
        }
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        ::close(fds[0]);
        // Set by the host, not returned by the child, whose status is thrown away just above.
        s_exit_code.store(8);
        join_run_threads();
        s_state.store(0);
        autocompile_note_failure();
        return 0;
    }
    host_span_end(HOST_SPAN_AC_REQUEST, span, int(pid));
    return 1;
}

// Called once per host frame. It commits one ready module if there is one and, when the run is
// over and both lists are drained, joins the threads and judges the run.
extern "C" void autocompile_poll_main(void)
{
    if (!s_out_lock_init.load())
        return;
    PublishItem* item = nullptr;
    {
        std::lock_guard<std::mutex> lock(s_out_lock);
        item = s_ready.pop();
        if (item) {
            --s_publish_ready_count;
            // Raised in the same locked section as the pop, so the preparation thread cannot take
            // the emptied list as leave to load the next module during the commit.
            ++s_publish_commit_active;
        }
    }
    if (item) {
        // Runs without the lock, so the watch thread can go on emptying the pipe during a slow
        // commit and the child does not block on a full one.
        const int r = overlay_loader_commit_published(item->prepared);
        delete item;
        std::lock_guard<std::mutex> lock(s_out_lock);
        if (r <= 0)
            ++s_publish_load_fail_run;
        --s_publish_commit_active;
        s_publish_cv.notify_all();
        ++s_rescans;
    }
    if (s_state.load() != 2)
        return;
    {
        // State 2 means preparation has ended, but the last module may still be waiting for a
        // frame. The run stays open until it is committed.
        std::lock_guard<std::mutex> lock(s_out_lock);
        if (!s_raw.empty() || !s_ready.empty() || s_publish_preparing || s_publish_commit_active)
            return;
    }
    const uint64_t span = host_span_begin();
    join_run_threads();
    host_span_end(HOST_SPAN_AC_DONE_JOIN, span, 0);
    bool failed;
    {
        std::lock_guard<std::mutex> lock(s_out_lock);
        if (!s_shard_result_seen)
            s_shard_result_seen = parse_shard_result();
        if (s_shard_result_seen)
            s_shard_fail_total += s_shard_fail;
        // An exit code of 0 is not enough. A run that exits with 0 but reports failed=1, reports
        // no result, or has a module that would not load counts as failed and delays the next one.
        failed = s_exit_code.load() != 0 || !s_shard_result_seen || s_shard_fail != 0 || s_publish_drops_run ||
                 s_publish_load_fail_run || s_publish_parse_fail_run;
    }
    // Set after the join and the verdict, since a state of 0 is what allows autocompile_request to
    // reuse the threads and counters.
    s_state.store(0);
    overlay_loader_rescan();
    ++s_rescans;
    if (failed) {
        autocompile_note_failure();
    } else {
        s_consecutive_fails = 0;
        s_retry_not_before_ms = 0;
    }
}

// Must be called without s_out_lock, which it takes itself to copy the output tail.
extern "C" void autocompile_note_failure(void)
{
    ++s_fails;
    // Stops counting at 31, so the counter cannot wrap to 0 and make the subtraction below
    // underflow.
    if (s_consecutive_fails <= 30)
        ++s_consecutive_fails;
    // The delay doubles with each failure in a row: 1 s after the first, 2 s after the second, 256
    // s after the ninth, and 300 s from the tenth on. The cap of 18 keeps the shift well inside 64
    // bits.
    const uint32_t shift = std::min<uint32_t>(s_consecutive_fails - 1, 18);
    s_retry_not_before_ms = s_now_ms() + std::min<uint64_t>(1000ull << shift, 300000ull);
    // One or two failures pass quietly; the third in a row gives the warning.
    if (s_consecutive_fails < 3 || s_reported_broken)
        return;
    s_reported_broken = true;
    const int last_exit = s_exit_code.load();
    autocompile_set_degraded("overlay autocompile failed %u consecutive runs (last exit %d); nothing is being compiled "
                             "to native code, so overlay execution stays in the interpreter. Check [runtime] "
                             "overlay_autocompile_cmd in game.toml: every path in it must resolve from the process "
                             "working directory.",
                             s_consecutive_fails, last_exit);
    std::string tail;
    {
        std::lock_guard<std::mutex> lock(s_out_lock);
        const size_t n = std::min<size_t>(s_out_len, kOutTail - 1);
        tail.assign(s_out + s_out_len - n, n);
    }
    const bool none = tail.empty();
    std::printf("velmora: WARNING: overlay autocompile has failed %u consecutive runs (last exit %d).\n"
                "  Nothing is being compiled to native code, so overlay execution stays in the interpreter and\n"
                "  frame times will be far worse than this build is capable of.\n"
                "  Check [runtime] overlay_autocompile_cmd in game.toml: every path in it must resolve from the\n"
                "  process working directory, and the recompiler and tools/compile_overlays.py it names must exist.\n"
                "  Last compiler output:\n%s%s",
                s_consecutive_fails, last_exit, none ? "    (no output captured)\n" : tail.c_str(),
                !none && tail.back() != '\n' ? "\n" : "");
    std::fflush(stdout);
}

// Stops a run at any stage and returns when both threads have ended. Killing the whole group also
// reaches the compilers the child started, and lets the watch thread's wait for the child finish.
extern "C" void autocompile_shutdown(void)
{
    if (!s_out_lock_init.load())
        return;
    {
        std::lock_guard<std::mutex> lock(s_out_lock);
        s_publish_stop.store(true);
        s_publish_cv.notify_all();
        // Under the lock: the watch thread clears the pid before it reaps the child.
        if (s_proc > 0)
            ::kill(-s_proc, SIGKILL);
    }
    // Joined with the lock released, as both threads need it to leave. After this no preparation
    // is in progress that could make the discard refuse.
    join_run_threads();
    publish_discard_all();
    s_state.store(0);
}

// Writes plain ASCII that can stand inside a JSON string, and terminates it whenever there is room
// for a byte. Null text gives an empty string.
extern "C" void json_escape_into(char* dst, size_t cap, const char* text, size_t len)
{
    if (!dst || cap == 0)
        return;
    size_t o = 0;
    // The longest escape takes 6 bytes, so keeping 8 in reserve leaves room for it and the
    // terminator. Long text therefore ends between escapes, not inside one.
    for (size_t i = 0; i < len && text && o + 8 < cap; ++i) {
        const uint8_t c = uint8_t(text[i]);
        if (c == '\t') {
            dst[o++] = '\\';
            dst[o++] = 't';
        } else if (c == '\n') {
            dst[o++] = '\\';
            dst[o++] = 'n';
        } else if (c == '\r') {
            continue;
        } else if (c == '"' || c == '\\') {
            dst[o++] = '\\';
            dst[o++] = char(c);
        } else if (c < 0x20 || c >= 0x80) {
            o += size_t(std::snprintf(dst + o, cap - o, "\\u%04x", c));
        } else {
            dst[o++] = char(c);
        }
    }
    dst[o] = '\0';
}

// Returns what snprintf returns: the full length needed, so a value of size or more means the text
// was cut. The two locks are taken one after the other, not nested.
extern "C" int autocompile_status_json(char* buf, size_t size)
{
    char reason[720];
    {
        std::lock_guard<std::mutex> lock(s_degraded_lock);
        json_escape_into(reason, sizeof reason, s_degraded, std::strlen(s_degraded));
    }
    const bool degraded = reason[0] != '\0';
    char tail[2048];
    uint32_t ready, highwater, preparing, count, fail, retry, giveup, shard_ok, shard_fail, shard_skipped;
    uint64_t total_us, max_us, last_us, shard_fail_total;
    bool seen;
    {
        std::lock_guard<std::mutex> lock(s_out_lock);
        shard_ok = s_shard_ok;
        shard_fail = s_shard_fail;
        shard_skipped = s_shard_skipped;
        shard_fail_total = s_shard_fail_total;
        seen = s_shard_result_seen;
        // Copies out the newest 900 bytes at most and does the escaping under the lock, since the
        // watch thread may be shifting the buffer.
        const size_t n = std::min<size_t>(s_out_len, 900);
        json_escape_into(tail, sizeof tail, s_out + s_out_len - n, n);
        ready = s_publish_ready_count;
        highwater = s_publish_ready_highwater;
        preparing = s_publish_preparing;
        count = s_publish_prepare_count;
        fail = s_publish_prepare_fail;
        retry = s_publish_prepare_retry;
        giveup = s_publish_prepare_giveup;
        total_us = s_publish_prepare_total_us;
        max_us = s_publish_prepare_max_us;
        last_us = s_publish_prepare_last_us;
    }
    static const char* const kStates[] = {"idle", "running", "done"};
    const int state = std::clamp(s_state.load(), 0, 2);
    const uint64_t now = s_now_ms();
    // Tested before subtracting, because the unsigned difference would turn into a huge wait once
    // the time has passed.
    const uint64_t retry_ms = s_retry_not_before_ms > now ? s_retry_not_before_ms - now : 0;
    return std::snprintf(
        buf, size,
        "{\"degraded\":%d,\"degraded_reason\":\"%s\",\"configured\":%d,\"state\":\"%s\",\"runs\":%u,\"fails\":%u,"
        "\"rescans\":%u,\"last_exit\":%d,\"consecutive_fails\":%u,\"retry_ms\":%llu,\"shard_ok\":%u,"
        "\"shard_fail\":%u,\"shard_skipped\":%u,\"shard_fail_total\":%llu,\"shard_result_seen\":%d,"
        "\"publish_ready\":%u,\"publish_ready_highwater\":%u,\"publish_preparing\":%u,"
        "\"publish_prepare_count\":%u,\"publish_prepare_fail\":%u,\"publish_prepare_retry\":%u,"
        "\"publish_prepare_giveup\":%u,\"publish_prepare_total_us\":%llu,\"publish_prepare_max_us\":%llu,"
        "\"publish_prepare_last_us\":%llu,\"output_tail\":\"%s\"}",
        degraded ? 1 : 0, reason, autocompile_configured(), kStates[state], s_runs, s_fails, s_rescans,
        s_exit_code.load(), s_consecutive_fails, (unsigned long long)retry_ms, shard_ok, shard_fail, shard_skipped,
        (unsigned long long)shard_fail_total, seen ? 1 : 0, ready, highwater,
        preparing, count, fail, retry, giveup, (unsigned long long)total_us, (unsigned long long)max_us,
        (unsigned long long)last_us, tail);
}

// Returns the static buffer itself, or null if there is no reason. The text is written once and
// then kept, so the pointer stays usable after the lock is released, until the test reset clears
// it.
extern "C" const char* autocompile_degraded_reason(void)
{
    std::lock_guard<std::mutex> lock(s_degraded_lock);
    return s_degraded[0] ? s_degraded : nullptr;
}

extern "C" void autocompile_set_degraded(const char* fmt, ...)
{
    std::lock_guard<std::mutex> lock(s_degraded_lock);
    // The first reason wins, as later failures are often only its consequences. Text beyond the
    // buffer is cut by vsnprintf.
    if (s_degraded[0])
        return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(s_degraded, sizeof s_degraded, fmt, ap);
    va_end(ap);
}

// Returns 0 only for a proven mismatch. No directory, an expected value of 0, a missing file or a
// hash that cannot be read all return 1, so a lack of evidence does not count against the
// toolchain.
extern "C" int autocompile_check_toolchain_hash(const char* include_dir, uint32_t expected)
{
    if (!include_dir || !include_dir[0] || expected == 0)
        return 1;
    char path[1024];
    std::snprintf(path, sizeof path, "%s/overlay_codegen_hash.h", include_dir);
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return 1;
    char text[1024];
    // Looks at the first 1023 bytes at most, so the definition has to stand near the top of the
    // header.
    const size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = '\0';
    static const char kName[] = "PSX_OVERLAY_CODEGEN_HASH";
    const char* at = std::strstr(text, kName);
    if (!at)
        return 1;
    const char* p = at + sizeof kName - 1;
    while (*p == ' ' || *p == '\t')
        ++p;
    char* end = nullptr;
    // Base 0 takes both 0x-prefixed and decimal values and stops at a suffix. If end has not
    // moved, no number followed the name.
    const unsigned long found = std::strtoul(p, &end, 0);
    if (end == p || found == expected)
        return 1;
    autocompile_set_degraded(
        "stale overlay toolchain: %s names codegen hash 0x%08lx but this runtime was built with 0x%08x, so compiled "
        "shards would land in a cache directory the runtime never reads and every overlay would stay interpreted. "
        "Restage overlay_toolchain/ from the framework this runtime was built against (velmora_cli.py rebuild, or "
        "tools/release_stage.py).",
        path, found, expected);
    return 0;
}

extern "C" int autocompile_toolchain_available(void)
{
    // Worked out on the first call and then kept, so later changes to PATH have no effect. The
    // initialisation of a function's static is safe against simultaneous first calls.
    static const int s_available = [] {
        const char* env = std::getenv("PATH");
        const std::string list = env ? env : "";
        size_t at = 0;
        while (at < list.size()) {
            size_t end = list.find(':', at);
            if (end == std::string::npos)
                end = list.size();
            const size_t n = end - at;
            // Skips empty entries and those too long for the buffer: 479 characters plus a slash,
            // "clang" and the terminator make 486, which fits in 512.
            if (n >= 1 && n <= 479)
                for (const char* name : {"gcc", "cc", "clang"}) {
                    char path[512];
                    std::snprintf(path, sizeof path, "%.*s/%s", int(n), list.c_str() + at, name);
                    if (is_executable_file(path))
                        return 1;
                }
            at = end + 1;
        }
        return 0;
    }();
    return s_available;
}

namespace {
// Filled in by position, so the order must follow the member order of CodeProvider.
const CodeProvider s_gcc = {"gcc", autocompile_configured, autocompile_request, autocompile_busy,
                            autocompile_poll_main};
}  // namespace

extern "C" const CodeProvider* code_provider_active(void) { return &s_gcc; }

extern "C" int code_provider_init(const char* backend, int gcc_available)
{
    return overlay_backend_resolve(backend, gcc_available);
}

extern "C" void autocompile_set_clock_for_tests(uint64_t (*now_ms)(void)) { s_now_ms = now_ms ? now_ms : host_now_ms; }

extern "C" void autocompile_reset_for_tests(void)
{
    // Comes first, so that no thread of an earlier run can touch the fields while they are
    // cleared.
    autocompile_shutdown();
    s_cmd[0] = s_cwd[0] = s_cache_dir[0] = s_captures[0] = '\0';
    s_cmd_user_text = false;
    {
        std::lock_guard<std::mutex> lock(s_degraded_lock);
        s_degraded[0] = '\0';
    }
    std::lock_guard<std::mutex> lock(s_out_lock);
    s_publish_stop.store(false);
    s_publish_input_done = false;
    s_runs = s_fails = s_consecutive_fails = s_rescans = 0;
    s_retry_not_before_ms = 0;
    s_reported_broken = false;
    s_shard_ok = s_shard_fail = s_shard_skipped = 0;
    s_shard_result_seen = false;
    s_shard_fail_total = 0;
    s_out_len = 0;
    s_child_line_len = 0;
    s_child_line_overflow = false;
    s_exit_code.store(-1);
    s_publish_ready_highwater = s_publish_prepare_count = s_publish_prepare_fail = s_publish_prepare_retry =
        s_publish_prepare_giveup = 0;
    s_publish_prepare_total_us = s_publish_prepare_max_us = s_publish_prepare_last_us = 0;
    s_publish_drops_run = s_publish_parse_fail_run = s_publish_load_fail_run = 0;
}
