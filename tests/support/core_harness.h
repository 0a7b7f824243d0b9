// Test harness for the guest machine core: a context on the memory bus, a backend that dispatches
// through psx_dispatch_impl, and builders for the BIOS and static game tables. Hand-written
// functions registered in those tables stand in for generated code and keep its contract.
#pragma once

#include "psx/bios_registry.h"
#include "psx/cpu_state.h"
#include "psx/cycles.h"
#include "psx/dispatch.h"
#include "psx/hash.h"
#include "psx/interrupts.h"
#include "psx/memory.h"
#include "psx/overlays.h"
#include "psx/scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace velmora::test {

// Contract steps of a generated function with entry E (single entry).
#define GEN_ENTER(E)                                   \
    ++g_psx_cyc_bb_defer;                              \
    if (ctx->pc != 0 && ctx->pc != (E)) {              \
        psx_native_bad_entry(ctx, (E), ctx->pc);       \
        GEN_EXIT();                                    \
        return;                                        \
    }                                                  \
    ctx->pc = 0;                                       \
    g_psx_last_fn_entry = (E)

#define GEN_EXIT()                                     \
    do {                                               \
        if (g_psx_cyc_bb_defer > 0 && --g_psx_cyc_bb_defer == 0) \
            psx_cyc_batch_flush();                     \
    } while (0)

// Leaves the function for target: block end, then back to the dispatcher.
#define GEN_JUMP(target)                               \
    do {                                               \
        psx_cyc_batch_flush();                         \
        psx_check_interrupts_at(ctx, (target));        \
        ctx->pc = (target);                            \
        GEN_EXIT();                                    \
        return;                                        \
    } while (0)

inline void backend_dispatch(CPUState* ctx, uint32_t pc) { psx_dispatch_impl(ctx, pc, 0); }
inline void backend_dispatch_call(CPUState* ctx, uint32_t pc, uint32_t ret) { psx_dispatch_impl(ctx, pc, ret); }

inline const PsxBiosBackend* test_backend()
{
    static const PsxBiosImage image = {0, 0, 0, 0, 0, 0x80000, 0, 0, "", "TEST", 0};
    static const PsxBiosBackend backend = {&image, backend_dispatch, backend_dispatch_call, nullptr, 0, nullptr, 0};
    return &backend;
}

struct GameFn {
    uint32_t addr;
    std::vector<PsxOvVariant> variants;
};

// Owns the tables handed to the dispatcher.
class Tables {
public:
    void set_bios(std::vector<PsxDispatchEntry> entries)
    {
        bios_ = std::move(entries);
        std::sort(bios_.begin(), bios_.end(), [](auto& a, auto& b) { return a.addr < b.addr; });
        apply();
    }

    void set_game(const std::vector<GameFn>& fns)
    {
        entries_.clear();
        variants_.clear();
        hash_addr_.assign(PSX_OV_HASH_SLOTS, 0);
        hash_idx_.assign(PSX_OV_HASH_SLOTS, 0);
        for (const GameFn& f : fns) {
            const uint32_t index = uint32_t(entries_.size());
            entries_.push_back({f.addr, uint32_t(variants_.size()), uint32_t(f.variants.size())});
            variants_.insert(variants_.end(), f.variants.begin(), f.variants.end());
            uint32_t slot = slot_of(f.addr);
            while (hash_addr_[slot])
                slot = (slot + 1) & (PSX_OV_HASH_SLOTS - 1);
            hash_addr_[slot] = f.addr;
            hash_idx_[slot] = index;
        }
        game_ = {entries_.data(), uint32_t(entries_.size()), hash_addr_.data(), hash_idx_.data(), variants_.data()};
        apply();
    }

    static uint32_t slot_of(uint32_t addr)
    {
        const uint32_t h = (addr >> 2) * 0x9E3779B1u;
        return (h ^ (h >> 15)) & (PSX_OV_HASH_SLOTS - 1);
    }

private:
    void apply()
    {
        psx_dispatch_set_tables(bios_.empty() ? nullptr : bios_.data(), uint32_t(bios_.size()),
                                entries_.empty() ? nullptr : &game_);
        if (bios_.empty() && entries_.empty())
            psx_dispatch_set_tables(nullptr, 0, nullptr);
    }

    std::vector<PsxDispatchEntry> bios_;
    std::vector<PsxOvEntry> entries_;
    std::vector<PsxOvVariant> variants_;
    std::vector<uint32_t> hash_addr_, hash_idx_;
    PsxStaticGameTable game_{};
};

inline void ram_write32(uint32_t addr, uint32_t v) { psx_host_write_word(addr, v); }
inline uint32_t ram_read32(uint32_t addr) { return psx_read_word(addr); }

// CRC-32 of guest RAM over one range, as the static-table variants record it.
inline uint32_t ram_crc(uint32_t addr, uint32_t len)
{
    return crc32_compute(memory_get_ram_ptr() + (addr & g_psx_ram_mask), len);
}

// A fresh context on the bus, RAM cleared, the test backend active and no tables.
inline void reset_machine(CPUState* ctx)
{
    psx_cpu_reset(ctx);
    static const GuestMemoryAccessors mem = {psx_read_word, psx_write_word, psx_read_half,
                                             psx_write_half, psx_read_byte, psx_write_byte};
    psx_cpu_set_accessors(ctx, &mem);
    memory_reset();
    psx_bios_register(test_backend());
    psx_bios_activate(test_backend());
    g_psx_dispatch_depth = 0;
    g_psx_call_bail = 0;
    psx_cycles_reset_for_boot();
    psx_icache_reset();
}

// A machine reset before every test: fresh context with a stack, no pending lobby or resume,
// deterministic thread switching; the linked image's tables come back afterwards.
class CoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static CPUState context;
        ctx = &context;
        reset_machine(ctx);
        ctx->gpr[PSX_REG_SP] = 0x801FFF00;
        psx_clear_return_to_lobby();
        psx_scheduler_top_level_resume_clear();
        psx_hle_scheduler_set_default(1);
    }
    void TearDown() override { psx_dispatch_set_tables(nullptr, 0, nullptr); }

    CPUState* ctx = nullptr;
    Tables tables;
};

}  // namespace velmora::test
