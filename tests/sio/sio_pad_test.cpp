// Controllers on serial port 0, driven through the registers on the console's timing: polls of
// every device type, configuration mode and its command table (normal, JogCon and legacy
// answers), mode and lock changes, motors, deferred type requests and the host's pad operations.
#include "sio_harness.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace velmora::test;

namespace {

using Bytes = std::vector<uint8_t>;

// One character per byte sent: "11110" means that four bytes were acknowledged and the fifth was
// not.
std::string acks(const std::vector<PadByte>& r)
{
    std::string s;
    for (const PadByte& b : r)
        s += b.ack ? '1' : '0';
    return s;
}

// Every test starts with a digital pad on port 0 whose buttons read 0x1234, and with port 1 as the
// reset leaves it. Legacy mode is cleared before and after each test because some tests end with
// it on.
class SioPadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_sio.reset();
        sio_set_legacy_cfg(0);
        sio_set_pad_connected(0, 1);
        sio_set_pad_state_slot(0, 0x1234);
    }
    void TearDown() override { sio_set_legacy_cfg(0); }

    // Command 0x43 takes its argument in the fourth byte: 1 enters configuration mode, 0 leaves
    // it. Five bytes are enough even for a pad whose full answer is nine bytes long.
    static void enter_config(int port = 0) { exchange(port, {0x01, 0x43, 0x00, 0x01, 0x00}); }
    static void leave_config(int port = 0) { exchange(port, {0x01, 0x43, 0x00, 0x00, 0x00}); }
    // p0 and p1 travel in the fourth and fifth bytes, where a pad takes its motor values. Nine
    // bytes cover the longest answer; a digital pad is finished after five and the rest read 0xFF.
    // Element 1 of the result is the device ID that many tests check: 0x41 digital, 0x73 analog,
    // 0x23 negcon, 0xE3 JogCon, 0xF3 configuration mode.
    static Bytes poll(int port = 0, uint8_t p0 = 0, uint8_t p1 = 0)
    {
        return answers(exchange(port, {0x01, 0x42, 0x00, p0, p1, 0x00, 0x00, 0x00, 0x00}));
    }
};

struct PollCase {
    const char* name;
    // Runs after the fixture's SetUp; when empty, the case uses the digital pad set up there.
    std::function<void()> setup;
    int port;
    Bytes tx;
    Bytes rx;
    const char* acks;
};

// GoogleTest finds this overload by argument type and prints the case name instead of dumping the
// bytes of the struct.
void PrintTo(const PollCase& c, std::ostream* os) { *os << c.name; }

class SioPollTest : public SioPadTest, public ::testing::WithParamInterface<PollCase> {};

TEST_P(SioPollTest, AnswersAndAcknowledges)
{
    const PollCase& c = GetParam();
    if (c.setup)
        c.setup();
    const auto r = exchange(c.port, c.tx);
    EXPECT_EQ(answers(r), c.rx);
    EXPECT_EQ(acks(r), c.acks);
}

const Bytes kPoll9 = {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// The answer carries the third and fourth values before the first two, so a poll ends in 0x30,
// 0x40, 0x10, 0x20.
void analog_pad(int port)
{
    sio_set_pad_connected(port, 1);
    sio_set_pad_type(port, SIO_PAD_ANALOG, 0x10, 0x20, 0x30, 0x40);
}

// The address byte is always answered with 0xFF, and buttons go out low byte first, so 0x1234
// appears as 0x34, 0x12. The last byte of a transfer is not acknowledged, which is why a complete
// one ends in 0, and bytes beyond it read 0xFF. A refused command gives "100": the address is
// taken, the command byte gets no ACK, and the next byte finds no device.
INSTANTIATE_TEST_SUITE_P(
    Devices, SioPollTest,
    ::testing::Values(
        PollCase{"digital", nullptr, 0, {0x01, 0x42, 0x00, 0x00, 0x00}, {0xFF, 0x41, 0x5A, 0x34, 0x12}, "11110"},
        PollCase{"digital_extra_bytes_float", nullptr, 0, {0x01, 0x42, 0x00, 0x00, 0x00, 0x00},
                 {0xFF, 0x41, 0x5A, 0x34, 0x12, 0xFF}, "111100"},
        PollCase{"analog", [] { analog_pad(0); }, 0, kPoll9,
                 {0xFF, 0x73, 0x5A, 0x34, 0x12, 0x30, 0x40, 0x10, 0x20}, "111111110"},
        PollCase{"second_port",
                 [] {
                     analog_pad(1);
                     sio_set_pad_state_slot(1, 0xBEEF);
                 },
                 1, kPoll9, {0xFF, 0x73, 0x5A, 0xEF, 0xBE, 0x30, 0x40, 0x10, 0x20}, "111111110"},
        PollCase{"unconnected_port", nullptr, 1, {0x01, 0x42, 0x00}, {0xFF, 0xFF, 0xFF}, "000"},
        PollCase{"negcon",
                 [] {
                     // The first value given with the type becomes the first byte after the
                     // buttons; the three values of the next call follow it.
                     sio_set_pad_type(0, SIO_PAD_NEGCON, 0x90, 0, 0, 0);
                     sio_set_pad_negcon(0, 0x11, 0x22, 0x33);
                 },
                 0, kPoll9, {0xFF, 0x23, 0x5A, 0x34, 0x12, 0x90, 0x11, 0x22, 0x33}, "111111110"},
        PollCase{"negcon_has_no_configuration", [] { sio_set_pad_type(0, SIO_PAD_NEGCON, 0x80, 0, 0, 0); }, 0,
                 {0x01, 0x43, 0x00}, {0xFF, 0x23, 0xFF}, "100"},
        PollCase{"analog_config_outside_mode_polls", [] { analog_pad(0); }, 0,
                 {0x01, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                 {0xFF, 0x73, 0x5A, 0x34, 0x12, 0x30, 0x40, 0x10, 0x20}, "111111110"},
        PollCase{"status_outside_configuration_mode", [] { analog_pad(0); }, 0, {0x01, 0x45, 0x00},
                 {0xFF, 0xFF, 0xFF}, "100"},
        PollCase{"digital_without_configuration_support", [] { sio_set_pad_config_capable(0, 0); }, 0,
                 {0x01, 0x43, 0x00}, {0xFF, 0x41, 0xFF}, "100"},
        PollCase{"analog_without_configuration_support",
                 [] {
                     analog_pad(0);
                     sio_set_pad_config_capable(0, 0);
                 },
                 0, {0x01, 0x45, 0x00}, {0xFF, 0xFF, 0xFF}, "100"},
        PollCase{"second_transfer_in_one_selection", nullptr, 0,
                 {0x01, 0x42, 0x00, 0x00, 0x00, 0x01, 0x42, 0x00, 0x00, 0x00},
                 {0xFF, 0x41, 0x5A, 0x34, 0x12, 0xFF, 0x41, 0x5A, 0x34, 0x12}, "1111011110"}),
    [](const auto& i) { return std::string(i.param.name); });

struct ConfigCase {
    const char* name;
    int type;
    bool legacy;
    uint8_t cmd;
    uint8_t param;
    Bytes response;  // the eight bytes after the address byte; empty: not answered
};

void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

class SioConfigTest : public SioPadTest, public ::testing::WithParamInterface<ConfigCase> {};

// The type is set before configuration mode is entered. Legacy cases skip that step, because
// legacy mode answers configuration commands straight away.
TEST_P(SioConfigTest, CommandAnswers)
{
    const ConfigCase& c = GetParam();
    sio_set_pad_type(0, c.type, 0x80, 0x80, 0x80, 0x80);
    if (c.legacy)
        sio_set_legacy_cfg(1);
    else
        enter_config();
    const auto r = exchange(0, {0x01, c.cmd, 0x00, c.param, 0x00, 0x00, 0x00, 0x00, 0x00});
    Bytes rx = answers(r);
    // A refused command still has its address byte acknowledged, so the pattern starts with "10"
    // and the command byte reads 0xFF.
    if (c.response.empty()) {
        EXPECT_EQ(rx[1], 0xFF);
        EXPECT_EQ(acks(r).substr(0, 2), "10");
        return;
    }
    // The leading 0xFF for the address byte is dropped, leaving the eight bytes the table lists.
    EXPECT_EQ(Bytes(rx.begin() + 1, rx.end()), c.response);
    EXPECT_EQ(acks(r), "111111110");
}

constexpr int A = SIO_PAD_ANALOG;
constexpr int D = SIO_PAD_DIGITAL;
constexpr int J = SIO_PAD_JOGCON;

// In configuration mode even a digital pad answers with ID 0xF3 and the full nine bytes. Three
// legacy rows depart from the normal answers: the JogCon's status is that of an analog pad, the
// rumble map reads as zeros instead of 0xFF, and commands 0x44 and 0x4F are refused. The JogCon
// keeps its own answer for 0x46 in both modes.
INSTANTIATE_TEST_SUITE_P(
    Commands, SioConfigTest,
    ::testing::Values(
        ConfigCase{"poll_in_config", A, false, 0x42, 0, {0xF3, 0x5A, 0x34, 0x12, 0x80, 0x80, 0x80, 0x80}},
        ConfigCase{"digital_poll_in_config", D, false, 0x42, 0, {0xF3, 0x5A, 0x34, 0x12, 0x80, 0x80, 0x80, 0x80}},
        ConfigCase{"config_in_config", A, false, 0x43, 1, {0xF3, 0x5A, 0, 0, 0, 0, 0, 0}},
        ConfigCase{"set_mode", A, false, 0x44, 1, {0xF3, 0x5A, 0, 0, 0, 0, 0, 0}},
        ConfigCase{"status_analog", A, false, 0x45, 0, {0xF3, 0x5A, 0x03, 0x01, 0x01, 0x02, 0x01, 0x00}},
        ConfigCase{"status_digital", D, false, 0x45, 0, {0xF3, 0x5A, 0x03, 0x00, 0x01, 0x02, 0x01, 0x00}},
        ConfigCase{"status_jogcon", J, false, 0x45, 0, {0xF3, 0x5A, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00}},
        ConfigCase{"actuator_info", A, false, 0x46, 1, {0xF3, 0x5A, 0, 0, 0x01, 0x02, 0x00, 0x0A}},
        ConfigCase{"actuator_info_jogcon_1", J, false, 0x46, 1, {0xF3, 0x5A, 0, 0, 0x01, 0x01, 0x01, 0x14}},
        ConfigCase{"actuator_info_jogcon_0", J, false, 0x46, 0, {0xF3, 0x5A, 0, 0, 0x01, 0x02, 0x00, 0x0A}},
        ConfigCase{"actuator_info_jogcon_other", J, false, 0x46, 7, {0xF3, 0x5A, 0, 0, 0, 0, 0, 0}},
        ConfigCase{"actuator_comb", A, false, 0x47, 1, {0xF3, 0x5A, 0, 0, 0x02, 0x00, 0x01, 0x00}},
        ConfigCase{"actuator_comb_jogcon_0", J, false, 0x47, 0, {0xF3, 0x5A, 0, 0, 0x02, 0x00, 0x01, 0x00}},
        ConfigCase{"actuator_comb_jogcon_1", J, false, 0x47, 1, {0xF3, 0x5A, 0, 0, 0, 0, 0, 0}},
        ConfigCase{"mode_info", A, false, 0x4C, 1, {0xF3, 0x5A, 0, 0, 0x00, 0x04, 0x00, 0x00}},
        ConfigCase{"mode_info_jogcon_1", J, false, 0x4C, 1, {0xF3, 0x5A, 0, 0, 0x03, 0x00, 0x00, 0x00}},
        ConfigCase{"mode_info_jogcon_0", J, false, 0x4C, 0, {0xF3, 0x5A, 0, 0, 0x00, 0x04, 0x00, 0x00}},
        ConfigCase{"rumble_map", A, false, 0x4D, 0, {0xF3, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        ConfigCase{"set_response", A, false, 0x4F, 0, {0xF3, 0x5A, 0, 0, 0, 0, 0, 0}},
        ConfigCase{"unknown_in_config", A, false, 0x40, 0, {}},
        ConfigCase{"reserved_in_config", A, false, 0x4E, 0, {}},
        ConfigCase{"legacy_config", A, true, 0x43, 1, {0xF3, 0x5A, 0, 0, 0, 0, 0, 0}},
        ConfigCase{"legacy_status", A, true, 0x45, 0, {0xF3, 0x5A, 0x03, 0x01, 0x01, 0x02, 0x01, 0x00}},
        ConfigCase{"legacy_status_jogcon", J, true, 0x45, 0, {0xF3, 0x5A, 0x03, 0x01, 0x01, 0x02, 0x01, 0x00}},
        ConfigCase{"legacy_actuator_info_jogcon", J, true, 0x46, 1, {0xF3, 0x5A, 0, 0, 0x01, 0x01, 0x01, 0x14}},
        ConfigCase{"legacy_rumble_map", A, true, 0x4D, 0, {0xF3, 0x5A, 0, 0, 0, 0, 0, 0}},
        ConfigCase{"legacy_set_mode", A, true, 0x44, 1, {}},
        ConfigCase{"legacy_set_response", A, true, 0x4F, 0, {}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(SioPadTest, ConfigCommandSwitchesModeAndAnswersThePollOnTheWayIn)
{
    analog_pad(0);
    // The command that enters configuration mode is itself answered as an ordinary poll with ID
    // 0x73; 0xF3 appears from the next transfer on.
    EXPECT_EQ(answers(exchange(0, {0x01, 0x43, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00})),
              (Bytes{0xFF, 0x73, 0x5A, 0x34, 0x12, 0x30, 0x40, 0x10, 0x20}));
    EXPECT_EQ(poll()[1], 0xF3);
    leave_config();
    EXPECT_EQ(poll()[1], 0x73);
}

TEST_F(SioPadTest, SetModeChoosesDigitalOrTheAnalogDeviceAndLocks)
{
    // Passing through JogCon before digital makes the JogCon the last analog device, which is what
    // a later switch to analog mode brings back.
    sio_set_pad_type(0, SIO_PAD_JOGCON, 0x80, 0x80, 0x80, 0x80);
    sio_set_pad_type(0, SIO_PAD_DIGITAL, 0x80, 0x80, 0x80, 0x80);
    enter_config();
    // Command 0x44 has the mode in the fourth byte, 1 for analog and 0 for digital, and the lock
    // in the fifth, where 3 locks and 2 unlocks.
    exchange(0, {0x01, 0x44, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(sio_get_pad_analog(0), SIO_PAD_JOGCON);  // the last analog device it was
    EXPECT_EQ(sio_get_pad_mode_locked(0), 1);
    exchange(0, {0x01, 0x44, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(sio_get_pad_analog(0), SIO_PAD_DIGITAL);
    EXPECT_EQ(sio_get_pad_mode_locked(0), 0);
    // A lock value of 7 leaves the pad unlocked although its low two bits equal 3, so the whole
    // byte counts. The mode part still works, and the final poll shows the JogCon's 0xE3.
    exchange(0, {0x01, 0x44, 0x00, 0x01, 0x07, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(sio_get_pad_mode_locked(0), 0);
    leave_config();
    EXPECT_EQ(poll()[1], 0xE3);
}

TEST_F(SioPadTest, LegacyModeNeverEntersConfigurationMode)
{
    analog_pad(0);
    enter_config();
    sio_set_legacy_cfg(1);
    EXPECT_EQ(poll()[1], 0x73);  // switching legacy on left configuration mode
    // In legacy mode this command is answered but does not switch the mode, and the 0x44 after it
    // is refused, so type and lock stay as they were.
    enter_config();
    exchange(0, {0x01, 0x44, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(poll()[1], 0x73);
    EXPECT_EQ(sio_get_pad_analog(0), SIO_PAD_ANALOG);
    EXPECT_EQ(sio_get_pad_mode_locked(0), 0);
}

TEST_F(SioPadTest, RumbleMapRoutesPollParametersToTheMotors)
{
    analog_pad(0);
    enter_config();
    // Each map byte says what the poll parameter at the same position drives: 0x00 the small
    // motor, 0x01 the large one, 0xFF nothing. The answer shows the map before the write, so
    // seeing the new map takes a second exchange, which has to send the same values again to keep
    // them.
    const auto r = exchange(0, {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(answers(r)[3], 0xFF);  // the map as it was
    const auto readback = answers(exchange(0, {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Bytes(readback.begin() + 3, readback.end()), (Bytes{0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}));
    leave_config();

    // With the map 0x00, 0x01 the first parameter, 0x40, goes to the small motor and the second,
    // 0x80, to the large one. Both arrive within five bytes, so the poll need not run to its end.
    exchange(0, {0x01, 0x42, 0x00, 0x40, 0x80});
    uint8_t small = 0, large = 0;
    EXPECT_EQ(sio_get_pad_rumble(0, &small, &large), 0x40);
    EXPECT_EQ(small, 0x40);
    EXPECT_EQ(large, 0x80);
    EXPECT_EQ(sio_get_pad_rumble(1, &small, &large), 0);
    EXPECT_EQ(large, 0);

    // Disconnecting stops the motors for good.
    sio_set_pad_connected(0, 0);
    EXPECT_EQ(sio_get_pad_rumble(0, &small, &large), 0);
    sio_set_pad_connected(0, 1);
    EXPECT_EQ(sio_get_pad_rumble(0, &small, &large), 0);
    EXPECT_EQ(large, 0);
}

TEST_F(SioPadTest, JogConReportsSteeringAndTakesItsMotorCommand)
{
    sio_set_pad_type(0, SIO_PAD_JOGCON, 0x80, 0x80, 0x80, 0x80);
    enter_config();
    // Only the first poll parameter is mapped; it carries the JogCon's motor command.
    exchange(0, {0x01, 0x4D, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    leave_config();

    sio_set_pad_sticks(0, 0x90, 0x80, 0x80, 0x80);
    // Steering is the first stick value minus 0x80 as a 16-bit number, low byte first: 0x90 gives
    // 0x0010. The next byte has the direction in its low nibble, here 1 because the value rose
    // from 0x80, and in its high nibble the motor command of the poll before, here none. The
    // parameter 0x3A splits into command 3 and strength 0xA.
    EXPECT_EQ(poll(0, 0x3A), (Bytes{0xFF, 0xE3, 0x5A, 0x34, 0x12, 0x10, 0x00, 0x01, 0x00}));
    uint8_t command = 0, strength = 0;
    EXPECT_EQ(sio_get_pad_jogcon_motor(0, &command, &strength), 0x3);
    EXPECT_EQ(strength, 0xA);
    sio_set_pad_sticks(0, 0x70, 0x80, 0x80, 0x80);
    // 0x70 is 16 below centre, so the position is 0xFFF0. The wheel turned back since the last
    // poll, hence direction 2, and the 3 is the command sent with that poll.
    EXPECT_EQ(poll(0, 0x3A), (Bytes{0xFF, 0xE3, 0x5A, 0x34, 0x12, 0xF0, 0xFF, 0x32, 0x00}));
    // The wheel has not moved, so the direction is 0, and the 3 is still the earlier command: the
    // 5 sent now would show up only in the next answer.
    EXPECT_EQ(poll(0, 0x5C), (Bytes{0xFF, 0xE3, 0x5A, 0x34, 0x12, 0xF0, 0xFF, 0x30, 0x00}));
    EXPECT_EQ(sio_get_pad_jogcon_motor(0, &command, &strength), 0x5);
    EXPECT_EQ(strength, 0xC);
    uint8_t small = 0, large = 0;
    sio_get_pad_rumble(0, &small, &large);
    EXPECT_EQ(small, 0);  // the JogCon's motor is not a rumble motor

    // Another type reports no JogCon motor, and coming back starts with the motor off.
    sio_set_pad_type(0, SIO_PAD_ANALOG, 0x80, 0x80, 0x80, 0x80);
    EXPECT_EQ(sio_get_pad_jogcon_motor(0, &command, &strength), 0);
    EXPECT_EQ(strength, 0);
    sio_set_pad_type(0, SIO_PAD_JOGCON, 0x80, 0x80, 0x80, 0x80);
    EXPECT_EQ(sio_get_pad_jogcon_motor(0, &command, &strength), 0);
}

TEST_F(SioPadTest, LockedPadKeepsItsModeButANegconRequestCrossesTheLock)
{
    analog_pad(0);
    enter_config();
    // Mode 1 with lock value 3 keeps the pad analog and locks it.
    exchange(0, {0x01, 0x44, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00});
    sio_request_pad_type(0, SIO_PAD_DIGITAL);  // held in configuration mode
    EXPECT_EQ(poll()[1], 0xF3);
    leave_config();
    // Leaving configuration mode does not let the request through, and repeating it each frame
    // does not wear the lock down.
    for (int frame = 0; frame < 3; ++frame) {
        sio_request_pad_type(0, SIO_PAD_DIGITAL);
        EXPECT_EQ(poll()[1], 0x73);
    }
    // The request only takes effect with the next transfer, so the type still reads analog before
    // the poll and 0x23 comes back in it. The change also clears the lock, which is why the
    // digital request after it succeeds.
    sio_request_pad_type(0, SIO_PAD_NEGCON);
    EXPECT_EQ(sio_get_pad_analog(0), SIO_PAD_ANALOG);  // deferred to the next transfer
    EXPECT_EQ(poll()[1], 0x23);
    EXPECT_EQ(sio_get_pad_mode_locked(0), 0);
    sio_request_pad_type(0, SIO_PAD_DIGITAL);
    EXPECT_EQ(poll()[1], 0x41);
}

TEST_F(SioPadTest, RequestForTheCurrentTypeCancelsAPendingOne)
{
    // The pad is digital, so the second request asks for what it already is and withdraws the
    // pending analog one; otherwise this poll would show 0x73.
    sio_request_pad_type(0, SIO_PAD_ANALOG);
    sio_request_pad_type(0, SIO_PAD_DIGITAL);
    EXPECT_EQ(poll()[1], 0x41);
    sio_request_pad_type(0, 9);  // unknown types count as digital
    EXPECT_EQ(poll()[1], 0x41);
    sio_request_pad_type(0, SIO_PAD_JOGCON);
    EXPECT_EQ(poll()[1], 0xE3);
}

TEST_F(SioPadTest, TypeChangeAcrossNegconResetsModeState)
{
    analog_pad(0);
    enter_config();
    // Builds up all the state the change must clear: a motor map, a lock and, after the poll
    // below, running motors.
    exchange(0, {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    exchange(0, {0x01, 0x44, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00});
    leave_config();
    exchange(0, {0x01, 0x42, 0x00, 0x40, 0x80});

    sio_set_pad_type(0, SIO_PAD_NEGCON, 0x80, 0x80, 0x80, 0x80);
    sio_set_pad_type(0, SIO_PAD_ANALOG, 0x80, 0x80, 0x80, 0x80);
    EXPECT_EQ(sio_get_pad_mode_locked(0), 0);
    // Starting at 1 makes sure that the zeros come from the call.
    uint8_t small = 1, large = 1;
    sio_get_pad_rumble(0, &small, &large);
    EXPECT_EQ(small, 0);
    EXPECT_EQ(large, 0);
    enter_config();
    // Reading the map also writes it; sending 0xFF leaves it in its default state.
    const auto map = answers(exchange(0, {0x01, 0x4D, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    // The parentheses matter: this is six bytes of 0xFF, whereas braces would make the two bytes 6
    // and 0xFF.
    EXPECT_EQ(Bytes(map.begin() + 3, map.end()), Bytes(6, 0xFF));

    // Between analog types the map and lock stay.
    exchange(0, {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    exchange(0, {0x01, 0x44, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00});
    leave_config();
    sio_set_pad_analog(0, 0, 0x80, 0x80, 0x80, 0x80);
    EXPECT_EQ(sio_get_pad_mode_locked(0), 1);
    exchange(0, {0x01, 0x42, 0x00, 0x40, 0x80});
    EXPECT_EQ(sio_get_pad_rumble(0, &small, &large), 0x40);
}

TEST_F(SioPadTest, ConfigSupportOffLeavesConfigurationAndStopsMotors)
{
    analog_pad(0);
    enter_config();
    exchange(0, {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    leave_config();
    exchange(0, {0x01, 0x42, 0x00, 0x40, 0x80});
    // Entering again means that support is withdrawn while the pad is in configuration mode, so
    // the next poll must show 0x73 rather than 0xF3.
    enter_config();
    sio_set_pad_config_capable(0, 0);
    EXPECT_EQ(poll()[1], 0x73);
    uint8_t small = 1, large = 1;
    sio_get_pad_rumble(0, &small, &large);
    EXPECT_EQ(small + large, 0);
}

TEST_F(SioPadTest, HostOperationsIgnoreBadPortsAndAnswerNeutrally)
{
    // Every setter gets a port outside 0 and 1 before the getters are asked. The neutral answers
    // are released buttons (0xFFFF), centred sticks (0x80) and zeros elsewhere.
    for (int port : {-1, 2, 1000}) {
        sio_set_pad_state_slot(port, 0);
        sio_set_pad_sticks(port, 1, 2, 3, 4);
        sio_set_pad_negcon(port, 1, 2, 3);
        sio_set_pad_connected(port, 1);
        sio_connect_pad(port);
        sio_set_pad_config_capable(port, 0);
        sio_set_pad_type(port, SIO_PAD_ANALOG, 1, 2, 3, 4);
        sio_set_pad_analog(port, 1, 1, 2, 3, 4);
        sio_request_pad_type(port, SIO_PAD_NEGCON);
        EXPECT_EQ(sio_get_pad_buttons_slot(port), 0xFFFF);
        EXPECT_EQ(sio_get_pad_connected(port), 0);
        EXPECT_EQ(sio_get_pad_analog(port), 0);
        EXPECT_EQ(sio_get_pad_mode_locked(port), 0);
        // Preset to values other than the expected ones, so that a getter that wrote nothing would
        // be noticed.
        uint8_t sticks[4] = {}, negcon[3] = {9, 9, 9};
        sio_get_pad_sticks(port, sticks);
        sio_get_pad_negcon(port, negcon);
        EXPECT_EQ(Bytes(sticks, sticks + 4), Bytes(4, 0x80));
        EXPECT_EQ(Bytes(negcon, negcon + 3), Bytes(3, 0));
        uint8_t a = 9, b = 9;
        EXPECT_EQ(sio_get_pad_rumble(port, &a, &b), 0);
        EXPECT_EQ(a + b, 0);
        EXPECT_EQ(sio_get_pad_jogcon_motor(port, &a, &b), 0);
        EXPECT_EQ(a + b, 0);
    }
    sio_get_pad_rumble(0, nullptr, nullptr);
    sio_get_pad_jogcon_motor(0, nullptr, nullptr);
    sio_get_pad_sticks(0, nullptr);
    sio_get_pad_negcon(0, nullptr);
    // Port 0 still has its buttons, so none of the calls with a bad port reached it.
    EXPECT_EQ(sio_get_pad_buttons(), 0x1234);
    EXPECT_EQ(sio_get_pad_connected(1), 0);

    sio_set_multitap(1);
    sio_set_multitap_port(1);
    // The multitap setters have no effect, and no pad is reported on a multitap.
    EXPECT_EQ(sio_get_multitap(), 0);
    EXPECT_EQ(sio_get_multitap_port(), 0);
    EXPECT_EQ(sio_pad_on_multitap(0), 0);
    sio_set_multitap_analog(5);
    // This setting is kept as 0 or 1, so 5 reads back as 1.
    EXPECT_EQ(sio_get_multitap_analog(), 1);
    sio_set_multitap_analog(0);
    EXPECT_EQ(sio_get_multitap_analog(), 0);
}

// Two ports in very different states come out of the netplay canonicalisation identical: the same
// answers to the same polls and the same host-visible state.
TEST_F(SioPadTest, NetplayCanonicalStateIsTheSameFromAnyStart)
{
    // Observing changes the pads: it polls with motor values, passes through configuration mode
    // and overwrites the motor map. Each starting state is therefore observed just once, and the
    // host-visible values of a port are read before its first poll.
    auto observe = [] {
        std::vector<uint32_t> v;
        for (int port = 0; port < 2; ++port) {
            uint8_t sticks[4], a, b;
            sio_get_pad_sticks(port, sticks);
            v.insert(v.end(), sticks, sticks + 4);
            v.push_back(sio_get_pad_buttons_slot(port));
            v.push_back(uint32_t(sio_get_pad_connected(port)));
            v.push_back(uint32_t(sio_get_pad_analog(port)));
            v.push_back(uint32_t(sio_get_pad_mode_locked(port)));
            v.push_back(sio_get_pad_rumble(port, &a, &b));
            v.push_back(b);
            v.push_back(sio_get_pad_jogcon_motor(port, &a, &b));
            for (uint8_t x : poll(port, 0x40, 0x80))
                v.push_back(x);
            enter_config(port);
            for (uint8_t x : answers(exchange(port, {0x01, 0x4D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})))
                v.push_back(x);
            leave_config(port);
        }
        return v;
    };

    analog_pad(0);
    sio_set_pad_state_slot(0, 0x0F0F);
    enter_config(0);
    exchange(0, {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    exchange(0, {0x01, 0x44, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00});
    sio_set_pad_type(1, SIO_PAD_JOGCON, 0x10, 0x20, 0x30, 0x40);
    // This request is still pending at the canonicalisation; if it survived, the first poll of
    // port 1 would turn the pad into a negcon.
    sio_request_pad_type(1, SIO_PAD_NEGCON);
    // Stops two bytes into a poll of the second port, so that canonicalisation also happens in the
    // middle of a transfer.
    sio_write(kSioCtrl, kCtrlTxEnable | kCtrlSelect | kCtrlPort1);
    sio_write(kSioData, 0x01);
    g_sio.advance(1088);
    sio_write(kSioData, 0x42);
    g_sio.advance(1088);
    sio_netplay_canonicalize_session_pads();
    sio_write(kSioCtrl, 0);
    const auto first = observe();

    g_sio.reset();
    sio_set_pad_type(0, SIO_PAD_NEGCON, 0x00, 0x00, 0x00, 0x00);
    // Configuration support has to come back too, because observe() enters configuration mode on
    // this port.
    sio_set_pad_config_capable(1, 0);
    sio_netplay_canonicalize_session_pads();
    EXPECT_EQ(observe(), first);
    // Each port's values start with four stick bytes and the buttons, so 5 and 6 are port 0's
    // connection and type.
    EXPECT_EQ(first[5], 1u);  // connected
    EXPECT_EQ(first[6], 0u);  // digital
}

}  // namespace
