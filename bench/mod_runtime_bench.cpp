// The mod runtime's costs on the running game and at commit: a sector read through the patcher
// with a plan installed but nothing in that sector, the texture-bank lookup of a triangle packet,
// and the image fingerprint of a 256 MiB disc image whose pages are cached.
#include "mod_runtime_state.h"
#include "psx/mod_api.h"
#include "psx/mod_runtime.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;
using namespace VelmoraV4;

namespace {

struct Folder {
    fs::path path;
    Folder()
    {
        char name[] = "/tmp/velmora_mod_bench_XXXXXX";
        if (::mkdtemp(name))
            path = name;
    }
    ~Folder()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// A plan with writes and overlays spread over the disc, none of them in sector 5000.
void install_spread_plan(const fs::path& root)
{
    std::string error;
    mod_runtime_initialize(root, "SLUS-00000", 0x80010000, {}, error);
    ModResolution plan;
    plan.ok = true;
    plan.fingerprint = std::string(64, 'b');
    for (uint64_t i = 0; i < 2000; ++i) {
        ModResolution::Write w;
        w.target = i % 2 ? ModPatchTarget::disc_user : ModPatchTarget::disc_raw;
        w.address = (i * 7) * (i % 2 ? 2048 : 2352) + 16;
        w.expected = {0};
        w.replace = {1};
        plan.writes.push_back(w);
    }
    for (uint64_t i = 0; i < 20; ++i) {
        ModResolution::Overlay o;
        o.target = ModPatchTarget::disc_user;
        o.offset = i * 100 * 2048;
        o.payload.assign(4096, 0xEE);
        plan.overlays.push_back(o);
    }
    install_plan(plan, false, false, &error);
    mod_runtime_enable_disc_patches();
}

void BM_SectorPatchNothingInSector(benchmark::State& state)
{
    Folder folder;
    install_spread_plan(folder.path / "mods");
    std::vector<uint8_t> sector(2352, 0);
    sector[15] = 2;  // Mode 2 Form 1: both passes run
    sector[18] = 0x08;
    for (auto _ : state) {
        mod_runtime_patch_disc_sector(5000, 1, sector.data(), uint32_t(sector.size()));
        benchmark::DoNotOptimize(sector.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SectorPatchNothingInSector);

// Asked for every shaded textured triangle: with all 16 packet arenas in use and the packet in the
// last one, the worst case of the arena scan.
void BM_TexturePacketBank16Arenas(benchmark::State& state)
{
    // Arenas last for the process, and the benchmark body runs more than once.
    static const uint32_t last = [] {
        uint32_t address = 0;
        for (int i = 0; i < 16; ++i)
            address = psx_mod_alloc_texture_packet_memory(256, 4);
        return address;
    }();
    if (!last) {
        state.SkipWithError("no packet arena");
        return;
    }
    const uint32_t words[9] = {0x34000000, 0, 0, 0x12000000, 0, 0, 0x34000000, 0, 0};
    uint32_t address = last + 64;
    for (auto _ : state) {
        benchmark::DoNotOptimize(address);
        benchmark::DoNotOptimize(mod_texture_packet_bank(address, words, 9));
    }
}
BENCHMARK(BM_TexturePacketBank16Arenas);

void BM_FingerprintImage256MiB(benchmark::State& state)
{
    Folder folder;
    const fs::path image = folder.path / "disc.iso";
    {
        std::ofstream out(image, std::ios::binary);
        std::vector<char> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = char(i * 131);
        for (int i = 0; i < 256; ++i)
            out.write(block.data(), std::streamsize(block.size()));
    }
    std::string hash, error;
    sha256_file(image, hash, &error);  // warm the page cache
    for (auto _ : state) {
        if (!sha256_file(image, hash, &error))
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(hash);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (int64_t(256) << 20));
}
BENCHMARK(BM_FingerprintImage256MiB)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
