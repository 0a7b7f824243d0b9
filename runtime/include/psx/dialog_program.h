// The desktop's dialog programs (zenity, else kdialog) run with an argument vector, never a shell
// string: the picker of the runtime and the launcher's native dialogs share them.
#pragma once

#include <string>
#include <vector>

// The first dialog program on PATH: zenity, else kdialog; empty when neither is installed.
std::string psx_dialog_program(bool* is_zenity);

// Runs args (args[0] the program) with standard output on a pipe, the termination signals given
// back to the child and the process-only variables left out of its environment. 1: exit 0 with one
// non-empty line, in *chosen; 0: exit 1 (a cancel); -1: the program could not run, failed, was
// killed, or printed nothing, several lines or more than a path can be.
int psx_dialog_run(const std::vector<std::string>& args, std::string* chosen);
