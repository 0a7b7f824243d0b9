/* The native version of the routine the cd_overlay guest loads from disc, h(a) = a + 1, as the
 * compile command of the compiler tests builds it from the captured code. */
#include "psx/cpu_state.h"
#include "psx/overlay_loader.h"

#include <stdint.h>

#define EXPORT __attribute__((visibility("default")))

static const OverlayHostCallbacks* s_cb;
static uint32_t s_pending;

EXPORT uint32_t overlay_abi(void) { return 0x22; }
EXPORT void overlay_init(const OverlayHostCallbacks* cb) { s_cb = cb; }

EXPORT void overlay_flush_cycles(void)
{
    if (s_pending && s_cb) {
        const uint32_t n = s_pending;
        s_pending = 0;
        ((void (*)(uint32_t))s_cb->slot[OVERLAY_CB_CPU_CHARGE])(n);
    }
}

EXPORT void func_80120000(struct CPUState* ctx)
{
    if (ctx->pc != 0 && ctx->pc != 0x80120000u) {
        ((void (*)(struct CPUState*, uint32_t, uint32_t))s_cb->slot[OVERLAY_CB_NATIVE_BAD_ENTRY])(ctx, 0x80120000u,
                                                                                               ctx->pc);
        return;
    }
    ctx->gpr[2] = ctx->gpr[4] + 1;
    s_pending += 2;
    ctx->pc = 0;
}
