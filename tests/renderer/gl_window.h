// One SDL window with an OpenGL visual for the renderer's tests, on the display in DISPLAY or on a
// private Xvfb server started for this process, with Mesa's software rasteriser forced.
#pragma once

struct SDL_Window;

// The process's test window; null (with the reason on standard error) when no display or no GL
// visual can be had. Created once, made with configure_core_gl_context_attributes.
SDL_Window* gl_test_window(void);
// A second window without an OpenGL visual.
SDL_Window* gl_test_plain_window(void);
// DISPLAY set (a private Xvfb started when needed) with Mesa's software rasteriser forced, so child
// processes inherit a working display; false when none can be had.
bool gl_test_display_up(void);
// Resizes the test window and waits until the drawable has that size; false when it never does.
bool gl_test_resize(int w, int h);
