// Host tiers, the graphics quality decision and quality edits, over plain host records, a real
// game.toml and real settings.toml files in a private temporary folder.
#include "config/quality.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <stdlib.h>

namespace fs = std::filesystem;

namespace {

using VelmoraV4::UserSettings;

// Builds a host record by hand, so the tests do not depend on the machine they run on. The
// defaults, 16 threads and 32768 MB, are high enough that no CPU or memory cap applies, so a row
// that wants a cap has to pass its own counts.
PsxHostInfo host(const char* cpu, const char* gpu, int threads = 16, uint64_t ram_mb = 32768, const char* pci = "",
                 int deck = 0)
{
    PsxHostInfo h;
    // The record is a plain local, so without this the bytes after each short string, and any
    // field not set below, would be indeterminate.
    std::memset(&h, 0, sizeof h);
    // snprintf cuts a name that is too long for the field and still terminates it.
    std::snprintf(h.cpu_name, sizeof h.cpu_name, "%s", cpu);
    std::snprintf(h.gpu_name, sizeof h.gpu_name, "%s", gpu);
    std::snprintf(h.pci_id, sizeof h.pci_id, "%s", pci);
    h.cpu_threads = threads;
    h.ram_mb = ram_mb;
    h.steam_deck = deck;
    return h;
}

// Returns the message as a string and hands the tier back through the pointer. The tier is written
// before the return, so a caller may read it in the statement after this call, but not in the same
// expression.
std::string classify(const PsxHostInfo& h, int* tier)
{
    char msg[192];
    *tier = psx_quality_classify(&h, msg, sizeof msg);
    return msg;
}

// The table pins which rule wins when a host fits several. "Intel Radeon hybrid" goes to Intel
// rather than AMD, and a Steam Deck flag or APU name beats an RTX 4070. Moving a rule in the
// classifier shows up here as a changed message, even where the tier stays the same.
TEST(QualityHost, ClassificationFollowsTheRuleOrderAndTheCaps)
{
    // Caps only ever lower a tier in these rows, and the message names a cap when it took
    // something away. An RTX 4070 starts at 3; 4 threads bring it to 0 and add "capped by 4 CPU
    // threads". The UHD row has 2 threads and 4096 MB but is at 0 already, so its message stays
    // plain. The row with 5 threads and 4096 MB isolates the memory cap, since 5 is above the
    // thread limit.
    const struct {
        PsxHostInfo info;
        const char* message;
        int tier;
    } cases[] = {
        {host("", "Apple M2"), "Apple silicon: Low", 0},
        {host("", "Apple M2 Pro"), "Apple silicon: Ultra", 3},
        {host("", "Apple M3"), "Apple silicon: Ultra", 3},
        {host("", "Apple M0 llvmpipe"), "software rendering: Low", 0},  // chip 0 is no Apple chip
        {host("", "llvmpipe (LLVM 15.0.6, 256 bits)"), "software rendering: Low", 0},
        {host("", "NVIDIA GeForce GT 710/PCIe/SSE2"), "NVIDIA GPU: Low", 0},
        {host("", "NVIDIA GeForce RTX 4070"), "NVIDIA GPU: Ultra", 3},
        {host("", "Intel(R) Arc(TM) A770 Graphics"), "Intel Arc GPU: Ultra", 3},
        {host("", "Intel(R) UHD Graphics 770"), "Intel integrated GPU: Low", 0},
        {host("", "Intel Radeon hybrid"), "Intel integrated GPU: Low", 0},
        {host("AMD Ryzen 7 7840U w/ Radeon 780M Graphics", ""), "AMD integrated GPU: Low", 0},
        {host("", "AMD Radeon RX 7800 XT"), "AMD Radeon GPU: Ultra", 3},
        {host("", "AMD Radeon 8060S"), "AMD Strix Halo: Ultra", 3},
        {host("", "AMD Radeon(TM) Vega 8 Graphics"), "AMD integrated GPU: Low", 0},
        {host("", "Radeon RX Vega 64 graphics"), "AMD Radeon GPU: Ultra", 3},
        {host("", "AMD Custom GPU 0405"), "Steam Deck GPU: Low", 0},
        {host("", "Mali-G78"), "mobile GPU: Low", 0},
        {host("Some CPU", "Matrox G200"), "unknown GPU: Medium", 1},
        {host("", "", 16, 32768, "10de:2484"), "NVIDIA GPU (PCI id): Ultra", 3},
        {host("", "", 16, 32768, "8086:56a0"), "Intel Arc GPU (PCI id): Ultra", 3},
        {host("", "", 16, 32768, "8086:9a49"), "Intel integrated GPU (PCI id): Low", 0},
        {host("", "", 16, 32768, "1002:163f"), "Steam Deck GPU (PCI id): Low", 0},
        {host("", "", 16, 32768, "1002:73bf"), "unknown GPU: Medium", 1},  // no PCI rule for it
        {host("", "", 16, 32768, "10de:"), "unknown GPU: Medium", 1},
        {host("AMD Custom APU 0405", "NVIDIA GeForce RTX 4070"), "Steam Deck: Low", 0},
        {host("", "NVIDIA GeForce RTX 4070", 16, 32768, "", 1), "Steam Deck: Low", 0},
        {host("", "NVIDIA GeForce RTX 4070", 4), "NVIDIA GPU, capped by 4 CPU threads: Low", 0},
        {host("", "NVIDIA GeForce RTX 4070", 2), "NVIDIA GPU, capped by fewer than 4 CPU threads: Low", 0},
        {host("", "NVIDIA GeForce RTX 4070", 5, 4096), "NVIDIA GPU, capped by under 6 GB of memory: Low", 0},
        {host("", "Intel(R) UHD Graphics", 2, 4096), "Intel integrated GPU: Low", 0},  // nothing dropped
        {host("", "NVIDIA GeForce RTX 4070", 0, 0), "NVIDIA GPU: Ultra", 3},  // unknown counts cap nothing
    };
    for (const auto& c : cases) {
        // -2 is no tier in the table, so a classifier that left the output unset could not pass by
        // chance.
        int tier = -2;
        EXPECT_EQ(classify(c.info, &tier), c.message) << c.info.gpu_name << " / " << c.info.cpu_name;
        EXPECT_EQ(tier, c.tier) << c.info.gpu_name << " / " << c.info.cpu_name;
    }
    // -1 means that no GPU rule matched. psx_quality_classify turns that into Medium, as the
    // Matrox G200 row shows. The second argument may be null.
    EXPECT_EQ(gpu_tier("matrox", nullptr), -1);
    // The number has to have three digits before the "m": 680m counts, even after two spaces,
    // while 78m does not.
    EXPECT_EQ(amd_igpu_number("amd radeon(tm)  680m"), 1);
    EXPECT_EQ(amd_igpu_number("amd radeon 78m"), 0);
    // A null or empty message buffer is allowed.
    const PsxHostInfo h = host("", "NVIDIA GeForce RTX 4070");
    EXPECT_EQ(psx_quality_classify(&h, nullptr, 16), 3);
    // Filled with 'x' and without a terminator, so the string check below passes only if the
    // classifier ends the text itself. Four bytes leave room for "NVI" and the zero, and the tier
    // is still returned in full.
    char tiny[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(psx_quality_classify(&h, tiny, sizeof tiny), 3);
    EXPECT_STREQ(tiny, "NVI");
}

// Name lookup ignores case but otherwise wants the exact word: "LOW" gives 0, "ultra " with its
// trailing space gives -1. Null and empty text give -1 as well.
TEST(QualityHost, PresetNamesAndPickingAmongTheOffered)
{
    // Index 4 has a name but is no preset a game can offer: the picking table below answers -1 for
    // a mask holding only bit 4.
    EXPECT_STREQ(psx_quality_name(4), "custom");
    EXPECT_EQ(psx_quality_name(5), nullptr);
    EXPECT_EQ(psx_quality_from_name("LOW"), 0);
    EXPECT_EQ(psx_quality_from_name("Ultra"), 3);
    EXPECT_EQ(psx_quality_from_name("ultra "), -1);
    EXPECT_EQ(psx_quality_from_name(""), -1);
    EXPECT_EQ(psx_quality_from_name(nullptr), -1);

    // Bit i of an offered mask stands for preset i, so medium and ultra give 2 + 8 = 10.
    const unsigned medium_ultra = (1u << 1) | (1u << 3);
    // The pick is the highest offered preset not above the tier, or the lowest offered one when
    // none is that low. With medium and ultra on offer, tier 2 gives 1, tier 0 gives 1 too, and
    // tier 9 gives 3. An empty mask gives -1.
    const struct {
        int tier;
        unsigned offered;
        int pick;
    } cases[] = {
        {2, medium_ultra, 1}, {0, medium_ultra, 1}, {3, medium_ultra, 3}, {9, medium_ultra, 3},
        {-4, 1u << 2, 2},     {1, 0, -1},           {1, 1u << 4, -1},     {2, 0xF, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(psx_quality_pick_offered(c.tier, c.offered), c.pick) << c.tier << " " << c.offered;
}

// A fingerprint is 16 hex digits and a terminator, hence the 17-byte buffers. The exact values
// matter because they are stored in the player's settings: a changed hash would make known hosts
// look like new hardware and start detection again.
TEST(QualityHost, FingerprintAndSummary)
{
    // Golden values from an independent FNV-1a 64 computation over the same fields.
    char fp[17];
    // With no adapter name the PCI id is what identifies the GPU. The next host has the same id
    // plus a name and gets a different value.
    PsxHostInfo h = host("AMD Ryzen 7 5800X 8-Core Processor", "", 16, 32000, "10de:2484");
    psx_quality_fingerprint(&h, fp);
    EXPECT_STREQ(fp, "25d0c8047e79f9b3");
    h = host("AMD Ryzen 7 5800X 8-Core Processor", "NVIDIA GeForce RTX 3070", 16, 32000, "10de:2484");
    psx_quality_fingerprint(&h, fp);
    EXPECT_STREQ(fp, "46611fd61722e82b");  // the adapter name wins over the PCI id
    // A host about which nothing is known still gets a fixed fingerprint rather than an error or
    // an empty string.
    h = host("", "", 0, 0);
    psx_quality_fingerprint(&h, fp);
    EXPECT_STREQ(fp, "5b2f81aa685f6a58");

    // Memory counts in whole GiB, to the nearest.
    char a[17], b[17], c[17];
    // 6100 MB is 5.96 GiB and 6200 MB is 6.05 GiB, so both round to 6 and must match; cutting off
    // the fraction would give 5 and 6. 4096 MB is exactly 4 and must differ. This keeps small
    // shifts in reported memory from looking like new hardware.
    PsxHostInfo ha = host("cpu", "", 8, 6100), hb = host("cpu", "", 8, 6200), hc = host("cpu", "", 8, 4096);
    psx_quality_fingerprint(&ha, a);
    psx_quality_fingerprint(&hb, b);
    psx_quality_fingerprint(&hc, c);
    EXPECT_STREQ(a, b);
    EXPECT_STRNE(a, c);

    char s[256];
    // 32000 MB divided by 1024 is 31.25, shown as 31 GB.
    h = host("AMD Ryzen 7 5800X", "NVIDIA GeForce RTX 3070", 16, 32000);
    psx_quality_summary(&h, s, sizeof s);
    EXPECT_STREQ(s, "NVIDIA GeForce RTX 3070 \u00b7 AMD Ryzen 7 5800X \u00b7 16 threads \u00b7 31 GB");
    // The deck flag supplies the GPU text when there is no name, a missing processor is spelled
    // out, and a memory count of 0 drops that part together with its separator.
    h = host("", "", 8, 0, "", 1);
    psx_quality_summary(&h, s, sizeof s);
    EXPECT_STREQ(s, "Steam Deck \u00b7 Unknown CPU \u00b7 8 threads");
    // When processor and GPU carry the same name it is printed once.
    h = host("Same Name", "Same Name", 4, 16384);
    psx_quality_summary(&h, s, sizeof s);
    EXPECT_STREQ(s, "Same Name \u00b7 4 threads \u00b7 16 GB");
}

// The parser takes the first "model name" line, trims blanks and the carriage return around the
// value, and gives an empty string when there is no such line or it has no colon.
TEST(QualityHost, ProcessorNameFromCpuinfo)
{
    // 200 characters do not fit the 128-byte output, so 127 of them and the terminator are
    // expected.
    const std::string long_name(200, 'x');
    const struct {
        std::string text;
        std::string name;
    } cases[] = {
        {"processor\t: 0\nvendor_id\t: AuthenticInt\nmodel name\t:   Intel(R) Core(TM) i7 CPU  \r\nmodel name\t: second\n",
         "Intel(R) Core(TM) i7 CPU"},
        {"processor\t: 0\nBogoMIPS\t: 50.00\nFeatures\t: fp asimd\nCPU implementer\t: 0x41\n", ""},
        {"model name\t: " + long_name + "\n", std::string(127, 'x')},
        {"model name without colon\n", ""},
    };
    for (const auto& c : cases) {
        char out[128];
        // The fill leaves no zero byte in the buffer, so the cases that expect an empty name prove
        // that the parser writes a terminator even when it finds nothing.
        std::memset(out, 'z', sizeof out);
        psx_quality_cpuinfo_model_name(c.text.c_str(), out, sizeof out);
        EXPECT_EQ(std::string(out), c.name);
    }
    // The live probe never fails and keeps its strings terminated.
    PsxHostInfo live;
    // Filling the record with a nonzero byte shows that the probe overwrites what was there. The
    // GPU name and PCI id must come back as empty strings, not as leftovers; the renderer name is
    // supplied later, by the probe passed to decide.
    std::memset(&live, 0x5A, sizeof live);
    psx_quality_probe_host(&live);
    EXPECT_GT(live.cpu_threads, 0);
    EXPECT_LT(strnlen(live.cpu_name, sizeof live.cpu_name), sizeof live.cpu_name);
    EXPECT_STREQ(live.gpu_name, "");
    EXPECT_STREQ(live.pci_id, "");
}

// A renderer probe that counts its calls and answers with a fixed name (empty: it fails).
struct CountingProbe {
    std::string name;
    int calls = 0;
    // The returned function holds a pointer to this object, so the CountingProbe must outlive it
    // and stay where it is. In exchange the test can read the count afterwards from its own
    // variable.
    psxq::RendererProbe fn()
    {
        return [this](char* buf, size_t size) {
            ++calls;
            std::snprintf(buf, size, "%s", name.c_str());
            // The buffer is written in both cases; success is reported by the return value alone.
            return name.empty() ? 0 : 1;
        };
    }
};

// Presets 0 and 2, with gaps at 1 and 3, so a detected ultra has to land on high and a detected
// medium on low.
constexpr unsigned kLowHigh = (1u << 0) | (1u << 2);
constexpr unsigned kMediumOnly = 1u << 1;

// A null argument leaves the setting unset. Flag and value are set together because the has_ flag
// decides whether a value counts; a value alone reads as not recorded.
UserSettings recorded(const char* preset, const char* hardware, const char* base = nullptr,
                      const char* detected = nullptr)
{
    UserSettings s;
    if (preset) {
        s.has_quality_preset = true;
        s.quality_preset = preset;
    }
    if (hardware) {
        s.has_quality_hardware = true;
        s.quality_hardware = hardware;
    }
    if (base) {
        s.has_quality_base = true;
        s.quality_base = base;
    }
    if (detected) {
        s.has_quality_detected = true;
        s.quality_detected = detected;
    }
    return s;
}

// Each block sets up one starting point for decide and checks three things: which preset results,
// whether it should be saved, and whether the renderer was probed. Probing is counted because
// decide must avoid it whenever the record already settles the matter.
TEST(QualityDecision, RecordedChoicesDetectionAndForcing)
{
    // This host has no GPU name and no PCI id, so a detected tier above the unknown-GPU default
    // can come only from the renderer probe.
    const PsxHostInfo h = host("AMD Ryzen 7 5800X", "", 16, 32768);
    char fp[17];
    psx_quality_fingerprint(&h, fp);
    const std::string same = fp;

    {  // Nothing offered: no decision, no probe.
        // The probe would succeed if asked, so a count of 0 shows that it was skipped and not that
        // it failed.
        CountingProbe probe{"NVIDIA GeForce RTX 4070"};
        const psxq::Decision d = psxq::decide(0, UserSettings{}, h, nullptr, false, probe.fn(), false);
        EXPECT_EQ(d.preset, -1);
        EXPECT_EQ(d.fingerprint, "");
        EXPECT_EQ(probe.calls, 0);
    }
    {  // A recorded preset on the same host is kept without probing.
        CountingProbe probe{"NVIDIA GeForce RTX 4070"};
        // The recorded tier, ultra, and the recorded preset, high, differ on purpose: the first is
        // reported as detected and the second is put in force.
        const psxq::Decision d = psxq::decide(kLowHigh, recorded("high", same.c_str(), "high", "ultra"), h, nullptr,
                                              false, probe.fn(), false);
        EXPECT_EQ(d.preset, 2);
        EXPECT_EQ(d.base, 2);
        EXPECT_FALSE(d.save);
        EXPECT_FALSE(d.detected_now);
        EXPECT_EQ(d.detected, 3);  // from the record
        EXPECT_EQ(probe.calls, 0);
        EXPECT_EQ(d.fingerprint, same);
        EXPECT_EQ(d.summary, "AMD Ryzen 7 5800X \u00b7 16 threads \u00b7 32 GB");
    }
    {  // The game no longer offers the recorded preset: the nearest offered one, and save it.
        CountingProbe probe;
        const psxq::Decision d =
            psxq::decide(kMediumOnly, recorded("high", same.c_str()), h, nullptr, false, probe.fn(), false);
        EXPECT_EQ(d.preset, 1);
        EXPECT_TRUE(d.save);
        EXPECT_EQ(probe.calls, 0);
    }
    {  // A custom selection survives new hardware.
        CountingProbe probe{"NVIDIA GeForce RTX 4070"};
        // The recorded fingerprint does not match this host. With a named preset that would start
        // detection, but custom values were picked by hand, so the change is reported in
        // new_hardware and nothing else happens.
        const psxq::Decision d =
            psxq::decide(kLowHigh, recorded("custom", "0123456789abcdef", "low"), h, nullptr, false, probe.fn(), false);
        EXPECT_EQ(d.preset, 4);
        EXPECT_EQ(d.base, 0);
        EXPECT_TRUE(d.new_hardware);
        EXPECT_FALSE(d.save);
        EXPECT_EQ(probe.calls, 0);
    }
    {  // Custom without a base: built on the detected tier when that is below ultra.
        // Medium is not on offer, so the base drops to low, while ultra below gives high. The
        // empty function in place of a probe shows that this path does not need one.
        const psxq::Decision d =
            psxq::decide(kLowHigh, recorded("custom", same.c_str(), nullptr, "medium"), h, nullptr, false, {}, false);
        EXPECT_EQ(d.base, 0);
        EXPECT_FALSE(d.new_hardware);
        const psxq::Decision u =
            psxq::decide(kLowHigh, recorded("custom", same.c_str(), nullptr, "ultra"), h, nullptr, false, {}, false);
        EXPECT_EQ(u.base, 2);
    }
    {  // A named record on new hardware is detected again, through the renderer name.
        CountingProbe probe{"NVIDIA GeForce RTX 4070/PCIe/SSE2"};
        // The whole detection path: the fingerprint differs, the probe names an RTX 4070, the
        // classifier says 3, the pick among low and high gives 2, and the result is marked for
        // saving.
        const psxq::Decision d =
            psxq::decide(kLowHigh, recorded("low", "0123456789abcdef"), h, nullptr, false, probe.fn(), false);
        EXPECT_EQ(probe.calls, 1);
        EXPECT_TRUE(d.gl_renderer);
        EXPECT_TRUE(d.detected_now);
        EXPECT_TRUE(d.save);
        EXPECT_EQ(d.detected, 3);
        EXPECT_EQ(d.preset, 2);
        EXPECT_EQ(d.classification, "NVIDIA GPU: Ultra");
        // The next start compares fingerprints before it probes. One that included the renderer
        // name would not match then, and detection would run again.
        EXPECT_EQ(d.fingerprint, same);  // taken before the renderer name was known
        EXPECT_EQ(d.summary, "NVIDIA GeForce RTX 4070/PCIe/SSE2 \u00b7 AMD Ryzen 7 5800X \u00b7 16 threads \u00b7 32 GB");
    }
    {  // A failing probe: the host record decides, and the detection is not saved.
        CountingProbe probe;
        // Leaving save off keeps a probe that failed for the moment from being recorded as this
        // host's lasting result.
        const psxq::Decision d = psxq::decide(kLowHigh, UserSettings{}, host("Intel Core", "Intel(R) UHD Graphics"),
                                              nullptr, false, probe.fn(), false);
        EXPECT_EQ(probe.calls, 1);
        EXPECT_FALSE(d.gl_renderer);
        EXPECT_FALSE(d.save);
        EXPECT_EQ(d.preset, 0);
        EXPECT_EQ(d.classification, "Intel integrated GPU: Low");
    }
    {  // Headless or hidden: the named record is kept; with none, no preset.
        CountingProbe probe{"NVIDIA GeForce RTX 4070"};
        // The last argument switches detection off, so even a record from other hardware stays in
        // force. Both calls in this block share one probe, and the count at the end covers them
        // together.
        const psxq::Decision d =
            psxq::decide(kLowHigh, recorded("high", "0123456789abcdef"), h, nullptr, false, probe.fn(), true);
        EXPECT_TRUE(d.no_detection);
        EXPECT_EQ(d.preset, 2);
        const psxq::Decision none = psxq::decide(kLowHigh, UserSettings{}, h, nullptr, false, probe.fn(), true);
        EXPECT_EQ(none.preset, -1);
        EXPECT_EQ(probe.calls, 0);
    }
    {  // Re-detection replaces even a matching record.
        CountingProbe probe{"llvmpipe (LLVM 15.0.6, 256 bits)"};
        // The fifth argument asks for detection again. It outranks the matching fingerprint, and
        // high falls to low because the renderer is now software.
        const psxq::Decision d =
            psxq::decide(kLowHigh, recorded("high", same.c_str()), h, nullptr, true, probe.fn(), false);
        EXPECT_EQ(probe.calls, 1);
        EXPECT_EQ(d.preset, 0);
        EXPECT_EQ(d.classification, "software rendering: Low");
    }
    {  // Forcing: a named preset for this run only; custom or nonsense is ignored.
        // The forced name is matched without regard to case. Save stays off so that the recorded
        // high is still there on the next run.
        const psxq::Decision d =
            psxq::decide(kLowHigh, recorded("high", same.c_str()), h, "LOW", false, {}, false);
        EXPECT_EQ(d.preset, 0);
        EXPECT_TRUE(d.forced);
        EXPECT_FALSE(d.save);
        // "custom" is a valid name elsewhere but has no rows of its own to force, so it is treated
        // like an unknown word and the record applies.
        for (const char* ignored : {"custom", "best", ""}) {
            const psxq::Decision k =
                psxq::decide(kLowHigh, recorded("high", same.c_str()), h, ignored, false, {}, false);
            EXPECT_EQ(k.preset, 2) << ignored;
            EXPECT_FALSE(k.forced) << ignored;
        }
    }
}

TEST(QualityDecision, RecordWritesTheQualitySettings)
{
    // A default decision has no preset in force, and record must then leave the settings exactly
    // as they were.
    psxq::Decision d;
    UserSettings s;
    psxq::record(s, d);
    EXPECT_EQ(s, UserSettings{});

    // The numbers are written as names: 4 becomes "custom", 2 "high" and 1 "medium".
    d.preset = 4;
    d.base = 2;
    d.detected = 1;
    d.fingerprint = "00000000000000aa";
    s = recorded(nullptr, "00000000000000bb");
    psxq::record(s, d);
    EXPECT_EQ(s.quality_preset, "custom");
    EXPECT_EQ(s.quality_base, "high");
    EXPECT_EQ(s.quality_detected, "medium");
    EXPECT_EQ(s.quality_hardware, "00000000000000bb");  // a kept choice keeps its fingerprint
    // The stored fingerprint is replaced after a fresh detection, or filled in when there was
    // none, as the empty settings below show. Otherwise it stays, so a choice made on other
    // hardware is still recognised as such.
    d.detected_now = true;
    psxq::record(s, d);
    EXPECT_EQ(s.quality_hardware, "00000000000000aa");
    UserSettings fresh;
    d.detected_now = false;
    psxq::record(fresh, d);
    EXPECT_TRUE(fresh.has_quality_hardware);
    EXPECT_EQ(fresh.quality_hardware, "00000000000000aa");
}

// A game offering low and high, through the real loader.
class QualityGameTest : public ::testing::Test {
protected:
    // Runs before each test, so every test gets its own folder and a freshly loaded game. The
    // files must be written before the loader is called.
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/velmora_quality_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        write(dir_ / "licenses" / "velmora-LICENSE", "test\n");
        // High stands before low to show that the order of governed keys follows the preset index
        // and not the file. Bloom and the frame rate appear under high alone and render_thread
        // under low alone, so the governed set is the union of both sections.
        write(dir_ / "game.toml", R"([game]
name = "Test"
exe = "GAME.EXE"
load_address = "0x80010000"
text_size = "0x1000"

[recompiler]
seeds = "seeds.json"

[video]
fmv_filter = "bilinear"

[quality.high]
fmv_filter = "bicubic"
antialiasing = true
bloom = 0.5
frame_interpolation_fps = 120

[quality.low]
fmv_filter = "nearest"
antialiasing = false
render_thread = true
)");
        cfg_ = VelmoraV4::load_game_config(dir_ / "game.toml");
        // Just the path: the file does not exist until a test saves to it.
        settings_ = dir_ / "settings.toml";
    }
    void TearDown() override { fs::remove_all(dir_); }

    static void write(const fs::path& p, const std::string& text)
    {
        // An output stream does not create folders, and the licence file needs one.
        fs::create_directories(p.parent_path());
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before the loader reads it.
        std::ofstream(p, std::ios::binary) << text;
    }

    fs::path dir_;
    fs::path settings_;
    VelmoraV4::GameConfig cfg_;
};

TEST_F(QualityGameTest, OfferedPresetsGovernTheirKeysAndGiveRows)
{
    EXPECT_EQ(psxq::offered_mask(cfg_), (1u << 0) | (1u << 2));
    // Low is read first; each key once, in order of first appearance.
    EXPECT_EQ(psxq::governed_keys(cfg_), (std::vector<std::string>{"fmv_filter", "antialiasing", "render_thread", "bloom",
                                                                   "frame_interpolation_fps"}));
    psxq::Rows rows;
    // -1 and 0 mean that the dynamic resolution arguments are not given, and the rows then hold 0
    // and 720. The second call passes 1 and 480, which are taken over.
    ASSERT_TRUE(psxq::quality_preset_rows(cfg_, 2, rows, -1, 0));
    EXPECT_EQ(rows.fmv_filter, 4);
    EXPECT_EQ(rows.antialiasing, 1);
    EXPECT_EQ(rows.frame_interpolation_fps, 120);
    EXPECT_EQ(rows.dynamic_resolution, 0);
    EXPECT_EQ(rows.dynamic_resolution_min, 720);
    ASSERT_TRUE(psxq::quality_preset_rows(cfg_, 0, rows, 1, 480));
    EXPECT_EQ(rows.fmv_filter, 1);
    EXPECT_EQ(rows.render_thread, 1);
    EXPECT_EQ(rows.dynamic_resolution, 1);
    EXPECT_EQ(rows.dynamic_resolution_min, 480);
    // A preset the game does not offer and an index out of range are both refused with false.
    EXPECT_FALSE(psxq::quality_preset_rows(cfg_, 1, rows, -1, 0));
    EXPECT_FALSE(psxq::quality_preset_rows(cfg_, 7, rows, -1, 0));

    UserSettings s;
    s.has_fmv_filter = s.has_antialiasing = s.has_render_thread = s.has_scanlines = true;
    s.fmv_filter = 2;
    // Clears the has_ flags of governed keys so that the preset's values can apply. Scanlines are
    // not governed here and stay set.
    psxq::mask_user_settings(s, psxq::governed_keys(cfg_));
    EXPECT_FALSE(s.has_fmv_filter);
    EXPECT_FALSE(s.has_antialiasing);
    EXPECT_FALSE(s.has_render_thread);
    EXPECT_TRUE(s.has_scanlines);
    EXPECT_EQ(s.fmv_filter, 2);  // values stay, only unset
}

// settle_save decides, just before a save, whether governed keys get the running values or the
// file's own. Without it, a preset's values would be written as if the player had picked them.
TEST_F(QualityGameTest, SavesKeepPresetValuesOutAndCustomEditsIn)
{
    const std::vector<std::string> governed = psxq::governed_keys(cfg_);
    // The file as the player left it: own values for governed keys, high recorded.
    UserSettings file = recorded("high", "00000000000000aa", "high", "high");
    // The file's values are the opposite of the model's below, 0 against 3 and false against true,
    // so each check shows which side won.
    file.has_fmv_filter = true;
    file.fmv_filter = 0;
    file.has_antialiasing = true;
    file.antialiasing = false;
    ASSERT_TRUE(VelmoraV4::save_user_settings(settings_, file));
    // Read back through the loader so that later comparisons use what a real start would see. The
    // blocks below keep passing this copy, so their own saves to the same file do not affect one
    // another.
    const UserSettings on_disk = VelmoraV4::load_user_settings(settings_);
    ASSERT_FALSE(on_disk.syntax_error);

    // The running model holds the preset's values for the governed keys, and a scanline change.
    UserSettings model = on_disk;
    model.fmv_filter = 3;
    model.antialiasing = true;
    model.has_scanlines = true;
    model.scanlines = true;

    {  // Forced low for this run: nothing of the quality choice reaches the file.
        psxq::Decision d;
        d.preset = d.base = 0;
        d.forced = true;
        UserSettings m = model;
        m.quality_preset = "low";
        // Even with a custom edit reported and "low" already in the model, a forced run changes
        // neither the decision nor the record. The scanline change is not governed and still gets
        // through.
        EXPECT_FALSE(psxq::settle_save(m, on_disk, d, psxq::kCustomEdit, -1, governed));
        ASSERT_TRUE(VelmoraV4::save_user_settings(settings_, m));
        const UserSettings back = VelmoraV4::load_user_settings(settings_);
        EXPECT_EQ(back.quality_preset, "high");
        EXPECT_EQ(back.fmv_filter, 0);
        EXPECT_FALSE(back.antialiasing);
        EXPECT_TRUE(back.scanlines);
    }
    {  // No edit under a named preset: the file's own governed values go back; the record only on save.
        psxq::Decision d;
        d.preset = d.base = 2;
        d.detected = 3;
        d.fingerprint = "00000000000000bb";
        UserSettings m = model;
        // Returns whether the choice of preset changed, and corrects the model in place.
        EXPECT_FALSE(psxq::settle_save(m, on_disk, d, psxq::kNoEdit, -1, governed));
        EXPECT_EQ(m.fmv_filter, 0);
        EXPECT_EQ(m.quality_hardware, "00000000000000aa");
        EXPECT_EQ(m.quality_detected, "high");
        d.save = true;
        // The model is copied afresh because the call above already put the file's values into the
        // previous copy.
        m = model;
        EXPECT_FALSE(psxq::settle_save(m, on_disk, d, psxq::kNoEdit, -1, governed));
        EXPECT_EQ(m.fmv_filter, 0);
        EXPECT_EQ(m.quality_detected, "ultra");
        EXPECT_EQ(m.quality_hardware, "00000000000000aa");  // not a fresh detection
    }
    {  // A custom edit while high is in force: custom on high, with the edited values.
        psxq::Decision d;
        d.preset = d.base = 2;
        UserSettings m = model;
        // The decision is changed along with the settings: preset becomes 4, so the next save
        // knows that custom is in force and leaves the edited values alone.
        EXPECT_TRUE(psxq::settle_save(m, on_disk, d, psxq::kCustomEdit, -1, governed));
        EXPECT_EQ(d.preset, 4);
        ASSERT_TRUE(VelmoraV4::save_user_settings(settings_, m));
        const UserSettings back = VelmoraV4::load_user_settings(settings_);
        EXPECT_EQ(back.quality_preset, "custom");
        EXPECT_EQ(back.quality_base, "high");
        EXPECT_EQ(back.fmv_filter, 3);
        EXPECT_TRUE(back.antialiasing);
        // Saving again under custom changes nothing more.
        UserSettings again = back;
        EXPECT_FALSE(psxq::settle_save(again, back, d, psxq::kNoEdit, -1, governed));
        EXPECT_EQ(again.fmv_filter, 3);
    }
    {  // A preset chosen: recorded with the file's own governed values.
        psxq::Decision d;
        d.preset = d.base = 2;
        UserSettings m = model;
        // The model's 3 belongs to the preset being left, so it gives way to the file's 0. The
        // base follows the chosen preset.
        EXPECT_TRUE(psxq::settle_save(m, on_disk, d, psxq::kPresetChosen, 0, governed));
        EXPECT_EQ(d.preset, 0);
        EXPECT_EQ(m.quality_preset, "low");
        EXPECT_EQ(m.quality_base, "low");
        EXPECT_EQ(m.fmv_filter, 0);
        // The decision already holds preset 0 from the call above, so choosing it again is no
        // change.
        EXPECT_FALSE(psxq::settle_save(m, on_disk, d, psxq::kPresetChosen, 0, governed));
    }
    {  // No preset in force: the model is written as it is.
        psxq::Decision d;
        UserSettings m = model;
        EXPECT_FALSE(psxq::settle_save(m, on_disk, d, psxq::kCustomEdit, 1, governed));
        EXPECT_EQ(m, model);
    }
}

TEST_F(QualityGameTest, LauncherChoicesBecomeEdits)
{
    const std::vector<std::string> governed = psxq::governed_keys(cfg_);
    // Lets the classifier fetch a preset's rows by index without knowing the game's configuration;
    // false tells it that the game lacks that preset.
    const psxq::PresetRows rows_of = [this](int i, psxq::Rows& r) { return psxq::quality_preset_rows(cfg_, i, r, -1, 0); };
    psxq::Rows high;
    ASSERT_TRUE(rows_of(2, high));
    psxq::Rows edited = high;
    // High has 4 here, from "bicubic", so 2 is a real difference in a governed key.
    edited.fmv_filter = 2;
    psxq::Rows unrelated = high;
    unrelated.geometry_correction = 1;  // not governed by this game

    // Choices count from one, with 0 for no choice: 1 is preset 0, 3 is preset 2 and 5 is custom.
    // custom_base counts the same way. Custom rows equal to a preset count as that preset, so
    // choosing custom on high without touching anything is no edit while high is in force, and
    // picks high when low is.
    const struct {
        const char* name;
        int choice, custom_base;
        psxq::Rows rows;
        int in_force, base_in_force;
        // 0 is no edit, 1 a custom edit and 2 a preset chosen, whose index is then in preset.
        psxq::Edit edit;
        int preset;
        // False with a base of -1 when custom does not apply or the game lacks the base preset. In
        // the last row custom_base 2 means preset 1, which is not offered, yet the edit still
        // counts.
        bool has_base;
        int base;
        // Compared with base_in_force. With custom already in force this alone makes an edit: base
        // 2 on 2 gives none, base 0 on 2 gives one.
        bool base_changed;
    } cases[] = {
        {"no choice", 0, 0, high, 2, 2, 0, -1, false, -1, false},
        {"the preset in force", 3, 0, high, 2, 2, 0, -1, false, -1, false},
        {"another preset", 1, 0, high, 2, 2, 2, 0, false, -1, false},
        {"custom equal to the preset in force", 5, 3, high, 2, 2, 0, -1, false, -1, false},
        {"custom equal to another preset", 5, 3, high, 0, 0, 2, 2, false, -1, false},
        {"custom with an edited value", 5, 3, edited, 2, 2, 1, -1, true, 2, false},
        {"custom edit on a new base", 5, 3, edited, 0, 0, 1, -1, true, 2, true},
        {"only ungoverned or preset-only keys differ", 5, 3, unrelated, 2, 2, 0, -1, false, -1, false},
        {"custom already in force", 5, 3, edited, 4, 2, 0, -1, true, 2, false},
        {"custom in force, new base", 5, 1, edited, 4, 2, 1, -1, true, 0, true},
        {"custom on a preset the game lacks", 5, 2, edited, 2, 2, 1, -1, false, -1, false},
    };
    for (const auto& c : cases) {
        const psxq::LauncherClassification r =
            psxq::classify_launcher(c.choice, c.custom_base, c.rows, c.in_force, c.base_in_force, governed, rows_of);
        EXPECT_EQ(r.edit, c.edit) << c.name;
        EXPECT_EQ(r.preset, c.preset) << c.name;
        EXPECT_EQ(r.has_base, c.has_base) << c.name;
        EXPECT_EQ(r.base, c.base) << c.name;
        EXPECT_EQ(r.base_changed, c.base_changed) << c.name;
    }

    // The predicate form: only player-editable governed keys count.
    int chosen = -1;
    // Bloom differs but has no row a player can edit, so the values count as equal to preset 0. As
    // 2 is in force, that means preset 0 was chosen.
    EXPECT_EQ(psxq::launcher_custom_edit(governed, 0, 2, [](std::string_view k) { return k == "bloom"; }, &chosen), 2);
    EXPECT_EQ(chosen, 0);
    EXPECT_EQ(psxq::launcher_custom_edit(governed, 0, 2, [](std::string_view k) { return k == "fmv_filter"; }, nullptr), 1);
    // An empty predicate is accepted. Base and preset in force are both 2, so there is no edit;
    // with custom in force the next call answers 1.
    EXPECT_EQ(psxq::launcher_custom_edit(governed, 2, 2, {}, nullptr), 0);
    EXPECT_EQ(psxq::launcher_custom_edit(governed, 2, 4, {}, nullptr), 1);
}

TEST(QualityEdits, RowsComparisonsLiveEditsAndMenuSelection)
{
    psxq::Rows a, b;
    a.antialiasing = 1;
    b.antialiasing = 2;
    // Antialiasing is compared as on or off, so 1 and 2 count as the same, while fmv_filter is
    // compared by value.
    EXPECT_FALSE(psxq::row_differs("antialiasing", a, b));
    a.fmv_filter = 1;
    b.fmv_filter = 2;
    EXPECT_TRUE(psxq::row_differs("fmv_filter", a, b));
    EXPECT_FALSE(psxq::row_differs("bloom", a, b));

    VelmoraV4::RuntimeConfig rc;
    // Row values for this filter are one above the runtime's, so 3 becomes 4. The values 7 and -1
    // lie outside the range and both fall back to row 1.
    rc.fmv_filter = 3;
    EXPECT_EQ(psxq::rows_from_runtime(rc, false, false, false, 0).fmv_filter, 4);
    rc.fmv_filter = 7;
    EXPECT_EQ(psxq::rows_from_runtime(rc, false, false, false, 0).fmv_filter, 1);
    rc.fmv_filter = -1;
    EXPECT_EQ(psxq::rows_from_runtime(rc, false, false, false, 0).fmv_filter, 1);

    PsxHostVideoSettings before{};
    PsxHostVideoSettings after = before;
    after.supersampling = 2;
    after.scanlines = 1;
    // Two settings changed, but an edit counts only if its key is governed. The field names differ
    // from the keys: supersampling answers to internal_resolution and texture_filter to
    // texture_filtering.
    EXPECT_EQ(psxq::live_edit(before, after, {}), 0);
    EXPECT_EQ(psxq::live_edit(before, after, {"fmv_filter", "bloom"}), 0);
    EXPECT_EQ(psxq::live_edit(before, after, {"internal_resolution"}), 1);
    // Back to the starting values, so that the next check depends on a single changed field.
    after = before;
    after.texture_filter = 1;
    EXPECT_EQ(psxq::live_edit(before, after, {"texture_filtering"}), 1);
    after = before;
    after.present_thread = 1;
    EXPECT_EQ(psxq::live_edit(before, after, {"frame_generation", "present_thread"}), 1);

    psxq::MenuSelection menu;
    psxq::Rows live;
    live.fmv_filter = 2;
    live.render_thread = 1;
    EXPECT_EQ(menu.seed(live), live);  // nothing recorded yet
    psxq::Rows chosen = live;
    chosen.fmv_filter = 4;
    chosen.frame_interpolation_fps = 120;
    // Keeps the rows in which chosen differs from live, one bit for each. Two rows differ here, so
    // two bits are set.
    menu.record(chosen, live);
    EXPECT_EQ(menu.changed, (1u << 1) | (1u << 11));
    // Later reference rows keep their own values except where the player changed something.
    psxq::Rows later = live;
    later.render_thread = 0;
    later.fmv_filter = 1;
    // The filter was changed by the player, so 4 wins over the later 1. render_thread was 1 in
    // both sets when recorded, so it is no change and follows the later 0.
    psxq::Rows seeded = menu.seed(later);
    EXPECT_EQ(seeded.fmv_filter, 4);
    EXPECT_EQ(seeded.frame_interpolation_fps, 120);
    EXPECT_EQ(seeded.render_thread, 0);
}

}  // namespace
