// The memory-card byte protocol through the port's registers on the console's timing, with real
// card files behind it: every answer and ACK of read, write and identify, the status flag byte,
// durability before the write's status byte, commands cut short or interrupted by a controller,
// and the frame-present hold.
#include "memcard_files.h"
#include "psx/cycles.h"
#include "sio_harness.h"
#include "sio_state.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

constexpr uint8_t kG = 'G';
constexpr uint8_t kN = 'N';

// One selection held open across calls, so a test can look at the card between two bytes.
class Selection {
public:
    explicit Selection(int port) : ctrl_(kCtrlTxEnable | kCtrlSelect | kCtrlAckIrq | (port ? kCtrlPort1 : 0))
    {
        sio_write(kSioCtrl, ctrl_);
    }
    ~Selection() { end(); }
    PadByte send(uint8_t b)
    {
        const size_t raised = g_sio.irqs.size();
        sio_write(kSioData, b);
        g_sio.advance(1088 + 170);
        const uint8_t rx = uint8_t(sio_read(kSioData));
        sio_write(kSioCtrl, ctrl_ | kCtrlAck);
        return {rx, g_sio.irqs.size() > raised};
    }
    std::vector<PadByte> send(const Bytes& tx)
    {
        std::vector<PadByte> out;
        for (uint8_t b : tx)
            out.push_back(send(b));
        return out;
    }
    void end()
    {
        if (open_)
            sio_write(kSioCtrl, 0);
        open_ = false;
    }

private:
    uint32_t ctrl_;
    bool open_ = true;
};

Bytes read_cmd(uint16_t sector)
{
    Bytes tx(140, 0);
    tx[0] = 0x81;
    tx[1] = 'R';
    tx[4] = uint8_t(sector >> 8);
    tx[5] = uint8_t(sector);
    return tx;
}

uint8_t checksum(uint16_t sector, const Bytes& data)
{
    uint8_t x = uint8_t((sector >> 8) ^ sector);
    for (uint8_t b : data)
        x ^= b;
    return x;
}

Bytes write_cmd(uint16_t sector, const Bytes& data, uint8_t checksum_error = 0)
{
    Bytes tx = {0x81, 'W', 0, 0, uint8_t(sector >> 8), uint8_t(sector)};
    tx.reserve(138);
    tx.insert(tx.end(), data.begin(), data.end());
    tx.push_back(uint8_t(checksum(sector, data) ^ checksum_error));
    tx.insert(tx.end(), {0, 0, 0});
    return tx;
}

const Bytes kIdentify = {0x81, 'S', 0, 0, 0, 0, 0, 0};

Bytes read_answer(uint8_t flag, uint16_t sector, const Bytes& data, uint8_t end)
{
    Bytes rx = {0xFF, flag, 0x5A, 0x5D, 0x00, 0x00, 0x5C, 0x5D, uint8_t(sector >> 8), uint8_t(sector)};
    rx.reserve(140);
    rx.insert(rx.end(), data.begin(), data.end());
    rx.push_back(checksum(sector, data));
    rx.push_back(end);
    return rx;
}

Bytes write_answer(uint8_t flag, uint16_t sector, uint8_t status)
{
    Bytes rx = {0xFF, flag, 0x5A, 0x5D, 0x00, uint8_t(sector >> 8), uint8_t(sector)};
    rx.reserve(138);
    rx.insert(rx.end(), 127, 0x00);
    rx.insert(rx.end(), {0x00, 0x5C, 0x5D, status});
    return rx;
}

// Number of leading bytes the device acknowledged, and whether any later byte was.
size_t acked_prefix(const std::vector<PadByte>& v)
{
    size_t n = 0;
    while (n < v.size() && v[n].ack)
        ++n;
    for (size_t i = n; i < v.size(); ++i)
        if (v[i].ack)
            return size_t(-1);
    return n;
}

Bytes data_pattern(uint8_t seed)
{
    Bytes d(128);
    for (size_t i = 0; i < d.size(); ++i)
        d[i] = uint8_t(seed ^ (i * 13));
    return d;
}

class MemcardProtocolTest : public CardFolder {
protected:
    void SetUp() override
    {
        CardFolder::SetUp();
        g_sio.reset();
        memcard_init(dir_.c_str());
    }
};

// Every command's bytes as the guest reads them; a card acknowledges all but its last byte.
TEST_F(MemcardProtocolTest, CommandsAnswerByteForByte)
{
    const Bytes img = formatted_image();
    struct Case {
        const char* name;
        int port;
        Bytes tx;
        Bytes rx;
        size_t acked;
    };
    const Case cases[] = {
        {"identify", 0, kIdentify, {0xFF, 0x08, 0x5A, 0x5D, 0x04, 0x00, 0x00, 0x80}, 7},
        {"read header", 0, read_cmd(0), read_answer(0x08, 0, sector_of(img, 0), kG), 139},
        {"read last sector", 1, read_cmd(0x3FF), read_answer(0x08, 0x3FF, sector_of(img, 0x3FF), kG), 139},
        {"read past the end", 0, read_cmd(0x400), read_answer(0x08, 0x400, Bytes(128, 0xFF), 0xFF), 139},
        {"write past the end", 0, write_cmd(0x400, Bytes(128, 0x11)), write_answer(0x08, 0x400, 0xFF), 137},
        {"unknown command", 0, {0x81, 'X', 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}, 1},
    };
    for (const Case& c : cases) {
        std::vector<PadByte> got = Selection(c.port).send(c.tx);
        EXPECT_EQ(answers(got), c.rx) << c.name;
        EXPECT_EQ(acked_prefix(got), c.acked) << c.name;
        EXPECT_EQ(sio_card_protocol_active(), 0) << c.name;
    }
    EXPECT_EQ(read_answer(0x08, 0, sector_of(img, 0), kG)[138], 0x00);  // the header XORs to 0
    EXPECT_EQ(read_file(card(1)), img);  // nothing past the end was written

    // An empty slot does not answer at all.
    ASSERT_EQ(memcard_rebind_path(1, ""), 0);
    std::vector<PadByte> got = Selection(1).send(kIdentify);
    EXPECT_EQ(answers(got), Bytes(8, 0xFF));
    EXPECT_EQ(acked_prefix(got), 0u);
}

// 'G' is answered only after the sector is in the card file; a failed publication or a checksum
// error answers 'N'. Either way the card reports a cleared flag from the next selection on.
TEST_F(MemcardProtocolTest, WriteStatusFollowsTheFileOnDisk)
{
    struct Case {
        const char* name;
        int slot;
        uint16_t sector;
        uint8_t checksum_error;
        bool publish_fails;
        uint8_t status;
    };
    const Case cases[] = {
        {"good", 0, 0x40, 0, false, kG},
        {"bad checksum", 1, 0x41, 0x80, false, kN},
        {"publication fails", 0, 0x42, 0, true, kN},
        {"good after a failure", 0, 0x43, 0, false, kG},
    };
    Bytes expected[2] = {read_file(card(1)), read_file(card(2))};
    Bytes image[2] = {expected[0], expected[1]};  // the cards in memory
    uint8_t flag[2] = {0x08, 0x08};
    for (const Case& c : cases) {
        const Bytes data = data_pattern(uint8_t(c.sector));
        const Bytes tx = write_cmd(c.sector, data, c.checksum_error);
        Selection sel(c.slot);
        g_fs_faults.rename_fails = c.publish_fails;
        std::vector<PadByte> got = sel.send(Bytes(tx.begin(), tx.end() - 1));
        g_fs_faults = {};
        if (c.checksum_error == 0)
            std::copy(data.begin(), data.end(), image[c.slot].begin() + c.sector * 128);
        if (c.status == kG)
            expected[c.slot] = image[c.slot];
        // The image and the file before the status byte is even asked for.
        EXPECT_EQ(read_file(card(c.slot + 1)), expected[c.slot]) << c.name;
        got.push_back(sel.send(tx.back()));
        sel.end();
        EXPECT_EQ(answers(got), write_answer(flag[c.slot], c.sector, c.status)) << c.name;
        EXPECT_EQ(acked_prefix(got), 137u) << c.name;
        Bytes mem(128);
        ASSERT_EQ(memcard_read_sector(c.slot, c.sector, mem.data()), 0);
        EXPECT_EQ(mem == data, c.checksum_error == 0) << c.name;
        flag[c.slot] = 0x00;
        EXPECT_EQ(answers(Selection(c.slot).send(kIdentify))[1], 0x00) << c.name;
    }
    // The sector whose publication failed went out with the next good write.
    EXPECT_EQ(sector_of(read_file(card(1)), 0x42), data_pattern(0x42));
    EXPECT_EQ(folder_names(dir_), (std::vector<std::string>{"card1.mcd", "card2.mcd"}));
}

// The flag is kept per card between selections; a new session of the port starts fresh.
TEST_F(MemcardProtocolTest, FlagClearsOnlyForTheWrittenCard)
{
    EXPECT_EQ(answers(Selection(0).send(kIdentify))[1], 0x08);
    Selection(1).send(write_cmd(5, data_pattern(5)));
    EXPECT_EQ(answers(Selection(0).send(kIdentify))[1], 0x08);
    EXPECT_EQ(answers(Selection(1).send(kIdentify))[1], 0x00);
    // A probe of an empty slot does not carry its flag over to the other card.
    ASSERT_EQ(memcard_rebind_path(0, ""), 0);
    Selection(0).send(kIdentify);
    EXPECT_EQ(answers(Selection(1).send(kIdentify))[1], 0x00);
    g_sio.reset();
    EXPECT_EQ(answers(Selection(1).send(kIdentify))[1], 0x08);
}

// A selection that ends, or a port reset, in the middle of a command leaves the card idle and
// unwritten; the next command runs cleanly.
TEST_F(MemcardProtocolTest, CommandsCutShortLeaveTheCardIdle)
{
    const Bytes before = read_file(card(1));
    const uint64_t aborts = sio::g_card.aborts;
    {
        const Bytes tx = read_cmd(0);
        Selection sel(0);
        sel.send(Bytes(tx.begin(), tx.begin() + 20));
        EXPECT_EQ(sio_card_protocol_active(), 1);
    }
    EXPECT_EQ(sio_card_protocol_active(), 0);
    EXPECT_EQ(sio::g_card.aborts, aborts + 1);
    {
        const Bytes tx = write_cmd(0x80, data_pattern(1));
        Selection sel(0);
        sel.send(Bytes(tx.begin(), tx.begin() + 100));
        sio_write(kSioCtrl, kCtrlReset);
        EXPECT_EQ(sio_card_protocol_active(), 0);
    }
    EXPECT_EQ(sio::g_card.aborts, aborts + 2);
    EXPECT_EQ(read_file(card(1)), before);
    std::vector<PadByte> got = Selection(0).send(kIdentify);
    EXPECT_EQ(answers(got), (Bytes{0xFF, 0x08, 0x5A, 0x5D, 0x04, 0x00, 0x00, 0x80}));
}

// A controller exchange that takes the port over mid-command (the router handed back to idle)
// parks the command for its card; the card's next byte resumes it where it stopped.
TEST_F(MemcardProtocolTest, CommandInterruptedByAControllerResumes)
{
    sio_set_pad_connected(0, 1);
    sio_set_pad_state_slot(0, 0x1234);
    const Bytes img = formatted_image();
    const Bytes tx = read_cmd(0);
    Selection sel(0);
    std::vector<PadByte> got = sel.send(Bytes(tx.begin(), tx.begin() + 50));

    sio::g_port.active_device = sio::kDeviceNone;
    EXPECT_EQ(answers(sel.send({0x01, 0x42, 0x00, 0x00, 0x00})), (Bytes{0xFF, 0x41, 0x5A, 0x34, 0x12}));
    EXPECT_EQ(sio_card_protocol_active(), 1);

    sio::g_port.active_device = sio::kDeviceNone;
    for (const PadByte& b : sel.send(Bytes(tx.begin() + 50, tx.end())))
        got.push_back(b);
    EXPECT_EQ(answers(got), read_answer(0x08, 0, sector_of(img, 0), kG));
    EXPECT_EQ(acked_prefix(got), 139u);
    EXPECT_EQ(sio_card_protocol_active(), 0);

    // A byte for a slot with no parked command answers nobody.
    sio::g_port.active_device = sio::kDeviceNone;
    const PadByte stray = sel.send(0x00);
    EXPECT_EQ(stray.rx, 0xFF);
    EXPECT_FALSE(stray.ack);
}

// The presenter waits while a card command moves, and gives up after 5,644,800 cycles of silence.
TEST_F(MemcardProtocolTest, PresentHoldLastsWhileTheCommandProgresses)
{
    psx_cycles_reset_for_boot();
    EXPECT_EQ(sio_hold_present_for_card(), 0);
    const Bytes tx = read_cmd(7);
    Selection sel(0);
    sel.send(Bytes(tx.begin(), tx.begin() + 10));
    EXPECT_EQ(sio_hold_present_for_card(), 1);
    psx_cycle_count += 5'644'799;
    EXPECT_EQ(sio_hold_present_for_card(), 1);
    psx_cycle_count += 1;
    EXPECT_EQ(sio_hold_present_for_card(), 0);
    sel.send(0x00);  // progress arms it again
    EXPECT_EQ(sio_hold_present_for_card(), 1);
    psx_cycle_count += 10'000'000;
    EXPECT_EQ(sio_hold_present_for_card(), 0);
    sel.end();
    EXPECT_EQ(sio_hold_present_for_card(), 0);
    psx_cycles_reset_for_boot();
}

}  // namespace
}  // namespace velmora::test
