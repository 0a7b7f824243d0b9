#include "psx/host_fiber.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <unistd.h>

namespace {

// Three fibers pass the turn around a ring: main -> a -> b -> main. Each fiber keeps running
// totals in its own locals (integer and floating point) so a switch that loses registers or stack
// shows up as a wrong total.
struct Ring {
    HostFiber* fiber[3] = {};
    int turn = 0;  // whose turn it is: index into fiber
    int errors = 0;
    long sum[3] = {};
    double fsum[3] = {};
};

void ring_member(Ring& r, int me)
{
    long sum = 0;
    double fsum = 0.0;
    for (int round = 1;; ++round) {
        if (r.turn != me || host_fiber_current() != r.fiber[me])
            ++r.errors;
        sum += round;
        fsum += 0.5 * round;
        r.sum[me] = sum;
        r.fsum[me] = fsum;
        r.turn = (me + 1) % 3;
        host_fiber_switch(r.fiber[r.turn]);
    }
}

void ring_a(void* p) { ring_member(*static_cast<Ring*>(p), 1); }
void ring_b(void* p) { ring_member(*static_cast<Ring*>(p), 2); }

// Runs the ring for `rounds` full turns on the calling thread; 3 switches per round.
void run_ring(int rounds)
{
    Ring r;
    r.fiber[0] = host_fiber_convert_thread();
    r.fiber[1] = host_fiber_create(64 * 1024, ring_a, &r);
    r.fiber[2] = host_fiber_create(64 * 1024, ring_b, &r);
    ASSERT_NE(r.fiber[1], nullptr);
    ASSERT_NE(r.fiber[2], nullptr);
    long sum = 0;
    for (int round = 1; round <= rounds; ++round) {
        sum += round;
        r.turn = 1;
        host_fiber_switch(r.fiber[1]);
        ASSERT_EQ(r.turn, 0);
        ASSERT_EQ(host_fiber_current(), r.fiber[0]);
    }
    EXPECT_EQ(r.errors, 0);
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(r.sum[i], sum);
        EXPECT_EQ(r.fsum[i], 0.5 * double(sum));
        EXPECT_EQ(host_fiber_destroy(r.fiber[i]), 1);
    }
}

TEST(HostFiberTest, RingOfThreeKeepsStateOverAThousandSwitches) { run_ring(334); }

TEST(HostFiberTest, FibersOnTwoThreadsRunIndependently)
{
    HostFiber* own[2] = {};
    auto body = [&own](int i) {
        own[i] = host_fiber_convert_thread();
        run_ring(2000);
    };
    std::thread t0(body, 0), t1(body, 1);
    t0.join();
    t1.join();
    EXPECT_NE(own[0], nullptr);
    EXPECT_NE(own[0], own[1]);
}

TEST(HostFiberTest, ConvertIsOncePerThread)
{
    std::thread([] {
        EXPECT_EQ(host_fiber_current(), nullptr);
        HostFiber* self = host_fiber_convert_thread();
        ASSERT_NE(self, nullptr);
        EXPECT_EQ(host_fiber_convert_thread(), self);
        EXPECT_EQ(host_fiber_current(), self);
        // Still the same fiber after running elsewhere and coming back.
        HostFiber* f = host_fiber_create(16 * 1024, [](void* home) {
            EXPECT_EQ(host_fiber_convert_thread(), home);
            for (;;)
                host_fiber_switch(static_cast<HostFiber*>(home));
        }, self);
        host_fiber_switch(f);
        EXPECT_EQ(host_fiber_current(), self);
        EXPECT_EQ(host_fiber_destroy(f), 1);
    }).join();
}

TEST(HostFiberTest, CreateRejectsBadArguments)
{
    auto entry = [](void*) {};
    EXPECT_EQ(host_fiber_create(0, entry, nullptr), nullptr);
    EXPECT_EQ(host_fiber_create(4096, nullptr, nullptr), nullptr);
    EXPECT_EQ(host_fiber_create(SIZE_MAX, entry, nullptr), nullptr);
    EXPECT_EQ(host_fiber_create(SIZE_MAX / 2, entry, nullptr), nullptr);  // mmap fails
}

// 200 frames of 1 KiB each, every frame still live when the deepest one returns.
uint32_t deep(int depth)
{
    volatile uint8_t frame[1024];
    for (size_t i = 0; i < sizeof frame; ++i)
        frame[i] = uint8_t(depth * 31 + i);
    uint32_t below = depth > 1 ? deep(depth - 1) : 0;
    uint32_t sum = below * 33u;
    for (size_t i = 0; i < sizeof frame; ++i)
        sum += frame[i];
    return sum;
}

struct DeepCall {
    HostFiber* home;
    uint32_t result;
};

TEST(HostFiberTest, DeepRecursionFitsInAOneMegabyteStack)
{
    DeepCall call{host_fiber_convert_thread(), 0};
    HostFiber* f = host_fiber_create(1024 * 1024, [](void* p) {
        auto* c = static_cast<DeepCall*>(p);
        c->result = deep(200);
        for (;;)
            host_fiber_switch(c->home);
    }, &call);
    ASSERT_NE(f, nullptr);
    host_fiber_switch(f);
    EXPECT_EQ(call.result, deep(200));
    EXPECT_EQ(host_fiber_destroy(f), 1);
}

// Unwinding that stays on one fiber is allowed; the sanitizers must know which stack it unwinds.
struct Unwind {
    HostFiber* home;
    int caught = 0;
    int jumped = 0;
};

[[noreturn]] void jump_back(std::jmp_buf& env) { std::longjmp(env, 1); }

TEST(HostFiberTest, ExceptionsAndLongjmpWithinAFiber)
{
    Unwind u{host_fiber_convert_thread()};
    HostFiber* f = host_fiber_create(256 * 1024, [](void* p) {
        auto* w = static_cast<Unwind*>(p);
        for (;;) {
            try {
                throw std::runtime_error("inside");
            } catch (const std::runtime_error&) {
                ++w->caught;
            }
            std::jmp_buf env;
            if (setjmp(env) == 0)
                jump_back(env);
            ++w->jumped;
            host_fiber_switch(w->home);
        }
    }, &u);
    ASSERT_NE(f, nullptr);
    for (int i = 1; i <= 3; ++i) {
        host_fiber_switch(f);
        EXPECT_EQ(u.caught, i);
        EXPECT_EQ(u.jumped, i);
    }
    EXPECT_EQ(host_fiber_destroy(f), 1);
}

// A suspended fiber owned by a thread that stays alive until release(), which makes the owner
// destroy it and returns the owner's result.
class ForeignFiber {
public:
    ForeignFiber()
        : owner_([this] {
              host_fiber_convert_thread();
              fiber = host_fiber_create(16 * 1024, [](void*) {}, nullptr);
              stage_ = 1;
              while (stage_.load() != 2)
                  std::this_thread::yield();
              result_ = host_fiber_destroy(fiber);
          })
    {
        while (stage_.load() != 1)
            std::this_thread::yield();
    }
    ~ForeignFiber() { release(); }
    int release()
    {
        if (owner_.joinable()) {
            stage_ = 2;
            owner_.join();
        }
        return result_;
    }

    HostFiber* fiber = nullptr;

private:
    std::atomic<int> stage_{0};
    int result_ = -1;
    std::thread owner_;
};

struct DestroyProbe {
    HostFiber* home;
    HostFiber* other;
    int self_result = -1;
    int home_result = -1;
    int other_result = -1;
};

TEST(HostFiberTest, DestroyRefusesRunningOwnAndForeignFibers)
{
    EXPECT_EQ(host_fiber_destroy(nullptr), 1);
    HostFiber* home = host_fiber_convert_thread();
    EXPECT_EQ(host_fiber_destroy(home), 0);  // running, and the thread's own

    auto park = [](void* p) {
        for (;;)
            host_fiber_switch(static_cast<DestroyProbe*>(p)->home);
    };
    DestroyProbe probe{home, nullptr};
    probe.other = host_fiber_create(16 * 1024, park, &probe);
    HostFiber* f = host_fiber_create(16 * 1024, [](void* p) {
        auto* d = static_cast<DestroyProbe*>(p);
        d->self_result = host_fiber_destroy(host_fiber_current());
        d->home_result = host_fiber_destroy(d->home);
        d->other_result = host_fiber_destroy(d->other);  // suspended, never started
        for (;;)
            host_fiber_switch(d->home);
    }, &probe);
    ASSERT_NE(f, nullptr);
    host_fiber_switch(f);
    EXPECT_EQ(probe.self_result, 0);
    EXPECT_EQ(probe.home_result, 0);  // suspended, but the thread's own
    EXPECT_EQ(probe.other_result, 1);

    ForeignFiber foreign;
    EXPECT_EQ(host_fiber_destroy(foreign.fiber), 0);
    EXPECT_EQ(foreign.release(), 1);

    EXPECT_EQ(host_fiber_destroy(f), 1);  // suspended mid-run
    EXPECT_EQ(host_fiber_current(), home);
}

class HostFiberDeathTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(HostFiberDeathTest, EntryReturningHalts)
{
    EXPECT_EXIT(
        {
            host_fiber_convert_thread();
            // The halt's exit path runs on this stack; sanitizer builds need tens of KiB for it.
            host_fiber_switch(host_fiber_create(128 * 1024, [](void*) {}, nullptr));
        },
        ::testing::ExitedWithCode(1), "FATAL: fiber entry returned");
}

TEST_F(HostFiberDeathTest, SwitchMisuseHalts)
{
    ForeignFiber foreign;
    ASSERT_NE(foreign.fiber, nullptr);
    EXPECT_EXIT(
        {
            host_fiber_convert_thread();
            host_fiber_switch(foreign.fiber);
        },
        ::testing::ExitedWithCode(1), "FATAL: fiber switch to a fiber of another thread");
    EXPECT_EXIT(std::thread([] { host_fiber_switch(host_fiber_create(16 * 1024, [](void*) {}, nullptr)); }).join(),
                ::testing::ExitedWithCode(1), "FATAL: fiber switch before the thread was converted");
}

// The overflowing fiber's SIGSEGV handler checks that the fault lies in the page just below the
// stack, whose size (40000 bytes) is rounded up to whole pages.
constexpr size_t kOverflowStack = 40000;
uintptr_t g_guard_lo, g_guard_hi;

void on_segv(int, siginfo_t* info, void*)
{
    const auto addr = reinterpret_cast<uintptr_t>(info->si_addr);
    const bool in_guard = addr >= g_guard_lo && addr < g_guard_hi;
    const char* msg = in_guard ? "guard page hit\n" : "fault outside the guard page\n";
    size_t len = 0;
    while (msg[len])
        ++len;
    (void)!write(2, msg, len);
    _exit(in_guard ? 3 : 4);
}

volatile int g_overflow_limit = 1 << 30;  // far beyond any stack; keeps the recursion finite for the compiler

int overflow(int depth)
{
    volatile char frame[256];
    frame[0] = char(depth);
    return (depth < g_overflow_limit ? overflow(depth + 1) : 0) + frame[0];
}

void overflow_on_fiber()
{
    static char alt[64 * 1024];
    stack_t ss{};
    ss.ss_sp = alt;
    ss.ss_size = sizeof alt;
    sigaltstack(&ss, nullptr);
    struct sigaction sa{};
    sa.sa_sigaction = on_segv;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigaction(SIGSEGV, &sa, nullptr);

    host_fiber_convert_thread();
    HostFiber* f = host_fiber_create(kOverflowStack, [](void*) {
        volatile char top;
        const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
        const uintptr_t stack_top = (reinterpret_cast<uintptr_t>(&top) + page - 1) / page * page;
        const uintptr_t stack_bytes = (kOverflowStack + page - 1) / page * page;
        g_guard_hi = stack_top - stack_bytes;
        g_guard_lo = g_guard_hi - page;
        overflow(0);
    }, nullptr);
    host_fiber_switch(f);
}

TEST_F(HostFiberDeathTest, StackOverflowHitsGuardPage)
{
    EXPECT_EXIT(overflow_on_fiber(), ::testing::ExitedWithCode(3), "guard page hit");
}

}  // namespace
