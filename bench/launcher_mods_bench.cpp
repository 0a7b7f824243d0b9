// The features page rebuilds its list from the provider every frame: the list build alone (with and
// without a search) and one whole headless frame of the page, over 500 features in 25 groups.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <imgui.h>

#include "input/runtime_ui.h"
#include "launcher/launcher_model.h"
#include "launcher/mod_screens.h"
#include "headless_imgui.h"

namespace {

// Backing store of the callbacks below. They ignore their context pointer and read this vector
// directly, so provider() has to fill it before the first call.
std::vector<RecompLauncherCModFeature> g_features;

int count(void*) { return static_cast<int>(g_features.size()); }
// Returns 1 and copies the feature out, or returns 0 and leaves the output untouched when the
// index is out of range.
int get(void*, int i, RecompLauncherCModFeature* out)
{
    if (i < 0 || i >= static_cast<int>(g_features.size()))
        return 0;
    *out = g_features[i];
    return 1;
}
// Answers 0 for every index, so no feature supplies an option.
int option_get(void*, const char*, const char*, int, RecompLauncherCModOption*) { return 0; }
// This and set_option report success but change nothing, so the data is the same in every
// iteration.
int enable(void*, const char*, const char*, int) { return 1; }
int set_option(void*, const char*, const char*, const char*, const char*) { return 1; }

// Refills all 500 entries on each call, so every benchmark starts from the same data. Feature 45,
// for example, gets package.05, version 1.3.0, the name "Feature 165", "Group 20", channel 0, and
// is enabled.
RecompLauncherCModProvider provider()
{
    g_features.resize(500);
    for (int i = 0; i < 500; ++i) {
        RecompLauncherCModFeature& f = g_features[i];
        std::memset(&f, 0, sizeof f);
        std::snprintf(f.id, sizeof f.id, "feature.%03d", i);
        std::snprintf(f.package_id, sizeof f.package_id, "package.%02d", i % 40);
        std::snprintf(f.package_name, sizeof f.package_name, "Package %02d", i % 40);
        std::snprintf(f.package_version, sizeof f.package_version, "1.%d.0", i % 7);
        // 37 shares no factor with 500, so each number from 0 to 499 is used once but out of
        // order: 0, 37, 74, and 18 at index 14.
        std::snprintf(f.name, sizeof f.name, "Feature %03d", (i * 37) % 500);
        std::snprintf(f.group, sizeof f.group, "Group %02d", i % 25);
        std::snprintf(f.description, sizeof f.description, "Changes part %d of the game in a described way.", i);
        f.channel = i % 3;
        f.enabled = i % 2;
    }
    RecompLauncherCModProvider p{};
    p.feature_count = count;
    p.feature_get = get;
    p.feature_option_get = option_get;
    p.feature_enable = enable;
    p.feature_set_option = set_option;
    return p;
}

void ListBuild(benchmark::State& state, const char* search)
{
    const RecompLauncherCModProvider p = provider();
    // The list and the selection live outside the loop, so each build starts from what the
    // previous one left in them.
    ModFeatureList list;
    int32_t selected = 0;
    for (auto _ : state) {
        mod_feature_list_build(&p, search, &selected, &list);
        benchmark::DoNotOptimize(list.items.data());
    }
}
BENCHMARK_CAPTURE(ListBuild, no_search, "");
// "part 4" occurs in 111 of the descriptions: those numbered 4, 40 to 49 and 400 to 499.
BENCHMARK_CAPTURE(ListBuild, search, "part 4");

void FeaturesFrame(benchmark::State& state)
{
    const RecompLauncherCModProvider p = provider();
    ImGuiIO& io = launcher_test::start_headless_imgui();
    io.DisplaySize = ImVec2(1100.0f, 880.0f);
    io.DeltaTime = 1.0f / 60.0f;
    LauncherTheme theme{};
    launcher_theme_by_name(&theme, "psx");
    auto m = std::make_unique<LauncherModel>();
    std::memset(m.get(), 0, sizeof *m);
    // The model keeps only a pointer, so p has to outlive it; p is declared first and therefore
    // destroyed last.
    m->mod_provider = &p;
    for (auto _ : state) {
        ImGui::NewFrame();
        // Position and size apply only to the next Begin, so they are set again each frame to keep
        // the window over the whole display.
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("mods");
        draw_mods_view(m.get(), &theme);
        ImGui::End();
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
    }
    ImGui::DestroyContext();
}
BENCHMARK(FeaturesFrame);

}  // namespace

BENCHMARK_MAIN();
