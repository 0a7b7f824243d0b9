// One frame of pad sampling with two ports: player 1 on the keyboard, player 2 on a virtual
// gamepad with a button held and a stick pushed (dummy video driver).
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <cstdlib>
#include <filesystem>

#include "host/host_paths.h"
#include "host/host_state.h"
#include "input/player_input.h"
#include "psx/sio.h"

namespace {

void BM_SamplePadIntoSio(benchmark::State& state)
{
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    const auto dir = std::filesystem::temp_directory_path() / "velmora_input_bench";
    std::filesystem::create_directories(dir);
    // Set before the load, so the settings come from the bench's own folder and not from beside
    // the executable.
    host_paths_override_exe_dir(dir);
    load_input_config("velmora");
    SDL_VirtualJoystickDesc d;
    SDL_zero(d);
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    d.naxes = SDL_CONTROLLER_AXIS_MAX;
    d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    d.name = "Bench Pad";
    // Attaching returns a device index, which is what SDL_JoystickOpen takes.
    SDL_Joystick* js = SDL_JoystickOpen(SDL_JoystickAttachVirtualEx(&d));
    sio_init();
    g_offline_pad_count = 2;
    g_players[0].device_kind = 1;
    g_players[1].device_kind = 2;
    // Comes after the pad is attached and both kinds are set, so the refresh can see them.
    refresh_player_devices();
    SDL_JoystickSetVirtualButton(js, SDL_CONTROLLER_BUTTON_A, 1);
    SDL_JoystickSetVirtualAxis(js, SDL_CONTROLLER_AXIS_LEFTX, 20000);
    // Applies the virtual values, which then stay held for the whole run. 20000 of 32767 is about
    // 61% of the stick's travel.
    SDL_JoystickUpdate();
    for (auto _ : state) {
        sample_pad_into_sio(0);
        env_pad_hold_apply();
        benchmark::DoNotOptimize(sio_get_pad_buttons_slot(1));
    }
    // Players and joystick are closed while SDL is still up, since SDL_Quit shuts down the
    // subsystems they belong to.
    close_player(g_players[0]);
    close_player(g_players[1]);
    SDL_JoystickClose(js);
    SDL_Quit();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SamplePadIntoSio);

}  // namespace

BENCHMARK_MAIN();
