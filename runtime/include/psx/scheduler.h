// The scheduler run loop with its restart point, system calls, guest threads.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "psx/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

// Guest thread control blocks (the BIOS's own format, 192 bytes in guest RAM).
#define PSX_TCB_SIZE 192u
#define PSX_TCB_FREE 0x1000u
#define PSX_TCB_IN_USE 0x4000u
#define PSX_TCB_CURRENT_PTR 0x108u  // address of the word that points to the current TCB
#define PSX_TCB_ARRAY 0x110u        // TCB array address; 0x114 holds its size in bytes

enum SchedEscapeKind {
    SCHED_ESCAPE_NONE = 0,
    SCHED_ESCAPE_SWITCH = 1,  // switch to the current TCB
    SCHED_ESCAPE_RESUME = 2,  // resume at the PC field
    SCHED_ESCAPE_STOP = 3,    // nothing left to run
    SCHED_ESCAPE_LOBBY = 4,   // return to the lobby
    SCHED_ESCAPE_FATAL = 5,
};

typedef struct SchedEscapeRequest {
    uint32_t kind;
    uint32_t target_tcb;
    uint32_t pc;
} SchedEscapeRequest;

// Why the last dispatch ended with pc 0.
enum {
    PSX_PC0_NORMAL = 0,
    PSX_PC0_SWITCH_TO_SELF = 1,
    PSX_PC0_FIBER_RETURNED = 2,
    PSX_PC0_CRITICAL_SECTION = 3,
    PSX_PC0_UNKNOWN_DISPATCH = 4,
};

extern SchedEscapeRequest g_sched_escape;
extern bool g_in_scheduler_run;
extern uint32_t g_sched_return_tcb;
extern bool g_sched_top_level_resume;
extern bool g_sched_restore_edge_check;
extern bool g_return_to_lobby_req;
extern uint32_t g_pc0_reason;

typedef struct ThreadCtxRingEntry {
    uint32_t seq;
    uint32_t frame;
    uint8_t op;  // 0 save, 1 restore
    uint32_t tcb, resume_pc, sp, ra, sr, epc;
} ThreadCtxRingEntry;

typedef struct SchedEscapeRingEntry {
    uint32_t seq;
    uint32_t frame;
    uint32_t kind;
    uint32_t from_tcb, to_tcb, zero, pc, ra, sp;
} SchedEscapeRingEntry;

#define PSX_SCHED_RING_SIZE 256u
extern ThreadCtxRingEntry g_thread_ctx_ring[PSX_SCHED_RING_SIZE];
extern uint64_t g_thread_ctx_ring_seq;
extern SchedEscapeRingEntry g_sched_escape_ring[PSX_SCHED_RING_SIZE];
extern uint64_t g_sched_escape_seq;

// Runs the guest from the current thread's TCB when one is valid, else from ctx->pc, until
// nothing is left to run or a return to the lobby is requested.
void psx_scheduler_run(CPUState* ctx);
// Restarts guest execution at pc (state loads). Never returns.
[[noreturn]] void psx_scheduler_resume_at(uint32_t pc);
// Leaves guest execution for the restart point, which runs the thread tcb (already current).
[[noreturn]] void psx_scheduler_switch_escape(uint32_t tcb);
int psx_scheduler_top_level_resume_active(void);
void psx_scheduler_top_level_resume_clear(void);
void psx_request_return_to_lobby(void);
int psx_return_to_lobby_requested(void);
void psx_clear_return_to_lobby(void);
int psx_hle_scheduler_enabled(void);
void psx_hle_scheduler_set_default(int on);

// SYSCALL with the selector in a0: 0 continue with the next instruction, 1 leave (pc is set).
int psx_syscall(CPUState* ctx, uint32_t value);

void psx_sched_save_context(CPUState* ctx, uint32_t tcb, uint32_t resume_pc);
void psx_save_context_to_tcb(CPUState* ctx, uint32_t tcb, uint32_t resume_pc);
uint32_t psx_restore_context_from_tcb(CPUState* ctx, uint32_t tcb);
uint32_t psx_sched_current_tcb(CPUState* ctx);
void psx_sched_set_current_tcb(CPUState* ctx, uint32_t tcb);
uint32_t psx_tcb_state(CPUState* ctx, uint32_t tcb);
int psx_is_dispatchable(uint32_t pc);

// Fiber mode.
typedef struct HostFiber HostFiber;
typedef struct HostThreadSlot {
    uint32_t tcb;
    HostFiber* fiber;
    HostFiber* return_fiber;
    uint32_t return_tcb;
    CPUState* ctx;
    uint32_t in_use;
    uint32_t owns_fiber;
    uint32_t restart;
} HostThreadSlot;

#define PSX_HOST_THREAD_SLOTS 32
HostThreadSlot* psx_find_host_thread(uint32_t tcb);
HostThreadSlot* psx_alloc_host_thread(void);
void psx_thread_fiber_entry(void* slot);
HostFiber* psx_fiber_convert_thread(void);
HostFiber* psx_fiber_current(void);
HostFiber* psx_fiber_create(size_t stack_bytes, void (*entry)(void*), void* param);
void psx_fiber_switch(HostFiber* fiber);
void psx_fiber_destroy(HostFiber* fiber);
// Stack size of guest-thread fibers, from PSX_FIBER_STACK_KB.
size_t psx_fiber_stack_bytes(void);

#ifdef __cplusplus
}
#endif
