// One headless launcher frame whose drawn texts come back as a string.
#pragma once

#include <filesystem>
#include <string>

#include <imgui.h>

#include "launcher_test_util.h"

namespace launcher_test {

// One 1100 x 900 frame with draw() called inside a plain window named window; returns every text the
// frame drew. Ending a window ends ImGui's text log, so it goes to a file that outlives a popup's End.
template <typename Draw>
std::string logged_frame(const TempTree& tree, const char* window, Draw draw)
{
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1100.0f, 900.0f);
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin(window, nullptr, ImGuiWindowFlags_NoSavedSettings);
    const std::string log = (tree.root() / "frame.log").string();
    std::filesystem::remove(log);
    ImGui::LogToFile(-1, log.c_str());
    draw();
    ImGui::LogFinish();
    ImGui::End();
    ImGui::Render();
    return TempTree::read(log);
}

}  // namespace launcher_test
