/*
 * Records what happened around each present in fixed-size rings that overwrite their oldest
 * entries, and reads them back as structs, JSON text or RGB copies. The present, load and latency
 * rings are indexed by a growing counter: the writer fills a slot and then publishes the new
 * count, and readers work out from that count what is still held. Latency frames must be opened
 * before they are marked, since marks go to the newest one. Thumbnails live in slots with a valid
 * flag, in one pixel block allocated on first use.
 */
#include "psx/present_telemetry.h"

#include <SDL.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "psx/frame_count.h"
#include "psx/gpu_ws_config.h"

namespace {

// Text written into a caller's buffer, never past its size; len counts what the whole text would take.
struct JsonOut {
    char* buf;
    int size;
    int len = 0;
    // Once the buffer is full, formatting goes to a null target of size 0, which writes nothing
    // but still returns the length. So len can pass size, and a result of size or more tells the
    // caller that the text was cut.
    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list ap;
        va_start(ap, fmt);
        const bool room = buf && size > 0 && len < size;
        const int n = std::vsnprintf(room ? buf + len : nullptr, room ? size_t(size - len) : 0, fmt, ap);
        va_end(ap);
        if (n > 0)
            len += n;
    }
    int room() const { return size - len; }
    int done() const
    {
        if (buf && size > 0 && len >= size)
            buf[size - 1] = '\0';
        return len;
    }
};

uint32_t frame_now(void) { return uint32_t(s_frame_count); }

// A sequence ring's rule: record seq is held while it was written and not yet overwritten.
bool seq_held(uint64_t seq, uint64_t total, uint64_t capacity) { return seq < total && total - seq <= capacity; }

// ---- Present ring --------------------------------------------------------------------------------

PresentRingRecord s_pres_ring[PRESENT_RING_SIZE];
// Counts records ever committed, not records held. The slot is the count masked with the size
// minus one, which works only for a power-of-two size.
std::atomic<uint64_t> s_pres_ring_total{0};

// ---- Load transitions ----------------------------------------------------------------------------

LoadTransitionRecord s_load_transitions[LOAD_TRANSITION_RING_SIZE];
std::atomic<uint64_t> s_load_transition_total{0};
// -1 matches no normalized read value, so the first note is recorded whatever its state.
int s_prev_read = -1, s_prev_load = -1, s_prev_turbo = -1;

// ---- Stack profile -------------------------------------------------------------------------------

StackProfileSample g_stack_prof[STACK_PROFILE_SIZE];

struct ThreadStack {
    uintptr_t low = 0, high = 0;
    bool known = false;
};

// Looks up the calling thread's stack bounds once and keeps them in thread-local storage for later
// samples.
ThreadStack current_thread_stack(void)
{
    thread_local ThreadStack t;
    if (!t.known) {
        // Set before the query, so a failed lookup is not repeated; low and high then stay 0 and
        // no address counts as inside.
        t.known = true;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* addr = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
                t.low = uintptr_t(addr);
                // One past the highest byte. Depth is measured down from here, because the stack
                // grows towards lower addresses.
                t.high = uintptr_t(addr) + size;
            }
            pthread_attr_destroy(&attr);
        }
    }
    return t;
}

// ---- Latency ring --------------------------------------------------------------------------------

struct LatencyRecord {
    std::atomic<uint64_t> stamp[4];  // input, paced, swap_begin, swap_end; 0 = not stamped
    // Number of the frame whose stamps the slot holds. Readers compare it with the frame they
    // want, to notice that the slot has been reused.
    std::atomic<uint64_t> seq;
};
LatencyRecord s_latency[LATENCY_RING_SIZE];
std::atomic<uint64_t> s_latency_head{0};
char s_backend[16] = "?";
int s_present_mode = 1;

uint64_t perf_counter(void) { return SDL_GetPerformanceCounter(); }

// ---- Present image ring --------------------------------------------------------------------------

constexpr size_t kImageSlotPixels = size_t(PRESENT_IMAGE_MAX_W) * PRESENT_IMAGE_ROWS;

struct PresentImageSlot {
    int32_t frame_id;
    int32_t sequence;
    uint16_t width;
    uint8_t valid;
    // Points into the shared block at a fixed offset; rows are packed at the image's own width,
    // not at the maximum width.
    uint16_t* pixels;
};
PresentImageSlot s_images[PRESENT_IMAGE_SLOTS];
uint16_t* s_pixels = nullptr;
int s_image_head = 0;
int32_t s_image_sequence = 0;
// -1 means the environment has not been consulted yet; afterwards 0 is off and 1 is on.
int s_image_enabled = -1;
std::atomic<bool> s_image_frozen{false};

// Keeps the top 5, 6 and 5 bits: (255, 128, 8) becomes 31, 32 and 1, packed as 0xFC01.
uint16_t rgb565(unsigned r, unsigned g, unsigned b) { return uint16_t((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)); }

// Claims the next slot in turn, replacing the oldest image once the ring has wrapped. The caller
// must write the pixels and then set valid.
PresentImageSlot& take_image_slot(int frame_id, unsigned width)
{
    PresentImageSlot& s = s_images[s_image_head];
    s_image_head = (s_image_head + 1) % PRESENT_IMAGE_SLOTS;
    // Cleared first so the lookups skip the slot while its pixels are being replaced.
    s.valid = 0;
    s.frame_id = frame_id;
    // Incremented before use, so numbering starts at 1 and 0 can stand for an empty ring.
    s.sequence = ++s_image_sequence;
    s.width = uint16_t(width);
    return s;
}

// Expands one slot into a new malloc buffer of tightly packed RGB bytes, which the caller must
// free. If the allocation fails, the outputs are left untouched.
bool copy_image_rgb(const PresentImageSlot& s, uint8_t** out, int32_t* width, int32_t* height)
{
    const size_t n = size_t(s.width) * PRESENT_IMAGE_ROWS;
    auto* rgb = static_cast<uint8_t*>(std::malloc(n * 3));
    if (!rgb)
        return false;
    for (size_t i = 0; i < n; ++i) {
        const unsigned p = s.pixels[i];
        // The dropped low bits come back as zeros, so 0xFC01 yields (248, 128, 8) and full white
        // reads as (248, 252, 248).
        rgb[i * 3 + 0] = uint8_t((p >> 8) & 0xF8);
        rgb[i * 3 + 1] = uint8_t((p >> 3) & 0xFC);
        rgb[i * 3 + 2] = uint8_t((p << 3) & 0xFF);
    }
    *out = rgb;
    if (width)
        *width = s.width;
    if (height)
        *height = PRESENT_IMAGE_ROWS;
    return true;
}

}  // namespace

extern "C" {

uint32_t g_stack_frame_now = 0;
uint32_t g_stack_used_now_kb = 0;
uint32_t g_stack_used_max_kb = 0;
uint32_t g_stack_prof_seq = 0;

// Fills the next slot from the arguments and the current widescreen debug state, and returns the
// live slot, not a copy. That slot is reused after PRESENT_RING_SIZE further commits. The plain
// load and later store of the total expect one committing thread at a time.
PresentRingRecord* present_ring_commit(uint8_t kind, uint16_t width, uint16_t rows, uint16_t present_w)
{
    WsDebugInfo ws{};
    gpu_ws_get_debug(&ws);
    const uint64_t total = s_pres_ring_total.load(std::memory_order_relaxed);
    PresentRingRecord& r = s_pres_ring[total & (PRESENT_RING_SIZE - 1)];
    const uint32_t frame = frame_now();
    // Subtracted in 64 bits so that a tag frame later than the current one gives a negative
    // distance instead of wrapping.
    const int64_t since_tag = int64_t(frame) - int64_t(ws.last_tag_frame);
    r.frame = frame;
    r.width = width;
    r.rows = rows;
    r.present_w = present_w;
    r.ws_extra = uint16_t(std::clamp<int32_t>(ws.nw_extra, 0, 0xFFFF));
    r.kind = kind;
    r.flags = 0;
    r.ws_game_mode = uint8_t(ws.game_mode);
    r.native43 = uint8_t(ws.present_native_43);
    // A distance outside the 32-bit range, in either direction, is stored as 0x7FFFFFFF.
    r.frames_since_tag = (since_tag > INT32_MAX || since_tag < INT32_MIN) ? 0x7FFFFFFF : int32_t(since_tag);
    r.gte_prev_verts = uint16_t(std::min<uint32_t>(ws.gte_verts, 0xFFFF));
    r.ovh_prev = uint16_t(std::min<uint32_t>(ws.ovh_prims, 0xFFFF));
    r.border_match = ws.bd_full ? 1 : 0;
    // Published after the fields above are written; the release pairs with the acquire in
    // present_ring_total, so a reader that sees the new count also sees them.
    s_pres_ring_total.store(total + 1, std::memory_order_release);
    return &r;
}

uint64_t present_ring_total(void) { return s_pres_ring_total.load(std::memory_order_acquire); }

int present_ring_get(uint64_t seq, PresentRingRecord* out)
{
    // With a capacity of 4 and a total of 10, sequences 6 to 9 pass; 5 has been overwritten and 10
    // is not written yet.
    if (!out || !seq_held(seq, present_ring_total(), PRESENT_RING_SIZE))
        return 0;
    *out = s_pres_ring[seq & (PRESENT_RING_SIZE - 1)];
    return 1;
}

// Adds a record only when read, load or turbo differs from the previous call. A change in load_run
// alone adds nothing; its value is just stored with the next transition.
void load_transition_note(int read, int load, int turbo, int load_run)
{
    // Reduced to 0 or 1 before comparing, so two different nonzero values do not count as a
    // change.
    read = read != 0;
    if (read == s_prev_read && load == s_prev_load && turbo == s_prev_turbo)
        return;
    const uint64_t total = s_load_transition_total.load(std::memory_order_relaxed);
    LoadTransitionRecord& r = s_load_transitions[total & (LOAD_TRANSITION_RING_SIZE - 1)];
    r.frame = frame_now();
    r.host_ms = uint32_t(SDL_GetTicks64());
    r.load_run = uint16_t(std::clamp(load_run, 0, 0xFFFF));
    r.read = uint8_t(read);
    r.load = uint8_t(load);
    r.turbo = uint8_t(turbo);
    s_load_transition_total.store(total + 1, std::memory_order_release);
    s_prev_read = read;
    s_prev_load = load;
    s_prev_turbo = turbo;
}

uint64_t load_transition_total(void) { return s_load_transition_total.load(std::memory_order_acquire); }

int load_transition_get(uint64_t seq, LoadTransitionRecord* out)
{
    if (!out || !seq_held(seq, load_transition_total(), LOAD_TRANSITION_RING_SIZE))
        return 0;
    *out = s_load_transitions[seq & (LOAD_TRANSITION_RING_SIZE - 1)];
    return 1;
}

// Updates the current and peak depth on every call, but adds to the profile ring only on frames
// divisible by STACK_PROFILE_STRIDE.
void host_stack_sample_at(uint64_t frame, uintptr_t stack_base, uintptr_t addr)
{
    // An address above the base gives 0 rather than a wrapped difference. A base of 0x10000 and an
    // address of 0xF000 are 4096 bytes apart, so 4 KB.
    const uint32_t kb = addr <= stack_base ? uint32_t((stack_base - addr) / 1024) : 0;
    g_stack_frame_now = uint32_t(frame);
    g_stack_used_now_kb = kb;
    g_stack_used_max_kb = std::max(g_stack_used_max_kb, kb);
    if (frame % STACK_PROFILE_STRIDE == 0) {
        g_stack_prof[g_stack_prof_seq % STACK_PROFILE_SIZE] = {uint32_t(frame), kb};
        ++g_stack_prof_seq;
    }
}

// Kept out of line so that the frame address belongs to this function's own frame, just below its
// caller's.
__attribute__((noinline)) void host_stack_sample(uint64_t frame)
{
    const ThreadStack t = current_thread_stack();
    const uintptr_t here = uintptr_t(__builtin_frame_address(0));
    // On a stack other than the thread's own (a guest thread's fiber) the depth is unknown: 0.
    const bool inside = here >= t.low && here < t.high;
    // A base of 0 lies below the sampled address, which makes the depth come out as 0.
    host_stack_sample_at(frame, inside ? t.high : 0, here);
}

int stack_profile_json(char* buf, int size)
{
    JsonOut o{buf, size};
    const uint32_t count = std::min<uint32_t>(g_stack_prof_seq, STACK_PROFILE_SIZE);
    o.add("{\"now\":{\"f\":%u,\"kb\":%u},\"max_kb\":%u,\"stride\":%u,\"count\":%u,\"samples\":[", g_stack_frame_now,
          g_stack_used_now_kb, g_stack_used_max_kb, unsigned(STACK_PROFILE_STRIDE), count);
    // Sequence number of the oldest held sample, so the list runs from oldest to newest even after
    // the ring has wrapped.
    const uint32_t first = g_stack_prof_seq - count;
    // A sample takes at most 33 characters, so the 48 spare bytes also cover the closing brackets
    // and the terminator. In a small buffer the list ends early, while count still reports all
    // held samples.
    for (uint32_t i = 0; i < count && o.len < size - 48; ++i) {
        const StackProfileSample& s = g_stack_prof[(first + i) % STACK_PROFILE_SIZE];
        o.add("%s{\"f\":%u,\"kb\":%u}", i ? "," : "", s.frame, s.kb);
    }
    o.add("]}");
    return o.done();
}

// Opens a new frame and stamps its input time. Later marks and restamps land in this record until
// the next call.
uint64_t latency_ring_frame_begin(void)
{
    const uint64_t head = s_latency_head.load(std::memory_order_relaxed);
    LatencyRecord& r = s_latency[head & (LATENCY_RING_SIZE - 1)];
    // Clears the stamps left by the slot's former frame, so a stage that is never marked reads as
    // 0 instead of an old time.
    for (auto& s : r.stamp)
        s.store(0, std::memory_order_relaxed);
    r.seq.store(head, std::memory_order_relaxed);
    const uint64_t now = perf_counter();
    r.stamp[0].store(now, std::memory_order_relaxed);
    // Moved only after the record is set up, because readers and marks treat head - 1 as the
    // newest frame.
    s_latency_head.store(head + 1, std::memory_order_release);
    return now;
}

// Stamps stage 1, 2 or 3 of the newest frame and returns the time, or 0 if the stage is out of
// range or no frame has begun. Stage 0 is refused; it is written by the begin and restamp calls.
uint64_t latency_ring_mark(int which)
{
    const uint64_t head = s_latency_head.load(std::memory_order_acquire);
    if (which < 1 || which > 3 || head == 0)
        return 0;
    const uint64_t now = perf_counter();
    s_latency[(head - 1) & (LATENCY_RING_SIZE - 1)].stamp[which].store(now, std::memory_order_relaxed);
    return now;
}

// Moves the newest frame's input time to now, which shifts each metric measured from input,
// including the frame period. Before the first frame it does nothing.
void latency_ring_restamp_input(void)
{
    const uint64_t head = s_latency_head.load(std::memory_order_acquire);
    if (head > 0)
        s_latency[(head - 1) & (LATENCY_RING_SIZE - 1)].stamp[0].store(perf_counter(), std::memory_order_relaxed);
}

void latency_ring_set_backend(const char* name)
{
    if (!name)
        return;
    std::snprintf(s_backend, sizeof s_backend, "%.15s", name);
}

void latency_ring_set_present_mode(int mode) { s_present_mode = mode; }

// Gathers four interval metrics over the last frames, 240 when the argument is not positive, and
// writes their statistics in microseconds. Frames already overwritten are skipped, so n can be
// smaller than the window.
int latency_ring_summary_json(char* buf, int size, int frames)
{
    const uint64_t head = s_latency_head.load(std::memory_order_acquire);
    const uint64_t n_window = frames > 0 ? uint64_t(frames) : 240;
    const uint64_t from = head > n_window ? head - n_window : 0;
    const uint64_t freq = SDL_GetPerformanceFrequency();
    const double to_us = freq ? 1e6 / double(freq) : 1e6;
    std::vector<double> v[4];
    for (auto& m : v)
        m.reserve(size_t(std::min<uint64_t>(head - from, LATENCY_RING_SIZE)));
    // Copies the stamps between two checks of the frame number, and rejects the copy if either
    // check shows another frame in the slot.
    auto held = [](uint64_t i, uint64_t* st) {
        const LatencyRecord& r = s_latency[i & (LATENCY_RING_SIZE - 1)];
        if (r.seq.load(std::memory_order_relaxed) != i)
            return false;
        for (int k = 0; k < 4; ++k)
            st[k] = r.stamp[k].load(std::memory_order_relaxed);
        return r.seq.load(std::memory_order_relaxed) == i;
    };
    // Drops a pair when a stamp is missing or the order is reversed, since the unsigned
    // subtraction would otherwise wrap to a huge interval. Each metric therefore has its own n.
    auto add = [&](int metric, uint64_t earlier, uint64_t later) {
        if (earlier && later && later >= earlier && v[metric].size() < LATENCY_RING_SIZE)
            v[metric].push_back(double(later - earlier) * to_us);
    };
    for (uint64_t i = from; i < head; ++i) {
        uint64_t st[4];
        if (!held(i, st))
            continue;
        uint64_t prev[4];
        // The previous frame may lie just before the window, so the window's first frame can still
        // get a period.
        if (i > 0 && held(i - 1, prev) && prev[0])
            add(0, prev[0], st[0]);
        add(1, st[0], st[2]);
        add(2, st[2], st[3]);
        add(3, st[0], st[1]);
    }
    JsonOut o{buf, size};
    o.add("{\"backend\":\"%s\",\"present_mode\":%d,\"frames\":%llu,", s_backend, s_present_mode,
          (unsigned long long)head);
    static const char* const kNames[4] = {"frame_period", "input_to_swap", "swap_block", "input_to_paced"};
    for (int m = 0; m < 4; ++m) {
        std::vector<double>& x = v[m];
        std::sort(x.begin(), x.end());
        const size_t n = x.size();
        double sum = 0;
        for (double d : x)
            sum += d;
        // Percentiles are read straight from the sorted list without interpolation: with 10 values
        // p50 is x[5] and p95 is x[9], as 9.5 is cut to 9. An empty metric prints zeros.
        o.add("%s\"%s\":{\"mean_us\":%.1f,\"min_us\":%.1f,\"max_us\":%.1f,\"p50_us\":%.1f,\"p95_us\":%.1f,\"n\":%d}",
              m ? "," : "", kNames[m], n ? sum / double(n) : 0.0, n ? x[0] : 0.0, n ? x[n - 1] : 0.0,
              n ? x[n / 2] : 0.0, n ? x[size_t(0.95 * double(n))] : 0.0, int(n));
    }
    o.add("}");
    return o.done();
}

// Lists the raw stamps frame by frame, oldest first, for the last 120 frames unless a positive
// number is given.
int latency_ring_dump_json(char* buf, int size, int frames)
{
    const uint64_t head = s_latency_head.load(std::memory_order_acquire);
    const uint64_t n_window = frames > 0 ? uint64_t(frames) : 120;
    const uint64_t from = head > n_window ? head - n_window : 0;
    const uint64_t freq = SDL_GetPerformanceFrequency();
    const double to_us = freq ? 1e6 / double(freq) : 1e6;
    JsonOut o{buf, size};
    o.add("[");
    bool first = true;
    uint64_t base = 0;
    // Stops adding frames when fewer than 128 bytes remain, keeping space for a whole record and
    // the closing bracket.
    for (uint64_t i = from; i < head && o.room() >= 128; ++i) {
        const LatencyRecord& r = s_latency[i & (LATENCY_RING_SIZE - 1)];
        if (r.seq.load(std::memory_order_relaxed) != i)
            continue;
        uint64_t st[4];
        for (int k = 0; k < 4; ++k)
            st[k] = r.stamp[k].load(std::memory_order_relaxed);
        // The first listed frame's input time becomes zero for the whole dump, so times keep
        // growing across frames.
        if (first)
            base = st[0];
        // Converting before subtracting lets a time earlier than the base come out negative
        // instead of wrapping. A missing stamp prints as -1.0.
        auto rel = [&](uint64_t t) { return t ? (double(t) - double(base)) * to_us : -1.0; };
        o.add("%s{\"f\":%llu,\"input\":%.1f,\"paced\":%.1f,\"swap_begin\":%.1f,\"swap_end\":%.1f}", first ? "" : ",",
              (unsigned long long)i, rel(st[0]), rel(st[1]), rel(st[2]), rel(st[3]));
        first = false;
    }
    o.add("]");
    return o.done();
}

// Tells whether a push would be stored, and does the one-time setup on the way: it reads the
// switch and allocates the pixels. Callers can ask first and avoid preparing a picture that would
// be dropped.
int present_image_ring_accepting(void)
{
    if (s_image_frozen.load(std::memory_order_relaxed))
        return 0;
    if (s_image_enabled < 0) {
        const char* v = std::getenv("PSX_PRESENT_IMAGE_RING");
        // Only a value starting with '0' turns the ring off; an unset or empty variable leaves it
        // on.
        s_image_enabled = (v && v[0] == '0') ? 0 : 1;
    }
    if (!s_image_enabled)
        return 0;
    if (!s_pixels) {
        s_pixels = static_cast<uint16_t*>(std::calloc(size_t(PRESENT_IMAGE_SLOTS) * kImageSlotPixels, sizeof(uint16_t)));
        if (!s_pixels) {
            // A failed allocation turns the ring off for good, so it is not retried on every
            // present.
            s_image_enabled = 0;
            return 0;
        }
        for (int i = 0; i < PRESENT_IMAGE_SLOTS; ++i)
            s_images[i].pixels = s_pixels + size_t(i) * kImageSlotPixels;
    }
    return 1;
}

// Stores a picture that already has PRESENT_IMAGE_ROWS rows and fits the maximum width, converting
// pixels without scaling. Other widths are ignored, and alpha is dropped.
void present_image_ring_push(int frame_id, const uint8_t* rgba, unsigned width, int stride_bytes, int bottom_up)
{
    if (!present_image_ring_accepting() || !rgba || width < 1 || width > PRESENT_IMAGE_MAX_W)
        return;
    PresentImageSlot& s = take_image_slot(frame_id, width);
    for (int r = 0; r < PRESENT_IMAGE_ROWS; ++r) {
        // Rows are stored top first, so a bottom-up source is read from its last row.
        const int src_row = bottom_up ? PRESENT_IMAGE_ROWS - 1 - r : r;
        const uint8_t* src = rgba + ptrdiff_t(src_row) * stride_bytes;
        uint16_t* dst = s.pixels + size_t(r) * width;
        for (unsigned x = 0; x < width; ++x)
            dst[x] = rgb565(src[x * 4], src[x * 4 + 1], src[x * 4 + 2]);
    }
    s.valid = 1;
}

// Thumbnail width that keeps the aspect ratio at PRESENT_IMAGE_ROWS rows, rounded to nearest by
// adding half the height. The clamp keeps at least one column and squeezes very wide pictures into
// the slot's maximum.
int present_image_ring_thumb_w(unsigned width, unsigned height)
{
    // The signed casts reject zero as well as values too large for an int.
    if (int(width) <= 0 || int(height) <= 0)
        return 0;
    const uint64_t tw = (uint64_t(width) * PRESENT_IMAGE_ROWS + height / 2) / height;
    return int(std::clamp<uint64_t>(tw, 1, PRESENT_IMAGE_MAX_W));
}

// Scales a picture of arbitrary size down to a thumbnail by averaging the block of source pixels
// behind each target pixel. The stride counts pixels here, not bytes.
void present_image_ring_push_argb(int frame_id, const uint32_t* argb, unsigned width, unsigned height,
                                  int stride_pixels)
{
    if (int(width) <= 0 || int(height) <= 0 || !argb || !present_image_ring_accepting())
        return;
    const unsigned tw = unsigned(present_image_ring_thumb_w(width, height));
    PresentImageSlot& s = take_image_slot(frame_id, tw);
    for (unsigned r = 0; r < PRESENT_IMAGE_ROWS; ++r) {
        uint16_t* dst = s.pixels + size_t(r) * tw;
        const unsigned y0 = unsigned(uint64_t(height) * r / PRESENT_IMAGE_ROWS);
        // At least one source row is taken, so a picture with fewer rows than the thumbnail
        // repeats rows instead of leaving gaps.
        const unsigned y1 =
            std::min(height, std::max(y0 + 1, unsigned(uint64_t(height) * (r + 1) / PRESENT_IMAGE_ROWS)));
        if (y0 >= y1) {
            std::memset(dst, 0, size_t(tw) * sizeof(uint16_t));
            continue;
        }
        for (unsigned c = 0; c < tw; ++c) {
            const unsigned x0 = unsigned(uint64_t(width) * c / tw);
            // Neighbouring blocks meet without gap or overlap when shrinking: 10 columns into 4
            // gives 0-1, 2-4, 5-6 and 7-9.
            const unsigned x1 = std::min(width, std::max(x0 + 1, unsigned(uint64_t(width) * (c + 1) / tw)));
            uint64_t sr = 0, sg = 0, sb = 0, n = 0;
            for (unsigned y = y0; y < y1; ++y) {
                const uint32_t* row = argb + ptrdiff_t(y) * stride_pixels;
                for (unsigned x = x0; x < x1; ++x) {
                    const uint32_t p = row[x];
                    sr += (p >> 16) & 0xFF;
                    sg += (p >> 8) & 0xFF;
                    sb += p & 0xFF;
                    ++n;
                }
            }
            dst[c] = n ? rgb565(unsigned(sr / n), unsigned(sg / n), unsigned(sb / n)) : 0;
        }
    }
    s.valid = 1;
}

// Freezing makes later pushes do nothing, so the stored images stay in place and can still be
// read.
void present_image_ring_set_frozen(int frozen) { s_image_frozen.store(frozen != 0, std::memory_order_relaxed); }

int present_image_ring_frozen(void) { return s_image_frozen.load(std::memory_order_relaxed) ? 1 : 0; }

// Returns the number of valid images and the lowest and highest frame ids among them, compared as
// unsigned. An empty ring reports zeros.
uint32_t present_image_ring_span(uint32_t* min_frame, uint32_t* max_frame, uint32_t* count)
{
    uint32_t n = 0, lo = 0, hi = 0;
    for (const PresentImageSlot& s : s_images) {
        if (!s.valid)
            continue;
        const uint32_t f = uint32_t(s.frame_id);
        lo = n ? std::min(lo, f) : f;
        hi = n ? std::max(hi, f) : f;
        ++n;
    }
    if (min_frame)
        *min_frame = n ? lo : 0;
    if (max_frame)
        *max_frame = hi;
    if (count)
        *count = n;
    return n;
}

// Returns the highest stored sequence number, or 0 for an empty ring, which is unambiguous because
// numbering starts at 1.
uint32_t present_image_ring_sequence_span(int32_t* min_seq, uint32_t* max_seq)
{
    uint32_t hi = 0;
    int32_t lo = 0;
    bool any = false;
    for (const PresentImageSlot& s : s_images) {
        if (!s.valid)
            continue;
        lo = any ? std::min(lo, s.sequence) : s.sequence;
        hi = std::max(hi, uint32_t(s.sequence));
        any = true;
    }
    if (min_seq)
        *min_seq = hi ? lo : 0;
    if (max_seq)
        *max_seq = hi;
    return hi;
}

// Searches in slot order, so if several images share a frame id, the one in the lowest slot is
// returned, which need not be the newest. A lookup by sequence number tells them apart.
int present_image_ring_get_rgb(int frame_id, uint8_t** out, int32_t* width, int32_t* height)
{
    if (!out || !s_pixels)
        return 0;
    for (const PresentImageSlot& s : s_images)
        if (s.valid && s.frame_id == frame_id)
            return copy_image_rgb(s, out, width, height) ? 1 : 0;
    return 0;
}

int present_image_ring_get_sequence_rgb(int seq, uint8_t** out, int32_t* width, int32_t* height, int32_t* frame_id)
{
    if (!out || !s_pixels)
        return 0;
    for (const PresentImageSlot& s : s_images)
        if (s.valid && s.sequence == seq) {
            if (!copy_image_rgb(s, out, width, height))
                return 0;
            // Written only after the copy has succeeded, so a failed call leaves the caller's
            // value alone.
            if (frame_id)
                *frame_id = s.frame_id;
            return 1;
        }
    return 0;
}

}  // extern "C"
