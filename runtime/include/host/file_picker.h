// The open-file picker of the host: zenity or kdialog when one is installed.
#pragma once

#include <filesystem>

// Filter lists: label and pattern pairs (patterns separated by ';'), each text NUL-terminated and
// the list ended by an empty text.
#define HOST_PICKER_FILTERS_BIOS "BIOS file (*.bin)\0*.bin\0All Files (*.*)\0*.*\0"
#define HOST_PICKER_FILTERS_DISC                                                               \
    "Disc images (*.cue;*.bin;*.img;*.iso;*.car;*.chd)\0*.cue;*.bin;*.img;*.iso;*.car;*.chd\0" \
    "All Files (*.*)\0*.*\0"

// Asks the user for one existing file. True when a file was chosen (out set); false when the user
// cancelled (out unchanged) or no picker can be shown: headless or hidden runs, or no picker
// program, print how to give the file with switch_name instead.
bool pick_runtime_file(const char* title, const char* filters, std::filesystem::path* out, const char* switch_name);
