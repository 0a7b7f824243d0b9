// The CD-audio input ring the drive pushes into, and the output ring the host audio output drains.
#include "spu_internal.h"

#include "psx/audio_trace.h"
#include "psx/cycles.h"

#include <algorithm>
#include <bit>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "ring images copy frames as stored");

extern "C" {
int g_spu_cd_restored = 0;
}

namespace velmora::spu {

namespace {

constexpr uint32_t kCdFrames = SPU_CD_RING_FRAMES;
constexpr uint32_t kOutFrames = SPU_OUT_RING_FRAMES;
constexpr uint32_t kOutMask = kOutFrames - 1;
static_assert((kOutFrames & kOutMask) == 0, "output ring size is a power of two");

int16_t cd_ring[kCdFrames * 2];
// The read and write positions are equal both when the ring is empty and when it is full; only the
// count tells the two apart.
uint32_t cd_read_pos = 0, cd_write_pos = 0, cd_frame_count = 0;
uint64_t cd_push_frames = 0, cd_overflow_frames = 0, cd_underflow_frames = 0;

int16_t s_out[kOutFrames * 2];
uint32_t s_out_head = 0, s_out_count = 0;
uint64_t s_out_drops = 0;

int (*s_gate)(void) = nullptr;

// Zeroes the statistics too, so empty pops are not counted as underflows until the next push.
void cd_clear()
{
    std::memset(cd_ring, 0, sizeof cd_ring);
    cd_read_pos = cd_write_pos = cd_frame_count = 0;
    cd_push_frames = cd_overflow_frames = cd_underflow_frames = 0;
}

}  // namespace

// The mixer pops for each frame it finishes even with CD audio disabled, so muted audio still
// drains in time. On an empty ring the outputs are left untouched; the caller presets them to
// zero.
bool cd_ring_pop(int16_t* l, int16_t* r, bool cd_enabled)
{
    if (cd_frame_count == 0) {
        if (cd_enabled && cd_push_frames > 0)
            ++cd_underflow_frames;
        return false;
    }
    *l = cd_ring[2 * cd_read_pos];
    *r = cd_ring[2 * cd_read_pos + 1];
    cd_read_pos = cd_read_pos + 1 == kCdFrames ? 0 : cd_read_pos + 1;
    --cd_frame_count;
    return true;
}

// When the ring is full the oldest frame gives way, which keeps the newest audio. The write slot
// follows from head and count: in a ring of 8, head 6 and count 3 give slot 1.
void output_push(const int16_t* frames, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        if (s_out_count == kOutFrames) {
            s_out_head = (s_out_head + 1) & kOutMask;
            --s_out_count;
            ++s_out_drops;
        }
        const uint32_t at = (s_out_head + s_out_count) & kOutMask;
        s_out[2 * at] = frames[2 * i];
        s_out[2 * at + 1] = frames[2 * i + 1];
        ++s_out_count;
    }
}

// Without a gate the output counts as open. A closed gate only makes spu_catch_up skip
// output_push; rendering goes on, so guest-visible state still advances.
int output_gate_closed() { return s_gate ? s_gate() : 0; }

// Old output samples stay in memory but are unreachable with a count of zero. The installed gate
// is kept.
void rings_reset()
{
    cd_clear();
    s_out_head = s_out_count = 0;
    s_out_drops = 0;
    g_spu.transfer_addr = 0;
}

uint64_t cd_queued() { return cd_frame_count; }
uint64_t cd_pushed() { return cd_push_frames; }
uint64_t cd_overflow() { return cd_overflow_frames; }
uint64_t cd_underflow() { return cd_underflow_frames; }

}  // namespace velmora::spu

using namespace velmora::spu;

extern "C" void spu_cd_audio_push(const int16_t* frames, int count)
{
    // Frames already due are mixed from the ring as it was before this push.
    spu_catch_up();
    if (!frames || count <= 0)
        return;
    uint32_t n = uint32_t(count);
    // A push larger than the whole ring keeps only its newest frames; the skipped ones count as
    // overflow, not as pushed.
    if (n > kCdFrames) {
        cd_overflow_frames += n - kCdFrames;
        frames += 2 * size_t(n - kCdFrames);
        n = kCdFrames;
    }
    // Makes room by dropping the oldest frames: with capacity 100, 90 queued and 20 arriving, 10
    // go. As n is at most the capacity, the drop never exceeds the queued count.
    if (cd_frame_count + n > kCdFrames) {
        const uint32_t drop = cd_frame_count + n - kCdFrames;
        cd_read_pos = (cd_read_pos + drop) % kCdFrames;
        cd_frame_count -= drop;
        cd_overflow_frames += drop;
    }
    uint32_t done = 0;
    while (done < n) {
        // Copies up to the end of the ring, then from its start, so at most two passes: capacity
        // 100, position 95 and 20 frames give runs of 5 and 15.
        const uint32_t run = std::min(n - done, kCdFrames - cd_write_pos);
        std::memcpy(&cd_ring[2 * cd_write_pos], frames + 2 * size_t(done), run * 2 * sizeof(int16_t));
        cd_write_pos = (cd_write_pos + run) % kCdFrames;
        done += run;
    }
    cd_frame_count += n;
    cd_push_frames += n;
    audio_trace_pcm(AUDIO_TAP_CD_IN, frames, int(n));
    audio_trace_event(AUDIO_EV_CD_PUSH, int32_t(psx_get_cycle_count()), cd_frame_count);
}

extern "C" void spu_cd_audio_reset(void) { cd_clear(); }

extern "C" void spu_set_output_gate(int (*gate)(void)) { s_gate = gate; }
extern "C" uint32_t spu_output_available(void) { return s_out_count; }

// Returns the number of frames copied, which may be less than asked; the rest of dst is not
// filled.
extern "C" uint32_t spu_output_pop(int16_t* dst, uint32_t max_frames)
{
    if (!dst)
        return 0;
    const uint32_t n = std::min(max_frames, s_out_count);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t at = (s_out_head + i) & kOutMask;
        dst[2 * i] = s_out[2 * at];
        dst[2 * i + 1] = s_out[2 * at + 1];
    }
    s_out_head = (s_out_head + n) & kOutMask;
    s_out_count -= n;
    return n;
}

// Discards the oldest frames without copying them. The clamp keeps the count from wrapping below
// zero, and these frames are not added to the overflow drops.
extern "C" void spu_output_drop(uint32_t frames)
{
    const uint32_t n = std::min(frames, s_out_count);
    s_out_head = (s_out_head + n) & kOutMask;
    s_out_count -= n;
}

extern "C" void spu_output_flush(void)
{
    s_out_head = 0;
    s_out_count = 0;
}

extern "C" uint64_t spu_output_overflow_drops(void) { return s_out_drops; }

// A 4-byte count plus 4 bytes per stereo frame, so 3 queued frames take 16 bytes. The size changes
// with every push or pop, so it holds for spu_cd_snapshot_write only while the queue stays the
// same.
extern "C" uint32_t spu_cd_snapshot_bytes(void) { return 4 + 4 * cd_frame_count; }

extern "C" void spu_cd_snapshot_write(uint8_t* dst)
{
    if (!dst)
        return;
    std::memcpy(dst, &cd_frame_count, 4);
    // Oldest first: from the read position to the end of the ring, then from its start.
    const uint32_t first = std::min(cd_frame_count, kCdFrames - cd_read_pos);
    std::memcpy(dst + 4, &cd_ring[2 * cd_read_pos], size_t(first) * 4);
    std::memcpy(dst + 4 + size_t(first) * 4, cd_ring, size_t(cd_frame_count - first) * 4);
}

// Accepts only an exact size: a count of 3 needs 16 bytes, neither more nor fewer.
extern "C" int spu_cd_snapshot_validate(const uint8_t* src, uint32_t size)
{
    if (!src || size < 4)
        return 0;
    uint32_t count;
    std::memcpy(&count, src, 4);
    return count <= kCdFrames && uint64_t(size) == 4 + 4 * uint64_t(count) ? 1 : 0;
}

extern "C" int spu_cd_snapshot_read(const uint8_t* src, uint32_t size)
{
    // Checked before anything changes, so a rejected image leaves the queue as it was.
    if (!spu_cd_snapshot_validate(src, size))
        return 0;
    uint32_t count;
    std::memcpy(&count, src, 4);
    std::memcpy(cd_ring, src + 4, size_t(count) * 4);
    cd_read_pos = 0;
    // A full ring wraps the write position to 0, since kCdFrames itself would index past the end.
    cd_write_pos = count == kCdFrames ? 0 : count;
    cd_frame_count = count;
    g_spu_cd_restored = 1;
    return 1;
}
