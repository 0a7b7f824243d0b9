// BIOS backends: the translated code of one BIOS image with its descriptor. One is current, and
// every guest dispatch goes through it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "psx/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxBiosImage {
    uint32_t kbless_ram_lo;      // kernel RAM range whose functions are verified before native runs
    uint32_t kbless_ram_hi;
    uint32_t kbless_rom_off;     // ROM offset of the kernel image copied to RAM
    uint32_t shell_entry_phys;   // non-zero makes the boot skip possible
    uint32_t deliver_event_ret;  // non-zero makes native BIOS calls possible
    uint32_t size;
    uint32_t crc32;
    uint32_t image_wordsum;
    const char* sha256;          // 64 hex digits
    const char* image_id;
    uint32_t bundled;            // 1 built in, 0 a BIOS module
} PsxBiosImage;

typedef struct PsxKernelBody {
    uint32_t entry;
    uint32_t start;
    uint32_t end;
} PsxKernelBody;

typedef struct PsxKernelPatchRange {
    uint32_t start;
    uint32_t end;
} PsxKernelPatchRange;

typedef struct PsxBiosBackend {
    const PsxBiosImage* image;
    void (*dispatch)(CPUState* ctx, uint32_t pc);
    void (*dispatch_call)(CPUState* ctx, uint32_t pc, uint32_t ret);
    const PsxKernelBody* kernel_bodies;
    uint32_t kernel_body_count;
    const PsxKernelPatchRange* kernel_patch_ranges;
    uint32_t kernel_patch_range_count;
} PsxBiosBackend;

#define PSX_BIOS_REGISTRY_MAX 8

// Built-in backends of the generated image (null entries allowed).
extern const PsxBiosBackend* const psx_bios_builtin_registry[];
extern const uint32_t psx_bios_builtin_registry_count;

// The current backend and copies of its data for the guest core.
extern const PsxBiosBackend* psx_bios_active;
extern PsxBiosImage psx_bios_image;
extern const PsxKernelBody* psx_bios_kernel_bodies;
extern uint32_t psx_bios_kernel_body_count;
extern const PsxKernelPatchRange* psx_bios_kernel_patch_ranges;
extern uint32_t psx_bios_kernel_patch_range_count;

// Every registered backend, the built-in ones first; valid up to psx_bios_registry_count.
extern const PsxBiosBackend* psx_bios_registry[PSX_BIOS_REGISTRY_MAX];
extern uint32_t psx_bios_registry_count;

int psx_bios_register(const PsxBiosBackend* backend);
const PsxBiosBackend* psx_bios_find(const char* image_id);
const PsxBiosBackend* psx_bios_bundled(void);
int psx_bios_has_selectable(void);
int psx_bios_activate(const PsxBiosBackend* backend);
uint32_t psx_bios_registry_seeded_count(void);
// The backend of a user's BIOS image when no generated BIOS code is linked: every address it
// dispatches runs through the dispatcher (and so in the interpreter). One such backend exists;
// each call refills its descriptor.
const PsxBiosBackend* psx_bios_backend_from_image(const uint8_t* rom, uint32_t size, uint32_t wordsum);
// 1 when backend is the one psx_bios_backend_from_image fills.
int psx_bios_backend_is_user_image(const PsxBiosBackend* backend);

// Retail BIOS images the program knows by name (the host's discovery and the BIOS modules).
typedef struct PsxKnownBiosImage {
    const char* stem;   // file stem, e.g. "SCPH1001"
    const char* label;  // shown to the user, e.g. "SCPH-1001"
    uint32_t crc32;     // of the whole file
    uint32_t size;
} PsxKnownBiosImage;
#define PSX_KNOWN_BIOS_IMAGE_COUNT 4
extern const PsxKnownBiosImage psx_known_bios_images[PSX_KNOWN_BIOS_IMAGE_COUNT];

// Runs guest code from pc through the current backend; nothing without one.
void psx_dispatch(CPUState* ctx, uint32_t pc);
// Runs a guest call through the current backend until it returns to ret.
void psx_dispatch_call(CPUState* ctx, uint32_t pc, uint32_t ret);

#ifdef __cplusplus
}
#endif
