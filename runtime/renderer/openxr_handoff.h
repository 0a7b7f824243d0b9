// The present path's side of the OpenXR native surface, and the hand-off's GL objects.
#pragma once

// 1 while a mod shows the plain picture in the headset: every present then counts, none is skipped.
int openxr_native_surface_enabled(void);
// A present of the given type drew the picture at x, y, w x h of the window (GL convention, y
// from the bottom): it becomes the native surface's next picture when that surface is on.
void openxr_native_note_present(int type, int x, int y, int w, int h);
// Before a swap: submits the pending native picture to the back end as a quad.
void openxr_native_submit(int window_w, int window_h);
// Turns the native surface off and deletes the hand-off's GL objects (with_context 0: only forgets
// them, the context is gone).
void openxr_handoff_release(int with_context);
