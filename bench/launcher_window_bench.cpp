// The launcher window on llvmpipe: a whole visit of one smoke frame (entry, window and context,
// model, ImGui start, fonts, the first frame presented, shutdown), an upper bound of the entry's time
// to its first swap; and one font-atlas rebuild as a UI scale change triggers it.
#include <benchmark/benchmark.h>

#include <SDL.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>

#include <cstdlib>
#include <string>

#include "gl_window.h"
#include "input/runtime_ui.h"
#include "launcher/launcher_ui.h"
#include "psx/launcher.h"

namespace {

void BM_LauncherVisitOfOneFrame(benchmark::State& state)
{
    if (!gl_test_display_up()) {
        state.SkipWithError("no display");
        return;
    }
    recomp_launcher_set_preserve_sdl(1);
    setenv("LNG_SMOKE_FRAMES", "1", 1);
    setenv("LNG_FORCE_USABLE_BOUNDS", "1920x1080", 1);
    RecompLauncherCGameInfo info{};
    info.platform = "psx";
    info.title = "Bench Game";
    info.config_ini_path = "/nonexistent-launcher-bench/config.ini";
    for (auto _ : state) {
        RecompLauncherCSettings settings{};
        char out[512];
        benchmark::DoNotOptimize(
            recomp_launcher_run_window("Bench", &settings, &info, nullptr, nullptr, out, sizeof out));
    }
    unsetenv("LNG_SMOKE_FRAMES");
}
BENCHMARK(BM_LauncherVisitOfOneFrame)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LauncherFontAtlasRebuild(benchmark::State& state)
{
    SDL_Window* w = gl_test_window();
    SDL_GLContext gl = w ? SDL_GL_CreateContext(w) : nullptr;
    if (!gl) {
        state.SkipWithError("no GL window");
        return;
    }
    SDL_GL_MakeCurrent(w, gl);
    ImGui::CreateContext();
    ImGui_ImplOpenGL3_Init("#version 330");
    LauncherTheme theme{};
    launcher_theme_by_name(&theme, "psx");
    char* base = SDL_GetBasePath();
    const std::string dir = base ? base : "";
    SDL_free(base);
    const std::string latin = dir + "assets/fonts/LatoLatin-Regular.ttf";
    const std::string symbols = dir + "assets/fonts/NotoSansSymbols2-Regular.ttf";
    float scale = 1.0f;
    for (auto _ : state) {
        scale = scale == 1.0f ? 2.0f : 1.0f;
        apply_scale(theme, scale, latin.c_str(), "", symbols.c_str(), "");
    }
    ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext();
    SDL_GL_DeleteContext(gl);
}
BENCHMARK(BM_LauncherFontAtlasRebuild)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
