// The launcher's per-frame pad assignment: four gamepad players on the multitap, two pads
// connected, every player already holding a pad (the steady state, which writes no file).
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "launcher/launcher_binds.h"

namespace {

void BM_SyncPsxPadSources(benchmark::State& state)
{
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/velmora-binds-bench-XXXXXX";
    const std::filesystem::path dir = mkdtemp(tmpl);
    const std::string keybinds = (dir / "keybinds.ini").string();
    const std::string input = (dir / "input.ini").string();
    auto m = std::make_unique<LauncherModel>();
    m->profile = &kSystemProfilePsx;
    m->player_count = 4;
    m->settings.multitap = 1;
    launcher_binds_load(m.get(), (dir / "config.ini").c_str(), keybinds.c_str());
    LauncherPadEntry pads[2] = {};
    const char* guids[2] = {"030000005e040000e002000000007801", "03000000de280000ff11000001000000"};
    for (int k = 0; k < 2; ++k) {
        pads[k].id = uint32_t(10 + k);
        std::snprintf(pads[k].name, sizeof pads[k].name, "Pad %d", k);
        std::snprintf(pads[k].guid, sizeof pads[k].guid, "%s", guids[k]);
    }
    for (int i = 0; i < 4; ++i)
        launcher_model_set_source(m.get(), i, 2, 0, nullptr, nullptr);
    // The first sync runs untimed, so the pads are handed out and any resulting write of input.ini
    // is done before the file's state is recorded.
    launcher_binds_sync_psx_pad_sources(m.get(), pads, 2);
    struct stat before {};
    stat(input.c_str(), &before);
    for (auto _ : state) {
        launcher_binds_sync_psx_pad_sources(m.get(), pads, 2);
        benchmark::ClobberMemory();
    }
    struct stat after {};
    stat(input.c_str(), &after);
    // A file replaced by renaming shows up as a new inode, one written in place as a new
    // modification time. If input.ini does not exist, both structs stay zeroed and compare equal.
    // An error set here, after the loop, still marks the whole run as failed.
    if (after.st_ino != before.st_ino || after.st_mtim.tv_nsec != before.st_mtim.tv_nsec)
        state.SkipWithError("input.ini was rewritten in the steady state");
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SyncPsxPadSources);

}  // namespace

BENCHMARK_MAIN();
