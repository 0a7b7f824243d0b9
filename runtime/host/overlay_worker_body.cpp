// The start-up worker's native-overlay side: the overlay loader over the cache beside the
// executable, and the game's native blocklist. The capture store and the background compiler
// are not built yet; their steps of the worker come with them.
#include "host/host_paths.h"
#include "host/launch_timing.h"
#include "host/overlay_worker.h"
#include "psx/overlay_loader.h"

#include <cstdio>

void overlay_worker_body(const OverlayWorkerInputs& inputs)
{
    VelmoraV4::HostLaunchTimingScope stage(VelmoraV4::kLaunchOverlayWorker, "overlay_worker", nullptr);
    const std::filesystem::path exe_dir = exe_dir_from_argv(inputs.program_path.c_str());
    const std::string cache_root = (exe_dir / "cache").string();

    overlay_loader_init(cache_root.c_str(), inputs.game_id.c_str(), inputs.codegen_hash);
    for (const uint32_t address : inputs.native_block)
        overlay_loader_native_block_add(address);
    if (!inputs.native_block.empty())
        std::printf("velmora: overlay native blocklist seeded with %zu entr%s\n", inputs.native_block.size(),
                    inputs.native_block.size() == 1 ? "y" : "ies");
    stage.set_completed(true);
}
