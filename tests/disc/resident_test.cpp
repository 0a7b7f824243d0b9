// Resident content packs over a real ISO image: building, the disk cache and its verification,
// pruning, queries, the read-event ring and the diagnostics views.
#include "disc/resident.h"

#include "disc_fixture.h"
#include "psx/hash.h"
#include "psx/memory.h"
#include "psx/mod_runtime.h"
#include "resident_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using velmora::test::Bytes;
using velmora::test::TempDir;

namespace {

std::string s_disc;  // the mounted image, named by the resolver below
// Returns a pointer into s_disc, so the resolver reports whatever image the running fixture last
// stored there.
const char* mounted_disc() { return s_disc.c_str(); }

// The packs' cache key follows the committed mod plan: a plan over an empty mods root, for the
// stock disc ("plan-1") or no disc ("plan-2"), or the vanilla netplay plan, which has no
// fingerprint and so no cache.
void commit_plan(const std::string& which)
{
    // One mods root serves the whole process. It is made on the first call, so plans committed by
    // different tests differ by their disc argument and not by their folder.
    static TempDir root;
    std::string error;
    // A failed ASSERT returns from this helper only; the calling test carries on after recording
    // the failure.
    ASSERT_TRUE(VelmoraV4::mod_runtime_initialize(root.path() / "mods", "SLUS-00000", 0x80010000, "", error)) << error;
    mod_runtime_set_mounted_disc_resolver(mounted_disc, nullptr);  // start-up forgets the resolver
    if (which.empty()) {
        ASSERT_TRUE(VelmoraV4::mod_runtime_clear_for_netplay(&error));
        ASSERT_EQ(VelmoraV4::mod_runtime_fingerprint(), "");
        return;
    }
    // Only the exact name "plan-1" passes the disc path; other non-empty names commit without a
    // disc, which gives a second, different fingerprint.
    ASSERT_TRUE(VelmoraV4::mod_runtime_commit(which == "plan-1" ? s_disc : "", error, true)) << error;
    ASSERT_EQ(VelmoraV4::mod_runtime_fingerprint().size(), 64u);
}

// The named mod counter as the debug server lists it; 0 before its first add.
uint64_t mod_counter(const char* name)
{
    const char* names[128];
    uint64_t counts[128];
    // The snapshot's return value is clamped to the 128 slots, so the loop stays inside the arrays
    // even when more counters exist.
    const int n = std::min(psx_mod_counters_snapshot(names, counts, nullptr, 128, nullptr), 128);
    for (int i = 0; i < n; ++i)
        if (std::strcmp(names[i], name) == 0)
            return counts[i];
    return 0;
}

// Each snprintf writes two digits and a terminator, which the next round overwrites. The last
// terminator lands in hex[64], hence 65 bytes for 64 digits.
std::string sha_hex(const Bytes& b)
{
    uint8_t d[32];
    psx_sha256_compute(b.data(), b.size(), d);
    char hex[65];
    for (int i = 0; i < 32; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
    return hex;
}

// The held bytes of a file: its contents padded with zeros to whole sectors.
Bytes sectors_of(const std::string& text)
{
    Bytes b(text.begin(), text.end());
    // Rounds up to whole sectors: 5000 bytes give (5000 + 2047) / 2048 = 3 sectors, or 6144 bytes,
    // and 10 bytes give 2048. Empty text stays empty.
    b.resize((b.size() + 2047) / 2048 * 2048, 0);
    return b;
}

// Looks the record up afresh on each call, so tests call it again after every prepare to read the
// newest state. A missing record throws, which fails the test instead of handing back a dangling
// reference.
ResidentRecord& record_of(const std::string& title, const std::string& format)
{
    for (ResidentRecord& r : resident_records())
        if (r.title == title && r.format == format)
            return r;
    throw std::runtime_error("no record");
}

std::vector<fs::path> files_in(const fs::path& dir)
{
    std::vector<fs::path> out;
    // With an error code the iterator starts at its end when the folder does not exist, so a cache
    // that was never written gives an empty list.
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir, ec))
        if (e.is_regular_file())
            out.push_back(e.path());
    return out;
}

// Gives each test its own image and an empty cache folder. SMALL.TXT and TWIN.TXT have equal
// contents for the blob sharing test, and the nested DIR/DEEP.BIN fills exactly one sector.
class Resident : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Not a multiple of 2048, so the file's size (5000) and its held bytes (6144) differ and a
        // mix-up of the two shows.
        big_ = std::string(5000, 'B');
        small_ = "small file";
        const Bytes iso = velmora::test::make_iso(
            {{"BIG.DAT", big_}, {"SMALL.TXT", small_}, {"TWIN.TXT", small_}, {"DIR/DEEP.BIN", std::string(2048, 'D')}},
            "RESIDENT");
        // The path and the image must be in place before commit_plan, which passes s_disc to the
        // mod runtime for "plan-1".
        s_disc = (dir_ / "disc.iso").string();
        velmora::test::write_bytes(s_disc, iso);
        mod_runtime_set_mounted_disc_resolver(mounted_disc, nullptr);
        commit_plan("plan-1");
        cache_ = dir_ / "cache";
        resident_test_set_cache_env(cache_.c_str(), nullptr, nullptr);
    }
    void TearDown() override
    {
        // The plan goes first because commit_plan installs the resolver again; in the other order
        // mounted_disc would stay registered after the test.
        commit_plan("");
        mod_runtime_set_mounted_disc_resolver(nullptr, nullptr);
    }

    // Builds a request with every option left at zero. It points into entries_, which each call
    // overwrites, so use a spec before building another with different entries. The title and
    // format are kept as bare pointers and must outlive it.
    PSXResidentSpec spec(const char* title, const char* format, const std::vector<PSXResidentEntry>& entries)
    {
        entries_ = entries;
        PSXResidentSpec s{};
        s.struct_size = sizeof s;
        s.title = title;
        s.format = format;
        s.entries = entries_.data();
        s.entry_count = uint32_t(entries_.size());
        return s;
    }

    TempDir dir_;
    fs::path cache_;
    std::string big_, small_;
    std::vector<PSXResidentEntry> entries_;
};

TEST_F(Resident, ColdThenWarmGiveTheSamePackAndOneCacheFile)
{
    // The digest of a file covers its padded sectors, here 6144 bytes, and not just the 5000 bytes
    // of its contents.
    const std::string big_sha = sha_hex(sectors_of(big_));
    // The second name is in lower case although the image holds DIR/DEEP.BIN, so finding it also
    // shows that case does not matter. An expected size of 0 accepts the file's own size.
    PSXResidentSpec s = spec("Cold", "files", {{"BIG.DAT", 5000, big_sha.c_str()}, {"dir/deep.bin", 0, nullptr}});
    // The counters run on through the whole process, so the test compares differences and not
    // absolute values.
    const uint64_t prepared0 = mod_counter("resident.prepared");
    const uint64_t verified0 = mod_counter("resident.verified");

    PSXResidentPack* cold = psx_resident_prepare(&s);
    ASSERT_NE(cold, nullptr);
    EXPECT_EQ(record_of("Cold", "files").state, "prepared");
    // A copy, so that the later comparison with the warm pack does not depend on the first pack
    // staying alive.
    const Bytes cold_bytes = cold->bytes;
    ASSERT_EQ(psx_resident_file_count(cold), 2u);
    uint32_t size = 0, held = 0;
    const uint8_t* data = psx_resident_file(cold, 0, &size, &held);
    EXPECT_EQ(size, 5000u);
    EXPECT_EQ(held, 6144u);
    EXPECT_EQ(Bytes(data, data + held), sectors_of(big_));
    EXPECT_EQ(psx_resident_file_stock(cold, 0), 1u);
    EXPECT_EQ(psx_resident_file_stock(cold, 1), 0u);  // no digest given
    // The file without a digest is not known to be stock and so counts as modified; BIG.DAT
    // matches its digest and does not.
    EXPECT_EQ(psx_resident_modified_files(cold), 1u);

    // The same request under the same plan finds the file the first call wrote, so the state
    // becomes "verified" and the bytes must be equal.
    PSXResidentPack* warm = psx_resident_prepare(&s);
    ASSERT_NE(warm, nullptr);
    EXPECT_EQ(record_of("Cold", "files").state, "verified");
    EXPECT_EQ(warm->bytes, cold_bytes);
    EXPECT_EQ(psx_resident_file_lba(warm, 1), psx_resident_file_lba(warm, 1));
    EXPECT_EQ(psx_resident_modified_files(warm), 1u);
    EXPECT_EQ(mod_counter("resident.prepared"), prepared0 + 1);
    EXPECT_EQ(mod_counter("resident.verified"), verified0 + 1);

    const std::vector<fs::path> files = files_in(cache_);
    ASSERT_EQ(files.size(), 1u);  // one pack, no temporary left behind
    EXPECT_EQ(files[0].parent_path(), cache_ / "Cold");
    EXPECT_EQ(files[0].extension(), ".pack");
    // The name is the format, a dash, 32 characters of key and ".pack", which makes 6 + 32 + 5 =
    // 43 characters.
    EXPECT_EQ(files[0].filename().string().size(), std::string("files-").size() + 32 + 5);
    EXPECT_EQ(files[0].string(), record_of("Cold", "files").path);
}

TEST_F(Resident, EveryRequestFieldChangesTheCacheFile)
{
    std::vector<std::string> paths;
    // Prepares one variant of the request under the given plan and notes the cache path it
    // produced. Each variant must build successfully, so the expected size of 10 is the true
    // length of SMALL.TXT.
    auto path_for = [&](uint32_t expected, uint32_t mode, uint32_t max, const char* plan) {
        commit_plan(plan);
        PSXResidentSpec s = spec("Digest", "files", {{"SMALL.TXT", expected, nullptr}});
        s.mode = mode;
        s.max_file_bytes = max;
        EXPECT_NE(psx_resident_prepare(&s), nullptr);
        paths.push_back(record_of("Digest", "files").path);
    };
    path_for(0, 0, 0, "plan-1");
    path_for(10, 0, 0, "plan-1");
    path_for(0, 1, 0, "plan-1");
    path_for(0, 0, 737280000, "plan-1");  // the default, but as passed
    // The same request as the first call; only the plan's fingerprint differs, and that alone must
    // move the pack to another file.
    path_for(0, 0, 0, "plan-2");
    // Compares every pair, ten for the five paths, since two variants sharing a file would let one
    // request be answered with the other's pack.
    for (size_t i = 0; i < paths.size(); ++i)
        for (size_t j = i + 1; j < paths.size(); ++j)
            EXPECT_NE(paths[i], paths[j]) << i << " " << j;
}

TEST_F(Resident, IdenticalFilesShareOneBlobAndDerivedBlobsAreKept)
{
    // The derive callback captures nothing, so its call count travels through the request's user
    // pointer.
    struct Calls {
        int count = 0;
    } calls;
    PSXResidentSpec s = spec("Twins", "files", {{"SMALL.TXT", 0, nullptr}, {"TWIN.TXT", 0, nullptr}});
    s.user = &calls;
    s.derive = [](PSXResidentSink* sink, uint32_t file, const uint8_t* data, uint32_t size, int, void* user) {
        ++static_cast<Calls*>(user)->count;
        const uint8_t id[16] = {1, 2, 3};
        // Both refused emits return 0 without failing the build: the first names entry 2 of two,
        // the second has no data for its one byte. Only the emit below adds a blob.
        EXPECT_EQ(psx_resident_emit(sink, 2, 0, nullptr, data, 1), 0);  // past the entries
        EXPECT_EQ(psx_resident_emit(sink, file, 0, nullptr, nullptr, 1), 0);
        // The callback's size is the held size, 2048 and not 10, so half of it is the 1024 bytes
        // checked below.
        return psx_resident_emit(sink, file, 7, id, data, size / 2);
    };
    PSXResidentPack* pack = psx_resident_prepare(&s);
    ASSERT_NE(pack, nullptr);
    // The callback runs once for each file, even though the two files end up sharing a blob.
    EXPECT_EQ(calls.count, 2);
    EXPECT_EQ(pack->files[0].blob, pack->files[1].blob);
    EXPECT_EQ(pack->blobs.size(), 2u);  // the file and its (identical) half
    // Four blobs were offered, two files and two halves, but equal contents are stored once: 2048
    // bytes for the file and 1024 for the half.
    EXPECT_EQ(pack->bytes.size(), 2048u + 1024u);
    ASSERT_EQ(psx_resident_derived_count(pack), 2u);
    // Starts at a value that is no valid answer, so the check below proves that the call wrote it.
    uint32_t file = 9, size = 0;
    int32_t kind = 0;
    uint8_t id[16] = {};
    ASSERT_NE(psx_resident_derived(pack, 1, &file, &kind, id, &size), nullptr);
    EXPECT_EQ(file, 1u);
    EXPECT_EQ(kind, 7);
    EXPECT_EQ(id[2], 3);
    EXPECT_EQ(size, 1024u);
    EXPECT_EQ(psx_resident_derived(pack, 2, nullptr, nullptr, nullptr, nullptr), nullptr);

    // Emitting for another file fails the build. The derivation is not part of the request, so the
    // cached pack would answer: build without a mod plan.
    commit_plan("");
    // index ^ 1 names the other of the two entries: a valid index, but not the file being derived.
    // The build stops at the first file, so the error names SMALL.TXT.
    s.derive = [](PSXResidentSink* sink, uint32_t index, const uint8_t* data, uint32_t, int, void*) {
        return psx_resident_emit(sink, index ^ 1, 0, nullptr, data, 4);
    };
    EXPECT_EQ(psx_resident_prepare(&s), nullptr);
    EXPECT_EQ(record_of("Twins", "files").state, "failed");
    EXPECT_EQ(record_of("Twins", "files").error, "SMALL.TXT: derived blob names another file");
    // Returning 0 without any emit gives the general message, whereas a wrong file index is
    // reported by its own.
    s.derive = [](PSXResidentSink*, uint32_t, const uint8_t*, uint32_t, int, void*) { return 0; };
    EXPECT_EQ(psx_resident_prepare(&s), nullptr);
    EXPECT_EQ(record_of("Twins", "files").error, "SMALL.TXT: derive failed");
}

TEST_F(Resident, DamagedCacheFilesAreRebuiltNeverTrusted)
{
    PSXResidentSpec s = spec("Damage", "files", {{"BIG.DAT", 0, nullptr}, {"SMALL.TXT", 0, nullptr}});
    ASSERT_NE(psx_resident_prepare(&s), nullptr);
    const fs::path pack = record_of("Damage", "files").path;
    std::ifstream in(pack, std::ios::binary);
    const Bytes good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // 96 fixed bytes, two records of 20, two of 48, then the held sectors of both files: 8424
    // bytes in all.
    ASSERT_EQ(good.size(), 96u + 2 * 20 + 2 * 48 + 6144 + 2048);

    struct Damage {
        const char* what;
        Bytes bytes;
    };
    Bytes shorter(good.begin(), good.end() - 1), longer = good, record = good, blob = good, header = good;
    longer.push_back(0);
    // Flipping the low bit turns 5000 into 5001, which still fits in the 6144 held bytes. A range
    // check would accept it, so the records themselves must be covered by the verification.
    record[64 + 4] ^= 1;      // the first file's size
    // Both files end in zero padding, so this byte lies beyond a file's own size and must still be
    // verified.
    blob[blob.size() - 1] ^= 1;  // the last blob byte
    header[8] = 2;             // version
    const Damage cases[] = {{"one byte short", shorter}, {"one byte long", longer}, {"record", record},
                            {"blob byte", blob},         {"version", header},       {"empty", {}}};
    // Each round overwrites the whole cache file with its damaged bytes, so the cases do not build
    // on each other.
    for (const Damage& d : cases) {
        velmora::test::write_bytes(pack, d.bytes);
        const uint64_t rejected = mod_counter("resident.cache_rejected");
        PSXResidentPack* p = psx_resident_prepare(&s);
        ASSERT_NE(p, nullptr) << d.what;
        EXPECT_EQ(record_of("Damage", "files").state, "prepared") << d.what;
        // Every kind of damage, the empty file included, counts as exactly one rejection.
        EXPECT_EQ(mod_counter("resident.cache_rejected"), rejected + 1) << d.what;
        std::ifstream again(pack, std::ios::binary);
        // The rebuilt file must equal the first one byte for byte, so nothing that changes between
        // builds, such as a time, may enter the format.
        EXPECT_EQ(Bytes((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), good) << d.what;
    }
}

TEST_F(Resident, StatesWithoutACache)
{
    PSXResidentSpec s = spec("NoCache", "files", {{"SMALL.TXT", 0, nullptr}});
    // With no folder to derive a cache path from, the pack is still built and returned; only the
    // state tells that nothing was stored.
    resident_test_set_cache_env(nullptr, nullptr, nullptr);
    EXPECT_NE(psx_resident_prepare(&s), nullptr);
    EXPECT_EQ(record_of("NoCache", "files").state, "prepared (memory only: no cache directory)");

    resident_test_set_cache_env(nullptr, nullptr, dir_.path().c_str());  // the user's cache folder
    EXPECT_NE(psx_resident_prepare(&s), nullptr);
    EXPECT_EQ(record_of("NoCache", "files").state, "prepared");
    EXPECT_EQ(fs::path(record_of("NoCache", "files").path).parent_path(), dir_ / ".cache" / "NoCache" / "seamless");

    // The cache folder from the previous step is still set, so the missing fingerprint alone turns
    // caching off and leaves the path empty.
    commit_plan("");
    EXPECT_NE(psx_resident_prepare(&s), nullptr);
    EXPECT_EQ(record_of("NoCache", "files").state, "prepared (uncached: no mod plan)");
    EXPECT_EQ(record_of("NoCache", "files").path, "");

    // A cache folder that cannot be made leaves the pack in memory.
    commit_plan("plan-1");
    velmora::test::write_text(dir_ / "blocker", "a file where a folder should be");
    resident_test_set_cache_env((dir_ / "blocker").c_str(), nullptr, nullptr);
    EXPECT_NE(psx_resident_prepare(&s), nullptr);
    // Only the beginning is compared, because the rest of the state is the reason for the failure.
    // rfind with position 0 matches nowhere but at the start.
    EXPECT_EQ(record_of("NoCache", "files").state.rfind("prepared (memory only: ", 0), 0u);
}

TEST_F(Resident, ModeOneRefusesAChangedFileAndModeZeroCountsIt)
{
    // Has the 64 characters a digest needs, so the request passes validation and fails only when
    // the file is compared.
    const std::string wrong(64, 'a');
    PSXResidentSpec s = spec("Mode", "files", {{"SMALL.TXT", 0, wrong.c_str()}});
    s.mode = 1;
    EXPECT_EQ(psx_resident_prepare(&s), nullptr);
    EXPECT_EQ(record_of("Mode", "files").state, "failed");
    EXPECT_EQ(record_of("Mode", "files").error, "SMALL.TXT: differs from the original disc");
    // The same request now builds: the mismatch is reported through the stock flag and the
    // modified count.
    s.mode = 0;
    PSXResidentPack* pack = psx_resident_prepare(&s);
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(psx_resident_file_stock(pack, 0), 0u);
    EXPECT_EQ(psx_resident_modified_files(pack), 1u);

    PSXResidentSpec missing = spec("Mode", "files", {{"NOPE.BIN", 0, nullptr}});
    EXPECT_EQ(psx_resident_prepare(&missing), nullptr);
    EXPECT_EQ(record_of("Mode", "files").error, "NOPE.BIN: not found on the disc");
    PSXResidentSpec limited = spec("Mode", "files", {{"BIG.DAT", 0, nullptr}});
    // One below the file's 5000 bytes. The limit applies to the file size, not to the padded 6144,
    // as the message shows.
    limited.max_file_bytes = 4999;
    EXPECT_EQ(psx_resident_prepare(&limited), nullptr);
    EXPECT_EQ(record_of("Mode", "files").error, "BIG.DAT: unsupported size 5000");
}

TEST_F(Resident, InvalidRequestsAreCountedAndChangeNothing)
{
    const uint64_t before = mod_counter("resident.invalid_spec");
    // No earlier record has the title "Bad", so an unchanged number of records shows that a
    // refused request does not even leave a failed one.
    const size_t records = resident_records().size();
    const std::string short_sha(63, 'a');
    struct Case {
        const char* what;
        PSXResidentSpec spec;
    };
    std::vector<Case> cases;
    // Each edit spoils one thing in an otherwise valid request, so a refusal can be traced to that
    // field.
    auto add = [&](const char* what, auto edit) {
        PSXResidentSpec s = spec("Bad", "files", {{"SMALL.TXT", 0, nullptr}});
        edit(s);
        cases.push_back({what, s});
    };
    // Static, so that the lambdas can name these entries without capturing them and the stored
    // specs can still point at them when the cases run.
    static const PSXResidentEntry kNoName{"", 0, nullptr};
    static PSXResidentEntry short_digest{"SMALL.TXT", 0, nullptr};
    short_digest.sha256_hex = short_sha.c_str();
    add("size", [](PSXResidentSpec& s) { s.struct_size = 71; });
    add("title dot", [](PSXResidentSpec& s) { s.title = "a.b"; });
    add("title slash", [](PSXResidentSpec& s) { s.title = "a/b"; });
    add("empty title", [](PSXResidentSpec& s) { s.title = ""; });
    add("format space", [](PSXResidentSpec& s) { s.format = "a b"; });
    add("no entries", [](PSXResidentSpec& s) { s.entry_count = 0; });
    add("mode 2", [](PSXResidentSpec& s) { s.mode = 2; });
    add("empty name", [](PSXResidentSpec& s) { s.entries = &kNoName; });
    add("short digest", [](PSXResidentSpec& s) { s.entries = &short_digest; });
    for (const Case& c : cases)
        EXPECT_EQ(psx_resident_prepare(&c.spec), nullptr) << c.what;
    EXPECT_EQ(psx_resident_prepare(nullptr), nullptr);
    // One count for each case and one for the null request.
    EXPECT_EQ(mod_counter("resident.invalid_spec"), before + cases.size() + 1);
    EXPECT_EQ(resident_records().size(), records);
}

TEST_F(Resident, PruningKeepsTheNewestOfTheFormat)
{
    const fs::path folder = cache_ / "Prune";
    fs::create_directories(folder);
    const auto now = fs::file_time_type::clock::now();
    const char* names[] = {"files-old1.pack", "files-old2.pack", "files-old3.pack", "other-x.pack", "files-y.txt"};
    for (int i = 0; i < 5; ++i) {
        velmora::test::write_text(folder / names[i], "x");
        // The files are 10, 9, 8, 7 and 6 hours old, so the pack written below is the newest and
        // files-old3.pack the newest of the older ones.
        fs::last_write_time(folder / names[i], now - std::chrono::hours(10 - i));
    }
    PSXResidentSpec s = spec("Prune", "files", {{"SMALL.TXT", 0, nullptr}});
    // The kept pack comes on top of the one just written: the new pack and files-old3.pack stay.
    // Files of another format or without the .pack extension are neither counted nor removed,
    // although they are newer than the old packs.
    s.keep_packs = 1;
    ASSERT_NE(psx_resident_prepare(&s), nullptr);
    EXPECT_FALSE(fs::exists(folder / "files-old1.pack"));
    EXPECT_FALSE(fs::exists(folder / "files-old2.pack"));
    EXPECT_TRUE(fs::exists(folder / "files-old3.pack"));
    EXPECT_TRUE(fs::exists(folder / "other-x.pack"));
    EXPECT_TRUE(fs::exists(folder / "files-y.txt"));
    EXPECT_TRUE(fs::exists(record_of("Prune", "files").path));
}

TEST(ResidentQueries, FindLbaBoundaries)
{
    PSXResidentPack pack;
    pack.bytes.assign(3 * 2048 + 2048, 0);
    // Each byte holds the number of its sector within the pack, so the first byte of a result
    // tells which sector was found.
    for (size_t i = 0; i < pack.bytes.size(); ++i)
        pack.bytes[i] = uint8_t(i / 2048);
    pack.blobs = {{0, 3 * 2048, {}}, {3 * 2048, 2048, {}}};
    // File 0 holds sectors 100 to 102 and file 1 holds sector 20. Their sizes are below the held
    // bytes, so the cases can show that lookups reach into the padding.
    pack.files = {{100, 3 * 2048 - 10, 3 * 2048, 1, 0}, {20, 100, 2048, 1, 1}};
    resident_index_lba(pack);
    // The index lists file numbers by ascending sector: file 1 at 20 comes before file 0 at 100.
    EXPECT_EQ(pack.lba_index, (std::vector<uint32_t>{1, 0}));

    // A range must lie inside one file's held sectors: 2048 bytes at sector 102 end exactly at the
    // limit, 2049 do not. An empty range at the very end is still found. For the last case
    // 0x200000 * 2048 is 2^32, which cut to 32 bits would look like the start of file 0.
    struct Case {
        uint32_t sector, bytes;
        int file;        // -1: null
        uint8_t marker;  // first byte expected
    } cases[] = {
        {100, 2048, 0, 0},  {102, 2048, 0, 2},   {102, 2049, -1, 0}, {103, 0, 0, 3},
        {103, 1, -1, 0},    {19, 1, -1, 0},      {20, 2048, 1, 3},   {21, 0, 1, 4},
        {100 + 0x200000, 1, -1, 0},  // (sector - lba) * 2048 wraps in 32 bits
    };
    for (const Case& c : cases) {
        uint32_t file = 99;
        const uint8_t* p = psx_resident_find_lba(&pack, c.sector, c.bytes, &file);
        if (c.file < 0) {
            EXPECT_EQ(p, nullptr) << c.sector << "+" << c.bytes;
            continue;
        }
        ASSERT_NE(p, nullptr) << c.sector << "+" << c.bytes;
        EXPECT_EQ(file, uint32_t(c.file));
        // An empty range may point one past the data, as sector 21 does at the end of the whole
        // pack, so its byte must not be read.
        if (c.bytes) {
            EXPECT_EQ(*p, c.marker) << c.sector;
        }
    }
    EXPECT_EQ(psx_resident_find_lba(nullptr, 100, 1, nullptr), nullptr);
    EXPECT_EQ(psx_resident_file(&pack, 2, nullptr, nullptr), nullptr);
}

TEST(ResidentQueries, EventRingAndViews)
{
    std::string op = "read_a";
    // Eight more events than the ring holds, so events 0 to 7 are overwritten and the oldest one
    // left is 8. The exact total needs a ring that nothing in this process has written to before.
    for (int i = 0; i < 8200; ++i)
        psx_resident_record(op.c_str(), i, uint32_t(i), 2048, i & 1);
    op = "clobbered";  // the ring keeps its own copy of the name
    // 2 MiB leaves 256 bytes for each of the 8192 entries.
    std::vector<char> buf(2 << 20);
    ASSERT_EQ(psx_resident_events_json(buf.data(), uint32_t(buf.size()), 0, ~0ull, 100000), 1);
    std::string view = buf.data();
    EXPECT_EQ(view.rfind("{\"total\":8200,\"capacity\":8192,\"entries\":[{\"seq\":8,\"frame\":", 0), 0u);
    EXPECT_NE(view.find("\"op\":\"read_a\",\"file\":8,\"lba\":8,\"bytes\":2048,\"served\":0}"), std::string::npos);
    EXPECT_EQ(view.find("clobbered"), std::string::npos);
    EXPECT_EQ(view.substr(view.size() - 3), "}]}");

    // A first bound above the second selects nothing; the call still succeeds and gives a complete
    // document with an empty list.
    ASSERT_EQ(psx_resident_events_json(buf.data(), uint32_t(buf.size()), 5, 4, 10), 1);
    EXPECT_STREQ(buf.data(), "{\"total\":8200,\"capacity\":8192,\"entries\":[]}");
    // A limit of 1 keeps the newest matching event, 8199, not the oldest.
    ASSERT_EQ(psx_resident_events_json(buf.data(), uint32_t(buf.size()), 0, ~0ull, 1), 1);
    EXPECT_NE(std::string(buf.data()).find("\"seq\":8199"), std::string::npos);

    // Status view: escaping, and the buffer contract.
    ResidentRecord rec;
    // A quote, a control character and a backslash: the three kinds of character that must be
    // escaped inside a JSON string.
    rec.title = "Q\"\x01\\";
    rec.format = "f";
    rec.state = "failed";
    resident_records().push_back(std::move(rec));
    ASSERT_EQ(psx_resident_status_json(buf.data(), uint32_t(buf.size())), 1);
    const std::string status = buf.data();
    EXPECT_NE(status.find("{\"title\":\"Q\\\"\\u0001\\\\\",\"format\":\"f\",\"state\":\"failed\",\"error\":\"\","
                          "\"path\":\"\",\"files\":0,\"modified\":0,\"derived\":0,\"blobs\":0,\"bytes\":0,\"ms\":0.0}"),
              std::string::npos)
        << status;
    std::vector<char> exact(status.size(), 'z');  // one byte short of the terminator
    // A buffer without room for the terminator is refused as a whole: the call returns 0 and does
    // not leave a truncated document behind.
    EXPECT_EQ(psx_resident_status_json(exact.data(), uint32_t(exact.size())), 0);
    EXPECT_EQ(exact[0], 'z');
    // Removes the made-up record, so later lookups and status views do not see it.
    resident_records().pop_back();
}

TEST(ResidentQueries, GuestRangeDigest)
{
    memory_reset();
    for (uint32_t i = 0; i < 300; ++i)
        psx_host_write_byte(0x80010000 + i, i * 7);
    Bytes expect(300);
    for (uint32_t i = 0; i < 300; ++i)
        expect[i] = uint8_t(i * 7);
    const std::string hex = sha_hex(expect);
    // The ends are exclusive: 256 bytes and 44 bytes make the 300. The digest runs over the ranges
    // in order as one stream, so where the split falls does not matter.
    const PSXResidentGuestRange split[2] = {{0x80010000, 0x80010100}, {0x80010100, 0x8001012C}};
    EXPECT_EQ(psx_resident_guest_ranges_match(split, 2, hex.c_str()), 1);
    EXPECT_EQ(psx_resident_guest_ranges_match(split, 1, hex.c_str()), 0);
    const PSXResidentGuestRange empty{0x80010000, 0x80010000};
    EXPECT_EQ(psx_resident_guest_ranges_match(&empty, 1, sha_hex({}).c_str()), 1);
    const PSXResidentGuestRange reversed{0x80010001, 0x80010000};
    // A reversed range is refused and not treated as empty, even when the digest of no bytes is
    // given. A list without ranges is refused too.
    EXPECT_EQ(psx_resident_guest_ranges_match(&reversed, 1, sha_hex({}).c_str()), 0);
    EXPECT_EQ(psx_resident_guest_ranges_match(split, 0, hex.c_str()), 0);
}

}  // namespace
