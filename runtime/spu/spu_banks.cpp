// Sample banks and private voices: mod-supplied ADPCM data held in host memory and addressed like
// SPU RAM, and 24 voices of the mod's own mixed after the guest's. Neither is visible to the guest.
#include "spu_internal.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace velmora::spu {

namespace {

// Mod calls arrive here, are checked in full, and only then change the bank table or the voice
// state in g_spu. Registered data is copied into a slot, and bank_block later hands out pointers
// into that copy. Private voice n uses entry 24 + n of the shared voice and sweep arrays but has
// its own registers. Calls that touch voices run spu_catch_up first, and that order has to stay.
constexpr uint32_t kBankSlots = 32;  // slot 0 stands for SPU RAM and never holds data

struct Bank {
    std::unique_ptr<uint8_t[]> data;
    uint32_t length = 0;
};
Bank s_banks[kBankSlots];
uint64_t s_rejected;

// Rejected mod calls answer with a neutral value; each is counted and logged.
int reject(const char* call, const char* why)
{
    ++s_rejected;
    std::fprintf(stderr, "velmora: %s rejected: %s (%llu rejected so far)\n", call, why,
                 static_cast<unsigned long long>(s_rejected));
    return 0;
}

// A negative index cast to unsigned is huge and fails the upper bound, so callers may pass one
// unchecked.
bool bank_registered(uint32_t bank) { return bank >= 1 && bank < kBankSlots && s_banks[bank].data; }

void set_volume(int v, uint16_t left, uint16_t right)
{
    uint16_t* regs = g_spu.private_regs[v];
    regs[kVVolL] = left;
    regs[kVVolR] = right;
    const uint16_t vals[2] = {left, right};
    for (int side = 0; side < 2; ++side) {
        // With bit 15 clear the level is the doubled register, as in volume_value: 0x3FFF gives
        // 0x7FFE. With bit 15 set the level is kept, so a sweep starts from wherever the last
        // volume left it.
        SpuSweep& s = g_spu.sweep_voice_env[kGuestVoices + v][side];
        if (!(vals[side] & 0x8000))
            s.level = int16_t(uint16_t(vals[side] << 1));
        s.counter = 0;
    }
}

}  // namespace

const uint8_t* bank_block(uint32_t bank, uint32_t offset)
{
    // A filled slot holds at least 16 bytes, so the subtraction cannot wrap as long as the data
    // test comes first. With a length of 32, offset 16 is the last one accepted.
    if (bank >= kBankSlots || !s_banks[bank].data || offset > s_banks[bank].length - kBlockBytes)
        return nullptr;
    return s_banks[bank].data.get() + offset;
}

// Pointers from bank_block die here, and later lookups return null until a slot is filled again.
// The rejection count is kept.
void banks_free_all()
{
    for (Bank& b : s_banks) {
        b.data.reset();
        b.length = 0;
    }
}

uint64_t api_rejections() { return s_rejected; }

}  // namespace velmora::spu

using namespace velmora::spu;

extern "C" int spu_register_sample_bank(int index, const void* data, uint32_t length)
{
    static const char kCall[] = "spu_register_sample_bank";
    if (index < 1 || index >= int(kBankSlots))
        return reject(kCall, "bank index outside 1..31");
    if (!data)
        return reject(kCall, "no data");
    if (length == 0 || length > SPU_RAM_BYTES || length % kBlockBytes != 0)
        return reject(kCall, "length not a multiple of 16 in 16..0x80000");
    Bank& b = s_banks[index];
    // A filled slot is never replaced, so pointers into it stay valid until banks_free_all.
    // Registering identical bytes again succeeds without a new copy.
    if (b.data) {
        if (b.length == length && std::memcmp(b.data.get(), data, length) == 0)
            return 1;
        return reject(kCall, "slot holds a different bank");
    }
    // A failed allocation becomes a rejection instead of an exception crossing the C interface,
    // and the slot stays empty.
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[length]);
    if (!copy)
        return reject(kCall, "out of memory");
    std::memcpy(copy.get(), data, length);
    b.data = std::move(copy);
    b.length = length;
    return 1;
}

extern "C" int spu_bind_next_voice_bank(int voice, int bank)
{
    static const char kCall[] = "spu_bind_next_voice_bank";
    if (voice < 0 || voice >= kGuestVoices)
        return reject(kCall, "voice outside 0..23");
    if (bank < 0 || bank >= int(kBankSlots) || (bank != 0 && !bank_registered(uint32_t(bank))))
        return reject(kCall, "bank not registered");
    spu_catch_up();
    // Bank 0 selects SPU RAM again. The voice's current bank field is left alone.
    g_spu.voices[voice].bank_next = uint32_t(bank);
    return 1;
}

extern "C" int spu_private_voice_play(int voice, int bank, const uint16_t regs[8], int mode)
{
    static const char kCall[] = "spu_private_voice_play";
    if (voice < 0 || voice >= kGuestVoices)
        return reject(kCall, "voice outside 0..23");
    if (!bank_registered(uint32_t(bank)))
        return reject(kCall, "bank not registered");
    if (!regs)
        return reject(kCall, "no registers");
    if (mode < 0 || mode > 3)
        return reject(kCall, "mode outside 0..3");
    spu_catch_up();
    g_spu.private_enabled = true;
    g_spu.private_modes[voice] = uint8_t(mode);
    std::memcpy(g_spu.private_regs[voice], regs, 8 * sizeof(uint16_t));
    const int v = kGuestVoices + voice;
    SpuVoice& vc = g_spu.voices[v];
    // Clears the decoder history and envelope level of the previous sound and puts the envelope in
    // its attack phase, whose value is 0.
    std::memset(&vc, 0, sizeof vc);
    vc.bank = uint32_t(bank);
    vc.active = 1;
    // Registers count units of 8 bytes; dropping the low bit aligns to a 16-byte block, so 0x0101
    // becomes 0x800. The address is an offset into the bank.
    vc.block_addr = uint32_t(regs[kVStart] & 0xFFFE) * 8;
    vc.loop_addr = uint32_t(regs[kVRepeat] & 0xFFFE) * 8;
    // One past the last decoded sample, so the zeroed block counts as used up.
    vc.position = kBlockSamples;
    set_volume(voice, regs[kVVolL], regs[kVVolR]);
    ++g_spu.key_on_count;
    event_record(SPU_EVENT_KEY_ON, uint8_t(v), vc.block_addr);
    return 1;
}

extern "C" int spu_private_voice_stop(uint32_t mask)
{
    spu_catch_up();
    // Bit 0 is private voice 0, so a mask of 5 keys off entries 24 and 26; bits 24 to 31 are
    // ignored.
    for (int b = 0; b < kGuestVoices; ++b)
        if ((mask >> b) & 1)
            voice_key_off(kGuestVoices + b);
    return 0;
}

extern "C" int spu_private_voice_volume(int voice, uint16_t left, uint16_t right)
{
    if (voice < 0 || voice >= kGuestVoices)
        return reject("spu_private_voice_volume", "voice outside 0..23");
    spu_catch_up();
    set_volume(voice, left, right);
    return 1;
}

extern "C" uint32_t spu_private_voice_active(void)
{
    spu_catch_up();
    uint32_t bits = 0;
    for (int b = 0; b < kGuestVoices; ++b)
        if (g_spu.voices[kGuestVoices + b].active)
            bits |= 1u << b;
    return bits;
}
