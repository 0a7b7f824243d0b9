// Texture pack hot paths: tracking an upload with many uploads tracked, a write outside everything
// tracked, and matching one large 4-bit draw.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "psx/hd_texture_pack.h"

namespace {

// Times a texture pack opened on a temporary folder of tiny files whose names carry the texture
// keys. BenchPack owns both, and destroys the pack before it deletes the folder. Each benchmark
// tracks uploads by position and size, then times one more upload, an invalidation or a draw
// match. The match benchmark builds its file name from hashes of its own texture and palette, so
// those are computed before the pack is created.
struct BenchPack {
    std::filesystem::path dir;
    HdTexturePack* pack = nullptr;

    explicit BenchPack(const std::vector<std::string>& names)
    {
        char tmpl[] = "/tmp/velmora_bench_XXXXXX";
        dir = ::mkdtemp(tmpl);
        // The stream is a temporary that closes at the end of the statement, so each file is
        // complete before the pack is created over the folder.
        for (const std::string& name : names)
            std::ofstream(dir / name) << "x";
        char error[256] = {};
        hd_texture_pack_create(dir.c_str(), &pack, error, sizeof error);
    }
    ~BenchPack()
    {
        hd_texture_pack_destroy(pack);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

std::string key_name(uint32_t upload_crc, uint32_t clut_crc)
{
    char name[32];
    // Only the first key is padded: 0x1A2B and 0x3C give 00001a2b-3c.png. The longest name takes
    // 22 bytes with its terminator.
    std::snprintf(name, sizeof name, "%08x-%x.png", upload_crc, clut_crc);
    return name;
}

// N uploads side by side (16 x 16 for up to 2048, 8 x 8 beyond), then one more upload per iteration
// over the oldest one, so that N stay tracked.
void BM_TrackUpload(benchmark::State& state)
{
    const uint32_t count = uint32_t(state.range(0));
    // Both sizes stay within 1024 x 512: 2048 uploads of side 16 fill it exactly, and 8000 of side
    // 8 take 63 rows, or 504 lines. With side 16, upload 130 lands at x 32, y 32.
    const uint32_t side = count <= 2048 ? 16 : 8;
    const uint32_t per_row = 1024 / side;
    BenchPack bench({"0-0.png"});
    std::vector<uint16_t> words(side * side, 0x1234);
    for (uint32_t i = 0; i < count; ++i)
        hd_texture_pack_track_upload(bench.pack, uint16_t(i % per_row * side), uint16_t(i / per_row * side),
                                     uint16_t(side), uint16_t(side), words.data(), words.size(), nullptr);
    uint32_t next = 0;
    for (auto _ : state) {
        // Slots are revisited in the order they were first filled, so the one reached is the
        // oldest. The first word changes with each iteration, so successive uploads differ in
        // content.
        const uint32_t slot = next++ % count;
        words[0] = uint16_t(next);
        benchmark::DoNotOptimize(hd_texture_pack_track_upload(bench.pack, uint16_t(slot % per_row * side),
                                                              uint16_t(slot / per_row * side), uint16_t(side),
                                                              uint16_t(side), words.data(), words.size(), nullptr));
    }
    // Each timed upload covers exactly one earlier tile and should replace it, so any other count
    // means the loop measured a different load.
    if (hd_texture_pack_tracking_upload_count(bench.pack) != count)
        state.SkipWithError("tracked upload count drifted");
}
BENCHMARK(BM_TrackUpload)->Arg(1000)->Arg(8000);

void BM_InvalidateOutsideBounds(benchmark::State& state)
{
    BenchPack bench({"0-0.png"});
    std::vector<uint16_t> words(64 * 64, 7);
    // The tiles span x 512 to 1023 and y 256 to 319. The invalidated rectangle ends at x 319, y
    // 239, so it meets none of them and every iteration finds the same tracked set.
    for (uint16_t i = 0; i < 8; ++i)
        hd_texture_pack_track_upload(bench.pack, uint16_t(512 + i * 64), 256, 64, 64, words.data(), words.size(),
                                     nullptr);
    for (auto _ : state) {
        hd_texture_pack_invalidate(bench.pack, 0, 0, 320, 240);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_InvalidateOutsideBounds);

// A 256 x 256 4-bit draw on page (64, 256): a 64 x 256-halfword upload covers it, among neighbours
// in the same cells.
void BM_Match4BitPage(benchmark::State& state)
{
    std::vector<uint16_t> vram(1024 * 512);
    for (size_t i = 0; i < vram.size(); ++i)
        vram[i] = uint16_t(i * 2654435761u >> 11);
    std::vector<uint16_t> texture(64 * 256, 0x2222);
    const uint32_t crc = hd_texture_crc32_words_le(texture.data(), texture.size());
    const uint32_t clut = hd_texture_hash_clut(vram.data(), vram.size(), 0, 480, 0);
    BenchPack bench({key_name(crc, clut)});
    std::vector<uint16_t> other(32 * 32, 0x3333);
    // At four bits, 256 texels take 64 halfwords, so the draw covers x 64 to 127 and these eight
    // neighbours begin just past its right edge.
    for (uint16_t y = 256; y < 512; y += 32)
        hd_texture_pack_track_upload(bench.pack, 128, y, 32, 32, other.data(), other.size(), nullptr);
    hd_texture_pack_track_upload(bench.pack, 64, 256, 64, 256, texture.data(), texture.size(), nullptr);
    HdTextureDrawQuery query{};
    query.page_x = 64;
    query.page_y = 256;
    query.mode = 0;
    query.u_max = 255;
    query.v_max = 255;
    // This must be the line hashed into the file name above; the fields not set here stay zero.
    query.clut_y = 480;
    query.vram = vram.data();
    query.vram_words = vram.size();
    HdTexturePackMatch match{};
    // Checked once up front, so that the loop cannot quietly time a failed match.
    if (hd_texture_pack_match(bench.pack, &query, &match) != 1)
        state.SkipWithError("the draw does not match");
    for (auto _ : state)
        benchmark::DoNotOptimize(hd_texture_pack_match(bench.pack, &query, &match));
}
BENCHMARK(BM_Match4BitPage);

}  // namespace
