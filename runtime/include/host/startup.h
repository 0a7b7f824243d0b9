// The program's start-up: from main's arguments to the hand-off to session set-up.
#pragma once

// Runs start-up and returns the process's exit code.
int velmora_main(int argc, char** argv);
