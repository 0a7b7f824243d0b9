// Window-manager actions that tests perform on the program's windows on the X display.
#pragma once

#include <sys/types.h>

// Xlib's display, named without the header and its macros; a window is its XID, an unsigned long.
struct _XDisplay;

// Sends window w the close request a window manager's close button sends (WM_DELETE_WINDOW),
// queued on dpy: the caller flushes or closes the display.
void ask_window_to_close(_XDisplay* dpy, unsigned long w);

// Asks every top-level window of process pid to close, as a window manager's close button does;
// the number of windows asked.
int close_windows_of(pid_t pid);
