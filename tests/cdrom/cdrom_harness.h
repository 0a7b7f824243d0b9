// The CD-ROM drive on its own: guest time is a harness clock stepped the way device service steps
// it (event-sized steps, the cycle an event falls on stepped alone), interrupt raises are recorded
// with that clock, and whether a channel-3 DMA runs is a switch (psx_irq_raise and
// dma_cdrom_transfer_active are wrapped at link time). Test discs are made in a temporary folder.
#pragma once

#include "disc_fixture.h"
#include "psx/cdrom.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace velmora::test {

constexpr uint32_t kCdIndex = 0x1F801800;
constexpr uint32_t kCdPort1 = 0x1F801801;
constexpr uint32_t kCdPort2 = 0x1F801802;
constexpr uint32_t kCdPort3 = 0x1F801803;

constexpr uint64_t k1x = 451'584;
constexpr uint64_t k2x = 225'792;
constexpr uint64_t kPresent = 5'000;

struct CdIrq {
    uint32_t line;
    uint32_t detail;
    uint64_t cycle;
};

// One push into the sound processor's CD-audio ring, with the cycle it was made at.
struct CdPush {
    uint64_t cycle;
    std::vector<int16_t> frames;  // interleaved left, right
};

struct CdHarness {
    std::vector<CdIrq> irqs;
    bool dma_active = false;
    // CD-audio pushes are recorded (and still reach the ring) while this is set.
    bool record_cd_audio = false;
    std::vector<CdPush> pushes;

    // cdrom_init(path) at cycle 0 with nothing recorded (push recording off).
    void reset(const char* path);
    uint64_t now() const;
    void advance(uint64_t cycles);
    // Advances to the drive's next event; false when none is pending.
    bool advance_to_next_event();
    void advance_to(uint64_t cycle) { advance(cycle - now()); }
};

extern CdHarness g_cd;

// Register access as the guest does it: index first, then the banked port.
void cd_write(uint32_t port, uint8_t index, uint8_t value);
uint8_t cd_status();
void cd_command(uint8_t command, std::initializer_list<uint8_t> params = {});
void cd_ack(uint8_t bits = 0x1F);
// The interrupt flag's low three bits.
uint8_t cd_flag();
// Every unread response byte.
std::vector<uint8_t> cd_response();
// Setloc of an LBA (BCD minute, second, sector of LBA + 150).
void cd_setloc(uint32_t lba);
void cd_request(uint8_t value);
CdromDebugRecord cd_debug();

// Test discs of `sectors` data sectors whose user data tell which sector they are: every byte
// i of sector k is (k * 7 + i) & 0xFF, except bytes 0-3, which hold k (little-endian).
Bytes sector_user_data(uint32_t k);
struct TestDisc {
    TempDir dir;
    std::string cooked;  // 2048-byte sectors
    std::string cue;     // raw Mode 2 sectors, then an audio track of 100 sectors
    uint32_t data_sectors = 0;
};
const TestDisc& test_disc();

}  // namespace velmora::test
