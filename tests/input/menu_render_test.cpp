// The software menu renderer: layout at 640x480, dim and toast rules, text rules, theme lookup.
// Writes PNGs of the drawn images into the build tree for a person to look at.
#include "input/runtime_ui.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "png_out.h"

namespace {

int get_value(void*, const RecompRuntimeUiItem*, int* out)
{
    *out = 3;
    return 1;
}

struct Image {
    int w, h;
    std::vector<uint32_t> px;
    Image(int w_, int h_, uint32_t fill) : w(w_), h(h_), px((size_t)w_ * (size_t)h_, fill) {}
    uint32_t at(int x, int y) const { return px[(size_t)y * (size_t)w + (size_t)x]; }
    void render(RecompRuntimeUi* ui) { recomp_runtime_ui_render_argb8888(ui, px.data(), w, h, w * 4); }
    void save(const char* name) const { write_argb_png(name, px.data(), w, h); }
};

uint32_t argb(const LauncherThemeColor& c)
{
    return 0xFF000000u | (uint32_t)(int)(c.r * 255.f) << 16 | (uint32_t)(int)(c.g * 255.f) << 8 |
           (uint32_t)(int)(c.b * 255.f);
}

struct Menu {
    std::vector<std::string> ids;
    std::vector<RecompRuntimeUiItem> items;
    RecompRuntimeUi* ui = nullptr;
    explicit Menu(int rows, const char* system = "psx")
    {
        ids.reserve((size_t)rows);
        for (int i = 0; i < rows; ++i) {
            ids.push_back("Row " + std::to_string(i));
            RecompRuntimeUiItem it{};
            it.id = ids.back().c_str();
            it.path = i < 2 ? "Display" : "System";
            it.title = it.id;
            it.help = i == 3 ? nullptr : "Help line of the row.";
            it.kind = RECOMP_RUNTIME_UI_RANGE;
            it.min = 0;
            it.max = 10;
            items.push_back(it);
        }
        RecompRuntimeUiDesc d{};
        d.title = "Game menu";
        d.subtitle = "Velmora";
        d.items = items.data();
        d.item_count = items.size();
        d.get = get_value;
        d.system = system;
        ui = recomp_runtime_ui_create(&d);
    }
    ~Menu() { recomp_runtime_ui_destroy(ui); }
};

TEST(MenuRender, LayoutAt640x480)
{
    Menu m(17);
    ASSERT_NE(m.ui, nullptr);
    ASSERT_EQ(recomp_runtime_ui_open_section(m.ui, "System"), 1);
    m.ui->selected = 14;  // row 14 of 15: the list scrolls so it sits on the last of 11 lines
    LauncherTheme th;
    launcher_theme_by_name(&th, "psx");
    Image img(640, 480, 0xFF808080u);
    img.render(m.ui);
    img.save("menu_render_640x480.png");

    // Panel: x 76, 488 wide, y 12, 456 high, outlined at thickness 2.
    EXPECT_EQ(img.at(76, 12), argb(th.highlight));
    EXPECT_EQ(img.at(77, 13), argb(th.highlight));
    EXPECT_EQ(img.at(563, 467), argb(th.highlight));
    EXPECT_NE(img.at(75, 12), argb(th.highlight));
    EXPECT_NE(img.at(564, 12), argb(th.highlight));
    EXPECT_NE(img.at(78, 200), argb(th.highlight));
    // Dim 150/255 gives a = 130: 128 * 125 / 255 = 62.
    EXPECT_EQ(img.at(10, 10), 0xFF3E3E3Eu);
    // Selected bar on the 11th line: y = 76 + 30 * 10 - 6, from x 84, 472 wide.
    uint32_t bar = argb(th.frame_hover);
    EXPECT_EQ(img.at(84, 370), bar);
    EXPECT_EQ(img.at(84 + 471, 399), bar);
    EXPECT_NE(img.at(84, 369), bar);
    EXPECT_NE(img.at(84, 400), bar);
    EXPECT_NE(img.at(83, 370), bar);
    // Rules under the heading (y 60) and above the footer (y 404).
    EXPECT_EQ(img.at(92, 60), argb(th.border));
    EXPECT_EQ(img.at(92, 404), argb(th.border));

    // The first row at y 76 without scrolling: its bar starts at y 70.
    m.ui->selected = 0;
    Image top(640, 480, 0xFF000000u);
    top.render(m.ui);
    EXPECT_EQ(top.at(84, 70), bar);
    EXPECT_NE(top.at(84, 69), bar);
}

TEST(MenuRender, DimPassAndScale)
{
    Menu m(3);
    recomp_runtime_ui_open(m.ui);
    // The strongest dim the formula allows: a = trunc(1.0 * 130 / 0.5882353) = 220 in float.
    recomp_runtime_ui_set_backdrop(m.ui, 1.f, 1.f);
    Image dark(640, 480, 0x00FFFFFFu);
    dark.render(m.ui);
    EXPECT_EQ(dark.at(0, 0), 0xFF232323u);
    recomp_runtime_ui_set_backdrop(m.ui, 0.f, 1.f);
    Image keep(640, 480, 0x00123456u);
    keep.render(m.ui);
    EXPECT_EQ(keep.at(0, 0), 0xFF123456u);

    // Height 223 draws at scale 1; a 200-wide buffer makes the panel W - 12 wide at x 6.
    LauncherTheme th;
    launcher_theme_by_name(&th, "psx");
    Image small(200, 223, 0xFF000000u);
    small.render(m.ui);
    EXPECT_EQ(small.at(6, 6), argb(th.highlight));
    EXPECT_EQ(small.at(193, 216), argb(th.highlight));
    EXPECT_NE(small.at(7, 7), argb(th.highlight));

    // Bad buffers draw nothing.
    Image none(16, 16, 0x11111111u);
    recomp_runtime_ui_render_argb8888(m.ui, none.px.data(), 16, 16, 60);
    recomp_runtime_ui_render_argb8888(m.ui, none.px.data(), 0, 16, 64);
    EXPECT_EQ(none.at(0, 0), 0x11111111u);
}

// The toast alone (menu closed) as a buffer, for comparing how texts draw.
Image toast_image(RecompRuntimeUi* ui, const char* title, const char* body)
{
    recomp_runtime_ui_set_toast(ui, title, body);
    Image img(640, 480, 0xFF000000u);
    img.render(ui);
    return img;
}

// Height of the toast box: the run of outline pixels down its left edge from y 4s (s = 2).
int toast_height(const Image& img, uint32_t outline)
{
    int x = 0;
    while (x < img.w && img.at(x, 10) != outline) ++x;
    int h = 0;
    while (x < img.w && 8 + h < img.h && img.at(x, 8 + h) == outline) ++h;
    return h;
}

TEST(MenuRender, ToastLinesAndTextRules)
{
    Menu m(1);
    LauncherTheme th;
    launcher_theme_by_name(&th, "psx");
    std::string twelve;
    for (int i = 0; i < 12; ++i) twelve += "LINE " + std::to_string(i) + (i < 11 ? "\n" : "");
    // Box height 6s + 9s * lines: 8 lines at most, the title counting as one.
    EXPECT_EQ(toast_height(toast_image(m.ui, "", twelve.c_str()), argb(th.highlight)), 12 + 18 * 8);
    Image titled = toast_image(m.ui, "Saved", twelve.c_str());
    titled.save("menu_render_toast.png");
    EXPECT_EQ(toast_height(titled, argb(th.highlight)), 12 + 18 * 8);
    EXPECT_EQ(toast_height(toast_image(m.ui, "", "ONE\n"), argb(th.highlight)), 12 + 18);  // trailing newline
    EXPECT_EQ(toast_height(toast_image(m.ui, "", "ONE\n\nTHREE"), argb(th.highlight)), 12 + 18 * 3);

    EXPECT_EQ(toast_image(m.ui, "", "abc xyz").px, toast_image(m.ui, "", "ABC XYZ").px);
    EXPECT_EQ(toast_image(m.ui, "", "A\xC3\xA9" "B").px, toast_image(m.ui, "", "AB").px);
    EXPECT_EQ(toast_image(m.ui, "", "\t").px, toast_image(m.ui, "", "\"").px);
    EXPECT_NE(toast_image(m.ui, "", "?").px, toast_image(m.ui, "", "\"").px);
}

TEST(MenuRender, LongTitleCutsAtLastWholeGlyphAndStatusCountsDown)
{
    Menu m(2);
    std::string title(100, 'W');
    m.ui->desc.title = title.c_str();
    m.ui->desc.subtitle = nullptr;
    recomp_runtime_ui_open(m.ui);
    recomp_runtime_ui_set_status(m.ui, "Saved");
    LauncherTheme th;
    launcher_theme_by_name(&th, "psx");
    Image img(640, 480, 0xFF000000u);
    img.render(m.ui);
    EXPECT_EQ(m.ui->status_frames, 179u);
    // R = 76 + 488 - 16 = 548; glyphs start at 92 every 12 px, so the last whole one starts at 536.
    bool lit_536 = false, lit_548 = false;
    for (int y = 28; y < 42; ++y)
        for (int x = 536; x < 546; ++x) lit_536 |= img.at(x, y) == argb(th.highlight);
    for (int y = 28; y < 42; ++y)
        for (int x = 548; x < 556; ++x) lit_548 |= img.at(x, y) == argb(th.highlight);
    EXPECT_TRUE(lit_536);
    EXPECT_FALSE(lit_548);

    // The status line is right-aligned at R; one wider than the panel starts at the left margin
    // x 92 (its first glyph, 'C', lights column 92) and nothing of it lies left of the panel.
    const auto status_lit = [&](int x0, int x1) {
        bool lit = false;
        for (int y = 480 - 36; y < 480 - 36 + 14; ++y)
            for (int x = x0; x < x1; ++x) lit |= img.at(x, y) == argb(th.highlight);
        return lit;
    };
    EXPECT_TRUE(status_lit(548 - 12, 548));  // "Saved" ends at R
    EXPECT_FALSE(status_lit(92, 536 - 4 * 12));
    recomp_runtime_ui_set_status(m.ui, "Could not open that disc. Check its image files and try again.");
    Image wide(640, 480, 0xFF000000u);
    wide.render(m.ui);
    bool left_of_panel = false, first_column = false;
    for (int y = 480 - 36; y < 480 - 36 + 14; ++y) {
        for (int x = 0; x < 76; ++x) left_of_panel |= wide.at(x, y) == argb(th.highlight);
        first_column |= wide.at(92, y) == argb(th.highlight);
    }
    EXPECT_FALSE(left_of_panel);
    EXPECT_TRUE(first_column);
}

TEST(MenuRender, ThemeLookup)
{
    struct Case {
        const char* name;
        const char* same_as;
    } cases[] = {{"PSX", "psx"}, {"ps", "psx"},  {"N64", "n64"},   {"nX4", nullptr}, {"snes", nullptr},
                 {"gbx", "gb"},  {"GB", "gb"},   {"gen", "genesis"}, {"gbA", "gba"}, {"gbc", "gbc"},
                 {"nds", "nds"}, {"nes", "nes"}, {nullptr, nullptr}, {"p", nullptr}};
    LauncherTheme def;
    launcher_theme_by_name(&def, "default");
    for (const Case& c : cases) {
        LauncherTheme got, want;
        launcher_theme_by_name(&got, c.name);
        launcher_theme_by_name(&want, c.same_as ? c.same_as : "default");
        EXPECT_EQ(memcmp(&got, &want, sizeof got), 0) << (c.name ? c.name : "(null)");
    }
    LauncherTheme psx, nes;
    launcher_theme_by_name(&psx, "psx");
    launcher_theme_by_name(&nes, "nes");
    EXPECT_EQ(argb(psx.accent), 0xFF2D7CFFu);  // trunc(.18 * 255), trunc(.49 * 255), 255
    EXPECT_EQ(def.scanlines, 1);
    EXPECT_EQ(psx.scanlines, 0);
    EXPECT_EQ(nes.scanlines, 1);
    EXPECT_NE(memcmp(&psx, &def, sizeof psx), 0);
    EXPECT_EQ(psx.row_height, 44.f);
    EXPECT_EQ(psx.shadow.a, .18f);
}

}  // namespace
