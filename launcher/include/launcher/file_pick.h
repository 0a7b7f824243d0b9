// File and folder requests of the launcher's screens: one request record answered through its
// callback, by the desktop's dialog first and the launcher's own browser when none can run; the
// browser's pure decisions (filter, listing, save target) and the folder links.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"

struct LauncherTheme;

// One request: mode 0 opens an existing file, 1 saves a file, 2 chooses a folder. on_pick gets the
// chosen path, or null when the player cancelled; it may be empty (the answer is dropped).
struct PickRequest {
    int32_t mode = 0;
    std::string title;
    std::vector<std::string> patterns;
    std::string filter_label;
    std::string default_path;
    bool embedded = false;
    std::function<void(const char* path)> on_pick;

    PickRequest() = default;
    PickRequest(PickRequest&&) = default;
    PickRequest& operator=(PickRequest&&) = default;
    PickRequest(const PickRequest&) = delete;
    PickRequest& operator=(const PickRequest&) = delete;
};

// Set when a desktop dialog failed to run; the game panel then offers its built-in browse button.
extern uint8_t g_native_picker_failed;

void ui_pick(LauncherModel* model, PickRequest request);
void ui_pick_file(LauncherModel* model, const char* title, std::vector<std::string> patterns,
                  const char* filter_label, std::function<void(const char*)> on_pick);
void ui_pick_folder(LauncherModel* model, const char* title, std::function<void(const char*)> on_pick);
// The game's disc or ROM: starts at rom_path when it is a regular file, else at RECOMP_DISC_HINT when
// that is one, else nowhere in particular.
void rom_pick_request(PickRequest& request, const LauncherModel* model, const char* title,
                      const char* const* patterns, int count, const char* filter_label, bool embedded);
void request_rom_picker(LauncherModel* model, const char* title, const char* const* patterns, int count,
                        const char* filter_label, bool embedded);
void request_disc_slot_picker(LauncherModel* model, int slot, const char* title, const char* const* patterns,
                              int count, const char* filter_label, bool embedded);
void request_bios_picker(LauncherModel* model, const char* title, bool embedded);

// The built-in browser: one instance, opened for a request (replacing any open one, whose callback
// is dropped uncalled) and finished with a path or null (the callback runs after the browser is
// closed, so it may open another request).
struct PickerEntry {
    std::filesystem::path path;
    bool is_folder = false;
};
void open_builtin_picker(LauncherModel* model, PickRequest request);
void draw_builtin_rom_picker_contents(LauncherModel* model, const LauncherTheme* theme, bool close_popup);
bool builtin_picker_matches(const std::filesystem::path& path);
void builtin_picker_finish(const char* path);
bool builtin_picker_open();
bool builtin_picker_embedded();
// What the browser shows, and the two things a player does besides clicking rows: press the action
// button, and edit the file-name field (which disarms an armed overwrite).
struct BuiltinPickerView {
    bool open;
    int32_t mode;
    std::string title, folder, name, message, filter_label;
    bool overwrite_armed;
};
BuiltinPickerView builtin_picker_view();
void builtin_picker_press_action();
void builtin_picker_edit_name(const char* text);

// Pure decisions of the browser, exposed for tests and the benchmark.
bool launcher_picker_pattern_matches(const std::vector<std::string>& patterns, const std::string& file_name);
// The folder's entries as the browser lists them: unreadable and broken entries skipped, links
// followed, folders only in mode 2, files through the patterns otherwise, folders first and then
// by name compared byte-wise in ASCII lower case. False when the folder cannot be listed.
bool launcher_picker_list(const std::filesystem::path& folder, int mode, const std::vector<std::string>& patterns,
                          std::vector<PickerEntry>& out);
// Where a save name lands: 0 with target set, or a message (no name, missing folder).
enum { kSaveTargetOk = 0, kSaveTargetNoName = 1, kSaveTargetNoFolder = 2 };
int launcher_picker_save_target(const std::string& folder, const std::string& name, std::string& target);
// The folder "Up" goes to: the parent, or the same root at the top.
std::string launcher_picker_parent(const std::string& folder);

// Folder links: the file URL of a folder that exists (false with a readable error otherwise), and
// the percent-encoded file URL of any path.
bool launcher_directory_url(const char* folder, std::string& url, std::string& error);
std::string launcher_directory_path_url(const std::filesystem::path& path);
