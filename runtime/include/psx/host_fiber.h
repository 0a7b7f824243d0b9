// Cooperative fibers on one host thread (ucontext with mmap'd, guard-paged stacks).
//
// Rules:
// - A fiber belongs to the thread that created it: only that thread may switch to it or destroy
//   it. Switching to another thread's fiber, or switching before the thread was converted, is a
//   fatal halt.
// - A fiber's entry must never return; if it does, the process halts with
//   "FATAL: fiber entry returned".
// - No C++ exception and no longjmp may cross fibers: a longjmp only targets a context saved on
//   the running fiber, and an exception must be caught on the fiber that threw it.
// - A thread must be back on its own fiber (the one host_fiber_convert_thread returned) before it
//   exits; fibers it leaves behind may only be destroyed, never resumed.
// - Stack overflow hits a PROT_NONE guard page below the stack and kills the process (SIGSEGV).
//   A fatal halt runs the exit handlers on the halting fiber's stack, so size stacks for that too
//   (sanitizer builds need some tens of KiB).
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HostFiber HostFiber;
typedef void (*HostFiberEntry)(void* param);

// The calling thread's own fiber, made on the first call; later calls return the same fiber.
HostFiber* host_fiber_convert_thread(void);
// The fiber running on the calling thread, or null before the thread was converted.
HostFiber* host_fiber_current(void);
// A new suspended fiber owned by the calling thread. stack_bytes is rounded up to whole pages.
// The first switch to it calls entry(param) on its own stack. Null when stack_bytes is 0, entry
// is null or the stack cannot be mapped.
HostFiber* host_fiber_create(size_t stack_bytes, HostFiberEntry entry, void* param);
// Suspends the running fiber and resumes `to`; returns when some fiber switches back. Switching
// to the running fiber does nothing.
void host_fiber_switch(HostFiber* to);
// Frees a suspended fiber and its stack. Returns 1 when done (null is ignored and also gives 1),
// 0 when refused: the running fiber, a thread's own fiber, or a fiber of another thread.
int host_fiber_destroy(HostFiber* f);

#ifdef __cplusplus
}
#endif
