// The program with a disc and its debug server, as a user of the tools runs it: a loader image as the
// BIOS boots a disc made here, and the tools check the machine from outside: digests at named frames,
// saves and loads at named frames, the pads the commands set, and the per-frame rings.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "debug_client.h"
#include "host_fixtures.h"

namespace {

namespace fs = std::filesystem;

using velmora::test::debug_reply_number;
using velmora::test::debug_reply_text;

// A disc of the pad program, booted by the loader image, with a game configuration (its save states
// need one); a folder for the states that runs share.
class VelmoraDebug : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = host_fixtures::make_temp_root();
        const fs::path fixtures = VELMORA_FIXTURE_DIR;
        fs::copy_file(fixtures / "disc_boot.rom", root_ / "loader.bin");
        const std::string exe = host_fixtures::read_file(fixtures / "pad_frames.exe");
        ASSERT_FALSE(exe.empty());
        host_fixtures::write_file(root_ / "game.exe", exe);
        ASSERT_TRUE(host_fixtures::make_iso(root_ / "pads.iso", {{"SYSTEM.CNF", "BOOT = cdrom:\\PADS.EXE;1\r\n"},
                                                                 {"PADS.EXE", exe}}));
        host_fixtures::write_file(root_ / "game.toml", "[recompiler]\nseeds = \"seeds.json\"\n[game]\n"
                                                       "name = \"Pads\"\nexe = \"game.exe\"\n");
    }
    void TearDown() override { fs::remove_all(root_); }

    // velmora headless on the disc, with its debug server on a free port.
    bool start(velmora::test::DebugRunner& run)
    {
        const int port = velmora::test::free_loopback_port();
        return run.start({VELMORA_PROGRAM, "--no-launcher", "--headless", "--game", (root_ / "game.toml").string(),
                          "--memcard-dir", (root_ / "cards").string(), "--debug-port", std::to_string(port),
                          (root_ / "loader.bin").string(), "--disc", (root_ / "pads.iso").string()});
    }

    static long long frame(const velmora::test::DebugRunner& run)
    {
        return debug_reply_number(run.ask("{\"cmd\":\"frame\",\"id\":1}"), "frame");
    }

    // Waits (up to 30 s) until the frame counter has passed the frame.
    static bool wait_past(const velmora::test::DebugRunner& run, long long f)
    {
        for (int i = 0; i < 600; ++i) {
            if (frame(run) > f)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // The digests recorded at the end of frame f, asked for ahead of it; the reply without its id.
    static std::string digest_at(const velmora::test::DebugRunner& run, long long f)
    {
        const std::string armed =
            run.ask("{\"cmd\":\"digest\",\"id\":2,\"record_from\":" + std::to_string(f) + ",\"count\":1}");
        if (armed.find("\"ok\":true") == std::string::npos || !wait_past(run, f))
            return "<not armed> " + armed;
        const std::string reply = run.ask("{\"cmd\":\"digest\",\"id\":3,\"frame\":" + std::to_string(f) + "}");
        return std::regex_replace(reply, std::regex("\"id\":[0-9]+,"), "");
    }

    fs::path root_;
};

TEST_F(VelmoraDebug, DigestsOfANamedFrameAreTheSameInEveryRun)
{
    std::string seen[2];
    for (std::string& digest : seen) {
        velmora::test::DebugRunner run;
        ASSERT_TRUE(start(run));
        digest = digest_at(run, 1500);
        EXPECT_EQ(debug_reply_number(digest, "frame"), 1500) << digest;
        EXPECT_NE(debug_reply_text(digest, "master"), "<none>") << digest;

        const std::string now = run.ask("{\"cmd\":\"digest\",\"id\":4}");
        EXPECT_GT(debug_reply_number(now, "frame"), 1500) << now;
        EXPECT_GT(debug_reply_number(now, "cycles"), 0) << now;
        const std::string past = run.ask("{\"cmd\":\"digest\",\"id\":5,\"record_from\":3}");
        EXPECT_NE(past.find("\"error\":\"frame 3 is not ahead"), std::string::npos) << past;
        const std::string unrecorded = run.ask("{\"cmd\":\"digest\",\"id\":6,\"frame\":1400}");
        EXPECT_EQ(unrecorded, "{\"id\":6,\"ok\":false,\"error\":\"frame 1400 not recorded\"}\n");
    }
    EXPECT_EQ(seen[0], seen[1]);
}

// A save placed at frame S and a load placed at frame L in another run: the loaded run at L + k is the
// saved run at S + k, whenever the requests arrived.
TEST_F(VelmoraDebug, SavesAndLoadsHappenAtTheFrameTheRequestNames)
{
    constexpr long long kAfter = 90;
    std::string saved_later;
    {
        velmora::test::DebugRunner run;
        ASSERT_TRUE(start(run));
        const long long s = frame(run) + 400;
        const std::string reply = run.ask("{\"cmd\":\"savestate\",\"id\":7,\"slot\":2,\"op\":\"save\",\"frame\":" +
                                          std::to_string(s) + "}");
        EXPECT_EQ(reply, "{\"id\":7,\"ok\":true,\"op\":\"save\",\"slot\":2,\"frame\":" + std::to_string(s) + "}\n");
        const std::string again =
            run.ask("{\"cmd\":\"savestate\",\"id\":8,\"slot\":3,\"op\":\"save\",\"frame\":" + std::to_string(s + 5) + "}");
        EXPECT_NE(again.find("a savestate request waits for frame " + std::to_string(s)), std::string::npos) << again;
        saved_later = digest_at(run, s + kAfter);
        const std::string status = run.ask("{\"cmd\":\"savestate_status\",\"id\":9}");
        EXPECT_EQ(debug_reply_number(status, "last_ok"), 1) << status;
        EXPECT_EQ(debug_reply_number(status, "last_slot"), 2) << status;
    }
    velmora::test::DebugRunner run;
    ASSERT_TRUE(start(run));
    // A different frame from the save's, so that only the named frames can make the digests meet.
    const long long l = frame(run) + 700;
    const std::string reply =
        run.ask("{\"cmd\":\"savestate\",\"id\":10,\"slot\":2,\"op\":\"load\",\"frame\":" + std::to_string(l) + "}");
    ASSERT_NE(reply.find("\"ok\":true"), std::string::npos) << reply;
    const std::string loaded_later = digest_at(run, l + kAfter);
    const auto without_frame = [](const std::string& d) {
        return std::regex_replace(d, std::regex("\"frame\":[0-9]+,"), "");
    };
    EXPECT_EQ(without_frame(loaded_later), without_frame(saved_later));
    const std::string past = run.ask("{\"cmd\":\"savestate\",\"id\":11,\"slot\":2,\"op\":\"load\",\"frame\":1}");
    EXPECT_NE(past.find("frame 1 is not ahead"), std::string::npos) << past;
}

// The buttons and connection the pad commands set are what the guest reads from its pads, for as
// many frames as asked; the per-frame rings fill while the program runs.
TEST_F(VelmoraDebug, PadCommandsReachTheGuestAndTheFrameRingsFill)
{
    velmora::test::DebugRunner run;
    ASSERT_TRUE(start(run));
    ASSERT_TRUE(wait_past(run, 200));
    const auto answers = [&run](int port) {
        const std::string addr = port == 0 ? "0x80100008" : "0x8010000D";
        return debug_reply_text(run.ask("{\"cmd\":\"read_ram\",\"id\":12,\"addr\":\"" + addr + "\",\"len\":5}"), "hex");
    };
    EXPECT_EQ(answers(0).substr(6), "ffff") << "nothing pressed";
    ASSERT_EQ(run.ask("{\"cmd\":\"set_input\",\"id\":13,\"buttons\":\"0xBFF7\"}"), "{\"id\":13,\"ok\":true}\n");
    ASSERT_TRUE(wait_past(run, frame(run) + 3));
    EXPECT_EQ(answers(0).substr(6), "f7bf") << "Cross and Start held on port 1";
    const std::string pads = run.ask("{\"cmd\":\"pad_status\",\"id\":14}");
    EXPECT_EQ(debug_reply_text(pads, "pad"), "0xBFF7") << pads;

    ASSERT_EQ(run.ask("{\"cmd\":\"press\",\"id\":15,\"buttons\":\"0xFFEF\",\"port\":2,\"frames\":0}"),
              "{\"id\":15,\"ok\":true}\n");
    ASSERT_TRUE(wait_past(run, frame(run) + 3));
    EXPECT_EQ(answers(1).substr(4, 6), "5aefff") << "port 2 connected, Up held";
    ASSERT_EQ(run.ask("{\"cmd\":\"clear_input\",\"id\":16}"), "{\"id\":16,\"ok\":true}\n");
    ASSERT_TRUE(wait_past(run, frame(run) + 3));
    EXPECT_EQ(answers(0).substr(6), "ffff") << "released";

    const std::string history = run.ask("{\"cmd\":\"history\",\"id\":17}");
    EXPECT_GT(debug_reply_number(history, "count"), 200) << history;
    const long long newest = debug_reply_number(history, "newest");
    const std::string record = run.ask("{\"cmd\":\"get_frame\",\"id\":18,\"frame\":" + std::to_string(newest) + "}");
    EXPECT_NE(record.find("\"ok\":true"), std::string::npos) << record;
    const std::string prints = run.ask("{\"cmd\":\"frame_fingerprint\",\"id\":19,\"count\":4}");
    EXPECT_GT(debug_reply_number(prints, "total"), 200) << prints;
    const std::string shown = run.ask("{\"cmd\":\"display_ring_stats\",\"id\":20}");
    EXPECT_NE(shown.find("\"ok\":true"), std::string::npos) << shown;
    EXPECT_GT(debug_reply_number(shown, "valid"), 0) << shown;
}

}  // namespace
