/* A BIOS module whose backend runs every guest address through the host's dirty-RAM dispatch,
 * reached through the module host table. Variants break one rule of the module contract each. */
#include "psx/bios_module.h"
#include "psx/cpu_state.h"
#include "psx/overlay_loader.h"

#include <stdint.h>

#define EXPORT __attribute__((visibility("default")))

#ifndef BIOS_TEST_ABI
/* Each default holds unless the build defines the macro first, so a variant can change one answer
   and keep the rest. */
#define BIOS_TEST_ABI 2
#endif
#ifndef BIOS_TEST_HASH
#define BIOS_TEST_HASH 0x54F08BE2u
#endif
#ifndef BIOS_TEST_CRC
#define BIOS_TEST_CRC 0x37157331u
#endif
#ifndef BIOS_TEST_ID
#define BIOS_TEST_ID "SCPH1001"
#endif

typedef int (*DirtyDispatchFn)(CPUState* ctx, uint32_t pc, uint32_t stop);
typedef void (*RfeCheckFn)(CPUState* ctx);

static BiosModuleHostTable s_host;
static int s_ready;

/* Guest dispatches this backend ran, for the tests. */
EXPORT uint32_t bios_test_module_dispatches;

static const PsxBiosImage s_image = {0x500, 0x4BA0, 0x1E4D4, 0, 0, 0x80000, BIOS_TEST_CRC, 0, "", BIOS_TEST_ID, 0};

/* Runs guest addresses one after another until the next one is 0 or ret, or the dispatch returns
   0. With ret 0, as backend_dispatch passes it, the two address stops coincide. The host's depth
   counter stays raised for the whole loop, and both breaks land on the matching decrement. */
static void run(CPUState* ctx, uint32_t pc, uint32_t ret)
{
    const DirtyDispatchFn dispatch = (DirtyDispatchFn)s_host.slot[5];
    const RfeCheckFn rfe_check = (RfeCheckFn)s_host.slot[4];
    int32_t* depth = (int32_t*)s_host.slot[16];
    ++*depth;
    while (pc != 0) {
        ++bios_test_module_dispatches;
        /* A dispatch that sets no next address then leaves 0 behind, not a stale pc that would be
           run again. */
        ctx->pc = 0;
        if (!dispatch(ctx, pc, ret))
            break;
        rfe_check(ctx);
        if (ctx->pc == ret)
            break;
        pc = ctx->pc;
    }
    --*depth;
}

static void backend_dispatch(CPUState* ctx, uint32_t pc) { run(ctx, pc, 0); }
__attribute__((unused)) static void backend_dispatch_call(CPUState* ctx, uint32_t pc, uint32_t ret) { run(ctx, pc, ret); }

/* Not static: some variants never hand it out. */
const PsxBiosBackend bios_test_backend = {&s_image, backend_dispatch,
#ifdef BIOS_TEST_INCOMPLETE
                                          0,
#else
                                          backend_dispatch_call,
#endif
                                          0, 0, 0, 0};

EXPORT uint32_t psx_bios_module_abi(void) { return BIOS_TEST_ABI; }
EXPORT uint32_t psx_bios_module_codegen_hash(void) { return BIOS_TEST_HASH; }

EXPORT int psx_bios_module_init(const OverlayHostCallbacks* callbacks, const BiosModuleHostTable* host)
{
#ifdef BIOS_TEST_REFUSE
    (void)callbacks;
    (void)host;
    return 0;
#else
    /* Slot 0 carries the table's byte size, not a pointer, so a table of another size is refused
       before its other slots are used. The copy below means the host's table need not outlive this
       call. */
    if (!callbacks || !host || (uintptr_t)host->slot[0] != sizeof(BiosModuleHostTable))
        return 0;
    s_host = *host;
    s_ready = 1;
    return 1;
#endif
}

#ifndef BIOS_TEST_NO_BACKEND
EXPORT const PsxBiosBackend* psx_bios_module_backend(void)
{
    /* Null until an init call has been accepted. */
    return s_ready ? &bios_test_backend : 0;
}
#endif
