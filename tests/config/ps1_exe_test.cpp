/*
 * Builds PS-X EXE images in memory and checks what the parser, the guard-byte decoder and the
 * analysis bound make of them, down to the exact message text. A test starts from an ExeShape,
 * whose defaults describe an image that parses, changes the fields it cares about, and lets
 * make_exe turn it into header and code bytes. Most tests hand those bytes to parse_buffer, while
 * the file tests write them to a temporary directory and go through parse_file. The bound tests
 * parse a new image before each test and then work on the resulting executable.
 */
#include "config/ps1_exe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using Velmora::PS1Executable;
using Velmora::PS1ExeHeader;
using Velmora::PS1ExeParser;

// t_size is the size announced in the header, while size_delta changes only the number of bytes
// produced. Keeping them apart lets a test build a file that contradicts its own header.
struct ExeShape {
    uint32_t t_addr = 0x80010000;
    uint32_t t_size = 0x1000;
    uint32_t pc0 = 0x80010000;
    uint32_t b_addr = 0;
    uint32_t b_size = 0;
    uint32_t guard = 0;        // announced guard byte count, 0 = no marker
    uint8_t fill = 0;          // value of every code byte
    int64_t size_delta = 0;    // file bytes beyond (or short of) 2048 + t_size
    const char* magic = "PS-X EXE";
};

std::vector<uint8_t> make_exe(const ExeShape& s)
{
    PS1ExeHeader h;
    // Fields that a shape does not set have to be zero, not leftover stack bytes, or the guard
    // marker and the messages would vary from run to run.
    std::memset(&h, 0, sizeof h);
    // At most eight bytes are copied and no terminator is added. "CPE" fills three bytes and
    // leaves zeros behind it, whereas an eight-letter magic fills the field with no NUL at all;
    // the parser must cope with both.
    std::memcpy(h.magic, s.magic, strnlen(s.magic, 8));
    h.pc0 = s.pc0;
    h.t_addr = s.t_addr;
    h.t_size = s.t_size;
    h.b_addr = s.b_addr;
    h.b_size = s.b_size;
    if (s.guard) {
        std::memcpy(h.guard_marker, "VLMRGRD1", 8);
        h.guard_byte_count = s.guard;
    }
    std::vector<uint8_t> out(sizeof h);
    std::memcpy(out.data(), &h, sizeof h);
    // The sum is done in signed 64-bit because size_delta can be negative: 2048 + 4 - 1 gives
    // 2051. resize writes fill only into the bytes it adds, so the header copied before stays
    // intact.
    out.resize(size_t(int64_t(sizeof h) + s.t_size + s.size_delta), s.fill);
    return out;
}

struct ParseCase {
    // Used as the last part of the gtest name, so it has to be unique and made of letters, digits
    // or underscores.
    const char* name;
    ExeShape shape;
    bool ok;
    std::string error;  // exact text left in error ("" = untouched)
};

class PsxExeParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(PsxExeParseTable, ParsesOrRejectsWithExactMessage)
{
    const ParseCase& c = GetParam();
    const std::vector<uint8_t> file = make_exe(c.shape);
    std::string error;
    const std::optional<PS1Executable> exe = PS1ExeParser::parse_buffer(file, error);
    EXPECT_EQ(exe.has_value(), c.ok);
    // The text is compared on success too, since an image can be accepted and still leave a
    // warning in error.
    EXPECT_EQ(error, c.error);
    if (exe) {
        EXPECT_EQ(exe->code.size(), c.shape.t_size);
        EXPECT_EQ(exe->header.t_addr, c.shape.t_addr);
    }
}

ExeShape shape(uint32_t t_addr, uint32_t t_size, uint32_t pc0)
{
    ExeShape s;
    s.t_addr = t_addr;
    s.t_size = t_size;
    s.pc0 = pc0;
    return s;
}

// Takes its own copy and returns it, so a shape can be adjusted inside a table initializer. The
// parameter is a plain function pointer, which means the lambdas passed here cannot capture
// anything.
ExeShape with(ExeShape s, void (*edit)(ExeShape&))
{
    edit(s);
    return s;
}

// Limits are tested from both sides: 0x80010000 + 0x7F0000 ends exactly at 0x80800000 and passes,
// four bytes more fail. ZeroSize adds 4 bytes so that the file reaches the 2052-byte minimum and
// the size rule is what refuses it. EntryOneWordPastImageWarns is the row where ok is true and the
// text is not empty.
const ParseCase kParseCases[] = {
    {"SmallestImage", shape(0x80010000, 4, 0x80010000), true, ""},
    {"TooSmall", with(shape(0x80010000, 4, 0x80010000), [](ExeShape& s) { s.size_delta = -1; }), false,
     "Buffer too small: 2051 bytes (minimum 2052 bytes)"},
    {"WholeKseg0Window", shape(0x80010000, 0x7F0000, 0x80010000), true, ""},
    {"OverflowsRam", shape(0x80010000, 0x7F0004, 0x80010000), false,
     "Load region overflows RAM: 0x80010000-0x80800004 (beyond 0x80800000)"},
    {"Kseg1OverflowNamesItsSegment", shape(0xA07FF000, 0x2000, 0xA07FF000), false,
     "Load region overflows RAM: 0xA07FF000-0xA0801000 (beyond 0xA0800000)"},
    {"SizeAbove8MiB", shape(0x00000000, 0x800004, 0x00000000), false,
     "Suspicious file size: 8388612 bytes (> 8 MiB main-RAM window)"},
    {"ZeroSize", with(shape(0x80010000, 0, 0x80010000), [](ExeShape& s) { s.size_delta = 4; }), false,
     "Invalid file size: 0 bytes"},
    {"LoadAddressOutsideRam", shape(0x1F800000, 4, 0x1F800000), false,
     "Invalid load address 0x1F800000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
     "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
    {"EntryOutsideRam", shape(0x80010000, 4, 0xBFC00000), false,
     "Invalid entry point 0xBFC00000. Must be in main RAM (KUSEG, KSEG0 or KSEG1)"},
    {"SegmentsDiffer", shape(0x00010000, 0x1000, 0x80010000), false,
     "Entry point 0x80010000 (KSEG0) and load address 0x00010000 (KUSEG) are in different segments; an image "
     "has one link segment"},
    {"EntryOneWordPastImageWarns", shape(0x80010000, 0x1000, 0x80011000), true,
     "Warning: Entry point 0x80011000 is outside loaded range [0x80010000, 0x80011000). This may indicate "
     "overlay-based loading."},
    {"SizeMismatch", with(shape(0x80010000, 0x1000, 0x80010000), [](ExeShape& s) { s.size_delta = 2048; }), false,
     "File size mismatch: header specifies 6144 bytes total (2048 + 4096), got 8192"},
    {"BadMagicStopsAtNul", with(shape(0x80010000, 4, 0x80010000), [](ExeShape& s) { s.magic = "CPE"; }), false,
     "Invalid magic identifier. Expected 'PS-X EXE', got 'CPE'"},
    {"BadMagicEightBytesUnterminated",
     with(shape(0x80010000, 4, 0x80010000), [](ExeShape& s) { s.magic = "PS-X EXF"; }), false,
     "Invalid magic identifier. Expected 'PS-X EXE', got 'PS-X EXF'"},
    {"BssOverZeroTailPasses", with(shape(0x80010000, 0x1000, 0x80010000), [](ExeShape& s) {
         // The BSS runs to physical 0x12800, beyond the image's end at 0x11000. The part that
         // overlaps holds only zeros, because fill keeps its default.
         s.b_addr = 0x00010800;  // KUSEG alias of the image's second half
         s.b_size = 0x2000;
     }), true, ""},
    {"BssOverNonZeroFails", with(shape(0x80010000, 0x1000, 0x80010000), [](ExeShape& s) {
         s.b_addr = 0x80010800;
         s.b_size = 0x100;
         s.fill = 0x01;
     }), false, "BSS section [0x80010800, 0x80010900) overlaps non-zero code/data [0x80010000, 0x80011000)"},
    {"BssBeforeCodeFails", with(shape(0x80010000, 0x1000, 0x80010000), [](ExeShape& s) {
         // This BSS ends at 0x8000F100 and never touches the image. Starting below the load
         // address is enough to be refused, whatever the bytes are.
         s.b_addr = 0x8000F000;
         s.b_size = 0x100;
     }), false, "BSS section [0x8000F000, 0x8000F100) begins before code [0x80010000, 0x80011000)"},
    {"BssAfterNonZeroCodePasses", with(shape(0x80010000, 0x1000, 0x80010000), [](ExeShape& s) {
         // The ranges are half-open, so a BSS starting exactly at the image's end does not overlap
         // it, even though every code byte is 0xFF.
         s.b_addr = 0x80011000;
         s.b_size = 0x100;
         s.fill = 0xFF;
     }), true, ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, PsxExeParseTable, ::testing::ValuesIn(kParseCases),
                         [](const ::testing::TestParamInfo<ParseCase>& i) { return std::string(i.param.name); });

TEST(PsxExeGuardBytes, MarkerCountAndCodeSizeDecide)
{
    struct Case {
        uint32_t guard, code_size, want;
    };
    // The code has to hold the guard plus at least one more word: 4096 needs 4100 bytes, and 8
    // needs 12. Counts of 6 and 4100 give 0 although the code is large enough for them. The code
    // size is passed separately, so it need not match the header's t_size.
    const Case cases[] = {{4096, 4100, 4096}, {4096, 4099, 0}, {6, 0x1000, 0}, {4100, 0x2000, 0},
                          {8, 12, 8},         {8, 11, 0}};
    for (const Case& c : cases) {
        ExeShape s;
        s.guard = c.guard;
        const std::vector<uint8_t> file = make_exe(s);
        PS1ExeHeader h;
        std::memcpy(&h, file.data(), sizeof h);
        EXPECT_EQ(Velmora::decode_analysis_guard_bytes(h, c.code_size), c.want) << c.guard << " " << c.code_size;
    }
    ExeShape unmarked;
    const std::vector<uint8_t> file = make_exe(unmarked);
    PS1ExeHeader h;
    std::memcpy(&h, file.data(), sizeof h);
    h.guard_byte_count = 8;  // a count without the marker means nothing
    EXPECT_EQ(Velmora::decode_analysis_guard_bytes(h, 0x1000), 0u);
}

TEST(PsxExeGuardBytes, ParsedExecutableCarriesThem)
{
    ExeShape s;
    // 0x1004 is the smallest size that can carry a 0x1000-byte guard, since four bytes must remain
    // beyond it.
    s.t_size = 0x1004;
    s.guard = 0x1000;
    std::string error;
    const auto exe = PS1ExeParser::parse_buffer(make_exe(s), error);
    ASSERT_TRUE(exe) << error;
    EXPECT_EQ(exe->analysis_guard_bytes, 0x1000u);
}

class PsxExeAnalysisBound : public ::testing::Test {
protected:
    void SetUp() override
    {
        ExeShape s;
        // The size is deliberately not a page multiple: 0x1234 rounds up to 0x2000, which makes
        // room for exact, rounded and truncated bounds. The entry lies 0x100 into the image so
        // that a bound can cut it off.
        s.t_size = 0x1234;
        s.pc0 = 0x80010100;
        s.guard = 0x100;
        std::string error;
        auto parsed = PS1ExeParser::parse_buffer(make_exe(s), error);
        ASSERT_TRUE(parsed) << error;
        exe = *parsed;
        ASSERT_EQ(exe.analysis_guard_bytes, 0x100u);
    }
    PS1Executable exe;
};

TEST_F(PsxExeAnalysisBound, CanonicalReservationAndExactSizeChangeNothing)
{
    // Both bounds are applied to the same object, so the first must leave it untouched for the
    // second to mean anything.
    for (uint32_t a : {0x2000u, 0x1234u}) {
        std::string error;
        EXPECT_TRUE(Velmora::apply_static_analysis_bound(exe, a, error)) << error;
        EXPECT_EQ(error, "");
        EXPECT_EQ(exe.header.t_size, 0x1234u);
        EXPECT_EQ(exe.code.size(), 0x1234u);
        EXPECT_EQ(exe.analysis_guard_bytes, 0x100u);
    }
}

TEST_F(PsxExeAnalysisBound, PageAlignedTruncationShortensImageAndDropsGuard)
{
    std::string error;
    ASSERT_TRUE(Velmora::apply_static_analysis_bound(exe, 0x1000, error)) << error;
    EXPECT_EQ(exe.header.t_size, 0x1000u);
    EXPECT_EQ(exe.code.size(), 0x1000u);
    EXPECT_EQ(exe.analysis_guard_bytes, 0u);
    // validate compares the code length with the header, so the bound has to shorten both
    // together.
    EXPECT_TRUE(exe.validate(error)) << error;
}

TEST_F(PsxExeAnalysisBound, RejectsWithExactMessages)
{
    struct Case {
        uint32_t a;
        uint32_t pc0;
        const char* error;
    };
    // Order matters here too: 0x7F0004 also exceeds the file size but is reported as leaving RAM,
    // and 0x100 is not page-aligned but is reported for the entry. That entry equals the end of
    // the bound, which is exclusive. With 0x2000, an entry at 0x80011234 is refused because only
    // 0x1234 bytes really exist.
    const Case cases[] = {
        {0, 0x80010100, "game.text_size must be nonzero"},
        {0x1002, 0x80010100, "game.text_size 0x1002 is not instruction-aligned"},
        {0x7F0004, 0x80010100, "game.text_size 0x7F0004 extends past PS1 RAM"},
        {0x3000, 0x80010100,
         "game.text_size 0x3000 exceeds PS-X EXE size 0x1234 and is not its canonical page-rounded reservation"},
        {0x100, 0x80010100, "game.text_size 0x100 excludes entry_pc 0x80010100"},
        {0x2000, 0x80011234, "game.text_size 0x2000 excludes entry_pc 0x80011234"},
        {0x2000, 0x8000FFFC, "game.text_size 0x2000 excludes entry_pc 0x8000FFFC"},
        {0x1200, 0x80010100, "truncated game.text_size 0x1200 must be 4 KiB page-aligned"},
    };
    for (const Case& c : cases) {
        // Each case edits a fresh copy, after parsing, so the parser's own entry checks do not
        // interfere. A refused bound must leave the code at its full length.
        PS1Executable copy = exe;
        copy.header.pc0 = c.pc0;
        std::string error;
        EXPECT_FALSE(Velmora::apply_static_analysis_bound(copy, c.a, error)) << c.a;
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(copy.code.size(), 0x1234u);
    }
    PS1Executable short_payload = exe;
    // The payload is now four bytes shorter than the header says, 4656 against 4660, and the bound
    // refuses to work on such an image.
    short_payload.code.resize(0x1230);
    std::string error;
    EXPECT_FALSE(Velmora::apply_static_analysis_bound(short_payload, 0x1000, error));
    EXPECT_EQ(error, "cannot apply analysis bound: EXE payload is 4656 bytes, header is 4660");
}

TEST(PsxExeValidate, CodeSizeMustMatchHeader)
{
    std::string error;
    auto exe = PS1ExeParser::parse_buffer(make_exe(ExeShape{}), error);
    ASSERT_TRUE(exe) << error;
    exe->code.pop_back();
    EXPECT_FALSE(exe->validate(error));
    EXPECT_EQ(error, "Code data size mismatch: header specifies 4096 bytes, got 4095");
}

class PsxExeFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/velmora_exe_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path write(const char* name, const std::vector<uint8_t>& bytes)
    {
        const std::filesystem::path p = dir / name;
        // The stream is a temporary that is flushed and closed at the end of this statement, so
        // the file is complete before its path is returned.
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return p;
    }
    std::filesystem::path dir;
};

TEST_F(PsxExeFile, ReadsLikeTheBufferReader)
{
    ExeShape s;
    s.fill = 0x5A;
    std::string error;
    const auto exe = PS1ExeParser::parse_file(write("ok.exe", make_exe(s)), error);
    ASSERT_TRUE(exe) << error;
    EXPECT_EQ(exe->code, std::vector<uint8_t>(0x1000, 0x5A));
}

TEST_F(PsxExeFile, ReportsOpenSizeAndHeaderFaultsInOrder)
{
    std::string error;
    EXPECT_FALSE(PS1ExeParser::parse_file(dir / "missing.exe", error));
    EXPECT_EQ(error, "Failed to open file: " + (dir / "missing.exe").string());

    // 2051 is one byte short of a header plus one instruction word. The wording starts with "File"
    // here, where parse_buffer says "Buffer". The same error string is reused, so each failure has
    // to replace the earlier text.
    EXPECT_FALSE(PS1ExeParser::parse_file(write("tiny.exe", std::vector<uint8_t>(2051)), error));
    EXPECT_EQ(error, "File too small: 2051 bytes (minimum 2052 bytes)");

    // A bad header is reported before the size is compared.
    ExeShape bad;
    bad.magic = "XXXXXXXX";
    bad.size_delta = 100;
    EXPECT_FALSE(PS1ExeParser::parse_file(write("bad.exe", make_exe(bad)), error));
    EXPECT_EQ(error, "Invalid magic identifier. Expected 'PS-X EXE', got 'XXXXXXXX'");
}

// A large file whose header does not describe it is refused from its size alone, not read whole.
TEST_F(PsxExeFile, HugeFileIsRefusedBySize)
{
    const std::filesystem::path p = write("huge.bin", make_exe(ExeShape{}));
    // The cast comes before the shift because 6 << 30 does not fit an int. The result, 6442450944,
    // also exceeds 32 bits, so the size must stay 64-bit all the way into the message.
    std::filesystem::resize_file(p, uint64_t(6) << 30);  // sparse: costs no disk
    std::string error;
    EXPECT_FALSE(PS1ExeParser::parse_file(p, error));
    EXPECT_EQ(error, "File size mismatch: header specifies 6144 bytes total (2048 + 4096), got 6442450944");
}

}  // namespace
