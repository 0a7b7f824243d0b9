// Input and in-game menu services used by the machine core and the host: rewind polls do nothing,
// on-screen messages are dropped.
#include "psx/host_osd.h"
#include "psx/rewind.h"

extern "C" void psx_rewind_poll(CPUState*, uint32_t) {}
extern "C" void host_osd_push(const char*, int) {}

namespace {
int s_jogcon_ffb_player = 0;
}
extern "C" void psx_jogcon_ffb_set_player_enabled(int on) { s_jogcon_ffb_player = on; }
