// Memory-card image files: the two card images in memory, their files, and the mod extension bytes
// kept behind an image. A card file is only ever replaced whole through an atomic publication, and
// it is created only when it does not exist: a file that exists but cannot be read is the user's
// data, so the card is left out and the file untouched.
#include "psx/memcard.h"

#include "psx/host_fs.h"
#include "psx/log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

static_assert(sizeof(MemcardSummary) == 48, "the launcher reads a 48-byte summary record");

constexpr uint32_t kDirectoryEntries = 15;
constexpr uint8_t kDirEntryUsedNibble = 0x5;  // 0x51 first block of a save, 0x52 middle, 0x53 last

struct CardSlot {
    uint8_t image[MEMCARD_SIZE];
    char path[MEMCARD_PATH_MAX];  // empty = unbound
    int32_t present;
    int32_t dirty;
    std::vector<uint8_t> extension;
    int32_t extension_read_failed;
    int32_t extension_codec_failed;
    int32_t last_flush_result;
    // A guest saves sector by sector: a save that fails or is refused is said once, not per sector,
    // until a save goes through or the card is loaded again.
    bool failure_reported;
    bool refusal_reported;
};

CardSlot s_cards[2];
MemcardExtLoadFn s_codec_load = nullptr;
MemcardExtSaveFn s_codec_save = nullptr;
// A loaded image lands here first, so a refused file leaves the card in memory as it was.
uint8_t s_load_buffer[MEMCARD_SIZE];
// Image and extension in one buffer for the publication.
std::vector<uint8_t> s_publish_buffer;

bool valid_slot(int slot) { return slot == 0 || slot == 1; }

void clear_extension(CardSlot& c)
{
    std::vector<uint8_t>().swap(c.extension);
    c.extension_read_failed = 0;
    c.extension_codec_failed = 0;
    c.failure_reported = false;
    c.refusal_reported = false;
}

void report_refusal(int slot, const char* why)
{
    CardSlot& c = s_cards[slot];
    if (c.refusal_reported)
        return;
    c.refusal_reported = true;
    psx_log("memory card %d: saves are not written to %s: %s; the file is left as it is", slot + 1, c.path, why);
}

void clear_slot(CardSlot& c)
{
    clear_extension(c);
    c.path[0] = '\0';
    c.present = 0;
    c.dirty = 0;
    c.last_flush_result = MEMCARD_FLUSH_OK;
}

// A path that does not fit is refused: a shortened one would name some other file.
bool set_path(int slot, const char* path)
{
    if (std::strlen(path) >= MEMCARD_PATH_MAX) {
        psx_log("memory card %d: path too long (%zu bytes, at most %u): %s", slot + 1, std::strlen(path),
                MEMCARD_PATH_MAX - 1, path);
        return false;
    }
    std::snprintf(s_cards[slot].path, MEMCARD_PATH_MAX, "%s", path);
    return true;
}

std::string default_card_path(const char* directory, int slot)
{
    return std::string(directory) + "/card" + std::to_string(slot + 1) + ".mcd";
}

// Parents first; folders that exist already, or cannot be made, are not an error here (the
// publication reports what matters).
void ensure_dir(const char* directory)
{
    std::string dir = directory ? directory : "";
    while (dir.size() >= 2 && dir.back() == '/')
        dir.pop_back();
    if (dir.empty())
        return;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
}

// Reads up to len bytes; returns the count, or -1 on a read error.
ssize_t read_up_to(int fd, uint8_t* p, size_t len)
{
    size_t got = 0;
    while (got < len) {
        const ssize_t n = ::read(fd, p + got, len - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        got += size_t(n);
    }
    return ssize_t(got);
}

void run_codec_load(int slot, CardSlot& c)
{
    if (s_codec_load &&
        s_codec_load(slot, c.image, c.extension.empty() ? nullptr : c.extension.data(),
                     uint32_t(c.extension.size())) < 0)
        c.extension_codec_failed = 1;
}

// The bytes behind the image: up to 131,072 are kept; more, or a read error, mark the extension as
// unreadable, which keeps the card from ever being written over it.
void load_extension(int fd, CardSlot& c)
{
    uint8_t first = 0;
    const ssize_t peek = read_up_to(fd, &first, 1);
    if (peek == 0)
        return;
    if (peek < 0) {
        c.extension_read_failed = 1;
        return;
    }
    try {
        std::vector<uint8_t> ext(MEMCARD_EXTENSION_MAX + 1);
        ext[0] = first;
        const ssize_t more = read_up_to(fd, ext.data() + 1, MEMCARD_EXTENSION_MAX);
        if (more < 0 || size_t(more) + 1 > MEMCARD_EXTENSION_MAX) {
            c.extension_read_failed = 1;
            return;
        }
        ext.resize(size_t(more) + 1);
        ext.shrink_to_fit();
        c.extension = std::move(ext);
    } catch (const std::bad_alloc&) {
        c.extension_read_failed = 1;
    }
}

// 0 when a whole image was read (the slot may present it), -1 for a file shorter than an image.
int load_card_image(int slot, int fd)
{
    CardSlot& c = s_cards[slot];
    clear_extension(c);
    if (read_up_to(fd, s_load_buffer, MEMCARD_SIZE) != ssize_t(MEMCARD_SIZE))
        return -1;
    std::memcpy(c.image, s_load_buffer, MEMCARD_SIZE);
    load_extension(fd, c);
    run_codec_load(slot, c);
    return 0;
}

bool publish(const char* path, const uint8_t* image, const uint8_t* ext, uint32_t ext_len, char* err,
             size_t err_size)
{
    if (!ext_len)
        return host_fs_publish(path, image, MEMCARD_SIZE, err, err_size) == 1;
    try {
        s_publish_buffer.resize(MEMCARD_SIZE + ext_len);
    } catch (const std::bad_alloc&) {
        std::snprintf(err, err_size, "out of memory");
        return false;
    }
    std::memcpy(s_publish_buffer.data(), image, MEMCARD_SIZE);
    std::memcpy(s_publish_buffer.data() + MEMCARD_SIZE, ext, ext_len);
    return host_fs_publish(path, s_publish_buffer.data(), s_publish_buffer.size(), err, err_size) == 1;
}

// Opens the bound file and loads it. A missing file becomes a formatted card when format_missing
// is set; any other failure leaves the file alone and the slot without a card.
void load_bound(int slot, bool format_missing)
{
    CardSlot& c = s_cards[slot];
    c.present = 0;
    c.dirty = 0;
    const int fd = host_fs_open_regular(c.path);
    if (fd >= 0) {
        const int rc = load_card_image(slot, fd);
        ::close(fd);
        if (rc == 0)
            c.present = 1;
        else
            psx_log("memory card %d: %s is shorter than a card image (%u bytes); no card in this slot, "
                    "the file is left as it is",
                    slot + 1, c.path, MEMCARD_SIZE);
        return;
    }
    const int code = errno;
    clear_extension(c);
    if (code != ENOENT || !format_missing) {
        if (code != ENOENT)
            psx_log("memory card %d: cannot open %s: %s; no card in this slot, the file is left as it is",
                    slot + 1, c.path, code == EINVAL ? "not a regular file" : std::strerror(code));
        return;
    }
    memcard_format(c.image);
    char err[MEMCARD_PATH_MAX + 128];
    if (!publish(c.path, c.image, nullptr, 0, err, sizeof err)) {
        psx_log("memory card %d: cannot create %s (%s); no card in this slot", slot + 1, c.path, err);
        return;
    }
    c.present = 1;
    run_codec_load(slot, c);
}

}  // namespace

extern "C" void memcard_init_slots(const char* directory, const MemcardOptions* options)
{
    for (CardSlot& c : s_cards)
        clear_slot(c);
    const bool have_dir = directory && *directory;
    if (have_dir)
        ensure_dir(directory);
    for (int slot = 0; slot < 2; ++slot) {
        if (options && !options->slot[slot].enabled)
            continue;
        const char* option_path = options ? options->slot[slot].path : nullptr;
        std::string path;
        if (option_path && *option_path)
            path = option_path;
        else if (have_dir)
            path = default_card_path(directory, slot);
        else
            continue;
        if (!set_path(slot, path.c_str()))
            continue;
        host_fs_remove_stale_temporaries(s_cards[slot].path);
        load_bound(slot, true);
    }
}

extern "C" void memcard_init(const char* directory) { memcard_init_slots(directory, nullptr); }

extern "C" int memcard_is_present(int slot) { return valid_slot(slot) && s_cards[slot].present ? 1 : 0; }

extern "C" int memcard_read_sector(int slot, uint32_t sector, uint8_t out[128])
{
    if (!valid_slot(slot) || sector >= MEMCARD_SECTORS || !s_cards[slot].present || !out)
        return -1;
    std::memcpy(out, s_cards[slot].image + sector * MEMCARD_SECTOR_SIZE, MEMCARD_SECTOR_SIZE);
    return 0;
}

extern "C" int memcard_write_sector(int slot, uint32_t sector, const uint8_t data[128])
{
    if (!valid_slot(slot) || sector >= MEMCARD_SECTORS || !s_cards[slot].present || !data)
        return -1;
    std::memcpy(s_cards[slot].image + sector * MEMCARD_SECTOR_SIZE, data, MEMCARD_SECTOR_SIZE);
    s_cards[slot].dirty = 1;
    return 0;
}

extern "C" void memcard_flush(int slot)
{
    if (!valid_slot(slot))
        return;
    CardSlot& c = s_cards[slot];
    if (!c.dirty || !c.path[0])
        return;
    // Writing now would lose extension bytes that could not be read or that the codec rejected.
    if (c.extension_read_failed || c.extension_codec_failed) {
        report_refusal(slot, c.extension_read_failed
                                 ? "the file holds more than 131072 bytes behind the card image, or they could "
                                   "not be read"
                                 : "the card extension installed by the mod has not accepted this card");
        c.last_flush_result = MEMCARD_FLUSH_REFUSED;
        return;
    }
    const uint8_t* ext = c.extension.data();
    uint32_t ext_len = uint32_t(c.extension.size());
    std::vector<uint8_t> encoded;
    if (s_codec_save) {
        try {
            encoded.resize(MEMCARD_EXTENSION_MAX);
        } catch (const std::bad_alloc&) {
            c.last_flush_result = MEMCARD_FLUSH_FILE_ERROR;
            return;
        }
        const int n = s_codec_save(slot, c.image, encoded.data(), MEMCARD_EXTENSION_MAX);
        if (n < 0 || uint32_t(n) > MEMCARD_EXTENSION_MAX) {
            report_refusal(slot, "the card extension installed by the mod could not encode this card");
            c.last_flush_result = MEMCARD_FLUSH_REFUSED;
            return;
        }
        encoded.resize(size_t(n));
        ext = encoded.data();
        ext_len = uint32_t(n);
    }
    char err[MEMCARD_PATH_MAX + 128];
    if (!publish(c.path, c.image, ext, ext_len, err, sizeof err)) {
        if (!c.failure_reported)
            psx_log("memory card %d: cannot save (%s); the file keeps its previous contents", slot + 1, err);
        c.failure_reported = true;
        c.last_flush_result = MEMCARD_FLUSH_FILE_ERROR;
        return;
    }
    c.last_flush_result = MEMCARD_FLUSH_OK;
    c.dirty = 0;
    c.failure_reported = false;
    if (s_codec_save) {
        encoded.shrink_to_fit();
        c.extension = std::move(encoded);
    }
}

extern "C" void memcard_flush_all(void)
{
    memcard_flush(0);
    memcard_flush(1);
}

extern "C" int memcard_last_flush_result(int slot)
{
    return valid_slot(slot) ? s_cards[slot].last_flush_result : -1;
}

extern "C" int memcard_export_raw(int slot, uint8_t out[131072])
{
    if (!valid_slot(slot) || !out || !s_cards[slot].present)
        return -1;
    std::memcpy(out, s_cards[slot].image, MEMCARD_SIZE);
    return 0;
}

extern "C" int memcard_import_raw(int slot, const uint8_t in[131072])
{
    if (!valid_slot(slot) || !in || !s_cards[slot].path[0])
        return -1;
    CardSlot& c = s_cards[slot];
    std::memmove(c.image, in, MEMCARD_SIZE);
    clear_extension(c);
    run_codec_load(slot, c);
    c.present = 1;
    c.dirty = 1;
    memcard_flush(slot);
    return c.last_flush_result;
}

extern "C" int memcard_rebind_dir(const char* directory)
{
    if (!directory || !*directory)
        return -1;
    std::string paths[2];
    for (int slot = 0; slot < 2; ++slot) {
        paths[slot] = default_card_path(directory, slot);
        if (paths[slot].size() >= MEMCARD_PATH_MAX) {
            psx_log("memory card folder path too long: %s", directory);
            return -1;
        }
    }
    ensure_dir(directory);
    for (int slot = 0; slot < 2; ++slot) {
        CardSlot& c = s_cards[slot];
        if (!c.present && !c.path[0])
            continue;
        set_path(slot, paths[slot].c_str());
        // A slot without a valid image keeps no card: nothing of it is written to the new place.
        if (!c.present)
            continue;
        c.dirty = 1;
        memcard_flush(slot);
    }
    return 0;
}

extern "C" int memcard_rebind_path(int slot, const char* path)
{
    if (!valid_slot(slot))
        return -1;
    CardSlot& c = s_cards[slot];
    if (!path || !*path) {
        c.path[0] = '\0';
        c.present = 0;
        c.dirty = 0;
        return 0;
    }
    if (!set_path(slot, path))
        return -1;
    const char* slash = std::strrchr(path, '/');
    if (slash && slash > path)
        ensure_dir(std::string(path, size_t(slash - path)).c_str());
    return 0;
}

extern "C" void memcard_rebind_paths(const char* path1, const char* path2)
{
    if (path1 && *path1)
        set_path(0, path1);
    if (path2 && *path2)
        set_path(1, path2);
}

extern "C" void memcard_reload_bound(void)
{
    for (int slot = 0; slot < 2; ++slot) {
        CardSlot& c = s_cards[slot];
        if (c.path[0]) {
            load_bound(slot, false);
            continue;
        }
        clear_extension(c);
        c.present = 0;
        c.dirty = 0;
    }
}

extern "C" int memcard_format_file(const char* path)
{
    if (!path || !*path)
        return -1;
    memcard_format(s_load_buffer);
    char err[MEMCARD_PATH_MAX + 128];
    if (!publish(path, s_load_buffer, nullptr, 0, err, sizeof err)) {
        psx_log("memory card: cannot format %s (%s)", path, err);
        return -1;
    }
    return 0;
}

extern "C" int memcard_summary_path(const char* path, MemcardSummary* out)
{
    if (!out)
        return -1;
    *out = MemcardSummary{};
    out->total_blocks = kDirectoryEntries;
    if (!path || !*path)
        return 0;
    const int fd = host_fs_open_regular(path);
    if (fd < 0)
        return 0;
    out->opened = 1;
    std::vector<uint8_t> image(MEMCARD_SIZE, 0);
    const ssize_t n = read_up_to(fd, image.data(), MEMCARD_SIZE);
    out->size = n > 0 ? uint64_t(n) : 0;
    out->formatted = n == ssize_t(MEMCARD_SIZE) && image[0] == 'M' && image[1] == 'C';
    for (uint32_t e = 0; e < kDirectoryEntries; ++e) {
        const uint8_t first = image[(e + 1) * MEMCARD_SECTOR_SIZE];
        out->block_used[e] = (first >> 4) == kDirEntryUsedNibble;
        out->blocks_used += out->block_used[e];
    }
    struct stat st;
    if (::fstat(fd, &st) == 0) {
        out->size = uint64_t(st.st_size);
        out->mtime = uint64_t(st.st_mtime);
    }
    ::close(fd);
    return 0;
}

extern "C" void memcard_set_extension_codec(MemcardExtLoadFn load, MemcardExtSaveFn save)
{
    const bool install = load && save;
    s_codec_load = install ? load : nullptr;
    s_codec_save = install ? save : nullptr;
    // Cards in memory were loaded without this codec: they must be loaded again before a flush.
    for (CardSlot& c : s_cards) {
        if (!install)
            c.extension_codec_failed = 0;
        else if (c.present)
            c.extension_codec_failed = 1;
    }
}

extern "C" int memcard_extension_codec_active(void) { return s_codec_load ? 1 : 0; }

extern "C" int memcard_debug_info(int slot, const char** path, uint8_t header[2], int* present, int* dirty)
{
    if (!valid_slot(slot))
        return -1;
    const CardSlot& c = s_cards[slot];
    if (path)
        *path = c.path;
    if (header) {
        header[0] = c.image[0];
        header[1] = c.image[1];
    }
    if (present)
        *present = c.present;
    if (dirty)
        *dirty = c.dirty;
    return 0;
}

extern "C" uint32_t memcard_debug_read_buffer(int slot, uint32_t offset, uint32_t length, uint8_t* out)
{
    if (!valid_slot(slot) || !s_cards[slot].present || offset >= MEMCARD_SIZE || !length || !out)
        return 0;
    const uint32_t n = length < MEMCARD_SIZE - offset ? length : MEMCARD_SIZE - offset;
    std::memcpy(out, s_cards[slot].image + offset, n);
    return n;
}
