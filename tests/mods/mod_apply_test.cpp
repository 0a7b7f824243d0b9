// The committed plan applied to the running game: main-executable writes at the first dispatch of
// the entry and after savestate loads, in guest RAM; disc writes and overlays on sectors read
// through the drive's iso_ functions from test-built images, cooked and raw Mode 2 Form 1.
#include "disc/iso_c.h"
#include "disc_fixture.h"
#include "mod_runtime_state.h"
#include "psx/memory.h"
#include "psx/mod_runtime.h"

#include <gtest/gtest.h>

#include <cstring>

namespace fs = std::filesystem;
using namespace VelmoraV4;
using velmora::test::Bytes;

namespace {

// The same RAM is visible at several address ranges. Under the 0x1FFFFF mask used below, kEntry
// becomes RAM offset 0x10000 and kSite 0x10100.
constexpr uint32_t kEntry = 0x80010000;
constexpr uint32_t kSite = 0x80010100;

// The fields list is left empty. Tests that need it fill it in on the committed plan after the
// runtime is built.
ModResolution::Write write_of(ModPatchTarget target, uint64_t address, Bytes expected, Bytes replace)
{
    ModResolution::Write w;
    w.target = target;
    w.address = address;
    w.expected = std::move(expected);
    w.replace = std::move(replace);
    return w;
}

// An overlay carries no expected bytes, so unlike a write it has no guard of its own that could
// fail.
ModResolution::Overlay overlay_of(ModPatchTarget target, uint64_t offset, Bytes payload)
{
    ModResolution::Overlay o;
    o.target = target;
    o.offset = offset;
    o.payload = std::move(payload);
    return o;
}

// An initialised runtime over an empty mods root with the given plan installed.
struct Runtime {
    velmora::test::TempDir dir;

    // The checks are EXPECT rather than ASSERT because a fatal assertion returns from the
    // function, which GoogleTest does not allow in a constructor. A failed setup is therefore
    // reported, but the test body still runs.
    explicit Runtime(std::vector<ModResolution::Write> writes, std::vector<ModResolution::Overlay> overlays = {})
    {
        std::string error;
        EXPECT_TRUE(mod_runtime_initialize(dir / "mods", "SLUS-00000", kEntry, {}, error)) << error;
        ModResolution plan;
        plan.ok = true;
        // Two letters and 62 digits make 64 characters. The value is a placeholder that tests read
        // back from the committed plan to build the messages they expect.
        plan.fingerprint = "fp" + std::string(62, '1');
        plan.writes = std::move(writes);
        plan.overlays = std::move(overlays);
        EXPECT_TRUE(install_plan(plan, false, false, &error)) << error;
    }
};

// Writes straight into guest RAM, past the mod runtime. The mask keeps the low 21 bits, an offset
// within 2 MB, so any mirror of an address reaches the same byte.
void poke(uint32_t address, const Bytes& bytes)
{
    for (size_t i = 0; i < bytes.size(); ++i)
        memory_get_ram_ptr()[(address & 0x1FFFFF) + i] = bytes[i];
}

Bytes peek(uint32_t address, size_t n)
{
    const uint8_t* ram = memory_get_ram_ptr() + (address & 0x1FFFFF);
    return Bytes(ram, ram + n);
}

class ModApplyTest : public testing::Test {
protected:
    // Guest RAM is reached through a global pointer and is shared by all tests in the process, so
    // it is reset before each one.
    void SetUp() override { memory_reset(); }
};

TEST_F(ModApplyTest, EntryDispatchAppliesTheWritesOnceAllGuardsHold)
{
    Runtime runtime({write_of(ModPatchTarget::main_exe, kSite, {1, 2}, {0xA1, 0xA2}),
                     write_of(ModPatchTarget::main_exe, kSite + 8, {3}, {})});
    // A field is an offset from the write's address and the bytes to put there. With the write at
    // kSite + 8, the two fields land on kSite + 9 and kSite + 11. They lie beyond the single
    // expected byte, so no guard covers them.
    mod_runtime_state().committed.writes[1].fields = {{1, {0xB1}}, {3, {0xB3}}};
    poke(kSite, {1, 2, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0});

    // An address next to the entry must not trigger anything, so the stock bytes are still there.
    mod_runtime_on_dispatch(kEntry + 4);
    EXPECT_EQ(peek(kSite, 2), (Bytes{1, 2}));
    testing::internal::CaptureStdout();
    mod_runtime_on_dispatch(0xA0010000);  // the uncached mirror of the entry
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "velmora: applied mod plan " + mod_runtime_state().committed.fingerprint + "\n");
    // Byte 8 keeps its guarded value 3, because that write has an empty replacement and changes
    // memory through its fields alone. Byte 10, between the two fields, stays 0.
    EXPECT_EQ(peek(kSite, 12), (Bytes{0xA1, 0xA2, 0, 0, 0, 0, 0, 0, 3, 0xB1, 0, 0xB3}));
    EXPECT_TRUE(mod_runtime_state().main_writes_done);

    // Only the first dispatch applies.
    poke(kSite, {1, 2});
    mod_runtime_on_dispatch(kEntry);
    EXPECT_EQ(peek(kSite, 2), (Bytes{1, 2}));
}

TEST_F(ModApplyTest, AFailedGuardBootsUnmodified)
{
    // The first write's guard holds. The second expects 5, 6 but finds 5, 7, so it fails on its
    // second byte, at kSite + 4 + 1 = 0x80010105. Since the first write must not land either, all
    // guards have to be checked before any byte is changed.
    Runtime runtime({write_of(ModPatchTarget::main_exe, kSite, {1}, {0xA1}),
                     write_of(ModPatchTarget::main_exe, kSite + 4, {5, 6}, {0xB1, 0xB2})});
    poke(kSite, {1, 0, 0, 0, 5, 7});
    testing::internal::CaptureStderr();
    mod_runtime_on_dispatch(kEntry);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "velmora: mod plan " + mod_runtime_state().committed.fingerprint +
                  " rejected at 0x80010105 (expected-byte guard failed; booting unmodified)\n");
    EXPECT_EQ(peek(kSite, 6), (Bytes{1, 0, 0, 0, 5, 7}));
    // The flag is set after a rejection too. It records that the entry dispatch has been dealt
    // with, not that the writes went in.
    EXPECT_TRUE(mod_runtime_state().main_writes_done);
}

// With no main-executable write there is nothing to change in RAM, and no sector is read here. The
// message must still appear at the entry dispatch.
TEST_F(ModApplyTest, APlanWithOnlyDiscWritesStillAnnouncesItself)
{
    Runtime runtime({write_of(ModPatchTarget::disc_user, 100, {0}, {1})});
    testing::internal::CaptureStdout();
    mod_runtime_on_dispatch(kEntry);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "velmora: applied mod plan " + mod_runtime_state().committed.fingerprint + "\n");
}

// Every load accepts each guarded byte in its stock or its patched form and nothing else, whether
// or not the writes were applied before.
TEST_F(ModApplyTest, SavestateLoadsReapplyUnderTheEitherVersionGuard)
{
    struct Case {
        const char* name;
        bool done_before;
        bool netplay_view;
        Bytes loaded;  // the guest bytes the state brought
        Bytes after;
        const char* printed;  // "out", "err" or ""
    } cases[] = {
        {"stock bytes", false, false, {1, 2, 3}, {0xA1, 2, 0xA3}, "out"},
        {"state saved after the writes", false, false, {0xA1, 2, 0xA3}, {0xA1, 2, 0xA3}, "out"},
        {"half of each", true, false, {0xA1, 2, 3}, {0xA1, 2, 0xA3}, "out"},
        {"foreign code, writes done", true, false, {9, 2, 3}, {9, 2, 3}, "err"},
        {"foreign code", false, false, {1, 2, 9}, {1, 2, 9}, "err"},
        {"netplay view", false, true, {1, 2, 3}, {1, 2, 3}, ""},
    };
    for (const Case& c : cases) {
        // The two writes overlap: the first guards bytes 0 to 2 and patches byte 0 through a
        // field, the second patches byte 2. In a state saved after patching, byte 2 holds 0xA3,
        // which the first write's own expected bytes do not list. Its guard must therefore accept
        // the patched form that comes from another write. Byte 1 is never patched, so 2 is its one
        // valid value.
        Runtime runtime({write_of(ModPatchTarget::main_exe, kSite, {1, 2, 3}, {}),
                         write_of(ModPatchTarget::main_exe, kSite + 2, {3}, {0xA3})});
        RuntimeMods& mods = mod_runtime_state();
        mods.committed.writes[0].fields = {{0, {0xA1}}};
        mods.main_writes_done = c.done_before;
        mods.netplay_view = c.netplay_view;
        poke(kSite, c.loaded);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        mod_runtime_on_savestate_loaded();
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(peek(kSite, 3), c.after) << c.name;
        const std::string& fp = mods.committed.fingerprint;
        EXPECT_EQ(out, std::string(c.printed) == "out" ? "velmora: reapplied mod plan " + fp + " after savestate restore\n"
                                                        : "")
            << c.name;
        EXPECT_EQ(err.empty(), std::string(c.printed) != "err") << c.name << ": " << err;
        if (std::string(c.printed) == "err") {
            // The last hex digit is left out because it differs by row: the foreign byte is at
            // 0x80010100 in one and at 0x80010102 in the other.
            EXPECT_NE(err.find("velmora: mod plan " + fp + " rejected after savestate restore at 0x8001010"),
                      std::string::npos)
                << err;
        }
        // A successful reapply must set the flag even in rows that began with it false, otherwise
        // a later entry dispatch would try the writes again.
        if (std::string(c.printed) == "out") {
            EXPECT_TRUE(mods.main_writes_done) << c.name;
        }
        // The runtime state is global and outlives this Runtime, so a flag left set would carry
        // over into later cases and tests.
        mods.netplay_view = false;
    }
}

// A two-file disc (ISO9660 made by xorriso) and the reads the drive makes of it.
struct Disc {
    velmora::test::TempDir dir;
    Bytes cooked;
    Bytes raw;
    // The paths are built from dir, and members are initialised in declaration order, so dir has
    // to stay declared above them.
    fs::path iso = dir / "g.iso";
    fs::path cue = dir / "g.cue";

    // Both images hold the same content, one as 2048-byte user sectors and one as 2352-byte raw
    // sectors. The cue sheet names g.bin without a folder, so the two files are written side by
    // side.
    Disc()
    {
        cooked = velmora::test::make_iso({{"A.BIN", std::string(9000, 'A')}}, "MODDISC");
        raw = velmora::test::wrap_raw(cooked);
        velmora::test::write_bytes(iso, cooked);
        velmora::test::write_bytes(dir / "g.bin", raw);
        velmora::test::write_text(cue, "FILE \"g.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    }

    Bytes user(uint32_t lba) const { return Bytes(cooked.begin() + lba * 2048, cooked.begin() + (lba + 1) * 2048); }
    Bytes raw_sector(uint32_t lba) const { return Bytes(raw.begin() + lba * 2352, raw.begin() + (lba + 1) * 2352); }
};

// The buffer is exactly one sector, and both read functions must return 1. A failed read is
// reported, but the buffer is still returned, so the caller's comparison also runs.
Bytes read(IsoImage* image, uint32_t lba, bool raw)
{
    Bytes out(raw ? 2352 : 2048);
    const int ok = raw ? iso_read_raw_sector(image, int(lba), reinterpret_cast<char*>(out.data()), int(out.size()))
                       : iso_read_sector(image, int(lba), reinterpret_cast<char*>(out.data()), int(out.size()));
    EXPECT_EQ(ok, 1);
    return out;
}

// Overwrites in place and never grows the buffer, so at plus the length of part must stay within
// bytes.
void put(Bytes& bytes, size_t at, const Bytes& part) { std::copy(part.begin(), part.end(), bytes.begin() + at); }

TEST_F(ModApplyTest, SectorsReadThroughTheDriveArePatchedInBothAddressSpaces)
{
    const Disc disc;
    // PVD at sector 16: "CD001" at user bytes 1..5.
    const Bytes pvd = disc.user(16);
    ASSERT_EQ(Bytes(pvd.begin() + 1, pvd.begin() + 6), (Bytes{'C', 'D', '0', '0', '1'}));
    // Disc addresses are byte offsets, sector times sector size plus position, with 2048 for
    // disc_user and 2352 for disc_raw. The raw patches at 2340 and 12 lie outside the user data,
    // which fills bytes 24 to 2071 of a raw sector, so a user read of sector 17 cannot show them.
    Runtime runtime({write_of(ModPatchTarget::disc_user, 16 * 2048 + 1, {'C', 'D'}, {'M', 'D'}),
                     write_of(ModPatchTarget::disc_raw, 17 * 2352 + 2340, {0, 0}, {0x77, 0x78})},
                    {overlay_of(ModPatchTarget::disc_user, 4000, Bytes(300, 0x5A)),
                     overlay_of(ModPatchTarget::disc_raw, 17 * 2352 + 12, {0xEE})});
    for (const fs::path& path : {disc.iso, disc.cue}) {
        IsoImage* image = iso_open(path.c_str());
        ASSERT_NE(image, nullptr);
        // The previous pass left patching enabled in the global state, so it is turned off again
        // to test the plain read for the second image too.
        mod_runtime_state().disc_patches_enabled = false;
        EXPECT_EQ(read(image, 16, false), disc.user(16)) << "before disc patches are enabled";
        mod_runtime_enable_disc_patches();

        Bytes user16 = disc.user(16);
        put(user16, 1, {'M', 'D'});
        EXPECT_EQ(read(image, 16, false), user16) << path;
        // User offset 4000, 300 bytes: bytes 1952..2047 of user sector 1 and 0..203 of sector 2.
        Bytes user1 = disc.user(1), user2 = disc.user(2);
        // 4000 - 2048 = 1952, which leaves 96 bytes in sector 1. The other 300 - 96 = 204 go to
        // the start of sector 2.
        put(user1, 1952, Bytes(96, 0x5A));
        put(user2, 0, Bytes(204, 0x5A));
        EXPECT_EQ(read(image, 1, false), user1) << path;
        EXPECT_EQ(read(image, 2, false), user2) << path;
        // The .iso holds 2048-byte sectors, so raw reads are tested on the cue image alone.
        if (path == disc.cue) {
            // A raw Mode 2 Form 1 read gets its raw patches and then its user-data ones.
            Bytes raw16 = disc.raw_sector(16);
            // User data in a raw Mode 2 Form 1 sector starts after 12 sync, 4 header and 8
            // subheader bytes. User byte 1 is therefore raw byte 25.
            put(raw16, 24 + 1, {'M', 'D'});
            EXPECT_EQ(read(image, 16, true), raw16);
            Bytes raw17 = disc.raw_sector(17);
            put(raw17, 2340, {0x77, 0x78});
            put(raw17, 12, {0xEE});
            EXPECT_EQ(read(image, 17, true), raw17);
            // The same sector read as user data has no raw patches.
            EXPECT_EQ(read(image, 17, false), disc.user(17));
        }
        iso_close(image);
    }
}

TEST_F(ModApplyTest, ADiscGuardFailureTurnsPatchingOffForTheSession)
{
    const Disc disc;
    // The first write's guard matches the image and the second's does not. Sector 17 is read
    // first, so the failure happens before the good write or the overlay has been used.
    Runtime runtime({write_of(ModPatchTarget::disc_user, 16 * 2048 + 1, {'C', 'D'}, {'M', 'D'}),
                     write_of(ModPatchTarget::disc_user, 17 * 2048 + 10, {0x42}, {0x43})},
                    {overlay_of(ModPatchTarget::disc_user, 2 * 2048, Bytes(16, 0x5A))});
    mod_runtime_enable_disc_patches();
    IsoImage* image = iso_open(disc.iso.c_str());
    ASSERT_NE(image, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(read(image, 17, false), disc.user(17));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "velmora: disc mod plan " + mod_runtime_state().committed.fingerprint +
                  " rejected at LBA 17+10 (expected-byte guard failed; disc overlay disabled)\n");
    EXPECT_TRUE(mod_runtime_state().disc_plan_rejected);
    // This sector's own guard would hold, so getting it back unpatched shows that one failure
    // stops the whole disc plan, not just the sector where it occurred.
    EXPECT_EQ(read(image, 16, false), disc.user(16));
    EXPECT_EQ(read(image, 2, false), disc.user(2));  // overlays only, still plain
    iso_close(image);
}

TEST_F(ModApplyTest, PatcherIgnoresBadArgumentsAndPartialBuffers)
{
    Runtime runtime({write_of(ModPatchTarget::disc_user, 5, {0}, {1})}, {overlay_of(ModPatchTarget::disc_user, 0, {9})});
    mod_runtime_enable_disc_patches();
    // A null buffer has to be ignored. Touching it would crash the test.
    mod_runtime_patch_disc_sector(0, 0, nullptr, 2048);
    Bytes short_user(4, 0);
    mod_runtime_patch_disc_sector(0, 0, short_user.data(), uint32_t(short_user.size()));
    // The overlay's first byte fits, the write at 5 does not: it is skipped for this sector.
    EXPECT_EQ(short_user, (Bytes{9, 0, 0, 0}));
    // A write that does not fit in the buffer cannot have its expected bytes compared. Skipping it
    // must not count as a guard failure, since that would turn off disc patching for every later
    // read.
    EXPECT_FALSE(mod_runtime_state().disc_plan_rejected);
}

}  // namespace
