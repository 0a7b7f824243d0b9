// Snapshot section: a restored decoder continues exactly as the original, damaged or hostile
// images are refused without changing anything, and the colour-decode age is carried over.
#include "mdec_test_util.h"

#include "psx/cycles.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace mdec_test;

namespace {

using Bytes = std::vector<uint8_t>;

// These are byte offsets into the image. The two 64-byte quantisation tables lie at 68 and 132, so
// the scale table's 64 two-byte entries start at 196 and end at 324, where the received count
// begins.
constexpr uint32_t kOffVersion = 0, kOffExpected = 8, kOffReadPos = 16 + 8 * 4, kOffFlags = 60, kOffScale = 196;
// The head ends after the eight-byte age, 332 + 8 = 340. Two bytes for each received halfword and
// one for each output byte come on top of it.
constexpr uint32_t kOffReceived = 324, kOffLength = 328, kOffAge = 332, kHead = 340;

// The size is asked for anew on each call because it changes with the buffered parameters and the
// output.
Bytes snapshot()
{
    Bytes b(mdec_snapshot_bytes());
    mdec_snapshot_write(b.data());
    return b;
}

// Stores the low byte first, whatever the host's byte order. The image must already reach off + 4,
// as nothing is resized here.
void put32(Bytes& b, uint32_t off, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[off + i] = uint8_t(v >> (8 * i));
}

// The casts go through uint64_t so that a negative age keeps its two's complement form: -1 becomes
// eight 0xFF bytes.
void put64(Bytes& b, uint32_t off, int64_t v)
{
    put32(b, off, uint32_t(uint64_t(v)));
    put32(b, off + 4, uint32_t(uint64_t(v) >> 32));
}

// Two macroblocks with a few AC coefficients per block: 48 halfwords.
std::vector<uint32_t> two_macroblocks()
{
    std::vector<uint16_t> h;
    for (int mb = 0; mb < 2; ++mb)
        for (int b = 0; b < 6; ++b) {
            // DC values run from -100 to 100 over the six blocks and are 7 higher in the second
            // macroblock, so no two blocks are equal and a decode resumed at the wrong block
            // shows.
            h.push_back(dc(40 * b - 100 + mb * 7, 3));
            h.push_back(ac(b, 60 - 20 * b));
            h.push_back(ac(1, -33));
            h.push_back(kEnd);
        }
    // Twelve blocks of four halfwords fill 24 words exactly, so pack adds no padding.
    return pack(h);
}

class MdecSnapshotTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock starts well above zero, and the two quantisation tables differ, so a restore
        // that swapped them would alter the decode.
        psx_cycle_count = 1'000'000;
        mdec_init();
        load_standard_scale();
        load_quant(3, 5);
    }
};

TEST_F(MdecSnapshotTest, RestoredMidParametersTheDecodeContinuesIdentically)
{
    const std::vector<uint32_t> words = two_macroblocks();
    mdec_write(kCtrl, 0x60000000);
    mdec_write(kData, decode_cmd(kDepth24, uint32_t(words.size())));
    // Five words are ten halfwords: two whole blocks and half of the third, so the image is taken
    // in the middle of a block.
    for (size_t i = 0; i < 5; ++i)
        mdec_write(kData, words[i]);
    const uint32_t status = mdec_read(kCtrl);
    const Bytes image = snapshot();
    ASSERT_EQ(image.size(), kHead + 10 * 2);

    for (size_t i = 5; i < words.size(); ++i)
        mdec_write(kData, words[i]);
    const Bytes original = read_output();
    ASSERT_EQ(original.size(), 2u * 768);

    // Initialising in between drops the first run's command and enables, so the status and the
    // pixels below have to come from the image.
    mdec_init();
    ASSERT_EQ(mdec_snapshot_read(image.data(), uint32_t(image.size())), 1);
    // Compared before any further word is written, since the next parameter would already change
    // the image.
    EXPECT_EQ(snapshot(), image);
    EXPECT_EQ(mdec_read(kCtrl), status);
    for (size_t i = 5; i < words.size(); ++i)
        mdec_write(kData, words[i]);
    EXPECT_EQ(read_output(), original);
}

TEST_F(MdecSnapshotTest, RestoredWithUnreadOutputTheRestReadsIdentically)
{
    const std::vector<uint32_t> words = two_macroblocks();
    mdec_write(kData, decode_cmd(kDepth15, uint32_t(words.size())));
    write_words(words);
    uint32_t head[100];
    ASSERT_EQ(mdec_dma_read_words(head, 100), 100u);
    const Bytes image = snapshot();
    const Bytes rest = read_output();
    // Two 15-bit macroblocks give 1024 bytes, and the 100 words read before the snapshot took 400
    // of them.
    ASSERT_EQ(rest.size(), 1024u - 400);
    const MdecDebugState done = state();

    mdec_init();
    ASSERT_EQ(mdec_snapshot_read(image.data(), uint32_t(image.size())), 1);
    EXPECT_EQ(state().output_pos, 400u);
    EXPECT_EQ(read_output(), rest);
    const MdecDebugState again = state();
    // The whole record is compared, counters included, so both copies are taken at the same point,
    // after the remaining output is read. state() clears the record before it is filled.
    EXPECT_EQ(std::memcmp(&done, &again, sizeof done), 0);
}

TEST_F(MdecSnapshotTest, DamagedImagesAreRefusedAndChangeNothing)
{
    const std::vector<uint32_t> words = two_macroblocks();
    mdec_write(kData, decode_cmd(kDepth24, uint32_t(words.size())));
    write_words(words);
    uint32_t sink[8];
    mdec_dma_read_words(sink, 8);
    const Bytes good = snapshot();
    // The image keeps all 1536 output bytes, although 32 of them are already read; the read
    // position tells how far the reader came.
    ASSERT_EQ(good.size(), kHead + 1536);
    EXPECT_EQ(mdec_snapshot_validate(good.data(), uint32_t(good.size())), 1);

    // Each entry starts from a fresh copy of the good image, which is idle with output waiting.
    // Several values sit just past a limit: scale bytes 00 10 make 4096 where 0x7FFF >> 3 gives at
    // most 4095, and FF EF make -4097 where the lowest is -4096.
    struct Damage {
        const char* name;
        void (*apply)(Bytes&);
    } damages[] = {
        {"short head", [](Bytes& b) { b.resize(kHead - 1); }},
        {"one byte short of the output", [](Bytes& b) { b.pop_back(); }},
        {"version 0", [](Bytes& b) { put32(b, kOffVersion, 0); }},
        {"version 3", [](Bytes& b) { put32(b, kOffVersion, 3); }},
        {"too many parameters", [](Bytes& b) { put32(b, kOffReceived, 0x400001); }},
        {"parameters beyond the image", [](Bytes& b) { put32(b, kOffReceived, 1); }},
        {"output too long", [](Bytes& b) { put32(b, kOffLength, 0x800001); }},
        {"read position past the output", [](Bytes& b) { put32(b, kOffReadPos, 1540); }},
        {"expected count no command asks for", [](Bytes& b) { put32(b, kOffExpected, 0x20000); }},
        {"scale entry out of range", [](Bytes& b) { b[kOffScale + 10] = 0x00, b[kOffScale + 11] = 0x10; }},
        {"negative scale entry out of range", [](Bytes& b) { b[kOffScale] = 0xFF, b[kOffScale + 1] = 0xEF; }},
        {"depth beyond 3", [](Bytes& b) { b[kOffFlags + 2] = 4; }},
        {"flag byte beyond 1", [](Bytes& b) { b[kOffFlags + 1] = 2; }},
        {"busy with every parameter in", [](Bytes& b) { b[kOffFlags + 4] = 1; }},
        {"idle with parameters expected", [](Bytes& b) { put32(b, kOffExpected, 8); }},
    };
    // The decoder still holds the state the good image came from, so even a partly applied bad
    // image would show against this copy.
    const Bytes before = snapshot();
    for (const Damage& d : damages) {
        Bytes bad = good;
        d.apply(bad);
        EXPECT_EQ(mdec_snapshot_validate(bad.data(), uint32_t(bad.size())), 0) << d.name;
        EXPECT_EQ(mdec_snapshot_read(bad.data(), uint32_t(bad.size())), 0) << d.name;
        EXPECT_EQ(snapshot(), before) << d.name;
    }
    // The size of 400 exceeds the head, so a length check alone would not refuse the null pointer.
    EXPECT_EQ(mdec_snapshot_validate(nullptr, 400), 0);
    EXPECT_EQ(mdec_snapshot_read(nullptr, 400), 0);

    // Version 1 images have the same layout; extra trailing bytes are allowed.
    Bytes v1 = good;
    put32(v1, kOffVersion, 1);
    v1.push_back(0);
    EXPECT_EQ(mdec_snapshot_validate(v1.data(), uint32_t(v1.size())), 1);
}

TEST_F(MdecSnapshotTest, ColourDecodeAgeIsCarriedRelativeToTheClock)
{
    decode(kDepth15, {dc(0), kEnd, dc(0), kEnd, dc(0), kEnd, dc(0), kEnd, dc(0), kEnd, dc(0), kEnd});
    read_output();
    psx_cycle_count += 4321;
    Bytes probe = snapshot();
    EXPECT_EQ(probe[kOffAge] | probe[kOffAge + 1] << 8, 4321);

    // The restored cycle is now - age. An age equal to the clock gives cycle 0, which is a valid
    // decode time, while one cycle more would fall before zero and counts as none.
    struct Row {
        uint32_t version;
        int64_t age;
        uint64_t now;
        int64_t last;  // expected last colour decode cycle
    } rows[] = {
        {2, 4321, 2'000'000, 2'000'000 - 4321},
        {2, -1, 2'000'000, MDEC_NO_COLOR_DECODE},
        {1, 1000, 2'000'000, MDEC_NO_COLOR_DECODE},  // version 1's "none"
        {2, 1000, 2'000'000, 2'000'000 - 1000},
        {1, 999, 2'000'000, 2'000'000 - 999},
        {2, 2'000'001, 2'000'000, MDEC_NO_COLOR_DECODE},  // older than the clock
        {2, 2'000'000, 2'000'000, 0},
    };
    for (const Row& r : rows) {
        put32(probe, kOffVersion, r.version);
        put64(probe, kOffAge, r.age);
        // The clock must be set before the restore, which turns the age back into a cycle with it.
        psx_cycle_count = r.now;
        ASSERT_EQ(mdec_snapshot_read(probe.data(), uint32_t(probe.size())), 1);
        EXPECT_EQ(mdec_last_color_decode_cycle, r.last) << r.version << " " << r.age;
    }
}

TEST_F(MdecSnapshotTest, LastPartialWordReadsZeroBeyondTheOutput)
{
    Bytes image = snapshot();
    const uint8_t out[6] = {1, 2, 3, 4, 5, 6};
    // Six bytes are a word and a half. The second read takes bytes 5 and 6, fills the upper half
    // with zero and is not counted as an underflow.
    image.insert(image.end(), out, out + 6);
    put32(image, kOffLength, 6);
    ASSERT_EQ(mdec_snapshot_read(image.data(), uint32_t(image.size())), 1);
    EXPECT_EQ(mdec_read(kData), 0x04030201u);
    EXPECT_EQ(mdec_read(kCtrl) >> 31, 0u);
    EXPECT_EQ(mdec_read(kData), 0x00000605u);
    EXPECT_EQ(mdec_read(kCtrl) >> 31, 1u);
    EXPECT_EQ(state().output_size, 0u);
    EXPECT_EQ(state().dma_read_underflows, 0u);
}

}  // namespace
