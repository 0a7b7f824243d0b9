// The GPU snapshot block (layout, round trips, mid-transfer continuity, damaged blocks), the
// render-pass checkpoint with its state hash, and the cosimulation dump.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gpu_state.h"
#include "psx/gpu.h"
#include "psx/gpu_snapshot.h"
#include "psx/gpu_widescreen.h"
#include "psx/gr_backend.h"
#include "psx/interrupts.h"

// The test scribbles on presentation state while the wide target is re-synced, to show which
// registered regions the checkpoint copies back a second time.
namespace {
// Optional targets for the wrapper below. Null entries are skipped, so the wrapper is a plain
// forward until a test fills them in. TearDown clears both, so one test's targets are not
// overwritten during the next.
uint32_t* g_sync_scribble[2] = {};
}
extern "C" void __real_ws_nw_sync_target(void);
// The names follow the GNU linker's --wrap option: calls to ws_nw_sync_target from other objects
// land here, and __real_ reaches the wrapped function. C linkage keeps the names unmangled, which
// the option relies on.
extern "C" void __wrap_ws_nw_sync_target(void)
{
    for (uint32_t* p : g_sync_scribble)
        if (p)
            *p = 0xDEADBEEF;
    // The scribble must come before the real sync. A target that holds its proper value once the
    // restore is over was therefore written again after this call began.
    __real_ws_nw_sync_target();
}

namespace {

using Block = std::array<uint8_t, 288>;

// Serialises the live GPU globals. The array starts zeroed, so a byte the writer skipped would
// compare as 0 and whole blocks can be compared with ==.
Block write_block()
{
    Block b{};
    gpu_snapshot_write(b.data());
    return b;
}

// Building the value from bytes makes the check independent of host byte order and alignment; some
// fields sit at offsets such as 226. The casts come before the shifts because a byte shifted by 24
// as a plain int can reach the sign bit. Bytes FB FF FF FF give 0xFFFFFFFB.
uint32_t le32(const Block& b, size_t off)
{
    return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 | uint32_t(b[off + 3]) << 24;
}
uint16_t le16(const Block& b, size_t off) { return uint16_t(b[off] | b[off + 1] << 8); }
// Inverse of le32. Use put16 for two-byte fields: a four-byte write at 248 would also overwrite
// the upload height at 250.
void put32(Block& b, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[off + size_t(i)] = uint8_t(v >> (8 * i));
}
void put16(Block& b, size_t off, uint16_t v)
{
    b[off] = uint8_t(v);
    b[off + 1] = uint8_t(v >> 8);
}

// The GPU state lives in process-wide globals, so both ends of a test reset it. A test that leaves
// a transfer or a checkpoint open does not leak into the next one.
class GpuSnapshotTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gr_set_backend(GR_KIND_SOFTWARE);
        gpu_init();
    }
    void TearDown() override
    {
        g_sync_scribble[0] = g_sync_scribble[1] = nullptr;
        gpu_pass_checkpoint_restore();  // drop a checkpoint a test left behind
        // Has to follow the restore above, which writes saved values back into the globals; the
        // other way round, the next test could inherit them.
        gpu_init();
    }
};

// A GPU state the machine can reach, drawn at random: the round trip must hold for all of them.
void random_valid_state(std::mt19937& rng)
{
    // Yields 0 to n - 1. The standard fixes the mt19937 sequence and the draws are made one
    // statement at a time, so a given seed gives the same states on each run. Adding or moving a
    // draw changes the states after it.
    auto r = [&rng](uint32_t n) { return uint32_t(rng() % n); };
    texpage_x = int(r(16));
    texpage_y = int(r(2));
    semi_transparency = int(r(4));
    texpage_colors = int(r(4));
    dither_enabled = int(r(2));
    draw_to_display = int(r(2));
    texture_disable = int(r(2));
    texture_window_value = r(0x100000);
    set_mask_bit = int(r(2));
    check_mask_bit = int(r(2));
    interlace_field = int(r(2));
    reverse_flag = int(r(2));
    draw_area_left = int(r(1024));
    draw_area_top = int(r(1024));
    draw_area_right = int(r(1024));
    draw_area_bottom = int(r(1024));
    // Gives -1024 to 1023, the range of a signed 11-bit offset. The damage table has 5000 refused
    // here.
    draw_offset_x = int(r(2048)) - 1024;
    draw_offset_y = int(r(2048)) - 1024;
    hres1 = int(r(4));
    hres2 = int(r(2));
    vres = int(r(2));
    video_mode = int(r(2));
    display_depth = int(r(2));
    vertical_interlace = int(r(2));
    display_disabled = int(r(2));
    irq1_flag = int(r(2));
    dma_direction = int(r(4));
    lcf = int(r(2));
    display_area_x = int(r(1024));
    display_area_y = int(r(512));
    h_display_x1 = int(r(4096));
    h_display_x2 = int(r(4096));
    v_display_y1 = int(r(1024));
    v_display_y2 = int(r(1024));
    gpuread_latch = uint32_t(rng());
    for (uint32_t& w : gp0_cmd_buf)
        w = uint32_t(rng());
    // About one draw in four forces all ones, a value that a random word would practically never
    // hit by itself.
    gp0_next_source_addr = r(4) ? uint32_t(rng()) : 0xFFFFFFFFu;
    gp0_cmd_source_addr = r(4) ? uint32_t(rng()) : 0xFFFFFFFFu;
    polyline_color = uint16_t(rng());
    polyline_prev_c = uint16_t(rng());
    polyline_prev_x = int32_t(r(0x10000)) - 0x8000 - 1024;
    polyline_prev_y = int32_t(r(4096)) - 2048;
    polyline_semi_trans = int(r(2));
    polyline_has_prev = int(r(4));
    gp0_state = int(r(5));
    gp0_words_needed = int(r(12)) + 1;
    // The count may equal the number needed here, but the GP0_PARAMS branch below draws both again
    // under a tighter rule.
    gp0_words_collected = int(r(uint32_t(gp0_words_needed) + 1));
    // While parameters are being gathered, 2 to 12 words are needed and at least one but not all
    // of them are in. With 5 needed, collected is 1 to 4. DamagedBlocksAreRefusedAndChangeNothing
    // shows 5 of 5, 0 of 1 and 13 of 14 being refused.
    if (gp0_state == GP0_PARAMS) {
        gp0_words_needed = int(r(11)) + 2;
        gp0_words_collected = int(r(uint32_t(gp0_words_needed) - 1)) + 1;
    }
    vram_write_x = uint16_t(r(1024));
    vram_write_y = uint16_t(r(512));
    vram_write_w = uint16_t(r(1024) + 1);
    vram_write_h = uint16_t(r(512) + 1);
    // Row and column are drawn after the size because they must stay below it: a height of 1
    // leaves row 0 as the sole choice.
    vram_write_row = uint16_t(r(vram_write_h));
    vram_write_col = uint16_t(r(vram_write_w));
    // Two pixels travel in one word and an odd total is rounded up, so 7 x 5 = 35 pixels take 18
    // words. The remaining count is then 1 to 18; 0 would make a block with an open upload
    // invalid.
    const uint32_t words = (uint32_t(vram_write_w) * vram_write_h + 1) / 2;
    vram_write_remaining = int(r(words) + 1);
    vram_read_active = int(r(2));
    vram_read_x = uint16_t(r(1024));
    vram_read_y = uint16_t(r(512));
    vram_read_w = uint16_t(r(1024) + 1);
    vram_read_h = uint16_t(r(512) + 1);
    vram_read_col = uint16_t(r(vram_read_w));
    vram_read_row = uint16_t(r(vram_read_h));
    // 1024 is a legal right edge, so the range has 1025 values; 1025 itself is refused by the
    // reader.
    s_d24_upload_x1 = int(r(1025));
    // The hold count is limited to one byte because it shares its snapshot word with the skip flag
    // and a marker bit.
    s_d24_present_hold = int(r(256));
    s_d24_present_skip = int(r(2));
    s_d24_prev_disp_h = int(r(1024));
}

// Pins the byte layout by giving chosen fields recognisable values and looking for them at fixed
// offsets. A round trip alone would not notice two fields trading places in both the writer and
// the reader.
TEST_F(GpuSnapshotTest, FieldsSitAtTheirOffsetsLittleEndian)
{
    EXPECT_EQ(gpu_snapshot_bytes(), 288u);
    EXPECT_EQ(gpu_cosim_snapshot_bytes(), 288u);
    texpage_x = 9;
    texture_window_value = 0xABCDE;
    draw_offset_x = -5;
    draw_offset_y = 1023;
    display_area_y = 0x1FF;
    gpuread_latch = 0x11223344;
    gp0_state = GP0_CPU_TO_VRAM;
    gp0_cmd_buf[0] = 0xA0000000;
    gp0_cmd_buf[15] = 0x89ABCDEF;
    gp0_cmd_source_addr = 0xFFFFFFFF;
    polyline_color = 0x7C1F;
    polyline_prev_x = -300;
    polyline_prev_y = 77;
    polyline_prev_c = 0x03E0;
    polyline_has_prev = 3;
    vram_write_x = 1020;
    vram_write_row = 6;
    vram_write_remaining = 0x12345;
    vram_read_row = 511;
    s_d24_upload_x1 = 640;
    s_d24_present_hold = 2;
    s_d24_present_skip = 1;
    s_d24_prev_disp_h = 480;
    const Block b = write_block();
    EXPECT_EQ(le32(b, 0), 9u);
    EXPECT_EQ(le32(b, 28), 0xABCDEu);
    EXPECT_EQ(le32(b, 64), 0xFFFFFFFBu);
    EXPECT_EQ(le32(b, 68), 1023u);
    EXPECT_EQ(le32(b, 116), 0x1FFu);
    EXPECT_EQ(le32(b, 136), 0x11223344u);
    EXPECT_EQ(le32(b, 140), 2u);
    EXPECT_EQ(le32(b, 144), 0xA0000000u);
    // The command buffer starts at 144 with four bytes a word, so word 15 is at 144 + 15 * 4 =
    // 204.
    EXPECT_EQ(le32(b, 204), 0x89ABCDEFu);
    EXPECT_EQ(le32(b, 220), 0xFFFFFFFFu);
    EXPECT_EQ(le16(b, 224), 0x7C1Fu);
    // The polyline fields are packed without padding: a two-byte colour at 224, x at 226, y at 230
    // and the previous colour at 234. A struct copied whole with natural alignment would not
    // match.
    EXPECT_EQ(le32(b, 226), uint32_t(-300));
    EXPECT_EQ(le32(b, 230), 77u);
    EXPECT_EQ(le16(b, 234), 0x03E0u);
    EXPECT_EQ(le32(b, 240), 3u);
    EXPECT_EQ(le16(b, 244), 1020u);
    EXPECT_EQ(le16(b, 254), 6u);
    EXPECT_EQ(le32(b, 256), 0x12345u);
    EXPECT_EQ(le16(b, 274), 511u);
    EXPECT_EQ(le32(b, 276), 640u);
    // 0x302 is hold 2 in the low byte, skip 1 in bit 8, and bit 9, which marks the skip bit as
    // explicit. PresentWordDecodesBothEncodings covers the reading side.
    EXPECT_EQ(le32(b, 280), 0x302u);
    EXPECT_EQ(le32(b, 284), 480u);
    Block cosim{};
    EXPECT_EQ(gpu_cosim_snapshot_write(cosim.data()), 1);
    // The cosimulation writer has to produce the same bytes as the snapshot writer, not merely the
    // same size.
    EXPECT_EQ(cosim, b);
}

TEST_F(GpuSnapshotTest, RandomValidStatesRoundTripBitForBit)
{
    std::mt19937 rng(0x5EED);
    for (int i = 0; i < 500; ++i) {
        random_valid_state(rng);
        const Block saved = write_block();
        // Without this reset the globals would still hold the drawn state, and a field the reader
        // forgot would pass unnoticed. A field missing from the block altogether is not caught
        // here.
        gpu_init();
        ASSERT_EQ(gpu_snapshot_read(saved.data(), uint32_t(saved.size())), 1) << "state " << i;
        ASSERT_EQ(write_block(), saved) << "state " << i;
    }
}

TEST_F(GpuSnapshotTest, ReadRestoresTimingBackendAndResetsSceneBookkeeping)
{
    // The corner is packed as y in bits 10 and up and x in the low ten bits, so this is x 10, y
    // 12. The next write sets the opposite corner to 300, 200.
    gpu_write_gp0(0xE3000000 | (12 << 10) | 10);
    gpu_write_gp0(0xE4000000 | (200 << 10) | 300);
    gpu_write_gp1(0x08000008);  // PAL
    const Block saved = write_block();
    gpu_init();
    gpu_set_power_on_video_mode(0);
    // Set after the save, so the zeros expected below show that reading a block resets these
    // counters. The pass checkpoint behaves differently and brings its saved values back.
    ws_ovh_count = 7;
    ws_bdx.rects = 3;
    ASSERT_EQ(gpu_snapshot_read(saved.data(), 288), 1);
    EXPECT_EQ(psx_video_timing_is_pal(), 1);
    int x1 = -1, y1 = -1, x2 = -1, y2 = -1;
    // Asks the renderer backend, not the GPU globals, so it shows that the reader also passes the
    // drawing area on.
    gr_get_draw_area(&x1, &y1, &x2, &y2);
    EXPECT_EQ(x1, 10);
    EXPECT_EQ(y1, 12);
    EXPECT_EQ(x2, 300);
    EXPECT_EQ(y2, 200);
    EXPECT_EQ(ws_ovh_count, 0);
    EXPECT_EQ(ws_bdx.rects, 0);
}

TEST_F(GpuSnapshotTest, PresentWordDecodesBothEncodings)
{
    struct Case {
        uint32_t word;
        int hold, skip;
    };
    // The low byte is the hold count. With bit 9 set, bit 8 alone gives the skip flag, so 0x202 is
    // hold 2 without skip. With bit 9 clear, a non-zero hold implies skip: 2 reads as hold 2, skip
    // 1. Bit 8 sets skip as well, as 0x100 shows.
    for (const Case& c : {Case{2, 2, 1}, Case{0x202, 2, 0}, Case{0x300, 0, 1}, Case{0x100, 0, 1}, Case{0, 0, 0},
                          Case{0x3FF, 0xFF, 1}}) {
        gpu_init();
        Block b = write_block();
        put32(b, 280, c.word);
        ASSERT_EQ(gpu_snapshot_read(b.data(), 288), 1) << std::hex << c.word;
        EXPECT_EQ(s_d24_present_hold, c.hold) << std::hex << c.word;
        EXPECT_EQ(s_d24_present_skip, c.skip) << std::hex << c.word;
    }
}

// Streams count data words of a 2-pixel pattern that depends on the word index.
void stream_words(int first, int count)
{
    // Data depends on the index alone, so sending 0 to half and then the rest equals one unbroken
    // stream. Word 3 is 0x20031003, whose low half is the first pixel.
    for (int i = first; i < first + count; ++i)
        gpu_write_gp0(uint32_t(0x1000 + i) | uint32_t(0x2000 + i) << 16);
}

TEST_F(GpuSnapshotTest, UploadSnapshottedMidTransferFinishesIdentically)
{
    struct Case {
        int x, y, w, h;
    };
    // Even, odd-sized and wrapping past the right and bottom edges of VRAM.
    for (const Case& c : {Case{64, 32, 16, 8}, Case{100, 7, 7, 5}, Case{1020, 510, 9, 4}}) {
        gpu_init();
        // The 7 x 5 case has 35 pixels, hence 18 words with the last half-word as padding, and is
        // cut after 9. That is 18 pixels, so the cut falls in the middle of a row.
        const int words = (c.w * c.h + 1) / 2;
        const int half = words / 2;
        gpu_write_gp0(0xA0000000);
        gpu_write_gp0(uint32_t(c.y) << 16 | uint32_t(c.x));
        gpu_write_gp0(uint32_t(c.h) << 16 | uint32_t(c.w));
        stream_words(0, half);
        ASSERT_EQ(gp0_state, GP0_CPU_TO_VRAM);
        const Block mid = write_block();
        // The 288-byte block carries the transfer's progress but no pixels, so a resumable copy
        // needs VRAM saved beside it.
        const std::vector<uint8_t> mid_vram(gpu_get_vram(), gpu_get_vram() + gpu_get_vram_bytes());

        stream_words(half, words - half);
        // If the transfer still wanted a word, this command would be swallowed as pixel data and
        // the texture page state in the end block would differ.
        gpu_write_gp0(0xE1000123);  // the machine takes commands again
        const Block end = write_block();
        const std::vector<uint8_t> end_vram(gpu_get_vram(), gpu_get_vram() + gpu_get_vram_bytes());

        gpu_init();
        // VRAM goes back after gpu_init, so nothing the reset does to it can affect the
        // comparison.
        std::memcpy(gpu_get_vram(), mid_vram.data(), mid_vram.size());
        ASSERT_EQ(gpu_snapshot_read(mid.data(), 288), 1);
        stream_words(half, words - half);
        gpu_write_gp0(0xE1000123);
        EXPECT_EQ(write_block(), end) << c.x << "," << c.y;
        EXPECT_TRUE(std::memcmp(gpu_get_vram(), end_vram.data(), end_vram.size()) == 0) << c.x << "," << c.y;
    }
}

// A valid mid-transfer block for the damage table to start from.
Block mid_transfer_block()
{
    // Discards the live state, so a caller must set up its own state after calling this, as the
    // damage loop does.
    gpu_init();
    gpu_write_gp0(0xA0000000);
    gpu_write_gp0(0x00100020);
    gpu_write_gp0(0x00040008);  // 8 x 4: 16 words
    // Three of 16 words are in, which leaves 13 and keeps the position, size and remaining-count
    // checks relevant.
    stream_words(0, 3);
    return write_block();
}

TEST_F(GpuSnapshotTest, DamagedBlocksAreRefusedAndChangeNothing)
{
    // One field to overwrite in an otherwise valid block. The byte count selects put32 or put16,
    // and it has to match the field's width so that its neighbour stays intact.
    struct Damage {
        const char* what;
        size_t offset;
        int bytes;
        uint32_t value;
    };
    // Several rows use the first illegal value: column 8 of width 8, row 4 of height 4, 17 words
    // for a 16-word rectangle, x 1024. They would catch a comparison that is off by one.
    const Damage table[] = {
        {"words collected past the buffer", 208, 4, 200},
        {"words needed past the buffer", 212, 4, 40},
        {"unknown machine state", 140, 4, 9},
        {"negative machine state", 140, 4, 0xFFFFFFFF},
        {"upload width 0", 248, 2, 0},
        {"upload width beyond VRAM", 248, 2, 4000},
        {"upload height beyond VRAM", 250, 2, 600},
        {"upload column past the width", 252, 2, 8},
        {"upload row past the height", 254, 2, 4},
        {"upload with nothing remaining", 256, 4, 0},
        {"upload with more words than its rectangle", 256, 4, 17},
        {"negative remaining words", 256, 4, 0xFFFFFFFF},
        {"upload x beyond VRAM", 244, 2, 1024},
        {"polyline step unknown", 240, 4, 7},
        {"polyline end far outside", 226, 4, 0x80000000},
        {"draw offset outside 11 bits", 64, 4, 5000},
        {"draw area beyond 10 bits", 56, 4, 1024},
        {"texture page x beyond 4 bits", 0, 4, 16},
        {"read active flag not 0 or 1", 260, 4, 2},
        {"present word with unknown bits", 280, 4, 0x400},
        {"24-bit upload edge beyond VRAM", 276, 4, 1025},
    };
    for (const Damage& d : table) {
        Block bad = mid_transfer_block();
        if (d.bytes == 4)
            put32(bad, d.offset, d.value);
        else
            put16(bad, d.offset, uint16_t(d.value));
        // A different, valid live state that the refusal must leave alone.
        gpu_init();
        gpu_write_gp0(0xE5000000 | (3u << 11) | 5u);
        // A partly collected command makes the machine state, the counters and the buffer differ
        // from those in the bad block, so a reader that copied fields before finishing its checks
        // would be noticed.
        gpu_write_gp0(0x28000000);  // a command half collected
        gpu_write_gp0(0x00000000);
        const Block before = write_block();
        EXPECT_EQ(gpu_snapshot_read(bad.data(), 288), 0) << d.what;
        EXPECT_EQ(write_block(), before) << d.what;
        // The machine still works on its own state.
        for (int i = 0; i < 20; ++i)
            gpu_write_gp0(0);
    }
    // Cross-field damage: a half-collected command whose counts disagree, and an active read-back
    // with an empty rectangle.
    const Block good = mid_transfer_block();
    Block params = good;
    put32(params, 140, GP0_PARAMS);
    // 5 of 5 is impossible while parameters are still awaited, since nothing is left to wait for.
    // 0 of 1 below is impossible too, because the command word itself counts as collected.
    put32(params, 208, 5);
    put32(params, 212, 5);
    EXPECT_EQ(gpu_snapshot_read(params.data(), 288), 0);
    put32(params, 212, 1);
    put32(params, 208, 0);
    EXPECT_EQ(gpu_snapshot_read(params.data(), 288), 0);
    put32(params, 212, 14);  // longer than any command
    put32(params, 208, 13);
    EXPECT_EQ(gpu_snapshot_read(params.data(), 288), 0);
    Block reading = good;
    // Offset 268 is the read-back width. The flag and the zero width are set together so that the
    // block claims a running read with no pixels in it.
    put32(reading, 260, 1);
    put16(reading, 268, 0);
    EXPECT_EQ(gpu_snapshot_read(reading.data(), 288), 0);
    // A sound block is still taken after all the refusals.
    EXPECT_EQ(gpu_snapshot_read(good.data(), 288), 1);
    EXPECT_EQ(write_block(), good);
}

TEST_F(GpuSnapshotTest, WrongSizesAreRefused)
{
    // Makes the saved block differ from the reset state, so a read that was wrongly accepted would
    // change the live block.
    gpu_write_gp0(0xE5000000 | 9u);
    const Block before = write_block();
    gpu_init();
    const Block reset = write_block();
    std::vector<uint8_t> big(before.begin(), before.end());
    // One spare byte keeps the buffer large enough for the 289-byte claim, so the call is refused
    // for its size and not by an overrun.
    big.push_back(0);
    EXPECT_EQ(gpu_snapshot_read(big.data(), 287), 0);
    EXPECT_EQ(gpu_snapshot_read(big.data(), 289), 0);
    EXPECT_EQ(gpu_snapshot_read(nullptr, 288), 0);
    EXPECT_EQ(write_block(), reset);
}

TEST_F(GpuSnapshotTest, CheckpointRestoresBlockFrameValuesAndRegisteredStateOnce)
{
    // Registration hands over raw addresses and the test does not withdraw them, so these objects
    // need static lifetime: a later checkpoint may still copy through the pointers. It also lets
    // the capture-free lambda below read used_words.
    static uint32_t table[64];
    static uint32_t sync_touched, sync_untouched;
    static uint32_t used_words = 4;
    // The callback reports the bytes in use, here 4 * 4 = 16 of 256, and the third argument asks
    // for a second copy after the wide target is synced.
    ASSERT_EQ(gpu_pass_register_state(table, sizeof table, 0, [] { return size_t(used_words) * 4; }), 1);
    ASSERT_EQ(gpu_pass_register_state(&sync_touched, sizeof sync_touched, 1, nullptr), 1);
    ASSERT_EQ(gpu_pass_register_state(&sync_untouched, sizeof sync_untouched, 0, nullptr), 1);
    EXPECT_EQ(gpu_pass_register_state(nullptr, 4, 0, nullptr), 0);

    gpu_write_gp0(0xE3000000 | (4 << 10) | 8);
    gpu_write_gp0(0xE4000000 | (239 << 10) | 319);
    // -16 masked to 11 bits is 0x7F0, the two's complement form the command carries.
    gpu_write_gp0(0xE5000000 | (uint32_t(-16 & 0x7FF) << 11) | 32u);
    gpu_write_gp0(0xE2012345);
    gpu_write_gp0(0xE6000001);
    for (int i = 0; i < 5; ++i)
        gpu_read_gpustat();
    for (int i = 0; i < 64; ++i)
        table[i] = uint32_t(i);
    sync_touched = 1;
    sync_untouched = 2;
    ws_ovh_count = 3;
    ws_bdx.rects = 4;
    const uint64_t hash = gpu_pass_state_hash();
    const Block block = write_block();
    // Kept separately because this statistic is a per-frame value and the comparison of blocks
    // does not check it by name.
    const int32_t doff_cnt = g_doff_cnt_this;
    ASSERT_EQ(gpu_pass_checkpoint_save(), 1);

    // The extra pass: a new environment, drawing, a half-collected command, scene changes.
    gpu_write_gp0(0xE3000000);
    gpu_write_gp0(0xE5000000 | 100u);
    gpu_write_gp0(0xE6000002);
    gpu_write_gp0(0x02FF0000);
    gpu_write_gp0(0x00000000);
    gpu_write_gp0(0x00100010);
    gpu_write_gp0(0x38000000);
    gpu_read_gpustat();
    for (uint32_t& w : table)
        w = 0xFFFFFFFF;
    sync_touched = sync_untouched = 9;
    ws_ovh_count = 30;
    ws_bdx.rects = 40;
    // Confirms that the changes reach the hash; otherwise the equality after the restore would
    // prove nothing.
    ASSERT_NE(gpu_pass_state_hash(), hash);

    g_sync_scribble[0] = &sync_touched;
    g_sync_scribble[1] = &sync_untouched;
    // Regions are copied back, the wide target is synced, then flagged regions are copied again.
    // sync_touched goes 9, 1, 0xDEADBEEF, 1, while sync_untouched stops at 0xDEADBEEF.
    gpu_pass_checkpoint_restore();
    g_sync_scribble[0] = g_sync_scribble[1] = nullptr;
    EXPECT_EQ(gpu_pass_state_hash(), hash);
    EXPECT_EQ(write_block(), block);
    EXPECT_EQ(g_doff_cnt_this, doff_cnt);
    EXPECT_EQ(ws_ovh_count, 3);
    EXPECT_EQ(ws_bdx.rects, 4);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(table[i], i < 4 ? uint32_t(i) : 0xFFFFFFFFu) << i;  // only the words in use
    EXPECT_EQ(sync_touched, 1u);            // copied back after the re-sync
    EXPECT_EQ(sync_untouched, 0xDEADBEEFu);  // copied back only before it
    int x1 = -1, y1 = -1, x2 = -1, y2 = -1;
    gr_get_draw_area(&x1, &y1, &x2, &y2);
    EXPECT_EQ(x1, 8);
    EXPECT_EQ(y2, 239);

    // Restored at most once.
    gpu_write_gp0(0xE5000000 | 7u);
    const Block later = write_block();
    gpu_pass_checkpoint_restore();
    EXPECT_EQ(write_block(), later);
}

TEST_F(GpuSnapshotTest, StateHashCoversThePollCount)
{
    const uint64_t a = gpu_pass_state_hash();
    EXPECT_EQ(gpu_pass_state_hash(), a);
    gpu_read_gpustat();
    const uint64_t b = gpu_pass_state_hash();
    EXPECT_NE(a, b);
    // Clearing the counter brings the first hash back, so the status read changed no other hashed
    // value.
    gpustat_poll_count = 0;
    EXPECT_EQ(gpu_pass_state_hash(), a);
    gpu_write_gp0(0xE1000001);
    EXPECT_NE(gpu_pass_state_hash(), a);
}

TEST_F(GpuSnapshotTest, CosimDumpNamesEveryFieldAndCutsAtTheBufferEnd)
{
    draw_offset_x = -2;
    gp0_cmd_buf[3] = 0xBEEF;
    vram_read_row = 0x1AB;
    char big[4096];
    const int n = gpu_cosim_dump(big, sizeof big);
    ASSERT_GT(n, 0);
    EXPECT_EQ(size_t(n), std::strlen(big));
    EXPECT_EQ(big[n - 1], '\n');
    // The dump is a run of name and value pairs separated by white space, so stream extraction can
    // take it apart.
    std::istringstream in(big);
    std::vector<std::pair<std::string, std::string>> items;
    std::string name, value;
    while (in >> name >> value)
        items.emplace_back(name, value);
    ASSERT_EQ(items.size(), 76u);  // 60 fields and the 16 command words
    EXPECT_EQ(items.front().first, "texpage_x");
    EXPECT_EQ(items.back(), (std::pair<std::string, std::string>{"vram_read_row", "1ab"}));
    std::map<std::string, std::string> by_name(items.begin(), items.end());
    EXPECT_EQ(by_name["draw_offset_x"], "fffffffe");
    // Command words are padded to eight hex digits, while other fields are printed without
    // padding, as "1ab" and "0" show. Negative values appear as their 32-bit pattern.
    EXPECT_EQ(by_name["gp0_cmd_buf3"], "0000beef");
    EXPECT_EQ(by_name["gp0_cmd_source_addr"], "ffffffff");
    EXPECT_EQ(by_name["polyline_prev_x"], "0");
    // The 24-bit upload edge is part of the binary block but is left out of the text dump, so the
    // two do not list the same fields.
    EXPECT_EQ(by_name.count("s_d24_upload_x1"), 0u);

    char small[10];
    std::memset(small, 'x', sizeof small);
    // Ten bytes hold nine characters and the terminator. The result counts what was written, not
    // what the full dump would have needed.
    EXPECT_EQ(gpu_cosim_dump(small, sizeof small), 9);
    EXPECT_STREQ(small, " texpage_");
    char tiny[2] = {'x', 'x'};
    // A one-byte buffer is left untouched, without even a terminator, so the caller must not read
    // it as a string.
    EXPECT_EQ(gpu_cosim_dump(tiny, 1), 0);
    EXPECT_EQ(tiny[0], 'x');
    EXPECT_EQ(gpu_cosim_dump(nullptr, 100), 0);
}

}  // namespace
