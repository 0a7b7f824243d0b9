#include "psx/host_fiber.h"

#include "psx/fatal_halt.h"

#include <cstdint>
#include <cstdlib>

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_FIBER_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define VELMORA_FIBER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(VELMORA_FIBER_ASAN)
#define VELMORA_FIBER_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__) && !defined(VELMORA_FIBER_TSAN)
#define VELMORA_FIBER_TSAN 1
#endif

#ifdef VELMORA_FIBER_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
#ifdef VELMORA_FIBER_TSAN
#include <sanitizer/tsan_interface.h>
#endif

struct HostFiber {
    ucontext_t ctx;  // holds a pointer into itself: the record never moves
    const void* owner;  // tag of the owning thread
    HostFiberEntry entry;
    void* param;
    void* map;  // whole mapping, guard page included; null for a thread's own fiber
    size_t map_bytes;
    const void* stack_bottom;  // usable stack, as told to ASan; a thread's own is learned on leaving it
    size_t stack_bytes;
    void* asan_fake_stack;
    void* tsan_fiber;
};

namespace {

struct ThreadFibers {
    HostFiber self;  // the thread's own fiber; static storage so conversion never allocates
    bool converted;
    HostFiber* current;
    HostFiber* prev;  // the fiber that switched to the current one, for ASan's bookkeeping
};

thread_local ThreadFibers t_fibers;

// Its address identifies the thread; valid before conversion too.
const void* thread_tag() { return &t_fibers; }

// Runs first on the fiber that was just resumed.
void finish_switch(HostFiber* self)
{
#ifdef VELMORA_FIBER_ASAN
    const void* bottom = nullptr;
    size_t size = 0;
    __sanitizer_finish_switch_fiber(self->asan_fake_stack, &bottom, &size);
    // ASan reports the bounds of the stack we came from; a thread's own stack is known no other way.
    HostFiber* prev = t_fibers.prev;
    if (prev && !prev->map) {
        prev->stack_bottom = bottom;
        prev->stack_bytes = size;
    }
#else
    (void)self;
#endif
}

// Saves the running context into from and resumes to; returns when from is resumed. A
// getcontext/setcontext pair instead of swapcontext: ASan's swapcontext interceptor prints a
// warning and unpoisons the whole stack it enters, which the switch annotations make needless.
void jump(HostFiber* from, HostFiber* to)
{
    volatile bool resumed = false;
    getcontext(&from->ctx);
    if (!resumed) {
        resumed = true;
        setcontext(&to->ctx);
        psx_fatal_halt("fiber switch failed");
    }
}

void fiber_start()
{
    HostFiber* self = t_fibers.current;
    finish_switch(self);
    self->entry(self->param);
    psx_fatal_halt("fiber entry returned");
}

}  // namespace

extern "C" HostFiber* host_fiber_convert_thread(void)
{
    ThreadFibers& t = t_fibers;
    if (!t.converted) {
        t.self.owner = thread_tag();
#ifdef VELMORA_FIBER_TSAN
        t.self.tsan_fiber = __tsan_get_current_fiber();
#endif
        t.current = &t.self;
        t.converted = true;
    }
    return &t.self;
}

extern "C" HostFiber* host_fiber_current(void) { return t_fibers.current; }

extern "C" HostFiber* host_fiber_create(size_t stack_bytes, HostFiberEntry entry, void* param)
{
    const long page_l = sysconf(_SC_PAGESIZE);
    const size_t page = page_l > 0 ? size_t(page_l) : 4096;
    if (stack_bytes == 0 || !entry || stack_bytes > SIZE_MAX - 2 * page)
        return nullptr;
    const size_t stack = (stack_bytes + page - 1) / page * page;
    const size_t map_bytes = stack + page;

    auto* f = static_cast<HostFiber*>(std::calloc(1, sizeof(HostFiber)));
    if (!f)
        return nullptr;
    void* map = mmap(nullptr, map_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (map == MAP_FAILED) {
        std::free(f);
        return nullptr;
    }
    // Stacks grow down: the lowest page catches an overflow.
    if (mprotect(map, page, PROT_NONE) != 0 || getcontext(&f->ctx) != 0) {
        munmap(map, map_bytes);
        std::free(f);
        return nullptr;
    }
    f->owner = thread_tag();
    f->entry = entry;
    f->param = param;
    f->map = map;
    f->map_bytes = map_bytes;
    f->stack_bottom = static_cast<char*>(map) + page;
    f->stack_bytes = stack;
    f->ctx.uc_stack.ss_sp = static_cast<char*>(map) + page;
    f->ctx.uc_stack.ss_size = stack;
    f->ctx.uc_link = nullptr;  // fiber_start never returns
    makecontext(&f->ctx, fiber_start, 0);
#ifdef VELMORA_FIBER_TSAN
    f->tsan_fiber = __tsan_create_fiber(0);
#endif
    return f;
}

extern "C" void host_fiber_switch(HostFiber* to)
{
    ThreadFibers& t = t_fibers;
    HostFiber* from = t.current;
    if (!from)
        psx_fatal_halt("fiber switch before the thread was converted");
    if (!to || to->owner != thread_tag())
        psx_fatal_halt("fiber switch to a fiber of another thread");
    if (to == from)
        return;
    t.prev = from;
    t.current = to;
#ifdef VELMORA_FIBER_ASAN
    __sanitizer_start_switch_fiber(&from->asan_fake_stack, to->stack_bottom, to->stack_bytes);
#endif
#ifdef VELMORA_FIBER_TSAN
    __tsan_switch_to_fiber(to->tsan_fiber, 0);
#endif
    jump(from, to);
    finish_switch(from);
}

extern "C" int host_fiber_destroy(HostFiber* f)
{
    if (!f)
        return 1;
    if (f == t_fibers.current || !f->map || f->owner != thread_tag())
        return 0;
#ifdef VELMORA_FIBER_ASAN
    // A suspended fiber leaves poisoned redzones behind; a later mapping at this address must not
    // inherit them.
    __asan_unpoison_memory_region(f->stack_bottom, f->stack_bytes);
#endif
#ifdef VELMORA_FIBER_TSAN
    __tsan_destroy_fiber(f->tsan_fiber);
#endif
    munmap(f->map, f->map_bytes);
    std::free(f);
    return 1;
}
