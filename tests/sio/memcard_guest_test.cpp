// A guest program saves to and loads from the memory card through the bus on the real scheduler:
// its sector read, write, read-back, identify and a write with a bad checksum answer byte for byte,
// the card file holds what it wrote, and a second run (a new machine on the same card file) reads
// back what the first one wrote.
#include <gtest/gtest.h>

#include <cstring>

#include "config/ps1_exe.h"
#include "core_session.h"
#include "memcard_files.h"
#include "psx/memory.h"
#include "psx/sio.h"

namespace velmora::test {
namespace {

constexpr uint32_t kOut = 0x100000;  // guest results in RAM
constexpr uint16_t kSector = 0x40;
constexpr int kExchanges = 6;

Bytes answers(int exchange, size_t n)
{
    // Each exchange has 0x100 bytes, room for the longest answer of 140, so the six end at offset
    // 0x600, below the ACK counts at 0x800.
    const uint8_t* p = memory_get_ram_ptr() + kOut + 0x100 * exchange;
    return Bytes(p, p + n);
}

uint32_t acked(int exchange)
{
    uint32_t v;
    std::memcpy(&v, memory_get_ram_ptr() + kOut + 0x800 + 4 * exchange, 4);
    return v;
}

uint8_t xor_all(uint16_t sector, const Bytes& d)
{
    // Both sector bytes seed the checksum, so equal data gives different sums in different
    // sectors: 0x0040 starts from 0x40, 0x0041 from 0x41.
    uint8_t x = uint8_t((sector >> 8) ^ sector);
    for (uint8_t b : d)
        x ^= b;
    return x;
}

Bytes read_answer(uint8_t flag, uint16_t sector, const Bytes& d)
{
    Bytes rx = {0xFF, flag, 0x5A, 0x5D, 0, 0, 0x5C, 0x5D, uint8_t(sector >> 8), uint8_t(sector)};
    rx.reserve(140);
    rx.insert(rx.end(), d.begin(), d.end());
    rx.insert(rx.end(), {xor_all(sector, d), 'G'});
    return rx;
}

Bytes write_answer(uint8_t flag, uint16_t sector, uint8_t status)
{
    Bytes rx = {0xFF, flag, 0x5A, 0x5D, 0, uint8_t(sector >> 8), uint8_t(sector)};
    rx.reserve(138);
    // The sector bytes come back one exchange late, so these zeros span the last 127 data bytes
    // and the checksum; 7 + 128 + 3 makes 138.
    rx.insert(rx.end(), 128, 0x00);
    rx.insert(rx.end(), {0x5C, 0x5D, status});
    return rx;
}

void run_guest()
{
    std::string error;
    const auto exe =
        Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/sio_cards.exe", error);
    ASSERT_TRUE(exe) << error;
    static CPUState ctx;
    velmora::tools::core_session_reset(&ctx, {});
    ASSERT_TRUE(velmora::tools::core_session_load_exe(&ctx, *exe, error)) << error;
    velmora::tools::core_session_set_cycle_budget(20'000'000);
    velmora::tools::core_session_run(&ctx);
    velmora::tools::core_session_set_cycle_budget(0);
    // The guest must report all six exchanges in register 2, so a run that stops short fails here
    // before its answers are compared.
    ASSERT_EQ(ctx.gpr[2], uint32_t(kExchanges));
}

using MemcardGuestTest = CardFolder;

TEST_F(MemcardGuestTest, GuestSavesAndLoadsThroughThePort)
{
    const Bytes formatted = formatted_image();
    Bytes before = sector_of(formatted, kSector);
    for (int run = 0; run < 2; ++run) {
        memcard_init(dir_.c_str());
        run_guest();
        // A failed ASSERT in run_guest returns only from that function, so the test must stop
        // itself here.
        if (HasFatalFailure())
            return;
        Bytes written(128);
        // The data builds on the sector's old content, modulo 256, so the second run writes
        // different bytes and results left from the first cannot match.
        for (size_t i = 0; i < 128; ++i)
            written[i] = uint8_t(before[i] + i + 1);

        // The flag reads 0x08 until the write in exchange 1 and 0x00 after it; the second run
        // expects 0x08 again after memcard_init.
        EXPECT_EQ(answers(0, 140), read_answer(0x08, kSector, before)) << run;
        EXPECT_EQ(answers(1, 138), write_answer(0x08, kSector, 'G')) << run;
        EXPECT_EQ(answers(2, 140), read_answer(0x00, kSector, written)) << run;
        EXPECT_EQ(answers(3, 8), (Bytes{0xFF, 0x00, 0x5A, 0x5D, 0x04, 0x00, 0x00, 0x80})) << run;
        EXPECT_EQ(answers(4, 140), read_answer(0x00, 0, sector_of(formatted, 0))) << run;
        EXPECT_EQ(answers(5, 138), write_answer(0x00, kSector + 1, 'N')) << run;
        // One fewer than each answer's length, as the last byte gets no ACK; the write answered
        // 'N' still counts 137.
        const uint32_t acks[kExchanges] = {139, 137, 139, 7, 139, 137};
        for (int n = 0; n < kExchanges; ++n)
            EXPECT_EQ(acked(n), acks[n]) << "run " << run << " exchange " << n;

        const Bytes file = read_file(card(1));
        ASSERT_EQ(file.size(), MEMCARD_SIZE);
        EXPECT_EQ(sector_of(file, kSector), written) << run;
        // Exchange 5 aimed at this sector, so its formatted content shows that the rejected write
        // never reached the file.
        EXPECT_EQ(sector_of(file, kSector + 1), sector_of(formatted, kSector + 1)) << run;
        EXPECT_EQ(read_file(card(2)), formatted) << run;
        EXPECT_EQ(folder_names(dir_), (std::vector<std::string>{"card1.mcd", "card2.mcd"})) << run;
        before = written;
    }
}

}  // namespace
}  // namespace velmora::test
