// Steps of resolution that work on the plan record alone.
#pragma once

#include "psx/mod_package.h"

namespace VelmoraV4 {

// Merges exact duplicates among the plan's plug-ins, writes and overlays and drops every later
// item that conflicts with an earlier survivor, recording each conflict as a diagnostic and as
// the same text in errors; a write that is malformed is dropped with an error of its own.
// Survivors keep their order.
void check_plan_conflicts(ModResolution& plan);

}  // namespace VelmoraV4
