// Every file or folder the launcher asks the player for goes through one request and one entry
// point: the desktop's dialog first, the built-in browser when no dialog can run. The answer always
// arrives through the request's callback on the UI thread (null: cancelled).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"

enum { kPickOpen = 0, kPickSave = 1, kPickFolder = 2 };

struct PickRequest {
    int32_t mode = kPickOpen;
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

// Set once a native dialog failed to run.
extern bool g_native_picker_failed;

void ui_pick(LauncherModel* model, PickRequest request);
void ui_pick_file(LauncherModel* model, const char* title, std::vector<std::string> patterns,
                  const char* filter_label, std::function<void(const char* path)> on_pick);
void ui_pick_folder(LauncherModel* model, const char* title, std::function<void(const char* path)> on_pick);

// The built-in browser for a request no native dialog could answer.
void open_builtin_picker(LauncherModel* model, PickRequest request);
