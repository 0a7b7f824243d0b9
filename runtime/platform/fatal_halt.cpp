// The fatal halt: the registered halt of the crash reporter, else a plain message and exit status 1.
#include "psx/fatal_halt.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<PsxFatalHaltHandler> s_handler{nullptr};

}  // namespace

extern "C" void psx_fatal_halt_set_handler(PsxFatalHaltHandler handler) { s_handler.store(handler); }

extern "C" void psx_fatal_halt(const char* reason)
{
    if (PsxFatalHaltHandler handler = s_handler.load())
        handler(reason);
    std::fprintf(stderr, "FATAL: %s\n", reason ? reason : "(fatal)");
    std::fflush(stderr);
    std::exit(1);
}
