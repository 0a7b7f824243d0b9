// The host's dynamic-resolution controller record.
#pragma once

struct DynresHostState {
    bool active = false;  // the controller is on
};
extern DynresHostState g_dynres;

// Sets the controller up for the session from the settings and the display.
extern "C" void dynres_setup(void);
