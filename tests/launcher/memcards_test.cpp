/*
 * Drives the launcher model's functions for memory cards, multitap, audio and cartridge switches,
 * and input sources directly, with no window open. A test typically builds a zeroed model, sets
 * the few fields a function depends on, calls it and reads the record back. Where a call must be
 * refused, the whole record is copied first and compared byte for byte afterwards, so a stray
 * write to an unrelated field also fails the test. Card files live in a TempTree, and inspect_card
 * or failing_inspector is plugged in as the model's hook, so block counts come from real file
 * contents.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "launcher/launcher_model.h"
#include "launcher_test_util.h"
#include "psx/memcard.h"

namespace {

using launcher_test::TempTree;

using Model = std::unique_ptr<LauncherModel>;

// Clears every byte of the record, padding included, so the memcmp checks compare known bytes. A
// test that needs a setting, hook or offered capability must switch it on itself, because
// everything except the profile and player count starts at zero.
Model psx_model(int players = 2)
{
    Model m = std::make_unique<LauncherModel>();
    std::memset(m.get(), 0, sizeof *m);
    m->profile = &kSystemProfilePsx;
    m->player_count = players;
    return m;
}

std::string bytes(const std::string& path) { return TempTree::read(path); }

// Reads a card file as the host's inspector does: formatted when it is a whole image that starts
// with "MC", and a data block in use when its directory frame is not free.
int inspect_card(const char* path, RecompLauncherCMemcard* out)
{
    // A file of any other size is turned down before out is touched, so the indexing below stays
    // inside the image.
    const std::string image = bytes(path);
    if (image.size() != MEMCARD_SIZE)
        return 0;
    out->formatted = image[0] == 'M' && image[1] == 'C';
    // Frame 0 is the header, so block k + 1 is described by frame k + 1, each 128 bytes long. The
    // first block's state byte is at 128 and the fifteenth's at 1920.
    for (int k = 0; k < 15; ++k) {
        const uint8_t state = static_cast<uint8_t>(image[(k + 1) * 128]);
        // The high nibble alone decides. 0x51 and 0x52 count as used, while the 0xA0 of a blank
        // card does not.
        out->block_used[k] = (state & 0xF0) == 0x50;
        // The total is added to rather than assigned, so it is right only when out arrives with
        // used_blocks at zero.
        out->used_blocks += out->block_used[k];
    }
    return 1;
}

// Fills in a plausible result and still returns 0. A model that copied the fields without looking
// at the return value would show a formatted card with its first block in use.
int failing_inspector(const char*, RecompLauncherCMemcard* out)
{
    out->formatted = 1;
    out->block_used[0] = 1;
    return 0;
}

// Walks the image region by region so that a mismatch names its frame and byte, then compares the
// whole of it with memcard_format.
TEST(LauncherMemcards, BlankCardHasTheConsolesFormattedLayout)
{
    TempTree tree;
    const std::string path = (tree.cwd() / "card1.mcd").string();
    ASSERT_EQ(recompui_memcard_format_file(path.c_str()), 0);
    const std::string card = bytes(path);
    ASSERT_EQ(card.size(), 131072u);
    // The cast keeps bytes above 0x7F positive. Where char is signed, 0xFF would otherwise compare
    // as -1.
    auto at = [&](size_t i) { return static_cast<uint8_t>(card[i]); };
    // XORs the first 127 bytes of a frame; the last byte of the frame stores that value. For the
    // header it is 'M' ^ 'C', or 0x4D ^ 0x43 = 0x0E.
    auto frame_check = [&](size_t frame) {
        uint8_t x = 0;
        for (size_t i = 0; i < 127; ++i)
            x ^= at(frame * 128 + i);
        return x;
    };
    EXPECT_EQ(card.substr(0, 2), "MC");
    for (size_t i = 2; i < 127; ++i)
        ASSERT_EQ(at(i), 0) << i;
    EXPECT_EQ(at(127), 0x0E);
    EXPECT_EQ(frame_check(0), 0x0E);
    // The two 0xFF bytes at the end cancel out in the XOR, leaving 0xA0 as the checksum. In
    // bad_head below all six 0xFF bytes cancel, which gives 0x00.
    const uint8_t dir_head[10] = {0xA0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    const uint8_t bad_head[10] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF};
    // Frames 1 to 15 are the directory, one per data block, and the twenty frames from 16 to 35
    // use the second pattern.
    for (size_t f = 1; f <= 35; ++f) {
        const uint8_t* head = f <= 15 ? dir_head : bad_head;
        for (size_t i = 0; i < 10; ++i)
            ASSERT_EQ(at(f * 128 + i), head[i]) << "frame " << f << " byte " << i;
        for (size_t i = 10; i < 127; ++i)
            ASSERT_EQ(at(f * 128 + i), 0) << "frame " << f << " byte " << i;
        EXPECT_EQ(at(f * 128 + 127), f <= 15 ? 0xA0 : 0x00) << f;
        EXPECT_EQ(frame_check(f), at(f * 128 + 127)) << f;
    }
    // These bounds are frames 36 to 62: 36 * 128 = 4608 and 63 * 128 = 8064.
    for (size_t i = 4608; i < 8064; ++i)
        ASSERT_EQ(at(i), 0) << i;
    // Frame 63, the last of the first block, repeats the header frame, checksum included.
    EXPECT_EQ(card.substr(8064, 128), card.substr(0, 128));
    // 64 frames of 128 bytes make 8192, so this covers the fifteen data blocks, which a blank card
    // leaves at 0xFF.
    for (size_t i = 8192; i < card.size(); ++i)
        ASSERT_EQ(at(i), 0xFF) << i;

    // The same bytes as the card files' own formatter.
    std::vector<uint8_t> image(MEMCARD_SIZE, 0x5A);
    // The buffer was filled with 0x5A beforehand, so a byte the formatter failed to write would
    // show up as a difference.
    memcard_format(image.data());
    EXPECT_EQ(std::memcmp(card.data(), image.data(), MEMCARD_SIZE), 0);
}

TEST(LauncherMemcards, WriterReplacesWholeFilesAndRefusesBadPaths)
{
    TempTree tree;
    // The old file is longer than a card. Writing over its start without cutting it would leave
    // 200000 bytes and fail the size check.
    const std::string old = tree.write("cwd/old.mcd", std::string(200000, '\x11'));
    ASSERT_EQ(recompui_memcard_format_file(old.c_str()), 0);
    EXPECT_EQ(std::filesystem::file_size(old), 131072u);
    EXPECT_EQ(bytes(old).substr(0, 2), "MC");

    EXPECT_EQ(recompui_memcard_format_file(nullptr), -1);
    EXPECT_EQ(recompui_memcard_format_file(""), -1);
    // The writer does not create parent folders; the call fails and nothing appears at the path.
    const std::string missing = (tree.cwd() / "no-such-folder" / "card.mcd").string();
    EXPECT_EQ(recompui_memcard_format_file(missing.c_str()), -1);
    EXPECT_FALSE(std::filesystem::exists(missing));
    // A folder in the card's place is not replaced.
    std::filesystem::create_directories(tree.cwd() / "dir.mcd");
    EXPECT_EQ(recompui_memcard_format_file((tree.cwd() / "dir.mcd").c_str()), -1);
    EXPECT_TRUE(std::filesystem::is_directory(tree.cwd() / "dir.mcd"));
    // Only old.mcd and dir.mcd may remain, so a refused write must not leave a temporary file
    // behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.cwd()), {}), 2);
}

// Checks that a write which breaks off partway harms neither the card on disk nor the model's
// record.
TEST(LauncherMemcards, AFailedNewCardLeavesTheOldCardIntact)
{
    // Root may write anywhere, so the failure comes from a file-size limit below the image size.
    TempTree tree;
    std::string saves(MEMCARD_SIZE, '\0');
    // The values run through all 256 bytes and then repeat, so a partly overwritten card cannot
    // pass for the old one.
    for (size_t i = 0; i < saves.size(); ++i)
        saves[i] = static_cast<char>(i * 7 + 3);
    const std::string card = tree.write("cwd/card1.mcd", saves);
    // The size limit and the ignored signal apply to a whole process. Setting them in a child
    // keeps them away from the tests that follow.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // By default this signal ends the process. Once it is ignored, a write past the limit
        // returns an error that the writer can report.
        signal(SIGXFSZ, SIG_IGN);
        // 64 KiB is half of the 131072-byte image, so a write can begin but cannot finish.
        rlimit limit{64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        Model m = psx_model();
        m->memcard_inspect = inspect_card;
        // A path already in the slot makes it visible if the failed call replaces or clears it.
        std::strcpy(m->settings.memcard_path[0], "before.mcd");
        LauncherModel before;
        std::memcpy(&before, m.get(), sizeof before);
        const int direct = recompui_memcard_format_file(card.c_str());
        const int through_model = launcher_model_new_memcard(m.get(), 0, card.c_str());
        const bool unchanged = std::memcmp(&before, m.get(), sizeof before) == 0;
        // The exit code carries the verdict, since a failed expectation in the child would not
        // reach the parent's test result. _exit also skips destructors and exit handlers, so the
        // child does not tear down the tree that the parent is about to read.
        _exit(direct == -1 && through_model == -1 && unchanged ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Tells a normal exit from death by a signal, for which the exit status would mean nothing.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(bytes(card), saves);
    // The old card must be the sole entry, with no half-written file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.cwd()), {}), 1);
}

TEST(LauncherMemcards, SlotsOutsideZeroAndOneChangeNothingAndReadZero)
{
    TempTree tree;
    const std::string path = (tree.cwd() / "x.mcd").string();
    // Each entry hides a different signature behind one shape, so the loop can run every slot
    // operation against every bad slot.
    const std::vector<std::function<void(LauncherModel*, int)>> ops = {
        [&](LauncherModel* m, int s) { launcher_model_set_memcard_path(m, s, path.c_str()); },
        [](LauncherModel* m, int s) { launcher_model_toggle_memcard(m, s); },
        [&](LauncherModel* m, int s) { EXPECT_EQ(launcher_model_new_memcard(m, s, path.c_str()), -1); },
        [](LauncherModel* m, int s) { lm_inspect_memcard(m, s); },
    };
    // 2 is the first index past the end, -1 the one just below the range, and 100 lies far outside
    // it.
    for (int slot : {2, -1, 100}) {
        for (size_t i = 0; i < ops.size(); ++i) {
            // A new model for each operation keeps the reported op number honest, since nothing
            // carries over from the one before.
            Model m = psx_model();
            m->memcard_inspect = inspect_card;
            LauncherModel before;
            std::memcpy(&before, m.get(), sizeof before);
            ops[i](m.get(), slot);
            EXPECT_EQ(std::memcmp(&before, m.get(), sizeof before), 0) << "slot " << slot << " op " << i;
        }
        Model m = psx_model();
        EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), slot), 0);
        EXPECT_EQ(launcher_model_memcard_formatted(m.get(), slot), 0);
    }
    // The path itself was writable, so the slot must be rejected before any file is made.
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(launcher_model_memcard_blocks_used(nullptr, 0), 0);
    EXPECT_EQ(launcher_model_new_memcard(nullptr, 0, path.c_str()), -1);
}

TEST(LauncherMemcards, UsedBlocksComeFromTheInspectorOrThePreview)
{
    TempTree tree;
    {
        // Neither inspector nor preview hook: the fixed pattern, until the launcher makes a card.
        Model m = psx_model();
        // Bit 0 stands for block 1, so 0x25 is blocks 1, 3 and 6, and 0x09 is blocks 1 and 4.
        EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 0), 0x25);
        EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 1), 0x09);
        const std::string path = (tree.cwd() / "new.mcd").string();
        ASSERT_EQ(launcher_model_new_memcard(m.get(), 0, path.c_str()), 0);
        // The created mark replaces the fixed pattern for this slot alone; slot 1 still shows 0x09
        // below.
        EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 0), 0);
        EXPECT_EQ(m->memcard_created[0], 1);
        EXPECT_STREQ(m->settings.memcard_path[0], path.c_str());
        EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 1), 0x09);
    }
    {
        // A card with saves in blocks 1, 2 and 15.
        std::vector<uint8_t> image(MEMCARD_SIZE);
        memcard_format(image.data());
        // Changes the state bytes and leaves the frames' checksums as they were, which
        // inspect_card does not look at.
        for (int block : {1, 2, 15})
            image[block * 128] = block == 2 ? 0x52 : 0x51;
        const std::string saved = tree.write("cwd/saves.mcd", std::string(image.begin(), image.end()));
        Model m = psx_model();
        m->memcard_inspect = inspect_card;
        EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 0), 0);  // not inspected yet
        launcher_model_set_memcard_path(m.get(), 1, saved.c_str());
        // Blocks 1, 2 and 15 are bits 0, 1 and 14: 0x0001 + 0x0002 + 0x4000 = 0x4003.
        EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 1), 0x4003);
        EXPECT_TRUE(launcher_model_memcard_formatted(m.get(), 1));

        // A new card over it: empty, formatted, and marked as made here.
        ASSERT_EQ(launcher_model_new_memcard(m.get(), 1, saved.c_str()), 0);
        EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 1), 0);
        EXPECT_TRUE(launcher_model_memcard_formatted(m.get(), 1));
        EXPECT_EQ(m->memcard_created[1], 1);
        // Choosing the very same path again drops the mark, so it records how the card got into
        // the slot and not which file it is.
        launcher_model_set_memcard_path(m.get(), 1, saved.c_str());
        EXPECT_EQ(m->memcard_created[1], 0);

        // A file the inspector cannot summarise, and an inspector that fails.
        const std::string junk = tree.write("cwd/junk.mcd", "short");
        // The slot held a formatted card until now. A failed inspection has to clear that state,
        // or the old card's details would be shown for the new file.
        launcher_model_set_memcard_path(m.get(), 1, junk.c_str());
        EXPECT_EQ(m->memcard_inspected[1], 0);
        EXPECT_FALSE(launcher_model_memcard_formatted(m.get(), 1));
        EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 1), 0);
        m->memcard_inspect = failing_inspector;
        // The file is a good card, but the hook returns 0 after setting fields, and none of them
        // may reach the slot.
        launcher_model_set_memcard_path(m.get(), 0, saved.c_str());
        EXPECT_EQ(m->memcard_inspected[0], 0);
        EXPECT_EQ(m->memcard_formatted[0], 0);
        launcher_model_set_memcard_path(m.get(), 0, "");
        EXPECT_EQ(m->memcard_inspected[0], 0);
    }
}

TEST(LauncherMemcards, NewCardOnAnUnwritablePathKeepsTheSlot)
{
    TempTree tree;
    Model m = psx_model();
    m->memcard_inspect = inspect_card;
    std::strcpy(m->settings.memcard_path[0], "kept.mcd");
    // Non-zero values in the slot reveal a refused call that resets the card state before it
    // notices the failure.
    m->memcard_used_mask[0] = 0x7;
    m->memcard_inspected[0] = 1;
    LauncherModel before;
    std::memcpy(&before, m.get(), sizeof before);
    // A 600-character file name is longer than common file systems accept for a single path
    // component.
    const std::string too_long = (tree.cwd() / std::string(600, 'n')).string();
    for (const std::string& p : {(tree.cwd() / "missing" / "c.mcd").string(), std::string(), too_long})
        EXPECT_EQ(launcher_model_new_memcard(m.get(), 0, p.c_str()), -1) << p;
    EXPECT_EQ(launcher_model_new_memcard(m.get(), 0, nullptr), -1);
    EXPECT_EQ(std::memcmp(&before, m.get(), sizeof before), 0);

    launcher_model_toggle_memcard(m.get(), 1);
    EXPECT_EQ(m->settings.memcard_enabled[1], 1);
    // Any non-zero value counts as on, so the toggle must give 0 here. Flipping just the lowest
    // bit would give 6.
    m->settings.memcard_enabled[1] = 7;
    launcher_model_toggle_memcard(m.get(), 1);
    EXPECT_EQ(m->settings.memcard_enabled[1], 0);
}

TEST(LauncherMemcards, MultitapDecidesTheVisiblePlayers)
{
    Model two = psx_model(2);
    EXPECT_FALSE(launcher_model_multitap_available(two.get()));
    // A game for two players has no use for the multitap, so the toggle has no effect.
    launcher_model_toggle_multitap(two.get());
    EXPECT_EQ(two->settings.multitap, 0);
    EXPECT_EQ(launcher_model_visible_player_count(two.get()), 2);

    Model four = psx_model(4);
    EXPECT_TRUE(launcher_model_multitap_available(four.get()));
    // Four players are supported, but without the multitap the console's two ports limit the view
    // to 2.
    EXPECT_EQ(launcher_model_visible_player_count(four.get()), 2);
    launcher_model_toggle_multitap(four.get());
    EXPECT_TRUE(launcher_model_multitap_enabled(four.get()));
    EXPECT_EQ(launcher_model_visible_player_count(four.get()), 4);
    // Index 3 no longer exists once two players are visible. Switching the multitap off must pull
    // the selection back to 1, the last valid index.
    four->config_player = 3;
    launcher_model_toggle_multitap(four.get());
    EXPECT_EQ(four->config_player, 1);
    EXPECT_EQ(launcher_model_visible_player_count(four.get()), 2);

    Model snes = psx_model(4);
    // With this profile the count does not depend on a multitap: it follows player_count up to 8,
    // so 12 becomes 8.
    snes->profile = &kSystemProfileSnes;
    EXPECT_FALSE(launcher_model_multitap_available(snes.get()));
    EXPECT_EQ(launcher_model_visible_player_count(snes.get()), 4);
    snes->player_count = 12;
    EXPECT_EQ(launcher_model_visible_player_count(snes.get()), 8);
    EXPECT_EQ(launcher_model_visible_player_count(nullptr), 1);

    // Analog multitap pads: not when the multitap is not offered and pads default to digital.
    struct Case {
        int players, offered, pad_kind;
        bool available;
    };
    // Pad kind 1 is analog and 2 is digital. With four players, either the offer or an analog
    // default is enough; with two players neither helps, as the last case shows.
    for (const Case c : {Case{4, 0, 2, false}, Case{4, 1, 2, true}, Case{4, 0, 1, true}, Case{2, 1, 1, false}}) {
        Model m = psx_model(c.players);
        m->multitap_offered = static_cast<uint8_t>(c.offered);
        m->pad_kind_default = c.pad_kind;
        EXPECT_EQ(launcher_model_multitap_analog_available(m.get()) != 0, c.available) << c.players << c.offered;
        // The setting starts at 0, so after one toggle it equals the availability itself.
        launcher_model_toggle_multitap_analog(m.get());
        EXPECT_EQ(m->settings.multitap_analog, c.available ? 1 : 0);
        EXPECT_EQ(launcher_model_multitap_analog_enabled(m.get()) != 0, c.available);
    }
}

TEST(LauncherMemcards, AudioDeviceAndCartridgeSwitches)
{
    Model m = psx_model();
    EXPECT_STREQ(launcher_model_audio_device_label(m.get()), "(system default)");
    // The label keeps 127 of the 300 characters, and a null name then returns to the default
    // device.
    const std::string long_name(300, 'd');
    launcher_model_set_audio_device(m.get(), long_name.c_str());
    EXPECT_EQ(std::strlen(launcher_model_audio_device_label(m.get())), 127u);
    launcher_model_set_audio_device(m.get(), nullptr);
    EXPECT_STREQ(launcher_model_audio_device_label(m.get()), "(system default)");

    // Every cartridge switch is inert while its capability is off.
    LauncherModel before;
    // Copied after the audio checks, so only the calls below can make a difference.
    std::memcpy(&before, m.get(), sizeof before);
    launcher_model_toggle_virtual_stylus(m.get());
    launcher_model_toggle_zapper_mouse(m.get());
    launcher_model_toggle_zapper_crosshair(m.get());
    launcher_model_set_solar_zip(m.get(), "12345");
    launcher_model_set_solar_country(m.get(), "US");
    launcher_model_set_solar_source(m.get(), 1);
    launcher_model_set_solar_manual_step(m.get(), 3);
    launcher_model_set_solar_full_sun(m.get(), 800);
    launcher_model_toggle_integer_scale(m.get());
    launcher_model_toggle_hdpack(m.get());
    launcher_model_toggle_msu1(m.get());
    EXPECT_EQ(std::memcmp(&before, m.get(), sizeof before), 0);

    // With the capabilities on, the same setters take effect, and their trimming and limits can be
    // seen.
    m->solar_offered = m->virtual_stylus_offered = m->zapper_offered = m->binding_reset_offered = 1;
    m->integer_scaling_offered = m->hd_pack_offered = m->msu1_offered = 1;
    // Spaces and tabs go from both ends, so an entry of blanks alone becomes empty.
    launcher_model_set_solar_zip(m.get(), "  90210\t");
    EXPECT_STREQ(m->settings.solar_zip, "90210");
    launcher_model_set_solar_zip(m.get(), "   ");
    EXPECT_STREQ(m->settings.solar_zip, "");
    launcher_model_set_solar_zip(m.get(), "1234567890123456789");
    EXPECT_STREQ(m->settings.solar_zip, "123456789012345");
    launcher_model_set_solar_zip(m.get(), nullptr);
    EXPECT_STREQ(m->settings.solar_zip, "");
    // Trimming comes before the cut to 7 characters. In the other order the leading space would
    // use up a place and leave "Deutsc".
    launcher_model_set_solar_country(m.get(), " Deutschland ");
    EXPECT_STREQ(m->settings.solar_country, "Deutsch");
    // The stored value is held between 300 and 1200.
    launcher_model_set_solar_full_sun(m.get(), 100);
    EXPECT_EQ(m->settings.solar_full_sun, 300);
    launcher_model_set_solar_full_sun(m.get(), 5000);
    EXPECT_EQ(m->settings.solar_full_sun, 1200);
    launcher_model_set_solar_manual_step(m.get(), -3);
    EXPECT_EQ(m->settings.solar_manual_step, 0);
    launcher_model_set_solar_source(m.get(), 42);
    EXPECT_EQ(m->settings.solar_source, 1);

    EXPECT_TRUE(launcher_model_virtual_stylus_enabled(m.get()));  // a fresh record counts as on
    // Three values are in play: 0 for never chosen, which counts as on here, 1 for on and -1 for
    // off. The first toggle therefore goes to -1, and later ones do not return to 0.
    launcher_model_toggle_virtual_stylus(m.get());
    EXPECT_EQ(m->settings.virtual_stylus, -1);
    launcher_model_toggle_virtual_stylus(m.get());
    EXPECT_EQ(m->settings.virtual_stylus, 1);

    // Here 0 counts as off, unlike the stylus, so the first toggle turns it on.
    launcher_model_toggle_zapper_mouse(m.get());
    EXPECT_EQ(m->settings.zapper_mouse, 1);
    launcher_model_toggle_zapper_mouse(m.get());
    EXPECT_EQ(m->settings.zapper_mouse, -1);
    launcher_model_toggle_zapper_crosshair(m.get());
    EXPECT_EQ(m->settings.zapper_crosshair, 1);

    launcher_model_toggle_integer_scale(m.get());
    launcher_model_toggle_hdpack(m.get());
    launcher_model_toggle_msu1(m.get());
    // Each flag was 0 before its toggle, so the sum is 3 only if all three became 1.
    EXPECT_EQ(m->settings.integer_scaling + m->settings.hd_pack + m->settings.msu1_enabled, 3);
    const std::string dir(600, 'h');
    launcher_model_set_hdpack_dir(m.get(), dir.c_str());
    launcher_model_set_msu1_dir(m.get(), dir.c_str());
    EXPECT_EQ(std::strlen(m->settings.hd_pack_dir), 511u);
    EXPECT_EQ(std::strlen(m->settings.msu1_dir), 511u);
}

}  // namespace

namespace {

TEST(LauncherInputSources, ASourceTakesOrClearsThePadAndFollowsThePadKind)
{
    Model m = std::make_unique<LauncherModel>();
    m->profile = &kSystemProfilePsx;
    m->input_source_choice = m->multitap_offered = 1;
    // Player 9 becomes 7 and kind 5 becomes 2, the gamepad. The null name is replaced by a generic
    // one.
    launcher_model_set_source(m.get(), 9, 5, 12, nullptr, "0300aa");
    EXPECT_EQ(m->settings.player_source[7], 2) << "index and kind clamped";
    EXPECT_EQ(m->pad_device_index[7], 12);
    EXPECT_EQ(m->settings.pad_index_plus1[7], 12) << "launcher pad ids already count from 1";
    EXPECT_STREQ(m->pad_names[7], "Gamepad");
    EXPECT_STREQ(m->settings.pad_guid[7], "0300aa");
    EXPECT_EQ(m->settings.pad_kind[7], 1) << "a gamepad player is analog";

    const std::string long_name(80, 'n'), long_guid(60, 'g');
    // The 80-character name is cut to 63 and the 60-character identifier to 39.
    launcher_model_set_source(m.get(), 0, 2, 3, long_name.c_str(), long_guid.c_str());
    EXPECT_EQ(m->settings.pad_index_plus1[0], 3);
    launcher_model_set_source(m.get(), 1, 2, 0, "Known", "0300cc");
    EXPECT_EQ(m->settings.pad_index_plus1[1], 0) << "a known pad that is not connected names no instance";
    EXPECT_EQ(std::string(m->pad_names[0]), std::string(63, 'n'));
    EXPECT_EQ(std::string(m->settings.pad_guid[0]), std::string(39, 'g'));
    // Player -4 becomes 0, which still holds the gamepad set above. Choosing the keyboard must
    // wipe it and ignore the pad details passed along.
    launcher_model_set_source(m.get(), -4, 1, 3, "Pad", "0300bb");
    EXPECT_EQ(m->settings.player_source[0], 1);
    EXPECT_EQ(m->pad_device_index[0], 0);
    EXPECT_EQ(m->settings.pad_index_plus1[0], 0);
    EXPECT_STREQ(m->pad_names[0], "");
    EXPECT_STREQ(m->settings.pad_guid[0], "");
    EXPECT_EQ(m->settings.pad_kind[0], 2) << "a keyboard player is digital";

    // A profile with pad modes keeps its kinds; so does a launcher without the per-player choice.
    m->profile = &kSystemProfileGenesis;
    // The kind is still 2 from the keyboard step. Had it followed the source, this gamepad would
    // have made it 1.
    launcher_model_set_source(m.get(), 0, 2, 0, nullptr, nullptr);
    EXPECT_EQ(m->settings.pad_kind[0], 2);
    m->profile = &kSystemProfilePsx;
    m->multitap_offered = 0;
    // The profile is the PSX one again, so only the withdrawn multitap offer keeps the kind
    // unchanged this time.
    launcher_model_set_source(m.get(), 0, 2, 0, nullptr, nullptr);
    EXPECT_EQ(m->settings.pad_kind[0], 2);
    // A null model must simply be ignored; reaching the next line is the check.
    launcher_model_set_source(nullptr, 0, 2, 0, nullptr, nullptr);
}

}  // namespace
