// Building, caching and reloading resident content packs.
#include "resident_internal.h"

#include "psx/hash.h"
#include "psx/host_fs.h"
#include "psx/mod_upcalls.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Opens each cache file and is also hashed into the request digest, so changing it changes the
// cache file names too.
constexpr char kMagic[8] = {'P', 'S', 'X', 'R', 'E', 'S', '0', '1'};
// Checked on load but not part of the request digest: after a bump the file name stays the same,
// the old file is rejected and a rebuilt pack takes its place.
constexpr uint32_t kVersion = 1;
// Applies when a spec leaves max_file_bytes at 0.
constexpr uint32_t kDefaultMaxFileBytes = 737280000;  // 360,000 sectors
constexpr uint64_t kPackLimit = 2147483648ull;        // 2 GiB
// Magic 8, version 4, three counts 12, request digest 32 and blob total 8 bytes.
constexpr size_t kHeaderBytes = 64;
// Offset 8, size 4, a zero word 4 and SHA-256 32 bytes; ResidentBlob itself is not written as it
// lies in memory.
constexpr size_t kBlobRecBytes = 48;
constexpr uint32_t kMinSpecSize = 72;

using Digest = std::array<uint8_t, 32>;

// Growing this vector moves the records, but each pack is a separate allocation, so pack pointers
// already handed out stay valid. References to records do not.
std::vector<ResidentRecord> s_records;

// The cache-folder environment, read at first use.
struct CacheEnv {
    // Tells "not read yet" from "read, and all unset".
    bool read = false;
    std::optional<std::string> resident;  // PSX_RESIDENT_CACHE
    std::optional<std::string> xdg;       // XDG_CACHE_HOME
    std::optional<std::string> home;      // HOME
};
CacheEnv s_env;

std::optional<std::string> nonempty_env(const char* name)
{
    const char* v = std::getenv(name);
    if (!v || !*v)
        return std::nullopt;
    return std::string(v);
}

// The environment is consulted once per process; later changes to the variables have no effect.
const CacheEnv& cache_env()
{
    if (!s_env.read) {
        s_env.resident = nonempty_env("PSX_RESIDENT_CACHE");
        s_env.xdg = nonempty_env("XDG_CACHE_HOME");
        s_env.home = nonempty_env("HOME");
        s_env.read = true;
    }
    return s_env;
}

// PSX_RESIDENT_CACHE/<title>, else the user's cache folder /<title>/seamless; none: nullopt.
std::optional<fs::path> cache_folder(const std::string& title)
{
    const CacheEnv& env = cache_env();
    if (env.resident)
        return fs::path(*env.resident) / title;
    // A relative XDG_CACHE_HOME is ignored and the choice falls through to HOME.
    if (env.xdg && fs::path(*env.xdg).is_absolute())
        return fs::path(*env.xdg) / title / "seamless";
    if (env.home)
        return fs::path(*env.home) / ".cache" / title / "seamless";
    return std::nullopt;
}

Digest sha256_of(const void* data, size_t len)
{
    Digest d;
    psx_sha256_compute(data, len, d.data());
    return d;
}

// Gives lowercase digits, the byte 0xAF becoming "af". build_pack compares this text exactly, so
// an entry's digest must be lowercase to match.
std::string hex_of(const uint8_t* p, size_t n)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    s.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}

// The title becomes a folder name below the cache root. Refusing dots, slashes, backslashes and
// colons keeps it a single path component and rules out "..".
bool valid_title(const char* t)
{
    if (!t || !*t)
        return false;
    return std::strpbrk(t, "./:\\") == nullptr;
}

// Dots are allowed here, unlike in a title, because the format is just the start of a file name
// and is followed by a dash and the digest.
bool valid_format(const char* f)
{
    if (!f || !*f)
        return false;
    for (const char* p = f; *p; ++p) {
        const char c = *p;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

// keep_packs lies past the 72 bytes a caller must provide; a shorter record has none.
uint32_t spec_keep_packs(const PSXResidentSpec& spec)
{
    // The field is read only when struct_size shows that the caller's record reaches its end;
    // otherwise the read would go past the record. A missing field and a zero both mean 3.
    if (spec.struct_size < offsetof(PSXResidentSpec, keep_packs) + sizeof spec.keep_packs)
        return 3;
    return spec.keep_packs ? spec.keep_packs : 3;
}

bool valid_spec(const PSXResidentSpec* spec)
{
    // The order matters: the pointer and struct_size are checked before the other fields are
    // touched. Mode may be 0 or 1.
    if (!spec || spec->struct_size < kMinSpecSize || !valid_title(spec->title) || !valid_format(spec->format) ||
        !spec->entries || spec->entry_count == 0 || spec->mode > 1)
        return false;
    for (uint32_t i = 0; i < spec->entry_count; ++i) {
        const PSXResidentEntry& e = spec->entries[i];
        if (!e.name || !*e.name)
            return false;
        // Only the length is checked; 64 characters that are not lowercase hex pass and then
        // simply match no file.
        if (e.sha256_hex && std::strlen(e.sha256_hex) != 64)
            return false;
    }
    return true;
}

// Identifies everything that is hashed here, entry order included, since packs store files by
// entry index. The derive callback and keep_packs are left out: if derive starts to emit different
// data, a cached pack still matches until a hashed input such as the format changes.
Digest request_digest(const PSXResidentSpec& spec, const std::string& fingerprint)
{
    Sha256Context ctx;
    psx_sha256_init(&ctx);
    // The terminating null is hashed as well, so that "ab" followed by "c" differs from "a"
    // followed by "bc".
    auto text = [&](const std::string& s) { psx_sha256_update(&ctx, s.c_str(), s.size() + 1); };
    text(std::string(kMagic, sizeof kMagic));
    text(fingerprint);
    text(spec.title);
    text(spec.format);
    text(std::to_string(spec.mode) + "/" + std::to_string(spec.max_file_bytes));
    for (uint32_t i = 0; i < spec.entry_count; ++i) {
        const PSXResidentEntry& e = spec.entries[i];
        text(e.name);
        text(std::to_string(e.expected_size));
        text(e.sha256_hex ? e.sha256_hex : "");
    }
    Digest d;
    psx_sha256_final(&ctx, d.data());
    return d;
}

// Returns the index of a blob with these bytes, storing them only the first time, so equal files
// and derived data share one copy. Throws when the pack would pass its limit.
uint32_t add_blob(PSXResidentSink& sink, const uint8_t* data, uint32_t size)
{
    const Digest digest = sha256_of(data, size);
    if (const auto it = sink.blob_by_digest.find(digest); it != sink.blob_by_digest.end())
        return it->second;
    PSXResidentPack& pack = *sink.pack;
    // Rounds up to a multiple of 16: after 20 bytes the next blob starts at 32, and the resize
    // below fills the 12 bytes between with zeros.
    const uint64_t offset = (uint64_t(pack.bytes.size()) + 15) & ~uint64_t(15);
    if (offset + size > kPackLimit)
        throw std::runtime_error("pack size limit");
    pack.bytes.resize(size_t(offset));
    pack.bytes.insert(pack.bytes.end(), data, data + size);
    const uint32_t index = uint32_t(pack.blobs.size());
    pack.blobs.push_back({offset, size, digest});
    sink.blob_by_digest.emplace(digest, index);
    return index;
}

// ---- cache file

template <class T>
void put(std::vector<uint8_t>& out, const T& v)
{
    // Copies the value as it lies in memory, so T must be trivially copyable and free of padding.
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    out.insert(out.end(), p, p + sizeof v);
}

template <class T>
T get(const uint8_t* p)
{
    T v;
    // Copying instead of casting lets p have any alignment.
    std::memcpy(&v, p, sizeof v);
    return v;
}

uint64_t file_size_for(uint64_t files, uint64_t derived, uint64_t blobs, uint64_t total)
{
    // The 96 is the 64-byte header plus the 32-byte digest after the records. With 2 files, 1
    // derived record, 2 blobs and 4096 blob bytes: 96 + 40 + 28 + 96 + 4096 = 4356.
    return 96 + 20 * files + 28 * derived + kBlobRecBytes * blobs + total;
}

// Header, records and the digest of both: everything before the blob bytes.
std::vector<uint8_t> serialise_head(const PSXResidentPack& pack, const Digest& request)
{
    std::vector<uint8_t> out;
    out.insert(out.end(), kMagic, kMagic + sizeof kMagic);
    // load_pack reads these fields at fixed offsets: version at 8, counts at 12, 16 and 20,
    // request digest at 24, blob total at 56. Both sides have to change together.
    put(out, kVersion);
    put(out, uint32_t(pack.files.size()));
    put(out, uint32_t(pack.derived.size()));
    put(out, uint32_t(pack.blobs.size()));
    out.insert(out.end(), request.begin(), request.end());
    put(out, uint64_t(pack.bytes.size()));
    for (const ResidentFileRec& f : pack.files)
        put(out, f);
    for (const ResidentDerivedRec& d : pack.derived)
        put(out, d);
    for (const ResidentBlob& b : pack.blobs) {
        put(out, b.offset);
        put(out, b.size);
        // Fills the record up to 48 bytes; load_pack skips it by reading the digest at offset 16.
        put(out, uint32_t(0));
        out.insert(out.end(), b.sha256.begin(), b.sha256.end());
    }
    const Digest head = sha256_of(out.data(), out.size());
    out.insert(out.end(), head.begin(), head.end());
    return out;
}

bool read_exact(std::ifstream& in, uint8_t* p, uint64_t n)
{
    in.read(reinterpret_cast<char*>(p), std::streamsize(n));
    return in && uint64_t(in.gcount()) == n;
}

// The pack of a cache file, or null when anything about it is off.
std::unique_ptr<PSXResidentPack> load_pack(const fs::path& path, uint32_t entry_count, const Digest& request)
{
    std::error_code ec;
    if (!host_fs_is_regular(path.c_str()))
        return nullptr;
    const uint64_t size = fs::file_size(path, ec);
    if (ec || size < kHeaderBytes || size > kPackLimit)
        return nullptr;
    std::ifstream in(path, std::ios::binary);
    uint8_t header[kHeaderBytes];
    if (!in || !read_exact(in, header, kHeaderBytes))
        return nullptr;
    // The file count must equal the entry count because matches_disc indexes the files by entry.
    if (std::memcmp(header, kMagic, sizeof kMagic) != 0 || get<uint32_t>(header + 8) != kVersion ||
        get<uint32_t>(header + 12) != entry_count || std::memcmp(header + 24, request.data(), 32) != 0)
        return nullptr;
    const uint64_t n_files = get<uint32_t>(header + 12);
    const uint64_t n_derived = get<uint32_t>(header + 16);
    const uint64_t n_blobs = get<uint32_t>(header + 20);
    const uint64_t total = get<uint64_t>(header + 56);
    // The total is bounded first so that the sum cannot overflow. Requiring the exact file size
    // then ties the counts to bytes that exist, so a damaged count cannot cause a huge allocation
    // below.
    if (total > kPackLimit || file_size_for(n_files, n_derived, n_blobs, total) != size)
        return nullptr;

    const uint64_t records_bytes = 20 * n_files + 28 * n_derived + kBlobRecBytes * n_blobs;
    std::vector<uint8_t> head(kHeaderBytes + records_bytes + 32);
    std::memcpy(head.data(), header, kHeaderBytes);
    if (!read_exact(in, head.data() + kHeaderBytes, records_bytes + 32))
        return nullptr;
    // Checked before any record is used. It covers the blob digests too, which in turn vouch for
    // the blob bytes further down.
    const Digest computed = sha256_of(head.data(), kHeaderBytes + records_bytes);
    if (std::memcmp(computed.data(), head.data() + kHeaderBytes + records_bytes, 32) != 0)
        return nullptr;

    auto pack = std::make_unique<PSXResidentPack>();
    const uint8_t* p = head.data() + kHeaderBytes;
    pack->files.resize(n_files);
    if (n_files)
        std::memcpy(pack->files.data(), p, 20 * n_files);
    p += 20 * n_files;
    pack->derived.resize(n_derived);
    if (n_derived)
        std::memcpy(pack->derived.data(), p, 28 * n_derived);
    p += 28 * n_derived;
    pack->blobs.resize(n_blobs);
    for (ResidentBlob& b : pack->blobs) {
        b.offset = get<uint64_t>(p);
        b.size = get<uint32_t>(p + 8);
        std::memcpy(b.sha256.data(), p + 16, 32);
        p += kBlobRecBytes;
        // Written as a subtraction because offset + size could wrap for a large offset; the first
        // test keeps the subtraction from going below zero.
        if (b.offset > total || b.size > total - b.offset)
            return nullptr;
    }
    for (const ResidentFileRec& f : pack->files) {
        // The held bytes must be whole sectors and exceed the file size by less than one: a size
        // of 5000 needs 6144, a difference of 1144.
        if (f.blob >= n_blobs || pack->blobs[f.blob].size != f.data_bytes || f.data_bytes % 2048 != 0 ||
            f.data_bytes < f.size || f.data_bytes - f.size > 2047)
            return nullptr;
    }
    for (const ResidentDerivedRec& d : pack->derived)
        if (d.blob >= n_blobs || d.file >= entry_count)
            return nullptr;
    pack->bytes.resize(size_t(total));
    if (!read_exact(in, pack->bytes.data(), total))
        return nullptr;
    for (const ResidentBlob& b : pack->blobs)
        if (sha256_of(pack->bytes.data() + b.offset, b.size) != b.sha256)
            return nullptr;
    // The LBA index and the modified count are not stored in the file, so they are rebuilt here.
    resident_index_lba(*pack);
    return pack;
}

// A loaded pack must still describe the mounted disc.
bool matches_disc(const PSXResidentPack& pack, const PSXResidentSpec& spec)
{
    // Compares position and size by name lookup, without reading any file contents.
    for (uint32_t i = 0; i < spec.entry_count; ++i) {
        uint32_t lba = 0, size = 0;
        if (!g_psx_mod_disc_upcalls.file_extent(spec.entries[i].name, &lba, &size) || lba != pack.files[i].lba ||
            size != pack.files[i].size)
            return false;
    }
    return true;
}

// Deletes the oldest packs of format in the pack's folder beyond keep; errors are ignored.
void prune(const fs::path& pack_path, const std::string& format, uint32_t keep)
{
    std::error_code ec;
    std::vector<std::pair<fs::file_time_type, fs::path>> older;
    const std::string prefix = format + "-";
    for (fs::directory_iterator it(pack_path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        // The current pack is left out of the list, so it is not deleted and does not count
        // towards keep: with keep at 3, it and the three newest others remain.
        if (p == pack_path || p.extension() != ".pack" || p.filename().string().rfind(prefix, 0) != 0)
            continue;
        // A separate code, so that one file whose time cannot be read is skipped without ending
        // the directory loop.
        std::error_code time_ec;
        const fs::file_time_type t = fs::last_write_time(p, time_ec);
        if (!time_ec)
            older.emplace_back(t, p);
    }
    if (older.size() <= keep)
        return;
    // Newest first, so everything from index keep onwards is the oldest part.
    std::sort(older.begin(), older.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (size_t i = keep; i < older.size(); ++i)
        fs::remove(older[i].second, ec);
}

// Publishes the pack; empty on success, else the reason.
std::string write_pack(const fs::path& path, const PSXResidentPack& pack, const Digest& request)
{
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec)
        return "cannot create " + path.parent_path().string() + ": " + ec.message();
    const std::vector<uint8_t> head = serialise_head(pack, request);
    // The head comes first and the blob bytes directly after it, the order in which load_pack
    // reads them.
    const HostFsPart parts[2] = {{head.data(), head.size()}, {pack.bytes.data(), pack.bytes.size()}};
    char err[512] = {};
    if (!host_fs_publish_parts(path.c_str(), parts, 2, err, sizeof err))
        return err;
    return {};
}

// Builds the pack from the disc; on failure throws with the reason.
std::unique_ptr<PSXResidentPack> build_pack(const PSXResidentSpec& spec)
{
    auto pack = std::make_unique<PSXResidentPack>();
    PSXResidentSink sink;
    sink.pack = pack.get();
    sink.entry_count = spec.entry_count;
    const uint32_t limit = spec.max_file_bytes ? spec.max_file_bytes : kDefaultMaxFileBytes;
    for (uint32_t i = 0; i < spec.entry_count; ++i) {
        const PSXResidentEntry& e = spec.entries[i];
        std::vector<uint8_t> held;
        uint32_t lba = 0, size = 0;
        std::string error;
        if (!g_psx_mod_disc_file_upcalls.read_file_sectors(e.name, limit, held, lba, size, &error))
            throw std::runtime_error(error);
        const uint32_t held_bytes = uint32_t(held.size());
        uint32_t stock = 0;
        // An expected_size of 0 means that any size is accepted; a wrong size skips the hashing.
        // The size compared is the file's own, but the digest covers all the held bytes, including
        // the rest of the last sector.
        if (e.sha256_hex && (e.expected_size == 0 || e.expected_size == size)) {
            const Digest d = sha256_of(held.data(), held.size());
            stock = hex_of(d.data(), d.size()) == e.sha256_hex ? 1 : 0;
        }
        // Mode 1 insists on matching files, but an entry without a digest has nothing to compare
        // and passes.
        if (spec.mode == 1 && e.sha256_hex && !stock)
            throw std::runtime_error(std::string(e.name) + ": differs from the original disc");
        const uint32_t blob = add_blob(sink, held.data(), held_bytes);
        // Exactly one record is added per entry, in order, which makes the file index equal to the
        // entry index.
        pack->files.push_back({lba, size, held_bytes, stock, blob});
        if (spec.derive) {
            const size_t before = pack->derived.size();
            // Drops the message of an earlier emit failure that the callback chose to ignore, so
            // it is not reported for this file.
            sink.error.clear();
            if (!spec.derive(&sink, i, pack->bytes.data() + pack->blobs[blob].offset, held_bytes, int(stock),
                             spec.user))
                throw std::runtime_error(sink.error.empty() ? std::string(e.name) + ": derive failed" : sink.error);
            // psx_resident_emit accepts any index below the entry count, so whether the callback
            // named the file it was called for is checked here.
            for (size_t d = before; d < pack->derived.size(); ++d)
                if (pack->derived[d].file != i)
                    throw std::runtime_error(std::string(e.name) + ": derived blob names another file");
        }
    }
    resident_index_lba(*pack);
    return pack;
}

}  // namespace

std::vector<ResidentRecord>& resident_records() { return s_records; }

void resident_test_set_cache_env(const char* resident_cache, const char* xdg_cache_home, const char* home)
{
    auto opt = [](const char* v) { return v && *v ? std::optional<std::string>(v) : std::nullopt; };
    // Setting read to true keeps cache_env from replacing these values with the real environment.
    // An empty string counts as unset, as in nonempty_env.
    s_env = {true, opt(resident_cache), opt(xdg_cache_home), opt(home)};
}

// Called by the derive callback while build_pack runs. Returns 1 on success and 0 on failure; null
// data is accepted when size is 0.
extern "C" int psx_resident_emit(PSXResidentSink* sink, uint32_t file, int32_t kind, const uint8_t* id16,
                                 const uint8_t* data, uint32_t size)
{
    if (!sink || !sink->pack || file >= sink->entry_count || (!data && size))
        return 0;
    uint32_t blob;
    // The exception must not cross the C interface. Its text is kept in the sink, and build_pack
    // throws it again if derive then reports failure.
    try {
        blob = add_blob(*sink, data, size);
    } catch (const std::exception& e) {
        sink->error = e.what();
        return 0;
    }
    // The id starts as zeros and stays so when the caller passes none.
    ResidentDerivedRec rec{file, kind, {}, blob};
    if (id16)
        std::memcpy(rec.id, id16, sizeof rec.id);
    sink->pack->derived.push_back(rec);
    return 1;
}

// Returns a pack that stays owned by its record, or null on failure. The pointer holds until the
// next call for the same title and format, which frees the old pack even if the new attempt fails.
// An invalid spec leaves the records untouched.
extern "C" PSXResidentPack* psx_resident_prepare(const PSXResidentSpec* spec)
{
    if (!valid_spec(spec)) {
        g_psx_mod_disc_upcalls.counter_add("resident.invalid_spec", 1);
        return nullptr;
    }
    auto it = std::find_if(s_records.begin(), s_records.end(), [&](const ResidentRecord& r) {
        return r.title == spec->title && r.format == spec->format;
    });
    if (it == s_records.end()) {
        s_records.push_back({});
        it = s_records.end() - 1;
        it->title = spec->title;
        it->format = spec->format;
    }
    ResidentRecord& rec = *it;
    rec.pack.reset();
    rec.error.clear();
    rec.path.clear();
    const auto start = std::chrono::steady_clock::now();

    try {
        const std::string& fingerprint = g_psx_mod_disc_file_upcalls.fingerprint();
        const Digest request = request_digest(*spec, fingerprint);
        std::optional<fs::path> pack_path;
        std::string cache_reason;
        // Without a fingerprint there is nothing to tie a cache file to, so the pack is built and
        // kept in memory alone.
        if (!fingerprint.empty()) {
            if (const std::optional<fs::path> folder = cache_folder(spec->title)) {
                // The name carries the first 16 digest bytes as 32 hex digits; load_pack compares
                // the full digest in the header.
                pack_path = *folder / (std::string(spec->format) + "-" + hex_of(request.data(), 16) + ".pack");
                rec.path = pack_path->string();
            } else {
                cache_reason = "no cache directory";
            }
        }
        if (pack_path) {
            std::unique_ptr<PSXResidentPack> loaded = load_pack(*pack_path, spec->entry_count, request);
            if (loaded && !matches_disc(*loaded, *spec))
                loaded.reset();
            if (loaded) {
                rec.pack = std::move(loaded);
                rec.state = "verified";
                std::error_code ec;
                // Marks the pack as recently used, since prune orders by modification time. An
                // error is ignored: the pack is already loaded.
                fs::last_write_time(*pack_path, fs::file_time_type::clock::now(), ec);
                prune(*pack_path, spec->format, spec_keep_packs(*spec));
                g_psx_mod_disc_upcalls.counter_add("resident.verified", 1);
            } else {
                std::error_code ec;
                // Counts a rejection only if a file is there; a plain first run is not one.
                if (fs::exists(*pack_path, ec))
                    g_psx_mod_disc_upcalls.counter_add("resident.cache_rejected", 1);
            }
        }
        if (!rec.pack) {
            rec.pack = build_pack(*spec);
            if (fingerprint.empty()) {
                rec.state = "prepared (uncached: no mod plan)";
            } else {
                // A failed write does not fail the call: the pack is still returned, and the
                // reason goes into the state text. Older packs are pruned only once the new one is
                // in place.
                if (pack_path) {
                    cache_reason = write_pack(*pack_path, *rec.pack, request);
                    if (cache_reason.empty())
                        prune(*pack_path, spec->format, spec_keep_packs(*spec));
                }
                if (cache_reason.empty()) {
                    rec.state = "prepared";
                } else {
                    rec.state = "prepared (memory only: " + cache_reason + ")";
                    g_psx_mod_disc_upcalls.counter_add("resident.cache_write_failed", 1);
                }
            }
            g_psx_mod_disc_upcalls.counter_add("resident.prepared", 1);
        }
    } catch (const std::exception& e) {
        // Anything thrown while loading or building ends here, so the caller gets null and the
        // record keeps the reason.
        rec.pack.reset();
        rec.state = "failed";
        if (rec.error.empty())
            rec.error = e.what();
        g_psx_mod_disc_upcalls.counter_add("resident.prepare_failed", 1);
    }
    // Measured on failure as well as on success.
    rec.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return rec.pack.get();
}
