// Picker requests: the desktop's dialog answers at once; when none can run, the built-in browser
// takes the request over and answers on a later frame.
#include <cstdio>
#include <utility>

#include "launcher/launcher_ui.h"
#include "launcher/pick_request.h"

// Turns a pick request into one call of its on_pick callback, with a path or with null when
// nothing was picked. ui_pick_file and ui_pick_folder build the request and hand it to ui_pick,
// which tries the native dialog and otherwise moves the request into the built-in picker. The flag
// records that a native dialog was tried and gave no usable answer.
bool g_native_picker_failed = false;

namespace {

// Shared by all native picks, so the path given to on_pick is overwritten by the next one. A
// callback that keeps the path or starts another pick must copy it first.
char g_pick_buf[512];

void answer(PickRequest& request, const char* path)
{
    if (request.on_pick)
        request.on_pick(path);
}

}  // namespace

void ui_pick(LauncherModel* model, PickRequest request)
{
    if (launcher_native_file_picker_available()) {
        // These pointers borrow from request.patterns, so the request must stay unmoved until the
        // dialog call returns.
        std::vector<const char*> patterns;
        for (const std::string& p : request.patterns)
            patterns.push_back(p.c_str());
        const char* const* list = patterns.empty() ? nullptr : patterns.data();
        const int count = static_cast<int>(patterns.size());
        const char* title = request.title.empty() ? nullptr : request.title.c_str();
        const char* label = request.filter_label.empty() ? nullptr : request.filter_label.c_str();
        // Stays -1 for a mode without a dialog, which then takes the fallback path below.
        int r = -1;
        g_pick_buf[0] = '\0';
        switch (request.mode) {
        case kPickFolder:
            r = launcher_try_pick_folder(title, g_pick_buf, sizeof g_pick_buf);
            break;
        case kPickSave:
            r = launcher_try_pick_save_file(title, list, count, label, g_pick_buf, sizeof g_pick_buf);
            break;
        case kPickOpen:
            r = launcher_try_pick_file(title, list, count, label, g_pick_buf, sizeof g_pick_buf);
            break;
        default:
            break;
        }
        // Zero ends the request with a null path and does not open the built-in picker; only
        // results other than 0 and 1 fall through to it.
        if (r == 0) {
            answer(request, nullptr);
            return;
        }
        if (r == 1) {
            answer(request, g_pick_buf);
            return;
        }
        g_native_picker_failed = true;
    }
    open_builtin_picker(model, std::move(request));
}

void ui_pick_file(LauncherModel* model, const char* title, std::vector<std::string> patterns, const char* filter_label,
                  std::function<void(const char* path)> on_pick)
{
    PickRequest r;
    r.mode = kPickOpen;
    // Constructing a std::string from a null pointer is undefined, so a null title leaves the
    // field at its default.
    if (title)
        r.title = title;
    r.patterns = std::move(patterns);
    if (filter_label)
        r.filter_label = filter_label;
    r.on_pick = std::move(on_pick);
    ui_pick(model, std::move(r));
}

void ui_pick_folder(LauncherModel* model, const char* title, std::function<void(const char* path)> on_pick)
{
    PickRequest r;
    r.mode = kPickFolder;
    if (title)
        r.title = title;
    r.on_pick = std::move(on_pick);
    ui_pick(model, std::move(r));
}
