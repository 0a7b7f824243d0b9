// Neutral parts of the OpenGL renderer's services that later work fills in.
#include "psx/gl_renderer.h"

extern "C" const GrBackend* vk_backend_get(void) { return nullptr; }
// No OpenXR back end: there is never a session to end.
extern "C" void psx_openxr_shutdown(void) {}
// No Vulkan renderer: nothing to restage after a state load.
extern "C" void vk_renderer_restage_vram_after_savestate(void) {}

// No frame generation and no dynamic resolution until the renderer's pipeline has them.
extern "C" void gl_renderer_set_frame_generation(int) {}
extern "C" int gl_renderer_dynamic_resolution_ceiling(void) { return 0; }

// Dynamic resolution until the renderer's steps and governors land: no statistics, no ledger, no
// step; the governors keep their range and level and never decide on their own.
#include <algorithm>
#include <cstring>

#include "psx/gl_dynres.h"
namespace {
template <class State> int governor_force(State* s, int level)
{
    if (level <= 0) {
        s->forced = 0;
        s->last_reason = "force released";
        return s->level;
    }
    s->level = s->forced = std::clamp(level, s->floor, s->ceiling);
    s->last_reason = "forced";
    return s->level;
}
template <class State, class Params> void governor_init(State* s, const Params* p, int floor, int ceiling, int level)
{
    std::memset(static_cast<void*>(s), 0, sizeof *s);
    if (p)
        s->params = *p;
    s->ceiling = std::clamp(ceiling, 1, int(DYNRES_MAX_LEVEL));
    s->floor = std::clamp(floor, 1, s->ceiling);
    s->level = std::clamp(level, s->floor, s->ceiling);
    s->last_reason = "start";
}
}  // namespace
extern "C" void dynres_default_params(DynresParams* out) { *out = DynresParams{}; }
extern "C" void dynres_init(DynresState* s, const DynresParams* p, int floor, int ceiling, int level)
{
    governor_init(s, p, floor, ceiling, level);
}
extern "C" void dynres_hold(DynresState* s, double now, double seconds)
{
    s->hold_until = std::max(s->hold_until, now + std::max(seconds, 0.0));
}
extern "C" int dynres_force(DynresState* s, int level) { return governor_force(s, level); }
extern "C" int dynres_sample(DynresState* s, double, const DynresSample*) { return s->level; }
extern "C" void dynres_note_step_cost(DynresState* s, double seconds)
{
    if (seconds > 0)
        s->step_cost += (seconds - s->step_cost) * 0.3;
}
extern "C" double dynres_up_blocked_s(const DynresState*, int, double) { return 0.0; }
extern "C" void dynrt_default_params(DynrtParams* out) { *out = DynrtParams{}; }
extern "C" void dynrt_init(DynrtState* s, const DynrtParams* p, int floor, int ceiling, int level)
{
    governor_init(s, p, floor, ceiling, level);
}
extern "C" void dynrt_hold(DynrtState* s, double now, double seconds)
{
    s->hold_until = std::max(s->hold_until, now + std::max(seconds, 0.0));
}
extern "C" int dynrt_force(DynrtState* s, int level) { return governor_force(s, level); }
extern "C" void dynrt_arm_descent(DynrtState*) {}
extern "C" int dynrt_sample(DynrtState* s, double, const DynrtSample*) { return s->level; }
extern "C" double dynrt_up_blocked_s(const DynrtState*, int, double) { return 0.0; }
extern "C" void gl_renderer_dynres_stats(DynresStats* out)
{
    if (out)
        *out = DynresStats{};
}
extern "C" void gl_renderer_host_ledger(HostLedger* out)
{
    if (out)
        *out = HostLedger{};
}
extern "C" int gl_renderer_step_internal_scale_now(int) { return 0; }
