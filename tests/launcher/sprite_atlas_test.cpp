// The font build places emoji sprites in the atlas: a real window and GL context, flags from a
// sheet made here, the packaged ImGui with its OpenGL3 backend.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_impl_opengl3.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#include "../renderer/gl_window.h"
#include "input/runtime_ui.h"
#include "launcher/emoji.h"
#include "launcher/emoji_sprites.h"
#include "launcher/launcher_ui.h"

namespace {

namespace fs = std::filesystem;

TEST(LauncherFontBuild, EmojiSpritesBecomeUntintedGlyphsAtTheUiDensity)
{
    if (!gl_test_display_up())
        GTEST_SKIP() << "no display";
    char tmpl[] = "/tmp/velmora-sprites-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    // A sheet of 8 x 6 cells with only "DE" painted, opaque green.
    const int cw = 8, ch = 6, w = cw * 26, h = ch * 26;
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4, 0);
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            uint8_t* p = &px[(size_t(('D' - 'A') * ch + y) * size_t(w) + size_t(('E' - 'A') * cw + x)) * 4];
            p[1] = 200;
            p[3] = 255;
        }
    const std::string sheet = (dir / "flags.png").string();
    ASSERT_NE(stbi_write_png(sheet.c_str(), w, h, 4, px.data(), w * 4), 0);
    ASSERT_EQ(recomp_emoji_flags_load(sheet.c_str()), 1);

    LauncherPlatform platform{};
    ASSERT_EQ(launcher_platform_open(&platform, "sprites", 320, 240), 1);
    ImGui::CreateContext();
    ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330"));
    LauncherTheme theme{};
    launcher_theme_by_name(&theme, "PlayStation");

    // A sprite made at 18 pixels before the first build is made again at the build's 18 x 2.
    g_emoji_px = 18;
    char out[32];
    emoji_display("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", out, sizeof out);
    ASSERT_EQ(std::string(out), "\xEE\x80\x80");
    ASSERT_TRUE(g_emoji_atlas_dirty);
    apply_scale(theme, 2.0f, "", "", "", "");
    EXPECT_FALSE(g_emoji_atlas_dirty);
    ASSERT_EQ(g_emoji_sprites.size(), 1u);
    const EmojiSprite& s = g_emoji_sprites[0];
    EXPECT_EQ(g_emoji_px, int(theme.font_size * 2.0f + 0.5f));
    EXPECT_EQ(s.height, g_emoji_px);
    ASSERT_GE(s.atlas_glyph, 0);

    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    const ImFontGlyph* g = atlas->Fonts[0]->FindGlyphNoFallback(ImWchar(kEmojiFirstCodePoint));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->Colored, 1u) << "drawn without the text colour's tint";
    EXPECT_FLOAT_EQ(g->AdvanceX, float(s.width + 1));
    unsigned char* tex = nullptr;
    int tw = 0, th = 0;
    atlas->GetTexDataAsRGBA32(&tex, &tw, &th);
    const int gx = int(g->U0 * float(tw) + 0.5f) + s.width / 2, gy = int(g->V0 * float(th) + 0.5f) + s.height / 2;
    const unsigned char* texel = tex + (size_t(gy) * size_t(tw) + size_t(gx)) * 4;
    EXPECT_EQ(texel[0], 0);
    EXPECT_EQ(texel[1], 200);
    EXPECT_EQ(texel[3], 255);

    // Another build at the same size keeps the pictures; a new sprite raises the flag again.
    const uint8_t* before = s.pixels.data();
    apply_scale(theme, 2.0f, "", "", "", "");
    EXPECT_EQ(g_emoji_sprites[0].pixels.data(), before);
    EXPECT_NE(ImGui::GetIO().Fonts->Fonts[0]->FindGlyphNoFallback(ImWchar(kEmojiFirstCodePoint)), nullptr);

    ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext();
    launcher_platform_close(&platform);
    g_emoji_sprites.clear();
    g_emoji_lookup.clear();
    g_emoji_sprite_bytes = 0;
    g_emoji_px = 0;
    fs::remove_all(dir);
}

}  // namespace
