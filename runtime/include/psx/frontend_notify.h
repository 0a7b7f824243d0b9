// What the in-game frontend is told about savestates and snapshot loads.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// op 0 save, 1 load; ok the result.
void psx_frontend_on_savestate_notify(int op, int slot, int ok);
// op 0 save, 1 load; slot -1 for a state handed over in memory.
void psx_frontend_on_savestate_refused(int op, int slot, const char* reason);
// After a user state load.
void psx_frontend_on_savestate_loaded(void);
// After a rollback or self-check snapshot load.
void psx_frontend_on_rb_snap_loaded(void);

#ifdef __cplusplus
}
#endif
