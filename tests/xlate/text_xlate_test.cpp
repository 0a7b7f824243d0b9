// Translation tables and their application: hex and hash rules, the code conversion, the loader
// on real folders, the RAM passes, argument redirects and VRAM glyph patches.
#include "core_session.h"
#include "psx/cpu_state.h"
#include "psx/dirty_ram.h"
#include "psx/gpu.h"
#include "psx/gr_backend.h"
#include "psx/memory.h"
#include "psx/text_xlate.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

CPUState s_apply_ctx;
using namespace text_xlate;

TEST(XlateHex, PairsOddTailAndBadCharacters)
{
    const struct {
        const char* in;
        Bytes out;
    } cases[] = {
        {"82a082a2", {0x82, 0xA0, 0x82, 0xA2}},
        {"82A082a2", {0x82, 0xA0, 0x82, 0xA2}},
        {"82a0f", {0x82, 0xA0}},  // odd last digit ignored
        {"82a0 82a2", {}},        // blank inside a pair empties the value
        {"0x82a0", {}},
        {"8", {}},
        {"", {}},
        {"8g", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex_to_bytes(c.in), c.out) << c.in;
    EXPECT_EQ(hex_to_halfwords("ff7f0080"), (std::vector<uint16_t>{0x7FFF, 0x8000}));
    EXPECT_TRUE(hex_to_halfwords("ff7f00").empty());
    EXPECT_TRUE(hex_to_halfwords("zz7f").empty());
}

TEST(XlateHash, OwnOffsetBasis)
{
    // Vectors from an independent Python FNV-1a with basis 0x14650FB0739D0383:
    //   h = basis; for b in data: h = ((h ^ b) * 0x100000001B3) % 2**64
    const Bytes two = {0x82, 0xA0, 0x82, 0xA2};
    const Bytes hello = {0x82, 0xB1, 0x82, 0xF1, 0x82, 0xC9, 0x82, 0xBF, 0x82, 0xCD};
    EXPECT_EQ(source_hash(nullptr, 0), 0x14650FB0739D0383ull);
    EXPECT_EQ(source_hash(reinterpret_cast<const uint8_t*>("a"), 1), 0x44bd8ad473cd9906ull);
    EXPECT_EQ(source_hash(two.data(), two.size()), 0x8bd53861afcf9309ull);
    EXPECT_EQ(source_hash(hello.data(), hello.size()), 0xbf7d141e81a93a90ull);
}

TEST(XlateConversion, FullWidthTable)
{
    const struct {
        unsigned c;
        uint16_t code;
    } cases[] = {{'A', 0x8260}, {'Z', 0x8279}, {'a', 0x8281}, {'z', 0x829A}, {'0', 0x824F}, {'9', 0x8258},
                 {'!', 0x8149}, {'?', 0x8148}, {'_', 0x8151}, {'#', 0x8140}, {'\\', 0x8140}, {'^', 0x8140},
                 {' ', 0x8140}, {'`', 0x8140}, {'{', 0x8140}, {'~', 0x8140}, {'\n', 0x8140}, {'@', 0x8197}};
    for (const auto& c : cases)
        EXPECT_EQ(fw_sjis_for_ascii(c.c), c.code) << char(c.c);
}

TEST(XlateConversion, ThreeFormsAndByteOrder)
{
    const std::string ab = "A\nB";
    EXPECT_EQ(sj_transcode(ab, Form::Label), (Bytes{0x60, 0x82, 0x40, 0x81, 0x61, 0x82}));
    EXPECT_EQ(sj_transcode(ab, Form::Inplace), (Bytes{0x60, 0x82, 0xFE, 0xFF, 0x61, 0x82}));
    EXPECT_EQ(sj_transcode("\r\f", Form::Inplace), (Bytes{0x10, 0xFC, 0x30, 0xFC}));
    // Redirect: high byte first by default, low first with the switch; the line feed survives only
    // before an FF FF terminator.
    EXPECT_EQ(redirect_finish(sj_transcode(ab, Form::Redirect), 2), (Bytes{0x82, 0x60, 0xFE, 0xFF, 0x82, 0x61}));
    EXPECT_EQ(redirect_finish(sj_transcode(ab, Form::Redirect, true), 2), (Bytes{0x60, 0x82, 0xFE, 0xFF, 0x61, 0x82}));
    EXPECT_EQ(redirect_finish(sj_transcode(ab, Form::Redirect), 1), (Bytes{0x82, 0x60, 0x82, 0x61}));
    EXPECT_EQ(redirect_finish(sj_transcode("\r\f", Form::Redirect), 1), (Bytes{0x10, 0xFC, 0x30, 0xFC}));
    // Full-width forms fold to ASCII, U+3000 and anything else above 0x7E become the space, and a
    // cut or four-byte sequence gives spaces byte by byte.
    EXPECT_EQ(sj_transcode("\xEF\xBC\xA1\xE3\x80\x80\xC3\xA9", Form::Inplace),
              (Bytes{0x60, 0x82, 0x40, 0x81, 0x40, 0x81}));
    EXPECT_EQ(sj_transcode("\xE3\x80", Form::Inplace), (Bytes{0x40, 0x81, 0x40, 0x81}));
}

// ---- loader ----

struct Folder {
    TempDir root;
    Folder() { std::filesystem::create_directory(root.path / "translations"); }
    void write(const std::string& name, const std::string& text)
    {
        std::ofstream(root.path / "translations" / name) << text;
    }
    // Loads for lang and returns the loader's log.
    std::string load(const char* lang)
    {
        testing::internal::CaptureStderr();
        text_xlate_init(root.path.c_str(), lang);
        return testing::internal::GetCapturedStderr();
    }
};

std::string debug(const char* what)
{
    std::string out(1 << 20, '\0');
    const int n = text_xlate_debug_json(what, out.data(), int(out.size()));
    out.resize(size_t(std::min<int>(n, int(out.size()) - 1)));
    return out;
}

class XlateLoader : public ::testing::Test {
protected:
    void SetUp() override { unsetenv("PSX_LANG"); }
    void TearDown() override
    {
        // Leave no table armed for the next test.
        Folder empty;
        empty.load("en");
    }
};

TEST_F(XlateLoader, LogLineAndPrecedenceInNameOrder)
{
    Folder f;
    // Created in reverse so that a listing in creation order would give the other winner.
    f.write("b.toml", "[[entry]]\nsrc_hex = \"82a082a2\"\nen = \"Second\"\n");
    f.write("a.toml", "[[entry]]\nsrc_hex = \"82a082a2\"\nen = \"First\"\n");
    f.write("c.TOML", "[[entry]]\nsrc_hex = \"8140\"\nen = \"ignored\"\n");
    f.write("bad.toml", "[[entry\n");
    std::filesystem::create_directory(f.root.path / "translations" / "dir.toml");
    const std::string log = f.load("en");
    EXPECT_EQ(log, "[xlate] loaded 2 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 2 file(s) in " +
                       (f.root.path / "translations").string() + " (lang=en apply=on)\n");
    EXPECT_NE(debug("stats").find("\"table_entries\":1,"), std::string::npos) << debug("stats");
}

TEST_F(XlateLoader, NonTableElementSkipsOnlyItsFile)
{
    Folder f;
    f.write("a.toml", "[[entry]]\nsrc_hex = \"82a082a2\"\nen = \"Kept\"\n");
    f.write("b.toml", "entry = [1, 2]\n");
    f.write("c.toml", "glyph_label = [\"x\"]\n[[msg_sep]]\naddr = 0x80001000\n");
    const std::string log = f.load("en");
    const std::string dir = (f.root.path / "translations").string();
    EXPECT_NE(log.find("[xlate] skipped " + dir + "/b.toml: "), std::string::npos) << log;
    EXPECT_NE(log.find("[xlate] skipped " + dir + "/c.toml: "), std::string::npos) << log;
    EXPECT_NE(log.find("1 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 1 file(s)"),
              std::string::npos)
        << log;
}

TEST_F(XlateLoader, LanguagesNativeModesAndTerm)
{
    Folder f;
    f.write("t.toml", R"([[entry]]
src_hex = "8141"
en = "Hi"
fr = "Salut"
[[entry]]
src_hex = "8142"
en = "A"
term = "FFFF"
ram_addr = 0x80020000
[[entry]]
src_hex = "8143"
en = "B"
term = "NONE"
[[entry]]
src_hex = "8144"
en = ""
[[entry]]
src_hex = "0x8145"
en = "skipped"
[[glyph_label]]
addr = 0x80030000
src_hex = "81408140"
en = "OK"
[[glyph_label]]
addr = "0x80030000"
src_hex = "8140"
en = "no address"
[[vram_patch]]
x = 1000
y = 0
w = 24
h = 1
src_hex = ")" + std::string(96, '0') + R"("
en_hex = ")" + std::string(96, 'f') + R"("
[[vram_patch]]
x = 1000
y = 0
w = 25
h = 1
src_hex = ")" + std::string(100, '0') + R"("
en_hex = ")" + std::string(100, 'f') + R"("
[[vram_patch]]
y = 0
w = 1
h = 1
src_hex = "0000"
en_hex = "ffff"
[[msg_sep]]
addr = 0x80040000
)");
    EXPECT_NE(f.load("fr").find("loaded 3 entries + 1 glyph-labels + 1 vram-patches + 1 msg-inplace from 1 file(s)"),
              std::string::npos);
    EXPECT_NE(debug("glyph").find("\"width\":4,"), std::string::npos) << debug("glyph");
    for (const char* native : {"jp", "off", ""}) {
        SCOPED_TRACE(native);
        testing::internal::CaptureStderr();
        text_xlate_set_language(native);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("loaded 3 entries + 0 glyph-labels + 0 vram-patches + 1 msg-inplace"), std::string::npos)
            << log;
        EXPECT_NE(log.find("apply=off)"), std::string::npos) << log;
    }
    // The same language again does not reload; PSX_LANG always wins.
    testing::internal::CaptureStderr();
    text_xlate_set_language("");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    setenv("PSX_LANG", "en", 1);
    testing::internal::CaptureStderr();
    text_xlate_set_language("fr");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("lang=en apply=on"), std::string::npos);
    unsetenv("PSX_LANG");
}

TEST_F(XlateLoader, MissingFolderLoadsNothing)
{
    TempDir root;
    testing::internal::CaptureStderr();
    text_xlate_init(root.path.c_str(), "en");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(debug("stats").find("\"apply\":false,"), std::string::npos);
}

// ---- application ----

class XlateApply : public XlateLoader {
protected:
    void SetUp() override
    {
        XlateLoader::SetUp();
        velmora::tools::core_session_reset(&ctx, {});
        ram = memory_get_ram_ptr();
        ASSERT_NE(ram, nullptr);
    }
    void put(uint32_t addr, const Bytes& b) { std::memcpy(ram + (addr & 0x1FFFFF), b.data(), b.size()); }
    Bytes get(uint32_t addr, size_t n) { return Bytes(ram + (addr & 0x1FFFFF), ram + (addr & 0x1FFFFF) + n); }
    // Enough dispatches that the periodic passes have run at least once.
    void dispatch(int n)
    {
        for (int i = 0; i < n; ++i)
            text_xlate_on_dispatch(&ctx, 0x80010000);
    }
    // The machine keeps the context it was reset with, so it outlives every test.
    CPUState& ctx = s_apply_ctx;
    uint8_t* ram = nullptr;
};

TEST_F(XlateApply, RamPassesPadTerminateAndBless)
{
    // Label: "OK" in 6 bytes; in-place: a 6-byte message given 4 characters (cut to 3) and a
    // 6-byte one given 1 (padded, then FF FF); separator: a full-width space becomes FF FF.
    const Bytes label_src = {0x81, 0x40, 0x81, 0x40, 0x81, 0x40};
    const Bytes long_src = {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0x00};
    const Bytes short_src = {0x82, 0xA6, 0x82, 0xA8, 0x82, 0xAA, 0xFF, 0xFF};
    put(0x80030000, label_src);
    put(0x80030100, long_src);
    put(0x80030200, short_src);
    put(0x80030300, {0x40, 0x81});
    std::vector<uint8_t> image(0x1000);
    std::memcpy(image.data(), ram + 0x30000, image.size());
    dirty_ram_register_text_image(0x30000, image.data(), uint32_t(image.size()));

    Folder f;
    f.write("t.toml", R"([[glyph_label]]
addr = 0x80030000
src_hex = "814081408140"
en = "OK"
[[entry]]
src_hex = "82a082a282a4"
en = "ABCD"
ram_addr = 0x80030100
[[entry]]
src_hex = "82a682a882aa"
en = "Z"
term = "ffff"
ram_addr = 0x80030200
[[msg_sep]]
addr = 0x80030300
[[msg_sep]]
addr = 0x1F800000
)");
    f.load("en");
    dispatch(513);
    EXPECT_EQ(get(0x80030000, 6), (Bytes{0x6E, 0x82, 0x6A, 0x82, 0x40, 0x81}));
    EXPECT_EQ(get(0x80030100, 7), (Bytes{0x60, 0x82, 0x61, 0x82, 0x62, 0x82, 0x00}));
    EXPECT_EQ(get(0x80030200, 8), (Bytes{0x79, 0x82, 0x40, 0x81, 0x40, 0x81, 0xFF, 0xFF}));
    EXPECT_EQ(get(0x80030300, 2), (Bytes{0xFF, 0xFF}));
    // Blessed: the text guard's reference holds what was written.
    EXPECT_EQ(std::memcmp(image.data(), ram + 0x30000, image.size()), 0);
    EXPECT_EQ(dirty_ram_text_diverged_pages(), 0);
    const std::string stats = debug("stats");
    EXPECT_NE(stats.find("\"glyph_patched\":1,\"glyph_pending\":0,"), std::string::npos) << stats;
    EXPECT_NE(stats.find("\"msg_inplace_patched\":2,\"msg_inplace_pending\":0}"), std::string::npos) << stats;
    dirty_ram_unregister_text_image();
}

TEST_F(XlateApply, RedirectBounds)
{
    // A three-character source; the translation decides the copy's length.
    put(0x80040000, {0x00, 0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0x00});
    Folder f;
    f.write("t.toml", "[[entry]]\nsrc_hex = \"82a082a282a4\"\nen = \"" + std::string(256, 'x') +
                          "\"\n[[entry]]\nsrc_hex = \"82a082a2\"\nen = \"" + std::string(257, 'x') + "\"\n");
    f.load("en");
    const struct {
        uint32_t a0, sp, want;
    } cases[] = {
        {0x80040001, 0x801FFF00, 0x801FF600},  // 512 bytes: made, 0x900 below sp
        {0x80040001, 0x801FFF04, 0x801FF600},  // sp aligned down first
        {0x80040001, 0x80000FF0, 0x80040001},  // sp too low
        {0x80040001, 0x1F800400, 0x80040001},  // scratchpad stack
        {0x807FFE00, 0x80800100, 0x807FFE00},  // not a string (zeroes)
        {0x1F801810, 0x801FFF00, 0x1F801810},  // I/O space
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sp);
        ctx.gpr[4] = c.a0;
        ctx.gpr[29] = c.sp;
        text_xlate_on_dispatch(&ctx, 0x80010000);
        EXPECT_EQ(ctx.gpr[4], c.want);
    }
    EXPECT_EQ(get(0x801FF600, 4), (Bytes{0x82, 0x98, 0x82, 0x98}));
    EXPECT_EQ(get(0x801FF600 + 512, 1), Bytes{0x00});
    EXPECT_EQ(get(0x80040001, 6), (Bytes{0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4}));  // source unchanged
    // The copy is not taken for a string again, and 514 bytes are not written.
    ctx.gpr[4] = 0x801FF600;
    ctx.gpr[29] = 0x801FFF00;
    text_xlate_on_dispatch(&ctx, 0x80010000);
    EXPECT_EQ(ctx.gpr[4], 0x801FF600u);
    put(0x80040100, {0x00, 0x82, 0xA0, 0x82, 0xA2, 0x00});
    ctx.gpr[4] = 0x80040101;
    text_xlate_on_dispatch(&ctx, 0x80010000);
    EXPECT_EQ(ctx.gpr[4], 0x80040101u);
}

TEST_F(XlateApply, VramPatchNeedsAWholeUpload)
{
    Folder f;
    // A 2x1 patch at (10, 20): source pixels 1, 2 become 0x7FFF, 0x1234.
    f.write("t.toml", "[[vram_patch]]\nx = 10\ny = 20\nw = 2\nh = 1\nsrc_hex = \"01000200\"\nen_hex = \"ff7f3412\"\n");
    f.load("en");
    auto upload = [](int x, int y, int w, const std::vector<uint16_t>& px) {
        gpu_write_gp0(0xA0000000u);
        gpu_write_gp0(uint32_t(y) << 16 | uint32_t(x));
        gpu_write_gp0(1u << 16 | uint32_t(w));
        for (size_t i = 0; i < px.size(); i += 2)
            gpu_write_gp0(uint32_t(px[i]) | uint32_t(i + 1 < px.size() ? px[i + 1] : 0) << 16);
    };
    upload(11, 20, 2, {2, 0});  // right of the patch: its first pixel is outside
    upload(10, 20, 1, {1});     // covers only part of the patch
    EXPECT_EQ(gr_vram_read(10, 20), 1);
    EXPECT_EQ(gr_vram_read(11, 20), 2);
    EXPECT_NE(debug("vpatch").find("{\"applied_now\":1,"), std::string::npos);
    EXPECT_EQ(gr_vram_read(10, 20), 0x7FFF);
    EXPECT_EQ(gr_vram_read(11, 20), 0x1234);
    upload(8, 20, 6, {0, 0, 1, 2, 0, 0});  // the source pixels back, inside one upload
    EXPECT_EQ(gr_vram_read(10, 20), 0x7FFF);
    EXPECT_NE(debug("vpatch").find("\"applied\":2}"), std::string::npos) << debug("vpatch");
}

}  // namespace
