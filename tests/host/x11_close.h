// Window-manager actions that tests perform on the program's windows on the X display.
#pragma once

#include <sys/types.h>

// Asks every top-level window of process pid to close, as a window manager's close button does;
// the number of windows asked.
int close_windows_of(pid_t pid);
