// The display description: where the visible frame lies in VRAM and how it sits in the output.
#include <algorithm>

#include "gpu_state.h"
#include "psx/gpu.h"

namespace {

constexpr uint32_t kMaxWidth = 640;
// Video clock cycles per pixel and the width shown without a horizontal range, by hres1.
constexpr uint32_t kClockDivisor[4] = {10, 8, 5, 4};
constexpr uint32_t kDefaultWidth[4] = {256, 320, 512, 640};
constexpr uint32_t kDivisor368 = 7, kDefaultWidth368 = 368;
// Scanlines: first visible line, last line limit, full frame; and the line sum of a centred
// picture (first + last of the standard range).
struct VideoLines {
    int first, limit, frame, centre_sum;
};
constexpr VideoLines kNtsc = {16, 256, 240, 272};
constexpr VideoLines kPal = {20, 308, 288, 326};
constexpr int kEmptyRangeHeight = 240;

uint32_t display_width()
{
    const uint32_t divisor = hres2 ? kDivisor368 : kClockDivisor[hres1 & 3];
    uint32_t width = hres2 ? kDefaultWidth368 : kDefaultWidth[hres1 & 3];
    const uint32_t x1 = uint32_t(h_display_x1), x2 = uint32_t(h_display_x2);
    if (x2 > x1) {
        width = (((x2 - x1) / divisor) + 2) & ~3u;
        if (width == 0)
            width = 4;
    }
    return std::min(width, kMaxWidth);
}

}  // namespace

extern "C" void gpu_get_display_info(GpuDisplayInfo* out)
{
    out->display_x = uint32_t(display_area_x);
    out->display_y = uint32_t(display_area_y);
    out->depth24 = uint32_t(display_depth & 1);
    out->disabled = uint32_t(display_disabled & 1);
    out->width = display_width();

    const VideoLines& v = video_mode ? kPal : kNtsc;
    const int y1 = v_display_y1, y2 = v_display_y2;
    int height = 0, frame = v.frame, top = 0, skip = 0;
    int16_t offset = 0;
    if (y2 <= y1) {
        height = frame = kEmptyRangeHeight;
    } else {
        const int start = std::max(y1, v.first);
        const int end = std::min(std::max(y2, v.first), v.limit);
        if (end > start) {
            height = end - start;
            top = start - v.first;
            skip = y1 < v.first ? v.first - y1 : 0;
            offset = int16_t(int16_t(end + start - v.centre_sum) / 2);
        }
    }
    if (vres) {
        height *= 2;
        frame *= 2;
        top *= 2;
        skip *= 2;
        offset = int16_t(uint16_t(offset) << 1);
    }
    if (!out->depth24) {
        out->height = uint32_t(std::min(height, 512));
        out->frame_height = out->height;
        out->frame_top = 0;
        out->skip_rows = 0;
    } else {
        out->frame_height = uint32_t(frame);
        out->frame_top = uint32_t(std::min(top, frame));
        out->height = top < frame ? uint32_t(std::min(height, frame - int(out->frame_top))) : 0;
        out->skip_rows = uint32_t(skip);
    }
    out->screen_offset_y = offset;
}
