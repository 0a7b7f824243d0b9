// Texture banks: 16-bit texel images that plug-ins define once for the process and that the renderer
// draws instead of VRAM for triangles built in dedicated packet memory, with optional precise vertex
// positions and perspective weights beside the packet.
#include "mod_runtime_state.h"
#include "psx/mod_api.h"
#include "psx/mod_runtime.h"
#include "psx/mod_upcalls.h"

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

namespace {

// The largest bank, 1024 by 512 texels of two bytes, takes 1 MiB, so 256 of that size fill the
// budget.
constexpr uint64_t kBankBudget = 0x10000000;  // 256 MiB of texels over all banks
constexpr uint32_t kMaxArenas = 16;
// Drops the segment bits, so that 0x80123400 and 0xA0123400 both compare as 0x00123400.
constexpr uint32_t kPhysicalMask = 0x1FFFFFFF;
constexpr uint32_t kPrecisionTag = 0x48545031;

struct Bank {
    std::unique_ptr<uint16_t[]> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
};

struct Arena {
    uint32_t start = 0;  // physical
    uint32_t length = 0;
};

// The table is made on first use and never freed or moved, so slot references and pixel pointers
// stay valid to the end of the process. A 16-bit index cannot leave it.
std::array<Bank, 65536>& banks()
{
    static auto* table = new std::array<Bank, 65536>();
    return *table;
}
uint64_t s_bank_bytes = 0;
TextureBankResolver s_resolver = nullptr;
// True while the resolver runs, so a lookup made from inside it does not call it again.
bool s_resolving = false;
bool s_batching = false;
Arena s_arenas[kMaxArenas];
uint32_t s_arena_count = 0;

// The arena wholly holding bytes [physical, physical + bytes), or null.
const Arena* arena_holding(uint32_t physical, uint32_t bytes)
{
    for (uint32_t i = 0; i < s_arena_count; ++i) {
        const Arena& a = s_arenas[i];
        // The sums are 64-bit so that an address near the top cannot wrap. An arena of 80 bytes at
        // 0x1000 holds 76 bytes from 0x1004, but not from 0x1008.
        if (physical >= a.start && uint64_t(physical) + bytes <= uint64_t(a.start) + a.length)
            return &a;
    }
    return nullptr;
}

float float_at(uint32_t address)
{
    // The word's bits are copied, not converted: 0x3F800000 becomes 1.0.
    const uint32_t word = psx_mod_read_word(address);
    float value;
    std::memcpy(&value, &word, sizeof value);
    return value;
}

}  // namespace

void VelmoraV4::mod_texture_banks_begin_session()
{
    // The resolver and the batching switch belong to a session. Banks, their byte count and the
    // arenas are kept.
    s_resolver = nullptr;
    s_batching = false;
}

extern "C" void psx_mod_set_texture_bank_batching(int on) { s_batching = on != 0; }
extern "C" void psx_mod_set_texture_bank_resolver(TextureBankResolver resolver) { s_resolver = resolver; }

extern "C" int psx_mod_define_texture_bank(uint32_t bank, uint32_t width, uint32_t height, const uint16_t* texels)
{
    // Bank 0 cannot be defined because a packet result of 0 means that no bank is selected.
    bank &= 0xFFFF;
    if (bank == 0 || width == 0 || width > 1024 || height == 0 || height > 512 || !texels)
        return 0;
    Bank& slot = banks()[bank];
    const size_t count = size_t(width) * height;
    // A defined bank is never replaced. Defining it again with the same size and texels succeeds,
    // anything else fails, and pointers already handed out keep their contents.
    if (slot.pixels)
        return slot.width == width && slot.height == height &&
               std::memcmp(slot.pixels.get(), texels, count * sizeof(uint16_t)) == 0;
    const uint64_t bytes = uint64_t(count) * sizeof(uint16_t);
    if (s_bank_bytes + bytes > kBankBudget)
        return 0;
    // The slot and the byte count change only after the copy exists, so a failed allocation leaves
    // the bank undefined and free to be tried again.
    std::unique_ptr<uint16_t[]> copy(new (std::nothrow) uint16_t[count]);
    if (!copy)
        return 0;
    std::memcpy(copy.get(), texels, count * sizeof(uint16_t));
    slot.width = width;
    slot.height = height;
    slot.pixels = std::move(copy);
    s_bank_bytes += bytes;
    return 1;
}

extern "C" const uint16_t* mod_texture_bank_pixels(uint32_t bank, int* width, int* height)
{
    if (!width || !height || (bank & 0xFFFF) == 0)
        return nullptr;
    const Bank& slot = banks()[bank & 0xFFFF];
    // The resolver may define the bank during this call; the slot is a reference, so the lines
    // below see the result. If it does not, the size becomes 0 by 0 and the result is null, and
    // the next lookup asks again.
    if (!slot.pixels && s_resolver && !s_resolving) {
        s_resolving = true;
        s_resolver(uint64_t(bank), width, height);
        s_resolving = false;
    }
    *width = int(slot.width);
    *height = int(slot.height);
    return slot.pixels.get();
}

extern "C" int mod_texture_bank_batchable(int bank_selected, int mask_check, int semi_mode)
{
    // Semi mode 2 is the one of modes 0 to 3 that prevents batching, as does a mask check.
    return s_batching && bank_selected && !mask_check && (semi_mode == 0 || semi_mode == 1 || semi_mode == 3);
}

extern "C" uint32_t psx_mod_alloc_texture_packet_memory(uint32_t length, uint32_t alignment)
{
    // The arena limit is tested before allocating, so no memory is taken that could not be
    // recorded.
    if (psx_mod_host_output_scope() || length < 40 || s_arena_count >= kMaxArenas)
        return 0;
    const uint32_t address = psx_mod_alloc_gpu_dma_memory(length, alignment);
    if (!address)
        return 0;
    // The arena is recorded by physical address, while the caller gets the address as it was
    // allocated.
    s_arenas[s_arena_count++] = {address & kPhysicalMask, length};
    return address;
}

// Called for every shaded textured triangle: a few compares, no guest reads.
extern "C" int mod_texture_packet_bank(uint32_t address, const uint32_t* words, uint32_t count)
{
    // Nine words make the 36 bytes tested against the arena below.
    if (!words || count != 9 || s_arena_count == 0)
        return 0;
    const uint32_t command = words[0] >> 24;
    if (command < 0x34 || command > 0x37 || !arena_holding(address & kPhysicalMask, 36))
        return 0;
    // The bank sits in the top bytes of the second and third colour words: 0x12 in word 3 and 0x34
    // in word 6 select bank 0x3412.
    return int((words[3] >> 24) | (words[6] >> 24) << 8);
}

extern "C" int mod_texture_packet_precision(uint32_t address, float* weights, float* coords)
{
    if (!weights || !coords)
        return 0;
    // The record is the 36-byte packet, a tag, three weights from 40 and six coordinates from 52,
    // ending at 76. The arena test precedes the guest reads, so an ordinary packet costs none.
    const Arena* arena = arena_holding(address & kPhysicalMask, 76);
    if (!arena || arena->length < 80)
        return 0;
    const uint32_t command = psx_mod_read_word(address) >> 24;
    if (command < 0x34 || command > 0x37 || psx_mod_read_word(address + 36) != kPrecisionTag)
        return 0;
    // Values are stored before they are checked, so after a result of 0 both output arrays may be
    // partly filled and must not be used.
    for (uint32_t i = 0; i < 3; ++i) {
        weights[i] = float_at(address + 40 + i * 4);
        if (!std::isfinite(weights[i]) || !(weights[i] > 0.0f) || weights[i] > 1.0f)
            return 0;
    }
    for (uint32_t i = 0; i < 6; ++i) {
        coords[i] = float_at(address + 52 + i * 4);
        if (!std::isfinite(coords[i]) || std::fabs(coords[i]) > 2048.0f)
            return 0;
    }
    return 1;
}

namespace {

// The GPU selects banks by packet and the renderer draws their pixels through the video table.
[[maybe_unused]] const bool s_upcalls_filled = [] {
    PsxModVideoUpcalls upcalls{};
    upcalls.texture_packet_bank = mod_texture_packet_bank;
    upcalls.texture_packet_precision = mod_texture_packet_precision;
    upcalls.texture_bank_pixels = mod_texture_bank_pixels;
    upcalls.texture_bank_batchable = mod_texture_bank_batchable;
    psx_set_mod_video_upcalls(&upcalls);
    return true;
}();

}  // namespace
