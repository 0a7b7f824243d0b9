/*
 * Drives the launcher model over real files in a temporary tree, from disc rosters and sidecar
 * files to ROM identification. A test fills a game info struct, passes it to launcher_model_init
 * with or without a path, and reads the outcome from the model's fields and accessors. Platform
 * "psx" selects the disc behaviour, while the cartridge info leaves platform unset and gets
 * hashing with a ROM verdict. Several tests run init again on the same model, so init has to
 * replace what the previous run left. Sidecar lookups use the working folder first and the
 * executable's folder second.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/recompui_digest.h"
#include "launcher_test_util.h"

namespace {

using launcher_test::TempTree;

std::unique_ptr<LauncherModel> new_model() { return std::make_unique<LauncherModel>(); }

RecompLauncherCGameInfo psx_info()
{
    // The empty braces zero the remaining members, so there is no roster, verify callback or
    // sidecar name until a test sets one.
    RecompLauncherCGameInfo gi{};
    gi.platform = "psx";
    gi.title = "Test Game";
    gi.subtitle = "PAL";
    gi.media_noun = "Disc";
    return gi;
}

// Leaves platform null, which keeps the model on the cartridge path. The title reappears in the
// verdict texts and the report, so changing it breaks those expectations.
RecompLauncherCGameInfo snes_info()
{
    RecompLauncherCGameInfo gi{};
    gi.system_name = "SUPER NINTENDO";
    gi.title = "Cart Game";
    return gi;
}

TEST(LauncherDiscSet, SizeTextAndPlaceholderVerdict)
{
    TempTree tree;
    // 3 << 20 is 3,145,728 bytes, shown as 3.00 MB; eight bits per byte make that 24 Mbit.
    const std::string disc = tree.write("Game.bin", std::string(3 << 20, 'd'));
    RecompLauncherCGameInfo gi = psx_info();
    auto m = new_model();
    launcher_model_init(m.get(), nullptr, &gi, disc.c_str());
    EXPECT_STREQ(m->rom_file_name, "Game.bin");
    EXPECT_STREQ(m->rom_size_text, "3.00 MB (24 Mbit)");
    // No disc_verify callback is set, so these values are the model's own placeholder and not the
    // result of a check.
    EXPECT_EQ(m->disc_verdict.identified, 1);
    EXPECT_EQ(m->disc_verdict.verdict, 1);
    EXPECT_EQ(std::strlen(m->disc_verdict.serial), 10u);
    EXPECT_STREQ(m->disc_verdict.region, "PAL");
    // Without a roster there is no index to select, which the model reports as -1.
    EXPECT_EQ(m->disc_selected, -1);

    // A host check that fails shows the placeholder too; one that answers is kept.
    gi.disc_verify = +[](const char*, RecompLauncherCDiscVerify*) { return 0; };
    launcher_model_init(m.get(), nullptr, &gi, disc.c_str());
    EXPECT_EQ(m->disc_verdict.verdict, 1);
    // The unary plus turns the captureless lambda into the plain function pointer that the C
    // struct holds. Returning 1 tells the model to keep the answer, where the 0 above made it fall
    // back.
    gi.disc_verify = +[](const char*, RecompLauncherCDiscVerify* out) {
        std::memset(out, 'x', sizeof *out);  // unterminated texts are cut by the model
        out->identified = 7;
        out->verdict = 3;
        return 1;
    };
    launcher_model_init(m.get(), nullptr, &gi, disc.c_str());
    EXPECT_EQ(m->disc_verdict.verdict, 3);
    // The callback's 7 comes back as 1, so the flag is normalised, while verdict 3 passes through
    // unchanged.
    EXPECT_EQ(m->disc_verdict.identified, 1);
    // The callback left no terminator, so a length of 15 means the model put one at index 15;
    // netplay_note is cut the same way at index 159.
    EXPECT_EQ(std::strlen(m->disc_verdict.serial), 15u);
    EXPECT_EQ(std::strlen(m->disc_verdict.netplay_note), 159u);

    // Missing files, folders and FIFOs are not discs and never block.
    const std::string fifo = (tree.root() / "pipe.bin").string();
    // Opening a FIFO for reading normally waits for a writer, and none exists here. If the model
    // opened the path before checking its type, the test would hang.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {(tree.root() / "missing.bin").string(), tree.root().string(), fifo}) {
        gi.disc_verify = nullptr;
        launcher_model_init(m.get(), nullptr, &gi, path.c_str());
        EXPECT_STREQ(m->rom_size_text, "--") << path;
        // The path still counts as set although it has no usable size, so rom_set does not mean
        // that a disc is readable.
        EXPECT_EQ(m->rom_set, 1);
    }
    // A null path clears the selection: the name becomes "(none)", and the verdict flag and serial
    // are emptied too.
    launcher_model_set_rom(m.get(), nullptr);
    EXPECT_STREQ(m->rom_file_name, "(none)");
    EXPECT_EQ(m->disc_verdict.identified, 0);
    EXPECT_EQ(m->disc_verdict.serial[0], '\0');
}

TEST(LauncherDiscSet, StemMatchAcrossFoldersAndSiblingAutofill)
{
    TempTree tree;
    const std::string d1 = tree.write("x/Game (Disc 1).cue", "FILE");
    const std::string d2 = tree.write("x/Game (Disc 2).cue", "FILE");
    // Shares the text "Game (Disc 1" with disc 1, so a match on a prefix instead of the whole stem
    // would confuse the two.
    tree.write("x/Game (Disc 10).cue", "FILE");
    const RecompLauncherCDisc roster[] = {
        {1, nullptr, "elsewhere/Game (Disc 1).bin"},
        {2, "Second", "elsewhere/Game (Disc 2).bin"},
        {0, nullptr, nullptr},
    };
    RecompLauncherCGameInfo gi = psx_info();
    gi.discs = roster;
    gi.disc_count = 3;
    RecompLauncherCSettings s{};
    // Settings store the disc's own number, while the model selects by roster index: number 2 is
    // index 1 here.
    s.disc_number = 2;
    auto m = new_model();
    launcher_model_init(m.get(), &s, &gi, nullptr);
    EXPECT_EQ(launcher_model_disc_count(m.get()), 2) << "an entry without a path ends the roster";
    EXPECT_EQ(launcher_model_disc_selected(m.get()), 1);
    EXPECT_STREQ(launcher_model_disc_label(m.get(), 0), "Disc 1");
    EXPECT_STREQ(launcher_model_disc_label(m.get(), 1), "Second");
    // An index past the roster yields an empty string and not null, so callers can print the
    // result directly.
    EXPECT_STREQ(launcher_model_disc_label(m.get(), 5), "");
    EXPECT_STREQ(launcher_model_disc_suggested_name(m.get(), 1), "Game (Disc 2).bin");

    // Disc 1's cue in another folder is found by its stem; no path is stored for it.
    launcher_model_set_rom(m.get(), d1.c_str());
    // "Game (Disc 1)" is compared without folder or extension, so the .cue matches the roster's
    // .bin. The selection moves from index 1 to 0 and the stored disc number follows it.
    EXPECT_EQ(m->disc_selected, 0);
    EXPECT_EQ(m->settings.disc_number, 1);
    EXPECT_STREQ(m->disc_paths[0], "");
    // Matching by stem stored nothing, so the path is set explicitly. That makes one disc ready
    // and gives autofill a real file name to work from.
    launcher_model_set_disc_path(m.get(), 0, d1.c_str());
    EXPECT_EQ(launcher_model_discs_ready_count(m.get()), 1);

    // Replacing 1 by 2 in disc 1's file name gives "Game (Disc 2).cue", which exists in the same
    // folder. The return value counts the slots filled, so the repeated call below gives 0.
    EXPECT_EQ(launcher_model_autofill_sibling_discs(m.get()), 1);
    EXPECT_STREQ(launcher_model_disc_path(m.get(), 1), d2.c_str());
    EXPECT_EQ(launcher_model_discs_ready_count(m.get()), 2);
    EXPECT_EQ(launcher_model_autofill_sibling_discs(m.get()), 0);

    // Selecting a disc also copies its path into rom_path and updates the disc number in settings;
    // the three have to stay in step.
    launcher_model_select_disc(m.get(), 1);
    EXPECT_STREQ(m->rom_path, d2.c_str());
    EXPECT_EQ(m->settings.disc_number, 2);

    // A path ending in a slash has an empty stem: it matches no disc and becomes the selected one's.
    const std::string folder = (tree.root() / "x").string() + "/";
    launcher_model_set_rom(m.get(), folder.c_str());
    EXPECT_EQ(m->disc_selected, 1);
    EXPECT_STREQ(m->disc_paths[1], folder.c_str());
    // A stored path is not enough to be ready: this one names a folder.
    EXPECT_EQ(launcher_model_disc_ready(m.get(), 1), 0);
}

TEST(LauncherDiscSet, AutofillNeverTakesDiscTen)
{
    TempTree tree;
    const std::string d10 = tree.write("Saga CD10.iso", "x");
    tree.write("Saga CD20.iso", "x");
    // Only disc 10 has an existing file, so its name is the sole pattern from which disc 2's name
    // can be derived.
    const RecompLauncherCDisc roster[] = {{10, nullptr, d10.c_str()}, {2, nullptr, "nowhere.iso"}};
    RecompLauncherCGameInfo gi = psx_info();
    gi.discs = roster;
    gi.disc_count = 2;
    auto m = new_model();
    launcher_model_init(m.get(), nullptr, &gi, nullptr);
    // "CD10" is disc 10 with a separator-less word; replacing 10 by 2 gives "Saga CD2.iso", which
    // does not exist, and the "CD20" file is never taken for disc 2.
    EXPECT_EQ(launcher_model_autofill_sibling_discs(m.get()), 0);

    const std::string one = tree.write("Run Disc 1.iso", "x");
    tree.write("Run Disc 10.iso", "x");
    const RecompLauncherCDisc roster2[] = {{1, nullptr, one.c_str()}, {10, nullptr, "nowhere.iso"}};
    gi.discs = roster2;
    launcher_model_init(m.get(), nullptr, &gi, nullptr);
    // The replacement may change the number of digits: "Run Disc 1.iso" becomes "Run Disc 10.iso",
    // which exists.
    EXPECT_EQ(launcher_model_autofill_sibling_discs(m.get()), 1);
    EXPECT_EQ(std::string(launcher_model_disc_path(m.get(), 1)), (tree.root() / "Run Disc 10.iso").string());

    // "Disc 10" in a folder name is not disc 1: only the file's own number changes.
    const std::string box1 = tree.write("Disc 10 Box/Game Disc 1.iso", "x");
    const std::string box2 = tree.write("Disc 10 Box/Game Disc 2.iso", "x");
    // A decoy: turning every 1 of the path into 2 would change "Disc 10 Box" to "Disc 20 Box" and
    // land on this existing file.
    tree.write("Disc 20 Box/Game Disc 2.iso", "x");
    const RecompLauncherCDisc roster3[] = {{1, nullptr, box1.c_str()}, {2, nullptr, "nowhere.iso"}};
    gi.discs = roster3;
    launcher_model_init(m.get(), nullptr, &gi, nullptr);
    EXPECT_EQ(launcher_model_autofill_sibling_discs(m.get()), 1);
    EXPECT_STREQ(launcher_model_disc_path(m.get(), 1), box2.c_str());
}

TEST(LauncherSidecars, CachedNamesSurviveHostileFiles)
{
    TempTree tree;
    const std::string disc = tree.write("real.bin", "data");
    char out[1024];
    struct Case {
        std::string bytes;
        bool found;
    };
    // A sidecar holds one path on its first line. CR and LF are stripped, later lines are ignored,
    // and the lookup succeeds only if the path names an existing regular file.
    const Case cases[] = {
        {disc + "\r\n", true},
        {disc, true},  // no newline
        {disc + "\nsecond line\n", true},
        {std::string(5000, 'a') + "\n", false},  // a huge line
        {std::string("\x00\x01\xff", 3) + disc, false},
        {tree.root().string() + "\n", false},  // a folder is not a disc
        {"", false},
    };
    for (const Case& c : cases) {
        // Each pass overwrites the same sidecar in the working folder, which is where a bare name
        // is looked up first.
        tree.write("cwd/rom.cfg", c.bytes);
        // One case is 5001 bytes long, so the failure message shows only the first 40.
        EXPECT_EQ(lm_try_cached_rom_name("rom.cfg", out), c.found ? 1 : 0) << c.bytes.substr(0, 40);
        if (c.found) {
            EXPECT_STREQ(out, disc.c_str());
        }
    }
    // The executable folder's sidecar is the second place looked.
    unlink((tree.cwd() / "rom.cfg").c_str());
    tree.write("exe/rom.cfg", disc + "\n");
    EXPECT_EQ(lm_try_cached_rom_name("rom.cfg", out), 1);
    // A sidecar that is itself a folder or FIFO never blocks.
    std::filesystem::create_directories(tree.cwd() / "dir.cfg");
    EXPECT_EQ(lm_try_cached_rom_name("dir.cfg", out), 0);
    ASSERT_EQ(mkfifo((tree.cwd() / "fifo.cfg").c_str(), 0600), 0);
    EXPECT_EQ(lm_try_cached_rom_name("fifo.cfg", out), 0);

    char path[64];
    EXPECT_EQ(lm_cache_candidate_path("dir", "rom.cfg", path, sizeof path), 1);
    EXPECT_STREQ(path, "dir/rom.cfg");
    // A name that already carries a slash, or a drive colon as below, is taken as a path of its
    // own and the folder is dropped.
    EXPECT_EQ(lm_cache_candidate_path("dir", "sub/rom.cfg", path, sizeof path), 1);
    EXPECT_STREQ(path, "sub/rom.cfg");
    EXPECT_EQ(lm_cache_candidate_path("dir", "C:x.cfg", path, sizeof path), 1);
    EXPECT_STREQ(path, "C:x.cfg");
    // An empty folder adds no separator; "/rom.cfg" would point at the file system root instead.
    EXPECT_EQ(lm_cache_candidate_path("", "rom.cfg", path, sizeof path), 1);
    EXPECT_STREQ(path, "rom.cfg");
    EXPECT_EQ(lm_cache_candidate_path("dir", "", path, sizeof path), 0);
    // 70 folder characters cannot fit the 64-byte buffer. The call reports 0 so that a shortened
    // path is not mistaken for a usable one.
    EXPECT_EQ(lm_cache_candidate_path(std::string(70, 'd').c_str(), "rom.cfg", path, sizeof path), 0);

    lm_write_sidecar_in_dir(tree.cwd().c_str(), "w.cfg", "/a/b");
    EXPECT_EQ(TempTree::read(tree.cwd() / "w.cfg"), "/a/b\n");
    // Writing an empty path deletes the sidecar created just above. The folder's trailing slash
    // must still lead to the same file.
    lm_write_sidecar_in_dir((tree.cwd().string() + "/").c_str(), "w.cfg", "");
    EXPECT_FALSE(std::filesystem::exists(tree.cwd() / "w.cfg"));
}

TEST(LauncherModelCommit, WritesNoSidecarWhenTheRulesSayNot)
{
    TempTree tree;
    const std::string rom = tree.write("Game.sfc", std::string(2048, 'r'));
    const RecompLauncherCDisc two[] = {{1, nullptr, rom.c_str()}, {2, nullptr, rom.c_str()}};
    struct Case {
        const char* what;
        void (*set)(RecompLauncherCGameInfo&);
    };
    // A captureless lambda cannot read the automatic array two, but it can read a static. The
    // pointer carries the array's address into the first case and is reassigned on entry.
    static const RecompLauncherCDisc* s_two;
    s_two = two;
    const Case cases[] = {
        {"two discs", [](RecompLauncherCGameInfo& g) {
             g.discs = s_two;
             g.disc_count = 2;
         }},
        {"disc profile", [](RecompLauncherCGameInfo& g) { g.platform = "psx"; }},
        {"setup host", [](RecompLauncherCGameInfo& g) { g.setup_host_present = 1; }},
        {"fingerprint not met", [](RecompLauncherCGameInfo& g) {
             g.rom_crc32 = 1;
             g.rom_crc32_valid = 1;
         }},
    };
    for (const Case& c : cases) {
        RecompLauncherCGameInfo gi = snes_info();
        c.set(gi);
        auto m = new_model();
        launcher_model_init(m.get(), nullptr, &gi, rom.c_str());
        // Gives commit a changed value to hand back, which shows that the settings are still
        // returned when the sidecar is withheld.
        m->settings.window_width = 1234;
        RecompLauncherCSettings out{};
        launcher_model_commit(m.get(), &out);
        EXPECT_EQ(out.window_width, 1234) << c.what;
        // Both lookup folders are checked, since a sidecar in either one would be picked up by a
        // later cached-name lookup.
        EXPECT_FALSE(std::filesystem::exists(tree.cwd() / "rom.cfg")) << c.what;
        EXPECT_FALSE(std::filesystem::exists(tree.exe() / "rom.cfg")) << c.what;
    }
    // A named sidecar with its own folder is written once, where it says.
    RecompLauncherCGameInfo gi = snes_info();
    const std::string named = (tree.root() / "named.cfg").string();
    gi.rom_sidecar_name = named.c_str();
    auto m = new_model();
    launcher_model_init(m.get(), nullptr, &gi, rom.c_str());
    // A null output pointer is accepted: the settings are not handed back, but the sidecar is
    // still written.
    launcher_model_commit(m.get(), nullptr);
    EXPECT_EQ(TempTree::read(named), rom + "\n");
}

struct IdCase {
    const char* what;
    std::string bytes;
    int verdict;
    const char* text;  // null: not checked
    const char* identified;
};

class LauncherIdentify : public ::testing::Test {
protected:
    TempTree tree;

    // Writes the bytes and runs init on them, returning the model with its verdict already
    // computed. The file name is fixed, so a second call in the same test overwrites the first
    // image; compare against the model's stored results, not against the old file.
    std::unique_ptr<LauncherModel> identify(RecompLauncherCGameInfo gi, const std::string& bytes)
    {
        const std::string path = tree.write("rom.bin", bytes);
        auto m = new_model();
        launcher_model_init(m.get(), nullptr, &gi, path.c_str());
        return m;
    }
};

std::string crc_hex(const std::string& s)
{
    // Eight digits and the terminator. The uppercase, zero-padded form has to equal the model's
    // own rom_crc32_hex text.
    char b[9];
    std::snprintf(b, sizeof b, "%08X", recompui_crc32_compute(s.data(), s.size()));
    return b;
}

std::string sha1_hex(const std::string& s)
{
    uint8_t d[20];
    recompui_sha1_compute(s.data(), s.size(), d);
    char h[41];
    recompui_sha1_hex(d, h);
    return h;
}

TEST_F(LauncherIdentify, HeadersAreSkippedBeforeHashing)
{
    const std::string payload(1 << 20, 'p');
    // The same payload comes bare, behind a 512-byte copier header and behind a 16-byte "NES"
    // header (4 + 12 bytes). The digests must be those of the payload in all three.
    struct {
        std::string file;
    } cases[] = {{payload}, {std::string(512, 'h') + payload}, {std::string("NES\x1A", 4) + std::string(12, 0) + payload}};
    for (const auto& c : cases) {
        auto m = identify(snes_info(), c.file);
        EXPECT_EQ(m->rom_crc32_hex, crc_hex(payload));
        EXPECT_EQ(m->rom_sha1_hex, sha1_hex(payload));
        EXPECT_EQ(m->rom_verdict, 2) << "no fingerprint and no table";
        char head[64];
        launcher_model_rom_headline(m.get(), head, sizeof head);
        EXPECT_STREQ(head, "ROM not verified");
    }
    // "NES" 0x1A wins over the copier rule even at a 512 remainder.
    const std::string nes = std::string("NES\x1A", 4) + std::string(508, 'n') + std::string(1024, 'q');
    auto m = identify(snes_info(), nes);
    // The file is 1536 bytes. Dropping 16 leaves 1520 to hash, where the copier rule would have
    // dropped 512 and left 1024.
    EXPECT_EQ(m->rom_crc32_hex, crc_hex(nes.substr(16)));
}

TEST_F(LauncherIdentify, FingerprintsTableAndTexts)
{
    const std::string good(4096, 'g');
    const std::string other(4096, 'o');
    const std::string good_crc = crc_hex(good);
    const std::string other_sha1 = sha1_hex(other);
    uint8_t good_sha256[32];
    recompui_sha256_compute(good.data(), good.size(), good_sha256);

    RecompLauncherCGameInfo fp = snes_info();
    fp.rom_crc32 = recompui_crc32_compute(good.data(), good.size());
    fp.rom_crc32_valid = 1;
    fp.rom_sha256 = good_sha256;
    fp.rom_sha256_count = 1;

    auto m = identify(fp, good);
    EXPECT_EQ(m->rom_verdict, 1);
    // Both declared digests are checked and each keeps its own flag, so a caller can tell which of
    // them matched.
    EXPECT_TRUE(m->rom_crc_match && m->rom_sha256_match);
    EXPECT_TRUE(launcher_model_rom_verified(m.get()));

    fp.rom_note = "See the manual.";
    m = identify(fp, other);
    // Verdict 4 is a failed fingerprint with no table to name the file; the acceptance table below
    // gives 3 for a dump it recognises but does not accept.
    EXPECT_EQ(m->rom_verdict, 4);
    char want[1024];
    // The requirement names the built image's digest, not ours.
    const std::string req = std::string("the ROM it was built from (SHA-256 ");
    EXPECT_NE(std::string(m->rom_verdict_text).find(req), std::string::npos);
    // " See the manual." is 16 characters, so finding it at length minus 16 proves that the note
    // closes the text.
    EXPECT_EQ(std::string(m->rom_verdict_text).rfind(" See the manual."), std::strlen(m->rom_verdict_text) - 16);

    fp.rom_lookup = +[](void*, const void*, size_t, char* out, size_t n) {
        std::snprintf(out, n, "%s", "Other Game (Europe)");
        return 1;
    };
    fp.rom_note = nullptr;
    // With a lookup that answers, its name stands between the mismatch sentence and the
    // requirement. rfind with position 0 can only match at the start, so this is a prefix test.
    m = identify(fp, other);
    EXPECT_EQ(std::string(m->rom_verdict_text).rfind("This file matches no known dump. Other Game (Europe) Cart Game needs ", 0),
              0u);

    // Acceptance table: the best entry is the first match, replaced only by a later accepted one.
    const std::string other_crc = crc_hex(other);
    // The file other matches row 0 by SHA-1 and row 1 by CRC32. Neither is accepted, so the first
    // match stands and its note is used. The last row has no digest: it identifies nothing, yet as
    // an accepted row it is still named in the requirement.
    const RecompLauncherCRomAccept rows[] = {
        {"Beta dump", nullptr, other_sha1.c_str(), nullptr, 0, "Betas crash."},
        {"Proto", nullptr, nullptr, other_crc.c_str(), 0, nullptr},
        {"Retail 1.0", nullptr, nullptr, good_crc.c_str(), 1, nullptr},
        {"Empty row", nullptr, nullptr, nullptr, 1, nullptr},
    };
    RecompLauncherCGameInfo table = snes_info();
    table.rom_accept_table = rows;
    table.rom_accept_count = 4;
    m = identify(table, other);
    EXPECT_EQ(m->rom_verdict, 3);
    EXPECT_STREQ(m->rom_identified_as, "Beta dump");
    // The text joins the matched row's name, the accepted rows linked by "or" with the CRC32 where
    // one is given, and the matched row's note.
    std::snprintf(want, sizeof want, "This is Beta dump. Cart Game needs Retail 1.0 (CRC32 %s) or Empty row. Betas crash.",
                  good_crc.c_str());
    EXPECT_STREQ(m->rom_verdict_text, want);
    char head[64];
    launcher_model_rom_headline(m.get(), head, sizeof head);
    EXPECT_STREQ(head, "Wrong ROM");

    m = identify(table, good);
    EXPECT_EQ(m->rom_verdict, 1);
    EXPECT_STREQ(m->rom_identified_as, "Retail 1.0");
    char report[2048];
    launcher_model_rom_report(m.get(), report, sizeof report);
    EXPECT_NE(std::string(report).find("Cart Game: ROM verified\nFile: "), std::string::npos);
    EXPECT_NE(std::string(report).find("Identified as: Retail 1.0\n"), std::string::npos);
    EXPECT_NE(std::string(report).find("CRC32: " + good_crc + "\n"), std::string::npos);
    // Eight bytes hold seven characters and the terminator, so the report is cut to "Cart Ga"
    // without writing past the array.
    char tiny[8] = "xxxxxxx";
    launcher_model_rom_report(m.get(), tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "Cart Ga");
    // A null buffer has to be tolerated even with a nonzero size; the check is simply that the
    // call returns.
    launcher_model_rom_report(m.get(), nullptr, 10);
}

TEST_F(LauncherIdentify, ArchivesEmptyAndUnreadable)
{
    const struct {
        std::string head;
        const char* kind;
    } archives[] = {
        {std::string("PK\x03\x04", 4), "ZIP"},
        {std::string("PK\x05\x06", 4), "ZIP"},
        {std::string("PK\x07\x08", 4), "ZIP"},
        {std::string("\x37\x7A\xBC\xAF\x27\x1C", 6), "7-Zip"},
        {std::string("Rar!\x1A\x07", 6), "RAR"},
        {std::string("\x1F\x8B", 2), "gzip"},
    };
    for (const auto& a : archives) {
        // The signature alone decides, since the filler behind it is no valid archive.
        auto m = identify(snes_info(), a.head + std::string(100, 'z'));
        EXPECT_EQ(m->rom_verdict, 5) << a.kind;
        char want[256];
        std::snprintf(want, sizeof want,
                      "This is a %s archive, not a ROM. Extract it first, then select the ROM file that was inside.",
                      a.kind);
        EXPECT_STREQ(m->rom_verdict_text, want);
    }
    // "PK" by itself is not enough: these next two bytes are not among the ZIP signatures above,
    // so the file is hashed as a ROM and ends as not verified.
    auto m = identify(snes_info(), std::string("PK\x01\x02", 4) + "zz");
    EXPECT_EQ(m->rom_verdict, 2);

    m = identify(snes_info(), "");
    // Empty, missing and oversized files share verdict 6; only the text tells them apart.
    EXPECT_EQ(m->rom_verdict, 6);
    EXPECT_STREQ(m->rom_verdict_text, "This file is empty.");
    EXPECT_STREQ(m->rom_size_text, "--");

    // Setting a path on an initialised model identifies the new file at once, so the earlier
    // "empty" text must be replaced.
    launcher_model_set_rom(m.get(), (tree.root() / "gone.sfc").c_str());
    EXPECT_EQ(m->rom_verdict, 6);
    EXPECT_STREQ(m->rom_verdict_text, "This file could not be opened. It may have been moved or deleted.");
    char head[64];
    launcher_model_rom_headline(m.get(), head, sizeof head);
    EXPECT_STREQ(head, "ROM unreadable");
    launcher_model_set_rom(m.get(), "");
    launcher_model_rom_headline(m.get(), head, sizeof head);
    EXPECT_STREQ(head, "ROM unreadable");
}

TEST_F(LauncherIdentify, ImagesOverTheReadCapAreNotRead)
{
    const std::string path = tree.write("big.sfc", "");
    // Extending the empty file by truncate gives it a length one byte past the cap without storing
    // that much data.
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(LAUNCHER_ROM_READ_CAP) + 1), 0);  // sparse
    RecompLauncherCGameInfo gi = snes_info();
    auto m = new_model();
    launcher_model_init(m.get(), nullptr, &gi, path.c_str());
    EXPECT_EQ(m->rom_verdict, 6);
    EXPECT_STREQ(m->rom_verdict_text, "This file could not be read.");
    // The size is still reported when the contents are refused. The extra byte vanishes in
    // rounding, and 256 MB times 8 gives 2048 Mbit.
    EXPECT_STREQ(m->rom_size_text, "256.00 MB (2048 Mbit)");
}

}  // namespace
