// Neutral parts of the OpenGL renderer's services that later work fills in.
// No high-resolution window tiles yet: nothing is ever queued for them.
#include "../renderer/gl_state.h"
void hiw_flush_queue(void) {}
