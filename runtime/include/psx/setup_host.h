// The setup host's services that start-up uses.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Answers the setup self-check or hands over to an already built program and ends the process;
// returns when neither applies.
void psx_game_codegen_forward_if_built(int argc, char** argv);
// Starts the rebuilt program with the disc and ends this process; returns only when it could not.
void psx_game_codegen_relaunch_or_exit(const char* disc_path);

#ifdef __cplusplus
}
#endif
