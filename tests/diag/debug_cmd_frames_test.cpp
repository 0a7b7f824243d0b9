// The frame-history, snapshot, display-ring, capture and GTE-register commands over the real
// loopback server, with a test thread standing in for the emulator: frames are recorded through
// the frame hook while that thread is stopped, then asked about.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "debug_client.h"
#include "debug_server_internal.h"
#include "psx/cpu_state.h"
#include "psx/debug_server.h"
#include "psx/gpu.h"
#include "psx/gpu_diag.h"
#include "psx/gr_backend.h"
#include "psx/host_shell.h"
#include "psx/memory.h"
#include "psx/pgxp.h"
#include "psx/sio.h"
#include "../temp_dir.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace {

using velmora::test::debug_request;

// Builds the whole failure reply, closing newline included, so callers can compare with equality
// instead of searching for a fragment. The text is inserted unescaped, so it must not contain
// quotes or backslashes.
std::string error_of(int id, const std::string& text)
{
    return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"" + text + "\"}\n";
}

// Each search resumes one character after the last hit, so overlapping matches are counted too.
// The searched-for strings must be specific enough not to turn up in other fields of a reply.
size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Collects, in reply order, the runs of 0x plus eight uppercase digits. Shorter values such as
// "0x20" or "0x0000" are passed over, which lets callers count 32-bit registers without parsing
// JSON.
std::vector<std::string> words_of(const std::string& text)
{
    // A named object because the iterator keeps a pointer to the regex; a temporary would be gone
    // before the loop runs.
    const std::regex re("0x[0-9A-F]{8}");
    std::vector<std::string> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back(it->str());
    return out;
}

// Same spelling as the server's 32-bit fields: zero-padded and uppercase, ten characters plus the
// terminator.
std::string hex8(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

// Owns one server on a loopback port and a thread that polls it. Frames are recorded from the test
// thread while the poller is stopped, and ask() needs it running again, hence the start and stop
// pairs in the tests. The frame counter, snapshot slots and GPU are process-wide, so TearDown puts
// them back for the next test.
class DebugFrameCommands : public ::testing::Test {
protected:
    uint64_t saved_frame_ = 0;
    // The server is handed this object's address, so registers a test sets here are visible to it
    // without registering again.
    CPUState cpu_{};

    void SetUp() override
    {
        saved_frame_ = s_frame_count;
        // record() counts first and records second, so starting from 0 makes the first recorded
        // frame number 0. The frame numbers expected in the tests rest on this.
        s_frame_count = 0;
        gr_set_backend(GR_KIND_SOFTWARE);
        gpu_init();
        // A port found free can be taken by another process before the server binds it, so the
        // server's own status decides, and another port is tried up to 16 times. The loop ends as
        // soon as port_ is non-zero.
        for (int attempt = 0; attempt < 16 && !port_; ++attempt) {
            const int port = velmora::test::free_loopback_port();
            debug_server_init(port);  // also empties the frame history
            int listening = 0;
            debug_server_get_status(&listening, nullptr, nullptr);
            if (listening)
                port_ = port;
        }
        // A fatal failure here skips the test body, so no test talks to port 0; TearDown still
        // runs.
        ASSERT_NE(port_, 0);
        debug_server_set_cpu(&cpu_);
    }
    void TearDown() override
    {
        // Comes first so that nothing polls the server while it shuts down. It also covers a test
        // that left early through a failed ASSERT: destroying a std::thread that is still joinable
        // would end the whole program.
        stop_emulator();
        debug_server_shutdown();
        // The registered CPU is a member of this fixture and dies with it, so the server must not
        // keep its address.
        debug_server_set_cpu(nullptr);
        // A slot left active, as the snapshot test leaves slot 3, would otherwise go on copying
        // memory into frames recorded by later tests.
        for (int s = 0; s < DEBUG_SNAPSHOT_SLOTS; ++s) {
            debug_hooks_snapshot_addrs()[s] = 0;
            debug_hooks_snapshot_active()[s] = 0;
        }
        s_frame_count = saved_frame_;
        gpu_init();
    }
    // To be called while the poller is stopped, since it changes the frame counter and the history
    // from the test thread. From a counter of 0, record(2) stores frames 0 and 1 and leaves the
    // counter at 2.
    void record(int frames)
    {
        // As the host does: the frame is counted, then recorded.
        for (int i = 0; i < frames; ++i) {
            ++s_frame_count;
            debug_server_record_frame();
        }
    }
    void start_emulator()
    {
        // Must not be called while a poller is already running: assigning to a joinable
        // std::thread terminates the program. The short sleep keeps the loop from spinning while
        // requests are still picked up quickly.
        emulator_ = std::thread([this] {
            while (!stop_.load()) {
                debug_server_poll();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    // The flag is cleared only after the join, otherwise the old thread could miss the request to
    // stop and the join would never return. The joinable test allows repeated calls, as when
    // TearDown follows a test that has already stopped the poller.
    void stop_emulator()
    {
        stop_.store(1);
        if (emulator_.joinable())
            emulator_.join();
        stop_.store(0);
    }
    // Blocks the test thread for the reply, so the poller has to be running to serve it.
    std::string ask(const std::string& line) { return debug_request(port_, line); }

    int port_ = 0;
    // Atomic because the test thread sets it while the poller's loop reads it.
    std::atomic<int> stop_{0};
    std::thread emulator_;
};

// Records more frames than the history holds: of 40000, the first 4000 are overwritten, leaving
// 4000 to 39999. The requests below then probe both edges of that window.
TEST_F(DebugFrameCommands, HistoryKeepsTheNewest36000Frames)
{
    // Set before recording so that the kept frames carry these values; register 5 and the status
    // register are looked for in the replies.
    cpu_.gpr[5] = 0x12345678;
    cpu_.cop0[PSX_COP0_SR] = 0x40000401;
    record(40000);
    ASSERT_EQ(s_frame_count, 40000u);
    start_emulator();
    // The count is of frames ever recorded, not of those held: 39999 - 4000 + 1 gives 36000 held.
    EXPECT_EQ(ask("{\"cmd\":\"history\",\"id\":1}"),
              "{\"id\":1,\"ok\":true,\"count\":40000,\"oldest\":4000,\"newest\":39999}\n");

    struct Miss {
        const char* request;
        const char* error;
    };
    // A negative or non-numeric frame is treated like an absent one. 3999 and 40000 lie just
    // outside the window on either side, and 99999999999 does not fit in 32 bits. Range ends are
    // inclusive, so 10 to 210 asks for 201 frames and is refused.
    const Miss misses[] = {
        {"{\"cmd\":\"get_frame\",\"id\":2}", "missing frame"},
        {"{\"cmd\":\"get_frame\",\"id\":2,\"frame\":-1}", "missing frame"},
        {"{\"cmd\":\"get_frame\",\"id\":2,\"frame\":\"x\"}", "missing frame"},
        {"{\"cmd\":\"get_frame\",\"id\":2,\"frame\":3999}", "frame not in buffer"},
        {"{\"cmd\":\"get_frame\",\"id\":2,\"frame\":40000}", "frame not in buffer"},
        {"{\"cmd\":\"get_frame\",\"id\":2,\"frame\":99999999999}", "frame not in buffer"},
        {"{\"cmd\":\"frame_range\",\"id\":2,\"start\":10}", "missing start/end"},
        {"{\"cmd\":\"frame_range\",\"id\":2,\"start\":10,\"end\":210}", "max 200 frames per request"},
        {"{\"cmd\":\"frame_timeseries\",\"id\":2,\"end\":3}", "missing start/end"},
        {"{\"cmd\":\"frame_timeseries\",\"id\":2,\"start\":0,\"end\":200}", "max 200 frames per request"},
    };
    for (const Miss& m : misses)
        EXPECT_EQ(ask(m.request), error_of(2, m.error)) << m.request;

    const std::string frame = ask("{\"cmd\":\"get_frame\",\"id\":3,\"frame\":4000}");
    // rfind with position 0 can match only at the start, which makes this a starts-with test; it
    // is used the same way in the other tests.
    EXPECT_EQ(frame.rfind("{\"id\":3,\"ok\":true,\"frame\":4000,\"verify_pass\":-1,\"diff_count\":0,"
                          "\"cop0_sr\":\"0x40000401\",",
                          0),
              0u)
        << frame;
    EXPECT_NE(frame.find("\"last_func\":\"(no tracking)\",\"gpr\":["), std::string::npos);
    // Cut at the register list, because the cop0_sr value earlier in the reply has the same form
    // and would be counted as a 33rd word.
    const std::vector<std::string> gpr = words_of(frame.substr(frame.find("\"gpr\":[")));
    ASSERT_EQ(gpr.size(), 32u);
    EXPECT_EQ(gpr[5], "0x12345678");
    EXPECT_EQ(frame.substr(frame.size() - 3), "]}\n");

    // 3990..4010: ten frames fell out of the window, eleven are kept.
    const std::string range = ask("{\"cmd\":\"frame_range\",\"id\":4,\"start\":3990,\"end\":4010}");
    // A frame outside the window keeps its place in the list as a stub, so entries still line up
    // with the requested range.
    EXPECT_EQ(range.rfind("{\"id\":4,\"ok\":true,\"frames\":[{\"frame\":3990,\"available\":false},", 0), 0u) << range;
    EXPECT_EQ(count_of(range, "\"available\":false"), 10u);
    EXPECT_EQ(count_of(range, "\"verify\":-1,\"sr\":\"0x40000401\""), 11u);
    EXPECT_NE(range.find("{\"frame\":4010,\"verify\":-1,"), std::string::npos);
    // 10 to 209 is exactly 200 frames, the largest range accepted, one less than the request
    // refused above. All of them are older than frame 4000.
    EXPECT_EQ(count_of(ask("{\"cmd\":\"frame_range\",\"start\":10,\"end\":209}"), "\"available\":false"), 200u);
    // A reversed range is not an error; it succeeds with nothing in it.
    EXPECT_EQ(ask("{\"cmd\":\"frame_range\",\"id\":5,\"start\":50,\"end\":40}"), "{\"id\":5,\"ok\":true,\"frames\":[]}\n");
    char pad[8];
    // The button word is asked of the SIO code instead of being written out, so the expected reply
    // does not assume an idle value.
    std::snprintf(pad, sizeof pad, "0x%04X", unsigned(sio_get_pad_buttons()));
    // Here frames past the newest come back as bare nulls, unlike the "available" stubs of
    // frame_range: 39998 and 39999 are held, 40000 and 40001 are not.
    EXPECT_EQ(ask("{\"cmd\":\"frame_timeseries\",\"id\":6,\"start\":39998,\"end\":40001}"),
              "{\"id\":6,\"ok\":true,\"ts\":[{\"f\":39998,\"v\":-1,\"sr\":\"0x40000401\",\"ist\":\"0x00000000\","
              "\"imk\":\"0x00000000\",\"pad\":\"" + std::string(pad) + "\",\"dc\":0},{\"f\":39999,\"v\":-1,\"sr\":"
              "\"0x40000401\",\"ist\":\"0x00000000\",\"imk\":\"0x00000000\",\"pad\":\"" + pad + "\",\"dc\":0},null,null]}\n");
    EXPECT_EQ(ask("{\"cmd\":\"first_failure\",\"id\":7}"),
              "{\"id\":7,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}\n");

    // The fingerprint ring has wrapped: 32768 records from the write head, oldest first.
    const std::string fp = ask("{\"cmd\":\"frame_fingerprint\",\"id\":8,\"count\":2}");
    // Fingerprints carry the counter after it was incremented, one higher than the history's
    // numbers. They run from 1 to 40000, so the last 32768 begin at 40000 - 32768 + 1 = 7233.
    EXPECT_NE(fp.find("\"available\":32768,\"entries\":[{\"frame\":7233,"), std::string::npos) << fp.substr(0, 200);
    EXPECT_NE(fp.find("},{\"frame\":7234,"), std::string::npos);
    // This reply ends in two newlines, where the history replies above end in one.
    EXPECT_EQ(fp.substr(fp.size() - 4), "]}\n\n");
    // frame_lo drops older records, so the list opens at 39999. A reset_on_load of 0 still lists
    // entries, while 1 gets a short confirmation instead.
    EXPECT_NE(ask("{\"cmd\":\"frame_fingerprint\",\"frame_lo\":39999,\"reset_on_load\":0}").find("\"entries\":[{\"frame\":39999,"),
              std::string::npos);
    EXPECT_EQ(ask("{\"cmd\":\"frame_fingerprint\",\"id\":9,\"reset_on_load\":1}"), "{\"id\":9,\"ok\":true,\"armed\":1}\n");
    stop_emulator();
}

TEST_F(DebugFrameCommands, SnapshotRegionsAndTheirBounds)
{
    constexpr uint32_t kBase = 0x80100000u;
    // Multiplying by an odd number gives 256 different bytes, so a copy taken from a wrong offset
    // cannot match by accident.
    for (uint32_t i = 0; i < 256; ++i)
        psx_host_write_byte(kBase + i, (i * 5 + 1) & 0xFF);
    // The expected hex for n bytes starting at offset from, in the lowercase the reply uses.
    // pattern(0, 3) is "01060b".
    const auto pattern = [](uint32_t from, uint32_t n) {
        std::string out;
        char b[3];
        for (uint32_t i = from; i < from + n; ++i) {
            std::snprintf(b, sizeof b, "%02x", (i * 5 + 1) & 0xFF);
            out += b;
        }
        return out;
    };
    start_emulator();
    EXPECT_EQ(ask("{\"cmd\":\"set_snapshot\",\"id\":1,\"slot\":2,\"addr\":\"80100000\"}"),
              "{\"id\":1,\"ok\":true,\"slot\":2,\"addr\":\"0x80100000\"}\n");
    EXPECT_EQ(ask("{\"cmd\":\"set_snapshot\",\"id\":1,\"slot\":4,\"addr\":\"80100000\"}"), error_of(1, "invalid slot (0-3)"));
    // An absent slot gets the same error as one out of range; it does not fall back to slot 0.
    EXPECT_EQ(ask("{\"cmd\":\"set_snapshot\",\"id\":1,\"addr\":\"80100000\"}"), error_of(1, "invalid slot (0-3)"));
    EXPECT_EQ(ask("{\"cmd\":\"set_snapshot\",\"id\":1,\"slot\":0}"), error_of(1, "missing addr"));
    stop_emulator();
    // Frames 0, 1 and 2, recorded with slot 2 active.
    record(3);
    // Changed after the frames were recorded: the records keep their copies.
    psx_host_write_byte(kBase, 0xEE);
    start_emulator();

    struct Case {
        std::string request;
        std::string reply;
    };
    const std::string head = "{\"cmd\":\"read_frame_ram\",\"id\":2,";
    // The length is first forced into 1 to 128, so 200 becomes 128 and 0 becomes 1, and only then
    // must the whole span lie in the region. Offset 0x64 is 100: 28 bytes end exactly at 128 and
    // are served, while 40 would reach 140 and are refused, not shortened. 800FFFFF starts one
    // byte too early.
    const Case cases[] = {
        {head + "\"frame\":1,\"addr\":\"80100000\",\"len\":200}",
         "{\"id\":2,\"ok\":true,\"frame\":1,\"addr\":\"0x80100000\",\"len\":128,\"hex\":\"" + pattern(0, 128) + "\"}\n"},
        {head + "\"frame\":2,\"addr\":\"80100010\",\"len\":0}",
         "{\"id\":2,\"ok\":true,\"frame\":2,\"addr\":\"0x80100010\",\"len\":1,\"hex\":\"" + pattern(16, 1) + "\"}\n"},
        {head + "\"frame\":0,\"addr\":\"80100064\",\"len\":28}",
         "{\"id\":2,\"ok\":true,\"frame\":0,\"addr\":\"0x80100064\",\"len\":28,\"hex\":\"" + pattern(100, 28) + "\"}\n"},
        {head + "\"frame\":0,\"addr\":\"80100064\",\"len\":40}", error_of(2, "address not in any snapshot region for this frame")},
        {head + "\"frame\":0,\"addr\":\"800FFFFF\",\"len\":2}", error_of(2, "address not in any snapshot region for this frame")},
        {head + "\"frame\":3,\"addr\":\"80100000\"}", error_of(2, "frame not in buffer")},
        {head + "\"addr\":\"80100000\"}", error_of(2, "missing frame")},
        {head + "\"frame\":1}", error_of(2, "missing addr")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ask(c.request), c.reply) << c.request;

    // Address 0 switches the slot off; later frames keep no copy there.
    EXPECT_EQ(ask("{\"cmd\":\"set_snapshot\",\"slot\":2,\"addr\":\"0\"}"), "{\"id\":0,\"ok\":true,\"slot\":2,\"addr\":\"0x00000000\"}\n");
    // The highest region that fits: 0x801FFF80 plus 128 bytes ends at 0x80200000, the end of the 2
    // MB main RAM.
    EXPECT_EQ(ask("{\"cmd\":\"set_snapshot\",\"slot\":3,\"addr\":\"801FFF80\"}"), "{\"id\":0,\"ok\":true,\"slot\":3,\"addr\":\"0x801FFF80\"}\n");
    EXPECT_EQ(ask("{\"cmd\":\"get_snapshots\",\"id\":5}"),
              "{\"id\":5,\"ok\":true,\"snapshots\":[{\"slot\":0,\"addr\":\"0x00000000\",\"active\":0},{\"slot\":1,\"addr\":"
              "\"0x00000000\",\"active\":0},{\"slot\":2,\"addr\":\"0x00000000\",\"active\":0},{\"slot\":3,\"addr\":"
              "\"0x801FFF80\",\"active\":1}]}\n");
    stop_emulator();
    record(1);
    start_emulator();
    // Frame 3 was "not in buffer" above; now it exists but holds no copy of this address, so the
    // error changes.
    EXPECT_EQ(ask(head + "\"frame\":3,\"addr\":\"80100000\"}"), error_of(2, "address not in any snapshot region for this frame"));
    stop_emulator();
}

// A 320 x 240 15-bit display at (0, 0) with a known picture in VRAM.
void show_picture(uint16_t seed)
{
    // A GP1 reset leaves the display off, so the mode (320 x 240, 15-bit) and the origin (0, 0)
    // are set after it and the last command turns the display on.
    gpu_write_gp1(0x00000000);
    gpu_write_gp1(0x08000001);
    gpu_write_gp1(0x05000000);
    gpu_write_gp1(0x03000000);
    uint16_t* vram = gpu_get_vram_ptr();
    // The largest sum, at the far corner with seed 500, is 7146, so the mask never cuts anything.
    // Pictures with seeds 11 and 500 therefore differ at each pixel, and a file taken from the
    // wrong one fails everywhere.
    for (uint32_t y = 0; y < 512; ++y)
        for (uint32_t x = 0; x < 1024; ++x)
            vram[y * 1024 + x] = uint16_t((x * 3 + y * 7 + seed) & 0x7FFF);
}

// The picture's 8-bit channels as the 15-bit display shows them.
int differing_pixels(const std::string& png, uint16_t seed, int w, int h)
{
    // Returns -1 for a file that cannot be read or has the wrong size, so 0 can only mean that the
    // whole picture matched. The formula starts at (0, 0), so the image's top left corner must be
    // VRAM's.
    int pw = 0, ph = 0, n = 0;
    // The final 3 asks for RGB whatever the file holds, so the pixel stride below stays 3; n
    // receives the file's own channel count.
    stbi_uc* px = stbi_load(png.c_str(), &pw, &ph, &n, 3);
    if (!px || pw != w || ph != h) {
        if (px)
            stbi_image_free(px);
        return -1;
    }
    int bad = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned c = (unsigned(x) * 3 + unsigned(y) * 7 + seed) & 0x7FFF;
            const stbi_uc* p = px + (size_t(y) * w + x) * 3;
            // Red sits in the low five bits, then green, then blue, each widened by a shift of 3,
            // so full intensity is 248 and not 255. Pixel (9, 7) with seed 11 is 27 + 49 + 11 =
            // 87, which gives red 23 << 3 = 184, green 2 << 3 = 16 and blue 0. A pixel adds at
            // most 1, however many channels are wrong.
            bad += p[0] != ((c & 31) << 3) || p[1] != (((c >> 5) & 31) << 3) || p[2] != (((c >> 10) & 31) << 3);
        }
    stbi_image_free(px);
    return bad;
}

TEST_F(DebugFrameCommands, DisplayRingAndScreenshotsReadVram)
{
    TempDir dir;
    const std::string d = dir.path.string();
    show_picture(11);
    record(2);           // frames 0 and 1 hold picture 11
    show_picture(500);   // the live VRAM moves on
    start_emulator();

    EXPECT_EQ(ask("{\"cmd\":\"display_ring_stats\",\"id\":1}"),
              "{\"id\":1,\"ok\":true,\"capacity\":64,\"valid\":2,\"oldest_frame\":0,\"newest_frame\":1}\n");
    EXPECT_EQ(ask("{\"cmd\":\"display_ring_get\",\"id\":2,\"frame\":1,\"path\":\"" + d + "/ring.png\"}"),
              "{\"id\":2,\"ok\":true,\"frame\":1,\"path\":\"" + d + "/ring.png\",\"width\":320,\"height\":240,\"depth24\":0}\n");
    // Seed 11 although VRAM now holds seed 500: the ring must answer from its stored copy.
    EXPECT_EQ(differing_pixels(d + "/ring.png", 11, 320, 240), 0);
    EXPECT_EQ(ask("{\"cmd\":\"display_ring_aux\",\"id\":3,\"frame\":0,\"path\":\"" + d + "/ring.bin\"}"),
              "{\"id\":3,\"ok\":true,\"frame\":0,\"path\":\"" + d + "/ring.bin\",\"vram_words\":524288}\n");
    std::ifstream aux(d + "/ring.bin", std::ios::binary);
    // The extra parentheses keep this from being parsed as the declaration of a function named
    // raw.
    const std::vector<unsigned char> raw((std::istreambuf_iterator<char>(aux)), std::istreambuf_iterator<char>());
    // 524288 words of two bytes each. Fatal on mismatch, because the file is indexed next.
    ASSERT_EQ(raw.size(), 1048576u);
    // (7 * 1024 + 9) * 2 is byte 14354, and the word expected there is 87.
    const size_t at = (size_t(7) * 1024 + 9) * 2;  // pixel (9, 7), little-endian
    EXPECT_EQ(raw[at] | (raw[at + 1] << 8), (9 * 3 + 7 * 7 + 11) & 0x7FFF);

    struct Miss {
        std::string request, error;
    };
    // Frame 65 is 64 past frame 1, a full turn of the ring, and must not be answered with frame
    // 1's picture. The 600-character name is longer than Linux file systems usually accept, so
    // opening it fails.
    const Miss misses[] = {
        {"{\"cmd\":\"display_ring_get\",\"id\":4,\"frame\":2,\"path\":\"x.png\"}", "frame not in display ring"},
        {"{\"cmd\":\"display_ring_get\",\"id\":4,\"frame\":65,\"path\":\"x.png\"}", "frame not in display ring"},
        {"{\"cmd\":\"display_ring_get\",\"id\":4,\"path\":\"x.png\"}", "missing frame"},
        {"{\"cmd\":\"display_ring_aux\",\"id\":4,\"frame\":1}", "missing path"},
        {"{\"cmd\":\"display_ring_get\",\"id\":4,\"frame\":1,\"path\":\"" + d + "/no/dir.png\"}", "cannot open file"},
        {"{\"cmd\":\"display_ring_aux\",\"id\":4,\"frame\":1,\"path\":\"" + d + "/no/dir.bin\"}", "cannot open file"},
        {"{\"cmd\":\"screenshot_file\",\"id\":4,\"path\":\"" + std::string(600, 'a') + "\"}", "cannot open file"},
    };
    for (const Miss& m : misses)
        EXPECT_EQ(ask(m.request), error_of(4, m.error)) << m.request;

    // The live VRAM: screenshot, the high-resolution one (scale 1 on the software backend), the
    // fixed 512 x 240 buffer capture.
    EXPECT_EQ(ask("{\"cmd\":\"screenshot_file\",\"id\":5,\"path\":\"" + d + "/live.png\"}"),
              "{\"id\":5,\"ok\":true,\"path\":\"" + d + "/live.png\",\"width\":320,\"height\":240}\n");
    EXPECT_EQ(differing_pixels(d + "/live.png", 500, 320, 240), 0);
    EXPECT_EQ(ask("{\"cmd\":\"screenshot_hires\",\"id\":6,\"path\":\"" + d + "/hires.png\"}"),
              "{\"id\":6,\"ok\":true,\"path\":\"" + d + "/hires.png\",\"width\":320,\"height\":240,\"scale\":1}\n");
    EXPECT_EQ(ask("{\"cmd\":\"dump_buffer\",\"id\":7,\"y\":0,\"path\":\"" + d + "/buf.png\"}"),
              "{\"id\":7,\"ok\":true,\"path\":\"" + d + "/buf.png\",\"y\":0}\n");
    // The capture is 512 columns wide whatever the display mode, so columns 320 to 511 are
    // compared as well.
    EXPECT_EQ(differing_pixels(d + "/buf.png", 500, 512, 240), 0);

    // A horizontal display range 704 pixels wide at the 640 clock: the picture has 640 columns.
    gpu_write_gp1(0x08000003);
    // The low 12 bits are the start of the range and the next 12 its end, in video clocks. At 640
    // pixels a column takes 4 clocks: 0x260 + 704 * 4 = 0xD60, which still fits its field.
    gpu_write_gp1(0x06000000 | ((0x260u + 704u * 4u) << 12) | 0x260u);
    EXPECT_EQ(ask("{\"cmd\":\"screenshot_file\",\"id\":8,\"path\":\"" + d + "/wide.png\"}"),
              "{\"id\":8,\"ok\":true,\"path\":\"" + d + "/wide.png\",\"width\":640,\"height\":240}\n");
    EXPECT_EQ(differing_pixels(d + "/wide.png", 500, 640, 240), 0);

    gpu_write_gp1(0x03000001);  // display off
    // The display state is reported even though no path was given.
    EXPECT_EQ(ask("{\"cmd\":\"screenshot_file\",\"id\":9}"), error_of(9, "display disabled"));
    EXPECT_EQ(ask("{\"cmd\":\"screenshot_hires\",\"id\":9}"), error_of(9, "display disabled"));
    stop_emulator();
}

TEST_F(DebugFrameCommands, RegisterCommandsReadTheCpuContext)
{
    // Each bank has its own range of top bytes (C0 to DF, 0D, A0) and each index its own value, so
    // swapped banks or a shifted index show up.
    for (uint32_t i = 0; i < 32; ++i) {
        cpu_.gte_ctrl[i] = 0xC0000000u + i * 0x01010101u;
        cpu_.gte_data[i] = 0x0D000000u + i * 3;
        cpu_.gpr[i] = 0xA0000000u + i;
    }
    cpu_.pc = 0x80012340;
    start_emulator();
    const std::string gte = ask("{\"cmd\":\"gte_state\",\"id\":3}");
    ASSERT_EQ(gte.rfind("{\"id\":3,\"ok\":true,\"gte_exec\":", 0), 0u) << gte;
    // The reply is split where the second list begins, so each bank is counted and compared by
    // itself.
    const size_t ctrl = gte.find("\"gte_ctrl\":["), data = gte.find("],\"gte_data\":[");
    ASSERT_NE(ctrl, std::string::npos);
    ASSERT_NE(data, std::string::npos);
    const std::vector<std::string> c = words_of(gte.substr(ctrl, data - ctrl)), dw = words_of(gte.substr(data));
    ASSERT_EQ(c.size(), 32u);
    ASSERT_EQ(dw.size(), 32u);
    for (uint32_t i = 0; i < 32; ++i) {
        EXPECT_EQ(c[i], hex8(cpu_.gte_ctrl[i])) << i;
        EXPECT_EQ(dw[i], hex8(cpu_.gte_data[i])) << i;
    }
    EXPECT_EQ(gte.substr(gte.size() - 3), "]}\n");

    const std::string regs = ask("{\"cmd\":\"get_registers\",\"id\":4}");
    const std::vector<std::string> g = words_of(regs);
    ASSERT_EQ(g.size(), 40u);  // 32 general registers, hi, lo, three COP0, i_stat, i_mask, pc
    for (uint32_t i = 0; i < 32; ++i)
        EXPECT_EQ(g[i], hex8(0xA0000000u + i));
    // The pc is the last of the 40 words, hence index 39.
    EXPECT_EQ(g[39], "0x80012340");

    stop_emulator();
    // Swapped while the poller is stopped, so no command is halfway through reading the old
    // context.
    debug_server_set_cpu(nullptr);
    start_emulator();
    EXPECT_EQ(ask("{\"cmd\":\"gte_state\",\"id\":5}"), error_of(5, "no cpu"));
    EXPECT_EQ(ask("{\"cmd\":\"get_registers\",\"id\":5}"), error_of(5, "no cpu"));
    stop_emulator();
}

TEST_F(DebugFrameCommands, PrecisionRingsSelectByTheirFilters)
{
    // Triangles in frame 7001 (a frame no other test uses): vertex x of triangle i is 40*i, 40*i+1, 40*i+2.
    for (int i = 0; i < 4; ++i) {
        // Zero-filled, so the pass number is 0; the case that filters on pass 1 relies on this to
        // find nothing.
        PgxpTriangleDetail t{};
        for (int v = 0; v < 3; ++v) {
            t.x[v] = 40 * i + v;
            t.y[v] = 10;
            t.words[v] = 0x000A0000u | uint32_t(40 * i + v);
            // The packed word has y in the high half and x in the low: triangle 3 starts with
            // 0x000A0078, which is y 10 and x 120. The precise coordinates are 16.16 fixed point,
            // so x 120 becomes 7864320.
            t.px[v] = t.x[v] << 16;
            t.py[v] = 10 << 16;
            t.flags[v] = v == 0;
        }
        t.frame = 7001;
        // Sources 16 bytes apart identify the triangles; the cases below recognise records by this
        // address.
        t.source = 0x80100000u + uint32_t(i) * 16;
        t.opcode = 0x20;
        pgxp_note_triangle_detail(&t);
    }
    // Word stores with the engine on: pc alternates, frames 0 and 1, addresses 4 apart.
    uint32_t pc = 0, frame = 0;
    pgxp_set_enabled(1);
    // The engine gets the addresses of these locals, so the values assigned in the loop are what
    // the next store is tagged with.
    pgxp_set_trace_sources(&pc, &frame);
    for (uint32_t i = 0; i < 6; ++i) {
        // Even stores get pc 0x80010000, odd ones 0x80010004. Integer division puts stores 0 to 2
        // in frame 9000 and 3 to 5 in 9001.
        pc = 0x80010000u + 4 * (i & 1);
        frame = 9000 + i / 3;
        // 0xAC000000 is the MIPS sw opcode 0x2B in the top six bits, and 8 << 16 names register 8
        // as the source; both are expected in the store reply below.
        psx_pgxp_store(&cpu_, 0xAC000000u | (8u << 16), 0x80150000u + 4 * i, 0x100 + i);
    }
    // pc and frame go out of scope with this test, so their addresses are withdrawn.
    pgxp_set_trace_sources(nullptr, nullptr);
    pgxp_set_enabled(0);
    start_emulator();

    struct Case {
        const char* request;
        std::vector<std::string> picked;  // in reply order
    };
    // Touching the box is enough: 41 to 81 picks triangle 1 (40 to 42) and triangle 2 (80 to 82),
    // though neither lies wholly inside. addr_hi is exclusive, so 80150010 leaves out the store at
    // that very address.
    const Case cases[] = {
        {"{\"cmd\":\"pgxp_tri_ring\",\"frame\":7001}", {"0x80100000", "0x80100010", "0x80100020", "0x80100030"}},
        // A box only when x0 is given: x1 alone filters nothing.
        {"{\"cmd\":\"pgxp_tri_ring\",\"frame\":7001,\"x1\":100}", {"0x80100000", "0x80100010", "0x80100020", "0x80100030"}},
        {"{\"cmd\":\"pgxp_tri_ring\",\"frame\":7001,\"x0\":41,\"x1\":81}", {"0x80100010", "0x80100020"}},
        // The newest count records, oldest first.
        {"{\"cmd\":\"pgxp_tri_ring\",\"frame\":7001,\"count\":2}", {"0x80100020", "0x80100030"}},
        {"{\"cmd\":\"pgxp_tri_ring\",\"frame\":7001,\"pass\":1}", {}},
        {"{\"cmd\":\"pgxp_store_ring\",\"frame\":9000}", {"0x80150000", "0x80150004", "0x80150008"}},
        {"{\"cmd\":\"pgxp_store_ring\",\"addr_lo\":\"80150004\",\"addr_hi\":\"80150010\"}",
         {"0x80150004", "0x80150008", "0x8015000C"}},
        {"{\"cmd\":\"pgxp_store_ring\",\"addr_lo\":\"80150000\",\"addr_hi\":\"80150018\",\"pc\":\"80010004\"}",
         {"0x80150004", "0x8015000C", "0x80150014"}},
        {"{\"cmd\":\"pgxp_store_ring\",\"addr_lo\":\"80150000\",\"addr_hi\":\"80150018\",\"count\":1}", {"0x80150014"}},
    };
    for (const Case& c : cases) {
        const std::string reply = ask(c.request);
        std::vector<std::string> picked;
        // Both replies call the address "a"; the field after it tells them apart, "op" for
        // triangles and "v" for stores. Requiring it keeps other addresses in an entry from being
        // picked.
        const std::regex key(reply.find("\"tris\"") != std::string::npos ? "\"a\":\"(0x[0-9A-F]{8})\",\"op\""
                                                                         : "\"a\":\"(0x[0-9A-F]{8})\",\"v\"");
        for (auto it = std::sregex_iterator(reply.begin(), reply.end(), key); it != std::sregex_iterator(); ++it)
            picked.push_back((*it)[1].str());
        EXPECT_EQ(picked, c.picked) << c.request << "\n" << reply.substr(0, 300);
        // The comma after the number stops a count of 1 from matching 10 or more.
        EXPECT_NE(reply.find("\"count\":" + std::to_string(c.picked.size()) + ","), std::string::npos) << reply;
    }
    // The newest triangle is number 3, with x from 120 to 122. Only its first vertex has a flag
    // set, hence the 1 in that list and the 0 in the next.
    const std::string tri = ask("{\"cmd\":\"pgxp_tri_ring\",\"frame\":7001,\"count\":1}");
    EXPECT_NE(tri.find("\"f\":7001,\"a\":\"0x80100030\",\"op\":\"0x20\",\"pass\":0,\"v\":[[0,\"0x000A0078\",120,10,"
                       "7864320,655360,1,0],[1,\"0x000A0079\",121,10,7929856,655360,0,0],"),
              std::string::npos)
        << tri;
    // The newest store is number 5: address 0x80150000 + 20, value 0x100 + 5, and the odd pc.
    const std::string store = ask("{\"cmd\":\"pgxp_store_ring\",\"frame\":9001,\"count\":1}");
    EXPECT_NE(store.find("\"f\":9001,\"pc\":\"0x80010004\",\"a\":\"0x80150014\",\"v\":\"0x00000105\",\"op\":\"0x2B\","
                         "\"reg\":8,"),
              std::string::npos)
        << store;
    stop_emulator();
}

TEST_F(DebugFrameCommands, OneFrameRecordingDumps)
{
    start_emulator();
    // The counter is still 0, so the armed frame is the current one and recording applies at once,
    // without any frame being counted.
    EXPECT_EQ(ask("{\"cmd\":\"record_frame\",\"id\":1,\"frame\":0}"),
              "{\"id\":1,\"ok\":true,\"armed_frame\":0,\"cur_frame\":0}\n");
    stop_emulator();
    // RAM reads in the watched range during the armed frame are recorded; others are not.
    debug_hooks_set_read_watch(0x1000, 0x2000);
    // Five reads from 0x1000 to 0x1010 with values 0xA0 to 0xA4; the sixth, at 0x3000, is outside
    // the range, so the total stays 5.
    for (uint32_t i = 0; i < 5; ++i)
        debug_server_trace_ram_read_watch(0x1000 + 4 * i, 0xA0 + i);
    debug_server_trace_ram_read_watch(0x3000, 1);
    // The watched range is global, so it is cleared here; what was recorded can still be dumped.
    debug_hooks_set_read_watch(0, 0);
    start_emulator();
    // The index i counts from the start of the recording, not of the page, so offset 1 yields
    // entries 1 and 2 while the total still says 5. A regex is used because the cycle counts
    // cannot be predicted.
    const std::string all = ask("{\"cmd\":\"record_frame_dump\",\"id\":2,\"offset\":1,\"count\":2}");
    EXPECT_TRUE(std::regex_match(
        all, std::regex("\\{\"id\":2,\"ok\":true,\"frame\":0,\"total\":5,\"overflow\":0,\"offset\":1,\"entries\":\\["
                        "\\{\"i\":1,\"kind\":\"ramr\",\"addr\":\"0x00001004\",\"val\":\"0x000000A1\",\"pc\":\"0x00000000\","
                        "\"ra\":\"0x00000000\",\"cyc\":[0-9]+\\},\\{\"i\":2,\"kind\":\"ramr\",\"addr\":\"0x00001008\","
                        "\"val\":\"0x000000A2\",\"pc\":\"0x00000000\",\"ra\":\"0x00000000\",\"cyc\":[0-9]+\\}\\]\\}\n\n")))
        << all;
    EXPECT_NE(ask("{\"cmd\":\"record_frame_dump\",\"kind\":3}").find("\"entries\":[]}"), std::string::npos);
    // The total is that of the whole recording, so it can be 5 beside an empty list.
    EXPECT_EQ(ask("{\"cmd\":\"record_reads_dump\",\"id\":3}"),
              "{\"id\":3,\"ok\":true,\"frame\":0,\"total\":5,\"offset\":0,\"entries\":[]}\n\n");
    // Re-arming (here: disarming) starts a new recording.
    EXPECT_EQ(ask("{\"cmd\":\"record_frame\",\"id\":4}"), "{\"id\":4,\"ok\":true,\"armed_frame\":-1,\"cur_frame\":0}\n");
    EXPECT_EQ(ask("{\"cmd\":\"record_frame_dump\",\"id\":5}"),
              "{\"id\":5,\"ok\":true,\"frame\":-1,\"total\":0,\"overflow\":0,\"offset\":0,\"entries\":[]}\n\n");
    stop_emulator();
}

TEST_F(DebugFrameCommands, EnginesThatKeepNothingAnswerEmpty)
{
    // One GP0 fill command: colour word, corner (0, 0), then height and width of 1. The opcode
    // table must show a single 0x02, since the two words after the command are its parameters.
    gpu_write_gp0(0x02000000);
    gpu_write_gp0(0x00000000);
    gpu_write_gp0(0x00010001);
    start_emulator();
    struct Case {
        const char* request;
        const char* reply;
    };
    // Whole replies are compared, so a change in wording or field order shows here. Out-of-range
    // arguments are covered too: a count of 99999 is accepted, and an offset of -4 is reported
    // back as 0.
    const Case cases[] = {
        {"{\"cmd\":\"hd_textures\",\"id\":1,\"dump\":2}", "{\"id\":1,\"ok\":false,\"error\":\"replacements and dump must be 0 or 1\"}\n"},
        {"{\"cmd\":\"hd_textures\",\"id\":1,\"reload\":1}",
         "{\"id\":1,\"ok\":false,\"error\":\"no texture pack is configured; enable the mod and click Play\"}\n"},
        {"{\"cmd\":\"pgxp_miss_ring\",\"id\":2,\"count\":0}", "{\"id\":2,\"ok\":true,\"total\":0,\"entries\":[]}\n"},

        {"{\"cmd\":\"gpu_frame_dump\",\"id\":3}", "{\"id\":3,\"ok\":false,\"error\":\"missing frame\"}\n"},
        {"{\"cmd\":\"gte_ring_dump\",\"id\":4,\"count\":99999}", "{\"id\":4,\"ok\":true,\"total\":0,\"emitted\":0,\"entries\":[]}\n"},
        {"{\"cmd\":\"gte_intpl_dump\",\"id\":4,\"offset\":-4}",
         "{\"id\":4,\"ok\":true,\"total\":0,\"emitted\":0,\"offset\":0,\"entries\":[]}\n"},
        {"{\"cmd\":\"gte_frame_stats\",\"id\":4}", "{\"id\":4,\"ok\":true,\"emitted\":0,\"frames\":[]}\n"},
        {"{\"cmd\":\"gte_latch_dump\",\"id\":4}", "{\"id\":4,\"ok\":true,\"latch_total\":0,\"emitted\":0,\"entries\":[]}\n"},
        {"{\"cmd\":\"gpu_opcodes\",\"id\":5}", "{\"id\":5,\"ok\":true,\"opcodes\":{\"0x02\":1}}\n"},
        {"{\"cmd\":\"get_quads\",\"id\":6}", "{\"id\":6,\"ok\":true,\"count\":0,\"quads\":[]}\n"},
        {"{\"cmd\":\"capture_quads\",\"id\":6}", "{\"id\":6,\"ok\":true}\n"},
        {"{\"cmd\":\"wide_full\",\"id\":7}", "{\"id\":7,\"ok\":false,\"error\":\"no wide surface (SW backend? native-wide engaged?)\"}\n"},
        {"{\"cmd\":\"dynres_check\",\"id\":8}", "{\"id\":8,\"ok\":false,\"error\":\"need seq\"}\n"},
        {"{\"cmd\":\"dynres_check\",\"id\":8,\"seq\":\"2,1\"}",
         "{\"id\":8,\"ok\":false,\"error\":\"runtime scale steps are not available\"}\n"},
        {"{\"cmd\":\"host_osd_shot\",\"id\":9}", "{\"id\":9,\"ok\":false,\"error\":\"need path\"}\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ask(c.request), c.reply) << c.request;

    // The word limit is asked of the GPU code, so changing the ring's size does not break this
    // comparison.
    EXPECT_EQ(ask("{\"cmd\":\"gpu_frame_dump\",\"id\":3,\"frame\":0}"),
              "{\"id\":3,\"ok\":true,\"frame\":0,\"count\":0,\"max_words\":" + std::to_string(gpu_gp0_ring_max_words()) +
                  ",\"entries\":[]}\n");
    // Register shadows stop where the engine has no further slot (34 general registers).
    const std::string shadow = ask("{\"cmd\":\"pgxp_shadow\",\"id\":10,\"space\":\"gpr\",\"index\":30,\"count\":10}");
    // Ten registers are requested from index 30, but just 30 to 33 exist, so four entries come
    // back, with keys 0x1E to 0x21.
    EXPECT_EQ(count_of(shadow, "{\"key\":"), 4u) << shadow;
    EXPECT_NE(shadow.find("{\"key\":\"0x0000001E\","), std::string::npos);
    EXPECT_NE(shadow.find("{\"key\":\"0x00000021\","), std::string::npos);
    const std::string hd = ask("{\"cmd\":\"hd_textures\",\"id\":11}");
    EXPECT_EQ(hd.rfind("{\"id\":11,\"ok\":true,\"root\":\"\",\"active\":false,\"replacements\":false,\"dump\":false,", 0), 0u)
        << hd;
    stop_emulator();
}

}  // namespace

namespace {

TEST(DebugHostProfile, ModulesAreNamedByTheirFiles)
{
    struct Case {
        const void* addr;
        const char* name;
    };
    // Needs a dynamically linked program on Linux, where getpid lives in the C library. Address 16
    // is in the lowest page, which normally belongs to no module.
    const Case cases[] = {
        {reinterpret_cast<const void*>(&debug_server_poll), "(exe)"},  // the program's own code
        {reinterpret_cast<const void*>(&::getpid), "libc.so.6"},
        {reinterpret_cast<const void*>(uintptr_t(16)), "(unknown)"},
    };
    for (const Case& c : cases) {
        // Emptied for each case, so a name left by the previous one cannot satisfy the check.
        char name[96] = "";
        debug_host_module_name(c.addr, name, sizeof name);
        EXPECT_STREQ(name, c.name);
    }
}

}  // namespace

namespace {

// The dynamic-resolution check's VRAM hash: FNV-1a from its own basis over every pixel, low byte
// first, row by row.
TEST(DebugVramHash, FnvOverEveryPixelLowByteFirst)
{
    // This test does without the fixture, so it selects the backend and initialises the GPU
    // itself.
    gr_set_backend(GR_KIND_SOFTWARE);
    gpu_init();
    uint16_t* vram = gpu_get_vram_ptr();
    // A plain second implementation to compare against. It splits each pixel arithmetically, low
    // byte first, so it does not depend on the host's byte order, and it reads VRAM anew at each
    // call.
    const auto reference = [&] {
        uint64_t h = 0x14650FB0739D0383ull;
        for (size_t i = 0; i < 1024 * 512; ++i)
            for (const unsigned byte : {vram[i] & 0xFFu, unsigned(vram[i] >> 8)})
                h = (h ^ byte) * 0x100000001B3ull;
        return h;
    };
    EXPECT_EQ(debug_vram_hash(), reference());
    vram[1023] = 0x0102;  // last pixel of row 0
    const uint64_t a = debug_vram_hash();
    EXPECT_EQ(a, reference());
    // The same two bytes in the opposite order: a hash that took the high byte first, or merely
    // summed the bytes, could not pass both this check and the ones above.
    vram[1023] = 0x0201;
    EXPECT_NE(debug_vram_hash(), a);
    // Cleared so that the next comparison differs from the first in position alone.
    vram[1023] = 0;
    vram[1024] = 0x0102;  // first pixel of row 1: a different position, a different hash
    EXPECT_NE(debug_vram_hash(), a);
    // Leaves a freshly initialised GPU behind, as no TearDown does it here.
    gpu_init();
}

}  // namespace
