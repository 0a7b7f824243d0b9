// Memory bus: the address map, per-width I/O decode (device calls observed through link-time
// wrappers, so the real device modules stay in place), interrupt registers, cache isolation,
// store guards, the BIOS image and the guest TTY.
#include "psx/bios_registry.h"
#include "psx/cycles.h"
#include "psx/dma.h"
#include "psx/fntrace.h"
#include "psx/memory.h"
#include "psx/mod_memory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

// Shared log: the wrappers append entries that end in a semicolon, and a test compares the whole
// string, so a missing, extra or reordered device call fails the comparison.
std::string g_calls;
// Returned by the device read wrappers. Its four bytes differ, so a wrong lane shows up: the upper
// half of 0x11223344 is 0x1122 and byte 1 is 0x33.
uint32_t g_device_value = 0x11223344;

// Upper-case digits without prefix or padding, and the expected strings in the tests must be
// spelled the same way: 7 gives "7", not "00000007". Eight digits and the terminator fit in buf.
std::string hex(uint32_t v)
{
    char buf[12];
    std::snprintf(buf, sizeof buf, "%X", v);
    return buf;
}

void note(const char* name, uint32_t a) { g_calls += std::string(name) + "(" + hex(a) + ");"; }
void note(const char* name, uint32_t a, uint32_t v) { g_calls += std::string(name) + "(" + hex(a) + "," + hex(v) + ");"; }

}  // namespace

extern "C" {
// Every device entry point the bus calls, recorded in call order.
void __wrap_psx_devices_mmio_sync(void) { g_calls += "sync;"; }
// The two texts let a test tell from the log which flag the bus passed.
void __wrap_psx_devices_dma_read_sync(int takes_word) { g_calls += takes_word ? "dma sync, word;" : "dma sync;"; }
uint32_t __wrap_sio_read(uint32_t a) { note("sio_read", a); return g_device_value; }
void __wrap_sio_write(uint32_t a, uint32_t v) { note("sio_write", a, v); }
// Returns 0 rather than g_device_value, and the table's read of 0x1F801070 expects 0 as well.
int32_t __wrap_sio_tick(int32_t s) { note("sio_tick", uint32_t(s)); return 0; }
void __wrap_sio_card_handoff_on_imask(uint32_t o, uint32_t n) { note("handoff", o, n); }
uint32_t __wrap_dma_read(uint32_t a) { note("dma_read", a); return g_device_value; }
void __wrap_dma_write(uint32_t a, uint32_t v) { note("dma_write", a, v); }
// note() takes at most two values, so the mask becomes a second entry directly after the write.
void __wrap_dma_write_masked(uint32_t a, uint32_t v, uint32_t m) { note("dma_write_masked", a, v); note("mask", m); }
uint32_t __wrap_timers_read(uint32_t a) { note("timers_read", a); return g_device_value; }
void __wrap_timers_write(uint32_t a, uint32_t v) { note("timers_write", a, v); }
uint32_t __wrap_cdrom_read(uint32_t a) { note("cdrom_read", a); return g_device_value; }
void __wrap_cdrom_write(uint32_t a, uint32_t v) { note("cdrom_write", a, v); }
void __wrap_gpu_set_gp0_source(uint32_t s) { note("gp0_source", s); }
void __wrap_gpu_write_gp0(uint32_t v) { note("gp0", v); }
void __wrap_gpu_write_gp1(uint32_t v) { note("gp1", v); }
uint32_t __wrap_gpu_read_gpustat(void) { g_calls += "gpustat;"; return g_device_value; }
uint32_t __wrap_gpu_read_gpuread(void) { g_calls += "gpuread;"; return g_device_value; }
uint32_t __wrap_mdec_read(uint32_t a) { note("mdec_read", a); return g_device_value; }
// The answer the bus gets when it picks the kind of sync for a data port read. SetUp does not
// reset it, so a test that sets it must put it back to false.
bool g_mdec_read_keeps_dma = false;
bool __wrap_mdec_data_read_keeps_dma(void) { return g_mdec_read_keeps_dma; }
void __wrap_mdec_write(uint32_t a, uint32_t v) { note("mdec_write", a, v); }
uint32_t __wrap_spu_read(uint32_t a) { note("spu_read", a); return g_device_value; }
void __wrap_spu_write(uint32_t a, uint32_t v) { note("spu_write", a, v); }
// The first logged number is the cache control value and the second the address; the stored value
// is left out of the log.
void __wrap_psx_icache_isc_store(uint32_t c, uint32_t a, uint32_t v) { note("isc", c, a); (void)v; }
void __wrap_psx_irq_refresh_cause_ip2(void) { g_calls += "ip2;"; }
}

namespace {

// Gives each test freshly reset memory, zeroed counters and an empty call log. Tests steer cache
// isolation through sr_, which the bus reads by pointer.
class MemoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The size request is cleared before memory_reset(), the order used wherever these tests
        // change the RAM size, so a test that asked for 8 MiB cannot affect the next one.
        psx_ram_reset_size_request();
        memory_reset();
        mod_memory_reset();
        memory_set_sr_ptr(&sr_);
        cache_ctrl = 0;
        // Cleared after the resets above, so a device call they might make does not appear in a
        // test's expected string.
        g_calls.clear();
        g_device_value = 0x11223344;
        g_kseg2_ignored_reads = g_kseg2_ignored_writes = 0;
        g_io_openbus_reads = g_io_openbus_writes = 0;
        g_vblank_ack_count = 0;
        g_debug_last_store_pc = 0;
    }
    // The bus holds a pointer into this fixture object, which is destroyed after the test, so the
    // pointer must be withdrawn here.
    void TearDown() override { memory_set_sr_ptr(nullptr); }

    // Status register as the bus sees it. Zero leaves cache isolation off; setting bit 16
    // (0x10000) turns it on.
    uint32_t sr_ = 0;
};

// One read: width is in bytes (4, 2 or 1), and expect is the result zero-extended to 32 bits.
struct MapCase {
    const char* what;
    uint32_t addr;
    uint32_t width;
    uint32_t expect;
};

TEST_F(MemoryTest, AddressMapReadsEveryRegionAtEveryWidth)
{
    psx_write_word(0x80000010, 0xA1B2C3D4);
    psx_write_word(0x1F800010, 0x55667788);
    std::vector<uint8_t> rom(PSX_BIOS_ROM_SIZE);
    // Byte i holds the low 8 bits of i * 7. Offsets 4 to 7 hold 1C, 23, 2A and 31, so the
    // little-endian word there is 0x312A231C, the value in the ROM word case.
    for (size_t i = 0; i < rom.size(); ++i)
        rom[i] = uint8_t(i * 7);
    memory_load_bios(rom.data(), rom.size());
    psx_write_word(0x80000010, 0xA1B2C3D4);  // the ROM load leaves RAM alone; keep the word explicit

    const MapCase cases[] = {
        {"RAM word, KUSEG", 0x00000010, 4, 0xA1B2C3D4},
        {"RAM mirror 2 MiB up, KSEG1", 0xA0200010, 4, 0xA1B2C3D4},
        {"RAM mirror 6 MiB up, KSEG0", 0x80600010, 4, 0xA1B2C3D4},
        {"RAM half, upper lane", 0x80000012, 2, 0xA1B2},
        {"RAM byte", 0x80000013, 1, 0xA1},
        {"scratchpad word", 0x1F800010, 4, 0x55667788},
        {"scratchpad via KSEG0", 0x9F800011, 1, 0x77},
        {"beyond the scratchpad", 0x1F800400, 4, 0},
        {"expansion 1 word", 0x1F000000, 4, 0xFFFFFFFF},
        {"expansion 1 half", 0x1F7FFFFE, 2, 0xFFFF},
        {"expansion 1 byte", 0x1F400000, 1, 0xFF},
        {"ROM word", 0xBFC00004, 4, 0x312A231C},
        {"ROM byte, KSEG0", 0x9FC00001, 1, 0x07},
        {"unmapped above the arena", 0x00800000, 4, 0},
        {"unmapped gap", 0x1F900000, 4, 0},
        {"cache control, word", PSX_CACHE_CTRL_ADDR, 4, 0},
    };
    for (const MapCase& c : cases) {
        const uint32_t got = c.width == 4 ? psx_read_word(c.addr) : c.width == 2 ? psx_read_half(c.addr) : psx_read_byte(c.addr);
        EXPECT_EQ(got, c.expect) << c.what;
    }
    // Reads of unmapped space outside the I/O area give 0 without being counted, and a whole-word
    // read of cache control is not an ignored one either.
    EXPECT_EQ(g_io_openbus_reads, 0u);
    EXPECT_EQ(g_kseg2_ignored_reads, 0u);
}

TEST_F(MemoryTest, EightMegabytesEndTheMirrors)
{
    // With 2 MiB the address is masked by 0x1FFFFF, so offset 0x200004 folds onto 4 and the word
    // can be read there.
    psx_write_word(0x80200004, 0xCAFEF00D);
    EXPECT_EQ(psx_read_word(0x00000004), 0xCAFEF00Du);
    psx_mod_set_main_ram_8mb(1);
    // The request is followed by a reset before the new size is checked. The reset also clears
    // RAM: the word stored at 4 above would otherwise still be there when address 4 is expected to
    // read 0.
    memory_reset();
    EXPECT_TRUE(psx_ram_8mb_active());
    EXPECT_EQ(memory_get_ram_bytes(), 0x800000u);
    psx_write_word(0x80200004, 0xCAFEF00D);
    EXPECT_EQ(psx_read_word(0x00000004), 0u);
    EXPECT_EQ(psx_read_word(0xA0200004), 0xCAFEF00Du);
    // Back to 2 MiB, with the mask as proof that the mirrors have returned.
    psx_ram_reset_size_request();
    memory_reset();
    EXPECT_EQ(g_psx_ram_mask, 0x1FFFFFu);
}

TEST_F(MemoryTest, WritesToRomExpansionAndUnmappedSpaceAreDropped)
{
    // memory_load_bios() fills the ROM directly; the same bytes cannot be changed by a store
    // through the bus.
    std::vector<uint8_t> rom(PSX_BIOS_ROM_SIZE, 0x11);
    memory_load_bios(rom.data(), rom.size());
    psx_write_word(0xBFC00000, 0);
    psx_write_half(0x1F000000, 0);
    psx_write_byte(0x1F900000, 0);
    EXPECT_EQ(psx_read_word(0xBFC00000), 0x11111111u);
    EXPECT_EQ(psx_read_word(0x1F000000), 0xFFFFFFFFu);
    // These dropped writes lie outside the I/O area, so they do not count as open-bus writes.
    EXPECT_EQ(g_io_openbus_writes, 0u);
}

TEST_F(MemoryTest, CacheControlAnswersOnlyWholeWords)
{
    psx_write_word(PSX_CACHE_CTRL_ADDR, 0x1E988);
    EXPECT_EQ(psx_read_word(PSX_CACHE_CTRL_ADDR), 0x1E988u);
    // A half read of the register gives 0 and counts as ignored. With the word read of 0xFFFF0000
    // below that makes two reads; the half write here and the word write to 0xC0000000 make two
    // writes.
    EXPECT_EQ(psx_read_half(PSX_CACHE_CTRL_ADDR), 0u);
    psx_write_half(PSX_CACHE_CTRL_ADDR, 0);
    psx_write_word(0xC0000000, 1);
    EXPECT_EQ(psx_read_word(0xFFFF0000), 0u);
    EXPECT_EQ(cache_ctrl, 0x1E988u);
    EXPECT_EQ(g_kseg2_ignored_reads, 2u);
    EXPECT_EQ(g_kseg2_ignored_writes, 2u);
}

// Accesses that run past the end of a buffer wrap inside it (checked by ASan as well).
TEST_F(MemoryTest, AccessesAtBufferEndsStayInside)
{
    memory_get_ram_ptr()[0] = 0xEE;
    memory_get_ram_ptr()[0x1FFFFF] = 0xDD;
    // The word takes DD from the last RAM byte, EE from offset 0 and zeros from offsets 1 and 2,
    // which gives 0x0000EEDD.
    EXPECT_EQ(psx_read_word(0x801FFFFF), 0x0000EEDDu);
    memory_get_scratchpad_ptr()[0] = 0x44;
    // The low byte comes from offset 0x3FF, which is 0, and the high byte from offset 0, which is
    // 0x44.
    EXPECT_EQ(psx_read_half(0x1F8003FF), 0x4400u);
    // Little-endian bytes 04 and 03 fill offsets 0x3FE and 0x3FF; 02 and 01 wrap to offsets 0 and
    // 1.
    psx_write_word(0x1F8003FE, 0x01020304);
    EXPECT_EQ(memory_get_scratchpad_ptr()[0], 0x02);
    EXPECT_EQ(memory_get_scratchpad_ptr()[1], 0x01);
    std::vector<uint8_t> rom(PSX_BIOS_ROM_SIZE);
    rom[0] = 0x44;
    rom[0x7FFFF] = 0x33;
    memory_load_bios(rom.data(), rom.size());
    EXPECT_EQ(psx_read_word(0xBFC7FFFE), 0x00443300u);
    // The wrap point has to follow the active size. In 8 MiB the store at 0x7FFFFE puts DD and CC
    // in the last two bytes, then BB at offset 0 and AA at offset 1.
    psx_mod_set_main_ram_8mb(1);
    memory_reset();
    psx_write_word(0x807FFFFE, 0xAABBCCDD);
    EXPECT_EQ(memory_get_ram_ptr()[1], 0xAA);
    psx_ram_reset_size_request();
    memory_reset();
}

TEST_F(MemoryTest, PeekReadsPlainMemoryOnly)
{
    psx_write_word(0x80001000, 0x12345678);
    uint32_t v = 0;
    // A return of 1 means the word was read. Offset 0x201000 folds onto 0x1000 through the 2 MiB
    // mirror, so it finds the word stored above.
    EXPECT_EQ(psx_peek_word(0x00201000, &v), 1);
    EXPECT_EQ(v, 0x12345678u);
    // Refusals return 0: here a misaligned address, then an I/O register, expansion space and
    // cache control. None of them may reach a device, and the empty log at the end shows that even
    // the sync is skipped.
    EXPECT_EQ(psx_peek_word(0x80001002, &v), 0);
    EXPECT_EQ(psx_peek_word(0x1F801070, &v), 0);
    EXPECT_EQ(psx_peek_word(0x1F000000, &v), 0);
    EXPECT_EQ(psx_peek_word(PSX_CACHE_CTRL_ADDR, &v), 0);
    // A null output pointer is accepted, which lets a caller ask only whether an address can be
    // peeked.
    EXPECT_EQ(psx_peek_word(0xBFC00000, nullptr), 1);
    EXPECT_TRUE(g_calls.empty());
}

// One bus access and its expected trace. An empty calls string means that only the sync may appear
// in the log.
struct IoCase {
    char op;  // 'r' or 'w'
    uint32_t width;
    uint32_t addr;
    uint32_t value;        // written value
    const char* calls;     // device calls after the sync
    uint32_t read_expect;  // for reads
};

TEST_F(MemoryTest, IoDecodeSynchronisesThenRoutesEachWidth)
{
    const uint32_t S = 0x1F801040, D = 0x1F8010A0, T = 0x1F801110, C = 0x1F801801, M = 0x1F801824, U = 0x1F801C10;
    // Narrow reads fetch the aligned word and pick out the lane. Narrow writes differ by device:
    // DMA gets the shifted value with a mask, while the movie decoder and byte-wide timer writes
    // read the word and merge into it. Byte AB at 0x1F801112 turns 0x11223344 into 0x11AB3344. The
    // serial port's byte write goes to the aligned address with the value unshifted.
    const IoCase cases[] = {
        {'r', 4, S, 0, "sio_read(1F801040);", 0x11223344},
        {'r', 4, D, 0, "dma_read(1F8010A0);", 0x11223344},
        {'r', 4, T, 0, "timers_read(1F801110);", 0x11223344},
        {'r', 4, C, 0, "cdrom_read(1F801801);", 0x11223344},
        {'r', 4, 0x1F801814, 0, "gpustat;", 0x11223344},
        {'r', 4, 0x1F801810, 0, "gpuread;", 0x11223344},
        {'r', 4, M, 0, "mdec_read(1F801824);", 0x11223344},
        {'r', 4, 0x1F801820, 0, "mdec_read(1F801820);", 0x11223344},
        {'r', 4, U, 0, "spu_read(1F801C10);", 0x11223344},
        {'r', 4, 0x1F801070, 0, "sio_tick(0);", 0},
        {'r', 2, 0x1F8010A2, 0, "dma_read(1F8010A0);", 0x1122},
        {'r', 2, 0x1F801826, 0, "mdec_read(1F801824);", 0x1122},
        {'r', 2, T, 0, "timers_read(1F801110);", 0x3344},
        {'r', 2, 0x1F801814, 0, "", 0},
        {'r', 2, C, 0, "", 0},
        {'r', 1, 0x1F8010A1, 0, "dma_read(1F8010A0);", 0x33},
        {'r', 1, 0x1F801046, 0, "sio_read(1F801044);", 0x44},
        {'r', 1, C, 0, "cdrom_read(1F801801);", 0x44},
        {'r', 1, 0x1F801827, 0, "mdec_read(1F801824);", 0x11},
        {'r', 1, T, 0, "", 0},
        {'w', 4, S, 7, "sio_write(1F801040,7);", 0},
        {'w', 4, D, 7, "dma_write(1F8010A0,7);", 0},
        {'w', 4, T, 7, "timers_write(1F801110,7);", 0},
        {'w', 4, C, 7, "cdrom_write(1F801801,7);", 0},
        {'w', 4, 0x1F801814, 7, "gp1(7);", 0},
        {'w', 4, 0x1F801810, 7, "gp0_source(1F801810);gp0(7);", 0},
        {'w', 4, M, 7, "mdec_write(1F801824,7);", 0},
        {'w', 4, U, 7, "spu_write(1F801C10,7);", 0},
        {'w', 2, 0x1F8010A2, 0xBEEF, "dma_write_masked(1F8010A0,BEEF0000);mask(FFFF0000);", 0},
        {'w', 2, 0x1F801826, 0xBEEF, "mdec_read(1F801824);mdec_write(1F801824,BEEF3344);", 0},
        {'w', 2, T, 0x1BEEF, "timers_write(1F801110,BEEF);", 0},
        {'w', 2, 0x1F801810, 7, "", 0},
        {'w', 1, 0x1F8010A1, 0xAB, "dma_write_masked(1F8010A0,AB00);mask(FF00);", 0},
        {'w', 1, 0x1F801112, 0xAB, "timers_read(1F801110);timers_write(1F801110,11AB3344);", 0},
        {'w', 1, 0x1F801825, 0xAB, "mdec_read(1F801824);mdec_write(1F801824,1122AB44);", 0},
        {'w', 1, 0x1F801057, 0xAB, "sio_write(1F801054,AB);", 0},
        {'w', 1, C, 0xAB, "cdrom_write(1F801801,AB);", 0},
        {'w', 1, U, 0xAB, "", 0},
    };
    for (const IoCase& c : cases) {
        g_calls.clear();
        // Compared as a difference, because the counter keeps growing through the loop. One bus
        // access adds exactly 1, even when a narrow write makes both a device read and a device
        // write.
        const uint64_t accesses = g_mmio_access_count;
        uint32_t got = 0;
        if (c.op == 'r')
            got = c.width == 4 ? psx_read_word(c.addr) : c.width == 2 ? psx_read_half(c.addr) : psx_read_byte(c.addr);
        else if (c.width == 4)
            psx_write_word(c.addr, c.value);
        else if (c.width == 2)
            psx_write_half(c.addr, c.value);
        else
            psx_write_byte(c.addr, c.value);
        const std::string where = std::string(1, c.op) + std::to_string(c.width * 8) + " " + hex(c.addr);
        // A read of a DMA or MDEC register steps only what DMA stepping changes.
        const bool dma_side = c.op == 'r' && ((c.addr >= 0x1F801080 && c.addr <= 0x1F8010FF) ||
                                              (c.addr >= 0x1F801820 && c.addr <= 0x1F801827));
        // Masking off the low two bits treats any byte or half inside the data port's word like
        // the word itself. 0x1F801827 masks to 0x1F801824, so it gets the plain DMA sync.
        const char* sync = !dma_side ? "sync;" : (c.addr & ~3u) == 0x1F801820 ? "dma sync, word;" : "dma sync;";
        EXPECT_EQ(g_calls, std::string(sync) + c.calls) << where;
        EXPECT_EQ(g_mmio_access_count, accesses + 1) << where;
        if (c.op == 'r') {
            EXPECT_EQ(got, c.read_expect) << where;
        }
    }
}

// A read of the MDEC's data port that leaves output waiting moves neither DMA channel's readiness:
// it syncs as a read of any other DMA or MDEC register does, at every width.
TEST_F(MemoryTest, ADataPortReadThatLeavesOutputWaitingSyncsAsARegisterRead)
{
    // With keeps false the read must use the word variant of the sync, with keeps true the plain
    // one. The device read that follows is the same in both cases.
    for (const bool keeps : {false, true}) {
        g_mdec_read_keeps_dma = keeps;
        for (const uint32_t width : {4u, 2u, 1u}) {
            g_calls.clear();
            (void)(width == 4 ? psx_read_word(0x1F801820) : width == 2 ? psx_read_half(0x1F801820)
                                                                       : psx_read_byte(0x1F801820));
            EXPECT_EQ(g_calls, std::string(keeps ? "dma sync;" : "dma sync, word;") + "mdec_read(1F801820);")
                << keeps << " " << width;
        }
    }
    // SetUp leaves this switch alone; if it stayed true, the decode table's data port read would
    // log the plain sync instead of the word variant.
    g_mdec_read_keeps_dma = false;
}

// A device write may schedule an event before the deadline its sync took (a transfer started, a
// command issued, a counter reprogrammed): the deadline is taken again after it. GP0 and the movie
// decoder's ports schedule nothing and leave it.
TEST_F(MemoryTest, DeviceWritesTakeTheDeadlineAgain)
{
    struct Case {
        uint32_t width;
        uint32_t addr;
        bool taken;
    } cases[] = {
        {4, 0x1F8010C8, true}, {2, 0x1F801104, true}, {1, 0x1F801801, true}, {4, 0x1F801814, true},
        {2, 0x1F801DAA, true}, {1, 0x1F801040, true}, {4, 0x1F801070, true}, {4, 0x1F801810, false},
        {4, 0x1F801820, false}, {2, 0x1F801826, false},
    };
    // Far beyond any deadline the bus would compute from the current cycle count, so a changed
    // value proves the deadline was taken again.
    constexpr uint64_t kUntouched = 0x7000'0000'0000ull;
    for (const Case& c : cases) {
        // The sync is a wrapper that only logs, so it cannot move the deadline; a change must come
        // from the step after the device write.
        psx_next_service_cycle = kUntouched;
        if (c.width == 4)
            psx_write_word(c.addr, 0);
        else if (c.width == 2)
            psx_write_half(c.addr, 0);
        else
            psx_write_byte(c.addr, 0);
        EXPECT_EQ(psx_next_service_cycle != kUntouched, c.taken) << hex(c.addr);
        // A deadline taken again may lie at most PSX_CYC_DEADLINE_MAX cycles ahead. For the other
        // addresses the bound is the marker itself.
        EXPECT_LE(psx_next_service_cycle, c.taken ? psx_cycle_count + PSX_CYC_DEADLINE_MAX : kUntouched) << hex(c.addr);
    }
    // Removes the marker, so later tests do not run with a deadline that is never reached.
    psx_next_service_cycle = 0;
}

TEST_F(MemoryTest, OpenBusCountsFollowTheWidthRules)
{
    struct Case {
        uint32_t width;
        uint32_t addr;
        // Expected growth of both counters for one read and one write of this width. The same
        // address can differ by width: 0x1F802041 counts for a half but not for a word.
        uint64_t counted;
    } cases[] = {
        {4, 0x1F801900, 1}, {4, 0x1F802041, 0}, {2, 0x1F802041, 1}, {2, 0x1F801814, 1},
        {1, 0x1F802000, 0}, {1, 0x1F801110, 1}, {1, 0x1F801C00, 1}, {4, 0x1F80103D, 1},
    };
    for (const Case& c : cases) {
        const uint64_t reads = g_io_openbus_reads, writes = g_io_openbus_writes;
        const uint32_t v = c.width == 4 ? psx_read_word(c.addr) : c.width == 2 ? psx_read_half(c.addr) : psx_read_byte(c.addr);
        if (c.width == 4)
            psx_write_word(c.addr, 1);
        else if (c.width == 2)
            psx_write_half(c.addr, 1);
        else
            psx_write_byte(c.addr, 1);
        EXPECT_EQ(v, 0u) << c.addr;
        EXPECT_EQ(g_io_openbus_reads - reads, c.counted) << c.width << " " << c.addr;
        // Timer bytes are uneven: a byte read is open bus, but a byte write is merged into the
        // timer register, so only the read is counted at 0x1F801110.
        EXPECT_EQ(g_io_openbus_writes - writes, c.addr == 0x1F801110 ? 0 : c.counted)
            << c.width << " " << c.addr;
    }
}

TEST_F(MemoryTest, MemoryControlAndRamSizeRegistersStoreLanes)
{
    psx_write_word(0x1F801008, 0x11223344);
    psx_write_half(0x1F80100A, 0xAAAA);
    psx_write_byte(0x1F801008, 0x55);
    // From 0x11223344 the half store replaces the upper lane, giving 0xAAAA3344, and the byte
    // store then replaces the lowest byte, giving 0xAAAA3355.
    EXPECT_EQ(psx_read_word(0x1F801008), 0xAAAA3355u);
    EXPECT_EQ(psx_read_byte(0x1F80100B), 0xAAu);
    psx_write_word(0x1F801060, 0x00000B88);
    psx_write_byte(0x1F801063, 0x12);
    EXPECT_EQ(psx_read_word(0x1F801060), 0x12000B88u);
    EXPECT_EQ(psx_read_half(0x1F801062), 0x1200u);
}

TEST_F(MemoryTest, InterruptStatusAcknowledgesAndMaskWritesTrace)
{
    i_stat = 0x7FF;
    // Writing a 1 keeps a status bit and writing a 0 clears it, so all ones acknowledges nothing.
    psx_write_word(0x1F801070, 0xFFFFFFFF);
    EXPECT_EQ(i_stat, 0x7FFu);
    EXPECT_EQ(g_vblank_ack_count, 0u);
    psx_write_word(0x1F801070, 0xFFFFFFFE);
    EXPECT_EQ(i_stat, 0x7FEu);
    EXPECT_EQ(g_vblank_ack_count, 1u);
    // Bit 0 is already clear, so this second write is not counted: the counter follows the bit
    // going from 1 to 0, not the number of writes.
    psx_write_word(0x1F801070, 0xFFFFFFFE);
    EXPECT_EQ(g_vblank_ack_count, 1u);
    psx_write_byte(0x1F801071, 0x00);  // clears bits 8-10 only
    EXPECT_EQ(i_stat, 0x0FEu);
    psx_write_half(0x1F801072, 0);  // upper lane: nothing in bits 0-10
    EXPECT_EQ(i_stat, 0x0FEu);

    int32_t idx = 0, count = 0;
    memory_get_imask_trace(&idx, &count);
    // The trace is not cleared in SetUp, so the test relies on growth from this value rather than
    // on an absolute count.
    const int32_t before = count;
    i_mask = 0x700;
    g_calls.clear();
    psx_write_byte(0x1F801074, 0x80);  // the byte lane is replaced; bits 8-10 stay
    EXPECT_EQ(i_mask, 0x780u);
    const ImaskTraceEntry* trace = memory_get_imask_trace(&idx, &count);
    EXPECT_EQ(count, before + 1);
    // idx is the next slot to be written, so the newest entry is one before it. Adding the ring
    // size first keeps the subtraction from going below zero when idx is 0.
    const ImaskTraceEntry& e = trace[(idx + PSX_IMASK_TRACE_SIZE - 1) % PSX_IMASK_TRACE_SIZE];
    EXPECT_EQ(e.width, 8);
    EXPECT_EQ(e.bit7_set, 1);
    EXPECT_EQ(e.bit7_cleared, 0);
    // Order matters here: the handoff sees the old and new mask first, then the CPU's interrupt
    // line is refreshed.
    EXPECT_EQ(g_calls, "sync;handoff(700,780);ip2;");
    // Only bits 0 to 10 exist, so 0xFFFF is stored as 0x7FF.
    psx_write_half(0x1F801074, 0xFFFF);
    EXPECT_EQ(i_mask, 0x7FFu);
}

TEST_F(MemoryTest, IsolatedStoresReachTheCacheNotMemory)
{
    sr_ = 0x10000;
    cache_ctrl = 0x80;
    psx_write_byte(0x00000123, 0x5A);
    EXPECT_EQ(memory_get_scratchpad_ptr()[0x123], 0x5A);
    EXPECT_EQ(memory_get_ram_ptr()[0x123], 0);
    // The log holds nothing but the cache store, so an isolated store does not sync the devices.
    EXPECT_EQ(g_calls, "isc(80,123);");

    cache_ctrl = 0x81;  // scratchpad enabled: only the instruction cache sees it
    psx_write_word(0x00000200, 0x12345678);
    EXPECT_EQ(memory_get_scratchpad_ptr()[0x200], 0);

    // A host write ignores isolation: sr_ is still 0x10000, yet the byte lands in RAM.
    psx_host_write_byte(0x00000123, 0x5A);
    EXPECT_EQ(memory_get_ram_ptr()[0x123], 0x5A);

    // While a DMA transfer runs, stores bypass the CPU's cache isolation and reach RAM. The depth
    // is a global that SetUp does not reset, so the increment must be undone.
    ++g_dma_exec_depth;
    psx_write_byte(0x00000124, 0x6B);
    --g_dma_exec_depth;
    EXPECT_EQ(memory_get_ram_ptr()[0x124], 0x6B);
}

// A BIOS image whose CRC the guards recognise, with its relocated code matching RAM.
class GuardTest : public MemoryTest {
protected:
    void SetUp() override
    {
        MemoryTest::SetUp();
        // The tests overwrite crc32 in this global, so the whole image record is saved here and
        // restored in TearDown.
        saved_ = psx_bios_image;
        fntrace_mark_game_started(nullptr);
    }
    void TearDown() override
    {
        psx_bios_image = saved_;
        MemoryTest::TearDown();
    }
    // Puts the same instruction word in an otherwise zero ROM and in RAM, so the two copies match.
    // RAM is written through its raw pointer, past the bus and its guards. The CRC is set last, so
    // the guard sees this value whatever the load left in the record.
    void relocate(uint32_t ram_addr, uint32_t rom_off, uint32_t word)
    {
        std::vector<uint8_t> rom(PSX_BIOS_ROM_SIZE);
        std::memcpy(&rom[rom_off], &word, 4);
        memory_load_bios(rom.data(), rom.size());
        std::memcpy(memory_get_ram_ptr() + ram_addr, &word, 4);
        psx_bios_image.crc32 = 0x37157331;
    }
    PsxBiosImage saved_{};
};

TEST_F(GuardTest, BiosStoresToAddressZeroAreDroppedAfterGameStart)
{
    // The guard judges a store by the address of the instruction that made it; the test sets that
    // address by hand. Here it lies in the BIOS ROM.
    g_debug_last_store_pc = 0xBFC04E90;
    psx_write_word(0x80000000, 0xDEAD);
    EXPECT_EQ(psx_read_word(0), 0u);
    // Only address 0 is protected: the same instruction address may store to 4.
    psx_write_word(0x80000004, 0xDEAD);
    EXPECT_EQ(psx_read_word(4), 0xDEADu);
    // From an instruction in game RAM the store to 0 goes through.
    g_debug_last_store_pc = 0x80010000;
    psx_write_word(0x80000000, 0xBEEF);
    EXPECT_EQ(psx_read_word(0), 0xBEEFu);
}

TEST_F(GuardTest, RelocatedCodeGuardNeedsTheImageAndMatchingCode)
{
    relocate(0x56EB4, 0x3EEB4, 0x24020001);
    g_debug_last_store_pc = 0x80056EB4;
    // Each attempt stores a different number, so the read after it shows whether that very store
    // took effect.
    psx_write_word(0x80000000, 1);
    EXPECT_EQ(psx_read_word(0), 0u);
    psx_bios_image.crc32 = 0x12345678;
    psx_write_word(0x80000000, 2);
    EXPECT_EQ(psx_read_word(0), 2u);
    psx_bios_image.crc32 = 0x37157331;
    // One flipped bit makes the RAM copy differ from the ROM, and with the CRC right again this
    // alone lets the store through.
    memory_get_ram_ptr()[0x56EB4] ^= 1;
    psx_write_word(0x80000000, 3);
    EXPECT_EQ(psx_read_word(0), 3u);
}

TEST_F(GuardTest, EventBlockGuardDropsOnlyTheRearmOfADeliveredCardEvent)
{
    setenv("PSX_VESK_CARD_EVCB_PROTECT", "1", 1);
    relocate(0x1CE4, 0x117E4, 0x0C000000);
    g_debug_last_store_pc = 0x00001CE4;
    const struct {
        uint32_t spec;
        bool dropped;
    } cases[] = {{0x4, true}, {0x100, true}, {0x200, true}, {0x2000, true}, {0x8000, true}, {0x10, false}, {0x104, false}};
    for (const auto& c : cases) {
        // Rebuilds the block for each case, because the previous store may have changed its second
        // word. Only the word at offset 8 varies; the store under test tries to change offset 4
        // from 0x4000 to 0x2000.
        psx_host_write_word(0x80020000, 0xF0000011);
        psx_host_write_word(0x80020004, 0x4000);
        psx_host_write_word(0x80020008, c.spec);
        psx_host_write_word(0x8002000C, 0x2000);
        psx_write_word(0x80020004, 0x2000);
        EXPECT_EQ(psx_read_word(0x80020004), c.dropped ? 0x4000u : 0x2000u) << c.spec;
    }
}

TEST_F(MemoryTest, Gp0StoreFromTheRelocatedSenderTagsThePacket)
{
    // No CPU registered: the source is the port.
    psx_write_word(0x1F801810, 0xE1000000);
    EXPECT_EQ(g_calls, "sync;gp0_source(1F801810);gp0(E1000000);");
}

class BiosFileTest : public ::testing::Test {
protected:
    // Creates a file of the given size in the temporary directory, with byte i equal to the low 8
    // bits of i * 13 + 1. The stream closes on return, so the file is complete when the caller
    // opens it. The caller removes it.
    std::string write_file(const char* name, size_t bytes)
    {
        const auto path = std::filesystem::temp_directory_path() / (std::string("velmora_bios_") + name);
        std::ofstream out(path, std::ios::binary);
        std::vector<char> data(bytes);
        for (size_t i = 0; i < bytes; ++i)
            data[i] = char(i * 13 + 1);
        out.write(data.data(), std::streamsize(bytes));
        return path.string();
    }
};

TEST_F(BiosFileTest, MissingFileEndsWithTheOpenMessage)
{
    // EXPECT_EXIT runs the call in a child process, so its exit with code 1 does not end the test
    // run. The pattern is matched against what the child wrote to stderr.
    EXPECT_EXIT(memory_init("/nonexistent/bios.bin"), ::testing::ExitedWithCode(1),
                "^FATAL: cannot open BIOS file: /nonexistent/bios.bin\n$");
}

// Only a regular file of exactly the ROM's size loads: a FIFO would block for ever, and a longer
// file is not a BIOS dump (the runtime's own check refuses it too).
TEST_F(BiosFileTest, OnlyARegularFileOfTheRomSizeLoads)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "velmora_bios_kinds";
    // Leftovers of an interrupted run must go first, since mkfifo fails when the name already
    // exists.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "folder.bin");
    ASSERT_EQ(::mkfifo((dir / "fifo.bin").c_str(), 0600), 0);
    const std::string fifo = (dir / "fifo.bin").string(), folder = (dir / "folder.bin").string();
    EXPECT_EXIT(memory_init(fifo.c_str()), ::testing::ExitedWithCode(1),
                "^FATAL: BIOS file " + fifo + " is not a regular file\n$");
    EXPECT_EXIT(memory_init(folder.c_str()), ::testing::ExitedWithCode(1),
                "^FATAL: BIOS file " + folder + " is not a regular file\n$");
    const struct {
        const char* name;
        size_t bytes;
    } kWrongSizes[] = {{"short.bin", 524287}, {"long.bin", 513 * 1024}, {"empty.bin", 0}};
    for (const auto& c : kWrongSizes) {
        const std::string path = write_file(c.name, c.bytes);
        EXPECT_EXIT(memory_init(path.c_str()), ::testing::ExitedWithCode(1),
                    "FATAL: BIOS file .*" + std::string(c.name) + " is " + std::to_string(c.bytes) +
                        " bytes \\(expected 524288\\)\n$")
            << c.name;
        std::filesystem::remove(path);
    }
    std::filesystem::remove_all(dir);
}

TEST_F(BiosFileTest, ExactImageLoadsAndSumsWords)
{
    const std::string path = write_file("exact.bin", 512 * 1024);
    memory_init(path.c_str());
    uint32_t sum = 0;
    // Rebuilds the expected sum from the formula in write_file: little-endian words added modulo
    // 2^32. The first word has bytes 01, 0E, 1B and 28, so it is 0x281B0E01.
    for (uint32_t i = 0; i < PSX_BIOS_ROM_SIZE; i += 4) {
        uint32_t w = 0;
        for (uint32_t b = 0; b < 4; ++b)
            w |= uint32_t(uint8_t((i + b) * 13 + 1)) << (8 * b);
        sum += w;
    }
    EXPECT_EQ(memory_get_bios_checksum(), sum);
    EXPECT_EQ(psx_read_byte(0xBFC7FFFF), uint8_t(0x7FFFF * 13 + 1));
    std::filesystem::remove(path);
}

TEST(MemoryTty, PrintsLinesAndKeepsTheRing)
{
    psx_guest_tty_reset();
    testing::internal::CaptureStderr();
    // The carriage return is left out of the printed line, the newline prints "ab", and "cd" stays
    // pending.
    for (const char* p = "ab\r\ncd"; *p; ++p)
        psx_guest_tty_putchar(*p);
    for (int i = 0; i < 257; ++i)
        psx_guest_tty_putchar('x');
    const std::string err = testing::internal::GetCapturedStderr();
    // A line is printed once it holds 256 characters: "cd" and 254 of the x's. The last three x's
    // are still pending and do not appear.
    EXPECT_EQ(err, "tty: ab\ntty: cd" + std::string(254, 'x') + "\n");
    char buf[8] = {};
    uint64_t total = 0;
    // The snapshot returns the newest characters, up to the given size. The total also counts the
    // carriage return and the newline, hence 6 + 257.
    EXPECT_EQ(psx_guest_tty_snapshot(buf, 4, &total), 4u);
    EXPECT_EQ(total, 6u + 257u);
    EXPECT_EQ(std::string(buf, 4), "xxxx");
    // With a null buffer nothing is copied, but the count that would fit is still returned.
    EXPECT_EQ(psx_guest_tty_snapshot(nullptr, 100, nullptr), 100u);
    psx_guest_tty_reset();
}

}  // namespace
