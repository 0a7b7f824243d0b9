// The content-hashed pack's record, shared by its modules and read by their tests.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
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

inline constexpr uint64_t kVramWords = 1024 * 512;
inline constexpr size_t kMaxUploads = 8192;
inline constexpr size_t kMaxSources = 8192;

struct Rect {
    uint32_t x = 0, y = 0, w = 0, h = 0;
};

inline bool overlaps(const Rect& a, const Rect& b)
{
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

inline bool contains(const Rect& a, const Rect& b)
{
    return a.x <= b.x && a.y <= b.y && b.x + b.w <= a.x + a.w && b.y + b.h <= a.y + a.h;
}

// How draws sampled a source with one palette; recorded while dumping is on.
struct Observation {
    Rect rect;  // relative to the source's top left, halfwords
    std::array<uint16_t, 256> palette{};  // the CLUT as it was when observed; unused entries 0
    uint64_t palette_hash = 0;            // 0 for 15-bit
    uint16_t palette_count = 0;           // palette entries read from (clut_x, clut_y)
    uint16_t clut_x = 0, clut_y = 0;
    uint8_t mode = 0;  // 0 4-bit, 1 8-bit, 2 15-bit
    uint8_t semi = 0;  // a semi-transparent draw sampled it
};

// A private snapshot of an uploaded VRAM rectangle (or of a whole page for dumping).
struct Source {
    Rect rect;
    uint64_t hash = 0;
    std::vector<uint16_t> pixels;  // rect.w x rect.h, row stride rect.w
    std::vector<Observation> observations;
    DuckTexturePack* owner = nullptr;
    uint8_t kind = 0;  // 0 upload, 1 texture page
    uint8_t used_by_draw = 0;
    uint8_t pending_dump = 0;
};

struct Upload {
    std::shared_ptr<Source> source;
    Rect rect;  // the part of VRAM still showing the source
    uint32_t splits = 0;
};

struct PageSource {
    std::shared_ptr<Source> source;
    uint8_t mode = 0;
    uint16_t clut_x = 0, clut_y = 0;
};

struct CopyUpdate {
    Rect capture_rect;
    Rect upload_rect;
    uint32_t splits = 0;
};

// A texture-page rectangle's hash, valid for the VRAM copy it was computed on.
struct RectHash {
    Rect rect;
    uint64_t hash = 0;
    const uint16_t* vram = nullptr;
};

// One answered draw query; invalidation prunes by its page and palette areas.
struct MatchCacheEntry {
    HdTextureDrawQuery query{};
    uint32_t semi = 0;
    int32_t result = 0;
    std::vector<DuckTextureMatch> parts;
};

// The VRAM rectangle (halfwords) a draw query samples; false for an invalid query.
bool query_rect(const HdTextureDrawQuery& query, Rect& out);

// Names already dumped, at most kDumpHistoryLimit, oldest forgotten first; shared by packs of the
// same root after a carry-over.
inline constexpr size_t kDumpHistoryLimit = 8192;
struct DumpHistory {
    std::unordered_set<std::string> names;
    std::deque<std::string> order;  // oldest first
};

// One texture dump waiting for the worker: the RGBA8 picture and the file it goes to.
struct Image {
    std::vector<uint8_t> rgba;  // width x height x 4, rows top first
    uint32_t width = 0, height = 0;
};
struct Dump {
    std::string path;
    std::shared_ptr<Image> image;
};

struct DecodedImage {
    std::vector<uint8_t> rgba;
    uint32_t width = 0, height = 0;
};

enum DecodeState : int32_t { kDecodeQueued = 0, kDecodeRunning = 1, kDecodeReady = 2, kDecodeFailed = 3 };
struct Decode {
    int32_t state = kDecodeQueued;
    std::string path;
    std::shared_ptr<DecodedImage> image;  // set when ready
    uint64_t last_use = 0;
};

inline constexpr size_t kMaxDecodeItems = 512;
inline constexpr size_t kMaxDecodeQueue = 32;
inline constexpr size_t kMaxWaitingDumps = 8;
inline constexpr uint64_t kMaxDumpBytes = 32ull << 20;

// The pack's background thread: writes dumps first, decodes replacement images otherwise. The
// mutex guards every field; the thread touches nothing of the pack outside this block.
struct Worker {
    std::mutex mutex;
    std::condition_variable wake;  // new work, taken work, finished work
    std::unordered_map<uint64_t, Decode> decodes;
    std::deque<uint64_t> decode_queue;
    std::deque<Dump> dump_queue;
    std::thread thread;
    uint64_t decode_budget = 64ull << 20;
    uint64_t decode_bytes = 0;
    uint64_t dump_bytes = 0;  // pixel bytes of dumps queued or being written
    uint64_t use_clock = 0;
    uint64_t decoded_images = 0;
    uint64_t decode_evictions = 0;
    bool stop_requested = false;
    bool writing = false;
    std::string error;

    Worker() = default;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    // Writes every dump still queued, drops queued decodes, then joins.
    ~Worker();
    // With the mutex held: starts the thread on first use (throws std::system_error on failure).
    void start_locked();
};

// Writes one dump; an empty result on success, else the reason. Exposed for the tests.
std::string write_dump(const Dump& dump);

std::shared_ptr<Source> capture_source(DuckTexturePack& pack, const Rect& rect, const uint16_t* vram, uint8_t kind);
void retire_unused(DuckTexturePack& pack);
// Turns the source's observations into queued dumps; false on failure.
bool finalize_source(DuckTexturePack& pack, Source& source, bool keep);
// XXH3-64 of h rows of w halfwords (little-endian bytes), rows stride halfwords apart.
uint64_t hash_rows(const uint16_t* base, uint32_t stride, uint32_t w, uint32_t h);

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

    std::vector<duck::Upload> uploads;
    std::vector<duck::PageSource> page_sources;
    std::deque<std::shared_ptr<duck::Source>> sources;  // oldest first
    std::vector<duck::CopyUpdate> copies;
    uint8_t copy_pending = 0;
    uint64_t snapshot_bytes = 0;
    uint64_t pending_observations = 0;
    uint64_t dumps_queued = 0;
    uint32_t draw_dump_calls = 0;
    std::string error;
    std::vector<duck::RectHash> rect_hashes;
    std::vector<duck::MatchCacheEntry> match_cache;
    uint8_t budget_noted = 0;
    uint8_t c16_skip_told = 0;  // the log said once that 15-bit draws are not dumped
    std::shared_ptr<duck::DumpHistory> dump_history = std::make_shared<duck::DumpHistory>();
    std::string info_text;  // the last information record's status text
    // Last member: destroyed first, so its thread is joined before anything else goes.
    duck::Worker worker;

    void note(std::string_view text);
};
