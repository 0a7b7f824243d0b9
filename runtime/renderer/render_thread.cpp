// The render thread and its single-producer, single-consumer command ring. Positions are byte
// counters that only grow; the producer publishes the write position and the consumer the read
// position with full-barrier exchanges, so a record is complete before it is visible and consumed
// before its bytes are reused. The lock guards only the sleep and wake hand-shakes.
#include "psx/render_thread.h"

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <exception>
#include <thread>

#include "psx/gpu_timeline.h"
#include "psx/host_clock.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define RT_PAUSE() _mm_pause()
#else
#define RT_PAUSE() std::this_thread::yield()
#endif

namespace {

constexpr uint64_t kMinRing = 0x100000;
// A sleeping render thread is woken per this many committed bytes or records.
constexpr uint64_t kWakeBytes = 0x20000;
constexpr uint64_t kWakeRecords = 256;
// Polls of the write position before the render thread takes the lock to sleep.
constexpr int kSpinPolls = 4096;
constexpr int kEvents = 64;

// A counter with one writer that other threads may read at any time.
struct Counter {
    std::atomic<uint64_t> v{0};
    // A plain load and store loses no increment because one thread writes the counter, and relaxed
    // order is enough since no other data is published through it.
    void add(uint64_t n) { v.store(v.load(std::memory_order_relaxed) + n, std::memory_order_relaxed); }
    uint64_t get() const { return v.load(std::memory_order_relaxed); }
    void zero() { v.store(0, std::memory_order_relaxed); }
};

// Fields are grouped by writer, each group on cache lines of its own, so that the producer and the
// render thread do not pull each other's lines on every record.
struct State {
    // Set at start, read by both.
    uint8_t* base = nullptr;
    uint64_t size = 0, mask = 0;
    int32_t max_frames = 1;
    void (*exec)(void*, const RtRecordHeader*, const void*) = nullptr;
    void (*ctx)(void*, int) = nullptr;
    void* user = nullptr;
    uint64_t (*tick)(void*, uint64_t) = nullptr;
    std::atomic<int> running{0}, held{0};

    // The producer's.
    alignas(64) std::atomic<uint64_t> write{0};
    // The span reserved by rt_cmd_begin. The write position stays put until rt_cmd_commit, so the
    // render thread cannot see a half-filled payload.
    uint64_t open_start = 0, open_size = 0;
    int open = 0;
    uint64_t since_bytes = 0, since_records = 0;
    uint32_t seq = 0;
    // The read position as the producer last loaded it; it only lags the real one.
    uint64_t seen_read = 0;
    Counter records, bytes, high_water;

    // The render thread's.
    alignas(64) std::atomic<uint64_t> read{0};
    // Time of the next tick in nanoseconds, 0 for none. It is not atomic, so while the render
    // thread runs no other thread may touch it.
    uint64_t due = 0;
    Counter busy_ns, idle_ns;

    alignas(64) std::atomic<int> sleeping{0};
    alignas(64) std::atomic<int> waiting{0};
    alignas(64) std::atomic<uint64_t> produced{0}, consumed{0};
    std::mutex lock;
    std::condition_variable work, progress;
    std::atomic<int> park{0}, stop{0}, parked{0};
    Counter acquires, releases, oversize, bp_waits, rf_waits, bp_ns, rf_ns, acq_ns;
    std::atomic<uint64_t> bp_events{0};
    RtAcquireEvent events[kEvents] = {};
    uint64_t nevents = 0;
    // Made at start and deleted after the join; a process that ends with the thread running
    // does not destroy a joinable thread.
    std::thread* thread = nullptr;
};

State R;
thread_local int t_render = 0;
std::atomic<int> s_fail_threads{0};

RtRecordHeader* header_at(uint64_t index) { return reinterpret_cast<RtRecordHeader*>(R.base + index); }

// Taking the lock closes the gap between the sleeper's last look at the ring and its wait, where a
// notification would be lost. The flag test spares the lock while the render thread is awake.
void wake_if_sleeping(void)
{
    if (R.sleeping.load()) {
        std::lock_guard<std::mutex> g(R.lock);
        R.work.notify_all();
    }
}

void reset_since_wake(void) { R.since_bytes = R.since_records = 0; }

// Blocks the producer until end - read <= ring size.
void wait_for_room(uint64_t end)
{
    if (end - R.read.load(std::memory_order_acquire) <= R.size)
        return;
    // Records below the wake threshold may be pending while the render thread sleeps. Without this
    // wake the producer would wait for a consumer that nothing rouses.
    reset_since_wake();
    wake_if_sleeping();
    std::unique_lock<std::mutex> g(R.lock);
    R.waiting.store(1);
    R.progress.wait(g, [end] { return end - R.read.load(std::memory_order_acquire) <= R.size; });
    R.waiting.store(0);
}

void wake_producer(void)
{
    if (R.waiting.load()) {
        std::lock_guard<std::mutex> g(R.lock);
        R.progress.notify_all();
    }
}

bool ring_empty(uint64_t tail) { return R.write.load(std::memory_order_acquire) == tail; }

// Executes records in ring order, spins briefly when the ring is empty, then sleeps. The sleeping
// branch is also where it hands over the context for rt_acquire and notices rt_stop, so both take
// effect only once the ring is empty.
void render_main(void)
{
    t_render = 1;
    gpu_timeline_set_render_thread(1);
    R.ctx(R.user, 1);
    bool bound = true;
    uint64_t tail = R.read.load(std::memory_order_relaxed);
    // The write position as last read, and the start of the run of records being executed (0 when
    // none): busy time is taken per run, not per record.
    uint64_t head = tail, run_t0 = 0;
    for (;;) {
        if (R.tick && R.due) {
            const uint64_t now = rt_now_ns();
            if (now >= R.due) {
                // Cleared first because the callback may itself call rt_tick_at. The time it
                // returns then competes with that request, and the earlier of the two stays.
                R.due = 0;
                const uint64_t t = R.tick(R.user, now);
                if (t != 0 && t <= R.due - 1)
                    R.due = t;
                R.busy_ns.add(rt_now_ns() - now);
            }
        }
        if (head == tail)
            head = R.write.load(std::memory_order_acquire);
        if (head != tail) {
            if (!run_t0)
                run_t0 = rt_now_ns();
            const RtRecordHeader* h = header_at(tail & R.mask);
            // Op 0 is internal: a frame marker counts one consumed frame, and padding at the end
            // of the ring is stepped over by its size.
            if (h->op != 0)
                R.exec(R.user, h, h + 1);
            else if (h->arg & RT_ARG_FRAME_END)
                R.consumed.fetch_add(1);
            tail += h->size;
            R.read.exchange(tail);  // a full barrier: the waiting flag is read after it
            wake_producer();
            // A run ends where the ring is empty or a tick is due.
            if (head == tail || R.due) {
                R.busy_ns.add(rt_now_ns() - run_t0);
                run_t0 = 0;
            }
            continue;
        }
        bool moved = false;
        // Makes 1024 rounds of 4 polls, so that short gaps between records cost no lock or wake.
        // The spin is not counted as idle time, which starts at t_wait.
        for (int i = 0; i < kSpinPolls / 4 && !moved; ++i) {
            for (int k = 0; k < 4; ++k) {
                if (R.write.load(std::memory_order_acquire) != tail) {
                    moved = true;
                    break;
                }
                RT_PAUSE();
            }
        }
        if (moved)
            continue;

        const uint64_t t_wait = rt_now_ns();
        std::unique_lock<std::mutex> g(R.lock);
        R.sleeping.store(1);
        while (ring_empty(tail) && !R.stop.load() && !R.park.load()) {
            if (R.due) {
                const uint64_t now = rt_now_ns();
                if (now >= R.due)
                    break;
                // Rounded up so that the wait is not set short of the due time: 1,200,000 ns left
                // gives 2 ms.
                const uint64_t ms = (R.due - now + 999999) / 1000000;
                R.work.wait_for(g, std::chrono::milliseconds(ms < 1 ? 1 : ms));
            } else {
                R.work.wait(g);
            }
        }
        R.sleeping.store(0);
        // The context is let go outside the lock and parked is raised afterwards, so the producer
        // cannot bind it while it is still current on this thread.
        if (R.park.load() && ring_empty(tail)) {
            g.unlock();
            R.ctx(R.user, 0);
            bound = false;
            g.lock();
            R.parked.store(1);
            R.progress.notify_all();
            R.work.wait(g, [] { return !R.park.load() || R.stop.load(); });
            // Cleared under the same lock hold that saw park drop. If rt_acquire sets park again
            // before this thread wakes, the wait goes on and parked rightly stays 1.
            R.parked.store(0);
            if (!R.stop.load()) {
                g.unlock();
                R.ctx(R.user, 1);
                bound = true;
                g.lock();
            }
        }
        const bool leave = R.stop.load() && ring_empty(tail);
        g.unlock();
        R.idle_ns.add(rt_now_ns() - t_wait);
        if (leave)
            break;
    }
    // After a stop that arrived while parked, the context belongs to the producer and is left
    // alone.
    if (bound)
        R.ctx(R.user, 0);
    t_render = 0;
    gpu_timeline_set_render_thread(0);
}

}  // namespace

extern "C" {

uint64_t rt_now_ns(void) { return host_clock_ns(); }

// Goes through double, so steps grow coarser than 1 ns above 2^53 ns, about 104 days. NaN and
// non-positive results give 0, and 2^64 or more saturates.
uint64_t host_now_ns_rthf(void)
{
    const double ns = double(SDL_GetPerformanceCounter()) * 1e9 / double(SDL_GetPerformanceFrequency());
    if (!(ns > 0))
        return 0;
    if (ns >= 18446744073709551615.0)
        return UINT64_MAX;
    // From 2^63 upward that amount is taken off before the conversion and added back: 2^63 + 4096
    // converts 4096, then adds 2^63.
    if (ns >= 9223372036854775808.0)
        return uint64_t(ns - 9223372036854775808.0) + (uint64_t(1) << 63);
    return uint64_t(ns);
}

void rt_test_fail_thread_create(int n) { s_fail_threads.store(n < 0 ? 0 : n); }

// The size must be a power of two so that position & mask gives the ring index; from 1 MiB up it
// is then also the multiple of 64 that aligned_alloc needs.
int rt_start(const RtConfig* c)
{
    if (!c || R.running.load() || !c->exec || !c->ctx || c->ring_size < kMinRing ||
        (c->ring_size & (c->ring_size - 1)) != 0)
        return 0;
    auto* ring = static_cast<uint8_t*>(std::aligned_alloc(64, size_t(c->ring_size)));
    if (!ring)
        return 0;
    // Touched once here, so that the producer does not take the ring's page faults record by record.
    std::memset(ring, 0, size_t(c->ring_size));
    R.max_frames = c->max_frames < 2 ? 1 : c->max_frames;
    R.due = 0;
    R.write.store(0);
    R.read.store(0);
    R.produced.store(0);
    R.consumed.store(0);
    R.sleeping.store(0);
    R.waiting.store(0);
    R.park.store(0);
    R.stop.store(0);
    R.parked.store(0);
    R.open_start = R.open_size = 0;
    R.open = 0;
    reset_since_wake();
    R.seq = 0;
    R.seen_read = 0;
    R.held.store(0);
    for (Counter* k : {&R.records, &R.bytes, &R.acquires, &R.releases, &R.oversize, &R.bp_waits, &R.rf_waits,
                       &R.bp_ns, &R.rf_ns, &R.acq_ns, &R.busy_ns, &R.idle_ns, &R.high_water})
        k->zero();
    R.bp_events.store(0);
    std::memset(R.events, 0, sizeof R.events);
    R.nevents = 0;
    R.base = ring;
    R.size = c->ring_size;
    R.mask = c->ring_size - 1;
    R.exec = c->exec;
    R.ctx = c->ctx;
    R.user = c->user;
    R.tick = c->tick;

    // The caller lets go of the context before the new thread binds it. If the thread cannot be
    // created, the branch below binds it here again and frees the ring.
    R.ctx(R.user, 0);
    R.running.store(1);
    bool started = false;
    if (s_fail_threads.load() > 0) {
        s_fail_threads.fetch_sub(1);
    } else {
        try {
            R.thread = new std::thread(render_main);
            started = true;
        } catch (const std::exception&) {
        }
    }
    if (!started) {
        R.running.store(0);
        R.ctx(R.user, 1);
        std::free(R.base);
        R.base = nullptr;
        return 0;
    }
    return 1;
}

int rt_running(void) { return R.running.load(); }
int rt_on_render_thread(void) { return t_render; }
int rt_held(void) { return R.held.load(); }

// Reserves a record and returns the address of its payload, to be filled before rt_cmd_commit.
// Until that commit another begin returns null, as does op 0, which is kept for padding and frame
// markers.
void* rt_cmd_begin(uint16_t op, uint16_t arg, uint32_t payload_bytes)
{
    if (op == 0 || !R.running.load() || R.open)
        return nullptr;
    // A 16-byte header plus the payload, rounded up to 16: a payload of 20 gives (20 + 31) & ~15 =
    // 48. Positions stay multiples of 16, so the end of the ring has room for at least a padding
    // header.
    const uint64_t size = (uint64_t(payload_bytes) + 31) & ~uint64_t(15);
    // Half the ring is the limit that lets a wait succeed: padding is smaller than the record that
    // needs it, so both together fit in an empty ring.
    if (size > R.size / 2) {
        R.oversize.add(1);
        return nullptr;
    }
    const uint64_t w = R.write.load(std::memory_order_relaxed);
    const uint64_t index = w & R.mask;
    // A record must be contiguous, so one that would cross the end starts at index 0. In a 1 MiB
    // ring at index 1048512, a 96-byte record needs 64 bytes of padding and end lies 160 past w.
    const uint64_t pad = index + size > R.size ? R.size - index : 0;
    const uint64_t end = w + pad + size;
    // The cached position can only understate the free room, so the shared one is loaded just when
    // the cache says the ring is full.
    if (end - R.seen_read > R.size)
        R.seen_read = R.read.load(std::memory_order_acquire);
    if (end - R.seen_read > R.size) {
        const uint64_t t0 = rt_now_ns();
        R.rf_waits.add(1);
        wait_for_room(end);
        R.seen_read = R.read.load(std::memory_order_acquire);
        R.rf_ns.add(rt_now_ns() - t0);
        R.bp_events.fetch_add(1, std::memory_order_relaxed);
    }
    uint64_t at = index;
    if (pad) {
        *header_at(index) = RtRecordHeader{uint32_t(pad), 0, 0, 0, 0};
        at = 0;
    }
    RtRecordHeader* h = header_at(at);
    *h = RtRecordHeader{uint32_t(size), op, arg, payload_bytes, R.seq++};
    R.open_start = w + pad;
    R.open_size = size;
    R.open = 1;
    return h + 1;
}

void rt_cmd_commit(void)
{
    if (!R.open)
        return;
    R.open = 0;
    const uint64_t w = R.open_start + R.open_size;
    R.write.exchange(w);
    R.records.add(1);
    R.bytes.add(R.open_size);
    // The fill is sampled every 32 records: loading the render thread's position on every commit
    // would cost a cache-line transfer per record.
    if ((R.records.get() & 31) == 1)
        R.seen_read = R.read.load(std::memory_order_acquire);
    const uint64_t fill = w - R.seen_read;
    if (fill > R.high_water.get())
        R.high_water.v.store(fill, std::memory_order_relaxed);
    R.since_bytes += R.open_size;
    R.since_records += 1;
    if (R.since_bytes >= kWakeBytes || R.since_records >= kWakeRecords) {
        reset_since_wake();
        wake_if_sleeping();
    }
}

// Counts a frame as produced and queues a marker that counts it as consumed when reached, then
// blocks while more than max_frames are outstanding.
void rt_frame_end(void)
{
    if (!R.running.load())
        return;
    R.produced.fetch_add(1);
    // With the render thread parked nothing would run the marker, so the frame is counted as
    // consumed at once.
    if (R.held.load()) {
        R.consumed.fetch_add(1);
        return;
    }
    const uint64_t w = R.write.load(std::memory_order_relaxed);
    // No padding is needed: positions and the ring size are multiples of 16, so a bare header fits
    // before the end.
    wait_for_room(w + 16);
    *header_at(w & R.mask) = RtRecordHeader{16, 0, RT_ARG_FRAME_END, 0, R.seq++};
    R.write.exchange(w + 16);
    reset_since_wake();
    wake_if_sleeping();
    const auto ahead = [] { return R.produced.load() - R.consumed.load() > uint64_t(R.max_frames); };
    if (ahead()) {
        const uint64_t t0 = rt_now_ns();
        R.bp_waits.add(1);
        if (ahead()) {
            reset_since_wake();
            wake_if_sleeping();
            std::unique_lock<std::mutex> g(R.lock);
            R.waiting.store(1);
            R.progress.wait(g, [] { return R.produced.load() - R.consumed.load() <= uint64_t(R.max_frames); });
            R.waiting.store(0);
        }
        R.bp_ns.add(rt_now_ns() - t0);
        R.bp_events.fetch_add(1, std::memory_order_relaxed);
    }
}

// The first outstanding frame is left out: 5 produced and 3 consumed give 1.
int64_t rt_frames_ahead(void)
{
    const int64_t d = int64_t(R.produced.load() - R.consumed.load()) - 1;
    return d > 0 ? d : 0;
}

// The read position moves after a record has run, so equality means the work is done, not merely
// fetched. The write position stands still meanwhile because its one writer is waiting here.
void rt_drain(void)
{
    if (!R.running.load() || R.held.load())
        return;
    const uint64_t h = R.write.load(std::memory_order_relaxed);
    if (h == R.read.load(std::memory_order_acquire))
        return;
    reset_since_wake();
    wake_if_sleeping();
    std::unique_lock<std::mutex> g(R.lock);
    R.waiting.store(1);
    R.progress.wait(g, [h] { return R.read.load(std::memory_order_acquire) == h; });
    R.waiting.store(0);
}

// Drains the ring, asks the render thread to park, waits for parked and then binds the context
// here; binding earlier could find it still current on the other thread. Calls do not nest: one
// rt_release undoes several acquires.
void rt_acquire(const char* reason)
{
    if (!R.running.load() || R.held.load())
        return;
    const uint64_t t0 = rt_now_ns();
    rt_drain();
    {
        std::lock_guard<std::mutex> g(R.lock);
        R.park.store(1);
        R.work.notify_all();
    }
    if (!R.parked.load()) {
        reset_since_wake();
        wake_if_sleeping();
        std::unique_lock<std::mutex> g(R.lock);
        R.waiting.store(1);
        R.progress.wait(g, [] { return R.parked.load() != 0; });
        R.waiting.store(0);
    }
    R.ctx(R.user, 1);
    R.held.store(1);
    const uint64_t waited = rt_now_ns() - t0;
    R.acquires.add(1);
    R.acq_ns.add(waited);
    R.events[R.nevents & (kEvents - 1)] = RtAcquireEvent{R.produced.load(), waited, reason ? reason : "?"};
    ++R.nevents;
}

void rt_release(void)
{
    if (!R.running.load() || !R.held.load())
        return;
    // Unbound before park drops, since the render thread may bind the context as soon as it wakes.
    R.ctx(R.user, 0);
    {
        std::lock_guard<std::mutex> g(R.lock);
        R.park.store(0);
        R.work.notify_all();
    }
    R.held.store(0);
    R.releases.add(1);
}

// The ring is freed after the join because the thread reads it until it leaves. A producer that
// held the context keeps it; otherwise the context is bound to the caller again.
void rt_stop(void)
{
    if (!R.running.load())
        return;
    const bool held = R.held.load() != 0;
    if (!held)
        rt_drain();
    {
        std::lock_guard<std::mutex> g(R.lock);
        R.park.store(0);
        R.stop.store(1);
        R.work.notify_all();
    }
    if (R.thread) {
        R.thread->join();
        delete R.thread;
        R.thread = nullptr;
    }
    R.running.store(0);
    R.held.store(0);
    if (!held)
        R.ctx(R.user, 1);
    std::free(R.base);
    R.base = nullptr;
}

// The earlier time wins: with 500 pending, 700 is ignored and 300 replaces it. With none pending,
// 0 - 1 wraps to the maximum, so any nonzero time is accepted.
void rt_tick_at(uint64_t due_ns)
{
    if (due_ns == 0 || !t_render)
        return;
    if (due_ns <= R.due - 1)
        R.due = due_ns;
}

void rt_get_stats(RtStats* out)
{
    if (!out)
        return;
    *out = RtStats{};
    out->records = R.records.get();
    out->bytes = R.bytes.get();
    out->frames_produced = R.produced.load();
    out->frames_consumed = R.consumed.load();
    out->acquires = R.acquires.get();
    out->releases = R.releases.get();
    out->oversize = R.oversize.get();
    out->backpressure_waits = R.bp_waits.get();
    out->ring_full_waits = R.rf_waits.get();
    out->backpressure_ns = R.bp_ns.get();
    out->ring_full_ns = R.rf_ns.get();
    out->acquire_ns = R.acq_ns.get();
    out->render_busy_ns = R.busy_ns.get();
    out->render_idle_ns = R.idle_ns.get();
    out->ring_high_water = R.high_water.get();
    out->max_frames = R.max_frames;
    out->running = R.running.load();
    out->held = R.held.load();
}

int rt_acquire_events(RtAcquireEvent* out, int max)
{
    if (!out || max <= 0)
        return 0;
    const uint64_t kept = R.nevents < kEvents ? R.nevents : kEvents;
    const int n = int(uint64_t(max) < kept ? uint64_t(max) : kept);
    // Newest first. After 70 acquires nevents - 1 is 69, and 69 & 63 is slot 5; the oldest six
    // have been overwritten.
    for (int i = 0; i < n; ++i)
        out[i] = R.events[(R.nevents - 1 - uint64_t(i)) & (kEvents - 1)];
    return n;
}

uint64_t rt_render_idle_ns(void) { return R.idle_ns.get(); }
uint64_t rt_backpressure_events(void) { return R.bp_events.load(std::memory_order_relaxed); }

}  // extern "C"
