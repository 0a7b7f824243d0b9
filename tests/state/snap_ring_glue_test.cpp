// Machine snapshots into the ring: the audit file line of each snapshot, the telemetry line of every
// 64th, and loads back from the ring. PSX_RB_SNAP_AUDIT is read at the first snapshot of the process.
#include <gtest/gtest.h>

#include "core_session.h"
#include "psx/boot_state.h"
#include "psx/memory.h"
#include "psx/netplay.h"
#include "psx/rbe_snap_ring.h"
#include "state_records.h"

#include <zlib.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::string expected_audit_line(char mode, uint32_t tick, const std::vector<uint8_t>& state)
{
    // The expected text is rebuilt from the snapshot's own bytes: the mode and tick, then for each
    // record a space, its id in hex, a colon and the zlib CRC-32 of the payload in eight digits.
    // Mode L at tick 63 therefore starts the line with "L 63".
    const velmora::test::StateParts p = velmora::test::split_state(state);
    char item[64];
    std::snprintf(item, sizeof item, "%c %u", mode, tick);
    std::string line = item;
    for (const velmora::test::StateRecord& r : p.records) {
        std::snprintf(item, sizeof item, " %x:%08lx", r.id,
                      static_cast<unsigned long>(crc32(0, r.payload.data(), uInt(r.payload.size()))));
        line += item;
        // Payloads up to 4096 bytes are also spelled out in hex after an equals sign. Larger ones,
        // and record 16 at any size, stand in the line by checksum alone.
        if (r.payload.size() <= 4096 && r.id != 16) {
            line += '=';
            for (uint8_t b : r.payload) {
                std::snprintf(item, sizeof item, "%02x", b);
                line += item;
            }
        }
    }
    return line;
}

TEST(SnapRingGlueTest, SnapshotsAreAuditedCountedAndLoadBack)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("velmora_audit_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // Has to come before any save in the process, because a value set later would not be read.
    ASSERT_EQ(setenv("PSX_RB_SNAP_AUDIT", dir.c_str(), 1), 0);

    static CPUState ctx;
    velmora::tools::core_session_reset(&ctx, {});
    const uint32_t bios = memory_get_bios_checksum(), entry = 0x80010000u;
    // 40 slots for 64 saves, so the ring must drop old snapshots during the loop.
    RbeSnapRing* ring = rbe_snap_ring_create(40);
    // A null machine or a null ring is refused with 0, and neither refusal may count: the
    // telemetry still has to say n=64 after the loop and the audit file must hold 64 lines.
    EXPECT_EQ(netplay_snap_ring_save(ring, 1, nullptr, bios, entry), 0);
    EXPECT_EQ(netplay_snap_ring_save(nullptr, 1, &ctx, bios, entry), 0);

    testing::internal::CaptureStderr();
    for (uint32_t tick = 0; tick < 64; ++tick) {
        // The tick is written into guest RAM so that a later load shows which snapshot came back.
        memory_get_ram_ptr()[0x100] = uint8_t(tick);
        ASSERT_EQ(netplay_snap_ring_save(ring, tick, &ctx, bios, entry), 1);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("velmora: rb snap tele n=64 last="), std::string::npos) << err;
    EXPECT_EQ(err.find("n=63"), std::string::npos);
    EXPECT_EQ(rbe_snap_ring_count(ring), 40u);
    // Ticks 0 to 63 went in and the last 40 stay, so the oldest is 64 - 40 = 24.
    EXPECT_EQ(rbe_snap_ring_oldest_tick(ring), 24u);

    uint64_t size = 0;
    const uint8_t* last = rbe_snap_ring_peek(ring, 63, &size);
    ASSERT_NE(last, nullptr);
    const std::vector<uint8_t> state(last, last + size);
    // Named after the local seat: -1 outside a match.
    std::ifstream audit(dir / ("snap-audit-p" + std::to_string(psx_netplay_local_slot()) + ".txt"));
    std::string line, final_line;
    int lines = 0;
    // The file is read while the ring still exists, so the lines must have reached it without
    // waiting for the ring to be destroyed.
    while (std::getline(audit, line)) {
        final_line = line;
        ++lines;
    }
    EXPECT_EQ(lines, 64);
    EXPECT_EQ(final_line, expected_audit_line('L', 63, state));

    // 0xEE is none of the stored ticks, so reading 30 afterwards proves that the load rewrote RAM.
    memory_get_ram_ptr()[0x100] = 0xEE;
    ASSERT_EQ(netplay_snap_ring_load(ring, 30, &ctx, bios, entry), 1);
    EXPECT_EQ(memory_get_ram_ptr()[0x100], 30);
    // Tick 3 is older than 24 and already dropped, so the load must report 0.
    EXPECT_EQ(netplay_snap_ring_load(ring, 3, &ctx, bios, entry), 0);
    EXPECT_EQ(netplay_snap_ring_load(ring, 30, nullptr, bios, entry), 0);
    rbe_snap_ring_destroy(ring);
    std::filesystem::remove_all(dir);
}

}  // namespace
