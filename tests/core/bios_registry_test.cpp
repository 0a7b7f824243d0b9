// The registry is process-wide, so this suite has a process of its own.
#include "psx/bios_registry.h"

#include <gtest/gtest.h>

namespace {

// Takes the BIOS registry from empty, through filled to its eight slots, to searched, activated
// and dispatched through. The fake dispatchers write to g_dispatched, which shows whether a
// backend was reached and by which entry point. The steps build on each other, so the
// empty-registry checks must stay ahead of the first registration.
uint32_t g_dispatched;
void dispatch_a(CPUState*, uint32_t pc) { g_dispatched = pc; }
// Mixing in ret tells a call from a plain dispatch: 0x80010000 with return address 0x10 records
// 0x80010010.
void dispatch_call_a(CPUState*, uint32_t pc, uint32_t ret) { g_dispatched = pc ^ ret; }

const PsxKernelBody kBodies[2] = {{0x500, 0x500, 0x540}, {0x540, 0x540, 0x600}};
PsxBiosImage image_of(uint32_t n, uint32_t bundled)
{
    return {0x500, 0x4BA0, 0x1E4D4, 0x30000, 0, 0x80000, 0x1000 + n, 0, "", "IMG", bundled};
}

TEST(BiosRegistry, RegisterFindActivateAndDispatch)
{
    // An empty generated image has no built-in backend.
    EXPECT_EQ(psx_bios_registry_seeded_count(), 0u);
    EXPECT_EQ(psx_bios_bundled(), nullptr);
    EXPECT_EQ(psx_bios_has_selectable(), 0);

    CPUState ctx{};
    g_dispatched = 0;
    psx_dispatch(&ctx, 0x80010000);  // no current backend: nothing happens
    psx_dispatch_call(&ctx, 0x80010000, 4);
    EXPECT_EQ(g_dispatched, 0u);

    // Static because the registry hands back the registered pointers themselves and so still
    // refers to these arrays after the test body returns.
    static PsxBiosImage images[9];
    static PsxBiosBackend backends[9];
    for (uint32_t i = 0; i < 9; ++i) {
        images[i] = image_of(i, i == 3);
        backends[i] = {&images[i], dispatch_a, dispatch_call_a, kBodies, 2, nullptr, 0};
    }
    const PsxBiosBackend no_image = {nullptr, dispatch_a, dispatch_call_a, nullptr, 0, nullptr, 0};
    EXPECT_EQ(psx_bios_register(nullptr), 0);
    EXPECT_EQ(psx_bios_register(&no_image), 0);
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(psx_bios_register(&backends[i]), 1);
    // Tried while all eight slots are taken, so a duplicate has to be recognised before the full
    // check refuses it.
    EXPECT_EQ(psx_bios_register(&backends[2]), 1);  // already present: kept once
    EXPECT_EQ(psx_bios_registry_seeded_count(), 8u);
    EXPECT_EQ(psx_bios_register(&backends[8]), 0);  // full
    EXPECT_EQ(psx_bios_bundled(), &backends[3]);
    EXPECT_EQ(psx_bios_has_selectable(), 1);
    // All the images share the name IMG, so the lookup settles on the earliest registration.
    EXPECT_EQ(psx_bios_find("IMG"), &backends[0]);
    EXPECT_EQ(psx_bios_find("NONE"), nullptr);

    EXPECT_EQ(psx_bios_activate(&no_image), 0);
    EXPECT_EQ(psx_bios_activate(&backends[5]), 1);
    EXPECT_EQ(psx_bios_active, &backends[5]);
    EXPECT_EQ(psx_bios_image.crc32, 0x1005u);
    EXPECT_EQ(psx_bios_kernel_bodies, kBodies);
    EXPECT_EQ(psx_bios_kernel_body_count, 2u);
    psx_dispatch(&ctx, 0x80010000);
    EXPECT_EQ(g_dispatched, 0x80010000u);
    psx_dispatch_call(&ctx, 0x80010000, 0x10);
    EXPECT_EQ(g_dispatched, 0x80010010u);
}

}  // namespace
