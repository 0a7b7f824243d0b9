// The velmora program with a frame hook for the disc-run benchmark: at the first frame it latches
// fast forward as the player's toggle does, then over the DISC_RUN_FRAMES frames (default 1200)
// after DISC_RUN_WARMUP frames (default 120) it takes guest cycles, wall time and the process's CPU
// time, prints them and ends the run through the normal return-to-lobby request. DISC_RUN_ARM
// ("first:count:step", hex first address, decimal count and step in words) arms that many guest
// addresses for a subscriber whose instruction handler does nothing.
#include <SDL.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

#include "host/host_frame.h"
#include "host/pause_loops.h"
#include "host/startup.h"
#include "psx/launcher.h"
#include "psx/setup_host.h"
#include "psx/cycles.h"
#include "psx/guest_events.h"
#include "psx/scheduler.h"

namespace {

uint64_t s_seen = 0;
uint64_t s_warmup = 120;
uint64_t s_frames = 1200;
uint64_t s_cycles0 = 0, s_counter0 = 0;
double s_cpu0_ms = 0;
bool s_done = false;

double cpu_ms(void)
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

uint64_t env_count(const char* name, uint64_t fallback)
{
    const char* v = std::getenv(name);
    const uint64_t n = v ? std::strtoull(v, nullptr, 10) : 0;
    return n ? n : fallback;
}

void measure_frame(void)
{
    ++s_seen;
    if (s_seen == 1 && !g_manual_turbo_latched)
        fast_forward_toggle_flip();
    if (s_seen == s_warmup) {
        s_cycles0 = psx_get_cycle_count();
        s_counter0 = SDL_GetPerformanceCounter();
        s_cpu0_ms = cpu_ms();
    }
    if (s_seen != s_warmup + s_frames || s_done)
        return;
    s_done = true;
    const double wall_ms = double(SDL_GetPerformanceCounter() - s_counter0) * 1e3 / double(SDL_GetPerformanceFrequency());
    int w = 0, h = 0;
    for (Uint32 id = 1; id < 16 && !w; ++id)
        if (SDL_Window* win = SDL_GetWindowFromID(id))
            SDL_GetWindowSize(win, &w, &h);
    std::printf("disc-run: frames=%llu guest_cycles=%llu wall_ms=%.3f cpu_ms=%.3f window=%dx%d\n",
                (unsigned long long)s_frames, (unsigned long long)(psx_get_cycle_count() - s_cycles0), wall_ms,
                cpu_ms() - s_cpu0_ms, w, h);
    std::fflush(stdout);
    psx_request_return_to_lobby();
}

void arm_from_environment(void)
{
    const char* spec = std::getenv("DISC_RUN_ARM");
    if (!spec)
        return;
    static const PsxGuestSubscriber subscriber = [] {
        PsxGuestSubscriber s{};
        s.name = "disc-run";
        s.order = PSX_GUEST_ORDER_OBSERVE;
        s.instruction = [](void*, CPUState*, uint32_t, uint32_t word) { return word; };
        return s;
    }();
    const int id = psx_guest_events_subscribe(&subscriber);
    unsigned first = 0, count = 0, step = 1;
    if (id < 0 || std::sscanf(spec, "%x:%u:%u", &first, &count, &step) != 3)
        return;
    unsigned armed = 0;
    for (unsigned i = 0; i < count; ++i)
        armed += unsigned(psx_guest_events_arm(id, first + 4 * i * step, PSX_GUEST_ARM_INSN));
    std::printf("disc-run: armed %u\n", armed);
}

}  // namespace

int main(int argc, char** argv)
{
    s_warmup = env_count("DISC_RUN_WARMUP", s_warmup);
    s_frames = env_count("DISC_RUN_FRAMES", s_frames);
    arm_from_environment();
    mod_register_frame_hook(measure_frame);
    launcher_register_with_host();
    setup_register_with_host();
    return velmora_main(argc, argv);
}
