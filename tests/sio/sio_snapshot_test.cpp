// The port's snapshot image: a restore in the middle of a controller poll and of a card write
// continues exactly as the uninterrupted port did, older image sizes read with their defaults, and
// damaged images are refused without touching anything.
#include "memcard_files.h"
#include "sio_harness.h"
#include "sio_state.h"

#include <cstring>

namespace velmora::test {
namespace {

using Image = std::vector<uint8_t>;

Image snapshot()
{
    Image img(sio_snapshot_bytes());
    sio_snapshot_write(img.data());
    return img;
}

// What the guest and the host saw from one point on: every answer, every interrupt's cycle, the
// motors, and the image at the end.
struct Continuation {
    std::vector<uint8_t> rx;
    std::vector<uint64_t> irq_cycles;
    uint8_t small = 0, large = 0;
    Image end_image;
    bool operator==(const Continuation&) const = default;
};

// Finishes the byte in flight, then exchanges the rest of the selection byte by byte and drops it.
Continuation finish_selection(uint32_t ctrl, const std::vector<uint8_t>& rest)
{
    const size_t irqs_before = g_sio.irqs.size();
    Continuation c;
    auto settle = [&] {
        while (g_sio.advance_to_next_event()) {
        }
        c.rx.push_back(uint8_t(sio_read(kSioData)));
        sio_write(kSioCtrl, ctrl | kCtrlAck);
    };
    settle();
    for (uint8_t b : rest) {
        sio_write(kSioData, b);
        settle();
    }
    sio_write(kSioCtrl, 0);
    for (size_t i = irqs_before; i < g_sio.irqs.size(); ++i)
        c.irq_cycles.push_back(g_sio.irqs[i].cycle);
    sio_get_pad_rumble(0, &c.small, &c.large);
    c.end_image = snapshot();
    return c;
}

// Host inputs are not in the image: the host sets them again every frame.
void host_inputs()
{
    sio_set_pad_connected(0, 1);
    sio_set_pad_state_slot(0, 0xBEEF);
    sio_set_pad_sticks(0, 0x10, 0x20, 0x30, 0x40);
}

constexpr uint32_t kPollCtrl = kCtrlTxEnable | kCtrlSelect | kCtrlAckIrq;

TEST(SioSnapshotTest, RestoreMidPollContinuesIdentically)
{
    g_sio.reset();
    host_inputs();
    sio_set_pad_type(0, SIO_PAD_ANALOG, 0x10, 0x20, 0x30, 0x40);
    // Enter configuration mode, map the motors, leave.
    exchange(0, {0x01, 0x43, 0x00, 0x01, 0x00, 0, 0, 0, 0});
    exchange(0, {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    exchange(0, {0x01, 0x43, 0x00, 0x00, 0x00, 0, 0, 0, 0});

    // Three bytes of a poll done, the fourth half way through the shifter with a fifth buffered.
    sio_write(kSioCtrl, kPollCtrl);
    for (uint8_t b : {0x01, 0x42, 0x00}) {
        sio_write(kSioData, b);
        g_sio.advance(1088 + 170);
        sio_read(kSioData);
        sio_write(kSioCtrl, kPollCtrl | kCtrlAck);
    }
    sio_write(kSioData, 0x40);
    g_sio.advance(500);
    sio_write(kSioData, 0x80);
    const Image mid = snapshot();
    ASSERT_EQ(mid.size(), 565u);
    const uint64_t clock = g_sio.clock;
    const Continuation straight = finish_selection(kPollCtrl, {0, 0, 0, 0});
    // The byte in the shifter and the buffered one both land before the guest reads.
    EXPECT_EQ(straight.rx, (std::vector<uint8_t>{0xBE, 0x30, 0x40, 0x10, 0x20}));
    EXPECT_EQ(straight.small, 0x40);
    EXPECT_EQ(straight.large, 0x80);

    g_sio.reset();
    host_inputs();
    ASSERT_EQ(sio_snapshot_read(mid.data(), uint32_t(mid.size())), 1);
    EXPECT_EQ(snapshot(), mid);
    g_sio.clock = clock;
    EXPECT_EQ(finish_selection(kPollCtrl, {0, 0, 0, 0}), straight);
}

class SioSnapshotCardTest : public CardFolder {};

TEST_F(SioSnapshotCardTest, RestoreMidCardWriteContinuesIdenticallyToTheFile)
{
    const Bytes original = formatted_image();
    write_file(card(1), original);
    Bytes data(128);
    for (int i = 0; i < 128; ++i)
        data[i] = uint8_t(i * 7 + 3);
    uint8_t sum = 0x00 ^ 0x05;
    for (uint8_t b : data)
        sum ^= b;
    std::vector<uint8_t> tx = {0x81, 'W', 0, 0, 0x00, 0x05};
    tx.insert(tx.end(), data.begin(), data.end());
    tx.insert(tx.end(), {sum, 0, 0, 0});
    const size_t cut = 70;  // inside the data bytes
    const std::vector<uint8_t> rest(tx.begin() + cut + 1, tx.end());

    auto start = [&] {
        g_sio.reset();
        memcard_init_slots(dir_.c_str(), nullptr);
    };
    start();
    sio_write(kSioCtrl, kPollCtrl);
    for (size_t i = 0; i < cut; ++i) {
        sio_write(kSioData, tx[i]);
        g_sio.advance(1088 + 170);
        sio_read(kSioData);
        sio_write(kSioCtrl, kPollCtrl | kCtrlAck);
    }
    sio_write(kSioData, tx[cut]);
    g_sio.advance(300);
    ASSERT_EQ(sio::g_card.live.state, 14);
    const Image mid = snapshot();
    const uint64_t clock = g_sio.clock;
    const Continuation straight = finish_selection(kPollCtrl, rest);
    EXPECT_EQ(straight.rx.back(), 'G');
    const Bytes written = read_file(card(1));
    EXPECT_EQ(sector_of(written, 5), data);

    write_file(card(1), original);
    start();
    ASSERT_EQ(sio_snapshot_read(mid.data(), uint32_t(mid.size())), 1);
    g_sio.clock = clock;
    EXPECT_EQ(finish_selection(kPollCtrl, rest), straight);
    EXPECT_EQ(read_file(card(1)), written);
}

TEST(SioSnapshotTest, SizesAndSectionEnds)
{
    g_sio.reset();
    EXPECT_EQ(sio_snapshot_bytes(), 565u);
    uint32_t ends[5];
    sio_snapshot_section_ends(ends);
    EXPECT_EQ(std::vector<uint32_t>(ends, ends + 5), (std::vector<uint32_t>{10, 38, 475, 533, 565}));

    const Image img = snapshot();
    for (uint32_t len : {565u, 561u, 557u, 541u})
        EXPECT_EQ(sio_snapshot_validate(img.data(), len), 1) << len;
    for (uint32_t len : {0u, 540u, 542u, 560u, 564u, 566u}) {
        EXPECT_EQ(sio_snapshot_validate(img.data(), len), 0) << len;
        EXPECT_EQ(sio_snapshot_read(img.data(), len), 0) << len;
    }
    EXPECT_EQ(sio_snapshot_read(nullptr, 565), 0);
}

// A port whose optional words all differ from every default.
void distinctive_pads()
{
    g_sio.reset();
    sio_set_pad_connected(0, 1);
    sio_set_pad_connected(1, 1);
    sio_set_pad_type(1, SIO_PAD_JOGCON, 0x80, 0x80, 0x80, 0x80);
    for (sio::Pad& p : sio::g_pads.port) {
        std::memset(p.rumble_map, 0x01, sizeof p.rumble_map);
        p.rumble_small = 0x11;
        p.rumble_large = 0x22;
        p.jog_last_steering = -5;
        p.jog_motor_command = 0x3;
        p.jog_motor_strength = 0x9;
        p.locked = 1;
    }
    sio::g_pads.port[0].analog_device = SIO_PAD_JOGCON;
}

TEST(SioSnapshotTest, OlderImagesTakeTheirDefaults)
{
    struct Case {
        uint32_t length;
        uint8_t map0, small, large;
        int8_t steering;
        uint8_t command, strength, locked, device0, device1;
    };
    const Case cases[] = {
        {541, 0x00, 0, 0, 0, 0, 0, 0, SIO_PAD_ANALOG, SIO_PAD_JOGCON},
        {557, 0x01, 0x11, 0x22, 0, 0, 0, 0, SIO_PAD_ANALOG, SIO_PAD_JOGCON},
        {561, 0x01, 0x11, 0x22, -5, 0x3, 0x9, 0, SIO_PAD_ANALOG, SIO_PAD_JOGCON},
        {565, 0x01, 0x11, 0x22, -5, 0x3, 0x9, 1, SIO_PAD_JOGCON, SIO_PAD_JOGCON},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        distinctive_pads();
        const Image img = snapshot();
        distinctive_pads();
        ASSERT_EQ(sio_snapshot_read(img.data(), c.length), 1);
        for (const sio::Pad& p : sio::g_pads.port) {
            EXPECT_EQ(p.rumble_map[0], c.map0);
            EXPECT_EQ(p.rumble_map[1], 0x01);
            EXPECT_EQ(p.rumble_map[2], c.length == 541 ? 0xFF : 0x01);
            EXPECT_EQ(p.rumble_small, c.small);
            EXPECT_EQ(p.rumble_large, c.large);
            EXPECT_EQ(p.jog_last_steering, c.steering);
            EXPECT_EQ(p.jog_motor_command, c.command);
            EXPECT_EQ(p.jog_motor_strength, c.strength);
            EXPECT_EQ(p.locked, c.locked);
        }
        EXPECT_EQ(sio::g_pads.port[0].analog_device, c.device0);
        EXPECT_EQ(sio::g_pads.port[1].analog_device, c.device1);
    }
}

void put32(Image& img, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        img[off + i] = uint8_t(v >> (8 * i));
}

TEST(SioSnapshotTest, RestoredTransferFieldsFollowTheirRules)
{
    g_sio.reset();
    Image img = snapshot();
    put32(img, 17, 5);      // selected_slot
    img[29] = 9;            // pad_response_len
    img[13] = 2;            // pad_state
    img[31] = 0x42;         // pad_current_cmd
    put32(img, 537, 1234);  // last transfer's sequence
    ASSERT_EQ(sio_snapshot_read(img.data(), 565), 1);
    EXPECT_EQ(sio::g_pads.xfer.active_logical, -1);
    EXPECT_EQ(sio::g_port.selected_slot, 5);
    EXPECT_EQ(sio::g_pads.xfer.state, 0);
    EXPECT_EQ(sio::g_pads.xfer.len, 0);
    EXPECT_EQ(sio::g_pads.xfer.cmd, 0);
    EXPECT_EQ(sio_get_seq(), 1234u);

    put32(img, 17, 1);
    ASSERT_EQ(sio_snapshot_read(img.data(), 565), 1);
    EXPECT_EQ(sio::g_pads.xfer.active_logical, 1);
}

// Card states, indexes, slots and devices the port could never hold; each would step a card
// command outside its buffer or route bytes nowhere.
TEST(SioSnapshotTest, DamagedImagesChangeNothing)
{
    struct Damage {
        const char* what;
        size_t offset;
        int width;
        uint32_t value;
    };
    constexpr size_t kSaved0 = 185, kSaved1 = 328, kIdx = 137;  // record offsets, index in a record
    const Damage table[] = {
        {"live data index 500", 179, 4, 500},
        {"live data index -1", 179, 4, 0xFFFFFFFFu},
        {"live state 99", 38, 4, 99},
        {"live state -1", 38, 4, 0xFFFFFFFFu},
        {"card slot 2", 42, 4, 2},
        {"card slot -1", 42, 4, 0xFFFFFFFFu},
        {"saved data index -1", kSaved0 + kIdx, 4, 0xFFFFFFFFu},
        {"saved data index 129", kSaved1 + kIdx, 4, 129},
        {"saved state 23", kSaved1, 4, 23},
        {"active device 7", 471, 4, 7},
        {"active device -1", 471, 4, 0xFFFFFFFFu},
        {"pad type 4", 10, 1, 4},
        {"pad type request 5", 34, 2, 5},
        {"pad type request beyond a byte", 36, 2, 0x0102},
    };
    g_sio.reset();
    sio_set_pad_connected(0, 1);
    exchange(0, {0x01, 0x42, 0x00});
    const Image good = snapshot();
    // Byte copies, padding included, so any write at all shows.
    sio::Port port;
    sio::Pads pads;
    sio::CardProtocol card;
    std::memcpy(&port, &sio::g_port, sizeof port);
    std::memcpy(&pads, &sio::g_pads, sizeof pads);
    std::memcpy(&card, &sio::g_card, sizeof card);
    for (const Damage& d : table) {
        SCOPED_TRACE(d.what);
        Image bad = good;
        for (int i = 0; i < d.width; ++i)
            bad[d.offset + i] = uint8_t(d.value >> (8 * i));
        for (uint32_t len : {565u, 541u}) {
            EXPECT_EQ(sio_snapshot_validate(bad.data(), len), 0);
            EXPECT_EQ(sio_snapshot_read(bad.data(), len), 0);
        }
        EXPECT_EQ(std::memcmp(&port, &sio::g_port, sizeof port), 0);
        EXPECT_EQ(std::memcmp(&pads, &sio::g_pads, sizeof pads), 0);
        EXPECT_EQ(std::memcmp(&card, &sio::g_card, sizeof card), 0);
    }

    // A data state with its index at the end of the buffer: the next byte would go past it.
    Image bad = good;
    put32(bad, 38, 14);
    put32(bad, 179, 128);
    EXPECT_EQ(sio_snapshot_read(bad.data(), 565), 0);
    put32(bad, 179, 127);
    EXPECT_EQ(sio_snapshot_read(bad.data(), 565), 1);
}

}  // namespace
}  // namespace velmora::test
