// Emoji text conversion as the chat draws it: every visible line goes through emoji_display each
// frame, and a sequence seen for the first time is rendered once by the colour font.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "launcher/emoji.h"
#include "launcher/emoji_sprites.h"
#include "utf8_text.h"

namespace {

using launcher_test::utf8;

void reset_cache()
{
    g_emoji_sprites.clear();
    g_emoji_lookup.clear();
    g_emoji_sprite_bytes = 0;
    g_emoji_atlas_dirty = false;
}

// A 255-byte chat line holding ten emoji (faces, a skin tone, a joined sequence, a keycap), all
// cached before timing starts.
void BM_EmojiDisplayLine(benchmark::State& state)
{
    if (!recomp_emoji_backend_available()) {
        state.SkipWithError("no colour emoji font");
        return;
    }
    reset_cache();
    g_emoji_px = 18;
    const std::string emoji[10] = {utf8(0x1F600),
                                   utf8(0x1F602),
                                   utf8(0x1F44D) + utf8(0x1F3FD),
                                   utf8(0x1F468) + utf8(0x200D) + utf8(0x1F4BB),
                                   utf8(0x2764) + utf8(0xFE0F),
                                   utf8('7') + utf8(0xFE0F) + utf8(0x20E3),
                                   utf8(0x1F3AE),
                                   utf8(0x1F525),
                                   utf8(0x1F389),
                                   utf8(0x1F60E)};
    std::string line;
    for (const std::string& e : emoji)
        line += "gg wp " + e + " ";
    while (line.size() < 255)
        line += 'x';
    line.resize(255);
    char out[640];
    emoji_display(line.c_str(), out, sizeof out);  // fills the cache
    if (g_emoji_sprites.size() != 10) {
        state.SkipWithError("the ten emoji did not all become sprites");
        return;
    }
    for (auto _ : state) {
        emoji_display(line.c_str(), out, sizeof out);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.counters["sprites"] = double(g_emoji_sprites.size());
    reset_cache();
}
BENCHMARK(BM_EmojiDisplayLine);

// A line whose one emoji has not been seen: the sprite is made and rendered at the chat's 18 px.
// Each iteration takes a code point of the faces and animals blocks the cache has not held; the
// font was opened by the probe before timing.
double g_probe_ms = 0;  // the process's first render: finding and opening the font, then U+1F600

void BM_EmojiFirstSpriteRender(benchmark::State& state)
{
    if (!recomp_emoji_backend_available()) {
        state.SkipWithError("no colour emoji font");
        return;
    }
    g_emoji_px = 18;
    uint32_t cp = 0x1F400;
    char out[64];
    for (auto _ : state) {
        state.PauseTiming();
        reset_cache();
        const std::string line = "new " + utf8(cp);
        cp = cp == 0x1F64F ? 0x1F400 : cp + 1;
        state.ResumeTiming();
        emoji_display(line.c_str(), out, sizeof out);
        benchmark::DoNotOptimize(out);
    }
    state.counters["probe_ms"] = g_probe_ms;
    reset_cache();
}
BENCHMARK(BM_EmojiFirstSpriteRender)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    const auto t0 = std::chrono::steady_clock::now();
    recomp_emoji_backend_available();
    g_probe_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
