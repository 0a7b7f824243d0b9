// Neutral savestate and rollback services until that subsystem lands: nothing is ever pending.
#include "psx/savestate.h"

#include "psx/scheduler.h"

extern "C" void savestate_poll(CPUState*, uint32_t) {}
extern "C" int psx_selfcheck_poll(CPUState*, uint32_t) { return 0; }
extern "C" int32_t psx_selfcheck_enabled(void) { return 0; }

extern "C" int psx_netplay_rb_recover_null_pc(CPUState*, uint32_t*)
{
    psx_scheduler_top_level_resume_clear();
    return 0;
}

extern "C" uint32_t psx_netplay_rb_sticky_bb_pc(void) { return 0; }

// Only the number is kept until savestate files exist.
static int s_disc_scope = 0;
extern "C" void savestate_set_disc_scope(int n) { s_disc_scope = n > 0 ? n : 0; }
extern "C" int savestate_disc_scope(void) { return s_disc_scope; }

// Pads: the self-check never forces or records input.
#include "psx/pad_ext.h"

extern "C" int psx_selfcheck_mash_override(uint16_t*) { return 0; }
extern "C" void psx_selfcheck_note_pad(int, uint16_t, uint8_t, uint8_t, uint8_t, uint8_t, int) {}
extern "C" int psx_selfcheck_input_locked(void) { return 0; }
extern "C" int psx_selfcheck_resim_active(void) { return 0; }

// No state files yet: configuration is accepted, loads are refused.
extern "C" void savestate_configure(const char*, uint32_t, uint32_t, const char*, uint32_t) {}
extern "C" int savestate_request_load(int) { return 0; }
extern "C" void psx_selfcheck_init(CPUState*, uint32_t, uint32_t) {}
