// A guest program plays an XA stream and a CD-DA track from a test image through the drive's
// ports; afterwards the SPU's CD-audio ring must hold exactly the expected frames. The ring is read
// back through the SPU itself: enabled, it takes one ring frame per output frame and writes it to
// its CD capture buffers in SPU RAM.
#include "cdrom_state.h"
#include "disc_fixture.h"
#include "xa_encoder.h"

#include "config/ps1_exe.h"
#include "core_session.h"
#include "psx/cdrom.h"
#include "psx/cycles.h"
#include "psx/memory.h"
#include "psx/spu.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace velmora::test;

namespace {

constexpr uint32_t kXaLba = 4;
constexpr int kXaSectors = 5;    // channel 2, the last one ends the file
constexpr int kAudioSectors = 6;

Bytes data_user(uint32_t lba) { return Bytes(2048, uint8_t(lba * 3 + 1)); }

struct AudioDisc {
    TempDir dir;
    std::string cue;
    std::vector<int16_t> xa_frames;    // what the filtered XA stream must put in the ring
    std::vector<int16_t> cdda_frames;  // track 2
};

const AudioDisc& audio_disc()
{
    static AudioDisc d;
    static const bool made = [] {
        Bytes data;
        auto add = [&](const std::vector<uint8_t>& s) { data.insert(data.end(), s.begin(), s.end()); };
        for (uint32_t k = 0; k < kXaLba; ++k)
            add(raw_sector(k, data_user(k).data()));
        // Stereo 37,800 Hz on channel 2, with a sector of channel 3 between that the filter drops.
        XaChannel l, r, other_l, other_r;
        uint32_t lba = kXaLba;
        for (int s = 0; s < kXaSectors; ++s) {
            std::vector<int16_t> pcm(2 * 2016);
            const auto a = test_tone(2016, 70, 9'000, s * 2016), b = test_tone(2016, 45, 6'000, s * 2016);
            for (size_t i = 0; i < 2016; ++i) {
                pcm[2 * i] = a[i];
                pcm[2 * i + 1] = b[i];
            }
            std::vector<int16_t> recon;
            add(xa_encode_sector(lba++, 1, 2, s == kXaSectors - 1 ? 0xE4 : 0x64, 0x01, pcm, l, r, &recon));
            std::vector<int16_t> out(2 * cdrom::kXaMaxResampled);
            const int n = cdrom::xa_resample(recon.data(), 2016, 37'800, out.data());
            d.xa_frames.insert(d.xa_frames.end(), out.begin(), out.begin() + 2 * n);
            if (s == 1)
                add(xa_encode_sector(lba++, 1, 3, 0x64, 0x01, std::vector<int16_t>(2 * 2016, 20'000), other_l, other_r, nullptr));
        }
        for (uint32_t k = 0; k < 2; ++k, ++lba)
            add(raw_sector(lba, data_user(lba).data()));
        write_bytes(d.dir / "data.bin", data);

        Bytes audio;
        for (int s = 0; s < kAudioSectors; ++s)
            for (int f = 0; f < 588; ++f)
                for (int ch = 0; ch < 2; ++ch) {
                    const int16_t v = int16_t(ch == 0 ? s * 1000 + f : -(s * 50 + f));
                    d.cdda_frames.push_back(v);
                    audio.push_back(uint8_t(v));
                    audio.push_back(uint8_t(uint16_t(v) >> 8));
                }
        write_bytes(d.dir / "track2.bin", audio);
        write_text(d.dir / "disc.cue", "FILE \"data.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                       "FILE \"track2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
        d.cue = (d.dir / "disc.cue").string();
        return true;
    }();
    (void)made;
    return d;
}

uint64_t frames_rendered()
{
    SpuDebugInfo info;
    spu_debug_info(&info);
    return info.frames_rendered;
}

// Enables the SPU and lets it take `frames` frames from the CD-audio ring, read back from the
// capture buffers (left at 0x000, right at 0x400, 512 samples each).
std::vector<int16_t> drain_cd_ring(size_t frames)
{
    spu_write(0x1F801DAA, 0x8001);
    std::vector<int16_t> out;
    const uint8_t* ram = spu_get_ram();
    while (out.size() < 2 * frames) {
        SpuGlobalState g;
        spu_get_global_state(&g);
        const uint32_t pos = g.capture_pos;
        const uint64_t before = frames_rendered();
        psx_cycle_count += 256 * SPU_CYCLES_PER_FRAME;
        spu_catch_up();
        const uint64_t n = frames_rendered() - before;
        EXPECT_LT(n, 512u);
        for (uint64_t i = 0; i < n && out.size() < 2 * frames; ++i) {
            const uint32_t at = (pos + 2 * uint32_t(i)) & 0x3FF;
            int16_t l, r;
            std::memcpy(&l, ram + at, 2);
            std::memcpy(&r, ram + 0x400 + at, 2);
            out.push_back(l);
            out.push_back(r);
        }
    }
    return out;
}

class CdAudioGuestTest : public ::testing::TestWithParam<int> {};

TEST_P(CdAudioGuestTest, TheCdRingHoldsTheExpectedSamples)
{
    const AudioDisc& disc = audio_disc();
    std::string error;
    const auto exe = Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/cd_audio.exe", error);
    ASSERT_TRUE(exe) << error;
    static CPUState ctx;
    velmora::tools::core_session_reset(&ctx, {});
    cdrom_init(disc.cue.c_str());
    ASSERT_EQ(cdrom_has_disc(), 1);
    for (int i = 0; i < 4; ++i) {  // identity volumes, as after power-on
        static const uint8_t vol[4] = {0x80, 0, 0, 0x80};
        cdrom::cd_decode_vol[i] = vol[i];
    }
    ASSERT_TRUE(velmora::tools::core_session_load_exe(&ctx, *exe, error)) << error;
    const uint32_t plan = uint32_t(GetParam());
    std::memcpy(memory_get_ram_ptr() + 0xF0000, &plan, 4);
    velmora::tools::core_session_set_cycle_budget(40'000'000);
    velmora::tools::core_session_run(&ctx);
    velmora::tools::core_session_set_cycle_budget(0);
    ASSERT_EQ(ctx.gpr[2], 0x600Du) << "failed at step " << int32_t(ctx.gpr[2]);
    uint32_t data_readies;
    std::memcpy(&data_readies, memory_get_ram_ptr() + 0xF0004, 4);
    EXPECT_EQ(data_readies, 0u) << "played and filtered sectors are not data";

    const std::vector<int16_t>& want = plan == 1 ? disc.xa_frames : disc.cdda_frames;
    SpuDebugInfo info;
    spu_debug_info(&info);
    ASSERT_EQ(info.cd_queued, want.size() / 2) << "the SPU was off: the ring keeps every frame";
    const std::vector<int16_t> got = drain_cd_ring(want.size() / 2);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(got[i], want[i]) << "frame " << i / 2 << (i & 1 ? " right" : " left");
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_queued, 0u);
    cdrom_init(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Streams, CdAudioGuestTest, ::testing::Values(1, 2),
                         [](const auto& p) { return p.param == 1 ? std::string("CdXa") : std::string("CdDa"); });

// An XA stream at LBA 300, then one data sector, then either more data sectors or a long run of
// audio sectors that the filter drops. The guest takes the data sector with a DMA request of 585
// words while the drive delivers 2048-byte sectors; the transfer must end, taking the rest of the
// request from the next delivered sector, or, when none comes, with the repeated padding byte.
TEST(CdXaTailGuestTest, AnOversizedDmaAfterTheStreamAlwaysFinishes)
{
    constexpr uint32_t kStart = 300, kFirstData = kStart + 3;
    auto data_user_at = [](uint32_t lba) {
        Bytes b(2048);
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = uint8_t(lba + i / 256);
        return b;
    };
    struct Case {
        const char* name;
        bool filtered_tail;
        uint32_t plan;
        bool padded;  // bytes 2048.. of the request: the sector's byte 0x7F8 repeated, or the next sector
    } cases[] = {
        {"next data sector", false, 1, false},
        {"filtered audio after it", true, 1, true},
        {"drive paused first", false, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Bytes data;
        auto add = [&](const std::vector<uint8_t>& s) { data.insert(data.end(), s.begin(), s.end()); };
        for (uint32_t k = 0; k < kStart; ++k)
            add(raw_sector(k, data_user(k).data()));
        XaChannel l, r;
        uint32_t lba = kStart;
        for (int s = 0; s < 3; ++s)
            add(xa_encode_sector(lba++, 1, 2, s == 2 ? 0xE4 : 0x64, 0x01, std::vector<int16_t>(2 * 2016, 1000), l, r,
                                 nullptr));
        add(raw_sector(lba, data_user_at(lba).data()));
        ++lba;
        const uint8_t other_channel[4] = {1, 3, 0x64, 0x01};
        for (int s = 0; s < 400; ++s, ++lba)
            add(c.filtered_tail ? raw_xa_sector(lba, other_channel, {}) : raw_sector(lba, data_user_at(lba).data()));
        write_bytes(dir / "tail.bin", data);
        write_text(dir / "tail.cue", "FILE \"tail.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");

        std::string error;
        const auto exe =
            Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/cd_xa_tail.exe", error);
        ASSERT_TRUE(exe) << error;
        static CPUState ctx;
        velmora::tools::core_session_reset(&ctx, {});
        cdrom_init((dir / "tail.cue").c_str());
        ASSERT_TRUE(velmora::tools::core_session_load_exe(&ctx, *exe, error)) << error;
        std::memcpy(memory_get_ram_ptr() + 0xF0000, &c.plan, 4);
        velmora::tools::core_session_set_cycle_budget(20'000'000);
        velmora::tools::core_session_run(&ctx);
        velmora::tools::core_session_set_cycle_budget(0);
        EXPECT_EQ(ctx.gpr[2], 0x600Du) << "failed at step " << int32_t(ctx.gpr[2]);
        const uint8_t* ram = memory_get_ram_ptr() + 0x100000;
        EXPECT_EQ(std::memcmp(ram, data_user_at(kFirstData).data(), 2048), 0) << "the sector after the stream";
        const Bytes next = data_user_at(kFirstData + 1);
        const Bytes tail = c.padded ? Bytes(2340 - 2048, data_user_at(kFirstData)[0x7F8])
                                    : Bytes(next.begin(), next.begin() + (2340 - 2048));
        EXPECT_EQ(Bytes(ram + 2048, ram + 2340), tail);
        cdrom_init(nullptr);
    }
}

}  // namespace
