// The disc tray over the real drive and xorriso-built discs: result codes, the log ring, the host
// hook, the automatic change, and the fallback Game menu changing discs.
#include "input/disc_tray.h"

#include "disc_fixture.h"
#include "png_out.h"
#include "psx/cdrom.h"
#include "psx/host_osd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Netplay is switched by the test through a link-time wrapper.
namespace {
// Set to 1 just around the calls that netplay must refuse; SetUp puts it back to 0 for the next
// test.
int g_netplay = 0;
}
extern "C" int __wrap_psx_netplay_active(void) { return g_netplay; }

namespace velmora::test {
namespace {

// One call of the host hook. The path is copied into a string, so it can be compared after the
// call has returned.
struct HookCall {
    void* ctx;
    int disc;
    std::string path;
};
std::vector<HookCall> g_hooks;
// A null path is recorded as empty, since std::string cannot be built from a null pointer.
void record_hook(void* ctx, int disc, const char* path) { g_hooks.push_back({ctx, disc, path ? path : ""}); }

// Disc number n is paths[n - 1]: discs 1 and 2 are real images, disc 3 is the one that fails to
// open.
class DiscTrayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_netplay = 0;
        g_hooks.clear();
        for (int i = 1; i <= 2; ++i) {
            const std::string name = "disc" + std::to_string(i) + ".iso";
            write_bytes(dir / name, make_iso({{"DISC.TXT", "disc " + std::to_string(i)}}, "DISC" + std::to_string(i)));
            paths.push_back((dir / name).string());
        }
        // This file is never written, so a roster of three has a last disc whose mount fails.
        paths.push_back((dir / "missing.iso").string());
        // The fixture's own address is the context, which lets a test check that the tray hands it
        // back unchanged.
        psx_disc_tray_set_host_hook(record_hook, this);
        psx_disc_tray_reset_session();
    }
    // Roster, menu and hook outlive the test, while the hook's context is this fixture, which is
    // destroyed after it. The roster is emptied before the menu is initialised again, because the
    // menu depends on the discs it finds then.
    void TearDown() override
    {
        cdrom_disc_roster_set(nullptr, 0, 0);
        psx_runtime_menu_init();
        psx_disc_tray_set_host_hook(nullptr, nullptr);
    }
    // Registers the first count paths, at most the three that SetUp made, and mounts disc initial;
    // 0 mounts nothing. A failed ASSERT leaves only this helper, and the calling test goes on.
    void set_roster(size_t count, int initial)
    {
        std::vector<char*> p;
        for (size_t i = 0; i < count; ++i) p.push_back(paths[i].data());
        cdrom_disc_roster_set(p.data(), uint32_t(p.size()), initial);
        if (initial) {
            ASSERT_EQ(cdrom_disc_select(initial), 1);
        }
    }
    // The log returns how many entries were ever written, so the newest is at (total - 1) modulo
    // the ring size: with 32 slots and 33 entries that is slot 0. At least one entry must exist,
    // or the unsigned subtraction wraps.
    const PsxDiscTrayLogEntry& last_log()
    {
        void* ring = nullptr;
        const uint64_t total = psx_disc_tray_log(&ring);
        return static_cast<PsxDiscTrayLogEntry*>(ring)[(total - 1) % kDiscTrayLogSize];
    }
    TempDir dir;
    std::vector<std::string> paths;
};

TEST_F(DiscTrayTest, ResultCodesAndTheLog)
{
    set_roster(1, 1);
    // A roster of one disc counts as none, because there is nothing to change to.
    EXPECT_EQ(psx_disc_tray_disc_count(), 0);
    EXPECT_EQ(psx_disc_tray_cycle(2, PSX_DISC_ORIGIN_MENU), PSX_DISC_TRAY_NO_ROSTER);
    EXPECT_EQ(psx_disc_tray_cycle(0, PSX_DISC_ORIGIN_HOTKEY_REINSERT), PSX_DISC_TRAY_OK);  // a reinsert still works
    EXPECT_EQ(last_log().origin, PSX_DISC_ORIGIN_HOTKEY_REINSERT);
    // Without a usable roster the log gives disc 0, although disc 1 is in the drive.
    EXPECT_EQ(last_log().before, 0);

    set_roster(3, 1);
    EXPECT_EQ(psx_disc_tray_disc_count(), 3);
    // With three discs the valid numbers are 1 to 3, and 0 means reinsert, so 4 and -1 are the
    // nearest values outside.
    EXPECT_EQ(psx_disc_tray_cycle(4, PSX_DISC_ORIGIN_DEBUG_SELECT), PSX_DISC_TRAY_OUT_OF_RANGE);
    EXPECT_EQ(psx_disc_tray_cycle(-1, PSX_DISC_ORIGIN_DEBUG_SELECT), PSX_DISC_TRAY_OUT_OF_RANGE);
    g_netplay = 1;
    // Disc 2 exists and can be opened, so netplay is the only reason left to refuse.
    EXPECT_EQ(psx_disc_tray_cycle(2, PSX_DISC_ORIGIN_MENU), PSX_DISC_TRAY_NETPLAY);
    g_netplay = 0;

    // The same disc again remounts it without the hook.
    EXPECT_EQ(psx_disc_tray_cycle(1, PSX_DISC_ORIGIN_MENU), PSX_DISC_TRAY_OK);
    // This also covers the calls above: neither the reinsert nor a refused change reached the
    // hook.
    EXPECT_TRUE(g_hooks.empty());
    EXPECT_EQ(psx_disc_tray_cycle(2, PSX_DISC_ORIGIN_MENU), PSX_DISC_TRAY_OK);
    ASSERT_EQ(g_hooks.size(), 1u);
    EXPECT_EQ(g_hooks[0].disc, 2);
    EXPECT_EQ(g_hooks[0].path, paths[1]);
    EXPECT_EQ(g_hooks[0].ctx, this);
    EXPECT_EQ(last_log().before, 1);
    EXPECT_EQ(last_log().after, 2);

    // A disc that cannot be opened leaves the drive empty.
    EXPECT_EQ(psx_disc_tray_cycle(3, PSX_DISC_ORIGIN_MENU), PSX_DISC_TRAY_OPEN_FAILED);
    EXPECT_EQ(last_log().after, 0);
    EXPECT_EQ(psx_disc_tray_mounted_disc(), 0);
    // Still the one call from disc 2: the hook hears of successful changes only.
    EXPECT_EQ(g_hooks.size(), 1u);

    // Each row looks up one number in two unrelated lists: 3 is "netplay" as a result but
    // "debug_select" as an origin. Results end at 4 and origins at 6, and larger numbers give
    // "unknown".
    struct {
        unsigned code;
        const char* result;
        const char* origin;
    } names[] = {{0, "ok", "unknown"},           {1, "no_roster", "menu"},      {2, "out_of_range", "hotkey_reinsert"},
                 {3, "netplay", "debug_select"}, {4, "open_failed", "debug_reinsert"}, {5, "unknown", "debug_menu"},
                 {6, "unknown", "auto"},         {7, "unknown", "unknown"}};
    for (const auto& n : names) {
        EXPECT_STREQ(psx_disc_tray_result_name(n.code), n.result);
        EXPECT_STREQ(psx_disc_tray_origin_name(n.code), n.origin);
    }
}

TEST_F(DiscTrayTest, LogRingWrapsAfter32)
{
    set_roster(2, 1);
    // The total includes entries from earlier tests, so everything below is counted from start.
    const uint64_t start = psx_disc_tray_log(nullptr);
    // Disc 9 is out of range in a roster of two, so nothing is mounted, yet each call is logged.
    // The origin serves as a marker, from 100 to 132.
    for (int i = 0; i < 33; ++i) psx_disc_tray_cycle(9, 100 + i);
    void* ring = nullptr;
    EXPECT_EQ(psx_disc_tray_log(&ring), start + 33);
    auto* log = static_cast<PsxDiscTrayLogEntry*>(ring);
    // With start = 5 the newest entry is at 37 % 32 = 5, the slot the first of the 33 had used.
    const PsxDiscTrayLogEntry& newest = log[(start + 32) % kDiscTrayLogSize];
    EXPECT_EQ(newest.seq, start + 32);
    EXPECT_EQ(newest.origin, 132);  // the 33rd replaced the first
    EXPECT_EQ(newest.result, PSX_DISC_TRAY_OUT_OF_RANGE);
    // The second call is now the oldest one kept.
    EXPECT_EQ(log[(start + 1) % kDiscTrayLogSize].origin, 101);
}

// The first argument is the wanted disc, the second whether a change is allowed now. A result of
// -1 means that nothing was attempted.
TEST_F(DiscTrayTest, AutoChangeIsTriedOncePerRequest)
{
    set_roster(3, 1);
    EXPECT_EQ(psx_disc_tray_auto_poll(1, 1), -1);  // already in
    EXPECT_EQ(psx_disc_tray_auto_poll(0, 1), -1);
    // A request turned away here does not count as tried: the next call, with the same disc, does
    // attempt it.
    EXPECT_EQ(psx_disc_tray_auto_poll(3, 0), -1);  // not allowed now
    EXPECT_EQ(psx_disc_tray_auto_poll(3, 1), PSX_DISC_TRAY_OPEN_FAILED);
    EXPECT_EQ(last_log().origin, PSX_DISC_ORIGIN_AUTO);
    EXPECT_EQ(psx_disc_tray_auto_poll(3, 1), -1);  // tried once
    EXPECT_EQ(psx_disc_tray_auto_poll(2, 1), PSX_DISC_TRAY_OK);
    EXPECT_EQ(psx_disc_tray_auto_poll(3, 1), PSX_DISC_TRAY_OPEN_FAILED);  // a new value, a new attempt
    // The reset forgets the last request, so the same value 3 is attempted again.
    psx_disc_tray_reset_session();
    EXPECT_EQ(psx_disc_tray_auto_poll(3, 1), PSX_DISC_TRAY_OPEN_FAILED);
}

TEST_F(DiscTrayTest, FallbackMenuChangesTheDisc)
{
    set_roster(1, 1);
    // Initialise after each roster change: whether there is a menu at all depends on the number of
    // discs at this point.
    psx_runtime_menu_init();
    EXPECT_EQ(psx_runtime_menu_model(), nullptr);  // one disc: no menu
    EXPECT_EQ(psx_runtime_menu_open(), 0);

    set_roster(3, 1);
    psx_runtime_menu_init();
    ASSERT_NE(psx_runtime_menu_model(), nullptr);
    EXPECT_EQ(psx_runtime_menu_select_disc(2), 0);  // closed
    g_netplay = 1;
    EXPECT_EQ(psx_runtime_menu_open(), 0);
    g_netplay = 0;
    ASSERT_EQ(psx_runtime_menu_open(), 1);
    // The selection starts on the mounted disc, so a single RIGHT below reaches disc 2.
    EXPECT_EQ(psx_runtime_menu_selected_disc(), 1);
    EXPECT_STREQ(psx_runtime_menu_model()->desc.subtitle, "Mounted: Disc 1");

    // Accept on "Disc", RIGHT on "Selected disc", DOWN, accept on "Insert disc and resume".
    psx_runtime_menu_input(RECOMP_RUNTIME_UI_INPUT_CONFIRM, 0);
    psx_runtime_menu_input(RECOMP_RUNTIME_UI_INPUT_RIGHT, 0);
    EXPECT_EQ(psx_runtime_menu_selected_disc(), 2);
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    // The dim keeps 125/255 of each channel, rounded down: 0x10 becomes 7, 0x15 becomes 10 and
    // 0x1C becomes 13, which is the 070A0D expected of the first pixel.
    ASSERT_EQ(psx_host_menu_overlay_image(&px, &w, &h), 1);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    // Outside the panel: the background #10151C under the default dim (a = 130).
    EXPECT_EQ(px[0], 0xFF070A0Du);
    psx_runtime_menu_input(RECOMP_RUNTIME_UI_INPUT_DOWN, 0);
    psx_runtime_menu_input(RECOMP_RUNTIME_UI_INPUT_CONFIRM, 0);
    EXPECT_EQ(psx_runtime_menu_is_open(), 0);
    EXPECT_EQ(cdrom_disc_selected(), 2);
    EXPECT_EQ(last_log().origin, PSX_DISC_ORIGIN_MENU);
    EXPECT_EQ(psx_runtime_menu_overlay_image(&px, &w, &h), 0);

    // A disc that fails keeps the menu open with the reason and "No disc inserted".
    ASSERT_EQ(psx_runtime_menu_open(), 1);
    ASSERT_EQ(psx_runtime_menu_select_disc(3), 1);
    // A number past the roster is refused and disc 3 stays selected, so the insert below fails on
    // opening it.
    EXPECT_EQ(psx_runtime_menu_select_disc(4), 0);
    EXPECT_EQ(psx_runtime_menu_insert(), 0);
    EXPECT_EQ(psx_runtime_menu_is_open(), 1);
    EXPECT_STREQ(psx_runtime_menu_model()->desc.subtitle, "No disc inserted");
    // The status keeps 47 characters, which ends the text after "Check its image files".
    EXPECT_EQ(std::string(psx_runtime_menu_model()->status), std::string("Could not open that disc. Check its image files and try again.")
                                                                  .substr(0, 47));
    psx_runtime_menu_overlay_image(&px, &w, &h);
    write_argb_png("game_menu_640x480.png", px, w, h);
    // Resume closes; disabling the fallback menu keeps it shut.
    psx_runtime_menu_input(RECOMP_RUNTIME_UI_INPUT_BACK, 0);
    psx_runtime_menu_input(RECOMP_RUNTIME_UI_INPUT_DOWN, 0);
    psx_runtime_menu_input(RECOMP_RUNTIME_UI_INPUT_CONFIRM, 0);
    psx_runtime_menu_input(RECOMP_RUNTIME_UI_INPUT_CONFIRM, 0);
    EXPECT_EQ(psx_runtime_menu_is_open(), 0);
    psx_runtime_menu_set_fallback_enabled(0);
    EXPECT_EQ(psx_runtime_menu_open(), 0);
}

}  // namespace
}  // namespace velmora::test
