// Unthrottled velmora on a test disc: the program (with the disc-run frame hook) boots the disc
// loader ROM, which loads a CPU-bound guest that draws a frame at each vblank it sees, from an
// xorriso ISO; fast forward is latched at its uncapped speed. Its window runs on the display of
// DISPLAY (Xvfb with llvmpipe here) with SDL's dummy audio driver. real_time_x is guest time over
// wall time for the measured frames, with hot blocks translated (1) or interpreted (0), and with
// the renderer's own thread off (the default) or on (second argument).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr double kConsoleHz = 33868800.0;

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs args with env, standard output to out (when given) and the rest to /dev/null; the exit
// status, or -1 when it could not start or was killed.
int run(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& out)
{
    std::vector<char*> argv, envp;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// The caller's environment without the variables the runs set themselves.
std::vector<std::string> base_env(void)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        if (kv.rfind("PSX_JIT=", 0) && kv.rfind("PSX_FAST_FORWARD_SPEED=", 0) && kv.rfind("SDL_AUDIODRIVER=", 0) &&
            kv.rfind("PSX_RENDER_THREAD=", 0) && kv.rfind("DISC_RUN_", 0))
            env.push_back(kv);
    }
    return env;
}

// A folder with the loader ROM and a disc whose SYSTEM.CNF boots the guest program.
class DiscTree {
public:
    DiscTree() : root_(fs::temp_directory_path() / ("velmora_disc_run_bench_" + std::to_string(getpid())))
    {
        fs::remove_all(root_);
        fs::create_directories(root_ / "disc");
        fs::copy_file(fs::path(VELMORA_FIXTURE_DIR) / "disc_boot.rom", root_ / "loader.bin");
        fs::copy_file(fs::path(VELMORA_FIXTURE_DIR) / "cpu_frames.exe", root_ / "disc" / "FRAMES.EXE");
        std::ofstream(root_ / "disc" / "SYSTEM.CNF") << "BOOT = cdrom:\\FRAMES.EXE;1\r\nTCB = 4\r\n";
        ok_ = run({"xorriso", "-as", "mkisofs", "-quiet", "-V", "FRAMES", "-o", (root_ / "frames.iso").string(),
                   (root_ / "disc").string()},
                  base_env(), {}) == 0;
    }
    ~DiscTree() { fs::remove_all(root_); }
    DiscTree(const DiscTree&) = delete;
    DiscTree& operator=(const DiscTree&) = delete;
    bool ok() const { return ok_; }
    const fs::path& root() const { return root_; }
    // count addresses spread evenly over the guest program's code.
    std::string arm_spec(unsigned count) const
    {
        const std::string exe = read_file(root_ / "disc" / "FRAMES.EXE");
        uint32_t t_addr = 0, t_size = 0;
        if (exe.size() >= 0x20) {
            std::memcpy(&t_addr, exe.data() + 0x18, 4);
            std::memcpy(&t_size, exe.data() + 0x1C, 4);
        }
        char spec[64];
        std::snprintf(spec, sizeof spec, "%x:%u:%u", t_addr, count, std::max(1u, t_size / 4 / count));
        return spec;
    }

private:
    fs::path root_;
    bool ok_ = false;
};

void BM_DiscRunUnthrottled(benchmark::State& state)
{
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no display (run under xvfb-run)");
        return;
    }
    const DiscTree tree;
    if (!tree.ok()) {
        state.SkipWithError("cannot make the disc (is xorriso installed?)");
        return;
    }
    std::vector<std::string> env = base_env();
    env.push_back(std::string("PSX_JIT=") + (state.range(0) ? "1" : "0"));
    env.push_back(std::string("PSX_RENDER_THREAD=") + (state.range(1) ? "1" : "0"));
    env.push_back("PSX_FAST_FORWARD_SPEED=max");
    env.push_back("SDL_AUDIODRIVER=dummy");
    if (state.range(2))
        env.push_back("DISC_RUN_ARM=" + tree.arm_spec(1000));
    const fs::path out = tree.root() / "run.out";
    const std::vector<std::string> args{DISC_RUN_PROGRAM, "--no-launcher", "--disc",
                                        (tree.root() / "frames.iso").string(), (tree.root() / "loader.bin").string()};
    double guest_s = 0, wall_s = 0, cpu_s = 0;
    for (auto _ : state) {
        const int code = run(args, env, out);
        const std::string text = read_file(out);
        const size_t at = text.find("disc-run: frames=");  // not the line naming the armed addresses
        unsigned long long frames = 0, cycles = 0;
        double wall_ms = 0, cpu_ms = 0;
        if (code != 0 || at == std::string::npos ||
            std::sscanf(text.c_str() + at, "disc-run: frames=%llu guest_cycles=%llu wall_ms=%lf cpu_ms=%lf", &frames,
                        &cycles, &wall_ms, &cpu_ms) != 4 ||
            wall_ms <= 0) {
            state.SkipWithError("the program did not finish its measured frames");
            return;
        }
        state.SetIterationTime(wall_ms / 1e3);
        guest_s += double(cycles) / kConsoleHz;
        wall_s += wall_ms / 1e3;
        cpu_s += cpu_ms / 1e3;
    }
    state.counters["real_time_x"] = guest_s / wall_s;
    // Process CPU time (all threads) per wall second of the measured frames.
    state.counters["cpu_per_wall"] = cpu_s / wall_s;
}
// Arguments: hot blocks translated (1) or interpreted (0); the render thread on (1) or off (0);
// 1,000 addresses of the guest program armed (1) or none (0). Each iteration is one run of the
// program.
BENCHMARK(BM_DiscRunUnthrottled)
    ->Args({0, 0, 0})
    ->Args({1, 0, 0})
    ->Args({1, 1, 0})
    ->Args({1, 0, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
