// Wall time from exec of the velmora program to its hand-off to session set-up, headless, with a
// game.toml, a disc and a BIOS beside a copy of the program.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Copies the program into a temporary folder with filler inputs, then spawns that copy once per
// iteration and waits for it to exit. The benchmark's wall time therefore runs from spawn to exit,
// and exit status 0 is taken as proof that session set-up was reached. Child CPU time is read once
// before and once after the loop and reported as an average per run.
extern char** environ;

namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

void BM_ExecToSessionHandOff(benchmark::State& state)
{
    // The process id keeps concurrent runs apart. Whatever an earlier process with the same id
    // left is cleared first, because copy_file fails on an existing target.
    const fs::path root = fs::temp_directory_path() / ("velmora_startup_bench_" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    const fs::path exe = root / "velmora";
    fs::copy_file(VELMORA_PROGRAM, exe);
    write_file(root / "bios.bin", std::string(524288, '\x5a'));
    write_file(root / "game.exe", std::string(64, '\0'));
    write_file(root / "disc.iso", std::string(64 * 2048, '\0'));
    write_file(root / "game.toml", "[game]\nname = \"Bench\"\nid = \"SLUS-00001\"\nexe = \"game.exe\"\n"
                                   "load_address = \"0x80010000\"\ntext_size = \"0x50000\"\ndisc = \"disc.iso\"\n"
                                   "[recompiler]\nseeds = \"seeds.json\"\n");
    // argv wants writable char pointers, so the arguments are named strings that outlive the loop.
    std::string a0 = exe.string(), a1 = "--headless", a2 = "--bios", a3 = (root / "bios.bin").string();
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // The child's own CPU time: wall time also counts the machine's load.
    rusage before{};
    // RUSAGE_CHILDREN counts only children already waited for, so the waitpid in each iteration is
    // what makes the second reading complete.
    getrusage(RUSAGE_CHILDREN, &before);
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, environ) != 0) {
            state.SkipWithError("spawn failed");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the program did not reach session set-up");
            break;
        }
    }
    rusage after{};
    getrusage(RUSAGE_CHILDREN, &after);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    const double cpu = ms(after.ru_utime) - ms(before.ru_utime) + ms(after.ru_stime) - ms(before.ru_stime);
    state.counters["child_cpu_ms"] = benchmark::Counter(cpu / double(state.iterations() ? state.iterations() : 1));
    posix_spawn_file_actions_destroy(&fa);
    fs::remove_all(root);
}
// The parent mostly sleeps in waitpid, so its own CPU time would say little about the start-up.
BENCHMARK(BM_ExecToSessionHandOff)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
