// Replacement-texture pack keyed by CRC-32s: a folder of PNG files named "<upload crc>-<clut crc>.png"
// with an optional Hashes.ini, the record of what was uploaded into VRAM, draw matching and the
// decode worker. Results: -1 bad input or unavailable, 0 nothing found, 1 success, 2 ambiguous.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "psx/hd_textures.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HdTexturePack HdTexturePack;

typedef struct HdTexturePackInfo {
    const char* root;             // valid while the pack lives
    const char* replacement_dir;  // valid while the pack lives
    uint64_t png_files;
    uint64_t unique_keys;  // entries that are not ambiguous
    uint64_t ambiguous_keys;
    uint64_t hashes_ini_keys;
} HdTexturePackInfo;

typedef struct HdTexturePackEntry {
    uint32_t upload_crc;
    uint32_t clut_crc;
    const char* path;
    const char* value;  // the Hashes.ini value, possibly empty
} HdTexturePackEntry;

typedef struct HdTexturePackMatch {
    uint32_t upload_crc;
    uint32_t clut_crc;
    const char* path;
    const char* value;
    uint64_t upload_id;
    uint16_t upload_width;   // the upload as written, in halfwords
    uint16_t upload_height;
    uint16_t source_x;  // halfword holding texel (u_min, v_min), inside the upload as written
    uint16_t source_y;
} HdTexturePackMatch;

// Decoded RGBA8 pixels under a lease; release with hd_texture_pixels_release.
typedef struct HdTexturePixels {
    const uint8_t* pixels;
    int32_t width;
    int32_t height;
    uint32_t stride;  // width * 4
    void* lease;
} HdTexturePixels;

// --- layout, keys and scan ------------------------------------------------------------------------
// root null or empty: VELMORA_HD_TEXTURE_ROOT. 1 with the pack; 0 with *out_pack null and the reason
// in error (truncated to error_size, always terminated).
int hd_texture_pack_create(const char* root, HdTexturePack** out_pack, char* error, size_t error_size);
// Finishes a decode in progress, ends the worker and frees the pack.
void hd_texture_pack_destroy(HdTexturePack* pack);
void hd_texture_pack_get_info(const HdTexturePack* pack, HdTexturePackInfo* info);
// Fingerprint of the key set, never 0 for a pack; 0 for null.
uint32_t hd_texture_pack_identity(const HdTexturePack* pack);
int hd_texture_pack_lookup(const HdTexturePack* pack, uint32_t upload_crc, uint32_t clut_crc,
                           HdTexturePackEntry* entry);
int hd_texture_pack_has_texture(const HdTexturePack* pack, uint32_t upload_crc);
// CRC-32 of 16-bit words, each low byte first; 0 for null or no words.
uint32_t hd_texture_crc32_words_le(const uint16_t* words, size_t count);
// CRC-32 of the 16 (mode 0) or 256 (mode 1) CLUT entries at (clut_x, clut_y), wrapping within the
// row; 0 for mode 2, no VRAM or fewer than 1024 x 512 words.
uint32_t hd_texture_hash_clut(const uint16_t* vram, size_t vram_words, uint16_t clut_x, uint16_t clut_y,
                              uint8_t mode);

// --- upload tracking (one thread at a time, in the GPU's order) ----------------------------------
int hd_texture_pack_track_upload(HdTexturePack* pack, uint16_t x, uint16_t y, uint16_t w, uint16_t h,
                                 const uint16_t* words, size_t word_count, uint32_t* out_crc);
void hd_texture_pack_invalidate(HdTexturePack* pack, uint16_t x, uint16_t y, uint16_t w, uint16_t h);
void hd_texture_pack_reset_tracking(HdTexturePack* pack);
size_t hd_texture_pack_tracking_upload_count(const HdTexturePack* pack);
// 1 with a malloc'd "HDT1" blob the caller frees; a null pack gives the empty blob.
int hd_texture_pack_tracking_state_save(const HdTexturePack* pack, void** out_data, size_t* out_size);
int hd_texture_pack_tracking_state_check(const void* data, size_t size);
// All or nothing: 1 replaces the tracking (a null pack only validates), 0 leaves it untouched.
int hd_texture_pack_tracking_state_load(HdTexturePack* pack, const void* data, size_t size);

// --- matching and decoding ------------------------------------------------------------------------
int hd_texture_pack_match(const HdTexturePack* pack, const HdTextureDrawQuery* query, HdTexturePackMatch* match);
int hd_texture_pack_match_draw(const HdTexturePack* pack, uint16_t texpage, uint16_t clut_x, uint16_t clut_y,
                               uint8_t u_min, uint8_t u_max, uint8_t v_min, uint8_t v_max, const uint16_t* vram,
                               size_t vram_words, HdTexturePackMatch* match);
// 1 ready, 0 queued or pending, -1 unavailable (no entry, ambiguous, failed, decoding off).
int hd_texture_pack_request_decode(HdTexturePack* pack, uint32_t upload_crc, uint32_t clut_crc);
// 1 with pixels and a lease, 0 not ready or not cached, -1 failed.
int hd_texture_pack_acquire_decoded(HdTexturePack* pack, uint32_t upload_crc, uint32_t clut_crc,
                                    HdTexturePixels* pixels);
void hd_texture_pixels_release(HdTexturePixels* pixels);
void hd_texture_pack_set_decode_budget(HdTexturePack* pack, uint64_t budget);

#ifdef __cplusplus
}
#endif
