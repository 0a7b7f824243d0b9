// Neutral savestate slot services until the savestate slots land: no slot has a file, thumbnail
// or time, saves are refused, and a title's block is kept and reported.
#include "input/savestate_menu.h"
#include "psx/savestate.h"

namespace {
int s_title_blocked = 0;
}

extern "C" int savestate_slot_exists(int) { return 0; }
extern "C" int savestate_slot_mtime(int, int64_t* out)
{
    if (out)
        *out = 0;
    return 0;
}
extern "C" int savestate_read_thumb(int, uint32_t*, int, int) { return 0; }
extern "C" int savestate_request_save(int) { return 0; }
extern "C" int savestate_set_title_blocked(int blocked)
{
    s_title_blocked = blocked != 0;
    return 1;
}
extern "C" int savestate_title_blocked(void) { return s_title_blocked; }
