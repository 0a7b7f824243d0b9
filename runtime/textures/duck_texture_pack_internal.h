// The content-hashed pack's record, shared by its modules and read by their tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "psx/duck_texture_pack.h"

namespace duck {

inline constexpr uint32_t kTexelsPerHalfword[3] = {4, 2, 1};
inline constexpr size_t kMaxNameLength = 192;
inline constexpr size_t kNotesLimit = 2047;  // notes are appended while the text is at most this long

struct Entry {
    DuckTextureKey key;
    std::string path;
    bool ambiguous = false;
};

struct PageGroup {
    uint32_t offset_x = 0, offset_y = 0, width = 0, height = 0;
    std::unordered_map<uint64_t, std::vector<uint32_t>> by_hash;
};

// True when the ASCII-lower-cased extension of name is an image extension the decoder reads.
bool image_extension(std::string_view name);
bool valid_key(const DuckTextureKey& key);
// Canonical name of a valid key; empty otherwise.
std::string stem(const DuckTextureKey& key);

}  // namespace duck

struct DuckTexturePack {
    std::string root;
    std::string replacements_dir;
    std::string dumps_dir;
    std::string notes;
    uint64_t note_count = 0;
    uint64_t ambiguous_count = 0;

    std::vector<duck::Entry> entries;
    std::unordered_map<std::string, uint32_t> names;
    std::unordered_map<uint64_t, std::vector<uint32_t>> upload_index[3];
    std::unordered_map<uint64_t, duck::PageGroup> page_index[3];

    DuckTextureConfig config{};
    uint32_t max_hash_cache_entries = 256;
    uint64_t max_hash_cache_vram_usage = 64ull << 20;
    uint64_t max_replacement_cache_vram_usage = 64ull << 20;

    uint64_t revision = 1;
    int64_t next_checkpoint_ns = 0;  // steady clock

    void note(std::string_view text);
};
