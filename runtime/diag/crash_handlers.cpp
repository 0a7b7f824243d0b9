// Process handlers that make every end of the process leave a last-run report.
//
// Termination requests (SIGINT, SIGTERM, SIGHUP) are taken by sigwait on a thread of their own:
// exit() runs exit handlers and stdio flushes that may wait on locks an interrupted thread holds,
// so it is never called from an asynchronous handler. Faults run on an alternate stack, write the
// report and a fatal freeze dump, then hand the signal back to the previous action so that
// sanitizers and core dumps still see it.
#include "psx/crash_report.h"
#include "psx/freeze_watchdog.h"
#include "psx/host_fs.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace {

std::atomic<bool> s_installed{false};
bool s_exit_requested = false;  // signal thread only
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
struct sigaction s_previous[sizeof kFaultSignals / sizeof kFaultSignals[0]];
struct sigaction s_previous_abort;
alignas(16) char s_alt_stack[1 << 18];  // room for the report composition under sanitizers

void record_fatal_reason(const char* reason)
{
    const char* expected = nullptr;
    g_psx_fatal_reason.compare_exchange_strong(expected, reason);
}

void* signal_thread_main(void*)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0)
            continue;
        psx_crash_trace_set_exit_origin(sig == SIGINT    ? "signal_sigint"
                                        : sig == SIGTERM ? "signal_sigterm"
                                                         : "console_close");
        // Scripts tell an ended run from a finished one by the conventional status.
        psx_crash_set_exit_status(128 + sig);
        // Exit handlers and destructors free what the emulator thread uses: let that thread call
        // exit() at its next safe point. One held in a host loop, wedged, or a second signal: here.
        if (!freeze_on_emulator_thread() && !s_exit_requested) {
            s_exit_requested = true;
            psx_crash_request_exit();
            timespec step = {0, 10 * 1000000L};
            sigset_t pending;
            for (int i = 0; i < 200; ++i) {
                nanosleep(&step, nullptr);
                if (sigpending(&pending) == 0 &&
                    (sigismember(&pending, SIGINT) || sigismember(&pending, SIGTERM) || sigismember(&pending, SIGHUP)))
                    break;
            }
            // The emulator thread is exiting: two threads must not run exit() at once.
            if (psx_crash_request_exit() == 2)
                continue;
        } else if (s_exit_requested && psx_crash_request_exit() == 2) {
            _exit(psx_crash_exit_status());  // asked again while the emulator thread exits
        }
        std::exit(psx_crash_exit_status());
    }
    return nullptr;
}

// A fatal halt or an earlier fault has written its report already: a later signal (an abort in
// the exit path, a fault while reporting) leaves it standing.
bool first_fatal_event() { return g_psx_fatal_reason.load() == nullptr; }

void abort_handler(int sig)
{
    const char* reason = psx_crash_signal_reason(sig);
    if (first_fatal_event())
        psx_crash_trace_dump(reason, nullptr);
    record_fatal_reason(reason);
    freeze_heartbeat_fatal_dump(reason);
    sigaction(SIGABRT, &s_previous_abort, nullptr);
    raise(sig);
}

void fault_handler(int sig, siginfo_t* info, void* ucontext)
{
    const PsxFaultRecord rec = {sig, info ? info->si_addr : nullptr, ucontext};
    if (first_fatal_event())
        psx_crash_trace_dump("seh", &rec);
    record_fatal_reason("seh");
    freeze_heartbeat_fatal_dump("seh");
    for (size_t i = 0; i < sizeof kFaultSignals / sizeof kFaultSignals[0]; ++i)
        if (kFaultSignals[i] == sig)
            sigaction(sig, &s_previous[i], nullptr);
    // A fault raised by an instruction repeats when the handler returns and meets the previous
    // action; one sent by kill() or raise() is sent again.
    if (!info || info->si_code <= 0)
        raise(sig);
}

// A forked child has no signal thread: it gets the termination signals back (and a program it
// executes starts with the usual mask).
void unblock_in_child()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void atexit_handler()
{
    if (!g_psx_fatal_reason.load())
        psx_crash_trace_dump("atexit", nullptr);
}

}  // namespace

extern "C" int psx_crash_trace_install_handlers(void)
{
    static int s_atexit_result = 0;
    if (s_installed.exchange(true))
        return s_atexit_result;
    // Reports that runs killed while publishing left half-named in the working folder.
    host_fs_remove_stale_temporaries(PSX_RUN_REPORT_FILE);

    // The mask is inherited: threads started from here on leave these signals to the signal thread.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    pthread_atfork(nullptr, nullptr, unblock_in_child);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    if (pthread_create(&thread, &attr, signal_thread_main, nullptr) == 0)
        pthread_setname_np(thread, "psx-signals");
    else
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    pthread_attr_destroy(&attr);

    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = abort_handler;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGABRT, &sa, &s_previous_abort);

    stack_t alt;
    std::memset(&alt, 0, sizeof alt);
    alt.ss_sp = s_alt_stack;
    alt.ss_size = sizeof s_alt_stack;
    sigaltstack(&alt, nullptr);
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = fault_handler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < sizeof kFaultSignals / sizeof kFaultSignals[0]; ++i)
        sigaction(kFaultSignals[i], &sa, &s_previous[i]);

    s_atexit_result = std::atexit(atexit_handler);
    return s_atexit_result;
}
