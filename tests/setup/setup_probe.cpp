// A program that calls the setup host's entry points with its own argument vector, the way start-up
// does, and plays the launcher where a test needs one. PROBE_MODE picks what it does:
//   (unset)    forward-if-built with argv, then "probe: continued" and exit 0
//   noconfig   forward-if-built with no configuration linked
//   relaunch   apply, optionally persist a BIOS choice (PROBE_PERSIST_BIOS), then relaunch with
//              PROBE_DISC; the launcher's saved path is PROBE_RELAUNCH
//   wizard     apply, then the wizard's jobs in order (build tools, generate PROBE_DISC, rebuild)
//              and the relaunch with the rebuild's result
#include "psx/codegen_host.h"
#include "psx/launcher.h"
#include "psx/setup_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string g_saved_relaunch;

const char* env_or(const char* name, const char* fallback)
{
    const char* v = std::getenv(name);
    return v ? v : fallback;
}

void print_progress(void*, float fraction, const char* text)
{
    std::printf("progress %.2f %s\n", double(fraction), text ? text : "(null)");
}

int wizard()
{
    RecompLauncherCGameInfo info{};
    psx_game_codegen_setup_apply(&info);
    std::printf("setup_needed=%d generate_offered=%d rebuild_offered=%d\n", info.setup_needed, info.generate_offered,
                info.rebuild_offered);
    if (!info.ensure_toolchain || !info.prepare_generate || !info.rebuild_game || !info.persist_setup)
        return 10;
    char err[256] = "", out[512] = "";
    if (!info.toolchain_is_ready() && !info.ensure_toolchain(0, nullptr, err, sizeof err, print_progress, nullptr)) {
        std::printf("ensure failed: %s\n", err);
        return 11;
    }
    const char* disc = env_or("PROBE_DISC", "");
    info.persist_setup(info.setup_ctx, disc, "");
    if (!info.prepare_generate(disc, out, sizeof out, err, sizeof err, print_progress, nullptr)) {
        std::printf("generate failed: %s\n", err);
        return 12;
    }
    if (!info.rebuild_game(disc, out, sizeof out, err, sizeof err, print_progress, nullptr)) {
        std::printf("rebuild failed: %s\n", err);
        return 13;
    }
    std::printf("rebuilt %s\n", out);
    std::fflush(stdout);
    g_saved_relaunch = out;
    psx_game_codegen_relaunch_or_exit(disc);
    return 14;
}

}  // namespace

// The launcher's saved relaunch path.
extern "C" int recomp_launcher_relaunch_exe(char* buf, size_t size)
{
    const std::string path = g_saved_relaunch.empty() ? env_or("PROBE_RELAUNCH", "") : g_saved_relaunch;
    if (!buf || size == 0 || path.empty())
        return 0;
    std::snprintf(buf, size, "%s", path.c_str());
    return 1;
}

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string mode = env_or("PROBE_MODE", "");
    if (mode == "noconfig") {
        codegen::velmora_codegen_host_forward_if_built(nullptr, argc, argv);
    } else if (mode == "relaunch") {
        RecompLauncherCGameInfo info{};
        psx_game_codegen_setup_apply(&info);
        if (const char* bios = std::getenv("PROBE_PERSIST_BIOS"))
            host_persist_setup(nullptr, "", bios);
        psx_game_codegen_relaunch_or_exit(env_or("PROBE_DISC", ""));
    } else if (mode == "wizard") {
        return wizard();
    } else {
        psx_game_codegen_forward_if_built(argc, argv);
    }
    std::printf("probe: continued\n");
    return 0;
}
