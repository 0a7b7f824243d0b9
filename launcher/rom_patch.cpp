// The ROM patch choice of cartridge hosts. A change drops the patched image made for the previous
// choice, so the next start prepares it again.
#include <cstdio>

#include "launcher/launcher_model.h"

namespace {

void forget_patched_image(LauncherModel* m)
{
    m->effective_rom_path[0] = '\0';
    m->effective_rom_sha1[0] = '\0';
}

}  // namespace

extern "C" void launcher_model_set_rom_patch(LauncherModel* m, const char* path)
{
    if (!m || !m->rom_patch_offered)
        return;
    lm_copy_text(m->settings.rom_patch_path, sizeof m->settings.rom_patch_path, path);
    m->settings.rom_patch_enabled = m->settings.rom_patch_path[0] ? 1 : 0;
    forget_patched_image(m);
    m->rom_patch_message[0] = '\0';
}

extern "C" void launcher_model_clear_rom_patch(LauncherModel* m)
{
    if (!m)
        return;
    RecompLauncherCSettings& s = m->settings;
    s.rom_patch_enabled = 0;
    s.rom_patch_path[0] = '\0';
    s.rom_patch_source_path[0] = '\0';
    s.rom_patch_sha1[0] = '\0';
    s.rom_patch_crc32[0] = '\0';
    forget_patched_image(m);
    m->rom_patch_message[0] = '\0';
}

extern "C" void launcher_model_toggle_rom_patch(LauncherModel* m)
{
    if (!m || !m->rom_patch_offered)
        return;
    if (m->settings.rom_patch_path[0]) {
        m->settings.rom_patch_enabled = m->settings.rom_patch_enabled ? 0 : 1;
        forget_patched_image(m);
        return;
    }
    m->settings.rom_patch_enabled = 0;
    std::snprintf(m->rom_patch_message, sizeof m->rom_patch_message, "%s", "Select a patch file first.");
}
