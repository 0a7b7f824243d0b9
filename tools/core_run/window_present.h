// Window mode of the headless runner: a shown SDL window with the OpenGL present path, one present
// per vblank, and a screenshot of the last picture at the end.
#pragma once

#include <string>

namespace velmora::tools {

// Opens a w x h window and its GL pipeline and presents every vblank from now on: the displayed
// VRAM area (opengl) or the software scan-out as a CPU frame. false with the reason in error.
// With render_thread the OpenGL drawing is recorded and runs on the render thread (from the first
// frame on), and with present_thread as well the swaps happen on a present thread. With paced every
// present waits for the wall time of the guest's frame, so that the run goes at the console's speed.
bool window_present_open(int w, int h, bool opengl, std::string& error, bool render_thread = false,
                         bool present_thread = false, bool paced = false);
// Presents the current picture once more (not skipped) with a screenshot to path; false when the
// screenshot was not written.
bool window_present_shot(const char* path, std::string& error);
void window_present_close();

}  // namespace velmora::tools
