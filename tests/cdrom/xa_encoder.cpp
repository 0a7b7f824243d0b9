/*
 * Builds raw 2,352-byte sectors by trial: fit_unit tries each filter and range on 28 samples and
 * sends every trial through xa_reference_sample, the same step xa_reference_decode uses, so both
 * sides agree to the bit. xa_encode_sector packs the winning nibbles into groups and raw_xa_sector
 * adds the framing. The XaChannel histories link the units, so the units of one channel must be
 * handled in playing order.
 */
#include "xa_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmora::test {
namespace {

// Weights of h1 and h2 in 64ths, indexed by the filter number; filter 0 predicts 0, filter 1 takes
// 60/64 of h1.
constexpr int kFilterPos[4] = {0, 60, 115, 98};
constexpr int kFilterNeg[4] = {0, 0, -52, -55};

uint8_t bcd(uint32_t v) { return uint8_t((v / 10 % 10) << 4 | v % 10); }

// Best parameter and nibbles for 28 samples starting from ch; returns the squared error.
int64_t fit_unit(const int16_t* target, int stride, const XaChannel& start, uint8_t* param, int8_t* nibbles,
                 int16_t* recon)
{
    int64_t best = INT64_MAX;
    for (int filter = 0; filter < 4; ++filter) {
        // A larger range means a finer step: 4096 at range 0, 1 at range 12. For a lone target of
        // 10000 with filter 0, range 1 gives 5 * 2048 = 10240, while range 2 clamps the nibble to
        // 7 and reaches only 7168.
        for (int range = 0; range <= 12; ++range) {
            const uint8_t p = uint8_t(filter << 4 | range);
            XaChannel ch = start;
            int64_t err = 0;
            int8_t nib[28];
            int16_t out[28];
            for (int k = 0; k < 28; ++k) {
                // Must run before xa_reference_sample, which shifts the histories. Predicting from
                // reconstructed samples keeps rounding errors from piling up in the decoder.
                const int32_t predicted = (ch.h1 * kFilterPos[filter] + ch.h2 * kFilterNeg[filter] + 32) >> 6;
                const double step = double(1 << (12 - range));
                const long want = std::lround((target[k * stride] - predicted) / step);
                nib[k] = int8_t(std::clamp<long>(want, -8, 7));
                out[k] = xa_reference_sample(nib[k], p, ch);
                const int64_t d = int64_t(out[k]) - target[k * stride];
                err += d * d;
            }
            // Strictly less, so the first of equal candidates wins: an all-zero unit ends with
            // parameter 0.
            if (err < best) {
                best = err;
                *param = p;
                std::memcpy(nibbles, nib, sizeof nib);
                std::memcpy(recon, out, sizeof out);
            }
        }
    }
    return best;
}

}  // namespace

int16_t xa_reference_sample(int32_t nibble, uint8_t param, XaChannel& ch)
{
    const int range = param & 15;
    const int filter = (param >> 4) & 3;
    const int shift = range > 12 ? 0 : 12 - range;
    // Parameter 0x1C is filter 1 with shift 0: h1 = 100 and nibble 3 give 3 + (6032 >> 6) = 97.
    // The histories below take the clamped value, as the next prediction builds on what was
    // output.
    int32_t v = nibble * (1 << shift) + ((ch.h1 * kFilterPos[filter] + ch.h2 * kFilterNeg[filter] + 32) >> 6);
    if (v > 32767)
        v = 32767;
    if (v < -32768)
        v = -32768;
    ch.h2 = ch.h1;
    ch.h1 = v;
    return int16_t(v);
}

std::vector<int16_t> xa_reference_decode(const uint8_t* raw, bool stereo, XaChannel& left, XaChannel& right)
{
    std::vector<int16_t> out;
    for (int g = 0; g < 18; ++g) {
        // A 128-byte group has 16 parameter bytes, then 28 rows of 4 data bytes; the parameters
        // are read from bytes 4..11.
        const uint8_t* group = raw + 24 + 128 * g;
        if (stereo) {
            // Unit pairs: low nibbles of column j are left (parameter 2j), high nibbles right.
            for (int j = 0; j < 4; ++j) {
                for (int k = 0; k < 28; ++k) {
                    const uint8_t b = group[16 + j + 4 * k];
                    const int lo = (b & 15) >= 8 ? (b & 15) - 16 : (b & 15);
                    const int hi = (b >> 4) >= 8 ? (b >> 4) - 16 : (b >> 4);
                    out.push_back(xa_reference_sample(lo, group[4 + 2 * j], left));
                    out.push_back(xa_reference_sample(hi, group[5 + 2 * j], right));
                }
            }
        } else {
            for (int unit = 0; unit < 8; ++unit) {
                for (int k = 0; k < 28; ++k) {
                    const uint8_t b = group[16 + unit / 2 + 4 * k];
                    const int n = (unit % 2) ? (b >> 4) : (b & 15);
                    out.push_back(xa_reference_sample(n >= 8 ? n - 16 : n, group[4 + unit], left));
                }
            }
        }
    }
    if (!stereo)
        right = left;
    return out;
}

std::vector<uint8_t> raw_xa_sector(uint32_t lba, const uint8_t subheader[4], const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> s(2352, 0);
    for (int i = 1; i <= 10; ++i)
        s[size_t(i)] = 0xFF;
    // The header address starts 150 sectors (two seconds) in: lba 16 becomes 166, written as
    // 00:02:16 in BCD.
    const uint32_t abs = lba + 150;
    s[12] = bcd(abs / 4500);
    s[13] = bcd(abs / 75 % 60);
    s[14] = bcd(abs % 75);
    s[15] = 2;
    std::memcpy(s.data() + 16, subheader, 4);
    std::memcpy(s.data() + 20, subheader, 4);
    // An empty vector's data() can be null, which memcpy must not be given even for zero bytes.
    if (!body.empty())
        std::memcpy(s.data() + 24, body.data(), std::min<size_t>(body.size(), 2352 - 24));
    return s;
}

std::vector<uint8_t> xa_encode_sector(uint32_t lba, uint8_t file, uint8_t channel, uint8_t submode, uint8_t coding,
                                      const std::vector<int16_t>& pcm, XaChannel& left, XaChannel& right,
                                      std::vector<int16_t>* recon)
{
    const bool stereo = coding & 1;
    std::vector<uint8_t> body(2328, 0);
    std::vector<int16_t> rec(pcm.size());
    for (int g = 0; g < 18; ++g) {
        uint8_t* group = body.data() + 128 * g;
        for (int unit = 0; unit < 8; ++unit) {
            // Mono: unit u holds samples 28u.. of the group; stereo: even units left, odd right.
            const int column = unit / 2;
            const bool high = unit & 1;
            size_t first;
            int stride;
            XaChannel* ch;
            if (stereo) {
                first = size_t(g * 112 + column * 28) * 2 + (high ? 1 : 0);
                stride = 2;
                ch = high ? &right : &left;
            } else {
                first = size_t(g * 224 + unit * 28);
                stride = 1;
                ch = &left;
            }
            uint8_t param = 0;
            int8_t nib[28];
            int16_t out[28];
            const XaChannel before = *ch;
            fit_unit(&pcm[first], stride, before, &param, nib, out);
            // fit_unit works on copies, so replaying the winner is what moves the channel's
            // histories on to the next unit.
            for (int k = 0; k < 28; ++k)
                xa_reference_sample(nib[k], param, *ch);
            group[4 + unit] = param;
            for (int k = 0; k < 28; ++k) {
                uint8_t& b = group[16 + column + 4 * k];
                // Keeps the low four bits of the two's complement, so -1 becomes 0xF; the merge
                // below leaves the other unit's half alone.
                const uint8_t n = uint8_t(nib[k]) & 15;
                b = high ? uint8_t((b & 0x0F) | n << 4) : uint8_t((b & 0xF0) | n);
                rec[first + size_t(k) * stride] = out[k];
            }
        }
        // Second copies of the parameters, 4..7 into 0..3 and 8..11 into 12..15; they must wait
        // until all eight units are fitted.
        std::memcpy(group, group + 4, 4);
        std::memcpy(group + 12, group + 8, 4);
    }
    if (!stereo)
        right = left;
    if (recon)
        *recon = rec;
    const uint8_t sub[4] = {file, channel, submode, coding};
    return raw_xa_sector(lba, sub, body);
}

// phase counts samples, so passing the number already made continues the wave. amp must fit in 16
// bits and period must not be 0; period 4 with amp 1000 yields 0, 1000, 0, -1000.
std::vector<int16_t> test_tone(int count, int period, int amp, int phase)
{
    std::vector<int16_t> v(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        v[size_t(i)] = int16_t(std::lround(amp * std::sin(2 * M_PI * (i + phase) / period)));
    return v;
}

}  // namespace velmora::test
