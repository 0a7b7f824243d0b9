// Neutral netplay services until the netplay session lands: no session is ever active.
#include "psx/netplay.h"

extern "C" int psx_netplay_active(void) { return 0; }
extern "C" void psx_netplay_poll_snap(CPUState*, uint32_t) {}
extern "C" void psx_netplay_pump(void) {}
