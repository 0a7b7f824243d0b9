// The interrupt, counter, DMA, event-block and serial-port commands end to end: the runner with
// guest programs that leave the devices in a known state or talk to a memory card, asked over real
// loopback sockets.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "debug_client.h"

namespace {

using velmora::test::debug_request;

std::string text_of(const std::string& reply, const std::string& key)
{
    std::smatch m;
    if (!std::regex_search(reply, m, std::regex("\"" + key + "\":(\"[^\"]*\"|-?[0-9]+)")))
        return "<none>";
    return m[1].str();
}

// Starts the runner from its constructor on a fixture program, with a debug port the runner picks.
// With cards set, the base's dir is also the memory card folder, so card files land there.
struct Runner : velmora::test::DebugRunner {
    explicit Runner(const std::string& exe, bool cards = false)
    {
        std::vector<std::string> argv = {PSX_CORE_RUN, "--exe", std::string(VELMORA_FIXTURE_DIR) + "/" + exe,
                                         "--debug-port", "auto"};
        if (cards) {
            argv.push_back("--memcard-dir");
            argv.push_back(dir);
        }
        start(argv);
    }
};

// One runner serves the whole suite, so what a test changes in it stays changed for the tests
// after it; clearing the DMA trace is such a change. Each test checks the pointer before it asks
// anything.
class DebugDevicesRun : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_runner = new Runner("dev_state.exe");
        ASSERT_NE(s_runner->port, 0);
        // The guest marks the end of its set-up with a word in RAM, shown as bytes in memory
        // order: e5d00000 is 0x0000D0E5. Asking sooner could read half-written devices. The sleeps
        // allow it about 15 seconds.
        for (int i = 0; i < 300; ++i) {
            if (s_runner->ask("{\"cmd\":\"read_ram\",\"addr\":\"80100000\",\"len\":4}").find("\"hex\":\"e5d00000\"") !=
                std::string::npos)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        FAIL() << "the guest did not finish its set-up";
    }
    static void TearDownTestSuite()
    {
        delete s_runner;
        s_runner = nullptr;
    }
    static Runner* s_runner;
};
Runner* DebugDevicesRun::s_runner = nullptr;

TEST_F(DebugDevicesRun, InterruptAndCounterStateIsWhatTheGuestWrote)
{
    ASSERT_TRUE(s_runner);
    const std::string irq = s_runner->ask("{\"cmd\":\"irq_state\",\"id\":3}");
    struct Expect {
        const char* key;
        const char* value;
    };
    // The values fit together bit by bit. I_MASK 0x11 enables vertical blank (bit 0) and counter 0
    // (bit 4). SR 0x00400400 has BEV (bit 22) and IM2 (bit 10) set and IEc (bit 0) clear. In DPCR
    // the top nibble in use, 0xE, enables channel 6 alone. DICR 0x00840000 has the master enable
    // (bit 23) and channel 2's enable (bit 18), with no flag raised.
    const Expect irq_values[] = {
        {"i_mask", "\"0x00000011\""}, {"cop0_sr", "\"0x00400400\""}, {"IEc", "0"},  {"IM2", "1"},
        {"BEV", "1"},                 {"dpcr", "\"0x0E654321\""},    {"dicr", "\"0x00840000\""},
    };
    for (const Expect& e : irq_values)
        EXPECT_EQ(text_of(irq, e.key), e.value) << e.key << " in " << irq;
    // rfind with position 0 matches at the start of the reply and nowhere else. The digits of
    // i_stat are left out, as devices can raise bits while the guest runs.
    EXPECT_EQ(irq.rfind("{\"id\":3,\"ok\":true,\"i_stat\":\"0x", 0), 0u) << irq;

    const std::string timers = s_runner->ask("{\"cmd\":\"timers_state\",\"id\":4}");
    // The mode's upper two digits stay open because they include status bits that change as the
    // counter runs; the low byte is what the guest wrote. Targets are printed in decimal: 4660 is
    // 0x1234 and 1911 is 0x777.
    EXPECT_TRUE(std::regex_search(timers, std::regex("\\{\"ch\":0,\"counter\":[0-9]+,\"mode\":\"0x[0-9A-F]{2}58\","
                                                     "\"target\":4660,")))
        << timers;
    EXPECT_TRUE(std::regex_search(timers, std::regex("\\{\"ch\":2,\"counter\":[0-9]+,\"mode\":\"0x[0-9A-F]{2}07\","
                                                     "\"target\":1911,")))
        << timers;

    std::string vblank = s_runner->ask("{\"cmd\":\"vblank_rate\",\"id\":12}");
    // The first vertical blank may not have come yet, so the count is asked for again for up to
    // about 5 seconds of sleeps.
    for (int i = 0; i < 200 && text_of(vblank, "cycle_paced_raise") == "0"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        vblank = s_runner->ask("{\"cmd\":\"vblank_rate\",\"id\":12}");
    }
    EXPECT_GT(std::stoll(text_of(vblank, "cycle_paced_raise")), 0) << vblank;
    EXPECT_EQ(text_of(vblank, "video_standard"), "\"NTSC\"") << vblank;
    EXPECT_EQ(text_of(vblank, "lines_per_frame"), "263") << vblank;

    // Counter 0's target interrupt is enabled in I_MASK; the drive has no disc and the serial
    // port nothing scheduled.
    const std::string next = s_runner->ask("{\"cmd\":\"cycles_to_next_event\",\"id\":5}");
    EXPECT_EQ(text_of(next, "i_mask"), "\"0x00000011\"") << next;
    // 4294967295 is 0xFFFFFFFF, the answer for a device with nothing scheduled, so a smaller
    // number means a counter event is due. The comparison needs 64 bits, since the value does not
    // fit a 32-bit int.
    EXPECT_LT(std::stoll(text_of(next, "timers")), 4294967295LL) << next;
    EXPECT_EQ(text_of(next, "cdrom"), "4294967295") << next;
    EXPECT_EQ(text_of(next, "sio"), "4294967295") << next;
}

TEST_F(DebugDevicesRun, DmaStateAndTraceShowTheTransfers)
{
    ASSERT_TRUE(s_runner);
    const std::string dma = s_runner->ask("{\"cmd\":\"dma_state\",\"id\":6}");
    EXPECT_EQ(dma.rfind("{\"id\":6,\"ok\":true,\"dpcr\":\"0x0E654321\",\"dicr\":\"0x00840000\",\"channels\":[", 0), 0u)
        << dma;
    // Channel 2 is set up but not started: its control word is 0, so it stays inactive and keeps
    // its registers. BCR 0x00010004 is one block of four words.
    EXPECT_NE(dma.find("{\"ch\":2,\"madr\":\"0x00123450\",\"bcr\":\"0x00010004\",\"chcr\":\"0x00000000\",\"active\":0,"),
              std::string::npos)
        << dma;
    EXPECT_NE(dma.find("\"gpu_ot_cancels\":[]}"), std::string::npos) << dma;

    const std::string trace = s_runner->ask("{\"cmd\":\"dma_trace_dump\",\"id\":7}");
    EXPECT_EQ(trace.rfind("{\"id\":7,\"ok\":true,\"total\":", 0), 0u) << trace;
    EXPECT_TRUE(std::regex_search(trace, std::regex("\"kind\":\"start\",\"ch\":6,\"words\":16,")))
        << trace;
    EXPECT_TRUE(std::regex_search(trace, std::regex("\"kind\":\"complete\",\"ch\":6,"))) << trace;
    EXPECT_TRUE(std::regex_search(trace, std::regex("\"kind\":\"write\",.*\"dicr_after\":\"0x00840000\""))) << trace;
    const long long total = std::stoll(text_of(trace, "total"));
    // The start, the completion and the register write matched above are three separate records.
    EXPECT_GE(total, 3);

    // count 1 is the newest record alone, still numbered in the ring's sequence.
    const std::string last = s_runner->ask("{\"cmd\":\"dma_trace_dump\",\"id\":8,\"count\":1}");
    // Records are numbered from 0, so with a total of 3 the newest has seq 2.
    EXPECT_NE(last.find("\"entries\":[{\"seq\":" + std::to_string(total - 1) + ","), std::string::npos) << last;
    EXPECT_NE(last.find("],\"emitted\":1}"), std::string::npos) << last;

    // Clearing also sets the total back to 0, so the trace checks have to come before it. The
    // exact empty reply holds as long as the guest adds no DMA record between the two requests.
    EXPECT_EQ(s_runner->ask("{\"cmd\":\"dma_trace_clear\",\"id\":9}"), "{\"id\":9,\"ok\":true}\n");
    EXPECT_EQ(s_runner->ask("{\"cmd\":\"dma_trace_dump\",\"id\":9}"),
              "{\"id\":9,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n");
    EXPECT_EQ(s_runner->ask("{\"cmd\":\"dma_cdrom_history\",\"id\":10,\"newest\":1,\"count\":2}"),
              "{\"id\":10,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n");
}

TEST_F(DebugDevicesRun, EventBlockSnapshotReadsTheGuestTable)
{
    ASSERT_TRUE(s_runner);
    const std::string snap = s_runner->ask("{\"cmd\":\"evcb_snapshot\",\"id\":11}");
    // Both sequence numbers are 2^64 - 1, all bits set. The table's address is matched by its
    // first digits alone.
    EXPECT_EQ(snap.rfind("{\"id\":11,\"ok\":true,\"snapshot\":\n{\"seq\":18446744073709551615,"
                         "\"fn_entry_seq\":18446744073709551615,\"tag\":\"entry\",\"evcb_base\":\"0x80",
                         0),
              0u)
        << snap;
    EXPECT_NE(snap.find("\"evcb_total_bytes\":56,\"entry_count\":2,"), std::string::npos) << snap;
    // 56 bytes for two entries makes 28 bytes, or seven words, each. The values count up word by
    // word, so the second entry starts at 0xF0000007; the reply shows the first five words of an
    // entry and leaves out the last two, 0xF0000005 and 0xF0000006 in the first.
    EXPECT_NE(snap.find("\"entries\":[\n{\"i\":0,\"class\":\"0xF0000000\",\"status\":\"0xF0000001\",\"spec\":"
                        "\"0xF0000002\",\"mode\":\"0xF0000003\",\"fhandler\":\"0xF0000004\"}\n,\n{\"i\":1,\"class\":"
                        "\"0xF0000007\",\"status\":\"0xF0000008\",\"spec\":\"0xF0000009\",\"mode\":\"0xF000000A\","
                        "\"fhandler\":\"0xF000000B\"}\n]}\n}\n\n"),
              std::string::npos)
        << snap;
}

// The card program: six card commands on slot 1 (three reads, a write, an identify and a refused
// write), each byte acknowledged through interrupt line 7.
class DebugCardsRun : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_runner = new Runner("sio_cards_hold.exe", true);
        ASSERT_NE(s_runner->port, 0);
        // The exact counts in the test hold once the card commands are over, so set-up waits for
        // the program's end word, 0x00005EC7 in memory order, with about 20 seconds of sleeps.
        for (int i = 0; i < 400; ++i) {
            if (s_runner->ask("{\"cmd\":\"read_ram\",\"addr\":\"80100FF0\",\"len\":4}").find("\"hex\":\"c75e0000\"") !=
                std::string::npos)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        FAIL() << "the card program did not finish";
    }
    static void TearDownTestSuite()
    {
        delete s_runner;
        s_runner = nullptr;
    }
    static Runner* s_runner;
};
Runner* DebugCardsRun::s_runner = nullptr;

// Moves on by one character after a match, so overlapping matches count too: "aa" is found twice
// in "aaa".
size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The checks read the records first and reset them near the end; a reset moved up would empty the
// replies that later checks compare.
TEST_F(DebugCardsRun, TransactionsReadsAndInterruptsOfTheCardProgram)
{
    ASSERT_TRUE(s_runner);
    const std::string txns = s_runner->ask("{\"cmd\":\"card_txn_dump\",\"id\":1,\"count\":100}");
    // A count of 100 is more than there are, so all six transactions come back. A slot_filter of
    // -1 reports that no slot was asked for.
    EXPECT_EQ(txns.rfind("{\"id\":1,\"ok\":true,\"total_closed\":6,\"open\":false,\"slot_filter\":-1,\"count\":6,"
                         "\"entries\":[\n{\"txn_seq\":",
                         0),
              0u)
        << txns.substr(0, 300);
    EXPECT_EQ(count_of(txns, "\"end_reason\":"), 6u);
    // The first read: 140 bytes exchanged, its address bytes 0x81 0x52 first, one piece per byte.
    EXPECT_NE(txns.find("\"cmd\":\"0x52\",\"sector\":\"0x0040\",\"bytes\":140,"), std::string::npos);
    EXPECT_NE(txns.find("\"live\":false,\"tx\":[\n\"0x81\"\n,\n\"0x52\"\n,\n"), std::string::npos);
    const std::string tail = "]}\n],\"emitted\":6}\n\n";
    EXPECT_EQ(txns.substr(txns.size() - tail.size()), tail) << txns.substr(txns.size() - 40);
    // The slot filter counts only slot-2 transactions (none), the header still gives n.
    EXPECT_EQ(s_runner->ask("{\"cmd\":\"card_txn_dump\",\"id\":2,\"slot\":1}"),
              "{\"id\":2,\"ok\":true,\"total_closed\":6,\"open\":false,\"slot_filter\":1,\"count\":6,\"entries\":[\n"
              "],\"emitted\":0}\n\n");

    const std::string reads = s_runner->ask("{\"cmd\":\"card_read_summary\",\"id\":3}");
    // Three of the six commands are reads. This list numbers its records from 1.
    EXPECT_EQ(reads.rfind("{\"id\":3,\"ok\":true,\"count\":3,\"cap\":32,\"entries\":[{\"seq\":1,", 0), 0u) << reads;
    // The second read of sector 0x40 sees the bytes written back (i + i + 1 of 0xFF... = i).
    EXPECT_NE(reads.find("\"sector\":64,\"checksum\":\"0x40\""), std::string::npos) << reads;
    // The checksum is the XOR of the sector number's two bytes and the data. The bytes 0 to 127
    // cancel out, leaving 0x00 ^ 0x40 = 0x40. A sector filled with one value cancels as well, so
    // the first bytes are checked too.
    EXPECT_NE(reads.find("\"data_peek\":\"000102030405060708090A0B0C0D0E0F\""), std::string::npos) << reads;
    // The header sector starts with 0x4D and 0x43, whose XOR is 0x0E; its last byte is 0x0E, so
    // the checksum comes to 0. A data_idx of 128 means the whole sector was transferred.
    EXPECT_NE(reads.find("\"sector\":0,\"checksum\":\"0x00\",\"data_idx\":128,"), std::string::npos) << reads;
    EXPECT_NE(reads.find("\"data_peek\":\"4D430000000000000000000000000000\""), std::string::npos) << reads;

    const std::string irqs = s_runner->ask("{\"cmd\":\"sio_irq_dump\",\"id\":4,\"count\":2,\"src\":2}");
    // shown follows the requested count even when the source filter lets nothing through, so it is
    // 2 while emitted is 0.
    EXPECT_NE(irqs.find(",\"shown\":2,\"src_filter\":2,\"entries\":[\n],\"emitted\":0}\n\n"), std::string::npos) << irqs;
    const std::string card_irqs = s_runner->ask("{\"cmd\":\"sio_irq_dump\",\"id\":4,\"count\":2,\"src\":1}");
    EXPECT_EQ(count_of(card_irqs, "\"src\":\"card\""), 2u) << card_irqs;
    // 0x81 is bit 7, the controller and card line, together with bit 0, a vertical blank still
    // pending.
    EXPECT_NE(card_irqs.find("\"i_stat_after\":\"0x00000081\""), std::string::npos) << card_irqs;
    // A window with before above byte_seq has no lower bound: the first acknowledged bytes.
    const std::string window = s_runner->ask("{\"cmd\":\"sio_irq_window\",\"id\":5,\"byte_seq\":5,\"before\":8,\"after\":0}");
    EXPECT_NE(window.find(",\"byte_seq\":5,\"src_filter\":-1,\"entries\":[\n{\"seq\":0,"), std::string::npos) << window;
    // A byte_seq of -1 is answered as if the field were absent.
    EXPECT_EQ(s_runner->ask("{\"cmd\":\"sio_irq_window\",\"id\":5,\"byte_seq\":-1}"),
              "{\"id\":5,\"ok\":false,\"error\":\"missing byte_seq\"}\n");

    const std::string bytes = s_runner->ask("{\"cmd\":\"sio_trace\",\"id\":6,\"count\":1}");
    const std::string total = text_of(bytes, "total");
    // The newest byte's seq equals the total, so this trace counts from 1, unlike the DMA trace,
    // where it is the total less one. The same total must match tx_writes below.
    EXPECT_NE(bytes.find("\"count\":1,\"entries\":[\n{\"seq\":" + total + ","), std::string::npos) << bytes;
    const std::string state = s_runner->ask("{\"cmd\":\"sio_state\",\"id\":7}");
    EXPECT_EQ(text_of(state, "mc_cmds"), "6") << state;
    EXPECT_EQ(text_of(state, "mc_reads"), "3") << state;
    EXPECT_EQ(text_of(state, "tx_writes"), total) << state;

    const std::string handoff = s_runner->ask("{\"cmd\":\"card_handoff\",\"id\":8,\"count\":-1}");
    // A count of -1 gives no entries rather than all of them. armed and total are left open, and
    // the rest of the reply is fixed.
    EXPECT_TRUE(std::regex_search(handoff, std::regex("^\\{\"id\":8,\"ok\":true,\"armed\":[01],\"total\":[0-9]+,"
                                                      "\"count\":0,\"entries\":\\[\n\\]\\}\n\n$")))
        << handoff;
    const std::string writes = s_runner->ask("{\"cmd\":\"card_data_writes\",\"id\":9,\"count\":1}");
    // Finding a record before the reset shows that the empty reply after it is the reset's doing.
    EXPECT_NE(writes.find("\"count\":1,\"entries\":[{\"seq\":"), std::string::npos) << writes;
    EXPECT_EQ(s_runner->ask("{\"cmd\":\"card_data_writes_reset\",\"id\":9}"), "{\"id\":9,\"ok\":true}\n\n");
    EXPECT_EQ(s_runner->ask("{\"cmd\":\"card_data_writes\",\"id\":9}"),
              "{\"id\":9,\"ok\":true,\"total_seq\":0,\"avail\":0,\"count\":0,\"entries\":[]}\n");
    EXPECT_EQ(s_runner->ask("{\"cmd\":\"card_read_summary_reset\",\"id\":9}"), "{\"id\":9,\"ok\":true}\n\n");
    EXPECT_EQ(s_runner->ask("{\"cmd\":\"card_read_summary\",\"id\":9}"),
              "{\"id\":9,\"ok\":true,\"count\":0,\"cap\":32,\"entries\":[]}\n");
    const std::string mc = s_runner->ask("{\"cmd\":\"mc_status\",\"id\":10}");
    EXPECT_NE(mc.find("\"slot0\":{\"present\":true,"), std::string::npos) << mc;
    // Slots count from 0 here and card files from 1, so slot0 holds card1.mcd. The magic bytes 4D
    // 43 are "MC" in ASCII.
    EXPECT_NE(mc.find("/card1.mcd\",\"magic\":\"MC\",\"magic_hex\":\"4D43\""), std::string::npos) << mc;
    const std::string pace = s_runner->ask("{\"cmd\":\"pace_state\",\"id\":12}");
    // The program has finished its transfers, so neither timing nor shifting is active and the bus
    // has no owner.
    EXPECT_EQ(pace.rfind("{\"id\":12,\"ok\":true,\"sio_model\":\"cycle_paced\",\"sio_quantum_cycles\":64,\"timing_active\":0,"
                         "\"shift_active\":0,", 0),
              0u)
        << pace;
    EXPECT_NE(pace.find("\"bus_owner\":\"none\","), std::string::npos) << pace;
    // The model reported above is cycle_paced, and the burst counters all stand at zero under it.
    EXPECT_EQ(s_runner->ask("{\"cmd\":\"sio_burst_stats\",\"id\":13}"),
              "{\"id\":13,\"ok\":true,\"calls\":0,\"iters_total\":0,\"iter_max\":0,\"break_idle\":0,"
              "\"break_mode_clear\":0,\"break_capped\":0,\"fires_in_burst\":0,\"last_iters\":0,"
              "\"last_break_reason\":\"n/a\"}\n\n");
    // This trace concerns bit 7 of the mask, not of I_STAT: the acknowledgements set the status
    // bit, as in 0x81 above, yet no change of the mask bit is counted.
    EXPECT_EQ(s_runner->ask("{\"cmd\":\"imask_trace\",\"id\":11}"),
              "{\"id\":11,\"ok\":true,\"bit7_sets\":0,\"bit7_clears\":0,\"total\":0,\"count\":0,\"entries\":[\n]}\n\n");
}

}  // namespace
