// What the controller page's two source files share: its drawing helpers, and the sections that only
// the other console profiles show (their bodies live in controller_sections.cpp).
#pragma once

#include <imgui.h>

#include "input/runtime_ui.h"
#include "launcher/imgui_compat.h"
#include "launcher/launcher_model.h"

namespace controller_page {

ImVec4 colour(const LauncherTheme* t, int index);

// A bordered section that grows with its content.
template <typename Body>
void section(const char* id, Body&& body)
{
    launcher_imgui::begin_child_grow(id, 0.0f, ImGuiWindowFlags_AlwaysUseWindowPadding);
    body();
    launcher_imgui::end_child_grow(id);
}

// A button drawn in the accent colour while it waits for an input.
bool waiting_button(const char* text, const ImVec2& size, bool waiting, const LauncherTheme* t);
bool on_gamepad(const LauncherModel* m, int p);
bool pad_capture_running(const LauncherModel* m);
bool key_capture_running(const LauncherModel* m);
// The profile's name of a pad button, "?" when it has none.
const char* button_name(const LauncherModel* m, int button);
// The modal rename dialog of a stored gamepad profile; commit gets the non-empty new name.
void rename_popup(const char* title, const char* prompt, const char* field, char* buf, size_t size, bool* open,
                  void (*commit)(LauncherModel*, int, const char*), LauncherModel* m, int player_number);

// The generic binding table's shape: the profile's grid when it holds exactly the n buttons (cell
// (c, r) is grid[c * rows + r]), otherwise as many columns as fit, 1 to 4, filled row by row.
struct BindLayout {
    int cols, rows;
    bool grid;
};
BindLayout bind_layout(const LauncherSystemProfile* profile, int n, float avail, float column_width);

// The motion meter's output for a sensor rate (rad/s): -128 x rate x sensitivity within +-1536,
// 0 when that is no number.
float gyro_output(float rate, float sensitivity);

// The automatic mapping of the generic table: the next step (-1 idle) and the player it runs for.
void automap_begin(int player);
void automap_stop();
int automap_step();
int automap_player();

// Sections of the other console profiles, each drawn only when its condition holds.
void profile_buttons(LauncherModel* m, int p, const LauncherTheme* t);  // on the source line
void pak_section(LauncherModel* m, int p, const LauncherTheme* t);
void mouse_section(LauncherModel* m, int p, const LauncherTheme* t);
void motion_section(LauncherModel* m, int p, const LauncherTheme* t);
void camera_section(LauncherModel* m, int p, const LauncherTheme* t);
void generic_binds_section(LauncherModel* m, int p, const LauncherTheme* t);
void zapper_section(LauncherModel* m, const LauncherTheme* t);

}  // namespace controller_page
