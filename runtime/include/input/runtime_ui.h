// The in-game settings menu model (sections, folders, inputs, confirmations) and its software
// renderer with the launcher colour themes. The model draws nothing; renderers read it.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {

// The fixed uint32_t base matches the item's kind field, so a kind is stored there without a cast,
// while turning the field back into the enum needs one.
enum RecompRuntimeUiItemKind : uint32_t {
    RECOMP_RUNTIME_UI_TOGGLE = 0,
    RECOMP_RUNTIME_UI_RANGE = 1,
    RECOMP_RUNTIME_UI_CHOICE = 2,
    RECOMP_RUNTIME_UI_ACTION = 3,
    RECOMP_RUNTIME_UI_TEXT = 4,
};

// Codes for recomp_runtime_ui_handle_input, whose code parameter has this enum's underlying type.
// The toggle has to stay 0, because recomp_ui_psx_menu_input treats code 0 as the menu toggle and
// passes other codes on as fresh presses.
enum RecompRuntimeUiInput : uint32_t {
    RECOMP_RUNTIME_UI_INPUT_TOGGLE = 0,
    RECOMP_RUNTIME_UI_INPUT_BACK = 1,
    RECOMP_RUNTIME_UI_INPUT_UP = 2,
    RECOMP_RUNTIME_UI_INPUT_DOWN = 3,
    RECOMP_RUNTIME_UI_INPUT_LEFT = 4,
    RECOMP_RUNTIME_UI_INPUT_RIGHT = 5,
    RECOMP_RUNTIME_UI_INPUT_CONFIRM = 6,
};

// Descriptor flag: moving the selection skips disabled rows.
constexpr uint32_t RECOMP_RUNTIME_UI_SKIP_DISABLED = 1u;

// Holds pointers only, so copying an item shares its strings, label table and value table; these
// must outlive each copy.
struct RecompRuntimeUiItem {
    const char* id;
    const char* path;  // section, then folders, joined by "/"; null or "" is "Settings"
    const char* title;
    const char* help;
    uint32_t kind;
    int32_t min, max, step;
    const char* const* labels;
    size_t label_count;
    // With min = 2 and three labels, null gives the choices the values 2, 3 and 4. A table of {1,
    // 4, 8} gives them 1, 4 and 8 instead, so it needs an entry for each label.
    const int* values;  // null: choice i has the value min + i
};

// No member has a default initializer, so a local descriptor declared without braces holds
// indeterminate pointers; start from an empty initializer and then fill it in.
struct RecompRuntimeUiDesc {
    const char* title;
    const char* subtitle;
    const RecompRuntimeUiItem* items;
    size_t item_count;
    void* user;
    // The value travels through out and success through the result, which is how a failed read can
    // be shown as "?" instead of a stale number.
    int (*get)(void* user, const RecompRuntimeUiItem* item, int* out);
    int (*set)(void* user, const RecompRuntimeUiItem* item, int value);
    int (*action)(void* user, const RecompRuntimeUiItem* item);
    int (*enabled)(void* user, const RecompRuntimeUiItem* item);
    void (*changed)(void* user);
    void (*visibility)(void* user, int open);
    // cap counts the bytes of buf, terminator included.
    int (*get_text)(void* user, const RecompRuntimeUiItem* item, char* buf, size_t cap);
    int (*set_text)(void* user, const RecompRuntimeUiItem* item, const char* text);
    const char* system;
    const char* confirm_hint;
    const char* back_hint;
    bool touch;
    uint32_t flags;
};

// Since the items in base are replaced, rows placed there do not survive; extra_items and
// extra_count carry the caller's own.
struct RecompRuntimeUiStandardDesc {
    RecompRuntimeUiDesc base;  // items and item_count are replaced
    uint64_t standard;
    uint32_t view_modes;  // bit 1: "16:9 fixed", bit 2: "Adaptive"
    const char* view_native_label;
    const char* view_fixed_label;
    const char* view_adaptive_label;
    int32_t window_scale_max;
    int32_t resolution_scale_max;
    const RecompRuntimeUiItem* extra_items;
    size_t extra_count;
    int32_t state_slot_max;
};

// For the built-in provider's model, hold rui_psx::lock() while using it. Copying this struct by
// value would duplicate the addresses in the owned pointers, not the arrays, leaving two structs
// referring to the same storage.
struct RecompRuntimeUi {
    RecompRuntimeUiDesc desc;
    char** sections;
    size_t section_count;
    size_t section;
    size_t selected;
    int open;
    int in_section;
    char folder[192];
    uint32_t folder_depth;
    // Eight entries, so an index derived from folder_depth must stay below 8.
    size_t folder_rows[8];
    uint32_t status_frames;
    float status_carry;
    // Room for 47 characters and the terminator.
    char status[48];
    RecompRuntimeUiItem* owned_items;
    const char** owned_view_labels;
    int* owned_view_values;
    const char** owned_confirms;
    // Points at an item instead of copying it, so it is valid only while that item table stays in
    // place.
    const RecompRuntimeUiItem* pending_confirm;
    int text_active;
    char text_buf[128];
    float dim;
    float opacity;
    char toast_title[96];
    char toast_body[320];
};

// Label and value are stored inside the row, up to 95 characters each, but item still points into
// the menu's table and must not outlive it.
struct RecompRuntimeUiRow {
    const RecompRuntimeUiItem* item;
    char label[96];
    char value[96];
    int enabled;
};

RecompRuntimeUi* recomp_runtime_ui_create(const RecompRuntimeUiDesc* desc);
RecompRuntimeUi* recomp_runtime_ui_create_standard(const RecompRuntimeUiStandardDesc* desc);
void recomp_runtime_ui_destroy(RecompRuntimeUi* ui);
int recomp_runtime_ui_is_open(RecompRuntimeUi* ui);
void recomp_runtime_ui_open(RecompRuntimeUi* ui);
void recomp_runtime_ui_close(RecompRuntimeUi* ui);
int recomp_runtime_ui_handle_input(RecompRuntimeUi* ui, uint32_t code, int pressed, uint32_t repeat);
void recomp_runtime_ui_adjust_current(RecompRuntimeUi* ui, int direction, int confirm, int repeat);
int recomp_runtime_ui_confirm(RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, const char* message);
int recomp_runtime_ui_current_value(RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, int* out);
void recomp_runtime_ui_current_text(RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, char* buf,
                                    size_t cap);
int recomp_runtime_ui_commit_text(RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, const char* text);
int recomp_runtime_ui_wants_text_input(RecompRuntimeUi* ui);
void recomp_runtime_ui_set_backdrop(RecompRuntimeUi* ui, float dim, float opacity);
void recomp_runtime_ui_set_status(RecompRuntimeUi* ui, const char* text);
void recomp_runtime_ui_set_toast(RecompRuntimeUi* ui, const char* title, const char* body);
int recomp_runtime_ui_toast_visible(RecompRuntimeUi* ui);
void recomp_runtime_ui_enter_section(RecompRuntimeUi* ui, size_t index);
int recomp_runtime_ui_open_section(RecompRuntimeUi* ui, const char* name);
void recomp_runtime_ui_leave_section(RecompRuntimeUi* ui);
int recomp_runtime_ui_enter_folder(RecompRuntimeUi* ui, size_t row);
int recomp_runtime_ui_leave_folder(RecompRuntimeUi* ui);
size_t recomp_runtime_ui_page_entry_count(RecompRuntimeUi* ui);
const RecompRuntimeUiItem* recomp_runtime_ui_page_entry(RecompRuntimeUi* ui, size_t index, char* name,
                                                        size_t cap);
void recomp_runtime_ui_page_title(RecompRuntimeUi* ui, char* buf, size_t cap);
size_t recomp_runtime_ui_section_item_count(RecompRuntimeUi* ui, size_t section);
const RecompRuntimeUiItem* recomp_runtime_ui_section_item(RecompRuntimeUi* ui, size_t section, size_t n);
int recomp_runtime_ui_item_enabled(RecompRuntimeUi* ui, const RecompRuntimeUiItem* item);
size_t recomp_runtime_ui_view_row_count(RecompRuntimeUi* ui);
size_t recomp_runtime_ui_view_selected_row(RecompRuntimeUi* ui);
// Rows count from 0: a renderer runs index up to, but not including, the row count and compares it
// with the selected row to place the highlight.
int recomp_runtime_ui_view_row(RecompRuntimeUi* ui, size_t index, RecompRuntimeUiRow* out);

// Value text of an item as the renderers show it (">" for actions, "?" when get fails).
void recomp_runtime_ui_item_value(RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, char* buf,
                                  size_t cap);

struct LauncherThemeColor {
    float r, g, b, a;
};

// Seventeen colours of four floats, eleven sizes and one integer, all four bytes wide, come to 272
// + 44 + 4 = 320 bytes without padding.
struct LauncherTheme {
    LauncherThemeColor bg, bg_alt, panel, row_hover, frame, frame_hover, border, accent, accent_active,
        accent_text, highlight, text, text_dim, ok, warn, focus, shadow;
    float space_xs, space_s, space_m, space_l, radius_s, radius_l, row_height, font_size, spare_size_a,
        spare_size_b, focus_width;
    int32_t scanlines;
};

void launcher_theme_by_name(LauncherTheme* out, const char* system);
// Each pixel has alpha in its top byte, then red, green and blue, so opaque red is 0xFFFF0000.
void recomp_runtime_ui_render_argb8888(RecompRuntimeUi* ui, uint32_t* pixels, int width, int height,
                                       int stride);

// The 5x7 menu font: 64 glyphs for codes 32..95, row r in bits 5r..5r+4, bit 4 the left column.
extern const uint64_t kMenuFont5x7[64];
}
