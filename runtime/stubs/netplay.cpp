// Neutral netplay services until the rollback engine's episodes land.
#include "psx/netplay.h"
#include "psx/netplay_frame.h"
#include "../netplay/netplay_state.h"


// Never reached while no session is active.
extern "C" void netplay_soft_exit(const char*) {}
