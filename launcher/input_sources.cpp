// Where each player's input comes from: nothing, the keyboard or one gamepad.
#include <algorithm>

#include "launcher/launcher_model.h"

namespace {

// Consoles whose profile lists no pad modes pick analog for a gamepad player and the digital pad
// for a keyboard player, when the launcher offers the choice per player.
void follow_pad_kind(LauncherModel* m, int player, int kind)
{
    if (!m->input_source_choice || !m->multitap_offered || (m->profile && m->profile->pad_mode_count > 0))
        return;
    if (kind == 1)
        m->settings.pad_kind[player] = 2;
    else if (kind == 2)
        m->settings.pad_kind[player] = 1;
}

}  // namespace

extern "C" void launcher_model_set_source(LauncherModel* m, int player, int kind, int pad_index, const char* name,
                                          const char* guid)
{
    if (!m)
        return;
    const int p = std::clamp(player, 0, LAUNCHER_MAX_PLAYERS - 1);
    const int k = std::clamp(kind, 0, 2);
    m->settings.player_source[p] = k;
    if (k == 2) {
        m->pad_device_index[p] = pad_index;
        m->settings.pad_index_plus1[p] = pad_index + 1;
        lm_copy_text(m->pad_names[p], sizeof m->pad_names[p], name ? name : "Gamepad");
        lm_copy_text(m->settings.pad_guid[p], sizeof m->settings.pad_guid[p], guid);
    } else {
        m->pad_device_index[p] = 0;
        m->settings.pad_index_plus1[p] = 0;
        m->pad_names[p][0] = '\0';
        m->settings.pad_guid[p][0] = '\0';
    }
    follow_pad_kind(m, p, k);
}
