// The reference scene of the renderer's benchmarks and tests as GP0 words: a drawing environment
// with one 4-bit texture page and its palette, and one frame of about 1,300 primitives.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace reference_scene {

inline uint32_t xy(int x, int y) { return (uint32_t(y & 0xFFFF) << 16) | uint32_t(x & 0xFFFF); }

// Once per run: the drawing environment, one 4-bit texture page at (512, 0) and its palette.
inline std::vector<uint32_t> reference_setup()
{
    std::vector<uint32_t> w = {0xE1000008, 0xE2000000, 0xE3000000, 0xE4000000 | (239u << 10) | 319u, 0xE5000000,
                               0xE6000000};
    w.insert(w.end(), {0xA0000000, xy(0, 480), xy(16, 1)});
    for (uint32_t i = 0; i < 8; ++i)
        w.push_back((0x0421u * (2 * i + 2)) << 16 | (i ? 0x0421u * (2 * i + 1) : 0u));
    w.insert(w.end(), {0xA0000000, xy(512, 0), xy(64, 256)});
    std::mt19937 rng(7);
    for (int i = 0; i < 64 * 256 / 2; ++i)
        w.push_back(rng());
    return w;
}

// One frame: a fill of the 320x240 display, 1000 palette textured triangles of about 150 pixels,
// 200 gouraud triangles and 100 16x16 sprites.
inline std::vector<uint32_t> reference_frame()
{
    std::vector<uint32_t> w = {0x02203040, xy(0, 0), xy(320, 240)};
    std::mt19937 rng(11);
    const auto pick = [&](int lo, int n) { return lo + int(rng() % uint32_t(n)); };
    for (int i = 0; i < 1000; ++i) {
        const int x = pick(0, 300), y = pick(0, 220), u = pick(0, 230), v = pick(0, 230);
        w.push_back(0x24808080);
        w.push_back(xy(x, y));
        w.push_back(uint32_t(480 << 6) << 16 | uint32_t(v << 8 | u));
        w.push_back(xy(x + 17, y + pick(0, 3)));
        w.push_back(uint32_t(8) << 16 | uint32_t(v << 8 | (u + 17)));
        w.push_back(xy(x + pick(0, 3), y + 17));
        w.push_back(uint32_t((v + 17) << 8 | u));
    }
    for (int i = 0; i < 200; ++i) {
        const int x = pick(0, 290), y = pick(0, 210);
        w.push_back(0x30000000 | (rng() & 0xFFFFFF));
        w.push_back(xy(x, y));
        w.push_back(rng() & 0xFFFFFF);
        w.push_back(xy(x + pick(10, 20), y + pick(0, 5)));
        w.push_back(rng() & 0xFFFFFF);
        w.push_back(xy(x + pick(0, 5), y + pick(10, 20)));
    }
    for (int i = 0; i < 100; ++i) {
        w.push_back(0x7D808080);
        w.push_back(xy(pick(0, 304), pick(0, 224)));
        w.push_back(uint32_t(480 << 6) << 16 | uint32_t(pick(0, 15) * 16 << 8 | pick(0, 15) * 16));
    }
    return w;
}

}  // namespace reference_scene
