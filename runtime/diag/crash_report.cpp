#include "psx/crash_report.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

const char* g_psx_fatal_reason = nullptr;

namespace {
std::atomic<bool> s_halted{false};
char s_reason[1024];  // the caller's text may live on a stack that is about to go
}  // namespace

extern "C" void psx_fatal_halt(const char* reason)
{
    if (s_halted.exchange(true)) {
        // A second halt (another thread, or an exit handler of the first) keeps the first
        // reason; exit() must not be entered twice.
        std::fflush(stderr);
        _exit(1);
    }
    std::snprintf(s_reason, sizeof s_reason, "%s", reason ? reason : "(fatal)");
    g_psx_fatal_reason = s_reason;
    std::fprintf(stderr, "FATAL: %s\n", s_reason);
    std::fflush(stderr);
    std::exit(1);
}
