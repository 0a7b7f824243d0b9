// The program with a frame hook: at frame FRAME_CHECK_AT it prints the CRC-32 of the displayed
// area (and, with FRAME_CHECK_SHOT, asks for a screenshot; with FRAME_CHECK_LATENCY, prints the
// latency summary of the frames before it), then ends the run through the normal
// return-to-lobby request a few frames later. With FRAME_CHECK_STALL_AT, guest time stops for good
// at that frame instead: the guest runs on but never reaches another vblank. With
// FRAME_CHECK_WATCH_LEFT (an ARGB value in hex), it prints the first frame whose left sample has
// that colour, and the run ends a few frames after it (or at FRAME_CHECK_AT if that comes first).
// In a netplay session the check also prints the frames the session finished and both peers'
// frame digests of the frame FRAME_CHECK_DIGEST_TICK (default 60), or with FRAME_CHECK_DIGEST_FROM
// of the latest frame from there up to it whose digests both are held. With FRAME_CHECK_NEXT_SCRIPT, the
// launcher that opens after the run (however the run ended) follows that script instead of the first
// one. FRAME_CHECK_END_AFTER
// sets how many frames after the check the run ends (default 3), so a peer behind by fewer frames
// still reaches its own check. With FRAME_CHECK_PAD_EVERY (frames), a virtual gamepad is attached
// at the first frame and its face buttons and d-pad change every that many frames, in a sequence
// seeded by FRAME_CHECK_PAD_SEED; the run ends with the number of changes. With FRAME_CHECK_WORDS
// ("address:count", comma-separated) the check (or the end of a run that stops before it) also
// prints those guest RAM words and whether the game has started. With FRAME_CHECK_HOOK_SITES (the seven hex addresses and words of the mod_hooks
// program's hooked sites, see hook_plugin.h) the C test plug-in is registered; the built-in plug-ins
// are linked as in the program. The run ends with the host frames of live and of replayed ticks,
// and the rumble updates and dynamic-resolution samples each kind of frame made.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../input/virtual_pads.h"
#include "../mods/hook_plugin.h"
#include "host/dynres.h"
#include "host/host_frame.h"
#include "host/startup.h"
#include "psx/launcher.h"
#include "psx/setup_host.h"
#include "psx/gpu.h"
#include "psx/cycles.h"
#include "psx/fntrace.h"
#include "psx/hash.h"
#include "psx/memory.h"
#include "psx/netplay.h"
#include "psx/netplay_frame.h"
#include "psx/host_shell.h"
#include "psx/present_shot.h"
#include "psx/scheduler.h"

namespace {

uint64_t s_seen = 0;
uint64_t s_at = 30;
uint64_t s_stall_at = 0;
uint64_t s_end_after = 3;
bool s_watching = false;
uint32_t s_watch_left = 0;
GuestCycleFreezeState s_stall;
uint64_t s_pad_every = 0;
uint32_t s_pad_rng = 1;
uint32_t s_pad_changes = 0;
SDL_Joystick* s_pad = nullptr;

// Per host frame, by whether its tick was replayed ([1]) or live ([0]): the frames, the rumble
// updates the frame made and the dynamic-resolution samples taken after it.
struct Tally {
    uint32_t frames = 0, rumble = 0, dynres = 0;
};
Tally s_tally[2];
uint32_t s_rumble_seen = 0;
uint64_t s_dynres_seen = 0;
int s_last_replayed = -1;

// The buttons the scripted pad may press: the four face buttons and the d-pad (no menu buttons).
constexpr SDL_GameControllerButton kPadButtons[] = {
    SDL_CONTROLLER_BUTTON_A,       SDL_CONTROLLER_BUTTON_B,         SDL_CONTROLLER_BUTTON_X,
    SDL_CONTROLLER_BUTTON_Y,       SDL_CONTROLLER_BUTTON_DPAD_UP,   SDL_CONTROLLER_BUTTON_DPAD_DOWN,
    SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_BUTTON_DPAD_RIGHT};

void attach_scripted_pad(void)
{
    input_test::VirtualPad pad;
    s_pad = pad.attach(0, 0, "frame-check pad") ? pad.js : nullptr;
    std::printf("frame-check: scripted pad %s\n", s_pad ? "attached" : SDL_GetError());
    std::fflush(stdout);
}

void step_scripted_pad(void)
{
    if (!s_pad_every)
        return;
    if (!s_pad) {
        attach_scripted_pad();
        if (!s_pad) {
            s_pad_every = 0;
            return;
        }
    }
    if (s_seen % s_pad_every)
        return;
    s_pad_rng = s_pad_rng * 1103515245u + 12345u;
    const uint32_t bits = s_pad_rng >> 16;
    for (size_t i = 0; i < sizeof kPadButtons / sizeof kPadButtons[0]; ++i)
        SDL_JoystickSetVirtualButton(s_pad, kPadButtons[i], (bits >> i) & 1 ? SDL_PRESSED : SDL_RELEASED);
    SDL_JoystickUpdate();
    ++s_pad_changes;
}

// FRAME_CHECK_WORDS: each "address:count" printed as guest RAM words, once: at the check, or when
// the run ends before it.
void print_words(void)
{
    static bool printed = false;
    const char* list = std::getenv("FRAME_CHECK_WORDS");
    if (!list || printed)
        return;
    printed = true;
    std::printf("frame-check: game_started=%d\n", fntrace_is_game_started());
    for (const char* p = list; *p;) {
        char* end = nullptr;
        const uint32_t address = uint32_t(std::strtoul(p, &end, 0));
        const uint32_t count = *end == ':' ? uint32_t(std::strtoul(end + 1, &end, 0)) : 1;
        std::printf("frame-check: words 0x%08X", address);
        for (uint32_t i = 0; i < count && i < 256; ++i) {
            uint32_t word = 0;
            psx_peek_word(address + 4 * i, &word);
            std::printf(" %08x", word);
        }
        std::printf("\n");
        p = *end == ',' ? end + 1 : end + std::strlen(end);
    }
}

// FRAME_CHECK_HOOK_SITES: add, filtered, pass_insn, pass_word, load_insn, load_word, redirect.
void register_hook_plugin(void)
{
    const char* list = std::getenv("FRAME_CHECK_HOOK_SITES");
    if (!list)
        return;
    uint32_t v[7] = {};
    char* end = const_cast<char*>(list);
    for (uint32_t& x : v) {
        x = uint32_t(std::strtoul(end, &end, 16));
        if (*end == ',')
            ++end;
    }
    const HookPluginSites sites = {v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
    std::printf("frame-check: hook plug-in %s\n", hook_plugin_register(&sites) ? "registered" : "refused");
}

// The hook runs after the frame's rumble step; the sample of the frame before came after that one.
void tally_frame(void)
{
    const int replayed = psx_netplay_is_resimulating() ? 1 : 0;
    if (g_dynres.last_sample_ticks != s_dynres_seen) {
        s_dynres_seen = g_dynres.last_sample_ticks;
        if (s_last_replayed >= 0)
            ++s_tally[s_last_replayed].dynres;
    }
    ++s_tally[replayed].frames;
    s_tally[replayed].rumble += g_rumble_vblank - s_rumble_seen;
    s_rumble_seen = g_rumble_vblank;
    s_last_replayed = replayed;
}

void check_frame(void)
{
    tally_frame();
    if (++s_seen == 1)
        if (const char* next = std::getenv("FRAME_CHECK_NEXT_SCRIPT"))
            setenv("LNG_SCRIPT", next, 1);
    step_scripted_pad();
    if (s_stall_at && s_seen == s_stall_at) {
        std::printf("frame-check: stalling at frame %llu\n", (unsigned long long)s_seen);
        std::fflush(stdout);
        psx_cycle_freeze_begin(&s_stall, 0, nullptr);
        return;
    }
    if (s_watching) {
        GpuDisplayInfo info{};
        gpu_get_display_info(&info);
        if (info.width && gpu_display_pixel_argb(&info, 10, 10) == s_watch_left) {
            std::printf("frame-check: left=%08x first at frame=%llu\n", s_watch_left, (unsigned long long)s_seen);
            std::fflush(stdout);
            s_watching = false;
            if (s_at > s_seen)
                s_at = s_seen;
        }
    }
    if (s_seen == s_at) {
        GpuDisplayInfo info{};
        gpu_get_display_info(&info);
        uint32_t crc = 0xFFFFFFFFu;
        for (uint32_t y = 0; y < info.height; ++y)
            for (uint32_t x = 0; x < info.width; ++x) {
                const uint32_t p = gpu_display_pixel_argb(&info, x, y);
                crc = crc32_update(crc, &p, sizeof p);
            }
        std::printf("frame-check: frame=%llu size=%ux%u crc=%08x left=%08x right=%08x gpustat=%08x\n",
                    (unsigned long long)host_frame_count(), info.width, info.height, ~crc,
                    info.width ? gpu_display_pixel_argb(&info, 10, 10) : 0,
                    info.width ? gpu_display_pixel_argb(&info, info.width - 10, 10) : 0, gpu_read_gpustat());
        print_words();
        for (Uint32 id = 1; id < 16; ++id) {
            SDL_Window* w = SDL_GetWindowFromID(id);
            int ww = 0, wh = 0;
            if (w && (SDL_GetWindowFlags(w) & SDL_WINDOW_SHOWN)) {
                SDL_GetWindowSize(w, &ww, &wh);
                std::printf("frame-check: window=%dx%d\n", ww, wh);
                std::printf("frame-check: title=%s\n", SDL_GetWindowTitle(w));
            }
        }
        if (psx_netplay_active()) {
            const char* at = std::getenv("FRAME_CHECK_DIGEST_TICK");
            uint32_t tick = at ? uint32_t(std::strtoul(at, nullptr, 10)) : 60;
            const char* from = std::getenv("FRAME_CHECK_DIGEST_FROM");
            const uint32_t lowest = from ? uint32_t(std::strtoul(from, nullptr, 10)) : tick;
            uint32_t local = 0, peer = 0;
            int held = psx_netplay_tick_digests(tick, &local, &peer);
            while (!held && tick > lowest)
                held = psx_netplay_tick_digests(--tick, &local, &peer);
            std::printf("frame-check: netplay frames=%u digest tick=%u held=%d local=%08x peer=%08x\n",
                        psx_netplay_frames_finished(), tick, held, local, peer);
        }
        std::fflush(stdout);
        if (const char* shot = std::getenv("FRAME_CHECK_SHOT"))
            present_shot_request(shot);
        if (std::getenv("FRAME_CHECK_LATENCY")) {
            char summary[2048];
            latency_ring_summary_json(summary, int(sizeof summary), int(s_at) - 1);
            std::printf("frame-check: latency %s\n", summary);
            std::fflush(stdout);
        }
    }
    if (s_seen == s_at + s_end_after)
        psx_request_return_to_lobby();
}

}  // namespace

int main(int argc, char** argv)
{
    if (const char* at = std::getenv("FRAME_CHECK_AT"))
        s_at = std::strtoull(at, nullptr, 10);
    if (const char* after = std::getenv("FRAME_CHECK_END_AFTER"))
        s_end_after = std::strtoull(after, nullptr, 10);
    if (const char* at = std::getenv("FRAME_CHECK_STALL_AT"))
        s_stall_at = std::strtoull(at, nullptr, 10);
    if (const char* watch = std::getenv("FRAME_CHECK_WATCH_LEFT")) {
        s_watching = true;
        s_watch_left = uint32_t(std::strtoul(watch, nullptr, 16));
    }
    if (const char* every = std::getenv("FRAME_CHECK_PAD_EVERY"))
        s_pad_every = std::strtoull(every, nullptr, 10);
    if (const char* seed = std::getenv("FRAME_CHECK_PAD_SEED"))
        s_pad_rng = uint32_t(std::strtoul(seed, nullptr, 10));
    register_hook_plugin();
    mod_register_frame_hook(check_frame);
    mod_register_frame_hook(nullptr);  // ignored
    launcher_register_with_host();
    setup_register_with_host();
    const int code = velmora_main(argc, argv);
    print_words();
    std::printf("frame-check: end frames=%llu shots=%u shot_ok=%d pad_changes=%u\n", (unsigned long long)s_seen,
                present_shot_seq(), present_shot_ok(), s_pad_changes);
    std::printf("frame-check: live frames=%u rumble=%u dynres=%u replayed frames=%u rumble=%u dynres=%u\n",
                s_tally[0].frames, s_tally[0].rumble, s_tally[0].dynres, s_tally[1].frames, s_tally[1].rumble,
                s_tally[1].dynres);
    return code;
}
