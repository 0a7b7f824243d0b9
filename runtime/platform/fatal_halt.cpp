// The fatal halt and report: the crash reporter's when it registered them, else a plain message and
// exit status 1 (and no report).
#include "psx/fatal_halt.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<PsxFatalHaltHandler> s_handler{nullptr};
std::atomic<PsxFatalReportHandler> s_report{nullptr};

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

extern "C" void psx_fatal_report_set_handler(PsxFatalReportHandler handler) { s_report.store(handler); }

extern "C" void psx_fatal_report(const char* reason)
{
    if (PsxFatalReportHandler handler = s_report.load())
        handler(reason);
}
