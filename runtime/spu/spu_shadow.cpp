// Shadow mixer: re-mixes the voices in floating point with cubic interpolation, and a verifier
// that lets the result replace the canonical mix only while the two agree.
#include "spu_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velmora::spu {

// Rebuilds a block of output in floating point from the voice state captured in s_shadow_tap, and
// copies it over the canonical frames while a verifier finds the two mixes alike. The verifier
// compares loudness, not samples: it smooths the level of both mixes, keeps one record per 64
// frames and judges 1024 records at a time. Verdict, gain and counters live in s_ver and persist
// between blocks. spu_shadow_reset has to run before the first spu_shadow_process, because a
// zero-filled s_ver has a gain of 0 and would make the re-mix silent.
ShadowFrame s_shadow_tap[kChunkFrames];
uint32_t s_shadow_tap_frame;
bool s_shadow_tap_on;

namespace {

constexpr int kRecordFrames = 64;
constexpr int kWindowRecords = 1024;
// Counted in records, so the largest shift tried is 54 * 64 = 3456 frames.
constexpr int kMaxLag = 54;

// Has to stay plain data, since shadow_verifier_init clears it with memset. One full window covers
// 1024 * 64 = 65536 frames, about 1.5 seconds at 44.1 kHz.
struct Verifier {
    float canon_env[2], shadow_env[2];
    float canon_rec[kWindowRecords][2], shadow_rec[kWindowRecords][2];
    int records;
    int samples;
    int strikes;
    float gain;
    bool calibrated;
    float ratios[3];
    int ratio_count;
    bool active;
    uint32_t windows_needed;
    uint32_t good_windows;
    uint64_t degrade_events;
    char reason[160];
    float last_corr, last_ratio;
    bool low_corr;
};

struct Info {
    uint32_t ran, active;
    uint64_t degrade_events;
    float last_corr, last_ratio, gain;
    char reason[160];
};
// spu_shadow_get_info hands this struct out as raw bytes, so its layout is a contract with the
// reader. The fields take 188 bytes, and 8-byte alignment pads them to 192.
static_assert(sizeof(Info) == 192);

Verifier s_ver;
Info s_info;
float s_shadow_l[kChunkFrames], s_shadow_r[kChunkFrames];
int s_configured;
int s_effective = -1;

// Catmull-Rom curve in Horner form. It runs from s1 at frac 0 to s2 at frac 1, where a + b + c
// adds up to s2 - s1; s0 and s3 only shape the slopes.
float cubic(const ShadowVoice& e)
{
    const float s0 = e.s[0], s1 = e.s[1], s2 = e.s[2], s3 = e.s[3], t = e.frac;
    const float c = 0.5f * s2 - 0.5f * s0;
    const float b = s0 - 2.5f * s1 + 2.0f * s2 - 0.5f * s3;
    const float a = -0.5f * s0 + 1.5f * s1 - 1.5f * s2 + 0.5f * s3;
    return s1 + t * (c + t * (b + t * a));
}

// Best mean Pearson correlation of the canonical records 56.. against the shadow records shifted
// earlier by an even lag of up to 54 records.
float window_correlation(const Verifier& v)
{
    double mean = 0, dev = 0;
    for (const auto& r : v.canon_rec)
        mean += r[0] + r[1];
    mean /= 2.0 * kWindowRecords;
    for (const auto& r : v.canon_rec)
        for (int ch = 0; ch < 2; ++ch)
            dev += (r[ch] - mean) * (r[ch] - mean);
    // A nearly constant level has no shape to correlate, so it counts as full agreement and the
    // level ratio alone decides.
    if (dev / kWindowRecords <= 1e-10)
        return 1.0f;
    // Starting at record 56 keeps i - lag at 2 or more for the largest lag, and lets every lag be
    // scored over the same 968 records.
    constexpr int kFirst = kMaxLag + 2;
    constexpr int n = kWindowRecords - kFirst;
    float best = 0;
    bool any = false;
    for (int lag = 0; lag <= kMaxLag; lag += 2) {
        double score = 0;
        int channels = 0;
        for (int ch = 0; ch < 2; ++ch) {
            double mx = 0, my = 0;
            for (int i = kFirst; i < kWindowRecords; ++i) {
                mx += v.canon_rec[i][ch];
                my += v.shadow_rec[i - lag][ch];
            }
            mx /= n;
            my /= n;
            double sxy = 0, sxx = 0, syy = 0;
            for (int i = kFirst; i < kWindowRecords; ++i) {
                const double x = v.canon_rec[i][ch] - mx, y = v.shadow_rec[i - lag][ch] - my;
                sxy += x * y;
                sxx += x * x;
                syy += y * y;
            }
            // A flat channel would divide by almost zero, so it is left out of the average. If
            // both channels are flat at every lag the result is 0, not 1.
            if (sxx / n > 1e-12 && syy / n > 1e-12) {
                score += sxy / std::sqrt(sxx * syy);
                ++channels;
            }
        }
        if (channels) {
            const float s = float(score / channels);
            if (!any || s > best)
                best = s;
            any = true;
        }
    }
    return any ? best : 0.0f;
}

void analyse_window(Verifier& v)
{
    double c = 0, s = 0;
    for (int i = 0; i < kWindowRecords; ++i) {
        c += v.canon_rec[i][0] + v.canon_rec[i][1];
        s += v.shadow_rec[i][0] + v.shadow_rec[i][1];
    }
    c /= 2.0 * kWindowRecords;
    s /= 2.0 * kWindowRecords;
    // Near silence proves nothing either way: the window is dropped, and strikes and good_windows
    // keep their values.
    if (c < 0.002)
        return;
    const float ratio = float(s / c);
    const float corr = window_correlation(v);
    v.last_ratio = ratio;
    v.last_corr = corr;

    if (!v.calibrated) {
        // Well-correlated windows that are off in level by more than 15% feed the calibration
        // instead of being judged. At most six are used this way; after that, windows are judged
        // even if the gain was never calibrated.
        if (corr >= 0.7f && ratio >= 0.2f && ratio <= 5.0f && (ratio < 0.85f || ratio > 1.15f) &&
            v.ratio_count < 6) {
            v.ratios[v.ratio_count % 3] = ratio;
            ++v.ratio_count;
            if (v.ratio_count >= 3) {
                const float mean = (v.ratios[0] + v.ratios[1] + v.ratios[2]) / 3.0f;
                bool close = true;
                // The last three ratios must each lie within 10% of their mean. With ratios 0.50,
                // 0.52 and 0.48 the mean is 0.50, and a gain of 1 becomes 2.
                for (const float r : v.ratios)
                    close = close && std::fabs(r - mean) <= 0.1f * mean;
                if (close) {
                    float g = v.gain / mean;
                    v.gain = g < 0.25f ? 0.25f : (g > 4.0f ? 4.0f : g);
                    v.calibrated = true;
                    v.strikes = 0;
                }
            }
            return;
        }
    }

    // Wider than the band that triggers calibration, so an accepted mix does not drop out over
    // modest level differences.
    const bool ratio_ok = ratio >= 0.55f && ratio <= 1.6f;
    const bool good = ratio_ok && corr >= 0.5f;
    if (v.active) {
        if (good) {
            // A good window takes back one strike, so three bad windows end the shadow mix even
            // with a few good ones between them.
            v.strikes = v.strikes > 0 ? v.strikes - 1 : 0;
        } else if (++v.strikes >= 3) {
            v.active = false;
            std::snprintf(v.reason, sizeof v.reason,
                          "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)",
                          double(corr), double(ratio));
            v.strikes = 0;
            v.good_windows = 0;
            // Each drop-out doubles the run of good windows needed to return: 1, 2, 4, 8, then 16
            // at most. A mix that keeps failing therefore switches less and less often.
            v.windows_needed = v.windows_needed * 2 > 16 ? 16 : v.windows_needed * 2;
            ++v.degrade_events;
        }
    } else if (good) {
        if (++v.good_windows >= v.windows_needed) {
            v.active = true;
            v.strikes = 0;
        }
    } else {
        // The good windows must be consecutive, so one bad window restarts the count.
        v.good_windows = 0;
    }
    v.low_corr = ratio_ok && corr < 0.5f && !good;
}

}  // namespace

void shadow_verifier_init(void* verifier)
{
    Verifier& v = *static_cast<Verifier*>(verifier);
    std::memset(&v, 0, sizeof v);
    v.gain = 1.0f;
    v.windows_needed = 1;
}

// Takes one stereo frame of each mix, scaled to about -1..1. Returns 1 while the shadow mix may be
// used and 2 while it may not; the answer can change only on the frame that completes a window.
int shadow_verifier_judge(void* verifier, float cl, float cr, float sl, float sr)
{
    Verifier& v = *static_cast<Verifier*>(verifier);
    const float x[4] = {cl, cr, sl, sr};
    float* env[4] = {&v.canon_env[0], &v.canon_env[1], &v.shadow_env[0], &v.shadow_env[1]};
    // One-pole follower of the absolute value: each frame closes 0.75% of the gap, which smooths
    // over roughly 133 frames.
    for (int i = 0; i < 4; ++i)
        *env[i] += (std::fabs(x[i]) - *env[i]) * 0.0075f;
    if (++v.samples < kRecordFrames)
        return v.active ? 1 : 2;
    v.samples = 0;
    v.canon_rec[v.records][0] = v.canon_env[0];
    v.canon_rec[v.records][1] = v.canon_env[1];
    v.shadow_rec[v.records][0] = v.shadow_env[0];
    v.shadow_rec[v.records][1] = v.shadow_env[1];
    if (++v.records == kWindowRecords) {
        analyse_window(v);
        v.records = 0;
    }
    return v.active ? 1 : 2;
}

float shadow_gain() { return s_ver.gain; }

}  // namespace velmora::spu

using namespace velmora::spu;

extern "C" void spu_shadow_set_enabled(int on)
{
    s_configured = on ? 1 : 0;
    // Drops the cached answer so the next spu_shadow_enabled call works it out again.
    s_effective = -1;
}

extern "C" int spu_shadow_enabled(void)
{
    if (s_effective < 0) {
        const char* env = std::getenv("PSX_AUDIO_SHADOW");
        if (env)
            s_effective = (env[0] && std::strchr("OTYoty1", env[0])) ? 1 : 0;
        else
            s_effective = s_configured;
    }
    return s_effective;
}

extern "C" void spu_shadow_reset(void)
{
    shadow_verifier_init(&s_ver);
    std::memset(&s_info, 0, sizeof s_info);
    s_info.ran = uint32_t(spu_shadow_enabled());
    s_info.gain = 1.0f;
    s_shadow_tap_frame = 0;
    s_shadow_tap_on = false;
}

extern "C" void spu_shadow_process(int16_t* frames, int count)
{
    if (!s_shadow_tap_on || count <= 0)
        return;
    // Frames beyond the captured ones are neither judged nor replaced.
    const uint32_t n = std::min(s_shadow_tap_frame, uint32_t(count));
    for (uint32_t f = 0; f < n; ++f) {
        const ShadowFrame& t = s_shadow_tap[f];
        float l = 0, r = 0;
        if (t.spu_enabled) {
            for (const ShadowVoice& e : t.voices) {
                if (!e.valid)
                    continue;
                // Scales match the integer mixer: 32768 is full envelope, and 16384 is unity for
                // voice and main volumes.
                const float v = cubic(e) * (float(e.env_level) / 32768.0f);
                l += v * float(e.vol_l) / 16384.0f;
                r += v * float(e.vol_r) / 16384.0f;
            }
            l *= float(t.main_l) / 16384.0f * s_ver.gain;
            r *= float(t.main_r) / 16384.0f * s_ver.gain;
        }
        s_shadow_l[f] = l;
        s_shadow_r[f] = r;
    }
    const bool was_active = s_ver.active;
    // Judging comes before any replacement, because frames must still hold the canonical mix here.
    // Otherwise the shadow would be compared with itself.
    for (uint32_t f = 0; f < n; ++f)
        shadow_verifier_judge(&s_ver, frames[2 * f] / 32768.0f, frames[2 * f + 1] / 32768.0f,
                              s_shadow_l[f] / 32768.0f, s_shadow_r[f] / 32768.0f);
    s_info.ran = 1;
    s_info.active = s_ver.active;
    s_info.degrade_events = s_ver.degrade_events;
    s_info.last_corr = s_ver.last_corr;
    s_info.last_ratio = s_ver.last_ratio;
    s_info.gain = s_ver.gain;
    // Reported once per drop-out: the text is copied to s_info, where it stays, and then cleared
    // in the verifier.
    if (was_active && !s_ver.active && s_ver.reason[0]) {
        std::memcpy(s_info.reason, s_ver.reason, sizeof s_info.reason);
        std::fprintf(stderr, "[spu_shadow] DEGRADED: reverting to canon SPU mix \xE2\x80\x94 %s\n", s_ver.reason);
        s_ver.reason[0] = 0;
    }
    // The final verdict applies to the whole block, including frames ahead of the one that changed
    // it.
    if (s_ver.active)
        for (uint32_t f = 0; f < n; ++f) {
            // Limiting the float first keeps lround and the int32 cast in range; clamp16 then does
            // the actual saturation.
            frames[2 * f] = clamp16(int32_t(std::lround(std::fmax(-40000.0f, std::fmin(40000.0f, s_shadow_l[f])))));
            frames[2 * f + 1] = clamp16(int32_t(std::lround(std::fmax(-40000.0f, std::fmin(40000.0f, s_shadow_r[f])))));
        }
}

extern "C" const void* spu_shadow_tap_buffer(void) { return s_shadow_tap; }
extern "C" uint32_t spu_shadow_tap_count(void) { return s_shadow_tap_frame; }
extern "C" void spu_shadow_get_info(void* dst)
{
    if (dst)
        std::memcpy(dst, &s_info, sizeof s_info);
}
