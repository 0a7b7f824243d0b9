// One-line files beside the executable that remember the chosen BIOS ("bios.cfg") and disc
// ("disc.cfg"): a path, relative to the executable's directory when the file lies inside it.
#pragma once

#include <filesystem>

// The executable's directory joined with name.
std::filesystem::path sidecar_cfg_path(const char* argv0, const char* name);
// The remembered path, anchored on the executable's directory; empty when the sidecar is missing or
// its first line is empty. Whether the path exists is not checked.
std::filesystem::path read_cached_path(const char* argv0, const char* name);
// Remembers path (an empty one writes an empty line). Published atomically; a failure is silent.
void write_cached_path(const char* argv0, const char* name, const std::filesystem::path& path);
