/*
 * Drives the emulated CD-ROM without a CPU, keeping the guest clock and the drive in step so that
 * tests can place events to the cycle. Register helpers issue guest-style port accesses, while the
 * link-time wrappers at the end catch what the drive sends out and store it in the shared g_cd,
 * stamped with psx_cycle_count. A test calls reset first, then alternates commands with advances,
 * since time moves only through the latter. The disc images are built on first use and shared by
 * later callers.
 */
#include "cdrom_harness.h"

#include "psx/cycles.h"

#include <algorithm>

namespace velmora::test {

CdHarness g_cd;

void CdHarness::reset(const char* path)
{
    psx_cycle_count = 0;
    cdrom_init(path);
    // Cleared after cdrom_init, so anything raised during initialisation is dropped too.
    irqs.clear();
    dma_active = false;
    record_cd_audio = false;
    pushes.clear();
}

uint64_t CdHarness::now() const { return psx_cycle_count; }

// The deadline is queried again on each pass because servicing one event can schedule another.
// With an event 500 cycles away and 600 requested, the steps are 499, 1, then up to 100 more.
void CdHarness::advance(uint64_t cycles)
{
    auto step = [](uint64_t k) {
        psx_cycle_count += k;
        cdrom_advance(uint32_t(k));
    };
    while (cycles) {
        // A deadline of 0 is raised to 1 below, otherwise the loop would make no progress.
        const uint32_t d = cdrom_cycles_to_irq(0xFFFFFFFFu);
        // Device service looks at the devices at least this often.
        const uint64_t k = std::min<uint64_t>({std::max<uint32_t>(d, 1), cycles, PSX_CYC_DEADLINE_MAX});
        if (k >= 2 && k == d) {
            step(k - 1);
            step(1);
        } else {
            step(k);
        }
        cycles -= k;
    }
}

bool CdHarness::advance_to_next_event()
{
    const uint32_t d = cdrom_cycles_to_irq(0xFFFFFFFFu);
    if (d == 0xFFFFFFFFu)
        return false;
    advance(std::max<uint32_t>(d, 1));
    return true;
}

void cd_write(uint32_t port, uint8_t index, uint8_t value)
{
    cdrom_write(kCdIndex, index);
    cdrom_write(port, value);
}

uint8_t cd_status() { return uint8_t(cdrom_read(kCdIndex)); }

void cd_command(uint8_t command, std::initializer_list<uint8_t> params)
{
    // Parameters must be queued before the command byte, which starts execution with whatever has
    // been queued.
    for (uint8_t p : params)
        cd_write(kCdPort2, 0, p);
    cd_write(kCdPort1, 0, command);
}

void cd_ack(uint8_t bits) { cd_write(kCdPort3, 1, bits); }

// Leaves the index register at 1; the other helpers set their own bank before a banked write.
uint8_t cd_flag()
{
    cdrom_write(kCdIndex, 1);
    return uint8_t(cdrom_read(kCdPort3) & 7);
}

std::vector<uint8_t> cd_response()
{
    std::vector<uint8_t> out;
    // The cap of 64 ends the loop even if the response-ready bit never clears.
    while ((cd_status() & 0x20) && out.size() < 64)
        out.push_back(uint8_t(cdrom_read(kCdPort1)));
    return out;
}

namespace {
uint8_t bcd(uint32_t v) { return uint8_t((v / 10 % 10) << 4 | v % 10); }
}  // namespace

void cd_setloc(uint32_t lba)
{
    // LBA 16 becomes 166, which is 0 minutes, 2 seconds, sector 16, sent as 0x00, 0x02, 0x16.
    const uint32_t a = lba + 150;
    cd_command(0x02, {bcd(a / 4500), bcd(a / 75 % 60), bcd(a % 75)});
}

void cd_request(uint8_t value) { cd_write(kCdPort3, 0, value); }

CdromDebugRecord cd_debug()
{
    CdromDebugRecord r;
    cdrom_debug_snapshot(&r);
    return r;
}

Bytes sector_user_data(uint32_t k)
{
    Bytes b(2048);
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = uint8_t(k * 7 + i);
    // The pattern alone repeats every 256 sectors, so the full number is stored to tell such
    // sectors apart.
    b[0] = uint8_t(k);
    b[1] = uint8_t(k >> 8);
    b[2] = uint8_t(k >> 16);
    b[3] = uint8_t(k >> 24);
    return b;
}

const TestDisc& test_disc()
{
    static TestDisc d;
    static const bool made = [] {
        d.data_sectors = 200;
        Bytes cooked, raw;
        for (uint32_t k = 0; k < d.data_sectors; ++k) {
            const Bytes user = sector_user_data(k);
            cooked.insert(cooked.end(), user.begin(), user.end());
            const Bytes s = raw_sector(k, user.data());
            raw.insert(raw.end(), s.begin(), s.end());
        }
        write_bytes(d.dir / "data.iso", cooked);
        write_bytes(d.dir / "data.bin", raw);
        write_bytes(d.dir / "audio.bin", Bytes(100 * 2352, 0));
        write_text(d.dir / "disc.cue",
                   "FILE \"data.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                   "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
        d.cooked = (d.dir / "data.iso").string();
        d.cue = (d.dir / "disc.cue").string();
        return true;
    }();
    (void)made;
    return d;
}

}  // namespace velmora::test

// Records the raise without forwarding it.
extern "C" void __wrap_psx_irq_raise(uint32_t line, uint32_t detail)
{
    velmora::test::g_cd.irqs.push_back({line, detail, psx_cycle_count});
}

extern "C" void __real_spu_cd_audio_push(const int16_t* frames, int count);
extern "C" void __wrap_spu_cd_audio_push(const int16_t* frames, int count)
{
    auto& h = velmora::test::g_cd;
    // Each frame is a left and right pair, hence two samples per count.
    if (h.record_cd_audio && frames && count > 0)
        h.pushes.push_back({psx_cycle_count, std::vector<int16_t>(frames, frames + 2 * size_t(count))});
    __real_spu_cd_audio_push(frames, count);
}

extern "C" bool __wrap_dma_cdrom_transfer_active(void) { return velmora::test::g_cd.dma_active; }
