// The GP0 word machine: command assembly, the CPU-to-VRAM stream, the commands that draw no
// primitive, polylines, the vertical-split judgement and the fatal opcodes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "gp0_fakes.h"
#include "gpu_state.h"
#include "gr_mock.h"
#include "psx/gpu.h"
#include "psx/gpu_vram_dirty.h"
#include "psx/gpu_widescreen.h"
#include "psx/gpu_ws_config.h"
#include "psx/interp.h"

namespace {

using grmock::joined;
using grmock::log;
using grmock::service;

// The GP0 machine under test lives in global variables, so SetUp() and TearDown() both put it back
// to its defaults and a test leaves nothing for the next one. Tests that check backend calls
// switch to the recording table with use_mock().
class Gp0Test : public ::testing::Test {
protected:
    // use_mock() hands out the address of this member, so a test that replaces an entry does so
    // before that call. TearDown() selects the software backend again before the table is
    // destroyed with the fixture.
    GrBackend mock = grmock::full_table("mock");

    void SetUp() override
    {
        service() = {};
        // Resets the answers only; the recording tables that the first call installs stay in
        // place.
        gp0fake::neighbours() = {};
        gr_set_backend(GR_KIND_SOFTWARE);
        gpu_init();
        ws_fb_n = 0;
        ws_mode = 0;
        // The counters survive resets; each test starts them from zero.
        gp0_write_count = gp0_nop_count = gp0_fill_count = gp0_draw_count = gp0_env_count = gp0_copy_count = 0;
        std::fill(std::begin(gp0_opcode_count), std::end(gp0_opcode_count), 0u);
        // Done last, so that nothing recorded during set-up shows up in a test's joined() text.
        log().clear();
    }
    void TearDown() override
    {
        // The wide-frame setting and the dirty-row tracking below are each switched on by a single
        // test and would otherwise stay on for the tests after it.
        gpu_ws_set_full_2d(0);
        ws_mode = 0;
        ws_fb_n = 0;
        service() = {};
        gr_set_backend(GR_KIND_SOFTWARE);
        gpu_vram_dirty_set_tracking(0);
        gpu_init();
    }

    // Selects the mock as the OpenGL backend and restarts the machine on it. Printed output of the
    // switch is swallowed, and the log is emptied last so that it starts with the test's own
    // words. It may be called repeatedly in one test to get a fresh machine.
    void use_mock()
    {
        service().gl = &mock;
        ::testing::internal::CaptureStdout();
        gr_set_backend(GR_KIND_OPENGL);
        (void)::testing::internal::GetCapturedStdout();
        gpu_init();
        log().clear();
    }

    static void gp0(std::initializer_list<uint32_t> words)
    {
        for (uint32_t w : words)
            gpu_write_gp0(w);
    }
    // Gives a reference, so tests use it both to plant a pixel and to read one. It does not wrap:
    // x must be in 0-1023 and y in 0-511.
    static uint16_t& px(int x, int y) { return gpu_get_vram_ptr()[y * 1024 + x]; }
    static uint32_t a0_size(int w, int h) { return uint32_t(h) << 16 | uint32_t(w); }
    // Both halves are masked so that negative coordinates can be packed: xy(-1000, 3) is
    // 0x0003FC18. Without the mask the sign bits of x would overwrite y.
    static uint32_t xy(int x, int y) { return (uint32_t(y) & 0xFFFF) << 16 | (uint32_t(x) & 0xFFFF); }
};

// --- command assembly --------------------------------------------------------------------------

TEST_F(Gp0Test, WordCountsFollowTheOpcodeTable)
{
    // Opcodes lo to hi, both included. The count includes the command word itself; -1 stands for
    // polylines, whose length is open until a terminator, and 0 for the opcodes 0xF0-0xFE, which
    // have no length.
    struct Range {
        int lo, hi, words;
    };
    const Range table[] = {{0x00, 0x01, 1},  {0x02, 0x02, 3},   {0x03, 0x1F, 1},  {0x20, 0x23, 4},  {0x24, 0x27, 7},
                           {0x28, 0x2B, 5},  {0x2C, 0x2F, 9},   {0x30, 0x33, 6},  {0x34, 0x37, 9},  {0x38, 0x3B, 8},
                           {0x3C, 0x3F, 12}, {0x40, 0x47, 3},   {0x48, 0x4F, -1}, {0x50, 0x57, 4},  {0x58, 0x5F, -1},
                           {0x60, 0x63, 3},  {0x64, 0x67, 4},   {0x68, 0x6B, 2},  {0x6C, 0x6F, 3},  {0x70, 0x73, 2},
                           {0x74, 0x77, 3},  {0x78, 0x7B, 2},   {0x7C, 0x7F, 3},  {0x80, 0x9F, 4},  {0xA0, 0xBF, 3},
                           {0xC0, 0xDF, 3},  {0xE0, 0xEF, 1},   {0xF0, 0xFE, 0},  {0xFF, 0xFF, 1}};
    // Counts the opcodes checked, so that a row dropped from the table fails the test instead of
    // going unnoticed.
    int covered = 0;
    for (const Range& r : table)
        for (int op = r.lo; op <= r.hi; ++op, ++covered) {
            EXPECT_EQ(gpu_gp0_command_word_count(uint8_t(op)), r.words) << std::hex << op;
            EXPECT_EQ(gp0_command_word_count(uint8_t(op)), r.words) << std::hex << op;
        }
    EXPECT_EQ(covered, 256);
}

TEST_F(Gp0Test, CommandSourceIsTakenFromTheFirstWordAndPhaseIsRestored)
{
    // The phase differs from the 4 that is in force while a word is taken, so a missing restore
    // would show. SetUp() does not reset it, hence the assignment at the end.
    g_exec_phase = 3;
    gpu_set_gp0_source(0x80012340);
    gpu_write_gp0(0x02000000);
    EXPECT_EQ(gp0_state, GP0_PARAMS);
    EXPECT_EQ(g_exec_phase, 3);
    // A source set in the middle of a command must not replace the one latched with its first
    // word: the fill keeps 0x80012340, and 0x80012344 only becomes the next source.
    gpu_set_gp0_source(0x80012344);
    gpu_write_gp0(0);
    EXPECT_EQ(gp0_cmd_source_addr, 0x80012340u);
    EXPECT_EQ(gp0_next_source_addr, 0x80012344u);
    gpu_write_gp0(0);
    EXPECT_EQ(gp0_state, GP0_IDLE);
    EXPECT_EQ(gp0_fill_count, 1u);
    EXPECT_EQ(gp0_write_count, 3u);
    g_exec_phase = 0;
}

// The phase seen by the backend while a GP0 word is being taken.
int g_phase_seen = -1;
// Takes the place of the fill_rect entry and samples the phase from inside the backend call, the
// one moment at which the switch is visible. The initial -1 shows when no call came at all.
void phase_probe(int, int, int, int, uint16_t) { g_phase_seen = g_exec_phase; }

TEST_F(Gp0Test, BackendCallsRunInTheGpuPhase)
{
    mock.fill_rect = phase_probe;
    use_mock();
    g_exec_phase = 1;
    gp0({0x02000000, 0, 0x00010010});
    EXPECT_EQ(g_phase_seen, 4);
    EXPECT_EQ(g_exec_phase, 1);
    g_exec_phase = 0;
}

// --- CPU to VRAM -------------------------------------------------------------------------------

TEST_F(Gp0Test, OddTransferCommitsAfterItsLastPixel)
{
    // Sits directly to the right of the rectangle; it would be overwritten if the padding half of
    // the last word were stored.
    px(13, 20) = 0x1234;
    gp0({0xA0000000, xy(10, 20), a0_size(3, 1)});
    EXPECT_EQ(gp0_state, GP0_CPU_TO_VRAM);
    // Counted in words, not pixels: three pixels at two per word need two words.
    EXPECT_EQ(vram_write_remaining, 2);
    gp0({0x00020001});
    EXPECT_EQ(gp0_state, GP0_CPU_TO_VRAM);
    gp0({0x7FFF0003});  // the upper half is dropped
    EXPECT_EQ(gp0_state, GP0_IDLE);
    EXPECT_EQ(px(10, 20), 1);
    EXPECT_EQ(px(11, 20), 2);
    EXPECT_EQ(px(12, 20), 3);
    EXPECT_EQ(px(13, 20), 0x1234);
    // The next word is a command again.
    gp0({0xE6000001});
    EXPECT_EQ(set_mask_bit, 1);
}

TEST_F(Gp0Test, TransferWrapsAtTheVramEdges)
{
    gp0({0xA0000000, xy(1020, 511), a0_size(8, 2)});
    // Each word carries two pixels, the low half first, so the 16 pixels hold 1 to 16 in transfer
    // order. Zero is left out so that it can mean an untouched pixel.
    for (uint32_t i = 0; i < 8; ++i)
        gpu_write_gp0(((2 * i + 2) << 16) | (2 * i + 1));
    EXPECT_EQ(gp0_state, GP0_IDLE);
    for (int j = 0; j < 8; ++j) {
        const int x = (1020 + j) & 1023;
        EXPECT_EQ(px(x, 511), j + 1) << j;
        EXPECT_EQ(px(x, 0), j + 9) << j;
    }
    // The pixels just outside the wrapped rectangle: one past its right edge and one before its
    // left edge.
    EXPECT_EQ(px(4, 511), 0);
    EXPECT_EQ(px(1019, 0), 0);
}

TEST_F(Gp0Test, MaskBitsRuleStreamedPixels)
{
    struct Case {
        uint32_t e6;
        uint16_t under;
        uint16_t expect;
    };
    const Case cases[] = {
        {0xE6000000, 0x8001, 0x0123},  // no mask rules: overwritten
        {0xE6000002, 0x8001, 0x8001},  // check: a protected pixel stays
        {0xE6000002, 0x0001, 0x0123},  // check: an unprotected pixel is written
        {0xE6000001, 0x0000, 0x8123},  // set: bit 15 forced on
        {0xE6000003, 0x8001, 0x8001},  // both: protected stays
        {0xE6000003, 0x0001, 0x8123},  // both: written with bit 15
    };
    for (const Case& c : cases) {
        // Written straight into VRAM, so the mask rules left by the previous case do not touch the
        // starting value.
        px(100, 100) = c.under;
        gp0({c.e6, 0xA0000000, xy(100, 100), a0_size(1, 1), 0x00000123});
        EXPECT_EQ(px(100, 100), c.expect) << std::hex << c.e6 << " over " << c.under;
        EXPECT_EQ(gp0_state, GP0_IDLE);
    }
}

TEST_F(Gp0Test, StreamedRowsAreMarkedDirty)
{
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
    gp0({0xA0000000, xy(0, 300), a0_size(2, 2), 0x00010001});
    // The row is marked as its pixels arrive, while the transfer is still open; the second row
    // follows with the next word.
    EXPECT_EQ(gpu_vram_dirty_row_count(), 1u);
    const uint64_t* mask = gpu_vram_dirty_mask();
    EXPECT_TRUE(mask[300 / 64] >> (300 % 64) & 1);
    gp0({0x00010001});
    EXPECT_EQ(gpu_vram_dirty_row_count(), 2u);
    EXPECT_TRUE(mask[301 / 64] >> (301 % 64) & 1);
}

TEST_F(Gp0Test, ZeroSizeTransferStreamsAllOfVram)
{
    gp0({0xA0000000, xy(5, 3), 0});
    // A size field of 0 means the full extent, so 1024 x 512 = 524288 pixels arrive in 262144
    // words.
    EXPECT_EQ(vram_write_w, 1024);
    EXPECT_EQ(vram_write_h, 512);
    ASSERT_EQ(vram_write_remaining, 262144);
    // Stops one word short, to show that the machine is still streaming just before the end.
    for (uint32_t i = 0; i < 262143; ++i) {
        // Pixel n carries n modulo 0x8000, so a value tells its place in the stream. p is even, so
        // p + 1 still fits in 15 bits.
        const uint32_t p = (2 * i) & 0x7FFF;
        gpu_write_gp0(((p + 1) << 16) | p);
    }
    EXPECT_EQ(gp0_state, GP0_CPU_TO_VRAM);
    gpu_write_gp0(0x5555AAAA);
    EXPECT_EQ(gp0_state, GP0_IDLE);
    EXPECT_EQ(px(5, 3), 0);
    EXPECT_EQ(px(6, 3), 1);
    // Column 1023 is 1018 pixels to the right of the start at column 5.
    EXPECT_EQ(px(1023, 3), (1018) & 0x7FFF);
    EXPECT_EQ(px(0, 3), 1019);  // columns wrap within the row
    // The last pixel lands one before the start, at relative (1023, 511).
    EXPECT_EQ(px(4, 2), 0x5555);
    EXPECT_EQ(px(3, 2), 0xAAAA);
    // The staging array is indexed by transfer order, not by VRAM position: the first pixel is at
    // 0 wherever the rectangle starts.
    EXPECT_EQ(vram_write_pixels[0], 0);
    EXPECT_EQ(vram_write_pixels[1024 * 512 - 1], 0x5555);
}

TEST_F(Gp0Test, CommitHandsTheRectangleToTheBackendThenToTranslation)
{
    use_mock();
    // Three pixels need two words, so after this first one the upload is open but no rectangle has
    // reached the backend.
    gp0({0xA0000000, xy(1022, 7), a0_size(3, 1), 0x00220011});
    EXPECT_EQ(joined(), "vram_upload_open(1);a0(1022,7,3,1);");
    log().clear();
    gp0({0x00000033});
    // The rectangle is handed over once, with its right edge unwrapped at 1022 + 3, while the
    // machine's own VRAM holds the third pixel at column 0. Translation comes after the upload is
    // closed.
    EXPECT_EQ(joined(), "vram_transfer_in(1022,7,3,1);vram_upload_open(0);xlate(1022,7,3,1);");
    EXPECT_EQ(vram_write_pixels[0], 0x11);
    EXPECT_EQ(vram_write_pixels[1], 0x22);
    EXPECT_EQ(vram_write_pixels[2], 0x33);
    EXPECT_EQ(px(0, 7), 0x33);
}

TEST_F(Gp0Test, Gp1ResetMidTransferClosesTheUploadAndKeepsWrittenPixels)
{
    use_mock();
    gp0({0xA0000000, xy(0, 0), a0_size(4, 4), 0x00020001});
    log().clear();
    gpu_write_gp1(0x01000000);
    // One of eight data words has arrived. The reset closes the upload without a vram_transfer_in,
    // so the backend is not given the partial rectangle.
    EXPECT_EQ(joined(), "vram_upload_open(0);");
    EXPECT_EQ(gp0_state, GP0_IDLE);
    EXPECT_EQ(vram_write_remaining, 0);
    EXPECT_EQ(px(0, 0), 1);
    EXPECT_EQ(px(1, 0), 2);
    log().clear();
    gp0({0x00040003});  // a no-op command now, not pixels
    EXPECT_EQ(px(2, 0), 0);
    EXPECT_EQ(joined(), "");
}

TEST_F(Gp0Test, WideUploadsIn24BitModeExtendTheUploadedSpan)
{
    gpu_write_gp1(0x08000010);  // 24-bit display
    gp0({0xA0000000, xy(100, 0), a0_size(300, 1)});
    for (int i = 0; i < 150; ++i)
        gpu_write_gp0(0);
    // The span is kept as the right edge in VRAM columns: 100 + 300 = 400. The next upload would
    // end at 900 + 256 = 1156 and is held to 1024.
    EXPECT_EQ(s_d24_upload_x1, 400);
    gp0({0xA0000000, xy(900, 1), a0_size(256, 1)});
    for (int i = 0; i < 128; ++i)
        gpu_write_gp0(0);
    EXPECT_EQ(s_d24_upload_x1, 1024);
    // Narrow uploads and uploads during a present hold do not count.
    s_d24_upload_x1 = 0;
    // One pixel below the width that counts: the 256-wide upload before this one moved the edge, a
    // 255-wide one must not.
    gp0({0xA0000000, 0, a0_size(255, 1)});
    for (int i = 0; i < 128; ++i)
        gpu_write_gp0(0);
    // The upload that follows is wide enough to count, so only the hold can keep the edge at 0.
    s_d24_present_hold = 2;
    gp0({0xA0000000, 0, a0_size(256, 1)});
    for (int i = 0; i < 128; ++i)
        gpu_write_gp0(0);
    EXPECT_EQ(s_d24_upload_x1, 0);
}

// --- commands that draw no primitive -----------------------------------------------------------

TEST_F(Gp0Test, NonDrawingCommandsDecodeIntoBackendCalls)
{
    // The words of one or more complete commands, and the exact log they must leave; an empty text
    // means that nothing at all was recorded.
    struct Case {
        std::vector<uint32_t> words;
        const char* calls;
    };
    // In the second fill x 0x123 (291) drops to 288, width 0x3F1 (1009) rises to 1024, and red and
    // blue 0xF8 become 31 each, giving 0x7C1F. The timeline gets the adjusted rectangle packed as
    // y or height times 65536 plus x or width: 511 * 65536 + 288 = 33489184. Draw area corners are
    // ten bits each, so 0x12345 is x 837, y 72. Draw offsets are eleven bits with sign, so 0x400
    // is -1024.
    const Case cases[] = {
        // Fill: x loses its low four bits, the width is rounded up to 16.
        {{0x02FFFFFF, 0x000003FF, 0x00100001}, "fill_rect(1008,0,16,16,0x7FFF);timeline(9,1008,1048592);"},
        {{0x02F800F8, 0x01FF0123, 0x01FF03F1}, "fill_rect(288,511,1024,511,0x7C1F);timeline(9,33489184,33489920);"},
        // Copy: sizes of 0 are the whole VRAM.
        {{0x80000000, 0xFFFFFFFF, 0x00100020, 0}, "copy_rect(1023,511,32,16,1024,512);"},
        {{0x9F000000, 0x00020001, 0x00040003, 0x00060005}, "copy_rect(1,2,3,4,5,6);"},
        {{0xC0000000, 0x01000200, 0}, "c0(512,256,1024,512);"},
        {{0xE1000FFF}, "set_dither(1);"},
        {{0xE2FFFFFF}, "set_texture_window(0xFFFFF);"},
        {{0xE3012345}, "set_draw_area(837,72,0,0);timeline(3,837,72);"},
        {{0xE40FFFFF}, "set_draw_area(0,0,1023,1023);"},
        {{0xE5000400}, "set_draw_offset(-1024,0);"},
        {{0xE53FFBFF}, "set_draw_offset(1023,-1);"},
        {{0xE6000002}, "set_mask_bits(0,1);"},
        // Ignored opcodes.
        {{0x00000000, 0x01FFFFFF, 0x03000000, 0x1EFFFFFF, 0xE0FFFFFF, 0xE7FFFFFF, 0xEF000000, 0xFFFFFFFF}, ""},
    };
    for (const Case& c : cases) {
        // A fresh machine for each case, because the environment carries over: the E4 case expects
        // its top left corner at 0,0, not the 837,72 set by the E3 case before it.
        use_mock();
        for (uint32_t w : c.words)
            gpu_write_gp0(w);
        EXPECT_EQ(joined(), c.calls) << std::hex << c.words[0];
        // Ending idle shows that the command took exactly the words given.
        EXPECT_EQ(gp0_state, GP0_IDLE) << std::hex << c.words[0];
    }
}

TEST_F(Gp0Test, EnvironmentCommandsShowInGpustatAndInfo)
{
    gp0({0xE1000FFF, 0xE6000003, 0xE2012345, 0xE3004010, 0xE4077C20, 0xE5FFF805});
    const uint32_t stat = gpu_read_gpustat();
    // Bits 0-10 and 15 come from the twelve bits of E1, with its bit 11 landing in bit 15; bits 11
    // and 12 come from E6. Bits 13 and 14 are masked out, as neither command sets them.
    EXPECT_EQ(stat & 0x9FFF, 0x9FFFu);  // page, semi, depth, dither, draw-to-display, mask bits, disable
    EXPECT_EQ(texpage_x, 15);
    EXPECT_EQ(texpage_colors, 3);
    // GP1 command 0x10 picks what the next GPUREAD returns: 2 is the texture window, 3 the top
    // left and 4 the bottom right corner of the draw area, in the packing of the E3 and E4 words.
    gpu_write_gp1(0x10000002);
    EXPECT_EQ(gpu_read_gpuread(), 0x12345u);
    gpu_write_gp1(0x10000003);
    EXPECT_EQ(gpu_read_gpuread(), (16u << 10) | 16u);
    gpu_write_gp1(0x10000004);
    EXPECT_EQ(gpu_read_gpuread(), (0x1DFu << 10) | 0x20u);
    EXPECT_EQ(draw_offset_x, 5);
    EXPECT_EQ(draw_offset_y, -1);
    // Bits 12-13 of E1 are not used.
    gp0({0xE1003000});
    // Only the bits fed by E1 are compared; the mask bits 11 and 12 are still set from the E6
    // above.
    EXPECT_EQ(gpu_read_gpustat() & 0x87FF, 0u);
}

TEST_F(Gp0Test, FillClearsTheWideSurfaceOfDisplayedFramesInNativeWide)
{
    use_mock();
    gpu_ws_set_full_2d(1);  // every frame is gameplay: widescreen stays engaged
    ws_mode = 2;
    ws_fb_n = 2;
    // Two displayed frames side by side, at x 0 and 320. The fill at 320 starts on one of them and
    // also clears the wide surface; the one at 640 belongs to neither.
    ws_fb_base[0] = 0;
    ws_fb_base[1] = 320;
    gp0({0x02000000, xy(320, 8), a0_size(320, 240)});
    EXPECT_EQ(joined(), "fill_rect(320,8,320,240,0x0);timeline(9,524608,15728960);wide_clear(320,8,240,0x0);");
    log().clear();
    gp0({0x02000000, xy(640, 8), a0_size(16, 16)});
    EXPECT_EQ(joined(), "fill_rect(640,8,16,16,0x0);timeline(9,524928,1048592);");
}

TEST_F(Gp0Test, CountersSortCommandsByKind)
{
    // Opcodes 0x03 and 0xE0 are ignored by the machine and enter only the per-opcode table, not
    // the no-op or environment counters. The VRAM-to-CPU command 0xC0 counts as a copy, and a
    // polyline is one draw however many words it takes, while gp0_write_count includes its
    // vertices and terminator.
    gp0({0x00000000, 0x01000000, 0x03000000, 0x02000000, 0, 0, 0xE1000000, 0xE6000000, 0xE0000000,
         0x80000000, 0, 0, 0x00010001, 0xC0000000, 0, 0x00010001, 0x4800FFFF, 0, 0, 0x55555555});
    EXPECT_EQ(gp0_nop_count, 2u);
    EXPECT_EQ(gp0_fill_count, 1u);
    EXPECT_EQ(gp0_env_count, 2u);
    EXPECT_EQ(gp0_copy_count, 2u);
    EXPECT_EQ(gp0_draw_count, 1u);
    EXPECT_EQ(gp0_opcode_count[0x03], 1u);
    EXPECT_EQ(gp0_opcode_count[0xE0], 1u);
    EXPECT_EQ(gp0_opcode_count[0x48], 1u);
    EXPECT_EQ(gp0_write_count, 20u);
}

// --- polylines ---------------------------------------------------------------------------------

void line_probe(int x0, int y0, int x1, int y1, uint16_t c)
{
    grmock::rec("draw_line(%d,%d,%d,%d,0x%X)", x0, y0, x1, y1, c);
}

TEST_F(Gp0Test, FlatPolylineDrawsSegmentsAndTakesAnEarlyTerminatorAsAVertex)
{
    mock.draw_line = line_probe;
    use_mock();
    // A non-zero offset makes the recorded coordinates show that it is added to every vertex,
    // including the one read from a terminator pattern.
    gp0({0xE5000000 | (10u << 11) | 20u});  // offset (20, 10)
    log().clear();
    // The terminator pattern after one vertex is vertex (0, 0).
    gp0({0x4A0000FF, xy(0, 0), 0x50005000});
    EXPECT_EQ(gp0_state, GP0_POLYLINE_MONO);
    EXPECT_EQ(joined(), "set_semi_transparency(1,0);draw_line(20,10,20,10,0x1F);");
    log().clear();
    // The segment to x 1020 is too long and skipped; the next starts from its end. y sign-extends.
    gp0({xy(-1000, 3), xy(1000, 3), xy(1000, 1800), 0x55555555});
    EXPECT_EQ(gp0_state, GP0_IDLE);
    // From x -1000 to 1000 is 2000 pixels, so that segment is dropped, but its end still becomes
    // the start of the next. The y of 1800 is read as eleven bits with sign: 1800 - 2048 = -248,
    // and the offset of 10 gives -238.
    EXPECT_EQ(joined(), "draw_line(20,10,-980,13,0x1F);draw_line(1020,13,1020,-238,0x1F);");
}

int g_shaded[6];
void shaded_probe(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1)
{
    g_shaded[0] = x0, g_shaded[1] = y0, g_shaded[2] = c0, g_shaded[3] = x1, g_shaded[4] = y1, g_shaded[5] = c1;
    grmock::rec("draw_shaded_line(%d,%d,0x%X,%d,%d,0x%X)", x0, y0, c0, x1, y1, c1);
}

TEST_F(Gp0Test, ShadedPolylineSkipsOverlongSegmentsAndContinuesFromTheirEnd)
{
    mock.draw_shaded_line = shaded_probe;
    use_mock();
    gpu_write_gp0(0xE1000040);  // semi-transparency mode 2
    log().clear();
    // From -512 to 512 is a distance of 1024, which is already too long, so only the transparency
    // setting is logged.
    gp0({0x5A0000F8, xy(-512, 5), 0x0000F800, xy(512, 5)});
    EXPECT_EQ(joined(), "set_semi_transparency(1,2);");
    gp0({0x00F80000, xy(512, 100), 0x50005000});
    EXPECT_EQ(gp0_state, GP0_IDLE);
    // The log was not cleared in between, so the setting appears once for the whole polyline, not
    // per segment. The segment starts with the skipped end's own colour: green 0xF8 is 31 << 5 =
    // 0x3E0.
    EXPECT_EQ(joined(), "set_semi_transparency(1,2);draw_shaded_line(512,5,0x3E0,512,100,0x7C00);");
}

TEST_F(Gp0Test, ShadedPolylineReadsEarlyTerminatorsAsVerticesAndColours)
{
    mock.draw_shaded_line = shaded_probe;
    use_mock();
    // First vertex, then a colour that looks like a terminator, then the end vertex.
    gp0({0x58000000, 0x50005000, 0x50005000, xy(-1000, -500)});
    EXPECT_EQ(gp0_state, GP0_POLYLINE_SHADED);
    EXPECT_EQ(joined(), "set_semi_transparency(0,0);draw_shaded_line(0,0,0x0,-1000,-500,0x140);");
    gp0({0x50005000});
    EXPECT_EQ(gp0_state, GP0_IDLE);
}

// --- vertical split ----------------------------------------------------------------------------

TEST_F(Gp0Test, DrawAreaHalvesOfTheDisplayMarkTheSplitTrace)
{
    gpu_write_gp1(0x03000000);  // display on
    gpu_write_gp1(0x08000001);  // 320 wide
    // Horizontal range 608 to 3168, which is 2560 video clocks: 320 pixels at 8 clocks each, and
    // 256 pixels at 10 once the mode changes below.
    gpu_write_gp1(0x06C60260);
    gpu_write_gp1(0x07040010);  // 16-256: 240 lines
    // The area is first made empty so that only the complete new area is judged.
    auto area = [](int l, int t, int r, int b) {
        // With the corner first moved to (1023, 1023), the E4 word cannot form a half together
        // with the previous case's corner and leave a mark of its own.
        gp0({0xE30FFFFF, 0xE4000000 | uint32_t(b) << 10 | uint32_t(r), 0xE3000000 | uint32_t(t) << 10 | uint32_t(l)});
    };
    // An edge may be off by the margin at most, with the right edge taken one past r: r = 149 ends
    // at 150, 10 from the centre, and passes; r = 148 is 11 away and fails. Likewise l = 150
    // passes as a right half and l = 171 fails. A one-line area and the full width mark neither
    // side.
    struct Case {
        int l, t, r, b;
        uint8_t left, right;
    };
    // Display 320 x 240 at 0: margin 10, centre 160.
    const Case cases[] = {
        {160, 5, 319, 5, 0, 0},   {0, 0, 159, 239, 1, 0},   {10, 0, 149, 239, 1, 0}, {11, 0, 159, 239, 0, 0},
        {0, 0, 148, 239, 0, 0},   {0, 0, 170, 239, 0, 0},   {160, 0, 319, 239, 0, 1}, {150, 0, 309, 239, 0, 1},
        {171, 0, 319, 239, 0, 0}, {160, 0, 308, 239, 0, 0}, {0, 0, 319, 239, 0, 0},
    };
    for (const Case& c : cases) {
        // Marks stay set from one area to the next, so each case starts from an empty trace.
        split_trace_this = SplitTrace{};
        area(c.l, c.t, c.r, c.b);
        EXPECT_EQ(split_trace_this.left, c.left) << c.l << "," << c.r;
        EXPECT_EQ(split_trace_this.right, c.right) << c.l << "," << c.r;
    }
    // The last case marked neither half, yet the display size was recorded: every judged area
    // notes it.
    EXPECT_EQ(split_trace_this.display_w, 320);
    EXPECT_EQ(split_trace_this.display_h, 240);
    // A new display size clears what was seen for the old one.
    area(0, 0, 159, 239);
    EXPECT_EQ(split_trace_this.left, 1);
    gpu_write_gp1(0x08000000);  // 256 wide: margin 8, centre 128
    // Not a half of the 256-wide display, so the cleared left mark can only come from the change
    // of size.
    area(200, 0, 255, 239);
    EXPECT_EQ(split_trace_this.left, 0);
    EXPECT_EQ(split_trace_this.display_w, 256);
    // A disabled display is not judged.
    split_trace_this = SplitTrace{};
    gpu_write_gp1(0x03000001);
    // This would be a left half at 256 wide; the width still being 0 shows that it was not looked
    // at.
    area(0, 0, 127, 239);
    EXPECT_EQ(split_trace_this.display_w, 0);
}

// --- fatal opcodes -----------------------------------------------------------------------------

void gp0_in_scratch_dir(const char* dir, std::initializer_list<uint32_t> words)
{
    // Runs in the child process of a death test, so the parent keeps its working directory.
    // Aborting ends the child by signal, which cannot be mistaken for the expected exit code 1.
    if (chdir(dir) != 0)
        std::abort();
    for (uint32_t w : words)
        gpu_write_gp0(w);
}

// Returns the first line of the crash file, or an empty string if there is none. Deleting the file
// keeps a later check from reading an old message and leaves the directory empty for rmdir().
std::string crash_line(const char* dir)
{
    std::ifstream crash(std::string(dir) + "/psx_crash.txt");
    std::string line;
    std::getline(crash, line);
    std::remove((std::string(dir) + "/psx_crash.txt").c_str());
    return line;
}

TEST(Gp0DeathTest, UnknownAndUnimplementedCommandsStopTheMachine)
{
    // An array rather than a pointer to a literal, because mkdtemp() writes the chosen name over
    // the X characters.
    char dir[] = "/tmp/gpu_gp0_fatal_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // The expected message is a regular expression, hence the escaped brackets; the crash file is
    // compared as plain text.
    EXPECT_EXIT(gp0_in_scratch_dir(dir, {0xF5123456}), ::testing::ExitedWithCode(1),
                "FATAL: GPU GP0 unknown command 0xF5 \\(word 0xF5123456\\)");
    EXPECT_EQ(crash_line(dir), "GPU GP0 unknown command 0xF5 (word 0xF5123456)");
    // A valid command goes first, to show that the message names the offending word. Its crash
    // file is not read, so the check after the next child also shows that a new crash replaces the
    // old text.
    EXPECT_EXIT(gp0_in_scratch_dir(dir, {0xE6000000, 0xF0000000}), ::testing::ExitedWithCode(1),
                "FATAL: GPU GP0 unknown command 0xF0 \\(word 0xF0000000\\)");
    // 0x1F has a length of one word like its ignored neighbour 0x1E, but stops the machine with a
    // wording of its own.
    EXPECT_EXIT(gp0_in_scratch_dir(dir, {0x1F000001}), ::testing::ExitedWithCode(1),
                "FATAL: GPU GP0 unimplemented command 0x1F \\(word 0x1F000001\\)");
    EXPECT_EQ(crash_line(dir), "GPU GP0 unimplemented command 0x1F (word 0x1F000001)");
    rmdir(dir);
}

}  // namespace
