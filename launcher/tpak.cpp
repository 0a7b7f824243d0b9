// Transfer Paks: a Game Boy cartridge and its battery save per pak port, and the host's reading of
// the cartridge. Every operation ignores ports outside the pak ports.
#include <cstring>

#include "launcher/launcher_model.h"

namespace {

// Keeps each port's cartridge paths and mode in the model's settings and caches what the host's
// probe callback reports in tpak_info, with tpak_info_valid telling whether that entry counts.
// Setting either path probes the port again, so the cached info follows the paths; clearing a port
// resets paths, mode and info together. The mode has three states: above zero forces the pak on,
// below zero forces it off, and zero follows whether a ROM path is set.
bool pak_port(const LauncherModel* m, int port) { return m && port >= 0 && port < launcher_model_pak_ports(m); }

}  // namespace

extern "C" void lm_tpak_probe_port(LauncherModel* m, int port)
{
    if (!m || port < 0 || port >= 4)
        return;
    // The old reading is dropped before the later early returns, so a failed probe or an emptied
    // path leaves the port marked invalid instead of showing the previous cartridge.
    std::memset(&m->tpak_info[port], 0, sizeof m->tpak_info[port]);
    m->tpak_info_valid[port] = 0;
    const RecompLauncherCSettings& s = m->settings;
    if (!m->tpak_probe || !s.tpak_rom_path[port][0])
        return;
    RecompLauncherCTpakCart cart{};
    const char* save = s.tpak_save_path[port][0] ? s.tpak_save_path[port] : nullptr;
    if (!m->tpak_probe(s.tpak_rom_path[port], save, &cart))
        return;
    // The host's texts are cut to their arrays whatever it wrote.
    cart.cart_title[sizeof cart.cart_title - 1] = '\0';
    cart.owner_name[sizeof cart.owner_name - 1] = '\0';
    cart.owner_id[sizeof cart.owner_id - 1] = '\0';
    m->tpak_info[port] = cart;
    m->tpak_info_valid[port] = 1;
}

extern "C" int launcher_model_tpak_enabled(const LauncherModel* m, int port)
{
    if (!pak_port(m, port))
        return 0;
    const int mode = m->settings.tpak_mode[port];
    return mode > 0 || (mode == 0 && m->settings.tpak_rom_path[port][0] != '\0');
}

extern "C" void launcher_model_toggle_tpak(LauncherModel* m, int port)
{
    if (!pak_port(m, port))
        return;
    // Writes an explicit choice: with mode 0 and a ROM path the pak counts as on, so the toggle
    // stores -1 and keeps the path.
    m->settings.tpak_mode[port] = launcher_model_tpak_enabled(m, port) ? -1 : 1;
}

extern "C" void launcher_model_set_tpak_rom(LauncherModel* m, int port, const char* path)
{
    if (!pak_port(m, port))
        return;
    lm_copy_text(m->settings.tpak_rom_path[port], sizeof m->settings.tpak_rom_path[port], path ? path : "");
    // Choosing a ROM turns the pak on even after an explicit off; an empty path leaves the mode
    // alone.
    if (m->settings.tpak_rom_path[port][0])
        m->settings.tpak_mode[port] = 1;
    lm_tpak_probe_port(m, port);
}

extern "C" void launcher_model_set_tpak_save(LauncherModel* m, int port, const char* path)
{
    if (!pak_port(m, port))
        return;
    lm_copy_text(m->settings.tpak_save_path[port], sizeof m->settings.tpak_save_path[port], path ? path : "");
    lm_tpak_probe_port(m, port);
}

extern "C" void launcher_model_clear_tpak(LauncherModel* m, int port)
{
    if (!pak_port(m, port))
        return;
    m->settings.tpak_rom_path[port][0] = '\0';
    m->settings.tpak_save_path[port][0] = '\0';
    m->settings.tpak_mode[port] = 0;
    std::memset(&m->tpak_info[port], 0, sizeof m->tpak_info[port]);
    m->tpak_info_valid[port] = 0;
}
