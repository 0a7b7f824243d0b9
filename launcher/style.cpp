// The launcher's fonts and Dear ImGui style from its theme, rebuilt whenever the UI scale changes.
#include <imgui.h>
#include <imgui_impl_opengl3.h>

#include <cstdio>
#include <cstring>

#include "input/runtime_ui.h"
#include "launcher/emoji.h"
#include "launcher/emoji_sprites.h"
#include "launcher/imgui_compat.h"
#include "launcher/launcher_ui.h"
#include "psx/host_fs.h"

namespace {

// Rebuilds the font atlas in a fixed order: clear, add the fonts, reserve a rectangle per rendered
// emoji sprite, build, copy the sprite pixels in, recreate the OpenGL texture, then replace the
// whole ImGui style. The sprites in g_emoji_sprites carry state between the steps:
// rerender_sprites fills their pixels, apply_scale stores the index of their rectangle, and
// place_sprites reads both. An ImGui context and its OpenGL backend must be up first, and the call
// belongs between frames, since ImGui locks the atlas during one.
const ImWchar kRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0};
const ImWchar kSymbolRanges[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x2300, 0x23FF, 0x2460, 0x24FF, 0x25A0,
                                 0x25FF, 0x2600, 0x26FF, 0x2700, 0x27BF, 0x2B00, 0x2BFF, 0};

bool s_logged = false;

// Renders every sprite again at px pixels, within the byte budget; later ones stay without a picture.
void rerender_sprites(int px)
{
    g_emoji_px = px;
    g_emoji_sprite_bytes = 0;
    for (EmojiSprite& s : g_emoji_sprites) {
        s.rendered = false;
        s.pixels.clear();
        s.pixels.shrink_to_fit();
        // Continuing instead of breaking lets the remaining sprites still drop their old pixels
        // and flag. The test precedes the render, so the sprite that crosses the limit is kept and
        // the ones after it are skipped.
        if (g_emoji_sprite_bytes > kEmojiMaxBytes)
            continue;
        RecompEmojiImage img{};
        if (!recomp_emoji_render(s.sequence.data(), s.sequence.size(), px, &img))
            continue;
        s.width = img.width;
        s.height = img.height;
        s.pixels.assign(img.pixels, img.pixels + size_t(img.width) * size_t(img.height) * 4);
        s.rendered = true;
        recomp_emoji_free(&img);
        g_emoji_sprite_bytes += s.pixels.size();
    }
}

// Copies the sprites into their reserved atlas rectangles and marks their glyphs as colour glyphs,
// which ImGui then draws untinted.
void place_sprites(ImFontAtlas* atlas, ImFont* font)
{
    bool any = false;
    for (const EmojiSprite& s : g_emoji_sprites)
        any = any || (s.rendered && s.atlas_glyph >= 0);
    if (!any)
        return;
    unsigned char* tex = nullptr;
    int tw = 0, th = 0;
    // ImGui keeps this RGBA32 copy and the OpenGL backend uploads the same buffer later, so pixels
    // written here reach the texture.
    atlas->GetTexDataAsRGBA32(&tex, &tw, &th);
    if (!tex)
        return;
    for (const EmojiSprite& s : g_emoji_sprites) {
        if (!s.rendered || s.atlas_glyph < 0)
            continue;
        const ImFontAtlasCustomRect* r = atlas->GetCustomRectByIndex(s.atlas_glyph);
        if (!r || !r->IsPacked())
            continue;
        const int rows = s.height < r->Height ? s.height : r->Height;
        const int cols = s.width < r->Width ? s.width : r->Width;
        // Atlas rows are tw pixels apart, sprite rows s.width: with tw 512 and a rectangle at X
        // 10, Y 5, row 2 starts at pixel 7 * 512 + 10 = 3594, byte 14376.
        for (int y = 0; y < rows; ++y)
            std::memcpy(tex + (size_t(r->Y + y) * size_t(tw) + r->X) * 4, &s.pixels[size_t(y) * size_t(s.width) * 4],
                        size_t(cols) * 4);
        if (font)
            if (ImFontGlyph* g = const_cast<ImFontGlyph*>(font->FindGlyphNoFallback(ImWchar(s.code_point))))
                g->Colored = 1;
    }
}

bool readable(const char* path) { return path && path[0] && host_fs_is_regular(path); }

ImVec4 col(const LauncherTheme& t, int index)
{
    // Indexes the theme's colours as an array that starts at bg, so they must stay contiguous and
    // in order; moving one shifts the colours picked in apply_scale.
    const LauncherThemeColor& c = (&t.bg)[index];
    return ImVec4(c.r, c.g, c.b, c.a);
}

ImFontConfig config(bool merge, bool snap)
{
    ImFontConfig cfg;
    cfg.OversampleH = 2;
    cfg.OversampleV = 2;
    cfg.MergeMode = merge;
    cfg.PixelSnapH = snap;
    return cfg;
}

}  // namespace

ImFont* g_emoji_font = nullptr;

void apply_scale(const LauncherTheme& theme, float scale, const char* main_font, const char* japanese_font,
                 const char* symbol_font, const char* emoji_font)
{
    ImGuiIO& io = ImGui::GetIO();
    // Clearing frees the fonts and rectangles, so older ImFont pointers and atlas_glyph values are
    // dead until they are set again below.
    io.Fonts->Clear();
    const float size = theme.font_size;
    // With font_size 18 and scale 1.5, glyphs are rasterised at 27 and FontGlobalScale becomes
    // 0.667, so text still measures 18. A scale of zero or less counts as 1.
    const float density = scale > 0.0f ? scale : 1.0f;
    // 1.86 has no rasteriser density: glyphs are rasterised at size x density and drawn scaled back.
    const float raster = size * density;
    ImFont* main = nullptr;
    if (readable(main_font)) {
        ImFontConfig cfg = config(false, false);
        main = io.Fonts->AddFontFromFileTTF(main_font, raster, &cfg, kRanges);
    }
    // The merged fonts need a base, so ImGui's built-in font steps in when the file is absent or
    // fails to load. Where two fonts share a code point, the one added first keeps it.
    if (!main) {
        ImFontConfig cfg = config(false, false);
        cfg.SizePixels = raster;
        main = io.Fonts->AddFontDefault(&cfg);
    }
    if (readable(japanese_font)) {
        ImFontConfig cfg = config(true, false);
        io.Fonts->AddFontFromFileTTF(japanese_font, raster, &cfg, io.Fonts->GetGlyphRangesJapanese());
    }
    if (readable(symbol_font)) {
        ImFontConfig cfg = config(true, true);
        io.Fonts->AddFontFromFileTTF(symbol_font, raster, &cfg, kSymbolRanges);
    }
    // The emoji font's ranges lie above U+FFFF, which the packaged 16-bit ImWchar cannot hold.
    (void)emoji_font;
    g_emoji_font = main;
    io.FontGlobalScale = 1.0f / density;

    // Sprites are rasterised at the same density as the fonts and drawn scaled back with them.
    const int px = int(raster + 0.5f);
    // Pictures are rendered again only when the rounded size changes: 27.0 and 27.3 both give 27,
    // and the old pixels are reused.
    if (px != g_emoji_px)
        rerender_sprites(px);
    for (EmojiSprite& s : g_emoji_sprites) {
        s.atlas_glyph = -1;
        // The advance leaves one pixel after the picture and the offset centres it: raster 27 and
        // height 23 give 2 pixels above.
        if (main && s.rendered)
            s.atlas_glyph = io.Fonts->AddCustomRectFontGlyph(main, ImWchar(s.code_point), s.width, s.height,
                                                              float(s.width + 1),
                                                              ImVec2(0.0f, (raster - float(s.height)) / 2.0f));
    }
    // Building packs the rectangles and creates their glyphs, so the reservations come before it
    // and place_sprites after; the texture is uploaded last to include the sprites.
    io.Fonts->Build();
    place_sprites(io.Fonts, main);
    g_emoji_atlas_dirty = false;
    if (!s_logged) {
        s_logged = true;
        std::fprintf(stderr, "[rui] color emoji backend: %s; flags: %s\n", recomp_emoji_backend_name(),
                     recomp_emoji_flags_available() ? "bundled sheet" : "provider");
    }
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();

    // Starting from a fresh style gives the values not set here ImGui's dark defaults instead of
    // leftovers from an earlier theme.
    ImGuiStyle style;
    ImGui::StyleColorsDark(&style);
    style.WindowRounding = theme.radius_l;
    style.ChildRounding = theme.radius_l;
    style.FrameRounding = theme.radius_s;
    style.GrabRounding = theme.radius_s;
    style.WindowPadding = ImVec2(theme.space_l, theme.space_l);
    style.FramePadding = ImVec2(theme.space_m, theme.space_s);
    style.ItemSpacing = ImVec2(theme.space_m, theme.space_s);
    style.ChildBorderSize = 1.0f;
    style.FrameBorderSize = 1.0f;
    ImVec4* c = style.Colors;
    c[ImGuiCol_WindowBg] = col(theme, 0);
    c[ImGuiCol_ChildBg] = c[ImGuiCol_PopupBg] = c[ImGuiCol_ScrollbarBg] = col(theme, 2);
    c[ImGuiCol_FrameBg] = c[ImGuiCol_Button] = col(theme, 4);
    c[ImGuiCol_FrameBgHovered] = c[ImGuiCol_FrameBgActive] = c[ImGuiCol_ButtonHovered] = c[ImGuiCol_Header] =
        c[ImGuiCol_HeaderHovered] = c[ImGuiCol_ScrollbarGrabHovered] = col(theme, 5);
    c[ImGuiCol_Border] = c[ImGuiCol_Separator] = c[ImGuiCol_ScrollbarGrab] = col(theme, 6);
    c[ImGuiCol_ButtonActive] = c[ImGuiCol_HeaderActive] = c[ImGuiCol_CheckMark] = col(theme, 7);
    c[ImGuiCol_Text] = col(theme, 11);
    c[ImGuiCol_TextDisabled] = col(theme, 12);
    c[launcher_imgui::kColNavCursor] = col(theme, 15);
    ImGui::GetStyle() = style;
}
