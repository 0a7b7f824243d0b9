// Content-hashed texture pack hot paths: a repeated draw (cache hit), an upload-keyed miss over
// eight overlapping uploads, the most hashing a page-keyed miss may do, tracking one upload, a draw
// offered for dumping that widens its observation, and the PNG encoding of a 256x256 dump.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "psx/duck_texture_pack.h"
#include "psx/png_write.h"

namespace {

struct DuckBench {
    std::filesystem::path dir;
    DuckTexturePack* pack = nullptr;
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512);

    DuckBench(const std::vector<std::string>& names, const std::string& config = "")
    {
        char tmpl[] = "/tmp/velmora_bench_XXXXXX";
        dir = ::mkdtemp(tmpl);
        std::filesystem::create_directories(dir / "replacements");
        for (const std::string& name : names) std::ofstream(dir / "replacements" / name) << "x";
        if (!config.empty()) std::ofstream(dir / "config.yaml") << config;
        char error[256] = {};
        duck_texture_pack_create(dir.c_str(), &pack, error, sizeof error);
        std::mt19937 rng(3);
        for (uint16_t& w : vram) w = static_cast<uint16_t>(rng());
    }
    ~DuckBench()
    {
        duck_texture_pack_destroy(pack);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    uint64_t hash(uint32_t x, uint32_t y, uint32_t w, uint32_t h) const
    {
        return duck_texture_hash_rect(vram.data(), vram.size(), uint16_t(x), uint16_t(y), uint16_t(w), uint16_t(h));
    }
    HdTextureDrawQuery query(uint8_t mode) const
    {
        return HdTextureDrawQuery{0, 0, mode, 0, 255, 0, 255, 0, 480, vram.data(), vram.size()};
    }
};

std::string c16(const char* kind, uint64_t hash, uint32_t sw, uint32_t sh, uint32_t w, uint32_t h)
{
    char name[200];
    std::snprintf(name, sizeof name, "%s-C16-%016" PRIX64 "-%ux%u-0-0-%ux%u.png", kind, hash, sw, sh, w, h);
    return name;
}

// Eight 8x32-halfword uploads side by side under one 4-bit draw, each with its entry.
void BM_MatchUploadMiss(benchmark::State& state)
{
    std::vector<std::string> names;
    DuckBench probe({});
    uint64_t pal = duck_texture_hash_words_le(probe.vram.data() + 480 * 1024, 16);
    for (uint32_t i = 0; i < 8; i++) {
        char name[200];
        std::snprintf(name, sizeof name, "texupload-P4-%016" PRIX64 "-%016" PRIX64 "-8x32-0-0-32x32-P0-15.png",
                      probe.hash(i * 8, 0, 8, 32), pal);
        names.push_back(name);
    }
    DuckBench bench(names);
    for (uint32_t i = 0; i < 8; i++)
        duck_texture_pack_track_upload(bench.pack, i * 8, 0, 8, 32, bench.vram.data(), bench.vram.size());
    HdTextureDrawQuery q = bench.query(0);
    DuckTextureMatch parts[64];
    uint64_t count = 0;
    for (auto _ : state) {
        duck_texture_pack_invalidate(bench.pack, 5, 480, 1, 1);  // the palette: drops the cached result only
        benchmark::DoNotOptimize(duck_texture_pack_match_parts(bench.pack, &q, 0, parts, 64, &count));
    }
    if (count != 8) state.SkipWithError("expected eight parts");
}
BENCHMARK(BM_MatchUploadMiss);

void BM_MatchCacheHit(benchmark::State& state)
{
    DuckBench probe({});
    DuckBench bench({c16("texupload", probe.hash(0, 0, 64, 64), 64, 64, 64, 64)});
    duck_texture_pack_track_upload(bench.pack, 0, 0, 64, 64, bench.vram.data(), bench.vram.size());
    // A full cache of other draws ahead of the one repeated.
    HdTextureDrawQuery q = bench.query(2);
    DuckTextureMatch parts[64];
    uint64_t count = 0;
    for (int i = 0; i < 255; i++) {
        HdTextureDrawQuery other = q;
        other.u_max = uint8_t(i);
        duck_texture_pack_match_parts(bench.pack, &other, 1, parts, 64, &count);
    }
    duck_texture_pack_match_parts(bench.pack, &q, 0, parts, 64, &count);
    for (auto _ : state) benchmark::DoNotOptimize(duck_texture_pack_match_parts(bench.pack, &q, 0, parts, 64, &count));
}
BENCHMARK(BM_MatchCacheHit);

// Page groups of one 15-bit page, nearly 4 MiB of rectangles, hashed afresh on every miss.
void BM_MatchPageWorstMiss(benchmark::State& state)
{
    std::vector<std::string> names;
    for (uint32_t i = 0; i < 32; i++) names.push_back(c16("texpage", i + 1, 256, 256, 256, 256 - i));
    DuckBench bench(names, "MaxHashCacheEntries: 0\n");
    HdTextureDrawQuery q = bench.query(2);
    DuckTextureMatch parts[64];
    uint64_t count = 0;
    for (auto _ : state) {
        duck_texture_pack_invalidate(bench.pack, 0, 0, 1, 1);
        benchmark::DoNotOptimize(duck_texture_pack_match_parts(bench.pack, &q, 0, parts, 64, &count));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 32 * 256 * 2 * (256 - 15));
}
BENCHMARK(BM_MatchPageWorstMiss);

void BM_DuckTrackUpload64(benchmark::State& state)
{
    DuckBench bench({});
    for (uint32_t i = 0; i < uint32_t(state.range(0)); i++)
        duck_texture_pack_track_upload(bench.pack, (i % 15) * 64, 256 + (i / 15) % 4 * 64, 64, 64, bench.vram.data(),
                                       bench.vram.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(
            duck_texture_pack_track_upload(bench.pack, 960, 0, 64, 64, bench.vram.data(), bench.vram.size()));
}
BENCHMARK(BM_DuckTrackUpload64)->Arg(0)->Arg(60);

// A 4-bit upload drawn in two halves by turns: every offer finds the observation and unions its
// rectangle (the common case while dumping), with the checkpoint every 256 offers.
void BM_DumpDrawWiden(benchmark::State& state)
{
    DuckBench bench({});
    duck_texture_pack_track_upload(bench.pack, 512, 0, 8, 16, bench.vram.data(), bench.vram.size());
    HdTextureDrawQuery q[2] = {{512, 0, 0, 0, 15, 0, 15, 0, 480, bench.vram.data(), bench.vram.size()},
                               {512, 0, 0, 16, 31, 0, 15, 0, 480, bench.vram.data(), bench.vram.size()}};
    char text[128];
    uint32_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(duck_texture_pack_dump_draw(bench.pack, &q[i++ & 1], 0, text, sizeof text));
}
BENCHMARK(BM_DumpDrawWiden);

void BM_DumpPng256(benchmark::State& state)
{
    std::vector<uint8_t> rgba(256 * 256 * 4);
    std::mt19937 rng(9);
    for (uint8_t& b : rgba) b = uint8_t(rng());
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    for (auto _ : state) {
        std::rewind(f);
        benchmark::DoNotOptimize(png_write_channels(f, rgba.data(), 256, 256, 4));
    }
    std::fclose(f);
    std::free(buf);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(rgba.size()));
}
BENCHMARK(BM_DumpPng256);

}  // namespace
