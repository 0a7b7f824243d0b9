/*
 * Keeps one replaceable callback in an atomic pointer and answers the cadence query by calling it,
 * or with 0 when none is set.
 */
#include "psx/present_cadence.h"

#include <atomic>

namespace {
std::atomic<int (*)(void)> s_cadence_rule{nullptr};
}  // namespace

extern "C" void psx_present_set_cadence_rule(int (*rule)(void)) { s_cadence_rule.store(rule, std::memory_order_release); }

extern "C" int psx_present_vsync_owns_cadence(void)
{
    int (*rule)(void) = s_cadence_rule.load(std::memory_order_acquire);
    return rule ? rule() : 0;
}
