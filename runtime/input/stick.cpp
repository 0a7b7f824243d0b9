// Host stick axes as console stick bytes, and steering-wheel recognition by device name.
#include "input/stick_ffb.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

namespace {

constexpr int kAxisMax = 32767;

uint8_t stick_byte(int v)
{
    // The top byte of the 16-bit value with its sign bit flipped: -32768 -> 0, 0 -> 128, 32767 -> 255.
    return uint8_t(((v >> 8) + 128) & 0xFF);
}

}  // namespace

extern "C" void psx_stick_to_dualshock(int16_t x, int16_t y, int deadzone, int anti_deadzone, uint8_t* out_x,
                                       uint8_t* out_y)
{
    const int anti = std::clamp(anti_deadzone, 0, kAxisMax);
    uint8_t bx = 128, by = 128;
    const double m = std::sqrt(double(x) * x + double(y) * y);
    const double d = deadzone > 0 ? double(deadzone) : 0.0;
    if (deadzone < kAxisMax && m > d && (x != 0 || y != 0)) {
        const double t = std::clamp((std::min(m, double(kAxisMax)) - d) / (kAxisMax - d), 0.0, 1.0);
        const double scale = ((kAxisMax - anti) * t + anti) / m;
        auto fold = [&](int16_t v) {
            long r = std::lround(double(v) * scale);  // halves away from zero
            if (r < -kAxisMax)
                r = -32768;
            if (r >= kAxisMax)
                r = kAxisMax;
            return stick_byte(int(r));
        };
        bx = fold(x);
        by = fold(y);
    }
    if (out_x)
        *out_x = bx;
    if (out_y)
        *out_y = by;
}

extern "C" int psx_controller_name_is_wheel(const char* name)
{
    static const char* const kTokens[] = {"wheel", "g29",       "g920",      "g923",      "g27",
                                          "g25",   "driving force", "t150", "t300",      "t500",
                                          "t248",  "tx racing", "thrustmaster", "fanatec", "moza"};
    if (!name || !*name)
        return 0;
    std::string low(name);
    for (char& c : low)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char* t : kTokens)
        if (low.find(t) != std::string::npos)
            return 1;
    return 0;
}
