// The command set through the ports: first responses, errors, second responses on their cycle,
// with and without a disc; the status port; interrupt presentation, acknowledge and the one-entry
// command queue; Setloc parameters and the near/far seek.
#include "cdrom_harness.h"

#include "cdrom_state.h"
#include "psx/cycles.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace velmora::test;
using Resp = std::vector<uint8_t>;

namespace {

struct CommandCase {
    const char* name;
    uint8_t cmd;
    std::vector<uint8_t> params;
    uint8_t first_irq;
    Resp first;
    uint64_t second_delay;  // 0 = no second response
    uint8_t second_irq;
    Resp second;
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

void run_case(const CommandCase& c)
{
    const uint64_t t0 = g_cd.now();
    for (uint8_t p : c.params)
        cd_write(kCdPort2, 0, p);
    cd_write(kCdPort1, 0, c.cmd);
    EXPECT_EQ(cd_flag(), c.first_irq);
    EXPECT_EQ(cd_response(), c.first);
    EXPECT_EQ(cd_status() & 0x18, 0x18) << "parameter FIFO emptied";
    cd_ack(0x07);
    EXPECT_EQ(cd_flag(), 0);
    if (!c.second_delay) {
        if (cd_debug().reading)
            return;  // a stream's sectors are the streaming tests' business
        g_cd.advance(40'000'000);
        EXPECT_EQ(cd_flag(), 0) << "no second response";
        EXPECT_TRUE(g_cd.irqs.empty());
        return;
    }
    g_cd.advance_to(t0 + c.second_delay - 1);
    EXPECT_EQ(cd_flag(), 0) << "one cycle early";
    g_cd.advance(1);
    EXPECT_EQ(cd_flag(), c.second_irq);
    EXPECT_EQ(cd_response(), c.second);
    // The CPU sees it 5,000 cycles later, once.
    EXPECT_TRUE(g_cd.irqs.empty());
    g_cd.advance(kPresent + 100'000);
    ASSERT_EQ(g_cd.irqs.size(), 1u);
    EXPECT_EQ(g_cd.irqs[0].line, 2u);
    EXPECT_EQ(g_cd.irqs[0].detail, c.second_irq);
    EXPECT_EQ(g_cd.irqs[0].cycle, t0 + c.second_delay + kPresent);
}

class CdCommandWithDisc : public ::testing::TestWithParam<CommandCase> {
protected:
    void SetUp() override { g_cd.reset(test_disc().cue.c_str()); }
};

TEST_P(CdCommandWithDisc, AnswersOnTime) { run_case(GetParam()); }

const CommandCase kWithDisc[] = {
    {"Getstat", 0x01, {}, 3, {0x02}, 0, 0, {}},
    {"SetlocTwoParams", 0x02, {0x00, 0x02}, 3, {0x02}, 0, 0, {}},
    {"Setloc", 0x02, {0x00, 0x02, 0x00}, 3, {0x02}, 0, 0, {}},
    {"SetlocSecond60", 0x02, {0x00, 0x60, 0x00}, 5, {0x03, 0x10}, 0, 0, {}},
    {"SetlocSector75", 0x02, {0x00, 0x02, 0x75}, 5, {0x03, 0x10}, 0, 0, {}},
    {"SetlocNibble", 0x02, {0x00, 0x1A, 0x00}, 5, {0x03, 0x10}, 0, 0, {}},
    {"SetlocMinuteA0", 0x02, {0xA0, 0x00, 0x00}, 5, {0x03, 0x10}, 0, 0, {}},
    {"PlayDataTrackImplicit", 0x03, {}, 3, {0x82}, 0, 0, {}},
    {"PlayAudioTrack", 0x03, {0x02}, 3, {0x82}, 0, 0, {}},
    {"PlayMissingTrack", 0x03, {0x05}, 5, {0x03, 0x10}, 0, 0, {}},
    {"PlayDataTrackExplicit", 0x03, {0x01}, 5, {0x03, 0x10}, 0, 0, {}},
    {"ReadN", 0x06, {}, 3, {0x22}, 0, 0, {}},
    {"MotorOnWhileOn", 0x07, {}, 5, {0x03, 0x20}, 0, 0, {}},
    {"Stop", 0x08, {}, 3, {0x02}, 30'000, 2, {0x00}},
    {"PauseIdle", 0x09, {}, 3, {0x02}, 5'000, 2, {0x02}},
    {"Init", 0x0A, {}, 3, {0x02}, 131'072, 2, {0x02}},
    {"Mute", 0x0B, {}, 3, {0x02}, 0, 0, {}},
    {"Demute", 0x0C, {}, 3, {0x02}, 0, 0, {}},
    {"Setfilter", 0x0D, {0x01, 0x02}, 3, {0x02}, 0, 0, {}},
    {"Setmode", 0x0E, {0x80}, 3, {0x02}, 0, 0, {}},
    {"Getparam", 0x0F, {}, 3, {0x02, 0x00, 0x00, 0x00, 0x00}, 0, 0, {}},
    {"GetlocLBeforeAnyRead", 0x10, {}, 3, {0x00, 0x00, 0x00, 0x02, 0, 0, 0, 0}, 0, 0, {}},
    {"GetlocPBeforeAnyRead", 0x11, {}, 3, {0x01, 0x01, 0, 0, 0, 0, 0, 0}, 0, 0, {}},
    {"GetTN", 0x13, {}, 3, {0x02, 0x01, 0x02}, 0, 0, {}},
    // 300 sectors + 150 = 4 seconds and 75 * 2: 00:06.
    {"GetTDLeadOut", 0x14, {}, 3, {0x02, 0x00, 0x06}, 0, 0, {}},
    {"GetTDLeadOutAA", 0x14, {0xAA}, 3, {0x02, 0x00, 0x06}, 0, 0, {}},
    {"GetTDTrack2", 0x14, {0x02}, 3, {0x02, 0x00, 0x04}, 0, 0, {}},
    {"GetTDNoSuchTrack", 0x14, {0x09}, 3, {0x02, 0x00, 0x02}, 0, 0, {}},
    {"SeekL", 0x15, {}, 3, {0x42}, 2'048, 2, {0x22}},
    {"SeekP", 0x16, {}, 3, {0x42}, 2'048, 2, {0x22}},
    {"TestVersion", 0x19, {0x20}, 3, {0x94, 0x09, 0x19, 0xC0}, 0, 0, {}},
    {"TestOther", 0x19, {0x04}, 3, {0x02}, 0, 0, {}},
    {"TestNone", 0x19, {}, 3, {0x02}, 0, 0, {}},
    {"GetID", 0x1A, {}, 3, {0x02}, 33'868, 2, {0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'}},
    {"ReadS", 0x1B, {}, 3, {0x22}, 0, 0, {}},
    {"ReadTOC", 0x1E, {}, 3, {0x02}, 30'000'000, 2, {0x02}},
    {"Unknown00", 0x00, {}, 5, {0x03}, 0, 0, {}},
    {"Unknown1F", 0x1F, {}, 5, {0x03}, 0, 0, {}},
    {"UnknownFF", 0xFF, {}, 5, {0x03}, 0, 0, {}},
};
INSTANTIATE_TEST_SUITE_P(Commands, CdCommandWithDisc, ::testing::ValuesIn(kWithDisc),
                         [](const auto& p) { return std::string(p.param.name); });

class CdCommandNoDisc : public ::testing::TestWithParam<CommandCase> {
protected:
    void SetUp() override { g_cd.reset((test_disc().dir / "missing.cue").string().c_str()); }
};

TEST_P(CdCommandNoDisc, AnswersOnTime)
{
    ASSERT_EQ(cdrom_has_disc(), 0);
    run_case(GetParam());
}

const CommandCase kNoDisc[] = {
    {"Getstat", 0x01, {}, 3, {0x10}, 0, 0, {}},
    {"Play", 0x03, {}, 5, {0x11}, 0, 0, {}},
    {"ReadN", 0x06, {}, 5, {0x11}, 0, 0, {}},
    {"ReadS", 0x1B, {}, 5, {0x11}, 0, 0, {}},
    {"MotorOn", 0x07, {}, 3, {0x10}, 30'000, 2, {0x12}},
    {"Init", 0x0A, {}, 3, {0x10}, 131'072, 2, {0x10}},
    {"GetTN", 0x13, {}, 3, {0x10, 0x01, 0x01}, 0, 0, {}},
    {"GetTD", 0x14, {}, 5, {0x11, 0x80}, 0, 0, {}},
    {"SeekL", 0x15, {}, 5, {0x15}, 0, 0, {}},
    {"SeekP", 0x16, {}, 5, {0x15}, 0, 0, {}},
    {"GetID", 0x1A, {}, 3, {0x10}, 33'868, 5, {0x18, 0x80}},
};
INSTANTIATE_TEST_SUITE_P(Commands, CdCommandNoDisc, ::testing::ValuesIn(kNoDisc),
                         [](const auto& p) { return std::string(p.param.name); });

class CdControllerTest : public ::testing::Test {
protected:
    void SetUp() override { g_cd.reset(test_disc().cue.c_str()); }
};

TEST_F(CdControllerTest, StatusPortTracksTheFifos)
{
    EXPECT_EQ(cd_status(), 0x18);  // index 0, parameters empty and not full
    cdrom_write(kCdIndex, 2);
    EXPECT_EQ(cd_status(), 0x1A);
    cdrom_write(kCdIndex, 0);
    for (int i = 0; i < 15; ++i)
        cdrom_write(kCdPort2, uint32_t(i));
    EXPECT_EQ(cd_status(), 0x10);
    cdrom_write(kCdPort2, 15);
    EXPECT_EQ(cd_status(), 0x00);
    cdrom_write(kCdPort2, 16);  // the 17th is dropped
    EXPECT_EQ(cd_debug().param_count, 16);
    cd_command(0x19, {});  // Test with the 16 held parameters: sub-function 0x00
    EXPECT_EQ(cd_status(), 0x38);
    EXPECT_EQ(cd_response(), Resp{0x02});
    EXPECT_EQ(cd_status(), 0x18);
    EXPECT_EQ(cdrom_read(kCdPort1), 0u);  // an empty response FIFO reads 0
    // Port 3: enable at index 0 and 2, flag with bits 5-7 at index 1 and 3.
    cdrom_write(kCdIndex, 0);
    EXPECT_EQ(cdrom_read(kCdPort3), 0x1Fu);
    cdrom_write(kCdIndex, 3);
    EXPECT_EQ(cdrom_read(kCdPort3), 0xE3u);
    cd_write(kCdPort2, 1, 0xFF);
    cdrom_write(kCdIndex, 2);
    EXPECT_EQ(cdrom_read(kCdPort3), 0x1Fu);
    cd_write(kCdPort2, 1, 0x04);
    cdrom_write(kCdIndex, 0);
    EXPECT_EQ(cdrom_read(kCdPort3), 0x04u);
    EXPECT_EQ(cdrom_read(0x1F801804), 0u);
}

TEST_F(CdControllerTest, InterruptReachesTheCpuOnceFiveThousandCyclesAfterItIsSet)
{
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu);
    cd_command(0x01);
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFFu), kPresent);
    EXPECT_EQ(cdrom_cycles_to_irq(~4u), 0xFFFFFFFFu);
    g_cd.advance(kPresent - 1);
    EXPECT_TRUE(g_cd.irqs.empty());
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFFu), 1u);
    g_cd.advance(1);
    ASSERT_EQ(g_cd.irqs.size(), 1u);
    EXPECT_EQ(g_cd.irqs[0].line, 2u);
    EXPECT_EQ(g_cd.irqs[0].detail, 3u);
    // Seen: nothing more is due until the acknowledge.
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu);
    g_cd.advance(1'000'000);
    EXPECT_EQ(g_cd.irqs.size(), 1u);
    cd_ack(0x07);
    cd_command(0x01);
    g_cd.advance(kPresent);
    ASSERT_EQ(g_cd.irqs.size(), 2u);
    EXPECT_EQ(g_cd.irqs[1].cycle, 1'000'000 + 2 * kPresent);
}

TEST_F(CdControllerTest, MaskedInterruptIsNotRaisedUntilEnabled)
{
    cd_write(kCdPort2, 1, 0x18);  // enable bits 3 and 4: nothing of INT3
    cd_command(0x01);
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu);
    g_cd.advance(20'000);
    EXPECT_TRUE(g_cd.irqs.empty());
    cd_write(kCdPort2, 1, 0x1F);
    g_cd.advance(1);
    ASSERT_EQ(g_cd.irqs.size(), 1u);
    EXPECT_EQ(g_cd.irqs[0].cycle, 20'001u);
}

TEST_F(CdControllerTest, AcknowledgeClearsOnlyTheNamedBits)
{
    cd_command(0x01);
    cd_ack(0x01);
    EXPECT_EQ(cd_flag(), 2);
    cd_ack(0x02);
    EXPECT_EQ(cd_flag(), 0);
    // 0x40 empties the parameter FIFO.
    cd_write(kCdPort2, 0, 0x11);
    cd_ack(0x40);
    EXPECT_EQ(cd_debug().param_count, 0);
}

// A command written while an interrupt is unacknowledged is taken at once with its own parameters
// (the busy bit stays clear); only its answer waits, presented once the earlier one is acknowledged,
// which stays readable until then. One written while an answer is held waits in the queue, busy.
TEST_F(CdControllerTest, CommandWrittenDuringAnInterruptIsTakenAndOnlyItsAnswerWaits)
{
    cd_command(0x01);
    cd_setloc(1234);
    EXPECT_EQ(cd_status() & 0x80, 0);
    EXPECT_EQ(cd_status() & 0x08, 0x08);  // its parameters left the FIFO with it
    EXPECT_EQ(cdrom_get_setloc_lba(), 1234);
    cd_command(0x19, {0x20});
    EXPECT_EQ(cd_status() & 0x80, 0x80);
    cd_write(kCdPort2, 0, 0x77);  // written after the queued command: not its parameter
    EXPECT_EQ(cd_flag(), 3);
    EXPECT_EQ(cd_response(), Resp{0x02}) << "Getstat's answer";
    const size_t raised = g_cd.irqs.size();
    const uint64_t acked = g_cd.now();
    cd_ack(0x47);
    EXPECT_EQ(cd_flag(), 3);
    EXPECT_EQ(cd_response(), Resp{0x02}) << "Setloc's answer";
    EXPECT_EQ(cd_status() & 0x80, 0x80);
    g_cd.advance(kPresent);
    ASSERT_EQ(g_cd.irqs.size(), raised + 1);
    EXPECT_EQ(g_cd.irqs.back().cycle, acked + kPresent);
    cd_ack(0x07);
    EXPECT_EQ(cd_status() & 0x80, 0);
    EXPECT_EQ(cd_flag(), 3);
    EXPECT_EQ(cd_response(), (Resp{0x94, 0x09, 0x19, 0xC0})) << "Test's answer, with its own parameter";
    cd_ack(0x07);
    EXPECT_EQ(cd_flag(), 0);
}

TEST_F(CdControllerTest, SecondResponseWaitsForTheAcknowledge)
{
    cd_command(0x1A);
    g_cd.advance(100'000);
    EXPECT_EQ(cd_flag(), 3);
    cd_response();
    const uint64_t acked = g_cd.now();
    cd_ack(0x07);
    EXPECT_EQ(cd_flag(), 2);
    EXPECT_EQ(cd_response(), (Resp{0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'}));
    g_cd.advance(kPresent);
    ASSERT_EQ(g_cd.irqs.size(), 2u);
    EXPECT_EQ(g_cd.irqs[1].cycle, acked + kPresent);
    // The region start-up sets.
    cd_ack(0x07);
    cdrom_set_disc_scex("SCEI");
    cd_command(0x1A);
    cd_ack(0x07);
    g_cd.advance(33'868);
    EXPECT_EQ(cd_response(), (Resp{0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'I'}));
    cdrom_set_disc_scex("SCEA");
}

TEST_F(CdControllerTest, NewCommandCancelsTheScheduledSecondResponse)
{
    cd_command(0x1A);
    cd_ack(0x07);
    cd_command(0x01);
    cd_ack(0x07);
    g_cd.advance(100'000);
    EXPECT_EQ(cd_flag(), 0);
}

// Work the drive does at a cycle of its own is an event at that cycle, so a service steps to it
// whatever catch-ups come between: the next CD-audio sector, a data end that waited for the guest
// to take the interrupt before it, the lid closing.
TEST_F(CdControllerTest, WorkDueAtACycleIsAnEventThere)
{
    struct Case {
        const char* name;
        void (*start)();
        bool (*done)();
    } cases[] = {
        {"CD-audio sector",
         [] {
             g_cd.record_cd_audio = true;
             cd_command(0x03, {0x02});
             cd_ack();
         },
         [] { return !g_cd.pushes.empty(); }},
        {"data end after the acknowledge",
         [] {
             cd_command(0x01);
             g_cd.advance(kPresent);
             cdrom::cd.xa_data_end_pending = 1;
             cd_ack();
         },
         [] { return cd_flag() == 4; }},
        {"lid closing",
         [] {
             debug_force_cd_reinsert();
             cd_ack();
         },
         [] { return cdrom_has_disc() != 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_cd.reset(test_disc().cue.c_str());
        c.start();
        const uint32_t d = cdrom_cycles_to_irq(0xFFFFFFFFu);
        ASSERT_NE(d, 0xFFFFFFFFu);
        const uint64_t due = g_cd.now() + std::max<uint32_t>(d, 1);
        // One long step to the cycle before it, as a service would take it: nothing yet.
        if (const uint32_t k = uint32_t(due - 1 - g_cd.now())) {
            psx_cycle_count += k;
            cdrom_advance(k);
        }
        EXPECT_FALSE(c.done());
        g_cd.advance(1);
        EXPECT_TRUE(c.done());
        g_cd.record_cd_audio = false;
    }
}

TEST_F(CdControllerTest, SetlocTargetsAndSeekDistance)
{
    cd_command(0x02, {0x00, 0x02, 0x00});
    EXPECT_EQ(cdrom_get_setloc_lba(), 0);
    cd_ack();
    cd_command(0x02, {0x01, 0x02, 0x03});
    EXPECT_EQ(cdrom_get_setloc_lba(), 4500 + 150 + 3 - 150);
    cd_ack();

    struct Hop {
        uint32_t lba;
        uint64_t delay;
    };
    // From the previous target while nothing was delivered: 16 sectors is near, 17 far.
    const Hop hops[] = {{4500 + 3 + 16, 2'048}, {4500 + 3 + 16 - 16, 2'048}, {4500 + 3 + 17, 1'806'336}};
    for (const Hop& h : hops) {
        cd_setloc(h.lba);
        cd_ack();
        const uint64_t t0 = g_cd.now();
        cd_command(0x15);
        cd_ack();
        g_cd.advance(h.delay - 1);
        EXPECT_EQ(cd_flag(), 0) << h.lba;
        g_cd.advance(1);
        EXPECT_EQ(cd_flag(), 2) << h.lba;
        EXPECT_EQ(g_cd.now(), t0 + h.delay);
        cd_ack();
    }
}

TEST_F(CdControllerTest, PauseWhileReadingWaitsByDistanceAndSpeed)
{
    struct Case {
        uint32_t lba;
        uint8_t mode;
        uint64_t delay;
    };
    const Case cases[] = {
        {0, 0x00, 2'249'168},
        {0, 0x80, 1'124'584},
        {4500, 0x00, 2 * (42'596 + 1'124'584)},
    };
    for (const Case& c : cases) {
        g_cd.reset(test_disc().cue.c_str());
        cd_command(0x0E, {c.mode});
        cd_ack();
        cd_setloc(c.lba);
        cd_ack();
        cd_command(0x06);
        cd_ack();
        const uint64_t t0 = g_cd.now();
        cd_command(0x09);
        EXPECT_EQ(cd_response(), Resp{0x02}) << c.lba;  // reading bit cleared
        cd_ack();
        g_cd.advance(c.delay - 1);
        EXPECT_EQ(cd_flag(), 0);
        g_cd.advance(1);
        EXPECT_EQ(cd_flag(), 2);
        EXPECT_EQ(g_cd.now(), t0 + c.delay);
        EXPECT_EQ(cd_debug().reading, 0);
    }
}

TEST_F(CdControllerTest, ScaledDelaysFollowTheSpeedDivisor)
{
    cdrom_set_game_speed(8);
    EXPECT_EQ(cdrom_notify_game_started(), 8);
    cd_command(0x08);  // Stop: 30,000 / 8
    cd_ack();
    g_cd.advance(3'749);
    EXPECT_EQ(cd_flag(), 0);
    g_cd.advance(1);
    EXPECT_EQ(cd_flag(), 2);
    cd_ack();
    cd_setloc(100);
    cd_ack();
    cd_command(0x15);  // a near seek scaled below the floor waits 500
    cd_ack();
    cd_setloc(101);
    cd_ack();
    cd_command(0x15);
    cd_ack();
    g_cd.advance(499);
    EXPECT_EQ(cd_flag(), 0);
    g_cd.advance(1);
    EXPECT_EQ(cd_flag(), 2);
    cd_ack();
    // Init brings console timing back; the game divisor stays for the next game start.
    cdrom_init(nullptr);
    EXPECT_EQ(cd_debug().speed_divisor, 1);
    EXPECT_EQ(cdrom_notify_game_started(), 8);
    cdrom_set_game_speed(1);
}

// The lid as a disc change leaves it: open with its interrupt pending, closing two seconds on.
void open_lid()
{
    cdrom::cd.stat_reg = 0x11;
    cdrom::cd.lid_open = 1;
    cdrom::cd.lid_close_due = g_cd.now() + 67'737'600;
    cdrom::cd.lid_shell_latch = 1;
    cdrom::cd.lid_irq_pending = 1;
}

TEST_F(CdControllerTest, LidOpenAnswersAndShellLatch)
{
    cd_command(0x01);
    open_lid();
    g_cd.advance(10);
    EXPECT_EQ(cd_flag(), 3) << "the lid interrupt waits for the acknowledge";
    cd_ack();
    EXPECT_EQ(cd_flag(), 5);
    EXPECT_EQ(cd_response(), (Resp{0x11, 0x08}));
    cd_ack();
    EXPECT_EQ(cdrom_has_disc(), 0);
    cd_command(0x06);
    EXPECT_EQ(cd_response(), Resp{0x11});
    cd_ack();
    cd_command(0x01);
    EXPECT_EQ(cd_response(), Resp{0x11});
    cd_ack();
    g_cd.advance_to(67'737'600 + 10);
    EXPECT_EQ(cdrom_has_disc(), 1);
    cd_command(0x01);
    EXPECT_EQ(cd_response(), Resp{0x12});
    cd_ack();
    cd_command(0x01);
    EXPECT_EQ(cd_response(), Resp{0x02});
}

TEST_F(CdControllerTest, PlayPositionsAndGetlocPReportsTheTrack)
{
    // An audio track from its start: track 2 at LBA 200, absolute 00:04:50.
    cd_command(0x03, {0x02});
    cd_ack();
    cd_command(0x11);
    EXPECT_EQ(cd_response(), (Resp{0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x04, 0x50}));
    cd_ack();
    // From a Setloc inside the track: 10 sectors in.
    cd_setloc(210);
    cd_ack();
    cd_command(0x03);
    EXPECT_EQ(cd_response(), Resp{0x82});
    cd_ack();
    cd_command(0x11);
    EXPECT_EQ(cd_response(), (Resp{0x02, 0x01, 0x00, 0x00, 0x10, 0x00, 0x04, 0x60}));
    cd_ack();
    // A data read ends the audio.
    cd_command(0x06);
    EXPECT_EQ(cd_response(), Resp{0x22});
    cd_ack();
    cd_command(0x11);
    EXPECT_EQ(cd_response()[0], 0x01);
}

TEST_F(CdControllerTest, InitWithoutPathKeepsTheDiscAndAFailedPathLeavesNone)
{
    cdrom_init(nullptr);
    EXPECT_EQ(cdrom_has_disc(), 1);
    EXPECT_EQ(cd_debug().stat, 0x02);
    cdrom_init((test_disc().dir / "nothing.iso").string().c_str());
    EXPECT_EQ(cdrom_has_disc(), 0);
    EXPECT_EQ(cd_debug().stat, 0x10);
    cdrom_init(test_disc().cooked.c_str());
    EXPECT_EQ(cdrom_has_disc(), 1);
    EXPECT_EQ(cd_debug().irq_enable, 0x1F);
    EXPECT_EQ(cd_debug().last_sector_lba, -1);
    EXPECT_EQ(cdrom_get_setloc_lba(), -1);
}

}  // namespace
