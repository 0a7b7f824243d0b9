// Mod state that the machine, renderer, savestates, netplay and lobby layers ask for: the title's
// netplay profile (match checks, session ids, digests), the retained texture banks and render
// passes the renderer draws with, and the disc as mods present it to the disc reader and the
// resident packs. Each table answers as the program does without mods until the mod runtime fills
// it at start-up.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The title's netplay profile and whether its session is active.
typedef struct PsxModNetplayUpcalls {
    // 1 when the title registered a profile.
    int (*profile_present)(void);
    // The profile's version text, or fallback.
    const char* (*version)(const char* fallback);
    // 1 when the profile allows rollback; savestates while its session is active.
    int (*rollback_supported)(void);
    int (*savestates_supported)(void);
    int (*is_active)(void);
    // The session id mixed with the profile's version and aspect.
    uint32_t (*session_id)(uint32_t id);
    // For an empty or 64-hex-digit text, the 64-digit lower-case identity binding it to the
    // profile into out[65]; 0 for a missing out or a malformed text.
    int (*content_identity)(const char* text, char* out);
    // The profile's own state digest while its session is active: whether there is one, its value.
    int (*has_state_digest)(void);
    uint32_t (*state_digest)(void);
    // 1 when the profile needs the OpenGL renderer's retained texture banks.
    int (*requires_texture_banks)(void);
} PsxModNetplayUpcalls;
extern PsxModNetplayUpcalls g_psx_mod_netplay_upcalls;
// Entries left null keep the ones held.
void psx_set_mod_netplay_upcalls(const PsxModNetplayUpcalls* upcalls);

// What the GPU and the renderer draw from mods: texture banks, the packets that select them and
// the render passes' switch under dual-raster authority.
typedef struct PsxModVideoUpcalls {
    // The bank (low 16 bits; 0 none) a 9-word textured packet at packet_addr draws from.
    int (*texture_packet_bank)(uint32_t packet_addr, const uint32_t* words, uint32_t count);
    // 1 with the packet's sub-pixel weights and coordinates when a mod supplies them.
    int (*texture_packet_precision)(uint32_t packet_addr, float w[3], float xy[6]);
    // Pixels of texture bank (bank & 0xFFFF) as VRAM words with their size; null when it has none.
    const uint16_t* (*texture_bank_pixels)(uint32_t bank, int* width, int* height);
    // 1 when bank draws may be batched under these mask-check and semi-transparency settings.
    int (*texture_bank_batchable)(int bank_selected, int mask_check, int semi_mode);
    // The mod's switch that allows render passes while dual-raster authority is on.
    int32_t (*render_pass_netplay_enabled)(void);
    // Every vblank, before the interrupt is raised.
    void (*vblank)(void);
} PsxModVideoUpcalls;
extern PsxModVideoUpcalls g_psx_mod_video_upcalls;
void psx_set_mod_video_upcalls(const PsxModVideoUpcalls* upcalls);

// The disc as mods present it: an extent of data sectors appended after the image, sector patches,
// replacement CD audio tracks and the mounted disc's files; with the plug-in counters and guest
// reads that resident packs use.
typedef struct PsxModDiscUpcalls {
    // Start LBA of the appended extent; 0 when none.
    uint32_t (*extent_start)(void);
    // The image's sector count, or the end of the appended extent when that is larger.
    uint32_t (*sector_count)(uint32_t image_sectors);
    // 1 when lba lies in the appended extent and its sector was written to out (2352 raw bytes, or
    // the 2048 user bytes when raw is 0); 0 when not covered or len is too small.
    int (*read_extent)(uint32_t lba, int raw, uint8_t* out, uint32_t len);
    // Applies the committed plan's patches of this sector to the bytes just read, in place.
    void (*patch_sector)(uint32_t lba, int raw, uint8_t* data, uint32_t len);
    // 1 + the number of mod CD audio tracks, or 0 when mods supply none.
    int (*cdda_track_count)(void);
    // With mod CD audio tracks: the lead-out for n = 0, the start of mod track n for n >= 2; else 0.
    uint32_t (*cdda_track_start)(int n);
    // With mod CD audio tracks: 1 when the mod filled the 2352-byte sector, 2 when it is image
    // sector *target (to be read raw), 0 when not covered.
    int (*read_cdda_sector)(uint32_t lba, uint8_t* out, uint32_t len, uint32_t* target);
    // 1 with the file's first sector and size when the mounted disc holds such a file of 1 to
    // 737,280,000 bytes, else 0 with both outputs 0.
    int (*file_extent)(const char* path, uint32_t* lba, uint32_t* size);
    // A plug-in counter, and a guest byte as plug-ins read it.
    void (*counter_add)(const char* name, uint32_t amount);
    uint32_t (*read_byte)(uint32_t address);
} PsxModDiscUpcalls;
extern PsxModDiscUpcalls g_psx_mod_disc_upcalls;
void psx_set_mod_disc_upcalls(const PsxModDiscUpcalls* upcalls);

#ifdef __cplusplus
}

#include <string>
#include <vector>

// The mounted disc's files as mods present them, and the fingerprint of the committed plan.
struct PsxModDiscFileUpcalls {
    // Fingerprint of the active mod plan; empty when there is none.
    const std::string& (*fingerprint)();
    // Reads a disc file (sectors patched by mods included) into its whole sectors, with its first
    // sector and size. false with "<path>: <reason>" in error (when given).
    bool (*read_file_sectors)(const std::string& path, uint32_t limit, std::vector<uint8_t>& bytes, uint32_t& lba,
                              uint32_t& size, std::string* error);
};
extern PsxModDiscFileUpcalls g_psx_mod_disc_file_upcalls;
void psx_set_mod_disc_file_upcalls(const PsxModDiscFileUpcalls& upcalls);
#endif
