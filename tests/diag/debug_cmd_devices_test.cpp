// The CD-ROM state and history commands over the real loopback server, against the drive's own
// rings filled through its register port (no disc mounted).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "debug_client.h"
#include "debug_server_internal.h"
#include "psx/cdrom.h"
#include "psx/debug_server.h"

namespace {

using velmora::test::debug_request;

class DebugCdromCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int attempt = 0; attempt < 16 && !port_; ++attempt) {
            const int port = velmora::test::free_loopback_port();
            debug_server_init(port);
            int listening = 0;
            debug_server_get_status(&listening, nullptr, nullptr);
            if (listening)
                port_ = port;
        }
        ASSERT_NE(port_, 0);
    }
    void TearDown() override
    {
        debug_server_shutdown();
        debug_server_set_cpu(nullptr);
    }
    // The emulator thread runs only while a request is answered.
    std::string ask(const std::string& line)
    {
        std::atomic<int> stop{0};
        std::thread emulator([&stop] {
            while (!stop.load()) {
                debug_server_poll();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        std::string reply = debug_request(port_, line);
        stop.store(1);
        emulator.join();
        return reply;
    }
    int port_ = 0;
};

TEST_F(DebugCdromCommands, HistoriesWalkTheirRingsAndClear)
{
    cdrom_init(nullptr);
    cdrom_debug_clear_trace();
    cdrom_debug_clear_command_history();
    cdrom_debug_clear_sector_history();
    for (int i = 0; i < 12; ++i)
        cdrom_write(0x1F801800, uint32_t(i & 3));  // index register writes, one trace record each
    const std::string state = ask("{\"cmd\":\"cdrom_state\",\"id\":1}");
    EXPECT_EQ(state.rfind("{\"id\":1,\"ok\":true,\"seq\":12,\"has_disc\":0,\"index\":3,", 0), 0u) << state;
    EXPECT_NE(state.find(",\"pending\":{\"cmd\":\"0x"), std::string::npos) << state;

    // The last two records, oldest first, numbered in the ring's sequence.
    const std::string two = ask("{\"cmd\":\"cdrom_trace_dump\",\"id\":2,\"count\":2}");
    EXPECT_EQ(two.rfind("{\"id\":2,\"ok\":true,\"total\":12,\"oldest\":0,\"entries\":[{\"seq\":10,\"kind\":\"write\","
                        "\"addr\":\"0x1F801800\",\"val\":\"0x00000002\",",
                        0),
              0u)
        << two;
    EXPECT_NE(two.find("},{\"seq\":11,\"kind\":\"write\","), std::string::npos) << two;
    const std::string tail = "}],\"emitted\":2}\n";
    EXPECT_EQ(two.substr(two.size() - tail.size()), tail);
    // A frame window that admits nothing still reports the ring.
    EXPECT_EQ(ask("{\"cmd\":\"cdrom_trace_dump\",\"id\":3,\"frame_lo\":10,\"frame_hi\":5}"),
              "{\"id\":3,\"ok\":true,\"total\":12,\"oldest\":0,\"entries\":[],\"emitted\":0}\n");
    EXPECT_EQ(ask("{\"cmd\":\"cdrom_command_history\",\"id\":3,\"frame_lo\":10,\"frame_hi\":5}"),
              "{\"id\":3,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n");
    EXPECT_EQ(ask("{\"cmd\":\"cdrom_sector_history\",\"id\":3,\"lba\":\"1A\"}"),
              "{\"id\":3,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n");
    // No sector delivered yet: nothing to copy, and the offset is read from 0.
    const std::string sector = ask("{\"cmd\":\"cdrom_sector_dump\",\"id\":4,\"offset\":-5,\"len\":5000}");
    EXPECT_NE(sector.find(",\"offset\":0,\"len\":0,\"hex\":\"\"}\n"), std::string::npos) << sector;

    EXPECT_EQ(ask("{\"cmd\":\"cdrom_trace_clear\",\"id\":5}"), "{\"id\":5,\"ok\":true}\n");
    EXPECT_EQ(ask("{\"cmd\":\"cdrom_trace_dump\",\"id\":5}"),
              "{\"id\":5,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n");
    EXPECT_EQ(ask("{\"cmd\":\"cdrom_state\",\"id\":6}").rfind("{\"id\":6,\"ok\":true,\"seq\":0,", 0), 0u);
    EXPECT_EQ(ask("{\"cmd\":\"cdrom_sector_history_clear\",\"id\":7}"), "{\"id\":7,\"ok\":true}\n");
    EXPECT_EQ(ask("{\"cmd\":\"cdrom_command_history_clear\",\"id\":7}"), "{\"id\":7,\"ok\":true}\n");
}

}  // namespace
