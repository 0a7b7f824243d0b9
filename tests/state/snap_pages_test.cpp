// Snapshots that copy, restore and hash only the RAM pages written since: random writes through
// every path that changes guest RAM (interpreted and translated stores, the CD DMA, host stores,
// the writable RAM pointer, loads back from the ring), and after each step the ring's snapshot,
// the live RAM after a load and the RAM digest must equal what a full copy and a full hash give.
// A load uploads only the VRAM rows that may differ: texture replacement, which listens to the
// uploads, must still hear of every row whose content the load changed, once it holds it. After a
// load the text pages marked changed must be exactly those that differ from the game's image.
#include <gtest/gtest.h>

#include "core_session.h"
#include "psx/boot_state.h"
#include "psx/dirty_ram.h"
#include "psx/dma.h"
#include "psx/gpu.h"
#include "psx/gpu_vram_dirty.h"
#include "psx/gr_upcalls.h"
#include "psx/hd_textures.h"
#include "psx/interp.h"
#include "psx/jit.h"
#include "psx/memory.h"
#include "psx/ram_pages.h"
#include "psx/rbe_snap_ring.h"
#include "psx/spu.h"
#include "psx/state_digest.h"
#include "state_records.h"

#include <zlib.h>

#include <array>
#include <cstring>
#include <map>
#include <random>
#include <vector>

namespace {

constexpr uint32_t kCodeAt = 0x80010000u;
constexpr uint32_t kCodeWords = 16;
constexpr uint32_t kRamSection = 2, kVramSection = 8, kSpuRamSection = 10;
constexpr uint32_t kVramBytes = 1024 * 512 * 2;

CPUState s_ctx;

// The texture-replacement listener, while a load runs: the uploads it is told of, each checked
// against the VRAM at the moment it hears of it.
struct UploadListener {
    bool on = false;
    std::vector<std::array<int, 4>> rects;
    int stale = 0;  // uploads heard of before the VRAM held them
};
UploadListener s_listener;

}  // namespace

extern "C" int __real_gpu_hd_textures_active(void);
extern "C" void __real_gpu_hd_textures_track_upload(int x, int y, int w, int h, const uint16_t* pixels);

extern "C" int __wrap_gpu_hd_textures_active(void) { return s_listener.on ? 1 : __real_gpu_hd_textures_active(); }

extern "C" void __wrap_gpu_hd_textures_track_upload(int x, int y, int w, int h, const uint16_t* pixels)
{
    if (!s_listener.on)
        return __real_gpu_hd_textures_track_upload(x, y, w, h, pixels);
    s_listener.rects.push_back({x, y, w, h});
    const auto* vram = reinterpret_cast<const uint16_t*>(gpu_get_vram());
    for (int j = 0; j < h; ++j)
        if (std::memcmp(vram + size_t(y + j) * 1024 + size_t(x), pixels + size_t(j) * size_t(w), size_t(w) * 2) != 0)
            ++s_listener.stale;
}

namespace {

uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm)
{
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
}

std::vector<uint8_t> live_ram()
{
    const uint8_t* ram = memory_ram_view();
    return {ram, ram + memory_get_ram_bytes()};
}

// The memories a snapshot copies by page or row: RAM, VRAM, SPU RAM.
struct Memories {
    std::vector<uint8_t> ram, vram, spu;
    bool operator==(const Memories&) const = default;
};

Memories live()
{
    const uint8_t* vram = gpu_get_vram();
    const uint8_t* spu = spu_ram_view();
    return {live_ram(), {vram, vram + kVramBytes}, {spu, spu + spu_get_ram_bytes()}};
}

Memories payloads(const uint8_t* blob, uint64_t size)
{
    const velmora::test::StateParts p = velmora::test::split_state(std::vector<uint8_t>(blob, blob + size));
    auto of = [&p](uint32_t id) {
        const int i = p.find(id);
        return i < 0 ? std::vector<uint8_t>{} : p.records[size_t(i)].payload;
    };
    return {of(kRamSection), of(kVramSection), of(kSpuRamSection)};
}

const char* first_difference(const Memories& a, const Memories& b)
{
    return a.ram != b.ram ? "RAM" : a.vram != b.vram ? "VRAM" : a.spu != b.spu ? "SPU RAM" : "nothing";
}

// A RAM address for a word store: anywhere but the code and the exception vectors.
uint32_t store_target(std::mt19937& rng)
{
    for (;;) {
        const uint32_t off = (rng() % memory_get_ram_bytes()) & ~3u;
        if (off >= 0x1000 && (off < 0x10000 - 0x1000 || off >= 0x10000 + 0x1000))
            return 0x80000000u + off;
    }
}

enum class Path { kInterp, kTranslated, kCdDma, kHost, kPointer, kSpuDma, kGpuFill, kTextBless };

// The game's text image: RAM from 0x40000 on, a few bytes changed so that some pages start out
// different from it.
constexpr uint32_t kTextAt = 0x40000, kTextBytes = 0x40000;

class SnapPages {
public:
    SnapPages()
    {
        velmora::tools::core_session_reset(&s_ctx, {});
        bios_ = memory_get_bios_checksum();
        ring_ = rbe_snap_ring_create(4);
        gpu_vram_dirty_set_tracking(1);  // as a match runs
        const uint8_t* ram = memory_ram_view();
        text_.assign(ram + kTextAt, ram + kTextAt + kTextBytes);
        for (uint32_t at = 0x1234; at < kTextBytes; at += 0x5A00)
            text_[at] ^= 0x11;
        dirty_ram_register_text_image(kTextAt, text_.data(), kTextBytes);
        enabled_was_ = g_psx_jit_enabled;
        threshold_was_ = g_psx_jit_threshold;
    }
    ~SnapPages()
    {
        rbe_snap_ring_destroy(ring_);
        rbe_snap_buffer_give(pin_);
        dirty_ram_unregister_text_image();
        gpu_vram_dirty_set_tracking(0);
        g_psx_jit_enabled = enabled_was_;
        g_psx_jit_threshold = threshold_was_;
        g_psx_jit_adaptive = 1;
        psx_jit_flush();
    }

    // Stores from guest code at random RAM words: a block of word, half and byte stores through
    // base registers pointed at random places, run three times so that the translator, when on,
    // takes the later runs.
    void guest_stores(std::mt19937& rng, bool translated)
    {
        g_psx_jit_enabled = translated ? 1 : 0;
        g_psx_jit_threshold = 1;
        g_psx_jit_adaptive = 0;
        psx_jit_flush();
        static constexpr uint32_t kStores[] = {0x2B, 0x29, 0x28};  // sw, sh, sb
        std::vector<uint32_t> words;
        for (uint32_t i = 0; i + 1 < kCodeWords; ++i)
            words.push_back(i_type(kStores[rng() % 3], 16 + i % 4, 8 + rng() % 8, 4 * (rng() % 16)));
        words.push_back(0x0000000Cu);  // the line ends before it
        for (uint32_t i = 0; i < kCodeWords; ++i)
            psx_host_write_word(kCodeAt + 4 * i, words[i]);
        const uint64_t translated_before = psx_jit_stats().words;
        for (int run = 0; run < 3; ++run) {
            for (uint32_t r = 8; r < 16; ++r)
                s_ctx.gpr[r] = rng();
            for (uint32_t r = 16; r < 20; ++r)
                s_ctx.gpr[r] = store_target(rng) & ~0x3Fu;
            s_ctx.cop0[PSX_COP0_SR] = 0;
            InterpLineEnd last{};
            interp_run_line(&s_ctx, kCodeAt, 64, 0, &last, nullptr);
        }
        if (translated && psx_jit_available()) {
            EXPECT_GT(psx_jit_stats().words, translated_before) << "no store ran translated";
        }
    }

    void write(Path path, std::mt19937& rng)
    {
        switch (path) {
        case Path::kInterp: guest_stores(rng, false); break;
        case Path::kTranslated: guest_stores(rng, true); break;
        case Path::kCdDma: {
            std::vector<uint8_t> sector(2048);
            for (uint8_t& b : sector)
                b = uint8_t(rng());
            const uint32_t at = store_target(rng) & ~0x7FFu;
            ASSERT_TRUE(dma_host_cdrom_write(at, sector.data(), uint32_t(sector.size()), -1));
            break;
        }
        case Path::kHost:
            for (int i = 0; i < 8; ++i)
                psx_host_write_byte(store_target(rng) + rng() % 4, rng());
            break;
        case Path::kPointer: memory_get_ram_ptr()[store_target(rng) & 0x1FFFFF] ^= 0x5A; break;
        case Path::kSpuDma:
            spu_write(0x1F801DA6, rng() % 0x10000);  // the transfer address, in 8-byte units
            for (int i = 0; i < 16; ++i)
                spu_dma_write(rng());
            break;
        case Path::kTextBless: {
            // The translator takes bytes of RAM as the image's new text.
            const uint32_t at = kTextAt + rng() % (kTextBytes - 64);
            dirty_ram_text_bless(at, memory_ram_view() + at, 64);
            break;
        }
        case Path::kGpuFill: {
            const uint32_t x = (rng() % 64) * 16, y = rng() % 500, w = 16 * (1 + rng() % 4), h = 1 + rng() % 12;
            gpu_write_gp0(0x02000000u | (rng() & 0xFFFFFF));
            gpu_write_gp0(y << 16 | x);
            gpu_write_gp0(h << 16 | w);
            break;
        }
        }
    }

    // A snapshot into the ring; its RAM must be the live RAM, and the digest the CRC of it.
    void save(uint32_t tick)
    {
        ASSERT_EQ(netplay_snap_ring_save(ring_, tick, &s_ctx, bios_, kCodeAt), 1);
        uint64_t size = 0;
        const uint8_t* blob = rbe_snap_ring_peek(ring_, tick, &size);
        ASSERT_NE(blob, nullptr);
        const Memories now = live();
        const Memories got = payloads(blob, size);
        ASSERT_TRUE(got == now) << "tick " << tick << ": the snapshot's " << first_difference(got, now)
                                << " is not the live one";
        saved_[tick] = now;
        check_digest(tick);
    }

    void check_digest(uint32_t tick)
    {
        CoreDigestParts parts{};
        netplay_core_digest_parts(&s_ctx, &parts);
        const std::vector<uint8_t> ram = live_ram();
        ASSERT_EQ(parts.ram, uint32_t(crc32(0, ram.data(), uInt(ram.size())))) << "tick " << tick;
    }

    // Back to an earlier tick, as a rollback does: the live RAM must be the RAM saved then.
    void load(uint32_t tick) { load_with(tick, [&] { return netplay_snap_ring_load(ring_, tick, &s_ctx, bios_, kCodeAt); }); }

    // Keeps a copy of the ring's snapshot of a tick, as the engine pins an episode's baseline: into
    // the copy kept before, or every other time into whichever released buffer the copy picks; the
    // copy must then hold the same bytes.
    void pin(uint32_t tick)
    {
        uint64_t size = 0;
        const uint8_t* blob = rbe_snap_ring_peek(ring_, tick, &size);
        ASSERT_NE(blob, nullptr);
        if (pins_++ % 2) {
            rbe_snap_buffer_give(pin_);
            pin_ = nullptr;
            pin_size_ = 0;
        }
        uint8_t* copy = boot_state_copy_snap_buffer(blob, size, pin_, pin_size_);
        ASSERT_NE(copy, nullptr);
        pin_ = copy;
        pin_size_ = size;
        pin_tick_ = tick;
        ASSERT_EQ(std::memcmp(pin_, blob, size), 0) << "the kept copy of tick " << tick << " differs";
    }

    // Back to the kept copy's tick; the tick it is.
    uint32_t load_pin()
    {
        load_with(pin_tick_, [&] { return boot_state_load_buffer(pin_, pin_size_, bios_, kCodeAt, &s_ctx); });
        return pin_tick_;
    }

    template <typename Load>
    void load_with(uint32_t tick, Load load)
    {
        const Memories before = live();
        s_listener = {};
        s_listener.on = true;
        // The GPU tells texture replacement through its table; the listener takes those calls too.
        const PsxHdTextureUpcalls held = g_psx_hd_texture_upcalls;
        PsxHdTextureUpcalls listen{};
        listen.active = __wrap_gpu_hd_textures_active;
        listen.track_upload = __wrap_gpu_hd_textures_track_upload;
        psx_gpu_set_hd_texture_upcalls(&listen);
        const int loaded = load();
        psx_gpu_set_hd_texture_upcalls(&held);
        s_listener.on = false;
        ASSERT_EQ(loaded, 1);
        const Memories now = live();
        ASSERT_TRUE(now == saved_[tick]) << "after the load of tick " << tick << ": "
                                         << first_difference(now, saved_[tick]) << " differs";
        EXPECT_EQ(s_listener.stale, 0) << "tick " << tick << ": an upload was told before its rows were in VRAM";
        for (uint32_t row = 0; row < 512; ++row) {
            const size_t at = size_t(row) * 2048;
            if (std::memcmp(before.vram.data() + at, now.vram.data() + at, 2048) == 0)
                continue;
            bool told = false;
            for (const auto& r : s_listener.rects)
                told |= r[0] == 0 && r[2] == 1024 && int(row) >= r[1] && int(row) < r[1] + r[3];
            ASSERT_TRUE(told) << "tick " << tick << ": VRAM row " << row << " changed unannounced";
        }
        for (uint32_t page = kTextAt >> 12; page < (kTextAt + kTextBytes) >> 12; ++page) {
            const uint32_t off = page << 12;
            const bool differs = std::memcmp(now.ram.data() + off, text_.data() + (off - kTextAt), 4096) != 0;
            const bool marked = (dirty_ram_text_modified_bitmap_word(page / 32) >> (page % 32)) & 1;
            ASSERT_EQ(marked, differs) << "tick " << tick << ": text page " << page;
        }
        check_digest(tick);
        rbe_snap_ring_drop_after(ring_, tick);
    }

    RbeSnapRing* ring() { return ring_; }
    uint32_t bios() const { return bios_; }

private:
    uint8_t* pin_ = nullptr;
    uint64_t pin_size_ = 0;
    uint32_t pin_tick_ = 0;
    uint32_t pins_ = 0;
    std::vector<uint8_t> text_;
    RbeSnapRing* ring_ = nullptr;
    uint32_t bios_ = 0;
    int32_t enabled_was_ = 0;
    uint32_t threshold_was_ = 0;
    std::map<uint32_t, Memories> saved_;
};

TEST(SnapPagesTest, SnapshotsLoadsAndDigestEqualFullCopiesThroughEveryWritePath)
{
    testing::internal::CaptureStderr();
    SnapPages m;
    std::mt19937 rng(20261219);
    constexpr Path kPaths[] = {Path::kInterp,  Path::kTranslated, Path::kCdDma,   Path::kHost,
                               Path::kPointer, Path::kSpuDma,     Path::kGpuFill, Path::kTextBless};
    constexpr int kPathCount = int(std::size(kPaths));
    uint32_t tick = 1;
    m.save(tick);
    for (int step = 0; step < 140 && !testing::Test::HasFatalFailure(); ++step) {
        // One path alone between two snapshots, so a path that fails to note its pages shows.
        m.write(kPaths[step % kPathCount], rng);
        m.save(++tick);
        if (step % 5 == 4) {
            const uint32_t back = tick - rng() % 4;  // the newest snapshot too
            if (step % 3 == 0)
                m.write(Path::kGpuFill, rng);  // VRAM rows written after the last snapshot
            if (step % 15 == 14) {
                // A load of the kept copy, as a realign to an episode's baseline.
                tick = m.load_pin();
                continue;
            }
            m.load(back);
            m.pin(back);
            if (step % 2 == 0) {
                // Another try of the same span, as a second misprediction brings.
                m.write(kPaths[rng() % kPathCount], rng);
                m.write(Path::kGpuFill, rng);
                m.load(back);
            }
            tick = back;
        }
    }
    testing::internal::GetCapturedStderr();
}

// A load from a buffer that is not the ring's own (a copy, as a peer's or a file's state is)
// restores all of RAM, and the snapshots after it are still whole.
TEST(SnapPagesTest, LoadFromAForeignCopyRestoresEverything)
{
    testing::internal::CaptureStderr();
    SnapPages m;
    std::mt19937 rng(7);
    m.save(1);
    uint64_t size = 0;
    const uint8_t* blob = rbe_snap_ring_peek(m.ring(), 1, &size);
    ASSERT_NE(blob, nullptr);
    const std::vector<uint8_t> copy(blob, blob + size);
    const Memories before = live();
    for (const Path path : {Path::kInterp, Path::kSpuDma, Path::kGpuFill})
        m.write(path, rng);
    m.save(2);
    ASSERT_EQ(boot_state_load_buffer(copy.data(), copy.size(), m.bios(), kCodeAt, &s_ctx), 1);
    EXPECT_TRUE(live() == before) << first_difference(live(), before);
    m.check_digest(3);
    m.write(Path::kCdDma, rng);
    m.save(3);
    m.load(2);
    testing::internal::GetCapturedStderr();
}

}  // namespace
