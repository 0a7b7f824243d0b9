// The setup host's services that start-up uses.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Answers the setup self-check or hands over to an already built program and ends the process;
// returns when neither applies.
void psx_game_codegen_forward_if_built(int argc, char** argv);
// Discovers the project checkout and fills the launcher's setup slots of info when this program is
// the setup host; the other fields stay as the caller filled them.
struct RecompLauncherCGameInfo;
void psx_game_codegen_setup_apply(struct RecompLauncherCGameInfo* info);
// After a wizard build: persists the choices, starts the rebuilt program (or the deferred rebuild
// script) and ends this process, with exit code 1 when nothing could be started. Never returns.
void psx_game_codegen_relaunch_or_exit(const char* disc_path);
// Fills the host's setup-host table (psx/launcher_upcalls.h) with the services above; the
// program's entry point calls it before velmora_main.
void setup_register_with_host(void);

#ifdef __cplusplus
}
#endif
