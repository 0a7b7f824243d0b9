// Session set-up time: from entering the session loop to the hand-over of the CPU to the guest,
// headless and with a window (real SDL2 and OpenGL; run under an X server for the window case).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "host/host_message.h"
#include "host/session.h"
#include "host/startup_config.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

Clock::time_point g_entered;

fs::path bench_root()
{
    const fs::path root = fs::temp_directory_path() / ("velmora_setup_bench_" + std::to_string(getpid()));
    fs::create_directories(root);
    // A BIOS whose first instructions return to address 0.
    std::vector<uint8_t> rom(524288);
    std::mt19937 rng(7);
    for (uint8_t& b : rom)
        b = uint8_t(rng());
    const uint32_t code[3] = {0x34021234, 0x00000008, 0};
    std::memcpy(rom.data(), code, sizeof code);
    std::ofstream(root / "bios.bin", std::ios::binary).write(reinterpret_cast<const char*>(rom.data()), rom.size());
    return root;
}

void run_setups(benchmark::State& state, bool windowed)
{
    if (windowed && !std::getenv("DISPLAY")) {
        state.SkipWithError("no X display");
        return;
    }
    const fs::path root = bench_root();
    const fs::path cwd = fs::current_path();
    fs::current_path(root);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("SDL_VIDEODRIVER", windowed ? "x11" : "dummy", 1);
    g_headless = windowed ? 0 : 1;
    g_hidden_window = 1;
    std::fflush(stdout);
    const int saved_out = dup(1);
    if (!std::getenv("VELMORA_BENCH_VERBOSE"))
        std::freopen("/dev/null", "w", stdout);
    for (auto _ : state) {
        StartupState st;
        st.memcard_dir = root;
        SessionInputs in;
        in.bios = root / "bios.bin";
        in.exe_dir = root;
        const Clock::time_point start = Clock::now();
        if (run_sessions(st, in) != 0) {
            state.SkipWithError("the session did not end normally");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(g_entered - start).count());
    }
    std::fflush(stdout);
    dup2(saved_out, 1);
    close(saved_out);
    fs::current_path(cwd);
    fs::remove_all(root);
}

void BM_SessionSetUpHeadless(benchmark::State& state) { run_setups(state, false); }
void BM_SessionSetUpWindowed(benchmark::State& state) { run_setups(state, true); }

BENCHMARK(BM_SessionSetUpHeadless)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_SessionSetUpWindowed)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

// The guest is not run: the first instruction would be executed right here.
extern "C" void __wrap_psx_scheduler_run(struct CPUState*) { g_entered = Clock::now(); }
