// Neutral overlay worker until native overlays land: it records its stage and prepares nothing.
#include "host/launch_timing.h"
#include "host/overlay_worker.h"

void overlay_worker_body(const OverlayWorkerInputs&)
{
    VelmoraV4::HostLaunchTimingScope stage(VelmoraV4::kLaunchOverlayWorker, "overlay_worker", nullptr);
    stage.set_completed(true);
}
