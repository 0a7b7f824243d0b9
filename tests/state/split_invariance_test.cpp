// Nothing the host does for itself changes the guest: each guest fixture run with the devices
// caught up at random cycles (several seeds), at every I/O access and at every cycle, with the
// profiler's sampler, with digests or saves at every host poll, with a state saved and loaded at
// once every frame and at random cycles, and with idle-loop skipping passes through the same device
// states at every vblank, raises and takes the same interrupts at the same cycles, reads the same
// values from the devices and ends alike, interpreted and translated.
#include "split_run.h"

#include "disc_fixture.h"
#include "xa_encoder.h"
#include "machine_run.h"
#include "psx/cdrom.h"
#include "psx/jit.h"
#include "psx/memcard.h"
#include "support/test_scale.h"

#include <gtest/gtest.h>

namespace {

using velmora::test::Split;
using velmora::test::SplitOutcome;
using velmora::test::SplitRun;

using velmora::test::Bytes;

// The discs and card folders of the cases, made once.
struct Media {
    velmora::test::TempDir dir;
    std::string machine_disc, read_disc, swap_one, swap_two, devices_disc;
    int cards = 0;

    static Media& get()
    {
        static Media m;
        return m;
    }
    Media()
    {
        machine_disc = velmora::test::machine_run_disc(dir.path().string());
        std::string content(20'000 + 123, 0);
        for (size_t i = 0; i < content.size(); ++i)
            content[i] = char((i * 131 + i / 2048 * 17 + 5) & 0xFF);
        velmora::test::write_bytes(dir / "read.iso", velmora::test::make_iso({{"A.TXT", "first"}, {"DATA.BIN", content}}, "SPLIT"));
        read_disc = (dir / "read.iso").string();
        velmora::test::write_bytes(dir / "one.iso", velmora::test::make_iso({{"A.TXT", "first"}}, "FIRST DISC"));
        velmora::test::write_bytes(dir / "two.iso", velmora::test::make_iso({{"B.TXT", "second"}}, "SECOND DISC"));
        swap_one = (dir / "one.iso").string();
        swap_two = (dir / "two.iso").string();
        devices_disc = make_devices_disc();
    }
    // Track 1: data sectors, then from LBA 24 XA audio of file 1, channel 1 with every fourth sector a data
    // sector and the audio sector after the ninth data sector ending the file, then data again; track
    // 2: 20 sectors of CD audio.
    std::string make_devices_disc()
    {
        Bytes data;
        auto add = [&](const Bytes& s) { data.insert(data.end(), s.begin(), s.end()); };
        auto user = [](uint32_t lba) {
            Bytes b(2048);
            for (size_t i = 0; i < b.size(); ++i)
                b[i] = uint8_t(lba * 7 + i * 13 + i / 256);
            return b;
        };
        velmora::test::XaChannel l, r;
        for (uint32_t lba = 0; lba < 200; ++lba) {
            const uint32_t k = lba - 24;
            if (lba < 24 || lba >= 64 || k % 4 == 3) {
                add(velmora::test::raw_sector(lba, user(lba).data()));
                continue;
            }
            std::vector<int16_t> pcm(2 * 2016);
            const auto a = velmora::test::test_tone(2016, 60 + int(k), 8'000, int(k) * 2016);
            for (size_t i = 0; i < 2016; ++i) {
                pcm[2 * i] = a[i];
                pcm[2 * i + 1] = int16_t(-a[i] / 2);
            }
            add(velmora::test::xa_encode_sector(lba, 1, 1, k == 36 ? 0xE4 : 0x64, 0x01, pcm, l, r, nullptr));
        }
        velmora::test::write_bytes(dir / "devices.bin", data);
        Bytes audio;
        for (int k = 0; k < 20 * 588 * 2; ++k) {
            const int16_t v = int16_t((k * 37) % 20'000 - 10'000);
            audio.push_back(uint8_t(v));
            audio.push_back(uint8_t(uint16_t(v) >> 8));
        }
        velmora::test::write_bytes(dir / "track2.bin", audio);
        velmora::test::write_text(dir / "devices.cue",
                                  "FILE \"devices.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                  "FILE \"track2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
        return (dir / "devices.cue").string();
    }
    // A fresh card folder for every run: the guest writes its cards.
    std::string card_folder()
    {
        const auto d = dir / ("cards" + std::to_string(++cards));
        std::filesystem::create_directories(d);
        return d.string();
    }
};

void no_disc() { cdrom_init(nullptr); }

void machine_disc(int divisor)
{
    cdrom_init(Media::get().machine_disc.c_str());
    cdrom_set_speed(divisor);
    cdrom_set_instant_rate(32);
    const int32_t route[] = {30, 40};
    cdrom_register_warm_route(20, route, 2, 8);
}

struct Case {
    const char* name;
    const char* fixture;
    uint64_t frames;  // 0: the guest ends on its own
    void (*setup)() = no_disc;
    bool translated = true;  // also run with hot blocks translated
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"hello", "hello", 0},
    {"selftest", "selftest", 0},
    {"cpu_frames", "cpu_frames", 30},
    {"state_frames", "state_frames", 30},
    {"gpu_scene", "gpu_scene", 0},
    {"gpu_list_time", "gpu_list_time", 0},
    {"poll_loop", "poll_loop", 30},
    {"dev_state", "dev_state", 10},
    {"idle_flag", "idle_flag", 0},
    {"tight_irq", "tight_irq", 0},
    {"irq_watch", "irq_watch", 30},
    {"spu_irq", "spu_irq", 0},
    {"mdec_dma", "mdec_dma", 0},
    {"mdec_frame", "mdec_frame", 0},
    {"mdec_watch", "mdec_watch", 0},
    {"sio_pads", "sio_pads", 0},
    {"sio_cards", "sio_cards", 0, [] { memcard_init(Media::get().card_folder().c_str()); }},
    {"pad_frames", "pad_frames", 30},
    {"smc", "smc", 0},
    {"icache_flush", "icache_flush", 0},
    {"exc", "exc", 0},
    {"delay_exc", "delay_exc", 0},
    {"render_scene", "render_scene", 0},
    {"noise_fold", "noise_fold", 8},
    {"tty", "tty", 20},
    {"cd_read", "cd_read", 0, [] { cdrom_init(Media::get().read_disc.c_str()); }},
    {"cd_swap", "cd_swap", 0,
     [] {
         Media& m = Media::get();
         static std::string one = m.swap_one, two = m.swap_two;
         static char* roster[] = {one.data(), two.data()};
         cdrom_init(one.c_str());
         cdrom_disc_roster_set(roster, 2, 1);
         cdrom_disc_select(2);
     },
     false},
    {"machine_mix_double", "machine_mix", 0, [] { machine_disc(2); }},
    {"devices_mix", "devices_mix", 0,
     [] {
         Media& m = Media::get();
         cdrom_init(m.devices_disc.c_str());
         memcard_init(m.card_folder().c_str());
     }},
    {"machine_mix_instant", "machine_mix", 0, [] { machine_disc(0); }},
};

class SplitInvariance : public ::testing::TestWithParam<Case> {};

SplitOutcome run_ok(const SplitRun& run)
{
    SplitOutcome out;
    std::string error;
    EXPECT_TRUE(velmora::test::run_split(run, out, error)) << run.fixture << ": " << error;
    return out;
}

struct Mode {
    Split split;
    uint32_t seed;
};

// Sanitized builds run slower: one random seed and the interpreter alone.
const std::vector<Mode>& modes()
{
    static const std::vector<Mode> all = {{Split::kRandom, 1},      {Split::kRandom, 2},  {Split::kRandom, 3},
                                          {Split::kEveryAccess, 0}, {Split::kSampler, 0}, {Split::kDigests, 0},
                                          {Split::kSaves, 0},       {Split::kReloads, 1}, {Split::kIdleSkip, 0},
                                          {Split::kEveryCycle, 0}};
    static const std::vector<Mode> sanitized = {{Split::kRandom, 1},  {Split::kEveryAccess, 0}, {Split::kReloads, 1},
                                                {Split::kIdleSkip, 0}, {Split::kEveryCycle, 0}};
    return velmora::test::kSanitizedBuild ? sanitized : all;
}

TEST_P(SplitInvariance, CatchUpPointsChangeNothing)
{
    const Case& c = GetParam();
    for (const bool jit : {false, true}) {
        if (jit && (!c.translated || velmora::test::kSanitizedBuild || !psx_jit_available()))
            continue;
        SplitRun base;
        base.fixture = c.fixture;
        base.setup = c.setup;
        base.frames = c.frames;
        base.jit = jit;
        const SplitOutcome reference = run_ok(base);
        for (const Mode& m : modes()) {
            SplitRun run = base;
            run.split = m.split;
            run.seed = m.seed;
            const SplitOutcome got = run_ok(run);
            EXPECT_EQ(velmora::test::split_difference(reference, got, m.split != Split::kIdleSkip), "")
                << c.name << (jit ? " translated" : " interpreted") << ", split " << velmora::test::split_name(m.split)
                << " seed " << m.seed;
            // No gap between the random probe's points is longer than 56,000 cycles, whatever the
            // seed draws.
            if (m.split == Split::kRandom) {
                EXPECT_GE(got.splits, reference.end_cycle / 56'000) << c.name << ": too few catch-up points";
            }
            if (m.split == Split::kReloads && reference.frames.size() > 2) {
                EXPECT_GE(got.loads, reference.frames.size()) << c.name << ": too few loads";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SplitInvariance, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
