// The launcher and setup host tables with the answers of a build that has neither.
#include "psx/launcher_upcalls.h"

#include <cstdio>
#include <cstdlib>

namespace {

void no_timing_mark(const char*) {}
void no_preserve_sdl(int) {}
void no_forward(int, char**) {}
void no_setup_apply(RecompLauncherCGameInfo*) {}

// The default for relaunch_or_exit does not return: it flushes the message and ends the process
// with status 1, so code after the call runs only if a setup host has replaced this entry.
void no_relaunch(const char*)
{
    std::fprintf(stderr, "velmora: this build has no setup host; nothing to relaunch\n");
    std::fflush(stderr);
    std::exit(1);
}

}  // namespace

// The null run_window is what psx_host_launcher_available tests, so a build that registers no
// window runner reports that it has no launcher. The other two entries start as do-nothing stubs.
PsxLauncherUpcalls g_psx_launcher_upcalls = {no_timing_mark, nullptr, no_preserve_sdl};
PsxSetupHostUpcalls g_psx_setup_host_upcalls = {no_forward, no_setup_apply, no_relaunch};

// Merges member by member: a null member keeps what the table already holds, so a partly filled
// table is accepted. A null pointer changes nothing.
void psx_host_set_launcher_upcalls(const PsxLauncherUpcalls* upcalls)
{
    if (!upcalls)
        return;
    PsxLauncherUpcalls& t = g_psx_launcher_upcalls;
    if (upcalls->boot_timing_mark)
        t.boot_timing_mark = upcalls->boot_timing_mark;
    if (upcalls->run_window)
        t.run_window = upcalls->run_window;
    if (upcalls->set_preserve_sdl)
        t.set_preserve_sdl = upcalls->set_preserve_sdl;
}

void psx_host_set_setup_host_upcalls(const PsxSetupHostUpcalls* upcalls)
{
    if (!upcalls)
        return;
    PsxSetupHostUpcalls& t = g_psx_setup_host_upcalls;
    if (upcalls->forward_if_built)
        t.forward_if_built = upcalls->forward_if_built;
    if (upcalls->setup_apply)
        t.setup_apply = upcalls->setup_apply;
    if (upcalls->relaunch_or_exit)
        t.relaunch_or_exit = upcalls->relaunch_or_exit;
}

int psx_host_launcher_available(void)
{
    if (g_psx_launcher_upcalls.run_window)
        return 1;
    std::fprintf(stderr, "velmora: this build has no launcher (start it with --no-launcher)\n");
    std::fflush(stderr);
    return 0;
}
