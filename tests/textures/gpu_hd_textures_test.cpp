// The texture-pack session driven by a guest program on the software GPU: it uploads two 4-bit
// textures and two palettes by DMA and draws sprites; the session dumps them, matches them against
// packs of both layouts keyed by hashes the test computes from its own texture data, composes partly
// covered draws, keeps the residency record, and follows the configuration rules.
#include <algorithm>
#include <array>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <xxhash.h>
#include <zlib.h>

#include "config/ps1_exe.h"
#include "core_session.h"
#include "gpu_hd_textures_internal.h"
#include "duck_texture_pack_internal.h"
#include "psx/gpu.h"
#include "psx/hd_textures.h"
#include "psx/png_write.h"
#include "psx/texture_image.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// The guest's data, built the same way as the program builds it.
struct GuestData {
    // Palettes and textures that the fixture compares with VRAM after the guest has run. The tests
    // compute the hashes in pack file names from these arrays, so a change in the guest program
    // must be repeated here.
    uint16_t clut_a[16], clut_b[16];
    uint16_t tex_a[64], tex_b[64];  // 4 halfwords x 16 rows
    GuestData()
    {
        for (uint32_t i = 0; i < 16; i += 2) {
            // Entry 0 is 0x0000, the fully transparent colour. Other even entries have the top bit
            // clear: for i = 2 the value is 0x0400 + 2 = 0x0402.
            clut_a[i] = uint16_t(i == 0 ? 0 : 0x0400 * i / 2 + i);
            // Odd entries carry the semi bit 0x8000 and a green level equal to their index: entry
            // 5 is 0x80A0.
            clut_a[i + 1] = uint16_t(0x8000 | (i + 1) << 5);
            clut_b[i] = uint16_t(0x7C00 | i);
            clut_b[i + 1] = uint16_t(0x001F - i);
        }
        for (uint32_t v = 0; v < 16; v++)
            for (uint32_t hw = 0; hw < 4; hw++) {
                uint16_t word = 0;
                // Four texels per halfword, the leftmost in the low bits. Texel (u, v) has the
                // index (u + v) & 15, so the first word of row 0 is 0x3210 and that of row 1 is
                // 0x4321.
                for (uint32_t k = 0; k < 4; k++) word |= uint16_t(((hw * 4 + k + v) & 15) << (4 * k));
                tex_a[v * 4 + hw] = word;
                // Each texel has index 5, so a dump of this texture needs a palette range of one
                // entry.
                tex_b[v * 4 + hw] = 0x5555;
            }
    }
};
const GuestData kGuest;

// Both hashes run over the raw bytes of the halfwords, and n counts halfwords, hence the factor of
// two.
uint32_t crc_words(const uint16_t* w, size_t n) { return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(w), uInt(n * 2))); }
uint64_t xxh_words(const uint16_t* w, size_t n) { return XXH3_64bits(w, n * 2); }

// Expands the three 5-bit channels to 8 bits with rounding: 0 stays 0, 16 becomes 132 and 31
// becomes 255. Alpha is left alone, because its value depends on the test; callers fill out[3]
// themselves.
void widen(uint16_t c, uint8_t* out)
{
    for (int i = 0; i < 3; i++) out[i] = uint8_t((((c >> (5 * i)) & 31) * 255 + 15) / 31);
}

// Builds a PNG of one RGBA colour in memory. The colour shows which image a pixel came from, and
// the size sets the scale.
Bytes solid_png(uint32_t w, uint32_t h, const Bytes& rgba)
{
    Bytes pixels;
    for (uint32_t i = 0; i < w * h; i++) pixels.insert(pixels.end(), rgba.begin(), rgba.end());
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    EXPECT_EQ(png_write_channels(f, pixels.data(), w, h, 4), 1);
    // The stream must be closed before buf and len are read: open_memstream brings them up to date
    // on a flush or close. The buffer then belongs to the caller and is released with free.
    std::fclose(f);
    Bytes out(buf, buf + len);
    std::free(buf);
    return out;
}

void write_bytes(const fs::path& p, const Bytes& b)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Name of a 4-bit upload of 4 x 16 halfwords, which is 16 x 16 texels at four texels per halfword.
// lo and hi are the first and last palette index in use. The hashes are printed in upper case with
// 16 digits.
std::string p4_name(uint64_t hash, uint64_t pal, uint32_t lo, uint32_t hi)
{
    char name[200];
    std::snprintf(name, sizeof name, "texupload-P4-%016" PRIX64 "-%016" PRIX64 "-4x16-0-0-16x16-P%u-%u", hash, pal, lo, hi);
    return name;
}

constexpr uint16_t kPage = 8;  // texture page 8: x 512, 4-bit

// Runs the guest against the texture session, which is global to the process. TearDown ends the
// session while the temporary folder still exists, so the next test starts without one.
class HdSession : public ::testing::Test {
protected:
    void TearDown() override { gpu_hd_textures_shutdown(); }

    // Clears the text first, so that a message from an earlier call is not printed with a later
    // failure.
    int configure(const fs::path& folder, int replacements, int dump)
    {
        error[0] = 0;
        return gpu_hd_textures_configure(folder.c_str(), replacements, dump, error, sizeof error);
    }
    // Loads the guest program, runs it under a cycle budget and checks that VRAM holds the same
    // data as kGuest. The session must be configured before this call to see the uploads and
    // draws. The ASSERTs leave only this function; the calling test goes on.
    void run_guest()
    {
        std::string why;
        const auto exe = Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/hd_sprites.exe", why);
        ASSERT_TRUE(exe) << why;
        // One CPU state for all tests, reset before each run.
        static CPUState ctx;
        velmora::tools::core_session_reset(&ctx, {});
        ASSERT_TRUE(velmora::tools::core_session_load_exe(&ctx, *exe, why)) << why;
        velmora::tools::core_session_set_cycle_budget(20'000'000);
        velmora::tools::core_session_run(&ctx);
        velmora::tools::core_session_set_cycle_budget(0);
        const uint16_t* vram = gpu_get_vram_ptr();
        // Palette a lies at (0, 480) and palette b 16 halfwords to its right; 16 entries are 32
        // bytes. The first texture starts at x 512, with 8 bytes in each of its 16 rows.
        ASSERT_EQ(std::memcmp(vram + 480 * 1024, kGuest.clut_a, 32), 0);
        ASSERT_EQ(std::memcmp(vram + 480 * 1024 + 16, kGuest.clut_b, 32), 0);
        for (int v = 0; v < 16; v++) ASSERT_EQ(std::memcmp(vram + v * 1024 + 512, kGuest.tex_a + v * 4, 8), 0) << v;
    }
    // Asks until the worker has decoded (the first asks only queue the decode).
    int acquire(int u0, int v0, int u1, int v1, GpuHdTextureImage& img, uint16_t clut_x = 0, uint32_t window = 0)
    {
        // Up to 2000 tries with a pause of at least a millisecond between them, then 0, so a
        // decode that never finishes fails the test instead of hanging it. On success img holds a
        // lease that the caller must release.
        for (int i = 0; i < 2000; i++) {
            if (gpu_hd_textures_acquire_draw(kPage, clut_x, 480, u0, v0, u1, v1, window, 0, &img)) return 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return 0;
    }
    std::set<std::string> files(const fs::path& d) const
    {
        std::set<std::string> out;
        // With the error code, a missing folder yields an empty set instead of an exception.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(d, ec)) out.insert(e.path().filename().string());
        return out;
    }

    TempDir dir;
    char error[256] = {};
};

TEST_F(HdSession, DumpsWhatTheGuestDraws)
{
    ASSERT_EQ(configure(dir.path, 0, 1), 1) << error;
    EXPECT_TRUE(fs::is_directory(dir.path / "replacements"));
    run_guest();
    GpuHdTextureDiag diag;
    gpu_hd_textures_get_diag(&diag);
    EXPECT_EQ(diag.format, 2);
    EXPECT_EQ(diag.dump, 1);
    EXPECT_GE(diag.draw_queries, 3u);
    gpu_hd_textures_shutdown();  // writes what is pending

    const uint64_t ha = xxh_words(kGuest.tex_a, 64), hb = xxh_words(kGuest.tex_b, 64);
    const std::string aa = p4_name(ha, xxh_words(kGuest.clut_a, 16), 0, 15);
    // The first texture is dumped once per palette it was drawn with. The second uses only index
    // 5, so its name has the range 5-5 and a palette hash over a single halfword, the first of
    // clut_a.
    EXPECT_EQ(files(dir.path / "dumps"),
              (std::set<std::string>{aa + ".png", p4_name(ha, xxh_words(kGuest.clut_b, 16), 0, 15) + ".png",
                                     p4_name(hb, xxh_words(kGuest.clut_a, 1), 5, 5) + ".png"}));
    std::ifstream in(dir.path / "dumps" / (aa + ".png"), std::ios::binary);
    Bytes data((std::istreambuf_iterator<char>(in)), {});
    DecodedTextureImage image{};
    std::string why;
    ASSERT_TRUE(texture_image_decode(data.data(), data.size(), 1 << 20, image, why)) << why;
    ASSERT_EQ(image.width, 16u);
    for (uint32_t v = 0; v < 16; v++)
        for (uint32_t u = 0; u < 16; u++) {
            // The same index formula as in GuestData, so the decoded file is checked texel by
            // texel against the palette.
            const uint16_t c = kGuest.clut_a[(u + v) & 15];
            uint8_t want[4];
            widen(c, want);
            // Only the colour 0x0000 becomes transparent, which is palette entry 0.
            want[3] = c == 0 ? 0 : 255;  // opaque sprites: the semi bit alone keeps alpha 255
            ASSERT_EQ(Bytes(image.rgba.begin() + (v * 16 + u) * 4, image.rgba.begin() + (v * 16 + u) * 4 + 4),
                      Bytes(want, want + 4))
                << u << "," << v;
        }
}

TEST_F(HdSession, BeetlePackReplacesTheUploadItsCrcNames)
{
    char name[64];
    // This layout names a file by two CRCs. The texture's is padded to eight digits, the palette's
    // is printed without padding.
    std::snprintf(name, sizeof name, "%08x-%x.png", crc_words(kGuest.tex_a, 64), crc_words(kGuest.clut_a, 16));
    write_bytes(dir.path / name, solid_png(64, 64, {10, 20, 30, 255}));
    ASSERT_EQ(configure(dir.path, 1, 0), 1) << error;
    run_guest();
    GpuHdTextureImage img{};
    ASSERT_EQ(acquire(0, 0, 15, 15, img), 1);
    EXPECT_EQ(img.mode, 1u);
    EXPECT_EQ(img.width, 64u);
    // Origin and extent are in texels of the page, not in image pixels: the 64-pixel image covers
    // 16 texels, a scale of four.
    EXPECT_EQ((std::vector<int>{img.origin_x, img.origin_y, int(img.extent_w), int(img.extent_h)}),
              (std::vector<int>{0, 0, 16, 16}));
    // The shift binds tighter than the or, so the key has the texture CRC in its upper half and
    // the palette CRC in its lower half.
    EXPECT_EQ(img.key, uint64_t(crc_words(kGuest.tex_a, 64)) << 32 | crc_words(kGuest.clut_a, 16));
    EXPECT_EQ((Bytes(img.pixels, img.pixels + 4)), (Bytes{10, 20, 30, 255}));
    gpu_hd_textures_release_image(&img);
    EXPECT_EQ(img.lease, nullptr);
    // The other palette has no image; the content-hashed layout is not asked while this pack exists.
    EXPECT_EQ(gpu_hd_textures_acquire_draw(kPage, 16, 480, 0, 0, 15, 15, 0, 0, &img), 0);
    GpuHdTextureDiag diag;
    gpu_hd_textures_get_diag(&diag);
    EXPECT_EQ(diag.format, 1);
    EXPECT_EQ(diag.replacement_count, 1u);
    EXPECT_GE(diag.ready_draws, 1u);
}

// A draw that the part covers fully gets the part's own image, mode 2. A wider draw gets a
// composition, mode 4, made of the part and the game's texels, which is cached and handed out
// under lease.
TEST_F(HdSession, ContentHashedPartsAndCompositions)
{
    const uint64_t ha = xxh_words(kGuest.tex_a, 64);
    // Only the combination with palette a has an image. It is twice the size of its 16 x 16
    // texels.
    write_bytes(dir.path / "replacements" / (p4_name(ha, xxh_words(kGuest.clut_a, 16), 0, 15) + ".png"),
                solid_png(32, 32, {200, 100, 50, 255}));
    ASSERT_EQ(configure(dir.path, 1, 0), 1) << error;
    run_guest();

    GpuHdTextureImage img{};
    ASSERT_EQ(acquire(0, 0, 15, 15, img), 1);
    EXPECT_EQ(img.mode, 2u);
    EXPECT_EQ((std::vector<int>{img.origin_x, img.origin_y, int(img.extent_w), int(img.extent_h)}),
              (std::vector<int>{0, 0, 16, 16}));
    EXPECT_EQ(img.width, 32u);
    EXPECT_EQ(img.key, 1u);
    gpu_hd_textures_release_image(&img);

    // The part covers the left half of a 32-texel draw: the right half shows the game's texels.
    ASSERT_EQ(acquire(0, 0, 31, 15, img), 1);
    EXPECT_EQ(img.mode, 4u);
    // The part's scale of two applies to the whole box: 32 x 16 texels become 64 x 32 pixels.
    EXPECT_EQ(img.width, 64u);
    EXPECT_EQ(img.height, 32u);
    // The top bit sets composition keys apart from the small key of the plain part above.
    EXPECT_NE(img.key & (1ull << 63), 0u);
    EXPECT_EQ((std::vector<int>{img.origin_x, img.origin_y, int(img.extent_w), int(img.extent_h)}),
              (std::vector<int>{0, 0, 32, 16}));
    // Pixel (5, 10) lies in the left 32 columns, which the part covers.
    const uint8_t* left = img.pixels + (10 * 64 + 5) * 4;
    EXPECT_EQ((Bytes(left, left + 4)), (Bytes{200, 100, 50, 255}));
    uint8_t want[4];
    // At scale two, pixel (50, 10) is texel (25, 5), beyond the part. The second texture lies
    // there with its single index 5, so the expected colour is 0x80A0 widened to (0, 41, 0).
    widen(kGuest.clut_a[5], want);
    want[3] = 128;  // the semi bit in the native background
    const uint8_t* right = img.pixels + (10 * 64 + 50) * 4;
    EXPECT_EQ((Bytes(right, right + 4)), Bytes(want, want + 4));
    const uint64_t key = img.key;

    // Asked again: the cached composition; a lease keeps its pixels after the session resets.
    GpuHdTextureImage again{};
    ASSERT_EQ(acquire(0, 0, 31, 15, again), 1);
    EXPECT_EQ(again.key, key);
    GpuHdTextureDiag diag;
    gpu_hd_textures_get_diag(&diag);
    // Counts one build and one hit for the two requests; the fully covered draw before them built
    // nothing.
    EXPECT_EQ(diag.composition_builds, 1u);
    EXPECT_EQ(diag.composition_hits, 1u);
    EXPECT_EQ(diag.composition_pixels, 64u * 32);
    gpu_hd_textures_reset_tracking();
    // The cache is empty, but both leases are still held, so the pixels must stay readable until
    // the release calls below.
    EXPECT_TRUE(hdsession::session->compositions.empty());
    EXPECT_EQ((Bytes(again.pixels + (10 * 64 + 5) * 4, again.pixels + (10 * 64 + 5) * 4 + 4)),
              (Bytes{200, 100, 50, 255}));
    gpu_hd_textures_release_image(&again);
    gpu_hd_textures_release_image(&img);
}

// Saves the tracking state as a record and loads it into a new session. Loading must fail without
// side effects when the record is damaged, when VRAM differs or when the pack has other images.
TEST_F(HdSession, ResidencyRecordNeedsTheSamePackAndVram)
{
    char name[64];
    std::snprintf(name, sizeof name, "%08x-%x.png", crc_words(kGuest.tex_a, 64), crc_words(kGuest.clut_a, 16));
    write_bytes(dir.path / name, solid_png(4, 4, {1, 2, 3, 255}));
    ASSERT_EQ(configure(dir.path, 1, 0), 1) << error;
    run_guest();
    void* record = nullptr;
    size_t size = 0;
    ASSERT_EQ(gpu_hd_textures_residency_save(&record, &size), 1);
    Bytes saved(static_cast<uint8_t*>(record), static_cast<uint8_t*>(record) + size);
    // The save function allocates the record and the caller frees it. The test works on its own
    // copy from here on.
    std::free(record);
    ASSERT_GT(saved.size(), 16u);
    EXPECT_EQ(std::string(saved.begin(), saved.begin() + 4), "PHDR");
    const size_t tracked = hd_texture_pack_tracking_upload_count(hdsession::session->beetle);
    ASSERT_GT(tracked, 0u);

    // A fresh session of the same pack takes it back.
    gpu_hd_textures_shutdown();
    ASSERT_EQ(configure(dir.path, 1, 0), 1) << error;
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(hdsession::session->beetle), 0u);
    // Takes the bytes by value so that each call can pass a changed copy. Besides the return value
    // it checks that nothing was tracked, so a partly applied record would show. The session must
    // have no uploads when it is called.
    auto refused = [&](Bytes b, const char* what) {
        EXPECT_EQ(gpu_hd_textures_residency_load(b.data(), b.size()), 0) << what;
        EXPECT_EQ(hd_texture_pack_tracking_upload_count(hdsession::session->beetle), 0u) << what;
    };
    refused(Bytes(saved.begin(), saved.begin() + 15), "truncated header");
    refused(Bytes(saved.begin(), saved.end() - 1), "truncated blob");
    // Flips one bit in each of four places of the 16-byte header and in the first byte behind it;
    // a change at any of them has to be noticed.
    for (size_t at : {size_t(0), size_t(4), size_t(8), size_t(12), size_t(16)}) {
        Bytes b = saved;
        b[at] ^= 0x20;
        refused(b, ("byte " + std::to_string(at)).c_str());
    }
    // The intact record is still accepted after all the refusals, so a failed load leaves the
    // session usable.
    ASSERT_EQ(gpu_hd_textures_residency_load(saved.data(), saved.size()), 1);
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(hdsession::session->beetle), tracked);

    // After any VRAM change the record no longer describes it.
    gpu_hd_textures_reset_tracking();
    // The flip changes a single bit of VRAM, which is enough for a refusal. The reset before it
    // matters because the refusal check expects an empty session.
    gpu_get_vram_ptr()[100 * 1024 + 100] ^= 1;
    refused(saved, "other VRAM");

    // Another pack (another key set) refuses it, and a session without this layout saves none.
    TempDir other;
    write_bytes(other.path / "00000001-0.png", solid_png(1, 1, {1, 1, 1, 255}));
    // The second flip restores VRAM, so the refusal that follows can only come from the different
    // pack.
    gpu_get_vram_ptr()[100 * 1024 + 100] ^= 1;
    ASSERT_EQ(configure(other.path, 1, 0), 1) << error;
    refused(saved, "other pack");
    TempDir duck;
    ASSERT_EQ(configure(duck.path, 1, 0), 1) << error;
    EXPECT_EQ(gpu_hd_textures_residency_save(&record, &size), 0);
    // record still held the address freed above, so a null here shows that a failing save clears
    // the pointer.
    EXPECT_EQ(record, nullptr);
}

// A reload builds a new session and moves the tracked uploads over, because the guest will not
// send its textures again. The comparison uses the folder as text: one added slash makes it
// another pack.
TEST_F(HdSession, ReloadCarriesTrackingForTheSameFolderText)
{
    ASSERT_EQ(configure(dir.path, 1, 0), 1) << error;
    run_guest();
    const size_t uploads = hdsession::session->duck->uploads.size();
    ASSERT_GE(uploads, 2u);
    const uint64_t generation = hdsession::generation;
    ASSERT_EQ(gpu_hd_textures_reload(error, sizeof error), 1) << error;
    EXPECT_EQ(hdsession::session->duck->uploads.size(), uploads);
    // The counter shows that the session really was rebuilt and not just left alone.
    EXPECT_EQ(hdsession::generation, generation + 1);
    // Another text for the same folder starts afresh.
    ASSERT_EQ(configure(dir.path.string() + "/", 1, 0), 1) << error;
    EXPECT_TRUE(hdsession::session->duck->uploads.empty());
}

// The session keeps two things: the pack's full tracking, which a reload carries over, and a short
// list of rectangles that matched an image, which is enough to find the textures again in replaced
// VRAM.
TEST_F(HdSession, CrcKeyedTrackingSurvivesReloadAndRestage)
{
    char name[64];
    std::snprintf(name, sizeof name, "%08x-%x.png", crc_words(kGuest.tex_a, 64), crc_words(kGuest.clut_a, 16));
    write_bytes(dir.path / name, solid_png(4, 4, {1, 2, 3, 255}));
    ASSERT_EQ(configure(dir.path, 1, 0), 1) << error;
    run_guest();
    // Only the upload the pack has an image for is remembered.
    using Rects = std::vector<std::array<uint16_t, 4>>;
    // Only the first texture matches the pack's one image. The other tracked uploads, at least one
    // more as checked below, are not on this list.
    EXPECT_EQ(hdsession::session->texture_rects, (Rects{{512, 0, 4, 16}}));
    const size_t tracked = hd_texture_pack_tracking_upload_count(hdsession::session->beetle);
    ASSERT_GE(tracked, 2u);

    ASSERT_EQ(gpu_hd_textures_reload(error, sizeof error), 1) << error;
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(hdsession::session->beetle), tracked);
    EXPECT_EQ(hdsession::session->texture_rects, (Rects{{512, 0, 4, 16}}));

    // After a savestate load replaced VRAM: all tracking goes, the remembered upload comes back.
    gpu_hd_textures_restage();
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(hdsession::session->beetle), 1u);
    EXPECT_TRUE(hdsession::session->duck->uploads.empty());
    GpuHdTextureImage img{};
    // The image is found again although no palette upload is tracked any more, only the texture
    // rectangle.
    ASSERT_EQ(acquire(0, 0, 15, 15, img), 1);
    EXPECT_EQ(img.mode, 1u);
    gpu_hd_textures_release_image(&img);
}

// Walks through configure in one sequence, where each step starts from the session the step before
// left in force, so the order matters.
TEST_F(HdSession, ConfigureRules)
{
    // An empty folder with both switches off is a valid request for no session. With replacements
    // wanted, a null folder is an error.
    EXPECT_EQ(gpu_hd_textures_configure("", 0, 0, error, sizeof error), 1);
    EXPECT_EQ(gpu_hd_textures_active(), 0);
    EXPECT_EQ(gpu_hd_textures_configure(nullptr, 1, 0, error, sizeof error), 0);
    EXPECT_STREQ(error, "Select an external texture-pack directory.");
    EXPECT_EQ(gpu_hd_textures_reload(error, sizeof error), 0);
    EXPECT_STREQ(error, "No texture-pack session is active.");
    // Not initialised on purpose of the checks below: without a session the call still has to fill
    // in empty strings and zero counts.
    GpuHdTextureDiag diag;
    gpu_hd_textures_get_diag(&diag);
    EXPECT_STREQ(diag.root, "");
    EXPECT_STREQ(diag.diagnostic, "");
    EXPECT_EQ(diag.draw_queries, 0u);

    // Dumping alone makes a session active, while the replacement switch stays off.
    ASSERT_EQ(configure(dir.path / "a", 0, 1), 1) << error;
    EXPECT_EQ(gpu_hd_textures_active(), 1);
    EXPECT_EQ(gpu_hd_textures_replacements_enabled(), 0);
    // A folder named for the other layout must be one: its failure fails configure, nothing is made,
    // and the session in force stays.
    fs::create_directories(dir.path / "b-texture-replacements");
    EXPECT_EQ(configure(dir.path / "b-texture-replacements", 1, 0), 0);
    EXPECT_STRNE(error, "");
    EXPECT_FALSE(fs::exists(dir.path / "b-texture-replacements" / "replacements"));
    EXPECT_FALSE(fs::exists(dir.path / "b-texture-replacements" / "dumps"));
    gpu_hd_textures_get_diag(&diag);
    // The failed call must not have replaced or closed the session for folder a.
    EXPECT_EQ(std::string(diag.root), (dir.path / "a").string());
    // A folder named "replacements" makes its parent the pack.
    ASSERT_EQ(configure(dir.path / "c" / "replacements", 1, 0), 1) << error;
    EXPECT_TRUE(fs::is_directory(dir.path / "c" / "dumps"));
    EXPECT_FALSE(fs::exists(dir.path / "c" / "replacements" / "replacements"));
    // A pack folder under a regular file.
    std::ofstream(dir.path / "file") << "x";
    // No folder can be created below a regular file, so configure has to fail with a message.
    EXPECT_EQ(configure(dir.path / "file" / "pack", 1, 0), 0);
    EXPECT_STRNE(error, "");
    // The empty request also ends a running session.
    EXPECT_EQ(gpu_hd_textures_configure("", 0, 0, error, sizeof error), 1);
    EXPECT_EQ(gpu_hd_textures_active(), 0);
}

// Checks which events empty the list of tracked uploads, which draws leave an observation, and
// what the diagnostics report, up to a flush that fails.
TEST_F(HdSession, TrackingEventsAndDiagnostics)
{
    ASSERT_EQ(configure(dir.path, 0, 1), 1) << error;
    run_guest();
    auto uploads = [] { return hdsession::session->duck->uploads.size(); };
    ASSERT_GT(uploads(), 0u);
    // One event and whether it must leave no uploads. The event is a function pointer, so the
    // lambdas in the table capture nothing and reach the session through its global interface.
    struct Case {
        const char* what;
        void (*event)();
        bool resets;
    };
    const Case cases[] = {
        {"invalidate w 0", [] { gpu_hd_textures_invalidate(512, 0, 0, 16); }, false},
        {"invalidate elsewhere", [] { gpu_hd_textures_invalidate(0, 300, 16, 16); }, false},
        {"invalidate w 1025", [] { gpu_hd_textures_invalidate(0, 0, 1025, 1); }, true},
        {"copy of w 0", [] { gpu_hd_textures_begin_copy(0, 0, 0, 300, 0, 1); }, true},
        {"upload of all VRAM", [] { gpu_hd_textures_track_upload(0, 0, 1024, 512, nullptr); }, true},
        {"set_vram", [] { gpu_hd_textures_set_vram(gpu_get_vram_ptr()); }, true},
    };
    for (const Case& c : cases) {
        // Tracks the texture again before each case, since the case before may have emptied the
        // list.
        gpu_hd_textures_track_upload(512, 0, 4, 16, nullptr);
        const size_t before = uploads();
        ASSERT_GT(before, 0u) << c.what;
        c.event();
        EXPECT_EQ(uploads() == 0, c.resets) << c.what;
        if (!c.resets) {
            // Events that do not reset must keep the exact count, so losing a single upload would
            // show as well.
            EXPECT_EQ(uploads(), before) << c.what;
        }
    }

    // Rejected draws count as queries but offer nothing; the window moves the query box.
    gpu_hd_textures_track_upload(512, 0, 4, 16, nullptr);
    // Adds up the observations of all sources, so a draw that leaves one anywhere is seen.
    auto observations = [] {
        size_t n = 0;
        for (const auto& s : hdsession::session->duck->sources) n += s->observations.size();
        return n;
    };
    // The boxes run from u0, v0 to u1, v1 inclusive: 256 is past the last column 255, -1 is below
    // the first, and 5 to 4 runs backwards.
    const int32_t bad[][4] = {{0, 0, 256, 15}, {-1, 0, 15, 15}, {5, 0, 4, 15}};
    for (const auto& r : bad) EXPECT_EQ(gpu_hd_textures_observe_draw(kPage, 0, 480, r, 0, 0), 0);
    const int32_t box[4] = {0, 0, 7, 15};
    gpu_hd_textures_observe_draw(kPage | (3 << 7), 0, 480, box, 0, 0);  // colour mode 3
    EXPECT_EQ(observations(), 0u);
    // Mask x 1, offset x 1: columns 0..7 become 8..15, halfwords 2..3.
    gpu_hd_textures_observe_draw(kPage, 0, 480, box, 1 | (1 << 10), 0);
    ASSERT_EQ(observations(), 1u);
    // Four texels share a halfword, so column 8 is halfword 2 of the upload.
    EXPECT_EQ(hdsession::session->duck->uploads.back().source->observations[0].rect.x, 2u);
    // While suppressed, a draw that is otherwise valid leaves no observation. The call must be
    // paired with 0, or later draws would be ignored too.
    gpu_hd_textures_suppress_dumps(1);
    const int32_t other[4] = {0, 0, 15, 15};
    gpu_hd_textures_observe_draw(kPage, 16, 480, other, 0, 0);
    gpu_hd_textures_suppress_dumps(0);
    EXPECT_EQ(observations(), 1u);

    // The diagnostic text is interned: the same text, the same pointer.
    GpuHdTextureDiag a, b;
    gpu_hd_textures_get_diag(&a);
    gpu_hd_textures_get_diag(&b);
    // Compares the pointers, not the characters.
    EXPECT_EQ(a.diagnostic, b.diagnostic);
    EXPECT_GE(a.draw_queries, 5u);

    // A final flush that fails leaves dumping on, reported as off.
    gpu_hd_textures_observe_draw(kPage, 32, 480, other, 0, 0);  // a palette not dumped yet
    // A regular file in place of the dump folder makes the pending write fail.
    fs::remove_all(dir.path / "dumps");
    std::ofstream(dir.path / "dumps") << "x";
    gpu_hd_textures_set_dump_enabled(0);
    EXPECT_EQ(gpu_hd_textures_dump_enabled(), 1);
    gpu_hd_textures_get_diag(&a);
    EXPECT_EQ(a.dump, 0);
    EXPECT_NE(std::string(a.diagnostic).find("cannot create texture dump directory"), std::string::npos) << a.diagnostic;
    // Removes the obstacle before TearDown, whose shutdown writes what is still pending.
    fs::remove(dir.path / "dumps");
}

// The session's list of matching rectangles has no duplicates and holds at most 256; past that,
// the oldest entry makes way.
TEST_F(HdSession, TextureRectsKeepOneEntryPerRectangleAndTheNewest256)
{
    // One word of one value at many places: one CRC, which the pack has an image for.
    const uint16_t word = 0x1234;
    char name[64];
    std::snprintf(name, sizeof name, "%08x-0.png", crc_words(&word, 1));
    write_bytes(dir.path / name, solid_png(1, 1, {1, 1, 1, 255}));
    ASSERT_EQ(configure(dir.path, 1, 0), 1) << error;
    std::vector<uint16_t> vram(1024 * 512, 0);
    gpu_hd_textures_set_vram(vram.data());
    // Sets the word at x 0, 2, 4 and so on up to 512, with a zero between neighbours: 257 places,
    // one more than the list holds.
    for (int i = 0; i < 257; i++) vram[size_t(i) * 2] = word;
    gpu_hd_textures_track_upload(0, 0, 1, 1, nullptr);
    gpu_hd_textures_track_upload(0, 0, 1, 1, nullptr);
    EXPECT_EQ(hdsession::session->texture_rects.size(), 1u);
    // With (0, 0) already listed, these 256 make 257 different rectangles. The first is dropped,
    // and the list starts at x 2.
    for (int i = 1; i < 257; i++) gpu_hd_textures_track_upload(i * 2, 0, 1, 1, nullptr);
    ASSERT_EQ(hdsession::session->texture_rects.size(), 256u);
    EXPECT_EQ(hdsession::session->texture_rects.front()[0], 2);
    gpu_hd_textures_track_upload(600, 0, 2, 1, nullptr);  // another CRC: not remembered
    EXPECT_EQ(hdsession::session->texture_rects.size(), 256u);
    // Gives the session the GPU's memory again before the local array goes out of scope, because
    // TearDown runs after that.
    gpu_hd_textures_set_vram(gpu_get_vram_ptr());
}

}  // namespace

namespace {

// Compositions on VRAM filled by the test: 15-bit textures of texture page 0, content-hashed parts
// keyed by the test's own hashes.
class HdCompose : public ::testing::Test {
protected:
    static constexpr uint16_t kPage15 = 2 << 7;  // page (0, 0), 15-bit

    // Starts from black VRAM, so texels a test does not set are transparent. The replacement
    // folder must exist before open() scans the pack.
    void SetUp() override
    {
        vram.assign(1024 * 512, 0);
        fs::create_directories(dir.path / "replacements");
    }
    // The session points into the fixture's array, which is destroyed after this, so the pointer
    // goes back to the GPU's memory here.
    void TearDown() override
    {
        gpu_hd_textures_shutdown();
        gpu_hd_textures_set_vram(gpu_get_vram_ptr());
    }
    // An upload of w x h halfwords at (x, 0) whose texels are value, with a replacement image of
    // iw x ih pixels of one colour; the image is a part of every draw that samples the upload.
    void part(uint32_t x, uint32_t w, uint32_t h, uint16_t value, uint32_t iw, uint32_t ih, const Bytes& rgba)
    {
        for (uint32_t r = 0; r < h; r++)
            for (uint32_t c = 0; c < w; c++) vram[r * 1024 + x + c] = value;
        // The hash covers the rectangle's rows packed together, not the VRAM rows with their
        // 1024-halfword pitch. All texels are equal, so a plain filled vector will do.
        std::vector<uint16_t> words(size_t(w) * h, value);
        char name[160];
        std::snprintf(name, sizeof name, "texupload-C16-%016" PRIX64 "-%ux%u-0-0-%ux%u.png",
                      xxh_words(words.data(), words.size()), w, h, w, h);
        write_bytes(dir.path / "replacements" / name, solid_png(iw, ih, rgba));
        // Remembered for open(), which does the tracking. Parts added after open() would be
        // missing from the pack, whose files are scanned when it is configured.
        uploads.push_back({x, w, h});
    }
    void open()
    {
        char error[256];
        ASSERT_EQ(gpu_hd_textures_configure(dir.path.c_str(), 1, 0, error, sizeof error), 1) << error;
        // Must come between the two steps around it: changing the VRAM pointer drops all tracked
        // uploads, so the tracking has to follow.
        gpu_hd_textures_set_vram(vram.data());
        for (const auto& u : uploads) gpu_hd_textures_track_upload(int(u[0]), 0, int(u[1]), int(u[2]), nullptr);
    }
    // Asks until every part is decoded: a composition built before that is partial.
    int compose(int u1, int v1, GpuHdTextureImage& img, int u0 = 0, int v0 = 0)
    {
        DuckTexturePackInfo info{};
        for (int i = 0; i < 2000; i++) {
            // The count is read before the draw is asked for. If all parts were decoded by then,
            // the image returned next contains them all; read afterwards, the count could be
            // complete while the image is still partial.
            duck_texture_pack_get_info(hdsession::session->duck, &info);
            // Gives back the partial image of the previous round. In the first round img is still
            // zeroed, so tests must pass an initialised struct.
            gpu_hd_textures_release_image(&img);
            const int r = gpu_hd_textures_acquire_draw(kPage15, 0, 0, u0, v0, u1, v1, 0, 0, &img);
            if (info.decoded_images >= uploads.size()) return r;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // A timeout gives -1, which differs from the 0 of a refused draw, so a test that expects a
        // refusal does not pass by waiting.
        return -1;
    }
    static Bytes at(const GpuHdTextureImage& img, uint32_t x, uint32_t y)
    {
        // The stride is in bytes, the column in pixels of four bytes.
        const uint8_t* p = img.pixels + size_t(y) * img.stride + size_t(x) * 4;
        return Bytes(p, p + 4);
    }

    TempDir dir;
    std::vector<uint16_t> vram;
    std::vector<std::array<uint32_t, 3>> uploads;
};

TEST_F(HdCompose, TheLargestScaleOfThePartsSetsTheSize)
{
    part(0, 8, 16, 0x1111, 16, 32, {255, 0, 0, 255});  // twice its span
    part(8, 8, 16, 0x2222, 32, 64, {0, 255, 0, 255});  // four times
    open();
    GpuHdTextureImage img{};
    ASSERT_EQ(compose(15, 15, img), 1);
    EXPECT_EQ(img.mode, 4u);
    // The two scales are 2 and 4. The larger one wins: 16 texels times 4 is 64, and the smaller
    // image is enlarged to fit.
    EXPECT_EQ(img.width, 64u);
    EXPECT_EQ(img.height, 64u);
    // At scale four, column 10 is texel 2 in the first part and column 40 is texel 10 in the
    // second.
    EXPECT_EQ(at(img, 10, 30), (Bytes{255, 0, 0, 255}));
    EXPECT_EQ(at(img, 40, 30), (Bytes{0, 255, 0, 255}));
    gpu_hd_textures_release_image(&img);
}

TEST_F(HdCompose, NativeTexelsShowWhereNoPartCovers)
{
    part(0, 8, 8, 0x1234, 8, 8, {9, 9, 9, 255});
    open();
    // Beside the upload: black, black with the semi bit, white.
    vram[8] = 0x0000;
    // Written after open(), so the composition must read the background from VRAM as it is when
    // the draw is asked for.
    vram[9] = 0x8000;
    vram[10] = 0x7FFF;
    GpuHdTextureImage img{};
    ASSERT_EQ(compose(10, 7, img), 1);
    ASSERT_EQ(img.width, 11u);
    EXPECT_EQ(at(img, 3, 3), (Bytes{9, 9, 9, 255}));
    // 0x0000 is transparent, the semi bit alone gives black with alpha 128, and a colour without
    // the bit has alpha 255.
    EXPECT_EQ(at(img, 8, 0), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(at(img, 9, 0), (Bytes{0, 0, 0, 128}));
    EXPECT_EQ(at(img, 10, 0), (Bytes{255, 255, 255, 255}));
    gpu_hd_textures_release_image(&img);
}

TEST_F(HdCompose, LinearFilteringBlendsOnlyNeighboursOfTheSameAlphaClass)
{
    // A 2-texel upload replaced by 3 pixels (transparent, red, green), drawn over 3 texels: 5 output
    // columns sample the image at 0.45, 1.35 and 2.25.
    part(0, 2, 1, 0x1111, 1, 1, {0, 0, 0, 0});
    // part() has already recorded the upload and written a one-pixel image. The same two words
    // give the same file name here, so that image is replaced by the three-colour one that
    // solid_png cannot make.
    std::vector<uint16_t> words(2, 0x1111);
    char name[160];
    std::snprintf(name, sizeof name, "texupload-C16-%016" PRIX64 "-2x1-0-0-2x1.png", xxh_words(words.data(), 2));
    const Bytes pixels = {0, 0, 0, 0, 255, 0, 0, 255, 0, 255, 0, 255};
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    ASSERT_EQ(png_write_channels(f, pixels.data(), 3, 1, 4), 1);
    std::fclose(f);
    write_bytes(dir.path / "replacements" / name, Bytes(buf, buf + len));
    std::free(buf);
    // Both this file and the image must be in place before open(), which reads them.
    std::ofstream(dir.path / "config.yaml") << "ReplacementScaleLinearFilter: true\n";
    open();
    GpuHdTextureImage img{};
    ASSERT_EQ(compose(2, 0, img), 1);
    // Three pixels over two texels are a scale of 1.5, and 3 * 1.5 = 4.5 is rounded up to 5.
    ASSERT_EQ(img.width, 5u);
    EXPECT_EQ(at(img, 0, 0), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(at(img, 1, 0), (Bytes{255, 0, 0, 255}));  // the transparent neighbour does not darken it
    // The sample at 2.25 lies between the pixel centres 1.5 and 2.5, a quarter red and three
    // quarters green: 63.75 rounds to 64 and 191.25 to 191.
    EXPECT_EQ(at(img, 2, 0), (Bytes{64, 191, 0, 255}));  // red 0.25, green 0.75
    gpu_hd_textures_release_image(&img);
}

TEST_F(HdCompose, OversizedCompositionsAreRefused)
{
    part(0, 8, 8, 0x4321, 320, 320, {1, 2, 3, 255});  // scale 40: 256 texels would need 10,240 pixels
    open();
    GpuHdTextureImage img{};
    EXPECT_EQ(compose(255, 255, img), 0);
    // A refusal leaves the caller's image empty and, as checked next, stores nothing in the cache.
    EXPECT_EQ(img.pixels, nullptr);
    EXPECT_TRUE(hdsession::session->compositions.empty());
    // 101 texels at scale 40 still fit, so the limit depends on the size of the result and not on
    // the scale of the part.
    EXPECT_EQ(compose(100, 100, img), 1);  // 4,040 pixels a side
    EXPECT_EQ(img.width, 4040u);
    gpu_hd_textures_release_image(&img);
}

TEST_F(HdCompose, TheLeastRecentlyUsedGoesFirstAndALeaseOutlivesIt)
{
    part(0, 8, 16, 0x0ABC, 8, 16, {7, 7, 7, 255});
    open();
    GpuHdTextureImage first{};
    // Nine texels wide over an eight-texel part, so the draw is only partly covered and needs a
    // composition. The lease is kept until the end of the test.
    ASSERT_EQ(compose(8, 15, first), 1);
    const uint64_t first_key = first.key;
    GpuHdTextureImage second{};
    ASSERT_EQ(compose(9, 15, second), 1);
    gpu_hd_textures_release_image(&second);
    // 255 more boxes: the first (leased, least recently used) is evicted, the second stays.
    for (int k = 0; k < 255; k++) {
        GpuHdTextureImage img{};
        // The boxes differ from each other and from the first two: u1 runs from 10 to 209 with v1
        // 15, then from 10 to 64 with v1 16. No waiting is needed, because the part was decoded
        // for the first box.
        ASSERT_EQ(gpu_hd_textures_acquire_draw(kPage15, 0, 0, 0, 0, 10 + k % 200, 15 + k / 200, 0, 0, &img), 1) << k;
        gpu_hd_textures_release_image(&img);
    }
    const auto& list = hdsession::session->compositions;
    EXPECT_EQ(list.size(), 256u);
    // Looks for the key and not the pointer, since the leased object itself still exists outside
    // the list.
    EXPECT_TRUE(std::none_of(list.begin(), list.end(), [&](const auto& c) { return c->key == first_key; }));
    // Eviction removes the entry from the cache only; the pixels live until the release that
    // follows.
    EXPECT_EQ(at(first, 2, 2), (Bytes{7, 7, 7, 255}));
    gpu_hd_textures_release_image(&first);
    GpuHdTextureDiag diag;
    gpu_hd_textures_get_diag(&diag);
    // The first two and the 255 from the loop, with no box built twice.
    EXPECT_EQ(diag.composition_builds, 257u);
}

}  // namespace
