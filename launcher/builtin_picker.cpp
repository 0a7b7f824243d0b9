// The launcher's own file browser, for when no desktop dialog can run: a folder field with Up and
// Home, the folder's sub-folders and matching files, a name field, the action and Cancel. The folder
// is listed anew every frame, so the view follows the disc without a refresh button.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>

#include "input/runtime_ui.h"
#include "launcher/file_pick.h"
#include "launcher/launcher_ui.h"

namespace fs = std::filesystem;

namespace {

// The picker's whole state, kept in one global because only one picker can be open at a time.
// Opening and finishing both assign a fresh value over it, so the defaults here are the closed
// state and a new field needs a default that suits it.
struct BuiltinPickerState {
    bool open = false;
    bool embedded = false;
    // One-shot request: set on opening and cleared by the first draw of the name field, so the
    // keyboard focus is not pulled back there every frame.
    bool focus_name = false;
    // 0 opens an existing file, 1 saves, 2 picks a folder.
    int32_t mode = 0;
    char title[96] = "Select file";
    char folder[1024] = {};
    char name[1024] = {};
    char message[256] = {};
    // Set by the first save press on a target that exists; the next press then goes through.
    bool overwrite_armed = false;
    std::vector<std::string> patterns;
    std::string filter_label;
    // Called at most once per opening, with the chosen path, or with null on Cancel.
    std::function<void(const char*)> on_pick;
};

BuiltinPickerState g_picker;

const char kTooLong[] = "That path is too long for this field.";

// Reads the theme as a run of colours beginning at bg, so index 0 is bg and the indices used below
// depend on the order of the theme's fields. A null theme gives ImGui's own text colour.
ImVec4 colour(const LauncherTheme* t, int index)
{
    if (!t)
        return ImGui::GetStyleColorVec4(ImGuiCol_Text);
    const LauncherThemeColor& c = (&t->bg)[index];
    return ImVec4(c.r, c.g, c.b, c.a);
}

// Copies whole or not at all: a cut path would name another place.
bool set_field(char* field, size_t size, const std::string& text)
{
    // The terminator needs a byte too: a 1024-byte field takes 1023 bytes of text and refuses
    // 1024. A refusal leaves the field as it was and puts the reason in the message line.
    if (text.size() >= size) {
        std::snprintf(g_picker.message, sizeof g_picker.message, "%s", kTooLong);
        return false;
    }
    std::memcpy(field, text.c_str(), text.size() + 1);
    return true;
}

// The error-code overload keeps an unreadable path from throwing in the middle of a frame; it
// simply counts as no folder. Links are followed.
bool is_folder(const fs::path& p)
{
    std::error_code ec;
    return !p.empty() && fs::is_directory(p, ec);
}

bool is_regular(const fs::path& p)
{
    std::error_code ec;
    return !p.empty() && fs::is_regular_file(p, ec);
}

// Changes ASCII letters only, so the bytes of a UTF-8 name stay intact; letters outside ASCII
// still compare by exact case.
std::string lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool is_sep(char c) { return c == '/' || c == '\\'; }

// Two leading separators (a network name) or a drive letter with a root stand as they are.
bool absolute_as_typed(const std::string& s)
{
    if (s.size() >= 2 && is_sep(s[0]) && is_sep(s[1]))
        return true;
    return s.size() >= 3 && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')) && s[1] == ':' &&
           is_sep(s[2]);
}

// The name field usually holds a full path inside the folder being left, so Up and Home drop it
// together with its message and overwrite confirmation.
void clear_selection()
{
    g_picker.name[0] = '\0';
    g_picker.message[0] = '\0';
    g_picker.overwrite_armed = false;
}

// ImGui closes the popup being drawn, so close_popup may be true only between the popup's begin
// and end. The close comes first because finishing resets the state and runs the callback.
void finish_from_view(bool close_popup, const char* path)
{
    if (close_popup)
        ImGui::CloseCurrentPopup();
    builtin_picker_finish(path);
}

// Either finishes the picker or leaves it open with a message telling what is missing.
void press_action(bool close_popup)
{
    BuiltinPickerState& s = g_picker;
    if (s.mode == 2) {
        if (is_folder(s.folder)) {
            const std::string chosen = s.folder;
            finish_from_view(close_popup, chosen.c_str());
        } else {
            std::snprintf(s.message, sizeof s.message, "%s", "Open an existing folder first.");
        }
        return;
    }
    if (s.mode == 1) {
        std::string target;
        const int r = launcher_picker_save_target(s.folder, s.name, target);
        if (r == kSaveTargetNoName) {
            std::snprintf(s.message, sizeof s.message, "%s", "Type a file name to save as.");
            return;
        }
        if (r == kSaveTargetNoFolder) {
            std::snprintf(s.message, sizeof s.message, "%s", "That folder does not exist.");
            return;
        }
        std::error_code ec;
        // symlink_status looks at the link itself, so a link whose target is gone still counts as
        // existing and needs the second press.
        const bool exists = fs::exists(fs::symlink_status(target, ec));
        // A new file is accepted on the first press. For an existing one the first press only arms
        // the confirmation and the second lands here with the flag set.
        if (!exists || s.overwrite_armed) {
            finish_from_view(close_popup, target.c_str());
            return;
        }
        s.overwrite_armed = true;
        std::snprintf(s.message, sizeof s.message, "%s", "That file already exists. Press Overwrite to replace it.");
        return;
    }
    // A row click stores the full path, so the field is tested as it stands, without joining the
    // folder. The patterns are checked again because a typed name never went through the filtered
    // list.
    if (is_regular(s.name) && builtin_picker_matches(s.name)) {
        const std::string chosen = s.name;
        finish_from_view(close_popup, chosen.c_str());
        return;
    }
    if (!s.filter_label.empty())
        std::snprintf(s.message, sizeof s.message, "Select an existing file matching: %s", s.filter_label.c_str());
    else
        std::snprintf(s.message, sizeof s.message, "%s", "Select an existing file of the right type.");
}

// A name as one line of text: control bytes (a newline in a file name) and the id separator show as
// '?'; the row's id still carries the real path.
std::string shown_name(const fs::path& p)
{
    std::string s = p.filename().string();
    // ImGui hides a label's text from a double '#' onwards. Replacing the first of each pair is
    // enough: "a##b" shows as "a?#b".
    for (size_t i = 0; i < s.size(); ++i)
        if (static_cast<unsigned char>(s[i]) < 0x20 || s[i] == 0x7F || (s[i] == '#' && i + 1 < s.size() && s[i + 1] == '#'))
            s[i] = '?';
    return s;
}

// ImGui calls this on each edit of the name field. The confirmation was given for the earlier
// name, so the edited one has to earn its own.
int on_name_edit(ImGuiInputTextCallbackData*)
{
    g_picker.overwrite_armed = false;
    return 0;
}

}  // namespace

namespace {

// Patterns and name both in lower case already.
bool lowered_matches(const std::vector<std::string>& patterns, std::string_view name)
{
    if (patterns.empty())
        return true;
    for (const std::string& p : patterns) {
        // "*.*" is taken as everything, including names without a dot.
        if (p.empty() || p == "*.*" || p == "*")
            return true;
        // A star counts only at the front, as "ends with": "*.bin" compares the last 4 characters
        // of the name. A star anywhere else is an ordinary character, and a pattern without a
        // leading star must equal the whole name.
        if (p[0] == '*') {
            const size_t n = p.size() - 1;
            if (name.size() >= n && name.compare(name.size() - n, n, std::string_view(p).substr(1)) == 0)
                return true;
        } else if (name == p) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> lowered(const std::vector<std::string>& patterns)
{
    std::vector<std::string> out;
    out.reserve(patterns.size());
    for (const std::string& p : patterns)
        out.push_back(lower(p));
    return out;
}

}  // namespace

bool launcher_picker_pattern_matches(const std::vector<std::string>& patterns, const std::string& file_name)
{
    return lowered_matches(lowered(patterns), lower(file_name));
}

// Fills out with folders first, then files, each group by lower-case name. Returns false if the
// folder cannot be opened or the reading breaks off; in the second case out still holds the rows
// read until then.
bool launcher_picker_list(const fs::path& folder, int mode, const std::vector<std::string>& patterns,
                          std::vector<PickerEntry>& out)
{
    out.clear();
    std::error_code ec;
    // Without skip_permission_denied: a folder that cannot be read is a failure to tell, not an empty
    // list. Entries that deny their status are skipped below.
    fs::directory_iterator it(folder, ec);
    if (ec)
        return false;
    // Lowered once here rather than for each entry, as the listing runs every frame.
    const std::vector<std::string> pats = lowered(patterns);
    struct Keyed {
        std::string key;
        PickerEntry entry;
    };
    std::vector<Keyed> rows;
    // increment reports through ec instead of throwing, and an error also turns the iterator into
    // the end, so the loop stops and the final return reports it.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            break;
        // The entry's type comes with the listing; only links (and entries the listing left untyped)
        // are followed with a stat, and a broken or looping one reads as missing and is left out.
        std::error_code sec;
        const bool present = it->exists(sec);
        if (sec || !present)
            continue;
        const bool dir = it->is_directory(sec);
        if (sec)
            continue;
        const fs::path& p = it->path();
        const std::string& full = p.native();
        // The part after the last '/' serves both the filter and the sort. Without a '/', npos + 1
        // wraps to 0 and the whole string is taken.
        std::string key = lower(full.substr(full.find_last_of('/') + 1));
        // Folder mode keeps folders only. The other modes keep every folder whatever the patterns
        // say, since the user must be able to walk through them.
        if (mode == 2 ? !dir : (!dir && !lowered_matches(pats, key)))
            continue;
        rows.push_back({std::move(key), {p, dir}});
    }
    std::sort(rows.begin(), rows.end(), [](const Keyed& a, const Keyed& b) {
        if (a.entry.is_folder != b.entry.is_folder)
            return a.entry.is_folder;
        return a.key < b.key;
    });
    out.reserve(rows.size());
    for (Keyed& r : rows)
        out.push_back(std::move(r.entry));
    return !ec;
}

// Works out where a save would go without touching the disc beyond a folder check. target is
// filled only on kSaveTargetOk and is empty otherwise.
int launcher_picker_save_target(const std::string& folder, const std::string& name, std::string& target)
{
    target.clear();
    // A name such as "saves/" means a folder and leaves no file name to write.
    if (name.empty() || is_sep(name.back()) || fs::path(name).filename().empty())
        return kSaveTargetNoName;
    // Joining handles subfolders and rooted names alike: in /home/u, "sub/a.sav" gives
    // /home/u/sub/a.sav, while "/tmp/a.sav" replaces the folder altogether. That is also why a
    // full path from a row click works.
    const fs::path t = absolute_as_typed(name) ? fs::path(name) : fs::path(folder) / name;
    fs::path parent = t.parent_path();
    // Happens for a bare name with an empty folder field; the empty folder then fails the check
    // below.
    if (parent.empty())
        parent = folder;
    if (!is_folder(parent))
        return kSaveTargetNoFolder;
    target = t.string();
    return kSaveTargetOk;
}

// "/a/b" and "/a/b/" both give "/a", and "/" stays "/". A single relative name gives an empty
// string, which the Up button ignores.
std::string launcher_picker_parent(const std::string& folder)
{
    const fs::path p(folder);
    fs::path parent = p.parent_path();
    // A trailing separator leaves the folder itself as the "parent": step once more.
    if (!p.empty() && p.filename().empty() && parent != p.root_path())
        parent = parent.parent_path();
    return parent.string();
}

// Uses the patterns of the current request; once the picker is finished they are empty and
// everything matches.
bool builtin_picker_matches(const fs::path& path)
{
    return launcher_picker_pattern_matches(g_picker.patterns, path.filename().string());
}

bool builtin_picker_open() { return g_picker.open; }

BuiltinPickerView builtin_picker_view()
{
    const BuiltinPickerState& s = g_picker;
    // Filled by position, so this order has to follow BuiltinPickerView.
    return {s.open, s.mode, s.title, s.folder, s.name, s.message, s.filter_label, s.overwrite_armed};
}

// Passes false because no popup is being drawn here; the host sees the closed state on its next
// draw and takes the modal down.
void builtin_picker_press_action()
{
    if (g_picker.open)
        press_action(false);
}

// Null counts as empty text. Text that is too long changes neither the name nor the confirmation,
// only the message.
void builtin_picker_edit_name(const char* text)
{
    if (!g_picker.open || !set_field(g_picker.name, sizeof g_picker.name, text ? text : ""))
        return;
    g_picker.overwrite_armed = false;
}
bool builtin_picker_embedded() { return g_picker.open && g_picker.embedded; }

// Ends the picker for every outcome. The callback runs last, on state already reset, so a callback
// that opens another picker does not have its new state wiped.
void builtin_picker_finish(const char* path)
{
    std::function<void(const char*)> cb = std::move(g_picker.on_pick);
    // path may point into g_picker, so it is copied before the reset.
    const std::string answer = path ? path : "";
    g_picker = BuiltinPickerState{};
    if (cb)
        cb(path ? answer.c_str() : nullptr);
}

// Replaces whatever picker was open; the earlier request's callback is dropped without being
// called.
void open_builtin_picker(LauncherModel* model, PickRequest request)
{
    g_picker = BuiltinPickerState{};
    BuiltinPickerState& s = g_picker;
    s.open = true;
    s.mode = request.mode;
    s.embedded = request.embedded;
    s.patterns = std::move(request.patterns);
    s.filter_label = std::move(request.filter_label);
    s.on_pick = std::move(request.on_pick);
    const char* by_mode = s.mode == 1 ? "Save file" : (s.mode == 2 ? "Select folder" : "Select file");
    std::snprintf(s.title, sizeof s.title, "%.95s", request.title.empty() ? by_mode : request.title.c_str());

    fs::path start;
    std::error_code ec;
    const char* appimage = std::getenv("RECOMP_APPIMAGE_PATH");
    const char* home = std::getenv("HOME");
    // The first usable candidate wins. HOME is taken unchecked, because the folder check further
    // down falls back to the current directory.
    if (!request.default_path.empty() && (is_regular(request.default_path) || is_folder(request.default_path)))
        start = request.default_path;
    else if (model && is_regular(model->rom_path))
        start = model->rom_path;
    else if (appimage && appimage[0] && is_folder(fs::path(appimage).parent_path()))
        start = fs::path(appimage).parent_path();
    else if (home && home[0])
        start = home;
    else
        start = fs::current_path(ec);
    // A starting file is preselected by its full path, and its folder becomes the one listed.
    // Folder mode uses just the folder.
    if (is_regular(start)) {
        if (s.mode == 0 || s.mode == 1)
            set_field(s.name, sizeof s.name, start.string());
        start = start.parent_path();
    }
    // A bare file name has an empty parent and ends up here as well.
    if (start.empty() || !is_folder(start))
        start = fs::current_path(ec);
    if (!set_field(s.folder, sizeof s.folder, start.string()))
        s.folder[0] = '\0';
    s.focus_name = true;
}

// Widgets run in an order that matters: the folder field, Up and Home act before the listing, so
// their change shows in the same frame, while a click on a row shows its folder in the next one.
void draw_builtin_rom_picker_contents(LauncherModel*, const LauncherTheme* theme, bool close_popup)
{
    BuiltinPickerState& s = g_picker;
    if (!s.open)
        return;
    ImGui::TextColored(colour(theme, 7), "%s", s.title);
    ImGui::TextColored(colour(theme, 12), "%s", "Built-in browser (no desktop file-picker service required)");
    if (!s.filter_label.empty())
        ImGui::TextColored(colour(theme, 12), "Showing: %s", s.filter_label.c_str());
    ImGui::Dummy(ImVec2(0.0f, 6.0f));

    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(launcher_i18n_text("Folder"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(500.0f);
    if (ImGui::InputText("##builtin_picker_directory", s.folder, sizeof s.folder,
                         ImGuiInputTextFlags_EnterReturnsTrue)) {
        if (is_folder(s.folder))
            s.message[0] = '\0';
        else
            std::snprintf(s.message, sizeof s.message, "%s", "That folder does not exist or cannot be opened.");
    }
    if (ImGui::Button("Up", ImVec2(82.0f, 30.0f))) {
        const std::string up = launcher_picker_parent(s.folder);
        // clear_selection also wipes the message, so it runs only after a successful copy;
        // otherwise the too-long notice would vanish at once.
        if (!up.empty() && set_field(s.folder, sizeof s.folder, up))
            clear_selection();
    }
    ImGui::SameLine();
    if (ImGui::Button("Home", ImVec2(82.0f, 30.0f))) {
        const char* home = std::getenv("HOME");
        if (home && home[0] && set_field(s.folder, sizeof s.folder, home))
            clear_selection();
    }

    std::vector<PickerEntry> entries;
    // This runs every frame, so it must not write over a more specific message already on show.
    if (!launcher_picker_list(s.folder, s.mode, s.patterns, entries) && !s.message[0])
        std::snprintf(s.message, sizeof s.message, "%s", "Unable to open this folder.");

    // A click is noted here and applied after the list, so all rows of this frame are compared
    // with the same name.
    std::string clicked;
    bool clicked_folder = false;
    ImGui::BeginChild("##builtin_picker_entries", ImVec2(0.0f, 300.0f), true);
    // Builds labels for the visible rows only. The clipper assumes rows of equal height, which
    // shown_name helps keep by removing newlines.
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(entries.size()));
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            const PickerEntry& e = entries[static_cast<size_t>(i)];
            const std::string full = e.path.string();
            // The full path after "##" is the row's hidden id, which keeps rows apart even when
            // their shown names are equal.
            const std::string label = (e.is_folder ? "[Folder] " : "") + shown_name(e.path) + "##" + full;
            const bool selected = !e.is_folder && full == s.name;
            if (ImGui::Selectable(label.c_str(), selected)) {
                clicked = full;
                clicked_folder = e.is_folder;
            }
        }
    }
    ImGui::EndChild();
    if (!clicked.empty()) {
        // Cleared before the copies below, so that a too-long notice from set_field survives.
        s.message[0] = '\0';
        if (clicked_folder) {
            if (set_field(s.folder, sizeof s.folder, clicked)) {
                s.name[0] = '\0';
                s.overwrite_armed = false;
            }
        } else if (set_field(s.name, sizeof s.name, clicked)) {
            s.overwrite_armed = false;
        }
    }

    if (s.mode == 0 || s.mode == 1) {
        ImGui::TextUnformatted(s.mode == 1 ? "Save as" : "File");
        ImGui::SetNextItemWidth(-1.0f);
        if (s.focus_name) {
            // Applies to the next widget, so nothing may come between this and the name field.
            ImGui::SetKeyboardFocusHere();
            s.focus_name = false;
        }
        ImGui::InputText("##builtin_picker_selected", s.name, sizeof s.name, ImGuiInputTextFlags_CallbackEdit,
                         on_name_edit);
    }
    if (s.message[0])
        ImGui::TextColored(colour(theme, 14), "%s", s.message);
    ImGui::Dummy(ImVec2(0.0f, 6.0f));

    // Chosen before the press is handled, so "Overwrite" appears in the frame after the first
    // press.
    const char* action = s.mode == 2 ? "Use this folder"
                                     : (s.mode == 1 ? (s.overwrite_armed ? "Overwrite" : "Save here") : "Use selected file");
    if (ImGui::Button(action, ImVec2(180.0f, 34.0f))) {
        press_action(close_popup);
        // The press may have reset the state and run the callback, so nothing more is drawn from
        // it in this frame.
        return;
    }
    ImGui::SameLine();
    if (ImGui::Button(launcher_i18n_text("Cancel"), ImVec2(110.0f, 34.0f)))
        finish_from_view(close_popup, nullptr);
}

// Has to run every frame, also with no picker open: it both opens the modal when one is wanted and
// closes it when the picker was finished from outside the view.
extern "C" void draw_builtin_picker_host(LauncherModel* model, const LauncherTheme* theme)
{
    const char* id = "##builtin_picker_modal";
    const bool want = g_picker.open && !g_picker.embedded;
    if (want && !ImGui::IsPopupOpen(id))
        ImGui::OpenPopup(id);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    // Width is at most 720 and leaves 40 free: a 1280-wide viewport gives 720, a 600-wide one 560.
    // The zero height lets the content decide.
    ImGui::SetNextWindowSize(ImVec2(std::min(720.0f, vp->Size.x - 40.0f), 0.0f), ImGuiCond_Appearing);
    if (!ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize))
        return;
    // The picker ended while its popup was still up.
    if (!want)
        ImGui::CloseCurrentPopup();
    else
        draw_builtin_rom_picker_contents(model, theme, true);
    ImGui::EndPopup();
}
