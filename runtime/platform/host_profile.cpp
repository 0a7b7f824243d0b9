// Host profile rings. Slots are guarded by their own busy flag taken with one compare-exchange; a
// contended writer drops its record and a contended reader reports it unavailable, so nobody waits.
#include "psx/host_span.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

// Record n lives in slot n modulo the ring size, so a new record replaces the one a full lap
// older.
constexpr uint64_t kSpanSlots = 65536;
constexpr uint64_t kStampSlots = 131072;
// Shorter spans are dropped before they take a number, so they cannot push longer ones out of the
// ring.
constexpr uint64_t kMinSpanUs = 50;

// Apart from busy, the fields are plain and may be touched only while busy is held. Static storage
// starts them at zero, which means free and never written.
struct HostSpanSlot {
    std::atomic<uint32_t> busy;
    uint64_t seq;  // span number + 1; 0 = never written
    uint64_t start_us;
    uint32_t dur_us;
    uint32_t frame;
    uint32_t arg;
    uint16_t kind;
    uint16_t on_emu_thread;
};

struct FrameStampSlot {
    std::atomic<uint32_t> busy;
    uint64_t seq;
    uint64_t time_us;
    uint32_t frame;
    uint32_t value_a;
    uint32_t value_b;
    uint32_t page_faults;
    uint32_t read_kib;
};

// Zero means not yet set; the first call of host_clock_us fixes it.
std::atomic<uint64_t> s_origin_us{0};
HostSpanSlot s_spans[kSpanSlots];
std::atomic<uint64_t> s_span_seq{0};
FrameStampSlot s_frames[kStampSlots];
std::atomic<uint64_t> s_frame_seq{0};
// Span writers on other threads read these without ordering: a span may carry the frame of the
// stamp just before or just after it.
std::atomic<uint32_t> s_cur_frame{0};
// Stays 0 until the first frame stamp. No thread has that id, so earlier spans are marked as
// coming from another thread.
std::atomic<pid_t> s_emu_tid{0};
const uint64_t s_sampler_seq = 0;

// gettid is a system call; each thread asks once.
pid_t this_thread_id()
{
    thread_local const pid_t tid = gettid();
    return tid;
}

// The acquire here pairs with the store in release, so the new holder sees all that the previous
// one wrote to the plain fields. The strong form fails only when the slot is really taken, so no
// record is lost to a spurious failure.
bool try_take(std::atomic<uint32_t>& busy)
{
    uint32_t expected = 0;
    return busy.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
}

void release(std::atomic<uint32_t>& busy) { busy.store(0, std::memory_order_release); }

uint64_t raw_us()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // A nanosecond counter converted without an intermediate overflow.
    const uint64_t c = uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
    const uint64_t f = 1000000000ull;
    // Whole seconds and the remainder are scaled apart: 2500000123 ns gives 2000000 + 500000 =
    // 2500000 us. Multiplying the full count by 1000000 would overflow 64 bits after about five
    // hours of uptime.
    return (c / f) * 1000000ull + ((c % f) * 1000000ull) / f;
}

// The process's page faults (minor + major), 0 when unavailable.
uint32_t page_faults()
{
    rusage ru{};
    if (getrusage(RUSAGE_SELF, &ru) != 0)
        return 0;
    // Cut to 32 bits, so the count can wrap; an unsigned 32-bit difference between two stamps
    // stays right across one wrap.
    return uint32_t(uint64_t(ru.ru_minflt) + uint64_t(ru.ru_majflt));
}

// KiB read by the process so far ("rchar" of /proc/self/io), 0 when unreadable. The file is kept
// open: each read at offset 0 produces the counters anew, without an open and close a frame.
uint32_t read_kib()
{
    static const int fd = ::open("/proc/self/io", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[512];
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return 0;
    // The read left one byte free for this terminator, which strstr and sscanf need.
    text[n] = '\0';
    const char* rchar = std::strstr(text, "rchar: ");
    unsigned long long bytes = 0;
    if (!rchar || std::sscanf(rchar, "rchar: %llu", &bytes) != 1)
        return 0;
    // Rounds down to whole KiB and wraps after 4 TiB.
    return uint32_t(bytes >> 10);
}

void record_span(int kind, uint64_t start, uint64_t d, uint32_t arg)
{
    if (d < kMinSpanUs)
        return;
    // The number is taken before the slot, so a record dropped below still counts in the total,
    // and host_span_get returns 0 for it.
    const uint64_t n = s_span_seq.fetch_add(1, std::memory_order_relaxed);
    HostSpanSlot& s = s_spans[n % kSpanSlots];
    if (!try_take(s.busy))
        return;
    // A writer held up for a whole lap must not overwrite a newer record. Spans 5 and 65541 share
    // slot 5; if 65541 was stored first, seq is 65542 and span 5 is discarded.
    if (s.seq <= n) {
        s.start_us = start;
        s.dur_us = d > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(d);
        s.frame = s_cur_frame.load(std::memory_order_relaxed);
        s.arg = arg;
        s.kind = uint16_t(kind);
        s.on_emu_thread = this_thread_id() == s_emu_tid.load(std::memory_order_relaxed) ? 1 : 0;
        s.seq = n + 1;
    }
    release(s.busy);
}

// Testing n < total first keeps the subtraction from wrapping. With a total of 65540 and 65536
// slots, n = 4 is the oldest in range and n = 3 has been overwritten.
bool readable(uint64_t n, uint64_t total, uint64_t slots) { return n < total && total - n <= slots; }

}  // namespace

extern "C" uint64_t host_clock_us(void)
{
    const uint64_t t = raw_us();
    uint64_t epoch = s_origin_us.load(std::memory_order_acquire);
    if (epoch == 0) {
        // A clock reading of 0 would look like an unset origin, so 1 stands in for it.
        const uint64_t mine = t ? t : 1;
        // When another thread wins this exchange, the failed call loads the winner's value into
        // epoch, so all threads measure from one origin.
        if (s_origin_us.compare_exchange_strong(epoch, mine, std::memory_order_acq_rel))
            epoch = mine;
    }
    // A thread that read its clock just before the winner did can be behind the origin; it gets 0,
    // not a huge wrapped value.
    return t >= epoch ? t - epoch : 0;
}

extern "C" uint64_t host_span_begin(void) { return host_clock_us(); }

extern "C" void host_span_end(HostSpanKind kind, uint64_t start, int arg)
{
    const uint64_t now = host_clock_us();
    // An end at or before the start counts as 0, which falls below the minimum and is not
    // recorded.
    record_span(int(kind), start, now > start ? now - start : 0, uint32_t(arg));
}

extern "C" void host_span_record(int kind, uint64_t start_us, uint64_t dur_us, uint32_t arg)
{
    record_span(kind, start_us, dur_us, arg);
}

extern "C" uint64_t host_span_total(void) { return s_span_seq.load(std::memory_order_relaxed); }

extern "C" int host_span_get(uint64_t n, HostSpan* out)
{
    if (!out || !readable(n, host_span_total(), kSpanSlots))
        return 0;
    HostSpanSlot& s = s_spans[n % kSpanSlots];
    if (!try_take(s.busy))
        return 0;
    // Being in range is not enough: the writer may have dropped this record or not stored it yet,
    // or a later one may have taken the slot since the total was read.
    const bool ok = s.seq == n + 1;
    if (ok)
        *out = HostSpan{s.start_us, s.dur_us, s.frame, s.arg, s.kind, s.on_emu_thread};
    release(s.busy);
    return ok ? 1 : 0;
}

extern "C" const char* host_span_kind_name(unsigned kind)
{
    static const char* const kNames[] = {"none",          "autocapture_tick", "provider_poll",     "publish_commit",
                                         "loader_rescan", "dll_register",     "lazy_load",         "capture_on_dma",
                                         "capture_before_dma", "ac_request",  "ac_done_join",      "ac_prepare_image",
                                         "ac_child",      "overlay_dispatch", "mod_work",          "frame_present",
                                         "disc_read"};
    return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "?";
}

extern "C" void host_frame_stamp(uint32_t frame, uint32_t value_a, uint32_t value_b)
{
    // The thread that stamps frames becomes the one on_emu_thread refers to. Both values are set
    // before the slot is tried, so spans get the new frame even if this stamp is dropped.
    s_emu_tid.store(this_thread_id(), std::memory_order_relaxed);
    s_cur_frame.store(frame, std::memory_order_relaxed);
    const uint64_t n = s_frame_seq.fetch_add(1, std::memory_order_relaxed);
    FrameStampSlot& s = s_frames[n % kStampSlots];
    if (!try_take(s.busy))
        return;
    if (s.seq <= n) {
        // Sampled only once the slot is held, so a dropped stamp costs neither getrusage nor the
        // /proc read.
        s.time_us = host_clock_us();
        s.frame = frame;
        s.value_a = value_a;
        s.value_b = value_b;
        s.page_faults = page_faults();
        s.read_kib = read_kib();
        s.seq = n + 1;
    }
    release(s.busy);
}

extern "C" uint64_t host_frame_stamp_total(void) { return s_frame_seq.load(std::memory_order_relaxed); }

extern "C" int host_frame_stamp_get(uint64_t n, uint32_t* frame, uint64_t* time_us, uint32_t* value_a,
                                    uint32_t* value_b, uint32_t* pf, uint32_t* rk)
{
    if (!readable(n, host_frame_stamp_total(), kStampSlots))
        return 0;
    FrameStampSlot& s = s_frames[n % kStampSlots];
    if (!try_take(s.busy))
        return 0;
    const bool ok = s.seq == n + 1;
    // Each output may be null, and none is written when the call returns 0.
    if (ok) {
        if (frame)
            *frame = s.frame;
        if (time_us)
            *time_us = s.time_us;
        if (value_a)
            *value_a = s.value_a;
        if (value_b)
            *value_b = s.value_b;
        if (pf)
            *pf = s.page_faults;
        if (rk)
            *rk = s.read_kib;
    }
    release(s.busy);
    return ok ? 1 : 0;
}

// The sampler does nothing on this platform: its sequence stays 0, so host_sampler_get rejects
// every n and leaves the output untouched.
extern "C" void host_sampler_start(void) {}
extern "C" int host_sampler_supported(void) { return 0; }
extern "C" uint64_t host_sampler_seq(void) { return s_sampler_seq; }
extern "C" void* host_sampler_image_base(void) { return nullptr; }
extern "C" int host_sampler_get(uint64_t n, HostSample* out)
{
    if (!out || n >= s_sampler_seq || s_sampler_seq - n > 1048576)
        return 0;
    std::memset(out, 0, sizeof *out);
    return 1;
}
