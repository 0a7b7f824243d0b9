// Binding captures of the controller and hotkey pages. Neutral until the capture routing lands: no
// capture is ever armed.
#include "launcher/launcher_model.h"

extern "C" void launcher_model_begin_capture(LauncherModel*, int) {}
extern "C" void launcher_model_begin_pad_capture(LauncherModel*, int) {}
extern "C" void launcher_model_begin_hk_capture(LauncherModel*, int) {}
