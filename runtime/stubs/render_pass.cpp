// Neutral stereo pairs until the render-pass code lands: none is ever published or available.
#include "../renderer/gl_state.h"

StereoPair s_stereo_pair[2] = {};
int s_stereo_current = 0, s_stereo_valid = 0;
extern "C" int gl_renderer_stereo_unavailable(void) { return 1; }
