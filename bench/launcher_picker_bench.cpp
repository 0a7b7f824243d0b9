// The built-in file browser's per-frame work on a 5,000-entry folder: listing through the file
// system, the pattern filter and the sort, and one whole headless frame of the browser's view.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include <imgui.h>

#include "input/runtime_ui.h"
#include "launcher/file_pick.h"
#include "launcher/launcher_ui.h"
#include "headless_imgui.h"

namespace {

namespace fs = std::filesystem;

// 4,500 files (a third of them matching) and 500 folders, in a shuffled naming order.
const fs::path& folder()
{
    // The static initialiser builds the folder on the first call; later calls return the same
    // path.
    static const fs::path dir = [] {
        char tmpl[] = "/tmp/velmora-picker-bench-XXXXXX";
        const fs::path d = mkdtemp(tmpl);
        for (int i = 0; i < 5000; ++i) {
            char name[64];
            // 7919 shares no factor with 5000, so every number comes up once and no name collides:
            // i = 1 gives 2919, i = 2 gives 838.
            const int k = (i * 7919) % 5000;
            if (i % 10 == 0) {
                std::snprintf(name, sizeof name, "Folder %04d", k);
                fs::create_directory(d / name);
            } else {
                // The extension is upper-case CUE while the benchmarks ask for "*.cue", so a match
                // has to ignore case. Of the 4,500 files, 1,500 get it: 1,667 multiples of 3 less
                // the 167 that became folders.
                std::snprintf(name, sizeof name, "Track %04d.%s", k, i % 3 == 0 ? "CUE" : (i % 3 == 1 ? "bin" : "txt"));
                // The temporary stream closes at the end of the statement, so only one file is
                // open at a time.
                std::ofstream(d / name) << "x";
            }
        }
        return d;
    }();
    return dir;
}

void BM_ListFilterSort(benchmark::State& state)
{
    const std::vector<std::string> patterns = {"*.cue", "*.chd"};
    // Kept across iterations so that its storage can be reused.
    std::vector<PickerEntry> out;
    for (auto _ : state) {
        launcher_picker_list(folder(), 0, patterns, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["entries"] = double(out.size());
}
BENCHMARK(BM_ListFilterSort)->Unit(benchmark::kMillisecond);

void BM_BrowserFrame(benchmark::State& state)
{
    ImGuiIO& io = launcher_test::start_headless_imgui();
    io.DisplaySize = ImVec2(1100.0f, 880.0f);
    io.DeltaTime = 1.0f / 60.0f;
    LauncherTheme theme{};
    launcher_theme_by_name(&theme, "psx");
    // The global points at a local variable, so it is cleared again before this function returns.
    g_th = &theme;
    auto m = std::make_unique<LauncherModel>();
    PickRequest r;
    r.default_path = folder().string();
    r.patterns = {"*.cue", "*.chd"};
    r.filter_label = "Disc image";
    open_builtin_picker(m.get(), std::move(r));
    for (auto _ : state) {
        ImGui::NewFrame();
        draw_builtin_picker_host(m.get(), &theme);
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
    }
    // Ends the request opened above while the model and the ImGui context still exist.
    builtin_picker_finish(nullptr);
    g_th = nullptr;
    ImGui::DestroyContext();
}
BENCHMARK(BM_BrowserFrame)->Unit(benchmark::kMillisecond);

}  // namespace

// A main of its own instead of BENCHMARK_MAIN, because the shared folder can go only after the
// last benchmark. If a filter selected none that uses it, folder() creates it here and it is
// removed at once.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(folder(), ec);
    return 0;
}
