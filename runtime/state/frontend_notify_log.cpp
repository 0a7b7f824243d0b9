// Programs without the in-game front end (the runner, core-only tests) log savestate results; the
// front end's definitions replace these where it is linked.
#include "psx/frontend_notify.h"

#include <cstdio>

extern "C" __attribute__((weak)) void psx_frontend_on_savestate_notify(int op, int slot, int ok)
{
    std::fprintf(stderr, "velmora: savestate %s slot %d %s\n", op ? "load" : "save", slot, ok ? "ok" : "failed");
}
extern "C" __attribute__((weak)) void psx_frontend_on_savestate_refused(int op, int slot, const char* reason)
{
    std::fprintf(stderr, "velmora: savestate %s slot %d refused: %s\n", op ? "load" : "save", slot,
                 reason ? reason : "");
}
extern "C" __attribute__((weak)) void psx_frontend_on_savestate_loaded(void) {}
extern "C" __attribute__((weak)) void psx_frontend_on_rb_snap_loaded(void) {}
