// Television screen models for 15-bit pixels: the tube's decoding power, gain and black floor, its
// phosphor primaries converted to sRGB, then sRGB encoding. Built once per kind, then looked up.
#include "psx/color_lut.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

// Turns 15-bit colours into 8-bit RGB through a table of 32768 entries, so that mapping a pixel
// costs one lookup. color_lut_create fills the table either by plain bit expansion or from a
// screen model. The model path decodes each channel to linear light, mixes the channels through a
// 3x3 matrix into sRGB primaries, lifts black to the floor and encodes the result. The caller owns
// the table and releases it with color_lut_destroy.
struct Chromaticity {
    double x, y;
};
struct Primaries {
    Chromaticity r, g, b;
};
using Mat3 = double[3][3];

constexpr Chromaticity kD65 = {0.3127, 0.3290};
constexpr Primaries kSmpteC = {{0.630, 0.340}, {0.310, 0.595}, {0.155, 0.070}};
constexpr Primaries kTrinitron = {{0.625, 0.340}, {0.280, 0.595}, {0.155, 0.070}};
constexpr Primaries kSrgb = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}};

struct ScreenModel {
    const Primaries* primaries;
    double power, gain, floor;
};

// Divides the adjugate by the determinant, so the matrix must not be singular. All inputs are
// copied before the first write, so out may be the same array as m.
void invert(const Mat3 m, Mat3 out)
{
    const double a = m[0][0], b = m[0][1], c = m[0][2];
    const double d = m[1][0], e = m[1][1], f = m[1][2];
    const double g = m[2][0], h = m[2][1], i = m[2][2];
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    out[0][0] = (e * i - f * h) / det;
    out[0][1] = (c * h - b * i) / det;
    out[0][2] = (b * f - c * e) / det;
    out[1][0] = (f * g - d * i) / det;
    out[1][1] = (a * i - c * g) / det;
    out[1][2] = (c * d - a * f) / det;
    out[2][0] = (d * h - e * g) / det;
    out[2][1] = (b * g - a * h) / det;
    out[2][2] = (a * e - b * d) / det;
}

// Unlike invert, this needs an out array distinct from both inputs, because they are still read
// after writing starts.
void multiply(const Mat3 a, const Mat3 b, Mat3 out)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
}

// RGB to XYZ for the primaries, scaled so that RGB (1, 1, 1) is the white point with Y = 1.
void rgb_to_xyz(const Primaries& p, Chromaticity white, Mat3 out)
{
    const Chromaticity c[3] = {p.r, p.g, p.b};
    Mat3 m;
    for (int k = 0; k < 3; ++k) {
        // Each column is one primary's XYZ at Y = 1, derived from x and y alone, so y must not be
        // zero.
        m[0][k] = c[k].x / c[k].y;
        m[1][k] = 1.0;
        m[2][k] = (1.0 - c[k].x - c[k].y) / c[k].y;
    }
    const double w[3] = {white.x / white.y, 1.0, (1.0 - white.x - white.y) / white.y};
    Mat3 inv;
    invert(m, inv);
    for (int k = 0; k < 3; ++k) {
        // The amount of primary k needed for the three columns to add up to white.
        const double s = inv[k][0] * w[0] + inv[k][1] * w[1] + inv[k][2] * w[2];
        for (int r = 0; r < 3; ++r)
            out[r][k] = m[r][k] * s;
    }
}

uint8_t encode_srgb(double v)
{
    v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    // Adding 0.5 makes the truncating cast round to nearest: 0.5 becomes 128. The cap comes first,
    // so 1.0 gives 255.5 and still fits as 255.
    v = std::min(v, 1.0) * 255.0 + 0.5;
    return v < 0.0 ? 0 : uint8_t(v);
}

// Strength moves the power from 2.4 at 0 to 2.8 at 1 and is capped there. A negative value selects
// the default: 2.4 for SCREEN_CRT, 2.5 for SCREEN_COMPOSITE. The remaining model ignores strength.
ScreenModel model_for(int kind, double strength)
{
    switch (kind) {
    case SCREEN_CRT: return {&kSmpteC, 2.4 + 0.4 * std::min(strength < 0 ? 0.0 : strength, 1.0), 0.92, 0.004};
    case SCREEN_COMPOSITE:
        return {&kSmpteC, 2.4 + 0.4 * std::min(strength < 0 ? 0.25 : strength, 1.0), 0.90, 0.012};
    default: return {&kTrinitron, 2.35, 0.95, 0.002};
    }
}

void build_passthrough(ColorLut* lut)
{
    for (uint32_t c = 0; c < 32768; ++c)
        for (int k = 0; k < 3; ++k) {
            const uint32_t v = (c >> (5 * k)) & 31;
            // Repeating the top bits below makes 0 stay 0 and 31 become 248 + 7 = 255, where a
            // bare shift would stop at 248.
            lut->rgb[c][k] = uint8_t((v << 3) | (v >> 2));
        }
    lut->passthrough = 1;
}

void build_screen(ColorLut* lut, const ScreenModel& s)
{
    Mat3 src, dst, dst_inv, m;
    rgb_to_xyz(*s.primaries, kD65, src);
    rgb_to_xyz(kSrgb, kD65, dst);
    invert(dst, dst_inv);
    // Applied right to left: screen RGB to XYZ, then XYZ to sRGB. Both sides use the same white,
    // so equal inputs stay neutral.
    multiply(dst_inv, src, m);
    double decoded[32];
    for (int v = 0; v < 32; ++v)
        decoded[v] = std::min(std::pow(v / 31.0, s.power) * s.gain, 1.0);
    for (uint32_t c = 0; c < 32768; ++c) {
        const double in[3] = {decoded[c & 31], decoded[(c >> 5) & 31], decoded[(c >> 10) & 31]};
        for (int k = 0; k < 3; ++k) {
            double v = m[k][0] * in[0] + m[k][1] * in[1] + m[k][2] * in[2];
            // Mixing can leave the 0 to 1 range, so the clamp must precede the lift. With a floor
            // of 0.004, black becomes 0.004 and white stays 1.
            v = std::clamp(v, 0.0, 1.0) * (1.0 - s.floor) + s.floor;
            lut->rgb[c][k] = encode_srgb(v);
        }
    }
    lut->passthrough = 0;
}

}  // namespace

extern "C" {

ColorLut* color_lut_create(const ColorLutParams* params)
{
    ColorLut* lut = new (std::nothrow) ColorLut;
    if (!lut)
        return nullptr;
    // Missing parameters or a kind outside the range give a usable plain table instead of a
    // failure; null means only that allocation failed.
    if (!params || params->kind < SCREEN_CRT || params->kind > SCREEN_TRINITRON)
        build_passthrough(lut);
    else
        build_screen(lut, model_for(params->kind, params->strength));
    return lut;
}

void color_lut_destroy(ColorLut* lut) { delete lut; }

int color_lut_is_passthrough(const ColorLut* lut) { return lut && lut->passthrough ? 1 : 0; }

void color_lut_map555(const ColorLut* lut, uint16_t colour, uint8_t* r, uint8_t* g, uint8_t* b)
{
    // Dropping bit 15 keeps the index inside the table, so 0x8000 maps like 0.
    const uint8_t* e = lut->rgb[colour & 0x7FFF];
    *r = e[0];
    *g = e[1];
    *b = e[2];
}

}  // extern "C"
