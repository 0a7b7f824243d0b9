// Test handles of the neutral mod runtime: a mod plan fingerprint to pretend a plan is active, and
// the mounted disc as the session's resolver names it.
#pragma once

#include <cstdint>
#include <string>

void mod_runtime_stub_set_fingerprint(const std::string& fingerprint);
// The mounted disc's path, or null when no resolver is set or it names none.
const char* mod_runtime_stub_mounted_disc_path(void);
