// GPU ports besides GP0: GP1 commands, GPUSTAT with its poll hook, GPUREAD streaming, resets and
// VRAM ownership.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "gpu_state.h"
#include "gr_mock.h"
#include "psx/gpu.h"
#include "psx/gpu_widescreen.h"
#include "psx/interrupts.h"

namespace {

using grmock::joined;
using grmock::log;
using grmock::service;

// Bits 23, 26 and 28. Tests OR their expected bits onto this value, which works because none of
// those bits is already set here.
constexpr uint32_t kStatusAfterReset = 0x14800000;  // display off, ready for commands and DMA

// The tests write the GPU's global registers directly, so each one starts from a fresh init and
// leaves one behind. Without that, a register set by one test would show up in the next test's
// status word or call log.
class GpuPortsTest : public ::testing::Test {
protected:
    // The backend service keeps a plain pointer to this member once use_mock() has run, so the
    // pointer must be dropped before the fixture is destroyed.
    GrBackend mock = grmock::full_table("mock");

    void SetUp() override
    {
        // Order matters: the software backend and power-on mode 0 have to be in place before
        // gpu_init(), which applies that mode. The display origin count is zeroed by hand because
        // a GPU reset keeps the list. The log is cleared last, so set-up calls never appear in a
        // test's expected string.
        service() = {};
        gr_set_backend(GR_KIND_SOFTWARE);
        gpu_set_power_on_video_mode(0);
        gpu_init();
        ws_fb_n = 0;
        ws_mode = 0;
        ws_clear_reveal = 0;
        log().clear();
    }
    void TearDown() override
    {
        ws_mode = 0;
        ws_clear_reveal = 0;
        // Drops the pointer to the mock and returns to the software backend while the mock still
        // exists, so the gpu_init() below does not run through it.
        service() = {};
        gr_set_backend(GR_KIND_SOFTWARE);
        gpu_init();
    }

    // Puts the mock in the OpenGL slot and selects that kind, so later backend calls land in the
    // log. Standard output is captured around the switch to keep its text out of the test output,
    // and calls made by the switch itself are discarded.
    void use_mock()
    {
        service().gl = &mock;
        ::testing::internal::CaptureStdout();
        gr_set_backend(GR_KIND_OPENGL);
        (void)::testing::internal::GetCapturedStdout();
        log().clear();
    }

    // Sets up a VRAM-to-CPU transfer by writing its state directly instead of sending a GP0
    // command. The position restarts at the first pixel, and nothing here checks or wraps the
    // rectangle.
    static void start_read(int x, int y, int w, int h)
    {
        vram_read_x = uint16_t(x), vram_read_y = uint16_t(y);
        vram_read_w = uint16_t(w), vram_read_h = uint16_t(h);
        vram_read_col = vram_read_row = 0;
        vram_read_active = 1;
    }
    // Refers straight into the 1024-pixel-wide VRAM array, past the active backend. There is no
    // bounds check, so x must stay below 1024 and y below 512.
    static uint16_t& px(int x, int y) { return gpu_get_vram_ptr()[y * 1024 + x]; }
};

TEST_F(GpuPortsTest, ResetLeavesOnlyDisplayOffAndReadyBits)
{
    EXPECT_EQ(gpu_read_gpustat(), kStatusAfterReset);
    // Every reported field set, then reset through GP1 00 and its mirror 0x40.
    for (uint32_t reset_word : {0x00000000u, 0x40000000u, 0xC0000000u}) {
        // All eight mode bits, then DMA direction 3, then display on. Display on clears bit 23,
        // one of the two zeros expected in the full status word.
        gpu_write_gp1(0x080000FF);
        gpu_write_gp1(0x04000003);
        gpu_write_gp1(0x03000000);
        // Depth 2 sets bit 8 and leaves bit 7 clear, which is the other expected zero. With every
        // remaining field at its maximum, a field that the reset missed would show in the
        // comparison.
        texpage_x = 15, texpage_y = 1, semi_transparency = 3, texpage_colors = 2;
        dither_enabled = draw_to_display = texture_disable = set_mask_bit = check_mask_bit = 1;
        interlace_field = irq1_flag = lcf = vram_read_active = 1;
        ASSERT_EQ(gpu_read_gpustat(), 0xFFFFFFFFu & ~((1u << 7) | (1u << 23)));
        gpu_write_gp1(reset_word);
        EXPECT_EQ(gpu_read_gpustat(), kStatusAfterReset) << std::hex << reset_word;
    }
}

TEST_F(GpuPortsTest, StatusWordReportsEachRegisterInItsBits)
{
    struct Case {
        const char* what;
        // The lambdas capture nothing, so they convert to plain function pointers and the table
        // needs no std::function.
        void (*set)();
        uint32_t bits;  // beyond the reset value
    };
    const Case cases[] = {
        {"texpage x", [] { texpage_x = 9; }, 9u},
        {"texpage y", [] { texpage_y = 1; }, 1u << 4},
        {"semi-transparency", [] { semi_transparency = 2; }, 2u << 5},
        {"texture depth", [] { texpage_colors = 1; }, 1u << 7},
        {"dither", [] { dither_enabled = 1; }, 1u << 9},
        {"draw to display", [] { draw_to_display = 1; }, 1u << 10},
        {"set mask", [] { set_mask_bit = 1; }, 1u << 11},
        {"check mask", [] { check_mask_bit = 1; }, 1u << 12},
        {"interlace field", [] { interlace_field = 1; }, 1u << 13},
        {"texture disable", [] { texture_disable = 1; }, 1u << 15},
        {"irq", [] { irq1_flag = 1; }, 1u << 24},
        {"vram read", [] { vram_read_active = 1; }, 1u << 27},
        {"field", [] { lcf = 1; }, 1u << 31},
        // GP1 08: each bit of the mode word.
        {"hres1 1", [] { gpu_write_gp1(0x08000001); }, 1u << 17},
        {"hres1 2", [] { gpu_write_gp1(0x08000002); }, 2u << 17},
        {"vres", [] { gpu_write_gp1(0x08000004); }, 1u << 19},
        {"pal", [] { gpu_write_gp1(0x08000008); }, 1u << 20},
        {"24-bit", [] { gpu_write_gp1(0x08000010); }, 1u << 21},
        {"interlace", [] { gpu_write_gp1(0x08000020); }, 1u << 22},
        {"hres2", [] { gpu_write_gp1(0x08000040); }, 1u << 16},
        {"reverse", [] { gpu_write_gp1(0x08000080); }, 1u << 14},
        {"mode mirror 0xC8", [] { gpu_write_gp1(0xC8000044); }, (1u << 16) | (1u << 19)},
        // GP1 04: direction in bits 29-30, bit 25 while any.
        {"dma 1", [] { gpu_write_gp1(0x04000001); }, (1u << 25) | (1u << 29)},
        {"dma 2", [] { gpu_write_gp1(0x04000002); }, (1u << 25) | (2u << 29)},
        {"dma 3", [] { gpu_write_gp1(0x040000FF); }, (1u << 25) | (3u << 29)},
    };
    for (const Case& c : cases) {
        // Each row starts from the reset state and compares the whole word, so a register that
        // leaks into a neighbouring bit fails as surely as one that sets no bit.
        gpu_reset_state(0);
        c.set();
        EXPECT_EQ(gpu_read_gpustat(), kStatusAfterReset | c.bits) << c.what;
    }
}

TEST_F(GpuPortsTest, IrqAcknowledgeAndDisplayEnable)
{
    irq1_flag = 1;
    gpu_write_gp1(0x02000000);
    EXPECT_EQ(gpu_read_gpustat() & (1u << 24), 0u);
    gpu_write_gp1(0x03000000);
    EXPECT_EQ(gpu_read_gpustat() & (1u << 23), 0u);
    // Only bit 0 of the parameter counts, and 1 means off: the word with all parameter bits set
    // turns the display off again.
    gpu_write_gp1(0x03FFFFFF);
    EXPECT_NE(gpu_read_gpustat() & (1u << 23), 0u);
}

TEST_F(GpuPortsTest, DisplayModeFollowsVideoTimingAndClearsInterlaceField)
{
    gpu_write_gp1(0x08000008);
    EXPECT_EQ(psx_video_timing_is_pal(), 1);
    interlace_field = 1;
    gpu_write_gp1(0x08000020);
    EXPECT_EQ(interlace_field, 1);  // interlace on keeps the field
    // A mode word without bit 5 turns interlace off, and the field flag must go with it.
    gpu_write_gp1(0x08000000);
    EXPECT_EQ(interlace_field, 0);
    EXPECT_EQ(psx_video_timing_is_pal(), 0);
}

TEST_F(GpuPortsTest, InformationCommandsSetTheReadLatch)
{
    texture_window_value = 0xABCDE;
    draw_area_left = 5, draw_area_top = 7, draw_area_right = 1023, draw_area_bottom = 1022;
    // Negative offsets are reported as 11-bit two's complement: -1 gives 0x7FF and -2 gives 0x7FE,
    // so the latch is (0x7FE << 11) | 0x7FF = 0x3FF7FF.
    draw_offset_x = -1, draw_offset_y = -2;
    struct Case {
        uint32_t word;
        uint32_t latch;
    };
    // The order of rows matters, because a command that keeps the latch is checked against the
    // value left by the row before. The low four bits of the parameter choose the register: 0x17
    // acts as 7.
    const Case cases[] = {
        {0x10000007, 2},  // GPU version
        {0x10000000, 2},  // 0, 1 and 6 keep the latch
        {0x10000001, 2},
        {0x10000006, 2},
        {0x10000002, 0xABCDE},
        {0x10000003, (7u << 10) | 5},
        {0x10000004, (1022u << 10) | 1023},
        {0x10000005, 0x3FF7FF},  // y -2 in bits 11-21, x -1 in bits 0-10
        {0x1000000F, 0x3FF7FF},  // 9-15 keep it
        {0x10000009, 0x3FF7FF},
        {0x10000008, 0},
        {0x1F000017, 2},  // 0x1F and mirrors of 0x10-0x1F are information commands too
        {0xD0000008, 0},
    };
    for (const Case& c : cases) {
        gpu_write_gp1(c.word);
        EXPECT_EQ(gpu_read_gpuread(), c.latch) << std::hex << c.word;
        // The second read shows that reading does not use up the latch.
        EXPECT_EQ(gpu_read_gpuread(), c.latch) << std::hex << c.word;
    }
}

TEST_F(GpuPortsTest, CommandBufferResetClosesAnOpenUpload)
{
    use_mock();
    // Here the parser is only collecting parameters, so the reset clears its counters without
    // calling the backend, even though a remaining count is set.
    gp0_state = GP0_PARAMS;
    gp0_words_collected = gp0_words_needed = 3;
    vram_write_remaining = 7;
    gpu_write_gp1(0x01000000);
    EXPECT_EQ(joined(), "");
    EXPECT_EQ(gp0_state, GP0_IDLE);
    EXPECT_EQ(gp0_words_collected + gp0_words_needed + vram_write_remaining, 0);

    // With an upload in progress the backend must also be told that it has ended. 0x41 is a mirror
    // of command 0x01.
    gp0_state = GP0_CPU_TO_VRAM;
    vram_write_remaining = 100;
    gpu_write_gp1(0x41000000);
    EXPECT_EQ(joined(), "vram_upload_open(0);");
    EXPECT_EQ(gp0_state, GP0_IDLE);
    EXPECT_EQ(vram_write_remaining, 0);
}

TEST_F(GpuPortsTest, DisplayOriginsKeepFourInFirstSeenOrder)
{
    // The repeats of 0 and 320 neither add an entry nor move the existing one, so six writes leave
    // four origins.
    for (int x : {0, 320, 0, 640, 320, 128})
        gpu_write_gp1(0x05000000 | uint32_t(x) | (16u << 10));
    ASSERT_EQ(ws_fb_n, 4);
    EXPECT_EQ((std::vector<int>(ws_fb_base, ws_fb_base + 4)), (std::vector<int>{0, 320, 640, 128}));
    gpu_write_gp1(0x05000000 | 900);  // a fifth drops the oldest
    EXPECT_EQ((std::vector<int>(ws_fb_base, ws_fb_base + 4)), (std::vector<int>{320, 640, 128, 900}));
    gpu_write_gp1(0x05000000 | 640);  // a listed one changes nothing
    EXPECT_EQ((std::vector<int>(ws_fb_base, ws_fb_base + 4)), (std::vector<int>{320, 640, 128, 900}));
    // The write still reaches the timeline even though the origin list did not change.
    EXPECT_EQ(log().back(), "timeline(2,640,0)");

    gpu_write_gp1(0x05FFFFFF);  // x bits 0-9, y bits 10-18
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    EXPECT_EQ(info.display_x, 1023u);
    EXPECT_EQ(info.display_y, 511u);
    gpu_reset_state(0);  // the reset keeps the list
    EXPECT_EQ(ws_fb_n, 4);
}

TEST_F(GpuPortsTest, SwitchingNativeWideDisplayOffClearsRevealedMargins)
{
    use_mock();
    // Two listed origins give two margin clears below, one for each. The display has to be on
    // first, because only a change from on to off triggers the clearing.
    gpu_write_gp1(0x05000000);
    gpu_write_gp1(0x05000000 | 320);
    gpu_write_gp1(0x03000000);  // display on
    ws_mode = 2;
    ws_clear_reveal = 1;
    log().clear();
    gpu_write_gp1(0x03000001);
    EXPECT_EQ(joined(), "wide_clear_margins(0,0,512,0x0,3);wide_clear_margins(320,0,512,0x0,3);");
    log().clear();
    // Each write to the display switch from here on fails one condition: no change of state,
    // switching on, another widescreen mode, or clearing not requested. The display is turned back
    // on in between so that the later off commands are real changes.
    gpu_write_gp1(0x03000001);  // already off
    gpu_write_gp1(0x03000000);  // switching on
    ws_mode = 1;
    gpu_write_gp1(0x03000001);  // not native wide
    gpu_write_gp1(0x03000000);
    ws_mode = 2;
    ws_clear_reveal = 0;
    gpu_write_gp1(0x03000001);  // not configured
    EXPECT_EQ(joined(), "");
}

TEST_F(GpuPortsTest, RangesAndTheTwentyFourBitPresentHold)
{
    // The start sits in bits 0-11 and the end in bits 12-23.
    gpu_write_gp1(0x06000000 | 0x260 | (0xC60u << 12));
    int x1, x2, y1, y2, h1, h2;
    gpu_get_crtc_debug(&x1, &x2, &y1, &y2, &h1, &h2);
    EXPECT_EQ(x1, 0x260);
    EXPECT_EQ(x2, 0xC60);
    // All outputs may be null; the call must then write nothing.
    gpu_get_crtc_debug(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);

    // 24-bit: the first non-empty height is remembered, a different one holds the present.
    gpu_write_gp1(0x08000010);
    // A marker value that shows whether a range command restarts the upload span.
    s_d24_upload_x1 = 480;
    gpu_write_gp1(0x07000000 | 16 | (256u << 10));
    EXPECT_EQ(s_d24_present_hold, 0);
    EXPECT_EQ(s_d24_prev_disp_h, 240);
    EXPECT_EQ(s_d24_upload_x1, 480);
    gpu_write_gp1(0x07000000 | 16 | (256u << 10));
    EXPECT_EQ(s_d24_present_hold, 0);
    // The height falls from 240 to 224, so the present is held for a count of 3, the upload span
    // restarts and 224 becomes the remembered height.
    gpu_write_gp1(0x07000000 | 16 | (240u << 10));
    EXPECT_EQ(s_d24_present_hold, 3);
    EXPECT_EQ(s_d24_upload_x1, 0);
    EXPECT_EQ(s_d24_prev_disp_h, 224);
    s_d24_present_hold = 0;
    gpu_write_gp1(0x07000000 | 300 | (200u << 10));  // empty range: held, not remembered
    EXPECT_EQ(s_d24_present_hold, 3);
    EXPECT_EQ(s_d24_prev_disp_h, 224);
    gpu_get_crtc_debug(&x1, &x2, &y1, &y2, &h1, &h2);
    EXPECT_EQ(y1, 300);
    EXPECT_EQ(y2, 200);

    // Changing the depth restarts the 24-bit upload span; 15-bit heights never hold.
    s_d24_upload_x1 = 64;
    // Writing the same depth again is not a change, so the span survives.
    gpu_write_gp1(0x08000010);
    EXPECT_EQ(s_d24_upload_x1, 64);
    gpu_write_gp1(0x08000000);
    EXPECT_EQ(s_d24_upload_x1, 0);
    s_d24_present_hold = 0;
    gpu_write_gp1(0x07000000 | 16 | (100u << 10));
    EXPECT_EQ(s_d24_present_hold, 0);
}

TEST_F(GpuPortsTest, OnlyInitAppliesThePowerOnVideoMode)
{
    // A mode such as 7 selects PAL and takes effect at once, without waiting for the next init.
    gpu_set_power_on_video_mode(7);
    EXPECT_EQ(psx_video_timing_is_pal(), 1);
    EXPECT_NE(gpu_read_gpustat() & (1u << 20), 0u);
    // A GP1 reset goes back to NTSC, but the stored power-on mode survives it, so the gpu_init()
    // below brings PAL back.
    gpu_write_gp1(0x00000000);
    EXPECT_EQ(gpu_read_gpustat() & (1u << 20), 0u);
    EXPECT_EQ(psx_video_timing_is_pal(), 0);
    gpu_init();
    EXPECT_NE(gpu_read_gpustat() & (1u << 20), 0u);
    EXPECT_EQ(psx_video_timing_is_pal(), 1);
    gpu_set_power_on_video_mode(0);
}

TEST_F(GpuPortsTest, ResetRebindsBackendAndKeepsVramUnlessInit)
{
    px(3, 4) = 0x7FFF;
    use_mock();
    gpu_reset_state(0);
    // The backend has to receive the VRAM pointer before its init call, so the first two log
    // entries are checked by position.
    EXPECT_EQ(log().front(), "hd_set_vram");
    EXPECT_EQ(log()[1], "init");
    EXPECT_NE(joined().find("set_dither(0)"), std::string::npos);
    EXPECT_EQ(px(3, 4), 0x7FFF);
    // Stale parser, source address and split state that gpu_init() must clear. The all-ones
    // address and the age of 255 checked below are the idle values, since zero would be a valid
    // address and age.
    gp0_state = GP0_POLYLINE_MONO;
    gp0_cmd_buf[3] = 9;
    gp0_next_source_addr = 0x1234;
    split_recent_left_age = 2;
    draw_offset_x = 5;
    gpu_init();
    EXPECT_EQ(px(3, 4), 0);
    EXPECT_EQ(gp0_state, GP0_IDLE);
    EXPECT_EQ(gp0_cmd_buf[3], 0u);
    EXPECT_EQ(gp0_next_source_addr, 0xFFFFFFFFu);
    EXPECT_EQ(gp0_cmd_source_addr, 0xFFFFFFFFu);
    EXPECT_EQ(split_recent_left_age, 255);
    int area[6];
    gpu_get_draw_area(area);
    EXPECT_EQ((std::vector<int>(area, area + 6)), (std::vector<int>{0, 0, 0, 0, 0, 0}));
}

TEST_F(GpuPortsTest, VramBelongsToTheGpu)
{
    // 1024 x 512 pixels of two bytes each.
    EXPECT_EQ(gpu_get_vram_bytes(), 1048576u);
    EXPECT_EQ(static_cast<void*>(gpu_get_vram()), static_cast<void*>(gpu_get_vram_ptr()));
    px(1023, 511) = 0x1234;
    EXPECT_EQ(gpu_vram_peek(1023, 511), 0x1234);
    // Coordinates outside VRAM read as 0 instead of wrapping to the other side.
    EXPECT_EQ(gpu_vram_peek(1024, 0), 0);
    EXPECT_EQ(gpu_vram_peek(0, 512), 0);
    use_mock();
    EXPECT_EQ(gpu_vram_peek(7, 3), 3007);  // the active backend's view
}

TEST_F(GpuPortsTest, GpureadStreamsTwoPixelsPerReadAndLatchesTheLast)
{
    for (int i = 0; i < 3; ++i)
        px(100 + i, 50) = uint16_t(0x1000 + i);
    start_read(100, 50, 3, 1);
    EXPECT_NE(gpu_read_gpustat() & (1u << 27), 0u);
    // The first pixel goes into the low half of the word. With three pixels, the second word has
    // only one left and its high half is 0.
    EXPECT_EQ(gpu_read_gpuread(), 0x10011000u);
    EXPECT_EQ(gpu_read_gpuread(), 0x00001002u);
    EXPECT_EQ(gpu_read_gpustat() & (1u << 27), 0u);
    EXPECT_EQ(gpu_read_gpuread(), 0x00001002u);
    // The second argument of each logged word is 1 only on the last word of the transfer.
    EXPECT_EQ(joined(), "c0(0x10011000,0);c0(0x00001002,1);");  // the repeat is not a transfer word

    // The rectangle wraps at the right and bottom edges of VRAM.
    px(1023, 511) = 0xA;
    px(0, 511) = 0xB;
    px(1023, 0) = 0xC;
    px(0, 0) = 0xD;
    start_read(1023, 511, 2, 2);
    // Each coordinate wraps on its own: the first row reads (1023,511) then (0,511), the second
    // (1023,0) then (0,0).
    EXPECT_EQ(gpu_read_gpuread(), 0x000B000Au);
    EXPECT_EQ(gpu_read_gpuread(), 0x000D000Cu);
    EXPECT_EQ(vram_read_active, 0);

    // Rows of odd width: pairs run across the row end.
    for (int i = 0; i < 3; ++i) {
        px(10 + i, 20) = uint16_t(0x20 + i);
        px(10 + i, 21) = uint16_t(0x30 + i);
    }
    start_read(10, 20, 3, 2);
    EXPECT_EQ(gpu_read_gpuread(), 0x00210020u);
    EXPECT_EQ(gpu_read_gpuread(), 0x00300022u);
    EXPECT_EQ(gpu_read_gpuread(), 0x00320031u);
    EXPECT_EQ(vram_read_active, 0);
}

void gp1_in_scratch_dir(const char* dir, uint32_t word)
{
    // Runs in the death test's child process, so the parent's working directory is untouched. The
    // crash file is written relative to the current directory. A failed chdir aborts, which ends
    // in a signal and cannot pass for the expected exit code 1.
    if (chdir(dir) != 0)
        std::abort();
    gpu_write_gp1(word);
}

TEST(GpuPortsDeathTest, UnknownGp1CommandsStopTheMachine)
{
    // mkdtemp writes the generated name into this array, so it cannot be a string literal.
    char dir[] = "/tmp/gpu_gp1_fatal_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    struct Case {
        uint32_t word;
        const char* message;
    };
    // The command number is the top byte with its upper two bits dropped, so 0xFF reports 0x3F and
    // 0x89 reports 0x09, while the word is printed whole. The messages are regular expressions,
    // hence the escaped parentheses. The last row must stay last, because the crash file is
    // compared with it below.
    const Case cases[] = {
        {0x09000000, "GPU GP1 unknown command 0x09 \\(word 0x09000000\\)"},
        {0x0F00ABCD, "GPU GP1 unknown command 0x0F \\(word 0x0F00ABCD\\)"},
        {0x20123456, "GPU GP1 unknown command 0x20 \\(word 0x20123456\\)"},
        {0xFF000001, "GPU GP1 unknown command 0x3F \\(word 0xFF000001\\)"},
        {0x89000000, "GPU GP1 unknown command 0x09 \\(word 0x89000000\\)"},
    };
    for (const Case& c : cases)
        EXPECT_EXIT(gp1_in_scratch_dir(dir, c.word), ::testing::ExitedWithCode(1),
                    std::string("FATAL: ") + c.message);
    // Every child writes the same file, and a single line from the last case shows that it is
    // replaced each time.
    std::ifstream crash(std::string(dir) + "/psx_crash.txt");
    std::string line;
    std::getline(crash, line);
    EXPECT_EQ(line, "GPU GP1 unknown command 0x09 (word 0x89000000)");
    // rmdir removes only empty directories, so the file has to go first.
    std::remove((std::string(dir) + "/psx_crash.txt").c_str());
    rmdir(dir);
}

// Polls GPUSTAT with the hook switch as given and exits 0 when the hook behaved as expected.
void poll_with_hook(const char* value, bool fires)
{
    // The variable is changed inside the death test's child, so one setting cannot carry over to
    // the next.
    if (value)
        setenv("PSX_POLLHACK_VBLANK", value, 1);
    else
        unsetenv("PSX_POLLHACK_VBLANK");
    // The read count has to start from zero here, or the hook would not fall exactly on read 1000.
    gpu_reset_state(0);
    log().clear();
    for (int i = 0; i < 999; ++i)
        (void)gpu_read_gpustat();
    bool ok = log().empty() && g_pollhack_vblank_count == 0;
    // Read 1000. The counter returns to zero whether or not the hook is on, and when it fires, the
    // word returned by this same read already shows the toggled field bit.
    const uint32_t status = gpu_read_gpustat();
    ok = ok && gpustat_poll_count == 0;
    if (fires)
        ok = ok && joined() == "irq(0,0);" && g_pollhack_vblank_count == 1 && (status >> 31) == 1;
    else
        ok = ok && log().empty() && g_pollhack_vblank_count == 0 && (status >> 31) == 0;
    // Another full thousand reads bring the second vblank, which toggles the field back to 0.
    for (int i = 0; i < 1000; ++i)
        (void)gpu_read_gpustat();
    if (fires)
        ok = ok && g_pollhack_vblank_count == 2 && lcf == 0;
    // Leaves the child at once without running exit handlers. Code 3 marks a failed check, since
    // EXPECT_EXIT sees only the exit status and error output of the child.
    std::_Exit(ok ? 0 : 3);
}

TEST(GpuPortsDeathTest, PollHookRaisesVblankEveryThousandReadsOnlyWhenSwitchedOn)
{
    // The values 1 and 10 switch the hook on; an unset variable, 0 and a word such as yes leave it
    // off.
    EXPECT_EXIT(poll_with_hook("1", true), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(poll_with_hook("10", true), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(poll_with_hook(nullptr, false), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(poll_with_hook("0", false), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(poll_with_hook("yes", false), ::testing::ExitedWithCode(0), "");
}

}  // namespace
