// Neutral rollback services until the rollback engine lands: no episode ever resumes anything.
#include "psx/savestate.h"

#include "psx/scheduler.h"

extern "C" int psx_netplay_rb_recover_null_pc(CPUState*, uint32_t*)
{
    psx_scheduler_top_level_resume_clear();
    return 0;
}

extern "C" uint32_t psx_netplay_rb_sticky_bb_pc(void) { return 0; }
