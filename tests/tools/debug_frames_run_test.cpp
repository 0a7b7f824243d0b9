// The memory, register, frame-stamp and screenshot commands end to end: the runner with a guest
// program and --debug-port auto, asked over real loopback sockets.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "debug_client.h"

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

long long number_of(const std::string& reply, const std::string& key)
{
    std::smatch m;
    if (!std::regex_search(reply, m, std::regex("\"" + key + "\":(-?[0-9]+)")))
        return -1;
    return std::stoll(m[1].str());
}

// The text value of a key (a plain search: the regex library recurses per character and a
// memory dump is megabytes long).
std::string text_of(const std::string& reply, const std::string& key)
{
    const std::string open = "\"" + key + "\":\"";
    const size_t at = reply.find(open);
    if (at == std::string::npos)
        return "<none>";
    const size_t from = at + open.size(), end = reply.find('"', from);
    return end == std::string::npos ? "<none>" : reply.substr(from, end - from);
}

// Every match of the pattern in the text.
std::vector<std::string> all_of(const std::string& text, const char* pattern)
{
    const std::regex re(pattern);
    std::vector<std::string> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back(it->str());
    return out;
}

std::string error_of(int id, const std::string& text)
{
    return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"" + text + "\"}\n";
}

// A runner with its debug server in a temporary folder; stopped when destroyed.
struct Runner : velmora::test::DebugRunner {
    explicit Runner(const std::string& exe)
    {
        start({PSX_CORE_RUN, "--exe", std::string(VELMORA_FIXTURE_DIR) + "/" + exe, "--debug-port", "auto"});
    }

    // Waits (up to 15 s) until the frame counter has passed frame.
    long long frame_after(long long frame)
    {
        long long now = number_of(ask("{\"cmd\":\"frame\"}"), "frame");
        for (int i = 0; i < 300 && now <= frame; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            now = number_of(ask("{\"cmd\":\"frame\"}"), "frame");
        }
        return now;
    }
};

// The pattern the guest writes from 0x80120000: byte i is (i * 7 + 3) & 0xFF.
std::string pattern_hex(unsigned from, unsigned n)
{
    std::string out;
    char b[3];
    for (unsigned i = from; i < from + n; ++i) {
        std::snprintf(b, sizeof b, "%02x", (i * 7 + 3) & 0xFF);
        out += b;
    }
    return out;
}

class DebugFramesRun : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_runner = new Runner("ram_flag.exe");
        ASSERT_NE(s_runner->port, 0);
        // The guest has filled its pattern once its copy loop has counted a pass.
        for (int i = 0; i < 300; ++i) {
            if (s_runner->ask("{\"cmd\":\"read_ram\",\"addr\":\"80121008\",\"len\":4}").find("\"hex\":\"00000000\"") ==
                std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    static void TearDownTestSuite()
    {
        delete s_runner;
        s_runner = nullptr;
    }
    static std::string ask(const std::string& line) { return s_runner->ask(line); }
    static inline Runner* s_runner = nullptr;
};

TEST_F(DebugFramesRun, ReadRamAddressForms)
{
    struct Case {
        const char* request;
        const char* addr;
        int len;
        std::string hex;  // empty: not compared
    };
    const Case cases[] = {
        {"{\"cmd\":\"read_ram\",\"id\":4,\"addr\":\"80120000\",\"len\":16}", "0x80120000", 16, pattern_hex(0, 16)},
        {"{\"cmd\":\"dump_ram\",\"id\":4,\"addr\":\"0x80120ff8\",\"len\":\"8\"}", "0x80120FF8", 8,
         pattern_hex(0xFF8, 8)},
        // KSEG1 and the physical address reach the same RAM.
        {"{\"cmd\":\"read_ram\",\"id\":4,\"addr\":\"A0120010\",\"len\":4}", "0xA0120010", 4, pattern_hex(0x10, 4)},
        {"{\"cmd\":\"read_ram\",\"id\":4,\"addr\":\"00120010\",\"len\":4}", "0x00120010", 4, pattern_hex(0x10, 4)},
        // A bare number is decimal (1024 = 0x400); a quoted one is hexadecimal.
        {"{\"cmd\":\"read_ram\",\"id\":4,\"addr\":1179648,\"len\":2}", "0x00120000", 2, pattern_hex(0, 2)},
        {"{\"cmd\":\"read_ram\",\"id\":4,\"addr\":1024}", "0x00000400", 1, ""},
        {"{\"cmd\":\"read_ram\",\"id\":4,\"addr\":\"1024\"}", "0x00001024", 1, ""},
        // len below 1 reads one byte; a len beyond guest RAM is cut to its size.
        {"{\"cmd\":\"read_ram\",\"id\":4,\"addr\":\"80120000\",\"len\":0}", "0x80120000", 1, pattern_hex(0, 1)},
        {"{\"cmd\":\"read_ram\",\"id\":4,\"addr\":\"80120000\",\"len\":-7}", "0x80120000", 1, pattern_hex(0, 1)},
        {"{\"cmd\":\"read_ram\",\"id\":4,\"addr\":\"80000000\",\"len\":99999999}", "0x80000000", 2097152, ""},
    };
    for (const Case& c : cases) {
        const std::string reply = ask(c.request);
        SCOPED_TRACE(c.request);
        ASSERT_EQ(reply.rfind("{\"id\":4,\"ok\":true,\"addr\":\"" + std::string(c.addr) + "\",\"len\":" +
                                  std::to_string(c.len) + ",\"hex\":\"",
                              0),
                  0u)
            << reply.substr(0, 200);
        const std::string hex = text_of(reply, "hex");
        EXPECT_EQ(hex.size(), size_t(c.len) * 2);
        if (!c.hex.empty()) {
            EXPECT_EQ(hex, c.hex);
        }
        EXPECT_EQ(reply.substr(reply.size() - 3), "\"}\n");
    }
    // The 2 MiB read holds the pattern where the guest wrote it.
    const std::string whole = text_of(ask("{\"cmd\":\"read_ram\",\"addr\":\"80000000\",\"len\":2097152}"), "hex");
    ASSERT_EQ(whole.size(), 2u * 2097152u);
    EXPECT_EQ(whole.substr(2 * 0x120000, 64), pattern_hex(0, 32));

    EXPECT_EQ(ask("{\"cmd\":\"read_ram\",\"id\":9,\"len\":4}"), error_of(9, "missing addr"));
    EXPECT_EQ(ask("{\"cmd\":\"read_ram\",\"id\":9,\"addr\":\"zz\"}"), error_of(9, "missing addr"));
}

TEST_F(DebugFramesRun, WriteRamReachesTheGuestsCopyLoop)
{
    struct Case {
        const char* val;
        const char* output;  // the output word as read_ram shows it
    };
    const Case cases[] = {{"5A", "5a000000"}, {"1FF", "ff000000"}, {"0x00", "00000000"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.val);
        EXPECT_EQ(ask("{\"cmd\":\"write_ram\",\"id\":3,\"addr\":\"80121000\",\"val\":\"" + std::string(c.val) + "\"}"),
                  "{\"id\":3,\"ok\":true}\n");
        std::string out;
        for (int i = 0; i < 200; ++i) {
            out = text_of(ask("{\"cmd\":\"read_ram\",\"addr\":\"80121004\",\"len\":4}"), "hex");
            if (out == c.output)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(out, c.output);
    }
    EXPECT_EQ(ask("{\"cmd\":\"write_ram\",\"id\":3,\"val\":\"1\"}"), error_of(3, "missing addr"));
    EXPECT_EQ(ask("{\"cmd\":\"write_ram\",\"id\":3,\"addr\":\"80121000\"}"), error_of(3, "missing val"));
}

TEST_F(DebugFramesRun, RegistersShowWhatTheProgramSet)
{
    const std::string reply = ask("{\"cmd\":\"get_registers\",\"id\":12}");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        reply, m,
        std::regex("\\{\"id\":12,\"ok\":true,\"frame\":[0-9]+,\"gpr\":\\[((?:\"0x[0-9A-F]{8}\",){31}\"0x[0-9A-F]{8}\")\\],"
                   "\"hi\":\"0x[0-9A-F]{8}\",\"lo\":\"0x[0-9A-F]{8}\",\"cop0_sr\":\"0x[0-9A-F]{8}\","
                   "\"cop0_cause\":\"0x[0-9A-F]{8}\",\"cop0_epc\":\"0x[0-9A-F]{8}\",\"i_stat\":\"0x[0-9A-F]{8}\","
                   "\"i_mask\":\"0x[0-9A-F]{8}\",\"pc\":\"(0x[0-9A-F]{8})\"\\}\n")))
        << reply;
    const std::vector<std::string> gpr = all_of(m[1].str(), "0x[0-9A-F]{8}");
    ASSERT_EQ(gpr.size(), 32u);
    EXPECT_EQ(gpr[0], "0x00000000");
    EXPECT_EQ(gpr[16], "0x13579BDF");
    EXPECT_EQ(gpr[17], "0x2468ACE0");
    EXPECT_EQ(gpr[18], "0xDEADBEEF");
    EXPECT_EQ(gpr[19], "0x0BADF00D");
    EXPECT_EQ(gpr[8], "0x80121000");  // t0: the flag's address in the copy loop
    EXPECT_EQ(m[2].str().substr(0, 6), "0x8001");
}

TEST_F(DebugFramesRun, FrameWallRingShowsTheRunnersStamps)
{
    const long long at = s_runner->frame_after(3);
    ASSERT_GT(at, 3);
    const std::string reply = ask("{\"cmd\":\"frame_wall_ring\",\"id\":2,\"n\":4}");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(reply, m,
                                 std::regex("\\{\"id\":2,\"ok\":true,\"total\":([0-9]+),\"oldest\":0,\"from\":0,"
                                            "\"now_us\":[0-9]+,\"stride\":6,\"f\":\\[([0-9,]*)\\]\\}\n")))
        << reply;
    EXPECT_GE(std::stoll(m[1].str()), 3);
    std::vector<long long> f;
    for (const std::string& v : all_of(m[2].str(), "[0-9]+"))
        f.push_back(std::stoll(v));
    ASSERT_EQ(f.size(), 24u);
    for (size_t k = 1; k < 4; ++k) {
        EXPECT_EQ(f[k * 6], f[(k - 1) * 6] + 1);       // one stamp per frame
        EXPECT_GE(f[k * 6 + 1], f[(k - 1) * 6 + 1]);   // wall clock does not run back
    }
    // From a stamp on; from beyond the newest an empty list.
    EXPECT_EQ(number_of(ask("{\"cmd\":\"frame_wall_ring\",\"from\":2,\"n\":1}"), "from"), 2);
    EXPECT_NE(ask("{\"cmd\":\"frame_wall_ring\",\"from\":999999999}").find("\"f\":[]}"), std::string::npos);
}

TEST_F(DebugFramesRun, FrameCounterRecordingAndEngineStateAnswers)
{
    EXPECT_TRUE(std::regex_match(ask("{\"cmd\":\"frame\",\"id\":1}"), std::regex("\\{\"id\":1,\"ok\":true,\"frame\":[0-9]+\\}\n")));
    EXPECT_TRUE(std::regex_match(ask("{\"cmd\":\"record_frame\",\"frame\":-5}"),
                                 std::regex("\\{\"id\":0,\"ok\":true,\"armed_frame\":-1,\"cur_frame\":[0-9]+\\}\n")));
    EXPECT_EQ(ask("{\"cmd\":\"record_frame_dump\"}"),
              "{\"id\":0,\"ok\":true,\"frame\":-1,\"total\":0,\"overflow\":0,\"offset\":0,\"entries\":[]}\n\n");
    EXPECT_EQ(ask("{\"cmd\":\"record_reads_dump\",\"offset\":-3}"),
              "{\"id\":0,\"ok\":true,\"frame\":-1,\"total\":0,\"offset\":0,\"entries\":[]}\n\n");
    EXPECT_EQ(ask("{\"cmd\":\"pgxp_store_ring\",\"id\":6}"),
              error_of(6, "pgxp store ring not allocated (engine never armed)"));
    // The run records every frame's history; a frame ahead of it is not there yet, and no snapshot
    // region was set for a recorded one. The guest fills its pattern before its first frame ends:
    // wait until the runner reports an ended frame, whose record is then kept.
    ASSERT_GE(s_runner->frame_after(0), 1);
    const std::string history = ask("{\"cmd\":\"history\",\"id\":8}");
    const long long count = number_of(history, "count");
    EXPECT_GE(count, 1) << history;
    EXPECT_EQ(number_of(history, "newest"), count - 1) << history;
    EXPECT_EQ(ask("{\"cmd\":\"get_frame\",\"frame\":0}").rfind("{\"id\":0,\"ok\":true,\"frame\":0,", 0), 0u);
    EXPECT_EQ(ask("{\"cmd\":\"get_frame\",\"frame\":99999999}"), error_of(0, "frame not in buffer"));
    EXPECT_EQ(ask("{\"cmd\":\"read_frame_ram\",\"frame\":0,\"addr\":\"80120000\"}"),
              error_of(0, "address not in any snapshot region for this frame"));
    // The runner's display is off: captures are refused.
    EXPECT_EQ(ask("{\"cmd\":\"screenshot_file\"}"), error_of(0, "display disabled"));
    // The runner presents nothing without a window: a present shot is refused.
    EXPECT_EQ(ask("{\"cmd\":\"present_shot\",\"path\":\"p.png\"}"),
              error_of(0, "present_shot unavailable (headless, or the Vulkan backend which has no present readback)"));
    EXPECT_EQ(ask("{\"cmd\":\"present_shot_seq\"}"), "{\"id\":0,\"ok\":true,\"seq\":0,\"wrote\":0}\n");
    EXPECT_EQ(ask("{\"cmd\":\"dynres_force\",\"scale\":2}"), error_of(0, "dynamic resolution is not on"));
    EXPECT_EQ(ask("{\"cmd\":\"dynres_force\"}"), error_of(0, "need scale (0 releases)"));
    EXPECT_EQ(ask("{\"cmd\":\"dynres\",\"id\":5}"), "{\"id\":5,\"ok\":true,\"enabled\":0}\n");
}

// The scene program's VRAM as the runner leaves it at the end of a run (PNG, 5-bit channels
// widened), and its screenshot taken over the debug server while it holds the scene on screen.
TEST(DebugScreenshotRun, ScreenshotFileEqualsThePixelsInVram)
{
    char tmpl[] = "/tmp/velmora_dbgshot_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string vram_png = dir + "/vram.png";
    const std::string cmd = std::string(PSX_CORE_RUN) + " --exe " + VELMORA_FIXTURE_DIR + "/gpu_scene.exe --vram-png " +
                            vram_png + " > /dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);

    Runner runner("gpu_scene_hold.exe");
    ASSERT_NE(runner.port, 0);
    // The scene is drawn by DMA and then a vblank passes; a few more frames make sure of it.
    runner.frame_after(10);
    // The request's escaped backslash names a file with one; the reply escapes it again, so a JSON
    // parser gets the file's real name back.
    const std::string shot = runner.dir + R"(/back\slash.png)";
    EXPECT_EQ(runner.ask(R"({"cmd":"screenshot_file","id":21,"path":"back\\slash.png"})"),
              R"({"id":21,"ok":true,"path":"back\\slash.png","width":320,"height":240})" "\n");

    int vw = 0, vh = 0, n = 0, sw = 0, sh = 0;
    stbi_uc* vram = stbi_load(vram_png.c_str(), &vw, &vh, &n, 3);
    stbi_uc* pic = stbi_load(shot.c_str(), &sw, &sh, &n, 3);
    ASSERT_NE(vram, nullptr);
    ASSERT_NE(pic, nullptr) << stbi_failure_reason();
    ASSERT_EQ(vw, 1024);
    ASSERT_EQ(sw, 320);
    ASSERT_EQ(sh, 240);
    int differing = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            for (int c = 0; c < 3; ++c) {
                // 15-bit display: each 5-bit channel shifted up by three.
                const int want = (vram[(size_t(y) * 1024 + x) * 3 + c] >> 3) << 3;
                differing += pic[(size_t(y) * 320 + x) * 3 + c] != want;
            }
    EXPECT_EQ(differing, 0);
    // The scene is not one colour (the comparison would be weak otherwise).
    EXPECT_NE(std::memcmp(pic, pic + (size_t(20) * 320 + 80) * 3, 3), 0);
    stbi_image_free(vram);
    stbi_image_free(pic);

    EXPECT_EQ(runner.ask("{\"cmd\":\"screenshot_file\",\"path\":\"no/such/dir/x.png\"}"),
              error_of(0, "cannot open file"));
    EXPECT_EQ(runner.ask("{\"cmd\":\"screenshot\",\"path\":\"via_screenshot.png\"}"),
              "{\"id\":0,\"ok\":true,\"path\":\"via_screenshot.png\",\"width\":320,\"height\":240}\n");
    const std::string dump = runner.ask("{\"cmd\":\"dump_buffer\",\"y\":0,\"path\":\"buf.png\"}");
    EXPECT_EQ(dump, "{\"id\":0,\"ok\":true,\"path\":\"buf.png\",\"y\":0}\n");
    int bw = 0, bh = 0;
    stbi_uc* buf = stbi_load((runner.dir + "/buf.png").c_str(), &bw, &bh, &n, 3);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(bw, 512);
    EXPECT_EQ(bh, 240);
    stbi_image_free(buf);
    (void)std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
