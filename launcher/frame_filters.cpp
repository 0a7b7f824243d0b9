// Frame blend and flash guard: plain CPU passes over a finished frame, in place. Rows are addressed
// through the byte stride and pixels are loaded with memcpy, so any stride of at least width x 4 is
// fine (the bytes between rows are never touched).
#include "launcher/frame_filters.h"

#include <cstdlib>
#include <cstring>
#include <cstdint>

namespace {

inline uint32_t load_px(const unsigned char* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline void store_px(unsigned char* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Floor average of each of the four bytes, with no carry from one byte into the next.
inline uint32_t average_px(uint32_t a, uint32_t b) { return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7Fu); }

inline unsigned char* row_at(uint32_t* pixels, size_t stride, int32_t y)
{
    return reinterpret_cast<unsigned char*>(pixels) + size_t(y) * stride;
}

bool frame_ok(const void* pixels, int32_t width, int32_t height, size_t stride)
{
    return pixels && width > 0 && height > 0 && stride / 4 >= size_t(width);
}

// Makes room for a width x height packed frame; false (buffer unchanged) on overflow or no memory.
bool ensure_capacity(uint32_t** buf, size_t* capacity, int32_t width, int32_t height)
{
    const size_t need = size_t(width) * size_t(height);
    if (need <= *capacity && *buf)
        return true;
    if (need > SIZE_MAX / 4)
        return false;
    auto* grown = static_cast<uint32_t*>(std::malloc(need * 4));
    if (!grown)
        return false;
    std::free(*buf);
    *buf = grown;
    *capacity = need;
    return true;
}

void copy_in(uint32_t* buf, uint32_t* pixels, int32_t width, int32_t height, size_t stride)
{
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(buf + size_t(y) * size_t(width), row_at(pixels, stride, y), size_t(width) * 4);
}

// Blends one row in place; with swap the stored row becomes the frame's unblended pixels.
template <bool Swap>
void blend_row(uint32_t* __restrict stored, unsigned char* __restrict row, int32_t width)
{
    for (int32_t x = 0; x < width; ++x) {
        const uint32_t cur = load_px(row + size_t(x) * 4);
        store_px(row + size_t(x) * 4, average_px(cur, stored[x]));
        if constexpr (Swap)
            stored[x] = cur;
    }
}

void blend_rows(uint32_t* buf, uint32_t* pixels, int32_t width, int32_t height, size_t stride, bool swap)
{
    for (int32_t y = 0; y < height; ++y) {
        uint32_t* stored = buf + size_t(y) * size_t(width);
        if (swap)
            blend_row<true>(stored, row_at(pixels, stride, y), width);
        else
            blend_row<false>(stored, row_at(pixels, stride, y), width);
    }
}

int blend_frame(RecompFrameBlend* s, uint32_t* pixels, int32_t width, int32_t height, size_t stride, int holding)
{
    if (!s || !frame_ok(pixels, width, height, stride))
        return 0;
    if (s->width != width || s->height != height || !s->prev) {
        if (!ensure_capacity(&s->prev, &s->capacity, width, height))
            return 0;
        s->width = width;
        s->height = height;
        s->has_prev = 0;
    }
    if (holding) {
        if (!s->has_prev)
            return 0;
        blend_rows(s->prev, pixels, width, height, stride, false);
        return 1;
    }
    const int result = s->has_prev;
    if (s->has_prev)
        blend_rows(s->prev, pixels, width, height, stride, true);
    else
        copy_in(s->prev, pixels, width, height, stride);
    s->has_prev = 1;
    return result;
}

constexpr int32_t kFlashHoldFrames = 45;
constexpr int32_t kLimitedRunAllowance = 2;  // limited frames a plain scene cut may take

// Channel means over every 4th pixel (columns 0, 4, 8 ...) of every 2nd row (rows 0, 2, 4 ...).
uint64_t samples_of(int32_t width, int32_t height) { return (uint64_t(width) + 3) / 4 * ((uint64_t(height) + 1) / 2); }

void add_row_samples(const unsigned char* row, int32_t width, uint64_t sum[3])
{
    uint64_t r = 0, g = 0, b = 0;
    for (int32_t x = 0; x < width; x += 4) {
        const unsigned char* p = row + size_t(x) * 4;
        r += p[0];
        g += p[1];
        b += p[2];
    }
    sum[0] += r;
    sum[1] += g;
    sum[2] += b;
}

void means_of(const uint64_t sum[3], int32_t width, int32_t height, int32_t out[3])
{
    const uint64_t count = samples_of(width, height);
    for (int c = 0; c < 3; ++c)
        out[c] = int32_t(sum[c] / count);
}

void channel_means(uint32_t* pixels, int32_t width, int32_t height, size_t stride, int32_t out[3])
{
    uint64_t sum[3] = {0, 0, 0};
    for (int32_t y = 0; y < height; y += 2)
        add_row_samples(row_at(pixels, stride, y), width, sum);
    means_of(sum, width, height, out);
}

// out = prev + floor(factor x (in - prev) / 256) per colour channel, alpha from the frame; the
// result goes to both the frame and the stored output. Since 256 x prev is a multiple of 256 that is
// ((256 - factor) x prev + factor x in) >> 8 exactly, the floor of negative differences included,
// and both products stay below 65536, so the byte loop runs in 16-bit lanes. Built for AVX2 and for
// the baseline, picked when the program loads: the limited frame is the costly one.
__attribute__((target_clones("avx2", "default"))) void limit_row(uint32_t* __restrict stored,
                                                                  unsigned char* __restrict row, size_t width,
                                                                  uint16_t keep, uint16_t take)
{
    auto* out = reinterpret_cast<unsigned char*>(stored);
    for (size_t i = 0; i < width * 4; ++i)
        out[i] = uint8_t((keep * uint16_t(out[i]) + take * uint16_t(row[i])) >> 8);
    for (size_t x = 0; x < width; ++x) {
        const uint32_t v = (stored[x] & 0x00FFFFFFu) | (load_px(row + x * 4) & 0xFF000000u);
        stored[x] = v;
        store_px(row + x * 4, v);
    }
}

// Also leaves the means of the limited frame in out_mean, summed while each row is still in cache.
void limit_rows(uint32_t* buf, uint32_t* pixels, int32_t width, int32_t height, size_t stride, int32_t factor,
                int32_t out_mean[3])
{
    uint64_t sum[3] = {0, 0, 0};
    for (int32_t y = 0; y < height; ++y) {
        uint32_t* stored = buf + size_t(y) * size_t(width);
        limit_row(stored, row_at(pixels, stride, y), size_t(width), uint16_t(256 - factor), uint16_t(factor));
        if (y % 2 == 0)
            add_row_samples(reinterpret_cast<const unsigned char*>(stored), width, sum);
    }
    means_of(sum, width, height, out_mean);
}

int max_abs_diff(const int32_t a[3], const int32_t b[3])
{
    int32_t best = 0;
    for (int c = 0; c < 3; ++c) {
        const int32_t d = a[c] > b[c] ? a[c] - b[c] : b[c] - a[c];
        if (d > best)
            best = d;
    }
    return best;
}

}  // namespace

extern "C" {

RecompFrameBlend* recomp_frame_blend_create(void)
{
    return static_cast<RecompFrameBlend*>(std::calloc(1, sizeof(RecompFrameBlend)));
}

void recomp_frame_blend_destroy(RecompFrameBlend* state)
{
    if (!state)
        return;
    std::free(state->prev);
    std::free(state);
}

void recomp_frame_blend_reset(RecompFrameBlend* state)
{
    if (state)
        state->has_prev = 0;
}

int recomp_frame_blend_apply(RecompFrameBlend* state, uint32_t* pixels, int32_t width, int32_t height, size_t stride)
{
    return blend_frame(state, pixels, width, height, stride, 0);
}

int recomp_frame_blend_apply_holding(RecompFrameBlend* state, uint32_t* pixels, int32_t width, int32_t height,
                                     size_t stride)
{
    return blend_frame(state, pixels, width, height, stride, 1);
}

RecompFlashGuard* recomp_flash_guard_create(void)
{
    auto* s = static_cast<RecompFlashGuard*>(std::calloc(1, sizeof(RecompFlashGuard)));
    if (s)
        s->limit = 12;
    return s;
}

void recomp_flash_guard_destroy(RecompFlashGuard* state)
{
    if (!state)
        return;
    std::free(state->prev);
    std::free(state);
}

void recomp_flash_guard_reset(RecompFlashGuard* state)
{
    if (!state)
        return;
    state->has_prev = 0;
    state->limited_run = 0;
    state->last_direction = 0;
    state->hold = 0;
}

void recomp_flash_guard_set_limit(RecompFlashGuard* state, int32_t limit)
{
    if (state)
        state->limit = limit < 0 ? 0 : limit > 255 ? 255 : limit;
}

int32_t recomp_flash_guard_get_limit(const RecompFlashGuard* state) { return state ? state->limit : 0; }

int recomp_flash_guard_apply(RecompFlashGuard* s, uint32_t* pixels, int32_t width, int32_t height, size_t stride)
{
    if (!s || !frame_ok(pixels, width, height, stride) || s->limit <= 0)
        return 0;
    if (s->width != width || s->height != height || !s->prev) {
        if (!ensure_capacity(&s->prev, &s->capacity, width, height))
            return 0;
        s->width = width;
        s->height = height;
        recomp_flash_guard_reset(s);
    }
    s->frames += 1;
    int32_t m[3];
    channel_means(pixels, width, height, stride, m);

    // A flash: two large changes of the input's average in opposite directions.
    if (s->has_prev) {
        const int32_t change = max_abs_diff(m, s->in_mean);
        const int32_t total = (m[0] - s->in_mean[0]) + (m[1] - s->in_mean[1]) + (m[2] - s->in_mean[2]);
        if (change > s->max_change)
            s->max_change = change;
        if (change >= s->limit && total != 0) {
            const int32_t direction = total > 0 ? 1 : -1;
            if (s->last_direction != 0 && s->last_direction != direction) {
                if (s->hold <= 0)
                    s->flashes += 1;
                s->hold = kFlashHoldFrames;
            }
            s->last_direction = direction;
        }
    }
    // The frame that starts a hold already counts as one of its frames.
    if (s->hold > 0)
        s->hold -= 1;
    std::memcpy(s->in_mean, m, sizeof m);

    if (!s->has_prev) {
        copy_in(s->prev, pixels, width, height, stride);
        std::memcpy(s->out_mean, m, sizeof m);
        s->has_prev = 1;
        s->limited_run = 0;
        return 0;
    }
    const int32_t out_change = max_abs_diff(m, s->out_mean);
    if (out_change <= s->limit || (s->limited_run >= kLimitedRunAllowance && s->hold <= 0)) {
        s->limited_run = 0;
        copy_in(s->prev, pixels, width, height, stride);
        std::memcpy(s->out_mean, m, sizeof m);
        return 0;
    }
    int32_t factor = s->limit * 256 / out_change;
    factor = factor < 1 ? 1 : factor > 255 ? 255 : factor;
    limit_rows(s->prev, pixels, width, height, stride, factor, s->out_mean);
    s->limited_run += 1;
    s->limited_frames += 1;
    return 1;
}

void recomp_flash_guard_get_stats(const RecompFlashGuard* state, RecompFlashGuardStats* out)
{
    if (!out)
        return;
    std::memset(out, 0, sizeof *out);
    if (!state)
        return;
    out->frames = state->frames;
    out->limited_frames = state->limited_frames;
    out->flashes = state->flashes;
    out->max_change = state->max_change;
    out->holding = state->hold > 0 ? 1 : 0;
}

}  // extern "C"
