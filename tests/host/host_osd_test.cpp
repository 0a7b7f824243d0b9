/*
 * Checks the on-screen text and the volume bar in two ways: by reading their 32-bit images
 * directly, and by drawing them through an SDL software renderer and sampling the surface. The
 * overlay, volume and menu states live outside the tests, so they have to be put back between
 * them. The fixture also swaps the tick source for a counter that tests advance by hand, which
 * lets expiry be checked to the millisecond without sleeping. Pixel positions follow from 16-pixel
 * characters, a 4-pixel border and the output's scale.
 */
#include "psx/host_osd.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>

#include "host/host_services.h"
#include "psx/font8x8.h"
#include "input/savestate_menu.h"
#include "psx/host_volume.h"

namespace {

uint32_t g_now = 1000;
uint32_t test_ticks(void) { return g_now; }

class Osd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The counter outlives a test, so it goes back to its start value here; expiry tests leave
        // it advanced.
        g_now = 1000;
        host_ticks_set_source(test_ticks);
        host_osd_reset();
        host_volume_set(100);
    }
    void TearDown() override
    {
        host_osd_reset();
        // Removes the fake clock so that code running after this fixture does not read a frozen
        // time.
        host_ticks_set_source(nullptr);
    }
};

// A borrowed view of an overlay image, row by row with no padding; the tests never free px. at()
// checks no bounds and needs a non-null px.
struct Image {
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    uint32_t at(int x, int y) const { return px[y * w + x]; }
};

// Returns a null px when there is no text to show, so callers can test for an expired or cleared
// overlay.
Image text_image()
{
    Image i;
    if (!host_osd_image(&i.px, &i.w, &i.h))
        i = Image{};
    return i;
}

TEST_F(Osd, MessageLastsTwoSecondsByDefaultAndAPushRestartsIt)
{
    host_osd_push("hello", 0);
    EXPECT_EQ(host_osd_needs_present(), 1);
    g_now += 1500;
    // A zero or negative duration selects the default. This push happens at 2500, so the text
    // lasts until 4500; without the restart the first message would have ended at 3000.
    host_osd_push("world!", -3);
    g_now += 1999;
    Image i = text_image();
    ASSERT_NE(i.px, nullptr);
    // Six characters of 16 pixels plus 4 pixels of border on both sides: 104.
    EXPECT_EQ(i.w, 6 * 16 + 8);
    EXPECT_EQ(i.h, 24);
    g_now += 1;
    EXPECT_EQ(text_image().px, nullptr);
    // The expiry asks for one more present until a presenter reports it.
    EXPECT_EQ(host_osd_needs_present(), 1);
    // Asking again gives the same answer: the query does not consume the request.
    EXPECT_EQ(host_osd_needs_present(), 1);
    host_osd_present_done();
    EXPECT_EQ(host_osd_needs_present(), 0);
    // A rejected text must not request a present either, or an idle screen would be redrawn for
    // nothing.
    host_osd_push(nullptr, 100);
    host_osd_push("", 100);
    EXPECT_EQ(host_osd_needs_present(), 0);
}

TEST_F(Osd, LongTextsAreCutTo63Characters)
{
    host_osd_push(std::string(100, 'x').c_str(), 500);
    const Image i = text_image();
    EXPECT_EQ(i.w, 63 * 16 + 8);
}

TEST_F(Osd, StatusAndDiagnosticsMakeThreeLinesAndAMessageReplacesTheStatus)
{
    host_osd_set_status("60 FPS");
    EXPECT_EQ(host_osd_set_diagnostics("diag one", "two"), 1);
    EXPECT_EQ(host_osd_set_diagnostics("diag one", "two"), 0);  // unchanged
    Image i = text_image();
    // The longest line sets the width: "diag one" has 8 characters, so 136 pixels, although "60
    // FPS" has 6.
    EXPECT_EQ(i.w, 8 * 16 + 8);
    EXPECT_EQ(i.h, 3 * 16 + 8);
    // Glyph pixels are 2x2 white blocks from (4, 4); the background is dark grey.
    EXPECT_EQ(i.at(0, 0), 0xFF202020u);
    // The font table starts at the space character, 0x20. In a glyph row the lowest bit is the
    // leftmost pixel.
    const uint8_t* six = FONT8X8['6' - 0x20];
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            const uint32_t want = ((six[r] >> c) & 1) ? 0xFFFFFFFFu : 0xFF202020u;
            // Two opposite corners of each 2x2 block are sampled, which catches a glyph that is
            // drawn unscaled or shifted by one pixel.
            ASSERT_EQ(i.at(4 + 2 * c, 4 + 2 * r), want) << r << "," << c;
            ASSERT_EQ(i.at(5 + 2 * c, 5 + 2 * r), want) << r << "," << c;
        }
    host_osd_push("a much longer message", 100);
    i = text_image();
    EXPECT_EQ(i.w, 21 * 16 + 8);
    // The message expires exactly when its 100 ms have passed, not one tick later.
    g_now += 100;
    i = text_image();
    EXPECT_EQ(i.w, 8 * 16 + 8);  // the status line is back
    host_osd_set_status(nullptr);
    EXPECT_EQ(host_osd_set_diagnostics(nullptr, nullptr), 0);
    EXPECT_EQ(text_image().px, nullptr);
    // Clearing the text also needs one more present, to wipe the old overlay from the screen.
    EXPECT_EQ(host_osd_needs_present(), 1);
    host_osd_present_done();
    EXPECT_EQ(host_osd_needs_present(), 0);
}

// Counts the filled rows in the bar's middle column. Rows 4 to 235 lie inside the frame, so a full
// bar gives 232.
int white_rows(const Image& v)
{
    int rows = 0;
    for (int y = 4; y < 236; ++y)
        rows += v.at(16, y) == 0xFFFFFFFFu;
    return rows;
}

// The fill is proportional to the volume: 45 + 5 = 50 gives 232 * 50 / 100 = 116 rows. The last
// two cases go past the ends of the range and are clamped to 100 and 0.
TEST_F(Osd, VolumeBarRows)
{
    struct Case {
        int start, delta, volume, rows;
    } cases[] = {{0, 0, 0, 0}, {45, 5, 50, 116}, {100, 5, 100, 232}, {10, -20, 0, 0}};
    for (const Case& c : cases) {
        host_volume_set(c.start);
        EXPECT_EQ(host_volume_adjust(c.delta), c.volume);
        EXPECT_EQ(host_volume_get(), c.volume);
        Image v;
        ASSERT_EQ(host_osd_volume_image(&v.px, &v.w, &v.h), 1);
        ASSERT_EQ(v.w, 32);
        ASSERT_EQ(v.h, 240);
        EXPECT_EQ(white_rows(v), c.rows) << c.volume;
        if (c.rows > 0) {
            // The bar fills from the bottom: row 235 is white, and the row just above the fill is
            // not. At full volume that row is 3, part of the frame.
            EXPECT_EQ(v.at(16, 235), 0xFFFFFFFFu);
            EXPECT_NE(v.at(16, 235 - c.rows), 0xFFFFFFFFu);
        }
        // The frame is 4 pixels wide on every side.
        EXPECT_EQ(v.at(0, 100), 0xFFE0E0E0u);
        EXPECT_EQ(v.at(3, 100), 0xFFE0E0E0u);
        EXPECT_EQ(v.at(31, 100), 0xFFE0E0E0u);
        EXPECT_EQ(v.at(16, 239), 0xFFE0E0E0u);
    }
    g_now += 2000;
    // The bar expires after two seconds, and null outputs are accepted when only the visibility is
    // wanted.
    EXPECT_EQ(host_osd_volume_image(nullptr, nullptr, nullptr), 0);
}

// Needs a surface with 4 bytes per pixel. The pitch is in bytes and may include padding, so the
// row step comes from it and not from the width. Alpha is forced to opaque so that only the colour
// is compared.
uint32_t surface_pixel(SDL_Surface* s, int x, int y)
{
    return static_cast<const uint32_t*>(s->pixels)[y * (s->pitch / 4) + x] | 0xFF000000u;
}

// Overlays on a 1440-line output are drawn at scale 3 with a 24-pixel margin.
TEST_F(Osd, SoftwareDrawScalesWithTheOutput)
{
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 1920, 1440, 32, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_NE(surface, nullptr);
    SDL_Renderer* r = SDL_CreateSoftwareRenderer(surface);
    ASSERT_NE(r, nullptr);
    SDL_SetRenderDrawColor(r, 0, 0, 255, 255);
    SDL_RenderClear(r);
    host_osd_push("I", 1000);
    host_volume_set(100);
    // A zero step keeps the volume at 100, yet the bar is expected on screen.
    host_volume_adjust(0);
    host_osd_draw_sdl(r);
    // SDL may queue draw commands; the present flushes them to the surface before the pixels are
    // read.
    SDL_RenderPresent(r);
    // The text image (24 x 24) covers (24, 24) to (96, 96).
    EXPECT_EQ(surface_pixel(surface, 23, 23), 0xFF0000FFu);
    EXPECT_EQ(surface_pixel(surface, 24, 24), 0xFF202020u);
    EXPECT_EQ(surface_pixel(surface, 95, 95), 0xFF202020u);
    EXPECT_EQ(surface_pixel(surface, 96, 96), 0xFF0000FFu);
    // The bar, 96 x 720, right-aligned with the margin and centred vertically.
    const int bx = 1920 - 24 - 96, by = (1440 - 720) / 2;
    // The bar's top left corner is at x = 1920 - 24 - 96 = 1800 and y = 360. The 32 x 240 image is
    // drawn at three times its size.
    EXPECT_EQ(surface_pixel(surface, bx, by), 0xFFE0E0E0u);
    EXPECT_EQ(surface_pixel(surface, bx - 1, by), 0xFF0000FFu);
    EXPECT_EQ(surface_pixel(surface, bx + 95, by + 719), 0xFFE0E0E0u);
    EXPECT_EQ(surface_pixel(surface, bx + 48, by + 360), 0xFFFFFFFFu);
    SDL_DestroyRenderer(r);
    SDL_FreeSurface(surface);
    host_osd_reset();
}

// A message raised while a menu is open is drawn over the menu's image, not under it.
TEST_F(Osd, MessagesShowOverAnOpenMenu)
{
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 640, 480, 32, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_NE(surface, nullptr);
    SDL_Renderer* r = SDL_CreateSoftwareRenderer(surface);
    ASSERT_NE(r, nullptr);
    psx_savestate_menu_set_state(1, 0);
    const uint32_t* menu = nullptr;
    int mw = 0, mh = 0;
    ASSERT_EQ(psx_host_menu_overlay_image(&menu, &mw, &mh), 1);
    // The menu is as wide as the output, so its pixels can be compared with the surface at the
    // same coordinates.
    ASSERT_EQ(mw, 640);
    host_osd_push("Slot 1 is empty", 1000);
    SDL_RenderClear(r);
    host_osd_draw_sdl(r);
    SDL_RenderPresent(r);
    // The text image starts at the 8-pixel margin with its dark background.
    EXPECT_EQ(surface_pixel(surface, 8, 8), 0xFF202020u);
    // Shows that the previous check could not have passed on the menu's own pixel.
    EXPECT_NE(surface_pixel(surface, 8, 8), menu[8 * 640 + 8]);
    EXPECT_EQ(surface_pixel(surface, 7, 7), menu[7 * 640 + 7]) << "the menu around it";
    // The fixture does not close the menu, so an open one would carry over into later tests.
    psx_savestate_menu_set_state(0, 0);
    SDL_DestroyRenderer(r);
    SDL_FreeSurface(surface);
    host_osd_reset();
}

}  // namespace
