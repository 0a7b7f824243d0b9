// The renderer and netplay facts a render transaction asks, answered by g_fake.
#include "render_pass_fixture.h"

#include "psx/memory.h"
#include "psx/render_pass.h"

#include <cstring>

// Stands in for the renderer and netplay: the linker's wrap option sends calls of a function to
// its __wrap_ twin, which notes the call in g_fake and answers with the result a test has put
// there. SetUp clears g_fake, loads the guest program and opens a new session before each test.
// The scene helpers then call guest functions and read guest data by their ELF symbols, so a test
// can set answers, run a transaction and compare counters with guest memory.
FakeRenderer g_fake;
// One machine serves all tests of the fixture, so what a test leaves in it lasts until SetUp
// resets it.
CPUState RenderPassTest::ctx;

namespace {
const std::string kFixture = std::string(VELMORA_FIXTURE_DIR) + "/render_scene";
const velmora::tools::MipsElf& scene_elf()
{
    // Parsed at the first symbol lookup and kept for the rest of the process.
    static const velmora::tools::MipsElf elf = velmora::tools::read_mips_elf(kFixture + ".elf");
    return elf;
}
}  // namespace

void RenderPassTest::SetUp()
{
    // Replacing the struct also drops on_ticks, whose captures may belong to a test that has
    // ended.
    g_fake = FakeRenderer{};
    velmora::tools::core_session_reset(&ctx, {});
    std::string error;
    // The .exe supplies the loaded image and the .elf its symbols. Both must come from one build,
    // or symbol addresses would point at the wrong code and data.
    const auto exe = Velmora::PS1ExeParser::parse_file(kFixture + ".exe", error);
    ASSERT_TRUE(exe) << error;
    ASSERT_TRUE(velmora::tools::core_session_load_exe(&ctx, *exe, error)) << error;
    ctx.pc = kSceneReturn;
    render_pass_reset_session();
}

uint32_t scene_symbol(const char* name) { return scene_elf().symbol(name); }

uint32_t scene_call(CPUState* cpu, const char* name, uint32_t a0)
{
    return psx_mod_call_guest(cpu, scene_symbol(name), kSceneReturn, a0, 0, 0, 0);
}

uint32_t scene_ram_word(const char* name, uint32_t index)
{
    uint32_t word;
    // The mask turns a KSEG0 address into an offset in the 2 MB of RAM: 0x80012340 with index 2
    // reads at 0x12340 + 8.
    std::memcpy(&word, memory_get_ram_ptr() + ((scene_symbol(name) & 0x1FFFFF) + 4 * index), 4);
    return word;
}

RenderPassStats pass_stats()
{
    RenderPassStats s;
    render_pass_get_stats(&s);
    return s;
}

extern "C" {
uint64_t __wrap_gl_renderer_perf_ticks(void)
{
    // The clock moves before the hook runs, and the value is read after it, so a hook may itself
    // change ticks and have that count in this reading.
    g_fake.ticks += g_fake.ticks_per_call;
    if (g_fake.on_ticks)
        g_fake.on_ticks();
    return g_fake.ticks;
}
uint64_t __wrap_gl_renderer_perf_frequency(void) { return 1000000; }
int __wrap_gl_renderer_pass_unavailable(void) { return g_fake.pass_unavailable; }
int __wrap_gl_renderer_local_view_unavailable(void) { return g_fake.local_unavailable; }
int __wrap_gl_renderer_stereo_unavailable(void) { return g_fake.stereo_unavailable; }
int __wrap_gl_renderer_pass_begin(int32_t, int32_t, int32_t, int32_t, int generation, int frames, int reuse)
{
    ++g_fake.begins;
    g_fake.last_begin_generation = generation;
    g_fake.last_begin_frames = frames;
    g_fake.last_reuse = reuse;
    // A refused begin is counted too. The local view and stereo begins answer with this same
    // begin_result.
    return g_fake.begin_result;
}
void __wrap_gl_renderer_pass_end(uint32_t phase, int keep)
{
    ++g_fake.ends;
    // pass_begin is told no phase, so the list grows as passes end.
    g_fake.pass_phases.push_back(phase);
    g_fake.last_phase = phase;
    g_fake.last_keep = keep;
}
void __wrap_gl_renderer_pass_begin_diag(PassBeginDiag* out)
{
    *out = PassBeginDiag{};
    if (!g_fake.begin_result)
        out->refusal = "fake_refusal";
}
uint32_t __wrap_gl_renderer_pass_leaks(void) { return g_fake.leaks; }
int __wrap_gl_renderer_pass_verify_vram(void) { return g_fake.verify_vram; }
void __wrap_gl_renderer_pass_note_cost(uint64_t) { ++g_fake.costs; }
void __wrap_gl_renderer_pass_service_presents(void) { ++g_fake.presents_serviced; }
int __wrap_gl_renderer_pass_set_flip_shown(int) { return 1; }
int __wrap_gl_renderer_local_view_begin(int32_t, int32_t, int32_t, int32_t) { return g_fake.begin_result; }
int __wrap_gl_renderer_local_view_end(int keep)
{
    ++g_fake.local_ends;
    g_fake.last_keep = keep;
    return g_fake.local_end_result;
}
int __wrap_gl_renderer_stereo_begin(int32_t, int32_t, int32_t, int32_t, int reuse)
{
    ++g_fake.stereo_begins;
    g_fake.last_reuse = reuse;
    return g_fake.begin_result;
}
int __wrap_gl_renderer_stereo_end(uint32_t eye, int keep)
{
    // The bound protects the two-element array. Discarded eyes are not counted.
    if (eye < 2 && keep)
        ++g_fake.stereo_ends[eye];
    return g_fake.stereo_end_result;
}
void __wrap_gl_renderer_stereo_stage_reset(void) { ++g_fake.stage_resets; }
int __wrap_gl_renderer_stereo_stage_readback(uint32_t, uint32_t w, uint32_t h, void* rgba)
{
    ++g_fake.readbacks;
    // Fills w * h RGBA pixels, widened to size_t before multiplying, even when readback_result
    // reports failure.
    std::memset(rgba, 0x5A, size_t(w) * h * 4);
    return g_fake.readback_result;
}
int __wrap_gl_renderer_stereo_publish(uint64_t serial, uint64_t cycle, const void*)
{
    ++g_fake.publishes;
    g_fake.published_serial = serial;
    g_fake.published_cycle = cycle;
    return g_fake.publish_result;
}
void __wrap_gl_renderer_stereo_reset(void) {}
uint32_t __wrap_gl_renderer_pass_plan(uint32_t frames, uint32_t lead, uint32_t* phases, uint32_t max,
                                      uint32_t* candidates)
{
    ++g_fake.plan_calls;
    g_fake.last_plan_frames = frames;
    g_fake.last_plan_lead = lead;
    g_fake.last_plan_max = max;
    if (candidates)
        *candidates = g_fake.plan_wanted;
    uint32_t n = 0;
    // The answer is cut to the caller's room: three phases with max 2 write two and return 2,
    // while candidates still reports plan_wanted.
    for (uint32_t p : g_fake.plan_phases)
        if (n < max)
            phases[n++] = p;
    return n;
}
int __real_psx_mod_option_value(const char* package, const char* feature, const char* option, char* buffer,
                                unsigned size);
int __wrap_psx_mod_option_value(const char* package, const char* feature, const char* option, char* buffer,
                                unsigned size)
{
    // Null parts become empty strings, since building a std::string from null is undefined.
    const auto it = g_fake.options.find(std::string(package ? package : "") + "/" + (feature ? feature : "") + "/" +
                                        (option ? option : ""));
    if (it == g_fake.options.end())
        return __real_psx_mod_option_value(package, feature, option, buffer, size);
    // The terminator needs room as well: "12" takes 3 bytes, and with less the buffer stays
    // untouched and the answer is 0.
    if (it->second.size() + 1 > size)
        return 0;
    std::memcpy(buffer, it->second.c_str(), it->second.size() + 1);
    return 1;
}
int __wrap_psx_netplay_active(void) { return g_fake.netplay_active; }
int __wrap_psx_netplay_local_view_shed(void) { return g_fake.local_view_shed; }
void __wrap_psx_netplay_local_view_clear(void) { ++g_fake.local_view_clears; }
}
