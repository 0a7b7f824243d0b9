// What the launcher needs from Dear ImGui beyond the packaged 1.86: one place for the differences.
#pragma once

#include <imgui.h>

static_assert(IMGUI_VERSION_NUM >= 18600 && IMGUI_VERSION_NUM < 18700, "the launcher is written against ImGui 1.86");

namespace launcher_imgui {

// The navigation cursor colour of later releases.
constexpr ImGuiCol kColNavCursor = ImGuiCol_NavHighlight;

// Checks the headers against the linked library's data layout and version.
inline bool check_version()
{
    return ImGui::DebugCheckVersionAndDataLayout(IMGUI_VERSION, sizeof(ImGuiIO), sizeof(ImGuiStyle), sizeof(ImVec2),
                                                 sizeof(ImVec4), sizeof(ImDrawVert), sizeof(ImDrawIdx));
}

// Later releases take the mouse as queued events; 1.86 reads the IO fields.
inline void set_mouse_pos(float x, float y) { ImGui::GetIO().MousePos = ImVec2(x, y); }

}  // namespace launcher_imgui
