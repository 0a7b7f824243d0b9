// The launcher's records that start-up fills before the launcher runs and reads back after it,
// and the netplay side of a session's mods.
#pragma once

#include <string>

#include "psx/launcher.h"

struct StartupState;
struct StartupCommandLine;

// Fills the settings snapshot and both records, runs the setup checks and offers BIOS preparation.
void launcher_records_fill(StartupState& st, StartupCommandLine& cli, RecompLauncherCSettings& settings,
                           RecompLauncherCGameInfo& info);
// Reads the player's choices back into the host state and saves settings.toml.
void launcher_records_read_back(StartupState& st, StartupCommandLine& cli, const RecompLauncherCSettings& settings);
// The disc text the launcher shows.
std::string launcher_disc_text(const StartupState& st);

// Commits the mods of a netplay session; false with the reason in error.
bool netplay_commit_mods(const std::string& disc_path, std::string& error);
// Activates the committed mods for the session; false when they cannot run.
bool activate_session_mods(bool netplay);
