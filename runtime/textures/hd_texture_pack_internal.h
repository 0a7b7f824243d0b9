// The pack record shared by the files of the texture pack: keys and scan, upload tracking,
// matching and the decode worker.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "psx/hd_texture_pack.h"

namespace hdpack {

// VRAM in halfwords.
constexpr uint32_t kVramWidth = 1024;
constexpr uint32_t kVramHeight = 512;
constexpr size_t kVramWords = size_t(kVramWidth) * kVramHeight;

// The upload grid: 32 x 16 cells of 32 x 32 halfwords.
constexpr uint32_t kCellSize = 32;
constexpr uint32_t kGridColumns = kVramWidth / kCellSize;
constexpr uint32_t kGridRows = kVramHeight / kCellSize;
constexpr size_t kGridCells = size_t(kGridColumns) * kGridRows;

// Decoded pixels the cache may hold at creation.
constexpr uint64_t kDefaultDecodeBudget = 0x4000000;
// Keys waiting for the worker.
constexpr size_t kDecodeQueueLimit = 32;

struct Rect {
    uint32_t x, y, w, h;
};

struct Fragment {
    uint32_t x, y, w, h;
    uint32_t source_x, source_y;  // top-left of the fragment inside the upload as written
};

struct Upload {
    uint64_t id;
    uint32_t upload_crc;
    uint16_t width, height;
    Rect rect;  // bounds of the fragments; zero once none remains
    std::vector<Fragment> fragments;
    std::vector<uint16_t> cells;
};

// upload_by_id: ids in ascending order with their place in the upload list. A slot whose upload
// left the index keeps its id with kNoUpload until the next rebuild drops it.
constexpr size_t kNoUpload = ~size_t(0);
struct IdSlot {
    uint64_t id;
    size_t index;
};

struct EntryRecord {
    uint32_t upload_crc;
    uint32_t clut_crc;
    std::string path;
    std::string value;
    bool ambiguous;
};

struct DecodedImage {
    std::vector<uint8_t> pixels;  // RGBA8, width * 4 bytes per row
    int32_t width;
    int32_t height;
};

enum DecodeState : int { kQueued = 0, kDecoding = 1, kReady = 2, kFailed = 3 };

struct DecodeItem {
    int state;
    std::string path;
    std::shared_ptr<DecodedImage> image;
    uint64_t bytes;
    uint64_t last_use;
};

struct DecodeCache {
    std::mutex mutex;
    std::condition_variable wake;
    std::unordered_map<uint64_t, DecodeItem> items;
    std::deque<uint64_t> queue;
    std::thread worker;
    uint64_t decode_budget = kDefaultDecodeBudget;
    uint64_t decode_bytes = 0;
    uint64_t use_clock = 0;
    bool worker_started = false;
    bool stop_requested = false;
};

inline uint64_t make_key(uint32_t upload_crc, uint32_t clut_crc)
{
    return (uint64_t(upload_crc) << 32) | clut_crc;
}

inline bool rects_intersect(uint32_t ax, uint32_t ay, uint32_t aw, uint32_t ah, uint32_t bx, uint32_t by,
                            uint32_t bw, uint32_t bh)
{
    return ax < bx + bw && bx < ax + aw && ay < by + bh && by < ay + ah;
}

// Splits a rectangle at the right and bottom VRAM edges; empty unless 1 <= w <= 1024, 1 <= h <= 512.
size_t physical_fragments(uint32_t x, uint32_t y, uint32_t w, uint32_t h, Fragment out[4]);
size_t physical_rects(uint32_t x, uint32_t y, uint32_t w, uint32_t h, Rect out[4]);
// f minus r: up to four pieces (top, bottom, left, right) appended to out; f itself when apart.
void subtract_fragment(const Fragment& f, const Rect& r, std::vector<Fragment>& out);
// The tracked upload with this id, or null.
const Upload* upload_lookup(const HdTexturePack& pack, uint64_t id);
// Ids registered in the cells under the rectangles, ascending, without duplicates.
void upload_index_collect(const HdTexturePack& pack, const Rect* rects, size_t count, std::vector<uint64_t>& ids);

}  // namespace hdpack

struct HdTexturePack {
    std::string root;
    std::string replacement_dir;
    std::unordered_map<uint64_t, hdpack::EntryRecord> entries;
    std::unordered_set<uint32_t> upload_crcs;
    uint32_t identity = 0;
    uint64_t png_files = 0;
    uint64_t ambiguous_keys = 0;
    uint64_t hashes_ini_keys = 0;

    uint64_t next_upload_id = 1;
    std::vector<hdpack::Upload> uploads;
    std::array<std::vector<uint64_t>, hdpack::kGridCells> cells;
    std::vector<hdpack::IdSlot> upload_by_id;
    hdpack::Rect bounds{};

    hdpack::DecodeCache decode;

    HdTexturePack() = default;
    HdTexturePack(const HdTexturePack&) = delete;
    HdTexturePack& operator=(const HdTexturePack&) = delete;
    ~HdTexturePack();
};
