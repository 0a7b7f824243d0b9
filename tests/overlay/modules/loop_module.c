/* A native overlay module with hand-written native versions of the overlay_loop guest routines,
 * built in variants that break one rule of the module contract each, or compute a wrong result. */
#include "psx/cpu_state.h"
#include "psx/overlay_loader.h"

#include <stdint.h>

#define EXPORT __attribute__((visibility("default")))

static const OverlayHostCallbacks* s_cb;
static uint32_t s_pending; /* guest cycles counted, not yet charged */

/* Native runs of f, g and h, for the tests, and the guest cycles a run of f and g charges: the
 * interpreter's with the code in the instruction cache, and what the first run charges (with
 * OVERLAY_TEST_EXACT_FIRST the interpreter's with the cost of fetching the code, for the tests
 * that compare cycles with the interpreter's). */
EXPORT uint32_t loop_module_runs[3];
EXPORT uint32_t loop_module_cycles[2] = {4, 3};
#ifdef OVERLAY_TEST_EXACT_FIRST
EXPORT uint32_t loop_module_first_cycles[2] = {11, 10};
#else
EXPORT uint32_t loop_module_first_cycles[2] = {4, 3};
#endif

EXPORT uint32_t overlay_abi(void) { return OVERLAY_TEST_ABI; }

#ifndef OVERLAY_TEST_NO_INIT
EXPORT void overlay_init(const OverlayHostCallbacks* cb) { s_cb = cb; }
#endif

#ifndef OVERLAY_TEST_NO_FLUSH
EXPORT void overlay_flush_cycles(void)
{
    if (s_pending && s_cb) {
        const uint32_t n = s_pending;
        s_pending = 0;
        ((void (*)(uint32_t))s_cb->slot[OVERLAY_CB_CPU_CHARGE])(n);
    }
}
#endif

#ifdef OVERLAY_TEST_PAIR
EXPORT uint64_t overlay_pair_id(void) { return OVERLAY_TEST_PAIR; }
#endif

static int entered(struct CPUState* ctx, uint32_t entry)
{
    if (ctx->pc != 0 && ctx->pc != entry) {
        ((void (*)(struct CPUState*, uint32_t, uint32_t))s_cb->slot[OVERLAY_CB_NATIVE_BAD_ENTRY])(ctx, entry, ctx->pc);
        return 0;
    }
    return 1;
}

EXPORT void func_80180000(struct CPUState* ctx)
{
    if (!entered(ctx, 0x80180000u))
        return;
    const uint32_t a = ctx->gpr[4], b = ctx->gpr[5];
    ctx->gpr[2] = ((a + b) << 1) ^ a;
#ifdef OVERLAY_TEST_WRONG_V0
    ctx->gpr[2] ^= 0x100u; /* a fault the shadow comparison must see */
#endif
    s_pending += loop_module_runs[0] ? loop_module_cycles[0] : loop_module_first_cycles[0];
    ++loop_module_runs[0];
    ctx->pc = 0;
}

EXPORT void func_80181000(struct CPUState* ctx)
{
    if (!entered(ctx, 0x80181000u))
        return;
    *(uint32_t*)s_cb->slot[OVERLAY_CB_LAST_STORE_PC] = 0x80181000u;
#ifdef OVERLAY_TEST_WRONG_STORE
    ctx->write_word(ctx->gpr[4], ctx->gpr[5] + 1); /* stores another value */
#else
    ctx->write_word(ctx->gpr[4], ctx->gpr[5]);
#endif
    ctx->gpr[2] = ctx->gpr[5] + 1;
    s_pending += loop_module_runs[1] ? loop_module_cycles[1] : loop_module_first_cycles[1];
    ++loop_module_runs[1];
    ctx->pc = 0;
}

/* Reports a bad entry on every call, as code entered at a resume address it does not contain. */
EXPORT void func_80182000(struct CPUState* ctx)
{
    ++loop_module_runs[2];
    ctx->pc = 0x80182004u;
    entered(ctx, 0x80182000u);
    ctx->pc = 0;
}

/* An export with no manifest record: counted, not registered. */
EXPORT void func_80183000(struct CPUState* ctx) { (void)ctx; }
