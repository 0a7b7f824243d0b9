// The card, sound-RAM, SIO-ring and fixed-shape trace commands over the real loopback server, with
// real card images in a temporary folder and the SPU's own sound RAM.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "debug_client.h"
#include "debug_server_internal.h"
#include "psx/cpu_state.h"
#include "psx/debug_server.h"
#include "psx/audio_trace.h"
#include "psx/memcard.h"
#include "psx/scheduler.h"
#include "psx/spu.h"
#include "../temp_dir.h"

namespace {

using velmora::test::debug_request;

// Sends trace, card and sound commands to a debug server on a loopback port and compares the
// replies, mostly byte for byte. Tests first put state into the card, sound or trace modules
// directly, then call ask(), which runs a polling thread just long enough to get one answer.
// Between requests the test thread therefore has that state to itself. The state belongs to the
// process and outlives the fixture, so tests initialise it, count from a starting total or put a
// counter back.
class DebugSioCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Another program may take the port between the lookup and the bind, so the start is
        // retried with a new port up to 16 times.
        for (int attempt = 0; attempt < 16 && !port_; ++attempt) {
            const int port = velmora::test::free_loopback_port();
            debug_server_init(port);
            int listening = 0;
            debug_server_get_status(&listening, nullptr, nullptr);
            if (listening)
                port_ = port;
        }
        // With port_ still 0 there is nothing to connect to, and the fatal failure keeps the test
        // body from running.
        ASSERT_NE(port_, 0);
    }
    void TearDown() override
    {
        debug_server_shutdown();
        // The CPU pointer is server-wide. It is cleared so that it cannot carry over into a later
        // test, such as the one that expects "no cpu ptr".
        debug_server_set_cpu(nullptr);
    }
    // The emulator thread runs only while a request is answered.
    std::string ask(const std::string& line)
    {
        std::atomic<int> stop{0};
        // The thread holds a reference to the local stop flag, so it has to be joined before this
        // method returns.
        std::thread emulator([&stop] {
            while (!stop.load()) {
                debug_server_poll();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        // Blocks until the reply is there, which is why the polling has to happen on another
        // thread.
        std::string reply = debug_request(port_, line);
        stop.store(1);
        // After the join no poll is running, so the caller may change rings and sound RAM without
        // a lock, and the next request's thread will see those writes.
        emulator.join();
        return reply;
    }
    int port_ = 0;
};

// Covers the status text with an awkward path, then the range checks of the buffer dump, then a
// dump of a whole card.
TEST_F(DebugSioCommands, CardSlotsAndBuffersOfRealImages)
{
    TempDir tmp;
    // A folder name with a quote and a backslash: the path comes back escaped.
    const std::filesystem::path dir = tmp.path / "cards \"a\\b\"";
    std::filesystem::create_directories(dir);
    // Prepares both slots from the folder: the status below reports each of them as present, the
    // first one as card1.mcd.
    memcard_init(dir.c_str());
    ASSERT_TRUE(memcard_is_present(0));

    const std::string status = ask("{\"cmd\":\"mc_status\",\"id\":1}");
    // The same folder name with its quotes and backslash already escaped as JSON expects. The
    // temporary folder's own path is taken over unchanged.
    const std::string escaped = (tmp.path / "cards \\\"a\\\\b\\\"").string();
    // The two magic bytes appear as text and in hex: 4D is M and 43 is C.
    EXPECT_NE(status.find("\"slot0\":{\"present\":true,\"dirty\":false,\"path\":\"" + escaped +
                          "/card1.mcd\",\"magic\":\"MC\",\"magic_hex\":\"4D43\",\"flush_result\":"),
              std::string::npos)
        << status;
    EXPECT_NE(status.find("\"slot1\":{\"present\":true,"), std::string::npos) << status;

    struct Case {
        const char* request;
        const char* reply;  // after {"id":2,
    };
    // A card holds 131072 bytes, and slot and offset default to 0. A length running past the end
    // is cut: 64 bytes from 131070 give 2. The checks go slot, offset, length, so slot -1 with
    // offset -1 is a "bad slot", and offset 131073 with length 0 is a "bad offset". Offset 131072
    // passes the offset check but leaves nothing to read, which is a different error.
    const Case cases[] = {
        {"{\"cmd\":\"card_buffer_dump\",\"id\":2,\"len\":2}", "\"ok\":true,\"slot\":0,\"offset\":0,\"len\":2,\"hex\":\"4d43\"}"},
        {"{\"cmd\":\"card_buffer_dump\",\"id\":2,\"slot\":1,\"offset\":131070,\"len\":64}",
         "\"ok\":true,\"slot\":1,\"offset\":131070,\"len\":2,\"hex\":\"ffff\"}"},
        {"{\"cmd\":\"card_buffer_dump\",\"id\":2,\"slot\":2}", "\"ok\":false,\"error\":\"bad slot\"}"},
        {"{\"cmd\":\"card_buffer_dump\",\"id\":2,\"slot\":-1,\"offset\":-1}", "\"ok\":false,\"error\":\"bad slot\"}"},
        {"{\"cmd\":\"card_buffer_dump\",\"id\":2,\"offset\":131073,\"len\":0}", "\"ok\":false,\"error\":\"bad offset\"}"},
        {"{\"cmd\":\"card_buffer_dump\",\"id\":2,\"offset\":-1}", "\"ok\":false,\"error\":\"bad offset\"}"},
        {"{\"cmd\":\"card_buffer_dump\",\"id\":2,\"len\":0}", "\"ok\":false,\"error\":\"bad len\"}"},
        {"{\"cmd\":\"card_buffer_dump\",\"id\":2,\"offset\":131072}",
         "\"ok\":false,\"error\":\"slot empty or read failed\"}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ask(c.request), std::string("{\"id\":2,") + c.reply + "\n") << c.request;
    // A length beyond the card is reduced to the full 131072 bytes. The failure message shows only
    // the first 120 characters, as the reply is over 262000 long.
    const std::string whole = ask("{\"cmd\":\"card_buffer_dump\",\"id\":3,\"len\":999999}");
    EXPECT_NE(whole.find("\"len\":131072,\"hex\":\"4d43"), std::string::npos) << whole.substr(0, 120);
    // Two hex digits per byte plus the surrounding text give the exact size, so a reply cut short
    // or padded would fail.
    EXPECT_EQ(whole.size(), std::string("{\"id\":3,\"ok\":true,\"slot\":0,\"offset\":0,\"len\":131072,\"hex\":\"\"}\n").size() +
                                2 * 131072u);
}

TEST_F(DebugSioCommands, SoundRamReadsStopAtItsEnd)
{
    spu_init();
    uint8_t* ram = spu_get_ram_ptr();
    ASSERT_NE(ram, nullptr);
    // Fills the last 16 bytes, 0x7FFF0 to 0x7FFFF, with A0 to AF, so a read at the end can be
    // recognised byte by byte.
    for (uint32_t i = 0; i < 16; ++i)
        ram[0x7FFF0 + i] = uint8_t(0xA0 + i);
    // Address 256 in the requests below is this byte; addresses are accepted as numbers and as hex
    // text.
    ram[0x100] = 0x5C;
    const std::string tail = "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF";
    struct Case {
        const char* request;
        std::string reply;
    };
    // Sound RAM ends at 0x80000, so 64 bytes from 0x7FFF0 become 16, and a read at the very end
    // succeeds with length 0. Lengths of 0 and -4 are raised to 1. The event reset has to stay
    // ahead of the event query, which expects a total of 0, and its reply ends in two line breaks.
    const Case cases[] = {
        {"{\"cmd\":\"spu_ram\",\"id\":1,\"addr\":\"0x7FFF0\",\"len\":64}",
         "{\"id\":1,\"ok\":true,\"addr\":\"0x7FFF0\",\"len\":16,\"hex\":\"" + tail + "\"}\n"},
        {"{\"cmd\":\"spu_ram\",\"id\":1,\"addr\":\"0x80000\"}", "{\"id\":1,\"ok\":true,\"addr\":\"0x80000\",\"len\":0,\"hex\":\"\"}\n"},
        {"{\"cmd\":\"spu_ram\",\"id\":1,\"addr\":256,\"len\":0}", "{\"id\":1,\"ok\":true,\"addr\":\"0x00100\",\"len\":1,\"hex\":\"5C\"}\n"},
        {"{\"cmd\":\"spu_ram\",\"id\":1,\"addr\":256,\"len\":-4}", "{\"id\":1,\"ok\":true,\"addr\":\"0x00100\",\"len\":1,\"hex\":\"5C\"}\n"},
        {"{\"cmd\":\"spu_events_reset\",\"id\":1}", "{\"id\":1,\"ok\":true}\n\n"},
        {"{\"cmd\":\"spu_events\",\"id\":1}", "{\"id\":1,\"ok\":true,\"total\":0,\"count\":0,\"events\":[]}\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ask(c.request), c.reply) << c.request;
}

// Writes registers as a guest program would and expects them back in the replies, with addresses
// converted to bytes.
TEST_F(DebugSioCommands, SpuStatusAndVoicesShowTheWrittenRegisters)
{
    spu_init();
    spu_write(0x1F801DAA, 0xC000);  // control: on, unmuted
    // Shown multiplied by 8: 0x0100 becomes 0x00800 in the status reply.
    spu_write(0x1F801DA4, 0x0100);  // interrupt address / 8
    // Each voice has 16 bytes of registers from 0x1F801C00, so voice 3 starts at 0x1F801C30.
    spu_write(0x1F801C30, 0x3FFF);  // voice 3: volume left
    spu_write(0x1F801C34, 0x1000);  // pitch
    // 0x0200 * 8 gives the start address 0x01000, and the repeat value 0x0300 below gives 0x01800
    // in the same way.
    spu_write(0x1F801C36, 0x0200);  // start / 8
    spu_write(0x1F801C38, 0x80FF);  // ADSR
    spu_write(0x1F801C3A, 0x1FC0);
    spu_write(0x1F801C3E, 0x0300);  // repeat / 8
    const std::string voices = ask("{\"cmd\":\"spu_voices\",\"id\":6}");
    EXPECT_EQ(voices.rfind("{\"id\":6,\"ok\":true,\"ctrl\":\"0xC000\",", 0), 0u) << voices;
    // The right volume was not written and reads 0. No key-on was written either, so the voice is
    // not active despite its pitch and addresses.
    EXPECT_NE(voices.find("{\"v\":3,\"active\":0,\"vol_l\":\"0x3FFF\",\"vol_r\":\"0x0000\",\"pitch\":\"0x1000\","
                          "\"start\":\"0x01000\",\"loop\":\"0x01800\",\"adsr_lo\":\"0x80FF\",\"adsr_hi\":\"0x1FC0\","),
              std::string::npos)
        << voices;
    // The SPU has 24 voices, so number 23 shows that the list reaches the last one.
    EXPECT_NE(voices.find("{\"v\":23,"), std::string::npos);
    EXPECT_EQ(voices.substr(voices.size() - 3), "]}\n");
    const std::string status = ask("{\"cmd\":\"spu_status\",\"id\":7}");
    EXPECT_EQ(status.rfind("{\"id\":7,\"ok\":true,\"ctrl\":\"0xC000\",\"active_mask\":\"0x000000\",", 0), 0u) << status;
    EXPECT_NE(status.find("\"irq_flag\":0,\"irq_addr\":\"0x00800\","), std::string::npos) << status;
    EXPECT_NE(status.find(",\"sweep_main\":"), std::string::npos) << status;
}

TEST_F(DebugSioCommands, AudioStatsEventsAndDumps)
{
    audio_trace_init();
    // The expected total is counted from here and not from zero, so the check does not depend on
    // what the init call leaves in the counter.
    const uint64_t before = audio_trace_events_total();
    audio_trace_event(4, 0x12, 0xAB);  // an underrun
    audio_trace_event(11, -1, 0);      // a kind outside the reply's names
    // A count of 2 limits the list to the two events just added, older one first.
    const std::string events = ask("{\"cmd\":\"audio_events\",\"id\":1,\"count\":2}");
    EXPECT_EQ(events.rfind("{\"id\":1,\"ok\":true,\"total\":" + std::to_string(before + 2) + ",\"count\":2,\"events\":[", 0),
              0u)
        << events;
    EXPECT_NE(events.find(",\"kind\":\"UNDERRUN\",\"a\":\"0x12\",\"b\":\"0xAB\"}"), std::string::npos) << events;
    // The argument -1 is printed as an unsigned 32-bit value. The closing brackets in the text
    // show that this newest event ends the list.
    EXPECT_NE(events.find(",\"kind\":\"?\",\"a\":\"0xFFFFFFFF\",\"b\":\"0x0\"}]}\n"), std::string::npos) << events;

    const std::string stats = ask("{\"cmd\":\"audio_stats\",\"id\":2}");
    EXPECT_EQ(stats.rfind("{\"id\":2,\"ok\":true,\"taps\":[{\"name\":\"spu_out\",\"frames\":", 0), 0u) << stats;
    EXPECT_NE(stats.find("{\"name\":\"cd_in\","), std::string::npos) << stats;
    // This program has no audio library: the host output reads inactive.
    EXPECT_NE(stats.find(",\"out\":{\"active\":0,\"mode\":\"bridge-pull\",\"host_rate\":0,\"fill_ms\":0.0,"
                         "\"target_ms\":0.0,\"underruns\":0,\"overflow_drops\":0,\"correction\":0.00000},\"spu_out\":{"),
              std::string::npos)
        << stats;

    struct Case {
        const char* request;
        const char* error;
    };
    // An absent path and an empty one are refused alike. The last case combines an unknown tap
    // with a folder that does not exist; one message covers both causes. These replies name the
    // member "err", where the card commands use "error".
    const Case cases[] = {
        {"{\"cmd\":\"audio_wav\",\"id\":3,\"tap\":1,\"count\":\"0x10\"}", "missing path"},
        {"{\"cmd\":\"audio_wav\",\"id\":3,\"path\":\"\"}", "missing path"},
        {"{\"cmd\":\"audio_wav\",\"id\":3,\"path\":\"/nonexistent/dir/a.wav\",\"tap\":9}",
         "dump failed (bad tap/path or empty ring)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ask(c.request), std::string("{\"id\":3,\"ok\":false,\"err\":\"") + c.error + "\"}\n") << c.request;
}

TEST_F(DebugSioCommands, ThreadContextRingListsTheNewestOldestFirst)
{
    // The counter is global, so its value is kept and put back at the end.
    const uint64_t saved = g_thread_ctx_ring_seq;
    // 300 entries go into 256 slots, so the first 44 are overwritten and 44 to 299 remain. Every
    // field that varies is derived from k: entry 298 has frame 149, an even number meaning "save",
    // and the address 0x80100000 + 0x12A.
    for (uint32_t k = 0; k < 300; ++k)
        g_thread_ctx_ring[k % PSX_SCHED_RING_SIZE] = {k, k / 2, uint8_t(k & 1), 0x80100000u + k, 0x80010000u, 0x801FFF00u,
                                                      0x80020000u, 0x40000401u, 0x80030000u + k};
    // The entries were written straight into the ring, so the counter has to be set by hand for
    // the reply to know how many there are.
    g_thread_ctx_ring_seq = 300;
    // A count of 0 is taken literally and lists nothing, while total and available are still
    // reported.
    EXPECT_EQ(ask("{\"cmd\":\"thread_ctx_ring\",\"id\":1,\"count\":0}"),
              "{\"id\":1,\"ok\":true,\"total\":300,\"available\":256,\"entries\":[]}\n\n");
    EXPECT_EQ(ask("{\"cmd\":\"thread_ctx_ring\",\"id\":1,\"count\":2}"),
              "{\"id\":1,\"ok\":true,\"total\":300,\"available\":256,\"entries\":[{\"seq\":298,\"frame\":149,"
              "\"op\":\"save\",\"tcb\":\"0x8010012A\",\"resume_pc\":\"0x80010000\",\"sp\":\"0x801FFF00\",\"ra\":"
              "\"0x80020000\",\"sr\":\"0x40000401\",\"epc\":\"0x8003012A\"},{\"seq\":299,\"frame\":149,\"op\":\"restore\","
              "\"tcb\":\"0x8010012B\",\"resume_pc\":\"0x80010000\",\"sp\":\"0x801FFF00\",\"ra\":\"0x80020000\",\"sr\":"
              "\"0x40000401\",\"epc\":\"0x8003012B\"}]}\n\n");
    // A count above the ring size is reduced to the 256 entries available.
    const std::string all = ask("{\"cmd\":\"thread_ctx_ring\",\"id\":1,\"count\":9999}");
    // Equal positions mean that the list opens with entry 300 - 256 = 44, the oldest one still
    // held.
    EXPECT_EQ(all.find("\"entries\":[{\"seq\":44,"), all.find("\"entries\":[")) << all.substr(0, 120);
    g_thread_ctx_ring_seq = saved;
}

TEST_F(DebugSioCommands, UnrecordedTracesAnswerTheirFixedShapes)
{
    struct Case {
        const char* request;
        const char* reply;
    };
    // The texts are compared exactly, and they differ in detail: some commands put a line break
    // inside the empty entries list, and some end in two. The window commands need a byte_seq: 0
    // is valid, while a missing or negative one gives the same error. For card_trace_dump a count
    // of -5 is echoed, 70000 is cut to 65536, and giving addr_hi sets filtered to 1.
    const Case cases[] = {
        {"{\"cmd\":\"chain_trace\",\"id\":4,\"count\":9}", "{\"id\":4,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n"},
        {"{\"cmd\":\"sio_pc_trace\",\"id\":4,\"addr_lo\":\"80000000\"}",
         "{\"id\":4,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[\n]}\n\n"},
        {"{\"cmd\":\"sio_ctrl_reg_trace\",\"id\":4}", "{\"id\":4,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[\n]}\n\n"},
        {"{\"cmd\":\"probe_trace\",\"id\":4}", "{\"id\":4,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[\n]}\n\n"},
        {"{\"cmd\":\"sio_pc_window\",\"id\":4,\"byte_seq\":7}",
         "{\"id\":4,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":7,\"entries\":[\n],\"emitted\":0}\n\n"},
        {"{\"cmd\":\"sio_ctrl_reg_window\",\"id\":4,\"byte_seq\":0}",
         "{\"id\":4,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":0,\"entries\":[\n],\"emitted\":0}\n\n"},
        {"{\"cmd\":\"sio_pc_window\",\"id\":4}", "{\"id\":4,\"ok\":false,\"error\":\"missing byte_seq\"}\n"},
        {"{\"cmd\":\"sio_ctrl_reg_window\",\"id\":4,\"byte_seq\":-1}", "{\"id\":4,\"ok\":false,\"error\":\"missing byte_seq\"}\n"},
        {"{\"cmd\":\"restore_trace\",\"id\":4}", "{\"id\":4,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n"},
        {"{\"cmd\":\"restore_trace_window\",\"id\":4,\"byte_seq\":3}",
         "{\"id\":4,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":3,\"entries\":[],\"emitted\":0}\n"},
        {"{\"cmd\":\"restore_trace_window\",\"id\":4}", "{\"id\":4,\"ok\":false,\"error\":\"missing byte_seq\"}\n"},
        {"{\"cmd\":\"thread_trace\",\"id\":4,\"tcb\":\"80001000\"}",
         "{\"id\":4,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0,\"oldest_seq\":0}\n"},
        {"{\"cmd\":\"sreg_trace_dump\",\"id\":4,\"count\":999999}",
         "{\"id\":4,\"ok\":true,\"total\":0,\"available\":0,\"oldest_seq\":0,\"entries\":[],\"emitted\":0}\n"},
        {"{\"cmd\":\"sreg_trace_find\",\"id\":4}", "{\"id\":4,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}\n"},
        {"{\"cmd\":\"sreg_trace_stats\",\"id\":4}", "{\"id\":4,\"ok\":true,\"total\":0,\"available\":0,\"capacity\":262144}\n"},
        {"{\"cmd\":\"card_trace_dump\",\"id\":4,\"count\":-5}",
         "{\"id\":4,\"ok\":true,\"total\":0,\"count\":-5,\"filtered\":0,\"entries\":[]}\n\n"},
        {"{\"cmd\":\"card_trace_dump\",\"id\":4,\"count\":70000,\"addr_hi\":\"1\"}",
         "{\"id\":4,\"ok\":true,\"total\":0,\"count\":65536,\"filtered\":1,\"entries\":[]}\n\n"},
        {"{\"cmd\":\"evcb_walk_stats\",\"id\":4}",
         "{\"id\":4,\"ok\":true,\"total\":0,\"entry_count\":0,\"exit_count\":0,\"unwound_count\":0,\"pending_active\":0,"
         "\"ring_cap\":4096,\"max_entries\":32}\n\n"},
        {"{\"cmd\":\"evcb_walk_dump\",\"id\":4}",
         "{\"id\":4,\"ok\":true,\"total\":0,\"entry_count\":0,\"exit_count\":0,\"shown\":0,\"snapshots\":[\n]}\n\n"},
        {"{\"cmd\":\"evcb_snapshot\",\"id\":4}", "{\"id\":4,\"ok\":false,\"error\":\"no cpu ptr\"}\n"},
        {"{\"cmd\":\"sio_trace_window\",\"id\":4}", "{\"id\":4,\"ok\":false,\"error\":\"missing seq\"}\n"},
        {"{\"cmd\":\"sio_trace_window\",\"id\":4,\"seq\":-2}", "{\"id\":4,\"ok\":false,\"error\":\"missing seq\"}\n"},
    };
    // The clears run before the queries, so those traces are empty whatever ran earlier in the
    // process. The other traces are expected to have recorded nothing.
    for (const char* clear : {"sio_ctrl_reg_clear", "restore_trace_clear", "thread_trace_clear", "sreg_trace_clear",
                              "probe_clear"})
        EXPECT_EQ(ask(std::string("{\"cmd\":\"") + clear + "\",\"id\":5}"), "{\"id\":5,\"ok\":true}\n") << clear;
    // The request is added to the failure message, since a bare reply would not tell which row
    // failed.
    for (const Case& c : cases)
        EXPECT_EQ(ask(c.request), c.reply) << c.request;
}

}  // namespace
