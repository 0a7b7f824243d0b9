// Cartridge files in temporary trees: the password commit, battery-save import and clear, the ROM
// patch preparation into the cache of patched images, and the MSU-1 patch offer.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/password_record.h"
#include "launcher/recompui_digest.h"
#include "launcher_test_util.h"

namespace {

using launcher_test::TempTree;
namespace fs = std::filesystem;

std::string sha1_of(const std::string& bytes)
{
    // A SHA-1 digest has 20 bytes, written as 40 hex digits, so the text buffer needs 41 with the
    // terminator.
    uint8_t d[20];
    recompui_sha1_compute(bytes.data(), bytes.size(), d);
    char hex[41];
    recompui_sha1_hex(d, hex);
    return hex;
}

uint32_t crc_of(const std::string& bytes) { return recompui_crc32_compute(bytes.data(), bytes.size()); }

// Counts the direct children of a folder, temporary files included, which is how the tests notice
// leftovers. The iterator throws if the folder does not exist, so a caller that may have lost it
// must check first.
size_t entries(const fs::path& dir) { return static_cast<size_t>(std::distance(fs::directory_iterator(dir), {})); }

// A cartridge model whose ROM is verified by its CRC-32.
struct CartModel {
    // The game info sits beside the model because tests go on editing it between the constructor
    // and init, and again before a second init.
    RecompLauncherCGameInfo gi{};
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    explicit CartModel(const std::string& rom_bytes)
    {
        gi.system_name = "SUPER NINTENDO";
        gi.rom_crc32 = crc_of(rom_bytes);
        gi.rom_crc32_valid = 1;
    }
    // Kept apart from the constructor so that offers and paths can be put into gi first. It may be
    // called again after gi has changed.
    LauncherModel* init(const std::string& rom_path)
    {
        launcher_model_init(m.get(), nullptr, &gi, rom_path.c_str());
        return m.get();
    }
};

// Builds an IPS file with a single record: "PATCH", a 3-byte offset and a 2-byte length, both
// big-endian, then the data and "EOF". Offset 10 with "PATCHED" gives 00 00 0A 00 07 before the
// seven letters. The payload must not be empty, since IPS reads length 0 as a run-length record,
// and must not exceed 65535 bytes.
std::string ips_patch(uint32_t address, const std::string& payload)
{
    std::string p = "PATCH";
    p += static_cast<char>(address >> 16);
    p += static_cast<char>(address >> 8);
    p += static_cast<char>(address);
    p += static_cast<char>(payload.size() >> 8);
    p += static_cast<char>(payload.size());
    return p + payload + "EOF";
}

TEST(LauncherPassword, CommitAcceptsTwelveDigitsOneToEightAndNothingElse)
{
    TempTree tree;
    const std::string save = (tree.cwd() / "game.srm").string();
    RecompLauncherCGameInfo gi{};
    gi.system_name = "SUPER NINTENDO";
    gi.password_file_path = save.c_str();
    gi.password_record_offset = 100;
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &gi, nullptr);

    // Blanks, dashes, the tab and the line end are dropped, leaving the twelve digits
    // 123456788765, which are shown in groups of four.
    launcher_model_password_commit(m.get(), " 1234-5678\t87 65\r\n");
    EXPECT_STREQ(m->password_text, "1234-5678-8765");
    // Created at the 2048-byte minimum, zeros around the record.
    std::string bytes = TempTree::read(save);
    ASSERT_EQ(bytes.size(), 2048u);
    // The explicit length 8 brings the terminating zero into the comparison, since it is part of
    // the record's opening bytes.
    EXPECT_EQ(bytes.substr(100, 8), std::string("QEVPASS\0", 8));
    EXPECT_EQ(bytes[108], 1);
    // The record is 22 bytes long, so from offset 100 it covers 100..121 and the padding begins
    // again at 122.
    EXPECT_EQ(bytes.find_first_not_of('\0', 122), std::string::npos);

    const char* refused[] = {
        "1234-5678-9999",    // a 9
        "1234-5678-0123",    // a 0
        "1234-5678-123",     // eleven digits
        "1234-5678-12345",   // thirteen
        "1234_5678_1234",    // another separator
        "1234-5678-123\xC3\xA9",  // a letter outside ASCII
        "",
        nullptr,
    };
    // A refused text must change neither the display nor the file: both still hold the password
    // accepted before the loop.
    for (const char* text : refused) {
        launcher_model_password_commit(m.get(), text);
        EXPECT_STREQ(m->password_text, "1234-5678-8765") << (text ? text : "(null)");
        EXPECT_EQ(TempTree::read(save), bytes) << (text ? text : "(null)");
    }
    // Only the save itself may be in the folder. A temporary file left by the accepted commit or
    // by a refused one would raise the count.
    EXPECT_EQ(entries(tree.cwd()), 1u);
}

TEST(LauncherPassword, RecordKeepsTheRestOfTheSaveAndExtendsAShortOne)
{
    TempTree tree;
    struct Case {
        // The expected size is the largest of three: the old size, the minimum (a minimum of 0
        // means 2048) and the record's end, offset plus 22. For the rows that is max(10, 2048, 26)
        // = 2048, max(4000, 2048, 3022) = 4000 and max(100, 64, 112) = 112.
        size_t existing;
        int32_t minimum;
        int32_t offset;
        size_t want_size;
    } cases[] = {
        {10, 0, 4, 2048},     // shorter than the minimum: zero-extended
        {4000, 0, 3000, 4000},  // longer: the same size, bytes outside the record kept
        {100, 64, 90, 112},   // the record's end is past the minimum
    };
    for (const Case& c : cases) {
        // The old bytes run through 0x40..0x5E and repeat after 31. None is zero, so kept bytes
        // differ from padding, and data shifted by a few bytes would not match.
        std::string old(c.existing, '\0');
        for (size_t i = 0; i < old.size(); ++i)
            old[i] = static_cast<char>(0x40 + i % 31);
        const std::string save = tree.write("cwd/s.sav", old);
        RecompLauncherCGameInfo gi{};
        gi.system_name = "SUPER NINTENDO";
        gi.password_file_path = save.c_str();
        gi.password_file_size = c.minimum;
        gi.password_record_offset = c.offset;
        auto m = std::make_unique<LauncherModel>();
        launcher_model_init(m.get(), nullptr, &gi, nullptr);
        launcher_model_password_commit(m.get(), "111122223333");
        EXPECT_STREQ(m->password_text, "1111-2222-3333") << c.offset;
        const std::string now = TempTree::read(save);
        ASSERT_EQ(now.size(), c.want_size) << c.offset;
        const size_t off = static_cast<size_t>(c.offset);
        for (size_t i = 0; i < now.size(); ++i) {
            // The record's own bytes are skipped. Everything else must be the old byte, or zero
            // where the old save had already ended.
            if (i >= off && i < off + LAUNCHER_PASSWORD_RECORD_SIZE)
                continue;
            const char want = i < old.size() ? old[i] : '\0';
            ASSERT_EQ(now[i], want) << c.offset << " byte " << i;
        }
        // The check byte is computed from the digit values 1..3, not from their characters, and it
        // is the last of the record's 22 bytes, at offset 21.
        const uint8_t digits[12] = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3};
        // The cast matters because char may be signed: a check byte of 0x80 or more would
        // otherwise compare as a negative number.
        EXPECT_EQ(static_cast<uint8_t>(now[off + 21]), launcher_password_check_byte(digits));
    }
}

TEST(LauncherPassword, TextModeKeepsWhatWasTyped)
{
    TempTree tree;
    const std::string path = (tree.cwd() / "password.txt").string();
    RecompLauncherCGameInfo gi{};
    gi.system_name = "SUPER NINTENDO";
    // Setting a text path and no record path selects this mode. There is no digit check: bytes
    // outside ASCII, a short text and an empty one are all accepted.
    gi.password_text_path = path.c_str();
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &gi, nullptr);
    for (const char* text : {"ZX-9 \xE2\x98\x85 ok", "1234", ""}) {
        launcher_model_password_commit(m.get(), text);
        // The file gets a newline after the text and the displayed password does not. An empty
        // commit therefore still writes one byte.
        EXPECT_EQ(TempTree::read(path), std::string(text) + "\n");
        EXPECT_STREQ(m->password_text, text);
    }
    // A folder where the text file should be: nothing written, nothing read.
    const std::string folder = tree.cwd().string();
    gi.password_text_path = folder.c_str();
    // The model is initialised again because the path in gi has changed. As the write to a folder
    // fails, "x" must not appear as if it had been saved.
    launcher_model_init(m.get(), nullptr, &gi, nullptr);
    launcher_model_password_commit(m.get(), "x");
    EXPECT_STREQ(m->password_text, "");
    EXPECT_TRUE(fs::is_directory(tree.cwd()));
}

TEST(LauncherBatterySave, ImportKeepsTheOldSaveAndClearMovesIt)
{
    TempTree tree;
    const std::string save = (tree.cwd() / "game.srm").string();
    const std::string bak = save + ".bak";
    // The size is five bytes more than 8 KiB, so a copy that lost the tail after a full block
    // would be noticed.
    const std::string first = tree.write("in/first.srm", std::string(8192 + 5, 'a'));
    const std::string second = tree.write("in/second.sav", "second save");
    RecompLauncherCGameInfo gi{};
    gi.system_name = "SUPER NINTENDO";
    gi.battery_save_path = save.c_str();
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &gi, nullptr);
    ASSERT_TRUE(m->save_offered);

    launcher_model_import_sram(m.get(), first.c_str());
    EXPECT_EQ(TempTree::read(save), std::string(8192 + 5, 'a'));
    EXPECT_FALSE(fs::exists(bak));  // there was no save to keep

    // The second file is much shorter than the first. An exact match shows that the save was
    // replaced as a whole, with no old bytes behind the new ones, and the backup shows that the
    // old save was put aside.
    launcher_model_import_sram(m.get(), second.c_str());
    EXPECT_EQ(TempTree::read(save), "second save");
    EXPECT_EQ(TempTree::read(bak), std::string(8192 + 5, 'a'));

    // An unreadable source changes nothing, the backup included.
    launcher_model_import_sram(m.get(), (tree.root() / "missing.srm").c_str());
    launcher_model_import_sram(m.get(), tree.root().c_str());
    launcher_model_import_sram(m.get(), "");
    launcher_model_import_sram(m.get(), nullptr);
    EXPECT_EQ(TempTree::read(save), "second save");
    EXPECT_EQ(TempTree::read(bak), std::string(8192 + 5, 'a'));

    // Clearing moves the save to the backup name, replacing the backup that was there, so the last
    // save can still be recovered by hand.
    launcher_model_clear_sram(m.get());
    EXPECT_FALSE(fs::exists(save));
    EXPECT_EQ(TempTree::read(bak), "second save");
    // The backup is now the only copy. A clear that finds no save must not remove or empty it.
    launcher_model_clear_sram(m.get());  // nothing left to clear
    EXPECT_EQ(TempTree::read(bak), "second save");
    EXPECT_EQ(entries(tree.cwd()), 1u);
}

TEST(LauncherBatterySave, ABackupThatCannotBeWrittenLeavesTheSave)
{
    TempTree tree;
    const std::string save = tree.write("cwd/game.srm", "precious");
    // A folder under that name makes the backup step fail while the save itself stays readable and
    // writable.
    fs::create_directories(save + ".bak");  // the backup name is taken by a folder
    const std::string incoming = tree.write("in/new.srm", "new");
    RecompLauncherCGameInfo gi{};
    gi.system_name = "SUPER NINTENDO";
    gi.battery_save_path = save.c_str();
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &gi, nullptr);
    // Without a backup the import has to give up, or the old save would be lost with no copy. The
    // same holds for the clear below.
    launcher_model_import_sram(m.get(), incoming.c_str());
    EXPECT_EQ(TempTree::read(save), "precious");
    launcher_model_clear_sram(m.get());
    EXPECT_EQ(TempTree::read(save), "precious");

    // Without a save path the operations do nothing.
    gi.battery_save_path = nullptr;
    // The model is initialised again with a null path. The offer is withdrawn and both operations
    // return without touching the file they used before.
    launcher_model_init(m.get(), nullptr, &gi, nullptr);
    EXPECT_FALSE(m->save_offered);
    launcher_model_clear_sram(m.get());
    launcher_model_import_sram(m.get(), incoming.c_str());
    EXPECT_EQ(TempTree::read(save), "precious");
}

TEST(LauncherRomPatch, PathExtensionAndMsu1TargetTables)
{
    // Only the last dot of the last path component counts, so the dot in "/r.d/game" is ignored.
    // An extension may have 12 characters with its dot: eleven letters pass, while twelve fall
    // back to ".rom".
    const struct {
        const char* path;
        const char* want;
    } ext[] = {{"/r/game.sfc", ".sfc"}, {"/r/game", ".rom"}, {"/r.d/game", ".rom"}, {"/r/g.abcdefghijk", ".abcdefghijk"},
               {"/r/g.abcdefghijkl", ".rom"}, {"/r/g.tar.gz", ".gz"}, {"", ".rom"}};
    for (const auto& e : ext)
        EXPECT_STREQ(lm_path_extension(e.path), e.want) << e.path;
    EXPECT_STREQ(lm_path_extension(nullptr), ".rom");

    // ".msu1" goes in front of the last extension, or at the end when there is none. As above, a
    // dot in a folder name does not count, but here no ".rom" is supplied.
    const struct {
        const char* rom;
        const char* want;
    } msu[] = {{"/roms/game.sfc", "/roms/game.msu1.sfc"}, {"/roms.d/game", "/roms.d/game.msu1"},
               {"game.smc", "game.msu1.smc"}, {"/a/b.c.d", "/a/b.c.msu1.d"}, {"", ".msu1"}};
    for (const auto& c : msu) {
        char out[600];
        lm_msu1_target_path(c.rom, out);
        EXPECT_STREQ(out, c.want) << c.rom;
    }
}

// A ready patch setup: a verified ROM of 1000 bytes, a patch that writes seven bytes at offset 10,
// and an empty cache folder. Tests then spoil or change one part of it.
struct PatchFixture {
    TempTree tree;
    std::string rom_bytes = std::string(1000, 'r');
    std::string rom;
    std::string patch;
    std::string cache;
    // Members are initialised in the order they are declared, so cart must stay below rom_bytes,
    // whose CRC its constructor computes.
    CartModel cart{rom_bytes};
    LauncherModel* m = nullptr;
    PatchFixture(const std::string& rom_name = "game.sfc")
    {
        rom = tree.write("roms/" + rom_name, rom_bytes);
        patch = tree.write("patches/fix.ips", ips_patch(10, "PATCHED"));
        cache = (tree.root() / "cache").string();
        fs::create_directories(cache);
        cart.gi.rom_patch_offered = 1;
        // gi holds a bare pointer into the cache string. That string is a member, so it lives as
        // long as the model that uses it, and it must not be reassigned after this.
        cart.gi.rom_patch_cache_dir = cache.c_str();
        m = cart.init(rom);
        // The patch is chosen after init, on a model that already knows its ROM.
        launcher_model_set_rom_patch(m, patch.c_str());
    }
    std::string patched() const
    {
        std::string b = rom_bytes;
        // The seven bytes replaced equal the payload's length, so the image keeps its size of
        // 1000.
        b.replace(10, 7, "PATCHED");
        return b;
    }
    std::string cache_name(const char* ext = ".sfc") const
    {
        // The name joins the digests of the two inputs, the source ROM and the patch file, and not
        // that of the result. The patch is read at the time of the call, so it must still exist
        // then.
        return cache + "/" + sha1_of(rom_bytes) + "-" + sha1_of(TempTree::read(patch)) + ext;
    }
};

TEST(LauncherRomPatch, PreparePublishesTheCheckedImageInTheCache)
{
    PatchFixture f;
    // Preparation refuses a ROM whose verdict is not 1, so a failure here would explain the
    // failures after it.
    ASSERT_EQ(f.m->rom_verdict, 1);
    ASSERT_EQ(launcher_model_prepare_rom_patch(f.m), 1);
    EXPECT_STREQ(f.m->rom_patch_message, "Patch prepared and checksum-verified.");
    // effective_rom_path is a character array. The std::string on the other side makes this
    // compare the text and not two addresses.
    EXPECT_EQ(f.m->effective_rom_path, f.cache_name());
    EXPECT_STREQ(launcher_model_effective_rom_path(f.m), f.cache_name().c_str());
    EXPECT_EQ(TempTree::read(f.cache_name()), f.patched());
    EXPECT_EQ(f.m->effective_rom_sha1, sha1_of(f.patched()));
    // The settings record the digests of the patched image, while rom_patch_source_path keeps the
    // ROM it was made from.
    EXPECT_EQ(f.m->settings.rom_patch_sha1, sha1_of(f.patched()));
    char crc[9];
    // Eight digits with leading zeros, plus the terminator, fill the nine bytes. Without the
    // padding a CRC that starts with a zero digit would not match.
    std::snprintf(crc, sizeof crc, "%08x", crc_of(f.patched()));
    EXPECT_STREQ(f.m->settings.rom_patch_crc32, crc);
    EXPECT_EQ(f.m->settings.rom_patch_source_path, f.rom);
    EXPECT_EQ(TempTree::read(f.rom), f.rom_bytes);  // the source is never touched

    // Prepared again over an existing cache file: replaced, and nothing else left in the folder.
    std::error_code ec;
    // The file is cut to three bytes under its correct name. As the name comes from the inputs, it
    // says nothing about the content, and preparation must write the image anew instead of
    // accepting the file it finds.
    fs::resize_file(f.cache_name(), 3, ec);
    ASSERT_EQ(launcher_model_prepare_rom_patch(f.m), 1);
    EXPECT_EQ(TempTree::read(f.cache_name()), f.patched());
    EXPECT_EQ(entries(f.cache), 1u);

    // Switched off: play goes on with the chosen image.
    launcher_model_toggle_rom_patch(f.m);
    ASSERT_EQ(launcher_model_prepare_rom_patch(f.m), 1);
    EXPECT_STREQ(f.m->effective_rom_path, "");
    EXPECT_STREQ(launcher_model_effective_rom_path(f.m), f.rom.c_str());
    EXPECT_STREQ(f.m->settings.rom_patch_sha1, "");
    EXPECT_EQ(f.m->settings.rom_patch_source_path, f.rom);
}

TEST(LauncherRomPatch, CacheNameTable)
{
    struct Case {
        const char* rom_name;
        std::string dir_suffix;
        const char* ext;
    } cases[] = {
        {"game.sfc", "", ".sfc"},
        {"game.sfc", "/", ".sfc"},
        {"game.sfc", "\\", ".sfc"},  // a folder ending in a backslash gets no slash added
        {"game", "", ".rom"},
        {"game.abcdefghijkl", "", ".rom"},
    };
    for (const Case& c : cases) {
        PatchFixture f(c.rom_name);
        const std::string dir = f.cache + c.dir_suffix;
        // On POSIX a backslash is an ordinary character in a name, so this is a different folder
        // from the fixture's cache and has to be created.
        if (c.dir_suffix == "\\")
            fs::create_directories(dir);
        // Set on the model directly, as init has already run. dir is declared in the loop body and
        // outlives the preparation that reads it.
        f.m->rom_patch_cache_dir = dir.c_str();
        ASSERT_EQ(launcher_model_prepare_rom_patch(f.m), 1) << c.rom_name << c.dir_suffix;
        // No separator is expected when the folder's text already ends in one. With the backslash
        // the digests follow it directly, which on POSIX makes a file name beginning with "cache\"
        // in the tree's root.
        const std::string sep = c.dir_suffix.empty() ? "/" : "";
        const std::string want = dir + sep + sha1_of(f.rom_bytes) + "-" + sha1_of(TempTree::read(f.patch)) + c.ext;
        EXPECT_EQ(f.m->effective_rom_path, want) << c.rom_name << c.dir_suffix;
        EXPECT_TRUE(fs::is_regular_file(want)) << want;
    }
}

TEST(LauncherRomPatch, RefusalsKeepThePreviousImageAndWriteNothing)
{
    struct Case {
        const char* what;
        // The setup starts from a fixture that would succeed and breaks one thing, so the message
        // can be traced to that one cause.
        std::function<void(PatchFixture&)> setup;
        const char* message;
    };
    // The full name would take 500 + 1 + 40 + 1 + 40 + 4 = 586 characters. This folder does not
    // exist either, so getting the "too long" message shows that the length is checked before
    // anything is written. The string must outlive the model's pointer to it.
    const std::string long_dir(500, 'd');
    const Case cases[] = {
        {"unverified ROM", [](PatchFixture& f) { f.m->rom_verdict = 2; },
         "The source ROM must verify before applying a patch."},
        {"no ROM digest", [](PatchFixture& f) { f.m->rom_sha1_hex[0] = '\0'; },
         "The source ROM must verify before applying a patch."},
        {"no cache folder", [](PatchFixture& f) { f.m->rom_patch_cache_dir = nullptr; },
         "Patch file or cache directory is unavailable."},
        {"unreadable patch", [](PatchFixture& f) { fs::remove(f.patch); }, "Could not read the source ROM or patch file."},
        {"patch is a folder", [](PatchFixture& f) { fs::remove(f.patch); fs::create_directories(f.patch); },
         "Could not read the source ROM or patch file."},
        {"bad patch", [](PatchFixture& f) { f.tree.write("patches/fix.ips", "PATCH\x01"); },
         "Patch rejected: wrong source, invalid data, or checksum failure."},
        {"another release", [](PatchFixture& f) { f.m->rom_patch_expected_sha1 = "00112233445566778899aabbccddeeff00112233"; },
         "This executable was built for a different patch release."},
        {"path too long", [&long_dir](PatchFixture& f) { f.m->rom_patch_cache_dir = long_dir.c_str(); },
         "The patched-ROM cache path is too long."},
        {"cache folder missing", [](PatchFixture& f) { fs::remove_all(f.cache); },
         "Could not write the patched-ROM cache."},
    };
    for (const Case& c : cases) {
        PatchFixture f;
        // These stand for an image prepared earlier. A refusal leaves them as they are, so a
        // caller has to go by the returned 0 and not by whether the effective path is set.
        std::strcpy(f.m->effective_rom_path, "/earlier/image.sfc");
        std::strcpy(f.m->effective_rom_sha1, "earlier");
        c.setup(f);
        EXPECT_EQ(launcher_model_prepare_rom_patch(f.m), 0) << c.what;
        EXPECT_STREQ(f.m->rom_patch_message, c.message) << c.what;
        EXPECT_STREQ(f.m->effective_rom_path, "/earlier/image.sfc") << c.what;
        EXPECT_STREQ(f.m->effective_rom_sha1, "earlier") << c.what;
        // One case deletes the cache folder, and counting the entries of a missing folder would
        // throw.
        if (fs::exists(f.cache)) {
            EXPECT_EQ(entries(f.cache), 0u) << c.what;
        }
    }
    // The expected digest of the real image passes, in either case.
    PatchFixture f;
    std::string want = sha1_of(f.patched());
    // The cast to unsigned char is needed because toupper is undefined for negative values.
    for (char& ch : want)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    f.m->rom_patch_expected_sha1 = want.c_str();
    EXPECT_EQ(launcher_model_prepare_rom_patch(f.m), 1);
}

TEST(LauncherRomPatch, AFailedCacheWriteLeavesTheOldImageWhole)
{
    // A 64 KiB file-size limit in a child stops the write of a 128 KiB image part-way.
    PatchFixture f;
    f.rom_bytes = std::string(128 * 1024, 'r');
    f.tree.write("roms/game.sfc", f.rom_bytes);
    // The new ROM no longer has the CRC the fixture was built with. Both the CRC and the init must
    // be renewed, or the verdict would not be 1 and preparation would stop before it wrote
    // anything.
    f.cart.gi.rom_crc32 = crc_of(f.rom_bytes);
    f.m = f.cart.init(f.rom);
    launcher_model_set_rom_patch(f.m, f.patch.c_str());
    ASSERT_EQ(f.m->rom_verdict, 1);
    // Taken after rom_bytes has changed, because the name contains the ROM's digest. An old image
    // under this exact name is what the failing write could damage.
    const std::string target = f.cache_name();
    f.tree.write("cache/" + fs::path(target).filename().string(), "old cached image");
    // The limit applies to a whole process, and an unprivileged process cannot raise a hard limit
    // again, so it is set in a child that ends right after the attempt.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // By default this signal kills the process. When it is ignored, the write past 64 KiB
        // fails with an error instead, and that is the path being tested.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        const int ok = launcher_model_prepare_rom_patch(f.m);
        const bool said = std::strcmp(f.m->rom_patch_message, "Could not write the patched-ROM cache.") == 0;
        // Expectations failing in the child would not reach the parent, so the result travels as
        // the exit code. _exit skips destructors and exit handlers, so the child does not tear
        // down the fixture or flush the test output a second time.
        _exit(ok == 0 && said && f.m->effective_rom_path[0] == '\0' ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The exit code has a meaning only if the child ended by itself. A child killed by a signal
    // fails here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Writing straight to the target would have left a cut-off image. The old content survives,
    // and the single entry shows that the partial file was removed as well.
    EXPECT_EQ(TempTree::read(target), "old cached image");
    EXPECT_EQ(entries(f.cache), 1u);
}

TEST(LauncherMsu1, OfferedForTheMatchingImageThenPatchedBesideIt)
{
    TempTree tree;
    const std::string rom_bytes(2000, 'm');
    const std::string rom = tree.write("roms/game.sfc", rom_bytes);
    const std::string patch = tree.write("msu/game.ips", ips_patch(4, "MSU1"));
    CartModel cart(rom_bytes);
    cart.gi.msu1_offered = 1;
    // Both MSU-1 fields are set before init, which decides about the offer by comparing the ROM's
    // CRC with the one in gi.
    cart.gi.msu1_patch_path = patch.c_str();
    LauncherModel* m = cart.init(rom);
    ASSERT_TRUE(m->rom_crc_match);
    EXPECT_TRUE(m->msu1_patch_pending);

    // Capturing starts just before the call and ends just after it, so the exact comparison sees
    // that call's message and nothing else.
    testing::internal::CaptureStderr();
    launcher_model_apply_msu1_patch(m);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string target = (tree.root() / "roms/game.msu1.sfc").string();
    EXPECT_EQ(err, "launcher: wrote MSU-1 patched ROM: " + target + "\n");
    std::string want = rom_bytes;
    want.replace(4, 4, "MSU1");
    EXPECT_EQ(TempTree::read(target), want);
    EXPECT_EQ(TempTree::read(rom), rom_bytes);
    // The model moves on to the patched copy, and the ROM it was made from keeps its bytes.
    EXPECT_STREQ(m->rom_path, target.c_str());
    EXPECT_TRUE(m->msu1_patch_done);
    EXPECT_FALSE(m->msu1_patch_pending);
    // Choosing the original again does not bring the offer back.
    launcher_model_set_rom(m, rom.c_str());
    EXPECT_FALSE(m->msu1_patch_pending);
}

TEST(LauncherMsu1, SkipFailuresAndImagesItWasNotMadeFor)
{
    TempTree tree;
    const std::string rom_bytes(64, 'm');
    const std::string rom = tree.write("roms/game.sfc", rom_bytes);
    const std::string other = tree.write("roms/other.sfc", "other");
    const std::string bad = tree.write("msu/bad.ips", "BPS1 is not accepted here");
    CartModel cart(rom_bytes);
    cart.gi.msu1_offered = 1;
    cart.gi.msu1_patch_path = bad.c_str();
    LauncherModel* m = cart.init(other);
    EXPECT_FALSE(m->msu1_patch_pending);  // another image: no offer
    // Choosing a ROM evaluates the offer again, so it can appear after init, once the matching
    // image is selected.
    launcher_model_set_rom(m, rom.c_str());
    ASSERT_TRUE(m->msu1_patch_pending);

    testing::internal::CaptureStderr();
    launcher_model_apply_msu1_patch(m);
    // The message names the patch and not the ROM. A failed patch leaves no target file, and the
    // offer stays so that it can be tried again.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "launcher: IPS patch failed (" + bad + ")\n");
    EXPECT_TRUE(m->msu1_patch_pending);
    EXPECT_FALSE(fs::exists(tree.root() / "roms/game.msu1.sfc"));

    // The folder cannot take the copy: said, and the offer stays.
    const std::string good = tree.write("msu/good.ips", ips_patch(0, "x"));
    m->msu1_patch_path = good.c_str();
    fs::create_directories(tree.root() / "roms/game.msu1.sfc");
    testing::internal::CaptureStderr();
    launcher_model_apply_msu1_patch(m);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "launcher: cannot write " + (tree.root() / "roms/game.msu1.sfc").string() + "\n");
    EXPECT_TRUE(m->msu1_patch_pending);

    // Skipping also sets the done flag, so it ends the offer just as a successful patch does, but
    // the ROM path stays on the original.
    launcher_model_skip_msu1_patch(m);
    EXPECT_FALSE(m->msu1_patch_pending);
    EXPECT_TRUE(m->msu1_patch_done);
    EXPECT_STREQ(m->rom_path, rom.c_str());
    launcher_model_apply_msu1_patch(m);  // the offer is gone: nothing happens
    EXPECT_STREQ(m->rom_path, rom.c_str());
    // Both calls accept a null model and return without effect.
    launcher_model_skip_msu1_patch(nullptr);
    launcher_model_apply_msu1_patch(nullptr);
}

}  // namespace
