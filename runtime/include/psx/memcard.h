// Memory-card images: two raw 128 KiB cards (1,024 sectors of 128 bytes), each bound to a file that
// holds the raw image, optionally followed by up to 128 KiB of extension bytes that a mod keeps
// behind it. Every flush publishes the whole file atomically and durably (temporary file, fsync,
// rename, fsync of the folder), so a crash leaves the old card or the new one, never a mix.
// Functions return 0 for success and -1 for a bad argument or a missing card.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MEMCARD_SIZE 131072u
#define MEMCARD_SECTOR_SIZE 128u
#define MEMCARD_SECTORS 1024u
#define MEMCARD_EXTENSION_MAX 131072u
#define MEMCARD_PATH_MAX 512u

// Flush results.
#define MEMCARD_FLUSH_OK 0
#define MEMCARD_FLUSH_FILE_ERROR (-1)
#define MEMCARD_FLUSH_REFUSED (-2)  // the extension could not be read or the codec rejected it

// Binding of one slot at start-up: a disabled slot stays unbound; an empty path takes the
// default name in the card folder.
typedef struct MemcardSlotOptions {
    const char* path;
    int enabled;
} MemcardSlotOptions;

typedef struct MemcardOptions {
    MemcardSlotOptions slot[2];
} MemcardOptions;

// What the launcher shows of a card file without binding it (48 bytes).
typedef struct MemcardSummary {
    int32_t opened;
    int32_t formatted;  // a whole image that starts with "MC"
    int32_t blocks_used;
    uint32_t total_blocks;  // always 15
    uint8_t block_used[15];  // per directory entry
    uint8_t spare;
    uint64_t mtime;  // seconds since the epoch
    uint64_t size;  // file size in bytes
} MemcardSummary;

// Extension codec of a mod: load sees each loaded image with the bytes behind it (negative =
// rejected); save writes the bytes to store behind the image into out (capacity 131,072) and
// returns their count, 0..131,072 (anything else = error).
typedef int (*MemcardExtLoadFn)(int slot, const uint8_t* image, const uint8_t* ext, uint32_t ext_len);
typedef int (*MemcardExtSaveFn)(int slot, const uint8_t* image, uint8_t* out, uint32_t capacity);

// Binds both slots: to the option path, else "<directory>/card<N>.mcd" (N = slot + 1); with
// neither the slot stays unbound. A card file that does not exist is created formatted; one that
// exists but cannot be loaded (unreadable, not a regular file, shorter than an image) leaves the
// slot without a card and the file untouched.
void memcard_init_slots(const char* directory, const MemcardOptions* options);
void memcard_init(const char* directory);

int memcard_is_present(int slot);
int memcard_read_sector(int slot, uint32_t sector, uint8_t out[128]);
// Changes the image in memory and marks it dirty; memcard_flush makes it durable.
int memcard_write_sector(int slot, uint32_t sector, const uint8_t data[128]);

void memcard_flush(int slot);
void memcard_flush_all(void);
int memcard_last_flush_result(int slot);  // -1 for a bad slot

int memcard_export_raw(int slot, uint8_t out[131072]);
// Replaces the image of a bound slot (any 131,072 bytes; the extension is dropped) and flushes it;
// returns the flush result, or -1 without a buffer or for a bad or unbound slot.
int memcard_import_raw(int slot, const uint8_t in[131072]);
// Binds every present or bound slot to "<directory>/card<N>.mcd" and writes its image there.
int memcard_rebind_dir(const char* directory);
// An empty path unbinds the slot; otherwise the path is stored and its folder created.
int memcard_rebind_path(int slot, const char* path);
void memcard_rebind_paths(const char* path1, const char* path2);
// Loads every bound card again from its file.
void memcard_reload_bound(void);

// Writes a formatted card to path (replacing what is there); 0 when complete, else -1.
int memcard_format_file(const char* path);
int memcard_summary_path(const char* path, MemcardSummary* out);
// The formatted image: "MC" header, free directory, empty broken-sector list.
void memcard_format(uint8_t image[131072]);

// Installs both callbacks, or clears both when either is null.
void memcard_set_extension_codec(MemcardExtLoadFn load, MemcardExtSaveFn save);
int memcard_extension_codec_active(void);

// Diagnostics. Any out pointer may be null; header receives the image's first two bytes.
int memcard_debug_info(int slot, const char** path, uint8_t header[2], int* present, int* dirty);
uint32_t memcard_debug_read_buffer(int slot, uint32_t offset, uint32_t length, uint8_t* out);

#ifdef __cplusplus
}
#endif
