// Test handle of the neutral mod runtime: a mod plan fingerprint to pretend a plan is active.
#pragma once

#include <cstdint>
#include <string>

void mod_runtime_stub_set_fingerprint(const std::string& fingerprint);
