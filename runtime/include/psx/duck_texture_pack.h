// Replacement-texture pack keyed by XXH3-64 content hashes: a folder "replacements" of images named
// by the texture they replace ("texupload-..." or "texpage-..."), an optional config.yaml with
// settings and aliases, and a folder "dumps" for textures written out.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "psx/hd_textures.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DuckTexturePack DuckTexturePack;

// Formats of a replacement name.
enum { DUCK_TEXTURE_P4 = 0, DUCK_TEXTURE_P8 = 1, DUCK_TEXTURE_C16 = 2 };

typedef struct DuckTextureKey {
    uint64_t hash;          // XXH3-64 of the source texels
    uint64_t palette_hash;  // XXH3-64 of the palette, 0 for C16
    uint16_t source_width;  // VRAM halfwords, 1..1024
    uint16_t source_height; // rows, 1..512
    uint16_t offset_x;      // texels of the format
    uint16_t offset_y;
    uint16_t width;         // texels, non-zero
    uint16_t height;
    uint8_t texpage;        // 0 "texupload", 1 "texpage"
    uint8_t format;         // DUCK_TEXTURE_P4 / P8 / C16
    uint8_t semi;           // name carried "ST": for semi-transparent draws
    uint8_t palette_min;
    uint8_t palette_max;
} DuckTextureKey;

// Settings of config.yaml that callers may read, in this order without gaps.
typedef struct DuckTextureConfig {
    uint16_t max_vram_write_splits;
    uint16_t max_vram_write_coalesce_width;
    uint16_t max_vram_write_coalesce_height;
    uint16_t dump_texture_width_threshold;
    uint16_t dump_texture_height_threshold;
    uint16_t dump_vram_write_width_threshold;
    uint16_t dump_vram_write_height_threshold;
    uint8_t dump_texture_pages;
    uint8_t dump_full_texture_pages;
    uint8_t dump_texture_force_alpha_channel;
    uint8_t dump_vram_write_force_alpha_channel;
    uint8_t dump_c16_textures;
    uint8_t reduce_palette_range;
    uint8_t convert_copies_to_writes;
    uint8_t replacement_scale_linear_filter;
} DuckTextureConfig;

// One replacement image placed in a draw's page texel space: the image stands for
// [origin_u, origin_u + span_u) x [origin_v, origin_v + span_v), of which [x, x + w) x [y, y + h)
// is used by the draw.
typedef struct DuckTextureMatch {
    DuckTextureKey key;   // key.semi is the part's semi-transparency flag
    uint64_t decode_key;  // entry index + 1
    const char* path;     // owned by the pack
    int32_t origin_u;
    int32_t origin_v;
    uint16_t span_u;
    uint16_t span_v;
    int32_t x;
    int32_t y;
    uint16_t w;
    uint16_t h;
} DuckTextureMatch;

// --- names and hashing ----------------------------------------------------------------------------
// 1 with *out filled when the name (with or without image extension) is valid; 0 leaves out untouched.
int duck_texture_parse_name(const char* name, DuckTextureKey* out);
// Canonical name without extension, hexadecimal digits upper case. 1 when the key is valid and the
// name fits (length < size).
int duck_texture_format_name(const DuckTextureKey* key, char* buffer, size_t size);
// XXH3-64 of count halfwords taken as little-endian bytes; 0 when count > 524,288 or words is null
// with count > 0.
uint64_t duck_texture_hash_words_le(const uint16_t* words, uint64_t count);
// XXH3-64 of the VRAM rectangle's rows concatenated (row stride 1024); 0 for a bad rectangle or VRAM.
uint64_t duck_texture_hash_rect(const uint16_t* vram, uint64_t vram_words, uint16_t x, uint16_t y, uint16_t w,
                                uint16_t h);

// --- pack -----------------------------------------------------------------------------------------
// folder is the pack folder or its "replacements" folder. 1 with *out; 0 with *out null and the reason
// in error (truncated to error_size, always terminated). Problems inside the pack are notes, not
// failures.
int duck_texture_pack_create(const char* folder, DuckTexturePack** out, char* error, size_t error_size);
// Flushes pending dumps, then frees the pack; null is ignored.
void duck_texture_pack_destroy(DuckTexturePack* pack);
// Settings record; a null pack gives zeros, a null out does nothing.
void duck_texture_pack_get_config(const DuckTexturePack* pack, DuckTextureConfig* out);
uint64_t duck_texture_pack_revision(const DuckTexturePack* pack);
int duck_texture_pack_linear_filter(const DuckTexturePack* pack);

// --- upload tracking ------------------------------------------------------------------------------
// All take the 1024x512 VRAM copy (vram_words >= 524,288) and run on the thread driving the GPU.
// Invalidates the rectangle, then records it as an upload: 1 recorded, 0 not.
int duck_texture_pack_track_upload(DuckTexturePack* pack, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                                   const uint16_t* vram, uint64_t vram_words);
// Forgets tracking under the rectangle, wrapping at the VRAM edges.
void duck_texture_pack_invalidate(DuckTexturePack* pack, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
// 1 when the copy is followed (end_copy must come after it), 0 when only its destination was forgotten.
int duck_texture_pack_begin_copy(DuckTexturePack* pack, uint32_t src_x, uint32_t src_y, uint32_t dst_x,
                                 uint32_t dst_y, uint32_t w, uint32_t h, const uint16_t* vram, uint64_t vram_words);
int duck_texture_pack_end_copy(DuckTexturePack* pack, const uint16_t* vram, uint64_t vram_words);
void duck_texture_pack_reset_tracking(DuckTexturePack* pack);
// Carries from's tracking into to (a pack of the same or another folder): 1 done, 0 refused, to unchanged.
int duck_texture_pack_copy_tracking(DuckTexturePack* to, const DuckTexturePack* from);

// --- draw matching --------------------------------------------------------------------------------
// 1 with count parts (1..64) in painting order; 0 none; 2 a matching entry is ambiguous; -1 bad
// arguments, a search budget exceeded, more than 64 parts or capacity too small. Results are cached
// per query until the VRAM they depend on changes.
int duck_texture_pack_match_parts(DuckTexturePack* pack, const HdTextureDrawQuery* query, int semi,
                                  DuckTextureMatch* parts, uint64_t capacity, uint64_t* count);
// The one part covering the whole draw (semi 0, or the draw's flag): 1, 0 none, 2 several, or the
// failure of match_parts.
int duck_texture_pack_match(DuckTexturePack* pack, const HdTextureDrawQuery* query, DuckTextureMatch* out);
int duck_texture_pack_match_draw(DuckTexturePack* pack, const HdTextureDrawQuery* query, int semi,
                                 DuckTextureMatch* out);

// --- dumping ----------------------------------------------------------------------------------------
// Texts go to text (truncated to text_size) when it is non-null and text_size is not 0.
// Records how a textured draw sampled the tracked sources: 1 a new or widened observation, 0 nothing
// new, -1 failure with the reason (dumping failed earlier, the observation budget, memory).
int duck_texture_pack_dump_draw(DuckTexturePack* pack, const HdTextureDrawQuery* query, int semi, char* text,
                                size_t text_size);
// Queues dumps of every pending observation, keeping them: 1, or -1 with the reason.
int duck_texture_pack_checkpoint_dumps(DuckTexturePack* pack, char* text, size_t text_size);
// Queues dumps of all observations, drops them, and waits until every queued dump is written: 1, or
// -1 with the reason.
int duck_texture_pack_flush_dumps(DuckTexturePack* pack, char* text, size_t text_size);
// Flushes, forgets the names already dumped and clears the errors.
void duck_texture_pack_reset_dump(DuckTexturePack* pack);

// --- decoding -------------------------------------------------------------------------------------
// Replacement pixels leased from the decode cache; they stay valid until released, whatever the
// cache does meanwhile.
typedef struct DuckTexturePixels {
    const uint8_t* pixels;  // RGBA8
    uint32_t width, height;
    uint32_t stride;  // width x 4
    void* lease;
} DuckTexturePixels;

// 1 ready; 0 queued, decoding or not accepted now (ask again later); -1 failed, refused or a bad key
// (a DuckTextureMatch's decode_key).
int duck_texture_pack_request_decode(DuckTexturePack* pack, uint64_t decode_key);
// 1 with out filled and leased; 0 not ready or not cached; -1 a failed item, null arguments or no memory.
int duck_texture_pack_acquire_decoded(DuckTexturePack* pack, uint64_t decode_key, DuckTexturePixels* out);
// Drops the lease and zeroes the record; null and empty records are accepted.
void duck_texture_pixels_release(DuckTexturePixels* pixels);
// Bytes of decoded images the cache may hold; evicts down to it at once.
void duck_texture_pack_set_decode_budget(DuckTexturePack* pack, uint64_t bytes);

// --- information ----------------------------------------------------------------------------------
typedef struct DuckTexturePackInfo {
    const char* root;
    const char* text;  // notes and errors; valid until the next call for this pack
    uint64_t replacements;
    uint64_t ambiguous_count;
    uint64_t note_count;
    uint64_t dumps_queued;
    uint64_t pending_sources;
    uint64_t pending_observations;
    uint64_t snapshot_bytes;
    uint64_t decoded_images;
    uint64_t decode_evictions;
    uint64_t decoded_bytes;
} DuckTexturePackInfo;
// Zeroes out, then fills it for a non-null pack; a null out does nothing.
void duck_texture_pack_get_info(DuckTexturePack* pack, DuckTexturePackInfo* out);

#ifdef __cplusplus
}
#endif
