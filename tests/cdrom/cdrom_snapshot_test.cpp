// The drive's snapshot image: deterministic continuation after a restore mid-stream, the accepted
// layouts, and damaged images that must change nothing.
#include "cdrom_harness.h"
#include "cdrom_state.h"

#include "psx/cycles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace velmora::test {
namespace {

using Blob = std::vector<uint8_t>;

Blob snap()
{
    Blob b(cdrom_snapshot_bytes());
    cdrom_snapshot_write(b.data());
    return b;
}

void put32(Blob& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
uint32_t get32(const Blob& b, size_t at)
{
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// What a guest sees and what reaches the CPU and the sound processor.
struct Timeline {
    std::vector<uint64_t> events;  // cycle, flag, response bytes and data bytes, flattened
    size_t seen = 0;               // CPU raises already answered
};

// A guest that answers each interrupt when it reaches the CPU: it reads the response, takes 16 data
// bytes on a data ready, and acknowledges.
void guest_run_to(uint64_t until, Timeline& t)
{
    while (g_cd.now() < until) {
        const uint32_t d = cdrom_cycles_to_irq(0xFFFFFFFFu);
        const uint64_t left = until - g_cd.now();
        g_cd.advance(d == 0xFFFFFFFFu ? left : std::min<uint64_t>(std::max<uint32_t>(d, 1), left));
        if (g_cd.irqs.size() == t.seen)
            continue;
        t.seen = g_cd.irqs.size();
        const uint8_t f = cd_flag();
        t.events.push_back(g_cd.now());
        t.events.push_back(f);
        for (uint8_t r : cd_response())
            t.events.push_back(r);
        if (f == 1) {
            cd_request(0x80);
            for (int i = 0; i < 16; ++i)
                t.events.push_back(cdrom_read(kCdPort2));
        }
        cd_ack();
    }
}

void append_tail(Timeline& t, size_t irq_from, size_t push_from)
{
    for (size_t i = irq_from; i < g_cd.irqs.size(); ++i) {
        t.events.push_back(g_cd.irqs[i].cycle);
        t.events.push_back(g_cd.irqs[i].detail);
    }
    for (size_t i = push_from; i < g_cd.pushes.size(); ++i) {
        t.events.push_back(g_cd.pushes[i].cycle);
        for (int16_t s : g_cd.pushes[i].frames)
            t.events.push_back(uint16_t(s));
    }
}

struct Scenario {
    const char* name;
    std::function<void()> start;
    uint64_t snapshot_after;            // cycles after the start
    std::function<void()> configure{};  // the session's drive settings, after every reset
    bool quiet = false;                 // no interrupt reaches the CPU after the snapshot
    uint64_t run_for = 9 * k2x + 777;   // cycles from the snapshot to the end
};

void reset_drive(const Scenario& s)
{
    g_cd.reset(test_disc().cue.c_str());
    g_cd.record_cd_audio = true;
    if (s.configure)
        s.configure();
}

class CdSnapshotRoundTrip : public ::testing::TestWithParam<Scenario> {};

// Snapshot at X, run to Y; restore the snapshot into a fresh drive at X and run to Y again: the same
// interrupts, bytes and pushes, and the same image at Y.
TEST_P(CdSnapshotRoundTrip, RestoredDriveContinuesIdentically)
{
    reset_drive(GetParam());
    GetParam().start();
    Timeline before;
    guest_run_to(g_cd.now() + GetParam().snapshot_after, before);
    const uint64_t x = g_cd.now(), y = x + GetParam().run_for;
    const Blob at_x = snap();

    Timeline first{{}, before.seen};
    const size_t irq0 = g_cd.irqs.size(), push0 = g_cd.pushes.size();
    guest_run_to(y, first);
    append_tail(first, irq0, push0);
    const Blob at_y = snap();
    if (!GetParam().quiet) {
        ASSERT_GE(first.events.size(), 4u);
    }
    ASSERT_NE(at_y, at_x);

    reset_drive(GetParam());
    psx_cycle_count = x;
    ASSERT_EQ(cdrom_snapshot_read(at_x.data(), uint32_t(at_x.size())), 1);
    EXPECT_EQ(snap(), at_x);
    Timeline second;
    guest_run_to(y, second);
    append_tail(second, 0, 0);
    EXPECT_EQ(second.events, first.events);
    EXPECT_EQ(snap(), at_y);

    // Writing the image changes nothing: a run that never wrote one is the same.
    reset_drive(GetParam());
    GetParam().start();
    Timeline unwritten_before;
    guest_run_to(x, unwritten_before);
    EXPECT_EQ(unwritten_before.events, before.events);
    Timeline unwritten{{}, unwritten_before.seen};
    guest_run_to(y, unwritten);
    append_tail(unwritten, irq0, push0);
    EXPECT_EQ(unwritten.events, first.events);
    EXPECT_EQ(snap(), at_y);
}

INSTANTIATE_TEST_SUITE_P(Streams, CdSnapshotRoundTrip,
                         ::testing::Values(
                             Scenario{"DataStreamDoubleSpeed",
                                      [] {
                                          cd_command(0x0E, {0x80});
                                          g_cd.advance(10'000);
                                          cd_flag();
                                          cd_response();
                                          cd_ack();
                                          cd_setloc(20);
                                          g_cd.advance(10'000);
                                          cd_response();
                                          cd_ack();
                                          cd_command(0x06);
                                      },
                                      5 * k2x + 2'000},  // an interrupt set and not yet presented
                             Scenario{"DataStreamWholeSectorDivisor2",
                                      [] {
                                          cdrom_set_speed(2);
                                          cd_command(0x0E, {0x20});
                                          g_cd.advance(10'000);
                                          cd_response();
                                          cd_ack();
                                          cd_command(0x1B);
                                      },
                                      5 * k1x + 12'345},
                             // Taken while a faster drive waits for a guest that never takes its sectors
                             // (data ready is masked): the wait runs out and sectors are read anyway.
                             Scenario{"DataStreamDivisor2MidHold",
                                      [] {
                                          cdrom_set_speed(2);
                                          cd_setloc(20);
                                          g_cd.advance(10'000);
                                          cd_response();
                                          cd_ack();
                                          cd_command(0x06);
                                          g_cd.advance(10'000);
                                          cd_response();
                                          cd_ack();
                                          cd_write(kCdPort2, 1, 0x02);
                                      },
                                      k1x + 430'000,
                                      {},
                                      true,
                                      2'000'000},
                             // Taken while a warm route paces the stream; the routes are the session's.
                             Scenario{"WarmRouteActive",
                                      [] {
                                          for (const uint32_t lba : {100u, 20u}) {
                                              cd_setloc(lba);
                                              g_cd.advance(10'000);
                                              cd_response();
                                              cd_ack();
                                          }
                                          cd_command(0x06);
                                      },
                                      4 * k2x,
                                      [] {
                                          const int32_t lbas[] = {20, 40};
                                          cdrom_register_warm_route(100, lbas, 2, 16);
                                      }},
                             Scenario{"SeekWithItsSecondResponsePending",
                                      [] {
                                          cd_setloc(180);
                                          g_cd.advance(10'000);
                                          cd_response();
                                          cd_ack();
                                          cd_command(0x15);
                                      },
                                      20'000},
                             Scenario{"CdAudioPlay",
                                      [] {
                                          cd_command(0x0E, {0x84});
                                          g_cd.advance(10'000);
                                          cd_response();
                                          cd_ack();
                                          cd_command(0x03, {0x02});
                                      },
                                      7 * k1x + 999}),
                         [](const auto& p) { return std::string(p.param.name); });

class CdSnapshotTest : public ::testing::Test {
protected:
    void SetUp() override { g_cd.reset(test_disc().cue.c_str()); }
    void TearDown() override { cdrom_set_speed(1); }

    // A drive stopped mid-read: a sector in the data FIFO half taken, more waiting in the ring.
    Blob mid_read()
    {
        cd_command(0x0E, {0x80});
        g_cd.advance(10'000);
        cd_response();
        cd_ack();
        cd_command(0x06);
        Timeline t;
        guest_run_to(g_cd.now() + 3 * k2x, t);
        cd_request(0x80);
        for (int i = 0; i < 100; ++i)
            cdrom_read(kCdPort2);
        g_cd.advance(k2x + 1'000);  // the next sector waits in the ring, its interrupt pending
        return snap();
    }
};

TEST_F(CdSnapshotTest, WritingIsRepeatableAndStoresOnlyRemainingCycles)
{
    const Blob a = mid_read();
    EXPECT_EQ(a.size(), 23'781u);
    EXPECT_EQ(snap(), a);
    EXPECT_EQ(std::memcmp(a.data() + 4'935, "CDF2", 4), 0);
    EXPECT_EQ(std::memcmp(a.data() + 23'739, "CDF3", 4), 0);
    EXPECT_EQ(std::memcmp(a.data() + 23'744, "CDF4", 4), 0);
    EXPECT_EQ(std::memcmp(a.data() + 23'770, "CDF5", 4), 0);

    // Later, with nothing serviced in between, only the remaining fields move.
    psx_cycle_count += 100;
    const Blob b = snap();
    std::vector<size_t> differ;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            differ.push_back(i);
    for (size_t i : differ)
        EXPECT_TRUE((i >= 17 && i < 21) || (i >= 4'900 && i < 4'904) || (i >= 4'951 && i < 4'955)) << i;
}

TEST_F(CdSnapshotTest, DeferredDataReadyIsStoredAsRemainingPlusOne)
{
    // A sector that arrives while an interrupt is unacknowledged waits; the acknowledge schedules it
    // 500 cycles later.
    cd_command(0x06);
    g_cd.advance(10'000);
    cd_response();
    cd_ack();
    g_cd.advance(3 * k1x);
    cd_response();
    cd_ack();
    const Blob b = snap();
    const uint32_t word = get32(b, 4'951);
    if (word == 0)
        GTEST_SKIP() << "no deferred data ready at this point";
    EXPECT_EQ(word, 501u);
    Blob bad = b;
    put32(bad, 4'951, 502);
    EXPECT_EQ(cdrom_snapshot_validate(bad.data(), uint32_t(bad.size())), 0);
    psx_cycle_count = 0;  // restores are relative to the time of reading
    ASSERT_EQ(cdrom_snapshot_read(b.data(), uint32_t(b.size())), 1);
    EXPECT_EQ(get32(snap(), 4'951), 501u);
}

TEST_F(CdSnapshotTest, BaseLayoutPutsTheFifoSectorInTheFirstSlot)
{
    const Blob full = mid_read();
    const CdromDebugRecord before = cd_debug();
    g_cd.reset(test_disc().cue.c_str());
    ASSERT_EQ(cdrom_snapshot_read(full.data(), 4'935), 1);
    const Blob after = snap();
    // FIFO fields and the first slot agree; the other slots are empty, indices zero, nothing deferred.
    EXPECT_EQ(std::memcmp(after.data() + 65, full.data() + 65, 2'340 + 12), 0);
    EXPECT_EQ(std::memcmp(after.data() + 4'955, full.data() + 65, 2'340), 0);
    EXPECT_EQ(get32(after, 4'955 + 2'340), get32(full, 2'405));      // consumed = read position
    EXPECT_EQ(get32(after, 4'955 + 2'344), get32(full, 2'413));      // size = FIFO size
    for (int i = 1; i < 8; ++i)
        EXPECT_EQ(get32(after, 4'955 + size_t(i) * 2'348 + 2'344), 0u) << i;
    EXPECT_EQ(get32(after, 4'939), 0u);
    EXPECT_EQ(get32(after, 4'943), 0u);
    EXPECT_EQ(get32(after, 4'951), 0u);
    // The guest reads on from where it stopped.
    cd_request(0x80);
    const uint32_t next = cdrom_read(kCdPort2);
    EXPECT_EQ(next, full[65 + get32(full, 2'405)]);
    (void)before;
}

// Images of the layouts before the speed tail leave no hold under way and no route armed or active,
// whatever the drive held before the restore.
TEST_F(CdSnapshotTest, OlderLayoutsRestoreTheSpeedTailNeutral)
{
    const Blob full = mid_read();
    const int32_t lbas[] = {20};
    cdrom_register_warm_route(100, lbas, 1, 16);
    for (const uint32_t size : {4'935u, 23'739u, 23'744u}) {
        SCOPED_TRACE(size);
        cd_setloc(100);
        g_cd.advance(10'000);
        cd_ack();
        cd_setloc(20);
        g_cd.advance(10'000);
        cd_ack();
        ASSERT_EQ(cdrom::warm.active, 1);
        cdrom::cd.accel_block_accum = 1'234;
        ASSERT_EQ(cdrom_snapshot_read(full.data(), size), 1);
        EXPECT_EQ(cdrom::cd.accel_block_accum, 0);
        EXPECT_EQ(cdrom::warm.active, 0);
        EXPECT_EQ(cdrom::warm.active_index, -1);
        EXPECT_EQ(cdrom::warm.armed, 0);
        EXPECT_EQ(cdrom::warm.armed_lba, -1);
        EXPECT_EQ(cdrom::warm.next, 0);
        EXPECT_EQ(cdrom::warm.last_lba, -1);
        EXPECT_EQ(cdrom::warm.count, 1) << "the routes themselves stay";
    }
    // The current layout carries them; a route the restoring machine lacks is not taken as active.
    cdrom::cd.accel_block_accum = 777;
    cd_setloc(100);
    g_cd.advance(10'000);
    cd_ack();
    cd_setloc(20);
    g_cd.advance(10'000);
    cd_ack();
    const Blob with_route = snap();
    cdrom::cd.accel_block_accum = 0;
    cdrom_warm_route_set_enabled(0);
    ASSERT_EQ(cdrom_snapshot_read(with_route.data(), uint32_t(with_route.size())), 1);
    EXPECT_EQ(cdrom::cd.accel_block_accum, 777);
    EXPECT_EQ(cdrom::warm.active, 1);
    EXPECT_EQ(cdrom::warm.next, 1);
    EXPECT_EQ(cdrom::warm.last_lba, 20);
    cdrom_init(test_disc().cue.c_str());
    ASSERT_EQ(cdrom_snapshot_read(with_route.data(), uint32_t(with_route.size())), 1);
    EXPECT_EQ(cdrom::warm.active, 0);
    EXPECT_EQ(cdrom::warm.active_index, -1);
}

TEST_F(CdSnapshotTest, SecondLayoutIsAccepted)
{
    Blob full = mid_read();
    g_cd.reset(test_disc().cue.c_str());
    ASSERT_EQ(cdrom_snapshot_read(full.data(), 23'739), 1);
    Blob again = snap();
    again[23'743] = full[23'743] = 0;  // setloc_pending is not in the second layout
    EXPECT_EQ(again, full);
}

// An image from before the lid was stored takes an open lid from the status: it opens again for the
// full two seconds.
TEST_F(CdSnapshotTest, LidOpenStatusOfAnOlderImageReopensTheLidForTheFullTime)
{
    Blob b = snap();
    b.resize(23'770);
    b[1] = 0x11;
    psx_cycle_count = 1'000;
    ASSERT_EQ(cdrom_snapshot_read(b.data(), uint32_t(b.size())), 1);
    EXPECT_EQ(cdrom_has_disc(), 0);
    g_cd.advance(67'737'600 - 1);
    EXPECT_EQ(cdrom_has_disc(), 0);
    g_cd.advance(1);
    EXPECT_EQ(cdrom_has_disc(), 1);
    // Getstat: the shell-open bit once, then the motor alone.
    cd_ack();
    cd_command(0x01);
    g_cd.advance(100'000);
    EXPECT_EQ(cd_response(), std::vector<uint8_t>{0x12});
    cd_ack();
    cd_command(0x01);
    g_cd.advance(100'000);
    EXPECT_EQ(cd_response(), std::vector<uint8_t>{0x02});
}

// The image carries the lid: restored in a fresh drive, and by a rollback's re-base, it closes when
// it would have and the status then shows the shell open once.
TEST_F(CdSnapshotTest, AnOpenLidIsRestoredAsItWas)
{
    cd_ack();
    debug_force_cd_reinsert();
    g_cd.advance(1'000'000);
    cd_ack();
    const uint64_t closes = g_cd.now() + 67'737'600 - 1'000'000;
    const Blob b = snap();
    for (const bool rollback : {false, true}) {
        SCOPED_TRACE(rollback ? "rollback" : "fresh drive");
        g_cd.reset(test_disc().cue.c_str());
        psx_cycle_count = closes - (67'737'600 - 1'000'000);
        ASSERT_EQ(cdrom_snapshot_read(b.data(), uint32_t(b.size())), 1);
        if (rollback)
            cdrom_resync_deadlines_after_restore();
        EXPECT_EQ(snap(), b);
        g_cd.advance_to(closes - 1);
        EXPECT_EQ(cdrom_has_disc(), 0);
        g_cd.advance(1);
        EXPECT_EQ(cdrom_has_disc(), 1);
        for (const uint8_t want : {0x12, 0x02}) {
            cd_ack();
            cd_command(0x01);
            g_cd.advance(100'000);
            EXPECT_EQ(cd_response(), std::vector<uint8_t>{want});
        }
    }
}

// A drive saved after its lid closed, before the guest's Getstat saw the shell-open bit, still shows
// it once after the restore (and after a rollback's re-base), then the motor alone.
TEST_F(CdSnapshotTest, ShellOpenStatusIsShownOnceAfterTheRestore)
{
    Blob b = snap();
    b[1] = 0x12;
    for (const bool rollback : {false, true}) {
        SCOPED_TRACE(rollback ? "rollback" : "load");
        ASSERT_EQ(cdrom_snapshot_read(b.data(), uint32_t(b.size())), 1);
        if (rollback)
            cdrom_resync_deadlines_after_restore();
        EXPECT_EQ(cdrom_has_disc(), 1);
        for (const uint8_t want : {0x12, 0x02}) {
            cd_ack();
            cd_command(0x01);
            g_cd.advance(100'000);
            EXPECT_EQ(cd_response(), std::vector<uint8_t>{want});
        }
    }
}

struct Damage {
    const char* name;
    std::function<void(Blob&)> apply;
};

// Every damaged image is refused as a whole and leaves the drive exactly as it was.
TEST_F(CdSnapshotTest, DamagedImagesChangeNothing)
{
    const Blob good = mid_read();
    const std::vector<Damage> table = {
        {"one byte short", [](Blob& b) { b.pop_back(); }},
        {"one byte long", [](Blob& b) { b.push_back(0); }},
        {"base layout one byte short", [](Blob& b) { b.resize(4'934); }},
        {"empty", [](Blob& b) { b.clear(); }},
        {"ring marker", [](Blob& b) { b[4'937] = 'X'; }},
        {"tail marker", [](Blob& b) { b[23'742] = '2'; }},
        {"tail flag 2", [](Blob& b) { b[23'743] = 2; }},
        {"speed tail marker", [](Blob& b) { b[23'747] = '3'; }},
        {"hold above a sector", [](Blob& b) { put32(b, 23'748, 451'585); }},
        {"hold -1", [](Blob& b) { put32(b, 23'748, 0xFFFFFFFFu); }},
        {"armed flag 2", [](Blob& b) { b[23'752] = 2; }},
        {"active flag 2", [](Blob& b) { b[23'757] = 2; }},
        {"route index 16", [](Blob& b) { put32(b, 23'758, 16); }},
        {"active without a route", [](Blob& b) { b[23'757] = 1; }},
        {"route entry 65", [](Blob& b) { put32(b, 23'762, 65); }},
        {"lid tail marker", [](Blob& b) { b[23'773] = '4'; }},
        {"lid open flag 2", [](Blob& b) { b[23'774] = 2; }},
        {"lid latch flag 2", [](Blob& b) { b[23'775] = 2; }},
        {"lid interrupt without an open lid", [](Blob& b) { b[23'776] = 1; }},
        {"lid closing beyond two seconds", [](Blob& b) {
             b[23'774] = 1;
             put32(b, 23'777, 67'737'601);
         }},
        {"fourth layout with a bad speed tail", [](Blob& b) {
             b.resize(23'770);
             b[23'744] = 'X';
         }},
        {"third layout with a bad tail", [](Blob& b) {
             b.resize(23'744);
             b[23'740] = 'X';
         }},
        {"ring read 8", [](Blob& b) { put32(b, 4'939, 8); }},
        {"ring write -1", [](Blob& b) { put32(b, 4'943, 0xFFFFFFFFu); }},
        {"deferred slot 8", [](Blob& b) { put32(b, 4'947, 8); }},
        {"deferred 502", [](Blob& b) { put32(b, 4'951, 502); }},
        {"deferred at the cap", [](Blob& b) { put32(b, 4'951, 0x80000000u); }},
        {"slot size 2341", [](Blob& b) { put32(b, 4'955 + 2'348 * 3 + 2'344, 2'341); }},
        {"slot consumed above size", [](Blob& b) {
             put32(b, 4'955 + 2'348 * 5 + 2'344, 10);
             put32(b, 4'955 + 2'348 * 5 + 2'340, 11);
         }},
        {"slot consumed -1", [](Blob& b) { put32(b, 4'955 + 2'340, 0xFFFFFFFFu); }},
        {"last sector size 5000", [](Blob& b) { put32(b, 4'761, 5'000); }},
        {"last sector size -1", [](Blob& b) { put32(b, 4'761, 0xFFFFFFFFu); }},
        {"instant budget 0", [](Blob& b) { put32(b, 4'891, 0); }},
        {"instant budget 4097", [](Blob& b) { put32(b, 4'891, 4'097); }},
        {"divisor -3", [](Blob& b) { put32(b, 4'883, uint32_t(-3)); }},
        {"game divisor -1", [](Blob& b) { put32(b, 4'887, uint32_t(-1)); }},
        {"response count 200", [](Blob& b) { put32(b, 61, 200); }},
        {"response read 17", [](Blob& b) { put32(b, 57, 17); }},
        {"param count -1", [](Blob& b) { put32(b, 37, 0xFFFFFFFFu); }},
        {"queued count 17", [](Blob& b) { put32(b, 4'925, 17); }},
        {"index register 4", [](Blob& b) { b[0] = 4; }},
        {"hostile base layout", [](Blob& b) {
             b.resize(4'935);
             put32(b, 4'891, 0);
         }},
    };
    for (const Damage& d : table) {
        SCOPED_TRACE(d.name);
        Blob b = good;
        d.apply(b);
        EXPECT_EQ(cdrom_snapshot_validate(b.data(), uint32_t(b.size())), 0);
        EXPECT_EQ(cdrom_snapshot_read(b.data(), uint32_t(b.size())), 0);
        EXPECT_EQ(snap(), good);
    }
    EXPECT_EQ(cdrom_snapshot_read(nullptr, 23'770), 0);
    EXPECT_EQ(snap(), good);
    // The drive still runs on after all that.
    Timeline t;
    guest_run_to(g_cd.now() + 4 * k2x, t);
    EXPECT_FALSE(t.events.empty());
}

// Data FIFO size and read position out of range are taken as empty rather than refused.
TEST_F(CdSnapshotTest, OutOfRangeFifoSizeReadsAsEmpty)
{
    Blob b = mid_read();
    put32(b, 2'413, 3'000);
    ASSERT_EQ(cdrom_snapshot_read(b.data(), uint32_t(b.size())), 1);
    const Blob after = snap();
    EXPECT_EQ(get32(after, 2'413), 0u);
    EXPECT_EQ(get32(after, 2'405), 0u);
}

}  // namespace
}  // namespace velmora::test
