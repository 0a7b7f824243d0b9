// SPU and CD-audio snapshot images: the mid-note round trip, the clock remainder, private voices,
// damaged images (refused with nothing changed), and the part digests.
#include "spu_fixture.h"

#include "psx/hash.h"

#include <algorithm>
#include <functional>

namespace velmora::test {
namespace {

using spu::g_spu;

// Image layout: registers, 24 voice records, globals, clock remainder.
constexpr uint32_t kVoice0 = 512, kVoiceBytes = 114, kGlobals = 512 + 24 * 114, kRemainder = kGlobals + 64;
// A plain image ends with the clock remainder at kGlobals + 64 = 3312. With private voices their
// 24 records start at that same offset and the remainder moves behind them, to 3312 + 24 * 131 =
// 6456. A private record is 16 bytes of registers, a mode byte and then a voice record: 16 + 1 +
// 114 = 131.
constexpr uint32_t kPrivate0 = kGlobals + 64, kPrivateBytes = 131;
// Field offsets inside a voice record.
enum : uint32_t {
    // The record is packed: four-byte fields sit at odd offsets such as 97 and 101 follows
    // directly, so fields are reached bytewise through put and get, not by casting to a struct.
    // These numbers repeat the layout the snapshot writer uses and have to move together with it.
    kVfActive = 0, kVfBlock = 4, kVfLoop = 8, kVfBank = 12, kVfBankNext = 16, kVfDecoded = 20,
    kVfPosition = 82, kVfPitchCounter = 86, kVfEnvLevel = 95, kVfEnvCounter = 97, kVfEnvPhase = 101,
    kVfSweepLCounter = 104, kVfSweepRCounter = 110,
};
// Field offsets inside the globals.
enum : uint32_t {
    kGfTransfer = 0, kGfKeyOns = 4, kGfIrqFlag = 20, kGfNoiseTimer = 23, kGfRevCur = 27, kGfRevPhase = 31,
    kGfHoldL = 32, kGfOutR = 44, kGfCapture = 48, kGfMainRCounter = 60,
};

// Valid for voices 0 to 23. Voice 5, for example, starts at 512 + 5 * 114 = 1082. Private voices
// are not reached this way, since their records start at kPrivate0 and have a different stride.
uint32_t voice_at(int v) { return kVoice0 + kVoiceBytes * uint32_t(v); }

void put(std::vector<uint8_t>& img, uint32_t at, uint32_t value, uint32_t bytes)
{
    // Writes the low byte first, whatever the host's byte order: 0x80000 in four bytes becomes 00
    // 00 08 00. The checked at() makes a wrong offset throw instead of damaging memory beside the
    // image.
    for (uint32_t i = 0; i < bytes; ++i)
        img.at(at + i) = uint8_t(value >> (8 * i));
}

uint32_t get(const std::vector<uint8_t>& img, uint32_t at, uint32_t bytes)
{
    // Collects little-endian bytes without sign extension, so a negative field comes back as its
    // two's complement pattern in the low bits.
    uint32_t v = 0;
    for (uint32_t i = 0; i < bytes; ++i)
        v |= uint32_t(img.at(at + i)) << (8 * i);
    return v;
}

// The size is asked for at call time because switching private voices on makes the image longer.
// Taking an image is not passive: the write first runs the SPU up to psx_cycle_count, which can
// queue output frames.
std::vector<uint8_t> spu_image()
{
    std::vector<uint8_t> img(spu_snapshot_bytes());
    spu_snapshot_write(img.data());
    return img;
}

// The length follows the ring's content: a four-byte count, then four bytes for each queued stereo
// frame.
std::vector<uint8_t> cd_image()
{
    std::vector<uint8_t> img(spu_cd_snapshot_bytes());
    spu_cd_snapshot_write(img.data());
    return img;
}

// A pointer does not convert to uint8_t, so these braces select the iterator-range constructor and
// copy the whole SPU RAM instead of building a two-element list.
std::vector<uint8_t> ram_copy() { return {spu_get_ram_ptr(), spu_get_ram_ptr() + SPU_RAM_BYTES}; }

// The tests compare separate runs byte for byte, so workload and carry_on have to be
// deterministic: fixed data, fixed register writes and fixed cycle steps. workload leaves the
// clock on a frame boundary with no output queued, and the expected remainders of 500 and 123
// cycles further down depend on that.
class SpuSnapshotTest : public SpuTest {
protected:
    // Twelve voices mid-note over a looping sample, a noise voice, volume sweeps, a working reverb,
    // CD audio into the reverb and the capture buffers, stopped between two frames.
    static void workload()
    {
        spu_init();
        spu_catch_up();
        uint8_t* ram = spu_get_ram_ptr();
        for (uint32_t b = 0; b < 16; ++b) {
            uint8_t* blk = ram + 0x1000 + 16 * b;
            // The filter runs through 0 to 4 and the shift stays within 2 to 10, so the decoder
            // history of a stopped voice matters to what it plays next. Block 7, for example, gets
            // filter 2 and shift 9, header 0x29.
            blk[0] = uint8_t(((b % 5) << 4) | (2 + b % 9));
            // Block 0 marks the loop start and block 15 ends with repeat, so the voices keep
            // cycling through the 256 bytes at 0x1000 and none of them ends by itself.
            blk[1] = b == 15 ? 0x03 : (b == 0 ? 0x04 : 0x00);
            for (uint32_t i = 2; i < 16; ++i)
                blk[i] = uint8_t(b * 37 + i * 11);
        }
        for (int v = 0; v < 12; ++v) {
            // Every voice gets its own pitch, from 0x0600 (0.375 samples per frame) up to 0x27FD
            // (about 2.5) for voice 11. The voices therefore stop at different positions and
            // fractions within their blocks.
            setup_voice(v, uint16_t(0x0600 + 0x0317 * v), 0x1000, 0x1000);
            w(voice_reg(v, 4), uint16_t(0x3A00 + 0x35 * v));  // slower attacks: envelopes mid-ramp
        }
        w(voice_reg(4, 0), 0x8000 | 0x2020);  // decreasing exponential sweeps
        w(voice_reg(7, 1), 0x8000 | 0x0035);
        w(0x180, 0x3FFF);
        // The right main volume is a sweep rather than a fixed value, which gives the main sweep
        // state in the globals something to carry across a snapshot.
        w(0x182, 0x8000 | 0x1040);
        w(0x194, 1u << 9);  // voice 9 plays noise
        // Bits 1, 3, 5, 7, 9 and 11 send the odd voices, the noise voice among them, into the
        // reverb.
        w(0x198, 0x0AAA);
        w(0x1B0, 0x5000);
        w(0x1B2, 0x6000);
        // The start register counts in units of 8 bytes, so 0xE000 puts the reverb work area at
        // 0x70000, far above the sample at 0x1000 that it would otherwise overwrite.
        reverb_room(0xE000);
        // 9000 stereo frames are more than the frames played before the image is taken, so the CD
        // ring still holds data then. The round trip test checks this with its count above zero.
        std::vector<int16_t> cd(2 * 9000);
        for (size_t i = 0; i < cd.size(); ++i)
            cd[i] = int16_t(i * 977);
        spu_cd_audio_push(cd.data(), 9000);
        // Besides switching the SPU on, this sets noise shift 5 and step 2, the reverb master bit,
        // CD audio into the reverb and CD audio itself. It comes before the key-on, so the voices
        // start with all of these running.
        w(0x1AA, uint16_t(kSpucntOn | (5 << 10) | (2 << 8) | 0x80 | 0x04 | 0x01));
        key_on(0x0FFF);
        frames(2500);
        // Drops the 2500 frames made so far, so that comparisons begin at the stopping point.
        spu_output_flush();
    }

    // Ten thousand frames in uneven catch-ups, with a key-off and a CD push in the middle.
    static std::vector<int16_t> carry_on()
    {
        std::vector<int16_t> out;
        // The steps cut across frame boundaries on purpose. Starting with 500 cycles elapsed, the
        // first step gives 501 and no frame, the second reaches 1268, one frame with 500 left
        // over. The last step ends with 536 cycles, so a lost or doubled remainder would shift
        // frames.
        const uint64_t steps[] = {1, 767, 5 * 768 + 3, 3000 * 768 + 100, 700, 2048 * 768 + 1, 4900 * 768};
        for (const uint64_t s : steps) {
            psx_cycle_count += s;
            spu_catch_up();
            const std::vector<int16_t> got = pop_all();
            out.insert(out.end(), got.begin(), got.end());
            // 700 occurs once in the list and so marks the middle step. The catch-up has already
            // run, which puts the key-off of voices 0, 2, 4 and 6 and the three CD frames at the
            // same SPU frame in every run.
            if (s == 700) {
                key_off(0x0055);
                const int16_t more[6] = {1000, -1000, 2000, -2000, 3000, -3000};
                spu_cd_audio_push(more, 3);
            }
        }
        return out;
    }
    // This register holds voices 0 to 15; mask bits above 15 are cut off by the cast.
    static void key_off(uint32_t mask) { w(0x18C, uint16_t(mask)); }
};

// Three runs are compared: one never written, one written and continued, and one restored from the
// written image. Equal samples alone would not be enough, so the final SPU image, CD ring and, for
// the restored run, RAM are compared too.
TEST_F(SpuSnapshotTest, MidNoteRoundTripIsBitIdenticalAndWritingChangesNothing)
{
    // Reference: never written. Guest time stops 1234 frames and 500 cycles past the last catch-up.
    constexpr uint64_t kAhead = 1234 * SPU_CYCLES_PER_FRAME + 500;
    workload();
    psx_cycle_count += kAhead;
    // The first catch-up in here also plays the 1234 pending frames, so they stand at the front of
    // this reference.
    const std::vector<int16_t> never = carry_on();
    const std::vector<uint8_t> never_spu = spu_image(), never_cd = cd_image(), never_ram = ram_copy();

    // Written at that point (the write catches up first), then carried on.
    workload();
    psx_cycle_count += kAhead;
    const uint64_t at = psx_cycle_count;
    // The SPU image has to come first. Its write runs the 1234 pending frames, which consume CD
    // data and write reverb and capture data into RAM; copies taken before it would belong to an
    // earlier moment.
    const std::vector<uint8_t> img = spu_image(), cd = cd_image(), ram = ram_copy();
    ASSERT_EQ(img.size(), SPU_SNAPSHOT_BYTES);
    EXPECT_EQ(spu_output_available(), 1234u);
    // These are the frames that the write's catch-up produced. They are put in front of what
    // carry_on returns to match the reference, where carry_on played them itself.
    std::vector<int16_t> written = pop_all();
    const std::vector<int16_t> after = carry_on();
    written.insert(written.end(), after.begin(), after.end());
    EXPECT_EQ(written, never);
    EXPECT_EQ(spu_image(), never_spu);
    EXPECT_EQ(cd_image(), never_cd);

    // The image holds the state in its documented places.
    EXPECT_EQ(get(img, kRemainder, 4), 500u);
    // One for each voice in the 0x0FFF key-on.
    EXPECT_EQ(get(img, kGlobals + kGfKeyOns, 4), 12u);
    EXPECT_EQ(get(img, 0x1A2, 2), 0xE000u);  // register cells first
    EXPECT_EQ(get(img, voice_at(3) + kVfActive, 4), 1u);
    EXPECT_EQ(get(img, voice_at(12) + kVfActive, 4), 0u);
    EXPECT_GT(get(cd, 0, 4), 0u);

    // Restored into a fresh SPU with the RAM copied: the same frames and the same final state.
    spu_init();
    spu_catch_up();
    // The image does not contain the SPU RAM, so the sample, reverb area and capture buffers are
    // copied separately.
    std::memcpy(spu_get_ram_ptr(), ram.data(), SPU_RAM_BYTES);
    // The clock goes back before the read because the stored remainder is counted from the guest
    // time at the read. Changing it afterwards would count as elapsed cycles and move the next
    // frame.
    psx_cycle_count = at;
    // Cleared first, so the check below shows that the CD read itself set the flag.
    g_spu_cd_restored = 0;
    ASSERT_EQ(spu_snapshot_read(img.data(), uint32_t(img.size())), 1);
    ASSERT_EQ(spu_cd_snapshot_read(cd.data(), uint32_t(cd.size())), 1);
    EXPECT_EQ(g_spu_cd_restored, 1);
    // Nothing has elapsed since the read, so writing again has to give back the same bytes,
    // remainder included.
    EXPECT_EQ(spu_image(), img);
    const std::vector<int16_t> restored = carry_on();
    ASSERT_EQ(restored.size(), after.size());
    EXPECT_EQ(restored, after);
    EXPECT_EQ(spu_image(), never_spu);
    EXPECT_EQ(cd_image(), never_cd);
    EXPECT_TRUE(ram_copy() == never_ram);
}

// Finds the frame boundary from outside: one cycle before the expected point no frame may appear,
// and with one more cycle exactly one has to.
TEST_F(SpuSnapshotTest, ClockRemainderPlacesTheNextFrame)
{
    struct Case {
        const char* what;
        uint32_t size;
        uint32_t stored;
        uint32_t expect;  // cycles already elapsed towards the next frame
    };
    // A stored value is reduced modulo the 768 cycles of a frame, so 800 counts as 32. An image
    // that ends before the remainder is accepted as well and starts a full frame away from the
    // next one.
    const Case cases[] = {
        {"full image", SPU_SNAPSHOT_BYTES, 300, 300},
        {"stored remainder above a frame", SPU_SNAPSHOT_BYTES, 800, 32},
        {"image without the remainder", SPU_SNAPSHOT_BYTES - 4, 0, 0},
    };
    w(0x1AA, kSpucntOn);
    std::vector<uint8_t> img = spu_image();
    for (const Case& c : cases) {
        put(img, kRemainder, c.stored, 4);
        frames(3);  // something queued: a read empties the output ring
        ASSERT_EQ(spu_snapshot_read(img.data(), c.size), 1) << c.what;
        EXPECT_EQ(spu_output_available(), 0u) << c.what;
        // For a stored 300 this adds 768 - 300 - 1 = 467 cycles and reaches 767, one short of a
        // frame.
        psx_cycle_count += SPU_CYCLES_PER_FRAME - c.expect - 1;
        spu_catch_up();
        EXPECT_EQ(spu_output_available(), 0u) << c.what;
        psx_cycle_count += 1;
        spu_catch_up();
        EXPECT_EQ(spu_output_available(), 1u) << c.what;
        spu_output_flush();
    }
}

TEST_F(SpuSnapshotTest, PrivateVoicesTravelOnlyWhileEnabled)
{
    workload();
    // The private state is set directly in g_spu. Private voices follow the 24 normal ones in the
    // shared arrays, so private voice 4 is index 28 there but index 4 in private_modes and
    // private_regs.
    g_spu.private_enabled = true;
    g_spu.private_modes[4] = 2;
    g_spu.private_regs[4][2] = 0x1234;
    g_spu.voices[24 + 4].active = 1;
    g_spu.voices[24 + 4].bank = 7;
    g_spu.voices[24 + 4].env_level = 0x4321;
    g_spu.sweep_voice_env[24 + 4][1].level = -77;
    // 123 cycles are less than a frame, so the write's catch-up plays nothing and the values set
    // above reach the image unaltered, while the remainder still gets a value that can be
    // recognised.
    psx_cycle_count += 123;
    const std::vector<uint8_t> priv = spu_image();
    ASSERT_EQ(priv.size(), SPU_SNAPSHOT_PRIVATE_BYTES);
    const uint32_t p4 = kPrivate0 + 4 * kPrivateBytes;
    // Registers take two bytes each, so register 2 is at offset 4. The mode byte follows the eight
    // registers at 16, and the voice fields start at 17.
    EXPECT_EQ(get(priv, p4 + 4, 2), 0x1234u);
    EXPECT_EQ(get(priv, p4 + 16, 1), 2u);
    EXPECT_EQ(get(priv, p4 + 17 + kVfBank, 4), 7u);
    EXPECT_EQ(get(priv, p4 + 17 + kVfEnvLevel, 2), 0x4321u);
    EXPECT_EQ(get(priv, SPU_SNAPSHOT_PRIVATE_BYTES - 4, 4), 123u);  // the remainder comes last

    // An image without private voices turns them off and clears them.
    workload();
    const std::vector<uint8_t> plain = spu_image();
    // Dirties the private state after the plain image was taken, so the read has something to
    // clear.
    g_spu.private_enabled = true;
    g_spu.voices[24 + 4].active = 1;
    g_spu.private_modes[4] = 3;
    ASSERT_EQ(spu_snapshot_read(plain.data(), uint32_t(plain.size())), 1);
    EXPECT_FALSE(g_spu.private_enabled);
    EXPECT_EQ(g_spu.voices[24 + 4].active, 0);
    EXPECT_EQ(g_spu.private_modes[4], 0);
    EXPECT_EQ(spu_snapshot_bytes(), SPU_SNAPSHOT_BYTES);

    // And a private image brings them back, with or without the remainder.
    for (const uint32_t size : {SPU_SNAPSHOT_PRIVATE_BYTES, SPU_SNAPSHOT_PRIVATE_BYTES - 4}) {
        spu_init();
        ASSERT_EQ(spu_snapshot_read(priv.data(), size), 1) << size;
        EXPECT_TRUE(g_spu.private_enabled);
        const std::vector<uint8_t> again = spu_image();
        ASSERT_EQ(again.size(), priv.size());
        // The last four bytes are left out because the shorter image restores a remainder of 0
        // instead of 123.
        EXPECT_TRUE(std::equal(priv.begin(), priv.end() - 4, again.begin())) << size;
    }
}

// Each refused image must leave both the SPU state and the queued output as they were. The cases
// share one SPU, so a partial restore in one case would also upset the cases after it.
TEST_F(SpuSnapshotTest, DamagedImagesAreRefusedAndChangeNothing)
{
    workload();
    // Private voices are switched on so that the image has records to damage at kPrivate0 and
    // above.
    g_spu.private_enabled = true;
    const std::vector<uint8_t> valid = spu_image();
    const uint32_t v5 = voice_at(5), g = kGlobals, p2 = kPrivate0 + 2 * kPrivateBytes;
    using Damage = std::function<void(std::vector<uint8_t>&)>;
    struct Case {
        const char* what;
        Damage damage;
        uint32_t size;  // 0: the image's own size
    };
    // Many entries are the first value outside a range: bank 32, mode 4, position 29, reverb phase
    // 2. 4000 lies between the two full sizes of 3316 and 6460. The last case uses size 1 because
    // 0 here means the image's own size.
    const Case cases[] = {
        {"voice 5 plays bank 40", [=](auto& i) { put(i, v5 + kVfBank, 40, 4); }, 0},
        {"voice 0 binds bank 32", [=](auto& i) { put(i, voice_at(0) + kVfBankNext, 32, 4); }, 0},
        {"private voice mode 4", [=](auto& i) { put(i, p2 + 16, 4, 1); }, 0},
        {"private voice position 29", [=](auto& i) { put(i, p2 + 17 + kVfPosition, 29, 4); }, 0},
        {"position 29", [=](auto& i) { put(i, v5 + kVfPosition, 29, 4); }, 0},
        {"position -1", [=](auto& i) { put(i, v5 + kVfPosition, 0xFFFFFFFF, 4); }, 0},
        {"envelope phase 7", [=](auto& i) { put(i, v5 + kVfEnvPhase, 7, 1); }, 0},
        {"envelope level 0x8000", [=](auto& i) { put(i, v5 + kVfEnvLevel, 0x8000, 2); }, 0},
        {"envelope counter past its reset", [=](auto& i) { put(i, v5 + kVfEnvCounter, 0x7FFFFFFF, 4); }, 0},
        {"sweep counter negative", [=](auto& i) { put(i, v5 + kVfSweepRCounter, 0x80000000, 4); }, 0},
        {"block address past RAM", [=](auto& i) { put(i, v5 + kVfBlock, 0x80000, 4); }, 0},
        {"loop address past RAM", [=](auto& i) { put(i, v5 + kVfLoop, 0xFFFFFFF0, 4); }, 0},
        {"capture position 0xFFFF", [=](auto& i) { put(i, g + kGfCapture, 0xFFFF, 4); }, 0},
        {"capture position odd", [=](auto& i) { put(i, g + kGfCapture, 0x101, 4); }, 0},
        {"transfer address past RAM", [=](auto& i) { put(i, g + kGfTransfer, 0xFFFFFFFF, 4); }, 0},
        {"reverb cursor past RAM", [=](auto& i) { put(i, g + kGfRevCur, 0x80000, 4); }, 0},
        {"reverb phase 2", [=](auto& i) { put(i, g + kGfRevPhase, 2, 1); }, 0},
        {"reverb hold overflowing", [=](auto& i) { put(i, g + kGfHoldL, 0x7FFFFFFF, 4); }, 0},
        {"reverb output beyond 16 bits", [=](auto& i) { put(i, g + kGfOutR, 0x00010000, 4); }, 0},
        {"irq flag 2", [=](auto& i) { put(i, g + kGfIrqFlag, 2, 1); }, 0},
        {"noise timer negative", [=](auto& i) { put(i, g + kGfNoiseTimer, 0x80000000, 4); }, 0},
        {"main sweep counter huge", [=](auto& i) { put(i, g + kGfMainRCounter, 0x10000, 4); }, 0},
        {"one byte short", [](auto&) {}, SPU_SNAPSHOT_PRIVATE_BYTES - 1},
        {"one byte long", [](auto& i) { i.push_back(0); }, SPU_SNAPSHOT_PRIVATE_BYTES + 1},
        {"between the sizes", [](auto&) {}, 4000},
        {"empty", [](auto&) {}, 1},
    };

    // The SPU to protect: another state, with output queued.
    spu_init();
    // The protected SPU has no private voices, unlike the damaged images, so switching them on by
    // mistake would already change the length of its image.
    spu_catch_up();
    w(0x1AA, kSpucntOn);
    w(0x1A2, 0x9000);
    frames(77);
    const std::vector<uint8_t> before = spu_image();
    const uint32_t queued = spu_output_available();
    for (const Case& c : cases) {
        std::vector<uint8_t> img = valid;
        c.damage(img);
        const uint32_t size = c.size ? c.size : uint32_t(img.size());
        // Guards the test itself: a declared size beyond the buffer would let the reader run past
        // the vector. The case that is one byte too long therefore appends a real byte.
        ASSERT_LE(size, img.size()) << c.what;
        EXPECT_EQ(spu_snapshot_read(img.data(), size), 0) << c.what;
        EXPECT_EQ(spu_image(), before) << c.what;
        EXPECT_EQ(spu_output_available(), queued) << c.what;
    }
    EXPECT_EQ(spu_snapshot_read(nullptr, SPU_SNAPSHOT_BYTES), 0);
    EXPECT_EQ(spu_image(), before);

    // The edges of every range are accepted and play without leaving the SPU's buffers.
    std::vector<uint8_t> edge = valid;
    // Positions alternate between 0 and 28, where 28 means the block is used up and the next frame
    // has to fetch. Every third voice gets bank 31, and the block and loop addresses point at the
    // last byte of the 512 KB RAM. The pitch counter is accepted with all bits set.
    for (int v = 0; v < 24; ++v) {
        put(edge, voice_at(v) + kVfPosition, v % 2 ? 28 : 0, 4);
        put(edge, voice_at(v) + kVfEnvPhase, 3, 1);
        put(edge, voice_at(v) + kVfBank, v % 3 ? 0 : 31, 4);
        put(edge, voice_at(v) + kVfBlock, 0x7FFFF, 4);
        put(edge, voice_at(v) + kVfLoop, 0x7FFFF, 4);
        put(edge, voice_at(v) + kVfEnvCounter, 0x7FFF, 4);
        put(edge, voice_at(v) + kVfPitchCounter, 0xFFFFFFFF, 4);
    }
    // 0x3FE is the last even offset in a 1 KB capture buffer and 0x7FFFE the last halfword in RAM,
    // so both have to wrap when they advance during the frames below.
    put(edge, g + kGfCapture, 0x3FE, 4);
    put(edge, g + kGfRevCur, 0x7FFFE, 4);
    put(edge, g + kGfTransfer, 0x7FFFF, 4);
    put(edge, g + kGfNoiseTimer, 0x20000, 4);
    // The negative hold is stored as its two's complement pattern; the cast keeps the bits.
    put(edge, g + kGfHoldL, uint32_t(-49 * 0x8000), 4);
    put(edge, p2 + 16, 3, 1);
    ASSERT_EQ(spu_snapshot_read(edge.data(), uint32_t(edge.size())), 1);
    w(0x1A8, 0x1234);  // the data register at the last address
    frames(3000);
    // A normal image still loads after playing from the edge values.
    EXPECT_EQ(spu_snapshot_read(valid.data(), uint32_t(valid.size())), 1);
}

TEST_F(SpuSnapshotTest, PartDigestsSeparateRegistersVoicesAndTheRest)
{
    workload();
    uint32_t d[3];
    spu_snapshot_part_digests(d);
    const std::vector<uint8_t> img = spu_image();
    // The three parts cover the image without gaps: 512 register bytes, 24 * 114 = 2736 voice
    // bytes, then 64 bytes of globals with the 4-byte remainder.
    EXPECT_EQ(d[0], crc32_compute(img.data(), 512));
    EXPECT_EQ(d[1], crc32_compute(img.data() + 512, 2736));
    EXPECT_EQ(d[2], crc32_compute(img.data() + 3248, 68));

    // The same state reached again digests the same.
    workload();
    uint32_t again[3];
    spu_snapshot_part_digests(again);
    EXPECT_EQ(std::vector<uint32_t>(again, again + 3), std::vector<uint32_t>(d, d + 3));

    struct Case {
        const char* what;
        uint32_t at, bytes, value;
        int part;
    };
    const Case cases[] = {
        {"one register cell", 0x1C0, 2, 0x1357, 0},
        {"a decoded sample of voice 7", voice_at(7) + kVfDecoded + 10, 2, 0x2468, 1},
        {"the key-on count", kGlobals + kGfKeyOns, 4, 99, 2},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> changed = img;
        put(changed, c.at, c.value, c.bytes);
        // Digests are taken from the live SPU, not from a buffer, so the changed image has to be
        // loaded first. Each new value has to differ from the one workload left, such as 99
        // against 12 key-ons.
        ASSERT_EQ(spu_snapshot_read(changed.data(), uint32_t(changed.size())), 1) << c.what;
        uint32_t x[3];
        spu_snapshot_part_digests(x);
        for (int p = 0; p < 3; ++p)
            EXPECT_EQ(x[p] != d[p], p == c.part) << c.what << " part " << p;
        // Goes back to the base state, so the next case differs from it in one field only.
        ASSERT_EQ(spu_snapshot_read(img.data(), uint32_t(img.size())), 1);
    }

    // With private voices the third part covers them too.
    g_spu.private_enabled = true;
    uint32_t p[3];
    spu_snapshot_part_digests(p);
    EXPECT_EQ(p[0], d[0]);
    EXPECT_EQ(p[1], d[1]);
    const std::vector<uint8_t> priv = spu_image();
    // 3212 is 64 bytes of globals, 24 * 131 = 3144 of private records and the 4-byte remainder.
    EXPECT_EQ(p[2], crc32_compute(priv.data() + 3248, 3212));
}

TEST_F(SpuSnapshotTest, CdRingImageRoundTripsWrappedAndFull)
{
    // A full ring whose oldest frame sits 1000 frames in: the image starts there and wraps.
    std::vector<int16_t> frames_in(2 * (SPU_CD_RING_FRAMES + 1000));
    // i * 31 alone would repeat after 65536 values once cut to 16 bits; the shifted term makes
    // data displaced by that distance differ.
    for (size_t i = 0; i < frames_in.size(); ++i)
        frames_in[i] = int16_t(i * 31 + (i >> 7));
    spu_cd_audio_push(frames_in.data(), int(SPU_CD_RING_FRAMES));
    // The ring is already full, so these 1000 frames push out the oldest 1000. The image has to
    // begin with input frame 1000, which is value 2 * 1000.
    spu_cd_audio_push(frames_in.data() + 2 * SPU_CD_RING_FRAMES, 1000);
    const std::vector<uint8_t> img = cd_image();
    ASSERT_EQ(img.size(), 4 + 4 * size_t(SPU_CD_RING_FRAMES));
    EXPECT_EQ(get(img, 0, 4), SPU_CD_RING_FRAMES);
    EXPECT_EQ(std::memcmp(img.data() + 4, frames_in.data() + 2 * 1000, 4 * size_t(SPU_CD_RING_FRAMES)), 0);

    SpuDebugInfo d;
    spu_debug_info(&d);
    spu_cd_audio_reset();
    const int16_t one[2] = {5, 6};
    spu_cd_audio_push(one, 1);  // counters now differ from the saved ring's
    g_spu_cd_restored = 0;
    ASSERT_EQ(spu_cd_snapshot_read(img.data(), uint32_t(img.size())), 1);
    EXPECT_EQ(g_spu_cd_restored, 1);
    EXPECT_EQ(cd_image(), img);
    SpuDebugInfo r;
    spu_debug_info(&r);
    EXPECT_EQ(r.cd_queued, SPU_CD_RING_FRAMES);
    EXPECT_EQ(r.cd_pushed, 1u);  // counters keep their values
    EXPECT_EQ(r.cd_overflow, 0u);

    // Full: the next push lands at the start and drops the oldest frame.
    const int16_t next[2] = {-7, 7};
    spu_cd_audio_push(next, 1);
    const std::vector<uint8_t> after = cd_image();
    EXPECT_EQ(get(after, 0, 4), SPU_CD_RING_FRAMES);
    // Skipping 8 bytes of the old image passes its count and its oldest frame; the rest has to
    // have moved up by one frame.
    EXPECT_EQ(std::memcmp(after.data() + 4, img.data() + 8, 4 * size_t(SPU_CD_RING_FRAMES - 1)), 0);
    // The last frame is -7, 7, in bytes F9 FF 07 00, read as 0x0007FFF9.
    EXPECT_EQ(get(after, uint32_t(after.size()) - 4, 4), 0x0007FFF9u);

    // A partly filled ring comes back with its frames first and room behind them.
    const std::vector<uint8_t> small = {3, 0, 0, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0};
    ASSERT_EQ(spu_cd_snapshot_read(small.data(), uint32_t(small.size())), 1);
    spu_cd_audio_push(next, 1);
    const std::vector<uint8_t> grown = cd_image();
    EXPECT_EQ(grown.size(), 20u);
    EXPECT_TRUE(std::equal(small.begin() + 4, small.end(), grown.begin() + 4));
}

TEST_F(SpuSnapshotTest, DamagedCdRingImagesAreRefused)
{
    const int16_t f[6] = {1, 2, 3, 4, 5, 6};
    spu_cd_audio_push(f, 3);
    const std::vector<uint8_t> before = cd_image();
    std::vector<uint8_t> over(8, 0);
    put(over, 0, SPU_CD_RING_FRAMES + 1, 4);
    // Two frames and a spare byte.
    const std::vector<uint8_t> two = {2, 0, 0, 0, 9, 0, 9, 0, 9, 0, 9, 0, 0};
    struct Case {
        const char* what;
        const uint8_t* data;
        uint32_t size;
    };
    const Case cases[] = {
        {"null", nullptr, 12},
        {"shorter than the count", two.data(), 3},
        {"count above the ring", over.data(), 8},
        {"size one frame short", two.data(), 8},
        {"size a byte long", two.data(), 13},
    };
    for (const Case& c : cases) {
        // Reset for each case, because the flag may only be set by a read that succeeds.
        g_spu_cd_restored = 0;
        EXPECT_EQ(spu_cd_snapshot_read(c.data, c.size), 0) << c.what;
        EXPECT_EQ(g_spu_cd_restored, 0) << c.what;
        EXPECT_EQ(cd_image(), before) << c.what;
    }
}

}  // namespace
}  // namespace velmora::test
