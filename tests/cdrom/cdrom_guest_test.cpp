// A guest program boots nothing but the drive: through the ports, I_STAT polling and DMA channel 3
// it reads the primary volume descriptor and a file of an ISO9660 image made by xorriso, as a
// 2048-byte image and as raw sectors under a cue sheet; the file in guest RAM must be exact.
#include "disc_fixture.h"

#include "config/ps1_exe.h"
#include "core_session.h"
#include "psx/cdrom.h"
#include "psx/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace velmora::test;

namespace {

std::string file_content()
{
    std::string s(20'000 + 123, 0);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = char((i * 131 + i / 2048 * 17 + 5) & 0xFF);
    return s;
}

uint32_t ram_word(uint32_t addr)
{
    uint32_t w;
    std::memcpy(&w, memory_get_ram_ptr() + addr, 4);
    return w;
}

class CdGuestTest : public ::testing::TestWithParam<bool> {};

TEST_P(CdGuestTest, ReadsAFileByteExact)
{
    const std::string content = file_content();
    const Bytes iso = make_iso({{"A.TXT", "first"}, {"DIR/INNER.TXT", "inner"}, {"DATA.BIN", content}, {"Z.TXT", "last"}},
                               "CD GUEST");
    ASSERT_FALSE(iso.empty());
    TempDir dir;
    std::string path;
    if (GetParam()) {
        write_bytes(dir / "disc.bin", wrap_raw(iso));
        write_text(dir / "disc.cue", "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
        path = (dir / "disc.cue").string();
    } else {
        write_bytes(dir / "disc.iso", iso);
        path = (dir / "disc.iso").string();
    }

    std::string error;
    const auto exe = Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/cd_read.exe", error);
    ASSERT_TRUE(exe) << error;
    static CPUState ctx;
    velmora::tools::core_session_reset(&ctx, {});
    cdrom_init(path.c_str());
    cdrom_timing_reset();
    const uint64_t timing0 = cdrom_timing_total();
    ASSERT_EQ(cdrom_has_disc(), 1);
    ASSERT_TRUE(velmora::tools::core_session_load_exe(&ctx, *exe, error)) << error;
    velmora::tools::core_session_set_cycle_budget(80'000'000);
    velmora::tools::core_session_run(&ctx);
    velmora::tools::core_session_set_cycle_budget(0);
    ASSERT_EQ(ctx.gpr[2], 0x600Du) << "failed at step " << int32_t(ctx.gpr[2]);

    // Volume descriptor type 1, "CD001", version 1.
    EXPECT_EQ(ram_word(0xF0000), 0x30444301u);
    EXPECT_EQ(ram_word(0xF0004), 0x00013130u);
    EXPECT_EQ(ram_word(0xF000C), content.size());
    const uint8_t* ram = memory_get_ram_ptr();
    const uint32_t lba = ram_word(0xF0008);
    ASSERT_LT(size_t(lba) * 2048 + content.size(), iso.size() + 1);
    EXPECT_EQ(std::memcmp(iso.data() + size_t(lba) * 2048, content.data(), content.size()), 0);
    const std::string got(reinterpret_cast<const char*>(ram) + 0x120000, content.size());
    EXPECT_TRUE(got == content) << "file in RAM differs";

    // The session as the diagnostic views tell it: three reads, the descriptor first.
    const uint32_t file_sectors = uint32_t(content.size() + 2047) / 2048;
    const CdromCommandRecord* cmds = nullptr;
    const uint64_t ncmd = cdrom_debug_get_command_history(&cmds);
    int reads = 0;
    for (uint64_t i = 0; i < ncmd; ++i)
        reads += cmds[i].kind == 'C' && cmds[i].cmd == 0x06;
    EXPECT_EQ(reads, 3);
    EXPECT_EQ(cmds[0].cmd, 0x0A);
    const CdromSectorRecord* sectors = nullptr;
    const uint64_t nsec = cdrom_debug_get_sector_history(&sectors);
    ASSERT_GE(nsec, 2u + file_sectors);
    EXPECT_EQ(sectors[0].lba, 16);
    EXPECT_EQ(sectors[0].delivered, 1);
    EXPECT_EQ(std::memcmp(sectors[0].bytes, iso.data() + 16 * 2048, 128), 0);
    EXPECT_EQ(sectors[2].lba, int32_t(lba));
    std::vector<char> json(2048);
    cdrom_timing_stats_json(json.data(), int(json.size()));
    const std::string stats(json.data());
    EXPECT_NE(stats.find("\"stream_starts\":3,"), std::string::npos) << stats;
    EXPECT_NE(stats.find("\"data_sectors\":" + std::to_string(cdrom_timing_total() - timing0) + ","), std::string::npos)
        << stats;
    EXPECT_GE(cdrom_timing_total() - timing0, 2u + file_sectors);
    cdrom_init(nullptr);
}

// The host swaps to the roster's second disc before the program starts: the program sees the lid
// interrupt, the open status for two seconds, the closed-lid status once, then reads the new disc.
TEST(CdGuestDiscChange, TheGuestSeesTheLidAndReadsTheNewDisc)
{
    const Bytes first = make_iso({{"A.TXT", "first"}}, "FIRST DISC");
    const Bytes second = make_iso({{"B.TXT", "second"}}, "SECOND DISC");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    TempDir dir;
    write_bytes(dir / "one.iso", first);
    write_bytes(dir / "two.iso", second);
    std::string one = (dir / "one.iso").string(), two = (dir / "two.iso").string();
    char* roster[] = {one.data(), two.data()};

    std::string error;
    const auto exe = Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/cd_swap.exe", error);
    ASSERT_TRUE(exe) << error;
    static CPUState ctx;
    velmora::tools::core_session_reset(&ctx, {});
    cdrom_init(one.c_str());
    cdrom_disc_roster_set(roster, 2, 1);
    ASSERT_EQ(cdrom_disc_select(2), 1);
    ASSERT_TRUE(velmora::tools::core_session_load_exe(&ctx, *exe, error)) << error;
    velmora::tools::core_session_set_cycle_budget(120'000'000);
    velmora::tools::core_session_run(&ctx);
    velmora::tools::core_session_set_cycle_budget(0);
    ASSERT_EQ(ctx.gpr[2], 0x600Du) << "failed at step " << int32_t(ctx.gpr[2]);

    EXPECT_EQ(ram_word(0xF0000), 5u);
    EXPECT_EQ(ram_word(0xF0004), 0x11u);
    EXPECT_EQ(ram_word(0xF0008), 0x08u);
    EXPECT_GT(ram_word(0xF000C), 100u) << "the lid stays open for two seconds of Getstat polling";
    EXPECT_EQ(ram_word(0xF0010), 0x12u);
    EXPECT_EQ(ram_word(0xF0014), 0x02u);
    const std::string volume(reinterpret_cast<const char*>(memory_get_ram_ptr()) + 0xF0018, 11);
    EXPECT_EQ(volume, "SECOND DISC");
    cdrom_disc_roster_set(nullptr, 0, 0);
    cdrom_init(nullptr);
}

// A guest program sends Setloc and ReadN from inside the drive's interrupt handler, with interrupts
// off and Setloc's answer not yet acknowledged when ReadN is written, waiting for the busy bit
// after each. The drive takes both at once; ReadN's answer follows once Setloc's is acknowledged,
// in order, and its stream delivers the sector asked for.
TEST(CdGuestIrqTest, CommandsSentFromTheInterruptHandlerAreTakenAndAnsweredInOrder)
{
    const Bytes iso = make_iso({{"A.TXT", "first"}}, "CD ISR");
    ASSERT_FALSE(iso.empty());
    TempDir dir;
    write_bytes(dir / "disc.iso", iso);
    std::string error;
    const auto exe = Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/cd_isr_command.exe", error);
    ASSERT_TRUE(exe) << error;
    static CPUState ctx;
    velmora::tools::core_session_reset(&ctx, {});
    cdrom_init((dir / "disc.iso").c_str());
    ASSERT_TRUE(velmora::tools::core_session_load_exe(&ctx, *exe, error)) << error;
    velmora::tools::core_session_set_cycle_budget(60'000'000);
    velmora::tools::core_session_run(&ctx);
    velmora::tools::core_session_set_cycle_budget(0);
    EXPECT_EQ(ctx.gpr[2], 0x600Du);

    EXPECT_LT(ram_word(0xF0000), 100u) << "busy after Setloc";
    EXPECT_LT(ram_word(0xF0004), 100u) << "busy after ReadN, written before Setloc's answer was acknowledged";
    // Getstat, Setloc and ReadN answer INT3 in the order they were sent (ReadN's status shows the
    // stream reading), then the stream's first sector is data ready.
    const uint32_t want[] = {0x302, 0x302, 0x322, 0x122};
    ASSERT_EQ(ram_word(0xF0008), 4u);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(ram_word(0xF0010 + 4 * i), want[i]) << "interrupt " << i;
    // The volume descriptor at LBA 16: type 1, "CD001".
    const uint8_t pvd[6] = {0x01, 'C', 'D', '0', '0', '1'};
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(ram_word(0xF0040 + 4 * i), pvd[i]) << "data byte " << i;
    cdrom_init(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Images, CdGuestTest, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? std::string("RawCue") : std::string("Cooked"); });

}  // namespace
