// Adaptive resampling ring. The producer (the emulation thread's pump) and the consumer (the audio
// callback) never run at once: the caller holds the device lock around both, so the ring itself
// has no synchronisation.
#include "psx/rab.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

static_assert(sizeof(RabStats) == 48, "ring statistics layout");

namespace {

constexpr double kGainRampSeconds = 0.003;
constexpr double kMinPullMs = 0.1, kMaxPullMs = 100.0;

double blackman(double t)  // t in -1..1
{
    if (std::fabs(t) >= 1.0)
        return 0.0;
    const double a = std::numbers::pi * (t + 1.0);
    return 0.42 - 0.5 * std::cos(a) + 0.08 * std::cos(2.0 * a);
}

void build_table(float* table, int taps, int phases, int half, double cutoff)
{
    for (int p = 0; p < phases; ++p) {
        float* row = table + size_t(p) * size_t(taps);
        double sum = 0.0;
        for (int j = 0; j < taps; ++j) {
            const double x = double(j - half + 1) - double(p) / double(phases);
            const double xc = x * cutoff;
            const double h = std::fabs(xc) < 1e-9 ? cutoff : cutoff * std::sin(std::numbers::pi * xc) / (std::numbers::pi * xc);
            const double c = blackman(x / half) * h;
            row[j] = float(c);
            sum += c;
        }
        if (sum > 1e-12)
            for (int j = 0; j < taps; ++j)
                row[j] = float(row[j] / sum);
    }
}

typedef float v4f __attribute__((vector_size(16), aligned(4)));
typedef int v4i __attribute__((vector_size(16)));

// Stereo filter: four frames' worth of interleaved samples against each coefficient pair per step.
void dot_stereo(const float* coef, const float* win, int taps, float* out)
{
    v4f acc0 = {0, 0, 0, 0}, acc1 = {0, 0, 0, 0};  // two chains: the adds overlap
    int k = 0;
    for (; k + 4 <= taps; k += 4) {
        v4f c;
        __builtin_memcpy(&c, coef + k, sizeof c);
        v4f lo, hi;
        __builtin_memcpy(&lo, win + 2 * k, sizeof lo);
        __builtin_memcpy(&hi, win + 2 * k + 4, sizeof hi);
        acc0 += lo * __builtin_shuffle(c, v4i{0, 0, 1, 1});
        acc1 += hi * __builtin_shuffle(c, v4i{2, 2, 3, 3});
    }
    const v4f acc = acc0 + acc1;
    float l = acc[0] + acc[2], r = acc[1] + acc[3];
    for (; k < taps; ++k) {
        l += coef[k] * win[2 * k];
        r += coef[k] * win[2 * k + 1];
    }
    out[0] = l;
    out[1] = r;
}

float dot_mono(const float* coef, const float* win, int taps)
{
    v4f acc = {0, 0, 0, 0};
    int k = 0;
    for (; k + 4 <= taps; k += 4) {
        v4f c, x;
        __builtin_memcpy(&c, coef + k, sizeof c);
        __builtin_memcpy(&x, win + k, sizeof x);
        acc += c * x;
    }
    float sum = acc[0] + acc[1] + acc[2] + acc[3];
    for (; k < taps; ++k)
        sum += coef[k] * win[k];
    return sum;
}

int16_t to_i16(double v)
{
    const double x = std::clamp(v * 32768.0, -32768.0, 32767.0);
#if defined(__SSE2__)
    return int16_t(_mm_cvtsd_si32(_mm_set_sd(x)));  // round to nearest, as lrint, without the call
#else
    return int16_t(std::lrint(x));
#endif
}

}  // namespace

extern "C" void rab_config_defaults(RabConfig* cfg)
{
    if (!cfg)
        return;
    *cfg = RabConfig{2, 48000.0, 48000.0, 32, 32, 180.0, 280.0, 0.02, 0.0, 0.005, 75.0, 0.75, 1.0, 12.0, 235.0};
}

extern "C" int rab_init(RabRing* ring, const RabConfig* cfg)
{
    if (!ring || !cfg)
        return RAB_ERR_NULL;
    if (cfg->channels != 1 && cfg->channels != 2)
        return RAB_ERR_CHANNELS;
    if (cfg->taps < 4 || (cfg->taps & 1))
        return RAB_ERR_TAPS;
    if (cfg->phases < 16)
        return RAB_ERR_PHASES;
    if (!(cfg->in_rate > 0.0) || !(cfg->out_rate > 0.0))
        return RAB_ERR_RATE;

    std::memset(ring, 0, sizeof *ring);
    ring->cfg = *cfg;
    ring->half = cfg->taps / 2;
    const size_t table_len = size_t(cfg->taps) * size_t(cfg->phases);
    ring->table = static_cast<float*>(std::calloc(table_len, sizeof(float)));
    if (!ring->table)
        return RAB_ERR_TABLE_ALLOC;
    // Downsampling moves the cutoff below the output's Nyquist frequency.
    const double cutoff = cfg->out_rate < cfg->in_rate ? 0.92 * cfg->out_rate / cfg->in_rate : 0.92;
    build_table(ring->table, cfg->taps, cfg->phases, ring->half, cutoff);

    const double hold_ms = std::max(cfg->target_ms + 40.0, cfg->max_ms);
    ring->capacity = int64_t(std::floor(hold_ms * cfg->in_rate / 1000.0)) + cfg->taps + 2;
    // The first `taps` frames are mirrored past the end, so every filter window is contiguous.
    ring->ring = static_cast<float*>(
        std::calloc(size_t(ring->capacity + cfg->taps) * size_t(cfg->channels), sizeof(float)));
    if (!ring->ring) {
        std::free(ring->table);
        ring->table = nullptr;
        return RAB_ERR_RING_ALLOC;
    }
    ring->read_pos = double(ring->half - 1);
    ring->step = cfg->in_rate / cfg->out_rate;
    return 0;
}

extern "C" void rab_free(RabRing* ring)
{
    if (!ring)
        return;
    std::free(ring->table);
    std::free(ring->ring);
    ring->table = nullptr;
    ring->ring = nullptr;
    ring->capacity = 0;
}

extern "C" double rab_fill_ms(const RabRing* ring)
{
    if (!ring || !ring->ring)
        return 0.0;
    const double frames = std::max(0.0, double(ring->write_pos) - ring->read_pos);
    return frames * 1000.0 / ring->cfg.in_rate;
}

namespace {

// n interleaved frames into the ring from slot `at` on, the first `taps` slots mirrored past the
// end.
void store_frames(RabRing* ring, int64_t at, const int16_t* frames, int64_t n)
{
    const size_t ch = size_t(ring->cfg.channels);
    const int64_t cap = ring->capacity, taps = ring->cfg.taps;
    while (n > 0) {
        const int64_t run = std::min(n, cap - at);
        float* dst = ring->ring + size_t(at) * ch;
        const size_t values = size_t(run) * ch;
        size_t k = 0;
#if defined(__SSE2__)
        // Scaling by a power of two is exact: the product is the quotient the loop below makes.
        const __m128 unit = _mm_set1_ps(1.0f / 32768.0f);
        for (; k + 8 <= values; k += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frames + k));
            const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
            const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
            _mm_storeu_ps(dst + k, _mm_mul_ps(_mm_cvtepi32_ps(lo), unit));
            _mm_storeu_ps(dst + k + 4, _mm_mul_ps(_mm_cvtepi32_ps(hi), unit));
        }
#endif
        for (; k < values; ++k)
            dst[k] = float(frames[k]) / 32768.0f;
        if (at < taps)
            std::memcpy(ring->ring + size_t(cap + at) * ch, dst,
                        size_t(std::min(run, taps - at)) * ch * sizeof(float));
        frames += values;
        n -= run;
        at = 0;
    }
}

}  // namespace

extern "C" int rab_push(RabRing* ring, const int16_t* frames, int count)
{
    if (!ring || !ring->ring || !frames || count <= 0)
        return 0;
    const double full = double(ring->capacity - 1);
    const uint64_t w = ring->write_pos;
    const double r = ring->read_pos;
    const auto fills = [&](int64_t i) { return double(w + uint64_t(i)) - r >= full; };
    store_frames(ring, int64_t(w % uint64_t(ring->capacity)), frames, count);
    ring->write_pos = w + uint64_t(count);
    ring->stats.frames_pushed += uint64_t(count);
    // The fill only grows while nothing is dropped, so when the last frame finds room every frame
    // does; otherwise the first frame that fills the ring is found by halving.
    if (!fills(count - 1))
        return count;
    int64_t lo = 0, hi = count - 1;
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (fills(mid))
            hi = mid;
        else
            lo = mid + 1;
    }
    const int64_t drops = count - lo;
    // From there each frame drops the oldest. While the (positive) read position stays in one
    // binade below 2^52, adding a whole frame is exact and leaves the fill as it was: every later
    // frame drops too, and the drops add up in one step. Across binades the frames added one by one
    // can round apart from their sum, so each step is made as it comes.
    const double moved = r + double(drops);
    if (r > 0.0 && moved < 0x1p52 && std::ilogb(r) == std::ilogb(moved)) {
        ring->read_pos = moved;
        ring->stats.overflow_frames += uint64_t(drops);
        return count;
    }
    double at = r;
    for (int64_t i = lo; i < count; ++i) {
        if (double(w + uint64_t(i)) - at >= full) {
            at += 1.0;
            ++ring->stats.overflow_frames;
        }
    }
    ring->read_pos = at;
    return count;
}

namespace {

// One servo step for a pull of n frames: returns the new ratio adjustment.
double servo_step(RabRing* r, int n, double fill)
{
    const RabConfig& c = r->cfg;
    const double dt = std::clamp(double(n) * 1000.0 / c.out_rate, kMinPullMs, kMaxPullMs);
    double error = (fill - c.target_ms) / c.target_ms;
    if (fill > c.target_ms - c.deadband_ms && fill < c.target_ms + c.deadband_ms)
        error = 0.0;
    r->smoothed += (error - r->smoothed) * dt / (c.smooth_ms + dt);
    const double u = c.kp * r->smoothed + r->integral;
    // Integrate only while the output is unsaturated or the error would pull it back in.
    if ((u >= -c.max_adjust && u <= c.max_adjust) || (u > c.max_adjust && r->smoothed < 0.0) ||
        (u < -c.max_adjust && r->smoothed > 0.0))
        r->integral = std::clamp(r->integral + c.ki * (dt / 1000.0) * r->smoothed, -c.max_adjust, c.max_adjust);
    const double want = std::clamp(u, -c.max_adjust, c.max_adjust);
    const double max_move = c.slew_pct_per_s / 100.0 * dt / 1000.0;
    r->adjust += std::clamp(want - r->adjust, -max_move, max_move);
    return r->adjust;
}

}  // namespace

extern "C" int rab_pull(RabRing* ring, int16_t* out, int frames)
{
    if (!ring || !ring->ring || !out || frames <= 0)
        return 0;
    RabRing& r = *ring;
    const RabConfig& c = r.cfg;
    const int ch = c.channels;
    const double fill = rab_fill_ms(&r);
    r.stats.fill_ms = fill;
    if (!r.started && fill >= c.target_ms)
        r.started = 1;

    r.stats.adjust = servo_step(&r, frames, fill);
    r.step = (1.0 + r.adjust) * c.in_rate / c.out_rate;
    const double ramp = 1.0 / (kGainRampSeconds * c.out_rate);

    const int half = r.half, taps = c.taps, phases = c.phases;
    const int64_t cap = r.capacity;
    const int64_t written = int64_t(r.write_pos);
    // Ring index of the window's first frame, followed incrementally (no division per frame).
    int64_t first_at = -1, first_prev = 0;
    for (int i = 0; i < frames; ++i) {
        const int64_t base = int64_t(r.read_pos);  // never negative: floor
        double target;
        if (r.started && base + half < written && base - half >= -1) {
            const int phase = std::min(int(double(phases) * (r.read_pos - double(base))), phases - 1);
            const float* coef = r.table + size_t(phase) * size_t(taps);
            const int64_t first = base - half + 1;
            if (first_at < 0 || first - first_prev >= cap)
                first_at = first % cap;
            else
                for (first_at += first - first_prev; first_at >= cap;)
                    first_at -= cap;
            first_prev = first;
            const float* win = r.ring + size_t(first_at) * size_t(ch);
            if (ch == 2)
                dot_stereo(coef, win, taps, r.last);
            else
                r.last[0] = dot_mono(coef, win, taps);
            r.read_pos += r.step;
            target = 1.0;
        } else {
            if (r.started && base + half >= written)
                ++r.stats.underrun_frames;
            target = 0.0;
        }
        if (r.gain < target)
            r.gain = std::min(target, r.gain + ramp);
        else if (r.gain > target)
            r.gain = std::max(target, r.gain - ramp);
        for (int k = 0; k < ch; ++k)
            out[size_t(i) * size_t(ch) + size_t(k)] = to_i16(double(r.last[k]) * r.gain);
    }
    r.stats.frames_pulled += uint64_t(frames);
    return frames;
}

extern "C" void rab_get_stats(const RabRing* ring, RabStats* dst)
{
    if (!ring || !dst)
        return;
    *dst = ring->stats;
}
