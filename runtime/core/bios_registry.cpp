/*
 * Holds the table of BIOS backends to choose from and the one in force. The table is filled from
 * the built-in list on first need, either by a static constructor or by an earlier call to a
 * lookup or to registration, and registrations then append to it. Activation copies a backend's
 * fields into globals, and guest jumps go through the function pointers of the active backend. A
 * ROM handed over as an image gets a single static backend that runs through psx_dispatch_impl and
 * has to be activated like the others.
 */
#include "psx/bios_registry.h"

#include "psx/bios_hle.h"
#include "psx/dispatch.h"
#include "psx/hash.h"

#include <cstring>

const PsxBiosBackend* psx_bios_active = nullptr;
PsxBiosImage psx_bios_image = {};
const PsxKernelBody* psx_bios_kernel_bodies = nullptr;
uint32_t psx_bios_kernel_body_count = 0;
const PsxKernelPatchRange* psx_bios_kernel_patch_ranges = nullptr;
uint32_t psx_bios_kernel_patch_range_count = 0;

const PsxKnownBiosImage psx_known_bios_images[PSX_KNOWN_BIOS_IMAGE_COUNT] = {
    {"SCPH1001", "SCPH-1001", 0x37157331u, 524288u},
    {"SCPH5500", "SCPH-5500", 0xFF3EEB8Cu, 524288u},
    {"SCPH5501", "SCPH-5501", 0x8D8CB7E4u, 524288u},
    {"SCPH5552", "SCPH-5552", 0xD786F0B9u, 524288u},
};

const PsxBiosBackend* psx_bios_registry[PSX_BIOS_REGISTRY_MAX];
uint32_t psx_bios_registry_count = 0;

namespace {

// Constant-initialised, so it already reads false if a static constructor elsewhere registers a
// backend before the constructors here have run.
bool s_registry_seeded = false;

void seed()
{
    if (s_registry_seeded)
        return;
    s_registry_seeded = true;
    // The copy stops at the table's capacity. Null built-in entries are skipped without using a
    // slot, so the list A, null, B gives a count of 2 and the searches need no null test.
    const uint32_t n = psx_bios_builtin_registry_count < PSX_BIOS_REGISTRY_MAX ? psx_bios_builtin_registry_count
                                                                              : PSX_BIOS_REGISTRY_MAX;
    for (uint32_t i = 0; i < n; ++i)
        if (psx_bios_builtin_registry[i])
            psx_bios_registry[psx_bios_registry_count++] = psx_bios_builtin_registry[i];
}

// Fills the table during static initialisation, for code that reads the array and its count
// directly without calling a function first.
struct RegistryCtor {
    RegistryCtor() { seed(); }
} psx_bios_registry_ctor;

}  // namespace

extern "C" int psx_bios_register(const PsxBiosBackend* backend)
{
    seed();
    if (!backend || !backend->image)
        return 0;
    // Backends are compared by address, and before the capacity test, so registering one again
    // succeeds even when the table is full. Two backends with equal image ids can both be held;
    // psx_bios_find then returns the earlier one.
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i)
        if (psx_bios_registry[i] == backend)
            return 1;
    if (psx_bios_registry_count == PSX_BIOS_REGISTRY_MAX)
        return 0;
    psx_bios_registry[psx_bios_registry_count++] = backend;
    return 1;
}

extern "C" const PsxBiosBackend* psx_bios_find(const char* image_id)
{
    seed();
    if (!image_id)
        return nullptr;
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
        const char* id = psx_bios_registry[i]->image->image_id;
        if (id && std::strcmp(id, image_id) == 0)
            return psx_bios_registry[i];
    }
    return nullptr;
}

extern "C" const PsxBiosBackend* psx_bios_bundled(void)
{
    seed();
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i)
        if (psx_bios_registry[i]->image->bundled)
            return psx_bios_registry[i];
    return nullptr;
}

extern "C" int psx_bios_has_selectable(void)
{
    seed();
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i)
        if (!psx_bios_registry[i]->image->bundled)
            return 1;
    return 0;
}

// The backend need not be in the table. Its image record is copied by value, so a later change to
// that record shows only after another activation, while the kernel tables are held by pointer and
// must stay alive.
extern "C" int psx_bios_activate(const PsxBiosBackend* backend)
{
    if (!backend || !backend->image)
        return 0;
    psx_bios_active = backend;
    psx_bios_image = *backend->image;
    psx_bios_kernel_bodies = backend->kernel_bodies;
    psx_bios_kernel_body_count = backend->kernel_body_count;
    psx_bios_kernel_patch_ranges = backend->kernel_patch_ranges;
    psx_bios_kernel_patch_range_count = backend->kernel_patch_range_count;
    psx_bios_hle_configure(0, 0);
    return 1;
}

extern "C" uint32_t psx_bios_registry_seeded_count(void)
{
    seed();
    return psx_bios_registry_count;
}

extern "C" void psx_dispatch(CPUState* ctx, uint32_t pc)
{
    const PsxBiosBackend* b = psx_bios_active;
    if (b && b->dispatch)
        b->dispatch(ctx, pc);
}

extern "C" void psx_dispatch_call(CPUState* ctx, uint32_t pc, uint32_t ret)
{
    const PsxBiosBackend* b = psx_bios_active;
    if (b && b->dispatch_call)
        b->dispatch_call(ctx, pc, ret);
}

namespace {

void image_dispatch(CPUState* ctx, uint32_t pc) { psx_dispatch_impl(ctx, pc, 0); }
void image_dispatch_call(CPUState* ctx, uint32_t pc, uint32_t ret) { psx_dispatch_impl(ctx, pc, ret); }

PsxBiosImage s_user_image = {};
const PsxBiosBackend s_user_backend = {&s_user_image, image_dispatch, image_dispatch_call, nullptr, 0, nullptr, 0};

}  // namespace

// Each call overwrites the same static record and returns the same pointer, so an earlier result
// then describes the new image. The globals keep the old description until the backend is
// activated again. A null ROM gives a CRC of 0.
extern "C" const PsxBiosBackend* psx_bios_backend_from_image(const uint8_t* rom, uint32_t size, uint32_t wordsum)
{
    s_user_image = {};
    s_user_image.size = size;
    s_user_image.crc32 = rom ? crc32_compute(rom, size) : 0;
    s_user_image.image_wordsum = wordsum;
    s_user_image.sha256 = "";
    s_user_image.image_id = "USER";
    s_user_image.bundled = 0;
    return &s_user_backend;
}

extern "C" int psx_bios_backend_is_user_image(const PsxBiosBackend* backend) { return backend == &s_user_backend; }
