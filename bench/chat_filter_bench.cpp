// The chat filter on received lines: one 255-byte line against the whole built-in list, and a
// launcher frame's worth of 64 lines.
#include "psx/rnet_chat_filter.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

namespace {

// Mixed text that makes most positions try candidates: words starting with listed first letters,
// fillers, a masked word and some non-Latin script.
std::string line_255()
{
    std::string s;
    const char* parts[] = {"so basically ", "the b.a.s.t.a.r.d ", "pushed a cart ", "\xd0\xa1\xd1\x83\xd0\xbf ",
                           "fine, fun, friendly ", "cocoa  ", "with passes and classes "};
    for (int i = 0; s.size() < 255; ++i)
        s += parts[i % 7];
    s.resize(255);
    while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80)
        s.pop_back();
    if (!s.empty() && static_cast<unsigned char>(s.back()) >= 0xC0)
        s.pop_back();
    return s;
}

void BM_ChatFilterLine(benchmark::State& state)
{
    const std::string text = line_255();
    char buf[256];
    rnet_chat_filter_enabled();
    for (auto _ : state) {
        std::memcpy(buf, text.c_str(), text.size() + 1);
        benchmark::DoNotOptimize(rnet_chat_filter_apply(buf, sizeof buf));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ChatFilterLine);

void BM_ChatFilterFrameOf64Lines(benchmark::State& state)
{
    const std::string text = line_255();
    char bufs[64][256];
    rnet_chat_filter_enabled();
    for (auto _ : state) {
        for (auto& b : bufs) {
            std::memcpy(b, text.c_str(), text.size() + 1);
            benchmark::DoNotOptimize(rnet_chat_filter_apply(b, sizeof b));
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ChatFilterFrameOf64Lines)->Unit(benchmark::kMicrosecond);

}  // namespace
