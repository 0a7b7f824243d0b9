// A coordinated load in a lockstep match between two runner processes over loopback, on a guest
// whose state does not compress (RAM, VRAM and SPU RAM filled with noise: a slot of about 3.4 MB).
// With matching hashes both peers load their own slot; with a hash miss the guest has none and the
// host's slot is transferred. The time is the host's, from its hash probe line to its "peer ready,
// resuming lockstep" line, as the lines arrive on its output. Reported: the slot's bytes.
#include "net/peer_process.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kProbe = "velmora: netplay load slot=2 \u2014 hash probe (";
constexpr const char* kResumed = "velmora: netplay load slot=2 \u2014 peer ready, resuming lockstep";

std::vector<std::string> runner(int slot, const std::string& bind, const std::string& dir)
{
    std::vector<std::string> a{"--netplay", "--exe", NOISE_FOLD_EXE, "--net-slot", std::to_string(slot),
                               "--net-pads", std::to_string(5 + slot), "--net-ticks", "60", "--net-delay", "3",
                               "--net-session-id", "21", "--state-dir", dir};
    if (slot == 0)
        a.insert(a.end(), {"--net-bind", bind});
    else
        a.insert(a.end(), {"--net-bind", "127.0.0.1:0", "--net-peer", bind});
    return a;
}

struct Run {
    bool ok = false;
    double ms = 0;
    unsigned long bytes = 0;
    std::string text;
};

Run match(const std::string& bind, const std::string& work, const std::vector<std::string>& host_extra, bool load)
{
    Run r;
    auto a0 = runner(0, bind, work + "/h");
    a0.insert(a0.end(), host_extra.begin(), host_extra.end());
    Child host = spawn_program(PSX_CORE_RUN_EXE, a0);
    Child guest = spawn_program(PSX_CORE_RUN_EXE, runner(1, bind, work + "/g"), true);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    bool timed = !load;
    if (load && read_until(host, kProbe, deadline)) {
        const auto t0 = Clock::now();
        if (read_until(host, kResumed, deadline)) {
            r.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            timed = true;
        }
    }
    read_all({&host, &guest}, deadline);
    // Both end on the same timeline.
    const auto hash = [](const std::string& text) {
        const size_t at = text.find("velmora: netplay ticks=");
        const size_t h = at == std::string::npos ? at : text.find("hash=", at);
        return h == std::string::npos ? std::string() : text.substr(h + 5, 8);
    };
    r.ok = finish(host) == 0 && finish(guest) == 0 && timed && !hash(host.text).empty() &&
           hash(host.text) == hash(guest.text);
    r.text = host.text;
    const size_t at = host.text.find(kProbe);
    if (at != std::string::npos)
        r.bytes = std::strtoul(host.text.c_str() + at + std::strlen(kProbe), nullptr, 10);
    return r;
}

// Arg 0: the guest holds the same slot (it saved it in the same match); 1: it has none.
void BM_CoordinatedLoad(benchmark::State& state)
{
    const bool miss = state.range(0) != 0;
    char tmpl[] = "/tmp/np_load_bench_XXXXXX";
    if (!mkdtemp(tmpl)) {
        state.SkipWithError("no work folder");
        return;
    }
    const std::string work = tmpl;
    // Runners leave their run report in the working folder.
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(work);
    int port = miss ? 47420 : 47400;
    double total = 0, bytes = 0;
    int runs = 0;
    for (auto _ : state) {
        std::filesystem::remove_all(work + "/g");
        if (!miss)
            std::filesystem::remove_all(work + "/h");
        if (miss && !std::filesystem::exists(work + "/h")) {
            // The host's slot comes from an earlier match of its own.
            const Run setup = match("127.0.0.1:" + std::to_string(port++), work, {"--net-save", "2:20"}, false);
            std::filesystem::remove_all(work + "/g");
            if (!setup.ok) {
                state.SkipWithError(("the match that saves the slot failed:\n" + setup.text).c_str());
                break;
            }
        }
        const std::vector<std::string> extra = miss ? std::vector<std::string>{"--net-load", "2:20"}
                                                    : std::vector<std::string>{"--net-save", "2:20", "--net-load", "2:40"};
        const Run r = match("127.0.0.1:" + std::to_string(port++), work, extra, true);
        const bool transferred = r.text.find("velmora: netplay load slot=2 \u2014 transferring") != std::string::npos;
        if (!r.ok || transferred != miss) {
            state.SkipWithError(("the coordinated load did not complete as expected:\n" + r.text).c_str());
            break;
        }
        state.SetIterationTime(r.ms / 1e3);
        total += r.ms;
        bytes = double(r.bytes);
        ++runs;
    }
    std::filesystem::current_path(cwd);
    std::filesystem::remove_all(work);
    if (runs)
        state.counters["slot_bytes"] = bytes;
}

}  // namespace

BENCHMARK(BM_CoordinatedLoad)->ArgName("hash_miss")->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
