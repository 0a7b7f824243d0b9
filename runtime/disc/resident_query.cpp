// Reading prepared resident packs, the read-event ring and the two diagnostics views.
#include "resident_internal.h"

#include "psx/cycles.h"
#include "psx/frame_count.h"
#include "psx/hash.h"
#include "psx/mod_upcalls.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

// Answers lookups on prepared resident packs, keeps a ring of recent read events, and renders pack
// status and events as JSON. A lookup goes from a file or derived record to its blob, and from the
// blob's offset into the pack's single byte buffer, so returned pointers are views into the pack
// and not copies. resident_index_lba has to run once the file list is complete, because sector
// lookups and the modified count rely on what it stores. psx_resident_record fills the ring that
// psx_resident_events_json reads back, and both share one running event counter.
constexpr uint32_t kEventRing = 8192;
constexpr uint32_t kOpNames = 64;
constexpr uint32_t kOpNameBytes = 48;

struct ResidentEvent {
    uint64_t seq;
    uint64_t frame;
    uint64_t cycle;
    // Points into s_op_names or at a string literal, not at the caller's text, so an old event can
    // still be printed.
    const char* op;
    int32_t file;
    uint32_t lba;
    uint32_t bytes;
    uint32_t served;
};
// Three 8-byte counters, an 8-byte pointer and four 4-byte fields add up to 48 with no padding.
static_assert(sizeof(ResidentEvent) == 48);

ResidentEvent s_events[kEventRing];
// Counts events ever recorded, not events held. It is also the next sequence number, and its
// remainder by kEventRing picks the slot, so event 8192 overwrites slot 0.
uint64_t s_event_count = 0;

// Operation names are copied into a fixed table, so a caller's temporary text cannot dangle.
char s_op_names[kOpNames][kOpNameBytes];
uint32_t s_op_name_count = 0;

// Searches the names seen so far and adds a new one only on a miss. The comparison covers 47
// characters, just what a slot can keep, so a longer name still finds its own shortened copy.
// Names that agree in those 47 characters share a slot.
const char* intern_op(const char* op)
{
    if (!op || !*op)
        return "?";
    for (uint32_t i = 0; i < s_op_name_count; ++i)
        if (std::strncmp(s_op_names[i], op, kOpNameBytes - 1) == 0)
            return s_op_names[i];
    // The search comes first, so names already in the table keep working when it is full; only new
    // ones merge into this label.
    if (s_op_name_count == kOpNames)
        return "(other)";
    char* slot = s_op_names[s_op_name_count++];
    std::snprintf(slot, kOpNameBytes, "%s", op);
    return slot;
}

// Folds the null-pack and out-of-range checks into one null result, which the per-file queries
// test.
const ResidentFileRec* file_rec(const PSXResidentPack* pack, uint32_t file)
{
    return pack && file < pack->files.size() ? &pack->files[file] : nullptr;
}

void json_string(std::string& out, const std::string& s)
{
    out += '"';
    for (const char c : s) {
        // Where char is signed, a byte such as 0xC3 would be negative and pass the
        // control-character test below. Bytes from 0x80 up are copied unchanged.
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (b < 0x20) {
            // Backslash, u, four hex digits and the terminator take 7 bytes.
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", b);
            out += esc;
        } else {
            out += c;
        }
    }
    out += '"';
}

int deliver(const std::string& view, char* out, uint32_t capacity)
{
    // The equal case fails too, because the terminator needs a byte: 100 characters need a
    // capacity of 101. Nothing is written on failure, so a caller doesn't get cut-off JSON.
    if (!out || view.size() >= capacity)
        return 0;
    std::memcpy(out, view.c_str(), view.size() + 1);
    return 1;
}

}  // namespace

// Sorts file numbers rather than the files, so the numbers callers hold stay valid. Files starting
// at sectors 300, 100 and 200 give the index 1, 2, 0. Run it again after any change to the file
// list, start sectors or stock flags.
void resident_index_lba(PSXResidentPack& pack)
{
    pack.lba_index.resize(pack.files.size());
    for (uint32_t i = 0; i < pack.lba_index.size(); ++i)
        pack.lba_index[i] = i;
    std::sort(pack.lba_index.begin(), pack.lba_index.end(),
              [&](uint32_t a, uint32_t b) { return pack.files[a].lba < pack.files[b].lba; });
    pack.modified_count =
        uint32_t(std::count_if(pack.files.begin(), pack.files.end(), [](const ResidentFileRec& f) { return !f.stock; }));
}

extern "C" uint32_t psx_resident_file_count(const PSXResidentPack* pack)
{
    return pack ? uint32_t(pack->files.size()) : 0;
}

extern "C" const uint8_t* psx_resident_file(const PSXResidentPack* pack, uint32_t file, uint32_t* size,
                                            uint32_t* data_bytes)
{
    const ResidentFileRec* f = file_rec(pack, file);
    if (!f)
        return nullptr;
    if (size)
        *size = f->size;
    if (data_bytes)
        *data_bytes = f->data_bytes;
    // Relies on the record's blob number being valid; only the file number has been checked here.
    return pack->bytes.data() + pack->blobs[f->blob].offset;
}

extern "C" uint32_t psx_resident_file_lba(const PSXResidentPack* pack, uint32_t file)
{
    const ResidentFileRec* f = file_rec(pack, file);
    // An unknown file also yields 0, so check the number against the file count if the difference
    // matters.
    return f ? f->lba : 0;
}

extern "C" uint32_t psx_resident_file_stock(const PSXResidentPack* pack, uint32_t file)
{
    const ResidentFileRec* f = file_rec(pack, file);
    return f ? f->stock : 0;
}

extern "C" uint32_t psx_resident_modified_files(const PSXResidentPack* pack)
{
    return pack ? pack->modified_count : 0;
}

// Finds the one file that could hold the sector, then checks that the whole read lies inside its
// data. With files at 100, 200 and 300, sector 250 stops the search at 300, steps back to 200 and
// gives offset 50 * 2048 = 102400.
extern "C" const uint8_t* psx_resident_find_lba(const PSXResidentPack* pack, uint32_t sector, uint32_t bytes,
                                                uint32_t* file)
{
    if (!pack || pack->lba_index.empty())
        return nullptr;
    const auto after = std::upper_bound(pack->lba_index.begin(), pack->lba_index.end(), sector,
                                        [&](uint32_t s, uint32_t f) { return s < pack->files[f].lba; });
    // The sector lies before the first file, so there is no entry to step back to.
    if (after == pack->lba_index.begin())
        return nullptr;
    const uint32_t index = *(after - 1);
    const ResidentFileRec& f = pack->files[index];
    // 64-bit: a far sector times 2048 would wrap in 32 bits and land in another file's bytes.
    const uint64_t offset = uint64_t(sector - f.lba) * 2048;
    // The first test keeps the subtraction in the second from wrapping. With 5000 data bytes and
    // offset 4096, a read of 904 bytes passes and one of 905 fails.
    if (offset > f.data_bytes || bytes > f.data_bytes - offset)
        return nullptr;
    if (file)
        *file = index;
    return pack->bytes.data() + pack->blobs[f.blob].offset + offset;
}

extern "C" uint32_t psx_resident_derived_count(const PSXResidentPack* pack)
{
    return pack ? uint32_t(pack->derived.size()) : 0;
}

extern "C" const uint8_t* psx_resident_derived(const PSXResidentPack* pack, uint32_t index, uint32_t* file,
                                               int32_t* kind, uint8_t* id16, uint32_t* size)
{
    if (!pack || index >= pack->derived.size())
        return nullptr;
    const ResidentDerivedRec& d = pack->derived[index];
    const ResidentBlob& b = pack->blobs[d.blob];
    if (file)
        *file = d.file;
    if (kind)
        *kind = d.kind;
    // The caller's buffer must have room for the whole id field of the record.
    if (id16)
        std::memcpy(id16, d.id, sizeof d.id);
    if (size)
        *size = b.size;
    return pack->bytes.data() + b.offset;
}

// Hashes the bytes of all ranges as one stream, in the order given, and compares the SHA-256 with
// the expected text. Range borders are not hashed, so 0-4 followed by 4-8 equals 0-8.
extern "C" int psx_resident_guest_ranges_match(const PSXResidentGuestRange* ranges, uint32_t count,
                                               const char* expected_hex)
{
    if (!ranges || !expected_hex || count == 0)
        return 0;
    Sha256Context ctx;
    psx_sha256_init(&ctx);
    uint8_t chunk[256];
    for (uint32_t r = 0; r < count; ++r) {
        // The end is exclusive: an empty range adds nothing, while a reversed one fails the whole
        // match.
        if (ranges[r].end < ranges[r].begin)
            return 0;
        for (uint32_t a = ranges[r].begin; a < ranges[r].end;) {
            // Capping at the bytes left makes the address land exactly on the end, so it cannot
            // step past it and wrap. A range of 600 bytes is read as 256, 256 and 88.
            const uint32_t n = std::min<uint32_t>(sizeof chunk, ranges[r].end - a);
            for (uint32_t i = 0; i < n; ++i)
                chunk[i] = g_psx_mod_disc_upcalls.read_byte(a + i);
            psx_sha256_update(&ctx, chunk, n);
            a += n;
        }
    }
    uint8_t digest[32];
    psx_sha256_final(&ctx, digest);
    char hex[65];
    // Each call writes two digits and a terminator that the next call overwrites; the last
    // terminator lands in hex[64]. The digits are lower case, so the expected text must be too.
    for (int i = 0; i < 32; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return std::strcmp(hex, expected_hex) == 0 ? 1 : 0;
}

// Returns the served flag reduced to 0 or 1, so a caller can log a read and pass on its outcome in
// one step.
extern "C" int psx_resident_record(const char* op, int32_t file, uint32_t lba, uint32_t bytes, int served)
{
    const uint64_t seq = s_event_count++;
    const uint32_t flag = served ? 1 : 0;
    s_events[seq % kEventRing] = {seq, s_frame_count, psx_get_cycle_count(), intern_op(op), file, lba, bytes, flag};
    return int(flag);
}

extern "C" int psx_resident_status_json(char* out, uint32_t capacity)
{
    std::string view = "[";
    bool first = true;
    for (const ResidentRecord& r : resident_records()) {
        if (!first)
            view += ',';
        first = false;
        view += "{\"title\":";
        json_string(view, r.title);
        view += ",\"format\":";
        json_string(view, r.format);
        view += ",\"state\":";
        json_string(view, r.state);
        view += ",\"error\":";
        json_string(view, r.error);
        view += ",\"path\":";
        json_string(view, r.path);
        // A record without a pack is still listed, with zero counts beside its state and error.
        const PSXResidentPack* p = r.pack.get();
        // Holds only the numeric fields; texts of unknown length go through json_string straight
        // into the growing string.
        char tail[192];
        std::snprintf(tail, sizeof tail,
                      ",\"files\":%u,\"modified\":%u,\"derived\":%u,\"blobs\":%u,\"bytes\":%llu,\"ms\":%.1f}",
                      p ? unsigned(p->files.size()) : 0u, p ? unsigned(p->modified_count) : 0u,
                      p ? unsigned(p->derived.size()) : 0u, p ? unsigned(p->blobs.size()) : 0u,
                      p ? static_cast<unsigned long long>(p->bytes.size()) : 0ull, r.ms);
        view += tail;
    }
    view += ']';
    return deliver(view, out, capacity);
}

// Walks from the newest event backwards, so that max_entries keeps the latest matches, then prints
// them oldest first.
extern "C" int psx_resident_events_json(char* out, uint32_t capacity, uint64_t frame_lo, uint64_t frame_hi,
                                        uint32_t max_entries)
{
    std::vector<const ResidentEvent*> taken;
    // After 10000 events 8192 are held, and the walk runs from sequence 9999 down to 1808.
    const uint64_t held = std::min<uint64_t>(s_event_count, kEventRing);
    for (uint64_t k = 0; k < held && taken.size() < max_entries; ++k) {
        const ResidentEvent& e = s_events[(s_event_count - 1 - k) % kEventRing];
        // Both frame limits are inclusive.
        if (e.frame >= frame_lo && e.frame <= frame_hi)
            taken.push_back(&e);
    }
    char line[256];
    std::snprintf(line, sizeof line, "{\"total\":%llu,\"capacity\":%u,\"entries\":[",
                  static_cast<unsigned long long>(s_event_count), kEventRing);
    std::string view = line;
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
        const ResidentEvent& e = **it;
        if (it != taken.rbegin())
            view += ',';
        std::snprintf(line, sizeof line, "{\"seq\":%llu,\"frame\":%llu,\"cycle\":%llu,\"op\":",
                      static_cast<unsigned long long>(e.seq), static_cast<unsigned long long>(e.frame),
                      static_cast<unsigned long long>(e.cycle));
        view += line;
        json_string(view, e.op);
        std::snprintf(line, sizeof line, ",\"file\":%d,\"lba\":%u,\"bytes\":%u,\"served\":%u}", e.file, e.lba,
                      e.bytes, e.served);
        view += line;
    }
    view += "]}";
    return deliver(view, out, capacity);
}
