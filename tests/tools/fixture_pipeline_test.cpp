/*
 * Checks the tools that turn a MIPS ELF into a PS-X EXE, on the built hello fixture and on data
 * made in the tests. The fixture's two files are read back and compared, header fields first, then
 * every loaded byte, and its code is passed word by word through the instruction check.
 * Hand-picked words, small images and damaged ELF copies then test the instruction check, the EXE
 * builder and the ELF parser separately.
 */
#include "mips/mips_elf.h"
#include "mips/psx_exe_writer.h"
#include "mips/r3000_isa.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

using namespace velmora::tools;

namespace {

// Reads a little-endian word without a bounds check, so the caller must know that off + 3 lies
// inside the vector.
uint32_t le32(const std::vector<uint8_t>& f, size_t off)
{
    // The top byte is widened first: as a plain int, a byte of 0x80 or more shifted by 24 would
    // reach the sign bit.
    return f[off] | f[off + 1] << 8 | f[off + 2] << 16 | uint32_t(f[off + 3]) << 24;
}

const std::string kFixtures = VELMORA_FIXTURE_DIR;

TEST(FixturePipeline, HelloExeHeaderMatchesItsElf)
{
    const MipsElf elf = read_mips_elf(kFixtures + "/hello.elf");
    const std::vector<uint8_t> exe = read_file(kFixtures + "/hello.exe");
    // Stops the test before the header reads below could run past a short file.
    ASSERT_GE(exe.size(), 2048u);
    EXPECT_EQ(std::memcmp(exe.data(), "PS-X EXE", 8), 0);
    EXPECT_EQ(le32(exe, 0x10), elf.entry);
    EXPECT_EQ(elf.entry, 0x80010000u) << "_start must be the first thing in the image";
    EXPECT_EQ(le32(exe, 0x18), 0x80010000u);
    const uint32_t t_size = le32(exe, 0x1C);
    EXPECT_EQ(t_size % 2048, 0u);
    EXPECT_EQ(exe.size(), 2048u + t_size);
    // Text starts at file offset 2048 and is loaded at 0x80010000, so a segment at 0x80010800 must
    // begin at file offset 4096.
    for (const ElfLoad& l : elf.loads)
        for (size_t i = 0; i < l.bytes.size(); ++i)
            ASSERT_EQ(exe[2048 + (l.vaddr - 0x80010000u) + i], l.bytes[i]);
}

TEST(FixturePipeline, HelloElfHoldsOnlyR3000Instructions)
{
    const MipsElf elf = read_mips_elf(kFixtures + "/hello.elf");
    size_t words = 0;
    for (const ElfSection& s : elf.sections) {
        if (!s.executable())
            continue;
        EXPECT_EQ(s.name, ".text") << "only .text may hold code";
        // A null reason means the word is accepted.
        for (size_t off = 0; off + 4 <= s.bytes.size(); off += 4, ++words)
            EXPECT_EQ(r3000_reject_reason(le32(s.bytes, off)), nullptr) << s.name << "+" << off;
    }
    // Without a minimum count, an ELF with no code would pass because the loop checked nothing.
    EXPECT_GT(words, 10u);
}

TEST(R3000Isa, AcceptsTheConsoleSetAndRejectsLaterAdditions)
{
    struct Row {
        uint32_t word;
        bool ok;
        const char* what;
    };
    // The last two rows differ only in bits 16 to 20, the rt field: 0 is accepted, 1 is refused
    // although the opcode is the same.
    const Row rows[] = {
        {0x00000000, true, "nop"},
        {0x03E00008, true, "jr ra"},
        {0x0320F809, true, "jalr t9"},
        {0x0000000C, true, "syscall"},
        {0x0007000D, true, "break 7"},
        {0x00850018, true, "mult a0,a1"},
        {0x0085001A, true, "div a0,a1"},
        {0x3C088001, true, "lui t0,0x8001"},
        {0x8C820004, true, "lw v0,4(a0)"},
        {0x88820003, true, "lwl v0,3(a0)"},
        {0xBC820000, false, "cache"},
        {0x40026000, true, "mfc0 v0,sr"},
        {0x42000010, true, "rfe"},
        {0x48020800, true, "mfc2 v0,$1"},
        {0x48C2F800, true, "ctc2 v0,$31"},
        {0x4A180001, true, "rtps"},
        {0xC8820000, true, "lwc2 $2,0(a0)"},
        {0xE8820000, true, "swc2 $2,0(a0)"},
        {0x04110002, true, "bal"},
        {0x0085100A, false, "movz v0,a0,a1"},
        {0x0085000B, false, "movn"},
        {0x00850034, false, "teq a0,a1"},
        {0x0000000F, false, "sync"},
        {0x70851002, false, "mul v0,a0,a1"},
        {0x7C821000, false, "ext"},
        {0x50000001, false, "beql"},
        {0x44820000, false, "mtc1"},
        {0xC4800000, false, "lwc1"},
        {0x040C0000, false, "teqi"},
        {0x42000018, false, "eret"},
        {0x4C000000, false, "cop3"},
        {0x18800001, true, "blez a0"},
        {0x18810001, false, "blez with rt set"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r3000_reject_reason(r.word) == nullptr, r.ok) << r.what;
}

TEST(PsxExeWriter, PadsTextToWholeSectors)
{
    // One byte, an exact sector and one byte over: text of 1, 2048 and 2049 bytes takes 2048, 2048
    // and 4096.
    for (size_t len : {size_t(1), size_t(2048), size_t(2049)}) {
        PsxExeImage img;
        img.pc0 = 0x80010008;
        img.gp0 = 0x80020000;
        img.t_addr = 0x80010000;
        img.s_addr = 0x801FFF00;
        img.s_size = 0x100;
        img.text.assign(len, 0xAB);
        const std::vector<uint8_t> exe = psx_exe_build(img);
        const size_t padded = (len + 2047) / 2048 * 2048;
        ASSERT_EQ(exe.size(), 2048 + padded);
        EXPECT_EQ(le32(exe, 0x10), 0x80010008u);
        EXPECT_EQ(le32(exe, 0x14), 0x80020000u);
        EXPECT_EQ(le32(exe, 0x1C), padded);
        EXPECT_EQ(le32(exe, 0x30), 0x801FFF00u);
        EXPECT_EQ(le32(exe, 0x34), 0x100u);
        EXPECT_EQ(exe[2048 + len - 1], 0xAB);
        // A text that fills its sector has no padding, so its last byte is still 0xAB.
        if (padded > len) {
            EXPECT_EQ(exe.back(), 0);
        }
    }
}

TEST(MipsElf, DamagedFilesAreRefusedWithTheirName)
{
    std::vector<uint8_t> good = read_file(kFixtures + "/hello.elf");
    const std::vector<std::vector<uint8_t>> bad = {
        {},
        std::vector<uint8_t>(good.begin(), good.begin() + 40),
        std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2),
        [&] { auto v = good; v[0] = 'X'; return v; }(),
        [&] { auto v = good; v[4] = 2; return v; }(),   // 64-bit class
        [&] { auto v = good; v[18] = 3; return v; }(),  // x86 machine
    };
    for (const auto& f : bad)
        EXPECT_THROW(
            {
                try {
                    parse_mips_elf(f, "broken.elf");
                } catch (const std::runtime_error& e) {
                    EXPECT_EQ(std::string(e.what()).rfind("broken.elf: ", 0), 0u);
                    // Thrown again so that EXPECT_THROW sees the exception after its message
                    // prefix is checked.
                    throw;
                }
            },
            std::runtime_error);
}

}  // namespace
