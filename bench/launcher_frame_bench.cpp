// One frame of the launcher's screens on a headless ImGui context: the dashboard and the settings
// page at a common window size, layout and draw lists included, no GPU work.
#include <benchmark/benchmark.h>

#include <memory>

#include <imgui.h>

#include "input/runtime_ui.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ui.h"
#include "headless_imgui.h"

namespace {

void frame_of_view(benchmark::State& state, int view, bool assist = false)
{
    ImGuiIO& io = launcher_test::start_headless_imgui();
    io.DisplaySize = ImVec2(1100.0f, 880.0f);
    io.DeltaTime = 1.0f / 60.0f;
    LauncherTheme theme{};
    launcher_theme_by_name(&theme, "psx");
    g_th = &theme;
    RecompLauncherCGameInfo gi{};
    gi.platform = "psx";
    gi.title = "Bench Game";
    gi.media_noun = "Disc";
    gi.players = 2;
    static const char* const kShortcuts[] = {"Rewind", "Save states", "Fast-forward", "Fast-forward toggle"};
    if (assist) {
        gi.assist_available = 1;
        gi.fast_forward_max = 8;
        gi.bindings_in_settings = 1;
        gi.shortcut_labels = kShortcuts;
        gi.shortcut_count = 4;
    }
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &gi, nullptr);
    m->view = view;
    for (auto _ : state) {
        ImGui::NewFrame();
        draw_ui(m.get(), &theme, 1100.0f);
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
    }
    g_th = nullptr;
    ImGui::DestroyContext();
}

void BM_LauncherFrameDashboard(benchmark::State& state) { frame_of_view(state, 0); }
void BM_LauncherFrameSettings(benchmark::State& state) { frame_of_view(state, 1); }
// The assist page with its shortcut table.
void BM_LauncherFrameAssist(benchmark::State& state) { frame_of_view(state, 5, true); }

}  // namespace

BENCHMARK(BM_LauncherFrameDashboard)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LauncherFrameSettings)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LauncherFrameAssist)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
