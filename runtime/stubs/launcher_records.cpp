// Neutral launcher records and netplay mods until they land: nothing is filled or read back, an
// offline session's mods activate (the mod runtime's session set-up), and netplay cannot commit mods.
#include "host/launcher_records.h"

#include "host/launcher_netplay.h"
#include "host/startup_config.h"
#include "psx/mod_runtime.h"
#include "psx/setup_host.h"

#include <cstring>

void launcher_records_fill(StartupState&, StartupCommandLine& cli, RecompLauncherCSettings& settings,
                           RecompLauncherCGameInfo& info)
{
    std::memset(&settings, 0, sizeof settings);
    std::memset(&info, 0, sizeof info);
    // The netplay table's run-time half is stored every time the records are filled.
    ae_np_fill_netplay_callbacks(&g_lnch_netplay_callbacks);
    if (cli.bios_given)
        std::snprintf(settings.bios_path, sizeof settings.bios_path, "%s", cli.bios_path.c_str());
    // The setup host's slots come last: it fills only its own fields.
    psx_game_codegen_setup_apply(&info);
}

void launcher_records_read_back(StartupState&, StartupCommandLine&, const RecompLauncherCSettings&) {}

std::string launcher_disc_text(const StartupState& st) { return st.disc_path.string(); }

bool netplay_commit_mods(const std::string&, std::string& error)
{
    error = "netplay is not available in this build";
    return false;
}

bool activate_session_mods(bool netplay) { return !netplay && mod_runtime_begin_session(0); }
