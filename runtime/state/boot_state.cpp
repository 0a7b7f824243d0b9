// The savestate serializer. A save writes the header and then every device's section in a fixed
// order; a load parses and validates every record first and applies nothing unless all of them are
// acceptable, so a damaged or hostile state leaves the machine exactly as it was.
#include "psx/boot_state.h"

#include "psx/cdrom.h"
#include "psx/cpu_state.h"
#include "psx/cycle_costs.h"
#include "psx/cycle_scale.h"
#include "psx/cycles.h"
#include "psx/dirty_dispatch.h"
#include "psx/dirty_ram.h"
#include "psx/dma.h"
#include "psx/fntrace.h"
#include "psx/gpu.h"
#include "psx/gpu_snapshot.h"
#include "psx/gpu_vram_dirty.h"
#include "psx/gr_backend.h"
#include "psx/gte.h"
#include "psx/host_clock.h"
#include "psx/host_fs.h"
#include "psx/interrupts.h"
#include "psx/mdec.h"
#include "psx/memory.h"
#include "psx/mod_memory.h"
#include "psx/ram_pages.h"
#include "psx/rbe_snap_ring.h"
#include "psx/sio.h"
#include "psx/spu.h"
#include "psx/state_upcalls.h"
#include "psx/timers.h"

#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>


namespace {

// A pixel takes 2 bytes, so a row is 1024 * 2 = 2048 bytes and the whole of VRAM 2048 * 512 =
// 1,048,576 bytes. The row is the unit in which the mirror is stamped, copied and uploaded.
constexpr uint32_t kVramWidth = 1024;
constexpr uint32_t kVramHeight = 512;
constexpr uint32_t kVramRowBytes = kVramWidth * 2;
constexpr uint32_t kVramBytes = kVramRowBytes * kVramHeight;
constexpr uint32_t kCpuBytes = 524;              // CPUState bytes 0..523: registers through GTE control
constexpr uint32_t kCpuTimingAt = 592;           // CPUState load-delay bookkeeping, 40 bytes
constexpr uint32_t kCpuTimingBytes = 40;
// Two 32-bit remaining delays followed by the 40 bookkeeping bytes: 4 + 4 + 40 = 48.
constexpr uint32_t kTimingSectionBytes = 48;
// Three timers, packed without padding: counts 6, modes 12, targets 6, toggles 12 and fractions 12
// bytes make 48.
constexpr uint32_t kTimerSectionBytes = 48;
// Eight 32-bit words. The 20-byte form below stops after the fifth, before the three words of the
// interpreter's phase.
constexpr uint32_t kIrqSectionBytes = 32;
constexpr uint32_t kIrqSectionBytesNoInterpPhase = 20;
constexpr uint32_t kClockSectionBytes = 16;
constexpr uint32_t kScratchpadBytes = 1024;
constexpr uint32_t kIcacheBytes = 4096;
constexpr uint32_t kCompressMin = 256;
constexpr uint32_t kMaxSections = 256;
// Equals the last value of SectionId. It sizes the seen table in parse_records and decides which
// ids count as known, so it must grow together with the enum and the name table.
constexpr uint32_t kMaxSectionId = 21;
constexpr uint32_t kLzcsReg = 30;
constexpr uint32_t kLzcrReg = 31;
// 625 - 592 = 33 and, below, 627 - 592 = 35. In the stored section both move up by the 8 bytes of
// delays in front, to 41 and 43.
constexpr uint32_t kAbsorbWhichAt = 625 - kCpuTimingAt;  // read_absorb_which within the 40 bytes
constexpr uint32_t kLdWhichAt = 627 - kCpuTimingAt;      // ld_which within the 40 bytes
// First capacities of 12 MiB for a raw save and 2 MiB for a packed one. They are starting points,
// not limits, since writer_append doubles the buffer when it runs out.
constexpr uint64_t kRawStartBytes = 12ull << 20;
constexpr uint64_t kPackedStartBytes = 2ull << 20;
constexpr uint64_t kGrowStartBytes = 256ull << 10;
constexpr uint64_t kStreamFromBytes = 64ull << 10;  // RAM, VRAM and SPU RAM; device sections stay cached
// What the cookie comparison yields when two layouts differ in nothing but the 8 MB flag;
// boot_state_check_buffer uses it to name the RAM size as the reason.
constexpr uint32_t kCookieOtherRamSize = BOOT_STATE_COOKIE_SALT ^ BOOT_STATE_COOKIE_8MB;

// These numbers are stored in the file, so the order of the names is part of the format: inserting
// one in the middle would renumber all that follow. The order in which sections are written is a
// separate matter, set by boot_state_save_to.
enum SectionId : uint32_t {
    kSecCpu = 1, kSecRam, kSecScratchpad, kSecIrq, kSecTimers, kSecClock, kSecGpu, kSecVram, kSecSpu, kSecSpuRam,
    kSecCdrom, kSecDma, kSecSio, kSecDirtyBitmap, kSecMdec, kSecIcache, kSecModMemory, kSecGameStarted,
    kSecCycleScale, kSecCpuTiming, kSecSpuCd,
};

// Headers are copied between struct and bytes with memcpy, so padding that changed a size would
// silently shift what follows.
static_assert(sizeof(BootStateHeader) == BOOT_STATE_HEADER_BYTES);
static_assert(sizeof(BootStateSection) == BOOT_STATE_SECTION_HEADER_BYTES);
// These tie the hand-written offsets to the real struct: section_acceptable reads the two indexes
// straight out of the stored bytes, and a moved field would make it test the wrong ones.
static_assert(offsetof(CPUState, read_absorb_which) == kCpuTimingAt + kAbsorbWhichAt);
static_assert(offsetof(CPUState, ld_which) == kCpuTimingAt + kLdWhichAt);
static_assert(sizeof(g_psx_icache_tv) == kIcacheBytes);

// The growing output of one save. used never passes capacity, and data stays owned by the writer
// until save_buffer hands it out or frees it, also after a failed append.
struct BootStateWriter {
    uint8_t* data = nullptr;
    uint64_t used = 0;
    uint64_t capacity = 0;
    // Nonzero stores payloads uncompressed and streams the large ones past the cache. Snapshot
    // saves set it too, because page and row reuse needs each payload at a plain, predictable
    // offset.
    int raw = 0;
    int snap = 0;             // a tagged snapshot buffer
    RbeSnapBufferTag held{};  // what the buffer held when taken
    RbeSnapBufferTag made{};  // what it holds once the save completes
};

// The mirror lives for the whole run once a raw save or a load has needed it.
uint8_t* s_vram_mirror = nullptr;
// Zero while the mirror's bytes may not be relied on; the next tracked save then copies the whole
// of VRAM whatever the dirty mask says.
int s_vram_mirror_valid = 0;
// The rows the last load uploaded, when it uploaded only some: the renderer restages only them.
uint64_t s_load_rows[kVramHeight / 64] = {};
// Set by a partial VRAM upload, cleared when the rows are taken, when a new load begins and when a
// load fails midway.
int s_load_rows_known = 0;
// 512, the full height, stands for a save or reset that took no account of single rows.
uint32_t s_last_vram_dirty_rows = 0;
int s_last_vram_incremental = 0;
// Per mirror row, the stamp of the mirror update that last changed it; s_vram_now is the latest.
uint64_t s_vram_row_stamp[kVramHeight];
// Raised before it is handed out, so real stamps start at 1 and 0 stays free to mean that no
// earlier copy is known.
uint64_t s_vram_now = 0;

// Marks the whole mirror as changed at now, so a snapshot buffer with an older stamp has every row
// copied again.
void stamp_all_vram_rows(uint64_t now)
{
    for (uint64_t& r : s_vram_row_stamp)
        r = now;
}

// An empty path means that no capture is armed.
char s_capture_path[512] = {};
uint32_t s_capture_bios = 0;
uint32_t s_capture_entry = 0;

// Reused work buffers: device payloads, compression output, VRAM read-back.
std::vector<uint8_t> s_payload;
// Grows to the largest bound asked for and is then kept. Its content is valid just until the next
// compressed section, so write_section appends it before returning.
std::vector<uint8_t> s_packed;
std::vector<uint8_t> s_readback;

// Goes through memcpy because fields in a state can lie at any alignment. The bytes are taken in
// host order, the same way put32 stores them.
uint32_t get32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

uint64_t get64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Allocated on first use and zero-filled. A failed allocation returns null and is tried again on
// the next call, so callers have to test the result.
uint8_t* mirror()
{
    if (!s_vram_mirror)
        s_vram_mirror = static_cast<uint8_t*>(std::calloc(1, kVramBytes));
    return s_vram_mirror;
}

// Returns at least n bytes, or null when memory runs out. The vector never shrinks and is not
// cleared, so old content shows through wherever the caller does not write. With n of 0 an empty
// vector may also yield null.
uint8_t* scratch(std::vector<uint8_t>& v, size_t n)
{
    try {
        if (v.size() < n)
            v.resize(n);
    } catch (...) {
        return nullptr;
    }
    return v.data();
}

// The running machine's layout as one word. A save stores base ^ salt; a check computes its own
// base ^ stored, which gives back exactly the salt when both layouts agree.
uint32_t layout_cookie_base()
{
    return psx_mod_memory_layout_cookie() ^ (psx_ram_8mb_active() ? BOOT_STATE_COOKIE_8MB : 0u);
}

// Leading bits of LZCS equal to its sign bit, as the GTE's LZCR reports them.
uint32_t leading_sign_bits(uint32_t lzcs)
{
    // Complementing a negative value turns its leading ones into zeros that can be counted:
    // 0x00FFFFFF gives 8, and 0xFFFF0000 becomes 0x0000FFFF and gives 16.
    const uint32_t v = (lzcs & 0x80000000u) ? ~lzcs : lzcs;
    // __builtin_clz is undefined for 0, which is what both 0 and 0xFFFFFFFF arrive as; all 32 bits
    // match the sign there.
    return v ? uint32_t(__builtin_clz(v)) : 32u;
}

// ---- writer --------------------------------------------------------------------------------------

// Copies with non-temporal stores. A raw snapshot lands in a ring buffer last written dozens of
// ticks ago, long out of cache: ordinary stores would first read every destination line and then
// push the live RAM, VRAM and SPU RAM the guest goes on with out of the cache.
void stream_copy(uint8_t* dst, const uint8_t* src, size_t n)
{
#if defined(__SSE2__)
    // Streaming stores need a 16-byte aligned destination. For an address ending in 5 the head is
    // 16 - 5 = 11 bytes; for an aligned one the outer mask turns 16 into 0. Short copies are
    // capped at n.
    const size_t head = std::min<size_t>((16 - (reinterpret_cast<uintptr_t>(dst) & 15)) & 15, n);
    std::memcpy(dst, src, head);
    dst += head;
    src += head;
    n -= head;
    for (; n >= 64; n -= 64, dst += 64, src += 64) {
        // The source keeps whatever alignment it has, hence the unaligned loads.
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 48), d);
    }
    // Non-temporal stores are weakly ordered; the fence makes them visible before any store that
    // follows, such as the one that publishes the buffer.
    _mm_sfence();
#endif
    // The last 0 to 63 bytes, or the entire copy on a build without SSE2.
    std::memcpy(dst, src, n);
}

// Appends len bytes, growing the buffer by doubling. On failure used and the buffer's content are
// unchanged, and the buffer still belongs to the writer. Growth may move data, so pointers into it
// do not survive an append, while offsets do.
bool writer_append(BootStateWriter* w, const void* data, uint64_t len)
{
    // Keeps the sum below from wrapping to a small number that would seem to fit.
    if (len > UINT64_MAX - w->used)
        return false;
    const uint64_t need = w->used + len;
    if (need > w->capacity) {
        // A writer without capacity starts at 256 KiB. A request for 700 KiB then goes 256, 512,
        // 1024 KiB.
        uint64_t cap = w->capacity ? w->capacity : kGrowStartBytes;
        while (cap < need) {
            if (cap > UINT64_MAX / 2)
                return false;
            cap *= 2;
        }
        if (cap > SIZE_MAX)
            return false;
        auto* grown = static_cast<uint8_t*>(std::realloc(w->data, size_t(cap)));
        // realloc leaves the old block alive when it fails, so w->data is replaced only after this
        // test.
        if (!grown)
            return false;
        w->data = grown;
        w->capacity = cap;
    }
    // Below 64 KiB the bytes go through the cache as usual. Packed saves never stream, since their
    // output is read again right away to be written to the file.
    if (len >= kStreamFromBytes && w->raw)
        stream_copy(w->data + w->used, static_cast<const uint8_t*>(data), size_t(len));
    else if (len)
        std::memcpy(w->data + w->used, data, size_t(len));
    w->used = need;
    return true;
}

// Appends one section header, with the id at byte 0, the flags at 4 and the 64-bit payload length
// at 8, and then the payload. If the payload fails after the header went in, the save as a whole
// is given up.
bool write_section_raw(BootStateWriter* w, uint32_t id, uint32_t flags, const void* data, uint64_t len)
{
    uint8_t head[BOOT_STATE_SECTION_HEADER_BYTES];
    put32(head, id);
    put32(head + 4, flags);
    std::memcpy(head + 8, &len, 8);
    if (!writer_append(w, head, sizeof head))
        return false;
    return len == 0 || writer_append(w, data, len);
}

// Compresses payloads of 256 bytes or more unless the writer is raw; falls back to storing.
bool write_section(BootStateWriter* w, uint32_t id, const void* data, uint64_t len)
{
    if (!data && len)
        return false;
    // The upper bound is there because the uncompressed length is stored as a 32-bit prefix.
    if (!w->raw && len >= kCompressMin && len < (1ull << 32)) {
        const uLong bound = compressBound(uLong(len));
        // compressBound is zlib's worst case, so compress2 cannot run short of room; the 4 extra
        // bytes hold the length prefix.
        uint8_t* out = scratch(s_packed, size_t(bound) + 4);
        if (out) {
            uLongf packed = bound;
            // Level 1 favours speed over size. packed goes in as the room available and comes out
            // as the bytes used.
            if (compress2(out + 4, &packed, static_cast<const Bytef*>(data), uLong(len), 1) == Z_OK) {
                put32(out, uint32_t(len));
                // Flag 1 marks a compressed payload, and its length counts the prefix.
                // inflate_record reads the prefix back to size its output.
                return write_section_raw(w, id, 1, out, uint64_t(packed) + 4);
            }
        }
    }
    return write_section_raw(w, id, 0, data, len);
}

// The offsets here are repeated in timers_payload_valid and apply_timers, and the three must stay
// in step. Fields are copied one by one because target ends up at 18, where a struct would not put
// the words that follow it without padding.
bool write_timer_section(BootStateWriter* w)
{
    uint16_t count[3], target[3];
    uint32_t mode[3], toggle[3], frac[3];
    timers_get_snapshot(count, mode, target, toggle, frac);
    uint8_t out[kTimerSectionBytes];
    std::memcpy(out + 0, count, 6);
    std::memcpy(out + 6, mode, 12);
    std::memcpy(out + 18, target, 6);
    std::memcpy(out + 24, toggle, 12);
    std::memcpy(out + 36, frac, 12);
    return write_section_raw(w, kSecTimers, 0, out, sizeof out);
}

void read_vram_back(uint8_t* dst) { gr_vram_transfer_out(0, 0, kVramWidth, kVramHeight, reinterpret_cast<uint16_t*>(dst)); }

// Compares the mirror with what the renderer reads back and, on a difference, takes the renderer's
// copy and stamps every row. It runs after the sync has raised s_vram_now, so the new stamp is
// above that of any buffer made earlier. Without memory for the read-back the comparison is
// skipped.
void verify_vram_mirror(uint8_t* m)
{
    uint8_t* check = scratch(s_readback, kVramBytes);
    if (!check)
        return;
    read_vram_back(check);
    if (std::memcmp(check, m, kVramBytes) == 0)
        return;
    std::fprintf(stderr, "velmora: VRAM dirty VERIFY FAIL dirty_rows=%u incr=%d \xe2\x80\x94 forcing full mirror\n",
                 s_last_vram_dirty_rows, s_last_vram_incremental);
    std::fflush(stderr);
    std::memcpy(m, check, kVramBytes);
    stamp_all_vram_rows(s_vram_now);
    s_last_vram_incremental = 0;
    s_last_vram_dirty_rows = 512;
}

// Brings the mirror up to date with VRAM and gives each row it copies the stamp of this sync.
// Afterwards the dirty marks are cleared, so from then on they describe the difference between
// VRAM and the mirror; vram_rows_to_restore builds on that.
bool sync_vram_mirror_for_save()
{
    uint8_t* m = mirror();
    if (!m)
        return false;
    // Comes before the VRAM pointer, the dirty count and the mask are read, so all three are taken
    // after the renderer has settled.
    gr_vram_settle();
    const uint8_t* v = gpu_get_vram();
    const uint64_t now = ++s_vram_now;
    // Without tracking nothing tells which rows changed, so the whole image is taken, from the
    // live memory if there is a view of it and from the renderer otherwise.
    if (!gpu_vram_dirty_tracking()) {
        if (v)
            std::memcpy(m, v, kVramBytes);
        else
            read_vram_back(m);
        stamp_all_vram_rows(now);
        s_vram_mirror_valid = 1;
        s_last_vram_dirty_rows = 512;
        s_last_vram_incremental = 0;
        return true;
    }
    s_last_vram_dirty_rows = gpu_vram_dirty_row_count();
    if (!v) {
        read_vram_back(m);
        stamp_all_vram_rows(now);
        s_last_vram_dirty_rows = 512;
        s_last_vram_incremental = 0;
    } else if (s_last_vram_dirty_rows < 512 && s_vram_mirror_valid) {
        const uint64_t* mask = gpu_vram_dirty_mask();
        for (uint32_t word = 0; word < kVramHeight / 64; ++word) {
            uint64_t bits = mask[word];
            while (bits) {
                // Bit 3 of word 1 is row 64 + 3 = 67. The next line clears the lowest set bit, so
                // the loop runs once per dirty row.
                const uint32_t row = word * 64 + uint32_t(__builtin_ctzll(bits));
                bits &= bits - 1;
                std::memcpy(m + size_t(row) * kVramRowBytes, v + size_t(row) * kVramRowBytes, kVramRowBytes);
                s_vram_row_stamp[row] = now;
            }
        }
        s_last_vram_incremental = 1;
    } else {
        // Reached when every row is dirty or the mirror was not valid. The dirty count keeps the
        // tracked number, while the incremental flag tells that everything was copied.
        std::memcpy(m, v, kVramBytes);
        stamp_all_vram_rows(now);
        s_last_vram_incremental = 0;
    }
    s_vram_mirror_valid = 1;
    if (gpu_vram_dirty_verify_enabled())
        verify_vram_mirror(m);
    // Has to follow the copying: marks cleared before it would lose the rows they stand for. The
    // optional check above also runs first.
    gpu_vram_dirty_clear();
    return true;
}

// Rows of the mirror stamped above `since` (all for 0) copied from src to dst, a run at a time.
void copy_vram_rows_since(uint8_t* dst, const uint8_t* src, uint64_t since, bool stream)
{
    // Neighbouring rows are joined into one copy. With stamps 9, 4, 9, 9 and since = 5, row 0 is
    // copied alone and rows 2 and 3 together. Both pointers are to complete VRAM images.
    for (uint32_t row = 0; row < kVramHeight;) {
        if (since && s_vram_row_stamp[row] <= since) {
            ++row;
            continue;
        }
        uint32_t end = row + 1;
        while (end < kVramHeight && (!since || s_vram_row_stamp[end] > since))
            ++end;
        const size_t at = size_t(row) * kVramRowBytes, n = size_t(end - row) * kVramRowBytes;
        if (stream)
            stream_copy(dst + at, src + at, n);
        else
            std::memcpy(dst + at, src + at, n);
        row = end;
    }
}

// The VRAM section from the synced mirror; into a snapshot buffer that holds the mirror of an
// earlier save at the same place, only the rows changed since.
bool write_vram_section_from_mirror(BootStateWriter* w)
{
    // The offset the payload will have once its header is in. Raw payloads are stored as they are,
    // so this is also where the pixels themselves begin.
    const uint64_t at = w->used + BOOT_STATE_SECTION_HEADER_BYTES;
    // The older image is of use only at the same offset, since rows are patched in place. It must
    // also lie within the current capacity, because the patching writes past used without going
    // through writer_append.
    const bool reuse = w->snap && w->held.vram_stamp && w->held.vram_at == at && at + kVramBytes <= w->capacity;
    if (!reuse) {
        if (!write_section(w, kSecVram, s_vram_mirror, kVramBytes))
            return false;
    } else {
        uint8_t head[BOOT_STATE_SECTION_HEADER_BYTES];
        put32(head, kSecVram);
        put32(head + 4, 0);
        const uint64_t len = kVramBytes;
        std::memcpy(head + 8, &len, 8);
        if (!writer_append(w, head, sizeof head))
            return false;
        copy_vram_rows_since(w->data + at, s_vram_mirror, w->held.vram_stamp, true);
        // The rows that were not copied are already in the buffer, so the payload counts as
        // written in full.
        w->used = at + kVramBytes;
    }
    // The place and stamp are noted for the next save into this buffer. Other raw buffers carry no
    // tag.
    if (w->snap) {
        w->made.vram_stamp = s_vram_now;
        w->made.vram_at = at;
    }
    return true;
}

// Reads VRAM through the renderer and leaves the mirror, its stamps and the dirty marks alone, so
// a packed save does not disturb the incremental saves around it.
bool write_vram_section_full(BootStateWriter* w)
{
    uint8_t* buf = scratch(s_readback, kVramBytes);
    if (!buf)
        return false;
    read_vram_back(buf);
    s_last_vram_dirty_rows = 512;
    s_last_vram_incremental = 0;
    return write_section(w, kSecVram, buf, kVramBytes);
}

// Serializes a device through its size and write functions into the reused payload buffer.
template <typename Write>
bool write_device_section(BootStateWriter* w, uint32_t id, uint32_t bytes, Write write)
{
    // At least one byte is asked for, so a device with nothing to store still gets a pointer that
    // is not null. The buffer is not cleared; write must fill all the bytes it announced.
    uint8_t* buf = scratch(s_payload, bytes ? bytes : 1);
    if (!buf)
        return false;
    write(buf);
    return write_section(w, id, buf, bytes);
}

// The result register is computed into the copy and not into ctx, which stays const. The stored
// LZCR therefore always matches the stored LZCS, whatever the live field held.
bool write_cpu_section(BootStateWriter* w, const CPUState* ctx)
{
    uint8_t out[kCpuBytes];
    std::memcpy(out, ctx, kCpuBytes);
    put32(out + offsetof(CPUState, gte_data) + 4 * kLzcrReg, leading_sign_bits(ctx->gte_data[kLzcsReg]));
    return write_section(w, kSecCpu, out, sizeof out);
}

// Deadlines are stored as the cycles still to go, since the clock is a record of its own. With the
// count at 1000 and gte_ready at 1050, 50 is stored; a deadline already passed becomes 0. The load
// adds the restored count back.
bool write_cpu_timing_section(BootStateWriter* w, const CPUState* ctx)
{
    uint8_t out[kTimingSectionBytes];
    const uint64_t now = psx_cycle_count;
    put32(out, ctx->gte_ready > now ? uint32_t(ctx->gte_ready - now) : 0u);
    put32(out + 4, ctx->muldiv_ready > now ? uint32_t(ctx->muldiv_ready - now) : 0u);
    std::memcpy(out + 8, reinterpret_cast<const uint8_t*>(ctx) + kCpuTimingAt, kCpuTimingBytes);
    return write_section_raw(w, kSecCpuTiming, 0, out, sizeof out);
}

// A memory of whole pages with write notes: guest RAM or SPU RAM.
struct PagedMemory {
    const uint8_t* bytes;
    uint32_t size;
    // One entry per page, comparable with the stamps kept in buffer tags: a page whose stamp is
    // above a tag's has changed since that buffer was filled.
    const uint64_t* stamp;
    uint8_t* written;  // the writers' notes, for a load that writes pages itself
    // Turns the written notes into stamps and returns the stamp of this moment. It has to run
    // before stamps are compared, or recent writes go unseen.
    uint64_t (*fold)();
};

uint64_t fold_spu_pages() { return psx_page_notes_fold(spu_ram_page_notes()); }

// Reads through the view and not through memory_get_ram_ptr, which apply_paged keeps for copies of
// the whole memory.
PagedMemory guest_ram()
{
    return {memory_ram_view(), memory_get_ram_bytes(), psx_ram_page_stamps(), g_psx_ram_page_written,
            psx_ram_pages_fold};
}

PagedMemory sound_ram()
{
    return {spu_ram_view(), spu_get_ram_bytes(), spu_ram_page_notes()->stamp, spu_ram_page_notes()->written,
            fold_spu_pages};
}

// Copies the pages of m whose stamp is above `since`, a run of neighbours at a time; with `note`,
// the copied pages count as written.
void copy_pages_since(const PagedMemory& m, uint8_t* dst, const uint8_t* src, uint64_t since, bool stream, bool note)
{
    // Counts whole pages; a trailing part would be left out, which is why callers test that the
    // size is a multiple of the page.
    const uint32_t pages = m.size >> PSX_RAM_PAGE_SHIFT;
    for (uint32_t p = 0; p < pages;) {
        if (m.stamp[p] <= since) {
            ++p;
            continue;
        }
        uint32_t end = p + 1;
        while (end < pages && m.stamp[end] > since)
            ++end;
        const size_t at = size_t(p) << PSX_RAM_PAGE_SHIFT;
        const size_t n = size_t(end - p) << PSX_RAM_PAGE_SHIFT;
        if (stream)
            stream_copy(dst + at, src + at, n);
        else
            std::memcpy(dst + at, src + at, n);
        // Needed when src goes into live memory: other snapshot buffers must learn that these
        // pages no longer hold what they copied.
        if (note)
            std::memset(m.written + p, 1, end - p);
        p = end;
    }
}

// A section of a paged memory. Into a snapshot buffer that already holds the memory of an earlier
// save at the same place (`held_*`), only the pages written since that save are copied; `made_*`
// tell what the buffer holds after it.
bool write_paged_section(BootStateWriter* w, uint32_t id, const PagedMemory& m, uint64_t held_stamp,
                         uint64_t held_at, uint64_t* made_stamp, uint64_t* made_at)
{
    // A missing memory view fails the save and does not leave the section out.
    if (!m.bytes)
        return false;
    if (!w->snap)
        return write_section(w, id, m.bytes, m.size);
    const uint64_t at = w->used + BOOT_STATE_SECTION_HEADER_BYTES;
    // Folding comes first, so pages written up to now carry stamps above the held one and are
    // picked up by the copy below.
    const uint64_t now = m.fold();
    // A held stamp of 0 means the buffer's content is unknown. If the place, the room or the page
    // multiple does not fit, the memory is written whole, and the buffer can still be reused next
    // time.
    const bool reuse = held_stamp && held_at == at && at + m.size <= w->capacity && m.size % PSX_RAM_PAGE_BYTES == 0;
    if (!reuse) {
        if (!write_section(w, id, m.bytes, m.size))
            return false;
    } else {
        uint8_t head[BOOT_STATE_SECTION_HEADER_BYTES];
        put32(head, id);
        put32(head + 4, 0);
        const uint64_t len = m.size;
        std::memcpy(head + 8, &len, 8);
        if (!writer_append(w, head, sizeof head))
            return false;
        copy_pages_since(m, w->data + at, m.bytes, held_stamp, true, false);
        w->used = at + m.size;
    }
    *made_stamp = now;
    *made_at = at;
    // The made values are set only on success, so a tag never describes a section that was not
    // finished.
    return true;
}

bool write_ram_section(BootStateWriter* w)
{
    const PagedMemory m = guest_ram();
    // The RAM size can differ from the one the buffer was filled with. A stamp from another size
    // is replaced by 0, which forces a whole copy.
    if (!write_paged_section(w, kSecRam, m, w->held.ram_bytes == m.size ? w->held.ram_stamp : 0, w->held.ram_at,
                             &w->made.ram_stamp, &w->made.ram_at))
        return false;
    w->made.ram_bytes = m.size;
    return true;
}

// Writes the header and the sections into w. Apart from device time being brought up to date and
// the VRAM mirror synced, the machine goes on unchanged. A false return leaves a partial buffer
// for the caller to free.
bool boot_state_save_to(BootStateWriter* w, const CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc)
{
    if (!ctx)
        return false;
    // The header goes first and carries the number of sections, so the optional ones are decided
    // here and the same two values are tested again further down. 19 sections are written in any
    // case; with both optional ones it is 21.
    const uint32_t mod_bytes = psx_mod_memory_snapshot_bytes();
    const bool scaled = psx_guest_cycle_scale_config() != 1;
    BootStateHeader h{BOOT_STATE_MAGIC,
                      BOOT_STATE_VERSION,
                      bios_checksum,
                      entry_pc,
                      BOOT_STATE_CODEGEN_HASH,
                      uint32_t(BOOT_STATE_ABI_TAG),
                      BOOT_STATE_CODEGEN_VERSION,
                      19u + (mod_bytes ? 1u : 0u) + (scaled ? 1u : 0u),
                      layout_cookie_base() ^ BOOT_STATE_COOKIE_SALT};

    // Pending cycles are counted and the devices and the SPU brought up to that count before
    // anything is written, so that all sections describe one moment. Later, a device could still
    // owe time that the saved clock has already passed.
    psx_cyc_batch_flush();
    psx_devices_service_to_now();
    spu_catch_up();

    if (!writer_append(w, &h, sizeof h) || !write_cpu_section(w, ctx))
        return false;
    const uint8_t* spad = memory_get_scratchpad_ptr();
    if (!write_ram_section(w) || !spad || !write_section(w, kSecScratchpad, spad, kScratchpadBytes))
        return false;
    if (mod_bytes && !write_device_section(w, kSecModMemory, mod_bytes, psx_mod_memory_snapshot_write))
        return false;
    DirtyIrqPhase interp = {};
    dirty_ram_irq_ambient_phase(&interp);
    // The two zeros are placeholders for the poll phase, which the call below writes into words 3
    // and 4. apply_record reads the words back by position.
    uint32_t irq[8] = {i_stat, i_mask, interrupts_get_cycles_since_vblank(), 0, 0, interp.entries, interp.insns, interp.run};
    interrupts_get_poll_phase(&irq[3], &irq[4]);
    if (!write_section_raw(w, kSecIrq, 0, irq, sizeof irq) || !write_timer_section(w))
        return false;
    psx_cyc_batch_flush();
    // The second value lets the load restore the next sample cycle. The CPU timing section further
    // down measures its delays from the same counter.
    const uint64_t clock[2] = {psx_cycle_count, psx_cycles_next_sample()};
    if (!write_section_raw(w, kSecClock, 0, clock, sizeof clock))
        return false;
    if (!write_device_section(w, kSecGpu, gpu_snapshot_bytes(), gpu_snapshot_write))
        return false;
    // Snapshots taken while rows are tracked go through the mirror, which makes them cheap; any
    // other save reads the whole image from the renderer.
    if (w->raw && gpu_vram_dirty_tracking()) {
        if (!sync_vram_mirror_for_save() || !write_vram_section_from_mirror(w))
            return false;
    } else if (!write_vram_section_full(w)) {
        return false;
    }
    if (!write_device_section(w, kSecSpu, spu_snapshot_bytes(), spu_snapshot_write) ||
        !write_paged_section(w, kSecSpuRam, sound_ram(), w->held.spu_stamp, w->held.spu_at, &w->made.spu_stamp,
                             &w->made.spu_at) ||
        !write_device_section(w, kSecCdrom, cdrom_snapshot_bytes(), cdrom_snapshot_write) ||
        !write_device_section(w, kSecDma, dma_snapshot_bytes(), dma_snapshot_write) ||
        !write_device_section(w, kSecSio, sio_snapshot_bytes(), sio_snapshot_write) ||
        !write_device_section(w, kSecMdec, mdec_snapshot_bytes(), mdec_snapshot_write) ||
        !write_section(w, kSecIcache, g_psx_icache_tv, kIcacheBytes))
        return false;
    const uint32_t words = dirty_ram_get_bitmap_word_count();
    // The words are fetched one at a time through the accessor, into a payload of 4 bytes per
    // word.
    if (!write_device_section(w, kSecDirtyBitmap, words * 4, [words](uint8_t* out) {
            for (uint32_t i = 0; i < words; ++i)
                put32(out + 4 * i, dirty_ram_get_bitmap_word(i));
        }))
        return false;
    const uint32_t started = fntrace_is_game_started() ? 1u : 0u;
    // The CPU timing must come after the clock in the file. Records are applied in file order, and
    // its delays are added to the count the clock record restores.
    if (!write_section_raw(w, kSecGameStarted, 0, &started, 4) ||
        !write_device_section(w, kSecSpuCd, spu_cd_snapshot_bytes(), spu_cd_snapshot_write) ||
        !write_cpu_timing_section(w, ctx))
        return false;
    if (scaled) {
        CycleScaleSnapshot s{};
        psx_guest_cycle_scale_snapshot(&s);
        if (!write_section_raw(w, kSecCycleScale, 0, &s, sizeof s))
            return false;
    }
    return true;
}

// The memories a snapshot buffer's tag places, in buffer order; false when the tags of src and
// dst do not describe one layout within size bytes.
struct TaggedRegion {
    uint64_t at, len, since;  // since: the older of the two stamps (0: copy whole)
    int kind;                 // 0 RAM, 1 VRAM, 2 SPU RAM
};

// Decides whether two buffers can be brought into line by patching. Both must hold the memories at
// the same offsets, and with the RAM size in use now, because the page stamps describe the live
// memory.
bool tagged_regions(const RbeSnapBufferTag& a, const RbeSnapBufferTag& b, uint64_t size, TaggedRegion out[3])
{
    const uint32_t ram = memory_get_ram_bytes(), spu = spu_get_ram_bytes();
    if (a.ram_at != b.ram_at || a.ram_bytes != ram || b.ram_bytes != ram || a.vram_at != b.vram_at ||
        a.spu_at != b.spu_at || ram % PSX_RAM_PAGE_BYTES || spu % PSX_RAM_PAGE_BYTES)
        return false;
    // Content may differ wherever a page changed between the two saves, so the older stamp counts:
    // with 7 and 9, pages stamped 8 or 9 are copied. If either stamp is 0, nothing is known and
    // the region is copied whole.
    auto older = [](uint64_t x, uint64_t y) { return x && y ? std::min(x, y) : 0; };
    out[0] = {a.ram_at, ram, older(a.ram_stamp, b.ram_stamp), 0};
    out[1] = {a.vram_at, kVramBytes, older(a.vram_stamp, b.vram_stamp), 1};
    out[2] = {a.spu_at, spu, older(a.spu_stamp, b.spu_stamp), 2};
    // Sorting by offset lets copy_between_tags walk the buffer once, taking the gaps between
    // regions as it goes.
    std::sort(out, out + 3, [](const TaggedRegion& x, const TaggedRegion& y) { return x.at < y.at; });
    uint64_t end = 0;
    for (int i = 0; i < 3; ++i) {
        // Regions must not overlap and must end within size. The length is tested first so the
        // subtraction cannot wrap; comparing at + len with size could overflow.
        if (out[i].at < end || out[i].len > size || out[i].at > size - out[i].len)
            return false;
        end = out[i].at + out[i].len;
    }
    return true;
}

// src into dst, both tagged for one layout: everything outside the tagged memories, and of those
// only the pages and rows changed since the older of the two stamps.
void copy_between_tags(uint8_t* dst, const uint8_t* src, uint64_t size, const TaggedRegion regions[3])
{
    uint64_t at = 0;
    for (int i = 0; i < 3; ++i) {
        const TaggedRegion& r = regions[i];
        // The headers and device sections between two regions carry no stamps and are always
        // copied.
        std::memcpy(dst + at, src + at, size_t(r.at - at));
        if (!r.since)
            stream_copy(dst + r.at, src + r.at, size_t(r.len));
        else if (r.kind == 1)
            copy_vram_rows_since(dst + r.at, src + r.at, r.since, true);
        else
            copy_pages_since(r.kind == 0 ? guest_ram() : sound_ram(), dst + r.at, src + r.at, r.since, true, false);
        at = r.at + r.len;
    }
    std::memcpy(dst + at, src + at, size_t(size - at));
}

// Packed is compressed and in malloc memory, raw is uncompressed, and snap is raw plus a tag that
// lets a later save or load patch the buffer.
enum class SaveForm { kPacked, kRaw, kSnap };

// Picks the buffer for the form, runs the save and hands the result over. The outputs are null and
// 0 unless it returns 1. On success the caller owns the buffer.
int save_buffer(const CPUState* ctx, uint32_t bios, uint32_t entry, uint8_t** out_data, uint64_t* out_len,
                SaveForm form)
{
    if (!out_data || !out_len)
        return 0;
    *out_data = nullptr;
    *out_len = 0;
    BootStateWriter w;
    w.raw = form != SaveForm::kPacked ? 1 : 0;
    w.snap = form == SaveForm::kSnap ? 1 : 0;
    const uint64_t start = w.raw ? kRawStartBytes : kPackedStartBytes;
    if (form == SaveForm::kSnap)
        w.data = rbe_snap_buffer_take_tagged(start, &w.held);
    else
        w.data = w.raw ? rbe_snap_buffer_take(start) : static_cast<uint8_t*>(std::malloc(size_t(start)));
    if (!w.data)
        return 0;
    w.capacity = start;
    if (!boot_state_save_to(&w, ctx, bios, entry)) {
        // Every form ends up with free here or realloc in writer_append, so the snapshot ring has
        // to hand out memory from the malloc family too.
        std::free(w.data);
        return 0;
    }
    // The tag is attached only to a completed save, and to the pointer as it is now, since growing
    // may have moved the buffer.
    if (w.snap)
        rbe_snap_buffer_set_tag(w.data, &w.made);
    *out_data = w.data;
    *out_len = w.used;
    return 1;
}

// Serializes compressed into memory and publishes the file atomically.
int save_file(const CPUState* ctx, uint32_t bios, uint32_t entry, const char* path)
{
    // Without a usable path nothing is serialized at all.
    if (!path || !*path)
        return 0;
    uint8_t* data = nullptr;
    uint64_t len = 0;
    if (!save_buffer(ctx, bios, entry, &data, &len, SaveForm::kPacked))
        return 0;
    char err[256] = {};
    const int ok = host_fs_publish(path, data, size_t(len), err, sizeof err);
    std::free(data);
    if (!ok)
        std::fprintf(stderr, "savestate: cannot write %s: %s\n", path, err);
    return ok;
}

// ---- checking ------------------------------------------------------------------------------------

struct Reasons {
    // Collects reasons as comma-separated text in a caller's buffer, which may be null. The
    // verdict rests on any, not on the text, so a missing or full buffer does not turn a refusal
    // into an acceptance.
    char* buf;
    uint64_t size;
    uint64_t len = 0;
    bool any = false;

    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        const bool first = !any;
        any = true;
        if (!buf || size == 0)
            return;
        // One reason is cut at 127 characters.
        char item[128];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(item, sizeof item, fmt, ap);
        va_end(ap);
        if (!first)
            put(",");
        put(item);
    }

    void put(const char* text)
    {
        // One byte is kept for the terminator: a buffer of 8 takes 7 characters, and the rest is
        // dropped.
        while (*text && len + 1 < size)
            buf[len++] = *text++;
        buf[len] = '\0';
    }
};

// ---- parsing -------------------------------------------------------------------------------------

struct Record {
    // One section as found in the file. data points into the caller's buffer, or at inflated when
    // the payload was compressed, so it is valid only as long as both of those live.
    uint32_t id;
    const uint8_t* data;
    uint64_t len;
    uint8_t* inflated;  // owned when the payload was compressed
};

// Owns the inflated payloads of all its records and frees them on every way out of a load or
// check. It is passed by reference, since a copy would free the same pointers again.
struct Parsed {
    std::vector<Record> records;
    double inflate_ms = 0;

    ~Parsed()
    {
        for (Record& r : records)
            std::free(r.inflated);
    }
};

// Reads 48 bytes unconditionally; the length is tested before the call.
bool timers_payload_valid(const uint8_t* p)
{
    uint16_t count[3], target[3];
    uint32_t mode[3], toggle[3], frac[3];
    std::memcpy(count, p + 0, 6);
    std::memcpy(mode, p + 6, 12);
    std::memcpy(target, p + 18, 6);
    std::memcpy(toggle, p + 24, 12);
    std::memcpy(frac, p + 36, 12);
    return timers_snapshot_validate(count, mode, target, toggle, frac) != 0;
}

// The acceptance test of each known section, side-effect free.
bool section_acceptable(uint32_t id, const uint8_t* p, uint64_t len, uint32_t version, const CPUState* ctx)
{
    if (len > UINT32_MAX)
        return false;
    // Lengths fit 32 bits from here on, which the device functions take.
    const uint32_t n = uint32_t(len);
    switch (id) {
    // Without a CPU state to load into, this section is refused, and with it the whole buffer,
    // since the section is mandatory.
    case kSecCpu: return ctx && n == kCpuBytes;
    case kSecRam: return n == memory_get_ram_bytes() && memory_ram_view();
    case kSecScratchpad: return n == kScratchpadBytes && memory_get_scratchpad_ptr();
    // Since version 10 the interrupt section carries the host-poll phase (the long form also the
    // interpreted code's check phase) and the clock the next sample cycle; older states have the
    // short forms.
    case kSecIrq:
        // From version 10 on, 32 or 20 bytes are accepted, before that 12 or 8. The conditional
        // binds last, so each side is a complete pair of alternatives.
        return version >= 10 ? n == kIrqSectionBytes || n == kIrqSectionBytesNoInterpPhase : n == 12 || n == 8;
    case kSecTimers: return n == kTimerSectionBytes && timers_payload_valid(p);
    case kSecClock: return n == (version >= 10 ? kClockSectionBytes : 8u);
    case kSecGpu: return n == gpu_snapshot_bytes() && gpu_snapshot_validate(p, n);
    case kSecVram: return n == kVramBytes;
    case kSecSpu: return spu_snapshot_validate(p, n) != 0;
    case kSecSpuRam: return n == spu_get_ram_bytes() && spu_ram_view();
    case kSecCdrom: return cdrom_snapshot_validate(p, n) != 0;
    case kSecDma: return n == dma_snapshot_bytes() && dma_snapshot_validate(p, n);
    case kSecSio: return sio_snapshot_validate(p, n) != 0;
    // A bitmap shorter than the machine's is accepted, a longer one is not, as its extra words
    // would have no place.
    case kSecDirtyBitmap: return n % 4 == 0 && n <= 4ull * dirty_ram_get_bitmap_word_count();
    case kSecMdec: return mdec_snapshot_validate(p, n) != 0;
    case kSecIcache: return n == kIcacheBytes;
    case kSecModMemory: return psx_mod_memory_snapshot_validate(p, n) != 0;
    case kSecGameStarted: return n == 4 && get32(p) <= 1;
    case kSecCycleScale: return n == sizeof(CycleScaleSnapshot);
    // The two load-delay indexes address read_absorb[33]; a pending load may name slot 32, while
    // the charge index is OR-ed with a register number and must stay below 32.
    case kSecCpuTiming:
        // The length comes before the two byte reads, so a short payload is refused without being
        // read past its end.
        return ctx && n == kTimingSectionBytes && p[8 + kAbsorbWhichAt] < 32 && p[8 + kLdWhichAt] <= PSX_LD_NONE;
    case kSecSpuCd: return n >= 4 && n % 4 == 0 && spu_cd_snapshot_validate(p, n);
    default: return false;
    }
}

// Expands a payload into memory that r then owns. After a failure nothing is left allocated and
// the record still points at the stored bytes.
bool inflate_record(Record& r, const uint8_t* p, uint64_t len, uint64_t& inflated_total, double& ms)
{
    if (len < 4)
        return false;
    const uint32_t full = get32(p);
    // The limit holds for the sum over all records, so many small payloads cannot together claim
    // more than one state may hold. The total never exceeds the maximum, so the subtraction does
    // not wrap.
    if (full == 0 || full > BOOT_STATE_MAX_BYTES || full > BOOT_STATE_MAX_BYTES - inflated_total)
        return false;
    const double t0 = boot_state_mono_ms();
    auto* out = static_cast<uint8_t*>(std::malloc(full));
    if (!out)
        return false;
    uLongf got = full;
    const int rc = uncompress(out, &got, p + 4, uLong(len - 4));
    ms += boot_state_mono_ms() - t0;
    // The data must expand to exactly the announced size. Shorter output would leave the tail of
    // the buffer uninitialized.
    if (rc != Z_OK || got != full) {
        std::free(out);
        return false;
    }
    inflated_total += full;
    r.inflated = out;
    r.data = out;
    r.len = full;
    return true;
}

const char* section_name(uint32_t id)
{
    static const char* const kNames[] = {"",         "cpu",     "ram",          "scratchpad", "irq",
                                         "timers",   "clock",   "gpu",          "vram",       "spu",
                                         "spu_ram",  "cdrom",   "dma",          "sio",        "dirty_bitmap",
                                         "mdec",     "icache",  "mod_memory",   "game_started", "cycle_scale",
                                         "cpu_timing", "spu_cd"};
    // Entry 0 is an empty filler that lets the id serve as index; id 0 and ids past the table come
    // out as unknown.
    return id < sizeof kNames / sizeof kNames[0] && id ? kNames[id] : "unknown";
}

// Walks the section table and checks every known section without applying anything; the first
// fault found is named in r.
bool parse_records(const uint8_t* data, uint64_t len, uint32_t version, uint32_t count, const CPUState* ctx,
                   Parsed& out, Reasons& r)
{
    uint64_t at = BOOT_STATE_HEADER_BYTES;
    uint64_t inflated_total = 0;
    bool seen[kMaxSectionId + 1] = {};
    // Reserving for the full count means push_back below neither reallocates nor throws, so an
    // inflated payload cannot be lost between its allocation and its record. The count is at most
    // 256 here.
    try {
        out.records.reserve(count);
    } catch (...) {
        r.add("out_of_memory");
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // at never exceeds len, so the remainder does not wrap. The same holds for the payload
        // test further down.
        if (len - at < BOOT_STATE_SECTION_HEADER_BYTES) {
            r.add("section %u of %u: file ends inside its header (offset %llu)", i + 1, count, (unsigned long long)at);
            return false;
        }
        const uint32_t id = get32(data + at);
        const uint32_t flags = get32(data + at + 4);
        const uint64_t stored = get64(data + at + 8);
        at += BOOT_STATE_SECTION_HEADER_BYTES;
        if (stored > BOOT_STATE_MAX_BYTES || stored > len - at) {
            r.add("section %u (%s): %llu bytes run past the end of the file", id, section_name(id),
                  (unsigned long long)stored);
            return false;
        }
        const uint8_t* payload = data + at;
        at += stored;
        const bool known = id >= 1 && id <= kMaxSectionId;
        Record rec{id, payload, stored, nullptr};
        if (flags == 1) {
            // Compression exists since version 4, so an older file with this flag is not what it
            // says.
            if (version < 4) {
                r.add("section %u (%s): compressed, which version %u files cannot be", id, section_name(id), version);
                return false;
            }
            // Unknown sections are never applied, so they are never inflated either.
            if (known && !inflate_record(rec, payload, stored, inflated_total, out.inflate_ms)) {
                r.add("section %u (%s): compressed data is damaged", id, section_name(id));
                return false;
            }
        } else if (flags != 0) {
            r.add("section %u (%s): unknown flags %08X", id, section_name(id), flags);
            return false;
        }
        // The record is stored before its content is tested. Parsed then owns the inflated bytes,
        // and the returns below need no cleanup.
        out.records.push_back(rec);
        if (!known)
            continue;
        if (!section_acceptable(id, rec.data, rec.len, version, ctx)) {
            r.add("section %u (%s): content refused (%llu bytes)", id, section_name(id), (unsigned long long)rec.len);
            return false;
        }
        // This section may appear only once, known or not to older versions; other repeated
        // sections pass, and the later one is applied over the earlier.
        if (id == kSecGameStarted && seen[id]) {
            r.add("section %u (%s): stored twice", id, section_name(id));
            return false;
        }
        seen[id] = true;
    }
    // The first 15 sections, from cpu to mdec, are required in every version.
    for (uint32_t id = 1; id <= 15; ++id)
        if (!seen[id]) {
            r.add("missing section %u (%s)", id, section_name(id));
            return false;
        }
    // A machine with mod memory in use needs that content too; without it the old bytes would stay
    // behind next to the restored RAM.
    if (psx_mod_memory_snapshot_bytes() && !seen[kSecModMemory]) {
        r.add("missing section %u (%s)", uint32_t(kSecModMemory), section_name(kSecModMemory));
        return false;
    }
    if (version >= 9 && !seen[kSecGameStarted]) {
        r.add("missing section %u (%s)", uint32_t(kSecGameStarted), section_name(kSecGameStarted));
        return false;
    }
    return true;
}

// ---- applying ------------------------------------------------------------------------------------

void apply_timers(const uint8_t* p)
{
    uint16_t count[3], target[3];
    uint32_t mode[3], toggle[3], frac[3];
    std::memcpy(count, p + 0, 6);
    std::memcpy(mode, p + 6, 12);
    std::memcpy(target, p + 18, 6);
    std::memcpy(toggle, p + 24, 12);
    std::memcpy(frac, p + 36, 12);
    timers_set_snapshot(count, mode, target, toggle, frac);
}

// Rows a load from a snapshot whose VRAM is the mirror as of `since` must restore: the live VRAM
// equals the mirror but for the rows written since the last sync, and the mirror equals the
// snapshot but for the rows it changed after `since`. False when the live rows cannot be told.
bool vram_rows_to_restore(uint64_t since, uint64_t rows[kVramHeight / 64])
{
    // With no view of live VRAM, or with every row dirty, the marks say nothing useful and the
    // caller uploads the whole image.
    if (!gpu_get_vram() || gpu_vram_dirty_row_count() >= kVramHeight)
        return false;
    // 512 rows at one bit each are 64 bytes. The dirty rows form the start of the set.
    std::memcpy(rows, gpu_vram_dirty_mask(), kVramHeight / 8);
    for (uint32_t row = 0; row < kVramHeight; ++row)
        if (s_vram_row_stamp[row] > since)
            rows[row / 64] |= uint64_t(1) << (row % 64);
    return true;
}

// Uploads the marked rows, a run of neighbours at a time: the renderer and its listeners learn
// every rectangle whose content may change, and nothing else.
void upload_vram_rows(const uint8_t* p, const uint64_t rows[kVramHeight / 64])
{
    auto marked = [rows](uint32_t row) { return (rows[row / 64] >> (row % 64)) & 1; };
    for (uint32_t row = 0; row < kVramHeight;) {
        if (!marked(row)) {
            ++row;
            continue;
        }
        uint32_t end = row + 1;
        while (end < kVramHeight && marked(end))
            ++end;
        // p is the full image, so the source address moves on by the rows skipped. Columns are not
        // tracked, so each transfer has the full width.
        gr_vram_transfer_in(0, int(row), kVramWidth, int(end - row),
                            reinterpret_cast<const uint16_t*>(p + size_t(row) * kVramRowBytes));
        row = end;
    }
}

// The mirror follows a load; from a snapshot buffer whose VRAM is the mirror as of a known stamp,
// only the rows that may differ are uploaded and only those the mirror changed since are copied,
// and the buffer is then the mirror as of now. A 24-bit display takes the whole upload, which the
// renderer tells from a movie frame.
void apply_vram(const uint8_t* p, const uint8_t* blob, RbeSnapBufferTag* tag)
{
    // Null when rows are not tracked or the mirror cannot be allocated; the image is then uploaded
    // and the mirror declared invalid.
    uint8_t* m = gpu_vram_dirty_tracking() ? mirror() : nullptr;
    // An inflated payload lies outside the blob and can never match this address, so it takes the
    // whole upload.
    const bool from_mirror = m && tag && tag->vram_stamp && s_vram_mirror_valid && p == blob + tag->vram_at;
    uint64_t rows[kVramHeight / 64];
    // The rows are worked out from the dirty marks and the old stamps, both of which change
    // further down.
    if (from_mirror && !gpu_display_is_depth24() && vram_rows_to_restore(tag->vram_stamp, rows)) {
        upload_vram_rows(p, rows);
        std::memcpy(s_load_rows, rows, sizeof s_load_rows);
        s_load_rows_known = 1;
    } else {
        gr_vram_transfer_in(0, 0, kVramWidth, kVramHeight, reinterpret_cast<const uint16_t*>(p));
    }
    if (m) {
        const uint64_t now = ++s_vram_now;
        if (from_mirror) {
            // Rows stamped at or below the tag's are the same in mirror and snapshot and need no
            // copy.
            copy_vram_rows_since(m, p, tag->vram_stamp, false);
            // Rows that were not touched keep their stamps, so other snapshot buffers can still
            // reuse them. The loop compares with the tag's old stamp, which is replaced only
            // afterwards.
            for (uint64_t& r : s_vram_row_stamp)
                if (r > tag->vram_stamp)
                    r = now;
        } else {
            std::memcpy(m, p, kVramBytes);
            stamp_all_vram_rows(now);
        }
        s_vram_mirror_valid = 1;
        // Mirror and live VRAM are equal at this point. The clear comes after the upload, so marks
        // that the upload itself sets are gone as well.
        gpu_vram_dirty_clear();
        // A buffer that never had a VRAM stamp does not gain one here.
        if (tag && tag->vram_stamp) {
            tag->vram_stamp = now;
            tag->vram_at = uint64_t(p - blob);
            rbe_snap_buffer_set_tag(blob, tag);
        }
    } else {
        s_vram_mirror_valid = 0;
    }
}

// A paged memory from a load. From a snapshot buffer that holds the memory as of a known stamp,
// only the pages written since then differ from the live memory and are restored; the buffer then
// matches the live memory as of now (the returned stamp; 0 after a whole copy).
uint64_t apply_paged(const Record& r, const PagedMemory& m, uint8_t* live, uint8_t* (*writable)(), const uint8_t* blob,
                     uint64_t stamp, uint64_t at)
{
    // Patching needs the payload to lie in the buffer at the tagged place, uncompressed and of the
    // live memory's size.
    if (stamp && r.data == blob + at && !r.inflated && r.len == m.size && m.size % PSX_RAM_PAGE_BYTES == 0) {
        // Stamps the writes made since the last fold; without it, pages the guest changed last
        // would keep their new content.
        m.fold();
        // The copied pages are noted as written, because for every other buffer they have changed.
        copy_pages_since(m, live, r.data, stamp, false, true);
        // Folds those notes in as well. The stamp returned is then not below theirs, and this
        // buffer does not see its own restored pages as changed.
        return m.fold();
    }
    // writable is called only on this path; patched pages are noted by the copy itself.
    std::memcpy(writable(), r.data, size_t(r.len));
    return 0;
}

void apply_ram(const Record& r, const uint8_t* blob, RbeSnapBufferTag* tag)
{
    const PagedMemory m = guest_ram();
    // The stamp counts only if the buffer was filled at the present RAM size.
    const bool known = tag && tag->ram_bytes == m.size;
    const uint64_t now = apply_paged(r, m, memory_ram_untracked(), memory_get_ram_ptr, blob,
                                     known ? tag->ram_stamp : 0, known ? tag->ram_at : 0);
    psx_ram_note_host_pages();
    // Nonzero only after a patched restore, which takes a tag, so tag is not null here.
    if (now) {
        tag->ram_stamp = now;
        rbe_snap_buffer_set_tag(blob, tag);
    }
    psx_kernel_bless_note_range(0, uint32_t(r.len));
}

void apply_spu_ram(const Record& r, const uint8_t* blob, RbeSnapBufferTag* tag)
{
    const uint64_t now = apply_paged(r, sound_ram(), spu_ram_untracked(), spu_get_ram_ptr, blob,
                                     tag ? tag->spu_stamp : 0, tag ? tag->spu_at : 0);
    if (now) {
        tag->spu_stamp = now;
        rbe_snap_buffer_set_tag(blob, tag);
    }
}

// Applies one record that has already been accepted, so lengths are used here without another
// test. RAM, VRAM and SPU RAM never reach it, as the load passes them to their own functions.
// False means a device reader failed.
bool apply_record(const Record& r, CPUState* ctx)
{
    const uint8_t* p = r.data;
    const uint32_t n = uint32_t(r.len);
    switch (r.id) {
    case kSecCpu:
        // Replaces the registers only; the load-delay bookkeeping beyond byte 523 is left for the
        // CPU timing record.
        std::memcpy(ctx, p, kCpuBytes);
        gte_canonicalize_cpu_state(ctx);
        return true;
    case kSecScratchpad: std::memcpy(memory_get_scratchpad_ptr(), p, n); return true;
    case kSecIrq: {
        i_stat = get32(p);
        i_mask = get32(p + 4);
        // The fields were added at the end over time, so the length tells which are there. An
        // absent one is set to 0 and not left at the running machine's value.
        interrupts_set_cycles_since_vblank(n >= 12 ? get32(p + 8) : 0u);
        interrupts_set_poll_phase(n >= 20 ? get32(p + 12) : 0u, n >= 20 ? get32(p + 16) : 0u);
        // Older states start the interpreted code's phase over.
        const DirtyIrqPhase interp =
            n >= kIrqSectionBytes ? DirtyIrqPhase{get32(p + 20), get32(p + 24), get32(p + 28)} : DirtyIrqPhase{};
        dirty_ram_irq_ambient_set_phase(&interp);
        return true;
    }
    case kSecTimers: apply_timers(p); return true;
    case kSecClock:
        psx_cycle_count = get64(p);
        // The 8-byte form has no sample cycle and passes 0.
        psx_cycles_set_next_sample(n >= 16 ? get64(p + 8) : 0);
        g_psx_gcs_frac = 0;
        return true;
    case kSecGpu: return gpu_snapshot_read(p, n) != 0;
    case kSecSpu: return spu_snapshot_read(p, n) != 0;
    case kSecCdrom: return cdrom_snapshot_read(p, n) != 0;
    case kSecDma: return dma_snapshot_read(p, int32_t(n));
    case kSecSio: return sio_snapshot_read(p, n) != 0;
    case kSecDirtyBitmap: {
        std::vector<uint32_t> words(n / 4);
        // An empty payload leaves the vector without storage, and memcpy must not be given a null
        // pointer.
        if (n)
            std::memcpy(words.data(), p, n);
        dirty_ram_set_bitmap_words(words.data(), n / 4);
        return true;
    }
    case kSecMdec: return mdec_snapshot_read(p, n) != 0;
    case kSecIcache:
        std::memcpy(g_psx_icache_tv, p, kIcacheBytes);
        // Raised with the new contents, so that anything comparing generations sees that the tags
        // were replaced.
        ++g_psx_icache_gen;
        return true;
    case kSecModMemory: return psx_mod_memory_snapshot_read(p, n) != 0;
    // The value was checked to be 0 or 1, so the first byte carries it.
    case kSecGameStarted: fntrace_restore_game_started(p[0]); return true;
    case kSecCycleScale: {
        CycleScaleSnapshot s;
        std::memcpy(&s, p, sizeof s);
        psx_guest_cycle_scale_restore(&s);
        return true;
    }
    case kSecCpuTiming:
        // Turns the stored delays back into absolute deadlines. With the clock restored to 1000, a
        // delay of 50 gives 1050; before the clock record it would be added to the old count.
        ctx->gte_ready = psx_cycle_count + get32(p);
        ctx->muldiv_ready = psx_cycle_count + get32(p + 4);
        std::memcpy(reinterpret_cast<uint8_t*>(ctx) + kCpuTimingAt, p + 8, kCpuTimingBytes);
        // Tells that the state carried this section. The load clears the flag at its start, so it
        // stays 0 for a state without one.
        g_boot_state_cpu_timing_restored = 1;
        return true;
    case kSecSpuCd: return spu_cd_snapshot_read(p, n) != 0;
    default: return true;  // unknown ids are carried, never applied
    }
}

}  // namespace

extern "C" {

int boot_state_save(const CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc, const char* path)
{
    return save_file(ctx, bios_checksum, entry_pc, path);
}

// The caller owns the returned buffer, which holds a compressed state.
int boot_state_save_buffer(const CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** out_data,
                           uint64_t* out_len)
{
    return save_buffer(ctx, bios_checksum, entry_pc, out_data, out_len, SaveForm::kPacked);
}

// Uncompressed, in a ring buffer, and left without a tag, so a later load restores its memories
// whole.
int boot_state_save_buffer_raw(const CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** out_data,
                               uint64_t* out_len)
{
    return save_buffer(ctx, bios_checksum, entry_pc, out_data, out_len, SaveForm::kRaw);
}

// Like the raw form, but tagged: saving into the buffer again, loading it or copying it can be
// limited to what changed.
int boot_state_save_buffer_snap(const CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** out_data,
                                uint64_t* out_len)
{
    return save_buffer(ctx, bios_checksum, entry_pc, out_data, out_len, SaveForm::kSnap);
}

// Copies a snapshot into keep if the size fits, otherwise into a buffer from the ring, and returns
// the one used. keep is then consumed, either as the result or by going back to the ring; on a
// null result it still belongs to the caller.
uint8_t* boot_state_copy_snap_buffer(const uint8_t* src, uint64_t size, uint8_t* keep, uint64_t keep_size)
{
    if (!src || !size)
        return nullptr;
    if (keep == src)
        return keep;
    RbeSnapBufferTag from{}, held{};
    const bool src_tagged = rbe_snap_buffer_get_tag(src, &from) != 0;
    uint8_t* dst = nullptr;
    if (keep && keep_size == size) {
        dst = keep;
        // held stays zeroed if keep has no tag, and the copy is then a whole one.
        rbe_snap_buffer_get_tag(keep, &held);
    } else {
        dst = rbe_snap_buffer_take_tagged(size, &held);  // the kept buffer with the newest tag
    }
    if (!dst)
        return nullptr;
    TaggedRegion regions[3];
    // A patched copy needs both sides to be tagged for one layout; failing that, every byte is
    // copied.
    if (src_tagged && held.ram_stamp && tagged_regions(from, held, size, regions))
        copy_between_tags(dst, src, size, regions);
    else
        stream_copy(dst, src, size_t(size));
    const RbeSnapBufferTag none{};
    // The destination now holds what src holds, so it takes over src's tag. An untagged source
    // leaves an empty tag, because the old one no longer describes the content.
    rbe_snap_buffer_set_tag(dst, src_tagged ? &from : &none);
    if (dst != keep)
        rbe_snap_buffer_give(keep);
    return dst;
}

// Judges the header alone. Mismatches are gathered, so one call can report several, except where
// an early return ends it. Sections are looked at by parse_buffer.
int boot_state_check_buffer(const uint8_t* data, uint64_t len, uint32_t expected_bios, uint32_t expected_entry,
                            char* reasons, uint64_t reasons_size)
{
    Reasons r{reasons, reasons_size};
    if (reasons && reasons_size)
        reasons[0] = '\0';
    if (!data || len < BOOT_STATE_HEADER_BYTES) {
        r.add("missing_or_truncated");
        return 0;
    }
    if (len > BOOT_STATE_MAX_BYTES) {
        r.add("too_large");
        return 0;
    }
    BootStateHeader h;
    std::memcpy(&h, data, sizeof h);
    if (h.magic != BOOT_STATE_MAGIC)
        r.add("magic=%08X(want %08X)", h.magic, BOOT_STATE_MAGIC);
    // Equal layouts leave just the salt. If only the 8 MB flag differs, the result is salt ^ flag,
    // which is the case reported as a RAM size.
    const uint32_t cookie = layout_cookie_base() ^ h.layout_cookie;
    if (cookie != BOOT_STATE_COOKIE_SALT) {
        const unsigned active_mib = psx_ram_8mb_active() ? 8u : 2u;
        if (cookie == kCookieOtherRamSize)
            r.add("main_ram=%uMiB(want %uMiB)", active_mib == 8 ? 2u : 8u, active_mib);
        else
            r.add("enhancement_memory_layout_or_execution_profile");
        // Ends the check here, so the reasons below are not added to a layout mismatch.
        return 0;
    }
    if (h.version < BOOT_STATE_MIN_VERSION || h.version > BOOT_STATE_VERSION)
        r.add("version=%u(want %u..%u)", h.version, BOOT_STATE_MIN_VERSION, BOOT_STATE_VERSION);
    if (h.bios_checksum != expected_bios)
        r.add("bios=%08X(want %08X)", h.bios_checksum, expected_bios);
    if (h.entry_pc != expected_entry)
        r.add("entry=%08X(want %08X)", h.entry_pc, expected_entry);
    if (h.codegen_hash != BOOT_STATE_CODEGEN_HASH)
        r.add("codegen_hash=%08X(want %08X)", h.codegen_hash, BOOT_STATE_CODEGEN_HASH);
    if (h.abi_tag != uint32_t(BOOT_STATE_ABI_TAG))
        r.add("abi_tag=%d(want %d)", int32_t(h.abi_tag), BOOT_STATE_ABI_TAG);
    if (h.codegen_version != BOOT_STATE_CODEGEN_VERSION)
        r.add("codegen_ver=%u(want %u)", h.codegen_version, BOOT_STATE_CODEGEN_VERSION);
    return r.any ? 0 : 1;
}

namespace {

// The header, then every section: what a load would refuse, without changing anything.
bool parse_buffer(const uint8_t* data, uint64_t len, uint32_t expected_bios, uint32_t expected_entry,
                  const CPUState* ctx, Parsed& parsed, char* reasons, uint64_t reasons_size)
{
    if (!boot_state_check_buffer(data, len, expected_bios, expected_entry, reasons, reasons_size))
        return false;
    BootStateHeader h;
    std::memcpy(&h, data, sizeof h);
    // Starts again at the beginning of the text, which is still empty because the header check
    // found nothing.
    Reasons why{reasons, reasons_size};
    if (h.section_count < 1 || h.section_count > kMaxSections) {
        why.add("section_count=%u(want 1..%u)", h.section_count, kMaxSections);
        return false;
    }
    return parse_records(data, len, h.version, h.section_count, ctx, parsed, why);
}

}  // namespace

// Does all the parsing of a load, including inflating, and drops the result. ctx is not changed
// but must not be null, or the cpu section is refused.
int boot_state_validate_buffer(const uint8_t* data, uint64_t len, uint32_t expected_bios, uint32_t expected_entry,
                               const CPUState* ctx, char* reasons, uint64_t reasons_size)
{
    Parsed parsed;
    return parse_buffer(data, len, expected_bios, expected_entry, ctx, parsed, reasons, reasons_size) ? 1 : 0;
}

// Parses everything first and starts to change the machine only once the whole buffer has been
// accepted. Records are then applied in file order, which the writer arranges so that the clock
// precedes the CPU timing.
int boot_state_load_buffer(const uint8_t* data, uint64_t len, uint32_t expected_bios, uint32_t expected_entry,
                           CPUState* ctx)
{
    const double t0 = boot_state_mono_ms();
    char reasons[256] = {};
    Parsed parsed;
    if (!parse_buffer(data, len, expected_bios, expected_entry, ctx, parsed, reasons, sizeof reasons)) {
        std::fprintf(stderr, "boot_state: reject \xe2\x80\x94 %s\n", reasons[0] ? reasons : "unknown");
        return 0;
    }

    // Devices left behind while DMA stepped alone pass their time now: a section below that takes
    // the deadline again would otherwise step them over the state it loads.
    psx_devices_catch_up_others();
    double ram_ms = 0, vram_ms = 0, spuram_ms = 0, other_ms = 0;
    g_boot_state_cpu_timing_restored = 0;
    // Rows noted by an earlier load must not be taken for those of this one.
    s_load_rows_known = 0;
    // One copy of the tag passes through all three memories. Each writes back the whole tag, so
    // the stamps set by the memories before it are kept.
    RbeSnapBufferTag tag{};
    const bool tagged = rbe_snap_buffer_get_tag(data, &tag) != 0;
    for (const Record& r : parsed.records) {
        const double s = boot_state_mono_ms();
        // Only an allocation inside a device reader can still fail here: content was validated.
        if (r.id == kSecRam)
            apply_ram(r, data, tagged ? &tag : nullptr);
        else if (r.id == kSecVram)
            apply_vram(r.data, data, tagged ? &tag : nullptr);
        else if (r.id == kSecSpuRam)
            apply_spu_ram(r, data, tagged ? &tag : nullptr);
        else if (!apply_record(r, ctx)) {
            std::fprintf(stderr, "boot_state: section %u (%s) could not be applied\n", r.id, section_name(r.id));
            s_load_rows_known = 0;
            return 0;
        }
        const double d = boot_state_mono_ms() - s;
        (r.id == kSecRam ? ram_ms : r.id == kSecVram ? vram_ms : r.id == kSecSpuRam ? spuram_ms : other_ms) += d;
    }
    // Follows the loop, so it sees the RAM as the state left it.
    overlay_watch_invalidate_after_ram_restore();
    std::fprintf(stderr,
                 "savestate: load_timing read=0.0 inflate=%.1f apply_ram=%.1f apply_vram=%.1f apply_spuram=%.1f "
                 "apply_other=%.1f total=%.1f ms (file=%zu)\n",
                 parsed.inflate_ms, ram_ms, vram_ms, spuram_ms, other_ms, boot_state_mono_ms() - t0, size_t(len));
    return 1;
}

int boot_state_load(const char* path, uint32_t expected_bios, uint32_t expected_entry, CPUState* ctx)
{
    const int fd = path ? host_fs_open_regular(path) : -1;
    if (fd < 0) {
        std::fprintf(stderr, "boot_state: reject \xe2\x80\x94 missing %s\n", path ? path : "(null)");
        return 0;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return 0;
    }
    const long size = long(st.st_size);
    // Refuses files too short for a header or above the limit before any memory is allocated.
    if (size < long(BOOT_STATE_HEADER_BYTES) || uint64_t(size) > BOOT_STATE_MAX_BYTES) {
        std::fprintf(stderr, "boot_state: reject \xe2\x80\x94 bad size %ld for %s\n", size, path);
        close(fd);
        return 0;
    }
    auto* buf = static_cast<uint8_t*>(std::malloc(size_t(size)));
    size_t got = 0;
    // read may return less than asked, so the loop goes on until the size is reached. An error or
    // an early end of file leaves got short, and the load is then not attempted.
    while (buf && got < size_t(size)) {
        const ssize_t n = read(fd, buf + got, size_t(size) - got);
        if (n <= 0)
            break;
        got += size_t(n);
    }
    close(fd);
    const int ok = buf && got == size_t(size) ? boot_state_load_buffer(buf, got, expected_bios, expected_entry, ctx) : 0;
    std::free(buf);
    return ok;
}

// Arms one capture, replacing an earlier one. A null path disarms it, and a path over 511
// characters is cut.
void boot_state_set_capture(const char* path, uint32_t bios_checksum, uint32_t entry_pc)
{
    std::snprintf(s_capture_path, sizeof s_capture_path, "%s", path ? path : "");
    s_capture_bios = bios_checksum;
    s_capture_entry = entry_pc;
}

void boot_state_trigger_capture(CPUState* ctx)
{
    if (!s_capture_path[0])
        return;
    char path[sizeof s_capture_path];
    // The path is copied and then cleared before saving, so a capture runs once even if writing it
    // fails.
    std::memcpy(path, s_capture_path, sizeof path);
    s_capture_path[0] = '\0';
    save_file(ctx, s_capture_bios, s_capture_entry, path);
}

// Declares the mirror stale. Stamping every row as well keeps buffers tagged earlier from being
// patched as if their rows still matched.
void boot_state_vram_mirror_reset(void)
{
    s_vram_mirror_valid = 0;
    stamp_all_vram_rows(++s_vram_now);
    s_last_vram_dirty_rows = 512;
    s_last_vram_incremental = 0;
}

uint32_t boot_state_last_vram_dirty_rows(void) { return s_last_vram_dirty_rows; }
int boot_state_last_vram_incremental(void) { return s_last_vram_incremental; }
// Null as long as the mirror is not valid, although its memory may exist.
const uint8_t* boot_state_vram_mirror(void) { return s_vram_mirror_valid ? s_vram_mirror : nullptr; }

// Hands out the rows of the last partial upload once; a second call returns 0. 0 also covers a
// whole upload, after which the caller has to treat every row as changed. A null pointer leaves
// the rows waiting.
int boot_state_take_load_vram_rows(uint64_t rows[8])
{
    if (!s_load_rows_known || !rows)
        return 0;
    std::memcpy(rows, s_load_rows, sizeof s_load_rows);
    s_load_rows_known = 0;
    return 1;
}

// Nanoseconds to milliseconds: 2,500,000 gives 2.5.
double boot_state_mono_ms(void) { return double(host_clock_ns()) / 1e6; }

}  // extern "C"

namespace {

// The machine writes the armed boot-state capture when the game starts.
[[maybe_unused]] const bool s_state_upcalls_filled = [] {
    // The initializer of this constant runs during static initialization, so the capture is
    // connected without a call from elsewhere. The function's place in the list must match its
    // member in PsxStateUpcalls.
    const PsxStateUpcalls upcalls = {nullptr, nullptr, nullptr, nullptr, boot_state_trigger_capture, nullptr, nullptr};
    psx_core_set_state_upcalls(&upcalls);
    return true;
}();

}  // namespace
