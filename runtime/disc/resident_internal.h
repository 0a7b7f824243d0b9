// Shared between the resident pack builder and its queries.
#pragma once

#include "disc/resident.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Cache-file records: the same 20 and 28 bytes in memory and on disk (little-endian hosts).
struct ResidentFileRec {
    uint32_t lba;
    uint32_t size;
    uint32_t data_bytes;  // size rounded up to whole sectors: the bytes held
    uint32_t stock;       // 1 when the bytes matched the entry's digest
    uint32_t blob;
};
static_assert(sizeof(ResidentFileRec) == 20);

struct ResidentDerivedRec {
    uint32_t file;
    int32_t kind;
    uint8_t id[16];
    uint32_t blob;
};
static_assert(sizeof(ResidentDerivedRec) == 28);

struct ResidentBlob {
    uint64_t offset;  // into bytes, a multiple of 16
    uint32_t size;
    std::array<uint8_t, 32> sha256;
};

struct PSXResidentPack {
    std::vector<uint8_t> bytes;
    std::vector<ResidentFileRec> files;
    std::vector<ResidentDerivedRec> derived;
    std::vector<ResidentBlob> blobs;
    std::vector<uint32_t> lba_index;  // file indices by ascending lba
    uint32_t modified_count = 0;
};

struct PSXResidentSink {
    PSXResidentPack* pack = nullptr;
    std::map<std::array<uint8_t, 32>, uint32_t> blob_by_digest;
    uint32_t entry_count = 0;
    std::string error;
};

// One per (title, format), kept until exit in creation order.
struct ResidentRecord {
    std::string title;
    std::string format;
    std::string state;
    std::string error;
    std::string path;  // the cache file, UTF-8
    std::unique_ptr<PSXResidentPack> pack;
    double ms = 0.0;
};

std::vector<ResidentRecord>& resident_records();

// Rebuilds lba_index and modified_count.
void resident_index_lba(PSXResidentPack& pack);

// Test seam: replaces the cache-folder environment read at first use (null: unset).
void resident_test_set_cache_env(const char* resident_cache, const char* xdg_cache_home, const char* home);
