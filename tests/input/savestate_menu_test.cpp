// The savestate front end over a recording fake of the slot services, netplay and the host calls
// (link-time wrappers): the menu image (windows, caption, rows, thumbnails, legend, redraw only on
// change), the menu's save and load action, the notifications and the resets after a load.
#include "input/savestate_menu.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "host/pause_loops.h"
#include "input/hotkeys.h"
#include "png_out.h"
#include "psx/audio_pump.h"
#include "psx/cycles.h"
#include "psx/font8x8.h"

namespace {

// Stands in for the state behind the wrapped calls: tests set the answers first, then compare what
// was recorded. accept, configured and supported start at 1, so an untouched Fake lets a save
// request through. Assigning Fake{} clears answers and records together.
struct Fake {
    int exists[kSavestateSlots] = {};
    int64_t mtime[kSavestateSlots] = {};
    bool thumb[kSavestateSlots] = {};
    // Counts attempts, including those for slots without a thumbnail, so tests can tell whether
    // the menu was drawn again without comparing pixels.
    int thumb_reads = 0;
    int accept = 1;
    int blocked = 0;
    int configured = 1;
    int supported = 1;
    int netplay = 0;
    int host = 0;
    int d24 = 0, mdec = 0, fmv = 0, xa = 0;
    // One list for all the services, so a comparison checks the order between them as well as the
    // calls themselves.
    std::vector<std::string> calls;
    std::vector<std::pair<std::string, int>> osd;
};
Fake g;

void call(const std::string& name) { g.calls.push_back(name); }

// Gives each pixel a value that names its slot and position: slot 4, x 7, y 0 is 0x400700. With x
// below 128 and y below 96 the fields don't overlap, and slots up to 11 leave the alpha byte zero,
// which is why the checks OR in 0xFF000000.
uint32_t thumb_pixel(int slot, int x, int y) { return uint32_t(slot) << 20 | uint32_t(x) << 8 | uint32_t(y); }

}  // namespace

extern "C" {
// The linker's --wrap option binds this name to the real function, so the wrapper below can record
// the call and still let the menu see it.
void __real_psx_savestate_menu_note_slots_changed(void);

int __wrap_savestate_slot_exists(int slot) { return slot >= 0 && slot < kSavestateSlots ? g.exists[slot] : 0; }
int __wrap_savestate_slot_mtime(int slot, int64_t* out)
{
    *out = g.mtime[slot];
    // A time of zero stands for a slot without a file. This is separate from exists, so a test can
    // give a slot a date without marking it as present.
    return g.mtime[slot] != 0;
}
int __wrap_savestate_read_thumb(int slot, uint32_t* buf, int w, int h)
{
    ++g.thumb_reads;
    // Another size counts as no thumbnail, so a menu that asked for one would draw the placeholder
    // and fail the pixel checks.
    if (!g.thumb[slot] || w != 128 || h != 96)
        return 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            buf[y * w + x] = thumb_pixel(slot, x, y);
    return 1;
}
int __wrap_savestate_request_save(int slot)
{
    call("save " + std::to_string(slot));
    return g.accept;
}
int __wrap_savestate_request_load(int slot)
{
    call("load " + std::to_string(slot));
    return g.accept;
}
int __wrap_savestate_title_blocked(void) { return g.blocked; }
int __wrap_savestate_is_configured(void) { return g.configured; }
int __wrap_psx_mod_netplay_savestates_supported(void) { return g.supported; }
int __wrap_psx_netplay_active(void) { return g.netplay; }
int __wrap_psx_netplay_is_host(void) { return g.host; }
int __wrap_psx_netplay_request_save(int slot)
{
    call("netplay save " + std::to_string(slot));
    return g.accept;
}
int __wrap_psx_netplay_request_load(int slot)
{
    call("netplay load " + std::to_string(slot));
    return g.accept;
}
// A null text is recorded as "(null)", because building a std::string from a null pointer is
// undefined behaviour.
void __wrap_host_osd_push(const char* text, int ms) { g.osd.emplace_back(text ? text : "(null)", ms); }
void __wrap_psx_local_mouse_reset(void) { call("mouse"); }
void __wrap_savestate_input_guard_arm(void) { call("guard"); }
void __wrap_psx_savestate_menu_note_slots_changed(void)
{
    call("slots changed");
    // Without this forward the menu would keep its old image and the redraw checks after a save
    // would fail.
    __real_psx_savestate_menu_note_slots_changed();
}

void __wrap_psx_projection_reset_session(void) { call("projection"); }
void __wrap_mod_runtime_on_savestate_loaded(void) { call("mods"); }
void __wrap_host_dynres_request_settle(double s) { call("dynres " + std::to_string(s)); }
void __wrap_host_frame_on_savestate_loaded(void) { call("host frame"); }
void __wrap_host_fps_telemetry_restart(void) { call("fps"); }
void __wrap_gpu_depth24_on_savestate_loaded(void) { call("gpu d24"); }
void __wrap_host_frame_depth24_after_load(bool prev) { call(std::string("host d24 ") + (prev ? "1" : "0")); }
int __wrap_gl_renderer_restage_vram_after_savestate(void)
{
    call("gl restage");
    return 1;
}
int __wrap_gl_renderer_restage_vram_after_load(const uint64_t* rows)
{
    // Passing rows leaves a different record, so a test that expects plain "gl restage" also
    // proves that no row mask was given.
    call(rows ? "gl restage rows" : "gl restage");
    return 1;
}
void __wrap_vk_renderer_restage_vram_after_savestate(void) { call("vk restage"); }
void __wrap_gl_renderer_invalidate_present(void) { call("invalidate"); }
void __wrap_gl_renderer_present_probe_reset(void) { call("present probe"); }
void __wrap_host_post_load_probe_arm(int vblanks) { call("probe " + std::to_string(vblanks)); }
int __wrap_gpu_display_is_depth24(void) { return g.d24; }
// Answers only for a window of 8. Any other argument gives -1, which counts as true, so the idle
// snapshot case would then report active media and fail.
int __wrap_mdec_recently_active(unsigned n) { return n == 8 ? g.mdec : -1; }
int __wrap_cdrom_fmv_stream_pending(void) { return g.fmv; }
int __wrap_cdrom_xa_stream_active(void) { return g.xa; }
void __wrap_host_frame_on_rb_snap_loaded(bool media, bool prev)
{
    call(std::string("host rb ") + (media ? "1" : "0") + (prev ? "1" : "0"));
}
void __wrap_psx_netplay_on_rb_snap_loaded(void) { call("netplay pad"); }
}

namespace {

// Colours are 0xAARRGGBB with full alpha and are compared exactly, so a changed shade in the menu
// has to be changed here too.
constexpr uint32_t kBackground = 0xFF0F1118u, kBand = 0xFF171B25u, kAccent = 0xFFFFD24Du;
constexpr uint32_t kRowFill = 0xFF191D27u, kRowFillSelected = 0xFF2B2830u, kRowFrame = 0xFF303746u;
constexpr uint32_t kLabel = 0xFFE2E5EBu, kDate = 0xFFB2B8C2u, kWhite = 0xFFFFFFFFu;
constexpr uint32_t kEmptyFill = 0xFF242A35u, kEmptyFrame = 0xFF3A4352u, kEmptyText = 0xFF707887u;
constexpr uint32_t kCounter = 0xFF7F8796u, kHelp = 0xFFB8BDC8u;

// A view of the image the menu hands out: px is borrowed and not copied, and at() does no bounds
// check, so callers keep x below w and y below h.
struct Shot {
    const uint32_t* px = nullptr;
    int w = 0, h = 0, ok = 0;
    uint32_t at(int x, int y) const { return px[y * w + x]; }
};

Shot shoot()
{
    Shot s;
    s.ok = psx_savestate_menu_overlay_image(&s.px, &s.w, &s.h);
    return s;
}

// The text drawn at (x, y): every set glyph pixel has the colour and no clear one does.
::testing::AssertionResult text_at(const Shot& s, int x, int y, const std::string& text, uint32_t colour,
                                   int scale = 1)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t* glyph = FONT8X8[text[i] - FONT8X8_FIRST];
        for (int r = 0; r < 8 * scale; ++r)
            for (int c = 0; c < 8 * scale; ++c) {
                // Each character cell is 8 * scale wide: at scale 2 the second letter starts 16
                // pixels after the first.
                const int px = x + int(i) * 8 * scale + c, py = y + r;
                // Pixels past the right edge are skipped rather than read from the next row. The
                // bottom edge has no such check, so the text must fit vertically.
                if (px >= s.w)
                    continue;
                // Bit 0 is the leftmost pixel of a glyph row. At scale 2, c 0 and 1 both read bit
                // 0, and r 0 and 1 both read row 0.
                const bool set = (glyph[r / scale] >> (c / scale)) & 1;
                // Fails on a missing pixel and on a stray one alike, so the wrong colour also
                // counts as a mismatch. Tests use that to show that a text is absent.
                if (set != (s.at(px, py) == colour))
                    return ::testing::AssertionFailure()
                           << "'" << text << "' differs at (" << px << ", " << py << "): 0x" << std::hex << s.at(px, py);
            }
    }
    return ::testing::AssertionSuccess();
}

// The three rows start at 58, 172 and 286, between the header band that ends at 45 and the footer
// that starts at 410.
int row_top(int k) { return 58 + 114 * k; }

// The menu's state lives in globals that outlast a test, so it is put back around each one.
class SavestateFrontEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        g = Fake{};
        // A null path drops the bindings that an earlier test may have loaded from its own file.
        host_keymap_load(nullptr);
        psx_savestate_menu_set_state(0, 0);
        savestate_menu_open = false;
        savestate_menu_slot = 0;
    }
    void TearDown() override { psx_savestate_menu_set_state(0, 0); }
    // Sets the input side's flag and slot as well as the drawn menu. A submit that closes the menu
    // has to clear both, and the tests check them separately.
    void open_menu(int slot)
    {
        savestate_menu_open = true;
        savestate_menu_slot = slot;
        psx_savestate_menu_set_state(1, slot);
    }
};

TEST_F(SavestateFrontEnd, WindowsFollowTheSelection)
{
    struct Case {
        int selected, first;
        const char* counter;
    };
    // The window puts the selection in the middle row where it can: first is the selection minus
    // one, held to 0..9. Selection 5 starts at slot 4 and shows "05-07", while 11 would start at
    // 10 and is held at 9. Selections outside 0..11 are clamped first, so 40 acts as 11 and -3 as
    // 0.
    for (const Case& c : {Case{0, 0, "01-03 / 12"}, Case{1, 0, "01-03 / 12"}, Case{5, 4, "05-07 / 12"},
                          Case{10, 9, "10-12 / 12"}, Case{11, 9, "10-12 / 12"}, Case{40, 9, "10-12 / 12"},
                          Case{-3, 0, "01-03 / 12"}}) {
        SCOPED_TRACE(c.selected);
        psx_savestate_menu_set_state(1, c.selected);
        const Shot s = shoot();
        ASSERT_EQ(s.ok, 1);
        EXPECT_TRUE(text_at(s, 24, 42, c.counter, kCounter));
        const int selected = c.selected < 0 ? 0 : c.selected > 11 ? 11 : c.selected;
        for (int k = 0; k < 3; ++k) {
            char label[32];
            std::snprintf(label, sizeof label, "SLOT %02d", c.first + k + 1);
            const bool sel = c.first + k == selected;
            EXPECT_TRUE(text_at(s, 46, row_top(k) + 18, label, sel ? kAccent : kLabel));
            EXPECT_EQ(s.at(28, row_top(k)), sel ? kAccent : kRowFrame);
            EXPECT_EQ(s.at(40, row_top(k) + 60), sel ? kRowFillSelected : kRowFill);
            // Compares both ways: the selected row must show the word and the other two must not.
            EXPECT_EQ(bool(text_at(s, 524, row_top(k) + 82, "SELECT", kAccent)), sel);
        }
    }
}

TEST_F(SavestateFrontEnd, CaptionNamesTheHotkeyOrF7)
{
    char tmpl[] = "/tmp/velmora_ssmenu_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string path = std::string(tmpl) + "/config.ini";
    struct Case {
        const char* keymap;
        const char* caption;
    };
    for (const Case& c : {Case{nullptr, "F7 MENU"}, Case{"[KeyMap]\nSaveStateMenu = None\n", "F7 MENU"},
                          Case{"[KeyMap]\nSaveStateMenu = F9\n", "F9 MENU"},
                          Case{"[KeyMap]\nSaveStateMenu = Ctrl+s\n", "CTRL+S MENU"}}) {
        SCOPED_TRACE(c.caption);
        if (c.keymap) {
            // The temporary stream closes at the end of this statement, so the text is on disk
            // before the keymap is loaded. Opening it again truncates what the previous case
            // wrote.
            std::ofstream(path) << c.keymap;
            host_keymap_load(path.c_str());
        } else {
            host_keymap_load(nullptr);
        }
        psx_savestate_menu_set_state(1, 0);
        // After the first case the menu is already open on slot 0, so setting the same state is no
        // change. This call forces the redraw that picks up the new key.
        psx_savestate_menu_note_slots_changed();
        const Shot s = shoot();
        EXPECT_TRUE(text_at(s, 432, 18, c.caption, kHelp));
    }
    std::remove(path.c_str());
    // The directory can only be removed once it is empty, so the file goes first.
    std::remove(tmpl);
}

TEST_F(SavestateFrontEnd, RowsShowThumbnailsDatesAndPlaceholders)
{
    // exists stays 0 for these slots, so the rows must get their content from the thumbnail and
    // time calls alone.
    g.thumb[4] = true;
    g.mtime[4] = 1700000000;
    g.mtime[5] = 1600000000;
    psx_savestate_menu_set_state(1, 4);
    const Shot s = shoot();
    ASSERT_EQ(s.ok, 1);
    // Selection 4 shows slots 3..5 in rows 0..2; slot 4 is row 1.
    const int y = row_top(1);
    // The 128x96 thumbnail is stretched to 136x102 by taking the nearest lower source pixel.
    // Column 7 reads source 6, column 8 reads 7, and the last column 135 reads 127; row 101 reads
    // 95.
    for (int r : {0, 1, 50, 101})
        for (int c : {0, 7, 8, 68, 135})
            EXPECT_EQ(s.at(146 + c, y + 3 + r), thumb_pixel(4, c * 128 / 136, r * 96 / 102) | 0xFF000000u)
                << c << "," << r;
    char date[32];
    time_t t = time_t(1700000000);
    struct tm local;
    // The menu shows local time, so the expected text goes through the same conversion and holds
    // in whatever time zone the test runs.
    localtime_r(&t, &local);
    strftime(date, sizeof date, "%Y-%m-%d %H:%M", &local);
    EXPECT_TRUE(text_at(s, 306, y + 42, date, kWhite));
    // Slot 3 (row 0): no thumbnail, no file.
    EXPECT_EQ(s.at(146, row_top(0) + 3), kEmptyFrame);
    EXPECT_EQ(s.at(150, row_top(0) + 10), kEmptyFill);
    EXPECT_TRUE(text_at(s, 197, row_top(0) + 46, "NEW", kEmptyText));
    EXPECT_TRUE(text_at(s, 306, row_top(0) + 42, "NEW SLOT", kDate));
    // Slot 5 (row 2): a date without a thumbnail, unselected colour.
    t = time_t(1600000000);
    localtime_r(&t, &local);
    strftime(date, sizeof date, "%Y-%m-%d %H:%M", &local);
    EXPECT_TRUE(text_at(s, 306, row_top(2) + 42, date, kDate));
}

TEST_F(SavestateFrontEnd, HeaderFooterAndLegend)
{
    psx_savestate_menu_set_state(1, 0);
    const Shot s = shoot();
    ASSERT_EQ(s.ok, 1);
    // Samples the rows on both sides of each border: the header covers 0 to 45, the background 46
    // to 409 and the footer 410 to 479.
    EXPECT_EQ(s.at(0, 0), kBand);
    EXPECT_EQ(s.at(639, 45), kBand);
    EXPECT_EQ(s.at(0, 46), kBackground);
    EXPECT_EQ(s.at(639, 409), kBackground);
    EXPECT_EQ(s.at(0, 410), kBand);
    EXPECT_EQ(s.at(639, 479), kBand);
    EXPECT_TRUE(text_at(s, 24, 14, "SAVE STATES", kAccent, 2));
    // Each word starts 24 pixels right of its symbol, whose left edges are 32, 132, 230 and 328.
    for (const auto& [x, word] : {std::pair{56, "SLOT"}, {156, "LOAD"}, {254, "SAVE"}, {352, "BACK"}})
        EXPECT_TRUE(text_at(s, x, 428, word, kLabel));
    EXPECT_TRUE(text_at(s, 32, 454, "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK", kHelp));
    // The pad symbols: the d-pad's centre and arm ends, the cross's corners, the square's outline,
    // the circle's ring around a hollow centre.
    EXPECT_EQ(s.at(32 + 9, 433), 0xFFD7DCE6u);
    EXPECT_EQ(s.at(32 + 2, 431), 0xFFD7DCE6u);
    EXPECT_EQ(s.at(32 + 9, 426), 0xFFD7DCE6u);
    // The clear corner tells the d-pad's plus shape from a filled square.
    EXPECT_EQ(s.at(32 + 2, 426), kBand);
    EXPECT_EQ(s.at(132 + 3, 427), 0xFF5FA8FFu);
    EXPECT_EQ(s.at(132 + 15, 427), 0xFF5FA8FFu);
    EXPECT_EQ(s.at(132 + 15, 438), 0xFF5FA8FFu);
    EXPECT_EQ(s.at(230 + 3, 427), 0xFFFF7EB6u);
    EXPECT_EQ(s.at(230 + 15, 439), 0xFFFF7EB6u);
    EXPECT_EQ(s.at(230 + 9, 433), kBand);
    EXPECT_EQ(s.at(328 + 9 + 7, 433), 0xFFFF6B6Bu);
    EXPECT_EQ(s.at(328 + 9, 433), kBand);
    EXPECT_EQ(s.at(328 + 9, 433 - 8), 0xFFFF6B6Bu);
}

TEST_F(SavestateFrontEnd, ImageIsDrawnOnlyAfterAChange)
{
    // SetUp left the menu closed, so there must be no image and nothing to present.
    Shot s = shoot();
    EXPECT_EQ(s.ok, 0);
    EXPECT_EQ(s.px, nullptr);
    EXPECT_EQ(s.w, 0);
    EXPECT_EQ(psx_savestate_menu_needs_present(), 0);

    psx_savestate_menu_set_state(1, 2);
    EXPECT_EQ(psx_savestate_menu_needs_present(), 1);
    s = shoot();
    EXPECT_EQ(s.ok, 1);
    EXPECT_EQ(s.w, 640);
    EXPECT_EQ(s.h, 480);
    // One drawing reads all twelve thumbnails, not just the three on screen, so every redraw adds
    // 12 to the count.
    EXPECT_EQ(g.thumb_reads, 12);
    shoot();
    psx_savestate_menu_set_state(1, 2);  // no change
    shoot();
    EXPECT_EQ(g.thumb_reads, 12);
    // A save made while the menu is open shows at the next drawing.
    g.thumb[2] = true;
    psx_savestate_menu_note_slots_changed();
    s = shoot();
    EXPECT_EQ(g.thumb_reads, 24);
    // Selection 2 shows slots 1 to 3, which puts slot 2 in row 1.
    EXPECT_EQ(s.at(146, row_top(1) + 3), thumb_pixel(2, 0, 0) | 0xFF000000u);
    psx_savestate_menu_set_state(1, 3);
    shoot();
    // Moving the selection counts as a change and reads the twelve again, although no slot has
    // changed.
    EXPECT_EQ(g.thumb_reads, 36);
    psx_savestate_menu_set_state(0, 3);
    EXPECT_EQ(shoot().ok, 0);
    EXPECT_EQ(g.thumb_reads, 36);
}

// Writes a picture to look at and checks only that an image exists. Slots 0 to 2 are dated a day
// apart, and slot 2 has no thumbnail, so the placeholder appears as well.
TEST_F(SavestateFrontEnd, ImageForReview)
{
    for (int slot : {0, 1, 2})
        g.mtime[slot] = 1700000000 + slot * 86400;
    g.thumb[0] = g.thumb[1] = true;
    psx_savestate_menu_set_state(1, 1);
    const Shot s = shoot();
    ASSERT_EQ(s.ok, 1);
    write_argb_png("savestate_menu_640x480.png", s.px, s.w, s.h);
}

TEST_F(SavestateFrontEnd, SubmitTurnsTheChoiceIntoARequest)
{
    struct Case {
        const char* name;
        int save, blocked, supported, netplay, host, exists, accept;
        std::vector<std::string> calls;
        std::string message;
        int ms;
        bool closes;
    };
    const std::string unavailable = "Save states are unavailable in this game mode";
    const std::string host_only = "Save states are host-only in netplay";
    // Requests use slot 3 and messages count from one, hence "Slot 4". The order of the checks
    // shows in the overlaps: a blocked title wins over the host-only rule, and a guest's load
    // resets the mouse and arms the guard before it is refused, while a load of an empty slot does
    // neither.
    const std::vector<Case> cases = {
        {"save", 1, 0, 1, 0, 0, 0, 1, {"save 3"}, "", 0, true},
        {"save refused", 1, 0, 1, 0, 0, 0, 0, {"save 3"}, "", 0, false},
        {"load", 0, 0, 1, 0, 0, 1, 1, {"mouse", "guard", "load 3"}, "", 0, true},
        {"load refused", 0, 0, 1, 0, 0, 1, 0, {"mouse", "guard", "load 3"}, "", 0, false},
        {"load of an empty slot", 0, 0, 1, 0, 0, 0, 1, {}, "Slot 4 is empty", 1200, false},
        {"blocked title", 1, 1, 1, 0, 0, 1, 1, {}, unavailable, 1800, false},
        {"profile without savestates", 0, 0, 0, 0, 0, 1, 1, {}, unavailable, 1800, false},
        {"blocked before host-only", 1, 1, 1, 1, 0, 1, 1, {}, unavailable, 1800, false},
        {"netplay guest save", 1, 0, 1, 1, 0, 1, 1, {}, host_only, 1500, false},
        {"netplay guest load", 0, 0, 1, 1, 0, 1, 1, {"mouse", "guard"}, host_only, 1500, false},
        {"netplay host save", 1, 0, 1, 1, 1, 1, 1, {"netplay save 3"}, "", 0, true},
        {"netplay host load", 0, 0, 1, 1, 1, 1, 1, {"mouse", "guard", "netplay load 3"}, "", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g = Fake{};
        g.blocked = c.blocked;
        g.supported = c.supported;
        g.netplay = c.netplay;
        g.host = c.host;
        g.exists[3] = c.exists;
        g.accept = c.accept;
        // Opened again for each case, since an accepted request closes the menu.
        open_menu(3);
        savestate_menu_submit(c.save);
        EXPECT_EQ(g.calls, c.calls);
        if (c.message.empty()) {
            EXPECT_TRUE(g.osd.empty());
        } else {
            ASSERT_EQ(g.osd.size(), 1u);
            EXPECT_EQ(g.osd[0].first, c.message);
            EXPECT_EQ(g.osd[0].second, c.ms);
        }
        // The menu closes only when the request was accepted. A refusal or a message leaves it
        // open, and the flag and the drawn menu must agree.
        EXPECT_EQ(savestate_menu_open, !c.closes);
        EXPECT_EQ(psx_savestate_menu_needs_present(), c.closes ? 0 : 1);
    }
}

// A run whose save states have no place yet: the menu says so, and save and load say so too
// instead of calling the slot empty.
TEST_F(SavestateFrontEnd, UnconfiguredSaveStatesSayTheyAreNotAvailable)
{
    const char* notice = "SAVE STATES ARE NOT AVAILABLE YET";
    for (int configured : {1, 0}) {
        SCOPED_TRACE(configured);
        g = Fake{};
        g.configured = configured;
        // Closing first makes the reopening a change whatever state the previous pass left, so the
        // image is drawn with the new configured answer.
        psx_savestate_menu_set_state(0, 0);
        psx_savestate_menu_set_state(1, 0);
        const Shot s = shoot();
        ASSERT_EQ(s.ok, 1);
        EXPECT_EQ(bool(text_at(s, 200, 42, notice, kAccent)), !configured);
        for (int save : {0, 1}) {
            g.osd.clear();
            g.calls.clear();
            open_menu(3);
            savestate_menu_submit(save);
            if (configured) {
                // With a place configured, the save is requested, but slot 3 has no file, so the
                // load stops before making any call.
                EXPECT_EQ(g.calls.size(), save ? 1u : 0u);
                continue;
            }
            EXPECT_TRUE(g.calls.empty());
            ASSERT_EQ(g.osd.size(), 1u);
            EXPECT_EQ(g.osd[0].first, "Save states are not available yet");
            EXPECT_TRUE(savestate_menu_open) << "the menu stays to show it";
        }
    }
}

TEST_F(SavestateFrontEnd, NotificationsShowTheOutcome)
{
    psx_savestate_menu_set_state(1, 0);
    shoot();
    const int reads = g.thumb_reads;
    // The arguments are load or save, the slot counted from zero, and success: 0, 2, 1 is a
    // finished save and reads "Saved slot 3".
    psx_frontend_on_savestate_notify(0, 2, 1);
    EXPECT_EQ(g.calls, std::vector<std::string>{"slots changed"});
    shoot();
    EXPECT_EQ(g.thumb_reads, reads + 12);  // the saved slot is read again
    g.calls.clear();
    psx_frontend_on_savestate_notify(1, 11, 1);
    EXPECT_EQ(g.calls, (std::vector<std::string>{"mouse", "guard"}));
    g.calls.clear();
    psx_frontend_on_savestate_notify(1, 0, 0);
    psx_frontend_on_savestate_notify(0, 4, 0);
    // A failed save or load only shows its message: no redraw, no mouse reset and no input guard.
    EXPECT_TRUE(g.calls.empty());
    // A refusal shows the given reason unchanged and for longer, 3000 ms instead of 2000; the slot
    // number does not appear in it.
    psx_frontend_on_savestate_refused(1, 3, "savestate: not configured");
    psx_frontend_on_savestate_refused(0, 3, nullptr);
    const std::vector<std::pair<std::string, int>> want = {{"Saved slot 3", 2000},
                                                           {"Loaded slot 12", 2000},
                                                           {"Load failed slot 1", 2000},
                                                           {"Save failed slot 5", 2000},
                                                           {"savestate: not configured", 3000},
                                                           {"(null)", 3000}};
    EXPECT_EQ(g.osd, want);
}

TEST_F(SavestateFrontEnd, LoadResetsTheHostInOrder)
{
    for (int d24 : {0, 1}) {
        SCOPED_TRACE(d24);
        g.calls.clear();
        g.d24 = d24;
        // Cleared first, so the check below proves that the load itself set it.
        g_audio_cycle_resync = 0;
        psx_frontend_on_savestate_loaded();
        // std::to_string prints a double with six decimals, hence "dynres 2.000000".
        const std::vector<std::string> want = {"projection", "mouse", "mods", "dynres 2.000000", "host frame", "fps",
                                               "gpu d24", std::string("host d24 ") + (d24 ? "1" : "0"), "gl restage",
                                               "vk restage", "invalidate"};
        // Only the first eleven calls are compared, because the post-load probe can add calls
        // after "invalidate". The size check keeps the iterator below from running past the end.
        ASSERT_GE(g.calls.size(), want.size());
        EXPECT_EQ(std::vector<std::string>(g.calls.begin(), g.calls.begin() + long(want.size())), want);
        EXPECT_EQ(g_audio_cycle_resync, 1);
    }
}

// PSX_POST_LOAD_PROBE is read once per process, so each answer gets a process of its own.
void load_with_probe(const char* value, const std::vector<std::string>& tail, int diag)
{
    setenv("PSX_POST_LOAD_PROBE", value, 1);
    g = Fake{};
    // Starts the flag at the opposite of the expected value, so a load that left it alone fails in
    // both directions.
    g_plp_cycle_diag = 1 - diag;
    psx_frontend_on_savestate_loaded();
    const std::vector<std::string> got(g.calls.end() - long(tail.size()), g.calls.end());
    // This runs in a child process, so the result goes back to the parent as the exit code.
    std::exit(got == tail && g_plp_cycle_diag == diag ? 0 : 1);
}

TEST_F(SavestateFrontEnd, LoadArmsThePostLoadProbeOnlyWhenAsked)
{
    // The threadsafe style runs the test binary afresh for each child. A plain fork would inherit
    // an answer already read by an earlier load.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The last argument is a pattern matched against the child's stderr, so the literal
    // parentheses are escaped.
    EXPECT_EXIT(load_with_probe("1", {"invalidate", "probe 300", "present probe"}, 1), ::testing::ExitedWithCode(0),
                "savestate: post_load_probe armed \\(300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on\\)");
    EXPECT_EXIT(load_with_probe("0", {"invalidate", "probe 0"}, 0), ::testing::ExitedWithCode(0), "");
    // Only "1" arms the probe; "yes" acts like "0".
    EXPECT_EXIT(load_with_probe("yes", {"invalidate", "probe 0"}, 0), ::testing::ExitedWithCode(0), "");
}

TEST_F(SavestateFrontEnd, SnapshotLoadRestartsMediaPresentation)
{
    struct Case {
        int d24, mdec, fmv, xa;
        const char* host;
    };
    // The first digit says that media is active, the second that the picture was 24-bit. Depth 24
    // or recent MDEC work sets both, while a pending FMV or a running XA stream sets only the
    // first.
    for (const Case& c : {Case{0, 0, 0, 0, "host rb 00"}, Case{1, 0, 0, 0, "host rb 11"}, Case{0, 1, 0, 0, "host rb 11"},
                          Case{0, 0, 1, 0, "host rb 10"}, Case{0, 0, 0, 1, "host rb 10"}}) {
        SCOPED_TRACE(c.host);
        g = Fake{};
        g.d24 = c.d24;
        g.mdec = c.mdec;
        g.fmv = c.fmv;
        g.xa = c.xa;
        g_audio_cycle_resync = 0;
        psx_frontend_on_rb_snap_loaded();
        // The whole list is compared here, so the mouse, projection and mod resets of a full load
        // must not happen for a snapshot.
        EXPECT_EQ(g.calls, (std::vector<std::string>{c.host, "gl restage", "vk restage", "invalidate", "netplay pad"}));
        EXPECT_EQ(g_audio_cycle_resync, 1);
    }
}

}  // namespace
