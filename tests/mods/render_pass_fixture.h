// The renderer's side of render transactions faked through link-time wraps (the real one needs a
// GL context), and the render_scene guest program loaded on the interpreter.
#pragma once

#include "config/ps1_exe.h"
#include "core_session.h"
#include "mips/mips_elf.h"
#include "mod_render_pass.h"
#include "psx/cpu_state.h"
#include "psx/mod_api.h"
#include "psx/mod_runtime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct FakeRenderer {
    int pass_unavailable = 0, local_unavailable = 0, stereo_unavailable = 0;
    int begin_result = 1;
    int begins = 0, ends = 0, last_keep = -1, last_reuse = -1;
    uint32_t last_phase = 0;
    uint32_t leaks = 0;
    int verify_vram = 1;
    int local_end_result = 1, local_ends = 0;
    int stereo_begins = 0, stereo_end_result = 1, stereo_ends[2] = {0, 0};
    int publish_result = 1, publishes = 0;
    uint64_t published_serial = 0, published_cycle = 0;
    int readback_result = 1, readbacks = 0, stage_resets = 0;
    uint64_t ticks = 0, ticks_per_call = 0;  // the performance clock, in microseconds
    std::function<void()> on_ticks;          // runs at every reading of the clock
    int costs = 0, presents_serviced = 0;
    int netplay_active = 0, local_view_shed = 0, local_view_clears = 0;
    // The planner: the phases it answers (at most max of them) and the count it wanted.
    std::vector<uint32_t> plan_phases;
    uint32_t plan_wanted = 0, plan_calls = 0, last_plan_frames = 0, last_plan_lead = 0, last_plan_max = 0;
    int last_begin_generation = -1, last_begin_frames = -1;
    std::vector<uint32_t> pass_phases;  // the phase of every pass begun
    // Option values psx_mod_option_value answers ("package/feature/option"); others go to the real one.
    std::map<std::string, std::string> options;
};
extern FakeRenderer g_fake;

// The render_scene program: where its functions return to, its symbols, calls of them from host
// code (answering v0) and words of its data in RAM.
constexpr uint32_t kSceneReturn = 0x80010000u;
uint32_t scene_symbol(const char* name);
uint32_t scene_call(CPUState* cpu, const char* name, uint32_t a0 = 0);
uint32_t scene_ram_word(const char* name, uint32_t index = 0);
RenderPassStats pass_stats();
inline RenderPassDesc pass_desc(uint32_t alpha = 0x8000) { return RenderPassDesc{16, alpha, 0, 0, 320, 240}; }

// The program loaded on a reset machine, the fakes cleared and a new session.
class RenderPassTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override { g_fake = FakeRenderer{}; }
    uint64_t hash() const { return VelmoraV4::render_pass_state_hash(&ctx); }

    static CPUState ctx;
};
