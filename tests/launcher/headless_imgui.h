// A Dear ImGui context for drawing the launcher without a window, for the tests and the benchmarks: no
// ini file, the font atlas built, and the large-mesh flag the OpenGL renderer sets, so draws meet the
// program's limits.
#pragma once

#include <imgui.h>

namespace launcher_test {

inline ImGuiIO& start_headless_imgui()
{
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    return io;
}

} // namespace launcher_test
