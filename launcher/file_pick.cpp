// File and folder requests: the desktop's dialog answers at once; when none can run the request
// moves into the built-in browser, which answers on a later frame. The ready-made requests for the
// game's disc, one disc of a set and the BIOS.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "launcher/file_pick.h"
#include "launcher/launcher_ui.h"

// Set when a desktop dialog was available but gave no usable answer. ui_pick does not consult it,
// so the next request tries the desktop again.
uint8_t g_native_picker_failed = 0;

namespace {

// Shared by all desktop requests: the pointer given to on_pick is good only until the next request
// clears the buffer, so a callback must copy what it keeps.
char g_pick_buf[512];

// Accepts null, which lets a getenv result be passed straight in. stat follows symbolic links, so
// a link to a disc image counts as a file.
bool regular_file(const char* path)
{
    struct stat st;
    return path && path[0] && ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// A path a model field cannot hold whole would name some other file: refused, never cut.
bool fits(const char* path, size_t field)
{
    // Strictly less leaves a byte for the terminator: a field of 512 takes at most 511 bytes.
    if (std::strlen(path) < field)
        return true;
    std::fprintf(stderr, "[launcher] the chosen path is too long (%zu bytes); not taken\n", std::strlen(path));
    return false;
}

// Makes owned copies, because the built-in browser may still need the patterns after the caller's
// array is gone. Null entries are dropped, and a null array gives an empty list.
std::vector<std::string> collect(const char* const* patterns, int count)
{
    std::vector<std::string> out;
    for (int i = 0; patterns && i < count; ++i)
        if (patterns[i])
            out.emplace_back(patterns[i]);
    return out;
}

}  // namespace

// on_pick may run before this returns or on a later frame, so whatever it captures must live until
// then. A desktop cancel reaches it as a null path.
void ui_pick(LauncherModel* model, PickRequest request)
{
    if (launcher_native_file_picker_available()) {
        // These pointers lead into request.patterns, so the request must stay unmoved until the
        // dialog call has returned.
        std::vector<const char*> pats;
        for (const std::string& p : request.patterns)
            pats.push_back(p.c_str());
        const char* const* list = pats.empty() ? nullptr : pats.data();
        const int count = static_cast<int>(pats.size());
        const char* title = request.title.empty() ? nullptr : request.title.c_str();
        const char* label = request.filter_label.empty() ? nullptr : request.filter_label.c_str();
        // A mode other than 0, 1 or 2 calls no dialog, keeps -1 and so falls through to the
        // built-in browser.
        int r = -1;
        g_pick_buf[0] = '\0';
        if (request.mode == 2)
            r = launcher_try_pick_folder(title, g_pick_buf, sizeof g_pick_buf);
        else if (request.mode == 1)
            r = launcher_try_pick_save_file(title, list, count, label, g_pick_buf, sizeof g_pick_buf);
        else if (request.mode == 0)
            r = launcher_try_pick_file(title, list, count, label, g_pick_buf, sizeof g_pick_buf);
        // A cancel (0) is an answer just as a choice (1) is; treating it as a failure would ask
        // the user a second time.
        if (r == 0 || r == 1) {
            if (request.on_pick)
                request.on_pick(r == 1 ? g_pick_buf : nullptr);
            return;
        }
        g_native_picker_failed = 1;
    }
    open_builtin_picker(model, std::move(request));
}

void ui_pick_file(LauncherModel* model, const char* title, std::vector<std::string> patterns,
                  const char* filter_label, std::function<void(const char*)> on_pick)
{
    PickRequest r;
    r.mode = 0;
    if (title)
        r.title = title;
    if (filter_label)
        r.filter_label = filter_label;
    r.patterns = std::move(patterns);
    r.on_pick = std::move(on_pick);
    ui_pick(model, std::move(r));
}

// Mode 2 takes no patterns or filter label, so both stay empty.
void ui_pick_folder(LauncherModel* model, const char* title, std::function<void(const char*)> on_pick)
{
    PickRequest r;
    r.mode = 2;
    if (title)
        r.title = title;
    r.on_pick = std::move(on_pick);
    ui_pick(model, std::move(r));
}

// Fills everything but on_pick, which the caller adds. default_path reaches only the built-in
// browser, since the desktop calls in ui_pick are not given it.
void rom_pick_request(PickRequest& request, const LauncherModel* model, const char* title,
                      const char* const* patterns, int count, const char* filter_label, bool embedded)
{
    request.mode = 0;
    request.title = title && title[0] ? title : "Select game file";
    request.patterns = collect(patterns, count);
    request.filter_label = filter_label ? filter_label : "";
    request.default_path.clear();
    // The current game file comes first, then the environment hint, each only if it exists as a
    // regular file; with neither, the path stays empty.
    if (model && regular_file(model->rom_path)) {
        request.default_path = model->rom_path;
    } else if (const char* hint = std::getenv("RECOMP_DISC_HINT"); regular_file(hint)) {
        request.default_path = hint;
    }
    request.embedded = embedded;
}

void request_rom_picker(LauncherModel* model, const char* title, const char* const* patterns, int count,
                        const char* filter_label, bool embedded)
{
    PickRequest r;
    rom_pick_request(r, model, title, patterns, count, filter_label, embedded);
    // Holds the bare model pointer, so the model must outlive an open browser. A cancelled or
    // overlong path leaves the present choice alone.
    r.on_pick = [model](const char* path) {
        if (path && fits(path, sizeof model->rom_path))
            launcher_model_set_rom(model, path);
    };
    ui_pick(model, std::move(r));
}

void request_disc_slot_picker(LauncherModel* model, int slot, const char* title, const char* const* patterns,
                              int count, const char* filter_label, bool embedded)
{
    PickRequest r;
    rom_pick_request(r, model, title, patterns, count, filter_label, embedded);
    // The slot is captured by value because the answer may come after this call has ended. The
    // entries of disc_paths share one size, so the first stands for them all in the length test.
    r.on_pick = [model, slot](const char* path) {
        if (path && fits(path, sizeof model->disc_paths[0]))
            launcher_model_set_disc_path(model, slot, path);
    };
    ui_pick(model, std::move(r));
}

void request_bios_picker(LauncherModel* model, const char* title, bool embedded)
{
    PickRequest r;
    r.mode = 0;
    r.title = title && title[0] ? title : "Select BIOS file";
    // The game information carries no BIOS patterns of its own, so the common BIOS file kinds stand.
    r.patterns = {"*.bin", "*.rom"};
    r.filter_label = "BIOS image (.bin .rom)";
    // Unlike the disc path, a BIOS path already set is offered without checking that the file
    // still exists.
    if (model && model->settings.bios_path[0]) {
        r.default_path = model->settings.bios_path;
    } else if (const char* exe = launcher_exe_dir(); exe && exe[0]) {
        // With no BIOS chosen the browser opens where the program keeps its BIOS files, never at
        // the disc (whose name would stand ready as the BIOS).
        struct stat st;
        // With the program in /opt/game the browser opens at /opt/game/bios if that is a folder,
        // and otherwise at /opt/game.
        const std::string folder = std::string(exe) + "/bios";
        r.default_path = ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? folder : std::string(exe);
    }
    r.embedded = embedded;
    r.on_pick = [model](const char* path) {
        if (path && fits(path, sizeof model->settings.bios_path))
            launcher_model_request_bios_path(model, path);
    };
    ui_pick(model, std::move(r));
}
