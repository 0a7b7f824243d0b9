// The launcher window: its platform layer (SDL2 window, GL 3.3 core context, metrics, pictures),
// the screen loop over Dear ImGui, the UI script runner and the entry's file helpers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "launcher/launcher_model.h"

struct SDL_Window;
union SDL_Event;
struct LauncherTheme;

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LauncherPlatform {
    struct SDL_Window* window;
    void* gl_context;
    int32_t logical_width;
    int32_t logical_height;
    int32_t pixel_width;
    int32_t pixel_height;
    float ui_scale;
    float event_scale;  // window units per UI unit; event coordinates are divided by it
    uint8_t quit_requested;
} LauncherPlatform;

typedef struct LauncherTexture {
    uint32_t id;  // 0: empty
    int32_t width;
    int32_t height;
} LauncherTexture;

int launcher_platform_open(LauncherPlatform* platform, const char* title, int logical_width, int logical_height);
void launcher_platform_refresh_metrics(LauncherPlatform* platform);
void launcher_platform_set_icon(LauncherPlatform* platform, const char* path);
void launcher_platform_present(LauncherPlatform* platform);
void launcher_platform_close(LauncherPlatform* platform);
void launcher_platform_set_quit_sdl(int quit);

// Where an open window of the requested logical size lands inside a usable area, before and after
// the context exists; exposed for the placement table.
typedef struct LauncherPlacement {
    int32_t x, y, width, height;
    uint8_t maximise;
} LauncherPlacement;
void launcher_fit_initial_size(int usable_w, int usable_h, int want_w, int want_h, int* out_w, int* out_h);
LauncherPlacement launcher_place_window(int usable_x, int usable_y, int usable_w, int usable_h, int border_top,
                                        int border_left, int border_bottom, int border_right, int want_w, int want_h,
                                        float event_scale);

uint8_t* launcher_image_load_rgba(const char* path, int* width, int* height);
void launcher_image_free(uint8_t* pixels);
LauncherTexture* launcher_texture_load(LauncherTexture* out, const char* path);
LauncherTexture* launcher_texture_load_colorkey(LauncherTexture* out, const char* path, int tolerance);
void launcher_texture_free(LauncherTexture* texture);
// The colour key on decoded pixels: every pixel within tolerance of the first pixel's colour in each
// channel becomes transparent.
void launcher_image_colorkey(uint8_t* rgba, int width, int height, int tolerance);

// The screen loop; returns the model's final action (1 play, 2 quit, 3 relaunch).
int launcher_backend_run(LauncherPlatform* platform, LauncherModel* model, const struct LauncherTheme* theme);
const char* launcher_backend_name(void);
// path resolved against the executable's folder; the caller frees the text.
char* asset(const char* path);

// The CRT backdrop behind every view, over the rectangle given in logical units.
void draw_crt_background(float x, float y, float width, float height, const struct LauncherTheme* theme);
// The neon call-to-action button at the cursor; true on the frame it is clicked while enabled. The
// arrow puts a play triangle before the label.
int neon_cta(const char* id, const char* label, float width, float height, int enabled, int arrow);
// The theme the screens of the current run draw with.
extern const struct LauncherTheme* g_th;
// The frame of the views; draws with the model, the theme and the window's logical width.
void draw_ui(LauncherModel* model, const struct LauncherTheme* theme, float logical_width);
// The modal dialogs the frame draws last, each open while its model flag is set.
void launcher_draw_dialogs(LauncherModel* model);
// The first-run setup wizard, first in the dialog order.
void draw_setup_wizard_modal(LauncherModel* model, const struct LauncherTheme* theme);
// The built-in file browser's modal host, in the dialog order after the optimisation confirmations.
void draw_builtin_picker_host(LauncherModel* model, const struct LauncherTheme* theme);
// The footer band under the body, with the view's buttons and Play.
void draw_footer(LauncherModel* model, const struct LauncherTheme* theme);

// Layout decisions of the frame. The dashboard uses two columns from 820 pixels of window width on,
// with the save panel under the right column when it is present.
enum { kDashboardOneColumn = 0, kDashboardTwoColumns = 1, kDashboardTwoColumnsWithSave = 2 };
int launcher_dashboard_layout(float window_width, int save_present);
// Two settings columns when half the width less the gap holds the widest label, a control and three gaps.
int launcher_settings_two_columns(float avail_width, float gap, float label_width);
// The body's height from the height left under the rule: room for the footer band, never below 80.
float launcher_body_height(float avail_height);
// The assist page shows a controller column: always off the PlayStation profile; on it only while
// player 1 uses a gamepad that is connected (same pad id, or same GUID text).
int launcher_assist_pad_column(const LauncherModel* model, const LauncherPadEntry* pads, int pad_count);
// A shortcut key's name, "(unbound)" for no key or a key without a name.
void launcher_assist_key_label(int scancode, char* out, size_t size);
// A pad code's text (1..99 a button, 100..999 a stick or trigger direction, 1000 and above a chord of
// button bits), "(unbound)" otherwise; returns what the final write returned.
int settings_pad_label(int code, char* out, size_t size);
// A gamepad button's own name, shown the way the console names it ("select", "l1" ...).
const char* settings_pad_button_label(int button);

// Why Play is disabled, the first reason that applies, into out; kPlayBlockedVerdict when the disc's
// verdict text is the reason (shown under the image headline).
enum { kPlayBlockedNone = 0, kPlayBlockedText = 1, kPlayBlockedVerdict = 2 };
int launcher_play_blocked_reason(const LauncherModel* model, char* out, size_t size);
// A lobby match's input delay in frames from the highest ping, and the rollback prediction window
// from the input delay.
int launcher_lobby_input_delay(int ping_ms, int rollback);
int launcher_lobby_prediction(int input_delay);

// The panel table: a page (0 dashboard, 1 settings, 2 controller page), a column (0 left, 1 right,
// 2 full width at the bottom), an optional availability test and the draw operation.
typedef struct LauncherPanel {
    const char* id;
    int32_t page;
    int32_t column;
    int (*available)(const LauncherModel* model);
    void (*draw)(LauncherModel* model, const struct LauncherTheme* theme);
} LauncherPanel;
const LauncherPanel* launcher_panel_find(const char* id);
int launcher_panel_available(const LauncherModel* model, const LauncherPanel* panel);
// The id is in the profile's null-terminated list, known to the table and available.
int launcher_panel_present(const LauncherModel* model, const char* const* list, const char* id);
// A card's heading.
void eyebrow_tracked(const char* text, const struct LauncherTheme* theme);
// The settings cards and whether they grow with optional rows rather than keep a fixed height.
void draw_display_controls(LauncherModel* model, const struct LauncherTheme* theme);
int video_card_grows(const LauncherModel* model);
// The aspect-ratio row of the display card, when the host offers an aspect choice.
void draw_aspect_row(LauncherModel* model, const struct LauncherTheme* theme);
void draw_audio_controls(LauncherModel* model, const struct LauncherTheme* theme);
// Controller paks: a port's kind combo, its card (the kind as a heading and, with a Transfer Pak
// attached, its body) and the Transfer Pak body with the cartridge and battery save; cards per row
// for a width, at least 1 and at most the cards there are.
void pak_kind_picker(LauncherModel* model, int port, float width);
void draw_pak_card(LauncherModel* model, const struct LauncherTheme* theme, int port, float width);
void pak_body_transfer(LauncherModel* model, const struct LauncherTheme* theme, int port);
int launcher_pak_cards_per_row(float avail_width, float gap, int cards);
int audio_card_grows(const LauncherModel* model);

// Gamepads: one LauncherPadEntry per connected pad (launcher_model.h).
int launcher_input_poll(LauncherPadEntry* out, int max, int want_gyro);
int launcher_input_gamepad_at_rest(uint32_t id);
// The controller page's automatic mapping is running (gamepad navigation stays off meanwhile).
int launcher_controller_automap_running(void);
uint32_t launcher_input_gamepad_button_mask(uint32_t id);
void launcher_input_shutdown(void);

// Binding capture routing: every window event while a capture is armed (pads: this frame's list),
// and the checks after each frame's events and gamepad poll (the end of a new capture's freshness, rest
// between map-all steps, a held d-pad direction).
void launcher_capture_route_event(LauncherModel* model, const union SDL_Event* event, const LauncherPadEntry* pads,
                                  int pad_count);
void launcher_capture_frame_checks(LauncherModel* model);

// Native dialogs. The try forms answer -1 (no usable dialog program, or no buffer), 0 (cancelled,
// refused or a path too long for the buffer) or 1; the others 1 or 0.
int launcher_native_file_picker_available(void);
int launcher_pick_rom(char* buf, size_t size);
int launcher_try_pick_file(const char* title, const char* const* patterns, int count, const char* description,
                           char* buf, size_t size);
int launcher_pick_file(const char* title, const char* const* patterns, int count, const char* description, char* buf,
                       size_t size);
int launcher_try_pick_folder(const char* title, char* buf, size_t size);
int launcher_pick_folder(const char* title, char* buf, size_t size);
int launcher_try_pick_save_file(const char* title, const char* const* patterns, int count, const char* description,
                                char* buf, size_t size);
int launcher_pick_save_file(const char* title, const char* const* patterns, int count, const char* description,
                            char* buf, size_t size);
int launcher_file_picker_selftest(void);

// UI script runner (LNG_SCRIPT).
void launcher_debug_init(void);
int launcher_debug_active(void);
int launcher_debug_step(LauncherPlatform* platform, LauncherModel* model);
int launcher_debug_step_pending(LauncherPlatform* platform);
int launcher_debug_step_impl(LauncherPlatform* platform, LauncherModel* model);
// The mouse position a scripted click holds for this frame (1), or 0 when none.
int launcher_debug_scripted_mouse(float* x, float* y);
int launcher_capture_png(const char* path, int width, int height);
// The loaded commands, for the parser's tests.
int launcher_debug_command_count(void);
const char* launcher_debug_command(int index);

// Entry helpers.
void handoff_status(const char* record_path, int ok, const char* why);
// The window size file beside config.ini; both sizes or none (0 and 0).
void launcher_window_size_path(const char* config_ini_path, char* out, size_t size);
int launcher_window_size_read(const char* path, int* width, int* height);
int launcher_window_size_write(const char* path, int width, int height);
const char* launcher_i18n_language(void);
const char* launcher_i18n_text(const char* text);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <string>

// This frame's gamepad list, filled by the run loop.
extern LauncherPadEntry g_pads[8];
extern int g_pad_count;

// The pad pictures of the dashboard's controller card.
extern LauncherTexture g_pad, g_pad_analog, g_pad_digital;
// The controller screens: the dashboard panel and the configuration page of model->config_player.
void panel_controller_draw(LauncherModel* model, const struct LauncherTheme* theme);
void draw_controller_config_view(LauncherModel* model, const struct LauncherTheme& theme);
extern "C" {
// Which pad picture the controller card shows for a player: 0 the plain pad, 1 analog, 2 digital.
int launcher_controller_pad_picture(const LauncherModel* model, int player);
// Player 1's netplay seat number (from 1) for the card's title while netplay is offered; 0 otherwise.
int launcher_controller_netplay_seat(const LauncherModel* model, int player);
// The player's other buttons whose first or second key reads as this slot's, joined with ", ".
void launcher_controller_also_bound(const LauncherModel* model, int player, int button, int slot, char* out,
                                    size_t size);
// 1 when this slot's key is bound to another of the player's buttons too (the console's rows); a
// D-pad direction and the same left-stick direction sharing a key is a pairing, not a clash.
int launcher_controller_key_clashes(const LauncherModel* model, int player, int button, int slot);
// A host shortcut's pad code as its button reads ("select + " before single inputs on the console).
void launcher_controller_shortcut_pad_text(const LauncherModel* model, int code, char* out, size_t size);
}

// One entry of a fixed choice list of the settings cards.
struct SettingsChoice {
    int32_t value;
    const char* label;
};
// A labelled 150-wide combo over choices; the value picked this frame, else current (callers pass
// it to the model every frame). The preview is empty when current is in no entry.
int settings_combo_row(const char* label, const struct LauncherTheme* theme, const char* id,
                       const SettingsChoice* choices, int count, int current);
// The text cut from the left with an ellipsis, whole characters only, to fit max_width (at least 50).
std::string launcher_elide_left(const char* text, float max_width);
struct ImVec4;
// A text of any length wrapped at the window's edge in the colour; null draws nothing.
void launcher_wrapped_text(const ImVec4& colour, const char* text);
// Opens the modal while its flag is set (centred when it appears) and closes it on the first frame
// the flag is clear; true while its body is to be drawn, to be ended with ImGui::EndPopup.
bool launcher_begin_flagged_modal(const char* title, bool flag);
// The same with a close box that clears *flag; a width above 0 fixes the window's width, and it opens
// only while may_open holds.
bool launcher_begin_closable_modal(const char* title, uint8_t* flag, float width = 0.0f, bool may_open = true);

// Rebuilds the fonts (rasterised at the UI scale) and the ImGui style from the theme; the four paths
// are the main, Japanese, symbol and emoji faces, each optional.
void apply_scale(const LauncherTheme& theme, float scale, const char* main_font, const char* japanese_font,
                 const char* symbol_font, const char* emoji_font);

// The first-run setup screens' decisions: the layout family from the profile's name, the page a
// frame shows, the BIOS-and-disc page's header, button labels and the finish button's tooltip.
#include <functional>
enum { kSetupFamilyDisc = 0, kSetupFamilyGba = 1, kSetupFamilySnes = 2, kSetupFamilyGeneric = 3 };
enum { kSetupPageNone = 0, kSetupPageProgress = 1, kSetupPageBrowser = 2, kSetupPageTools = 3, kSetupPageBiosDisc = 4 };
struct SetupHeader {
    std::string heading;
    std::string note;
};
int launcher_setup_family(const LauncherModel* model);
int launcher_setup_page(const LauncherModel* model);
SetupHeader launcher_setup_header(const LauncherModel* model);
std::string launcher_setup_action_label(const LauncherModel* model);
std::string launcher_setup_finish_label(const LauncherModel* model);
// Empty when the finish button is enabled or no reason applies.
std::string launcher_setup_finish_tooltip(const LauncherModel* model);
bool launcher_setup_disc_badge_ok(const LauncherModel* model);
// Only http and https addresses are opened.
int launcher_setup_link_allowed(const char* url);
int launcher_setup_note_is_warning(const char* text);
// The progress note cut to area_height as measured by height: the longest prefix, ending between
// two UTF-8 characters, that fits with a trailing ellipsis; whole when it fits.
std::string launcher_setup_clamp_note(const char* text, float area_height,
                                      const std::function<float(const std::string&)>& height);
void draw_setup_progress_modal(LauncherModel* model, const LauncherTheme* theme);
void draw_setup_disc_frame(LauncherModel* model, const LauncherTheme* theme);
#endif
