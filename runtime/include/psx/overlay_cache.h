// The native overlay cache on disk: tier directories, module names, ".ranges" manifests, marker
// files, and the index a scan builds over them (cache entries plus the lazy indexes that demand
// loads search by entry address and by page).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OVERLAY_CACHE_IDX_CAP 4096         // indexed module files (CACHE_IDX_CAP in messages)
#define OVERLAY_LAZY_MAN_CAP 65536         // lazy manifest records
#define OVERLAY_LAZY_LINK_CAP 524288       // lazy page links
#define OVERLAY_LAZY_ENTRY_CHAINS 65536    // entry hash chains
#define OVERLAY_LAZY_PAGES 2048            // 4 KiB pages of the 8 MiB physical space
#define OVERLAY_MAN_MAX_RANGES 16          // ranges per function
#define OVERLAY_PATH_MAX 768               // paths, terminator included
#define OVERLAY_ABI_WORD 0x22u             // what every module's overlay_abi must answer
#define OVERLAY_CODEGEN_GENERATION 18      // the "cg" number of the tier directory
#define OVERLAY_CODEGEN_HASH 0x54F08BE2u

// One F record of a manifest with its ranges.
typedef struct OverlayManifestFunc {
    uint32_t entry;  // guest entry address as written (segment bits included)
    uint32_t crc;    // expected CRC-32 of the ranges' bytes in record order
    uint32_t valid;  // 1 for a record read from a file
    uint32_t range_start[OVERLAY_MAN_MAX_RANGES];
    uint32_t range_len[OVERLAY_MAN_MAX_RANGES];
    int32_t nranges;
} OverlayManifestFunc;

// One module file of the cache index.
typedef struct OverlayCacheEntry {
    uint32_t region;      // word A of the file name
    uint32_t image_word;  // word B of the file name
    uint32_t segment;     // from the parent directory
    uint64_t write_time;  // last-write time in nanoseconds since the epoch
    int32_t funcs;        // F records of the manifest (0 when it was rejected)
    int32_t indexed;      // records entered into the lazy index
    uint8_t tier;         // 2 "gcc", 1 "tcc"
    uint8_t manifest_ok;  // manifest read and its segment equals the directory's
    uint8_t load_failed;
    int32_t bios_resident;
    int32_t suppressed;
    int32_t loaded_memo_count;  // loaded-path count when loaded_memo was computed (-1 never)
    int32_t loaded_memo;
    char path[OVERLAY_PATH_MAX];
} OverlayCacheEntry;

// One F record of an indexed module, loaded or not.
typedef struct OverlayLazyManifest {
    int32_t cache_index;
    OverlayManifestFunc func;
    int32_t val_gen;  // page-generation sum of its ranges at the last check
    uint8_t state;    // 255 unchecked, 0 matches guest RAM, 1 stale
    int32_t next_same_hash;
    int32_t next_same_module;
} OverlayLazyManifest;

typedef struct OverlayLazyLink {
    int32_t lazy_index;
    int32_t next;
} OverlayLazyLink;

// The identity of the cache directories this build reads.
uint32_t overlay_loader_codegen_hash(void);
const char* overlay_loader_arch_abi(void);

// Sets the cache root (511 characters kept), the game identifier (63 kept) and the configuration
// hash that name the tier directories.
void overlay_cache_configure(const char* root, const char* game_id, uint32_t config_hash);
// "<root>/<game>/<tier>/linux-x64/cg18_54f08be2_gc<hash>_f0" into out; 0 when it does not fit.
int overlay_cache_tier_dir(const char* tier_name, char* out, size_t out_size);

// Exactly eight hex digits of either case.
int parse_hex8(const char* text, uint32_t* out);
// "AAAAAAAA_BBBBBBBB.so" or "AAAAAAAA_BBBBBBBB_CCCCCCCC.so": 1 with words A and B.
int psx_overlay_cache_name_parse(const char* name, uint32_t* word_a, uint32_t* word_b);

// Reads a ".ranges" manifest; null when it cannot be opened, is rejected, or memory runs out.
// The records are the caller's to free().
OverlayManifestFunc* parse_manifest(const char* path, int* out_count, uint64_t* out_pair_id, int* out_has_pair,
                                    int* out_provenance, uint32_t* out_segment);
// The same over manifest text already in memory.
OverlayManifestFunc* parse_manifest_text(const char* text, size_t len, int* out_count, uint64_t* out_pair_id,
                                         int* out_has_pair, int* out_provenance, uint32_t* out_segment);
int man_structurally_valid(const OverlayManifestFunc* func);

// 1 when the module's ".resident" marker exists and its first 255 bytes carry the BIOS-resident text.
int cache_path_is_bios_resident(const char* module_path);

// Indexes the cache: appends new module files, sweeps stale ABIs, re-reads every manifest and
// rebuilds the lazy indexes. Messages go to the loader's message buffer.
void scan_cache_dir(void);

// Empties the index and the lazy indexes, as in a fresh process (tests and tools).
void overlay_cache_forget_all(void);

int overlay_cache_count(void);
// Index of the module file at path, -1 when it is not indexed.
int overlay_cache_find(const char* path);
// The segment a directory stands for: "seg-kuseg" 0, "seg-kseg1" 0xA0000000, else kseg0.
uint32_t overlay_cache_segment_of_dir(const char* dir);
OverlayCacheEntry* overlay_cache_entry(int index);
int overlay_lazy_count(void);
OverlayLazyManifest* overlay_lazy_record(int index);
// Head of the hash chain for a guest entry (physical part hashed), -1 when empty.
int overlay_lazy_entry_chain(uint32_t entry);
// First lazy record of a module's chain, -1 when none.
int overlay_lazy_module_head(int cache_index);
// First link of a page's list (page of the 8 MiB physical space), -1 when empty.
int overlay_lazy_page_head(uint32_t page);
const OverlayLazyLink* overlay_lazy_link(int index);
int overlay_lazy_link_count(void);
// The last scan stopped indexing at the record or link limit.
int overlay_lazy_overflowed(void);
// The exact-entry bitmap over word-aligned physical addresses below 8 MiB.
void overlay_exact_entry_set(uint32_t address);
int overlay_exact_entry_test(uint32_t address);

// The loader's message buffer: the last message wins; nothing is printed.
void loader_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* overlay_loader_last_msg(void);

#ifdef __cplusplus
}
#endif
