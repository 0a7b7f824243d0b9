// XA-ADPCM: the decoder's arithmetic against known answers and an independent decoder, the
// resampler, and the drive playing XA sectors of a raw test disc into the CD-audio ring (filter,
// mute, codings, stream identity, end of file).
#include "cdrom_harness.h"
#include "cdrom_state.h"
#include "xa_encoder.h"

#include "psx/spu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace velmora::test;

namespace {

constexpr uint8_t kSubXaAudio = 0x64;  // real-time, audio, form 2
// The audio submode 0x64 with the end-of-file bit 0x80 added, so the sector is still playable
// audio and also ends its file.
constexpr uint8_t kSubXaEof = 0xE4;
// Must equal the number of plain sectors make_xa_disc writes first. It is both the Setloc target
// of start_stream and the LBA the drive tests encode into their sectors.
constexpr uint32_t kXaFirstLba = 4;

// Builds a sector in which only unit 0 of the first sound group carries samples. Its samples come
// out first and start from zero histories, so the expected values can be worked out by hand from
// one parameter byte and a few nibbles.
std::vector<uint8_t> mono_group_sector(uint8_t param, std::initializer_list<int> nibbles)
{
    // Offsets count from the start of the group. The first 16 bytes are its header, with unit 0's
    // parameter at byte 4. Rows of four bytes follow, one row per sample time, so consecutive
    // samples of unit 0 lie 4 bytes apart.
    std::vector<uint8_t> body(2328, 0);
    body[4] = param;
    int k = 0;
    for (int n : nibbles)
        body[16 + 4 * k++] = uint8_t(n & 15);  // unit 0: low nibbles of column 0
    const uint8_t sub[4] = {1, 1, kSubXaAudio, 0};
    return raw_xa_sector(0, sub, body);
}

// Each case starts from zero histories and checks just the leading samples it lists. The
// parameter's high nibble picks the filter and the low nibble the range.
TEST(CdXaDecodeTest, KnownAnswers)
{
    struct Case {
        const char* what;
        uint8_t param;
        std::initializer_list<int> nibbles;
        std::vector<int16_t> want;
    };
    // A nibble is sign-extended, scaled by 4096 and shifted right by the range, then the filter
    // adds its prediction, rounded by 32 and shifted by 6. Filter 1 after 4096 gives (4096 * 60 +
    // 32) >> 6 = 3840. Filter 3 gives 256, 392, 380. Ranges 13 to 15 act as 12: nibble 5 at range
    // 13 stays 5, where a plain shift would leave 2.
    const Case cases[] = {
        {"range 0 nibble 7", 0x00, {7}, {28'672}},
        {"range 0 nibble 8 is -8", 0x00, {8}, {-32'768}},
        {"filter 1 after 4096", 0x10, {1, 0}, {4'096, 3'840}},
        {"range 12 unshifted", 0x0C, {5, 15}, {5, -1}},
        {"range 13 unshifted", 0x0D, {5, 9}, {5, -7}},
        {"range 15 unshifted", 0x0F, {7, 8}, {7, -8}},
        {"filter 2 clamps high", 0x20, {7, 7}, {28'672, 32'767}},
        {"filter 3 after a step", 0x34, {1, 0, 0}, {256, (256 * 98 + 32) >> 6, (((256 * 98 + 32) >> 6) * 98 + 256 * -55 + 32) >> 6}},
        {"filter 2 clamps low", 0x20, {8, 8}, {-32'768, -32'768}},
    };
    for (const Case& c : cases) {
        const auto raw = mono_group_sector(c.param, c.nibbles);
        int32_t hl[2] = {}, hr[2] = {};
        std::vector<int16_t> out(cdrom::kXaMaxDecoded * 2);
        // A mono sector holds 18 groups of 8 units of 28 samples, 4032 in all. The output is
        // interleaved stereo even for mono, hence the buffer of two values per frame.
        ASSERT_EQ(cdrom::xa_decode_sector(raw.data(), false, hl, hr, out.data()), 4032) << c.what;
        for (size_t i = 0; i < c.want.size(); ++i) {
            EXPECT_EQ(out[2 * i], c.want[i]) << c.what << " sample " << i;
            EXPECT_EQ(out[2 * i + 1], c.want[i]) << c.what << " mono is copied to the right";
        }
    }
}

// The seed is fixed, so a failure repeats. The header bytes are random too, which means the
// channel layout has to come from the stereo argument and not from the sector's coding byte.
TEST(CdXaDecodeTest, RandomSectorsMatchAnIndependentDecoderAcrossSectors)
{
    // Random bytes cover every parameter, including ranges 13-15 and the unused bits.
    std::mt19937 rng(7);
    for (const bool stereo : {false, true}) {
        // Declared outside the sector loop on purpose: both decoders carry their histories through
        // all six sectors, so an error at a sector boundary shows up in the next one.
        int32_t hl[2] = {}, hr[2] = {};
        XaChannel rl, rr;
        for (int sector = 0; sector < 6; ++sector) {
            std::vector<uint8_t> raw(2352);
            for (uint8_t& b : raw)
                b = uint8_t(rng());
            std::vector<int16_t> got(cdrom::kXaMaxDecoded * 2);
            const int frames = cdrom::xa_decode_sector(raw.data(), stereo, hl, hr, got.data());
            const auto want = xa_reference_decode(raw.data(), stereo, rl, rr);
            ASSERT_EQ(frames, stereo ? 2016 : 4032);
            for (int i = 0; i < frames; ++i) {
                // The reference returns one value per frame for mono and interleaved pairs for
                // stereo, while the decoder under test writes pairs in both cases.
                const int16_t wl = stereo ? want[size_t(2 * i)] : want[size_t(i)];
                const int16_t wr = stereo ? want[size_t(2 * i + 1)] : want[size_t(i)];
                ASSERT_EQ(got[size_t(2 * i)], wl) << "stereo " << stereo << " sector " << sector << " frame " << i;
                ASSERT_EQ(got[size_t(2 * i + 1)], wr) << "stereo " << stereo << " sector " << sector << " frame " << i;
            }
            // The histories feed the next sector, so they are compared as well as the samples.
            // Clamping or rounding could otherwise hide a wrong state until later.
            EXPECT_EQ(hl[0], rl.h1);
            EXPECT_EQ(hl[1], rl.h2);
            EXPECT_EQ(hr[0], rr.h1) << "after a mono sector the right history follows the left";
            EXPECT_EQ(hr[1], rr.h2);
        }
    }
}

// ADPCM is lossy, so the decoder is held bit for bit to the encoder's reconstruction, not to the
// tone. The distance to the tone is bounded separately, which keeps a poor encoding from passing
// just because both sides agree on it.
TEST(CdXaDecodeTest, EncodedToneDecodesToTheEncodersReconstruction)
{
    const auto tone = test_tone(4032, 91, 12'000, 0);
    XaChannel l, r;
    std::vector<int16_t> recon;
    const auto raw = xa_encode_sector(0, 1, 1, kSubXaAudio, 0, tone, l, r, &recon);
    int32_t hl[2] = {}, hr[2] = {};
    std::vector<int16_t> got(cdrom::kXaMaxDecoded * 2);
    ASSERT_EQ(cdrom::xa_decode_sector(raw.data(), false, hl, hr, got.data()), 4032);
    int max_error = 0;
    for (int i = 0; i < 4032; ++i) {
        ASSERT_EQ(got[size_t(2 * i)], recon[size_t(i)]) << i;
        max_error = std::max(max_error, std::abs(recon[size_t(i)] - tone[size_t(i)]));
    }
    EXPECT_LT(max_error, 600) << "the encoder's own fit is sane";
}

// Output k lies at input position k * rate / 44,100, which is 3k / 7 at 18,900 Hz. On the left
// ramp that is 700 * 3k / 7 = 300k, an exact integer, so only the negative right channel exercises
// the rounding.
TEST(CdXaResampleTest, LinearInterpolationTruncatesTowardZero)
{
    // A ramp of 700 per input frame at 18,900 Hz lands on multiples of 300 (p is a multiple of 6,300).
    std::vector<int16_t> ramp(2 * 10);
    for (int j = 0; j < 10; ++j) {
        ramp[size_t(2 * j)] = int16_t(700 * j);
        ramp[size_t(2 * j + 1)] = int16_t(-10 * j);
    }
    std::vector<int16_t> out(cdrom::kXaMaxResampled * 2);
    const int n = cdrom::xa_resample(ramp.data(), 10, 18'900, out.data());
    // Output 23 falls at 69 / 7, still within input frame 9, and output 24 at 72 / 7 is past the
    // end.
    EXPECT_EQ(n, 24);  // outputs while j = floor(3k / 7) < 10
    // Stops at 21, which lands exactly on input frame 9 (6300). Outputs 22 and 23 lie beyond it
    // with no following frame to interpolate towards, so they are checked apart.
    for (int k = 0; k < 22; ++k)
        EXPECT_EQ(out[size_t(2 * k)], 300 * k) << k;
    // Right: -10 per frame; k = 1 is -10 * 18,900 / 44,100 = -4.29, truncated to -4 (not -5).
    EXPECT_EQ(out[3], -4);
    // Odd indexes are the right channel, so this is k = 2: -10 * 6 / 7 = -8.57, truncated to -8.
    EXPECT_EQ(out[5], -8);
    EXPECT_EQ(out[7], -12);   // p = 12,600 after j = 1: -10 - 2.86 -> -12
    // The last input frame pairs with itself.
    EXPECT_EQ(out[2 * 23], 6300);
    EXPECT_EQ(out[2 * 22], 6300);

    // 37,800 Hz: every seventh output is input frame 6m exactly.
    std::vector<int16_t> in(2 * 2016);
    // The arithmetic is unsigned and wraps below zero; narrowing to 16 bits brings the negative
    // value back, so i = 0 gives -10000. The range is -10000 to 9999.
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = int16_t(i * 37 % 20000 - 10000);
    ASSERT_EQ(cdrom::xa_resample(in.data(), 2016, 37'800, out.data()), 2352);
    for (int m = 0; m < 336; ++m)
        ASSERT_EQ(out[size_t(2 * 7 * m)], in[size_t(2 * 6 * m)]) << m;
}

// A raw disc: four data sectors, then the given XA (or other) sectors from LBA 4 on.
struct XaDisc {
    TempDir dir;
    std::string cue;
};

// The sectors are appended as given, so callers must encode each one for the LBA it lands on: the
// first for 4, the second for 5. The caller holds the result while the drive uses the disc.
std::unique_ptr<XaDisc> make_xa_disc(const std::vector<std::vector<uint8_t>>& sectors)
{
    auto d = std::make_unique<XaDisc>();
    Bytes raw;
    for (uint32_t k = 0; k < kXaFirstLba; ++k) {
        const Bytes s = raw_sector(k, sector_user_data(k).data());
        raw.insert(raw.end(), s.begin(), s.end());
    }
    for (const auto& s : sectors)
        raw.insert(raw.end(), s.begin(), s.end());
    // Reads that run on past the stream need something to deliver: the filter test expects a data
    // sector right after it, and so does the end-of-file test without auto-pause.
    for (uint32_t k = 0; k < 4; ++k) {  // data after the stream
        const uint32_t lba = kXaFirstLba + uint32_t(sectors.size()) + k;
        const Bytes s = raw_sector(lba, sector_user_data(lba).data());
        raw.insert(raw.end(), s.begin(), s.end());
    }
    write_bytes(d->dir / "xa.bin", raw);
    write_text(d->dir / "xa.cue", "FILE \"xa.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    d->cue = (d->dir / "xa.cue").string();
    return d;
}

// Setmode, Setloc at the first XA sector and ReadS; every answer acknowledged at once.
void start_stream(uint8_t mode, uint8_t filter_file = 0, uint8_t filter_channel = 0)
{
    // Call this after g_cd.reset. It sends no Demute, so a Mute issued between the two stays in
    // force for the stream.
    g_cd.record_cd_audio = true;
    // Identity volumes (they outlive a drive reset).
    cd_write(kCdPort2, 2, 0x80);
    cd_write(kCdPort3, 2, 0);
    cd_write(kCdPort2, 3, 0);
    cd_write(kCdPort1, 3, 0x80);
    // The four writes above are only pending until bit 0x20 is written here. Without it the stream
    // would play through whatever matrix an earlier test left.
    cd_write(kCdPort3, 3, 0x20);
    cd_command(0x0E, {mode});
    cd_ack();
    // Sent in every mode. The filter takes effect only with mode bit 0x08, so the default of file
    // 0, channel 0 does not keep mode 0x40 from playing file 1, channel 2.
    cd_command(0x0D, {filter_file, filter_channel});
    cd_ack();
    cd_setloc(kXaFirstLba);
    cd_ack();
    cd_command(0x1B);
    cd_ack();
}

// Advances one stream sector (the first takes two periods); true when it raised data ready.
bool next_sector(bool first, uint64_t period)
{
    // The flag is read before it is acknowledged, and any interrupt is acknowledged, not just data
    // ready. One left standing would hold back the next sector's, and the following call would
    // misreport.
    g_cd.advance(first ? 2 * period : period);
    const bool int1 = cd_flag() == 1;
    if (cd_flag())
        cd_ack();
    return int1;
}

// The channels differ in period, level and start, so swapped or mixed channels cannot match the
// expected samples.
std::vector<int16_t> stereo_tone(int frames, int period)
{
    const auto l = test_tone(frames, period, 9'000, 0), r = test_tone(frames, period * 2, 7'000, 5);
    std::vector<int16_t> v(size_t(2 * frames));
    for (int i = 0; i < frames; ++i) {
        v[size_t(2 * i)] = l[size_t(i)];
        v[size_t(2 * i + 1)] = r[size_t(i)];
    }
    return v;
}

TEST(CdXaDriveTest, EachCodingPlaysItsFrameCountWithExactSamples)
{
    struct Case {
        uint8_t coding;
        int frames_out;
        int decoded;
        int in_per_7_out;  // input frames per 7 output frames
    };
    // Output frames are decoded frames * 44,100 / rate. At 37,800 Hz that is 7/6: 4032 gives 4704
    // and 2016 gives 2352. At 18,900 Hz it is 7/3: 4032 gives 9408 and 2016 gives 4704. Coding bit
    // 0 selects stereo and bit 2 the lower rate.
    const Case cases[] = {{0x00, 4704, 4032, 6}, {0x01, 2352, 2016, 6}, {0x04, 9408, 4032, 3}, {0x05, 4704, 2016, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.coding));
        const bool stereo = c.coding & 1;
        XaChannel l, r;
        std::vector<std::vector<uint8_t>> sectors;
        std::vector<std::vector<int16_t>> recon(2);
        for (int s = 0; s < 2; ++s) {
            const auto pcm = stereo ? stereo_tone(2016, 77 + s) : test_tone(4032, 83 + s, 11'000, s * 13);
            // Both sectors share the encoder channels and keep the same file, channel and coding,
            // so the second matches only if the drive carries its histories over.
            sectors.push_back(xa_encode_sector(kXaFirstLba + uint32_t(s), 1, 2, kSubXaAudio, c.coding, pcm, l, r, &recon[size_t(s)]));
        }
        const auto disc = make_xa_disc(sectors);
        g_cd.reset(disc->cue.c_str());
        start_stream(0x40);  // XA to the sound processor, single speed, no filter
        EXPECT_FALSE(next_sector(true, k1x)) << "a played sector is not data";
        EXPECT_FALSE(next_sector(false, k1x));
        ASSERT_EQ(g_cd.pushes.size(), 2u);
        for (int s = 0; s < 2; ++s) {
            const auto& got = g_cd.pushes[size_t(s)].frames;
            ASSERT_EQ(got.size(), size_t(2 * c.frames_out));
            // Where the phase is 0 the output is the decoded frame itself; histories carry over.
            for (int m = 0; 7 * m < c.frames_out; ++m) {
                // For m = 1, output frame 7 sits at indexes 14 and 15 and must equal decoded frame
                // 6 at 37,800 Hz or frame 3 at 18,900 Hz. The interpolated frames between are left
                // to the resampler test.
                const size_t in = size_t(c.in_per_7_out * m);
                const int16_t wl = stereo ? recon[size_t(s)][2 * in] : recon[size_t(s)][in];
                const int16_t wr = stereo ? recon[size_t(s)][2 * in + 1] : wl;
                ASSERT_EQ(got[size_t(14 * m)], wl) << "sector " << s << " frame " << 7 * m;
                ASSERT_EQ(got[size_t(14 * m + 1)], wr) << "sector " << s << " frame " << 7 * m;
            }
        }
        SpuDebugInfo info;
        spu_debug_info(&info);
        EXPECT_EQ(info.cd_pushed, uint64_t(2 * c.frames_out)) << "the frames reach the CD-audio ring";
        const CdromDebugRecord rec = cd_debug();
        EXPECT_EQ(rec.reading, 1);
    }
}

// Playing a sector and delivering it as data are checked separately, because a sector can also get
// neither: one the filter rejects is dropped. Audio that passes the filter but cannot be played,
// because of mute, coding or mode, arrives as data instead.
TEST(CdXaDriveTest, FilterMuteCodingAndDelivery)
{
    struct Case {
        const char* what;
        uint8_t mode;
        uint8_t filter_channel;
        bool mute;
        uint8_t submode;
        uint8_t coding;
        bool played;
        bool delivered;
    };
    const Case cases[] = {
        {"played", 0x40, 0, false, kSubXaAudio, 0x00, true, false},
        {"filter matches", 0x48, 2, false, kSubXaAudio, 0x00, true, false},
        {"filter rejects: neither played nor data", 0x48, 3, false, kSubXaAudio, 0x00, false, false},
        {"filter without XA mode: not data", 0x08, 2, false, kSubXaAudio, 0x00, false, false},
        {"XA mode off: data", 0x00, 0, false, kSubXaAudio, 0x00, false, true},
        {"muted: not played, data", 0x40, 0, true, kSubXaAudio, 0x00, false, true},
        {"8-bit samples not played", 0x40, 0, false, kSubXaAudio, 0x10, false, true},
        {"rate field 2 not played", 0x40, 0, false, kSubXaAudio, 0x08, false, true},
        {"every coding bit set not played", 0x40, 0, false, kSubXaAudio, 0xFF, false, true},
        {"coding bits 1, 6, 7 are ignored", 0x40, 0, false, kSubXaAudio, 0xC2, true, false},
        {"not real-time: data", 0x40, 0, false, 0x24, 0x00, false, true},
        {"a data sector in XA mode", 0x48, 2, false, 0x08, 0x00, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XaChannel l, r;
        const auto tone = test_tone(4032, 50, 5'000, 0);
        const auto disc = make_xa_disc({xa_encode_sector(kXaFirstLba, 1, 2, c.submode, c.coding, tone, l, r, nullptr)});
        g_cd.reset(disc->cue.c_str());
        // Muting comes after the reset and before the read, so it is in force when the first
        // sector arrives.
        if (c.mute) {
            cd_command(0x0B);
            cd_ack();
        }
        start_stream(c.mode, 1, c.filter_channel);
        EXPECT_EQ(next_sector(true, k1x), c.delivered);
        // Checked before the next sector is read, so the pushes can only come from the sector
        // under test.
        EXPECT_EQ(!g_cd.pushes.empty(), c.played);
        // The sector after the stream is plain data either way.
        EXPECT_TRUE(next_sector(false, k1x));
    }
}

// Channel 2 repeats the first sector's identity and is the control: histories must carry over.
// Channel 3 changes it, and they must restart even though the encoder went on with its own.
TEST(CdXaDriveTest, HistoriesRestartWhenTheStreamChanges)
{
    // Two sectors of one tone, the second on another channel: it decodes from zero histories.
    for (const uint8_t second_channel : {uint8_t(2), uint8_t(3)}) {
        SCOPED_TRACE(int(second_channel));
        XaChannel l, r;
        const auto a = test_tone(4032, 61, 14'000, 0), b = test_tone(4032, 61, 14'000, 4032);
        std::vector<std::vector<uint8_t>> sectors;
        sectors.push_back(xa_encode_sector(kXaFirstLba, 1, 2, kSubXaAudio, 0, a, l, r, nullptr));
        sectors.push_back(xa_encode_sector(kXaFirstLba + 1, 1, second_channel, kSubXaAudio, 0, b, l, r, nullptr));
        const auto disc = make_xa_disc(sectors);
        g_cd.reset(disc->cue.c_str());
        start_stream(0x40);
        next_sector(true, k1x);
        next_sector(false, k1x);
        ASSERT_EQ(g_cd.pushes.size(), 2u);
        XaChannel fresh, fresh_r, carried = {}, carried_r;
        // Run only for its effect on the carried history; the samples are discarded. The fresh
        // pair stays untouched for the changed stream.
        xa_reference_decode(sectors[0].data(), false, carried, carried_r);
        const auto want = second_channel == 2 ? xa_reference_decode(sectors[1].data(), false, carried, carried_r)
                                              : xa_reference_decode(sectors[1].data(), false, fresh, fresh_r);
        // Sixteen phase-0 outputs cover decoded frames 0 to 90, next to the boundary, where a
        // wrong starting history has its effect.
        for (int m = 0; m < 16; ++m)
            ASSERT_EQ(g_cd.pushes[1].frames[size_t(14 * m)], want[size_t(6 * m)]) << m;
    }
}

// Mode bit 0x02 is auto-pause. With 0x40 the read goes on into the plain sectors and raises data
// ready one period later; with 0x42 it has stopped and nothing follows.
TEST(CdXaDriveTest, EndOfFileRaisesDataEndAndAutoPauseStopsTheRead)
{
    for (const uint8_t mode : {uint8_t(0x40), uint8_t(0x42)}) {
        SCOPED_TRACE(int(mode));
        XaChannel l, r;
        const auto tone = test_tone(4032, 40, 3'000, 0);
        const auto disc = make_xa_disc({xa_encode_sector(kXaFirstLba, 1, 2, kSubXaEof, 0, tone, l, r, nullptr)});
        g_cd.reset(disc->cue.c_str());
        start_stream(mode);
        // Advances directly because next_sector would acknowledge the data-end interrupt before it
        // could be checked.
        g_cd.advance(2 * k1x);
        EXPECT_EQ(cd_flag(), 4);
        EXPECT_EQ(g_cd.pushes.size(), 1u) << "the last sector still plays";
        cd_ack();
        EXPECT_EQ(cd_debug().reading, mode & 0x02 ? 0 : 1);
        g_cd.advance(k1x);
        EXPECT_EQ(cd_flag(), mode & 0x02 ? 0 : 1);
    }
}

TEST(CdXaDriveTest, SilentRunsReachTheAudioTrace)
{
    // A sector of zeros decodes to silence: one run in the decoded frames and one, marked, in the output.
    const uint8_t sub[4] = {1, 2, kSubXaAudio, 0x01};
    const auto disc = make_xa_disc({raw_xa_sector(kXaFirstLba, sub, {})});
    g_cd.reset(disc->cue.c_str());
    // Taken after the reset and before the stream starts; events with a lower sequence number
    // belong to earlier work and are skipped below.
    const uint64_t before = audio_trace_events_total();
    start_stream(0x40);
    next_sector(true, k1x);
    std::vector<AudioTraceEvent> ev(AUDIO_TRACE_EVENT_RING_SIZE);
    const uint32_t n = audio_trace_events_get(ev.data(), uint32_t(ev.size()));
    std::vector<AudioTraceEvent> runs;
    for (uint32_t i = 0; i < n; ++i)
        if (ev[i].seq >= before && ev[i].type == AUDIO_EV_CD_SILENT_RUN)
            runs.push_back(ev[i]);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].value, int32_t(kXaFirstLba));
    EXPECT_EQ(runs[0].extra, 2016u);
    // Bit 0x10000000 marks the run found in the output, with the length in the bits below it. It
    // comes second because resampling follows decoding.
    EXPECT_EQ(runs[1].extra, 0x10000000u | 2352u);
}

}  // namespace
