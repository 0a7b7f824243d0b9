// The console's built-in in-game menu provider ("recomp-ui") and the ImGui renderer of the menu
// model that it draws with.
#pragma once

#include "host/host_services.h"
#include "input/runtime_ui.h"

#include <mutex>

extern "C" {
// The provider's constant table.
const PsxMenuProvider* recomp_ui_psx_menu_provider(void);
// Code 0 toggles the menu; any other model input code is passed on as a fresh press.
void recomp_ui_psx_menu_input(int code);
// Emits the menu and toast windows into the current ImGui frame (between NewFrame and Render).
void recomp_runtime_ui_render_imgui(RecompRuntimeUi* ui);
}

namespace rui_psx {
// The provider's lock; model() and input() need it held.
std::mutex& lock();
RecompRuntimeUi* model();
void input(int code);
// 1 when the menu consumed the SDL event.
int sdl_event(const void* event);
// Draws the open menu over the current GL framebuffer in the provider's own ImGui context.
void draw(int width, int height);
// Releases the ImGui context and its GL objects; the GL context must be current.
void release_gl();
}  // namespace rui_psx
