// Resident content packs: disc files that mod code keeps in memory, with blobs derived from them,
// cached on disk under a digest of the request. C interface offered to mod code.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PSXResidentPack PSXResidentPack;
typedef struct PSXResidentSink PSXResidentSink;

// One disc file of a request.
typedef struct PSXResidentEntry {
    const char* name;          // disc path as the mod runtime's file reader takes it
    uint32_t expected_size;    // 0: any
    const char* sha256_hex;    // null, or the lower-case hex SHA-256 of the stock file's sectors
} PSXResidentEntry;

// Called once per file while a pack is built; may call psx_resident_emit. Nonzero for success.
typedef int (*PSXResidentDeriveFn)(PSXResidentSink* sink, uint32_t file, const uint8_t* data, uint32_t size,
                                   int stock, void* user);

typedef struct PSXResidentSpec {
    uint32_t struct_size;      // at least 72
    const char* title;         // names the cache folder; no '.', '/', ':' or '\'
    const char* format;        // the pack kind: letters, digits, '-', '.', '_'
    const PSXResidentEntry* entries;
    uint32_t entry_count;
    uint32_t mode;             // 1: a file whose entry carries a digest must match it
    uint32_t max_file_bytes;   // 0: 737,280,000
    PSXResidentDeriveFn derive;
    void* user;
    uint32_t keep_packs;       // older packs of the format to keep; 0: 3
} PSXResidentSpec;

// Builds or loads the pack of a request; null when the request is invalid or the build failed.
// The pack stays valid until the next prepare of the same title and format.
PSXResidentPack* psx_resident_prepare(const PSXResidentSpec* spec);
// Adds a derived blob for file; 1 on success, 0 on a bad argument or when the pack is full.
int psx_resident_emit(PSXResidentSink* sink, uint32_t file, int32_t kind, const uint8_t* id16, const uint8_t* data,
                      uint32_t size);

// Queries: 0 or null for a null pack or an index out of range; null out-pointers are skipped.
uint32_t psx_resident_file_count(const PSXResidentPack* pack);
const uint8_t* psx_resident_file(const PSXResidentPack* pack, uint32_t file, uint32_t* size, uint32_t* data_bytes);
uint32_t psx_resident_file_lba(const PSXResidentPack* pack, uint32_t file);
uint32_t psx_resident_file_stock(const PSXResidentPack* pack, uint32_t file);
uint32_t psx_resident_modified_files(const PSXResidentPack* pack);
// The held bytes of sector..sector + bytes, or null when no one file holds them all.
const uint8_t* psx_resident_find_lba(const PSXResidentPack* pack, uint32_t sector, uint32_t bytes, uint32_t* file);
uint32_t psx_resident_derived_count(const PSXResidentPack* pack);
const uint8_t* psx_resident_derived(const PSXResidentPack* pack, uint32_t index, uint32_t* file, int32_t* kind,
                                    uint8_t* id16, uint32_t* size);

// Half-open guest address range [begin, end).
typedef struct PSXResidentGuestRange {
    uint32_t begin;
    uint32_t end;
} PSXResidentGuestRange;
// 1 when the SHA-256 of the guest bytes of the ranges, in order, is the expected hex text.
int psx_resident_guest_ranges_match(const PSXResidentGuestRange* ranges, uint32_t count, const char* expected_hex);

// Records a disc read answered (served) or not by a pack; returns served as 0 or 1.
int psx_resident_record(const char* op, int32_t file, uint32_t lba, uint32_t bytes, int served);

// Diagnostics views as JSON; 1 and the text when it fits in capacity, else 0 and out untouched.
int psx_resident_status_json(char* out, uint32_t capacity);
int psx_resident_events_json(char* out, uint32_t capacity, uint64_t frame_lo, uint64_t frame_hi, uint32_t max_entries);

#ifdef __cplusplus
}
#endif
