// What this host can carry: the host probe, its classification into a tier (the preset index
// recommended for it), the choice among the presets a game offers, and the host fingerprint and
// summary that settings.toml records. Preset indices: 0 low, 1 medium, 2 high, 3 ultra, 4 custom,
// -1 none.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxHostInfo {
    char cpu_name[128];  // processor name, empty when unknown
    char gpu_name[128];  // display adapter, or the GL renderer once that probe succeeded
    char pci_id[32];     // "vvvv:dddd" in hexadecimal, filled by a caller that knows it
    int32_t cpu_threads;
    uint64_t ram_mb;  // 0 when unknown
    int32_t steam_deck;
} PsxHostInfo;

// "low" .. "custom" for 0..4, else null.
const char* psx_quality_name(int index);
// The index of one of the five names (ASCII case-insensitive, whole text), else -1.
int psx_quality_from_name(const char* name);

// Fills info from the platform: logical CPUs, memory, the processor's model name. Never fails; what
// the platform does not tell stays empty or 0.
void psx_quality_probe_host(PsxHostInfo* info);
// The GL renderer string of a hidden 1x1 OpenGL 3.2 core window, trimmed, into buf. Needs the video
// subsystem initialised; returns 1 when a name was written, else 0 (buf then holds ""). Leaves no
// context current and restores the GL attributes it changed.
int psx_quality_probe_gl_renderer(char* buf, size_t size);
// The host shell's guarded form of the renderer probe: 0 at once under SDL's dummy or offscreen
// video driver; brings video up for the probe when it was down (and down again after) and makes
// the window and context that were current before current again.
int quality_gl_probe(char* buf, size_t size);

// The tier of info, with its detection message written into msg (which may be null or 0 bytes).
int psx_quality_classify(const PsxHostInfo* info, char* msg, size_t msg_size);
// The tier a lower-case graphics name stands for, -1 when it is not recognised; *msg (when msg is
// not null) gets the name of the recognised kind.
int gpu_tier(const char* lower_name, const char** msg);
// 1 when the lower-case name holds an integrated Radeon model number ("radeon 780m").
int amd_igpu_number(const char* lower_name);
// The highest offered preset not above tier (clamped to 0..3), else the lowest above it; -1 when
// nothing is offered. Bit i of offered stands for preset i.
int psx_quality_pick_offered(int tier, unsigned offered);
// 16 lower-case hex digits (and a terminator) into out[17]: the host's identity for settings.toml.
void psx_quality_fingerprint(const PsxHostInfo* info, char out[17]);
// One line describing the host, for the launcher and the log.
void psx_quality_summary(const PsxHostInfo* info, char* buf, size_t size);

// The processor name of a /proc/cpuinfo text (its first "model name" line), trimmed, into out;
// "" when there is none.
void psx_quality_cpuinfo_model_name(const char* cpuinfo, char* out, size_t size);

#ifdef __cplusplus
}
#endif
