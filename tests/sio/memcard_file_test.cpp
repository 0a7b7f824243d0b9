// Memory-card image files on real files in a temporary folder: the formatted layout, which files
// bind and which are left alone, extension bytes behind the image, failed publications, and the
// export, import, rebind, reload and summary operations.
#include "memcard_files.h"

#include <cstring>
#include <functional>
#include <random>

#include <sys/stat.h>
#include <sys/wait.h>

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

uint8_t xor_of(const Bytes& b, size_t from, size_t to)
{
    uint8_t x = 0;
    for (size_t i = from; i < to; ++i)
        x ^= b[i];
    return x;
}

bool all_bytes(const Bytes& b, size_t from, size_t to, uint8_t v)
{
    for (size_t i = from; i < to; ++i)
        if (b[i] != v)
            return false;
    return true;
}

MemcardOptions only_slot0(const std::string& path)
{
    static std::string kept;
    kept = path;
    MemcardOptions o{};
    o.slot[0] = {kept.c_str(), 1};
    o.slot[1] = {nullptr, 0};
    return o;
}

int present(int slot) { return memcard_is_present(slot); }

int dirty(int slot)
{
    int d = -1;
    memcard_debug_info(slot, nullptr, nullptr, nullptr, &d);
    return d;
}

Bytes pattern_sector(uint8_t seed)
{
    Bytes s(128);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = uint8_t(seed + i * 7);
    return s;
}

using MemcardFileTest = CardFolder;

// A missing card file is created formatted, with a header the card's own reader accepts: sector 0
// and every directory frame XOR to 0, the broken-sector list is empty, data blocks are erased.
TEST_F(MemcardFileTest, MissingCardsAreCreatedFormatted)
{
    memcard_init(dir_.c_str());
    ASSERT_EQ(present(0), 1);
    ASSERT_EQ(present(1), 1);
    EXPECT_EQ(folder_names(dir_), (std::vector<std::string>{"card1.mcd", "card2.mcd"}));
    const Bytes f = read_file(card(1));
    ASSERT_EQ(f.size(), MEMCARD_SIZE);
    EXPECT_EQ(read_file(card(2)), f);

    EXPECT_EQ(f[0], 'M');
    EXPECT_EQ(f[1], 'C');
    EXPECT_TRUE(all_bytes(f, 2, 127, 0x00));
    EXPECT_EQ(xor_of(f, 0, 128), 0);
    EXPECT_EQ(sector_of(f, 63), sector_of(f, 0));
    for (uint32_t s = 1; s <= 15; ++s) {
        const size_t o = s * 128;
        EXPECT_EQ(f[o], 0xA0) << s;
        EXPECT_TRUE(all_bytes(f, o + 1, o + 8, 0x00)) << s;
        EXPECT_TRUE(all_bytes(f, o + 8, o + 10, 0xFF)) << s;
        EXPECT_TRUE(all_bytes(f, o + 10, o + 127, 0x00)) << s;
        EXPECT_EQ(xor_of(f, o, o + 128), 0) << s;
    }
    for (uint32_t s = 16; s <= 35; ++s) {
        const size_t o = s * 128;
        EXPECT_TRUE(all_bytes(f, o, o + 4, 0xFF)) << s;
        EXPECT_TRUE(all_bytes(f, o + 4, o + 8, 0x00)) << s;
        EXPECT_TRUE(all_bytes(f, o + 8, o + 10, 0xFF)) << s;
        EXPECT_TRUE(all_bytes(f, o + 10, o + 128, 0x00)) << s;
    }
    EXPECT_TRUE(all_bytes(f, 36 * 128, 63 * 128, 0x00));
    EXPECT_TRUE(all_bytes(f, 64 * 128, MEMCARD_SIZE, 0xFF));

    Bytes out(128);
    ASSERT_EQ(memcard_read_sector(0, 63, out.data()), 0);
    EXPECT_EQ(out, sector_of(f, 0));

    MemcardSummary sum{};
    ASSERT_EQ(memcard_summary_path(card(1).c_str(), &sum), 0);
    EXPECT_EQ(sum.opened, 1);
    EXPECT_EQ(sum.formatted, 1);
    EXPECT_EQ(sum.blocks_used, 0);
    EXPECT_EQ(sum.total_blocks, 15u);
    EXPECT_EQ(sum.size, uint64_t(MEMCARD_SIZE));
    EXPECT_GT(sum.mtime, 0u);
}

// Only a file that does not exist is created; anything else that cannot be loaded is the user's,
// so the slot has no card and the file stays exactly as it was.
TEST_F(MemcardFileTest, OpenFailuresLeaveTheFileAlone)
{
    struct Case {
        const char* name;
        std::function<fs::path(const fs::path&)> make;  // returns the path to bind
        bool present;
    };
    const Bytes image = formatted_image();
    const Case cases[] = {
        {"missing", [](const fs::path& d) { return d / "new.mcd"; }, true},
        {"whole image", [&](const fs::path& d) { write_file(d / "c.mcd", image); return d / "c.mcd"; }, true},
        {"short file",
         [&](const fs::path& d) {
             write_file(d / "c.mcd", Bytes(image.begin(), image.end() - 1));
             return d / "c.mcd";
         },
         false},
        {"empty file", [](const fs::path& d) { write_file(d / "c.mcd", {}); return d / "c.mcd"; }, false},
        {"folder",
         [](const fs::path& d) {
             fs::create_directories(d / "c.mcd" / "inside");
             return d / "c.mcd";
         },
         false},
        {"fifo",
         [](const fs::path& d) {
             ::mkfifo((d / "c.mcd").c_str(), 0600);
             return d / "c.mcd";
         },
         false},
        {"parent is a file",
         [](const fs::path& d) {
             write_file(d / "c.mcd", {1, 2, 3});
             return d / "c.mcd" / "card1.mcd";
         },
         false},
        {"path too long",  // would have to be shortened to fit, and name some other file
         [](const fs::path& d) {
             fs::path p = d;
             for (int i = 0; i < 10; ++i)
                 p /= std::string(60, 'x');
             return p / "card1.mcd";
         },
         false},
    };
    for (const Case& c : cases) {
        const fs::path sub = dir_ / "case";
        fs::remove_all(sub);
        fs::create_directories(sub);
        const fs::path path = c.make(sub);
        const std::vector<std::string> before = folder_names(sub);
        const Bytes content = fs::is_regular_file(path) ? read_file(path) : Bytes{};
        const MemcardOptions o = only_slot0(path.string());
        memcard_init_slots(nullptr, &o);
        EXPECT_EQ(present(0), c.present ? 1 : 0) << c.name;
        EXPECT_EQ(present(1), 0) << c.name;
        if (std::string(c.name) == "missing") {
            EXPECT_EQ(read_file(path), image) << c.name;
            continue;
        }
        EXPECT_EQ(folder_names(sub), before) << c.name;
        if (fs::is_regular_file(path)) {
            EXPECT_EQ(read_file(path), content) << c.name;
        }
        if (std::string(c.name) == "folder") {
            EXPECT_TRUE(fs::is_directory(path / "inside"));
        }
    }
}

// Bytes a mod stores behind the image survive every write of the card.
TEST_F(MemcardFileTest, ExtensionBytesSurviveWrites)
{
    Bytes file = formatted_image();
    const Bytes tail = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    file.insert(file.end(), tail.begin(), tail.end());
    write_file(card(1), file);
    memcard_init(dir_.c_str());
    ASSERT_EQ(present(0), 1);
    const Bytes s = pattern_sector(3);
    ASSERT_EQ(memcard_write_sector(0, 700, s.data()), 0);
    EXPECT_EQ(dirty(0), 1);
    memcard_flush(0);
    EXPECT_EQ(memcard_last_flush_result(0), MEMCARD_FLUSH_OK);
    EXPECT_EQ(dirty(0), 0);
    std::copy(s.begin(), s.end(), file.begin() + 700 * 128);
    EXPECT_EQ(read_file(card(1)), file);
    EXPECT_EQ(folder_names(dir_), (std::vector<std::string>{"card1.mcd", "card2.mcd"}));
}

// More extension bytes than fit cannot be written back whole: the card loads, but the file is
// never replaced, and the writes stay pending in memory.
TEST_F(MemcardFileTest, OversizedExtensionLoadsButIsNeverOverwritten)
{
    Bytes file = formatted_image();
    file.resize(2 * MEMCARD_SIZE + 1, 0x33);
    write_file(card(1), file);
    memcard_init(dir_.c_str());
    ASSERT_EQ(present(0), 1);
    const Bytes s = pattern_sector(9);
    // A guest save is many sector writes: the refusal is said once.
    testing::internal::CaptureStderr();
    for (uint32_t sector = 64; sector < 72; ++sector) {
        ASSERT_EQ(memcard_write_sector(0, sector, s.data()), 0);
        memcard_flush_all();
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "velmora: memory card 1: saves are not written to " + card(1).string() +
                       ": the file holds more than 131072 bytes behind the card image, or they could not be read; "
                       "the file is left as it is\n");
    EXPECT_EQ(memcard_last_flush_result(0), MEMCARD_FLUSH_REFUSED);
    EXPECT_EQ(dirty(0), 1);
    EXPECT_EQ(read_file(card(1)), file);
    Bytes back(128);
    ASSERT_EQ(memcard_read_sector(0, 64, back.data()), 0);
    EXPECT_EQ(back, s);

    // Exactly the maximum is a valid extension.
    file.resize(2 * MEMCARD_SIZE);
    write_file(card(1), file);
    memcard_reload_bound();
    ASSERT_EQ(memcard_write_sector(0, 64, s.data()), 0);
    memcard_flush(0);
    EXPECT_EQ(memcard_last_flush_result(0), MEMCARD_FLUSH_OK);
    EXPECT_EQ(read_file(card(1)).size(), 2 * MEMCARD_SIZE);
}

struct CodecLog {
    int loads = 0;
    Bytes last_ext;
    int save_result = 3;
};
CodecLog g_codec;

int codec_load(int, const uint8_t*, const uint8_t* ext, uint32_t len)
{
    ++g_codec.loads;
    g_codec.last_ext.assign(ext, ext + len);
    return g_codec.last_ext == Bytes{'b', 'a', 'd'} ? -1 : 0;
}

int codec_save(int, const uint8_t* image, uint8_t* out, uint32_t capacity)
{
    if (g_codec.save_result > 0 && uint32_t(g_codec.save_result) <= capacity)
        std::memset(out, image[0], size_t(g_codec.save_result));
    return g_codec.save_result;
}

// A codec installed after the cards were loaded has not seen them: no flush until a reload. The
// codec's extension is written behind the image; a save result out of range writes nothing.
TEST_F(MemcardFileTest, ExtensionCodecGatesAndProducesTheTail)
{
    g_codec = {};
    memcard_init(dir_.c_str());
    memcard_set_extension_codec(codec_load, codec_save);
    EXPECT_EQ(memcard_extension_codec_active(), 1);
    Bytes s = pattern_sector(0x41);
    ASSERT_EQ(memcard_write_sector(0, 0, s.data()), 0);
    memcard_flush(0);
    EXPECT_EQ(memcard_last_flush_result(0), MEMCARD_FLUSH_REFUSED);
    EXPECT_EQ(read_file(card(1)), formatted_image());

    memcard_reload_bound();
    EXPECT_EQ(g_codec.loads, 2);
    ASSERT_EQ(memcard_write_sector(0, 0, s.data()), 0);
    memcard_flush(0);
    ASSERT_EQ(memcard_last_flush_result(0), MEMCARD_FLUSH_OK);
    Bytes f = read_file(card(1));
    ASSERT_EQ(f.size(), MEMCARD_SIZE + 3);
    EXPECT_EQ(Bytes(f.end() - 3, f.end()), (Bytes{0x41, 0x41, 0x41}));

    for (int bad : {-1, int(MEMCARD_EXTENSION_MAX) + 1}) {
        g_codec.save_result = bad;
        s[0] = 0x42;
        ASSERT_EQ(memcard_write_sector(0, 0, s.data()), 0);
        memcard_flush(0);
        EXPECT_EQ(memcard_last_flush_result(0), MEMCARD_FLUSH_REFUSED) << bad;
        EXPECT_EQ(read_file(card(1)), f) << bad;
    }

    // Without the codec the last extension it produced is kept.
    memcard_set_extension_codec(nullptr, nullptr);
    EXPECT_EQ(memcard_extension_codec_active(), 0);
    memcard_flush(0);
    EXPECT_EQ(memcard_last_flush_result(0), MEMCARD_FLUSH_OK);
    f = read_file(card(1));
    EXPECT_EQ(f[0], 0x42);
    EXPECT_EQ(Bytes(f.end() - 3, f.end()), (Bytes{0x41, 0x41, 0x41}));

    // A rejected extension blocks the card's flushes until it loads cleanly.
    write_file(card(1), [] {
        Bytes b = formatted_image();
        b.insert(b.end(), {'b', 'a', 'd'});
        return b;
    }());
    memcard_set_extension_codec(codec_load, codec_save);
    memcard_reload_bound();
    ASSERT_EQ(memcard_write_sector(0, 0, s.data()), 0);
    memcard_flush(0);
    EXPECT_EQ(memcard_last_flush_result(0), MEMCARD_FLUSH_REFUSED);
}

// A publication that fails leaves the previous file whole, no temporary, and the card dirty, so the
// next flush writes everything.
TEST_F(MemcardFileTest, FailedPublicationKeepsTheOldFileAndRetriesLater)
{
    for (int fault = 0; fault < 2; ++fault) {
        memcard_init(dir_.c_str());
        const Bytes before = read_file(card(1));
        const Bytes s = pattern_sector(uint8_t(0x10 + fault));
        ASSERT_EQ(memcard_write_sector(0, 100, s.data()), 0);
        g_fs_faults.rename_fails = fault == 0;
        g_fs_faults.fsync_fails = fault == 1;
        memcard_flush(0);
        g_fs_faults = {};
        EXPECT_EQ(memcard_last_flush_result(0), MEMCARD_FLUSH_FILE_ERROR) << fault;
        EXPECT_EQ(dirty(0), 1) << fault;
        EXPECT_EQ(read_file(card(1)), before) << fault;
        EXPECT_EQ(folder_names(dir_), (std::vector<std::string>{"card1.mcd", "card2.mcd"})) << fault;

        memcard_flush(0);
        EXPECT_EQ(memcard_last_flush_result(0), MEMCARD_FLUSH_OK) << fault;
        EXPECT_EQ(sector_of(read_file(card(1)), 100), s) << fault;
        fs::remove(card(1));
        fs::remove(card(2));
    }
}

// A card the user made read-only, or a folder the program may not write, refuses the guest's save
// (the previous file stays whole) with one line per slot until a save goes through.
TEST_F(MemcardFileTest, UnwritableCardRefusesSavesAndSaysSoOnce)
{
    memcard_init(dir_.c_str());
    const Bytes before = read_file(card(1));
    ASSERT_EQ(::chmod(card(1).c_str(), 0444), 0);
    testing::internal::CaptureStderr();
    for (uint32_t sector = 64; sector < 80; ++sector) {
        const Bytes s = pattern_sector(uint8_t(sector));
        ASSERT_EQ(memcard_write_sector(0, sector, s.data()), 0);
        memcard_flush(0);
        EXPECT_EQ(memcard_last_flush_result(0), MEMCARD_FLUSH_FILE_ERROR);
    }
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "velmora: memory card 1: cannot save (cannot replace " + card(1).string() +
                       ": the file is read-only); the file keeps its previous contents\n");
    EXPECT_EQ(read_file(card(1)), before);
    struct stat st {};
    ASSERT_EQ(::stat(card(1).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    EXPECT_EQ(folder_names(dir_), (std::vector<std::string>{"card1.mcd", "card2.mcd"}));

    // Writable again: the pending sectors land, and a later failure is reported afresh.
    ASSERT_EQ(::chmod(card(1).c_str(), 0644), 0);
    memcard_flush(0);
    ASSERT_EQ(memcard_last_flush_result(0), MEMCARD_FLUSH_OK);
    EXPECT_EQ(sector_of(read_file(card(1)), 79), pattern_sector(79));
    ASSERT_EQ(::chmod(card(1).c_str(), 0444), 0);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(memcard_write_sector(0, 64, pattern_sector(1).data()), 0);
        memcard_flush(0);
    }
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    ::chmod(card(1).c_str(), 0644);
}

// Temporaries a killed process left beside the cards go when the cards are bound again.
TEST_F(MemcardFileTest, StaleTemporariesGoAtStart)
{
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    write_file(card(1).string() + ".tmp-" + std::to_string(gone) + "-4", Bytes(1000, 1));
    write_file(card(2).string() + ".tmp-" + std::to_string(gone) + "-0", Bytes(7, 1));
    memcard_init(dir_.c_str());
    EXPECT_EQ(folder_names(dir_), (std::vector<std::string>{"card1.mcd", "card2.mcd"}));
}

TEST_F(MemcardFileTest, ExportImportAndArgumentChecks)
{
    Bytes buf(MEMCARD_SIZE);
    EXPECT_EQ(memcard_export_raw(0, buf.data()), -1);  // nothing bound yet
    EXPECT_EQ(memcard_import_raw(0, buf.data()), -1);
    Bytes file = formatted_image();
    file.insert(file.end(), {1, 2, 3});
    write_file(card(1), file);
    memcard_init(dir_.c_str());
    EXPECT_EQ(memcard_export_raw(0, nullptr), -1);
    EXPECT_EQ(memcard_export_raw(2, buf.data()), -1);
    EXPECT_EQ(memcard_import_raw(0, nullptr), -1);
    EXPECT_EQ(memcard_import_raw(-1, buf.data()), -1);
    Bytes sec(128);
    EXPECT_EQ(memcard_read_sector(0, 1024, sec.data()), -1);
    EXPECT_EQ(memcard_write_sector(2, 0, sec.data()), -1);
    EXPECT_EQ(memcard_last_flush_result(5), -1);

    ASSERT_EQ(memcard_export_raw(0, buf.data()), 0);
    EXPECT_EQ(buf, formatted_image());

    // Any bytes import, valid card or not; the extension goes with the old image.
    std::mt19937 rng(7);
    for (uint8_t& b : buf)
        b = uint8_t(rng());
    EXPECT_EQ(memcard_import_raw(0, buf.data()), 0);
    EXPECT_EQ(read_file(card(1)), buf);
    Bytes out(MEMCARD_SIZE);
    ASSERT_EQ(memcard_export_raw(0, out.data()), 0);
    EXPECT_EQ(out, buf);

    // An unbound slot takes no import; binding it again does not bring the card back by itself.
    ASSERT_EQ(memcard_rebind_path(1, ""), 0);
    EXPECT_EQ(present(1), 0);
    EXPECT_EQ(memcard_import_raw(1, buf.data()), -1);
    EXPECT_EQ(memcard_rebind_path(2, "x"), -1);
}

TEST_F(MemcardFileTest, RebindAndReload)
{
    memcard_init(dir_.c_str());
    const Bytes a = pattern_sector(1), b = pattern_sector(2);
    ASSERT_EQ(memcard_write_sector(0, 200, a.data()), 0);
    ASSERT_EQ(memcard_write_sector(1, 201, b.data()), 0);
    const fs::path session = dir_ / "session" / "cards";
    ASSERT_EQ(memcard_rebind_dir(session.c_str()), 0);
    EXPECT_EQ(memcard_rebind_dir(""), -1);
    const Bytes c1 = read_file(session / "card1.mcd"), c2 = read_file(session / "card2.mcd");
    EXPECT_EQ(sector_of(c1, 200), a);
    EXPECT_EQ(sector_of(c2, 201), b);
    EXPECT_EQ(read_file(card(1)), formatted_image());  // the old place keeps its last published card
    const char* path = nullptr;
    ASSERT_EQ(memcard_debug_info(0, &path, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(fs::path(path), session / "card1.mcd");

    // Reload reads what is on disk now; a bound file that is gone leaves no card, its path kept.
    write_file(session / "card1.mcd", formatted_image());
    fs::remove(session / "card2.mcd");
    memcard_reload_bound();
    EXPECT_EQ(present(0), 1);
    EXPECT_EQ(present(1), 0);
    Bytes back(128);
    ASSERT_EQ(memcard_read_sector(0, 200, back.data()), 0);
    EXPECT_EQ(back, sector_of(formatted_image(), 200));
    EXPECT_FALSE(fs::exists(session / "card2.mcd"));
    ASSERT_EQ(memcard_debug_info(1, &path, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(fs::path(path), session / "card2.mcd");

    // A rebound path gets its folder; the paths pair stores only what is given.
    const fs::path deep = dir_ / "x" / "y" / "card.mcd";
    ASSERT_EQ(memcard_rebind_path(0, deep.c_str()), 0);
    EXPECT_TRUE(fs::is_directory(dir_ / "x" / "y"));
    EXPECT_EQ(present(0), 1);
    memcard_rebind_paths("", card(2).c_str());
    ASSERT_EQ(memcard_debug_info(0, &path, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(fs::path(path), deep);
    memcard_reload_bound();
    EXPECT_EQ(present(0), 0);  // nothing at the new path: no card, and nothing created
    EXPECT_FALSE(fs::exists(deep));
    EXPECT_EQ(present(1), 1);
}

TEST_F(MemcardFileTest, SummaryFormatAndDebugReads)
{
    MemcardSummary sum{};
    EXPECT_EQ(memcard_summary_path("x", nullptr), -1);
    ASSERT_EQ(memcard_summary_path((dir_ / "none.mcd").c_str(), &sum), 0);
    EXPECT_EQ(sum.opened, 0);
    EXPECT_EQ(sum.total_blocks, 15u);

    Bytes img = formatted_image();
    img[1 * 128] = 0x51;  // a save's first block
    img[2 * 128] = 0x53;  // its last
    img[5 * 128] = 0xA1;  // a deleted one
    write_file(card(1), img);
    ASSERT_EQ(memcard_summary_path(card(1).c_str(), &sum), 0);
    EXPECT_EQ(sum.formatted, 1);
    EXPECT_EQ(sum.blocks_used, 2);
    EXPECT_EQ(Bytes(sum.block_used, sum.block_used + 4), (Bytes{1, 1, 0, 0}));

    write_file(card(1), Bytes(img.begin(), img.begin() + 1000));
    ASSERT_EQ(memcard_summary_path(card(1).c_str(), &sum), 0);
    EXPECT_EQ(sum.opened, 1);
    EXPECT_EQ(sum.formatted, 0);
    EXPECT_EQ(sum.size, 1000u);

    ASSERT_EQ(memcard_format_file(card(1).c_str()), 0);
    EXPECT_EQ(read_file(card(1)), formatted_image());
    EXPECT_EQ(memcard_format_file(""), -1);
    EXPECT_EQ(memcard_format_file((dir_ / "no" / "card.mcd").c_str()), -1);

    memcard_init(dir_.c_str());
    Bytes out(200, 0xEE);
    EXPECT_EQ(memcard_debug_read_buffer(0, MEMCARD_SIZE - 16, 200, out.data()), 16u);
    EXPECT_TRUE(all_bytes(out, 0, 16, 0xFF));
    EXPECT_EQ(out[16], 0xEE);
    EXPECT_EQ(memcard_debug_read_buffer(0, MEMCARD_SIZE, 1, out.data()), 0u);
    EXPECT_EQ(memcard_debug_read_buffer(0, 0, 0, out.data()), 0u);
    uint8_t header[2] = {};
    int p = 0;
    ASSERT_EQ(memcard_debug_info(0, nullptr, header, &p, nullptr), 0);
    EXPECT_EQ(header[0], 'M');
    EXPECT_EQ(header[1], 'C');
    EXPECT_EQ(p, 1);
    EXPECT_EQ(memcard_debug_info(2, nullptr, header, &p, nullptr), -1);
}

}  // namespace
}  // namespace velmora::test
