// Patch sites from the game's configuration: immediate operands that plug-ins swap for one of up
// to 15 alternatives through numbered selectors chosen during activation (refused online, since
// they change the game), and the instructions whose register a draw-distance clamp may bound.
#include "config/config_values.h"
#include "config/game_config.h"
#include "mod_runtime_state.h"
#include "psx/guest_events.h"
#include "psx/mod_runtime.h"

#include <algorithm>
#include <cstdio>
#include <vector>

// This is 1 while at least one immediate site is stored and some group has a nonzero selector.
// update_immediate_live derives it, so code that changes either input must call that function
// afterwards.
int32_t g_psx_mod_immediate_live = 0;
// Both the site list setter and the on/off switch recompute this from the same two conditions, so
// they may be called in either order.
int32_t g_psx_draw_distance_clamp_live = 0;

namespace {

constexpr uint32_t kPhysicalMask = 0x1FFFFFFF;
constexpr int kMaxImmediateSites = 4096;
constexpr int kMaxClampSites = 256;
constexpr uint32_t kGroups = 64;

// One patchable instruction: address is physical, expected is the whole word that must be found
// there, and the first count entries of values are the usable replacements for its low half.
struct ImmediateSite {
    uint32_t address;
    uint32_t expected;
    uint32_t group;
    uint32_t count;
    uint16_t values[15];
};

std::vector<ImmediateSite> s_imm_sites;
// Indexed by group; 0 leaves the instruction as it is, and s picks values[s - 1].
uint8_t s_selector[kGroups] = {};
bool s_activating = false;
bool s_online = false;
bool s_rejected_online = false;

std::vector<VelmoraV4::DrawDistanceClampSite> s_sites;
bool s_clamp_enabled = false;

void update_immediate_live()
{
    bool any = false;
    for (uint8_t selector : s_selector)
        any = any || selector != 0;
    const int32_t live = !s_imm_sites.empty() && any;
    // Staying live counts as a change too, because a new selector or site list can alter the
    // patched words while the flag remains 1. Only going from 0 to 0 skips the notice.
    const bool changed = live != g_psx_mod_immediate_live || live;
    g_psx_mod_immediate_live = live;
    if (changed)
        VelmoraV4::mod_immediate_sites_changed();
}

}  // namespace

int psx_mod_immediate_set_sites(const VelmoraV4::ModImmediateSite* sites, int count)
{
    s_imm_sites.clear();
    if (sites && count > 0) {
        if (count > kMaxImmediateSites) {
            std::fprintf(stderr, "velmora: [[mod_immediate.sites]] lists %d sites; keeping the first %d\n", count,
                         kMaxImmediateSites);
            count = kMaxImmediateSites;
        }
        for (int i = 0; i < count; ++i) {
            const VelmoraV4::ModImmediateSite& site = sites[i];
            // psx_mod_immediate_patch indexes s_selector by group without a check, so a group of
            // 64 or more must not enter the list. The size test keeps the copy below inside
            // values.
            if (site.group >= kGroups || site.values.empty() || site.values.size() > 15)
                continue;
            ImmediateSite kept{site.address & kPhysicalMask, site.expected, site.group, uint32_t(site.values.size()),
                               {}};
            std::copy(site.values.begin(), site.values.end(), kept.values);
            s_imm_sites.push_back(kept);
        }
        // The binary search in psx_mod_immediate_patch relies on address order. Several sites may
        // share an address with different expected words.
        std::sort(s_imm_sites.begin(), s_imm_sites.end(), [](const ImmediateSite& a, const ImmediateSite& b) {
            return a.address != b.address ? a.address < b.address : a.expected < b.expected;
        });
    }
    // Selectors outlive a list change, so a new list can be live at once; a null or empty one
    // turns the flag off.
    update_immediate_live();
    return int(s_imm_sites.size());
}

int psx_mod_immediate_site_count(void) { return int(s_imm_sites.size()); }

void VelmoraV4::mod_immediate_arm_sites(int id)
{
    for (const ImmediateSite& site : s_imm_sites)
        psx_guest_events_arm(id, site.address & ~3u, PSX_GUEST_ARM_INSN);
}

extern "C" void psx_mod_immediate_reset(void)
{
    std::fill(std::begin(s_selector), std::end(s_selector), 0);
    s_activating = false;
    s_online = false;
    s_rejected_online = false;
    update_immediate_live();
}

extern "C" int psx_mod_immediate_begin_session(int online)
{
    std::fill(std::begin(s_selector), std::end(s_selector), 0);
    s_rejected_online = false;
    s_online = online != 0;
    update_immediate_live();
    return online;
}

extern "C" void psx_mod_immediate_begin_activation(void) { s_activating = true; }
extern "C" void psx_mod_immediate_end_activation(void) { s_activating = false; }

extern "C" int psx_mod_set_immediate_selector(uint32_t group, uint32_t selector)
{
    if (group >= kGroups || selector > 15) {
        VelmoraV4::mod_call_rejected("psx_mod_set_immediate_selector", "group or selector out of range");
        return 0;
    }
    // Outside an activation the call changes nothing and returns 0.
    if (!s_activating)
        return 0;
    // Selector 0 is still accepted online, since it keeps the original instruction. A nonzero one
    // is refused and also remembered: psx_mod_immediate_session_valid then returns 0 until the
    // next session or reset.
    if (s_online && selector != 0) {
        s_rejected_online = true;
        return 0;
    }
    s_selector[group] = uint8_t(selector);
    update_immediate_live();
    return s_imm_sites.empty() ? 0 : 1;
}

extern "C" uint32_t psx_mod_immediate_selector(uint32_t group) { return group < kGroups ? s_selector[group] : 0; }
extern "C" uint32_t psx_mod_immediate_select(uint32_t group) { return psx_mod_immediate_selector(group); }
extern "C" int psx_mod_immediate_session_valid(void) { return s_rejected_online ? 0 : 1; }

extern "C" uint32_t psx_mod_immediate_patch(uint32_t pc, uint32_t word)
{
    const uint32_t physical = pc & kPhysicalMask;
    auto it = std::lower_bound(s_imm_sites.begin(), s_imm_sites.end(), physical,
                               [](const ImmediateSite& site, uint32_t address) { return site.address < address; });
    // Sites at one address are tried until one expects this very word; if none does, the word
    // comes back unchanged.
    for (; it != s_imm_sites.end() && it->address == physical; ++it) {
        if (it->expected != word)
            continue;
        const uint32_t s = s_selector[it->group];
        // With word 0x24020140, values {0x0140, 0x01A0} and selector 2, the result is 0x240201A0:
        // the upper half, with opcode and registers, stays. Selector 3 would exceed the count of 2
        // and return the word as it was.
        if (s != 0 && s <= it->count)
            return (word & 0xFFFF0000u) | it->values[s - 1];
        return word;
    }
    return word;
}

int psx_draw_distance_set_clamp_sites(const VelmoraV4::DrawDistanceClampSite* sites, int count)
{
    s_sites.clear();
    if (sites && count > 0) {
        if (count > kMaxClampSites) {
            std::fprintf(stderr, "velmora: [[draw_distance.clamp]] lists %d sites; keeping the first %d\n", count,
                         kMaxClampSites);
            count = kMaxClampSites;
        }
        s_sites.assign(sites, sites + count);
        for (VelmoraV4::DrawDistanceClampSite& site : s_sites)
            site.address &= kPhysicalMask;
        std::stable_sort(s_sites.begin(), s_sites.end(),
                         [](const auto& a, const auto& b) { return a.address < b.address; });
    }
    g_psx_draw_distance_clamp_live = s_clamp_enabled && !s_sites.empty();
    return int(s_sites.size());
}

int psx_draw_distance_clamp_site_count(void) { return int(s_sites.size()); }

// The result points into s_sites, so it is valid only until the next
// psx_draw_distance_set_clamp_sites call. It is null when the address is not listed or the word
// there differs from the expected one.
const VelmoraV4::DrawDistanceClampSite* psx_draw_distance_clamp_find(uint32_t address, uint32_t word)
{
    const uint32_t physical = address & kPhysicalMask;
    const auto it = std::lower_bound(s_sites.begin(), s_sites.end(), physical,
                                     [](const auto& site, uint32_t a) { return site.address < a; });
    return it != s_sites.end() && it->address == physical && it->expected == word ? &*it : nullptr;
}

extern "C" void psx_mod_set_draw_distance_clamp(int on)
{
    s_clamp_enabled = on != 0;
    g_psx_draw_distance_clamp_live = s_clamp_enabled && !s_sites.empty();
}

extern "C" int psx_mod_draw_distance_clamp_enabled(void) { return s_clamp_enabled ? 1 : 0; }
