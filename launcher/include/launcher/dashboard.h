// The dashboard's game and saves panels, the disc verdict block and the small pieces the panels
// share, with the layout decisions they take as plain functions.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"

struct LauncherTheme;

// The verdict line: its text, its colour (a theme index, or -1 for the failure red) and its icon
// (0 ok, 1 warnings, 2 failed, 3 none).
struct VerdictLine {
    const char* text;
    int colour;
    int icon;
};
VerdictLine launcher_verdict_line(const LauncherModel* model);
// The checklist's "Tracks" row and the netplay note below the table.
bool launcher_verdict_tracks_row(const LauncherModel* model);
bool launcher_verdict_note_shown(const LauncherModel* model);

void draw_verdict_block(LauncherModel* model, const LauncherTheme* theme, float width);
void state_mark(bool ok, const LauncherTheme* theme);
void kv_row(const char* label, const char* value, const LauncherTheme* theme, bool show_mark, bool ok);

// The game panel's browse label ("Browse For Disc", "Browse For Disc 2") and picker title.
std::string launcher_game_browse_label(const LauncherModel* model);
std::string launcher_game_picker_title(const LauncherModel* model);
// The art's height for the visible body height, or 0 when it is left out.
float launcher_game_art_height(const LauncherModel* model, float visible_h, float padding_y, float wrapped_extra);
void panel_game_draw(LauncherModel* model, const LauncherTheme* theme);

// The saves panel: memory-card slots (two on the console) or the battery-save card.
int avail_save(const LauncherModel* model);
int launcher_save_cards_per_row(float avail_width, float gap, int slots);
int launcher_memcard_used_count(uint16_t mask);
// The slot card's title: the file part of the card path, or "Memory Card n".
std::string launcher_memcard_title(const LauncherModel* model, int slot);
void panel_save_draw(LauncherModel* model, const LauncherTheme* theme);

// The save row of cartridge games: password and battery save (either may be absent).
void draw_save_row(LauncherModel* model, const LauncherTheme* theme);
// True while the password editor is open.
bool launcher_save_row_editing();
// The text, or its longest start (whole characters) followed by an ellipsis, fitted to width.
std::string launcher_elide_right(const char* text, float width);

// Writes text, or its end after an ellipsis, fitted to width; returns out.
char* elide_left(const char* text, float width, char* out, size_t out_size);
// The items of an open input-source combo for a player.
void draw_source_selectables(LauncherModel* model, int player);
// Its gamepad items over a list of host pads: the bindings store's known pads and the player's own
// (on the console), then every other host pad with an identifier, each once by identifier; a pad
// another visible player uses is disabled.
struct LauncherSourceItem {
    std::string label;  // shown: the name, "Controller" for a generic one, "(disconnected)" appended
    std::string name;
    std::string guid;
    int32_t index;
    bool connected, disabled, selected;
};
std::vector<LauncherSourceItem> launcher_source_gamepads(const LauncherModel* model, int player,
                                                         const LauncherPadEntry* pads, int count);
