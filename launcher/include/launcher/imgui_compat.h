// What the launcher needs from Dear ImGui beyond the packaged 1.86: one place for the differences.
#pragma once

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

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

// Keeps the keyboard/gamepad navigation cursor drawn even after the mouse moved (later releases
// have a flag for it; 1.86 hides it on mouse use). Called each frame after NewFrame.
inline void keep_nav_cursor_visible() { ImGui::GetCurrentContext()->NavDisableHighlight = false; }

// The "normal" tooltip delay of later releases, in seconds.
constexpr float kHoverDelayNormal = 0.40f;

// The last item is hovered and has been for at least delay seconds. 1.86 times the hover of items
// with an id only; an item without one (plain text) counts as hovered at once.
inline bool item_hovered_for(float delay = kHoverDelayNormal)
{
    if (!ImGui::IsItemHovered())
        return false;
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    const ImGuiID id = ImGui::GetItemID();
    if (id == 0)
        return true;
    return g.HoveredId == id && g.HoveredIdTimer >= delay;
}

// A child that grows with its content: its height is the content height it reached last frame,
// kept per id in the parent window's state storage (the first frame draws it one line high).
inline bool begin_child_grow(const char* str_id, float width, ImGuiWindowFlags flags = 0)
{
    const ImGuiID id = ImGui::GetID(str_id);
    const float last = ImGui::GetStateStorage()->GetFloat(id, 0.0f);
    const float height = last > 0.0f ? last : ImGui::GetFrameHeightWithSpacing();
    return ImGui::BeginChild(id, ImVec2(width, height), false, flags | ImGuiWindowFlags_NoScrollbar);
}

// Ends a child begun by begin_child_grow (always call it, as with EndChild) and remembers its content height.
inline void end_child_grow(const char* str_id)
{
    const float content =
        ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + ImGui::GetCurrentWindow()->WindowPadding.y;
    ImGui::EndChild();
    ImGui::GetStateStorage()->SetFloat(ImGui::GetID(str_id), content > 1.0f ? content : 1.0f);
}

// A one-pixel outline, rounded like children, around the child just ended (a growing child has no
// border of its own).
inline void outline_last_child(const ImVec4& colour)
{
    ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), ImGui::GetColorU32(colour),
                                        ImGui::GetStyle().ChildRounding);
}

// A link: the label in colour, underlined, with the hand cursor while hovered; a click opens url
// with the desktop's opener. Returns 1 when clicked and opened, -1 when the opener failed, else 0.
inline int link(const char* label, const char* url, ImU32 colour)
{
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextUnformatted(label);
    ImGui::PopStyleColor();
    const ImVec2 lo = ImGui::GetItemRectMin();
    const ImVec2 hi = ImGui::GetItemRectMax();
    ImGui::GetWindowDrawList()->AddLine(ImVec2(lo.x, hi.y), hi, colour, 1.0f);
    if (!ImGui::IsItemHovered())
        return 0;
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (!ImGui::IsMouseClicked(ImGuiMouseButton_Left))
        return 0;
    return url && url[0] && SDL_OpenURL(url) == 0 ? 1 : -1;
}

// A gamepad's start button went down since the last call (1.86 has no key for it): any opened game
// controller counts.
inline bool gamepad_start_pressed()
{
    static bool was_down = false;
    bool down = false;
    for (int i = 0; i < SDL_NumJoysticks() && !down; ++i) {
        if (!SDL_IsGameController(i))
            continue;
        SDL_GameController* pad = SDL_GameControllerFromInstanceID(SDL_JoystickGetDeviceInstanceID(i));
        down = pad && SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_START) != 0;
    }
    const bool pressed = down && !was_down;
    was_down = down;
    return pressed;
}

}  // namespace launcher_imgui
