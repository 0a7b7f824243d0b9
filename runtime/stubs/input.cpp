// Input and in-game menu services used by the machine core: rewind polls do nothing.
#include "psx/rewind.h"

extern "C" void psx_rewind_poll(CPUState*, uint32_t) {}
