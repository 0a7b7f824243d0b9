// Where each player's input comes from (nothing, the keyboard or one gamepad), the controller kind,
// stick dead zones and the mouse and motion-sensor options of the controller page.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "launcher/launcher_model.h"

namespace {

const char* const kSrcNames[3] = {"None", "Keyboard", "Gamepad"};

int clamp_player(int player) { return std::clamp(player, 0, LAUNCHER_MAX_PLAYERS - 1); }

bool has_pad_modes(const LauncherModel* m) { return m->profile && m->profile->pad_mode_count > 0; }

// Consoles whose profile lists no pad modes pick analog for a gamepad player and the digital pad
// for a keyboard player, when the launcher offers the choice per player.
void follow_pad_kind(LauncherModel* m, int player, int kind)
{
    if (!m->input_source_choice || !m->multitap_offered || has_pad_modes(m))
        return;
    if (kind == 1)
        m->settings.pad_kind[player] = 2;
    else if (kind == 2)
        m->settings.pad_kind[player] = 1;
}

float clamp_float(float v, float lo, float hi)
{
    if (std::isnan(v))
        return lo;
    return std::clamp(v, lo, hi);
}

}  // namespace

extern "C" void launcher_model_set_source(LauncherModel* m, int player, int kind, int pad_index, const char* name,
                                          const char* guid)
{
    if (!m)
        return;
    const int p = clamp_player(player);
    const int k = std::clamp(kind, 0, 2);
    m->settings.player_source[p] = k;
    if (k == 2) {
        m->pad_device_index[p] = pad_index;
        // Launcher pad ids already count from 1 (SDL's instance id + 1, 0 none), which is what the
        // host's "index plus one" field means: it takes one off to find the instance it prefers.
        m->settings.pad_index_plus1[p] = pad_index > 0 ? pad_index : 0;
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

extern "C" void launcher_model_cycle_player_src(LauncherModel* m, int player)
{
    if (!m)
        return;
    const int p = clamp_player(player);
    const int next = (std::clamp(m->settings.player_source[p], 0, 2) + 1) % 3;
    m->settings.player_source[p] = next;
    follow_pad_kind(m, p, next);
}

extern "C" void launcher_model_set_mouse_source(LauncherModel* m, int on)
{
    if (!m || !m->mouse_offered)
        return;
    launcher_model_set_source(m, 0, 1, 0, nullptr, nullptr);
    m->settings.mouse_enabled = on ? 1 : 0;
}

extern "C" void launcher_model_set_pad_mode(LauncherModel* m, int player, int kind)
{
    if (!m || !m->input_source_choice || !m->multitap_offered)
        return;
    // The kinds shown are the two native ports': player 1's, and player 2's for every other seat.
    const int p = player == 0 ? 0 : 1;
    if (has_pad_modes(m)) {
        for (int i = 0; i < m->profile->pad_mode_count; ++i)
            if (m->profile->pad_modes && m->profile->pad_modes[i].id == kind) {
                m->settings.pad_kind[p] = kind;
                return;
            }
        return;
    }
    if (m->settings.player_source[p] == 1 && kind != 2)
        return;
    m->settings.pad_kind[p] = std::clamp(kind, 1, 2);
}

extern "C" void launcher_model_deadzone_delta(LauncherModel* m, int player, int delta)
{
    if (!m)
        return;
    const int p = clamp_player(player);
    const long v = long(m->settings.deadzone_pct[p]) + delta;
    m->settings.deadzone_pct[p] = int(std::clamp(v, 0L, 100L));
}

extern "C" void launcher_model_set_deadzone(LauncherModel* m, int player, int pct)
{
    if (m)
        m->settings.deadzone_pct[clamp_player(player)] = std::clamp(pct, 0, 100);
}

extern "C" void launcher_model_set_mouse_sensitivity(LauncherModel* m, float value)
{
    if (m)
        m->settings.mouse_sensitivity = clamp_float(value, 0.01f, 0.5f);
}

extern "C" void launcher_model_toggle_mouse_invert_x(LauncherModel* m)
{
    if (m)
        m->settings.mouse_invert_x = m->settings.mouse_invert_x ? 0 : 1;
}

extern "C" void launcher_model_toggle_mouse_invert_y(LauncherModel* m)
{
    if (m)
        m->settings.mouse_invert_y = m->settings.mouse_invert_y ? 0 : 1;
}

extern "C" void launcher_model_set_mouse_bind(LauncherModel* m, int click, int value)
{
    if (m && click >= 0 && click <= 2)
        m->settings.mouse_binds[click] = value < 0 ? -1 : value;
}

extern "C" void launcher_model_set_gyro_sensitivity(LauncherModel* m, float value)
{
    if (m && m->gyro_offered)
        m->settings.gyro_sensitivity = clamp_float(value, 0.25f, 4.0f);
}

extern "C" const char* launcher_model_player_src_label(const LauncherModel* m, int player)
{
    if (!m)
        return kSrcNames[0];
    const int p = clamp_player(player);
    const int source = m->settings.player_source[p];
    if (source == 1 && p == 0 && m->mouse_offered)
        return m->settings.mouse_enabled ? "Keyboard + Mouse" : "Keyboard";
    if (source == 2) {
        const char* name = m->pad_names[p];
        if (name[0] && std::strcmp(name, "Gamepad") != 0)
            return name;
        return m->settings.pad_guid[p][0] ? m->settings.pad_guid[p] : "Gamepad";
    }
    return kSrcNames[std::clamp(source, 0, 2)];
}
