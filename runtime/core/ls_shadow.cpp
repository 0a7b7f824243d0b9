// Neutral load/store shadow until the comparison lands: never recording or replaying.
#include "psx/ls_shadow.h"

int32_t g_ls_mode = 0;
int32_t g_ls_replay_active = 0;
int32_t g_ls_suppress_record = 0;

extern "C" uint32_t ls_read_hook(uint32_t, uint8_t, uint32_t value) { return value; }
extern "C" void ls_write_hook(uint32_t, uint8_t, uint32_t) {}
extern "C" void ls_shadow_record_unreplayable(void) {}
extern "C" void ls_note_exception_entry(void) {}

extern "C" void ls_suppress_begin(void) { ++g_ls_suppress_record; }

extern "C" void ls_suppress_end(void)
{
    if (g_ls_suppress_record > 0)
        --g_ls_suppress_record;
}
